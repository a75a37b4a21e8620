// The model compiler's function GET_ATTRIBUTE_VALUE (alias GET_ATTR_VALUE):
// GET_ATTRIBUTE_VALUE("map", "output variable", "attribute" <, horizon>)
// returns the attribute of the output variable at the engine's current
// cross-class position, translated through the map.  The compile-time
// routine prepares a context per call; the run-time routine positions the
// map when the position changed and reads the attribute.
#include <cstring>

#include "riskengine/aggrmap_internal.h"
#include "riskengine/appendage.h"
#include "zok/log.h"

using namespace aggrmap;

namespace {

// Both spellings are registered with the same compile-time and run-time routines, so the alias
// behaves exactly like the full name.
constexpr const char* kNames[2] = {"GET_ATTRIBUTE_VALUE", "GET_ATTR_VALUE"};
// The fourth argument is the optional horizon; init_aggr_attribute rejects any call with more
// arguments than this.
constexpr int kMaxArgs = 4;

// Valid only for indexes below argc: the slot at index argc holds the prepared context, not a
// symbol.
cmp_symbol* arg(cmp_call* call, int i) { return static_cast<cmp_symbol*>(call->args[i]); }

// Gives an empty text when the call has no context or the context has no name, so log messages
// always receive a string.
const char* context_name(const cmp_call* call) {
  return call->context && call->context->name ? call->context->name : "";
}

cmp_instance* instance_of(const cmp_call* call) { return call->context ? call->context->instance : nullptr; }

// A text literal's text and length (a numeric literal has none).
int literal_length(const cmp_symbol* s) { return s->text && s->length > 0 ? s->length : 0; }

}  // namespace

// Registers each name with three arguments of any kind and a numeric result, stopping at the first
// name that fails (message 3410) and returning its code; names registered before the failure stay
// registered.
int32_t install_aggr_attribute(rsk_engine* engine, int32_t option) {
  // Only the three required arguments are described here; the argument count and the optional
  // horizon are checked in init_aggr_attribute.
  const cmp_argdesc args[3] = {{CMP_DESC_ANY, 0}, {CMP_DESC_ANY, 0}, {CMP_DESC_ANY, 0}};
  const cmp_argdesc result = {CMP_DESC_NUMBER, 0};
  for (const char* name : kNames) {
    const int32_t rc =
        cmpinst(name, 3, args, &result, engine, init_aggr_attribute, aggr_attribute, CMP_FUNC_ENGINE, option);
    if (rc != 0) {
      rskmlog(engine ? &engine->alias : nullptr, 598, 3410, name);
      return rc;
    }
  }
  return 0;
}

// Runs at compile time and returns 0 or 1. It checks the argument count and that the first three
// arguments are literals, and marks them constant. When the engine compiles for use, it also loads
// the map, builds the context and stores it where aggr_attribute looks for it.
int32_t init_aggr_attribute(void* engine_v, cmp_call* call) {
  auto* engine = static_cast<rsk_engine*>(engine_v);
  const int32_t* al = engine ? &engine->alias : nullptr;
  if (!call || !call->args) return 1;
  // More than four arguments is logged (661, with the maximum), while fewer than three fails
  // without a message.
  if (call->argc > kMaxArgs) {
    rskmlog(al, kGroup, 661, context_name(call), call->name ? call->name : "", kMaxArgs);
    return 1;
  }
  if (call->argc < 3) return 1;
  for (int i = 0; i < 3; ++i) {
    if (arg(call, i)->kind != CMP_SYM_LITERAL) {
      rskmlog(al, kGroup, 635, context_name(call));
      return 1;
    }
  }
  // The map name is flagged in both flag words; every later argument, including a horizon that
  // need not be a literal, only in the first.
  arg(call, 0)->flags[0] |= CMP_FLAG_CONSTANT;
  arg(call, 0)->flags[1] |= CMP_FLAG_CONSTANT;
  for (int i = 1; i < call->argc; ++i) arg(call, i)->flags[0] |= CMP_FLAG_CONSTANT;
  // Without an engine that compiles for use, no context is stored, and aggr_attribute puts a
  // missing value for a call whose slot holds none.
  if (!engine || !engine->compile_use) return 0;
  // Only the use kinds 'V' and 'R' may call the function.
  if (engine->use_kind != 'V' && engine->use_kind != 'R') {
    rskmlog(al, kGroup, 614, call->name ? call->name : "");
    return 1;
  }
  const cmp_symbol* a0 = arg(call, 0);
  // The map is fetched by name and loaded now if needed, so the context can check the output
  // variable and attribute against the loaded results.
  aggrmap_object* m = rskagmg(engine, instance_of(call), a0->text, literal_length(a0));
  if (!m) return 1;
  if (!m->loaded && !loadAggrMap(m, instance_of(call))) return 1;
  const cmp_symbol* a1 = arg(call, 1);
  const cmp_symbol* a2 = arg(call, 2);
  // On failure aggrmap_allocContext has already logged why, so only the return code is passed on.
  aggrmap_context* ctx = aggrmap_allocContext(m, a1->text, literal_length(a1), a2->text, literal_length(a2));
  if (!ctx) return 1;
  if (call->argc == 4) {
    const cmp_symbol* h = arg(call, 3);
    // The horizon must be a single number: no matrix or array, numeric type, and either
    // undimensioned or with a dimension value of 2.
    const bool scalar = h->kind != CMP_SYM_MATRIX && h->kind != CMP_SYM_ARRAY && h->type == CMP_TYPE_NUMBER &&
                        (!(h->flags[0] & CMP_FLAG_DIMENSIONED) || (h->dimension && h->dimension->value == 2));
    if (!scalar) {
      rskmlog(al, kGroup, 662, 4, static_cast<int>(ctx->outvar_length), ctx->outvar, call->name ? call->name : "");
      aggrmap_freeContext(&ctx);
      return 1;
    }
    // For an internal map a literal missing horizon only warns (669). An external map whose
    // results lack SimulationHorizon (horizon_num 0) cannot use a horizon at all and fails with
    // 618.
    if (m->internal) {
      if (h->kind == CMP_SYM_LITERAL && wzmis(h->number))
        rskmlog(al, kGroup, 669, static_cast<int>(ctx->outvar_length), ctx->outvar, len(m->name), m->name.text);
    } else if (m->horizon_num == 0) {
      rskmlog(al, kGroup, 618, 17, "SimulationHorizon", len(m->result), m->result.text, len(m->name), m->name.text);
      aggrmap_freeContext(&ctx);
      return 1;
    }
  }
  // The context goes into the slot just after the last argument; aggr_attribute reads it from that
  // same index.
  call->args[call->argc] = ctx;
  return 0;
}

