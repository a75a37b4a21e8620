// Output objects: their classes, the methods the product calls by id, and the
// two fixed slots.
//
// Classes and the methods they hold:
//   plv.container   147 open a child object
//     plv.root        (147 through its parent)
//     plv.manager     300 388 422 428 435 439 2826
//   plv.tabular     298 299 316 329 338
//     plv.data        (all through its parent)
//     plv.factoid     164
//   plv.group, plv.instance: no methods
// Every class has both fixed slots: A answers queries (value 2), B closes a
// group of graphs (value 4).  Methods of a parent that do not fit the object's
// kind (a column on a factoid) fail with PLV_E_KIND.
//
// Every method checks its elements before it changes anything, so a call that
// fails leaves the object as it was, and logs why.
#include <array>
#include <cstring>
#include <new>
#include <strings.h>

#include "core/control.h"
#include "plv/internal.h"
#include "text.h"
#include "zok/log.h"

namespace zok::plv {
namespace {

// More elements than any method takes by far: a larger count is a damaged call.
constexpr int64_t kMaxElements = 4096;
// Bounds of a matrix table, far beyond any the procedures make.
constexpr int64_t kMaxMatrixCells = 10'000'000;
// Upper bound on a character column's width and on a matrix table's label stride and label width;
// m_column and the settle step of m_matrix check against it.
constexpr int32_t kMaxLabelWidth = 32767;

// Each class's method table has kMask + 1 = 16 buckets, and a method id goes in bucket id & kMask;
// for example, id 300 lands in bucket 300 & 15 = 12.
constexpr uint32_t kMask = 15;

// Declared ahead because the class_set constructor stores the addresses of these two entries
// before their definitions further down.
int64_t method_entry(plv_object* o, void* data, int64_t value, int64_t count, plv_arg* a,
                     const plv_method* m);
int64_t slot_entry(plv_object* o, void* data, int64_t value, int64_t count, plv_arg* a,
                   const plv_method* m);

// The method ids in the same order as class_set::methods, so index i of this array names
// methods[i]. add() searches here for an id, and an id left out would give its bucket entry a null
// method.
constexpr int32_t kMethodIds[] = {PLV_M_OPEN,   PLV_M_FACT,   PLV_M_END_COLUMNS, PLV_M_END_ROWS,
                                  PLV_M_GROUP,  PLV_M_DYNAMIC, PLV_M_ROW,        PLV_M_COLUMN,
                                  PLV_M_MATRIX, PLV_M_BIND,   PLV_M_CLOSE,       PLV_M_TITLE_AGAIN,
                                  PLV_M_TITLE,  PLV_M_GRAPH};

// The readable name of a method id, used by call::where() and by the transcript's call records;
// "?" for an id not in the table.
const char* method_name(int32_t id) {
  switch (id) {
    case PLV_M_OPEN: return "open";
    case PLV_M_FACT: return "factoid row";
    case PLV_M_END_COLUMNS: return "end columns";
    case PLV_M_END_ROWS: return "end rows";
    case PLV_M_GROUP: return "open group";
    case PLV_M_DYNAMIC: return "dynamic variables";
    case PLV_M_ROW: return "row";
    case PLV_M_COLUMN: return "column";
    case PLV_M_MATRIX: return "matrix table";
    case PLV_M_BIND: return "bind template";
    case PLV_M_CLOSE: return "close instance";
    case PLV_M_TITLE_AGAIN: return "title follows";
    case PLV_M_TITLE: return "procedure title";
    case PLV_M_GRAPH: return "graph";
  }
  return "?";
}

// slot_entry tells slot A from slot B by comparing the data pointer it receives with the address
// of kSlotA. Only the two addresses matter, not the characters they hold.
char kSlotA = 'A', kSlotB = 'B';

// Builds the method records, the bucket chains and the eight classes, each linked to its parent.
// The classes point into arrays of this same object, so the set must stay where it was built;
// classes() makes exactly one on the heap.
struct class_set {
  // Every record points to method_entry, which dispatches on the call's value (the method id).
  // Which record the product reached does not change what runs.
  std::array<plv_method, std::size(kMethodIds)> methods{};
  plv_method slot_a{}, slot_b{};
  // Owns the bucket chain nodes; the bucket arrays below hold only raw pointers into these
  // entries.
  std::vector<std::unique_ptr<plv_method_entry>> entries;
  // One bucket array for each class that defines methods. b_empty is shared by the classes that
  // define none, which reach their methods only through their parent.
  std::array<const plv_method_entry*, kMask + 1> b_container{}, b_manager{}, b_tabular{},
      b_factoid{}, b_empty{};
  plv_class container{}, root{}, manager{}, tabular{}, data{}, factoid{}, group{}, instance{};

  // init stores each bucket array's address in its class, so entries that add() pushes afterwards
  // are visible through the class. The methods are filled first so that add() can find them by id.
  class_set() {
    for (size_t i = 0; i < methods.size(); ++i)
      methods[i] = plv_method{method_entry, method_name(kMethodIds[i]), kMethodIds[i], 0};
    slot_a = plv_method{slot_entry, "query", PLV_SLOT_QUERY, 0};
    slot_b = plv_method{slot_entry, "close", PLV_SLOT_CLOSE, 0};
    init(container, "plv.container", nullptr, b_container);
    init(root, "plv.root", &container, b_empty);
    init(manager, "plv.manager", &container, b_manager);
    init(tabular, "plv.tabular", nullptr, b_tabular);
    init(data, "plv.data", &tabular, b_empty);
    init(factoid, "plv.factoid", &tabular, b_factoid);
    init(group, "plv.group", nullptr, b_empty);
    init(instance, "plv.instance", nullptr, b_empty);
    add(container, b_container, PLV_M_OPEN);
    for (int32_t id : {PLV_M_GROUP, PLV_M_MATRIX, PLV_M_BIND, PLV_M_CLOSE, PLV_M_TITLE_AGAIN,
                       PLV_M_TITLE, PLV_M_GRAPH})
      add(manager, b_manager, id);
    for (int32_t id : {PLV_M_END_COLUMNS, PLV_M_END_ROWS, PLV_M_DYNAMIC, PLV_M_ROW, PLV_M_COLUMN})
      add(tabular, b_tabular, id);
    add(factoid, b_factoid, PLV_M_FACT);
  }

  // Gives a class its name, parent and bucket array, and the same two fixed slots. Each slot
  // carries its own data pointer so that slot_entry can tell the slots apart.
  void init(plv_class& c, const char* name, const plv_class* parent,
            std::array<const plv_method_entry*, kMask + 1>& buckets) {
    c.name = name;
    c.parent = parent;
    c.buckets = buckets.data();
    c.slot_a = &slot_a;
    c.slot_a_data = &kSlotA;
    c.slot_b = &slot_b;
    c.slot_b_data = &kSlotB;
    c.mask = kMask;
  }

