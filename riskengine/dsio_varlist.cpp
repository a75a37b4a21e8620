// Variable lists of the risk-factor data sets: building a handle's list from
// the data set, from given names or from a common list, keeping data-set
// variable order, renumbering, and the case-blind name hash.
#include <cstring>

#include "riskengine/dsio_internal.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

// Index a node has until ds_number_varlist gives it a list position. ds_listed_index treats it,
// like any negative index, as not listed.
constexpr int32_t kUnnumbered = -2;
// Caps the hash table's nodes_per_block; lists at or above this size use this value.
constexpr int64_t kMaxNodesPerBlock = 100000;
// Names up to this length are upper-cased on the stack for a lookup.
constexpr int kLocalName = 256;

// Appends in constant time through tail, keeping the order of the calls.
void append(ds_varnode* node, ds_varlist* list) {
  node->next = nullptr;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->count;
}

ds_varnode* new_node(qk_pool* pool, varstring* name, int32_t number) {
  auto* node = static_cast<ds_varnode*>(ds_alloc(pool, sizeof(ds_varnode), true));
  if (!node) return nullptr;
  node->name = name;
  node->number = number;
  node->index = kUnnumbered;
  return node;
}

// The key a node was entered under in the list's hash.
const varstring* hash_key(const ds_varnode* node) { return node->upper ? node->upper : node->name; }

}  // namespace

// Keeps the list in ascending number order. A node goes after any nodes that already have its
// number, so equal numbers keep their arrival order. Example: with numbers 2,5,5,9, a new 5 goes
// after the second 5. Indices are not updated here.
void add_to_varlist(ds_varnode* node, ds_varlist* list) {
  node->next = nullptr;
  if (!list->head) {
    list->head = list->tail = node;
  } else if (node->number > list->tail->number) {
    list->tail->next = node;
    list->tail = node;
  } else if (node->number < list->head->number) {
    node->next = list->head;
    list->head = node;
  } else {
    // After the last node whose number is not above the new one's.
    ds_varnode* at = list->head;
    while (at->next && at->next->number <= node->number) at = at->next;
    node->next = at->next;
    at->next = node;
    if (!node->next) list->tail = node;
  }
  ++list->count;
}

void ds_number_varlist(ds_varlist* list) {
  int32_t i = 0;
  // Indices run from 0 to count-1 in list order. Matrix rows and columns are placed by these
  // indices, so this must run after every change of order or membership.
  for (ds_varnode* node = list->head; node; node = node->next) node->index = i++;
}

// Builds the handle's list from every eligible variable of the data set, or from names when given.
// It follows data-set order when sorted is nonzero, and the given order otherwise. No hash is made
// here.
int32_t get_varlist(ds_handle* handle, varstring* names, int32_t count, int32_t sorted) {
  qk_pool* pool = handle->pool;
  auto* list = static_cast<ds_varlist*>(ds_alloc(pool, sizeof(ds_varlist), true));
  if (!list) return 1;
  auto add = [&](ds_varnode* node) {
    if (sorted)
      add_to_varlist(node, list);
    else
      append(node, list);
  };
  if (!names) {
    // Variables are numbered from 1 by their position in the data set.
    for (int32_t v = 1; v <= handle->nvars; ++v) {
      host_var_attr attr;
      // Only variables of type 1 are listed. Names starting with an underscore, such as _NAME_ and
      // _TIMEVAR_, are left out, so they never enter the list.
      if (xvname(handle->ds, v, &attr) != 0 || attr.type != 1) continue;
      if (attr.name_len <= 0 || !attr.name || attr.name[0] == '_') continue;
      // A variable whose name cannot be kept fails the list rather than
      // going missing from it.
      varstring* name = ds_copy_name(pool, attr.name, attr.name_len);
      ds_varnode* node = name ? new_node(pool, name, v) : nullptr;
      if (!node) return 1;
      add(node);
    }
    // The names were copied into the pool, so the handle owns them; the other branch leaves
    // names_owned as it was.
    handle->names_owned = 1;
  } else {
    for (int32_t i = 0; i < count; ++i) {
      // The node points at the caller's varstring itself, which must outlive the list.
      varstring* name = &names[i];
      const int32_t v = find_variable(handle->ds, name->text, name->length);
      // A name that is not in the data set is dropped without a message.
      if (v == 0) continue;
      ds_varnode* node = new_node(pool, name, v);
      if (!node) return 1;
      add(node);
    }
  }
  ds_number_varlist(list);
  handle->list = list;
  return 0;
}

// Trims a shared list in place to the variables present in this data set and makes it the handle's
// list. Returns 1, after logging, when nothing remains.
int32_t get_comvarlist(ds_handle* handle, ds_varlist* common) {
  if (!common) return 1;
  ds_varnode* kept = nullptr;
  for (ds_varnode* node = common->head; node;) {
    ds_varnode* next = node->next;
    const bool here = node->name && find_variable(handle->ds, node->name->text, node->name->length) != 0;
    if (here) {
      // kept is the last surviving node, whose next must skip any node that is removed.
      kept = node;
    } else {
      if (kept)
        kept->next = next;
      else
        common->head = next;
      // Removing the tail moves it back to the last surviving node, or to null when none survived.
      if (common->tail == node) common->tail = kept;
      --common->count;
      // A node that leaves the list leaves its name hash too, or a lookup
      // would find it with an index the list no longer has.
      if (common->hash) shash_remove_item(common->hash, hash_key(node));
      node->next = nullptr;
    }
    node = next;
  }
  // The survivors are renumbered so indices stay 0 to count-1 without gaps.
  ds_number_varlist(common);
  handle->list = common;
  if (!common->head) {
    xpslog("ERROR: No common risk factors are found.");
    return 1;
  }
  return 0;
}

