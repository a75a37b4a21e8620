// The class object and its metadata, the end of the class data, and the six
// operations of the class method table.
//
// The runtime may call from any thread, so the counts of the class object
// and of component references change by atomic adds: a lost update would
// free an object still in use, or never free it.  A closing trace takes its
// logger, and what it shows, before the record that led to them is freed.
#include <cstring>

#include "riskserver/atomics.h"
#include "riskserver/class.h"
#include "riskserver/context.h"
#include "riskserver/ids.h"
#include "riskserver/trace.h"
#include "runtime/kernel.h"
#include "runtime/pools.h"
#include "runtime/startup.h"

namespace {

constexpr int kPoolZero = 2;

// The runtime hands the class object over as void*, and each table operation recovers it here
// without checking its tag.
rsk_class_object* class_of(void* p) { return static_cast<rsk_class_object*>(p); }

// The error information's text of the context, traced after a failed New.
void trace_failure(dwp_context* context, qk_logger* app, int32_t status) {
  // Checked first, so the runtime's error text is neither fetched nor freed when INFO tracing is
  // off.
  if (!LoggerEnabled(app, RSK_TRACE_INFO)) return;
  dwp_runtime* runtime = context->runtime;
  char32_t* text = nullptr;
  int32_t length = 0;
  // Any missing link in runtime, text service or error_text leaves text null and length 0, so the
  // trace shows an empty text.
  if (runtime && runtime->text && runtime->text->error_text)
    runtime->text->error_text(runtime, context, &text, &length);
  // The length that error_text returned is passed as the precision of the text.
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP NEW Risk failed (rc:%d), text=%.*s", status, length,
            text ? text : U"");
  // The text goes back through the context's memory service; with no memory service it is not
  // freed here.
  if (text && context->memory) context->memory->free(context->memory, text);
}

}  // namespace

// ---- the class object ------------------------------------------------------------

int32_t rskV1m0ClassInitClassObject(void* class_data, void* value, void** out) {
  // Checked before any trace, because the logger itself lives in the class data.
  if (!class_data || !out) return static_cast<int32_t>(QK_INVALID);
  auto* cd = static_cast<rsk_class_data*>(class_data);
  qk_logger* app = cd->app_logger;
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP ENTRY RiskInitClassObject()");
  int32_t status = 0;
  // A missing monitor, runtime or pool chains to a null pool, which ends as RSK_NO_MEMORY just
  // like a failed allocation.
  dwp_runtime* runtime = cd->monitor ? cd->monitor->runtime : nullptr;
  host_pool* pool = runtime ? runtime->pool : nullptr;
  auto* cls = pool ? static_cast<rsk_class_object*>(vmalcp_handler(pool, sizeof(rsk_class_object), kPoolZero))
                   : nullptr;
  if (!cls) {
    status = RSK_NO_MEMORY;
  } else {
    cls->class_methods = &cd->class_methods;
    std::memcpy(cls->tag, "CLAS", 4);
    std::memcpy(cls->class_id, RSK_V1M0_CLSID, sizeof cls->class_id);
    cls->zero = 0;
    // The metadata load needs only the tag and ID set above. Its own status is replaced by
    // RSK_NO_METADATA, the record goes back to the pool, and *out is left untouched.
    if (rskV1m0ClassLoadMetadata(cls) != 0) {
      status = RSK_NO_METADATA;
      vmfree_handler(pool, cls, sizeof(rsk_class_object), 0);
    } else {
      cls->count = 0;
      cls->methods = cd->methods;
      cls->local_stubs = cd->local_stubs;
      cls->remote_stubs = cd->remote_stubs;
      cls->iface_count = 1;
      cls->iface = &cd->iface;
      cls->runtime_value = value;
      cls->pool = pool;
      cls->class_data = cd;
      RSK_TRACE(app, RSK_TRACE_INFO, U"DWP NEW-CLASS Risk {%p}", cls);
      // The count goes from 0 to 1 for the reference handed back through out. The Release that
      // brings it back to 0 calls term_class_object.
      qkAtomicAdd(&cls->count, 1);
      *out = cls;
    }
  }
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP RETURN %d=RiskInitClassObject()", status);
  return status;
}

int32_t rskV1m0ClassTermClassObject(void* class_object) {
  // Null is a no-op that answers 0, like every other path through this function.
  if (!class_object) return 0;
  rsk_class_object* cls = class_of(class_object);
  qk_logger* app = cls->class_data ? cls->class_data->app_logger : nullptr;
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP ENTRY RiskTermClassObject() : classObject={%p}", cls);
  // The pool is read from the record before the record itself is returned to it.
  host_pool* pool = cls->pool;
  if (cls->block && pool) vmfree_handler(pool, cls->block, cls->block_size, 0);
  if (cls->metadata) rskV1m0ClassUnloadMetadata(cls->metadata);
  if (pool) vmfree_handler(pool, cls, sizeof(rsk_class_object), 0);
  // Only the pointer value is printed, because the record was freed just above.
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP RETURN 0=RiskTermClassObject() : classObject={%p}", class_object);
  return 0;
}

