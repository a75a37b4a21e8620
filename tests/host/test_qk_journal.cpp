// The kernel layer's journals, encoding service and transcoders as the host
// provides them: the handle's slots, posting, the has-entries, dump and clear
// methods, the formats of 4-byte characters, and the UTF-8 transcoder.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"

namespace {

// Looks up a method in a 1-based method table: slot number k is stored at index k - 1. Fn must
// match the slot's real signature for the call through it to be well defined.
template <typename Fn>
Fn method(void* const* methods, int k) {
  return reinterpret_cast<Fn>(methods[k - 1]);
}

// Passes the format's address as an integer and its length in 4-byte characters, counted up to the
// terminating zero, so U"two %s" is posted with length 6. The arguments go as a pointer to the
// va_list, and the second argument is always 0 here.
int post_message(qk_journal* j, const char32_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  uint64_t len = 0;
  while (format[len]) ++len;
  const int rc = method<qk_msg_to_jnl_fn>(j->methods, QK_M_MSG_TO_JNL)(
      j, 0, reinterpret_cast<uintptr_t>(format), len, &ap);
  va_end(ap);
  return rc;
}

// The status code comes just before the variadic arguments, so va_start can find them, and they
// reach the status method as one va_list.
int post_status(qk_journal* j, int64_t status, ...) {
  va_list ap;
  va_start(ap, status);
  const int rc = method<qk_status_to_jnl_fn>(j->methods, QK_M_STATUS_TO_JNL)(j, 0, status, &ap);
  va_end(ap);
  return rc;
}

uint8_t has_entries(qk_journal* j) {
  return method<qk_jnl_has_entries_fn>(j->methods, QK_M_HAS_ENTRIES)(j);
}

// Passes the flags and the stream; every other argument of the dump method is 0 or null.
int dump(qk_journal* j, uint64_t flags, qk_stream* s) {
  return method<qk_jnl_dump_fn>(j->methods, QK_M_DUMP)(j, flags, 0, s, 0, 0, 0, 0, 0);
}

int clear(qk_journal* j) { return method<qk_jnl_clear_fn>(j->methods, QK_M_CLEAR)(j); }
int release(qk_journal* j) { return method<qk_jnl_release_fn>(j->methods, QK_M_RELEASE)(j); }

// A stream that keeps what it is given.
struct Recorder {
  // base is the first member, and record_line and record_raw rely on this when they cast the
  // stream pointer back to a Recorder.
  qk_stream base{};
  std::vector<std::u32string> lines;
  // Byte chunks handed to the write slot, one string per call, as a raw dump produces them.
  std::vector<std::string> raw;
  // With -1 there is no limit. With 1, the first call is recorded and the second and each later
  // call return 9.
  int stop_after = -1;  // answer 9 from this call on
  int calls = 0;
};

// calls only counts while stop_after is set. The check comes before the line is stored, so a
// refused line is never kept.
int record_line(qk_stream* s, const char32_t* text, int64_t count) {
  auto* r = reinterpret_cast<Recorder*>(s);
  if (r->stop_after >= 0 && r->calls++ >= r->stop_after) return 9;
  r->lines.emplace_back(text, static_cast<size_t>(count));
  return 0;
}

int record_raw(qk_stream* s, const char* bytes, int64_t count) {
  reinterpret_cast<Recorder*>(s)->raw.emplace_back(bytes, static_cast<size_t>(count));
  return 0;
}

// Fills the stream with QK_STREAM_TAG and both write slots. DumpRefusals then clears the tag or
// writeline to see the dump refuse the stream.
Recorder recorder() {
  Recorder r;
  r.base.tag = QK_STREAM_TAG;
  r.base.writeline = record_line;
  r.base.write = record_raw;
  return r;
}

class QkJournal : public ::testing::Test {
 protected:
  // Each test gets a fresh journal. A failed ASSERT leaves jnl null, so TearDown skips the
  // release.
  void SetUp() override {
    qk = qk_host_handle();
    ASSERT_NE(qk->journal_create, nullptr);
    jnl = qk->journal_create(qk, nullptr, "test journal");
    ASSERT_NE(jnl, nullptr);
  }
  void TearDown() override {
    if (jnl) {
      EXPECT_EQ(release(jnl), 0);
    }
  }
  qk_handle* qk = nullptr;
  qk_journal* jnl = nullptr;
};

// The host handle is the one in the global control block, and its session encoding matches the
// session's character set.
TEST(QkSlots, JournalAndEncodingServices) {
  qk_handle* qk = qk_host_handle();
  EXPECT_EQ(zok_gcb()->qk, qk);
  EXPECT_NE(qk->journal_create, nullptr);
  ASSERT_NE(qk->encoding, nullptr);
  EXPECT_EQ(qk->encoding->session_encoding, zok_gcb()->charset->encoding->id);
  EXPECT_NE(qk->encoding->transcoder_create, nullptr);
}

// A new journal has no entries, and each post adds one. A QK_DUMP_LINES dump hands each entry to
// writeline as one formatted line, in the order the entries were posted.
TEST_F(QkJournal, PostDumpClear) {
  EXPECT_EQ(has_entries(jnl), 0);
  EXPECT_EQ(post_message(jnl, U"one"), 0);
  EXPECT_EQ(post_message(jnl, U"two %s", U"more"), 0);
  EXPECT_EQ(has_entries(jnl), 1);
  auto r = recorder();
  EXPECT_EQ(dump(jnl, QK_DUMP_LINES, &r.base), 0);
  EXPECT_EQ(r.lines, (std::vector<std::u32string>{U"one", U"two more"}));
  // A dump keeps the entries; a null stream writes nothing.
  EXPECT_EQ(has_entries(jnl), 1);
  EXPECT_EQ(dump(jnl, QK_DUMP_LINES, nullptr), 0);
  EXPECT_EQ(clear(jnl), 0);
  EXPECT_EQ(has_entries(jnl), 0);
  auto again = recorder();
  EXPECT_EQ(dump(jnl, QK_DUMP_LINES, &again.base), 0);
  EXPECT_TRUE(again.lines.empty());
}

TEST_F(QkJournal, MessageFormats) {
  // Traced: %5s right-aligns U"ab" in five, %-4hs left-aligns narrow "xy" in four, %.2f gives 3.14
  // and %x gives ff. %lc takes the code point 0x20AC. The unknown %q is copied as it stands and
  // takes no argument, so -7L still reaches %ld.
  ASSERT_EQ(post_message(jnl, U"%d|%5s|%-4hs|%%|%.2f|%x|%c|%lc|%q|%ld", 42, U"ab", "xy", 3.14159,
                         255u, 'Z', 0x20AC, -7L),
            0);
  // %*d takes width 4 and %.*s takes precision 2 from the arguments, so only "wx" of U"wxyz" is
  // shown. %05.1f pads 2.2 with zeros to five. Null pointers for %s and %hs print nothing.
  ASSERT_EQ(post_message(jnl, U"%*d|%.*s|%05.1f|%s|%hs", 4, 7, 2, U"wxyz", 2.25,
                         static_cast<const char32_t*>(nullptr), static_cast<const char*>(nullptr)),
            0);
  // A lone % at the end of the format stays as text.
  ASSERT_EQ(post_message(jnl, U"trailing %"), 0);
  auto r = recorder();
  ASSERT_EQ(dump(jnl, QK_DUMP_LINES, &r.base), 0);
  const std::vector<std::u32string> want = {
      U"42|   ab|xy  |%|3.14|ff|Z|\u20AC|%q|-7",
      U"   7|wx|002.2||",
      U"trailing %",
  };
  EXPECT_EQ(r.lines, want);
}

TEST_F(QkJournal, StatusTexts) {
  const char* text = nullptr;
  int len = 0;
  // Reads the catalogue text for entry 0x1001 of XP_STATUS_GROUP. The first post must produce
  // exactly that text, taken byte by byte as 4-byte characters.
  ASSERT_EQ(wkread(XP_STATUS_GROUP, 0x1001, &text, &len), 0);
  EXPECT_EQ(post_status(jnl, static_cast<int32_t>(0x80001001u)), 0);
  // This status has arguments but no catalogue text, so only its code in hexadecimal is looked for
  // in the line.
  EXPECT_EQ(post_status(jnl, static_cast<int32_t>(0x823FC0FFu), 1, 2.5), 0);
  auto r = recorder();
  ASSERT_EQ(dump(jnl, QK_DUMP_LINES, &r.base), 0);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_EQ(r.lines[0], std::u32string(text, text + len));
  // Without a catalogue text the status code itself is posted.
  const std::u32string code = U"823FC0FF";
  EXPECT_NE(r.lines[1].find(code), std::u32string::npos);
}

// With flags 0 the dump calls the raw write slot once per entry, in UTF-8, and never calls
// writeline. For example, é (U+00E9) becomes the two bytes C3 A9.
TEST_F(QkJournal, RawDumpIsUtf8) {
  ASSERT_EQ(post_message(jnl, U"caf\u00E9"), 0);
  ASSERT_EQ(post_message(jnl, U"%s", U"x"), 0);
  auto r = recorder();
  ASSERT_EQ(dump(jnl, 0, &r.base), 0);
  EXPECT_EQ(r.raw, (std::vector<std::string>{"caf\xC3\xA9", "x"}));
  EXPECT_TRUE(r.lines.empty());
  // A character UTF-8 cannot hold ends a raw dump.
  ASSERT_EQ(post_message(jnl, U"%lc", 0xD800), 0);
  auto bad = recorder();
  EXPECT_EQ(dump(jnl, 0, &bad.base), static_cast<int>(QK_BAD_CHAR));
}

// A stream without the tag or without writeline is refused with QK_INVALID before any line is
// written. A writeline failure ends the dump, and its code 9 is returned unchanged after the first
// entry was already kept.
TEST_F(QkJournal, DumpRefusals) {
  ASSERT_EQ(post_message(jnl, U"a"), 0);
  ASSERT_EQ(post_message(jnl, U"b"), 0);
  auto untagged = recorder();
  untagged.base.tag = 0;
  EXPECT_EQ(dump(jnl, QK_DUMP_LINES, &untagged.base), static_cast<int>(QK_INVALID));
  auto no_line = recorder();
  no_line.base.writeline = nullptr;
  EXPECT_EQ(dump(jnl, QK_DUMP_LINES, &no_line.base), static_cast<int>(QK_INVALID));
  auto stopping = recorder();
  stopping.stop_after = 1;
  EXPECT_EQ(dump(jnl, QK_DUMP_LINES, &stopping.base), 9);
  EXPECT_EQ(stopping.lines, std::vector<std::u32string>{U"a"});
  EXPECT_TRUE(untagged.lines.empty());
}

TEST_F(QkJournal, ForeignObjectsAndUnsupportedEntries) {
  // Shares the real method table but was not made by journal_create. has-entries answers 0 for it,
  // and dump, clear, release and posting answer QK_INVALID.
  qk_journal foreign{jnl->methods};
  EXPECT_EQ(has_entries(&foreign), 0);
  auto r = recorder();
  EXPECT_EQ(dump(&foreign, QK_DUMP_LINES, &r.base), static_cast<int>(QK_INVALID));
  EXPECT_EQ(clear(&foreign), static_cast<int>(QK_INVALID));
  EXPECT_EQ(release(&foreign), static_cast<int>(QK_INVALID));
  EXPECT_EQ(post_message(&foreign, U"x"), static_cast<int>(QK_INVALID));
  // Slots 2, 4, 5, 7 and 9 answer QK_UNSUPPORTED. They are called without arguments because only
  // their return code is checked.
  for (int k : {2, 4, 5, 7, 9}) {
    auto fn = method<uint32_t (*)()>(jnl->methods, k);
    EXPECT_EQ(fn(), QK_UNSUPPORTED) << "method " << k;
  }
}

// ---- transcoder ----------------------------------------------------------------------

TEST(QkTranscoder, CreateOnlyForUtf8FromFourByteCharacters) {
  qk_encoding_service* svc = qk_host_handle()->encoding;
  ASSERT_NE(svc, nullptr);
  // An unknown target encoding (99) and a nonzero third argument are both refused with null. Only
  // UTF-8 with 0 there gives a transcoder.
  EXPECT_EQ(svc->transcoder_create(svc, 99, 0, 0), nullptr);
  EXPECT_EQ(svc->transcoder_create(svc, QK_ENCODING_UTF8, 1, 0), nullptr);
  qk_transcoder* tc = svc->transcoder_create(svc, QK_ENCODING_UTF8, 0, 0);
  ASSERT_NE(tc, nullptr);
  EXPECT_EQ(method<qk_tc_release_fn>(tc->methods, QK_TC_RELEASE)(tc), 0);
}

TEST(QkTranscoder, Conversions) {
  qk_encoding_service* svc = qk_host_handle()->encoding;
  qk_transcoder* tc = svc->transcoder_create(svc, QK_ENCODING_UTF8, 0, 0);
  ASSERT_NE(tc, nullptr);
  auto convert = method<qk_tc_convert_fn>(tc->methods, QK_TC_CONVERT);
  // Each case gives the source, the source size in bytes (four per character), the output
  // capacity, the expected return code and the expected output.
  struct Case {
    std::u32string text;
    uint64_t bytes;  // source bytes passed
    uint64_t capacity;
    int rc;
    std::string want;
  } cases[] = {
      {U"a\u00E9\u20AC\U0001F600", 16, 64, 0, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {U"a\u00E9\u20AC\U0001F600", 16, 10, 0, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {U"a\u00E9\u20AC\U0001F600", 16, 9, static_cast<int>(QK_NO_ROOM), ""},
      {std::u32string{U'a', 0xD800}, 8, 64, static_cast<int>(QK_BAD_CHAR), ""},
      {std::u32string{0x110000}, 4, 64, static_cast<int>(QK_BAD_CHAR), ""},
      {U"abc", 6, 64, static_cast<int>(QK_INVALID), ""},
      {U"", 0, 0, 0, ""},
  };
  // Traced: the four characters need 1+2+3+4 = 10 UTF-8 bytes, so capacity 10 is enough, while 9
  // gives QK_NO_ROOM with nothing produced. A surrogate or 0x110000 gives QK_BAD_CHAR. Six bytes
  // is not a whole number of characters, so the result is QK_INVALID. An empty source with zero
  // capacity succeeds.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "bytes " << c.bytes << " capacity " << c.capacity);
    // out starts as all '#', so the last check can see that nothing was written past the produced
    // bytes. produced starts at 99, so the checks show it is set to the output size even when the
    // call fails.
    char out[64];
    std::memset(out, '#', sizeof out);
    uint64_t produced = 99;
    EXPECT_EQ(convert(tc, c.text.data(), c.bytes, out, c.capacity, &produced, 0), c.rc);
    EXPECT_EQ(produced, c.want.size());
    EXPECT_EQ(std::string(out, c.want.size()), c.want);
    EXPECT_EQ(out[c.want.size()], '#');  // nothing past what was produced
  }
  EXPECT_EQ(method<qk_tc_release_fn>(tc->methods, QK_TC_RELEASE)(tc), 0);
}

}  // namespace
