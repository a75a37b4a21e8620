// Event-notification calls: a request of the component runtime runs on a
// worker of the kernel-layer extension "qkdwpen" while the calling task waits.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/dwp.h"
#include "zok/task.h"

// The notification block: the extension and the gates, event records and
// events registered with it, all made by dtdENInit from the registry's pool.
struct dtden_block {
  qk_dwpen* ext;                   //   0 the loaded extension
  host_event_record* main_record;  //   8
  host_wait_gate main_gate;        //  16
  host_wait_gate gates[3];         //  48
  host_event_record* records[3];   // 144
  qk_event* events[3];             // 168
};
ZOK_OFFSET(dtden_block, main_record, 8);
ZOK_OFFSET(dtden_block, main_gate, 16);
ZOK_OFFSET(dtden_block, gates, 48);
ZOK_OFFSET(dtden_block, records, 144);
ZOK_OFFSET(dtden_block, events, 168);
static_assert(sizeof(dtden_block) == 192);

// Hung on a task's condition slot while the task uses dtdENCall: the worker
// handle of the call in progress, null when there is none.
struct dtden_holder {
  qk_dwpen_handle* handle;
};

// Statuses of dtdENCall besides those of the extension's run.
enum : int32_t {
  DTDEN_FAILED = 1,     // a call in progress on the task, unreadable task data, no event
  DTDEN_NO_MEMORY = 3,  // gate record, holder or event record
};

extern "C" {

// A new notification block, or null with nothing left behind.
ZOK_EXPORT dtden_block* dtdENInit(void);
// Ends a block and everything it holds (null: nothing).
ZOK_EXPORT void dtdENTerm(dtden_block* block);
// Runs the request on a worker and waits for it: the request's result, 0,
// or a status (DTDEN_*, or that of the extension's run).
ZOK_EXPORT int32_t dtdENCall(dtden_block* block, dtden_request* request);
// On the worker, before and after the runtime handles the request.
ZOK_EXPORT void dtdENCallEntry(dtden_block* block, dtden_request* request);
ZOK_EXPORT void dtdENCallReturn(dtden_block* block, dtden_request* request);

}  // extern "C"

// The task-end routine dtdENCall registers: releases the holder of the
// ending task.
void dtdENCallExit(void);

// 1 when an event-notification call is in progress on the current task.
int dtdENCallInProgress(void);
