// The file store of data sets.  A member is <dir>/<member>.csv: a header row
// of variable names, then one record per observation; <member>.meta.json
// beside it keeps what CSV cannot (types, lengths, labels, formats, indexes).
// A CSV without a sidecar is a user's own file: its types are inferred.
//
// Reading builds a complete table aside and hands it over only when the whole
// file was good, so a caller never sees half a data set.  Writing goes to
// temporary files that are renamed into place only once both are complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <bit>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/table.h"
#include "zok/host.h"

namespace zok::data {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr int kMaxNameLength = 32;
constexpr int kMaxCharLength = 32767;
constexpr const char* kCsvSuffix = ".csv";
constexpr const char* kMetaSuffix = ".meta.json";

// ---- names ------------------------------------------------------------------

// ASCII only, on purpose: names and file names are compared the same way
// whatever the process locale is.
char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string lower(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = lower_char(c);
  return r;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower_char(a[i]) != lower_char(b[i])) return false;
  return true;
}

// Member and variable names alike: 1 to 32 letters, digits or _, not
// starting with a digit.  A member name that passes cannot reach outside the
// library directory, which is why every path is built only from checked names.
bool valid_name(std::string_view s) {
  if (s.empty() || s.size() > kMaxNameLength) return false;
  if (!is_alpha(s[0]) && s[0] != '_') return false;
  for (char c : s)
    if (!is_alpha(c) && !is_digit(c) && c != '_') return false;
  return true;
}

// A name as it appears in a message: quoted, and cut short when it is long or
// holds control characters, so that one bad field cannot flood the log.
std::string shown(std::string_view s) {
  std::string r = "\"";
  size_t n = 0;
  for (char c : s) {
    if (++n > 40) {
      r += "...";
      break;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      static const char hex[] = "0123456789ABCDEF";
      r += "\\x";
      r += hex[u >> 4];
      r += hex[u & 15];
    } else {
      r += c;
    }
  }
  return r + "\"";
}

std::string bad_member(std::string_view member) {
  return "The data set name " + shown(member) +
         " is not valid (1 to 32 letters, digits or _, not starting with a digit).";
}

std::string join(const std::string& dir, const std::string& file) {
  if (dir.empty()) return file;
  if (dir.back() == '/') return dir + file;
  return dir + "/" + file;
}

std::string at_line(const std::string& path, int64_t line) {
  return path + ", line " + std::to_string(line) + ": ";
}

std::string count_of(size_t n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string sys_error(const std::string& path, const char* what, int e) {
  return path + ": " + what + ": " + std::strerror(e) + ".";
}

// ---- finding a member's files ----------------------------------------------

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular files in dir whose name equals `want` (lower case) case-blind.
std::vector<std::string> spellings(const std::string& dir, const std::string& want) {
  std::vector<std::string> r;
  std::error_code ec;
  fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (same_name(name, want) && is_regular(join(dir, name))) r.push_back(std::move(name));
  }
  std::sort(r.begin(), r.end());
  return r;
}

// Picks the file `want` (lower case) for a member.  The lower-case spelling is
// the one this store writes and wins; any single other spelling (a user's
// "Prices.csv") is taken as well.  Two other spellings and no lower-case one
// cannot be told apart, and that is an error rather than a guess.
// 1: found (name in `found`); 0: none; -1: ambiguous, message in err.
int pick_file(const std::string& dir, const std::string& want, std::string& found,
              std::string& err) {
  if (is_regular(join(dir, want))) {
    found = want;
    return 1;
  }
  std::vector<std::string> names = spellings(dir, want);
  if (names.empty()) return 0;
  if (names.size() > 1) {
    err = join(dir, want) + ": more than one file matches when case is ignored (" + names[0] +
          ", " + names[1] + "); rename or remove all but one.";
    return -1;
  }
  found = names[0];
  return 1;
}

int read_whole_file(const std::string& path, std::string& out, std::string& err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = sys_error(path, "cannot open", errno);
    return 1;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      err = sys_error(path, "cannot read", e);
      return 1;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

// ---- values -----------------------------------------------------------------

double from_bits(uint64_t b) { return std::bit_cast<double>(b); }

// The host's missing value for '.', '_' or a letter.
double missing_value(char c) {
  if (c == '_') return from_bits(HOST_MISSING_UNDERSCORE);
  if (c >= 'A' && c <= 'Z') return from_bits(HOST_MISSING_A - (uint64_t(c - 'A') << 40));
  return from_bits(HOST_MISSING_DOT);
}

// Words that everyday files (spreadsheets, statistics and database exports)
// write for a missing number.
bool missing_word(std::string_view s) {
  auto is = [&s](std::string_view w) {
    if (s.size() != w.size()) return false;
    for (size_t i = 0; i < s.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(s[i])) != w[i]) return false;
    return true;
  };
  return is("na") || is("nan") || is("null");
}

