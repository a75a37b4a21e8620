// The host semantic routine: carries out the action kinds of a procedure
// grammar that the host knows, building the statement nodes, and hands the
// rest to the procedure's action routine.
//
// An action that takes a value stands right before it in the grammar, so the
// token it is given is that value.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "parse/dsopen.h"
#include "parse/internal.h"
#include "zok/log.h"

namespace zok::parse {

namespace {

constexpr int kMaxName = 32;          // the longest variable or statement name
constexpr int kMaxListNames = 100000; // names one variable list may expand to

bool numeric_token(int klass) {
  return klass == XS_INT || klass == XS_NBR || klass == XS_DATE || klass == XS_TIME || klass == XS_DATETIME ||
         klass == XS_MISSING;
}

// Reports an action the grammar asks for that cannot be carried out (a fault
// of the grammar or of the procedure, not of the statement).
int cannot(const xs_token* tok, const xs_action* act, const char* why) {
  xpmlog(129, 118, tok->line, tok->column, act->number, act->kind, why);
  return XS_STATUS_ERROR;
}

int arg(const xs_action* act, int i, int dflt = 0) { return i < act->argc ? act->args[i] : dflt; }

// Refuses a name, or the text of a quoted string, longer than `limit` (when
// above 0), naming it where it stands.
int refuse_long(const std::string& text, const xs_token& at, int limit) {
  if (limit <= 0 || static_cast<int>(text.size()) <= limit) return 0;
  xpmlog(129, at.klass == XS_QS ? 123 : 109, at.line, at.column, static_cast<int>(text.size()), text.data(), limit);
  return XS_STATUS_ERROR;
}

xs_option_slot* slot_of(xs_parse_state* st, int k) {
  xs_statement* s = st->statement;
  if (!s || k < 0 || k >= s->slot_count) return nullptr;
  return &s->slots[k];
}

xs_statement* new_statement(parse_run* r, int number, int slots) {
  auto* s = static_cast<xs_statement*>(r->alloc(sizeof(xs_statement)));
  const xs_token& first = r->toks.front();
  std::memset(s->name, ' ', sizeof s->name);
  std::memcpy(s->name, first.text, static_cast<size_t>(std::min(first.length, kMaxName)));
  s->number = number;
  s->line = first.line;
  s->column = first.column;
  if (slots > 0) {
    s->slots = static_cast<xs_option_slot*>(r->alloc(static_cast<int64_t>(slots) * sizeof(xs_option_slot)));
    s->slot_count = slots;
  }
  if (r->tail) {
    r->tail->next = s;
  } else {
    r->st->proc->statements = s;
  }
  r->tail = s;
  r->st->statement = s;
  r->st->proc->current = s;
  return s;
}

// Appends a name to the VAR list being built.  Once the list has had an item
// refused, its names are still checked but no longer kept.
int append_name(parse_run* r, const std::string& name, const xs_token& at) {
  xs_option_slot* slot = r->var_slot;
  if (int rc = refuse_long(name, at, kMaxName)) return rc;
  if (r->list_refused) return 0;
  if (slot->value.count >= kMaxListNames) {
    xpmlog(129, 111, at.line, at.column, kMaxListNames);
    return XS_STATUS_ERROR;
  }
  xs_name_block* b = r->var_block;
  const int need = 1 + static_cast<int>(name.size());
  if (!b || b->used + need > static_cast<int>(sizeof b->names)) {
    auto* nb = static_cast<xs_name_block*>(r->alloc(sizeof(xs_name_block)));
    nb->last_index = -1;
    if (b) {
      b->next = nb;
    } else {
      slot->text = nb;
    }
    r->var_block = b = nb;
  }
  b->names[b->used] = static_cast<uint8_t>(name.size());
  std::memcpy(b->names + b->used + 1, name.data(), name.size());
  b->used += need;
  b->last_index = slot->value.count;
  ++slot->value.count;
  return 0;
}

// Splits a name into the text before its trailing digits and their value;
// false when it has no trailing digits or too many to count.
bool split_number(const std::string& s, std::string* prefix, std::string* digits, int64_t* value) {
  size_t k = s.size();
  while (k > 0 && s[k - 1] >= '0' && s[k - 1] <= '9') --k;
  if (k == s.size() || s.size() - k > 18) return false;
  *prefix = s.substr(0, k);
  *digits = s.substr(k);
  *value = std::stoll(*digits);
  return true;
}

// a1 - a5: the names a1 to a5.  A first number written with a leading zero
// keeps its width when both ends have it (x01 - x10).  Each end is checked on
// its own first: a range with a name too long says nothing more, and the
// names between two ends that fit fit as well.
int append_range(parse_run* r, const xs_token& from, const xs_token& to) {
  const std::string a = token_name(from), b = token_name(to);
  const int long_a = refuse_long(a, from, kMaxName);
  if (refuse_long(b, to, kMaxName) || long_a) return XS_STATUS_ERROR;
  std::string pa, pb, da, db;
  int64_t va = 0, vb = 0;
  if (!split_number(a, &pa, &da, &va) || !split_number(b, &pb, &db, &vb) || upper(pa) != upper(pb) || va > vb) {
    xpmlog(129, 110, to.line, to.column, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
    return XS_STATUS_ERROR;
  }
  if (vb - va >= kMaxListNames - r->var_slot->value.count) {
    xpmlog(129, 111, to.line, to.column, kMaxListNames);
    return XS_STATUS_ERROR;
  }
  if (r->list_refused) return 0;
  const int width = (da.size() > 1 && da[0] == '0' && da.size() == db.size()) ? static_cast<int>(da.size()) : 0;
  for (int64_t v = va; v <= vb; ++v) {
    char num[32];
    std::snprintf(num, sizeof num, "%0*" PRId64, width, v);
    if (int rc = append_name(r, pa + num, to)) return rc;
  }
  return 0;
}

int finish_by_list(parse_run* r, const xs_token* tok, const xs_action* act) {
  if (r->list_refused) {  // an item was refused: the list is not kept
    r->by_open = false;
    return 0;
  }
  xs_statement* ps = r->st->proc->statements;
  if (!ps || ps->slot_count < 1) return cannot(tok, act, "the procedure statement has no slot 0 for the BY list");
  const int n = static_cast<int>(r->by_items.size());
  auto* list = static_cast<xs_by_list*>(r->alloc(sizeof(xs_by_list)));
  list->count = n;
  list->notsorted = r->by_notsorted ? 1 : 0;
  if (n > 0) list->items = static_cast<xs_by_item*>(r->alloc(static_cast<int64_t>(n) * sizeof(xs_by_item)));
  for (int i = 0; i < n; ++i) {
    const by_item_build& b = r->by_items[i];
    xs_by_item& it = list->items[i];
    if (b.names >= 1) {
      it.name = r->copy_text(b.name);
      it.name_len = static_cast<int16_t>(b.name.size());
    }
    if (b.names >= 2) {
      it.name2 = r->copy_text(b.name2);
      it.name2_len = static_cast<int16_t>(b.name2.size());
    }
    it.form = static_cast<int16_t>(b.form);
    it.descending = b.descending ? 1 : 0;
  }
  int resolved = n;
  if (r->proc_input) {
    if (int rc = resolve_by_list(r, list, static_cast<host_dataset*>(r->proc_input), tok, &resolved))
      return rc;
  }
  xs_option_slot& slot = ps->slots[0];
  slot.given = 1;
  slot.value.count = resolved;
  slot.text = list;
  r->by_open = false;
  return 0;
}

// ---- lists of numbers and texts (XS_KIND_LIST_*) ----

void close_list(parse_run* r) {
  r->list_slot = nullptr;
  r->list_count_slot = nullptr;
  r->list_type = 0;
  r->list_longest = 0;
  r->list_count = 0;
  r->list_text.clear();
  r->list_numbers.clear();
  r->list_last.clear();
  r->list_last_refused = false;
  r->list_refused = false;
}

int add_text(parse_run* r, const std::string& text, const xs_token& at) {
  if (r->list_count >= kMaxListNames) {
    xpmlog(129, 111, at.line, at.column, kMaxListNames);
    return XS_STATUS_ERROR;
  }
  if (int rc = refuse_long(text, at, r->list_longest)) return rc;
  // The texts are kept NUL-separated, so a text cannot hold a NUL itself.
  if (text.find('\0') != std::string::npos) {
    xpmlog(129, 124, at.line, at.column);
    return XS_STATUS_ERROR;
  }
  r->list_text += text;
  r->list_text += '\0';
  r->list_last = text;
  ++r->list_count;
  return 0;
}

// The names after the range's first name (already in the list) up to `to`:
// a1 - a5 adds a2 to a5, keeping the first name's leading zeros (x01 - x10).
// The last name is checked on its own first; the names between two ends that
// fit fit as well.
int add_range(parse_run* r, const xs_token& to) {
  const std::string a = r->list_last, b = token_name(to);
  if (int rc = refuse_long(b, to, r->list_longest)) return rc;
  std::string pa, pb, da, db;
  int64_t va = 0, vb = 0;
  if (!split_number(a, &pa, &da, &va) || !split_number(b, &pb, &db, &vb) || upper(pa) != upper(pb) || va > vb) {
    xpmlog(129, 110, to.line, to.column, static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data());
    return XS_STATUS_ERROR;
  }
  if (vb - va >= kMaxListNames - r->list_count) {
    xpmlog(129, 111, to.line, to.column, kMaxListNames);
    return XS_STATUS_ERROR;
  }
  const int width = (da.size() > 1 && da[0] == '0' && da.size() == db.size()) ? static_cast<int>(da.size()) : 0;
  for (int64_t v = va + 1; v <= vb; ++v) {
    char num[32];
    std::snprintf(num, sizeof num, "%0*" PRId64, width, v);
    if (int rc = add_text(r, pa + num, to)) return rc;
  }
  return 0;
}

int list_item(parse_run* r, const xs_token* tok, const xs_action* act) {
  if (!r->list_slot) return cannot(tok, act, "no list has begun");
  const int form = arg(act, 0);
  if (form != 1 && form != 2) return cannot(tok, act, "its item form is not known");
  if (r->list_type == 1) {
    if (form != 1) return cannot(tok, act, "a number list has no ranges");
    if (!numeric_token(tok->klass)) return cannot(tok, act, "the token is not a number");
    if (r->list_count >= kMaxListNames) {
      xpmlog(129, 111, tok->line, tok->column, kMaxListNames);
      return XS_STATUS_ERROR;
    }
    r->list_numbers.push_back(tok->value);
    ++r->list_count;
    return 0;
  }
  if (tok->klass != XS_NAMEX && tok->klass != XS_VLITERAL && tok->klass != XS_QS)
    return cannot(tok, act, "the token is not a name or a quoted string");
  if (form == 2) {
    if (tok->klass == XS_QS) return cannot(tok, act, "a range needs two names");
    // A range whose first name was refused has had its error; its last name
    // is only checked on its own.
    if (r->list_last_refused) return refuse_long(token_name(*tok), *tok, r->list_longest);
    if (r->list_count == 0) return cannot(tok, act, "a range needs two names");
    return add_range(r, *tok);
  }
  const int rc = add_text(r, token_name(*tok), *tok);
  r->list_last_refused = rc != 0;
  return rc;
}

int list_end(parse_run* r, const xs_token* tok, const xs_action* act) {
  xs_option_slot* slot = r->list_slot;
  if (!slot) return cannot(tok, act, "no list has begun");
  if (r->list_refused) {  // an item was refused: the list and its count are not kept
    close_list(r);
    return 0;
  }
  slot->given = 1;
  slot->value.length = 0;
  if (r->list_type == 1) {
    const size_t n = r->list_numbers.size();
    auto* numbers = static_cast<double*>(r->alloc(static_cast<int64_t>(std::max<size_t>(n, 1) * sizeof(double))));
    if (n) std::memcpy(numbers, r->list_numbers.data(), n * sizeof(double));
    slot->text = numbers;
    slot->value.count = static_cast<int32_t>(n);
  } else {
    // copy_text ends the block with one more NUL after the last text's own.
    slot->text = r->copy_text(r->list_text);
    slot->value.length = static_cast<int64_t>(r->list_text.size());
  }
  if (xs_option_slot* c = r->list_count_slot) {
    c->given = 1;
    c->value.length = 0;
    c->value.count = r->list_count;
  }
  close_list(r);
  return 0;
}

int dataset_slot(parse_run* r, xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  xs_option_slot* slot = slot_of(st, arg(act, 0, -1));
  if (!slot) return cannot(tok, act, "its option slot is outside the statement");
  if (r->ds_begin < 0) return cannot(tok, act, "no data-set name was read");
  const int64_t end = std::max(r->ds_begin, r->last_shifted.offset + r->last_shifted.length);
  const std::string spec(st->source + r->ds_begin, static_cast<size_t>(end - r->ds_begin));
  std::string options;
  if (r->ds_options)
    options.assign(st->source + r->ds_options_begin, static_cast<size_t>(r->ds_options_end - r->ds_options_begin));
  int six[6];
  for (int i = 0; i < 6; ++i) six[i] = arg(act, i + 1);
  void* handle = nullptr;
  char err[256] = "";
  const xs_token& name = r->ds_name;
  if (zok_parse_open_dataset(name.text, name.length, options.data(), static_cast<int>(options.size()), six, &handle,
                             err, sizeof err) != 0) {
    err[sizeof err - 1] = '\0';
    xpmlog(129, 112, name.line, name.column, name.length, name.text, err);
    r->ds_begin = -1;
    return XS_STATUS_ERROR;
  }
  slot->given = 1;
  slot->text = r->copy_text(spec);
  if (handle) {
    slot->value.handle = handle;
    if (six[0] == 1 && st->statement_index == 0 && !r->proc_input) r->proc_input = handle;
  } else {
    slot->value.length = static_cast<int64_t>(spec.size());
  }
  r->ds_begin = -1;
  r->ds_options = false;
  return 0;
}

}  // namespace

// The list is not stored: its slot is left as it was before the list (a VAR
// list, kept as it is read, is emptied), so that a slot is given only with a
// whole list.  The list's later items are still checked on their own.
void parse_run::refuse_list() {
  if (!list_slot && !var_slot && !by_open) return;
  if (var_slot && !list_refused) {
    *var_slot = xs_option_slot{};
    var_block = nullptr;
  }
  list_refused = true;
}

}  // namespace zok::parse

using namespace zok::parse;

namespace {

int carry_out(parse_run* r, xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  switch (act->kind) {
    case 1:  // the procedure statement; only the first statement may be one
      if (st->statement_index != 0) {
        const xs_token& first = r->toks.front();
        xpmlog(129, 114, first.line, first.column, first.length, first.text);
        return XS_STATUS_ERROR;
      }
      r->saw_proc = true;
      return 0;

    case 2: {  // a BY statement: its list goes to the procedure statement
      if (r->seen_by) {
        const xs_token& first = r->toks.front();
        xpmlog(129, 113, first.line, first.column);
        return XS_STATUS_ERROR;
      }
      r->seen_by = true;
      new_statement(r, 0, 0);
      return 0;
    }

    case 3: {  // begin a statement whose option slots run 0 .. n
      const int n = arg(act, 0, -1);
      if (n < 0) return cannot(tok, act, "its slot count is negative");
      new_statement(r, n, n + 1);
      close_list(r);
      return 0;
    }

    case 4:  // end of statement
      r->var_slot = nullptr;
      r->var_block = nullptr;
      r->var_names.clear();
      close_list(r);
      return 0;

    case 5: {  // flag bit k, most significant bit first
      const int k = arg(act, 0, -1);
      if (!st->statement) return cannot(tok, act, "no statement has begun");
      if (k < 0 || k >= XS_FLAG_BITS) return cannot(tok, act, "its flag bit is out of range");
      st->statement->flags[k / 8] |= static_cast<uint8_t>(0x80u >> (k % 8));
      return 0;
    }

    case 6: {  // store the token in slot k: type 1 number, 2 text, 3 name, 5 library name
      xs_option_slot* slot = slot_of(st, arg(act, 0, -1));
      if (!slot) return cannot(tok, act, "its option slot is outside the statement");
      const int type = arg(act, 1);
      if (type == 1) {
        if (!numeric_token(tok->klass)) return cannot(tok, act, "the token is not a number");
        slot->given = 1;
        slot->value.number = tok->value;
        return 0;
      }
      if (type == 2 || type == 3 || type == 5) {
        const std::string text = token_name(*tok);
        if (int rc = refuse_long(text, *tok, arg(act, 2))) return rc;
        slot->given = static_cast<uint8_t>(type);
        slot->text = r->copy_text(text);
        slot->value.length = static_cast<int64_t>(text.size());
        return 0;
      }
      return cannot(tok, act, "its value type is not one the host stores");
    }

    case 8: {  // begin a variable list: list 0 is the BY list, list k goes to slot k
      const int list = arg(act, 0, -1);
      r->list_refused = false;
      if (list == 0) {
        r->by_open = true;
        r->by_notsorted = false;
        r->by_items.clear();
        return 0;
      }
      xs_option_slot* slot = slot_of(st, list);
      if (!slot) return cannot(tok, act, "its option slot is outside the statement");
      slot->given = 1;
      slot->value.count = 0;
      slot->text = nullptr;
      r->var_slot = slot;
      r->var_block = nullptr;
      r->var_names.clear();
      return 0;
    }

    case 9: {  // a BY variable name follows
      if (!r->by_open) return cannot(tok, act, "no BY list has begun");
      if (r->by_items.empty()) r->by_items.emplace_back();
      by_item_build& item = r->by_items.back();
      const std::string name = token_name(*tok);
      if (int rc = refuse_long(name, *tok, kMaxName)) return rc;
      if (item.names == 0) {
        item.name = name;
      } else {
        item.name2 = name;
      }
      item.names = std::min(item.names + 1, 2);
      return 0;
    }

    case 10:  // the form of the BY element
      if (!r->by_open) return cannot(tok, act, "no BY list has begun");
      if (r->by_items.empty()) r->by_items.emplace_back();
      r->by_items.back().form = arg(act, 0);
      return 0;

    case 15:  // a data-set name follows
      r->ds_begin = tok->offset;
      r->ds_name = *tok;
      r->ds_options = false;
      return 0;

    case 16:  // markers in the BY list and before a SOCKET= name: nothing to do
    case 32:
    case 48:
    case 30:  // host settings around data sets and statements: none needed here
      return 0;

    case 17:  // store the data-set specification just read in slot k
      return dataset_slot(r, st, tok, act);

    case 20: {  // range check of the next number: at least low, at most high when given
      if (!numeric_token(tok->klass)) return 0;
      const double low = arg(act, 0);
      const bool has_high = act->argc >= 2;
      const double high = arg(act, 1);
      const double v = tok->value;
      if (host_is_missing(v) || v < low || (has_high && v > high)) {
        if (has_high) {
          xpmlog(129, 108, tok->line, tok->column, tok->length, tok->text, low, high);
        } else {
          xpmlog(129, 107, tok->line, tok->column, tok->length, tok->text, low);
        }
        return XS_STATUS_ERROR;
      }
      return 0;
    }

    case 25: {  // a VAR element is complete: 1 a name, 2 a range a - b
      if (!r->var_slot) return cannot(tok, act, "no variable list has begun");
      const auto names = r->var_names;
      r->var_names.clear();
      if (arg(act, 0) == 2) {
        if (names.size() != 2) return cannot(tok, act, "a range needs two names");
        return append_range(r, names[0], names[1]);
      }
      if (names.size() != 1) return cannot(tok, act, "an element needs one name");
      return append_name(r, token_name(names[0]), names[0]);
    }

    case 26:  // a VAR name follows
      if (!r->var_slot) return cannot(tok, act, "no variable list has begun");
      if (r->var_names.size() >= 2) return cannot(tok, act, "an element has at most two names");
      r->var_names.push_back(*tok);
      return 0;

    case 29:  // BY list: 1 a new element, 2 DESCENDING, 3 NOTSORTED, 0 end of the list
      if (!r->by_open) return cannot(tok, act, "no BY list has begun");
      switch (arg(act, 0)) {
        case 1:
          r->by_items.emplace_back();
          return 0;
        case 2:
          if (r->by_items.empty()) r->by_items.emplace_back();
          r->by_items.back().descending = true;
          return 0;
        case 3:
          r->by_notsorted = true;
          return 0;
        case 0:
          return finish_by_list(r, tok, act);
        default:
          return cannot(tok, act, "its BY code is not known");
      }

    case 33: {  // store the constant v in slot k
      xs_option_slot* slot = slot_of(st, arg(act, 0, -1));
      if (!slot) return cannot(tok, act, "its option slot is outside the statement");
      slot->given = 1;
      slot->value.number = arg(act, 1);
      return 0;
    }

    case 36:  // data-set options: 2 reads them up to the closing parenthesis
      if (arg(act, 0) == 2) r->skip_options();
      return 0;

    case XS_KIND_LIST_BEGIN: {
      xs_option_slot* slot = slot_of(st, arg(act, 0, -1));
      if (!slot) return cannot(tok, act, "its option slot is outside the statement");
      const int type = arg(act, 1);
      if (type != 1 && type != 2) return cannot(tok, act, "its list type is not one the host keeps");
      xs_option_slot* count_slot = nullptr;
      if (arg(act, 2) != 0 && !(count_slot = slot_of(st, arg(act, 2))))
        return cannot(tok, act, "its count slot is outside the statement");
      close_list(r);
      r->list_slot = slot;
      r->list_count_slot = count_slot;
      r->list_type = type;
      r->list_longest = std::max(arg(act, 3), 0);
      return 0;
    }

    case XS_KIND_LIST_ITEM:
      return list_item(r, tok, act);

    case XS_KIND_LIST_END:
      return list_end(r, tok, act);

    case XS_KIND_DSNAME_TEXT: {
      xs_option_slot* slot = slot_of(st, arg(act, 0, -1));
      if (!slot) return cannot(tok, act, "its option slot is outside the statement");
      if (tok->klass != XS_NAMEX && tok->klass != XS_COMPOUND && tok->klass != XS_VLITERAL && tok->klass != XS_FMT &&
          tok->klass != XS_QS)
        return cannot(tok, act, "the token is not a data-set name");
      const std::string name = token_name(*tok);
      slot->given = 2;
      slot->text = r->copy_text(name);
      slot->value.length = static_cast<int64_t>(name.size());
      r->ds_name = *tok;
      r->ds_options = false;
      return 0;
    }

    case XS_KIND_DSOPTIONS_REFUSED:
      xpmlog(129, 122, tok->line, tok->column, r->ds_name.length, r->ds_name.text);
      return XS_STATUS_ERROR;

    default:  // the restriction kinds and any other: the procedure's
      if (st->proc && st->proc->action_callback) return st->proc->action_callback(st, tok, act);
      return cannot(tok, act, "the procedure has no action routine");
  }
}

}  // namespace

int xsem(xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  parse_run* r = run_of(st);
  if (!r || !tok || !act) return XS_STATUS_ERROR;
  const int rc = carry_out(r, st, tok, act);
  if (rc != 0) r->refuse_list();
  return rc;
}
