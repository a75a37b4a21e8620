// What the files of the data-set access layer share: pool memory, the option
// guards, host calls that log their failures, the open modes, the key and its
// WHERE clause, and the reopen for index work.
#pragma once

#include <cstdint>

#include "riskengine/cmpdsx.h"

namespace cmpdsx {

// Message group of the layer.
inline constexpr int kGroup = 166;
enum : int {
  kMsgNoMemory = 273,      // 12, "saveIndexDef", the size wanted
  kMsgMemberType = 330,    // libref, member length, member, the requested type
  kMsgNoRow = 331,         // libref, member length, member
  kMsgLength = 332,        // name, length, libref, member length, member
  kMsgNumeric = 333,       // name, libref, member length, member
  kMsgCharacter = 334,     // name, libref, member length, member
  kMsgMissingVar = 335,    // name, libref, member length, member
  kMsgLibref = 620,        // length, text
  kMsgMember = 621,        // length, text
  kMsgIndex = 635,         // member length, member
  kMsgIndexChain = 636,    // member length, member
};

// Host status of a data set the host dropped on a reopen, under its mask.
inline constexpr uint32_t kDroppedMask = 0x803fffffu;
inline constexpr uint32_t kDropped = 0x80003818u;
// The host refused the open for a reason the caller sees as a type clash.
inline constexpr int32_t kRefused = static_cast<int32_t>(0x8001f82du);

// ---- memory ----------------------------------------------------------------------
void* alloc(qk_pool* pool, uint64_t bytes);  // zero-filled; null for 0 bytes or no memory
void release(qk_pool* pool, void* block);

// ---- options ---------------------------------------------------------------------
// Switches a boolean system option off while it lives and restores it.
class option_off {
 public:
  explicit option_off(const char* name);
  ~option_off();
  option_off(const option_off&) = delete;
  option_off& operator=(const option_off&) = delete;

 private:
  const char* name_;
  int saved_;  // -1: unknown option, nothing to restore
};

// ---- modes -------------------------------------------------------------------------
inline bool is_input(const cmpdsx_handle* h) { return (h->flags & CMPDSX_INPUT) != 0; }
inline bool is_update(const cmpdsx_handle* h) { return (h->flags & CMPDSX_UPDATE) == CMPDSX_UPDATE; }
inline bool is_output(const cmpdsx_handle* h) { return !is_input(h) && !is_update(h); }
inline int16_t member_len(const cmpdsx_handle* h) {
  const int16_t n = h->request.member.length;
  return n < 0 ? 0 : n > 32 ? 32 : n;
}

// ---- host calls ------------------------------------------------------------------
// Logs a host failure (negative status) with the host's text.
void log_status(int32_t status);
// The next record through the handle's cursor (the data set's read routine,
// operation 11, completed by xofprc); 2049 without a data set.  With `fill`
// the mapped values and the row buffer follow.  Counts nothing.
int32_t next_record(cmpdsx_handle* h, bool fill);
// The data set's index over exactly one variable, `number` (1-based): 0 and
// *out (null when there is none), or the host's failure.
int32_t single_index(cmpdsx_handle* h, int32_t number, host_index** out);
// Makes `index` the one in use unless it is already, and positions on the
// range [key, key]; the key text is blank-padded to the index's key length
// and upper-cased.  0 or the host's status.
int32_t position_on(cmpdsx_handle* h, host_index* index, const char* key, int32_t length);
// Drops a positioning and sets no index in use; 0 or the host's status.
int32_t no_index(cmpdsx_handle* h);

// ---- keys and WHERE clauses --------------------------------------------------------
// Builds `upcase(NAME) eq "KEY"` in the handle's WHERE text, the key a
// string literal with each quote doubled, the whole text upper-cased; 0, or
// 1 when it cannot be built (no key variable, no memory, too long).
int32_t build_key_clause(cmpdsx_handle* h);
// Parses and stacks a clause: depth + 1 and 0; or the host's status (logged)
// with nothing stacked.
int32_t push_text(cmpdsx_handle* h, const char* text, int32_t length);
// The key variable's data-set number (1-based), 0 when there is none.
int32_t key_number(const cmpdsx_handle* h);
// Positions the key of a read-only handle: on the key's index when nothing is
// pushed and the index gives records, else by the key clause.  0, or -3 (the
// handle is then marked failed).
int32_t apply_key(cmpdsx_handle* h);
// Removes the records whose list variable `variable` equals the key text;
// 0, or a failure of a read or a delete.
int32_t remove_key_records(cmpdsx_handle* h, const char* key, int32_t length, int32_t variable);

// ---- index work ------------------------------------------------------------------
// Reopens a handle for index work when it is not open for it, and back.
// begin: 0, or the host's failure (logged); end: 0 or the failure (logged).
int32_t reopen_for_index(cmpdsx_handle* h, bool* reopened);
int32_t reopen_back(cmpdsx_handle* h);

}  // namespace cmpdsx
