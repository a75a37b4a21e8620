// The results viewer's frames over list trees built here: each display
// frame's drawing is well-formed SVG with every text escaped, shows the
// rows, limits, statistics and importance it is given, follows the tree
// when it changes, and says so when the tree is gone; the selector writes
// value numbers into the selection lists.
#include <gtest/gtest.h>

#include <expat.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "zok/frame.h"
#include "zok/list.h"

namespace {

host_frame_name name16(const char* text) {
  host_frame_name n{};
  n.length = static_cast<int16_t>(std::strlen(text));
  std::memcpy(n.text, text, static_cast<size_t>(n.length));
  return n;
}

int32_t len(const char* s) { return s ? static_cast<int32_t>(std::strlen(s)) : 0; }

host_list* make() {
  host_list* l = nullptr;
  EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_GLOBAL), SL_OK);
  return l;
}
host_list* hang(host_list* parent, const char* name) {
  host_list* l = make();
  EXPECT_EQ(slinsl(parent, l->id, -1, name, len(name)), SL_OK);
  return l;
}
void text(host_list* l, const char* name, const std::string& value) {
  EXPECT_EQ(slsnc(l, name, len(name), 1, 1, value.data(), static_cast<int32_t>(value.size())), SL_OK);
}
void num(host_list* l, const char* name, double v) { EXPECT_EQ(slinsd(l, v, -1, name, len(name)), SL_OK); }
host_list* row(host_list* coords, int k) {
  const std::string n = std::to_string(k);
  return hang(coords, n.c_str());
}

// The parameter list of a frame over the tree.
int64_t parameters(const char* entry, int64_t tree) {
  host_list* l = make();
  const host_list_name* cached_entry = nullptr;
  const host_list_name* cached_type = nullptr;
  EXPECT_EQ(zebcache(nullptr, 3, &cached_entry), SL_OK);
  EXPECT_EQ(zebcache(nullptr, 121, &cached_type), SL_OK);
  EXPECT_EQ(slinsi(l, 1, -1, "RSKGOBJ", 7), SL_OK);
  EXPECT_EQ(slinsi(l, tree, -1, "BYNAV", 5), SL_OK);
  EXPECT_EQ(slinsd(l, 0.0, -1, "SHARE", 5), SL_OK);
  EXPECT_EQ(slinsc(l, entry, len(entry), -1, reinterpret_cast<const char*>(cached_entry), SL_CACHED_NAME),
            SL_OK);
  EXPECT_EQ(slinsc(l, "FRAME", 5, -1, reinterpret_cast<const char*>(cached_type), SL_CACHED_NAME), SL_OK);
  return l->id;
}

int64_t start(const char* entry, int64_t tree) {
  const host_frame_name cat = name16("RSKGRAF"), e = name16(entry);
  host_task* t = fmctsk2(fmtskg(), "ZOKHELP ", &cat, &e, "FRAME   ", 'A', 0, 'C', 32, nullptr,
                         parameters(entry, tree));
  return t ? fmtskn(nullptr, t) : 0;
}

// What an XML parser makes of a drawing: whether it is well-formed, how
// many elements of each name it holds, and its character data.
struct parsed {
  bool ok = false;
  std::map<std::string, int> elements;
  std::string text;
};
parsed parse(const std::string& svg) {
  parsed p;
  XML_Parser x = XML_ParserCreate("UTF-8");
  XML_SetUserData(x, &p);
  XML_SetElementHandler(
      x, [](void* d, const XML_Char* n, const XML_Char**) { ++static_cast<parsed*>(d)->elements[n]; },
      nullptr);
  XML_SetCharacterDataHandler(x, [](void* d, const XML_Char* s, int n) {
    static_cast<parsed*>(d)->text.append(s, static_cast<size_t>(n));
  });
  p.ok = XML_Parse(x, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(x);
  return p;
}

struct page {
  std::string svg, byline, titles;
};
page draw(int64_t task) {
  const char *svg = nullptr, *byline = nullptr, *titles = nullptr;
  EXPECT_EQ(zok_frame_draw(task, &svg, &byline, &titles), HOST_FRAME_OK);
  return page{svg ? svg : "", byline ? byline : "", titles ? titles : ""};
}

const std::string kNasty = "P&L <\"a\"> 'b'";

class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make();
    display_ = hang(root_, "DISPLAY");
    coords_ = hang(display_, "COORDS");
    text(display_, "TITLE1", kNasty);
    text(display_, "TITLE2", "Second & last");
    text(display_, "BYLINE", "NAME=\"<x>\"");
    text(display_, "XLABEL1", "Factor <1>");
  }
  void TearDown() override {
    zok_frames_end_all();
    slfree(root_->id, 1, nullptr);
  }
  host_list* root_ = nullptr;
  host_list* display_ = nullptr;
  host_list* coords_ = nullptr;
};

