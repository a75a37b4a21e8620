// Steps: xexit and the step runner.
#include <cstring>
#include <new>
#include <strings.h>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/control.h"
#include "zok/frame.h"
#include "zok/log.h"
#include "zok/object.h"

namespace {

std::mutex modules_lock;
std::map<std::string, zok_module> modules;  // loaded once per session
std::vector<zok_step_release_fn> release_fns;

struct proc_map_entry {
  const char* proc;
  const char* module;
};
constexpr proc_map_entry proc_map[] = {
    {"COPULA", "zokcopul"},
    {"RSKT", "zokrskt"},
    {"RSKTST", "zokrskt"},
};

// The session's cached module, loaded on first use; null with err filled.
const zok_module* module_for(const char* name, char* err, int errcap) {
  std::lock_guard<std::mutex> g(modules_lock);
  auto it = modules.find(name);
  if (it != modules.end()) return &it->second;
  zok_module m;
  if (zok_module_load(name, &m, err, errcap) != ZOK_MOD_OK) return nullptr;
  return &modules.emplace(name, m).first->second;
}

thread_local int last_outcome = ZOK_STEP_SUCCEEDED;

}  // namespace

void xexit(int code, int flags) { throw zok_step_exit{code, flags}; }

int zok_step_outcome(void) { return last_outcome; }

void zok_step_finish(host_step* step) {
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

int zok_step_run(const char* proc_name, const char* module_name, const char* text,
                 int64_t text_len) {
  char err[512];
  const zok_module* m = module_for(module_name, err, sizeof err);
  if (!m) {
    xpslog("%1zProcedure %s not found: %s", proc_name, err);
    return 1;
  }
  return zok_step_run_loaded(m, proc_name, text, text_len);
}

int zok_step_run_loaded(const zok_module* m, const char* proc_name, const char* text,
                        int64_t text_len) {
  if (m->program->kind != ZOK_PROGRAM_PROCEDURE) {
    xpslog("%1zModule %s does not hold a procedure.", m->name);
    return 1;
  }

  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  step.text = text;
  step.text_len = text_len;
  std::strncpy(step.name, proc_name, sizeof step.name - 1);
  for (char* c = step.name; *c; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 32);
  gcb->step = &step;
  host_pool* saved_pool = gcb->pool;
  host_pool* saved_pool2 = gcb->pool2;
  step.pool = xmpoolc(65536, 65536, 0);
  gcb->pool = step.pool;
  gcb->pool2 = step.pool;  // the second pool of a step is its own pool

  int code = 0, flags = 0;
  if (!step.pool) {
    xpslog("%1zOut of memory starting the %s procedure.", step.name);
    code = 1016;
  } else {
    try {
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
  step.exit_code = code;
  step.exit_flags = code != 0 ? flags & XEXIT_WITH_ERRORS : 0;
  zok_step_finish(&step);  // may raise the code: a data set that cannot be written
  gcb->pool = saved_pool;
  gcb->pool2 = saved_pool2;
  gcb->step = step.next;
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
  for (auto& [name, m] : modules) zok_module_unload(&m);
  modules.clear();
}
