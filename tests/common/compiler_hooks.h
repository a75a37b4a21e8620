// The model compiler's test hooks (appendages/zokcmpa/test_hooks.h), looked
// up in the module the host loaded when the appendage was installed.  The
// host loads modules with RTLD_LOCAL, so their symbols are found only
// through the module's own handle.
#pragma once

#include <dlfcn.h>

#include <string>

#include "appendages/zokcmpa/test_hooks.h"
#include "zok/module.h"

// The address of the hook `name`, or null when the module is not loaded (the
// appendage is not installed) or does not export it.
inline void* compiler_hook_address(const char* name) {
  const std::string path = std::string(zok_module_dir()) + "/zokcmpa.so";
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (!module) return nullptr;
  void* hook = dlsym(module, name);
  dlclose(module);  // the host's own handle keeps the module loaded
  return hook;
}

// A hook as a pointer to its function, e.g. COMPILER_HOOK(zokcmpa_live)(),
// or null as above.
#define COMPILER_HOOK(hook) reinterpret_cast<decltype(&hook)>(compiler_hook_address(#hook))

// The number of the model compiler's live instances, or -1 as above.
inline int32_t live_compiler_instances() {
  auto live = COMPILER_HOOK(zokcmpa_live);
  return live ? live() : -1;
}
