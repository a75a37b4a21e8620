// libFuzzer target: interval names.  Any bytes are parsed as an interval
// name (zintstr); a name that parses is written back (zinti2s), the written
// text parses again to the same interval, and writing that record gives the
// same text.  Besides the sanitizers' checks a broken round trip traps.
#include <cstdint>
#include <cstring>

#include "calendar/interval.h"
#include "fuzz_host.h"
#include "zok/interval.h"

namespace {

// The fields that say which interval a record is (the name is as written).
// The written name carries the unit through its "DT" prefix only for kinds
// above HOUR: NONE, OBS, SECOND, MINUTE and HOUR are written without the
// unit a "T" prefix gave them ("Tobs" is written "OBS").
bool same_interval(const interval_record& a, const interval_record& b) {
  return (a.unit == b.unit || a.kind <= ZINT_HOUR) && a.kind == b.kind && a.multiplier == b.multiplier &&
         a.shift_minus_one == b.shift_minus_one && a.workdays == b.workdays &&
         std::memcmp(a.weekend, b.weekend, sizeof a.weekend) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_host_start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  const int length = static_cast<int>(size);
  interval_record first{};
  if (zintstr(text, length, &first) != ZINT_OK) return 0;
  fuzz_check(first.multiplier >= 1 && first.multiplier <= 32767);
  fuzz_check(first.name_length >= 0 && first.name_length < static_cast<int>(sizeof first.name));
  fuzz_check(first.name[first.name_length] == '\0');

  // Written back: a custom interval whose name does not fit is the one
  // refusal allowed.
  char name[64];
  int name_size = static_cast<int>(sizeof name);
  const int written = zinti2s(name, &name_size, &first);
  if (written == ZINT_E_LENGTH) return 0;
  fuzz_check(written == ZINT_OK);
  fuzz_check(name_size >= 1 && name_size < static_cast<int>(sizeof name) && name[name_size] == '\0');
  fuzz_check(std::strlen(name) == static_cast<size_t>(name_size));

  interval_record again{};
  fuzz_check(zintstr(name, name_size, &again) == ZINT_OK);
  fuzz_check(same_interval(first, again));

  char name2[64];
  int name2_size = static_cast<int>(sizeof name2);
  fuzz_check(zinti2s(name2, &name2_size, &again) == ZINT_OK);
  fuzz_check(name2_size == name_size && std::memcmp(name, name2, static_cast<size_t>(name_size)) == 0);
  return 0;
}
