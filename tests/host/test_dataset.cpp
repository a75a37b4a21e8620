// Open data sets through the host's services: writing through a put-map,
// reading through a get-map, BY groups, information items and names.
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

#include "common/open_request.h"
#include "data/library.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"

namespace fs = std::filesystem;

namespace {

// Copies the double's eight bytes into an integer so tests compare exact bit patterns; == on
// doubles would treat -0.0 and 0.0 as equal and could not tell missing-value patterns apart.
uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
// Inverse of bits: builds a double from a raw pattern, which is how the special missing values are
// stored into the row below.
double from_bits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// A library in a fresh temporary directory, removed at the end.
struct temp_library {
  // Directory made by mkdtemp in the constructor; the destructor removes it and everything written
  // into it.
  std::string dir;
  explicit temp_library(const char* name) {
    // mkdtemp rewrites the six X's in place, so the template must be a writable array rather than
    // a string literal.
    char t[] = "/tmp/zok_ds_XXXXXX";
    dir = mkdtemp(t);
    char err[256];
    // EXPECT rather than ASSERT because a constructor cannot return early; a failed assignment
    // prints err and the test goes on and fails later.
    EXPECT_EQ(zok_libname(name, dir.c_str(), err, sizeof err), 0) << err;
  }
  ~temp_library() { fs::remove_all(dir); }
  // Writes a member file byte for byte; binary mode keeps the byte-order mark and the \n line ends
  // exactly as given.
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(dir + "/" + file, std::ios::binary) << text;
  }
};

host_open_request request(const char* lib, const char* member, uint32_t mode) {
  return open_request(lib, member, mode);
}

// Builds a variable attribute: xvnamei first sets defaults, then name, type and length are filled
// in; label and format are set only when given, so a null argument leaves the defaults. Lengths
// come from strlen, narrowed to int16_t.
host_var_attr attr(const char* name, uint8_t type, int length, const char* label = nullptr,
                   const char* format = nullptr, int width = 0, int dec = 0) {
  host_var_attr a;
  xvnamei(&a);
  a.name = name;
  a.name_len = static_cast<int16_t>(std::strlen(name));
  a.type = type;
  a.length = length;
  if (label) {
    a.label = label;
    a.label_len = static_cast<int16_t>(std::strlen(label));
  }
  if (format) {
    a.format = format;
    a.format_len = static_cast<int16_t>(std::strlen(format));
    a.format_width = static_cast<int16_t>(width);
    a.format_decimals = static_cast<int16_t>(dec);
  }
  return a;
}

// Gathers every line sent to the output sink; tests clear it before installing capture and search
// it for expected messages afterwards.
std::string captured;
// The line is not NUL-terminated, so exactly len bytes are copied, and a newline is added to keep
// successive lines apart.
void capture(void*, int, const char* line, int len) {
  captured.append(line, static_cast<size_t>(len));
  captured.push_back('\n');
}

}  // namespace

