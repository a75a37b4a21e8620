// libFuzzer target: the host tokenizer and parser over the copula grammar,
// driven the way the procedure drives them (xinit, xsparse(copulag())), on
// any bytes as a step's statements.  Besides the sanitizers' checks, the
// parsed statements are walked and their invariants checked: a statement has
// the slots its number says, texts end with their NUL, a list's slot is given
// only with its whole list (the BY list with at least one item, each with the
// names its form needs; the VAR list with at least one name, as many as its
// count says), open data sets are handles.
#include <cstdint>
#include <cstring>

#include "copula/grammar.h"
#include "fuzz_host.h"
#include "zok/parse.h"

namespace {

// Stands in for the procedure's restriction routine: reads what it would read.
int restriction_actions(xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  volatile double v = xtoknum(tok);
  volatile unsigned sum = 0;
  for (int i = 0; i < tok->length; ++i) sum = sum + static_cast<unsigned char>(tok->text[i]);
  (void)v;
  (void)sum;
  // A failed name range gives a status, as the restriction routine does.
  return !st->suppress && act->kind == 47 && act->argc > 0 && act->args[0] == 1 && tok->length > 40 ? 3000 : 0;
}

// Slots that hold a data set opened by the statement: DATA= of the
// procedure statement, OUTCOPULA=, OUTPSEUDO= and COR= of FIT, COR= of
// DEFINE, OUTUNIFORM= and OUT= of SIMULATE.
bool dataset_slot(int statement, int k) {
  return (statement == 8 && k == 1) || (statement == 45 && (k == 5 || k == 7 || k == 12)) ||
         (statement == 13 && k == 12) || (statement == 35 && (k == 10 || k == 11));
}

void walk(const proc_block* pb) {
  int n = 0;
  for (const xs_statement* s = pb->statements; s; s = s->next) {
    fuzz_check(++n <= 1000000);
    fuzz_check(s->slot_count >= 0 && (s->slot_count == 0) == (s->slots == nullptr));
    fuzz_check(s->slot_count == 0 ? s->number == 0 : s->slot_count == s->number + 1);
    for (int k = 0; k < s->slot_count; ++k) {
      const xs_option_slot& slot = s->slots[k];
      if (!slot.given) {
        fuzz_check(slot.text == nullptr);
        continue;
      }
      if (k == 0 && n == 1) {  // the BY list
        const auto* by = static_cast<const xs_by_list*>(slot.text);
        fuzz_check(by != nullptr && by->count == slot.value.count && by->count >= 1);
        for (int i = 0; i < by->count; ++i) {
          const xs_by_item& it = by->items[i];
          fuzz_check(it.form >= 1 && it.form <= 9);
          // a name; a range of two; a prefix; a special list, no name
          const int names = it.form == 1 || it.form == 6 ? 1 : (it.form <= 5 ? 2 : 0);
          fuzz_check((it.name != nullptr) == (names >= 1) && (it.name2 != nullptr) == (names == 2));
          if (it.name) fuzz_check(std::strlen(it.name) == static_cast<size_t>(it.name_len) && it.name_len <= 32);
          if (it.name2) fuzz_check(std::strlen(it.name2) == static_cast<size_t>(it.name2_len) && it.name2_len <= 32);
        }
      } else if (s->number == 2 && k == 1) {  // the VAR list
        int count = 0;
        for (auto* b = static_cast<const xs_name_block*>(slot.text); b; b = b->next) {
          fuzz_check(b->used >= 0 && b->used <= static_cast<int>(sizeof b->names));
          for (int at = 0; at < b->used; at += 1 + b->names[at]) {
            fuzz_check(b->names[at] >= 1 && b->names[at] <= 32);
            ++count;
          }
          fuzz_check(b->last_index == count - 1);
        }
        fuzz_check(count == slot.value.count && count >= 1);
      } else if (dataset_slot(s->number, k)) {
        // An open data set: the data-set name as written, and the handle.
        fuzz_check(slot.text != nullptr && slot.value.handle != nullptr);
      } else if (slot.text) {
        // Names and specifications are copied with a terminating NUL after their length.
        const char* text = static_cast<const char*>(slot.text);
        fuzz_check(slot.value.length >= 0 && text[slot.value.length] == '\0');
        fuzz_check(std::strlen(text) <= static_cast<size_t>(slot.value.length));
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_host_start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_in_step(reinterpret_cast<const char*>(data), size, "COPULA", [](host_step& step) {
    xinit();
    step.proc_block->action_callback = restriction_actions;
    const int rc = xsparse(copulag(), nullptr);
    fuzz_check(rc == step.proc_block->parse_status);
    walk(step.proc_block);
  });
  return 0;
}
