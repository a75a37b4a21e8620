// File references, directory handles, making and removing directories,
// splitting paths, assigning and deassigning libraries, and the status texts
// of the file services.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "data/library.h"
#include "file/files.h"
#include "zok/dataset.h"
#include "zok/file.h"
#include "zok/log.h"

namespace fs = std::filesystem;

namespace {

// The reference name is 8 blank-padded bytes. With a blank name the host writes a temporary name
// into `ref`, so it must be writable.
int32_t assign(char* ref, const std::string& path) {
  return xxrasgn(nullptr, ref, path.data(), static_cast<int>(path.size()));
}

// Returns "?" when xxrinfo fails, so a bad reference shows up as a mismatch in the comparison.
std::string info(const char* ref) {
  char out[4096];
  int len = -1;
  if (xxrinfo(nullptr, ref, out, sizeof out, &len) != XX_OK) return "?";
  EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
  return out;
}

class FileRefs : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_refs_XXXXXX";
    // The directory is canonicalized because bound paths are reported resolved (see
    // PathsAreResolvedWhenBound). Without it, expected and reported paths could differ whenever
    // /tmp goes through a link.
    dir_ = fs::canonical(mkdtemp(t)).string();
    // Records how many references and directory handles are open now. TearDown demands the same
    // counts, so any test that leaks one fails.
    zok_file_counts(&refs_, &dirs_);
  }
  void TearDown() override {
    // Every test releases what it made.
    int refs = -1, dirs = -1;
    zok_file_counts(&refs, &dirs);
    EXPECT_EQ(refs, refs_);
    EXPECT_EQ(dirs, dirs_);
    fs::remove_all(dir_);
  }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }
  void file(const std::string& rel, const std::string& text = "x") const {
    std::ofstream(path(rel), std::ios::binary) << text;
  }

  std::string dir_;
  int refs_ = 0, dirs_ = 0;
};

TEST_F(FileRefs, TemporaryAndNamedReferences) {
  char a[9] = "        ", b[9] = "        ";
  // Two blank names get two temporary references to the same file.
  ASSERT_EQ(assign(a, path("one.txt")), XX_OK);
  ASSERT_EQ(assign(b, path("one.txt")), XX_OK);
  // The host names temporary references, each one differently, with a name
  // no caller can give.
  EXPECT_EQ(a[0], '#');
  EXPECT_NE(std::string(a, 8), std::string(b, 8));
  EXPECT_EQ(info(a), path("one.txt"));
  int refs = 0;
  zok_file_counts(&refs, nullptr);
  // Each temporary reference counts once, even when both point at one path.
  EXPECT_EQ(refs, refs_ + 2);

  // A named reference is bound, and bound anew; names are case-blind.
  char named[9] = "MyRef   ";
  // Rebinding a named reference replaces its path. The count is not checked here, but TearDown's
  // check shows the name is not held twice.
  ASSERT_EQ(assign(named, path("one.txt")), XX_OK);
  ASSERT_EQ(assign(named, path("two.txt")), XX_OK);
  EXPECT_EQ(info("MYREF   "), path("two.txt"));
  // The caller's buffer keeps its own case; only the lookup ignores case.
  EXPECT_EQ(std::string(named, 8), "MyRef   ");

  // A leading digit, an inner blank, a leading '#' and a hyphen are all refused. The '#' refusal
  // keeps temporary names out of the callers' reach.
  char bad[][9] = {"1ABC    ", "A B     ", "#ABCDEFG", "A-B     "};
  for (char* r : bad) EXPECT_EQ(assign(r, path("x")), XX_BAD_NAME) << r;

  EXPECT_EQ(xxrdasg(nullptr, a), XX_OK);
  // Once deassigned, the name is unknown to every call, including a second deassign.
  EXPECT_EQ(xxrdasg(nullptr, a), XX_NO_REF);
  EXPECT_EQ(xxrinfo(nullptr, a, nullptr, 0, nullptr), XX_NO_REF);
  EXPECT_EQ(xxrexsp(nullptr, a), XX_NO_REF);
  EXPECT_EQ(xxrdasg(nullptr, b), XX_OK);
  EXPECT_EQ(xxrdasg(nullptr, "myref   "), XX_OK);
  // A blank name never denotes a reference.
  EXPECT_EQ(xxrdasg(nullptr, "        "), XX_NO_REF);
}