// A numeric field: a number, a missing-value text (".", "._", ".A" to ".Z"),
// a word for a missing number (NA, NaN, null, in any case) or empty
// (missing).  Blanks around the text are ignored.  "inf" is a number
// from_chars understands but the host cannot hold, so it becomes the
// ordinary missing value.  False when the text is not a number.
bool parse_number(std::string_view s, double& v) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  if (s.empty() || s == "." || missing_word(s)) {
    v = missing_value('.');
    return true;
  }
  if (s.size() == 2 && s[0] == '.' && (s[1] == '_' || (s[1] >= 'A' && s[1] <= 'Z'))) {
    v = missing_value(s[1]);
    return true;
  }
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') {  // from_chars takes no plus sign, but users' files have them
    ++b;
    if (b == e || *b == '+' || *b == '-') return false;
  }
  double x = 0;
  auto [p, ec] = std::from_chars(b, e, x);
  if (ec != std::errc() || p != e) return false;
  v = std::isfinite(x) ? x : missing_value('.');
  return true;
}

// Writes the text of a numeric value into buf (at least 32 bytes); returns
// its length.  Missing values are told apart by their third byte, as
// everywhere in the host; any other NaN, and infinities, which the host never
// makes, are written as the ordinary missing value.
size_t format_number(double x, char* buf) {
  uint64_t b = std::bit_cast<uint64_t>(x);
  if ((b >> 48) == 0xFFFF) {
    unsigned kind = static_cast<unsigned>(b >> 40) & 0xFF;
    buf[0] = '.';
    if (kind == 0xFF) {
      buf[1] = '_';
      return 2;
    }
    if (kind >= 0xE4 && kind <= 0xFD) {
      buf[1] = static_cast<char>('A' + (0xFD - kind));
      return 2;
    }
    return 1;
  }
  if (!std::isfinite(x)) {
    buf[0] = '.';
    return 1;
  }
  // The shortest text that reads back as exactly this double.
  auto r = std::to_chars(buf, buf + 32, x);
  return static_cast<size_t>(r.ptr - buf);
}

size_t trimmed_length(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return n;
}

// ---- CSV records ---------------------------------------------------------------

// Reads RFC 4180 records one at a time.  Each field is copied into a string
// the caller keeps from record to record, so their storage is reused rather
// than allocated per field.  Lines end in LF or CRLF; a CR not followed by LF
// is an ordinary character of an unquoted field.
class csv_cursor {
 public:
  csv_cursor(const char* b, const char* e) : p_(b), end_(e) {}

  // 1: a record in fields[0..count); 0: no more text; -1: malformed, with the
  // reason in why and its line in err_line.
  int next(std::vector<std::string>& fields, size_t& count, std::string& why, int64_t& err_line) {
    count = 0;
    if (p_ == end_) return 0;
    record_line_ = line_;
    for (;;) {
      if (count == fields.size()) fields.emplace_back();
      std::string& f = fields[count++];
      f.clear();
      if (p_ != end_ && *p_ == '"') {
        int64_t open_line = line_;
        ++p_;
        for (;;) {
          const char* q = static_cast<const char*>(std::memchr(p_, '"', static_cast<size_t>(end_ - p_)));
          if (!q) {
            err_line = open_line;
            why = "a quoted field is never closed (a \" is missing).";
            return -1;
          }
          line_ += std::count(p_, q, '\n');
          f.append(p_, q);
          p_ = q + 1;
          if (p_ != end_ && *p_ == '"') {  // "" inside quotes is one quote
            f.push_back('"');
            ++p_;
            continue;
          }
          break;
        }
        if (p_ != end_ && *p_ != ',' && !at_line_end()) {
          err_line = line_;
          why = "a quoted field is followed by " + shown(std::string_view(p_, 1)) +
                " instead of a comma or the end of the line.";
          return -1;
        }
      } else {
        const char* s = p_;
        while (p_ != end_ && *p_ != ',' && !at_line_end()) ++p_;
        f.assign(s, p_);
      }
      if (p_ == end_) return 1;
      if (*p_ == ',') {
        ++p_;
        continue;
      }
      if (*p_ == '\r') ++p_;
      if (p_ != end_) ++p_;  // the LF
      ++line_;
      return 1;
    }
  }

  int64_t record_line() const { return record_line_; }

 private:
  bool at_line_end() const {
    return *p_ == '\n' || (*p_ == '\r' && (p_ + 1 == end_ || p_[1] == '\n'));
  }

  const char* p_;
  const char* end_;
  int64_t line_ = 1;
  int64_t record_line_ = 1;
};

// ---- the sidecar ----------------------------------------------------------------

// A forward iterator over the sidecar's text that remembers how far the JSON
// parser has read, so that each element can be given the line it stands on.
struct tracking_iterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  tracking_iterator& operator++() {
    ++p;
    if (p > *furthest) *furthest = p;
    return *this;
  }
  tracking_iterator operator++(int) {
    tracking_iterator t = *this;
    ++*this;
    return t;
  }
  bool operator==(const tracking_iterator& o) const { return p == o.p; }
  bool operator!=(const tracking_iterator& o) const { return p != o.p; }
};

// The sidecar parsed, with the line of each element by its JSON pointer.
class sidecar_reader {
 public:
  sidecar_reader(const std::string& path, const std::string& text) : path_(path), text_(text) {}

  // Parses and checks the sidecar into t (columns, labels and indexes);
  // false with the message in err.
  bool read(table& t, std::string& err);

