// Output delivery inside the host: objects, the session that owns them, and
// the renderers (listing, HTML, SVG) and transcript they feed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/handles.h"
#include "zok/host.h"
#include "zok/plv.h"

// Host-internal, but the output-delivery tests call these directly, so they
// are exported despite the library's hidden visibility.
#define ZOK_PLV_TESTED __attribute__((visibility("default")))

namespace zok::plv {

// A text object.  The product holds its handle (core/handles.h) as a
// plv_text pointer and only passes it around.
struct text_object {
  std::string text;
  int32_t group = -1;  // catalogue message it came from, or -1
  int32_t number = -1;
  host_step* step = nullptr;
};

using json = nlohmann::json;

// ---- values ------------------------------------------------------------------
struct value {
  enum class type { none, number, integer, text } t = type::none;
  double num = 0;
  int64_t i = 0;
  std::string s;

  static value of_number(double d) { value v; v.t = type::number; v.num = d; return v; }
  static value of_int(int64_t n) { value v; v.t = type::integer; v.i = n; return v; }
  static value of_text(std::string x) { value v; v.t = type::text; v.s = std::move(x); return v; }
  // The numeric reading of a value (integers widen); false for text and none.
  bool numeric(double* out) const;
};

// "." "._" ".A" .. ".Z" for a missing value; empty for any other double.
std::string missing_text(double d);
// The value as the listing and the report show it.
std::string format_value(const value& v);
bool value_right_aligned(const value& v);
json value_json(const value& v);

// Valid UTF-8 with every control character other than tab and newline
// replaced, so the text can go into XML and JSON.
std::string clean_utf8(const std::string& s);
// Escapes a text for HTML or SVG character data and attribute values.
// Exported: the zok program escapes its viewer page with it.
ZOK_PLV_TESTED std::string xml_escape(const std::string& s);

// ---- templates ---------------------------------------------------------------
enum class renderer { table, factoid, matrix, phantom, scatter_matrix, scatter, contour, surface };
// The renderer a template name picks (names compare without regard to case);
// false for a name the host does not know.
bool template_renderer(const std::string& name, renderer* out);
const char* renderer_name(renderer r);
bool is_graph_renderer(renderer r);

// ---- objects -----------------------------------------------------------------
enum class kind { root, manager, data, factoid, group, instance };
const char* kind_name(kind k);

struct column {
  int32_t type = 5;  // 5 double, 3 integer, 6 character, 66 text object
  std::string name, label;
  void* cell = nullptr;
  int32_t width = 0;  // character columns
  // The rows' values: numbers (integers widened, exactly) or texts.
  std::vector<double> nums;
  std::vector<std::string> texts;
  bool numeric() const { return type == 5 || type == 3; }
  value at(size_t row) const;
};

struct fact_row {
  std::string label;
  value val;
  int32_t kind = 0;   // attribute 272
  int32_t style = 0;  // attribute 270
};

// What the product holds of an output object: the class it reads, and the
// object's handle.
struct object_face : plv_object {
  uint64_t handle = 0;
};

struct object {
  object_face* face = nullptr;  // what the product holds
  uint64_t self = 0;            // its handle in the session's table
  kind k = kind::data;
  int64_t id = 0;
  host_step* step = nullptr;
  object* manager = nullptr;  // the manager that opened it
  int64_t section = -1;       // report section of its root

  std::string name, label, label2, template_name;
  int32_t message_group = 0;
  // Where the object stands, for readers of the transcript: the step, the
  // groups of graphs open around it, its own name ("COPULA/Fit Summary").
  std::string object_path;

  // data and factoid objects
  std::vector<column> columns;
  bool columns_done = false, rows_done = false;
  int64_t nrows = 0;
  std::vector<fact_row> facts;
  std::vector<std::pair<std::string, value>> dynamics;  // in order of first setting
  object* instance = nullptr;  // its output instance
  bool graph_data = false;
  int64_t handle = 0;
  bool rendered = false;

  // output instances
  object* bound = nullptr;
  renderer rend = renderer::table;
  bool closed = false;

  // groups
  std::string path;
  bool open = false;

  // managers: the procedure title, and whether the listing and the report
  // still have to show it
  std::string title;
  bool title_listing = false, title_report = false;
  // managers: the BY line the listing and the report show last
  std::string by_listing, by_report;

  const value* dynamic(const std::string& name) const;  // case-insensitive; null when unset
};

// ---- the report --------------------------------------------------------------
struct section {
  std::string step_name;
  int64_t step_serial = 0;         // the step it was made in (session's count)
  std::vector<std::string> parts;  // HTML fragments in order
  int open_groups = 0;
};

// ---- the transcript ----------------------------------------------------------
class transcript {
 public:
  bool open(const std::string& path, std::string* err);
  void write(const json& record);
  void flush();
  bool close(std::string* err);
  bool active() const { return file_ != nullptr; }

