// Extraction of a simulation's statistics and risk-factor importance, for
// one simulation (the densities' family) and over simulation time.
#include <cstdio>
#include <cstring>

#include "riskgraph/extract.h"
#include "riskgraph/extract_internal.h"

namespace {

using rskg::column_name;
using rskg::missing;
using rskg::pool_table;
using rskg::row;
using rskg::text_column;

// The value-at-risk columns of the statistics, in the order the limits
// hold them.
constexpr const char* kRiskColumns[] = {"VAR", "VAR_L", "VAR_U", "VARPCT", "VARPCT_L", "VARPCT_U"};
// Each limit name pairs with the risk column at the same index, and the enum indexes both arrays;
// kRisk is their count of 6, and the indices below kPct are the monetary columns that get divided
// by the scale.
constexpr const char* kLimitNames[] = {"AR", "AR_L", "AR_U", "ARPCT", "ARPCT_L", "ARPCT_U"};
enum { kVar, kVarL, kVarU, kPct, kPctL, kPctU, kRisk };

// Clears one or both target lists so that the display never keeps a half-built list, then reports
// the list failure.
int failed(host_list_ctx* ctx, host_list* a, host_list* b = nullptr) {
  slclear(a, SL_CLEAR_FREE, ctx);
  if (b) slclear(b, SL_CLEAR_FREE, ctx);
  return RSKG_LIST_FAILED;
}

// Reads the current group's columns through zbynavg and discards the group number; a navigator
// status passes through unchanged, and an empty group yields `empty` so that each caller can
// report its own code (50 or 1).
int read_group(zbynav_state* nav, int64_t* nobs, int32_t nnum, double** numeric, int32_t nchar,
               char** character, int empty) {
  int32_t group = 0;
  *nobs = 0;
  const int rc = zbynavg(nav, nobs, &group, nnum, numeric, nchar, character);
  if (rc != 0) return rc;
  return *nobs > 0 ? 0 : empty;
}

// The numeric column of each value-at-risk statistic (entry position less
// `before`), -1 when the entry is not there.
void risk_columns(host_list* vars, int64_t before, int64_t d, int64_t (&column)[kRisk]) {
  // entry_position gives a 1-based position or 0, so subtracting `before` turns it into a numeric
  // column index; for example, VAR at position 5 with before 2 gives column 3, while an absent
  // entry gives -2 and becomes -1, as does any column at or beyond d.
  for (int i = 0; i < kRisk; ++i) {
    const int64_t c = rskg::entry_position(vars, kRiskColumns[i]) - before;
    column[i] = c >= 0 && c < d ? c : -1;
  }
}

// The text of an entry's statistic: its LABEL, or its NAME when the label
// is blank, without surrounding blanks.
rskg::trimmed statistic_name(host_list* entry, const char** text) {
  // The label is tried first; a blank label falls back to the NAME.
  int32_t length = 0;
  rskg::trimmed t;
  if (rskg::text_item(entry, "LABEL", text, &length)) t = rskg::trim(*text, length);
  if (t.length == 0 && rskg::text_item(entry, "NAME", text, &length)) t = rskg::trim(*text, length);
  // When both are blank, the text becomes "" with length 0, so callers can still add the offset
  // and copy nothing.
  if (t.length == 0) *text = "";
  return t;
}

// A row's text of `width` characters (at most 32) without surrounding
// blanks.
rskg::trimmed short_text(const char* text, int64_t width) {
  // Texts longer than 32 characters are cut to 32 before trimming.
  constexpr int64_t kMost = ZBYNAV_NAME;
  return rskg::trim(text, static_cast<int32_t>(width < kMost ? width : kMost));
}

// The format of a statistic's entry: width, decimals and code.
struct stat_format {
  int64_t width, decimals, code;
};
// entry_number returns 0 for a missing item, so an entry without a format gives width, decimals
// and code of 0.
stat_format format_of(host_list* entry) {
  return {rskg::entry_number(entry, "NFL"), rskg::entry_number(entry, "NFD"),
          rskg::entry_number(entry, "NFCODE")};
}

// The width a character column's texts are read in: the entry's length,
// never beyond what the navigator holds for a row.
int64_t text_width(int64_t nlng, const text_column& c) { return nlng < c.stride ? nlng : c.stride; }

}  // namespace

