// The extension "qkioe": paths from their parts and file streams written from
// their start.  The stand-in offers the one kind of stream the products ask
// for (see qk.h) and refuses other open parameters rather than guess at them.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "qk/internal.h"
#include "zok/qk.h"
#include "zok/task.h"

// The joined path in UTF-8: made by ioe_build_path, passed by ioe_open to open() as it stands, and
// freed by ioe_release_path.
struct qk_path {
  std::string utf8;
};

namespace {

// The largest buffer_size ioe_open accepts: 1 << 20, that is 1048576 bytes.
constexpr uint64_t kMaxBuffer = uint64_t{1} << 20;

struct ioe_ext {
  qk_extension base;  // must stay first
};

// Bytes wait in buffer until it holds at least limit bytes. Once failed is set, every later write
// returns QK_IO_FAILED and close writes nothing more.
struct ioe_stream {
  qk_iostream base;  // must stay first
  int fd = -1;
  std::string buffer;
  size_t limit = 0;
  bool failed = false;
};

int status(uint32_t s) { return static_cast<int>(s); }

// Loops over short writes and retries a write interrupted by a signal. For example, n = 10 and a
// write of 4 leaves p advanced by 4 and 6 to go. Any other error, or a write of zero bytes,
// returns false.
bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The whole buffer goes out once it reaches limit, so one large write leaves in a single flush.
// For example, with limit 4096 and 4000 held, a write of 200 flushes all 4200 bytes. The buffer is
// emptied whatever the flush returned.
int stream_write(qk_iostream* s, const void* bytes, uint64_t count, uint64_t, uint64_t, uint64_t) {
  auto* st = reinterpret_cast<ioe_stream*>(s);
  if (!st || (count && !bytes)) return status(QK_INVALID);
  if (st->failed) return status(QK_IO_FAILED);
  try {
    st->buffer.append(static_cast<const char*>(bytes), count);
  } catch (const std::bad_alloc&) {
    st->failed = true;
    return status(QK_IO_FAILED);
  }
  if (st->buffer.size() >= st->limit) {
    if (!write_all(st->fd, st->buffer.data(), st->buffer.size())) st->failed = true;
    st->buffer.clear();
  }
  return st->failed ? status(QK_IO_FAILED) : 0;
}

// Writes what is left unless the stream has failed, then closes the descriptor in either case. The
// stream is deleted before returning, so the caller must not touch it again. A failed flush or a
// failed close both report QK_IO_FAILED.
int stream_close(qk_iostream* s) {
  auto* st = reinterpret_cast<ioe_stream*>(s);
  if (!st) return status(QK_INVALID);
  bool ok = !st->failed && write_all(st->fd, st->buffer.data(), st->buffer.size());
  ok = ::close(st->fd) == 0 && ok;
  delete st;
  return ok ? 0 : status(QK_IO_FAILED);
}

void* const stream_methods[QK_IOSTREAM_METHODS] = {
    reinterpret_cast<void*>(stream_write),
    reinterpret_cast<void*>(stream_close),
};

int ioe_release(qk_extension* e) {
  if (!e) return status(QK_INVALID);
  delete reinterpret_cast<ioe_ext*>(e);
  return 0;
}

// One part of a path as UTF-8; false with *rc set when it cannot be one.
bool part(const char32_t* text, uint64_t length, bool may_hold_slash, std::string& out, int* rc) {
  // Zero length with null text passes and yields an empty part.
  if (length && !text) {
    *rc = status(QK_INVALID);
    return false;
  }
  for (uint64_t i = 0; i < length; ++i)
    if (text[i] == 0 || (!may_hold_slash && text[i] == U'/')) {
      *rc = status(QK_INVALID);
      return false;
    }
  if (!zok::qk::narrow_utf8(text, length, out)) {
    *rc = status(QK_BAD_CHAR);
    return false;
  }
  return true;
}

// For example, dir "out", name "run" and extension "log" give "out/run.log". A dir of "out/" gets
// no second slash. An empty dir leaves "run.log", relative to the working directory.
int ioe_build_path(qk_extension* e, const char32_t* dir, uint64_t dir_len, const char32_t* name,
                   uint64_t name_len, const char32_t* extension, uint64_t ext_len, qk_path** path,
                   uint64_t* detail, uint64_t) {
  if (path) *path = nullptr;
  if (detail) *detail = 0;
  if (!e || !path) return status(QK_INVALID);
  std::string d, n, x;
  int rc = 0;
  // The directory is where the caller chose to write; the name and the
  // extension are one file name within it and can lead nowhere else.
  if (!part(dir, dir_len, true, d, &rc) || !part(name, name_len, false, n, &rc) ||
      !part(extension, ext_len, false, x, &rc))
    return rc;
  // A path must name a file, so an empty name is refused even when dir is given.
  if (n.empty()) return status(QK_INVALID);
  auto* p = new (std::nothrow) qk_path{};
  if (!p) return status(QK_IO_FAILED);
  try {
    if (!d.empty()) p->utf8 = d.back() == '/' ? d : d + "/";
    p->utf8 += n;
    if (!x.empty()) p->utf8 += "." + x;
  } catch (const std::bad_alloc&) {
    delete p;
    return status(QK_IO_FAILED);
  }
  *path = p;
  return 0;
}

bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

qk_iostream* ioe_open(qk_extension* e, qk_path* path, uint64_t, const qk_ioe_open_params* params,
                      const qk_ioe_open_options* options, uint64_t, const char32_t*,
                      int32_t* rc, uint64_t) {
  auto fail = [&](uint32_t s) -> qk_iostream* {
    if (rc) *rc = static_cast<int32_t>(s);
    return nullptr;
  };
  if (rc) *rc = 0;
  if (!e || !path || !params || !options) return fail(QK_INVALID);
  // Only this one combination of open parameters is taken. Any other value, or any non-zero byte
  // in the reserved fields or the options, returns QK_INVALID.
  if (params->access != 2 || params->disposition != 1 || params->record_format != 1 ||
      params->sharing != 0 || params->buffer_size == 0 || params->buffer_size > kMaxBuffer ||
      !all_zero(params->reserved0, sizeof params->reserved0) ||
      !all_zero(params->reserved1, sizeof params->reserved1) || !all_zero(options, sizeof *options))
    return fail(QK_INVALID);
  auto* st = new (std::nothrow) ioe_stream{};
  if (!st) return fail(QK_IO_FAILED);
  st->base.methods = stream_methods;
  st->limit = static_cast<size_t>(params->buffer_size);
  // An existing file is emptied. A new one asks for mode 0666, which the process umask narrows.
  st->fd = ::open(path->utf8.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (st->fd < 0) {
    delete st;
    return fail(QK_IO_FAILED);
  }
  return &st->base;
}

// A null path is accepted, since deleting null does nothing. Only a null extension is refused.
int ioe_release_path(qk_extension* e, qk_path* path, uint64_t) {
  if (!e) return status(QK_INVALID);
  delete path;
  return 0;
}

// Each method sits at its number minus one. The static_assert holds release at slot 3 and
// release_path at the last slot.
void* const ioe_methods[QK_IOE_METHODS] = {
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(zok::qk::unsupported),
    reinterpret_cast<void*>(ioe_release),
    reinterpret_cast<void*>(ioe_build_path),
    reinterpret_cast<void*>(ioe_open),
    reinterpret_cast<void*>(ioe_release_path),
};
static_assert(QK_EXT_RELEASE == 3 && QK_IOE_RELEASE_PATH == QK_IOE_METHODS);

}  // namespace

namespace zok::qk {

qk_extension* ioe_load() {
  auto* ext = new (std::nothrow) ioe_ext{};
  if (ext) ext->base.methods = ioe_methods;
  return ext ? &ext->base : nullptr;
}

}  // namespace zok::qk
