// The print engine, observed through zok_out_sink and the line records.
#include <gtest/gtest.h>

#include <bit>
#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/control.h"
#include "log/engine.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// One line as the sink received it; the defaulted == lets a test compare the whole ordered
// capture, destination included, against an expected vector.
struct captured {
  int dest;
  std::string text;
  bool operator==(const captured&) const = default;
};

// Prints a captured line in failure messages, tagging XP_LOG and XP_PRINT by name and any other
// destination as "?".
std::ostream& operator<<(std::ostream& os, const captured& c) {
  return os << (c.dest == XP_LOG ? "log:" : c.dest == XP_PRINT ? "print:" : "?:") << '"'
            << c.text << '"';
}

// A double built from a fixed bit pattern; RowOfFieldsWithRelativeTabs expects its BEST6. field to
// come out as a lone ".".
const double kDot = std::bit_cast<double>(0xFFFFFE0000000000ull);

// Each test starts from default options and reset output records, with every written line appended
// to `lines` in order.
class Print : public ::testing::Test {
 protected:
  // Copies exactly len bytes, so the text handed over need not end in a null; arg is the vector
  // given to zok_out_sink.
  static void sink(void* arg, int dest, const char* line, int len) {
    static_cast<std::vector<captured>*>(arg)->push_back({dest, std::string(line, static_cast<size_t>(len))});
  }
  void SetUp() override {
    zok_options_reset();
    zok_out_sink(sink, &lines);
    zok_out_reset();
  }
  // The sink is detached only after the reset, so anything the reset writes still lands in this
  // test's vector, and nothing later can reach `lines` once the fixture is gone.
  void TearDown() override {
    zok_out_reset();
    zok_out_sink(nullptr, nullptr);
    zok_options_reset();
  }
  // Keeps the captured order, dropping lines sent to other destinations.
  std::vector<std::string> of(int dest) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.dest == dest) out.push_back(l.text);
    return out;
  }
  std::vector<std::string> printed() const { return of(XP_PRINT); }
  std::vector<std::string> logged() const { return of(XP_LOG); }
  // With a null first argument xpoutl gives the record for the named destination; passing 0 gives
  // the currently selected one, as SelectedDestinationReceivesComposedText checks.
  static host_outline* print_rec() { return xpoutl(nullptr, XP_PRINT); }
  static host_outline* log_rec() { return xpoutl(nullptr, XP_LOG); }

  std::vector<captured> lines;
};

using lines_t = std::vector<std::string>;

TEST_F(Print, PiecesComposeOneLineUntilFlushed) {
  xps("ab");
  xps("%d", 12);
  EXPECT_TRUE(lines.empty());
  host_outline* r = print_rec();
  // Column is the next position, counted from 1: "ab" then "12" fill four places, so it is 4 + 1 =
  // 5.
  EXPECT_EQ(r->column, 5);
  EXPECT_EQ(std::string(r->buffer, 4), "ab12");
  xpoflsh(0);
  EXPECT_EQ(printed(), lines_t{"ab12"});
  EXPECT_EQ(r->column, 1);
  xpoflsh(0);  // nothing open: nothing written
  EXPECT_EQ(lines.size(), 1u);
}

// Each service writes one whole line at once; %1z adds the "ERROR: " prefix, and the two n-forms
// take a leading argument passed here as null.
TEST_F(Print, WholeLineServicesGoToTheirDestinations) {
  xpslog("%1zbad %d", 3);
  xpsout("v=%d", 4);
  xpsnlog(nullptr, "n%s", "1");
  xpsnprn(nullptr, "p%s", "2");
  std::vector<captured> want = {
      {XP_LOG, "ERROR: bad 3"}, {XP_PRINT, "v=4"}, {XP_LOG, "n1"}, {XP_PRINT, "p2"}};
  EXPECT_EQ(lines, want);
}

