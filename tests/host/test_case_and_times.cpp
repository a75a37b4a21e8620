// Case translation in place (wzstrup, wzstrlo) and the task times (wttinfo).
#include <gtest/gtest.h>

#include <cstring>

#include "zok/host.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

TEST(TextServices, UpperAndLowerCaseInPlace) {
  char text[] = "aBz_09 \xC3\xA9q";
  wzstrup(text, 9);  // the last byte is left as it is
  EXPECT_STREQ(text, "ABZ_09 \xC3\xA9q");
  wzstrlo(text, static_cast<int>(std::strlen(text)));
  EXPECT_STREQ(text, "abz_09 \xC3\xA9q");
  char same[] = "Ab";
  wzstrup(same, 0);
  wzstrlo(same, -4);
  EXPECT_STREQ(same, "Ab");
  wzstrup(nullptr, 3);
  wzstrlo(nullptr, 3);
}

void fixed_times(double* cpu, double* elapsed) {
  *cpu = 250.5;
  *elapsed = 1500.25;
}

TEST(TaskTimes, ReadingsMoveForwardAndCanBeReplaced) {
  double cpu0 = -1, e0 = -1, cpu1 = -1, e1 = -1;
  EXPECT_EQ(wttinfo(nullptr, &cpu0, &e0), 0);
  volatile double sink = 0;
  for (int i = 0; i < 2000000; ++i) sink = sink + i * 0.5;
  EXPECT_EQ(wttinfo(nullptr, &cpu1, &e1), 0);
  EXPECT_GT(cpu1, cpu0);  // the loop used CPU time
  EXPECT_GE(e1, e0);
  EXPECT_GE(cpu0, 0);

  zok_ttinfo_set(fixed_times);
  double cpu = 0, elapsed = 0;
  wttinfo(nullptr, &cpu, &elapsed);
  EXPECT_EQ(cpu, 250.5);
  EXPECT_EQ(elapsed, 1500.25);
  EXPECT_EQ(wttinfo(nullptr, nullptr, &elapsed), 0);  // a null place is skipped
  zok_ttinfo_set(nullptr);
  wttinfo(nullptr, &cpu, &elapsed);
  EXPECT_GE(elapsed, e1);
}

}  // namespace
