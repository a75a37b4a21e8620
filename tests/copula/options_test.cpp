// Option processing: statement sets, parsed with the procedure's grammar, to
// the messages they log, the step's end and the records they leave.
#include <cmath>
#include <cstring>
#include <functional>

#include "front_fixture.h"
#include "statlib/restrict.h"
#include "test_hooks.h"

namespace {

using check_fn = std::function<void(FrontStep&)>;

// One row of a table-driven check: the PROC text handed to FrontStep, the exit code the step must
// end with, the message numbers it must log, and an optional callback that inspects the records
// the step left behind. Because the messages are a std::set, a message logged twice or in another
// order still matches; only which numbers appear matters.
struct front_case {
  const char* label;
  const char* text;
  int exit_code;            // -1: option processing succeeded
  std::set<int> messages;   // exactly these 671 messages, besides the start note 2
  // Left null when the exit code and messages say all there is to check; run_case calls it only
  // when set.
  check_fn check = nullptr;
};

// Runs one case on a fresh FrontStep, so no state carries from one case to the next. The messages
// are compared as a whole set after the start note 2 is taken out, so a case fails both when an
// expected number is absent and when any extra number is logged; for example, expecting {34} while
// the step also logs 20 fails.
void run_case(const front_case& c) {
  // Every failure below, including those raised inside the case's callback, is reported with the
  // label and the statement text.
  SCOPED_TRACE(std::string(c.label) + ": " + c.text);
  FrontStep step(c.text);
  EXPECT_EQ(step.exit_code, c.exit_code) << step.log();
  std::set<int> found = step.messages();
  // Status 22 is what the syntax-error case ends with; the step stops in the parser there, and the
  // start note is not demanded.
  if (c.exit_code != 22) {
    EXPECT_EQ(found.count(2), 1u) << step.log();
  }
  // Removed unconditionally, so a case ending with 22 passes whether or not the note was logged.
  found.erase(2);
  EXPECT_EQ(found, c.messages) << step.log();
  // The EXPECT checks above do not stop the case, so the callback also runs for a step whose exit
  // code was wrong; the callbacks guard pointers with ASSERT_NE before following them.
  if (c.check) c.check(step);
}

// Value that fixed_clock returns while a FixedClock is alive; its constructor sets it.
double clock_value = 0;
// Clock hook installed through zok_clock_set; it reports whatever clock_value holds at the moment
// of the call.
double fixed_clock() { return clock_value; }

// Holds the clock still while it lives.
struct FixedClock {
  // The value is stored before the hook is installed, so the first read through the hook already
  // sees t.
  explicit FixedClock(double t) {
    clock_value = t;
    zok_clock_set(fixed_clock);
  }
  // Passes nullptr to zok_clock_set on leaving scope, so the fixed clock ends with the test that
  // created the object.
  ~FixedClock() { zok_clock_set(nullptr); }
};

// Statement sets that conflict with each other, each ending the step with code 1 and a single
// message, beside the combinations that are accepted. Among them, "0 < theta < 10" counts as two
// relations and passes, while adding ", theta > 1" makes three and gives message 38; an unknown
// family ends the step in the parser with 22 and no 671 message.
TEST(CopulaOptions, StatementCombinations) {
  const front_case cases[] = {
      {"two VAR statements", "proc copula data=fr_two; var x y; var x y; fit normal;", 1, {11}},
      {"two DEFINE statements", "proc copula; var a b; define p normal; define q normal; simulate p;", 1, {14}},
      {"FIT with DEFINE", "proc copula data=fr_two; fit normal; define d normal;", 1, {13}},
      {"SIMULATE before any FIT", "proc copula data=fr_two; simulate; fit normal;", 1, {12}},
      {"SIMULATE alone", "proc copula; var a b; simulate s;", 1, {12}},
      {"FIT without DATA=", "proc copula; var a b; fit normal;", 1, {32}},
      {"DATA= with one variable", "proc copula data=fr_one; fit normal;", 1, {33}},
      {"DATA= with DEFINE", "proc copula data=fr_two; var x y; define d normal;", 1, {28}},
      {"BY without VAR", "proc copula data=fr_by; by g; fit normal;", 1, {31}},
      {"BY with SIMULATE", "proc copula data=fr_by; by g; var x y; fit normal; simulate;", 1, {30}},
      {"VAR variable that is a BY variable", "proc copula data=fr_by; by g; var g x; fit normal;", 1, {43}},
      {"BY with VAR and FIT", "proc copula data=fr_by; by g; var x y; fit normal;", -1, {},
       [](FrontStep& s) {
         // The single BY variable g appears as the one entry of by_numbers, with number 1.
         EXPECT_EQ(s.control.by_count, 1);
         ASSERT_NE(s.control.by_numbers, nullptr);
         EXPECT_EQ(s.control.by_numbers[0], 1);
       }},
      {"three bound relations", "proc copula data=fr_two; fit clayton; bounds 0 < theta < 10, theta > 1;", 1, {38}},
      {"a chain is two relations", "proc copula data=fr_two; fit clayton; bounds 0 < theta < 10;", -1, {}},
      {"a syntax error ends the step with the parse status", "proc copula data=fr_two; fit bogus;", 22, {}},
      {"SOCKET= is read and ignored", "proc copula data=fr_two; fit normal; nloptions socket=s1 tech=qn;", -1,
       {210},
       [](FrontStep& s) {
         // NLOPTIONS is the last statement of the text, so the record the control block keeps is
         // that statement itself.
         ASSERT_NE(s.control.nloptions, nullptr);
         EXPECT_EQ(s.statements().back(), s.control.nloptions);
       }},
      {"options without effect are named in one note",
       "proc copula data=fr_two outlib=keep; fit normal; nloptions random=3 nomiss maxiter=10 20 "
       "hescal=1 gconv=1e-6 diahes;",
       -1, {210},
       [](FrontStep& s) {
         // The note names the ignored options in its own fixed order, not in the order written:
         // NOMISS comes before MAXITER= in the text but after "the second value of MAXITER=" in
         // the note, with the keyword options ahead of the flags.
         const std::string log = s.log();
         EXPECT_NE(log.find("have no effect: OUTLIB=, RANDOM=, HESCAL=, the second value of MAXITER=, "
                            "NOMISS, DIAHES."),
                   std::string::npos)
             << log;
         // GCONV= is honoured, so its name must not appear anywhere in the log.
         EXPECT_EQ(log.find("GCONV"), std::string::npos) << log;  // GCONV= works
       }},
      {"SIMMETHOD= has no effect", "proc copula; var a b; define d clayton(theta=2); simulate d / simmethod=ellip;",
       -1, {210}, [](FrontStep& s) { EXPECT_NE(s.log().find("no effect: SIMMETHOD=."), std::string::npos) << s.log(); }},
      {"the options that work give no note", "proc copula data=fr_two; fit normal; nloptions tech=qn maxiter=10;",
       -1, {}},
  };
  // Each case gets its own FrontStep inside run_case, so one failing case does not disturb the
  // others.
  for (const auto& c : cases) run_case(c);
}

// How the variable list is built. With no VAR statement, every numeric variable of the data set is
// taken in its stored order and character ones are skipped. VAR names found in the data set take
// its spelling, while missing ones are dropped with message 34. A name repeated without regard to
// case ("a" and "A") gives 209, and fewer than two remaining names give 20.
TEST(CopulaOptions, VarList) {
  const front_case cases[] = {
      {"no VAR: every variable in data-set order", "proc copula data=fr_four; fit normal;", -1, {},
       [](FrontStep& s) {
         // Data set fr_four holds a, b, c, d; list index 2 is c, whose variable_number is 3, so
         // list indexes count from 0 while variable numbers count from 1.
         EXPECT_EQ(s.var_names(), (std::vector<std::string>{"a", "b", "c", "d"}));
         EXPECT_EQ(s.control.var_count, 4);
         EXPECT_EQ(s.control.all_names.count, 4);
         const auto* node = static_cast<const copula_name_node*>(s.control.var_list.items[2]);
         ASSERT_NE(node->attributes, nullptr);
         EXPECT_EQ(node->variable_number, 3);
         EXPECT_EQ(node->kind, COPULA_KIND_VARIABLE);
       }},
      {"no VAR: character variables are left out", "proc copula data=fr_mix; fit normal;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.var_names(), (std::vector<std::string>{"a", "b", "d"})); }},
      {"no VAR: one numeric variable", "proc copula data=fr_char; fit normal;", 1, {20}},
      {"a character VAR variable of a file, and the value that made it so",
       "proc copula data=fr_mix; var a c; fit normal;", 1, {211}},
      {"a character VAR variable by its declared type", "proc copula data=fr_decl; var a c; fit normal;", 1, {208}},
      {"VAR names in any case take the data set's spelling", "proc copula data=fr_four; var D B; fit normal;", -1,
       {}, [](FrontStep& s) { EXPECT_EQ(s.var_names(), (std::vector<std::string>{"d", "b"})); }},
      {"a missing VAR name is skipped", "proc copula data=fr_four; var a nosuch c; fit normal;", -1, {34},
       [](FrontStep& s) { EXPECT_EQ(s.var_names(), (std::vector<std::string>{"a", "c"})); }},
      {"too few names remain", "proc copula data=fr_four; var a nosuch; fit normal;", 1, {34, 20}},
      {"a name given twice", "proc copula data=fr_four; var a b A; fit normal;", 1, {209}},
      {"a name given twice without DATA=", "proc copula; var p q P; define d clayton(theta=2); simulate d;", 1, {209}},
      {"VAR without DATA= keeps the names as written", "proc copula; var p Q r; define d clayton(theta=2); simulate d;",
       -1, {}, [](FrontStep& s) {
         // Without DATA= there is no data set to take spellings from, so "Q" keeps its upper case
         // both in the list and in its node's label.
         EXPECT_EQ(s.var_names(), (std::vector<std::string>{"p", "Q", "r"}));
         const auto* node = static_cast<const copula_name_node*>(s.control.var_list.items[1]);
         EXPECT_EQ(record_name(node->label, node->label_length), "Q");
       }},
      {"one VAR name", "proc copula data=fr_four; var a; fit normal;", 1, {20}},
  };
  // Same per-case loop as above; each statement set is parsed on its own.
  for (const auto& c : cases) run_case(c);
}

// FIT records: defaults, naming and the method switches. NORMAL asked for by calibration runs by
// MLE with note 23. GUMBEL or FRANK by MLE stay MLE with note 24 at 12 and 15 variables, and
// without a note at 10. At 16 variables GUMBEL by MLE turns to calibration with note 25, while
// CLAYTON stays MLE. The count used is the final VAR list, even when VAR follows the FIT.
TEST(CopulaOptions, FitStatements) {
  const front_case cases[] = {
      {"default names and numbers", "proc copula data=fr_two; fit normal; fit t;", -1, {},
       [](FrontStep& s) {
         // Two unnamed FITs take FIT1 and FIT2 from their statement numbers; the defaults are read
         // off the first.
         auto f = s.fits();
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(record_name(f[0]->name, f[0]->name_length), "FIT1");
         EXPECT_EQ(record_name(f[1]->name, f[1]->name_length), "FIT2");
         EXPECT_EQ(f[0]->number, 1);
         EXPECT_EQ(f[1]->number, 2);
         EXPECT_EQ(f[0]->family, COPULA_NORMAL);
         EXPECT_EQ(f[1]->family, COPULA_T);
         EXPECT_EQ(f[1]->method, COPULA_MLE);
         EXPECT_EQ(f[0]->tolerance, 1e-8);
         EXPECT_EQ(f[0]->margins, COPULA_EMPIRICAL);
         EXPECT_EQ(f[0]->plot_kind, 0);
         EXPECT_EQ(f[0]->control, &s.control);
         EXPECT_EQ(f[0]->optimizer_method, 0);
         EXPECT_EQ(s.control.fit_statements, 2);
         EXPECT_EQ(s.control.in_memory_limit, 67108864);
         EXPECT_EQ(s.control.data_given, 1);
         // The display name is the data set name upper-cased behind the WORK library, while the
         // library field holds the name blank-padded to eight characters.
         EXPECT_EQ(std::string(s.control.input_display), "WORK.FR_TWO");
         EXPECT_EQ(std::string(s.control.input_library, 8), "WORK    ");
         EXPECT_EQ(s.control.print.print_enabled, 1);
       }},
      {"NAME= and a generated name count on", "proc copula data=fr_two; fit clayton(name=first); fit frank;", -1, {},
       [](FrontStep& s) {
         // Naming the first FIT does not hold back the counter: the second, unnamed FIT is still
         // FIT2, so the generated number is the FIT statement's position.
         auto f = s.fits();
         ASSERT_EQ(f.size(), 2u);
         EXPECT_EQ(record_name(f[0]->name, f[0]->name_length), "first");
         EXPECT_EQ(record_name(f[1]->name, f[1]->name_length), "FIT2");
       }},
      {"NORMAL by calibration runs by MLE", "proc copula data=fr_two; fit normal / method=cal;", -1, {23},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->method, COPULA_MLE); }},
      {"T by calibration stays", "proc copula data=fr_two; fit t / method=cal;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->method, COPULA_CAL); }},
      {"GUMBEL by MLE with 12 variables", "proc copula data=fr_wide; var x1-x12; fit gumbel / method=mle;", -1, {24},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->method, COPULA_MLE); }},
      {"GUMBEL with 10 variables", "proc copula data=fr_wide; var x1-x10; fit gumbel;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->method, COPULA_MLE); }},
      {"FRANK with 15 variables", "proc copula data=fr_wide; var x1-x15; fit frank;", -1, {24}},
      {"GUMBEL by MLE with 16 variables runs by calibration", "proc copula data=fr_wide; fit gumbel / method=mle;",
       -1, {25}, [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->method, COPULA_CAL); }},
      {"FRANK by calibration with 16 variables says nothing", "proc copula data=fr_wide; fit frank / method=cal;", -1,
       {}},
      {"CLAYTON with 16 variables stays MLE", "proc copula data=fr_wide; fit clayton;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->method, COPULA_MLE); }},
      {"a FIT before the VAR statement counts the whole VAR list",
       "proc copula data=fr_wide; fit gumbel; var x1-x16;", -1, {25},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->method, COPULA_CAL); }},
      {"switches come from the last FIT",
       "proc copula data=fr_two; fit normal / print=noprint; fit t / itprint print=printall print=nocorr;", -1, {},
       [](FrontStep& s) {
         // Print switches are read from the last FIT only. The first FIT's NOPRINT is undone
         // because the second does not repeat it, while the second's several PRINT= values
         // accumulate rather than replace each other.
         EXPECT_EQ(s.control.print.itprint, 1);
         EXPECT_EQ(s.control.print.printall, 1);
         EXPECT_EQ(s.control.print.nocorr, 1);
         EXPECT_EQ(s.control.print.print_enabled, 1);
       }},
      {"NOPRINT", "proc copula data=fr_two; fit normal / print=noprint;", -1, {},
       [](FrontStep& s) {
         // NOPRINT clears print_enabled and leaves itprint at its default of 0.
         EXPECT_EQ(s.control.print.print_enabled, 0);
         EXPECT_EQ(s.control.print.itprint, 0);
       }},
      {"NLOPTIONS NOPRINT", "proc copula data=fr_two; nloptions noprint; fit normal;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.control.print.print_enabled, 0); }},
      {"tolerance, margins, optimizer", "proc copula data=fr_two; fit t / tolerance=0.001 marginals=uniform optmeth=nlp;",
       -1, {}, [](FrontStep& s) {
         // OPTMETH=NLP is recorded as optimizer method 1, against the default 0 seen in the first
         // case.
         auto* f = s.fits()[0];
         EXPECT_EQ(f->tolerance, 0.001);
         EXPECT_EQ(f->margins, COPULA_UNIFORM);
         EXPECT_EQ(f->optimizer_method, 1);
       }},
      {"EMPIRICAL wins over UNIFORM", "proc copula data=fr_two; fit t / marginals=uniform marginals=empirical;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->margins, COPULA_EMPIRICAL); }},
      {"each FIT keeps its own output data sets",
       "proc copula data=fr_two; fit normal / outcopula=fr_oc1; fit t / outcopula=fr_oc2 outpseudo=fr_ps2; fit clayton;",
       -1, {}, [](FrontStep& s) {
         // Each FIT keeps its own output data set handles, distinct per statement; a FIT without
         // OUTCOPULA= has none, and its requested flag is 0.
         auto f = s.fits();
         ASSERT_EQ(f.size(), 3u);
         EXPECT_NE(f[0]->outcopula, nullptr);
         EXPECT_NE(f[1]->outcopula, nullptr);
         EXPECT_NE(f[0]->outcopula, f[1]->outcopula);
         EXPECT_EQ(f[2]->outcopula, nullptr);
         EXPECT_EQ(f[0]->outpseudo, nullptr);
         EXPECT_NE(f[1]->outpseudo, nullptr);
         EXPECT_EQ(f[0]->outcopula_requested, 1);
         EXPECT_EQ(f[1]->outcopula_requested, 1);
         EXPECT_EQ(f[2]->outcopula_requested, 0);
         // The control record names the last FIT's, and remembers that some were given.
         EXPECT_EQ(s.control.outcopula, nullptr);
         // The third FIT, CLAYTON, named no output data sets, so both control pointers are null
         // even though earlier FITs gave them.
         EXPECT_EQ(s.control.outpseudo, nullptr);
         EXPECT_EQ(s.control.outcopula_given, 1);
         EXPECT_EQ(s.control.outpseudo_given, 1);
       }},
      {"the last FIT's output data sets in the control record",
       "proc copula data=fr_two; fit normal / outcopula=fr_oc3 outpseudo=fr_ps3;", -1, {},
       [](FrontStep& s) {
         // With a single FIT, the control record's handles are the very ones that FIT holds.
         EXPECT_EQ(s.control.outcopula, s.fits()[0]->outcopula);
         EXPECT_EQ(s.control.outpseudo, s.fits()[0]->outpseudo);
       }},
  };
  for (const auto& c : cases) run_case(c);
}

