// Statements the grammar rejects: each error is reported with its line and
// column and the offending token, the parse status is non-zero, and the
// statements after it are still read.
#include <random>
#include <regex>

#include "harness.h"

namespace {

struct error_case {
  const char* label;
  const char* text;
  const char* message;  // a fragment the log must hold
};

TEST(CopulaErrors, EdgeCasesOfTheGrammar) {
  const error_case cases[] = {
      {"TOLERANCE= in FIT is at most 1", "proc copula; fit normal / tolerance=1.5;",
       "the value 1.5 is out of range; it must be from 0 to 1"},
      {"a plot request needs MATRIX or SCATTER", "proc copula; fit normal / plots=data=original;", "Syntax error"},
      {"DEFINE takes DF= or THETA=, not both", "proc copula; define c t(df=4 theta=2);", "Syntax error"},
      {"THETA= given twice in DEFINE", "proc copula; define c clayton(theta=1 theta=2);", "Syntax error"},
      {"DF= is at least 1", "proc copula; define c t(df=0.5);", "it must be at least 1"},
      {"NVAR= is at least 1", "proc copula; fit normal / plots=scatter(nvar=0);", "it must be at least 1"},
      {"NVAR= is an integer", "proc copula; fit normal / plots=matrix(nvar=2.5);", "Syntax error"},
      {"NDRAWS= is at least 0", "proc copula; simulate / ndraws=-1;", "it must be at least 0"},
      {"SEED= is an integer", "proc copula; simulate / seed=1.5;", "Syntax error"},
      {"VERSION= runs 1 to 3", "proc copula; nloptions version=4;", "it must be from 1 to 3"},
      {"LINESEARCH= runs 1 to 8", "proc copula; nloptions lis=9;", "it must be from 1 to 8"},
      {"SINGULAR= runs 0 to 1", "proc copula; nloptions sing=2;", "it must be from 0 to 1"},
      {"HESCAL= runs 0 to 3", "proc copula; nloptions hs=4;", "it must be from 0 to 3"},
      {"RESTART= is at least 1", "proc copula; nloptions restart=0;", "it must be at least 1"},
      {"MAXFUNC= is not missing", "proc copula; nloptions maxfunc=.;", "Syntax error"},
      {"a missing value fails a range check", "proc copula; nloptions instep='xx'd;", "is not a valid date"},
      {"a relation is needed", "proc copula; bounds theta;", "Syntax error"},
      {"no equality in bounds", "proc copula; bounds theta = 1;", "Syntax error"},
      {"the first BY variable is not a special list", "proc copula; by _numeric_;", "Syntax error"},
      {"a special list is not a VAR name", "proc copula; var a _all_;", "found \"_all_\""},
      {"two BY statements", "proc copula; by a; by b;", "only one BY statement is allowed"},
      {"the procedure statement only first", "proc copula; copula data=a;", "the copula statement can only begin"},
      {"a step without the procedure statement", "fit normal;", "does not begin with the procedure statement"},
      {"a reversed VAR range", "proc copula; var x3-x1;", "x3 - x1 is not a valid variable range"},
      {"a VAR range that is not numbered", "proc copula; var a-b;", "a - b is not a valid variable range"},
      {"a VAR range with different prefixes", "proc copula; var a1-b3;", "a1 - b3 is not a valid variable range"},
      {"a VAR list too long", "proc copula; var a1-a200000;", "more than 100000 names"},
      {"a huge range", "proc copula; var a1-a99999999999999999999999;", "not a valid variable range"},
      {"a name over 32 characters", "proc copula; var abcdefghijabcdefghijabcdefghijabc;", "longer than 32"},
      {"a NAME= over 32 characters", "proc copula; fit t(name=abcdefghijabcdefghijabcdefghijabc);", "longer than 32"},
      {"a SOCKET= name over 8", "proc copula; nloptions socket=abcdefghi;", "longer than 8"},
      {"an unclosed quoted string", "proc copula data='abc;", "the quoted string is not closed"},
      {"an unclosed comment", "proc copula /* data=a;", "the comment is not closed"},
      {"a bad date", "proc copula; nloptions maxtime='31feb2020'd;", "is not a valid date"},
      {"a two-digit year", "proc copula; nloptions maxtime='01jan20'd;", "is not a valid date"},
      {"a number too large", "proc copula; nloptions maxtime=1e999;", "the number 1e999 is too large"},
      {"an unknown statement", "proc copula; frobnicate x;", "Syntax error"},
      {"a data-set option that is not supported", "proc copula data=a (keep=x);",
       "option KEEP= is not supported"},
      {"a name literal that is no member name", "proc copula data='my data'n;", "it is not a data set name"},
      {"a path is not a data set name", "proc copula data=\"/tmp/in.csv\";", "it is not a data set name"},
      {"a data set that does not exist", "proc copula data=work.nosuch;", "File WORK.NOSUCH.DATA does not exist"},
      {"a BY variable that is not on DATA=", "proc copula data=a; by nosuch;",
       "the BY variable nosuch is not on the input data set"},
      {"an unknown character", "proc copula; fit normal / tolerance=0.5 #;", "Syntax error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ": " + c.text);
    CopulaParse p(c.text);
    EXPECT_NE(p.status(), 0);
    EXPECT_EQ(p.rc(), p.status());
    EXPECT_EQ(p.exit_code(), -1);  // the parser reports; the procedure decides to end the step
    EXPECT_TRUE(p.log().contains(c.message)) << p.log().all();
    EXPECT_GE(p.log().count_starting("ERROR: "), 1) << p.log().all();
  }
}

// A VAR or BY list with a refused name is not kept: its slot is left not
// given, never given with a part of the list.  Each name too long is one
// error; the range that held it says nothing more.
TEST(CopulaErrors, AListWithARefusedNameIsNotGiven) {
  // L is 35 characters, three over the 32 limit, so each name built from it draws one too-long
  // error; D and E are 61 characters each, so a numbered range whose end has that many digits also
  // fails on name length rather than on range size.
  const std::string L = "abcdefghijabcdefghijabcdefghijabcde";  // 35 characters
  const std::string D = "x" + std::string(59, '0') + "1";        // 60 digits after x
  const std::string E = "x" + std::string(59, '0') + "5";
  // Builds the exact catalogue text expected for a too-long name from the column where the name
  // starts, its length, the name itself and the limit 32. Columns count from 1: "proc copula; var
  // " is 17 characters, so a VAR name right after it starts at 18; in "var D - E" E starts at 18 +
  // 61 + 3 = 82.
  auto too_long = [](int column, const std::string& name) {
    return catalogue_message(129, 109, 1, column, static_cast<int>(name.size()), name.c_str(), 32);
  };
  struct case_ {
    const char* label;
    std::string text;
    // Index into p.statement(); the VAR cases use 1 and the BY cases use 0, as the data gives.
    size_t statement;                   // the statement whose slot holds the list
    int slot;
    std::vector<std::string> messages;  // every error
  };
  const case_ cases[] = {
      {"a VAR range whose first name is too long", "proc copula; var " + L + " - b1;", 1, 1, {too_long(18, L)}},
      {"a VAR range whose last name has 60 digits", "proc copula; var x1 - " + E + ";", 1, 1, {too_long(23, E)}},
      {"a VAR range of two names too long", "proc copula; var " + D + " - " + E + ";", 1, 1,
       {too_long(18, D), too_long(82, E)}},
      {"a VAR name too long among names that fit", "proc copula; var a1 " + L + " b1-b3;", 1, 1, {too_long(21, L)}},
      {"a BY range whose first name is too long", "proc copula; by " + L + " - b1;", 0, 0, {too_long(17, L)}},
      {"a BY name too long after DESCENDING", "proc copula; by a descending " + L + ";", 0, 0, {too_long(30, L)}},
      {"a BY range whose last name has 60 digits", "proc copula; by x1 -- " + D + ";", 0, 0, {too_long(23, D)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    CopulaParse p(c.text);
    EXPECT_EQ(p.status(), XS_STATUS_ERROR);
    // The count is exact: each too-long name yields one ERROR line and the range around it adds
    // none, so a range with two bad ends gives two.
    EXPECT_EQ(p.log().count_starting("ERROR: "), static_cast<int>(c.messages.size())) << p.log().all();
    for (const auto& m : c.messages) EXPECT_TRUE(p.log().holds(m)) << "wanted: " << m << "\n" << p.log().all();
    const xs_statement* s = p.statement(c.statement);
    ASSERT_NE(s, nullptr);
    ASSERT_LT(c.slot, s->slot_count);
    // All three checks together show the slot is fully empty, with no partial list of the names
    // read before the refused one.
    EXPECT_EQ(s->slots[c.slot].given, 0);
    EXPECT_EQ(s->slots[c.slot].text, nullptr);
    EXPECT_EQ(s->slots[c.slot].value.count, 0);
  }
}

// A syntax error inside a VAR or BY list leaves its slot not given, not
// given with the names read before the error.
TEST(CopulaErrors, AListCutShortByASyntaxErrorIsNotGiven) {
  struct case_ {
    const char* text;
    size_t statement;
    int slot;
  };
  const case_ cases[] = {
      {"proc copula; var a b c - ;", 1, 1},
      {"proc copula; var a1 - = b;", 1, 1},
      {"proc copula; by a b - ;", 0, 0},
      {"proc copula; by descending a b -- = c;", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CopulaParse p(c.text);
    // The list parse stops at the stray '-' or '=', and the status must still be the error status,
    // not just non-zero.
    EXPECT_EQ(p.status(), XS_STATUS_ERROR);
    EXPECT_GE(p.log().count_starting("ERROR: Syntax error"), 1) << p.log().all();
    const xs_statement* s = p.statement(c.statement);
    ASSERT_NE(s, nullptr);
    ASSERT_LT(c.slot, s->slot_count);
    // Names already read ("a b c" or "a1") must not leak into the slot; it stays not given with no
    // text.
    EXPECT_EQ(s->slots[c.slot].given, 0);
    EXPECT_EQ(s->slots[c.slot].text, nullptr);
  }
}

TEST(CopulaErrors, MessageNamesLineColumnAndToken) {
  struct where_case {
    const char* text;
    int line, column;
    const char* found;
    const char* expected_fragment;
  };
  const where_case cases[] = {
      {"proc copula data=;", 1, 18, "\";\"", "a name"},
      {"proc copula;\nfit normal / tolerance 0.5;\nvar a b;", 2, 24, "\"0.5\"", "\"=\""},
      {"proc copula;\n  fit normal\n    / method=xyz;", 3, 14, "\"xyz\"", "\"CAL\""},
      {"proc copula;\nfit normal / tolerance=", 2, 24, "the end of the statements", "an integer"},
      {"proc copula; define c t(df=4 theta=2);", 1, 30, "\"theta\"", "\"COR\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CopulaParse p(c.text);
    EXPECT_EQ(p.status(), XS_STATUS_ERROR);
    // Only the fixed prefix up to "expected " is matched whole, and the expected list is then
    // checked for one fragment, so the test holds whatever other choices the message lists.
    const std::string want = "Syntax error at line " + std::to_string(c.line) + ", column " +
                             std::to_string(c.column) + ": found " + c.found + ", expected ";
    EXPECT_TRUE(p.log().contains(want)) << p.log().all();
    EXPECT_TRUE(p.log().contains(c.expected_fragment)) << p.log().all();
  }
}

TEST(CopulaErrors, RecoversToTheNextStatement) {
  CopulaParse p(
      "proc copula data=a;\n"
      "fit normal / tolerance 0.5 itprint;\n"
      "frobnicate the thing;\n"
      "var x y z;\n");
  // The input holds two faults, the FIT statement lacking '=' and the unknown FROBNICATE
  // statement, and each must give exactly one syntax error.
  EXPECT_EQ(p.status(), XS_STATUS_ERROR);
  EXPECT_EQ(p.log().count_starting("ERROR: Syntax error"), 2) << p.log().all();
  // The repair of the FIT statement assumed the '=' it lacked.
  EXPECT_TRUE(p.log().contains("Assumed: \"=\".")) << p.log().all();
  // The statements after the errors were read as usual.
  auto all = p.statements();
  // At least the procedure, FIT and VAR statements must have nodes; the last node must be VAR,
  // showing that parsing carried on to the end.
  ASSERT_GE(all.size(), 3u);
  xs_statement* var = all.back();
  EXPECT_EQ(statement_name(var), "var");
  EXPECT_EQ(list_names(var->slots[1]), (std::vector<std::string>{"x", "y", "z"}));
  // Actions after an error are not carried out in that statement: ITPRINT's bit stays clear.
  xs_statement* fit = all[1];
  EXPECT_EQ(statement_name(fit), "fit");
  EXPECT_FALSE(flag_bit(fit, 3));
}

TEST(CopulaErrors, TooManyErrorsSkipTheRestOfTheStatement) {
  // The slash is followed by 21 bare numbers, each a syntax error, so this exercises the error
  // limit within one statement.
  CopulaParse p("proc copula; fit normal / 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21; var a b;");
  EXPECT_EQ(p.status(), XS_STATUS_ERROR);
  // At most five errors are logged for the FIT statement, after which the rest of it is skipped up
  // to its ';'.
  EXPECT_LE(p.log().count_starting("ERROR: Syntax error"), 5);
  // Skipping must stop at the statement's end, so the following VAR statement is still read with
  // both names.
  EXPECT_EQ(list_names(p.statements().back()->slots[1]), (std::vector<std::string>{"a", "b"}));
}

TEST(CopulaErrors, ActionsNeverSeeATokenThatFails) {
  // The BOUNDS item breaks at '<' ';': the procedure's routine sees the
  // item's start and its operand, but not the relation, whose action would
  // run with the failing ';' as its token.
  std::vector<int> kinds;
  // The lambda captures nothing so it can be passed as a plain callback; the vector reaches it
  // through the parse state's context pointer, and it records only each action's kind.
  auto rec = [](xs_parse_state* st, const xs_token*, const xs_action* act) {
    static_cast<std::vector<int>*>(st->context)->push_back(act->kind);
    return 0;
  };
  // The first BOUNDS item ends at '<' ';' with a syntax error; the second item is well formed and
  // gives the full sequence of actions.
  CopulaParse p("proc copula; bounds theta < ; bounds x > 1;", rec, &kinds);
  EXPECT_EQ(p.status(), XS_STATUS_ERROR);
  // First statement: begin item and operand; then the whole second item.
  EXPECT_EQ(kinds, (std::vector<int>{41, 47, 41, 47, 45, 44, 42}));
}

TEST(CopulaErrors, TheProcedureRoutineSeesAnEarlierFailure) {
  std::vector<int> statuses;
  // Each call records the procedure's parse status as it stands at that action, showing what the
  // procedure routine sees mid-parse.
  auto rec = [](xs_parse_state* st, const xs_token*, const xs_action*) {
    static_cast<std::vector<int>*>(st->context)->push_back(st->proc->parse_status);
    return 0;
  };
  CopulaParse p("proc copula; bounds a > 0; fit normal / tolerance=1.5; bounds theta > 0;", rec, &statuses);
  EXPECT_EQ(p.status(), XS_STATUS_ERROR);
  // Each item makes five calls (41, 47, 45, 44, 42); the second item comes after the failed FIT.
  EXPECT_EQ(statuses, (std::vector<int>{0, 0, 0, 0, 0, 22, 22, 22, 22, 22}));
}

// Inputs that must neither crash nor hang; the status is set either way and
// agrees with the log.
TEST(CopulaErrors, HostileInputs) {
  std::vector<std::string> inputs = {
      "",
      "   ",
      ";;;;",
      "proc",
      "proc copula",
      "proc copula data=a(",
      "proc copula data=a(((keep=x;",
      "proc copula data=a)",
      "/*",
      "'",
      "\"abc",
      "proc copula; * a comment; var a b;",
      "proc copula; fit normal / plots=(((((((((;",
      "proc copula; fit normal / plots=(matrix matrix matrix scatter);",
      "proc copula; bounds - - - - ;",
      "proc copula; bounds ,,,,,;",
      "proc copula; by -- -numeric- : ;",
      "proc copula; var 'a'n-'b'n;",
      "proc copula; var a1-'a3'n;",
      std::string("proc copula; var ") + std::string(10000, 'a') + ";",
      std::string("proc copula; var ") + std::string(20000, '(') + ";",
      std::string("proc copula data=") + std::string(5000, '\'') + ";",
      std::string("proc copula; fit ") + std::string(3000, '/') + ";",
      std::string("\0\0\0proc copula;", 16),
      "proc copula; fit normal / tolerance=-.;",
      "proc copula; nloptions maxiter=.Z .A ._;",
      "proc copula; simulate / seed=--5;",
      "proc copula data=lib.mem.cat.x;",
      "proc copula data=$char10.;",
      "PROC COPULA; VAR \xC3\xA9t\xC3\xA9;",
  };
  // A fixed seed makes the 300 random inputs the same on every run, so a failure can be replayed.
  std::mt19937 gen(12345);
  // The alphabet mixes separators, quotes, comment and operator characters, whitespace and
  // statement keyword letters so that random strings touch many paths in the tokenizer and
  // grammar.
  const std::string alphabet = "abcxyz019 ;=()-/,.'\"<>:*_$\n\tFITVARBYDEFINEPLOTS";
  for (int i = 0; i < 300; ++i) {
    std::string s = "proc copula ";
    // Each random tail is 0 to 119 characters long after the fixed "proc copula " prefix.
    const int n = static_cast<int>(gen() % 120);
    for (int k = 0; k < n; ++k) s.push_back(alphabet[gen() % alphabet.size()]);
    inputs.push_back(s);
  }
  for (const auto& in : inputs) {
    // The trace is cut to 80 characters because some inputs run to tens of thousands of
    // characters.
    SCOPED_TRACE(in.substr(0, 80));
    CopulaParse p(in);
    EXPECT_EQ(p.exit_code(), -1);
    const bool errors = p.log().count_starting("ERROR: ") > 0;
    // Status and log must agree both ways: a non-zero status with no ERROR line, or an ERROR line
    // with status 0, fails.
    EXPECT_EQ(p.status() != 0, errors) << p.log().all();
    for (xs_statement* s : p.statements()) {
      EXPECT_GE(s->slot_count, 0);
      // A statement with no slots must have a null slot array, and one with slots a non-null one.
      EXPECT_EQ(s->slot_count == 0, s->slots == nullptr);
    }
  }
}

}  // namespace