// A whole-line call appends to the open line before writing it, so "a" and "b" become one line and
// "c" is a line of its own.
TEST_F(Print, WholeLineFinishesTheOpenLine) {
  xps("a");
  xpsout("b");
  xpsout("c");
  EXPECT_EQ(printed(), (lines_t{"ab", "c"}));
}

TEST_F(Print, EmptyFormatWritesAnEmptyLine) {
  xpsout("");
  EXPECT_EQ(printed(), lines_t{""});
}

// The steps run in order, each return being the selection left by the step before; selecting 7
// leaves XP_LOG in place, since the next step still gets XP_LOG back.
TEST_F(Print, SelectionReturnsThePreviousOne) {
  struct step {
    int dest, returns;
  };
  const step steps[] = {{XP_LOG, XP_DEFAULT}, {XP_PRINT, XP_LOG}, {XP_LOG, XP_PRINT},
                        {7, XP_LOG},          {XP_DEFAULT, XP_LOG}, {XP_PRINT, XP_DEFAULT}};
  for (const auto& s : steps) EXPECT_EQ(xpselec(0, s.dest), s.returns) << "select " << s.dest;
}

TEST_F(Print, SelectedDestinationReceivesComposedText) {
  xpselec(0, XP_LOG);
  EXPECT_EQ(xpoutl(nullptr, 0), log_rec());
  xps("to log");
  xpoflsh(0);
  xpselec(0, XP_DEFAULT);
  EXPECT_EQ(xpoutl(nullptr, 0), print_rec());
  xps("to print");
  xpskip(1);
  std::vector<captured> want = {{XP_LOG, "to log"}, {XP_PRINT, "to print"}};
  EXPECT_EQ(lines, want);
}

// Trace: "A" fills a 3-wide label, +2 blanks, "1.5" right-justified in 6, +2 blanks, "." in 6,
// giving 3+2+6+2+6 = 19 characters and column 20; "%10t" then puts "c" at column 10 after "ab" and
// seven blanks.
TEST_F(Print, RowOfFieldsWithRelativeTabs) {
  // A packed-matrix row: label field, then gap and value fields.
  xps("%-1.*s", 3, "A");
  xps("%+*t%*.$f", 2, 6, "BEST6.", 1.5);
  xps("%+*t%*.$f", 2, 6, "BEST6.", kDot);
  EXPECT_EQ(print_rec()->column, 20);
  xpoflsh(0);
  xps("ab%10tc");
  xpoflsh(0);
  EXPECT_EQ(printed(), (lines_t{"A       1.5       .", "ab       c"}));
}

// A negative width left-justifies, so "c1" fills columns 5 to 9 just as the 5-wide value "1" does
// beneath it; the heading ends at "c2", so the trailing blanks of its field are not written.
TEST_F(Print, HeadingRowsLineUpUnderLabels) {
  xps("%-1.*s", 2, "I");
  xps("%+*t%-1.*s", 2, -5, "c1");
  xps("%+*t%-1.*s", 2, -5, "c2");
  xpoflsh(0);
  xps("%-1.*s", 2, "r");
  xps("%+*t%*.$f", 2, 5, "BEST5.", 1.0);
  xps("%+*t%*.$f", 2, 5, "BEST5.", 22.0);
  xpoflsh(0);
  EXPECT_EQ(printed(), (lines_t{"I   c1     c2", "r       1     22"}));
}

// Start column 5 gives four leading blanks and is applied when the line is written; 99 on a
// 100-wide line is moved back to 100 - 5 + 1 = 96, hence 95 blanks before "12345".
TEST_F(Print, StartColumnPlacesLinesWhenWritten) {
  host_outline* r = print_rec();
  r->start_col = 5;
  xpsout("x");
  xpskip(1);  // blank lines carry no leading blanks
  r->start_col = 1;
  xps("abc");
  r->start_col = 3;  // set after composing: still applies
  xpoflsh(0);
  r->start_col = 99;  // would push past the line size: moved back to fit
  xpsout("12345");
  EXPECT_EQ(printed(), (lines_t{"    x", "", "  abc", std::string(95, ' ') + "12345"}));
}

