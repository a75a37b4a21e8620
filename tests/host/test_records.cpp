// Rewriting and deleting records, sorted copies, and what an open request
// can ask besides the mode: no line for a missing member, a WHERE clause
// from the first read; and the attribute flag of a member kept as a plain
// CSV.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/control.h"
#include "data/library.h"
#include "common/open_request.h"
#include "zok/dataset.h"
#include "zok/host.h"
#include "zok/log.h"

namespace fs = std::filesystem;

namespace {

const char* const kFactsCsv =
    "id,name,x\n"
    "1,b,2\n"
    "2,a,.\n"
    "3,b,-1\n"
    "4,a,._\n"
    "5,c,2\n"
    "6,a,.A\n"
    "7,b,-1\n"
    "8,a,0\n";
const char* const kFactsMeta =
    R"({"label": "Facts", "type": "", "variables": [
  {"name": "id", "type": "num"},
  {"name": "name", "type": "char", "length": 3, "label": "Its name"},
  {"name": "x", "type": "num", "format": "BEST12."}], "indexes": []})";

std::vector<std::string> lines;
void capture(void*, int, const char* line, int len) { lines.emplace_back(line, static_cast<size_t>(len)); }

class Records : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_records_XXXXXX";
    dir_ = mkdtemp(t);
    char err[256];
    ASSERT_EQ(zok_libname("RC", dir_.c_str(), err, sizeof err), 0) << err;
    write("facts.csv", kFactsCsv);
    write("facts.meta.json", kFactsMeta);
    lines.clear();
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    zok_out_sink(nullptr, nullptr);
    fs::remove_all(dir_);
  }
  void write(const std::string& file, const std::string& text) const {
    std::ofstream(dir_ + "/" + file, std::ios::binary) << text;
  }
  bool exists(const std::string& file) const { return fs::exists(dir_ + "/" + file); }

  static host_open_request request(const char* member, uint32_t mode) {
    return open_request("RC", member, mode);
  }
  static host_dataset* open(const char* member, uint32_t mode) {
    host_open_request rq = request(member, mode);
    host_dataset* ds = nullptr;
    EXPECT_EQ(xoopen(&ds, &rq), XO_OK);
    return ds;
  }
  static host_cursor cursor(host_dataset* ds) {
    host_cursor c{};
    c.ds = ds;
    c.flags = 8;
    c.op = XO_OP_NEXT;
    return c;
  }
  static double num(host_dataset* ds, int var) {
    double v = 0;
    EXPECT_EQ(xvget1f(ds, var, &v), XO_OK);
    return v;
  }
  static std::vector<int> read_ids(host_dataset* ds) {
    host_cursor c = cursor(ds);
    std::vector<int> ids;
    while (ds->read(&c) == XO_OK) ids.push_back(static_cast<int>(num(ds, 1)));
    return ids;
  }
  static int64_t nobs(host_dataset* ds) {
    int64_t n = -1;
    EXPECT_EQ(xoinfo(ds, XO_INFO_NOBS, &n), XO_OK);
    return n;
  }
  static int32_t push(host_dataset* ds, const std::string& clause) {
    host_where* w = nullptr;
    const int32_t rc = xowpars(clause.data(), static_cast<int>(clause.size()), &w);
    if (rc != XO_OK) return rc;
    const int32_t pushed = xowpush(ds, w, 2);
    if (pushed != XO_OK) xowfree(w);
    return pushed;
  }
  std::string log() const {
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }

  std::string dir_;
};

