// The kernel layer's handle: pools, the time record and the option lookup.
// Slots for journals, loggers, events and extensions are filled by the areas
// that provide them.
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/time.h>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/control.h"
#include "zok/qk.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace {

// A kernel-layer pool is a host pool with a name and children; destroying it
// destroys its children first.
struct qk_pool_impl {
  qk_pool base;  // must stay first
  host_pool* host;
  qk_pool_impl* parent;
  std::vector<qk_pool_impl*> children;
  host_step* owner;
  std::string name;
};

std::mutex qk_lock;
std::unordered_set<qk_pool_impl*> live;

// Every block carries its size in a header in front of it, so that a resize
// knows how much to keep.  Sixteen bytes keep the block 16-aligned.
constexpr uint64_t kHeader = 16;
constexpr uint64_t kMaxBlock = uint64_t{1} << 40;

uint64_t& block_size(void* block) {
  return *reinterpret_cast<uint64_t*>(static_cast<char*>(block) - kHeader);
}

void* qk_pool_alloc(qk_pool* p, uint64_t size, uint64_t flags) {
  auto* pool = reinterpret_cast<qk_pool_impl*>(p);
  int64_t hflags = (flags & QK_POOL_ZERO) ? int64_t{HOST_POOL_ZERO} : 0;
  if (size > kMaxBlock) return nullptr;
  auto* raw = static_cast<char*>(
      pool->host->alloc(pool->host, static_cast<int64_t>(size + kHeader), hflags));
  if (!raw) return nullptr;
  *reinterpret_cast<uint64_t*>(raw) = size;
  return raw + kHeader;
}

void qk_pool_release(qk_pool* p, void* block) {
  auto* pool = reinterpret_cast<qk_pool_impl*>(p);
  if (!block) return;
  pool->host->release(pool->host, static_cast<char*>(block) - kHeader, 0, 4);
}

// A smaller size keeps the block where it is; a larger one moves it into a
// new block, so that a failure leaves the old one as it was.
void* qk_pool_resize(qk_pool* p, void* block, uint64_t size, uint64_t flags) {
  if (!block) return qk_pool_alloc(p, size, flags);
  if (size > kMaxBlock) return nullptr;
  const uint64_t old = block_size(block);
  if (size <= old) {
    block_size(block) = size;
    return block;
  }
  auto* fresh = static_cast<char*>(qk_pool_alloc(p, size, 0));
  if (!fresh) return nullptr;
  std::memcpy(fresh, block, old);
  if (flags & QK_POOL_ZERO) std::memset(fresh + old, 0, size - old);
  qk_pool_release(p, block);
  return fresh;
}

// Caller holds qk_lock; the pool has been taken out of `live` with its subtree.
void destroy_tree(qk_pool_impl* pool) {
  for (qk_pool_impl* c : pool->children) destroy_tree(c);
  xmpoold(pool->host);
  delete pool;
}

void unlink_and_collect(qk_pool_impl* pool) {
  live.erase(pool);
  for (qk_pool_impl* c : pool->children) unlink_and_collect(c);
}

void qk_pool_destroy(qk_pool* p) {
  auto* pool = reinterpret_cast<qk_pool_impl*>(p);
  std::lock_guard<std::mutex> g(qk_lock);
  if (!live.count(pool)) return;
  if (pool->parent) {
    auto& sib = pool->parent->children;
    std::erase(sib, pool);
  }
  unlink_and_collect(pool);
  destroy_tree(pool);
}

const qk_pool_ops pool_ops = {qk_pool_alloc, qk_pool_release, qk_pool_destroy, qk_pool_resize};

qk_pool* slot_pool_create(qk_handle*, const qk_pool_params* params, qk_pool* parent,
                          const char* name) {
  int64_t inc = params && params->increment ? static_cast<int64_t>(params->increment) : 65536;
  host_pool* host = xmpoolc(inc, inc, 0);
  if (!host) return nullptr;
  auto* pool = new (std::nothrow) qk_pool_impl{};
  if (!pool) {
    xmpoold(host);
    return nullptr;
  }
  pool->base.ops = &pool_ops;
  pool->host = host;
  pool->owner = zok_gcb()->step;
  pool->name = name ? name : "";
  std::lock_guard<std::mutex> g(qk_lock);
  auto* par = reinterpret_cast<qk_pool_impl*>(parent);
  if (par && live.count(par)) {
    pool->parent = par;
    par->children.push_back(pool);
  }
  live.insert(pool);
  return &pool->base;
}

void slot_pool_destroy(qk_handle*, qk_pool* pool) {
  if (pool) qk_pool_destroy(pool);
}

// ---- options ---------------------------------------------------------------
int64_t cpu_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

// Looks up a kernel-layer option by its UTF-32 key.  Known keys:
//   host.cpucount  integer  processors of the machine
// 0 when found and the value fits; 0x803FC010 when the key is unknown,
// 0x803FC011 when the type or size does not match.
int slot_option_get(qk_handle*, const char32_t* key, uint64_t keylen, int type, void* value,
                    uint64_t* size) {
  std::string k;
  for (uint64_t i = 0; key && i < keylen; ++i) {
    if (key[i] > 0x7F) return static_cast<int>(0x803FC010u);
    k.push_back(static_cast<char>(key[i]));
  }
  if (k == "host.cpucount") {
    if (type != QK_OPT_INT || !value || !size || *size < 8) return static_cast<int>(0x803FC011u);
    *static_cast<int64_t*>(value) = cpu_count();
    *size = 8;
    return 0;
  }
  return static_cast<int>(0x803FC010u);
}

// ---- time ---------------------------------------------------------------------
// The offset turns the system clock into local time: qkzdttme subtracts it.
void refresh_time();
qk_time_record time_record = {0, 0, refresh_time};

void refresh_time() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  time_record.tz_offset = static_cast<int32_t>(-local.tm_gmtoff);
}

qk_handle make_handle() {
  qk_handle h{};
  refresh_time();
  h.time = &time_record;
  h.pool_create = slot_pool_create;
  h.pool_destroy = slot_pool_destroy;
  h.option_get = slot_option_get;
  qk_install_journal_services(&h);
  qk_install_kernel_services(&h);
  qk_install_extension_services(&h);
  return h;
}

qk_handle handle = make_handle();

}  // namespace

qk_handle* qk_host_handle(void) { return &handle; }

int64_t zok_qk_pool_live_blocks(qk_pool* p) {
  auto* pool = reinterpret_cast<qk_pool_impl*>(p);
  std::lock_guard<std::mutex> g(qk_lock);
  return live.count(pool) ? zok_pool_live_blocks(pool->host) : 0;
}

int64_t zok_qk_pool_heap_bytes(qk_pool* p) {
  auto* pool = reinterpret_cast<qk_pool_impl*>(p);
  std::lock_guard<std::mutex> g(qk_lock);
  return live.count(pool) ? zok_pool_heap_bytes(pool->host) : 0;
}

// Destroys every kernel-layer pool the step made and did not destroy.
void zok_qk_pools_release_step(host_step* step) {
  std::vector<qk_pool_impl*> roots;
  std::lock_guard<std::mutex> g(qk_lock);
  for (qk_pool_impl* p : live)
    if (p->owner == step && !(p->parent && p->parent->owner == step)) roots.push_back(p);
  for (qk_pool_impl* p : roots) {
    if (!live.count(p)) continue;
    if (p->parent) std::erase(p->parent->children, p);
    unlink_and_collect(p);
    destroy_tree(p);
  }
}