  // The entry's data is the class that defines the method.
  void add(plv_class& c, std::array<const plv_method_entry*, kMask + 1>& buckets, int32_t id) {
    const plv_method* m = nullptr;
    for (size_t i = 0; i < methods.size(); ++i)
      if (kMethodIds[i] == id) m = &methods[i];
    auto e = std::make_unique<plv_method_entry>();
    // Example: an id of 164 goes to bucket 164 & 15 = 4.
    uint32_t b = static_cast<uint32_t>(id) & kMask;
    e->next = buckets[b];
    e->data = &c;
    e->method = m;
    e->id = id;
    buckets[b] = e.get();
    entries.push_back(std::move(e));
  }
};

// Made on first use and never destroyed, so the class pointers stored in faces stay valid for as
// long as the process runs. The function-local static is initialised once, even when several
// threads call at the same time.
class_set& classes() {
  static class_set* c = new class_set;
  return *c;
}

// ---- elements ------------------------------------------------------------------

std::string type_text(uint16_t t) { return "type " + std::to_string(t); }


// One method call: the object, its elements, and the reason when it fails.
struct call {
  session& s;
  object* obj;
  // A method id, or -1 for slot A and -2 for slot B, as where() reads it.
  int32_t method;
  plv_arg* a;
  // The element count; the entry points have already checked that it lies between 0 and
  // kMaxElements and that a is not null when it is positive.
  int64_t n;

  // Names the call for messages, for example "fixed slot B on group object Plots", or "method N
  // (name) on data object X" for a method.
  std::string where() const {
    std::string w = method < 0 ? std::string("fixed slot ") + (method == -1 ? "A" : "B")
                               : "method " + std::to_string(method) + " (" + method_name(method) + ")";
    w += std::string(" on ") + kind_name(obj->k) + " object";
    if (!obj->name.empty()) w += " " + obj->name;
    return w;
  }
  // i counts from 0 but the message counts from 1; a negative i reports the call as a whole. The
  // method returns fail's status, so callers can return it directly.
  int64_t bad(int64_t i, int32_t status, const std::string& why) const {
    std::string w = where();
    if (i >= 0)
      w += ", element " + std::to_string(i + 1) + " (attribute " + std::to_string(a[i].attr) + ")";
    return fail(status, w + ": " + why);
  }
  int64_t bad_type(int64_t i, const char* expected) const {
    return bad(i, PLV_E_ARGUMENT, type_text(a[i].type) + " where " + expected + " is expected");
  }

  // A text element: type 20 (length and pointer) or a text object.
  int64_t text(int64_t i, std::string* out) const {
    // A text of type 20 carries its length in v.n.count and its bytes at x.ptr.
    const plv_arg& e = a[i];
    if (e.type == PLV_T_TEXT) {
      size_t len = e.v.n.count;
      const char* p = static_cast<const char*>(e.x.ptr);
      // A zero length is accepted with or without an address and gives an empty text; only a
      // length with a null address fails.
      if (len && !p) return bad(i, PLV_E_ARGUMENT, "a text of " + std::to_string(len) + " bytes at a null address");
      std::string t = len ? std::string(p, len) : std::string();
      // The text ends at its first NUL, and the result is then cut to the length trim_end reports.
      // Fixed-width, padded fields therefore come back as their content alone.
      size_t nul = t.find('\0');
      if (nul != std::string::npos) t.erase(nul);
      t.resize(trim_end(t).size());
      *out = std::move(t);
      return 0;
    }
    if (e.type == PLV_T_TEXTOBJ) {
      // A null text object reads as an empty text rather than as an error.
      if (!e.v.text) {
        out->clear();
        return 0;
      }
      text_object* t = find_text(s, e.v.text);
      if (!t) return bad(i, PLV_E_OBJECT, "not a text object of this session (or one whose step has ended)");
      *out = t->text;
      return 0;
    }
    return bad_type(i, "a text (type 20 or 66)");
  }

  int64_t integer(int64_t i, int32_t* out) const {
    if (a[i].type != PLV_T_INT) return bad_type(i, "an integer (type 3)");
    *out = a[i].v.i32;
    return 0;
  }

  int64_t flag(int64_t i, int32_t* out) const {
    if (a[i].type != PLV_T_FLAG) return bad_type(i, "a flag (type 13)");
    *out = a[i].x.flag;
    return 0;
  }

  // A value of a factoid row or a dynamic variable.
  int64_t any_value(int64_t i, value* out) const {
    const plv_arg& e = a[i];
    switch (e.type) {
      case PLV_T_INT: *out = value::of_int(e.v.i32); return 0;
      case PLV_T_DOUBLE: *out = value::of_number(e.v.f64); return 0;
      case PLV_T_FLAG: *out = value::of_int(e.x.flag); return 0;
      case PLV_T_TEXT:
      case PLV_T_TEXTOBJ: {
        std::string t;
        if (int64_t st = text(i, &t)) return st;
        *out = value::of_text(std::move(t));
        return 0;
      }
    }
    return bad_type(i, "a value (type 3, 5, 13, 20 or 66)");
  }

