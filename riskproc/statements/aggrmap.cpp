// The AGGRMAP statement: one aggregation map defined without a risk engine,
// loaded, one context built, positioned on the cross-class values the
// statement gives, and the attribute value GET_ATTRIBUTE_VALUE would return
// written to the log.
#include <cstring>
#include <vector>

#include "riskengine/aggrmap.h"
#include "riskengine/appendage.h"
#include "riskengine/submit.h"
#include "riskproc/statements/aggrmap.h"
#include "riskproc/drivers.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/module.h"
#include "zok/pool.h"

namespace {

// Option slots and flags of the statement.
enum : int {
  // Slot numbers must match the grammar's option slots; flags are numbered separately in the
  // statement's flag bits.
  kName = 1,
  kLabel = 2,
  kMapdata = 3,
  kResult = 4,
  kDebug = 9,
  kVarCount = 11,
  kVars = 12,
  kValueCount = 13,
  kValues = 14,
  kOutvar = 18,
  kAttr = 19,
  kLibrary = 20,
};
enum : int { kCheckParent = 8, kPrint = 10, kShowMap = 15, kShowDefault = 16, kShowCurrent = 17 };

// The length is capped at 0xFFFF to fit the 16-bit varstring fields; a 70000-byte text keeps only
// 65535 bytes. The text is not copied: the varstring points into the statement.
varstring text_of(const xs_statement* s, int k) {
  const rsktst_text t = rsktst_text_option(s, k);
  varstring v{};
  const int n = t.length > 0xFFFF ? 0xFFFF : t.length;
  v.capacity = v.length = static_cast<uint16_t>(n);
  v.text = const_cast<char*>(t.text);
  return v;
}

// The texts of a text list and their count.
std::vector<const char*> text_list(const xs_statement* s, int count_slot, int list_slot) {
  // The list slot holds its texts back to back, each ending in a NUL, and the count slot says how
  // many to take. If either slot is missing, or the list has no text, the result is empty.
  std::vector<const char*> out;
  const xs_option_slot* c = rsktst_slot(s, count_slot);
  const xs_option_slot* l = rsktst_slot(s, list_slot);
  if (!c || !l || !l->text) return out;
  const char* p = static_cast<const char*>(l->text);
  for (int32_t i = 0; i < c->value.count; ++i) {
    out.push_back(p);
    p += std::strlen(p) + 1;
  }
  return out;
}

// A slot of a values buffer shown as text: characters as they stand,
// numbers as numbers.
void show_values(const aggrmap_object* m, const unsigned char* buffer, bool defaults) {
  // Each item's cross-class variable gives its offset into the buffer. A numeric value is copied
  // out through memcpy, because the offset need not be aligned for a double. A character value is
  // printed at its declared length, without relying on a terminator.
  for (int32_t i = 0; i < m->item_count; ++i) {
    const aggrmap_item& it = m->items[i];
    if (!(defaults ? it.has_default : it.has_current)) continue;
    const aggrmap_ccv* c = it.ccv;
    const unsigned char* s = buffer + c->offset;
    if (c->type == AGGRMAP_NUMERIC) {
      double x;
      std::memcpy(&x, s, 8);
      xpslog("   \"%*s\"=%f", static_cast<int>(c->name.length), c->name.text, x);
    } else {
      xpslog("   \"%*s\"='%*s'", static_cast<int>(c->name.length), c->name.text, c->length, s);
    }
  }
}

}  // namespace

// Any non-zero return from wmtpc is reported as a null pool.
host_pool* getXMPool() {
  host_pool* pool = nullptr;
  return wmtpc(&pool, 0x100000, 0x100000, 0x4000, 1) == 0 ? pool : nullptr;
}

// The pool uses default parameters and is named "AGGRMAP Test"; it is null when creation fails.
qk_pool* getQKPool() {
  qk_pool_params options{};
  return Exported_QKHandle->pool_create(Exported_QKHandle, &options, nullptr, "AGGRMAP Test");
}

