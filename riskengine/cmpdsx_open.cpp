// The data-set access layer: handles and their release, the three opens,
// describing a data set's variables, selecting them (value addresses, row
// buffer, get-map and put-map, the sorted copy for a BY order), converting a
// plain CSV before an update, closing, deleting, the name functions and the
// accessors.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "riskengine/cmpdsx_internal.h"
#include "runtime/numutil.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/file.h"
#include "zok/host.h"
#include "zok/log.h"

namespace cmpdsx {

// Both a missing pool and a request for 0 bytes give null, so a caller that may ask for nothing
// has to ask for at least one byte when it needs a real block, as build_slots does with its
// minimum of 8.
void* alloc(qk_pool* pool, uint64_t bytes) {
  if (!pool || bytes == 0) return nullptr;
  return pool->ops->alloc(pool, bytes, QK_POOL_ZERO);
}

// A null pool or a null block is ignored, so free_handle and alloc_list_arrays can release fields
// that were never allocated.
void release(qk_pool* pool, void* block) {
  if (pool && block) pool->ops->release(pool, block);
}

// When xoptbgt reports a failure the option is left alone and saved_ stays -1; otherwise the
// current value is kept and the option is set to 0 for the guard's lifetime.
option_off::option_off(const char* name) : name_(name), saved_(-1) {
  int rc = 0;
  const int value = xoptbgt(name, &rc);
  if (rc != 0) return;
  saved_ = value;
  xoptbst(name, 0);
}

// Only a value that was read is written back, so a guard over an unknown option changes nothing at
// either end.
option_off::~option_off() {
  if (saved_ >= 0) xoptbst(name_, saved_);
}

// Zero and positive statuses are not logged, so callers pass every host status here without
// testing it first.
void log_status(int32_t status) {
  if (status < 0) xprrlog(0, status);
}

}  // namespace cmpdsx

using namespace cmpdsx;

