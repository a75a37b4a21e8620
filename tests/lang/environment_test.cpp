// Environments of tasks: names, references, checked handles, the processor's
// state on them, their options, and their end with the step that made them.
#include <cstring>
#include <vector>

#include "core/control.h"
#include "lang_fixture.h"

namespace {

using lang_test::LogLines;

// Only the addresses are used, as two distinct task identities.
int task_a, task_b;  // two task contexts

// The name length passed here counts the terminating nul ("CMPSUBM" is 7 characters, length 8).
// The environment count rises once per distinct task and name pair, not per call.
TEST(Environments, ANameOfATaskIsOneEnvironmentWithReferences) {
  const int before = zok_lang_environments();
  host_environment* e1 = nullptr;
  host_environment* e2 = nullptr;
  host_environment* other = nullptr;
  ASSERT_EQ(xytrcrt(1, &task_a, "CMPSUBM", 8, 1024, &e1), 0);
  ASSERT_EQ(xytrcrt(1, &task_a, "cmpsubm", 8, 1024, &e2), 0);  // names are case-blind
  ASSERT_EQ(xytrcrt(1, &task_b, "CMPSUBM", 8, 1024, &other), 0);
  EXPECT_EQ(e1, e2);
  EXPECT_NE(e1, other);
  EXPECT_EQ(zok_lang_environments(), before + 2);

  // Deleting drops one reference; the environment stays alive and e2 still works until its last
  // reference is gone.
  EXPECT_EQ(xytrdel(e1), 0);  // one reference left
  EXPECT_EQ(xalinit(e2, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(xytrdel(e2), 0);  // the last
  EXPECT_EQ(zok_lang_environments(), before + 1);
  EXPECT_EQ(xytrdel(e2), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xytrdel(other), 0);
  EXPECT_EQ(zok_lang_environments(), before);
}

TEST(Environments, AFreedHandleIsRefusedWhateverIsMadeAfterIt) {
  host_environment* old = nullptr;
  ASSERT_EQ(xytrcrt(1, &task_a, "E", 2, 1024, &old), 0);
  ASSERT_EQ(xytrdel(old), 0);
  host_environment* fresh = nullptr;
  ASSERT_EQ(xytrcrt(1, &task_a, "E", 2, 1024, &fresh), 0);  // takes the freed slot
  EXPECT_NE(old, fresh);
  // xalbufs fills request[1], and xalstup takes the whole thirteen-element array.
  int64_t request[13] = {};
  int32_t status = 0;
  EXPECT_EQ(xalinit(old, nullptr, nullptr, nullptr), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xalterm(old), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xalbufs(old, "x", 1, &request[1]), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xalstup(old, request), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xalproc(old, 0), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xalstat(old, &status), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xyrnset("LINESIZE", 8, nullptr, nullptr, 0, old, 80), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xyrcset("X", 1, nullptr, nullptr, 1, "v", 1, old), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xytrdel(old), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xytrdel(nullptr), HOST_LANG_BAD_HANDLE);
  // An address that never came from xytrcrt is refused like a freed one.
  EXPECT_EQ(xytrdel(reinterpret_cast<host_environment*>(uintptr_t{0xFFFFF})), HOST_LANG_BAD_HANDLE);
  EXPECT_EQ(xytrdel(fresh), 0);
}

TEST(Environments, MakingRefusesBadArguments) {
  // Set to non-null beforehand so the test shows a refused call clears the output to null.
  host_environment* e = reinterpret_cast<host_environment*>(1);
  EXPECT_EQ(xytrcrt(1, &task_a, "X", 2, 1024, nullptr), HOST_LANG_INVALID);
  EXPECT_EQ(xytrcrt(1, &task_a, nullptr, 2, 1024, &e), HOST_LANG_INVALID);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(xytrcrt(1, &task_a, "", 1, 1024, &e), HOST_LANG_INVALID);
  EXPECT_EQ(xytrcrt(1, &task_a, "X", 0, 1024, &e), HOST_LANG_INVALID);
  EXPECT_EQ(xytrcrt(2, &task_a, "X", 2, 1024, &e), HOST_LANG_INVALID);
  EXPECT_EQ(xytrcrt(1, &task_a, "X", 2, 0, &e), HOST_LANG_INVALID);
}

// A second xalinit on the shared environment is refused as active. The processor then runs until
// the last user calls xalterm, not the first.
TEST(Environments, TheProcessorStaysActiveForAnotherReference) {
  host_environment* first = nullptr;
  host_environment* second = nullptr;
  ASSERT_EQ(xytrcrt(1, &task_a, "SHARED", 7, 1024, &first), 0);
  EXPECT_EQ(xalinit(first, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(xytrcrt(1, &task_a, "SHARED", 7, 1024, &second), 0);
  EXPECT_EQ(xalinit(second, nullptr, nullptr, nullptr), HOST_LANG_ACTIVE);

  // The first user ends: the second still runs code.
  EXPECT_EQ(xalterm(first), 0);
  EXPECT_EQ(xytrdel(first), 0);
  int64_t request[13] = {};
  const char* text = "%let still = running;";
  EXPECT_EQ(xalbufs(second, text, static_cast<int64_t>(std::strlen(text)), &request[1]), 0);
  EXPECT_EQ(xalstup(second, request), 0);
  EXPECT_EQ(xalproc(second, 0), 0);
  EXPECT_STREQ(zok_lang_symbol(second, "STILL"), "running");

  // The last user ends it.
  EXPECT_EQ(xalterm(second), 0);
  // After the last xalterm the handle is still valid for xytrdel, but queuing and running are
  // refused as not active.
  EXPECT_EQ(xalbufs(second, text, 1, &request[1]), HOST_LANG_NOT_ACTIVE);
  EXPECT_EQ(xalproc(second, 0), HOST_LANG_NOT_ACTIVE);
  EXPECT_EQ(xytrdel(second), 0);
}

// Lines queued by xalbufs run only after xalstup and xalproc. A statement split over queued lines
// is joined, so "&a" followed by "2;" gives "1 2".
TEST(Environments, QueuedLinesRunTogetherAndTheQueueEmpties) {
  lang_test::Environment env;
  int64_t request[13] = {};
  const char* lines[] = {"%let a = 1;", "%let b = &a", "2;"};
  for (const char* l : lines)
    EXPECT_EQ(xalbufs(env.handle(), l, static_cast<int64_t>(std::strlen(l)), &request[1]), 0);
  EXPECT_EQ(zok_lang_symbol(env.handle(), "A"), nullptr);  // queued, not run
  EXPECT_EQ(xalstup(env.handle(), request), 0);
  EXPECT_EQ(xalproc(env.handle(), 0), 0);
  EXPECT_STREQ(zok_lang_symbol(env.handle(), "B"), "1 2");  // one line each: "1\n2"
  EXPECT_EQ(xalproc(env.handle(), 0), 0);                   // nothing left to run
  // Preset to 7 so the check shows xalstat really writes the status.
  int32_t status = 7;
  EXPECT_EQ(xalstat(env.handle(), &status), 0);
  EXPECT_EQ(status, 0);

  EXPECT_EQ(xalbufs(env.handle(), "x", -1, &request[1]), HOST_LANG_INVALID);
  EXPECT_EQ(xalbufs(env.handle(), nullptr, 3, &request[1]), HOST_LANG_INVALID);
  EXPECT_EQ(xalbufs(env.handle(), "x", 1, nullptr), HOST_LANG_INVALID);
  EXPECT_EQ(xalstup(env.handle(), nullptr), HOST_LANG_INVALID);
  EXPECT_EQ(xalstat(env.handle(), nullptr), HOST_LANG_INVALID);
}

TEST(Environments, OptionsBelongToTheEnvironmentOnly) {
  lang_test::Environment env;
  int rc = 1;
  const int session_linesize = xoptigt("LINESIZE", &rc);
  ASSERT_EQ(rc, 0);
  // The return of zok_lang_option tells the kind: 1 numeric, 2 text, 0 absent. The flags passed on
  // set come back, and lookup ignores case.
  EXPECT_EQ(xyrnset("LINESIZE", 8, nullptr, nullptr, 4, env.handle(), 132), 0);
  // Only the first 3 characters of "abc def" are taken as the value.
  EXPECT_EQ(xyrcset("MyText", 6, nullptr, nullptr, 1, "abc def", 3, env.handle()), 0);
  double n = 0;
  const char* text = nullptr;
  int32_t flags = 0;
  EXPECT_EQ(zok_lang_option(env.handle(), "linesize", &n, &text, &flags), 1);
  EXPECT_EQ(n, 132);
  EXPECT_EQ(flags, 4);
  EXPECT_EQ(zok_lang_option(env.handle(), "MYTEXT", &n, &text, &flags), 2);
  EXPECT_STREQ(text, "abc");
  EXPECT_EQ(flags, 1);
  EXPECT_EQ(zok_lang_option(env.handle(), "PAGESIZE", &n, &text, &flags), 0);
  EXPECT_EQ(xoptigt("LINESIZE", &rc), session_linesize);  // the session's is unchanged

  EXPECT_EQ(xyrnset("", 0, nullptr, nullptr, 0, env.handle(), 1), HOST_LANG_INVALID);
  // A name with a blank in it is refused.
  EXPECT_EQ(xyrnset("BAD NAME", 8, nullptr, nullptr, 0, env.handle(), 1), HOST_LANG_INVALID);
  EXPECT_EQ(xyrcset("X", 1, nullptr, nullptr, 1, nullptr, 2, env.handle()), HOST_LANG_INVALID);
}

TEST(Environments, OptionsStatementsReplaceAWordByItsNoForm) {
  // "NOname" and "name" replace each other, in either order and across
  // statements; other options stay; a value is kept as text.
  struct Case {
    const char* program;
    std::vector<const char*> present, absent;
  } cases[] = {
      {"options notes; options nonotes;", {"NONOTES"}, {"NOTES"}},
      {"options nonotes; options notes;", {"NOTES"}, {"NONOTES"}},
      {"options notes source nonotes;", {"NONOTES", "SOURCE"}, {"NOTES"}},
      {"options nosource; options source nosource;", {"NOSOURCE"}, {"SOURCE"}},
      {"options nodate linesize=80; options date;", {"DATE", "LINESIZE"}, {"NODATE"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    lang_test::Environment env;
    lang_test::LogLines log;
    EXPECT_EQ(env.run(c.program), 0) << log.all();
    double n = 0;
    const char* text = nullptr;
    int32_t flags = 0;
    for (const char* name : c.present) EXPECT_NE(zok_lang_option(env.handle(), name, &n, &text, &flags), 0) << name;
    for (const char* name : c.absent) EXPECT_EQ(zok_lang_option(env.handle(), name, &n, &text, &flags), 0) << name;
  }
  // Set by an OPTIONS statement, linesize is stored as text (kind 2), unlike the numeric value
  // xyrnset gives it above.
  lang_test::Environment env;
  EXPECT_EQ(env.run("options linesize=80;"), 0);
  double n = 0;
  const char* text = nullptr;
  int32_t flags = 0;
  ASSERT_EQ(zok_lang_option(env.handle(), "LINESIZE", &n, &text, &flags), 2);
  EXPECT_STREQ(text, "80");
}

// A step is pushed on the control block's list, and an environment made with a null task belongs
// to it. Finishing the step frees it, even though it is still initialized and was never deleted.
TEST(Environments, TheStepRunnerFreesWhatAStepLeaves) {
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "RSKT");
  gcb->step = &step;
  host_environment* left = nullptr;
  ASSERT_EQ(xytrcrt(1, nullptr, "CMPSUBM", 8, 1024, &left), 0);  // the current step's
  EXPECT_EQ(xalinit(left, nullptr, nullptr, nullptr), 0);
  const int live = zok_lang_environments();
  // The step is unlinked from the list before it is finished.
  gcb->step = step.next;
  zok_step_finish(&step);
  EXPECT_EQ(zok_lang_environments(), live - 1);
  EXPECT_EQ(xalterm(left), HOST_LANG_BAD_HANDLE);
}

// Queue sink callback: arg is the vector the test passed in, and each line is appended with its
// given length.
void collect(void* arg, host_environment*, const char* text, int64_t length) {
  static_cast<std::vector<std::string>*>(arg)->emplace_back(text, static_cast<size_t>(length));
}

TEST(Environments, TheQueueSinkSeesEveryLine) {
  std::vector<std::string> seen;
  zok_lang_queue_sink(collect, &seen);
  {
    lang_test::Environment env;
    LogLines log;
    env.run("%let a = 1;\n%let b = 2;");
  }
  // The sink is removed while seen is still in scope, so no later line can be appended to it.
  zok_lang_queue_sink(nullptr, nullptr);
  // The program's text is split at the line end, and each line reaches the sink without it.
  EXPECT_EQ(seen, (std::vector<std::string>{"%let a = 1;", "%let b = 2;"}));
}

}  // namespace
