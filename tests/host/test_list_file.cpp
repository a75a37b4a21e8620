// List catalog entries: a round trip of every item kind, nesting, a shared
// sublist, a cycle, missing values and names with leading blanks; entries
// written by hand with inferred types; one message naming the file for each
// malformed entry, the list left as it was; names that would leave the
// library refused.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "data/library.h"
#include "lists/internal.h"
#include "zok/list.h"
#include "zok/log.h"

namespace fs = std::filesystem;

namespace {

// The fixture points this at its own log_ for the length of a test; while it is null, capture
// drops every line. It is a global because the sink is installed with a null user pointer, which
// capture ignores.
std::vector<std::string>* captured = nullptr;
// Keeps only lines sent to XP_LOG; lines for any other destination are dropped. Exactly len bytes
// are copied, so the line need not end in a NUL.
void capture(void*, int dest, const char* line, int len) {
  if (captured && dest == XP_LOG) captured->push_back(std::string(line, size_t(len)));
}

// The messages of the log lines: a long message wraps onto lines that start
// with blanks; they are joined back with one blank.
std::vector<std::string> messages(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines) {
    size_t lead = l.find_first_not_of(' ');
    // A line with no leading blank starts a new message, and so does the first line even if it is
    // indented, since there is nothing to join it to. For the lines "ERROR: x" and "   y" the
    // result is the single message "ERROR: x y". An all-blank line adds just one blank to the
    // message before it.
    if (lead == 0 || out.empty())
      out.push_back(l);
    else
      out.back() += " " + l.substr(lead == std::string::npos ? l.size() : lead);
  }
  return out;
}

// The printed form of the list, one printed line per text line; the tests compare two snapshots to
// show that a refused read left the list as it was.
std::string snapshot(host_list* l) {
  std::string s;
  for (const std::string& line : zok::lists::print_lines(l, "")) s += line + "\n";
  return s;
}

// The shape of a list without its ids: what a round trip must keep.
std::string shape(host_list* l, std::vector<int64_t>& seen) {
  // seen holds list ids in the order they are first reached, so a list met again is written as #
  // followed by its place in seen, and the result does not depend on the ids themselves. A list
  // that refers back to the root gives #0.
  seen.push_back(l->id);
  std::string s = "[";
  for (const host_list_item* it = l->first; it; it = it->next) {
    // A null name text is written as empty, so an unnamed item and an item with an empty name give
    // the same shape.
    s += std::string(it->name.text ? it->name.text : "", size_t(it->name.length)) + ":" + it->type + "=";
    if (zok::lists::is_text(it->type)) {
      s += std::string(it->text, size_t(it->text_length));
    } else if (it->type == 'L' || it->type == 'O') {
      // A sublist item whose list has been freed gets null from slistp and is written as none.
      host_list* sub = slistp(it->value.list, nullptr);
      auto f = std::find(seen.begin(), seen.end(), it->value.list);
      if (!sub)
        s += "none";
      else if (f != seen.end())
        s += "#" + std::to_string(f - seen.begin());
      else
        s += shape(sub, seen);
    } else {
      // Any other kind is compared by the raw eight bytes of its value, so -0.0 and 0.0, and each
      // missing value, give different shapes. The kinds narrower than eight bytes are masked to
      // their width (S to 16 bits, # to 32, B to 8), so bytes outside the value cannot make two
      // equal items differ.
      uint64_t bits;
      std::memcpy(&bits, &it->value, 8);
      if (it->type == 'S') bits &= 0xFFFF;
      if (it->type == '#') bits &= 0xFFFFFFFF;
      if (it->type == 'B') bits &= 0xFF;
      s += std::to_string(bits);
    }
    s += ";";
  }
  return s + "]";
}

