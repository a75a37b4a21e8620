// The trace convention, the logger forwarders, the text and ARM writers and
// the trace writers for formats whose "%s" take 8-bit texts.
#include <functional>
#include <string>

#include "riskserver/server_test_util.h"
#include "riskserver/trace.h"
#include "test_hooks.h"

namespace {

// Characters outside ASCII become '?'; the result is used only to label a failing case.
std::string narrow(const std::u32string& s) {
  std::string out;
  for (char32_t c : s) out.push_back(c < 128 ? static_cast<char>(c) : '?');
  return out;
}

// A null output only asks for the length n, which does not count the terminator. The buffer of n +
// 1 is prefilled with '?', so the check on out[n] shows that the writer stored the terminator
// itself.
std::u32string rewrite(const std::u32string& format) {
  const uint64_t n = voiTraceRewrite(format.data(), format.size(), nullptr);
  std::u32string out(n + 1, U'?');
  EXPECT_EQ(voiTraceRewrite(format.data(), format.size(), out.data()), n);
  EXPECT_EQ(out[n], U'\0');
  out.resize(n);
  return out;
}

// ---- the rewrite and the written lines ---------------------------------------

struct WriterCase {
  // format is passed to the rewrite and to both writers. rewritten is the expected rewrite, and
  // line is the text each writer must journal.
  const char32_t* format;
  const char32_t* rewritten;
  std::function<void(qk_journal*, dwp_monitor*)> write;  // both writers, same arguments
  const char* line;
};

// The rewrite adds h to each %s and keeps its flags, width and precision. %ls, %% and a trailing
// lone % stay unchanged. For example "%%%s" becomes "%%%hs", and "[%5.2s]" writes "[   xy]".
TEST(TraceWriters, EachStringDirectiveTakesAnEightBitText) {
  const WriterCase cases[] = {
      {U"name=%s.", U"name=%hs.",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"name=%s.", "abc");
         voiTraceHVXMonitor(m, U"name=%s.", "abc");
       },
       "name=abc."},
      {U"[%-20s]", U"[%-20hs]",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"[%-20s]", "left");
         voiTraceHVXMonitor(m, U"[%-20s]", "left");
       },
       "[left                ]"},
      {U"text=%.*s", U"text=%.*hs",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"text=%.*s", 3, "abcdef");
         voiTraceHVXMonitor(m, U"text=%.*s", 3, "abcdef");
       },
       "text=abc"},
      {U"[%5.2s]", U"[%5.2hs]",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"[%5.2s]", "xyz");
         voiTraceHVXMonitor(m, U"[%5.2s]", "xyz");
       },
       "[   xy]"},
      {U"wide %ls", U"wide %ls",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"wide %ls", U"text");
         voiTraceHVXMonitor(m, U"wide %ls", U"text");
       },
       "wide text"},
      {U"100%%s", U"100%%s",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"100%%s");
         voiTraceHVXMonitor(m, U"100%%s");
       },
       "100%s"},
      {U"%%%s", U"%%%hs",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"%%%s", "x");
         voiTraceHVXMonitor(m, U"%%%s", "x");
       },
       "%x"},
      {U"rc=%d %s", U"rc=%d %hs",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"rc=%d %s", 42, "ok");
         voiTraceHVXMonitor(m, U"rc=%d %s", 42, "ok");
       },
       "rc=42 ok"},
      {U"no directive", U"no directive",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"no directive");
         voiTraceHVXMonitor(m, U"no directive");
       },
       "no directive"},
      {U"cut off %", U"cut off %",
       [](qk_journal* j, dwp_monitor* m) {
         voiTraceHVXJnl(j, U"cut off %");
         voiTraceHVXMonitor(m, U"cut off %");
       },
       "cut off %"},
  };
  qk_journal* journal = new_journal();
  ASSERT_NE(journal, nullptr);
  CountingPool pool;
  dwp_monitor monitor{&pool.base, nullptr, journal};
  for (const WriterCase& c : cases) {
    SCOPED_TRACE(narrow(c.format));
    EXPECT_EQ(rewrite(c.format), std::u32string(c.rewritten));
    journal_clear(journal);
    c.write(journal, &monitor);
    const std::vector<std::string> lines = journal_lines(journal);
    // The monitor writer and the journal writer both write to the same journal, so each case gives
    // two identical lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], c.line);
    EXPECT_EQ(lines[1], c.line);
  }
  EXPECT_EQ(pool.allocs, 0);  // short formats use the local buffer
  release_journal(journal);
}

