// zok util FUNCTION ARG... [--lib NAME=DIR]... [--option NAME=VALUE]...
// zok util --script FILE [--lib NAME=DIR]... [--option NAME=VALUE]...
// zok util --list
//
// Each function is a row of the table below: its name, its arguments in the
// function's order and a routine that calls it.  The function itself is
// found by name in the module zokrsk and called through the declarations of
// zok/riskserver.h, as another host module would call it.  Arguments are
// prepared by kind before the call:
//   text      the word as it stands; "@FILE" is the bytes of FILE ("@@..."
//             stands for a word beginning with one "@")
//   int32     a decimal integer
//   count     a decimal integer up to kMaxCount (a number of values to read)
//   list_in   a list catalog entry LIB.CATALOG.ENTRY, read into a list before
//             the call and written back after it when the call changed it
//   list_out  an entry named for a list the function fills, written after it
//   list_set  an entry the function sets items of: read when it exists (else
//             an empty list), written after the call when the call changed it
//   numbers   numbers separated by blanks or commas ("." ".A" ... missing)
//   integers  integers separated by blanks or commas
//   interval  an interval name, parsed by the module (zsclint), or "-" for none
//   data_info CYCLE,NSEASONS,FORMAT (the seasonal cycle's interval name, the
//             seasons per cycle, a format name with its width as "MONYY7."),
//             or "-" for none
// A call whose result means failure writes no entry.  The output is
// "result=R" and a line "name=value" for each output of the function.
#include "cli/util.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "core/control.h"
#include "data/catalog.h"
#include "data/library.h"
#include "lists/internal.h"
#include "zok/host.h"
#include "zok/list.h"
#include "zok/log.h"
#include "zok/module.h"
#include "zok/qk.h"
#include "zok/interval.h"
#include "zok/riskserver.h"
#include "zok/task.h"
#include "cli/util_files.h"
#include "text.h"

namespace zok_cli {

namespace {

constexpr const char* kModule = "zokrsk";

enum class arg_kind { text, int32, count, list_in, list_out, list_set, numbers, integers, interval, data_info };

// The most values a call may ask for: the values are made before the call.
constexpr int32_t kMaxCount = 1 << 20;

struct arg_spec {
  const char* name;
  arg_kind kind;
};

// An argument as the call receives it.
struct prepared {
  std::string text;         // text
  int64_t integer = 0;      // int32
  host_list* list = nullptr;  // list_in, list_out, list_set
  std::string entry;        // the list's catalog entry
  std::string before;       // list_in, list_set: the list as it was read
  std::vector<double> numbers;    // numbers
  std::vector<int64_t> integers;  // integers
  bool given = false;             // interval, data_info: not "-"
  interval_record interval{};     // interval
  interval_data_info info{};      // data_info
};

// One call: the function, its prepared arguments, a pool it may use, and
// what it printed.
class util_call {
 public:
  util_call(void* function, std::vector<prepared>& args) : function_(function), args_(args) {}
  ~util_call() {
    if (pool_) pool_->ops->destroy(pool_);
  }
  util_call(const util_call&) = delete;
  util_call& operator=(const util_call&) = delete;

  template <class Fn>
  Fn function() const {
    return reinterpret_cast<Fn>(function_);
  }
  const std::string& text(size_t i) const { return args_[i].text; }
  int32_t int32(size_t i) const { return static_cast<int32_t>(args_[i].integer); }
  host_list* list(size_t i) const { return args_[i].list; }
  const std::vector<double>& numbers(size_t i) const { return args_[i].numbers; }
  const std::vector<int64_t>& integers(size_t i) const { return args_[i].integers; }
  const interval_record* interval(size_t i) const {
    return args_[i].given ? &args_[i].interval : nullptr;
  }
  const interval_data_info* info(size_t i) const { return args_[i].given ? &args_[i].info : nullptr; }
  // A kernel-layer pool for the call's records, destroyed after it.
  qk_pool* pool() {
    if (!pool_) {
      qk_handle* qk = qk_host_handle();
      pool_ = qk->pool_create(qk, nullptr, nullptr, "ZOK UTIL");
    }
    return pool_;
  }
  void result(int64_t value) { result_ = value; }
  void out(const char* name, std::string_view value) { outputs_.emplace_back(name, value); }

