// The threads of the BLAS library (OpenBLAS) that modules bring in with
// them.  OpenBLAS starts a worker thread per processor when it is loaded and
// gives each a large buffer; under a memory limit those buffers cannot be
// had, the workers retry for ever and unloading the module waits for them.
// The host therefore starts it with the threads it means to use: the THREADS
// system option, 1 unless the user asks for more.  The library reads its
// count from the environment when it is loaded, so the count is put there
// before every module load; a change of the option after the library is
// loaded is passed to it through its own setter.
#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "module/blas.h"
#include "zok/host.h"

namespace {

constexpr const char* kLibrary = "libopenblas.so.0";

int wanted_threads() {
  int rc = 0;
  const int n = xoptigt("THREADS", &rc);
  return rc == 0 && n >= 1 ? n : 1;
}

}  // namespace

namespace zok::module {

void blas_threads_before_load() {
  void* loaded = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (loaded) {
    dlclose(loaded);
    return;
  }
  setenv("OPENBLAS_NUM_THREADS", std::to_string(wanted_threads()).c_str(), 1);
}

void blas_threads_after_load() {
  void* loaded = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (!loaded) return;
  using get_fn = int (*)();
  using set_fn = void (*)(int);
  auto get = reinterpret_cast<get_fn>(dlsym(loaded, "openblas_get_num_threads"));
  auto set = reinterpret_cast<set_fn>(dlsym(loaded, "openblas_set_num_threads"));
  const int want = wanted_threads();
  if (get && set && get() != want) set(want);
  dlclose(loaded);
}

}  // namespace zok::module
