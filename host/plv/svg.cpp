// A small SVG writer for the scatter plots and the scatter-plot matrix: axes
// with rounded ticks (Heckbert, "Nice numbers for graph labels", Graphics Gems,
// 1990), labels, and the points as one path of round dots.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plv/internal.h"

namespace zok::plv {
namespace {

struct axis {
  double lo = 0, hi = 1;
  std::vector<double> ticks;
  int decimals = 0;
  bool general = false;  // %g labels for very large or small numbers
  int label_every = 1;   // a label on every k-th tick,
  int label_from = 0;    // from this one
};

double nice_num(double x, bool round) {
  double e = std::floor(std::log10(x));
  double f = x / std::pow(10.0, e);
  double nf;
  if (round) nf = f < 1.5 ? 1 : f < 3 ? 2 : f < 7 ? 5 : 10;
  else nf = f <= 1 ? 1 : f <= 2 ? 2 : f <= 5 ? 5 : 10;
  return nf * std::pow(10.0, e);
}

axis make_axis(const std::vector<double>& v, int nticks) {
  double mn = INFINITY, mx = -INFINITY;
  for (double d : v)
    if (std::isfinite(d) && !host_is_missing(d)) mn = std::min(mn, d), mx = std::max(mx, d);
  axis a;
  if (!std::isfinite(mn)) mn = 0, mx = 1;
  if (mx <= mn) {
    double pad = mn == 0 ? 1 : std::fabs(mn) * 0.1;
    mn -= pad;
    mx += pad;
  }
  double range = nice_num(mx - mn, false);
  double step = nice_num(range / (nticks - 1), true);
  if (!std::isfinite(range) || !std::isfinite(step) || step <= 0) {
    // Beyond what rounding can serve (a span near the largest double): the ends only.
    a.lo = mn, a.hi = mx, a.ticks = {mn, mx}, a.general = true;
    return a;
  }
  a.lo = std::floor(mn / step) * step;
  a.hi = std::ceil(mx / step) * step;
  for (int k = 0; k < 100; ++k) {
    double t = a.lo + k * step;
    if (t > a.hi + step * 0.5) break;
    if (std::fabs(t) < step * 1e-9) t = 0;
    a.ticks.push_back(t);
  }
  double big = std::max(std::fabs(a.lo), std::fabs(a.hi));
  a.general = big >= 1e7 || step < 1e-6;
  a.decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step))), 0, 10);
  return a;
}

std::string tick_text(const axis& a, double t);

// A tick label's width at a font size: digits are about 0.56 em wide in the
// sans-serif faces, the point and the minus sign about 0.3 em.
double label_width(const std::string& s, double size) {
  double em = 0;
  for (char c : s) em += (c >= '0' && c <= '9') ? 0.56 : (c == '.' || c == '-' || c == ',') ? 0.3 : 0.62;
  return em * size;
}