int32_t rskV1m0ClassTermClassData(void* class_data) {
  if (!class_data) return 0;
  auto* cd = static_cast<rsk_class_data*>(class_data);
  qk_logger* app = cd->app_logger;
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP ENTRY RiskTermClassData() : classData={%p}", cd);
  // The class data returns itself to its own pool, so app, taken from it first, is the only thing
  // the closing trace still uses.
  if (cd->pool) vmfree_handler(cd->pool, cd, sizeof(rsk_class_data), 0);
  RSK_TRACE(app, RSK_TRACE_INFO, U"DWP RETURN W_OK=RiskTermClassData() : classData={%p}", class_data);
  return 0;
}

// ---- metadata ----------------------------------------------------------------------

int32_t rskV1m0ClassLoadMetadata(rsk_class_object* cls) {
  qk_handle* qk = Exported_QKHandle;
  // The logger is found by name through the exported handle. Without it the load answers
  // RSK_FAILED, which InitClassObject reports as RSK_NO_METADATA.
  qk_logger* app = qk && qk->logger_get ? qk->logger_get(qk, U"App.Risk", skStrTLen(U"App.Risk")) : nullptr;
  if (!app) return RSK_FAILED;
  dwp_context context;
  // A private context on the stack; its exact size passes the size check in
  // woiContextInitializeHVX.
  if (woiContextInitializeHVX(&context, sizeof context, nullptr) != 0) return RSK_FAILED;
  rsk_attach attach(&context);

  dwp_metadata* metadata = nullptr;
  int32_t status = context.ops->load_metadata(&context, RSK_MOD_METADATA_CLSID, &metadata);
  if (status == 0 && metadata) {
    const dwp_class_entry* entry = nullptr;
    const dwp_type_desc& types = metadata->types;
    // Stops at the first class entry whose 16-byte ID matches this class; entries of other kinds,
    // or without data, are skipped. With no match, class_entry stays null, but the metadata is
    // still kept and the status stays 0.
    for (uint16_t i = 0; i < types.count && !entry; ++i) {
      const dwp_type_entry& e = types.entries[i];
      if (e.kind != DWP_TYPE_CLASS || !e.data) continue;
      const auto* c = static_cast<const dwp_class_entry*>(e.data);
      if (std::memcmp(c->id, RSK_V1M0_CLSID, sizeof c->id) == 0) entry = c;
    }
    cls->metadata = metadata;
    cls->class_entry = entry;
    // Cleared so the unload below runs only when the load returned metadata together with a
    // non-zero status.
    metadata = nullptr;  // stored
    if (entry)
      RSK_TRACE(app, RSK_TRACE_INFO,
                U"DWP load component metadata - Risk: majorVersion=%d, minorVersion=%d, "
                U"majorUUID=%hs, minorUUID=%hs",
                entry->major, entry->minor, entry->major_id, entry->minor_id);
  }
  // The thread is detached before the metadata is unloaded and the context ends.
  attach.end();
  if (metadata) rskV1m0ClassUnloadMetadata(metadata);
  context.terminate(&context);
  return status;
}

// The caller must pass non-null metadata. It is released through a fresh context, and when that
// context cannot be made, RSK_FAILED is returned and nothing is released.
int32_t rskV1m0ClassUnloadMetadata(dwp_metadata* metadata) {
  dwp_context context;
  if (woiContextInitializeHVX(&context, sizeof context, nullptr) != 0) return RSK_FAILED;
  metadata->release(metadata, &context);
  context.terminate(&context);
  return 0;
}

// ---- the class method table ----------------------------------------------------------

int32_t rskV1m0ClassAddRef(void* class_object, dwp_context*, void* count) {
  // The count after the add is reported, cut to 32 bits; for example, 1 becomes 2 and 2 is
  // written.
  const int64_t n = qkAtomicAdd(&class_of(class_object)->count, 1);
  if (count) *static_cast<int32_t*>(count) = static_cast<int32_t>(n);
  return 0;
}

int32_t rskV1m0ClassRelease(void* class_object, dwp_context*, void* count) {
  rsk_class_object* cls = class_of(class_object);
  // Read before the count can reach 0 here or on another thread.
  rsk_class_data* cd = cls->class_data;
  const int64_t n = qkAtomicAdd(&cls->count, -1);
  if (count) *static_cast<int32_t*>(count) = static_cast<int32_t>(n);
  // Only the Release whose add yields 0 ends the object. For example, two Releases from a count of
  // 2 see 1 and 0, and only the second calls term_class_object.
  if (n == 0) cd->term_class_object(cls);
  return 0;
}

// Nothing to undo per class object here; it always answers 0.
int32_t rskV1m0ClassDtor(void*, dwp_context*, void*) { return 0; }

