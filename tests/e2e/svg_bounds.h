// Where an SVG's elements lie: every point of every drawn element (lines,
// polylines, polygons, rectangles, path points, and the estimated box of every
// text) through the transforms around it, checked against the drawing's
// viewBox.  A figure cut at its frame leaves elements on or beyond the
// viewBox's edge, so "inside" means at least `margin` units in from it.
#pragma once

#include <expat.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace svgcheck {

using affine = std::array<double, 6>;  // x' = a x + c y + e, y' = b x + d y + f

// The product applies n first and m after: the parent's transform goes in m and the child's in n,
// so translate(10,0) composed with scale(2) gives {2,0,0,2,10,0}, which maps (1,1) to (12,2).
inline affine compose(const affine& m, const affine& n) {
  return {m[0] * n[0] + m[2] * n[1], m[1] * n[0] + m[3] * n[1], m[0] * n[2] + m[2] * n[3],
          m[1] * n[2] + m[3] * n[3], m[0] * n[4] + m[2] * n[5] + m[4], m[1] * n[4] + m[3] * n[5] + m[5]};
}

// The numbers in a text, separated by anything that is not part of one.
inline std::vector<double> numbers(const char* p, const char* end) {
  std::vector<double> out;
  while (p < end) {
    const char c = *p;
    // Only a digit, sign or dot starts a number, and strtod then takes the longest one it can,
    // exponent included, so "M10-5" yields 10 and -5.
    if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.') {
      char* next = nullptr;
      const double v = std::strtod(p, &next);
      // A lone "-" or "." where strtod reads nothing falls through and is skipped one character at
      // a time.
      if (next > p && next <= end) {
        out.push_back(v);
        p = next;
        continue;
      }
    }
    ++p;
  }
  return out;
}
inline std::vector<double> numbers(const std::string& s) { return numbers(s.data(), s.data() + s.size()); }

// The transform attribute's functions: matrix, translate, scale, rotate.
inline affine parse_transform(const std::string& t) {
  affine m{1, 0, 0, 1, 0, 0};
  // Functions are composed left to right, each on the right, so the rightmost one reaches the
  // points first; unknown names, and a matrix without exactly six numbers, are ignored.
  static const std::regex fn(R"((\w+)\s*\(([^)]*)\))");
  for (auto it = std::sregex_iterator(t.begin(), t.end(), fn); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    std::vector<double> v = numbers((*it)[2]);
    if (name == "matrix" && v.size() == 6) {
      m = compose(m, {v[0], v[1], v[2], v[3], v[4], v[5]});
    } else if (name == "translate" && !v.empty()) {
      m = compose(m, {1, 0, 0, 1, v[0], v.size() > 1 ? v[1] : 0});
    } else if (name == "scale" && !v.empty()) {
      m = compose(m, {v[0], 0, 0, v.size() > 1 ? v[1] : v[0], 0, 0});
    } else if (name == "rotate" && !v.empty()) {
      // Degrees are turned into radians: rotate(90) gives c≈0, s=1, which maps (1,0) to (0,1).
      const double a = v[0] * M_PI / 180, c = std::cos(a), s = std::sin(a);
      // A centre is used only with exactly three numbers; with two, the rotation is about the
      // origin.
      const double cx = v.size() == 3 ? v[1] : 0, cy = v.size() == 3 ? v[2] : 0;
      // Rotating about (cx,cy) is moving the centre to the origin, rotating and moving it back;
      // the three steps are composed in that reverse order.
      m = compose(m, {1, 0, 0, 1, cx, cy});
      m = compose(m, {c, s, -s, c, 0, 0});
      m = compose(m, {1, 0, 0, 1, -cx, -cy});
    }
  }
  return m;
}

// X and y are in viewBox units, after every transform around the element.
struct outside_point {
  std::string element;
  double x, y;
};