// Each test gets a fresh temporary directory bound as the library LISTLIB, with an empty
// propers.catalog directory for its entries, and has every log line captured in log_.
class ListFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X characters of t in place; dir_ takes a copy before t goes out of
    // scope.
    char t[] = "/tmp/zok_slfile_XXXXXX";
    dir_ = mkdtemp(t);
    char msg[256];
    ASSERT_EQ(zok_libname("LISTLIB", dir_.c_str(), msg, sizeof msg), 0) << msg;
    fs::create_directories(dir_ + "/propers.catalog");
    // Taken before the test makes any list, so TearDown can check that every list made during the
    // test, including those a read built, was freed.
    live_ = zok_list_live();
    captured = &log_;
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    // The sink is detached and captured cleared before the lists are freed, so nothing logged from
    // here on reaches log_.
    zok_out_sink(nullptr, nullptr);
    captured = nullptr;
    // Flag 1 frees each list together with the lists reachable from it, which takes in the task
    // lists hung under these and the lists a read built. An id already freed as part of an earlier
    // tree just gives a refusal, which is ignored here.
    for (int64_t id : made_) slfree(id, 1, nullptr);
    EXPECT_EQ(zok_list_live(), live_);
    fs::remove_all(dir_);
  }
  host_list* make() {
    host_list* l = nullptr;
    // Registered in made_ so TearDown frees it; lists a test makes with slnewl directly are freed
    // only by being reachable from a made list.
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_LOCAL), SL_OK);
    made_.push_back(l->id);
    return l;
  }
  void put(const std::string& entry, const std::string& text) {
    // The entry LISTLIB.PROPERS.NAME is the file name.slist.json, in lower case, inside
    // propers.catalog. The temporary stream is closed at the end of the statement, so the text is
    // on disk before the caller reads it.
    std::ofstream(dir_ + "/propers.catalog/" + entry + ".slist.json") << text;
  }
  std::string file(const std::string& entry) {
    return dir_ + "/propers.catalog/" + entry + ".slist.json";
  }

  std::string dir_;
  int64_t live_ = 0;
  std::vector<int64_t> made_;
  std::vector<std::string> log_;
};