// %a marks where the centred text begins: (20 - 5) / 2 = 7 and (21 - 5) / 2 = 8 blanks; "XY" is
// placed at (20 - 2) / 2 = 9 blanks, i.e. 7 after "ab", and a 14-character head already past that
// point is followed directly.
TEST_F(Print, CentredTitles) {
  struct ccase {
    int centre, line_size;
    const char* head;
    const char* title;
    std::string expected;
  };
  const ccase cases[] = {
      {1, 20, "", "TITLE", std::string(7, ' ') + "TITLE"},
      {1, 21, "", "TITLE", std::string(8, ' ') + "TITLE"},
      {0, 20, "", "TITLE", "TITLE"},
      {1, 20, "ab", "XY", "ab" + std::string(7, ' ') + "XY"},
      {1, 20, "abcdefghijklmn", "XY", "abcdefghijklmnXY"},
  };
  for (const auto& c : cases) {
    lines.clear();
    host_outline* r = print_rec();
    r->centre = static_cast<uint8_t>(c.centre);
    r->line_size = c.line_size;
    xps("%s%a%s", c.head, c.title);
    // Skipping 2 writes the composed title and then one empty line, which is the trailing ""
    // expected.
    xpskip(2);
    EXPECT_EQ(printed(), (lines_t{c.expected, ""})) << c.title << " centre " << c.centre;
  }
}

// Text added after the %a piece is centred with it: "Matrix one" is 10 wide, so (30 - 10) / 2 = 10
// blanks, and the start column is not applied.
TEST_F(Print, TitleAndSubtitleCentredTogether) {
  host_outline* r = print_rec();
  r->centre = 1;
  r->line_size = 30;
  r->start_col = 4;  // does not move a centred line
  xps("%a%s", "Matrix");
  xps("%s", " one");
  xpskip(1);
  EXPECT_EQ(printed(), lines_t{std::string(10, ' ') + "Matrix one"});
}

// A need larger than what is left starts a new page: 6 written leave 4, so need 4 stays and need 5
// breaks; at the top of a page no need breaks, even 50.
TEST_F(Print, PageNeedStartsANewPageWhenTooFewLinesAreLeft) {
  struct ncase {
    int written, need;
    bool new_page;
  };
  // Page of 10 lines: after `written` lines, 10 - written are left.
  const ncase cases[] = {{6, 4, false}, {6, 5, true}, {9, 1, false},
                         {9, 2, true},  {0, 50, false}, {0, 10, false}};
  for (const auto& c : cases) {
    zok_out_reset();
    lines.clear();
    host_outline* r = print_rec();
    r->page_size = 10;
    for (int i = 0; i < c.written; ++i) xpsout("%d", i + 1);
    EXPECT_EQ(r->line_pos, c.written + 1);
    size_t before = lines.size();
    // A line holding only the need directive writes nothing; a break shows up as "\f" before the
    // next line.
    xpsout("%1.*n", c.need);
    EXPECT_EQ(lines.size(), before) << "a page need writes no line";
    EXPECT_EQ(r->line_pos, c.new_page ? 1 : c.written + 1) << c.written << "/" << c.need;
    xpsout("next");
    lines_t tail(lines.size() - before, "");
    for (size_t i = before; i < lines.size(); ++i) tail[i - before] = lines[i].text;
    const lines_t want = c.new_page ? lines_t{"\f", "next"} : lines_t{"next"};
    EXPECT_EQ(tail, want) << c.written << "/" << c.need;
  }
}

