// Delivery: a finished table, factoid or matrix table goes to the listing and
// the report; a graph request becomes an SVG figure in the report.
#include <cmath>
#include <strings.h>

#include "core/control.h"
#include "plv/internal.h"

namespace zok::plv {

// Numeric columns read `nums` and text columns read `texts`, and a row past the stored values
// gives 0 or an empty string. Type 3 truncates toward zero into an integer value, so 2.7 at row 0
// becomes 2, and row 5 of a one-value column becomes 0.
value column::at(size_t row) const {
  if (numeric()) {
    double d = row < nums.size() ? nums[row] : 0;
    return type == 3 ? value::of_int(static_cast<int64_t>(d)) : value::of_number(d);
  }
  return value::of_text(row < texts.size() ? texts[row] : std::string());
}

namespace {

// Above this many points a scatter plot or a panel of a scatter-plot matrix
// draws a sample of them and says so: a report must stay small enough for a
// browser to open and draw quickly, and 5,000 points show a distribution's
// shape as well as more.
constexpr size_t kMaxPoints = 5000;

// A non-empty label wins over the name, so an object with no label is captioned by its name.
std::string heading_of(const object* o) { return !o->label.empty() ? o->label : o->name; }

// The procedure title, once after each setting, before the manager's next output.
const std::string* listing_title(object* manager) {
  // The flag is cleared on first use, so one setting of the title prints it above exactly one
  // table in the listing until something sets `title_listing` again.
  if (!manager || !manager->title_listing) return nullptr;
  manager->title_listing = false;
  return &manager->title;
}

void report_title(session& s, object* manager) {
  if (!manager || !manager->title_report) return;
  manager->title_report = false;
  report_part(s, manager, "<h2>" + xml_escape(manager->title) + "</h2>\n");
}

// The BY line, each time it changes, before the manager's next output.
const std::string* listing_byline(object* manager, const std::string& by) {
  // The last BY line is stored even when it is empty, so "A", "A" shows it once, while "A", "",
  // "A" shows it twice. An unchanged or empty BY line gives null.
  if (!manager || manager->by_listing == by) return nullptr;
  manager->by_listing = by;
  return by.empty() ? nullptr : &manager->by_listing;
}

// This keeps its own remembered BY line, separate from the listing's, so the listing and the
// report each show a change once.
void report_byline(session& s, object* manager, const std::string& by) {
  if (!manager || manager->by_report == by) return;
  manager->by_report = by;
  if (!by.empty()) report_part(s, manager, "<p class=\"byline\">" + xml_escape(clean_utf8(by)) + "</p>\n");
}

void show(session& s, object* manager, const object* owner, const table_model& t) {
  // The BY line is read once, so the listing and the report label this table with the same group.
  const std::string by = zok_step_byline();
  flush_listing(s);  // what the step printed before the table comes first
  // Lines printed while this flag is set are not captured for the report, so the table does not
  // reach the report twice: once as plain listing text and once as the HTML table below. The catch
  // clears the flag before rethrowing so that later prints are captured again.
  rendering_listing = true;
  try {
    // Anything the step printed was flushed just before this call, so it sits ahead of the table
    // in the report's order.
    print_table(t, listing_title(manager), listing_byline(manager, by));
  } catch (...) {
    rendering_listing = false;
    throw;
  }
  rendering_listing = false;
  // With no report only the listing is written. Otherwise the title and BY line go into the
  // manager's section ahead of the table, which goes into the owner's section.
  if (s.report) {
    report_title(s, manager);
    report_byline(s, manager, by);
    report_part(s, owner, table_html(t));
  }
}

// A transcript record names the BY group its output belongs to.
json& with_by(json& r) {
  // The BY line is added only when non-empty, and the same record is returned so the call can wrap
  // the record passed to a write.
  const std::string by = zok_step_byline();
  if (!by.empty()) r["by_line"] = clean_utf8(by);
  return r;
}

// The match ignores case and the first matching column wins.
const column* find_column(const object* d, const char* name) {
  for (const column& c : d->columns)
    if (strcasecmp(c.name.c_str(), name) == 0) return &c;
  return nullptr;
}

bool is_obsnum(const column& c) { return strcasecmp(c.name.c_str(), "_ObsNum") == 0; }

// The numeric columns a graph can draw, in order, without the row numbers.
std::vector<const column*> numeric_columns(const object* d) {
  std::vector<const column*> out;
  for (const column& c : d->columns)
    if (c.numeric() && !is_obsnum(c)) out.push_back(&c);
  return out;
}

// A named column, or else the k-th numeric one that is not taken already.
const column* pick(const object* d, const char* name, size_t k) {
  // A named column that exists but is not numeric gives null rather than falling back to position.
  // Example: with numeric columns _ObsNum, A and B and no VVar, pick(d, "VVar", 1) skips _ObsNum
  // and returns B.
  if (const column* c = find_column(d, name)) return c->numeric() ? c : nullptr;
  std::vector<const column*> n = numeric_columns(d);
  return k < n.size() ? n[k] : nullptr;
}

std::string column_label(const column* c) {
  if (!c) return {};
  return !c->label.empty() ? c->label : c->name;
}

std::string dyn_text(const object* d, const char* name) {
  const value* v = d->dynamic(name);
  return v ? format_value(*v) : std::string();
}

// A missing, non-numeric, missing-coded or infinite value all read as 0, so a flag such as _Inset
// is off unless set.
double dyn_number(const object* d, const char* name) {
  const value* v = d->dynamic(name);
  double x = 0;
  if (v && v->numeric(&x) && !host_is_missing(x) && std::isfinite(x)) return x;
  return 0;
}

// A point is drawn only if both its coordinates pass this check.
bool drawable(double v) { return std::isfinite(v) && !host_is_missing(v); }

// The rows a graph draws: all of them up to kMaxPoints, else kMaxPoints of
// them chosen by selection sampling (Knuth, TAOCP vol. 2, 3.4.2, Algorithm S)
// in their order, from a generator with a fixed seed (splitmix64, Steele,
// Lea and Flood 2014), so that the same data always show the same points and
// no period in the data lines up with the choice.
std::vector<size_t> sample_rows(const std::vector<size_t>& rows) {
  // At or under the limit every row is kept as given, and no random numbers are drawn.
  if (rows.size() <= kMaxPoints) return rows;
  uint64_t state = 0x2545F4914F6CDD1DULL;
  auto uniform = [&state] {
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    // The top 53 bits scaled by 2^-53 give a double uniform in [0, 1).
    return static_cast<double>(z >> 11) * 0x1.0p-53;
  };
  std::vector<size_t> out;
  out.reserve(kMaxPoints);
  const size_t n = rows.size();
  // Row t is kept with probability (still needed) / (rows left). When the rows left equal the
  // number still needed, the test always passes, so exactly kMaxPoints rows come back in their
  // original order.
  for (size_t t = 0; t < n && out.size() < kMaxPoints; ++t)
    if (static_cast<double>(n - t) * uniform() < static_cast<double>(kMaxPoints - out.size()))
      out.push_back(rows[t]);
  return out;
}

std::string count_text(size_t n) {
  std::string d = std::to_string(n), out;
  for (size_t i = 0; i < d.size(); ++i) {
    // A comma goes before each digit that starts a group of three counted from the right. For
    // "12345", i = 2 leaves 3 digits, giving "12,345".
    if (i && (d.size() - i) % 3 == 0) out += ',';
    out += d[i];
  }
  return out;
}

}  // namespace

// Each column's header is its label or else its name. Each cell is formatted from the column's
// value and aligned by that value's kind.
void deliver_table(session& s, object* d) {
  table_model t;
  std::string cap = heading_of(d);
  if (!cap.empty()) t.captions.push_back(cap);
  for (const column& c : d->columns) t.header.push_back(!c.label.empty() ? c.label : c.name);
  for (int64_t r = 0; r < d->nrows; ++r) {
    std::vector<cell> row;
    for (const column& c : d->columns) {
      value v = c.at(static_cast<size_t>(r));
      row.push_back({format_value(v), value_right_aligned(v)});
    }
    t.rows.push_back(std::move(row));
  }
  show(s, d->manager, d, t);
  // This runs only after `show` returns. If rendering throws, the object stays unrendered and no
  // transcript record is written.
  d->rendered = true;
  json r = {{"rec", "table"}, {"object", d->id}, {"name", clean_utf8(d->name)},
            {"template", clean_utf8(d->template_name)}, {"renderer", "table"}, {"rows", d->nrows}};
  s.log.write(with_by(r));
}

// A factoid has no header row: each fact becomes a label cell that is never right-aligned,
// followed by its formatted value.
void deliver_factoid(session& s, object* f) {
  table_model t;
  std::string cap = heading_of(f);
  if (!cap.empty()) t.captions.push_back(cap);
  t.stub = 1;
  for (const fact_row& r : f->facts)
    t.rows.push_back({{r.label, false}, {format_value(r.val), value_right_aligned(r.val)}});
  show(s, f->manager, f, t);
  f->rendered = true;
  json r = {{"rec", "table"}, {"object", f->id}, {"name", clean_utf8(f->name)},
            {"template", clean_utf8(f->template_name)}, {"renderer", "factoid"},
            {"rows", f->facts.size()}};
  s.log.write(with_by(r));
}

// The empty first header cell stands over the column of row labels.
void deliver_matrix(session& s, object* manager, const matrix_table& m) {
  table_model t;
  std::string cap = !m.label.empty() ? m.label : m.name;
  if (!cap.empty()) t.captions.push_back(cap);
  t.stub = 1;
  t.header.push_back("");
  for (const std::string& l : m.col_labels) t.header.push_back(l);
  json values = json::array();
  for (int32_t r = 0; r < m.nrows; ++r) {
    std::vector<cell> row{{m.row_labels[static_cast<size_t>(r)], false}};
    json jr = json::array();
    for (int32_t c = 0; c < m.ncols; ++c) {
      // Values are stored row by row: with ncols 3, row 1 column 2 is index 1*3+2 = 5. Every value
      // cell is right-aligned.
      value v = value::of_number(m.values[static_cast<size_t>(r) * static_cast<size_t>(m.ncols) + static_cast<size_t>(c)]);
      row.push_back({format_value(v), true});
      jr.push_back(value_json(v));
    }
    t.rows.push_back(std::move(row));
    values.push_back(std::move(jr));
  }
  // A matrix has no object of its own, so the manager both titles it and owns its report section.
  show(s, manager, manager, t);
  // The JSON values are built in the loop above either way, but the record is written only when
  // the transcript is open.
  if (s.log.active()) {
    json rl = json::array(), cl = json::array();
    for (const auto& l : m.row_labels) rl.push_back(clean_utf8(l));
    for (const auto& l : m.col_labels) cl.push_back(clean_utf8(l));
    json r = {{"rec", "matrix"}, {"manager", manager->id}, {"name", clean_utf8(m.name)},
              {"label", clean_utf8(m.label)}, {"template", clean_utf8(m.template_name)},
              {"rows", m.nrows}, {"cols", m.ncols}, {"row_labels", rl}, {"col_labels", cl},
              {"values", values}};
    s.log.write(with_by(r));
  }
}

void deliver_graph(session& s, object* manager, renderer r, const std::string& name,
                   const std::string& label, const std::string&, object* d, json* rec) {
  (*rec)["rows"] = d->nrows;
  with_by(*rec);
  if (!s.report) {
    (*rec)["drawn"] = false;
    return;
  }
  report_title(s, manager);
  const std::string by = zok_step_byline();
  report_byline(s, manager, by);
  std::string svg, note, title;
  size_t points = 0;
  bool sampled = false;
  size_t rows = static_cast<size_t>(d->nrows);
  switch (r) {
    case renderer::scatter: {
      scatter_spec sp;
      // By default x is the second numeric column and y the first, unless VVar or WVar name a
      // column.
      const column* x = pick(d, "VVar", 1);
      const column* y = pick(d, "WVar", 0);
      title = dyn_text(d, "_Title");
      sp.xlabel = dyn_text(d, "_XName");
      sp.ylabel = dyn_text(d, "_YName");
      if (sp.xlabel.empty()) sp.xlabel = column_label(x);
      if (sp.ylabel.empty()) sp.ylabel = column_label(y);
      sp.inset = dyn_number(d, "_Inset") != 0;
      sp.nobs = dyn_number(d, "_NObs");
      sp.corr = dyn_number(d, "_Corr");
      sp.inset_bottom = strcasecmp(dyn_text(d, "_InsetLoc").c_str(), "bottom") == 0;
      if (x && y) {
        std::vector<size_t> valid;
        for (size_t k = 0; k < rows; ++k)
          if (drawable(x->nums[k]) && drawable(y->nums[k])) valid.push_back(k);
        for (size_t k : sample_rows(valid)) {
          sp.x.push_back(x->nums[k]);
          sp.y.push_back(y->nums[k]);
        }
        if (sp.x.size() < valid.size()) {
          sampled = true;
          note = "A sample of " + count_text(sp.x.size()) + " of the " + count_text(valid.size()) +
                 " points is shown, chosen at random with a fixed seed (the same on every run).";
        }
      } else {
        // With a column missing, an empty plot is still drawn, and this note explains why.
        note = "The data hold no two numeric columns to draw.";
      }
      points = sp.x.size();
      sp.title = title;
      sp.subtitle = by;
      svg = svg_scatter(sp);
      break;
    }
    case renderer::scatter_matrix: {
      matrix_spec mp;
      title = dyn_text(d, "_Title");
      mp.title = title;
      mp.subtitle = by;
      std::vector<size_t> all(rows);
      for (size_t k = 0; k < rows; ++k) all[k] = k;
      // One sample of row numbers is shared by every column, so each panel shows the same rows.
      // Missing values are dropped per panel when drawing.
      const std::vector<size_t> kept = sample_rows(all);
      for (const column* c : numeric_columns(d)) {
        series sr;
        sr.label = column_label(c);
        for (size_t k : kept) sr.values.push_back(c->nums[k]);
        mp.vars.push_back(std::move(sr));
      }
      if (kept.size() < rows) {
        sampled = true;
        note = "Each panel shows the same sample of " + count_text(kept.size()) + " of the " +
               count_text(rows) + " rows, chosen at random with a fixed seed (the same on every run).";
      }
      // With no numeric columns the matrix draws a note instead, and zero points are recorded.
      points = mp.vars.empty() ? 0 : kept.size();
      svg = svg_scatter_matrix(mp);
      break;
    }
    case renderer::contour:
    case renderer::surface: {
      surface_spec sp;
      // By default x, y and z are the first, second and third numeric columns.
      const column* x = pick(d, "VVAR1", 0);
      const column* y = pick(d, "VVAR2", 1);
      const column* z = pick(d, "_Z", 2);
      // A contour takes its z label from _level. A surface prefers _Title1 and falls back to
      // _Title.
      if (r == renderer::contour) {
        title = dyn_text(d, "_Title");
        sp.zlabel = dyn_text(d, "_level");
      } else {
        title = dyn_text(d, "_Title1");
        if (title.empty()) title = dyn_text(d, "_Title");
      }
      if (sp.zlabel.empty()) sp.zlabel = column_label(z);
      sp.title = title;
      sp.subtitle = by;
      sp.xlabel = column_label(x);
      sp.ylabel = column_label(y);
      size_t missing = 0;
      if (x && y && z) {
        for (size_t k = 0; k < rows; ++k) {
          // Rows lacking x or y are dropped silently. Rows lacking only z are counted so that the
          // note can report them.
          if (!drawable(x->nums[k]) || !drawable(y->nums[k])) continue;
          if (!drawable(z->nums[k])) {
            ++missing;
            continue;
          }
          sp.x.push_back(x->nums[k]);
          sp.y.push_back(y->nums[k]);
          sp.z.push_back(z->nums[k]);
        }
      }
      points = sp.x.size();
      std::string why;
      if (!x || !y || !z) {
        why = "The data hold no three numeric columns to draw.";
        svg = svg_note(title, why);
      } else {
        if (r == renderer::contour) {
          std::vector<double> levels;
          svg = plot_contour(sp, &why, &levels);
          json lv = json::array();
          for (double l : levels) lv.push_back(l);
          // The contour levels go into the record only when the plot produced some.
          if (!levels.empty()) (*rec)["levels"] = lv;
        } else {
          svg = plot_surface(sp, &why);
        }
      }
      note = why;
      if (missing)
        note += (note.empty() ? "" : " ") + std::to_string(missing) + " points without a value are filled in from their neighbours.";
      break;
    }
    default:
      break;
  }
  // The caption: the graph's label, its BY group, and what was not drawn as given.
  std::vector<std::string> caption;
  // The label is preferred over the name for the caption's first line, and the caption's pieces
  // are joined with line breaks.
  if (!label.empty() || !name.empty()) caption.push_back(xml_escape(!label.empty() ? label : name));
  if (!by.empty()) caption.push_back("<span class=\"byline\">" + xml_escape(clean_utf8(by)) + "</span>");
  if (!note.empty()) caption.push_back(xml_escape(note));
  std::string fig = "<figure class=\"graph\" data-name=\"" + xml_escape(name) + "\">\n" + svg;
  // A newline is added so the caption and closing tag start on their own line.
  if (!svg.empty() && svg.back() != '\n') fig += "\n";
  if (!caption.empty()) {
    fig += "<figcaption>";
    for (size_t k = 0; k < caption.size(); ++k) fig += (k ? "<br/>" : "") + caption[k];
    fig += "</figcaption>\n";
  }
  fig += "</figure>\n";
  report_part(s, manager, std::move(fig));
  (*rec)["drawn"] = true;
  (*rec)["title"] = clean_utf8(title);
  (*rec)["points"] = points;
  // `sampled` appears in the record only when a sample was drawn.
  if (sampled) (*rec)["sampled"] = true;
  (*rec)["svg_bytes"] = svg.size();
  if (!note.empty()) (*rec)["note"] = note;
}

}  // namespace zok::plv