namespace {

// Chooses the mode bits in open_handle and the fields fill_request sets: read carries the WHERE
// clause, while output and update carry the label, and output also carries the requested type.
enum class open_kind { read, output, update };

// The flags the handle's cursor and both cursors of convert are given.
constexpr int64_t kCursorFlags = 8;
constexpr int kSortOption = 1;
// Leaves room for 32 name characters and a NUL, which matches describe clamping each name to 32
// before it terminates it.
constexpr int kNameBlock = 33;        // bytes per name in a list built here
constexpr int kLabelMax = 256;
constexpr int kFormatBuffer = 257;    // what zputfmt takes from the host pool
// open_handle refuses a text of length 65535 or more, so length + 1 always fits where_cap.
constexpr int kWhereMax = UINT16_MAX; // the WHERE text has a 16-bit capacity
// temporary_member tries this many counter values before it reports that no free name was found.
constexpr int kTempAttempts = 64;
constexpr int kPathMax = 4096;
constexpr uint32_t kQuiet = XO_QUIET;

// Blank-padded 8-byte fields, as the host requests take them: WORK is the library used when none
// is given and the library of the sorted copies, and DATA is the member type of every open here.
const char kWork[8] = {'W', 'O', 'R', 'K', ' ', ' ', ' ', ' '};
const char kData[8] = {'D', 'A', 'T', 'A', ' ', ' ', ' ', ' '};

double missing_value() { return v_global_gcb_anchor->missing[static_cast<unsigned char>('.')]; }

// A null pointer, an empty string or a field whose stripped length is 0 all count as blank.
bool blank(const char* field, int length) {
  return !field || field[0] == '\0' || wzstrip(field, length) == 0;
}

// A numeric value always takes 8 bytes whatever length the list gives it, so a numeric entry with
// length 3 still gets an 8-byte slot and an 8-byte get-map transfer.
int32_t value_length(const cmpdsx_var& v) { return v.type == CMPDSX_NUMERIC ? 8 : v.length; }

// A null name counts as length 0, so unnamed list entries can reach the name comparisons and the
// put-map attributes.
int name_length(const char* name) { return name ? static_cast<int>(std::strlen(name)) : 0; }

// Resets one value: numeric missing, character blanks.
void clear_value(const cmpdsx_var& v, void* address) {
  if (!address) return;
  if (v.type == CMPDSX_NUMERIC) {
    const double m = missing_value();
    std::memcpy(address, &m, sizeof m);
  } else if (v.length > 0) {
    std::memset(address, ' ', static_cast<size_t>(v.length));
  }
}

// The per-variable arrays of the list: value addresses, found flags,
// data-set positions and record offsets.
bool alloc_list_arrays(cmpdsx_handle* h, int32_t n) {
  // The old arrays are released first, so the later calls (describe for an all-variables list, and
  // the update that falls back to output) replace the arrays without keeping the previous ones.
  release(h->pool, h->addr);
  release(h->pool, h->found);
  release(h->pool, h->positions);
  release(h->pool, h->offsets);
  h->addr = nullptr;
  h->found = nullptr;
  h->positions = h->offsets = nullptr;
  // A list with no variables leaves all four arrays null and still succeeds.
  if (n <= 0) return true;
  const auto count = static_cast<uint64_t>(n);
  h->addr = static_cast<void**>(alloc(h->pool, count * sizeof(void*)));
  h->found = static_cast<uint8_t*>(alloc(h->pool, count));
  h->positions = static_cast<int32_t*>(alloc(h->pool, count * sizeof(int32_t)));
  h->offsets = static_cast<int32_t*>(alloc(h->pool, count * sizeof(int32_t)));
  // The found flags start at 0 because alloc zero-fills, and a position of -1 marks a variable not
  // located in the data set, so no 1-based data-set number minus one can match it.
  if (!h->addr || !h->found || !h->positions || !h->offsets) return false;
  for (int32_t i = 0; i < n; ++i) h->positions[i] = -1;
  return true;
}

// The key buffer: the key variable's length + 1 bytes, the request's key
// copied (at most the variable's length) and NUL-terminated.  The handle's
// copy of the request then names the handle's own key.
bool make_key(cmpdsx_handle* h, const varstring& source) {
  cmpdsx_request& rq = h->request;
  // With no key variable, or with a key already copied, there is nothing to do, so the several
  // calls along open_handle's paths copy the key only once.
  if (rq.keyvar < 0 || h->key.text) return true;
  if (rq.keyvar >= rq.var_count || !rq.vars) return false;
  const int32_t length = value_length(rq.vars[rq.keyvar]);
  // The buffer holds the value plus a NUL and must fit the 16-bit capacity: for a 20-byte
  // character key it is 21 bytes, and a 30-character request key is cut to 20.
  if (length < 1 || length + 1 > UINT16_MAX) return false;
  auto* text = static_cast<char*>(alloc(h->pool, static_cast<uint64_t>(length) + 1));
  if (!text) return false;
  // A request key with no text gives an empty, NUL-terminated key.
  const int32_t n = source.text ? std::min<int32_t>(source.length, length) : 0;
  if (n > 0) std::memcpy(text, source.text, static_cast<size_t>(n));
  text[n] = '\0';
  h->key.text = text;
  h->key.capacity = static_cast<uint16_t>(length + 1);
  h->key.length = static_cast<uint16_t>(n);
  rq.key = h->key;
  return true;
}

// Frees everything the handle holds, or destroys its own pool.
void free_handle(cmpdsx_handle* h) {
  if (h->where) xowfree(h->where);  // an open's clause the host never took
  h->where = nullptr;
  qk_pool* pool = h->pool;
  // An own pool is destroyed whole, which frees the handle together with every block taken from
  // it; with the caller's pool each block is released in turn and the handle last.
  if (h->own_pool) {
    pool->ops->destroy(pool);
    return;
  }
  for (int32_t i = 0; i < h->nsaved; ++i) release(pool, h->saved[i].vars);
  release(pool, h->saved);
  // list_owned is set only by describe when it builds the list from the data set; otherwise the
  // names and the variable array belong to the caller.
  if (h->list_owned) {
    release(pool, h->names);
    release(pool, h->request.vars);
  }
  release(pool, h->key.text);
  release(pool, h->addr);
  release(pool, h->row);
  release(pool, h->found);
  release(pool, h->by_numbers);
  release(pool, h->where_text);
  release(pool, h->positions);
  release(pool, h->offsets);
  release(pool, h);
}

// Closes the handle's data set: `how` is xoclose's second argument.
int32_t close_ds(cmpdsx_handle* h, int how) {
  // Without a data set there is nothing to close, and the result is 0.
  if (!h->ds) return 0;
  int32_t rc;
  {
    option_off notes("NOTES");
    rc = xoclose(h->ds, how);
  }
  log_status(rc);
  // The handle forgets the data set even when the close fails, so no later call uses a closed data
  // set.
  h->ds = nullptr;
  h->cursor.ds = nullptr;
  h->cursor.record = nullptr;
  h->getmap = nullptr;
  h->putmap = nullptr;
  h->index = nullptr;
  return rc;
}

// An open that gives up: the data set is closed without being written and
// the handle released.
cmpdsx_handle* give_up(cmpdsx_handle* h) {
  // The flag is set before the close and release that follow, and the null lets each failing step
  // of open_handle end with a single return.
  h->failed = 1;
  close_ds(h, XO_CLOSE_DISCARD);
  free_handle(h);
  return nullptr;
}

// A host open request for the handle's member with the given mode.
void fill_request(const cmpdsx_handle* h, uint32_t mode, open_kind kind, host_open_request* out) {
  const cmpdsx_request& rq = h->request;
  // Starts from zeros so that every field not set below is 0, including the label on a read and
  // the type when none is given.
  std::memset(out, 0, sizeof *out);
  std::memcpy(out->libref, rq.libref, sizeof out->libref);
  std::memcpy(out->memtype, kData, sizeof out->memtype);
  out->member_len = member_len(h);
  // The member field is copied whole; its significant length travels separately and is clamped to
  // 0 to 32 by member_len.
  std::memcpy(out->member, rq.member.text, sizeof out->member);
  out->mode = mode;
  out->open_value = rq.open_value;
  out->one = 1;
  // A read open carries the parsed WHERE clause, and its open value 0 becomes -1.
  if (kind == open_kind::read) {
    out->where = h->where;
    out->where_option = 0;
    if (out->open_value == 0) out->open_value = -1;
    return;
  }
  // The label length is clamped, so a negative length copies nothing and one over 256 is cut to
  // 256.
  const int16_t label = std::clamp<int16_t>(rq.label.length, 0, kLabelMax);
  out->label_len = label;
  std::memcpy(out->label, rq.label.text, static_cast<size_t>(label));
  if (kind == open_kind::output && !blank(rq.memtype, 8)) std::memcpy(out->type, rq.memtype, sizeof out->type);
}

int32_t open_ds(host_dataset** ds, const host_open_request& rq) {
  option_off notes("NOTES");
  return xoopen(ds, &rq);
}

// True when the status has no bit outside the mask; callers test it only after an open has failed,
// since 0 also passes.
bool not_found(int32_t code) { return (static_cast<uint32_t>(code) & ~0x80403809u) == 0; }

// A host open of a member other than the handle's own in its library
// (output, open value -1); 0 or the host's status.
int32_t open_member(const char* libref, const cmpdsx_member& member, uint32_t mode, const char* type,
                    host_dataset** ds) {
  // Unlike fill_request this carries no label and no WHERE clause, and the type only when one is
  // given.
  host_open_request rq{};
  std::memcpy(rq.libref, libref, sizeof rq.libref);
  std::memcpy(rq.memtype, kData, sizeof rq.memtype);
  rq.member_len = member.length;
  std::memcpy(rq.member, member.text, sizeof rq.member);
  rq.mode = mode;
  rq.open_value = -1;
  rq.one = 1;
  if (type) std::memcpy(rq.type, type, sizeof rq.type);
  return open_ds(ds, rq);
}

// A failed close is logged rather than returned, because its callers are already on a path whose
// result is decided.
void close_quietly(host_dataset* ds, int how) {
  if (!ds) return;
  option_off notes("NOTES");
  log_status(xoclose(ds, how));
}

// Deletes a member: opened for output and closed with deletion.
int32_t delete_member(const char* libref, const cmpdsx_member& member) {
  host_dataset* ds = nullptr;
  int32_t rc = open_member(libref, member, CMPDSX_OUTPUT, nullptr, &ds);
  if (rc != 0) return rc;
  option_off notes("NOTES");
  return xoclose(ds, 1);
}

// A member name that no member of the library has, for a temporary copy.
bool temporary_member(const char* libref, cmpdsx_member* out) {
  // The names are "_CMPDSX_", 8 hex digits of a salt from the clock in milliseconds and the
  // counter's address, and 8 hex digits of the counter (26 gives "0000001A"), 24 characters
  // blank-padded to 32; the atomic counter gives concurrent callers different numbers.
  static std::atomic<uint32_t> counter{0};
  static const char hex[] = "0123456789ABCDEF";
  const auto salt = static_cast<uint32_t>(static_cast<uint64_t>(ztime() * 1000.0) ^
                                          reinterpret_cast<uintptr_t>(&counter) >> 4);
  for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
    const uint32_t n = counter.fetch_add(1);
    char name[32];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, "_CMPDSX_", 8);
    // Digit i takes the nibble at bits 28 - 4i, so the most significant nibble comes first.
    for (int i = 0; i < 8; ++i) name[8 + i] = hex[(salt >> (28 - 4 * i)) & 0xF];
    for (int i = 0; i < 8; ++i) name[16 + i] = hex[(n >> (28 - 4 * i)) & 0xF];
    host_member_request mr{};
    std::memcpy(mr.libref, libref, sizeof mr.libref);
    mr.member_len = 24;
    std::memcpy(mr.member, name, sizeof mr.member);
    std::memcpy(mr.memtype, kData, sizeof mr.memtype);
    // Status 0 means the member exists and the next counter value is tried; XO_NOT_FOUND means the
    // name is free; any other status ends the search as a failure.
    const int32_t rc = xdfxst2(v_global_gcb_anchor->task, &mr);
    if (rc == 0) continue;  // taken
    if (rc != XO_NOT_FOUND) return false;
    out->length = 24;
    std::memcpy(out->text, name, sizeof out->text);
    return true;
  }
  return false;
}

