// Restrictions, tests and bounds: the action routine driven action by action
// as a grammar drives it, the names and ranges, the checks with their
// messages, the bound vectors, constraint rows and text forms.
//
// Messages are identified by comparing the log with the host's own rendering
// of the same catalogue message and inserts (xpmlog), never by wording.
// Expected bounds are exact doubles written as hexadecimal literals: a strict
// bound is the neighbouring double on the feasible side of its constant.
#include "statlib/restrict.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"
#include "zok/parse.h"
#include "zok/pool.h"

namespace {

// This is the vector that capture appends log lines to; while it is null, lines are dropped.
std::vector<std::string>* captured = nullptr;
void capture(void*, int dest, const char* line, int len) {
  // Only lines sent to the log destination are kept.
  if (captured && dest == XP_LOG) captured->emplace_back(line, static_cast<size_t>(len));
}

constexpr double kMax = DBL_MAX;
// The smallest positive subnormal, 2^-1074, is the strict lower bound that "theta > 0" yields.
constexpr double kTiny = 0x0.0000000000001p-1022;  // the smallest positive double

class Restrict : public ::testing::Test {
 protected:
  void SetUp() override {
    gcb_ = zok_gcb();
    saved_pool_ = gcb_->pool;
    // A fresh host pool for each test; it is installed in the global block because counted texts
    // are allocated from there.
    pool_ = xmpoolc(65536, 65536, 0);
    gcb_->pool = pool_;  // counted texts come from the host pool, as inside a step
    zok_out_reset();
    captured = &log_;
    zok_out_sink(capture, nullptr);
    // The context is allocated from the test pool. It is then linked through pb_ into the parse
    // state, which is where zrestcu looks for it, as the last check of
    // OtherKindsGoToTheChainedRoutine shows.
    ctx_ = zrestsu(pool_, nullptr);
    ASSERT_NE(ctx_, nullptr);
    pb_.restriction_context = ctx_;
    st_.proc = &pb_;
  }
  void TearDown() override {
    // The sink is detached before the pool is deleted and the saved pool is restored.
    zok_out_sink(nullptr, nullptr);
    captured = nullptr;
    gcb_->pool = saved_pool_;
    xmpoold(pool_);
  }

  // The host's rendering of a message, as it would appear in the log.
  template <typename... Args>
  std::string rendering(int group, int number, Args... args) {
    std::vector<std::string> mine;
    // The rendering goes to a local vector so that it does not mix into log_, and it is routed
    // back afterwards.
    captured = &mine;
    EXPECT_EQ(xpmlog(group, number, args...), 0) << group << "/" << number << " is not in the catalogue";
    captured = &log_;
    std::string s;
    for (auto& l : mine) s += l + "\n";
    return s;
  }
  std::string logged() const {
    std::string s;
    for (auto& l : log_) s += l + "\n";
    return s;
  }
  template <typename... Args>
  void expect_logged(int group, int number, Args... args) {
    const std::string want = rendering(group, number, args...);
    // A substring search, so the log may hold other lines before and after the wanted message.
    EXPECT_NE(logged().find(want), std::string::npos) << "want " << group << "/" << number << ":\n"
                                                      << want << "log:\n"
                                                      << logged();
  }

  // texts_ and tokens_ are deques, so the addresses of earlier elements stay valid when more are
  // pushed; this matters because each token points into its text and zrestcu may keep the token.
  const xs_token* token(const std::string& text, int klass = XS_NAMEX, double value = 0) {
    texts_.push_back(text);
    tokens_.emplace_back();
    xs_token& t = tokens_.back();
    t.klass = static_cast<int16_t>(klass);
    t.text = texts_.back().data();
    t.length = static_cast<int32_t>(texts_.back().size());
    t.value = value;
    t.line = 1;
    t.column = 1;
    return &t;
  }
  const xs_token* number(const std::string& text) {
    // Text without '.', 'e' or 'E' becomes XS_INT, otherwise XS_NBR; either way the value is
    // parsed with strtod, so "1e6" is an XS_NBR with value 1000000.
    return token(text, text.find_first_of(".eE") == std::string::npos ? XS_INT : XS_NBR,
                 std::strtod(text.c_str(), nullptr));
  }

  // Builds one action of the given kind with one argument, or two when a1 >= 0. The argument pair
  // lives in args_ so its address survives, and the default token is an end-of-statement ";".
  int act(int kind, int a0, const xs_token* tok = nullptr, int a1 = -1) {
    args_.push_back({static_cast<int16_t>(a0), static_cast<int16_t>(a1)});
    xs_action a{};
    a.number = 1;
    a.kind = static_cast<int16_t>(kind);
    a.argc = static_cast<int16_t>(a1 >= 0 ? 2 : 1);
    a.args = args_.back().data();
    return zrestcu(&st_, tok ? tok : token(";", XS_ENDJB), &a);
  }

  // Runs the actions a BOUNDS statement makes: items separated by commas,
  // words separated by blanks; "-" between two names is a range.
  int bounds(const std::string& text) {
    std::stringstream items(text);
    std::string item;
    while (std::getline(items, item, ',')) {
      // Each comma item is opened with action 41 and closed with action 42, both with argument 3.
      if (int rc = act(41, 3)) return rc;
      std::stringstream words(item);
      std::string w;
      bool range = false;
      while (words >> w) {
        // The relation words map to the argument of action 45: 8 for >=, 9 for <=, 10 for >, 11
        // for <.
        static const std::pair<const char*, int> relations[] = {{">=", 8}, {"GE", 8}, {"<=", 9}, {"LE", 9},
                                                                 {">", 10},  {"GT", 10}, {"<", 11},  {"LT", 11}};
        int rel = 0;
        for (auto& [r, code] : relations)
          if (w == r) rel = code;
        int rc = 0;
        if (rel) {
          rc = act(45, rel);
        } else if (w == "-") {
          // A standalone "-" only arms the range, and the next name closes it with argument 1. So
          // "p1 - p3 >= 0" sends 47/0 p1, 47/1 p3, 45/8 and 44/5 0.
          range = true;
          continue;
        } else if (range) {
          rc = act(47, 1, token(w));
          range = false;
        } else if (std::isdigit(static_cast<unsigned char>(w[0])) ||
                   (w.size() > 1 && (w[0] == '-' || w[0] == '.'))) {
          rc = act(44, 5, number(w));
        } else {
          rc = act(47, 0, token(w));
        }
        if (rc) return rc;
      }
      if (int rc = act(42, 3)) return rc;
    }
    return 0;
  }

