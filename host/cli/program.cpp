#include "cli/program.h"

#include <cctype>

#include "text.h"

using zok::upper;

namespace zok_cli {

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Words of a statement: runs of non-blank text, quoted strings kept whole
// (with their quotes).  '=' stands alone.
std::vector<std::string> words_of(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    if (is_space(s[i])) {
      ++i;
      continue;
    }
    std::string w;
    if (s[i] == '=') {
      out.push_back("=");
      ++i;
      continue;
    }
    while (i < s.size() && !is_space(s[i]) && s[i] != '=') {
      if (s[i] == '\'' || s[i] == '"') {
        char q = s[i];
        w.push_back(s[i++]);
        while (i < s.size()) {
          w.push_back(s[i]);
          if (s[i++] == q) {
            if (i < s.size() && s[i] == q) {
              w.push_back(s[i++]);
              continue;
            }
            break;
          }
        }
      } else {
        w.push_back(s[i++]);
      }
    }
    out.push_back(w);
  }
  return out;
}

// The text of a quoted string ('it''s' -> it's); the word itself when unquoted.
std::string unquote(const std::string& w) {
  if (w.size() < 2 || (w[0] != '\'' && w[0] != '"') || w.back() != w[0]) return w;
  std::string out;
  char q = w[0];
  for (size_t i = 1; i + 1 < w.size(); ++i) {
    out.push_back(w[i]);
    if (w[i] == q && i + 2 < w.size() && w[i + 1] == q) ++i;
  }
  return out;
}

