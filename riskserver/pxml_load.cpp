// Loading the host module "ZOKPXML " and asking its entry for the module's
// record.
#include "zok/riskserver.h"
#include "zok/task.h"

namespace {

constexpr int32_t kNoEntry = static_cast<int32_t>(0x80000803u);

// Releases an image the caller will not get, with the task held meanwhile.
void release(host_image* image) {
  const bool held = wrholds(1) == 0;
  widelet(image);
  if (held) wrholds(0);
}

}  // namespace

int32_t pxmlload(int64_t value, host_image** handle, const pxml_module_record** result) {
  if (handle) *handle = nullptr;
  if (result) *result = nullptr;
  // Without a place for the handle a loaded image could never be released.
  if (!handle || !result) return static_cast<int32_t>(PXML_NO_RESULT);
  host_image* image = nullptr;
  int32_t status = wiloadv(&image, "ZOKPXML ", 0x4000, 1, value, 0);
  if (status != 0) return status;
  zok_entry_fn entry = nullptr;
  status = viidb2g(image, &entry);
  if (status == 0 && !entry) status = kNoEntry;
  if (status == 0) {
    const pxml_module_record* record = nullptr;
    status = reinterpret_cast<pxml_entry_fn>(entry)(&record);
    if (status == 0) {
      *handle = image;
      *result = record;
      return 0;
    }
  }
  release(image);
  return status;
}
