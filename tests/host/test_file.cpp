// File services: member and file names, renaming files (on the disk, and
// inside a step, the data sets the step holds back), their status texts,
// and a plain CSV converted the way an update open of one converts it.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/control.h"
#include "data/library.h"
#include "zok/dataset.h"
#include "zok/file.h"
#include "zok/host.h"
#include "zok/log.h"

namespace fs = std::filesystem;

namespace {

// Log lines collected by capture. SetUp clears them, so each test sees only its own lines.
std::vector<std::string> lines;
// Copies exactly len bytes, so the line need not end in a NUL.
void capture(void*, int, const char* line, int len) { lines.emplace_back(line, static_cast<size_t>(len)); }

class Files : public ::testing::Test {
 public:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // literal.
    char t[] = "/tmp/zok_file_XXXXXX";
    dir_ = mkdtemp(t);
    char err[256];
    // Binds the libref FL to the fresh directory. open below names FL in each request it builds.
    ASSERT_EQ(zok_libname("FL", dir_.c_str(), err, sizeof err), 0) << err;
    lines.clear();
    // Sends log output to capture for this test. TearDown detaches the sink before the directory
    // is removed.
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    zok_out_sink(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(dir_ + "/" + file, std::ios::binary) << text;
  }
  std::string read(const std::string& file) const {
    std::ifstream in(dir_ + "/" + file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool exists(const std::string& file) const { return fs::exists(dir_ + "/" + file); }
  std::string path(const std::string& file) const { return dir_ + "/" + file; }

  // xxrenam takes each path as bytes plus a length, so no terminator is needed.
  static int32_t rename(const std::string& from, const std::string& to) {
    return xxrenam(from.data(), static_cast<int>(from.size()), to.data(), static_cast<int>(to.size()));
  }
  // The path xxname builds in the library's directory.
  std::string name(const char* member, const char* type) const {
    // The EXPECTs fail the test but still return whatever reached `out`. The length xxname reports
    // must match the text it wrote.
    char out[512];
    int len = -1;
    EXPECT_EQ(xxname(dir_.data(), static_cast<int>(dir_.size()), member,
                     static_cast<int>(std::strlen(member)), type, out, sizeof out, &len),
              XX_OK);
    EXPECT_EQ(len, static_cast<int>(std::strlen(out)));
    return out;
  }
  // The libref is blank-padded to 8 bytes, and the member is given by length without a terminator.
  // A failed open is only recorded, and the result may then be null.
  static host_dataset* open(const char* member, uint32_t mode) {
    host_open_request rq{};
    std::memcpy(rq.libref, "FL      ", 8);
    rq.member_len = static_cast<int16_t>(std::strlen(member));
    std::memcpy(rq.member, member, std::strlen(member));
    rq.mode = mode;
    rq.open_value = -1;
    rq.one = 1;
    host_dataset* ds = nullptr;
    EXPECT_EQ(xoopen(&ds, &rq), XO_OK);
    return ds;
  }
  static int64_t nobs(host_dataset* ds) {
    // Starts at -1, so a failed xoinfo shows as -1 observations.
    int64_t n = -1;
    EXPECT_EQ(xoinfo(ds, XO_INFO_NOBS, &n), XO_OK);
    return n;
  }

  std::string dir_;
};

// The cases show how a name is built from member and type: the member is lowercased and its
// trailing blanks dropped, and a "/" is added only when the directory lacks one. The type matches
// in any case, with ZOK7BDAT giving ".csv" and ZOK7BNDX giving ".meta.json". A null or blank type
// keeps the name as given, case included. For example, "lib/" with "Prices  " gives
// "lib/prices.csv".
TEST(FileNames, Built) {
  const struct {
    const char* dir;  // null: no directory
    const char* name;
    const char* type;
    const char* path;
  } cases[] = {
      {"lib", "PRICES", "ZOK7BDAT", "lib/prices.csv"},
      {"lib/", "Prices  ", "zok7bdat", "lib/prices.csv"},
      {"/a/b", "_Prices_", "ZOK7BNDX", "/a/b/_prices_.meta.json"},
      {"lib", "notes.TXT", nullptr, "lib/notes.TXT"},
      {"lib", "notes.txt", "        ", "lib/notes.txt"},
      {nullptr, "PRICES", "ZOK7BDAT", "prices.csv"},
      {"/", "x", nullptr, "/x"},
  };
  for (const auto& c : cases) {
    char out[64];
    int len = -1;
    // A null directory is passed with length 0 and yields the bare file name.
    ASSERT_EQ(xxname(c.dir, c.dir ? static_cast<int>(std::strlen(c.dir)) : 0, c.name,
                     static_cast<int>(std::strlen(c.name)), c.type, out, sizeof out, &len),
              XX_OK)
        << c.name;
    EXPECT_STREQ(out, c.path);
    EXPECT_EQ(len, static_cast<int>(std::strlen(c.path)));
  }
}

// Refused names: path parts, a leading digit, an inner blank, 33 characters, all blanks, dot
// names, an inner NUL, and empty. Unknown types are refused as well. Every refusal leaves `out`
// empty and `len` at 0.
TEST(FileNames, Refused) {
  const struct {
    const char* name;
    int name_len;  // -1: the text's length
    const char* type;
    int32_t rc;
  } cases[] = {
      {"../prices", -1, "ZOK7BDAT", XX_BAD_NAME},
      {"a/b", -1, "ZOK7BDAT", XX_BAD_NAME},
      {"1prices", -1, "ZOK7BDAT", XX_BAD_NAME},
      {"pri ces", -1, "ZOK7BNDX", XX_BAD_NAME},
      {"abcdefghijabcdefghijabcdefghijabc", -1, "ZOK7BDAT", XX_BAD_NAME},
      {"   ", -1, "ZOK7BDAT", XX_BAD_NAME},
      {"..", -1, nullptr, XX_BAD_NAME},
      {".", -1, nullptr, XX_BAD_NAME},
      {"a/b", -1, nullptr, XX_BAD_NAME},
      {"a\0b", 3, nullptr, XX_BAD_NAME},
      {"", 0, nullptr, XX_BAD_NAME},
      {"prices", -1, "DATA    ", XX_BAD_TYPE},
      {"prices", -1, "ZOK7BCAT", XX_BAD_TYPE},
  };
  for (const auto& c : cases) {
    // The buffer starts non-empty, so the check shows xxname clearing it on refusal.
    char out[64] = "unchanged";
    int len = -1;
    // An explicit length lets "a\0b" pass all 3 bytes, so the inner NUL is seen.
    const int n = c.name_len < 0 ? static_cast<int>(std::strlen(c.name)) : c.name_len;
    EXPECT_EQ(xxname("lib", 3, c.name, n, c.type, out, sizeof out, &len), c.rc) << c.name;
    EXPECT_STREQ(out, "");
    EXPECT_EQ(len, 0);
  }
  char out[16];
  // A directory with an inner NUL, or with a negative length, is a bad path. The length pointer
  // may be null.
  EXPECT_EQ(xxname("lib\0x", 5, "p", 1, nullptr, out, sizeof out, nullptr), XX_BAD_PATH);
  EXPECT_EQ(xxname("lib", -1, "p", 1, nullptr, out, sizeof out, nullptr), XX_BAD_PATH);
  // Room for "lib/prices.csv" and its NUL: 15 bytes.
  char small[15];
  // 14 bytes is one short of the 15 needed.
  EXPECT_EQ(xxname("lib", 3, "prices", 6, "ZOK7BDAT", small, 14, nullptr), XX_TOO_LONG);
  EXPECT_EQ(xxname("lib", 3, "prices", 6, "ZOK7BDAT", small, 15, nullptr), XX_OK);
}

// A rename onto an existing file replaces it, and the source name is gone afterwards.
TEST_F(Files, RenameReplacesTheTarget) {
  write("old.txt", "new content");
  write("target.txt", "old content");
  ASSERT_EQ(rename(path("old.txt"), path("target.txt")), XX_OK);
  EXPECT_FALSE(exists("old.txt"));
  EXPECT_EQ(read("target.txt"), "new content");
}

TEST_F(Files, FailedRenamesChangeNothing) {
  write("a.txt", "a");
  write("b.txt", "b");
  fs::create_directory(path("sub"));
  write("sub/inside.txt", "i");
  // Each failing rename must leave all three files as they were. A missing source or a missing
  // target directory is not found. A directory as source is not a file. A directory in the
  // target's place gives the rename status. An empty source is a bad path.
  const struct {
    std::string from, to;
    int32_t rc;
  } cases[] = {
      {path("missing.txt"), path("b.txt"), XX_NOT_FOUND},
      {path("a.txt"), path("nodir/b.txt"), XX_NOT_FOUND},
      {path("sub"), path("b.txt"), XX_NOT_FILE},
      {path("a.txt"), path("sub"), XX_RENAME},  // a directory in the way
      {"", path("b.txt"), XX_BAD_PATH},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rename(c.from, c.to), c.rc) << c.from << " -> " << c.to;
    EXPECT_EQ(read("a.txt"), "a");
    EXPECT_EQ(read("b.txt"), "b");
    EXPECT_EQ(read("sub/inside.txt"), "i");
  }
  const std::string nul("a\0b", 3);
  // A source with an inner NUL is refused as a bad path.
  EXPECT_EQ(xxrenam(nul.data(), 3, "b", 1), XX_BAD_PATH);
}

TEST_F(Files, StatusTextsInTheLog) {
  // Each code logged through xprrlog must give exactly one line that starts with "ERROR: " and has
  // no "Host status" text.
  const int32_t codes[] = {XX_NOT_FOUND, XX_BAD_NAME, XX_BAD_PATH, XX_TOO_LONG, XX_NOT_FILE,
                           XX_RENAME,    XX_BAD_TYPE, XO_NO_RECORD, XO_INDEX_EXISTS, XO_NO_INDEX,
                           XO_WRONG_MODE, XO_NOT_FOUND};
  for (int32_t code : codes) {
    lines.clear();
    xprrlog(0, code);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("ERROR: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("Host status"), std::string::npos) << lines[0];
  }
}

// A plain CSV converted as an update open converts one: its records copied
// into "_<member>_" (which gets a sidecar), the old member deleted, and the
// copy's files renamed to the member's (the records or the sidecar first).
// Returns the member's observations.
int64_t convert(Files& f, const char* member, bool sidecar_first = false) {
  // The copy's name wraps the member in underscores: "prices" becomes "_prices_".
  const std::string copy_name = std::string("_") + member + "_";
  host_dataset* old = Files::open(member, XO_INPUT);
  host_ds_attr a{};
  EXPECT_EQ(xoinfo(old, XO_INFO_ATTR, &a), XO_OK);
  // Before the conversion the member must report itself as a plain CSV.
  EXPECT_EQ(a.flags, XO_ATTR_PLAIN_CSV);
  host_dataset* copy = Files::open(copy_name.c_str(), XO_OUTPUT);
  // Copies the old member's records into the copy. Both are closed before any file is renamed.
  EXPECT_EQ(zsortxo(old, copy, 0, nullptr, 1, nullptr), XO_OK);
  EXPECT_EQ(xoclose(old, 1), XO_OK);
  EXPECT_EQ(xoclose(copy, 0), XO_OK);
  const char* records = "ZOK7BDAT";
  const char* sidecar = "ZOK7BNDX";
  // Renames the records file and the sidecar in the order chosen by `sidecar_first`. FilesInStep
  // runs both orders.
  for (const char* type : {sidecar_first ? sidecar : records, sidecar_first ? records : sidecar})
    EXPECT_EQ(Files::rename(f.name(copy_name.c_str(), type), f.name(member, type)), XX_OK) << type;
  // Reopened for update, the member's flags are 0: it no longer reports as a plain CSV.
  host_dataset* now = Files::open(member, XO_UPDATE);
  EXPECT_EQ(xoinfo(now, XO_INFO_ATTR, &a), XO_OK);
  EXPECT_EQ(a.flags, 0u);
  const int64_t n = Files::nobs(now);
  EXPECT_EQ(xoclose(now, 0), XO_OK);
  return n;
}

// Outside a step every rename reaches the disk at once. The member gains its sidecar, and neither
// of the copy's files is left.
TEST_F(Files, PlainCsvConvertedOutsideAStep) {
  write("prices.csv", "p,q\n1,a\n2,b\n3,c\n");
  EXPECT_EQ(convert(*this, "prices"), 3);
  EXPECT_TRUE(exists("prices.meta.json"));
  EXPECT_FALSE(exists("_prices_.csv"));
  EXPECT_FALSE(exists("_prices_.meta.json"));
}

// The parameter is the `sidecar_first` argument of convert.
class FilesInStep : public Files, public ::testing::WithParamInterface<bool> {};

TEST_P(FilesInStep, PlainCsvConvertedInsideAStep) {
  write("prices.csv", "p,q\n1,a\n2,b\n3,c\n");
  host_gcb* gcb = zok_gcb();
  // Pushes a step onto the list the gcb heads. `step.next` keeps the previous head so it can be
  // restored below.
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "CONVERT");
  gcb->step = &step;
  EXPECT_EQ(convert(*this, "prices", GetParam()), 3);
  // Nothing reaches the library before the step ends...
  EXPECT_FALSE(exists("prices.meta.json"));
  EXPECT_FALSE(exists("_prices_.csv"));
  // ...and a renamed member's old name is gone for the step.
  host_open_request rq{};
  std::memcpy(rq.libref, "FL      ", 8);
  // "_prices_" is exactly 8 bytes, the length given.
  rq.member_len = 8;
  std::memcpy(rq.member, "_prices_", 8);
  rq.mode = XO_INPUT | XO_QUIET;
  host_dataset* ds = nullptr;
  EXPECT_EQ(xoopen(&ds, &rq), XO_NOT_FOUND);
  // The step is taken off the list before zok_step_finish, which brings the held-back data sets
  // and renames to the library.
  gcb->step = step.next;
  zok_step_finish(&step);
  EXPECT_TRUE(exists("prices.meta.json"));
  EXPECT_FALSE(exists("_prices_.csv"));
  EXPECT_FALSE(exists("_prices_.meta.json"));
  // After the step the converted member reads back with all 3 records.
  host_dataset* in = open("prices", XO_INPUT);
  EXPECT_EQ(nobs(in), 3);
  EXPECT_EQ(xoclose(in, 0), XO_OK);
}

// Renaming either file of a held-back member moves the member whole; the
// other file's rename then finds it done.
INSTANTIATE_TEST_SUITE_P(RecordsOrSidecarFirst, FilesInStep, ::testing::Bool());

TEST_F(Files, AFailedStepKeepsNoRename) {
  write("prices.csv", "p,q\n1,a\n");
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "CONVERT");
  gcb->step = &step;
  EXPECT_EQ(convert(*this, "prices"), 1);
  gcb->step = step.next;
  // A nonzero exit code at finish drops the held-back work. The CSV keeps its bytes, and neither a
  // sidecar nor the copy appears.
  step.exit_code = 2;
  zok_step_finish(&step);
  EXPECT_EQ(read("prices.csv"), "p,q\n1,a\n");
  EXPECT_FALSE(exists("prices.meta.json"));
  EXPECT_FALSE(exists("_prices_.csv"));
}

}  // namespace
