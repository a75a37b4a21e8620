// Pieces of the stand-in component runtime shared between its files.
#pragma once

#include <cstdint>
#include <string>

#include "zok/dwp.h"

namespace zok::dwp {

// The runtime object, its pool and the service template (made on first use).
dwp_runtime* runtime();
host_pool* runtime_pool();

// The operation tables every context gets.
extern const dwp_context_ops context_ops;
extern const dwp_status_ops status_ops;
// The event-notification service every context gets.
dwp_notify_service* notify_service();

// Metadata: the load operation of the context, and the release of the
// error-information object a context holds.
int32_t load_metadata(dwp_context* context, const uint8_t* id, dwp_metadata** out);
void free_error_info(dwp_context* context);
// Why a component description does not follow the form, naming the field;
// empty when it does.  The session's own description is checked so once,
// with the message in the log.
__attribute__((visibility("default"))) std::string metadata_problem(const char* text);

// The notification service's request handler, as the workers of "qkdwpen"
// run it (argument: unused) and as the dispatch runs requests of kind 0.
void handle_request(void* argument, dtden_request* request);

// A live component reference of the runtime, or null; whether p is a live
// interface object of the runtime.
dwp_comp_ref* live_ref(void* p);
bool live_iface(const void* p);

}  // namespace zok::dwp
