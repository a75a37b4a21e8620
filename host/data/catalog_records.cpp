// Catalog entries of records (xcopen, xcwrite, xcclose).  An open entry is a
// slot of the session's table named by its index and a generation, so a
// handle that was closed finds nothing even when its slot is in use again.
#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/control.h"
#include "data/catalog.h"
#include "zok/catalog.h"
#include "zok/log.h"
#include "text.h"

using zok::upper;

namespace {

// At most kEntryMax bytes of the name argument are read, and xcwrite refuses records longer than
// kRecordMax; kTag fills the top byte of every handle.
constexpr size_t kEntryMax = 84;
constexpr int32_t kRecordMax = 65536;
constexpr uint64_t kTag = 0x43ull << 56;

// Each slot buffers its records in memory until xcclose; generation grows each time the slot is
// opened again.
struct open_entry {
  uint32_t generation = 0;
  bool open = false;
  host_step* owner = nullptr;  // the step that opened it
  std::string libref, catalog, entry, type;
  std::vector<std::string> records;
};

struct entry_table {
  std::mutex lock;
  std::vector<open_entry> slots;
};

// Discards what a step left open.
void release_step(host_step* step);

// The static's initializer runs once, so release_step is registered with step end only on the
// first call.
entry_table& table() {
  static entry_table* t = [] {
    zok_step_on_end(release_step);
    return new entry_table;  // kept to the end: steps may end at exit
  }();
  return *t;
}

// Entries the ending step left open are dropped unwritten; find then refuses their handles because
// open is false.
void release_step(host_step* step) {
  entry_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  for (open_entry& e : t.slots)
    if (e.open && e.owner == step) {
      e.open = false;
      e.records.clear();
    }
}

// Bits 56-63 hold the tag, bits 32-55 the low 24 bits of the generation, and bits 0-31 the slot:
// slot 2 at generation 5 gives kTag | 5<<32 | 2.
host_catentry* handle_of(size_t slot, uint32_t generation) {
  return reinterpret_cast<host_catentry*>(kTag | (static_cast<uint64_t>(generation & 0xFFFFFF) << 32) |
                                          slot);
}

// The open entry of a handle; the caller holds the lock.
open_entry* find(entry_table& t, host_catentry* h) {
  const auto v = reinterpret_cast<uint64_t>(h);
  if ((v & (0xFFull << 56)) != kTag) return nullptr;
  const size_t slot = v & 0xFFFFFFFFu;
  if (slot >= t.slots.size()) return nullptr;
  open_entry& e = t.slots[slot];
  return e.open && (e.generation & 0xFFFFFF) == ((v >> 32) & 0xFFFFFF) ? &e : nullptr;
}

// Reading stops at the first NUL within n bytes, and trailing blanks are dropped while leading
// ones stay: "SLIST   " becomes "SLIST".
std::string field(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(p, len);
}

// Logs the message and hands back the status, so a caller can fail with a single return.
int32_t refuse(int32_t status, const std::string& message) {
  xpslog("%1z%*s", static_cast<int>(message.size()), message.data());
  return status;
}

// Each byte becomes two lower-case digits, high nibble first: bytes 0x0A 0xFF give "0aff".
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

}  // namespace

int32_t xcopen(host_catentry** out, const char* entry, const char* type, int32_t mode) {
  if (out) *out = nullptr;
  if (!out || mode != 'W') return refuse(XC_ARGUMENT, "xcopen: the mode must be W.");
  if (!entry || !type) return refuse(XC_NAME, "xcopen: no catalog entry name or type was given.");
  const std::string name = field(entry, kEntryMax);
  const std::string typ = upper(field(type, 8));
  std::vector<std::string> parts;
  // The name is split at every dot and empty parts are kept: "A..B" gives three parts that the
  // name check later refuses, and "A.B" gives two and is refused here.
  for (size_t from = 0;;) {
    size_t dot = name.find('.', from);
    parts.push_back(name.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 3)
    return refuse(XC_NAME, "\"" + name + "\" is not a catalog entry name (LIB.CATALOG.ENTRY).");
  if (typ == "SLIST") return refuse(XC_NAME, "xcopen: entries of type SLIST are lists (slfile).");
  std::string err;
  // The store checks every name before it makes a path of them.
  if (zok::data::catalog_entry_path(parts[0], parts[1], parts[2], typ, err).empty())
    return refuse(XC_NAME, err);
  entry_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  try {
    size_t slot = 0;
    while (slot < t.slots.size() && t.slots[slot].open) ++slot;
    if (slot == t.slots.size()) t.slots.emplace_back();
    open_entry& e = t.slots[slot];
    ++e.generation;
    e.open = true;
    // The owning step is recorded so that release_step can discard the entry when that step ends.
    e.owner = zok_gcb()->step;
    e.libref = parts[0];
    e.catalog = parts[1];
    e.entry = parts[2];
    e.type = typ;
    e.records.clear();
    *out = handle_of(slot, e.generation);
  } catch (const std::bad_alloc&) {
    return XC_NO_MEMORY;
  }
  return XC_OK;
}

int32_t xcwrite(host_catentry* entry, const void* record, int32_t length) {
  if (length < 0 || length > kRecordMax || (length > 0 && !record)) return XC_ARGUMENT;
  entry_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  open_entry* e = find(t, entry);
  if (!e) return XC_HANDLE;
  try {
    e->records.emplace_back(static_cast<const char*>(record), static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    return XC_NO_MEMORY;
  }
  return XC_OK;
}

int32_t xcclose(host_catentry* entry, int32_t discard) {
  // The slot is closed and its contents moved out under the lock, and the file is written after
  // the lock is released. The handle is therefore dead even if the write fails.
  open_entry e;
  {
    entry_table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    open_entry* found = find(t, entry);
    if (!found) return XC_HANDLE;
    found->open = false;
    e.libref = std::move(found->libref);
    e.catalog = std::move(found->catalog);
    e.entry = std::move(found->entry);
    e.type = std::move(found->type);
    e.records.swap(found->records);
  }
  if (discard) return XC_OK;
  std::string text, err;
  try {
    // The text is {"records": [hex strings in write order]}, indented by one and ending in a
    // newline.
    nlohmann::ordered_json doc = nlohmann::ordered_json::object();
    doc["records"] = nlohmann::ordered_json::array();
    for (const std::string& r : e.records) doc["records"].push_back(hex(r));
    text = doc.dump(1) + "\n";
  } catch (const std::bad_alloc&) {
    return XC_NO_MEMORY;
  }
  if (zok::data::catalog_write(e.libref, e.catalog, e.entry, e.type, text, err) != 0)
    return refuse(XC_WRITE, err);
  return XC_OK;
}