  int64_t result_value() const { return result_; }
  const std::vector<std::pair<std::string, std::string>>& outputs() const { return outputs_; }

 private:
  void* function_;
  std::vector<prepared>& args_;
  qk_pool* pool_ = nullptr;
  int64_t result_ = 0;
  std::vector<std::pair<std::string, std::string>> outputs_;
};

struct util_row {
  const char* name;
  std::vector<arg_spec> args;
  const char* summary;
  // Calls the function and records its result and outputs; true when the
  // result means failure.
  bool (*call)(util_call& c);
  // Checks what the kinds cannot (a number against a text, a length against
  // a buffer): "" when the arguments can be given to the function.
  std::string (*check)(const std::vector<std::string>& words) = nullptr;
};

// ---- how outputs are shown ------------------------------------------------------

std::string value_text(double d) {
  return host_is_missing(d) ? zok::lists::missing_text(d) : zok::lists::number_text(d);
}

template <class T, class Show>
std::string joined(const std::vector<T>& values, Show show) {
  std::string out;
  for (const T& v : values) out += (out.empty() ? "" : " ") + show(v);
  return out;
}

// An interval record: its name, then its unit, kind, multiplier and shift.
std::string interval_text(const interval_record& r) {
  const int n = r.name_length < 0 ? 0 : std::min<int>(r.name_length, sizeof r.name - 1);
  const bool shown = std::isgraph(static_cast<unsigned char>(r.unit));
  return std::string(r.name, static_cast<size_t>(n)) + " unit=" + (shown ? std::string(1, r.unit) : "none") +
         " kind=" + std::to_string(r.kind) + " multiplier=" + std::to_string(r.multiplier) +
         " shift_minus_one=" + std::to_string(r.shift_minus_one);
}

const std::vector<util_row>& rows() {
  static const std::vector<util_row> table = {
      {"sl2xml",
       {{"LIST", arg_kind::list_in}, {"DEPTH", arg_kind::int32}},
       "The list as XML text (xml=): at depth 1 one root L element, at any other depth its "
       "items only.",
       [](util_call& c) {
         sl2xml_writer w{};
         w.pool = c.pool();
         const int32_t r = c.function<decltype(&sl2xml)>()(&w, c.list(0), c.int32(1));
         c.result(r);
         if (r == 0) c.out("xml", std::string_view(w.buffer ? w.buffer : "", w.used));
         return r != 0;
       }},
      {"xml2sl",
       {{"TEXT", arg_kind::text}, {"TARGET", arg_kind::list_out}},
       "Reads XML text into the list TARGET.",
       [](util_call& c) {
         sl2xml_writer w{};
         w.pool = c.pool();
         w.target = c.list(1);
         w.target_id = w.target->id;
         const int32_t r = c.function<decltype(&xml2sl)>()(&w, c.text(0).c_str());
         c.result(r);
         return r != 0;
       }},
      {"zgetnum",
       {{"LIST", arg_kind::list_in}, {"COUNT", arg_kind::count}},
       "The first COUNT numbers of the list (values=, missing values where the numbers end); "
       "the result is how many were found.",
       [](util_call& c) {
         std::vector<double> values(static_cast<size_t>(std::max(c.int32(1), 0)));
         const int32_t r = c.function<decltype(&zgetnum)>()(c.list(0), c.int32(1), values.data());
         c.result(r);
         if (!values.empty()) c.out("values", joined(values, value_text));
         return false;
       }},
      {"zslsetd",
       {{"LIST", arg_kind::list_in}, {"FIRST", arg_kind::int32}, {"VALUES", arg_kind::numbers}},
       "Sets the items from position FIRST on to the numbers (each item becomes N).",
       [](util_call& c) {
         const std::vector<double>& v = c.numbers(2);
         const int32_t r = c.function<decltype(&zslsetd)>()(c.list(0), c.int32(1), v.data(),
                                                              static_cast<int32_t>(v.size()));
         c.result(r);
         return r != 0;
       }},
      {"zslseti",
       {{"LIST", arg_kind::list_in}, {"FIRST", arg_kind::int32}, {"VALUES", arg_kind::integers}},
       "Sets the items from position FIRST on to the integers (each item becomes I).",
       [](util_call& c) {
         const std::vector<int64_t>& v = c.integers(2);
         const int32_t r = c.function<decltype(&zslseti)>()(c.list(0), c.int32(1), v.data(),
                                                              static_cast<int32_t>(v.size()));
         c.result(r);
         return r != 0;
       }},
      {"zslgeti",
       {{"LIST", arg_kind::list_in}, {"FIRST", arg_kind::int32}, {"COUNT", arg_kind::count}},
       "The COUNT items from position FIRST on as integers (values=).",
       [](util_call& c) {
         std::vector<int64_t> values(static_cast<size_t>(std::max(c.int32(2), 0)));
         const int32_t r = c.function<decltype(&zslgeti)>()(c.list(0), c.int32(1), values.data(),
                                                              c.int32(2));
         c.result(r);
         if (r == 0 && !values.empty())
           c.out("values", joined(values, [](int64_t v) { return std::to_string(v); }));
         return r != 0;
       }},
      {"slcmplc",
       {{"A", arg_kind::list_in}, {"B", arg_kind::list_in}, {"RESULT", arg_kind::list_out}},
       "The items of A less its texts that occur in B, written to RESULT; the result is how "
       "many are left.",
       [](util_call& c) {
         host_list* result = nullptr;
         const int64_t r = c.function<decltype(&slcmplc)>()(nullptr, c.list(0), c.list(1), &result);
         c.result(r);
         if (!result) return r < 0;
         // The complement's sublist items refer to A's lists: both are
         // freed alone.
         const bool copied = slcopy(result, 0, c.list(2), nullptr) != 0;
         slfree(result->id, 0, nullptr);
         return !copied;
       }},
      {"zslsrch",
       {{"RENAMES", arg_kind::list_in}, {"NAMES", arg_kind::list_in}},
       "How many items of NAMES the renames hit (sublists with the texts OLD and NEW).",
       [](util_call& c) {
         c.result(c.function<decltype(&zslsrch)>()(nullptr, c.list(0), c.list(1)));
         return false;
       }},
      {"zsclint",
       {{"LIST", arg_kind::list_in}},
       "The interval specification of the list: INTERVAL, SINTERVAL, NSEASONS and the "
       "interval's display format (interval=, cycle=, nseasons=, format=).",
       [](util_call& c) {
         interval_record interval{};
         interval_data_info info{};
         const int32_t r = c.function<decltype(&zsclint)>()(c.list(0), &interval, &info);
         c.result(r);
         if (r != 0) return true;
         const int n = std::clamp<int>(info.format_name_length, 0, sizeof info.format_name);
         c.out("interval", interval_text(interval));
         c.out("cycle", interval_text(info.cycle));
         c.out("nseasons", std::to_string(info.nseasons));
         c.out("format", std::string(info.format_name, static_cast<size_t>(n)) +
                             " width=" + std::to_string(info.format_width));
         return false;
       }},
      {"zintscl",
       {{"INTERVAL", arg_kind::interval}, {"INFO", arg_kind::data_info}, {"LIST", arg_kind::list_set}},
       "Writes an interval specification into the list (made when it does not exist): INTERVAL "
       "and TIMEUNIT from the interval, SINTERVAL, NSEASONS and IDFORMAT from INFO.",
       [](util_call& c) {
         const int32_t r = c.function<decltype(&zintscl)>()(c.interval(0), c.info(1), c.list(2));
         c.result(r);
         return r != 0;
       }},
      {"pxmlload",
       {},
       "Loads the host module ZOKPXML and shows the record its entry gives (module=); the "
       "module is released after.",
       [](util_call& c) {
         host_image* image = nullptr;
         const pxml_module_record* record = nullptr;
         const int32_t r = c.function<decltype(&pxmlload)>()(0, &image, &record);
         c.result(r);
         if (r != 0) return true;
         std::string name(record->name, sizeof record->name);
         while (!name.empty() && name.back() == ' ') name.pop_back();
         c.out("module", name + " version=" + std::to_string(record->version));
         widelet(image);
         return false;
       }},
#include "cli/util_file_rows.inc"
  };
  return table;
}

const util_row* find_row(const std::string& name) {
  for (const util_row& r : rows())
    if (name == r.name) return &r;
  return nullptr;
}

const char* kind_text(arg_kind k) {
  switch (k) {
    case arg_kind::text: return "a text, or @FILE for a file's bytes";
    case arg_kind::int32: return "an integer";
    case arg_kind::count: return "an integer up to 1048576";
    case arg_kind::list_in: return "a list catalog entry LIB.CATALOG.ENTRY, read (written back when changed)";
    case arg_kind::list_out: return "a list catalog entry LIB.CATALOG.ENTRY, written";
    case arg_kind::list_set:
      return "a list catalog entry LIB.CATALOG.ENTRY, read when it exists, written when changed";
    case arg_kind::numbers: return "numbers separated by blanks or commas (. .A ... .Z missing)";
    case arg_kind::integers: return "integers separated by blanks or commas";
    case arg_kind::interval: return "an interval name, or - for none";
    case arg_kind::data_info:
      return "CYCLE,NSEASONS,FORMAT (an interval name, a count, a format as MONYY7.), or - for none";
  }
  return "";
}

void show_rows() {
  for (const util_row& r : rows()) {
    std::string head = r.name;
    for (const arg_spec& a : r.args) head += std::string(" ") + a.name;
    std::printf("%s\n", head.c_str());
    for (const arg_spec& a : r.args) std::printf("  %-8s %s\n", a.name, kind_text(a.kind));
    std::printf("  %s\n", r.summary);
  }
}

// ---- checking and preparing arguments --------------------------------------

struct entry_name {
  std::string lib, catalog, entry;
};

// LIB.CATALOG.ENTRY or LIB.CATALOG.ENTRY.SLIST, the library assigned and the
// names valid; false with a message.
bool split_entry(const std::string& text, entry_name& out, std::string& err) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (;;) {
    const size_t dot = text.find('.', from);
    parts.push_back(text.substr(from, dot == std::string::npos ? std::string::npos : dot - from));
    if (dot == std::string::npos) break;
    from = dot + 1;
  }
  const std::string last = parts.size() == 4 ? zok::upper(parts[3]) : "";
  if (parts.size() != 3 && !(parts.size() == 4 && last == "SLIST")) {
    err = "\"" + text + "\" is not a list catalog entry name (LIB.CATALOG.ENTRY)";
    return false;
  }
  out = {parts[0], parts[1], parts[2]};
  return !zok::data::catalog_entry_path(out.lib, out.catalog, out.entry, "slist", err).empty();
}

// Whether a checked entry name names an entry that is there (a link counts:
// reading it says what is wrong with it).
bool entry_exists(const std::string& text) {
  entry_name e;
  std::string err;
  if (!split_entry(text, e, err)) return false;
  std::error_code ec;
  const std::string path = zok::data::catalog_entry_path(e.lib, e.catalog, e.entry, "slist", err);
  return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found;
}

// The words of a run of values, separated by blanks or commas.
std::vector<std::string> value_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char ch : text + " ") {
    if (ch == ' ' || ch == ',' || ch == '\t') {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(ch);
    }
  }
  return words;
}

