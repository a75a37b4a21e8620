// The results graph class through the host's class protocol: the module's
// table of gates, the handlers' argument checks, statuses, texts and
// results, instances without a record (the fixture class graphbar), and
// the class record left alone by a zero flag.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "riskgraph/class.h"
#include "common/method_args.h"
#include "zok/frame.h"
#include "zok/list.h"
#include "zok/log.h"
#include "zok/object.h"

namespace {

// Directory holding the fixture libraries; joined with "/graphbar.so" to load the class whose
// instances have no record.
const std::string kFixtures = ZOK_FIXTURE_DIR;

// Method slots as call_method takes them, numbered from DEBUG = 2: OPEN is 3, ERR 4 and so on up
// to GETLIST at 11.
enum slot : int32_t {
  DEBUG = 2, OPEN, ERR, SELECTOR, UPDATE, SELECTOR_END, DISPLAY, DISPLAY_END, CLOSE, GETLIST
};

// Points at the running fixture's log_ between SetUp and TearDown and is null otherwise, so
// capture drops any line sent outside a test.
std::vector<std::string>* captured = nullptr;
// Keeps only lines sent to XP_LOG, cut to the length given rather than read up to a terminator.
void capture(void*, int dest, const char* line, int len) {
  if (captured && dest == XP_LOG) captured->push_back(std::string(line, size_t(len)));
}

// Formats message number of group into a 512-byte buffer through xpmstr; a count of zero or less
// gives an empty string.
std::string message(int group, int number) {
  char buf[512];
  const int n = xpmstr(buf, sizeof buf, group, number);
  return std::string(buf, size_t(n > 0 ? n : 0));
}

class GraphClass : public ::testing::Test {
 protected:
  // The output is reset and the sink hooked before the live list and frame counts are taken, so
  // TearDown compares against the state from before the class load; a failed load stops the test
  // with the loader's text.
  void SetUp() override {
    zok_out_reset();
    captured = &log_;
    zok_out_sink(capture, nullptr);
    lists_ = zok_list_live();
    frames_ = zok_frames_live();
    char err[512] = "";
    ASSERT_EQ(zok_class_load("zokriskg", nullptr, 0, &class_, err, sizeof err), HOST_OBJ_OK) << err;
  }
  void TearDown() override {
    // Every instance is ended first so that whatever it made is freed before the counts are
    // compared.
    zok_objects_end_all();
    // Nothing the instances made outlives them.
    EXPECT_EQ(zok_list_live(), lists_);
    EXPECT_EQ(zok_frames_live(), frames_);
    // The sink is unhooked before the pointer is cleared, so no later output reaches a vector that
    // is gone.
    zok_out_sink(nullptr, nullptr);
    captured = nullptr;
    zok_out_reset();
  }
  // Creates an instance of cls with a zero flag, expecting the host to answer OK and the handler
  // to return 0; the id stays 0 if creation fails.
  int64_t make(int64_t cls) {
    int64_t id = 0;
    zok_method_result r{};
    EXPECT_EQ(zok_object_new(cls, 0, &id, &r), HOST_OBJ_OK);
    EXPECT_EQ(r.rc, 0);
    return id;
  }
  int64_t class_ = 0;
  int64_t lists_ = 0, frames_ = 0;
  std::vector<std::string> log_;
};

// Calls the class entry directly: with flag 0 the record keeps status 77, count 5 and a null
// table, and flag 1 with no record at all still returns 0.
TEST(GraphClassTable, ZeroFlagOrNoRecordLeavesEverythingAlone) {
  int32_t status = 77;
  host_method_record methods{5, 0, nullptr};
  host_class_record record{&methods, &status};
  EXPECT_EQ(zokriskg_class(0, &record), 0);
  EXPECT_EQ(status, 77);
  EXPECT_EQ(methods.count, 5);
  EXPECT_EQ(methods.table, nullptr);
  EXPECT_EQ(zokriskg_class(1, nullptr), 0);
}

TEST_F(GraphClass, TwelveGatedMethodsAndErrorAlwaysMinusOne) {
  EXPECT_EQ(zok_class_methods(class_), RSOG_METHODS);  // the load checked every entry is a gate
  const int64_t id = make(class_);
  // No arguments, a number and a text, then two integers and an empty text: ERR gives -1 for each
  // and never sets a status.
  for (const std::vector<zok_method_arg>& args :
       {std::vector<zok_method_arg>{}, {number(1), text("x")}, {integer(3), integer(4), text("")}}) {
    const zok_method_result r = call_method(id, ERR, args);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.status_set, 0);
  }
}

