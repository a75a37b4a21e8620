// Reading a statement's option slots, timing a phase, and the line of a
// statement this build has no driver for.
#include <cctype>
#include <climits>
#include <cmath>
#include <string>
#include <unordered_set>

#include "riskengine/dsio.h"
#include "riskproc/drivers.h"
#include "runtime/messages.h"
#include "runtime/strings.h"
#include "zok/log.h"
#include "zok/task.h"

// Statement flags are a bit array packed most significant bit first, so flag k is bit 7 - k%8 of
// byte k/8; for k = 10 that is byte 1 under the mask 0x80 >> 2 = 0x20. A null statement or an
// index outside XS_FLAG_BITS reads as unset.
bool rsktst_flag(const xs_statement* s, int k) {
  return s && k >= 0 && k < XS_FLAG_BITS && (s->flags[k / 8] & (0x80u >> (k % 8))) != 0;
}

// Gives null for a null statement, a statement without slots, an index outside slot_count, or a
// slot the statement did not give, so callers treat all of these the same as an absent option.
const xs_option_slot* rsktst_slot(const xs_statement* s, int k) {
  if (!s || !s->slots || k < 0 || k >= s->slot_count || !s->slots[k].given) return nullptr;
  return &s->slots[k];
}

// An absent option yields 0 and success. A given value is truncated toward zero and must fall
// inside [low, high]; otherwise the keyword, the value and the range are logged, *out is left
// untouched and 1 is returned. For example, 3.9 with the range 0 to 2 truncates to 3 and is
// refused.
int rsktst_integer_option(const xs_statement* s, int k, const char* keyword, int64_t low, int64_t high,
                          int64_t* out) {
  const xs_option_slot* slot = rsktst_slot(s, k);
  if (!slot) {
    *out = 0;
    return 0;
  }
  const double value = slot->value.number;
  const double v = std::trunc(value);  // a missing value is a NaN and fails below
  // Only a value inside the 64-bit range may be converted at all.
  if (v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    const auto n = static_cast<int64_t>(v);
    if (n >= low && n <= high) {
      *out = n;
      return 0;
    }
  }
  rskmlog(nullptr, 667, 703, keyword, value, static_cast<long long>(low), static_cast<long long>(high));
  return 1;
}

// An option that is not given, or has no text, yields the default rsktst_text. A given length is
// clamped to 0..INT_MAX before wzstrip decides the length that is kept.
rsktst_text rsktst_text_option(const xs_statement* s, int k) {
  rsktst_text t;
  if (const xs_option_slot* slot = rsktst_slot(s, k); slot && slot->text) {
    t.text = static_cast<const char*>(slot->text);
    const int64_t n = slot->value.length;
    t.length = wzstrip(t.text, n < 0 ? 0 : (n > INT_MAX ? INT_MAX : static_cast<int>(n)));
  }
  return t;
}

// Both parts are cleared first and cleared again when the text is empty or znamdiv fails, so a
// caller never sees half of a split. On success each part's length is narrowed by wzstrip; work is
// only scratch space for znamdiv.
void rsktst_split_name(const rsktst_text& t, host_name_part* libref, host_name_part* member) {
  char work[64];
  *libref = host_name_part{};
  *member = host_name_part{};
  if (t.length <= 0 || znamdiv(4, t.text, t.length, work, 2, libref, member) != 0) {
    *libref = host_name_part{};
    *member = host_name_part{};
    return;
  }
  libref->len = static_cast<int16_t>(wzstrip(libref->text, libref->len));
  member->len = static_cast<int16_t>(wzstrip(member->text, member->len));
}

// Each split is logged, so the log shows how the input and output paths were divided into library
// and member.
void rsktst_split_paths(const rsktst_text& in, const rsktst_text& out, host_name_part* libref,
                        host_name_part* member, host_name_part* out_libref, host_name_part* out_member) {
  xpslog("MSG: the input path is : %*s", in.length, in.text);
  rsktst_split_name(in, libref, member);
  xpslog("MSG: libname name is %*s", libref->len, libref->text);
  xpslog("MSG: member name is %*s", member->len, member->text);
  rsktst_split_name(out, out_libref, out_member);
  xpslog("MSG: out libname and out member name are %*s and %*s", out_libref->len, out_libref->text,
         out_member->len, out_member->text);
}

