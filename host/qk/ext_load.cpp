// Extensions by name and kernel-layer events: the services of slots 5 and 6
// of the kernel-layer handle.
#include <cstring>

#include "qk/internal.h"
#include "task/services.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

struct known_extension {
  const char32_t* name;
  uint64_t length;
  qk_extension* (*load)();
};

constexpr known_extension extensions[] = {
    {U"qkepdl", 6, zok::task::epdl_load},
    {U"qkcdf", 5, zok::qk::cdf_load},
    {U"qkdwpen", 7, zok::qk::dwpen_load},
};

// Slot 6: the extension of that UTF-32 name (compared exactly, length given),
// or null when the name is unknown or the extension cannot be made.
void* slot_ext_load(qk_handle*, const char32_t* name, uint64_t length, int) {
  if (!name) return nullptr;
  for (const known_extension& e : extensions) {
    if (e.length == length && std::memcmp(e.name, name, length * sizeof(char32_t)) == 0)
      return e.load();
  }
  return nullptr;
}

}  // namespace

// Runs while the handle is built during static initialisation: it stores
// function pointers and touches nothing else.
void qk_install_extension_services(qk_handle* handle) {
  if (!handle) return;
  handle->event_create = reinterpret_cast<void*>(zok::task::event_create);
  handle->ext_load = slot_ext_load;
}
