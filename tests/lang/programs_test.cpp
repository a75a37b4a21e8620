// A table of small programs and what they leave: data sets, symbols, errors.
#include <cstring>

#include "core/control.h"
#include "lang_fixture.h"
#include "zok/dataset.h"

namespace {

using lang_test::Environment;
using lang_test::Library;
using lang_test::LogLines;

// A file written into the library before the environment starts. name is relative to the library
// directory, so "work/m.csv" lands in WORK, which Library places beside T.
struct fixture_file {
  const char* name;
  const char* text;
};

// One row of the table. The fields after status default to empty or null, so a case may stop its
// initializer early. LeaveWhatTheyWrite decides from member, csv and status which checks apply.
struct program_case {
  const char* title;
  std::vector<fixture_file> files;  // written into library T first
  const char* program;
  // Compared exactly with the run's return. 0 also requires that no ERROR line was logged; any
  // other value requires exactly one.
  int32_t status;
  // Looked up as written. A missing symbol reads "(undefined)", and values keep their blanks, so a
  // number put by CALL SYMPUT appears right-aligned in 12 columns.
  std::vector<std::pair<const char*, const char*>> symbols;  // name, value
  // Relative to the library directory, like fixture_file::name, so "work/m" checks a WORK data
  // set.
  const char* member = nullptr;  // a data set of T to check
  // With member set and csv null, the member must not exist after the run, as when a failing step
  // writes nothing.
  const char* csv = nullptr;     // its CSV text; null: it must not exist
  // Compared only when csv is also set, in the form Library::layout produces.
  const char* layout = nullptr;  // its variables (see Library::layout)
  // Searched for in the joined log, so a message wrapped over several lines still matches. Every
  // case with a nonzero status gives one.
  const char* error = nullptr;   // a text the one ERROR line holds
};

// Both files share column a. Concatenating them yields a, b, c, with c as $9 because "long text"
// has nine characters.
const fixture_file kPrices = {"p.csv", "a,b\n1,x\n2,y\n"};
const fixture_file kQuotes = {"q.csv", "a,c\n3,long text\n"};

// Each case runs in a fresh library and environment. In "%let b = &a.2" the dot ends the
// reference, giving "12". &&v&i with i = 2 first becomes &v2, then y. indexw(s, 'BETA') gives 0
// because BETA stands only inside XBETA and BETAX, while indexw('XBETA BETA', 'BETA') gives 7,
// where the whole word starts.
const std::vector<program_case> kCases = {
    // ---- macro processor ----
    {"let and references",
     {},
     "%let a = 1;\n%let b = &a.2;\n%let c=  spaced  out  ;",
     0,
     {{"A", "1"}, {"B", "12"}, {"C", "spaced  out"}}},
    {"double ampersands index a family of symbols",
     {},
     "%let n = 3; %let v1 = x; %let v2 = y; %let v3 = z;\n"
     "%macro all; %do i = 1 %to &n; &&v&i %end; %mend all;\n"
     "%let list = %all;",
     0,
     {{"LIST", "x  y  z"}, {"I", "(undefined)"}}},
    {"positional parameters and nested calls",
     {},
     "%macro inner(x); <&x> %mend;\n%macro outer(a, b); %inner(&b)&a %mend outer;\n"
     "%let r = %outer(1, two);\n%let s = %outer(3);",
     0,
     {{"R", "<two> 1"}, {"S", "<> 3"}}},
    {"references resolve in double quotes, not in single quotes",
     {},
     "%let a = 5;\ndata t.out; x = \"&a\"; y = '&a'; run;",
     0,
     {},
     "out",
     "x,y\n5,&a\n"},
    {"doubled percent signs stand for one",
     {},
     "%%let a = 7;",
     0,
     {{"A", "7"}}},
    {"comments of every kind",
     {},
     "/* '; /* \"; /* */ ; run;\n* %let a = 1;\n%* %let b = 2;\n%let c = 3; /* %let d = 4; */",
     0,
     {{"A", "(undefined)"}, {"B", "(undefined)"}, {"C", "3"}, {"D", "(undefined)"}}},
    {"a %LET inside a macro sets the global symbol that exists",
     {},
     "%let g = 0;\n%macro m; %let g = 1; %let l = 2; %mend;\n%m",
     0,
     {{"G", "1"}, {"L", "(undefined)"}}},

    // ---- DATA step ----
    {"assignments and explicit output",
     {},
     "data t.out; x = 1; y = \"ab\"; output; x = x * 2 + 1; output; run;",
     0,
     {},
     "out",
     "x,y\n1,ab\n3,ab\n",
     "x 8; y $2"},
    {"set concatenates over the union of the variables",
     {kPrices, kQuotes},
     "data t.r; set t.p t.q; run;",
     0,
     {},
     "r",
     "a,b,c\n1,x,\n2,y,\n3,,long text\n",
     "a 8; b $1; c $9"},
    {"a character variable takes the longest length of the data sets",
     {{"s1.csv", "s\nab\n"}, {"s2.csv", "s\nabcdef\n"}},
     "data t.r; set t.s1 t.s2; run;",
     0,
     {},
     "r",
     "s\nab\nabcdef\n",
     "s $6"},
    {"a LENGTH before SET fixes the length",
     {{"s1.csv", "s\nab\n"}, {"s2.csv", "s\nabcdef\n"}},
     "data t.r; length s $ 3; set t.s1 t.s2; run;",
     0,
     {},
     "r",
     "s\nab\nabc\n",
     "s $3"},
    // ---- words and blank-padded texts ----
    {"INDEXW finds whole words only, never a word's prefix or suffix",
     {},
     "data t.out; length s $ 26; s = 'ALPHA LONGNAME XBETA BETAX';\n"
     "prefix = indexw(s, 'LONG'); suffix = indexw(s, 'NAME'); whole = indexw(s, 'LONGNAME');\n"
     "first = indexw(s, 'ALPHA'); last = indexw(s, 'BETAX'); inner = indexw(s, 'BETA');\n"
     "later = indexw('XBETA BETA', 'BETA'); earlier = indexw('BETAX BETA', 'BETA');\n"
     "padded = indexw(s, '  LONGNAME  '); longer = indexw('AB', 'ABC'); run;",
     0,
     {},
     "out",
     "s,prefix,suffix,whole,first,last,inner,later,earlier,padded,longer\n"
     "ALPHA LONGNAME XBETA BETAX,0,0,7,1,22,0,7,7,7,0\n"},
    {"texts are padded with blanks: assigned, read, and never set",
     {{"s.csv", "s\nab\nabcdef\n"}},
     "data t.out; length x $ 5 never $ 4; set t.s; x = 'ab';\n"
     "lx = length(x); ls = length(s); ln = length(never);\n"
     "wx = indexw(x, 'ab'); ws = indexw(s, 'ab'); run;",
     0,
     {},
     "out",
     "x,never,s,lx,ls,ln,wx,ws\nab,,ab,2,2,1,1,1\nab,,abcdef,2,6,1,1,0\n"},
    {"input options drop and rename, output options drop and rename",
     {{"w.csv", "k,drop1,old,v\n1,9,u,2\n"}},
     "data t.r(drop = v nothere rename=(k = key nothere2 = z)); set t.w(drop=drop1 rename=(old = new)); "
     "w = v * 10; run;",
     0,
     {},
     "r",
     "key,new,w\n1,u,20\n",
     "key 8; new $1; w 8"},
    {"variables read keep their values, computed ones start missing",
     {{"n.csv", "a\n1\n2\n"}},
     "data t.r; set t.n; if a = 1 then b = 5; c = a; run;",
     0,
     {},
     "r",
     "a,b,c\n1,5,1\n2,.,2\n"},
    {"if-then-else, do loops and blocks",
     {},
     "data t.r; do i = 1 to 3; if i = 2 then do; k = \"two\"; output; end; else output; end; run;",
     0,
     {},
     "r",
     "i,k\n1,\n2,two\n3,two\n"},  // k starts missing once per pass, not per loop
    {"comparisons, and, or, missing values",
     {},
     "data t.r; m = .; a = (m < 0) and (1 ^= 2); b = (\"ab\" = \"ab  \") or 0; c = -m; "
     "d = 1 / 0; e = ._ < .; f = 2 >= 3; g = 'b' gt 'a'; run;",
     0,
     {},
     "r",
     "m,a,b,c,d,e,f,g\n.,1,1,.,.,1,0,1\n"},
    {"format and length are kept in the sidecar",
     {},
     "data t.r; length s $ 10 n 8; format d date9. s $char10.; d = 0; s = 'x'; n = 1; run;",
     0,
     {},
     "r",
     "s,n,d\nx,1,0\n",
     "s $10 $CHAR10.; n 8; d 8 DATE9."},
    {"modify rewrites the data set in place",
     {{"m.csv", "OutputVariable,v\nloss,1\nPL,2\n"}},
     "DATA T.M; MODIFY T.M; OUTPUTVARIABLE = UPCASE(OUTPUTVARIABLE); RUN;",
     0,
     {},
     "m",
     "OutputVariable,v\nLOSS,1\nPL,2\n"},
    {"modify words case-blind, a one-level name in WORK",
     {{"work/m.csv", "OutputVariable,v\nloss,1\n"}},
     "data m; Modify M; outputvariable = upcase(OutputVariable); run;",
     0,
     {},
     "work/m",
     "OutputVariable,v\nLOSS,1\n"},
    {"modify of a data set that does not exist",
     {},
     "DATA T.NONE; MODIFY T.NONE; OUTPUTVARIABLE = UPCASE(OUTPUTVARIABLE); RUN;",
     -2,
     {},
     "none",
     nullptr,
     nullptr,
     "T.NONE"},
    {"UPCASE of a numeric OutputVariable leaves the data set as it was",
     {{"m.csv", "OutputVariable,v\n1,2\n"}},
     "DATA T.M; MODIFY T.M; OUTPUTVARIABLE = UPCASE(OUTPUTVARIABLE); RUN;",
     -1,
     {},
     "m",
     "OutputVariable,v\n1,2\n",
     nullptr,
     "UPCASE"},
    {"the data set functions and CALL SYMPUT",
     {{"v.csv", "alpha,b,longname\n1,x,2\n"}},
     "%let maxlen = 8;\n"
     "data _null_; maxlen = 3; varlist = upcase(\" ALPHA LONGNAME \"); dsid = open(\"t.v\");\n"
     "if dsid then do; nvars = attrn(dsid, 'NVARS'); do i = 1 to nvars;\n"
     "varname = upcase(varname(dsid,i)); idx = indexw(varlist, varname);\n"
     "if idx then do; varlen = length(varname); maxlen = max(maxlen, varlen); end; end;\n"
     "rc = close(dsid); end; call symput('maxlen', maxlen); call symput('nv', varlen(dsid, 3)); run;\n"
     "%let outvar_maxlength = &maxlen;",
     -2,  // VARLEN after CLOSE: not an open data set; what ran before stays
     {{"MAXLEN", "           8"}, {"OUTVAR_MAXLENGTH", "(undefined)"}},
     nullptr,
     nullptr,
     nullptr,
     "identifier given to VARLEN"},
    {"CALL SYMPUT of a number is right-aligned in 12 columns",
     {{"v.csv", "alpha,b,longname\n1,x,2\n"}},
     "%let maxlen = 8;\n"
     "data _null_; maxlen = 3; varlist = upcase(\" ALPHA LONGNAME \"); dsid = open(\"t.v\");\n"
     "if dsid then do; nvars = attrn(dsid, 'NVARS'); do i = 1 to nvars;\n"
     "varname = upcase(varname(dsid,i)); idx = indexw(varlist, varname);\n"
     "if idx then do; varlen = length(varname); maxlen = max(maxlen, varlen); end; end;\n"
     "call symput('len3', varlen(dsid, 3)); rc = close(dsid); end; call symput('maxlen', maxlen); run;\n"
     "%let outvar_maxlength = &maxlen;",
     0,
     {{"MAXLEN", "           8"}, {"OUTVAR_MAXLENGTH", "8"}, {"LEN3", "           8"}}},
    {"SYMPUT in a macro's step sets the global symbol that exists, else a local one",
     {},
     "%let seen = 0; %let copy = ;\n%macro m(p); data _null_; call symput('seen', 'yes'); call symput('loc', 'x'); run; "
     "%let copy = &loc; %mend;\n%m(1)",
     0,
     {{"SEEN", "yes"}, {"LOC", "(undefined)"}, {"COPY", "x"}}},
    {"OPEN of a data set that does not exist gives 0",
     {},
     "data _null_; id = open('t.nothing'); call symput('id', id); run;",
     0,
     {{"ID", "           0"}}},
    {"a step without RUN ends at the next DATA statement and at the end",
     {},
     "data t.a; x = 1;\ndata t.b; y = 2;",
     0,
     {},
     "b",
     "y\n2\n"},

    // ---- what the processor does not run ----
    {"a statement outside the subset",
     {},
     "data t.out; x = 1; run;\nproc print data=t.out; run;",
     -1,
     {},
     "out",
     nullptr,
     nullptr,
     "\"proc print data=t.out\" in line 2 is not run"},
    {"a function outside the subset",
     {},
     "data t.out; x = substr('abc', 1, 2); run;",
     -1,
     {},
     "out",
     nullptr,
     nullptr,
     "The function SUBSTR in line 1 is not run"},
    {"a macro that is not defined",
     {},
     "%let a = 1;\n%nosuch(1);",
     -1,
     {{"A", "1"}},
     nullptr,
     nullptr,
     nullptr,
     "\"%NOSUCH\" in line 2 is not run"},
    {"a reference that cannot be resolved",
     {},
     "%let a = &nosuch;",
     -2,
     {},
     nullptr,
     nullptr,
     nullptr,
     "&NOSUCH in line 1 cannot be resolved"},
    {"%DO outside a macro",
     {},
     "%do i = 1 %to 2; x %end;",
     -1,
     {},
     nullptr,
     nullptr,
     nullptr,
     "%DO in line 1 stands outside a macro"},
    {"SET of a data set that does not exist writes nothing",
     {},
     "data t.first; x = 1; run;\ndata t.out; set t.nothing; run;",
     -2,
     {},
     "first",
     nullptr,
     nullptr,
     "T.NOTHING in line 2 does not exist"},
    {"a variable both character and numeric",
     {kPrices, {"b.csv", "b\n5\n"}},
     "data t.out; set t.p t.b; run;",
     -2,
     {},
     "out",
     nullptr,
     nullptr,
     "variable b in line 1 has been defined as both character and numeric"},
    {"type conversion is not run",
     {},
     "data t.out; x = 1; x = 'a'; run;",
     -1,
     {},
     "out",
     nullptr,
     nullptr,
     "type conversion is not run"},
    {"a data set option outside the subset",
     {kPrices},
     "data t.out; set t.p(keep=a); run;",
     -1,
     {},
     "out",
     nullptr,
     nullptr,
     "The data set option KEEP= in line 1 is not run"},
    {"SET options other than data set options",
     {kPrices},
     "data t.out; set t.p end=last; run;",
     -1,
     {},
     "out",
     nullptr,
     nullptr,
     "\"end\" of the SET statement in line 1 is not run"},
    {"a statement without its semicolon",
     {},
     "data t.out; x = 1",
     -1,
     {},
     "out",
     nullptr,
     nullptr,
     "\"x = 1\" in line 1 is not ended by a semicolon"},
    {"MODIFY must name the step's own data set",
     {kPrices},
     "data t.other; modify t.p; run;",
     -1,
     {},
     "other",
     nullptr,
     nullptr,
     "must name the data set of its DATA statement"},
    {"a DO without END",
     {},
     "data t.out; do; x = 1; run;",
     -1,
     {},
     "out",
     nullptr,
     nullptr,
     "has no END"},
};

// googletest prints a failing parameter through PrintTo, so the case title is shown instead of the
// struct's raw bytes.
void PrintTo(const program_case& c, std::ostream* os) { *os << c.title; }

// The fixture holds no state; each test reads its case through GetParam.
class Programs : public ::testing::TestWithParam<program_case> {};

TEST_P(Programs, LeaveWhatTheyWrite) {
  const program_case& c = GetParam();
  Library lib;
  // The files are written before the Environment starts. LogLines is made after it, so lines
  // logged while the environment starts are not collected or counted.
  for (const fixture_file& f : c.files) lib.write(f.name, f.text);
  Environment env;
  LogLines log;
  // The whole log is printed on a status mismatch to show which statement failed.
  EXPECT_EQ(env.run(c.program), c.status) << log.all();
  for (const auto& [name, value] : c.symbols) EXPECT_EQ(env.symbol(name), value) << name;
  // There are three outcomes. With csv set, the member must hold exactly that text, plus the
  // layout if one is given. With member alone, the member must not exist. With neither, no data
  // set is checked.
  if (c.member && c.csv) {
    EXPECT_EQ(lib.csv(c.member), c.csv) << log.all();
    if (c.layout) {
      EXPECT_EQ(lib.layout(c.member), c.layout);
    }
  } else if (c.member) {
    EXPECT_FALSE(lib.exists(c.member)) << c.member;
  }
  // A successful run must not log any ERROR line, even one that left the status at 0.
  if (c.status == 0) {
    EXPECT_EQ(log.count_starting("ERROR:"), 0) << log.all();
  } else {
    // ASSERT ends the case here, so the text search below runs only when there is exactly one
    // error to match.
    ASSERT_EQ(log.count_starting("ERROR:"), 1) << log.all();
    // joined() strips each line's leading blanks and joins the lines with one blank, so an
    // expected message split over wrapped log lines is found whole.
    EXPECT_NE(log.joined().find(c.error), std::string::npos) << log.all();
  }
}

// Test names come from the titles, because googletest accepts only letters, digits and underscores
// in them.
INSTANTIATE_TEST_SUITE_P(Table, Programs, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<program_case>& info) {
                           std::string n;
                           for (const char* p = info.param.title; *p; ++p)
                             n.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                           return n;
                         });

}  // namespace