TEST_F(Records, RewriteAndDeleteOnAnUpdateOpen) {
  host_dataset* ds = open("facts", XO_UPDATE);
  host_cursor c = cursor(ds);
  EXPECT_EQ(xodel(&c), XO_NO_RECORD);  // nothing read yet
  EXPECT_EQ(xoupd(&c), XO_NO_RECORD);
  ASSERT_EQ(ds->read(&c), XO_OK);
  ASSERT_EQ(ds->read(&c), XO_OK);  // id 2
  ASSERT_EQ(xodel(&c), XO_OK);
  EXPECT_EQ(nobs(ds), 7);
  EXPECT_EQ(xodel(&c), XO_NO_RECORD);  // deleted: no record to delete again
  ASSERT_EQ(ds->read(&c), XO_OK);      // the record after it
  EXPECT_EQ(num(ds, 1), 3);
  host_var_attr ax;
  ASSERT_EQ(xvname(ds, 3, &ax), XO_OK);
  const double changed = 30;
  std::memcpy(c.record + ax.offset, &changed, 8);
  ASSERT_EQ(xoupd(&c), XO_OK);
  EXPECT_EQ(num(ds, 3), 30);  // still the current record
  // A rewrite from the put-map's record when the cursor has none.
  ASSERT_EQ(ds->read(&c), XO_OK);  // id 4
  host_putmap* pm = nullptr;
  ASSERT_EQ(xvputi(ds, 3, 0, &pm), XO_OK);
  double id = 40, x = 4;
  char name[3] = {'z', ' ', ' '};
  host_var_attr a1, a2, a3;
  ASSERT_EQ(xvname(ds, 1, &a1), XO_OK);
  ASSERT_EQ(xvname(ds, 2, &a2), XO_OK);
  ASSERT_EQ(xvname(ds, 3, &a3), XO_OK);
  ASSERT_EQ(xvputd(pm, &a1, 1, &id, 0, 0, 0), XO_OK);
  ASSERT_EQ(xvputd(pm, &a2, 1, name, 0, 0, 0), XO_OK);
  ASSERT_EQ(xvputd(pm, &a3, 1, &x, 0, 0, 0), XO_OK);
  ASSERT_EQ(xvpute(pm), XO_OK);
  ASSERT_EQ(xyvput(pm, 0), XO_OK);
  host_cursor from_map = cursor(ds);
  from_map.record = nullptr;
  ASSERT_EQ(xoupd(&from_map), XO_OK);
  // Delete every record a clause selects, as a key's records are removed.
  ASSERT_EQ(push(ds, "name = 'b'"), XO_OK);
  c.op = XO_OP_FIRST;
  ASSERT_EQ(xopnt(&c), XO_OK);
  c.op = XO_OP_NEXT;
  int deleted = 0;
  while (ds->read(&c) == XO_OK) {
    ASSERT_EQ(xodel(&c), XO_OK);
    ++deleted;
  }
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(nobs(ds), 4);
  ASSERT_EQ(xowpop(ds, 2), XO_OK);
  c.op = XO_OP_FIRST;
  ASSERT_EQ(xopnt(&c), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{40, 5, 6, 8}));
  // Until it is closed the library has the old data set.
  host_dataset* old = open("facts", XO_INPUT);
  EXPECT_EQ(nobs(old), 8);
  EXPECT_EQ(xoclose(old, 0), XO_OK);
  ASSERT_EQ(xoclose(ds, 0), XO_OK);

  host_dataset* in = open("facts", XO_INPUT);
  EXPECT_EQ(nobs(in), 4);
  EXPECT_EQ(read_ids(in), (std::vector<int>{40, 5, 6, 8}));
  c = cursor(in);
  c.op = XO_OP_FIRST;
  ASSERT_EQ(xopnt(&c), XO_OK);
  c.op = XO_OP_NEXT;
  ASSERT_EQ(in->read(&c), XO_OK);
  EXPECT_EQ(num(in, 3), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(c.record) + a2.offset, 3), "z  ");
  EXPECT_EQ(xoclose(in, 0), XO_OK);
}

