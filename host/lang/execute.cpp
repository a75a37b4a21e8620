// The DATA step's run: the program data vector, one pass of the statements per
// observation, SET over the concatenated data sets, MODIFY in place, OUTPUT,
// the functions, and CALL SYMPUT.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "lang/datastep.h"
#include "lang/macro.h"
#include "zok/format.h"

namespace zok::lang {

namespace {

// Every run-time error leaves through a run_error carrying the status and message.
[[noreturn]] void fail(int32_t status, const std::string& text) { throw run_error{status, text}; }

std::string in_line(int line) { return " in line " + std::to_string(line); }

// The comparison operators are numbered from OP_EQ upward. binary handles AND and OR first, which
// also lie above OP_EQ, and only then tests op >= OP_EQ.
enum : int { OP_ADD = 1, OP_SUB, OP_MUL, OP_DIV, OP_EQ, OP_NE, OP_LT, OP_LE, OP_GT, OP_GE, OP_AND, OP_OR };

// Looked up once, by the '.' character, in the host's table of missing values.
const double kMissing = host_missing_values[static_cast<unsigned char>('.')];

// Sort key of a missing value: ._ first, then ., then .A to .Z, all below every number.
int missing_rank(double x) { return 0xFF - static_cast<int>((std::bit_cast<uint64_t>(x) >> 40) & 0xFF); }

// -1, 0, 1 in the language's order of numbers.
int compare_numbers(double a, double b) {
  // A missing value sorts below every number. Two missing values compare by missing_rank, 255
  // minus the byte at bits 40 to 47, so a larger byte there sorts earlier.
  const bool ma = host_is_missing(a), mb = host_is_missing(b);
  if (ma || mb) {
    if (ma && mb) {
      int ra = missing_rank(a), rb = missing_rank(b);
      return ra < rb ? -1 : ra > rb ? 1 : 0;
    }
    return ma ? -1 : 1;
  }
  return a < b ? -1 : a > b ? 1 : 0;
}

// Texts compare as if the shorter were padded with blanks.
int compare_texts(const std::string& a, const std::string& b) {
  // Bytes compare unsigned. For example "AB" equals "AB  ", and "A" is below "A!" because the
  // blank padding (0x20) is below '!'.
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

// Missing and zero are false; any other number, negatives included, is true.
bool truth(double x) { return !host_is_missing(x) && x != 0; }

// Truncates or blank-pads to exactly length bytes: fit("ABC", 5) is "ABC  " and fit("ABC", 2) is
// "AB".
std::string fit(std::string s, int length) {
  s.resize(static_cast<size_t>(length), ' ');
  return s;
}

// A number as the language turns it into text for a symbol: BEST12., right-aligned.
std::string best12(double x) {
  // The format is looked up once. The result is built from exactly 12 bytes, so buf needs no
  // terminator.
  static const host_fmtref best = xfrname(nullptr, "BEST", 4, 'F', nullptr, nullptr);
  char buf[12];
  xpfs(12, best, buf, x);
  return std::string(buf, 12);
}

}  // namespace

// A numeric result uses num and a character result uses str; the other member keeps its default.
struct value {
  double num = 0;
  std::string str;
};

// One run's state. pdv holds one value per step variable, in vars_ order. SET walks inputs by
// current_input and next_row, and MODIFY walks the copy in out by next_row. At the end go hands
// out to the run context.
struct data_step::executor {
  data_step& s;
  std::vector<value> pdv;
  std::vector<std::shared_ptr<const data::table>> opened;  // OPEN's data sets by id - 1
  size_t current_input = 0;
  int64_t next_row = 0;
  int64_t modify_row = -1;
  bool read_this_pass = false;
  bool finished = false;  // SET or MODIFY found the end of its data
  std::shared_ptr<data::table> out;
  std::vector<std::pair<int, int>> out_columns;  // variable, column of the output
  std::vector<unsigned char> record;

  explicit executor(data_step& step) : s(step) {}

  // Checks, then decrements: with a budget of 3, three statements run and the fourth fails.
  void tick(int line) {
    if (s.rc_.budget-- == 0)
      fail(HOST_LANG_RUN_FAILED, "The DATA step" + in_line(line) +
                                     " carries out too many statements; it is stopped.");
  }

