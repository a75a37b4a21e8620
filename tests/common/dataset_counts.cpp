// Counts the data sets opened and closed: xoopen and xoclose are defined
// here, ahead of the host's, and pass every call on to it.
#include "common/dataset_counts.h"

#include <dlfcn.h>

#include <cstdlib>

#include "zok/dataset.h"

namespace dataset_counts {
int opened = 0;
int closed = 0;
}  // namespace dataset_counts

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
  if (rc == XO_OK) ++dataset_counts::opened;
  return rc;
}

extern "C" int32_t xoclose(host_dataset* ds, int del) {
  static const auto host = host_service<int32_t (*)(host_dataset*, int)>("xoclose");
  const int32_t rc = host(ds, del);
  if (rc == XO_OK) ++dataset_counts::closed;
  return rc;
}
