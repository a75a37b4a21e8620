// Status messages, plot titles and widget labels: rcmsg for every status,
// the unit text of the display scale, the title table per plot family and
// distribution type, and the WIDGETS list with and without a window label.
// Expected texts are the host's renderings of the same catalogue messages
// with the same inserts, never spelled out here.
#include "riskgraph/labels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "riskgraph/bynav_fixture.h"
#include "riskgraph/state.h"

namespace {

// Currency fields are 8 bytes, blank-padded and not NUL-terminated, the form set_display_labels
// reads.
constexpr char kUsd[] = "USD     ";

// Message n of group 598 with the inserts, as xpmstr renders it.
template <typename... Args>
std::string msg(int n, Args... args) {
  // Renders message n of group 598 with its inserts into a 256-byte buffer; the returned length,
  // not a NUL, bounds the text taken.
  char text[256];
  const int len = xpmstr(text, sizeof text, 598, n, args...);
  // A failed rendering is reported here with the message number, since the caller only sees the
  // resulting string.
  EXPECT_GT(len, 0) << n;
  return std::string(text, size_t(len));
}

// The character items of a list in order: (name, text).
std::vector<std::pair<std::string, std::string>> items(const host_list* l) {
  // Walks the list's items through next in order; an item without name text gets an empty name,
  // and an item without text shows as "?" so it still counts yet cannot equal a real label.
  std::vector<std::pair<std::string, std::string>> out;
  for (const host_list_item* it = l->first; it; it = it->next)
    out.emplace_back(std::string(it->name.text ? it->name.text : "", size_t(it->name.length)),
                     it->text ? std::string(it->text, size_t(it->text_length)) : std::string("?"));
  return out;
}

// Each test gets a fresh task list from slnewl in SetUp, released in TearDown before the base
// fixture's own teardown.
class Labels : public navtest::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    ASSERT_EQ(slnewl(&list_, nullptr, SL_NEW_TASK), SL_OK);
  }
  void TearDown() override {
    slfree(list_->id, 1, nullptr);
    Library::TearDown();
  }
  // Swaps log_ out, logs message n of group 598 alone, then swaps the saved lines back, so the
  // result is exactly what that message writes and log_ is left untouched; n equal to 0 logs
  // nothing and returns an empty list.
  std::vector<std::string> logged(int n) {
    std::vector<std::string> mine, saved;
    saved.swap(log_);
    if (n) xpmlog(598, n);
    mine.swap(log_);
    log_.swap(saved);
    return mine;
  }
  host_list* list_ = nullptr;
};

// rcmsg maps a status to a message number: each listed status has its own message, 0 and 110 give
// 0, and any other value, including 4, 100, 111, -1 and large values, gives 7019.
TEST_F(Labels, StatusMessages) {
  const struct {
    int status, message;
  } cases[] = {{0, 0},       {1, 7003},   {2, 7013},    {3, 7014},    {5, 7015},    {9, 7007},
               {50, 7020},   {51, 7021},  {110, 0},     {120, 7008},  {130, 7005},  {140, 7004},
               {150, 7002},  {160, 7001}, {170, 7000},  {180, 7006},  {100, 7019},  {9999, 7019},
               {-999, 7019}, {4, 7019},   {-1, 7019},   {111, 7019}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // Drains earlier log lines so the next check sees only what rcmsg writes.
    take_log();
    EXPECT_EQ(rcmsg(c.status, 0), c.message);
    // With a second argument of 0, rcmsg only returns the number and logs nothing.
    EXPECT_TRUE(take_log().empty());
    EXPECT_EQ(rcmsg(c.status, 1), c.message);
    // With 1 it logs precisely the lines xpmlog writes for that message, compared line for line.
    EXPECT_EQ(take_log(), logged(c.message));
    // Shows message 0 writes no lines while every other message writes at least one.
    EXPECT_EQ(logged(c.message).empty(), c.message == 0);
  }
}