  void to_missing(int v) {
    const variable& x = s.vars_[v];
    // Numbers become missing; text becomes all blanks at the variable's length.
    if (x.type == T_NUM) pdv[v].num = kMissing;
    else pdv[v].str.assign(static_cast<size_t>(x.length), ' ');
  }

  // ---- expressions ----
  value eval(const expr& e) {
    // A variable gives a copy of its PDV value; negating a missing value stays missing.
    switch (e.k) {
      case expr::number: return {e.num, {}};
      case expr::text: return {0, e.str};
      case expr::var: return pdv[e.index];
      case expr::neg: {
        double x = eval(e.args[0]).num;
        return {host_is_missing(x) ? kMissing : -x, {}};
      }
      case expr::binary: return binary(e);
      case expr::call: return call(e);
    }
    return {};
  }

  value binary(const expr& e) {
    // Both sides are always evaluated, with no short circuit. Missing counts as false, and the
    // result is 1 or 0.
    if (e.op == OP_AND || e.op == OP_OR) {
      bool l = truth(eval(e.args[0]).num);
      bool r = truth(eval(e.args[1]).num);
      return {(e.op == OP_AND ? l && r : l || r) ? 1.0 : 0.0, {}};
    }
    value l = eval(e.args[0]), r = eval(e.args[1]);
    if (e.op >= OP_EQ) {
      // The left operand's compiled type chooses text or number order. A comparison always gives 1
      // or 0, never missing.
      int c = e.args[0].type == T_CHAR ? compare_texts(l.str, r.str) : compare_numbers(l.num, r.num);
      bool t = false;
      switch (e.op) {
        case OP_EQ: t = c == 0; break;
        case OP_NE: t = c != 0; break;
        case OP_LT: t = c < 0; break;
        case OP_LE: t = c <= 0; break;
        case OP_GT: t = c > 0; break;
        case OP_GE: t = c >= 0; break;
      }
      return {t ? 1.0 : 0.0, {}};
    }
    // Any missing operand gives missing. Division by zero and any infinite or NaN result do too:
    // 1/0 and 1e308*10 both give the missing value.
    if (host_is_missing(l.num) || host_is_missing(r.num)) return {kMissing, {}};
    double x = 0;
    switch (e.op) {
      case OP_ADD: x = l.num + r.num; break;
      case OP_SUB: x = l.num - r.num; break;
      case OP_MUL: x = l.num * r.num; break;
      case OP_DIV: x = r.num == 0 ? kMissing : l.num / r.num; break;
    }
    return {std::isfinite(x) ? x : kMissing, {}};
  }

  const data::table& opened_table(double id, const expr& e) {
    // Ids are 1-based positions in opened. Missing, fractional, out-of-range or closed ids fail
    // the step.
    if (host_is_missing(id) || id < 1 || id > static_cast<double>(opened.size()) ||
        id != std::floor(id) || !opened[static_cast<size_t>(id) - 1])
      fail(HOST_LANG_RUN_FAILED, "The data set identifier given to " + e.fn + in_line(e.line) +
                                     " is not that of an open data set.");
    return *opened[static_cast<size_t>(id) - 1];
  }

  int column_number(const data::table& t, double n, const expr& e) {
    // Turns a 1-based variable number into a column index: 3 gives 2.
    if (host_is_missing(n) || n < 1 || n > static_cast<double>(t.columns.size()) || n != std::floor(n))
      fail(HOST_LANG_RUN_FAILED, "The variable number given to " + e.fn + in_line(e.line) +
                                     " is outside the data set's variables.");
    return static_cast<int>(n) - 1;
  }

