// Output objects: method lookup through the class chain, argument elements and
// the procedure's output set-up.
#include "copula/output_objects.h"

#include <cstdint>
#include <cstring>

#include "copula/message_group.h"
#include "zok/log.h"

namespace {

// A class chain longer than this is taken as damaged (a parent loop) rather
// than walked for ever.
constexpr int kMaxClassDepth = 64;

// PLV_E_NOT_FOUND widened to the 64-bit return type that wobmth and wobslt share, so every lookup
// failure returns the same value.
constexpr int64_t not_found() { return static_cast<int64_t>(PLV_E_NOT_FOUND); }

// Zeroes the whole element before setting attribute and type, so any union member a typed setter
// does not write reads as zero.
void put(plv_arg* e, uint16_t attr, uint16_t type) {
  std::memset(e, 0, sizeof *e);
  e->attr = attr;
  e->type = type;
}

// The set-up sequence's title elements: the first is left empty on purpose.
void title_elements(plv_arg* e, plv_text* title) {
  // Clears all five elements, which leaves the first one with zero attribute and type.
  wobclr(e, 5);
  wobint(&e[1], PLV_A_TITLE_440, 1);
  wobflg(&e[2], PLV_A_TITLE_2558, 1);
  wobint(&e[3], PLV_A_OPEN_MODE, -1);
  wobtxo(&e[4], PLV_A_PROC_TITLE, title);
}

}  // namespace

// Starts at cls, or at the object's own class when cls is null, and walks the parent chain for at
// most kMaxClassDepth levels. The first entry with a matching id decides, so a child's entry hides
// a parent's. A null object with a null class, or no match, gives not_found.
int64_t wobmth(plv_object* object, const plv_class* cls, int32_t id, int32_t count,
               plv_arg* elements) {
  if (!cls) {
    if (!object) return not_found();
    cls = object->cls;
  }
  for (int depth = 0; cls && depth < kMaxClassDepth; ++depth, cls = cls->parent) {
    if (!cls->buckets) continue;
    // The bucket is the id masked by the class mask, so id 37 with mask 15 picks bucket 5.
    uint32_t index = static_cast<uint32_t>(id) & cls->mask;
    for (const plv_method_entry* e = cls->buckets[index]; e; e = e->next) {
      if (e->id != id) continue;
      const plv_method* m = e->method;
      // A matching entry with no callable method ends the search here; parent classes are not
      // tried.
      if (!m || !m->fn) return not_found();
      return m->fn(object, e->data, static_cast<int64_t>(m->value), static_cast<int64_t>(count),
                   elements, m);
    }
  }
  return not_found();
}

// Calls one of the class's two fixed slots directly, with no walk up the chain. Only slots 0 and 1
// are accepted; any other slot, or a slot left unset, gives not_found.
int64_t wobslt(plv_object* object, int32_t slot, int32_t value, int32_t count,
               plv_arg* elements) {
  if (!object || !object->cls || (slot != 0 && slot != 1)) return not_found();
  const plv_class* cls = object->cls;
  const plv_method* m = slot == 0 ? cls->slot_a : cls->slot_b;
  void* data = slot == 0 ? cls->slot_a_data : cls->slot_b_data;
  if (!m || !m->fn) return not_found();
  return m->fn(object, data, static_cast<int64_t>(value), static_cast<int64_t>(count), elements, m);
}

void wobclr(plv_arg* elements, int32_t count) {
  if (elements && count > 0) std::memset(elements, 0, sizeof *elements * static_cast<size_t>(count));
}

void wobint(plv_arg* e, uint16_t attr, int32_t value) {
  put(e, attr, PLV_T_INT);
  e->v.i32 = value;
}

void wobdbl(plv_arg* e, uint16_t attr, double value) {
  put(e, attr, PLV_T_DOUBLE);
  e->v.f64 = value;
}

void wobchr(plv_arg* e, uint16_t attr, const char* chars) {
  put(e, attr, PLV_T_CHARS);
  e->v.chars = chars;
}

