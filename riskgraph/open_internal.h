// What the opens of the plot families share.
#pragma once

#include <cstdint>

#include "riskgraph/labels.h"
#include "riskgraph/open.h"
#include "riskgraph/state.h"
#include "zok/list.h"

namespace rskg {

// Logs the message that stands for a status and returns the status.
inline int report(int status) {
  rcmsg(status, 1);
  return status;
}

// Whether a declaration's status lets the open go on (1: entries of
// variables the data set lacks were dropped).
inline bool declared(int rc) { return rc == 0 || rc == 1; }

// Whether a group pass's status lets the open go on (9: no grouping
// variables, the data set is one group).
inline bool grouped(int rc) { return rc == 0 || rc == ZBYNAV_NO_BY; }

// Whether the state's main navigator has the groups the totals of the CC
// variables are worth showing for: CC variables and at least 3 groups.
inline bool totals_apply(const rskg_state* s) {
  return s->n_cc >= 1 && s->groups && s->groups->ngroups >= 3;
}

// Whether a library holds the member (of member type DATA).
bool member_exists(const char* libref, const host_name_part& member);

// Shows where the main navigator stands: positions it by its value indexes,
// stores its BY line (at most 200 characters; one blank when there is none)
// as DISPLAY's BYLINE and marks the current values in BYGROUP.  0, or the
// status after its message.
int show_position(host_list_ctx* ctx, rskg_state* s);

}  // namespace rskg