// The directory of a library: the assigned librefs walked with GENERIC off;
// 0 found, 1 not.
int32_t library_dir(const char* libref, const char** path, int32_t* length) {
  // The walk starts from a blank libref, and each call of xhlnxt2 fills info with the next
  // assigned library until one matches the first 8 characters.
  option_off generic("GENERIC");
  host_libinfo info{};
  std::memset(info.libref, ' ', sizeof info.libref);
  for (;;) {
    const int32_t rc = xhlnxt2(v_global_gcb_anchor->task, &info);
    if (rc != 0) return 1;  // XO_EOF ends the walk
    if (wzbcup(info.libref, libref, 8) == 0) {
      *path = info.path;
      *length = info.path_len;
      return 0;
    }
  }
}

// The physical file of a member: its records (ZOK7BDAT) or its sidecar
// (ZOK7BNDX).
int32_t member_file(const char* dir, int32_t dir_len, const cmpdsx_member& member, const char* type, char* path,
                    int* length) {
  // The path is built into a caller's buffer of kPathMax bytes, and its length is returned through
  // `length`.
  return xxname(dir, dir_len, member.text, member.length, type, path, kPathMax, length);
}

// Converts a member kept as a plain CSV before it is updated: every variable
// and record is copied into a temporary member of the library, whose files
// then replace the member's (the sidecar first).  The old data set is
// never deleted; a failure before the renames leaves the member as it was
// and removes the copy.  The handle's data set is closed either way; 0 or -3.
int32_t convert(cmpdsx_handle* h) {
  // The handle lets go of the data set first, so that after any return here it has none, and
  // give_up then closes nothing twice.
  host_dataset* old = h->ds;
  h->ds = nullptr;
  h->cursor.ds = nullptr;
  int32_t rc;
  {
    option_off notes("NOTES");
    rc = xoreopn(old, CMPDSX_INPUT);
  }
  if (rc != 0) {
    log_status(rc);
    // A data set the host dropped on the reopen is no longer there to close; any other failure
    // closes it without writing.
    if ((static_cast<uint32_t>(rc) & kDroppedMask) != kDropped) close_quietly(old, XO_CLOSE_DISCARD);
    return -3;
  }
  const char* libref = h->request.libref;
  cmpdsx_member temp{};
  host_dataset* copy = nullptr;
  if (!temporary_member(libref, &temp)) {
    close_quietly(old, XO_CLOSE_DISCARD);
    return -3;
  }
  rc = open_member(libref, temp, CMPDSX_OUTPUT, nullptr, &copy);
  if (rc != 0) {
    log_status(rc);
    close_quietly(old, XO_CLOSE_DISCARD);
    return -3;
  }

  // Every variable of the old data set, with its attributes, and every record.
  int32_t n = 0;
  // The copy's put-map is declared from every variable of the old data set, one 1-based number at
  // a time, before records are moved.
  host_putmap* map = nullptr;
  rc = xvallvr(old, &n);
  if (rc == 0) rc = xvputi(copy, n, 0, &map);
  for (int32_t j = 1; rc == 0 && j <= n; ++j) rc = xvputcv(map, old, &j, 1, 0);
  if (rc == 0) rc = xvpute(map);
  host_cursor in{};
  in.ds = old;
  in.flags = kCursorFlags;
  // Each pass reads the next record, lets xofprc finish a failed or pending read, and treats
  // CMPDSX_EOF as the normal end; xyvput moves the record into the put-map and copy->add writes
  // it.
  while (rc == 0) {
    in.op = XO_OP_NEXT;
    rc = old->read(&in);
    if (rc != 0 || old->pending) rc = xofprc(&in, rc, 1);
    if (rc == CMPDSX_EOF) {
      rc = 0;
      break;
    }
    if (rc == 0) rc = xyvput(map, 0);
    if (rc != 0) break;
    host_cursor out{};
    out.ds = copy;
    out.flags = kCursorFlags;
    rc = copy->add(&out);
    if (rc != 0 || copy->pending) rc = xofprc(&out, rc, 4);
  }
  if (rc != 0) {
    log_status(rc);
    close_quietly(copy, XO_CLOSE_DISCARD);
    close_quietly(old, XO_CLOSE_DISCARD);
    return -3;
  }
  {
    option_off notes("NOTES");
    // The copy is closed with 0 so that it is kept as a member, since its files are renamed below.
    rc = xoclose(copy, 0);
  }
  close_quietly(old, XO_CLOSE_DISCARD);
  // The old data set is already closed, so a failed close of the copy only has the temporary
  // member to remove.
  if (rc != 0) {
    log_status(rc);
    delete_member(libref, temp);
    return -3;
  }

  // The copy's files over the member's: sidecar, then records.
  const char* dir = nullptr;
  int32_t dir_len = 0;
  char from[kPathMax], to[kPathMax];
  int from_len = 0, to_len = 0;
  // A library that cannot be found becomes XO_NO_LIBRARY, which makes each rename step below skip.
  rc = library_dir(libref, &dir, &dir_len) != 0 ? XO_NO_LIBRARY : 0;
  // Each status feeds the next step, so the first failure stops every later path build and rename,
  // including the record file's rename.
  for (const char* type : {"ZOK7BNDX", "ZOK7BDAT"}) {
    if (rc == 0) rc = member_file(dir, dir_len, temp, type, from, &from_len);
    if (rc == 0) rc = member_file(dir, dir_len, h->request.member, type, to, &to_len);
    if (rc == 0) rc = xxrenam(from, from_len, to, to_len);
  }
  if (rc != 0) {
    log_status(rc);
    delete_member(libref, temp);
    return -3;
  }
  return 0;
}

