// Values of cells and attributes, how they are shown, and the template names
// that pick a renderer.
#include <bit>
#include <cmath>
#include <cstring>
#include <strings.h>

#include "plv/internal.h"
#include "zok/log.h"

namespace zok::plv {

// Writes *out only for a number or an integer and returns false for text and none, so the caller's
// value is left as it was in those cases.
bool value::numeric(double* out) const {
  if (t == type::number) {
    *out = num;
    return true;
  }
  if (t == type::integer) {
    *out = static_cast<double>(i);
    return true;
  }
  return false;
}

// An ordinary value gives an empty string. Otherwise the third byte picks the text: 0xFF gives
// "._", 0xFD gives ".A", 0xFC ".B" and so on down to 0xE4 ".Z"; any other code gives the bare ".".
std::string missing_text(double d) {
  if (!host_is_missing(d)) return {};
  // The special missing values sit one apart in the third byte: '_' above '.',
  // 'A' below it and each later letter one lower again.
  uint64_t bits = std::bit_cast<uint64_t>(d);
  int code = static_cast<int>((bits >> 40) & 0xFF);
  if (code == 0xFF) return "._";
  if (code <= 0xFD && code >= 0xFD - 25) return std::string(".") + static_cast<char>('A' + (0xFD - code));
  return ".";
}

std::string format_value(const value& v) {
  char buf[64];
  switch (v.t) {
    case value::type::number: {
      // The missing test comes before the NaN test because the host's missing values are NaNs; in
      // the other order every missing value would show as "NaN".
      if (host_is_missing(v.num)) return missing_text(v.num);
      if (std::isnan(v.num)) return "NaN";
      if (std::isinf(v.num)) return v.num > 0 ? "Infinity" : "-Infinity";
      // Best fit in twelve columns, the host's default for a number without a format.
      int n = xpsstr(buf, sizeof buf, "%.99f", v.num);
      std::string s(buf, static_cast<size_t>(n));
      // The result is padded on the left to its column width. Dropping the leading blanks leaves
      // only the number, and a result that is all blanks gives an empty string.
      size_t b = s.find_first_not_of(' ');
      return b == std::string::npos ? std::string() : s.substr(b);
    }
    case value::type::integer:
      std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.i));
      return buf;
    case value::type::text:
      return v.s;
    case value::type::none:
      break;
  }
  return {};
}

// Only numbers and integers are right-aligned; text and none are not.
bool value_right_aligned(const value& v) {
  return v.t == value::type::number || v.t == value::type::integer;
}

// Follows the same order of special cases as format_value, but gives missing, NaN and infinite
// values as strings and none as JSON null. Text is cleaned first so that every record stays valid
// UTF-8.
json value_json(const value& v) {
  switch (v.t) {
    case value::type::number:
      if (host_is_missing(v.num)) return missing_text(v.num);
      if (std::isnan(v.num)) return "NaN";
      if (std::isinf(v.num)) return v.num > 0 ? "Infinity" : "-Infinity";
      return v.num;
    case value::type::integer:
      return v.i;
    case value::type::text:
      return clean_utf8(v.s);
    case value::type::none:
      break;
  }
  return nullptr;
}

// Decodes one UTF-8 sequence at s[i]; its length, or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are not).
static size_t utf8_sequence(const std::string& s, size_t i, uint32_t* cp) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  size_t n;
  uint32_t v, min;
  // The leading byte fixes the sequence length and the smallest code point that length may carry.
  // A stray continuation byte (0x80 to 0xBF), or a lead of 0xF8 or above, returns 0.
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    n = 2, v = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3, v = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4, v = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the string is invalid rather than read past the end.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    unsigned char t = byte(i + k);
    if ((t & 0xC0) != 0x80) return 0;
    v = (v << 6) | (t & 0x3F);
  }
  // Example: C0 80 decodes to 0, which is below min 0x80, so this overlong form is rejected. ED A0
  // 80 decodes to 0xD800, a surrogate, and is rejected too.
  if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
  *cp = v;
  return n;
}

std::string clean_utf8(const std::string& s) {
  static const char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    size_t n = utf8_sequence(s, i, &cp);
    // Only one byte is skipped per failure, so decoding starts again at the next byte. For E2 82
    // 41, both E2 and 82 fail and become two replacement characters, and the "A" is kept.
    if (n == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // Tab and newline are the only C0 controls kept. The other controls, DEL, U+FFFE and U+FFFF
    // become U+FFFD.
    bool control = (cp < 0x20 && cp != '\t' && cp != '\n') || cp == 0x7F ||
                   cp == 0xFFFE || cp == 0xFFFF;
    if (control) out += kReplacement;
    else out.append(s, i, n);
    i += n;
  }
  return out;
}

std::string xml_escape(const std::string& raw) {
  std::string s = clean_utf8(raw);
  std::string out;
  out.reserve(s.size() + 16);
  // The bytes of multi-byte sequences are all 0x80 or above, so they never match the five escaped
  // characters and are copied through unchanged.
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

struct template_entry {
  const char* name;
  renderer rend;
};

// The templates the host delivers.  A phantom template only collects the rows
// a graph template draws later.
constexpr template_entry kTemplates[] = {
    {"zrm.copula.FitSummary", renderer::factoid},
    {"zrm.copula.ConvergenceStatus", renderer::table},
    {"zrm.copula.ParameterEstimates", renderer::table},
    {"base.corr.Matrix", renderer::matrix},
    {"base.corr.mtxplotphantom", renderer::phantom},
    {"base.corr.plotphantom", renderer::phantom},
    {"ZRM.Copula.contplotphantom", renderer::phantom},
    {"Base.Corr.Graphics.MatrixPlot", renderer::scatter_matrix},
    {"Base.Corr.Graphics.ScatterPlot", renderer::scatter},
    {"ZRM.Copula.Graphics.ContourPlot", renderer::contour},
    {"ZRM.Copula.Graphics.SurfPlot", renderer::surface},
};

}  // namespace

// The match ignores case and stops at the first entry, so "BASE.CORR.MATRIX" gives matrix. On no
// match, *out is left untouched.
bool template_renderer(const std::string& name, renderer* out) {
  for (const auto& t : kTemplates)
    if (strcasecmp(t.name, name.c_str()) == 0) {
      *out = t.rend;
      return true;
    }
  return false;
}

const char* renderer_name(renderer r) {
  switch (r) {
    case renderer::table: return "table";
    case renderer::factoid: return "factoid";
    case renderer::matrix: return "matrix";
    case renderer::phantom: return "phantom";
    case renderer::scatter_matrix: return "scatter_matrix";
    case renderer::scatter: return "scatter";
    case renderer::contour: return "contour";
    case renderer::surface: return "surface";
  }
  // This line is reached only by a value outside the enumerators listed above.
  return "?";
}

// Phantom is not a graph renderer: it only collects rows.
bool is_graph_renderer(renderer r) {
  return r == renderer::scatter_matrix || r == renderer::scatter || r == renderer::contour ||
         r == renderer::surface;
}

const char* kind_name(kind k) {
  switch (k) {
    case kind::root: return "root";
    case kind::manager: return "manager";
    case kind::data: return "data";
    case kind::factoid: return "factoid";
    case kind::group: return "group";
    case kind::instance: return "instance";
  }
  return "?";
}

// A linear search that ignores case. It returns the first matching name and null when no name
// matches.
const value* object::dynamic(const std::string& n) const {
  for (const auto& [name, v] : dynamics)
    if (strcasecmp(name.c_str(), n.c_str()) == 0) return &v;
  return nullptr;
}

}  // namespace zok::plv