 private:
  struct frame {
    bool array = false;
    std::string path;
    size_t count = 0;
    std::string key;
    std::unordered_set<std::string> keys;
  };

  // Line of the character before the parser's current position: the last
  // character of the token just read (a number is read one character past
  // its end, and that character may be the line feed after it).
  int64_t current_line() {
    const char* last = furthest_ > text_.data() ? furthest_ - 1 : text_.data();
    counted_line_ += std::count(counted_to_, last, '\n');
    counted_to_ = last;
    return counted_line_;
  }
  std::string element_path() {
    if (stack_.empty()) return "";
    frame& f = stack_.back();
    if (f.array) return f.path + "/" + std::to_string(f.count++);
    return f.path + "/" + f.key;
  }
  bool on_event(int depth, json::parse_event_t event, json& parsed);

  int64_t line_of(const std::string& ptr) const {
    auto it = lines_.find(ptr);
    return it == lines_.end() ? 1 : it->second;
  }
  bool fail(const std::string& ptr, const std::string& msg) {
    *err_ = at_line(path_, line_of(ptr)) + msg;
    return false;
  }
  bool check_keys(const json& obj, const std::string& ptr, const std::string& what,
                  std::initializer_list<const char*> allowed);
  bool optional_string(const json& obj, const std::string& ptr, const char* key,
                       const std::string& what, std::string& out);
  static bool as_int(const json& v, int64_t& out);

  const std::string& path_;
  const std::string& text_;
  const char* furthest_ = nullptr;
  const char* counted_to_ = nullptr;
  int64_t counted_line_ = 1;
  std::vector<frame> stack_;
  std::unordered_map<std::string, int64_t> lines_;
  std::string duplicate_key_;
  std::string duplicate_ptr_;
  std::string* err_ = nullptr;
};

bool sidecar_reader::on_event(int, json::parse_event_t event, json& parsed) {
  using ev = json::parse_event_t;
  switch (event) {
    case ev::object_start:
    case ev::array_start: {
      std::string p = element_path();
      lines_[p] = current_line();
      frame f;
      f.array = event == ev::array_start;
      f.path = std::move(p);
      stack_.push_back(std::move(f));
      break;
    }
    case ev::key: {
      frame& f = stack_.back();
      f.key = parsed.get<std::string>();
      // The parser would silently keep the last of two equal keys.
      if (!f.keys.insert(f.key).second && duplicate_ptr_.empty()) {
        duplicate_key_ = f.key;
        duplicate_ptr_ = f.path + "/" + f.key;
        lines_[duplicate_ptr_ + "#dup"] = current_line();
      }
      break;
    }
    case ev::value: {
      std::string p = element_path();
      lines_[p] = current_line();
      break;
    }
    case ev::object_end:
    case ev::array_end:
      stack_.pop_back();
      break;
  }
  return true;
}

bool sidecar_reader::as_int(const json& v, int64_t& out) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    out = u > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(u);
    return true;
  }
  if (v.is_number_integer()) {
    out = v.get<int64_t>();
    return true;
  }
  return false;
}

bool sidecar_reader::check_keys(const json& obj, const std::string& ptr, const std::string& what,
                                std::initializer_list<const char*> allowed) {
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    bool ok = false;
    for (const char* a : allowed) ok = ok || it.key() == a;
    if (!ok) return fail(ptr + "/" + it.key(), what + "unknown key " + shown(it.key()) + ".");
  }
  return true;
}

bool sidecar_reader::optional_string(const json& obj, const std::string& ptr, const char* key,
                                     const std::string& what, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end()) return true;
  if (!it->is_string())
    return fail(ptr + "/" + key, what + "\"" + key + "\" must be a string.");
  out = it->get<std::string>();
  return true;
}

