// The host's side of an open data set.
#pragma once

#include <string>
#include <vector>

#include "data/index.h"
#include "data/table.h"
#include "data/where.h"
#include "zok/dataset.h"
#include "zok/host.h"

namespace zok::data {

struct ds_impl {
  host_dataset* face = nullptr;   // what the product holds (core/handles.h)
  uint64_t self = 0;              // its handle
  std::string libref;             // upper case
  std::string member;             // as given
  std::string dir;
  uint32_t mode = 0;
  host_step* owner = nullptr;     // the step that opened it
  bool readable = false;
  bool writing = false;           // written when closed
  bool laid_out = false;          // offsets fixed (no more variables)
  int64_t expected_adds = 0;      // observations the writer said it will add
  bool dirty = false;
  bool plain_csv = false;         // read from a CSV that has no sidecar
  bool indexes_changed = false;   // an index defined or dropped: written when closed
  table t;
  int64_t pos = -1;               // current observation, 0-based; -1 before the first
  const unsigned char* current = nullptr;  // the record read last (rec), or null
  std::vector<unsigned char> rec; // its copy, which the cursor shows
  std::vector<unsigned char> out_record;  // record filled by xyvput
  std::vector<uint64_t> getmaps;  // handles of its maps, released with it
  std::vector<uint64_t> putmaps;
  std::vector<std::unique_ptr<where_clause>> where;  // stacked WHERE clauses, bound
  std::vector<uint64_t> indexes;  // handles of its indexes, in the order of t.indexes
  index_cursor ix;                // reading through an index

  // BY groups
  std::vector<int> by;            // column indexes
  std::vector<uint8_t> by_desc;
  bool by_notsorted = false;
  bool by_active = false;         // reads stay inside the current group
  int64_t group_start = 0, group_end = 0, group_pos = 0, next_group = 0;

  std::string display() const;    // LIBREF.MEMBER
};

// The open data set a face names; null for a closed data set's face or
// anything that is not a face.
ds_impl* impl_of(host_dataset* ds);
// The open data set a handle names, or null.
ds_impl* impl_by_handle(uint64_t handle);
int32_t ds_next(ds_impl* d, host_cursor* cursor);
// Makes row `row` the current record: its copy in d->rec, shown by the
// cursor (when there is one).
void ds_current(ds_impl* d, int64_t row, host_cursor* cursor);
int32_t ds_add(ds_impl* d, host_cursor* cursor);
ZOK_HOST_INTERNAL int column_index(const table& t, const char* name, int len);
// Releases a data set's maps when it is closed.
void delete_getmap(uint64_t handle);
void delete_putmap(uint64_t handle);
// Splits a stored format text ("DATE9.") into the record's name, width and
// decimals fields; the name points into the text.
void split_format(const std::string& text, const char*& name, int16_t& len, int16_t& width,
                  int16_t& decimals);
// Builds the stored text of a format from its parts ("" when there is none).
std::string join_format(const char* name, int len, int width, int decimals);
// Renames the file old_path to new_path when either is a data set's file
// (its CSV or its sidecar) that the running step holds back: the member as
// the step sees it moves, with its sidecar, and reaches the library when the
// step ends.  False when the rename is not such a one (the caller renames
// the file); otherwise *status is the result.
bool held_rename(const std::string& old_path, const std::string& new_path, int32_t* status);

}  // namespace zok::data