template <class T>
bool whole_number(const std::string& w, T& v) {
  const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
  return r.ec == std::errc() && r.ptr == w.data() + w.size();
}

// Numbers, or false with the word that is not one in bad.
bool parse_numbers(const std::string& text, std::vector<double>& out, std::string& bad) {
  out.clear();
  for (const std::string& w : value_words(text)) {
    double d = 0;
    if (!zok::lists::missing_from_text(w, d) && !whole_number(w, d)) {
      bad = w;
      return false;
    }
    out.push_back(d);
  }
  return true;
}

bool parse_integers(const std::string& text, std::vector<int64_t>& out, std::string& bad) {
  out.clear();
  for (const std::string& w : value_words(text)) {
    int64_t i = 0;
    if (!whole_number(w, i)) {
      bad = w;
      return false;
    }
    out.push_back(i);
  }
  return true;
}

// CYCLE,NSEASONS,FORMAT: the cycle's name as given, the count, and the
// format's name and width ("MONYY7." or "MONYY7").
struct info_text {
  std::string cycle;
  int32_t nseasons = 0;
  std::string format;
  int16_t width = 0;
};

bool parse_info(const std::string& text, info_text& out, std::string& err) {
  const size_t c1 = text.find(','), c2 = c1 == std::string::npos ? c1 : text.find(',', c1 + 1);
  if (c2 == std::string::npos || text.find(',', c2 + 1) != std::string::npos) {
    err = "expected CYCLE,NSEASONS,FORMAT or -, not \"" + text + "\"";
    return false;
  }
  out.cycle = text.substr(0, c1);
  if (!whole_number(text.substr(c1 + 1, c2 - c1 - 1), out.nseasons)) {
    err = "NSEASONS must be an integer, not \"" + text.substr(c1 + 1, c2 - c1 - 1) + "\"";
    return false;
  }
  std::string format = text.substr(c2 + 1);
  if (!format.empty() && format.back() == '.') format.pop_back();
  size_t digits = format.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(format[digits - 1]))) --digits;
  out.format = format.substr(0, digits);
  out.width = 0;
  if ((digits < format.size() && !whole_number(format.substr(digits), out.width)) ||
      out.format.size() > sizeof(interval_data_info::format_name)) {
    err = "FORMAT must be a name of at most 16 characters with a width, as MONYY7., not \"" +
          text.substr(c2 + 1) + "\"";
    return false;
  }
  return true;
}