  // Checks the element's type, then whether the object is live in this session, then its kind;
  // each failure gives its own status (PLV_E_ARGUMENT, PLV_E_OBJECT, PLV_E_KIND).
  int64_t object_in(int64_t i, kind k, object** out) const {
    if (a[i].type != PLV_T_OBJECT) return bad_type(i, "an object (type 12)");
    object* o = find_object(s, a[i].v.object);
    if (!o) return bad(i, PLV_E_OBJECT, "not an output object of this session (or one whose step has ended)");
    if (o->k != k) return bad(i, PLV_E_KIND, std::string("a ") + kind_name(o->k) + " object where a " + kind_name(k) + " object is expected");
    *out = o;
    return 0;
  }
};

// The id comes from the session's next_id, and the step is the current one. The report section is
// inherited from the manager, or is -1 without one. The session's object table takes ownership;
// the face made from the new handle is what the product receives. The returned pointer lives as
// long as the table keeps the object.
object* new_object(session& s, kind k, const plv_class* cls, object* manager) {
  auto o = std::make_unique<object>();
  o->k = k;
  o->id = s.next_id++;
  o->step = current_step();
  o->manager = manager;
  o->section = manager ? manager->section : -1;
  object* p = o.get();
  p->self = s.objects.add(std::move(o));
  p->face = s.faces.make(p->self);
  p->face->cls = cls;
  return p;
}

// The object's path: its step, the groups open around it, and its name (its
// label, or its kind and number, when it has none).
std::string path_of(const session& s, const object* o) {
  // Example: step COPULA, one open group named Plots, object named Fit Summary gives
  // "COPULA/Plots/Fit Summary". A nameless group appears as group#id.
  std::string p = o->step ? o->step->name : "";
  // An open group is skipped when it is the object itself, so it does not appear twice.
  for (const object* g : s.groups)
    if (g != o) p += "/" + (!g->name.empty() ? g->name : "group#" + std::to_string(g->id));
  // The name is preferred, then the label, then kind and id, for example "data#12".
  const std::string& own = !o->name.empty() ? o->name : o->label;
  p += "/" + (!own.empty() ? own : std::string(kind_name(o->k)) + "#" + std::to_string(o->id));
  // Cleaned because the path goes into JSON transcript records.
  return clean_utf8(p);
}

// Names of the attributes and type codes the procedures pass, as the
// transcript shows them beside the numbers.
const char* attribute_role(uint16_t attr) {
  // Null for an attribute not listed here; args_json then leaves out the "role" field.
  switch (attr) {
    case PLV_A_NONE: return "object";
    case PLV_A_COLTYPE: return "column type";
    case PLV_A_MTX_RA: return "matrix ra";
    case PLV_A_NAME: return "name";
    case PLV_A_FAMILY: return "family";
    case PLV_A_SLOT: return "new object";
    case PLV_A_KIND: return "kind";
    case PLV_A_OPEN_MODE: return "open mode";
    case PLV_A_LABEL2: return "second label";
    case PLV_A_FACT_STYLE: return "row style";
    case PLV_A_FACT_KIND: return "row kind";
    case PLV_A_CELL: return "value cell";
    case PLV_A_GROUP_FLAG: return "group flag";
    case PLV_A_VALUE: return "value";
    case PLV_A_PATH: return "path";
    case PLV_A_WIDTH: return "width";
    case PLV_A_LABEL: return "label";
    case PLV_A_ROWS_DONE: return "rows ended";
    case PLV_A_DYN_NAME: return "variable name";
    case PLV_A_TEMPLATE: return "template";
    case PLV_A_MSG_GROUP: return "message group";
    case PLV_A_MTX_VALUES: return "matrix values";
    case PLV_A_MTX_NROWS: return "row count";
    case PLV_A_MTX_NCOLS: return "column count";
    case PLV_A_MTX_COLLABELS: return "column labels";
    case PLV_A_MTX_COLLABEL_STRIDE: return "column label stride";
    case PLV_A_MTX_COLLABEL_WIDTH: return "column label width";
    case PLV_A_MTX_ROWLABELS: return "row labels";
    case PLV_A_MTX_ROWLABEL_STRIDE: return "row label stride";
    case PLV_A_MTX_ROWLABEL_WIDTH: return "row label width";
    case PLV_A_PROC_TITLE: return "procedure title";
    case PLV_A_HANDLE: return "handle cell";
    case PLV_A_QUERY_1334: return "query";
    case PLV_A_GRAPH_DATA: return "graph data";
    case PLV_A_DATA_HANDLES: return "data handles";
  }
  return nullptr;
}

// Null for an unlisted type code; args_json then leaves out the "kind" field.
const char* type_kind(uint16_t type) {
  switch (type) {
    case PLV_T_NONE: return "empty";
    case PLV_T_INT: return "integer";
    case PLV_T_DOUBLE: return "double";
    case PLV_T_CHARS: return "characters";
    case PLV_T_DOUBLES: return "doubles";
    case PLV_T_OBJECT: return "object";
    case PLV_T_FLAG: return "flag";
    case PLV_T_CELL: return "value cell";
    case PLV_T_TEXT: return "text";
    case PLV_T_LIST: return "handles";
    case PLV_T_TEXTOBJ: return "text object";
    case PLV_T_HANDLE: return "handle cell";
  }
  return nullptr;
}

// Only the fields that are set are written. by_line is the step's current BY line at the time of
// the record, not one stored with the object.
json object_record(const object* o) {
  json r = {{"rec", "object"}, {"id", o->id}, {"kind", kind_name(o->k)}};
  if (!o->object_path.empty()) r["object_path"] = o->object_path;
  if (o->manager) r["manager"] = o->manager->id;
  if (!o->name.empty()) r["name"] = clean_utf8(o->name);
  if (!o->label.empty()) r["label"] = clean_utf8(o->label);
  if (!o->label2.empty()) r["label2"] = clean_utf8(o->label2);
  if (!o->template_name.empty()) r["template"] = clean_utf8(o->template_name);
  if (!o->path.empty()) r["path"] = clean_utf8(o->path);
  const std::string by = zok_step_byline();
  if (!by.empty()) r["by_line"] = clean_utf8(by);
  return r;
}

// ---- methods ---------------------------------------------------------------------
// Elements a method does not know are recorded by the transcript and otherwise
// ignored; empty elements (type 0) are always ignored.

int64_t m_open(call& c) {
  // The first loop only collects and type-checks. Nothing is created until every element and
  // requirement has passed, so a failing open leaves no object behind.
  std::string family, kind_text, name, label, label2, tmpl;
  int64_t slot = -1;
  bool has_family = false, has_kind = false;
  int32_t group = 0, ignored = 0;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_FAMILY: st = c.text(i, &family); has_family = true; break;
      case PLV_A_KIND: st = c.text(i, &kind_text); has_kind = true; break;
      // Only the position is kept; the new object's face is written into this element at the end.
      case PLV_A_SLOT:
        if (e.type != PLV_T_OBJECT) return c.bad_type(i, "an object slot (type 12)");
        slot = i;
        break;
      case PLV_A_NAME: st = c.text(i, &name); break;
      case PLV_A_LABEL: st = c.text(i, &label); break;
      case PLV_A_LABEL2: st = c.text(i, &label2); break;
      case PLV_A_TEMPLATE: st = c.text(i, &tmpl); break;
      case PLV_A_MSG_GROUP: st = c.integer(i, &group); break;
      // The open mode is type-checked, but its value is not used.
      case PLV_A_OPEN_MODE: st = c.integer(i, &ignored); break;
      default: break;
    }
    if (st) return st;
  }
  if (slot < 0) return c.bad(-1, PLV_E_ARGUMENT, "no element receives the new object (attribute 144)");
  // A family is optional, but when one is given it must be "plv", compared without regard to case.
  if (has_family && strcasecmp(family.c_str(), "plv") != 0)
    return c.bad(-1, PLV_E_ARGUMENT, "object family \"" + family + "\" is not plv");
  if (!has_kind) return c.bad(-1, PLV_E_ARGUMENT, "no object kind (attribute 146)");

  class_set& cs = classes();
  object* o = nullptr;
  // A root opens only managers, and a manager opens only data and factoid objects. A manager made
  // under a root has no manager, so new_object gives it section -1, and it takes the root's
  // section here instead.
  if (c.obj->k == kind::root) {
    if (strcasecmp(kind_text.c_str(), "manager") != 0)
      return c.bad(-1, PLV_E_KIND, "a root object opens only a manager, not \"" + kind_text + "\"");
    o = new_object(c.s, kind::manager, &cs.manager, nullptr);
    o->section = c.obj->section;
    o->message_group = group;
  } else if (c.obj->k == kind::manager) {
    if (strcasecmp(kind_text.c_str(), "data") == 0) {
      o = new_object(c.s, kind::data, &cs.data, c.obj);
    } else if (strcasecmp(kind_text.c_str(), "factoid") == 0) {
      o = new_object(c.s, kind::factoid, &cs.factoid, c.obj);
    } else {
      return c.bad(-1, PLV_E_KIND, "a manager opens data and factoid objects, not \"" + kind_text + "\"");
    }
  } else {
    return c.bad(-1, PLV_E_KIND, "only root and manager objects open objects");
  }
  o->name = name;
  o->label = label;
  o->label2 = label2;
  o->template_name = tmpl;
  o->object_path = path_of(c.s, o);
  // Writing the face into the caller's slot element is how the product receives the new object.
  // This happens only after every check has passed.
  c.a[slot].v.object = o->face;
  c.s.log.write(object_record(o));
  return 0;
}

