// zok util with the file, directory and libref utilities: a script that
// makes a tree, walks it and removes it, and assigns one directory twice;
// single calls and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <vector>

#include "../common/file_snapshot.h"
#include "run_util.h"

namespace {

// canonical resolves the new directory, so dir_ holds a path without links and can be compared as
// text with the paths the utilities print.
class UtilFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_e2e_files_XXXXXX";
    dir_ = std::filesystem::canonical(mkdtemp(t)).string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string put(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // A trailing newline adds no empty line, so the counts below equal the number of printed lines.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
  std::string dir_;
};

TEST_F(UtilFiles, ATreeMadeWalkedAndRemoved) {
  const std::string t = dir_ + "/tree";
  const std::string script = put("calls.txt",
                                 "zmkdirs " + t + "/a/b 0\n"
                                 "zmkdir " + t + "/c\n"
                                 "zfileopSearchTree " + t + " -1\n"
                                 "zfileopSearchTree " + t + " 0\n"
                                 "zrmdir " + t + "\n"
                                 "zfexist " + t + "\n");
  // The script runs in one process, so the search calls see the directories the first two calls
  // made, and zfexist sees the tree removed.
  const zok_result r = run_zok("util --script " + script);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  // Each call's result, then its entries: the whole tree, contents before
  // their directory, and then the top's entries only.
  ASSERT_EQ(out.size(), 11u) << r.out;
  EXPECT_EQ(out[0], "result=0");
  EXPECT_EQ(out[1], "result=0");
  EXPECT_EQ(out[2], "result=0");
  // dirlen counts the characters of the parent directory with its trailing slash: t plus "/" for a
  // and c, t plus "/a/" for b; with a t of 20 characters these are 21 and 23.
  const std::string dirlen_top = " dirlen=" + std::to_string(t.size() + 1) + " isdir=1";
  const std::string dirlen_a = " dirlen=" + std::to_string(t.size() + 3) + " isdir=1";
  std::map<std::string, size_t> at;
  // The three entries of the full walk are looked up by their text, since only b coming before a
  // is fixed, not the order of siblings.
  for (size_t i = 3; i < 6; ++i) at[out[i]] = i;
  ASSERT_EQ(at.size(), 3u);
  ASSERT_TRUE(at.count("entry=" + t + "/a/b" + dirlen_a)) << r.out;
  ASSERT_TRUE(at.count("entry=" + t + "/a" + dirlen_top)) << r.out;
  ASSERT_TRUE(at.count("entry=" + t + "/c" + dirlen_top)) << r.out;
  EXPECT_LT(at["entry=" + t + "/a/b" + dirlen_a], at["entry=" + t + "/a" + dirlen_top]);
  EXPECT_EQ(out[6], "result=0");
  // out[7] and out[8] are the depth-0 walk; they are sorted because the order of a and c is not
  // fixed.
  std::vector<std::string> top(out.begin() + 7, out.begin() + 9);
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"entry=" + t + "/a" + dirlen_top, "entry=" + t + "/c" + dirlen_top}));
  EXPECT_EQ(out[9], "result=0");   // zrmdir
  EXPECT_EQ(out[10], "result=1");  // zfexist: gone
  EXPECT_FALSE(std::filesystem::exists(t));
}

TEST_F(UtilFiles, ALinkedTopPathLeavesTheDirectoryItLeadsTo) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ + "/data/sub");
  put("data/a.txt", "a");
  put("data/sub/b.txt", "b");
  // files_below records the tree under data, so each call can be checked to leave every file there
  // as it was.
  const std::map<std::string, std::string> before = files_below(dir_ + "/data");
  fs::create_directory_symlink(dir_ + "/data", dir_ + "/link");
  // Emptying through the link is refused; removing it removes the link.
  const struct {
    const char* call;
    const char* result;
    int status;
    bool link_stays;
  } cases[] = {
      {"zclrdir", "result=1\n", 1, true},
      {"zdelfil", "result=1\n", 1, true},
      {"zrmdir", "result=0\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // Only zdelfil takes a depth, given here as -1.
    const std::string depth = std::string(c.call) == "zdelfil" ? " -1" : "";
    const zok_result r = run_zok(std::string("util ") + c.call + " " + dir_ + "/link" + depth);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.result);
    // zclrdir and zdelfil fail on the linked path and keep the link; zrmdir succeeds and takes
    // away only the link, and the data tree is unchanged after every call.
    EXPECT_EQ(fs::is_symlink(dir_ + "/link"), c.link_stays);
    EXPECT_EQ(files_below(dir_ + "/data"), before);
  }
}