// every kind of item, nested lists, a list hung twice, a cycle, missing values
// and awkward numbers survive a write and a read.
TEST_F(ListFile, RoundTrip) {
  host_list* l = make();
  host_list *a, *b;
  // a and b are not in made_: they are freed in TearDown only because l reaches them.
  ASSERT_EQ(slnewl(&a, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slnewl(&b, nullptr, SL_NEW_TASK), SL_OK);
  // The text is 25 bytes, ending in a blank, with quotes and a backslash that the JSON form must
  // escape; the name keeps its two leading blanks.
  ASSERT_EQ(slinsc(l, "text with \"quotes\" and \\ ", 25, -1, "  Leading", 9), SL_OK);
  // Negative zero, the smallest subnormal, 2/3 and a value above 2^53 check that numbers come back
  // bit for bit, since shape compares the raw bytes.
  const double numbers[] = {0.1, -0.0, 1e308, 5e-324, 2.0 / 3.0, 123456789012345678.0,
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity()};
  for (double d : numbers) ASSERT_EQ(slinsd(l, d, -1, "num", 3), SL_OK);
  // One item for each of the missing values stored under the characters . _ A B and Z.
  for (char c : std::string("._ABZ"))
    ASSERT_EQ(slinsd(l, host_missing_values[static_cast<unsigned char>(c)], -1, "miss", 4), SL_OK);
  ASSERT_EQ(slinss(l, -32768, -1, "s", 1), SL_OK);
  ASSERT_EQ(slinsi(l, std::numeric_limits<int64_t>::min(), -1, "i", 1), SL_OK);
  ASSERT_EQ(slinsi(l, std::numeric_limits<int64_t>::max(), -1, nullptr, 0), SL_OK);
  ASSERT_EQ(slinsl(l, a->id, -1, "A", 1), SL_OK);
  // The same list hung twice: shape writes the second as a back reference, so the read must
  // rebuild one list, not two.
  ASSERT_EQ(slinsl(l, a->id, -1, "A again", 7), SL_OK);
  ASSERT_EQ(slinsl(a, b->id, -1, "B", 1), SL_OK);
  // b refers back to l, closing the cycle l, a, b, l.
  ASSERT_EQ(slinsl(b, l->id, -1, "up", 2), SL_OK);
  ASSERT_EQ(slinsc(b, "", 0, -1, "empty", 5), SL_OK);
  // The other kinds, from the JSON form itself.
  host_list* extra = make();
  std::string err;
  ASSERT_EQ(zok::lists::from_json(extra,
                                  R"({"items": [{"type": "#", "value": 2147483647},
                                     {"type": "B", "value": 0}, {"type": "P", "value": "p"},
                                     {"type": "$", "value": "$1"}, {"type": "T", "value": "t"},
                                     {"type": "O", "ref": 1}]})",
                                  "extra", err),
            SL_OK)
      << err;
  ASSERT_EQ(slinsl(l, extra->id, -1, "extra", 5), SL_OK);
  // A sublist item whose list has been freed is kept as one with no list.
  host_list* gone;
  ASSERT_EQ(slnewl(&gone, nullptr, SL_NEW_TASK), SL_OK);
  ASSERT_EQ(slinsl(l, gone->id, -1, "gone", 4), SL_OK);
  // Flag 0 frees gone alone while l still holds its id.
  ASSERT_EQ(slfree(gone->id, 0, nullptr), SL_OK);

  std::vector<int64_t> seen;
  // Taken before the write, so what is compared is the list as built.
  const std::string want = shape(l, seen);
  // The name in upper case with a blank-padded type; the read below uses lower case with trailing
  // blanks and an unpadded type, so both forms must name the same file.
  ASSERT_EQ(slfile('W', "LISTLIB.PROPERS.ALL", l->id, "SLIST   ", 0), SL_OK) << log_.front();
  ASSERT_TRUE(fs::exists(file("all")));

  host_list* back = make();
  ASSERT_EQ(slinsd(back, 1, -1, "replaced", 8), SL_OK);
  // back starts with an item of its own, so the equal shapes below also show that reading replaces
  // a list's items rather than appending to them.
  ASSERT_EQ(slfile('R', "listlib.propers.all.slist                ", back->id, "SLIST", 0), SL_OK);
  // Emptied so back's lists are numbered afresh from 0.
  seen.clear();
  std::string got = shape(back, seen);
  EXPECT_EQ(got, want);
  EXPECT_TRUE(log_.empty());

  // Written again from what was read, the text is the same.
  std::string first_text, second_text;
  // l and back have different ids, so equal texts also show that the written form does not carry
  // the lists' ids.
  ASSERT_EQ(zok::lists::to_json(l, first_text, err), SL_OK);
  ASSERT_EQ(zok::lists::to_json(back, second_text, err), SL_OK);
  EXPECT_EQ(first_text, second_text);
}