  value call(const expr& e) {
    std::vector<value> a;
    a.reserve(e.args.size());
    // Every argument is evaluated, in order, before the function is chosen.
    for (const expr& x : e.args) a.push_back(eval(x));
    const std::string& f = e.fn;
    if (f == "UPCASE") {
      // Upper-cases byte by byte through the control block's table, indexed by each byte.
      const uint8_t* up = zok_gcb()->upcase;
      std::string r = a[0].str;
      for (char& c : r) c = static_cast<char>(up[static_cast<unsigned char>(c)]);
      return {0, r};
    }
    if (f == "LENGTH") {
      // The length without trailing blanks, but at least 1: an all-blank value gives 1, and "AB  "
      // gives 2.
      size_t n = a[0].str.find_last_not_of(' ');
      return {n == std::string::npos ? 1.0 : static_cast<double>(n + 1), {}};
    }
    if (f == "INDEXW") {
      // Returns the 1-based position of the first match of the trimmed word that has a blank or an
      // end on each side, else 0. In "A CAT CATS" the word CAT gives 3; in "CATS" it gives 0.
      const std::string& src = a[0].str;
      const std::string word(trim_both(a[1].str));
      if (word.empty() || word.size() > src.size()) return {0, {}};
      for (size_t p = 0; p + word.size() <= src.size(); ++p)
        if (src.compare(p, word.size(), word) == 0 && (p == 0 || src[p - 1] == ' ') &&
            (p + word.size() == src.size() || src[p + word.size()] == ' '))
          return {static_cast<double>(p + 1), {}};
      return {0, {}};
    }
    if (f == "MAX") {
      // Missing arguments are skipped; the result is missing only when every argument is.
      double m = kMissing;
      for (const value& v : a)
        if (!host_is_missing(v.num) && (host_is_missing(m) || v.num > m)) m = v.num;
      return {m, {}};
    }
    if (f == "OPEN") {
      // Only input mode runs; the mode is compared trimmed and upper-cased.
      if (a.size() > 1 && upper(trim_both(a[1].str)) != "I")
        fail(HOST_LANG_RUN_UNSUPPORTED, "OPEN with mode \"" + std::string(trim_both(a[1].str)) + "\"" +
                                            in_line(e.line) + " is not run by this processor.");
      const std::string name(trim_both(a[0].str));
      std::shared_ptr<const data::table> t;
      // An invalid name or an unassigned library is caught and treated like an absent data set, so
      // OPEN returns 0 instead of failing the step.
      try {
        t = s.rc_.load(parse_ds_name(name, e.line), e.line);
      } catch (const run_error&) {
        t = nullptr;  // a name that does not lead to a data set opens nothing
      }
      if (!t) return {0, {}};
      // The id is the new count, so the first open gives 1. Entries are never erased, so an id is
      // never reused.
      opened.push_back(std::move(t));
      return {static_cast<double>(opened.size()), {}};
    }
    if (f == "CLOSE") {
      // Validates the id, then releases its table while keeping the entry, so later ids keep their
      // numbers and this id now fails.
      opened_table(a[0].num, e);
      opened[static_cast<size_t>(a[0].num) - 1].reset();
      return {0, {}};
    }
    if (f == "ATTRN") {
      const data::table& t = opened_table(a[0].num, e);
      const std::string what = upper(trim_both(a[1].str));
      if (what != "NVARS")
        fail(HOST_LANG_RUN_UNSUPPORTED, "ATTRN of \"" + what + "\"" + in_line(e.line) +
                                            " is not run by this processor (only NVARS).");
      return {static_cast<double>(t.columns.size()), {}};
    }
    if (f == "VARNAME") {
      const data::table& t = opened_table(a[0].num, e);
      // The name is blank-padded to 200 characters.
      return {0, fit(t.columns[static_cast<size_t>(column_number(t, a[1].num, e))].name, 200)};
    }
    if (f == "VARLEN") {
      const data::table& t = opened_table(a[0].num, e);
      return {static_cast<double>(t.columns[static_cast<size_t>(column_number(t, a[1].num, e))].length), {}};
    }
    fail(HOST_LANG_RUN_UNSUPPORTED, "The function " + f + in_line(e.line) + " is not run by this processor.");
  }

  // ---- statements ----
  void assign(int v, const value& x) {
    // Text is fitted to the target variable's length; numbers are stored unchanged.
    if (s.vars_[v].type == T_NUM) pdv[v].num = x.num;
    else pdv[v].str = fit(x.str, s.vars_[v].length);
  }

  // False when SET or MODIFY reached the end of its data: the step stops.
  bool run(const std::vector<std::unique_ptr<stmt>>& body) {
    // Stops at the first statement that reports the end of input, so statements after it do not
    // run on that pass.
    for (const auto& p : body)
      if (!run(*p)) return false;
    return true;
  }

