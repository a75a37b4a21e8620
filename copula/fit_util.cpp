// Small services the fitting routines share.
#include "copula/fit.h"

#include <algorithm>
#include <cstdio>

#include "copula/message_group.h"
#include "numeric/variates.h"
#include "statlib/restrict.h"
#include "zok/host.h"
#include "zok/log.h"

namespace fitsvc {

double missing() { return zvar_missing(); }

void* zalloc(qk_pool* pool, int64_t bytes) {
  if (!pool || bytes <= 0) return nullptr;
  return pool->ops->alloc(pool, static_cast<uint64_t>(bytes), QK_POOL_ZERO);
}

void zfree(qk_pool* pool, void* block) {
  if (pool && block) pool->ops->release(pool, block);
}

// Builds the fit's log label: the name, with the BY-group text appended when the control has BY
// groups and that text is non-empty.
int fit_label(const copula_fit_record* fit, char* out, int capacity) {
  const copula_control* c = fit->control;
  // Clamping keeps a negative or oversized name length from reaching the %.*s precision.
  const int name_length = std::clamp<int>(fit->name_length, 0, 256);
  int n;
  if (c && c->by_count > 0 && c->by_text_length > 0)
    n = std::snprintf(out, static_cast<size_t>(capacity), "%.*s (BY group %.*s)", name_length,
                      fit->name ? fit->name : "", static_cast<int>(c->by_text_length), c->by_text);
  else
    n = std::snprintf(out, static_cast<size_t>(capacity), "%.*s", name_length,
                      fit->name ? fit->name : "");
  // A negative snprintf result becomes 0, and truncated output reports only what fits: with
  // capacity 600 and a 700-character label, 599 is returned.
  return std::clamp(n, 0, capacity - 1);
}

void log_name(int number, const copula_fit_record* fit) {
  char label[600];
  const int n = fit_label(fit, label, sizeof label);
  xpmlog(COPULA_MESSAGE_GROUP, number, n, label);
}

// Logs the message with the fit's label, then sets the failed flag on the record.
void fail_fit(int number, copula_fit_record* fit) {
  log_name(number, fit);
  fit->failed = 1;
}

// Returns 0 with the bounds written, or 1 after logging a message; without restrictions the bounds
// are simply floor_value and ceiling.
int32_t parameter_bounds(copula_control* control, const char* name, int32_t length,
                         double floor_value, int floor_message, double ceiling, double* lower,
                         double* upper) {
  auto* ctx = static_cast<zrest_context*>(control->restrictions);
  if (!ctx || ctx->bound_count <= 0) {
    lower[0] = floor_value;
    upper[0] = ceiling;
    return 0;
  }
  zrestcls(ctx);
  zrestnfy(name, length, 0, ctx);
  if (zrestchkQ(ctx) != 0) return 1;
  const int rc = zrestbd(ctx, upper, lower);
  if (rc == -3) {  // an upper bound below a lower bound
    xpmlog(COPULA_MESSAGE_GROUP, 322);
    return 1;
  }
  if (rc == -1) xpmlog(COPULA_MESSAGE_GROUP, 321);  // a second bound on one side: the tighter is kept
  // Restriction bounds lying wholly outside [floor_value, ceiling] reject the fit.
  if (lower[0] > ceiling) {
    xpmlog(COPULA_MESSAGE_GROUP, 317);
    return 1;
  }
  if (upper[0] < floor_value) {
    xpmlog(COPULA_MESSAGE_GROUP, floor_message);
    return 1;
  }
  // Partial overlap is clipped: with floor 0, ceiling 1 and restriction bounds -2 and 0.5, the
  // result is [0, 0.5].
  if (lower[0] < floor_value) lower[0] = floor_value;
  if (upper[0] > ceiling) upper[0] = ceiling;
  return 0;
}

}  // namespace fitsvc
