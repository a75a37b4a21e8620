// Host-internal control services shared by the areas of libzokhost and the
// zok program: running steps, the module cache and step-owned resources.
#pragma once

#include <string>

#include "zok/host.h"
#include "zok/module.h"

extern "C" {

// Runs one procedure step: loads the procedure's module (once per session),
// makes the step record and its pool, calls the entry and catches the step
// exit.  `text` is the step's statements as written (the procedure statement
// first).  Returns the step's exit code; a module that cannot be loaded or is
// not a procedure gives a logged error and code 1.
ZOK_HOST_API int zok_step_run(const char* proc_name, const char* module_name, const char* text,
                              int64_t text_len);

// The same, for a step whose text begins at line `line`, column `column` of
// the program file: the parser's messages then give the file's positions.
ZOK_HOST_API int zok_step_run_at(const char* proc_name, const char* module_name, const char* text,
                                 int64_t text_len, int32_t line, int32_t column);

// Runs a step with a module already loaded.
ZOK_HOST_API int zok_step_run_loaded(const zok_module* module, const char* proc_name,
                                     const char* text, int64_t text_len);
ZOK_HOST_API int zok_step_run_loaded_at(const zok_module* module, const char* proc_name,
                                        const char* text, int64_t text_len, int32_t line,
                                        int32_t column);

// How the last step this thread ran ended (see xexit): it succeeded, it
// completed with errors (the output of its statements that succeeded is
// kept), or it failed (nothing it wrote is kept).
enum : int { ZOK_STEP_SUCCEEDED = 0, ZOK_STEP_COMPLETED_WITH_ERRORS = 1, ZOK_STEP_FAILED = 2 };
ZOK_HOST_API int zok_step_outcome(void);

// Resources a step leaves behind are released when it ends (the step's
// exit_code is set by then).  Each area registers a release routine for what
// it hands out.
typedef void (*zok_step_release_fn)(host_step* step);
ZOK_HOST_API void zok_step_on_end(zok_step_release_fn fn);
// Releases everything the step still holds (its open data sets and the ones
// it closed, written when step->exit_code is 0 or the step completed with
// errors; its pools).  A data set that cannot be written then raises a zero
// exit code to 1.  The step runner calls it; so may a test that stands in for
// the runner.
ZOK_HOST_API void zok_step_finish(host_step* step);

// Ends the live frame tasks and instances, then unloads every cached module
// (end of session).
ZOK_HOST_API void zok_modules_unload_all(void);
// Closes the host modules products loaded by name and never released.
ZOK_HOST_API void zok_images_unload_all(void);
// Takes every installed appendage out of its vector and closes it.
ZOK_HOST_API void zok_appendages_uninstall_all(void);

// Name of the procedure module that runs `proc` (COPULA -> zokcopul), or null.
ZOK_HOST_API const char* zok_proc_module(const char* proc);
// The index-th procedure a program can run (from 0): its name, module and a
// one-line summary (null for another name of the procedure before it).
// 0, or 1 past the last.
ZOK_HOST_API int zok_proc_describe(int index, const char** proc, const char** module,
                                   const char** summary);

}  // extern "C"

// The BY group the running step's output and messages belong to, as its BY
// line ("market=US region=North"); empty outside a BY group.  Set through
// xbyline, cleared when the step ends.
std::string zok_step_byline();
// (Exported for the host's tests.)
__attribute__((visibility("default"))) void zok_step_byline_set(host_step* step, std::string line);

// The session's named-pointer registry.
host_registry* zok_session_registry(void);

// A pool that lives for the session and frees each block it gets back.
host_pool* zok_session_block_pool(void);

// Pool bookkeeping for the step runner (host-internal, hidden).
void zok_pools_release_step(host_step* step);
void zok_qk_pools_release_step(host_step* step);
