// Writing the user's files safely: every new version goes to a temporary
// made exclusively under an unpredictable name beside its target, and the
// targets are replaced together under the directory's lock.  A set of files
// replaced at once is recorded first in a commit record, so that after a
// crash at any point the next open of the directory completes the change
// (or, when it cannot be completed, undoes it): a reader sees the old files
// or the new ones, never a mixture.
//
// The names this writer leaves while it works, beside a target "t":
//   t.tmp-<pid>-<16 hex>   a new version being written
//   t.old-<pid>-<16 hex>   the previous version, linked while a change is made
//   <group>.commit         the record of a change in progress
//   .zok-step-<pid>-<16 hex>.forward
//                          the mark that a step's change is made
//   .zok-step-<pid>-<16 hex>.<n>.done
//                          beside that mark: the step's n-th directory is
//                          settled
//   .zok-step-<pid>-<16 hex>.settled
//                          in a directory of a step other than its mark's:
//                          the directory's part is settled, not yet counted
//   .zok-step-<pid>-<16 hex>.undone
//                          in the marker's directory of a step undone: its
//                          own part is settled, another's may not be yet
// Those of processes that no longer run are removed (records completed) the
// first time a process opens the directory.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "data/table.h"  // ZOK_HOST_INTERNAL

namespace zok::data {

// The lock of a directory of files written this way: shared while files are
// opened for reading, exclusive while they are replaced.  A process that
// holds it too long (stopped, or hung) makes the others give up with an
// error rather than wait for ever.
class dir_lock {
 public:
  dir_lock() = default;
  ~dir_lock() { release(); }
  dir_lock(const dir_lock&) = delete;
  dir_lock& operator=(const dir_lock&) = delete;

  // Takes the lock (again, when one is held: shared to exclusive or back);
  // 0, or the errno of the failure (ETIMEDOUT: another process held it too
  // long; EWOULDBLOCK: another holds it and `wait` is false).  File systems
  // without locks are used unlocked.
  int take(const std::string& dir, bool exclusive, bool wait = true);
  void release();

 private:
  int fd_ = -1;
};

// A new version of the file `target` of a directory, written through a
// buffer to an exclusive temporary beside it.  The temporary is removed when
// the object goes without having been committed, and when the process is
// interrupted (safe_abandon_temporaries).
class ZOK_HOST_INTERNAL new_file {
 public:
  new_file() = default;
  ~new_file() { discard(); }
  new_file(const new_file&) = delete;
  new_file& operator=(const new_file&) = delete;

  // Creates the temporary; 0, or the errno of the failure.  Never opens an
  // existing file, so a link planted under any name it could use is never
  // followed.  After safe_abandon_temporaries it does not return: the
  // process is ending.
  int create(const std::string& dir, const std::string& target);
  void put(const char* s, size_t n);
  void put(std::string_view s) { put(s.data(), s.size()); }
  void put(char c) { put(&c, 1); }
  // Writes what is buffered, makes it durable and closes; 0, or the errno of
  // the first failure of any write.
  int finish();
  // Removes the temporary (nothing when it has been committed).
  void discard();

  const std::string& target() const { return target_; }
  const std::string& temp_name() const { return name_; }  // in the directory
  const std::string& temp_path() const { return path_; }
  // Taken by a committed change: the temporary is now the target.
  void committed();

