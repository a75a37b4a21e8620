// The macro processor.
//
// The text is read through a stack of frames: the program itself, the body of
// each macro being called, the body of each %DO loop being repeated, and the
// argument or value being resolved.  Macro statements, calls and references
// are carried out where they stand; everything else goes on to the DATA step.
// A semicolon outside quotes ends a statement.  Quotes are tracked on the text
// handed on: references and calls are resolved in double quotes and left
// alone in single quotes.
#include "lang/macro.h"

#include <cctype>
#include <cstring>
#include <functional>

namespace zok::lang {

namespace {

// Kinds of frame: source is the program text (kept for line numbers), macro is a called macro's
// body with its own table, loop is a %DO body read again on each pass, and argument is the single
// frame of a sub-processor that `expand` creates.
enum class frame_kind { source, macro, loop, argument };

// Counted as frames on the stack and as the depth of nested `expand` sub-processors, which each
// add one.
constexpr int kMaxDepth = 200;                  // nested calls and expansions
// One counter shared through `budget_` by a processor and every sub-processor it creates, so calls
// and loop passes made inside arguments use up the same allowance.
constexpr uint64_t kBudget = 10'000'000;        // loop iterations and calls in one run
// 1 << 26 bytes, that is 67,108,864; checked by `emit` on the text being built and by `resolve` on
// each resolved value.
constexpr size_t kMaxText = size_t{1} << 26;    // text one statement or value may grow to
// Each pass of `resolve` that turned "&&" into "&" needs another pass; after 64 passes the
// reference fails.
constexpr int kMaxPasses = 64;                  // rescans of one &&-reference

bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// A symbol's value: line ends within it count as blanks, as between words.
std::string one_line(std::string s) {
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

// Case-insensitive match of an upper-case `word` at `i`, which must end at a name boundary: with
// "DO", "%do;" matches but "%DOX" does not, because X is a name character.
bool word_at(const std::string& s, size_t i, const char* word) {
  size_t n = std::strlen(word);
  if (i + n > s.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (upper(s[i + k]) != word[k]) return false;
  return i + n == s.size() || !name_char(static_cast<unsigned char>(s[i + n]));
}

}  // namespace

// A frame reads its text from `pos`; only loop frames rewind `pos`, and only source frames count
// lines.
struct macro_processor::frame {
  frame_kind kind;
  // Shared and const, so a loop frame can reread the same body without copying it.
  std::shared_ptr<const std::string> text;
  size_t pos = 0;
  // Set only for macro frames; it is destroyed when the body's frame is popped, which ends that
  // call's local symbols.
  std::unique_ptr<scope> own;  // a macro's local table
  scope* sc = nullptr;         // the table code in this frame runs in
  std::string var;             // a loop's index
  // The inclusive upper bound of a loop frame, compared with the index after each pass.
  int64_t stop = 0;
  int line = 1;                // the program's line (source frames)
};

// The top-level processor: statements mode splits the text into statements, and the budget points
// at its own counter. The source frame has no scope, so lookups start at the global table.
macro_processor::macro_processor(environment& env, std::string text)
    : env_(env), mode_(mode::statements), depth_(0), own_budget_(kBudget), budget_(&own_budget_) {
  auto f = std::make_unique<frame>();
  f->kind = frame_kind::source;
  f->text = std::make_shared<const std::string>(std::move(text));
  frames_.push_back(std::move(f));
}

// A sub-processor for `expand`: it has a single argument frame in the caller's scope, reports
// `base_line` in its messages because it has no source frame, and shares the caller's budget.
macro_processor::macro_processor(environment& env, std::string text, scope* sc, int base_line,
                                 int depth, uint64_t* budget)
    : env_(env), mode_(mode::expand), depth_(depth), base_line_(base_line), budget_(budget) {
  auto f = std::make_unique<frame>();
  f->kind = frame_kind::argument;
  f->text = std::make_shared<const std::string>(std::move(text));
  f->sc = sc;
  frames_.push_back(std::move(f));
}

macro_processor::~macro_processor() = default;

int macro_processor::line() const {
  // In statements mode the source frame is never popped, so the front frame gives the program line
  // even while a macro or loop body is being read.
  if (!frames_.empty() && frames_.front()->kind == frame_kind::source) return frames_.front()->line;
  return base_line_;
}

// Never returns; callers such as `raw_to_semicolon` and `body_to` end without a return value
// because of this.
void macro_processor::fail(int32_t status, const std::string& text) { throw run_error{status, text}; }

macro_processor::frame& macro_processor::top() { return *frames_.back(); }

scope* macro_processor::current_scope() { return frames_.empty() ? nullptr : top().sc; }

// Gives 0 past the end of the frame, so loops that could meet a NUL byte in the text also compare
// `pos` with the size.
unsigned char macro_processor::peek(size_t k) {
  const frame& f = top();
  size_t i = f.pos + k;
  return i < f.text->size() ? static_cast<unsigned char>((*f.text)[i]) : 0;
}

// Clamped to the end of the text. Newlines are counted only in source frames, so text from macro
// bodies leaves the program's line number unchanged.
void macro_processor::advance(size_t n) {
  frame& f = top();
  size_t end = std::min(f.text->size(), f.pos + n);
  if (f.kind == frame_kind::source)
    for (size_t i = f.pos; i < end; ++i)
      if ((*f.text)[i] == '\n') ++f.line;
  f.pos = end;
}

void macro_processor::emit(char c) {
  if (out_.size() >= kMaxText) fail(HOST_LANG_RUN_FAILED, "The generated text is too long.");
  // The statement's line is that of its first non-blank character, read from the source frame even
  // when the character comes from a macro or loop body.
  if (mode_ == mode::statements && stmt_line_ == 0 && !is_blank(static_cast<unsigned char>(c)))
    stmt_line_ = line();
  out_.push_back(c);
  // Quote state follows the text as it is built, so quotes that come from symbol values count as
  // well. With 'it''s', the middle pair closes and reopens, so the state ends up correct.
  if (quote_ == 0) {
    if (c == '\'' || c == '"') quote_ = c;
  } else if (c == quote_) {
    quote_ = 0;  // a doubled quote closes and opens again
  }
  // Only statements mode cuts statements here; in expand mode `out_` keeps every semicolon for the
  // caller.
  if (c == ';' && quote_ == 0 && mode_ == mode::statements) {
    ready_.push_back({std::move(out_), stmt_line_ ? stmt_line_ : line()});
    out_.clear();
    stmt_line_ = 0;
  }
}

void macro_processor::emit(const std::string& s) {
  for (char c : s) emit(c);
}

// Pops the frames that are read to their end; a loop frame goes round again
// while its index stays within the bound.  True when no text is left.
bool macro_processor::top_exhausted() {
  while (!frames_.empty()) {
    frame& f = top();
    if (f.pos < f.text->size()) return false;
    if (f.kind == frame_kind::loop) {
      const std::string* v = lookup(f.var);
      int64_t next = eval(v ? *v : std::string(), "%DO index") + 1;
      assign(f.var, std::to_string(next));
      if (next <= f.stop) {
        // Post-decrement: the check comes before the count goes down, so exactly kBudget passes
        // and calls are allowed.
        if ((*budget_)-- == 0) fail(HOST_LANG_RUN_FAILED, "A %DO loop runs too many times.");
        f.pos = 0;
        continue;
      }
    }
    // In expand mode the argument frame is popped as well, leaving the stack empty once the text
    // is used up.
    if (frames_.size() == 1 && mode_ == mode::statements) {
      return true;  // the program frame stays for line numbers
    }
    frames_.pop_back();
  }
  return true;
}

// Returns finished statements first. When the text runs out, an open quote fails; leftover blank
// text gives false; leftover text without a semicolon is returned with `ended` false.
bool macro_processor::next_statement(std::string& text, int& line, bool& ended) {
  for (;;) {
    if (!ready_.empty()) {
      text = std::move(ready_.front().text);
      line = ready_.front().line;
      ready_.pop_front();
      ended = true;
      return true;
    }
    if (!pump()) {
      if (quote_ != 0)
        fail(HOST_LANG_RUN_UNSUPPORTED, "A quoted text that begins in line " +
                                            std::to_string(stmt_line_ ? stmt_line_ : this->line()) +
                                            " is not closed.");
      if (trim_both(out_, kWhiteSpace).empty()) return false;
      text = std::move(out_);
      out_.clear();
      line = stmt_line_;
      ended = false;
      return true;
    }
  }
}

// Carries out one piece of text: a character, a comment, a reference or a
// macro statement.  False when the text is at its end.
bool macro_processor::pump() {
  if (top_exhausted()) return false;
  const unsigned char c = peek();
  // Inside single quotes every character, including %, & and comment openers, passes on unchanged.
  if (quote_ == '\'') {  // single quotes: text as it stands
    emit(static_cast<char>(c));
    advance();
    return true;
  }
  if (quote_ == 0) {
    // Comments are recognised only outside quotes. In double quotes, % and & below are still
    // carried out.
    if (c == '/' && peek(1) == '*') {
      skip_block_comment();
      return true;
    }
    // A '*' starts a comment statement only where the statement so far is blank, and only in
    // statements mode; in an argument it is an ordinary character.
    if (c == '*' && mode_ == mode::statements && trim_both(out_, kWhiteSpace).empty()) {
      skip_to_semicolon(true);  // a comment statement
      return true;
    }
  }
  if (c == '%') {
    percent();
    return true;
  }
  // A lone '&' or one followed by something other than a name or another '&' is ordinary text.
  if (c == '&' && (name_start(peek(1)) || peek(1) == '&')) {
    reference();
    return true;
  }
  emit(static_cast<char>(c));
  advance();
  return true;
}

void macro_processor::skip_block_comment() {
  const std::string& t = *top().text;
  size_t end = t.find("*/", top().pos + 2);
  if (end == std::string::npos)
    fail(HOST_LANG_RUN_UNSUPPORTED,
         "A comment that begins in line " + std::to_string(line()) + " is not closed.");
  advance(end + 2 - top().pos);
  emit(' ');
}

// Skips through the next semicolon of the frame (outside quotes when asked).
void macro_processor::skip_to_semicolon(bool quotes) {
  // With `quotes` false (the %* comment), a quote inside the comment does not hide its semicolon.
  // Text that runs out simply ends the skip.
  char q = 0;
  while (top().pos < top().text->size()) {
    const unsigned char c = peek();
    advance();
    if (q) {
      if (c == q) q = 0;
    } else if (quotes && (c == '\'' || c == '"')) {
      q = static_cast<char>(c);
    } else if (c == ';') {
      return;
    }
  }
}

// Upper-case and possibly empty; callers check the result with `valid_name`.
std::string macro_processor::read_name() {
  std::string n;
  while (name_char(peek()) && top().pos < top().text->size()) {
    n.push_back(static_cast<char>(peek()));
    advance();
  }
  return upper(n);
}

void macro_processor::skip_blanks() {
  while (top().pos < top().text->size() && is_blank(peek())) advance();
}

// The frame's text up to its next semicolon outside quotes (the semicolon read
// and dropped).
std::string macro_processor::raw_to_semicolon() {
  // Quotes and the semicolons inside them stay in the result; nothing is expanded here, so the
  // caller decides what to resolve.
  std::string s;
  char q = 0;
  const int start = line();
  while (top().pos < top().text->size()) {
    const char c = static_cast<char>(peek());
    advance();
    if (q) {
      if (c == q) q = 0;
    } else if (c == '\'' || c == '"') {
      q = c;
    } else if (c == ';') {
      return s;
    }
    s.push_back(c);
  }
  fail(HOST_LANG_RUN_UNSUPPORTED,
       "The macro statement in line " + std::to_string(start) + " is not ended by a semicolon.");
}

// The frame's text up to the matching `close` word (after '%'), skipping
// nested open/close pairs and comments; the close word itself is read.
std::string macro_processor::body_to(const char* open, const char* close, const char* what) {
  // Scans the raw text without expanding it. The comments skipped here cannot supply a %END, and
  // nested %DO/%END or %MACRO/%MEND pairs are counted so that the inner close does not end the
  // outer body.
  const std::string& t = *top().text;
  const size_t begin = top().pos;
  const int start = line();
  int nest = 0;
  size_t i = begin;
  while (i < t.size()) {
    if (t[i] == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find("*/", i + 2);
      if (e == std::string::npos) break;
      i = e + 2;
      continue;
    }
    if (t[i] == '%' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t e = t.find(';', i + 2);
      if (e == std::string::npos) break;
      i = e + 1;
      continue;
    }
    // A '%' preceded by '%' is not taken as the start of an open or close word.
    if (t[i] == '%' && !(i > 0 && t[i - 1] == '%')) {
      if (word_at(t, i + 1, open)) {
        ++nest;
      } else if (word_at(t, i + 1, close)) {
        if (nest == 0) {
          std::string body = t.substr(begin, i - begin);
          // Moves from the start of the body to just past the close word. For body "x; " followed
          // by %END, i is 3, so the advance is 3+1+3 = 7, stopping at whatever follows END.
          advance(i + 1 + std::strlen(close) - begin);
          return body;
        }
        --nest;
      }
    }
    ++i;
  }
  fail(HOST_LANG_RUN_UNSUPPORTED, std::string("The ") + what + " that begins in line " +
                                      std::to_string(start) + " has no %" + close + ".");
}

// The macro symbol of that name: the running macros' tables from the
// innermost out, then the global table.
const std::string* macro_processor::lookup(const std::string& name) {
  // Scopes are chained through `parent` to the caller's scope, so a macro sees the locals of every
  // macro that called it.
  for (scope* s = current_scope(); s; s = s->parent) {
    auto it = s->vars.find(name);
    if (it != s->vars.end()) return &it->second;
  }
  auto it = env_.globals.find(name);
  return it == env_.globals.end() ? nullptr : &it->second;
}

// %LET and %DO: the table that has the symbol, else the current one.
void macro_processor::assign(const std::string& name, const std::string& value) {
  for (scope* s = current_scope(); s; s = s->parent) {
    auto it = s->vars.find(name);
    if (it != s->vars.end()) {
      it->second = value;
      return;
    }
  }
  auto it = env_.globals.find(name);
  if (it != env_.globals.end()) {
    it->second = value;
    return;
  }
  // A new symbol goes into the innermost macro table; at top level, where there is no scope, it
  // goes into the global table.
  if (scope* s = current_scope()) s->vars[name] = value;
  else env_.globals[name] = value;
}

// CALL SYMPUT: the name is trimmed, upper-cased and checked, and the value is stored as given.
void macro_processor::symput(const std::string& raw_name, const std::string& value) {
  std::string name = upper(trim_both(raw_name, kWhiteSpace));
  if (!valid_name(name))
    fail(HOST_LANG_RUN_FAILED, "CALL SYMPUT in line " + std::to_string(line()) +
                                   ": \"" + first_words(raw_name, 1) + "\" is not a valid macro symbol name.");
  for (scope* s = current_scope(); s; s = s->parent) {
    auto it = s->vars.find(name);
    if (it != s->vars.end()) {
      it->second = value;
      return;
    }
  }
  auto it = env_.globals.find(name);
  if (it != env_.globals.end()) {
    it->second = value;
    return;
  }
  // Unlike `assign`, a new symbol skips empty tables and goes into the nearest table that already
  // holds a symbol, or into the global table if none does.
  for (scope* s = current_scope(); s; s = s->parent)
    if (!s->vars.empty()) {
      s->vars[name] = value;
      return;
    }
  env_.globals[name] = value;
}

// Fully resolves a text (an argument, a %LET value, a %DO bound) in the
// current scope.
std::string macro_processor::expand(const std::string& text) {
  // Each nested expansion adds one to the depth, which bounds chains of argument expansion and
  // macro calls inside it.
  if (depth_ >= kMaxDepth)
    fail(HOST_LANG_RUN_FAILED, "Macro calls are nested too deeply near line " + std::to_string(line()) + ".");
  // The sub-processor runs in the same scope, so %LET inside an argument can change symbols that
  // the caller sees.
  macro_processor sub(env_, text, current_scope(), line(), depth_ + 1, budget_);
  while (sub.pump()) {
  }
  // Comments are dropped and references and calls are resolved; the result keeps its semicolons
  // because expand mode never splits statements.
  return std::move(sub.out_);
}

// One reference: a run of ampersands, names and their '.' delimiters.  Each
// pass turns "&&" into "&" and "&name" into its value; a pass that made an "&"
// out of "&&" is followed by another over its result.
void macro_processor::reference() {
  // Collects the longest run of ampersands and names with their optional '.' delimiters, such as
  // "&&x&n.", so that `resolve` sees all of it together.
  std::string ref;
  for (;;) {
    while (peek() == '&') {
      ref.push_back('&');
      advance();
    }
    // Ampersands followed by no name stay in `ref` and are passed on as literal '&' characters.
    if (!name_start(peek())) break;
    while (name_char(peek()) && top().pos < top().text->size()) {
      ref.push_back(static_cast<char>(peek()));
      advance();
    }
    if (peek() == '.') {
      ref.push_back('.');
      advance();
    }
    if (peek() != '&') break;
  }
  // The resolved value goes straight to `emit`: its quotes and semicolons count, but a '%' in it
  // is not run.
  emit(resolve(ref));
}

// Worked example: with N=2 and X2=hello, "&&x&n" gives "&x2" on the first pass, which sets
// `again`, and "hello" on the second.
std::string macro_processor::resolve(const std::string& ref) {
  std::string s = ref;
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    bool again = false;
    std::string r;
    size_t i = 0;
    while (i < s.size()) {
      if (s[i] != '&') {
        r.push_back(s[i++]);
        continue;
      }
      size_t k = 0;
      while (i + k < s.size() && s[i + k] == '&') ++k;
      // A run of k ampersands gives k/2 of them; with an odd k the last one is left to resolve a
      // name. For "&&&x" with X=n and N=5, the first pass gives "&n" and the second gives "5".
      if (k >= 2) {
        r.append(k / 2, '&');
        again = true;
        i += k - (k % 2);
        if (k % 2 == 0) continue;
      }
      // One '&' at s[i].
      if (i + 1 < s.size() && name_start(static_cast<unsigned char>(s[i + 1]))) {
        size_t j = i + 1;
        while (j < s.size() && name_char(static_cast<unsigned char>(s[j]))) ++j;
        std::string name = upper(s.substr(i + 1, j - i - 1));
        const std::string* v = lookup(name);
        if (!v)
          fail(HOST_LANG_RUN_FAILED, "The symbolic reference &" + name + " in line " +
                                         std::to_string(line()) + " cannot be resolved.");
        r += *v;
        if (r.size() > kMaxText) fail(HOST_LANG_RUN_FAILED, "The generated text is too long.");
        i = j;
        // A '.' right after the name is a delimiter and is dropped: "&x.y" with X=a gives "ay".
        if (i < s.size() && s[i] == '.') ++i;
      } else {
        r.push_back('&');
        ++i;
      }
    }
    s = std::move(r);
    // Without a halved "&&", an '&' that comes from a value stays literal and is not resolved
    // again.
    if (!again || s.find('&') == std::string::npos) return s;
  }
  fail(HOST_LANG_RUN_FAILED, "The reference " + first_words(ref, 1) + " in line " +
                                 std::to_string(line()) + " does not resolve.");
}

// '%' and what follows it.
void macro_processor::percent() {
  if (peek(1) == '%') {  // a doubled percent sign stands for one
    advance();
    return;
  }
  // %* comments are recognised only outside quotes, and they end at the next semicolon even if it
  // stands inside quotes.
  if (peek(1) == '*' && quote_ == 0) {
    skip_to_semicolon(false);
    return;
  }
  // A '%' not followed by a name, such as "50%", passes on as text.
  if (!name_start(peek(1))) {
    emit('%');
    advance();
    return;
  }
  advance();
  const int at = line();
  const std::string name = read_name();
  // Keywords are checked before defined macros, so a macro named LET, MACRO or DO can be defined
  // but is never called.
  if (name == "LET") return let_statement();
  if (name == "MACRO") return macro_definition();
  if (name == "DO") return do_loop();
  // Defined macros are checked before the stray-keyword errors, so a macro named END or TO is
  // called.
  auto it = env_.macros.find(name);
  if (it != env_.macros.end()) return call(it->second);
  if (name == "MEND" || name == "END" || name == "TO")
    fail(HOST_LANG_RUN_UNSUPPORTED, "%" + name + " in line " + std::to_string(at) +
                                        " stands where no %" +
                                        (name == "MEND" ? std::string("MACRO") : std::string("DO")) +
                                        " begins.");
  fail(HOST_LANG_RUN_UNSUPPORTED, "The macro statement or call \"%" + first_words(name, 1) +
                                      "\" in line " + std::to_string(at) +
                                      " is not run by this processor (no such macro is defined).");
}

// Example: "%let x =  a &y ;" with Y=b stores "a b" in X: the value is expanded, line ends become
// blanks and the ends are trimmed.
void macro_processor::let_statement() {
  const int at = line();
  skip_blanks();
  const std::string name = read_name();
  skip_blanks();
  if (!valid_name(name) || peek() != '=')
    fail(HOST_LANG_RUN_UNSUPPORTED, "The %LET statement in line " + std::to_string(at) +
                                        " does not have the form %LET name = value;.");
  advance();
  // The value is expanded in a sub-processor before it is assigned, so "%let n = &n + 1;" stores
  // text such as "3 + 1" and does no arithmetic.
  const std::string value(trim_both(one_line(expand(raw_to_semicolon())), kWhiteSpace));
  assign(name, value);
}

// The body is stored as raw text and is expanded only when the macro is called.
void macro_processor::macro_definition() {
  const int at = line();
  skip_blanks();
  const std::string name = read_name();
  if (!valid_name(name))
    fail(HOST_LANG_RUN_UNSUPPORTED, "The %MACRO statement in line " + std::to_string(at) +
                                        " does not name a macro.");
  macro_def m;
  m.name = name;
  skip_blanks();
  // Parameter lists are names separated by commas; an empty "()" fails because the first name is
  // empty.
  if (peek() == '(') {
    advance();
    for (;;) {
      skip_blanks();
      std::string p = read_name();
      skip_blanks();
      if (!valid_name(p) || (peek() != ',' && peek() != ')'))
        fail(HOST_LANG_RUN_UNSUPPORTED,
             "The parameters of macro " + name + " in line " + std::to_string(at) +
                 " are not a list of names (only positional parameters are run by this processor).");
      m.params.push_back(p);
      const unsigned char c = peek();
      advance();
      if (c == ')') break;
    }
    skip_blanks();
  }
  if (peek() != ';')
    fail(HOST_LANG_RUN_UNSUPPORTED, "The %MACRO statement of " + name + " in line " +
                                        std::to_string(at) + " is not ended by a semicolon.");
  advance();
  // The body ends before %MEND; an optional name after %MEND must match the macro being defined.
  m.body = body_to("MACRO", "MEND", "macro definition");
  skip_blanks();
  std::string closing = read_name();
  if (!closing.empty() && closing != name)
    fail(HOST_LANG_RUN_UNSUPPORTED, "%MEND " + closing + " closes macro " + name + " (line " +
                                        std::to_string(at) + ").");
  skip_blanks();
  if (peek() != ';')
    fail(HOST_LANG_RUN_UNSUPPORTED,
         "The %MEND of macro " + name + " is not ended by a semicolon.");
  advance();
  // Defined in the environment's table whatever the current scope, so a definition inside a macro
  // body outlives the call, and a second definition replaces the first.
  env_.macros[name] = std::move(m);
}

// Example: "%do i = 1 %to &n;" gives index I, start text " 1 " and bound text " &n"; both are
// expanded and evaluated once, before the body runs.
void macro_processor::do_loop() {
  const int at = line();
  // %DO needs a macro or loop frame on top, so it is not run in the program text or directly in an
  // argument.
  if (top().kind != frame_kind::macro && top().kind != frame_kind::loop)
    fail(HOST_LANG_RUN_UNSUPPORTED, "%DO in line " + std::to_string(at) +
                                        " stands outside a macro; it runs only in one.");
  const std::string header = raw_to_semicolon();
  // "i = a %TO b": the index, then the bounds.
  size_t eq = header.find('=');
  std::string var = upper(trim_both(eq == std::string::npos ? header : header.substr(0, eq), kWhiteSpace));
  size_t to = std::string::npos;
  // The bound starts at the first %TO after the '=', matched without regard to case.
  for (size_t i = eq == std::string::npos ? 0 : eq; i < header.size(); ++i)
    if (header[i] == '%' && word_at(header, i + 1, "TO")) {
      to = i;
      break;
    }
  if (eq == std::string::npos || to == std::string::npos || !valid_name(var))
    fail(HOST_LANG_RUN_UNSUPPORTED, "The %DO statement in line " + std::to_string(at) +
                                        " does not have the form %DO i = a %TO b; (the only "
                                        "form run by this processor).");
  const std::string from_text = header.substr(eq + 1, to - eq - 1);
  // Starts after the three characters of "%TO".
  const std::string to_text = header.substr(to + 3);
  if (to_text.find('%') != std::string::npos && upper(to_text).find("%BY") != std::string::npos)
    fail(HOST_LANG_RUN_UNSUPPORTED,
         "%DO ... %BY in line " + std::to_string(at) + " is not run by this processor.");
  const int64_t from = eval(expand(from_text), "%DO start");
  const int64_t stop = eval(expand(to_text), "%DO bound");
  std::string body = body_to("DO", "END", "%DO loop");
  skip_blanks();
  if (peek() != ';')
    fail(HOST_LANG_RUN_UNSUPPORTED,
         "The %END of the %DO loop in line " + std::to_string(at) + " is not followed by a semicolon.");
  advance();
  // The index gets its start value even when the body does not run, for example "1 %TO 0" leaves
  // I=1.
  assign(var, std::to_string(from));
  if (from > stop) return;
  if (frames_.size() >= static_cast<size_t>(kMaxDepth))
    fail(HOST_LANG_RUN_FAILED, "Macro calls are nested too deeply near line " + std::to_string(at) + ".");
  auto f = std::make_unique<frame>();
  f->kind = frame_kind::loop;
  f->text = std::make_shared<const std::string>(std::move(body));
  // The loop runs in the enclosing scope, so inside a macro a new index becomes a local symbol of
  // that macro.
  f->sc = current_scope();
  f->var = var;
  f->stop = stop;
  frames_.push_back(std::move(f));
}

// Arguments are taken only for a macro with parameters: blanks may come before '(', commas inside
// quotes or nested parentheses do not split, and missing trailing arguments are empty. With
// parameters P and Q, "%m(a, (b,c))" sets P="a" and Q="(b,c)".
void macro_processor::call(const macro_def& m) {
  const int at = line();
  if (frames_.size() >= static_cast<size_t>(kMaxDepth) || depth_ >= kMaxDepth)
    fail(HOST_LANG_RUN_FAILED, "Macro calls are nested too deeply near line " + std::to_string(at) + ".");
  // Each call uses one unit of the run's budget, the same budget that loop passes use.
  if ((*budget_)-- == 0) fail(HOST_LANG_RUN_FAILED, "Too many macro calls in one run.");
  std::vector<std::string> args;
  // For a macro without parameters a following '(' is not read and stays in the text.
  if (!m.params.empty()) {
    // The argument list may follow after blanks; without one every parameter is empty.
    size_t look = 0;
    while (is_blank(peek(look)) && top().pos + look < top().text->size()) ++look;
    if (peek(look) == '(') {
      advance(look + 1);
      std::string arg;
      int depth = 0;
      char q = 0;
      for (;;) {
        if (top().pos >= top().text->size())
          fail(HOST_LANG_RUN_UNSUPPORTED, "The arguments of the call of macro " + m.name +
                                              " in line " + std::to_string(at) + " are not closed.");
        const char c = static_cast<char>(peek());
        advance();
        if (q) {
          if (c == q) q = 0;
        } else if (c == '\'' || c == '"') {
          q = c;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')') {
          if (depth == 0) break;
          --depth;
        } else if (c == ',' && depth == 0) {
          args.push_back(arg);
          arg.clear();
          continue;
        }
        arg.push_back(c);
      }
      args.push_back(arg);
      // Fewer arguments than parameters are allowed; more are not.
      if (args.size() > m.params.size())
        fail(HOST_LANG_RUN_UNSUPPORTED, "Macro " + m.name + " is called in line " +
                                            std::to_string(at) + " with more arguments than it has parameters.");
    }
  }
  auto own = std::make_unique<scope>();
  own->macro = m.name;
  // The parent is the caller's scope, taken before the new frame is pushed, so arguments are
  // expanded where the call stands.
  own->parent = current_scope();
  for (size_t i = 0; i < m.params.size(); ++i)
    own->vars[m.params[i]] = i < args.size() ? std::string(trim_both(one_line(expand(args[i])), kWhiteSpace)) : std::string();
  auto f = std::make_unique<frame>();
  f->kind = frame_kind::macro;
  // The body is copied into a new shared string, so redefining the macro during the call leaves
  // this frame's text unchanged.
  f->text = std::make_shared<const std::string>(m.body);
  f->sc = own.get();
  f->own = std::move(own);
  frames_.push_back(std::move(f));
}

// A whole-number expression of a %DO bound: numbers, + - * /, parentheses.
int64_t macro_processor::eval(const std::string& text, const char* what) {
  size_t i = 0;
  bool ok = true;
  auto blanks = [&] {
    while (i < text.size() && is_blank(static_cast<unsigned char>(text[i]))) ++i;
  };
  constexpr int64_t kLimit = int64_t{1} << 53;
  auto check = [&](int64_t v) {
    if (v > kLimit || v < -kLimit) ok = false;
    return ok ? v : 0;
  };
  std::function<int64_t()> sum;
  // Counts the depth of unary signs and parentheses being read at once; the guard lowers it again
  // when each primary returns.
  int nesting = 0;  // signs and parentheses, bounded so that no text can exhaust the stack
  std::function<int64_t()> primary = [&]() -> int64_t {
    blanks();
    if (++nesting > 100) ok = false;
    if (!ok) return 0;
    struct leave {
      int& n;
      ~leave() { --n; }
    } guard{nesting};
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      const bool neg = text[i++] == '-';
      int64_t v = primary();
      return neg ? -v : v;
    }
    if (i < text.size() && text[i] == '(') {
      ++i;
      int64_t v = sum();
      blanks();
      if (i < text.size() && text[i] == ')') ++i;
      else ok = false;
      return v;
    }
    if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
      ok = false;
      return 0;
    }
    int64_t v = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
      // Each step starts from a value of at most 2^53, so multiplying by 10 cannot overflow int64
      // before `check` tests the result.
      v = check(v * 10 + (text[i++] - '0'));
      if (!ok) return 0;
    }
    return v;
  };
  auto product = [&]() -> int64_t {
    int64_t v = primary();
    for (;;) {
      blanks();
      if (!ok || i >= text.size() || (text[i] != '*' && text[i] != '/')) return v;
      const char op = text[i++];
      int64_t w = primary();
      if (op == '/' && w == 0) {
        ok = false;
        return 0;
      }
      int64_t r = 0;
      // A product that overflows int64 fails here even before the ±2^53 check.
      if (op == '*' && __builtin_mul_overflow(v, w, &r)) ok = false;
      v = check(op == '*' ? r : v / w);
    }
  };
  sum = [&]() -> int64_t {
    int64_t v = product();
    for (;;) {
      blanks();
      if (!ok || i >= text.size() || (text[i] != '+' && text[i] != '-')) return v;
      const char op = text[i++];
      int64_t w = product();
      v = check(op == '+' ? v + w : v - w);
    }
  };
  int64_t v = sum();
  blanks();
  // Text left over after the expression, as in "3 4", also fails.
  if (!ok || i != text.size())
    fail(HOST_LANG_RUN_FAILED, std::string("The ") + what + " \"" + first_words(text, 3) +
                                   "\" in line " + std::to_string(line()) + " is not a whole number.");
  return v;
}

}  // namespace zok::lang
