// The BY-group navigator: opening, declaring variables, the group pass,
// the current indexes and the BY line, the debug dump and closing.
#include <cstring>

#include "riskgraph/bynav.h"
#include "riskgraph/bynav_internal.h"
#include "riskgraph/helpers.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int kFlags = 8192;       // plain blocks
constexpr int kZeroFlags = 8194;   // zero-filled blocks
constexpr int32_t kOpenMode = 0x4000001;
constexpr int32_t kLongestKey = 32767;  // a key length the key table's 16-bit field holds
constexpr int64_t kMostValues = 32767;  // value indexes are 16-bit

// Zero or negative sizes become 1 byte; every block comes from the navigator's pool and goes with
// it in zbynavc.
void* take(zbynav_state* nav, int64_t size, int flags = kFlags) {
  return vmalcp_handler(nav->pool, size > 0 ? size : 1, flags);
}

// Marks the state so later zbynavv and zbynavb calls return ZBYNAV_ERROR_STATE.
int fail(zbynav_state* nav, int code) {
  nav->ErrorFlag = 1;
  return code;
}

// A group entry: from the current block, or from a new block of 50.
zbynav_group* take_entry(zbynav_state* nav) {
  // Entries are BySize bytes each, carved from blocks of ZBYNAV_BLOCK entries; BySize must be set
  // before the first call, as describe_by_variables does.
  if (nav->free_count == 0) {
    auto* block = static_cast<char*>(take(nav, int64_t{ZBYNAV_BLOCK} * nav->BySize));
    if (!block) return nullptr;
    nav->free_entry = block;
    nav->free_count = ZBYNAV_BLOCK;
  }
  auto* g = reinterpret_cast<zbynav_group*>(nav->free_entry);
  nav->free_entry += nav->BySize;
  --nav->free_count;
  // Each entry is zeroed when handed out, so its links, note and counts start empty.
  std::memset(g, 0, static_cast<size_t>(nav->BySize));
  return g;
}

// Restarts the cursor at the first observation; count_observations and pass both read from there.
int start_cursor(zbynav_state* nav) {
  std::memset(&nav->cursor, 0, sizeof nav->cursor);
  nav->cursor.ds = nav->ds;
  nav->cursor.flags = 8;
  nav->cursor.op = XO_OP_FIRST;
  return xopnt(&nav->cursor);
}

// Without BY variables: the number of observations.
int count_observations(zbynav_state* nav) {
  static constexpr char kIoError[] = "xbynavb: get_obs_count: IO Error.";
  int32_t rc = start_cursor(nav);
  if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
  nav->cursor.op = XO_OP_NEXT;
  for (;;) {
    rc = xoget(&nav->cursor);
    if (rc == XO_EOF) break;
    if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
    ++nav->TotObs;
  }
  nav->MaxObs = nav->CurNObs = nav->TotObs;
  // The cursor is restarted so later reading begins again at the first observation.
  rc = start_cursor(nav);
  if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
  return 0;
}

