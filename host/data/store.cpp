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
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/safe_file.h"
#include "data/table.h"
#include "data/whole_file.h"
#include "text.h"
#include "zok/host.h"
#include "zok/log.h"

namespace zok::data {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr int kMaxNameLength = 32;
constexpr int kMaxCharLength = 32767;
constexpr const char* kCsvSuffix = ".csv";
constexpr const char* kMetaSuffix = ".meta.json";

// ---- names ------------------------------------------------------------------

// Names and file names are compared in ASCII (text.h), whatever the
// process locale is.
bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
    if (equal_case_blind(name, want) && is_regular(join(dir, name))) r.push_back(std::move(name));
  }
  std::sort(r.begin(), r.end());
  return r;
}

std::string ambiguous(const std::string& dir, const std::string& want,
                      const std::vector<std::string>& names) {
  return join(dir, want) + ": more than one file matches when case is ignored (" + names[0] +
         ", " + names[1] + "); rename or remove all but one.";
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
    err = ambiguous(dir, want, names);
    return -1;
  }
  found = names[0];
  return 1;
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
  return equal_case_blind(s, "na") || equal_case_blind(s, "nan") || equal_case_blind(s, "null");
}

// Whether the decimal number [b, e), which from_chars found out of range,
// is so close to zero that it rounds to it (rather than being too large):
// its decimal exponent, with the point after its first significant digit,
// is negative.
bool underflows(const char* b, const char* e) {
  const char* p = b;
  if (p != e && (*p == '-' || *p == '+')) ++p;
  int64_t lead = 0;  // digits from the first significant one to the point
  bool seen = false, point = false;
  int64_t zeros_after_point = 0;
  for (; p != e && *p != 'e' && *p != 'E'; ++p) {
    if (*p == '.') {
      point = true;
      continue;
    }
    if (!seen && *p == '0') {
      if (point) ++zeros_after_point;
      continue;
    }
    if (!seen) {
      seen = true;
      if (point) lead = -zeros_after_point;
    }
    if (seen && !point) ++lead;
  }
  if (!seen) return true;  // all zeros: never out of range, but zero all the same
  int64_t exp = 0;
  bool negative = false;
  if (p != e) {
    ++p;
    if (p != e && (*p == '-' || *p == '+')) negative = *p++ == '-';
    for (; p != e; ++p) exp = std::min<int64_t>(exp * 10 + (*p - '0'), int64_t(1) << 40);
  }
  return (negative ? -exp : exp) + lead - 1 < 0;
}

// A numeric field: a number, a missing-value text (".", "._", ".A" to ".Z"),
// a word for a missing number (NA, NaN, null, in any case) or empty
// (missing).  Blanks around the text are ignored.  A number beyond the
// range of a double (1e999, and "inf", which from_chars understands) is one
// the host cannot hold: it becomes the ordinary missing value, and *beyond
// is set so that the reader can say so.  False when the text is not a
// number.
bool parse_number(std::string_view s, double& v, bool* beyond = nullptr) {
  if (beyond) *beyond = false;
  s = trim_both(s, " \t");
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
  if (p != e) return false;
  if (ec == std::errc::result_out_of_range) {
    // A number too small for a double (1e-400) is zero; one too large is
    // beyond what the host can hold.
    x = underflows(b, e) ? (s.front() == '-' ? -0.0 : 0.0) : HUGE_VAL;
  } else if (ec != std::errc()) {
    return false;
  }
  if (std::isfinite(x)) {
    v = x;
  } else {
    v = missing_value('.');
    if (beyond) *beyond = true;
  }
  return true;
}

