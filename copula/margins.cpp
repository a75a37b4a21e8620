// Empirical margins: each variable of a BY group is turned into
// pseudo-observations by its empirical distribution function before a fit,
// and simulated uniforms are turned back to the data scale by the same
// distributions' quantile functions.  The distribution functions are the
// kernel layer's extension "qkcdf".
#include <cstdint>

#include "copula/data.h"
#include "copula/message_group.h"
#include "copula/procedure.h"
#include "runtime/kernel.h"
#include "runtime/startup.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

constexpr int kCreateMethod = 11;  // the extension's method that makes a distribution

// A distribution object as the procedure uses it: word 0 is the extension's,
// then the four routines.
struct cdf_object {
  void* reserved;
  int (*add)(cdf_object* obj, double x);
  int (*finish)(cdf_object* obj);
  double (*distribution)(cdf_object* obj, double x);
  double (*quantile)(cdf_object* obj, double u, int32_t* ops);
};
typedef cdf_object* (*cdf_create_fn)(qk_extension* ext);

void* pool_alloc(qk_pool* pool, int64_t bytes) {
  if (!pool || bytes <= 0) return nullptr;
  return pool->ops->alloc(pool, static_cast<uint64_t>(bytes), QK_POOL_ZERO);
}

void log_variable(int number, const copula_control* c, int32_t i) {
  const auto* node = static_cast<const copula_name_node*>(c->var_list.items[i]);
  xpmlog(COPULA_MESSAGE_GROUP, number, static_cast<int>(node->name_length), node->name);
}

int32_t fit_margins(copula_fit_record* fit) {
  copula_control* c = fit->control;
  const int32_t m = c->var_count;
  // An earlier FIT of the group loaded its own copy; only one is kept.
  copmrel(c);

  auto** objects = static_cast<cdf_object**>(pool_alloc(c->group_pool, int64_t{8} * m));
  if (!objects) {
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CDF_CREATE);
    return 1;
  }
  static const char32_t name[] = U"qkcdf";
  qk_handle* h = Exported_QKHandle;
  auto* ext = static_cast<qk_extension*>(h->ext_load ? h->ext_load(h, name, skStrTLen(name), 0)
                                                      : nullptr);
  if (!ext) {
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CDF_LOAD);
    return 1;
  }
  c->cdf_extension = ext;
  auto create = reinterpret_cast<cdf_create_fn>(ext->methods[kCreateMethod - 1]);
  for (int32_t i = 0; i < m; ++i) {
    objects[i] = create(ext);
    if (!objects[i]) {
      xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_CDF_CREATE);
      return 1;
    }
  }

  c->first_obs(fit);
  while (c->next_obs(fit)) {
    if (c->row_excluded) continue;
    for (int32_t i = 0; i < m; ++i) {
      if (objects[i]->add(objects[i], c->current_obs[i]) != 0) {
        log_variable(COPULA_MSG_CDF_BUILD, c, i);
        return 1;
      }
    }
  }
  for (int32_t i = 0; i < m; ++i) {
    if (objects[i]->finish(objects[i]) != 0) {
      log_variable(COPULA_MSG_CDF_BUILD, c, i);
      return 1;
    }
  }

  // The block holds one row per usable observation; a walk that delivers
  // more rows than that must not write past it.
  const int64_t capacity = c->pseudo_count > 0 ? c->pseudo_count : c->usable_obs;
  if (!c->pseudo_obs || capacity <= 0) {
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_PSEUDO);
    return 1;
  }
  int64_t rows = 0;
  c->first_obs(fit);
  while (c->next_obs(fit)) {
    if (c->row_excluded) continue;
    if (rows == capacity) {
      xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_PSEUDO);
      return 1;
    }
    double* out = c->pseudo_obs + rows * m;
    for (int32_t i = 0; i < m; ++i)
      out[i] = objects[i]->distribution(objects[i], c->current_obs[i]);
    ++rows;
  }
  c->pseudo_count = rows;
  c->cdf_objects = reinterpret_cast<void**>(objects);
  c->last_empirical_fit = fit;
  return 0;
}

int32_t simulate_margins(copula_sim_record* sim) {
  copula_control* c = sim->control;
  auto** objects = reinterpret_cast<cdf_object**>(c->cdf_objects);
  if (!objects || !c->cdf_extension || sim->dimension > c->var_count) {
    xpmlog(COPULA_MESSAGE_GROUP, COPULA_MSG_NO_MARGINS, static_cast<int>(sim->name_length),
           sim->name);
    sim->failed = 1;
    return 1;
  }
  if (!sim->uniform_draws || !sim->scaled_draws) return 1;
  const int64_t d = sim->dimension;
  int32_t most = -1;
  for (int64_t r = 0; r < sim->draws; ++r) {
    const double* u = sim->uniform_draws + r * d;
    double* x = sim->scaled_draws + r * d;
    for (int64_t i = 0; i < d; ++i) {
      int32_t ops = 0;
      x[i] = objects[i]->quantile(objects[i], u[i], &ops);
      if (ops > most) most = ops;
    }
  }
  xpslog("max op count: %d", most);
  return 0;
}

}  // namespace

extern "C" int32_t copmarg(copula_fit_record* fit, copula_sim_record* sim, int32_t) {
  if ((fit != nullptr) == (sim != nullptr)) return 1;
  return fit ? fit_margins(fit) : simulate_margins(sim);
}

// Releases the extension and with it every distribution it made.
extern "C" void copmrel(copula_control* c) {
  if (c->cdf_extension) {
    auto* ext = static_cast<qk_extension*>(c->cdf_extension);
    reinterpret_cast<qk_ext_release_fn>(ext->methods[QK_EXT_RELEASE - 1])(ext);
  }
  c->cdf_extension = nullptr;
  c->cdf_objects = nullptr;
  c->last_empirical_fit = nullptr;
}