TEST_F(FileRefs, PathsAreResolvedWhenBound) {
  fs::create_directories(path("d/e"));
  // `ld` links to `d`. It is used to show that links inside a path are resolved while a last
  // component that is a link is kept.
  fs::create_directory_symlink(path("d"), path("ld"));
  const struct {
    std::string given;
    std::string full;  // "" : refused with `status`
    int32_t status;
  } cases[] = {
      {path("d/e/../x.txt"), path("d/x.txt"), XX_OK},
      {path("d//e/"), path("d/e"), XX_OK},
      {path("d/."), path("d"), XX_OK},
      {path("d/e/.."), path("d"), XX_OK},
      {path("ld/e"), path("d/e"), XX_OK},  // the link inside the path is resolved
      {path("ld"), path("ld"), XX_OK},     // the last component is kept: the link itself
      {path("ld/"), path("ld"), XX_OK},
      {"/", "/", XX_OK},
      {path("missing/x"), "", XX_NOT_FOUND},
      {path("d/e/x.txt/y"), "", XX_NOT_FOUND},
      {path("missing/.."), "", XX_NOT_FOUND},
      {"", "", XX_BAD_PATH},
      {std::string("a\0b", 3), "", XX_BAD_PATH},
      {std::string(4096, 'a'), "", XX_BAD_PATH},
  };
  // The file must exist before the loop: with x.txt a plain file, "x.txt/y" cannot be found.
  file("d/e/x.txt");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.substr(0, 80));
    char ref[9] = "        ";
    // A refused path leaves `ref` blank, so no temporary name is handed out.
    ASSERT_EQ(assign(ref, c.given), c.status);
    if (c.status != XX_OK) {
      EXPECT_EQ(std::string(ref, 8), "        ");
      continue;
    }
    EXPECT_EQ(info(ref), c.full);
    EXPECT_EQ(xxrdasg(nullptr, ref), XX_OK);
  }
  // A relative path is resolved against the current directory.
  char ref[9] = "        ";
  ASSERT_EQ(assign(ref, "some.file"), XX_OK);
  EXPECT_EQ(info(ref), fs::current_path().string() + "/some.file");
  // The full path must fit with its terminator.
  char small[8];
  int len = -1;
  // 8 bytes cannot hold the current directory plus "/some.file". The call fails and sets the
  // length to 0.
  EXPECT_EQ(xxrinfo(nullptr, ref, small, sizeof small, &len), XX_TOO_LONG);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(xxrdasg(nullptr, ref), XX_OK);
}