// A format of k characters before one "%s" needs k + 4 characters rewritten,
// terminator included.
std::u32string format_needing(uint64_t need) { return std::u32string(need - 4, U'x') + U"%s"; }

TEST(TraceWriters, TheLocalBufferHoldsRewrittenFormatsBelow250Characters) {
  qk_journal* journal = new_journal();
  ASSERT_NE(journal, nullptr);
  // need counts the rewritten format plus its terminator, and local compares it with
  // RSK_TRACE_LOCAL. The values 249 and 250 lie on either side of the limit the test name gives,
  // and 600 is far past it.
  for (uint64_t need : {uint64_t{249}, uint64_t{250}, uint64_t{600}}) {
    SCOPED_TRACE(need);
    const std::u32string format = format_needing(need);
    // For example, need 249 gives 245 x's plus "%s", 247 characters. The rewrite to "%hs" makes
    // 248, and the terminator makes 249.
    ASSERT_EQ(voiTraceRewrite(format.data(), format.size(), nullptr) + 1, need);
    const std::string expected = std::string(need - 4, 'x') + "abc";
    const bool local = need < RSK_TRACE_LOCAL;

    // The monitor's form: a long format is rewritten in a block of the pool.
    CountingPool pool;
    dwp_monitor monitor{&pool.base, nullptr, journal};
    journal_clear(journal);
    voiTraceHVXMonitor(&monitor, format.c_str(), "abc");
    EXPECT_EQ(pool.allocs, local ? 0 : 1);
    EXPECT_EQ(pool.frees, pool.allocs);
    if (!local) {
      // The block holds need characters of four bytes each, so need 600 takes 2400 zeroed bytes.
      EXPECT_EQ(pool.last_size, static_cast<int64_t>(need * sizeof(char32_t)));
      EXPECT_EQ(pool.last_flags, HOST_POOL_ZERO);
    }
    EXPECT_EQ(journal_lines(journal), std::vector<std::string>{expected});

    // A pool that refuses: a long format writes nothing, a short one is written.
    pool.refuse = true;
    journal_clear(journal);
    voiTraceHVXMonitor(&monitor, format.c_str(), "abc");
    // A local-size format is written even when the pool refuses, because it never asks the pool.
    EXPECT_EQ(journal_lines(journal).size(), local ? 1u : 0u);

    // The journal's form writes a fixed notice for a long format.
    journal_clear(journal);
    voiTraceHVXJnl(journal, format.c_str(), "abc");
    EXPECT_EQ(journal_lines(journal),
              std::vector<std::string>{
                  local ? expected
                        : "***** Trace format string exceeded maximum length - ignoring ..."});
  }
  release_journal(journal);
}

// A null monitor, a monitor with no journal, a null journal or a null format each write nothing
// and allocate nothing.
TEST(TraceWriters, NothingToWriteThroughWritesNothing) {
  qk_journal* journal = new_journal();
  ASSERT_NE(journal, nullptr);
  CountingPool pool;
  dwp_monitor no_journal{&pool.base, nullptr, nullptr};
  voiTraceHVXMonitor(nullptr, U"%s", "x");
  voiTraceHVXMonitor(&no_journal, U"%s", "x");
  voiTraceHVXJnl(nullptr, U"%s", "x");
  dwp_monitor monitor{&pool.base, nullptr, journal};
  voiTraceHVXMonitor(&monitor, nullptr);
  voiTraceHVXJnl(journal, nullptr);
  EXPECT_TRUE(journal_lines(journal).empty());
  EXPECT_EQ(pool.allocs, 0);
  release_journal(journal);
}

