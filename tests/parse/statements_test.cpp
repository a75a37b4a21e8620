// Each statement of the copula grammar: statement text in, flag bits and
// option slots out.  The bit and slot numbers are those the procedure's
// option processing reads.
#include <algorithm>
#include <cmath>

#include "harness.h"
#include "zok/host.h"

namespace {

// The kind of check applied to a given slot: exact number, host missing value, stored text with
// its length, or data-set text plus an opened handle.
enum class want { number, text, missing, dataset };

// Expected content of one option slot; number is read only for the number kind, and text only for
// the text and dataset kinds.
struct slot_want {
  int slot;
  want kind;
  double number = 0;
  const char* text = nullptr;
};

// Shorthands that build a slot_want with the fields its kind does not read zeroed, so case tables
// stay one line per slot.
slot_want num(int slot, double v) { return {slot, want::number, v, nullptr}; }
slot_want txt(int slot, const char* t) { return {slot, want::text, 0, t}; }
slot_want miss(int slot) { return {slot, want::missing, 0, nullptr}; }
// A data-set slot: the data-set name as written and an open data set.
slot_want dset(int slot, const char* t) { return {slot, want::dataset, 0, t}; }

// One statement to check. index is the position in the parse's statement list, where 0 is the PROC
// statement itself. number is also used to derive the expected slot count.
struct statement_case {
  const char* label;
  const char* text;       // the whole step
  size_t index;           // the statement node to look at
  const char* name;       // its name as written
  int number;             // its begin-statement number
  std::vector<int> bits;  // exactly these flag bits are set
  std::vector<slot_want> slots;  // exactly these slots are given
};

// Parses the step and demands status 0, rc 0 and no log line starting with ERROR, then checks the
// chosen node. Both bits and slots are checked exhaustively: a bit or slot not listed in the case
// must be clear, so a case that forgets an entry fails instead of passing silently.
void check(const statement_case& c) {
  SCOPED_TRACE(std::string(c.label) + ": " + c.text);
  CopulaParse p(c.text);
  ASSERT_EQ(p.status(), 0) << p.log().all();
  EXPECT_EQ(p.rc(), 0);
  EXPECT_EQ(p.log().count_starting("ERROR"), 0) << p.log().all();
  xs_statement* s = p.statement(c.index);
  ASSERT_NE(s, nullptr);
  // The name is compared as written, so case is kept: "FIT Clayton" yields "FIT" and "PROC COPULA"
  // yields "COPULA".
  EXPECT_EQ(statement_name(s), c.name);
  EXPECT_EQ(s->number, c.number);
  // Slots run from 0 through the begin-statement number, so a FIT node numbered 45 carries 46
  // slots, 0 to 45.
  EXPECT_EQ(s->slot_count, c.number + 1);
  for (int k = 0; k < XS_FLAG_BITS; ++k) {
    const bool expected = std::find(c.bits.begin(), c.bits.end(), k) != c.bits.end();
    EXPECT_EQ(flag_bit(s, k), expected) << "flag bit " << k;
  }
  for (int k = 0; k < s->slot_count; ++k) {
    const xs_option_slot& slot = s->slots[k];
    // find_if takes the first entry for slot k, so a second entry for the same slot in a case
    // would never be checked.
    auto it = std::find_if(c.slots.begin(), c.slots.end(), [&](const slot_want& w) { return w.slot == k; });
    if (it == c.slots.end()) {
      EXPECT_EQ(slot.given, 0) << "slot " << k << " should not be given";
      continue;
    }
    EXPECT_NE(slot.given, 0) << "slot " << k;
    switch (it->kind) {
      case want::number:
        // Exact double equality holds because each expected value is the same literal the
        // statement text contains, for example 5.5 for df=5.5.
        EXPECT_EQ(slot.value.number, it->number) << "slot " << k;
        break;
      case want::missing:
        // A missing value is checked with the host predicate rather than equality, because only
        // its missing status matters here, not the particular value.
        EXPECT_TRUE(host_is_missing(slot.value.number)) << "slot " << k;
        break;
      case want::text:
        EXPECT_EQ(slot_text(slot), it->text) << "slot " << k;
        // The length must match the expected text byte for byte. Name literals are therefore
        // stored bare: 'my fit'n gives "my fit", which is 6 bytes, with no quotes and no n suffix.
        EXPECT_EQ(slot.value.length, static_cast<int64_t>(std::strlen(it->text))) << "slot " << k;
        break;
      case want::dataset:
        // Unlike plain text, a data-set slot keeps the name exactly as written, quotes and
        // trailing data-set options included. A non-null handle shows the parse also opened the
        // data set. The a, b, r and c inputs are created by the test environment.
        EXPECT_EQ(slot_text(slot), it->text) << "slot " << k;
        EXPECT_NE(slot.value.handle, nullptr) << "slot " << k;
        break;
    }
  }
}

// PROC options: DATA= fills slot 1, OUTLIB= fills slot 2, and DEBUG sets bit 1. In the last case
// DATA= appears twice and slot 1 ends up holding "b", so a repeated value option overwrites the
// earlier one.
TEST(CopulaStatements, ProcStatement) {
  const statement_case cases[] = {
      {"no options", "proc copula;", 0, "copula", 8, {}, {}},
      {"DATA= two-level name", "proc copula data=work.a;", 0, "copula", 8, {}, {dset(1, "work.a")}},
      {"DATA= name literal", "proc copula data='a'n;", 0, "copula", 8, {}, {dset(1, "'a'n")}},
      {"DATA= quoted two-level name", "proc copula data=\"work.b\";", 0, "copula", 8, {}, {dset(1, "\"work.b\"")}},
      {"OUTLIB=", "proc copula outlib=Mylib;", 0, "copula", 8, {}, {txt(2, "Mylib")}},
      {"hidden DEBUG", "proc copula debug;", 0, "copula", 8, {1}, {}},
      {"repeated DATA=, the last wins", "PROC COPULA data=a debug outlib=l DATA=b;", 0, "COPULA", 8, {1},
       {dset(1, "b"), txt(2, "l")}},
  };
  for (const auto& c : cases) check(c);
}

// The family is stored as a number in slot 3: normal 0, t 1, clayton 2, gumbel 3, frank 4. Flag
// bits and slots are numbered separately, so INIT= sets bit 11 while DF= stores into slot 11.
// INIT= sets its bit even when the parentheses are empty.
TEST(CopulaStatements, FitStatement) {
  const statement_case cases[] = {
      {"NORMAL", "proc copula; fit normal;", 1, "fit", 45, {}, {num(3, 0)}},
      {"T", "proc copula; fit t;", 1, "fit", 45, {}, {num(3, 1)}},
      {"CLAYTON", "proc copula; FIT Clayton;", 1, "FIT", 45, {}, {num(3, 2)}},
      {"GUMBEL", "proc copula; fit gumbel;", 1, "fit", 45, {}, {num(3, 3)}},
      {"FRANK", "proc copula; fit frank;", 1, "fit", 45, {}, {num(3, 4)}},
      {"NAME= and INIT=(THETA= COR=)", "proc copula; fit clayton(name=myfit init=(theta=2 cor=work.c));", 1,
       "fit", 45, {11}, {num(3, 2), txt(1, "myfit"), num(13, 2), dset(12, "work.c")}},
      {"INIT=(DF=)", "proc copula; fit t(init=(df=5.5));", 1, "fit", 45, {11}, {num(3, 1), num(11, 5.5)}},
      {"a negative THETA=", "proc copula; fit frank(init=(theta=-3));", 1, "fit", 45, {11},
       {num(3, 4), num(13, -3)}},
      {"empty INIT=()", "proc copula; fit t(init=());", 1, "fit", 45, {11}, {num(3, 1)}},
      {"options after /",
       "proc copula; fit gumbel / method=cal optmeth=nlp outcopula=work.oc outpseudo=work.op "
       "tolerance=0.5 itprint print=printall marginals=uniform;",
       1, "fit", 45, {3, 6, 13},
       {num(3, 3), num(2, 1), num(8, 1), dset(5, "work.oc"), dset(7, "work.op"), num(6, 0.5)}},
      {"OUTCOPULA= with data-set options kept as written",
       "proc copula; fit frank / outcopula=work.oc (label='Fitted copula' type=est);", 1, "fit", 45, {},
       {num(3, 4), dset(5, "work.oc (label='Fitted copula' type=est)")}},
      {"bits accumulate over repeated options",
       "proc copula; fit normal / method=mle optmeth=nlo print=noprint print=nocorr marginals=empirical;", 1,
       "fit", 45, {9, 14, 15}, {num(3, 0), num(2, 0), num(8, 0)}},
      {"the last TOLERANCE= wins", "proc copula; fit normal / tolerance=0.1 tolerance=1;", 1, "fit", 45, {},
       {num(3, 0), num(6, 1)}},
      {"PLOTS alone", "proc copula; fit normal / plots;", 1, "fit", 45, {10}, {num(3, 0)}},
      {"a list of requests", "proc copula; fit normal / PLOTS=(MATRIX(NVAR=ALL) SCATTER(NVAR=3));", 1, "fit", 45,
       {10, 21, 22, 27}, {num(3, 0), num(31, 3)}},
      {"hidden PLOT and MATRIXPLOT with DATA=", "proc copula; fit normal / plot=data=both matrixplot(nvar=4);", 1,
       "fit", 45, {10, 21}, {num(3, 0), num(35, 3), num(21, 4)}},
      {"SCATTERPLOT NVAR=ALL with DATA=ORIGINAL",
       "proc copula; fit normal / plots=(data=original scatterplot(nvar=all));", 1, "fit", 45, {10, 22, 29},
       {num(3, 0), num(35, 1)}},
      {"DATA=UNIFORM", "proc copula; fit normal / plots=data=uniform matrix;", 1, "fit", 45, {10, 21},
       {num(3, 0), num(35, 2)}},
      {"keywords are names where a name is wanted", "proc copula; fit t(name=normal);", 1, "fit", 45, {},
       {num(3, 1), txt(1, "normal")}},
      {"a NAME= literal", "proc copula; fit t(name='my fit'n);", 1, "fit", 45, {}, {num(3, 1), txt(1, "my fit")}},
  };
  // The PLOTS cases show how requests map. MATRIX sets bit 21 and SCATTER sets bit 22. NVAR=ALL
  // sets bit 27 under MATRIX and bit 29 under SCATTER. A numeric NVAR= goes to slot 21 under
  // MATRIX and slot 31 under SCATTER. DATA= stores ORIGINAL 1, UNIFORM 2 or BOTH 3 in slot 35.
  // Repeated PRINT= values each add a bit instead of replacing one another.
  for (const auto& c : cases) check(c);
}

// DEFINE: the copula name goes to slot 1 and the family to slot 3 with FIT's numbering. DF= goes
// to slot 11, COR= to slot 12 and THETA= to slot 13, whatever order they are written in. The name
// position accepts a family keyword, as in "define normal normal".
TEST(CopulaStatements, DefineStatement) {
  const statement_case cases[] = {
      {"T with DF= then COR=", "proc copula; define c1 t(df=4 cor=work.r);", 1, "define", 13, {},
       {txt(1, "c1"), num(3, 1), num(11, 4), dset(12, "work.r")}},
      {"COR= then THETA=", "proc copula; define c2 clayton(cor=work.r theta=1.5);", 1, "define", 13, {},
       {txt(1, "c2"), num(3, 2), num(13, 1.5), dset(12, "work.r")}},
      {"no parentheses", "proc copula; define c3 normal;", 1, "define", 13, {}, {txt(1, "c3"), num(3, 0)}},
      {"empty parentheses", "proc copula; define c4 frank();", 1, "define", 13, {}, {txt(1, "c4"), num(3, 4)}},
      {"a name that is also a family", "proc copula; define normal normal;", 1, "define", 13, {},
       {txt(1, "normal"), num(3, 0)}},
      {"THETA= alone", "proc copula; define g gumbel(theta=2);", 1, "define", 13, {},
       {txt(1, "g"), num(3, 3), num(13, 2)}},
  };
  for (const auto& c : cases) check(c);
}

// SIMULATE uses its own numbering, so the same word can land in a different place than in FIT:
// PLOTS sets bit 1 here, and slot 13 holds DISTRIBUTION= (PDF 1, CDF 0). SIMMETHOD= stores ELLIP
// 1, CONDIT 2 and MAR 3 in slot 9. The long spellings leave slot 9 not given at all. The
// abbreviation SIM is reported by its name as written.
TEST(CopulaStatements, SimulateStatement) {
  const statement_case cases[] = {
      {"all value options",
       "proc copula; simulate c1 / ndraws=1000 seed=42 simmethod=mar outuniform=work.u out=work.s "
       "tolerance=1.5 marginals=empirical;",
       1, "simulate", 35, {3},
       {txt(1, "c1"), num(8, 1000), num(7, 42), num(9, 3), dset(10, "work.u"), dset(11, "work.s"), num(12, 1.5)}},
      {"SIM and the long form Marshall store nothing", "proc copula; sim / simmeth=Marshall;", 1, "sim", 35, {}, {}},
      {"ELLIP", "proc copula; simulate / simmethod=ellip;", 1, "simulate", 35, {}, {num(9, 1)}},
      {"CONDIT", "proc copula; simulate / simmethod=condit;", 1, "simulate", 35, {}, {num(9, 2)}},
      {"ELLIPTICAL and CONDITIONAL store nothing", "proc copula; simulate / simmethod=elliptical simmethod=conditional;",
       1, "simulate", 35, {}, {}},
      {"a negative SEED= parses", "proc copula; simulate / seed=-5;", 1, "simulate", 35, {}, {num(7, -5)}},
      {"MARGINALS=UNIFORM and a plot list",
       "proc copula; simulate / marginals=uniform plots=(data=uniform scatter(nvar=all) distribution=pdf);", 1,
       "simulate", 35, {1, 2, 19, 22, 29}, {num(35, 2), num(13, 1)}},
      {"hidden PLOT with DISTRIBUTION=CDF", "proc copula; simulate / plot=matrix(nvar=2) distribution=cdf;", 1,
       "simulate", 35, {1, 19, 21}, {num(21, 2), num(13, 0)}},
      {"PLOTS alone", "proc copula; simulate x / plots;", 1, "simulate", 35, {1}, {txt(1, "x")}},
  };
  for (const auto& c : cases) check(c);
}

// NLOPTIONS has 81 slots, 0 to 80. TECHNIQUE, TECH, OMETHOD and OM all store into slot 41, and
// abbreviations such as NON, NO and TR are accepted. UPDATE/UPD codes go to slot 42. When aliases
// repeat, the last value wins: "version=1 vs=3" leaves 3. Options with an optional second number
// put that number in a slot in the 70s, for example MAXSTEP in 78 and MAXITER in 77, and '.' there
// is accepted as missing. DAMPSTEP sets bit 1 even when DS= also supplies a value.
TEST(CopulaStatements, NloptionsStatement) {
  const statement_case cases[] = {
      {"TECHNIQUE=NONE", "proc copula; nloptions technique=none;", 1, "nloptions", 80, {}, {num(41, 1)}},
      {"TECH=NON", "proc copula; nloptions tech=non;", 1, "nloptions", 80, {}, {num(41, 1)}},
      {"OMETHOD=NO", "proc copula; nloptions ometHOD=no;", 1, "nloptions", 80, {}, {num(41, 1)}},
      {"OM=TR", "proc copula; nloptions om=tr;", 1, "nloptions", 80, {}, {num(41, 2)}},
      {"TRUREG", "proc copula; nloptions tech=trureg;", 1, "nloptions", 80, {}, {num(41, 2)}},
      {"NEWRAP", "proc copula; nloptions tech=newrap;", 1, "nloptions", 80, {}, {num(41, 3)}},
      {"NRA", "proc copula; nloptions tech=nra;", 1, "nloptions", 80, {}, {num(41, 3)}},
      {"NRRIDG", "proc copula; nloptions tech=nrridg;", 1, "nloptions", 80, {}, {num(41, 4)}},
      {"NRR", "proc copula; nloptions tech=nrr;", 1, "nloptions", 80, {}, {num(41, 4)}},
      {"OLDRAP", "proc copula; nloptions tech=oldrap;", 1, "nloptions", 80, {}, {num(41, 6)}},
      {"ONR", "proc copula; nloptions tech=onr;", 1, "nloptions", 80, {}, {num(41, 6)}},
      {"LEVMAR", "proc copula; nloptions tech=levmar;", 1, "nloptions", 80, {}, {num(41, 8)}},
      {"LM", "proc copula; nloptions tech=lm;", 1, "nloptions", 80, {}, {num(41, 8)}},
      {"MARQUARDT", "proc copula; nloptions tech=marquardt;", 1, "nloptions", 80, {}, {num(41, 8)}},
      {"DBLDOG", "proc copula; nloptions tech=dbldog;", 1, "nloptions", 80, {}, {num(41, 9)}},
      {"DD", "proc copula; nloptions tech=dd;", 1, "nloptions", 80, {}, {num(41, 9)}},
      {"QUANEW", "proc copula; nloptions tech=quanew;", 1, "nloptions", 80, {}, {num(41, 10)}},
      {"QN", "proc copula; nloptions tech=qn;", 1, "nloptions", 80, {}, {num(41, 10)}},
      {"HYQUAN", "proc copula; nloptions tech=hyquan;", 1, "nloptions", 80, {}, {num(41, 12)}},
      {"HQN", "proc copula; nloptions tech=hqn;", 1, "nloptions", 80, {}, {num(41, 12)}},
      {"CONGRA", "proc copula; nloptions tech=congra;", 1, "nloptions", 80, {}, {num(41, 13)}},
      {"CG", "proc copula; nloptions tech=cg;", 1, "nloptions", 80, {}, {num(41, 13)}},
      {"NMSIMP", "proc copula; nloptions tech=nmsimp;", 1, "nloptions", 80, {}, {num(41, 14)}},
      {"NMS", "proc copula; nloptions tech=nms;", 1, "nloptions", 80, {}, {num(41, 14)}},
      {"NMSIM2", "proc copula; nloptions tech=nmsim2;", 1, "nloptions", 80, {}, {num(41, 15)}},
      {"NM2", "proc copula; nloptions tech=nm2;", 1, "nloptions", 80, {}, {num(41, 15)}},
      {"QUADAS", "proc copula; nloptions tech=quadas;", 1, "nloptions", 80, {}, {num(41, 16)}},
      {"QAS", "proc copula; nloptions tech=qas;", 1, "nloptions", 80, {}, {num(41, 16)}},
      {"LICOMP", "proc copula; nloptions tech=licomp;", 1, "nloptions", 80, {}, {num(41, 20)}},
      {"LCP", "proc copula; nloptions tech=lcp;", 1, "nloptions", 80, {}, {num(41, 20)}},
      {"VMCWD", "proc copula; nloptions tech=vmcwd;", 1, "nloptions", 80, {}, {num(41, 21)}},
      {"UPDATE=DBFGS", "proc copula; nloptions update=dbfgs;", 1, "nloptions", 80, {}, {num(42, 1)}},
      {"UPD=DDFP", "proc copula; nloptions upd=ddfp;", 1, "nloptions", 80, {}, {num(42, 2)}},
      {"BFGS", "proc copula; nloptions update=bfgs;", 1, "nloptions", 80, {}, {num(42, 6)}},
      {"DFP", "proc copula; nloptions update=dfp;", 1, "nloptions", 80, {}, {num(42, 7)}},
      {"PB", "proc copula; nloptions update=pb;", 1, "nloptions", 80, {}, {num(42, 11)}},
      {"FR", "proc copula; nloptions update=fr;", 1, "nloptions", 80, {}, {num(42, 12)}},
      {"PR", "proc copula; nloptions update=pr;", 1, "nloptions", 80, {}, {num(42, 13)}},
      {"CD", "proc copula; nloptions update=cd;", 1, "nloptions", 80, {}, {num(42, 14)}},
      {"VERSION, VS", "proc copula; nloptions version=1 vs=3;", 1, "nloptions", 80, {}, {num(43, 3)}},
      {"LINESEARCH and aliases", "proc copula; nloptions linesearch=2 lis=3 smethod=4 sm=8;", 1, "nloptions", 80,
       {}, {num(40, 8)}},
      {"INSTEP", "proc copula; nloptions instep=0.5;", 1, "nloptions", 80, {}, {num(25, 0.5)}},
      {"SALPHA", "proc copula; nloptions salpha=2;", 1, "nloptions", 80, {}, {num(25, 2)}},
      {"RADIUS", "proc copula; nloptions radius=3;", 1, "nloptions", 80, {}, {num(25, 3)}},
      {"LSPRECISION", "proc copula; nloptions lsprecision=0.1;", 1, "nloptions", 80, {}, {num(29, 0.1)}},
      {"LSP SPRECISION SP", "proc copula; nloptions lsp=1 sprecision=2 sp=0.25;", 1, "nloptions", 80, {},
       {num(29, 0.25)}},
      {"MAXSTEP with its second value", "proc copula; nloptions maxstep=2 5;", 1, "nloptions", 80, {},
       {num(32, 2), num(78, 5)}},
      {"MAXSTEP alone", "proc copula; nloptions maxstep=2.5;", 1, "nloptions", 80, {}, {num(32, 2.5)}},
      {"DAMPSTEP alone", "proc copula; nloptions dampstep;", 1, "nloptions", 80, {1}, {}},
      {"DS=", "proc copula; nloptions ds=0.5;", 1, "nloptions", 80, {1}, {num(10, 0.5)}},
      {"INFSTEP", "proc copula; nloptions infstep=3;", 1, "nloptions", 80, {}, {num(23, 3)}},
      {"MAXITER with a missing second", "proc copula; nloptions maxiter=100 .;", 1, "nloptions", 80, {},
       {num(31, 100), miss(77)}},
      {"MAXIT missing", "proc copula; nloptions maxit=.;", 1, "nloptions", 80, {}, {miss(31)}},
      {"MAXFUNC", "proc copula; nloptions maxfunc=500;", 1, "nloptions", 80, {}, {num(30, 500)}},
      {"MAXFU", "proc copula; nloptions maxfu=50;", 1, "nloptions", 80, {}, {num(30, 50)}},
      {"ABSFCONV with n", "proc copula; nloptions absfconv=1e-5 3;", 1, "nloptions", 80, {},
       {num(2, 1e-5), num(70, 3)}},
      {"ABSFTOL", "proc copula; nloptions absftol=0.5;", 1, "nloptions", 80, {}, {num(2, 0.5)}},
      {"ABSGCONV with n", "proc copula; nloptions absgconv=1e-6 2;", 1, "nloptions", 80, {},
       {num(3, 1e-6), num(71, 2)}},
      {"ABSGTOL", "proc copula; nloptions absgtol=1;", 1, "nloptions", 80, {}, {num(3, 1)}},
      {"ABSXCONV with n", "proc copula; nloptions absxconv=1e-7 2;", 1, "nloptions", 80, {},
       {num(4, 1e-7), num(72, 2)}},
      {"ABSXTOL", "proc copula; nloptions absxtol=1;", 1, "nloptions", 80, {}, {num(4, 1)}},
      {"GCONV with n", "proc copula; nloptions gconv=1e-8 4;", 1, "nloptions", 80, {}, {num(20, 1e-8), num(76, 4)}},
      {"GTOL", "proc copula; nloptions gtol=1;", 1, "nloptions", 80, {}, {num(20, 1)}},
      {"XCONV with n", "proc copula; nloptions xconv=0.01 2;", 1, "nloptions", 80, {}, {num(45, 0.01), num(79, 2)}},
      {"XTOL", "proc copula; nloptions xtol=1;", 1, "nloptions", 80, {}, {num(45, 1)}},
      {"FCONV with n", "proc copula; nloptions fconv=0.5 6;", 1, "nloptions", 80, {}, {num(12, 0.5), num(74, 6)}},
      {"FTOL", "proc copula; nloptions ftol=1;", 1, "nloptions", 80, {}, {num(12, 1)}},
      {"FCONV2 with n", "proc copula; nloptions fconv2=0.5 6;", 1, "nloptions", 80, {}, {num(11, 0.5), num(73, 6)}},
      {"FTOL2", "proc copula; nloptions ftol2=1;", 1, "nloptions", 80, {}, {num(11, 1)}},
      {"GCONV2 with n", "proc copula; nloptions gconv2=0.5 6;", 1, "nloptions", 80, {}, {num(19, 0.5), num(75, 6)}},
      {"GTOL2", "proc copula; nloptions gtol2=1;", 1, "nloptions", 80, {}, {num(19, 1)}},
      {"ABSCONV takes any number", "proc copula; nloptions absconv=-5;", 1, "nloptions", 80, {}, {num(1, -5)}},
      {"ABSTOL", "proc copula; nloptions abstol=2;", 1, "nloptions", 80, {}, {num(1, 2)}},
      {"MAXTIME FSIZE XSIZE", "proc copula; nloptions maxtime=60 fsize=1 xsize=0;", 1, "nloptions", 80, {},
       {num(33, 60), num(17, 1), num(46, 0)}},
      {"MINITER MINIT", "proc copula; nloptions miniter=1 minit=2;", 1, "nloptions", 80, {}, {num(34, 2)}},
      {"RESTART and aliases", "proc copula; nloptions restart=1 rest=2 nrestart=3 nrest=4;", 1, "nloptions", 80, {},
       {num(37, 4)}},
      {"INHESSIAN alone", "proc copula; nloptions inhessian;", 1, "nloptions", 80, {6}, {}},
      {"INHESS=", "proc copula; nloptions inhess=2;", 1, "nloptions", 80, {6}, {num(24, 2)}},
      {"HESLOAD=", "proc copula; nloptions hesload=3;", 1, "nloptions", 80, {6}, {num(24, 3)}},
      {"SINGULAR SING", "proc copula; nloptions singular=0.5 sing=1;", 1, "nloptions", 80, {}, {num(39, 1)}},
      {"HESCAL HS", "proc copula; nloptions hescal=0 hs=3;", 1, "nloptions", 80, {}, {num(22, 3)}},
      {"ASINGULAR MSINGULAR VSINGULAR", "proc copula; nloptions asingular=1 msingular=2 vsingular=3;", 1,
       "nloptions", 80, {}, {num(5, 1), num(35, 2), num(44, 3)}},
      {"ASING MSING VSING", "proc copula; nloptions asing=4 msing=5 vsing=6;", 1, "nloptions", 80, {},
       {num(5, 4), num(35, 5), num(44, 6)}},
      {"DIAHES", "proc copula; nloptions diahes;", 1, "nloptions", 80, {2}, {}},
      {"LCEPSILON and aliases", "proc copula; nloptions lcepsilon=1 lceps=2 lce=3;", 1, "nloptions", 80, {},
       {num(27, 3)}},
      {"LCDEACT takes any number", "proc copula; nloptions lcdeact=-1;", 1, "nloptions", 80, {}, {num(26, -1)}},
      {"LCD DEACTOL", "proc copula; nloptions lcd=1 deactol=2;", 1, "nloptions", 80, {}, {num(26, 2)}},
      {"LCSINGULAR and aliases", "proc copula; nloptions lcsingular=1 lcsing=2 lcs=3 ldctol=4;", 1, "nloptions", 80,
       {}, {num(28, 4)}},
      {"COVFUZZ RANDOM", "proc copula; nloptions covfuzz=0.5 random=7;", 1, "nloptions", 80, {},
       {num(47, 0.5), num(36, 7)}},
      {"SOCKET=", "proc copula; nloptions socket=srv1;", 1, "nloptions", 80, {}, {txt(48, "srv1")}},
      {"print keywords", "proc copula; nloptions nomiss noprint pall phistory plong pshort psummary phistparms;", 1,
       "nloptions", 80, {7, 8, 9, 10, 12, 13, 14, 17}, {}},
      {"print aliases", "proc copula; nloptions nop all history long short summary;", 1, "nloptions", 80,
       {8, 9, 10, 12, 13, 14}, {}},
      {"hidden print aliases", "proc copula; nloptions phis psh psum;", 1, "nloptions", 80, {10, 13, 14}, {}},
      {"a date constant is a number", "proc copula; nloptions maxtime='01jan1960'd;", 1, "nloptions", 80, {},
       {num(33, 0)}},
  };
  for (const auto& c : cases) check(c);
}

// statements() returns the nodes in source order, and each node records the source line it began
// on (1 to 6 here). Each FIT gets its own node with its own slots, normal 0 and t 1. The block's
// current pointer is left on the last statement parsed.
TEST(CopulaStatements, StatementsChainInSourceOrder) {
  CopulaParse p(
      "proc copula data=a;\n"
      "  var x y;\n"
      "  fit normal;\n"
      "  fit t;\n"
      "  simulate / ndraws=10;\n"
      "  nloptions tech=qn;\n");
  ASSERT_EQ(p.status(), 0) << p.log().all();
  auto all = p.statements();
  ASSERT_EQ(all.size(), 6u);
  const char* names[] = {"copula", "var", "fit", "fit", "simulate", "nloptions"};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(statement_name(all[i]), names[i]);
    EXPECT_EQ(all[i]->line, static_cast<int>(i) + 1);
  }
  EXPECT_EQ(all[2]->slots[3].value.number, 0);
  EXPECT_EQ(all[3]->slots[3].value.number, 1);
  EXPECT_EQ(p.block()->current, all.back());
}

