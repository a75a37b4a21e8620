// Status messages, plot titles and widget labels from message group 598.
#include "riskgraph/labels.h"

#include <cmath>
#include <cstring>

#include "riskgraph/state.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int kGroup = RSKG_MSG_GROUP;
constexpr int kText = 256;  // a title, label or widget text
// Half the double machine epsilon (2 to the power -53); near scales it by 1000.
constexpr double kEpsilon = 1.110223024625157e-16;
// Eight blanks stand in for a null currency or libref, so the formatters still get an 8-character
// field.
constexpr char kBlanks[] = "        ";

// Engine and navigator statuses and their messages; any other status,
// failures included, stands for message 7019.
constexpr struct {
  int32_t status;
  int message;
} kStatusMessages[] = {
    {0, 0},       {1, 7003},    {2, 7013},    {3, 7014},    {5, 7015},    {9, 7007},
    {50, 7020},   {51, 7021},   {110, 0},     {120, 7008},  {130, 7005},  {140, 7004},
    {150, 7002},  {160, 7001},  {170, 7000},  {180, 7006},
};
// Used for every status not in the table, negative failure codes included.
constexpr int kOtherStatus = 7019;

// The scales that have a unit text of their own, in the order they are tried.
constexpr struct {
  double scale;
  int message;
} kScaleUnits[] = {
    {1e-12, 7360}, {1e-9, 7361}, {1e-6, 7362}, {1e-3, 7363},
    {1e3, 7364},   {1e6, 7365},  {1e9, 7366},  {1e12, 7367},
};

// Bounds a length to 0 through most, e.g. clamp(40, 32) is 32 and clamp(-1, 32) is 0, so a bad
// length in a name part or label never runs past its text.
int clamp(int n, int most) { return n < 0 ? 0 : n > most ? most : n; }

// Relative comparison with a tolerance of 1000 times kEpsilon (about 1.1e-13) of the larger
// magnitude, so a scale read back as 1e6 * (1 + 1e-14) still counts as 1e6; two zeros compare near
// since 0 <= 0.
bool near(double s, double c) {
  return std::fabs(s - c) <= 1000.0 * kEpsilon * std::fmax(std::fabs(s), std::fabs(c));
}

// The text naming the scale and the currency: "(USD)", a scale's own
// message, or the scale written out.
int unit_text(char* unit, const char* currency, double scale) {
  // The currency's length without trailing blanks, which the scale messages take as the length
  // argument before the text.
  const int clen = wzstrip(currency, 8);
  // A missing, zero or near-1 scale says nothing about scale, so only the currency goes in the
  // parentheses.
  if (wzmis(scale) || scale == 0.0 || near(scale, 1.0)) return xpsstr(unit, kText, "(%8b)", currency);
  for (const auto& u : kScaleUnits)
    if (near(scale, u.scale)) return xpmstr(unit, kText, kGroup, u.message, clen, currency);
  // For example a scale of 250 matches no table entry and gives the text "(250 " followed by the
  // currency and ")".
  return xpsstr(unit, kText, "(%g %8b)", scale, currency);
}

// Sets item `name` of DISPLAY to message `message` formatted with args.
template <typename... Args>
int set_item(host_list* display, const char* name, int message, Args... args) {
  // Each helper returns 0 or 1, so callers can add the results and still try every later item
  // after a failure.
  char text[kText];
  const int n = xpmstr(text, kText, kGroup, message, args...);
  return slsnc(display, name, static_cast<int32_t>(std::strlen(name)), 1, 1, text, n) == SL_OK ? 0 : 1;
}

// Appends item `name` to WIDGETS holding message `message` formatted with args.
template <typename... Args>
int add_widget(host_list* widgets, const char* name, int message, Args... args) {
  char text[kText];
  // Inserting at position -1 appends, so the order of add_widget calls is the order of items in
  // WIDGETS.
  const int n = xpmstr(text, kText, kGroup, message, args...);
  return slinsc(widgets, text, n, -1, name, static_cast<int32_t>(std::strlen(name))) == SL_OK ? 0 : 1;
}

}  // namespace