// What can be checked before anything runs: the number of arguments, the
// integers and the entry names.  "" when the call is well formed.
std::string check_call(const util_row& row, const std::vector<std::string>& words) {
  if (words.size() != row.args.size()) {
    std::string usage = std::string(row.name) + " takes " + std::to_string(row.args.size()) +
                        " argument" + (row.args.size() == 1 ? "" : "s") + ":";
    for (const arg_spec& a : row.args) usage += std::string(" ") + a.name;
    return usage;
  }
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    std::string err;
    switch (row.args[i].kind) {
      case arg_kind::int32:
      case arg_kind::count: {
        int32_t v = 0;
        const auto r = std::from_chars(w.data(), w.data() + w.size(), v);
        if (r.ec != std::errc() || r.ptr != w.data() + w.size())
          return std::string(row.args[i].name) + " must be an integer, not \"" + w + "\"";
        if (row.args[i].kind == arg_kind::count && v > kMaxCount)
          return std::string(row.args[i].name) + " must be at most " + std::to_string(kMaxCount);
        break;
      }
      case arg_kind::list_in:
      case arg_kind::list_out:
      case arg_kind::list_set: {
        entry_name e;
        if (!split_entry(w, e, err)) return std::string(row.args[i].name) + ": " + err;
        break;
      }
      case arg_kind::numbers:
      case arg_kind::integers: {
        std::vector<double> numbers;
        std::vector<int64_t> integers;
        std::string bad;
        const bool ok = row.args[i].kind == arg_kind::numbers ? parse_numbers(w, numbers, bad)
                                                              : parse_integers(w, integers, bad);
        if (!ok)
          return std::string(row.args[i].name) + ": \"" + bad + "\" is not " +
                 (row.args[i].kind == arg_kind::numbers ? "a number" : "an integer");
        break;
      }
      case arg_kind::data_info: {
        info_text info;
        if (w != "-" && !parse_info(w, info, err)) return std::string(row.args[i].name) + ": " + err;
        break;
      }
      case arg_kind::interval:
      case arg_kind::text:
        break;
    }
  }
  return row.check ? row.check(words) : "";
}

