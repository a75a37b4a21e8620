// Host modules a product loads by name for its own use (wiloadv, viidb2g,
// widelet).  They come through the module loader, so only a plain module
// name from the installation's module directory can be loaded.  A module
// loaded twice shares one image; it is closed with its last release.
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "core/control.h"
#include "zok/module.h"
#include "zok/pxml.h"
#include "test_hooks.h"

struct host_image {
  zok_module module;
  int64_t loads;
};

namespace {

std::mutex& images_lock() {
  static std::mutex m;
  return m;
}

// Live images by module name.  Handles are checked against this table before
// they are used, so a stale or foreign handle is refused, never followed.
std::map<std::string, host_image*>& images() {
  static std::map<std::string, host_image*> table;
  return table;
}

bool is_live(const host_image* image) {
  if (!image) return false;
  for (const auto& [name, im] : images())
    if (im == image) return true;
  return false;
}

// The loader's form of a host module name: trailing blanks dropped, ASCII
// upper case folded.  Anything else is left for the loader to refuse.
std::string loader_name(const char* name) {
  std::string n = name ? name : "";
  while (!n.empty() && n.back() == ' ') n.pop_back();
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return n;
}

// The module name wiloadv treats as absent (zok_image_refuse), "" for none.
std::string& refused() {
  static std::string name;
  return name;
}

// The status the XML module's entry fails with (zok_pxml_entry_fails), 0 for
// none; while it is set, viidb2g answers this entry in place of the module's.
std::atomic<int32_t> pxml_failure{0};

int32_t failing_pxml_entry(const pxml_module_record**) {
  return pxml_failure.load(std::memory_order_relaxed);
}

}  // namespace

int32_t wiloadv(host_image** image, const char* name, int32_t, int32_t, int64_t, int32_t) {
  if (image) *image = nullptr;
  const std::string n = loader_name(name);
  if (!image) return static_cast<int32_t>(WI_BAD_NAME);
  std::lock_guard<std::mutex> g(images_lock());
  auto it = images().find(n);
  if (it != images().end()) {
    ++it->second->loads;
    *image = it->second;
    return 0;
  }
  if (!refused().empty() && refused() == n) return static_cast<int32_t>(WI_NOT_LOADED);
  zok_module m;
  char err[256];
  const int rc = zok_module_load(n.c_str(), &m, err, sizeof err);
  if (rc == ZOK_MOD_BAD_NAME) return static_cast<int32_t>(WI_BAD_NAME);
  if (rc != ZOK_MOD_OK) return static_cast<int32_t>(WI_NOT_LOADED);
  auto* im = new (std::nothrow) host_image{m, 1};
  if (!im) {
    zok_module_unload(&m);
    return static_cast<int32_t>(WI_NOT_LOADED);
  }
  images()[n] = im;
  *image = im;
  return 0;
}

int32_t viidb2g(host_image* image, zok_entry_fn* entry) {
  if (entry) *entry = nullptr;
  std::lock_guard<std::mutex> g(images_lock());
  if (!entry || !is_live(image) || !image->module.program || !image->module.program->entry)
    return static_cast<int32_t>(WI_NO_IMAGE);
  *entry = image->module.program->entry;
  if (pxml_failure.load(std::memory_order_relaxed) != 0 && std::strcmp(image->module.name, "zokpxml") == 0)
    *entry = reinterpret_cast<zok_entry_fn>(&failing_pxml_entry);
  return 0;
}

int32_t widelet(host_image* image) {
  std::lock_guard<std::mutex> g(images_lock());
  if (!is_live(image)) return static_cast<int32_t>(WI_NO_IMAGE);
  if (--image->loads > 0) return 0;
  images().erase(image->module.name);
  zok_module_unload(&image->module);
  delete image;
  return 0;
}

void zok_image_refuse(const char* name) {
  std::lock_guard<std::mutex> g(images_lock());
  refused() = name ? loader_name(name) : std::string();
}

void zok_pxml_entry_fails(int32_t status) { pxml_failure.store(status, std::memory_order_relaxed); }

// Images a product left loaded are closed when the host shuts down.
void zok_images_unload_all(void) {
  zok_appendages_uninstall_all();
  std::lock_guard<std::mutex> g(images_lock());
  for (auto& [name, im] : images()) {
    zok_module_unload(&im->module);
    delete im;
  }
  images().clear();
}