  void declare(const std::vector<std::string>& names) {
    // Clears all declarations and then notifies each name with its position as the parameter
    // index.
    zrestcls(ctx_);
    for (size_t i = 0; i < names.size(); ++i)
      zrestnfy(names[i].data(), static_cast<int>(names[i].size()), static_cast<int>(i), ctx_);
  }

  static std::vector<std::string> operand(const zrest_list& l) {
    std::vector<std::string> out;
    for (int64_t i = 0; i < l.count; ++i) out.emplace_back(l.nodes[i]->name.text, l.nodes[i]->name.length);
    return out;
  }
  static std::string name_of(const zrest_name* n) { return n ? std::string(n->name.text, n->name.length) : "(null)"; }

  host_gcb* gcb_ = nullptr;
  host_pool* saved_pool_ = nullptr;
  host_pool* pool_ = nullptr;
  zrest_context* ctx_ = nullptr;
  proc_block pb_{};
  xs_parse_state st_{};
  std::vector<std::string> log_;
  std::deque<std::string> texts_;
  std::deque<xs_token> tokens_;
  std::deque<std::array<int16_t, 2>> args_;
};

// ---- bound items from the actions ------------------------------------------------

TEST_F(Restrict, AChainBecomesTwoItems) {
  // "0 < theta < 10" becomes two items that share the middle operand.
  ASSERT_EQ(bounds("0 < theta < 10"), 0);
  ASSERT_EQ(ctx_->bound_count, 2);
  const zrest_bound& a = ctx_->bounds[0];
  const zrest_bound& b = ctx_->bounds[1];
  EXPECT_EQ(a.relation, ZREST_LT);
  EXPECT_EQ(operand(a.first), std::vector<std::string>{"0"});
  EXPECT_EQ(operand(a.second), std::vector<std::string>{"theta"});
  EXPECT_EQ(b.relation, ZREST_LT);
  EXPECT_EQ(operand(b.first), std::vector<std::string>{"theta"});
  EXPECT_EQ(operand(b.second), std::vector<std::string>{"10"});
  EXPECT_EQ(a.first.nodes[0]->kind, ZREST_CONSTANT);
  EXPECT_EQ(*b.second.nodes[0]->value_ptr, 10.0);
  // The same name is one node wherever it stands, in any case.
  EXPECT_EQ(a.second.nodes[0], b.first.nodes[0]);
  // Lookup ignores case and trailing blanks, but a prefix does not match.
  EXPECT_EQ(zrestvs("THETA", 5, ctx_), a.second.nodes[0]);
  EXPECT_EQ(zrestvs("Theta   ", 8, ctx_), a.second.nodes[0]);
  EXPECT_EQ(zrestvs("thet", 4, ctx_), nullptr);
}

TEST_F(Restrict, RelationWordsAndManyItems) {
  ASSERT_EQ(bounds("a GE 1, b LE 2, c GT 3, d LT 4, 5 >= e"), 0);
  ASSERT_EQ(ctx_->bound_count, 5);
  const int32_t want[] = {ZREST_GE, ZREST_LE, ZREST_GT, ZREST_LT, ZREST_GE};
  // "5 >= e" keeps the relation as written, with the constant on the left.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ctx_->bounds[i].relation, want[i]) << i;
}

TEST_F(Restrict, RangesExpandOnceEach) {
  ASSERT_EQ(bounds("p1 - p3 >= 0"), 0);
  EXPECT_EQ(operand(ctx_->bounds[0].first), (std::vector<std::string>{"p1", "p2", "p3"}));
  // Either end may be written in any case; an end already listed is not repeated.
  ASSERT_EQ(bounds("x3 x2 - X4 q <= 1"), 0);
  EXPECT_EQ(operand(ctx_->bounds[1].first), (std::vector<std::string>{"x3", "x2", "X4", "q"}));
  // A one-name range.
  ASSERT_EQ(bounds("1 <= r7 - r7"), 0);
  EXPECT_EQ(operand(ctx_->bounds[2].second), std::vector<std::string>{"r7"});
}

TEST_F(Restrict, RangeFailures) {
  struct Case {
    const char* first;
    const char* last;
    int message;
  } cases[] = {
      {"p1", "q3", 116}, {"p3", "p1", 116}, {"p", "p3", 116},  {"p1", "p", 116},
      {"ab1", "a3", 116}, {"1", "3", 116},  {"p1", "p20000", 117},
  };
  for (const auto& c : cases) {
    log_.clear();
    ASSERT_EQ(act(41, 3), 0);
    ASSERT_EQ(act(47, 0, token(c.first)), 0);
    EXPECT_EQ(act(47, 1, token(c.last)), ZREST_RANGE_FAILED) << c.first << " - " << c.last;
    const int la = static_cast<int>(std::strlen(c.first)), lb = static_cast<int>(std::strlen(c.last));
    if (c.message == 117) {
      expect_logged(720, 117, la, c.first, lb, c.last, ZREST_RANGE_MAX);
    } else {
      expect_logged(720, 116, la, c.first, lb, c.last);
    }
    // Nothing of the failed range was added.
    EXPECT_EQ(ctx_->bounds[ctx_->bound_count].first.count, 1);
  }
  // The largest range allowed.
  ASSERT_EQ(act(41, 3), 0);
  ASSERT_EQ(act(47, 0, token("v1")), 0);
  // v1 - v10000 expands to 10000 names and is accepted.
  ASSERT_EQ(act(47, 1, token("v10000")), 0);
  EXPECT_EQ(ctx_->bounds[ctx_->bound_count].first.count, 10000);
}

TEST_F(Restrict, RangeNamesLongerThan32Fail) {
  // root + "1" and root + "9" are 32 characters; root + "10" is 33, which makes message 118.
  const std::string root(31, 'x');
  // 31 + 1 characters fit; 31 + 2 do not.
  ASSERT_EQ(act(41, 3), 0);
  ASSERT_EQ(act(47, 0, token(root + "1")), 0);
  EXPECT_EQ(act(47, 1, token(root + "9")), 0);
  ASSERT_EQ(act(41, 3), 0);
  ASSERT_EQ(act(47, 0, token(root + "1")), 0);
  EXPECT_EQ(act(47, 1, token(root + "10")), ZREST_RANGE_FAILED);
  expect_logged(720, 118, 32, (root + "1").data(), 33, (root + "10").data(), ZREST_RANGE_NAME_MAX);
}

TEST_F(Restrict, AnItemWithoutARelationEndsTheStep) {
  ASSERT_EQ(act(41, 3), 0);
  ASSERT_EQ(act(47, 0, token("theta")), 0);
  // Here zrestcu does not return: it ends the step by throwing zok_step_exit with code 3000.
  try {
    act(42, 3);
    ADD_FAILURE() << "the step did not end";
  } catch (const zok_step_exit& e) {
    EXPECT_EQ(e.code, 3000);
  }
  expect_logged(720, 155);
}

TEST_F(Restrict, ActionsAreIgnoredAfterAFailure) {
  // A nonzero parse_status makes the actions return 0 and record nothing, and so does suppress
  // below.
  pb_.parse_status = 22;
  EXPECT_EQ(bounds("theta > 0"), 0);
  EXPECT_EQ(ctx_->bound_count, 0);
  pb_.parse_status = 0;
  st_.suppress = 1;
  EXPECT_EQ(bounds("theta > 0"), 0);
  EXPECT_EQ(ctx_->bound_count, 0);
  st_.suppress = 0;
  EXPECT_EQ(bounds("theta > 0"), 0);
  EXPECT_EQ(ctx_->bound_count, 1);
}

TEST_F(Restrict, OtherKindsGoToTheChainedRoutine) {
  static int seen_kind = 0;
  // A captureless lambda converts to the plain function pointer that ctx_->chained holds;
  // seen_kind is static so that the lambda can reach it without a capture.
  auto chained = [](xs_parse_state*, const xs_token*, const xs_action* a) {
    seen_kind = a->kind;
    return 7;
  };
  EXPECT_EQ(act(12, 0), XS_STATUS_ERROR);  // no chained routine: a grammar fault
  expect_logged(129, 118, 1, 1, 1, 12, "no routine of the procedure carries it out");
  ctx_->chained = chained;
  EXPECT_EQ(act(12, 0), 7);
  EXPECT_EQ(seen_kind, 12);
  // Known kinds with arguments no grammar gives are faults, not silently dropped.
  EXPECT_EQ(act(41, 9), XS_STATUS_ERROR);
  EXPECT_EQ(act(45, 2), XS_STATUS_ERROR);
  EXPECT_EQ(seen_kind, 12);
  // Without a context the routine cannot work.
  pb_.restriction_context = nullptr;
  EXPECT_EQ(act(41, 3), XS_STATUS_ERROR);
}

TEST_F(Restrict, ContextIsRegisteredInTheStepsProcedureBlock) {
  // When a step is current, zrestsu also registers the new context in that step's proc_block. The
  // saved step is put back before any assertion, so a failure cannot leave it swapped.
  host_step step{};
  proc_block pb{};
  step.proc_block = &pb;
  host_step* saved = gcb_->step;
  gcb_->step = &step;
  zrest_context* c = zrestsu(pool_, nullptr);
  gcb_->step = saved;
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(pb.restriction_context, c);
  EXPECT_EQ(c->pool, pool_);
  EXPECT_EQ(c->bound_count, 0);
  EXPECT_EQ(c->action_base, 0);
  // With no pool, zrestsu returns null.
  EXPECT_EQ(zrestsu(nullptr, nullptr), nullptr);
}

// ---- names ------------------------------------------------------------------------

TEST_F(Restrict, NamesFromTokens) {
  struct Case {
    const char* text;
    int klass;
    const char* name;
  } cases[] = {
      {"'the ta'n", XS_VLITERAL, "the ta"},
      {"\"x y  \"N", XS_VLITERAL, "x y"},
      {"'it''s'n", XS_VLITERAL, "it's"},
      {"\"say \"\"hi\"\"\"n", XS_VLITERAL, "say \"hi\""},
      {"lib.member", XS_COMPOUND, "lib.member"},
      {"Theta", XS_NAMEX, "Theta"},
  };
  for (const auto& c : cases) {
    zrest_name* n = tokname(token(c.text, c.klass), ctx_);
    EXPECT_EQ(name_of(n), c.name) << c.text;
    EXPECT_EQ(n->kind, ZREST_NAME);
    const uint64_t dot = HOST_MISSING_DOT;
    // The comparison is by bytes, so the exact bit pattern is checked rather than a floating-point
    // ==.
    EXPECT_EQ(std::memcmp(&n->value, &dot, sizeof dot), 0) << "a new name has the ordinary missing value";
  }
  EXPECT_TRUE(log_.empty()) << logged();
}

TEST_F(Restrict, InterceptIsCompleted) {
  struct Case {
    const char* text;
    const char* name;
  } cases[] = {{"INTERCEP", "INTERCEPT"}, {"intercep", "intercept"}, {"InterceP", "IntercePT"}};
  for (const auto& c : cases) {
    // A fresh context for each case, because the three spellings name one entry in the table.
    Restrict::TearDown();  // each in a table of its own: the three are one name
    Restrict::SetUp();
    EXPECT_EQ(name_of(tokname(token(c.text), ctx_)), c.name);
    expect_logged(720, 74);
  }
  log_.clear();
  // Only exactly eight letters are completed; longer and shorter words stay as written and log
  // nothing.
  EXPECT_EQ(name_of(tokname(token("INTERCEPTS"), ctx_)), "INTERCEPTS");
  EXPECT_EQ(name_of(tokname(token("INTERCE"), ctx_)), "INTERCE");
  EXPECT_TRUE(log_.empty()) << logged();
}

TEST_F(Restrict, LongNamesAreCut) {
  const std::string long_name(300, 'k');
  zrest_name* n = tokname(token(long_name), ctx_);
  ASSERT_NE(n, nullptr);
  // The name is cut to ZREST_NAME_MAX, and message 12 reports both the original length and the
  // limit.
  EXPECT_EQ(n->name.length, ZREST_NAME_MAX);
  expect_logged(720, 12, 300, ZREST_NAME_MAX);
  // Names that agree in their first 256 characters are one name.
  EXPECT_EQ(tokname(token(long_name + "zz"), ctx_), n);
  EXPECT_EQ(ctx_->name_count, 1);
}

TEST_F(Restrict, NameTableHoldsManyNames) {
  std::vector<zrest_name*> nodes;
  for (int i = 0; i < 1000; ++i) {
    const std::string s = "n" + std::to_string(i);
    // Creates 1000 distinct nodes; looking them up by uppercase spelling must return the same
    // pointers.
    nodes.push_back(restvard(s.data(), static_cast<int>(s.size()), ctx_));
  }
  EXPECT_EQ(ctx_->name_count, 1000);
  for (int i = 0; i < 1000; ++i) {
    const std::string s = "N" + std::to_string(i);
    EXPECT_EQ(zrestvs(s.data(), static_cast<int>(s.size()), ctx_), nodes[static_cast<size_t>(i)]) << s;
  }
}

TEST_F(Restrict, SplitAndRoot) {
  struct Case {
    const char* name;
    int prefix;
  } cases[] = {{"p12", 1}, {"abc", 3}, {"123", 0}, {"a1b22", 3}, {"", 0}};
  for (const auto& c : cases) {
    const zrest_text t{0, static_cast<int16_t>(std::strlen(c.name)), 0, const_cast<char*>(c.name)};
    int p = -1;
    EXPECT_EQ(splitname(&t, &p), c.prefix) << c.name;
    EXPECT_EQ(p, c.prefix) << c.name;
  }
  const zrest_text a{0, 5, 0, const_cast<char*>("Rate8")};
  const zrest_text b{0, 7, 0, const_cast<char*>("rATE012")};
  zrest_text root{};
  int64_t from = 0, to = 0;
  // The roots match without regard to case and keep the spelling of the first name; "012" reads as
  // 12.
  ASSERT_EQ(getroot(&a, &b, &root, &from, &to), 0);
  EXPECT_EQ(std::string(root.text, root.length), "Rate");
  EXPECT_EQ(from, 8);
  EXPECT_EQ(to, 12);
}

TEST_F(Restrict, CountedTextCopies) {
  zrest_text target{};
  const zrest_text src{0, 5, 0, const_cast<char*>("hello")};
  ASSERT_EQ(zmv(&src, &target), 0);
  EXPECT_EQ(std::string(target.text, target.length), "hello");
  EXPECT_GE(target.capacity, 5);
  char* buffer = target.text;
  const zrest_text shorter{0, 2, 0, const_cast<char*>("hi")};
  ASSERT_EQ(zmv(&shorter, &target), 0);
  // The target had room, so zmv reused the same buffer and padded it with blanks up to its
  // capacity.
  EXPECT_EQ(target.text, buffer);  // room enough: the same buffer, blanked
  EXPECT_EQ(std::string(target.text, static_cast<size_t>(target.capacity)), "hi   ");
  EXPECT_EQ(target.length, 2);
  // A null source returns 1.
  EXPECT_EQ(zmv(nullptr, &target), 1);
}

TEST_F(Restrict, DeclarationsComeAndGo) {
  ASSERT_EQ(bounds("alpha >= 0, beta <= 1"), 0);
  // The declared name matches alpha despite its case and trailing blanks, and alpha becomes a
  // parameter with index 4.
  zrestnfy("ALPHA   ", 8, 4, ctx_);
  zrestnfy("unused", 6, 5, ctx_);
  EXPECT_EQ(ctx_->declared_count, 2);
  zrest_name* alpha = zrestvs("alpha", 5, ctx_);
  EXPECT_EQ(alpha->kind, ZREST_PARAMETER);
  EXPECT_EQ(alpha->index, 4);
  // beta was never declared, so it stays a plain name.
  EXPECT_EQ(zrestvs("beta", 4, ctx_)->kind, ZREST_NAME);
  EXPECT_EQ(zrestvs("unused", 6, ctx_), nullptr);  // a name no restriction mentions only counts
  // A number is never a parameter.
  zrestnfy("0", 1, 0, ctx_);
  EXPECT_EQ(zrestvs("0", 1, ctx_)->kind, ZREST_CONSTANT);
  // zrestcls resets the kind and index of every declared node, besides the count.
  zrestcls(ctx_);
  EXPECT_EQ(ctx_->declared_count, 0);
  EXPECT_EQ(alpha->kind, ZREST_NAME);
  EXPECT_EQ(alpha->index, 0);
}

// ---- checks ------------------------------------------------------------------------

TEST_F(Restrict, UndeclaredNameInABound) {
  ASSERT_EQ(bounds("theta > 0"), 0);
  declare({"DF"});
  // zrestchkQ returns 1 and logs message 72 for a bound on a name that is not declared;
  // redeclaring theta clears the fault without any message.
  EXPECT_EQ(zrestchkQ(ctx_), 1);
  expect_logged(720, 72, 5, "theta");
  declare({"theta"});
  log_.clear();
  EXPECT_EQ(zrestchkQ(ctx_), 0);
  EXPECT_TRUE(log_.empty()) << logged();
}

TEST_F(Restrict, BoundsMustCompareParametersWithANumber) {
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"a >= b", "a >= b"},
      {"1 <= 2", "1 <= 2"},
      {"a 1 >= 0", "a 1 >= 0"},
      {"a >= 1 2", "a >= 1 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Restrict::TearDown();
    Restrict::SetUp();
    ASSERT_EQ(bounds(c.text), 0);
    declare({"a", "b"});
    // Each case breaks the rule that an item sets parameters against a number: two names, two
    // numbers, or a name and a number together on one side.
    EXPECT_EQ(zrestchkQ(ctx_), 1);
    expect_logged(720, 75, static_cast<int>(std::strlen(c.shown)), c.shown);
    // Read anyway, the item bounds no more than its parameter operand holds.
    double upper[2], lower[2];
    zrestbd(ctx_, upper, lower);
    EXPECT_EQ(upper[1], kMax);
  }
}

