#include "data/catalog.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "data/library.h"
#include "data/safe_file.h"
#include "data/whole_file.h"
#include "text.h"

namespace zok::data {

namespace {

bool valid_name(const std::string& n, size_t most, bool letters_only) {
  if (n.empty() || n.size() > most || std::isdigit(static_cast<unsigned char>(n[0]))) return false;
  for (char c : n) {
    bool ok = letters_only ? std::isalpha(static_cast<unsigned char>(c)) != 0
                           : (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string catalog_entry_path(const std::string& libref, const std::string& catalog,
                               const std::string& entry, const std::string& type, std::string& err) {
  if (!valid_name(catalog, 32, false) || !valid_name(entry, 32, false) || !valid_name(type, 8, true)) {
    err = "\"" + libref + "." + catalog + "." + entry + "." + type + "\" is not a valid catalog entry name.";
    return {};
  }
  const char* dir = zok_libpath(libref.c_str());
  if (!dir) {
    err = "Libref " + libref + " is not assigned.";
    return {};
  }
  return std::string(dir) + "/" + lower(catalog) + ".catalog/" + lower(entry) + "." + lower(type) +
         ".json";
}

int catalog_read(const std::string& libref, const std::string& catalog, const std::string& entry,
                 const std::string& type, std::string& text, std::string& err) {
  std::string path = catalog_entry_path(libref, catalog, entry, type, err);
  if (path.empty()) return 1;
  // Only a regular file is an entry, held to a sidecar's size: a FIFO or a
  // device planted under the entry's name is refused, never waited on.
  std::string read;
  const int rc = read_regular_file(path, kMaxSidecarBytes, read, err, "a catalog entry");
  if (rc == 2) {
    err = "Catalog entry " + libref + "." + catalog + "." + entry + "." + type + " does not exist.";
    return 2;
  }
  if (rc != 0) return 3;
  text = std::move(read);
  return 0;
}

int catalog_write(const std::string& libref, const std::string& catalog, const std::string& entry,
                  const std::string& type, const std::string& text, std::string& err) {
  std::string path = catalog_entry_path(libref, catalog, entry, type, err);
  if (path.empty()) return 1;
  const std::filesystem::path p(path);
  const std::string dir = p.parent_path().string();
  const std::string file = p.filename().string();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // The writer of data sets: an exclusive temporary of an unpredictable
  // name (never a link planted in the catalog), renamed over the entry
  // under the catalog's lock; what killed processes left is removed first.
  safe_sweep(dir);
  new_file f;
  if (int e = f.create(dir, file)) {
    err = path + ": cannot be written: " + std::strerror(e) + ".";
    return 3;
  }
  f.put(text);
  if (int e = f.finish()) {
    err = path + ": cannot be written: " + std::strerror(e) + ".";
    return 3;
  }
  dir_lock lock;
  if (lock.take(dir, true) == ETIMEDOUT) {
    err = dir + ": another process has held the catalog's lock for more than a minute (it may be "
                "stopped); nothing was written.";
    return 3;
  }
  if (safe_commit(dir, file, {{file, &f}}, {}, err) != 0) return 3;
  return 0;
}

}  // namespace zok::data
