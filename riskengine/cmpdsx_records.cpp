// The data-set access layer: reading, appending, rewriting and deleting
// records, rewinding, the key (on its index or as a WHERE clause) and the
// stack of WHERE clauses.
//
// A key enters a WHERE clause only as one string literal of the host's WHERE
// language, each quote in it doubled, so that whatever it holds is compared
// as text and never read as part of the clause.
#include <algorithm>
#include <cstring>
#include <vector>

#include "riskengine/cmpdsx_internal.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/host.h"
#include "zok/log.h"

namespace cmpdsx {

namespace {

// The key clause reads upcase(NAME) eq "KEY"; kClauseFixed counts both fixed pieces without their
// terminators, plus the closing quote: 7 + 6 + 1 = 14.
constexpr char kClauseHead[] = "upcase(";
constexpr char kClauseMiddle[] = ") eq \"";
constexpr size_t kClauseFixed = sizeof kClauseHead - 1 + sizeof kClauseMiddle - 1 + 1;  // and the closing quote

// Letters, digits and underscore only; build_key_clause refuses a name with any other character,
// so only the name and the quoted key reach the clause.
bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// Reads the next record through the cursor; a non-zero code or a pending data set goes through
// xofprc with 1. With fill and a get-map, xyvget moves the record's values out and its code is
// returned; without an open data set the result is CMPDSX_EOF.
int32_t next_record(cmpdsx_handle* h, bool fill) {
  host_dataset* ds = h->ds;
  if (!ds) return CMPDSX_EOF;
  h->cursor.op = XO_OP_NEXT;
  int32_t rc = ds->read(&h->cursor);
  if (rc != 0 || ds->pending) rc = xofprc(&h->cursor, rc, 1);
  if (rc != 0 || !fill || !h->getmap) return rc;
  return xyvget(h->getmap, 0);
}

// The key variable's 1-based position in the data set, e.g. positions[kv] = 4 gives 5; 0 when
// there is no key variable, it is out of range, positions is absent or the variable was not found.
int32_t key_number(const cmpdsx_handle* h) {
  const int16_t kv = h->request.keyvar;
  if (kv < 0 || kv >= h->request.var_count || !h->positions || h->positions[kv] < 0) return 0;
  return h->positions[kv] + 1;
}

// Takes the first index on exactly one variable whose number matches. A failed listing returns its
// code, but no match still returns 0 with *out null, so callers test *out as well as the code.
int32_t single_index(cmpdsx_handle* h, int32_t number, host_index** out) {
  *out = nullptr;
  if (number <= 0 || !h->ds) return 0;
  host_index* first = nullptr;
  const int32_t rc = xikobtn(h->ds, &first);
  if (rc != 0) return rc;
  for (host_index* x = first; x; x = x->next) {
    if (x->nvars == 1 && x->vars && x->vars[0] == number) {
      *out = x;
      break;
    }
  }
  return 0;
}

// Switches the data set to index only when it differs from the current one, recording it on
// success, then positions with the same buffer as both bounds.
int32_t position_on(cmpdsx_handle* h, host_index* index, const char* key, int32_t length) {
  int32_t rc = 0;
  if (index != h->index) {
    if ((rc = xikset(h->ds, index)) != 0) return rc;
    h->index = index;
  }
  // The key as the index holds it: blank-padded to its length, upper case.
  std::vector<char> buffer(static_cast<size_t>(std::max(index->key_length, 1)), ' ');
  // A null key or a negative length gives an all-blank key, and a longer key is cut: key_length 8
  // and "ab" give "AB      ".
  const int32_t n = key ? std::clamp<int32_t>(length, 0, index->key_length) : 0;
  if (n > 0) std::memcpy(buffer.data(), key, static_cast<size_t>(n));
  wzstrup(buffer.data(), index->key_length);
  return xikpnt(h->ds, buffer.data(), 'E', buffer.data(), 'E');
}

// Positioning is cleared before the index is dropped; h->index is cleared only when xikset
// succeeds, so after a failure the handle still names the old index.
int32_t no_index(cmpdsx_handle* h) {
  if (h->index) xikpnt(h->ds, nullptr, 0, nullptr, 0);
  const int32_t rc = xikset(h->ds, nullptr);
  if (rc == 0) h->index = nullptr;
  return rc;
}

// Writes the clause into where_text, replacing the buffer from the pool only when total + 1
// exceeds where_cap. Returns 1 without a key variable, its name or key text, for a refused name, a
// clause too long or a failed allocation (which leaves where_cap and where_len at 0). Example:
// name AMT and key a"b give 14 + 3 + 3 + 1 = 21 characters, UPCASE(AMT) EQ "A""B".
int32_t build_key_clause(cmpdsx_handle* h) {
  const cmpdsx_request& rq = h->request;
  const int16_t kv = rq.keyvar;
  if (kv < 0 || kv >= rq.var_count || !rq.vars[kv].name || !h->key.text) return 1;
  const char* name = rq.vars[kv].name;
  const size_t name_len = std::strlen(name);
  // Only a variable's name stands outside the literal.
  if (name_len == 0 || name_len > 32 || !std::all_of(name, name + name_len, name_char)) return 1;
  const char* key = h->key.text;
  const size_t key_len = h->key.length;
  const size_t quotes = static_cast<size_t>(std::count(key, key + key_len, '"'));
  const size_t total = kClauseFixed + name_len + key_len + quotes;
  // where_len and where_cap are uint16_t, and the buffer needs one more byte for the terminator.
  if (total >= UINT16_MAX) return 1;
  if (total + 1 > h->where_cap) {
    release(h->pool, h->where_text);
    h->where_text = static_cast<char*>(alloc(h->pool, total + 1));
    h->where_cap = h->where_text ? static_cast<uint16_t>(total + 1) : 0;
    h->where_len = 0;
    if (!h->where_text) return 1;
  }
  char* out = h->where_text;
  out = std::copy_n(kClauseHead, sizeof kClauseHead - 1, out);
  out = std::copy_n(name, name_len, out);
  out = std::copy_n(kClauseMiddle, sizeof kClauseMiddle - 1, out);
  for (size_t i = 0; i < key_len; ++i) {
    *out++ = key[i];
    if (key[i] == '"') *out++ = '"';
  }
  *out++ = '"';
  *out = '\0';
  h->where_len = static_cast<uint16_t>(total);
  // The whole clause upper case: the key is compared without regard to case.
  const uint8_t* upper = v_global_gcb_anchor->upcase;
  // Only the total characters are translated; the terminator is left as written.
  for (size_t i = 0; i < total; ++i)
    h->where_text[i] = static_cast<char>(upper[static_cast<unsigned char>(h->where_text[i])]);
  return 0;
}

// Parses and pushes one clause with 2; the parsed clause is freed here only when the push fails,
// and where_depth counts only pushes that succeed.
int32_t push_text(cmpdsx_handle* h, const char* text, int32_t length) {
  host_where* clause = nullptr;
  int32_t rc = xowpars(text, length, &clause);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  rc = xowpush(h->ds, clause, 2);
  if (rc != 0) {
    log_status(rc);
    xowfree(clause);
    return rc;
  }
  ++h->where_depth;
  return 0;
}

// With no clause stacked, a single-variable index on the key is tried first and kept if a record
// can be read from it (then rewound); if none can, the index is dropped. An index failure logs,
// sets failed and returns -3. Otherwise, or with clauses already stacked, the key clause is pushed
// and the data set rewound.
int32_t apply_key(cmpdsx_handle* h) {
  if (h->where_depth == 0) {
    host_index* index = nullptr;
    int32_t rc = single_index(h, key_number(h), &index);
    if (rc == 0 && index) {
      rc = position_on(h, index, h->key.text, h->key.length);
      if (rc == 0) {
        // An earlier failure still turns this success into -3.
        if (cmpdsx_hasLogicalNobs(h, 1)) return h->failed ? -3 : 0;
        rc = no_index(h);
      }
    }
    if (rc != 0) {
      log_status(rc);
      h->failed = 1;
      return -3;
    }
  }
  // No index gives the key's records: the key clause selects them.
  if (build_key_clause(h) != 0 || push_text(h, h->where_text, h->where_len) != 0 || cmpdsx_rewind(h) != 0) {
    h->failed = 1;
    return -3;
  }
  return 0;
}

// Positions on the variable's single index when there is one, otherwise scans onward from the
// current record. Each record whose value strips to the key's length and, for a non-empty key,
// matches it through wzbcup is deleted and counted. Reaching CMPDSX_EOF counts as success; any
// other code is logged and returned.
int32_t remove_key_records(cmpdsx_handle* h, const char* key, int32_t length, int32_t variable) {
  const cmpdsx_var& v = h->request.vars[variable];
  host_index* index = nullptr;
  int32_t rc = single_index(h, h->positions[variable] + 1, &index);
  if (rc == 0 && index) rc = position_on(h, index, key, length);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  const int key_len = key ? wzstrip(key, length) : 0;
  // The variable's storage, which next_record refills for every record read.
  const auto* value = static_cast<const char*>(h->addr[variable]);
  while ((rc = next_record(h, true)) == 0) {
    if (wzstrip(value, v.length) != key_len || (key_len > 0 && wzbcup(value, key, key_len) != 0)) continue;
    if ((rc = xodel(&h->cursor)) != 0) break;
    ++h->ndeleted;
    --h->nobs;
  }
  if (index) xikpnt(h->ds, nullptr, 0, nullptr, 0);
  if (rc == CMPDSX_EOF) return 0;
  log_status(rc);
  return rc;
}

}  // namespace cmpdsx

using namespace cmpdsx;

// ---- records ---------------------------------------------------------------------------

int32_t cmpdsx_readRecord(cmpdsx_handle* h) {
  // Only input or update handles that are ready may read; curobs advances only on success.
  if (!h || !(is_input(h) || is_update(h)) || !h->ready) return 1;
  const int32_t rc = next_record(h, true);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  ++h->curobs;
  return 0;
}

// With index_on_key and a character key, the value is upper-cased in place over its stripped
// length before the put-map takes it, matching the upper-case form position_on and the key clause
// look for.
int32_t cmpdsx_writeRecord(cmpdsx_handle* h) {
  if (!h || is_input(h) || !h->ready || !h->putmap || !h->ds) return 1;
  const cmpdsx_request& rq = h->request;
  const int16_t kv = rq.keyvar;
  if (rq.index_on_key && kv >= 0 && h->addr[kv] && rq.vars[kv].type != CMPDSX_NUMERIC) {
    auto* value = static_cast<char*>(h->addr[kv]);
    wzstrup(value, wzstrip(value, rq.vars[kv].length));
  }
  int32_t rc = xyvput(h->putmap, 0);
  if (rc == 0) {
    // The add takes the put-map's record only from a cursor that shows none;
    // the record last read stays where it is for a rewrite.
    unsigned char* last = h->cursor.record;
    h->cursor.record = nullptr;
    rc = h->ds->add(&h->cursor);
    if (rc != 0 || h->ds->pending) rc = xofprc(&h->cursor, rc, 4);
    // Restored whether the add succeeded or not.
    h->cursor.record = last;
  }
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  ++h->nobs;
  ++h->curobs;
  return 0;
}

// Builds a copy of the record last read, record_length bytes long, with each found variable's
// value (8 bytes when numeric) laid over its offset; the cursor points at the copy only for xoupd.
// Without a record last read the result is XO_NO_RECORD.
int32_t cmpdsx_updateRecord(cmpdsx_handle* h) {
  if (!h || !is_update(h) || !h->ready || !h->ds || !h->putmap) return 1;
  unsigned char* last = h->cursor.record;
  host_ds_attr attr{};
  int32_t rc = last ? xoinfo(h->ds, XO_INFO_ATTR, &attr) : XO_NO_RECORD;
  if (rc == 0) {
    // The record last read with every list variable's value put in its place.
    const cmpdsx_request& rq = h->request;
    std::vector<unsigned char> record(last, last + attr.record_length);
    for (int32_t i = 0; i < rq.var_count; ++i) {
      if (!h->found[i] || !h->addr[i]) continue;
      const cmpdsx_var& v = rq.vars[i];
      const int32_t length = v.type == CMPDSX_NUMERIC ? 8 : v.length;
      // A value that would pass the record's end is skipped: offset 96, length 8 and record_length
      // 100 give 104 > 100.
      if (h->offsets[i] < 0 || h->offsets[i] + length > attr.record_length) continue;
      auto* at = record.data() + h->offsets[i];
      std::memcpy(at, h->addr[i], static_cast<size_t>(length));
      // The key is upper-cased in the copy only; the caller's storage keeps its case.
      if (i == rq.keyvar && rq.index_on_key && v.type != CMPDSX_NUMERIC)
        wzstrup(reinterpret_cast<char*>(at), wzstrip(at, length));
    }
    h->cursor.record = record.data();
    rc = xoupd(&h->cursor);
    h->cursor.record = last;
  }
  if (rc != 0) log_status(rc);
  return rc;
}

// Deletes the record under the cursor, decrementing nobs and curobs with it.
int32_t cmpdsx_deleteRecord(cmpdsx_handle* h) {
  if (!h || is_input(h) || !h->ready || !h->ds) return 1;
  const int32_t rc = xodel(&h->cursor);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  ++h->ndeleted;
  --h->nobs;
  --h->curobs;
  return 0;
}

// Update handles only, and only a found character variable with storage; the rewind makes the scan
// start at the first record.
int32_t cmpdsx_deleteRecords(cmpdsx_handle* h, const varstring* key, int32_t variable) {
  if (!h || !h->ds || !is_update(h) || !h->ready || !key || variable < 0 || variable >= h->request.var_count ||
      !h->found[variable] || !h->addr[variable] || h->request.vars[variable].type == CMPDSX_NUMERIC)
    return 1;
  const int32_t rc = cmpdsx_rewind(h);
  if (rc != 0) return rc;
  return remove_key_records(h, key->text, key->length, variable);
}

// Types and lengths are compared for every variable before any copying, so a mismatch copies
// nothing; variables without storage on either side are skipped.
int32_t cmpdsx_copyRecord(const cmpdsx_handle* source, cmpdsx_handle* target) {
  if (!source || !target) return 1;
  const cmpdsx_request& s = source->request;
  const cmpdsx_request& t = target->request;
  if (s.var_count != t.var_count) return 1;
  for (int32_t i = 0; i < s.var_count; ++i)
    if (s.vars[i].type != t.vars[i].type || s.vars[i].length != t.vars[i].length) return 1;
  for (int32_t i = 0; i < s.var_count; ++i) {
    if (!source->addr || !target->addr || !source->addr[i] || !target->addr[i]) continue;
    const int32_t length = s.vars[i].type == CMPDSX_NUMERIC ? 8 : s.vars[i].length;
    if (length > 0) std::memmove(target->addr[i], source->addr[i], static_cast<size_t>(length));
  }
  return 0;
}

// Goes to the first record and sets curobs to 1. An input handle with no clause stacked and a
// non-empty key is positioned again on the key's index; lacking such an index gives XO_NO_INDEX,
// sets failed and returns -3.
int32_t cmpdsx_rewind(cmpdsx_handle* h) {
  if (!h || !h->ds) return 1;
  h->cursor.op = XO_OP_FIRST;
  int32_t rc = xopnt(&h->cursor);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  h->curobs = 1;
  if (is_input(h) && h->where_depth == 0 && h->request.keyvar >= 0 && h->key.length > 0) {
    host_index* index = nullptr;
    rc = single_index(h, key_number(h), &index);
    if (rc == 0) rc = index ? position_on(h, index, h->key.text, h->key.length) : XO_NO_INDEX;
    if (rc != 0) {
      log_status(rc);
      h->failed = 1;
      return -3;
    }
  }
  return 0;
}

// Returns 1 when a record can be read, 0 when nobs is zero or the read fails. Without rewind the
// record read stays consumed; the rewind's own result is ignored.
int32_t cmpdsx_hasLogicalNobs(cmpdsx_handle* h, int32_t rewind) {
  if (!h || h->nobs == 0) return 0;
  // Before the variables are selected a record is looked for without values.
  const int32_t rc = h->ready ? cmpdsx_readRecord(h) : next_record(h, false);
  if (rc != 0) return 0;
  if (rewind) cmpdsx_rewind(h);
  return 1;
}

// ---- WHERE clauses and keys --------------------------------------------------------

int32_t cmpdsx_pushWhereClause(cmpdsx_handle* h, const char* text, int32_t length, int32_t rewind) {
  // A null text is a syntax error, and a negative length means the text ends at its terminator.
  if (!h || !h->ds) return 1;
  if (!text) return XO_WHERE_SYNTAX;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  // The caller's clause is parsed first: one that cannot be parsed changes nothing.
  host_where* clause = nullptr;
  int32_t rc = xowpars(text, length, &clause);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  // A key positioned on an index moves to the WHERE stack, so that it holds
  // together with the new clause.
  host_index* moved_from = nullptr;
  bool key_moved = false;
  // The key clause is built and parsed before the index is dropped, so failing there leaves the
  // index as it was; a failed key push puts the key back on its index. With no key, only the index
  // is dropped.
  if (h->where_depth == 0 && h->index) {
    moved_from = h->index;
    const bool key = h->request.keyvar >= 0 && h->key.length > 0;
    host_where* key_clause = nullptr;
    if (key) {
      rc = build_key_clause(h) != 0 ? 1 : xowpars(h->where_text, h->where_len, &key_clause);
      if (rc != 0) {
        log_status(rc);
        xowfree(clause);
        return rc;
      }
    }
    rc = no_index(h);
    if (rc == 0 && key) {
      rc = xowpush(h->ds, key_clause, 2);
      if (rc == 0) {
        key_clause = nullptr;
        key_moved = true;
        ++h->where_depth;
      } else {
        position_on(h, moved_from, h->key.text, h->key.length);
      }
    }
    if (key_clause) xowfree(key_clause);
    if (rc != 0) {
      log_status(rc);
      xowfree(clause);
      return rc;
    }
  }
  // Success here with a moved key leaves two clauses on the stack, the key's below the caller's.
  rc = xowpush(h->ds, clause, 2);
  if (rc != 0) {
    log_status(rc);
    xowfree(clause);
    // Back as it was: the key on its index again.
    if (key_moved && xowpop(h->ds, 2) == 0) --h->where_depth;
    // An index dropped without a key moved is set current again, with no positioning.
    if (moved_from) {
      if (key_moved) position_on(h, moved_from, h->key.text, h->key.length);
      else if (xikset(h->ds, moved_from) == 0) h->index = moved_from;
    }
    return rc;
  }
  ++h->where_depth;
  return rewind ? cmpdsx_rewind(h) : 0;
}

// Pops the top clause; where_depth never goes below zero even if the host popped with the counter
// already there.
int32_t cmpdsx_popWhereClause(cmpdsx_handle* h, int32_t rewind) {
  if (!h || !h->ds) return 1;
  const int32_t rc = xowpop(h->ds, 2);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  if (h->where_depth > 0) --h->where_depth;
  return rewind ? cmpdsx_rewind(h) : 0;
}

int32_t cmpdsx_resetKeyForWhere(cmpdsx_handle* h, const varstring* key) {
  if (!h || !h->ds || !key || h->request.keyvar < 0 || !h->key.text) return 1;
  int32_t rc = 0;
  // The top clause is popped whatever it is; with none stacked the index is dropped instead.
  if (h->where_depth > 0) {
    if ((rc = xowpop(h->ds, 2)) != 0) {
      log_status(rc);
      return rc;
    }
    --h->where_depth;
  } else if (h->index && (rc = no_index(h)) != 0) {
    // The old key must not stay positioned beside the new one.
    log_status(rc);
    return rc;
  }
  // The new key is cut to capacity - 1 characters and terminated: capacity 16 and a 20-character
  // key keep 15.
  const int32_t n = key->text ? std::clamp<int32_t>(key->length, 0, h->key.capacity - 1) : 0;
  if (n > 0) std::memmove(h->key.text, key->text, static_cast<size_t>(n));
  h->key.text[n] = '\0';
  h->key.length = static_cast<uint16_t>(n);
  if (build_key_clause(h) != 0) return 1;
  if ((rc = push_text(h, h->where_text, h->where_len)) != 0) return rc;
  return cmpdsx_rewind(h);
}