// Results add up across calls to check, because nothing resets outside_, points_ or the viewBox; a
// fresh object gives one drawing's results alone.
class bounds {
 public:
  // Checks one <svg> element's text.  False when it cannot be parsed.
  bool check(const std::string& svg, double margin) {
    margin_ = margin;
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, this);
    XML_SetElementHandler(p, &bounds::start, &bounds::end);
    XML_SetCharacterDataHandler(p, &bounds::chars);
    // The whole text is one final buffer; a drawing with no usable viewBox also reports false.
    const bool ok = XML_Parse(p, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok && have_viewbox_;
  }
  const std::vector<outside_point>& outside() const { return outside_; }
  size_t points() const { return points_; }

 private:
  // Each frame holds the transform from the element to the root, and whether the element lies
  // inside content that is not drawn.
  struct frame {
    affine m;
    bool skip;
  };
  std::vector<frame> stack_;
  // The viewBox is min-x, min-y, width and height.
  double vb_[4] = {0, 0, 0, 0};
  bool have_viewbox_ = false;
  double margin_ = 0;
  std::vector<outside_point> outside_;
  size_t points_ = 0;
  // the text element being read
  bool in_text_ = false;
  std::string text_;
  affine text_m_{};
  double text_x_ = 0, text_y_ = 0, text_size_ = 12, text_length_ = 0;
  std::string text_anchor_;

  void point(const char* element, const affine& m, double x, double y) {
    const double X = m[0] * x + m[2] * y + m[4], Y = m[1] * x + m[3] * y + m[5];
    ++points_;
    // With viewBox 0 0 100 50 and margin 1, a point at X=99.5 is outside, since it is past 100-1.
    if (X < vb_[0] + margin_ || Y < vb_[1] + margin_ || X > vb_[0] + vb_[2] - margin_ ||
        Y > vb_[1] + vb_[3] - margin_)
      outside_.push_back({element, X, Y});
  }

  static std::string attr(const XML_Char** a, const char* name) {
    // Expat gives the attributes as name/value pairs ending in a null; a missing attribute gives
    // an empty string, which atof reads as 0.
    for (int i = 0; a[i]; i += 2)
      if (std::string(a[i]) == name) return a[i + 1];
    return {};
  }

  static void start(void* self, const XML_Char* name, const XML_Char** a) {
    static_cast<bounds*>(self)->on_start(name, a);
  }
  static void end(void* self, const XML_Char* name) { static_cast<bounds*>(self)->on_end(name); }
  static void chars(void* self, const XML_Char* s, int n) {
    auto* b = static_cast<bounds*>(self);
    // Character data may arrive in several pieces, so each is appended.
    if (b->in_text_) b->text_.append(s, static_cast<size_t>(n));
  }

  void on_start(const std::string& name, const XML_Char** a) {
    // Every element pushes a frame, the svg and the skipped ones too, so the pop in on_end always
    // removes the frame of the element that ends.
    const frame parent = stack_.empty() ? frame{{1, 0, 0, 1, 0, 0}, false} : stack_.back();
    frame f{compose(parent.m, parse_transform(attr(a, "transform"))), parent.skip};
    // Skip is inherited, so nothing under clipPath, defs or title is measured.
    if (name == "clipPath" || name == "defs" || name == "title") f.skip = true;
    stack_.push_back(f);
    // Only the first svg with four viewBox numbers sets the box; an svg element adds no points
    // itself.
    if (name == "svg" && !have_viewbox_) {
      std::vector<double> v = numbers(attr(a, "viewBox"));
      if (v.size() == 4) {
        for (int k = 0; k < 4; ++k) vb_[k] = v[static_cast<size_t>(k)];
        have_viewbox_ = true;
      }
      return;
    }
    if (f.skip) return;
    const char* el = name.c_str();
    if (name == "line") {
      point(el, f.m, std::atof(attr(a, "x1").c_str()), std::atof(attr(a, "y1").c_str()));
      point(el, f.m, std::atof(attr(a, "x2").c_str()), std::atof(attr(a, "y2").c_str()));
    } else if (name == "polyline" || name == "polygon") {
      std::vector<double> v = numbers(attr(a, "points"));
      // A trailing unpaired number is ignored.
      for (size_t k = 0; k + 1 < v.size(); k += 2) point(el, f.m, v[k], v[k + 1]);
    } else if (name == "rect") {
      const double x = std::atof(attr(a, "x").c_str()), y = std::atof(attr(a, "y").c_str());
      const double w = std::atof(attr(a, "width").c_str()), h = std::atof(attr(a, "height").c_str());
      // The background fills the whole viewBox and is no drawing.
      if (x == vb_[0] && y == vb_[1] && w == vb_[2] && h == vb_[3]) return;
      // Only two opposite corners of the rectangle are measured.
      point(el, f.m, x, y);
      point(el, f.m, x + w, y + h);
    } else if (name == "path") {
      path_points(el, f.m, attr(a, "d"));
    } else if (name == "text") {
      in_text_ = true;
      text_.clear();
      text_m_ = f.m;
      text_x_ = std::atof(attr(a, "x").c_str());
      text_y_ = std::atof(attr(a, "y").c_str());
      const std::string fs = attr(a, "font-size");
      // Without a font-size the box is measured at 12 units.
      text_size_ = fs.empty() ? 12 : std::atof(fs.c_str());
      text_length_ = std::atof(attr(a, "textLength").c_str());
      text_anchor_ = attr(a, "text-anchor");
    }
  }