// INIT= values are checked per family at their boundaries. CLAYTON rejects THETA=0 and the value
// of the limit case but accepts 1.1e-8; GUMBEL rejects 1 and accepts 1.5; FRANK accepts -3 with
// two variables but gives 35 with three. Asking for calibration with INIT= logs 18 yet keeps the
// value and still checks it, so an out-of-range THETA gives both 18 and 35.
TEST(CopulaOptions, InitValues) {
  const front_case cases[] = {
      {"T with DF=", "proc copula data=fr_two; fit t(init=(df=5));", -1, {},
       [](FrontStep& s) {
         // DF=5 becomes the stored initial value; no COR= was given, so cor_given stays 0.
         auto* f = s.fits()[0];
         EXPECT_EQ(f->init_given, 1);
         ASSERT_NE(f->initial_value, nullptr);
         EXPECT_EQ(*f->initial_value, 5);
         EXPECT_EQ(f->cor_given, 0);
       }},
      {"T without DF=", "proc copula data=fr_two; fit t(init=(theta=2));", 1, {16}},
      {"CLAYTON without THETA=", "proc copula data=fr_two; fit clayton(init=(df=3));", 1, {17}},
      {"GUMBEL without THETA=", "proc copula data=fr_two; fit gumbel(init=(cor=fr_cor2));", 1, {17}},
      {"CLAYTON THETA=0", "proc copula data=fr_two; fit clayton(init=(theta=0));", 1, {35}},
      {"CLAYTON THETA at its limit", "proc copula data=fr_two; fit clayton(init=(theta=1.053671212772351e-8));", 1, {35}},
      {"CLAYTON THETA above its limit", "proc copula data=fr_two; fit clayton(init=(theta=1.1e-8));", -1, {},
       [](FrontStep& s) { EXPECT_EQ(*s.fits()[0]->initial_value, 1.1e-8); }},
      {"GUMBEL THETA=1", "proc copula data=fr_two; fit gumbel(init=(theta=1));", 1, {35}},
      {"GUMBEL THETA=1.5", "proc copula data=fr_two; fit gumbel(init=(theta=1.5));", -1, {}},
      {"FRANK THETA=-3 with two variables", "proc copula data=fr_two; fit frank(init=(theta=-3));", -1, {},
       [](FrontStep& s) { EXPECT_EQ(*s.fits()[0]->initial_value, -3); }},
      {"FRANK THETA=-3 with three variables", "proc copula data=fr_three; fit frank(init=(theta=-3));", 1, {35}},
      {"CAL with INIT= for an Archimedean family", "proc copula data=fr_two; fit clayton(init=(theta=2)) / method=cal;",
       -1, {18}, [](FrontStep& s) { EXPECT_EQ(*s.fits()[0]->initial_value, 2); }},
      {"CAL with INIT= still checks THETA=", "proc copula data=fr_two; fit gumbel(init=(theta=0.5)) / method=cal;", 1,
       {18, 35}},
      {"CAL with COR= for T", "proc copula data=fr_two; fit t(init=(df=4 cor=fr_cor2)) / method=cal;", -1, {19},
       [](FrontStep& s) {
         // For T by calibration, COR= is kept with note 19 and its data set attached.
         EXPECT_EQ(s.fits()[0]->cor_given, 1);
         EXPECT_NE(s.fits()[0]->cor_data, nullptr);
       }},
      {"COR= of another size", "proc copula data=fr_two; fit normal(init=(cor=fr_cor3));", 1, {21}},
      {"COR= of the VAR list's size", "proc copula data=fr_three; fit normal(init=(cor=fr_cor3));", -1, {}},
  };
  for (const auto& c : cases) run_case(c);
}

