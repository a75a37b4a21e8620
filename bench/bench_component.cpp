// Calls of a method of the risk component server (AddModel: three
// in-arguments and a result) on one instance, through its interface entry
// and through its remote-call stub, with the loggers off and at level 2
// (the lines go nowhere), beside a plain indirect call of a function of the
// same shape as the anchor for ratios.  Run: build/release/bin/bench_component
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "bench/ratio_reporter.h"
#include "zok/dwp.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

// The code reads the interface entry at kAddModel + 1 and the remote stub at kAddModel + 2.
constexpr int kAddModel = 12;

typedef int32_t (*entry_fn)(dwp_iface_object*, dwp_context*, uint64_t, uint64_t, uint64_t,
                            uint64_t*);

// start fills these fields in order (class, context, instance reference, interface), and stop
// releases them in roughly the reverse order.
struct instance {
  zok_dwp_class* c = nullptr;
  dwp_context context{};
  dwp_comp_ref* ref = nullptr;
  dwp_iface_object* iface = nullptr;
  const dwp_class_object_head* head = nullptr;
};
// A single instance is shared by every benchmark: main creates it before the runs and tears it
// down after them.
instance risk;

const char32_t kName[] = U"model";
const char32_t kDescription[] = U"a model of the bench";

// Each step depends on the one before it. The class is loaded, entered and initialised, a context
// is made, the class object's method table creates the instance, and an interface is built on its
// reference. Any failure returns false, but only a failed class load prints its message.
bool start() {
  char err[256];
  risk.c = zok_dwp_class_new("zokrsk", err, sizeof err);
  if (!risk.c) {
    std::fprintf(stderr, "bench_component: %s\n", err);
    return false;
  }
  if (zok_dwp_class_entry(risk.c) != 0 || zok_dwp_class_init(risk.c) != 0 ||
      zok_dwp_context(&risk.context) != 0)
    return false;
  risk.head = static_cast<const dwp_class_object_head*>(risk.c->class_object);
  if (risk.head->methods->new_instance(risk.c->class_object, &risk.context, &risk.ref) != 0)
    return false;
  risk.iface = zok_dwp_iface_new(risk.ref);
  return risk.iface != nullptr;
}

// Frees the interface, deletes the instance and terminates the context before freeing the class,
// then ends tasks and unloads modules.
void stop() {
  risk.context.ops->free_iface(&risk.context, risk.iface);
  risk.head->methods->delete_instance(risk.c->class_object, &risk.context, risk.ref);
  risk.context.terminate(&risk.context);
  zok_dwp_class_free(risk.c);
  zok_tasks_end();
  zok_dwp_unload_modules();
}

// main installs this sink before start and removes it after stop, so the logger's output is
// dropped.
void discard(void*, int, const char*, int) {}

// Level 0 turns both loggers off. Any other level sets App.Risk to that level and the performance
// logger to 3.
void levels(int level) {
  zok_logger_set_level("App.Risk", level);
  zok_logger_set_level("Perf.ARM.DWP.Risk", level ? 3 : 0);
}

// The anchor: an indirect call of a function of the entry's shape.
__attribute__((noinline)) int32_t plain(dwp_iface_object* iface, dwp_context*, uint64_t a,
                                        uint64_t b, uint64_t c, uint64_t* retval) {
  *retval = a ^ b ^ c ^ reinterpret_cast<uint64_t>(iface);
  return 1;
}
// Through a volatile pointer, each iteration must load the pointer and make a real indirect call,
// instead of inlining plain.
entry_fn volatile plain_fn = plain;

void PlainIndirectCall(benchmark::State& state) {
  uint64_t retval = 0;
  for (auto _ : state) {
    // The arguments match InterfaceEntry's, so the two runs differ only in the function called.
    benchmark::DoNotOptimize(plain_fn(risk.iface, &risk.context,
                                      reinterpret_cast<uint64_t>(kName),
                                      reinterpret_cast<uint64_t>(kDescription), 2, &retval));
  }
  state.SetItemsProcessed(state.iterations());
}

void InterfaceEntry(benchmark::State& state) {
  // The argument is 0 or 2 from Arg below. levels(0) at the end leaves the loggers off for
  // whichever benchmark runs next.
  levels(static_cast<int>(state.range(0)));
  // The entry is fetched once, from the first interface's method table, so the loop times only the
  // call.
  auto entry = reinterpret_cast<entry_fn>(risk.head->ifaces[0].methods[kAddModel + 1]);
  uint64_t retval = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(entry(risk.iface, &risk.context, reinterpret_cast<uint64_t>(kName),
                                   reinterpret_cast<uint64_t>(kDescription), 2, &retval));
  }
  state.SetItemsProcessed(state.iterations());
  levels(0);
}

void RemoteStub(benchmark::State& state) {
  levels(static_cast<int>(state.range(0)));
  auto stub = reinterpret_cast<dwp_remote_stub_fn>(risk.head->remote_stubs[kAddModel + 2]);
  uint64_t retval = 0;
  // The request is built once and reused on every call: three in-arguments and the address of
  // retval. Only the status is read back.
  dwp_remote_request request{};
  request.ref = risk.ref;
  request.method = kAddModel + 2;
  request.cells[0] = reinterpret_cast<uint64_t>(kName);
  request.cells[1] = reinterpret_cast<uint64_t>(kDescription);
  request.cells[2] = 2;
  request.cells[3] = reinterpret_cast<uint64_t>(&retval);
  for (auto _ : state) {
    stub(&request, &risk.context);
    benchmark::DoNotOptimize(request.status);
  }
  state.SetItemsProcessed(state.iterations());
  levels(0);
}

BENCHMARK(PlainIndirectCall);
// Arg(0) and Arg(2) produce the run names "InterfaceEntry/0" and "InterfaceEntry/2" that main
// looks up.
BENCHMARK(InterfaceEntry)->Arg(0)->Arg(2);
BENCHMARK(RemoteStub)->Arg(0)->Arg(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zok_out_sink(discard, nullptr);
  if (!start()) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double anchor = reporter.time("PlainIndirectCall");
  std::printf("\nTime of a call / a plain indirect call:\n");
  for (const char* name : {"InterfaceEntry/0", "InterfaceEntry/2", "RemoteStub/0", "RemoteStub/2"}) {
    const double t = reporter.time(name);
    // A ratio is printed only when both times are above zero, so a run that was filtered out or
    // skipped is left out.
    if (anchor > 0 && t > 0) std::printf("  %-18s %10.1f\n", name, t / anchor);
  }
  stop();
  zok_out_sink(nullptr, nullptr);
  benchmark::Shutdown();
  return 0;
}