bool read_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  text = s.str();
  return true;
}

// ---- the module ---------------------------------------------------------------

class module_functions {
 public:
  ~module_functions() { zok_module_unload(&module_); }
  // The exported function of that name, or null with the reason said.
  void* find(const char* name) {
    if (!module_.handle) {
      char err[512];
      if (zok_module_load(kModule, &module_, err, sizeof err) != ZOK_MOD_OK) {
        std::fprintf(stderr, "zok util: %s\n", err);
        return nullptr;
      }
    }
    void* fn = dlsym(module_.handle, name);
    if (!fn) std::fprintf(stderr, "zok util: the module %s does not export %s\n", kModule, name);
    return fn;
  }

 private:
  zok_module module_{};
};

// An interval name parsed as the module parses the "INTERVAL" item of a
// list; false with the reason said.
bool parse_interval(module_functions& module, const char* arg, const std::string& name,
                    interval_record& record) {
  auto read = reinterpret_cast<decltype(&zsclint)>(module.find("zsclint"));
  if (!read) return false;
  host_list* l = nullptr;
  if (slnewl(&l, nullptr, SL_NEW_LOCAL) != SL_OK) {
    std::fprintf(stderr, "zok util: not enough memory for a list\n");
    return false;
  }
  const bool ok = name.size() <= SL_NAME_MAX &&
                  slinsc(l, name.data(), static_cast<int32_t>(name.size()), -1, "INTERVAL", 8) == SL_OK &&
                  read(l, &record, nullptr) == 0;
  slfree(l->id, 0, nullptr);
  if (!ok) std::fprintf(stderr, "zok util: %s: \"%s\" is not an interval name\n", arg, name.c_str());
  return ok;
}

