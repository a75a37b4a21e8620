// The model's draws: every generator kind against its uniform source called
// on its own, antithetic pairs across callers, scales; perturbations whose
// covariance (summed over the unit normal vectors) is the model's matrix in
// list order for every kind of entry, fixed variables, Wishart draws,
// conditional covariances, refusals; and the draws written out.
#include <cmath>
#include <functional>

#include "numeric/faure.h"
#include "numeric/normal.h"
#include "numeric/random.h"
#include "numeric/sobol.h"
#include "numeric/wishart.h"
#include "sms_fixture.h"

namespace smstest {
namespace {

constexpr int kLength = 3;

// The first `count` vectors of the kind's uniform source with seed 5, each
// turned into normal values, as the source gives them when called directly.
std::vector<std::vector<double>> source_vectors(int kind, qk_pool* pool, int count) {
  std::vector<std::vector<double>> out;
  std::vector<double> u(kLength);
  zranu_state ranu{};
  zrnd_generator* mt = nullptr;
  zfaure_state* faure = nullptr;
  zsobol_state* sobol = nullptr;
  switch (kind) {
    case 1:
      faure = zfaurei(kLength, nullptr, pool);
      break;
    case 2:
      sobol = zsoboli(kLength, nullptr, pool);
      break;
    case 3:
    case 4:
      zranui(&ranu, 5);
      break;
    default:
      mt = zrndalo(5);
      break;
  }
  for (int c = 0; c < count; ++c) {
    switch (kind) {
      case 1:
        zfaure(u.data(), faure);
        break;
      case 2:
        zsobol(u.data(), sobol);
        break;
      case 3:
      case 4:
        zranu(&ranu, kLength, u.data());
        break;
      default:
        for (double& v : u) v = zrndmt(mt);
        break;
    }
    std::vector<double> z;
    for (double v : u) z.push_back(zprobit(v));
    out.push_back(z);
  }
  zrndfre(mt);
  return out;
}

std::vector<double> draw(sms_generator* g, double scale, int n = kLength) {
  std::vector<double> z(static_cast<size_t>(n));
  EXPECT_EQ(smsranv(z.data(), n, g, scale), 0);
  return z;
}

class SmsGenerator : public PoolTest {};

TEST_F(SmsGenerator, EveryKindDrawsItsSourceAndTheAntitheticKindsMirror) {
  for (int kind = 1; kind <= 6; ++kind) {
    SCOPED_TRACE("kind " + std::to_string(kind));
    const bool anti = kind == 4 || kind == 6;
    const auto expected = source_vectors(kind, pool_, 2);
    sms_generator g{};
    ASSERT_EQ(smsrani(kind, kLength, 5, &g, pool_), 0);
    EXPECT_EQ(draw(&g, 1.0), expected[0]);
    const std::vector<double> second = draw(&g, 1.0);
    if (anti) {
      // 1 - u of the first vector's uniforms: each value negated, to rounding.
      for (int i = 0; i < kLength; ++i) EXPECT_NEAR(second[i], -expected[0][i], 1e-12) << i;
      // The mirrored vector takes nothing from the source.
      EXPECT_EQ(draw(&g, 1.0), expected[1]);
    } else {
      EXPECT_EQ(second, expected[1]);
    }
    smsranf(&g);
    EXPECT_EQ(g.mt, nullptr);
  }
}

TEST_F(SmsGenerator, ScaleMultipliesEveryValueAndAMissingScaleGivesMissing) {
  sms_generator a{}, b{}, c{};
  ASSERT_EQ(smsrani(5, kLength, 5, &a, pool_), 0);
  ASSERT_EQ(smsrani(5, kLength, 5, &b, pool_), 0);
  ASSERT_EQ(smsrani(3, kLength, 5, &c, pool_), 0);
  const auto one = draw(&a, 1.0);
  const auto two = draw(&b, 2.0);
  for (int i = 0; i < kLength; ++i) EXPECT_EQ(two[i], 2 * one[i]);
  for (double v : draw(&c, missing())) EXPECT_TRUE(wzmis(v));
  smsranf(&a);
  smsranf(&b);
}

TEST_F(SmsGenerator, OneValueAtATimeFollowsTheSameStream) {
  sms_generator g{};
  ASSERT_EQ(smsrani(5, kLength, 5, &g, pool_), 0);
  std::vector<double> singles;
  for (int i = 0; i < kLength; ++i) singles.push_back(draw(&g, 1.0, 1)[0]);
  EXPECT_EQ(singles, source_vectors(5, pool_, 1)[0]);
  smsranf(&g);
}

TEST_F(SmsGenerator, RefusedSetUpsAndRequests) {
  LogLines log;
  sms_generator g{};
  // The combined generator takes seeds 1 to 2147483398 only.
  for (int kind : {3, 4})
    for (int64_t seed : {int64_t{0}, int64_t{2147483399}}) {
      SCOPED_TRACE(std::to_string(kind) + " " + std::to_string(seed));
      EXPECT_EQ(smsrani(kind, kLength, seed, &g, pool_), 1);
    }
  EXPECT_EQ(smsrani(3, kLength, 2147483398, &g, pool_), 0);
  EXPECT_EQ(smsrani(7, kLength, 5, &g, pool_), 1);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("smsrani: Unknown generator kind 7"), std::string::npos) << log.all();
  // A sequence point has the sequence's dimension; an antithetic buffer
  // holds one vector.
  for (int kind : {1, 2, 4, 6}) {
    SCOPED_TRACE(kind);
    ASSERT_EQ(smsrani(kind, kLength, 5, &g, pool_), 0);
    std::vector<double> z(kLength + 1);
    EXPECT_EQ(smsranv(z.data(), kLength + 1, &g, 1.0), 1);
    smsranf(&g);
  }
  g = sms_generator{};
  g.kind = 9;
  std::vector<double> z(kLength);
  EXPECT_EQ(smsranv(z.data(), kLength, &g, 1.0), 1);
  EXPECT_NE(log.lines().back().find("rsaranv: Unknown random number kind 9"), std::string::npos) << log.all();
}

// ---- the model ---------------------------------------------------------------

class SmsDraws : public SmsTest {
 protected:
  void SetUp() override {
    SmsTest::SetUp();
    matrix("cov3", "COV", {"x", "y", "z"}, {{4, 1.2, 0.6}, {1.2, 9, -1.5}, {0.6, -1.5, 1}});
    // y has no variance: fixed.
    matrix("fixed", "COV", {"x", "y", "z"}, {{4, 0, 2}, {0, 0, 0}, {2, 0, 9}});
    matrix("corrstd", "CORR", {"x", "y", "z"}, {{1, 0.9, 0.1}, {0.9, 1, 0.2}, {0.1, 0.2, 1}}, {2, 1, 3});
    matrix("two", "COV", {"a", "b"}, {{2, 1}, {1, 3}});
  }