TEST_F(ListFile, HandWrittenEntriesInferTypes) {
  // An item with items is a sublist; list 7 numbers the second one so that ref 7 can hang the same
  // list again; an untyped number becomes N; type N takes the texts .Z and NaN; type S takes 12.0
  // because it is a whole number.
  put("byvars", R"({"items": [
      {"name": "REGION", "items": [
         {"name": "NAME", "value": "REGION"}, {"name": "LABEL", "value": "Region"},
         {"name": "TYPE", "value": "character"}, {"name": "FORMAT", "value": ""}]},
      {"items": [{"value": 2}], "list": 7},
      {"name": "x", "ref": 7},
      {"name": "m", "type": "N", "value": ".Z"},
      {"name": "n", "type": "N", "value": "NaN"},
      {"value": 1e3},
      {"name": "s", "type": "S", "value": 12.0}]})");
  host_list* l = make();
  ASSERT_EQ(slfile('R', "LISTLIB.PROPERS.BYVARS", l->id, "SLIST   ", 0), SL_OK);
  ASSERT_EQ(l->count, 7);
  std::string types;
  for (const host_list_item* it = l->first; it; it = it->next) types += it->type;
  EXPECT_EQ(types, "LLLNNNS");
  int64_t region, seven, x;
  // Names match without regard to case: region finds REGION and X finds x.
  ASSERT_EQ(slgnl(l, "region", 6, 1, 1, &region), SL_OK);
  ASSERT_EQ(slitml(l, 2, &seven), SL_OK);
  ASSERT_EQ(slgnl(l, "X", 1, 1, 1, &x), SL_OK);
  // The list numbered 7 and the one hung by ref 7 are one list, not a copy.
  EXPECT_EQ(seven, x);
  const char* t;
  int32_t n;
  ASSERT_EQ(slgnc(slistp(region, nullptr), "LABEL", 5, 1, 1, &t, &n), SL_OK);
  EXPECT_EQ(std::string(t, n), "Region");
  double d;
  ASSERT_EQ(slgnd(l, "m", 1, 1, 1, &d), SL_OK);
  // Compared byte for byte against the table entry for Z, so .Z must read back as exactly that
  // value.
  EXPECT_EQ(std::memcmp(&d, &host_missing_values['Z'], 8), 0);
  ASSERT_EQ(slgnd(l, "n", 1, 1, 1, &d), SL_OK);
  EXPECT_TRUE(std::isnan(d));
  // The untyped 1e3 is item 6.
  ASSERT_EQ(slitmd(l, 6, &d), SL_OK);
  EXPECT_EQ(d, 1000.0);
  int16_t s;
  ASSERT_EQ(slgns(l, "s", 1, 1, 1, &s), SL_OK);
  EXPECT_EQ(s, 12);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ListFile, MalformedEntriesGiveOneMessageAndChangeNothing) {
  struct {
    const char* text;
    const char* place;  // what the message names besides the file
  } cases[] = {
      {"{\"items\": [", "parse error at line 1"},
      {"[1, 2]", "the entry"},
      {"{\"items\": {}}", "the entry"},
      {"{\"items\": [], \"extra\": 1}", "unknown key \"extra\""},
      {"{\"items\": [1]}", "items[0]"},
      {"{\"items\": [{\"name\": \"a\"}]}", "items[0]: the item has no type"},
      {"{\"items\": [{\"name\": 5, \"value\": 1}]}", "items[0]: the name"},
      {"{\"items\": [{\"type\": \"Q\", \"value\": 1}]}", "items[0]: the type"},
      {"{\"items\": [{\"type\": \"CC\", \"value\": \"x\"}]}", "items[0]: the type"},
      {"{\"items\": [{\"type\": \"C\", \"value\": 1}]}", "items[0]: the value must be a text"},
      {"{\"items\": [{\"type\": \"N\", \"value\": \"abc\"}]}", "items[0]: \"abc\" is not"},
      {"{\"items\": [{\"type\": \"S\", \"value\": 40000}]}", "items[0]: the value 40000"},
      {"{\"items\": [{\"type\": \"B\", \"value\": -1}]}", "items[0]: the value -1"},
      {"{\"items\": [{\"type\": \"I\", \"value\": 1.5}]}", "items[0]: the value must be an integer"},
      {"{\"items\": [{\"type\": \"I\", \"value\": 18446744073709551615}]}", "items[0]: the value must"},
      {"{\"items\": [{\"value\": 1, \"typo\": 2}]}", "items[0]: unknown key \"typo\""},
      {"{\"items\": [{\"name\": \"A\\u0000B\", \"type\": \"C\", \"value\": \"x\"}]}",
       "items[0]: the name cannot hold a NUL byte."},
      {"{\"items\": [{\"value\": 1}, {\"items\": [{\"type\": \"P\", \"value\": \"x\\u0000\"}]}]}",
       "items[1].items[0]: the value cannot hold a NUL byte."},
      {"{\"items\": [{\"type\": \"N\", \"value\": 1, \"items\": []}]}", "items[0]: an item of type N"},
      {"{\"items\": [{\"items\": [], \"ref\": 1}]}", "items[0]: a sublist has exactly one"},
      {"{\"items\": [{\"items\": [{\"ref\": 9}]}]}", "items[0].items[0]: ref 9"},
      {"{\"items\": [{\"ref\": 0}]}", "items[0]: ref must be"},
      {"{\"items\": [{\"items\": [], \"list\": 1}]}", "items[0]: list must be"},
      {"{\"items\": [{\"items\": [], \"list\": 3}, {\"items\": [], \"list\": 3}]}",
       "items[1]: list number 3 is used twice"},
      {"{\"items\": [{\"value\": \"ok\"}, {\"items\": [{\"value\": true}]}]}", "items[1].items[0]"},
      // Numbers beyond a double's range are the parser's own exception.
      {"{\"items\": [{\"type\": \"N\", \"value\": 1e400}]}",
       "items[0].value: the number 1e400 is out of range"},
      {"{\"items\": [{\"value\": 2}, {\"items\": [{\"name\": \"x\", \"value\": -1E+999}]}]}",
       "items[1].items[0].value: the number -1E+999"},
      {"{\"items\": [{\"type\": \"I\", \"value\": 1e400}]}", "items[0].value: the number 1e400"},
      {"{\"items\": [{\"type\": \"L\", \"list\": 1e999, \"items\": []}]}",
       "items[0].list: the number 1e999"},
  };
  // A list with one item whose printed form must survive every bad read below.
  host_list* l = make();
  ASSERT_EQ(slinsc(l, "keep", 4, -1, "K", 1), SL_OK);
  const std::string before = snapshot(l);
  // Each case's place is a piece of the expected message: the path of the bad item inside the
  // entry, such as items[1].items[0], and what is wrong there.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case overwrites the same entry file.
    put("bad", c.text);
    log_.clear();
    // Taken per case: a read that fails part way must free every list it had built.
    const int64_t live = zok_list_live();
    EXPECT_EQ(slfile('R', "LISTLIB.PROPERS.BAD", l->id, "SLIST", 0), SL_MALFORMED);
    std::vector<std::string> msgs = messages(log_);
    // Wrapped lines are joined first, so a long message still counts as one.
    ASSERT_EQ(msgs.size(), 1u);
    const std::string& flat = msgs[0];
    EXPECT_EQ(flat.rfind("ERROR: ", 0), 0u) << flat;
    EXPECT_NE(flat.find(file("bad")), std::string::npos) << flat;
    EXPECT_NE(flat.find(c.place), std::string::npos) << flat;
    EXPECT_EQ(snapshot(l), before);
    EXPECT_EQ(zok_list_live(), live);
  }

  // Nesting past the limit is refused rather than followed.
  std::string deep = "{\"items\": [";
  // 1100 levels of items inside the top list, each closed in turn below, so the text is well
  // formed and only its depth is at fault.
  for (int k = 0; k < 1100; ++k) deep += "{\"items\": [";
  for (int k = 0; k < 1100; ++k) deep += "]}";
  deep += "]}";
  put("deep", deep);
  log_.clear();
  EXPECT_EQ(slfile('R', "LISTLIB.PROPERS.DEEP", l->id, "SLIST", 0), SL_MALFORMED);
  ASSERT_EQ(messages(log_).size(), 1u);
  EXPECT_NE(messages(log_)[0].find("deeper than"), std::string::npos);
  EXPECT_EQ(snapshot(l), before);
}

