// The optimization server's log handler: the iteration-history rows it lays
// out itself, the messages and texts it formats through the journal, the
// level marks, long messages and the hooks.
#include <gtest/gtest.h>

#include <cstdarg>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "copula/loghandler.h"
#include "parse/harness.h"
#include "zok/log.h"
#include "zok/optimizer.h"

namespace {

std::vector<std::string> tokens(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  std::string t;
  while (in >> t) out.push_back(t);
  return out;
}

std::string without_blanks(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines)
    for (char c : l)
      if (c != ' ' && c != '\n') out += c;
  return out;
}

// A handler inside a stand-in step, freed before the step goes.
struct Handler {
  // Members are built in declaration order and destroyed in reverse, so the step exists before the
  // capture and the handler are made, and the destructor body frees the handler while the step and
  // capture are still alive.
  StandInStep step{"proc copula;", "COPULA"};
  LogCapture log;
  // Created after the step and the capture, so the handler belongs to the step and its lines land
  // in the capture.
  proclog_handler* h = GetProcLogHandler();
  ~Handler() { FreeProcLogHandler(h); }
};

const std::string kMark = "      ";  // the continuation mark: as wide as "NOTE: "

TEST(LogHandler, CreatedWithEntriesJournalAndStream) {
  Handler t;
  ASSERT_NE(t.h, nullptr);
  EXPECT_EQ(t.h->print_msg, &printMsg);
  EXPECT_EQ(t.h->print_text, &printText);
  EXPECT_NE(t.h->journal, nullptr);
  ASSERT_NE(t.h->stream, nullptr);
  EXPECT_EQ(t.h->stream->tag, QK_STREAM_TAG);
  EXPECT_EQ(t.h->user_hook, nullptr);
  EXPECT_EQ(t.h->msg_hook, nullptr);
  EXPECT_EQ(t.h->text_hook, nullptr);
  FreeProcLogHandler(nullptr);  // nothing to free
}

TEST(LogHandler, HistoryRowsByLayout) {
  Handler t;
  ASSERT_NE(t.h, nullptr);
  struct Row {
    const char* what;
    std::function<int32_t(proclog_handler*)> write;
    std::vector<std::string> expected;
  };
  // Turns an unsigned id literal into the int32_t that printMsg takes, keeping its bit pattern.
  const auto id = [](uint32_t v) { return static_cast<int32_t>(v); };
  // Each row gives the layout id, the values passed and the tokens expected. For the step layouts,
  // the offset added to OPT_ROW_STEP picks which value columns are left out. Each missing column
  // prints as "." and the later arguments move left: +2 has no last value, +4 has no change, +6
  // has no objective, and OPT_ROW_STEP_LAST keeps only the counts. Some layouts print the last
  // value as a percentage with two decimals, so 12.5 becomes "12.50%".
  const std::vector<Row> rows = {
      {"start", [&](proclog_handler* h) { return printMsg(h, 101, id(0x827fd8d8u), 5, 17, 2.5); },
       {"5", "17", "2.5"}},
      {"simplex", [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_SIMPLEX, 4, -1.5, 0.25, 30); },
       {"4", "-1.5", "0.25", "30"}},
      {"d4", [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_D4, 1, 0.5, 1.5, -2.0); },
       {"1", "0.5", "1.5", "-2"}},
      {"d6", [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_D6, 9, 1.0, 2.0, 3.0, 4.0, 5.0); },
       {"9", "1", "2", "3", "4", "5"}},
      {"names both", [&](proclog_handler* h) {
         // Each name is passed as a length and then a pointer, and only that many characters are
         // used, so 2 of "DFxx" gives "DF" and 8 of "CORPARM1zz" gives "CORPARM1". This layout
         // adds "(S)" to both names; the next one adds it to the first name only.
         return printMsg(h, 101, OPT_ROW_NAMES_SS, 2, 3, 1.5, 2, "DFxx", 8, "CORPARM1zz");
       },
       {"2", "3", "1.5", "DF(S)", "CORPARM1(S)"}},
      {"names first", [&](proclog_handler* h) {
         return printMsg(h, 101, OPT_ROW_NAMES_S_, 2, 3, 1.5, 2, "DF", 5, "theta");
       },
       {"2", "3", "1.5", "DF(S)", "theta"}},
      {"step, all columns, percent",
       [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_STEP + 0, 3, 0, 7, -30.5, -0.25, 12.5, 1); },
       {"3", "0", "7", "-30.5", "-0.25", "12.50%", "1"}},
      {"step, all columns, value",
       [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_STEP + 1, 3, 1, 8, -30.5, -0.25, 0.125, 0); },
       {"3", "1", "8", "-30.5", "-0.25", "0.125", "0"}},
      {"step, no last value",
       [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_STEP + 2, 4, 0, 9, -31.0, -0.5, 2); },
       {"4", "0", "9", "-31", "-0.5", ".", "2"}},
      {"step, no change",
       [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_STEP + 4, 0, 0, 1, -30.0, 3.5, 0); },
       {"0", "0", "1", "-30", ".", "3.5", "0"}},
      {"step, no objective",
       [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_STEP + 6, 5, 2, 11, -0.75, 40.0, 3); },
       {"5", "2", "11", ".", "-0.75", "40.00%", "3"}},
      {"step, nothing but counts",
       [&](proclog_handler* h) { return printMsg(h, 101, OPT_ROW_STEP_LAST, 6, 0, 12, 4); },
       {"6", "0", "12", ".", ".", ".", "4"}},
  };
  // Each row must return 0 and add exactly one captured line. The line begins with the
  // continuation mark, since history rows get no level word, and its whitespace-split tokens must
  // match, so column widths do not matter.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    // The count is taken before each write, so the one-line check does not depend on the rows
    // written before it.
    const size_t before = t.log.lines().size();
    EXPECT_EQ(r.write(t.h), 0);
    ASSERT_EQ(t.log.lines().size(), before + 1);
    const std::string& line = t.log.lines().back();
    EXPECT_EQ(line.rfind(kMark, 0), 0u) << line;
    EXPECT_EQ(tokens(line), r.expected) << line;
  }
}