// Text the user wrote, as a message shows it: at most 64 characters (a UTF-8
// sequence counts as one), then "...".
std::string shown(const std::string& s) {
  size_t cut = 0, chars = 0;
  while (cut < s.size() && (chars < 64 || (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)) {
    if ((static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80) ++chars;
    ++cut;
  }
  return cut < s.size() ? s.substr(0, cut) + "..." : s;
}

std::string first_word(const std::string& s) {
  size_t i = 0;
  while (i < s.size() && is_space(s[i])) ++i;
  size_t j = i;
  while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
  return upper(s.substr(i, j - i));
}

}  // namespace

std::vector<statement> split_statements(const std::string& src, source_error& error) {
  std::vector<statement> out;
  error = source_error{};
  statement cur;
  bool started = false;
  // Position of src[i]: columns count characters, so UTF-8 continuation
  // bytes do not move the column.
  int line = 1, column = 1;
  size_t i = 0;
  // Some editors begin a UTF-8 file with a byte-order mark: it is no text of
  // the program, and columns count from after it.
  if (src.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  auto advance = [&](size_t to) {
    for (; i < to; ++i) {
      if (src[i] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(src[i]) & 0xC0) != 0x80) {
        ++column;
      }
    }
  };
  auto fail = [&](int at_line, int at_column, const char* what) {
    error.line = at_line;
    error.column = at_column;
    error.text = what;
  };
  auto finish = [&](size_t end) {
    cur.end = end;
    bool blank = true;
    for (char c : cur.text)
      if (!is_space(c)) blank = false;
    // A statement that begins with '*' is a comment.
    size_t k = 0;
    while (k < cur.text.size() && is_space(cur.text[k])) ++k;
    if (!blank && !(k < cur.text.size() && cur.text[k] == '*')) out.push_back(cur);
    cur = statement{};
    started = false;
  };
  while (i < src.size()) {
    char c = src[i];
    if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
      size_t close = src.find("*/", i + 2);
      if (close == std::string::npos) {
        fail(line, column, "the comment is not closed");
        return out;
      }
      advance(close + 2);
      if (started) cur.text.push_back(' ');
      continue;
    }
    if (!started && !is_space(c)) {
      started = true;
      cur.begin = i;
      cur.line = line;
      cur.column = column;
    }
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      for (;;) {
        if (j >= src.size()) {
          fail(line, column, "the quoted string is not closed");
          return out;
        }
        if (src[j] == c) {
          if (j + 1 < src.size() && src[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      cur.text.append(src, i, j + 1 - i);
      advance(j + 1);
      continue;
    }
    if (c == ';') {
      finish(i + 1);
      advance(i + 1);
      continue;
    }
    cur.text.push_back(c);
    advance(i + 1);
  }
  if (started) {
    bool blank = true;
    for (char ch : cur.text)
      if (!is_space(ch)) blank = false;
    if (!blank) fail(cur.line, cur.column, "the last statement has no semicolon; it starts here");
  }
  return out;
}

std::vector<item> read_program(const std::string& source) {
  std::vector<item> items;
  source_error err;
  std::vector<statement> st = split_statements(source, err);
  // Whether the last step read runs on to the end of the statements (no RUN
  // or QUIT, no later step): a fault in the text after them lies inside it.
  bool last_step_open = false;
  size_t i = 0;
  while (i < st.size()) {
    const statement& s = st[i];
    std::string kw = first_word(s.text);
    std::vector<std::string> w = words_of(s.text);
    item it{};
    it.line = s.line;
    it.column = s.column;
    if (kw == "LIBNAME") {
      it.kind = item_kind::libname;
      if (w.size() != 3) {
        it.kind = item_kind::error;
        it.message = "LIBNAME needs a library name and a quoted directory: LIBNAME name 'dir';";
      } else {
        it.name = w[1];
        it.value = unquote(w[2]);
      }
      ++i;
    } else if (kw == "OPTIONS" || kw == "OPTION") {
      it.kind = item_kind::options;
      // Rejoin NAME = VALUE into one word.
      for (size_t k = 1; k < w.size(); ++k) {
        if (w[k] == "=" && !it.words.empty() && k + 1 < w.size()) {
          it.words.back() += "=" + unquote(w[++k]);
        } else if (w[k] == "=") {
          it.kind = item_kind::error;
          it.message = "OPTIONS: '=' without a name or value.";
          break;
        } else {
          it.words.push_back(w[k]);
        }
      }
      ++i;
    } else if (kw == "PROC") {
      it.kind = item_kind::step;
      it.name = w.size() > 1 ? upper(w[1]) : std::string();
      size_t begin = s.begin, end = s.end;
      ++i;
      // The step runs through RUN; or QUIT;, or up to the next step or global statement.
      last_step_open = true;
      while (i < st.size()) {
        std::string k2 = first_word(st[i].text);
        if (k2 == "RUN" || k2 == "QUIT") {
          ++i;
          last_step_open = false;
          break;
        }
        if (k2 == "PROC" || k2 == "LIBNAME" || k2 == "OPTIONS" || k2 == "OPTION") {
          last_step_open = false;
          break;
        }
        end = st[i].end;
        ++i;
      }
      it.text = source.substr(begin, end - begin);
      if (it.name.empty()) {
        it.kind = item_kind::error;
        it.message = "PROC needs a procedure name.";
      }
    } else {
      it.kind = item_kind::error;
      it.message = "Statement is not valid or it is used out of proper order: " +
                   shown(kw.empty() ? s.text.substr(0, 20) : kw) + ".";
      ++i;
    }
    items.push_back(std::move(it));
  }
  if (err.line > 0) {
    item e{};
    e.kind = item_kind::error;
    e.line = err.line;
    e.column = err.column;
    e.message = err.text + ".";
    // A step whose text is cut short by the fault does not run at all: its
    // statements before the fault would write their output while the rest
    // of the step is lost.
    if (last_step_open && !items.empty() && items.back().kind == item_kind::step) {
      const item& step = items.back();
      e.message = err.text + "; the " + shown(step.name) +
                  " step that begins at line " + std::to_string(step.line) + " does not run.";
      items.pop_back();
    }
    items.push_back(e);
  }
  return items;
}

}  // namespace zok_cli