  bool run(const stmt& st) {
    tick(st.line);
    switch (st.k) {
      case stmt::assign:
        assign(st.index, eval(st.a));
        return true;
      case stmt::if_then:
        if (truth(eval(st.a).num)) return run(*st.then_branch);
        return st.else_branch ? run(*st.else_branch) : true;
      case stmt::block:
        return run(st.body);
      case stmt::loop: {
        // Both bounds are evaluated once, before the first iteration. From 1 to 3 the body runs
        // three times and the variable ends at 4; a start above the end runs nothing and leaves it
        // at the start.
        const double from = eval(st.a).num, to = eval(st.b).num;
        if (host_is_missing(from) || host_is_missing(to))
          fail(HOST_LANG_RUN_FAILED, "The DO loop" + in_line(st.line) + " has a missing bound.");
        pdv[st.index].num = from;
        while (!host_is_missing(pdv[st.index].num) && pdv[st.index].num <= to) {
          if (!run(st.body)) return false;
          // Each iteration also costs a budget unit, so even an empty body uses budget up.
          tick(st.line);
          const double i = pdv[st.index].num;
          pdv[st.index].num = host_is_missing(i) ? kMissing : i + 1;
        }
        return true;
      }
      case stmt::output:
        output();
        return true;
      case stmt::symput: {
        const value name = eval(st.a), v = eval(st.b);
        // Text is passed with its trailing blanks; a number becomes 12 right-aligned BEST12.
        // characters.
        s.rc_.macros->symput(name.str, st.b.type == T_CHAR ? v.str : best12(v.num));
        return true;
      }
      case stmt::set:
        return read_set();
      case stmt::modify:
        return read_modify();
    }
    return true;
  }

  bool read_set() {
    read_this_pass = true;
    // Copies the next row of the current input into the mapped variables, numbers as 8 raw bytes
    // and text fitted to the variable. An exhausted input moves on to the next one.
    while (current_input < s.inputs_.size()) {
      const input& in = s.inputs_[current_input];
      if (next_row < in.table->nobs()) {
        const unsigned char* row = in.table->row(next_row++);
        for (const auto& [c, v] : in.columns) {
          const data::column& col = in.table->columns[static_cast<size_t>(c)];
          if (col.type == T_NUM) std::memcpy(&pdv[v].num, row + col.offset, 8);
          else pdv[v].str = fit(std::string(reinterpret_cast<const char*>(row + col.offset),
                                            static_cast<size_t>(col.length)),
                                s.vars_[v].length);
        }
        return true;
      }
      // The next data set of the concatenation: what the inputs read starts
      // missing again, so a variable it lacks is missing in its observations.
      ++current_input;
      next_row = 0;
      for (const input& i2 : s.inputs_)
        for (const auto& cv : i2.columns) to_missing(cv.second);
    }
    // Past the last data set: this pass ends, and go stops the run.
    finished = true;
    return false;
  }

  bool read_modify() {
    read_this_pass = true;
    // Reads from out, the step's copy of the first input, so rows are visited in order and each is
    // updated in place by replace.
    if (next_row >= out->nobs()) {
      finished = true;
      return false;
    }
    modify_row = next_row++;
    const unsigned char* row = out->row(modify_row);
    for (const auto& [c, v] : s.inputs_[0].columns) {
      const data::column& col = out->columns[static_cast<size_t>(c)];
      if (col.type == T_NUM) std::memcpy(&pdv[v].num, row + col.offset, 8);
      else pdv[v].str.assign(reinterpret_cast<const char*>(row + col.offset), static_cast<size_t>(col.length));
    }
    return true;
  }

  void replace() {
    // Acts only after a row was read. It writes the variables back over that row, numbers as 8
    // bytes and text fitted to the column length, then clears modify_row.
    if (modify_row < 0) return;
    unsigned char* row = out->row(modify_row);
    for (const auto& [c, v] : s.inputs_[0].columns) {
      const data::column& col = out->columns[static_cast<size_t>(c)];
      if (col.type == T_NUM) std::memcpy(row + col.offset, &pdv[v].num, 8);
      else std::memcpy(row + col.offset, fit(pdv[v].str, col.length).data(), static_cast<size_t>(col.length));
    }
    modify_row = -1;
  }