// The BY variables' records, their get-map and value sets.
int describe_by_variables(zbynav_state* nav) {
  // BY variables are taken in data-set order; number keeps the 1-based variable number.
  nav->byvars = static_cast<zbynav_byvar*>(take(nav, int64_t{nav->Nby} * sizeof(zbynav_byvar)));
  nav->info = static_cast<BYNAV_INFO*>(take(nav, int64_t{nav->Nby} * sizeof(BYNAV_INFO)));
  if (!nav->byvars || !nav->info) return ZBYNAV_NO_MEMORY;
  std::memset(nav->byvars, 0, sizeof(zbynav_byvar) * static_cast<size_t>(nav->Nby));
  std::memset(nav->info, 0, sizeof(BYNAV_INFO) * static_cast<size_t>(nav->Nby));
  int k = 0;
  nav->Size = 0;
  for (int n = 0; n < nav->NVar; ++n) {
    const zbynav_var& v = nav->vars[n];
    if (v.role != ZBYNAV_ROLE_BY) continue;
    zbynav_byvar& by = nav->byvars[k++];
    by.number = static_cast<int16_t>(n + 1);
    by.desc = v.desc;
    const int len = bynav::name_length(v.desc.name_len);
    vzmp(v.desc.name, len, by.name, ZBYNAV_NAME);
    by.name_length = static_cast<int16_t>(len);
    by.Type = v.desc.type == ZBYNAV_CHARACTER ? ZBYNAV_CHARACTER : ZBYNAV_NUMERIC;
    by.Offset = nav->Size;
    const int32_t width = by.Type == ZBYNAV_CHARACTER ? v.desc.length : ZBYNAV_NUM_WIDTH;
    by.Size = static_cast<int16_t>(width);
    nav->Size += width;
    if (by.Type == ZBYNAV_NUMERIC) {
      by.format = 0;
      // A numeric is kept as its formatted text; without a usable format name, or when xfrname
      // returns 0, HOST_FMTREF_BYVALUE is used.
      if (v.desc.format && v.desc.format_len > 0)
        by.format = xfrname(v_global_gcb_anchor->task, v.desc.format, v.desc.format_len, 'F',
                            nullptr, nullptr);
      if (by.format == 0) by.format = HOST_FMTREF_BYVALUE;
      ++nav->NumBy;
    }
    // Checked after each variable, so the first one that pushes the key past 32767 bytes stops the
    // set-up.
    if (width <= 0 || nav->Size > kLongestKey) {
      xebug("zbynavb: the BY values take %i bytes; at most %i can be kept.", nav->Size, kLongestKey);
      return ZBYNAV_INTERNAL;
    }
  }
  nav->PrevKey = static_cast<char*>(take(nav, nav->Size));
  nav->BYValue = static_cast<char*>(take(nav, nav->Size));
  if (!nav->PrevKey || !nav->BYValue) return ZBYNAV_NO_MEMORY;
  // Both key buffers start blank-filled.
  std::memset(nav->PrevKey, ' ', static_cast<size_t>(nav->Size));
  std::memset(nav->BYValue, ' ', static_cast<size_t>(nav->Size));
  nav->Offset = static_cast<int32_t>(offsetof(zbynav_group, key));
  // Header plus key, rounded up to 8: a header-and-key total of 45 bytes gives entries of 48.
  nav->BySize = (nav->Offset + nav->Size + 7) & ~7;
  // The first entry, and with it the first block, is taken here once BySize is known.
  nav->probe = take_entry(nav);
  if (!nav->probe) return ZBYNAV_NO_MEMORY;

  int32_t rc = xvgeti(nav->ds, nav->Nby, &nav->bymap);
  if (rc != 0) {
    xprrlog(0, rc);
    return ZBYNAV_OPEN_FAILED;
  }
  for (int i = 0; i < nav->Nby; ++i) {
    zbynav_byvar& by = nav->byvars[i];
    by.place = nav->BYValue + by.Offset;
    // Character values go straight into their place in BYValue; numerics land in by.value and are
    // formatted into place during the pass.
    rc = by.Type == ZBYNAV_CHARACTER
             ? xvgetd(nav->bymap, by.number, 0, by.place, by.Size, 4, 0, 0)
             : xvgetd(nav->bymap, by.number, 0, &by.value, 8, 8, 0, 0);
    if (rc != 0) {
      xprrlog(0, rc);
      return ZBYNAV_OPEN_FAILED;
    }
    // Every value set holds text of the variable's width, numerics included, since they are kept
    // formatted.
    if (zvinit(&by.set, nav->pool, ZVAL_CHARACTER, by.Size, 0) != ZV_OK) return ZBYNAV_NO_MEMORY;
  }
  // Ends the get-map definition; it must follow every xvgetd for the map.
  rc = xvgete(nav->bymap);
  if (rc != 0) {
    xprrlog(0, rc);
    return ZBYNAV_OPEN_FAILED;
  }
  return 0;
}

