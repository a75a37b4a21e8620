// The host module zokpxml: its start-up records and the entry that hands the
// caller the module's record (zok/pxml.h).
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

}  // namespace

int32_t zokpxml(const pxml_module_record** result) {
  if (!result) return static_cast<int32_t>(PXML_NO_RESULT);
  *result = &kRecord;
  return 0;
}
