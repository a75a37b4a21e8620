// Lists and contexts: the session's registry, making and freeing lists,
// items and positions.
//
// A module may keep a host_list pointer after its list was freed, so no
// service reads a record before the registry has confirmed that the pointer
// is a live list.  For that check to mean anything, the address of a freed
// record is never given to another list: records come from an arena of
// address space that only grows (the memory of a page whose records are
// all freed goes back to the system, its addresses stay retired).  Ids are
// never reused either, so a stale id finds nothing.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>

#include "arena.h"
#include "lists/internal.h"
#include "test_hooks.h"

namespace zok::lists {

// The arena hands a record back without running a destructor.
static_assert(std::is_trivially_destructible_v<list_rec>);

namespace {

// Lists and items still to be made before one is refused (zok_list_fail_next).
thread_local int64_t fail_countdown = 0;

bool refused() {
  if (fail_countdown <= 0) return false;
  return --fail_countdown == 0;
}

struct registry {
  std::mutex m;
  std::unordered_map<int64_t, list_rec*> by_id;
  int64_t next_id = 1;
  host_list_ctx first_task{};  // the context of the session's first task
  std::map<host_task*, std::unique_ptr<host_list_ctx>> tasks;
  retired_arena<list_rec, size_t(1) << 28> arena;  // its lock is taken inside m

  ~registry() {
    for (auto& [id, r] : by_id) free_items(r);
  }

  static void free_items(list_rec* r) {
    for (host_list_item* it = r->pub.first; it;) {
      host_list_item* next = it->next;
      free_item(it);
      it = next;
    }
  }

  bool is_context(const host_list_ctx* c) {
    if (c == &first_task) return true;
    for (auto& [t, p] : tasks)
      if (p.get() == c) return true;
    return false;
  }
};

registry& reg() {
  static registry r;
  return r;
}

}  // namespace

list_rec* live(const host_list* list) {
  if (!list) return nullptr;
  registry& g = reg();
  std::lock_guard lock(g.m);
  if (!g.arena.live(list)) return nullptr;
  list_rec* r = reinterpret_cast<list_rec*>(const_cast<host_list*>(list));
  return r->freed ? nullptr : r;
}

list_rec* live_id(int64_t id) {
  registry& g = reg();
  std::lock_guard lock(g.m);
  auto it = g.by_id.find(id);
  return it == g.by_id.end() ? nullptr : it->second;
}

host_list_ctx* context(host_list_ctx* ctx) {
  if (!ctx) return zok_list_context(nullptr);
  registry& g = reg();
  std::lock_guard lock(g.m);
  return g.is_context(ctx) ? ctx : nullptr;
}

list_rec* make_list(host_list_ctx* ctx) {
  if (refused()) return nullptr;
  registry& g = reg();
  std::lock_guard lock(g.m);
  list_rec* r = g.arena.take();
  if (!r) return nullptr;
  r->pub.id = g.next_id++;
  r->pub.context = ctx;
  try {
    g.by_id.emplace(r->pub.id, r);
  } catch (const std::bad_alloc&) {
    g.arena.give_back(r);
    return nullptr;
  }
  return r;
}

void free_lists(const std::vector<int64_t>& ids) {
  registry& g = reg();
  std::vector<list_rec*> dead;
  {
    std::lock_guard lock(g.m);
    for (int64_t id : ids) {
      auto it = g.by_id.find(id);
      if (it == g.by_id.end()) continue;
      dead.push_back(it->second);
      it->second->freed = true;  // dead from here on, though its items go below
      g.by_id.erase(it);
    }
  }
  for (list_rec* r : dead) registry::free_items(r);
  std::lock_guard lock(g.m);
  for (list_rec* r : dead) g.arena.give_back(r);
}

std::vector<int64_t> reachable(const std::vector<int64_t>& roots) {
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (int64_t id : roots)
    if (seen.insert(id).second) out.push_back(id);
  // out doubles as the work queue: every id in it is visited once.
  for (size_t k = 0; k < out.size(); ++k) {
    list_rec* r = live_id(out[k]);
    if (!r) continue;
    for (host_list_item* it = r->pub.first; it; it = it->next)
      if (is_sublist(it->type) && it->value.list != 0 && seen.insert(it->value.list).second)
        out.push_back(it->value.list);
  }
  return out;
}

// ---- items ---------------------------------------------------------------------

host_list_item* make_item(char t, std::string_view name, std::string_view text) {
  if (refused()) return nullptr;
  // The item and its name share one block; a text has its own, as a set may
  // change its length.
  void* block = std::malloc(sizeof(host_list_item) + name.size() + 1);
  if (!block) return nullptr;
  auto* it = static_cast<host_list_item*>(block);
  std::memset(it, 0, sizeof *it);
  it->type = t;
  if (!name.empty()) {
    char* n = static_cast<char*>(block) + sizeof(host_list_item);
    std::memcpy(n, name.data(), name.size());
    n[name.size()] = '\0';
    it->name.text = n;
    it->name.length = static_cast<int32_t>(name.size());
  }
  if (is_text(t) && !set_text(it, text)) {
    std::free(block);
    return nullptr;
  }
  return it;
}

void free_item(host_list_item* item) {
  std::free(item->text);
  std::free(item);
}

bool set_text(host_list_item* item, std::string_view text) {
  char* p = static_cast<char*>(std::malloc(text.size() + 1));
  if (!p) return false;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = '\0';
  std::free(item->text);
  item->text = p;
  item->text_length = static_cast<int32_t>(text.size());
  return true;
}

host_list_item* item_at(list_rec* r, int64_t pos) {
  if (pos == r->pub.count) return r->last;
  host_list_item* it = r->pub.first;
  int64_t k = 1;
  if (r->cache_item && r->cache_pos <= pos) {
    it = r->cache_item;
    k = r->cache_pos;
  }
  for (; k < pos; ++k) it = it->next;
  r->cache_pos = pos;
  r->cache_item = it;
  return it;
}

void insert_item(list_rec* r, host_list_item* item, int64_t pos) {
  if (pos == r->pub.count + 1) {
    append_chain(r, item, item, 1);
    return;
  }
  if (pos == 1) {
    item->next = r->pub.first;
    r->pub.first = item;
  } else {
    host_list_item* prev = item_at(r, pos - 1);
    item->next = prev->next;
    prev->next = item;
  }
  ++r->pub.count;
  if (r->cache_pos >= pos) r->cache_item = nullptr;
}

void append_chain(list_rec* r, host_list_item* first, host_list_item* last, int64_t n) {
  if (n == 0) return;
  last->next = nullptr;
  if (r->last)
    r->last->next = first;
  else
    r->pub.first = first;
  r->last = last;
  r->pub.count += n;
}

}  // namespace zok::lists