namespace {

// Programs that would run without end or nest beyond any stack: one error each.
TEST(Limits, RunawayProgramsEndWithAnError) {
  // sum chains 3000 additions, ifs nests 300 IF-THENs, blocks opens 300 DO blocks and never ends
  // them or the step, and parens opens 3000 parentheses and never closes them.
  std::string sum = "data t.out; x = 0";
  for (int i = 0; i < 3000; ++i) sum += " + 1";
  sum += "; run;";
  std::string ifs = "data t.out; ";
  for (int i = 0; i < 300; ++i) ifs += "if 1 then ";
  ifs += "x = 1; run;";
  // blocks and parens are also unfinished, yet each must report its depth limit rather than the
  // missing END or parenthesis, as its one error.
  std::string blocks = "data t.out; ";
  for (int i = 0; i < 300; ++i) blocks += "do; ";
  std::string parens = "data t.out; x = ";
  for (int i = 0; i < 3000; ++i) parens += "(";
  parens += "1; run;";
  // The DATA-step runaways give the unsupported status; the macro ones give the failed status.
  // Both recursive macros call themselves with no way out. The %DO bound has 20 digits, beyond a
  // 64-bit integer, and is refused as not a whole number.
  const struct {
    std::string program;
    int32_t status;
    const char* error;
  } cases[] = {
      {sum, HOST_LANG_RUN_UNSUPPORTED, "has an expression too long to run"},
      {ifs, HOST_LANG_RUN_UNSUPPORTED, "nests its IF statements too deeply"},
      {blocks, HOST_LANG_RUN_UNSUPPORTED, "nests its blocks too deeply"},
      {parens, HOST_LANG_RUN_UNSUPPORTED, "nests its expression too deeply"},
      {"%macro r; %r %mend; %let x = %r;", HOST_LANG_RUN_FAILED, "nested too deeply"},
      {"%macro r; data _null_; %r %mend; %r", HOST_LANG_RUN_FAILED, "nested too deeply"},
      {"%macro m; %do i = 1 %to 99999999999999999999; %end; %mend; %m", HOST_LANG_RUN_FAILED,
       "is not a whole number"},
  };
  // A fresh library, environment and log for each case, so nothing carries over from one runaway
  // to the next.
  for (const auto& c : cases) {
    Library lib;
    Environment env;
    LogLines log;
    EXPECT_EQ(env.run(c.program), c.status) << c.error;
    EXPECT_EQ(log.count_starting("ERROR:"), 1) << log.all();
    EXPECT_NE(log.joined().find(c.error), std::string::npos) << log.all();
    // No step may leave t.out behind, not even a partial one.
    EXPECT_FALSE(lib.exists("out"));
  }
}

}  // namespace

