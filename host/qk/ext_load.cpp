// Extensions by name and kernel-layer events: the services of slots 5 and 6
// of the kernel-layer handle.
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "qk/internal.h"
#include "task/services.h"
#include "zok/qk.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

struct known_extension {
  const char32_t* name;
  uint64_t length;
  qk_extension* (*load)();
};

constexpr known_extension extensions[] = {
    {U"qkepdl", 6, zok::task::epdl_load},
    {U"qkcdf", 5, zok::qk::cdf_load},
    {U"vorlix", 6, zok::qk::vorlix_load},
    {U"qkioe", 5, zok::qk::ioe_load},
    {U"qkdwpen", 7, zok::qk::dwpen_load},
    {U"qkexml", 6, zok::qk::xml_load},
};

// Names tests have made unloadable.
std::mutex blocked_lock;
std::set<std::u32string>& blocked() {
  static std::set<std::u32string>* b = new std::set<std::u32string>;
  return *b;
}

// Slot 6: the extension of that UTF-32 name (compared exactly, length given),
// or null when the name is unknown or the extension cannot be made.
void* slot_ext_load(qk_handle*, const char32_t* name, uint64_t length, int) {
  if (!name) return nullptr;
  for (const known_extension& e : extensions) {
    if (e.length == length && std::memcmp(e.name, name, length * sizeof(char32_t)) == 0) {
      {
        std::lock_guard<std::mutex> g(blocked_lock);
        if (blocked().count(std::u32string(e.name, e.length))) return nullptr;
      }
      return e.load();
    }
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

void zok_qk_ext_block(const char* name, int on) {
  if (!name) return;
  std::u32string n;
  for (const char* p = name; *p; ++p) n.push_back(static_cast<unsigned char>(*p));
  std::lock_guard<std::mutex> g(blocked_lock);
  if (on) blocked().insert(n);
  else blocked().erase(n);
}
