// Status messages, plot titles and widget labels.  Every text the graph
// engine shows is a message of group 598 of the host's catalogue; the engine
// holds only the numbers.  Message arguments are passed as a length and the
// text.
#pragma once

#include <cstdint>

#include "riskgraph/bynav.h"
#include "zok/list.h"

enum : int32_t { RSKG_MSG_GROUP = 598 };

extern "C" {

// The message that stands for an engine or navigator status (0 for none);
// with log non-zero it is also written to the log.
int rcmsg(int32_t status, int32_t log);

// Sets DISPLAY's titles and axis labels for a plot family: the unit text
// naming the scale and the currency (8 characters, blank-padded) comes
// first; the simulation part names the plotted part where the distribution
// type ('X', 'V' or 'O') asks for it.  The simulation-part label is not
// used.  0, -999 when an item could not be set, 100 for a family other
// than 1 to 4.
int set_display_labels(host_list_ctx* ctx, int32_t display_type, const char* currency,
                       const host_name_part* simpart, const zbynav_label* simpart_label,
                       char disttype, double scale, host_list* display);

// Fills WIDGETS afresh with the texts of the frames' controls.  A window
// label that is not blank names the window (WNAME first, its length cut to
// its text without trailing blanks); otherwise WNAME is the family's
// message naming libref.member, after the four common items.  Every item is
// tried; 0, -999 when one could not be inserted, 100 for a family other
// than 1 to 4 (after the common items).
int set_widget_labels(host_list_ctx* ctx, int32_t display_type, const char* libref,
                      const host_name_part* member, zbynav_label* label, host_list* widgets);

}  // extern "C"
