// libFuzzer target: the host tokenizer and parser over the risk-engine
// unit-test procedure's grammar, driven the way the procedure drives them
// (xinit, its action routine, xsparse(rsktstg())), on any bytes as a step's
// statements.  Besides the sanitizers' checks, the parsed statements are
// walked and their invariants checked: texts end with their NUL, a list's
// slot is given only with its whole list (at least one item, as many texts as
// its length and count say, numbers in their range) and its count slot only
// with it, intervals are records.
#include <cstdint>
#include <cstring>

#include "calendar/interval.h"
#include "fuzz_host.h"
#include "riskproc/procedure.h"
#include "zok/parse.h"

namespace {

bool named(const xs_statement* s, const char* name) {
  const size_t n = std::strlen(name);
  for (size_t i = 0; i < n; ++i)
    if ((s->name[i] & ~0x20) != name[i]) return false;
  return n == sizeof s->name || s->name[n] == ' ';
}

bool interval_slot(const xs_statement* s, int k) {
  return (named(s, "SMS") && k == 6) || (named(s, "TRANSMAT") && k == 7);
}

// A text list's slot, and the slot of its count (0: none).
bool text_list(const xs_statement* s, int k, int* count_slot) {
  *count_slot = 0;
  if ((named(s, "SMS") && k == 12) || (named(s, "DSIO") && k == 5) || (named(s, "TRANSMAT") && k == 6)) return true;
  if ((named(s, "AGGRMAP") || named(s, "AGGRMAPPING")) && (k == 12 || k == 14)) {
    *count_slot = k - 1;
    return true;
  }
  return false;
}

// The slot of a list's count (its list is the next slot).
bool list_count(const xs_statement* s, int k) {
  int count_slot = 0;
  return k + 1 < s->slot_count && text_list(s, k + 1, &count_slot) && count_slot == k;
}

void walk(const proc_block* pb) {
  int n = 0;
  for (const xs_statement* s = pb->statements; s; s = s->next) {
    fuzz_check(++n <= 1000000);
    fuzz_check(s->slot_count >= 1 && s->slots != nullptr && s->slot_count == s->number + 1);
    for (int k = 0; k < s->slot_count; ++k) {
      const xs_option_slot& slot = s->slots[k];
      if (!slot.given) {
        fuzz_check(slot.text == nullptr);
        continue;
      }
      int count_slot = 0;
      if (interval_slot(s, k)) {
        const auto* r = static_cast<const interval_record*>(slot.value.handle);
        fuzz_check(r != nullptr && slot.text == nullptr);
        fuzz_check(r->name_length >= 1 && r->name_length <= 21 && r->name[r->name_length] == '\0');
        fuzz_check(r->multiplier >= 1);
      } else if (named(s, "TRANSMAT") && k == 4) {  // HORIZON=, a number list
        const auto* v = static_cast<const double*>(slot.text);
        fuzz_check(v != nullptr && slot.value.count >= 1);
        for (int i = 0; i < slot.value.count; ++i) fuzz_check(v[i] >= 0 && v[i] <= 32767);
      } else if (text_list(s, k, &count_slot)) {
        const auto* text = static_cast<const char*>(slot.text);
        fuzz_check(text != nullptr && slot.value.length >= 1 && text[slot.value.length] == '\0');
        fuzz_check(text[slot.value.length - 1] == '\0');
        int texts = 0;
        for (int64_t at = 0; at < slot.value.length; at += static_cast<int64_t>(std::strlen(text + at)) + 1) ++texts;
        if (count_slot) fuzz_check(s->slots[count_slot].given && s->slots[count_slot].value.count == texts);
      } else if (list_count(s, k)) {
        fuzz_check(s->slots[k + 1].given && slot.text == nullptr);
      } else if (slot.text) {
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
  fuzz_in_step(reinterpret_cast<const char*>(data), size, "RSKT", [](host_step& step) {
    xinit();
    step.proc_block->action_callback = rsktst_action;
    const int rc = xsparse(rsktstg(), nullptr);
    fuzz_check(rc == step.proc_block->parse_status);
    walk(step.proc_block);
  });
  return 0;
}
