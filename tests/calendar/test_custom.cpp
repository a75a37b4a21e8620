// Custom intervals from calendar data sets: the INTERVALDS option, entry
// lookup, periods by value and by index, counts, seasons and formats, the
// special missing values .F, .L, .M and .I, and the library's own functions
// on custom intervals.  Every operation opens and closes its calendar; each
// test checks that nothing is left open.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "calendar/custom.h"
#include "calendar_test_util.h"
#include "test_series_util.h"
#include "zok/host.h"
#include "zok/log.h"

using caltest::D;
using caltest::I;
using caltest::special;

namespace {

std::string name_of(const interval_record& r) { return std::string(r.name, r.name_length); }
std::string field(const char* text, int16_t len) { return std::string(text, static_cast<size_t>(len)); }

std::string num(double v) {
  if (host_is_missing(v)) return ".";
  return std::to_string(static_cast<long long>(v));
}

// Expects the exact bit pattern: a number, or a host missing value ('.',
// 'M', 'I' ...).
#define EXPECT_VALUE(got, want) EXPECT_EQ(caltest::bits(got), caltest::bits(want))

const double M_ = special('M');
const double I_ = special('I');
const double F_ = special('F');
const double L_ = special('L');

std::vector<std::string> log_lines;
void capture(void*, int dest, const char* line, int len) {
  if (dest == XP_LOG) log_lines.emplace_back(line, static_cast<size_t>(len));
}

// Calendars of the tests, in library CALC; the option names them.
class Custom : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    lib = new caltest::temp_library("CALC");
    const char* begin_date = R"({"name":"BEGIN","type":"num","format":"DATE9."})";
    // Quarters of 2000 without END.
    lib->write("QCAL", "BEGIN,SEASON\n" + num(D(2000, 1, 1)) + ",1\n" + num(D(2000, 4, 1)) + ",2\n" +
                           num(D(2000, 7, 1)) + ",3\n",
               std::string(R"({"variables":[)") + begin_date + R"(,{"name":"SEASON","type":"num"}]})");
    // The same with END.
    lib->write("QEND", "BEGIN,END,SEASON\n" + num(D(2000, 1, 1)) + "," + num(D(2000, 3, 31)) + ",1\n" +
                           num(D(2000, 4, 1)) + "," + num(D(2000, 6, 30)) + ",2\n" +
                           num(D(2000, 7, 1)) + "," + num(D(2000, 9, 30)) + ",3\n");
    // Periods with gaps between them.
    lib->write("GAPS", "BEGIN,END\n" + num(D(2000, 1, 1)) + "," + num(D(2000, 1, 31)) + "\n" +
                           num(D(2000, 4, 1)) + "," + num(D(2000, 4, 30)) + "\n");
    // Five months without END, and with END.
    std::string five = "BEGIN,SEASON\n", fivee = "BEGIN,END\n";
    for (int m = 1; m <= 5; ++m) {
      five += num(D(2000, m, 1)) + "," + std::to_string(m) + "\n";
      fivee += num(D(2000, m, 1)) + "," + num(D(2000, m + 1, 1) - 1) + "\n";
    }
    lib->write("FIVE", five);
    lib->write("FIVEE", fivee);
    // Two years of quarters, seasons 1 to 4.
    std::string mycal = "BEGIN,SEASON\n";
    for (int y = 2000; y <= 2001; ++y)
      for (int q = 0; q < 4; ++q) mycal += num(D(y, 3 * q + 1, 1)) + "," + std::to_string(q + 1) + "\n";
    lib->write("MYCAL", mycal);
    // Datetimes without a format: days at noon.
    lib->write("DTCAL", "BEGIN\n" + num(D(2000, 1, 1) * 86400.0 + 43200) + "\n" +
                            num(D(2000, 1, 2) * 86400.0 + 43200) + "\n");
    // A format without a width, one the host does not know, and small values.
    lib->write("FMTW", "BEGIN\n1\n5\n", R"({"variables":[{"name":"BEGIN","type":"num","format":"MMDDYY"}]})");
    lib->write("FMTX", "BEGIN\n1\n5\n",
               R"({"variables":[{"name":"BEGIN","type":"num","format":"NOSUCHFORMATNAME."}]})");
    lib->write("NOBEGIN", "START\n1\n2\n");
    lib->write("TEXTBEG", "BEGIN\na\nb\n");
    lib->write("EMPTYCAL", "BEGIN\n", R"({"variables":[{"name":"BEGIN","type":"num"}]})");
    restore_option();
  }
  static void TearDownTestSuite() {
    zok_option_set("INTERVALDS", "");
    delete lib;
    lib = nullptr;
  }
  static void set_option(const char* value) { ASSERT_EQ(zok_option_set("INTERVALDS", value), 0); }
  // The option every test begins with.
  static void restore_option() {
    set_option(
        "(QCAL=CALC.QCAL QEND=CALC.QEND GAPS=CALC.GAPS FIVE=CALC.FIVE FIVEE=CALC.FIVEE "
        "MYCAL=CALC.MYCAL DTCAL=CALC.DTCAL FMTW=CALC.FMTW FMTX=CALC.FMTX)");
  }

  void SetUp() override { open_before = dataset_counts::open_now(); }
  void TearDown() override { EXPECT_EQ(dataset_counts::open_now(), open_before) << "a calendar left open"; }

  static caltest::temp_library* lib;
  int open_before = 0;
};
caltest::temp_library* Custom::lib = nullptr;

