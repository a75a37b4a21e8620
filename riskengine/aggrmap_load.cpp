// Aggregation maps: loading the result source, the descriptors of the
// result variables with their value buffers, and the MAPDATA rows; and
// unloading.
#include <climits>
#include <cstring>

#include "riskengine/aggrmap_internal.h"
#include "zok/format.h"
#include "zok/log.h"

using namespace aggrmap;

namespace aggrmap {

// rc starts at -3, so an empty or unusable name returns null with rc -3 without the read-only open
// ever being tried.
cmpdsx_handle* open_all(const char* name, int length, int* rc, const char* where) {
  cmpdsx_request rq{};
  // No key variable; every variable of the data set is kept.
  rq.keyvar = -1;
  rq.all_variables = 1;
  *rc = -3;
  if (length <= 0 || cmpdsx_setDSName(&rq, name, length) != 0) return nullptr;
  return cmpdsx_openReadOnly(&rq, rc, where);
}

}  // namespace aggrmap

namespace {

// Some OutputVariable value is not upper case (or the test could not be made:
// -1).
int not_upper_case(const aggrmap_object* m) {
  int rc = 0;
  cmpdsx_handle* h = open_all(m->result.text, len(m->result), &rc, "OutputVariable ^= UPCASE(OutputVariable)");
  if (!h) return -1;
  // With the WHERE clause only mismatching rows are read: a first record means some value is not
  // upper case (1), end of file means none (0), any other code means the test failed (-1).
  const int32_t read = cmpdsx_readRecord(h);
  cmpdsx_close(h);
  if (read == 0) return 1;
  return read == CMPDSX_EOF ? 0 : -1;
}

// Upper-cases OutputVariable in the result data set when some value is not
// upper case.  Failure is 667/670, which does not stop the load.
void upcase_outputvariable(aggrmap_object* m, cmp_instance* instance) {
  // An internal map reads the engine's cross-class values and has no result data set to fix.
  if (m->internal) return;
  int state = not_upper_case(m);
  if (state == 1) {
    // Any failing step leaves -1 so the warning is logged. After the generated code has run, the
    // data set is tested again, and only a clean result (0) stays silent.
    state = -1;
    // Only a name that passes valid_ds_name may enter generated code; otherwise no channel is
    // requested.
    zsub_handle* h = valid_ds_name(m->result) ? channel(instance) : nullptr;
    if (h && submit_prologue(m, h) == 0 && submit_table(m, h, kUpcaseCode) == 0 && execute(m, h) == 0)
      state = not_upper_case(m);
  }
  if (state != 0) rskmlog(alias(m), kGroup, 670, len(m->result), m->result.text, len(m->name), m->name.text);
}

// ---- descriptors ------------------------------------------------------------------------

int make_var_table(aggrmap_object* m) {
  // The table has at least one entry slot even for zero descriptors. Each descriptor is entered
  // under its own name, and an insert failure returns 1, which callers report as no memory.
  m->vars = shash_init_varU_table(m->pool, m->ccv_count > 0 ? m->ccv_count : 1);
  if (!m->vars) return 1;
  for (int32_t i = 0; i < m->ccv_count; ++i)
    if (shash_insert_item(m->vars, &m->ccv[i].name, &m->ccv[i]) != 0) return 1;
  return 0;
}

// Keeps the result data set open in m->results for later positioning and reading. It makes one
// descriptor per data set variable, whose name text points at the layer's variable info and is not
// copied. varnum is zero-based; result_variables stores varnum + 1, so 0 there means absent.
int open_results(aggrmap_object* m) {
  int rc = 0;
  m->results = open_all(m->result.text, len(m->result), &rc, nullptr);
  if (!m->results) {
    rskmlog(alias(m), kGroup, 602, len(m->result), m->result.text, len(m->name), m->name.text);
    return 1;
  }
  const cmpdsx_var* vars = cmpdsx_getRecInfo(m->results);
  const int32_t n = cmpdsx_getRecInfoL(m->results);
  // At least one element, so a data set without variables still gets a block.
  m->ccv = static_cast<aggrmap_ccv*>(alloc(m->pool, sizeof(aggrmap_ccv) * static_cast<uint64_t>(n > 0 ? n : 1)));
  if (!m->ccv) {
    no_memory(m);
    return 1;
  }
  m->ccv_count = n;
  for (int32_t i = 0; i < n; ++i) {
    aggrmap_ccv& c = m->ccv[i];
    const size_t l = std::strlen(vars[i].name);
    c.name.capacity = c.name.length = static_cast<uint16_t>(l);
    c.name.text = const_cast<char*>(vars[i].name);
    c.length = vars[i].length;
    c.varnum = static_cast<int16_t>(i);
    c.type = vars[i].type;
  }
  if (make_var_table(m) != 0) {
    no_memory(m);
    return 1;
  }
  return 0;
}

// For an internal map the descriptors come from the engine's cross-class records. With no records
// nothing is allocated and 0 is returned.
int load_crossclass(aggrmap_object* m) {
  const rsk_crossclass* cc = m->engine ? m->engine->crossclass : nullptr;
  const int32_t n = cc && cc->records ? cc->count : 0;
  if (n <= 0) return 0;
  m->ccv = static_cast<aggrmap_ccv*>(alloc(m->pool, sizeof(aggrmap_ccv) * static_cast<uint64_t>(n)));
  if (!m->ccv) {
    no_memory(m);
    return 1;
  }
  m->ccv_count = n;
  for (int32_t i = 0; i < n; ++i) {
    aggrmap_ccv& c = m->ccv[i];
    // A record without a variable keeps the zero-filled, empty name of the fresh block.
    if (cc->records[i].var) c.name = cc->records[i].var->name;
    c.length = cc->records[i].length;
    c.varnum = static_cast<int16_t>(i);
    // Each is typed character, so descriptors_and_buffers gives it length bytes with no alignment.
    c.type = AGGRMAP_CHARACTER;
  }
  if (make_var_table(m) != 0) {
    no_memory(m);
    return 1;
  }
  return 0;
}

// Each descriptor gets at most one item, so item_count never exceeds ccv_count, the size of
// m->items. The items must already be allocated by descriptors_and_buffers.
aggrmap_item* register_item(aggrmap_object* m, aggrmap_ccv* c) {
  if (!c->item) {
    aggrmap_item* it = &m->items[m->item_count++];
    it->ccv = c;
    c->item = it;
  }
  return c->item;
}

// Lays out one values buffer: numerics are aligned to 8 and take 8 bytes, character variables take
// their length. Example: character 3, numeric, character 5 gives offsets 0, 8 and 16 and a size of
// 21. Both defaults and current use this layout.
int descriptors_and_buffers(aggrmap_object* m) {
  const int32_t n = m->ccv_count;
  m->items = static_cast<aggrmap_item*>(alloc(m->pool, sizeof(aggrmap_item) * static_cast<uint64_t>(n > 0 ? n : 1)));
  if (!m->items) {
    no_memory(m);
    return 1;
  }
  int64_t size = 0;
  for (int32_t i = 0; i < n; ++i) {
    aggrmap_ccv& c = m->ccv[i];
    if (c.type == AGGRMAP_NUMERIC) {
      size = (size + 7) / 8 * 8;
      c.offset = size;
      size += 8;
    } else {
      c.offset = size;
      size += c.length > 0 ? c.length : 0;
    }
  }
  // An internal map makes every descriptor an item. The load fails when the name table does not
  // give back that very descriptor with its type.
  if (m->internal) {
    for (int32_t i = 0; i < n; ++i) {
      auto* found = static_cast<aggrmap_ccv*>(shash_query_item(m->vars, &m->ccv[i].name));
      if (found != &m->ccv[i] || found->type != m->ccv[i].type) {
        no_memory(m);
        return 1;
      }
      register_item(m, found);
    }
  }
  m->buffer_size = size;
  // At least one byte each, so an empty layout still gets blocks.
  m->defaults = static_cast<unsigned char*>(alloc(m->pool, static_cast<uint64_t>(size > 0 ? size : 1)));
  m->current = static_cast<unsigned char*>(alloc(m->pool, static_cast<uint64_t>(size > 0 ? size : 1)));
  if (!m->defaults || !m->current) {
    no_memory(m);
    return 1;
  }
  return 0;
}

// ---- rows -----------------------------------------------------------------------------------

// Hash of a row key: the value's and the variable's (case-blind) hashes as a
// signed 32-bit sum, halved toward zero.
int key_hash(const void* key, int32_t buckets, int32_t) {
  // Adding as unsigned avoids signed overflow; the conversion back to int32 wraps.
  const auto* k = static_cast<const aggrmap_key*>(key);
  const auto sum = static_cast<int32_t>(static_cast<uint32_t>(varstringHash(&k->value, buckets, 0)) +
                                        static_cast<uint32_t>(varstringHashU(&k->ccv, buckets, 0)));
  return sum / 2;
}

// Compares the same two parts the hash uses, value exactly and variable name by the U variant
// matching varstringHashU, so keys that compare equal also hash alike.
int key_comp(const void* a, const void* b, int32_t) {
  const auto* x = static_cast<const aggrmap_key*>(a);
  const auto* y = static_cast<const aggrmap_key*>(b);
  if (const int c = varstringComp(&x->value, &y->value, 0); c != 0) return c;
  return varstringCompU(&x->ccv, &y->ccv, 0);
}

// The four MAPDATA columns, in the order FROM_CCV, FROM_VAL, TO_CCV, TO_VAL.
constexpr const char* kColumns[4] = {"FROM_CCV", "FROM_VAL", "TO_CCV", "TO_VAL"};

// A number from a MAPDATA text: "+" alone is the parent marker ._; 0, or 1
// after 667/660.
int read_number(const aggrmap_object* m, const varstring& v, double* out) {
  // Leading blanks are skipped. An empty text, or one wzifmn rejects, logs 660 with the text as
  // given.
  const char* p = v.text;
  int n = len(v);
  while (n > 0 && *p == ' ') ++p, --n;
  if (n == 1 && *p == '+') {
    *out = parent_missing();
    return 0;
  }
  if (n > 0 && wzifmn(p, n, 15, out) == 0) return 0;
  rskmlog(alias(m), kGroup, 660, len(v), v.text);
  return 1;
}

// A row with its texts (and numbers for a numeric target) in one block.
aggrmap_row* new_row(aggrmap_object* m, const varstring (&t)[4], bool numeric) {
  // One block holds the row, its four texts packed back to back without terminators, and, for a
  // numeric target, two doubles aligned to 8 with the FROM value at offset numbers and the TO
  // value at numbers + 8. numbers stays 0 for a character target, which enter_row takes as having
  // no numbers.
  uint64_t size = sizeof(aggrmap_row);
  for (const varstring& v : t) size += static_cast<uint64_t>(len(v));
  int32_t numbers = 0;
  if (numeric) {
    size = (size + 7) / 8 * 8;
    numbers = static_cast<int32_t>(size);
    size += 16;
  }
  auto* r = static_cast<aggrmap_row*>(alloc(m->pool, size));
  if (!r) return nullptr;
  char* p = reinterpret_cast<char*>(r + 1);
  varstring* fields[4] = {&r->from_ccv, &r->from_val, &r->to_ccv, &r->to_val};
  for (int i = 0; i < 4; ++i) {
    const int n = len(t[i]);
    if (n > 0) std::memcpy(p, t[i].text, static_cast<size_t>(n));
    fields[i]->capacity = fields[i]->length = static_cast<uint16_t>(n);
    fields[i]->text = p;
    p += n;
  }
  r->numbers = numbers;
  return r;
}

// Only meaningful when r->numbers is not 0.
double* row_numbers(aggrmap_row* r) {
  return reinterpret_cast<double*>(reinterpret_cast<char*>(r) + r->numbers);
}

// Enters a row: behind the head of its key's chain, or as a new key.
int enter_row(aggrmap_object* m, aggrmap_row* r) {
  // A numeric row keys on the 8 bytes of its parsed FROM value, so apply finds it by the
  // variable's raw double. A pass-through keeps its text key _DEFAULT_.
  r->key.ccv = r->from_ccv;
  r->key.value = r->from_val;
  if (r->numbers != 0 && !r->passthrough) {
    r->key.value.capacity = r->key.value.length = 8;
    r->key.value.text = reinterpret_cast<char*>(row_numbers(r));
  }
  // The first row of a key becomes the chain head in the table; each later one is linked right
  // behind the head, so the rows after the head run in reverse reading order.
  if (auto* head = static_cast<aggrmap_row*>(shash_query_item(m->rows, &r->key))) {
    r->next = head->next;
    head->next = r;
    return 0;
  }
  return shash_insert_item(m->rows, &r->key, r) == 0 ? 0 : 1;
}

// The rows of MAPDATA; 0, or 1 after its message.
int load_rows(aggrmap_object* m) {
  // Reads every MAPDATA row once. It finds the four columns by case-blind name and requires each
  // to be character. Each row's TO_CCV must name a result variable, or the row is skipped. A row
  // then becomes a default value, a pass-through, or a keyed mapping.
  const int32_t* al = alias(m);
  const int mn = len(m->name);
  const int dn = len(m->mapdata);
  int rc = 0;
  cmpdsx_handle* h = open_all(m->mapdata.text, dn, &rc, nullptr);
  if (m->debug) rskmlog(al, kGroup, 650, mn, m->name.text, dn, m->mapdata.text);
  // A MAPDATA that does not open has none of the columns.
  int col[4] = {-1, -1, -1, -1};
  const cmpdsx_var* vars = h ? cmpdsx_getRecInfo(h) : nullptr;
  const int32_t nv = h ? cmpdsx_getRecInfoL(h) : 0;
  // The first column whose name matches is used.
  for (int k = 0; k < 4; ++k) {
    const int cl = static_cast<int>(std::strlen(kColumns[k]));
    for (int32_t i = 0; i < nv && col[k] < 0; ++i)
      if (same_u(vars[i].name, static_cast<int>(std::strlen(vars[i].name)), kColumns[k], cl)) col[k] = i;
  }
  bool failed = false;
  for (int k = 0; k < 4; ++k) {
    // A column that is not character cannot be read as text.
    if (col[k] < 0 || vars[col[k]].type != CMPDSX_CHARACTER) {
      rskmlog(al, kGroup, 630, static_cast<int>(std::strlen(kColumns[k])), kColumns[k], dn, m->mapdata.text, mn,
              m->name.text);
      failed = true;
    }
  }
  // The table is made only when absent; aggrmap_unload clears it, so a reload starts a new one.
  if (!failed && !m->rows) {
    shash_params p{};
    p.pool = m->pool;
    // 50 initial buckets with 1000 nodes per block.
    p.size = 1000 / 20;
    p.nodes_per_block = 1000;
    p.hash = key_hash;
    p.compare = key_comp;
    m->rows = shash_create_table(&p);
    if (!m->rows) {
      no_memory(m);
      failed = true;
    }
  }
  while (!failed) {
    const int32_t read = cmpdsx_readRecord(h);
    if (read == CMPDSX_EOF) break;
    if (read != 0) {
      failed = true;
      break;
    }
    varstring t[4];
    // These texts point into the current record, so new_row copies them before the next read.
    for (int k = 0; k < 4; ++k) cmpdsx_getVarstringAddr(h, col[k], &t[k]);
    auto* target = static_cast<aggrmap_ccv*>(shash_query_item(m->vars, &t[2]));
    if (!target) {
      if (m->debug) rskmlog(al, kGroup, 652, dn, m->mapdata.text, len(t[2]), t[2].text);
      continue;
    }
    const bool numeric = target->type == AGGRMAP_NUMERIC;
    aggrmap_row* r = new_row(m, t, numeric);
    if (!r) {
      no_memory(m);
      failed = true;
      break;
    }
    r->target = target;
    bool default_row = false;
    // FROM_VAL _DEFAULT_ has three cases. With FROM_CCV also _DEFAULT_, the row gives the target's
    // default. With TO_VAL _DEFAULT_, it is a pass-through keyed by the FROM_CCV variable.
    // Anything else fails the load with 633.
    if (is_default(r->from_val)) {
      if (is_default(r->from_ccv)) {
        default_row = true;
      } else if (is_default(r->to_val)) {
        r->passthrough = 1;
        // Matching was case-blind at the same length of 9, and the keys compare values exactly, so
        // the texts are overwritten with the exact kDefault that apply looks up.
        std::memcpy(r->from_val.text, kDefault, kDefaultLength);
        std::memcpy(r->to_val.text, kDefault, kDefaultLength);
      } else {
        rskmlog(al, kGroup, 633, dn, m->mapdata.text, mn, m->name.text, kDefault, len(t[0]), t[0].text, len(t[1]),
                t[1].text, len(t[2]), t[2].text, len(t[3]), t[3].text);
        release(m->pool, r);
        failed = true;
        break;
      }
    }
    // The target becomes an item even when the row is only a default.
    aggrmap_item* item = register_item(m, target);
    // A default is written into the defaults buffer, and a later default row for the same target
    // overwrites it. The row itself is not kept.
    if (default_row) {
      unsigned char* s = slot(m->defaults, target);
      if (numeric) {
        double x = 0;
        if (read_number(m, r->to_val, &x) != 0) {
          release(m->pool, r);
          failed = true;
          break;
        }
        std::memcpy(s, &x, 8);
      } else {
        // Truncated or blank-padded to the target length: TO_VAL "AB" into length 5 gives "AB   ".
        const int n = len(r->to_val) < target->length ? len(r->to_val) : target->length;
        std::memcpy(s, r->to_val.text, static_cast<size_t>(n));
        std::memset(s + n, ' ', static_cast<size_t>(target->length - n));
      }
      item->has_default = 1;
      release(m->pool, r);
      continue;
    }
    // Both FROM_VAL and TO_VAL are parsed into the row's two numbers; "+" gives the parent marker.
    if (numeric && !r->passthrough) {
      double* x = row_numbers(r);
      if (read_number(m, r->from_val, &x[0]) != 0 || read_number(m, r->to_val, &x[1]) != 0) {
        release(m->pool, r);
        failed = true;
        break;
      }
    }
    // Ends the loop: failed is now set.
    if (enter_row(m, r) != 0) {
      no_memory(m);
      release(m->pool, r);
      failed = true;
    }
  }
  cmpdsx_close(h);
  return failed ? 1 : 0;
}

// The required and optional variables of external results.
int result_variables(aggrmap_object* m) {
  // Looks up the four named result variables. OutputVariable and AnalysisNumber are required,
  // while a missing horizon or case variable is allowed. A wrong type logs 637 or 638 by the
  // expected type. Every entry is checked, so all problems are logged before returning 1.
  const int32_t* al = alias(m);
  struct wanted {
    const char* name;
    int32_t type;
    int32_t* number;
    bool required;
  } w[4] = {
      {"OutputVariable", AGGRMAP_CHARACTER, &m->outvar_num, true},
      {"SimulationHorizon", AGGRMAP_NUMERIC, &m->horizon_num, false},
      {"SimulationCase", AGGRMAP_NUMERIC, &m->case_num, false},
      {"AnalysisNumber", AGGRMAP_NUMERIC, &m->analysis_num, true},
  };
  int failed = 0;
  for (wanted& x : w) {
    const int n = static_cast<int>(std::strlen(x.name));
    // The lookup uses this exact spelling through the name table.
    varstring key{static_cast<uint16_t>(n), static_cast<uint16_t>(n), const_cast<char*>(x.name)};
    auto* c = static_cast<aggrmap_ccv*>(shash_query_item(m->vars, &key));
    if (c && c->type != x.type) {
      rskmlog(al, kGroup, x.type == AGGRMAP_CHARACTER ? 637 : 638, len(m->name), m->name.text, n, x.name,
              len(m->result), m->result.text);
      failed = 1;
      continue;
    }
    if (!c) {
      if (x.required) {
        rskmlog(al, kGroup, 618, n, x.name, len(m->result), m->result.text, len(m->name), m->name.text);
        failed = 1;
      }
      continue;
    }
    register_item(m, c);
    *x.number = c->varnum + 1;
  }
  return failed;
}

}  // namespace

