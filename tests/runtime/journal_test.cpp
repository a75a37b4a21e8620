// The journal-to-log bridge: the calls it makes on the journal, the option
// and encoding services and the transcoder (through stand-ins that record
// them), and the lines that reach the log and the print file through the
// host's kernel-layer journals and transcoder.
#include "runtime/journal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/kernel.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"

namespace {

// One output line as the sink saw it: its destination code (compared with XP_LOG or XP_PRINT) and
// its bytes.
struct Line {
  int dest;
  std::string text;
};

// Null outside a fixture, so output written then is dropped. SetUp points it at the fixture's
// lines, and TearDown clears it before the vector is destroyed.
std::vector<Line>* captured = nullptr;
// len is the byte count, so bytes such as '\x05' or a form feed inside a line are kept.
void capture(void*, int dest, const char* line, int len) {
  if (captured) captured->push_back({dest, std::string(line, static_cast<size_t>(len))});
}

// ---- recording stand-ins --------------------------------------------------------

std::vector<std::string> events;

// base must be the first member: the fake methods cast the qk_journal* they get back to
// FakeJournal*.
struct FakeJournal {
  qk_journal base;
  std::vector<std::u32string> lines;
  // A nonzero value makes fake_dump return it before writing anything.
  int dump_rc = 0;
};

// Fills every table slot the bridge should not reach. Reaching one fails the test but still
// returns 0.
int never_called() {
  ADD_FAILURE() << "the bridge called a journal method it does not use";
  return 0;
}

uint8_t fake_has(qk_journal* j) {
  events.push_back("has");
  return reinterpret_cast<FakeJournal*>(j)->lines.empty() ? 0 : 1;
}

int fake_clear(qk_journal* j) {
  events.push_back("clear");
  reinterpret_cast<FakeJournal*>(j)->lines.clear();
  return 0;
}

// Logs whether the stream was null, the flags, and whether all six other arguments were zero. It
// then writes each stored line through the stream's writeline with its length in characters.
int fake_dump(qk_journal* j, uint64_t flags, uint64_t a3, qk_stream* s, uint64_t a5, uint64_t a6,
              uint64_t a7, uint64_t a8, uint64_t a9) {
  auto* f = reinterpret_cast<FakeJournal*>(j);
  events.push_back(std::string("dump ") + (s ? "stream" : "null") + " flags " +
                   std::to_string(flags) + " zeros " +
                   std::to_string(a3 == 0 && a5 == 0 && a6 == 0 && a7 == 0 && a8 == 0 && a9 == 0));
  if (f->dump_rc != 0) return f->dump_rc;
  // The second dump in the expected order passes a null stream, and it must write nothing.
  if (!s) return 0;
  EXPECT_EQ(s->tag, QK_STREAM_TAG);
  for (auto& l : f->lines) s->writeline(s, l.data(), static_cast<int64_t>(l.size()));
  return 0;
}

template <typename Fn>
void* entry(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

// Zero-based slots: clear at 2, has at 9, dump at 10.
void* const fake_journal_methods[11] = {
    entry(&never_called), entry(&never_called), entry(&fake_clear), entry(&never_called),
    entry(&never_called), entry(&never_called), entry(&never_called), entry(&never_called),
    entry(&never_called), entry(&fake_has),     entry(&fake_dump),
};

// The transcoder stand-in: each character becomes the byte 'a' + its value
// mod 26, so converted output is told apart from the low-byte fallback.
struct FakeTranscoder {
  qk_transcoder base;
  // Makes every conversion return 1. convert reads it from the global fake_tc rather than through
  // its argument.
  bool fail = false;
};
FakeTranscoder fake_tc;

int fake_tc_release(qk_transcoder*) {
  events.push_back("release");
  return 0;
}

// Reads src as char32_t: bytes/4 characters, one output byte each, and returns 2 when that exceeds
// cap. For example U"abc" is 97, 98, 99, and 97 mod 26 is 19, so the output is "tuv".
int fake_tc_convert(qk_transcoder*, const void* src, uint64_t bytes, void* dst, uint64_t cap,
                    uint64_t* produced, uint64_t) {
  if (fake_tc.fail) return 1;
  const auto* s = static_cast<const char32_t*>(src);
  auto* d = static_cast<char*>(dst);
  const uint64_t n = bytes / 4;
  if (n > cap) return 2;
  for (uint64_t i = 0; i < n; ++i) d[i] = static_cast<char>('a' + s[i] % 26);
  *produced = n;
  return 0;
}

void* const fake_tc_methods[4] = {entry(&never_called), entry(&fake_tc_release),
                                  entry(&never_called), entry(&fake_tc_convert)};

// Logs the target and whether the two extra arguments were nonzero. A target of 404 yields no
// transcoder.
qk_transcoder* fake_create(qk_encoding_service*, int32_t target, uint64_t a3, uint64_t a4) {
  events.push_back("create " + std::to_string(target) + (a3 == 0 && a4 == 0 ? "" : " args"));
  return target == 404 ? nullptr : &fake_tc.base;
}

// 55 is the encoding used when the option lookup fails, as "create 55" in
// DefaultEncodingWhenTheOptionIsNotSet shows.
qk_encoding_service fake_service = {55, 0, {}, fake_create};

bool option_found = false;
// Checks the key, type 3 and an 8-byte size. When option_found is false it returns a nonzero
// status; otherwise it stores 77.
int fake_option(qk_handle*, const char32_t* key, uint64_t keylen, int type, void* value,
                uint64_t* size) {
  events.push_back("option");
  EXPECT_EQ(std::u32string(key, keylen), U"QKNLS.HVX_SESSION_CEI");
  EXPECT_EQ(type, 3);
  EXPECT_EQ(*size, 8u);
  if (!option_found) return static_cast<int>(0x803FC010u);
  *static_cast<int64_t*>(value) = 77;
  return 0;
}

class JournalBridge : public ::testing::Test {
 protected:
  // Starts from a copy of the host's handle, so members the fakes don't replace keep the host's
  // values. Only the option lookup and the encoding service are swapped in, and the host's handle
  // is restored in TearDown.
  void SetUp() override {
    events.clear();
    fake_tc.base.methods = fake_tc_methods;
    fake_tc.fail = false;
    option_found = false;
    journal.base.methods = fake_journal_methods;
    handle = *zok_gcb()->qk;
    handle.option_get = fake_option;
    handle.encoding = &fake_service;
    saved_ = Exported_QKHandle;
    Exported_QKHandle = &handle;
    zok_out_reset();
    captured = &lines;
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    Exported_QKHandle = saved_;
    zok_out_sink(nullptr, nullptr);
    zok_out_reset();
    captured = nullptr;
  }
  // The captured lines sent to one destination, in the order written.
  std::vector<std::string> texts(int dest) const {
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.dest == dest) out.push_back(l.text);
    return out;
  }
  FakeJournal journal{};
  qk_handle handle{};
  std::vector<Line> lines;

 private:
  qk_handle* saved_ = nullptr;
};

// With no entries only "has" is called and nothing is written. A null journal also returns 0.
TEST_F(JournalBridge, EmptyJournalTouchesNothing) {
  EXPECT_EQ(jnltolog(nullptr, &journal.base, 1), 0);
  EXPECT_EQ(events, std::vector<std::string>{"has"});
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(jnltolog(nullptr, nullptr, 0), 0);
}

// The full order is: check for entries, look up the option, create a transcoder for 77, dump into
// the stream, clear, dump again with a null stream, and release the transcoder.
TEST_F(JournalBridge, CallsInOrderWithTheOptionsEncoding) {
  option_found = true;
  journal.lines = {U"abc", U"xyz"};
  EXPECT_EQ(jnltolog(nullptr, &journal.base, 0), 0);
  const std::vector<std::string> want = {
      "has",   "option", "create 77", "dump stream flags 131072 zeros 1",
      "clear", "dump null flags 131072 zeros 1", "release"};
  EXPECT_EQ(events, want);
  // Through the transcoder: 'a' + value mod 26.
  EXPECT_EQ(texts(XP_LOG), (std::vector<std::string>{"tuv", "qrs"}));
  EXPECT_TRUE(journal.lines.empty());
}

// With JNL_TO_PRINT the line goes to the print file only. 'q' (113) gives 113 mod 26 = 9, which is
// 'j'.
TEST_F(JournalBridge, DefaultEncodingWhenTheOptionIsNotSet) {
  journal.lines = {U"q"};
  EXPECT_EQ(jnltolog(nullptr, &journal.base, JNL_TO_PRINT), 0);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[1], "option");
  EXPECT_EQ(events[2], "create 55");
  EXPECT_EQ(texts(XP_PRINT), std::vector<std::string>{"j"});
  EXPECT_TRUE(texts(XP_LOG).empty());
}