TEST_F(Viewer, CurveFollowsTheTreeAndEscapesItsTexts) {
  for (int k = 1; k <= 5; ++k) {
    host_list* r = row(coords_, k);
    num(r, "FACTOR1", k);
    num(r, "PL", 1000.0 * k * k);
    num(r, "SCALED", k * k);
  }
  const int64_t task = start("BYDSPPLC", root_->id);
  ASSERT_GT(task, 0);
  page p = draw(task);
  parsed x = parse(p.svg);
  ASSERT_TRUE(x.ok) << p.svg;
  EXPECT_EQ(x.elements["polyline"], 1);
  EXPECT_NE(x.text.find(kNasty), std::string::npos);  // read back as given
  EXPECT_NE(x.text.find("Factor <1>"), std::string::npos);
  EXPECT_EQ(p.byline, "NAME=\"<x>\"");
  EXPECT_EQ(p.titles, kNasty + "\nSecond & last\n");

  // The next group: the drawing follows; the tree gone: a note.
  slclear(coords_, SL_CLEAR_FREE, nullptr);
  text(display_, "BYLINE", "NAME=\"y\"");
  p = draw(task);
  EXPECT_EQ(p.byline, "NAME=\"y\"");
  x = parse(p.svg);
  ASSERT_TRUE(x.ok);
  slfree(root_->id, 1, nullptr);
  root_ = make();
  p = draw(task);
  EXPECT_TRUE(parse(p.svg).ok);
  EXPECT_EQ(p.byline, "");
}

TEST_F(Viewer, DensityShowsLimitsStatisticsAndImportance) {
  for (int k = 1; k <= 9; ++k) {
    host_list* r = row(coords_, k);
    num(r, "PROFIT", k - 5);
    num(r, "PLPCT", k);
    num(r, "PDF", 1.0 / (1 + (k - 5) * (k - 5)));
    num(r, "CDF", k / 9.0);
    num(r, "SCALED", k - 5);
  }
  host_list* limits = hang(display_, "LIMITS");
  num(limits, "AR", -2.5);  // the value at risk, on the loss side of the axis
  num(limits, "AR_L", -2.0);
  num(limits, "AR_U", -3.0);
  num(limits, "ARPCT", -4.5);  // in percent: not drawn
  text(display_, "DISTTYPE", "VAR");
  text(display_, "XLABEL1", "Profit and Loss (thousands of EUR)");
  text(display_, "YLABEL", "Density");
  text(display_, "YLABEL2", "Cumulative Probability");
  host_list* stats = hang(display_, "STATS");
  for (const char* s : {"Mean", "Std <dev>"}) {
    host_list* r = hang(stats, "1");
    text(r, "STATISTIC", s);
    text(r, "TEXT", "1.25");
  }
  host_list* vlist = hang(display_, "VLIST");
  host_list* hlist = hang(display_, "HLIST");
  for (const char* f : {"Rates & FX", "Equity"}) EXPECT_EQ(slinsc(vlist, f, len(f), -1, nullptr, 0), SL_OK);
  num(hlist, nullptr, 0.75);
  num(hlist, nullptr, 0.25);
  const int64_t task = start("BYDSPPDF", root_->id);
  ASSERT_GT(task, 0);
  parsed x = parse(draw(task).svg);
  ASSERT_TRUE(x.ok);
  EXPECT_EQ(x.elements["polyline"], 2);  // the density and its distribution function
  EXPECT_NE(x.text.find("Cumulative Probability"), std::string::npos);
  // The limits are labelled as the value at risk and its bounds, with the
  // unit, the value as a loss.
  for (const char* label : {"VaR 2.5 (thousands of EUR)", "VaR lower 2 (thousands of EUR)",
                            "VaR upper 3 (thousands of EUR)"})
    EXPECT_NE(x.text.find(label), std::string::npos) << label;
  EXPECT_EQ(x.text.find("4.5"), std::string::npos);
  EXPECT_EQ(x.text.find("AR_"), std::string::npos);
  EXPECT_NE(x.text.find("Std <dev>"), std::string::npos);
  EXPECT_NE(x.text.find("Rates & FX"), std::string::npos);
  EXPECT_EQ(x.elements["rect"], 1 + 1 + 2);  // background, plot frame, two bars
}

