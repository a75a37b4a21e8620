#include "runtime/startup.h"

void himodcn(void) {}

// The order matters: no host service may run before the anchors are stored,
// and no kernel-layer service before the handle is copied.
const zok_image_record* mcn_main(host_gcb* gcb, host_pidb* pidb) {
  v_global_gcb_anchor = gcb;
  v_global_pidb_anchor = pidb;
  himodcn();
  Exported_QKHandle = v_global_gcb_anchor->qk;
  return &vi_mcn;
}
