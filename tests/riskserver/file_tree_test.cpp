// Directories and files through the host's file services: trees made by the
// test, made again, emptied, removed and walked (against a walk of
// std::filesystem), links inside a tree that lead outside it or to an
// ancestor, paths at the length of the walks' buffer, renaming, and full
// paths of file specifications.  No test leaves a file reference or an open
// directory behind.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/file_snapshot.h"
#include "file/files.h"
#include "riskserver/file_test_util.h"
#include "riskserver/server_test_util.h"
#include "zok/file.h"
#include "zok/riskfile.h"

namespace fs = std::filesystem;

namespace {

int32_t len(const std::string& s) { return static_cast<int32_t>(s.size()); }

struct entry {
  std::string path;
  int32_t dir_length;
  int32_t is_dir;
};

int32_t collect(const char* path, int32_t length, int32_t dir_length, int32_t is_dir, void* user) {
  EXPECT_EQ(std::strlen(path), static_cast<size_t>(length));
  static_cast<std::vector<entry>*>(user)->push_back({std::string(path, static_cast<size_t>(length)), dir_length, is_dir});
  return 0;
}

class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_tree_XXXXXX";
    root_ = fs::canonical(mkdtemp(t)).string();
    zok_file_counts(&refs_, &dirs_);
  }
  void TearDown() override {
    int refs = -1, dirs = -1;
    zok_file_counts(&refs, &dirs);
    EXPECT_EQ(refs, refs_) << "file references left assigned";
    EXPECT_EQ(dirs, dirs_) << "directories left open";
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_);
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }
  void file(const std::string& rel, const std::string& text = "x") const {
    fs::create_directories(fs::path(path(rel)).parent_path());
    std::ofstream(path(rel), std::ios::binary) << text;
  }
  // A small tree: files at the top, two levels of subdirectories, an empty one.
  void tree(const std::string& top) const {
    file(top + "/f1");
    file(top + "/f2.txt");
    file(top + "/d1/g1");
    file(top + "/d1/d2/h1");
    file(top + "/d3/g2");
    fs::create_directories(path(top + "/empty"));
  }
  // Makes a directory whose path has exactly `length` bytes, from nested
  // components under the root.
  std::string dir_of_length(size_t length) const {
    std::string p = root_;
    char fill = 'a';
    while (p.size() < length) {
      const size_t left = length - p.size() - 1;  // after the "/"
      const size_t n = left > 200 ? (left - 200 < 2 ? 150 : 200) : left;
      p += "/" + std::string(n, fill++);
      fs::create_directory(p);
    }
    EXPECT_EQ(p.size(), length);
    return p;
  }
  // The entries below a directory by std::filesystem, links not followed:
  // path and whether it is a directory itself.
  static std::set<std::pair<std::string, int32_t>> fs_walk(const std::string& dir, bool recursive) {
    std::set<std::pair<std::string, int32_t>> out;
    auto add = [&](const fs::directory_entry& e) {
      out.emplace(e.path().string(), e.is_directory() && !e.is_symlink() ? 1 : 0);
    };
    if (recursive)
      for (const auto& e : fs::recursive_directory_iterator(dir)) add(e);
    else
      for (const auto& e : fs::directory_iterator(dir)) add(e);
    return out;
  }
  static std::vector<entry> walk(const std::string& dir, int32_t depth, int32_t* result) {
    std::vector<entry> out;
    *result = zfileopSearchTree(dir.c_str(), len(dir), depth, collect, &out);
    return out;
  }

  std::string root_;
  int refs_ = 0, dirs_ = 0;
};

