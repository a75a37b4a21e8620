// WHERE clauses: the observations a clause selects over a fixture, stacked
// and popped clauses, clauses the host refuses (with their one error line),
// and reads of every kind under a clause: next, BY groups and positioning.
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
#include "zok/host.h"
#include "zok/log.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines;
void capture(void*, int, const char* line, int len) { lines.emplace_back(line, static_cast<size_t>(len)); }

// Lines that begin an error message.
int errors() {
  int n = 0;
  for (const auto& l : lines) n += l.rfind("ERROR: ", 0) == 0;
  return n;
}

// The log as one text, every run of blanks and line ends read as one blank,
// so that a long line's wrapping does not count.
std::string squeezed(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}
std::string log_text() {
  std::string all;
  for (const auto& l : lines) all += l + "\n";
  return squeezed(all);
}

// A library WH in a fresh directory with the fixtures, removed at the end.
class Where : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_where_XXXXXX";
    dir_ = mkdtemp(t);
    char err[256];
    ASSERT_EQ(zok_libname("WH", dir_.c_str(), err, sizeof err), 0) << err;
    // x holds the ordinary missing value in row 2 and .A in row 4; date is
    // missing in row 6; NAME has a trailing blank in row 5.
    write("facts.csv",
          "id,date,NAME,OutputVariable,x\n"
          "1,14990,k,LOSS_3,1\n"
          "2,15000,K,loss_3,.\n"
          "3,15050,it's,Loss_1,-2\n"
          "4,15100,\"say \"\"hi\"\"\",LOSS_1,.A\n"
          "5,15101,k ,LOSS_2,0\n"
          "6,.,m,LOSS_3,5\n");
    // BY groups g, with rows out of order that the clause leaves out.
    write("groups.csv",
          "g,v\n"
          "1,1\n"
          "1,0\n"
          "9,0\n"
          "2,0\n"
          "3,1\n"
          "3,1\n"
          "0,0\n"
          "4,1\n");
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

  host_dataset* open(const char* member) {
    host_open_request rq{};
    std::memcpy(rq.libref, "WH      ", 8);
    rq.member_len = static_cast<int16_t>(std::strlen(member));
    std::memcpy(rq.member, member, std::strlen(member));
    rq.mode = XO_INPUT;
    rq.open_value = -1;
    rq.one = 1;
    host_dataset* ds = nullptr;
    EXPECT_EQ(xoopen(&ds, &rq), XO_OK);
    return ds;
  }

  // Parses and stacks a clause; its status.
  static int32_t push(host_dataset* ds, const std::string& clause) {
    host_where* w = nullptr;
    const int32_t rc = xowpars(clause.data(), static_cast<int>(clause.size()), &w);
    if (rc != XO_OK) return rc;
    const int32_t pushed = xowpush(ds, w, 2);
    if (pushed != XO_OK) xowfree(w);
    return pushed;
  }

  // The numeric variable `var` of every observation the next reads give, from the start.
  static std::vector<double> read_all(host_dataset* ds, const char* var = "id") {
    host_cursor c{};
    c.ds = ds;
    c.flags = 8;
    c.op = XO_OP_FIRST;
    EXPECT_EQ(xopnt(&c), XO_OK);
    int32_t number = 0;
    EXPECT_EQ(xvfind(ds, var, static_cast<int>(std::strlen(var)), &number, 0), XO_OK);
    std::vector<double> out;
    c.op = XO_OP_NEXT;
    while (ds->read(&c) == XO_OK) {
      double v = 0;
      EXPECT_EQ(xvget1f(ds, number, &v), XO_OK);
      out.push_back(v);
    }
    return out;
  }

  std::string dir_;
};

