// BOUNDS statements read by the copula grammar through the host parser, with
// the restriction module's action routine registered as the procedure does,
// down to the bound vectors.
//
// Expected bounds are exact doubles: a strict bound is the neighbouring
// double on the feasible side of its constant, written as a hexadecimal
// literal.  Messages are identified by the host's own rendering of the same
// catalogue message and inserts.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdarg>
#include <string>
#include <vector>

#include "parse/harness.h"
#include "statlib/restrict.h"

namespace {

constexpr double kMax = DBL_MAX;
constexpr double kTiny = 0x0.0000000000001p-1022;  // the smallest positive double

// The host's rendering of a catalogue message.
std::string host_text(int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  char buf[1024];
  const int n = xpmpstr(0, buf, sizeof buf, group, number, &ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
}

// One step: start the procedure, make the restriction context on the step's
// pool, register the action routine, parse with the copula grammar.
class BoundsParse {
 public:
  explicit BoundsParse(const std::string& statements) : step_(statements, "COPULA") {
    try {
      xinit();
      proc_block* pb = step_.step().proc_block;
      pb->action_callback = zrestcu;
      pb->action_context = nullptr;
      ctx_ = zrestsu(step_.step().pool, nullptr);
      rc_ = xsparse(copulag(), nullptr);
    } catch (const zok_step_exit& e) {
      exit_code_ = e.code;
    }
  }

  zrest_context* context() { return ctx_; }
  int status() { return step_.step().proc_block->parse_status; }
  int exit_code() const { return exit_code_; }
  const LogCapture& log() const { return log_; }
  bool logged(const std::string& text) const { return !text.empty() && log_.all().find(text) != std::string::npos; }

  void declare(const std::vector<std::string>& names) {
    zrestcls(ctx_);
    for (size_t i = 0; i < names.size(); ++i)
      zrestnfy(names[i].data(), static_cast<int>(names[i].size()), static_cast<int>(i), ctx_);
  }

 private:
  LogCapture log_;  // first, so that it outlives the step's last lines
  StandInStep step_;
  zrest_context* ctx_ = nullptr;
  int rc_ = -1;
  int exit_code_ = -1;
};

struct Case {
  const char* statements;
  std::vector<std::string> params;
  int result;
  std::vector<double> lower, upper;  // empty: not checked
};

TEST(CopulaBounds, ParsedBoundsGiveTheBoundVectors) {
  const double below10 = 0x1.3ffffffffffffp+3;
  const double above5 = 0x1.4000000000001p+2;
  const double below2 = 0x1.fffffffffffffp+0;
  const double above1 = 0x1.0000000000001p+0;
  const double above_m1 = -0x1.fffffffffffffp-1;
  const double below_m1 = -0x1.0000000000001p+0;
  const double above_m25 = -0x1.3ffffffffffffp+1;
  const double below_half = -0x1.0000000000001p-1;  // just below -0.5
  const Case cases[] = {
      {"bounds 0 < theta < 10;", {"theta"}, 0, {kTiny}, {below10}},
      {"bounds theta >= 1, theta <= 1;", {"theta"}, ZREST_BOUNDS_MEET, {1}, {1}},
      {"bounds theta > 5, theta < 2;", {"theta"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      {"bounds theta <= 3; bounds theta <= 2;", {"theta"}, ZREST_BOUNDS_TWICE, {-kMax}, {2}},
      {"bounds theta > 5;", {"theta"}, 0, {above5}, {kMax}},
      {"bounds theta >= 5;", {"theta"}, 0, {5}, {kMax}},
      {"bounds theta < 2;", {"theta"}, 0, {-kMax}, {below2}},
      {"bounds theta LE 2;", {"theta"}, 0, {-kMax}, {2}},
      {"bound 1 lt theta le 4;", {"theta"}, 0, {above1}, {4}},
      {"bounds theta GT 1, theta GE 0;", {"theta"}, ZREST_BOUNDS_TWICE, {above1}, {kMax}},
      // Negative and zero constants, the sign written before the number.
      {"bounds theta > -1;", {"theta"}, 0, {above_m1}, {kMax}},
      {"bounds theta < -1;", {"theta"}, 0, {-kMax}, {below_m1}},
      {"bounds -2.5 < theta <= -1;", {"theta"}, 0, {above_m25}, {-1}},
      {"bounds theta lt -0.5;", {"theta"}, 0, {-kMax}, {below_half}},
      {"bounds theta > 0;", {"theta"}, 0, {kTiny}, {kMax}},
      {"bounds theta < 0;", {"theta"}, 0, {-kMax}, {-kTiny}},
      {"bounds theta >= 0, theta <= 0;", {"theta"}, ZREST_BOUNDS_MEET, {0}, {0}},
      {"bounds theta > 0, theta < 0;", {"theta"}, ZREST_BOUNDS_CONTRADICTORY, {}, {}},
      // Ranges, several names, name literals.
      {"bounds p1 - p3 >= 0;", {"p1", "p2", "p3"}, 0, {0, 0, 0}, {kMax, kMax, kMax}},
      {"bounds 1 <= a b <= 2;", {"b", "a"}, 0, {1, 1}, {2, 2}},
      {"bounds 'the ta'n > 1;", {"the ta"}, 0, {above1}, {kMax}},
      {"bounds DF > 2, df <= 30;", {"Df"}, 0, {0x1.0000000000001p+1}, {30}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    BoundsParse p(std::string("proc copula; ") + c.statements);
    ASSERT_EQ(p.status(), 0) << p.log().all();
    ASSERT_NE(p.context(), nullptr);
    p.declare(c.params);
    ASSERT_EQ(zrestchkQ(p.context()), 0) << p.log().all();
    std::vector<double> upper(c.params.size(), 7.0), lower(c.params.size(), 7.0);
    EXPECT_EQ(zrestbd(p.context(), upper.data(), lower.data()), c.result);
    if (c.lower.empty()) continue;
    for (size_t i = 0; i < c.params.size(); ++i) {
      EXPECT_EQ(lower[i], c.lower[i]) << c.params[i];
      EXPECT_EQ(upper[i], c.upper[i]) << c.params[i];
    }
  }
}

TEST(CopulaBounds, AChainCountsAsTwoRelations) {
  BoundsParse p("proc copula; bounds 0 < theta < 10;");
  ASSERT_EQ(p.status(), 0);
  EXPECT_EQ(p.context()->bound_count, 2);
}

TEST(CopulaBounds, AnUnknownParameter) {
  BoundsParse p("proc copula; bounds theta > 0;");
  ASSERT_EQ(p.status(), 0);
  p.declare({"DF"});
  EXPECT_EQ(zrestchkQ(p.context()), 1);
  EXPECT_TRUE(p.logged(host_text(720, 72, 5, "theta"))) << p.log().all();
}

TEST(CopulaBounds, ParametersOnBothSides) {
  BoundsParse p("proc copula; bounds theta >= df;");
  ASSERT_EQ(p.status(), 0);
  p.declare({"theta", "df"});
  EXPECT_EQ(zrestchkQ(p.context()), 1);
  EXPECT_TRUE(p.logged(host_text(720, 75, 11, "theta >= df"))) << p.log().all();
}

TEST(CopulaBounds, ABadRangeStopsTheParse) {
  BoundsParse p("proc copula; bounds p1 - q3 >= 0;");
  EXPECT_EQ(p.status(), ZREST_RANGE_FAILED);
  EXPECT_TRUE(p.logged(host_text(720, 116, 2, "p1", 2, "q3"))) << p.log().all();
}

TEST(CopulaBounds, ARangeTooLargeStopsTheParse) {
  BoundsParse p("proc copula; bounds x1 - x99999999 >= 0;");
  EXPECT_EQ(p.status(), ZREST_RANGE_FAILED);
  EXPECT_TRUE(p.logged(host_text(720, 117, 2, "x1", 9, "x99999999", ZREST_RANGE_MAX))) << p.log().all();
}

TEST(CopulaBounds, InterceptIsCompleted) {
  BoundsParse p("proc copula; bounds intercep > 0;");
  ASSERT_EQ(p.status(), 0);
  EXPECT_TRUE(p.logged(host_text(720, 74))) << p.log().all();
  EXPECT_NE(zrestvs("INTERCEPT", 9, p.context()), nullptr);
}

TEST(CopulaBounds, NothingIsCollectedAfterASyntaxError) {
  BoundsParse p("proc copula; fit normal / tolerance=1.5; bounds theta > 0;");
  EXPECT_NE(p.status(), 0);
  EXPECT_EQ(p.context()->bound_count, 0);
}

}  // namespace