TEST_F(Viewer, SurfaceAndOverTimeDraw) {
  int k = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) {
      host_list* r = row(coords_, ++k);
      num(r, "FACTOR1", i);
      num(r, "FACTOR2", j);
      num(r, "PL", i * j);
      num(r, "SCALED", i * j - 1.5);
    }
  EXPECT_EQ(slsni(display_, "NXVALS", 6, 1, 1, 4), SL_OK);
  EXPECT_EQ(slsni(display_, "NZVALS", 6, 1, 1, 3), SL_OK);
  const int64_t surface = start("BYDSPPLS", root_->id);
  ASSERT_GT(surface, 0);
  const parsed s = parse(draw(surface).svg);
  EXPECT_TRUE(s.ok);
  EXPECT_NE(s.text.find("FACTOR2"), std::string::npos);

  slclear(coords_, SL_CLEAR_FREE, nullptr);
  for (int t = 1; t <= 4; ++t) {
    host_list* r = row(coords_, t);
    num(r, "SIMULATIONTIME", t);
    num(r, "_DATE_", 20000 + t);
    num(r, "VAR", t * 1.5);
    num(r, "VAR_L", t * 1.2);
  }
  host_list* hlist = hang(display_, "HLIST");
  host_list* h = hang(hlist, "1");
  num(h, "SIMULATIONTIME", 1);
  num(h, "RI", 0.5);
  text(h, "NAME", "Rates <1>");
  const int64_t sim = start("BYDSPSIM", root_->id);
  ASSERT_GT(sim, 0);
  parsed o = parse(draw(sim).svg);
  ASSERT_TRUE(o.ok);
  EXPECT_EQ(o.elements["polyline"], 2);  // VAR and VAR_L against time
  EXPECT_NE(o.text.find("Rates <1>"), std::string::npos);
}