TEST(LogHandler, DefaultHookOnlyTakesHistoryRows) {
  Handler t;
  // The lambda is variadic so that a real va_list can be built: ap starts after id, the hook reads
  // the values that follow it, and va_end runs only after the hook has returned.
  auto call = [&](int32_t level, int32_t id, ...) {
    va_list ap;
    va_start(ap, id);
    const int32_t rc = defaultMsgHook(t.h, level, id, reinterpret_cast<va_list*>(&ap));
    va_end(ap);
    return rc;
  };
  const size_t before = t.log.lines().size();
  // The default hook declines three cases with PROCLOG_NOT_SUPPORTED and writes nothing: a level
  // other than 101, an id that is not a history row, and an unrecognised id. Only a history row at
  // level 101 is written.
  EXPECT_EQ(static_cast<uint32_t>(call(2, OPT_ROW_START, 1, 2, 3.0)), PROCLOG_NOT_SUPPORTED);
  EXPECT_EQ(static_cast<uint32_t>(call(101, OPT_MSG_CONVERGED, "GCONV", 1e-8)), PROCLOG_NOT_SUPPORTED);
  EXPECT_EQ(static_cast<uint32_t>(call(101, static_cast<int32_t>(0x827fd945u), 1)), PROCLOG_NOT_SUPPORTED);
  EXPECT_EQ(t.log.lines().size(), before);
  EXPECT_EQ(call(101, OPT_ROW_START, 1, 2, 3.0), 0);
  EXPECT_EQ(t.log.lines().size(), before + 1);
}

