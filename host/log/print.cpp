// The print engine: the log and the print output, their open lines and pages.
//
// Each destination keeps the line being composed and its host_outline, the
// record callers read and adjust.  The record's line_size, page_size, centre,
// start_col and line_pos are read afresh on every operation, so a caller that
// changes them is obeyed at once; column and buffer mirror the open line.
//
// Decisions the rest of the host and the product rely on:
// - The open line holds what was composed from column 1.  start_col is applied
//   when the line is written: start_col - 1 blanks go before it, fewer when the
//   line would not fit otherwise (a line is moved left, never broken, by its
//   start column).  Composition wraps at line_size, so column never passes
//   line_size + 1 and the buffer (line_size + 2 bytes) always holds the whole
//   open line.
// - A line that outgrows the line size wraps, on the log and on the print
//   output alike, at the last blank that fits (or hard at the line size); the
//   continuation lines start at the margin (%m, or after a leading message
//   mark).  Wrapping drops nothing the caller wrote.
// - Finished lines lose their trailing blanks.
// - line_pos is the number on the page of the next line written.  After the
//   last line of a print page, or on a new page request (xppage, a page need
//   that does not fit, xpopen after output), line_pos becomes 1 and the next
//   print line is preceded by a line holding one form feed ("\f").  The log has
//   no page breaks: its line_pos simply starts again at 1.
// - A centred line (%a) is centred in the line size when the outline's centre
//   switch is on; start_col does not apply to it.  The engine never centres
//   other lines: callers centre blocks through start_col.
// - kind, count_a and count_b belong to callers; the engine only resets them
//   when a step opens its print output.
// - The sink receives finished lines after the engine's state is settled, with
//   the engine's lock held; a sink may call these services again (the lock is
//   recursive) and its lines follow in order.
// - Inside a step a warning or an error (a log line that starts with a
//   WARNING or ERROR mark) is shown at most kRepeatLimit times by its
//   identity: the catalogue number of a numbered message, the format text of
//   any other.  The step's end counts the ones held back, one line per
//   message.  Notes and unmarked lines are what procedures report (tables of
//   keys, steps of a test): they are never held back.
// - A message the step issues inside a BY group is followed by a line naming
//   the group, unless the message names it already.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/control.h"
#include "log/engine.h"
#include "log/format.h"
#include "zok/host.h"
#include "zok/log.h"

namespace zok::log {

namespace {

constexpr int kDefaultLineSize = 100;
constexpr int kDefaultPageSize = 60;
constexpr int64_t kRepeatLimit = 20;

// How often a step issued one message, and what it looked like first.
struct repeat_count {
  int mark = 0;
  std::string first;  // the first line of its first showing
  int64_t shown = 0, held = 0;
};

struct repeat_scope {
  std::unordered_map<std::string, repeat_count> counts;
  std::vector<std::string> order;  // identities in order of first issue
};

struct destination {
  explicit destination(int which) : id(which) {}
  int id;  // XP_LOG or XP_PRINT
  host_outline rec{};
  std::vector<char> storage;  // rec.buffer
  std::string content;        // the open line, from column 1
  bool pending = false;       // something was composed into the open line
  size_t margin = 0;          // where continuation lines start (0-based)
  long centre_at = -1;        // where the centred part starts, -1 none
  bool suppress = false;      // a note while NOTES is off: written nowhere
  bool eject = false;         // a form feed goes before the next line
};

int option_int(const char* name, int dflt) {
  int rc = 1;
  int v = xoptigt(name, &rc);
  return rc == 0 && v > 0 ? v : dflt;
}

bool option_bool(const char* name, bool dflt) {
  int rc = 1;
  int v = xoptbgt(name, &rc);
  return rc == 0 ? v != 0 : dflt;
}

void default_sink(void*, int dest, const char* line, int len) {
  std::FILE* f = dest == XP_LOG ? stderr : stdout;
  std::fwrite(line, 1, static_cast<size_t>(len), f);
  std::fputc('\n', f);
}

class engine {
 public:
  std::recursive_mutex lock;
  destination log{XP_LOG};
  destination print{XP_PRINT};
  int selected = XP_DEFAULT;
  zok_line_sink sink = default_sink;
  void* sink_arg = nullptr;
  void (*observer)(const char*, size_t) = nullptr;
  int depth = 0;
  std::vector<std::pair<int, std::string>> queue;
  std::vector<repeat_scope> scopes;  // one per running step, innermost last

