// Opening a results data set: the data-set types, the default variable
// lists, the catalog properties, the state filled from them, and the open
// of the profit/loss families.
#include "riskgraph/open.h"

#include <cstring>
#include <span>

#include "riskgraph/declare.h"
#include "riskgraph/extract.h"
#include "riskgraph/list_access.h"
#include "riskgraph/open_internal.h"
#include "riskgraph/commands.h"
#include "riskgraph/rows.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int kGroup = RSKG_MSG_GROUP;
constexpr int kOtherMessage = 7019;
constexpr int kMemberField = 32;
constexpr int kLabelField = 256;
constexpr int kEntryName = 84;      // LIB.PROPERS.ENTRY.SLIST, blank-padded
constexpr int kWork = 64;           // the name splitter's work area
constexpr int64_t kEmptyTree = 12;  // the root's items before any open
constexpr char kMethod[] = "OPEN";  // names the caller in list messages
constexpr char kListType[] = "SLIST   ";

int clamp(int n, int most) { return n < 0 ? 0 : n > most ? most : n; }

// ---- data-set types -------------------------------------------------------------

struct type_row {
  const char* member;
  int32_t type;
  int32_t family;
  const char* frame;
  int32_t main_nav;
};
constexpr type_row kTypes[] = {
    {"PLCURVE", RSKG_DS_PLCURVE, RSKG_PLC, "PLC", 0}, {"PLSURF", RSKG_DS_PLSURF, RSKG_PLS, "PLS", 0},
    {"SIMDENS", RSKG_DS_SIMDENS, RSKG_PDF, "PDF", 0}, {"SIMSTAT", RSKG_DS_SIMSTAT, RSKG_PDF, "PDF", 1},
    {"SIMRFIM", RSKG_DS_SIMRFIM, RSKG_PDF, "PDF", 2}, {"SIMTIME", RSKG_DS_SIMTIME, RSKG_SIM, "SIM", 1},
};

// ---- default lists ----------------------------------------------------------------

struct var_row {
  const char* name;
  const char* label;
  const char* type;
  const char* format;
};
constexpr char N[] = "numeric";
constexpr char C[] = "character";

constexpr var_row kName = {"NAME", "Analysis with-respect-to Variable", C, ""};
constexpr var_row kResultName = {"RESULTNAME", "Analysis Result Name", C, ""};
constexpr var_row kName2 = {"NAME2", "Analysis w.r.t. Variable 2", C, ""};
constexpr var_row kByCurve[] = {kName, kResultName};
constexpr var_row kBySurface[] = {kName, kResultName, kName2};
constexpr var_row kBySimulation[] = {kResultName};
constexpr var_row kByTime[] = {{"ANALYSISNUMBER", "Analysis Number", N, "F5."},
                               {"SIMULATIONCASE", "Simulation Case", N, "F5."}};

constexpr var_row kCurve[] = {
    {"FACTOR1", "", N, "D8."}, {"PL", "", N, "D8."}, {"PLPCT", "", N, "D8."}, {"VALUE", "", N, "D8."}};
constexpr var_row kSurface[] = {{"FACTOR1", "", N, "D8."},
                                {"FACTOR2", "", N, "D8."},
                                {"PL", "", N, "D8."},
                                {"PLPCT", "", N, "D8."},
                                {"VALUE", "", N, "D8."}};
constexpr var_row kDensities[] = {
    {"PROFIT", "", N, "D8."}, {"PLPCT", "", N, "D8."}, {"PDF", "", N, "D12."}, {"CDF", "", N, "D8."}};
