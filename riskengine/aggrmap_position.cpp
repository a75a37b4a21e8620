// Aggregation maps: contexts, positioning on cross-class values through the
// MAPDATA rows, and reading the attribute at the position.
#include <cstring>
#include <string>

#include "riskengine/aggrmap_internal.h"
#include "zok/dataset.h"
#include "zok/log.h"

using namespace aggrmap;

namespace {

// The length of a text without trailing blanks.
int stripped(const char* p, int n) { return p && n > 0 ? wzstrip(p, n) : 0; }

// Upper case; X[n] becomes X_n with the blanks between the brackets dropped.
int normalise(const char* in, int n, char* out) {
  // The '[' is searched from the second character and counts only when the text ends in ']'.
  // Example: "rate[ 3 ]" gives "RATE_3", while "[3]" is only upper-cased. The result is never
  // longer than the input.
  const void* open = n > 2 ? std::memchr(in + 1, '[', static_cast<size_t>(n - 1)) : nullptr;
  int k = 0;
  if (open && in[n - 1] == ']') {
    const int at = static_cast<int>(static_cast<const char*>(open) - in);
    std::memcpy(out, in, static_cast<size_t>(at));
    k = at;
    out[k++] = '_';
    for (int i = at + 1; i < n - 1; ++i)
      if (in[i] != ' ') out[k++] = in[i];
  } else {
    std::memcpy(out, in, static_cast<size_t>(n));
    k = n;
  }
  upper_in_place(out, k);
  return k;
}

// Whether the output variable has a record in the results: the WHERE clause
// compares it as one string literal, each embedded quote doubled, so that no
// name changes what the clause says.  A clause the layer refuses finds nothing.
bool outvar_found(aggrmap_object* m, const aggrmap_context* c) {
  // For a name a"b the clause is OutputVariable eq "a""b".
  std::string clause = "OutputVariable eq \"";
  for (int i = 0; i < c->outvar_length; ++i) {
    clause.push_back(c->outvar[i]);
    if (c->outvar[i] == '"') clause.push_back('"');
  }
  clause.push_back('"');
  if (clause.size() > 0x7FFFFFFF) return false;
  // The index key is cleared so the read follows the clause alone; the clause is popped
  // afterwards, leaving m->results as it was.
  cmpdsx_setIndexKey(m->results, nullptr, nullptr, 0);
  if (cmpdsx_pushWhereClause(m->results, clause.data(), static_cast<int32_t>(clause.size()), 1) != 0) return false;
  const bool found = cmpdsx_readRecord(m->results) == 0;
  cmpdsx_popWhereClause(m->results, 1);
  return found;
}

// Null when the map has no name table.
aggrmap_ccv* find_var(aggrmap_object* m, const char* name, int n) {
  varstring key{static_cast<uint16_t>(n), static_cast<uint16_t>(n), const_cast<char*>(name)};
  return m->vars ? static_cast<aggrmap_ccv*>(shash_query_item(m->vars, &key)) : nullptr;
}

// ---- applying rows ----------------------------------------------------------------------

// The value of cross-class variable i: its text without trailing blanks, or
// its 8 bytes.
struct cc_value {
  // Either the variable's text without trailing blanks, or 8 bytes of a double.
  const char* text;
  int length;
  bool numeric;
};

// Applies the rows of (variable, looked-up value); a pass-through row
// carries the variable's value v over.  The number of rows applied.
int apply(aggrmap_object* m, const varstring& name, const cc_value& looked_up, const cc_value& v) {
  // Looks up the chain of rows for (variable name, looked_up) and writes each row's target slot in
  // current. A numeric target takes the row's TO number at offset numbers + 8, a character target
  // its TO_VAL padded or cut to length; a pass-through takes v instead. Each written target is
  // marked current.
  aggrmap_key key{name, varstring{static_cast<uint16_t>(looked_up.length), static_cast<uint16_t>(looked_up.length),
                                  const_cast<char*>(looked_up.text)}};
  int applied = 0;
  for (auto* r = m->rows ? static_cast<aggrmap_row*>(shash_query_item(m->rows, &key)) : nullptr; r; r = r->next) {
    aggrmap_ccv* t = r->target;
    if (!t || !t->item) continue;
    unsigned char* s = slot(m->current, t);
    const bool numeric = t->type == AGGRMAP_NUMERIC;
    // A pass-through carries the value over only into a target of its type.
    if (r->passthrough && numeric != v.numeric) continue;
    if (numeric) {
      double x;
      if (r->passthrough)
        std::memcpy(&x, v.text, 8);
      else
        std::memcpy(&x, reinterpret_cast<const char*>(r) + r->numbers + 8, 8);
      std::memcpy(s, &x, 8);
      if (m->debug == 2)
        rskmlog(alias(m), kGroup, 653, len(r->from_ccv), r->from_ccv.text, len(r->from_val), r->from_val.text,
                len(r->to_ccv), r->to_ccv.text, len(r->to_val), r->to_val.text, len(t->name), t->name.text, x);
    } else {
      // A character pass-through copies the variable's value, already stripped of trailing blanks
      // by the caller.
      const char* from = r->passthrough ? v.text : r->to_val.text;
      const int have = r->passthrough ? v.length : len(r->to_val);
      const int n = have < t->length ? have : t->length;
      if (n > 0) std::memcpy(s, from, static_cast<size_t>(n));
      std::memset(s + n, ' ', static_cast<size_t>(t->length - n));
      if (m->debug == 2)
        rskmlog(alias(m), kGroup, 641, len(r->from_ccv), r->from_ccv.text, len(r->from_val), r->from_val.text,
                len(r->to_ccv), r->to_ccv.text, len(r->to_val), r->to_val.text, len(t->name), t->name.text,
                stripped(reinterpret_cast<const char*>(s), t->length), s);
    }
    t->item->has_current = 1;
    ++applied;
  }
  return applied;
}

// ---- positioning an external map ------------------------------------------------------

// Adds a variable that has no current value with the given value.
void add_number(aggrmap_object* m, int32_t number, double x, int32_t* numbers, int32_t* count) {
  // number is 1-based, and 0 means the results lack the variable. A variable already set by a row
  // keeps the row's value.
  if (number <= 0) return;
  aggrmap_ccv* c = &m->ccv[number - 1];
  if (!c->item || c->item->has_current) return;
  std::memcpy(slot(m->current, c), &x, 8);
  c->item->has_current = 1;
  numbers[(*count)++] = number;
}

// Collects as key variables each item with a current value, then the output variable, analysis
// number, horizon and case when no row set them. It gets an index over them, builds its key and
// reads the matching result record. Not finding one returns 0 with the map unpositioned.
int32_t position_external(aggrmap_context* ctx) {
  aggrmap_object* m = ctx->map;
  const int32_t* al = alias(m);
  if (!m->position_numbers) {
    m->position_numbers =
        static_cast<int32_t*>(alloc(m->pool, sizeof(int32_t) * static_cast<uint64_t>(m->item_count + 4)));
    if (!m->position_numbers) {
      no_memory(m);
      return 1;
    }
  }
  int32_t* numbers = m->position_numbers;
  int32_t count = 0;
  for (int32_t i = 0; i < m->item_count; ++i)
    if (m->items[i].has_current) numbers[count++] = m->items[i].ccv->varnum + 1;
  // The output variable takes the context's normalised name, padded or cut to the variable's
  // length.
  if (m->outvar_num > 0) {
    aggrmap_ccv* c = &m->ccv[m->outvar_num - 1];
    if (c->item && !c->item->has_current) {
      unsigned char* s = slot(m->current, c);
      const int n = ctx->outvar_length < c->length ? ctx->outvar_length : c->length;
      std::memcpy(s, ctx->outvar, static_cast<size_t>(n));
      std::memset(s + n, ' ', static_cast<size_t>(c->length - n));
      c->item->has_current = 1;
      numbers[count++] = m->outvar_num;
    }
  }
  add_number(m, m->analysis_num, ctx->analysis_number, numbers, &count);
  const double zero = 0;
  // Horizon and case join the key under the same condition aggrmap_positionChanged uses, and only
  // when not missing.
  if (!same_bytes(ctx->analysis_number, zero) || m->analysis_num == 0) {
    if (!wzmis(ctx->horizon)) add_number(m, m->horizon_num, ctx->horizon, numbers, &count);
    if (!wzmis(ctx->sim_case)) add_number(m, m->case_num, ctx->sim_case, numbers, &count);
  }
  // With no key variable at all the results cannot be searched: 631 and failure.
  if (count == 0) {
    rskmlog(al, kGroup, 631, len(m->mapdata), m->mapdata.text, len(m->name), m->name.text, len(m->result),
            m->result.text);
    return 1;
  }
  host_index* index = cmpdsx_getIndex(m->results, count, numbers, 0);
  if (!index) {
    rskmlog(al, kGroup, 612, len(m->result), m->result.text, len(m->name), m->name.text);
    return 1;
  }
  // The key buffer only grows and is kept across calls.
  if (m->key_size < index->key_length) {
    auto* key = static_cast<unsigned char*>(alloc(m->pool, static_cast<uint64_t>(index->key_length)));
    if (!key) {
      no_memory(m);
      return 1;
    }
    release(m->pool, m->key);
    m->key = key;
    m->key_size = index->key_length;
  }
  // Each index variable's current value goes to its key offset: numerics converted by wzcsdbl,
  // characters at full length.
  for (int32_t j = 0; j < index->nvars; ++j) {
    const aggrmap_ccv* c = &m->ccv[index->vars[j] - 1];
    unsigned char* to = m->key + index->offsets[j];
    const unsigned char* from = slot(m->current, c);
    if (c->type == AGGRMAP_NUMERIC) {
      double x;
      std::memcpy(&x, from, 8);
      wzcsdbl(x, to);
    } else {
      std::memcpy(to, from, static_cast<size_t>(c->length));
    }
  }
  if (const int32_t rc = cmpdsx_setIndexKey(m->results, index, reinterpret_cast<const char*>(m->key), 0x33);
      rc != 0)
    return rc;
  // End of file leaves the map unpositioned and returns 0, so getAggrAttr gives missing; other
  // read codes are returned.
  const int32_t read = cmpdsx_readRecord(m->results);
  if (read == 0) {
    m->positioned = 1;
    return 0;
  }
  return read == CMPDSX_EOF ? 0 : read;
}

// Logs 645 when positioned, else 644, then each item's current value.
void debug_listing(aggrmap_object* m) {
  const int32_t* al = alias(m);
  rskmlog(al, kGroup, m->positioned ? 645 : 644, len(m->name), m->name.text);
  for (int32_t i = 0; i < m->item_count; ++i) {
    const aggrmap_item& it = m->items[i];
    if (!it.has_current) continue;
    const aggrmap_ccv* c = it.ccv;
    const unsigned char* s = slot(m->current, c);
    if (c->type == AGGRMAP_NUMERIC) {
      double x;
      std::memcpy(&x, s, 8);
      rskmlog(al, kGroup, 654, len(c->name), c->name.text, x);
    } else {
      rskmlog(al, kGroup, 646, len(c->name), c->name.text, stripped(reinterpret_cast<const char*>(s), c->length), s);
    }
  }
}

// Records the position: its values (and a copy of them), its context and
// the engine's result marker.
void record_last(aggrmap_object* m, aggrmap_context* ctx, const unsigned char* values, int64_t size) {
  // The copy buffer only grows. last_copy_size is set to 0 first, so a position without values
  // compares as size 0.
  m->last_values = values;
  m->last_context = ctx;
  m->result_marker = m->engine ? m->engine->result_marker : nullptr;
  m->last_copy_size = 0;
  if (size <= 0 || !values) return;
  if (size > m->last_copy_capacity) {
    auto* copy = static_cast<unsigned char*>(alloc(m->pool, static_cast<uint64_t>(size)));
    if (!copy) {
      // Without a copy the next comparison sees a change.
      m->last_values = nullptr;
      return;
    }
    release(m->pool, m->last_copy);
    m->last_copy = copy;
    m->last_copy_capacity = size;
  }
  std::memcpy(m->last_copy, values, static_cast<size_t>(size));
  m->last_copy_size = size;
}

}  // namespace

