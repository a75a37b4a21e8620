// Contour and surface plots drawn by PLplot's SVG device.
//
// The points of a graph's data usually form a full grid (every x with every
// y); they are drawn as they are.  Points that do not form a grid are first
// interpolated onto one by PLplot (inverse-distance weighting of the nearest
// neighbours).  Everything PLplot is given is checked first, because a failed
// check inside PLplot ends the process; its exit handler is a last guard.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include <plplot.h>

#include "plv/internal.h"

namespace zok::plv {
namespace {

constexpr int kWidth = 640, kHeight = 500;
constexpr size_t kMaxScattered = 20000;
// Grid lines a side drawn at most: finer grids take every k-th line (and the
// last), which looks the same at this size and keeps the report small.  A
// surface costs several polygons a cell, a contour plot far fewer.
constexpr size_t kMaxContourLines = 60;
constexpr size_t kMaxSurfaceLines = 40;
// Contour bands: enough to show a shape, few enough to tell apart.
constexpr size_t kBands = 10;

struct grid {
  std::vector<double> xs, ys;
  std::vector<double> z;  // z[i * ny + j] at (xs[i], ys[j])
  size_t nx() const { return xs.size(); }
  size_t ny() const { return ys.size(); }
};

struct plplot_exit {
  std::string message;
};

std::mutex plplot_lock;  // PLplot keeps one global state
std::string* abort_sink = nullptr;

int exit_handler(PLCHAR_VECTOR message) { throw plplot_exit{message ? message : ""}; }

void abort_handler(PLCHAR_VECTOR message) {
  if (abort_sink && message) *abort_sink += std::string(message) + " ";
}

// Called with the lock held, before anything else of PLplot.
void install_handlers() {
  plsexit(exit_handler);
  plsabort(abort_handler);
}

// A text for PLplot: valid UTF-8, and '#' (PLplot's escape) doubled.
std::string pl_text(const std::string& s) {
  std::string out;
  for (char c : clean_utf8(s)) {
    if (c == '#') out += "##";
    else if (c == '\n' || c == '\t') out += ' ';
    else out += c;
  }
  return out;
}

bool exact_grid(const surface_spec& sp, grid* g) {
  std::vector<double> xs = sp.x, ys = sp.y;
  std::sort(xs.begin(), xs.end());
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  if (xs.size() < 2 || ys.size() < 2 || xs.size() * ys.size() != sp.x.size()) return false;
  std::vector<char> seen(sp.x.size(), 0);
  g->z.assign(sp.x.size(), 0);
  for (size_t k = 0; k < sp.x.size(); ++k) {
    size_t i = static_cast<size_t>(std::lower_bound(xs.begin(), xs.end(), sp.x[k]) - xs.begin());
    size_t j = static_cast<size_t>(std::lower_bound(ys.begin(), ys.end(), sp.y[k]) - ys.begin());
    size_t at = i * ys.size() + j;
    if (seen[at]) return false;
    seen[at] = 1;
    g->z[at] = sp.z[k];
  }
  g->xs = std::move(xs);
  g->ys = std::move(ys);
  return true;
}

// Scattered points interpolated onto a regular grid of `side` lines a side.
bool interpolated_grid(const surface_spec& sp, grid* g, PLINT side, std::string* why) {
  if (sp.x.size() < 3) {
    *why = "Too few points to draw.";
    return false;
  }
  auto [xmin, xmax] = std::minmax_element(sp.x.begin(), sp.x.end());
  auto [ymin, ymax] = std::minmax_element(sp.y.begin(), sp.y.end());
  if (!(*xmax > *xmin) || !(*ymax > *ymin) || !std::isfinite(*xmax - *xmin) || !std::isfinite(*ymax - *ymin)) {
    *why = "The points do not span an area.";
    return false;
  }
  // An even sample keeps the interpolation's time bounded.
  size_t step = sp.x.size() > kMaxScattered ? (sp.x.size() + kMaxScattered - 1) / kMaxScattered : 1;
  std::vector<PLFLT> x, y, z;
  for (size_t k = 0; k < sp.x.size(); k += step) {
    x.push_back(sp.x[k]);
    y.push_back(sp.y[k]);
    z.push_back(sp.z[k]);
  }
  g->xs.resize(side);
  g->ys.resize(side);
  for (PLINT k = 0; k < side; ++k) {
    g->xs[k] = *xmin + (*xmax - *xmin) * k / (side - 1);
    g->ys[k] = *ymin + (*ymax - *ymin) * k / (side - 1);
  }
  PLFLT** zg = nullptr;
  {
    std::lock_guard<std::mutex> l(plplot_lock);
    install_handlers();
    try {
      plAlloc2dGrid(&zg, side, side);
      plgriddata(x.data(), y.data(), z.data(), static_cast<PLINT>(x.size()), g->xs.data(),
                 side, g->ys.data(), side, zg, GRID_NNIDW, 10);
    } catch (const plplot_exit& e) {
      if (zg) plFree2dGrid(zg, side, side);
      *why = "The points could not be interpolated onto a grid: " + e.message;
      return false;
    }
  }
  g->z.resize(static_cast<size_t>(side * side));
  bool ok = true;
  for (PLINT i = 0; i < side; ++i)
    for (PLINT j = 0; j < side; ++j) {
      double v = zg[i][j];
      if (!std::isfinite(v)) {
        // The weighting divides by the distance: a grid node that falls on a
        // data point takes that point's value (the nearest one's, in general).
        double best = INFINITY;
        for (size_t k = 0; k < x.size(); ++k) {
          double dx = x[k] - g->xs[static_cast<size_t>(i)], dy = y[k] - g->ys[static_cast<size_t>(j)];
          if (dx * dx + dy * dy < best) best = dx * dx + dy * dy, v = z[k];
        }
      }
      ok = ok && std::isfinite(v);
      g->z[static_cast<size_t>(i * side + j)] = v;
    }
  {
    std::lock_guard<std::mutex> l(plplot_lock);
    plFree2dGrid(zg, side, side);
  }
  if (!ok) *why = "The points could not be interpolated onto a grid.";
  return ok;
}

std::vector<size_t> kept_lines(size_t n, size_t most) {
  std::vector<size_t> keep;
  size_t step = n > most ? (n + most - 2) / (most - 1) : 1;
  for (size_t k = 0; k < n; k += step) keep.push_back(k);
  if (keep.back() != n - 1) keep.push_back(n - 1);
  return keep;
}

void thin(grid* g, size_t most) {
  if (g->nx() <= most && g->ny() <= most) return;
  std::vector<size_t> ki = kept_lines(g->nx(), most), kj = kept_lines(g->ny(), most);
  grid t;
  for (size_t i : ki) t.xs.push_back(g->xs[i]);
  for (size_t j : kj) t.ys.push_back(g->ys[j]);
  for (size_t i : ki)
    for (size_t j : kj) t.z.push_back(g->z[i * g->ny() + j]);
  *g = std::move(t);
}

bool make_grid(const surface_spec& sp, grid* g, size_t most, std::string* why) {
  if (exact_grid(sp, g)) {
    thin(g, most);
    return true;
  }
  if (!interpolated_grid(sp, g, static_cast<PLINT>(most), why)) return false;
  *why = "The points do not form a grid; the surface is interpolated from them.";
  return true;
}

// PLplot's SVG made fit to sit beside others in one page: its element ids
// (clip paths) get a prefix of their own, the layout whitespace between
// attributes goes, and attributes that only restate SVG's defaults are dropped.
std::string replace_all(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  size_t pos = 0;
  for (size_t at; (at = s.find(from, pos)) != std::string::npos; pos = at + from.size()) {
    out.append(s, pos, at - pos);
    out += to;
  }
  out.append(s, pos, std::string::npos);
  return out;
}

std::string tidy(const std::string& svg, const std::string& prefix) {
  // A line break and its indentation become one blank between attributes,
  // nothing before '>' or '/>', and a line break between elements.
  std::string flat;
  flat.reserve(svg.size());
  size_t pos = 0;
  for (size_t nl; (nl = svg.find('\n', pos)) != std::string::npos;) {
    flat.append(svg, pos, nl - pos);
    size_t j = svg.find_first_not_of("\n ", nl);
    if (j == std::string::npos) {
      pos = svg.size();
      break;
    }
    if (svg[j] == '<') flat += '\n';
    else if (svg[j] != '>' && svg[j] != '/') flat += ' ';
    pos = j;
  }
  flat.append(svg, pos, std::string::npos);
  for (const char* d : {" stroke-opacity=\"1.000000\"", " fill-opacity=\"1.000000\"",
                        " stroke-width=\"1.000000e+00\""})
    flat = replace_all(flat, d, "");
  flat = replace_all(flat, " id=\"", " id=\"" + prefix);
  flat = replace_all(flat, "url(#", "url(#" + prefix);
  return replace_all(flat, "href=\"#", "href=\"#" + prefix);
}

// The angle of view of a surface.  From a fixed altitude, of the azimuths
// that show both horizontal axes at a slant (never along an axis), the one
// from which the surface's cells, in the unit box, face the observer most:
// a tilted plane is then seen from above its slope, never edge-on.  PLplot's
// observer at azimuth az stands in the direction (-sin az cos alt,
// -cos az cos alt, sin alt) from the box's centre.
constexpr double kAltitude = 30.0;

double surface_azimuth(const grid& g, double zlo, double zhi) {
  const double rad = 3.14159265358979323846 / 180.0;
  const double zspan = zhi > zlo ? zhi - zlo : 1.0;
  const size_t nx = g.nx(), ny = g.ny();
  double best = -INFINITY, best_az = -55.0;
  for (double az : {-55.0, -35.0, 35.0, 55.0, 125.0, 145.0, -125.0, -145.0}) {
    const double vx = -std::sin(az * rad) * std::cos(kAltitude * rad);
    const double vy = -std::cos(az * rad) * std::cos(kAltitude * rad);
    const double vz = std::sin(kAltitude * rad);
    double facing = 0;
    for (size_t i = 0; i + 1 < nx; ++i)
      for (size_t j = 0; j + 1 < ny; ++j) {
        // The cell's slopes in the unit box: z over the box height, x and y
        // over the box's sides.
        const double dx = (g.xs.back() - g.xs.front()) > 0 ? (g.xs[i + 1] - g.xs[i]) / (g.xs.back() - g.xs.front()) : 1;
        const double dy = (g.ys.back() - g.ys.front()) > 0 ? (g.ys[j + 1] - g.ys[j]) / (g.ys.back() - g.ys.front()) : 1;
        const double zx = (g.z[(i + 1) * ny + j] - g.z[i * ny + j]) / zspan / dx;
        const double zy = (g.z[i * ny + j + 1] - g.z[i * ny + j]) / zspan / dy;
        facing += (-zx * vx - zy * vy + vz) / std::sqrt(zx * zx + zy * zy + 1);
      }
    if (facing > best + 1e-9) best = facing, best_az = az;
  }
  return best_az;
}

// The drawing scales to the width of the page that shows it: the root's
// fixed width and height (in points) give way to 100 % of the width, never
// more than the width drawn, the viewBox keeping the proportions.
std::string fit_width(std::string svg) {
  const size_t end = svg.find('>');
  if (end == std::string::npos || svg.find("viewBox=", 0) > end) return svg;
  // The page was drawn kWidth points wide: 4/3 as many pixels.
  std::string root = svg.substr(0, end), drawn = std::to_string((kWidth * 4 + 2) / 3);
  for (const char* attr : {" width=\"", " height=\""}) {
    const size_t a = root.find(attr);
    if (a == std::string::npos) continue;
    const size_t b = root.find('"', a + std::strlen(attr));
    if (b != std::string::npos) root.erase(a, b + 1 - a);
  }
  return root + " width=\"100%\" style=\"max-width:" + drawn + "px\"" + svg.substr(end);
}

// The z range to draw; a flat surface gets a band around its value.
void z_range(const grid& g, double* lo, double* hi) {
  auto [mn, mx] = std::minmax_element(g.z.begin(), g.z.end());
  *lo = *mn;
  *hi = *mx;
  double scale = std::max(1.0, std::max(std::fabs(*lo), std::fabs(*hi)));
  if (!(*hi - *lo > scale * 1e-12)) {
    double pad = std::max(std::fabs(*lo) * 0.05, 0.05);
    *lo -= pad;
    *hi += pad;
  }
}

// Label of a colour-bar edge: the colour bar is laid out by band number, so
// that every band shows at the same height, and each edge is labelled with
// the level it stands for.
void level_label(PLINT, PLFLT value, char* label, PLINT length, PLPointer data) {
  const auto* levels = static_cast<const std::vector<PLFLT>*>(data);
  const long k = std::lround(value);
  if (k < 0 || k >= static_cast<long>(levels->size()) || std::fabs(value - static_cast<double>(k)) > 1e-6) {
    if (length > 0) label[0] = '\0';
    return;
  }
  // Levels carry few significant digits; %.15g shows them without binary noise.
  std::snprintf(label, static_cast<size_t>(length), "%.15g", (*levels)[static_cast<size_t>(k)]);
}

void colour_map() {
  PLFLT pos[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  PLFLT r[] = {0.19, 0.16, 0.45, 0.99, 0.84};
  PLFLT gr[] = {0.21, 0.53, 0.76, 0.84, 0.19};
  PLFLT b[] = {0.58, 0.74, 0.49, 0.36, 0.15};
  plscmap1n(256);
  plscmap1l(1, 5, pos, r, gr, b, nullptr);
}

// The title, at most three lines, and the subtitle (the BY line) below it,
// the first line `first_disp` character heights above the viewport's top (a
// negative value: below it, inside the viewport).
void title_lines(const std::string& title, const std::string& subtitle, PLFLT first_disp) {
  std::vector<std::string> lines = wrap_text(title, 70);
  if (lines.size() > 3) lines.resize(3);
  const size_t title_count = lines.size();
  for (const std::string& l : wrap_text(subtitle, 80)) lines.push_back(l);
  PLFLT disp = first_disp < 0 ? first_disp : first_disp + 1.6 * static_cast<PLFLT>(lines.size() - 1);
  PLFLT def, size;
  plgchr(&def, &size);
  const PLFLT scale = def > 0 ? size / def : 1.0;
  for (size_t k = 0; k < lines.size(); ++k) {
    plschr(0, scale * (k < title_count ? 1.3 : 1.1));  // the title larger than the labels
    plmtex("t", disp, 0.5, 0.5, pl_text(lines[k]).c_str());
    disp -= 1.6 * (k < title_count ? 1.3 : 1.1);
  }
  plschr(0, scale);
}

// Runs a drawing on PLplot's SVG device and returns the <svg> element.
std::string draw_svg(const std::function<void()>& draw, std::string* why) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::string tmpl = (dir / "zok_plv_XXXXXX.svg").string();
  std::vector<char> path(tmpl.begin(), tmpl.end());
  path.push_back('\0');
  int fd = mkstemps(path.data(), 4);
  if (fd < 0) {
    *why = "No temporary file for the drawing.";
    return {};
  }
  close(fd);

  std::string problems;
  bool ended = false;
  {
    std::lock_guard<std::mutex> l(plplot_lock);
    abort_sink = &problems;
    install_handlers();
    try {
      plsdev("svg");
      plsfnam(path.data());
      plspage(0, 0, kWidth, kHeight, 0, 0);
      plscolbg(255, 255, 255);
      plscol0(1, 0, 0, 0);
      plscol0(15, 0, 0, 0);
      plspause(0);
      plinit();
      colour_map();
      plschr(0, 0.85);
      draw();
      plend();
      ended = true;
    } catch (const plplot_exit& e) {
      problems += e.message;
      ended = false;
    } catch (const std::exception& e) {
      problems += e.what();
      ended = false;
    }
    if (!ended) {
      // Leaves PLplot ready for the next drawing.
      try {
        plend();
      } catch (const plplot_exit&) {
      }
    }
    abort_sink = nullptr;
  }
  std::ifstream in(path.data(), std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  in.close();
  std::remove(path.data());
  std::string svg = buf.str();
  size_t at = svg.find("<svg");
  if (!ended || at == std::string::npos) {
    *why = "The drawing failed" + (problems.empty() ? std::string(".") : ": " + problems);
    return {};
  }
  static int64_t drawings = 0;
  return fit_width(tidy(svg.substr(at), "plv" + std::to_string(++drawings) + "-"));
}

std::string failed(const surface_spec& sp, const std::string& why) { return svg_note(sp.title, why); }

// x rounded to `digits` significant digits: to nearest, or down or up.
double round_sig(double x, int digits, int how) {
  if (x == 0 || !std::isfinite(x)) return x;
  const double scale = std::pow(10.0, digits - 1 - static_cast<int>(std::floor(std::log10(std::fabs(x)))));
  const double y = x * scale;
  const double r = how < 0 ? std::floor(y) : how > 0 ? std::ceil(y) : std::round(y);
  const double out = r / scale;
  // Dividing back may land a hair on the wrong side of x.
  if (how < 0 && out > x) return std::nextafter(out, -INFINITY);
  if (how > 0 && out < x) return std::nextafter(out, INFINITY);
  return out;
}

}  // namespace

std::vector<double> contour_levels(const std::vector<double>& z, size_t bands) {
  std::vector<double> v;
  for (double d : z)
    if (std::isfinite(d)) v.push_back(d);
  if (v.empty() || bands < 1) return {};
  const auto [lo_it, hi_it] = std::minmax_element(v.begin(), v.end());
  const double lo = *lo_it, hi = *hi_it;
  if (!(hi > lo)) return {};
  double mean = 0;
  for (double d : v) mean += d / static_cast<double>(v.size());
  // A positive function whose peak stands far above its average (a density
  // with a spike in a corner) gets levels evenly spaced in its logarithm: a
  // band per factor, so that the spike and a corner a few times above the
  // average lie in different bands.  Anything else gets evenly spaced
  // levels at round steps.
  std::vector<double> q;
  if (lo > 0 && hi > 5.0 * mean) {
    // Values more than a thousandth below the peak share the first band, so
    // that a density that all but vanishes somewhere keeps a band per
    // factor of about two.
    const double floor = std::max(lo, hi * 1e-3);
    const size_t steps = floor > lo ? bands - 1 : bands;
    const double step = std::log(hi / floor) / static_cast<double>(steps);
    if (floor > lo) q.push_back(lo);
    for (size_t k = 0; k <= steps; ++k) q.push_back(floor * std::exp(step * static_cast<double>(k)));
    q.back() = hi;
  } else {
    const double raw = (hi - lo) / static_cast<double>(bands);
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    const double f = raw / mag;
    const double step = (f <= 1 ? 1 : f <= 2 ? 2 : f <= 2.5 ? 2.5 : f <= 5 ? 5 : 10) * mag;
    const double first = std::floor(lo / step) * step;
    // Each level from the first by whole steps, so that no error builds up.
    while (q.empty() || q.back() < hi) {
      const double at = first + step * static_cast<double>(q.size());
      q.push_back(std::fabs(at) < step * 1e-9 ? 0.0 : at);
    }
    return q;
  }
  // Rounded to as few digits as keep them apart, the ends outwards.
  for (int digits = 2; digits <= 17; ++digits) {
    std::vector<double> r;
    for (size_t k = 0; k < q.size(); ++k) {
      const int how = k == 0 ? -1 : k + 1 == q.size() ? 1 : 0;
      const double x = round_sig(q[k], digits, how);
      if (r.empty() || x > r.back()) r.push_back(x);
    }
    if (r.size() == q.size() || digits == 17) return r;
  }
  return q;
}

std::string plot_contour(const surface_spec& sp, std::string* note, std::vector<double>* levels_out) {
  grid g;
  std::string why;
  if (!make_grid(sp, &g, kMaxContourLines, &why)) {
    *note = why;
    return failed(sp, why);
  }
  double zlo, zhi;
  z_range(g, &zlo, &zhi);
  std::vector<PLFLT> levels = contour_levels(g.z, kBands);
  const bool flat = levels.size() < 2;
  if (flat) levels = {zlo, zhi};
  if (levels_out) *levels_out = levels;
  PLINT nx = static_cast<PLINT>(g.nx()), ny = static_cast<PLINT>(g.ny());
  std::vector<PLFLT*> rows(g.nx());
  std::vector<double> zc = g.z;
  for (size_t i = 0; i < g.nx(); ++i) rows[i] = zc.data() + i * g.ny();
  PLcGrid cg{g.xs.data(), g.ys.data(), nullptr, nx, ny, 0};
  std::string xl = pl_text(sp.xlabel), yl = pl_text(sp.ylabel), zl = pl_text(sp.zlabel);
  std::vector<PLFLT> band_edges(levels.size());
  for (size_t k = 0; k < levels.size(); ++k) band_edges[k] = static_cast<PLFLT>(k);

  std::string drawn_why;
  std::string svg = draw_svg([&] {
    pladv(0);
    plvpor(0.12, 0.76, 0.12, sp.subtitle.empty() ? 0.84 : 0.8);
    plwind(g.xs.front(), g.xs.back(), g.ys.front(), g.ys.back());
    plshades(rows.data(), nx, ny, nullptr, g.xs.front(), g.xs.back(),
             g.ys.front(), g.ys.back(), levels.data(), static_cast<PLINT>(levels.size()), 1.0, 0, 0.0,
             plfill, 1, pltr1, &cg);
    plcol0(1);
    if (!flat)
      plcont(rows.data(), nx, ny, 1, nx, 1, ny, levels.data(),
             static_cast<PLINT>(levels.size()), pltr1, &cg);
    plbox("bcnst", 0, 0, "bcnstv", 0, 0);
    pllab(xl.c_str(), yl.c_str(), "");
    title_lines(sp.title, sp.subtitle, 1.5);

    // The colour bar: one band per level interval, labelled with the levels.
    PLFLT cw, ch;
    PLINT label_opts[] = {PL_COLORBAR_LABEL_TOP};
    const char* labels[] = {zl.c_str()};
    const char* axis_opts[] = {"bcvtmo"};
    PLFLT ticks[] = {0.0};
    PLINT sub[] = {0};
    PLINT nvalues[] = {static_cast<PLINT>(band_edges.size())};
    const PLFLT* values[] = {band_edges.data()};
    plslabelfunc(level_label, &levels);
    plcolorbar(&cw, &ch, PL_COLORBAR_SHADE | PL_COLORBAR_SHADE_LABEL, PL_POSITION_RIGHT, 0.03, 0.0,
               0.04, 0.72, 0, 1, 1, 0.0, 0.0, 0, 0.0, 1, label_opts, labels, 1, axis_opts, ticks,
               sub, nvalues, values);
    plslabelfunc(nullptr, nullptr);
  }, &drawn_why);
  if (svg.empty()) {
    *note = drawn_why;
    return failed(sp, drawn_why);
  }
  if (why.size()) *note = why;
  return svg;
}

std::string plot_surface(const surface_spec& sp, std::string* note) {
  grid g;
  std::string why;
  if (!make_grid(sp, &g, kMaxSurfaceLines, &why)) {
    *note = why;
    return failed(sp, why);
  }
  double zlo, zhi;
  z_range(g, &zlo, &zhi);
  PLINT nx = static_cast<PLINT>(g.nx()), ny = static_cast<PLINT>(g.ny());
  std::vector<PLFLT*> rows(g.nx());
  std::vector<double> zc = g.z;
  for (size_t i = 0; i < g.nx(); ++i) rows[i] = zc.data() + i * g.ny();
  std::string xl = pl_text(sp.xlabel), yl = pl_text(sp.ylabel), zl = pl_text(sp.zlabel);

  std::string drawn_why;
  std::string svg = draw_svg([&] {
    pladv(0);
    // The unit box seen from altitude alt and azimuth az spans -w to w
    // across, w = (|cos az| + |sin az|) / 2, and from -w sin(alt) to
    // w sin(alt) + cos(alt) up.  The viewport is the whole page, so that
    // nothing is cut at a viewport's edge; the window puts the box in the
    // middle 80 % across and from 10 % to 86 % up the page (82 % under a
    // subtitle), leaving room for the axis labels and the title above.
    const double az = surface_azimuth(g, zlo, zhi), alt = kAltitude;
    const double rad = 3.14159265358979323846 / 180.0;
    const double w = (std::fabs(std::cos(az * rad)) + std::fabs(std::sin(az * rad))) / 2;
    const double low = -w * std::sin(alt * rad), high = w * std::sin(alt * rad) + std::cos(alt * rad);
    const double top = sp.subtitle.empty() ? 0.86 : 0.82;
    const double per_page = (high - low) / (top - 0.10);
    plvpor(0.0, 1.0, 0.0, 1.0);
    plwind(-w / 0.8, w / 0.8, low - 0.10 * per_page, low + (1.0 - 0.10) * per_page);
    plw3d(1.0, 1.0, 1.0, g.xs.front(), g.xs.back(), g.ys.front(), g.ys.back(), zlo, zhi, alt, az);
    plcol0(1);
    plbox3("bnstu", xl.c_str(), 0.0, 0, "bnstu", yl.c_str(), 0.0, 0, "bdnstu", zl.c_str(), 0.0, 0);
    plsurf3d(g.xs.data(), g.ys.data(), rows.data(), nx, ny, MAG_COLOR,
             nullptr, 0);
    plcol0(1);
    title_lines(sp.title, sp.subtitle, -1.0);
  }, &drawn_why);
  if (svg.empty()) {
    *note = drawn_why;
    return failed(sp, drawn_why);
  }
  if (why.size()) *note = why;
  return svg;
}

}  // namespace zok::plv
