// Named environments of tasks and the language processor's entry points:
// making and freeing environments, starting and ending the processor,
// queuing lines and running them, and the environment's own options.
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/control.h"
#include "lang/internal.h"
#include "test_hooks.h"

namespace zok::lang {

namespace {

// A handle is (generation << 20) | (slot + 1): never 0, and a slot's generation
// changes whenever its environment is freed.
constexpr uint32_t kSlotBits = 20;
// Largest slot count that still lets slot + 1 fit the low 20 bits: 1048575 slots (indices 0 to
// 1048574). Creating an environment fails once the vector has reached this size and no freed slot
// is left.
constexpr uint32_t kMaxSlots = (1u << kSlotBits) - 1;

// One process-wide registry, guarded by lock. slots holds environments by index. generations keeps
// each slot's current generation, also after the slot is freed, so old handles stop matching.
// free_slots lists indices for reuse, live counts occupied slots, and sink is told of each queued
// line.
struct table {
  std::mutex lock;
  std::vector<std::shared_ptr<environment>> slots;
  std::vector<uint32_t> generations;
  std::vector<uint32_t> free_slots;
  int live = 0;
  zok_lang_line_sink sink = nullptr;
  void* sink_arg = nullptr;
};

// Built on the first call: a function-local static is initialised once, in a thread-safe way.
table& the_table() {
  static table* t = new table;  // outlives every static that might free an environment
  return *t;
}

host_environment* handle_of(const environment& e) {
  // For example, slot 0 with generation 1 gives (1 << 20) | 1 = 1048577. The integer is only cast
  // to the pointer type: callers decode and compare it, never dereference it.
  uint64_t v = (uint64_t{e.generation} << kSlotBits) | (e.slot + 1);
  return reinterpret_cast<host_environment*>(static_cast<uintptr_t>(v));
}

// Caller holds the lock.
std::shared_ptr<environment> find_locked(table& t, host_environment* h) {
  // Undoes handle_of. A zero low part, which covers a null handle, is rejected. Then the slot must
  // be in range and occupied, and its generation must match, so a handle kept past a free gets
  // null even if the slot was reused.
  const uint64_t v = reinterpret_cast<uintptr_t>(h);
  const uint64_t low = v & ((uint64_t{1} << kSlotBits) - 1);
  if (low == 0) return nullptr;
  const uint64_t slot = low - 1;
  if (slot >= t.slots.size() || !t.slots[slot]) return nullptr;
  if ((v >> kSlotBits) != t.generations[slot]) return nullptr;
  return t.slots[slot];
}

std::shared_ptr<environment> find(host_environment* h) {
  // Locks only for the lookup: the returned shared_ptr keeps the environment alive, so callers use
  // it after the lock is released.
  table& t = the_table();
  std::lock_guard<std::mutex> g(t.lock);
  return find_locked(t, h);
}

// Caller holds the lock.
void free_slot_locked(table& t, environment& e) {
  // Drops the table's reference, bumps the generation so existing handles stop matching, and
  // queues the slot for reuse. The environment lives on while any other shared_ptr holds it.
  t.slots[e.slot].reset();
  ++t.generations[e.slot];
  t.free_slots.push_back(e.slot);
  --t.live;
}

void release_step_environments(host_step* step) {
  table& t = the_table();
  std::vector<std::shared_ptr<environment>> gone;  // freed outside the lock
  // Declared after gone, so the guard unlocks first and the freed environments are destroyed
  // without the lock held. Every environment owned by the ending step is freed whatever its
  // reference count.
  std::lock_guard<std::mutex> g(t.lock);
  for (auto& s : t.slots)
    if (s && s->owner == step) {
      gone.push_back(s);
      free_slot_locked(t, *s);
    }
}

struct registration {
  // Constructed by the static in xytrcrt, so the end-of-step hook is registered on the first
  // creation call only.
  registration() { zok_step_on_end(release_step_environments); }
};

void* current_task() {
  host_gcb* gcb = zok_gcb();
  // The control block's task, else its step. This serves as the owner key when the caller names no
  // task.
  return gcb->task ? static_cast<void*>(gcb->task) : static_cast<void*>(gcb->step);
}

// An option name: 1 to 32 letters, digits or _.
bool option_name(const char* name, int32_t length, std::string& out) {
  // Checked before copying, so at most 32 bytes are read. The result is upper-cased so option
  // lookups ignore case.
  if (!name || length <= 0 || length > 32) return false;
  out.assign(name, static_cast<size_t>(length));
  for (char c : out)
    if (!name_char(static_cast<unsigned char>(c))) return false;
  out = upper(out);
  return true;
}

}  // namespace

}  // namespace zok::lang