// One pass over the data: the groups, their tree and chain, and every BY
// variable's distinct values.
int pass(zbynav_state* nav) {
  static constexpr char kIoError[] = "xbynavb: get_obs_count: IO Error.";
  int32_t rc = start_cursor(nav);
  if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
  nav->cursor.op = XO_OP_NEXT;
  nav->NBYGroups = 0;
  nav->FirstGroup = nav->LastGroup = nullptr;
  nav->tree = nullptr;
  nav->TotObs = nav->MaxObs = 0;
  // A number the same to the bit as the row before's keeps its text.
  auto* formatted = static_cast<uint64_t*>(take(nav, int64_t{nav->Nby} * sizeof(uint64_t)));
  if (!formatted) return ZBYNAV_NO_MEMORY;
  for (;;) {
    rc = xoget(&nav->cursor);
    if (rc == XO_EOF) break;
    if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
    ++nav->TotObs;
    // Fills BYValue and each numeric's by.value through the get-map set up in
    // describe_by_variables.
    rc = xyvget(nav->bymap, 0);
    if (rc != 0) return bynav::host_failure(nav, rc, "xbynavb: get_obs_count: xvget IO Error.");
    for (int i = 0; i < nav->Nby; ++i) {
      zbynav_byvar& by = nav->byvars[i];
      if (by.Type != ZBYNAV_NUMERIC) continue;
      uint64_t value_bits;
      std::memcpy(&value_bits, &by.value, sizeof value_bits);
      if (nav->TotObs > 1 && value_bits == formatted[i]) continue;
      xpfs(ZBYNAV_NUM_WIDTH, by.format, by.place, by.value);
      formatted[i] = value_bits;
    }
    // Rows whose key text equals the previous row's extend the current group, so numbers that
    // format alike share a group.
    if (nav->NBYGroups > 0 && std::memcmp(nav->BYValue, nav->PrevKey, static_cast<size_t>(nav->Size)) == 0) {
      ++nav->CurNObs;
      continue;
    }
    // A new group.
    if (nav->LastGroup) {
      // The previous group's row count is closed when the next one starts.
      nav->LastGroup->NObs = nav->CurNObs;
      nav->MaxObs = lmax(nav->MaxObs, nav->CurNObs);
    }
    zbynav_group* g = take_entry(nav);
    if (!g) return ZBYNAV_NO_MEMORY;
    std::memcpy(nav->PrevKey, nav->BYValue, static_cast<size_t>(nav->Size));
    std::memcpy(bynav::group_key(g), nav->BYValue, static_cast<size_t>(nav->Size));
    // The tree keys on Size bytes at Offset in each entry; a returned node other than this entry
    // means the key was already there.
    const ztre_node* held = ztrebld(&nav->tree, &g->header, nav->Size, nav->Offset);
    if (held != &g->header) {
      // The same key after others: the data are not grouped.
      if (held) {
        xebug("xbynavb: get_by_groups: Data not in groups.");
        return ZBYNAV_NOT_GROUPED;
      }
      xebug("xbynavb: get_by_groups: the group tree refused a group.");
      return ZBYNAV_INTERNAL;
    }
    nav->cursor.note = g->note;
    // The note records the position of the group's first row, stored in g->note; the cursor's note
    // is cleared again.
    rc = xonote(&nav->cursor);
    nav->cursor.note = nullptr;
    if (rc != 0) return bynav::host_failure(nav, rc, kIoError);
    g->id = ++nav->NBYGroups;
    // TotObs has already counted this row, so FirstObs is 1-based.
    g->FirstObs = nav->TotObs;
    g->prev = nav->LastGroup;
    if (nav->LastGroup) nav->LastGroup->next = g;
    else nav->FirstGroup = g;
    nav->LastGroup = g;
    nav->CurNObs = 1;
    for (int i = 0; i < nav->Nby; ++i) {
      const int add = zvadd(nav->byvars[i].set, nav->byvars[i].place);
      // A value already in the set answers ZV_PRESENT, which is accepted.
      if (add != ZV_OK && add != ZV_PRESENT) return ZBYNAV_NO_MEMORY;
    }
  }
  // The last group's row count is closed after end of file.
  if (nav->LastGroup) {
    nav->LastGroup->NObs = nav->CurNObs;
    nav->MaxObs = lmax(nav->MaxObs, nav->CurNObs);
  }
  return 0;
}

// The key table: every group's key in ascending order.
int build_key_table(zbynav_state* nav) {
  auto* t = static_cast<zbynav_keytable*>(take(nav, sizeof(zbynav_keytable)));
  if (!t) return ZBYNAV_NO_MEMORY;
  std::memset(t, 0, sizeof *t);
  t->widths = static_cast<int16_t*>(take(nav, int64_t{nav->Nby} * sizeof(int16_t)));
  t->keys = static_cast<char**>(take(nav, int64_t{nav->NBYGroups} * sizeof(char*)));
  if (!t->widths || !t->keys) return ZBYNAV_NO_MEMORY;
  nav->keytable = t;
  t->ngroups = nav->NBYGroups;
  t->keylen = static_cast<int16_t>(nav->Size);
  int32_t n = 0;
  // Each ztreord call gives the next node in ascending key order and null at the end; the keys
  // point into the group entries, not copies.
  for (ztre_node* p = ztreord(nav->tree); p; p = ztreord(nav->tree)) {
    if (n == nav->NBYGroups) {  // cannot be: every group is in the tree once
      // Ends the walk early so the tree is not left mid-walk.
      ztreofx(nav->tree);
      break;
    }
    t->keys[n++] = bynav::group_key(reinterpret_cast<zbynav_group*>(p));
  }
  // A walk that could not have its block from the host ends at once.
  return n == nav->NBYGroups ? 0 : ZBYNAV_NO_MEMORY;
}