// A VAR test case: the step text and the names the list must hold, in order.
struct list_case {
  const char* text;
  std::vector<std::string> names;
};

// The VAR list lives in slot 1 of statement 1, whose number is 2. A range expands using the first
// name's spelling and digit width: "X1 - x3" gives X2 and X3 in capitals, and x01-x03 keeps the
// zero padding. Duplicates are kept. Keywords such as by and data are accepted as names.
TEST(CopulaStatements, VarList) {
  const list_case cases[] = {
      {"proc copula; var a b c;", {"a", "b", "c"}},
      {"proc copula; var x1-x3 y;", {"x1", "x2", "x3", "y"}},
      {"proc copula; var X1 - x3;", {"X1", "X2", "X3"}},
      {"proc copula; var 'my var'n z;", {"my var", "z"}},
      {"proc copula; var t normal by data;", {"t", "normal", "by", "data"}},
      {"proc copula; var x01-x03;", {"x01", "x02", "x03"}},
      {"proc copula; var a a;", {"a", "a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CopulaParse p(c.text);
    ASSERT_EQ(p.status(), 0) << p.log().all();
    xs_statement* v = p.statement(1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->number, 2);
    EXPECT_EQ(statement_name(v), "var");
    const xs_option_slot& slot = v->slots[1];
    EXPECT_NE(slot.given, 0);
    EXPECT_EQ(slot.value.count, static_cast<int32_t>(c.names.size()));
    EXPECT_EQ(list_names(slot), c.names);
  }
}

TEST(CopulaStatements, VarListSpansBlocks) {
  // 1000 names of 5 or 6 bytes each overflow the first 4080-byte block.
  CopulaParse p("proc copula; var v1-v1000;");
  ASSERT_EQ(p.status(), 0) << p.log().all();
  const xs_option_slot& slot = p.statement(1)->slots[1];
  ASSERT_EQ(slot.value.count, 1000);
  auto names = list_names(slot);
  ASSERT_EQ(names.size(), 1000u);
  EXPECT_EQ(names.front(), "v1");
  EXPECT_EQ(names[499], "v500");
  EXPECT_EQ(names.back(), "v1000");
  // A non-null next pointer shows that a second block was chained. Because list_names walks that
  // chain, names[499] and the last name also check that order survives the block boundary.
  EXPECT_NE(static_cast<const xs_name_block*>(slot.text)->next, nullptr);
}

// Expected BY item. The cases give form numbers: 1 plain name, 2 a-b, 3 c--d, 4 -numeric-, 5
// -character- or -char-, 6 name-prefix k:, 7 _numeric_, 8 _character_ or _char_, 9 _all_. name2 is
// the range's upper end and is null otherwise.
struct by_want {
  const char* name;
  const char* name2;
  int form;
  bool descending;
};

struct by_case {
  const char* text;
  bool notsorted;
  std::vector<by_want> items;
};

// The parsed BY list is read from slot 0 of the PROC statement, statement 0, while the BY node is
// still the second statement. NOTSORTED anywhere in the list sets a flag on the whole list.
// DESCENDING marks only the item that follows it, as "descending a b" shows.
TEST(CopulaStatements, ByList) {
  const by_case cases[] = {
      {"proc copula; by a;", false, {{"a", nullptr, 1, false}}},
      {"proc copula; by descending a b;", false, {{"a", nullptr, 1, true}, {"b", nullptr, 1, false}}},
      {"proc copula; by notsorted a;", true, {{"a", nullptr, 1, false}}},
      {"proc copula; by a notsorted descending b;", true, {{"a", nullptr, 1, false}, {"b", nullptr, 1, true}}},
      {"proc copula; by a - b c -- d e -numeric- f g -character- h i -char- j k: _numeric_ _character_ _char_ _all_;",
       false,
       {{"a", "b", 2, false},
        {"c", "d", 3, false},
        {"e", "f", 4, false},
        {"g", "h", 5, false},
        {"i", "j", 5, false},
        {"k", nullptr, 6, false},
        {nullptr, nullptr, 7, false},
        {nullptr, nullptr, 8, false},
        {nullptr, nullptr, 8, false},
        {nullptr, nullptr, 9, false}}},
      {"proc copula; by 'x y'n descending _all_;", false, {{"x y", nullptr, 1, false}, {nullptr, nullptr, 9, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CopulaParse p(c.text);
    ASSERT_EQ(p.status(), 0) << p.log().all();
    ASSERT_EQ(p.statements().size(), 2u);
    EXPECT_EQ(statement_name(p.statement(1)), "by");
    const xs_option_slot& slot = p.statement(0)->slots[0];
    ASSERT_NE(slot.given, 0);
    auto* list = static_cast<const xs_by_list*>(slot.text);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(slot.value.count, static_cast<int32_t>(c.items.size()));
    ASSERT_EQ(list->count, static_cast<int32_t>(c.items.size()));
    EXPECT_EQ(list->notsorted != 0, c.notsorted);
    EXPECT_EQ(list->numbers, nullptr);  // resolved against DATA= later
    for (size_t i = 0; i < c.items.size(); ++i) {
      SCOPED_TRACE("item " + std::to_string(i));
      const xs_by_item& it = list->items[i];
      const by_want& w = c.items[i];
      EXPECT_EQ(it.form, w.form);
      EXPECT_EQ(it.descending != 0, w.descending);
      if (w.name) {
        ASSERT_NE(it.name, nullptr);
        EXPECT_STREQ(it.name, w.name);
        EXPECT_EQ(it.name_len, static_cast<int16_t>(std::strlen(w.name)));
      } else {
        EXPECT_EQ(it.name, nullptr);
      }
      if (w.name2) {
        ASSERT_NE(it.name2, nullptr);
        EXPECT_STREQ(it.name2, w.name2);
      } else {
        EXPECT_EQ(it.name2, nullptr);
      }
    }
  }
}

// The restriction actions go to the procedure's routine: record them.
struct recorded {
  int kind;
  int arg;
  std::string token;
  int token_class;
  double value;
};

// Keeps each action together with the statement that was current and the context pointer seen at
// the time of the call, so the test can confirm both are passed through.
struct recorder {
  std::vector<recorded> calls;
  std::vector<const xs_statement*> statements;
  std::vector<void*> contexts;
};

// args[0] is recorded as -1 when the action has no arguments. xtoknum yields the token's number,
// or a missing value for a token that is not numeric. Returning 0 lets the parse go on; a nonzero
// return becomes the parse status, as the last test shows.
int record_action(xs_parse_state* st, const xs_token* tok, const xs_action* act) {
  auto* r = static_cast<recorder*>(st->context);
  r->calls.push_back({act->kind, act->argc > 0 ? act->args[0] : -1, std::string(tok->text, tok->length),
                      tok->klass, xtoknum(tok)});
  r->statements.push_back(st->proc->current);
  r->contexts.push_back(st->context);
  return 0;
}

// The expected action sequence as (kind, first argument) pairs, and the texts of the name and
// number operands in source order.
struct bounds_case {
  const char* text;
  std::vector<std::pair<int, int>> actions;     // kind, argument
  std::vector<std::string> operands;            // tokens of the 44 and 47 actions, in order
};

// BOUNDS sets no flag bits and stores nothing itself; each restriction is delivered through the
// routine instead. Every comma-separated restriction is wrapped in a 41/42 pair, and actions
// follow source order. Operators map to kind 45 arguments: >= or ge 8, <= or le 9, > or gt 10, <
// or lt 11. A range p1 - p3 gives two 47 actions, with arguments 0 and 1.
TEST(CopulaStatements, BoundsHandsRestrictionActionsToTheProcedure) {
  const bounds_case cases[] = {
      {"proc copula; bounds 0 < theta < 10;",
       {{41, 3}, {44, 5}, {45, 11}, {47, 0}, {45, 11}, {44, 5}, {42, 3}},
       {"0", "theta", "10"}},
      {"proc copula; bounds theta > 0, theta < 10;",
       {{41, 3}, {47, 0}, {45, 10}, {44, 5}, {42, 3}, {41, 3}, {47, 0}, {45, 11}, {44, 5}, {42, 3}},
       {"theta", "0", "theta", "10"}},
      {"proc copula; bound p1 - p3 ge -1;", {{41, 3}, {47, 0}, {47, 1}, {45, 8}, {44, 5}, {42, 3}}, {"p1", "p3", "-1"}},
      {"proc copula; bounds theta >= 1 le 2.5;", {{41, 3}, {47, 0}, {45, 8}, {44, 5}, {45, 9}, {44, 5}, {42, 3}},
       {"theta", "1", "2.5"}},
      {"proc copula; bounds a b gt 0 lt 1 <= 2;",
       {{41, 3}, {47, 0}, {47, 0}, {45, 10}, {44, 5}, {45, 11}, {44, 5}, {45, 9}, {44, 5}, {42, 3}},
       {"a", "b", "0", "1", "2"}},
      {"proc copula; bounds 'the ta'n > 0 , x.y <= 1;",
       {{41, 3}, {47, 0}, {45, 10}, {44, 5}, {42, 3}, {41, 3}, {47, 0}, {45, 9}, {44, 5}, {42, 3}},
       {"'the ta'n", "0", "x.y", "1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    recorder rec;
    CopulaParse p(c.text, record_action, &rec);
    ASSERT_EQ(p.status(), 0) << p.log().all();
    xs_statement* b = p.statement(1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->number, 4);
    for (int k = 0; k < XS_FLAG_BITS; ++k) EXPECT_FALSE(flag_bit(b, k));
    ASSERT_EQ(rec.calls.size(), c.actions.size());
    std::vector<std::string> operands;
    for (size_t i = 0; i < rec.calls.size(); ++i) {
      EXPECT_EQ(rec.calls[i].kind, c.actions[i].first) << "call " << i;
      EXPECT_EQ(rec.calls[i].arg, c.actions[i].second) << "call " << i;
      EXPECT_EQ(rec.statements[i], b);
      EXPECT_EQ(rec.contexts[i], &rec);
      // Operand text stays exactly as written, so 'the ta'n keeps its quotes and x.y passes
      // through whole.
      if (rec.calls[i].kind == 44 || rec.calls[i].kind == 47) operands.push_back(rec.calls[i].token);
      if (rec.calls[i].kind == 44) {
        // A 44 operand's numeric value must match its text, so "-1" arrives as one token worth -1
        // rather than a minus sign followed by 1.
        EXPECT_EQ(rec.calls[i].value, std::stod(rec.calls[i].token));
      }
    }
    EXPECT_EQ(operands, c.operands);
  }
}

TEST(CopulaStatements, ProcedureRoutineStatusBecomesTheParseStatus) {
  // The routine fails on the first kind 47 action, at p1, and the status it returns, 3000, must
  // surface unchanged as both status and rc.
  auto fail = [](xs_parse_state*, const xs_token*, const xs_action* act) { return act->kind == 47 ? 3000 : 0; };
  CopulaParse p("proc copula; bounds p1 - q3 >= 0;", fail);
  EXPECT_EQ(p.status(), 3000);
  EXPECT_EQ(p.rc(), 3000);
}

}  // namespace
