// The results viewer's frames, headless.  A display frame draws the current
// group of the state list tree its parameter list names (BYNAV) whenever it
// starts, is handed control, or is asked to redraw; the selector frame keeps
// its share and writes value numbers into the selection lists.
//
// Drawings: the profit/loss curve (SCALED against the first factor), the
// profit/loss surface over its grid (PLplot), the simulated density with the
// value-at-risk limits marked, the statistics table and the factor
// importance bars, and the statistics over simulation time with the
// importance table.  Every text is escaped.
#include "task/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "plv/internal.h"
#include "task/frames.h"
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

std::string upper_trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

// The text item of a parameter list under the host's cached item name.
std::string cached_text(host_list* params, host_task* task, int32_t number) {
  const host_list_name* name = nullptr;
  const char* text = nullptr;
  int32_t length = 0;
  if (zebcache(list_context_of(task), number, &name) != SL_OK ||
      slgnc(params, reinterpret_cast<const char*>(name), SL_CACHED_NAME, 1, 1, &text, &length) != SL_OK)
    return std::string();
  return upper_trim(std::string(text, static_cast<size_t>(length)));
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
  std::string s(t, static_cast<size_t>(n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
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
  return !it->text && it->type != 'L' && slgetnv(it, out) == SL_OK && !zok::plv::is_missing(*out) &&
         std::isfinite(*out);
}

std::string item_text(const host_list_item* it) {
  const char* t = nullptr;
  int32_t n = 0;
  if (slstrng(it, &t, &n) != SL_OK || !t) {
    double d = 0;
    if (slgetnv(it, &d) != SL_OK) return std::string();
    if (zok::plv::is_missing(d)) return zok::plv::missing_text(d);
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", d);
    return b;
  }
  std::string s(t, static_cast<size_t>(n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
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
};

struct series {
  std::string label;
  std::vector<std::pair<double, double>> points;
};

const char* const kColours[] = {"#1f5fa8", "#c0392b", "#2e8b57", "#8e44ad", "#d68910", "#5d6d7e"};

// A line chart of one or more series, with vertical marks at `marks`.
std::string line_panel(double top, double height, const std::vector<series>& all,
                       const std::string& xlabel, const std::string& ylabel,
                       const std::vector<std::pair<std::string, double>>& marks) {
  range rx, ry;
  for (const series& s : all)
    for (const auto& [x, y] : s.points) rx.add(x), ry.add(y);
  for (const auto& m : marks) rx.add(m.second);
  rx.finish();
  ry.finish();
  const std::vector<double> tx = zok::plv::nice_ticks(rx.lo, rx.hi, 6);
  const std::vector<double> ty = zok::plv::nice_ticks(ry.lo, ry.hi, 6);
  if (!tx.empty()) rx.lo = std::min(rx.lo, tx.front()), rx.hi = std::max(rx.hi, tx.back());
  if (!ty.empty()) ry.lo = std::min(ry.lo, ty.front()), ry.hi = std::max(ry.hi, ty.back());
  const double left = 90, right = kWidth - 30, bottom = top + height - 50;
  auto px = [&](double x) { return left + (x - rx.lo) / (rx.hi - rx.lo) * (right - left); };
  auto py = [&](double y) { return bottom - (y - ry.lo) / (ry.hi - ry.lo) * (bottom - top); };
  std::string s = "<g class=\"panel\">\n<rect x=\"" + fmt(left) + "\" y=\"" + fmt(top) + "\" width=\"" +
                  fmt(right - left) + "\" height=\"" + fmt(bottom - top) +
                  "\" fill=\"none\" stroke=\"#333333\"/>\n";
  for (double t : tx) {
    if (t < rx.lo || t > rx.hi) continue;
    s += "<line x1=\"" + fmt(px(t)) + "\" y1=\"" + fmt(bottom) + "\" x2=\"" + fmt(px(t)) + "\" y2=\"" +
         fmt(bottom + 5) + "\" stroke=\"#333333\"/>\n";
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", t);
    s += text_el(px(t), bottom + 18, b, "middle", 11);
  }
  for (double t : ty) {
    if (t < ry.lo || t > ry.hi) continue;
    s += "<line x1=\"" + fmt(left - 5) + "\" y1=\"" + fmt(py(t)) + "\" x2=\"" + fmt(left) + "\" y2=\"" +
         fmt(py(t)) + "\" stroke=\"#333333\"/>\n";
    char b[32];
    std::snprintf(b, sizeof b, "%.6g", t);
    s += text_el(left - 8, py(t) + 4, b, "end", 11);
  }
  s += text_el((left + right) / 2, bottom + 38, xlabel, "middle", 13);
  const double cy = (top + bottom) / 2;
  s += text_el(22, cy, ylabel, "middle", 13, " transform=\"rotate(-90 22 " + fmt(cy) + ")\"");
  size_t k = 0;
  for (const series& one : all) {
    const char* colour = kColours[k++ % std::size(kColours)];
    std::string pts;
    for (const auto& [x, y] : one.points) pts += fmt(px(x)) + "," + fmt(py(y)) + " ";
    if (!pts.empty())
      s += "<polyline class=\"series\" fill=\"none\" stroke=\"" + std::string(colour) +
           "\" stroke-width=\"1.5\" points=\"" + pts + "\"/>\n";
    if (all.size() > 1)
      s += text_el(right - 6, top + 16 * static_cast<double>(k), one.label, "end", 11,
                   std::string(" fill=\"") + colour + "\"");
  }
  double label_y = top + 12;  // labels stand one under the other: limits lie close together
  for (const auto& [label, at] : marks) {
    s += "<line class=\"limit\" x1=\"" + fmt(px(at)) + "\" y1=\"" + fmt(top) + "\" x2=\"" + fmt(px(at)) +
         "\" y2=\"" + fmt(bottom) + "\" stroke=\"#c0392b\" stroke-dasharray=\"4 3\"/>\n";
    s += text_el(px(at) + 3, label_y, label, "start", 10, " fill=\"#c0392b\"");
    label_y += 12;
  }
  return s + "</g>\n";
}

// A table of texts, one row per line.
std::string table_panel(double top, const std::string& heading,
                        const std::vector<std::vector<std::string>>& table) {
  std::string s = "<g class=\"table\">\n" + text_el(40, top + 14, heading, "start", 13, " font-weight=\"bold\"");
  double y = top + 34;
  for (const auto& row : table) {
    double x = 40;
    for (size_t c = 0; c < row.size(); ++c) {
      s += text_el(x, y, row[c], "start", 11);
      x += c == 0 ? 220 : 120;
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
        !zok::plv::is_missing(d) && std::isfinite(d);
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

std::string svg_document(double height, const std::string& title, const std::string& body) {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + fmt(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) + " " + fmt(height) +
         "\">\n<title>" + xml_escape(title) + "</title>\n<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n" +
         body + "</svg>\n";
}

std::vector<std::vector<std::string>> stats_table(host_list* stats) {
  std::vector<std::vector<std::string>> out;
  for (host_list* r : rows(stats)) {
    std::vector<std::string> line{text_item(r, "STATISTIC")};
    for (const host_list_item* it = r->first; it; it = it->next) {
      const std::string n = upper_trim(item_name(it));
      if (n.rfind("TEXT", 0) == 0) line.push_back(item_text(it));
    }
    out.push_back(line);
  }
  return out;
}

std::string draw_curve(host_list* display, const std::string& title) {
  series s;
  std::string xname;
  for (host_list* r : rows(sub(display, "COORDS"))) {
    double x = 0, y = 0;
    bool ok = false;
    y = row_number(r, "SCALED", &ok);
    if (ok && nth_number(r, 0, &x, &xname)) s.points.emplace_back(x, y);
  }
  std::string xlabel = text_item(display, "XLABEL1");
  if (xlabel.empty()) xlabel = xname;
  std::string body = line_panel(20, 420, {s}, xlabel, text_item(display, "TITLE1"), {});
  return svg_document(440, title, body);
}

std::string draw_surface(host_list* display, const std::string& title) {
  zok::plv::surface_spec sp;
  sp.title = title;
  sp.xlabel = "X";
  sp.ylabel = "Z";
  sp.zlabel = text_item(display, "TITLE1");
  std::string xname, zname;
  for (host_list* r : rows(sub(display, "COORDS"))) {
    double x = 0, z = 0, y = 0;
    bool ok = false;
    y = row_number(r, "SCALED", &ok);
    if (ok && nth_number(r, 0, &x, &xname) && nth_number(r, 1, &z, &zname)) {
      sp.x.push_back(x);
      sp.y.push_back(z);
      sp.z.push_back(y);
    }
  }
  if (!xname.empty()) sp.xlabel = xname;
  if (!zname.empty()) sp.ylabel = zname;
  const int64_t nx = static_cast<int64_t>(number_item(display, "NXVALS", 0));
  const int64_t nz = static_cast<int64_t>(number_item(display, "NZVALS", 0));
  if (sp.x.size() < 4 || nx < 2 || nz < 2)
    return zok::plv::svg_note(title, "There are too few points to draw a surface.");
  std::string note;
  return zok::plv::plot_surface(sp, &note);
}

std::string draw_density(host_list* display, const std::string& title) {
  series s;
  for (host_list* r : rows(sub(display, "COORDS"))) {
    double x = 0, y = 0;
    bool ok = false;
    x = row_number(r, "SCALED", &ok);
    if (ok && nth_number(r, 2, &y)) s.points.emplace_back(x, y);
  }
  std::vector<std::pair<std::string, double>> marks;
  if (host_list* limits = sub(display, "LIMITS"))
    for (const host_list_item* it = limits->first; it; it = it->next) {
      // The limits in percent are on another scale than the profit axis.
      double v = 0;
      const std::string n = item_name(it);
      if (n.find("PCT") == std::string::npos && item_number(it, &v)) marks.emplace_back(n, v);
    }
  std::string body = line_panel(20, 400, {s}, text_item(display, "XLABEL1"),
                                text_item(display, "YLABEL"), marks);
  const auto table = stats_table(sub(display, "STATS"));
  double y = 430;
  body += table_panel(y, text_item(display, "TITLE3"), table);
  y += 40 + 16 * static_cast<double>(table.size());
  std::vector<std::pair<std::string, double>> bars;
  host_list* names = sub(display, "VLIST");
  host_list* values = sub(display, "HLIST");
  if (names && values) {
    const host_list_item* v = values->first;
    for (const host_list_item* n = names->first; n && v; n = n->next, v = v->next) {
      double d = 0;
      if (item_number(v, &d)) bars.emplace_back(item_text(n), d);
    }
  }
  body += bar_panel(y, "Risk factor importance", bars);
  y += 40 + 18 * static_cast<double>(bars.size());
  return svg_document(y, title, body);
}

std::string draw_over_time(host_list* display, const std::string& title) {
  std::vector<series> all;
  for (host_list* r : rows(sub(display, "COORDS"))) {
    bool ok = false;
    const double t = row_number(r, "SIMULATIONTIME", &ok);
    if (!ok) continue;
    size_t k = 0;
    for (const host_list_item* it = r->first; it; it = it->next) {
      const std::string n = item_name(it);
      double v = 0;
      // Statistics in percent are on another scale than the amounts.
      if (n == "SIMULATIONTIME" || n == "_DATE_" || n == "SCALED" || n.find("PCT") != std::string::npos ||
          !item_number(it, &v))
        continue;
      if (k >= all.size()) all.push_back(series{n, {}});
      all[k++].points.emplace_back(t, v);
    }
  }
  std::string body = line_panel(20, 400, all, text_item(display, "XLABEL1"), text_item(display, "TITLE1"), {});
  std::vector<std::vector<std::string>> table;
  for (host_list* r : rows(sub(display, "HLIST"))) {
    if (table.empty()) {
      std::vector<std::string> head;
      for (const host_list_item* it = r->first; it; it = it->next)
        if (item_name(it) != "_DATE_") head.push_back(item_name(it));
      table.push_back(head);
    }
    std::vector<std::string> line;
    for (const host_list_item* it = r->first; it; it = it->next)
      if (item_name(it) != "_DATE_") line.push_back(item_text(it));
    table.push_back(line);
  }
  body += table_panel(430, text_item(display, "TITLE3"), table);
  return svg_document(470 + 16 * static_cast<double>(table.size()), title, body);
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
  page.byline = text_item(display, "BYLINE");
  for (const char* t : {"TITLE1", "TITLE2", "TITLE3"}) {
    const std::string s = text_item(display, t);
    if (!s.empty()) page.titles.push_back(s);
  }
  const std::string title = page.titles.empty() ? entry : page.titles.front();
  if (entry == "BYDSPPLC") page.svg = draw_curve(display, title);
  else if (entry == "BYDSPPLS") page.svg = draw_surface(display, title);
  else if (entry == "BYDSPPDF") page.svg = draw_density(display, title);
  else page.svg = draw_over_time(display, title);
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
  const std::string name = upper_trim(variable);
  for (const char* list : {"BYSELECT", "CCSELECT"}) {
    host_list* sel = sub(root, list);
    if (!sel) continue;
    for (const host_list_item* it = sel->first; it; it = it->next) {
      if (it->type != 'L' || upper_trim(item_name(it)) != name) continue;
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