TEST(LogHandler, OtherMessagesGoThroughTheJournalWithTheLevelMark) {
  Handler t;
  struct Case {
    int32_t level;
    std::string prefix;
  };
  // Levels 4, 3 and 2 get their words, 1 and 101 get the blank mark, and 7 gets no prefix at all.
  // For level 7 the test checks that the first character is not a blank.
  const Case cases[] = {{4, "ERROR: "}, {3, "WARNING: "}, {2, "NOTE: "}, {1, kMark}, {101, kMark}, {7, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    const size_t before = t.log.lines().size();
    EXPECT_EQ(printMsg(t.h, c.level, OPT_MSG_CONVERGED, "GCONV", 1e-8), 0);
    ASSERT_EQ(t.log.lines().size(), before + 1);
    const std::string& line = t.log.lines().back();
    EXPECT_EQ(line.rfind(c.prefix, 0), 0u) << line;
    EXPECT_NE(line.find("GCONV"), std::string::npos) << line;
    if (c.prefix.empty()) {
      EXPECT_NE(line[0], ' ') << line;
    }
  }
  // A history id at another level is an ordinary message: its catalogue text.
  const size_t before = t.log.lines().size();
  // At level 2 a row id goes through the journal as an ordinary message. substr(6) skips "NOTE: "
  // before the values are compared.
  EXPECT_EQ(printMsg(t.h, 2, OPT_ROW_START, 5, 17, 2.5), 0);
  ASSERT_EQ(t.log.lines().size(), before + 1);
  EXPECT_EQ(t.log.lines().back().rfind("NOTE: ", 0), 0u);
  EXPECT_EQ(tokens(t.log.lines().back().substr(6)), (std::vector<std::string>{"5", "17", "2.5"}));
  // An id without a text still gives a line.
  EXPECT_EQ(printMsg(t.h, 2, static_cast<int32_t>(0x827f0001u)), 0);
  EXPECT_EQ(t.log.lines().size(), before + 2);
}

TEST(LogHandler, TextsAreFormattedAndConverted) {
  Handler t;
  // %hs takes a narrow string argument. The non-ASCII characters must come out as UTF-8: é as C3
  // A9 and → as E2 86 92.
  const std::u32string fmt = U"%hs at \u00e9\u2192 %d";
  EXPECT_EQ(printText(t.h, 3, fmt.data(), static_cast<int32_t>(fmt.size()), "bound", 4), 0);
  ASSERT_FALSE(t.log.lines().empty());
  EXPECT_EQ(t.log.lines().back(), "WARNING: bound at \xc3\xa9\xe2\x86\x92 4");
}

TEST(LogHandler, LongMessagesUsePoolBuffers) {
  Handler t;
  struct Case {
    const char* what;
    std::u32string text;
    std::string utf8;
  };
  // Each arrow is three UTF-8 bytes, so the converted text is longer than the characters passed.
  std::u32string wide_arrows(800, U'\u2192');  // 800 characters, 2400 bytes converted
  std::string arrows;
  for (int i = 0; i < 800; ++i) arrows += "\xe2\x86\x92";
  std::string letters;
  // 3000 letters cycling from a to z, well past 1024.
  for (int i = 0; i < 3000; ++i) letters += static_cast<char>('a' + i % 26);
  // More than 1024 characters after formatting: the journal's line is read
  // again into a buffer of the size it needs.
  {
    SCOPED_TRACE("formatted beyond the stack buffer");
    const std::u32string fmt = U"<%hs>";
    t.log.lines();
    const size_t before = t.log.lines().size();
    EXPECT_EQ(printText(t.h, 2, fmt.data(), static_cast<int32_t>(fmt.size()), letters.c_str()), 0);
    // The message may arrive as several lines. They are joined without blanks, which also drops
    // the continuation marks and the space after "NOTE:", so the comparison ignores where the
    // lines are split.
    std::vector<std::string> added(t.log.lines().begin() + static_cast<long>(before), t.log.lines().end());
    EXPECT_EQ(without_blanks(added), "NOTE:<" + letters + ">");
  }
  {
    SCOPED_TRACE("converted beyond the stack buffer");
    const size_t before = t.log.lines().size();
    // The 800 wide characters must come out whole as UTF-8 at level 2, even though they exceed the
    // stack buffer once converted.
    EXPECT_EQ(printTranscoded(Exported_QKHandle, 2, wide_arrows.data(), static_cast<int64_t>(wide_arrows.size())),
              0);
    std::vector<std::string> added(t.log.lines().begin() + static_cast<long>(before), t.log.lines().end());
    EXPECT_EQ(without_blanks(added), "NOTE:" + arrows);
  }
}

// Shared by both hooks. Each case resets the call count and sets the value the hooks return.
int32_t g_hook_calls = 0;
int32_t g_hook_result = 0;
int32_t msg_hook(proclog_handler*, int32_t, int32_t id, va_list* args) {
  ++g_hook_calls;
  // Reads the first variadic argument only for the converged message, to check that the hook
  // receives the arguments exactly as they were given to printMsg.
  if (id == OPT_MSG_CONVERGED) {
    EXPECT_STREQ(va_arg(*args, const char*), "GCONV");
  }
  return g_hook_result;
}
int32_t text_hook(proclog_handler*, int32_t, const char32_t*, int32_t, va_list*) {
  ++g_hook_calls;
  return g_hook_result;
}

TEST(LogHandler, HooksReplaceOrDecline) {
  Handler t;
  t.h->msg_hook = msg_hook;
  t.h->text_hook = text_hook;
  const std::u32string text = U"plain";
  struct Case {
    int32_t result;
    int32_t returned;
    size_t lines;
  };
  // When the hook returns 0 or 7, that value is passed back and no line is written. When it
  // returns PROCLOG_NOT_SUPPORTED, the handler takes its own path, returns 0 and writes one line.
  const Case cases[] = {{0, 0, 0}, {7, 7, 0}, {static_cast<int32_t>(PROCLOG_NOT_SUPPORTED), 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    g_hook_result = c.result;
    g_hook_calls = 0;
    size_t before = t.log.lines().size();
    EXPECT_EQ(printMsg(t.h, 2, OPT_MSG_CONVERGED, "GCONV", 1e-8), c.returned);
    EXPECT_EQ(t.log.lines().size(), before + c.lines);
    before = t.log.lines().size();
    EXPECT_EQ(printText(t.h, 2, text.data(), static_cast<int32_t>(text.size())), c.returned);
    EXPECT_EQ(t.log.lines().size(), before + c.lines);
    // A declined history row is laid out by the default hook.
    before = t.log.lines().size();
    EXPECT_EQ(printMsg(t.h, 101, OPT_ROW_START, 1, 2, 3.0), c.returned);
    EXPECT_EQ(t.log.lines().size(), before + c.lines);
    // All three calls reach a hook first, including the history row that the default hook would
    // otherwise lay out.
    EXPECT_EQ(g_hook_calls, 3);
  }
}

}  // namespace