// The flag starts off, so three calls in a row log ON, OFF, ON.
TEST_F(GraphClass, DebugTogglesAndSaysSo) {
  const int64_t id = make(class_);
  log_.clear();
  EXPECT_EQ(call_method(id, DEBUG, {}).rc, 0);
  EXPECT_EQ(call_method(id, DEBUG, {}).rc, 0);
  EXPECT_EQ(call_method(id, DEBUG, {}).rc, 0);
  EXPECT_EQ(log_, (std::vector<std::string>{"NOTE: debugging flag is now ON.",
                                           "NOTE: debugging flag is now OFF.",
                                           "NOTE: debugging flag is now ON."}));
}

// A mismatch is the host's to report: the handler hands back the fetcher's
// code and does nothing else (no status, no text, no result).
TEST_F(GraphClass, ArgumentMismatchesReturnTheFetchersCode) {
  const int64_t id = make(class_);
  // One call with the wrong arguments: the slot, the arguments passed, and the host code the
  // handler must return.
  struct mismatch {
    int32_t slot;
    std::vector<zok_method_arg> args;
    int32_t code;
  };
  // Each slot gets one case with too many or too few arguments (ARG_COUNT) and, where it takes
  // arguments, one with the right count but a wrong type (ARG_TYPE). For example, OPEN with three
  // arguments is a count error, and OPEN with four but a number third is a type error.
  const std::vector<mismatch> cases = {
      {DEBUG, {number(1)}, HOST_OBJ_ARG_COUNT},
      {OPEN, {number(1), text(""), text("A.PLCURVE")}, HOST_OBJ_ARG_COUNT},
      {OPEN, {number(1), text(""), number(2), text("label")}, HOST_OBJ_ARG_TYPE},
      {SELECTOR, {number(1), text("")}, HOST_OBJ_ARG_COUNT},
      {SELECTOR, {number(1), text(""), text("0")}, HOST_OBJ_ARG_TYPE},
      {UPDATE, {number(1), text(""), text("BYNEXT"), integer(0)}, HOST_OBJ_ARG_COUNT},
      {UPDATE, {number(1), text(""), text("BYNEXT"), integer(0), number(0)}, HOST_OBJ_ARG_TYPE},
      {SELECTOR_END, {text("x")}, HOST_OBJ_ARG_COUNT},
      {DISPLAY, {number(1)}, HOST_OBJ_ARG_COUNT},
      {DISPLAY, {number(1), text(""), number(3)}, HOST_OBJ_ARG_TYPE},
      {DISPLAY_END, {number(1)}, HOST_OBJ_ARG_COUNT},
      {CLOSE, {number(1)}, HOST_OBJ_ARG_COUNT},
      {GETLIST, {}, HOST_OBJ_ARG_COUNT},
      {GETLIST, {text("1")}, HOST_OBJ_ARG_TYPE},
  };
  for (const mismatch& c : cases) {
    SCOPED_TRACE(c.slot);
    const zok_method_result r = call_method(id, c.slot, c.args);
    EXPECT_EQ(r.rc, c.code);
    EXPECT_EQ(r.status_set, 0);
    EXPECT_EQ(r.text_set, 0);
    EXPECT_EQ(r.result_set, 0);
  }
}

// Every method that reads the instance record, term and debug among them,
// answers status 1 and result 1 on an instance that has none.
TEST_F(GraphClass, MethodsWithoutAnInstanceRecordGiveStatusOne) {
  int64_t bare_class = 0;
  char err[512] = "";
  ASSERT_EQ(zok_class_load_file((kFixtures + "/graphbar.so").c_str(), "graphbar", nullptr, 0,
                                &bare_class, err, sizeof err),
            HOST_OBJ_OK)
      << err;
  const int64_t id = make(bare_class);
  struct no_record {
    int32_t slot;
    std::vector<zok_method_arg> args;
  };
  // Every case has well-formed arguments for its slot, so the only fault left is the missing
  // record.
  const std::vector<no_record> cases = {
      {DEBUG, {}},
      {OPEN, {number(1), text(""), text("A.PLCURVE"), text("")}},
      {SELECTOR, {number(1), text(""), number(0)}},
      {UPDATE, {number(1), text(""), text("BYNEXT"), integer(0), integer(0)}},
      {SELECTOR_END, {}},
      {DISPLAY, {number(1), text("")}},
      {DISPLAY_END, {}},
      {CLOSE, {}},
      {GETLIST, {number(0)}},
  };
  for (const no_record& c : cases) {
    SCOPED_TRACE(c.slot);
    log_.clear();
    const zok_method_result r = call_method(id, c.slot, c.args);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.status_set, 1);
    EXPECT_EQ(r.status, 1.0);
    EXPECT_EQ(r.result_set, 0);
    // Exactly one line is logged per call: message 49 of group 667.
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], message(667, 49));
  }
  // Ending the object reads the record too, so the end also answers rc 1 and status 1.
  zok_method_result r{};
  ASSERT_EQ(zok_object_end(id, &r), HOST_OBJ_OK);
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.status, 1.0);
}

