// Steps: xexit and the step runner.
#include <chrono>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <strings.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/control.h"
#include "zok/frame.h"
#include "log/engine.h"
#include "zok/log.h"
#include "zok/object.h"

namespace {

std::mutex modules_lock;
// Keyed by module name; a std::map keeps its elements in place, so the pointers module_for returns
// stay valid as more modules are added.
std::map<std::string, zok_module> modules;  // loaded once per session
// Run by zok_step_finish at the end of every step, in the order they were registered.
std::vector<zok_step_release_fn> release_fns;

// The procedures a program can run, one row each; a row without a summary
// is another name of the procedure above it.
struct proc_map_entry {
  const char* proc;
  const char* module;
  const char* summary;
};
// Lookup ignores case and takes the first matching row; RSKTST, with no summary, runs zokrskt like
// RSKT above it.
constexpr proc_map_entry proc_map[] = {
    {"COPULA", "zokcopul", "Fit copulas to data by BY group and simulate from them"},
    {"RSKT", "zokrskt", "Exercise the risk-engine components, reporting in the log"},
    {"RSKTST", "zokrskt", nullptr},
};

// The session's cached module, loaded on first use; null with err filled.
const zok_module* module_for(const char* name, char* err, int errcap) {
  // The lock is held across the load, so two threads asking for the same module load it only once.
  std::lock_guard<std::mutex> g(modules_lock);
  auto it = modules.find(name);
  if (it != modules.end()) return &it->second;
  zok_module m;
  // A failed load is not cached, so the next call tries again.
  if (zok_module_load(name, &m, err, errcap) != ZOK_MOD_OK) return nullptr;
  return &modules.emplace(name, m).first->second;
}

thread_local int last_outcome = ZOK_STEP_SUCCEEDED;

// The BY line of the step whose BY group is current.
std::mutex byline_lock;
// Ties the text to one step: while a nested step is current, zok_step_byline returns an empty
// string until that step sets a line of its own.
host_step* byline_step = nullptr;
std::string byline_text;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

bool option_on(const char* name) {
  int rc = 1;
  const int v = xoptbgt(name, &rc);
  return rc == 0 && v != 0;
}

}  // namespace

std::string zok_step_byline() {
  host_gcb* gcb = zok_gcb();
  std::lock_guard<std::mutex> g(byline_lock);
  return gcb && gcb->step == byline_step ? byline_text : std::string();
}

void zok_step_byline_set(host_step* step, std::string line) {
  std::lock_guard<std::mutex> g(byline_lock);
  // An empty line clears the text only when it comes from the owning step; a non-empty line always
  // takes over.
  if (line.empty()) {
    if (step == byline_step) {
      byline_step = nullptr;
      byline_text.clear();
    }
    return;
  }
  byline_step = step;
  byline_text = std::move(line);
}

// Unwinds to the catch in zok_step_run_loaded_at, which turns code and flags into the step's
// outcome.
void xexit(int code, int flags) { throw zok_step_exit{code, flags}; }

int zok_step_outcome(void) { return last_outcome; }

void zok_step_finish(host_step* step) {
  // The callbacks run while the step's pools still exist; kernel-layer pools then release their
  // own host pools, and any host pool the step still has left is freed last.
  for (zok_step_release_fn fn : release_fns) fn(step);
  zok_qk_pools_release_step(step);
  zok_pools_release_step(step);
}

void zok_step_on_end(zok_step_release_fn fn) {
  if (fn) release_fns.push_back(fn);
}

const char* zok_proc_module(const char* proc) {
  if (!proc) return nullptr;
  for (const auto& e : proc_map)
    if (strcasecmp(e.proc, proc) == 0) return e.module;
  return nullptr;
}

int zok_proc_describe(int index, const char** proc, const char** module, const char** summary) {
  // Valid indexes run from 0 to the row count minus one (0 to 2 here); out of range returns 1 and
  // leaves the outputs untouched.
  if (index < 0 || index >= static_cast<int>(std::size(proc_map))) return 1;
  const proc_map_entry& e = proc_map[index];
  if (proc) *proc = e.proc;
  if (module) *module = e.module;
  if (summary) *summary = e.summary;
  return 0;
}

int zok_step_run(const char* proc_name, const char* module_name, const char* text,
                 int64_t text_len) {
  return zok_step_run_at(proc_name, module_name, text, text_len, 1, 1);
}

