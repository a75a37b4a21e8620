// A PROC COPULA step's memory over its FIT statements: every FIT reads its
// group's rows again, and gives back what the FIT before it read, so a step
// with many FITs on one group peaks where a step with one does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "run_util.h"

namespace {

// The zok program's peak resident set in KiB, or -1 when it did not end with
// status 0.
long peak_kib(const std::string& program, const std::string& lib) {
  const std::string lib_arg = "d=" + lib;
  const pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "w", stderr)) _exit(127);
    execl(ZOK_BIN, ZOK_BIN, "run", program.c_str(), "--lib", lib_arg.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

TEST(CopulaMemory, ManyFitsOfOneGroupPeakWhereOneDoes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers hold freed memory back; the peak says nothing there";
#endif
  ScratchLibrary library{"copula_degenerate"};
  // 20000 rows of two values in (0, 1): 320 KB a FIT reads.
  {
    std::ofstream csv(library.dir() + "/u.csv");
    csv << "u1,u2\n";
    uint64_t s = 20261214;
    auto next = [&s] {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      return (static_cast<double>(s >> 11) + 0.5) * 0x1p-53;
    };
    for (int i = 0; i < 20000; ++i) {
      const double a = next(), b = 0.5 * a + 0.5 * next();
      csv << a << ',' << b << '\n';
    }
  }
  auto program = [](int fits) {
    std::string text = "proc copula data=d.u; var u1 u2;\n";
    for (int i = 0; i < fits; ++i) text += "  fit clayton / marginals=uniform print=noprint;\n";
    return write_program(text + "run;\n");
  };
  const std::string one = program(1), many = program(80);
  const long base = peak_kib(one, library.dir());
  const long peak = peak_kib(many, library.dir());
  std::remove(one.c_str());
  std::remove(many.c_str());
  ASSERT_GT(base, 0);
  ASSERT_GT(peak, 0);
  // 80 FITs that each kept their rows would hold 25 MB more.
  EXPECT_LT(peak, base + 8 * 1024) << "one FIT " << base << " KiB, 80 FITs " << peak << " KiB";
}

}  // namespace
