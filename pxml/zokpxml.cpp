// The host module zokpxml: its start-up records and the entry that hands the
// caller the module's record (zok/pxml.h).
#include <cerrno>
#include <cstdlib>

#include "runtime/startup.h"
#include "zok/pxml.h"

extern "C" ZOK_EXPORT int32_t zokpxml(const pxml_module_record** result);

ZOK_MODULE_RECORDS(ZOKPXML, "zokpxml ", zokpxml, ZOK_PROGRAM_OTHER, 0, ZOK_BUILD_ID,
                   ZOK_BUILD_DATE, "zokpxml: host XML services")

namespace {

const pxml_module_record kRecord = {{'Z', 'O', 'K', 'P', 'X', 'M', 'L', ' '},
                                    PXML_VERSION,
                                    0,
                                    "zokpxml: host XML services"};

// The status the test switch asks for, 0 when it is unset or not a number
// that fits 32 bits.
int32_t switched_status() {
  const char* text = std::getenv("ZOKPXML_ENTRY_STATUS");
  if (!text || !*text) return 0;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0' || v < INT32_MIN || v > UINT32_MAX) return 0;
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

}  // namespace

int32_t zokpxml(const pxml_module_record** result) {
  if (!result) return static_cast<int32_t>(PXML_NO_RESULT);
  if (const int32_t status = switched_status()) return status;
  *result = &kRecord;
  return 0;
}