// The form feed is written before the line that starts a page, not when a page fills: after "6"
// line_pos is already 1, yet "\f" only appears in front of "7".
TEST_F(Print, FullPagesAreFollowedByAFormFeed) {
  host_outline* r = print_rec();
  r->page_size = 3;
  for (int i = 1; i <= 6; ++i) xpsout("%d", i);
  EXPECT_EQ(printed(), (lines_t{"1", "2", "3", "\f", "4", "5", "6"}));
  EXPECT_EQ(r->line_pos, 1);
  xpsout("7");
  EXPECT_EQ(printed().back(), "7");
  EXPECT_EQ(printed()[printed().size() - 2], "\f");
  EXPECT_EQ(r->line_pos, 2);
}

// Page size and page needs have no effect on the log record.
TEST_F(Print, LogHasNoPageBreaks) {
  host_outline* r = log_rec();
  r->page_size = 2;
  for (int i = 1; i <= 5; ++i) xpslog("%d", i);
  xpslog("%1.*n", 1000);
  EXPECT_EQ(logged(), (lines_t{"1", "2", "3", "4", "5"}));
  EXPECT_TRUE(printed().empty());
}

TEST_F(Print, NewPageRequest) {
  xppage(nullptr);  // at the top of a page: nothing to do
  xpsout("a");
  xps("b");
  xppage(nullptr);  // ends the open line
  xppage(nullptr);
  xpsout("c");
  EXPECT_EQ(printed(), (lines_t{"a", "b", "\f", "c"}));
  EXPECT_EQ(print_rec()->line_pos, 2);
}

// The open line counts as the first line skipped; with nothing open, a count of 0 or below writes
// nothing, while an open line is still written.
TEST_F(Print, SkipAdvancesLines) {
  struct scase {
    const char* open;
    int n;
    lines_t expected;
  };
  const scase cases[] = {
      {"a", 3, {"a", "", ""}}, {"", 2, {"", ""}}, {"a", 1, {"a"}},
      {"a", 0, {"a"}},         {"", 0, {}},       {"", -2, {}},
  };
  for (const auto& c : cases) {
    lines.clear();
    if (*c.open) xps("%s", c.open);
    xpskip(c.n);
    EXPECT_EQ(printed(), c.expected) << "open '" << c.open << "', skip " << c.n;
  }
}

// Width 20 breaks at the last blank, continuing under the text after "NOTE: " or under the %m mark
// (six blanks each); with no blank to use, "x" splits hard at 20, and 75 b's give 20+20+20+15.
TEST_F(Print, LongLinesWrapAtBlanksWithContinuationMargin) {
  struct wcase {
    std::string fmt;
    lines_t expected;
  };
  const std::string b20(20, 'b');
  const wcase cases[] = {
      {"%3zaaaa bbbb cccc dddd eeee ffff", {"NOTE: aaaa bbbb cccc", "      dddd eeee ffff"}},
      {"Vars: %maaaa bbbb cccc dddd", {"Vars: aaaa bbbb cccc", "      dddd"}},
      {std::string(25, 'x'), {std::string(20, 'x'), "xxxxx"}},
      {std::string(19, 'a') + " " + std::string(75, 'b'),
       {std::string(19, 'a'), b20, b20, b20, std::string(15, 'b')}},
  };
  for (const auto& c : cases) {
    lines.clear();
    log_rec()->line_size = 20;
    xpslog(c.fmt.c_str());
    EXPECT_EQ(logged(), c.expected) << c.fmt;
  }
}

// 150 characters at width 64 wrap into 64 + 64 + 22; after "abc" the column is 4, so the memset
// covers 64 - 4 + 1 = 61 bytes ending at index 64, inside a capacity of at least 66, and the
// blanks do not reach the written line.
TEST_F(Print, OpenLineStaysWithinTheRecordBuffer) {
  host_outline* r = print_rec();
  r->line_size = 64;
  std::string long_text(150, 'y');
  xps("%s", long_text.c_str());
  EXPECT_LE(r->column, r->line_size + 1);
  EXPECT_GE(r->capacity, r->line_size + 2);
  xpoflsh(0);
  // Blank the rest of a composed line, positions column+1 .. line size+1.
  xps("abc");
  std::memset(r->buffer + r->column, ' ', static_cast<size_t>(r->line_size - r->column + 1));
  xpoflsh(0);
  EXPECT_EQ(printed(), (lines_t{std::string(64, 'y'), std::string(64, 'y'), std::string(22, 'y'),
                                "abc"}));
}

