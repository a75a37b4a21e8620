// Procedure start (xinit), the parse driver (xsparse and its completion of
// the grammar record), the DEBUG traces, and the copula grammar record.
#include <cstdlib>
#include <set>

#include "copula_tables.h"
#include "harness.h"

namespace {

// Its destructor calls zok_options_reset, so a DEBUG value set in one test is cleared when the
// test ends, even after a failed ASSERT. Without it, later tests would see the old value and get
// traces they do not expect.
class OptionReset {
 public:
  ~OptionReset() { zok_options_reset(); }
};

// With no DEBUG value set, xinit hangs a fresh procedure block on the current step. The block has
// no statements, parse status 0, no action callback and both traces off. Its line sizes and output
// line are copied from what the xp services report at that moment.
TEST(ProcStart, MakesTheProcedureBlockOnTheStep) {
  LogCapture log;
  StandInStep step("proc copula;", "COPULA");
  xinit();
  proc_block* pb = step.step().proc_block;
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->statements, nullptr);
  EXPECT_EQ(pb->parse_status, 0);
  EXPECT_EQ(pb->action_callback, nullptr);
  EXPECT_EQ(pb->print_line_size, xpprnl(0));
  EXPECT_EQ(pb->log_line_size, xplogl(0));
  EXPECT_EQ(pb->message_line_size, xpmsgl(0));
  EXPECT_EQ(pb->output_line, xpoutl(nullptr, 0));
  EXPECT_EQ(pb->syn_trace, 0);
  EXPECT_EQ(pb->sem_trace, 0);
  // The print output is the selected destination afterwards.
  EXPECT_EQ(xpselec(0, XP_PRINT), XP_PRINT);
}

// DEBUG is searched for "syn" and "sem" in any case and at any position, so "xSeMx" turns on the
// semantic trace only. Blank or empty values turn on nothing. The last case is 199 blanks plus
// "sem", 202 bytes, so the keyword straddles the 200-byte boundary and must still be found.
TEST(ProcStart, DebugOptionSelectsTheTraces) {
  OptionReset reset;
  const struct {
    std::string value;
    int syn, sem;
  } cases[] = {
      {"", 0, 0},
      {"     ", 0, 0},
      {"SYN", 1, 0},
      {"sem", 0, 1},
      {"syn,sem", 1, 1},
      {"xSeMx", 0, 1},
      {std::string(250, 'x') + "syn", 1, 0},  // longer than the 200-byte buffer: still searched whole
      {std::string(250, 'x'), 0, 0},
      {std::string(199, ' ') + "sem", 0, 1},
  };
  // Each case gets its own LogCapture and step, so xinit builds a new block that reads the DEBUG
  // value just set.
  for (const auto& c : cases) {
    SCOPED_TRACE("DEBUG='" + c.value + "'");
    ASSERT_EQ(zok_option_set("DEBUG", c.value.c_str()), 0);
    LogCapture log;
    StandInStep step("proc copula;", "COPULA");
    xinit();
    proc_block* pb = step.step().proc_block;
    EXPECT_EQ(pb->syn_trace, c.syn);
    EXPECT_EQ(pb->sem_trace, c.sem);
  }
}