  void output() {
    // Nothing is written without an output table, which is the case for a null output, or under
    // MODIFY.
    if (!out || s.has_modify_) return;
    for (const auto& [v, c] : out_columns) {
      const data::column& col = out->columns[static_cast<size_t>(c)];
      if (col.type == T_NUM) std::memcpy(record.data() + col.offset, &pdv[v].num, 8);
      else std::memcpy(record.data() + col.offset, pdv[v].str.data(), static_cast<size_t>(col.length));
    }
    // Appends one record's bytes to the table's flat row storage.
    out->rows.insert(out->rows.end(), record.begin(), record.end());
  }

  // The output data set's variables: the step's, without the dropped ones,
  // renamed.  Names in the lists that are not variables of the step change
  // nothing.
  void lay_out_output() {
    out = std::make_shared<data::table>();
    const ds_options& o = s.out_options_;
    for (size_t v = 0; v < s.vars_.size(); ++v) {
      const variable& x = s.vars_[v];
      bool drop = false;
      // Drop and rename ignore case; when several rename pairs match, the last one wins.
      for (const std::string& d : o.drop) drop = drop || upper(d) == upper(x.name);
      if (drop) continue;
      data::column c;
      c.name = x.name;
      for (const auto& [from, to] : o.rename)
        if (upper(from) == upper(x.name)) c.name = to;
      c.type = x.type;
      c.length = x.length;
      c.format = x.format;
      c.informat = x.informat;
      c.label = x.label;
      // The check uses the name after renaming, so renaming onto a kept variable's name fails the
      // step.
      for (const data::column& other : out->columns)
        if (upper(other.name) == upper(c.name))
          fail(HOST_LANG_RUN_FAILED, "The data set " + s.out_.display() + in_line(s.line_) +
                                         " would have two variables named " + c.name + ".");
      out_columns.emplace_back(static_cast<int>(v), static_cast<int>(out->columns.size()));
      out->columns.push_back(std::move(c));
    }
    out->layout();
    // One zeroed record-length buffer, reused by every OUTPUT.
    record.assign(static_cast<size_t>(out->record_length), 0);
  }

  void go() {
    pdv.resize(s.vars_.size());
    // Every variable starts missing before the first pass, including those read from input.
    for (size_t v = 0; v < s.vars_.size(); ++v) to_missing(static_cast<int>(v));
    if (s.has_modify_) {
      // MODIFY updates a copy of the first input's table, and the run context receives the copy at
      // the end.
      out = std::make_shared<data::table>(*s.inputs_[0].table);
    } else if (!s.null_output_) {
      lay_out_output();
    }
    const bool reads = s.has_set_ || s.has_modify_;
    for (;;) {
      // Variables the step computes start every pass missing; those read keep their values.
      for (size_t v = 0; v < s.vars_.size(); ++v)
        if (!s.vars_[v].from_input) to_missing(static_cast<int>(v));
      // Reset so the end of the pass can tell whether it ran a SET or MODIFY.
      read_this_pass = false;
      // False means end of input: the pass ends without its implicit OUTPUT or write-back.
      if (!run(s.body_)) break;
      // Under MODIFY each pass writes its row back. Otherwise an implicit OUTPUT follows, unless
      // the step has its own OUTPUT statement.
      if (s.has_modify_) replace();
      else if (!s.explicit_output_) output();
      // A step without SET or MODIFY runs exactly one pass. A SET skipped on some pass, for
      // example inside a false IF, also ends the step after that pass.
      if (!reads || !read_this_pass) break;  // nothing more to read, or a pass that read nothing
    }
    // The table reaches the run context only when the loop ends without a failure.
    if (out) s.rc_.write(s.out_, out);
  }
};

void data_step::run() {
  // A block or loop still waiting for its END stops the run before any statement executes.
  if (!open_.empty())
    fail(HOST_LANG_RUN_UNSUPPORTED, "A DO block of the step that begins" + in_line(line_) +
                                        " has no END.");
  executor x(*this);
  x.go();
}

}  // namespace zok::lang