int32_t rskV1m0ClassDelete(void*, dwp_context* context, void* ref_) {
  auto* ref = static_cast<dwp_comp_ref*>(ref_);
  // The runtime destroys the reference with rskV1m0Comp__dtor and flag 0; afterwards this call's
  // count on the reference is dropped.
  const int32_t status = context->ops->destroy(context, ref, rskV1m0Comp__dtor, 0);
  // A reference the runtime does not know is not touched.
  if (status != static_cast<int32_t>(DWP_NOT_LIVE)) rsk_drop_ref(context, ref);
  return status;
}

int32_t rskV1m0ClassDeleteSelf(void*, dwp_context* context, void* comp_) {
  auto* comp = static_cast<rsk_comp*>(comp_);
  // A record without a reference is answered like a reference the runtime does not know.
  if (!comp || !comp->comp_ref) return static_cast<int32_t>(DWP_NOT_LIVE);
  rsk_attach attach(context);
  // The reference stays alive through its own destruction.
  dwp_comp_ref* ref = comp->comp_ref;
  qkAtomicAdd(&ref->count, 1);
  // Same as Delete, but with flag 1.
  const int32_t status = context->ops->destroy(context, ref, rskV1m0Comp__dtor, 1);
  if (status != static_cast<int32_t>(DWP_NOT_LIVE)) rsk_drop_ref(context, ref);
  return status;
}

// ---- New ---------------------------------------------------------------------------

int32_t rskV1m0ClassNew(void* class_object, dwp_context* context, void* out) {
  // A null out fails before the thread is attached or anything is traced.
  if (!out) return static_cast<int32_t>(QK_INVALID);
  rsk_class_object* cls = class_of(class_object);
  rsk_class_data* cd = cls->class_data;
  rsk_attach attach(context);
  // A missing logger is null and never enabled: New then answers 2 without
  // touching either.
  qk_logger* app = cd->app_logger;
  qk_logger* perf = cd->perf_logger;
  // The class loggers stay installed until return, so trace_failure also runs with them in place.
  rsk_loggers installed(context, app, perf);

  int32_t status = 0;
  dwp_comp_ref* ref = nullptr;
  // Both loggers are required; RSK_NO_LOGGER skips creation, cleanup and the failure trace.
  if (!app || !perf) {
    status = RSK_NO_LOGGER;
  } else {
    RSK_ARM(perf, RSK_ARM_START);
    RSK_TRACE(app, RSK_TRACE_INFO, U"DWP LOGIC ENTRY {class:%p}->RiskClassNew()", cls);
    // The runtime makes the reference; the record comes from the pool that the context's pool
    // holder holds.
    status = context->ops->create_ref(context, cls, &ref);
    if (status == 0) {
      host_pool* pool = context->pool_holder ? context->pool_holder->pool : nullptr;
      auto* comp = pool ? static_cast<rsk_comp*>(vmalcp_handler(pool, sizeof(rsk_comp), kPoolZero)) : nullptr;
      // Stored even when null, so the cleanup below can tell whether a record exists.
      ref->comp = comp;
      if (!comp) {
        // The status is written into the context directly and also through its status service.
        context->status = RSK_NO_MEMORY;
        context->status_ops->set_status(context, RSK_NO_MEMORY);
        status = RSK_NO_MEMORY;
      } else {
        // Reported before the constructor runs; when there is no record, the cleanup below calls
        // instances with 0 instead.
        context->ops->instances(context, 1);
        comp->methods = cd->methods;
        std::memcpy(comp->tag, "COMP", 4);
        std::memcpy(comp->class_id, RSK_V1M0_CLSID, sizeof comp->class_id);
        comp->class_object = cls;
        comp->comp_ref = ref;
        // Each instance holds a count on the class object, raised through the class's own table.
        cls->class_methods->add_ref(cls, context, nullptr);
        comp->pool_holder = context->pool_holder;
        comp->pool = pool;
        // The count for the reference handed back through out.
        qkAtomicAdd(&ref->count, 1);
        wtsini(&comp->sync);
        status = rskV1m0ctor(comp, context);
        // On a failed constructor, impl is cleared before the cleanup passes the record to
        // rskV1m0Comp__dtor.
        if (status != 0) {
          comp->impl = nullptr;
        } else {
          RSK_TRACE(app, RSK_TRACE_INFO, U"DWP NEW Risk (compRef:%p, comp:%p)", ref, comp);
          *static_cast<dwp_comp_ref**>(out) = ref;
        }
      }
    }
    RSK_ARM(perf, RSK_ARM_STOP);
  }

  // On any failure after create_ref, the record is detached from the reference and destroyed, then
  // this call's count on the reference is dropped.
  if (status != 0 && ref) {
    if (auto* comp = static_cast<rsk_comp*>(ref->comp)) {
      ref->comp = nullptr;
      rskV1m0Comp__dtor(comp, context);
    } else {
      context->ops->instances(context, 0);
    }
    rsk_drop_ref(context, ref);
  }
  // Detached before the failure trace, which then reads the runtime's error text.
  attach.end();
  if (status != 0 && app && perf) trace_failure(context, app, status);
  return status;
}