  destination& pick(int which) {
    ensure();
    if (which == XP_LOG) return log;
    if (which == XP_PRINT) return print;
    return selected == XP_LOG ? log : print;
  }

  void ensure() {
    if (ready_) return;
    ready_ = true;
    setup(log);
    setup(print);
  }

  void reset() {
    for (destination* d : {&log, &print}) {
      d->content.clear();
      d->pending = false;
      d->margin = 0;
      d->centre_at = -1;
      d->suppress = false;
      d->eject = false;
      d->rec.line_pos = 1;
    }
    selected = XP_DEFAULT;
    ready_ = false;
    ensure();
  }

  // Options that shape a destination; re-read when a step opens its output.
  void setup(destination& d) {
    d.rec.line_size = option_int("LINESIZE", kDefaultLineSize);
    d.rec.page_size = option_int("PAGESIZE", kDefaultPageSize);
    d.rec.centre = d.id == XP_PRINT && option_bool("CENTER", false) ? 1 : 0;
    d.rec.start_col = 1;
    d.rec.kind = 'd';
    d.rec.count_a = 0;
    d.rec.count_b = 0;
    if (d.rec.line_pos < 1) d.rec.line_pos = 1;
    sync(d);
  }

  static int line_size(const destination& d) {
    int ls = d.rec.line_size;
    return ls >= 1 && ls <= 32767 ? ls : kDefaultLineSize;
  }

  static int page_size(const destination& d) {
    int ps = d.rec.page_size;
    return ps >= 1 ? ps : kDefaultPageSize;
  }

  static size_t lead_blanks(const destination& d) {
    int s = d.rec.start_col - 1;
    return s > 0 ? static_cast<size_t>(s) : 0;
  }

  // Keeps the record's buffer at line_size + 2 bytes holding the open line.
  void sync(destination& d) {
    size_t need = static_cast<size_t>(line_size(d)) + 2;
    if (d.storage.size() < need || d.rec.buffer != d.storage.data()) {
      d.storage.resize(std::max(need, d.storage.size()), ' ');
      d.rec.buffer = d.storage.data();
      d.rec.capacity = static_cast<int32_t>(d.storage.size());
    }
    size_t n = std::min(d.content.size(), d.storage.size() - 1);
    std::memcpy(d.storage.data(), d.content.data(), n);
    d.storage[n] = '\0';
    d.rec.column = static_cast<int32_t>(d.content.size() + 1);
  }

  void append(destination& d, const char* s, size_t n) {
    d.content.append(s, n);
    d.pending = true;
    wrap(d);
    sync(d);
  }

  void wrap(destination& d) {
    for (;;) {
      size_t w = static_cast<size_t>(line_size(d));
      if (d.content.size() <= w) return;
      // A margin must leave room for text, else continuation starts at 1.
      size_t m = d.margin < w / 2 ? d.margin : 0;
      size_t brk = std::string::npos;
      for (size_t i = w; i > m; --i)
        if (d.content[i] == ' ') {
          brk = i;
          break;
        }
      std::string first, rest;
      if (brk != std::string::npos) {
        first = d.content.substr(0, brk);
        size_t r = d.content.find_first_not_of(' ', brk);
        rest = r == std::string::npos ? std::string() : d.content.substr(r);
      } else {
        first = d.content.substr(0, w);
        rest = d.content.substr(w);
      }
      d.centre_at = -1;
      put(d, std::move(first), true);
      d.content = std::string(m, ' ') + rest;
    }
  }

  // Writes the open line and starts an empty one.
  void end_line(destination& d) {
    std::string line = std::move(d.content);
    bool shift = true;
    if (d.centre_at >= 0 && d.rec.centre) {
      size_t at = std::min(static_cast<size_t>(d.centre_at), line.size());
      std::string head = line.substr(0, at);
      std::string tail = line.substr(at);
      size_t b = tail.find_first_not_of(' ');
      tail = b == std::string::npos ? std::string() : tail.substr(b);
      while (!tail.empty() && tail.back() == ' ') tail.pop_back();
      size_t ls = static_cast<size_t>(line_size(d));
      size_t pos = tail.size() < ls ? (ls - tail.size()) / 2 : 0;
      pos = std::max(pos, head.size());
      line = head + std::string(pos - head.size(), ' ') + tail;
      shift = false;
    }
    put(d, std::move(line), shift);
    d.content.clear();
    d.pending = false;
    d.margin = 0;
    d.centre_at = -1;
    d.suppress = false;
    sync(d);
  }

