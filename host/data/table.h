// The in-memory form of a data set, shared by the file store and the open
// data-set services.  A row is a fixed-length record: each variable has an
// offset in it; numeric values are 8-byte doubles (missing values keep the
// host's bit patterns), character values are blank-padded to their length.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Host-internal functions the host's unit tests call directly: a build with
// the tests (ZOK_TESTS) exports them, any other keeps them hidden.
#ifndef ZOK_HOST_INTERNAL
#define ZOK_HOST_INTERNAL
#endif

namespace zok::data {

enum : int { VAR_NUM = 1, VAR_CHAR = 2 };

struct column {
  std::string name;      // as written; compared case-blind
  int type = VAR_NUM;
  int length = 8;        // bytes in the record (8 for numeric)
  int offset = 0;        // position in the record
  std::string label;
  std::string format;    // e.g. "BEST12.", "DATE9.", "$20."; empty for none
  std::string informat;
  // Why a column of a file read without a sidecar is character: the first
  // observation and value that are not a number.  Never written.
  std::string why_character;
};

struct index_def {
  std::string name;
  std::vector<std::string> vars;
  int options = 0;       // bit 1 unique, bit 2 no missing values
};

// The columns of a table by their lower-case names, so that a variable is
// found in constant time however many there are.  Built when it is first
// used and extended as columns are appended; a copy of a table starts
// without one.  Code that renames or drops columns calls forget().
class column_names {
 public:
  column_names() = default;
  column_names(const column_names&) {}
  column_names& operator=(const column_names&) {
    forget();
    return *this;
  }
  // The column called `name` (any case), or -1.
  int find(const std::vector<column>& columns, std::string_view name) const;
  void forget() {
    std::lock_guard<std::mutex> g(lock_);
    by_name_.clear();
    covered_ = 0;
  }

 private:
  void extend(const std::vector<column>& columns) const;
  mutable std::mutex lock_;  // open data sets are read by several threads
  mutable std::unordered_map<std::string, int> by_name_;
  mutable size_t covered_ = 0;  // columns entered so far
};

struct table {
  std::string label;     // data-set label
  std::string type;      // data-set type (e.g. "EST"), may be empty
  std::vector<column> columns;
  std::vector<index_def> indexes;
  int record_length = 0;
  std::vector<unsigned char> rows;  // nobs() records, one after another
  bool plain_csv = false;  // read from a CSV that has no sidecar (types inferred)
  column_names names;

  int64_t nobs() const { return record_length ? int64_t(rows.size() / record_length) : 0; }
  unsigned char* row(int64_t i) { return rows.data() + i * record_length; }
  const unsigned char* row(int64_t i) const { return rows.data() + i * record_length; }
  // Sets the offsets and the record length from the columns' lengths.
  void layout() {
    int off = 0;
    for (column& c : columns) {
      c.offset = off;
      off += c.length;
    }
    record_length = off;
  }
};

// The file store: a data set `member` of the library in directory `dir` is
// the file <dir>/<member>.csv, its attributes in <dir>/<member>.meta.json.
// Member names are matched case-blind; files are written in lower case.
// Each function returns 0, or non-zero with a message in err that names the
// file (and line, for a malformed file).
// A member as the running step sees it, for writers outside the data-set
// layer (the language processor): the version the step holds back, else the
// library's.  Without a running step, the library's.  step_read: 0 with the
// table, 1 when the member does not exist (nothing in err), else 2 and err.
// step_write: what the step writes is held back until it ends, like a data
// set it closes; 0, or non-zero with err.
ZOK_HOST_INTERNAL int step_read(const std::string& dir, const std::string& member, table& out, std::string& err);
ZOK_HOST_INTERNAL int step_write(const std::string& dir, const std::string& member, const std::string& display,
                                 const table& t, std::string& err);
ZOK_HOST_INTERNAL int store_read(const std::string& dir, const std::string& member, table& out,
                                 std::string& err);
// Writes atomically: the records and the sidecar are written to exclusive
// temporaries, then replace the old pair together under the library's lock,
// so a failure (or a crash at any point) leaves the previous data set as it
// was, and a reader sees the old pair or the new one.  A member whose name
// matches two files of other spellings and no lower-case one is refused, as
// a reader refuses it.
ZOK_HOST_INTERNAL int store_write(const std::string& dir, const std::string& member,
                                  const table& t, std::string& err);
// store_write in two parts, so that several data sets can be written before
// any replaces its old version: store_prepare writes the temporaries (the
// part that fails on a full disk), store_commit replaces the old version.
// A prepared data set dropped without a commit leaves nothing behind.
struct store_pending;
struct ZOK_HOST_INTERNAL store_pending_free {
  void operator()(store_pending* p) const;
};
using store_pending_ptr = std::unique_ptr<store_pending, store_pending_free>;
ZOK_HOST_INTERNAL int store_prepare(const std::string& dir, const std::string& member,
                                    const table& t, store_pending_ptr& out, std::string& err);
ZOK_HOST_INTERNAL int store_commit(store_pending_ptr& p, std::string& err);
// The data sets a step writes or removes, replaced together: all of them or
// none, in whatever libraries they are, also when the process dies at any
// point (the next open of any of them settles the change).  A member
// removed is named by dir and member, with no version; one that does not
// exist is left so.  0; or non-zero with err, every data set as it was, or
// (*later set) every one to be replaced by the next open of its library.
// *warnings names the libraries whose directories could not be synced,
// each saying what a crash of the machine would leave; with *later set, a
// warning means that a crash before the next open may undo the step.
struct store_change {
  std::string dir, member;
  store_pending_ptr version;  // null: the member is removed
};
ZOK_HOST_INTERNAL int store_commit_step(std::vector<store_change>& changes, std::string& err,
                                        bool* later = nullptr,
                                        std::vector<std::string>* warnings = nullptr);
// The process's temporary WORK directory (removed when the process ends),
// or empty while WORK is not one (not made yet, or named by the user).
ZOK_HOST_INTERNAL std::string temporary_work();
// Removes what processes that no longer run left in a library (their
// temporaries; their unfinished replacements are completed), as a library is
// assigned.  The other store functions do it too, the first time a process
// uses a library.  Skipped while another process holds the library's lock.
ZOK_HOST_INTERNAL void store_sweep(const std::string& dir);
ZOK_HOST_INTERNAL bool store_exists(const std::string& dir, const std::string& member);
// For a member store_exists does not find: 1 with err when something stands
// under its name that no data set can be read from (a FIFO, a directory), or
// the library is closed to the user, so that whether it exists cannot be
// known; 0 when it truly is not there.  Nothing is opened.
ZOK_HOST_INTERNAL int store_unreadable(const std::string& dir, const std::string& member,
                                       std::string& err);
ZOK_HOST_INTERNAL int store_delete(const std::string& dir, const std::string& member,
                                   std::string& err);
// Members of a library, in lower case, sorted.
ZOK_HOST_INTERNAL std::vector<std::string> store_members(const std::string& dir);
// Whether a text is a valid member (or variable) name: 1 to 32 letters,
// digits or _, not starting with a digit.
ZOK_HOST_INTERNAL bool store_valid_name(const std::string& name);
// The name of a member's file as the store writes it: its records
// ("<member>.csv") or its sidecar ("<member>.meta.json"); the member name
// must be valid.
enum class store_file { records, sidecar };
ZOK_HOST_INTERNAL std::string store_file_name(const std::string& member, store_file which);

}  // namespace zok::data