// %n ends the current line: a leading %n writes an empty line first, a trailing one an empty line
// last, and trailing blanks before %n are dropped while leading ones stay.
TEST_F(Print, NewLineDirectiveOnTheLog) {
  struct lcase {
    const char* fmt;
    lines_t expected;
  };
  const lcase cases[] = {
      {"%n*** T ***", {"", "*** T ***"}},
      {"a%nb", {"a", "b"}},
      {"x%n", {"x", ""}},
      {"%n  --- s ---  %n", {"", "  --- s ---", ""}},
  };
  for (const auto& c : cases) {
    lines.clear();
    xpslog(c.fmt);
    EXPECT_EQ(logged(), c.expected) << c.fmt;
  }
}

// With NOTES off only lines that begin as notes are dropped; a note marker later in the line,
// errors and warnings still appear.
TEST_F(Print, NotesAreDroppedWhenTheNotesOptionIsOff) {
  ASSERT_EQ(zok_option_set("NOTES", "0"), 0);
  xpslog("%3znote");
  xpslog("%1zerror");
  xpslog("%2zwarning");
  xpslog("x %3zinside");
  ASSERT_EQ(zok_option_set("NOTES", "1"), 0);
  xpslog("%3zshown");
  EXPECT_EQ(logged(), (lines_t{"ERROR: error", "WARNING: warning", "x NOTE: inside", "NOTE: shown"}));
}

// Options are read when xpopen opens a step's output: all three lengths become 72 and the buffer
// holds at least 72 + 2; after the options are reset, the defaults are 100 and 60.
TEST_F(Print, LineSizesFollowTheOptionsWhenAStepOpensItsOutput) {
  ASSERT_EQ(zok_option_set("LINESIZE", "72"), 0);
  ASSERT_EQ(zok_option_set("PAGESIZE", "20"), 0);
  xpopen(nullptr);
  EXPECT_EQ(xpprnl(0), 72);
  EXPECT_EQ(xplogl(0), 72);
  EXPECT_EQ(xpmsgl(0), 72);
  EXPECT_EQ(print_rec()->page_size, 20);
  EXPECT_GE(print_rec()->capacity, 74);
  zok_options_reset();
  xpopen(nullptr);
  EXPECT_EQ(xpprnl(0), 100);
  EXPECT_EQ(print_rec()->page_size, 60);
}

// The second xpopen writes "b" with its start column 7 (six blanks), then resets start_col and
// kind, and the next line follows a form feed.
TEST_F(Print, OpeningAStepsOutputStartsAFreshPage) {
  xpopen(nullptr);  // nothing printed yet: no page break
  xpsout("a");
  print_rec()->start_col = 7;
  print_rec()->kind = 'h';
  xps("b");
  xpopen(nullptr);  // ends the open line, resets the record's caller fields
  EXPECT_EQ(print_rec()->start_col, 1);
  EXPECT_EQ(print_rec()->kind, 'd');
  xpsout("c");
  EXPECT_EQ(printed(), (lines_t{"a", "      b", "\f", "c"}));
}

// Hands the variable arguments to xpslf as a pointer to a va_list, ended only after xpslf returns.
void via_xpslf(const char* text, int len, ...) {
  va_list ap;
  va_start(ap, len);
  xpslf(0, text, len, &ap);
  va_end(ap);
}

