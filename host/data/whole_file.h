// Reading a small file of the user's whole: a sidecar or a catalog entry.
// Both are read into memory before they are parsed, so both are held to one
// size, and a name that stands for something else than a file (a FIFO that
// would block, a device that never ends) is refused before it is read.
#pragma once

#include <cstddef>
#include <string>

#include "data/table.h"  // ZOK_HOST_INTERNAL

namespace zok::data {

// A sidecar holds a few hundred bytes a variable: this is room for a few
// hundred thousand, and keeps a stray file from filling the memory.  A
// catalog entry is held to the same.
inline constexpr size_t kMaxSidecarBytes = size_t(64) << 20;

// Reads an open file whole into out; `limit` (0: none) bounds its size, and
// `holder` names what is held to it in the message ("a sidecar").  0, or 1
// with err.
ZOK_HOST_INTERNAL int read_whole_file(int fd, const std::string& path, size_t limit,
                                      std::string& out, std::string& err,
                                      const char* holder = "a sidecar");

// Opens path, which must be a regular file (a link to one is followed), and
// reads it whole as read_whole_file does.  0; 2 when there is no such file;
// 1 with err for anything else (not a regular file, too long, unreadable).
ZOK_HOST_INTERNAL int read_regular_file(const std::string& path, size_t limit, std::string& out,
                                        std::string& err, const char* holder);

// Whether path is a regular file (a link to one is followed), found without
// opening it: 0; 2 when there is no such file; 1 with err, worded as
// read_regular_file words it, for anything else (not a regular file, a
// directory on the way closed to the user).
ZOK_HOST_INTERNAL int check_regular_file(const std::string& path, std::string& err,
                                         const char* holder);

}  // namespace zok::data