// Only a regular file is read as an entry: a FIFO would block the reader for
// ever and a device would fill the memory; a file past the sidecars' size
// is refused before it is read.
TEST_F(ListFile, OnlyRegularFilesOfBoundedSizeAreRead) {
  host_list* l = make();
  ASSERT_EQ(slinsc(l, "keep", 4, -1, "K", 1), SL_OK);
  const std::string before = snapshot(l);
  // Every case plants something at this one path; the lambdas capture it by reference.
  const std::string path = file("odd");
  struct {
    const char* what;
    std::function<void()> plant;
    const char* says;
  } cases[] = {
      {"fifo", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, "this is a FIFO"},
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }, "this is a device"},
      {"directory", [&] { fs::create_directory(path); }, "this is a directory"},
      {"longer than 64 MiB",
       [&] {
         // (64 << 20) + 1 = 67108864 + 1 = 67108865 bytes, the size the expected message names;
         // the stretched tail needs no contents because the size alone is refused.
         std::ofstream(path) << "{\"items\": []}";
         fs::resize_file(path, (uintmax_t(64) << 20) + 1);
       },
       "67108865 bytes long; a catalog entry holds 64 MiB at most"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    log_.clear();
    // Each case is refused as no entry, not as a malformed one, and leaves the list as it was.
    EXPECT_EQ(slfile('R', "LISTLIB.PROPERS.ODD", l->id, "SLIST", 0), SL_NO_ENTRY);
    std::vector<std::string> msgs = messages(log_);
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_NE(msgs[0].find(path), std::string::npos) << msgs[0];
    EXPECT_NE(msgs[0].find(c.says), std::string::npos) << msgs[0];
    EXPECT_EQ(snapshot(l), before);
    // Removed so the next case can plant its own kind at the same path; for the link, only the
    // link is removed.
    fs::remove(path);
  }
  // A link to a regular entry is read as the entry.
  put("real", "{\"items\": [{\"name\": \"A\", \"value\": 7}]}");
  // path is now a symbolic link to real; count 1 shows the read replaced the keep item with the
  // entry's one item A.
  fs::create_symlink(file("real"), path);
  EXPECT_EQ(slfile('R', "LISTLIB.PROPERS.ODD", l->id, "SLIST", 0), SL_OK);
  EXPECT_EQ(l->count, 1);
}