// The axis of a matrix panel: the data's range with a little room at either
// end fills the panel, and the ticks are the roundest step (1, 2 or 5 times a
// power of ten) that puts at least three of them inside the panel, clear of
// its edges, with room between their labels.  `pixels` is the panel's length,
// `edge` how close to either end a tick may stand, `font` the labels' size
// when they stand along the axis, or 0 when they stand across it and need
// only `line_px` between them.  When no round step leaves room between the
// labels, every second tick is labelled.
axis panel_axis(const std::vector<double>& v, double pixels, double edge, double font,
                double line_px) {
  double mn = INFINITY, mx = -INFINITY;
  for (double d : v)
    if (std::isfinite(d) && !host_is_missing(d)) mn = std::min(mn, d), mx = std::max(mx, d);
  if (!std::isfinite(mn)) mn = 0, mx = 1;
  if (mx <= mn) {
    double pad = mn == 0 ? 1 : std::fabs(mn) * 0.1;
    mn -= pad;
    mx += pad;
  }
  axis a;
  a.lo = mn - (mx - mn) * 0.05;
  a.hi = mx + (mx - mn) * 0.05;
  if (!std::isfinite(a.hi - a.lo) || !(a.hi > a.lo)) {
    a.lo = mn, a.hi = mx, a.ticks = {mn, mx}, a.general = true;
    return a;
  }
  const double per_px = (a.hi - a.lo) / pixels;
  const double from = a.lo + edge * per_px, to = a.hi - edge * per_px;
  const double top = std::pow(10.0, std::ceil(std::log10(a.hi - a.lo)));
  const bool huge = std::max(std::fabs(a.lo), std::fabs(a.hi)) >= 1e7;
  std::vector<double> fallback;
  axis fallback_axis = a;
  for (int e = 1; e <= 4; ++e)
    for (double m : {5.0, 2.0, 1.0}) {
      const double step = top * m / std::pow(10.0, e);
      std::vector<double> ticks;
      for (double k = std::ceil(from / step); k * step <= to + step * 1e-9 && ticks.size() < 50; k += 1)
        ticks.push_back(k == 0 ? 0.0 : k * step);
      if (ticks.size() < 3) continue;
      axis trial = a;
      trial.decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 10);
      trial.general = huge || step < 1e-6;
      trial.ticks = ticks;
      double widest = 0;
      for (double t : ticks) widest = std::max(widest, label_width(tick_text(trial, t), font));
      const double need = font > 0 ? widest + 4 : line_px;
      if (step / per_px >= need) return trial;
      if (fallback.empty()) {
        fallback = ticks;
        fallback_axis = trial;
        const int every = 2 * step / per_px >= need ? 2 : 3;
        fallback_axis.label_every = every;
        // The first labelled tick: as many labels as can be, zero among them
        // when that costs none.
        size_t best = 0;
        for (int from = 0; from < every; ++from) {
          const size_t count = (ticks.size() - static_cast<size_t>(from) + every - 1) / every;
          bool zero = false;
          for (size_t i = static_cast<size_t>(from); i < ticks.size(); i += static_cast<size_t>(every))
            zero |= ticks[i] == 0;
          const size_t score = 2 * count + (zero ? 1 : 0);
          if (score > best) best = score, fallback_axis.label_from = from;
        }
      }
    }
  if (!fallback.empty()) return fallback_axis;
  // A panel too short for three ticks at any round step: its ends and middle.
  a.ticks = {from, (from + to) / 2, to};
  a.general = true;
  return a;
}

// A matrix panel's axis: labels of 10 pixels side by side along the bottom,
// or stacked down the left side.
axis matrix_axis(const std::vector<double>& v, double pixels, bool bottom) {
  return bottom ? panel_axis(v, pixels, 16, 10, 0) : panel_axis(v, pixels, 7, 0, 14);
}

std::string tick_text(const axis& a, double t) {
  char buf[64];
  if (a.general) std::snprintf(buf, sizeof buf, "%.4g", t);
  else std::snprintf(buf, sizeof buf, "%.*f", a.decimals, t);
  return buf;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

double place(const axis& a, double v, double from, double to) {
  return from + (v - a.lo) / (a.hi - a.lo) * (to - from);
}

// Greedy word wrap to lines of at most `width` characters (a longer word
// stays whole on its own line).
std::vector<std::string> wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  std::string cur;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find(' ', i);
    if (j == std::string::npos) j = text.size();
    std::string word = text.substr(i, j - i);
    i = j + 1;
    if (word.empty()) continue;
    if (!cur.empty() && cur.size() + 1 + word.size() > width) {
      lines.push_back(cur);
      cur.clear();
    }
    cur += (cur.empty() ? "" : " ") + word;
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

// A text element.  With a room (max_width above 0) a text estimated wider
// than the room is set smaller, down to 70 % of its size, and beyond that
// squeezed to the room's width, so it is always whole and inside.
std::string text_el(double x, double y, const std::string& s, const char* anchor, int size,
                    const std::string& extra = {}, double max_width = 0) {
  double chars = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++chars;
  double fs = size;
  std::string fit;
  if (max_width > 0 && chars * fs * 0.6 > max_width) {
    fs = std::max(size * 0.7, max_width / (chars * 0.6));
    if (chars * fs * 0.6 > max_width)
      fit = " textLength=\"" + num(max_width) + "\" lengthAdjust=\"spacingAndGlyphs\"";
  }
  return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor +
         "\" font-size=\"" + num(fs) + "\"" + extra + fit + ">" + xml_escape(s) + "</text>\n";
}

std::string svg_open(int w, int h, const std::string& title) {
  // As wide as the page that shows it, never wider than drawn, the viewBox
  // keeping the proportions.
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" style=\"max-width:" +
                  std::to_string(w) + "px\" viewBox=\"0 0 " + std::to_string(w) + " " + std::to_string(h) +
                  "\" font-family=\"sans-serif\" role=\"img\">\n";
  s += "<title>" + xml_escape(title) + "</title>\n";
  s += "<rect x=\"0\" y=\"0\" width=\"" + std::to_string(w) + "\" height=\"" + std::to_string(h) +
       "\" fill=\"#ffffff\"/>\n";
  return s;
}

// Title lines from the top, then the subtitle (the BY line) in plain type;
// returns the y below them.
double title_block(std::string& s, const std::string& title, double width,
                   const std::string& subtitle = {}) {
  double y = 8;
  for (const std::string& l : wrap(title, static_cast<size_t>(std::max(20.0, width / 8.5)))) {
    y += 19;
    s += text_el(width / 2, y, l, "middle", 15, " font-weight=\"bold\"", width - 20);
  }
  for (const std::string& l : wrap(subtitle, static_cast<size_t>(std::max(20.0, width / 7.5)))) {
    y += 17;
    s += text_el(width / 2, y, l, "middle", 13, {}, width - 20);
  }
  return y + 8;
}

// Dots as one path: each point a zero-length segment with round caps.
std::string dots(const std::vector<std::pair<double, double>>& pts, double size) {
  if (pts.empty()) return {};
  std::string d;
  d.reserve(pts.size() * 18);
  char buf[64];
  for (const auto& [x, y] : pts) {
    int n = std::snprintf(buf, sizeof buf, "M%.1f %.1fh0", x, y);
    d.append(buf, static_cast<size_t>(n));
  }
  return "<path d=\"" + d + "\" fill=\"none\" stroke=\"#1f5aa6\" stroke-opacity=\"0.75\" stroke-width=\"" +
         num(size) + "\" stroke-linecap=\"round\"/>\n";
}

// Whether tick k carries a label.
bool labelled(const axis& a, size_t k) {
  return a.label_every <= 1 ||
         (k >= static_cast<size_t>(a.label_from) &&
          (k - static_cast<size_t>(a.label_from)) % static_cast<size_t>(a.label_every) == 0);
}

// Ticks along the bottom and the left side, with their labels.
void x_ticks(std::string& s, const axis& a, double x0, double x1, double y, int size) {
  for (size_t k = 0; k < a.ticks.size(); ++k) {
    const double t = a.ticks[k];
    double x = place(a, t, x0, x1);
    s += "<line x1=\"" + num(x) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x) + "\" y2=\"" + num(y + 5) +
         "\" stroke=\"#000000\"/>\n";
    if (labelled(a, k)) s += text_el(x, y + 7 + size, tick_text(a, t), "middle", size);
  }
}