using namespace zok::lang;

int32_t xytrcrt(int32_t kind, void* task, const char* name, int32_t name_len, int64_t size,
                host_environment** out) {
  static registration once;
  if (out) *out = nullptr;
  // Only kind 1 is accepted; size must be positive but is not otherwise used here.
  if (!out || kind != 1 || !name || name_len <= 0 || size <= 0) return HOST_LANG_INVALID;
  // The length counts the terminating NUL; a name without one is taken whole.
  std::string n(name, strnlen(name, static_cast<size_t>(name_len)));
  // Empty when the name's first byte is NUL.
  if (n.empty()) return HOST_LANG_INVALID;
  n = upper(n);
  if (!task) task = current_task();

  table& t = the_table();
  std::lock_guard<std::mutex> g(t.lock);
  // A task asking again for the same upper-cased name shares the existing environment: its count
  // rises and the same handle is returned. Each successful call therefore needs its own xytrdel.
  for (auto& s : t.slots)
    if (s && s->task == task && s->name == n) {
      ++s->refs;
      *out = handle_of(*s);
      return HOST_LANG_OK;
    }
  try {
    auto e = std::make_shared<environment>();
    e->task = task;
    e->name = n;
    e->refs = 1;
    // The creating step is recorded so release_step_environments frees the environment when that
    // step ends.
    e->owner = zok_gcb()->step;
    // Reuses the most recently freed slot. Its generation was bumped when it was freed, so the new
    // handle differs from every earlier handle of that slot.
    if (!t.free_slots.empty()) {
      e->slot = t.free_slots.back();
      t.free_slots.pop_back();
    } else {
      if (t.slots.size() >= kMaxSlots) return HOST_LANG_NO_MEMORY;
      t.slots.emplace_back();
      // New slots start at generation 1.
      t.generations.push_back(1);
      e->slot = static_cast<uint32_t>(t.slots.size() - 1);
    }
    e->generation = t.generations[e->slot];
    t.slots[e->slot] = e;
    ++t.live;
    *out = handle_of(*e);
    return HOST_LANG_OK;
  } catch (const std::bad_alloc&) {
    return HOST_LANG_NO_MEMORY;
  }
}

int32_t xytrdel(host_environment* h) {
  table& t = the_table();
  std::shared_ptr<environment> gone;  // freed outside the lock
  std::lock_guard<std::mutex> g(t.lock);
  // gone was declared before the guard, so the last reference, if dropped here, is released only
  // after the unlock. Each call removes one reference; the slot is freed only when the count
  // reaches zero.
  gone = find_locked(t, h);
  if (!gone) return HOST_LANG_BAD_HANDLE;
  if (--gone->refs == 0) free_slot_locked(t, *gone);
  return HOST_LANG_OK;
}

int32_t xalinit(host_environment* h, void*, void*, void*) {
  table& t = the_table();
  std::lock_guard<std::mutex> g(t.lock);
  auto e = find_locked(t, h);
  if (!e) return HOST_LANG_BAD_HANDLE;
  // A second start of the same environment is refused rather than nested.
  if (e->active) return HOST_LANG_ACTIVE;
  e->active = true;
  return HOST_LANG_OK;
}

int32_t xalterm(host_environment* h) {
  table& t = the_table();
  std::lock_guard<std::mutex> g(t.lock);
  auto e = find_locked(t, h);
  if (!e) return HOST_LANG_BAD_HANDLE;
  if (!e->active) return HOST_LANG_NOT_ACTIVE;
  // While other holders remain, ending reports success but leaves the environment active with its
  // queued lines.
  if (e->refs > 1) return HOST_LANG_OK;  // another user keeps it running
  e->active = false;
  // Lines still queued are discarded once the processor ends.
  e->queue.clear();
  return HOST_LANG_OK;
}

int32_t xalbufs(host_environment* h, const char* text, int64_t length, void* request) {
  // request must be non-null but is not otherwise used. A null text is allowed only with length 0
  // and is stored as an empty line.
  if (length < 0 || (!text && length > 0) || !request) return HOST_LANG_INVALID;
  table& t = the_table();
  zok_lang_line_sink sink;
  void* sink_arg;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto e = find_locked(t, h);
    if (!e) return HOST_LANG_BAD_HANDLE;
    if (!e->active) return HOST_LANG_NOT_ACTIVE;
    try {
      // Exactly length bytes are stored, embedded NULs included.
      e->queue.emplace_back(text ? text : "", static_cast<size_t>(length));
    } catch (const std::bad_alloc&) {
      return HOST_LANG_NO_MEMORY;
    }
    // Sink and argument are copied under the lock and called after it is released. std::mutex is
    // not recursive, so a sink that calls back into these functions would otherwise deadlock.
    sink = t.sink;
    sink_arg = t.sink_arg;
  }
  if (sink) sink(sink_arg, h, text ? text : "", length);
  return HOST_LANG_OK;
}

