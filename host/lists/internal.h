// Host-internal pieces of the list services: the list record behind a
// host_list, the session's registry of live lists and contexts, and the item
// helpers shared by the services, the printer and the catalog entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zok/list.h"

namespace zok::lists {

// The record behind a host_list: the public part first, then what only the
// host reads.  last makes appending constant time; (cache_pos, cache_item)
// remembers the last item reached by position, so that a walk k, k + 1, ...
// costs one step per item.
struct list_rec {
  host_list pub;
  host_list_item* last = nullptr;
  int64_t cache_pos = 0;
  host_list_item* cache_item = nullptr;
  bool freed = false;  // being freed: its record goes back to the arena after its items
};
static_assert(offsetof(list_rec, pub) == 0);

inline list_rec* rec_of(host_list* l) { return reinterpret_cast<list_rec*>(l); }

// The live record of a list pointer, or null for a null, unknown or freed one.
list_rec* live(const host_list* list);
// The live record of an id, or null.
list_rec* live_id(int64_t id);
// A context: ctx itself when it is one of the host's, the current task's for
// null, else null.
host_list_ctx* context(host_list_ctx* ctx);
// A new empty list in ctx, or null when memory is short.
list_rec* make_list(host_list_ctx* ctx);
// Frees the lists with these ids (each once; dead ids are skipped).
void free_lists(const std::vector<int64_t>& ids);
// Every live id reachable from the given ones through sublist items,
// the given ones first, each once.
std::vector<int64_t> reachable(const std::vector<int64_t>& roots);

inline bool is_text(char t) { return t == 'C' || t == 'P' || t == '$' || t == 'T'; }
inline bool is_numeric(char t) { return t == 'N' || t == 'S' || t == 'I' || t == '#' || t == 'B'; }
inline bool is_sublist(char t) { return t == 'L' || t == 'O'; }
inline bool is_type(char t) { return is_text(t) || is_numeric(t) || is_sublist(t); }

// A new item of type t with the name (trailing blanks already removed) and,
// for text types, the text; null when memory is short.  Values are zero.
host_list_item* make_item(char t, std::string_view name, std::string_view text);
void free_item(host_list_item* item);
// Replaces a text item's text (type kept); false when memory is short.
bool set_text(host_list_item* item, std::string_view text);
// Inserts a made item before position pos (1 .. count + 1).
void insert_item(list_rec* r, host_list_item* item, int64_t pos);
// Appends a chain of n items (first .. last linked).
void append_chain(list_rec* r, host_list_item* first, host_list_item* last, int64_t n);
// The item at position pos (1 .. count).
host_list_item* item_at(list_rec* r, int64_t pos);

// The text of a missing value: ".", "._" or ".A" .. ".Z" (by its sixth byte).
ZOK_EXPORT std::string missing_text(double d);
// The missing value of such a text; false for any other text.
ZOK_EXPORT bool missing_from_text(std::string_view s, double& d);
// Shortest text that reads back as the same double.
ZOK_EXPORT std::string number_text(double d);

// The lines slput writes for a list under a title.
ZOK_EXPORT std::vector<std::string> print_lines(host_list* list, std::string_view title);

// Numbers the lists reachable from a list in writing order and gives its
// catalog entry text.  0, or a status with a message in err.
ZOK_EXPORT int32_t to_json(host_list* list, std::string& text, std::string& err);
// Replaces the list's items with those of an entry text; source names the
// file in messages.  0, or SL_MALFORMED with one message in err naming the
// source and the place, the list unchanged.
ZOK_EXPORT int32_t from_json(host_list* list, std::string_view text, const std::string& source,
                  std::string& err);

}  // namespace zok::lists