// The row buffer the layer lays out: one slot per list variable, its length
// rounded up to a multiple of 8, in list order; a variable with no value
// address gets its slot.  0, or -3 after 166/331.
int32_t build_slots(cmpdsx_handle* h) {
  // Each length is rounded up to a multiple of 8: a numeric variable takes 8, a 13-byte character
  // variable 16 and a 0-length one 0, so such a list totals 24.
  const cmpdsx_request& rq = h->request;
  uint64_t total = 0;
  for (int32_t i = 0; i < rq.var_count; ++i)
    total += (static_cast<uint64_t>(std::max(value_length(rq.vars[i]), 0)) + 7) / 8 * 8;
  release(h->pool, h->row);
  // A total over INT32_MAX is refused because row_length is 32-bit, and at least 8 bytes are asked
  // for so that an empty list still gets a buffer from alloc.
  h->row = total > static_cast<uint64_t>(INT32_MAX)
               ? nullptr
               : static_cast<unsigned char*>(alloc(h->pool, std::max<uint64_t>(total, 8)));
  if (!h->row) {
    xpmlog(kGroup, kMsgNoRow, rq.libref, member_len(h), rq.member.text);
    return -3;
  }
  h->row_length = static_cast<int32_t>(total);
  uint64_t at = 0;
  for (int32_t i = 0; i < rq.var_count; ++i) {
    const cmpdsx_var& v = rq.vars[i];
    // Addresses the caller set through cmpdsx_setAddr are kept; only unset ones get a slot, which
    // is then cleared to missing or blanks.
    if (!h->addr[i]) {
      h->addr[i] = h->row + at;
      clear_value(v, h->addr[i]);
    }
    at += (static_cast<uint64_t>(std::max(value_length(v), 0)) + 7) / 8 * 8;
  }
  return 0;
}

// Describes the data set's variables against the list (or builds the list
// from them): 0, -3, or the number of requested variables it lacks.
int32_t describe(cmpdsx_handle* h, const host_ds_attr& attr) {
  cmpdsx_request& rq = h->request;
  // The record count is taken from the open's attributes; sort_copy later replaces it with the
  // number of records it wrote.
  h->nobs = attr.nobs;
  h->row_length = 0;
  int32_t n = 0;
  int32_t rc = xvallvr(h->ds, &n);
  if (rc == 0) rc = xvsele(h->ds, nullptr);
  if (rc != 0) {
    log_status(rc);
    return -3;
  }
  h->nvars = n;

  const bool all = rq.all_variables != 0;
  if (all) {
    // An all-variables list cannot use caller buffers, because the caller could not have set
    // addresses for a list that did not exist yet.
    if (rq.caller_buffers) return -3;
    if (!alloc_list_arrays(h, n)) return -3;
    if (n > 0) {
      rq.vars = static_cast<cmpdsx_var*>(alloc(h->pool, static_cast<uint64_t>(n) * sizeof(cmpdsx_var)));
      h->names = static_cast<char*>(alloc(h->pool, static_cast<uint64_t>(n) * kNameBlock));
      h->list_owned = 1;
      if (!rq.vars || !h->names) return -3;
    }
    rq.var_count = n;
  }
  // For an all-variables list the BY positions could not be checked at open, so they are checked
  // here against the list just sized.
  for (int32_t k = 0; k < rq.by_count; ++k)
    if (rq.by[k] < 0 || rq.by[k] >= rq.var_count) return -3;

  // j is the data-set number (1-based) and e the list index; variables that match no list entry
  // are skipped.
  for (int32_t j = 1; j <= n; ++j) {
    host_var_attr a;
    rc = xvname(h->ds, j, &a);
    if (rc != 0) {
      log_status(rc);
      return -3;
    }
    const int nlen = std::clamp<int>(wzstrip(a.name, a.name_len), 0, 32);
    const int32_t ds_length = a.type == CMPDSX_NUMERIC ? 8 : a.length;
    int32_t e = -1;
    if (all) {
      e = j - 1;
      char* name = h->names + static_cast<ptrdiff_t>(e) * kNameBlock;
      std::memcpy(name, a.name, static_cast<size_t>(nlen));
      name[nlen] = '\0';
      cmpdsx_var& v = rq.vars[e];
      v.name = name;
      v.length = ds_length;
      v.type = a.type;
      v.varnum = static_cast<int16_t>(e);
    } else {
      // A match needs the same length and an equal comparison over that length, so the list name
      // "AMT" never matches a data-set name "AMOUNT".
      for (int32_t i = 0; i < rq.var_count && e < 0; ++i)
        if (name_length(rq.vars[i].name) == nlen && wzbcup(rq.vars[i].name, a.name, nlen) == 0) e = i;
      if (e < 0) continue;
      const cmpdsx_var& v = rq.vars[e];
      int message = 0;
      // A numeric request against a character variable logs 333 and the reverse 334; both fail the
      // open with -3.
      if (v.type == CMPDSX_NUMERIC && a.type != CMPDSX_NUMERIC) message = kMsgNumeric;
      else if (v.type != CMPDSX_NUMERIC && a.type == CMPDSX_NUMERIC) message = kMsgCharacter;
      if (message) {
        xpmlog(kGroup, message, v.name, rq.libref, member_len(h), rq.member.text);
        return -3;
      }
      // Numeric lengths are 8 on both sides, so only a character length can differ here, and that
      // logs 332.
      if (v.length != ds_length) {
        xpmlog(kGroup, kMsgLength, v.name, ds_length, rq.libref, member_len(h), rq.member.text);
        return -3;
      }
    }
    // The found flag, the 0-based position and the record offset are the state build_getmap and
    // the index code read later; each BY entry that names this list entry gets the 1-based
    // data-set number.
    h->found[e] = 1;
    h->positions[e] = j - 1;
    h->offsets[e] = a.offset;
    for (int32_t k = 0; k < rq.by_count; ++k)
      if (rq.by[k] == e) h->by_numbers[k] = j;
  }

  int32_t lacking = 0;
  // Each missing variable is logged by name, and the count comes back positive, so two missing
  // names return 2 and open_handle's nonzero test fails the open.
  for (int32_t i = 0; i < rq.var_count; ++i) {
    if (h->found[i]) continue;
    xpmlog(kGroup, kMsgMissingVar, rq.vars[i].name ? rq.vars[i].name : "", rq.libref, member_len(h),
           rq.member.text);
    ++lacking;
  }
  if (lacking) return lacking;
  return build_slots(h);
}

