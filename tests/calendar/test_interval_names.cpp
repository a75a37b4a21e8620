// Interval names: parsing into records, records from kinds, records back to
// names, base names.
#include <cstring>
#include <string>

#include "calendar_test_util.h"

using caltest::I;

namespace {

// One parse expectation. kind -1 means the kind is not checked, and unit 0 is checked only when rc
// is 0.
struct parse_case {
  const char* text;
  int rc;
  char unit;
  int kind;
  int multiplier;
  int shift_minus_one;
};

}  // namespace

// Return codes: 0 parsed, 1 multiplier above 32767, 2 shift out of range, 102 bad syntax, 103
// unknown name. A multiplier of 0 becomes 1, and ".", ".1" and no shift all store shift_minus_one
// 0. The shift may be at most the multiplier times the sub-periods: QTR.3 passes but QTR.4 fails,
// and WEEK2.14 passes while MONTH2.3 fails.
TEST(IntervalNames, ParseTable) {
  const parse_case cases[] = {
      // aliases, any case
      {"month", 0, 'd', 45, 1, 0},
      {"MONTHLY", 0, 'd', 45, 1, 0},
      {"Mon", 0, 'd', 45, 1, 0},
      {"MONTHS", 0, 'd', 45, 1, 0},
      {"SEC", 0, 's', 10, 1, 0},
      {"seconds", 0, 's', 10, 1, 0},
      {"MIN", 0, 's', 15, 1, 0},
      {"HR", 0, 's', 20, 1, 0},
      {"hourly", 0, 's', 20, 1, 0},
      {"DAILY", 0, 'd', 25, 1, 0},
      {"weekdays", 0, 'd', 27, 1, 0},
      {"WEEKLY", 0, 'd', 30, 1, 0},
      {"WEEKV", 0, 'd', 31, 1, 0},
      {"TENDAY", 0, 'd', 35, 1, 0},
      {"SEMIMONTHLY", 0, 'd', 40, 1, 0},
      {"semimon", 0, 'd', 40, 1, 0},
      {"QUARTERLY", 0, 'd', 50, 1, 0},
      {"QTRLY", 0, 'd', 50, 1, 0},
      {"QTRS", 0, 'd', 50, 1, 0},
      {"SEMIANNUAL", 0, 'd', 55, 1, 0},
      {"SEMIYR", 0, 'd', 55, 1, 0},
      {"ANNUALLY", 0, 'd', 60, 1, 0},
      {"YR", 0, 'd', 60, 1, 0},
      {"YEARV", 0, 'd', 64, 1, 0},
      {"NONE", 0, 'o', 0, 1, 0},
      {"OBS", 0, 'o', 1, 1, 0},
      // retail digit groups
      {"R445MON", 0, 'd', 46, 1, 0},
      {"r454mon", 0, 'd', 47, 1, 0},
      {"R544MON", 0, 'd', 48, 1, 0},
      {"R445QTR2.3", 0, 'd', 51, 2, 2},
      {"R454QTR", 0, 'd', 52, 1, 0},
      {"R544QTR", 0, 'd', 53, 1, 0},
      {"R445YR", 0, 'd', 61, 1, 0},
      {"R454YR", 0, 'd', 62, 1, 0},
      {"R544YR", 0, 'd', 63, 1, 0},
      {"R445YR.12", 0, 'd', 61, 1, 11},
      {"DTR445MON", 0, 's', 46, 1, 0},
      {"R445QT", 102, 0, -1, 1, 0},  // no retail group: the digits are a multiplier followed by letters
      {"R445", 103, 0, -1, 1, 0},    // "R" alone is no name
      // datetime prefixes
      {"DTMONTH2.2", 0, 's', 45, 2, 1},
      {"THOUR", 0, 's', 20, 1, 0},
      {"TENDAY", 0, 'd', 35, 1, 0},
      {"DTTENDAY", 0, 's', 35, 1, 0},
      {"dtday", 0, 's', 25, 1, 0},
      {"DT", 103, 's', -1, 1, 0},
      {"TDAY", 0, 's', 25, 1, 0},
      // multipliers
      {"month3", 0, 'd', 45, 3, 0},
      {"MONTH0", 0, 'd', 45, 1, 0},
      {"MONTH32767", 0, 'd', 45, 32767, 0},
      {"MONTH32768", 1, 'd', 45, 1, 0},
      {"DTHOUR6", 0, 's', 20, 6, 0},
      // shifts
      {"QTR.2", 0, 'd', 50, 1, 1},
      {"QTR.3", 0, 'd', 50, 1, 2},
      {"QTR.4", 2, 'd', 50, 1, 0},
      {"YEAR.7", 0, 'd', 60, 1, 6},
      {"YEAR.12", 0, 'd', 60, 1, 11},
      {"YEAR.13", 2, 'd', 60, 1, 0},
      {"YEARV.52", 0, 'd', 64, 1, 51},
      {"YEARV.53", 2, 'd', 64, 1, 0},
      {"WEEK.7", 0, 'd', 30, 1, 6},
      {"WEEK.8", 2, 'd', 30, 1, 0},
      {"WEEK2.14", 0, 'd', 30, 2, 13},
      {"SEMIYEAR.6", 0, 'd', 55, 1, 5},
      {"MONTH.0", 2, 'd', 45, 1, 0},
      {"MONTH.", 0, 'd', 45, 1, 0},
      {"MONTH.1", 0, 'd', 45, 1, 0},
      {"MONTH2.3", 2, 'd', 45, 2, 0},
      {"MONTH2.2", 0, 'd', 45, 2, 1},
      {"MONTH.32768", 2, 'd', 45, 1, 0},
      {"HOUR24.24", 0, 's', 20, 24, 23},
      // observation intervals
      {"12", 0, 'o', 1, 12, 0},
      {"12.", 0, 'o', 1, 12, 0},
      {"12.3", 2, 0, -1, 12, 0},
      {"0", 0, 'o', 1, 1, 0},
      {".", 0, 'o', 1, 1, 0},
      {"40000", 1, 0, -1, 1, 0},
      {"3W", 102, 0, -1, 1, 0},
      // syntax
      {"MONTHW", 103, 0, -1, 1, 0},
      {"MONTH2W", 102, 'd', 45, 1, 0},
      {"MONTH-2", 102, 0, -1, 1, 0},
      {"MONTH 2", 102, 0, -1, 1, 0},
      {"MONTH2..", 102, 0, -1, 1, 0},
      {"MONTH1.2.3", 102, 0, -1, 1, 0},
      {"WEEKDAY2.1W", 102, 0, -1, 1, 0},
      {"WEEKDAY1W2W", 102, 0, -1, 1, 0},
      {"$MONTH", 102, 0, -1, 1, 0},
      // unknown names
      {"FORTNIGHT", 103, 0, -1, 1, 0},
      {"M", 103, 0, -1, 1, 0},
  };
  for (const parse_case& c : cases) {
    SCOPED_TRACE(c.text);
    interval_record r;
    // Filling with 0x5A keeps any field the parser leaves unset from matching by chance.
    std::memset(&r, 0x5A, sizeof r);
    // A length of -1 makes zintstr read the whole C string.
    ASSERT_EQ(zintstr(c.text, -1, &r), c.rc);
    // The record always holds the caller's text, and the multiplier as far
    // as it was read.
    EXPECT_STREQ(r.name, c.text);
    EXPECT_EQ(r.name_length, static_cast<int16_t>(std::strlen(c.text)));
    EXPECT_EQ(r.multiplier, c.multiplier);
    // A kind is checked only where the case gives one. "MONTH2W" fails with 102 yet has already
    // set kind 45.
    if (c.kind >= 0) {
      EXPECT_EQ(r.kind, c.kind);
    }
    // Unit is also checked on failure when the case names one, for example 's' for "DT", which
    // fails with 103.
    if (c.rc == 0 || c.unit != 0) {
      EXPECT_EQ(r.unit, c.unit);
    }
    if (c.rc == 0) {
      EXPECT_EQ(r.shift_minus_one, c.shift_minus_one);
    }
  }
}