// Writes six rows of four variables through a put-map, then reopens the member under other letter
// cases and reads every value back through a get-map, comparing bit for bit.
TEST(DataSets, PutMapThenGetMapRoundTrip) {
  temp_library lib("RT");
  // Values that expose lossy text round trips: a negative zero, the largest double, the smallest
  // subnormal, and 9007199254740993.0, which as a double is 9007199254740992.
  const double values[] = {0.1, -0.0, 1e308, 5e-324, 9007199254740993.0, 3.0};
  // Cycled with i % 4 over six rows, so rows 4 and 5 reuse the first two patterns.
  const uint64_t specials[] = {0xFFFFFE0000000000ull, 0xFFFFFF0000000000ull,
                               0xFFFFFD0000000000ull, 0xFFFFE40000000000ull};
  // Names with a comma, quotes, an empty string, a multi-byte character and a newline; each is cut
  // to 12 bytes and blank-padded in the 12-byte text field.
  const char* names[] = {"alpha", "a, \"quoted\" one", "", "naïve", "x", "line\nbreak"};
  {
    host_open_request rq = request("RT", "Mixed", XO_OUTPUT);
    const char* lbl = "A labelled data set";
    // The label is copied without a terminator; label_len alone tells its length.
    rq.label_len = static_cast<int16_t>(std::strlen(lbl));
    std::memcpy(rq.label, lbl, std::strlen(lbl));
    host_dataset* ds = nullptr;
    ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
    host_putmap* pm = nullptr;
    // The put-map is made with room for four variables; a further xvputd would be refused, as the
    // capacity-one test below shows.
    ASSERT_EQ(xvputi(ds, 4, 0, &pm), XO_OK);
    double num = 0, special = 0;
    char text[12];
    double date = 0;
    host_var_attr a1 = attr("Value", 1, 8, "The value", "BEST", 16, 0);
    host_var_attr a2 = attr("Special", 1, 8);
    host_var_attr a3 = attr("Name", 2, 12, "Its name");
    host_var_attr a4 = attr("When", 1, 8, nullptr, "DATE", 9, 0);
    // Each xvputd binds a variable to the address of a local; xyvput later copies whatever those
    // locals hold at that moment, so they must stay alive until xvputt.
    ASSERT_EQ(xvputd(pm, &a1, 1, &num, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvputd(pm, &a2, 1, &special, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvputd(pm, &a3, 1, text, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvputd(pm, &a4, 1, &date, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvpute(pm), XO_OK);
    // The set type is passed as eight blank-padded bytes with no terminator.
    char type[8] = {'E', 'S', 'T', ' ', ' ', ' ', ' ', ' '};
    EXPECT_EQ(xoinfo(ds, XO_INFO_SETTYPE, type), XO_OK);
    host_cursor add{};
    add.ds = ds;
    add.flags = 8;
    for (int i = 0; i < 6; ++i) {
      num = values[i];
      special = from_bits(specials[i % 4]);
      std::memset(text, ' ', sizeof text);
      std::memcpy(text, names[i], std::min<size_t>(12, std::strlen(names[i])));
      date = 21915 + i;
      // xyvput gathers the bound locals into the row first, then add appends it; swapping the two
      // would write the previous row's values.
      ASSERT_EQ(xyvput(pm, 0), XO_OK);
      ASSERT_EQ(ds->add(&add), XO_OK);
    }
    EXPECT_EQ(xvputt(pm), XO_OK);
    EXPECT_EQ(xoclose(ds, 0), XO_OK);
  }
  // Lower-case library and upper-case member still find what was written as RT.Mixed, so these
  // names are matched without regard to case.
  host_open_request rq = request("rt", "MIXED", XO_INPUT);
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  int64_t nobs = 0;
  EXPECT_EQ(xoinfo(ds, XO_INFO_NOBS, &nobs), XO_OK);
  EXPECT_EQ(nobs, 6);
  int32_t nv = 0;
  EXPECT_EQ(xvallvr(ds, &nv), XO_OK);
  EXPECT_EQ(nv, 4);
  // Layout xoinfo fills for XO_INFO_LABEL: a length followed by the unterminated text.
  struct {
    int16_t len;
    char text[256];
  } label;
  EXPECT_EQ(xoinfo(ds, XO_INFO_LABEL, &label), XO_OK);
  EXPECT_EQ(std::string(label.text, label.len), "A labelled data set");

  int32_t n[4];
  const char* vn[] = {"VALUE", "special", "NaMe", "when"};
  // Variable names are matched without regard to case; numbers are 1-based in order of definition,
  // so Value is 1 and When is 4.
  for (int k = 0; k < 4; ++k) ASSERT_EQ(xvfind(ds, vn[k], static_cast<int>(std::strlen(vn[k])), &n[k], 0), XO_OK);
  EXPECT_EQ(n[0], 1);
  EXPECT_EQ(n[3], 4);
  int32_t missing_var;
  EXPECT_EQ(xvfind(ds, "nosuch", 6, &missing_var, 0), XO_BAD_VAR);

  host_var_attr a;
  ASSERT_EQ(xvname(ds, n[0], &a), XO_OK);
  EXPECT_EQ(std::string(a.name, a.name_len), "Value");
  EXPECT_EQ(std::string(a.label, a.label_len), "The value");
  EXPECT_EQ(std::string(a.format, a.format_len), "BEST");
  EXPECT_EQ(a.format_width, 16);
  EXPECT_EQ(a.type, 1);
  ASSERT_EQ(xvname(ds, n[2], &a), XO_OK);
  EXPECT_EQ(a.type, 2);
  EXPECT_EQ(a.length, 12);
  EXPECT_EQ(std::string(a.label, a.label_len), "Its name");
  ASSERT_EQ(xvname(ds, n[3], &a), XO_OK);
  EXPECT_EQ(std::string(a.format, a.format_len), "DATE");
  EXPECT_EQ(a.format_width, 9);
  // With four variables, 0 and 5 both fall outside 1..4 and are refused.
  EXPECT_EQ(xvname(ds, 5, &a), XO_BAD_VAR);
  EXPECT_EQ(xvname(ds, 0, &a), XO_BAD_VAR);

  host_getmap* gm = nullptr;
  ASSERT_EQ(xvgeti(ds, 4, &gm), XO_OK);
  double num = 0, special = 0, date = 0;
  char text[14];
  ASSERT_EQ(xvgetd(gm, n[0], 0, &num, 8, 1, 0, 0), XO_OK);
  ASSERT_EQ(xvgetd(gm, n[1], 0, &special, 8, 1, 0, 0), XO_OK);
  // The field holds 12 bytes; asking for 14 pads the last two with blanks, as the comparison below
  // expects.
  ASSERT_EQ(xvgetd(gm, n[2], 0, text, 14, 8, 0, 0), XO_OK);  // wider place: blank-padded
  ASSERT_EQ(xvgetd(gm, n[3], 0, &date, 8, 1, 0, 0), XO_OK);
  EXPECT_EQ(xvgetd(gm, n[0], 0, &num, 4, 1, 0, 0), XO_BAD_REQUEST);  // numeric needs 8 bytes
  ASSERT_EQ(xvgete(gm), XO_OK);
  host_cursor cur{};
  cur.ds = ds;
  cur.flags = 8;
  cur.op = XO_OP_NEXT;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Each read moves to the next row and sets cur.obs; xyvget then copies that row into the
    // locals bound by xvgetd.
    ASSERT_EQ(ds->read(&cur), XO_OK);
    EXPECT_EQ(cur.obs, i + 1);
    ASSERT_EQ(xyvget(gm, 0), XO_OK);
    EXPECT_EQ(bits(num), bits(values[i]));
    EXPECT_EQ(bits(special), specials[i % 4]);
    std::string expect(names[i], std::min<size_t>(12, std::strlen(names[i])));
    expect.resize(14, ' ');
    EXPECT_EQ(std::string(text, 14), expect);
    EXPECT_EQ(date, 21915 + i);
  }
  // Reading past the end keeps returning XO_EOF rather than wrapping or failing differently.
  EXPECT_EQ(ds->read(&cur), XO_EOF);
  EXPECT_EQ(ds->read(&cur), XO_EOF);

  // Positioning: last, by number, by note, and rewinding.
  cur.op = XO_OP_LAST;
  // xopnt positions according to cur.op; LAST leaves cur.obs at 6, the row count.
  ASSERT_EQ(xopnt(&cur), XO_OK);
  EXPECT_EQ(cur.obs, 6);
  cur.op = XO_OP_OBS;
  cur.obs = 2;
  ASSERT_EQ(xopnt(&cur), XO_OK);
  double v = 0;
  // xvget1f reads one numeric variable from the current row without a get-map; after positioning
  // to row 2 it yields values[1].
  ASSERT_EQ(xvget1f(ds, n[0], &v), XO_OK);
  EXPECT_EQ(bits(v), bits(values[1]));
  EXPECT_EQ(xvget1f(ds, n[2], &v), XO_BAD_VAR);  // character
  unsigned char note[48];
  cur.note = note;
  // Records the current position, row 2, into the 48-byte buffer at cur.note for a later
  // XO_OP_NOTE.
  ASSERT_EQ(xonote(&cur), XO_OK);
  cur.op = XO_OP_OBS;
  cur.obs = 7;
  // Row 7 is past the last of six, so positioning fails with XO_EOF.
  EXPECT_EQ(xopnt(&cur), XO_EOF);
  // A note readies the noted observation for the next read, as a rewind
  // readies the first, whatever was read in between; the reads go on from it.
  for (int from : {7, 1, 4}) {
    SCOPED_TRACE(from);
    if (from < 7) {
      cur.op = XO_OP_OBS;
      cur.obs = from;
      ASSERT_EQ(xopnt(&cur), XO_OK);
    }
    cur.op = XO_OP_NOTE;
    ASSERT_EQ(xopnt(&cur), XO_OK);
    cur.op = XO_OP_NEXT;
    for (int obs = 2; obs <= 4; ++obs) {
      ASSERT_EQ(xoget(&cur), XO_OK);
      EXPECT_EQ(cur.obs, obs);
      ASSERT_EQ(xyvget(gm, 0), XO_OK);
      EXPECT_EQ(bits(num), bits(values[obs - 1]));
    }
  }
  cur.op = XO_OP_FIRST;
  ASSERT_EQ(xopnt(&cur), XO_OK);
  cur.op = XO_OP_NEXT;
  ASSERT_EQ(xoget(&cur), XO_OK);
  EXPECT_EQ(cur.obs, 1);
  EXPECT_EQ(xofprc(&cur, 2049, 1), 2049);
  EXPECT_EQ(xvgett(gm), XO_OK);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
  EXPECT_EQ(xoclose(ds, 0), XO_BAD_REQUEST) << "a second close is refused";
}

// Each case opens a CSV member, declares BY variables by number with per-variable descending
// flags, and walks the groups; a group is read until xybyget stops at its end.
TEST(DataSets, ByGroupWalks) {
  temp_library lib("BYG");
  // Ascending order puts missing first, as sorted.csv shows, so the trailing "." after 2 breaks
  // the order unless the walk is told the data are not sorted.
  lib.write("asc.csv", "g,h,x\n1,a,1\n1,a,2\n1,b,3\n2,a,4\n.,z,0\n");  // unsorted: . after 2
  lib.write("sorted.csv", "g,h,x\n.,z,0\n1,a,1\n1,a,2\n1,b,3\n2,a,4\n");
  lib.write("desc.csv", "g,h,x\n3,a,1\n3,a,2\n1,b,3\n1,c,4\n");
  struct {
    const char* member;
    std::vector<int> by;           // 1-based
    std::vector<uint8_t> desc;
    int notsorted;
    std::vector<std::vector<int>> groups;  // x values of each group
    bool fails;                    // a group out of order
  } cases[] = {
      {"sorted", {1}, {0}, 0, {{0}, {1, 2, 3}, {4}}, false},
      {"sorted", {1, 2}, {0, 0}, 0, {{0}, {1, 2}, {3}, {4}}, false},
      {"sorted", {}, {}, 0, {{0, 1, 2, 3, 4}}, false},
      {"desc", {1}, {1}, 0, {{1, 2}, {3, 4}}, false},
      {"desc", {1, 2}, {1, 0}, 0, {{1, 2}, {3}, {4}}, false},
      {"desc", {1}, {0}, 0, {{1, 2}}, true},
      {"asc", {1}, {0}, 0, {{1, 2, 3}, {4}}, true},
      {"asc", {1}, {0}, 1, {{1, 2, 3}, {4}, {0}}, false},
  };
  // desc read with g ascending stops after the first group, since 1 follows 3; asc with notsorted
  // set takes groups in file order, so the final "." row forms a group of its own.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " by " + std::to_string(c.by.size()));
    host_open_request rq = request("BYG", c.member, XO_INPUT);
    host_dataset* ds = nullptr;
    ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
    // BY variables are declared before the get-map; empty vectors make the whole member one group.
    ASSERT_EQ(xbyset(ds, static_cast<int>(c.by.size()), c.by.data(), c.desc.data(), c.notsorted), XO_OK);
    host_getmap* gm;
    // The get-map holds only variable 3, x, which is all the walk compares.
    ASSERT_EQ(xvgeti(ds, 1, &gm), XO_OK);
    double x;
    ASSERT_EQ(xvgetd(gm, 3, 0, &x, 8, 1, 0, 0), XO_OK);
    xvgete(gm);
    host_cursor cur{};
    cur.ds = ds;
    cur.flags = 8;
    cur.op = XO_OP_NEXT;
    // 'F' readies the first group before the walk; 'B' later goes back to the start of the current
    // group.
    ASSERT_EQ(xbyrwnd(ds, 'F'), XO_OK);
    std::vector<std::vector<int>> got;
    int32_t rc;
    captured.clear();
    zok_out_sink(capture, nullptr);
    // xbynext returns XO_OK for each group, XO_EOF at the end and XO_NOT_SORTED when order breaks;
    // groups read before the break stay in got.
    while ((rc = xbynext(ds)) == XO_OK) {
      std::vector<int> g;
      while (xybyget(&cur) == XO_OK) {
        xyvget(gm, 0);
        g.push_back(static_cast<int>(x));
      }
      // Rewinding to the start of the group reads it again, through the
      // ordinary read routine too.
      ASSERT_EQ(xbyrwnd(ds, 'B'), XO_OK);
      std::vector<int> again;
      // The ordinary read routine also stops at the group's end, which is why again must equal g.
      while (ds->read(&cur) == XO_OK) {
        xyvget(gm, 0);
        again.push_back(static_cast<int>(x));
      }
      EXPECT_EQ(again, g);
      got.push_back(g);
    }
    // The sink is reset before the assertions, so a failing case does not leave capture installed
    // for the next one.
    zok_out_sink(nullptr, nullptr);
    EXPECT_EQ(got, c.groups);
    if (c.fails) {
      EXPECT_EQ(rc, XO_NOT_SORTED);
      EXPECT_NE(captured.find("ERROR: BY variables are not properly sorted on data set BYG."),
                std::string::npos)
          << captured;
    } else {
      EXPECT_EQ(rc, XO_EOF);
      // Once at the end, a further xbynext still reports XO_EOF.
      EXPECT_EQ(xbynext(ds), XO_EOF);
    }
    xoclose(ds, 0);
  }
}

TEST(DataSets, PlainCsvAndErrors) {
  temp_library lib("PLAIN");
  // A byte-order mark from a spreadsheet program is not part of the first name.
  lib.write("people.csv", "\xEF\xBB\xBFname,age,height\nAnn,31,1.62\n\"Smith, Bo\",,1.80\nCy,.A,\n");
  host_open_request rq = request("PLAIN", "people", XO_INPUT);
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  host_var_attr a;
  ASSERT_EQ(xvname(ds, 1, &a), XO_OK);
  EXPECT_EQ(std::string(a.name, a.name_len), "name");
  EXPECT_EQ(a.type, 2);
  // A character column's length is its widest value: "Smith, Bo" is 9 bytes once the quotes are
  // removed.
  EXPECT_EQ(a.length, 9);
  ASSERT_EQ(xvname(ds, 2, &a), XO_OK);
  // age is numeric because its fields are digits, empty or the special .A.
  EXPECT_EQ(a.type, 1);
  host_cursor cur{};
  cur.ds = ds;
  cur.op = XO_OP_NEXT;
  double age[3];
  for (double& v : age) {
    ASSERT_EQ(ds->read(&cur), XO_OK);
    ASSERT_EQ(xvget1f(ds, 2, &v), XO_OK);
  }
  EXPECT_EQ(age[0], 31);
  // An empty field reads as the pattern the control block lists for '.', and .A as the one it
  // lists for 'A'.
  EXPECT_EQ(bits(age[1]), 0xFFFFFE0000000000ull);
  EXPECT_EQ(bits(age[2]), 0xFFFFFD0000000000ull);
  xoclose(ds, 0);

  lib.write("ragged.csv", "a,b\n1,2\n3\n");
  captured.clear();
  zok_out_sink(capture, nullptr);
  rq = request("PLAIN", "ragged", XO_INPUT);
  EXPECT_EQ(xoopen(&ds, &rq), XO_IO_ERROR);
  EXPECT_EQ(ds, nullptr);
  rq = request("PLAIN", "absent", XO_INPUT);
  EXPECT_EQ(xoopen(&ds, &rq), XO_NOT_FOUND);
  rq = request("NOLIB", "x", XO_INPUT);
  EXPECT_EQ(xoopen(&ds, &rq), XO_NO_LIBRARY);
  // A member name that would reach outside the library directory is refused as a bad request.
  rq = request("PLAIN", "../etc", XO_INPUT);
  EXPECT_EQ(xoopen(&ds, &rq), XO_BAD_REQUEST);
  zok_out_sink(nullptr, nullptr);
  EXPECT_NE(captured.find("ragged.csv"), std::string::npos) << captured;
  EXPECT_NE(captured.find("line 3"), std::string::npos) << captured;
  EXPECT_NE(captured.find("ERROR: File PLAIN.ABSENT.DATA does not exist."), std::string::npos) << captured;
  EXPECT_NE(captured.find("ERROR: Libref NOLIB is not assigned."), std::string::npos) << captured;
}

TEST(DataSets, OutputIsWrittenOnlyWhenClosedAndDeleteRemovesIt) {
  temp_library lib("OUT");
  lib.write("keep.csv", "v\n1\n2\n");
  host_open_request rq = request("OUT", "keep", XO_OUTPUT);
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  host_putmap* pm;
  ASSERT_EQ(xvputi(ds, 1, 0, &pm), XO_OK);
  double v = 42;
  host_var_attr a = attr("w", 1, 8);
  ASSERT_EQ(xvputd(pm, &a, 1, &v, 0, 0, 0), XO_OK);
  // The put-map was made for one variable, so a second definition is refused.
  ASSERT_EQ(xvputd(pm, &a, 1, &v, 0, 0, 0), XO_BAD_REQUEST);  // capacity 1
  ASSERT_EQ(xvpute(pm), XO_OK);
  host_cursor add{};
  add.ds = ds;
  ASSERT_EQ(xyvput(pm, 0), XO_OK);
  ASSERT_EQ(ds->add(&add), XO_OK);
  // Until the close, readers see the old data set.
  std::ifstream before(lib.dir + "/keep.csv");
  std::string first;
  std::getline(before, first);
  EXPECT_EQ(first, "v");
  // The rows reach the file only here; before the close the old contents were still read back.
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
  rq = request("OUT", "keep", XO_INPUT);
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  int32_t nv;
  xvallvr(ds, &nv);
  EXPECT_EQ(nv, 1);
  host_var_attr got;
  ASSERT_EQ(xvname(ds, 1, &got), XO_OK);
  EXPECT_EQ(std::string(got.name, got.name_len), "w");
  // A second argument of 1 deletes the member: the existence check afterwards reports it not found
  // and the file is gone.
  EXPECT_EQ(xoclose(ds, 1), XO_OK);  // delete
  host_member_request mr{};
  // Librefs are passed as eight blank-padded bytes with no terminator.
  std::memcpy(mr.libref, "OUT     ", 8);
  mr.member_len = 4;
  std::memcpy(mr.member, "keep", 4);
  EXPECT_EQ(xdfxst2(nullptr, &mr), XO_NOT_FOUND);
  EXPECT_FALSE(fs::exists(lib.dir + "/keep.csv"));
}

// Two outputs open at once on one member: the second open is refused (only
// one of them could be kept), whatever case or library name reaches it;
// once the first is closed the member can be written again, and reading it
// meanwhile is not refused.
TEST(DataSets, AMemberOpenForOutputCannotBeOpenedForOutputAgain) {
  temp_library lib("TWO");
  char err[256];
  // TWIN names the same directory as TWO, so TWIN.s is the same member by another route.
  ASSERT_EQ(zok_libname("TWIN", lib.dir.c_str(), err, sizeof err), 0) << err;
  lib.write("s.csv", "v\n1\n");
  host_open_request rq = request("TWO", "s", XO_OUTPUT);
  host_dataset* first = nullptr;
  ASSERT_EQ(xoopen(&first, &rq), XO_OK);
  captured.clear();
  zok_out_sink(capture, nullptr);
  // Three routes to the same member: the same names, other letter cases, and the second libref;
  // every one is refused.
  for (const auto& [lib_name, member] : {std::pair{"TWO", "s"}, {"two", "S"}, {"TWIN", "s"}}) {
    host_open_request again = request(lib_name, member, XO_OUTPUT);
    // Preset to a non-null value so the check below proves a refused open writes null.
    host_dataset* second = reinterpret_cast<host_dataset*>(1);
    EXPECT_EQ(xoopen(&second, &again), XO_IN_USE) << lib_name << "." << member;
    EXPECT_EQ(second, nullptr);
  }
  host_open_request read = request("TWO", "s", XO_INPUT);
  host_dataset* reader = nullptr;
  EXPECT_EQ(xoopen(&reader, &read), XO_OK);
  zok_out_sink(nullptr, nullptr);
  EXPECT_NE(captured.find("ERROR: The data set TWO.S is already open for output"), std::string::npos)
      << captured;
  EXPECT_EQ(xoclose(reader, 0), XO_OK);
  // Discarding closes the first output without keeping it; after that a new output open on the
  // member succeeds.
  EXPECT_EQ(xoclose(first, XO_CLOSE_DISCARD), XO_OK);
  host_dataset* later = nullptr;
  ASSERT_EQ(xoopen(&later, &rq), XO_OK);
  EXPECT_EQ(xoclose(later, XO_CLOSE_DISCARD), XO_OK);
}

TEST(DataSets, NamesAndLibraries) {
  struct {
    const char* text;
    int32_t rc;
    const char* lib;
    const char* member;
  } cases[] = {
      {"work.x", 0, "work", "x"},   {"  lib1.Member  ", 0, "lib1", "Member"},
      {"single", 0, "", "single"},  {"toolonglib.x", XO_BAD_REQUEST, "", ""},
      {"a.b.c", XO_BAD_REQUEST, "", ""}, {"lib.", XO_BAD_REQUEST, "", ""},
      {"x.abcdefghijabcdefghijabcdefghijabc", XO_BAD_REQUEST, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    host_name_part lib{}, mem{};
    // Blanks around the text are trimmed and a name without a dot gets an empty library. Refused:
    // a 10-character libref, two dots, an empty member and a 33-character member.
    EXPECT_EQ(znamdiv(4, c.text, static_cast<int>(std::strlen(c.text)), nullptr, 2, &lib, &mem), c.rc);
    if (c.rc) continue;
    EXPECT_EQ(std::string(lib.text, lib.len), c.lib);
    EXPECT_EQ(std::string(mem.text, mem.len), c.member);
  }
  temp_library l("WALKA");
  host_libinfo info{};
  std::memcpy(info.libref, "WALKA   ", 8);
  // The libref is found from eight blank-padded bytes; the path is compared with fs::canonical, so
  // the stored path is the resolved one.
  ASSERT_EQ(xhlinf2(nullptr, &info), XO_OK);
  EXPECT_EQ(std::string(info.path, info.path_len), fs::canonical(l.dir).string());
  std::memcpy(info.libref, "NOTTHERE", 8);
  EXPECT_EQ(xhlinf2(nullptr, &info), XO_NO_LIBRARY);
  // The walk visits every library once, in order, and ends with 2049.
  host_libinfo walk{};
  std::memset(walk.libref, ' ', 8);
  std::vector<std::string> seen;
  while (xhlnxt2(nullptr, &walk) == XO_OK) seen.emplace_back(walk.libref, 8);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_NE(std::find(seen.begin(), seen.end(), "WALKA   "), seen.end());
  // WORK is a temporary directory made on first use and removed at the end.
  const char* work = zok_libpath("");
  ASSERT_NE(work, nullptr);
  EXPECT_TRUE(fs::is_directory(work));
  std::string w = work;
  zok_work_cleanup();
  EXPECT_FALSE(fs::exists(w));
}

// A writer may announce how many observations it is about to add, so that
// the data set makes room for them at once; the announcement changes nothing
// that is written, however often it comes, before or after the first row,
// and a count that is negative or too large to hold is passed over.  An
// input data set refuses it.
TEST(DataSets, AnnouncedObservationsAreWrittenAsAnyOthers) {
  temp_library lib("AN");
  {
    host_open_request rq = request("AN", "rows", XO_OUTPUT);
    host_dataset* ds = nullptr;
    ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
    host_putmap* pm = nullptr;
    ASSERT_EQ(xvputi(ds, 1, 0, &pm), XO_OK);
    double x = 0;
    host_var_attr a = attr("x", 1, 8);
    ASSERT_EQ(xvputd(pm, &a, 1, &x, 0, 0, 0), XO_OK);
    ASSERT_EQ(xvpute(pm), XO_OK);
    host_cursor add{};
    add.ds = ds;
    add.flags = 8;
    // Counts include a negative one, one too large to hold, zero and a repeat after rows were
    // written; two rows follow each announcement.
    const int64_t announced[] = {3, -5, INT64_MAX, 0, 1000};
    int row = 0;
    for (int64_t count : announced) {
      int64_t c = count;
      EXPECT_EQ(xoinfo(ds, XO_INFO_EXPECT, &c), XO_OK);
      for (int k = 0; k < 2; ++k) {
        x = 0.5 + row++;
        ASSERT_EQ(xyvput(pm, 0), XO_OK);
        ASSERT_EQ(ds->add(&add), XO_OK);
      }
    }
    EXPECT_EQ(xvputt(pm), XO_OK);
    EXPECT_EQ(xoclose(ds, 0), XO_OK);
  }
  std::ifstream in(lib.dir + "/rows.csv");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Exactly ten rows, 0.5 to 9.5, prove the announcements added no rows, blanks or reordering.
  EXPECT_EQ(text, "x\n0.5\n1.5\n2.5\n3.5\n4.5\n5.5\n6.5\n7.5\n8.5\n9.5\n");

  host_open_request rq = request("AN", "rows", XO_INPUT);
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  int64_t c = 10;
  // An input data set refuses the announcement with XO_WRONG_MODE, and its row count stays at the
  // ten written.
  EXPECT_EQ(xoinfo(ds, XO_INFO_EXPECT, &c), XO_WRONG_MODE);
  int64_t nobs = 0;
  EXPECT_EQ(xoinfo(ds, XO_INFO_NOBS, &nobs), XO_OK);
  EXPECT_EQ(nobs, 10);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}