int32_t xalstup(host_environment* h, void* request) {
  if (!request) return HOST_LANG_INVALID;
  auto e = find(h);
  if (!e) return HOST_LANG_BAD_HANDLE;
  return e->active ? HOST_LANG_OK : HOST_LANG_NOT_ACTIVE;
}

int32_t xalproc(host_environment* h, int64_t) {
  std::vector<std::string> lines;
  std::shared_ptr<environment> e;
  {
    table& t = the_table();
    std::lock_guard<std::mutex> g(t.lock);
    e = find_locked(t, h);
    if (!e) return HOST_LANG_BAD_HANDLE;
    if (!e->active) return HOST_LANG_NOT_ACTIVE;
    // The swap takes the whole queue and leaves it empty, so lines queued during the run wait for
    // the next call. The run itself happens without the lock.
    lines.swap(e->queue);
  }
  // The run holds its own reference to the record: a handle freed meanwhile
  // (by another user) cannot pull it away underneath.
  e->status = run_program(*e, lines);
  // Success here says only that the lines were run; their outcome is read back through xalstat.
  return HOST_LANG_OK;
}

int32_t xalstat(host_environment* h, int32_t* status) {
  if (!status) return HOST_LANG_INVALID;
  auto e = find(h);
  if (!e) return HOST_LANG_BAD_HANDLE;
  *status = e->status;
  return HOST_LANG_OK;
}

int32_t xyrnset(const char* name, int32_t length, void*, void*, int32_t flags,
                host_environment* h, double value) {
  std::string n;
  if (!option_name(name, length, n)) return HOST_LANG_INVALID;
  auto e = find(h);
  if (!e) return HOST_LANG_BAD_HANDLE;
  // operator[] creates the option on first use. Setting a number clears the text, and xyrcset
  // clears the number, so an option holds one kind at a time.
  option_value& o = e->options[n];
  o.numeric = true;
  o.number = value;
  o.text.clear();
  o.flags = flags;
  return HOST_LANG_OK;
}

int32_t xyrcset(const char* name, int32_t length, void*, void*, int32_t flags, const char* text,
                int32_t text_len, host_environment* h) {
  std::string n;
  if (!option_name(name, length, n) || text_len < 0 || (!text && text_len > 0))
    return HOST_LANG_INVALID;
  auto e = find(h);
  if (!e) return HOST_LANG_BAD_HANDLE;
  option_value& o = e->options[n];
  o.numeric = false;
  o.number = 0;
  // Stores exactly text_len bytes.
  o.text.assign(text ? text : "", static_cast<size_t>(text_len));
  o.flags = flags;
  return HOST_LANG_OK;
}

int zok_lang_option(host_environment* h, const char* name, double* number, const char** text,
                    int32_t* flags) {
  // Returns 0 when the option is absent, 1 for a number and 2 for text. The text pointer refers to
  // the stored string.
  auto e = find(h);
  if (!e || !name) return 0;
  auto it = e->options.find(upper(name));
  if (it == e->options.end()) return 0;
  if (flags) *flags = it->second.flags;
  if (it->second.numeric) {
    if (number) *number = it->second.number;
    return 1;
  }
  if (text) *text = it->second.text.c_str();
  return 2;
}

const char* zok_lang_symbol(host_environment* h, const char* name) {
  auto e = find(h);
  if (!e || !name) return nullptr;
  // Symbol names are matched upper-cased; the pointer refers to the stored value.
  auto it = e->globals.find(upper(name));
  return it == e->globals.end() ? nullptr : it->second.c_str();
}

int zok_lang_environments(void) {
  table& t = the_table();
  std::lock_guard<std::mutex> g(t.lock);
  // Counts occupied slots, not references.
  return t.live;
}

void zok_lang_queue_sink(zok_lang_line_sink sink, void* arg) {
  table& t = the_table();
  std::lock_guard<std::mutex> g(t.lock);
  // Replaces any earlier sink; a null sink turns notification off.
  t.sink = sink;
  t.sink_arg = arg;
}