// Every element is parsed into a local row before anything is added, so a bad element leaves the
// factoid unchanged. A row without a value keeps the none value.
int64_t m_fact(call& c) {
  if (c.obj->k != kind::factoid) return c.bad(-1, PLV_E_KIND, "factoid rows go on factoid objects");
  if (c.obj->rows_done) return c.bad(-1, PLV_E_STATE, "the factoid's rows have ended");
  fact_row r;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_LABEL: st = c.text(i, &r.label); break;
      case PLV_A_VALUE: st = c.any_value(i, &r.val); break;
      case PLV_A_FACT_KIND: st = c.integer(i, &r.kind); break;
      case PLV_A_FACT_STYLE: st = c.integer(i, &r.style); break;
      default: break;
    }
    if (st) return st;
  }
  c.obj->facts.push_back(r);
  // The transcript row number is the count after the push, so the first row is row 1.
  c.s.log.write({{"rec", "row"},
                 {"object", c.obj->id},
                 {"object_path", c.obj->object_path},
                 {"row", c.obj->facts.size()},
                 {"label", clean_utf8(r.label)},
                 {"value", value_json(r.val)},
                 {"272", r.kind},
                 {"270", r.style}});
  return 0;
}

// Ending the column definitions twice is a state error, so the flag is set only once.
int64_t m_end_columns(call& c) {
  if (c.obj->k != kind::data) return c.bad(-1, PLV_E_KIND, "only data objects have columns");
  if (c.obj->columns_done) return c.bad(-1, PLV_E_STATE, "the column definitions have ended already");
  c.obj->columns_done = true;
  return 0;
}

// For a factoid the row count is its number of facts; for a data object it is nrows.
void end_record(session& s, const object* o, const char* by) {
  s.log.write({{"rec", "end"},
               {"object", o->id},
               {"rows", o->k == kind::factoid ? static_cast<int64_t>(o->facts.size()) : o->nrows},
               {"by", by}});
}

// Ending the rows also closes the column definitions. The rows-ended element is type-checked, but
// its value is not used.
int64_t m_end_rows(call& c) {
  object* o = c.obj;
  if (o->k != kind::data && o->k != kind::factoid)
    return c.bad(-1, PLV_E_KIND, "only data and factoid objects have rows");
  if (o->rows_done) return c.bad(-1, PLV_E_STATE, "the rows have ended already");
  for (int64_t i = 0; i < c.n; ++i) {
    int32_t v;
    if (c.a[i].type != PLV_T_NONE && c.a[i].attr == PLV_A_ROWS_DONE)
      if (int64_t st = c.integer(i, &v)) return st;
  }
  o->columns_done = true;
  o->rows_done = true;
  end_record(c.s, o, "method");
  // A factoid is delivered at once. A data object is delivered here only if it feeds no graph and
  // is unbound or bound to a table renderer. Graph data waits for m_graph, and rows of an object
  // bound later are shown by m_bind.
  if (o->k == kind::factoid) {
    deliver_factoid(c.s, o);
  } else if (!o->graph_data && (!o->instance || o->instance->rend == renderer::table)) {
    // Rows that feed no graph are a table, with or without a template.
    deliver_table(c.s, o);
  }
  return 0;
}

// Leading empty elements are skipped. After that, the elements must come as name/value pairs, each
// value directly after its name, with empty elements allowed only between pairs. Example: [empty,
// name "n", value 10, empty, name "mean", value 2.5] gives two pairs. All pairs are checked before
// any is stored.
int64_t m_dynamic(call& c) {
  object* o = c.obj;
  if (o->k != kind::data && o->k != kind::factoid)
    return c.bad(-1, PLV_E_KIND, "only data and factoid objects have dynamic variables");
  std::vector<std::pair<std::string, value>> pairs;
  int64_t i = 0;
  for (; i < c.n; ++i)
    if (c.a[i].type != PLV_T_NONE) break;
  while (i < c.n) {
    if (c.a[i].attr != PLV_A_DYN_NAME)
      return c.bad(i, PLV_E_ARGUMENT, "a dynamic variable's name (attribute 311) is expected");
    // The value must be the very next element, not the next non-empty one.
    if (i + 1 >= c.n || c.a[i + 1].attr != PLV_A_VALUE)
      return c.bad(i, PLV_E_ARGUMENT, "the name is not followed by its value (attribute 287)");
    std::string name;
    value v;
    if (int64_t st = c.text(i, &name)) return st;
    if (name.empty()) return c.bad(i, PLV_E_ARGUMENT, "a dynamic variable needs a name");
    if (int64_t st = c.any_value(i + 1, &v)) return st;
    pairs.emplace_back(std::move(name), std::move(v));
    for (i += 2; i < c.n && c.a[i].type == PLV_T_NONE; ++i) {
    }
  }
  // Each pair is logged even when it replaces an earlier value. A name already set, compared
  // without regard to case, keeps its first position but takes the new value.
  for (auto& [name, v] : pairs) {
    c.s.log.write({{"rec", "dynamic"}, {"object", o->id}, {"name", clean_utf8(name)}, {"value", value_json(v)}});
    bool replaced = false;
    for (auto& d : o->dynamics)
      if (strcasecmp(d.first.c_str(), name.c_str()) == 0) {
        d.second = v;
        replaced = true;
      }
    if (!replaced) o->dynamics.emplace_back(name, v);
  }
  return 0;
}

// A row is a snapshot of the caller's value cells registered by m_column, read at the moment of
// this call. The cells must therefore hold the row's values when the row method is called.
int64_t m_row(call& c) {
  object* o = c.obj;
  if (o->k != kind::data) return c.bad(-1, PLV_E_KIND, "rows are emitted on data objects");
  if (!o->columns_done) return c.bad(-1, PLV_E_STATE, "a row before the column definitions ended");
  if (o->rows_done) return c.bad(-1, PLV_E_STATE, "a row after the rows ended");
  // The text objects first, so a bad cell adds nothing to any column.
  for (const column& col : o->columns) {
    if (col.type != 66) continue;
    const plv_text* p = *static_cast<plv_text* const*>(col.cell);
    if (p && !find_text(c.s, p))
      return c.bad(-1, PLV_E_OBJECT, "the cell of column " + col.name + " does not hold a text object of this session");
  }
  for (column& col : o->columns) {
    switch (col.type) {
      case 5: col.nums.push_back(*static_cast<const double*>(col.cell)); break;
      // An int32 cell widens to double exactly, so integer columns share the nums vector with
      // doubles.
      case 3: col.nums.push_back(*static_cast<const int32_t*>(col.cell)); break;
      case 6: {
        // A character cell holds width bytes, checked from 1 to kMaxLabelWidth when the column was
        // defined. It is cut at its first NUL and then trimmed at the end, like text elements.
        std::string t(static_cast<const char*>(col.cell), static_cast<size_t>(col.width));
        size_t nul = t.find('\0');
        if (nul != std::string::npos) t.erase(nul);
        t.resize(trim_end(t).size());
        col.texts.push_back(std::move(t));
        break;
      }
      case 66: {
        // A null handle gives an empty text; the first loop has already rejected handles that name
        // no live text object.
        const text_object* t = find_text(c.s, *static_cast<plv_text* const*>(col.cell));
        col.texts.push_back(t ? t->text : std::string());
        break;
      }
    }
  }
  // at is the new row's index from 0, while the transcript's "row" is nrows after the increment,
  // counting from 1.
  size_t at = static_cast<size_t>(o->nrows++);
  // JSON for a row is built only while the transcript is open, because rows are the most frequent
  // call; call_record writes no second record for them.
  if (c.s.log.active()) {
    // The values in column order, and again by column name.
    json vals = json::array(), cells = json::object();
    for (const column& col : o->columns) {
      json v = value_json(col.at(at));
      if (!col.name.empty()) cells[clean_utf8(col.name)] = v;
      vals.push_back(std::move(v));
    }
    c.s.log.write({{"rec", "row"}, {"object", o->id}, {"object_path", o->object_path},
                   {"row", o->nrows}, {"values", std::move(vals)}, {"cells", std::move(cells)}});
  }
  return 0;
}

