// The threads of the BLAS library (OpenBLAS) that modules bring in with
// them.  OpenBLAS starts a worker thread per processor when it is loaded and
// gives each a large buffer; under a memory limit those buffers cannot be
// had, the workers retry for ever and unloading the module waits for them.
// When it cannot create a worker's thread at all it raises SIGINT on
// itself.  The host therefore starts it with the threads it means to use:
// the THREADS system option, 1 unless the user asks for more, and no more
// than the process can give their buffers and stacks, which it makes sure
// of by taking them once and giving them back (a warning says when fewer
// threads than asked for are used).  The library reads its count from the
// environment when it is loaded, so the count is put there before every
// module load; a change of the option after the library is loaded is passed
// to it through its own setter, after the same check for the threads added.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "data/library.h"
#include "module/blas.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

constexpr const char* kLibrary = "libopenblas.so.0";

// The buffer each OpenBLAS thread maps when it starts (the calling thread
// at its first product): 128 MiB and a page in the library's x86-64 build.
constexpr size_t kBufferBytes = (size_t(128) << 20) + 4096;
// What a thread's first allocation reserves for its own arena of the C
// library's allocator (64 MiB on 64-bit systems); OpenBLAS's threads
// allocate, and a worker that cannot get its buffer mapped asks the
// allocator for it.
constexpr size_t kArenaBytes = size_t(64) << 20;
// Room kept beside the buffers for the run itself, so that its threads do
// not take the last of what the memory limit allows.
constexpr size_t kReserveBytes = size_t(64) << 20;

int wanted_threads() {
  int rc = 0;
  const int n = xoptigt("THREADS", &rc);
  return rc == 0 && n >= 1 ? n : 1;
}

// A thread of the probe: holds its stack until the probe lets it go.
std::mutex probe_hold;
void* probe_thread(void*) {
  std::lock_guard<std::mutex> wait(probe_hold);
  return nullptr;
}

// How many worker threads, of `extra` more, the process can give a buffer,
// an arena and a thread (created as the library creates its own: default
// attributes, so the same stack), with the calling thread's buffer and the
// reserve beside them.  Everything is taken at once, then given back.
int workers_that_fit(int extra) {
  std::vector<std::pair<void*, size_t>> maps;
  // Buffers are mapped as the library maps them; an arena as the allocator
  // reserves it (no access, no commitment of memory), which the address-space
  // limit counts all the same.
  auto take = [&maps](size_t bytes, bool arena = false) {
    void* p = mmap(nullptr, bytes, arena ? PROT_NONE : PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | (arena ? MAP_NORESERVE : 0), -1, 0);
    if (p == MAP_FAILED) return false;
    maps.emplace_back(p, bytes);
    return true;
  };
  int fit = -1;  // the calling thread's buffer and the reserve come first
  if (take(kReserveBytes) && take(kBufferBytes)) {
    fit = 0;
    std::vector<pthread_t> threads;
    std::unique_lock<std::mutex> hold(probe_hold);
    while (fit < extra && take(kBufferBytes) && take(kArenaBytes, true)) {
      pthread_t t;
      if (pthread_create(&t, nullptr, probe_thread, nullptr) != 0) break;
      threads.push_back(t);
      ++fit;
    }
    hold.unlock();
    for (pthread_t t : threads) pthread_join(t, nullptr);
  }
  for (const auto& [p, bytes] : maps) munmap(p, bytes);
  return fit < 0 ? 0 : fit;
}

// The threads to run on when `current` run (1 when the library is not
// started) and THREADS asks for `want`: want, or as many as fit, said once
// for each shortfall.
int threads_to_use(int current, int want) {
  if (want <= current) return want;
  const int n = current + workers_that_fit(want - current);
  static std::mutex lock;
  static std::pair<int, int> said{0, 0};
  std::lock_guard<std::mutex> g(lock);
  if (n < want && said != std::pair<int, int>{want, n}) {
    said = {want, n};
    rlimit as{};
    const bool limited = getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY;
    const std::string limit =
        limited ? "the address-space limit of " + std::to_string(as.rlim_cur >> 10) + " KiB (ulimit -v)"
                : "the memory and threads the system allows";
    xpslog("%2zTHREADS=%d asks OpenBLAS for %d threads, but %s leaves room for the 128 MiB buffers "
           "and the stacks of only %d; it runs on %d.",
           want, want, limit.c_str(), n, n);
  }
  return n;
}

// The THREADS value the library's count was last fitted to.  The workers a
// count starts map their buffers some time after the library is loaded, so
// fitting again right after the load would not see them and would start
// more threads than fit; the count is fitted again only when THREADS has
// changed.
std::atomic<int> fitted_want{0};

}  // namespace

namespace zok::module {

void blas_threads_before_load() {
  void* loaded = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (loaded) {
    dlclose(loaded);
    return;
  }
  const int want = wanted_threads();
  const int n = threads_to_use(1, want);
  fitted_want = want;
  setenv("OPENBLAS_NUM_THREADS", std::to_string(n).c_str(), 1);
  // Should a thread still fail to start (another process took the last the
  // system allows in between), the library's SIGINT is said as what it is.
  static char cause[200];
  std::snprintf(cause, sizeof cause,
                "OpenBLAS could not start the %d threads it was to run on (THREADS=%d) and raised "
                "SIGINT on the process; the system allows no more threads or memory (a smaller THREADS "
                "may do)",
                n, want);
  zok_self_signal_cause(cause);
}

void blas_threads_after_load() {
  void* loaded = dlopen(kLibrary, RTLD_LAZY | RTLD_NOLOAD);
  if (!loaded) return;
  using get_fn = int (*)();
  using set_fn = void (*)(int);
  auto get = reinterpret_cast<get_fn>(dlsym(loaded, "openblas_get_num_threads"));
  auto set = reinterpret_cast<set_fn>(dlsym(loaded, "openblas_set_num_threads"));
  const int want = wanted_threads();
  if (get && set && want != fitted_want.exchange(want)) {
    const int now = get();
    const int use = threads_to_use(now, want);
    if (use != now) set(use);
  }
  dlclose(loaded);
  zok_self_signal_cause(nullptr);
}

}  // namespace zok::module