// The get-map: every list variable found in the data set, into its value
// address.
int32_t build_getmap(cmpdsx_handle* h) {
  const cmpdsx_request& rq = h->request;
  // The map is sized for the whole list, but only variables found in the data set get a transfer,
  // from their 1-based data-set number into their value address.
  int32_t rc = xvgeti(h->ds, rq.var_count, &h->getmap);
  for (int32_t i = 0; rc == 0 && i < rq.var_count; ++i) {
    if (!h->found[i]) continue;
    const cmpdsx_var& v = rq.vars[i];
    if (!h->addr[i]) {
      rc = XO_BAD_REQUEST;  // a caller's buffer that was never set
      break;
    }
    rc = xvgetd(h->getmap, h->positions[i] + 1, 0, h->addr[i], value_length(v), 0, 0, 0);
  }
  if (rc == 0) rc = xvgete(h->getmap);
  if (rc != 0) log_status(rc);
  return rc;
}

// The put-map: every list variable with its label and format.
int32_t build_putmap(cmpdsx_handle* h) {
  const cmpdsx_request& rq = h->request;
  host_pool* host = v_global_gcb_anchor->pool;
  // Unlike the get-map this takes every list variable, with its label and format, and each needs a
  // value address.
  int32_t rc = xvputi(h->ds, rq.var_count, 32, &h->putmap);
  for (int32_t i = 0; rc == 0 && i < rq.var_count; ++i) {
    const cmpdsx_var& v = rq.vars[i];
    if (!h->addr[i]) {
      rc = XO_BAD_REQUEST;
      break;
    }
    host_var_attr a;
    xvnamei(&a);
    a.name = v.name;
    a.name_len = static_cast<int16_t>(std::min(name_length(v.name), 32767));
    a.type = static_cast<uint8_t>(v.type == CMPDSX_NUMERIC ? CMPDSX_NUMERIC : CMPDSX_CHARACTER);
    a.length = value_length(v);
    // A label text takes precedence; otherwise a message group and number, both nonzero, are read
    // through wkread, and a failed read leaves the variable without a label.
    if (v.label) {
      a.label = v.label;
      a.label_len = static_cast<int16_t>(std::min(name_length(v.label), kLabelMax));
    } else if (v.label_group != 0 && v.label_number != 0) {
      const char* text = nullptr;
      int length = 0;
      if (wkread(v.label_group, v.label_number, &text, &length) == 0 && text) {
        a.label = text;
        a.label_len = static_cast<int16_t>(std::clamp(length, 0, kLabelMax));
      }
    }
    a.format = nullptr;
    if (v.format) zputfmt(&a, v.format);
    rc = xvputd(h->putmap, &a, 0, h->addr[i], 0, 0, 0);
    // The format name zputfmt took from the host pool: the put-map has its copy.
    if (a.format && host) vmfree_handler(host, const_cast<char*>(a.format), kFormatBuffer, 0);
  }
  if (rc == 0) rc = xvpute(h->putmap);
  // A new data set's variable numbers and offsets exist only after the put-map ends, so each list
  // variable is found again by name.
  if (rc == 0 && is_output(h)) {
    // Where each variable went in the new data set.
    rc = xvallvr(h->ds, &h->nvars);
    for (int32_t i = 0; rc == 0 && i < rq.var_count; ++i) {
      int32_t number = 0;
      host_var_attr a;
      rc = xvfind(h->ds, rq.vars[i].name, name_length(rq.vars[i].name), &number, 0);
      if (rc == 0) rc = xvname(h->ds, number, &a);
      if (rc == 0) {
        h->found[i] = 1;
        h->positions[i] = number - 1;
        h->offsets[i] = a.offset;
      }
    }
    // In an output data set the BY numbers are taken from the list positions plus one.
    for (int32_t k = 0; k < rq.by_count && h->by_numbers; ++k) h->by_numbers[k] = rq.by[k] + 1;
  }
  if (rc != 0) log_status(rc);
  return rc;
}

// The records in BY order: a sorted copy in a temporary member of WORK,
// which the handle reads from then on and discards when it is released.
// 0 (also when the sort fails: the handle stays on the unsorted data) or the
// failure that fails the open.
int32_t sort_copy(cmpdsx_handle* h) {
  // On a sort failure the copy is discarded and 0 comes back; only a failure to create the copy or
  // to reopen it fails the open.
  cmpdsx_member temp{};
  if (!temporary_member(kWork, &temp)) return -3;
  host_dataset* copy = nullptr;
  int32_t rc = open_member(kWork, temp, CMPDSX_OUTPUT, nullptr, &copy);
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  int64_t written = 0;
  {
    option_off notes("NOTES");
    rc = zsortxo(h->ds, copy, h->request.by_count, h->by_numbers, kSortOption, &written);
  }
  if (rc != 0) {
    log_status(rc);
    close_quietly(copy, XO_CLOSE_DISCARD);
    return 0;
  }
  h->nobs = written;
  // The original is closed unchanged, and the handle reads the copy from then on; the sorted flag
  // makes finish discard the copy and keeps any key index off it.
  close_quietly(h->ds, 0);
  h->ds = copy;
  h->cursor.ds = copy;
  h->cursor.record = nullptr;
  h->sorted = 1;
  {
    option_off notes("NOTES");
    // The copy is reopened with the handle's own open flags.
    rc = xoreopn(copy, h->flags);
  }
  if (rc != 0) {
    log_status(rc);
    return rc;
  }
  h->where_depth = 0;  // the copy holds only the records the clause selected
  return 0;
}

