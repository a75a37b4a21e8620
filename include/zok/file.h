// File services: the physical names of library members and of other files,
// renaming files, file references, directories and removing what a path
// names.  Paths are byte strings with an explicit length (no NUL inside); a
// result path is NUL-terminated.
//
// Status codes: 0 success, XX_EOF the end of a directory; failures have the
// high bit set and a text in the host's status group, so xprrlog shows them.
#pragma once

#include "zok/abi.h"

extern "C" {

enum : int32_t {
  XX_OK = 0,
  XX_NOT_FOUND = static_cast<int32_t>(0x80001006u),  // the path does not exist
  XX_BAD_NAME = static_cast<int32_t>(0x80001010u),   // the name is not a valid one
  XX_BAD_PATH = static_cast<int32_t>(0x80001011u),   // a path empty, too long or holding a NUL
  XX_TOO_LONG = static_cast<int32_t>(0x80001012u),   // the result does not fit its buffer
  XX_NOT_FILE = static_cast<int32_t>(0x80001013u),   // the path is not a regular file
  XX_RENAME = static_cast<int32_t>(0x80001014u),     // the file system refused the rename
  XX_BAD_TYPE = static_cast<int32_t>(0x80001015u),   // a member type with no file
  XX_NO_REF = static_cast<int32_t>(0x80001016u),     // the file reference is not assigned
  XX_NOT_DIR = static_cast<int32_t>(0x80001017u),    // the path is not a directory
  XX_IS_DIR = static_cast<int32_t>(0x80001018u),     // the path is a directory
  XX_EXISTS = static_cast<int32_t>(0x80001019u),     // the path exists already
  XX_NOT_EMPTY = static_cast<int32_t>(0x8000101Au),  // the directory is not empty
  XX_REFUSED = static_cast<int32_t>(0x8000101Bu),    // the file system refused (access, I/O)
  XX_NO_HANDLE = static_cast<int32_t>(0x8000101Cu),  // the directory handle is not open
  XX_BAD_DEVICE = static_cast<int32_t>(0x8000101Du), // a device type the host does not have
  XX_EOF = 2049,                                     // no more directory entries
};

// Member types of xxname (8 characters, blank-padded, case-blind) and the
// file each names in a library directory.
//   "ZOK7BDAT"  a data set's records: <member>.csv
//   "ZOK7BNDX"  its sidecar <member>.meta.json, which holds its types,
//               labels, formats and index definitions
// A member name is 1 to 32 letters, digits or _, not starting with a digit
// (trailing blanks ignored), and is written in lower case, as the store
// writes its files.

// Builds in `path` (cap bytes, NUL-terminated; *path_len gets its length
// when path_len is not null) the path of a file in directory `dir`: dir, a
// "/" unless dir ends with one, and the file name.  With a member type, the
// name is a member's and the file the one the type names; with a null or
// blank member type, the name is a file name as it stands, which must not be
// empty, ".", ".." or hold a "/".  With no directory (null or length 0) the
// path is the file name alone.  XX_BAD_NAME, XX_BAD_TYPE, XX_BAD_PATH (dir),
// XX_TOO_LONG; nothing is built from a name that is refused.
ZOK_HOST_API int32_t xxname(const char* dir, int dir_len, const char* name, int name_len,
                            const char* memtype, char* path, int cap, int* path_len);

// Renames the regular file at old_path to new_path, replacing a file there
// in one step (a reader sees the old file or the new one, never neither).
// XX_NOT_FOUND when old_path (or new_path's directory) does not exist,
// XX_NOT_FILE when old_path is not a regular file, XX_BAD_PATH, XX_RENAME
// when the file system refuses (another device, a directory in the way, no
// permission); on failure nothing has changed.  Inside a step, the files of
// a data set the step wrote or deleted (which reach the library when the
// step ends) are renamed as the step sees them: the member's records with
// its sidecar, at the step's end like the rest.
ZOK_HOST_API int32_t xxrenam(const char* old_path, int old_len, const char* new_path,
                             int new_len);

// ---- file references --------------------------------------------------------
// A file reference is an 8-character name (blank-padded) bound to the full
// physical path of a file or directory.  A task context is accepted for the
// call's shape; every context sees the same references.
//
// Binds a reference to a path: an existing directory, or a name in one (the
// file itself need not exist).  The path is resolved when it is bound: its
// directory to its physical path, the last component kept as it stands, so a
// reference to a symbolic link names the link.  A reference of 8 blanks is
// a temporary one that the host names (the name is written into `fileref`);
// another name (1 to 8 letters, digits or _, not starting with a digit) is
// bound, or bound anew.  XX_NOT_FOUND when the path's directory does not
// exist, XX_BAD_PATH, XX_BAD_NAME, XX_REFUSED.
ZOK_HOST_API int32_t xxrasgn(void* task, char* fileref, const char* path, int path_len);
// Releases a reference; XX_NO_REF when it is not assigned.
ZOK_HOST_API int32_t xxrdasg(void* task, const char* fileref);
// 0 when something is at the reference's path (a link counts as itself,
// even when it leads nowhere), XX_NOT_FOUND when nothing is, XX_NO_REF.
ZOK_HOST_API int32_t xxrexsp(void* task, const char* fileref);
// Deletes what the reference names: a file, or a symbolic link as a link.
// XX_NOT_FOUND, XX_IS_DIR (directories are removed by wxremov), XX_REFUSED,
// XX_NO_REF.  The reference stays assigned.
ZOK_HOST_API int32_t xxrdele(void* task, const char* fileref);
// The full physical path of the reference in `path` (cap bytes,
// NUL-terminated) and its length in *path_len (may be null).  XX_TOO_LONG
// when it does not fit (nothing written), XX_NO_REF.
ZOK_HOST_API int32_t xxrinfo(void* task, const char* fileref, char* path, int cap, int* path_len);

// ---- directories ---------------------------------------------------------------
// Kinds of the entries xxdnext reports: the entry's own kind, a symbolic link
// never followed.  Anything that is neither a directory nor a link (a FIFO, a
// socket, a device) is reported as a file.
enum : int32_t { XX_ENTRY_FILE = 1, XX_ENTRY_DIR = 2, XX_ENTRY_LINK = 3 };
// Flag of xxrdopn: a reference that names a symbolic link is refused
// (XX_NOT_DIR) instead of opening the directory it leads to.
enum : int32_t { XX_NOFOLLOW = 1 };
// Opens the directory a reference names; *dir gets its handle, which carries
// a generation, so a handle used after xxdclos is refused.  XX_NOT_FOUND,
// XX_NOT_DIR, XX_REFUSED, XX_NO_REF.
ZOK_HOST_API int32_t xxrdopn(void* task, const char* fileref, int32_t flags, uint64_t* dir);
// The next entry of an open directory, "." and ".." included, in the file
// system's order: its name in `name` (cap bytes, NUL-terminated), its length
// in *name_len and its kind in *kind (either may be null).  XX_EOF after the
// last; XX_TOO_LONG when the name does not fit (*name_len gets its length,
// and the entry is passed); XX_NO_HANDLE, XX_REFUSED.
ZOK_HOST_API int32_t xxdnext(void* task, uint64_t dir, char* name, int cap, int* name_len,
                             int32_t* kind);
// Closes an open directory; XX_NO_HANDLE when the handle is not open.
ZOK_HOST_API int32_t xxdclos(void* task, uint64_t dir);
// Makes the directory `name` in `parent` (length 0: the current directory)
// on the device type "DISK    ", the only one the host has.  The name is a
// file name as xxname takes one.  XX_EXISTS, XX_NOT_FOUND (no such parent),
// XX_BAD_NAME, XX_BAD_PATH, XX_BAD_DEVICE, XX_REFUSED.
ZOK_HOST_API int32_t xxmkdir(void* task, const char* parent, int parent_len, const char* name,
                             int name_len, const char* device);

// ---- paths ------------------------------------------------------------------
// Removes what the path names: a file, an empty directory, or a symbolic
// link as a link (trailing "/" are dropped first, so "link/" is the link).
// XX_NOT_FOUND, XX_NOT_EMPTY, XX_BAD_PATH, XX_REFUSED.
ZOK_HOST_API int32_t wxremov(const char* path, int path_len);
// Splits a path into its directory and its last component, after dropping
// trailing "/" (but not the root's): "a/b/c" gives "a/b" and "c", "/c" gives
// "/" and "c", "c" gives "" and "c", "/" gives "/" and "", "a//b" gives "a"
// and "b".  Each part goes into its buffer (cap bytes, NUL-terminated; its
// length into the length place, which may be null).  XX_BAD_PATH for an
// empty path or one holding a NUL, XX_TOO_LONG when a part does not fit
// (nothing is written then).
ZOK_HOST_API int32_t xxname2(const char* path, int path_len, char* parent, int parent_cap,
                             int* parent_len, char* name, int name_cap, int* name_len);

}  // extern "C"
