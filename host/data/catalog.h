// Catalog entries: named entries of a library's catalogs, kept as files
// <lib dir>/<catalog>.catalog/<entry>.<type>.json.  Names are checked before
// any path is made from them, so an entry is always inside its library.
#pragma once

#include <string>

#include "zok/abi.h"

namespace zok::data {

// Path of an entry, or empty with a message in err when the library is not
// assigned or a name is not valid (catalog and entry: 1-32 letters, digits
// or _, not starting with a digit; type: 1-8 letters).
ZOK_EXPORT std::string catalog_entry_path(const std::string& libref, const std::string& catalog,
                                          const std::string& entry, const std::string& type,
                                          std::string& err);
// Reads an entry's text; 0, or non-zero with a message (a missing entry names it).
ZOK_EXPORT int catalog_read(const std::string& libref, const std::string& catalog,
                            const std::string& entry, const std::string& type, std::string& text,
                            std::string& err);
// Writes an entry atomically, making the catalog when it is new: the data
// sets' writer (data/safe_file.h) writes an exclusive temporary and renames
// it over the entry under the catalog's lock.  0, or non-zero with a message
// that says why.
ZOK_EXPORT int catalog_write(const std::string& libref, const std::string& catalog,
                             const std::string& entry, const std::string& type,
                             const std::string& text, std::string& err);

}  // namespace zok::data