// Prepares the arguments of a checked call; false (a file that cannot be
// read, an entry that cannot be, an interval name that does not parse) with
// the reason already said.
bool prepare(module_functions& module, const util_row& row, const std::vector<std::string>& words,
             std::vector<prepared>& args) {
  args.resize(words.size());
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    prepared& a = args[i];
    switch (row.args[i].kind) {
      case arg_kind::text:
        if (w.size() > 1 && w[0] == '@' && w[1] != '@') {
          if (!read_file(w.substr(1), a.text)) {
            std::fprintf(stderr, "zok util: %s: cannot read the file %s\n", row.args[i].name,
                         w.c_str() + 1);
            return false;
          }
          if (a.text.find('\0') != std::string::npos) {
            std::fprintf(stderr, "zok util: %s: the file %s holds a NUL byte\n",
                         row.args[i].name, w.c_str() + 1);
            return false;
          }
        } else {
          a.text = w.size() > 1 && w[0] == '@' ? w.substr(1) : w;
        }
        break;
      case arg_kind::int32:
      case arg_kind::count:
        std::from_chars(w.data(), w.data() + w.size(), a.integer);
        break;
      case arg_kind::numbers: {
        std::string bad;
        parse_numbers(w, a.numbers, bad);  // checked before
        break;
      }
      case arg_kind::integers: {
        std::string bad;
        parse_integers(w, a.integers, bad);
        break;
      }
      case arg_kind::interval:
        a.given = w != "-";
        if (a.given && !parse_interval(module, row.args[i].name, w, a.interval)) return false;
        break;
      case arg_kind::data_info: {
        a.given = w != "-";
        if (!a.given) break;
        info_text t;
        std::string err;
        parse_info(w, t, err);
        if (!parse_interval(module, row.args[i].name, t.cycle, a.info.cycle)) return false;
        a.info.nseasons = t.nseasons;
        a.info.format_width = t.width;
        a.info.format_name_length = static_cast<int16_t>(t.format.size());
        std::memcpy(a.info.format_name, t.format.data(), t.format.size());
        break;
      }
      case arg_kind::list_in:
      case arg_kind::list_out:
      case arg_kind::list_set: {
        a.entry = w;
        if (slnewl(&a.list, nullptr, SL_NEW_LOCAL) != SL_OK) {
          std::fprintf(stderr, "zok util: not enough memory for a list\n");
          return false;
        }
        if (row.args[i].kind == arg_kind::list_out) break;
        if (row.args[i].kind == arg_kind::list_set && !entry_exists(w)) break;  // made anew
        // slfile says why an entry cannot be read.
        std::string err;
        if (slfile('R', w.c_str(), a.list->id, "SLIST   ", 0) != SL_OK ||
            zok::lists::to_json(a.list, a.before, err) != SL_OK)
          return false;
        break;
      }
    }
  }
  return true;
}

