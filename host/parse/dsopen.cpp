// Data sets named in statements are opened while the statements are read:
// a data set read (first request value 1) must exist; one written (2) is
// made and replaced when it is closed, or when the step ends successfully.
#include "parse/dsopen.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "zok/dataset.h"
#include "text.h"

namespace zok::parse {

namespace {

// The text of a quoted string or name literal ('a b'n), quotes doubled inside.
bool unquote(std::string& s) {
  if (s.size() >= 3 && (s.back() == 'n' || s.back() == 'N') && (s[0] == '\'' || s[0] == '"'))
    s.pop_back();
  if (s.size() < 2 || (s[0] != '\'' && s[0] != '"') || s.back() != s[0]) return false;
  std::string out;
  for (size_t i = 1; i + 1 < s.size(); ++i) {
    out.push_back(s[i]);
    if (s[i] == s[0] && i + 2 < s.size() && s[i + 1] == s[0]) ++i;
  }
  s = out;
  return true;
}

// Data-set options: NAME=value pairs.  Written data sets take LABEL= (a
// quoted text) and TYPE= (a name); no other option is known here, and an
// unknown one is refused rather than ignored.
bool read_options(const std::string& text, bool writing, std::string& label, std::string& type,
                  char* err, int errcap) {
  size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  };
  for (skip(); i < text.size(); skip()) {
    size_t b = i;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) || text[i] == '_')) ++i;
    std::string name = upper(text.substr(b, i - b));
    skip();
    if (name.empty() || i >= text.size() || text[i] != '=') {
      std::snprintf(err, static_cast<size_t>(errcap), "the data set options \"%s\" are not NAME=value pairs",
                    text.c_str());
      return false;
    }
    ++i;
    skip();
    std::string value;
    if (i < text.size() && (text[i] == '\'' || text[i] == '"')) {
      char q = text[i];
      size_t e = i + 1;
      while (e < text.size()) {
        if (text[e] == q && !(e + 1 < text.size() && text[e + 1] == q)) break;
        e += text[e] == q ? 2 : 1;
      }
      value = text.substr(i, e + 1 - i);
      i = e + 1;
      unquote(value);
    } else {
      b = i;
      while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
      value = text.substr(b, i - b);
    }
    if (writing && name == "LABEL") {
      label = value.substr(0, 256);
    } else if (writing && name == "TYPE") {
      type = upper(value).substr(0, 8);
    } else {
      std::snprintf(err, static_cast<size_t>(errcap), "option %s= is not supported",
                    name.c_str());
      return false;
    }
  }
  return true;
}

bool name_chars(const char* p, int n, int most) {
  if (n < 1 || n > most || std::isdigit(static_cast<unsigned char>(p[0]))) return false;
  for (int i = 0; i < n; ++i)
    if (!(std::isalnum(static_cast<unsigned char>(p[i])) || p[i] == '_')) return false;
  return true;
}

// A library name (empty for WORK) and a member name of letters, digits and _.
bool valid_names(const host_name_part& lib, const host_name_part& mem) {
  return (lib.len == 0 || name_chars(lib.text, lib.len, 8)) && name_chars(mem.text, mem.len, 32);
}

}  // namespace

int zok_parse_open_dataset(const char* spec_text, int spec_len, const char* options_text, int options_len,
                           const int six_values[6], void** handle_out, char* err, int errcap) {
  if (handle_out) *handle_out = nullptr;
  if (err && errcap > 0) err[0] = '\0';
  if (!spec_text || spec_len <= 0 || !six_values || !handle_out) {
    std::snprintf(err, static_cast<size_t>(errcap), "no data set name");
    return 1;
  }
  std::string spec(trim_both(std::string_view(spec_text, static_cast<size_t>(spec_len)), " \t\r\n"));
  // A quoted name stands for the same one- or two-level name: a data set is
  // always a member of a library, never a path of the user's choosing.
  unquote(spec);
  host_name_part lib{}, mem{};
  if (znamdiv(4, spec.data(), static_cast<int>(spec.size()), nullptr, 2, &lib, &mem) != XO_OK ||
      !valid_names(lib, mem)) {
    std::snprintf(err, static_cast<size_t>(errcap), "it is not a data set name");
    return 1;
  }
  const bool writing = six_values[0] == 2;
  std::string label, type;
  std::string options = options_text && options_len > 0 ? std::string(options_text, static_cast<size_t>(options_len)) : "";
  if (!read_options(options, writing, label, type, err, errcap)) return 1;

  host_open_request rq{};
  std::memset(rq.libref, ' ', sizeof rq.libref);
  std::memcpy(rq.libref, lib.text, static_cast<size_t>(lib.len));
  rq.member_len = mem.len;
  std::memcpy(rq.member, mem.text, static_cast<size_t>(mem.len));
  rq.mode = writing ? XO_OUTPUT : XO_INPUT;
  rq.open_value = -1;
  rq.one = 1;
  rq.label_len = static_cast<int16_t>(label.size());
  std::memcpy(rq.label, label.data(), label.size());
  std::memset(rq.type, ' ', sizeof rq.type);
  std::memcpy(rq.type, type.data(), type.size());
  host_dataset* ds = nullptr;
  int32_t rc = xoopen(&ds, &rq);
  if (rc != XO_OK) {
    // xoopen has logged why; the caller's message names the statement.
    std::snprintf(err, static_cast<size_t>(errcap), "the data set cannot be opened");
    return 1;
  }
  *handle_out = ds;
  return 0;
}

}  // namespace zok::parse
