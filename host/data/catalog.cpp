#include "data/catalog.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "data/library.h"

namespace zok::data {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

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
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    err = "Catalog entry " + libref + "." + catalog + "." + entry + "." + type + " does not exist.";
    return 2;
  }
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) {
    err = path + ": cannot be read.";
    return 3;
  }
  text = s.str();
  return 0;
}

int catalog_write(const std::string& libref, const std::string& catalog, const std::string& entry,
                  const std::string& type, const std::string& text, std::string& err) {
  std::string path = catalog_entry_path(libref, catalog, entry, type, err);
  if (path.empty()) return 1;
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  // The temporary is made exclusively (mkstemp), never through a link that
  // another user left in the catalog.
  std::string tmp = path + ".tmp-XXXXXX";
  int fd = mkstemp(tmp.data());
  if (fd < 0) {
    err = path + ": cannot be written.";
    return 3;
  }
  // mkstemp makes the file private; give it the mode an ordinary create would.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  bool ok = ::fchmod(fd, 0666 & ~mask) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    err = path + ": cannot be written.";
    return 3;
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::filesystem::remove(tmp, ec);
    err = path + ": cannot be written.";
    return 3;
  }
  return 0;
}

}  // namespace zok::data
