// The results graph class: the module entry's method table and the twelve
// method handlers the host calls on an instance.
//
// Slots (the host binds methods by slot):
//    0 init    1 term    2 debug   3 open      4 error (-1)  5 selector
//    6 update  7 end selector      8 display   9 end frames  10 close
//   11 get list (the id of the state list tree as the numeric result)
//
// Every handler that takes arguments fetches them with posargs, returns the
// fetcher's code unchanged on a mismatch, then finds its instance record;
// without one it sets status 1 and returns 1.  Open, selector and display
// report failures as status 1 with a text status; update passes on the
// navigation's status and note.
#pragma once

#include <cstdint>

#include "riskgraph/list_access.h"
#include "zok/object.h"

enum : int32_t {
  RSOG_METHODS = 12,
  RSOG_INIT_NO_MEMORY = -1,
  RSOG_INIT_FAILED = -496,
  RSOG_TEXT_MAX = 200,  // characters of a text status the class formats
};

extern "C" {

// Fills the class record: count handler addresses (host_method_fn, in slot
// order) become the class's table of host gates.  0 (also, doing nothing,
// for a zero flag or a null record), or 1 when the table cannot be had or
// the gates cannot be made (the host's code then stands in the status).
int rsofptr(int flag, host_class_record* record, int count, ...);

// The instance record of an instance, and its second word when asked for:
// 0, or 1 after message 68, 49 or 50 of group 667.
int grfself(host_instance* instance, rsog_instance** out, void** second, const char* method,
            int method_length);

// The module's entry: rsofptr with the twelve handlers.
int zokriskg_class(int flag, host_class_record* record);

int rsogint(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogtrm(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogdeb(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogopn(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogerr(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogslr(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogupd(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogslt(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogdpy(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogdpt(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsogcls(host_method_call* call, host_instance* instance, const host_method_desc* method);
int rsoggl(host_method_call* call, host_instance* instance, const host_method_desc* method);

}  // extern "C"