// ---- the bound vectors ---------------------------------------------------------------

struct BoundCase {
  const char* text;
  std::vector<std::string> params;  // declared with indexes 0, 1, ...
  int result;
  // The bounds are expected per parameter index, with -kMax and kMax for an open side.
  std::vector<double> lower, upper;  // empty: not checked (a contradiction)
};

TEST_F(Restrict, BoundVectors) {
  const double below10 = 0x1.3ffffffffffffp+3;       // the double just below 10
  const double above5 = 0x1.4000000000001p+2;        // just above 5
  const double below2 = 0x1.fffffffffffffp+0;        // just below 2
  const double above1 = 0x1.0000000000001p+0;        // just above 1
  const double below_m1 = -0x1.0000000000001p+0;     // just below -1
  const double above_m1 = -0x1.fffffffffffffp-1;     // just above -1
  const double above_m25 = -0x1.3ffffffffffffp+1;    // just above -2.5
  const double below_m25 = -0x1.4000000000001p+1;    // just below -2.5
  // MEET means lower equals upper; CONTRADICTORY means lower exceeds upper, and then the vectors
  // go unchecked; TWICE means a side got a second bound and the tighter one is kept. The last two
  // cases show that CONTRADICTORY outranks MEET, and MEET outranks TWICE. For the 1e6 case, the
  // spacing of doubles between 2^19 and 2^20 is 2^-33, so the strict bound is 1000000.001 minus
  // one step.
  const BoundCase cases[] = {
      {"0 < theta < 10", {"theta"}, 0, {kTiny}, {below10}},
      {"theta >= 1, theta <= 1", {"theta"}, ZREST_BOUNDS_MEET, {1}, {1}},
      {"theta > 5, theta < 2", {"theta"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      {"theta <= 3, theta <= 2", {"theta"}, ZREST_BOUNDS_TWICE, {-kMax}, {2}},
      // Strict and non-strict bounds on the same constants.
      {"theta >= 5, theta <= 2", {"theta"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      {"theta >= 1", {"theta"}, 0, {1}, {kMax}},
      {"theta > 1", {"theta"}, 0, {above1}, {kMax}},
      {"theta > 5", {"theta"}, 0, {above5}, {kMax}},
      {"theta <= 2", {"theta"}, 0, {-kMax}, {2}},
      {"theta < 2", {"theta"}, 0, {-kMax}, {below2}},
      {"theta > 1, theta < 1", {"theta"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      {"theta >= 1, theta < 1", {"theta"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      {"theta >= 1, theta > 1", {"theta"}, ZREST_BOUNDS_TWICE, {above1}, {kMax}},
      {"1 < theta", {"theta"}, 0, {above1}, {kMax}},
      {"2 > theta", {"theta"}, 0, {-kMax}, {below2}},
      // Negative and zero constants: strict bounds move toward the feasible side.
      {"theta < -1", {"theta"}, 0, {-kMax}, {below_m1}},
      {"theta > -1", {"theta"}, 0, {above_m1}, {kMax}},
      {"-2.5 < theta", {"theta"}, 0, {above_m25}, {kMax}},
      {"-2.5 > theta", {"theta"}, 0, {-kMax}, {below_m25}},
      {"-2.5 <= theta <= -1", {"theta"}, 0, {-2.5}, {-1}},
      {"theta > 0", {"theta"}, 0, {kTiny}, {kMax}},
      {"theta < 0", {"theta"}, 0, {-kMax}, {-kTiny}},
      {"0 >= theta", {"theta"}, 0, {-kMax}, {0}},
      {"theta > 0, theta < 0", {"theta"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      {"theta >= 0, theta <= 0", {"theta"}, ZREST_BOUNDS_MEET, {0}, {0}},
      {"theta >= -3, theta <= -3", {"theta"}, ZREST_BOUNDS_MEET, {-3}, {-3}},
      // Bounds that meet away from zero.
      {"theta >= 5, theta <= 5", {"theta"}, ZREST_BOUNDS_MEET, {5}, {5}},
      {"theta >= 1e6, theta <= 1e6", {"theta"}, ZREST_BOUNDS_MEET, {1e6}, {1e6}},
      {"theta >= 1e6, theta < 1000000.001", {"theta"}, 0, {1e6}, {1000000.001 - 0x1p-33}},
      // A second bound on a side keeps the tighter one, whichever way it is written.
      {"5 <= theta, 2 <= theta", {"theta"}, ZREST_BOUNDS_TWICE, {5}, {kMax}},
      {"2 <= theta, 5 <= theta", {"theta"}, ZREST_BOUNDS_TWICE, {5}, {kMax}},
      {"3 >= theta, theta <= 7", {"theta"}, ZREST_BOUNDS_TWICE, {-kMax}, {3}},
      // Several parameters; bounds go by index; one left unbounded.
      {"p1 - p3 >= 0", {"p1", "p2", "p3"}, 0, {0, 0, 0}, {kMax, kMax, kMax}},
      {"a b <= 4, 1 < b", {"b", "a", "c"}, 0, {above1, -kMax, -kMax}, {4, 4, kMax}},
      // A contradiction on a later parameter is not hidden by bounds meeting on an earlier one.
      {"a >= 1, a <= 1, b > 5, b < 2", {"a", "b"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      {"a >= 1, a <= 1, b <= 3, b <= 2", {"a", "b"}, ZREST_BOUNDS_MEET, {1, -kMax}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Restrict::TearDown();
    Restrict::SetUp();
    ASSERT_EQ(bounds(c.text), 0);
    declare(c.params);
    // The check must pass before the vectors are read.
    ASSERT_EQ(zrestchkQ(ctx_), 0) << logged();
    // Both vectors are prefilled with 123, so an entry zrestbd does not write shows up.
    std::vector<double> upper(c.params.size(), 123.0), lower(c.params.size(), 123.0);
    EXPECT_EQ(zrestbd(ctx_, upper.data(), lower.data()), c.result);
    if (c.lower.empty()) continue;
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(lower[i], c.lower[i]) << c.params[i];
      EXPECT_EQ(upper[i], c.upper[i]) << c.params[i];
    }
  }
}

TEST_F(Restrict, NoDeclaredParametersNoBounds) {
  ASSERT_EQ(bounds("theta > 0"), 0);
  double u = 5, l = 5;
  EXPECT_EQ(zrestbd(ctx_, &u, &l), 0);
  // With no declared parameters, zrestbd writes nothing, and a null context also returns 0.
  EXPECT_EQ(u, 5);  // nothing declared: nothing to fill
  EXPECT_EQ(zrestbd(nullptr, &u, &l), 0);
}

// ---- restriction and test statements ------------------------------------------------

TEST_F(Restrict, ARestrictionBecomesARow) {
  // 2 * a - b = 1
  ASSERT_EQ(act(41, 1), 0);
  // In these sequences, action 46 with 0 or 1 starts the left or right side, 44/4 is a constant,
  // 43/1 is a name, and 45 with 0, 1, 3, 4 or 5 stands for +, -, =, <= or >=. Two operands in a
  // row multiply.
  ASSERT_EQ(act(46, 0), 0);
  ASSERT_EQ(act(44, 4, number("2")), 0);
  ASSERT_EQ(act(43, 1, token("a")), 0);
  ASSERT_EQ(act(45, 1), 0);
  ASSERT_EQ(act(43, 1, token("b")), 0);
  ASSERT_EQ(act(45, 3), 0);
  ASSERT_EQ(act(46, 1), 0);
  ASSERT_EQ(act(44, 4, number("1")), 0);
  ASSERT_EQ(act(42, 1), 0);
  ASSERT_EQ(ctx_->restriction_count, 1);
  declare({"a", "b"});
  ASSERT_EQ(zrestchk(ctx_), 0) << logged();
  EXPECT_EQ(ctx_->eq_count, 1);
  EXPECT_EQ(ctx_->ineq_count, 0);
  EXPECT_EQ(ctx_->row_total, 1);
  const zrest_item& row = ctx_->eq_rows[0];
  // The text form puts a blank around each token and two blanks around the relation.
  EXPECT_STREQ(row.text, " 2 * a - b  =  1 ");
  EXPECT_STREQ(ctx_->restrictions[0].label_buffer, "Restrict1");
  double coef[2] = {0, 0}, rhs = 0;
  // zrestrow writes each coefficient at its parameter's declared index.
  zrestrow(coef, &rhs, &row);
  EXPECT_EQ(coef[0], 2);
  EXPECT_EQ(coef[1], -1);
  EXPECT_EQ(rhs, 1);
}

TEST_F(Restrict, InequalityRowsReadAsGreaterOrEqual) {
  // a * 3 + 0.5 <= - - b  (the two minus signs make a plus)
  ASSERT_EQ(act(41, 1), 0);
  ASSERT_EQ(act(46, 0), 0);
  ASSERT_EQ(act(43, 1, token("a")), 0);
  ASSERT_EQ(act(44, 4, number("3")), 0);
  ASSERT_EQ(act(45, 0), 0);
  ASSERT_EQ(act(44, 4, number("0.5")), 0);
  ASSERT_EQ(act(45, 4), 0);
  ASSERT_EQ(act(46, 1), 0);
  ASSERT_EQ(act(45, 1), 0);
  ASSERT_EQ(act(45, 1), 0);
  ASSERT_EQ(act(43, 1, token("b")), 0);
  ASSERT_EQ(act(42, 1), 0);
  // c >= (no second side: 0)
  ASSERT_EQ(act(41, 1), 0);
  ASSERT_EQ(act(46, 0), 0);
  ASSERT_EQ(act(43, 1, token("c")), 0);
  ASSERT_EQ(act(45, 5), 0);
  ASSERT_EQ(act(42, 1), 0);
  declare({"a", "b", "c"});
  ASSERT_EQ(zrestchk(ctx_), 0) << logged();
  ASSERT_EQ(ctx_->ineq_count, 2);
  EXPECT_STREQ(ctx_->ineq_rows[0].text, " a * 3 + 0.5  <=  b ");
  EXPECT_STREQ(ctx_->ineq_rows[1].text, " c  >=  0 ");
  // -3a + b >= 0.5
  double coef[3] = {0, 0, 0}, rhs = 0;
  // The row moves every term so that it reads >=: a*3 + 0.5 <= b becomes -3a + b >= 0.5.
  zrestrow(coef, &rhs, &ctx_->ineq_rows[0]);
  EXPECT_EQ(coef[0], -3);
  EXPECT_EQ(coef[1], 1);
  EXPECT_EQ(coef[2], 0);
  EXPECT_EQ(rhs, 0.5);
  double c2[3] = {0, 0, 0}, r2 = 0;
  zrestrow(c2, &r2, &ctx_->ineq_rows[1]);
  EXPECT_EQ(c2[2], 1);
  EXPECT_EQ(r2, 0);
}

TEST_F(Restrict, ChainedEqualitiesMakeTwoItems) {
  // a = b = 2
  ASSERT_EQ(act(41, 1), 0);
  ASSERT_EQ(act(46, 0), 0);
  ASSERT_EQ(act(43, 1, token("a")), 0);
  ASSERT_EQ(act(45, 3), 0);
  ASSERT_EQ(act(46, 1), 0);
  ASSERT_EQ(act(43, 1, token("b")), 0);
  ASSERT_EQ(act(45, 3), 0);
  ASSERT_EQ(act(46, 1), 0);
  ASSERT_EQ(act(44, 4, number("2")), 0);
  ASSERT_EQ(act(42, 1), 0);
  // A chained equality produces two restrictions, each with its own label.
  EXPECT_EQ(ctx_->restriction_count, 2);
  declare({"a", "b"});
  ASSERT_EQ(zrestchk(ctx_), 0) << logged();
  ASSERT_EQ(ctx_->eq_count, 2);
  EXPECT_STREQ(ctx_->eq_rows[0].text, " a  =  b ");
  EXPECT_STREQ(ctx_->eq_rows[1].text, " b  =  2 ");
  EXPECT_STREQ(ctx_->restrictions[1].label_buffer, "Restrict2");
}

TEST_F(Restrict, BoundItemsBecomeRowsUnlessBoundsOnly) {
  ASSERT_EQ(bounds("0 < theta < 10, p1 - p2 >= 1"), 0);
  declare({"theta", "p1", "p2"});
  // The bounds-only check produces no rows, and the full check then turns each bound item into >=
  // rows.
  ASSERT_EQ(zrestchkQ(ctx_), 0);
  EXPECT_EQ(ctx_->ineq_count, 0);
  ASSERT_EQ(zrestchk(ctx_), 0);
  ASSERT_EQ(ctx_->ineq_count, 4);
  // Each row reads coefficients . x >= rhs.
  struct Row {
    const char* text;
    double c[3];
    double rhs;
  } want[] = {
      {" 0  <  theta ", {1, 0, 0}, 0},
      {" theta  <  10 ", {-1, 0, 0}, -10},
      {" p1  >=  1 ", {0, 1, 0}, 1},
      {" p2  >=  1 ", {0, 0, 1}, 1},
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_STREQ(ctx_->ineq_rows[i].text, want[i].text);
    double c[3] = {0, 0, 0}, rhs = 0;
    zrestrow(c, &rhs, &ctx_->ineq_rows[i]);
    // "theta < 10" reads as -theta >= -10, and the range p1 - p2 >= 1 gives one row per name.
    for (int j = 0; j < 3; ++j) EXPECT_EQ(c[j], want[i].c[j]) << want[i].text << " " << j;
    EXPECT_EQ(rhs, want[i].rhs) << want[i].text;
  }
}

TEST_F(Restrict, RestrictionErrors) {
  // a * b = 1 with both declared: not linear.
  ASSERT_EQ(act(41, 1), 0);
  ASSERT_EQ(act(46, 0), 0);
  ASSERT_EQ(act(43, 1, token("a")), 0);
  ASSERT_EQ(act(43, 1, token("b")), 0);
  ASSERT_EQ(act(45, 3), 0);
  ASSERT_EQ(act(46, 1), 0);
  ASSERT_EQ(act(44, 4, number("1")), 0);
  ASSERT_EQ(act(42, 1), 0);
  declare({"a", "b"});
  // Two declared names multiplied together make message 70 with both names.
  EXPECT_EQ(zrestchk(ctx_), 1);
  expect_logged(720, 70, 1, "a", 1, "b");
  // With only a declared, b is an unknown name.
  log_.clear();
  declare({"a"});
  EXPECT_EQ(zrestchk(ctx_), 1);
  expect_logged(720, 71, 1, "b");
  // Mode 0 lets unknown names pass.
  EXPECT_EQ(zrestchk2(ctx_, 0, 0), 0);
}

TEST_F(Restrict, TestsWithSubItems) {
  // a = 1, b = 2 as one test
  ASSERT_EQ(act(41, 2), 0);
  // For tests, 46/2 starts a sub-item and 46/3 starts its right side. Later, 46/5 with a token
  // names the test, and 46/4 with a second argument of 5 sets flag bit 5 (0x20).
  ASSERT_EQ(act(46, 2), 0);
  ASSERT_EQ(act(43, 1, token("a")), 0);
  ASSERT_EQ(act(45, 3), 0);
  ASSERT_EQ(act(46, 3), 0);
  ASSERT_EQ(act(44, 4, number("1")), 0);
  ASSERT_EQ(act(46, 2), 0);
  ASSERT_EQ(act(43, 1, token("b")), 0);
  ASSERT_EQ(act(45, 3), 0);
  ASSERT_EQ(act(46, 3), 0);
  ASSERT_EQ(act(44, 4, number("2")), 0);
  ASSERT_EQ(act(46, 5, token("T1")), 0);
  ASSERT_EQ(act(42, 2), 0);
  // a >= 0 with flag bit 5
  ASSERT_EQ(act(41, 2), 0);
  ASSERT_EQ(act(46, 2), 0);
  ASSERT_EQ(act(43, 1, token("a")), 0);
  ASSERT_EQ(act(45, 5), 0);
  ASSERT_EQ(act(46, 3), 0);
  ASSERT_EQ(act(44, 4, number("0")), 0);
  ASSERT_EQ(act(46, 4, nullptr, 5), 0);
  ASSERT_EQ(act(42, 2), 0);
  ASSERT_EQ(ctx_->test_count, 2);
  declare({"a", "b"});
  ASSERT_EQ(zrestchk(ctx_), 0) << logged();
  const zrest_item& t1 = ctx_->tests[0];
  EXPECT_EQ(t1.subitems, 2);
  EXPECT_EQ(t1.flags, ZREST_TEST_PLAIN);
  // Sub-items are joined with " , ".
  EXPECT_STREQ(t1.text, " a  =  1 ,  b  =  2 ");
  EXPECT_EQ(std::string(t1.name2.text, t1.name2.length), "T1");
  const zrest_item& t2 = ctx_->tests[1];
  EXPECT_EQ(t2.subitems, 1);
  EXPECT_EQ(t2.flags, 0x20u);
  EXPECT_STREQ(t2.text, " a  >=  0 ");
  // Tests are not restrictions: no rows.
  EXPECT_EQ(ctx_->row_total, 0);
}

TEST_F(Restrict, AFailedTestIsMarkedWhenGoingOn) {
  for (const char* name : {"x", "a"}) {
    ASSERT_EQ(act(41, 2), 0);
    ASSERT_EQ(act(46, 2), 0);
    ASSERT_EQ(act(43, 1, token(name)), 0);
    ASSERT_EQ(act(45, 3), 0);
    ASSERT_EQ(act(46, 3), 0);
    ASSERT_EQ(act(44, 4, number("0")), 0);
    ASSERT_EQ(act(42, 2), 0);
  }
  declare({"a"});
  // With these arguments, the unknown name x only marks its test as failed, logs message 71 and
  // lets the check go on returning 0; with the second argument 0, the same check returns 1.
  EXPECT_EQ(zrestchk2(ctx_, 1, 1), 0);
  EXPECT_EQ(ctx_->tests[0].error, 1);
  EXPECT_EQ(ctx_->tests[1].error, 0);
  EXPECT_STREQ(ctx_->tests[1].text, " a  =  0 ");
  expect_logged(720, 71, 1, "x");
  EXPECT_EQ(zrestchk2(ctx_, 0, 1), 1);
}

TEST_F(Restrict, NamedValuesThatAreNotParameters) {
  ASSERT_EQ(act(41, 2), 0);
  // 43/2 names a value and 44/6 gives it, so gamma holds 0.25 before any check.
  ASSERT_EQ(act(43, 2, token("gamma")), 0);
  ASSERT_EQ(act(44, 6, number("0.25")), 0);
  ASSERT_EQ(act(43, 2, token("delta")), 0);
  ASSERT_EQ(act(44, 6, number("4")), 0);
  ASSERT_EQ(act(42, 2), 0);
  EXPECT_EQ(zrestvs("gamma", 5, ctx_)->value, 0.25);
  declare({"delta"});
  // zrestchi logs message 73 for the named value that is not a declared parameter; delta is
  // declared, so it gets no message.
  zrestchi(ctx_);
  expect_logged(720, 73, 5, "gamma");
  EXPECT_EQ(logged().find(rendering(720, 73, 5, "delta")), std::string::npos);
}

TEST_F(Restrict, LabelsComeFromTheStatement) {
  xs_option_slot slots[2]{};
  char text[] = "first  ";
  // The label comes from statement slot 1 when given is 2. The label drops trailing blanks, while
  // label2 keeps them.
  slots[1].given = 2;
  slots[1].text = text;
  slots[1].value.length = 7;
  xs_statement s{};
  s.slots = slots;
  s.slot_count = 2;
  st_.statement = &s;
  ASSERT_EQ(act(41, 1), 0);
  const zrest_item& item = ctx_->restrictions[0];
  EXPECT_EQ(std::string(item.label.text, item.label.length), "first");
  EXPECT_EQ(std::string(item.label2.text, item.label2.length), "first  ");
  // A blank label: the statement's text stands in.
  char blank[] = "   ";
  slots[1].text = blank;
  slots[1].value.length = 3;
  ASSERT_EQ(act(41, 1), 0);
  EXPECT_EQ(ctx_->restrictions[0].label.length, 3);
}

TEST_F(Restrict, NestingChainsANewContext) {
  // The first 41/4 sets the level to 1 in the same context. The second chains a new context at
  // next and repoints the proc block at it.
  ASSERT_EQ(act(41, 4), 0);
  EXPECT_EQ(ctx_->level, 1);
  EXPECT_EQ(pb_.restriction_context, ctx_);
  ASSERT_EQ(act(41, 4), 0);
  EXPECT_EQ(ctx_->level, 2);
  ASSERT_NE(ctx_->next, nullptr);
  EXPECT_EQ(pb_.restriction_context, ctx_->next);
  // What follows goes to the nested context.
  ASSERT_EQ(bounds("theta > 0"), 0);
  EXPECT_EQ(ctx_->bound_count, 0);
  EXPECT_EQ(ctx_->next->bound_count, 1);
}

TEST_F(Restrict, ManyItemsGrowTheArrays) {
  std::string text;
  // 300 items, where pi >= i, so lower[i] must come back as i for every one of them.
  for (int i = 0; i < 300; ++i) text += (i ? ", " : "") + std::string("p") + std::to_string(i) + " >= " + std::to_string(i);
  ASSERT_EQ(bounds(text), 0);
  ASSERT_EQ(ctx_->bound_count, 300);
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) names.push_back("p" + std::to_string(i));
  declare(names);
  ASSERT_EQ(zrestchkQ(ctx_), 0);
  std::vector<double> u(300), l(300);
  EXPECT_EQ(zrestbd(ctx_, u.data(), l.data()), 0);
  for (int i = 0; i < 300; ++i) EXPECT_EQ(l[static_cast<size_t>(i)], i);
}

TEST_F(Restrict, TextFormStopsAt256Bytes) {
  ASSERT_EQ(act(41, 1), 0);
  ASSERT_EQ(act(46, 0), 0);
  for (int i = 0; i < 100; ++i) {
    if (i) {
      ASSERT_EQ(act(45, 0), 0);
    }
    ASSERT_EQ(act(43, 1, token("q" + std::to_string(i))), 0);
  }
  ASSERT_EQ(act(45, 3), 0);
  ASSERT_EQ(act(42, 1), 0);
  char buffer[256];
  // The 100 terms do not fit, so zrest_get_label fills the whole buffer and returns its size, 256.
  EXPECT_EQ(zrest_get_label(buffer, &ctx_->restrictions[0]), 256);
  EXPECT_EQ(std::string(buffer, 12), " q0 + q1 + q");
}

// ---- the fuzzy comparison ----------------------------------------------------------------

TEST(RestrictFuzzy, EqualWithinOnePartIn1e10) {
  struct Case {
    double a, b;
    int want;
  } cases[] = {
      {1, 1, 0},           {1 + 1e-11, 1, 0},   {1 - 1e-11, 1, 0},   {1 + 1e-9, 1, 1},
      {1 - 1e-9, 1, 1},    {2.5e7, 2.5e7 + 1e-4, 0}, {-1, -1, 0},   {-1 - 1e-11, -1, 0},
      {-1 + 1e-11, -1, 0}, {-1 - 1e-9, -1, 1},  {1, -1, 1},          {0, 0, 0},
      {1e-300, 0, 1},      {-0.0, 0, 0},        {HUGE_VAL, HUGE_VAL, 0}, {NAN, NAN, 1},
      {1, NAN, 1},
  };
  // FuzzyEqual returns 0 for equal. 2.5e7 against 2.5e7 + 1e-4 differs by 4e-12 relatively and
  // counts as equal, but 1e-300 against 0 does not. Infinities are equal, and NaN is unequal even
  // to itself.
  for (const auto& c : cases) EXPECT_EQ(FuzzyEqual(c.a, c.b), c.want) << c.a << " vs " << c.b;
}

}  // namespace