TEST_F(FileTree, MakingDirectoriesWithTheirParents) {
  EXPECT_EQ(zmkdirs(path("a/b/c").c_str(), -1, 0), 0);
  EXPECT_TRUE(fs::is_directory(path("a/b/c")));
  // Made again: the host's status for a directory that is there.
  EXPECT_EQ(zmkdirs(path("a/b/c").c_str(), -1, 0), XX_EXISTS);
  EXPECT_EQ(zmkdirs(path("a/b/d/").c_str(), -1, 0), 0);
  EXPECT_TRUE(fs::is_directory(path("a/b/d")));
  // Without parents only the last one is made.
  EXPECT_EQ(zmkdir(path("x/y").c_str(), -1), XX_NOT_FOUND);
  EXPECT_EQ(zmkdirs(path("x/y").c_str(), -1, 1), XX_NOT_FOUND);
  EXPECT_FALSE(fs::exists(path("x")));
  EXPECT_EQ(zmkdir(path("x").c_str(), -1), 0);
  // A file in the way.
  file("f");
  EXPECT_NE(zmkdirs(path("f/g/h").c_str(), -1, 0), 0);
  // A length cuts the text.
  const std::string p = path("cut/away");
  EXPECT_EQ(zmkdirs(p.c_str(), len(path("cut")), 0), 0);
  EXPECT_TRUE(fs::is_directory(path("cut")));
  EXPECT_FALSE(fs::exists(path("cut/away")));

  // Relative paths: their parents end at the current directory.
  const fs::path here = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(zmkdirs("r1/r2/r3", -1, 0), 0);
  EXPECT_EQ(zmkdirs("single", -1, 0), 0);
  EXPECT_EQ(zmkdirs("single", -1, 0), XX_EXISTS);
  fs::current_path(here);
  EXPECT_TRUE(fs::is_directory(path("r1/r2/r3")));
  EXPECT_TRUE(fs::is_directory(path("single")));

  // The root and an empty path end at once, with the host's status.
  EXPECT_NE(zmkdirs("/", -1, 0), 0);
  EXPECT_NE(zmkdirs("", -1, 0), 0);
  EXPECT_NE(zmkdirs(nullptr, 0, 0), 0);
}

TEST_F(FileTree, ClearingADirectory) {
  tree("t");
  const std::string t = path("t");
  // d1/d2 lies below the one level: nothing is deleted.
  const std::map<std::string, std::string> whole = files_below(t);
  EXPECT_EQ(zclrdir(t.c_str(), len(t)), 1);
  EXPECT_EQ(files_below(t), whole);
  fs::remove_all(path("t/d1/d2"));
  EXPECT_EQ(zclrdir(t.c_str(), len(t)), 0);
  EXPECT_TRUE(fs::is_directory(t));
  EXPECT_TRUE(fs::is_empty(t));

  // Blanks around the path, in a text that cannot be written.
  tree("u");
  fs::remove_all(path("u/d1/d2"));
  const readonly_text padded("   " + path("u") + "   ");
  ASSERT_NE(padded.c_str(), nullptr);
  EXPECT_EQ(zclrdir(padded.c_str(), -1), 0);
  EXPECT_TRUE(fs::is_empty(path("u")));

  // A missing directory counts as cleared; an empty path does not.
  EXPECT_EQ(zclrdir(path("missing").c_str(), -1), 0);
  EXPECT_EQ(zclrdir("", -1), 1);
  EXPECT_EQ(zclrdir("    ", 4), 1);
}

TEST_F(FileTree, RemovingADirectoryTree) {
  // Five levels of subdirectories are removed with their files.
  std::string deep = "t";
  for (int i = 1; i <= 5; ++i) {
    deep += "/l" + std::to_string(i);
    file(deep + "/file");
  }
  tree("t");
  const std::string t = path("t");
  // The caller's text, blanks around it, cannot be written.
  const readonly_text constant("  " + t + "  ");
  ASSERT_NE(constant.c_str(), nullptr);
  EXPECT_EQ(zrmdir(constant.c_str(), -1), 0);
  EXPECT_FALSE(fs::exists(t));
  EXPECT_EQ(zrmdir(constant.c_str(), -1), 0);  // absent
  EXPECT_EQ(zdelfil(t.c_str(), -1, 3), -1);
  EXPECT_EQ(zdelfil(t.c_str(), -1, -1), -1);

  // A sixth level is too deep: the tree stays whole, nothing of it is
  // deleted before the depth is known.
  deep = "v";
  file("v/top");
  for (int i = 1; i <= 6; ++i) {
    deep += "/l" + std::to_string(i);
    file(deep + "/file");
  }
  const std::map<std::string, std::string> whole = files_below(path("v"));
  EXPECT_EQ(zrmdir(path("v").c_str(), -1), 1);
  EXPECT_EQ(files_below(path("v")), whole);
  // Without a depth limit it goes.
  EXPECT_EQ(zdelfil(path("v").c_str(), -1, -1), 0);
  EXPECT_TRUE(fs::is_empty(path("v")));
  EXPECT_EQ(zrmdir(path("v/").c_str(), -1), 0);
  EXPECT_FALSE(fs::exists(path("v")));
}

