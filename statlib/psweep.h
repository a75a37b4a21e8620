// Threaded SWEEP step and the thread-pool wrapper.
//
// A step on pivot k touches every element of the packed matrix.  The rows are
// cut into one block per thread so that the blocks hold about the same number
// of stored elements; the calling thread prepares the pivot row and column,
// queues the blocks on the kernel layer's thread pool ("qkepdl") and waits for
// all of them before it returns.  Each element is computed exactly as the
// host's single-threaded step computes it, so results do not depend on the
// number of threads.
//
// Concurrency: the calling thread alone touches the status bytes, the pivot
// element, the pivot row and column and the vectors u and v, all before the
// first block is queued (queuing publishes them).  A worker writes only the
// rows of its own block, pivot row excluded; blocks are disjoint, so no lock
// is needed.  The caller returns only after the pool has posted the event for
// the completion of every queued block.
#pragma once

#include <cstdint>

#include "zok/abi.h"
#include "zok/task.h"

struct zpud_handle {
  qk_extension* extension;  // "qkepdl"; null before zpudi and after a failure
  qk_tpool* pool;           // the pool the extension made; null likewise
};
ZOK_OFFSET(zpud_handle, extension, 0);
ZOK_OFFSET(zpud_handle, pool, 8);

// One block of rows: first .. end-1.  first, end and n are set by zpsweepi,
// the rest by zpsweep before each step.
struct psweep_block {
  int32_t first;
  int32_t end;
  int32_t n;
  int32_t k;  // pivot of the current step
  double* a;  // the packed matrix
  double* v;  // pivot-column factors, one per row
  double* u;  // signed pivot-row values, one per column
};
ZOK_OFFSET(psweep_block, first, 0);
ZOK_OFFSET(psweep_block, end, 4);
ZOK_OFFSET(psweep_block, n, 8);
ZOK_OFFSET(psweep_block, k, 12);
ZOK_OFFSET(psweep_block, a, 16);
ZOK_OFFSET(psweep_block, v, 24);
ZOK_OFFSET(psweep_block, u, 32);

// Allocated by the sweep driver from the host pool of host_gcb.
struct psweep_context {
  zpud_handle pud;        // first, so the context itself goes to the wrapper
  int32_t threads;        // T (threaded mode only)
  int32_t n;              // order of the matrix
  psweep_block* blocks;   // T work items (threaded mode only)
  double* work;           // threaded: 2n doubles (u, then v); single: n doubles
  uint8_t single;         // 1: every step goes to the host's sweep service
  double seconds;         // wall-clock seconds of the threaded steps
};
ZOK_OFFSET(psweep_context, pud, 0);
ZOK_OFFSET(psweep_context, threads, 16);
ZOK_OFFSET(psweep_context, n, 20);
ZOK_OFFSET(psweep_context, blocks, 24);
ZOK_OFFSET(psweep_context, work, 32);
ZOK_OFFSET(psweep_context, single, 40);
ZOK_OFFSET(psweep_context, seconds, 48);

// zpudi results.
inline constexpr int32_t ZPUD_OK = 0;
inline constexpr int32_t ZPUD_NO_EXTENSION = 1;
inline constexpr int32_t ZPUD_NO_POOL = 2;
inline constexpr int32_t ZPUD_FLAG_EXIT = 1;  // flags bit 0: a failure ends the step (1012)

// zpsweepi results.
inline constexpr int32_t ZPSWEEP_OK = 0;
inline constexpr int32_t ZPSWEEP_NO_MEMORY = 1;  // nothing is held; the caller frees the context

extern "C" {

// Prepares ctx for order n and T threads; minrows 0 means 250.  T < 2 or
// n < minrows (force 0) gives single-threaded mode.  When the thread pool
// cannot be set up the context falls back to single-threaded mode.
int32_t zpsweepi(int32_t T, int32_t n, int32_t minrows, uint8_t force, psweep_context* ctx);
// One step on pivot k, returning once it is complete.
void zpsweep(double* a, int32_t k, char* status, psweep_context* ctx, double tol);
// Ends the context: frees its blocks and work and releases the pool.  The
// single-threaded flag when it is set, else the result of zpudt.
int32_t zpsweept(psweep_context* ctx);

// The work-item routine: its second argument is one of the blocks of a
// context prepared by zpsweepi, queued by zpsweep; it runs sweepBlock on a
// block of that step not yet taken, preferring the one its thread ran last
// (so each block's rows stay in one core's cache).  One item per block, so
// every block is run once a step.
void sweepcb(void* any, void* block);
void sweepBlock(psweep_block* block);

// Thread-pool wrapper.
int32_t zpudi(zpud_handle* h, int32_t T, int32_t flags, qk_tpool_item_fn routine);
void zpudenq(zpud_handle* h, void* item);
void zpudwt(zpud_handle* h);
int32_t zpudt(zpud_handle* h);

}  // extern "C"
