// libFuzzer target: any bytes as a whole program.  The zok program's reader
// splits it into statements and items (quotes, comments, steps cut short by
// a fault); every PROC COPULA step then goes through the first half of the
// procedure as the module runs it: the tokenizer and parser with the copula
// grammar, and option processing with the statement checks (data sets named
// twice, VAR lists, BOUNDS, FIT and SIMULATE options).  Fitting and drawing
// are left out: they are the numerical tests' business and would only slow
// the search.  Besides the sanitizers' checks the reader's items are checked.
#include <cstdint>
#include <cstring>
#include <string>

#include "cli/program.h"
#include "copula/output_objects.h"
#include "copula/procedure.h"
#include "fuzz_host.h"
#include "zok/parse.h"

namespace {

// The first half of one PROC COPULA step in a stand-in step record.
void copula_front(const std::string& text) {
  fuzz_in_step(text.data(), text.size(), "COPULA", [&](host_step& step) {
    copula_control control{};
    // The procedure's pools go before the step does, however the step ends.
    struct Release {
      copula_control& c;
      ~Release() {
        if (c.hpool) xmpoold(c.hpool);
        if (c.step_pool) c.step_pool->ops->destroy(c.step_pool);
      }
    } release{control};
    xinit();
    control.proc = step.proc_block;
    qk_pool_params params{};
    control.step_pool = Exported_QKHandle->pool_create(Exported_QKHandle, &params, nullptr, "PROC COPULA");
    if (control.step_pool && wobinit(&control.root, &control.manager, nullptr) >= 0) copinit(&control);
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_host_start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  int steps = 0;
  for (const zok_cli::item& it : zok_cli::read_program(source)) {
    fuzz_check(it.line >= 0 && it.column >= 0);
    if (it.kind == zok_cli::item_kind::error) {
      fuzz_check(!it.message.empty());
      continue;
    }
    if (it.kind != zok_cli::item_kind::step) continue;
    // A step's text is a piece of the source that begins with its PROC.
    fuzz_check(!it.text.empty() && it.text.size() <= source.size());
    fuzz_check(source.find(it.text) != std::string::npos);
    if (it.name == "COPULA" && ++steps <= 8) copula_front(it.text);
  }
  return 0;
}
