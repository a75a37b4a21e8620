// File services: the physical names of library members and of other files,
// and renaming files.  Paths are byte strings with an explicit length (no
// NUL inside); a result path is NUL-terminated.
//
// Status codes: 0 success; failures have the high bit set and a text in the
// host's status group, so xprrlog shows them.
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

}  // extern "C"