void release(std::vector<prepared>& args) {
  for (prepared& a : args)
    if (a.list) slfree(a.list->id, 1, nullptr);
  args.clear();
}

// Writes the entries of a call that succeeded: every output list, and every
// list read that the call changed.  false when one cannot be written.
bool write_back(const util_row& row, std::vector<prepared>& args) {
  bool ok = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const prepared& a = args[i];
    if (row.args[i].kind == arg_kind::list_in || row.args[i].kind == arg_kind::list_set) {
      std::string now, err;
      if (zok::lists::to_json(a.list, now, err) == SL_OK && now == a.before) continue;
    } else if (row.args[i].kind != arg_kind::list_out) {
      continue;
    }
    if (slfile('W', a.entry.c_str(), a.list->id, "SLIST   ", 0) != SL_OK) ok = false;
  }
  return ok;
}

// Runs one checked call: 0, or 1 when it failed or could not be prepared.
int run_call(module_functions& module, const util_row& row, const std::vector<std::string>& words) {
  std::vector<prepared> args;
  int status = 1;
  void* fn = module.find(row.name);
  if (fn && prepare(module, row, words, args)) {
    bool failed;
    std::vector<std::pair<std::string, std::string>> outputs;
    int64_t result;
    {
      util_call c(fn, args);
      failed = row.call(c);
      result = c.result_value();
      outputs = c.outputs();
    }
    std::printf("result=%lld\n", static_cast<long long>(result));
    for (const auto& [name, value] : outputs) {
      std::printf("%s=%s", name.c_str(), value.c_str());
      if (value.empty() || value.back() != '\n') std::printf("\n");
    }
    std::fflush(stdout);
    status = failed || !write_back(row, args) ? 1 : 0;
  }
  release(args);
  return status;
}

// ---- scripts --------------------------------------------------------------------

struct script_line {
  int number;
  std::vector<std::string> words;
};

// Splits a line into words at blanks and tabs.  A quoted part ("..." or
// '...') keeps its blanks, and a quote doubled inside it stands for itself.
bool split_words(const std::string& line, std::vector<std::string>& words, std::string& err) {
  size_t i = 0;
  const size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) return true;
    std::string word;
    while (i < n && line[i] != ' ' && line[i] != '\t') {
      const char q = line[i];
      if (q != '"' && q != '\'') {
        word.push_back(line[i++]);
        continue;
      }
      ++i;
      for (;;) {
        if (i >= n) {
          err = std::string("unclosed quote ") + q;
          return false;
        }
        if (line[i] == q) {
          if (i + 1 < n && line[i + 1] == q) {
            word.push_back(q);
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        word.push_back(line[i++]);
      }
    }
    words.push_back(std::move(word));
  }
}

// The calls of a script, every one checked; false (with the message said)
// for the first that is not well formed.
bool read_script(const std::string& path, std::vector<script_line>& calls) {
  std::string text;
  if (!read_file(path, text)) {
    std::fprintf(stderr, "zok util: cannot read the script %s\n", path.c_str());
    return false;
  }
  std::istringstream in(text);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    script_line call{number, {}};
    std::string err;
    if (!split_words(line, call.words, err)) {
      std::fprintf(stderr, "zok util: %s line %d: %s\n", path.c_str(), number, err.c_str());
      return false;
    }
    const util_row* row = find_row(call.words[0]);
    if (!row) {
      std::fprintf(stderr, "zok util: %s line %d: unknown function %s (zok util --list shows them)\n",
                   path.c_str(), number, call.words[0].c_str());
      return false;
    }
    err = check_call(*row, std::vector<std::string>(call.words.begin() + 1, call.words.end()));
    if (!err.empty()) {
      std::fprintf(stderr, "zok util: %s line %d: %s\n", path.c_str(), number, err.c_str());
      return false;
    }
    calls.push_back(std::move(call));
  }
  return true;
}

