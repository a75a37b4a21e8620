// The display refresh, the scale, the distribution type and label of a
// simulation part, and the extraction of the profit/loss curve and surface
// and of the simulated densities.
#include "riskgraph/extract.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "riskgraph/declare.h"
#include "riskgraph/extract_internal.h"
#include "riskgraph/labels.h"
#include "runtime/numutil.h"
#include "zok/format.h"
#include "zok/log.h"

namespace rskg {

bool entry_name(host_list_ctx* ctx, host_list* vars, int64_t position, column_name* out) {
  // The name is blanked with length 0 first, so a false return leaves an empty name.
  out->length = 0;
  std::memset(out->text, ' ', sizeof out->text);
  host_list* entry = sublist_at(ctx, vars, position);
  const char* text;
  int32_t length;
  if (!entry || !text_item(entry, "NAME", &text, &length)) return false;
  const trimmed t = trim(text, length);
  // The name is trimmed, cut to ZBYNAV_NAME and converted with wztxxlt mode 2, as the grouping
  // names are.
  out->length = t.length < ZBYNAV_NAME ? t.length : ZBYNAV_NAME;
  std::memcpy(out->text, text + t.offset, static_cast<size_t>(out->length));
  wztxxlt(2, out->text, out->text, out->length);
  return true;
}

int64_t entry_number(host_list* entry, const char* item) {
  int64_t value = 0;
  // A null entry, or one without the item, gives 0, which cannot be told apart from a stored 0.
  if (!entry || slgni(entry, item, static_cast<int32_t>(std::strlen(item)), 1, 1, &value) != SL_OK) return 0;
  return value;
}

int64_t entry_length(host_list_ctx* ctx, host_list* vars, int64_t position) {
  // A numeric entry, or a missing one, has no NLNG and so gives 0.
  return entry_number(sublist_at(ctx, vars, position), "NLNG");
}

int64_t entry_position(host_list* vars, const char* name) {
  int64_t position = 0;
  // Positions are 1-based; 0 means the name was not found.
  if (slsrchn(vars, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &position) != SL_OK) return 0;
  return position;
}

double take_scale(double* place, int64_t count, const double* column) {
  // A scale already stored above kTiny is kept, so a caller that passes the same place for each
  // group keeps the first scale; a place holding 0 forces a new one, and an all-missing column
  // gives 1.0.
  if (missing(*place) || *place <= kTiny) {
    const double s = getscale(count, column);
    *place = missing(s) ? 1.0 : s;
  }
  return *place;
}

void stat_text(double value, int64_t width, int64_t decimals, int64_t code, char (&text)[kStatText]) {
  std::memset(text, ' ', sizeof text);
  // Width, decimals and code are saturated to the int32 range before formatting.
  auto narrow = [](int64_t v) { return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
  xfxpn(narrow(width), narrow(decimals), narrow(code), value, text, kStatField);
  // Only the first kStatField characters are formatted and right-justified; the rest of kStatText
  // stays blank.
  wzstjus(text, kStatField, 'r');
}

bool same_part(const char* text, int32_t width, const host_name_part& part) {
  const int32_t n = part_length(part);
  // The comparison runs to the longer of the two lengths and pads the shorter with blanks, so text
  // "P/L  " of width 5 matches part "P/L".
  for (int32_t i = 0; i < width || i < n; ++i) {
    const char a = i < width ? text[i] : ' ';
    const char b = i < n ? part.text[i] : ' ';
    if (wzbcup(&a, &b, 1) != 0) return false;
  }
  return true;
}

}  // namespace rskg

namespace {

using rskg::column_name;
using rskg::missing;
using rskg::pool_table;
using rskg::row;

constexpr int kGroup = RSKG_MSG_GROUP;
// The message logged when an item of DISPLAY cannot be stored.
constexpr int kOtherMessage = 7019;
// A relative tolerance: an X matches the first row's X within |x0| * 1e-12, and exactly when x0 is
// 0.
constexpr double kGridTolerance = 1e-12;
// The densest row is drawn at 0.97 of the axis; a top density of 0.4 gives a factor of 2.425.
constexpr double kTopDensity = 0.97;

// v times the inverse of the scale; missing stays missing.
double scaled(double v, double inverse) { return missing(v) ? v : v * inverse; }

// The group's rows: 0 and the columns, or the status to return (empty is
// the status of a group without rows).
int read_group(zbynav_state* nav, int64_t* nobs, int32_t nnum, double** numeric, int32_t nchar,
               char** character, int empty) {
  int32_t group = 0;
  *nobs = 0;
  const int rc = zbynavg(nav, nobs, &group, nnum, numeric, nchar, character);
  if (rc != 0) return rc;
  return *nobs > 0 ? 0 : empty;
}

// Names of the first n entries; false when one is missing.
bool entry_names(host_list_ctx* ctx, host_list* vars, int64_t n, column_name* names) {
  for (int64_t j = 0; j < n; ++j)
    if (!rskg::entry_name(ctx, vars, j + 1, &names[j])) return false;
  return true;
}

int failed(host_list_ctx* ctx, host_list* a, host_list* b = nullptr) {
  // Clears one or two lists so no partial rows remain, and always returns -999.
  slclear(a, SL_CLEAR_FREE, ctx);
  if (b) slclear(b, SL_CLEAR_FREE, ctx);
  return RSKG_LIST_FAILED;
}

// The curve and the surface: `first_kept` leading columns must be present
// for a row to be kept; column `plotted` is scaled and counted.
int profit_loss(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
                double* scale, int32_t first_kept, int32_t plotted, int32_t* nxvals, int32_t* nzvals) {
  // coords is cleared first, so every return leaves it either empty or holding only this group's
  // rows.
  if (slclear(coords, SL_CLEAR_FREE, ctx) != SL_OK) return RSKG_LIST_FAILED;
  const int64_t n = rskg::live_count(vars);
  // The plotted value is read from its column: fewer entries cannot be shown.
  if (n <= plotted || n > INT32_MAX) return RSKG_TOO_FEW_VARS;
  pool_table<column_name> names(n);
  pool_table<double*> columns(n);
  if (!names || !columns) return RSKG_LIST_FAILED;
  int64_t nobs = 0;
  int rc = read_group(nav, &nobs, static_cast<int32_t>(n), columns.get(), 0, nullptr, RSKG_EMPTY);
  if (rc != 0) return rc;
  if (!entry_names(ctx, vars, n, names.get())) return RSKG_MISSING_ITEM;
  // The scale is derived from the plotted column, and SCALED holds each plotted value divided by
  // it.
  const double inverse = 1.0 / rskg::take_scale(scale, nobs, columns[plotted]);
  const int width = rskg::row_width(nobs);
  int64_t rows = 0, missing_count = 0;
  double x0 = 0, tolerance = 0;
  for (int64_t r = 0; r < nobs; ++r) {
    bool kept = true;
    // A row missing a value in any of the first first_kept columns is skipped (column 0 for the
    // curve, columns 0 and 1 for the surface).
    for (int32_t j = 0; j < first_kept; ++j) kept = kept && !missing(columns[j][r]);
    if (!kept) continue;
    row line(ctx);
    for (int64_t j = 0; j < n; ++j) line.number(names[j], columns[j][r]);
    const double y = columns[plotted][r];
    line.number("SCALED", 6, scaled(y, inverse));
    if (!line.hang(coords, width, rows + 1)) return failed(ctx, coords);
    ++rows;
    // Rows with a missing plotted value are kept, but counted.
    if (missing(y)) ++missing_count;
    if (nzvals) {
      // Rows come ordered by X, then Z: the rows of the first X count the Z values.
      const double x = columns[0][r];
      if (rows == 1) {
        x0 = x;
        tolerance = std::fabs(x0) * kGridTolerance;
      }
      // With 3 X values times 4 Z values, the first four rows share x0, so nzvals is 4 and nxvals
      // becomes 12 / 4 = 3.
      if (std::fabs(x - x0) <= tolerance) ++*nzvals;
    }
  }
  // This also catches a group in which no row was kept, since 0 >= 0.
  if (missing_count >= rows) return RSKG_ALL_MISSING;
  if (nzvals) {
    if (*nzvals == 0) return RSKG_ALL_MISSING;
    *nxvals = static_cast<int32_t>(rows / *nzvals);
  }
  return 0;
}

// The FORMATS and LABELS of a family's entries into a data list (DATALIST
// or DATALIST2), which gets the two lists when it has none.
int data_formats(host_list_ctx* ctx, host_list* datalist, host_list* vars) {
  host_list* data = rskg::sublist_named(ctx, datalist, "DATA");
  if (!data) return RSKG_MISSING_ITEM;
  host_list* formats = rskg::sublist_named(ctx, datalist, "FORMATS");
  host_list* labels = rskg::sublist_named(ctx, datalist, "LABELS");
  // FORMATS and LABELS are created when the data list lacks them, and setfmtlab then refills both.
  if ((!formats && !rskg::hang_new(ctx, datalist, "FORMATS", 7, &formats)) ||
      (!labels && !rskg::hang_new(ctx, datalist, "LABELS", 6, &labels)))
    return RSKG_LIST_FAILED;
  const int rc = setfmtlab(ctx, vars, data, 0, formats, labels);
  // A group without rows of the simulation part shown leaves nothing to
  // format: that is no failure of the refresh (the lists are cleared).
  return rc == RSKG_MISSING_ITEM && data->count == 0 ? 0 : rc;
}

// The message of a status into the varstring.
void say(varstring* msg, int32_t status) {
  if (!msg) return;
  // The length is zeroed first, so a status without a message leaves msg empty.
  msg->length = 0;
  const int message = rcmsg(status, 0);
  if (message == 0 || !msg->text || msg->maximum <= 0) return;
  msg->length = static_cast<int16_t>(xpmstr(msg->text, msg->maximum, kGroup, message));
}

}  // namespace

extern "C" {

double getscale(int64_t count, const double* values) {
  double m = -1.0;
  bool any = false;
  for (int64_t i = 0; i < count; ++i) {
    // Missing values are ignored; if none remain the scale itself is missing.
    if (missing(values[i])) continue;
    any = true;
    const double a = std::fabs(values[i]);
    if (a > m) m = a;
  }
  if (!any) return rskg::missing_value();
  // A largest value of at most kEpsilon has scale 1, and an infinite one is held at DBL_MAX.
  if (m <= rskg::kEpsilon) return 1.0;
  if (m > DBL_MAX) m = DBL_MAX;
  // k counts whole thousands: a largest value of 25000 has log10 4.4, which gives k = 1 and a
  // scale of 1000, while 0.5 gives -0.1, then k = -1, lowered to -2, for 1e-6.
  double k = std::floor(std::log(m) / rskg::kLn10 / 3.0);
  // Below 1 the scale goes one step further down: 0.5 shows in millionths.
  if (k < 0) k -= 1.0;
  int status = 0;
  // The power's status is not checked.
  return zpower(&status, 10.0, 3.0 * k);
}

int get_disttype(host_list_ctx* ctx, host_list* vars, const char* column, int32_t* length,
                 char* disttype, host_name_part* simpart) {
  host_list* entry = rskg::sublist_named(ctx, vars, "SIMULATIONPART");
  const int64_t nlng = rskg::entry_number(entry, "NLNG");
  // SIMULATIONPART must be an entry with NLNG from 1 to INT16_MAX, so a numeric entry (NLNG 0)
  // means there is no part.
  if (!entry || nlng < 1 || nlng > INT16_MAX) return RSKG_NO_SIMPART;
  *length = static_cast<int32_t>(nlng);
  int32_t n = rskg::part_length(*simpart);
  // A part already chosen is kept; only a blank part is taken from the group's column, trimmed and
  // cut to the name field.
  if (wzstrip(simpart->text, n) == 0 && column) {
    const rskg::trimmed t = rskg::trim(column, *length);
    n = t.length < ZBYNAV_NAME ? t.length : ZBYNAV_NAME;
    std::memset(simpart->text, ' ', sizeof simpart->text);
    std::memcpy(simpart->text, column + t.offset, static_cast<size_t>(n));
    simpart->len = static_cast<int16_t>(n);
  }
  n = wzstrip(simpart->text, n);
  // EXPOSURE gives 'X', P/L gives 'V', and any other part gives 'O'.
  if (n == 8 && wzbcup(simpart->text, "EXPOSURE", 8) == 0) *disttype = 'X';
  else if (n == 3 && wzbcup(simpart->text, "P/L", 3) == 0) *disttype = 'V';
  else *disttype = 'O';
  return 0;
}

int get_distlab(host_list_ctx* ctx, host_list* vars, const char* column, zbynav_label* label) {
  host_list* entry = rskg::sublist_named(ctx, vars, "SIMULATIONPARTLABEL");
  if (!entry) return -1;
  const int64_t nlng = rskg::entry_number(entry, "NLNG");
  // With no NLNG or no column, the label is left untouched and 0 is returned.
  if (nlng <= 0 || !column) return 0;
  // At most kLabel characters of the column are copied, and the label's length is what remains
  // after wzstrip.
  const int32_t n = nlng < rskg::kLabel ? static_cast<int32_t>(nlng) : rskg::kLabel;
  std::memset(label->text, ' ', sizeof label->text);
  std::memcpy(label->text, column, static_cast<size_t>(n));
  label->length = static_cast<int16_t>(wzstrip(label->text, n));
  return nlng > INT32_MAX ? INT32_MAX : static_cast<int>(nlng);
}

int mbynavg_plc(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
                double* scale) {
  // The curve keeps rows with an X and plots column 1.
  return profit_loss(ctx, nav, vars, coords, scale, 1, 1, nullptr, nullptr);
}

int mbynavg_pls(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
                int32_t* nxvals, int32_t* nzvals, double* scale) {
  *nxvals = *nzvals = 0;
  return profit_loss(ctx, nav, vars, coords, scale, 2, 2, nxvals, nzvals);
}

int mbynavg_d(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* coords,
              double* scale) {
  constexpr int kColumns = 4;  // profit, profit percentage, density, cumulative
  if (slclear(coords, SL_CLEAR_FREE, ctx) != SL_OK) return RSKG_LIST_FAILED;
  // The four columns are read whatever the list holds: fewer entries
  // (variables the data set lacks) cannot be shown.
  if (rskg::live_count(vars) < kColumns) return RSKG_TOO_FEW_VARS;
  pool_table<double*> columns(kColumns);
  if (!columns) return RSKG_LIST_FAILED;
  int64_t nobs = 0;
  int rc = read_group(nav, &nobs, kColumns, columns.get(), 0, nullptr, RSKG_EMPTY);
  if (rc != 0) return rc;
  // The four columns are, in order, profit, profit percentage, density and cumulative.
  const double* density = columns[2];
  double top = 0, bottom = 0;
  bool any = false;
  for (int64_t r = 0; r < nobs; ++r) {
    if (missing(density[r])) continue;
    if (!any || density[r] > top) top = density[r];
    if (!any || density[r] < bottom) bottom = density[r];
    any = true;
  }
  // With no densities, a flat set of densities, or a tiny top, top becomes 1, so the densities are
  // multiplied only by 0.97.
  if (!any || top - bottom < rskg::kTiny || top < rskg::kTiny) top = 1.0;
  const double factor = kTopDensity / top;
  column_name names[kColumns];
  if (!entry_names(ctx, vars, kColumns, names)) return RSKG_MISSING_ITEM;
  const double inverse = 1.0 / rskg::take_scale(scale, nobs, columns[0]);
  const int width = rskg::row_width(nobs);
  int64_t rows = 0, missing_count = 0;
  for (int64_t r = 0; r < nobs; ++r) {
    const double profit = columns[0][r];
    // Rows with no profit are dropped, while rows with a missing density are kept and counted.
    if (missing(profit)) continue;
    double d = density[r];
    if (missing(d)) {
      ++missing_count;
    } else {
      d *= factor;
      // Densities that come out negative after scaling are drawn at 0.
      if (d < 0) d = 0;
    }
    row line(ctx);
    line.number(names[0], profit);
    line.number(names[1], columns[1][r]);
    line.number(names[2], d);
    line.number(names[3], columns[3][r]);
    line.number("SCALED", 6, scaled(profit, inverse));
    if (!line.hang(coords, width, rows + 1)) return failed(ctx, coords);
    ++rows;
  }
  // Succeeds as long as at least one kept row has a density.
  if (missing_count < rows) return 0;
  // Nothing to draw: one row the frame can plot without values.
  const double none = rskg::missing_value();
  row line(ctx);
  line.number(names[0], 0);
  line.number(names[1], 0);
  line.number(names[2], none);
  line.number(names[3], none);
  line.number("SCALED", 6, none);
  if (!line.hang(coords, "1", 1)) return failed(ctx, coords);
  return RSKG_ALL_MISSING;
}

int mbynavg(host_list_ctx* ctx, rskg_state* s, varstring* msg) {
  // A null state is reported as a missing item, before msg is cleared.
  if (!s) return RSKG_MISSING_ITEM;
  if (msg) msg->length = 0;
  // A routine's status: a warning is shown and the refresh goes on; any
  // other failure stops it.
  auto stop = [&](int status) {
    // With msg the status turns into RSKG_STOPPED and its message goes into msg; without msg the
    // message goes through rcmsg(status, 1) and the status itself is returned.
    if (msg) {
      say(msg, status);
      return int{RSKG_STOPPED};
    }
    rcmsg(status, 1);
    return status;
  };
  auto store_failed = [&]() {
    say(msg, RSKG_LIST_FAILED);
    xpmlog(kGroup, kOtherMessage);
    return int{RSKG_LIST_FAILED};
  };
  // kFamilies[k] names the variable family of navigator k.
  static constexpr const char* kFamilies[] = {"SIMDENS", "SIMSTAT", "SIMRFIM"};

  // Over time the display frame chooses the part (DISPLAY item SIMPART); the
  // part, once chosen or taken from the first group, holds for every group.
  // The densities have no part column, so their statistics, limits and
  // titles are always of each group's first part, whatever DISPLAY names.
  if (s->display_type == RSKG_SIM) {
    const char* text;
    int32_t length;
    if (rskg::text_item(s->display, "SIMPART", &text, &length)) {
      const rskg::trimmed t = rskg::trim(text, length);
      // A blank SIMPART leaves the part already held in the state.
      if (t.length > 0) {
        s->simpart.len = static_cast<int16_t>(t.length < ZBYNAV_NAME ? t.length : ZBYNAV_NAME);
        std::memset(s->simpart.text, ' ', sizeof s->simpart.text);
        std::memcpy(s->simpart.text, text + t.offset, static_cast<size_t>(s->simpart.len));
      }
    }
  }

  int status = 0;
  switch (s->display_type) {
    case RSKG_PLC:
      // The curve passes s->scale itself, so the scale found for the first group holds for later
      // groups; the other extractions pass a local 0, so they compute a new scale for each group.
      status = mbynavg_plc(ctx, s->nav[0], s->dispvars, s->coords, &s->scale);
      if (status == RSKG_ALL_MISSING) say(msg, status);
      else if (status != 0) return stop(status);
      break;
    case RSKG_PLS: {
      double scale = 0;
      status = mbynavg_pls(ctx, s->nav[0], s->dispvars, s->coords, &s->nxvals, &s->nzvals, &scale);
      s->scale = scale;
      if (status == RSKG_ALL_MISSING) say(msg, status);
      else if (status != 0) return stop(status);
      // NXVALS and NZVALS are written even for a group whose values are all missing.
      if (slsni(s->display, "NXVALS", 6, 1, 1, s->nxvals) != SL_OK ||
          slsni(s->display, "NZVALS", 6, 1, 1, s->nzvals) != SL_OK)
        return store_failed();
      break;
    }
    case RSKG_PDF:
      // The order matters: the density step (k = 0) sets s->scale before the statistics (k = 1)
      // read it.
      for (int k = 0; k < 3; ++k) {
        if (!s->nav[k]) continue;
        host_list* vars = rskg::sublist_named(ctx, s->dispvars, kFamilies[k]);
        if (!vars) return stop(RSKG_MISSING_ITEM);
        if (k == 0) {
          double scale = 0;
          status = mbynavg_d(ctx, s->nav[0], vars, s->coords, &scale);
          s->scale = scale;
        } else if (k == 1) {
          status = rskg::group_statistics(ctx, s->nav[1], vars, s->stats, s->limits, &s->disttype,
                                          s->scale, &s->simpart, &s->simpart_label);
        } else {
          status = mbynavg_h(ctx, s->nav[2], vars, s->vlist, s->hlist);
        }
        if (status == RSKG_ALL_MISSING) say(msg, status);
        else if (status != 0) return stop(status);
      }
      break;
    case RSKG_SIM:
      if (s->nav[1]) {
        host_list* vars = rskg::sublist_named(ctx, s->dispvars, kFamilies[1]);
        if (!vars) return stop(RSKG_MISSING_ITEM);
        double scale = 0;
        status = mbynavg_stat(ctx, s->nav[1], vars, s->coords, s->stats, &s->simpart,
                              &s->simpart_label, &s->disttype, &scale);
        s->scale = scale;
        if (status == RSKG_ALL_MISSING) say(msg, status);
        else if (status != 0) return stop(status);
        // The formats are built from the rows just extracted into DATALIST.
        status = data_formats(ctx, s->datalist, vars);
        if (status != 0) return stop(status);
      }
      if (s->nav[2]) {
        host_list* vars = rskg::sublist_named(ctx, s->dispvars, kFamilies[2]);
        if (!vars) return stop(RSKG_MISSING_ITEM);
        double hmax = 0;
        status = mbynavg_sens(ctx, s->nav[2], vars, &s->simpart, &s->disttype, s->hlist, &s->nhvals,
                              &hmax);
        if (status == RSKG_ALL_MISSING) say(msg, status);
        else if (status != 0) return stop(status);
        status = data_formats(ctx, s->datalist2, vars);
        if (status != 0) return stop(status);
        if (slsni(s->display, "NHVALS", 6, 1, 1, s->nhvals) != SL_OK ||
            slsnd(s->display, "HMAX", 4, 1, 1, hmax) != SL_OK)
          return store_failed();
      }
      break;
    // An unknown display type stops the refresh only when there is a msg; otherwise it goes on to
    // the labels.
    default:
      if (msg) {
        say(msg, RSKG_MISSING_ITEM);
        return RSKG_STOPPED;
      }
      break;
  }

  // Each store below is made before its result is combined with && ok, so a failure does not skip
  // the stores after it.
  bool ok = set_display_labels(ctx, s->display_type, s->currency, &s->simpart, &s->simpart_label,
                               s->disttype, s->scale, s->display) == 0;
  const int32_t n = rskg::part_length(s->simpart);
  if (s->display_type == RSKG_SIM)
    ok = slsnc(s->display, "SIMPART", 7, 1, 1, s->simpart.text, n) == SL_OK && ok;
  // A disttype other than X, V or O writes no DISTTYPE.
  const char* kind = s->disttype == 'X' ? "XAR" : s->disttype == 'V' ? "VAR" : s->disttype == 'O' ? "OTHER" : nullptr;
  if (kind)
    ok = slsnc(s->display, "DISTTYPE", 8, 1, 1, kind, static_cast<int32_t>(std::strlen(kind))) == SL_OK && ok;
  ok = slsnd(s->display, "SCALE", 5, 1, 1, s->scale) == SL_OK && ok;
  return ok ? 0 : store_failed();
}

}  // extern "C"