// Opening, common to the three kinds.
cmpdsx_handle* open_handle(const cmpdsx_request* request, open_kind kind, int* rc_out, const char* where) {
  int ignored = 0;
  // rc starts at -3 so that every early return reports a failure; without rc_out the code goes to
  // a local that nobody reads.
  int& rc = rc_out ? *rc_out : ignored;
  rc = -3;
  if (!request || request->var_count < 0 || (request->var_count > 0 && !request->vars) || request->by_count < 0 ||
      (request->by_count > 0 && !request->by))
    return nullptr;

  qk_pool* pool = request->pool;
  bool own = false;
  // Without a pool from the request a pool named "CMPDSX" is created and owned by the handle;
  // creation needs the exported handle.
  if (!pool) {
    qk_pool_params params{};
    pool = Exported_QKHandle ? Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "CMPDSX")
                             : nullptr;
    if (!pool) return nullptr;
    own = true;
  }
  auto* h = static_cast<cmpdsx_handle*>(alloc(pool, sizeof(cmpdsx_handle)));
  if (!h) {
    if (own) pool->ops->destroy(pool);
    return nullptr;
  }
  // The handle works on its own copy of the request, with the pool it really uses, and clears the
  // key so that free_handle never releases the caller's key text.
  h->request = *request;
  h->pool = pool;
  h->own_pool = own ? 1 : 0;
  h->cursor.flags = kCursorFlags;
  cmpdsx_request& rq = h->request;
  rq.pool = pool;
  rq.key = varstring{};  // the handle keeps its own copy of the key (below)

  // An all-variables list is honoured only when the request gives no list and the open is not for
  // output.
  if (rq.vars || rq.var_count != 0 || kind == open_kind::output) rq.all_variables = 0;
  if (!rq.all_variables && !alloc_list_arrays(h, rq.var_count)) return give_up(h);
  if (rq.by_count > 0) {
    h->by_numbers = static_cast<int32_t*>(alloc(pool, static_cast<uint64_t>(rq.by_count) * sizeof(int32_t)));
    if (!h->by_numbers) return give_up(h);
    h->by_count = rq.by_count;
    // BY positions can be checked here only when the list is known; describe checks them for an
    // all-variables list.
    for (int32_t k = 0; k < rq.by_count && !rq.all_variables; ++k)
      if (rq.by[k] < 0 || rq.by[k] >= rq.var_count) return give_up(h);
  }
  // Only a read takes a WHERE clause: its text is copied and parsed into h->where, and the depth
  // of 1 records the clause.
  if (kind == open_kind::read && where && where[0] != '\0') {
    const size_t length = std::strlen(where);
    if (length >= static_cast<size_t>(kWhereMax)) return give_up(h);
    h->where_text = static_cast<char*>(alloc(pool, length + 1));
    if (!h->where_text) return give_up(h);
    std::memcpy(h->where_text, where, length + 1);
    h->where_cap = static_cast<uint16_t>(length + 1);
    h->where_len = static_cast<uint16_t>(length);
    const int32_t st = xowpars(h->where_text, static_cast<int>(length), &h->where);
    if (st != 0) {
      log_status(st);
      h->where = nullptr;
      return give_up(h);
    }
    h->where_depth = 1;
  }
  if (!rq.all_variables && !make_key(h, request->key)) return give_up(h);
  // A blank library becomes WORK, and a member name must have at least one character.
  if (blank(rq.libref, 8)) std::memcpy(rq.libref, kWork, sizeof rq.libref);
  if (member_len(h) < 1) return give_up(h);

  // The host open.
  uint32_t flags = rq.open_flags;
  switch (kind) {
    case open_kind::read: flags |= CMPDSX_READ_MODE; break;
    case open_kind::output: flags |= CMPDSX_OUTPUT; break;
    case open_kind::update:
      flags |= CMPDSX_UPDATE_MODE;
      if (rq.index_on_key) flags |= CMPDSX_UPDATE_INDEX;
      break;
  }
  h->flags = flags;
  host_open_request hr;
  // Output opens are made without kQuiet; read and update opens, including the retry after a
  // conversion, are quiet.
  fill_request(h, kind == open_kind::output ? flags : flags | kQuiet, kind, &hr);
  int32_t st = open_ds(&h->ds, hr);
  // After a successful read open the clause belongs to the host, so free_handle must no longer
  // free it.
  if (st == 0 && kind == open_kind::read) h->where = nullptr;  // stacked: the host's now
  // An update of a data set that is not found creates it instead: the handle is open for output
  // only and needs the list arrays that an all-variables request did not make.
  if (st != 0 && not_found(st) && kind == open_kind::update) {
    // A missing data set is created: the handle is open for output only.
    h->flags = flags = rq.open_flags | CMPDSX_OUTPUT;
    rq.all_variables = 0;
    if (!alloc_list_arrays(h, rq.var_count)) return give_up(h);
    fill_request(h, flags, open_kind::output, &hr);
    st = open_ds(&h->ds, hr);
    if (st == 0 && !make_key(h, request->key)) {
      h->cursor.ds = h->ds;
      return give_up(h);
    }
  }
  if (st != 0) {
    h->ds = nullptr;
    if (!not_found(st) && st != kRefused) log_status(st);
    // A status that is not found gives -1 and a refused open -2, and neither is logged; every
    // other failure is logged and gives -3.
    rc = not_found(st) ? -1 : st == kRefused ? -2 : -3;
    return give_up(h);
  }
  h->cursor.ds = h->ds;

  // An output data set is new and has no attributes or variables to describe, so this block runs
  // only for read and update.
  if (!(flags & CMPDSX_OUTPUT)) {
    host_ds_attr attr{};
    st = xoinfo(h->ds, XO_INFO_ATTR, &attr);
    if (st != 0) {
      log_status(st);
      return give_up(h);
    }
    // A requested member type that differs from the data set's fails the open with -2, but only an
    // update open logs 330.
    if (!blank(rq.memtype, 8) && wzbcup(rq.memtype, attr.memtype, 8) != 0) {
      if ((flags & CMPDSX_UPDATE) == CMPDSX_UPDATE)
        xpmlog(kGroup, kMsgMemberType, rq.libref, member_len(h), rq.member.text, rq.memtype);
      rc = -2;
      return give_up(h);
    }
    // A member kept as plain CSV is converted and opened again; if it is still plain CSV after
    // that, the open fails.
    if (kind == open_kind::update && (attr.flags & XO_ATTR_PLAIN_CSV)) {
      if (convert(h) != 0) return give_up(h);
      fill_request(h, flags | kQuiet, kind, &hr);
      st = open_ds(&h->ds, hr);
      if (st == 0) st = xoinfo(h->ds, XO_INFO_ATTR, &attr);
      if (st != 0 || (attr.flags & XO_ATTR_PLAIN_CSV)) {
        log_status(st);
        return give_up(h);
      }
      h->cursor.ds = h->ds;
    }
    // describe's count of missing variables is nonzero as well, so any lacking variable fails the
    // open.
    if (describe(h, attr) != 0 || !make_key(h, request->key)) return give_up(h);
  }
  // With caller buffers, variable selection waits until the caller has set addresses through
  // cmpdsx_setAddr and calls cmpdsx_selectVariables.
  if (!rq.caller_buffers && cmpdsx_selectVariables(h, 1) != 0) return give_up(h);
  // A read with a nonempty key is positioned on it at once, so its first read already gives a
  // keyed record.
  if (kind == open_kind::read && rq.keyvar >= 0 && h->key.length > 0 && apply_key(h) != 0) return give_up(h);
  rc = 0;
  // Output and update handles start counting at 1; a read keeps the 0 alloc left.
  if (kind != open_kind::read) h->curobs = 1;
  return h;
}