void showMap(const aggrmap_object* m) {
  xpslog("%nAggregation Mappings Loaded:");
  // A map with no rows, or an iterator that cannot be made, prints only the heading.
  if (!m->rows) return;
  shash_iterator* it = shash_create_iterator(m->rows);
  if (!it) return;
  for (void* p = shashi_first_item(it); p; p = shashi_next_item(it)) {
    const auto* r = static_cast<const aggrmap_row*>(p);
    xpslog("{%s=%*s, %s=%*s, %s=%*s, %s=%*s}", "FROM_CCV", static_cast<int>(r->from_ccv.length), r->from_ccv.text,
           "FROM_VAL", static_cast<int>(r->from_val.length), r->from_val.text, "TO_CCV",
           static_cast<int>(r->to_ccv.length), r->to_ccv.text, "TO_VAL", static_cast<int>(r->to_val.length),
           r->to_val.text);
  }
  // The iterator is deleted after the walk, which ends at the first null item.
  shash_delete_iterator(it);
}

// The option displays run in the order PRINT, SHOWMAP, SHOWDEFAULT, SHOWCURRENT. The attribute
// value is always computed and logged, together with the map name, the given text and the
// attribute name held in the context.
void testAggrMap(const xs_statement* s, aggrmap_context* context, const rsk_engine_object* object) {
  const aggrmap_object* m = context->map;
  if (rsktst_flag(s, kPrint)) rskagmp(object, context);
  if (rsktst_flag(s, kShowMap)) showMap(m);
  if (rsktst_flag(s, kShowDefault)) {
    xpslog("%nDefault CCV Values:");
    show_values(m, m->defaults, true);
  }
  if (rsktst_flag(s, kShowCurrent)) {
    xpslog("%nCurrent CCV Values:");
    show_values(m, m->current, false);
  }
  const double value = getAggrAttr(context);
  xpslog("%nAGGR_ATTRIBUTE( \"%*s\", \"%*s\", \"%*s\" ) returned %f", static_cast<int>(m->name.length),
         m->name.text, static_cast<int>(context->given_length), context->given,
         static_cast<int>(context->attr_length), context->attr, value);
}

int loadFromCrossClass(const xs_statement* s, aggrmap_context* context) {
  const std::vector<const char*> names = text_list(s, kVarCount, kVars);
  const std::vector<const char*> values = text_list(s, kValueCount, kValues);
  // CCVARS= and CCVALUES= pair up by position, so their counts must be equal.
  if (names.size() != values.size()) {
    xpslog("%1zCCVARS= and CCVALUES= options must match.");
    return 1;
  }
  // With no pairs the context keeps the position it had, and this counts as success.
  if (names.empty()) return 0;
  const size_t n = names.size();
  std::vector<rsk_ccvar> vars;
  std::vector<rsk_ccrecord> records;
  std::vector<unsigned char> buffer;
  try {
    vars.resize(n);
    records.resize(n);
    for (size_t i = 0; i < n; ++i) {
      const size_t vn = std::strlen(names[i]);
      const size_t ln = std::strlen(values[i]);
      // These limits keep the casts below exact. An overlong name or value is reported through the
      // same memory error line as a real allocation failure.
      if (vn > 0xFFFF || ln > 0x7FFFFFFF) throw std::bad_alloc();
      vars[i].name.capacity = vars[i].name.length = static_cast<uint16_t>(vn);
      vars[i].name.text = const_cast<char*>(names[i]);
      vars[i].type = AGGRMAP_CHARACTER;
      records[i].var = &vars[i];
      records[i].length = static_cast<int32_t>(ln);
      // The values are packed end to end without separators, and each record carries its own
      // length. For the values "x" and "yz" the buffer is "xyz" followed by a 0, with lengths 1
      // and 2.
      buffer.insert(buffer.end(), values[i], values[i] + ln);
    }
    buffer.push_back(0);
  } catch (const std::bad_alloc&) {
    xpslog("%1zUnable to allocate memory for crossclass vars.");
    return 1;
  }
  // The base position the attribute function takes for MTM or horizon 0:
  // analysis number 0, horizon 0, no simulation case.
  context->analysis_number = 0;
  context->horizon = 0;
  // The simulation case is set to the host's missing value for '.', taken from
  // host_missing_values.
  context->sim_case = host_missing_values[static_cast<unsigned char>('.')];
  return rskagms(context, static_cast<int32_t>(n), records.data(), buffer.data());
}