// A column needs a type and a value cell; a character column also needs a width. Columns can be
// added only before the definitions end, and each column's transcript index is its position from
// 0.
int64_t m_column(call& c) {
  object* o = c.obj;
  if (o->k != kind::data) return c.bad(-1, PLV_E_KIND, "only data objects have columns");
  if (o->columns_done) return c.bad(-1, PLV_E_STATE, "a column after the column definitions ended");
  column col;
  bool has_type = false;
  int64_t cell_at = -1;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_COLTYPE:
        st = c.integer(i, &col.type);
        // The type's value is checked only after it has read as an integer, so a wrong element
        // type is reported as such first.
        if (!st && col.type != 5 && col.type != 3 && col.type != 6 && col.type != 66)
          return c.bad(i, PLV_E_ARGUMENT, "column data type " + std::to_string(col.type) + " is not 3, 5, 6 or 66");
        has_type = true;
        break;
      case PLV_A_NAME: st = c.text(i, &col.name); break;
      case PLV_A_LABEL: st = c.text(i, &col.label); break;
      case PLV_A_WIDTH: st = c.integer(i, &col.width); break;
      case PLV_A_CELL:
        if (e.type != PLV_T_CELL) return c.bad_type(i, "a value cell (type 17)");
        if (!e.v.cell) return c.bad(i, PLV_E_ARGUMENT, "the value cell is a null address");
        col.cell = e.v.cell;
        cell_at = i;
        break;
      default: break;
    }
    if (st) return st;
  }
  if (!has_type) return c.bad(-1, PLV_E_ARGUMENT, "no column data type (attribute 103)");
  if (cell_at < 0) return c.bad(-1, PLV_E_ARGUMENT, "no value cell (attribute 285)");
  if (col.type == 6 && (col.width < 1 || col.width > kMaxLabelWidth))
    return c.bad(-1, PLV_E_ARGUMENT, "a character column needs a width from 1 to 32767 (attribute 289), not " + std::to_string(col.width));
  c.s.log.write({{"rec", "column"},
                 {"object", o->id},
                 {"index", o->columns.size()},
                 {"name", clean_utf8(col.name)},
                 {"label", clean_utf8(col.label)},
                 {"type", col.type},
                 {"width", col.width}});
  o->columns.push_back(std::move(col));
  return 0;
}

// The width and group-flag elements are type-checked, but their values are not used.
int64_t m_group(call& c) {
  std::string name, path, label;
  int64_t slot = -1;
  int32_t v;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_SLOT:
        if (e.type != PLV_T_OBJECT) return c.bad_type(i, "an object slot (type 12)");
        slot = i;
        break;
      case PLV_A_NAME: st = c.text(i, &name); break;
      case PLV_A_PATH: st = c.text(i, &path); break;
      case PLV_A_LABEL: st = c.text(i, &label); break;
      case PLV_A_WIDTH: st = c.integer(i, &v); break;
      case PLV_A_GROUP_FLAG: st = c.flag(i, &v); break;
      default: break;
    }
    if (st) return st;
  }
  // Checked before the group is made, so a failed call opens nothing.
  if (slot < 0) return c.bad(-1, PLV_E_ARGUMENT, "no element receives the group (attribute 144)");
  object* g = new_object(c.s, kind::group, &classes().group, c.obj);
  g->name = name;
  g->path = path;
  g->label = label;
  g->open = true;
  // Computed before the group joins the open list, so the path lists the groups around it and then
  // its own name.
  g->object_path = path_of(c.s, g);
  // The open list has the innermost group last; close_group pops from the end, and the report's
  // section counts the groups it has open.
  c.s.groups.push_back(g);
  c.a[slot].v.object = g->face;
  json r = object_record(g);
  r["event"] = "open";
  c.s.log.write(r);
  const std::string& heading = !label.empty() ? label : name;
  // The heading is the label, or the name when the label is empty.
  report_part(c.s, g, "<section class=\"group\">\n<h3>" + xml_escape(heading) + "</h3>\n");
  if (g->section >= 0 && g->section < static_cast<int64_t>(c.s.sections.size()))
    ++c.s.sections[static_cast<size_t>(g->section)].open_groups;
  return 0;
}

// Labels of a matrix table: n labels of `width` bytes, `stride` bytes apart.
std::vector<std::string> labels_from(const char* p, int32_t n, int32_t stride, int32_t width) {
  std::vector<std::string> out;
  for (int32_t k = 0; k < n; ++k) {
    if (!p) {
      out.push_back(std::to_string(k + 1));
      continue;
    }
    std::string t(p + static_cast<size_t>(k) * static_cast<size_t>(stride), static_cast<size_t>(width));
    size_t nul = t.find('\0');
    if (nul != std::string::npos) t.erase(nul);
    out.emplace_back(trim_both(t));
  }
  return out;
}

