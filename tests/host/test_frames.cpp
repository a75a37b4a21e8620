// Frame tasks, headless: starting the built-in frames of ZOKHELP by entry
// with the parameter lists their starters build, task numbers, control
// handed and recorded, ending (the parameter list is freed), YLDCURVE run to
// completion, frame programs of the test's own, and task blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "zok/frame.h"
#include "zok/list.h"
#include "zok/task.h"

namespace {

host_frame_name name16(const char* text) {
  host_frame_name n{};
  n.length = static_cast<int16_t>(std::strlen(text));
  std::memcpy(n.text, text, static_cast<size_t>(n.length));
  return n;
}

const host_frame_name kCatalog = name16("RSKGRAF");

// A parameter list as the display and selector starters build it.
int64_t parameters(const char* entry, const char* third, int64_t value) {
  host_list* l = nullptr;
  EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_GLOBAL), SL_OK);
  const host_list_name* cached_entry = nullptr;
  const host_list_name* cached_type = nullptr;
  EXPECT_EQ(zebcache(nullptr, 3, &cached_entry), SL_OK);
  EXPECT_EQ(zebcache(nullptr, 121, &cached_type), SL_OK);
  EXPECT_EQ(slinsi(l, 17, -1, "RSKGOBJ", 7), SL_OK);
  EXPECT_EQ(slinsi(l, 4242, -1, "BYNAV", 5), SL_OK);
  EXPECT_EQ(slinsi(l, value, -1, third, static_cast<int32_t>(std::strlen(third))), SL_OK);
  EXPECT_EQ(slinsc(l, "ZOKHELP", 7, -1, "LIBNAME", 7), SL_OK);
  EXPECT_EQ(slinsc(l, "RSKGRAF", 7, -1, "CATALOG", 7), SL_OK);
  EXPECT_EQ(slinsc(l, entry, static_cast<int32_t>(std::strlen(entry)), -1,
                   reinterpret_cast<const char*>(cached_entry), SL_CACHED_NAME),
            SL_OK);
  EXPECT_EQ(slinsc(l, "FRAME", 5, -1, reinterpret_cast<const char*>(cached_type), SL_CACHED_NAME),
            SL_OK);
  return l->id;
}

host_task* start(const char* entry, int64_t list, void* area = nullptr) {
  host_frame_name e = name16(entry);
  return fmctsk2(fmtskg(), "ZOKHELP ", &kCatalog, &e, "FRAME   ", 'A', 0, 'C', 32, area, list);
}

TEST(Frames, DisplayFrameLivesUntilEndedAndFreesItsList) {
  const int64_t live = zok_list_live();
  const int64_t list = parameters("BYDSPPLC", "TABNO", 1);
  std::vector<char> area(2392, 0);
  host_task* task = start("BYDSPPLC", list, area.data());
  ASSERT_NE(task, nullptr);
  const int64_t number = fmtskn(fmtskf(nullptr), task);
  EXPECT_GE(number, 1);
  EXPECT_EQ(fmtskc(number), 1);
  EXPECT_EQ(fmtskn(nullptr, task), number);

  zok_frame_info info;
  ASSERT_EQ(zok_frame_query(number, &info), HOST_FRAME_OK);
  EXPECT_STREQ(info.library, "ZOKHELP");
  EXPECT_STREQ(info.catalog, "RSKGRAF");
  EXPECT_STREQ(info.entry, "BYDSPPLC");
  EXPECT_EQ(info.alive, 1);
  EXPECT_EQ(info.started, 1);
  EXPECT_EQ(info.area_given, 1);
  EXPECT_EQ(info.list_id, list);
  EXPECT_EQ(info.task, task);
  EXPECT_EQ(info.parent, fmtskg());
  // What it received, item by item.
  const auto received = nlohmann::json::parse(info.received);
  std::vector<std::string> names;
  for (const auto& item : received["items"]) names.push_back(item["name"].get<std::string>());
  EXPECT_EQ(names, (std::vector<std::string>{"RSKGOBJ", "BYNAV", "TABNO", "LIBNAME", "CATALOG",
                                             "ENTRY", "TYPE"}));

  // Control handed to it is recorded.
  host_task_block* caller = fmtskf(nullptr);
  EXPECT_EQ(fmtskk(number, 0, caller->task), HOST_FRAME_OK);
  ASSERT_EQ(zok_frame_query(number, &info), HOST_FRAME_OK);
  EXPECT_EQ(info.controls, 1);
  EXPECT_EQ(info.last_from, caller->task);

  EXPECT_EQ(zok_list_live(), live + 1);  // the parameter list, until the end
  EXPECT_EQ(fmtskb(number, 0), HOST_FRAME_OK);
  EXPECT_EQ(zok_list_live(), live);
  EXPECT_EQ(fmtskc(number), 0);
  EXPECT_EQ(fmtskn(nullptr, task), 0);
  ASSERT_EQ(zok_frame_query(number, &info), HOST_FRAME_OK);
  EXPECT_EQ(info.alive, 0);

  // An ended task answers "not alive" and nothing changes.
  EXPECT_EQ(fmtskb(number, 0), HOST_FRAME_NOT_ALIVE);
  EXPECT_EQ(fmtskk(number, 0, caller->task), HOST_FRAME_NOT_ALIVE);
  ASSERT_EQ(zok_frame_query(number, &info), HOST_FRAME_OK);
  EXPECT_EQ(info.controls, 1);
}