int runAggrMapTest(xs_statement* statement) {
  host_pool* pool = getXMPool();
  qk_pool* qpool = getQKPool();
  cmp_instance* instance = nullptr;
  // Every exit path runs this. It ends the submission before the instance is purged, destroys both
  // pools and nulls each handle, so a second call finds nothing left to release.
  auto finish = [&] {
    if (instance) {
      zsubend(static_cast<zsub_handle*>(instance->submission));
      instance->submission = nullptr;
      cmppurg(instance, nullptr);
      instance = nullptr;
    }
    wmpoold(pool);
    pool = nullptr;
    if (qpool) qpool->ops->destroy(qpool);
    qpool = nullptr;
  };
  if (!pool || !qpool) {
    xpslog("%1zUnable to allocate memory for the aggregation map.");
    finish();
    return 1;
  }
  if (wiinstl(CMP_INSTALL_CODE, "ZOKCMPA ", 1, 0, 0, 0) != 0) {
    xpslog("%1zUnable to load CMP");
    finish();
    return 1;
  }
  cmp_request request;
  std::memset(&request, 0, sizeof request);
  int32_t level = 0, third = 0;
  int64_t serial = 0;
  request.level = &level;
  request.serial = &serial;
  request.third = &third;
  // The request points at local counters, which must outlive this call. The instance is set only
  // when cmpfint returns, so finish purges only what was made.
  instance = cmpfint(&request, nullptr, nullptr, nullptr);
  if (!instance || instance->status != 0) {
    xpslog("%1zUnable to initialize CMP");
    finish();
    return 1;
  }
  // Failing to load the appendage ends the whole step through xexit, after finish has released
  // everything.
  if (wiinstl(TMX_INSTALL_CODE, "ZOKRISKA", 1, 0, 0, 0) != 0) {
    finish();
    xebug("RISK cannot load ZOKRISKA appendage.");
    xexit(9999, 0);
  }

  const varstring name = text_of(statement, kName);
  const varstring label = text_of(statement, kLabel);
  const varstring mapdata = text_of(statement, kMapdata);
  const varstring result = text_of(statement, kResult);
  const varstring library = text_of(statement, kLibrary);
  rsk_engine_object object{};
  rsk_engine_object* defined = nullptr;
  // rskagmd reports the definition through defined. When it fails, or gives no map, the test is
  // skipped, but failed still reflects only rskagmd's return.
  bool failed = rskagmd(nullptr, pool, qpool, &defined, &name, &label, &mapdata, &result, &library,
                        rsktst_flag(statement, kCheckParent) ? 1 : 0, &object) != 0;
  if (!failed && defined && defined->map) {
    aggrmap_object* m = defined->map;
    if (const xs_option_slot* d = rsktst_slot(statement, kDebug)) {
      const double level_given = d->value.number;
      // The given level is mapped to 0, 1 or 2: 1.5 gives 1, 7 gives 2, and a negative value gives
      // 0.
      m->debug = level_given >= 2 ? 2 : level_given >= 1 ? 1 : 0;
    }
    aggrmap_context* context = nullptr;
    if (!loadAggrMap(m, instance)) {
      xpslog("%1zUnable to load aggregation map.");
      failed = true;
    } else {
      const rsktst_text outvar = rsktst_text_option(statement, kOutvar);
      const rsktst_text attr = rsktst_text_option(statement, kAttr);
      // The context is built for OUTVAR= and ATTR=; empty texts are passed as given.
      context = aggrmap_allocContext(m, outvar.text, outvar.length, attr.text, attr.length);
      if (!context) {
        xpslog("%1zUnable to allocate context.");
        failed = true;
      } else if (loadFromCrossClass(statement, context) != 0) {
        xpslog("%1zUnable to load CCVARS/CCVALUES.");
        failed = true;
      } else {
        testAggrMap(statement, context, defined);
      }
    }
    // The context is released before the map it refers to. object.map is then nulled so the object
    // keeps no pointer to the freed map.
    aggrmap_freeContext(&context);
    rskagmf(m);
    object.map = nullptr;
  }
  finish();
  return failed ? 1 : 0;
}
