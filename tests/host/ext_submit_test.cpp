// The extensions a code-submission channel loads ("vorlix" at its end, "qkioe"
// for its capture file) and the session transcoder it converts names through.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zok/host.h"
#include "zok/qk.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

// Reads the object's first word as a pointer to a table of function pointers and returns entry k,
// counting from 1, cast to Fn; k must be at least 1, because 0 would read the word before the
// table.
template <typename Fn>
Fn method(const void* object, int k) {
  return reinterpret_cast<Fn>((*static_cast<void* const* const*>(object))[k - 1]);
}

// The name is passed as UTF-32 code units, with its length counted in characters rather than
// bytes; the tests expect a null result when the extension cannot be loaded.
qk_extension* load(const char32_t* name, uint64_t length) {
  qk_handle* h = qk_host_handle();
  return static_cast<qk_extension*>(h->ext_load(h, name, length, 0));
}

// Releases through the extension's own release entry and ignores the status it returns.
void release(qk_extension* ext) { method<qk_ext_release_fn>(ext, QK_EXT_RELEASE)(ext); }

TEST(Vorlix, AnswersThatNoOtherUserRemains) {
  qk_extension* ext = load(U"vorlix", 6);
  ASSERT_NE(ext, nullptr);
  int task;
  // Only the query's status of 0 is checked; the value written to `task` is never read.
  EXPECT_EQ(method<qk_vorlix_query_fn>(ext, QK_VORLIX_TASK_QUERY)(ext, &task, 0, 0), 0);
  EXPECT_EQ(method<qk_ext_release_fn>(ext, QK_EXT_RELEASE)(ext), 0);
}

TEST(Extensions, ATestCanMakeOneUnloadable) {
  // While the block is set, only "vorlix" fails to load: the "qkioe" load just after it still
  // succeeds. The block is cleared before the test ends, because later tests load "vorlix" again.
  zok_qk_ext_block("vorlix", 1);
  EXPECT_EQ(load(U"vorlix", 6), nullptr);
  qk_extension* other = load(U"qkioe", 5);
  EXPECT_NE(other, nullptr);
  if (other) release(other);
  zok_qk_ext_block("vorlix", 0);
  qk_extension* ext = load(U"vorlix", 6);
  ASSERT_NE(ext, nullptr);
  release(ext);
  EXPECT_EQ(load(U"vorli", 5), nullptr);  // names compare at their full length
}

// The open parameters a capture file is opened with.
qk_ioe_open_params write_params() {
  // The empty braces zero every field, including the reserved ones; RefusesOtherOpenParameters
  // shows that a nonzero reserved field is refused.
  qk_ioe_open_params p{};
  // These five values are the combination the open accepts; RefusesOtherOpenParameters changes
  // each one in turn and expects QK_INVALID.
  p.access = 2;
  p.disposition = 1;
  p.buffer_size = 1024;
  p.record_format = 1;
  p.sharing = 0;
  return p;
}