// Digits 1..7 before W mark weekend days, with Sunday as 1. The default is 17W, and workdays is 7
// minus the number of flagged days. Marking all seven days, or using 0 or 8, gives 102. A
// multiplier may follow W or stand without it, as in DTWEEKDAY5.
TEST(IntervalNames, WeekendDigits) {
  struct {
    const char* text;
    int rc;
    const char* weekend;  // flags Sunday .. Saturday
    int workdays;
    int multiplier;
    int shift_minus_one;
  } cases[] = {
      {"WEEKDAY", 0, "1000001", 5, 1, 0},
      {"WEEKDAY17W", 0, "1000001", 5, 1, 0},
      {"WEEKDAY7W", 0, "0000001", 6, 1, 0},
      {"weekday1w", 0, "1000000", 6, 1, 0},
      {"WEEKDAY67W2", 0, "0000011", 5, 2, 0},
      {"WEEKDAY56W3.2", 0, "0000110", 5, 3, 1},
      {"WEEKDAY771W", 0, "1000001", 5, 1, 0},  // repeats allowed
      {"WEEKDAY123456W", 0, "1111110", 1, 1, 0},
      {"DTWEEKDAY5", 0, "1000001", 5, 5, 0},
      {"WEEKDAY1234567W", 102, nullptr, 0, 1, 0},
      {"WEEKDAY8W", 102, nullptr, 0, 1, 0},
      {"WEEKDAY0W", 102, nullptr, 0, 1, 0},
      {"WEEKDAY2.2", 0, "1000001", 5, 2, 1},
      {"WEEKDAY2.3", 2, nullptr, 0, 2, 0},  // one shift position per working day
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    interval_record r;
    ASSERT_EQ(zintstr(c.text, -1, &r), c.rc);
    EXPECT_EQ(r.multiplier, c.multiplier);
    if (c.rc != 0) continue;
    EXPECT_EQ(r.kind, ZINT_WEEKDAY);
    // The weekend flags are stored as 0/1 values, so each is compared with its digit character
    // minus '0'.
    for (int d = 0; d < 7; ++d) EXPECT_EQ(r.weekend[d], c.weekend[d] - '0') << "weekday " << d + 1;
    EXPECT_EQ(r.workdays, c.workdays);
    EXPECT_EQ(r.shift_minus_one, c.shift_minus_one);
  }
}

