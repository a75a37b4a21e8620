// The BLAS library's threads, set by the host around module loads.
#pragma once

namespace zok::module {

// Before a module is opened: the count of threads the BLAS library is to
// start with, when the library is not loaded yet.
void blas_threads_before_load();
// After: the loaded library's count brought to the THREADS option.
void blas_threads_after_load();

}  // namespace zok::module