using namespace zok::lists;

extern "C" {

host_list_ctx* zok_list_context(host_task* task) {
  if (!task) task = zok_gcb()->task;
  registry& g = reg();
  std::lock_guard lock(g.m);
  if (!task) return &g.first_task;
  auto& slot = g.tasks[task];
  if (!slot) {
    slot = std::make_unique<host_list_ctx>();
    slot->task = task;
  }
  return slot.get();
}

void zok_list_fail_next(int64_t n) { fail_countdown = n > 0 ? n : 0; }

int64_t zok_list_live(void) {
  registry& g = reg();
  std::lock_guard lock(g.m);
  return static_cast<int64_t>(g.by_id.size());
}

int32_t slnewl(host_list** out, host_list_ctx* ctx, int32_t flags) {
  if (!out) return SL_ARGUMENT;
  *out = nullptr;
  if (flags != SL_NEW_TASK && flags != SL_NEW_LOCAL && flags != SL_NEW_GLOBAL) return SL_ARGUMENT;
  host_list_ctx* c = context(ctx);
  if (!c) return SL_ARGUMENT;
  list_rec* r = make_list(c);
  if (!r) return SL_NO_MEMORY;
  *out = &r->pub;
  return SL_OK;
}

host_list* slistp(int64_t id, host_list_ctx* ctx) {
  if (!context(ctx)) return nullptr;
  list_rec* r = live_id(id);
  return r ? &r->pub : nullptr;
}

int32_t slfree(int64_t id, int32_t with_sublists, host_list_ctx* ctx) {
  if (with_sublists != 0 && with_sublists != 1) return SL_ARGUMENT;
  if (!context(ctx)) return SL_ARGUMENT;
  if (!live_id(id)) return SL_NO_LIST;
  try {
    free_lists(with_sublists ? reachable({id}) : std::vector<int64_t>{id});
  } catch (const std::bad_alloc&) {
    return SL_NO_MEMORY;
  }
  return SL_OK;
}

int32_t slclear(host_list* list, int32_t flags, host_list_ctx* ctx) {
  list_rec* r = live(list);
  if (!r) return SL_NO_LIST;
  if (!context(ctx)) return SL_ARGUMENT;
  std::vector<int64_t> doomed;
  if (flags & SL_CLEAR_FREE) {
    try {
      std::vector<int64_t> roots;
      for (host_list_item* it = r->pub.first; it; it = it->next)
        if (is_sublist(it->type) && it->value.list != 0 && it->value.list != r->pub.id)
          roots.push_back(it->value.list);
      // The cleared list stays, even when its items lead back to it.
      for (int64_t id : reachable(roots))
        if (id != r->pub.id) doomed.push_back(id);
    } catch (const std::bad_alloc&) {
      return SL_NO_MEMORY;
    }
  }
  for (host_list_item* it = r->pub.first; it;) {
    host_list_item* next = it->next;
    free_item(it);
    it = next;
  }
  r->pub.first = r->last = r->cache_item = nullptr;
  r->pub.count = 0;
  r->cache_pos = 0;
  free_lists(doomed);
  return SL_OK;
}

}  // extern "C"
