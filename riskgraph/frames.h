// Starting and ending the GUI frames of the results viewer.  The display
// frame (one entry of catalog RSKGRAF in the help library ZOKHELP per plot
// family) plots the current group; the selector frame BYTABCC picks BY and
// CC values.  Each receives a parameter list naming the graph object
// (RSKGOBJ) and the state list tree (BYNAV) and reads the rest from the
// tree.  A start while the frame of its kind is alive ends that frame
// first, so no frame outlives the reference the state keeps to it.
#pragma once

#include <cstdint>

#include "riskgraph/state.h"
#include "runtime/varstring.h"
#include "zok/frame.h"
#include "zok/list.h"

enum : int32_t {
  RSKG_FRAME_UNNUMBERED = 9999,  // a task without number, or a tree without id
  RSKG_NO_FRAME = 190,           // the frame task could not be created (logged)
  RSKG_NOTHING_OPEN = 110,       // a start with no data set open
  RSKG_DISPLAY_AREA = 2392,      // bytes of the display frame's work area
  RSKG_YIELD_AREA = 208,         // bytes of the yield-curve frame's work area
};

extern "C" {

// Starts the display frame of the open data set's plot family under parent.
// 0 (also for an unnumbered task); otherwise the status, reported through
// the status-message table (RSKG_NO_FRAME is logged on its own).
int rskgdpy(host_list_ctx* ctx, host_task* parent, rskg_state* state);
// Starts the selector frame with the caller's share value.  As rskgdpy.
int rskgslr(host_list_ctx* ctx, host_task* parent, rskg_state* state, double share);
// Ends the selector frame, first handing control to a live display frame.  0.
int rskgslt(host_list_ctx* ctx, host_task* task, rskg_state* state);
// Ends the selector and then the display frame.  0.
int rskgdpt(host_list_ctx* ctx, host_task* task, rskg_state* state);

// Build the parameter list and create the display or selector task; the
// task number into *task.  0, 9999 (no number, or a list without id),
// -999 (the parameter list could not be built) or RSKG_NO_FRAME.
int rskgbyg(host_list_ctx* ctx, host_task* parent, int64_t object_id, host_list* state_list,
            int32_t display_type, int32_t main_nav, int64_t* task);
int rskgbys(host_list_ctx* ctx, host_task* parent, int64_t object_id, host_list* state_list,
            double share, int32_t display_type, host_task* calling, int64_t* task);

// Runs the yield-curve frame to completion over list and returns its return
// code (RC, or the host's code when the frame could not run; -999 when the
// parameter list could not be built); its message RC_MSG into msg when given.
int rskgycm(host_list_ctx* ctx, host_task* task, int64_t object_id, host_list* list,
            varstring* msg);

}  // extern "C"