// Inside a running step the processor sees the step's view of its data sets:
// what the step deleted is gone, and what the program writes is kept with the
// step's other output when the step ends.
TEST(StepView, ProgramsSeeAndJoinTheRunningStep) {
  Library lib;
  lib.write("p.csv", "a,b\n1,x\n");
  // A step is linked onto the global control block's chain by hand, so the processor runs as if
  // inside step RSKT. It is unlinked again before zok_step_finish.
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "RSKT");
  gcb->step = &step;
  {
    // The request names T.P: libref and memtype are blank-padded to 8 bytes, and the member buffer
    // is blank-filled with its used length given in member_len.
    host_open_request rq{};
    std::memcpy(rq.libref, "T       ", 8);
    std::memcpy(rq.memtype, "DATA    ", 8);
    rq.member_len = 1;
    std::memset(rq.member, ' ', sizeof rq.member);
    rq.member[0] = 'p';
    rq.mode = XO_OUTPUT;
    rq.open_value = -1;
    rq.one = 1;
    host_dataset* ds = nullptr;
    ASSERT_EQ(xoopen(&ds, &rq), XO_OK);
    ASSERT_EQ(xoclose(ds, 1), XO_OK);  // deleted, held back until the step ends
  }
  {
    // Environment and LogLines live only in this block, so the processor is shut down before the
    // step is finished.
    Environment env;
    LogLines log;
    // In the step's view p is already gone, so the program fails and its error names T.P.
    EXPECT_LT(env.run("data t.out; set t.p; run;"), 0);
    EXPECT_NE(log.joined().find("T.P"), std::string::npos) << log.all();
    // This write succeeds, but it joins the step's pending output instead of reaching the library.
    EXPECT_EQ(env.run("data t.q; x = 1; run;"), 0) << log.all();
  }
  EXPECT_TRUE(lib.exists("p"));   // the library keeps both until the step ends
  EXPECT_FALSE(lib.exists("q"));
  // The chain is restored first, then the step is finished.
  gcb->step = step.next;
  // Finishing applies what the step held back: p is removed, and q is written with its one row.
  zok_step_finish(&step);
  EXPECT_FALSE(lib.exists("p"));
  EXPECT_EQ(lib.csv("q"), "x\n1\n");
}
