// The object system: class modules, gates, instances and method calls, and
// the services a method handler calls (posargs, posend, posretd, pscpsnd,
// pscpscd, fmcomgt, virv2g).
//
// A call runs on the calling thread.  Its state (arguments, status area,
// result) lives in a record on the host's stack for the length of the call;
// the services find it through the thread's stack of running calls, so a
// call block or status field that outlived its call is refused, never
// written through.  Instance records are kept (ended) for the session, so an
// instance pointer a class kept by mistake still points at host memory.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/control.h"
#include "task/frames.h"
#include "zok/frame.h"
#include "zok/list.h"
#include "zok/log.h"
#include "zok/module.h"
#include "zok/object.h"

// The parent every loaded class's info names (see class_rec::info); posend accepts a null parent
// or this one and refuses any other with HOST_OBJ_NO_CLASS.
host_class_info host_base_class = {nullptr, 0, 0};

namespace {

// The group passed to every xpmlog call here; the numbers below are message ids within it, each
// followed in the call by the arguments listed beside it.
constexpr int kMessageGroup = 0;
constexpr int kMsgCountRange = 9400;  // method name, minimum, maximum, count given
constexpr int kMsgCountExact = 9401;  // method name, count expected, count given
constexpr int kMsgType = 9402;        // position, method name, type given, type asked for
constexpr int kMsgNoGate = 9403;      // method name, slot
constexpr int kMsgTermFailed = 9404;  // object id, handler result

// Upper bound on a class's method count, checked in load_class; a class must also offer at least
// two, slot 0 being init and slot 1 term.
constexpr int32_t kMaxMethods = 4096;
// A gate is this tag ORed with an index into registry::gates, so gate_handler can tell a host gate
// from any other value: for index 5 the gate is the tag | 5, and masking with kGateIndex gives
// back 5.
constexpr uint64_t kGateTag = 0x6A7E000000000000ull;  // above every user-space address
// The low 48 bits hold the gate index; virv2g refuses to grow the gate table past this many
// entries.
constexpr uint64_t kGateIndex = 0x0000FFFFFFFFFFFFull;

// One loaded class: its module stays loaded while the record lives, methods and status are filled
// by the class's entry through a host_class_record, and names holds one name per slot.
struct class_rec {
  int64_t id = 0;
  std::string name;
  zok_module module{};
  host_class_info info{&host_base_class, 0, 0};
  // methods.table holds count gates: slot 0 init, slot 1 term, the rest reachable through
  // zok_object_call.
  host_method_record methods{};
  // Written by the class entry; nonzero means the class refused to start.
  int32_t status = 0;
  std::vector<std::string> names;  // by slot
};

// One instance; ending only clears alive, so find_object stops returning it while pointers into
// instance stay valid until zok_objects_end_all.
struct object_rec {
  int64_t id = 0;
  class_rec* cls = nullptr;
  // instance.object always points at object; object.frame points at frame only when the instance
  // was made for a frame task.
  host_instance instance{};
  host_object object{};
  host_frame frame{};
  bool alive = true;
  // Raised and lowered by dispatch's in_call guard; zok_object_end refuses with HOST_OBJ_BUSY
  // while it is nonzero.
  int32_t calls = 0;  // calls on it in progress
};

struct registry {
  std::mutex lock;
  // Entries are nulled, never erased, so a gate index is never handed out twice and a stale gate
  // can only lead nowhere.
  std::vector<host_method_fn> gates;  // gate k calls gates[k]
  std::vector<std::unique_ptr<class_rec>> classes;
  std::map<int64_t, std::unique_ptr<object_rec>> objects;
  // Object ids start at 1 and are never reused, since ended records stay in objects.
  int64_t next_object = 1;
  // Objects with alive set: raised in zok_object_new, lowered when init fails or the object is
  // ended.
  int64_t live = 0;
  host_pool* pool = nullptr;  // the session pool of classes and their instances
};

registry& reg() {
  static auto* r = new registry;  // kept to the end: objects may be ended at exit
  return *r;
}

}  // namespace

// The host's record of a running call.
struct host_call_state {
  object_rec* object;
  int32_t slot;
  const zok_method_arg* args;
  int32_t n;
  // Given to the handler as call.status; pscpsnd and pscpscd write it only while this record is on
  // the thread's running stack.
  host_status_area area;
  // Backing store for area.text, whose text pointer dispatch sets here.
  char text[HOST_STATUS_TEXT_MAX];
  // Set by posretd; dispatch copies the flag and result into the caller's zok_method_result.
  bool result_set;
  double result;
};

