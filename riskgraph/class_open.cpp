// The open method's work: the open sequence of the engine when it is part
// of the build; until then every open fails as a data set that cannot be
// opened.
#include "riskgraph/class_open.h"

#include <cstring>

#if __has_include("riskgraph/open.h")
#include "riskgraph/open.h"

static_assert(RSKG_OPEN_TEXT <= RSOG_OPEN_TEXT);

int rsog_open(host_list_ctx* ctx, int64_t object_id, rskg_state* state, const char* name,
              int32_t name_length, const char* label, int32_t label_length, char* text,
              int32_t* text_length) {
  return rskg_open_dataset(ctx, object_id, state, name, name_length, label, label_length, text,
                           text_length);
}

#else

int rsog_open(host_list_ctx*, int64_t, rskg_state*, const char*, int32_t, const char*, int32_t,
              char* text, int32_t* text_length) {
  static const char kText[] = "Error: cannot open dataset.";
  std::memcpy(text, kText, sizeof kText);
  *text_length = static_cast<int32_t>(sizeof kText - 1);
  return 1;
}

#endif
