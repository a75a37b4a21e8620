// Distinct-value sets on AVL trees.
#include "riskgraph/valueset.h"

#include <cmath>
#include <cstring>

#include "riskgraph/helpers.h"
#include "runtime/pools.h"
#include "runtime/strings.h"

namespace {

constexpr int kFlags = 8192;
constexpr int kLocalProbe = 2048;  // bytes of a probe node kept on the stack
constexpr double kEpsilon = 1.110223024625157e-16;  // half the spacing of doubles at 1
constexpr int kHostLength = 32767;  // longest record length a 16-bit length holds

const char* value_of(const ztre_node* n, int32_t offset) {
  return reinterpret_cast<const char*>(n) + offset;
}

// The size of a set's node: a numeric node holds one double, a character
// node size bytes where the double would be.
int64_t node_bytes(const zval_set* set) {
  if (set->type == ZVAL_NUMERIC) return sizeof(zval_node);
  return static_cast<int64_t>(sizeof(zval_node)) - 1 + set->size;
}

int32_t key_length(const zval_set* set) {
  return set->type == ZVAL_NUMERIC ? static_cast<int32_t>(sizeof(double)) : set->size;
}

void put_value(const zval_set* set, zval_node* node, const void* value) {
  std::memcpy(node->value.text, value,
              set->type == ZVAL_NUMERIC ? sizeof(double) : static_cast<size_t>(set->size));
}

// A node's value as the array and the catalog entry show it: a number's
// 16-character formatted text, or the text itself.
const char* shown(const zval_set* set, const zval_node* node, char* buffer) {
  if (set->type != ZVAL_NUMERIC) return node->value.text;
  std::memset(buffer, ' ', ZVAL_TEXT_WIDTH);
  xpfs(ZVAL_TEXT_WIDTH, set->format, buffer, node->value.number);
  return buffer;
}

}  // namespace

int CompC(const ztre_node* a, const ztre_node* b, int32_t key_length, int32_t key_offset) {
  if (key_length <= 0) return 0;
  return std::memcmp(value_of(a, key_offset), value_of(b, key_offset),
                     static_cast<size_t>(key_length));
}

int CompD(const ztre_node* a, const ztre_node* b, int32_t, int32_t key_offset) {
  double x, y;
  std::memcpy(&x, value_of(a, key_offset), sizeof x);
  std::memcpy(&y, value_of(b, key_offset), sizeof y);
  int kx = wzmisc(x), ky = wzmisc(y);
  if (kx == 0 && ky == 0) {
    // Infinities are compared as they are: any tolerance around them would
    // be infinite.
    if (std::isinf(x) || std::isinf(y)) return x < y ? -1 : x > y ? 1 : 0;
    // The tolerance is 500 units of 2^-53 of |x + y|.  Where that product
    // would overflow, it is formed from the halves, so that very large
    // values keep a finite tolerance.
    const double s = std::fabs(x + y);
    const double t = std::isfinite(s * 500.0) ? s * 500.0 * kEpsilon
                                              : std::fabs(0.5 * x + 0.5 * y) * (1000.0 * kEpsilon);
    if (x < y - t) return -1;
    if (x > y + t) return 1;
    return 0;
  }
  if (kx == 0) return 1;  // missing values sort before every number
  if (ky == 0) return -1;
  if (kx == 95) kx = 0;
  if (ky == 95) ky = 0;
  return kx < ky ? -1 : kx > ky ? 1 : 0;
}

int zvinit(zval_set** place, host_pool* pool, int32_t type, int32_t length, host_fmtref format) {
  if (!place) return ZV_NULL;
  *place = nullptr;
  if (!pool) return ZV_NULL;
  if (type != ZVAL_NUMERIC && type != ZVAL_CHARACTER) return ZV_BAD_TYPE;
  if (type == ZVAL_CHARACTER && length <= 0) return ZV_BAD_LENGTH;
  auto* set = static_cast<zval_set*>(vmalcp_handler(pool, sizeof(zval_set), kFlags));
  if (!set) return ZV_NO_MEMORY;
  set->root = nullptr;
  set->pool = pool;
  set->type = type;
  set->reserved = 0;
  set->offset = static_cast<int32_t>(offsetof(zval_node, value));
  if (type == ZVAL_NUMERIC) {
    set->size = ZVAL_TEXT_WIDTH;
    set->format = format != 0 ? format : host_fmtref{HOST_FMTREF_VALUESET};
    set->compare = CompD;
  } else {
    set->size = length;
    set->format = 0;
    set->compare = CompC;
  }
  set->count = 0;
  set->position = 0;
  set->array = nullptr;
  set->array_size = 0;
  *place = set;
  return ZV_OK;
}