// Writes the text of a numeric value into buf (at least 32 bytes); returns
// its length.  Missing values are told apart by their third byte, as
// everywhere in the host; any other NaN, and infinities, which the host never
// makes, are written as the ordinary missing value.
size_t format_number(double x, char* buf) {
  uint64_t b = std::bit_cast<uint64_t>(x);
  if (host_is_missing(x)) {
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

// ---- CSV records ---------------------------------------------------------------

// Reads RFC 4180 records one at a time.  Each field is copied into a string
// the caller keeps from record to record, so their storage is reused rather
// than allocated per field.  Lines end in LF or CRLF; a CR not followed by LF
// is an ordinary character of an unquoted field.
class csv_cursor {
 public:
  csv_cursor(const char* b, const char* e) : p_(b), end_(e), tail_(trailing_line_ends(b, e)) {}

  // 1: a record in fields[0..count); 0: no more text; -1: malformed, with the
  // reason in why and its line in err_line.
  int next(std::vector<std::string>& fields, size_t& count, std::string& why, int64_t& err_line) {
    count = 0;
    if (p_ == end_ || only_line_ends()) return 0;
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
  // Empty lines at the end of the file are not records: editors and
  // spreadsheet exports leave them.  (A one-column data set writes an empty
  // value as "", so none of its records is an empty line.)
  bool only_line_ends() const { return p_ >= tail_; }
  static const char* trailing_line_ends(const char* b, const char* e) {
    while (e != b && e[-1] == '\n') {
      --e;
      if (e != b && e[-1] == '\r') --e;
    }
    return e;
  }

  bool at_line_end() const {
    return *p_ == '\n' || (*p_ == '\r' && (p_ + 1 == end_ || p_[1] == '\n'));
  }

  const char* p_;
  const char* end_;
  const char* tail_;  // where the empty lines at the end begin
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

// The sidecar read in one pass: the JSON parser's events build the table's
// attributes as they come, so time and memory are linear in the sidecar.
// The layout allows no nesting beyond an index's list of variables, so a
// deeper document is refused at its first level too many.  The first fault
// ends the reading, with the line it stands on.
class sidecar_reader {
 public:
  sidecar_reader(const std::string& path, const std::string& text) : path_(path), text_(text) {}

  // Parses and checks the sidecar into t (columns, labels and indexes);
  // false with the message in err.
  bool read(table& t, std::string& err);

  // The parser's events (nlohmann's SAX interface).
  bool null() { return value(kind::other, "null"); }
  bool boolean(bool b) { return value(kind::other, b ? "true" : "false"); }
  bool number_integer(json::number_integer_t v) {
    number_ = v;
    return value(kind::integer, std::to_string(v));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    number_ = v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v);
    return value(kind::integer, std::to_string(v));
  }
  bool number_float(json::number_float_t, const std::string& s) { return value(kind::other, s); }
  bool string(std::string& s) {
    text_value_ = std::move(s);
    return value(kind::text, "");
  }
  bool binary(json::binary_t&) { return value(kind::other, "a binary value"); }
  bool start_object(size_t);
  bool key(std::string& k);
  bool end_object();
  bool start_array(size_t);
  bool end_array();
  bool parse_error(size_t position, const std::string& token, const json::exception& ex);

 private:
  enum class kind { text, integer, other, object, array };
  enum class level { top, root, variables, variable, indexes, index, index_variables };
  // Bits of the keys an object has had.
  enum : unsigned { k_name = 1, k_type = 2, k_length = 4, k_label = 8, k_format = 16,
                    k_informat = 32, k_variables = 64, k_options = 128, k_indexes = 256 };

  struct index_read {
    index_def d;
    int64_t line = 1;                  // of the object
    std::vector<int64_t> var_lines;    // of each variable's name
  };

  // Line of the character before the parser's current position: the last
  // character of the token just read (a number is read one character past
  // its end, and that character may be the line feed after it).
  int64_t current_line() {
    const char* last = furthest_ > text_.data() ? furthest_ - 1 : text_.data();
    if (last > counted_to_) {
      counted_line_ += std::count(counted_to_, last, '\n');
      counted_to_ = last;
    }
    return counted_line_;
  }
  bool fail(int64_t line, const std::string& msg) {
    if (err_->empty()) *err_ = at_line(path_, line) + msg;
    return false;
  }
  // How messages name the object being read: "variable 2: ", "variable b: ".
  std::string what() const;
  bool value(kind k, const std::string& shown_value);
  bool root_value(kind k);
  bool variable_value(kind k, const std::string& shown_value);
  bool index_value(kind k, const std::string& shown_value);
  bool string_attribute(kind k, std::string& out);
  bool finish_variable();
  bool finish_index();
  bool check_indexes(table& t);

  const std::string& path_;
  const std::string& text_;
  const char* furthest_ = nullptr;
  const char* counted_to_ = nullptr;
  int64_t counted_line_ = 1;
  std::string* err_ = nullptr;
  table* t_ = nullptr;

  level level_ = level::top;
  std::string key_;          // the key whose value comes next
  int64_t key_line_ = 1;
  unsigned keys_ = 0;        // keys of the object being read
  unsigned root_keys_ = 0;
  int64_t number_ = 0;       // the integer just read
  std::string text_value_;   // the text just read
  size_t count_ = 0;         // objects read in the current list
  column var_;
  int64_t var_line_ = 1, name_line_ = 1, type_line_ = 1, length_line_ = 1;
  int64_t length_ = 0;
  bool length_integer_ = false;
  std::string type_;
  std::unordered_set<std::string> names_;  // lower case
  index_read index_;
  std::vector<index_read> indexes_;
};

std::string sidecar_reader::what() const {
  if (level_ == level::variable)
    return var_.name.empty() ? "variable " + std::to_string(count_) + ": "
                             : "variable " + var_.name + ": ";
  if (level_ == level::index || level_ == level::index_variables)
    return index_.d.name.empty() ? "index " + std::to_string(count_) + ": "
                                 : "index " + index_.d.name + ": ";
  return "";
}

bool sidecar_reader::start_object(size_t) {
  switch (level_) {
    case level::top:
      level_ = level::root;
      keys_ = 0;
      return true;
    case level::variables:
      ++count_;
      level_ = level::variable;
      keys_ = 0;
      var_ = column();
      type_.clear();
      var_line_ = current_line();
      return true;
    case level::indexes:
      ++count_;
      level_ = level::index;
      keys_ = 0;
      index_ = index_read();
      index_.line = current_line();
      return true;
    default:
      return value(kind::object, "");
  }
}

bool sidecar_reader::start_array(size_t) {
  if (level_ == level::root && key_ == "variables") {
    level_ = level::variables;
    count_ = 0;
    return true;
  }
  if (level_ == level::root && key_ == "indexes") {
    level_ = level::indexes;
    count_ = 0;
    return true;
  }
  if (level_ == level::index && key_ == "variables") {
    level_ = level::index_variables;
    return true;
  }
  return value(kind::array, "");
}

bool sidecar_reader::end_array() {
  switch (level_) {
    case level::variables:
    case level::indexes:
      level_ = level::root;
      keys_ = root_keys_;
      return true;
    case level::index_variables:
      level_ = level::index;
      if (index_.d.vars.empty())
        return fail(key_line_, what() + "\"variables\" must be a list of at least one variable.");
      return true;
    default:
      return true;  // every other list was refused at its start
  }
}

bool sidecar_reader::end_object() {
  switch (level_) {
    case level::root:
      level_ = level::top;
      root_keys_ = keys_;
      return true;
    case level::variable:
      if (!finish_variable()) return false;
      level_ = level::variables;
      return true;
    case level::index:
      if (!finish_index()) return false;
      level_ = level::indexes;
      return true;
    default:
      return true;
  }
}

bool sidecar_reader::key(std::string& k) {
  key_line_ = current_line();
  key_ = std::move(k);
  struct allowed {
    const char* name;
    unsigned bit;
  };
  static constexpr allowed root_keys[] = {
      {"label", k_label}, {"type", k_type}, {"variables", k_variables}, {"indexes", k_indexes}};
  static constexpr allowed variable_keys[] = {{"name", k_name},   {"type", k_type},
                                              {"length", k_length}, {"label", k_label},
                                              {"format", k_format}, {"informat", k_informat}};
  static constexpr allowed index_keys[] = {
      {"name", k_name}, {"variables", k_variables}, {"options", k_options}};
  std::span<const allowed> keys = level_ == level::root       ? std::span<const allowed>(root_keys)
                                  : level_ == level::variable ? std::span<const allowed>(variable_keys)
                                                              : std::span<const allowed>(index_keys);
  for (const allowed& a : keys) {
    if (key_ != a.name) continue;
    // The parser would silently keep the last of two equal keys.
    if (keys_ & a.bit) return fail(key_line_, what() + "the key " + shown(key_) + " appears twice.");
    keys_ |= a.bit;
    if (level_ == level::root) root_keys_ = keys_;
    return true;
  }
  return fail(key_line_, what() + "unknown key " + shown(key_) + ".");
}

bool sidecar_reader::value(kind k, const std::string& shown_value) {
  switch (level_) {
    case level::top:
      return fail(current_line(), "the sidecar must be a JSON object.");
    case level::root:
      return root_value(k);
    case level::variables:
      ++count_;
      return fail(current_line(), "variable " + std::to_string(count_) + ": must be an object.");
    case level::indexes:
      ++count_;
      return fail(current_line(), "index " + std::to_string(count_) + ": must be an object.");
    case level::variable:
      return variable_value(k, shown_value);
    case level::index:
    case level::index_variables:
      return index_value(k, shown_value);
  }
  return false;
}

bool sidecar_reader::string_attribute(kind k, std::string& out) {
  if (k != kind::text) return fail(key_line_, what() + "\"" + key_ + "\" must be a string.");
  if (text_value_.size() > size_t(kMaxCharLength))
    return fail(key_line_, what() + "\"" + key_ + "\" is longer than 32767 bytes.");
  out = std::move(text_value_);
  return true;
}

bool sidecar_reader::root_value(kind k) {
  if (key_ == "label") return string_attribute(k, t_->label);
  if (key_ == "type") return string_attribute(k, t_->type);
  if (key_ == "variables") return fail(key_line_, "\"variables\" must be a list.");
  return fail(key_line_, "\"indexes\" must be a list.");
}

bool sidecar_reader::variable_value(kind k, const std::string& shown_value) {
  const int64_t line = current_line();
  if (key_ == "name") {
    name_line_ = line;
    if (k != kind::text || !valid_name(text_value_))
      return fail(line, what() + "the name " +
                            (k == kind::text ? shown(text_value_)
                             : k == kind::object ? std::string("{...}")
                             : k == kind::array  ? std::string("[...]")
                                                 : shown_value) +
                            " is not valid (1 to 32 letters, digits or _, not starting with a "
                            "digit).");
    var_.name = std::move(text_value_);
    if (!names_.insert(lower(var_.name)).second)
      return fail(line, what() + "the name appears twice (case is ignored).");
    return true;
  }
  if (key_ == "type") {
    type_line_ = line;
    type_ = k == kind::text ? text_value_ : std::string("?");
    if (type_ != "num" && type_ != "char")
      return fail(line, what() + "\"type\" must be \"num\" or \"char\".");
    return true;
  }
  if (key_ == "length") {
    length_line_ = line;
    length_integer_ = k == kind::integer;
    length_ = number_;
    return true;
  }
  if (key_ == "label") return string_attribute(k, var_.label);
  if (key_ == "format") return string_attribute(k, var_.format);
  return string_attribute(k, var_.informat);
}

bool sidecar_reader::finish_variable() {
  if (!(keys_ & k_name)) return fail(var_line_, what() + "has no \"name\".");
  if (!(keys_ & k_type)) return fail(var_line_, what() + "has no \"type\" (\"num\" or \"char\").");
  if (type_ == "num") {
    var_.type = VAR_NUM;
    if ((keys_ & k_length) && (!length_integer_ || length_ != 8))
      return fail(length_line_, what() + "a numeric variable has length 8.");
    var_.length = 8;
  } else {
    var_.type = VAR_CHAR;
    if (!(keys_ & k_length))
      return fail(var_line_, what() + "a character variable needs a \"length\".");
    if (!length_integer_ || length_ < 1 || length_ > kMaxCharLength)
      return fail(length_line_, what() + "\"length\" must be a whole number from 1 to 32767.");
    var_.length = static_cast<int>(length_);
  }
  t_->columns.push_back(std::move(var_));
  var_ = column();
  return true;
}

bool sidecar_reader::index_value(kind k, const std::string& shown_value) {
  const int64_t line = current_line();
  if (level_ == level::index_variables) {
    if (k != kind::text) return fail(line, what() + "its variables must be names.");
    index_.d.vars.push_back(std::move(text_value_));
    index_.var_lines.push_back(line);
    return true;
  }
  if (key_ == "name") {
    if (k != kind::text || !valid_name(text_value_))
      return fail(line, what() + "needs a valid \"name\".");
    index_.d.name = std::move(text_value_);
    return true;
  }
  if (key_ == "variables")
    return fail(line, what() + "\"variables\" must be a list of at least one variable.");
  if (k != kind::integer || number_ < 0 || number_ > INT_MAX)
    return fail(line, what() + "\"options\" must be a whole number, 0 or more.");
  (void)shown_value;
  index_.d.options = static_cast<int>(number_);
  return true;
}

bool sidecar_reader::finish_index() {
  if (!(keys_ & k_name)) return fail(index_.line, what() + "needs a valid \"name\".");
  if (!(keys_ & k_variables))
    return fail(index_.line, what() + "\"variables\" must be a list of at least one variable.");
  indexes_.push_back(std::move(index_));
  index_ = index_read();
  return true;
}

// Indexes may come before the variables they name, so they are checked once
// the whole sidecar is read.
bool sidecar_reader::check_indexes(table& t) {
  std::unordered_set<std::string> index_names;
  for (index_read& x : indexes_) {
    const std::string what = "index " + x.d.name + ": ";
    if (!index_names.insert(lower(x.d.name)).second)
      return fail(x.line, what + "the name appears twice (case is ignored).");
    std::unordered_set<std::string> in_index;
    for (size_t k = 0; k < x.d.vars.size(); ++k) {
      const std::string l = lower(x.d.vars[k]);
      if (!names_.count(l))
        return fail(x.var_lines[k], what + shown(x.d.vars[k]) + " is not a variable of the data set.");
      if (!in_index.insert(l).second)
        return fail(x.var_lines[k], what + shown(x.d.vars[k]) + " is named twice.");
    }
    t.indexes.push_back(std::move(x.d));
  }
  return true;
}

bool sidecar_reader::parse_error(size_t position, const std::string& token,
                                 const json::exception& ex) {
  // position counts the characters read, the offending one last.
  size_t upto = std::min(text_.size(), position > 0 ? position - 1 : size_t(0));
  int64_t line = 1 + std::count(text_.data(), text_.data() + upto, '\n');
  if (ex.id == 406) {  // a number beyond the range of a double
    std::string where = what();
    if (level_ == level::root || level_ == level::variable || level_ == level::index)
      where += "\"" + key_ + "\": ";
    return fail(line, where + "the number " + shown(token) + " is out of range.");
  }
  std::string explanation = ex.what();
  // Keep the parser's own explanation, without its prefix and position.
  size_t colon = explanation.find(": ");
  if (colon != std::string::npos) explanation = explanation.substr(colon + 2);
  return fail(line, "not valid JSON: " + explanation + ".");
}

bool sidecar_reader::read(table& t, std::string& err) {
  err_ = &err;
  t_ = &t;
  err.clear();
  furthest_ = counted_to_ = text_.data();
  tracking_iterator first{text_.data(), &furthest_};
  tracking_iterator last{text_.data() + text_.size(), &furthest_};
  if (!json::sax_parse(first, last, this)) {
    if (err.empty()) err = at_line(path_, current_line()) + "not valid JSON.";
    return false;
  }
  if (!(root_keys_ & k_variables)) return fail(1, "the sidecar has no \"variables\" list.");
  return check_indexes(t);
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
  seen.reserve(n);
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
  // Numbers beyond a double's range, read as missing: how many, the first.
  int64_t beyond = 0, beyond_line = 0;
  std::string beyond_text, beyond_variable;
  for (;;) {
    int r = cur.next(f, n, why, bad_line);
    if (r < 0) {
      err = at_line(path, bad_line) + why;
      return false;
    }
    if (r == 0) {
      if (beyond > 0) {
        const std::string more =
            beyond == 1   ? std::string()
            : beyond == 2 ? std::string("; so is 1 more value of the file")
                          : "; so are " + std::to_string(beyond - 1) + " more values of the file";
        xpslog("%3z%s%s (variable %s) lies beyond the largest number a variable holds (about "
               "1.8E308) and is read as a missing value%s.",
               at_line(path, beyond_line).c_str(), shown(beyond_text).c_str(),
               beyond_variable.c_str(), more.c_str());
      }
      return true;
    }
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
        bool out_of_range = false;
        if (!parse_number(v, d, &out_of_range)) {
          err = at_line(path, line) + shown(v) + " is not a number (variable " + c.name + ").";
          return false;
        }
        if (out_of_range && beyond++ == 0) {
          beyond_line = line;
          beyond_text = v;
          beyond_variable = c.name;
        }
        std::memcpy(at, &d, sizeof d);
      } else {
        size_t len = trim_end(v).size();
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

// A descriptor closed when it goes.
struct file_handle {
  int fd = -1;
  file_handle() = default;
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;
  ~file_handle() {
    if (fd >= 0) ::close(fd);
  }
};

std::string lock_timeout(const std::string& dir) {
  return (dir.empty() ? std::string(".") : dir) +
         ": another process has held the library's lock for more than a minute (it may be "
         "stopped); nothing was done.";
}

// Takes the library's lock; 0, or 1 with err when another process held it
// too long.  A directory that cannot be opened is left to the caller, whose
// own messages say what is missing.
int lock_library(const std::string& dir, dir_lock& lock, bool exclusive, std::string& err) {
  if (lock.take(dir, exclusive) != ETIMEDOUT) return 0;
  err = lock_timeout(dir);
  return 1;
}

// Settles a change of a member that a writer left unfinished (it was
// killed), taking the lock exclusive to complete or undo it.  When this
// process may not change the library, *pending is set: the change's files
// are read as they stand.  0, or 1 with err; 2 with err when the member
// (`base`; safe_step_group: any) is one of a step's whose outcome cannot
// be told here: it is neither read nor written.
// A member's change may be its own (an earlier writer's record, named for
// the member) or part of a step's (the library's step record): both are
// settled, the step's first.
int settle_member(const std::string& dir, const std::string& base, dir_lock& lock, bool* pending,
                  std::string& err) {
  for (const std::string& group : {std::string(safe_step_group), base}) {
    if (!safe_pending(dir, group)) continue;
    if (lock_library(dir, lock, true, err)) return 1;
    const int rc = safe_recover(dir, group, err);
    if (rc == 0) continue;
    if (rc == safe_unknown_outcome) {
      // The library's other data sets are used as ever.
      if (base != safe_step_group && !safe_concerns(dir, group, base + kCsvSuffix) &&
          !safe_concerns(dir, group, base + kMetaSuffix)) {
        err.clear();
        continue;
      }
      std::string where = dir.empty() ? "." : dir, what = "cannot change the library";
      if (base != safe_step_group) {
        where = join(dir, base + kCsvSuffix);
        what = pending ? "cannot read the data set" : "cannot change the data set";
      }
      err = where + ": " + what + ": " + err;
      return 2;
    }
    if (pending && (rc == EROFS || rc == EACCES || rc == EPERM)) {
      *pending = true;
      err.clear();
      continue;
    }
    return 1;
  }
  return 0;
}

// Where a reader that cannot settle the changes pending in the library
// finds `want`: true with the file (empty: the member is gone) when a
// pending change concerns it.
bool pending_member_file(const std::string& dir, const std::string& base, const std::string& want,
                         std::string& as) {
  return safe_pending_name(dir, safe_step_group, want, as) ||
         safe_pending_name(dir, base, want, as);
}

// pick_file, for a change that is pending as it stands.
int pick_member_file(const std::string& dir, const std::string& base, bool pending,
                     const std::string& want, std::string& found, std::string& err) {
  std::string as;
  if (pending && pending_member_file(dir, base, want, as)) {
    if (as.empty()) return 0;
    found = as;
    return 1;
  }
  return pick_file(dir, want, found, err);
}

int open_for_reading(const std::string& path, file_handle& f, std::string& err) {
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd >= 0) return 0;
  err = sys_error(path, "cannot open", errno);
  return 1;
}

int read_member(const std::string& dir, const std::string& member, table& out, std::string& err) {
  if (!valid_name(member)) {
    err = bad_member(member);
    return 1;
  }
  const std::string base = lower(member);
  safe_sweep(dir);
  // The files are opened under the library's lock, so they are one version
  // of the data set: once open, a writer's rename cannot change them.
  std::string csv_name, meta_name;
  file_handle csv_file, meta_file;
  int has_meta = 0;
  {
    dir_lock lock;
    bool pending = false;
    if (lock_library(dir, lock, false, err) || settle_member(dir, base, lock, &pending, err))
      return 1;
    int found = pick_member_file(dir, base, pending, base + kCsvSuffix, csv_name, err);
    if (found < 0) return 1;
    if (found == 0) {
      err = join(dir, base + kCsvSuffix) + ": the data set " + member + " does not exist.";
      return 1;
    }
    has_meta = pick_member_file(dir, base, pending, base + kMetaSuffix, meta_name, err);
    if (has_meta < 0) return 1;
    if (has_meta && open_for_reading(join(dir, meta_name), meta_file, err)) return 1;
    if (open_for_reading(join(dir, csv_name), csv_file, err)) return 1;
  }

  table t;
  t.plain_csv = !has_meta;
  if (has_meta) {
    std::string meta_path = join(dir, meta_name), text;
    if (read_whole_file(meta_file.fd, meta_path, kMaxSidecarBytes, text, err)) return 1;
    sidecar_reader sr(meta_path, text);
    if (!sr.read(t, err)) return 1;
  }

  const std::string path = join(dir, csv_name);
  std::string text;
  if (read_whole_file(csv_file.fd, path, 0, text, err)) return 1;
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
      if (!equal_case_blind(f[i], t.columns[i].name)) {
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
        size_t len = trim_end(f[i]).size();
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

// ---- finding columns by name -----------------------------------------------------

}  // namespace

void column_names::extend(const std::vector<column>& columns) const {
  if (covered_ > columns.size()) {
    by_name_.clear();
    covered_ = 0;
  }
  if (covered_ == 0) by_name_.reserve(columns.size());
  for (; covered_ < columns.size(); ++covered_)
    by_name_.emplace(lower(columns[covered_].name), static_cast<int>(covered_));
}

int column_names::find(const std::vector<column>& columns, std::string_view name) const {
  std::lock_guard<std::mutex> g(lock_);
  const std::string key = lower(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    extend(columns);
    auto it = by_name_.find(key);
    if (it == by_name_.end()) return -1;
    const auto i = static_cast<size_t>(it->second);
    if (i < columns.size() && equal_case_blind(columns[i].name, name)) return it->second;
    // The columns were changed in place: enter them again.
    by_name_.clear();
    covered_ = 0;
  }
  return -1;
}

namespace {

// ---- writing ---------------------------------------------------------------------

// Why a table cannot be written, or empty: what the reader would refuse is
// refused here too, so that every data set written can be read back.
std::string table_problem(const table& t) {
  if (t.record_length < 0) return "the record length is negative.";
  std::unordered_set<std::string> names;
  names.reserve(t.columns.size());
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
    if (c.label.size() > size_t(kMaxCharLength) || c.format.size() > size_t(kMaxCharLength) ||
        c.informat.size() > size_t(kMaxCharLength))
      return what + "has a label, format or informat longer than 32767 bytes.";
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
      if (!names.count(lower(v))) return what + "names " + shown(v) + ", which is not a variable.";
      if (!in_index.insert(lower(v)).second) return what + "names " + shown(v) + " twice.";
    }
    if (d.options < 0) return what + "has negative options.";
  }
  return {};
}

// The sidecar's text: one line for the data set and one for each variable
// and index, attributes that are empty left out, so that a table of a
// million variables stays well within what a reader takes.  Throws
// nlohmann's type_error when a label or format is not valid UTF-8, which
// JSON cannot carry.
std::string sidecar_text(const table& t) {
  std::string out = "{\"label\": " + json(t.label).dump() + ", \"type\": " + json(t.type).dump() +
                    ",\n\"variables\": [";
  const char* sep = "\n";
  for (const column& c : t.columns) {
    json v = json::object();
    v["name"] = c.name;
    v["type"] = c.type == VAR_NUM ? "num" : "char";
    if (c.type != VAR_NUM) v["length"] = c.length;
    if (!c.label.empty()) v["label"] = c.label;
    if (!c.format.empty()) v["format"] = c.format;
    if (!c.informat.empty()) v["informat"] = c.informat;
    out += sep;
    out += v.dump();
    sep = ",\n";
  }
  out += "],\n\"indexes\": [";
  sep = "\n";
  for (const index_def& d : t.indexes) {
    json x = json::object();
    x["name"] = d.name;
    x["variables"] = d.vars;
    x["options"] = d.options;
    out += sep;
    out += x.dump();
    sep = ",\n";
  }
  return out + "]}\n";
}

void write_csv(new_file& f, const table& t) {
  // An empty line is not a record, so the lone variable of a data set writes
  // an empty value as "".
  const bool lone = t.columns.size() == 1;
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
      v = trim_end(v);
      if (v.empty() && lone) {
        f.put("\"\"");
        continue;
      }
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

// The files of a change of `want` (a member's file name, lower case): every
// spelling of it in the directory.  Refused, as a reader refuses it, when
// there are two other spellings and no lower-case one: which of them is the
// member cannot be told.  On a file system that ignores case, another
// spelling that is the lower-case file itself is not counted.  0, or 1 with
// err.
int member_spellings(const std::string& dir, const std::string& want,
                     std::vector<std::string>& names, std::string& err) {
  names = spellings(dir, want);
  struct stat mine;
  const bool has_lower = ::stat(join(dir, want).c_str(), &mine) == 0 && S_ISREG(mine.st_mode);
  if (!has_lower && names.size() > 1) {
    err = ambiguous(dir, want, names) + " Nothing was written.";
    return 1;
  }
  if (has_lower)
    names.erase(std::remove_if(names.begin(), names.end(),
                               [&](const std::string& n) {
                                 struct stat st;
                                 return n != want && ::stat(join(dir, n).c_str(), &st) == 0 &&
                                        st.st_dev == mine.st_dev && st.st_ino == mine.st_ino;
                               }),
                names.end());
  return 0;
}

int lock_for_change(const std::string& dir, const std::string& base, dir_lock& lock,
                    std::string& err) {
  const int e = lock.take(dir, true);
  if (e == ETIMEDOUT) {
    err = lock_timeout(dir);
    return 1;
  }
  if (e != 0) {
    err = sys_error(join(dir, base + kCsvSuffix), "cannot change the data set", e);
    return 1;
  }
  return settle_member(dir, base, lock, nullptr, err);
}

}  // namespace

// A data set written to its temporaries, waiting to replace the library's
// version.
struct store_pending {
  std::string dir, base;
  new_file csv, meta;
};

void store_pending_free::operator()(store_pending* p) const { delete p; }

namespace {

int prepare_member(const std::string& dir, const std::string& member, const table& t,
                   store_pending& p, std::string& err) {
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
  safe_sweep(dir);
  // What the commit would refuse is refused before anything is written.
  std::vector<std::string> names;
  if (member_spellings(dir, base + kCsvSuffix, names, err) ||
      member_spellings(dir, base + kMetaSuffix, names, err))
    return 1;
  p.dir = dir;
  p.base = base;
  // Messages name the data set's files: the temporaries are gone with the
  // failure.
  if (int e = p.csv.create(dir, base + kCsvSuffix)) {
    err = sys_error(csv_path, "cannot create", e);
    return 1;
  }
  write_csv(p.csv, t);
  if (int e = p.csv.finish()) {
    err = sys_error(csv_path, "cannot write", e);
    p.csv.discard();
    return 1;
  }
  if (int e = p.meta.create(dir, base + kMetaSuffix)) {
    err = sys_error(meta_path, "cannot create", e);
    p.csv.discard();
    return 1;
  }
  p.meta.put(meta);
  if (int e = p.meta.finish()) {
    err = sys_error(meta_path, "cannot write", e);
    p.csv.discard();
    p.meta.discard();
    return 1;
  }
  safe_crash_point(1);
  return 0;
}

// Replaces the member's records and sidecar together with the prepared
// ones, removing other spellings of their names ("Prices.csv" once
// "prices.csv" replaces it), so that one data set has one set of files.
int commit_member(store_pending& p, std::string& err) {
  dir_lock lock;
  std::vector<std::string> csvs, metas;
  if (lock_for_change(p.dir, p.base, lock, err) ||
      member_spellings(p.dir, p.base + kCsvSuffix, csvs, err) ||
      member_spellings(p.dir, p.base + kMetaSuffix, metas, err))
    return 1;
  std::vector<std::string> drop;
  for (const std::string& n : csvs)
    if (n != p.base + kCsvSuffix) drop.push_back(n);
  for (const std::string& n : metas)
    if (n != p.base + kMetaSuffix) drop.push_back(n);
  const std::vector<file_change> changes = {{p.base + kCsvSuffix, &p.csv},
                                            {p.base + kMetaSuffix, &p.meta}};
  return safe_commit(p.dir, p.base, changes, drop, err);
}

// The files of one data set of a step's change, added to its library's
// part: its new version, or the removal of every spelling of its files (a
// member that does not exist is not changed).  The library is locked and
// settled.  0, or 1 with err.
int add_to_part(const std::string& dir, const std::string& member, store_pending* version,
                dir_change& part, std::string& err) {
  if (!valid_name(member)) {
    err = bad_member(member);
    return 1;
  }
  const std::string base = lower(member);
  std::vector<std::string> csvs, metas;
  if (member_spellings(dir, base + kCsvSuffix, csvs, err) ||
      member_spellings(dir, base + kMetaSuffix, metas, err))
    return 1;
  if (!version) {
    for (const std::string& n : csvs) part.changes.push_back({n, nullptr});
    if (!csvs.empty())
      for (const std::string& n : metas) part.changes.push_back({n, nullptr});
    return 0;
  }
  part.changes.push_back({base + kCsvSuffix, &version->csv});
  part.changes.push_back({base + kMetaSuffix, &version->meta});
  for (const std::string& n : csvs)
    if (n != base + kCsvSuffix) part.drop.push_back(n);
  for (const std::string& n : metas)
    if (n != base + kMetaSuffix) part.drop.push_back(n);
  return 0;
}

int commit_step(std::vector<store_change>& items, std::string& err, bool* later,
                std::vector<std::string>* warnings) {
  // Each library once, however its directory is named, and in one order,
  // so that two steps writing the same libraries take their locks alike.
  struct library_part {
    std::pair<dev_t, ino_t> id;
    dir_lock lock;
    dir_change part;
  };
  std::vector<std::unique_ptr<library_part>> libs;
  std::vector<size_t> lib_of(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string& dir = items[i].version ? items[i].version->dir : items[i].dir;
    struct stat st;
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) {
      err = sys_error(dir.empty() ? "." : dir, "cannot change the library", errno);
      return 1;
    }
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    size_t k = 0;
    while (k < libs.size() && libs[k]->id != id) ++k;
    if (k == libs.size()) {
      libs.push_back(std::make_unique<library_part>());
      libs.back()->id = id;
      libs.back()->part.dir = dir;
    }
    lib_of[i] = k;
  }
  std::vector<size_t> order(libs.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return libs[a]->id < libs[b]->id; });
  for (size_t k : order) {
    library_part& l = *libs[k];
    safe_sweep(l.part.dir);
    const int e = l.lock.take(l.part.dir, true);
    if (e != 0) {
      err = e == ETIMEDOUT ? lock_timeout(l.part.dir)
                           : sys_error(l.part.dir, "cannot change the library", e);
      return 1;
    }
    if (settle_member(l.part.dir, safe_step_group, l.lock, nullptr, err)) return 1;
  }
  for (size_t i = 0; i < items.size(); ++i) {
    library_part& l = *libs[lib_of[i]];
    const std::string& member = items[i].member;
    // A member named twice (its library spelt two ways) gets its last change.
    bool later_change = false;
    for (size_t k = i + 1; k < items.size() && !later_change; ++k)
      later_change = lib_of[k] == lib_of[i] && equal_case_blind(items[k].member, member);
    if (later_change) continue;
    if (valid_name(member) && settle_member(l.part.dir, lower(member), l.lock, nullptr, err)) return 1;
    if (add_to_part(l.part.dir, member, items[i].version.get(), l.part, err)) return 1;
  }
  // The change's marker goes in the first part's directory: not the
  // temporary WORK while another library takes part, for WORK goes with its
  // process, and the other libraries need the marker until each is settled.
  std::pair<dev_t, ino_t> work{};
  struct stat st;
  const std::string temp_work = temporary_work();
  if (!temp_work.empty() && ::stat(temp_work.c_str(), &st) == 0) work = {st.st_dev, st.st_ino};
  std::stable_partition(order.begin(), order.end(), [&](size_t k) { return libs[k]->id != work; });
  std::vector<dir_change> parts;
  for (size_t k : order)
    if (!libs[k]->part.changes.empty()) parts.push_back(libs[k]->part);
  return safe_commit_step(parts, err, later, warnings);
}

int delete_member(const std::string& dir, const std::string& member, std::string& err) {
  if (!valid_name(member)) {
    err = bad_member(member);
    return 1;
  }
  const std::string base = lower(member);
  safe_sweep(dir);
  dir_lock lock;
  std::vector<std::string> csvs, metas;
  if (lock_for_change(dir, base, lock, err) ||
      member_spellings(dir, base + kCsvSuffix, csvs, err) ||
      member_spellings(dir, base + kMetaSuffix, metas, err))
    return 1;
  if (csvs.empty()) {
    err = join(dir, base + kCsvSuffix) + ": the data set " + member + " does not exist.";
    return 1;
  }
  // Every spelling goes: one left behind would be the member again.
  std::vector<file_change> changes;
  for (const std::string& n : csvs) changes.push_back({n, nullptr});
  for (const std::string& n : metas) changes.push_back({n, nullptr});
  return safe_commit(dir, base, changes, {}, err);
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

int store_prepare(const std::string& dir, const std::string& member, const table& t,
                  store_pending_ptr& out, std::string& err) {
  out.reset();
  try {
    store_pending_ptr p(new store_pending);
    if (prepare_member(dir, member, t, *p, err) != 0) return 1;
    out = std::move(p);
    return 0;
  } catch (const std::exception& e) {
    err = join(dir, lower(member) + kCsvSuffix) + ": cannot write the data set: " + e.what();
    return 1;
  }
}

int store_commit(store_pending_ptr& p, std::string& err) {
  if (!p) {
    err = "no data set is waiting to be written.";
    return 1;
  }
  store_pending_ptr mine = std::move(p);  // its temporaries go with it
  try {
    return commit_member(*mine, err);
  } catch (const std::exception& e) {
    err = join(mine->dir, mine->base + kCsvSuffix) + ": cannot write the data set: " + e.what();
    return 1;
  }
}

int store_write(const std::string& dir, const std::string& member, const table& t,
                std::string& err) {
  store_pending_ptr p;
  return store_prepare(dir, member, t, p, err) != 0 ? 1 : store_commit(p, err);
}

int store_commit_step(std::vector<store_change>& changes, std::string& err, bool* later,
                      std::vector<std::string>* warnings) {
  if (later) *later = false;
  try {
    return commit_step(changes, err, later, warnings);
  } catch (const std::exception& e) {
    err = std::string("cannot write the data sets of the step: ") + e.what();
    return 1;
  }
}

bool store_exists(const std::string& dir, const std::string& member) {
  try {
    if (!valid_name(member)) return false;
    const std::string base = lower(member);
    const std::string want = base + kCsvSuffix;
    safe_sweep(dir);
    dir_lock lock;
    bool pending = false;
    std::string err, as;
    const int settled = settle_member(dir, base, lock, &pending, err);
    // A member of a step that cannot be told is there to be refused by the
    // read, which says why.
    if (settled == 2) return true;
    if (settled == 0 && pending && pending_member_file(dir, base, want, as)) return !as.empty();
    return is_regular(join(dir, want)) || !spellings(dir, want).empty();
  } catch (const std::exception&) {
    return false;
  }
}

int store_unreadable(const std::string& dir, const std::string& member, std::string& err) {
  try {
    if (!valid_name(member)) return 0;
    const std::string want = lower(member) + kCsvSuffix;
    if (check_regular_file(join(dir, want), err, "a data set") == 1) return 1;
    // Another spelling of the name ("F.csv") may stand for what cannot be
    // read; a library whose names cannot be listed may hold one (one that
    // is gone holds none).
    std::error_code ec;
    const std::string where = dir.empty() ? "." : dir;
    fs::directory_iterator it(where, ec), end;
    if (ec && ec.value() != ENOENT) {
      err = sys_error(where, "cannot read the library", ec.value());
      return 1;
    }
    for (; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name != want && equal_case_blind(name, want) &&
          check_regular_file(join(dir, name), err, "a data set") == 1)
        return 1;
    }
    err.clear();
    return 0;
  } catch (const std::exception&) {
    err.clear();
    return 0;
  }
}

void store_sweep(const std::string& dir) {
  try {
    safe_sweep(dir, true);
  } catch (const std::exception&) {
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
    safe_sweep(dir);
    std::error_code ec;
    const fs::path where = dir.empty() ? fs::path(".") : fs::path(dir);
    // A change a writer left unfinished since the sweep is settled first, so
    // that the list holds the members as a reader would find them.
    std::vector<std::string> pending;
    for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (name.size() > 7 && name.compare(name.size() - 7, 7, ".commit") == 0 &&
          valid_name(name.substr(0, name.size() - 7)))
        pending.push_back(name.substr(0, name.size() - 7));
    }
    if (pending.empty() && safe_pending(dir, safe_step_group)) pending.push_back(safe_step_group);
    for (const std::string& base : pending) {
      dir_lock lock;
      std::string err;
      settle_member(dir, base, lock, nullptr, err);
    }
    fs::directory_iterator it(where, ec), end;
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