void y_ticks(std::string& s, const axis& a, double y0, double y1, double x, int size) {
  for (size_t k = 0; k < a.ticks.size(); ++k) {
    const double t = a.ticks[k];
    double y = place(a, t, y0, y1);
    s += "<line x1=\"" + num(x - 5) + "\" y1=\"" + num(y) + "\" x2=\"" + num(x) + "\" y2=\"" + num(y) +
         "\" stroke=\"#000000\"/>\n";
    if (labelled(a, k)) s += text_el(x - 8, y + size * 0.35, tick_text(a, t), "end", size);
  }
}

std::string frame(double x0, double y0, double x1, double y1) {
  return "<rect x=\"" + num(x0) + "\" y=\"" + num(y0) + "\" width=\"" + num(x1 - x0) + "\" height=\"" +
         num(y1 - y0) + "\" fill=\"none\" stroke=\"#000000\"/>\n";
}

}  // namespace

std::vector<double> nice_ticks(double lo, double hi, int n) {
  return make_axis({lo, hi}, n).ticks;
}

std::vector<std::string> wrap_text(const std::string& text, size_t width) { return wrap(text, width); }

panel_ticks matrix_panel_ticks(const std::vector<double>& values, double pixels, bool bottom) {
  const axis a = matrix_axis(values, pixels, bottom);
  panel_ticks t;
  t.lo = a.lo;
  t.hi = a.hi;
  for (size_t k = 0; k < a.ticks.size(); ++k) {
    t.at.push_back(a.ticks[k]);
    t.labels.push_back(labelled(a, k) ? tick_text(a, a.ticks[k]) : std::string());
  }
  return t;
}