int zvadd(zval_set* set, const void* value) {
  if (!set || !value) return ZV_NULL;
  const int64_t bytes = node_bytes(set);
  auto* node = static_cast<zval_node*>(vmalcp_handler(set->pool, bytes, kFlags));
  if (!node) return ZV_NO_MEMORY;
  node->seqno = -1;  // numbered once it is in
  put_value(set, node, value);
  ztre_node* held = ztrebdf(&set->root, &node->header, key_length(set), set->offset, set->compare);
  if (!held) return ZV_INSERT;
  if (held != &node->header) {
    vmfree_handler(set->pool, node, bytes, 0);
    return ZV_PRESENT;
  }
  node->seqno = set->count++;
  return ZV_OK;
}

zval_node* zvfind(zval_set* set, const void* value) {
  if (!set || !value) return nullptr;
  const int64_t bytes = node_bytes(set);
  alignas(zval_node) char local[kLocalProbe];
  zval_node* probe = bytes <= kLocalProbe
                         ? reinterpret_cast<zval_node*>(local)
                         : static_cast<zval_node*>(vmalcp_handler(set->pool, bytes, kFlags));
  if (!probe) return nullptr;
  put_value(set, probe, value);
  ztre_node* found = ztrefdf(&set->root, &probe->header, key_length(set), set->offset, set->compare);
  if (bytes > kLocalProbe) vmfree_handler(set->pool, probe, bytes, 0);
  return reinterpret_cast<zval_node*>(found);
}

int64_t zvseqno(zval_set* set, const void* value) {
  zval_node* node = zvfind(set, value);
  return node ? node->seqno : -1;
}

int32_t zvsize(const zval_set* set) { return set ? set->size : 0; }

int64_t zvcount(const zval_set* set) { return set ? set->count : 0; }

int zvbuild(zval_set* set, int32_t mode, char** array) {
  if (!set) return ZV_NULL;
  if (!array) return ZV_NO_PLACE;
  if (set->array && set->array_size != 0) vmfree_handler(set->pool, set->array, set->array_size, 0);
  set->array = nullptr;
  set->array_size = 0;
  set->position = 0;
  const int64_t size = static_cast<int64_t>(set->size) * set->count;
  if (size > 0) {
    set->array = static_cast<char*>(vmalcp_handler(set->pool, size, kFlags));
    if (!set->array) return ZV_NO_MEMORY;
    set->array_size = size;
    char text[ZVAL_TEXT_WIDTH];
    for (ztre_node* n = ztreord(set->root); n; n = ztreord(set->root)) {
      auto* node = reinterpret_cast<zval_node*>(n);
      // A slot outside the array can only come from a node that a failed
      // insert left in the tree; it is counted, never written.
      int64_t slot = mode == 0 ? node->seqno : mode == 1 ? set->position : -1;
      if (slot >= 0 && slot < set->count)
        std::memcpy(set->array + slot * set->size, shown(set, node, text),
                    static_cast<size_t>(set->size));
      if (mode == 1) node->seqno = set->position;
      ++set->position;
    }
  }
  if (set->position != set->count) return ZV_COUNT;
  *array = set->array;
  return ZV_OK;
}

int zvwrite(zval_set* set, host_catentry* entry) {
  if (!set) return ZV_NULL;
  if (!entry) return ZV_NO_PLACE;
  const int64_t bytes = 2 + static_cast<int64_t>(set->size);
  auto* record = static_cast<char*>(vmalcp_handler(set->pool, bytes, kFlags));
  if (!record) return ZV_NO_MEMORY;
  set->position = 0;
  int64_t written = 0;
  char text[ZVAL_TEXT_WIDTH];
  for (ztre_node* n = ztreord(set->root); n; n = ztreord(set->root)) {
    auto* node = reinterpret_cast<zval_node*>(n);
    const char* value = shown(set, node, text);
    const int length = set->type == ZVAL_NUMERIC ? ZVAL_TEXT_WIDTH : wzstrip(value, set->size);
    if (length <= kHostLength) {
      const auto len16 = static_cast<int16_t>(length);
      std::memcpy(record, &len16, sizeof len16);
      std::memcpy(record + 2, value, static_cast<size_t>(length));
      if (xcwrite(entry, record, 2 + length) == XC_OK) ++written;
    }
    node->seqno = set->position++;
  }
  vmfree_handler(set->pool, record, bytes, 0);
  return written == set->count && set->position == set->count ? ZV_OK : ZV_COUNT;
}

int zvterm(zval_set* set) {
  if (!set) return ZV_NULL;
  host_pool* pool = set->pool;
  ztreofx(set->root);  // a walk left unfinished gives its block back first
  if (set->array_size > 0) vmfree_handler(pool, set->array, set->array_size, 0);
  const int64_t bytes = node_bytes(set);
  // Freed without recursion or a stack: while the top node has a left child
  // the tree is rotated right at it; a top without one goes, and its right
  // subtree takes its place.
  ztre_node* top = set->root;
  while (top) {
    if (ztre_node* l = top->left) {
      top->left = l->right;
      l->right = top;
      top = l;
    } else {
      ztre_node* next = top->right;
      vmfree_handler(pool, top, bytes, 0);
      top = next;
    }
  }
  vmfree_handler(pool, set, sizeof(zval_set), 0);
  return ZV_OK;
}