// The statistics from VAR on: those of one simulation and, after the
// simulation part, result name, time and date, those over time.
constexpr var_row kStatistics[] = {
    {"VAR", "", N, "D8."},        {"VAR_L", "", N, "D8."},     {"VAR_U", "", N, "D8."},
    {"VARPCT", "", N, "D8."},     {"VARPCT_L", "", N, "D8."},  {"VARPCT_U", "", N, "D8."},
    {"NINST", "", N, "F8."},      {"NREP", "", N, "F7."},      {"N", "", N, "F7."},
    {"NMISS", "", N, "F7."},      {"NADJUST", "", N, "F7."},   {"MEAN", "", N, "D8."},
    {"STD", "", N, "D10."},       {"SKEWNESS", "", N, "D10."}, {"KURTOSIS", "", N, "D10."},
    {"MIN", "", N, "D10."},       {"MEDIAN", "", N, "D10."},   {"MAX", "", N, "D10."},
    {"P_20", "", N, "D10."},      {"P_40", "", N, "D10."},     {"P_60", "", N, "D10."},
    {"P_80", "", N, "D10."},      {"SIMULATIONPARTLABEL", "", C, ""}};
constexpr var_row kSimulationPart = {"SIMULATIONPART", "", C, ""};
constexpr var_row kOverTime[] = {kSimulationPart,
                                 {"RESULTNAME", "", C, ""},
                                 {"SIMULATIONTIME", "", N, "F4."},
                                 {"_DATE_", "", N, "DATE9."}};
constexpr var_row kImportance[] = {{"RI", "", N, "D8."}, {"NAME", "", C, "D8."}};
constexpr var_row kImportanceOverTime[] = {{"RI", "", N, "D8."}, {"NAME", "", C, "$8."}};

// Appends the entries of the rows; the number of failed appends.
int add_rows(host_list_ctx* ctx, host_list* list, std::span<const var_row> rows) {
  int failed = 0;
  for (const var_row& r : rows) failed += add_var_list(ctx, list, r.name, r.label, r.type, r.format);
  return failed;
}

// The family sublists of the simulation types, made before anything is
// added and hung into the display list afterwards.
struct families {
  host_list* dens = nullptr;
  host_list* stat = nullptr;
  host_list* rfim = nullptr;
};

// Fills the BY list and the display list of a type.  0; 1 when a family
// sublist cannot be made; 2 when an entry or sublist cannot be added.
int fill_lists(host_list_ctx* ctx, int32_t type, host_list* by, host_list* display) {
  switch (type) {
    case RSKG_DS_PLCURVE:
      return add_rows(ctx, by, kByCurve) + add_rows(ctx, display, kCurve) ? 2 : 0;
    case RSKG_DS_PLSURF:
      return add_rows(ctx, by, kBySurface) + add_rows(ctx, display, kSurface) ? 2 : 0;
    default:
      break;
  }
  const bool over_time = type == RSKG_DS_SIMTIME;
  families f;
  auto make = [ctx](host_list** place) { return slnewl(place, ctx, RSKG_LIST_FLAGS) == SL_OK && *place; };
  auto release = [ctx](host_list* l) {
    if (l) slfree(l->id, 1, ctx);
  };
  if ((!over_time && !make(&f.dens)) || !make(&f.stat) || !make(&f.rfim)) {
    release(f.dens);
    release(f.stat);
    release(f.rfim);
    return 1;
  }
  int failed = 0;
  if (over_time) {
    failed += add_rows(ctx, by, kByTime);
    failed += add_rows(ctx, f.stat, kOverTime);
    failed += add_rows(ctx, f.stat, kStatistics);
    failed += add_rows(ctx, f.rfim, kOverTime);
    failed += add_rows(ctx, f.rfim, kImportanceOverTime);
  } else {
    failed += add_rows(ctx, by, kBySimulation);
    failed += add_rows(ctx, f.dens, kDensities);
    failed += add_var_list(ctx, f.stat, kSimulationPart.name, kSimulationPart.label, kSimulationPart.type,
                           kSimulationPart.format);
    failed += add_rows(ctx, f.stat, kStatistics);
    failed += add_rows(ctx, f.rfim, kImportance);
  }
  // A sublist that could not be hung is freed; the display list frees the others.
  auto hang = [&](host_list* l, const char* name) {
    if (!l) return 0;
    const int rc = rsoinsl(display, l->id, name, -1, kMethod, sizeof kMethod - 1);
    if (rc != 0) release(l);
    return rc;
  };
  failed += hang(f.dens, "SIMDENS");
  failed += hang(f.stat, "SIMSTAT");
  failed += hang(f.rfim, "SIMRFIM");
  return failed ? 2 : 0;
}