// ---- the command ------------------------------------------------------------------

bool set_up(const util_command& cmd) {
  char err[1024];
  for (const std::string& l : cmd.libs) {
    const size_t eq = l.find('=');
    if (eq == std::string::npos ||
        zok_libname(l.substr(0, eq).c_str(), l.c_str() + eq + 1, err, sizeof err) != 0) {
      std::fprintf(stderr, "zok util: --lib %s: %s\n", l.c_str(),
                   eq == std::string::npos ? "expected NAME=DIR" : err);
      return false;
    }
  }
  for (const std::string& o : cmd.options) {
    const size_t eq = o.find('=');
    const int rc = eq == std::string::npos ? 2 : zok_option_set(o.substr(0, eq).c_str(), o.c_str() + eq + 1);
    if (rc != 0) {
      std::fprintf(stderr, "zok util: --option %s: %s\n", o.c_str(),
                   rc == 1 ? "unknown option" : "expected NAME=VALUE with a valid value");
      return false;
    }
  }
  return true;
}

int run_calls(const std::vector<script_line>& calls) {
  int status = 0;
  {
    module_functions module;
    for (const script_line& call : calls) {
      const std::vector<std::string> words(call.words.begin() + 1, call.words.end());
      if (run_call(module, *find_row(call.words[0]), words) != 0) status = 1;
    }
    zok_tasks_end();  // task-end routines may lie in the module
  }
  zok_modules_unload_all();
  zok_work_cleanup();
  return status;
}

}  // namespace

std::unique_ptr<util_command> add_util_command(CLI::App& app) {
  auto cmd = std::make_unique<util_command>();
  cmd->app = app.add_subcommand("util", "Call a utility of the component server module");
  cmd->app->add_option("function", cmd->function, "The function (zok util --list shows them)");
  cmd->app->add_option("args", cmd->args, "Its arguments, in the function's order");
  cmd->app->add_option("--lib", cmd->libs, "Assign a library: NAME=DIR (repeatable)");
  cmd->app->add_option("--option", cmd->options, "Set a system option: NAME=VALUE (repeatable)");
  cmd->app->add_option("--script", cmd->script, "Run the calls of FILE, one a line");
  cmd->app->add_flag("--list", cmd->list, "Show every function with its arguments");
  return cmd;
}

int run_util_command(const util_command& cmd) {
  const int forms = (cmd.list ? 1 : 0) + (cmd.script.empty() ? 0 : 1) + (cmd.function.empty() ? 0 : 1);
  if (forms != 1) {
    std::fprintf(stderr, "zok util: give a FUNCTION with its arguments, --script FILE or --list\n");
    return 2;
  }
  if (cmd.list) {
    show_rows();
    return 0;
  }
  // Entry names are checked against the libraries assigned here.
  if (!set_up(cmd)) return 2;
  std::vector<script_line> calls;
  if (!cmd.script.empty()) {
    if (!read_script(cmd.script, calls)) return 2;
  } else {
    const util_row* row = find_row(cmd.function);
    if (!row) {
      std::fprintf(stderr, "zok util: unknown function %s (zok util --list shows them)\n",
                   cmd.function.c_str());
      return 2;
    }
    const std::string err = check_call(*row, cmd.args);
    if (!err.empty()) {
      std::fprintf(stderr, "zok util: %s\n", err.c_str());
      return 2;
    }
    script_line call{0, {cmd.function}};
    call.words.insert(call.words.end(), cmd.args.begin(), cmd.args.end());
    calls.push_back(std::move(call));
  }
  return run_calls(calls);
}

}  // namespace zok_cli