int64_t m_matrix(call& c) {
  matrix_table m;
  const char* row_labels = nullptr;
  const char* col_labels = nullptr;
  // -1 marks a stride or width that was not given; settle fills it in or rejects it.
  int32_t rstride = -1, rwidth = -1, cstride = -1, cwidth = -1, ignored;
  bool has_rows = false, has_cols = false;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_TEMPLATE: st = c.text(i, &m.template_name); break;
      case PLV_A_NAME: st = c.text(i, &m.name); break;
      case PLV_A_LABEL: st = c.text(i, &m.label); break;
      case PLV_A_LABEL2: st = c.text(i, &m.label2); break;
      case PLV_A_MTX_VALUES:
        if (e.type != PLV_T_DOUBLES) return c.bad_type(i, "an array of doubles (type 11)");
        m.values = e.v.f64s;
        break;
      case PLV_A_MTX_NROWS: st = c.integer(i, &m.nrows); has_rows = true; break;
      case PLV_A_MTX_NCOLS: st = c.integer(i, &m.ncols); has_cols = true; break;
      case PLV_A_MTX_ROWLABELS:
        if (e.type != PLV_T_CHARS) return c.bad_type(i, "character data (type 6)");
        row_labels = e.v.chars;
        break;
      case PLV_A_MTX_COLLABELS:
        if (e.type != PLV_T_CHARS) return c.bad_type(i, "character data (type 6)");
        col_labels = e.v.chars;
        break;
      case PLV_A_MTX_ROWLABEL_STRIDE: st = c.integer(i, &rstride); break;
      case PLV_A_MTX_ROWLABEL_WIDTH: st = c.integer(i, &rwidth); break;
      case PLV_A_MTX_COLLABEL_STRIDE: st = c.integer(i, &cstride); break;
      case PLV_A_MTX_COLLABEL_WIDTH: st = c.integer(i, &cwidth); break;
      // These attributes are type-checked as integers, but their values are not used.
      case PLV_A_MTX_278: case PLV_A_MTX_280: case PLV_A_MTX_366: case PLV_A_MTX_371:
        st = c.integer(i, &ignored);
        break;
      default: break;
    }
    if (st) return st;
  }
  if (!has_rows || !has_cols) return c.bad(-1, PLV_E_ARGUMENT, "the numbers of rows and columns (attributes 390, 391) are required");
  // The product is taken in 64 bits, so 100000 by 100000 gives 10^10 and is refused instead of
  // wrapping around.
  if (m.nrows < 0 || m.ncols < 0 ||
      static_cast<int64_t>(m.nrows) * m.ncols > kMaxMatrixCells)
    return c.bad(-1, PLV_E_ARGUMENT, "a matrix of " + std::to_string(m.nrows) + " by " + std::to_string(m.ncols) + " cells cannot be shown");
  // Values are required only when the matrix has cells; a matrix with 0 rows or 0 columns may come
  // without them.
  if (m.nrows > 0 && m.ncols > 0 && !m.values) return c.bad(-1, PLV_E_ARGUMENT, "no matrix values (attribute 389)");
  // A single width serves as both the spacing and the width of the labels.
  auto settle = [&](int32_t& stride, int32_t& width, const char* p, const char* what) -> int64_t {
    // A missing stride takes the width and a missing width takes the stride: stride 12 alone gives
    // width 12, and width 16 with stride 12 becomes width 12. With neither given but label data
    // present, both stay -1 and the call fails.
    if (stride < 0) stride = width;
    if (width < 0) width = stride;
    // Without label data the stride and width are not checked, because labels_from numbers the
    // labels.
    if (!p) return 0;
    if (stride < 0 || width < 0 || stride > kMaxLabelWidth || width > kMaxLabelWidth)
      return c.bad(-1, PLV_E_ARGUMENT, std::string(what) + " need a width from 0 to 32767");
    if (width > stride) width = stride;  // a label never reads into the next one
    return 0;
  };
  if (int64_t st = settle(rstride, rwidth, row_labels, "row labels")) return st;
  if (int64_t st = settle(cstride, cwidth, col_labels, "column labels")) return st;
  m.row_labels = labels_from(row_labels, m.nrows, rstride, rwidth);
  m.col_labels = labels_from(col_labels, m.ncols, cstride, cwidth);
  // A matrix table is delivered at once from the caller's memory; no output object is made for it.
  deliver_matrix(c.s, c.obj, m);
  return 0;
}

// The first unnamed object element is the slot that receives the instance, and the second names
// the data object; later unnamed object elements are type-checked and otherwise ignored. A data
// object can be bound only once.
int64_t m_bind(call& c) {
  int64_t out_slot = -1;
  object* data = nullptr;
  std::string tmpl;
  bool has_template = false;
  int32_t graph_flag = 0;
  int64_t* handle_cell = nullptr;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_NONE:
        if (e.type != PLV_T_OBJECT) return c.bad_type(i, "an object (type 12)");
        // The first unnamed object element receives the instance, the second
        // names the data object.
        if (out_slot < 0) {
          out_slot = i;
        } else if (!data) {
          object* o = find_object(c.s, e.v.object);
          if (!o) return c.bad(i, PLV_E_OBJECT, "not an output object of this session (or one whose step has ended)");
          if (o->k != kind::data) return c.bad(i, PLV_E_KIND, std::string("a ") + kind_name(o->k) + " object cannot be bound to a template");
          data = o;
        }
        break;
      case PLV_A_TEMPLATE: st = c.text(i, &tmpl); has_template = true; break;
      case PLV_A_GRAPH_DATA: st = c.flag(i, &graph_flag); break;
      case PLV_A_HANDLE:
        if (e.type != PLV_T_HANDLE) return c.bad_type(i, "a handle cell (type 67)");
        handle_cell = e.v.handle;
        break;
      default: break;
    }
    if (st) return st;
  }
  if (out_slot < 0 || !data) return c.bad(-1, PLV_E_ARGUMENT, "an instance slot and a data object (two unnamed type 12 elements) are required");
  if (!has_template || tmpl.empty()) return c.bad(-1, PLV_E_ARGUMENT, "no template name (attribute 339)");
  if (data->instance) return c.bad(-1, PLV_E_STATE, "data object " + data->name + " is bound already");
  renderer r = renderer::table;
  bool known = template_renderer(tmpl, &r);
  // Factoid and matrix templates bound to a data object are shown as a table. An unknown template
  // also stays table, and the bind record marks it with template_known false.
  if (known && (r == renderer::factoid || r == renderer::matrix)) r = renderer::table;
  // A graph flag, a phantom template or a graph template makes the data graph data. It gets a
  // handle from next_handle, which is never reused and is registered in handles for m_graph to
  // find. The handle is written to the handle cell when one was given.
  if (graph_flag || r == renderer::phantom || is_graph_renderer(r)) {
    r = renderer::phantom;
    data->graph_data = true;
    data->handle = c.s.next_handle++;
    c.s.handles[data->handle] = data;
    if (handle_cell) *handle_cell = data->handle;
  }
  object* inst = new_object(c.s, kind::instance, &classes().instance, c.obj);
  inst->bound = data;
  inst->rend = r;
  inst->template_name = tmpl;
  data->instance = inst;
  data->template_name = tmpl;
  c.a[out_slot].v.object = inst->face;
  json rec = {{"rec", "bind"}, {"instance", inst->id}, {"data", data->id},
              {"template", clean_utf8(tmpl)}, {"renderer", renderer_name(r)}};
  if (data->graph_data) rec["handle"] = data->handle;
  if (!known) rec["template_known"] = false;
  c.s.log.write(rec);
  // Rows that ended before the binding are shown now.
  if (data->rows_done && !data->graph_data && !data->rendered) deliver_table(c.s, data);
  return 0;
}

// The first non-empty element must name a live instance object. Closing only marks the instance
// and records it, and closing the same instance twice is a state error.
int64_t m_close(call& c) {
  object* inst = nullptr;
  int64_t found = -1;
  for (int64_t i = 0; i < c.n; ++i)
    if (c.a[i].type != PLV_T_NONE) {
      found = i;
      break;
    }
  if (found < 0) return c.bad(-1, PLV_E_ARGUMENT, "no instance to close");
  if (int64_t st = c.object_in(found, kind::instance, &inst)) return st;
  if (inst->closed) return c.bad(found, PLV_E_STATE, "the instance is closed already");
  inst->closed = true;
  c.s.log.write({{"rec", "close"}, {"instance", inst->id}, {"by", "method"}});
  return 0;
}

// A request to show the title again is only recorded in the transcript.
int64_t m_title_again(call& c) {
  c.s.log.write({{"rec", "title_again"}, {"manager", c.obj->id}});
  return 0;
}