TEST_F(Records, RewriteAndDeleteNeedAnUpdateOpen) {
  host_dataset* in = open("facts", XO_INPUT);
  host_cursor c = cursor(in);
  ASSERT_EQ(in->read(&c), XO_OK);
  EXPECT_EQ(xoupd(&c), XO_WRONG_MODE);
  EXPECT_EQ(xodel(&c), XO_WRONG_MODE);
  EXPECT_EQ(nobs(in), 8);
  EXPECT_EQ(xoclose(in, 0), XO_OK);
  host_dataset* out = open("other", XO_OUTPUT);
  host_cursor o = cursor(out);
  EXPECT_EQ(xoupd(&o), XO_WRONG_MODE);
  EXPECT_EQ(xodel(&o), XO_WRONG_MODE);
  EXPECT_EQ(xoclose(out, XO_CLOSE_DISCARD), XO_OK);
  // A closed data set's cursor is refused.
  EXPECT_EQ(xodel(&c), XO_BAD_REQUEST);
  EXPECT_EQ(xoupd(nullptr), XO_BAD_REQUEST);
}

TEST_F(Records, DeletingDuringAByGroupWalkKeepsTheGroups) {
  write("groups.csv", "g,v\n1,1\n1,2\n2,3\n2,4\n3,5\n");
  host_dataset* ds = open("groups", XO_UPDATE);
  const int32_t g = 1;
  ASSERT_EQ(xbyset(ds, 1, &g, nullptr, 0), XO_OK);
  host_cursor c = cursor(ds);
  std::vector<std::vector<int>> groups;
  while (xbynext(ds) == XO_OK) {
    groups.emplace_back();
    while (xybyget(&c) == XO_OK) {
      const int v = static_cast<int>(num(ds, 2));
      groups.back().push_back(v);
      if (v % 2 == 0) {
        ASSERT_EQ(xodel(&c), XO_OK);
      }
    }
  }
  EXPECT_EQ(groups, (std::vector<std::vector<int>>{{1, 2}, {3, 4}, {5}}));
  ASSERT_EQ(xoclose(ds, 0), XO_OK);
  host_dataset* in = open("groups", XO_INPUT);
  EXPECT_EQ(nobs(in), 3);
  EXPECT_EQ(xoclose(in, 0), XO_OK);
}

