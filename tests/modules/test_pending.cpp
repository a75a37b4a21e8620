// The entry of a module whose subsystem has not landed: run in a stand-in
// step, it logs that the procedure is not available and ends the step with 1.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/control.h"
#include "modules/pending.h"
#include "zok/log.h"

namespace {

void collect(void* arg, int dest, const char* line, int len) {
  if (dest == XP_LOG) static_cast<std::vector<std::string>*>(arg)->emplace_back(line, static_cast<size_t>(len));
}

TEST(PendingEntry, AProcedureNotYetAvailableEndsItsStepCleanly) {
  std::vector<std::string> log;
  zok_out_sink(collect, &log);
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "RSKGRAPH");
  step.pool = xmpoolc(65536, 65536, 0);
  host_step* saved_step = gcb->step;
  host_pool* saved_pool = gcb->pool;
  gcb->step = &step;
  gcb->pool = step.pool;
  int code = -1;
  try {
    zok_pending_procedure();
  } catch (const zok_step_exit& e) {
    code = e.code;
  }
  xpoflsh(0);
  step.exit_code = code;
  zok_step_finish(&step);
  gcb->step = saved_step;
  gcb->pool = saved_pool;
  xmpoold(step.pool);
  zok_out_sink(nullptr, nullptr);

  EXPECT_EQ(code, 1);
  const std::vector<std::string> want = {"ERROR: The RSKGRAPH procedure is not available in this build."};
  EXPECT_EQ(log, want);
  EXPECT_EQ(zok_pending_object(nullptr, nullptr), 1);
}

}  // namespace
