// Names of the restriction module: the name table, names taken from tokens,
// name ranges, operand lists, declarations and counted texts.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/numutil.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "statlib/restrict.h"
#include "statlib/special_common.h"
#include "zok/log.h"

namespace {

constexpr int kNodeFlags = 0x2002;  // zero-filled
constexpr int kTextFlags = 0x3006;  // zero-filled
constexpr int kFirstListSlots = 16;
constexpr int kMaxDigits = 18;      // a run of digits that always fits in 64 bits

void* alloc_or_exit(host_pool* pool, int64_t size, int flags) {
  void* block = pool ? vmalcp_handler(pool, size, flags) : nullptr;
  if (!block) xexit(1016, 0);
  return block;
}

// Length of a name of `length` bytes once cut to the longest kept and
// stripped of trailing blanks.
int kept_length(const char* text, int length) {
  if (!text || length <= 0) return 0;
  return wzstrip(text, length < ZREST_NAME_MAX ? length : ZREST_NAME_MAX);
}

// Upper-cases n bytes of text into the context's scratch buffer.
const char* upper_in_scratch(zrest_context* ctx, const char* text, int n) {
  zrest_text& s = ctx->scratch;
  if (n > 0) wztxxlt(2, text, s.text, n);
  s.length = static_cast<int16_t>(n);
  return s.text;
}

bool same_name(const zrest_name* node, const char* upper, int n) {
  const int len = wzstrip(node->name.text, node->name.length);
  if (len != n) return false;
  char mine[ZREST_NAME_MAX];
  if (n > 0) wztxxlt(2, node->name.text, mine, n);
  return std::memcmp(mine, upper, static_cast<size_t>(n)) == 0;
}

// Quoted name literal: 'text'n or "text"N.
bool name_literal(const std::string& t) {
  if (t.size() < 3) return false;
  const char q = t[0];
  const char last = t[t.size() - 1];
  return (q == '\'' || q == '"') && (last == 'n' || last == 'N') && t[t.size() - 2] == q;
}

}  // namespace

zrest_name* zrestvs(const char* text, int length, zrest_context* ctx) {
  if (!ctx || !ctx->scratch.text || length < 0 || (length > 0 && !text)) return nullptr;
  const int n = kept_length(text, length);
  const char* upper = upper_in_scratch(ctx, text, n);
  const int bucket = zhash(upper, ZREST_BUCKETS, n);
  // A chain never holds more nodes than were made: the bound keeps a damaged
  // chain from looping.
  int64_t steps = 0;
  for (zrest_name* node = ctx->buckets[bucket]; node && steps <= ctx->name_count; node = node->next, ++steps)
    if (same_name(node, upper, n)) return node;
  return nullptr;
}

zrest_name* restvard(const char* text, int length, zrest_context* ctx) {
  if (!ctx) return nullptr;
  if (zrest_name* found = zrestvs(text, length, ctx)) return found;
  if (!ctx->scratch.text || length < 0 || (length > 0 && !text)) return nullptr;
  const int n = kept_length(text, length);
  auto* node = static_cast<zrest_name*>(alloc_or_exit(ctx->pool, sizeof(zrest_name), kNodeFlags));
  auto* copy = static_cast<char*>(alloc_or_exit(ctx->pool, n + 1, kNodeFlags));
  if (n > 0) std::memcpy(copy, text, static_cast<size_t>(n));
  node->name.capacity = static_cast<int16_t>(n + 1);
  node->name.length = static_cast<int16_t>(n);
  node->name.text = copy;
  node->value = zspecial::missing();
  node->kind = ZREST_NAME;
  // zrestvs left the upper-cased name in the scratch buffer.
  const int bucket = zhash(ctx->scratch.text, ZREST_BUCKETS, n);
  node->next = ctx->buckets[bucket];
  ctx->buckets[bucket] = node;
  ++ctx->name_count;
  return node;
}

zrest_name* tokname(const xs_token* tok, zrest_context* ctx) {
  if (!tok || !ctx) return nullptr;
  std::string name;
  if (tok->text && tok->length > 0) name.assign(tok->text, static_cast<size_t>(tok->length));
  if (name_literal(name)) {
    const char q = name[0];
    std::string body;
    const size_t end = name.size() - 2;  // the closing quote
    for (size_t i = 1; i < end; ++i) {
      body.push_back(name[i]);
      if (name[i] == q && i + 1 < end && name[i + 1] == q) ++i;
    }
    const size_t last = body.find_last_not_of(' ');
    name = last == std::string::npos ? std::string() : body.substr(0, last + 1);
  }
  if (name.size() > static_cast<size_t>(ZREST_NAME_MAX)) {
    xpmlog(720, 12, static_cast<int>(name.size() > INT32_MAX ? INT32_MAX : name.size()), ZREST_NAME_MAX);
    name.resize(ZREST_NAME_MAX);
  }
  if (name.size() == 8) {
    char upper[8];
    wztxxlt(2, name.data(), upper, 8);
    if (std::memcmp(upper, "INTERCEP", 8) == 0) {
      name.push_back(name[7] == 'p' ? 't' : 'T');
      xpmlog(720, 74);
    }
  }
  return restvard(name.data(), static_cast<int>(name.size()), ctx);
}