namespace {

// Calls in progress on this thread, innermost last; a call made from inside a handler pushes on
// top, and dispatch's guard pops it on every exit path.
thread_local std::vector<host_call_state*> running;

// Matches call->host by identity against this thread's stack, so a call block kept past its call,
// or one from another thread, yields null.
host_call_state* running_call(const host_method_call* call) {
  if (!call || !call->host) return nullptr;
  for (host_call_state* s : running)
    if (s == call->host) return s;
  return nullptr;
}

// The running call on instance; null when call is not running or the
// instance is not its.
host_call_state* call_on(const host_method_call* call, const host_instance* instance) {
  // Also rejects a handler passing an instance other than the one the call was made on.
  host_call_state* s = running_call(call);
  return s && instance == &s->object->instance ? s : nullptr;
}

// The slot comes from a running call, and dispatch is only reached for slots below the method
// count, so the index lies within names.
const std::string& method_name(const host_call_state* s) {
  return s->object->cls->names[static_cast<size_t>(s->slot)];
}

const char* type_name(int32_t type) {
  switch (type) {
    case HOST_ARG_TEXT: return "a text";
    case HOST_ARG_NUMBER: return "a number";
    case HOST_ARG_INTEGER: return "an integer";
    case HOST_ARG_OBJECT: return "an object";
    default: return "of no known type";
  }
}

bool known_type(int32_t type) {
  return type == HOST_ARG_TEXT || type == HOST_ARG_NUMBER || type == HOST_ARG_INTEGER ||
         type == HOST_ARG_OBJECT;
}

// Slot 0 becomes "_init", slot 1 "_term", slot 7 "_method7".
std::string default_name(int32_t slot) {
  if (slot == 0) return "_init";
  if (slot == 1) return "_term";
  return "_method" + std::to_string(slot);
}

// Compares a stored name with caller text of the given length, ignoring trailing blanks and ASCII
// letter case: "_init  " with length 7 matches "_INIT". Null text or a negative length never
// matches.
bool same_name(const std::string& a, const char* b, int32_t length) {
  if (!b || length < 0) return false;
  size_t n = static_cast<size_t>(length);
  while (n > 0 && b[n - 1] == ' ') --n;
  if (n != a.size()) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// The session pool; made outside any step, so that the end of the step that
// happens to be running does not free what instances hold.
host_pool* session_pool(registry& r) {
  // Made once and kept until zok_objects_end_all destroys it.
  if (!r.pool) {
    host_gcb* g = zok_gcb();
    host_step* step = g->step;
    g->step = nullptr;
    r.pool = xmpoolc(65536, 65536, 0);
    g->step = step;
  }
  return r.pool;
}

// Runs class code with the session pool as the control block's pools.
class class_pools {
 public:
  // Saves both pool fields of the control block and points them at the given pool; the destructor
  // restores the saved values on every exit from the scope, exceptions included.
  explicit class_pools(host_pool* pool) : g_(zok_gcb()), pool_(g_->pool), pool2_(g_->pool2) {
    g_->pool = pool;
    g_->pool2 = pool;
  }
  ~class_pools() {
    g_->pool = pool_;
    g_->pool2 = pool2_;
  }
  class_pools(const class_pools&) = delete;
  class_pools& operator=(const class_pools&) = delete;

 private:
  host_gcb* g_;
  host_pool* pool_;
  host_pool* pool2_;
};

// Null for any value without the tag in its top 16 bits, an index never handed out, or a slot
// already nulled.
host_method_fn gate_handler(registry& r, host_gate gate) {
  if ((gate & ~kGateIndex) != kGateTag) return nullptr;
  uint64_t k = gate & kGateIndex;
  // Takes r.lock itself, so callers must not hold it.
  std::lock_guard<std::mutex> g(r.lock);
  return k < r.gates.size() ? r.gates[k] : nullptr;
}

size_t gate_count(registry& r) {
  std::lock_guard<std::mutex> g(r.lock);
  return r.gates.size();
}

// Linear search; ids are the 1-based positions assigned in load_class.
class_rec* find_class(registry& r, int64_t id) {
  std::lock_guard<std::mutex> g(r.lock);
  for (auto& c : r.classes)
    if (c->id == id) return c.get();
  return nullptr;
}

object_rec* find_object(registry& r, int64_t id) {
  std::lock_guard<std::mutex> g(r.lock);
  auto it = r.objects.find(id);
  // Ended objects stay in the map but are not found.
  return it != r.objects.end() && it->second->alive ? it->second.get() : nullptr;
}

// Formats the message into err when there is room, truncated to errcap, and returns code so a
// caller can fail in one statement.
int32_t fail(char* err, int32_t errcap, int32_t code, const char* fmt, ...) {
  if (err && errcap > 0) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(err, static_cast<size_t>(errcap), fmt, ap);
    va_end(ap);
  }
  return code;
}

// Calls method `slot` of object o through its gate.  0 when the handler ran.
int32_t dispatch(registry& r, object_rec* o, int32_t slot, const zok_method_arg* args, int32_t n,
                 zok_method_result* result) {
  class_rec* c = o->cls;
  // zok_object_call checks the slot against the method count; new and end use slots 0 and 1, which
  // load_class guarantees exist.
  host_method_fn handler = gate_handler(r, c->methods.table[slot]);
  const std::string& name = c->names[static_cast<size_t>(slot)];
  if (!handler) {
    xpmlog(kMessageGroup, kMsgNoGate, static_cast<int>(name.size()), name.data(), slot);
    return HOST_OBJ_NOT_GATE;
  }
  host_pool* pool = session_pool(r);
  if (!pool) return HOST_OBJ_NO_MEMORY;
  // Lives on this stack frame only for the call; the services find it through running and refuse
  // it once popped.
  host_call_state s{};
  s.object = o;
  s.slot = slot;
  s.args = args;
  s.n = n;
  s.area.text.text = s.text;
  s.area.text.capacity = HOST_STATUS_TEXT_MAX;
  s.area.object_id = static_cast<double>(o->id);

  host_method_call call{};
  // The call's task is whatever fmtskg reports for this thread, and its list context follows from
  // that task.
  call.ct.task = fmtskg();
  call.ct.list_context = zok::task::list_context_of(call.ct.task);
  call.ct.class_info = &c->info;
  call.status = &s.area;
  call.host = &s;
  const host_method_desc desc{name.data(), static_cast<int32_t>(name.size()), slot};

  // Pushes the call and counts it on the object on entry, and undoes both on exit even if the
  // handler throws.
  struct in_call {
    host_call_state* s;
    explicit in_call(host_call_state* st) : s(st) {
      running.push_back(s);
      ++s->object->calls;
    }
    ~in_call() {
      --s->object->calls;
      running.pop_back();
    }
    in_call(const in_call&) = delete;
    in_call& operator=(const in_call&) = delete;
  };
  int rc;
  {
    class_pools pools(pool);
    in_call guard(&s);
    // The handler's own result reaches the caller only as result->rc; dispatch returns HOST_OBJ_OK
    // whenever a handler ran.
    rc = handler(&call, &o->instance, &desc);
  }
  // Copies status number, status text and result out before s goes out of scope; the text is
  // NUL-terminated after its length, which pscpscd keeps at most HOST_STATUS_TEXT_MAX.
  if (result) {
    *result = zok_method_result{};
    result->rc = rc;
    result->status_set = s.area.number.set;
    result->status = s.area.number.value;
    result->text_set = s.area.text.set;
    result->text_length = s.area.text.length;
    std::memcpy(result->text, s.text, static_cast<size_t>(s.area.text.length));
    result->text[s.area.text.length] = '\0';
    result->result_set = s.result_set ? 1 : 0;
    result->result = s.result;
  }
  return HOST_OBJ_OK;
}

// A name already loaded returns its existing id without looking at path or names. Otherwise the
// module is loaded, its entry called with code 1 to fill methods and status, every method checked
// to be a host gate, and the record published.
int32_t load_class(const char* path, const char* name, const char* const* names,
                   int32_t name_count, int64_t* id, char* err, int32_t errcap) {
  if (id) *id = 0;
  if (!id || !name) return fail(err, errcap, HOST_OBJ_ARGUMENT, "no class name or no place for its id");
  registry& r = reg();
  {
    std::lock_guard<std::mutex> g(r.lock);
    for (auto& c : r.classes)
      if (c->name == name) {
        *id = c->id;
        return HOST_OBJ_OK;
      }
  }
  auto c = std::make_unique<class_rec>();
  c->name = name;
  char merr[512];
  int rc = path ? zok_module_load_file(path, name, &c->module, merr, sizeof merr)
                : zok_module_load(name, &c->module, merr, sizeof merr);
  if (rc != ZOK_MOD_OK) return fail(err, errcap, HOST_OBJ_NOT_LOADED, "%s", merr);
  // Unloads the module on every early return; cleared once the class is kept.
  struct unload_unless_kept {
    zok_module* m;
    ~unload_unless_kept() {
      if (m) zok_module_unload(m);
    }
  } unload{&c->module};

  if (c->module.program->kind != ZOK_PROGRAM_OTHER)
    return fail(err, errcap, HOST_OBJ_NO_CLASS, "module %s does not hold a class", name);
  host_class_record record{&c->methods, &c->status};
  auto entry = reinterpret_cast<host_class_entry_fn>(c->module.program->entry);
  // Gates the entry makes lead into the module; when the class is refused
  // and its module unloaded they must lead nowhere.
  struct drop_gates_unless_kept {
    registry& r;
    size_t first;
    bool keep = false;
    // Nulls every gate added since the count taken when drop was made, the ones the entry
    // registered through virv2g.
    ~drop_gates_unless_kept() {
      if (keep) return;
      std::lock_guard<std::mutex> g(r.lock);
      for (size_t k = first; k < r.gates.size(); ++k) r.gates[k] = nullptr;
    }
  } drop{r, gate_count(r)};
  host_pool* pool = session_pool(r);
  if (!pool) return fail(err, errcap, HOST_OBJ_NO_MEMORY, "no memory for the class %s", name);
  int erc;
  {
    class_pools pools(pool);
    // Runs with the session pool as the control block's pools, so what the class allocates lasts
    // for the session.
    erc = entry(1, &record);
  }
  if (erc != 0 || c->status != 0)
    return fail(err, errcap, HOST_OBJ_NO_CLASS,
                "the class %s did not start (entry result %d, status %d)", name, erc, c->status);
  const int32_t count = c->methods.count;
  if (count < 2 || count > kMaxMethods || !c->methods.table)
    return fail(err, errcap, HOST_OBJ_NO_METHOD,
                "the class %s offers %d methods; it needs init and term at least", name, count);
  // Checked before names are built, so a refused class leaves only nulled gates behind.
  for (int32_t k = 0; k < count; ++k)
    if (!gate_handler(r, c->methods.table[k]))
      return fail(err, errcap, HOST_OBJ_NOT_GATE,
                  "method %d of the class %s is not a host gate", k, name);
  // A name that is missing, empty, or beyond name_count falls back to default_name.
  for (int32_t k = 0; k < count; ++k)
    c->names.push_back(names && k < name_count && names[k] && names[k][0] ? std::string(names[k])
                                                                           : default_name(k));
  std::lock_guard<std::mutex> g(r.lock);
  // The id equals the class's 1-based position; classes are removed only all at once, by
  // zok_objects_end_all.
  c->id = static_cast<int64_t>(r.classes.size()) + 1;
  *id = c->id;
  unload.m = nullptr;
  drop.keep = true;
  r.classes.push_back(std::move(c));
  return HOST_OBJ_OK;
}

// Checks the arguments of a call before any handler sees them.
int32_t check_args(registry& r, const zok_method_arg* args, int32_t n) {
  // Done before dispatch so a handler never sees more than ZOK_METHOD_ARGS_MAX arguments, an
  // unknown type, a text with negative length or null text, or an object that is not alive.
  if (n < 0 || n > ZOK_METHOD_ARGS_MAX || (n > 0 && !args)) return HOST_OBJ_ARGUMENT;
  for (int32_t i = 0; i < n; ++i) {
    const zok_method_arg& a = args[i];
    if (!known_type(a.type)) return HOST_OBJ_ARGUMENT;
    if (a.type == HOST_ARG_TEXT && (a.length < 0 || (a.length > 0 && !a.text)))
      return HOST_OBJ_ARGUMENT;
    if (a.type == HOST_ARG_OBJECT && !find_object(r, a.object)) return HOST_OBJ_NO_OBJECT;
  }
  return HOST_OBJ_OK;
}

}  // namespace