void wobvec(plv_arg* e, uint16_t attr, const double* values) {
  put(e, attr, PLV_T_DOUBLES);
  e->v.f64s = values;
}

void wobobj(plv_arg* e, uint16_t attr, plv_object* object) {
  put(e, attr, PLV_T_OBJECT);
  e->v.object = object;
}

void wobflg(plv_arg* e, uint16_t attr, int32_t flag) {
  put(e, attr, PLV_T_FLAG);
  e->x.flag = flag;
}

void wobcel(plv_arg* e, uint16_t attr, void* cell) {
  put(e, attr, PLV_T_CELL);
  e->v.cell = cell;
}

void wobstr(plv_arg* e, uint16_t attr, const char* text, int32_t len) {
  put(e, attr, PLV_T_TEXT);
  // A negative length means the text is measured up to its terminator; a null text then counts as
  // empty.
  if (len < 0) len = text ? static_cast<int32_t>(std::strlen(text)) : 0;
  // The length field holds 16 bits; a longer text is cut rather than wrapped.
  e->v.n.count = static_cast<uint16_t>(len > 0xFFFF ? 0xFFFF : len);
  e->x.ptr = text;
}

void woblst(plv_arg* e, uint16_t attr, const int64_t* handles, int32_t n) {
  put(e, attr, PLV_T_LIST);
  // The count is clamped to 0..65535, so -3 gives 0 and 70000 gives 65535.
  e->v.n.count = static_cast<uint16_t>(n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : n);
  e->x.ptr = handles;
}

void wobtxo(plv_arg* e, uint16_t attr, plv_text* text) {
  put(e, attr, PLV_T_TEXTOBJ);
  e->v.text = text;
}

void wobhdl(plv_arg* e, uint16_t attr, int64_t* cell) {
  put(e, attr, PLV_T_HANDLE);
  e->v.handle = cell;
}

// Initialises the root, opens a manager through the root's OPEN method, sets the procedure title
// and asks the manager's query slot for a flag. Both out pointers are nulled first, so *manager
// stays null on any failure.
int32_t wobinit(plv_object** root, plv_object** manager, int32_t* answer) {
  *root = nullptr;
  *manager = nullptr;
  int32_t rc = xobinit(root, 0);
  if (rc < 0) {
    xprrlog(0, rc);
    return rc;
  }

  plv_arg open[4];
  wobstr(&open[0], PLV_A_FAMILY, "plv", 3);
  wobstr(&open[1], PLV_A_KIND, "manager", 7);
  // The OPEN method fills this element's object with the new manager, which is read back below.
  wobobj(&open[2], PLV_A_SLOT, nullptr);
  wobint(&open[3], PLV_A_MSG_GROUP, COPULA_MESSAGE_GROUP);
  int64_t st = wobmth(*root, nullptr, PLV_M_OPEN, 4, open);
  // A failure outside the 32-bit range still ends the step as a failure.
  if (st < 0) return st >= INT32_MIN ? static_cast<int32_t>(st) : PLV_E_INTERNAL;
  *manager = open[2].v.object;

  plv_arg title[5];
  title_elements(title, plvmsg(0, 1));
  // The title and query statuses are not checked; only a failed init or open returns non-zero.
  wobmth(*manager, nullptr, PLV_M_TITLE, 5, title);

  plv_arg query[1];
  wobflg(&query[0], PLV_A_QUERY_1334, 0);
  wobslt(*manager, 0, PLV_SLOT_QUERY, 1, query);
  // The flag starts at 0, so *answer is 0 unless the slot method writes the element.
  if (answer) *answer = query[0].x.flag;
  return 0;
}

// Calls TITLE_AGAIN first, then sets message number of group as the title, using the same five
// elements that wobinit uses.
void wobttl(plv_object* manager, int32_t group, int32_t number) {
  wobmth(manager, nullptr, PLV_M_TITLE_AGAIN, 0, nullptr);
  plv_arg title[5];
  title_elements(title, plvmsg(group, number));
  wobmth(manager, nullptr, PLV_M_TITLE, 5, title);
}