TEST(IntervalNames, LengthsAndNullArguments) {
  interval_record r;
  std::memset(&r, 0x77, sizeof r);
  const interval_record before = r;
  // 21 characters is the limit; 22 are refused without touching the record.
  EXPECT_EQ(zintstr("DTSEMIMONTHLY32767.10", -1, &r), 0);
  // The 21-character name parses, with multiplier 32767.
  EXPECT_EQ(r.multiplier, 32767);
  // The first call changed r, so the record is refilled before checking that a 22-character name
  // leaves it untouched.
  std::memset(&r, 0x77, sizeof r);
  EXPECT_EQ(zintstr("DTSEMIMONTHLY32767.100", -1, &r), 101);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  // Empty text and an explicit length of 0 return 101 like an overlong name. A null text or record
  // returns 1001, and none of these calls changes r.
  EXPECT_EQ(zintstr("", -1, &r), 101);
  EXPECT_EQ(zintstr("MONTH", 0, &r), 101);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
  EXPECT_EQ(zintstr(nullptr, 5, &r), 1001);
  EXPECT_EQ(zintstr("MONTH", 5, nullptr), 1001);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);

  // An explicit length reads only that much of the text.
  ASSERT_EQ(zintstr("QTR.2 and more", 5, &r), 0);
  // Only "QTR.2" is read, so the result is quarters with shift 1 and the stored name is exactly
  // those 5 characters.
  EXPECT_EQ(r.kind, ZINT_QTR);
  EXPECT_EQ(r.shift_minus_one, 1);
  EXPECT_STREQ(r.name, "QTR.2");
}

TEST(IntervalNames, CallersTextIsNeverChanged) {
  // Unknown names go to the custom-interval lookup, which works on a copy.
  char text[] = "myCal2";
  interval_record r;
  // Writable arrays let the test see any change the parser makes to the caller's text, both for an
  // unknown name returning 103 and for a parsed one.
  EXPECT_EQ(zintstr(text, -1, &r), 103);
  EXPECT_STREQ(text, "myCal2");
  char month[] = "month3";
  EXPECT_EQ(zintstr(month, -1, &r), 0);
  EXPECT_STREQ(month, "month3");
  EXPECT_STREQ(r.name, "month3");
}