// Closes the data set (deleting it, or defining the key index first) and
// releases the handle.  0 or the close's failure.
int32_t finish(cmpdsx_handle* h, bool del) {
  int32_t rc = 0;
  if (h->failed) {
    // A failed handle is deleted or closed without writing, never kept.
    rc = close_ds(h, del ? 1 : XO_CLOSE_DISCARD);
  } else if (del) {
    // A sorted handle's data set is the WORK copy, so the copy is discarded and the member itself
    // is deleted by name.
    if (h->sorted) {
      close_ds(h, XO_CLOSE_DISCARD);
      rc = delete_member(h->request.libref, h->request.member);
      log_status(rc);
    } else {
      rc = close_ds(h, 1);
    }
  } else if (h->ds) {
    const cmpdsx_request& rq = h->request;
    // An index may be defined when the open allowed index work or created the data set; otherwise
    // a non-input handle with index_on_key is reopened for it.
    bool may_index = (h->flags & CMPDSX_UPDATE_INDEX) == CMPDSX_UPDATE_INDEX || (h->flags & CMPDSX_OUTPUT);
    if (!may_index && !is_input(h) && rq.index_on_key) {
      option_off notes("NOTES");
      const int32_t st = xoreopn(h->ds, CMPDSX_UPDATE_INDEX);
      log_status(st);
      may_index = st == 0;
    }
    const int32_t number = key_number(h);
    option_off notes("NOTES");
    // Only an unsorted handle gets the key index, since a sorted handle's data set is the copy.
    if (may_index && rq.index_on_key && number > 0 && !h->sorted) {
      // The key index: one variable, the key variable, under its name.
      const char* name = rq.vars[rq.keyvar].name;
      const int length = name_length(name);
      host_index* first = nullptr;
      int32_t st = xikobtn(h->ds, &first);
      bool have = false;
      // An existing index counts only when it has exactly one variable, the key's number and the
      // key's name, so a like-named index over other variables does not stop a new definition.
      for (host_index* x = first; st == 0 && x && !have; x = x->next)
        have = x->nvars == 1 && x->vars[0] == number && wzstrip(x->name, x->name_len) == length &&
               wzbcup(x->name, name, length) == 0;
      if (st == 0 && !have) st = xikdef2(h->ds, name, length, &number, 1, 0, nullptr);
      log_status(st);
    }
    // A sorted copy is discarded on close; an unsorted data set is closed with 0 and kept.
    rc = close_ds(h, h->sorted ? XO_CLOSE_DISCARD : 0);
  }
  free_handle(h);
  return rc;
}

}  // namespace

// ---- opening and closing -------------------------------------------------------------

cmpdsx_handle* cmpdsx_openReadOnly(const cmpdsx_request* request, int* rc, const char* where) {
  // Only the read open takes a WHERE clause; rc gets 0, -1, -2 or -3.
  return open_handle(request, open_kind::read, rc, where);
}

cmpdsx_handle* cmpdsx_openOutput(const cmpdsx_request* request) {
  // No rc is reported: a null result is the only sign of failure.
  return open_handle(request, open_kind::output, nullptr, nullptr);
}

cmpdsx_handle* cmpdsx_openUpdate(const cmpdsx_request* request, int* rc) {
  return open_handle(request, open_kind::update, rc, nullptr);
}

void cmpdsx_close(cmpdsx_handle* handle) {
  // A null handle is ignored; the data set is kept, and may get its key index first.
  if (handle) finish(handle, false);
}

void cmpdsx_delete(cmpdsx_handle* handle) {
  // A null handle is ignored; the data set is closed with deletion, or deleted by name when it was
  // sorted.
  if (handle) finish(handle, true);
}

int32_t cmpdsx_selectVariables(cmpdsx_handle* h, int32_t reset) {
  if (!h) return 1;
  // Once ready, later calls return 0 without work, so open_handle's call and a caller's call after
  // cmpdsx_setAddr prepare the handle only once.
  if (h->ready) return 0;
  if (!h->ds) return 1;
  int32_t rc = 0;
  if (is_output(h)) {
    rc = build_slots(h);
  } else {
    // Order matters: the sort replaces the data set before the get-map is built on it, and an
    // update removes the records with a character key before the put-map is built.
    if (is_input(h) && h->request.by_count >= 1) rc = sort_copy(h);
    if (rc == 0) rc = build_getmap(h);
    const int16_t kv = h->request.keyvar;
    if (rc == 0 && is_update(h) && kv >= 0 && h->addr[kv] && h->request.vars[kv].type != CMPDSX_NUMERIC)
      rc = remove_key_records(h, h->key.text, h->key.length, kv);
  }
  // Every handle except a read one gets a put-map, including an update.
  if (rc == 0 && !is_input(h)) rc = build_putmap(h);
  if (rc != 0) return rc;
  // The record is cleared and the key written into its variable before the first read or write.
  if (reset) cmpdsx_resetRecord(h, 1);
  h->ready = 1;
  return 0;
}

int32_t cmpdsx_setAddr(cmpdsx_handle* h, int32_t index, void* address) {
  // Addresses can be set only for caller buffers and only before selection, since the maps take
  // the addresses when they are built.
  if (!h || !h->request.caller_buffers || h->ready || index < 0 || index >= h->request.var_count || !h->addr)
    return 1;
  h->addr[index] = address;
  return 0;
}