int zrestlst(zrest_list* list, zrest_name* node, zrest_context* ctx) {
  if (!list || !ctx) return 0;
  if (list->count >= list->capacity) {
    const int64_t cap = list->capacity > 0 ? list->capacity * 2 : kFirstListSlots;
    auto* nodes = static_cast<zrest_name**>(
        alloc_or_exit(ctx->pool, cap * static_cast<int64_t>(sizeof(zrest_name*)), kNodeFlags));
    if (list->count > 0) std::memcpy(nodes, list->nodes, static_cast<size_t>(list->count) * sizeof(zrest_name*));
    if (list->nodes) vmfree_handler(ctx->pool, list->nodes, 0, 4);
    list->nodes = nodes;
    list->capacity = cap;
  }
  list->nodes[list->count++] = node;
  return 0;
}

int restlstx(zrest_list* list, zrest_name* node, zrest_context* ctx) {
  if (!list) return 0;
  for (int64_t i = 0; i < list->count; ++i)
    if (list->nodes[i] == node) return 1;
  zrestlst(list, node, ctx);
  return 0;
}

int splitname(const zrest_text* name, int* prefix_length) {
  int k = name && name->text && name->length > 0 ? name->length : 0;
  while (k > 0 && name->text[k - 1] >= '0' && name->text[k - 1] <= '9') --k;
  if (prefix_length) *prefix_length = k;
  return k;
}

int getroot(const zrest_text* first, const zrest_text* last, zrest_text* root, int64_t* from, int64_t* to) {
  if (!first || !last || !root || !from || !to) return 1;
  int pa = 0, pb = 0;
  splitname(first, &pa);
  splitname(last, &pb);
  const int da = first->length - pa, db = last->length - pb;
  // A range needs a root to number: names that are all digits would be
  // taken for numbers.
  if (pa != pb || pa == 0 || da <= 0 || db <= 0 || da > kMaxDigits || db > kMaxDigits) return 1;
  char ua[ZREST_NAME_MAX], ub[ZREST_NAME_MAX];
  wztxxlt(2, first->text, ua, pa);
  wztxxlt(2, last->text, ub, pb);
  if (std::memcmp(ua, ub, static_cast<size_t>(pa)) != 0) return 1;
  int64_t a = 0, b = 0;
  for (int i = pa; i < first->length; ++i) a = a * 10 + (first->text[i] - '0');
  for (int i = pb; i < last->length; ++i) b = b * 10 + (last->text[i] - '0');
  if (a > b) return 1;
  const zrest_text prefix{static_cast<int16_t>(pa), static_cast<int16_t>(pa), 0, first->text};
  if (zmv(&prefix, root) != 0) return 1;
  *from = a;
  *to = b;
  return 0;
}

int addindex(zrest_context* ctx, zrest_list* list, zrest_name* first, zrest_name* last) {
  if (!ctx || !list || !first || !last) return 1;
  zrest_text root{};
  int64_t from = 0, to = 0;
  if (getroot(&first->name, &last->name, &root, &from, &to) != 0) return 1;
  if (to - from >= ZREST_RANGE_MAX) return 2;
  char digits[24];
  const int width = std::snprintf(digits, sizeof digits, "%" PRId64, to);
  if (root.length + width > ZREST_RANGE_NAME_MAX) return 3;
  for (int64_t k = from; k <= to; ++k) {
    char name[ZREST_RANGE_NAME_MAX + 1];
    int n = std::snprintf(name, sizeof name, "%.*s%" PRId64, static_cast<int>(root.length), root.text, k);
    if (n < 0) return 3;
    if (n > ZREST_RANGE_NAME_MAX) n = ZREST_RANGE_NAME_MAX;  // cannot happen: checked above
    restlstx(list, restvard(name, n, ctx), ctx);
  }
  return 0;
}

int zmv(const zrest_text* source, zrest_text* target) {
  if (!source || !target) return 1;
  const int len = source->text && source->length > 0 ? source->length : 0;
  if (target->capacity < len || !target->text) {
    host_pool* pool = v_global_gcb_anchor ? v_global_gcb_anchor->pool : nullptr;
    auto* text = pool ? static_cast<char*>(vmalcp_handler(pool, len > 0 ? len : 1, kTextFlags)) : nullptr;
    if (!text) return 1;
    target->text = text;
    target->capacity = static_cast<int16_t>(len > 0 ? len : 1);
  } else {
    std::memset(target->text, ' ', static_cast<size_t>(target->capacity));
  }
  if (len > 0) std::memmove(target->text, source->text, static_cast<size_t>(len));
  target->length = static_cast<int16_t>(len);
  return 0;
}

void zrestnfy(const char* name, int length, int index, zrest_context* ctx) {
  if (!ctx) return;
  ++ctx->declared_count;
  zrest_name* node = zrestvs(name, length, ctx);
  // A constant keeps its kind: a number is never a parameter.
  if (node && node->kind != ZREST_CONSTANT) {
    node->kind = ZREST_PARAMETER;
    node->index = index;
  }
}

void zrestcls(zrest_context* ctx) {
  if (!ctx) return;
  for (zrest_name* head : ctx->buckets) {
    int64_t steps = 0;
    for (zrest_name* node = head; node && steps <= ctx->name_count; node = node->next, ++steps) {
      if (node->kind == ZREST_PARAMETER) {
        node->kind = ZREST_NAME;
        node->index = 0;
      }
    }
  }
  ctx->declared_count = 0;
}

void zrestchi(zrest_context* ctx) {
  if (!ctx) return;
  for (zrest_name* head : ctx->buckets) {
    int64_t steps = 0;
    for (zrest_name* node = head; node && steps <= ctx->name_count; node = node->next, ++steps)
      if (node->kind == ZREST_NAME && !wzmis(node->value)) xpmlog(720, 73, static_cast<int>(node->name.length), node->name.text);
  }
}