// ---- services a handler calls ---------------------------------------------------

int32_t posargs(host_method_call* call, host_instance* instance, int32_t minimum, int32_t maximum,
                int32_t* count, ...) {
  // After count, the variadic part holds one triple per argument given: a type, where the value
  // goes, and where its length goes. Nothing is stored unless every triple's type matches the
  // argument's.
  host_call_state* s = call_on(call, instance);
  if (!s || minimum < 0 || maximum < minimum) return HOST_OBJ_ARGUMENT;
  const std::string& name = method_name(s);
  const int name_len = static_cast<int>(name.size());
  // With minimum 1, maximum 3 and 4 given, kMsgCountRange is logged and HOST_OBJ_ARG_COUNT
  // returned.
  if (s->n < minimum || s->n > maximum) {
    if (minimum == maximum)
      xpmlog(kMessageGroup, kMsgCountExact, name_len, name.data(), minimum, s->n);
    else
      xpmlog(kMessageGroup, kMsgCountRange, name_len, name.data(), minimum, maximum, s->n);
    return HOST_OBJ_ARG_COUNT;
  }
  // First pass: the triples of the arguments given must name their types.
  va_list ap;
  va_start(ap, count);
  int32_t bad = 0;
  for (int32_t i = 0; i < s->n; ++i) {
    // All three parts of each triple are read so the list stays aligned for the next argument.
    const int32_t type = va_arg(ap, int32_t);
    (void)va_arg(ap, void*);
    (void)va_arg(ap, int32_t*);
    if (!known_type(type)) {
      bad = HOST_OBJ_ARGUMENT;
      break;
    }
    if (type != s->args[i].type) {
      xpmlog(kMessageGroup, kMsgType, i + 1, name_len, name.data(), type_name(s->args[i].type),
             type_name(type));
      bad = HOST_OBJ_ARG_TYPE;
      break;
    }
  }
  va_end(ap);
  if (bad) return bad;
  // Second pass: store.  An object argument ended since the call began is
  // fetched as null.
  va_start(ap, count);
  for (int32_t i = 0; i < s->n; ++i) {
    const zok_method_arg& a = s->args[i];
    (void)va_arg(ap, int32_t);
    void* value = va_arg(ap, void*);
    auto* length = va_arg(ap, int32_t*);
    switch (a.type) {
      case HOST_ARG_TEXT:
        // The caller gets a pointer into the argument's own text; a zero length gives "".
        if (value) *static_cast<const char**>(value) = a.length > 0 ? a.text : "";
        if (length) *length = a.length;
        break;
      case HOST_ARG_NUMBER:
        if (value) *static_cast<double*>(value) = a.number;
        // The length reports the stored value's size: 8 for a number, 4 for an integer, 8 for an
        // object pointer.
        if (length) *length = 8;
        break;
      case HOST_ARG_INTEGER:
        if (value) *static_cast<int32_t*>(value) = a.integer;
        if (length) *length = 4;
        break;
      case HOST_ARG_OBJECT: {
        // Looked up again because the object may have ended since check_args ran.
        object_rec* o = find_object(reg(), a.object);
        if (value) *static_cast<host_instance**>(value) = o ? &o->instance : nullptr;
        if (length) *length = 8;
        break;
      }
    }
  }
  va_end(ap);
  if (count) *count = s->n;
  return HOST_OBJ_OK;
}