bool sidecar_reader::read(table& t, std::string& err) {
  err_ = &err;
  furthest_ = counted_to_ = text_.data();
  json j;
  try {
    tracking_iterator first{text_.data(), &furthest_};
    tracking_iterator last{text_.data() + text_.size(), &furthest_};
    j = json::parse(first, last,
                    [this](int depth, json::parse_event_t event, json& parsed) {
                      return on_event(depth, event, parsed);
                    });
  } catch (const json::parse_error& e) {
    // e.byte counts the characters read, the offending one last.
    size_t upto = std::min(text_.size(), e.byte > 0 ? size_t(e.byte - 1) : size_t(0));
    int64_t line = 1 + std::count(text_.data(), text_.data() + upto, '\n');
    std::string what = e.what();
    // Keep the parser's own explanation, without its prefix and position.
    size_t colon = what.find(": ");
    if (colon != std::string::npos) what = what.substr(colon + 2);
    err = at_line(path_, line) + "not valid JSON: " + what + ".";
    return false;
  }
  if (!duplicate_ptr_.empty())
    return fail(duplicate_ptr_ + "#dup", "the key " + shown(duplicate_key_) + " appears twice.");

  if (!j.is_object()) return fail("", "the sidecar must be a JSON object.");
  if (!check_keys(j, "", "", {"label", "type", "variables", "indexes"})) return false;
  if (!optional_string(j, "", "label", "", t.label)) return false;
  if (!optional_string(j, "", "type", "", t.type)) return false;

  auto vars = j.find("variables");
  if (vars == j.end()) return fail("", "the sidecar has no \"variables\" list.");
  if (!vars->is_array()) return fail("/variables", "\"variables\" must be a list.");
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < vars->size(); ++i) {
    const json& v = (*vars)[i];
    std::string ptr = "/variables/" + std::to_string(i);
    std::string what = "variable " + std::to_string(i + 1) + ": ";
    if (!v.is_object()) return fail(ptr, what + "must be an object.");
    column c;
    auto name = v.find("name");
    if (name == v.end()) return fail(ptr, what + "has no \"name\".");
    if (!name->is_string() || !valid_name(name->get<std::string>()))
      return fail(ptr + "/name", what + "the name " + (name->is_string() ? shown(name->get<std::string>()) : name->dump()) +
                                     " is not valid (1 to 32 letters, digits or _, not starting with a digit).");
    c.name = name->get<std::string>();
    what = "variable " + c.name + ": ";
    if (!seen.insert(lower(c.name)).second)
      return fail(ptr + "/name", what + "the name appears twice (case is ignored).");
    if (!check_keys(v, ptr, what, {"name", "type", "length", "label", "format", "informat"}))
      return false;
    auto type = v.find("type");
    if (type == v.end()) return fail(ptr, what + "has no \"type\" (\"num\" or \"char\").");
    if (*type == "num") c.type = VAR_NUM;
    else if (*type == "char") c.type = VAR_CHAR;
    else return fail(ptr + "/type", what + "\"type\" must be \"num\" or \"char\".");
    auto len = v.find("length");
    int64_t n = 0;
    if (c.type == VAR_NUM) {
      if (len != v.end() && (!as_int(*len, n) || n != 8))
        return fail(ptr + "/length", what + "a numeric variable has length 8.");
      c.length = 8;
    } else {
      if (len == v.end()) return fail(ptr, what + "a character variable needs a \"length\".");
      if (!as_int(*len, n) || n < 1 || n > kMaxCharLength)
        return fail(ptr + "/length", what + "\"length\" must be a whole number from 1 to 32767.");
      c.length = static_cast<int>(n);
    }
    if (!optional_string(v, ptr, "label", what, c.label)) return false;
    if (!optional_string(v, ptr, "format", what, c.format)) return false;
    if (!optional_string(v, ptr, "informat", what, c.informat)) return false;
    t.columns.push_back(std::move(c));
  }

  auto idx = j.find("indexes");
  if (idx == j.end()) return true;
  if (!idx->is_array()) return fail("/indexes", "\"indexes\" must be a list.");
  std::unordered_set<std::string> index_names;
  for (size_t i = 0; i < idx->size(); ++i) {
    const json& x = (*idx)[i];
    std::string ptr = "/indexes/" + std::to_string(i);
    std::string what = "index " + std::to_string(i + 1) + ": ";
    if (!x.is_object()) return fail(ptr, what + "must be an object.");
    if (!check_keys(x, ptr, what, {"name", "variables", "options"})) return false;
    index_def d;
    auto name = x.find("name");
    if (name == x.end() || !name->is_string() || !valid_name(name->get<std::string>()))
      return fail(name == x.end() ? ptr : ptr + "/name", what + "needs a valid \"name\".");
    d.name = name->get<std::string>();
    what = "index " + d.name + ": ";
    if (!index_names.insert(lower(d.name)).second)
      return fail(ptr + "/name", what + "the name appears twice (case is ignored).");
    auto iv = x.find("variables");
    if (iv == x.end() || !iv->is_array() || iv->empty())
      return fail(iv == x.end() ? ptr : ptr + "/variables",
                  what + "\"variables\" must be a list of at least one variable.");
    std::unordered_set<std::string> in_index;
    for (size_t k = 0; k < iv->size(); ++k) {
      const json& e = (*iv)[k];
      std::string eptr = ptr + "/variables/" + std::to_string(k);
      if (!e.is_string()) return fail(eptr, what + "its variables must be names.");
      std::string vn = e.get<std::string>();
      bool known = std::any_of(t.columns.begin(), t.columns.end(),
                               [&](const column& c) { return same_name(c.name, vn); });
      if (!known) return fail(eptr, what + shown(vn) + " is not a variable of the data set.");
      if (!in_index.insert(lower(vn)).second)
        return fail(eptr, what + shown(vn) + " is named twice.");
      d.vars.push_back(std::move(vn));
    }
    auto opt = x.find("options");
    if (opt != x.end()) {
      int64_t o = 0;
      if (!as_int(*opt, o) || o < 0 || o > INT_MAX)
        return fail(ptr + "/options", what + "\"options\" must be a whole number, 0 or more.");
      d.options = static_cast<int>(o);
    }
    t.indexes.push_back(std::move(d));
  }
  return true;
}

// ---- reading ---------------------------------------------------------------------

// What one pass over a column tells about its type when there is no sidecar.
struct column_guess {
  bool numeric = true;
  size_t longest = 0;
  int64_t too_long_line = 0;  // first line whose field exceeds the character maximum
  std::string why_character;  // the first field that is not a number, and where
};