struct period {
  double begin, end, season;
  int rc;
};

period nxbes(const char* name, double x, double n) {
  const interval_record r = I(name);
  period p;
  p.rc = customINTNXBES(&r, &p.begin, &p.end, &p.season, x, n);
  return p;
}

void expect_period(const period& p, double begin, double end, double season) {
  EXPECT_EQ(p.rc, 0);
  EXPECT_VALUE(p.begin, begin);
  EXPECT_VALUE(p.end, end);
  EXPECT_VALUE(p.season, season);
}

void expect_none(const period& p) {
  EXPECT_NE(p.rc, 0);
  EXPECT_DOT(p.begin);
  EXPECT_DOT(p.end);
  EXPECT_DOT(p.season);
}

}  // namespace

TEST_F(Custom, OptionEntries) {
  struct {
    const char* value;
    int count;
    const char* second_lib;  // libref of the second entry
  } cases[] = {
      {"(FISCAL=MYLIB.FISCAL,PROMO=PROMOS)", 2, "WORK"},
      {"( FISCAL = MYLIB.FISCAL , PROMO = PROMOS )", 2, "WORK"},
      {"fiscal=mylib.fiscal promo=other.promos", 2, "OTHER"},
      {"FISCAL=MYLIB.FISCAL PROMO", 1, nullptr},  // a name without a data set
      {"", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    set_option(c.value);
    custom_interval_entry table[CUSTOM_INTERVAL_ENTRIES];
    int count = -1;
    parseIntervalOptions(table, &count);
    ASSERT_EQ(count, c.count);
    if (count >= 1) {
      EXPECT_EQ(field(table[0].name, table[0].name_length), "FISCAL");
      EXPECT_EQ(field(table[0].libref, table[0].libref_length), "MYLIB");
      EXPECT_EQ(field(table[0].member, table[0].member_length), "FISCAL");
      EXPECT_EQ(std::string(table[0].name, 32), "FISCAL" + std::string(26, ' '));
    }
    if (count >= 2) {
      EXPECT_EQ(field(table[1].name, table[1].name_length), "PROMO");
      EXPECT_EQ(field(table[1].libref, table[1].libref_length), c.second_lib);
      EXPECT_EQ(field(table[1].member, table[1].member_length), "PROMOS");
    }
  }
  restore_option();
}

TEST_F(Custom, OptionLimits) {
  // A name longer than its field keeps the field's 32 characters.
  set_option("(ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN=X.Y)");
  custom_interval_entry table[CUSTOM_INTERVAL_ENTRIES];
  int count = 0;
  parseIntervalOptions(table, &count);
  ASSERT_EQ(count, 1);
  EXPECT_EQ(table[0].name_length, 32);
  EXPECT_EQ(std::string(table[0].name, 32), "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");

  // A library reference longer than 8, or a member longer than 32, would
  // open another data set once cut: the entry defines nothing.
  set_option("(LONGLIB=TOOLONGLIB.QCAL SHORT=CALC.QCAL LONGMEM=CALC.ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGH)");
  parseIntervalOptions(table, &count);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(table[0].name_length, 0);
  EXPECT_EQ(table[0].libref_length, 0);
  EXPECT_EQ(table[0].member_length, 0);
  EXPECT_EQ(std::string(table[0].name, 32), std::string(32, ' '));
  EXPECT_EQ(field(table[1].name, table[1].name_length), "SHORT");
  EXPECT_EQ(table[2].name_length, 0);
  EXPECT_EQ(getcustomname("LONGLIB", 7), 0);
  EXPECT_EQ(getcustomname("LONGMEM", 7), 0);
  EXPECT_EQ(getcustomname("short", 5), ZINT_CUSTOM);
  interval_record r;
  EXPECT_EQ(zintstr("LONGLIB", -1, &r), ZINT_E_NAME);

  // More entries than the table holds: ten, and one warning per option
  // value (the names differ from run to run, so every run has a new value).
  static int run = 0;
  const std::string prefix = "R" + std::to_string(++run) + "X";
  std::string many = "(";
  for (int i = 0; i < 12; ++i) many += prefix + std::to_string(i) + "=CALC.QCAL ";
  many += ")";
  set_option(many.c_str());
  log_lines.clear();
  zok_out_sink(capture, nullptr);
  parseIntervalOptions(table, &count);
  EXPECT_EQ(count, CUSTOM_INTERVAL_ENTRIES);
  parseIntervalOptions(table, &count);
  const std::string ninth = prefix + "9", eleventh = prefix + "10";
  EXPECT_EQ(getcustomname(ninth.data(), static_cast<int>(ninth.size())), ZINT_CUSTOM);
  EXPECT_EQ(getcustomname(eleventh.data(), static_cast<int>(eleventh.size())), 0);
  zok_out_sink(nullptr, nullptr);
  ASSERT_EQ(log_lines.size(), 1u);
  EXPECT_EQ(log_lines[0].rfind("WARNING: ", 0), 0u) << log_lines[0];
  EXPECT_NE(log_lines[0].find("10"), std::string::npos) << log_lines[0];
  restore_option();
}

TEST_F(Custom, EntryLookup) {
  set_option("(FISCAL=CALC.QCAL)");
  struct {
    const char* name;
    int multiplier, shift;
  } found[] = {
      {"FISCAL", 1, 0}, {"fiscal", 1, 0}, {"FISCAL1", 1, 0},
      {"FISCAL.1", 1, 0}, {"FISCAL2", 2, 0}, {"FISCAL2.2", 2, 1},
  };
  for (const auto& c : found) {
    SCOPED_TRACE(c.name);
    const interval_record r = I(c.name);
    EXPECT_EQ(r.kind, ZINT_CUSTOM);
    custom_interval_entry e;
    int m = 0, s = 0;
    EXPECT_EQ(getCustomIntervalDSRef(&e, &r, &m, &s), 0);
    EXPECT_EQ(field(e.name, e.name_length), "FISCAL");
    EXPECT_EQ(field(e.member, e.member_length), "QCAL");
    EXPECT_EQ(m, c.multiplier);
    EXPECT_EQ(s, c.shift);
    EXPECT_EQ(name_of(r), c.name);  // the record's name is not upper-cased
  }
  // A shift without multiplier digits: no entry.
  interval_record r = I("FISCAL");
  std::memcpy(r.name, "FISCAL.2", 9);
  r.name_length = 8;
  r.shift_minus_one = 1;
  custom_interval_entry e;
  int m = 0, s = 0;
  EXPECT_EQ(getCustomIntervalDSRef(&e, &r, &m, &s), -1);
  EXPECT_EQ(m, -1);
  EXPECT_EQ(s, -1);
  EXPECT_EQ(e.name_length, 0);
  EXPECT_EQ(getcustomname("FISCAL2", 7), 0);  // whole names only
  EXPECT_EQ(getcustomname("", 0), 0);
  EXPECT_EQ(zintstr("FISCAL.2", -1, &r), ZINT_E_SHIFT);
  restore_option();
}

TEST_F(Custom, CalendarWithoutEnd) {
  // BEGIN 1 January, 1 April and 1 July 2000.
  expect_period(nxbes("QCAL", D(2000, 5, 15), 0), D(2000, 4, 1), D(2000, 6, 30), 2);
  expect_period(nxbes("QCAL", D(2000, 8, 15), 0), D(2000, 7, 1), I_, 3);
  expect_period(nxbes("QCAL", D(2030, 8, 15), 0), D(2000, 7, 1), I_, 3);
  expect_period(nxbes("QCAL", D(1999, 6, 1), 0), M_, D(1999, 12, 31), caltest::dot());
  expect_period(nxbes("QCAL", D(2000, 5, 15), 1), D(2000, 7, 1), I_, 3);
  expect_period(nxbes("QCAL", D(2000, 5, 15), -1), D(2000, 1, 1), D(2000, 3, 31), 1);
  expect_period(nxbes("QCAL", D(2000, 5, 15), -2), M_, D(1999, 12, 31), caltest::dot());
  expect_period(nxbes("QCAL", D(2000, 5, 15), caltest::dot()), D(2000, 4, 1), D(2000, 6, 30), 2);
  expect_none(nxbes("QCAL", D(2000, 5, 15), -3));
  expect_none(nxbes("QCAL", D(2000, 5, 15), 2));  // no period after the last one

  const interval_record q = I("QCAL");
  EXPECT_EQ(q.unit, 'd');  // from BEGIN's format
  EXPECT_EQ(customINTNX(&q, D(2000, 5, 15), 0), D(2000, 4, 1));
  EXPECT_EQ(customINTNXE(&q, D(2000, 5, 15), 0), D(2000, 6, 30));
  EXPECT_EQ(customINTINDEX(&q, D(2000, 5, 15), 0), 2);
  EXPECT_EQ(customINTCK(&q, D(2000, 1, 20), D(2000, 7, 20)), 2);
  EXPECT_EQ(customINTCK(&q, D(1999, 1, 20), D(2000, 5, 20)), 2);
  EXPECT_EQ(customINTCK(&q, D(2000, 8, 20), D(2000, 2, 20)), -2);
}

TEST_F(Custom, CalendarWithEnd) {
  expect_period(nxbes("QEND", D(2000, 5, 15), 0), D(2000, 4, 1), D(2000, 6, 30), 2);
  // After the calendar: the open period, index 4.
  expect_period(nxbes("QEND", D(2000, 11, 15), 0), D(2000, 10, 1), I_, caltest::dot());
  expect_period(nxbes("QEND", D(2000, 9, 15), 1), D(2000, 10, 1), I_, caltest::dot());
  expect_none(nxbes("QEND", D(2000, 9, 15), 2));
  expect_period(nxbes("QEND", D(1999, 6, 1), 0), M_, D(1999, 12, 31), caltest::dot());
  const interval_record q = I("QEND");
  EXPECT_EQ(customINTCK(&q, D(2000, 1, 20), D(2000, 11, 20)), 3);
  EXPECT_EQ(customINTCK(&q, D(1999, 11, 20), D(2000, 11, 20)), 4);
}

TEST_F(Custom, Gaps) {
  expect_period(nxbes("GAPS", D(2000, 1, 15), 0), D(2000, 1, 1), D(2000, 1, 31), caltest::dot());
  expect_none(nxbes("GAPS", D(2000, 2, 15), 0));  // between an END and the next BEGIN
  expect_period(nxbes("GAPS", D(2000, 1, 15), 1), D(2000, 4, 1), D(2000, 4, 30), caltest::dot());
  const interval_record g = I("GAPS");
  EXPECT_DOT(customINTCK(&g, D(2000, 1, 15), D(2000, 2, 15)));
  EXPECT_EQ(customINTCK(&g, D(2000, 1, 15), D(2000, 4, 15)), 1);
}

TEST_F(Custom, SpecialMissingValues) {
  expect_period(nxbes("QCAL", F_, 0), D(2000, 1, 1), D(2000, 3, 31), 1);
  expect_period(nxbes("QCAL", F_, 1), D(2000, 4, 1), D(2000, 6, 30), 2);
  expect_period(nxbes("QCAL", M_, 0), M_, D(1999, 12, 31), caltest::dot());
  expect_period(nxbes("QCAL", M_, 1), D(2000, 1, 1), D(2000, 3, 31), 1);
  expect_period(nxbes("QCAL", L_, 0), D(2000, 7, 1), I_, 3);
  expect_period(nxbes("QCAL", L_, -1), D(2000, 4, 1), D(2000, 6, 30), 2);
  expect_period(nxbes("QCAL", I_, 0), D(2000, 7, 1), I_, 3);
  expect_period(nxbes("QCAL", I_, -2), D(2000, 1, 1), D(2000, 3, 31), 1);
  expect_none(nxbes("QCAL", I_, 1));
  expect_period(nxbes("QEND", I_, 0), D(2000, 10, 1), I_, caltest::dot());
  expect_period(nxbes("QEND", I_, -1), D(2000, 7, 1), D(2000, 9, 30), 3);
  expect_none(nxbes("QCAL", F_, caltest::dot()));
  expect_none(nxbes("QCAL", special('A'), 0));
  expect_none(nxbes("QCAL", caltest::dot(), 0));

  // Through the library: .M and .I pass, the other letters do not.
  const interval_record q = I("QCAL");
  EXPECT_VALUE(zintnx2(&q, M_, 0), M_);
  EXPECT_EQ(zintnx2(&q, M_, 1), D(2000, 1, 1));
  EXPECT_EQ(zintnx2(&q, I_, -1), D(2000, 4, 1));
  EXPECT_DOT(zintnx2(&q, F_, 0));
  EXPECT_EQ(zintck2(&q, M_, D(2000, 5, 1)), 2);
  EXPECT_DOT(zintck2(&q, I_, D(2000, 5, 1)));
  EXPECT_VALUE(zintnx3(&q, "E", nullptr, D(2000, 8, 1), 0), I_);
  EXPECT_EQ(zintnx3(&q, "E", nullptr, D(2000, 5, 1), 0), D(2000, 6, 30));
  EXPECT_EQ(zintnx3(&q, "M", nullptr, D(2000, 5, 1), 0), std::floor((D(2000, 4, 1) + D(2000, 6, 30)) / 2));
  EXPECT_EQ(zintnx2(&q, D(2000, 5, 17), 0), D(2000, 4, 1));
}

TEST_F(Custom, Observations) {
  const interval_record q = I("QCAL");
  double b, e, s;
  EXPECT_EQ(customGetObs(&q, &b, &e, &s, nullptr, 2), 0);
  EXPECT_EQ(b, D(2000, 4, 1));
  EXPECT_EQ(e, D(2000, 6, 30));
  EXPECT_EQ(s, 2);
  EXPECT_EQ(customGetObs(&q, &b, &e, &s, nullptr, L_), 0);
  EXPECT_EQ(b, D(2000, 7, 1));
  EXPECT_VALUE(e, I_);
  EXPECT_EQ(customGetObs(&q, &b, &e, &s, nullptr, 0), -1);
  EXPECT_EQ(customGetObs(&q, &b, &e, &s, nullptr, 4), -1);
  EXPECT_EQ(customGetObs(&q, &b, &e, &s, nullptr, F_), -1);
  EXPECT_DOT(b);
  const interval_record qe = I("QEND");
  EXPECT_EQ(customGetObs(&qe, &b, &e, &s, nullptr, 3), 0);
  EXPECT_EQ(e, D(2000, 9, 30));
}

TEST_F(Custom, MultipliersAndShifts) {
  // FIVE: BEGIN on the first of January to May 2000, no END.
  // FIVE2.2: group 0 is January, group 1 February and March, group 2 April and May.
  expect_period(nxbes("FIVE2.2", D(2000, 2, 10), 0), D(2000, 2, 1), D(2000, 3, 31), caltest::dot());
  expect_period(nxbes("FIVE2.2", D(2000, 1, 10), 0), M_, D(2000, 1, 31), caltest::dot());
  expect_period(nxbes("FIVE2.2", D(2000, 5, 10), 0), D(2000, 4, 1), I_, caltest::dot());
  expect_period(nxbes("FIVE2.2", D(2000, 2, 10), 1), D(2000, 4, 1), I_, caltest::dot());
  expect_period(nxbes("FIVE2.2", D(2000, 2, 10), -1), M_, D(2000, 1, 31), caltest::dot());
  expect_none(nxbes("FIVE2.2", D(2000, 2, 10), -2));
  expect_none(nxbes("FIVE2.2", D(2000, 2, 10), 1e13));   // no calendar is that long
  expect_none(nxbes("FIVE2.2", D(2000, 2, 10), -1e300));
  const interval_record f22 = I("FIVE2.2");
  EXPECT_EQ(customINTCK(&f22, D(2000, 1, 10), D(2000, 5, 10)), 2);
  // FIVE2: January and February, March and April, May.
  expect_period(nxbes("FIVE2", D(2000, 1, 10), 0), D(2000, 1, 1), D(2000, 2, 29), caltest::dot());
  expect_period(nxbes("FIVE2", D(2000, 4, 10), 0), D(2000, 3, 1), D(2000, 4, 30), caltest::dot());
  expect_period(nxbes("FIVE2", D(1999, 4, 10), 0), M_, D(1999, 12, 31), caltest::dot());
  // FIVE3: the second group runs out of observations.
  expect_period(nxbes("FIVE3", D(2000, 4, 10), 0), D(2000, 4, 1), I_, caltest::dot());
  expect_period(nxbes("FIVE3", D(2000, 1, 10), 1), D(2000, 4, 1), I_, caltest::dot());
  // With END, group 0 ends at the END of observation 1.
  expect_period(nxbes("FIVEE2.2", D(2000, 1, 10), 0), M_, D(2000, 1, 31), caltest::dot());
  expect_period(nxbes("FIVEE2.2", D(2000, 2, 10), 0), D(2000, 2, 1), D(2000, 3, 31), caltest::dot());
  expect_period(nxbes("FIVEE2.2", D(2000, 2, 10), 1), D(2000, 4, 1), D(2000, 5, 31), caltest::dot());
  // By index, the open period after the last complete group.
  expect_period(nxbes("FIVEE2.2", D(2000, 2, 10), 2), D(2000, 6, 1), I_, caltest::dot());
  expect_none(nxbes("FIVEE2.2", D(2000, 2, 10), 3));
  // A value after the calendar lies in a group whose first observation is
  // not there: no period, and a failure code.
  expect_none(nxbes("FIVEE2.2", D(2000, 6, 10), 0));
  // Multiplied periods have no season.
  const interval_record f2 = I("FIVE2");
  EXPECT_DOT(customINTINDEX(&f2, D(2000, 1, 10), 0));
}

TEST_F(Custom, SeasonsAndCycles) {
  const interval_record my = I("MYCAL"), my1 = I("MYCAL1"), my2 = I("MYCAL2"), q = I("QCAL");
  const interval_record five = I("FIVEE");
  EXPECT_EQ(customINTSEAS(&my), 4);
  EXPECT_EQ(customINTSEAS(&my1), 4);
  EXPECT_DOT(customINTSEAS(&my2));
  EXPECT_EQ(customINTSEAS(&q), 3);
  EXPECT_DOT(customINTSEAS(&five));  // no SEASON variable

  interval_record cycle;
  int32_t n = 0;
  ASSERT_EQ(zintsea(&my, &cycle, &n, 0), 0);
  EXPECT_EQ(name_of(cycle), "MYCAL4");
  EXPECT_EQ(cycle.kind, ZINT_CUSTOM);
  EXPECT_EQ(cycle.multiplier, 4);
  EXPECT_EQ(n, 4);
  ASSERT_EQ(zintsea(&my1, &cycle, &n, 0), 0);
  EXPECT_EQ(name_of(cycle), "MYCAL4");
  EXPECT_EQ(n, 4);
  ASSERT_EQ(zintsea(&my2, &cycle, &n, 0), 0);
  EXPECT_EQ(name_of(cycle), "MYCAL2");
  EXPECT_EQ(n, 1);
  // A season record's cycle is named afresh from the base name.
  interval_season_record s{};
  s.interval = I("mycal2");
  ASSERT_EQ(zintsea2(&s, &cycle, &n, 0), 0);
  EXPECT_EQ(name_of(cycle), "MYCAL2");
  EXPECT_EQ(n, 1);

  // The cycle's periods are the calendar's, four at a time.
  ASSERT_EQ(zintsea(&my, &cycle, &n, 0), 0);
  EXPECT_EQ(zintnx2(&cycle, D(2000, 5, 5), 0), D(2000, 1, 1));
  EXPECT_EQ(zintnx2(&cycle, D(2000, 5, 5), 1), D(2001, 1, 1));

  // Multiplying keeps the base name and the shift.
  interval_season_record src{}, target{};
  src.interval = I("MYCAL");
  ASSERT_EQ(zintmult(&src, 2, &target, 0), 0);
  EXPECT_EQ(name_of(target.interval), "MYCAL2");
  EXPECT_EQ(target.interval.kind, ZINT_CUSTOM);
  src.interval = I("MYCAL2.2");
  ASSERT_EQ(zintmult(&src, 2, &target, 0), 0);
  EXPECT_EQ(name_of(target.interval), "MYCAL4.2");
  EXPECT_EQ(target.interval.shift_minus_one, 1);
}

TEST_F(Custom, DisplayFormats) {
  struct {
    const char* name;
    int rc;
    const char* format;
    int width, min_width;
    char unit;
  } cases[] = {
      {"QCAL", 0, "DATE", 9, 9, 'd'},        // DATE9. on BEGIN
      {"QEND", 0, "DATE", 9, 7, 'd'},        // no format, values of 2000
      {"DTCAL", 0, "DATETIME", 16, 16, 's'}, // no format, seconds
      {"FMTW", 0, "MMDDYY", 8, 2, 'd'},      // the host's widths of MMDDYY
      {"FMTX", 0, "DATE", 9, 7, 'd'},        // a format the host does not know
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const interval_record r = I(c.name);
    EXPECT_EQ(r.unit, c.unit);
    char name[32];
    std::memset(name, '#', sizeof name);
    int16_t len = -1, width = -1, min_width = -1;
    EXPECT_EQ(customINTFMT(&r, name, &len, &width, &min_width), c.rc);
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), c.format);
    EXPECT_EQ(name[8], '#');  // never more than eight bytes
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(min_width, c.min_width);
    // The library's format service says the same.
    std::memset(name, ' ', sizeof name);
    zintfmt(&r, name, &len, &width, &min_width);
    EXPECT_EQ(std::string(name, static_cast<size_t>(len)), c.format);
  }
}

