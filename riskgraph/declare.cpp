// Declaring variable lists, format texts, the grouping lists of the tree,
// and the FORMATS and LABELS lists.
#include "riskgraph/declare.h"

#include <cstdio>
#include <cstring>

#include "riskgraph/helpers.h"
#include "riskgraph/rows.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/format.h"

namespace {

// Status 100, returned when a list or one of its entries cannot be read.
constexpr int32_t kStatusMissing = 100;
constexpr int kNameField = ZBYNAV_NAME;
constexpr int kFormatName = 8;  // the format names that have a date or time class

// Limits n to the range 0..most; for example clamp(-3, 8) gives 0 and clamp(12, 8) gives 8.
int clamp(int n, int most) { return n < 0 ? 0 : n > most ? most : n; }

// True only when the store returns SL_OK; the item name's length comes from strlen, so name must
// be NUL-terminated.
bool set_text(host_list* list, const char* name, const char* text, int32_t length) {
  return slsnc(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, text, length) == SL_OK;
}

bool set_short(host_list* list, const char* name, int16_t value) {
  return slsns(list, name, static_cast<int32_t>(std::strlen(name)), 1, 1, value) == SL_OK;
}

// The date or time class of a format name; names longer than the table's
// are none of them.
int format_class(const host_var_attr& v) {
  // A null or empty format, or one longer than 8 characters, has class 0 and is never looked up.
  if (!v.format || v.format_len <= 0 || v.format_len > kFormatName) return 0;
  char name[kFormatName];
  vzmp(v.format, v.format_len, name, kFormatName);
  return zintfmx(name);
}

// Declares one entry: 0, 1 when the data set has no such variable, the
// navigator's code, or -999.
int declare_entry(zbynav_state* nav, host_list* entry, int32_t role) {
  const char* text;
  int32_t length;
  // A missing or empty TYPE, or any first letter other than C or c, declares the variable as
  // numeric.
  int32_t type = ZBYNAV_NUMERIC;
  if (rskg::text_item(entry, "TYPE", &text, &length) && length > 0 && (text[0] == 'C' || text[0] == 'c'))
    type = ZBYNAV_CHARACTER;
  host_name_part name;
  // The name field is blank-padded, and its length is clamped to the field, so an entry without
  // NAME is declared with length 0.
  std::memset(name.text, ' ', sizeof name.text);
  name.len = 0;
  if (rskg::text_item(entry, "NAME", &text, &length)) {
    name.len = static_cast<int16_t>(clamp(length, kNameField));
    std::memcpy(name.text, text, static_cast<size_t>(name.len));
  }
  host_var_attr var{};
  // Any non-zero code is passed up unchanged; mbynavvd treats ZBYNAV_NONE as a variable the data
  // set lacks.
  const int rc = zbynavv(nav, &name, type, role, 0, &var);
  if (rc != 0) return rc;

  // NAME is rewritten from the data set's own record, with its length clamped to SL_NAME_MAX; a
  // null name stores empty text.
  const int name_length = var.name ? clamp(var.name_len, SL_NAME_MAX) : 0;
  if (!set_text(entry, "NAME", var.name ? var.name : "", name_length)) return RSKG_LIST_FAILED;
  // A LABEL the entry already holds is kept unless it is absent or is empty after wzstrip; only
  // then is the data set's label taken.
  if (!rskg::text_item(entry, "LABEL", &text, &length) || wzstrip(text, length) == 0) {
    const int label_length = var.label ? wzstrip(var.label, var.label_len) : 0;
    if (!set_text(entry, "LABEL", var.label ? var.label : "", label_length)) return RSKG_LIST_FAILED;
  }

  char format[RSKG_FORMAT_TEXT];
  int format_length = getfmt(&var, format);
  const bool data = role == RSKG_ROLE_DATA;
  // A character variable whose format text is only "." gets "$<length>." as a data variable
  // (length 12 gives "$12."), or a single blank as a grouping variable.
  if (var.type == ZBYNAV_CHARACTER && format_length == 1 && format[0] == '.') {
    if (data) {
      char dollar[RSKG_FORMAT_TEXT];
      // The snprintf result is clamped to 39, one below the buffer, because snprintf keeps the
      // last byte for its terminator.
      format_length = clamp(std::snprintf(dollar, sizeof dollar, "$%d.", var.length), RSKG_FORMAT_TEXT - 1);
      std::memcpy(format, dollar, static_cast<size_t>(format_length));
    } else {
      format[0] = ' ';
    }
  }
  if (!set_text(entry, "FORMAT", format, format_length)) return RSKG_LIST_FAILED;

  // Grouping entries end after FORMAT; only data entries get the numeric items.
  if (!data) return 0;
  if (var.type == ZBYNAV_CHARACTER)
    return set_short(entry, "NLNG", static_cast<int16_t>(var.length)) ? 0 : RSKG_LIST_FAILED;
  // The code stays 0 when the variable has no format or xfrname does not set it.
  int code = 0;
  if (var.format && var.format_len > 0)
    xfrname(v_global_gcb_anchor->task, var.format, var.format_len, 'F', nullptr, &code);
  // The chain stops at the first failed store, so the items after it are left as they were.
  const bool stored = set_short(entry, "DATEFMT", static_cast<int16_t>(format_class(var))) &&
                      slsni(entry, "NFCODE", 6, 1, 1, code) == SL_OK &&
                      set_short(entry, "NFL", var.format_width) &&
                      set_short(entry, "NFD", var.format_decimals);
  return stored ? 0 : RSKG_LIST_FAILED;
}

// A grouping variable's name, upper-cased in a blank-padded field.
struct upper_name {
  char text[kNameField];
  int32_t length;
  explicit upper_name(const BYNAV_INFO& v) {
    // Copies the whole kNameField bytes of the descriptor's name, so that name must span the full
    // field.
    std::memcpy(text, v.name, sizeof text);
    wztxxlt(2, text, text, kNameField);
    length = clamp(v.name_length, kNameField);
  }
};

// Hangs a filled list under the name; the list is freed when it cannot be.
bool hang(host_list_ctx* ctx, host_list* parent, host_list* list, const char* name, int32_t length) {
  // On failure the list is freed here and false is returned; a caller must not touch the list
  // after a false.
  if (slinsl(parent, list->id, -1, name, length) == SL_OK) return true;
  slfree(list->id, 1, ctx);
  return false;
}

// A new list with its items: fill() says whether every item was stored;
// the list is freed when not.
template <typename Fill>
bool fill_and_hang(host_list_ctx* ctx, host_list* parent, const char* name, int32_t length, Fill fill) {
  host_list* list = nullptr;
  // When the list cannot be made there is nothing to free.
  if (slnewl(&list, ctx, RSKG_LIST_FLAGS) != SL_OK || !list) return false;
  if (!fill(list)) {
    slfree(list->id, 1, ctx);
    return false;
  }
  return hang(ctx, parent, list, name, length);
}

// The lists of grouping variable j: its selection sublist, BYGROUP's and
// BYINFO's.
bool grouping_lists(host_list_ctx* ctx, rskg_state* s, const BYNAV_INFO& v, int32_t j, bool by) {
  const upper_name name(v);
  // Each of the three sublists records the variable's 1-based position in the descriptors as
  // BYINFO; j = 0 stores 1.0.
  const double number = j + 1;
  const char* kind = by ? "BY" : "CC";
  // The lists are built in order and && stops at the first failure, so the lists hung before it
  // stay in the tree.
  return fill_and_hang(ctx, by ? s->byselect : s->ccselect, name.text, name.length,
                       [&](host_list* l) { return slinsd(l, number, -1, "BYINFO", 6) == SL_OK; }) &&
         fill_and_hang(ctx, s->bygroup_list, name.text, name.length,
                       [&](host_list* l) {
                         return slinsc(l, kind, 2, -1, "BYTYPE", 6) == SL_OK &&
                                slinsd(l, number, -1, "BYINFO", 6) == SL_OK;
                       }) &&
         fill_and_hang(ctx, s->byinfo, name.text, name.length, [&](host_list* l) {
           const char type = v.Type == ZBYNAV_CHARACTER ? 'C' : 'N';
           if (slinsc(l, kind, 2, -1, "BYTYPE", 6) != SL_OK || slinsc(l, &type, 1, -1, "TYPE", 4) != SL_OK)
             return false;
           // The VALUES list is nested inside this BYINFO sublist and holds one unnamed, trimmed
           // item per value.
           return fill_and_hang(ctx, l, "VALUES", 6, [&](host_list* values) {
             for (int k = 0; k < v.NValues; ++k) {
               // Values lie at fixed width ValSize, so value k starts k * ValSize bytes in.
               const char* text = v.values + static_cast<ptrdiff_t>(k) * v.ValSize;
               const rskg::trimmed t = rskg::trim(text, v.ValSize);
               if (slinsc(values, text + t.offset, t.length, -1, nullptr, 0) != SL_OK) return false;
             }
             return true;
           });
         });
}

// BYGRPINFO: one list per group of the key table, named by its number,
// holding every grouping variable's part of the key, trimmed.
bool group_lists(host_list_ctx* ctx, rskg_state* s, const BYNAV_INFO* desc, int32_t count) {
  const zbynav_keytable* t = s->groups;
  // Without a key table, BYGRPINFO is left empty and this counts as success.
  if (!t) return true;
  const int width = rskg::row_width(t->ngroups);
  for (int32_t g = 1; g <= t->ngroups; ++g) {
    // A key is the variables' parts laid end to end at their widths: with widths 8 and 4, variable
    // 0 reads bytes 0..7 and variable 1 reads bytes 8..11.
    const char* key = t->keys[g - 1];
    char row[rskg::kRowName];
    const int row_length = rskg::row_name(row, width, g);
    const bool ok = fill_and_hang(ctx, s->bygrpinfo, row, row_length, [&](host_list* l) {
      int64_t offset = 0;
      for (int32_t j = 0; j < count; ++j) {
        const upper_name name(desc[j]);
        const int16_t w = t->widths[j];
        const rskg::trimmed v = rskg::trim(key + offset, w);
        if (slinsc(l, key + offset + v.offset, v.length, -1, name.text, name.length) != SL_OK)
          return false;
        offset += w;
      }
      return true;
    });
    // The first group that fails stops the loop; the groups hung before it stay.
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" {

int mbynavvd(host_list_ctx* ctx, zbynav_state* nav, host_list* list, int32_t role) {
  // A negative live count marks a list that cannot be read.
  if (rskg::live_count(list) < 0) return kStatusMissing;
  bool removed = false;
  // i only advances past an entry that is kept: after item i is deleted, the next entry takes its
  // place, and list->count is read again on each pass.
  for (int64_t i = 1; i <= list->count;) {
    int64_t id = 0;
    host_list* entry = rskg::sublist_at(ctx, list, i, &id);
    if (!entry) return kStatusMissing;
    const int rc = declare_entry(nav, entry, role);
    if (rc == ZBYNAV_NONE) {
      // Nothing else refers to the entry: it goes with its item.
      if (slditm(list, i) != SL_OK) return RSKG_LIST_FAILED;
      // The entry is freed only after its item is gone from the list.
      slfree(id, 0, ctx);
      removed = true;
      continue;
    }
    // Any other code stops the loop; the entries already declared, and the removals already made,
    // remain.
    if (rc != 0) return rc;
    ++i;
  }
  return removed ? 1 : 0;
}

int getfmt(const host_var_attr* var, char* out) {
  // All 40 characters are blanked first, so whatever is not written stays blank.
  std::memset(out, ' ', RSKG_FORMAT_TEXT);
  int n = 0;
  auto put = [&](const char* text, int length) {
    // Each piece is cut to the room that is left, so once 40 characters are filled the remaining
    // pieces are dropped.
    const int k = clamp(length, RSKG_FORMAT_TEXT - n);
    std::memcpy(out + n, text, static_cast<size_t>(k));
    n += k;
  };
  auto put_number = [&](int value) {
    char digits[16];
    // For example, format "COMMA" with width 12 and decimals 2 builds "COMMA12.2" and returns 9.
    put(digits, std::snprintf(digits, sizeof digits, "%d", value));
  };
  if (var && var->format && var->format_len > 0) put(var->format, var->format_len);
  if (var && var->format_width > 0) put_number(var->format_width);
  put(".", 1);
  if (var && var->format_decimals > 0) put_number(var->format_decimals);
  return n;
}

int mbynavb(host_list_ctx* ctx, rskg_state* s) {
  // main_nav must index one of the three navigators.
  if (!s || s->main_nav < 0 || s->main_nav > 2) return ZBYNAV_INTERNAL;
  const int32_t m = s->main_nav;
  int32_t count = 0;
  // The pass fills in the count, the main navigator's descriptors in by_desc[m], and the key table
  // in s->groups.
  const int rc = zbynavb(s->nav[m], &count, &s->by_desc[m], &s->groups);
  // ZBYNAV_NO_BY is carried on and returned at the end, once the (empty) loop has run.
  if (rc != ZBYNAV_OK && rc != ZBYNAV_NO_BY) return rc;
  const BYNAV_INFO* desc = s->by_desc[m];
  int32_t n_by = 0, n_cc = 0;
  bool ok = true;
  for (int32_t j = 0; j < count && ok; ++j) {
    const upper_name name(desc[j]);
    int64_t position = 0;
    // A variable found in BYVARS under its upper-cased name counts as BY; every other variable
    // counts as CC.
    const bool by = slsrchn(s->byvars, name.text, name.length, 1, 1, &position) == SL_OK;
    ++(by ? n_by : n_cc);
    ok = grouping_lists(ctx, s, desc[j], j, by);
  }
  // n_byvars is always the full count, while n_by plus n_cc count only the variables processed
  // before a failure.
  s->n_byvars = count;
  s->n_by = n_by;
  s->n_cc = n_cc;
  if (!ok) return RSKG_LIST_FAILED;
  // Without grouping variables, BYGRPINFO is not built and the pass's own code is returned.
  if (count == 0) return rc;
  return group_lists(ctx, s, desc, count) ? rc : RSKG_LIST_FAILED;
}

int setfmtlab(host_list_ctx* ctx, host_list* vars, host_list* data, int32_t date_only,
              host_list* formats, host_list* labels) {
  // Both lists are cleared first, so every 100 return below leaves them empty.
  if (formats) slclear(formats, SL_CLEAR_FREE, ctx);
  if (labels) slclear(labels, SL_CLEAR_FREE, ctx);
  if (!formats && !labels) return kStatusMissing;
  if (rskg::live_count(vars) <= 0 || rskg::live_count(data) <= 0) return kStatusMissing;
  // The first sublist of data is a row whose items are the column names.
  host_list* row = rskg::sublist_at(ctx, data, 1);
  if (!row) return kStatusMissing;
  auto append = [](host_list* target, host_list* entry, const char* item, const char* name,
                   int32_t name_length) {
    const char* text;
    int32_t length;
    if (!rskg::text_item(entry, item, &text, &length)) return true;
    const rskg::trimmed t = rskg::trim(text, length);
    if (t.length == 0) return true;
    return slinsc(target, text + t.offset, t.length, -1, name, name_length) == SL_OK;
  };
  bool ok = true;
  for (int64_t i = 1; i <= row->count && ok; ++i) {
    const char* column;
    int32_t column_length;
    // Items that cannot be read, blank column names and columns with no entry in vars are all
    // skipped.
    if (slni(row, i, &column, &column_length) != SL_OK) continue;
    const rskg::trimmed c = rskg::trim(column, column_length);
    if (c.length == 0) continue;
    const char* name = column + c.offset;
    host_list* entry = nullptr;
    int64_t id = 0;
    if (slgnl(vars, name, c.length, 1, 1, &id) != SL_OK || !(entry = slistp(id, ctx))) continue;
    // Only columns 1 and 2 supply formats.
    if (formats && i <= 2) {
      int16_t date_format = 0;
      const bool qualifies =
          !date_only || slgns(entry, "DATEFMT", 7, 1, 1, &date_format) != SL_OK || date_format != 0;
      if (qualifies) ok = append(formats, entry, "FORMAT", name, c.length);
    }
    if (ok && labels) ok = append(labels, entry, "LABEL", name, c.length);
  }
  if (ok) return 0;
  // On failure both lists are cleared again, so neither is left half filled.
  if (formats) slclear(formats, SL_CLEAR_FREE, ctx);
  if (labels) slclear(labels, SL_CLEAR_FREE, ctx);
  return RSKG_LIST_FAILED;
}

int checkdateformat(host_list_ctx* ctx, host_list* vars) {
  const int64_t count = rskg::live_count(vars);
  // Entries that cannot be read are skipped; the first entry with a non-zero DATEFMT decides the
  // result.
  for (int64_t i = 1; i <= count; ++i) {
    host_list* entry = rskg::sublist_at(ctx, vars, i);
    int16_t date_format = 0;
    if (entry && slgns(entry, "DATEFMT", 7, 1, 1, &date_format) == SL_OK && date_format != 0) return 1;
  }
  return 0;
}

}  // extern "C"