  sms_context* model(const char* member, int32_t open_type, const std::function<void(Options&)>& adjust = {}) {
    // The model refers to the texts of its options while it lives.
    Options& opt = *options_.emplace_back(std::make_unique<Options>());
    opt.input("D", member, open_type);
    if (adjust) adjust(opt);
    int32_t code = -1;
    sms_context* m = initialize(opt, &code);
    EXPECT_NE(m, nullptr) << code;
    return m;
  }

  sms_data_entry* entry(sms_context* m) { return sms_get_smsdata(m, &d_); }

  // The perturbation of z (unconditional unless asked).
  std::vector<double> perturb(sms_context* m, const std::vector<double>& z, int32_t conditional = 0,
                              int32_t expect = SMS_OK) {
    int32_t code = -1;
    EXPECT_EQ(sms_generate_perturbation(m, &d_, &p_, &wm_, &full_, &wv_, z.data(), conditional, &code), expect);
    EXPECT_EQ(code, expect);
    if (code != SMS_OK) return {};
    const sms_data_entry* e = entry(m);
    const int32_t n = conditional ? e->cond->nvars : e->n;
    return std::vector<double>(p_, p_ + n);
  }

  // The covariance of the perturbations: the sum over the unit vectors e_c
  // (c below the rank) of p(e_c) p(e_c)', packed.
  std::vector<double> covariance(sms_context* m, int32_t rank, int32_t n) {
    std::vector<double> S(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
    for (int32_t c = 0; c < rank; ++c) {
      std::vector<double> z(static_cast<size_t>(m->ranlength), 0.0);
      z[static_cast<size_t>(c)] = 1;
      const auto p = perturb(m, z);
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j <= i; ++j) S[static_cast<size_t>(zisub(i, j))] += p[i] * p[j];
    }
    return S;
  }

  static void init_generator(sms_context* m, int32_t length, int32_t kind = 5) {
    int32_t code = -1;
    ASSERT_EQ(sms_init_rangenerator(m, kind, length, 5, 0, 0, missing(), &code), SMS_OK);
    EXPECT_EQ(code, SMS_OK);
  }

