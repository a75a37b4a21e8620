// What the writer of one directory's change (safe_file.cpp) and of a step's
// change across directories (safe_step.cpp) share: the system calls with
// their test hooks, the commit record, and the moves that make, finish or
// undo a record's change in its directory.  Internal to the host.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "data/safe_file.h"

namespace zok::data::detail {

inline constexpr const char* kTempTag = ".tmp-";
inline constexpr const char* kOldTag = ".old-";
inline constexpr const char* kRecordSuffix = ".commit";
inline constexpr const char* kMarkSuffix = ".forward";
// A commit record is a few file names; anything longer is not one.
inline constexpr off_t kMaxRecord = 1 << 16;
// More directories than a step's change ever spans.
inline constexpr long kMaxParts = 1 << 16;

std::string join(const std::string& dir, const std::string& file);
std::string sys_error(const std::string& path, const char* what, int e);
std::string cannot_sync(const std::string& dir, int e);
std::string parent_of(const std::string& path);

// Commits (and the removal of abandoned temporaries) run one at a time in a
// process, so that an interrupted process removes only temporaries that no
// change has taken.
std::mutex& commit_lock();

// The system calls that change files, each asking the fault hook first
// whether it is to fail and telling the trace hook what it changed.
int sys_open(const char* path, int flags, mode_t mode = 0);
int sys_close(int fd);
int sys_rename(const char* from, const char* to);
int sys_unlink(const char* path);
// 0, or the errno of the directory's sync (EINVAL, a file system that
// cannot sync a directory: 0).
int sync_dir(const std::string& dir);
// sync_dir for a directory whose changes another is about to rely on,
// where this process may search it without reading it: then every file
// system is synced, which needs no permission.
int sync_dir_for_others(const std::string& dir);

// 16 hexadecimal digits no other process can guess.
std::string random_suffix();
bool exists(const std::string& path);
// A file name of a record: one entry of the directory, nothing else.
bool plain_name(const std::string& s);

// ---- the commit record ---------------------------------------------------------------

struct record_entry {
  std::string target;
  std::string next;  // the new version's temporary; empty: the target is removed
  std::string old;   // the link to the previous version; empty: none
  bool existed = false;
  // The new version's inode (a step's change; 0: not recorded), which
  // shows where the target already is the new version.
  ino_t ino = 0;
};

// A directory as a step's records know it: its device and inode, and its
// birth time where the file system keeps one.
struct dir_identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool has_birth = false;
  int64_t birth_sec = 0;
  uint32_t birth_nsec = 0;
};

// One directory of a step: its full path when the step began, and what it
// was.
struct step_dir {
  std::string path;
  dir_identity id;
};

struct record {
  std::vector<record_entry> entries;
  std::vector<std::string> drop;
  // A step's part (safe_commit_step): the change's id and the path of the
  // marker that says it is made.  Empty in the record of one directory's
  // change.
  std::string id, marker;
  // Which part of the step it is (0: the marker's own directory); -1 in the
  // records of the first writers of steps, which knew the marker only by
  // its path.
  long part = -1;
  // Every directory of the step, the marker's first.  Records that name
  // them keep this order: the marker's directory holds the marker, its own
  // record or the mark that the step is undone for as long as any other
  // directory holds a record of the step.  Records of earlier writers name
  // none, and knew the marker's directory by its identity alone (`home`,
  // where has_home).
  std::vector<step_dir> parts;
  bool has_home = false;
  dir_identity home;
};

// The text of a small file of this writer (a record or a marker): 0;
// ENOENT; EINVAL when it is not a regular file of at most kMaxRecord bytes.
int read_small(const std::string& path, std::string& text);
// Reads and checks a record: 0; ENOENT when there is none; EINVAL when it is
// not a record; another errno when it cannot be read.
int read_record(const std::string& path, record& r);
std::string record_text(const record& r);
// Writes a small file of this writer (a record, a marker) whole under
// `name` in dir, through a synced temporary; 0 or errno.
int put_small(const std::string& dir, const std::string& name, const std::string& text);

// ---- a record's change in its directory ------------------------------------------------

// Whether the entry's previous version is still to be had: the target did
// not exist, or its old link is still there.
bool previous_kept(const std::string& dir, const record_entry& x);
// Whether roll_back can put back every previous version.
bool undoable(const std::string& dir, const record& r);
// Puts the previous versions back and removes the new ones; 0 or errno.
int roll_back(const std::string& dir, const record& r);
// Puts the new version of one target in place (or removes the target);
// nothing when that is done already.  0 or errno.
int replace_target(const std::string& dir, const record_entry& x);
// Removes the dropped spellings and the old links of a change made.
void remove_previous(const std::string& dir, const record& r);

// A new version of a step's target and its inode: once the step is made,
// the target is that file.
using version_mark = std::pair<std::string, ino_t>;
// Whether every target is a file (or absent) and every new version still
// there, before anything is changed; else false with err.  The new
// versions' inodes go to *versions.
bool targets_replaceable(const std::string& dir, const std::vector<file_change>& changes, std::string& err,
                         std::vector<version_mark>* versions = nullptr);
// The record of a change, with each existing target linked to an old name
// so that the change can be undone.
record linked_olds(const std::string& dir, const std::vector<file_change>& changes);

// ---- steps (safe_step.cpp) ------------------------------------------------------------------

std::string marker_name(const std::string& id);
// An id as safe_commit_step makes them: <pid>-<16 hex>.
bool valid_id(const std::string& id);
// Settles a directory's part of a step's change, and the others with it;
// safe_unknown_outcome, changing nothing, where how the step went cannot
// be told.  The caller holds the directory's lock, exclusive, and
// commit_lock.
int settle_step_part(const std::string& dir, const std::string& path, const record& r, std::string& err);
// How the step of r, found in dir, went: true with `made`; false when that
// cannot be told.
bool step_made(const std::string& dir, const record& r, bool& made);
// A file of a step's change in dir, other than its record (its marker, the
// marks that a part is settled or the step undone): the parts that other
// directories still hold are settled, and the file goes once nothing more
// needs it.  Nothing for any other name.  The caller holds the directory's
// lock, exclusive.
void settle_step_file(const std::string& dir, const std::string& name);

}  // namespace zok::data::detail
