// Frame tasks, headless: frame programs registered by name, started as tasks
// with a parameter list (fmctsk2), numbered, handed control (fmtskk) and
// ended (fmtskb), or run to completion (zebxqf); task references and task
// blocks (fmtskg, fmtskf); and the built-in help library ZOKHELP.
//
// A frame task's record is kept for the whole session, ended or not, so that
// a task reference or an object's frame record naming it never dangles and
// the record can still be queried.
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "lists/internal.h"
#include "task/frames.h"
#include "task/viewer.h"
#include "zok/list.h"
#include "zok/task.h"
#include "test_hooks.h"
#include "text.h"

using zok::trim_end;
using zok::upper;

namespace {

struct frame_task {
  host_task task{};
  host_task_block block{};
  zok_frame_run run{};
  zok_frame_program program{};
  std::string library, catalog, entry;
  std::string received;
  bool alive = false;
  bool refused = false;  // the program would not start
  bool area_given = false;
  int32_t controls = 0;
  host_task* last_from = nullptr;
  int32_t last_flags = 0;
};

using program_key = std::tuple<std::string, std::string, std::string>;

struct frame_table {
  std::mutex lock;
  std::map<program_key, zok_frame_program> programs;
  std::vector<std::unique_ptr<frame_task>> tasks;  // task number k is tasks[k - 1]
  std::unordered_map<const host_task*, frame_task*> by_task;
  std::unordered_map<const host_task*, std::unique_ptr<host_task_block>> blocks;
  int64_t live = 0;
};

// The current task when the control block names none and the thread's own
// task record cannot be had (memory short, or the thread's task has ended).
host_task session_task{};

thread_local std::vector<host_task*> running;  // tasks whose routines are running

// An 8-character blank-padded name (it may end early at a NUL), upper case.
bool padded8(const char* p, std::string& out) {
  if (!p) return false;
  out.assign(p, strnlen(p, 8));
  out = upper(trim_end(out));
  return !out.empty();
}

bool framename(const host_frame_name* n, std::string& out) {
  if (!n || n->length < 1 || n->length > 32) return false;
  out = upper(trim_end(std::string_view(n->text, strnlen(n->text, static_cast<size_t>(n->length)))));
  return !out.empty();
}

// Runs a routine of a frame program with its task as the current task.
struct as_current {
  explicit as_current(host_task* t) { running.push_back(t); }
  ~as_current() { running.pop_back(); }
  as_current(const as_current&) = delete;
  as_current& operator=(const as_current&) = delete;
};

// ---- the built-in help library ----------------------------------------------
// YLDCURVE: reports on the yield-curve list its parameter list names
// (RSKGYLD) through RC and RC_MSG, and ends.
int32_t start_yield_curve(zok_frame_run* run) {
  host_list* params = slistp(run->list_id, nullptr);
  if (!params) return 1;
  int64_t id = 0;
  host_list* curve = slgni(params, "RSKGYLD", 7, 1, 1, &id) == SL_OK ? slistp(id, nullptr) : nullptr;
  char msg[96];
  int64_t rc = 0;
  int n;
  if (curve) {
    n = std::snprintf(msg, sizeof msg, "YLDCURVE: the yield curve list holds %lld items.",
                      static_cast<long long>(curve->count));
  } else {
    rc = 4;
    n = std::snprintf(msg, sizeof msg, "YLDCURVE: no yield curve list was given.");
  }
  slsni(params, "RC", 2, 1, 1, rc);
  slsnc(params, "RC_MSG", 6, 1, 1, msg, n);
  return 0;
}

void install_builtins(frame_table& t) {
  for (const char* e : {"BYDSPPLC", "BYDSPPLS", "BYDSPPDF", "BYDSPSIM"})
    t.programs[{"ZOKHELP", "RSKGRAF", e}] = zok::task::viewer_display_program();
  t.programs[{"ZOKHELP", "RSKGRAF", "BYTABCC"}] = zok::task::viewer_selector_program();
  t.programs[{"ZOKHELP", "RSKGRAF", "YLDCURVE"}] =
      zok_frame_program{start_yield_curve, nullptr, nullptr, nullptr};
}

frame_table& table() {
  static frame_table* t = [] {
    auto* tab = new frame_table;  // kept to the end: tasks may be ended at exit
    install_builtins(*tab);
    return tab;
  }();
  return *t;
}

// The live frame task of a number; the caller holds the lock.
frame_task* live_task(frame_table& t, int64_t number) {
  if (number < 1 || number > static_cast<int64_t>(t.tasks.size())) return nullptr;
  frame_task* f = t.tasks[static_cast<size_t>(number - 1)].get();
  return f->alive ? f : nullptr;
}

bool find_program(frame_table& t, const std::string& lib, const std::string& cat,
                  const std::string& entry, zok_frame_program& out) {
  auto it = t.programs.find({lib, cat, entry});
  if (it == t.programs.end()) return false;
  out = it->second;
  return true;
}

// What the frame was given: its parameter list in the list JSON form.
std::string snapshot(int64_t list_id) {
  std::string text, err;
  host_list* l = slistp(list_id, nullptr);
  if (!l || zok::lists::to_json(l, text, err) != SL_OK) return std::string();
  return text;
}

// The end routine of a thread's task that has a block: the block goes.
void forget_ending_task() {
  host_task* ending = wtcur();
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  t.blocks.erase(ending);
}

}  // namespace

