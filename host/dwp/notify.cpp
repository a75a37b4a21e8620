// The runtime's event-notification service.  Requests of kind 0 are handled
// at once on the caller's thread; the others reach the same handler on a
// worker of "qkdwpen", through the loaded module's own dtdENCall on the
// notification block the runtime made with the module's dtdENInit.
//
// The handler knows two request codes: 3, the release of the connection in
// the named slot of the component reference the request's cell holds; and 7,
// the hand-off of a peer (the request's cell) to the side its slot names,
// which takes the sender's count of it along.
#include <atomic>
#include <deque>
#include <mutex>
#include <new>

#include "dwp/internal.h"
#include "zok/dwp.h"
#include "zok/task.h"
#include "test_hooks.h"

namespace zok::dwp {

namespace {

constexpr int32_t kFailed = 1;
constexpr size_t kKept = 256;

struct request_log {
  std::mutex lock;
  std::deque<zok_dwp_request_record> records;
};

request_log& log() {
  static auto* l = new request_log;  // never destroyed: workers may outlive statics
  return *l;
}

int32_t release_connection(dtden_request* request) {
  if (!request->object || request->slot < 1 || request->slot > DWP_CONNECTION_SLOTS) return kFailed;
  dwp_comp_ref* ref = live_ref(*request->object);
  if (!ref) return kFailed;
  dwp_connection*& cell = ref->connections[request->slot - 1];
  dwp_connection* connection = cell;
  cell = nullptr;
  if (!connection || !connection->release) return kFailed;
  return connection->release(connection);
}

int32_t dispatch(dwp_notify_service*, dtden_request* request) {
  if (!request) return kFailed;
  handle_request(nullptr, request);
  return request->result;
}

dwp_notify_service service = {dispatch, nullptr};

// Connections for tests.
struct connection_impl {
  dwp_connection base;  // must stay first
  int32_t status;
};
std::atomic<int64_t> connections_live{0};

int32_t connection_release(dwp_connection* c) {
  const int32_t status = reinterpret_cast<connection_impl*>(c)->status;
  delete reinterpret_cast<connection_impl*>(c);
  connections_live.fetch_sub(1, std::memory_order_relaxed);
  return status;
}

}  // namespace

dwp_notify_service* notify_service() { return &service; }

void handle_request(void*, dtden_request* request) {
  if (!request) return;
  switch (request->code) {
    case DWP_REQUEST_RELEASE: request->result = release_connection(request); break;
    case DWP_REQUEST_PEER: request->result = request->object && *request->object ? 0 : kFailed; break;
    default: request->result = kFailed; break;
  }
  zok_dwp_request_record r{};
  r.kind = request->kind;
  r.slot = request->slot;
  r.code = request->code;
  r.result = request->result;
  r.task = wtcur();
  request_log& l = log();
  std::lock_guard<std::mutex> g(l.lock);
  if (l.records.size() == kKept) l.records.pop_front();
  l.records.push_back(r);
}

}  // namespace zok::dwp

dwp_connection* zok_dwp_connection_new(int32_t status) {
  auto* c = new (std::nothrow) zok::dwp::connection_impl{};
  if (!c) return nullptr;
  c->base.release = zok::dwp::connection_release;
  c->status = status;
  zok::dwp::connections_live.fetch_add(1, std::memory_order_relaxed);
  return &c->base;
}

int64_t zok_dwp_connections_live(void) {
  return zok::dwp::connections_live.load(std::memory_order_relaxed);
}

int32_t zok_dwp_requests(zok_dwp_request_record* out, int32_t capacity) {
  zok::dwp::request_log& l = zok::dwp::log();
  std::lock_guard<std::mutex> g(l.lock);
  int32_t n = 0;
  for (const zok_dwp_request_record& r : l.records) {
    if (out && n < capacity) out[n] = r;
    ++n;
  }
  return n;
}

void zok_dwp_requests_clear(void) {
  zok::dwp::request_log& l = zok::dwp::log();
  std::lock_guard<std::mutex> g(l.lock);
  l.records.clear();
}