bool header_names(const std::vector<std::string>& f, size_t n, const std::string& path,
                  int64_t line, std::string& err) {
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < n; ++i) {
    if (f[i].empty()) {
      err = at_line(path, line) + "column " + std::to_string(i + 1) +
            " of the header row has no variable name.";
      return false;
    }
    if (!valid_name(f[i])) {
      err = at_line(path, line) + "the header names " + shown(f[i]) +
            ", which is not a valid variable name (1 to 32 letters, digits or _, not starting "
            "with a digit).";
      return false;
    }
    if (!seen.insert(lower(f[i])).second) {
      err = at_line(path, line) + "the header names " + shown(f[i]) +
            " twice (case is ignored).";
      return false;
    }
  }
  return true;
}

bool ragged(size_t n, size_t want, const std::string& path, int64_t line, std::string& err) {
  if (n == want) return false;
  err = at_line(path, line) + "the row has " + count_of(n, "field") + " but the header has " +
        std::to_string(want) + ".";
  return true;
}

// Reads the records after the header into t.rows, whose columns are set.
bool read_rows(csv_cursor& cur, const std::string& path, table& t, int64_t expected_rows,
               std::string& err) {
  t.layout();
  const size_t ncol = t.columns.size();
  const size_t reclen = static_cast<size_t>(t.record_length);
  if (expected_rows > 0) t.rows.reserve(static_cast<size_t>(expected_rows) * reclen);
  std::vector<std::string> f;
  size_t n = 0;
  std::string why;
  int64_t bad_line = 0;
  for (;;) {
    int r = cur.next(f, n, why, bad_line);
    if (r < 0) {
      err = at_line(path, bad_line) + why;
      return false;
    }
    if (r == 0) return true;
    int64_t line = cur.record_line();
    if (ragged(n, ncol, path, line, err)) return false;
    size_t base = t.rows.size();
    t.rows.resize(base + reclen);
    unsigned char* rec = t.rows.data() + base;
    for (size_t i = 0; i < ncol; ++i) {
      const column& c = t.columns[i];
      const std::string& v = f[i];
      unsigned char* at = rec + c.offset;
      if (c.type == VAR_NUM) {
        double d;
        if (!parse_number(v, d)) {
          err = at_line(path, line) + shown(v) + " is not a number (variable " + c.name + ").";
          return false;
        }
        std::memcpy(at, &d, sizeof d);
      } else {
        size_t len = trimmed_length(v);
        if (len > static_cast<size_t>(c.length)) {
          err = at_line(path, line) + "the value of " + c.name + " is " + std::to_string(len) +
                " bytes long, more than its length " + std::to_string(c.length) + ".";
          return false;
        }
        std::memcpy(at, v.data(), len);
        std::memset(at + len, ' ', static_cast<size_t>(c.length) - len);
      }
    }
  }
}

int read_member(const std::string& dir, const std::string& member, table& out, std::string& err) {
  if (!valid_name(member)) {
    err = bad_member(member);
    return 1;
  }
  const std::string base = lower(member);
  std::string csv_name, meta_name;
  int found = pick_file(dir, base + kCsvSuffix, csv_name, err);
  if (found < 0) return 1;
  if (found == 0) {
    err = join(dir, base + kCsvSuffix) + ": the data set " + member + " does not exist.";
    return 1;
  }
  int has_meta = pick_file(dir, base + kMetaSuffix, meta_name, err);
  if (has_meta < 0) return 1;

  table t;
  t.plain_csv = !has_meta;
  if (has_meta) {
    std::string meta_path = join(dir, meta_name), text;
    if (read_whole_file(meta_path, text, err)) return 1;
    sidecar_reader sr(meta_path, text);
    if (!sr.read(t, err)) return 1;
  }

  const std::string path = join(dir, csv_name);
  std::string text;
  if (read_whole_file(path, text, err)) return 1;
  // Spreadsheet programs often begin a UTF-8 file with a byte-order mark;
  // it is not part of the first variable's name.
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  csv_cursor cur(text.data() + start, text.data() + text.size());
  std::vector<std::string> f;
  size_t n = 0;
  std::string why;
  int64_t bad_line = 0;
  int r = cur.next(f, n, why, bad_line);
  if (r < 0) {
    err = at_line(path, bad_line) + why;
    return 1;
  }
  if (r == 0) {
    // Only a data set with no variables at all is written as an empty file.
    if (has_meta && t.columns.empty()) {
      t.layout();
      out = std::move(t);
      return 0;
    }
    err = at_line(path, 1) + "the file is empty: there is no header row of variable names.";
    return 1;
  }
  const int64_t header_line = cur.record_line();

  int64_t rows = 0;
  if (has_meta) {
    if (n != t.columns.size()) {
      err = at_line(path, header_line) + "the header row has " + count_of(n, "name") +
            " but " + join(dir, meta_name) + " declares " +
            count_of(t.columns.size(), "variable") + ".";
      return 1;
    }
    for (size_t i = 0; i < n; ++i) {
      if (!same_name(f[i], t.columns[i].name)) {
        err = at_line(path, header_line) + "column " + std::to_string(i + 1) +
              " of the header row is " + shown(f[i]) + " but " + join(dir, meta_name) +
              " declares " + shown(t.columns[i].name) + ".";
        return 1;
      }
    }
  } else {
    if (!header_names(f, n, path, header_line, err)) return 1;
    for (size_t i = 0; i < n; ++i) {
      column c;
      c.name = f[i];
      t.columns.push_back(std::move(c));
    }
    // First pass: the types, from every field of each column.
    std::vector<column_guess> g(n);
    csv_cursor scan = cur;
    for (;;) {
      int s = scan.next(f, n, why, bad_line);
      if (s < 0) {
        err = at_line(path, bad_line) + why;
        return 1;
      }
      if (s == 0) break;
      int64_t line = scan.record_line();
      if (ragged(n, t.columns.size(), path, line, err)) return 1;
      ++rows;
      for (size_t i = 0; i < n; ++i) {
        double d;
        size_t len = trimmed_length(f[i]);
        bool number = g[i].numeric && parse_number(f[i], d);
        if (!number && g[i].numeric) {
          g[i].numeric = false;
          g[i].why_character = "observation " + std::to_string(rows) + " (line " +
                               std::to_string(line) + " of " + path + ") holds " + shown(f[i]) +
                               ", which is not a number";
        }
        if (len > kMaxCharLength && g[i].too_long_line == 0) g[i].too_long_line = line;
        if (!g[i].numeric && g[i].too_long_line) {
          err = at_line(path, g[i].too_long_line) + "the value of " + t.columns[i].name +
                " is longer than 32767 bytes.";
          return 1;
        }
        g[i].longest = std::max(g[i].longest, len);
      }
    }
    for (size_t i = 0; i < t.columns.size(); ++i) {
      column& c = t.columns[i];
      c.type = g[i].numeric ? VAR_NUM : VAR_CHAR;
      c.length = g[i].numeric ? 8 : static_cast<int>(std::max<size_t>(g[i].longest, 1));
      c.why_character = std::move(g[i].why_character);
    }
  }
  if (!read_rows(cur, path, t, rows, err)) return 1;
  out = std::move(t);
  return 0;
}