extern "C" {

// The simulation part goes into a local and is dropped; only disttype and the label reach the
// caller.
int mbynavg_s(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* stats,
              host_list* limits, char* disttype, double scale, zbynav_label* simpart_label) {
  host_name_part first{};
  return rskg::group_statistics(ctx, nav, vars, stats, limits, disttype, scale, &first, simpart_label);
}

}  // extern "C"

namespace rskg {

int group_statistics(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* stats,
                     host_list* limits, char* disttype, double scale, host_name_part* simpart,
                     zbynav_label* simpart_label) {
  // Blank, so that get_disttype takes the first row's part.
  *simpart = host_name_part{};
  std::memset(simpart->text, ' ', sizeof simpart->text);
  // The label column is optional, so the count of character columns, and hence of numeric
  // statistics, depends on whether it exists; for example, 9 live entries with a label leave d =
  // 7.
  const bool labelled = rskg::sublist_named(ctx, vars, "SIMULATIONPARTLABEL") != nullptr;
  const int32_t c = labelled ? 2 : 1;  // the simulation part, then its label
  const int64_t d = rskg::live_count(vars) - c;
  // The navigator takes the column count as int32_t, so larger counts are refused.
  if (d < 1 || d > INT32_MAX) return RSKG_TOO_FEW_VARS;
  if (slclear(stats, SL_CLEAR_FREE, ctx) != SL_OK || slclear(limits, SL_CLEAR_FREE, ctx) != SL_OK)
    return RSKG_LIST_FAILED;
  // Holds one column pointer per statistic, which zbynavg fills.
  pool_table<double*> numeric(d);
  char* text[2] = {nullptr, nullptr};
  if (!numeric) return RSKG_LIST_FAILED;
  int64_t nobs = 0;
  int rc = read_group(nav, &nobs, static_cast<int32_t>(d), numeric.get(), c, text, RSKG_EMPTY);
  if (rc != 0) return rc;
  // A missing or near-zero scale falls back to 1, so the division below never uses it.
  if (missing(scale) || scale <= rskg::kTiny) scale = 1.0;
  int64_t column[kRisk];
  risk_columns(vars, 2, d, column);

  int32_t part_length = 0;
  // With the part blanked above, get_disttype also fills *simpart from the first row.
  if (get_disttype(ctx, vars, text[0], &part_length, disttype, simpart) != 0) return RSKG_NO_SIMPART;
  // Without a label column there is no label to read.
  if (labelled && get_distlab(ctx, vars, text[1], simpart_label) < 0) return RSKG_NO_SIMPART;

  const double none = rskg::missing_value();
  for (int i = 0; i < kRisk; ++i) {
    // Only row 0 of each column is read. An absent risk column gives the missing value, which is
    // stored as is.
    double v = column[i] >= 0 ? numeric[column[i]][0] : none;
    if (!missing(v)) {
      // For example, with scale 1000 a VAR of -2500000 becomes -2500, and negation then shows
      // 2500. Percentages are negated but not scaled.
      if (i < kPct) v /= scale;
      if (*disttype != 'X') v = -v;  // losses are shown as positive amounts
    }
    if (slinsd(limits, v, -1, kLimitNames[i], static_cast<int32_t>(std::strlen(kLimitNames[i]))) != SL_OK)
      return failed(ctx, stats, limits);
  }

  // Row names are padded to the width of d, so the rows are named 1 to d at equal width.
  const int width = rskg::row_width(d);
  for (int64_t k = 0; k < d; ++k) {
    host_list* entry = rskg::sublist_at(ctx, vars, k + 2);
    if (!entry) return failed(ctx, stats, limits);
    const char* name;
    const rskg::trimmed t = statistic_name(entry, &name);
    const double estimate = numeric[k][0];
    const stat_format f = format_of(entry);
    char shown[rskg::kStatText];
    // The text is formatted from the unscaled estimate.
    rskg::stat_text(estimate, f.width, f.decimals, f.code, shown);
    row line(ctx);
    line.text("STATISTIC", 9, name + t.offset, t.length);
    line.number("ESTIMATE", 8, estimate);
    line.text("TEXT", 4, shown, rskg::kStatText);
    // hang takes over the row's list; on failure the row's destructor frees it and both targets
    // are cleared.
    if (!line.hang(stats, width, k + 1)) return failed(ctx, stats, limits);
  }
  return 0;
}

}  // namespace rskg

