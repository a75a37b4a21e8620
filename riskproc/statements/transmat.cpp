// The TRANSMAT statement: one transition-matrix object made from the
// statement's options, loaded, transformed through a model-compiler instance
// and printed as its flags ask, always in that order, with a banner and notes
// around each step.  Everything the test allocates lives in its own pool,
// destroyed on every way out.
#include "riskproc/statements/transmat.h"

#include <cstring>

#include "riskengine/appendage.h"
#include "riskproc/drivers.h"
#include "runtime/messages.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/module.h"

namespace {

// Option slots and flags of the statement.
enum : int {
  kName = 1,
  kLabel = 2,
  kData = 3,
  kHorizon = 4,
  kCdf = 5,
  kInterval = 7,
  kTimevar = 8,
  kInvcdf = 11,
};
enum : int {
  kProb = 1,
  kThresh = 2,
  kDynamic = 3,
  kInit = 4,
  kGen = 5,
  kLoad = 6,
  kPrint = 7,
  kTransform = 8,
};

constexpr int32_t kPrintOutput = 1;

// The descriptor of a text option (length 0 when it was not given).  The
// descriptor refers to the statement's text; a text longer than a descriptor
// can say is cut (no name the engine takes is that long).
transmat_text describe(const xs_statement* s, int k, bool with_capacity) {
  transmat_text d{};
  const xs_option_slot* slot = rsktst_slot(s, k);
  if (!slot || !slot->text) return d;
  const int64_t length = slot->value.length;
  d.length = static_cast<int16_t>(length < 0 ? 0 : length > INT16_MAX ? INT16_MAX : length);
  d.text = static_cast<const char*>(slot->text);
  if (with_capacity) d.capacity = d.length;
  return d;
}

int32_t flag(const xs_statement* s, int k) { return rsktst_flag(s, k) ? 1 : 0; }

// Ends the object's compiler instance and clears the object's field, so that
// nothing later follows the ended instance.
void end_model(transmat_object* object, cmp_instance* instance) {
  termCmp(instance);
  object->model = nullptr;
}

// The transform step; false when it failed in a way that ends the
// statement (the caller destroys the pool), with *failed set when the
// transform itself reported a failure.
bool transform(const xs_statement* s, transmat_object* object, bool* failed) {
  int32_t level = 0, third = 0;
  int64_t serial = 0;
  cmp_instance* instance = initCmp(&level, &serial, &third);
  xpslog("%n********* Test transforming transition matrix ***********");
  xpslog("%3zTransforming transition matrix");
  if (!instance) return false;
  object->model = instance;
  tmxsetup(nullptr, object);
  if (cmpfncg(instance, nullptr, nullptr) != 0 || instance->status != 0) {
    end_model(object, instance);
    return false;
  }
  object->model = instance;
  const xs_option_slot* horizon = rsktst_slot(s, kHorizon);
  const auto* values = horizon ? static_cast<const double*>(horizon->text) : nullptr;
  const int32_t count = horizon && values ? horizon->value.count : 0;
  if (tmxtransform(nullptr, nullptr, object, values, count) != 0) *failed = true;
  end_model(object, instance);
  xpslog("%3zFinished transforming transition matrix");
  return true;
}

}  // namespace

cmp_instance* initCmp(int32_t* a, int64_t* b, int32_t* c) {
  if (wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 1, 0, 0, 0) != 0) return nullptr;
  cmp_request request;
  std::memset(&request, 0, sizeof request);
  request.level = a;
  request.serial = b;
  request.third = c;
  cmp_instance* instance = cmpfint(&request, nullptr, nullptr, nullptr);
  if (instance && instance->status != 0) {
    termCmp(instance);
    return nullptr;
  }
  return instance;
}

void termCmp(cmp_instance* instance) {
  if (instance) cmppurg(instance, nullptr);
}

int runTransitionMatrixTest(xs_statement* statement) {
  if (wiinstl(TMX_INSTALL_CODE, "ZOKRISKA", 1, 0, 0, 0) != 0) {
    xebug("RISK cannot load ZOKRISKA appendage.");
    xexit(9999, 0);
  }

  const transmat_text name = describe(statement, kName, false);
  const transmat_text label = describe(statement, kLabel, false);
  const transmat_text data = describe(statement, kData, false);
  const transmat_text cdf = describe(statement, kCdf, true);
  const transmat_text timevar = describe(statement, kTimevar, false);
  const transmat_text invcdf = describe(statement, kInvcdf, true);
  if (data.length == 0) {
    rskmlog(nullptr, 670, 1094, "TRANSMAT");
    return 1;
  }

  qk_pool_params pool_options{};
  qk_pool* pool = Exported_QKHandle->pool_create(Exported_QKHandle, &pool_options, nullptr, "TRANSMAT POOL");
  if (!pool) {
    xpslog("%1zCannot create transmat pool");
    return 1;
  }

  transmat_options options;
  std::memset(&options, 0, sizeof options);
  options.name = &name;
  options.data = &data;
  options.type = tmxtype(nullptr, flag(statement, kInit), flag(statement, kProb), flag(statement, kThresh),
                         flag(statement, kDynamic), flag(statement, kGen));
  options.pool = pool;
  options.label = &label;
  options.timevar = &timevar;
  options.cdf = &cdf;
  options.invcdf = &invcdf;
  const xs_option_slot* interval = rsktst_slot(statement, kInterval);
  options.interval = interval ? static_cast<const interval_record*>(interval->value.handle) : nullptr;
  options.gen = flag(statement, kGen);

  bool failed = false;
  transmat_object* object = tmxinit(nullptr, nullptr, &options);
  if (!object) {
    failed = true;
  } else {
    if (rsktst_flag(statement, kLoad)) {
      xpslog("%n********* Test loading transition matrix ***********");
      xpslog("%3zLoading transition matrix");
      if (tmxload(nullptr, nullptr, object) != 0) failed = true;
      xpslog("%3zFinished loading transition matrix");
    }
    bool go_on = true;
    if (rsktst_flag(statement, kTransform) && !transform(statement, object, &failed)) {
      failed = true;
      go_on = false;
    }
    if (go_on && rsktst_flag(statement, kPrint)) {
      xpslog("%n********* Test printing transition matrix ***********");
      xpslog("%3zPrinting transition matrix");
      if (tmxprint(nullptr, object, kPrintOutput) != 0) failed = true;
      xpslog("%3zFinished printing transition matrix");
    }
  }
  pool->ops->destroy(pool);
  return failed ? 1 : 0;
}