int32_t posend(host_instance* instance, int32_t, host_class_info* parent, int32_t,
               const char* name, int32_t name_length, host_method_call* call, host_frame*,
               uint32_t) {
  // Accepts only the instance's init or term method, by name, on the base class; the base keeps
  // nothing, so success does nothing more.
  host_call_state* s = call_on(call, instance);
  if (!s) return HOST_OBJ_ARGUMENT;
  if (parent && parent != &host_base_class) return HOST_OBJ_NO_CLASS;
  const std::vector<std::string>& names = s->object->cls->names;
  // names holds at least two entries, as load_class requires a count of two or more.
  if (!same_name(names[0], name, name_length) && !same_name(names[1], name, name_length))
    return HOST_OBJ_NO_METHOD;
  return HOST_OBJ_OK;  // the base class keeps nothing of its own for an instance
}

int32_t posretd(host_method_call* call, int32_t type, int32_t flags, double value) {
  (void)flags;
  // Only numeric results are accepted; a second call overwrites the first.
  host_call_state* s = running_call(call);
  if (!s || type != HOST_RESULT_NUMBER) return HOST_OBJ_ARGUMENT;
  s->result = value;
  s->result_set = true;
  return HOST_OBJ_OK;
}

int32_t pscpsnd(host_status_number* field, double code) {
  // Writes only a status field belonging to a call running on this thread, found by address.
  for (host_call_state* s : running)
    if (field == &s->area.number) {
      field->value = code;
      field->set = 1;
      return HOST_OBJ_OK;
    }
  return HOST_OBJ_ARGUMENT;
}

