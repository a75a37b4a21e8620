// Counts the data sets the library opens and closes: xoopen and xoclose are
// defined here, ahead of the host's, and pass every call on to it.  A test
// that compares the counts before and after a call sees whether the call
// closed everything it opened.
#include <dlfcn.h>

#include "test_series_util.h"
#include "zok/dataset.h"

namespace caltest {
int datasets_opened = 0;
int datasets_closed = 0;
}  // namespace caltest

namespace {

template <class F>
F host_service(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  if (!p) std::abort();
  return reinterpret_cast<F>(p);
}

}  // namespace

extern "C" int32_t xoopen(host_dataset** out, const host_open_request* request) {
  static const auto host = host_service<int32_t (*)(host_dataset**, const host_open_request*)>("xoopen");
  const int32_t rc = host(out, request);
  if (rc == XO_OK) ++caltest::datasets_opened;
  return rc;
}

extern "C" int32_t xoclose(host_dataset* ds, int del) {
  static const auto host = host_service<int32_t (*)(host_dataset*, int)>("xoclose");
  const int32_t rc = host(ds, del);
  if (rc == XO_OK) ++caltest::datasets_closed;
  return rc;
}
