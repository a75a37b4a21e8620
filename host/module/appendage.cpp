// Installable appendages: host modules that serve a numbered service vector.
// wiinstl loads one from the module directory, asks its entry for its slot
// table and keeps it at its vector until shut-down; products reach the
// services through zok_service_vector.
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "core/control.h"
#include "zok/module.h"
#include "test_hooks.h"

namespace {

struct installed {
  std::string name;  // the loader's form of the module name
  zok_module module;
  const zok_service_table* table;
};

std::mutex& vectors_lock() {
  static std::mutex m;
  return m;
}

// Installed appendages by vector number, and the tables tests put in their
// place.
std::map<int32_t, installed>& vectors() {
  static std::map<int32_t, installed> table;
  return table;
}
std::map<int32_t, const zok_service_table*>& overrides() {
  static std::map<int32_t, const zok_service_table*> table;
  return table;
}
std::string& refused() {
  static std::string name;
  return name;
}

// The loader's form of a module name: trailing blanks dropped, ASCII upper
// case folded (as wiloadv takes names).
std::string loader_name(const char* name) {
  std::string n = name ? name : "";
  while (!n.empty() && n.back() == ' ') n.pop_back();
  for (char& c : n)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return n;
}

bool valid_name(const std::string& n) {
  if (n.empty() || n.size() > 8) return false;
  for (char c : n)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

int32_t status(uint32_t code) { return static_cast<int32_t>(code); }

// Whether the vector is free (true), holds this module (*same set) or
// another one.  Caller holds the lock.
bool vector_free(int32_t vector, const std::string& name, bool* same) {
  auto it = vectors().find(vector);
  *same = it != vectors().end() && it->second.name == name;
  return it == vectors().end();
}

}  // namespace

int32_t wiinstl(int32_t code, const char* name, int32_t, int32_t, int32_t, int32_t) {
  const std::string n = loader_name(name);
  if (!valid_name(n)) return status(WI_BAD_NAME);
  const int32_t vector = code & 0xFFFF;
  {
    std::lock_guard<std::mutex> g(vectors_lock());
    if (!refused().empty() && refused() == n) return status(WI_NOT_LOADED);
    bool same = false;
    if (!vector_free(vector, n, &same)) return same ? 0 : status(WI_VECTOR_TAKEN);
  }

  // The module is loaded and asked for its table outside the lock, so that
  // its start-up may use the host's services freely.
  zok_module m;
  char err[256];
  const int rc = zok_module_load(n.c_str(), &m, err, sizeof err);
  if (rc == ZOK_MOD_BAD_NAME) return status(WI_BAD_NAME);
  if (rc != ZOK_MOD_OK) return status(WI_NOT_LOADED);
  const zok_service_table* table = nullptr;
  if (m.program->kind == ZOK_PROGRAM_APPENDAGE)
    table = reinterpret_cast<zok_appendage_entry_fn>(m.program->entry)();
  if (!table || table->vector != vector || table->count < 0 || (table->count > 0 && !table->slots)) {
    zok_module_unload(&m);
    return status(WI_NOT_APPENDAGE);
  }

  std::lock_guard<std::mutex> g(vectors_lock());
  bool same = false;
  if (!vector_free(vector, n, &same)) {  // installed meanwhile by another task
    zok_module_unload(&m);
    return same ? 0 : status(WI_VECTOR_TAKEN);
  }
  vectors().emplace(vector, installed{n, m, table});
  return 0;
}

const zok_service_table* zok_service_vector(int32_t number) {
  std::lock_guard<std::mutex> g(vectors_lock());
  auto o = overrides().find(number);
  if (o != overrides().end()) return o->second;
  auto it = vectors().find(number);
  return it == vectors().end() ? nullptr : it->second.table;
}

void zok_appendage_refuse(const char* name) {
  std::lock_guard<std::mutex> g(vectors_lock());
  refused() = name ? loader_name(name) : std::string();
}

void zok_service_vector_override(int32_t number, const zok_service_table* table) {
  std::lock_guard<std::mutex> g(vectors_lock());
  if (table)
    overrides()[number] = table;
  else
    overrides().erase(number);
}

void zok_appendages_uninstall_all(void) {
  std::lock_guard<std::mutex> g(vectors_lock());
  for (auto& [vector, in] : vectors()) zok_module_unload(&in.module);
  vectors().clear();
  overrides().clear();
}