int32_t pscpscd(host_status_text* field, const char* text, int32_t length) {
  if (length < 0 || (length > 0 && !text)) return HOST_OBJ_ARGUMENT;
  for (host_call_state* s : running)
    if (field == &s->area.text) {
      // Longer text is cut: with a capacity of 100 and length 130, 100 bytes are kept, the field
      // is still set, and HOST_OBJ_TEXT_CUT returned.
      const int32_t n = length < HOST_STATUS_TEXT_MAX ? length : HOST_STATUS_TEXT_MAX;
      // memmove, so the text may already lie within the status buffer.
      if (n > 0) std::memmove(s->text, text, static_cast<size_t>(n));
      field->length = n;
      field->set = 1;
      return n == length ? HOST_OBJ_OK : HOST_OBJ_TEXT_CUT;
    }
  return HOST_OBJ_ARGUMENT;
}

host_list_ctx* fmcomgt(host_method_call* call, host_instance* instance, const host_method_desc*) {
  if (!call_on(call, instance)) return nullptr;
  const host_object* o = instance->object;
  // The frame task's context is used only when the object was made for a frame task and neither
  // instance nor object flags opt out; otherwise the context the call was set up with.
  const bool framed = o && o->frame && o->frame->task && !(instance->flags & HOST_INSTANCE_NO_FRAME) &&
                      !(o->flags & HOST_OBJECT_NO_FRAME);
  return framed ? zok::task::list_context_of(o->frame->task) : call->ct.list_context;
}