TEST_F(Where, ClausesSelectTheirObservations) {
  const struct {
    const char* clause;
    std::vector<double> ids;
  } cases[] = {
      {"date >= 15000 And date <= 15100", {2, 3, 4}},
      {"DATE GE 15000 AND DATE LE 15100 OR ID = 6", {2, 3, 4, 6}},
      {"not (date >= 15000 and date <= 15100)", {1, 5, 6}},
      {"date < 15000", {1, 6}},  // the missing date sorts lowest
      {"date = .", {6}},
      {"date ge 1.5e4", {2, 3, 4, 5}},
      {"x = .", {2}},
      {"x = .a", {4}},
      {"x < 0", {2, 3, 4}},
      {"x < .", {}},             // nothing sorts below '.' but '._'
      {"x > .A", {1, 3, 5, 6}},
      {"-x > 1", {3}},           // a negated missing value stays missing
      {"x", {1, 3, 6}},          // neither 0 nor missing
      {"^ (x > 0)", {2, 3, 4, 5}},
      {"~x", {2, 4, 5}},
      {"NOT NOT id = 1", {1}},
      {"id >= 2 & id <= 3 | id = 6", {2, 3, 6}},
      {"(id = 1 | id = 2) & name = 'K'", {2}},
      {"UPCASE(NAME) EQ \"K\"", {1, 2, 5}},  // "k " compares blank-padded
      {"upcase( name ) eq 'k'", {}},
      {"name = 'k'", {1, 5}},
      {"name = 'it''s'", {3}},
      {"name = \"say \"\"hi\"\"\"", {4}},
      {"name = 'say \"hi\"'", {4}},
      {"NAME LT 'l'", {1, 2, 3, 5}},
      {"OutputVariable ^= UPCASE(OutputVariable)", {2, 3}},
      {"OutputVariable eq \"LOSS_3\"", {1, 6}},
      {"outputvariable ~= 'LOSS_3'", {2, 3, 4, 5}},
      {"outputvariable ne 'LOSS_3  '", {2, 3, 4, 5}},
      {"upcase(OutputVariable) = 'LOSS_3' and x", {1, 6}},
      {"id = 1 or id = 2 or id = 3 or id = 4 and x = .A", {1, 2, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clause);
    host_dataset* ds = open("facts");
    ASSERT_NE(ds, nullptr);
    ASSERT_EQ(push(ds, c.clause), XO_OK);
    EXPECT_EQ(read_all(ds), c.ids);
    EXPECT_EQ(xoclose(ds, 0), XO_OK);
  }
  EXPECT_TRUE(lines.empty()) << lines.front();
}

TEST_F(Where, ClausesStackAndPopLastFirst) {
  host_dataset* ds = open("facts");
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(push(ds, "date >= 15000"), XO_OK);
  EXPECT_EQ(read_all(ds), (std::vector<double>{2, 3, 4, 5}));
  ASSERT_EQ(push(ds, "upcase(name) = 'K'"), XO_OK);
  EXPECT_EQ(read_all(ds), (std::vector<double>{2, 5}));
  EXPECT_EQ(xowpop(ds, 2), XO_OK);
  EXPECT_EQ(read_all(ds), (std::vector<double>{2, 3, 4, 5}));
  EXPECT_EQ(xowpop(ds, 2), XO_OK);
  EXPECT_EQ(read_all(ds).size(), 6u);
  EXPECT_EQ(xowpop(ds, 2), XO_BAD_REQUEST);  // nothing stacked
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

TEST_F(Where, RefusedClausesGiveOneErrorLineAndStackNothing) {
  const struct {
    const char* clause;
    int32_t status;
    int position;
  } cases[] = {
      {"date >= 15000 And (date <= 15100", XO_WHERE_SYNTAX, 33},
      {"id = 1)", XO_WHERE_SYNTAX, 7},
      {"name = 'abc", XO_WHERE_SYNTAX, 8},
      {"name = \"a\"\"", XO_WHERE_SYNTAX, 8},
      {"", XO_WHERE_SYNTAX, 1},
      {"   ", XO_WHERE_SYNTAX, 1},
      {"id = = 1", XO_WHERE_SYNTAX, 6},
      {"id 1", XO_WHERE_SYNTAX, 4},
      {"id = 1 and", XO_WHERE_SYNTAX, 11},
      {"id < 2 < 3", XO_WHERE_SYNTAX, 8},
      {"id @ 1", XO_WHERE_SYNTAX, 4},
      {"id = 15000abc", XO_WHERE_SYNTAX, 6},
      {"id = 1e999", XO_WHERE_SYNTAX, 6},
      {"upcase(name = 'a'", XO_WHERE_SYNTAX, 18},
      {"abcdefghijabcdefghijabcdefghijabc = 1", XO_WHERE_SYNTAX, 1},
      {"datex > 1", XO_BAD_VAR, 1},
      {"id = 1 or UPCASE(nme) = 'A'", XO_BAD_VAR, 18},
      {"name > 1", XO_WHERE_TYPE, 6},
      {"1 = name", XO_WHERE_TYPE, 3},
      {"upcase(id) = 'a'", XO_WHERE_TYPE, 1},
      {"-name = 'a'", XO_WHERE_TYPE, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clause);
    lines.clear();
    host_dataset* ds = open("facts");
    ASSERT_NE(ds, nullptr);
    EXPECT_EQ(push(ds, c.clause), c.status);
    EXPECT_EQ(errors(), 1);
    const std::string quoted = std::string("\"") + c.clause + "\"";
    EXPECT_EQ(log_text().rfind(squeezed("ERROR: WHERE clause " + quoted + ", position " + std::to_string(c.position) + ": "), 0),
              0u)
        << log_text();
    EXPECT_EQ(read_all(ds).size(), 6u);  // nothing was stacked
    EXPECT_EQ(xowpop(ds, 2), XO_BAD_REQUEST);
    EXPECT_EQ(xoclose(ds, 0), XO_OK);
  }
}

TEST_F(Where, DeepNestingIsRefusedAndModerateNestingParses) {
  std::string deep(200, '(');
  deep += "id = 1" + std::string(200, ')');
  host_where* w = nullptr;
  EXPECT_EQ(xowpars(deep.data(), static_cast<int>(deep.size()), &w), XO_WHERE_SYNTAX);
  EXPECT_EQ(w, nullptr);
  std::string nots;
  for (int i = 0; i < 300; ++i) nots += "not ";
  nots += "id = 1";
  EXPECT_EQ(xowpars(nots.data(), static_cast<int>(nots.size()), &w), XO_WHERE_SYNTAX);
  EXPECT_EQ(errors(), 2);

  std::string fine = std::string(20, '(') + "id = 2" + std::string(20, ')');
  host_dataset* ds = open("facts");
  ASSERT_EQ(push(ds, fine), XO_OK);
  EXPECT_EQ(read_all(ds), std::vector<double>{2});
  // A long chain of ORs is one node with many operands, not a deep tree.
  std::string chain = "id = 0";
  for (int i = 0; i < 5000; ++i) chain += " or id = 3";
  ASSERT_EQ(push(ds, chain), XO_OK);
  EXPECT_EQ(read_all(ds), std::vector<double>{});
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

TEST_F(Where, ClauseHandlesAreSpentOncePushedOrFreed) {
  host_dataset* ds = open("facts");
  host_where* w = nullptr;
  ASSERT_EQ(xowpars("id = 3", 6, &w), XO_OK);
  ASSERT_EQ(xowpush(ds, w, 2), XO_OK);
  EXPECT_EQ(xowpush(ds, w, 2), XO_BAD_REQUEST);  // the data set owns it now
  EXPECT_EQ(xowfree(w), XO_BAD_REQUEST);
  host_where* other = nullptr;
  ASSERT_EQ(xowpars("id = 4", 6, &other), XO_OK);  // may take the freed slot
  EXPECT_EQ(xowpush(ds, w, 2), XO_BAD_REQUEST);    // the old handle still refused
  EXPECT_EQ(xowpush(ds, other, 3), XO_BAD_REQUEST);  // mode 2 only
  EXPECT_EQ(xowfree(other), XO_OK);
  EXPECT_EQ(xowfree(other), XO_BAD_REQUEST);
  int dummy = 0;
  EXPECT_EQ(xowfree(reinterpret_cast<host_where*>(&dummy)), XO_BAD_REQUEST);
  EXPECT_EQ(xowpush(ds, nullptr, 2), XO_BAD_REQUEST);
  EXPECT_EQ(read_all(ds), std::vector<double>{3});
  EXPECT_EQ(xoclose(ds, 0), XO_OK);  // frees the stacked clause
  EXPECT_EQ(xowpars("id = 1", -1, &w), XO_BAD_REQUEST);
  EXPECT_EQ(xowpars(nullptr, 0, &w), XO_BAD_REQUEST);
}

TEST_F(Where, ClausesLeftUnstackedGoWithTheStepThatParsedThem) {
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "WHERETEST");
  gcb->step = &step;
  host_where* w = nullptr;
  ASSERT_EQ(xowpars("id = 1", 6, &w), XO_OK);
  gcb->step = step.next;
  zok_step_finish(&step);
  EXPECT_EQ(xowfree(w), XO_BAD_REQUEST);
}

TEST_F(Where, ByGroupsHoldOnlySelectedRows) {
  host_dataset* ds = open("groups");
  ASSERT_NE(ds, nullptr);
  ASSERT_EQ(push(ds, "v = 1"), XO_OK);
  const int32_t g = 1;
  // Unselected rows 9 and 0 are out of order; the selected ones are sorted.
  ASSERT_EQ(xbyset(ds, 1, &g, nullptr, 0), XO_OK);
  host_cursor c{};
  c.ds = ds;
  c.flags = 8;
  std::vector<std::pair<double, int>> groups;  // key, rows
  int32_t rc;
  while ((rc = xbynext(ds)) == XO_OK) {
    int rows = 0;
    double key = -1;
    while (xybyget(&c) == XO_OK) {
      ++rows;
      EXPECT_EQ(xvget1f(ds, 1, &key), XO_OK);
    }
    groups.emplace_back(key, rows);
  }
  EXPECT_EQ(rc, XO_EOF);
  EXPECT_EQ(groups, (std::vector<std::pair<double, int>>{{1, 1}, {3, 2}, {4, 1}}));
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

TEST_F(Where, PositionedReadsLandOnSelectedRowsOnly) {
  host_dataset* ds = open("facts");
  ASSERT_EQ(push(ds, "x ^= ."), XO_OK);  // rows 1, 3, 4, 5, 6 (.A is not '.')
  ASSERT_EQ(push(ds, "id < 6"), XO_OK);
  host_cursor c{};
  c.ds = ds;
  c.flags = 8;
  c.op = XO_OP_LAST;
  ASSERT_EQ(xopnt(&c), XO_OK);
  EXPECT_EQ(c.obs, 5);
  c.op = XO_OP_OBS;
  c.obs = 2;
  EXPECT_EQ(xopnt(&c), XO_EOF);
  c.obs = 3;
  ASSERT_EQ(xopnt(&c), XO_OK);
  c.op = XO_OP_NEXT;
  ASSERT_EQ(ds->read(&c), XO_OK);
  EXPECT_EQ(c.obs, 4);
  ASSERT_EQ(push(ds, "id > 100"), XO_OK);
  c.op = XO_OP_LAST;
  EXPECT_EQ(xopnt(&c), XO_EOF);
  EXPECT_EQ(xoclose(ds, 0), XO_OK);
}

}  // namespace