  // A finished line: start column, trailing blanks, paging, then the queue.
  void put(destination& d, std::string line, bool shift) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (shift && !line.empty()) {
      size_t ls = static_cast<size_t>(line_size(d));
      size_t lead = std::min(lead_blanks(d), line.size() < ls ? ls - line.size() : 0);
      if (lead) line.insert(0, lead, ' ');
    }
    if (d.suppress) return;
    if (d.eject) {
      queue.emplace_back(d.id, "\f");
      d.eject = false;
    }
    queue.emplace_back(d.id, std::move(line));
    if (d.rec.line_pos < 1) d.rec.line_pos = 1;
    if (++d.rec.line_pos > page_size(d)) {
      d.rec.line_pos = 1;
      if (d.id == XP_PRINT) d.eject = true;
    }
  }

  void new_page(destination& d) {
    if (d.id != XP_PRINT) return;
    if (d.rec.line_pos > 1) {
      d.rec.line_pos = 1;
      d.eject = true;
    }
  }

  void need(destination& d, int lines) {
    if (d.id != XP_PRINT) return;
    int left = page_size(d) - d.rec.line_pos + 1;
    if (lines > left) new_page(d);
  }

  void deliver() {
    while (!queue.empty()) {
      std::vector<std::pair<int, std::string>> lines;
      lines.swap(queue);
      for (auto& [dest, text] : lines) {
        sink(sink_arg, dest, text.data(), static_cast<int>(text.size()));
        if (dest == XP_PRINT && observer) observer(text.data(), text.size());
      }
    }
  }

 private:
  bool ready_ = false;
};

engine& the_engine() {
  static engine* e = new engine;  // never destroyed: output may come at exit
  return *e;
}

// Holds the engine for one service call; the outermost call delivers the
// finished lines.
class call {
 public:
  call() : e_(the_engine()), g_(e_.lock) { ++e_.depth; }
  ~call() {
    if (--e_.depth == 0) e_.deliver();
  }
  engine* operator->() { return &e_; }
  engine& get() { return e_; }

 private:
  engine& e_;
  std::lock_guard<std::recursive_mutex> g_;
};

bool notes_off() { return !option_bool("NOTES", true); }

class line_target final : public format_target {
 public:
  line_target(engine& e, destination& d, std::string_view id = {}) : e_(e), d_(d), id_(id) {}
  void text(const char* s, size_t n) override {
    rendered = true;
    e_.append(d_, s, n);
  }
  long column() const override { return static_cast<long>(d_.content.size()) + 1; }
  void new_line() override {
    rendered = true;
    e_.end_line(d_);
  }
  void need(int lines) override {
    ++needs;
    e_.need(d_, lines);
  }
  void centre() override { d_.centre_at = static_cast<long>(d_.content.size()); }
  void margin() override { d_.margin = d_.content.size(); }
  void mark(int m) override {
    const char* s = mark_text(m);
    size_t n = std::strlen(s);
    bool at_start = d_.content.empty() && !d_.pending;
    if (at_start && m == 3 && d_.id == XP_LOG && notes_off()) d_.suppress = true;
    if (at_start && m >= 1 && m <= 3 && d_.id == XP_LOG && !d_.suppress) count(m);
    if (n == 0) return;
    text(s, n);
    if (at_start) d_.margin = n;
  }
  bool rendered = false;
  int needs = 0;
  int message = 0;                    // the mark of a message shown
  repeat_count* first_of = nullptr;   // its count, at its first showing

 private:
  // A message inside a step: shown, or held back past the limit.
  void count(int m) {
    if (m == 3 || e_.scopes.empty() || id_.empty()) {
      message = m;
      return;
    }
    repeat_scope& sc = e_.scopes.back();
    auto [it, fresh] = sc.counts.try_emplace(std::string(id_));
    repeat_count& rc = it->second;
    if (fresh) {
      rc.mark = m;
      sc.order.push_back(it->first);
    }
    if (rc.shown >= kRepeatLimit) {
      ++rc.held;
      d_.suppress = true;
      return;
    }
    if (rc.shown++ == 0) first_of = &rc;
    message = m;
  }

