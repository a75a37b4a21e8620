// List catalog entries (slfile): a list kept as the JSON form of json.cpp in
// the catalog store, <lib>/<catalog>.catalog/<entry>.slist.json.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "data/catalog.h"
#include "lists/internal.h"
#include "zok/log.h"
#include "text.h"

using zok::upper;

using namespace zok::lists;

namespace {

// Field width for the entry name: field reads at most this many bytes, so a longer name is cut
// here before it is split.
constexpr size_t kEntryMax = 84;  // "LIB.CATALOG.ENTRY.SLIST", blank-padded

// A blank-padded or NUL-terminated field of at most n bytes, trailing blanks
// removed.
std::string field(const char* p, size_t n) {
  // Stops at the first NUL or after n bytes, whichever comes first, so an unterminated
  // blank-padded field is never read past n; "AB  " followed by a NUL gives "AB".
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(p, len);
}

// Each dot starts a new part and empty parts are kept: "A..B" gives "A", "", "B", a trailing dot
// gives an empty last part, and text without a dot gives one part.
std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    size_t dot = s.find('.', from);
    parts.push_back(s.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) return parts;
    from = dot + 1;
  }
}

// Logs the message and returns the status, so each refusal below is a single return.
int32_t refuse(int32_t status, const std::string& message) {
  xpslog("%1z%*s", static_cast<int>(message.size()), message.data());
  return status;
}

}  // namespace

extern "C" int32_t slfile(char mode, const char* entry, int64_t id, const char* type,
                          int32_t flags) {
  // The checks run in this order and all come before any catalog access, so a refused call touches
  // no file; the first check that fails sets the status.
  if (mode != 'R' && mode != 'W')
    return refuse(SL_ARGUMENT, std::string("slfile: the mode must be R or W, not '") + mode + "'.");
  if (flags != 0) return refuse(SL_ARGUMENT, "slfile: flags must be 0.");
  if (!type || upper(field(type, 8)) != "SLIST")
    return refuse(SL_ARGUMENT, "slfile: the entry type must be SLIST.");
  if (!entry) return refuse(SL_ENTRY_NAME, "slfile: no catalog entry name was given.");
  const std::string name = field(entry, kEntryMax);
  std::vector<std::string> parts = split(name);
  // Three parts, or four when the fourth is SLIST in any case: "lib.cat.e.slist" passes,
  // "lib.cat.e.data" and "lib.cat" do not.
  if ((parts.size() != 3 && parts.size() != 4) || (parts.size() == 4 && upper(parts[3]) != "SLIST"))
    return refuse(SL_ENTRY_NAME,
                  "\"" + name + "\" is not a list catalog entry name (LIB.CATALOG.ENTRY).");
  host_list* list = slistp(id, nullptr);
  if (!list) return refuse(SL_NO_LIST, "List " + std::to_string(id) + " does not exist.");

  std::string err;
  // The name used in messages is upper case with the type added: "work.cat.e" becomes
  // "WORK.CAT.E.SLIST".
  const std::string display = upper(parts[0] + "." + parts[1] + "." + parts[2]) + ".SLIST";
  // The store checks every name before it makes a path of them.
  const std::string path = zok::data::catalog_entry_path(parts[0], parts[1], parts[2], "slist", err);
  if (path.empty()) return refuse(SL_ENTRY_NAME, err);

  if (mode == 'R') {
    std::string text;
    int rc = zok::data::catalog_read(parts[0], parts[1], parts[2], "slist", text, err);
    // A return of 2 from the store means the entry is missing; any other nonzero keeps the store's
    // own message in err.
    if (rc == 2)
      return refuse(SL_NO_ENTRY, "The catalog entry " + display + " does not exist (" + path + ").");
    if (rc != 0) return refuse(SL_NO_ENTRY, err);
    int32_t st = from_json(list, text, path, err);
    if (st != SL_OK) return refuse(st, err);
    return SL_OK;
  }
  std::string text;
  // The text is built in full before the store is called, so a failed conversion writes nothing.
  int32_t st = to_json(list, text, err);
  if (st != SL_OK) return refuse(st, display + " cannot be written: " + err + ".");
  if (zok::data::catalog_write(parts[0], parts[1], parts[2], "slist", text, err) != 0)
    return refuse(SL_WRITE, err);
  return SL_OK;
}