  std::vector<std::unique_ptr<Options>> options_;
  varstring d_ = key("D");
  double *p_ = nullptr, *wm_ = nullptr, *full_ = nullptr, *wv_ = nullptr;
};

// For every kind of entry the perturbations have the model's matrix as
// their covariance, in list order.
TEST_F(SmsDraws, PerturbationCovarianceIsTheMatrixForEveryKindOfEntry) {
  const std::vector<double> cov3 = {4, 1.2, 9, 0.6, -1.5, 1};
  const std::vector<double> corr = {1, 0.9, 1, 0.1, 0.2, 1};
  const struct {
    const char* name;
    const char* member;
    int32_t open_type;
    std::function<void(Options&)> adjust;
    int32_t method;
    std::vector<double> expected;
  } cases[] = {
      {"Cholesky", "cov3", DS_COVARIANCE, {}, SMS_METHOD_CHOLESKY, cov3},
      {"pivoted Cholesky", "cov3", DS_COVARIANCE, [](Options& o) { o.o.pivot = 1; }, SMS_METHOD_CHOLESKY, cov3},
      {"pivoted correlation", "corrstd", DS_CORRELATION, [](Options& o) { o.o.pivot = 1; }, SMS_METHOD_CHOLESKY,
       corr},
      {"principal components", "cov3", DS_COVARIANCE,
       [](Options& o) {
         o.o.use_pca = 1;
         o.o.compress = 1;
       },
       SMS_METHOD_PCA, cov3},
      // A verified covariance kept as it is: its first perturbation
      // factorises a copy.
      {"kept unfactorised", "cov3", DS_COVARIANCE,
       [](Options& o) {
         o.o.keep = 1;
         o.o.input_head->psd_verified = 1;
       },
       SMS_METHOD_KEPT, cov3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sms_context* m = model(c.member, c.open_type, c.adjust);
    ASSERT_NE(m, nullptr);
    sms_data_entry* e = entry(m);
    EXPECT_EQ(e->method, c.method);
    ASSERT_EQ(e->rank, 3);
    init_generator(m, 3);
    p_ = wm_ = full_ = wv_ = nullptr;
    const auto S = covariance(m, 3, 3);
    for (size_t k = 0; k < S.size(); ++k) EXPECT_NEAR(S[k], c.expected[k], 1e-12) << k;
    if (c.method == SMS_METHOD_KEPT) {
      // The factor stands in the entry; the kept matrix is as it was given.
      EXPECT_EQ(e->method, SMS_METHOD_CHOLESKY);
      EXPECT_NE(e->root, e->kept);
      EXPECT_EQ(values(e->kept, 6), cov3);
      EXPECT_DOUBLE_EQ(e->root[0], 2.0);
    }
  }
}

TEST_F(SmsDraws, AFixedVariableGetsZeroAndTheNextOnesTakeZOnePlaceEarlier) {
  sms_context* m = model("fixed", DS_COVARIANCE);
  ASSERT_NE(m, nullptr);
  const sms_data_entry* e = entry(m);
  ASSERT_EQ(e->rank, 2);
  EXPECT_EQ(bytes(e->fixed, 3), (std::vector<uint8_t>{0, 1, 0}));
  init_generator(m, 2);
  const auto p = perturb(m, {0.5, -1.25});
  EXPECT_EQ(values(full_, 3), (std::vector<double>{0.5, 0, -1.25}));
  // L = [2; 0 0; 1 0 sqrt(8)].
  ASSERT_EQ(p.size(), 3u);
  EXPECT_DOUBLE_EQ(p[0], 1.0);
  EXPECT_EQ(p[1], 0.0);
  EXPECT_DOUBLE_EQ(p[2], 0.5 - 1.25 * std::sqrt(8.0));
}

TEST_F(SmsDraws, PrincipalComponentPerturbationIsTheFactorTransposedTimesZ) {
  sms_context* m = model("cov3", DS_COVARIANCE, [](Options& o) {
    o.o.use_pca = 1;
    o.o.compress = 0.8;
  });
  ASSERT_NE(m, nullptr);
  const sms_data_entry* e = entry(m);
  const int32_t k = e->rank;
  ASSERT_GE(k, 1);
  ASSERT_LT(k, 3);
  init_generator(m, k);
  std::vector<double> z = {0.75, -2.0};
  z.resize(static_cast<size_t>(k));
  const auto p = perturb(m, z);
  ASSERT_EQ(p.size(), 3u);
  for (int j = 0; j < 3; ++j) {
    double s = 0;
    for (int c = 0; c < k; ++c) s += e->root[c * 3 + j] * z[static_cast<size_t>(c)];
    EXPECT_NEAR(p[static_cast<size_t>(j)], s, 1e-14) << j;
  }
}

// W z through the packed Bartlett factor the call hands back, then L times
// it; the degrees of freedom below the rank are raised to it.
TEST_F(SmsDraws, WishartDrawsMixTheNormalsAndTheDegreesOfFreedomReachTheRank) {
  sms_context* m = model("cov3", DS_COVARIANCE);
  ASSERT_NE(m, nullptr);
  int32_t code = -1;
  ASSERT_EQ(sms_init_rangenerator(m, 5, 3, 5, 1, 0, 0.5, &code), SMS_OK);
  ASSERT_NE(m->wishart, nullptr);
  EXPECT_EQ(m->wishart_flag, 1);
  EXPECT_EQ(m->wishart->df, 3.0);
  EXPECT_EQ(m->wishart->dimension, 3);
  const std::vector<double> z = {0.5, -1.0, 2.0};
  const auto p = perturb(m, z);
  ASSERT_NE(wm_, nullptr);
  std::vector<double> w(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) w[i] += wm_[zisub(i, j)] * z[j];
  EXPECT_EQ(values(full_, 3), w);
  const double* L = entry(m)->root;
  for (int i = 0; i < 3; ++i) {
    double s = 0;
    for (int j = 0; j <= i; ++j) s += L[zisub(i, j)] * w[j];
    EXPECT_NEAR(p[i], s, 1e-14) << i;
  }
  // A second draw has a Wishart factor of its own.
  const std::vector<double> first(wm_, wm_ + 6);
  perturb(m, z);
  EXPECT_NE(std::vector<double>(wm_, wm_ + 6), first);
}

TEST_F(SmsDraws, RefusedPerturbations) {
  sms_context* m = model("cov3", DS_COVARIANCE);
  ASSERT_NE(m, nullptr);
  // No generator yet: the model has no normal values to give.
  perturb(m, {1, 2, 3}, 0, SMS_NO_GENERATOR);
  // A vector shorter than the rank read.
  init_generator(m, 2);
  perturb(m, {1, 2, 3}, 0, SMS_NO_GENERATOR);
  init_generator(m, 3);
  // A name without an entry, and no conditional record.
  int32_t code = -1;
  varstring other = key("OTHER");
  const std::vector<double> z = {1, 2, 3};
  EXPECT_EQ(sms_generate_perturbation(m, &other, &p_, &wm_, &full_, &wv_, z.data(), 0, &code), SMS_NO_ENTRY);
  EXPECT_EQ(code, SMS_NO_ENTRY);
  EXPECT_EQ(p_, nullptr);
  perturb(m, z, 1, SMS_NO_ENTRY);
  EXPECT_EQ(perturb(m, z).size(), 3u);
}

TEST_F(SmsDraws, ConditionalCovarianceWithAZeroSecondDiagonal) {
  sms_context* m = model("cov3", DS_COVARIANCE);
  ASSERT_NE(m, nullptr);
  double V[3] = {4, 0, 0};
  double matrix[1] = {0};
  ASSERT_EQ(sms_cond_covmat(m, &d_, matrix, 7, 1, V, 2), 0);
  const sms_cond_record* c = sms_get_condata(m, &d_);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->rank, 1);
  EXPECT_EQ(c->nvars, 2);
  EXPECT_EQ(bytes(c->fixed, 2), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(c->covariance, V);
  EXPECT_EQ(values(V, 3), (std::vector<double>{2, 0, 0}));
  EXPECT_EQ(c->matrix, matrix);
  EXPECT_EQ(c->rows, 7);
  EXPECT_EQ(c->first, 1);
  EXPECT_EQ(c->scale_first, nullptr);  // a covariance has no scale vector
  EXPECT_EQ(sms_get_cond_rank(m, &d_), 1);
  EXPECT_EQ(sms_get_cond_maxrank(m), 1);
  EXPECT_EQ(sms_get_cond_nvars(m), 2);
  init_generator(m, 3);
  EXPECT_EQ(perturb(m, {1.5, 7, 7}, 1), (std::vector<double>{3, 0}));

  varstring other = key("OTHER");
  EXPECT_EQ(sms_cond_covmat(m, &other, nullptr, 0, 0, V, 2), 1);
  EXPECT_EQ(sms_cond_covmat(m, &d_, nullptr, 0, 0, nullptr, 2), 1);
}

TEST_F(SmsDraws, ConditionalScaleVectorStartsAtTheFirstVariable) {
  sms_context* m = model("corrstd", DS_CORRELATION);
  ASSERT_NE(m, nullptr);
  double V[3] = {1, 0.5, 1};
  ASSERT_EQ(sms_cond_covmat(m, &d_, nullptr, 0, 1, V, 2), 0);
  const sms_cond_record* c = sms_get_condata(m, &d_);
  ASSERT_NE(c->scale_first, nullptr);
  EXPECT_EQ(c->scale_first[0], 1.0);
  EXPECT_EQ(c->scale_first[1], 3.0);
  // Two variables from the third on would run past the scale vector.
  double W[3] = {1, 0.5, 1};
  EXPECT_EQ(sms_cond_covmat(m, &d_, nullptr, 0, 2, W, 2), 1);
}

TEST_F(SmsDraws, AntitheticPairsRunAcrossCallersOfTheModel) {
  sms_context* m = model("cov3", DS_COVARIANCE);
  ASSERT_NE(m, nullptr);
  init_generator(m, 3, 6);
  double *a = nullptr, *b = nullptr, *c = nullptr;
  int32_t code = -1;
  ASSERT_EQ(sms_generate_ranvector(m, &a, &code, 1.0), SMS_OK);
  ASSERT_EQ(sms_generate_ranvector(m, &b, &code, 1.0), SMS_OK);
  ASSERT_EQ(sms_generate_ranvector(m, &c, &code, 1.0), SMS_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b[i], -a[i], 1e-12);
    EXPECT_NE(std::abs(c[i]), std::abs(a[i]));
  }
  EXPECT_EQ(m->generator->calls, 3);
  // The vector is reused.
  double* again = a;
  ASSERT_EQ(sms_generate_ranvector(m, &again, &code, 1.0), SMS_OK);
  EXPECT_EQ(again, a);
}

TEST_F(SmsDraws, GeneratorSetUpFailures) {
  sms_context* m = model("cov3", DS_COVARIANCE);
  ASSERT_NE(m, nullptr);
  int32_t code = -1;
  EXPECT_EQ(sms_init_rangenerator(m, 3, 3, 0, 0, 0, missing(), &code), SMS_NO_GENERATOR);
  EXPECT_EQ(code, SMS_NO_GENERATOR);
  EXPECT_EQ(sms_init_rangenerator(m, 4, 3, 2147483399, 0, 0, missing(), &code), SMS_NO_GENERATOR);
  // A Wishart draw of a conditional model without conditional records has
  // no dimension.
  EXPECT_EQ(sms_init_rangenerator(m, 5, 3, 5, 1, 1, 4, &code), SMS_NO_WISHART);
  double* z = nullptr;
  EXPECT_EQ(sms_init_rangenerator(m, 5, 3, 5, 0, 0, missing(), &code), SMS_OK);
  EXPECT_EQ(sms_generate_ranvector(m, &z, &code, 1.0), SMS_OK);
  EXPECT_EQ(sms_generate_ranvector(nullptr, &z, &code, 1.0), SMS_NO_GENERATOR);
}

TEST_F(SmsDraws, WrittenDrawsAreTheRowsGiven) {
  const double draws[] = {1, 2, 3, 4, 5, 6};
  Names names({"a", "b"});
  int32_t code = -1;
  EXPECT_EQ(sms_write_ds(const_cast<double*>(draws), 3, 2, names.data(), DS_TIMESERIES, pool_, part("RF"),
                         part("drawn"), &code),
            SMS_OK);
  EXPECT_EQ(code, SMS_OK);
  EXPECT_EQ(file("drawn"), "a,b\n1,2\n3,4\n5,6\n");
  // No observations, and a library that does not exist.
  EXPECT_EQ(sms_write_ds(const_cast<double*>(draws), 0, 2, names.data(), DS_TIMESERIES, pool_, part("RF"),
                         part("none"), &code),
            SMS_OK);
  EXPECT_EQ(file("none"), "a,b\n");
  EXPECT_EQ(sms_write_ds(const_cast<double*>(draws), 3, 2, names.data(), DS_TIMESERIES, pool_, part("NOLIB"),
                         part("x"), &code),
            SMS_NO_INPUT);
  EXPECT_EQ(code, SMS_NO_INPUT);
}

}  // namespace
}  // namespace smstest