TEST_F(GraphClass, GetListGivesTheTreeUntilClose) {
  const int64_t id = make(class_);
  zok_method_result r = call_method(id, GETLIST, {number(0)});
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(r.result_set, 1);
  // The result carries the list id as a double; slistp resolves it to the host list.
  const int64_t root_id = static_cast<int64_t>(r.result);
  host_list* root = slistp(root_id, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->count, 12);  // the empty tree init built
  EXPECT_EQ(r.status_set, 0);

  // CLOSE frees the tree. After it, GETLIST returns 0, logs message 7060 of group 598, and the old
  // id resolves to no list.
  EXPECT_EQ(call_method(id, CLOSE, {}).rc, 0);
  log_.clear();
  r = call_method(id, GETLIST, {number(0)});
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(r.result_set, 1);
  EXPECT_EQ(r.result, 0.0);
  EXPECT_EQ(log_, std::vector<std::string>{message(598, 7060)});
  EXPECT_EQ(slistp(root_id, nullptr), nullptr);
}

// Frames need an open data set: before the first open and after close the
// starts fail with their texts and make no task; the rest change nothing.
TEST_F(GraphClass, FramesAndUpdatesWithNothingOpen) {
  const int64_t id = make(class_);
  // Frames started so far; the count must be the same after both rounds, showing that no start
  // made a task.
  const int64_t started = zok_frames_started();
  // Round 0 runs before any open and round 1 after the CLOSE that ends round 0.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    zok_method_result r = call_method(id, DISPLAY, {number(1), text("")});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, 1.0);
    EXPECT_STREQ(r.text, "Error: cannot open graphic display.");
    r = call_method(id, SELECTOR, {number(1), text(""), number(0)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status, 1.0);
    EXPECT_STREQ(r.text, "Error: cannot open selector.");
    // Without groups an update has nothing to move.
    r = call_method(id, UPDATE, {number(1), text(""), text("BYNEXT"), integer(0), integer(0)});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.status_set, 1);
    EXPECT_EQ(r.status, 0.0);
    EXPECT_EQ(r.text_length, 0);
    EXPECT_EQ(call_method(id, SELECTOR_END, {}).rc, 0);
    EXPECT_EQ(call_method(id, DISPLAY_END, {}).rc, 0);
    EXPECT_EQ(call_method(id, CLOSE, {}).rc, 0);
  }
  EXPECT_EQ(zok_frames_started(), started);
}

// A failed open: status 1 and the open's text, formatted into 200
// characters, the name as given.
TEST_F(GraphClass, OpenFailureGivesStatusOneAndAText) {
  const int64_t id = make(class_);
  zok_method_result r = call_method(id, OPEN, {number(1), text(""), text("PL.A.B"), text("")});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status, 1.0);
  EXPECT_STREQ(r.text, "ERROR: cannot find data set PL.A.B.");
  // The 403-character name makes the text longer than RSOG_TEXT_MAX, so the text is cut to exactly
  // that length; only the 28-character lead-in is checked.
  const std::string longest = "PL." + std::string(400, 'X');
  r = call_method(id, OPEN, {number(1), text(""), text(longest.c_str()), text("")});
  EXPECT_EQ(r.status, 1.0);
  EXPECT_EQ(r.text_length, RSOG_TEXT_MAX);
  EXPECT_EQ(std::string(r.text).substr(0, 28), "ERROR: cannot find data set ");
  // A name that is found but whose data set type the plot does not handle gives a different text.
  r = call_method(id, OPEN, {number(1), text(""), text("PL.OTHER"), text("")});
  EXPECT_STREQ(r.text, "ERROR: Plot action not yet defined for this type of dataset.");
}

}  // namespace