TEST_F(Records, SortedCopy) {
  host_dataset* src = open("facts", XO_INPUT);
  host_dataset* dst = open("sorted", XO_OUTPUT);
  // By name, then x: missing values first in the host's order ("._", ".",
  // ".A"), ties (3 and 7: b, -1) in their order.
  const int32_t by[] = {2, 3};
  int64_t written = -1;
  ASSERT_EQ(zsortxo(src, dst, 2, by, 1, &written), XO_OK);
  EXPECT_EQ(written, 8);
  EXPECT_EQ(read_ids(src), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));  // not moved
  ASSERT_EQ(xoclose(dst, 0), XO_OK);
  host_dataset* in = open("sorted", XO_INPUT);
  EXPECT_EQ(read_ids(in), (std::vector<int>{4, 2, 6, 8, 3, 7, 1, 5}));
  // The copy has the source's variables and attributes.
  host_var_attr a;
  ASSERT_EQ(xvname(in, 2, &a), XO_OK);
  EXPECT_EQ(std::string(a.label, static_cast<size_t>(a.label_len)), "Its name");
  EXPECT_EQ(a.length, 3);
  int16_t label[129];
  ASSERT_EQ(xoinfo(in, XO_INFO_LABEL, label), XO_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(label) + 2, static_cast<size_t>(label[0])), "Facts");
  EXPECT_EQ(xoclose(in, 0), XO_OK);

  // With a WHERE clause on the source, by x alone.
  ASSERT_EQ(push(src, "id > 1"), XO_OK);
  dst = open("sorted2", XO_OUTPUT);
  const int32_t byx = 3;
  ASSERT_EQ(zsortxo(src, dst, 1, &byx, 1, &written), XO_OK);
  EXPECT_EQ(written, 7);
  ASSERT_EQ(xoclose(dst, 0), XO_OK);
  in = open("sorted2", XO_INPUT);
  EXPECT_EQ(read_ids(in), (std::vector<int>{4, 2, 6, 3, 7, 8, 5}));
  EXPECT_EQ(xoclose(in, 0), XO_OK);

  // No BY variables: the selected records in their order.
  dst = open("sorted3", XO_OUTPUT);
  ASSERT_EQ(zsortxo(src, dst, 0, nullptr, 1, nullptr), XO_OK);
  ASSERT_EQ(xoclose(dst, 0), XO_OK);
  in = open("sorted3", XO_INPUT);
  EXPECT_EQ(read_ids(in), (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(xoclose(in, 0), XO_OK);

  // Refused: a BY number out of range, a target with variables or not for
  // output, a source not readable, the same data set twice.
  dst = open("sorted4", XO_OUTPUT);
  const int32_t bad = 4;
  EXPECT_EQ(zsortxo(src, dst, 1, &bad, 1, &written), XO_BAD_VAR);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(zsortxo(src, src, 0, nullptr, 1, nullptr), XO_BAD_REQUEST);
  EXPECT_EQ(zsortxo(dst, src, 0, nullptr, 1, nullptr), XO_WRONG_MODE);
  EXPECT_EQ(zsortxo(src, dst, -1, nullptr, 1, nullptr), XO_BAD_REQUEST);
  ASSERT_EQ(zsortxo(src, dst, 0, nullptr, 1, nullptr), XO_OK);
  EXPECT_EQ(zsortxo(src, dst, 0, nullptr, 1, nullptr), XO_BAD_REQUEST);  // has variables now
  EXPECT_EQ(xoclose(dst, XO_CLOSE_DISCARD), XO_OK);
  EXPECT_EQ(xoclose(src, 0), XO_OK);
}

TEST_F(Records, QuietOpenOfAMissingMember) {
  host_open_request rq = request("nosuch", XO_INPUT | XO_QUIET);
  host_dataset* ds = reinterpret_cast<host_dataset*>(1);
  EXPECT_EQ(xoopen(&ds, &rq), XO_NOT_FOUND);
  EXPECT_EQ(ds, nullptr);
  EXPECT_TRUE(lines.empty()) << log();
  rq = request("nosuch", XO_UPDATE | XO_QUIET);
  EXPECT_EQ(xoopen(&ds, &rq), XO_NOT_FOUND);
  EXPECT_TRUE(lines.empty()) << log();
  // Without the bit the open still says so.
  rq = request("nosuch", XO_INPUT);
  EXPECT_EQ(xoopen(&ds, &rq), XO_NOT_FOUND);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "ERROR: File RC.NOSUCH.DATA does not exist.");
  // The bit changes nothing else: an existing member opens.
  rq = request("facts", XO_INPUT | XO_QUIET);
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  EXPECT_EQ(nobs(ds), 8);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

TEST_F(Records, WhereClauseOfTheOpenRequest) {
  const std::string text = "x = -1 or name = 'c'";
  host_where* w = nullptr;
  ASSERT_EQ(xowpars(text.data(), static_cast<int>(text.size()), &w), XO_OK);
  host_open_request rq = request("facts", XO_INPUT);
  rq.where = w;
  host_dataset* ds = nullptr;
  ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
  EXPECT_EQ(read_ids(ds), (std::vector<int>{3, 5, 7}));
  EXPECT_EQ(xowfree(w), XO_BAD_REQUEST);  // spent: the data set has it
  ASSERT_EQ(xowpop(ds, 2), XO_OK);         // it is the clause stacked first
  host_cursor c = cursor(ds);
  c.op = XO_OP_FIRST;
  ASSERT_EQ(xopnt(&c), XO_OK);
  EXPECT_EQ(read_ids(ds).size(), 8u);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);

  // A clause the data set cannot take fails the open and stays the caller's.
  const std::string unknown = "nosuch = 1";
  ASSERT_EQ(xowpars(unknown.data(), static_cast<int>(unknown.size()), &w), XO_OK);
  rq = request("facts", XO_UPDATE);
  rq.where = w;
  lines.clear();
  EXPECT_EQ(xoopen(&ds, &rq), XO_BAD_VAR);
  EXPECT_EQ(ds, nullptr);
  EXPECT_EQ(lines.size(), 1u) << log();
  // Output opens take none, and the option word must be 0.
  rq = request("newone", XO_OUTPUT);
  rq.where = w;
  EXPECT_EQ(xoopen(&ds, &rq), XO_BAD_REQUEST);
  rq = request("facts", XO_INPUT);
  rq.where = w;
  rq.where_option = 1;
  EXPECT_EQ(xoopen(&ds, &rq), XO_BAD_REQUEST);
  EXPECT_EQ(xowfree(w), XO_OK);
  EXPECT_FALSE(exists("newone.csv"));
}