TEST(Frames, EveryViewerEntryStartsAndNumbersNeverRepeat) {
  int64_t last = zok_frames_started();
  for (const char* entry : {"BYDSPPLC", "BYDSPPLS", "BYDSPPDF", "BYDSPSIM", "BYTABCC"}) {
    SCOPED_TRACE(entry);
    host_task* t = start(entry, parameters(entry, "SHARE", 0));
    ASSERT_NE(t, nullptr);
    const int64_t n = fmtskn(nullptr, t);
    EXPECT_EQ(n, last + 1);
    last = n;
    EXPECT_EQ(fmtskb(n, 0), HOST_FRAME_OK);
  }
  for (int64_t bad : {int64_t{0}, int64_t{-1}, last + 1, int64_t{1} << 40}) {
    EXPECT_EQ(fmtskc(bad), 0);
    EXPECT_EQ(fmtskb(bad, 0), HOST_FRAME_NOT_ALIVE);
    EXPECT_EQ(fmtskk(bad, 0, nullptr), HOST_FRAME_NOT_ALIVE);
  }
}

TEST(Frames, StartsThatFindNoFrameGiveNoTask) {
  const int64_t started = zok_frames_started();
  const int64_t list = parameters("BYDSPPLC", "TABNO", 1);
  host_frame_name entry = name16("BYDSPPLC"), unknown = name16("NOSUCH"), empty{}, longname{};
  longname.length = 40;
  host_frame_name other_catalog = name16("OTHER");
  struct start_case {
    const char* what;
    const char* library;
    const host_frame_name* catalog;
    const host_frame_name* entry;
    const char* type;
  };
  const start_case cases[] = {
      {"unknown entry", "ZOKHELP ", &kCatalog, &unknown, "FRAME   "},
      {"other catalog", "ZOKHELP ", &other_catalog, &entry, "FRAME   "},
      {"other library", "SASHELP ", &kCatalog, &entry, "FRAME   "},
      {"not a frame", "ZOKHELP ", &kCatalog, &entry, "PROGRAM "},
      {"empty entry", "ZOKHELP ", &kCatalog, &empty, "FRAME   "},
      {"entry too long", "ZOKHELP ", &kCatalog, &longname, "FRAME   "},
      {"null entry", "ZOKHELP ", &kCatalog, nullptr, "FRAME   "},
      {"null library", nullptr, &kCatalog, &entry, "FRAME   "},
  };
  for (const start_case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fmctsk2(nullptr, c.library, c.catalog, c.entry, c.type, 'A', 0, 'C', 32, nullptr, list),
              nullptr);
  }
  // Lower case and trailing blanks name the same frame.
  host_frame_name lower = name16("bydspplc  ");
  host_frame_name cat = name16("rskgraf");
  host_task* t = fmctsk2(nullptr, "zokhelp", &cat, &lower, "frame", 'A', 0, 'C', 32, nullptr, list);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(zok_frames_started(), started + 1);
  fmtskb(fmtskn(nullptr, t), 0);
}

// A display or selector frame whose parameter list does not name it, or
// that has none, does not start; the list stays the caller's.
TEST(Frames, ViewerFramesCheckTheirParameterList) {
  const int64_t live = zok_list_live();
  const int64_t other = parameters("BYDSPPLS", "TABNO", 1);
  EXPECT_EQ(start("BYDSPPLC", other), nullptr);
  EXPECT_EQ(start("BYDSPPLC", 0), nullptr);
  host_list* bare = nullptr;
  ASSERT_EQ(slnewl(&bare, nullptr, SL_NEW_GLOBAL), SL_OK);
  EXPECT_EQ(start("BYTABCC", bare->id), nullptr);
  EXPECT_EQ(zok_list_live(), live + 2);
  slfree(other, 0, nullptr);
  slfree(bare->id, 0, nullptr);
}

