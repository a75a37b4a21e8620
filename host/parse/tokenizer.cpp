// The host tokenizer: statements as written become tokens of the nineteen
// classes, or punctuation the grammar's symbol table names.
//
// Words are reported as names; whether a word is one of the grammar's
// keywords depends on where it stands, which only the parser knows.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "parse/internal.h"

namespace zok::parse {

namespace {

bool name_start(unsigned char c) { return std::isalpha(c) || c == '_'; }
bool name_char(unsigned char c) { return std::isalnum(c) || c == '_'; }
bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Position bookkeeping: columns count characters, so UTF-8 continuation bytes
// do not move the column.
struct cursor {
  xs_parse_state* st;
  bool more() const { return st->offset < st->source_length; }
  unsigned char at(int64_t k = 0) const {
    int64_t i = st->offset + k;
    return i >= 0 && i < st->source_length ? static_cast<unsigned char>(st->source[i]) : 0;
  }
  bool has(int64_t k) const { return st->offset + k < st->source_length; }
  void step() {
    unsigned char c = at();
    ++st->offset;
    if (c == '\n') {
      ++st->line;
      st->column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++st->column;
    }
  }
  void step(int64_t n) {
    for (int64_t i = 0; i < n && more(); ++i) step();
  }
};

// Days from 1 January 1960 to a civil date (proleptic Gregorian; the
// days-from-civil method of H. Hinnant's date algorithms).
int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468 - (-3653);  // 1970-01-01 is day 3653 after 1960-01-01
}

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads "ddMONyyyy" from s at *i; four-digit years only, so that no century
// has to be guessed.
bool read_date(const std::string& s, size_t* i, double* days) {
  static const char* const months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                       "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  size_t k = *i;
  int d = 0, nd = 0;
  while (k < s.size() && digit(s[k]) && nd < 2) d = d * 10 + (s[k++] - '0'), ++nd;
  if (nd == 0 || k + 3 > s.size()) return false;
  int m = 0;
  for (int j = 0; j < 12; ++j)
    if (upper(s.substr(k, 3)) == months[j]) m = j + 1;
  if (m == 0) return false;
  k += 3;
  int64_t y = 0;
  int ny = 0;
  while (k < s.size() && digit(s[k]) && ny < 4) y = y * 10 + (s[k++] - '0'), ++ny;
  if (ny != 4 || y < 1582) return false;
  static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int dim = mdays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
  if (d < 1 || d > dim) return false;
  *days = static_cast<double>(days_from_civil(y, m, d));
  *i = k;
  return true;
}

// Reads "hh:mm[:ss[.fff]]" from s at *i.
bool read_time(const std::string& s, size_t* i, double* seconds) {
  size_t k = *i;
  auto two = [&](int* v, int limit) {
    int n = 0, x = 0;
    while (k < s.size() && digit(s[k]) && n < 2) x = x * 10 + (s[k++] - '0'), ++n;
    if (n == 0 || x > limit) return false;
    *v = x;
    return true;
  };
  int h = 0, m = 0, sec = 0;
  if (!two(&h, 99) || k >= s.size() || s[k] != ':') return false;
  ++k;
  if (!two(&m, 59)) return false;
  double frac = 0;
  if (k < s.size() && s[k] == ':') {
    ++k;
    if (!two(&sec, 59)) return false;
    if (k < s.size() && s[k] == '.') {
      size_t b = k++;
      while (k < s.size() && digit(s[k])) ++k;
      frac = std::strtod(s.substr(b, k - b).c_str(), nullptr);
    }
  }
  *seconds = h * 3600.0 + m * 60.0 + sec + frac;
  *i = k;
  return true;
}

// The text between the quotes of a quoted token, doubled quotes undone.
std::string quoted_body(const char* text, int len) {
  std::string out;
  if (len < 1) return out;
  const char q = text[0];
  int end = len - 1;
  while (end > 0 && text[end] != q) --end;  // before a suffix such as n or dt
  for (int i = 1; i < end; ++i) {
    out.push_back(text[i]);
    if (text[i] == q && i + 1 < end && text[i + 1] == q) ++i;
  }
  return out;
}

}  // namespace

std::string token_name(const xs_token& tok) {
  if (!tok.text || tok.length <= 0) return std::string();
  if (tok.klass == XS_QS) return quoted_body(tok.text, tok.length);
  if (tok.klass == XS_VLITERAL) {
    return std::string(trim_end(quoted_body(tok.text, tok.length)));
  }
  return std::string(tok.text, static_cast<size_t>(tok.length));
}