// A length of 4 limits the format to "v=%d", so " tail" is never written; -1 takes the whole
// string, and the current selection decides the destination.
TEST_F(Print, LineFromAnArgumentList) {
  via_xpslf("v=%d tail", 4, 9);
  via_xpslf("%s=%.1f", -1, "w", 0.3);
  xpselec(0, XP_LOG);
  via_xpslf("%3zto log", -1);
  xpselec(0, XP_DEFAULT);
  std::vector<captured> want = {{XP_PRINT, "v=9"}, {XP_PRINT, "w=0.3"}, {XP_LOG, "NOTE: to log"}};
  EXPECT_EQ(lines, want);
}

// The test expects a known status to be logged as "ERROR: " plus the text wkread gives for key
// 0x1001, an unknown one to name its code in hexadecimal, and 0 to write nothing.
TEST_F(Print, InternalErrorsAndStatusCodesGoToTheLog) {
  xebug("zintck2: invalid intcode=%i", 5);
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0].rfind("ERROR: ", 0), 0u) << logged()[0];
  EXPECT_NE(logged()[0].find("zintck2: invalid intcode=5"), std::string::npos) << logged()[0];

  lines.clear();
  xprrlog(0, static_cast<int>(0x80001001u));
  const char* text = nullptr;
  int len = 0;
  ASSERT_EQ(wkread(XP_STATUS_GROUP, 0x1001, &text, &len), 0);
  EXPECT_EQ(logged(), lines_t{"ERROR: " + std::string(text, static_cast<size_t>(len))});

  lines.clear();
  xprrlog(0, static_cast<int>(0x8000DEADu));
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0].rfind("ERROR: ", 0), 0u) << logged()[0];
  EXPECT_NE(logged()[0].find("0x8000DEAD"), std::string::npos) << logged()[0];

  lines.clear();
  xprrlog(0, 0);
  EXPECT_TRUE(lines.empty());
}

// Lines from different threads may interleave, but each must arrive whole and in its thread's own
// order.
TEST_F(Print, ConcurrentWritersKeepLinesWhole) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) xpslog("thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.text.c_str(), "thread %d line %d", &t, &i), 2) << l.text;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++) << "thread " << t << " out of order";
    EXPECT_EQ(l.text, "thread " + std::to_string(t) + " line " + std::to_string(i));
  }
}

// A sink that writes through the services itself must not deadlock, and its
// line follows the one that triggered it.
std::vector<captured>* reentrant_lines = nullptr;
// Writing from inside the sink: the echo must follow "first" and come before "second".
void reentrant_sink(void*, int dest, const char* line, int len) {
  std::string s(line, static_cast<size_t>(len));
  reentrant_lines->push_back({dest, s});
  if (dest == XP_LOG && s == "first") xpsout("echo of %s", s.c_str());
}

TEST_F(Print, SinkMayWriteAgain) {
  reentrant_lines = &lines;
  zok_out_sink(reentrant_sink, nullptr);
  xpslog("first");
  xpslog("second");
  zok_out_sink(sink, &lines);
  std::vector<captured> want = {{XP_LOG, "first"}, {XP_PRINT, "echo of first"}, {XP_LOG, "second"}};
  EXPECT_EQ(lines, want);
}

}  // namespace

