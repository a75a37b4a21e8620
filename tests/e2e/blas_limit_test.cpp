// OpenBLAS under a memory limit: each of its threads needs a 128 MiB buffer
// and a stack, and threads that cannot get them used to spin for ever (or
// the library raised SIGINT).  The run now starts as many threads as fit,
// says so in a warning, and ends.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "run_util.h"

namespace {

TEST(BlasLimit, ThreadsUnderAnAddressSpaceLimitStartWhatFitsAndTheRunEnds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than any of these limits";
#endif
  const std::string program = write_program(
      "proc copula;\n  var u1-u2;\n  define c clayton (theta=2);\n"
      "  simulate c / ndraws=100 seed=1 outuniform=draws;\nrun;\n");
  ASSERT_FALSE(program.empty());
  struct {
    int limit_kib;  // ulimit -v
    int threads;
  } cases[] = {{1000000, 8}, {1000000, 256}, {600000, 8}, {600000, 64}, {600000, 256},
               {100000, 8},  {100000, 256}};
  for (const auto& c : cases) {
    SCOPED_TRACE("ulimit -v " + std::to_string(c.limit_kib) + ", THREADS=" + std::to_string(c.threads));
    // A run that hangs is ended by timeout (status 124), one killed by a
    // signal has no exit status.
    const std::string cmd = "ulimit -v " + std::to_string(c.limit_kib) + " && exec timeout 120 " +
                            std::string(ZOK_BIN) + " run " + program +
                            " --option THREADS=" + std::to_string(c.threads);
    char dir[] = "/tmp/zok_e2e_blas_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const int rc = std::system(("sh -c '" + cmd + "' >" + d + "/out 2>" + d + "/err </dev/null").c_str());
    const std::string err = slurp(d + "/err");
    std::system(("rm -rf " + d).c_str());
    ASSERT_TRUE(WIFEXITED(rc));
    EXPECT_EQ(WEXITSTATUS(rc), 0) << err;
    EXPECT_EQ(err.find("SIGINT"), std::string::npos) << err;
    EXPECT_NE(err.find("WORK.DRAWS has 100 observations"), std::string::npos) << err;
    // Every case asks for more than its limit gives room for, and the count
    // is fitted once: fitted again just after the library's load, before its
    // workers had mapped their buffers, it came out larger and the workers
    // added could spin for ever.
    const std::string warning = "WARNING: THREADS=" + std::to_string(c.threads) + " asks OpenBLAS";
    const size_t first = err.find(warning);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(first == std::string::npos ? first : err.find(warning, first + 1), std::string::npos)
        << "said twice:\n" << err;
  }
  std::remove(program.c_str());
}

}  // namespace