// Every BY variable's sorted values, total value and stepping range.
int sort_values(zbynav_state* nav) {
  for (int i = 0; i < nav->Nby; ++i) {
    zbynav_byvar& by = nav->byvars[i];
    // A value array that cannot be built leaves the variable without values
    // that every later lookup would read: the pass fails.
    if (zvbuild(by.set, 1, &by.values) != ZV_OK || !by.values) return ZBYNAV_NO_MEMORY;
    const bynav::name_text name(by);
    const int64_t count = zvcount(by.set);
    if (count > kMostValues) {
      xebug("zbynavb: %u has %li values; at most %i can be told apart.", name.text,
            static_cast<long>(count), static_cast<int>(kMostValues));
      return ZBYNAV_INTERNAL;
    }
    by.NValues = static_cast<int16_t>(count);
    // The value stride used everywhere is by.Size, so the set's width must match it.
    if (zvsize(by.set) != by.Size) {
      xebug("zbynavb: %u zvsize=%i ^= by->size=%i", name.text, zvsize(by.set), by.Size);
      return ZBYNAV_INTERNAL;
    }
    by.total = -1;
    // The total value is the first character value equal to "+", or the first numeric whose
    // stripped text ends with '_'; -1 when none.
    for (int v = 0; v < by.NValues && by.total < 0; ++v) {
      const char* text = by.values + static_cast<ptrdiff_t>(v) * by.Size;
      if (by.Type == ZBYNAV_CHARACTER) {
        if (wzstcom(text, by.Size, "+", 1) == 0) by.total = static_cast<int16_t>(v);
      } else {
        const int len = wzstrip(text, by.Size);
        if (len > 0 && text[len - 1] == '_') by.total = static_cast<int16_t>(v);
      }
    }
    by.last = static_cast<int16_t>(by.NValues - 1);
    // last steps back over a total at the end: 4 values with total 3 give last 2; a single value
    // that is the total leaves last 0.
    if (by.last == by.total) by.last = static_cast<int16_t>(by.last - 1 > 0 ? by.last - 1 : 0);
    by.first = 0;
    // A total at index 0 starts the range at 1 when last allows: 3 values with total 0 give first
    // 1, last 2.
    if (by.total == 0) by.first = static_cast<int16_t>(by.last < 1 ? by.last : 1);
  }
  return 0;
}

// The groups, the key table and the BY variables' values; the navigator
// then stands on the first group.
int read_groups(zbynav_state* nav) {
  // describe_by_variables must run before the pass, which reads through its map and key buffers.
  int rc = describe_by_variables(nav);
  if (rc == 0) rc = pass(nav);
  if (rc != 0) return rc;
  if (nav->NBYGroups == 0) {
    xebug("zbynavb: get_by_groups: bygroups list is null.");
    return ZBYNAV_INTERNAL;
  }
  rc = build_key_table(nav);
  if (rc != 0) return rc;
  zbynav_group* g = nav->FirstGroup;
  nav->CurGroup = nav->PrevGroup = g;
  nav->CurNObs = g->NObs;
  std::memcpy(nav->CurNote, g->note, sizeof nav->CurNote);
  // Values are sorted before set_byvar_indexes, whose lookups need them, and get_by_line needs the
  // indexes.
  rc = sort_values(nav);
  if (rc != 0) return rc;
  bynav::set_byvar_indexes(nav, g);
  rc = bynav::get_by_line(nav);
  if (rc != 0) return rc;
  for (int i = 0; i < nav->Nby; ++i) {
    zbynav_byvar& by = nav->byvars[i];
    BYNAV_INFO& info = nav->info[i];
    info.name_length = by.name_length;
    std::memcpy(info.name, by.name, sizeof info.name);
    info.values = by.values;
    info.Type = by.Type;
    info.NValues = by.NValues;
    info.ValSize = by.Size;
    info.total = by.total;
    info.Index = by.current;
    // prev equals current afterwards, so the first group shows no change from an earlier one.
    nav->keytable->widths[i] = by.Size;
    by.prev = by.current;
  }
  return 0;
}