// names holds count names, each followed by one separator byte. Example: count 2 with names of 3
// and 4 bytes reads 3+1+4+1 bytes. The list gets a case-blind hash.
ds_varlist* ds_create_varlist(const char* names, int32_t count, qk_pool* pool) {
  if (!pool || count < 0 || (count > 0 && !names)) return nullptr;
  auto* list = static_cast<ds_varlist*>(ds_alloc(pool, sizeof(ds_varlist), true));
  if (!list) return nullptr;
  const char* p = names;
  // Numbers follow the given position from 1, so add_to_varlist keeps the given order.
  for (int32_t i = 1; i <= count; ++i) {
    const int length = wzstlen(p);
    // The record is as long as its name.
    varstring* name = ds_copy_name(pool, p, length);
    ds_varnode* node = name ? new_node(pool, name, i) : nullptr;
    if (!node) return nullptr;
    add_to_varlist(node, list);
    p += length + 1;
  }
  ds_number_varlist(list);
  ds_create_hashtable(list, pool, 0);
  return list;
}

int32_t ds_create_hashtable(ds_varlist* list, qk_pool* pool, int32_t exact) {
  if (!list || !pool) return 1;
  shash_params params{};
  params.pool = pool;
  params.size = list->count;
  params.nodes_per_block = static_cast<int32_t>(list->count < kMaxNodesPerBlock ? list->count : kMaxNodesPerBlock);
  params.hash = varstringHash;
  params.compare = varstringComp;
  shash_table* table = shash_create_table(&params);
  if (!table) return 1;
  for (ds_varnode* node = list->head; node; node = node->next) {
    // Empty names are never looked up.
    if (!node->name || node->name->length == 0) continue;
    const varstring* key = node->name;
    // Case-blind tables key on an upper-case copy kept in node->upper, made once and reused by
    // later rebuilds. ds_get_variable must be called with the same exact setting.
    if (!exact) {
      if (!node->upper) {
        node->upper = ds_copy_name(pool, node->name->text, node->name->length);
        if (!node->upper) return 1;
        wzstrup(node->upper->text, node->upper->length);
      }
      key = node->upper;
    }
    if (shash_insert_item(table, key, node) != 0) return 1;
  }
  // The old table is replaced only after every insert has succeeded; on failure the list keeps its
  // old hash.
  shash_delete_table(list->hash);
  list->hash = table;
  return 0;
}

ds_varnode* ds_get_variable(qk_pool* pool, const varstring* name, shash_table* hash, int32_t exact) {
  if (!name || name->length == 0 || !name->text || !hash) return nullptr;
  if (exact) return static_cast<ds_varnode*>(shash_query_item(hash, name));
  char local[kLocalName];
  // Names up to kLocalName bytes are upper-cased on the stack; longer ones need a pool copy, which
  // is freed after the lookup.
  char* copy = name->length <= kLocalName ? local : static_cast<char*>(ds_alloc(pool, name->length, false));
  if (!copy) return nullptr;
  std::memcpy(copy, name->text, name->length);
  wzstrup(copy, name->length);
  varstring key{name->length, name->length, copy};
  auto* node = static_cast<ds_varnode*>(shash_query_item(hash, &key));
  if (copy != local) ds_free(pool, copy);
  return node;
}

int32_t ds_listed_index(ds_handle* handle, const char* field, int32_t length) {
  // The field is compared over its stripped length; a blank field has none and counts as not
  // listed.
  const int n = wzstrip(field, length);
  if (n <= 0 || !handle->list) return -1;
  varstring key{static_cast<uint16_t>(n), static_cast<uint16_t>(n), const_cast<char*>(field)};
  const ds_varnode* node = ds_get_variable(handle->pool, &key, handle->list->hash, 0);
  // The index must also fall within count, so a node numbered for a longer list cannot point past
  // a matrix row.
  if (!node || node->index < 0 || node->index >= handle->list->count) return -1;
  return node->index;
}

// Rebuilds the handle's list from source, keeping only names found in this data set. Nodes marked
// leading come first, then the rest, each group in source order. Numbers come from this data set,
// and the list gets a fresh case-blind hash.
int32_t ds_reset_varlist(ds_handle* handle, const ds_varlist* source) {
  if (!handle || !source) return 1;
  qk_pool* pool = handle->pool;
  auto* leading = static_cast<ds_varlist*>(ds_alloc(pool, sizeof(ds_varlist), true));
  auto* others = static_cast<ds_varlist*>(ds_alloc(pool, sizeof(ds_varlist), true));
  if (!leading || !others) return 1;
  for (const ds_varnode* s = source->head; s; s = s->next) {
    if (!s->name) continue;
    const int32_t v = find_variable(handle->ds, s->name->text, s->name->length);
    if (v == 0) continue;
    ds_varnode* node = new_node(pool, s->name, v);
    if (!node) return 1;
    append(node, s->leading ? leading : others);
  }
  ds_varlist* list = others;
  if (leading->head) {
    if (others->head) {
      leading->tail->next = others->head;
      leading->tail = others->tail;
      leading->count += others->count;
    }
    list = leading;
    // The nodes of others now hang off leading, so only the empty header is freed.
    ds_free(pool, others);
  } else {
    ds_free(pool, leading);
  }
  ds_number_varlist(list);
  handle->list = list;
  // The names are the source list's records: this handle must not free them.
  handle->names_owned = 0;
  return ds_create_hashtable(list, pool, 0);
}

void ds_reset_varnos(ds_handle* handle) {
  if (!handle || !handle->list) return;
  for (ds_varnode* node = handle->list->head; node; node = node->next)
    node->number = node->name ? find_variable(handle->ds, node->name->text, node->name->length) : 0;
}