// ---- writing ---------------------------------------------------------------------

// A file written through a buffer, remembering the first failure so that the
// caller checks once at the end; nothing is written after a failure.
class out_file {
 public:
  ~out_file() {
    if (fd_ >= 0) ::close(fd_);
  }
  // 0, or the errno of the failure.
  int open(const std::string& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) return errno_ = errno;
    buf_.reserve(kBuffer);
    return 0;
  }
  void put(const char* s, size_t n) {
    if (errno_) return;
    buf_.append(s, n);
    if (buf_.size() >= kBuffer) flush();
  }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void put(char c) { put(&c, 1); }
  // Flushes and closes; 0, or the errno of the first failure.
  int close() {
    flush();
    if (fd_ >= 0 && ::close(fd_) != 0 && !errno_) errno_ = errno;
    fd_ = -1;
    return errno_;
  }

 private:
  static constexpr size_t kBuffer = 1 << 16;
  void flush() {
    size_t done = 0;
    while (!errno_ && done < buf_.size()) {
      ssize_t w = ::write(fd_, buf_.data() + done, buf_.size() - done);
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) errno_ = errno;
      else done += static_cast<size_t>(w);
    }
    buf_.clear();
  }
  int fd_ = -1;
  int errno_ = 0;
  std::string buf_;
};

// Why a table cannot be written, or empty: what the reader would refuse is
// refused here too, so that every data set written can be read back.
std::string table_problem(const table& t) {
  if (t.record_length < 0) return "the record length is negative.";
  std::unordered_set<std::string> names;
  for (size_t i = 0; i < t.columns.size(); ++i) {
    const column& c = t.columns[i];
    std::string what = "variable " + std::to_string(i + 1) + " (" + shown(c.name) + ") ";
    if (!valid_name(c.name)) return what + "does not have a valid name.";
    if (!names.insert(lower(c.name)).second) return what + "has the name of an earlier variable.";
    if (c.type == VAR_NUM) {
      if (c.length != 8) return what + "is numeric but its length is not 8.";
    } else if (c.type == VAR_CHAR) {
      if (c.length < 1 || c.length > kMaxCharLength)
        return what + "is character with a length outside 1 to 32767.";
    } else {
      return what + "has an unknown type.";
    }
    if (c.offset < 0 || c.offset > t.record_length - c.length)
      return what + "does not lie within the record.";
  }
  if (t.record_length == 0 ? !t.rows.empty() : t.rows.size() % size_t(t.record_length) != 0)
    return "the rows are not a whole number of records.";
  if (t.columns.empty() && !t.rows.empty()) return "it has rows but no variables.";
  std::unordered_set<std::string> index_names;
  for (const index_def& d : t.indexes) {
    std::string what = "index " + shown(d.name) + " ";
    if (!valid_name(d.name)) return what + "does not have a valid name.";
    if (!index_names.insert(lower(d.name)).second) return what + "has the name of an earlier index.";
    if (d.vars.empty()) return what + "has no variables.";
    std::unordered_set<std::string> in_index;
    for (const std::string& v : d.vars) {
      bool known = std::any_of(t.columns.begin(), t.columns.end(),
                               [&](const column& c) { return same_name(c.name, v); });
      if (!known) return what + "names " + shown(v) + ", which is not a variable.";
      if (!in_index.insert(lower(v)).second) return what + "names " + shown(v) + " twice.";
    }
    if (d.options < 0) return what + "has negative options.";
  }
  return {};
}

