// The open method's work until the opening of results data sets is part of
// the engine: every open fails as a data set that cannot be opened.
#include "riskgraph/class_open.h"

#include <cstring>

int rsog_open(host_list_ctx*, int64_t, rskg_state*, const char*, int32_t, const char*, int32_t,
              char* text, int32_t* text_length) {
  static const char kText[] = "Error: cannot open dataset.";
  std::memcpy(text, kText, sizeof kText);
  *text_length = static_cast<int32_t>(sizeof kText - 1);
  return 1;
}