void cmpdsx_resetRecord(cmpdsx_handle* h, int32_t key_too) {
  if (!h || !h->addr) return;
  const cmpdsx_request& rq = h->request;
  for (int32_t i = 0; i < rq.var_count; ++i) clear_value(rq.vars[i], h->addr[i]);
  const int16_t kv = rq.keyvar;
  // Only a character key variable with an address gets the key, at most its length in bytes and
  // with no NUL, after every value is cleared.
  if (key_too && kv >= 0 && kv < rq.var_count && h->addr[kv] && rq.vars[kv].type != CMPDSX_NUMERIC && h->key.text)
    std::memcpy(h->addr[kv], h->key.text, std::min<size_t>(h->key.length, static_cast<size_t>(rq.vars[kv].length)));
}

// ---- names -------------------------------------------------------------------------

int32_t cmpdsx_checktype(const char* libref, const varstring* member, const char* type) {
  // Any bad argument, an open failure or a different member type gives 0; 1 means the member
  // opened and its type matched on all 8 bytes.
  if (!member || !member->text || !type || member->length < 1 || member->length > 32) return 0;
  cmpdsx_member m{};
  m.length = static_cast<int16_t>(member->length);
  std::memset(m.text, ' ', sizeof m.text);
  std::memcpy(m.text, member->text, member->length);
  char lib[8];
  std::memcpy(lib, kWork, sizeof lib);
  if (libref && !blank(libref, 8)) std::memcpy(lib, libref, sizeof lib);
  host_dataset* ds = nullptr;
  if (open_member(lib, m, CMPDSX_INPUT | kQuiet, nullptr, &ds) != 0) return 0;
  host_ds_attr attr{};
  const bool same = xoinfo(ds, XO_INFO_ATTR, &attr) == 0 && wzbcup(attr.memtype, type, 8) == 0;
  close_quietly(ds, 0);
  return same ? 1 : 0;
}

int32_t cmpdsx_setDSName(cmpdsx_request* request, const char* name, int32_t length) {
  if (!request || !name) return 1;
  // A negative length takes the name as NUL-terminated.
  if (length < 0) length = static_cast<int32_t>(std::strlen(name));
  // The parts' lengths first, so that each gets its own message.
  std::string_view text(name, static_cast<size_t>(length));
  const auto trim = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  // The first dot splits library from member after blanks are trimmed: " mylib.trades " gives a
  // 5-character library and a 6-character member, while a name with no dot is all member.
  text = trim(text);
  const size_t dot = text.find('.');
  const std::string_view lib = dot == std::string_view::npos ? std::string_view{} : trim(text.substr(0, dot));
  const std::string_view mem = dot == std::string_view::npos ? text : trim(text.substr(dot + 1));
  if (lib.size() > 8) {
    xpmlog(kGroup, kMsgLibref, static_cast<int>(lib.size()), lib.data());
    return 1;
  }
  if (mem.size() > 32) {
    xpmlog(kGroup, kMsgMember, static_cast<int>(mem.size()), mem.data());
    return 1;
  }
  host_name_part libref{}, member{};
  // znamdiv does the parse itself; the checks above only give each overlong part its own message.
  const int32_t rc = znamdiv(0, name, length, nullptr, 2, &libref, &member);
  if (rc != 0) {
    log_status(rc);
    return 1;
  }
  std::memset(request->libref, ' ', sizeof request->libref);
  if (libref.len > 0) std::memcpy(request->libref, libref.text, static_cast<size_t>(libref.len));
  else std::memcpy(request->libref, kWork, sizeof request->libref);
  request->member.length = member.len;
  std::memcpy(request->member.text, member.text, sizeof request->member.text);
  return 0;
}

int32_t cmpdsx_exists(const char* name, int32_t length) {
  cmpdsx_request rq{};
  rq.keyvar = -1;
  // A name that does not parse counts as not existing, and so does any failed read-only open,
  // whatever its reason.
  if (cmpdsx_setDSName(&rq, name, length) != 0) return 0;
  int rc = 0;
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, &rc, nullptr);
  if (!h) return 0;
  cmpdsx_close(h);
  return 1;
}

int32_t cmpdsx_deleteDataset(const char* name, int32_t length) {
  cmpdsx_request rq{};
  rq.keyvar = -1;
  // The data set is opened for output and closed with deletion; 1 means the name, the open or the
  // close failed.
  if (cmpdsx_setDSName(&rq, name, length) != 0) return 1;
  cmpdsx_handle* h = cmpdsx_openOutput(&rq);
  if (!h) return 1;
  return finish(h, true) != 0 ? 1 : 0;
}

// ---- accessors ----------------------------------------------------------------------

void* cmpdsx_getAddr(const cmpdsx_handle* h, int32_t index) {
  // A null handle, no arrays or an index outside the list give null.
  if (!h || !h->addr || index < 0 || index >= h->request.var_count) return nullptr;
  return h->addr[index];
}

int32_t cmpdsx_getVarstringAddr(const cmpdsx_handle* h, int32_t index, varstring* out) {
  if (!out || !h || !h->addr || index < 0 || index >= h->request.var_count) return 1;
  const int32_t length = value_length(h->request.vars[index]);
  // text points straight into the value storage, capacity is the value length (8 for a numeric
  // variable), and length is the stripped length.
  out->capacity = static_cast<uint16_t>(std::clamp<int32_t>(length, 0, UINT16_MAX));
  out->text = static_cast<char*>(h->addr[index]);
  out->length = static_cast<uint16_t>(out->text ? wzstrip(out->text, length) : 0);
  return 0;
}

// Each accessor below gives 0 or null for a null handle.
int64_t cmpdsx_getCurObs(const cmpdsx_handle* h) { return h ? h->curobs : 0; }
int64_t cmpdsx_getNobs(const cmpdsx_handle* h) { return h ? h->nobs : 0; }
int64_t cmpdsx_getNobsDeleted(const cmpdsx_handle* h) { return h ? h->ndeleted : 0; }
const char* cmpdsx_getLibname(const cmpdsx_handle* h) { return h ? h->request.libref : nullptr; }
const cmpdsx_member* cmpdsx_getDatasetName(const cmpdsx_handle* h) { return h ? &h->request.member : nullptr; }
const varstring* cmpdsx_getKey(const cmpdsx_handle* h) { return h ? &h->key : nullptr; }
const char* cmpdsx_getDatasetType(const cmpdsx_handle* h) { return h ? h->request.memtype : nullptr; }
uint32_t cmpdsx_getOpnMode(const cmpdsx_handle* h) { return h ? h->flags : 0; }
cmpdsx_var* cmpdsx_getRecInfo(const cmpdsx_handle* h) { return h ? h->request.vars : nullptr; }
int32_t cmpdsx_getRecInfoL(const cmpdsx_handle* h) { return h ? h->request.var_count : 0; }
