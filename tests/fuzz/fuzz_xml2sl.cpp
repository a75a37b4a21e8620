// libFuzzer target: xml2sl on any bytes as XML text, into a list of the
// fuzzer's.  Besides the sanitizers' checks: nothing is left in the writer's
// pool and no list is left alive but the target's; and a text that was read
// is written back by sl2xml and read again into the same list (missing
// values all as ".", which is what the written form keeps).
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/list.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/riskserver.h"
#include "test_hooks.h"

namespace {

void discard(void*, int, const char*, int) {}

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A list as text, with its items' names, types and values; missing values
// all as the ordinary one.
std::string describe(host_list* l) {
  if (!l) return "[]";
  std::string s = "[";
  for (const host_list_item* it = l->first; it; it = it->next) {
    s += std::string(it->name.text ? it->name.text : "", size_t(it->name.length)) + "|" + it->type;
    if (it->type == 'C') {
      s += std::to_string(it->text_length) + ":" + std::string(it->text, size_t(it->text_length));
    } else if (it->type == 'N') {
      uint64_t b = std::bit_cast<uint64_t>(it->value.d);
      if (host_is_missing(it->value.d)) b = HOST_MISSING_DOT;
      s += std::to_string(b);
    } else {
      check(it->type == 'L');
      s += describe(slistp(it->value.list, nullptr));
    }
    s += ";";
  }
  return s + "]";
}

struct run {
  qk_pool* pool;
  host_list* target = nullptr;
  sl2xml_writer writer{};

  run() {
    qk_handle* qk = qk_host_handle();
    pool = qk->pool_create(qk, nullptr, nullptr, "FUZZ XML");
    check(pool != nullptr);
    check(slnewl(&target, nullptr, SL_NEW_LOCAL) == SL_OK);
    writer.pool = pool;
    writer.target = target;
    writer.target_id = target->id;
  }
  ~run() {
    if (writer.buffer) pool->ops->release(pool, writer.buffer);
    check(zok_qk_pool_live_blocks(pool) == 0);
    slfree(target->id, 1, nullptr);
    pool->ops->destroy(pool);
  }
  int32_t read(const std::string& text) {
    const int32_t rc = xml2sl(&writer, text.c_str());
    check(rc == 0 || rc == 1);
    check(zok_qk_pool_live_blocks(pool) == 0);
    return rc;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  v_global_gcb_anchor = zok_gcb();
  v_global_pidb_anchor = zok_pidb();
  Exported_QKHandle = zok_gcb()->qk;
  zok_out_sink(discard, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int64_t lists_before = zok_list_live();
  {
    const std::string text(reinterpret_cast<const char*>(data), size);
    run first;
    if (first.read(text) == 0) {
      const int32_t wrote = sl2xml(&first.writer, first.target, 1);
      check(wrote == 0 || wrote == 1);
      if (wrote == 0) {
        const std::string again(first.writer.buffer, first.writer.used);
        run second;
        check(second.read(again) == 0);
        check(second.target->count == 1 && second.target->first->type == 'L');
        check(describe(slistp(second.target->first->value.list, nullptr)) == describe(first.target));
      }
    }
  }
  check(zok_list_live() == lists_before);
  return 0;
}
