// The component server module's file, directory, path and library-reference
// utilities, for the host's other modules: found in the module zokrsk by name.
//
// Paths are byte strings with an explicit length; a negative length means
// the length of the NUL-terminated text (except in zisdir, which takes its
// length as it is).  The directory separator is "/".  They reach the file
// system only through the host's file and library services, with the task
// context of the current step, and release every file reference and open
// directory they made on every path.
#pragma once

#include "zok/abi.h"
#include "zok/dataset.h"

extern "C" {

// Directory walks build an entry's path in a buffer of this many bytes: the
// directory's path, a "/" and the entry's name, and a terminator.  A path
// that does not fit with its "/" makes a walk give 1 before it opens
// anything; an entry whose name does not fit is passed over (result 1).  An
// empty path is the current directory; a null one gives 1.
enum : int32_t { ZFILE_PATH_BUFFER = 1024 };

// ---- names and paths -----------------------------------------------------------
// The file extension of a member type (8 characters, blank-padded,
// case-blind), stored in the 8 bytes at `extension`:
//   "CATALOG "  zok7bcat    "DATA    ", "DATASET "   zok7bdat
//   "UTILITY "  zok7butl    "PUTILITY"               zok7bput
//   "INDEX   "  zok7bndx    "MDDB    "               zok7bmdb
//   "VIEW    ", "DATAVIEW"  zok7bvew
// 0, or 0x80001015 (XX_BAD_TYPE) for any other type (nothing stored).
ZOK_EXPORT int32_t zfilext(const char* memtype, char* extension);
// The file name of a member in `out`: the directory (when given: a negative
// length means its text without trailing blanks) and a "/" unless it ends
// with one, the member name lower-cased, and "." and the type's extension
// unless the type is null or begins with a blank or "*"; NUL-terminated, its
// length in *length (may be null).  The member name is not changed.  0,
// 0x80001010 (no member name), 0x80001015 (a type without an extension).
ZOK_EXPORT int32_t zxname(char* out, int32_t* length, const char* member, int32_t member_len,
                          const char* memtype, const char* dir, int32_t dir_len);
// Replaces the extension of the file name in `path` (or adds one) by the
// member type's; *length (may be null: the text is measured) is the path's
// length in and its new length out.  The buffer must have room for the new
// name.  0, 1 when the path names no file (it is empty, ends with "/", or its
// last component has nothing before its first "."), 0x80001015.
ZOK_EXPORT int32_t zchfext(char* path, int32_t* length, const char* memtype);
// Splits a path into its directory (up to and including the last "/"), its
// name and its extension (after the name's first "."; start null when there
// is no "."); a path ending with "/" has as name the component before that
// "/" and no extension.  An empty path gives empty parts; "/" gives the
// directory "/" and an empty name.  Every place may be null.  0.
ZOK_EXPORT int32_t zchopst(const char* path, int32_t length, const char** dir, int32_t* dir_len,
                           const char** name, int32_t* name_len, const char** extension,
                           int32_t* extension_len);
// Joins a directory (null or empty: none) and a name with one "/" into
// `out`, NUL-terminated; returns the joined length.
ZOK_EXPORT int32_t zlnknam(char* out, const char* dir, int32_t dir_len, const char* name,
                           int32_t name_len);
// 0 when the two paths are equal with one trailing "/" of each ignored (the
// root "/" is kept), non-zero otherwise (also when either is null).
ZOK_EXPORT int32_t zfphcom(const char* a, int32_t a_len, const char* b, int32_t b_len);
// 1 for a bare name (no "/" but perhaps a last one), 0 for a path beginning
// with "/" or a name inside a directory.
ZOK_EXPORT int32_t zdhpth(const char* path, int32_t length);

// ---- directories and files ---------------------------------------------------
// zmkdirs without making parents.
ZOK_EXPORT int32_t zmkdir(const char* path, int32_t length);
// Makes the directory (one trailing "/" dropped), first its missing parents
// unless no_parents is non-zero (up to the root or the current directory);
// the host's status of the last directory made (XX_EXISTS when it is there).
ZOK_EXPORT int32_t zmkdirs(const char* path, int32_t length, int32_t no_parents);
// Deletes what the directory holds: its files, and its subdirectories with
// the files in them (one level down; blanks around the path are ignored).
// 0 when the contents are gone (or the directory does not exist), 1
// otherwise.  The caller's text is not changed.
ZOK_EXPORT int32_t zclrdir(const char* path, int32_t length);
// Deletes what the directory holds: files and links (as links, never what
// they lead to), and subdirectories, emptied first, down to `depth` levels
// (negative: no limit).  0, 1 when something could not be deleted (a
// subdirectory below the depth, a name too long, a failure), -1 when the
// path does not exist.
ZOK_EXPORT int32_t zdelfil(const char* path, int32_t length, int32_t depth);
// Removes the directory with what it holds, subdirectories five levels down
// (blanks around the path are ignored).  0 when removed or absent, 1
// otherwise (a deeper tree, a failure).  The caller's text is not changed.
ZOK_EXPORT int32_t zrmdir(const char* path, int32_t length);
// Renames the file to a new name in its directory (the new name is a file
// name, not a path).  0, or 1 when the new name is no file name or the
// rename fails.
ZOK_EXPORT int32_t zmvfile(const char* old_path, int32_t old_len, const char* new_name,
                           int32_t new_len);
// The callback of a walk: the entry's full path (NUL-terminated), its length,
// the length of its directory part with its "/", 1 for a directory (never
// for a link) and the walk's user value.  0 goes on, anything else stops the
// walk and becomes its result.
typedef int32_t (*zfile_visit_fn)(const char* path, int32_t length, int32_t dir_length,
                                  int32_t is_dir, void* user);
// Calls `visit` for every entry of the directory ("." and ".." aside), a
// subdirectory's entries before the subdirectory, down to `depth` levels
// below the top (0: the top's entries only; negative: no limit).  Links are
// reported as non-directories and never followed.  0, the callback's result
// that stopped it, 1 (a name too long, a failure), -1 when the path does not
// exist.
ZOK_EXPORT int32_t zfileopSearchTree(const char* path, int32_t length, int32_t depth,
                                     zfile_visit_fn visit, void* user);
// 0 when something is at the path, 1 otherwise.
ZOK_EXPORT int32_t zfexist(const char* path, int32_t length);
// 0 when the path opens as a directory (a link to one included), 1 otherwise.
ZOK_EXPORT int32_t zisdir(const char* path, int32_t length);
// 0 when the file (or link) was deleted, 1 otherwise.
ZOK_EXPORT int32_t zfildel(const char* path, int32_t length);

// ---- library references and generated names ---------------------------------
// An n-character name in out (no terminator; nothing when n < 1): `first`,
// then characters of "A".."Z", "0".."9" (or digits only) drawn from a
// multiplicative hash of the text started at bias.
ZOK_EXPORT void znammgl(char* out, int32_t n, char first, const char* text, int32_t length,
                        int32_t digits_only, int32_t bias);
// Assigns the directory to a libref, reusing one that points there already
// with the same engine, else under a new generated name "X......."; the
// libref (8 bytes) in *libref, the library's path in `path` (when it and
// path_len are given; the buffer must hold the host's path, at most 4095
// bytes) and 1 in *new_name when the libref is new.  Engine null or blank:
// the host's own.  0, or 1 (with the reason in the log).
ZOK_EXPORT int32_t zlibnam(const char* dir, int32_t length, char* libref, char* path,
                           int32_t* path_len, int32_t* new_name, const char* engine);
// As zlibnam, but the name is taken from the directory's last component
// first (itself, then with a suffix 0 to 99), generated names only after.
ZOK_EXPORT int32_t zlibnm2(const char* dir, int32_t length, char* libref, char* path,
                           int32_t* path_len, int32_t* new_name, const char* engine);
// 1 and the other libref's name (8 bytes) in *other when another libref
// points to the same path (one trailing "/" ignored) with the same engine;
// else 0.
ZOK_EXPORT int32_t checkLibAssigned(const host_libinfo* info, char* other);
// The path of a libref (8 characters, case-blind): a pointer into the host's
// storage and its length.  0, or 1 when the libref is not assigned.
ZOK_EXPORT int32_t zlib2ph(const char* libref, const char** path, int32_t* length);
// The engine of a libref (8 bytes).  0, or 1 when it is not assigned.
ZOK_EXPORT int32_t zlibeng(const char* libref, char* engine);
// 0 when the member of that type exists in the library, otherwise the host's
// status; a type beginning with "data" (any case) tries DATA, then VIEW.
ZOK_EXPORT int32_t zdfxst(const char* libref, const char* member, int32_t length, const char* memtype);
// The full physical path of a file specification: a path, or "(" and a path
// in quotes ('path' or "path").  The path (no terminator) in `out`, which
// must hold ZFILE_PATH_BUFFER - 1 bytes, its length in *out_len.  0, or 1
// (message 667/702 for unbalanced or empty quotes; a full path of
// ZFILE_PATH_BUFFER bytes or more gives 1).
ZOK_EXPORT int32_t zfulpth(const char* spec, int32_t length, char* out, int32_t* out_len);
// 0 when the first n bytes of a and b are equal ignoring case (also for
// n <= 0), 1 otherwise.
ZOK_EXPORT int32_t zcomstr(const char* a, const char* b, int32_t n);
// The first byte of the text that is in the set, else `fallback` (also for a
// null text or set, a length below 1 or an empty set).
ZOK_EXPORT int32_t wzstopt(const char* text, int32_t length, const char* set, int32_t set_size,
                           int32_t fallback);

}  // extern "C"