// With no transcoder each character is cut to its low byte: 0x141 becomes 'A' and 0x142 becomes
// 'B'. Nothing was created, so nothing is released.
TEST_F(JournalBridge, NoTranscoderMeansLowOrderBytes) {
  fake_service.session_encoding = 404;  // the service has no transcoder for it
  journal.lines = {std::u32string{0x141, 0x142, U'z'}};
  EXPECT_EQ(jnltolog(nullptr, &journal.base, 0), 0);
  fake_service.session_encoding = 55;
  EXPECT_EQ(texts(XP_LOG), std::vector<std::string>{"ABz"});
  for (auto& e : events) EXPECT_NE(e, "release");
}

// A failed conversion takes the same low-byte path, and "%s" is written as text, not used as a
// format.
TEST_F(JournalBridge, FailedConversionFallsBackToLowOrderBytes) {
  fake_tc.fail = true;
  journal.lines = {std::u32string{0x141, U'%', U's'}};
  EXPECT_EQ(jnltolog(nullptr, &journal.base, 0), 0);
  EXPECT_EQ(texts(XP_LOG), std::vector<std::string>{"A%s"});
}

// A failed dump returns JNL_DUMP_FAILED, skips both the clear and the second dump, keeps the
// journal's line and writes nothing, but still releases the transcoder.
TEST_F(JournalBridge, FailedDumpKeepsTheJournalAndReleasesTheTranscoder) {
  journal.lines = {U"abc"};
  journal.dump_rc = 17;
  EXPECT_EQ(jnltolog(nullptr, &journal.base, 0), JNL_DUMP_FAILED);
  EXPECT_EQ(static_cast<uint32_t>(JNL_DUMP_FAILED), 0x80000805u);
  const std::vector<std::string> want = {"has", "option", "create 55",
                                         "dump stream flags 131072 zeros 1", "release"};
  EXPECT_EQ(events, want);
  EXPECT_EQ(journal.lines.size(), 1u);
  EXPECT_TRUE(lines.empty());
}

