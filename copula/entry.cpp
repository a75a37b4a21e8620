// The first half of a copula step: the action callback and the restriction
// context, the parse of the statements and option processing.
#include "copula/grammar.h"
#include "copula/message_group.h"
#include "copula/options.h"
#include "copula/output_objects.h"
#include "copula/procedure.h"
#include "runtime/procstart.h"
#include "statlib/restrict.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"

namespace {

constexpr int32_t kNoMemory = static_cast<int32_t>(0x80000803u);

}  // namespace

int32_t copinit(copula_control* control) {
  proc_block* pb = control->proc;
  // BOUNDS items reach the restriction module through the procedure's own
  // action routine; every other action kind is the host's.
  pb->action_callback = zrestcu;
  pb->action_context = control;

  if (wmtpc(&control->hpool, 0, 1024, 0x4000, 1) == kNoMemory || !control->hpool) xexit(1016, 0);
  control->restrictions = zrestsu(control->hpool, nullptr);

  xsparse(copulag(), nullptr);
  if (pb->parse_status != 0) xexit(pb->parse_status, 0);
  xpmlog(COPULA_MESSAGE_GROUP, 2);

  const int32_t rc = handleoptions(control);
  if (rc != 0) xexit(rc, 0);

  if (control->print.print_enabled) wobttl(control->manager, COPULA_MESSAGE_GROUP, 1);
  return 0;
}