// The data variables in declaration order, the columns sized for the
// largest group and the get-map that fills one row.
int set_up_data(zbynav_state* nav) {
  // Their declaration order is the order of their positions; a variable
  // declared as a data variable again after another role keeps one place.
  int32_t nx = 0, numx = 0, charx = 0;
  int64_t charbytes = 0;
  for (int n = 0; n < nav->NVar; ++n) {
    const zbynav_var& v = nav->vars[n];
    if (v.role != ZBYNAV_ROLE_DATA) continue;
    ++nx;
    if (v.desc.type == ZBYNAV_CHARACTER) {
      ++charx;
      charbytes += v.desc.length;
    } else {
      ++numx;
    }
  }
  nav->NX = nx;
  nav->NumX = numx;
  nav->CharX = charx;
  if (nx == 0) return 0;

  int64_t numsize = 0, charsize = 0;
  // Each column holds MaxObs rows; products that overflow 64 bits fail as no memory before
  // anything is taken.
  if (__builtin_mul_overflow(nav->MaxObs, int64_t{numx} * 8, &numsize) ||
      __builtin_mul_overflow(nav->MaxObs, charbytes, &charsize))
    return ZBYNAV_NO_MEMORY;
  xmemdef();
  nav->xnumbers = static_cast<int16_t*>(take(nav, int64_t{nx} * 2, kZeroFlags));
  nav->xtypes = static_cast<int16_t*>(take(nav, int64_t{nx} * 2, kZeroFlags));
  nav->numcols = static_cast<double**>(take(nav, int64_t{numx} * 8, kZeroFlags));
  nav->charcols = static_cast<char**>(take(nav, int64_t{charx} * 8, kZeroFlags));
  nav->charlens = static_cast<int16_t*>(take(nav, int64_t{charx} * 2, kZeroFlags));
  nav->charoffs = static_cast<int32_t*>(take(nav, int64_t{charx} * 4, kZeroFlags));
  nav->numstore = static_cast<double*>(take(nav, numsize, kZeroFlags));
  nav->charstore = static_cast<char*>(take(nav, charsize, kZeroFlags));
  nav->numrow = static_cast<double*>(take(nav, int64_t{numx} * 8, kZeroFlags));
  nav->charrow = static_cast<char*>(take(nav, charbytes, kZeroFlags));
  // xmemdef is called before the allocations and its non-zero answer afterwards fails the set-up,
  // as does any null block.
  if (xmemdef() || !nav->xnumbers || !nav->xtypes || !nav->numcols || !nav->charcols ||
      !nav->charlens || !nav->charoffs || !nav->numstore || !nav->charstore || !nav->numrow ||
      !nav->charrow)
    return ZBYNAV_NO_MEMORY;

  int32_t rc = xvgeti(nav->ds, nx, &nav->xmap);
  if (rc != 0) {
    xprrlog(0, rc);
    return ZBYNAV_OPEN_FAILED;
  }
  int32_t i = 0, jn = 0, jc = 0, offset = 0, last_order = -1;
  while (i < nx) {
    // The data variable with the next position.
    int next = -1;
    // Picks the data variable with the smallest order above the last one taken, so columns follow
    // declaration order.
    for (int n = 0; n < nav->NVar; ++n) {
      const zbynav_var& v = nav->vars[n];
      if (v.role == ZBYNAV_ROLE_DATA && v.order > last_order &&
          (next < 0 || v.order < nav->vars[next].order))
        next = n;
    }
    if (next < 0) break;  // cannot be: nx data variables were counted
    const zbynav_var& v = nav->vars[next];
    last_order = v.order;
    nav->xnumbers[i] = static_cast<int16_t>(next + 1);
    nav->xtypes[i] = v.desc.type == ZBYNAV_CHARACTER ? ZBYNAV_CHARACTER : ZBYNAV_NUMERIC;
    if (nav->xtypes[i] == ZBYNAV_CHARACTER) {
      nav->charlens[jc] = static_cast<int16_t>(v.desc.length);
      nav->charoffs[jc] = offset;
      // Character column jc begins MaxObs times the earlier lengths in: MaxObs 10 with lengths 4
      // and 6 put the columns at 0 and 40.
      nav->charcols[jc] = nav->charstore + nav->MaxObs * offset;
      // A row is read into charrow at the same offset, so row and columns share one layout.
      rc = xvgetd(nav->xmap, next + 1, 0, nav->charrow + offset, v.desc.length, 8, 0, 0);
      offset += v.desc.length;
      ++jc;
    } else {
      // Numeric column jn begins MaxObs * jn values in; the row value goes into numrow[jn].
      nav->numcols[jn] = nav->numstore + nav->MaxObs * jn;
      rc = xvgetd(nav->xmap, next + 1, 0, &nav->numrow[jn], 8, 8, 0, 0);
      ++jn;
    }
    if (rc != 0) {
      xprrlog(0, rc);
      return ZBYNAV_OPEN_FAILED;
    }
    ++i;
  }
  rc = xvgete(nav->xmap);
  if (rc != 0) {
    xprrlog(0, rc);
    return ZBYNAV_OPEN_FAILED;
  }
  return 0;
}

int16_t find_value(const zbynav_byvar& by, const char* text) {
  // The values are distinct and in ascending byte order.
  int lo = 0, hi = by.NValues - 1;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const int c = std::memcmp(by.values + static_cast<ptrdiff_t>(mid) * by.Size, text,
                              static_cast<size_t>(by.Size));
    if (c == 0) return static_cast<int16_t>(mid);
    if (c < 0) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

}  // namespace