// ---- through the host's journals and transcoder ------------------------------------------

class JournalHost : public ::testing::Test {
 protected:
  // A line size of 256 is what pieces() assumes for the hard breaks. The journal is a real one,
  // created through the host's handle.
  void SetUp() override {
    zok_option_set("LINESIZE", "256");
    zok_out_reset();
    captured = &lines;
    zok_out_sink(capture, nullptr);
    qk = Exported_QKHandle;
    ASSERT_NE(qk->journal_create, nullptr);
    jnl = qk->journal_create(qk, nullptr, "test");
    ASSERT_NE(jnl, nullptr);
  }
  void TearDown() override {
    // Released through the journal's own method table, where the slot constants are 1-based.
    if (jnl) reinterpret_cast<qk_jnl_release_fn>(jnl->methods[QK_M_RELEASE - 1])(jnl);
    zok_out_sink(nullptr, nullptr);
    zok_options_reset();
    zok_out_reset();
    captured = nullptr;
  }
  void post(const std::u32string& text) {
    // The text goes in as the argument of a "%s" format, so its own '%' characters are not read as
    // formatting.
    ASSERT_EQ(qklMessageToJnl(jnl, 0, reinterpret_cast<uintptr_t>(U"%s"), 2, text.c_str()), 0);
  }
  uint8_t has_entries() {
    return reinterpret_cast<qk_jnl_has_entries_fn>(jnl->methods[QK_M_HAS_ENTRIES - 1])(jnl);
  }
  std::vector<std::string> texts(int dest) const {
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.dest == dest) out.push_back(l.text);
    return out;
  }
  qk_handle* qk = nullptr;
  qk_journal* jnl = nullptr;
  std::vector<Line> lines;
};

