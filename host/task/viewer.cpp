// The results viewer's frames, headless.  A display frame draws the current
// group of the state list tree its parameter list names (BYNAV) whenever it
// starts, is handed control, or is asked to redraw; the selector frame keeps
// its share and writes value numbers into the selection lists.
//
// Drawings, each headed by the window's label (WIDGETS' WNAME) and scaled to
// the width of the page that shows it: the profit/loss curve (SCALED against
// the first factor), the profit/loss surface over its grid (PLplot), the
// simulated density with its cumulative distribution on a second axis, the
// value-at-risk lines, the statistics table and the factor importance bars,
// and the statistics over simulation time (against the dates when the rows
// carry them) with the importance table.  Axes, legends and columns take the
// tree's LABELS and FORMATS (else the variables' entries); the group drawn is
// named by BYLINE, else by the values in BYGROUP.  Every text is escaped.
#include "task/viewer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plv/internal.h"
#include "text.h"
#include "task/frames.h"
#include "zok/format.h"
#include "zok/list.h"

namespace zok::task {

namespace {

using zok::plv::xml_escape;

struct display_data {
  int64_t tree = 0;
  std::string entry;
  viewer_page page;
  std::string joined;  // the titles, one a line
};

// The programs' own word marks the runs that are the viewer's.
int display_tag = 0;
int selector_tag = 0;

struct selector_data {
  int64_t tree = 0;
  double share = 0;
};

// The text item of a parameter list under the host's cached item name.
std::string cached_text(host_list* params, host_task* task, int32_t number) {
  const host_list_name* name = nullptr;
  const char* text = nullptr;
  int32_t length = 0;
  if (zebcache(list_context_of(task), number, &name) != SL_OK ||
      slgnc(params, reinterpret_cast<const char*>(name), SL_CACHED_NAME, 1, 1, &text, &length) != SL_OK)
    return std::string();
  return upper(trim_end(std::string_view(text, static_cast<size_t>(length))));
}

// A frame starts only with a live parameter list that names it and the
// state list tree.
bool named_frame(zok_frame_run* run, host_list** params, int64_t* tree) {
  *params = slistp(run->list_id, nullptr);
  if (!*params) return false;
  if (cached_text(*params, run->task, 3) != run->entry) return false;
  if (cached_text(*params, run->task, 121) != "FRAME") return false;
  return slgni(*params, "BYNAV", 5, 1, 1, tree) == SL_OK;
}

// ---- reading the tree ------------------------------------------------------------
host_list* sub(host_list* l, const char* name) {
  int64_t id = 0;
  if (!l || slgnl(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &id) != SL_OK) return nullptr;
  return slistp(id, nullptr);
}

std::string text_item(host_list* l, const char* name) {
  const char* t = nullptr;
  int32_t n = 0;
  if (!l || slgnc(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &t, &n) != SL_OK || !t)
    return std::string();
  return std::string(trim_end(std::string_view(t, static_cast<size_t>(n))));
}

double number_item(host_list* l, const char* name, double fallback) {
  double d = 0;
  if (!l || slgnd(l, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &d) != SL_OK) return fallback;
  return d;
}

std::string item_name(const host_list_item* it) {
  return std::string(it->name.text ? it->name.text : "", static_cast<size_t>(it->name.length));
}

bool item_number(const host_list_item* it, double* out) {
  return !it->text && it->type != 'L' && slgetnv(it, out) == SL_OK && !host_is_missing(*out) &&
         std::isfinite(*out);
}

std::string item_text(const host_list_item* it) {
  const char* t = nullptr;
  int32_t n = 0;
  if (slstrng(it, &t, &n) != SL_OK || !t) {
    double d = 0;
    if (slgetnv(it, &d) != SL_OK) return std::string();
    if (host_is_missing(d)) return zok::plv::missing_text(d);
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", d);
    return b;
  }
  return std::string(trim_end(std::string_view(t, static_cast<size_t>(n))));
}

// The rows of a list (its sublists in order).
std::vector<host_list*> rows(host_list* l) {
  std::vector<host_list*> out;
  if (!l) return out;
  for (const host_list_item* it = l->first; it; it = it->next) {
    if (it->type == 'L')
      if (host_list* r = slistp(it->value.list, nullptr)) out.push_back(r);
  }
  return out;
}

// ---- the tree's formats and labels ----------------------------------------------

// A format text of the tree ("DATE9.", "comma12.", "8.3") as the host's
// number formatter takes it; `given` is false for no usable format.
struct number_format {
  int width = 0, decimals = 0, code = 0;
  bool given = false;
};

number_format parse_format(const std::string& text) {
  number_format f;
  const std::string t(trim_both(text));
  size_t i = 0;
  while (i < t.size() && !std::isdigit(static_cast<unsigned char>(t[i])) && t[i] != '.') ++i;
  const std::string name = t.substr(0, i);
  size_t j = i;
  while (j < t.size() && std::isdigit(static_cast<unsigned char>(t[j]))) ++j;
  if (t.empty() || t[0] == '$' || j == t.size() || t[j] != '.' || j - i > 4) return f;
  size_t k = j + 1;
  while (k < t.size() && std::isdigit(static_cast<unsigned char>(t[k]))) ++k;
  if (k != t.size() || k - j - 1 > 2) return f;
  f.width = j > i ? std::atoi(t.substr(i, j - i).c_str()) : 0;
  f.decimals = k > j + 1 ? std::atoi(t.substr(j + 1).c_str()) : 0;
  if (!name.empty()) {
    xfrname(nullptr, name.data(), static_cast<int>(name.size()), 'F', nullptr, &f.code);
    if (f.code == 0) return f;
  } else if (f.width == 0) {
    return f;  // a lone point: no format
  }
  f.given = true;
  return f;
}

std::string format_number(const number_format& f, double v) {
  char b[48];
  if (!f.given) {
    std::snprintf(b, sizeof b, "%.6g", v);
    return b;
  }
  std::memset(b, ' ', sizeof b);
  xfxpn(f.width, f.decimals, f.code, v, b, 40);
  return std::string(trim_both(std::string_view(b, 40)));
}

// The variable entry of `name` in a variable list, or in the family
// sublists (SIMDENS, SIMSTAT, SIMRFIM) it holds.
host_list* var_entry(host_list* vars, const std::string& name) {
  for (host_list* e : rows(vars)) {
    const char* t = nullptr;
    int32_t n = 0;
    if (slgnc(e, "NAME", 4, 1, 1, &t, &n) == SL_OK) {
      if (upper(trim_end(std::string_view(t ? t : "", static_cast<size_t>(t ? n : 0)))) == name) return e;
    } else if (host_list* f = var_entry(e, name)) {
      return f;
    }
  }
  return nullptr;
}

// How a column is titled and formatted: the data list's LABELS and FORMATS
// where they name it, else the variable's entry, else its name.
struct column_texts {
  std::string label;
  number_format format;
};

column_texts column_of(host_list* root, host_list* datalist, const std::string& name) {
  column_texts c;
  host_list* entry = var_entry(sub(root, "DISPVARS"), name);
  c.label = text_item(sub(datalist, "LABELS"), name.c_str());
  if (c.label.empty()) c.label = trim_both(text_item(entry, "LABEL"));
  if (c.label.empty()) c.label = name;
  std::string f = text_item(sub(datalist, "FORMATS"), name.c_str());
  if (trim_both(f).empty()) f = text_item(entry, "FORMAT");
  c.format = parse_format(f);
  return c;
}

// The unit at the end of a title: "(thousands of EUR)".
std::string unit_of(const std::string& title) {
  const std::string t(trim_both(title));
  const size_t open = t.rfind('(');
  if (open == std::string::npos || t.empty() || t.back() != ')') return std::string();
  return t.substr(open);
}

std::string with_unit(const std::string& label, const std::string& unit) {
  return unit.empty() ? label : label + " " + unit;
}

// Which group the frame draws: the BY line when it is set, else the values
// the navigator stands on (BYGROUP).  The BY line leaves totals out, so a
// variable at its total value is named as such after it.
std::string group_line(host_list* root, host_list* display) {
  const std::string byline(trim_both(text_item(display, "BYLINE")));
  std::string line = byline, totals;
  host_list* info = sub(root, "BYINFO");
  host_list* group = sub(root, "BYGROUP");
  for (const host_list_item* it = group ? group->first : nullptr; it; it = it->next) {
    if (it->type != 'L') continue;
    host_list* g = slistp(it->value.list, nullptr);
    const std::string name(trim_both(item_name(it)));
    const std::string value(trim_both(text_item(g, "VALUE")));
    const bool character = text_item(sub(info, name.c_str()), "TYPE") == "C";
    if ((character && value == "+") || (!character && value == "_")) {
      totals += (totals.empty() ? "" : ", ") + name + " total";
    } else if (byline.empty()) {
      line += (line.empty() ? "" : " ") + name + "=" + (character ? "\"" + value + "\"" : value);
    }
  }
  if (!totals.empty()) line += (line.empty() ? "" : "; ") + totals;
  return line.empty() ? "All observations (the data set has no BY groups)" : line;
}

// ---- SVG pieces ----------------------------------------------------------------
constexpr int kWidth = 720;

std::string fmt(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

std::string text_el(double x, double y, const std::string& s, const char* anchor, int size,
                    const std::string& extra = "") {
  return "<text x=\"" + fmt(x) + "\" y=\"" + fmt(y) + "\" font-family=\"sans-serif\" font-size=\"" +
         std::to_string(size) + "\" text-anchor=\"" + anchor + "\"" + extra + ">" + xml_escape(s) +
         "</text>\n";
}

// The width a text of `size` takes, roughly (sans-serif averages 0.6 em).
double text_width(const std::string& s, int size) { return 0.6 * size * static_cast<double>(s.size()); }

struct range {
  double lo = 0, hi = 1;
  bool any = false;
  void add(double v) {
    if (!any) lo = hi = v;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    any = true;
  }
  void finish() {
    if (!any) lo = 0, hi = 1;
    if (hi - lo <= 1e-300 * std::max(1.0, std::fabs(lo))) {
      const double pad = lo == 0 ? 1 : std::fabs(lo) * 0.1;
      lo -= pad;
      hi += pad;
    }
  }
  // Widened to the round ticks around it; the ticks.
  std::vector<double> ticks(int n) {
    finish();
    const std::vector<double> t = zok::plv::nice_ticks(lo, hi, n);
    if (!t.empty()) lo = std::min(lo, t.front()), hi = std::max(hi, t.back());
    return t;
  }
};

struct series {
  std::string label;
  std::vector<std::pair<double, double>> points;
  bool dashed = false;
};

struct axis_texts {
  std::string title;
  number_format format;  // of the tick labels
};

// A vertical line at a value of the x axis, labelled.
struct mark {
  std::string label;
  double at;
};

// Red is kept for the value-at-risk lines.
const char* const kColours[] = {"#1f5fa8", "#2e8b57", "#8e44ad", "#d68910", "#5d6d7e", "#17a2b8"};

// A line chart: series on the left axis, optionally more on a right axis of
// their own, and vertical marks whose labels never overlap.
struct line_chart {
  double top = 0, height = 400;
  std::vector<series> left, right;
  axis_texts x, y, y2;
  std::vector<mark> marks;
};

std::string draw_chart(const line_chart& c) {
  range rx, ry, ry2;
  for (const series& s : c.left)
    for (const auto& [x, y] : s.points) rx.add(x), ry.add(y);
  for (const series& s : c.right)
    for (const auto& [x, y] : s.points) rx.add(x), ry2.add(y);
  for (const mark& m : c.marks) rx.add(m.at);
  const std::vector<double> tx = rx.ticks(6), ty = ry.ticks(6), ty2 = ry2.ticks(6);
  const bool two = !c.right.empty();
  // Room for the marks' labels above the plot, one row per overlap.
  const double left = 90, right = kWidth - (two ? 80 : 30);
  auto px = [&](double x) { return left + (x - rx.lo) / (rx.hi - rx.lo) * (right - left); };
  std::vector<std::vector<std::pair<double, double>>> rows_used;
  std::vector<std::pair<size_t, std::pair<double, const char*>>> placed;  // row, x and anchor
  std::vector<mark> marks = c.marks;
  std::stable_sort(marks.begin(), marks.end(), [](const mark& a, const mark& b) { return a.at < b.at; });
  for (const mark& m : marks) {
    const double w = text_width(m.label, 10) + 6, x = px(m.at);
    const bool flip = x + w > kWidth - 4;
    const double a = flip ? x - w : x, b = flip ? x : x + w;
    size_t r = 0;
    for (; r < rows_used.size(); ++r) {
      bool clash = false;
      for (const auto& [u, v] : rows_used[r]) clash = clash || (a < v && u < b);
      if (!clash) break;
    }
    if (r == rows_used.size()) rows_used.emplace_back();
    rows_used[r].emplace_back(a, b);
    placed.push_back({r, {flip ? x - 3 : x + 3, flip ? "end" : "start"}});
  }
  const double top = c.top + 14 * static_cast<double>(rows_used.size());
  const double bottom = c.top + c.height - 50;
  auto py = [&](const range& r, double y) { return bottom - (y - r.lo) / (r.hi - r.lo) * (bottom - top); };
  std::string s = "<g class=\"panel\">\n<rect x=\"" + fmt(left) + "\" y=\"" + fmt(top) + "\" width=\"" +
                  fmt(right - left) + "\" height=\"" + fmt(bottom - top) +
                  "\" fill=\"none\" stroke=\"#333333\"/>\n";
  for (double t : tx) {
    if (t < rx.lo || t > rx.hi) continue;
    s += "<line x1=\"" + fmt(px(t)) + "\" y1=\"" + fmt(bottom) + "\" x2=\"" + fmt(px(t)) + "\" y2=\"" +
         fmt(bottom + 5) + "\" stroke=\"#333333\"/>\n";
    s += text_el(px(t), bottom + 18, format_number(c.x.format, t), "middle", 11);
  }
  auto y_ticks = [&](const std::vector<double>& ts, const range& r, const number_format& f, double at,
                     double dir, const char* anchor) {
    for (double t : ts) {
      if (t < r.lo || t > r.hi) continue;
      s += "<line x1=\"" + fmt(at) + "\" y1=\"" + fmt(py(r, t)) + "\" x2=\"" + fmt(at + 5 * dir) +
           "\" y2=\"" + fmt(py(r, t)) + "\" stroke=\"#333333\"/>\n";
      s += text_el(at + 8 * dir, py(r, t) + 4, format_number(f, t), anchor, 11);
    }
  };
  y_ticks(ty, ry, c.y.format, left, -1, "end");
  if (two) y_ticks(ty2, ry2, c.y2.format, right, 1, "start");
  s += text_el((left + right) / 2, bottom + 38, c.x.title, "middle", 13);
  const double cy = (top + bottom) / 2;
  s += text_el(22, cy, c.y.title, "middle", 13, " transform=\"rotate(-90 22 " + fmt(cy) + ")\"");
  if (two) {
    const double rx2 = kWidth - 14;
    s += text_el(rx2, cy, c.y2.title, "middle", 13, " transform=\"rotate(-90 " + fmt(rx2) + " " + fmt(cy) + ")\"");
  }
  size_t k = 0;
  const size_t count = c.left.size() + c.right.size();
  for (const auto* list : {&c.left, &c.right}) {
    const range& r = list == &c.left ? ry : ry2;
    for (const series& one : *list) {
      const char* colour = kColours[k++ % std::size(kColours)];
      std::string pts;
      for (const auto& [x, y] : one.points) pts += fmt(px(x)) + "," + fmt(py(r, y)) + " ";
      if (!pts.empty())
        s += "<polyline class=\"series\" fill=\"none\" stroke=\"" + std::string(colour) +
             "\" stroke-width=\"1.5\"" + (one.dashed ? " stroke-dasharray=\"6 3\"" : "") + " points=\"" + pts +
             "\"/>\n";
      if (count > 1)
        s += text_el(right - 6, top + 16 * static_cast<double>(k), one.label, "end", 11,
                     std::string(" class=\"legend\" fill=\"") + colour + "\"");
    }
  }
  for (size_t m = 0; m < marks.size(); ++m) {
    const double x = px(marks[m].at);
    s += "<line class=\"limit\" x1=\"" + fmt(x) + "\" y1=\"" + fmt(top) + "\" x2=\"" + fmt(x) + "\" y2=\"" +
         fmt(bottom) + "\" stroke=\"#c0392b\" stroke-dasharray=\"4 3\"/>\n";
    const auto& [row, where] = placed[m];
    s += text_el(where.first, c.top + 11 + 14 * static_cast<double>(row), marks[m].label, where.second, 10,
                 " class=\"limit-label\" fill=\"#c0392b\"");
  }
  return s + "</g>\n";
}

// A table of texts, one row per line; the first row is the heading when
// `head` is set.
std::string table_panel(double top, const std::string& heading,
                        const std::vector<std::vector<std::string>>& table, bool head = false) {
  std::string s = "<g class=\"table\">\n" + text_el(40, top + 14, heading, "start", 13, " font-weight=\"bold\"");
  size_t columns = 0;
  for (const auto& row : table) columns = std::max(columns, row.size());
  const double first = columns > 4 ? 150 : 220;
  const double other = columns > 1 ? std::min(120.0, (kWidth - 40 - first) / static_cast<double>(columns - 1)) : 120;
  double y = top + 34;
  for (size_t r = 0; r < table.size(); ++r) {
    double x = 40;
    for (size_t c = 0; c < table[r].size(); ++c) {
      // Numbers line up on the right of their column.
      const double at = c == 0 ? x : x + other - 8;
      s += text_el(at, y, table[r][c], c == 0 ? "start" : "end", 11,
                   head && r == 0 ? " font-weight=\"bold\"" : "");
      x += c == 0 ? first : other;
    }
    y += 16;
  }
  return s + "</g>\n";
}

// Horizontal bars of named values.
std::string bar_panel(double top, const std::string& heading,
                      const std::vector<std::pair<std::string, double>>& bars) {
  std::string s = "<g class=\"bars\">\n" + text_el(40, top + 14, heading, "start", 13, " font-weight=\"bold\"");
  double most = 0;
  for (const auto& b : bars) most = std::max(most, std::fabs(b.second));
  if (most <= 0) most = 1;
  double y = top + 26;
  for (const auto& [name, v] : bars) {
    const double w = std::fabs(v) / most * (kWidth - 300);
    s += text_el(220, y + 11, name, "end", 11);
    s += "<rect x=\"230\" y=\"" + fmt(y) + "\" width=\"" + fmt(w) +
         "\" height=\"13\" fill=\"#1f5fa8\"/>\n";
    char b[32];
    std::snprintf(b, sizeof b, "%.4g", v);
    s += text_el(236 + w, y + 11, b, "start", 10);
    y += 18;
  }
  return s + "</g>\n";
}

// Numeric items of a row by name.
double row_number(host_list* row, const char* name, bool* ok) {
  double d = 0;
  *ok = slgnd(row, name, static_cast<int32_t>(std::strlen(name)), 1, 1, &d) == SL_OK &&
        !host_is_missing(d) && std::isfinite(d);
  return d;
}

// The k-th numeric item of a row (0-based), skipping SCALED.
bool nth_number(host_list* row, int k, double* out, std::string* name = nullptr) {
  for (const host_list_item* it = row->first; it; it = it->next) {
    if (item_name(it) == "SCALED" || it->text || it->type == 'L') continue;
    if (k-- == 0) {
      if (name) *name = item_name(it);
      return item_number(it, out);
    }
  }
  return false;
}

// The name of the k-th numeric item of a list's first row.
std::string nth_name(host_list* list, int k) {
  const std::vector<host_list*> r = rows(list);
  std::string name;
  double v = 0;
  if (!r.empty()) nth_number(r.front(), k, &v, &name);
  return upper(trim_end(name));
}

// The frame's drawing: the heading (the window's label) on top, then the
// body; it scales to the width of the page it is shown in.
constexpr double kHeading = 30;

std::string svg_document(double height, const std::string& heading, const std::string& body) {
  const std::string h = fmt(height + kHeading);
  const std::string w = std::to_string(kWidth);
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" style=\"max-width:" + w + "px\" viewBox=\"0 0 " + w +
         " " + h + "\" preserveAspectRatio=\"xMidYMin meet\">\n<title>" + xml_escape(heading) +
         "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" +
         text_el(16, 21, heading, "start", 15, " class=\"heading\" font-weight=\"bold\"") +
         "<g transform=\"translate(0 " + fmt(kHeading) + ")\">\n" + body + "</g>\n</svg>\n";
}

std::string note_document(const std::string& heading, const std::string& note) {
  return svg_document(40, heading, text_el(16, 24, note, "start", 13, " class=\"note\""));
}

// The statistics as the tree formats them (TEXT, or Text1, Text2, ... over
// time), labelled by STATISTIC.
std::vector<std::vector<std::string>> stats_table(host_list* stats) {
  std::vector<std::vector<std::string>> out;
  for (host_list* r : rows(stats)) {
    std::vector<std::string> line{text_item(r, "STATISTIC")};
    for (const host_list_item* it = r->first; it; it = it->next) {
      const std::string n = upper(trim_end(item_name(it)));
      if (n.rfind("TEXT", 0) == 0) line.emplace_back(trim_both(item_text(it)));
    }
    out.push_back(line);
  }
  return out;
}

struct frame_context {
  host_list* root;
  host_list* display;
  std::string heading;
};

std::string draw_curve(const frame_context& f) {
  host_list* coords = sub(f.display, "COORDS");
  const std::string xname = nth_name(coords, 0), yname = nth_name(coords, 1);
  line_chart c;
  series s;
  for (host_list* r : rows(coords)) {
    double x = 0, y = 0;
    bool ok = false;
    y = row_number(r, "SCALED", &ok);
    if (ok && nth_number(r, 0, &x)) s.points.emplace_back(x, y);
  }
  host_list* datalist = sub(f.display, "DATALIST");
  const column_texts xc = column_of(f.root, datalist, xname);
  const column_texts yc = column_of(f.root, datalist, yname);
  s.label = yc.label;
  c.left.push_back(s);
  c.x = {text_item(f.display, "XLABEL1").empty() ? xc.label : text_item(f.display, "XLABEL1"), xc.format};
  c.y = {text_item(f.display, "YLABEL").empty() ? with_unit(yc.label, unit_of(text_item(f.display, "TITLE1")))
                                               : text_item(f.display, "YLABEL"),
         {}};
  c.top = 10;
  c.height = 420;
  return svg_document(440, f.heading, draw_chart(c));
}

std::string draw_surface(const frame_context& f) {
  host_list* coords = sub(f.display, "COORDS");
  host_list* datalist = sub(f.display, "DATALIST");
  const column_texts xc = column_of(f.root, datalist, nth_name(coords, 0));
  const column_texts zc = column_of(f.root, datalist, nth_name(coords, 1));
  const column_texts vc = column_of(f.root, datalist, nth_name(coords, 2));
  zok::plv::surface_spec sp;
  sp.title = f.heading;
  sp.subtitle = text_item(f.display, "TITLE1");
  sp.xlabel = xc.label;
  sp.ylabel = zc.label;
  sp.zlabel = with_unit(vc.label, unit_of(sp.subtitle));
  for (host_list* r : rows(coords)) {
    double x = 0, z = 0, y = 0;
    bool ok = false;
    y = row_number(r, "SCALED", &ok);
    if (ok && nth_number(r, 0, &x) && nth_number(r, 1, &z)) {
      sp.x.push_back(x);
      sp.y.push_back(z);
      sp.z.push_back(y);
    }
  }
  const int64_t nx = static_cast<int64_t>(number_item(f.display, "NXVALS", 0));
  const int64_t nz = static_cast<int64_t>(number_item(f.display, "NZVALS", 0));
  if (sp.x.size() < 4 || nx < 2 || nz < 2)
    return note_document(f.heading, "There are too few points to draw a surface.");
  std::string note;
  return zok::plv::plot_surface(sp, &note);
}

// The value-at-risk lines of LIMITS: AR and its bounds, in the plotted
// unit (the limits in percent are on another scale than the profit axis),
// labelled with the value at risk and the unit.
std::vector<mark> limit_marks(host_list* limits, const std::string& unit, bool losses) {
  static const std::pair<const char*, const char*> kNames[] = {
      {"AR", "VaR"}, {"AR_L", "VaR lower"}, {"AR_U", "VaR upper"}};
  std::vector<mark> out;
  for (const auto& [item, label] : kNames) {
    double v = 0;
    bool ok = false;
    if (!limits) break;
    v = row_number(limits, item, &ok);
    if (!ok) continue;
    // On a profit/loss axis the limits stand at the loss (negated); the
    // label gives the value at risk itself.
    char b[32];
    std::snprintf(b, sizeof b, "%.4g", losses ? -v : v);
    out.push_back({std::string(label) + " " + b + (unit.empty() ? "" : " " + unit), v});
  }
  return out;
}

std::string draw_density(const frame_context& f) {
  host_list* coords = sub(f.display, "COORDS");
  series density, cdf;
  for (host_list* r : rows(coords)) {
    double x = 0, y = 0, p = 0;
    bool ok = false;
    x = row_number(r, "SCALED", &ok);
    if (!ok) continue;
    if (nth_number(r, 2, &y)) density.points.emplace_back(x, y);
    if (nth_number(r, 3, &p)) cdf.points.emplace_back(x, p);
  }
  const std::string xlabel = text_item(f.display, "XLABEL1");
  std::string body;
  double y = 0;
  if (density.points.empty()) {
    const bool no_data = trim_both(text_item(f.root, "MEMNAME")) != "SIMDENS" && rows(coords).empty();
    body += text_el(16, 24,
                    no_data ? "There is no density to draw: the library has no SIMDENS data set."
                            : "There is no density to draw: every density of this group is missing.",
                    "start", 13, " class=\"note\"");
    y = 40;
  } else {
    line_chart c;
    density.label = text_item(f.display, "YLABEL");
    cdf.label = text_item(f.display, "YLABEL2");
    cdf.dashed = true;
    c.left.push_back(density);
    if (!cdf.points.empty()) c.right.push_back(cdf);
    c.x = {xlabel, {}};
    c.y = {density.label, {}};
    c.y2 = {cdf.label, {}};
    c.marks = limit_marks(sub(f.display, "LIMITS"), unit_of(xlabel), text_item(f.display, "DISTTYPE") != "XAR");
    c.top = 10;
    c.height = 400;
    body += draw_chart(c);
    y = 420;
  }
  const auto table = stats_table(sub(f.display, "STATS"));
  body += table_panel(y, text_item(f.display, "TITLE3"), table);
  y += 40 + 16 * static_cast<double>(table.size());
  std::vector<std::pair<std::string, double>> bars;
  host_list* names = sub(f.display, "VLIST");
  host_list* values = sub(f.display, "HLIST");
  if (names && values) {
    const host_list_item* v = values->first;
    for (const host_list_item* n = names->first; n && v; n = n->next, v = v->next) {
      double d = 0;
      if (item_number(v, &d)) bars.emplace_back(item_text(n), d);
    }
  }
  if (!bars.empty()) {
    body += bar_panel(y, "Risk factor importance", bars);
    y += 40 + 18 * static_cast<double>(bars.size());
  }
  return svg_document(y, f.heading, body);
}

std::string draw_over_time(const frame_context& f) {
  host_list* datalist = sub(f.display, "DATALIST");
  // Dates on the axis when the rows carry a date-formatted _DATE_.
  const column_texts date = column_of(f.root, datalist, "_DATE_");
  const bool dated = date.format.given && !text_item(sub(datalist, "FORMATS"), "_DATE_").empty();
  std::vector<series> all;
  for (host_list* r : rows(sub(f.display, "COORDS"))) {
    bool ok = false;
    const double t = row_number(r, dated ? "_DATE_" : "SIMULATIONTIME", &ok);
    if (!ok) continue;
    size_t k = 0;
    for (const host_list_item* it = r->first; it; it = it->next) {
      const std::string n = upper(trim_end(item_name(it)));
      double v = 0;
      // Statistics in percent are on another scale than the amounts.
      if (n == "SIMULATIONTIME" || n == "_DATE_" || n == "SCALED" || n.find("PCT") != std::string::npos ||
          !item_number(it, &v))
        continue;
      if (k >= all.size()) all.push_back(series{column_of(f.root, datalist, n).label, {}});
      all[k++].points.emplace_back(t, v);
    }
  }
  line_chart c;
  c.left = all;
  c.x = dated ? axis_texts{text_item(f.display, "XLABEL2").empty() ? date.label : text_item(f.display, "XLABEL2"),
                           date.format}
              : axis_texts{text_item(f.display, "XLABEL1"), column_of(f.root, datalist, "SIMULATIONTIME").format};
  c.y = {with_unit(text_item(f.display, "TITLE2"), unit_of(text_item(f.display, "TITLE1"))), {}};
  c.top = 10;
  c.height = 400;
  std::string body;
  double y = 0;
  if (all.empty()) {
    const std::string part(trim_both(text_item(f.display, "SIMPART")));
    body += text_el(16, 24, "This group has no statistics over time" +
                                (part.empty() ? std::string(".") : " for simulation part " + part + "."),
                    "start", 13, " class=\"note\"");
    y = 40;
  } else {
    body += draw_chart(c);
    y = 420;
  }
  host_list* datalist2 = sub(f.display, "DATALIST2");
  std::vector<std::vector<std::string>> table;
  std::vector<column_texts> columns;
  for (host_list* r : rows(sub(f.display, "HLIST"))) {
    if (table.empty()) {
      std::vector<std::string> head;
      for (const host_list_item* it = r->first; it; it = it->next) {
        columns.push_back(column_of(f.root, datalist2, upper(trim_end(item_name(it)))));
        head.push_back(columns.back().label);
      }
      table.push_back(head);
    }
    std::vector<std::string> line;
    size_t k = 0;
    for (const host_list_item* it = r->first; it; it = it->next, ++k) {
      double v = 0;
      line.push_back(item_number(it, &v) && k < columns.size() ? format_number(columns[k].format, v)
                                                               : std::string(trim_both(item_text(it))));
    }
    table.push_back(line);
  }
  if (table.empty()) {
    const std::string part(trim_both(text_item(f.display, "SIMPART")));
    table.push_back({"No risk factor importance" +
                     (part.empty() ? std::string(" in this group.") : " for simulation part " + part + ".")});
  }
  body += table_panel(y, text_item(f.display, "TITLE3"), table, true);
  return svg_document(y + 50 + 16 * static_cast<double>(table.size()), f.heading, body);
}

// ---- the programs -----------------------------------------------------------------
void redraw(zok_frame_run* run) {
  auto* d = static_cast<display_data*>(run->data);
  if (!d) return;
  d->page = viewer_draw(d->entry, d->tree);
  d->joined.clear();
  for (const std::string& t : d->page.titles) d->joined += t + "\n";
}

int32_t display_start(zok_frame_run* run) {
  host_list* params = nullptr;
  int64_t tree = 0;
  if (!named_frame(run, &params, &tree)) return 1;
  auto* d = new (std::nothrow) display_data;
  if (!d) return 1;
  d->tree = tree;
  d->entry = run->entry;
  run->data = d;
  redraw(run);
  return 0;
}

void display_control(zok_frame_run* run, int32_t, host_task*) { redraw(run); }

void display_end(zok_frame_run* run) {
  delete static_cast<display_data*>(run->data);
  run->data = nullptr;
}

int32_t selector_start(zok_frame_run* run) {
  host_list* params = nullptr;
  int64_t tree = 0;
  if (!named_frame(run, &params, &tree)) return 1;
  auto* d = new (std::nothrow) selector_data;
  if (!d) return 1;
  d->tree = tree;
  d->share = number_item(params, "SHARE", 0);
  run->data = d;
  return 0;
}

void selector_end(zok_frame_run* run) {
  delete static_cast<selector_data*>(run->data);
  run->data = nullptr;
}

}  // namespace

zok_frame_program viewer_display_program() {
  return zok_frame_program{display_start, display_control, display_end, &display_tag};
}

zok_frame_program viewer_selector_program() {
  return zok_frame_program{selector_start, nullptr, selector_end, &selector_tag};
}

viewer_page viewer_draw(const std::string& entry, int64_t tree) {
  viewer_page page;
  host_list* root = slistp(tree, nullptr);
  host_list* display = sub(root, "DISPLAY");
  if (!display) {
    page.svg = zok::plv::svg_note(entry, "No results data set is open.");
    return page;
  }
  page.byline = group_line(root, display);
  for (const char* t : {"TITLE1", "TITLE2", "TITLE3"}) {
    const std::string s = text_item(display, t);
    if (!s.empty()) page.titles.push_back(s);
  }
  // The window's label heads the drawing: the label the open was given, or
  // the catalogue's name of the window.
  frame_context f{root, display, std::string(trim_both(text_item(sub(root, "WIDGETS"), "WNAME")))};
  if (f.heading.empty()) f.heading = page.titles.empty() ? entry : page.titles.front();
  if (entry == "BYDSPPLC") page.svg = draw_curve(f);
  else if (entry == "BYDSPPLS") page.svg = draw_surface(f);
  else if (entry == "BYDSPPDF") page.svg = draw_density(f);
  else page.svg = draw_over_time(f);
  return page;
}

int32_t frame_draw(int64_t number, const char** svg, const char** byline, const char** titles) {
  zok_frame_run* run = frame_run(number);
  if (!run) return HOST_FRAME_NOT_ALIVE;
  if (run->program_data != &display_tag || !run->data) return HOST_FRAME_ARGUMENT;
  redraw(run);
  auto* d = static_cast<display_data*>(run->data);
  if (svg) *svg = d->page.svg.c_str();
  if (byline) *byline = d->page.byline.c_str();
  if (titles) *titles = d->joined.c_str();
  return HOST_FRAME_OK;
}

int32_t frame_select(int64_t number, const char* variable, int64_t valno) {
  zok_frame_run* run = frame_run(number);
  if (!run) return HOST_FRAME_NOT_ALIVE;
  if (run->program_data != &selector_tag || !run->data || !variable) return HOST_FRAME_ARGUMENT;
  auto* d = static_cast<selector_data*>(run->data);
  host_list* root = slistp(d->tree, nullptr);
  const std::string name = upper(trim_end(variable));
  for (const char* list : {"BYSELECT", "CCSELECT"}) {
    host_list* sel = sub(root, list);
    if (!sel) continue;
    for (const host_list_item* it = sel->first; it; it = it->next) {
      if (it->type != 'L' || upper(trim_end(item_name(it))) != name) continue;
      host_list* entry = slistp(it->value.list, nullptr);
      if (!entry) continue;
      return slsni(entry, "VALNO", 5, 1, 1, valno) == SL_OK ? HOST_FRAME_OK : HOST_FRAME_NO_MEMORY;
    }
  }
  return HOST_FRAME_NO_ENTRY;
}

}  // namespace zok::task

int32_t zok_frame_draw(int64_t number, const char** svg, const char** byline, const char** titles) {
  return zok::task::frame_draw(number, svg, byline, titles);
}

int32_t zok_frame_select(int64_t number, const char* variable, int64_t valno) {
  return zok::task::frame_select(number, variable, valno);
}