int32_t virv2g(void* gates, const void* addresses, int32_t count, void* task_context,
               host_pidb* pidb) {
  (void)task_context;
  (void)pidb;
  // Any null address refuses the whole request before a gate is added.
  if (!gates || !addresses || count < 1) return HOST_OBJ_ARGUMENT;
  const auto* in = static_cast<void* const*>(addresses);
  for (int32_t k = 0; k < count; ++k)
    if (!in[k]) return HOST_OBJ_ARGUMENT;
  registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  // Keeps every new index within kGateIndex so it fits beside the tag.
  if (r.gates.size() + static_cast<size_t>(count) > kGateIndex) return HOST_OBJ_NO_MEMORY;
  std::vector<host_gate> made;
  // Reserving both tables first means the pushes below cannot throw, so the two never disagree in
  // length.
  try {
    made.reserve(static_cast<size_t>(count));
    r.gates.reserve(r.gates.size() + static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return HOST_OBJ_NO_MEMORY;
  }
  for (int32_t k = 0; k < count; ++k) {
    made.push_back(kGateTag | r.gates.size());
    r.gates.push_back(reinterpret_cast<host_method_fn>(in[k]));
  }
  // Written only now: the address and gate tables may be the same memory.
  std::memcpy(gates, made.data(), made.size() * sizeof(host_gate));
  return HOST_OBJ_OK;
}

// ---- the host side ---------------------------------------------------------------

int32_t zok_class_load(const char* name, const char* const* names, int32_t name_count,
                       int64_t* id, char* err, int32_t errcap) {
  return load_class(nullptr, name, names, name_count, id, err, errcap);
}

int32_t zok_class_load_file(const char* path, const char* name, const char* const* names,
                            int32_t name_count, int64_t* id, char* err, int32_t errcap) {
  if (!path) return fail(err, errcap, HOST_OBJ_ARGUMENT, "no module path");
  return load_class(path, name, names, name_count, id, err, errcap);
}

int32_t zok_class_methods(int64_t class_id) {
  class_rec* c = find_class(reg(), class_id);
  return c ? c->methods.count : 0;
}

int32_t zok_object_new(int64_t class_id, int64_t frame_task, int64_t* id,
                       zok_method_result* result) {
  if (id) *id = 0;
  registry& r = reg();
  class_rec* c = find_class(r, class_id);
  if (!c) return HOST_OBJ_NO_CLASS;
  host_task* task = nullptr;
  // A frame_task of 0 makes an object with no frame; any other value must name a live frame task.
  if (frame_task != 0 && !(task = zok::task::frame_task(frame_task))) return HOST_OBJ_NO_OBJECT;
  object_rec* o;
  try {
    auto owned = std::make_unique<object_rec>();
    o = owned.get();
    std::lock_guard<std::mutex> g(r.lock);
    o->id = r.next_object;
    // Published before init runs, so init sees a valid id; if init fails the record stays, marked
    // ended.
    r.objects.emplace(o->id, std::move(owned));
    ++r.next_object;
    ++r.live;
  } catch (const std::bad_alloc&) {
    return HOST_OBJ_NO_MEMORY;
  }
  o->cls = c;
  o->instance.object = &o->object;
  if (task) {
    o->frame.task = task;
    o->object.frame = &o->frame;
  }
  zok_method_result local;
  zok_method_result* res = result ? result : &local;
  int32_t rc = dispatch(r, o, 0, nullptr, 0, res);
  // Success needs a gate that ran and an init result of 0; a nonzero init result still returns
  // HOST_OBJ_OK from dispatch, with res->rc set.
  if (rc == HOST_OBJ_OK && res->rc == 0) {
    if (id) *id = o->id;
    return HOST_OBJ_OK;
  }
  std::lock_guard<std::mutex> g(r.lock);
  o->alive = false;  // init failed: the instance never was
  --r.live;
  return rc;
}

int32_t zok_object_call(int64_t id, int32_t slot, const zok_method_arg* args, int32_t n,
                        zok_method_result* result) {
  registry& r = reg();
  object_rec* o = find_object(r, id);
  if (!o) return HOST_OBJ_NO_OBJECT;
  // Slots 0 and 1 are init and term, reachable only through zok_object_new and zok_object_end.
  if (slot < 2 || slot >= o->cls->methods.count) return HOST_OBJ_NO_METHOD;
  int32_t rc = check_args(r, args, n);
  if (rc != HOST_OBJ_OK) return rc;
  return dispatch(r, o, slot, args, n, result);
}

int32_t zok_object_end(int64_t id, zok_method_result* result) {
  registry& r = reg();
  object_rec* o = find_object(r, id);
  if (!o) return HOST_OBJ_NO_OBJECT;
  if (o->calls > 0) return HOST_OBJ_BUSY;
  zok_method_result local;
  zok_method_result* res = result ? result : &local;
  // The object is marked ended whatever term returns; a failing term shows only in result.
  int32_t rc = dispatch(r, o, 1, nullptr, 0, res);
  std::lock_guard<std::mutex> g(r.lock);
  o->alive = false;
  --r.live;
  return rc;
}

int64_t zok_objects_live(void) {
  registry& r = reg();
  std::lock_guard<std::mutex> g(r.lock);
  return r.live;
}

// Ends each live object through term, logging nonzero results, then drops all records, nulls every
// gate, unloads each module and destroys the session pool last.
void zok_objects_end_all(void) {
  registry& r = reg();
  std::vector<int64_t> ids;
  {
    std::lock_guard<std::mutex> g(r.lock);
    for (auto& [id, o] : r.objects)
      if (o->alive) ids.push_back(id);
  }
  // Ids are gathered under the lock and ended without it, since zok_object_end and dispatch take
  // the lock themselves.
  for (int64_t id : ids) {
    zok_method_result res;
    if (zok_object_end(id, &res) == HOST_OBJ_OK && res.rc != 0)
      xpmlog(kMessageGroup, kMsgTermFailed, static_cast<long long>(id), res.rc);
  }
  std::vector<std::unique_ptr<class_rec>> classes;
  host_pool* pool;
  {
    std::lock_guard<std::mutex> g(r.lock);
    classes.swap(r.classes);
    r.objects.clear();
    r.live = 0;
    // Every class is gone: no gate leads anywhere now (their numbers stay used).
    for (auto& gate : r.gates) gate = nullptr;
    pool = r.pool;
    r.pool = nullptr;
  }
  // Unloaded after the lock is released.
  for (auto& c : classes) zok_module_unload(&c->module);
  xmpoold(pool);
}