// YLDCURVE runs to completion through zebxqf and answers in its list.
TEST(Frames, YieldCurveReturnsRcAndMessage) {
  host_list* params = nullptr;
  host_list* curve = nullptr;
  ASSERT_EQ(slnewl(&params, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slnewl(&curve, nullptr, SL_NEW_TASK), SL_OK);
  for (double y : {0.01, 0.015, 0.02}) slinsd(curve, y, -1, nullptr, 0);
  slinsi(params, 9, -1, "RSKGOBJ", 7);
  slinsi(params, curve->id, -1, "RSKGYLD", 7);
  alignas(8) char area[208] = {};
  std::memcpy(area + ZEBXQF_LIST_OFFSET, &params->id, sizeof params->id);
  host_frame_name entry = name16("YLDCURVE");
  const int64_t started = zok_frames_started();
  ASSERT_EQ(zebxqf("ZOKHELP ", &kCatalog, &entry, "FRAME   ", fmtskg(), 0, 0, area, 0, 0), 0);
  EXPECT_EQ(zok_frames_started(), started);  // no numbered task
  int64_t rc = -1;
  const char* msg = nullptr;
  int32_t len = 0;
  ASSERT_EQ(slgni(params, "RC", 2, 1, 1, &rc), SL_OK);
  ASSERT_EQ(slgnc(params, "RC_MSG", 6, 1, 1, &msg, &len), SL_OK);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(std::string(msg, size_t(len)), "YLDCURVE: the yield curve list holds 3 items.");
  ASSERT_NE(slistp(params->id, nullptr), nullptr);  // the caller's still

  // Without a yield-curve list: RC 4, and the items are set again, not added.
  slfree(curve->id, 0, nullptr);
  ASSERT_EQ(zebxqf("ZOKHELP ", &kCatalog, &entry, "FRAME   ", nullptr, 0, 0, area, 0, 0), 0);
  ASSERT_EQ(slgni(params, "RC", 2, 1, 1, &rc), SL_OK);
  ASSERT_EQ(slgnc(params, "RC_MSG", 6, 1, 1, &msg, &len), SL_OK);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(std::string(msg, size_t(len)), "YLDCURVE: no yield curve list was given.");
  EXPECT_EQ(params->count, 4);

  // Failures come back as 16-bit host results.
  host_frame_name unknown = name16("NOCURVE");
  EXPECT_EQ(zebxqf("ZOKHELP ", &kCatalog, &unknown, "FRAME   ", nullptr, 0, 0, area, 0, 0),
            HOST_FRAME_NO_ENTRY & 0xFFFF);
  EXPECT_EQ(zebxqf("ZOKHELP ", &kCatalog, &entry, "FRAME   ", nullptr, 0, 0, nullptr, 0, 0),
            HOST_FRAME_ARGUMENT & 0xFFFF);
  int64_t dead = params->id;
  slfree(params->id, 0, nullptr);
  std::memcpy(area + ZEBXQF_LIST_OFFSET, &dead, sizeof dead);
  EXPECT_EQ(zebxqf("ZOKHELP ", &kCatalog, &entry, "FRAME   ", nullptr, 0, 0, area, 0, 0),
            HOST_FRAME_REFUSED & 0xFFFF);
}

// A frame program of the test's own: what each routine sees.
struct trace {
  std::vector<std::string> calls;
  host_task* current_in_start = nullptr;
  int64_t number_in_start = -1;
  char area_byte = 0;
  bool refuse = false;
};

int32_t traced_start(zok_frame_run* run) {
  auto* t = static_cast<trace*>(run->program_data);
  t->calls.push_back(std::string("start ") + run->entry);
  t->current_in_start = fmtskg();
  t->number_in_start = run->number;
  if (run->area) t->area_byte = static_cast<char*>(run->area)[0];
  run->data = t;
  return t->refuse ? 1 : 0;
}
void traced_control(zok_frame_run* run, int32_t flags, host_task* from) {
  auto* t = static_cast<trace*>(run->data);
  t->calls.push_back("control " + std::to_string(flags) + (from == run->parent ? " parent" : " other") +
                     (fmtskg() == run->task ? " current" : ""));
}
void traced_end(zok_frame_run* run) {
  static_cast<trace*>(run->data)->calls.push_back("end");
  fmtskb(run->number, 0);  // ending itself again finds it gone
}

TEST(Frames, RegisteredProgramsRunAsTasks) {
  trace t;
  zok_frame_program program{traced_start, traced_control, traced_end, &t};
  ASSERT_EQ(zok_frame_register("TESTLIB", "MINE", "PROBE", &program), HOST_FRAME_OK);
  host_frame_name cat = name16("MINE"), entry = name16("PROBE");
  char area[4] = {'x'};
  host_task* task = fmctsk2(nullptr, "TESTLIB ", &cat, &entry, "FRAME   ", 'A', 0, 'C', 32, area, 0);
  ASSERT_NE(task, nullptr);
  const int64_t number = fmtskn(nullptr, task);
  EXPECT_EQ(t.current_in_start, task);  // the frame's task is current in its routines
  EXPECT_EQ(t.number_in_start, number);
  EXPECT_EQ(t.area_byte, 'x');
  EXPECT_NE(fmtskg(), task);
  zok_frame_info info;
  ASSERT_EQ(zok_frame_query(number, &info), HOST_FRAME_OK);
  EXPECT_STREQ(info.received, "");  // it had no parameter list
  EXPECT_EQ(fmtskk(number, 3, info.parent), HOST_FRAME_OK);
  EXPECT_EQ(fmtskk(number, 0, task), HOST_FRAME_OK);
  EXPECT_EQ(fmtskb(number, 0), HOST_FRAME_OK);
  EXPECT_EQ(t.calls, (std::vector<std::string>{"start PROBE", "control 3 parent current",
                                               "control 0 other current", "end"}));

  // A program that refuses gives no task; the number it had is not given again.
  t.refuse = true;
  EXPECT_EQ(fmctsk2(nullptr, "TESTLIB ", &cat, &entry, "FRAME   ", 'A', 0, 'C', 32, nullptr, 0),
            nullptr);
  ASSERT_EQ(zok_frame_query(number + 1, &info), HOST_FRAME_OK);
  EXPECT_EQ(info.started, 0);
  EXPECT_EQ(info.alive, 0);
  EXPECT_EQ(fmtskc(number + 1), 0);

  // Removed, it is gone; a registration of built-in names replaces them.
  ASSERT_EQ(zok_frame_register("TESTLIB", "MINE", "PROBE", nullptr), HOST_FRAME_OK);
  t.refuse = false;
  EXPECT_EQ(fmctsk2(nullptr, "TESTLIB ", &cat, &entry, "FRAME   ", 'A', 0, 'C', 32, nullptr, 0),
            nullptr);
  EXPECT_EQ(zok_frame_register("TESTLIB", "MINE", "", &program), HOST_FRAME_ARGUMENT);
  EXPECT_EQ(zok_frame_register("TOOLONGLIB", "MINE", "PROBE", &program), HOST_FRAME_ARGUMENT);
  EXPECT_EQ(zok_frame_register(nullptr, "MINE", "PROBE", &program), HOST_FRAME_ARGUMENT);
}

TEST(Frames, TaskBlocksBelongToTheirTasks) {
  host_task_block* current = fmtskf(nullptr);
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current, fmtskf(fmtskg()));
  EXPECT_EQ(current->task, fmtskg());
  EXPECT_EQ(current->number, 0);
  current->flags |= 0x40000;
  EXPECT_EQ(fmtskf(fmtskg())->flags & 0x40000, 0x40000u);
  current->flags &= ~0x40000u;

  host_task* t = start("BYTABCC", parameters("BYTABCC", "SHARE", 0));
  ASSERT_NE(t, nullptr);
  host_task_block* block = fmtskf(t);
  EXPECT_EQ(block->task, t);
  EXPECT_EQ(block->number, fmtskn(nullptr, t));
  EXPECT_NE(block, current);
  fmtskb(block->number, 0);
  EXPECT_EQ(fmtskf(t), block);  // the record outlives the task
}