// The sidecar's text.  Throws nlohmann's type_error when a label or format is
// not valid UTF-8, which JSON cannot carry.
std::string sidecar_text(const table& t) {
  json j = json::object();
  j["label"] = t.label;
  j["type"] = t.type;
  json vars = json::array();
  for (const column& c : t.columns) {
    json v = json::object();
    v["name"] = c.name;
    v["type"] = c.type == VAR_NUM ? "num" : "char";
    v["length"] = c.length;
    v["label"] = c.label;
    v["format"] = c.format;
    v["informat"] = c.informat;
    vars.push_back(std::move(v));
  }
  j["variables"] = std::move(vars);
  json idx = json::array();
  for (const index_def& d : t.indexes) {
    json x = json::object();
    x["name"] = d.name;
    x["variables"] = d.vars;
    x["options"] = d.options;
    idx.push_back(std::move(x));
  }
  j["indexes"] = std::move(idx);
  return j.dump(2) + "\n";
}

void write_csv(out_file& f, const table& t) {
  for (size_t i = 0; i < t.columns.size(); ++i) {
    if (i) f.put(',');
    f.put(t.columns[i].name);
  }
  if (!t.columns.empty()) f.put('\n');
  char num[32];
  for (int64_t r = 0; r < t.nobs(); ++r) {
    const unsigned char* rec = t.row(r);
    for (size_t i = 0; i < t.columns.size(); ++i) {
      const column& c = t.columns[i];
      if (i) f.put(',');
      if (c.type == VAR_NUM) {
        double d;
        std::memcpy(&d, rec + c.offset, sizeof d);
        f.put(num, format_number(d, num));
        continue;
      }
      std::string_view v(reinterpret_cast<const char*>(rec + c.offset), size_t(c.length));
      v = v.substr(0, trimmed_length(v));
      if (v.find_first_of(",\"\r\n") == std::string_view::npos) {
        f.put(v);
        continue;
      }
      f.put('"');
      for (size_t k = 0; k < v.size();) {
        size_t q = v.find('"', k);
        if (q == std::string_view::npos) {
          f.put(v.substr(k));
          break;
        }
        f.put(v.substr(k, q + 1 - k));
        f.put('"');
        k = q + 1;
      }
      f.put('"');
    }
    f.put('\n');
  }
}

// Removes other spellings of a member's files ("Prices.csv" once "prices.csv"
// has replaced it), so that one data set has one set of files.  A spelling
// that is the very file just written (a case-blind file system) is kept.
void remove_other_spellings(const std::string& dir, const std::string& want) {
  struct stat mine;
  if (::stat(join(dir, want).c_str(), &mine) != 0) return;
  for (const std::string& name : spellings(dir, want)) {
    if (name == want) continue;
    struct stat st;
    std::string p = join(dir, name);
    if (::stat(p.c_str(), &st) == 0 && st.st_dev == mine.st_dev && st.st_ino == mine.st_ino)
      continue;
    ::unlink(p.c_str());
  }
}