// Only the first of the two items is checked: its text is message 7300 with the unit text
// inserted, which depends on the scale and currency.
TEST_F(Labels, UnitTextOfTheScale) {
  host_name_part part = navtest::name_part("P/L");
  const std::string usd = "USD";
  // Missing scales, 0, 1 and values within 1e-14 of 1 give the bare "(USD)"; scales close to 1e-12
  // through 1e12 pick messages 7360 to 7367; any other scale is printed as a number, so
  // 1000.0000000001 counts as 1e3 while 1000.0000000002 prints as 1000.
  const struct {
    double scale;
    const char* currency;
    std::string unit;
  } cases[] = {
      {host_missing_values['.'], kUsd, "(USD)"},
      {host_missing_values['A'], kUsd, "(USD)"},
      {1.0, kUsd, "(USD)"},
      {1.0 + 1e-14, kUsd, "(USD)"},
      {0.0, kUsd, "(USD)"},
      {1.0, "        ", "()"},
      {1e-12, kUsd, msg(7360, 3, "USD")},
      {1e-9, kUsd, msg(7361, 3, "USD")},
      {1e-6, kUsd, msg(7362, 3, "USD")},
      {1e-3, kUsd, msg(7363, 3, "USD")},
      {1e3, kUsd, msg(7364, 3, "USD")},
      {1000.0000000001, kUsd, msg(7364, 3, "USD")},
      {1e6, "EUR", msg(7365, 3, "EUR")},  // a currency ending early at a NUL
      {1e9, kUsd, msg(7366, 3, "USD")},
      {1e12 * (1 - 1e-14), kUsd, msg(7367, 3, "USD")},
      {1000.0000000002, kUsd, "(1000 USD)"},
      {2e-9, kUsd, "(2e-09 USD)"},
      {-1e3, kUsd, "(-1000 USD)"},
      {2.5e7, kUsd, "(2.5e+07 USD)"},
  };
  for (const auto& c : cases) {
    // to_string gives six decimals, so tiny scales all print alike; the unit text in the trace
    // tells such rows apart.
    SCOPED_TRACE(std::to_string(c.scale) + " " + c.unit);
    char currency[8];
    // Builds the 8-byte blank-padded currency field: "EUR" copies three bytes and leaves five
    // blanks, the all-blank row gives "()" as its unit.
    std::memset(currency, ' ', 8);
    std::memcpy(currency, c.currency, std::min<size_t>(8, std::strlen(c.currency)));
    // Clearing first leaves only this call's items, so the size check below counts them alone.
    ASSERT_EQ(slclear(list_, 0, nullptr), SL_OK);
    // The 'V' distribution and nullptr window are fixed here; only the scale and currency vary
    // between rows.
    ASSERT_EQ(set_display_labels(nullptr, RSKG_PLC, currency, &part, nullptr, 'V', c.scale, list_), 0);
    const auto got = items(list_);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, msg(7300, int(c.unit.size()), c.unit.c_str()));
  }
}