namespace {

// LINESIZE 256 keeps the long summaries on one line. Within repeats_begin/end the 25 "Value %d"
// warnings count as one message, shown 20 times plus a "5 more" line quoting the first; the 25
// distinct error texts are all shown; the 22 numbered messages give 20 plus "2 more".
TEST_F(Print, AStepShowsEachMessageTwentyTimesAndCountsTheRest) {
  zok_option_set("LINESIZE", "256");
  zok_out_reset();
  zok::log::repeats_begin();
  for (int k = 0; k < 25; ++k) xpslog("%2zValue %d was left out.", k);  // one message
  for (int k = 0; k < 25; ++k) xpslog("%1z%s", ("error text " + std::to_string(k)).c_str());  // 25
  for (int k = 0; k < 22; ++k) xpmlog(671, 208, 1, "abcdefghijklmnopqrstuvwxyz" + k);  // by number
  for (int k = 0; k < 3; ++k) xpslog("plain line %d", k);  // not a message
  xpslog("%3zA note.");
  zok::log::repeats_end();
  const lines_t log = logged();
  size_t value = 0, errors = 0, character = 0, plain = 0;
  for (const std::string& l : log) {
    value += l.rfind("WARNING: Value ", 0) == 0;
    errors += l.rfind("ERROR: error text ", 0) == 0;
    character += l.rfind("ERROR: The VAR variable ", 0) == 0;
    plain += l.rfind("plain line ", 0) == 0;
  }
  EXPECT_EQ(value, 20u);
  EXPECT_EQ(errors, 25u);
  EXPECT_EQ(character, 20u);
  EXPECT_EQ(plain, 3u);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2],
            "WARNING: 5 more warnings like this one were not shown (only the first 20 are): Value 0 was left out.");
  EXPECT_EQ(log.back().rfind("ERROR: 2 more errors like this one were not shown (only the first 20 are): The VAR "
                             "variable a is character",
                             0),
            0u)
      << log.back();

  // Outside a step nothing is held back.
  lines.clear();
  for (int k = 0; k < 25; ++k) xpslog("%2zValue %d was left out.", k);
  EXPECT_EQ(logged().size(), 25u);
}

// Notes and unmarked lines are a procedure's report (a table of keys, the
// steps of a test): a step shows every one of them, however many repeat.
TEST_F(Print, AStepShowsEveryNoteAndEveryUnmarkedLine) {
  zok_option_set("LINESIZE", "256");
  zok_out_reset();
  zok::log::repeats_begin();
  // Inside a step all 30 notes and all 30 unmarked lines are shown, while 21 identical warnings
  // give 20 plus a "1 more" line.
  for (int k = 0; k < 30; ++k) xpslog("%3zEnumeration: key=k%d, item=abcd1.", k);
  for (int k = 0; k < 30; ++k) xpslog("MSG: run DSIO test.");
  for (int k = 0; k < 21; ++k) xpslog("%2zStill held back past %d.", 20);
  zok::log::repeats_end();
  const lines_t log = logged();
  size_t notes = 0, msgs = 0, warnings = 0;
  for (const std::string& l : log) {
    notes += l.rfind("NOTE: Enumeration: key=", 0) == 0;
    msgs += l == "MSG: run DSIO test.";
    warnings += l.rfind("WARNING: Still held back", 0) == 0;
    EXPECT_EQ(l.find("more notes like this one"), std::string::npos) << l;
  }
  EXPECT_EQ(notes, 30u);
  EXPECT_EQ(msgs, 30u);
  EXPECT_EQ(warnings, 20u);
  EXPECT_EQ(log.back().rfind("WARNING: 1 more warnings like this one were not shown", 0), 0u) << log.back();
}

// After a warning or error a "BY group:" line is indented under the text past the prefix; it is
// left out when the message already contains that exact group, kept for a different group text,
// and never added to an ordinary line.
TEST_F(Print, AMessageInsideABYGroupNamesIt) {
  zok_step_byline_set(nullptr, "g=2 region=North");
  xpslog("%2zToo few rows.");
  xpslog("%1zFIT A (BY group g=2 region=North): failed.");  // names it already
  xpslog("%1zFIT B (BY group g=2 region=North East): failed.");  // another group
  xpslog("an ordinary line");
  zok_step_byline_set(nullptr, "");
  xpslog("%3zAfter the groups.");
  EXPECT_EQ(logged(), (lines_t{"WARNING: Too few rows.", "         BY group: g=2 region=North",
                               "ERROR: FIT A (BY group g=2 region=North): failed.",
                               "ERROR: FIT B (BY group g=2 region=North East): failed.",
                               "       BY group: g=2 region=North", "an ordinary line",
                               "NOTE: After the groups."}));
}

}  // namespace
