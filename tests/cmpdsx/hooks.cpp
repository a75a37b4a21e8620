// The host's data-set services as the layer calls them, defined here ahead of
// the host's and passing every call on to it: a planned failure is returned
// instead where a test asks for one, and calls made while NOTES (or, for a
// library walk, GENERIC) was on are counted.
#include "hooks.h"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>

#include "zok/file.h"
#include "zok/host.h"

namespace dsxtest {
fault_plan faults;
int calls_with_notes = 0;
int walks_with_generic = 0;
int walks = 0;
}  // namespace dsxtest

namespace {

using dsxtest::faults;

template <class F>
F host_service(const char* name) {
  void* p = dlsym(RTLD_NEXT, name);
  if (!p) std::abort();
  return reinterpret_cast<F>(p);
}

void note_call() {
  int rc = 0;
  if (xoptbgt("NOTES", &rc) == 1) ++dsxtest::calls_with_notes;
}

// Counts down a planned failure: true when this call is the one.
bool due(int& at) {
  if (at <= 0) return false;
  return --at == 0;
}

bool planned_open(const host_open_request* rq) {
  const std::string& p = faults.open_prefix;
  if (p.empty() || !rq || rq->member_len < static_cast<int>(p.size())) return false;
  for (size_t i = 0; i < p.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(rq->member[i])) != std::toupper(static_cast<unsigned char>(p[i])))
      return false;
  return true;
}

host_ds_routine host_add = nullptr;

int32_t add_routine(host_cursor* cursor) {
  if (due(faults.add_at)) return XO_IO_ERROR;
  return host_add(cursor);
}

}  // namespace

extern "C" int32_t xoopen(host_dataset** out, const host_open_request* request) {
  static const auto host = host_service<int32_t (*)(host_dataset**, const host_open_request*)>("xoopen");
  note_call();
  if (planned_open(request)) {
    if (out) *out = nullptr;
    return faults.open_status;
  }
  const int32_t rc = host(out, request);
  if (rc == XO_OK && out && *out) {
    if (!host_add) host_add = (*out)->add;
    (*out)->add = add_routine;
  }
  return rc;
}

extern "C" int32_t xoclose(host_dataset* ds, int del) {
  static const auto host = host_service<int32_t (*)(host_dataset*, int)>("xoclose");
  note_call();
  return host(ds, del);
}

extern "C" int32_t xoreopn(host_dataset* ds, uint32_t flags) {
  static const auto host = host_service<int32_t (*)(host_dataset*, uint32_t)>("xoreopn");
  note_call();
  return host(ds, flags);
}

extern "C" int32_t zsortxo(host_dataset* source, host_dataset* target, int by_count, const int32_t* by, int option,
                           int64_t* written) {
  static const auto host =
      host_service<int32_t (*)(host_dataset*, host_dataset*, int, const int32_t*, int, int64_t*)>("zsortxo");
  note_call();
  if (faults.sort) return XO_NO_MEMORY;
  return host(source, target, by_count, by, option, written);
}

extern "C" int32_t xxrenam(const char* old_path, int old_len, const char* new_path, int new_len) {
  static const auto host = host_service<int32_t (*)(const char*, int, const char*, int)>("xxrenam");
  if (due(faults.rename_at)) return XX_RENAME;
  return host(old_path, old_len, new_path, new_len);
}

extern "C" int32_t xyvput(host_putmap* map, int flags) {
  static const auto host = host_service<int32_t (*)(host_putmap*, int)>("xyvput");
  if (due(faults.put_at)) return XO_IO_ERROR;
  return host(map, flags);
}

extern "C" int32_t xhlnxt2(void* task, host_libinfo* info) {
  static const auto host = host_service<int32_t (*)(void*, host_libinfo*)>("xhlnxt2");
  int rc = 0;
  ++dsxtest::walks;
  if (xoptbgt("GENERIC", &rc) == 1) ++dsxtest::walks_with_generic;
  return host(task, info);
}
