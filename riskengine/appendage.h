// The risk engine's installable appendages as the product calls them: the
// transition-matrix services (vector 381) and the model compiler (vector
// 139), each reached through the slot table installed at its vector.  When
// nothing is installed at the vector or slot, a call answers null, type code
// 0, or WI_NO_SERVICE.
#pragma once

#include "zok/appendage.h"

extern "C" {

int32_t tmxtype(void* engine, int32_t init, int32_t prob, int32_t thresh, int32_t dynamic, int32_t gen);
transmat_object* tmxinit(void* engine, void* reserved, const transmat_options* options);
int32_t tmxload(void* engine, void* reserved, transmat_object* object);
int32_t tmxsetup(void* engine, transmat_object* object);
int32_t tmxtransform(void* engine, void* reserved, transmat_object* object, const double* horizons,
                     int32_t count);
int32_t tmxprint(void* engine, transmat_object* object, int32_t where);

cmp_instance* cmpfint(cmp_request* request, void* option1, void* option2, void* option3);
int32_t cmpfncg(cmp_instance* instance, void* option1, void* option2);
int32_t cmppurg(cmp_instance* instance, void* option);
int32_t cmpinst(const char* name, int32_t argc, const cmp_argdesc* args, const cmp_argdesc* result, void* engine,
                cmp_routine_fn init, cmp_routine_fn run, uint32_t options, int32_t caller_option);
void cmppdva(cmp_call* call, double value);

}  // extern "C"
