// The message catalogue: numbered texts by (group, number).
//
// The texts come from host/log/messages/*.tsv, embedded byte for byte at build
// time and read once on first use.  A row is "group<TAB>number<TAB>text"; the
// text runs to the end of the line and uses the formatter's directives for its
// inserts.  Empty lines and lines starting with '#' are skipped, as are rows
// whose first two columns are not numbers.  When two rows share a key the later
// one (files in name order) wins.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "log/engine.h"
#include "log/format.h"
#include "zok/log.h"

namespace zok::log {

// Written by the build (see messages.cmake); ends with an entry whose data is null.
struct embedded_file {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const embedded_file embedded_messages[];

namespace {

// Host texts of group 0 that the host itself writes.
constexpr int kInternalError = 9000;  // "%*s": the internal error's text
constexpr int kHostStatus = 9001;     // an int: a status code without a text

struct message {
  int group;
  int number;
  std::string text;
};

bool parse_int(std::string_view s, int* out) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.empty() || s.size() > 11) return false;
  std::string t(s);
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(t.c_str(), &end, 10);
  if (errno || *end || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

void parse_file(std::string_view data, std::vector<message>& out) {
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view line = data.substr(0, nl);
    data.remove_prefix(nl == std::string_view::npos ? data.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) continue;
    size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) continue;
    message m;
    if (!parse_int(line.substr(0, t1), &m.group) ||
        !parse_int(line.substr(t1 + 1, t2 - t1 - 1), &m.number))
      continue;
    m.text = std::string(line.substr(t2 + 1));
    out.push_back(std::move(m));
  }
}

const std::vector<message>& catalogue() {
  static const std::vector<message>* table = [] {
    auto* v = new std::vector<message>;
    for (const embedded_file* f = embedded_messages; f->data; ++f)
      parse_file(std::string_view(reinterpret_cast<const char*>(f->data), f->size), *v);
    std::stable_sort(v->begin(), v->end(), [](const message& a, const message& b) {
      return a.group != b.group ? a.group < b.group : a.number < b.number;
    });
    // Keep the last row of each key.
    std::vector<message> unique;
    for (auto& m : *v) {
      if (!unique.empty() && unique.back().group == m.group && unique.back().number == m.number)
        unique.back() = std::move(m);
      else
        unique.push_back(std::move(m));
    }
    v->swap(unique);
    return v;
  }();
  return *table;
}

const message* find(int group, int number) {
  const auto& t = catalogue();
  auto it = std::lower_bound(t.begin(), t.end(), std::make_pair(group, number),
                             [](const message& m, const std::pair<int, int>& k) {
                               return m.group != k.first ? m.group < k.first : m.number < k.second;
                             });
  if (it == t.end() || it->group != group || it->number != number) return nullptr;
  return &*it;
}

}  // namespace

}  // namespace zok::log

using namespace zok::log;

int wkread(int group, int number, const char** text, int* len) {
  const message* m = find(group, number);
  if (!m) return XP_MSG_ABSENT;
  if (text) *text = m->text.c_str();
  if (len) *len = static_cast<int>(m->text.size());
  return 0;
}

int xpmlog(int group, int number, ...) {
  const message* m = find(group, number);
  if (!m) return XP_MSG_ABSENT;
  // A numbered message is counted by its number, whatever its inserts.
  const std::string id = std::to_string(group) + "." + std::to_string(number);
  va_box b;
  va_start(b.ap, number);
  write_line(XP_LOG, m->text.data(), m->text.size(), b, id);
  va_end(b.ap);
  return 0;
}

int xpmstr(char* buf, int len, int group, int number, ...) {
  const message* m = find(group, number);
  if (!m || !buf || len <= 0) return 0;
  va_box b;
  va_start(b.ap, number);
  std::string s = format_string(m->text.data(), m->text.size(), b);
  va_end(b.ap);
  size_t field = static_cast<size_t>(len);
  size_t n = std::min(s.size(), field);
  std::memcpy(buf, s.data(), n);
  std::memset(buf + n, ' ', field - n);
  return static_cast<int>(n);
}

int xpmpstr(int ctx, char* buf, int cap, int group, int number, va_list* ap) {
  const message* m = find(group, number);
  if (!m) return 0;
  return xpslstv(ctx, buf, cap, m->text.data(), static_cast<int>(m->text.size()), ap);
}

void xprrlog(int, int code) {
  if (code == 0) return;
  if (const message* m = find(XP_STATUS_GROUP, code & 0xFFFF)) {
    xpslog("%1z%*s", static_cast<int>(m->text.size()), m->text.data());
    return;
  }
  if (xpmlog(0, kHostStatus, code) != 0) xpslog("%1zHost status 0x%08X.", code);
}

void xebug(const char* fmt, ...) {
  va_box b;
  va_start(b.ap, fmt);
  std::string s = format_string(fmt, fmt ? std::strlen(fmt) : 0, b);
  va_end(b.ap);
  int n = static_cast<int>(std::min<size_t>(s.size(), 1u << 30));
  if (xpmlog(0, kInternalError, n, s.data()) != 0) xpslog("%1zInternal error: %*s", n, s.data());
}