void skip_blanks(xs_parse_state* st, bool at_statement_start) {
  cursor cur{st};
  for (;;) {
    while (cur.more() && std::isspace(cur.at())) cur.step();
    if (cur.at() == '/' && cur.at(1) == '*') {
      int64_t k = 2;
      while (cur.has(k + 1) && !(cur.at(k) == '*' && cur.at(k + 1) == '/')) ++k;
      if (!cur.has(k + 1)) return;  // not closed: the tokenizer reports it
      cur.step(k + 2);
      continue;
    }
    // A statement that begins with '*' is a comment through its semicolon.
    if (at_statement_start && cur.at() == '*') {
      while (cur.more() && cur.at() != ';') {
        unsigned char c = cur.at();
        if (c == '\'' || c == '"') {  // a semicolon inside quotes does not end it
          cur.step();
          while (cur.more() && cur.at() != c) cur.step();
        }
        cur.step();
      }
      if (cur.more()) cur.step();
      continue;
    }
    return;
  }
}

}  // namespace zok::parse

using namespace zok::parse;

int xttk(xs_parse_state* st, xs_token* tok) {
  parse_run* run = run_of(st);
  const bool at_start = run ? run->at_statement_start : false;
  skip_blanks(st, at_start);
  if (run) run->at_statement_start = false;

  cursor cur{st};
  *tok = xs_token{};
  tok->text = st->source + st->offset;
  tok->offset = st->offset;
  tok->line = st->line;
  tok->column = st->column;
  tok->value = host_missing_values[static_cast<unsigned char>('.')];
  const int64_t start = st->offset;
  auto finish = [&](int klass) {
    tok->klass = static_cast<int16_t>(klass);
    int64_t n = st->offset - start;
    tok->length = n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
    if (run && klass == XS_ENDJB) run->at_statement_start = true;
    return klass;
  };

  if (!cur.more()) {
    tok->flags = XS_TOKEN_SYNTHETIC;
    return finish(XS_ENDJB);
  }
  const unsigned char c = cur.at();

  if (c == '/' && cur.at(1) == '*') {  // skip_blanks left it: the comment is not closed
    cur.step(st->source_length - st->offset);
    tok->flags = XS_TOKEN_UNTERMINATED;
    return finish(0);
  }
  if (c == ';') {
    cur.step();
    return finish(XS_ENDJB);
  }

  if (c == '\'' || c == '"') {
    cur.step();
    bool closed = false;
    while (cur.more()) {
      if (cur.at() == c) {
        if (cur.at(1) == c) {
          cur.step(2);
          continue;
        }
        cur.step();
        closed = true;
        break;
      }
      cur.step();
    }
    if (!closed) {
      tok->flags = XS_TOKEN_UNTERMINATED;
      return finish(XS_QS);
    }
    // A suffix right after the closing quote makes a name literal or a constant.
    int64_t k = 0;
    while (name_char(cur.at(k)) && cur.has(k)) ++k;
    std::string suffix;
    for (int64_t j = 0; j < k; ++j) suffix.push_back(static_cast<char>(cur.at(j)));
    suffix = upper(suffix);
    int klass = XS_QS;
    if (suffix == "N") klass = XS_VLITERAL;
    else if (suffix == "D") klass = XS_DATE;
    else if (suffix == "T") klass = XS_TIME;
    else if (suffix == "DT") klass = XS_DATETIME;
    if (klass == XS_QS) return finish(XS_QS);
    const std::string body = quoted_body(st->source + start, static_cast<int>(st->offset - start));
    cur.step(k);
    if (klass == XS_DATE || klass == XS_TIME || klass == XS_DATETIME) {
      const std::string s(trim_both(body));
      size_t i = 0;
      double days = 0, secs = 0;
      bool ok;
      if (klass == XS_DATE) {
        ok = read_date(s, &i, &days);
        tok->value = days;
      } else if (klass == XS_TIME) {
        ok = read_time(s, &i, &secs);
        tok->value = secs;
      } else {
        ok = read_date(s, &i, &days) && i < s.size() && (s[i] == ':' || s[i] == ' ');
        if (ok) {
          ++i;
          ok = read_time(s, &i, &secs);
        }
        tok->value = days * 86400.0 + secs;
      }
      if (!ok || i != s.size()) {
        tok->flags = XS_TOKEN_BAD_VALUE;
        tok->value = host_missing_values[static_cast<unsigned char>('.')];
      }
    }
    return finish(klass);
  }

  // Numbers: digits, a decimal point, an exponent.
  if (digit(c) || (c == '.' && digit(cur.at(1)))) {
    int64_t k = 0;
    bool decimal = false;
    while (digit(cur.at(k)) && cur.has(k)) ++k;
    if (cur.at(k) == '.' && cur.has(k)) {
      decimal = true;
      ++k;
      while (digit(cur.at(k)) && cur.has(k)) ++k;
    }
    if ((cur.at(k) == 'e' || cur.at(k) == 'E') && cur.has(k)) {
      int64_t j = k + 1;
      if (cur.at(j) == '+' || cur.at(j) == '-') ++j;
      if (digit(cur.at(j)) && cur.has(j)) {
        decimal = true;
        k = j;
        while (digit(cur.at(k)) && cur.has(k)) ++k;
      }
    }
    std::string text(st->source + start, static_cast<size_t>(k));
    cur.step(k);
    tok->value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(tok->value)) {
      tok->flags = XS_TOKEN_BAD_VALUE;
      tok->value = host_missing_values[static_cast<unsigned char>('.')];
    }
    return finish(decimal ? XS_NBR : XS_INT);
  }

  // Missing values: '.', '._', '.A' to '.Z'.
  if (c == '.') {
    unsigned char m = cur.at(1);
    if (cur.has(1) && (m == '_' || std::isalpha(m)) && !(cur.has(2) && name_char(cur.at(2)))) {
      tok->value = host_missing_values[m == '_' ? '_' : std::toupper(m)];
      cur.step(2);
    } else {
      cur.step();
    }
    return finish(XS_MISSING);
  }

  // Character format names: $ [name] [w] . [d]
  if (c == '$') {
    int64_t k = 1;
    while (cur.has(k) && name_char(cur.at(k))) ++k;
    if (k > 1 && cur.has(k) && cur.at(k) == '.') {
      ++k;
      while (cur.has(k) && digit(cur.at(k))) ++k;
      cur.step(k);
      return finish(XS_FMT);
    }
  }

  // Names, two-level names, catalog names and format names.
  if (name_start(c)) {
    int64_t k = 1;
    while (cur.has(k) && name_char(cur.at(k))) ++k;
    int levels = 1;
    bool format = false;
    while (cur.has(k) && cur.at(k) == '.') {
      if (cur.has(k + 1) && name_start(cur.at(k + 1))) {
        ++levels;
        k += 2;
        while (cur.has(k) && name_char(cur.at(k))) ++k;
        continue;
      }
      if (levels == 1) {  // name. or namew.d: a format
        format = true;
        ++k;
        while (cur.has(k) && digit(cur.at(k))) ++k;
      }
      break;
    }
    cur.step(k);
    if (format) return finish(XS_FMT);
    if (levels == 1) return finish(XS_NAMEX);
    return finish(levels == 2 ? XS_COMPOUND : XS_CATNAME);
  }

  // Punctuation the grammar names, the longest first.
  {
    int best = 0;
    size_t best_len = 0;
    auto consider = [&](const char* text, size_t len, int terminal) {
      if (len <= best_len || len == 0) return;
      for (size_t j = 0; j < len; ++j)
        if (!cur.has(static_cast<int64_t>(j)) || cur.at(static_cast<int64_t>(j)) != static_cast<unsigned char>(text[j]))
          return;
      best = terminal;
      best_len = len;
    };
    if (run) {
      for (const auto& [text, terminal] : run->g().punctuation) consider(text.data(), text.size(), terminal);
    } else if (const xs_parse_table* t = st->table; t && t->symtbl && t->symndx && t->symmap) {
      // Called outside a parse: read the grammar's symbol table directly.
      for (int i = 0; i < t->terminal_count; ++i) {
        const int term = t->symmap[i];
        if (term <= t->token_classes || term >= t->terminal_count) continue;
        const uint8_t* e = t->symtbl + t->symndx[i];
        if (e[0] == 0 || std::isalpha(e[1]) || e[1] == '_') continue;
        consider(reinterpret_cast<const char*>(e + 1), e[0], term);
      }
    }
    if (best) {
      cur.step(static_cast<int64_t>(best_len));
      return finish(best);
    }
  }
  // Any other character (one UTF-8 sequence) stands for no terminal.
  cur.step();
  while (cur.more() && (cur.at() & 0xC0) == 0x80) cur.step();
  return finish(0);
}

double xtoknum(const xs_token* tok) {
  if (!tok) return host_missing_values[static_cast<unsigned char>('.')];
  switch (tok->klass) {
    case XS_INT:
    case XS_NBR:
    case XS_DATE:
    case XS_TIME:
    case XS_DATETIME:
    case XS_MISSING:
      return tok->value;
    default:
      return host_missing_values[static_cast<unsigned char>('.')];
  }
}
