// Copying lists (slcopy).  A deep copy maps every reachable list to its copy
// once, so that a list hung twice is copied once and a cycle stays a cycle;
// the copies are made in full before anything is appended to the target, so
// a failure leaves the target and the session as they were.
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lists/internal.h"

using namespace zok::lists;

namespace {

struct chain {
  host_list_item* first = nullptr;
  host_list_item* last = nullptr;
  int64_t count = 0;

  void push(host_list_item* it) {
    it->next = nullptr;
    if (last)
      last->next = it;
    else
      first = it;
    last = it;
    ++count;
  }
  void release() {
    for (host_list_item* it = first; it;) {
      host_list_item* next = it->next;
      free_item(it);
      it = next;
    }
    first = last = nullptr;
    count = 0;
  }
};

host_list_item* copy_item(const host_list_item* src) {
  host_list_item* it = make_item(
      src->type, std::string_view(src->name.text ? src->name.text : "", size_t(src->name.length)),
      std::string_view(src->text ? src->text : "", size_t(src->text_length)));
  if (it) it->value = src->value;
  return it;
}

}  // namespace

extern "C" int64_t slcopy(host_list* source, int32_t with_sublists, host_list* target,
                          host_list_ctx* ctx) {
  list_rec* src = live(source);
  if (!src || (with_sublists != 0 && with_sublists != 1)) return 0;
  host_list_ctx* c = context(ctx);
  if (!c) return 0;
  list_rec* dst = nullptr;
  if (target) {
    dst = live(target);
    if (!dst) return 0;
  }

  std::vector<int64_t> made;                    // lists made here, freed on failure
  std::unordered_map<int64_t, list_rec*> copy;  // source id -> its copy
  std::vector<std::pair<list_rec*, list_rec*>> todo;
  chain top;
  list_rec* fresh_target = nullptr;
  try {
    if (!dst) {
      fresh_target = make_list(c);
      if (!fresh_target) throw std::bad_alloc();
      made.push_back(fresh_target->pub.id);
    }
    list_rec* out = dst ? dst : fresh_target;
    if (with_sublists) copy.emplace(src->pub.id, out);

    // The sublist id an item's copy refers to: the copy of the list, made
    // (and queued for filling) on first sight.
    auto mapped = [&](int64_t id) -> int64_t {
      if (!with_sublists || id == 0) return id;
      if (auto f = copy.find(id); f != copy.end()) return f->second->pub.id;
      list_rec* orig = live_id(id);
      if (!orig) return id;
      list_rec* r = make_list(c);
      if (!r) throw std::bad_alloc();
      made.push_back(r->pub.id);
      copy.emplace(id, r);
      todo.emplace_back(orig, r);
      return r->pub.id;
    };
    auto copy_items = [&](list_rec* from, chain& into) {
      for (host_list_item* it = from->pub.first; it; it = it->next) {
        host_list_item* c2 = copy_item(it);
        if (!c2) throw std::bad_alloc();
        into.push(c2);
        if (is_sublist(c2->type)) c2->value.list = mapped(c2->value.list);
      }
    };

    copy_items(src, top);
    // The new lists are filled from their originals as they stand, before
    // the target (which may be one of them, or the source) is changed.
    for (size_t k = 0; k < todo.size(); ++k) {
      chain items;
      try {
        copy_items(todo[k].first, items);
      } catch (...) {
        items.release();
        throw;
      }
      append_chain(todo[k].second, items.first, items.last, items.count);
    }
    append_chain(out, top.first, top.last, top.count);
    return out->pub.id;
  } catch (const std::bad_alloc&) {
    top.release();
    free_lists(made);
    return 0;
  }
}