extern "C" {

int mbynavg_h(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* vlist,
              host_list* hlist) {
  if (slclear(vlist, SL_CLEAR_FREE, ctx) != SL_OK || slclear(hlist, SL_CLEAR_FREE, ctx) != SL_OK)
    return RSKG_LIST_FAILED;
  // Entry 2's NLNG is the length of the factor names; without it nothing can be read.
  const int64_t nlng = rskg::entry_length(ctx, vars, 2);
  if (nlng < 1) return RSKG_MISSING_ITEM;
  double* importance[1] = {nullptr};
  char* names[1] = {nullptr};
  int64_t nobs = 0;
  int rc = read_group(nav, &nobs, 1, importance, 1, names, RSKG_EMPTY);
  if (rc != 0) return rc;
  const text_column name_column = rskg::char_column(nav, names, 0);
  const int64_t width = text_width(nlng, name_column);
  int64_t shown = 0, missing_count = 0;
  for (int64_t r = 0; r < nobs; ++r) {
    const char* name = name_column.at(r);
    const rskg::trimmed t = short_text(name, width);
    // Rows with a blank name are skipped in both lists, so position p of VLIST and of HLIST always
    // belong to the same factor.
    if (t.length == 0) continue;
    const double v = importance[0][r];
    if (slinsc(vlist, name + t.offset, t.length, -1, nullptr, 0) != SL_OK ||
        slinsd(hlist, v, -1, nullptr, 0) != SL_OK)
      return failed(ctx, vlist, hlist);
    ++shown;
    if (missing(v)) ++missing_count;
  }
  // Also reports all missing when no row had a name, since 0 >= 0.
  return missing_count >= shown ? RSKG_ALL_MISSING : 0;
}

int mbynavg_stat(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
                 host_list* stats, host_name_part* simpart, zbynav_label* simpart_label,
                 char* disttype, double* scale) {
  const bool labelled = rskg::sublist_named(ctx, vars, "SIMULATIONPARTLABEL") != nullptr;
  // text[2] is read as the label only when the label entry exists; text[1], the result name, is
  // never read here.
  const int32_t c = labelled ? 3 : 2;  // the simulation part, the result name, the label
  const int64_t n = rskg::live_count(vars);
  const int64_t d = n - c;
  if (d < 1 || d > INT32_MAX) return RSKG_TOO_FEW_VARS;
  if (slclear(coords, SL_CLEAR_FREE, ctx) != SL_OK || slclear(stats, SL_CLEAR_FREE, ctx) != SL_OK)
    return RSKG_LIST_FAILED;
  // names[j] is the name of entry j+1 for all n entries.
  pool_table<column_name> names(n);
  pool_table<double*> numeric(d);
  pool_table<char*> text(c);
  if (!names || !numeric || !text) return RSKG_LIST_FAILED;
  int64_t nobs = 0;
  int rc = read_group(nav, &nobs, static_cast<int32_t>(d), numeric.get(), c, text.get(), RSKG_SIM_EMPTY);
  if (rc != 0) return rc;

  int64_t column[kRisk];
  risk_columns(vars, 3, d, column);
  // Returns the first of three risk columns that is present. VAR_U, VAR_L, VAR bound the scaled
  // range and the VARPCT columns extend the written range; for example, with VAR..VAR_U in columns
  // 2 to 4 and VARPCT..VARPCT_U in columns 5 to 7, columns 2 to 4 are scaled and 0 to 7 are
  // written.
  auto either = [&](int a, int b, int e, int64_t otherwise) {
    return column[a] >= 0 ? column[a] : column[b] >= 0 ? column[b] : column[e] >= 0 ? column[e] : otherwise;
  };
  // Without any VAR column nothing is scaled, and without any risk column only column 0 is
  // written.
  const int64_t first_scaled = either(kVar, kVarL, kVarU, -1);
  const int64_t last_scaled = either(kVarU, kVarL, kVar, 0);
  const int64_t last_written = either(kPctU, kPctL, kPct, last_scaled);

  int32_t part_length = 0;
  if (get_disttype(ctx, vars, text[0], &part_length, disttype, simpart) != 0) return RSKG_NO_SIMPART;
  int64_t label_length = 0;
  if (labelled) {
    label_length = get_distlab(ctx, vars, text[2], simpart_label);
    if (label_length < 0) return RSKG_NO_SIMPART;
  }
  for (int64_t j = 0; j < n; ++j)
    if (!rskg::entry_name(ctx, vars, j + 1, &names[j])) return RSKG_MISSING_ITEM;
  // take_scale stores the scale in *scale when it is missing or tiny, taken from the last scaled
  // column (column 0 when there is none); the rows multiply by its inverse.
  const double inverse = 1.0 / rskg::take_scale(scale, nobs, numeric[last_scaled]);

  const text_column parts = rskg::char_column(nav, text.get(), 0);
  const int64_t part_width = text_width(part_length, parts);
  // A row counts only when its simulation part equals the one get_disttype chose.
  auto selected = [&](int64_t r) {
    return rskg::same_part(parts.at(r), static_cast<int32_t>(part_width), *simpart);
  };

  // A row per statistic with its estimates over the selected observations.
  const int stat_width = rskg::row_width(d);
  // Items are numbered Estimate1, Text1, Estimate2 and so on over the selected rows only, so the
  // numbering has no gaps; the stats keep unscaled values.
  for (int64_t k = 0; k < d; ++k) {
    host_list* entry = rskg::sublist_at(ctx, vars, k + 3);
    if (!entry) return failed(ctx, coords, stats);
    const char* name;
    const rskg::trimmed t = statistic_name(entry, &name);
    const stat_format f = format_of(entry);
    row line(ctx);
    line.text("STATISTIC", 9, name + t.offset, t.length);
    int64_t i = 0;
    for (int64_t r = 0; r < nobs; ++r) {
      if (!selected(r)) continue;
      ++i;
      char item[32];
      const double v = numeric[k][r];
      char shown[rskg::kStatText];
      rskg::stat_text(v, f.width, f.decimals, f.code, shown);
      // snprintf's return value is used as the item name's length; the same buffer is reused for
      // the text item.
      line.number(item, std::snprintf(item, sizeof item, "Estimate%lld", static_cast<long long>(i)), v);
      line.text(item, std::snprintf(item, sizeof item, "Text%lld", static_cast<long long>(i)), shown,
                rskg::kStatText);
    }
    if (!line.hang(stats, stat_width, k + 1)) return failed(ctx, coords, stats);
  }

  // The plotted rows: the selected observations, the value-at-risk columns
  // scaled.
  const int width = rskg::row_width(nobs);
  int64_t rows = 0;
  for (int64_t r = 0; r < nobs; ++r) {
    if (!selected(r)) continue;
    // The first selected row's label, capped at 256 characters, replaces the one get_distlab set.
    if (rows == 0 && labelled && label_length > 0) {
      const text_column labels = rskg::char_column(nav, text.get(), 2);
      const int64_t w = text_width(label_length < rskg::kLabel ? label_length : rskg::kLabel, labels);
      const rskg::trimmed t = rskg::trim(labels.at(r), static_cast<int32_t>(w));
      std::memset(simpart_label->text, ' ', sizeof simpart_label->text);
      std::memcpy(simpart_label->text, labels.at(r) + t.offset, static_cast<size_t>(t.length));
      simpart_label->length = static_cast<int16_t>(t.length);
    }
    row line(ctx);
    // Numeric column j is named after entry j+3, because names is 0-based.
    for (int64_t j = 0; j <= last_written; ++j) {
      double v = numeric[j][r];
      // Missing values stay missing and are never scaled.
      if (!missing(v) && first_scaled >= 0 && j >= first_scaled && j <= last_scaled) v *= inverse;
      line.number(names[j + 2], v);
    }
    // Coordinate rows are numbered 1, 2 and so on over the selected rows.
    if (!line.hang(coords, width, rows + 1)) return failed(ctx, coords, stats);
    ++rows;
  }
  return 0;
}

int mbynavg_sens(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_name_part* simpart,
                 char* disttype, host_list* hlist, int64_t* nhvals, double* hmax) {
  constexpr int kEntries = 6;  // part, result name, time, date, importance, factor name
  *hmax = 0;
  if (rskg::live_count(vars) < kEntries) return RSKG_TOO_FEW_VARS;
  if (slclear(hlist, SL_CLEAR_FREE, ctx) != SL_OK) return RSKG_LIST_FAILED;
  pool_table<column_name> names(kEntries);
  pool_table<double*> numeric(3);
  pool_table<char*> text(3);
  if (!names || !numeric || !text) return RSKG_LIST_FAILED;
  for (int j = 0; j < kEntries; ++j)
    if (!rskg::entry_name(ctx, vars, j + 1, &names[j])) return RSKG_MISSING_ITEM;
  // Entry 6's NLNG is the length of the factor names.
  const int64_t name_length = rskg::entry_length(ctx, vars, kEntries);
  if (name_length < 1) return RSKG_MISSING_ITEM;
  int64_t nobs = 0;
  // The numeric columns are time, date and importance; the character columns are the part, the
  // result name and the factor name, the last read as text[2].
  int rc = read_group(nav, &nobs, 3, numeric.get(), 3, text.get(), RSKG_SIM_EMPTY);
  if (rc != 0) return rc;
  int32_t part_length = 0;
  if (get_disttype(ctx, vars, text[0], &part_length, disttype, simpart) != 0) return RSKG_NO_SIMPART;

  const text_column parts = rskg::char_column(nav, text.get(), 0);
  const int32_t part_width = static_cast<int32_t>(text_width(part_length, parts));
  const text_column factors = rskg::char_column(nav, text.get(), 2);
  const int64_t factor_width = text_width(name_length, factors);
  const int width = rskg::row_width(nobs);
  *nhvals = 0;
  int64_t rows = 0, missing_count = 0;
  double t0 = 0;
  for (int64_t r = 0; r < nobs; ++r) {
    if (!rskg::same_part(parts.at(r), part_width, *simpart)) continue;
    const char* name = factors.at(r);
    const rskg::trimmed f = short_text(name, factor_width);
    const double t = numeric[0][r], date = numeric[1][r], importance = numeric[2][r];
    // Rows without a time, a date or a factor name are dropped; rows with a missing importance are
    // kept but counted as missing.
    if (missing(t) || missing(date) || f.length == 0) continue;
    if (missing(importance)) ++missing_count;
    else if (importance > *hmax) *hmax = importance;
    // For example, 4 factors at each of 3 times give nhvals 4 and 12 rows.
    if (rows == 0) t0 = t;
    // The rows of the first time count the factors shown at each time.
    if (t == t0) ++*nhvals;
    row line(ctx);
    line.number(names[2], t);
    line.number(names[3], date);
    line.number(names[4], importance);
    line.text(names[5].text, names[5].length, name + f.offset, f.length);
    // Only hlist is cleared here, because it is the only target.
    if (!line.hang(hlist, width, rows + 1)) return failed(ctx, hlist);
    ++rows;
  }
  // An empty selection also counts as all missing.
  return missing_count >= rows ? RSKG_ALL_MISSING : 0;
}

}  // extern "C"