// Decides whether rskagms must reposition, and stores this call's horizon, case and analysis
// number in the context for the next comparison. A base run, an MTM attribute or an explicit
// horizon of 0 uses horizon 0, case missing and analysis 0. Otherwise, for example with h = 5, the
// horizon is 5 and the case and analysis number come from the engine.
int32_t aggrmap_positionChanged(aggrmap_context* ctx, const rsk_engine* engine, double h, const unsigned char* values,
                                int64_t size) {
  aggrmap_object* m = ctx->map;
  double horizon = 0, sim_case = missing(), analysis = 0;
  // h counts as 0 only when it is not missing.
  const bool base = (engine && engine->base) || ctx->mtm || (!wzmis(h) && h == 0);
  if (!base) {
    horizon = h;
    sim_case = engine ? engine->sim_case : missing();
    analysis = engine ? engine->analysis_number : missing();
  }
  // The values are compared too: an engine may rewrite them in the same buffer.
  bool changed = values != m->last_values || ctx != m->last_context || size != m->last_copy_size ||
                 (size > 0 && std::memcmp(values, m->last_copy, static_cast<size_t>(size)) != 0);
  // An internal map repositions when the engine's result marker moved. An external map compares
  // only the variables its results have: the analysis number, then the horizon and case under the
  // same condition that position_external uses when it adds them to the key.
  if (m->internal) {
    changed = changed || (engine ? engine->result_marker : nullptr) != m->result_marker;
  } else {
    if (m->analysis_num && !same_bytes(analysis, ctx->analysis_number)) changed = true;
    // Byte comparison treats two missing values with the same bit pattern as equal, which == on
    // doubles would not, and tells -0.0 from 0.0.
    if (!same_bytes(analysis, 0.0) || m->analysis_num == 0) {
      if (m->horizon_num && !same_bytes(horizon, ctx->horizon)) changed = true;
      if (m->case_num && !same_bytes(sim_case, ctx->sim_case)) changed = true;
    }
  }
  // These are updated even when nothing changed, so the next call compares against this call.
  ctx->horizon = horizon;
  ctx->sim_case = sim_case;
  ctx->analysis_number = analysis;
  return changed ? 1 : 0;
}

// Runs at run time and always puts a result unless the map cannot be loaded, in which case it
// returns 1 without one. A missing context gives a missing result. A failed positioning also gives
// missing, yet still returns 0.
int32_t aggr_attribute(void* engine_v, cmp_call* call) {
  auto* engine = static_cast<rsk_engine*>(engine_v);
  if (!call || !call->args) return 1;
  auto* ctx = static_cast<aggrmap_context*>(call->args[call->argc]);
  double result = missing();
  if (!ctx) {
    cmppdva(call, result);
    return 0;
  }
  aggrmap_object* m = ctx->map;
  const rsk_crossclass* cc = engine ? engine->crossclass : nullptr;
  // A map loaded for another cross-class set is unloaded and then reloaded on the next line, since
  // its descriptors and rows may belong to the old set.
  if (m->loaded && cc != m->loaded_for) aggrmap_unload(m);
  if (!m->loaded && !loadAggrMap(m, instance_of(call))) return 1;
  // The fourth argument's current number, else the engine's horizon, else missing.
  const double h = call->argc >= 4 ? arg(call, 3)->number : engine ? engine->horizon : missing();
  // With no records or no values the map is positioned as if there were no cross-class variables.
  const int32_t n = cc && cc->records && cc->values ? cc->count : 0;
  const rsk_ccrecord* records = n > 0 ? cc->records : nullptr;
  const unsigned char* values = n > 0 ? cc->values : nullptr;
  bool failed = false;
  if (aggrmap_positionChanged(ctx, engine, h, values, aggrmap_valuesSize(n, records)))
    failed = rskagms(ctx, n, records, values) != 0;
  // getAggrAttr itself returns missing when positioning found no record.
  if (!failed) result = getAggrAttr(ctx);
  cmppdva(call, result);
  return 0;
}