// Returns an already loaded map unchanged. The first step's result is not checked. The rest runs
// in order and stops at the first failure, which logs 607 and unloads the map to clear any partial
// state before returning null.
aggrmap_object* loadAggrMap(aggrmap_object* m, cmp_instance* instance) {
  if (!m) return nullptr;
  if (m->loaded) return m;
  // Whatever the first step gave, the map then opens its result data set
  // (an internal map takes the engine's cross-class values).
  if (len(m->library) > 0)
    combined_result(m, instance);
  else
    upcase_outputvariable(m, instance);
  int failed = 0;
  if (m->internal)
    failed = load_crossclass(m);
  else
    failed = open_results(m);
  if (!failed) failed = descriptors_and_buffers(m);
  if (!failed) failed = load_rows(m);
  if (!failed && !m->internal) failed = result_variables(m);
  if (failed) {
    rskmlog(alias(m), kGroup, 607, len(m->name), m->name.text, len(m->mapdata), m->mapdata.text);
    aggrmap_unload(m);
    return nullptr;
  }
  // Recorded so aggr_attribute can reload when the engine's cross-class set changes.
  m->loaded_for = m->engine ? m->engine->crossclass : nullptr;
  m->loaded = 1;
  return m;
}

// Releases each pool block and table and nulls every pointer and count, so a later loadAggrMap
// starts from an empty map.
void aggrmap_unload(aggrmap_object* m) {
  if (!m) return;
  qk_pool* pool = m->pool;
  if (m->vars) shash_delete_table(m->vars);
  m->vars = nullptr;
  if (m->results) cmpdsx_close(m->results);
  m->results = nullptr;
  // For an internal map these two are only cleared, not released.
  if (!m->internal) {
    release(pool, m->key);
    release(pool, m->position_numbers);
  }
  m->key = nullptr;
  m->position_numbers = nullptr;
  release(pool, m->items);
  release(pool, m->ccv);
  release(pool, m->defaults);
  release(pool, m->current);
  m->items = nullptr;
  m->ccv = nullptr;
  m->defaults = m->current = nullptr;
  if (m->rows) {
    if (shash_iterator* it = shash_create_iterator(m->rows)) {
      // Each table entry is a chain head: the rows linked behind it are released first, then the
      // head.
      for (void* p = shashi_first_item(it); p; p = shashi_next_item(it)) {
        for (auto* r = static_cast<aggrmap_row*>(p)->next; r;) {
          aggrmap_row* next = r->next;
          release(pool, r);
          r = next;
        }
        release(pool, p);
      }
      shash_delete_iterator(it);
    }
    shash_delete_table(m->rows);
  }
  m->rows = nullptr;
  m->ccv_count = m->item_count = 0;
  m->key_size = 0;
  m->buffer_size = 0;
  m->outvar_num = m->horizon_num = m->case_num = m->analysis_num = 0;
  // With last_context null, the next aggrmap_positionChanged sees a change, because a context is
  // never null there.
  m->positioned = 0;
  m->last_values = nullptr;
  m->last_context = nullptr;
  release(pool, m->last_copy);
  m->last_copy = nullptr;
  m->last_copy_size = m->last_copy_capacity = 0;
  m->result_marker = nullptr;
  m->loaded_for = nullptr;
  m->loaded = 0;
}
