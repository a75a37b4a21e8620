// Macro symbols of the language processor and the named-pointer registry
// with its pool.
#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "core/control.h"
#include "zok/host.h"
#include "text.h"

// Symbols are keyed by their upper-case name and hold their value as text; the mutex guards the
// map.
struct host_lang_env {
  std::mutex lock;
  std::map<std::string, std::string> symbols;
};

// The registry maps names to opaque pointers and never dereferences or frees them; the mutex
// guards both the map and the pool pointer.
struct host_registry {
  std::mutex lock;
  std::map<std::string, void*> entries;
  host_pool* pool = nullptr;  // made on first use, kept for the session
};

namespace {

// These are the session-wide instances: xalanch returns session_env, and the registry calls use
// session_registry when given a null registry.
host_lang_env session_env;
host_registry session_registry;

// A valid name has 1 to 32 characters, starts with a letter or underscore, and continues with
// letters, digits or underscores: "_X1" passes and "1X" fails.
bool valid_symbol(const std::string& n) {
  if (n.empty() || n.size() > 32) return false;
  if (!(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_')) return false;
  for (char c : n)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The text a numeric symbol resolves to: integers without a decimal point,
// other values with up to 15 significant digits.
std::string number_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

}  // namespace

host_lang_env* xalanch(void*) { return &session_env; }

// The name is upper-cased first, so "abc" and "ABC" set the same symbol, and a later call replaces
// the earlier value. The call returns 0 on success and 1 for any bad argument or a type other than
// 'F'.
int xjsympn(host_lang_env* env, const char* name, int namelen, int type, int, double value) {
  if (!env || !name || namelen <= 0) return 1;
  const std::string n = zok::upper(std::string_view(name, static_cast<size_t>(namelen)));
  if (!valid_symbol(n) || type != 'F') return 1;
  std::lock_guard<std::mutex> g(env->lock);
  env->symbols[n] = number_text(value);
  return 0;
}

// The lookup is case-insensitive through the same upper-casing, and it returns null for an unknown
// name.
const char* zok_symget(const char* name) {
  if (!name) return nullptr;
  const std::string n = zok::upper(name);
  std::lock_guard<std::mutex> g(session_env.lock);
  auto it = session_env.symbols.find(n);
  return it == session_env.symbols.end() ? nullptr : it->second.c_str();
}

// Unlike symbols, registry names are matched exactly, with case significant.
void* xytngp(host_registry* registry, const char* name) {
  if (!registry) registry = &session_registry;
  if (!name) return nullptr;
  std::lock_guard<std::mutex> g(registry->lock);
  auto it = registry->entries.find(name);
  return it == registry->entries.end() ? nullptr : it->second;
}

int xytnsp(host_registry* registry, const char* name, void* value) {
  if (!registry) registry = &session_registry;
  if (!name) return 1;
  std::lock_guard<std::mutex> g(registry->lock);
  // A null value removes the name, so a later xytngp returns null just as it does for a name that
  // was never set.
  if (value)
    registry->entries[name] = value;
  else
    registry->entries.erase(name);
  return 0;
}

host_pool* xytpool(host_registry* registry) {
  if (!registry) registry = &session_registry;
  std::lock_guard<std::mutex> g(registry->lock);
  // The pool is made on the first call under the registry's lock, so concurrent first callers all
  // get the same pool.
  if (!registry->pool) registry->pool = zok_session_block_pool();
  return registry->pool;
}

host_registry* zok_session_registry(void) { return &session_registry; }