TEST_F(UtilFiles, OneDirectoryAssignedTwiceIsOneLibref) {
  const std::string d = dir_ + "/risk";
  std::filesystem::create_directory(d);
  // The same directory is given plain, with a trailing slash, and twice to zlibnm2; each call
  // prints four lines, so out has 16, with the libref line at indexes 1, 5, 9 and 13.
  const std::string script = put("calls.txt",
                                 "zlibnam " + d + " ''\n"
                                 "zlibnam " + d + "/ ''\n"
                                 "zlibnm2 " + d + " ''\n"
                                 "zlibnm2 " + d + " ''\n");
  const zok_result r = run_zok("util --script " + script);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines(r.out);
  ASSERT_EQ(out.size(), 16u) << r.out;
  // The generated libref, found again; zlibnm2 finds it too.
  EXPECT_EQ(out[0], "result=0");
  // The generated libref begins with X and the rest of it is not fixed, so the later calls are
  // compared with the whole line.
  ASSERT_EQ(out[1].substr(0, 8), "libref=X");
  const std::string libref = out[1];
  EXPECT_EQ(out[2], "path=" + d);
  EXPECT_EQ(out[3], "new=1");
  EXPECT_EQ(out[5], libref);
  EXPECT_EQ(out[7], "new=0");
  EXPECT_EQ(out[9], libref);
  EXPECT_EQ(out[11], "new=0");
  EXPECT_EQ(out[13], libref);
  EXPECT_EQ(out[15], "new=0");
}

TEST_F(UtilFiles, SingleCalls) {
  const struct {
    std::string args;
    int status;
    std::string out;
  } cases[] = {
      {"zxname PRICES DATA lib", 0, "result=0\npath=lib/prices.zok7bdat\nlength=19\n"},
      {"zxname PRICES '' 'lib   '", 0, "result=0\npath=lib/prices\nlength=10\n"},
      {"zchopst a/b.c.d", 0, "result=0\ndirectory=a/\nname=b\nextension=c.d\n"},
      {"zchopst a/b/", 0, "result=0\ndirectory=a/\nname=b\n"},
      {"zchfext x/data.old VIEW", 0, "result=0\npath=x/data.zok7bvew\nlength=15\n"},
      {"zchfext a/b/ VIEW", 1, "result=1\n"},
      {"zfilext PROGRAM", 1, "result=-2147479531\n"},
      {"zfilext dataview", 0, "result=0\nextension=zok7bvew\n"},
      {"zlnknam '' name", 0, "result=4\npath=name\n"},
      {"zfphcom a/b/ a/b", 0, "result=0\n"},
      {"zdhpth name/", 0, "result=1\n"},
      {"znammgl 8 X '' 0 0", 0, "result=0\nname=XAAAAAAA\n"},
      {"znammgl 0 X abc 0 0", 0, "result=0\nname=\n"},
      {"zcomstr abc ABD 2", 0, "result=0\n"},
      {"zcomstr ab AB 5", 0, "result=0\n"},
      {"wzstopt \"x('y\" \"'\"\"\" 0", 0, "result=39\nchar='\n"},
      {"wzstopt abc xyz -1", 0, "result=-1\n"},
  };
  // Each length printed by zxname and zchfext matches its path's characters: "lib/prices.zok7bdat"
  // has 19, "lib/prices" has 10 once the trailing spaces of the library are dropped, and
  // "x/data.zok7bvew" has 15.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const zok_result r = run_zok("util " + c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
  // Wrong arguments run nothing; a refused file name says why.
  zok_result r = run_zok("util znammgl 2000 X abc 0 0");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("N must be at most 1024"), std::string::npos) << r.err;
  r = run_zok("util znammgl 8 XY abc 0 0");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("FIRST must be one character"), std::string::npos) << r.err;
  // Without its closing quote and parenthesis the spec is refused and quoted in the error; with
  // them, zfulpth gives the bare directory.
  r = run_zok("util zfulpth \"('" + dir_ + "\"");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result=1\n");
  EXPECT_NE(r.err.find("('" + dir_), std::string::npos) << r.err;
  r = run_zok("util zfulpth \"('" + dir_ + "')\"");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "result=0\npath=" + dir_ + "\n");
  // Librefs given on the command line.
  r = run_zok("util zlib2ph risk --lib RISK=" + dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\npath=" + dir_ + "\n");
  r = run_zok("util zlibeng Risk --lib RISK=" + dir_);
  EXPECT_EQ(r.out, "result=0\nengine=CSV\n");
  r = run_zok("util zlibeng NOSUCH");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result=1\n");
  // zdfxst finds the data set prices through the file prices.csv just written, in the library
  // zlibeng reported as CSV.
  std::ofstream(dir_ + "/prices.csv") << "x\n1\n";
  r = run_zok("util zdfxst risk prices data --lib RISK=" + dir_);
  EXPECT_EQ(r.out, "result=0\n");
  r = run_zok("util --list");
  EXPECT_NE(r.out.find("zfileopSearchTree DIR DEPTH\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("zlibnm2 DIR ENGINE\n"), std::string::npos) << r.out;
}

}  // namespace