// After a BY-family move BYLINE is one blank: the frame names the group from
// BYGROUP, a total as such.  Axes take the data list's FORMATS and LABELS
// (dates print as dates), and the window's label heads the drawing.
TEST_F(Viewer, GroupFormatsLabelsAndHeading) {
  for (int k = 1; k <= 5; ++k) {
    host_list* r = row(coords_, k);
    num(r, "FACTOR1", 23741 + k);  // 1 to 5 January 2025
    num(r, "PL", 10.0 * k);
    num(r, "SCALED", k);
  }
  host_list* datalist = hang(display_, "DATALIST");
  text(hang(datalist, "FORMATS"), "FACTOR1", "DATE9.");
  text(hang(datalist, "LABELS"), "FACTOR1", "Trade <date>");
  host_list* dispvars = hang(root_, "DISPVARS");
  host_list* pl = hang(dispvars, "PL");
  text(pl, "NAME", "PL");
  text(pl, "LABEL", "Profit/loss");
  text(pl, "FORMAT", "comma14.");
  text(display_, "TITLE1", "Profit and Loss (thousands of EUR)");
  text(display_, "XLABEL1", "");
  text(display_, "BYLINE", " ");
  text(hang(root_, "WIDGETS"), "WNAME", kNasty);
  host_list* info = hang(root_, "BYINFO");
  text(hang(info, "NAME"), "TYPE", "C");
  text(hang(info, "REGION"), "TYPE", "C");
  text(hang(info, "YEAR"), "TYPE", "N");
  host_list* group = hang(root_, "BYGROUP");
  text(hang(group, "NAME"), "VALUE", "EQ & FX");
  text(hang(group, "REGION"), "VALUE", "+");
  text(hang(group, "YEAR"), "VALUE", "2025");
  const int64_t task = start("BYDSPPLC", root_->id);
  ASSERT_GT(task, 0);
  page p = draw(task);
  EXPECT_EQ(p.byline, "NAME=\"EQ & FX\" YEAR=2025; REGION total");
  parsed x = parse(p.svg);
  ASSERT_TRUE(x.ok) << p.svg;
  EXPECT_EQ(x.text.find(kNasty), x.text.find_first_not_of("\n"));  // the heading comes first
  EXPECT_NE(p.svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" style=\"max-width:720px\" viewBox="),
            std::string::npos);
  for (const char* t : {"01JAN2025", "03JAN2025", "05JAN2025", "Trade <date>", "Profit/loss (thousands of EUR)"})
    EXPECT_NE(x.text.find(t), std::string::npos) << t;
  EXPECT_EQ(x.text.find("23742"), std::string::npos);

  // A BY line that is set names the group; no grouping at all says so.
  text(display_, "BYLINE", "NAME=\"EQ\"");
  EXPECT_EQ(draw(task).byline, "NAME=\"EQ\"; REGION total");
  slclear(group, SL_CLEAR_FREE, nullptr);
  text(display_, "BYLINE", " ");
  EXPECT_EQ(draw(task).byline, "All observations (the data set has no BY groups)");
}

TEST_F(Viewer, SelectorWritesValueNumbers) {
  host_list* byselect = hang(root_, "BYSELECT");
  host_list* ccselect = hang(root_, "CCSELECT");
  host_list* name = hang(byselect, "NAME");
  host_list* region = hang(ccselect, "REGION");
  const int64_t selector = start("BYTABCC", root_->id);
  const int64_t display = start("BYDSPPLC", root_->id);
  ASSERT_GT(selector, 0);
  EXPECT_EQ(zok_frame_select(selector, "name", 3), HOST_FRAME_OK);
  EXPECT_EQ(zok_frame_select(selector, "REGION", 2), HOST_FRAME_OK);
  EXPECT_EQ(zok_frame_select(selector, "REGION", 4), HOST_FRAME_OK);  // replaces
  int64_t v = 0;
  EXPECT_EQ(slgni(name, "VALNO", 5, 1, 1, &v), SL_OK);
  EXPECT_EQ(v, 3);
  EXPECT_EQ(slgni(region, "VALNO", 5, 1, 1, &v), SL_OK);
  EXPECT_EQ(v, 4);
  EXPECT_EQ(region->count, 1);
  EXPECT_EQ(zok_frame_select(selector, "NOPE", 1), HOST_FRAME_NO_ENTRY);
  EXPECT_EQ(zok_frame_select(display, "NAME", 1), HOST_FRAME_ARGUMENT);
  EXPECT_EQ(zok_frame_draw(selector, nullptr, nullptr, nullptr), HOST_FRAME_ARGUMENT);
  ASSERT_EQ(fmtskb(selector, 0), HOST_FRAME_OK);
  EXPECT_EQ(zok_frame_select(selector, "NAME", 1), HOST_FRAME_NOT_ALIVE);
}

TEST_F(Viewer, FramesWithoutATreeDoNotStart) {
  host_list* l = make();
  const host_frame_name cat = name16("RSKGRAF"), e = name16("BYDSPPLC");
  // No BYNAV: refused, the list stays the caller's.
  EXPECT_EQ(fmctsk2(fmtskg(), "ZOKHELP ", &cat, &e, "FRAME   ", 'A', 0, 'C', 32, nullptr, l->id), nullptr);
  EXPECT_EQ(slfree(l->id, 0, nullptr), SL_OK);
}

}  // namespace