class Qkioe : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_ioe_XXXXXX";
    // mkdtemp fills in the X's of `t` in place, and dir_ copies the result before `t` goes out of
    // scope.
    dir_ = mkdtemp(t);
    ext_ = load(U"qkioe", 5);
    // If this assertion fails, the test body is skipped but TearDown still runs, which is why
    // TearDown guards against a null ext_.
    ASSERT_NE(ext_, nullptr);
  }
  void TearDown() override {
    if (ext_) release(ext_);
    std::filesystem::remove_all(dir_);
  }
  int build(const std::u32string& dir, const std::u32string& name, const std::u32string& ext,
            qk_path** path) {
    uint64_t detail = 7;
    return method<qk_ioe_build_path_fn>(ext_, QK_IOE_BUILD_PATH)(
        ext_, dir.data(), dir.size(), name.data(), name.size(), ext.data(), ext.size(), path, &detail, 0);
  }
  qk_iostream* open(qk_path* path, const qk_ioe_open_params& p, int32_t* rc) {
    qk_ioe_open_options o{};
    // The options are zeroed. The status is written through `rc` and also returned as a stream
    // pointer, which is null when the open fails.
    return method<qk_ioe_open_fn>(ext_, QK_IOE_OPEN)(ext_, path, 0, &p, &o, 0, U"test", rc, 0);
  }
  void release_path(qk_path* path) {
    EXPECT_EQ(method<qk_ioe_release_path_fn>(ext_, QK_IOE_RELEASE_PATH)(ext_, path, 0), 0);
  }
  // Widens each byte to one code point, so the result matches the directory only while its name is
  // ASCII.
  std::u32string wide_dir() const { return std::u32string(dir_.begin(), dir_.end()); }
  // Returns the whole file as raw bytes; a file that does not exist reads as an empty string.
  std::string read(const std::string& file) const {
    std::ifstream f(dir_ + "/" + file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::string dir_;
  qk_extension* ext_ = nullptr;
};

TEST_F(Qkioe, WritesAFileFromItsStart) {
  {
    // The temporary stream is closed at the end of this block, so the stale file is on disk before
    // the open that must truncate it.
    std::ofstream(dir_ + "/capture.log") << "old contents that must go";
  }
  qk_path* path = nullptr;
  ASSERT_EQ(build(wide_dir(), U"capture", U"log", &path), 0);
  int32_t rc = -1;
  qk_iostream* s = open(path, write_params(), &rc);
  // The path is released before the stream is used, so the stream does not rely on the path object
  // staying alive.
  release_path(path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(rc, 0);
  auto write = method<qk_ios_write_fn>(s, QK_IOS_WRITE);
  EXPECT_EQ(write(s, "data x;", 7, 0, 0, 0), 0);
  EXPECT_EQ(write(s, "\n", 1, 0, 0, 0), 0);
  std::string big(3000, 'y');  // more than the buffer: reaches the file before the close
  EXPECT_EQ(write(s, big.data(), big.size(), 0, 0, 0), 0);
  // The 3008 bytes seen before the close show that the first 8 bytes, although smaller than the
  // 1024-byte buffer, are written out ahead of the large write.
  EXPECT_EQ(read("capture.log").size(), 8u + 3000u);
  EXPECT_EQ(method<qk_ios_close_fn>(s, QK_IOS_CLOSE)(s), 0);
  // The exact match after the close shows that the 25 old bytes were replaced, not appended to or
  // left at the end.
  EXPECT_EQ(read("capture.log"), "data x;\n" + big);
}

TEST_F(Qkioe, PathsJoinTheirParts) {
  qk_path* path = nullptr;
  ASSERT_EQ(build(wide_dir() + U"/", U"noext", U"", &path), 0);  // no doubled slash, no dot
  int32_t rc = 0;
  qk_iostream* s = open(path, write_params(), &rc);
  release_path(path);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(method<qk_ios_close_fn>(s, QK_IOS_CLOSE)(s), 0);
  // The file is named exactly "noext": the directory's trailing slash and the empty extension add
  // nothing to the name.
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/noext"));
}

TEST_F(Qkioe, RefusesPartsThatLeaveTheDirectory) {
  // Separators, a parent reference, an embedded NUL and an empty name each give QK_INVALID; the
  // single-character name gives QK_BAD_CHAR instead.
  struct {
    std::u32string name, ext;
    uint32_t status;
  } const cases[] = {
      {U"../escape", U"log", QK_INVALID},
      {U"a/b", U"log", QK_INVALID},
      {U"name", U"x/y", QK_INVALID},
      {std::u32string(U"a\0b", 3), U"log", QK_INVALID},
      {U"", U"log", QK_INVALID},
      {std::u32string(1, static_cast<char32_t>(0xD800)), U"log", QK_BAD_CHAR},
  };
  for (const auto& c : cases) {
    qk_path* path = reinterpret_cast<qk_path*>(1);
    EXPECT_EQ(build(wide_dir(), c.name, c.ext, &path), static_cast<int>(c.status));
    EXPECT_EQ(path, nullptr);
  }
  qk_path* path = nullptr;
  // The length of 6 keeps the NUL and the "x" in the directory part, so a NUL is refused in the
  // directory as well as in the name.
  EXPECT_EQ(build(std::u32string(U"/tmp\0x", 6), U"n", U"e", &path), static_cast<int>(QK_INVALID));
}

TEST_F(Qkioe, RefusesOtherOpenParameters) {
  qk_path* path = nullptr;
  ASSERT_EQ(build(wide_dir(), U"f", U"txt", &path), 0);
  // Each refused set differs from the accepted one in exactly one field, so each refusal points to
  // that field alone.
  auto with = [](auto change) {
    qk_ioe_open_params p = write_params();
    change(p);
    return p;
  };
  const qk_ioe_open_params bad[] = {
      with([](qk_ioe_open_params& p) { p.access = 1; }),
      with([](qk_ioe_open_params& p) { p.disposition = 2; }),
      with([](qk_ioe_open_params& p) { p.buffer_size = 0; }),
      with([](qk_ioe_open_params& p) { p.record_format = 2; }),
      with([](qk_ioe_open_params& p) { p.sharing = 1; }),
      with([](qk_ioe_open_params& p) { p.reserved0[0] = 1; }),
  };
  for (const auto& p : bad) {
    int32_t rc = 0;
    EXPECT_EQ(open(path, p, &rc), nullptr);
    EXPECT_EQ(rc, static_cast<int32_t>(QK_INVALID));
  }
  // None of the refused opens created the file.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/f.txt"));
  release_path(path);

  // A directory that does not exist: the open fails.
  ASSERT_EQ(build(wide_dir() + U"/none", U"f", U"txt", &path), 0);
  int32_t rc = 0;
  EXPECT_EQ(open(path, write_params(), &rc), nullptr);
  // The build succeeds for a directory that does not exist; only the open fails, with QK_IO_FAILED
  // rather than QK_INVALID.
  EXPECT_EQ(rc, static_cast<int32_t>(QK_IO_FAILED));
  release_path(path);
}

using convert_fn = qk_tc_convert_fn;

TEST(SessionTranscoder, SessionTextToFourByteCharacters) {
  // The transcoder is taken from the session's charset block, not loaded as an extension.
  qk_transcoder* tc = zok_gcb()->charset->transcoder;
  ASSERT_NE(tc, nullptr);
  auto convert = method<convert_fn>(tc, QK_TC_CONVERT);
  const char text[] = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  char32_t out[8] = {};
  uint64_t produced = 99;
  // The capacity is in bytes (sizeof out is 32), and produced counts bytes: 4 characters of 4
  // bytes each give 16.
  EXPECT_EQ(convert(tc, text, std::strlen(text), out, sizeof out, &produced, 0), 0);
  EXPECT_EQ(produced, 16u);
  EXPECT_EQ(std::u32string(out, 4), U"a\u00E9\u20AC\U0001F600");

  // Room for three characters only: nothing is written.
  char32_t small[3] = {U'x', U'x', U'x'};
  // The 12 bytes of room are fewer than the 16 needed, so the call fails with QK_NO_ROOM, reports
  // 0 and leaves the first element untouched; nothing is written unless all of it fits.
  EXPECT_EQ(convert(tc, text, std::strlen(text), small, sizeof small, &produced, 0),
            static_cast<int>(QK_NO_ROOM));
  EXPECT_EQ(produced, 0u);
  EXPECT_EQ(small[0], U'x');

  // The failing input is streamed into the failure message so a failure shows which case broke.
  for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80"}) {
    EXPECT_EQ(convert(tc, bad, std::strlen(bad), out, sizeof out, &produced, 0),
              static_cast<int>(QK_BAD_CHAR))
        << bad;
  }
  // Empty input succeeds even with a null output and zero capacity, and reports 0 bytes.
  EXPECT_EQ(convert(tc, "", 0, nullptr, 0, &produced, 0), 0);
  EXPECT_EQ(produced, 0u);
  // A null `produced` pointer is refused with QK_INVALID, even when the input and output are
  // valid.
  EXPECT_EQ(convert(tc, text, 1, out, sizeof out, nullptr, 0), static_cast<int>(QK_INVALID));
  EXPECT_EQ(method<qk_tc_release_fn>(tc, QK_TC_RELEASE)(tc), 0);  // stays for the session
  // After the release, the session still holds the same transcoder pointer.
  EXPECT_EQ(zok_gcb()->charset->transcoder, tc);
}

}  // namespace
