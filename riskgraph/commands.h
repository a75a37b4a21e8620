// Navigation commands of the results viewer.  The frames move through the
// groups of the open results data set with command words; the update
// decodes the word, moves every open navigator the same way, refreshes the
// plot and writes the new position back into the list tree: DISPLAY's
// BYLINE, the BYGROUP list and the selection lists BYSELECT and CCSELECT.
//
// Command words (case aside, surrounding blanks skipped, the whole word):
//   SELFIRST SELLAST SELNEXT SELPREV SELTOTAL SELRESET SELSET   one grouping
//       variable to another of its values (action codes 1 to 7 of zbynav1)
//   BYFIRST BYLAST BYNEXT BYPREV BYTOTAL BYRESET BYSET          the whole
//       group (1 to 4 and 6 are zbynavp's codes; 5 moves every CC variable
//       to its total, 7 to the values the selection lists hold)
//   BYGROUP                                                     a group by
//       its number among BYGRPINFO's sublists (action code 8)
//
// Up to three navigators (nav [0] to [2]) are open on related data sets; the
// one numbered main_nav leads.  Every other open navigator gets the same
// request, and one whose result differs from the main navigator's is
// reported as an internal error; the command goes on with the main result.
//
// BYGROUP holds one sublist per grouping variable, in the main navigator's
// order; the position is written there as VALNO (the 1-based number of the
// current value, an integer) and VALUE (that value without surrounding
// blanks).  BYSELECT (BY variables) and CCSELECT (CC variables) have one
// sublist per variable, named by it: the selector frame writes VALNO into
// them before BYSET, and after a move they become copies of BYGROUP's.
#pragma once

#include <cstdint>

#include "riskgraph/bynav.h"
#include "riskgraph/state.h"
#include "runtime/varstring.h"
#include "zok/list.h"

// Families of the command words and the action code of BYGROUP.
enum : int32_t {
  RSKG_FAMILY_SEL = 0,
  RSKG_FAMILY_BY = 1,
  RSKG_FAMILY_GROUP = -1,
  RSKG_GO_GROUP = 8,
};

// Statuses of the commands (besides the navigator's and the extraction's).
enum : int32_t {
  RSKG_NOT_DONE = 180,         // nothing was done (a note may say why)
  RSKG_UNKNOWN_WORD = -9999,   // bycode: no such command word
  RSKG_BYLINE_MAX = 200,       // characters of DISPLAY's BYLINE
};

extern "C" {

// The update: decodes the command, moves every open navigator, refreshes the
// display and writes the position into the tree.  `number` is the 1-based
// grouping variable (BYGROUP order) of a SEL command or the group number of
// BYGROUP; `value` the 1-based value number of SELSET.  0 when the move and
// the refresh succeeded (a note on the move may stand in msg); 180 when
// nothing was done (the note says why); -1 with a message in msg; or a
// status of a BY-family move, logged.  The task is not used.
int rskgupd(host_list_ctx* ctx, host_task* task, rskg_state* state, const char* command,
            int32_t length, int32_t number, int32_t value, varstring* msg);

// Decodes and checks a command: the action code (1 to 8) and its family in
// *family, or 0 or 180 when there is nothing to do, or -9999 for an unknown
// word; the note on it goes into msg (group 598, cut to its capacity).
int bycode(host_list_ctx* ctx, rskg_state* state, const char* command, int32_t length,
           int32_t number, int32_t value, int32_t* family, varstring* msg);

// zbynav1 on the main navigator with the outputs, then on every other open
// navigator without them.  The main result, 0 for 0, 2 and 3.
int mbynav1(rskg_state* state, int32_t var, int32_t code, int32_t value, int64_t* nobs,
            int32_t* group_id, const char** byline, int32_t* byline_length);

// zbynavp with the code on every open navigator.  The main result, 0 for 0
// to 3.
int byaction(host_list_ctx* ctx, int32_t code, rskg_state* state);

// Every navigator to the values whose numbers the selection lists hold in
// VALNO (CCSELECT's, then BYSELECT's).  100, with nothing changed, when a
// VALNO is below 1 or beyond a navigator's values or a variable is not
// among BYINFO's; else the positioning's result, 0 for 0 to 3.
int byset(host_list_ctx* ctx, rskg_state* state);

// Every navigator to group `number` (1-based) of BYGRPINFO: 110 for a
// number outside the groups; 100, with nothing changed, when a list, item
// or value of the group is missing; else as byset.
int bysetgroup(host_list_ctx* ctx, rskg_state* state, int32_t number);

// Every navigator to the total over the CC variables (CCVARS order): with
// first_group non-zero each is first put on its first group.  Nothing moves
// to the totals when a CC variable has no total value (0).  100 for a CC
// variable not among BYINFO's; a navigator's status; or the last move's
// result, 0 for 0, 2 and 3 (1: no group has the totals).
int bytotal(host_list_ctx* ctx, rskg_state* state, int32_t first_group);

// The current values of the first `count` descriptors into BYGROUP's
// sublists of the same positions (VALNO and VALUE, replacing those there;
// the sublists' other items stay).  0, 100 for a missing sublist or a
// descriptor standing on no value, -999 when an item cannot be stored.
int bygroup(host_list_ctx* ctx, const BYNAV_INFO* info, int32_t count, host_list* bygroup_list);

// Each sublist of target becomes a copy of source's sublist of the same
// name.  0 (also when either list is empty), 100 for a missing name or
// sublist, -999 when a copy fails.
int bycopy(host_list_ctx* ctx, host_list* source, host_list* target);

}  // extern "C"