TEST_F(Records, PlainCsvFlagUntilTheMemberHasASidecar) {
  write("plain.csv", "a,b\n1,x\n2,y\n");
  auto flags = [](host_dataset* ds) {
    host_ds_attr a{};
    EXPECT_EQ(xoinfo(ds, XO_INFO_ATTR, &a), XO_OK);
    return a.flags;
  };
  host_dataset* ds = open("plain", XO_INPUT);
  EXPECT_EQ(flags(ds), XO_ATTR_PLAIN_CSV);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
  ds = open("facts", XO_INPUT);
  EXPECT_EQ(flags(ds), 0u);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);

  // Inside a step, a version the step wrote is not a plain CSV even before
  // it reaches the library.
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "PLAINTEST");
  gcb->step = &step;
  ds = open("plain", XO_UPDATE);
  EXPECT_EQ(flags(ds), XO_ATTR_PLAIN_CSV);
  ASSERT_EQ(xoclose(ds, 0), XO_OK);
  ds = open("plain", XO_INPUT);
  EXPECT_EQ(flags(ds), 0u);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
  EXPECT_FALSE(exists("plain.meta.json"));
  gcb->step = step.next;
  zok_step_finish(&step);

  EXPECT_TRUE(exists("plain.meta.json"));
  ds = open("plain", XO_INPUT);
  EXPECT_EQ(flags(ds), 0u);
  EXPECT_EQ(nobs(ds), 2);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

}  // namespace

namespace {

// A put-map of some of an update data set's variables: the records it adds
// hold missing values and blanks in the others, never zero bytes.
TEST_F(Records, AddedRecordsLeaveUnmappedVariablesMissingOrBlank) {
  host_dataset* ds = open("facts", XO_UPDATE);
  host_putmap* map = nullptr;
  ASSERT_EQ(xvputi(ds, 1, 0, &map), XO_OK);
  host_var_attr a;
  xvnamei(&a);
  a.name = "id";
  a.name_len = 2;
  double id = 9;
  ASSERT_EQ(xvputd(map, &a, 0, &id, 0, 0, 0), XO_OK);
  ASSERT_EQ(xvpute(map), XO_OK);
  ASSERT_EQ(xyvput(map, 0), XO_OK);
  host_cursor c = cursor(ds);
  ASSERT_EQ(ds->add(&c), XO_OK);
  c.op = XO_OP_LAST;
  ASSERT_EQ(xopnt(&c), XO_OK);
  EXPECT_EQ(num(ds, 1), 9);
  const double x = num(ds, 3);
  uint64_t bits;
  std::memcpy(&bits, &x, 8);
  EXPECT_EQ(bits, uint64_t{HOST_MISSING_DOT});
  host_var_attr name_attr;
  ASSERT_EQ(xvname(ds, 2, &name_attr), XO_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.record) + name_attr.offset, 3), "   ");
  EXPECT_EQ(xoclose(ds, XO_CLOSE_DISCARD), XO_OK);
}

}  // namespace