// Plot requests. NVAR= is capped by the number of variables, so 9 with four variables gives 4.
// Without a value it defaults to at most 5, so 16 variables give 5, and NVAR=ALL sets the all flag
// instead. DATA= picks plot_kind: no DATA= gives 1, UNIFORM gives 2 and BOTH gives 3.
TEST(CopulaOptions, Plots) {
  const front_case cases[] = {
      {"PLOTS alone: a matrix of at most 5", "proc copula data=fr_four; fit normal / plots;", -1, {},
       [](FrontStep& s) {
         // A bare PLOTS gives the matrix form with no histogram, over all four variables.
         auto* f = s.fits()[0];
         EXPECT_EQ(f->plot_kind, 1);
         EXPECT_EQ(f->plot.matrix, 1);
         EXPECT_EQ(f->plot.nvar, 4);
         EXPECT_EQ(f->plot.histogram, 0);
       }},
      {"PLOTS alone with 16 variables", "proc copula data=fr_wide; fit clayton / plots;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.fits()[0]->plot.nvar, 5); }},
      {"MATRIX(NVAR=9) with four variables", "proc copula data=fr_four; fit normal / plots=matrix(nvar=9);", -1, {},
       [](FrontStep& s) {
         EXPECT_EQ(s.fits()[0]->plot.matrix, 1);
         EXPECT_EQ(s.fits()[0]->plot.nvar, 4);
       }},
      {"MATRIX(NVAR=ALL)", "proc copula data=fr_four; fit normal / plots=(data=both matrix(nvar=all));", -1, {},
       [](FrontStep& s) {
         EXPECT_EQ(s.fits()[0]->plot_kind, 3);
         EXPECT_EQ(s.fits()[0]->plot.all, 1);
       }},
      {"SCATTER(NVAR=ALL) with four variables", "proc copula data=fr_four; fit normal / plots=scatter(nvar=all);", -1,
       {}, [](FrontStep& s) {
         // SCATTER(NVAR=ALL) turns the matrix off and sets the scatter limit to the four variables
         // present.
         auto* f = s.fits()[0];
         EXPECT_EQ(f->plot.matrix, 0);
         EXPECT_EQ(f->plot.all, 1);
         EXPECT_EQ(f->plot.scatter_limit, 4);
       }},
      {"SCATTER(NVAR=3)", "proc copula data=fr_four; fit normal / plots=(data=uniform scatter(nvar=3));", -1, {},
       [](FrontStep& s) {
         // Without ALL, NVAR=3 sets both the plotted count and the scatter limit.
         auto* f = s.fits()[0];
         EXPECT_EQ(f->plot_kind, 2);
         EXPECT_EQ(f->plot.nvar, 3);
         EXPECT_EQ(f->plot.scatter_limit, 3);
       }},
      {"SCATTER without NVAR=", "proc copula data=fr_wide; fit normal / plots=scatter;", -1, {},
       [](FrontStep& s) {
         EXPECT_EQ(s.fits()[0]->plot.nvar, 5);
         EXPECT_EQ(s.fits()[0]->plot.scatter_limit, 5);
       }},
      {"SIMULATE scatter limited by its dimension",
       "proc copula data=fr_two; fit normal; simulate / plots=(scatter(nvar=3) distribution=pdf);", -1, {},
       [](FrontStep& s) {
         // The SIMULATE's dimension is 2, so NVAR=3 is cut to 2 in both fields; DISTRIBUTION=PDF
         // records that a distribution was given but does not request the CDF.
         auto* m = s.sims()[0];
         EXPECT_EQ(m->plot_kind, 1);
         EXPECT_EQ(m->plot.matrix, 0);
         EXPECT_EQ(m->plot.nvar, 2);
         EXPECT_EQ(m->plot.scatter_limit, 2);
         EXPECT_EQ(m->distribution_given, 1);
         EXPECT_EQ(m->cdf_requested, 0);
       }},
      {"SIMULATE DISTRIBUTION=CDF", "proc copula data=fr_four; fit normal; simulate / plots=matrix distribution=cdf;",
       -1, {}, [](FrontStep& s) {
         // DISTRIBUTION=CDF sets both flags; MATRIX again takes all four variables.
         auto* m = s.sims()[0];
         EXPECT_EQ(m->plot.matrix, 1);
         EXPECT_EQ(m->plot.nvar, 4);
         EXPECT_EQ(m->distribution_given, 1);
         EXPECT_EQ(m->cdf_requested, 1);
       }},
  };
  for (const auto& c : cases) run_case(c);
}

// DEFINE checks mirror those of FIT INIT= with their own numbers: a missing DF= is 5, a missing
// THETA= is 6 and an out-of-range THETA= is 36, while DF= on NORMAL only warns with 26. FRANK's
// check uses the full VAR list even when DEFINE comes before VAR, so THETA=-3 fails with three
// variables in either order.
TEST(CopulaOptions, DefineStatements) {
  const front_case cases[] = {
      {"T without DF=", "proc copula; var a b; define d t; simulate d;", 1, {5}},
      {"CLAYTON without THETA=", "proc copula; var a b; define d clayton(df=2); simulate d;", 1, {6}},
      {"FRANK without THETA=", "proc copula; var a b; define d frank; simulate d;", 1, {6}},
      {"NORMAL with DF=", "proc copula; var a b; define d normal(df=3 cor=fr_cor2); simulate d;", -1, {26}},
      {"CLAYTON THETA=0", "proc copula; var a b; define d clayton(theta=0); simulate d;", 1, {36}},
      {"GUMBEL THETA=1", "proc copula; var a b; define d gumbel(theta=1); simulate d;", 1, {36}},
      {"FRANK THETA=-3 with two variables", "proc copula; var a b; define d frank(theta=-3); simulate d;", -1, {}},
      {"FRANK THETA=-3 with three variables", "proc copula; var a b c; define d frank(theta=-3); simulate d;", 1, {36}},
      {"FRANK before the VAR statement", "proc copula; define d frank(theta=-3); var a b c; simulate d;", 1, {36}},
      {"COR= of another size", "proc copula; var a b c; define d normal(cor=fr_cor2); simulate d;", 1, {21}},
      {"a DEFINE record", "proc copula; var a b; define dd t(df=4 cor=fr_cor2); simulate dd;", -1, {},
       [](FrontStep& s) {
         // One DEFINE makes a one-record list whose head and tail are the same record; DF=4 is
         // held as its parameter, and with no DATA= data_given stays 0.
         const copula_define_record* d = s.control.define_head;
         ASSERT_NE(d, nullptr);
         EXPECT_EQ(s.control.define_tail, d);
         EXPECT_EQ(record_name(d->name, d->name_length), "dd");
         EXPECT_EQ(d->family, COPULA_T);
         ASSERT_NE(d->parameter, nullptr);
         EXPECT_EQ(*d->parameter, 4);
         EXPECT_EQ(d->cor_given, 1);
         EXPECT_NE(d->cor_data, nullptr);
         EXPECT_EQ(s.control.define_statements, 1);
         EXPECT_EQ(s.control.data_given, 0);
       }},
  };
  for (const auto& c : cases) run_case(c);
}

// SIMULATE records. The clock is held so that default seeds are known: 1234567.75 gives 1234567,
// with the fraction dropped. SEED= and NDRAWS= are accepted up to 2 to the 53rd and refused above
// it with 45; SEED= exactly at that value is stored as 0, while NDRAWS= keeps it.
TEST(CopulaOptions, SimulateStatements) {
  FixedClock clock(1234567.75);
  const front_case cases[] = {
      {"default names, the nearest FIT, defaults",
       "proc copula data=fr_two; fit clayton(name=a); simulate; fit gumbel(name=b) / marginals=uniform; simulate;", -1,
       {}, [](FrontStep& s) {
         // Each unnamed SIMULATE takes SIMn and the FIT just before it: the first copies CLAYTON
         // and empirical margins from a, the second GUMBEL and uniform margins from b. The
         // dimension comes from the two variables of fr_two; method 3, draws 0 and tolerance 1e-8
         // are defaults.
         auto f = s.fits();
         auto m = s.sims();
         ASSERT_EQ(m.size(), 2u);
         EXPECT_EQ(record_name(m[0]->name, m[0]->name_length), "SIM1");
         EXPECT_EQ(record_name(m[1]->name, m[1]->name_length), "SIM2");
         EXPECT_EQ(m[0]->number, 1);
         EXPECT_EQ(m[1]->number, 2);
         EXPECT_EQ(m[0]->fit, f[0]);
         EXPECT_EQ(m[1]->fit, f[1]);
         EXPECT_EQ(m[0]->from_fit, 1);
         EXPECT_EQ(m[0]->family, COPULA_CLAYTON);
         EXPECT_EQ(m[1]->family, COPULA_GUMBEL);
         EXPECT_EQ(m[0]->margins, COPULA_EMPIRICAL);
         EXPECT_EQ(m[1]->margins, COPULA_UNIFORM);
         EXPECT_EQ(m[0]->dimension, 2);
         EXPECT_EQ(m[0]->method, 3);
         EXPECT_EQ(m[0]->tolerance, 1e-8);
         EXPECT_EQ(m[0]->draws, 0);
         // No SEED= was given, so the seed is the held clock value with its fraction dropped.
         EXPECT_EQ(m[0]->seed, 1234567);
         EXPECT_EQ(m[0]->control, &s.control);
         EXPECT_EQ(s.control.sim_statements, 2);
       }},
      {"margins, seed, draws, tolerance",
       "proc copula data=fr_two; fit t; simulate s1 / marginals=uniform seed=12345 ndraws=100 tolerance=2;", -1, {},
       [](FrontStep& s) {
         // Options given on the SIMULATE override what it would take from the FIT and are stored
         // as written.
         auto* m = s.sims()[0];
         EXPECT_EQ(record_name(m->name, m->name_length), "s1");
         EXPECT_EQ(m->margins, COPULA_UNIFORM);
         EXPECT_EQ(m->seed, 12345);
         EXPECT_EQ(m->draws, 100);
         EXPECT_EQ(m->tolerance, 2);
       }},
      {"SEED=0 uses the clock", "proc copula data=fr_two; fit t / marginals=uniform; simulate / seed=0 marginals=empirical;",
       -1, {}, [](FrontStep& s) {
         // SEED=0 falls back to the clock like an absent seed, and MARGINALS=EMPIRICAL overrides
         // the FIT's uniform margins.
         EXPECT_EQ(s.sims()[0]->seed, 1234567);
         EXPECT_EQ(s.sims()[0]->margins, COPULA_EMPIRICAL);
       }},
      {"a negative SEED= uses the clock", "proc copula data=fr_two; fit t; simulate / seed=-5;", -1, {44},
       [](FrontStep& s) { EXPECT_EQ(s.sims()[0]->seed, 1234567); }},
      {"SEED= at 2 to the 53rd", "proc copula data=fr_two; fit t; simulate / seed=9007199254740992;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.sims()[0]->seed, 0); }},
      {"SEED= just below 2 to the 53rd", "proc copula data=fr_two; fit t; simulate / seed=9007199254740991;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.sims()[0]->seed, 9007199254740991); }},
      {"SEED= above 2 to the 53rd", "proc copula data=fr_two; fit t; simulate / seed=90071992547409920;", 1, {45}},
      {"NDRAWS= above 2 to the 53rd", "proc copula data=fr_two; fit t; simulate / ndraws=90071992547409920;", 1, {45}},
      {"NDRAWS= at 2 to the 53rd", "proc copula data=fr_two; fit t; simulate / ndraws=9007199254740992;", -1, {},
       [](FrontStep& s) { EXPECT_EQ(s.sims()[0]->draws, 9007199254740992); }},
      {"OUT= with uniform margins is ignored",
       "proc copula data=fr_two; fit t; simulate / marginals=uniform out=fr_so1 outuniform=fr_su1;", -1, {15},
       [](FrontStep& s) {
         // With uniform margins OUT= is dropped with note 15, so neither the record nor the
         // control block keeps it, while OUTUNIFORM= is kept in both with its name as written.
         auto* m = s.sims()[0];
         EXPECT_EQ(m->out_given, 0);
         EXPECT_EQ(m->out, nullptr);
         EXPECT_EQ(s.control.out, nullptr);
         EXPECT_EQ(m->outuniform_given, 1);
         EXPECT_NE(m->outuniform, nullptr);
         EXPECT_EQ(s.control.outuniform, m->outuniform);
         EXPECT_EQ(std::string(m->outuniform_name, static_cast<size_t>(m->outuniform_name_length)), "fr_su1");
       }},
      {"each SIMULATE keeps its own OUT=",
       "proc copula data=fr_two; fit t; simulate / out=fr_so2; simulate / out=work.fr_so3;", -1, {},
       [](FrontStep& s) {
         // Two SIMULATEs each keep their own OUT=, and the control block points at the last one;
         // each name is kept as written, including the library prefix.
         auto m = s.sims();
         EXPECT_EQ(m[0]->out_given, 1);
         EXPECT_NE(m[0]->out, nullptr);
         EXPECT_NE(m[1]->out, nullptr);
         EXPECT_NE(m[0]->out, m[1]->out);
         EXPECT_EQ(s.control.out, m[1]->out);
         EXPECT_EQ(std::string(m[0]->out_name, static_cast<size_t>(m[0]->out_name_length)), "fr_so2");
         EXPECT_EQ(std::string(m[1]->out_name, static_cast<size_t>(m[1]->out_name_length)), "work.fr_so3");
       }},
      {"from a DEFINE", "proc copula; var a b c; define Cop clayton(theta=2); simulate Cop / marginals=empirical;", -1,
       {29}, [](FrontStep& s) {
         // A SIMULATE naming a DEFINE has no FIT behind it. Its dimension is the three VAR names,
         // and its margins are forced to uniform with note 29 despite MARGINALS=EMPIRICAL. The
         // parameter pointer is the DEFINE's own, shared rather than copied.
         auto* m = s.sims()[0];
         EXPECT_EQ(m->from_fit, 0);
         EXPECT_EQ(m->fit, nullptr);
         EXPECT_EQ(m->family, COPULA_CLAYTON);
         EXPECT_EQ(m->dimension, 3);
         EXPECT_EQ(m->margins, COPULA_UNIFORM);
         EXPECT_EQ(m->parameter, s.control.define_head->parameter);
         EXPECT_EQ(*m->parameter, 2);
       }},
      {"a NORMAL DEFINE without COR=", "proc copula; var a b; define d normal; simulate d;", -1, {22},
       [](FrontStep& s) { EXPECT_EQ(s.sims()[0]->cor_given, 0); }},
      {"a T DEFINE with COR=", "proc copula; var a b; define d t(df=3 cor=fr_cor2); simulate d;", -1, {},
       [](FrontStep& s) {
         // The COR= data set handle is likewise the same pointer as the DEFINE record's.
         EXPECT_EQ(s.sims()[0]->cor_given, 1);
         EXPECT_EQ(s.sims()[0]->cor_data, s.control.define_head->cor_data);
       }},
      {"from a DEFINE without a name", "proc copula; var a b; define d normal; simulate;", 1, {7}},
      {"from a DEFINE without VAR", "proc copula; define d clayton(theta=2); simulate d;", 1, {9}},
      {"naming no DEFINE", "proc copula; var a b; define d clayton(theta=2); simulate e;", 1, {27}},
      {"DEFINE names match as written", "proc copula; var a b; define D clayton(theta=2); simulate d;", 1, {27}},
  };
  for (const auto& c : cases) run_case(c);
}

// DEBUG on the PROC statement is the only difference between the two steps, and it alone sets
// control.debug.
TEST(CopulaOptions, DebugKeyword) {
  FrontStep plain("proc copula data=fr_two; fit normal;");
  FrontStep debug("proc copula data=fr_two debug; fit normal;");
  EXPECT_EQ(plain.control.debug, 0);
  EXPECT_EQ(debug.control.debug, 1);
}

// Statements whose failures the grammar never lets through are handed to
// the routines directly.
TEST(CopulaOptions, SimulateFamilyOutsideTheSimulatedOnesIsRefused) {
  // The grammar admits only known families, so the family is overwritten on the last FIT of a
  // successfully parsed step and parse_copula_sim is re-run on the final statement, the SIMULATE.
  // Families 5, -1 and 99 are refused with message 8, while 0 and 4 pass without any message.
  FrontStep step("proc copula data=fr_two; fit normal; simulate;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  const xs_statement* sim = step.statements().back();
  for (int family : {5, -1, 99}) {
    SCOPED_TRACE(family);
    step.control.fit_tail->family = family;
    // A fresh capture on each pass keeps each family's messages apart.
    LogCapture log;
    EXPECT_EQ(parse_copula_sim(&step.control, sim), 1);
    EXPECT_EQ(front_messages_in(log.lines()), std::set<int>{8});
  }
  for (int family : {0, 4}) {
    step.control.fit_tail->family = family;
    LogCapture log;
    EXPECT_EQ(parse_copula_sim(&step.control, sim), 0);
    EXPECT_TRUE(front_messages_in(log.lines()).empty());
  }
}

// Zeroing the FIT count after a good parse reaches message 10, a SIMULATE with neither a FIT nor a
// DEFINE to draw from, which the grammar would never let through.
TEST(CopulaOptions, SimulateWithoutFitOrDefine) {
  FrontStep step("proc copula data=fr_two; fit normal; simulate;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  step.control.fit_statements = 0;
  LogCapture log;
  EXPECT_EQ(parse_copula_sim(&step.control, step.statements().back()), 1);
  EXPECT_EQ(front_messages_in(log.lines()), std::set<int>{10});
}

// A step pool that has run out of memory.
qk_pool_ops no_memory_ops = {
    [](qk_pool*, uint64_t, uint64_t) -> void* { return nullptr; },
    [](qk_pool*, void*) {},
    [](qk_pool*) {},
};
// Its alloc always returns null and its release and destroy do nothing, so every record allocation
// through it fails without side effects.
qk_pool no_memory_pool = {&no_memory_ops};

// Each record-building routine is re-run on an already parsed statement with the step pool swapped
// for the empty one; each must return 1 and log message 3 naming the statement.
TEST(CopulaOptions, RecordsThatCannotBeAllocated) {
  FrontStep step("proc copula; var a b; define d clayton(theta=2); simulate d; simulate;");
  ASSERT_EQ(step.exit_code, 1) << step.log();  // the unnamed SIMULATE fails with 7
  // Statements 1 and 2 here are the two FITs; re-run after two FITs have been counted, the unnamed
  // one is called FIT3 in the message, while the named one keeps "second".
  FrontStep fit_step("proc copula data=fr_two; fit normal; fit t(name=second);");
  ASSERT_EQ(fit_step.exit_code, -1) << fit_step.log();
  struct {
    copula_control* control;
    const xs_statement* statement;
    int32_t (*routine)(copula_control*, const xs_statement*);
    const char* says;
  } cases[] = {
      {&step.control, step.statements()[2], parse_copula_define, "DEFINE statement d"},
      {&step.control, step.statements()[3], parse_copula_sim, "SIMULATE statement d"},
      {&step.control, step.statements()[4], parse_copula_sim, "SIMULATE statement SIM"},
      {&fit_step.control, fit_step.statements()[1], parse_copula_fit, "COPULA statement FIT3"},
      {&fit_step.control, fit_step.statements()[2], parse_copula_fit, "COPULA statement second"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // The real pool is put back before the log is checked, so a failed check cannot leave the
    // control block on the empty pool for the later cases.
    qk_pool* saved = c.control->step_pool;
    c.control->step_pool = &no_memory_pool;
    LogCapture log;
    EXPECT_EQ(c.routine(c.control, c.statement), 1);
    c.control->step_pool = saved;
    EXPECT_EQ(front_messages_in(log.lines()), std::set<int>{3});
    // contains is a substring search, so the log only has to carry this text somewhere.
    EXPECT_TRUE(log.contains(c.says)) << log.all();
  }
}

// A BOUNDS statement installs zrestcu as the procedure's action callback with the control block as
// its context. The chain "0 < theta < 10" leaves two bounds in the restriction context, which is
// also registered on the procedure.
TEST(CopulaOptions, RestrictionCallbackCollectsBounds) {
  FrontStep step("proc copula data=fr_two; fit clayton; bounds 0 < theta < 10;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  EXPECT_EQ(step.control.proc->action_callback, &zrestcu);
  EXPECT_EQ(step.control.proc->action_context, &step.control);
  const auto* rc = static_cast<const zrest_context*>(step.control.restrictions);
  ASSERT_NE(rc, nullptr);
  EXPECT_EQ(step.control.proc->restriction_context, rc);
  EXPECT_EQ(rc->bound_count, 2);
  EXPECT_NE(step.control.hpool, nullptr);
}

}  // namespace

namespace {

// wzstcmn compares without regard to case and treats the shorter name as padded with blanks, so
// "ab" equals "ab  " and "x " equals "X". The sign of a nonzero result gives the order and its
// size the 1-based position of the first difference. "abc" against "abd" differs at position 3 and
// gives -3, and "a_" against "A0" differs at position 2, where '_' is above '0', and gives 2.
TEST(CopulaNames, CaseBlindComparison) {
  struct {
    const char* a;
    const char* b;
    int32_t want;
  } cases[] = {
      {"abc", "ABC", 0},  {"abc", "abd", -3}, {"abd", "abc", 3},  {"ab", "ab  ", 0}, {"ab", "abc", -3},
      {"abc", "ab", 3},   {"a", "B", -1},     {"B", "a", 1},      {"", "", 0},       {"x ", "X", 0},
      {"", "  ", 0},      {"Var_1", "VAR_1", 0}, {"a_", "A0", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(wzstcmn(c.a, static_cast<int32_t>(std::strlen(c.a)), c.b, static_cast<int32_t>(std::strlen(c.b))),
              c.want);
  }
}

// zgetnmr walks a chain of name blocks to return a name by its index over the whole chain; each
// block holds length-prefixed names and the index of its last name. An index past the end, a
// negative index and a null chain all return 1.
TEST(CopulaNames, NameListReader) {
  // Two blocks: "a", "bb" (indexes 0 and 1), then "ccc" (index 2).
  xs_name_block first{}, second{};
  // Each name is stored as a length byte followed by its characters, with no terminator.
  const unsigned char one[] = {1, 'a', 2, 'b', 'b'};
  const unsigned char two[] = {3, 'c', 'c', 'c'};
  std::memcpy(first.names, one, sizeof one);
  first.used = sizeof one;
  // last_index is counted across the whole chain, so the second block's single name is index 2,
  // not 0.
  first.last_index = 1;
  first.next = &second;
  std::memcpy(second.names, two, sizeof two);
  second.used = sizeof two;
  second.last_index = 2;
  const char* text = nullptr;
  int32_t length = 0;
  const char* want[] = {"a", "bb", "ccc"};
  for (int32_t i = 0; i < 3; ++i) {
    ASSERT_EQ(zgetnmr(&first, i, &text, &length), 0) << i;
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), want[i]);
  }
  EXPECT_EQ(zgetnmr(&first, 3, &text, &length), 1);
  EXPECT_EQ(zgetnmr(&first, -1, &text, &length), 1);
  EXPECT_EQ(zgetnmr(nullptr, 0, &text, &length), 1);
}

// A thousand names from the range v1-v1000 overflow one name block, so lookups must follow next;
// the variable list grows from 16 entries by doubling to hold them.
TEST(CopulaNames, LongVarListSpansBlocksAndGrowsTheList) {
  FrontStep step("proc copula; var v1-v1000; define d clayton(theta=2); simulate d;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  // Statement 1 is the VAR statement; its slot 1 holds the head of the name-block chain.
  const auto* list = static_cast<const xs_name_block*>(step.statements()[1]->slots[1].text);
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->next, nullptr);  // the names fill more than one block
  const char* text = nullptr;
  int32_t length = 0;
  for (int32_t i : {0, 500, 999}) {
    ASSERT_EQ(zgetnmr(list, i, &text, &length), 0);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length)), "v" + std::to_string(i + 1));
  }
  // Indexes run from 0 to 999, so 1000 is past the end.
  EXPECT_EQ(zgetnmr(list, 1000, &text, &length), 1);
  auto names = step.var_names();
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names[0], "v1");
  EXPECT_EQ(names[16], "v17");
  EXPECT_EQ(names[999], "v1000");
  EXPECT_EQ(step.control.var_list.capacity, 1024);  // 16 doubled six times
  EXPECT_EQ(step.control.variable_names, 1000);
  EXPECT_EQ(step.sims()[0]->dimension, 1000);
}

// copvard returns the node for a name and kind, adding one when none exists, while copvars only
// looks one up. Matching ignores case and trailing blanks but not prefixes, so "alph" finds
// nothing. A variable and a parameter with the same name are separate nodes. Only the variable
// added here raises variable_names; the repeated definition and the parameter leave it unchanged.
TEST(CopulaNames, NameTableFindsByNameAndKind) {
  FrontStep step("proc copula; var a b; define d clayton(theta=2); simulate d;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  copula_control* c = &step.control;
  const int32_t before = c->variable_names;
  copula_name_node* node = copvard("Alpha", 5, "the label", 9, COPULA_KIND_VARIABLE, c);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::string(node->name), "Alpha");
  // Capacities are length plus one: the 5 characters of "Alpha" give 6, and the 9 of the label
  // give 10.
  EXPECT_EQ(node->name_capacity, 6);
  EXPECT_EQ(std::string(node->label), "the label");
  EXPECT_EQ(node->label_capacity, 10);
  EXPECT_EQ(c->variable_names, before + 1);
  EXPECT_EQ(copvars("ALPHA", 5, COPULA_KIND_VARIABLE, c), node);
  EXPECT_EQ(copvars("alpha   ", 8, COPULA_KIND_VARIABLE, c), node);
  // Defining the same name again, in any case, returns the existing node instead of making a
  // second one.
  EXPECT_EQ(copvard("aLPHA", 5, "other", 5, COPULA_KIND_VARIABLE, c), node);
  EXPECT_EQ(c->variable_names, before + 1);
  EXPECT_EQ(copvars("alpha", 5, COPULA_KIND_PARAMETER, c), nullptr);
  copula_name_node* parameter = copvard("alpha", 5, "alpha", 5, COPULA_KIND_PARAMETER, c);
  EXPECT_NE(parameter, node);
  EXPECT_EQ(parameter->kind, COPULA_KIND_PARAMETER);
  EXPECT_EQ(c->variable_names, before + 1);
  EXPECT_EQ(copvars("alph", 4, COPULA_KIND_VARIABLE, c), nullptr);
  // The VAR list's second entry, b, is found through its upper-case spelling.
  EXPECT_EQ(copvars("B", 1, COPULA_KIND_VARIABLE, c), c->var_list.items[1]);
}

// A name or label too long for the node's 16-bit fields is cut so that its
// length and capacity (length + 1) both stay positive and exact.
TEST(CopulaNames, OverlongNamesKeepTheirCapacity) {
  // A 40000-character name and label are each cut to 32766 characters, so that length + 1 = 32767
  // still fits a signed 16-bit field.
  FrontStep step("proc copula; var a b; define d clayton(theta=2); simulate d;");
  ASSERT_EQ(step.exit_code, -1) << step.log();
  const std::string name(40000, 'Q'), label(40000, 'L');
  copula_name_node* node = copvard(name.c_str(), 40000, label.c_str(), 40000, COPULA_KIND_VARIABLE,
                                   &step.control);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->name_length, 32766);
  EXPECT_EQ(node->name_capacity, 32767);
  EXPECT_EQ(node->label_length, 32766);
  EXPECT_EQ(node->label_capacity, 32767);
  // The stored name is terminated right after the cut, so strlen sees exactly 32766 characters.
  EXPECT_EQ(std::strlen(node->name), 32766u);
}

}  // namespace