// Walks the same layout rskagms uses to read the values: numerics aligned to 8, others by length,
// with a record lacking a variable counted as character. Example: character 3, numeric, character
// 2 gives 3, then 16, then 18.
int64_t aggrmap_valuesSize(int32_t n, const rsk_ccrecord* records) {
  int64_t at = 0;
  for (int32_t i = 0; i < n && records; ++i) {
    if (records[i].var && records[i].var->type == AGGRMAP_NUMERIC)
      at = (at + 7) / 8 * 8 + 8;
    else
      at += records[i].length > 0 ? records[i].length : 0;
  }
  return at;
}

// One block holds the context, then the given name (on + 1 bytes), its normalised form (on + 1)
// and the attribute (an + 1). Lengths are capped at 0x7FFF before trailing blanks are stripped.
// The output variable must exist in the results or the internal checks, and the attribute must be
// a numeric result variable or pass the internal check.
aggrmap_context* aggrmap_allocContext(aggrmap_object* m, const char* outvar, int32_t outvar_length, const char* attr,
                                      int32_t attr_length) {
  if (!m) return nullptr;
  const int32_t* al = alias(m);
  const int on = stripped(outvar, outvar_length > 0x7FFF ? 0x7FFF : outvar_length);
  const int an = stripped(attr, attr_length > 0x7FFF ? 0x7FFF : attr_length);
  const uint64_t size = sizeof(aggrmap_context) + 2 * (static_cast<uint64_t>(on) + 1) + static_cast<uint64_t>(an) + 1;
  auto* c = static_cast<aggrmap_context*>(alloc(m->pool, size));
  if (!c) {
    no_memory(m);
    return nullptr;
  }
  c->map = m;
  char* p = reinterpret_cast<char*>(c + 1);
  c->given = p;
  if (on > 0) std::memcpy(p, outvar, static_cast<size_t>(on));
  c->given_length = static_cast<int16_t>(on);
  p += on + 1;
  c->outvar = p;
  c->outvar_length = static_cast<int16_t>(normalise(c->given, on, p));
  p += on + 1;
  c->attr = p;
  if (an > 0) std::memcpy(p, attr, static_cast<size_t>(an));
  c->attr_length = static_cast<int16_t>(an);
  c->mtm = same_u(c->attr, an, "MTM", 3) ? 1 : 0;
  c->value = same_u(c->attr, an, "VALUE", 5) ? 1 : 0;
  // All three start missing, so the first comparison in aggrmap_positionChanged sees every value
  // present in the results as changed.
  c->horizon = c->sim_case = c->analysis_number = missing();

  const bool found = m->internal ? aggrmap_checkReqInternalVariable(c) == 0 : m->results && outvar_found(m, c);
  if (!found) {
    rskmlog(al, kGroup, 636, static_cast<int>(c->given_length), c->given, len(m->name), m->name.text);
    aggrmap_freeContext(&c);
    return nullptr;
  }
  // An empty attribute fails.
  bool ok = an > 0;
  if (ok && m->internal) {
    ok = aggrmap_checkReqInternalAttribute(c) == 0;
  } else if (ok) {
    const aggrmap_ccv* v = find_var(m, c->attr, an);
    if (!v) {
      rskmlog(al, kGroup, 618, an, c->attr, len(m->result), m->result.text, len(m->name), m->name.text);
      ok = false;
    } else if (v->type != AGGRMAP_NUMERIC) {
      rskmlog(al, kGroup, 619, an, c->attr, len(m->result), m->result.text, len(m->name), m->name.text);
      ok = false;
    } else {
      // Zero-based, as cmpdsx_getAddr in getAggrAttr receives it.
      c->attr_varnum = v->varnum;
    }
  }
  // aggrmap_freeContext nulls c, so this path returns null.
  if (!ok) {
    rskmlog(al, kGroup, 663, an, c->attr, len(m->name), m->name.text);
    aggrmap_freeContext(&c);
  }
  return c;
}