// The name field has a fixed size and is not terminated, so its printed width comes from wzstrip
// over the whole field. Returning 1 makes the statement count as failed.
int rsktst_unavailable(const xs_statement* s) {
  xpslog("%1zThe %*s statement is not available in this build.", wzstrip(s->name, static_cast<int>(sizeof s->name)),
         s->name);
  return 1;
}

// Only a clock that is on samples anything; stop subtracts the sample taken at start and divides
// by 1000. For example, an elapsed difference of 1500 is logged as 1.5 seconds.
void rsktst_clock::start() {
  if (on) wttinfo(nullptr, &cpu, &elapsed);
}

void rsktst_clock::stop() const {
  if (!on) return;
  double c = 0, e = 0;
  wttinfo(nullptr, &c, &e);
  xpslog("%3zreal time: %f seconds cpu time: %f seconds", (e - elapsed) / 1000.0, (c - cpu) / 1000.0);
}

// Keys are lower-cased copies, so "Rate" and "RATE" collide. Only the first repeat is logged
// before 1 is returned; a null or empty list passes.
int rsktst_check_repeated_varnames(const varstring* names, int32_t count) {
  if (!names || count <= 0) return 0;
  // Data sets compare names case-blind, and so does the list.
  std::unordered_set<std::string> seen;
  for (int32_t j = 0; j < count; ++j) {
    std::string key(names[j].text, names[j].length);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!seen.insert(key).second) {
      xpslog("%1zVARNAME= names the variable %*s more than once.", static_cast<int>(names[j].length),
             names[j].text);
      return 1;
    }
  }
  return 0;
}

// A linear walk of the layer's list. A match needs equal lengths and wzbcup reporting 0; a null
// list matches nothing.
bool rsktst_listed(const ds_varlist* list, const varstring& name) {
  for (const ds_varnode* node = list ? list->head : nullptr; node; node = node->next)
    if (node->name && node->name->length == name.length && wzbcup(node->name->text, name.text, name.length) == 0)
      return true;
  return false;
}

int rsktst_check_varnames(const varstring* names, int32_t count, const host_name_part& libref,
                          const host_name_part& member, const rsktst_text& input, qk_pool* pool) {
  if (!names || count <= 0) return 0;
  if (rsktst_check_repeated_varnames(names, count) != 0) return 1;

  // Every name must be a numeric variable of the input.  An input that cannot
  // be opened is left to the statement, which says so itself.
  ds_read_request rq{};
  rq.libref = libref;
  rq.member = member;
  rq.pool = pool;
  rq.open_type = DS_TIMESERIES;
  rq.check_mode = DS_CHECK_NONE;
  // The list the layer makes keeps the names that are numeric variables.
  varstring* copy = static_cast<varstring*>(
      pool->ops->alloc(pool, sizeof(varstring) * static_cast<uint64_t>(count), QK_POOL_ZERO));
  ds_handle* h = nullptr;
  if (copy) {
    for (int32_t j = 0; j < count; ++j) copy[j] = names[j];
    // The layer is handed a pool copy, while the messages below use the caller's names.
    h = ds_init_read(&rq, copy, nullptr, count, 0);
  }
  int rc = 0;
  // Stops at the first name the layer left out of its list. When the copy could not be allocated
  // or the read did not start, h is null, nothing is checked and 0 is returned.
  for (int32_t j = 0; h && rc == 0 && j < count; ++j) {
    if (!rsktst_listed(h->list, names[j])) {
      xpslog("%1zVARNAME= names %*s, which is not a numeric variable of the data set %*s.",
             static_cast<int>(names[j].length), names[j].text, input.length, input.text);
      rc = 1;
    }
  }
  ds_cleanup_all(h, nullptr);
  if (copy) pool->ops->release(pool, copy);
  return rc;
}