 private:
  void flush();
  static constexpr size_t kBuffer = 1 << 16;
  int fd_ = -1;
  int errno_ = 0;
  std::string target_, name_, path_;
  std::string buf_;
};

// One file of a change: `target` (a file name in the directory) gets the new
// version, or is removed when there is none.
struct file_change {
  std::string target;
  new_file* version = nullptr;
};

// Replaces the targets together.  The caller holds the directory's lock,
// exclusive.  `group` names the change's record (<group>.commit, one per set
// of targets); `drop` are other files removed with the change (another
// spelling of a target, replaced by it).  0; or non-zero with a message in
// err naming the target, the previous files as they were.
ZOK_HOST_INTERNAL int safe_commit(const std::string& dir, const std::string& group,
                                  const std::vector<file_change>& changes,
                                  const std::vector<std::string>& drop, std::string& err);

// One directory's part of a change that spans several: its targets and the
// other spellings dropped with them, as for safe_commit.
struct dir_change {
  std::string dir;
  std::vector<file_change> changes;
  std::vector<std::string> drop;
};

// The group of a step's change (safe_commit_step): pass it to safe_pending,
// safe_recover and safe_pending_name to settle or read a directory's part.
inline constexpr const char* safe_step_group = ".zok-step";

// Replaces the targets of every part together, in one change: after a
// failure, or a crash at any point, the next open of any of the
// directories settles its part the way the whole change went, so a reader
// finds every target old or every target new.  Each directory has its
// record (<safe_step_group>.commit) naming the change; the change is made
// once a marker file naming it is in the first part's directory, and is
// undone where it is certain that the marker is not there: that directory
// holds, instead, its own record of the change or the mark that it is
// undone, which it keeps for as long as any other directory holds a
// record (and the part's own files do not show the change made).  Where
// that cannot be told the part is left as it is (safe_recover says why).
// The marker goes once every part is known to be settled.  Whatever a
// later change relies on reaches the disk first, so that a crash of the
// machine, which may keep each directory's changes only up to its last
// sync, leaves nothing that the next open settles the wrong way.  The
// caller holds every directory's lock, exclusive, with the changes pending
// in them settled; the directories are distinct.  0; or non-zero with a
// message in err, the targets all old, or (*later set) all to be replaced
// by the next open of each directory, as err says.  A directory that could
// not be synced is named in *warnings, one message each, saying what a
// crash of the machine would leave; with *later set, a warning means that
// a crash before the next open may undo the change instead.
ZOK_HOST_INTERNAL int safe_commit_step(const std::vector<dir_change>& parts, std::string& err,
                                       bool* later = nullptr,
                                       std::vector<std::string>* warnings = nullptr);

// Whether a change of `group` is pending in dir (its record exists).
ZOK_HOST_INTERNAL bool safe_pending(const std::string& dir, const std::string& group);

// Completes a pending change of `group`, or undoes it when it cannot be
// completed; the caller holds the directory's lock, exclusive.  0 when no
// change is pending any more; safe_unknown_outcome when it is a step's
// change and whether it was made cannot be told here (its marker's
// directory cannot be reached, or is not the one the step wrote; or, from
// an earlier writer on a file system without hard links, its marker is
// gone and its files do not tell): nothing is changed, and err names the
// step, the directory and why, and what can still settle it; otherwise the
// errno of the failure, with a message in err.
ZOK_HOST_INTERNAL int safe_recover(const std::string& dir, const std::string& group,
                                   std::string& err);
inline constexpr int safe_unknown_outcome = -1;
// Whether the pending change of `group` in dir concerns `target` (matched
// case-blind).
ZOK_HOST_INTERNAL bool safe_concerns(const std::string& dir, const std::string& group,
                                     const std::string& target);
// For a reader that cannot complete a pending change (the directory is
// read-only to it): the file that holds the change's version of `target`, a
// file name in dir, or empty when the change removes it.  False when no
// change of `group` concerns `target`, and when whether it was made cannot
// be told (safe_recover refuses that first).
ZOK_HOST_INTERNAL bool safe_pending_name(const std::string& dir, const std::string& group,
                                         const std::string& target, std::string& read_as);

// Removes what processes that no longer run left in dir: temporaries and
// the previous versions kept during a change; their pending changes are
// completed first.  Done once per directory by a process (`again`: once
// more, as when a library is assigned), and only when the directory's lock
// is free: a sweep never waits.
ZOK_HOST_INTERNAL void safe_sweep(const std::string& dir, bool again = false);

// Removes the temporaries this process is writing, waiting for a change in
// progress to end, and lets no change or temporary start after it (the
// threads that try wait for the end): for a process that is about to end
// because it was interrupted.
ZOK_HOST_INTERNAL void safe_abandon_temporaries();

// Whether the process `pid` (on this machine) may still run.
ZOK_HOST_INTERNAL bool safe_process_alive(long pid);

// The steps of a change, for tests that kill the process after each one:
// the hook is called with 1, 2, ... after each step (the temporaries
// written, the previous versions linked, the record written, each target
// replaced, the other files removed, the previous versions removed, the
// record removed).  Null: no hook.
using safe_crash_hook = void (*)(int step);
ZOK_HOST_INTERNAL void safe_set_crash_hook(safe_crash_hook hook);
// Called by writers where their temporaries are all written.
void safe_crash_point(int step);
// For tests that plant links under the names the writer will try: the
// suffixes (16 hexadecimal digits) of its scratch names come from `source`
// instead of the system's random numbers.  Null: random again.
using safe_name_source = std::string (*)();
ZOK_HOST_INTERNAL void safe_set_name_source(safe_name_source source);
// For tests that inject faults: the hook is called before every system
// call that changes a file, with 1, 2, ... counted from when it was set and
// the kind of call; a non-zero return makes the call fail with that errno.
// Null: no hook.
enum class safe_call { open, write, sync, close, link, rename, unlink };
using safe_fault_hook = int (*)(int call, safe_call kind);
ZOK_HOST_INTERNAL void safe_set_fault_hook(safe_fault_hook hook);
// For tests that follow what reaches a directory: the hook is called after
// every call that changed one (a file created, linked, renamed or removed:
// `path` is the file's new name) and after every sync of a directory
// (`path` is the directory).  Null: no hook.
using safe_trace_hook = void (*)(safe_call kind, const char* path);
ZOK_HOST_INTERNAL void safe_set_trace_hook(safe_trace_hook hook);
// For tests of file systems that keep no birth time, or where statx is
// refused: the hook answers in place of statx(AT_FDCWD, path, 0,
// STATX_INO | STATX_BTIME, sx) when a step tells its directories apart.
// Null: the system's statx.
using safe_statx_hook = int (*)(const char* path, struct statx* sx);
ZOK_HOST_INTERNAL void safe_set_statx_hook(safe_statx_hook hook);

}  // namespace zok::data