// The title element is required, but an empty title is allowed. An empty title clears both show
// flags; any other sets both, so the listing and the report each still have to show it.
int64_t m_title(call& c) {
  std::string title;
  bool has_title = false;
  int32_t v;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_PROC_TITLE: st = c.text(i, &title); has_title = true; break;
      // These attributes are type-checked, but their values are not used.
      case PLV_A_TITLE_440: case PLV_A_OPEN_MODE: st = c.integer(i, &v); break;
      case PLV_A_TITLE_2558: st = c.flag(i, &v); break;
      default: break;
    }
    if (st) return st;
  }
  if (!has_title) return c.bad(-1, PLV_E_ARGUMENT, "no title (attribute 577)");
  c.obj->title = title;
  c.obj->title_listing = c.obj->title_report = !title.empty();
  c.s.log.write({{"rec", "title"}, {"manager", c.obj->id}, {"text", clean_utf8(title)}});
  return 0;
}

// The template must name a graph renderer of this host, and every handle in the list must belong
// to graph data of this session. All handles are resolved before anything is drawn, so an unknown
// handle draws nothing.
int64_t m_graph(call& c) {
  std::string name, label, tmpl;
  bool has_template = false;
  int64_t list_at = -1;
  for (int64_t i = 0; i < c.n; ++i) {
    const plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    int64_t st = 0;
    switch (e.attr) {
      case PLV_A_NAME: st = c.text(i, &name); break;
      case PLV_A_LABEL: st = c.text(i, &label); break;
      case PLV_A_TEMPLATE: st = c.text(i, &tmpl); has_template = true; break;
      case PLV_A_DATA_HANDLES:
        if (e.type != PLV_T_LIST) return c.bad_type(i, "a list of handles (type 27)");
        list_at = i;
        break;
      default: break;
    }
    if (st) return st;
  }
  if (!has_template) return c.bad(-1, PLV_E_ARGUMENT, "no graph template (attribute 339)");
  renderer r;
  if (!template_renderer(tmpl, &r) || !is_graph_renderer(r))
    return c.bad(-1, PLV_E_TEMPLATE, "\"" + tmpl + "\" is not a graph template of this host");
  if (list_at < 0) return c.bad(-1, PLV_E_ARGUMENT, "no data handles (attribute 2829)");
  const plv_arg& l = c.a[list_at];
  size_t count = l.v.n.count;
  // A handle list carries its count in v.n.count and its int64 handles at x.ptr, like a type 20
  // text.
  const int64_t* hs = static_cast<const int64_t*>(l.x.ptr);
  if (count == 0 || !hs) return c.bad(list_at, PLV_E_ARGUMENT, "the graph has no data handles");
  std::vector<object*> data;
  for (size_t k = 0; k < count; ++k) {
    auto it = c.s.handles.find(hs[k]);
    if (it == c.s.handles.end())
      return c.bad(list_at, PLV_E_OBJECT, "handle " + std::to_string(hs[k]) + " is not the handle of a graph's data in this session");
    data.push_back(it->second);
  }
  json rec = {{"rec", "graph"}, {"manager", c.obj->id}, {"name", clean_utf8(name)},
              {"label", clean_utf8(label)}, {"template", clean_utf8(tmpl)},
              {"renderer", renderer_name(r)}};
  json ids = json::array();
  for (object* d : data) ids.push_back(d->id);
  rec["data"] = ids;
  // The graph is tied to the innermost open group, if any.
  if (!c.s.groups.empty()) rec["group"] = c.s.groups.back()->id;
  // The templates draw one data object; the first handle is the one drawn.
  deliver_graph(c.s, c.obj, r, name, label, tmpl, data.front(), &rec);
  c.s.log.write(rec);
  return 0;
}

// ---- groups --------------------------------------------------------------------

void close_group(session& s, object* g, const char* by) {
  // Example: with groups A, B and C open (C innermost), closing B pops C, then B, and leaves A
  // open. Each group popped writes a close record and ends its HTML section in the report.
  if (!g->open) return;
  // Groups nest; closing one closes the groups opened inside it.
  while (!s.groups.empty()) {
    object* t = s.groups.back();
    s.groups.pop_back();
    t->open = false;
    s.log.write({{"rec", "group"}, {"id", t->id}, {"event", "close"}, {"by", by}});
    report_part(s, t, "</section>\n");
    if (t->section >= 0 && t->section < static_cast<int64_t>(s.sections.size()))
      --s.sections[static_cast<size_t>(t->section)].open_groups;
    if (t == g) break;
  }
  g->open = false;
}

// ---- entries -------------------------------------------------------------------

