// Services around the parser: host-callable routines, the source tracker and
// the grammar text's encoding.
#include <algorithm>
#include <cstring>

#include "parse/internal.h"

using zok::parse::tracker;

int vir2g(zok_routine routine, zok_routine* entry, void*, host_pidb*) {
  if (!entry) return 1;
  // Routines of modules loaded into this process are callable as they are.
  *entry = routine;
  return routine ? 0 : 1;
}

void* xtanch(void) {
  host_gcb* gcb = zok_gcb();
  host_step* step = gcb->step;
  if (!step || !step->pool) return nullptr;
  auto* t = static_cast<tracker*>(step->pool->alloc(step->pool, sizeof(tracker), HOST_POOL_ZERO));
  if (!t) return nullptr;
  t->text = step->text;
  t->length = step->text ? step->text_len : 0;
  t->first_line = step->first_line > 0 ? step->first_line : 1;
  t->first_column = step->first_column > 0 ? step->first_column : 1;
  return t;
}

// Grammar text is ASCII, and every session encoding this host runs in
// (UTF-8 and the single-byte sets) carries ASCII unchanged.
int16_t wztxdotr(void) { return 0; }

int xsfixsym(int token_classes, int terminals, int symtbl_length, xs_parse_table** record) {
  if (!record || !*record) return 1;
  const xs_parse_table* old = *record;
  if (old->token_classes != token_classes || old->terminal_count != terminals || !old->symtbl || !old->symndx ||
      symtbl_length <= 0)
    return 1;
  // The symbol table must end exactly where the caller says it does.
  int64_t end = 0;
  for (int i = 0; i < terminals; ++i) {
    const int64_t at = old->symndx[i];
    if (at < 0 || at >= symtbl_length) return 1;
    end = std::max<int64_t>(end, at + 1 + old->symtbl[at]);
  }
  if (end != symtbl_length) return 1;

  host_pool* pool = zok_gcb()->pool;
  if (!pool) return 1;
  auto* copy = static_cast<xs_parse_table*>(pool->alloc(pool, sizeof(xs_parse_table), 0));
  auto* text = static_cast<uint8_t*>(pool->alloc(pool, symtbl_length, 0));
  if (!copy || !text) return 1;
  std::memcpy(copy, old, sizeof(xs_parse_table));
  // Length bytes stay; the text bytes go through the session's identity
  // translation (mode 0), the one that maps the grammar's text to the session's.
  const uint8_t* xlate = zok_gcb()->xlate[2];
  std::memcpy(text, old->symtbl, static_cast<size_t>(symtbl_length));
  for (int i = 0; i < terminals; ++i) {
    const int64_t at = old->symndx[i];
    for (int j = 1; j <= old->symtbl[at]; ++j) text[at + j] = xlate[old->symtbl[at + j]];
  }
  copy->symtbl = text;
  *record = copy;
  return 0;
}
