// The copula procedure's name table, its growable pointer lists, the reader of
// the host's name lists and the case-blind comparison of blank-padded texts.
#include <cstring>
#include <vector>

#include "copula/options.h"
#include "runtime/numutil.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"

namespace {

constexpr int kScratch = 257;  // bytes of the control record's name scratch
// Longest kept name or label: its capacity (length + 1) still fits the
// node's 16-bit field.
constexpr int kMaxNameLength = 32766;

void* step_alloc(copula_control* control, uint64_t size) {
  qk_pool* pool = control->step_pool;
  void* p = pool ? pool->ops->alloc(pool, size, QK_POOL_ZERO) : nullptr;
  if (!p) xexit(1016, 0);
  return p;
}

// Length without trailing blanks, so that "X " and "X" hash alike, as the
// comparison holds them equal.
int32_t unpadded(const char* text, int32_t length) {
  if (!text || length < 0) return 0;
  while (length > 0 && text[length - 1] == ' ') --length;
  return length;
}

// Upper-cases the name into the control record's scratch buffer and returns
// its bucket.  Names longer than the buffer hash on their first 256 bytes;
// the comparison still looks at the whole name.
int bucket_of(const char* name, int32_t length, copula_control* control) {
  const int n = length < kScratch - 1 ? length : kScratch - 1;
  std::memcpy(control->name_scratch, name, static_cast<size_t>(n));
  control->name_scratch[n] = '\0';
  wztxxlt(2, control->name_scratch, control->name_scratch, n);
  return zhash(control->name_scratch, COPULA_NAME_BUCKETS, n);
}

copula_name_node* find_node(const char* name, int32_t n, int32_t kind, int b, copula_control* control) {
  for (copula_name_node* node = control->names[b]; node; node = node->next)
    if (node->kind == kind && wzstcmn(node->name, node->name_length, name, n) == 0) return node;
  return nullptr;
}

char* copy_text(const char* text, int32_t length, copula_control* control) {
  auto* p = static_cast<char*>(step_alloc(control, static_cast<uint64_t>(length) + 1));
  if (length > 0) std::memcpy(p, text, static_cast<size_t>(length));
  p[length] = '\0';
  return p;
}

}  // namespace

copula_name_node* copvars(const char* name, int32_t name_length, int32_t kind,
                          copula_control* control) {
  const int32_t n = unpadded(name, name_length);
  return find_node(name, n, kind, bucket_of(name, n, control), control);
}

copula_name_node* copvard(const char* name, int32_t name_length, const char* label,
                          int32_t label_length, int32_t kind, copula_control* control) {
  int32_t n = unpadded(name, name_length);
  if (n > kMaxNameLength) n = kMaxNameLength;
  const int b = bucket_of(name, n, control);
  if (copula_name_node* found = find_node(name, n, kind, b, control)) return found;
  if (!label || label_length < 0) label_length = 0;
  if (label_length > kMaxNameLength) label_length = kMaxNameLength;

  auto* node = static_cast<copula_name_node*>(step_alloc(control, sizeof(copula_name_node)));
  node->name = copy_text(name, n, control);
  node->name_length = static_cast<int16_t>(n);
  node->name_capacity = static_cast<int16_t>(n + 1);
  node->label = copy_text(label, label_length, control);
  node->label_length = static_cast<int16_t>(label_length);
  node->label_capacity = static_cast<int16_t>(label_length + 1);
  node->kind = kind;
  if (kind == COPULA_KIND_VARIABLE) ++control->variable_names;
  node->next = control->names[b];
  control->names[b] = node;
  return node;
}

void coplst(copula_ptr_list* list, void* item, copula_control* control) {
  if (list->count >= list->capacity) {
    const int64_t capacity = list->capacity <= 0 ? 16 : list->capacity * 2;
    auto** items = static_cast<void**>(step_alloc(control, static_cast<uint64_t>(capacity) * sizeof(void*)));
    if (list->items && list->count > 0)
      std::memcpy(items, list->items, static_cast<size_t>(list->count) * sizeof(void*));
    if (list->items) control->step_pool->ops->release(control->step_pool, list->items);
    list->items = items;
    list->capacity = capacity;
  }
  list->items[list->count++] = item;
}

int32_t zgetnmr(const xs_name_block* list, int32_t index, const char** text, int32_t* length) {
  if (index < 0) return 1;
  const xs_name_block* block = list;
  // Whole blocks whose last name comes before the wanted one are skipped.
  while (block && block->last_index < index) block = block->next;
  if (!block) return 1;
  int32_t first = 0;  // index of the block's first name
  for (const xs_name_block* b = list; b != block; b = b->next) first = b->last_index + 1;
  int32_t at = 0;
  for (int32_t k = first; at < block->used && at < static_cast<int32_t>(sizeof block->names); ++k) {
    const int32_t len = block->names[at];
    if (at + 1 + len > block->used) return 1;  // a damaged block ends the list
    if (k == index) {
      *text = reinterpret_cast<const char*>(block->names + at + 1);
      *length = len;
      return 0;
    }
    at += 1 + len;
  }
  return 1;
}

int32_t wzstcmn(const char* a, int32_t a_length, const char* b, int32_t b_length) {
  const host_gcb* gcb = v_global_gcb_anchor;
  const int32_t na = a ? (a_length > 0 ? a_length : 0) : 0;
  const int32_t nb = b ? (b_length > 0 ? b_length : 0) : 0;
  const host_encoding* enc = gcb->charset ? gcb->charset->encoding : nullptr;
  if (enc && enc->multibyte) {
    // A multi-byte session upper-cases whole characters: both texts are
    // upper-cased in copies and then compared byte for byte.
    std::vector<char> ua(a, a + na), ub(b, b + nb);
    if (na > 0) wzsxupr(ua.data(), na);
    if (nb > 0) wzsxupr(ub.data(), nb);
    return wzstcom(ua.data(), na, ub.data(), nb);
  }
  const uint8_t* up = gcb->upcase;
  const auto* pa = reinterpret_cast<const unsigned char*>(a);
  const auto* pb = reinterpret_cast<const unsigned char*>(b);
  const int32_t common = na < nb ? na : nb;
  for (int32_t i = 0; i < common; ++i) {
    const unsigned ca = up[pa[i]], cb = up[pb[i]];
    if (ca != cb) return ca < cb ? -(i + 1) : i + 1;
  }
  for (int32_t i = common; i < nb; ++i)
    if (pb[i] != ' ') return up[pb[i]] > ' ' ? -(i + 1) : i + 1;
  for (int32_t i = common; i < na; ++i)
    if (pa[i] != ' ') return up[pa[i]] < ' ' ? -(i + 1) : i + 1;
  return 0;
}
