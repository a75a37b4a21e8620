// Each statement of the procedure's grammar: statement text in, statement
// name, flag bits and option slots out, as the drivers read them.
#include <algorithm>
#include <filesystem>

#include "calendar/interval.h"
#include "data/library.h"
#include "harness.h"

namespace {

// The kind of check that check applies to one given slot, which decides which fields of slot_want
// it reads.
enum class want { number, text, names, numbers, count, interval };

// An expected slot. number serves number and count checks, text serves text checks and an
// interval's written form, names serves name lists, and numbers serves number lists and an
// interval's kind, multiplier and shift.
struct slot_want {
  int slot;
  want kind;
  double number = 0;
  std::string text;
  std::vector<std::string> names;
  std::vector<double> numbers;
};

// Each builder fills only the fields its kind reads and leaves the rest empty, so a case lists
// each slot as one short call.
slot_want num(int slot, double v) { return {slot, want::number, v, {}, {}, {}}; }
slot_want txt(int slot, std::string t) { return {slot, want::text, 0, std::move(t), {}, {}}; }
slot_want names(int slot, std::vector<std::string> n) { return {slot, want::names, 0, {}, std::move(n), {}}; }
slot_want nums(int slot, std::vector<double> v) { return {slot, want::numbers, 0, {}, {}, std::move(v)}; }
// The count is stored as a double in number and turned back into an int32 when check compares it
// with slot.value.count.
slot_want cnt(int slot, int n) { return {slot, want::count, static_cast<double>(n), {}, {}, {}}; }
// An interval: its text, checked against the record's kind, multiplier and shift.
slot_want intv(int slot, std::string text, int kind, int multiplier, int shift) {
  // Kind, multiplier and shift are packed as doubles into numbers. check reads them back in that
  // order and adds one to the record's stored shift before comparing.
  return {slot, want::interval, 0, std::move(text), {}, {double(kind), double(multiplier), double(shift)}};
}

// One statement and everything the parse must give for it. Bits and slots are exhaustive, so
// anything set or given beyond them fails the case.
struct statement_case {
  const char* text;        // one statement after "proc rskt;"
  const char* name;        // its name as written
  int number;              // its begin-statement number (highest slot)
  std::vector<int> bits;   // exactly these flag bits are set
  std::vector<slot_want> slots;  // exactly these slots are given
};

// The texts of a text list: consecutive NUL-terminated texts over `length` bytes.
std::vector<std::string> split_texts(const xs_option_slot& slot) {
  // Yields nothing for a null text. For example, "a\0b\0c\0" with length 6 yields a, b and c.
  std::vector<std::string> out;
  const auto* p = static_cast<const char*>(slot.text);
  // Each step moves past the text just read plus its NUL. An empty item such as '' occupies one
  // byte and still yields "".
  for (int64_t at = 0; p && at < slot.value.length;) {
    out.emplace_back(p + at);
    at += static_cast<int64_t>(out.back().size()) + 1;
  }
  return out;
}

void check(const statement_case& c) {
  const std::string text = std::string("proc rskt;\n") + c.text;
  SCOPED_TRACE(text);
  RsktstParse p(text);
  ASSERT_EQ(p.status(), 0) << p.log().all();
  EXPECT_EQ(p.rc(), 0);
  EXPECT_TRUE(p.log().lines().empty()) << p.log().all();
  // Statement 0 is the procedure statement and statement 1 is the case.
  ASSERT_EQ(p.statements().size(), 2u);
  xs_statement* s = p.statement(1);
  EXPECT_EQ(statement_name(s), c.name);
  EXPECT_EQ(s->number, c.number);
  // The slots run from 0 up to the statement's number. For example, SMS with number 19 has 20
  // slots and 19 is its highest slot.
  ASSERT_EQ(s->slot_count, c.number + 1);
  // Every flag bit is checked: a bit listed in the case must be set and any other bit must be
  // clear.
  for (int k = 0; k < XS_FLAG_BITS; ++k) {
    const bool expected = std::find(c.bits.begin(), c.bits.end(), k) != c.bits.end();
    EXPECT_EQ(flag_bit(s, k), expected) << "flag bit " << k;
  }
  for (int k = 0; k < s->slot_count; ++k) {
    const xs_option_slot& slot = s->slots[k];
    // Looks up the expected entry for this slot. If a case listed a slot twice, only the first
    // entry would be checked.
    auto it = std::find_if(c.slots.begin(), c.slots.end(), [&](const slot_want& w) { return w.slot == k; });
    // A slot the case does not list must be left not given. This is how a repeated or ignored
    // option is shown to leave no trace.
    if (it == c.slots.end()) {
      EXPECT_EQ(slot.given, 0) << "slot " << k << " should not be given";
      continue;
    }
    EXPECT_NE(slot.given, 0) << "slot " << k;
    switch (it->kind) {
      case want::number:
        // Compared exactly as doubles, so 0.5 or 1e-8 must come out bit-for-bit as the literal in
        // the case.
        EXPECT_EQ(slot.value.number, it->number) << "slot " << k;
        break;
      case want::text:
        ASSERT_NE(slot.text, nullptr) << "slot " << k;
        EXPECT_EQ(std::string(static_cast<const char*>(slot.text)), it->text) << "slot " << k;
        // The length excludes the terminating NUL. For example, "lib.in" must have length 6.
        EXPECT_EQ(slot.value.length, static_cast<int64_t>(it->text.size())) << "slot " << k;
        break;
      case want::names: {
        EXPECT_EQ(split_texts(slot), it->names) << "slot " << k;
        int64_t total = 0;
        // One NUL follows each name. For example, {"a", "b", "c"} gives 2+2+2 = 6 bytes.
        for (const auto& n : it->names) total += static_cast<int64_t>(n.size()) + 1;
        EXPECT_EQ(slot.value.length, total) << "slot " << k;
        // The same length read through an int32 must agree as well.
        EXPECT_EQ(static_cast<int32_t>(slot.value.length), total) << "slot " << k;  // the 32-bit view
        break;
      }
      case want::numbers: {
        // A number list keeps its item count in value.count and its doubles behind the text
        // pointer, so the count is asserted before the doubles are read.
        ASSERT_EQ(slot.value.count, static_cast<int32_t>(it->numbers.size())) << "slot " << k;
        const auto* v = static_cast<const double*>(slot.text);
        for (size_t i = 0; i < it->numbers.size(); ++i) EXPECT_EQ(v[i], it->numbers[i]) << "slot " << k;
        break;
      }
      case want::count:
        EXPECT_EQ(slot.value.count, static_cast<int32_t>(it->number)) << "slot " << k;
        break;
      case want::interval: {
        // An interval slot holds a record through its handle rather than its text.
        const auto* r = static_cast<const interval_record*>(slot.value.handle);
        ASSERT_NE(r, nullptr) << "slot " << k;
        EXPECT_EQ(std::string(r->name), it->text);
        EXPECT_EQ(r->kind, it->numbers[0]);
        EXPECT_EQ(r->multiplier, it->numbers[1]);
        // The record keeps its shift minus one. For example, "week.2" expects shift 2, so the
        // record holds 1, while "DTHOUR2" with no shift expects 1 and the record holds 0.
        EXPECT_EQ(r->shift_minus_one + 1, it->numbers[2]);
        break;
      }
    }
  }
}

// The procedure statement alone, in any case and spelling the grammar takes, is statement 0 with
// one slot.
TEST(RsktstStatements, ProcedureStatement) {
  for (const char* text : {"proc rskt;", "proc RSKTST;", "PROC Rskt ;"}) {
    SCOPED_TRACE(text);
    RsktstParse p(text);
    ASSERT_EQ(p.status(), 0) << p.log().all();
    ASSERT_EQ(p.statements().size(), 1u);
    EXPECT_EQ(p.statement(0)->number, 0);
    EXPECT_EQ(p.statement(0)->slot_count, 1);
  }
}

TEST(RsktstStatements, Shash) {
  // In the third case the repeated INSERT= keeps only its last value, 20, and negative sizes pass
  // the grammar. CASE_INSENSITIVE is flag bit 1 whether it comes first or last.
  const statement_case cases[] = {
      {"shash tablesize=0;", "shash", 19, {}, {num(1, 0)}},
      {"SHASH TABLESIZE=5 blocklength=7 insert=10 query=3 delete=2 enumerate_items=1 enumerate_keys=-1 "
       "printtime=1 case_insensitive;",
       "SHASH", 19, {1},
       {num(1, 5), num(2, 7), num(4, 10), num(5, 3), num(6, 2), num(7, 1), num(8, -1), num(9, 1)}},
      {"shash tablesize=-3 case_insensitive insert=-1 insert=20;", "shash", 19, {1}, {num(1, -3), num(4, 20)}},
  };
  for (const auto& c : cases) check(c);
}

// Keyword values become numbers in their slots. OPENTYPE= maps TIMESERIES, COVARIANCE,
// CORRELATION, TRANSITION and CHOLESKY to 1 through 5. GENERATOR= maps TWISTER and BEST to 0, then
// FAURE, SOBOL, PSEUDO, ANTITHETIC and TWISTERANTI to 1 through 5.
TEST(RsktstStatements, Sms) {
  const statement_case cases[] = {
      {"sms indata=a outdata=b;", "sms", 19, {}, {txt(1, "a"), txt(2, "b")}},
      {"sms indata=lib.in outdata='work.out' lambda=0.5 compress=1 opentype=covariance interval=week.2 "
       "usepivot=nopivot psdmethod=spectral usepca=pca tolerance=1e-8 psdverified=verified "
       "varname=(a,b c) horizon=12 seed=42 generator=twister stress=99.5 ndraw=1000;",
       "sms", 19, {},
       {txt(1, "lib.in"), txt(2, "work.out"), num(3, 0.5), num(4, 1), num(5, 2), intv(6, "week.2", ZINT_WEEK, 1, 2),
        num(7, 0), num(8, 3), num(9, 1), num(10, 1e-8), num(11, 1), names(12, {"a", "b", "c"}), num(13, 12),
        num(14, 42), num(15, 0), num(16, 99.5), num(19, 1000)}},
      {"sms indata=a outdata=b opentype=timeseries usepivot=pivot psdmethod=pca usepca=nopca "
       "psdverified=unverified tolerance='01jan1961'd interval=DTHOUR2 generator=best;",
       "sms", 19, {},
       {txt(1, "a"), txt(2, "b"), num(5, 1), num(7, 1), num(8, 1), num(9, 0), num(11, 0), num(10, 366),
        intv(6, "DTHOUR2", ZINT_HOUR, 2, 1), num(15, 0)}},
      {"sms indata=a outdata=b opentype=correlation psdmethod=downweight generator=faure interval=3;", "sms", 19, {},
       {txt(1, "a"), txt(2, "b"), num(5, 3), num(8, 2), num(15, 1), intv(6, "3", ZINT_OBS, 3, 1)}},
      {"sms indata=a outdata=b opentype=transition generator=sobol varname=('x y'n);", "sms", 19, {},
       {txt(1, "a"), txt(2, "b"), num(5, 4), num(15, 2), names(12, {"x y"})}},
      {"sms indata=a outdata=b opentype=cholesky generator=pseudo;", "sms", 19, {},
       {txt(1, "a"), txt(2, "b"), num(5, 5), num(15, 3)}},
      {"sms indata=a outdata=b generator=antithetic;", "sms", 19, {}, {txt(1, "a"), txt(2, "b"), num(15, 4)}},
      {"sms indata=a outdata=b generator=twisteranti lambda=0 stress=0 horizon=32767;", "sms", 19, {},
       {txt(1, "a"), txt(2, "b"), num(15, 5), num(3, 0), num(16, 0), num(13, 32767)}},
  };
  // The interval forms checked are week.2 with its shift, DTHOUR2 with its multiplier, and a bare
  // 3 read as an observation interval with multiplier 3. A date literal given to TOLERANCE= comes
  // out as the day number 366.
  for (const auto& c : cases) check(c);
}

// Each written form of a data-set name is kept as its text, unquoted, and
// nothing is opened or made.
TEST(RsktstStatements, DataSetNamesAreKeptAsTextAndNothingIsMade) {
  // Counts the entries of the WORK library's directory before parsing, so that the check after the
  // cases shows no data set was opened or created.
  const std::string work = zok_libpath("WORK");
  const auto before = std::distance(std::filesystem::directory_iterator(work), {});
  // Quoting is removed from both the n-literal and the double-quoted form, a doubled quote becomes
  // one, and a trailing dot stays part of the name.
  const statement_case cases[] = {
      {"dsio indata=in1 outdata=out1 opentype=1;", "dsio", 9, {}, {txt(1, "in1"), txt(2, "out1"), num(4, 1)}},
      {"dsio indata=lib.in2 outdata=work.out2 opentype=2 printtime=1 varname=(v1 v2);", "dsio", 9, {},
       {txt(1, "lib.in2"), txt(2, "work.out2"), num(4, 2), num(6, 1), names(5, {"v1", "v2"})}},
      {"dsio indata='my in'n outdata=\"work.out3\" opentype=0;", "dsio", 9, {},
       {txt(1, "my in"), txt(2, "work.out3"), num(4, 0)}},
      {"dsio indata='it''s' outdata=fmtlike. opentype=-4;", "dsio", 9, {},
       {txt(1, "it's"), txt(2, "fmtlike."), num(4, -4)}},
      {"sms indata=nosuchlib.nosuchdata outdata=work.never;", "sms", 19, {},
       {txt(1, "nosuchlib.nosuchdata"), txt(2, "work.never")}},
  };
  for (const auto& c : cases) check(c);
  // The same number of entries as before means the parse made nothing, even for an output in WORK
  // and a library that does not exist.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work), {}), before);
}

TEST(RsktstStatements, Transmat) {
  // TYPE= sets one flag bit: probability 1, threshold 2, initial 4 and generator 5, with PROB,
  // THRESH, INIT and GEN as short forms. The six bare keywords account for bits 3 and 6 through
  // 10.
  const statement_case cases[] = {
      {"transmat tm;", "transmat", 14, {}, {txt(1, "tm")}},
      {"transmat lib.tm desc='a description' data=lib.data horizon=(1 2 3) cdf=probnorm rows=(aaa b1 - b3, c) "
       "interval=month timevar=date invcdf=probit type=prob dynamic load print transform export setup;",
       "transmat", 14, {1, 3, 6, 7, 8, 9, 10},
       {txt(1, "lib.tm"), txt(2, "a description"), txt(3, "lib.data"), nums(4, {1, 2, 3}), txt(5, "probnorm"),
        names(6, {"aaa", "b1", "b2", "b3", "c"}), intv(7, "month", ZINT_MONTH, 1, 1), txt(8, "date"),
        txt(11, "probit")}},
      {"transmat t label=\"lbl\" data='x.y' horizon=5 states=(s01 - s03) type=threshold;", "transmat", 14, {2},
       {txt(1, "t"), txt(2, "lbl"), txt(3, "x.y"), nums(4, {5}), names(6, {"s01", "s02", "s03"})}},
      {"transmat t horizon=(0, '02jan1960'd 32767) type=initial;", "transmat", 14, {4},
       {txt(1, "t"), nums(4, {0, 1, 32767})}},
      {"transmat t type=gen;", "transmat", 14, {5}, {txt(1, "t")}},
      {"transmat t type=generator;", "transmat", 14, {5}, {txt(1, "t")}},
      {"transmat t type=thresh;", "transmat", 14, {2}, {txt(1, "t")}},
      {"transmat t type=init;", "transmat", 14, {4}, {txt(1, "t")}},
      {"transmat t type=probability;", "transmat", 14, {1}, {txt(1, "t")}},
      // A keyword where the grammar wants a name is a name.
      {"transmat data data=data;", "transmat", 14, {}, {txt(1, "data"), txt(3, "data")}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RsktstStatements, Aggrmap) {
  // The accepted aliases are AGGRMAPPING as the statement name, BENCHMARK and BENCHMARKDATA for
  // RESULTDATA, BENCHMARKLIB for RESULTSLIB, and PARENT for CHECKPARENT. Four spellings fill the
  // attribute slots 18 and 19.
  const statement_case cases[] = {
      {"aggrmap m1;", "aggrmap", 20, {}, {txt(1, "m1")}},
      {"aggrmap m1 label='map' mapdata=lib.md resultdata=r checkparent showmap showdefault showcurrent print "
       "debug=full resultslib=rlib ccvars(a b, c) ccvalues('x' 'y') get_attribute_value('out', 'attr');",
       "aggrmap", 20, {8, 10, 15, 16, 17},
       {txt(1, "m1"), txt(2, "map"), txt(3, "lib.md"), txt(4, "r"), num(9, 2), txt(20, "rlib"), cnt(11, 3),
        names(12, {"a", "b", "c"}), cnt(13, 2), names(14, {"x", "y"}), txt(18, "out"), txt(19, "attr")}},
      {"aggrmapping m desc='d' benchmark=b1 parent debug=off benchmarklib=bl get_attr_value('o', 'a');",
       "aggrmapping", 20, {8},
       {txt(1, "m"), txt(2, "d"), txt(4, "b1"), num(9, 0), txt(20, "bl"), txt(18, "o"), txt(19, "a")}},
      {"AggrMapping m benchmarkdata=b2 debug=on aggrattr('o','a') ccvalues('' 'two words');", "AggrMapping", 20, {},
       {txt(1, "m"), txt(4, "b2"), num(9, 1), txt(18, "o"), txt(19, "a"), cnt(13, 2), names(14, {"", "two words"})}},
      {"aggrmap m aggr_attribute('o', 'a');", "aggrmap", 20, {}, {txt(1, "m"), txt(18, "o"), txt(19, "a")}},
      // NONE, BASIC and DETAILED are taken and leave slot 9 as if DEBUG= were not given.
      {"aggrmap m debug=basic;", "aggrmap", 20, {}, {txt(1, "m")}},
      {"aggrmap m debug=none;", "aggrmap", 20, {}, {txt(1, "m")}},
      {"aggrmap m debug=detailed;", "aggrmap", 20, {}, {txt(1, "m")}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RsktstStatements, Point) {
  // POINT with no options gives no slots at all.
  const statement_case cases[] = {
      {"point;", "point", 5, {}, {}},
      {"point libref=mylib sdata=s.d pdata='p' valueout=v hullout=h;", "point", 5, {},
       {txt(1, "mylib"), txt(2, "s.d"), txt(3, "p"), txt(4, "v"), txt(5, "h")}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RsktstStatements, LbrSubCommandsAndOperands) {
  // The sub-command is numbered 1 to 18 in slot 1. Operands take slots 2 onward in the order that
  // sub-command defines, so PATH= lands in slot 2 for GET_LIBNAME but in slot 4 for SET_LIBREF.
  const statement_case cases[] = {
      {"lbr help;", "lbr", 9, {}, {num(1, 1)}},
      {"lbr init_env_list;", "lbr", 9, {}, {num(1, 2)}},
      {"lbr create_env env=e1;", "lbr", 9, {}, {num(1, 3), txt(2, "e1")}},
      {"lbr load_env env=lib.e;", "lbr", 9, {}, {num(1, 4), txt(2, "lib.e")}},
      {"lbr save_env env='e' libname=l1;", "lbr", 9, {}, {num(1, 5), txt(2, "e"), txt(3, "l1")}},
      {"lbr set_libref env=e libname='l 2'n path='/tmp/x';", "lbr", 9, {},
       {num(1, 6), txt(2, "e"), txt(3, "l 2"), txt(4, "/tmp/x")}},
      {"lbr clear_libref env=e libname=l;", "lbr", 9, {}, {num(1, 7), txt(2, "e"), txt(3, "l")}},
      {"lbr dump_env env=e;", "lbr", 9, {}, {num(1, 8), txt(2, "e")}},
      {"lbr dump_env_list;", "lbr", 9, {}, {num(1, 9)}},
      {"lbr get_env_count;", "lbr", 9, {}, {num(1, 10)}},
      {"lbr get_env_name env=e;", "lbr", 9, {}, {num(1, 11), txt(2, "e")}},
      {"lbr get_first_env;", "lbr", 9, {}, {num(1, 12)}},
      {"lbr get_next_env env=e;", "lbr", 9, {}, {num(1, 13), txt(2, "e")}},
      {"lbr get_libname path='p';", "lbr", 9, {}, {num(1, 14), txt(2, "p")}},
      {"lbr get_libname_in_env env=e path='p';", "lbr", 9, {}, {num(1, 15), txt(2, "e"), txt(3, "p")}},
      {"lbr get_path libname=l;", "lbr", 9, {}, {num(1, 16), txt(2, "l")}},
      {"lbr get_path_in_env env=e libname=l;", "lbr", 9, {}, {num(1, 17), txt(2, "e"), txt(3, "l")}},
      {"lbr free_env_list;", "lbr", 9, {}, {num(1, 18)}},
  };
  for (const auto& c : cases) check(c);
}

TEST(RsktstStatements, AStepOfManyStatements) {
  RsktstParse p(
      "proc rskt;\n"
      "shash tablesize=1;\n"
      "sms indata=a outdata=b interval=qtr;\n"
      "lbr help;\n"
      "transmat t interval=year;\n"
      "point;\n");
  ASSERT_EQ(p.status(), 0) << p.log().all();
  const auto s = p.statements();
  ASSERT_EQ(s.size(), 6u);
  const char* expected[] = {"rskt", "shash", "sms", "lbr", "transmat", "point"};
  for (size_t i = 0; i < s.size(); ++i) {
    EXPECT_EQ(statement_name(s[i]), expected[i]);
    EXPECT_EQ(s[i]->line, static_cast<int>(i) + 1);
  }
  EXPECT_EQ(static_cast<const interval_record*>(s[2]->slots[6].value.handle)->kind, ZINT_QTR);
  EXPECT_EQ(static_cast<const interval_record*>(s[4]->slots[7].value.handle)->kind, ZINT_YEAR);
}

struct error_case {
  const char* label;
  const char* text;            // the statements after "proc rskt;\n" (line 2)
  std::string message;         // a line the log must hold
};

TEST(RsktstStatements, RefusedValuesNameTheirLineAndColumn) {
  const error_case cases[] = {
      {"LAMBDA= above 1", "sms indata=a outdata=b lambda=2;", catalogue_message(129, 108, 2, 31, 1, "2", 0.0, 1.0)},
      {"an unknown interval", "sms indata=a outdata=b\n  interval=NOSUCH;",
       catalogue_message(667, 701, 3, 12, 6, "NOSUCH")},
      {"an interval with a bad shift", "transmat t interval=month.0;", catalogue_message(667, 701, 2, 21, 7, "month.0")},
      {"an interval too long", "transmat t interval=abcdefghijklmnopqrstuvwxyz;",
       catalogue_message(667, 701, 2, 21, 26, "abcdefghijklmnopqrstuvwxyz")},
      {"COMPRESS= below 0", "sms indata=a outdata=b compress=-0.5;",
       catalogue_message(129, 108, 2, 33, 4, "-0.5", 0.0, 1.0)},
      {"STRESS= above 100", "sms indata=a outdata=b stress=100.5;",
       catalogue_message(129, 108, 2, 31, 5, "100.5", 0.0, 100.0)},
      {"HORIZON= above 32767", "sms indata=a outdata=b horizon=32768;",
       catalogue_message(129, 108, 2, 32, 5, "32768", 0.0, 32767.0)},
      {"SEED= below 0", "sms indata=a outdata=b seed=-1;", catalogue_message(129, 107, 2, 29, 2, "-1", 0.0)},
      {"TOLERANCE= below 0", "sms indata=a outdata=b tolerance=-1e-3;",
       catalogue_message(129, 107, 2, 34, 5, "-1e-3", 0.0)},
      {"NDRAW= below 0", "sms indata=a outdata=b ndraw=-2;", catalogue_message(129, 107, 2, 30, 2, "-2", 0.0)},
      {"a HORIZON= list item above 32767", "transmat t horizon=(1 40000);",
       catalogue_message(129, 108, 2, 23, 5, "40000", 0.0, 32767.0)},
      {"a reversed range", "transmat t rows=(b3 - b1);", catalogue_message(129, 110, 2, 23, 2, "b3", 2, "b1")},
      {"a range of different prefixes", "transmat t rows=(a1 - b3);",
       catalogue_message(129, 110, 2, 23, 2, "a1", 2, "b3")},
      {"a TIMEVAR= over 21", "transmat t timevar=abcdefghijabcdefghijab;",
       catalogue_message(129, 109, 2, 20, 22, "abcdefghijabcdefghijab", 21)},
      {"a DESC= over 40", "transmat t desc='abcdefghijabcdefghijabcdefghijabcdefghijX';",
       catalogue_message(129, 123, 2, 17, 41, "abcdefghijabcdefghijabcdefghijabcdefghijX", 40)},
      {"a LIBREF= over 8", "point libref=abcdefghi;", catalogue_message(129, 109, 2, 14, 9, "abcdefghi", 8)},
      {"a VARNAME= name over 32", "dsio indata=a outdata=b opentype=1 varname=(abcdefghijabcdefghijabcdefghijabc);",
       catalogue_message(129, 109, 2, 45, 33, "abcdefghijabcdefghijabcdefghijabc", 32)},
      {"data-set options", "sms indata=a (where=(x>1)) outdata=b;", catalogue_message(129, 122, 2, 14, 1, "a")},
      {"data-set options after ENV=", "lbr load_env env='e'(keep=x);", catalogue_message(129, 122, 2, 21, 3, "'e'")},
  };
  // Each case must end in an error status and leave the exact catalogue line in the log.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RsktstParse p(std::string("proc rskt;\n") + c.text);
    EXPECT_EQ(p.status(), XS_STATUS_ERROR);
    ASSERT_FALSE(c.message.empty());
    EXPECT_TRUE(p.log().holds(c.message)) << "wanted: " << c.message << "\n" << p.log().all();
  }
}

// List texts are kept NUL-separated, so a quoted string holding a NUL byte
// cannot be one of them.
TEST(RsktstStatements, AListTextCannotHoldANulByte) {
  // "aggrmap m ccvalues(" is 19 characters, so the error points at column 20 where the quoted
  // string with the NUL byte begins.
  RsktstParse p(std::string("proc rskt;\naggrmap m ccvalues('a") + '\0' + "b');");
  EXPECT_EQ(p.status(), XS_STATUS_ERROR);
  EXPECT_TRUE(p.log().holds(catalogue_message(129, 124, 2, 20))) << p.log().all();
}

// A list with a refused item is not kept: its slot, and the slot of its
// count, are left not given, never given with a part of the list or none of
// it.  The refusal is the one error: a range whose first name was refused
// says nothing more.
struct refused_list_case {
  const char* label;
  std::string text;           // one statement after "proc rskt;\n" (line 2)
  std::vector<int> slots;     // the list's slots, left not given
  std::string message;        // the one error
};

TEST(RsktstStatements, AListWithARefusedItemIsNotGiven) {
  // L is 35 characters, over the 32 allowed for a name. D and E are 61 characters each, so the
  // messages give length 61.
  const std::string L = "abcdefghijabcdefghijabcdefghijabcde";           // 35 characters
  const std::string D = "x" + std::string(59, '0') + "1";                 // 60 digits after x
  const std::string E = "x" + std::string(59, '0') + "5";
  const refused_list_case cases[] = {
      {"a range whose first name is too long", "transmat t rows=(" + L + " - b1);", {6},
       catalogue_message(129, 109, 2, 18, 35, L.c_str(), 32)},
      {"a name too long alone", "transmat t rows=(" + L + ");", {6}, catalogue_message(129, 109, 2, 18, 35, L.c_str(), 32)},
      {"a range whose last name is too long", "transmat t rows=(x1 - " + E + ");", {6},
       catalogue_message(129, 109, 2, 23, 61, E.c_str(), 32)},
      {"a range whose first name has 60 digits", "transmat t rows=(" + D + " - x2);", {6},
       catalogue_message(129, 109, 2, 18, 61, D.c_str(), 32)},
      {"a refused name before a range that fits", "transmat t states=(a " + L + " b1 - b3);", {6},
       catalogue_message(129, 109, 2, 22, 35, L.c_str(), 32)},
      {"DSIO VARNAME=", "dsio indata=a outdata=b opentype=1 varname=(" + L + ");", {5},
       catalogue_message(129, 109, 2, 45, 35, L.c_str(), 32)},
      {"SMS VARNAME= after a name that fits", "sms indata=a outdata=b varname=(a, " + L + ");", {12},
       catalogue_message(129, 109, 2, 36, 35, L.c_str(), 32)},
      {"CCVARS and its count", "aggrmap m ccvars(a " + L + ");", {11, 12},
       catalogue_message(129, 109, 2, 20, 35, L.c_str(), 32)},
      {"CCVALUES and its count", std::string("aggrmap m ccvalues('a' 'b") + '\0' + "c');", {13, 14},
       catalogue_message(129, 124, 2, 24)},
      {"a HORIZON= list", "transmat t horizon=(1 40000 2);", {4},
       catalogue_message(129, 108, 2, 23, 5, "40000", 0.0, 32767.0)},
      {"a HORIZON= of one value", "transmat t horizon=40000;", {4},
       catalogue_message(129, 108, 2, 20, 5, "40000", 0.0, 32767.0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RsktstParse p("proc rskt;\n" + c.text);
    EXPECT_EQ(p.status(), XS_STATUS_ERROR);
    // Exactly one ERROR line is allowed: a range whose first name was refused must not add an
    // error of its own.
    EXPECT_EQ(p.log().count_starting("ERROR: "), 1) << p.log().all();
    EXPECT_TRUE(p.log().holds(c.message)) << "wanted: " << c.message << "\n" << p.log().all();
    ASSERT_EQ(p.statements().size(), 2u);
    const xs_statement* s = p.statement(1);
    // The refused list's slots must be neither given nor left holding a text pointer.
    for (int k : c.slots) {
      ASSERT_LT(k, s->slot_count);
      EXPECT_EQ(s->slots[k].given, 0) << "slot " << k;
      EXPECT_EQ(s->slots[k].text, nullptr) << "slot " << k;
    }
  }
}

// A list refused in a statement leaves the statement's other lists whole,
// and two names too long are two errors.
TEST(RsktstStatements, ARefusedListLeavesTheOthersWhole) {
  const std::string L = "abcdefghijabcdefghijabcdefghijabcde";
  // HORIZON= is valid, ROWS= holds two names that are too long, and DESC= comes last. The first
  // long name starts at column 41, after 40 characters; the second follows the 35-character L and
  // " - ", so it starts at column 79.
  RsktstParse p("proc rskt;\ntransmat t horizon=(1 2) rows=(a1 - a2, " + L + " - " + L + "9) desc='d';");
  EXPECT_EQ(p.status(), XS_STATUS_ERROR);
  EXPECT_EQ(p.log().count_starting("ERROR: "), 2) << p.log().all();
  EXPECT_TRUE(p.log().holds(catalogue_message(129, 109, 2, 41, 35, L.c_str(), 32))) << p.log().all();
  EXPECT_TRUE(p.log().holds(catalogue_message(129, 109, 2, 79, 36, (L + "9").c_str(), 32))) << p.log().all();
  ASSERT_EQ(p.statements().size(), 2u);
  const xs_statement* s = p.statement(1);
  EXPECT_EQ(s->slots[6].given, 0);
  // HORIZON=, refused nowhere, stays whole as two doubles.
  ASSERT_NE(s->slots[4].given, 0);
  ASSERT_EQ(s->slots[4].value.count, 2);
  EXPECT_EQ(static_cast<const double*>(s->slots[4].text)[0], 1.0);
  EXPECT_EQ(static_cast<const double*>(s->slots[4].text)[1], 2.0);
  // DESC=, which comes after the refused list, is still given.
  EXPECT_EQ(slot_text(s->slots[2]), "d");
}

TEST(RsktstStatements, StatementsTheGrammarDoesNotTake) {
  // Each text is refused by the grammar with an ERROR line. The comments give the rule each one
  // breaks where it is not plain from the text.
  const char* cases[] = {
      "shash;",                              // TABLESIZE= comes first
      "shash insert=1 tablesize=0;",
      "shash tablesize=1.5;",                // an integer
      "sms indata=a;",                       // OUTDATA= is needed
      "sms outdata=b indata=a;",
      "sms indata=a outdata=b generator=mersenne;",
      "dsio indata=a outdata=b;",            // OPENTYPE= is needed
      "transmat;",                           // a name is needed
      "transmat t type=other;",
      "aggrmap m debug=loud;",
      "aggrmap m ccvars();",                 // at least one name
      "aggrmap m ccvalues(a);",              // quoted strings
      "aggrmap m get_attribute_value('a');", // two quoted strings
      "lbr;",                                // one sub-command
      "lbr help init_env_list;",
      "lbr save_env env=e;",                 // LIBNAME= too
      "lbr set_libref libname=l env=e path='p';",
      "frobnicate x;",
      "point libref=;",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    RsktstParse p(std::string("proc rskt;\n") + text);
    EXPECT_EQ(p.status(), XS_STATUS_ERROR);
    EXPECT_TRUE(p.log().contains("ERROR: ")) << p.log().all();
  }
}

// The hidden keywords are taken where they stand but not offered in the
// list of what could stand there.
TEST(RsktstStatements, HiddenKeywordsAreNotOffered) {
  // An empty GENERATOR= value forces a syntax error. Its first log line lists what could stand
  // there.
  RsktstParse p("proc rskt;\nsms indata=a outdata=b generator=;");
  EXPECT_EQ(p.status(), XS_STATUS_ERROR);
  ASSERT_FALSE(p.log().lines().empty());
  const std::string log = p.log().lines()[0];  // the syntax error and what could stand there
  EXPECT_NE(log.find("\"TWISTER\""), std::string::npos) << log;
  // ANTITHETIC is matched with its closing quote as well, so only that whole quoted keyword
  // counts.
  for (const char* hidden : {"BEST", "PSEUDO", "ANTITHETIC\""})
    EXPECT_EQ(log.find(std::string("\"") + hidden), std::string::npos) << hidden << "\n" << log;
}

TEST(RsktstStatements, TheGeneratorsCounts) {
  // The grammar record's counts are the generator's: 19 token classes, 153
  // terminals (19 classes, 5 punctuation marks, 128 keywords, the end
  // marker) and 1282 bytes of symbol text.
  RsktstParse p("proc rskt;");
  const xs_parse_table* t = rsktstg();
  EXPECT_EQ(t->token_classes, 19);
  EXPECT_EQ(t->terminal_count, 153);
  // Nonterminals are numbered from 154, one past the count of terminals.
  EXPECT_EQ(t->first_nonterminal, 154);
  int length = 0;
  // Each symbol's text is stored at its index as a length byte followed by its characters, so
  // index plus one plus length is where it ends. The largest end is the total length of the symbol
  // text.
  for (int i = 0; i < t->terminal_count; ++i) length = std::max(length, t->symndx[i] + 1 + t->symtbl[t->symndx[i]]);
  EXPECT_EQ(length, 1282);
}

}  // namespace

// The parser calls no action in a statement that already has an error; the
// action routine itself carries nothing out there either (it is the one the
// procedure hands to any parse of its statements).
TEST(RsktstAction, NothingIsCarriedOutInAStatementThatFailed) {
  // A hand-built action of the interval kind, targeting slot 0, is fed a name token "month". It is
  // run with suppression set and then cleared.
  const int16_t slot[] = {0};
  xs_action act{};
  act.number = 1;
  act.kind = RSKTST_KIND_INTERVAL;
  act.argc = 1;
  act.args = slot;
  xs_token tok{};
  tok.klass = XS_NAMEX;
  tok.text = "month";
  tok.length = 5;
  for (const uint8_t suppress : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(int{suppress});
    xs_parse_state st{};
    // With suppression set, the routine must return 0 and log nothing. With it cleared and no
    // statement in the parse state, the routine runs and must fail with an error status and a log
    // line.
    st.suppress = suppress;  // and no statement: an action carried out is refused
    LogCapture log;
    const int rc = rsktst_action(&st, &tok, &act);
    if (suppress) {
      EXPECT_EQ(rc, 0);
      EXPECT_TRUE(log.lines().empty()) << log.all();
    } else {
      EXPECT_EQ(rc, XS_STATUS_ERROR);
      EXPECT_FALSE(log.lines().empty());
    }
  }
}