// Outside a frame the current task is the thread's own task record: the
// task services take it, each thread has its own, and the block of a
// thread's task goes with the thread (a later thread's record, at whatever
// address, starts with a clean block).
TEST(Frames, OutsideFramesTheCurrentTaskIsTheThreadsTaskRecord) {
  ASSERT_EQ(fmtskg(), wtcur());
  int marker = 0;
  ASSERT_EQ(wtidtst(fmtskg(), 3, &marker), 0);
  void* value = nullptr;
  EXPECT_EQ(wtidtgt(nullptr, 3, &value), 0);
  EXPECT_EQ(value, &marker);
  EXPECT_EQ(wtidtst(fmtskg(), 3, nullptr), 0);

  host_task* mine = fmtskg();
  for (int round = 0; round < 3; ++round) {
    host_task* theirs = nullptr;
    uint32_t flags_seen = 0xFFFFFFFFu;
    std::thread([&] {
      theirs = fmtskg();
      host_task_block* b = fmtskf(nullptr);
      flags_seen = b ? b->flags : 0xFFFFFFFFu;
      if (b) b->flags |= 0x40000;
    }).join();
    EXPECT_EQ(flags_seen, 0u) << round;
    EXPECT_NE(theirs, mine);
    EXPECT_NE(theirs, nullptr);
  }
}

TEST(Frames, EndOfSessionEndsLiveFrames) {
  const int64_t live_lists = zok_list_live();
  host_task* a = start("BYDSPSIM", parameters("BYDSPSIM", "TABNO", 2));
  host_task* b = start("BYTABCC", parameters("BYTABCC", "SHARE", 0));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(zok_frames_live(), 2);
  zok_frames_end_all();
  EXPECT_EQ(zok_frames_live(), 0);
  EXPECT_EQ(zok_list_live(), live_lists);
}

}  // namespace