// ---- the context forwarders -------------------------------------------------

struct TraceSeen {
  dwp_context* context = nullptr;
  const void* second = nullptr;
  void* handle = nullptr;
  int first = 0;
  const char* text = nullptr;
  int calls = 0;
} trace_seen;

// va_copy lets the arguments be read without consuming the caller's list. They are read as an int
// and then a text, matching what the test passes.
void record_trace(dwp_context* context, const void* second, void* handle, va_list* args) {
  trace_seen.context = context;
  trace_seen.second = second;
  trace_seen.handle = handle;
  va_list copy;
  va_copy(copy, *args);
  trace_seen.first = va_arg(copy, int);
  trace_seen.text = va_arg(copy, const char*);
  va_end(copy);
  ++trace_seen.calls;
}

// The HVX form passes the context's notify service as the handle, and the QK form passes the
// context's runtime.
TEST(TraceWriters, ContextFormsHandTheirHandleAndTheRestOfTheArguments) {
  dwp_context context{};
  dwp_notify_service notify{};
  int runtime_stand_in = 0;
  context.notify = &notify;
  // The runtime is compared only by address, so any object's address serves.
  context.runtime = reinterpret_cast<dwp_runtime*>(&runtime_stand_in);
  context.trace = record_trace;
  const char32_t* second = U"format";

  trace_seen = {};
  voiTraceHVXCtxt(&context, second, 7, "seven");
  EXPECT_EQ(trace_seen.calls, 1);
  EXPECT_EQ(trace_seen.context, &context);
  EXPECT_EQ(trace_seen.second, second);
  EXPECT_EQ(trace_seen.handle, &notify);
  EXPECT_EQ(trace_seen.first, 7);
  EXPECT_STREQ(trace_seen.text, "seven");

  trace_seen = {};
  voiTraceQKCtxt(&context, second, 8, "eight");
  EXPECT_EQ(trace_seen.calls, 1);
  EXPECT_EQ(trace_seen.handle, &runtime_stand_in);
  EXPECT_EQ(trace_seen.first, 8);
  EXPECT_STREQ(trace_seen.text, "eight");

  trace_seen = {};
  voiTraceHVXCtxt(nullptr, second, 1, "x");
  voiTraceQKCtxt(nullptr, second, 1, "x");
  // Null contexts and a context without a trace function must each return without calling
  // anything, so calls stays 0.
  context.trace = nullptr;
  voiTraceHVXCtxt(&context, second, 1, "x");
  EXPECT_EQ(trace_seen.calls, 0);
}

// ---- the logger forwarders, against a logger that records its calls ------------

struct LoggerSeen {
  int captures = 0, queries = 0, renders = 0, writes = 0;
  uint32_t code = 0;
  uint64_t words[5] = {};
  // render_a2 starts at 99 and zeros at 9, so the checks prove that the forwarders passed 0.
  uint64_t render_a2 = 99;
  const char32_t* format = nullptr;
  uint64_t length = 0;
  int arg = 0;
  int32_t level = 0;
  uint64_t zeros[3] = {9, 9, 9};
  std::string line, file;
  int64_t offset = -1;
  const char32_t* text = nullptr;
  const qk_logger_event* event = nullptr;
  uint8_t answer = 0;
} logger_seen;

qk_logger_event fake_event;
const char32_t fake_text[] = U"rendered";