// Each row gives the full item list for one plot family and distribution code at a scale of 1e6;
// PLC and PLS ignore the code, while PDF and SIM use different titles and x labels for 'X' than
// for 'V' and 'O'.
TEST_F(Labels, TitlesByFamilyAndDistributionType) {
  const host_name_part part = navtest::name_part("Credit loss");
  // The part's length is passed as the precision insert, so messages that print the part take
  // exactly len characters of its text.
  const int p = part.len;
  // Every row's unit text is this 1e6 rendering, matching the 1e6 passed to set_display_labels
  // below.
  const std::string u = msg(7365, 3, "USD");  // a scale of 1e6
  const char* ut = u.c_str();
  const int ul = int(u.size());
  using list = std::vector<std::pair<std::string, std::string>>;
  const struct {
    int type;
    char dist;
    list want;
  } cases[] = {
      {RSKG_PLC, 'X', {{"TITLE1", msg(7300, ul, ut)}, {"TITLE2", msg(7301)}}},
      {RSKG_PLS, 'O', {{"TITLE1", msg(7310, ul, ut)}, {"TITLE2", msg(7311)}}},
      {RSKG_PDF, 'X',
       {{"TITLE1", msg(7327)}, {"TITLE2", msg(7368)}, {"TITLE3", msg(7325)}, {"XLABEL1", msg(7323, ul, ut)},
        {"XLABEL2", msg(7324)}, {"YLABEL", msg(7326)}, {"YLABEL2", msg(7369)}}},
      {RSKG_PDF, 'V',
       {{"TITLE1", msg(7320)}, {"TITLE2", msg(7368)}, {"TITLE3", msg(7325)}, {"XLABEL1", msg(7321, ul, ut)},
        {"XLABEL2", msg(7322)}, {"YLABEL", msg(7326)}, {"YLABEL2", msg(7369)}}},
      {RSKG_PDF, 'O',
       {{"TITLE1", msg(7320)}, {"TITLE2", msg(7368)}, {"TITLE3", msg(7325)},
        {"XLABEL1", msg(7328, p, part.text, ul, ut)}, {"XLABEL2", msg(7329, p, p, part.text)},
        {"YLABEL", msg(7326)}, {"YLABEL2", msg(7369)}}},
      {RSKG_SIM, 'X',
       {{"TITLE1", msg(7332, ul, ut)}, {"TITLE2", msg(7333)}, {"TITLE3", msg(7336)}, {"XLABEL1", msg(7334)},
        {"XLABEL2", msg(7335)}}},
      {RSKG_SIM, 'V',
       {{"TITLE1", msg(7330, ul, ut)}, {"TITLE2", msg(7331)}, {"TITLE3", msg(7336)}, {"XLABEL1", msg(7334)},
        {"XLABEL2", msg(7335)}}},
      {RSKG_SIM, 'O',
       {{"TITLE1", msg(7330, ul, ut)}, {"TITLE2", msg(7331)}, {"TITLE3", msg(7336)}, {"XLABEL1", msg(7334)},
        {"XLABEL2", msg(7335)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + c.dist);
    ASSERT_EQ(slclear(list_, 0, nullptr), SL_OK);
    // Putting "old" under TITLE2 first shows that an existing item is overwritten in place rather
    // than appended or duplicated.
    ASSERT_EQ(slinsc(list_, "old", 3, -1, "TITLE2", 6), SL_OK);  // an item set before is set again
    ASSERT_EQ(set_display_labels(nullptr, c.type, kUsd, &part, nullptr, c.dist, 1e6, list_), 0);
    list want = c.want;
    // TITLE2 keeps position 1 because it already existed, and the new TITLE1 follows it; swapping
    // the first two expected items models that order.
    std::swap(want[0], want[1]);  // TITLE2 stands first, where it was
    EXPECT_EQ(items(list_), want);
  }
  // The 7329 label holds the part's text once.
  EXPECT_NE(msg(7329, p, p, part.text).find("Credit loss"), std::string::npos);

  // Types outside the known families return 100 and insert nothing.
  for (int type : {0, 5, -1}) {
    ASSERT_EQ(slclear(list_, 0, nullptr), SL_OK);
    EXPECT_EQ(set_display_labels(nullptr, type, kUsd, &part, nullptr, 'X', 1.0, list_), 100);
    EXPECT_EQ(list_->count, 0);
  }
  // A list freed right after creation stands for a list id that no longer exists;
  // set_display_labels answers -999 for it.
  host_list* gone = nullptr;
  ASSERT_EQ(slnewl(&gone, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slfree(gone->id, 0, nullptr), SL_OK);
  EXPECT_EQ(set_display_labels(nullptr, RSKG_PLC, kUsd, &part, nullptr, 'X', 1.0, gone), -999);
}

// set_widget_labels writes the four common items for every type, adds the family's WNAME and items
// for known types, and puts a non-blank window label first as WNAME.
TEST_F(Labels, WidgetLabels) {
  const char libref[] = "RESULTS ";
  const host_name_part member = navtest::name_part("PLCurve");
  using list = std::vector<std::pair<std::string, std::string>>;
  const list common = {{"RESLAB", msg(7200)}, {"SELLAB", msg(7201)}, {"PLOTSEL1", msg(7202)},
                       {"PLOTSEL2", msg(7203)}};
  // Maps each family to the message number of its generated WNAME and the items that follow the
  // common ones.
  const std::map<int, std::pair<int, list>> families = {
      {RSKG_PLC, {7210, {{"NAMLAB", msg(7211)}, {"TAB1", msg(7212)}, {"TAB2", msg(7213)}}}},
      {RSKG_PLS, {7220, {{"NAMLAB", msg(7221)}, {"TAB1", msg(7222)}, {"TAB2", msg(7223)}}}},
      {RSKG_PDF, {7230, {{"TAB1", msg(7231)}, {"TAB2", msg(7232)}, {"TAB3", msg(7233)}, {"STAT1", msg(7234)},
                         {"STAT2", msg(7235)}, {"FUNCSEL1", msg(7205)}, {"FUNCSEL2", msg(7206)}}}},
      {RSKG_SIM, {7240, {{"TAB1", msg(7241)}, {"TAB2", msg(7242)}, {"TAB3", msg(7243)}, {"STAT1", msg(7244)},
                         {"STAT2", msg(7245)}}}},
  };
  // Types 0 and 5 have no family entry: the common items are still written but the call returns
  // 100.
  for (int type = 0; type <= 5; ++type) {
    // Three window cases: no label at all, an all-blank label and a label with trailing blanks.
    for (const char* window : {static_cast<const char*>(nullptr), "      ", "My window   "}) {
      SCOPED_TRACE(std::to_string(type) + " " + (window ? window : "(none)"));
      // A stale WNAME goes in before each run; since want never contains it, set_widget_labels
      // must clear the list first.
      ASSERT_EQ(slinsc(list_, "old", 3, -1, "WNAME", 5), SL_OK);  // cleared first
      zbynav_label label{};
      if (window) {
        label.length = int16_t(std::strlen(window));
        std::memcpy(label.text, window, size_t(label.length));
      }
      // An all-blank label counts as no label, so the family's generated WNAME is used instead.
      const bool named = window && std::string(window) != "      ";
      list want;
      // The named WNAME loses its trailing blanks: "My window   " (12 characters) becomes "My
      // window" (9).
      if (named) want.push_back({"WNAME", "My window"});
      want.insert(want.end(), common.begin(), common.end());
      const auto f = families.find(type);
      if (f != families.end()) {
        // The generated name takes seven characters of libref "RESULTS " and of the member, for
        // example message 7210 for the curve.
        if (!named) want.push_back({"WNAME", msg(f->second.first, 7, libref, 7, "PLCurve")});
        want.insert(want.end(), f->second.second.begin(), f->second.second.end());
      }
      // The expected return is 0 only when the type has a family, which is also the case where
      // family items were appended to want.
      EXPECT_EQ(set_widget_labels(nullptr, type, libref, &member, window ? &label : nullptr, list_),
                f != families.end() ? 0 : 100);
      EXPECT_EQ(items(list_), want);
      if (window) {
        // label.length is rewritten to 9 only when the label is used; a blank label keeps its
        // original 6.
        EXPECT_EQ(label.length, named ? 9 : 6);  // cut only when used
      }
    }
  }
  // As with the display labels, a freed list gives -999 instead of writing items.
  host_list* gone = nullptr;
  ASSERT_EQ(slnewl(&gone, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slfree(gone->id, 0, nullptr), SL_OK);
  EXPECT_EQ(set_widget_labels(nullptr, RSKG_SIM, libref, &member, nullptr, gone), -999);
}

}  // namespace