extern "C" {

int rcmsg(int32_t status, int32_t log) {
  int message = kOtherStatus;
  // Scans the whole table without breaking; an unmatched status keeps 7019.
  for (const auto& m : kStatusMessages)
    if (m.status == status) message = m.message;
  if (log != 0 && message != 0) xpmlog(kGroup, message);
  return message;
}

int set_display_labels(host_list_ctx*, int32_t display_type, const char* currency,
                       const host_name_part* simpart, const zbynav_label*, char disttype,
                       double scale, host_list* display) {
  // A family outside 1 to 4 returns before any item is set, which also keeps the default branch
  // below for RSKG_SIM alone.
  if (display_type < RSKG_PLC || display_type > RSKG_SIM) return 100;
  if (!currency) currency = kBlanks;
  char unit[kText];
  // u is the formatted unit's length, passed with unit as a length-and-text pair.
  const int u = unit_text(unit, currency, scale);
  const char* part = simpart ? simpart->text : "";
  // A null simulation part becomes an empty text of length 0; a longer part is cut to 32
  // characters.
  const int p = simpart ? clamp(simpart->len, 32) : 0;
  int failed = 0;
  switch (display_type) {
    case RSKG_PLC:
      failed += set_item(display, "TITLE1", 7300, u, unit);
      failed += set_item(display, "TITLE2", 7301);
      break;
    case RSKG_PLS:
      failed += set_item(display, "TITLE1", 7310, u, unit);
      failed += set_item(display, "TITLE2", 7311);
      break;
    case RSKG_PDF:
      // Only the 'X' distribution type gets the other first title; the second and third titles are
      // shared.
      failed += set_item(display, "TITLE1", disttype == 'X' ? 7327 : 7320);
      failed += set_item(display, "TITLE2", 7368);
      failed += set_item(display, "TITLE3", 7325);
      if (disttype == 'X') {
        failed += set_item(display, "XLABEL1", 7323, u, unit);
        failed += set_item(display, "XLABEL2", 7324);
      } else if (disttype == 'V') {
        failed += set_item(display, "XLABEL1", 7321, u, unit);
        failed += set_item(display, "XLABEL2", 7322);
      } else {
        failed += set_item(display, "XLABEL1", 7328, p, part, u, unit);
        // Message 7329 takes the part length twice before the part text.
        failed += set_item(display, "XLABEL2", 7329, p, p, part);
      }
      failed += set_item(display, "YLABEL", 7326);
      failed += set_item(display, "YLABEL2", 7369);
      break;
    default:  // RSKG_SIM
      if (disttype == 'X') {
        failed += set_item(display, "TITLE1", 7332, u, unit);
        failed += set_item(display, "TITLE2", 7333);
      } else {
        failed += set_item(display, "TITLE1", 7330, u, unit);
        failed += set_item(display, "TITLE2", 7331);
      }
      failed += set_item(display, "TITLE3", 7336);
      failed += set_item(display, "XLABEL1", 7334);
      failed += set_item(display, "XLABEL2", 7335);
      break;
  }
  return failed ? -999 : 0;
}

int set_widget_labels(host_list_ctx* ctx, int32_t display_type, const char* libref,
                      const host_name_part* member, zbynav_label* label, host_list* widgets) {
  // Clearing first makes the fill start from an empty list; a failed clear counts as a failure but
  // the items are still added.
  int failed = slclear(widgets, SL_CLEAR_FREE, ctx) == SL_OK ? 0 : 1;
  bool labelled = false;
  if (label) {
    // The label length is bounded to 0 to 256, then cut to its text without trailing blanks and
    // written back, so the caller's label is changed too.
    const int len = wzstrip(label->text, clamp(label->length, 256));
    if (len > 0) {
      label->length = static_cast<int16_t>(len);
      labelled = true;
      failed += slinsc(widgets, label->text, len, -1, "WNAME", 5) == SL_OK ? 0 : 1;
    }
  }
  // The four common items go in before the family check, so a family outside 1 to 4 still gets
  // them before 100 is returned.
  failed += add_widget(widgets, "RESLAB", 7200);
  failed += add_widget(widgets, "SELLAB", 7201);
  failed += add_widget(widgets, "PLOTSEL1", 7202);
  failed += add_widget(widgets, "PLOTSEL2", 7203);
  if (display_type < RSKG_PLC || display_type > RSKG_SIM) return 100;
  if (!labelled) {
    // Indexed by display_type - 1, which the check above keeps within 0 to 3.
    static constexpr int kWindowNames[] = {7210, 7220, 7230, 7240};
    if (!libref) libref = kBlanks;
    const char* mtext = member ? member->text : "";
    const int mlen = member ? clamp(member->len, 32) : 0;
    // The libref's stripped length comes with the libref, then the member length and text.
    failed += add_widget(widgets, "WNAME", kWindowNames[display_type - 1], wzstrip(libref, 8), libref,
                         mlen, mtext);
  }
  switch (display_type) {
    case RSKG_PLC:
      failed += add_widget(widgets, "NAMLAB", 7211);
      failed += add_widget(widgets, "TAB1", 7212);
      failed += add_widget(widgets, "TAB2", 7213);
      break;
    case RSKG_PLS:
      failed += add_widget(widgets, "NAMLAB", 7221);
      failed += add_widget(widgets, "TAB1", 7222);
      failed += add_widget(widgets, "TAB2", 7223);
      break;
    case RSKG_PDF:
      failed += add_widget(widgets, "TAB1", 7231);
      failed += add_widget(widgets, "TAB2", 7232);
      failed += add_widget(widgets, "TAB3", 7233);
      failed += add_widget(widgets, "STAT1", 7234);
      failed += add_widget(widgets, "STAT2", 7235);
      failed += add_widget(widgets, "FUNCSEL1", 7205);
      failed += add_widget(widgets, "FUNCSEL2", 7206);
      break;
    default:  // RSKG_SIM
      failed += add_widget(widgets, "TAB1", 7241);
      failed += add_widget(widgets, "TAB2", 7242);
      failed += add_widget(widgets, "TAB3", 7243);
      failed += add_widget(widgets, "STAT1", 7244);
      failed += add_widget(widgets, "STAT2", 7245);
      break;
  }
  return failed ? -999 : 0;
}

}  // extern "C"