 private:
  std::FILE* file_ = nullptr;
  bool failed_ = false;
  std::string path_;
};

// ---- the session -------------------------------------------------------------
struct session {
  std::recursive_mutex lock;
  bool report = false;
  std::string out_dir;
  transcript log;
  int64_t next_id = 1;
  int64_t next_handle = 1;
  handle_table<object> objects;
  face_set<object_face> faces;
  std::unordered_map<int64_t, object*> handles;  // graph data: handles are never reused
  handle_table<text_object> texts;
  std::vector<section> sections;
  std::vector<object*> groups;  // the groups open, innermost last
  int64_t step_serial = 1;      // counts the steps that ended, from 1
};

session& the_session();
// Registers the step-end release once.
void ensure_step_hook();
// Releases the objects and texts of `step` (null: those made outside a step).
void release_owned(session& s, host_step* step, const char* how);

// The live object a face names; null for anything else (a stale face, a
// pointer that is no face of this session).
object* find_object(session& s, const plv_object* p);
// Closes a group of graphs and the groups opened inside it.
void close_open_group(session& s, object* g, const char* by);
// The live text object a handle names, or null.
text_object* find_text(session& s, const plv_text* p);
// The handle of a text object as the product holds it.
inline plv_text* text_handle(uint64_t h) { return reinterpret_cast<plv_text*>(static_cast<uintptr_t>(h)); }
host_step* current_step();

// Logs an error of the output layer and returns its status.
int64_t fail(int32_t status, const std::string& what);

// ---- delivery: what a finished table or a graph request becomes ------------
struct matrix_table {
  std::string template_name, name, label, label2;
  int32_t nrows = 0, ncols = 0;
  const double* values = nullptr;  // nrows x ncols, row by row
  std::vector<std::string> row_labels, col_labels;
};
// A data object whose rows ended, a factoid, a matrix table: to the listing and
// the report.
void deliver_table(session& s, object* data);
void deliver_factoid(session& s, object* factoid);
void deliver_matrix(session& s, object* manager, const matrix_table& m);
// A graph drawn from a data object; fills the transcript record's details.
void deliver_graph(session& s, object* manager, renderer r, const std::string& name,
                   const std::string& label, const std::string& template_name, object* data,
                   json* record);
// Adds an HTML fragment to the report section of an object's step.
void report_part(session& s, const object* o, std::string html);
// What a step wrote to the listing itself (not through an output object)
// goes to the report as preformatted text: the lines printed since the last
// flush, into the current step's section.
void flush_listing(session& s);
// While set on a thread, its print lines are an output object's listing and
// are not taken for the report again.
extern thread_local bool rendering_listing;

// ---- renderers ---------------------------------------------------------------
struct cell {
  std::string text;
  bool right = false;
};

struct table_model {
  std::vector<std::string> captions;        // above the table
  std::vector<std::string> header;          // empty: no heading line
  std::vector<std::vector<cell>> rows;
  size_t stub = 0;                          // leading columns repeated in every panel
};

// Writes a table to the print output as fixed-width text within LINESIZE,
// after the procedure title and the BY line when they are given.
void print_table(const table_model& t, const std::string* title, const std::string* byline = nullptr);
std::string table_html(const table_model& t);

struct series {
  std::string label;
  std::vector<double> values;
};

struct scatter_spec {
  std::string title, subtitle, xlabel, ylabel;
  std::vector<double> x, y;
  bool inset = false;
  bool inset_bottom = false;
  double nobs = 0, corr = 0;
};
std::string svg_scatter(const scatter_spec& s);
// Rounded tick values covering [lo, hi], about n of them.
std::vector<double> nice_ticks(double lo, double hi, int n);
// Greedy word wrap to lines of at most `width` characters.
std::vector<std::string> wrap_text(const std::string& text, size_t width);

// The ticks of one axis of a scatter-plot matrix's panel, `pixels` long, for
// a variable's values: where they stand, their labels (empty for a tick left
// unlabelled), and the range the panel spans.  `bottom`: the x axis, whose
// labels stand side by side; else the y axis.
struct panel_ticks {
  std::vector<double> at;
  std::vector<std::string> labels;
  double lo = 0, hi = 1;
};
ZOK_PLV_TESTED panel_ticks matrix_panel_ticks(const std::vector<double>& values, double pixels,
                                              bool bottom);

struct matrix_spec {
  std::string title, subtitle;
  std::vector<series> vars;
};
std::string svg_scatter_matrix(const matrix_spec& m);

struct surface_spec {
  std::string title, subtitle, xlabel, ylabel, zlabel;
  std::vector<double> x, y, z;  // points, not necessarily a grid
};
// PLplot drawings; on failure an SVG that says so, and *note holds why.  A
// contour plot hands back the levels it drew.
std::string plot_contour(const surface_spec& s, std::string* note, std::vector<double>* levels);
std::string plot_surface(const surface_spec& s, std::string* note);
// Contour levels that show a surface's shape whatever its scale: for a
// positive function whose peak is more than five times its average (a
// density with a spike in a corner), `bands` equal steps in its logarithm
// (values below a thousandth of the peak sharing the lowest band), rounded
// to as few significant digits as keep them apart, so that the spike and
// the rest lie in bands of their own; otherwise about `bands` equal round
// steps (1, 2, 2.5 or 5 times a power of ten).  The first is at or below the
// smallest value and the last at or above the largest.  Fewer than two
// levels when the values do not vary.
ZOK_PLV_TESTED std::vector<double> contour_levels(const std::vector<double>& z, size_t bands);

// An SVG holding only a title and a one-line note (nothing could be drawn).
std::string svg_note(const std::string& title, const std::string& note);

}  // namespace zok::plv