std::string svg_scatter(const scatter_spec& sp) {
  const int W = 640, H = 500;
  std::string s = svg_open(W, H, sp.title);
  double top = title_block(s, sp.title, W, sp.subtitle) + 4;
  double left = 80, right = W - 24, bottom = H - 62;
  axis ax = make_axis(sp.x, 6), ay = make_axis(sp.y, 6);
  s += frame(left, top, right, bottom);
  x_ticks(s, ax, left, right, bottom, 12);
  y_ticks(s, ay, bottom, top, left, 12);
  s += text_el((left + right) / 2, H - 16, sp.xlabel, "middle", 14, {}, right - left);
  double cy = (top + bottom) / 2;
  s += text_el(20, cy, sp.ylabel, "middle", 14,
               " transform=\"rotate(-90 20 " + num(cy) + ")\"", bottom - top);
  std::vector<std::pair<double, double>> pts;
  pts.reserve(sp.x.size());
  for (size_t k = 0; k < sp.x.size() && k < sp.y.size(); ++k)
    pts.emplace_back(place(ax, sp.x[k], left, right), place(ay, sp.y[k], bottom, top));
  s += dots(pts, 6);
  if (sp.inset) {
    std::string n = "N = " + format_value(value::of_number(sp.nobs));
    std::string r = "Correlation = " + format_value(value::of_number(sp.corr));
    double bw = 14 + 7.5 * static_cast<double>(std::max(n.size(), r.size())), bh = 44;
    double bx = right - bw - 8, by = sp.inset_bottom ? bottom - bh - 8 : top + 8;
    s += "<g class=\"inset\">\n<rect x=\"" + num(bx) + "\" y=\"" + num(by) + "\" width=\"" + num(bw) +
         "\" height=\"" + num(bh) + "\" fill=\"#ffffff\" fill-opacity=\"0.9\" stroke=\"#555555\"/>\n";
    s += text_el(bx + 7, by + 18, n, "start", 12);
    s += text_el(bx + 7, by + 36, r, "start", 12);
    s += "</g>\n";
  }
  s += "</svg>\n";
  return s;
}

std::string svg_scatter_matrix(const matrix_spec& m) {
  size_t n = m.vars.size();
  if (n == 0) return svg_note(m.title, "The data hold no numeric columns to draw.");
  double cellsz = n <= 3 ? 200 : n <= 5 ? 150 : std::max(80.0, 900.0 / static_cast<double>(n));
  double left = 70, rightm = 20, bottomm = 46;
  double width = left + cellsz * static_cast<double>(n) + rightm;
  std::string head;
  double top = title_block(head, m.title, width, m.subtitle) + 4;
  double height = top + cellsz * static_cast<double>(n) + bottomm;
  int W = static_cast<int>(std::ceil(width)), H = static_cast<int>(std::ceil(height));
  std::string s = svg_open(W, H, m.title) + head;
  // Each variable has its own scale, the same across and down; the ticks
  // differ only in how close their labels may stand.
  std::vector<axis> xaxes, yaxes;
  for (const series& v : m.vars) {
    xaxes.push_back(matrix_axis(v.values, cellsz, true));
    yaxes.push_back(matrix_axis(v.values, cellsz, false));
  }
  for (size_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < n; ++c) {
      double x0 = left + cellsz * static_cast<double>(c), y0 = top + cellsz * static_cast<double>(r);
      double x1 = x0 + cellsz, y1 = y0 + cellsz;
      s += frame(x0, y0, x1, y1);
      if (r == c) {
        std::vector<std::string> lines = wrap(m.vars[r].label, static_cast<size_t>(cellsz / 8));
        double y = (y0 + y1) / 2 - 8.0 * static_cast<double>(lines.size() - 1);
        for (const std::string& l : lines) {
          s += text_el((x0 + x1) / 2, y + 5, l, "middle", 13, " font-weight=\"bold\"", cellsz - 10);
          y += 16;
        }
      } else {
        const auto& xs = m.vars[c].values;
        const auto& ys = m.vars[r].values;
        std::vector<std::pair<double, double>> pts;
        for (size_t k = 0; k < xs.size() && k < ys.size(); ++k) {
          if (!std::isfinite(xs[k]) || host_is_missing(xs[k]) || !std::isfinite(ys[k]) || host_is_missing(ys[k])) continue;
          pts.emplace_back(place(xaxes[c], xs[k], x0, x1), place(yaxes[r], ys[k], y1, y0));
        }
        s += dots(pts, 3.5);
      }
      if (c == 0) y_ticks(s, yaxes[r], y1, y0, x0, 10);
      if (r == n - 1) x_ticks(s, xaxes[c], x0, x1, y1, 10);
    }
  }
  s += "</svg>\n";
  return s;
}

std::string svg_note(const std::string& title, const std::string& note) {
  const int W = 640;
  std::string head;
  double y = title_block(head, title, W);
  int H = static_cast<int>(y + 50);
  std::string s = svg_open(W, H, title) + head;
  s += text_el(W / 2.0, y + 24, note, "middle", 13, {}, W - 20);
  s += "</svg>\n";
  return s;
}

}  // namespace zok::plv