TEST_F(Custom, UnusableCalendars) {
  set_option("(NOBEGIN=CALC.NOBEGIN TEXTBEG=CALC.TEXTBEG EMPTYCAL=CALC.EMPTYCAL GONE=CALC.GONE)");
  for (const char* name : {"NOBEGIN", "TEXTBEG", "EMPTYCAL", "GONE"}) {
    SCOPED_TRACE(name);
    interval_record r;
    ASSERT_EQ(zintstr(name, -1, &r), 0);
    expect_none(nxbes(name, D(2000, 5, 1), 0));
    EXPECT_DOT(customINTCK(&r, D(2000, 1, 1), D(2000, 5, 1)));
    EXPECT_DOT(customINTSEAS(&r));
    EXPECT_DOT(zintnx2(&r, D(2000, 5, 1), 1));
    char fmt[8];
    int16_t len, width, min_width;
    if (std::string(name) == "EMPTYCAL") {
      // BEGIN is there, no observation is: the date format, and a failure.
      EXPECT_EQ(customINTFMT(&r, fmt, &len, &width, &min_width), -1);
      EXPECT_EQ(std::string(fmt, static_cast<size_t>(len)), "DATE");
    } else {
      EXPECT_LT(customINTFMT(&r, fmt, &len, &width, &min_width), 0);
      EXPECT_EQ(len, 0);
    }
  }
  // A custom record whose name is no entry.
  restore_option();
  interval_record r = I("QCAL");
  std::memcpy(r.name, "NOPE", 5);
  r.name_length = 4;
  expect_none(nxbes("QCAL", D(2000, 5, 1), 100));
  EXPECT_DOT(customINTNX(&r, D(2000, 5, 1), 0));
  EXPECT_DOT(customINTCK(nullptr, 1, 2));
}

TEST_F(Custom, CheckingASeriesAgainstACalendar) {
  const interval_record q = I("QCAL");
  const double exact[] = {D(2000, 1, 5), D(2000, 4, 5), D(2000, 7, 5)};
  const double gap[] = {D(1999, 12, 5), D(2000, 4, 5), D(2000, 7, 5)};
  const double twice[] = {D(2000, 1, 5), D(2000, 2, 5), D(2000, 7, 5)};
  EXPECT_EQ(zintdcv(exact, 3, &q), 0);
  EXPECT_EQ(zintdcv(gap, 3, &q), 1);
  EXPECT_EQ(zintdcv(twice, 3, &q), 2);
}