// Repeats A to Z with no blanks, so only hard breaks split it.
std::u32string letters(size_t n) {
  std::u32string s;
  for (size_t i = 0; i < n; ++i) s.push_back(U'A' + static_cast<char32_t>(i % 26));
  return s;
}

// Cuts each unit to a char, which matches the text only for ASCII.
std::string narrow(const std::u32string& s) { return std::string(s.begin(), s.end()); }

// The lengths in which a line of the given length leaves the engine at 256
// columns (a line without blanks is broken hard at the line size).
std::vector<size_t> pieces(size_t len) {
  // For example 600 gives 256, 256, 88, and 256 gives a single 256.
  std::vector<size_t> out;
  while (len > 256) {
    out.push_back(256);
    len -= 256;
  }
  out.push_back(len);
  return out;
}

// Percent sequences pass through unchanged, and non-ASCII text arrives as UTF-8. After one call
// the journal is empty, so a second call writes nothing.
TEST_F(JournalHost, LinesReachTheLogAndTheJournalIsCleared) {
  post(U"alpha");
  post(U"100% done, %s and %d stay");
  post(U"caf\u00E9 \u20AC");
  ASSERT_EQ(has_entries(), 1);
  EXPECT_EQ(jnltolog(nullptr, jnl, 0), 0);
  EXPECT_EQ(texts(XP_LOG), (std::vector<std::string>{"alpha", "100% done, %s and %d stay",
                                                     "caf\xC3\xA9 \xE2\x82\xAC"}));
  EXPECT_EQ(has_entries(), 0);
  lines.clear();
  EXPECT_EQ(jnltolog(nullptr, jnl, 0), 0);
  EXPECT_TRUE(lines.empty());
}

