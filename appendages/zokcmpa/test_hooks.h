// Hooks the unit tests use to reach into the model compiler stand-in: the
// functions registered with it, the number of its live instances, and calls
// of registered functions compiled and evaluated as compiled code would.
// They are not services of the compiler's vector (include/zok/appendage.h);
// the module exports them only in a build with the tests (ZOK_TESTS), and
// the tests look them up in the loaded module (tests/common/compiler_hooks.h).
#pragma once

#include "zok/appendage.h"

#ifndef ZOK_TEST_HOOK
#define ZOK_TEST_HOOK
#endif

extern "C" {

// A registration as the compiler keeps it.
struct cmp_registration {
  char name[33];               //  0 upper case, NUL-terminated
  int32_t argc;                // 36 argument descriptions
  cmp_argdesc args[8];         // 40
  cmp_argdesc result;          // 104
  void* engine;                // 112
  cmp_routine_fn init;         // 120
  cmp_routine_fn run;          // 128
  uint32_t options;            // 136
  int32_t caller_option;       // 140
};
ZOK_OFFSET(cmp_registration, argc, 36);
ZOK_OFFSET(cmp_registration, result, 104);
ZOK_OFFSET(cmp_registration, engine, 112);
ZOK_OFFSET(cmp_registration, options, 136);
static_assert(sizeof(cmp_registration) == 144);

// The number of live instances.
ZOK_TEST_HOOK int32_t zokcmpa_live(void);
// A registration by name (case-blind), or null.
ZOK_TEST_HOOK const cmp_registration* zokcmpa_find(const char* name);
// Compiles a call of a registered function with copies of the argument
// symbols, in a compile context of that name on the instance, and runs the
// compile-time routine.  *status gets its result, or CMP_BAD_FUNCTION when
// the function is not registered or fewer arguments are given than it
// describes.  The call (release it with zokcmpa_free), or null.
ZOK_TEST_HOOK cmp_call* zokcmpa_compile(const char* function, const char* context_name, cmp_instance* instance,
                                        int32_t argc, const cmp_symbol* args, int32_t* status);
// Runs the run-time routine of a compiled call with the given engine
// record; its result.
ZOK_TEST_HOOK int32_t zokcmpa_eval(cmp_call* call, void* engine);
ZOK_TEST_HOOK void zokcmpa_free(cmp_call* call);

}  // extern "C"