// ---- catalog ----------------------------------------------------------------------

// The name of entry PROPERS.<entry>.SLIST of the library, blank-padded.
void entry_name(const char* libref, const char* entry, char (&out)[kEntryName]) {
  wzstcat(out, kEntryName, '.', 4, libref, wzstrip(libref, 8), "PROPERS", 7, entry,
          static_cast<int>(std::strlen(entry)), "SLIST", 5);
}

// The CC list from the library's PROPERS.BYVARS entry.  An entry holds one
// variable entry (a sublist) per CC variable; one with no items means no CC
// variables.  false when the entry cannot be read or holds anything else.
bool read_ccvars(const char* libref, host_list* cc) {
  char entry[kEntryName];
  entry_name(libref, "BYVARS", entry);
  if (slfile('R', entry, cc->id, kListType, 0) != SL_OK) return false;
  for (const host_list_item* it = cc->first; it; it = it->next)
    if (it->type != 'L' && it->type != 'O') return false;
  return true;
}

// ---- the state ----------------------------------------------------------------------

// Whether the state holds what an earlier open (or a partial build) left.
bool used(rskg_state* s) {
  if (!s->root || rskg::live_count(s->root) != kEmptyTree) return true;
  for (const zbynav_state* nav : s->nav)
    if (nav) return true;
  return false;
}

// Closes what an earlier open left and clears what it decided, so that the
// new open starts from the state of a new instance (its debugging flag, id
// and frames' tasks aside).
int renew(host_list_ctx* ctx, rskg_state* s) {
  rskgcls(ctx, s);
  std::memset(s->libref, 0, sizeof s->libref);
  s->member = host_name_part{};
  s->ds_label = zbynav_label{};
  s->display_type = s->ds_type = s->main_nav = 0;
  s->n_byvars = s->n_by = s->n_cc = 0;
  std::memset(s->currency, 0, sizeof s->currency);
  s->scale = 0;
  s->nhvals = 0;
  s->nxvals = s->nzvals = 0;
  s->disttype = 0;
  s->simpart = host_name_part{};
  s->simpart_label = zbynav_label{};
  return rskgtree(ctx, s);
}

bool append_text(host_list* list, const char* name, const char* text, int32_t length) {
  return slinsc(list, text, length, -1, name, static_cast<int32_t>(std::strlen(name))) == SL_OK;
}

// ---- the profit/loss families ---------------------------------------------------------

// FORMATS and LABELS of the plotted columns when the display variables
// carry date formats; false when a list is missing or cannot be filled.
bool date_formats(host_list_ctx* ctx, rskg_state* s) {
  host_list* data = rskg::sublist_named(ctx, s->datalist, "DATA");
  if (!data) return false;
  host_list* formats = rskg::sublist_named(ctx, s->datalist, "FORMATS");
  host_list* labels = rskg::sublist_named(ctx, s->datalist, "LABELS");
  if ((!formats && !rskg::hang_new(ctx, s->datalist, "FORMATS", 7, &formats)) ||
      (!labels && !rskg::hang_new(ctx, s->datalist, "LABELS", 6, &labels)))
    return false;
  return setfmtlab(ctx, s->dispvars, data, 1, formats, labels) == 0;
}

// The failure texts of the open.
enum class failure { name, type, lists, catalog, display, insertions, open };

