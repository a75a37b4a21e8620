// libFuzzer target: the host's WHERE clauses on any bytes.  A clause that
// parses is stacked on a small data set of numeric, character and missing
// values and every observation is read through it, then it is popped.
// Besides the sanitizers' checks: a refused clause stacks nothing, statuses
// are the ones the services declare (XO_WHERE_SYNTAX from the parser,
// XO_BAD_VAR or XO_WHERE_TYPE from the push), and a stacked clause selects
// at most every observation, the same ones on a second pass.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "data/library.h"
#include "zok/dataset.h"
#include "zok/log.h"

namespace {

void discard(void*, int, const char*, int) {}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

host_dataset* fixture = nullptr;
constexpr int64_t kRows = 6;

// The observations the reads give, as a bit mask.
unsigned selected() {
  host_cursor c{};
  c.ds = fixture;
  c.flags = 8;
  c.op = XO_OP_FIRST;
  check(xopnt(&c) == XO_OK);
  c.op = XO_OP_NEXT;
  unsigned mask = 0;
  int32_t rc;
  while ((rc = fixture->read(&c)) == XO_OK) {
    check(c.obs >= 1 && c.obs <= kRows);
    mask |= 1u << (c.obs - 1);
  }
  check(rc == XO_EOF);
  return mask;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zok_out_sink(discard, nullptr);
  char t[] = "/tmp/zok_fuzz_where_XXXXXX";
  const char* dir = mkdtemp(t);
  if (!dir) std::abort();
  std::ofstream(std::string(dir) + "/facts.csv") << "id,date,NAME,OutputVariable,x\n"
                                                    "1,14990,k,LOSS_3,1\n"
                                                    "2,15000,K,loss_3,.\n"
                                                    "3,15050,it's,Loss_1,-2\n"
                                                    "4,15100,\"say \"\"hi\"\"\",LOSS_1,.A\n"
                                                    "5,15101,k ,LOSS_2,0\n"
                                                    "6,.,m,LOSS_3,5\n";
  char err[256];
  if (zok_libname("FZ", dir, err, sizeof err) != 0) std::abort();
  host_open_request rq{};
  std::memcpy(rq.libref, "FZ      ", 8);
  rq.member_len = 5;
  std::memcpy(rq.member, "facts", 5);
  rq.mode = XO_INPUT;
  rq.open_value = -1;
  rq.one = 1;
  if (xoopen(&fixture, &rq) != XO_OK) std::abort();
  std::filesystem::remove_all(dir);  // read whole when opened
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  host_where* clause = nullptr;
  const int32_t rc = xowpars(reinterpret_cast<const char*>(data), static_cast<int>(size), &clause);
  if (rc != XO_OK) {
    check(rc == XO_WHERE_SYNTAX && clause == nullptr);
    return 0;
  }
  check(clause != nullptr);
  const int32_t pushed = xowpush(fixture, clause, 2);
  if (pushed != XO_OK) {
    check(pushed == XO_BAD_VAR || pushed == XO_WHERE_TYPE);
    check(xowpop(fixture, 2) == XO_BAD_REQUEST);  // nothing was stacked
    check(xowfree(clause) == XO_OK);
    return 0;
  }
  check(xowfree(clause) == XO_BAD_REQUEST);  // the data set owns it now
  const unsigned first = selected();
  check(first < (1u << kRows));
  check(selected() == first);
  check(xowpop(fixture, 2) == XO_OK);
  check(selected() == (1u << kRows) - 1);
  return 0;
}