TEST_F(FileTree, DeletingToADepth) {
  tree("t");
  // Depth 0 deletes files only: a subdirectory stays, and says so.
  EXPECT_EQ(zdelfil(path("t").c_str(), -1, 0), 1);
  EXPECT_TRUE(fs::exists(path("t/d1/d2/h1")));
  tree("u");
  EXPECT_EQ(zdelfil(path("u").c_str(), -1, 2), 0);
  EXPECT_TRUE(fs::is_empty(path("u")));
  // A file is no directory to empty.
  file("plain");
  EXPECT_EQ(zdelfil(path("plain").c_str(), -1, 1), 1);
  EXPECT_TRUE(fs::exists(path("plain")));
}

// Runs fn as a user whom permissions bind: in a child process that gives up
// the superuser's rights when the test runs with them.  fn's result, or -100.
template <class Fn>
int as_plain_user(Fn fn) {
  if (geteuid() != 0) return fn();
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(fn() & 0xFF);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -100;
  return WEXITSTATUS(status) == 100 ? -100 : static_cast<int8_t>(WEXITSTATUS(status));
}

TEST_F(FileTree, AFileThatCannotBeDeletedEndsTheWalk) {
  tree("t");
  // Everything may be deleted but the files of d1.
  fs::permissions(root_, fs::perms::all);
  for (const auto& e : fs::recursive_directory_iterator(root_)) fs::permissions(e.path(), fs::perms::all);
  fs::permissions(path("t/d1"), fs::perms::all & ~(fs::perms::owner_write | fs::perms::group_write |
                                                   fs::perms::others_write));
  const std::string t = path("t");
  EXPECT_EQ(as_plain_user([&] { return zrmdir(t.c_str(), -1); }), 1);
  EXPECT_TRUE(fs::exists(path("t/d1/g1")));
  EXPECT_EQ(as_plain_user([&] { return zfildel(path("t/d1/g1").c_str(), -1); }), 1);
  fs::permissions(path("t/d1"), fs::perms::owner_write, fs::perm_options::add);
}