int say(failure f, const char* name, int32_t name_length, char* text, int32_t* text_length) {
  char buffer[RSKG_OPEN_TEXT];
  int n = 0;
  switch (f) {
    case failure::name:
      n = xpsstr(buffer, sizeof buffer, "ERROR: cannot find data set %*s.", name && name_length > 0 ? name_length : 0,
                 name ? name : "");
      break;
    case failure::type:
      n = xpsstr(buffer, sizeof buffer, "ERROR: Plot action not yet defined for this type of dataset.");
      break;
    case failure::lists:
      n = xpsstr(buffer, sizeof buffer, "ERROR: error in creating list.");
      break;
    case failure::catalog:
      n = xpsstr(buffer, sizeof buffer, "Error in reading cross classifications from catalog.");
      break;
    case failure::display:
      n = xpsstr(buffer, sizeof buffer, "ERROR: error in creating display list.");
      break;
    case failure::insertions:
      n = xpsstr(buffer, sizeof buffer, "ERROR: in creating exclude and display lists for dataset plot.");
      break;
    case failure::open:
      n = xpsstr(buffer, sizeof buffer, "Error: cannot open dataset.");
      break;
  }
  n = clamp(n, RSKG_OPEN_TEXT);
  if (text) std::memcpy(text, buffer, static_cast<size_t>(n));
  if (text_length) *text_length = n;
  return 1;
}

}  // namespace

namespace rskg {

bool member_exists(const char* libref, const host_name_part& member) {
  host_member_request rq;
  std::memset(&rq, ' ', sizeof rq);
  std::memcpy(rq.libref, libref, sizeof rq.libref);
  rq.member_len = static_cast<int16_t>(clamp(member.len, kMemberField));
  std::memcpy(rq.member, member.text, sizeof rq.member);
  std::memcpy(rq.memtype, "DATA    ", sizeof rq.memtype);
  return xdfxst2(v_global_gcb_anchor->task, &rq) == 0;
}

int show_position(host_list_ctx* ctx, rskg_state* s) {
  const int m = s->main_nav;
  if (s->n_byvars == 0) return slsnc(s->display, "BYLINE", 6, 1, 1, " ", 1) == SL_OK ? 0 : report(RSKG_LIST_FAILED);
  const char* line = nullptr;
  int32_t length = 0;
  const int rc = zbynavp(s->nav[m], ZBYNAV_GO_SET, nullptr, nullptr, &line, &length);
  if (rc != ZBYNAV_OK && rc != ZBYNAV_FIRST && rc != ZBYNAV_LAST) return report(rc);
  // The other navigators stand on the same group; positioning them the same
  // way gives them the same previous group, so that a later BYRESET moves
  // all of them alike.  A navigator that cannot follow is reported by the
  // next move's check.
  for (int k = 0; k < 3; ++k)
    if (k != m && s->nav[k]) zbynavp(s->nav[k], ZBYNAV_GO_SET, nullptr, nullptr, nullptr, nullptr);
  length = clamp(length, RSKG_BYLINE);
  if (length == 0 || !line) {
    line = " ";
    length = 1;
  }
  if (slsnc(s->display, "BYLINE", 6, 1, 1, line, length) != SL_OK) return report(RSKG_LIST_FAILED);
  const int marked = bygroup(ctx, s->by_desc[m], s->n_byvars, s->bygroup_list);
  return marked == 0 ? 0 : report(marked);
}

}  // namespace rskg