int zok_step_run_at(const char* proc_name, const char* module_name, const char* text,
                    int64_t text_len, int32_t line, int32_t column) {
  char err[512];
  const zok_module* m = module_for(module_name, err, sizeof err);
  if (!m) {
    // Returns before any step is made, so last_outcome keeps the previous step's value.
    xpslog("%1zThe %v procedure cannot be run: %s", proc_name, err);
    return 1;
  }
  return zok_step_run_loaded_at(m, proc_name, text, text_len, line, column);
}

int zok_step_run_loaded(const zok_module* m, const char* proc_name, const char* text,
                        int64_t text_len) {
  return zok_step_run_loaded_at(m, proc_name, text, text_len, 1, 1);
}

int zok_step_run_loaded_at(const zok_module* m, const char* proc_name, const char* text,
                           int64_t text_len, int32_t line, int32_t column) {
  if (m->program->kind != ZOK_PROGRAM_PROCEDURE) {
    xpslog("%1zModule %s does not hold a procedure.", m->name);
    return 1;
  }

  host_gcb* gcb = zok_gcb();
  // The step record lives on this stack frame and is pushed through next; every path below reaches
  // the restore at the end, which pops it.
  host_step step{};
  step.next = gcb->step;
  step.text = text;
  step.text_len = text_len;
  step.first_line = line > 0 ? line : 1;
  step.first_column = column > 0 ? column : 1;
  // step{} zeroed the name, so copying at most its size less one keeps it terminated; "copula"
  // becomes "COPULA".
  std::strncpy(step.name, proc_name, sizeof step.name - 1);
  for (char* c = step.name; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
  gcb->step = &step;
  host_pool* saved_pool = gcb->pool;
  host_pool* saved_pool2 = gcb->pool2;
  // gcb->step already names this step, so xmpoolc records it as the owner and zok_step_finish
  // frees the pool; the saved pools are put back at the end.
  step.pool = xmpoolc(65536, 65536, 0);
  gcb->pool = step.pool;
  gcb->pool2 = step.pool;  // the second pool of a step is its own pool

  const auto real_start = std::chrono::steady_clock::now();
  const double cpu_start = cpu_seconds();
  zok::log::repeats_begin();
  int code = 0, flags = 0;
  if (!step.pool) {
    xpslog("%1zOut of memory starting the %s procedure.", step.name);
    code = 1016;
  } else {
    try {
      // Every exception is caught here so that the step's state is always unwound; one from xexit
      // supplies the code and flags, and any other becomes 1016 with a log note.
      m->program->entry();
    } catch (const zok_step_exit& e) {
      code = e.code;
      flags = e.flags;
    } catch (const std::bad_alloc&) {
      xpslog("%1zOut of memory in the %s procedure.", step.name);
      code = 1016;
    } catch (...) {
      xpslog("%1zThe %s procedure ended abnormally.", step.name);
      code = 1016;
    }
  }
  xpoflsh(0);
  xpselec(0, XP_DEFAULT);
  zok_step_byline_set(&step, std::string());
  zok::log::repeats_end();
  step.exit_code = code;
  // Flags are kept only with a nonzero code, and only their XEXIT_WITH_ERRORS bit.
  step.exit_flags = code != 0 ? flags & XEXIT_WITH_ERRORS : 0;
  zok_step_finish(&step);  // may raise the code: a data set that cannot be written
  // Timed after zok_step_finish, so the time spent releasing the step's resources is counted.
  if (option_on("STIMER")) {
    const double real =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
    xpslog("%3zThe %s procedure used %.2f seconds of real time and %.2f seconds of CPU time.",
           step.name, real, cpu_seconds() - cpu_start);
  }
  gcb->pool = saved_pool;
  gcb->pool2 = saved_pool2;
  gcb->step = step.next;
  // Code 0 gives success whatever the flags; code 4 with XEXIT_WITH_ERRORS gives completed with
  // errors; code 4 without it gives failed.
  last_outcome = step.exit_code == 0 ? ZOK_STEP_SUCCEEDED
                 : step.exit_flags  ? ZOK_STEP_COMPLETED_WITH_ERRORS
                                    : ZOK_STEP_FAILED;
  return step.exit_code;
}

void zok_modules_unload_all(void) {
  // Frames first (they are started by objects' methods), then the objects,
  // whose class modules go with them.
  zok_frames_end_all();
  zok_objects_end_all();
  zok_images_unload_all();
  std::lock_guard<std::mutex> g(modules_lock);
  // The map is cleared as well, so a later module_for loads the module again.
  for (auto& [name, m] : modules) zok_module_unload(&m);
  modules.clear();
}
