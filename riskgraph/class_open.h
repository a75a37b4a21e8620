// The open method's work: the variable lists, the open sequence and the
// text the method shows when it fails.
#pragma once

#include <cstdint>

#include "riskgraph/state.h"

enum : int32_t { RSOG_OPEN_TEXT = 200 };  // characters of the failure text

// Opens the results data set `name` (LIB.MEMBER) into the state with the
// window label.  0, or non-zero with the failure text, at most
// RSOG_OPEN_TEXT characters, in text (its length in *text_length).
int rsog_open(host_list_ctx* ctx, int64_t object_id, rskg_state* state, const char* name,
              int32_t name_length, const char* label, int32_t label_length, char* text,
              int32_t* text_length);
