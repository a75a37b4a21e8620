// Matrix products under an address-space limit.  OpenBLAS maps a 128 MiB
// buffer for a large product and, when it cannot, retries for ever; a
// product under `ulimit -v` of less than that used to spin until killed.
// The products run here in a child of this program (the same binary, told
// by the environment to run the child's test) under a limit and a timeout:
// each must end, with the exact product.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "numeric/vector.h"

namespace {

constexpr const char* kBlasLimitChild = "ZOK_BLAS_LIMIT_CHILD";

struct blas_limit_case {
  int m, k, n;  // op(A) is m x k, op(B) k x n
  bool trans_a, trans_b, accumulate;
};

// Small integers: every product and sum below is exact in double, so the
// product is known exactly whatever order DGEMM or the loops add in.
double blas_limit_entry(int salt, int64_t i) { return static_cast<double>((i * 7 + salt * 13) % 17 - 8); }

// Empty when R is the exact product, else the first element that is not.
std::string blas_limit_mismatch(const blas_limit_case& c) {
  const int rows_a = c.trans_a ? c.k : c.m, cols_a = c.trans_a ? c.m : c.k;
  const int rows_b = c.trans_b ? c.n : c.k, cols_b = c.trans_b ? c.k : c.n;
  std::vector<double> A(static_cast<size_t>(rows_a) * cols_a), B(static_cast<size_t>(rows_b) * cols_b),
      R(static_cast<size_t>(c.m) * c.n);
  for (size_t i = 0; i < A.size(); ++i) A[i] = blas_limit_entry(1, static_cast<int64_t>(i));
  for (size_t i = 0; i < B.size(); ++i) B[i] = blas_limit_entry(2, static_cast<int64_t>(i));
  // What R held is added when accumulating and must vanish otherwise.
  for (size_t i = 0; i < R.size(); ++i)
    R[i] = c.accumulate ? blas_limit_entry(3, static_cast<int64_t>(i)) : std::nan("");
  const std::vector<double> before = R;
  if (hzmmultr(R.data(), c.accumulate, A.data(), rows_a, cols_a, c.trans_a,
               hzm_matrix{B.data(), rows_b, cols_b, c.trans_b}) != HZM_DONE)
    return "not done";
  for (int64_t i = 0; i < c.m; ++i)
    for (int64_t j = 0; j < c.n; ++j) {
      int64_t sum = 0;
      for (int64_t p = 0; p < c.k; ++p) {
        const double a = c.trans_a ? A[p * cols_a + i] : A[i * cols_a + p];
        const double b = c.trans_b ? B[j * cols_b + p] : B[p * cols_b + j];
        sum += static_cast<int64_t>(a) * static_cast<int64_t>(b);
      }
      const double want = static_cast<double>(sum) + (c.accumulate ? before[i * c.n + j] : 0.0);
      if (R[i * c.n + j] != want)
        return "R(" + std::to_string(i) + "," + std::to_string(j) + ") = " + std::to_string(R[i * c.n + j]) +
               ", not " + std::to_string(want);
    }
  return "";
}

// The child's side, run only by the test below.
TEST(BlasLimitChild, ProductsAreExact) {
  if (!std::getenv(kBlasLimitChild)) GTEST_SKIP() << "run by BlasLimit.LargeProductsEndUnderAMemoryLimit";
  const blas_limit_case cases[] = {
      {300, 300, 300, false, false, false}, {300, 300, 300, false, false, true},
      {200, 300, 150, true, false, false},  {200, 300, 150, false, true, true},
      {200, 300, 150, true, true, false},   {200, 300, 150, true, true, true},
      {2000, 700, 1, true, false, false},  // a factor matrix, transposed, times draws
      {3, 1, 4, false, false, false},       // too small to need the buffer
  };
  for (const auto& c : cases)
    EXPECT_EQ(blas_limit_mismatch(c), "") << c.m << "x" << c.k << " times " << c.k << "x" << c.n
                                          << (c.trans_a ? ", A transposed" : "")
                                          << (c.trans_b ? ", B transposed" : "")
                                          << (c.accumulate ? ", accumulating" : "");
}

TEST(BlasLimit, LargeProductsEndUnderAMemoryLimit) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  // 70 and 100 MB leave no room for the buffer, 400 MB and none do.  The
  // sanitizers reserve more address space than any of the limits.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  for (const char* limit : {"unlimited"}) {
#else
  for (const char* limit : {"70000", "100000", "400000", "unlimited"}) {
#endif
    SCOPED_TRACE(std::string("ulimit -v ") + limit);
    // A product that hangs is ended by timeout (status 124).
    const std::string cmd = std::string("sh -c 'ulimit -v ") + limit + " && exec env OPENBLAS_NUM_THREADS=1 " +
                            kBlasLimitChild + "=1 timeout 120 " + self +
                            " --gtest_filter=BlasLimitChild.ProductsAreExact' 2>&1 </dev/null";
    FILE* child = popen(cmd.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string out;
    char chunk[4096];
    for (size_t got; (got = fread(chunk, 1, sizeof chunk, child)) > 0;) out.append(chunk, got);
    const int rc = pclose(child);
    ASSERT_TRUE(WIFEXITED(rc)) << out;
    EXPECT_EQ(WEXITSTATUS(rc), 0) << out;
    EXPECT_NE(out.find("[  PASSED  ] 1 test."), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  }
}

}  // namespace
