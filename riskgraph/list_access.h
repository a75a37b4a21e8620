// Checked list accessors: one get, insert or search on a host list each.
// When the host refuses, the reporting members log a numbered message of
// group 667 naming the item and the calling method, print the list to the
// log under "The invalid list: ", reset their output and return 1, so that
// callers may add up the results of a run of calls and test the sum once.
// They never free or change a list on failure.
//
// Common rules: a name length below zero means a NUL-terminated name (the
// inserting members also take a null name as length 0), except in rsosrid;
// items are looked up by name from position 1, first occurrence; inserts
// append, except the two sorted inserts.  The last two arguments of every
// reporting member are the calling method's name and its length; they only
// appear in messages.
#pragma once

#include <cstdint>

#include "runtime/varstring.h"
#include "zok/list.h"
#include "zok/object.h"

struct rskg_state;

// The class's instance record, hung in the object record's class slot.
struct rsog_instance {
  rskg_state* state;  // 0 the engine state
  void* second;       // 8 stays zero
};
ZOK_OFFSET(rsog_instance, state, 0);
ZOK_OFFSET(rsog_instance, second, 8);

extern "C" {

// Getters by name.  Texts are the list's own (not copied); maximum is set to
// length + 1.  On failure: rsogetc zeroes the varstring, rsogets stores
// 32767, rsogetd the missing value, rsogetl null.
ZOK_EXPORT int rsogetc(host_list* list, const char* name, int name_length, varstring* out,
                       const char* method, int method_length);
ZOK_EXPORT int rsogets(host_list* list, const char* name, int name_length, int16_t* out,
                       const char* method, int method_length);
ZOK_EXPORT int rsogetd(host_list* list, const char* name, int name_length, double* out,
                       const char* method, int method_length);
ZOK_EXPORT int rsogetl(host_list* list, const char* name, int name_length, host_list** out,
                       const char* method, int method_length);

// Getters by position.  rsoitml looks the sublist up in the given context;
// the third argument of rsoitmc and rsoitmd is not used.  On failure:
// rsoitml stores null, rsoitmc a length of 0, rsoitmd the missing value.
ZOK_EXPORT int rsoitml(host_list* list, int64_t position, host_list_ctx* ctx, host_list** out,
                       const char* method, int method_length);
ZOK_EXPORT int rsoitmc(host_list* list, int64_t position, void* unused, varstring* out,
                       const char* method, int method_length);
ZOK_EXPORT int rsoitmd(host_list* list, int64_t position, void* unused, double* out,
                       const char* method, int method_length);

// Appending inserts.
ZOK_EXPORT int rsoinsc(host_list* list, const varstring* value, const char* name, int name_length,
                       const char* method, int method_length);
ZOK_EXPORT int rsoinss(host_list* list, int16_t value, const char* name, int name_length,
                       const char* method, int method_length);
ZOK_EXPORT int rsoinsd(host_list* list, const char* name, int name_length, const char* method,
                       int method_length, double value);
ZOK_EXPORT int rsoinsl(host_list* list, int64_t sublist_id, const char* name, int name_length,
                       const char* method, int method_length);

// Sorted inserts: the list's values stay in ascending order without
// duplicates (texts compared blank-padded, numbers as doubles, a NaN on
// either side counting as equal); a value already present inserts nothing.
ZOK_EXPORT int rsosric(host_list* list, const varstring* value, const char* name, int name_length,
                       const char* method, int method_length);
ZOK_EXPORT int rsosrid(host_list* list, const char* name, int name_length, const char* method,
                       int method_length, double value);

// Quiet getters: no message, no print.  rsogetcq: 0 with the text, or both
// lengths 0 and the service's status (0 for an empty item).  rsogetlq: 0, or
// 1 with out unchanged.
ZOK_EXPORT int rsogetcq(host_list* list, const char* name, int name_length, varstring* out);
ZOK_EXPORT int rsogetlq(host_list* list, const char* name, int name_length, host_list** out);

// 0 when the list's OBJTYPE item equals type_name (NUL-terminated) as
// blank-padded texts; otherwise 1 after a message.
ZOK_EXPORT int rsoltyp(host_list* list, const char* type_name, const char* method,
                       int method_length);

// The class's instance record of an instance (and its second word when
// asked for); 1 after message 68, 49 or 50 when there is none.
ZOK_EXPORT int rsoself(host_instance* instance, rsog_instance** out, void** second,
                       const char* method, int method_length);

}  // extern "C"