  engine& e_;
  destination& d_;
  std::string_view id_;
};

// Whether a message's lines name the BY group: its BY line stands there whole,
// not as the start of another ("g=2" is not named by "g=20" or "g=2.5", nor
// "region=North" by "region=North East").
bool names_group(const std::vector<std::pair<int, std::string>>& lines, size_t from,
                 const std::string& by) {
  auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t k = from; k < lines.size(); ++k) {
    const std::string& l = lines[k].second;
    for (size_t at = l.find(by); at != std::string::npos; at = l.find(by, at + 1)) {
      const size_t end = at + by.size();
      if (at > 0 && word(l[at - 1])) continue;
      if (end == l.size()) return true;
      const char next = l[end];
      const bool more = word(next) || next == ' ' ||
                        ((next == '.' || next == '-') && end + 1 < l.size() && word(l[end + 1]));
      if (!more) return true;
    }
  }
  return false;
}

void compose(engine& e, destination& d, const char* fmt, size_t len, va_box& args) {
  line_target t(e, d);
  format(t, fmt, len, args);
}

void whole_line(engine& e, destination& d, const char* fmt, size_t len, va_box& args,
                std::string_view id) {
  bool was_open = d.pending;
  const size_t queued = e.queue.size();
  line_target t(e, d, id);
  format(t, fmt, len, args);
  // A format of page needs alone asks for room and writes no line.
  if (t.rendered || t.needs == 0 || was_open) e.end_line(d);
  if (!t.message || e.queue.size() == queued) return;
  if (t.first_of) t.first_of->first = e.queue[queued].second;
  const std::string by = zok_step_byline();
  if (!by.empty() && !names_group(e.queue, queued, by)) {
    const size_t margin = std::strlen(mark_text(t.message));
    e.put(d, std::string(margin, ' ') + "BY group: " + by, false);
  }
}

size_t length_of(const char* text, int len) {
  if (!text) return 0;
  return len < 0 ? std::strlen(text) : static_cast<size_t>(len);
}

}  // namespace

// A format of marks and string inserts alone ("%1z%s") says nothing of the
// message: its text is its identity.
bool generic_format(const char* fmt, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (fmt[i] == '%') {
      while (++i < len && !std::isalpha(static_cast<unsigned char>(fmt[i]))) {
      }
      if (i < len && fmt[i] != 's' && fmt[i] != 'z') return false;
    } else if (fmt[i] != ' ') {
      return false;
    }
  }
  return true;
}

void write_line(int dest, const char* fmt, size_t len, va_box& args, std::string_view id) {
  std::string rendered;
  if (id.empty() && fmt) {
    if (generic_format(fmt, len)) {
      va_box copy;
      va_copy(copy.ap, args.ap);
      rendered = format_string(fmt, len, copy);
      va_end(copy.ap);
      id = rendered;
    } else {
      id = std::string_view(fmt, len);
    }
  }
  call c;
  whole_line(c.get(), c->pick(dest), fmt, len, args, id);
}

void repeats_begin() {
  call c;
  c->scopes.emplace_back();
}

void repeats_end() {
  repeat_scope sc;
  {
    call c;
    if (c->scopes.empty()) return;
    sc = std::move(c->scopes.back());
    c->scopes.pop_back();
  }
  for (const std::string& id : sc.order) {
    const repeat_count& rc = sc.counts[id];
    if (rc.held == 0) continue;
    // The message as first shown, without its mark.
    std::string what = rc.first;
    const std::string mark = mark_text(rc.mark);
    if (what.compare(0, mark.size(), mark) == 0) what.erase(0, mark.size());
    if (what.size() > 80) what = what.substr(0, 77) + "...";
    const char* fmt = rc.mark == 1 ? "%1z%lld more errors like this one were not shown (only the first %lld are): %s"
                                   : "%2z%lld more warnings like this one were not shown (only the first %lld are): %s";
    xpslog(fmt, static_cast<long long>(rc.held), static_cast<long long>(kRepeatLimit),
           what.c_str());
  }
}