// Five 64-bit words are read from the list. The ARM test expects the method table in the first
// word and zeros in the rest.
qk_logger_event* fake_capture(qk_logger*, uint32_t code, va_list* ap) {
  ++logger_seen.captures;
  logger_seen.code = code;
  va_list copy;
  va_copy(copy, *ap);
  for (uint64_t& w : logger_seen.words) w = va_arg(copy, uint64_t);
  va_end(copy);
  return &fake_event;
}
uint8_t fake_is_enabled(qk_logger*, int32_t) {
  ++logger_seen.queries;
  return logger_seen.answer;
}
const char32_t* fake_render(qk_logger*, uint64_t a2, const char32_t* format, uint64_t length,
                            va_list* ap) {
  ++logger_seen.renders;
  logger_seen.render_a2 = a2;
  logger_seen.format = format;
  logger_seen.length = length;
  va_list copy;
  va_copy(copy, *ap);
  logger_seen.arg = va_arg(copy, int);
  va_end(copy);
  return fake_text;
}
int fake_write(qk_logger*, int32_t level, uint64_t a3, uint64_t a4, uint64_t a5, const char* line,
               const char* file, int64_t offset, const char32_t* text,
               const qk_logger_event* event) {
  ++logger_seen.writes;
  logger_seen.level = level;
  logger_seen.zeros[0] = a3;
  logger_seen.zeros[1] = a4;
  logger_seen.zeros[2] = a5;
  logger_seen.line = line ? line : "";
  logger_seen.file = file ? file : "";
  logger_seen.offset = offset;
  logger_seen.text = text;
  logger_seen.event = event;
  return 0;
}
// The forwarders call capture, is_enabled, render and write by these first four positions; the
// other slots are never called here.
void* const fake_methods[QK_LOGGER_METHODS] = {
    reinterpret_cast<void*>(fake_capture), reinterpret_cast<void*>(fake_is_enabled),
    reinterpret_cast<void*>(fake_render),  reinterpret_cast<void*>(fake_write),
    nullptr, nullptr, nullptr, nullptr,
};