TEST_F(ListFile, NamesAndArgumentsAreChecked) {
  host_list* l = make();
  // A second catalog directory that a name escaping propers.catalog could reach; the file check
  // below shows nothing was written there.
  fs::create_directories(dir_ + "/x.catalog");
  struct {
    const char* entry;
    int32_t want;
  } cases[] = {
      {"LISTLIB.PROPERS.MISSING", SL_NO_ENTRY},
      {"LISTLIB.PROPERS", SL_ENTRY_NAME},
      {"LISTLIB.PROPERS.A.B.C", SL_ENTRY_NAME},
      {"LISTLIB.PROPERS.A.DATA", SL_ENTRY_NAME},
      {"LISTLIB.../etc.passwd", SL_ENTRY_NAME},
      {"LISTLIB.PROPERS.../../x", SL_ENTRY_NAME},
      {"LISTLIB.PRO/PERS.X", SL_ENTRY_NAME},
      {"NOLIB.PROPERS.X", SL_ENTRY_NAME},
      {"LISTLIB.PROPERS.1X", SL_ENTRY_NAME},
      {"", SL_ENTRY_NAME},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    log_.clear();
    EXPECT_EQ(slfile('R', c.entry, l->id, "SLIST", 0), c.want);
    EXPECT_EQ(messages(log_).size(), 1u);
    // Writing refuses the same bad names; only the missing entry, which reads as no entry, is
    // written, giving SL_OK.
    EXPECT_EQ(slfile('W', c.entry, l->id, "SLIST", 0), c.want == SL_NO_ENTRY ? SL_OK : c.want);
  }
  // Only the one good name was written, inside the library.
  std::vector<std::string> files;
  // Every regular file under the library, by its path relative to the library.
  for (const auto& e : fs::recursive_directory_iterator(dir_))
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), dir_).string());
  EXPECT_EQ(files, std::vector<std::string>{"propers.catalog/missing.slist.json"});

  log_.clear();
  // Each call has one bad argument: the mode X, the type FORMAT, a last argument of 1, a null name
  // and list id 0.
  EXPECT_EQ(slfile('X', "LISTLIB.PROPERS.A", l->id, "SLIST", 0), SL_ARGUMENT);
  EXPECT_EQ(slfile('R', "LISTLIB.PROPERS.A", l->id, "FORMAT  ", 0), SL_ARGUMENT);
  EXPECT_EQ(slfile('R', "LISTLIB.PROPERS.A", l->id, "SLIST", 1), SL_ARGUMENT);
  EXPECT_EQ(slfile('R', nullptr, l->id, "SLIST", 0), SL_ENTRY_NAME);
  EXPECT_EQ(slfile('R', "LISTLIB.PROPERS.MISSING", 0, "SLIST", 0), SL_NO_LIST);
  EXPECT_EQ(messages(log_).size(), 5u);
  // An 84-byte blank-padded field with no NUL is read to its end only.
  char field[84];
  std::memset(field, ' ', sizeof field);
  std::memcpy(field, "LISTLIB.PROPERS.MISSING", 23);
  // This reads missing.slist.json, which the loop above wrote, so it succeeds.
  EXPECT_EQ(slfile('R', field, l->id, "SLIST   ", 0), SL_OK);
}

}  // namespace