// zintic builds the base record for a kind code, with multiplier 1. Codes 61..63, 65, 2, -1 and
// 255 return 1 and leave the record unchanged. A null record also returns 1, not 1001.
TEST(IntervalNames, RecordFromKind) {
  struct {
    int kind;
    int rc;
    const char* name;
  } cases[] = {
      {0, 0, "NONE"},        {1, 0, "OBS"},         {10, 0, "SECOND"},    {15, 0, "MINUTE"},
      {20, 0, "HOUR"},       {25, 0, "DAY"},        {27, 0, "WEEKDAY"},   {30, 0, "WEEK"},
      {31, 0, "WEEKV"},      {35, 0, "TENDAY"},     {40, 0, "SEMIMON"},   {45, 0, "MONTH"},
      {46, 0, "R445MON"},    {47, 0, "R454MON"},    {48, 0, "R544MON"},   {50, 0, "QTR"},
      {51, 0, "R445QTR"},    {52, 0, "R454QTR"},    {53, 0, "R544QTR"},   {55, 0, "SEMIYEAR"},
      {60, 0, "YEAR"},       {64, 0, "YEARV"},      {61, 1, nullptr},     {62, 1, nullptr},
      {63, 1, nullptr},      {65, 1, nullptr},      {2, 1, nullptr},      {-1, 1, nullptr},
      {255, 1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    interval_record r;
    std::memset(&r, 0x33, sizeof r);
    const interval_record before = r;
    ASSERT_EQ(zintic(c.kind, &r), c.rc);
    if (c.rc != 0) {
      EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
      continue;
    }
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_STREQ(r.name, c.name);
    EXPECT_EQ(r.multiplier, 1);
  }
  EXPECT_EQ(zintic(45, nullptr), 1);
}

// zinti2s writes the multiplier, followed by a point, when the multiplier is not 1 or the kind is
// WEEK, and a shift appears after the point. Aliases turn into base names, a shift of 1 is
// dropped, and weekend digits are written sorted with the default written as 17W. size returns the
// text length.
TEST(IntervalNames, RecordToText) {
  struct {
    const char* parsed;
    const char* text;
  } cases[] = {
      {"WEEK", "WEEK1."},
      {"weekly", "WEEK1."},
      {"WEEK.3", "WEEK1.3"},
      {"WEEK2", "WEEK2."},
      {"MONTH", "MONTH"},
      {"month2", "MONTH2."},
      {"YEAR.2", "YEAR.2"},
      {"MONTH2.2", "MONTH2.2"},
      {"QTRLY", "QTR"},
      {"DTMONTH", "DTMONTH"},
      {"DTWEEK", "DTWEEK"},
      {"THOUR3", "HOUR3."},  // the time kinds never carry "DT"
      {"DTSECOND.1", "SECOND"},
      {"WEEKDAY", "WEEKDAY17W"},
      {"WEEKDAY7W", "WEEKDAY7W"},
      {"WEEKDAY76W3.2", "WEEKDAY67W3.2"},
      {"R445YR", "R445YR"},
      {"SEMIMON", "SEMIMONTH"},
      {"YEARV.52", "YEARV.52"},
      {"NONE", "NONE"},
      {"OBS", "OBS"},
      {"12", "OBS12."},
      // Names whose usual form would be longer than a name can be take a
      // shorter one that reads back.
      {"TWEEKDAY645712W014292", "DTWEEKDAY124567W14292"},
      {"TWEEKDAY12W12345.1234", "TWEEKDAY12W12345.1234"},
      {"TWEEKDAY12345.12334", "DTWEEKDAY12345.12334"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parsed);
    const interval_record r = I(c.parsed);
    char out[40];
    int size = sizeof out;
    // size goes in as the buffer's capacity and comes back as the length of the text written.
    ASSERT_EQ(zinti2s(out, &size, &r), 0);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(size, static_cast<int>(std::strlen(c.text)));
    // The text reads back into the same interval.
    interval_record back;
    ASSERT_EQ(zintstr(out, -1, &back), 0);
    EXPECT_EQ(back.kind, r.kind);
    // Time kinds (SECOND through HOUR) always read back with unit 's', because their text never
    // carries DT; every other kind keeps its unit.
    EXPECT_EQ(back.unit, r.kind > ZINT_HOUR || r.kind < ZINT_SECOND ? r.unit : 's');
    EXPECT_EQ(back.multiplier, r.multiplier);
    EXPECT_EQ(back.shift_minus_one, r.shift_minus_one);
    EXPECT_EQ(std::memcmp(back.weekend, r.weekend, 7), 0);
  }
}

// The capacity must include the terminating NUL. "WEEK1." is 6 characters, so 6 returns 101 and
// writes nothing, while 7 writes the text and the NUL and leaves byte 7 alone.
TEST(IntervalNames, RecordToTextCapacity) {
  const interval_record week = I("WEEK");
  char out[8];
  std::memset(out, '#', sizeof out);
  int size = 6;
  EXPECT_EQ(zinti2s(out, &size, &week), 101);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(out[0], '#');  // nothing written
  size = 7;
  ASSERT_EQ(zinti2s(out, &size, &week), 0);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(std::memcmp(out, "WEEK1.\0", 7), 0);
  EXPECT_EQ(out[7], '#');

  // A null buffer, record or size pointer returns 1001.
  EXPECT_EQ(zinti2s(nullptr, &size, &week), 1001);
  EXPECT_EQ(zinti2s(out, &size, nullptr), 1001);
  EXPECT_EQ(zinti2s(out, nullptr, &week), 1001);

  // The longest text: "DTWEEKDAY", six weekend digits, "W", five digits, a
  // point and five digits.
  interval_record longest{};
  // The largest multiplier with shift_minus_one 32766, written as .32767 after six weekend digits,
  // gives 27 characters.
  longest.unit = 's';
  longest.kind = ZINT_WEEKDAY;
  longest.multiplier = 32767;
  longest.shift_minus_one = 32766;
  for (int d = 0; d < 6; ++d) longest.weekend[d] = 1;
  char big[40];
  size = sizeof big;
  ASSERT_EQ(zinti2s(big, &size, &longest), 0);
  EXPECT_STREQ(big, "DTWEEKDAY123456W32767.32767");
  EXPECT_EQ(size, 27);
}

// A custom record is written from its stored name, and the rest of the capacity is filled with
// blanks after the NUL. With size 10, bytes 8 and 9 are blanks and byte 10 keeps '#'. With size 7,
// the 7 characters leave no room for the NUL, so the call returns 101.
TEST(IntervalNames, CustomRecordIsWrittenByItsName) {
  interval_record r{};
  r.kind = ZINT_CUSTOM;
  r.unit = 'd';
  std::strcpy(r.name, "Fiscal2");
  r.name_length = 7;
  char out[12];
  std::memset(out, '#', sizeof out);
  int size = 10;
  ASSERT_EQ(zinti2s(out, &size, &r), 0);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(std::memcmp(out, "Fiscal2\0  #", 11), 0);  // blank padded to the capacity
  size = 7;
  EXPECT_EQ(zinti2s(out, &size, &r), 101);
}

// zintbase drops the multiplier, shift, weekend digits and aliases. It keeps DT for date kinds but
// not for time kinds (DTHOUR gives HOUR), and any observation interval gives OBS.
TEST(IntervalNames, BaseNames) {
  struct {
    const char* parsed;
    const char* base;
  } cases[] = {
      {"MONTH3.2", "MONTH"}, {"DTMONTH", "DTMONTH"}, {"DTHOUR", "HOUR"},
      {"DTDAY", "DTDAY"},    {"QTRS", "QTR"},        {"R454QTR", "R454QTR"},
      {"12", "OBS"},         {"NONE", "NONE"},       {"WEEKDAY7W", "WEEKDAY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parsed);
    const interval_record r = I(c.parsed);
    char out[16];
    int len = -1;
    ASSERT_EQ(zintbase(out, &len, &r), 0);
    EXPECT_EQ(std::string(out, len), c.base);
  }
  interval_record custom{};
  custom.kind = ZINT_CUSTOM;
  custom.unit = 'd';
  char out[16];
  int len = 0;
  // A custom record has no base name of its own and gives NONE; a null output buffer returns 1001.
  ASSERT_EQ(zintbase(out, &len, &custom), 0);
  EXPECT_EQ(std::string(out, len), "NONE");
  EXPECT_EQ(zintbase(nullptr, &len, &custom), 1001);
}
