// Starting and ending the GUI frames: the entry of each plot family, the
// parameter lists the frames receive, the ids the tree keeps, the order in
// which frames end, starts that cannot be made, and the yield-curve frame.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "riskgraph/engine_fixture.h"
#include "riskgraph/frames.h"
#include "zok/frame.h"
#include "test_hooks.h"

namespace {

using enginetest::number;

// The items of the parameter list a frame received, by name.
std::map<std::string, nlohmann::json> received(int64_t task) {
  // Reads the frame's received parameter list as JSON and maps each item's name (empty if missing)
  // to its value, so a duplicated name keeps only its last value; a failed query is recorded as a
  // non-fatal expectation.
  zok_frame_info info{};
  EXPECT_EQ(zok_frame_query(task, &info), HOST_FRAME_OK);
  std::map<std::string, nlohmann::json> out;
  const nlohmann::json doc = nlohmann::json::parse(info.received);
  for (const nlohmann::json& item : doc.at("items")) out[item.value("name", "")] = item.at("value");
  return out;
}

// On a failed query the zeroed info is still returned, so later checks fail on its fields instead
// of crashing.
zok_frame_info query(int64_t task) {
  zok_frame_info info{};
  EXPECT_EQ(zok_frame_query(task, &info), HOST_FRAME_OK);
  return info;
}

class Frames : public enginetest::Engine {
 protected:
  // The live-frame count taken here is the baseline TearDown compares against, and object id 41 is
  // the value every started frame must receive as RSKGOBJ.
  void SetUp() override {
    Engine::SetUp();
    live_ = zok_frames_live();
    s_->object_id = 41;
  }
  // zok_frame_builtins runs first, then any display still open is ended, and only then must the
  // live count match the baseline, so a display a test leaves running fails here.
  void TearDown() override {
    zok_frame_builtins();
    rskgdpt(nullptr, nullptr, s_);
    EXPECT_EQ(zok_frames_live(), live_);
    Engine::TearDown();
  }
  // Frames are expected to record this object's address as their parent.
  host_task parent_{};
  int64_t live_ = 0;
};

TEST_F(Frames, EachFamilyStartsItsEntryWithItsParameters) {
  struct family_case {
    int32_t type, main_nav;
    const char* entry;
  };
  // RSKG_SIM appears twice with different main_nav values to show that the same entry gets TABNO
  // as main_nav + 1, here 2 and then 3.
  const family_case cases[] = {{RSKG_PLC, 0, "BYDSPPLC"}, {RSKG_PLS, 0, "BYDSPPLS"},
                               {RSKG_PDF, 2, "BYDSPPDF"}, {RSKG_SIM, 1, "BYDSPSIM"},
                               {RSKG_SIM, 2, "BYDSPSIM"}};
  for (const family_case& c : cases) {
    SCOPED_TRACE(c.entry);
    s_->display_type = c.type;
    s_->main_nav = c.main_nav;
    // Each pass starts a new display over the one from the previous case.
    ASSERT_EQ(rskgdpy(nullptr, &parent_, s_), 0);
    const zok_frame_info info = query(s_->display_task);
    EXPECT_STREQ(info.entry, c.entry);
    EXPECT_STREQ(info.library, "ZOKHELP");
    EXPECT_STREQ(info.catalog, "RSKGRAF");
    EXPECT_EQ(info.parent, &parent_);
    EXPECT_EQ(info.area_given, 1);
    EXPECT_EQ(s_->display_parent, &parent_);
    auto items = received(s_->display_task);
    EXPECT_EQ(items["RSKGOBJ"], 41);
    EXPECT_EQ(items["BYNAV"], s_->root->id);
    EXPECT_EQ(items["TABNO"], c.main_nav + 1);
    EXPECT_EQ(items["LIBNAME"], "ZOKHELP");
    EXPECT_EQ(items["CATALOG"], "RSKGRAF");
    EXPECT_EQ(items["ENTRY"], c.entry);
    EXPECT_EQ(items["TYPE"], "FRAME");
    // The root tree keeps the task id as a double under DISPLAYID, so it must match the task
    // exactly.
    EXPECT_EQ(number(s_->root, "DISPLAYID"), static_cast<double>(s_->display_task));
    // The calling task starts frames.
    EXPECT_NE(fmtskf(nullptr)->flags & 0x40000u, 0u);
  }
}

TEST_F(Frames, SelectorKeepsTheShareAndEndsAfterGivingControlToTheDisplay) {
  s_->display_type = RSKG_PLC;
  host_task selector_parent{};
  // The share of 2.5 is passed through unchanged as SHARE; unlike a display, the selector gets no
  // TABNO and area_given stays 0.
  ASSERT_EQ(rskgslr(nullptr, &selector_parent, s_, 2.5), 0);
  const int64_t selector = s_->selector_task;
  auto items = received(selector);
  EXPECT_EQ(items["SHARE"], 2.5);
  EXPECT_EQ(items["ENTRY"], "BYTABCC");
  EXPECT_EQ(items.count("TABNO"), 0u);
  EXPECT_EQ(number(s_->root, "SELECTID"), static_cast<double>(selector));
  EXPECT_EQ(query(selector).area_given, 0);

  ASSERT_EQ(rskgdpy(nullptr, &parent_, s_), 0);
  const int64_t display = s_->display_task;
  // Ending the selector while a display is live ends the selector and gives control to the display
  // once, recorded as coming from the selector's parent.
  EXPECT_EQ(rskgslt(nullptr, nullptr, s_), 0);
  EXPECT_EQ(s_->selector_task, 0);
  EXPECT_EQ(query(selector).alive, 0);
  const zok_frame_info d = query(display);
  EXPECT_EQ(d.alive, 1);
  EXPECT_EQ(d.controls, 1);
  EXPECT_EQ(d.last_from, &selector_parent);

  // Without a live display the selector just ends.
  ASSERT_EQ(rskgslr(nullptr, &selector_parent, s_, 0), 0);
  // With the display ended, the next selector end must not give control, so the display's controls
  // count stays at 1.
  EXPECT_EQ(rskgdpt(nullptr, nullptr, s_), 0);
  EXPECT_EQ(query(display).alive, 0);
  EXPECT_EQ(s_->display_task, 0);
  ASSERT_EQ(rskgslr(nullptr, &selector_parent, s_, 0), 0);
  EXPECT_EQ(rskgslt(nullptr, nullptr, s_), 0);
  EXPECT_EQ(query(display).controls, 1);
}

TEST_F(Frames, EndingWithNoFramesDoesNothing) {
  const int64_t started = zok_frames_started();
  EXPECT_EQ(rskgdpt(nullptr, nullptr, s_), 0);
  EXPECT_EQ(rskgslt(nullptr, nullptr, s_), 0);
  EXPECT_EQ(zok_frames_started(), started);
  EXPECT_EQ(s_->display_task, 0);
  EXPECT_EQ(s_->selector_task, 0);
  // A frame ended behind the engine's back leaves the reference alone.
  s_->display_type = RSKG_PDF;
  ASSERT_EQ(rskgdpy(nullptr, &parent_, s_), 0);
  const int64_t display = s_->display_task;
  // The frame is ended directly through the host, so rskgdpt still returns 0 but keeps the stale
  // display_task.
  ASSERT_EQ(fmtskb(display, 0), HOST_FRAME_OK);
  EXPECT_EQ(rskgdpt(nullptr, nullptr, s_), 0);
  EXPECT_EQ(s_->display_task, display);
}

TEST_F(Frames, ASecondStartEndsTheFirstFrame) {
  s_->display_type = RSKG_PLS;
  ASSERT_EQ(rskgdpy(nullptr, &parent_, s_), 0);
  const int64_t first = s_->display_task;
  ASSERT_EQ(rskgdpy(nullptr, &parent_, s_), 0);
  EXPECT_NE(s_->display_task, first);
  EXPECT_EQ(query(first).alive, 0);
  // Only the second display remains live; the later +2 counts it together with the second
  // selector.
  EXPECT_EQ(zok_frames_live(), live_ + 1);
  ASSERT_EQ(rskgslr(nullptr, &parent_, s_, 0), 0);
  const int64_t selector = s_->selector_task;
  ASSERT_EQ(rskgslr(nullptr, &parent_, s_, 0), 0);
  EXPECT_EQ(query(selector).alive, 0);
  EXPECT_EQ(zok_frames_live(), live_ + 2);
}

TEST_F(Frames, StartsThatCannotBeMadeFail) {
  const int64_t lists = zok_list_live();
  const int64_t started = zok_frames_started();
  // Nothing open: no family, or a closed state.
  EXPECT_EQ(rskgdpy(nullptr, &parent_, s_), RSKG_NOTHING_OPEN);
  EXPECT_EQ(rskgslr(nullptr, &parent_, s_, 0), RSKG_NOTHING_OPEN);
  EXPECT_EQ(zok_frames_started(), started);

  // A frame the host will not start: the parameter list goes, the start fails.
  const zok_frame_program refuse{[](zok_frame_run*) { return 1; }, nullptr, nullptr, nullptr};
  ASSERT_EQ(zok_frame_register("ZOKHELP", "RSKGRAF", "BYDSPPDF", &refuse), HOST_FRAME_OK);
  s_->display_type = RSKG_PDF;
  take_log();
  // The refusal is logged once and the parameter list built for the start is released.
  EXPECT_EQ(rskgdpy(nullptr, &parent_, s_), RSKG_NO_FRAME);
  EXPECT_EQ(s_->display_task, 0);
  EXPECT_EQ(take_log().size(), 1u);
  EXPECT_EQ(zok_list_live(), lists);
  // Registering with a null program leaves no entry, so the start fails with RSKG_NO_FRAME for a
  // different reason.
  ASSERT_EQ(zok_frame_register("ZOKHELP", "RSKGRAF", "BYDSPPDF", nullptr), HOST_FRAME_OK);
  EXPECT_EQ(rskgdpy(nullptr, &parent_, s_), RSKG_NO_FRAME);  // no such entry at all
  int64_t task = 5;
  // On failure the output task is overwritten with 0, here from 5.
  EXPECT_EQ(rskgbyg(nullptr, &parent_, 1, s_->root, 7, 0, &task), RSKG_NO_FRAME);
  EXPECT_EQ(task, 0);

  // A parameter list that cannot be built: -999, nothing left.
  s_->display_type = RSKG_PLC;
  // Each of the first four list operations is made to fail in turn; each must yield
  // RSKG_LIST_FAILED and leave no list live.
  for (int64_t n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    zok_list_fail_next(n);
    EXPECT_EQ(rskgbyg(nullptr, &parent_, 1, s_->root, RSKG_PLC, 0, &task), RSKG_LIST_FAILED);
    zok_list_fail_next(0);
    EXPECT_EQ(zok_list_live(), lists);
  }

  // After close there is no tree to show.
  rskgcls(nullptr, s_);
  EXPECT_EQ(rskgdpy(nullptr, &parent_, s_), RSKG_NOTHING_OPEN);
}

TEST_F(Frames, YieldCurveReturnsItsCodeAndMessage) {
  // A two-entry curve whose entries hold 1.5 and 2.5.
  host_list* curve = list();
  slinsd(curve, 1.5, -1, "T1", 2);
  slinsd(curve, 2.5, -1, "T2", 2);
  const int64_t lists = zok_list_live();
  char buffer[20];
  // The message's maximum is the 20-byte buffer, so longer text is cut to 20 characters.
  varstring msg{static_cast<int16_t>(sizeof buffer), 0, 0, buffer};
  EXPECT_EQ(rskgycm(nullptr, nullptr, 9, curve, &msg), 0);
  EXPECT_EQ(std::string(buffer, size_t(msg.length)), "YLDCURVE: the yield ");  // cut to its maximum
  // A null curve returns 4 but still writes a message, and a null message is also accepted.
  EXPECT_EQ(rskgycm(nullptr, nullptr, 9, nullptr, &msg), 4);
  EXPECT_GT(msg.length, 0);
  EXPECT_EQ(rskgycm(nullptr, nullptr, 9, nullptr, nullptr), 4);
  EXPECT_EQ(zok_list_live(), lists);

  // A frame that will not run: the host's code.
  const zok_frame_program refuse{[](zok_frame_run*) { return 1; }, nullptr, nullptr, nullptr};
  ASSERT_EQ(zok_frame_register("ZOKHELP", "RSKGRAF", "YLDCURVE", &refuse), HOST_FRAME_OK);
  // The host's refusal code comes back masked to its low 16 bits, and the message length is reset
  // to 0.
  EXPECT_EQ(rskgycm(nullptr, nullptr, 9, curve, &msg), HOST_FRAME_REFUSED & 0xFFFF);
  EXPECT_EQ(msg.length, 0);
  EXPECT_EQ(zok_list_live(), lists);
}

}  // namespace