namespace zok::task {

host_list_ctx* list_context_of(host_task* task) {
  if (task == &session_task || task == wtcur()) task = nullptr;
  return zok_list_context(task);
}

zok_frame_run* frame_run(int64_t number) {
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  ::frame_task* f = live_task(t, number);
  return f ? &f->run : nullptr;
}

host_task* frame_task(int64_t number) {
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  ::frame_task* f = live_task(t, number);
  return f ? &f->task : nullptr;
}

}  // namespace zok::task

host_task* fmtskg(void) {
  if (!running.empty()) return running.back();
  if (host_task* t = zok_gcb()->task) return t;
  // The thread's own task record: the task services take it like any task.
  host_task* t = wtcur();
  return t ? t : &session_task;
}

host_task_block* fmtskf(host_task* task) {
  if (!task) task = fmtskg();
  frame_table& t = table();
  host_task_block* made = nullptr;
  {
    std::lock_guard<std::mutex> g(t.lock);
    auto f = t.by_task.find(task);
    if (f != t.by_task.end()) return &f->second->block;
    try {
      auto& b = t.blocks[task];
      if (b) return b.get();
      b = std::make_unique<host_task_block>();
      b->task = task;
      made = b.get();
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // A thread's task record ends with its thread, and a later thread's record
  // may take its address: the block goes with the task.
  if (task == wtcur()) xytexit(forget_ending_task);
  return made;
}

host_task* fmctsk2(host_task* parent, const char* library, const host_frame_name* catalog,
                   const host_frame_name* entry, const char* type, int32_t mode, int32_t a7,
                   int32_t kind, int32_t size, void* area, int64_t list_id) {
  std::string lib, cat, ent, typ;
  if (!padded8(library, lib) || !framename(catalog, cat) || !framename(entry, ent) ||
      !padded8(type, typ) || typ != "FRAME")
    return nullptr;
  if (!parent) parent = fmtskg();
  frame_table& t = table();
  frame_task* f;
  {
    std::lock_guard<std::mutex> g(t.lock);
    zok_frame_program program;
    if (!find_program(t, lib, cat, ent, program)) return nullptr;
    try {
      auto owned = std::make_unique<frame_task>();
      f = owned.get();
      f->library = lib;
      f->catalog = cat;
      f->entry = ent;
      t.by_task[&f->task] = f;
      try {
        t.tasks.push_back(std::move(owned));
      } catch (const std::bad_alloc&) {
        t.by_task.erase(&f->task);
        throw;
      }
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
    f->program = program;
    f->block.task = &f->task;
    f->block.number = static_cast<int64_t>(t.tasks.size());
    f->run.number = f->block.number;
    f->run.task = &f->task;
    f->run.parent = parent;
    f->run.list_id = list_id;
    f->run.entry = f->entry.c_str();
    f->run.program_data = program.program_data;
    f->area_given = area != nullptr;
    f->alive = true;  // the start routine may already use its number
    ++t.live;
  }
  std::string received = snapshot(list_id);
  {
    std::lock_guard<std::mutex> g(t.lock);
    f->received.swap(received);
  }
  int32_t rc;
  {
    as_current cur(&f->task);
    f->run.area = area;
    rc = f->program.start ? f->program.start(&f->run) : 0;
    f->run.area = nullptr;
  }
  if (rc == 0) return &f->task;
  // Refused: the task never ran.  Its number stays used and its record
  // stays, so that nothing the routine saw can dangle.
  std::lock_guard<std::mutex> g(t.lock);
  f->alive = false;
  f->refused = true;
  --t.live;
  return nullptr;
}

int64_t fmtskn(host_task_block* calling, host_task* task) {
  (void)calling;  // numbers are session-wide: every task's table gives the same one
  if (!task) return 0;
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  auto f = t.by_task.find(task);
  return f != t.by_task.end() && f->second->alive ? f->second->block.number : 0;
}

int32_t fmtskc(int64_t number) {
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return live_task(t, number) ? 1 : 0;
}

int32_t fmtskk(int64_t number, int32_t flags, host_task* from) {
  frame_table& t = table();
  frame_task* f;
  {
    std::lock_guard<std::mutex> g(t.lock);
    f = live_task(t, number);
    if (!f) return HOST_FRAME_NOT_ALIVE;
    ++f->controls;
    f->last_from = from;
    f->last_flags = flags;
  }
  if (f->program.control) {
    as_current cur(&f->task);
    f->program.control(&f->run, flags, from);
  }
  return HOST_FRAME_OK;
}

int32_t fmtskb(int64_t number, int32_t flags) {
  (void)flags;
  frame_table& t = table();
  frame_task* f;
  {
    std::lock_guard<std::mutex> g(t.lock);
    f = live_task(t, number);
    if (!f) return HOST_FRAME_NOT_ALIVE;
    f->alive = false;  // an end routine that ends itself again finds it gone
    --t.live;
  }
  if (f->program.end) {
    as_current cur(&f->task);
    f->program.end(&f->run);
  }
  slfree(f->run.list_id, 0, nullptr);  // already gone: nothing to do
  return HOST_FRAME_OK;
}

int32_t zebxqf(const char* library, const host_frame_name* catalog, const host_frame_name* entry,
               const char* type, host_task* task, int64_t, int64_t, void* area, int64_t,
               int64_t) {
  constexpr int32_t kLow = 0xFFFF;
  std::string lib, cat, ent, typ;
  if (!padded8(library, lib) || !framename(catalog, cat) || !framename(entry, ent) ||
      !padded8(type, typ) || !area)
    return HOST_FRAME_ARGUMENT & kLow;
  zok_frame_program program;
  {
    frame_table& t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (typ != "FRAME" || !find_program(t, lib, cat, ent, program)) return HOST_FRAME_NO_ENTRY & kLow;
  }
  int64_t list_id;
  std::memcpy(&list_id, static_cast<const char*>(area) + ZEBXQF_LIST_OFFSET, sizeof list_id);
  // A run to completion gets a task of its own for its routines' length.
  host_task run_task{};
  std::string name = ent;
  zok_frame_run run{};
  run.task = &run_task;
  run.parent = task ? task : fmtskg();
  run.list_id = list_id;
  run.area = area;
  run.entry = name.c_str();
  run.program_data = program.program_data;
  as_current cur(&run_task);
  if (program.start && program.start(&run) != 0) return HOST_FRAME_REFUSED & kLow;
  run.area = nullptr;
  if (program.end) program.end(&run);
  return HOST_FRAME_OK;
}

int32_t zok_frame_register(const char* library, const char* catalog, const char* entry,
                           const zok_frame_program* program) {
  if (!library || !catalog || !entry) return HOST_FRAME_ARGUMENT;
  std::string lib = upper(trim_end(library)), cat = upper(trim_end(catalog)), ent = upper(trim_end(entry));
  if (lib.empty() || lib.size() > 8 || cat.empty() || cat.size() > 32 || ent.empty() ||
      ent.size() > 32)
    return HOST_FRAME_ARGUMENT;
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  try {
    if (program)
      t.programs[{lib, cat, ent}] = *program;
    else
      t.programs.erase({lib, cat, ent});
  } catch (const std::bad_alloc&) {
    return HOST_FRAME_NO_MEMORY;
  }
  return HOST_FRAME_OK;
}

void zok_frame_builtins(void) {
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  install_builtins(t);
}

int32_t zok_frame_query(int64_t number, zok_frame_info* out) {
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  if (!out || number < 1 || number > static_cast<int64_t>(t.tasks.size()))
    return HOST_FRAME_NOT_ALIVE;
  const frame_task& f = *t.tasks[static_cast<size_t>(number - 1)];
  *out = zok_frame_info{};
  out->number = number;
  std::snprintf(out->library, sizeof out->library, "%s", f.library.c_str());
  std::snprintf(out->catalog, sizeof out->catalog, "%s", f.catalog.c_str());
  std::snprintf(out->entry, sizeof out->entry, "%s", f.entry.c_str());
  out->alive = f.alive ? 1 : 0;
  out->started = f.refused ? 0 : 1;
  out->list_id = f.run.list_id;
  out->received = f.received.c_str();
  out->area_given = f.area_given ? 1 : 0;
  out->controls = f.controls;
  out->last_from = f.last_from;
  out->last_flags = f.last_flags;
  out->task = const_cast<host_task*>(&f.task);
  out->parent = f.run.parent;
  return HOST_FRAME_OK;
}

int64_t zok_frames_started(void) {
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return static_cast<int64_t>(t.tasks.size());
}

int64_t zok_frames_live(void) {
  frame_table& t = table();
  std::lock_guard<std::mutex> g(t.lock);
  return t.live;
}

void zok_frames_end_all(void) {
  for (int64_t n = 1; n <= zok_frames_started(); ++n) fmtskb(n, 0);
}
