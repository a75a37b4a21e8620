// The interface "Risk": the per-call protocol that every method's local
// stub, interface entry and remote-call stub hands over to, and the tables
// of the interface's functions that the class data is filled from.
#pragma once

#include <cstdint>

#include "riskserver/class.h"

// The functions in the class data's order: the implementations and the
// local stubs by slot; the remote-call stubs (AddRef, Release, an empty
// entry for SetParent, then slot s at s + 2); the interface entries
// (AddRef, Release, then slot s at s + 1).
extern const rsk_fn rsk_impl_table[RSK_METHOD_COUNT];
extern const rsk_fn rsk_local_stub_table[RSK_METHOD_COUNT];
extern const rsk_fn rsk_remote_table[RSK_REMOTE_COUNT];
extern const rsk_fn rsk_iface_table[RSK_IFACE_COUNT];

// The local stub of the slot: the whole per-call protocol around the call of
// the instance's implementation.  in holds the in-arguments' cells (for
// SetParent its one argument); retval is the address for the result, null
// for SetParent.  The method's status.
int32_t rsk_local_call(int slot, dwp_comp_ref* ref, dwp_context* context, const uint64_t* in,
                       uint64_t* retval);
// The interface entry of the slot (1 and above): the local stub of the
// interface object's reference, through the class object's table.
int32_t rsk_iface_call(int slot, dwp_iface_object* iface, dwp_context* context,
                       const uint64_t* in, uint64_t* retval);
// The remote-call stub of the slot (1 and above).
void rsk_remote_call(int slot, dwp_remote_request* request, dwp_context* context);