void print_observer(void (*observer)(const char* line, size_t len)) {
  call c;
  c->observer = observer;
}

void write_separate_line(int dest, const char* text, size_t len) {
  call c;
  destination& d = c->pick(dest);
  const bool suppress = d.suppress;
  d.suppress = false;
  c->put(d, std::string(text ? text : "", text ? len : 0), false);
  d.suppress = suppress;
}

void write_text_line(int dest, const char* text, size_t len) {
  call c;
  destination& d = c->pick(dest);
  if (text && len) c->append(d, text, len);
  c->end_line(d);
}

}  // namespace zok::log

using namespace zok::log;

void xpslog(const char* fmt, ...) {
  va_box b;
  va_start(b.ap, fmt);
  write_line(XP_LOG, fmt, fmt ? std::strlen(fmt) : 0, b);
  va_end(b.ap);
}

void xpsout(const char* fmt, ...) {
  va_box b;
  va_start(b.ap, fmt);
  write_line(XP_PRINT, fmt, fmt ? std::strlen(fmt) : 0, b);
  va_end(b.ap);
}

void xpsnlog(void*, const char* fmt, ...) {
  va_box b;
  va_start(b.ap, fmt);
  write_line(XP_LOG, fmt, fmt ? std::strlen(fmt) : 0, b);
  va_end(b.ap);
}

void xpsnprn(void*, const char* fmt, ...) {
  va_box b;
  va_start(b.ap, fmt);
  write_line(XP_PRINT, fmt, fmt ? std::strlen(fmt) : 0, b);
  va_end(b.ap);
}

void xps(const char* fmt, ...) {
  va_box b;
  va_start(b.ap, fmt);
  {
    call c;
    compose(c.get(), c->pick(XP_DEFAULT), fmt, fmt ? std::strlen(fmt) : 0, b);
  }
  va_end(b.ap);
}

// The caller's argument list is copied, not consumed, so the same list can
// be formatted again (a message written to the log and copied to a buffer).
int xpslf(int, const char* text, int len, va_list* ap) {
  size_t n = length_of(text, len);
  if (!ap) {
    write_text_line(XP_DEFAULT, text, n);
    return 0;
  }
  va_box b;
  va_copy(b.ap, *ap);
  write_line(XP_DEFAULT, text, n, b);
  va_end(b.ap);
  return 0;
}

int xpskip(int lines) {
  call c;
  destination& d = c->pick(XP_DEFAULT);
  int blank = std::max(lines, 0);
  if (d.pending) {
    c->end_line(d);
    blank = std::max(blank - 1, 0);
  }
  for (int i = 0; i < blank; ++i) c->end_line(d);
  return 0;
}

int xpoflsh(int) {
  call c;
  destination& d = c->pick(XP_DEFAULT);
  if (d.pending) c->end_line(d);
  return 0;
}

int xpselec(int, int dest) {
  call c;
  int previous = c->selected;
  if (dest == XP_DEFAULT || dest == XP_LOG || dest == XP_PRINT) c->selected = dest;
  return previous;
}

host_outline* xpoutl(void*, int which) {
  call c;
  destination& d = c->pick(which);
  c->sync(d);
  return &d.rec;
}

int xpopen(void*) {
  call c;
  engine& e = c.get();
  e.ensure();
  if (e.print.pending) e.end_line(e.print);
  e.setup(e.log);
  e.setup(e.print);
  e.new_page(e.print);  // each step's print output starts on a fresh page
  return 0;
}

int xplogl(int) {
  call c;
  return engine::line_size(c->pick(XP_LOG));
}

int xpprnl(int) {
  call c;
  return engine::line_size(c->pick(XP_PRINT));
}

int xpmsgl(int) {
  call c;
  return engine::line_size(c->pick(XP_LOG));
}

void xppage(void*) {
  call c;
  destination& d = c->pick(XP_PRINT);
  if (d.pending) c->end_line(d);
  c->new_page(d);
}

void zok_out_sink(zok_line_sink sink, void* arg) {
  call c;
  c->sink = sink ? sink : default_sink;
  c->sink_arg = sink ? arg : nullptr;
}

void zok_out_reset(void) {
  call c;
  c->reset();
}
