// Output objects: the one routine every output-object call goes through, the
// builders of its argument elements, and the procedure's output set-up.
#pragma once

#include "zok/plv.h"

extern "C" {

// Calls method `id` of an output object: the method is looked up in `cls`
// (the object's own class when null) and then in its parent classes.  Returns
// what the method returns, or PLV_E_NOT_FOUND (negative) with nothing called.
int64_t wobmth(plv_object* object, const plv_class* cls, int32_t id, int32_t count,
               plv_arg* elements);

// Calls fixed slot A (slot 0) or B (slot 1) of the object's own class with
// (object, slot data, value, count, elements).  PLV_E_NOT_FOUND when the class
// has no function in that slot.
int64_t wobslt(plv_object* object, int32_t slot, int32_t value, int32_t count,
               plv_arg* elements);

// Element builders.  Each one clears the whole element before filling it, so
// no stale stack bytes reach the host.
void wobclr(plv_arg* elements, int32_t count);                             // all zero
void wobint(plv_arg* e, uint16_t attr, int32_t value);                     // type 3
void wobdbl(plv_arg* e, uint16_t attr, double value);                      // type 5
void wobchr(plv_arg* e, uint16_t attr, const char* chars);                 // type 6
void wobvec(plv_arg* e, uint16_t attr, const double* values);              // type 11
void wobobj(plv_arg* e, uint16_t attr, plv_object* object);                // type 12
void wobflg(plv_arg* e, uint16_t attr, int32_t flag);                      // type 13
void wobcel(plv_arg* e, uint16_t attr, void* cell);                        // type 17
void wobstr(plv_arg* e, uint16_t attr, const char* text, int32_t len);     // type 20
void woblst(plv_arg* e, uint16_t attr, const int64_t* handles, int32_t n); // type 27
void wobtxo(plv_arg* e, uint16_t attr, plv_text* text);                    // type 66
void wobhdl(plv_arg* e, uint16_t attr, int64_t* cell);                     // type 67

// The procedure's output set-up, in order: the root object (xobinit; a failure
// is logged with xprrlog), the manager (method 147 on the root, message group
// 671), the default procedure title (method 439 with message (0, 1)) and the
// manager's answer to query 1334 (fixed slot A), kept in *answer.  Returns 0,
// or the negative status of xobinit or of opening the manager; the caller ends
// the step with it.
int32_t wobinit(plv_object** root, plv_object** manager, int32_t* answer);

// Sets the procedure title to catalogue message (group, number): method 435,
// then method 439.  Results are not tested.
void wobttl(plv_object* manager, int32_t group, int32_t number);

}  // extern "C"
