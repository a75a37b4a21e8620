// Tables as fixed-width listing text on the print output, and the same tables
// as HTML for the report.
//
// A table wider than the line size is split into panels of whole columns; the
// stub columns (row labels) start every panel.  A single column wider than the
// line is left to the print engine, which wraps it without losing text.
#include <algorithm>

#include "plv/internal.h"
#include "zok/log.h"

namespace zok::plv {
namespace {

constexpr size_t kGap = 2;

// Columns a text takes: one per character (UTF-8 continuation bytes take none).
size_t display_width(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::string pad(const std::string& s, size_t width, bool right) {
  size_t w = display_width(s);
  if (w >= width) return s;
  std::string fill(width - w, ' ');
  return right ? fill + s : s + fill;
}

size_t column_count(const table_model& t) {
  size_t n = t.header.size();
  for (const auto& r : t.rows) n = std::max(n, r.size());
  return n;
}

// A column is right-aligned when its cells are (numbers); its heading follows.
std::vector<bool> column_alignment(const table_model& t, size_t ncols) {
  std::vector<bool> right(ncols, false);
  for (size_t c = 0; c < ncols; ++c) {
    bool any = false, all = true;
    for (const auto& r : t.rows) {
      if (c >= r.size() || r[c].text.empty()) continue;
      any = true;
      all = all && r[c].right;
    }
    right[c] = any && all;
  }
  return right;
}

void line(const std::string& s) { xpsout("%*s", static_cast<int>(s.size()), s.data()); }

// The BY line set off by dashes across the line ("---- market=US ----").
std::string by_rule(const std::string& by, size_t ls) {
  std::string text = " " + clean_utf8(by) + " ";
  size_t w = display_width(text);
  if (w + 6 > ls) return clean_utf8(by);
  size_t left = (ls - w) / 2;
  return std::string(left, '-') + text + std::string(ls - w - left, '-');
}

}  // namespace

void print_table(const table_model& t, const std::string* title, const std::string* byline) {
  size_t ncols = column_count(t);
  std::vector<size_t> width(ncols, 0);
  for (size_t c = 0; c < t.header.size(); ++c) width[c] = display_width(t.header[c]);
  for (const auto& r : t.rows)
    for (size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], display_width(r[c].text));
  std::vector<bool> right = column_alignment(t, ncols);

  size_t stub = std::min(t.stub, ncols);
  size_t ls = static_cast<size_t>(std::max(xpprnl(0), 1));
  size_t stub_width = 0;
  for (size_t c = 0; c < stub; ++c) stub_width += width[c] + (c ? kGap : 0);

  // Panels: [first, last) of the non-stub columns.
  std::vector<std::pair<size_t, size_t>> panels;
  for (size_t c = stub; c < ncols;) {
    size_t w = stub_width, k = c;
    while (k < ncols) {
      size_t add = width[k] + (w ? kGap : 0);
      if (k > c && w + add > ls) break;
      w += add;
      ++k;
    }
    panels.emplace_back(c, k);
    c = k;
  }
  if (panels.empty()) panels.emplace_back(stub, stub);  // only stub columns, or none

  host_outline* rec = xpoutl(nullptr, XP_PRINT);
  int prev = xpselec(0, XP_PRINT);
  xpoflsh(0);
  int saved_start = rec->start_col;
  int page = rec->page_size > 0 ? rec->page_size : 1;
  bool first = true;
  for (auto [from, to] : panels) {
    std::vector<size_t> cols;
    for (size_t c = 0; c < stub; ++c) cols.push_back(c);
    for (size_t c = from; c < to; ++c) cols.push_back(c);
    size_t total = 0;
    for (size_t k = 0; k < cols.size(); ++k) total += width[cols[k]] + (k ? kGap : 0);

    size_t lines = t.captions.size() + 1 + (t.header.empty() ? 0 : 1) + t.rows.size();
    if (first && title) lines += 2;
    if (first && byline) lines += 2;
    xpsout("%.*n", static_cast<int>(std::min<size_t>(lines, static_cast<size_t>(page))));
    if (first && title) {
      xpsout("%a%s", clean_utf8(*title).c_str());
      xpskip(1);
    }
    if (first && byline) {
      line(by_rule(*byline, ls));
      xpskip(1);
    }
    for (const std::string& cap : t.captions) xpsout("%a%s", clean_utf8(cap).c_str());
    if (!t.captions.empty()) xpskip(1);

    // A block is centred through its start column when the output centres.
    if (rec->centre && total < ls) rec->start_col = static_cast<int32_t>((ls - total) / 2 + 1);
    if (!t.header.empty()) {
      std::string h;
      for (size_t k = 0; k < cols.size(); ++k) {
        if (k) h.append(kGap, ' ');
        size_t c = cols[k];
        h += pad(c < t.header.size() ? clean_utf8(t.header[c]) : std::string(), width[c], right[c]);
      }
      line(h);
    }
    for (const auto& r : t.rows) {
      std::string l;
      for (size_t k = 0; k < cols.size(); ++k) {
        if (k) l.append(kGap, ' ');
        size_t c = cols[k];
        l += c < r.size() ? pad(clean_utf8(r[c].text), width[c], r[c].right) : std::string(width[c], ' ');
      }
      line(l);
    }
    rec->start_col = saved_start;
    xpskip(1);
    first = false;
  }
  xpselec(0, prev);
}

std::string table_html(const table_model& t) {
  size_t ncols = column_count(t);
  std::string h = "<table class=\"plv\">\n";
  if (!t.captions.empty()) {
    h += "<caption>";
    for (size_t k = 0; k < t.captions.size(); ++k) h += (k ? "<br/>" : "") + xml_escape(t.captions[k]);
    h += "</caption>\n";
  }
  if (!t.header.empty()) {
    h += "<thead><tr>";
    for (size_t c = 0; c < ncols; ++c)
      h += "<th scope=\"col\">" + xml_escape(c < t.header.size() ? t.header[c] : std::string()) + "</th>";
    h += "</tr></thead>\n";
  }
  h += "<tbody>\n";
  for (const auto& r : t.rows) {
    h += "<tr>";
    for (size_t c = 0; c < ncols; ++c) {
      std::string text = c < r.size() ? xml_escape(r[c].text) : std::string();
      bool right = c < r.size() && r[c].right;
      if (c < t.stub) h += "<th scope=\"row\">" + text + "</th>";
      else h += std::string(right ? "<td class=\"r\">" : "<td>") + text + "</td>";
    }
    h += "</tr>\n";
  }
  h += "</tbody>\n</table>\n";
  return h;
}

}  // namespace zok::plv
