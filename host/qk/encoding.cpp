// The encoding service of the kernel-layer stand-in and its transcoders.  The
// session encoding is UTF-8, the only target offered; the source is always
// the kernel layer's 4-byte characters.  The session's own transcoder goes the
// other way, from session text to 4-byte characters.
#include <cstring>
#include <new>
#include <string>

#include "qk/internal.h"
#include "zok/qk.h"

namespace zok::qk {

qk_journal_create_fn journal_create_service();

namespace {

struct transcoder_impl {
  qk_transcoder base;  // must stay first
  int32_t target;
};

int tc_release(qk_transcoder* tc) {
  delete reinterpret_cast<transcoder_impl*>(tc);
  return 0;
}

// Converts the whole source or nothing: a partial line would pass for a
// complete one.
int tc_convert(qk_transcoder* tc, const void* source, uint64_t source_bytes, void* destination,
               uint64_t capacity, uint64_t* produced, uint64_t) {
  if (produced) *produced = 0;
  if (!tc || !produced || (source_bytes && (!source || !destination)) || source_bytes % 4 != 0)
    return static_cast<int>(QK_INVALID);
  std::string bytes;
  if (!narrow_utf8(static_cast<const char32_t*>(source), source_bytes / 4, bytes))
    return static_cast<int>(QK_BAD_CHAR);
  if (bytes.size() > capacity) return static_cast<int>(QK_NO_ROOM);
  if (!bytes.empty()) std::memcpy(destination, bytes.data(), bytes.size());
  *produced = bytes.size();
  return 0;
}

template <typename Fn>
void* entry(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

void* const transcoder_methods[QK_TRANSCODER_METHODS] = {
    entry(&unsupported),  // 1
    entry(&tc_release),   // 2
    entry(&unsupported),  // 3
    entry(&tc_convert),   // 4
};

// ---- session text to 4-byte characters ----------------------------------------

int session_release(qk_transcoder*) { return 0; }  // lives for the session

int session_convert(qk_transcoder* tc, const void* source, uint64_t source_bytes,
                    void* destination, uint64_t capacity, uint64_t* produced, uint64_t) {
  if (produced) *produced = 0;
  if (!tc || !produced || (source_bytes && (!source || !destination))) return static_cast<int>(QK_INVALID);
  std::u32string wide;
  if (!decode_utf8(static_cast<const char*>(source), source_bytes, wide))
    return static_cast<int>(QK_BAD_CHAR);
  const uint64_t bytes = wide.size() * sizeof(char32_t);
  if (bytes > capacity) return static_cast<int>(QK_NO_ROOM);
  if (bytes) std::memcpy(destination, wide.data(), bytes);
  *produced = bytes;
  return 0;
}

void* const session_methods[QK_TRANSCODER_METHODS] = {
    entry(&unsupported),      // 1
    entry(&session_release),  // 2
    entry(&unsupported),      // 3
    entry(&session_convert),  // 4
};

qk_transcoder session_tc = {session_methods};

qk_transcoder* create_transcoder(qk_encoding_service*, int32_t target, uint64_t source,
                                 uint64_t) {
  if (target != QK_ENCODING_UTF8 || source != 0) return nullptr;
  auto* tc = new (std::nothrow) transcoder_impl{};
  if (!tc) return nullptr;
  tc->base.methods = transcoder_methods;
  tc->target = target;
  return &tc->base;
}

// Constant-initialised: the handle is filled while static objects are still
// being constructed.
qk_encoding_service encoding_service = {QK_ENCODING_UTF8, 0, {}, create_transcoder};

}  // namespace

qk_transcoder* session_transcoder() { return &session_tc; }

}  // namespace zok::qk

void qk_install_journal_services(qk_handle* handle) {
  if (!handle) return;
  handle->journal_create = zok::qk::journal_create_service();
  handle->encoding = &zok::qk::encoding_service;
}
