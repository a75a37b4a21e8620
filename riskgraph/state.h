// The engine state of a results graph instance and its tree of host lists.
//
// Everything the GUI frames show travels through one tree of lists whose
// root the state holds and whose id the frames receive.  rskgint builds the
// empty tree; the open fills it, navigation refreshes its DISPLAY part, and
// rskgcls frees it with the navigators.  The root's items, in order:
//   EXCLVARS DISPVARS CCVARS BYVARS BYINFO BYGRPINFO PSEUDOMAP BYGROUP
//   BYSELECT CCSELECT WIDGETS DISPLAY   (lists)
// and DISPLAY's: DATALIST (its DATA is COORDS), COORDS, DATALIST2 (its DATA
// is HLIST), HLIST, VLIST, STATS, LIMITS.  COORDS and HLIST are each hung
// twice; freeing the tree frees each once.
#pragma once

#include <cstdint>

#include "riskgraph/bynav.h"
#include "riskgraph/list_access.h"
#include "zok/abi.h"
#include "zok/list.h"

// Plot families and data-set types.
enum : int32_t {
  RSKG_PLC = 1,  // profit/loss curve
  RSKG_PLS = 2,  // profit/loss surface
  RSKG_PDF = 3,  // simulation densities and statistics
  RSKG_SIM = 4,  // simulation results over time
};
enum : int32_t {
  RSKG_DS_PLCURVE = 1,
  RSKG_DS_PLSURF = 2,
  RSKG_DS_SIMDENS = 3,
  RSKG_DS_SIMSTAT = 4,
  RSKG_DS_SIMRFIM = 5,
};

// Statuses of the engine (besides the navigator's).
enum : int32_t {
  RSKG_LIST_FAILED = -999,  // a list could not be created or an item stored
  RSKG_NO_TREE = 180,       // rskggl: the tree is gone
};

enum : int32_t { RSKG_LIST_FLAGS = SL_NEW_TASK };  // every list the state names

struct rskg_state {
  char libref[8];               //    0 blank-padded
  host_name_part member;        //    8 the member the engine opened
  zbynav_label ds_label;        //   42
  int32_t display_type;         //  300 plot family RSKG_PLC .. RSKG_SIM
  int32_t ds_type;              //  304 RSKG_DS_*
  int32_t main_nav;             //  308 0, 1 or 2: the navigator that drives navigation
  int32_t n_byvars;             //  312 grouping variables of the main navigator
  int32_t n_by;                 //  316 of which BY variables
  int32_t n_cc;                 //  320 and cross-classification variables
  int32_t reserved0;            //  324
  zbynav_state* nav[3];         //  328 PLCURVE, PLSURF or SIMDENS; SIMSTAT; SIMRFIM
  BYNAV_INFO* by_desc[3];       //  352 per navigator, its grouping variables
  zbynav_keytable* groups;      //  376 the main navigator's groups
  host_list* root;              //  384
  host_list* exclvars;          //  392
  host_list* dispvars;
  host_list* ccvars;
  host_list* byvars;
  host_list* byinfo;
  host_list* bygrpinfo;
  host_list* pseudomap;
  host_list* widgets;           //  448
  char currency[8];             //  456 blank-padded, blanks when none
  host_list* bygroup_list;      //  464 BYGROUP
  host_list* byselect;
  host_list* ccselect;
  host_list* display;
  host_list* datalist;
  host_list* datalist2;
  host_list* coords;
  host_list* stats;
  host_list* limits;
  host_list* hlist;
  host_list* vlist;             //  544
  double scale;                 //  552
  int64_t nhvals;               //  560
  int32_t nxvals;               //  568
  int32_t nzvals;               //  572
  char disttype;                //  576 'X', 'V' or 'O'
  char reserved1;               //  577
  host_name_part simpart;       //  578
  zbynav_label simpart_label;   //  612
  int64_t object_id;            //  872
  host_task* display_parent;    //  880
  int64_t display_task;         //  888 the display frame's task number, 0 when none
  host_task* selector_parent;   //  896
  int64_t selector_task;        //  904
  int32_t debug;                //  912
};
ZOK_OFFSET(rskg_state, member, 8);
ZOK_OFFSET(rskg_state, ds_label, 42);
ZOK_OFFSET(rskg_state, display_type, 300);
ZOK_OFFSET(rskg_state, nav, 328);
ZOK_OFFSET(rskg_state, root, 384);
ZOK_OFFSET(rskg_state, widgets, 448);
ZOK_OFFSET(rskg_state, currency, 456);
ZOK_OFFSET(rskg_state, vlist, 544);
ZOK_OFFSET(rskg_state, scale, 552);
ZOK_OFFSET(rskg_state, simpart, 578);
ZOK_OFFSET(rskg_state, object_id, 872);
ZOK_OFFSET(rskg_state, debug, 912);

extern "C" {

// Makes a zero-filled state in the host pool, stores it in the instance
// record first (null when it cannot be had) and builds the empty tree.  0,
// or -999 when the state or a list cannot be had; a failed build leaves the
// state and the tree built so far.
int rskgint(host_list_ctx* ctx, rsog_instance* record);
// Frees the tree and closes the navigators.  Nothing the state keeps points
// into what was freed afterwards: every list, descriptor and group pointer
// is null and the grouping counts and types are 0.  Nothing for a null state.
int rskgcls(host_list_ctx* ctx, rskg_state* state);
// Builds the empty tree of rskgint into a state that has none (after
// rskgcls).  0, or -999 when a list cannot be had or the state still has a
// tree; a failed build leaves the tree built so far.
int rskgtree(host_list_ctx* ctx, rskg_state* state);
// rskgcls, then frees the state.  Nothing for a null state.
int rskgtrm(host_list_ctx* ctx, rskg_state* state);
// The id of the tree's root: 0; or 0 in *id, message 7060 and 180 when
// there is no tree.
int rskggl(host_list_ctx* ctx, rskg_state* state, int64_t* id);

}  // extern "C"