namespace bynav {

name_text::name_text(const zbynav_byvar& by) {
  const int len = name_length(by.name_length);
  // Copies the name with its length clamped by name_length and ends it with NUL for the %u
  // messages.
  std::memcpy(text, by.name, static_cast<size_t>(len));
  text[len] = '\0';
}

// Logs the host's code, then the text, and leaves the navigator in its error state.
int host_failure(zbynav_state* nav, int32_t code, const char* text) {
  xprrlog(0, code);
  xebug(text);
  return fail(nav, ZBYNAV_INTERNAL);
}

int set_byvar_indexes(zbynav_state* nav, zbynav_group* g) {
  // Every by.place points into BYValue, so copying the group's key there makes each variable's
  // value current.
  std::memcpy(nav->BYValue, group_key(g), static_cast<size_t>(nav->Size));
  int missing = 0;
  for (int i = 0; i < nav->Nby; ++i) {
    zbynav_byvar& by = nav->byvars[i];
    by.prev = by.current;
    by.current = find_value(by, by.place);
    if (by.current < 0) missing = 1;
    nav->info[i].Index = by.current;
  }
  return missing;
}

int get_by_line(zbynav_state* nav) {
  nav->BYLineLength = 0;
  int32_t length = 0;
  int32_t room = ZBYNAV_LINE;
  bool first = true;
  for (int i = 0; i < nav->Nby; ++i) {
    const zbynav_byvar& by = nav->byvars[i];
    // A variable standing on its total value adds nothing to the line.
    if (by.current == by.total) continue;
    if (by.current < 0 || by.current >= by.NValues) {
      xebug("zbynav: get_by_line: bad value index %i.", by.current);
      nav->BYLineLength = 0;
      return fail(nav, ZBYNAV_INTERNAL);
    }
    // The separating blank is added only while room is left.
    if (!first && room > 0) {
      nav->BYLine[length++] = ' ';
      --room;
    }
    first = false;
    const char* value = by.values + static_cast<ptrdiff_t>(by.current) * by.Size;
    const name_text name(by);
    int32_t piece = 0;
    // Once room reaches 0 every later piece is empty.
    if (room <= 0) {
      // The line is full: what is left is cut.
    } else if (by.Type == ZBYNAV_NUMERIC) {
      // A number's text is right-aligned in its field: the line shows it
      // without the blanks before it.
      int32_t lead = 0;
      while (lead < by.Size && value[lead] == ' ') ++lead;
      piece = xpsstr(nav->BYLine + length, room, "%u=%*b", name.text, by.Size - lead, value + lead);
    } else {
      // Character values are quoted without their trailing blanks.
      piece = xpsstr(nav->BYLine + length, room, "%u=\"%*s\"", name.text, wzstrip(value, by.Size),
                     value);
    }
    length += piece;
    room -= piece;
  }
  nav->BYLineLength = length;
  return 0;
}

}  // namespace bynav