// SYN lines are written per token and SEM lines per action, each only when its trace is on.
// Columns are 1-based: "proc copula data=a; " is 20 characters, so "fit" starts at column 21.
// Counting on, "0.5" after "tolerance=" starts at column 44.
TEST(ProcStart, TracesGoToTheLog) {
  OptionReset reset;
  const struct {
    const char* debug;
    bool syn, sem;
  } cases[] = {{"", false, false}, {"sem", false, true}, {"syn", true, false}, {"syn sem", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    ASSERT_EQ(zok_option_set("DEBUG", c.debug), 0);
    CopulaParse p("proc copula data=a; fit normal / tolerance=0.5;");
    ASSERT_EQ(p.status(), 0) << p.log().all();
    EXPECT_EQ(p.log().count_starting("SYN: ") > 0, c.syn) << p.log().all();
    EXPECT_EQ(p.log().count_starting("SEM: ") > 0, c.sem) << p.log().all();
    if (c.sem) {
      // The semantic trace names the action, its kind and arguments, and the token.
      EXPECT_TRUE(p.log().contains("SEM: action 193 kind 6 (6 1) at line 1 column 44: 0.5")) << p.log().all();
    }
    if (c.syn) {
      EXPECT_TRUE(p.log().contains("SYN: line 1 column 21: FIT fit")) << p.log().all();
    }
  }
}

// These counters are globals because the grammar record holds plain function pointers, which
// cannot capture state.
int token_calls = 0;
int seen_flags = -1;
// Records the flags the parser hands in and then passes the token on to xttk, so the parse itself
// runs unchanged.
int my_tokens(xs_parse_state* st, xs_token* t) {
  ++token_calls;
  seen_flags = st->flags;
  return xttk(st, t);
}
int action_calls = 0;
// Counts each call and passes it on to xsem, so the statements are still built as usual.
int my_actions(xs_parse_state* st, const xs_token* t, const xs_action* a) {
  ++action_calls;
  return xsem(st, t, a);
}

// xsparse fills in only the routines that are null: xttk, xsem and a new tracker. Routines the
// caller set beforehand are left as they are and are called in their place.
TEST(ParseDriver, CompletesOnlyTheNullRoutines) {
  LogCapture log;
  {
    StandInStep step("proc copula data=a;", "COPULA");
    xinit();
    xs_parse_table* t = copulag();
    EXPECT_EQ(t->token_routine, nullptr);
    EXPECT_EQ(t->semantic_routine, nullptr);
    EXPECT_EQ(t->tracker, nullptr);
    EXPECT_EQ(xsparse(t, nullptr), 0);
    EXPECT_EQ(t->token_routine, &xttk);
    EXPECT_EQ(t->semantic_routine, &xsem);
    EXPECT_NE(t->tracker, nullptr);
  }
  {
    StandInStep step("proc copula data=a;", "COPULA");
    xinit();
    xs_parse_table* t = copulag();
    t->token_routine = my_tokens;
    t->semantic_routine = my_actions;
    // The globals are zeroed here because other tests in this file also go through my_tokens.
    token_calls = action_calls = 0;
    EXPECT_EQ(xsparse(t, nullptr), 0);
    EXPECT_EQ(t->token_routine, &my_tokens);
    EXPECT_EQ(t->semantic_routine, &my_actions);
    EXPECT_EQ(token_calls, 6);   // copula data = a ; and the end of the source
    EXPECT_GE(action_calls, 6);  // procedure statement, begin, data-set actions, end
    EXPECT_EQ(step.step().proc_block->parse_status, 0);
    EXPECT_EQ(slot_text(step.step().proc_block->statements->slots[1]), "a");
  }
}

// The flags form a bit set: the semantic trace gives 1 and the syntax trace gives 2, so both give
// 3. Upper-case keywords count the same.
TEST(ParseDriver, TraceFlagsHandedToTheParser) {
  OptionReset reset;
  const struct {
    const char* debug;
    int flags;
  } cases[] = {{"", 0}, {"sem", 1}, {"syn", 2}, {"SEM SYN", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.debug);
    ASSERT_EQ(zok_option_set("DEBUG", c.debug), 0);
    LogCapture log;
    StandInStep step("proc copula;", "COPULA");
    xinit();
    xs_parse_table* t = copulag();
    t->token_routine = my_tokens;
    seen_flags = -1;
    EXPECT_EQ(xsparse(t, nullptr), 0);
    EXPECT_EQ(seen_flags, c.flags);
  }
}

// A null routine cannot be made callable. Both xsctok and xscsem then log a message and end the
// step with code 1012 by throwing zok_step_exit, which this test catches.
TEST(ParseDriver, AnUncallableRoutineEndsTheStep) {
  LogCapture log;
  StandInStep step("proc copula;", "COPULA");
  xinit();
  xs_parse_table* t = copulag();
  int code = -1;
  try {
    xsctok(t, nullptr);
  } catch (const zok_step_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1012);
  EXPECT_TRUE(log.contains("could not be made callable")) << log.all();
  code = -1;
  try {
    xscsem(t, nullptr);
  } catch (const zok_step_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 1012);
}

TEST(ParseDriver, SourceHandling) {
  const struct {
    const char* text;
    std::vector<std::string> names;
  } cases[] = {
      {"  /* lead */ PROC copula; * fit normal; var a;", {"copula", "var"}},
      {"proc copula;;; ;var a;;", {"copula", "var"}},
      {"proc copula; *comment with 'a;quote'; var a;", {"copula", "var"}},
      {"proc copula\n;\nvar a\n;", {"copula", "var"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CopulaParse p(c.text);
    EXPECT_EQ(p.status(), 0) << p.log().all();
    std::vector<std::string> names;
    for (auto* s : p.statements()) names.push_back(statement_name(s));
    EXPECT_EQ(names, c.names);
  }
}

// None of these misuses ends the step. Without xinit there is no procedure block and xsparse
// returns -1. A grammar record of version 2 or an empty source gives XS_STATUS_ERROR and a log
// message. xsproc with all null arguments gives XS_STATUS_ERROR as well.
TEST(ParseDriver, MisuseIsReportedNotFatal) {
  LogCapture log;
  {
    StandInStep step("proc copula;", "COPULA");
    EXPECT_EQ(xsparse(copulag(), nullptr), -1);  // no xinit: no procedure block
  }
  {
    StandInStep step("proc copula;", "COPULA");
    xinit();
    xs_parse_table* t = copulag();
    t->version = 2;
    EXPECT_EQ(xsparse(t, nullptr), XS_STATUS_ERROR);
    EXPECT_TRUE(log.contains("The grammar record is not valid")) << log.all();
  }
  {
    StandInStep step("", "COPULA");
    xinit();
    EXPECT_EQ(xsparse(copulag(), nullptr), XS_STATUS_ERROR);
    EXPECT_TRUE(log.contains("There are no statements to read")) << log.all();
  }
  EXPECT_EQ(xsproc(nullptr, nullptr, 0, nullptr, nullptr, nullptr), XS_STATUS_ERROR);
}

// A pool that hands out `allow` blocks and then refuses.
struct RationedPool {
  // alloc turns the host_pool pointer back into a RationedPool, which is why base is declared
  // first.
  host_pool base;
  // The number of allocations that succeed before every later one returns null.
  int allow;
  int given = 0;
  std::vector<void*> blocks;
  // The pool's two service routines are wired to the static functions below.
  explicit RationedPool(int n) : base{alloc, release}, allow(n) {}
  // Every handed-out block is freed here, because release frees nothing.
  ~RationedPool() {
    for (void* b : blocks) std::free(b);
  }
  // The check reads given before incrementing it. With allow 1, the first call sees 0 and gets a
  // block, and the second sees 1 and gets null. A size of zero or less still gets one zeroed byte,
  // so a successful call never returns null.
  static void* alloc(host_pool* p, int64_t size, int64_t) {
    auto* self = reinterpret_cast<RationedPool*>(p);
    if (self->given++ >= self->allow) return nullptr;
    void* b = std::calloc(1, static_cast<size_t>(size > 0 ? size : 1));
    self->blocks.push_back(b);
    return b;
  }
  // It reports success without freeing. Blocks stay owned by blocks until the destructor, so the
  // code under test can never free one twice.
  static int release(host_pool*, void*, int64_t, int64_t) { return 0; }
};

// Returns the code carried by zok_step_exit, or -1 if f returns normally. It takes a plain
// function pointer, so only lambdas without captures can be passed.
int exit_code_of(void (*f)()) {
  try {
    f();
  } catch (const zok_step_exit& e) {
    return e.code;
  }
  return -1;
}

// Each out-of-memory point during procedure start ends the step with code 1016. The saved pool is
// put back at the end, so later tests allocate normally.
TEST(ProcStart, AllocationFailuresEndTheStepWith1016) {
  OptionReset reset;
  LogCapture log;
  StandInStep step("proc copula;", "COPULA");
  host_pool* saved = zok_gcb()->pool;
  {
    RationedPool none(0);  // no procedure block
    zok_gcb()->pool = &none.base;
    EXPECT_EQ(exit_code_of([] { xinit(); }), 1016);
    EXPECT_EQ(step.step().proc_block, nullptr);
  }
  {
    // The 303-byte DEBUG value is longer than the 200-byte buffer, so xinit needs a second
    // allocation, and this pool refuses it.
    ASSERT_EQ(zok_option_set("DEBUG", (std::string(300, 'x') + "sem").c_str()), 0);
    RationedPool one(1);  // the block, but no buffer for the long DEBUG value
    zok_gcb()->pool = &one.base;
    EXPECT_EQ(exit_code_of([] { xinit(); }), 1016);
  }
  {
    RationedPool none(0);  // no grammar record
    zok_gcb()->pool = &none.base;
    EXPECT_EQ(exit_code_of([] { copulag(); }), 1016);
  }
  // This must run before step is destroyed, because the RationedPool objects above are already
  // gone.
  zok_gcb()->pool = saved;
}

// Running out of memory inside xsparse is returned as XS_STATUS_NOMEM and stored on the block,
// instead of ending the step. xinit and copulag allocate from the real pool before the swap.
TEST(ParseDriver, MemoryRunningOutWhileParsingIsAStatus) {
  LogCapture log;
  StandInStep step("proc copula data=a; var a b c;", "COPULA");
  xinit();
  xs_parse_table* t = copulag();
  host_pool* saved = zok_gcb()->pool;
  RationedPool one(1);  // the procedure statement's node, but not its slots
  zok_gcb()->pool = &one.base;
  const int rc = xsparse(t, nullptr);
  // The real pool is restored at once, before any EXPECT, so later code never reaches the
  // destroyed pool.
  zok_gcb()->pool = saved;
  EXPECT_EQ(rc, XS_STATUS_NOMEM);
  EXPECT_EQ(step.step().proc_block->parse_status, XS_STATUS_NOMEM);
  EXPECT_TRUE(log.contains("Out of memory while reading the statements")) << log.all();
}

// With no current step, xinit has nowhere to hang the block and ends with 1016. The saved step is
// put back whether or not the exception came.
TEST(ParseDriver, XinitWithoutAStepEndsWith1016) {
  host_gcb* gcb = zok_gcb();
  host_step* saved = gcb->step;
  gcb->step = nullptr;
  int code = -1;
  try {
    xinit();
  } catch (const zok_step_exit& e) {
    code = e.code;
  }
  gcb->step = saved;
  EXPECT_EQ(code, 1016);
}

// vir2g refuses a null routine and clears the entry. A valid routine comes back as the same
// pointer, and a null output pointer is refused.
TEST(ParseServices, Vir2g) {
  zok_routine entry = reinterpret_cast<zok_routine>(&my_tokens);
  EXPECT_NE(vir2g(nullptr, &entry, nullptr, zok_pidb()), 0);
  EXPECT_EQ(entry, nullptr);
  EXPECT_EQ(vir2g(reinterpret_cast<zok_routine>(&my_tokens), &entry, nullptr, zok_pidb()), 0);
  EXPECT_EQ(entry, reinterpret_cast<zok_routine>(&my_tokens));
  EXPECT_NE(vir2g(reinterpret_cast<zok_routine>(&my_tokens), nullptr, nullptr, zok_pidb()), 0);
}

// The step is detached only around the call and restored at once, so later tests still have it.
TEST(ParseServices, XtanchNeedsAStep) {
  host_gcb* gcb = zok_gcb();
  host_step* saved = gcb->step;
  gcb->step = nullptr;
  EXPECT_EQ(xtanch(), nullptr);
  gcb->step = saved;
}

// xsfixsym accepts only arguments that match the record: 19 token classes, 244 terminals and the
// full 1634-byte symbol table. A mismatch in any of them fails and leaves t untouched. On success
// t points to a new record with its own copy of the symbol table. The other tables, such as
// prdlst, are shared with the old record.
TEST(ParseServices, SymbolTextTranslation) {
  LogCapture log;
  StandInStep step("proc copula data=x; fit t;", "COPULA");
  EXPECT_EQ(wztxdotr(), 0);  // a UTF-8 session reads the grammar's ASCII as it is
  xs_parse_table* t = copulag();
  xs_parse_table* before = t;
  EXPECT_NE(xsfixsym(19, 243, copula_symtbl_length, &t), 0);
  EXPECT_NE(xsfixsym(18, 244, copula_symtbl_length, &t), 0);
  EXPECT_NE(xsfixsym(19, 244, copula_symtbl_length - 1, &t), 0);
  EXPECT_EQ(t, before);
  ASSERT_EQ(xsfixsym(19, 244, 1634, &t), 0);
  ASSERT_NE(t, before);
  EXPECT_NE(t->symtbl, before->symtbl);
  EXPECT_EQ(std::memcmp(t->symtbl, before->symtbl, 1634), 0);
  EXPECT_EQ(t->prdlst, before->prdlst);
  // The translated record parses as the original does.
  xinit();
  EXPECT_EQ(xsparse(t, nullptr), 0) << log.all();
  EXPECT_EQ(step.step().proc_block->statements->next->slots[3].value.number, 1);
}

// The keywords and punctuation, in the order that numbers them from 20.
const char* const kKeywords[] = {
    "(", ")", ",", "-", "/", ":", "<", "<=", "=", ">", ">=", "ABSCONV", "ABSFCONV", "ABSFTOL$", "ABSGCONV",
    "ABSGTOL$", "ABSTOL$", "ABSXCONV", "ABSXTOL$", "ALL", "ASING$", "ASINGULAR", "BFGS", "BOTH", "BOUND$", "BOUNDS",
    "BY", "CAL", "CD", "CDF", "CG$", "CHAR", "CHARACTER", "CLAYTON", "CONDIT", "CONDITIONAL", "CONGRA", "COPULA",
    "COR", "COVFUZZ", "DAMPSTEP", "DATA", "DBFGS", "DBLDOG", "DD$", "DDFP", "DEACTOL$", "DEBUG$", "DEFINE",
    "DESCENDING", "DF", "DFP", "DIAHES", "DISTRIBUTION", "DS$", "ELLIP", "ELLIPTICAL", "EMPIRICAL", "FCONV",
    "FCONV2", "FIT", "FR", "FRANK", "FSIZE", "FTOL$", "FTOL2$", "GCONV", "GCONV2", "GE", "GT", "GTOL$", "GTOL2$",
    "GUMBEL", "HESCAL", "HESLOAD$", "HISTORY", "HQN$", "HS$", "HYQUAN", "INFSTEP$", "INHESS$", "INHESSIAN", "INIT",
    "INSTEP", "ITPRINT", "LCD$", "LCDEACT", "LCE$", "LCEPS$", "LCEPSILON", "LCP$", "LCS$", "LCSING$", "LCSINGULAR",
    "LDCTOL$", "LE", "LEVMAR", "LICOMP", "LINESEARCH", "LIS$", "LM$", "LONG", "LSP$", "LSPRECISION", "LT", "MAR",
    "MARGINALS", "MARQUARDT$", "MATRIX", "MATRIXPLOT$", "MAXFU$", "MAXFUNC", "MAXIT$", "MAXITER", "MAXSTEP",
    "MAXTIME", "METHOD", "MINIT$", "MINITER", "MLE", "MSING$", "MSINGULAR", "Marshall", "NAME", "NDRAWS", "NEWRAP",
    "NLO", "NLOPTIONS", "NLP", "NM2$", "NMS$", "NMSIM2$", "NMSIMP", "NO$", "NOCORR", "NOMISS", "NON$", "NONE",
    "NOP$", "NOPRINT", "NORMAL", "NOTSORTED", "NRA$", "NREST$", "NRESTART$", "NRR$", "NRRIDG", "NUMERIC", "NVAR",
    "OLDRAP$", "OM$", "OMETHOD$", "ONR$", "OPTMETH", "ORIGINAL", "OUT", "OUTCOPULA", "OUTLIB", "OUTPSEUDO",
    "OUTUNIFORM", "PALL", "PB", "PDF", "PHIS$", "PHISTORY", "PHISTPARMS", "PLONG", "PLOT$", "PLOTS", "PR", "PRINT",
    "PRINTALL", "PSH$", "PSHORT", "PSUM$", "PSUMMARY", "QAS$", "QN$", "QUADAS", "QUANEW", "RADIUS$", "RANDOM",
    "REST$", "RESTART", "SALPHA$", "SCATTER", "SCATTERPLOT$", "SEED", "SHORT", "SIM", "SIMMETH", "SIMMETHOD",
    "SIMULATE", "SING$", "SINGULAR", "SM$", "SMETHOD$", "SOCKET", "SP$", "SPRECISION$", "SUMMARY$", "T", "TECH$",
    "TECHNIQUE", "THETA", "TOLERANCE", "TR$", "TRUREG", "UNIFORM", "UPD$", "UPDATE", "VAR", "VERSION", "VMCWD$",
    "VS$", "VSING$", "VSINGULAR", "XCONV", "XSIZE", "XTOL$", "_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_"};
// The token classes are terminals 1 to 19. The keywords follow from 20, and the end marker "$$$"
// is terminal 244.
const char* const kClasses[] = {"ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME",
                                "MISSING", "VLITERAL", "CATNAME", "ZOKDS", "RESERVED1", "RESERVED2", "RESERVED3",
                                "RESERVED4", "RESERVED5"};

// The header constants are checked first. Of the first 336 bytes, only 0 to 135 and 192 to 195
// belong to named fields, and every other byte must be zero.
TEST(CopulaGrammarRecord, HeaderAndSymbols) {
  StandInStep step("", "COPULA");
  xs_parse_table* t = copulag();
  EXPECT_EQ(t->version, 1);
  EXPECT_EQ(t->first_nonterminal, 245);
  EXPECT_EQ(t->terminal_count, 244);
  EXPECT_EQ(t->impossible_cost, 127);
  EXPECT_EQ(t->fixed63, 63);
  EXPECT_EQ(t->token_classes, 19);
  EXPECT_GT(t->parse_list_length, 0);
  EXPECT_GT(t->insertion_list_length, 0);
  // Every byte the layout does not name is zero.
  const auto* bytes = reinterpret_cast<const uint8_t*>(t);
  for (int i = 0; i < 336; ++i) {
    const bool named = i < 136 || (i >= 192 && i < 196);
    if (!named) {
      EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
  const void* tables[] = {t->prdlst, t->prdndx, t->lhstbl, t->prslst, t->prsndx, t->actmap, t->argndx, t->argtbl,
                          t->symtbl, t->symndx, t->symmap, t->delcost, t->inscost, t->insndx, t->instbl};
  for (const void* p : tables) EXPECT_NE(p, nullptr);

  // Terminal names: the classes, the keywords by byte value, the end marker.
  std::vector<std::string> want(std::begin(kClasses), std::end(kClasses));
  want.insert(want.end(), std::begin(kKeywords), std::end(kKeywords));
  want.push_back("$$$");
  ASSERT_EQ(want.size(), 244u);
  int end = 0;
  for (int i = 0; i < 244; ++i) {
    // Each symbol entry is a length byte followed by that many characters, with no terminator. The
    // table's length is the furthest offset plus one plus the length byte.
    const uint8_t* e = t->symtbl + t->symndx[i];
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(e + 1), e[0]), want[i]) << "terminal " << i + 1;
    // symmap maps each terminal to its own 1-based number.
    EXPECT_EQ(t->symmap[i], i + 1);
    end = std::max(end, t->symndx[i] + 1 + e[0]);
  }
  EXPECT_EQ(end, 1634);
  EXPECT_EQ(copula_symtbl_length, 1634);
}

// Terminals cost 10 to delete or insert unless listed otherwise. The classes NAMEX through MISSING
// cost 50 to delete, and each has its own insertion cost. The end marker, 244, costs 127 both
// ways, the record's impossible_cost, so repair never deletes or invents it.
TEST(CopulaGrammarRecord, RepairCosts) {
  StandInStep step("", "COPULA");
  xs_parse_table* t = copulag();
  for (int term = 1; term <= 244; ++term) {
    SCOPED_TRACE(term);
    int del = 10, ins = 10;
    if (term >= XS_NAMEX && term <= XS_MISSING) del = 50;
    switch (term) {
      case XS_NAMEX: ins = 1; break;
      case XS_QS: case XS_INT: ins = 2; break;
      case XS_FMT: ins = 3; break;
      case XS_NBR: ins = 4; break;
      case XS_COMPOUND: ins = 5; break;
      case XS_DATE: case XS_TIME: case XS_DATETIME: case XS_MISSING: ins = 50; break;
      default: break;
    }
    if (term == 244) del = ins = 127;
    EXPECT_EQ(t->delcost[term - 1], del);
    EXPECT_EQ(t->inscost[term - 1], ins);
  }
  // A nonterminal's insertion cost is the cost of its insertion string; the
  // start symbol's is 127.
  const int N = copula_nonterminals;
  EXPECT_EQ(t->inscost[244], 127);
  // n starts at 1 because index 244 is the start symbol. An insertion string has its length at
  // s[0] and 1-based symbols after it. Its cost is the sum of their insertion costs, capped at 126
  // so that only the start symbol reaches 127.
  for (int n = 1; n < N; ++n) {
    const int16_t* s = t->instbl + t->insndx[n];
    int cost = 0;
    for (int i = 1; i <= s[0]; ++i) cost += t->inscost[s[i] - 1];
    EXPECT_EQ(t->inscost[244 + n], std::min(cost, 126)) << "nonterminal " << 245 + n;
  }
}

TEST(CopulaGrammarRecord, ActionTable) {
  StandInStep step("", "COPULA");
  xs_parse_table* t = copulag();
  ASSERT_EQ(copula_actions, 228);
  // argndx gives an offset into argtbl, or a negative value when the action has no arguments. At
  // that offset argtbl holds a count followed by the values. For action 107 the entry is count 2,
  // then 43 and 1.
  auto args = [&](int a) {
    std::vector<int> v;
    const int k = t->argndx[a - 1];
    if (k >= 0)
      for (int i = 1; i <= t->argtbl[k]; ++i) v.push_back(t->argtbl[k + i]);
    return v;
  };
  struct act {
    int number, kind;
    std::vector<int> args;
  };
  // A sample across the kinds.
  const act cases[] = {
      {181, 1, {}},  {10, 2, {}},        {182, 3, {8}},   {188, 3, {2}},   {190, 3, {45}},  {209, 3, {13}},
      {210, 3, {35}}, {180, 3, {80}},    {80, 3, {4}},    {57, 4, {}},     {124, 5, {1}},   {225, 5, {29}},
      {107, 6, {43, 1}}, {179, 6, {48, 2, 8, 1}}, {184, 6, {2, 5, 32}}, {203, 6, {1, 3, 32}},
      {11, 8, {0, 3}}, {189, 8, {1, 9}}, {25, 9, {}},     {24, 10, {1}},   {18, 10, {9}},   {4, 15, {}},
      {35, 16, {1, 1, 1}}, {186, 16, {}}, {183, 17, {1, 1, 1, 2, 2, 3, 0}}, {206, 17, {12, 1, 1, 4, 3, 4, 0}},
      {214, 17, {11, 2, 0, 2, 2, 4, 0}}, {108, 20, {1, 3}}, {120, 20, {0}}, {33, 25, {2}}, {36, 26, {}},
      {12, 29, {0}}, {2, 30, {208}},      {65, 30, {114}}, {185, 32, {1}},  {106, 33, {41, 21}},
      {116, 33, {42, 14}}, {228, 33, {9, 3}}, {6, 36, {1}}, {7, 36, {2}},   {81, 41, {3}},   {82, 42, {3}},
      {87, 44, {5}}, {86, 45, {11}},      {89, 47, {1}},   {187, 48, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    // actmap is indexed by action number minus one and gives the action's kind.
    EXPECT_EQ(t->actmap[c.number - 1], c.kind);
    EXPECT_EQ(args(c.number), c.args);
  }
}

// prsndx[n] plus the terminal number gives the index into prslst for that row. Indexes outside the
// list and zero entries are skipped. The sign of an entry is ignored, and its absolute value minus
// one is the production. A production is counted only when its left side is the row's nonterminal.
TEST(CopulaGrammarRecord, PredictTableIsConsistent) {
  StandInStep step("", "COPULA");
  xs_parse_table* t = copulag();
  // Every production is reachable from the table, and every valid entry's
  // production has the row's nonterminal on its left.
  std::set<int> seen;
  for (int n = 0; n < copula_nonterminals; ++n)
    for (int a = 1; a <= 244; ++a) {
      const int k = t->prsndx[n] + a;
      if (k < 0 || k >= t->parse_list_length) continue;
      const int e = t->prslst[k];
      if (e == 0) continue;
      const int p = std::abs(e) - 1;
      ASSERT_LT(p, copula_productions);
      if (t->lhstbl[p] == n) seen.insert(p);
    }
  EXPECT_EQ(static_cast<int>(seen.size()), copula_productions);
}

}  // namespace