void aggrmap_freeContext(aggrmap_context** c) {
  if (!c || !*c) return;
  aggrmap_object* m = (*c)->map;
  // Cleared so a new context at the same address is not mistaken for the last positioned one.
  if (m && m->last_context == *c) m->last_context = nullptr;
  release(m ? m->pool : nullptr, *c);
  *c = nullptr;
}

// Positions the map on the current cross-class values. Each pass resets current from defaults,
// applies the rows for every variable, then positions. With checkparent and n = 3, the passes are
// k = 3 with all values, k = 2 with the third as parent marker, and k = 1 with the second and
// third as markers. Passes stop at the first positioned one; without checkparent there is only
// one.
int32_t rskagms(aggrmap_context* ctx, int32_t n, const rsk_ccrecord* records, const unsigned char* values) {
  if (!ctx || !ctx->map) return 1;
  aggrmap_object* m = ctx->map;
  const int32_t* al = alias(m);
  m->positioned = 0;
  if (!m->loaded) return 1;
  // A negative count, or missing records or values, is treated as no cross-class variables.
  if (n < 0 || (n > 0 && (!records || !values))) n = 0;
  if (m->engine && m->engine->analysis &&
      *static_cast<const int32_t*>(m->engine->analysis) == RSK_ANALYSIS_DELTA_NORMAL) {
    // The map stays unpositioned, so the attribute reads as missing, but the position is recorded
    // so the next call does not retry.
    xpslog("%2zAggregation mapping is not currently supported for Delta-Normal Analysis.");
    record_last(m, ctx, values, aggrmap_valuesSize(n, records));
    return 0;
  }
  const int32_t low = n == 0 ? 0 : (m->checkparent ? 1 : n);
  // With n = 0 there is exactly one pass, with k = 0.
  for (int32_t k = n; k >= low && (k >= 1 || n == 0); --k) {
    if (m->debug == 2) rskmlog(al, kGroup, 640, len(m->name), m->name.text);
    for (int32_t i = 0; i < m->item_count; ++i) {
      aggrmap_item& it = m->items[i];
      it.has_current = it.has_default;
      if (it.has_default) {
        const aggrmap_ccv* c = it.ccv;
        const int64_t size = c->type == AGGRMAP_NUMERIC ? 8 : c->length;
        std::memcpy(slot(m->current, c), slot(m->defaults, c), static_cast<size_t>(size));
      }
    }
    int applied = 0;
    int64_t at = 0;
    const double parent = parent_missing();
    for (int32_t i = 0; i < n; ++i) {
      const rsk_ccvar* var = records[i].var;
      const bool numeric = var && var->type == AGGRMAP_NUMERIC;
      cc_value v{};
      v.numeric = numeric;
      if (numeric) {
        // Same alignment as aggrmap_valuesSize, so offsets agree with the engine's buffer.
        at = (at + 7) / 8 * 8;
        v.text = reinterpret_cast<const char*>(values + at);
        v.length = 8;
        at += 8;
      } else {
        const int l = records[i].length > 0 ? records[i].length : 0;
        v.text = reinterpret_cast<const char*>(values + at);
        v.length = stripped(v.text, l);
        at += l;
      }
      // Replaced only after at has advanced, so later offsets stay right.
      if (i >= k) {
        v.text = numeric ? reinterpret_cast<const char*>(&parent) : "+";
        v.length = numeric ? 8 : 1;
      }
      // A record without a variable is skipped, but its bytes were counted.
      if (!var) continue;
      const cc_value deflt{kDefault, kDefaultLength, false};
      // Pass-through rows keyed _DEFAULT_ are applied first, so a row for the exact value
      // overwrites them for the same target.
      int here = apply(m, var->name, deflt, v);
      here += apply(m, var->name, v, v);
      if (here == 0 && m->debug == 2) {
        if (numeric) {
          double x;
          std::memcpy(&x, v.text, 8);
          rskmlog(al, kGroup, 648, 8, "FROM_CCV", len(var->name), var->name.text, 8, "FROM_VAL", x);
        } else {
          rskmlog(al, kGroup, 647, 8, "FROM_CCV", len(var->name), var->name.text, 8, "FROM_VAL", v.length, v.text);
        }
      }
      applied += here;
    }
    if (applied == 0 && m->debug != 0) rskmlog(al, kGroup, 643, len(m->name), m->name.text);
    const int32_t rc = m->internal ? rskagmsPositionInternal(ctx, n, records, values) : position_external(ctx);
    if (m->debug == 2 || (m->debug == 1 && !m->positioned && (!m->checkparent || k <= 1))) debug_listing(m);
    // Clearing the last position makes the next call reposition.
    if (rc != 0) {
      m->last_values = nullptr;
      m->last_context = nullptr;
      return rc;
    }
    if (m->positioned || k <= 1) break;
  }
  record_last(m, ctx, values, aggrmap_valuesSize(n, records));
  return 0;
}

// Missing unless the last rskagms found a record; an external map reads the attribute's 8 bytes
// from the current result record.
double getAggrAttr(aggrmap_context* ctx) {
  double value = missing();
  if (!ctx || !ctx->map) return value;
  aggrmap_object* m = ctx->map;
  if (m->positioned) {
    if (m->internal) {
      getInternalValue(ctx, &value);
    } else if (const void* p = cmpdsx_getAddr(m->results, ctx->attr_varnum)) {
      std::memcpy(&value, p, 8);
    }
  }
  if (m->debug)
    rskmlog(alias(m), kGroup, 649, len(m->name), m->name.text, static_cast<int>(ctx->given_length), ctx->given, value,
            static_cast<int>(ctx->attr_length), ctx->attr);
  return value;
}
