// Traces written from many threads at once are whole log lines.
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "riskserver/server_test_util.h"
#include "riskserver/trace.h"

namespace {

TEST(LoggerThreads, EachTraceIsOneWholeLine) {
  constexpr int kThreads = 8;
  constexpr int kTraces = 200;
  qk_handle* qk = qk_host_handle();
  const std::u32string name = U"Threads.Trace";
  qk_logger* lg = qk->logger_get(qk, name.data(), name.size());
  ASSERT_NE(lg, nullptr);
  // The level is set on the parent name "Threads", so the child logger inherits it. It is reset to
  // 0 at the end so later tests see it off.
  zok_logger_set_level("Threads", 3);
  LogLines log;
  // A line composed on this thread stays open and whole meanwhile.
  const int selected = xpselec(0, XP_LOG);
  xps("open line, first half;");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([lg, t] {
      for (int i = 0; i < kTraces; ++i)
        RSK_TRACE(lg, RSK_TRACE_INFO, U"thread %d trace %d of %hs", t, i, "the run");
    });
  }
  for (std::thread& t : threads) t.join();
  xps(" second half.");
  xpoflsh(0);
  xpselec(0, selected);
  zok_logger_set_level("Threads", 0);

  std::set<std::string> texts;
  const std::string head = "Threads.Trace INFO logger_threads_test.cpp(";
  int traces = 0;
  bool open_line_whole = false;
  for (const std::string& line : log.lines()) {
    if (line == "open line, first half; second half.") {
      open_line_whole = true;
      continue;
    }
    // Every other line must be a whole trace that begins with the logger name, the level name and
    // this file's name.
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    const size_t colon = line.find("): ");
    ASSERT_NE(colon, std::string::npos) << line;
    // Traces are kept in a set by message text. The line count and the set size together show that
    // each of the 1600 traces appeared exactly once and that none was split or merged.
    texts.insert(line.substr(colon + 3));
    ++traces;
  }
  EXPECT_TRUE(open_line_whole);
  EXPECT_EQ(traces, kThreads * kTraces);
  EXPECT_EQ(texts.size(), static_cast<size_t>(kThreads * kTraces));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kTraces; ++i)
      EXPECT_TRUE(texts.count("thread " + std::to_string(t) + " trace " + std::to_string(i) +
                              " of the run"));
}

}  // namespace