  void on_end(const std::string& name) {
    if (name == "text" && in_text_) {
      in_text_ = false;
      // A text's box, from an average character width of 0.6 em.
      size_t chars = 0;
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so "é" counts once.
      for (unsigned char c : text_)
        if ((c & 0xC0) != 0x80) ++chars;
      // Five characters at size 10 give w=30; anchored at the middle at x=50, the box runs from 35
      // to 65.
      const double w = text_length_ > 0 ? text_length_ : static_cast<double>(chars) * text_size_ * 0.6;
      const double x0 = text_anchor_ == "middle" ? text_x_ - w / 2 : text_anchor_ == "end" ? text_x_ - w : text_x_;
      // The box reaches 0.75 em above the baseline and 0.2 em below it.
      point("text", text_m_, x0, text_y_ - text_size_ * 0.75);
      point("text", text_m_, x0 + w, text_y_ + text_size_ * 0.2);
    }
    if (!stack_.empty()) stack_.pop_back();
  }

  // Points of a path: absolute and relative moves and lines.
  void path_points(const char* el, const affine& m, const std::string& d) {
    double x = 0, y = 0;
    size_t at = 0;
    while (at < d.size()) {
      const char c = d[at];
      // Only M, L, H, V and Z are treated as delimiters; letters of other commands are skipped by
      // numbers, so their numbers join the previous command's list as further pairs.
      size_t next = d.find_first_of("MmLlHhVvZz", at + 1);
      if (next == std::string::npos) next = d.size();
      std::vector<double> v = numbers(d.data() + at + 1, d.data() + next);
      at = next;
      size_t k = 0;
      // The loop runs at least once, so a command with no numbers still records the current point;
      // repeated pairs, as in "M10 10 20 20", each add a point.
      do {
        switch (c) {
          case 'M': case 'L': if (k + 1 < v.size()) x = v[k], y = v[k + 1]; k += 2; break;
          case 'm': case 'l': if (k + 1 < v.size()) x += v[k], y += v[k + 1]; k += 2; break;
          case 'H': if (k < v.size()) x = v[k]; ++k; break;
          case 'h': if (k < v.size()) x += v[k]; ++k; break;
          case 'V': if (k < v.size()) y = v[k]; ++k; break;
          case 'v': if (k < v.size()) y += v[k]; ++k; break;
          // Z and any other character end the loop after one pass.
          default: k = v.size(); break;
        }
        // Z records no point, because it only closes the current subpath.
        if (c != 'Z' && c != 'z') point(el, m, x, y);
      } while (k < v.size());
    }
  }
};

// The <svg> elements of a report.
inline std::vector<std::string> svg_elements(const std::string& html) {
  std::vector<std::string> out;
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
    const size_t end = html.find("</svg>", at);
    if (end == std::string::npos) break;
    // The substring ends with the six characters of "</svg>"; the search goes on after that tag,
    // and a drawing with no closing tag ends the list.
    out.push_back(html.substr(at, end + 6 - at));
    at = end;
  }
  return out;
}

}  // namespace svgcheck