// 20000 characters leave as 8191 + 8191 + 3618. Each chunk is then broken at 256 columns, so 8191
// becomes 31 pieces of 256 and one of 255.
TEST_F(JournalHost, LongLinesBecomeChunksOf8191) {
  const std::u32string text = letters(20000);
  post(text);
  EXPECT_EQ(jnltolog(nullptr, jnl, 0), 0);
  std::vector<size_t> want;
  for (size_t chunk : {8191u, 8191u, 3618u}) {
    auto p = pieces(chunk);
    want.insert(want.end(), p.begin(), p.end());
  }
  std::vector<size_t> got;
  std::string joined;
  for (auto& t : texts(XP_LOG)) {
    got.push_back(t.size());
    joined += t;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(joined, narrow(text));
}

TEST_F(JournalHost, LongNonAsciiLinesAreConvertedWhole) {
  // 5000 characters of two UTF-8 bytes each: 10 000 bytes, more than the
  // characters, still converted rather than cut to their low bytes.
  const std::u32string text(5000, U'\u00E9');
  post(text);
  EXPECT_EQ(jnltolog(nullptr, jnl, 0), 0);
  std::string joined;
  for (auto& t : texts(XP_LOG)) joined += t;
  std::string want;
  for (int i = 0; i < 5000; ++i) want += "\xC3\xA9";
  EXPECT_EQ(joined, want);
}

// 0x110041 lies past the Unicode range, so the line falls back to low bytes and that character
// becomes 'A'.
TEST_F(JournalHost, UnconvertibleCharacterFallsBackToLowOrderBytes) {
  post(std::u32string{U'x', static_cast<char32_t>(0x110041), U'y'});
  EXPECT_EQ(jnltolog(nullptr, jnl, 0), 0);
  EXPECT_EQ(texts(XP_LOG), std::vector<std::string>{"xAy"});
}

// With JNL_PAGE_EJECT and JNL_TO_PRINT, a line ending in the marker is replaced by a single form
// feed, its other text included. Without JNL_PAGE_EJECT the line is written as bytes. With
// JNL_PAGE_EJECT going to the log, marked lines produce nothing.
TEST_F(JournalHost, PageEjectMarker) {
  const std::u32string marker(8, U'\x05');
  struct Case {
    int32_t flags;
    std::vector<std::string> print, log;
  } cases[] = {
      {JNL_PAGE_EJECT | JNL_TO_PRINT, {"first", "\f", "next", "\f", "last"}, {}},
      {JNL_TO_PRINT,
       {"first", "ABC" + std::string(8, '\x05'), "next", "caf\xC3\xA9" + std::string(8, '\x05'),
        "last"},
       {}},
      {JNL_PAGE_EJECT, {}, {"first", "next", "last"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    zok_out_reset();  // page 1, line 1: the first line makes no page
    lines.clear();
    post(U"first");
    post(U"ABC" + marker);
    post(U"next");
    post(U"caf\u00E9" + marker);  // the marker ends the converted line, not the count
    post(U"last");
    EXPECT_EQ(jnltolog(nullptr, jnl, c.flags), 0);
    EXPECT_EQ(texts(XP_PRINT), c.print);
    EXPECT_EQ(texts(XP_LOG), c.log);
  }
}

// Only a line of the marker alone becomes a page. Seven 0x05 bytes, or eight followed by more
// text, are written as they are.
TEST_F(JournalHost, MarkerOnlyAtTheEndOfAtLeastEightCharacters) {
  post(U"lead");
  post(std::u32string(8, U'\x05') + U"X");  // not at the end: written
  post(std::u32string(7, U'\x05'));         // too short: written
  post(std::u32string(8, U'\x05'));         // the marker alone: a page
  post(U"tail");
  EXPECT_EQ(jnltolog(nullptr, jnl, JNL_PAGE_EJECT | JNL_TO_PRINT), 0);
  const std::vector<std::string> want = {"lead", std::string(8, '\x05') + "X",
                                         std::string(7, '\x05'), "\f", "tail"};
  EXPECT_EQ(texts(XP_PRINT), want);
}

TEST_F(JournalHost, RawWritesInLinesOf999Bytes) {
  // A zeroed stream has flags 0, which sends its output to the log. The write splits 2500 bytes
  // into 999, 999 and 502, and each part is broken again at 256.
  jnltolog_stream s{};
  s.base.tag = QK_STREAM_TAG;
  std::string bytes;
  for (int i = 0; i < 2500; ++i) bytes.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(jnltolog_write(&s, bytes.data(), 2500), 0);
  std::vector<size_t> want;
  for (size_t chunk : {999u, 999u, 502u}) {
    auto p = pieces(chunk);
    want.insert(want.end(), p.begin(), p.end());
  }
  std::vector<size_t> got;
  std::string joined;
  for (auto& t : texts(XP_LOG)) {
    got.push_back(t.size());
    joined += t;
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(joined, bytes);
  lines.clear();
  s.flags = JNL_TO_PRINT;
  // Raw bytes are written without formatting, so "%s%%" arrives as it was given.
  EXPECT_EQ(jnltolog_write(&s, "%s%%", 4), 0);
  EXPECT_EQ(texts(XP_PRINT), std::vector<std::string>{"%s%%"});
}

// A length of zero or below writes nothing and returns 0, and destroy and flush on a zeroed stream
// both return 0.
TEST_F(JournalHost, EmptyWritesWriteNothing) {
  jnltolog_stream s{};
  EXPECT_EQ(jnltolog_writeline(&s, U"abc", 0), 0);
  EXPECT_EQ(jnltolog_writeline(&s, U"abc", -3), 0);
  EXPECT_EQ(jnltolog_write(&s, "abc", 0), 0);
  EXPECT_EQ(jnltolog_write(&s, "abc", -1), 0);
  EXPECT_EQ(jnltolog_destroy(&s), 0);
  EXPECT_EQ(jnltolog_flush(&s), 0);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