extern "C" {

int gettype(const host_name_part* member) {
  if (!member) return RSKG_NO_TYPE;
  char upper[kMemberField];
  std::memset(upper, ' ', sizeof upper);
  const int n = clamp(member->len, kMemberField);
  std::memcpy(upper, member->text, static_cast<size_t>(n));
  wztxxlt(2, upper, upper, kMemberField);
  for (const type_row& t : kTypes)
    if (wzstcom(upper, kMemberField, t.member, static_cast<int>(std::strlen(t.member))) == 0) return t.type;
  return RSKG_NO_TYPE;
}

int add_var_list(host_list_ctx* ctx, host_list* list, const char* name, const char* label,
                 const char* type, const char* format) {
  host_list* entry = nullptr;
  if (!name || slnewl(&entry, ctx, RSKG_LIST_FLAGS) != SL_OK || !entry) return 1;
  const char* items[][2] = {{"NAME", name}, {"LABEL", label}, {"TYPE", type}, {"FORMAT", format}};
  bool ok = true;
  for (const auto& [item, value] : items)
    ok = ok && append_text(entry, item, value ? value : "", value ? static_cast<int32_t>(std::strlen(value)) : 0);
  ok = ok && slinsl(list, entry->id, -1, name, static_cast<int32_t>(std::strlen(name))) == SL_OK;
  if (ok) return 0;
  slfree(entry->id, 1, ctx);
  return 1;
}

int propers_general(host_list_ctx* ctx, const char* libref, char* currency) {
  std::memset(currency, ' ', RSKG_CURRENCY);
  host_list* general = nullptr;
  if (slnewl(&general, ctx, SL_NEW_LOCAL) != SL_OK || !general) return -1;
  char entry[kEntryName];
  entry_name(libref, "GENERAL", entry);
  int rc = -1;
  if (slfile('R', entry, general->id, kListType, 0) == SL_OK) {
    rc = 0;
    const char* text;
    int32_t length;
    if (rskg::text_item(general, "CURRENCY", &text, &length))
      std::memcpy(currency, text, static_cast<size_t>(clamp(length, RSKG_CURRENCY)));
  }
  slfree(general->id, 1, ctx);
  return rc;
}

int rskgopn(host_list_ctx* ctx, int64_t object_id, rskg_state* s, const char* libref,
            host_name_part* member, zbynav_label* label, host_list* display, host_list* cc,
            host_list* by, int32_t type, const char* currency) {
  if (!s || !libref || !member || !label) return RSKG_MISSING_ITEM;
  if (used(s) && renew(ctx, s) != 0) return RSKG_LIST_FAILED;
  s->object_id = object_id;

  const int lib_length = wzstrip(libref, 8);
  if (lib_length == 0) return RSKG_NOT_THERE;
  if (!append_text(s->root, "LIBNAME", libref, lib_length)) return RSKG_LIST_FAILED;
  std::memcpy(s->libref, libref, sizeof s->libref);

  member->len = static_cast<int16_t>(wzstrip(member->text, clamp(member->len, kMemberField)));
  if (member->len == 0) return RSKG_NOT_THERE;
  if (!append_text(s->root, "MEMNAME", member->text, member->len)) return RSKG_LIST_FAILED;
  s->member = *member;

  label->length = static_cast<int16_t>(wzstrip(label->text, clamp(label->length, kLabelField)));
  if (label->length > 0 && !append_text(s->root, "DSLABEL", label->text, label->length))
    return RSKG_LIST_FAILED;
  std::memcpy(s->currency, currency ? currency : "        ", sizeof s->currency);

  if (slcopy(display, 1, s->dispvars, ctx) == 0 || slcopy(by, 1, s->byvars, ctx) == 0 ||
      slcopy(cc, 1, s->ccvars, ctx) == 0)
    return RSKG_LIST_FAILED;

  s->ds_type = type;
  const type_row* row = nullptr;
  for (const type_row& t : kTypes)
    if (t.type == type) row = &t;
  if (!row) return rskg::report(RSKG_NO_PLOT_TYPE);
  s->display_type = row->family;
  s->main_nav = row->main_nav;
  if (type == RSKG_DS_SIMTIME) {
    // The statistics lead when they are there, else the importance.
    bool found = false;
    for (int32_t t : {RSKG_DS_SIMSTAT, RSKG_DS_SIMRFIM}) {
      host_name_part beside;
      const int slot = getmem(t, &beside);
      if (!rskg::member_exists(s->libref, beside)) continue;
      s->ds_type = t;
      s->main_nav = slot;
      s->member = beside;
      found = true;
      break;
    }
    if (!found) return rskg::report(RSKG_NO_PLOT_TYPE);
  }

  if (!append_text(s->root, "FRAME", row->frame, 3) ||
      set_widget_labels(ctx, s->display_type, s->libref, member, label, s->widgets) != 0) {
    xpmlog(kGroup, kOtherMessage);
    return RSKG_MISSING_ITEM;
  }

  // An internal error of a navigator (9999, reported where it happened)
  // fails the open: the navigator would refuse every later command.
  switch (s->display_type) {
    case RSKG_PLC:
    case RSKG_PLS:
      return open_pl(ctx, s);
    case RSKG_PDF:
      return open_pdf(ctx, s);
    default:
      return open_sim(ctx, s);
  }
}

int open_pl(host_list_ctx* ctx, rskg_state* s) {
  int rc = zbynavo(&s->nav[0], s->libref, &s->member, 0, &s->ds_label);
  if (rc != 0) return rskg::report(rc);
  const struct {
    host_list* list;
    int32_t role;
  } lists[] = {{s->byvars, RSKG_ROLE_GROUPING}, {s->ccvars, RSKG_ROLE_GROUPING}, {s->dispvars, RSKG_ROLE_DATA}};
  for (const auto& l : lists) {
    rc = mbynavvd(ctx, s->nav[0], l.list, l.role);
    if (!rskg::declared(rc)) return rskg::report(rc);
  }
  if (rskg::live_count(s->dispvars) < 2) return rskg::report(RSKG_TOO_FEW_VARS);
  rc = mbynavb(ctx, s);
  if (!rskg::grouped(rc)) return rskg::report(rc);
  if (rskg::totals_apply(s)) {
    rc = bytotal(ctx, s, 1);
    if (rc != 0) return rskg::report(rc);
  }
  // The refresh reports its own failures.
  rc = mbynavg(ctx, s, nullptr);
  if (rc != 0) return rc;
  if (checkdateformat(ctx, s->dispvars) && !date_formats(ctx, s)) {
    xpmlog(kGroup, kOtherMessage);
    return RSKG_LIST_FAILED;
  }
  return rskg::show_position(ctx, s);
}

int rskg_open_dataset(host_list_ctx* ctx, int64_t object_id, rskg_state* s, const char* name,
                      int32_t name_length, const char* label, int32_t label_length, char* text,
                      int32_t* text_length) {
  if (text_length) *text_length = 0;
  host_name_part lib{}, member{};
  char work[kWork];
  if (!name || name_length <= 0 || znamdiv(4, name, name_length, work, 2, &lib, &member) != 0 ||
      lib.len < 0 || lib.len > 8)
    return say(failure::name, name, name_length, text, text_length);
  const int32_t type = gettype(&member);
  if (type == RSKG_NO_TYPE) return say(failure::type, name, name_length, text, text_length);

  // The window label keeps at most 256 characters, whatever it came with.
  zbynav_label window{};
  window.length = static_cast<int16_t>(label ? clamp(label_length, kLabelField) : 0);
  if (window.length > 0) std::memcpy(window.text, label, static_cast<size_t>(window.length));
  char libref[8];
  std::memset(libref, ' ', sizeof libref);
  std::memcpy(libref, lib.text, static_cast<size_t>(lib.len));

  host_list* display = nullptr;
  host_list* cc = nullptr;
  host_list* by = nullptr;
  auto release = [ctx](host_list* l) {
    if (l) slfree(l->id, 1, ctx);
  };
  auto done = [&](int result) {
    release(display);
    release(cc);
    release(by);
    return result;
  };
  if (slnewl(&display, ctx, RSKG_LIST_FLAGS) != SL_OK || slnewl(&cc, ctx, RSKG_LIST_FLAGS) != SL_OK ||
      slnewl(&by, ctx, RSKG_LIST_FLAGS) != SL_OK || !display || !cc || !by)
    return done(say(failure::lists, name, name_length, text, text_length));
  if (!read_ccvars(libref, cc)) return done(say(failure::catalog, name, name_length, text, text_length));
  switch (fill_lists(ctx, type, by, display)) {
    case 0:
      break;
    case 1:
      return done(say(failure::display, name, name_length, text, text_length));
    default:
      return done(say(failure::insertions, name, name_length, text, text_length));
  }
  char currency[RSKG_CURRENCY];
  propers_general(ctx, libref, currency);
  const int rc = rskgopn(ctx, object_id, s, libref, &member, &window, display, cc, by, type, currency);
  return done(rc == 0 ? 0 : say(failure::open, name, name_length, text, text_length));
}

}  // extern "C"