TEST(LoggerForwarders, RenderAndCapturePassTheirArgumentsAsAList) {
  qk_logger logger{fake_methods, 0, 0};
  logger_seen = {};
  // The 4 is the format's length and 17 the one variadic argument, which render reads from the
  // list.
  EXPECT_EQ(LoggerRender(&logger, U"n=%d", 4, 17), fake_text);
  EXPECT_EQ(logger_seen.render_a2, 0u);
  EXPECT_EQ(std::u32string(logger_seen.format), U"n=%d");
  EXPECT_EQ(logger_seen.length, 4u);
  EXPECT_EQ(logger_seen.arg, 17);
  EXPECT_EQ(LoggerCapture(&logger, 0x12345678u, uint64_t{1}, uint64_t{2}, uint64_t{3},
                          uint64_t{4}, uint64_t{5}),
            &fake_event);
  EXPECT_EQ(logger_seen.code, 0x12345678u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(logger_seen.words[i], static_cast<uint64_t>(i + 1));
  // A null logger returns null without calling into any method, so both counters stay at 1.
  EXPECT_EQ(LoggerRender(nullptr, U"x", 1), nullptr);
  EXPECT_EQ(LoggerCapture(nullptr, 1), nullptr);
  EXPECT_EQ(logger_seen.renders, 1);
  EXPECT_EQ(logger_seen.captures, 1);
}

TEST(LoggerForwarders, ArmEventsCarryTheLoggersFirstWordAndAreWrittenAtLevel3) {
  for (uint32_t code : {RSK_ARM_START, RSK_ARM_STOP}) {
    SCOPED_TRACE(code);
    // The ARM event is written at level 3. A logger whose own level is 3 enables it; level 4 does
    // not.
    qk_logger perf{fake_methods, 3, 0};
    logger_seen = {};
    // The expected line is the one just below, where the macro expands.
    const int line = __LINE__ + 1;
    RSK_ARM(&perf, code);
    EXPECT_EQ(logger_seen.captures, 1);
    EXPECT_EQ(logger_seen.code, code);
    // The first captured word is the logger's first member, the address of its method table.
    EXPECT_EQ(logger_seen.words[0], reinterpret_cast<uint64_t>(fake_methods));
    for (int i = 1; i < 5; ++i) EXPECT_EQ(logger_seen.words[i], 0u);
    ASSERT_EQ(logger_seen.writes, 1);
    EXPECT_EQ(logger_seen.level, 3);
    for (uint64_t z : logger_seen.zeros) EXPECT_EQ(z, 0u);
    EXPECT_EQ(logger_seen.text, nullptr);
    EXPECT_EQ(logger_seen.event, &fake_event);
    EXPECT_EQ(logger_seen.line, std::to_string(line));
    // offset indexes into the file path to where its base name starts.
    EXPECT_EQ(logger_seen.file.substr(static_cast<size_t>(logger_seen.offset)), "trace_test.cpp");

    // Not enabled at 3: nothing captured.
    perf.level = 4;
    logger_seen = {};
    RSK_ARM(&perf, code);
    EXPECT_EQ(logger_seen.captures, 0);
    EXPECT_EQ(logger_seen.writes, 0);
  }
  RSK_ARM(nullptr, RSK_ARM_START);
}

TEST(LoggerForwarders, TextTracesWriteTheRenderedTextWithTheSourceLocation) {
  qk_logger app{fake_methods, 2, 0};
  logger_seen = {};
  const int line = __LINE__ + 1;
  RSK_TRACE(&app, RSK_TRACE_DETAIL, U"arg=%d", 5);
  EXPECT_EQ(logger_seen.renders, 1);
  EXPECT_EQ(logger_seen.render_a2, 0u);
  // The length passed to render is that of "arg=%d": 6 characters, with no terminator.
  EXPECT_EQ(logger_seen.length, 6u);
  EXPECT_EQ(logger_seen.arg, 5);
  ASSERT_EQ(logger_seen.writes, 1);
  EXPECT_EQ(logger_seen.level, 2);
  EXPECT_EQ(logger_seen.text, fake_text);
  // A text trace passes no captured event and writes the rendered text instead.
  EXPECT_EQ(logger_seen.event, nullptr);
  EXPECT_EQ(logger_seen.line, std::to_string(line));
  EXPECT_EQ(logger_seen.file.substr(static_cast<size_t>(logger_seen.offset)), "trace_test.cpp");
}

// ---- the convention, end to end through the host's logger service --------------

qk_logger* service_logger(const std::u32string& name) {
  qk_handle* qk = qk_host_handle();
  return qk->logger_get(qk, name.data(), name.size());
}

// The logger's own level decides when it is nonzero, otherwise the inherited level, and the trace
// is enabled when the call's level is at least that level. Only when both are 0 is the service
// asked. For example, own 0, inherited 3: level 3 is enabled and level 2 is not.
TEST(TraceConvention, EnabledByOwnLevelElseInheritedElseTheServicesAnswer) {
  struct Case {
    int32_t own;
    int32_t inherited;  // the parent's own level
    uint8_t answer;
    int32_t level;
    bool enabled;
    bool asks;  // the service's answer is asked for
  } cases[] = {
      {3, 0, 0, 3, true, false},  {3, 0, 0, 2, false, false}, {3, 0, 1, 4, true, false},
      {2, 5, 0, 2, true, false},  {4, 2, 1, 3, false, false}, {0, 3, 0, 3, true, false},
      {0, 3, 1, 2, false, false}, {0, 1, 0, 6, true, false},  {0, 0, 1, 3, true, true},
      {0, 0, 0, 3, false, true},
  };
  LogLines log;
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(row);
    // Each row has new parent and child names, so levels set in earlier rows cannot leak in.
    const std::string parent = "Conv.Row" + std::to_string(row++);
    const std::string child = parent + ".Method";
    qk_logger* lg = service_logger(std::u32string(child.begin(), child.end()));
    ASSERT_NE(lg, nullptr);
    zok_logger_set_level(parent.c_str(), c.inherited);
    zok_logger_set_level(child.c_str(), c.own);
    zok_logger_answer(c.answer);
    EXPECT_EQ(lg->level, c.own);
    EXPECT_EQ(lg->inherited, c.inherited);
    const uint64_t renders = zok_logger_renders();
    const uint64_t queries = zok_logger_queries();
    EXPECT_EQ(LoggerEnabled(lg, c.level), c.enabled ? 1 : 0);
    EXPECT_EQ(zok_logger_queries() - queries, c.asks ? 1u : 0u);
    const size_t before = log.lines().size();
    // row was already advanced for the names, so the text and the expected tail both carry the
    // next index.
    RSK_TRACE(lg, c.level, U"row %d", row);
    EXPECT_EQ(zok_logger_renders() - renders, c.enabled ? 1u : 0u);
    const std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size() - before, c.enabled ? 1u : 0u);
    if (c.enabled) {
      // An enabled trace writes one line: the child logger's name, the source file and the
      // rendered text at the end.
      const std::string& written = lines.back();
      EXPECT_EQ(written.rfind(child + " ", 0), 0u) << written;
      EXPECT_NE(written.find(" trace_test.cpp("), std::string::npos) << written;
      const std::string tail = ": row " + std::to_string(row);
      ASSERT_GE(written.size(), tail.size());
      EXPECT_EQ(written.substr(written.size() - tail.size()), tail) << written;
    }
  }
  // The service's answer is reset so later tests are not enabled by it.
  zok_logger_answer(0);

  // A null logger is never enabled, renders nothing and asks nothing.
  const uint64_t renders = zok_logger_renders();
  const uint64_t queries = zok_logger_queries();
  EXPECT_EQ(LoggerEnabled(nullptr, 6), 0);
  RSK_TRACE(nullptr, 3, U"never");
  RSK_ARM(nullptr, RSK_ARM_STOP);
  EXPECT_EQ(zok_logger_renders(), renders);
  EXPECT_EQ(zok_logger_queries(), queries);
}