TEST_F(FileRefs, ExistsAndDelete) {
  file("f.txt");
  fs::create_directory(path("d"));
  file("d/kept.txt");
  fs::create_directory_symlink(path("d"), path("link"));
  fs::create_symlink(path("nowhere"), path("dangling"));
  // A directory is refused for deletion. A link, even a dangling one, exists and is deleted as the
  // link itself.
  const struct {
    const char* name;
    int32_t exists;
    int32_t deleted;
  } cases[] = {
      {"f.txt", XX_OK, XX_OK},
      {"missing", XX_NOT_FOUND, XX_NOT_FOUND},
      {"d", XX_OK, XX_IS_DIR},
      {"link", XX_OK, XX_OK},  // the link goes, the directory stays
      {"dangling", XX_OK, XX_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char ref[9] = "        ";
    ASSERT_EQ(assign(ref, path(c.name)), XX_OK);
    EXPECT_EQ(xxrexsp(nullptr, ref), c.exists);
    EXPECT_EQ(xxrdele(nullptr, ref), c.deleted);
    // After a successful delete the path is gone. After a refused one, its existence is unchanged.
    EXPECT_EQ(xxrexsp(nullptr, ref), c.deleted == XX_OK ? XX_NOT_FOUND : c.exists);
    EXPECT_EQ(xxrdasg(nullptr, ref), XX_OK);
  }
  EXPECT_TRUE(fs::exists(path("d/kept.txt")));
}

// The walk reports "." and "..", counts a FIFO as a file, and reports links as links without
// following them, even a link to a directory.
TEST_F(FileRefs, DirectoryEntriesAndTheirKinds) {
  fs::create_directory(path("top"));
  fs::create_directory(path("top/sub"));
  file("top/file");
  fs::create_directory_symlink(path("top/sub"), path("top/link"));
  fs::create_symlink(path("nowhere"), path("top/dangling"));
  ASSERT_EQ(mkfifo(path("top/fifo").c_str(), 0600), 0);
  char ref[9] = "        ";
  ASSERT_EQ(assign(ref, path("top")), XX_OK);
  uint64_t dir = 0;
  ASSERT_EQ(xxrdopn(nullptr, ref, 0, &dir), XX_OK);
  EXPECT_NE(dir, 0u);
  std::map<std::string, int32_t> seen;
  for (;;) {
    char name[256];
    int len = -1;
    int32_t kind = -1;
    // XX_EOF marks the end of the walk. Any other status except XX_OK fails the test.
    const int32_t st = xxdnext(nullptr, dir, name, sizeof name, &len, &kind);
    if (st == XX_EOF) break;
    ASSERT_EQ(st, XX_OK);
    EXPECT_EQ(len, static_cast<int>(std::strlen(name)));
    // emplace fails on a repeated name, so each entry must appear exactly once.
    EXPECT_TRUE(seen.emplace(name, kind).second) << name;
  }
  const std::map<std::string, int32_t> want = {
      {".", XX_ENTRY_DIR},      {"..", XX_ENTRY_DIR},        {"sub", XX_ENTRY_DIR},
      {"file", XX_ENTRY_FILE},  {"fifo", XX_ENTRY_FILE},     {"link", XX_ENTRY_LINK},
      {"dangling", XX_ENTRY_LINK},
  };
  EXPECT_EQ(seen, want);
  // After the end, further calls keep returning XX_EOF and accept null output pointers.
  EXPECT_EQ(xxdnext(nullptr, dir, nullptr, 0, nullptr, nullptr), XX_EOF);
  EXPECT_EQ(xxdclos(nullptr, dir), XX_OK);
  // A closed handle is refused, also once its slot is used again.
  EXPECT_EQ(xxdnext(nullptr, dir, nullptr, 0, nullptr, nullptr), XX_NO_HANDLE);
  EXPECT_EQ(xxdclos(nullptr, dir), XX_NO_HANDLE);
  // A new handle differs from the closed one, so the stale value stays refused.
  uint64_t again = 0;
  ASSERT_EQ(xxrdopn(nullptr, ref, 0, &again), XX_OK);
  EXPECT_NE(again, dir);
  EXPECT_EQ(xxdclos(nullptr, dir), XX_NO_HANDLE);
  EXPECT_EQ(xxdclos(nullptr, again), XX_OK);
  EXPECT_EQ(xxrdasg(nullptr, ref), XX_OK);
}

// A 20-byte name into a 20-byte buffer is reported as too long, with `len` set to the 20 bytes it
// needs, and the walk goes on. The 3 entries are ".", ".." and the long name.
TEST_F(FileRefs, NamesThatDoNotFitArePassed) {
  fs::create_directory(path("d"));
  file("d/" + std::string(20, 'n'));
  char ref[9] = "        ";
  ASSERT_EQ(assign(ref, path("d")), XX_OK);
  uint64_t dir = 0;
  ASSERT_EQ(xxrdopn(nullptr, ref, 0, &dir), XX_OK);
  int entries = 0, too_long = 0;
  for (;;) {
    char name[20];  // no room for the 20 bytes and the NUL
    int len = -1;
    const int32_t st = xxdnext(nullptr, dir, name, sizeof name, &len, nullptr);
    if (st == XX_EOF) break;
    ++entries;
    if (st == XX_TOO_LONG) {
      ++too_long;
      EXPECT_EQ(len, 20);
    } else {
      EXPECT_EQ(st, XX_OK);
    }
  }
  EXPECT_EQ(entries, 3);
  EXPECT_EQ(too_long, 1);
  EXPECT_EQ(xxdclos(nullptr, dir), XX_OK);
  EXPECT_EQ(xxrdasg(nullptr, ref), XX_OK);
}

TEST_F(FileRefs, OpeningDirectories) {
  fs::create_directory(path("d"));
  file("f");
  fs::create_directory_symlink(path("d"), path("link"));
  // Links are followed unless XX_NOFOLLOW is set, in which case a link is not a directory. Every
  // failure sets the handle to 0; it starts at 99 to make that visible.
  const struct {
    const char* name;
    int32_t flags;
    int32_t status;
  } cases[] = {
      {"d", 0, XX_OK},
      {"d", XX_NOFOLLOW, XX_OK},
      {"link", 0, XX_OK},  // a link followed on request
      {"link", XX_NOFOLLOW, XX_NOT_DIR},
      {"f", 0, XX_NOT_DIR},
      {"missing", 0, XX_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char ref[9] = "        ";
    ASSERT_EQ(assign(ref, path(c.name)), XX_OK);
    uint64_t dir = 99;
    EXPECT_EQ(xxrdopn(nullptr, ref, c.flags, &dir), c.status);
    if (c.status == XX_OK)
      EXPECT_EQ(xxdclos(nullptr, dir), XX_OK);
    else
      EXPECT_EQ(dir, 0u);
    EXPECT_EQ(xxrdasg(nullptr, ref), XX_OK);
  }
  // A null handle pointer is refused before the reference is looked up. With a pointer given, the
  // unknown reference is then reported.
  EXPECT_EQ(xxrdopn(nullptr, "NOREF   ", 0, nullptr), XX_NO_HANDLE);
  uint64_t dir = 0;
  EXPECT_EQ(xxrdopn(nullptr, "NOREF   ", 0, &dir), XX_NO_REF);
}

TEST_F(FileRefs, MakingDirectories) {
  // The device must be "DISK" in some case, blank-padded to 8 bytes. Any other device, or null, is
  // refused.
  auto mk = [](const std::string& parent, const std::string& name, const char* device = "DISK    ") {
    return xxmkdir(nullptr, parent.data(), static_cast<int>(parent.size()), name.data(),
                   static_cast<int>(name.size()), device);
  };
  EXPECT_EQ(mk(dir_, "a"), XX_OK);
  EXPECT_TRUE(fs::is_directory(path("a")));
  // A trailing "/" on the parent is accepted.
  EXPECT_EQ(mk(dir_ + "/", "b", "disk    "), XX_OK);
  EXPECT_TRUE(fs::is_directory(path("b")));
  EXPECT_EQ(mk(dir_, "a"), XX_EXISTS);
  file("f");
  // An existing name is refused whether it is a directory or a file. A parent that is missing, or
  // that is a file, is not found.
  EXPECT_EQ(mk(dir_, "f"), XX_EXISTS);
  EXPECT_EQ(mk(path("missing"), "c"), XX_NOT_FOUND);
  EXPECT_EQ(mk(path("f"), "c"), XX_NOT_FOUND);
  for (const char* name : {"", ".", "..", "x/y"}) EXPECT_EQ(mk(dir_, name), XX_BAD_NAME) << name;
  EXPECT_EQ(mk(dir_, "c", "TAPE    "), XX_BAD_DEVICE);
  EXPECT_EQ(mk(dir_, "c", nullptr), XX_BAD_DEVICE);
  EXPECT_FALSE(fs::exists(path("c")));
  // No parent: the current directory.
  const fs::path here = fs::current_path();
  // The current directory is switched for the call and then restored, so later tests still resolve
  // relative paths as before.
  fs::current_path(dir_);
  EXPECT_EQ(mk("", "rel"), XX_OK);
  fs::current_path(here);
  EXPECT_TRUE(fs::is_directory(path("rel")));
}

TEST_F(FileRefs, RemovingWhatAPathNames) {
  // wxremov removes a file or an empty directory. A directory with entries is refused.
  auto rm = [](const std::string& p) { return wxremov(p.data(), static_cast<int>(p.size())); };
  file("f");
  fs::create_directories(path("full/inner"));
  fs::create_directory(path("empty"));
  fs::create_directory_symlink(path("full"), path("link"));
  fs::create_directory_symlink(path("full"), path("link2"));
  EXPECT_EQ(rm(path("f")), XX_OK);
  EXPECT_EQ(rm(path("empty/")), XX_OK);
  EXPECT_EQ(rm(path("full")), XX_NOT_EMPTY);
  // A link goes as a link, with or without a trailing "/".
  EXPECT_EQ(rm(path("link")), XX_OK);
  // A trailing "/" does not make the removal follow the link: `full/inner` survives.
  EXPECT_EQ(rm(path("link2/")), XX_OK);
  EXPECT_TRUE(fs::is_directory(path("full/inner")));
  EXPECT_EQ(rm(path("missing")), XX_NOT_FOUND);
  EXPECT_EQ(rm(""), XX_BAD_PATH);
  EXPECT_FALSE(fs::exists(path("f")));
  EXPECT_FALSE(fs::exists(path("empty")));
  EXPECT_FALSE(fs::exists(path("link")));
  // is_symlink is used because exists would follow a remaining link to `full`.
  EXPECT_FALSE(fs::is_symlink(path("link2")));
}

TEST(FilePaths, Split) {
  // Runs of slashes act as one, and trailing slashes are ignored. The root splits into "/" and an
  // empty name. A path without a slash has an empty parent.
  const struct {
    const char* path;
    const char* parent;
    const char* name;
  } cases[] = {
      {"a/b/c", "a/b", "c"}, {"/c", "/", "c"},     {"c", "", "c"},       {"/", "/", ""},
      {"a//b", "a", "b"},    {"a/b/", "a", "b"},   {"//b", "/", "b"},    {"a/b//", "a", "b"},
      {"///", "/", ""},      {"./x", ".", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char parent[16] = "?", name[16] = "?";
    int plen = -1, nlen = -1;
    ASSERT_EQ(xxname2(c.path, static_cast<int>(std::strlen(c.path)), parent, sizeof parent, &plen, name,
                      sizeof name, &nlen),
              XX_OK);
    EXPECT_STREQ(parent, c.parent);
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(plen, static_cast<int>(std::strlen(c.parent)));
    EXPECT_EQ(nlen, static_cast<int>(std::strlen(c.name)));
  }
  char parent[4], name[4];
  EXPECT_EQ(xxname2("", 0, parent, 4, nullptr, name, 4, nullptr), XX_BAD_PATH);
  EXPECT_EQ(xxname2("a\0b", 3, parent, 4, nullptr, name, 4, nullptr), XX_BAD_PATH);
  // "abc/d" and "a/bcd" need 4 bytes for the longer part.
  EXPECT_EQ(xxname2("abc/d", 5, parent, 3, nullptr, name, 4, nullptr), XX_TOO_LONG);
  EXPECT_EQ(xxname2("a/bcd", 5, parent, 4, nullptr, name, 3, nullptr), XX_TOO_LONG);
  EXPECT_EQ(xxname2("a/bcd", 5, parent, 4, nullptr, name, 4, nullptr), XX_OK);
}

TEST(FileStatus, EveryCodeHasAText) {
  for (const int32_t code : std::initializer_list<int32_t>{XX_NOT_FOUND, XX_BAD_NAME, XX_BAD_PATH, XX_TOO_LONG, XX_NOT_FILE, XX_RENAME,
                       XX_BAD_TYPE, XX_NO_REF, XX_NOT_DIR, XX_IS_DIR, XX_EXISTS, XX_NOT_EMPTY,
                       XX_REFUSED, XX_NO_HANDLE, XX_BAD_DEVICE, XO_BAD_ENGINE}) {
    const char* text = nullptr;
    int len = 0;
    // The code's low 16 bits are looked up in the status group, and 0 means a text was found.
    EXPECT_EQ(wkread(XP_STATUS_GROUP, code & 0xFFFF, &text, &len), 0) << std::hex << code;
  }
}

// ---- libraries --------------------------------------------------------------------

class Libraries : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_libs_XXXXXX";
    // Canonicalized so the path the host reports compares equal to `dir_`.
    dir_ = fs::canonical(mkdtemp(t)).string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The engine defaults to null, which the host takes as its own engine.
  static int32_t assign(const char* libref, const std::string& path, const char* engine = nullptr) {
    return xhlasn2(nullptr, libref, path.data(), static_cast<int32_t>(path.size()), engine);
  }
  std::string dir_;
};

TEST_F(Libraries, AssignInformDeassign) {
  ASSERT_EQ(assign("lasn1   ", dir_), XO_OK);
  host_libinfo info{};
  // The libref is matched without regard to case, and xhlinf2 writes it back in upper case.
  std::memcpy(info.libref, "Lasn1   ", 8);
  ASSERT_EQ(xhlinf2(nullptr, &info), XO_OK);
  // The host's own engine, and the libref as the host knows it.
  EXPECT_EQ(std::string(info.engine, 8), "CSV     ");
  EXPECT_EQ(std::string(info.libref, 8), "LASN1   ");
  // The pointer is kept to check that it stays readable after the library is deassigned.
  const char* path = info.path;
  EXPECT_EQ(std::string(path, info.path_len), dir_);

  // Engines: blank, null and the host's own one (any case) are taken.
  fs::create_directory(dir_ + "/other");
  EXPECT_EQ(assign("LASN1   ", dir_ + "/other", "        "), XO_OK);
  EXPECT_EQ(assign("LASN1   ", dir_ + "/other", "csv     "), XO_OK);
  // An engine whose first byte is NUL is taken as null.
  EXPECT_EQ(assign("LASN1   ", dir_, "\0       "), XO_OK);
  EXPECT_EQ(assign("LASN2   ", dir_, "V9      "), XO_BAD_ENGINE);
  // Refused librefs: a leading digit, a hyphen, the reserved WORK, and blank.
  EXPECT_EQ(assign("2LASN   ", dir_), XO_BAD_REQUEST);
  EXPECT_EQ(assign("LA-SN   ", dir_), XO_BAD_REQUEST);
  EXPECT_EQ(assign("WORK    ", dir_), XO_BAD_REQUEST);
  EXPECT_EQ(assign("        ", dir_), XO_BAD_REQUEST);
  // A path that is missing, empty, or has an inner NUL is refused with a file status, not a
  // library status.
  EXPECT_EQ(assign("LASN2   ", dir_ + "/missing"), XX_NOT_FOUND);
  EXPECT_EQ(assign("LASN2   ", ""), XX_BAD_PATH);
  EXPECT_EQ(assign("LASN2   ", std::string("a\0b", 3)), XX_BAD_PATH);
  std::memcpy(info.libref, "LASN2   ", 8);
  EXPECT_EQ(xhlinf2(nullptr, &info), XO_NO_LIBRARY);

  EXPECT_EQ(xhldas2(nullptr, "lasn1   "), XO_OK);
  EXPECT_EQ(xhldas2(nullptr, "LASN1   "), XO_NO_LIBRARY);
  std::memcpy(info.libref, "LASN1   ", 8);
  EXPECT_EQ(xhlinf2(nullptr, &info), XO_NO_LIBRARY);
  // A path the host handed out stays readable.
  EXPECT_EQ(std::string(path, dir_.size()), dir_);
  // WORK stays.
  EXPECT_EQ(xhldas2(nullptr, "WORK    "), XO_BAD_REQUEST);
  EXPECT_EQ(xhldas2(nullptr, "        "), XO_BAD_REQUEST);
  EXPECT_NE(zok_libpath("WORK"), nullptr);
}

TEST_F(Libraries, TheWalkSeesEveryLibrary) {
  // More libraries than any fixed table would hold.
  std::set<std::string> made;
  for (int i = 0; i < 150; ++i) {
    char name[9];
    // "LW" plus six digits fills all 8 bytes with no padding. The buffer has a ninth byte for
    // snprintf's NUL.
    std::snprintf(name, sizeof name, "LW%06d", i);
    ASSERT_EQ(assign(name, dir_), XO_OK);
    made.insert(name);
  }
  // The walk starts from a blank libref. Each call writes the next libref into `walk`, until
  // XO_EOF.
  host_libinfo walk{};
  std::memset(walk.libref, ' ', 8);
  std::vector<std::string> seen;
  int32_t st;
  while ((st = xhlnxt2(nullptr, &walk)) == XO_OK) seen.emplace_back(walk.libref, 8);
  EXPECT_EQ(st, XO_EOF);
  // The walk returns librefs in sorted order with no repeats, and every one made here must appear.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
  for (const std::string& m : made) EXPECT_NE(std::find(seen.begin(), seen.end(), m), seen.end()) << m;
  // Deassigned so no library outlives the test.
  for (const std::string& m : made) EXPECT_EQ(xhldas2(nullptr, m.c_str()), XO_OK);
}

}  // namespace