json args_json(session& s, const plv_arg* a, int64_t n) {
  // One JSON entry per element with attribute, type, their names when known, and a value read by
  // type. A text with a null address and a nonzero length gets no value. Text objects also give
  // their catalogue group and number, and objects give their id only when live.
  json out = json::array();
  for (int64_t i = 0; i < n; ++i) {
    const plv_arg& e = a[i];
    json r = {{"attr", e.attr}, {"type", e.type}};
    if (const char* role = attribute_role(e.attr)) r["role"] = role;
    if (const char* kind = type_kind(e.type)) r["kind"] = kind;
    switch (e.type) {
      case PLV_T_INT: r["value"] = e.v.i32; break;
      case PLV_T_DOUBLE: r["value"] = value_json(value::of_number(e.v.f64)); break;
      case PLV_T_FLAG: r["value"] = e.x.flag; break;
      case PLV_T_TEXT:
        // Text is read the same way text() reads it (NUL cut, then end trim), so the transcript
        // shows what a method saw.
        if (e.x.ptr || !e.v.n.count) {
          std::string t = e.x.ptr ? std::string(static_cast<const char*>(e.x.ptr), e.v.n.count) : std::string();
          size_t nul = t.find('\0');
          if (nul != std::string::npos) t.erase(nul);
          t.resize(trim_end(t).size());
          r["value"] = clean_utf8(t);
        }
        break;
      case PLV_T_TEXTOBJ:
        if (const text_object* t = find_text(s, e.v.text)) {
          r["value"] = clean_utf8(t->text);
          if (t->group >= 0) r["message"] = {t->group, t->number};
        }
        break;
      case PLV_T_OBJECT:
        if (object* o = find_object(s, e.v.object)) r["object"] = o->id;
        break;
      case PLV_T_LIST:
        if (e.x.ptr) {
          json h = json::array();
          for (size_t k = 0; k < e.v.n.count; ++k) h.push_back(static_cast<const int64_t*>(e.x.ptr)[k]);
          r["value"] = h;
        }
        break;
      case PLV_T_HANDLE:
        if (e.v.handle) r["value"] = *e.v.handle;
        break;
      default:
        break;
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Rows are recorded as rows; every other call is recorded with its elements
// as they stand after the call (objects and handles it wrote included).
void call_record(session& s, const object* o, int32_t method, const plv_arg* a, int64_t n,
                 int64_t status) {
  // Row calls are skipped because m_row writes its own row record.
  if (!s.log.active() || method == PLV_M_ROW) return;
  json r = {{"rec", "call"}, {"object", o ? json(o->id) : json(nullptr)}, {"method", method},
            {"method_name", method_name(method)}};
  if (o) r["class"] = o->face->cls->name;
  if (o && !o->object_path.empty()) r["object_path"] = o->object_path;
  // Elements are listed only when the count is within bounds and there is an address; otherwise an
  // empty list is written.
  r["elements"] = a && n > 0 && n <= kMaxElements ? args_json(s, a, n) : json::array();
  r["status"] = status;
  s.log.write(r);
}

// Nothing thrown inside the host reaches the product: it becomes a status.
int64_t guarded(call& c, int64_t (*fn)(call&)) {
  try {
    return fn(c);
  } catch (const std::bad_alloc&) {
    return c.bad(-1, PLV_E_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return c.bad(-1, PLV_E_INTERNAL, e.what());
  }
}

// Takes the session lock, resolves the object, checks the element count, dispatches on value as
// the method id, records the call and returns the status. Dispatch ignores the object's class, so
// only the methods that check the object's kind refuse a wrong object. The recursive mutex lets
// the same thread take the lock again.
int64_t method_entry(plv_object* p, void*, int64_t value, int64_t count, plv_arg* a,
                     const plv_method*) {
  session& s = the_session();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  object* o = find_object(s, p);
  // The method id is the low 32 bits of value.
  int32_t id = static_cast<int32_t>(value);
  int64_t st;
  if (!o) {
    st = fail(PLV_E_OBJECT, "method " + std::to_string(id) + " called on something that is not an output object of this session");
  } else if (count < 0 || count > kMaxElements || (count > 0 && !a)) {
    st = fail(PLV_E_ARGUMENT, "method " + std::to_string(id) + ": " + std::to_string(count) + " elements" + (a ? "" : " at a null address"));
    // With a bad count the elements are not read, so the call record lists none.
    a = nullptr;
    count = 0;
  } else {
    call c{s, o, id, a, count};
    switch (id) {
      case PLV_M_OPEN: st = guarded(c, m_open); break;
      case PLV_M_FACT: st = guarded(c, m_fact); break;
      case PLV_M_END_COLUMNS: st = guarded(c, m_end_columns); break;
      case PLV_M_END_ROWS: st = guarded(c, m_end_rows); break;
      case PLV_M_GROUP: st = guarded(c, m_group); break;
      case PLV_M_DYNAMIC: st = guarded(c, m_dynamic); break;
      case PLV_M_ROW: st = guarded(c, m_row); break;
      case PLV_M_COLUMN: st = guarded(c, m_column); break;
      case PLV_M_MATRIX: st = guarded(c, m_matrix); break;
      case PLV_M_BIND: st = guarded(c, m_bind); break;
      case PLV_M_CLOSE: st = guarded(c, m_close); break;
      case PLV_M_TITLE_AGAIN: st = guarded(c, m_title_again); break;
      case PLV_M_TITLE: st = guarded(c, m_title); break;
      case PLV_M_GRAPH: st = guarded(c, m_graph); break;
      default: st = fail(PLV_E_NOT_FOUND, "method " + std::to_string(id) + " has no implementation"); break;
    }
  }
  // A failure while writing the record does not change the status returned.
  try {
    call_record(s, o, id, a, count, st);
  } catch (const std::exception&) {
    // The record is lost; the call's own result stands.
  }
  return st;
}

// Every element is processed even after one fails, and the status returned is that of the last
// failure. The query attribute is answered in place: its flag becomes 1 when the session makes a
// report, else 0.
int64_t slot_query(call& c) {
  int64_t st = 0;
  for (int64_t i = 0; i < c.n; ++i) {
    plv_arg& e = c.a[i];
    if (e.type == PLV_T_NONE) continue;
    if (e.type != PLV_T_FLAG) {
      st = c.bad_type(i, "a query (type 13)");
      continue;
    }
    if (e.attr == PLV_A_QUERY_1334) e.x.flag = c.s.report ? 1 : 0;
    else st = c.bad(i, PLV_E_ARGUMENT, "the host answers no query of this attribute");
  }
  return st;
}

// Only an open group can be closed through slot B; close_group also closes the groups opened
// inside it.
int64_t slot_close(call& c) {
  if (c.obj->k != kind::group) return c.bad(-1, PLV_E_KIND, "only a group of graphs is closed through slot B");
  if (!c.obj->open) return c.bad(-1, PLV_E_STATE, "the group is closed already");
  close_group(c.s, c.obj, "slot");
  return 0;
}

// The slot is known from the data pointer, and value must be the slot's own value (query for A,
// close for B). The call is recorded as a "slot" record instead of a call record.
int64_t slot_entry(plv_object* p, void* data, int64_t value, int64_t count, plv_arg* a,
                   const plv_method*) {
  session& s = the_session();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  object* o = find_object(s, p);
  bool slot_a = data == &kSlotA;
  int32_t tag = slot_a ? -1 : -2;  // how slot calls appear in the transcript
  int64_t st;
  if (!o) {
    st = fail(PLV_E_OBJECT, "a fixed slot called on something that is not an output object of this session");
  } else if (count < 0 || count > kMaxElements || (count > 0 && !a)) {
    st = fail(PLV_E_ARGUMENT, "fixed slot: " + std::to_string(count) + " elements" + (a ? "" : " at a null address"));
    a = nullptr;
    count = 0;
  } else {
    call c{s, o, tag, a, count};
    if (slot_a && value == PLV_SLOT_QUERY) st = guarded(c, slot_query);
    else if (!slot_a && value == PLV_SLOT_CLOSE) st = guarded(c, slot_close);
    else st = fail(PLV_E_ARGUMENT, std::string("fixed slot ") + (slot_a ? "A" : "B") + " does nothing with the value " + std::to_string(value));
  }
  try {
    if (s.log.active()) {
      json r = {{"rec", "slot"}, {"object", o ? json(o->id) : json(nullptr)},
                {"slot", slot_a ? "A" : "B"}, {"value", value}};
      r["elements"] = a && count > 0 ? args_json(s, a, count) : json::array();
      r["status"] = st;
      s.log.write(r);
    }
  } catch (const std::exception&) {
    // The record is lost; the call's own result stands.
  }
  return st;
}

}  // namespace

// Exposes the namespace-local close_group to the rest of the host.
void close_open_group(session& s, object* g, const char* by) { close_group(s, g, by); }

}  // namespace zok::plv

using namespace zok::plv;

// Each call makes a new root object and a new report section for the current step, numbered by the
// session's step count. The root's section index is that section's position. The second parameter
// is not used. Only std::bad_alloc is caught, and then *root is set to null.
int32_t xobinit(plv_object** root, int32_t) {
  if (!root) return fail(PLV_E_ARGUMENT, "xobinit: no place for the root object");
  try {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure_step_hook();
    object* o = new_object(s, kind::root, &classes().root, nullptr);
    host_step* step = current_step();
    // Flushed before the section is added, so lines the step printed earlier go to the section
    // before this one.
    flush_listing(s);  // lines the step printed before its first output object
    section sec;
    sec.step_name = step ? step->name : "";
    sec.step_serial = s.step_serial;
    s.sections.push_back(std::move(sec));
    // The new section is the last, so its index is size - 1.
    o->section = static_cast<int64_t>(s.sections.size()) - 1;
    json r = object_record(o);
    if (step) r["step"] = step->name;
    s.log.write(r);
    *root = o->face;
    return 0;
  } catch (const std::bad_alloc&) {
    *root = nullptr;
    return fail(PLV_E_MEMORY, "xobinit: out of memory");
  }
}