TEST(TraceConvention, MethodLoggersInheritTheClassLoggersLevel) {
  qk_logger* method = service_logger(U"App.Risk.Risk.AddModel");
  qk_logger* perf = service_logger(U"Perf.ARM.DWP.Risk.Risk.AddModel");
  ASSERT_NE(method, nullptr);
  ASSERT_NE(perf, nullptr);
  // Levels set on the ancestors "App.Risk" and "Perf.ARM.DWP.Risk" reach the method loggers as
  // their inherited levels.
  zok_logger_set_level("App.Risk", 2);
  zok_logger_set_level("Perf.ARM.DWP.Risk", 3);
  EXPECT_EQ(method->inherited, 2);
  EXPECT_EQ(perf->inherited, 3);
  LogLines log;
  RSK_TRACE(method, RSK_TRACE_DETAIL, U"DWP CALL {compRef:%p}->Risk::AddModel(): modelName=%hs",
            nullptr, "m1");
  RSK_ARM(perf, RSK_ARM_START);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  // The detail trace is written under the level name DEBUG, and the ARM event under INFO.
  EXPECT_EQ(lines[0].rfind("App.Risk.Risk.AddModel DEBUG ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("->Risk::AddModel(): modelName=m1"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1].rfind("Perf.ARM.DWP.Risk.Risk.AddModel INFO ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find("ARM event 0x807FC109"), std::string::npos) << lines[1];
  // Both ancestors go back to 0 so later tests see the inherited level off.
  zok_logger_set_level("App.Risk", 0);
  zok_logger_set_level("Perf.ARM.DWP.Risk", 0);
  EXPECT_EQ(method->inherited, 0);
}

}  // namespace