TEST_F(FileTree, WalksMatchTheFileSystem) {
  tree("t");
  fs::create_symlink(path("t/f1"), path("t/d1/flink"));
  const std::string t = path("t");
  for (const int32_t depth : {-1, 0}) {
    SCOPED_TRACE(depth);
    int32_t result = -9;
    const std::vector<entry> seen = walk(t, depth, &result);
    EXPECT_EQ(result, 0);
    std::set<std::pair<std::string, int32_t>> got;
    for (const entry& e : seen) {
      got.emplace(e.path, e.is_dir);
      // The directory part is the entry's directory with its "/".
      EXPECT_EQ(e.path.substr(0, static_cast<size_t>(e.dir_length)),
                fs::path(e.path).parent_path().string() + "/");
    }
    EXPECT_EQ(got.size(), seen.size());
    EXPECT_EQ(got, fs_walk(t, depth != 0));
    // What a directory holds comes before the directory.
    for (size_t i = 0; i < seen.size(); ++i)
      for (size_t j = i + 1; j < seen.size(); ++j)
        EXPECT_NE(seen[j].path.rfind(seen[i].path + "/", 0), 0u) << seen[j].path << " after " << seen[i].path;
  }
  // Depth 1: the top's entries and those of its subdirectories.
  int32_t result = -9;
  const std::vector<entry> one = walk(t, 1, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(one.size(), fs_walk(t, true).size() - 1);  // all but d1/d2/h1
  // A trailing "/" walks the same tree.
  EXPECT_EQ(walk(t + "/", -1, &result).size(), fs_walk(t, true).size());
  // An empty directory, and one that is not there.
  EXPECT_TRUE(walk(path("t/empty"), -1, &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(walk(path("missing"), -1, &result).empty());
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(walk(path("t/f1"), -1, &result).empty());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(zfileopSearchTree(t.c_str(), -1, -1, nullptr, nullptr), 1);
  // No path is no directory (an empty one is the current directory).
  EXPECT_EQ(zfileopSearchTree(nullptr, 5, -1, collect, nullptr), 1);
  EXPECT_EQ(zdelfil(nullptr, 0, 0), 1);
  const fs::path here = fs::current_path();
  fs::current_path(path("t/d3"));
  EXPECT_EQ(walk("", 0, &result).size(), 1u);
  fs::current_path(here);
}

TEST_F(FileTree, ACallbackStopsTheWalk) {
  tree("t");
  struct stop {
    int calls = 0;
  } s;
  auto visit = [](const char*, int32_t, int32_t, int32_t, void* user) -> int32_t {
    return ++static_cast<stop*>(user)->calls == 3 ? 7 : 0;
  };
  EXPECT_EQ(zfileopSearchTree(path("t").c_str(), -1, -1, visit, &s), 7);
  EXPECT_EQ(s.calls, 3);
  // Also from inside a subdirectory.
  tree("u/only/deeper");
  s.calls = 0;
  fs::remove(path("u/only/deeper/f1"));
  EXPECT_EQ(zfileopSearchTree(path("u").c_str(), -1, -1, visit, &s), 7);
  EXPECT_EQ(s.calls, 3);
}

TEST_F(FileTree, LinksAreNeverFollowed) {
  // Outside the tree: a directory with a file, which a link in the tree
  // leads to; and a link to an ancestor of the tree.
  file("outside/precious");
  tree("t");
  fs::create_directory_symlink(path("outside"), path("t/d1/out"));
  fs::create_directory_symlink(root_, path("t/d3/up"));
  fs::create_symlink(path("outside/precious"), path("t/to_file"));

  int32_t result = -9;
  const std::vector<entry> seen = walk(path("t"), -1, &result);
  EXPECT_EQ(result, 0);
  std::map<std::string, int32_t> kinds;
  for (const entry& e : seen) {
    kinds[e.path] = e.is_dir;
    EXPECT_EQ(e.path.rfind(path("t/"), 0), 0u) << "visited outside the tree: " << e.path;
  }
  EXPECT_EQ(kinds.at(path("t/d1/out")), 0);
  EXPECT_EQ(kinds.at(path("t/d3/up")), 0);
  EXPECT_EQ(kinds.at(path("t/to_file")), 0);

  EXPECT_EQ(zrmdir(path("t").c_str(), -1), 0);
  EXPECT_FALSE(fs::exists(path("t")));
  EXPECT_TRUE(fs::exists(path("outside/precious")));
  EXPECT_TRUE(fs::exists(path("outside")));

}

TEST_F(FileTree, ATopPathThatIsALinkLeavesWhatItLeadsTo) {
  // The target: files and subdirectories, each file with its own text.
  file("real/a.txt", "a");
  file("real/sub/b.txt", "b");
  file("real/sub/deeper/c.txt", "c");
  fs::create_directories(path("real/empty"));
  const std::map<std::string, std::string> before = files_below(path("real"));
  ASSERT_EQ(before.size(), 6u);
  fs::create_directory_symlink(path("real"), path("named"));
  int32_t result = -9;
  const struct {
    const char* what;
    std::function<int32_t(const std::string&)> call;
    int32_t result;
    bool link_stays;
  } cases[] = {
      {"zclrdir refuses", [](const std::string& p) { return zclrdir(p.c_str(), -1); }, 1, true},
      {"zdelfil refuses", [](const std::string& p) { return zdelfil(p.c_str(), -1, -1); }, 1, true},
      {"zdelfil at depth 0", [](const std::string& p) { return zdelfil(p.c_str(), -1, 0); }, 1, true},
      {"the walk refuses",
       [&](const std::string& p) { return walk(p, -1, &result).empty() ? result : 99; }, 1, true},
      {"zmvfile moves no directory", [](const std::string& p) { return zmvfile(p.c_str(), -1, "moved", -1); }, 1,
       true},
      {"zrmdir removes the link", [](const std::string& p) { return zrmdir(p.c_str(), -1); }, 0, false},
      {"zfildel deletes the link", [](const std::string& p) { return zfildel(p.c_str(), -1); }, 0, false},
  };
  // A trailing "/" names the link as well: it never leads through it.
  for (const char* suffix : {"", "/"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " on \"named" + suffix + "\"");
      if (!fs::is_symlink(path("named"))) fs::create_directory_symlink(path("real"), path("named"));
      EXPECT_EQ(c.call(path("named") + suffix), c.result);
      EXPECT_EQ(fs::is_symlink(path("named")), c.link_stays);
      EXPECT_FALSE(fs::exists(path("moved")));
      EXPECT_EQ(files_below(path("real")), before);
    }
  }
}

TEST_F(FileTree, PathsAtTheLengthOfTheBuffer) {
  // A path and its "/" and terminator must fit 1024 bytes.
  const std::string p1022 = dir_of_length(1022);
  int32_t result = -9;
  EXPECT_TRUE(walk(p1022, -1, &result).empty());
  EXPECT_EQ(result, 0);
  EXPECT_EQ(zdelfil(p1022.c_str(), -1, 0), 0);
  // No entry name fits after a path of 1023 bytes with its "/" ...
  file(p1022.substr(root_.size() + 1) + "/x");
  EXPECT_TRUE(walk(p1022, -1, &result).empty());
  EXPECT_EQ(result, 1);
  EXPECT_EQ(zdelfil(p1022.c_str(), -1, 0), 1);
  EXPECT_TRUE(fs::exists(p1022 + "/x"));
  // ... and a path of 1023 bytes, or 1024, is refused before it is opened,
  // also when it does not exist.
  const std::string p1023 = p1022 + "y";
  fs::create_directory(p1023);
  for (const std::string& p : {p1023, p1022 + "yz", p1022 + "q"}) {
    SCOPED_TRACE(p.size());
    EXPECT_TRUE(walk(p, -1, &result).empty());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(zdelfil(p.c_str(), len(p), 1), 1);
    EXPECT_EQ(zclrdir(p.c_str(), len(p)), 1);
    EXPECT_EQ(zrmdir(p.c_str(), len(p)), 1);
  }
  // 1022 bytes and a "/" are 1023: that fits.
  EXPECT_EQ(walk(p1022 + "/", -1, &result).size(), 0u);
  EXPECT_EQ(result, 1);  // x still does not fit
  EXPECT_TRUE(fs::is_directory(p1023));

  // Names up to the last byte of the buffer: a directory part of 1000 bytes
  // with its "/" leaves 23 bytes for a name.
  const std::string p999 = dir_of_length(999);
  const std::string rel = p999.substr(root_.size() + 1);
  file(rel + "/" + std::string(23, 'n'));
  file(rel + "/" + std::string(24, 'm'));
  const std::vector<entry> seen = walk(p999, -1, &result);
  EXPECT_EQ(result, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, p999 + "/" + std::string(23, 'n'));
  EXPECT_EQ(seen[0].path.size(), 1023u);
  EXPECT_EQ(seen[0].dir_length, 1000);
}

TEST_F(FileTree, FilesExistAreDirectoriesAreDeleted) {
  file("f");
  fs::create_directory(path("d"));
  fs::create_directory_symlink(path("d"), path("dl"));
  fs::create_symlink(path("f"), path("fl"));
  const struct {
    const char* name;
    int32_t exists, is_dir, deleted;
  } cases[] = {
      {"f", 0, 1, 0}, {"d", 0, 0, 1}, {"dl", 0, 0, 0}, {"fl", 0, 1, 0}, {"missing", 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = path(c.name);
    EXPECT_EQ(zfexist(p.c_str(), -1), c.exists);
    EXPECT_EQ(zisdir(p.c_str(), len(p)), c.is_dir);
    EXPECT_EQ(zfildel(p.c_str(), -1), c.deleted);
  }
  // A link deleted is the link: what it led to stays.
  EXPECT_TRUE(fs::is_directory(path("d")));
  EXPECT_FALSE(fs::exists(path("f")));
  // zisdir takes its length as it is.
  EXPECT_EQ(zisdir(path("d").c_str(), -1), 1);
  EXPECT_EQ(zfexist(path("nodir/x").c_str(), -1), 1);
}

TEST_F(FileTree, RenamingInADirectory) {
  file("old.txt", "content");
  EXPECT_EQ(zmvfile(path("old.txt").c_str(), -1, "new.txt", -1), 0);
  EXPECT_FALSE(fs::exists(path("old.txt")));
  std::ifstream in(path("new.txt"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "content");
  // The new name is a name in the same directory, never a path.
  for (const char* bad : {"../escape", "a/b", "..", ""}) {
    EXPECT_EQ(zmvfile(path("new.txt").c_str(), -1, bad, -1), 1) << bad;
  }
  // A rename that fails says so.
  EXPECT_EQ(zmvfile(path("missing.txt").c_str(), -1, "other.txt", -1), 1);
  fs::create_directory(path("dir"));
  EXPECT_EQ(zmvfile(path("dir").c_str(), -1, "dir2", -1), 1);
  EXPECT_TRUE(fs::exists(path("new.txt")));
  EXPECT_FALSE(fs::exists(path("other.txt")));
  // A bare name is renamed in the current directory.
  const fs::path here = fs::current_path();
  fs::current_path(root_);
  EXPECT_EQ(zmvfile("new.txt", -1, "bare.txt", 8), 0);
  fs::current_path(here);
  EXPECT_TRUE(fs::exists(path("bare.txt")));
}

TEST_F(FileTree, FullPathsOfFileSpecifications) {
  fs::create_directory(path("d"));
  auto full = [](const std::string& spec, int32_t* rc) {
    char out[ZFILE_PATH_BUFFER];
    std::memset(out, '?', sizeof out);
    int32_t n = -1;
    *rc = zfulpth(spec.c_str(), len(spec), out, &n);
    return *rc == 0 ? std::string(out, static_cast<size_t>(n)) : std::string();
  };
  LogLines log;
  const struct {
    std::string spec;
    int32_t rc;
    std::string path;
  } cases[] = {
      {path("d"), 0, path("d")},
      {path("d/../d/x.csv"), 0, path("d/x.csv")},
      {"('" + path("d") + "')", 0, path("d")},
      {"(\"" + path("d") + "\")", 0, path("d")},
      {"  (\"" + path("d") + "\")", 0, path("d")},
      {"(\"" + path("d") + "\"", 0, path("d")},  // only the quotes must pair
      {"(x'" + path("d") + "')", 0, path("d")},
      {"(\"it's\")", 0, fs::current_path().string() + "/it's"},
      {"(", 1, ""},
      {"(no quotes)", 1, ""},
      {"('", 1, ""},
      {"(\"", 1, ""},
      {path("missing/x"), 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    int32_t rc = -1;
    EXPECT_EQ(full(c.spec, &rc), c.path);
    EXPECT_EQ(rc, c.rc);
  }
  EXPECT_TRUE(log.lines().empty());
  // Unbalanced or empty quotes are said in the log.
  for (const std::string& spec : {"('" + path("d"), "(\"" + path("d") + "')", std::string("('')"),
                                 std::string("(\"\")")}) {
    SCOPED_TRACE(spec);
    LogLines lines;
    int32_t rc = -1;
    full(spec, &rc);
    EXPECT_EQ(rc, 1);
    ASSERT_EQ(lines.lines().size(), 1u);
    EXPECT_EQ(lines.lines()[0], catalogue(667, 702, len(spec), spec.c_str()));
  }
  // An empty specification is the current directory.
  int32_t rc = -1;
  EXPECT_EQ(full("", &rc), fs::current_path().string());
  char out[ZFILE_PATH_BUFFER];
  int32_t n = 0;
  EXPECT_EQ(zfulpth(nullptr, 0, out, &n), 0);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), fs::current_path().string());

  // A full path must be shorter than 1024 bytes.
  const std::string p1000 = dir_of_length(1000);
  EXPECT_EQ(full(p1000 + "/" + std::string(22, 'f'), &rc).size(), 1023u);
  EXPECT_EQ(full(p1000 + "/" + std::string(23, 'f'), &rc), "");
  EXPECT_EQ(rc, 1);
}

}  // namespace