extern "C" {

int zbynavo(zbynav_state** place, const char* libref, const host_name_part* member, int32_t all_by,
            zbynav_label* label) {
  if (!place) return ZBYNAV_INTERNAL;
  *place = nullptr;
  // Each navigator has its own pool; every later block comes from it and zbynavc destroys it.
  host_pool* pool = xmpoolc(16384, 16384, 0);
  if (!pool) return ZBYNAV_NO_MEMORY;
  auto* nav = static_cast<zbynav_state*>(vmalcp_handler(pool, sizeof(zbynav_state), kFlags));
  if (!nav) {
    xmpoold(pool);
    return ZBYNAV_NO_MEMORY;
  }
  std::memset(nav, 0, sizeof *nav);
  nav->pool = pool;
  nav->ExclFlag = all_by != 0 ? 1 : 0;
  *place = nav;
  if (!libref || !member) return fail(nav, ZBYNAV_OPEN_FAILED);

  host_open_request rq{};
  std::memcpy(rq.libref, libref, sizeof rq.libref);
  // The member length is clamped to 0..32.
  rq.member_len = member->len < 0 ? 0 : member->len > 32 ? 32 : member->len;
  std::memcpy(rq.member, member->text, sizeof rq.member);
  rq.mode = kOpenMode;
  rq.open_value = -1;
  rq.one = 1;
  int32_t rc = xoopen(&nav->ds, &rq);
  if (rc < 0 || !nav->ds) {
    nav->ds = nullptr;
    xprrlog(0, rc);
    return fail(nav, ZBYNAV_OPEN_FAILED);
  }
  // A label that cannot be read is returned empty instead of failing the open.
  if (label && xoinfo(nav->ds, XO_INFO_LABEL, label) != 0) label->length = 0;
  int64_t nobs = 0;
  // An unknown or zero row count means there is nothing to group.
  if (xoinfo(nav->ds, XO_INFO_NOBS, &nobs) != 0 || nobs <= 0) return fail(nav, ZBYNAV_NOT_GROUPED);
  int32_t rid = 0;
  // A row's note must fit the ZBYNAV_NOTE bytes kept in each group.
  if (xoinfo(nav->ds, XO_INFO_RID, &rid) != 0 || rid > ZBYNAV_NOTE) {
    xebug("zbynavo: XO_RID = %i > sizeof(myrid) = %i.", rid, static_cast<int>(ZBYNAV_NOTE));
    return fail(nav, ZBYNAV_INTERNAL);
  }
  if (xoinfo(nav->ds, XO_INFO_NVARS, &nav->NVar) != 0) {
    xebug("zbynavo: unable to get XO_NUMVARS.");
    return fail(nav, ZBYNAV_INTERNAL);
  }
  if (nav->NVar < 2) return fail(nav, ZBYNAV_NOT_GROUPED);
  nav->vars = static_cast<zbynav_var*>(take(nav, int64_t{nav->NVar} * sizeof(zbynav_var)));
  if (!nav->vars) return fail(nav, ZBYNAV_NO_MEMORY);
  std::memset(nav->vars, 0, sizeof(zbynav_var) * static_cast<size_t>(nav->NVar));
  for (int32_t n = 1; n <= nav->NVar; ++n) {
    zbynav_var& v = nav->vars[n - 1];
    rc = xvname(nav->ds, n, &v.desc);
    if (rc != 0) {
      xprrlog(0, rc);
      return fail(nav, ZBYNAV_OPEN_FAILED);
    }
    // With all_by every variable starts as a BY variable, otherwise as out; zbynavv changes single
    // roles.
    v.role = static_cast<int16_t>(nav->ExclFlag ? ZBYNAV_ROLE_BY : ZBYNAV_ROLE_OUT);
  }
  return 0;
}

int zbynavc(zbynav_state* nav) {
  if (!nav) return 0;
  host_pool* pool = nav->pool;
  if (nav->ds) xoclose(nav->ds, 0);
  // The state lives in the pool, so it is cleared before the pool goes; the pointer is unusable
  // afterwards.
  std::memset(nav, 0, sizeof *nav);
  xmpoold(pool);
  return 0;
}

int zbynavv(zbynav_state* nav, const host_name_part* name, int32_t type, int32_t role,
            int32_t required, host_var_attr* desc) {
  if (!nav) return ZBYNAV_INTERNAL;
  if (nav->ErrorFlag) return ZBYNAV_ERROR_STATE;
  // Set on entry so any return that does not clear it leaves the navigator in its error state, a
  // wrong type included.
  nav->ErrorFlag = 1;
  if (nav->SetupFlag) {
    xebug("zbynavv: zbynavb was already called.");
    return ZBYNAV_INTERNAL;
  }
  if (role < ZBYNAV_ROLE_OUT || role > ZBYNAV_ROLE_DATA || type < ZBYNAV_NUMERIC || type > ZBYNAV_EITHER)
    return ZBYNAV_BAD_ARGUMENT;
  int len = 0;
  if (name) {
    len = bynav::name_length(name->len);
    len = wzstrip(name->text, len);
  }
  int32_t number = 0;
  if (len <= 0 || xvfind(nav->ds, name->text, len, &number, 0) != 0 || number < 1 ||
      number > nav->NVar) {
    // Only a required BY variable is missed.
    if (!(role == ZBYNAV_ROLE_BY && required)) nav->ErrorFlag = 0;
    return ZBYNAV_NONE;
  }
  zbynav_var& v = nav->vars[number - 1];
  // The attributes are given back before the type check, so a caller sees them even with
  // ZBYNAV_WRONG_TYPE.
  if (desc) *desc = v.desc;
  if ((type == ZBYNAV_NUMERIC || type == ZBYNAV_CHARACTER) && type != v.desc.type)
    return ZBYNAV_WRONG_TYPE;
  // A variable turning into a data variable from another role takes the next order; one already
  // declared as data keeps its own.
  if (role == ZBYNAV_ROLE_DATA && v.role != ZBYNAV_ROLE_DATA) v.order = static_cast<int16_t>(nav->NX++);
  v.role = static_cast<int16_t>(role);
  nav->ErrorFlag = 0;
  return 0;
}

int zbynavb(zbynav_state* nav, int32_t* nby, BYNAV_INFO** info, zbynav_keytable** keys) {
  if (!nav) return ZBYNAV_INTERNAL;
  if (nav->ErrorFlag) return ZBYNAV_ERROR_STATE;
  nav->ErrorFlag = 1;
  if (nav->SetupFlag) {
    xebug("zbynavb: cannot call twice.");
    return ZBYNAV_INTERNAL;
  }
  xvsele(nav->ds, nullptr);
  // Set before any work, so a second call fails even after a failed first one.
  nav->SetupFlag = 1;
  nav->Nby = 0;
  for (int n = 0; n < nav->NVar; ++n)
    if (nav->vars[n].role == ZBYNAV_ROLE_BY) ++nav->Nby;
  // With BY variables the groups are read; without, all rows form one group.
  int rc = nav->Nby > 0 ? read_groups(nav) : count_observations(nav);
  if (rc != 0) return rc;
  rc = set_up_data(nav);
  if (rc != 0) return rc;
  // The outputs are set before the data-variable check, so ZBYNAV_NO_DATA_VARS still gives them.
  if (nby) *nby = nav->Nby;
  if (info) *info = nav->info;
  if (keys) *keys = nav->keytable;
  if (nav->NX == 0) return ZBYNAV_NO_DATA_VARS;
  // Positioned and error-free only when data variables exist.
  nav->PosFlag = 1;
  nav->ErrorFlag = 0;
  return nav->Nby > 0 ? ZBYNAV_OK : ZBYNAV_NO_BY;
}

int zbynavd(zbynav_state* nav) {
  if (!nav) return ZBYNAV_INTERNAL;
  xpsout("%n        --- zbynav structure ---  %n");
  xps("   %mNVar=%i Nby=%i NX=%i NBYGroups=%li.", nav->NVar, nav->Nby, nav->NX,
      static_cast<long>(nav->NBYGroups));
  xpsout(" ErrorFlag=%i SetupFlag=%i PosFlag=%i ExclFlag=%i.", nav->ErrorFlag, nav->SetupFlag,
         nav->PosFlag, nav->ExclFlag);
  xps("   %mData Set Variables: %m");
  for (int n = 0; n < nav->NVar && nav->vars; ++n)
    xps("%8b(%i) ", nav->vars[n].desc.name ? nav->vars[n].desc.name : "", nav->vars[n].role);
  xpoflsh(0);
  // Set-up fields are printed only after zbynavb began, and position fields only once PosFlag is
  // set; the loops also test each array before reading it.
  if (nav->SetupFlag) {
    xps("   %mMaxObs=%li TotObs=%li Size=%li", static_cast<long>(nav->MaxObs),
        static_cast<long>(nav->TotObs), static_cast<long>(nav->Size));
    xpsout(" BySize=%i Offset=%i", nav->BySize, nav->Offset);
    xpsout("   BY Variables:");
    for (int i = 0; i < nav->Nby && nav->byvars; ++i) {
      const zbynav_byvar& by = nav->byvars[i];
      const bynav::name_text name(by);
      xps("     %2i. %u (%i) %mType=%i NValues=%li Size=%i Offset=%i.", i + 1, name.text,
          by.number, by.Type, static_cast<long>(by.NValues), by.Size, static_cast<int>(by.Offset));
      xps(" Indexes: current=%i prev=%i", by.current, by.prev);
      xpsout(" total=%i first=%i last=%i.", by.total, by.first, by.last);
      for (int v = 0; v < by.NValues && by.values; ++v)
        xpsout("        %2i. \"%*s\"", v, static_cast<int>(by.Size),
               by.values + static_cast<ptrdiff_t>(v) * by.Size);
    }
    xpsout("   X Variables:");
    for (int i = 0; i < nav->NX && nav->xnumbers; ++i) {
      const host_var_attr& d = nav->vars[nav->xnumbers[i] - 1].desc;
      xpsout("     %2i. %8b", i + 1, d.name ? d.name : "");
    }
    xpsout("   BY Groups:");
    for (zbynav_group* g = nav->FirstGroup; g; g = g->next)
      xpsout("     %2i. FirstObs=%4i NObs=%4i. \"%*s\"", g->id, static_cast<int>(g->FirstObs),
             static_cast<int>(g->NObs), nav->Size, bynav::group_key(g));
    xpsout("   BYNAV_INFO:");
    for (int i = 0; i < nav->Nby && nav->info; ++i) {
      const bynav::name_text name(nav->byvars[i]);
      xpsout("     %2i. %u  NValues=%2li ValSize=%i Index=%i.", i + 1, name.text,
             static_cast<long>(nav->info[i].NValues), nav->info[i].ValSize, nav->info[i].Index);
    }
    if (nav->PosFlag) {
      xps("   %mCurGroup=%i", nav->CurGroup ? nav->CurGroup->id : 0);
      xpsout(" CurNObs=%li.", static_cast<long>(nav->CurNObs));
      xpsout("   %mBYValue: \"%*s\".", nav->BYValue ? nav->Size : 0, nav->BYValue ? nav->BYValue : "");
      xpsout("   %mBYLine: %*s.", nav->BYLineLength, nav->BYLine);
    }
  }
  xpskip(1);
  return 0;
}

}  // extern "C"