int write_member(const std::string& dir, const std::string& member, const table& t,
                 std::string& err) {
  if (!valid_name(member)) {
    err = bad_member(member);
    return 1;
  }
  const std::string base = lower(member);
  const std::string csv_path = join(dir, base + kCsvSuffix);
  const std::string meta_path = join(dir, base + kMetaSuffix);
  std::string problem = table_problem(t);
  if (!problem.empty()) {
    err = csv_path + ": cannot write the data set: " + problem;
    return 1;
  }
  std::string meta;
  try {
    meta = sidecar_text(t);
  } catch (const json::type_error&) {
    err = meta_path + ": cannot write the data set: a label, type or format is not valid UTF-8.";
    return 1;
  }

  const std::string pid = std::to_string(::getpid());
  const std::string csv_tmp = csv_path + ".tmp-" + pid;
  const std::string meta_tmp = meta_path + ".tmp-" + pid;
  auto discard = [&] {
    ::unlink(csv_tmp.c_str());
    ::unlink(meta_tmp.c_str());
  };

  {
    out_file f;
    if (int e = f.open(csv_tmp)) {
      err = sys_error(csv_tmp, "cannot create", e);
      discard();
      return 1;
    }
    write_csv(f, t);
    if (int e = f.close()) {
      err = sys_error(csv_tmp, "cannot write", e);
      discard();
      return 1;
    }
  }
  {
    out_file f;
    if (int e = f.open(meta_tmp)) {
      err = sys_error(meta_tmp, "cannot create", e);
      discard();
      return 1;
    }
    f.put(meta);
    if (int e = f.close()) {
      err = sys_error(meta_tmp, "cannot write", e);
      discard();
      return 1;
    }
  }

  // The sidecar goes first.  Should the CSV then fail to go in, the old
  // sidecar must come back, so a hard link keeps it until the end.  Where
  // links are not possible it is moved aside instead.
  const std::string saved = meta_path + ".old-" + pid;
  enum { no_old, linked, moved } old = no_old;
  struct stat st;
  if (::lstat(meta_path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) {
    ::unlink(saved.c_str());  // a leftover of an earlier process with this pid
    if (::link(meta_path.c_str(), saved.c_str()) == 0) {
      old = linked;
    } else if (::rename(meta_path.c_str(), saved.c_str()) == 0) {
      old = moved;
    } else {
      err = sys_error(meta_path, "cannot keep the previous sidecar while replacing it", errno);
      discard();
      return 1;
    }
  }
  auto restore_meta = [&]() -> bool {
    if (old == no_old) return ::unlink(meta_path.c_str()) == 0 || errno == ENOENT;
    return ::rename(saved.c_str(), meta_path.c_str()) == 0;
  };

  if (::rename(meta_tmp.c_str(), meta_path.c_str()) != 0) {
    err = sys_error(meta_path, "cannot replace", errno);
    if (old == moved) ::rename(saved.c_str(), meta_path.c_str());
    else if (old == linked) ::unlink(saved.c_str());
    discard();
    return 1;
  }
  if (::rename(csv_tmp.c_str(), csv_path.c_str()) != 0) {
    err = sys_error(csv_path, "cannot replace", errno);
    if (!restore_meta())
      err += old == no_old ? " The new sidecar " + meta_path + " could not be removed."
                           : " The previous sidecar is kept as " + saved + ".";
    discard();
    return 1;
  }
  if (old != no_old) ::unlink(saved.c_str());
  remove_other_spellings(dir, base + kCsvSuffix);
  remove_other_spellings(dir, base + kMetaSuffix);
  return 0;
}

int delete_member(const std::string& dir, const std::string& member, std::string& err) {
  if (!valid_name(member)) {
    err = bad_member(member);
    return 1;
  }
  const std::string base = lower(member);
  std::vector<std::string> csvs = spellings(dir, base + kCsvSuffix);
  if (csvs.empty()) {
    err = join(dir, base + kCsvSuffix) + ": the data set " + member + " does not exist.";
    return 1;
  }
  // The CSV first: once it is gone the data set is gone, and a sidecar left
  // behind by a failure below is overwritten by the next write.
  for (const std::string& name : csvs) {
    std::string p = join(dir, name);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      err = sys_error(p, "cannot delete", errno);
      return 1;
    }
  }
  for (const std::string& name : spellings(dir, base + kMetaSuffix)) {
    std::string p = join(dir, name);
    if (::unlink(p.c_str()) != 0 && errno != ENOENT) {
      err = sys_error(p, "cannot delete", errno);
      return 1;
    }
  }
  return 0;
}

}  // namespace

// Nothing may escape to the caller: a failed allocation or a library
// exception becomes an ordinary error.

int store_read(const std::string& dir, const std::string& member, table& out, std::string& err) {
  try {
    return read_member(dir, member, out, err);
  } catch (const std::exception& e) {
    err = join(dir, lower(member) + kCsvSuffix) + ": cannot read the data set: " + e.what();
    return 1;
  }
}

int store_write(const std::string& dir, const std::string& member, const table& t,
                std::string& err) {
  try {
    return write_member(dir, member, t, err);
  } catch (const std::exception& e) {
    err = join(dir, lower(member) + kCsvSuffix) + ": cannot write the data set: " + e.what();
    return 1;
  }
}

bool store_exists(const std::string& dir, const std::string& member) {
  try {
    if (!valid_name(member)) return false;
    std::string want = lower(member) + kCsvSuffix;
    return is_regular(join(dir, want)) || !spellings(dir, want).empty();
  } catch (const std::exception&) {
    return false;
  }
}

int store_delete(const std::string& dir, const std::string& member, std::string& err) {
  try {
    return delete_member(dir, member, err);
  } catch (const std::exception& e) {
    err = join(dir, lower(member) + kCsvSuffix) + ": cannot delete the data set: " + e.what();
    return 1;
  }
}

std::vector<std::string> store_members(const std::string& dir) {
  std::vector<std::string> r;
  try {
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : fs::path(dir), ec), end;
    const size_t suffix = std::strlen(kCsvSuffix);
    for (; !ec && it != end; it.increment(ec)) {
      std::string name = lower(it->path().filename().string());
      if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kCsvSuffix) != 0)
        continue;
      std::string stem = name.substr(0, name.size() - suffix);
      if (valid_name(stem) && is_regular(join(dir, it->path().filename().string())))
        r.push_back(std::move(stem));
    }
    std::sort(r.begin(), r.end());
    r.erase(std::unique(r.begin(), r.end()), r.end());
  } catch (const std::exception&) {
    r.clear();
  }
  return r;
}

bool store_valid_name(const std::string& name) { return valid_name(name); }

std::string store_file_name(const std::string& member, store_file which) {
  return lower(member) + (which == store_file::records ? kCsvSuffix : kMetaSuffix);
}

}  // namespace zok::data
