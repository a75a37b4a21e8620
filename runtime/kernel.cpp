/*
 * Kernel-layer helpers for 8-bit and 4-byte (char32_t) strings and memory, a missing-value test
 * over an array of doubles, and forwarders to methods of a journal or logger object. The copy
 * routines take the source before the destination. Several routines treat a null pointer as empty
 * or as nothing to do rather than reading through it. The four qkl forwarders gather their
 * variable arguments into a va_list and pass its address to the method at a fixed slot of the
 * object's function table.
 */
#include "runtime/kernel.h"

#include <cstdarg>
#include <cstring>

#include "runtime/strings.h"
#include "zok/qk.h"

namespace {

// Entry k of an object's function table, counting from 1.
template <typename Fn>
Fn method(void* obj, int k) {
  // The table is read through qk_journal's methods field, so any object passed here must begin
  // with the same layout.
  return reinterpret_cast<Fn>(static_cast<qk_journal*>(obj)->methods[k - 1]);
}

}  // namespace

uint32_t skUnsup(void) { return QK_UNSUPPORTED; }

int skMissArray(const double* a, uint64_t n) {
  // A null array holds no missing value, and neither does n == 0.
  if (!a) return 0;
  for (uint64_t i = 0; i < n; ++i)
    if (wzmis(a[i])) return 1;
  return 0;
}

uint64_t skStrLen(const char* text) { return text ? std::strlen(text) : 0; }

uint64_t skStrTLen(const char32_t* text) {
  if (!text) return 0;
  uint64_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

void skStrCpy(const char* src, char* dst) {
  if (!dst) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  // The length plus one copies the terminator, and memmove allows the two strings to overlap.
  std::memmove(dst, src, std::strlen(src) + 1);
}

void skStrTCpy(const char32_t* src, char32_t* dst) {
  if (!dst) return;
  if (!src) {
    dst[0] = 0;
    return;
  }
  // The count is in 4-byte units, so it is scaled by sizeof(char32_t) to get bytes.
  std::memmove(dst, src, (skStrTLen(src) + 1) * sizeof(char32_t));
}

// Only ASCII letters change: bytes 0x80..0xFF belong to whatever encoding the
// text is in.
void skStrUp(char* text, uint64_t n) {
  if (!text) return;
  for (uint64_t i = 0; i < n; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void skStrLow(char* text, uint64_t n) {
  if (!text) return;
  for (uint64_t i = 0; i < n; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

void skMemSet(void* buf, int value, uint64_t n) {
  if (buf && n > 0) std::memset(buf, static_cast<unsigned char>(value), n);
}

void skMemTSet(char32_t* buf, char32_t value, uint64_t n) {
  if (!buf) return;
  for (uint64_t i = 0; i < n; ++i) buf[i] = value;
}

// A forward byte copy: with overlap it repeats the leading bytes, which is what
// callers of this routine get; skMemSCpy is the overlap-safe copy.
void skMemCpy(const void* src, void* dst, uint64_t n) {
  if (!src || !dst) return;
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  for (uint64_t i = 0; i < n; ++i) d[i] = s[i];
}

void skMemSCpy(const void* src, void* dst, uint64_t n) {
  if (!src || !dst || n == 0) return;
  const auto* s = static_cast<const unsigned char*>(src);
  auto* d = static_cast<unsigned char*>(dst);
  const auto sa = reinterpret_cast<uintptr_t>(s);
  const auto da = reinterpret_cast<uintptr_t>(d);
  // Only a destination that starts inside the source needs care. Example: n = 10, dist = 3,
  // overlap = 7 takes the else branch. The source's last 3 bytes go to d+7 first, the loop moves
  // bytes 6 down to 3, and then bytes 0..2 are copied.
  if (sa < da && da - sa < n) {
    const uint64_t dist = da - sa;      // d
    const uint64_t overlap = n - dist;  // o
    if (dist >= overlap) {
      // The tail of the source moves clear of its own old place first, then
      // the head fills the gap; neither copy overlaps itself.
      std::memcpy(d + dist, d, overlap);
      std::memcpy(d, s, dist);
    } else {
      std::memcpy(d + n - dist, s + n - dist, dist);
      // The copy runs from the top down, so each source byte is read before the write that lands
      // on it.
      for (uint64_t j = overlap; j-- > dist;) d[j] = s[j];
      std::memcpy(d, s, dist);
    }
    return;
  }
  // The destination is before the source or clear of it, so a forward copy reads each byte before
  // overwriting it.
  for (uint64_t i = 0; i < n; ++i) d[i] = s[i];
}

int skMemCmp(const void* a, const void* b, uint64_t n) {
  // A zero length returns before either pointer is touched.
  if (n == 0) return 0;
  const int r = std::memcmp(a, b, n);  // compares as unsigned char
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int skWMemCmp(const char32_t* a, const char32_t* b, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    // The difference wraps in 32 bits and is read as signed. For example, 0x80000000 against 0
    // gives a negative difference and so -1.
    const auto diff = static_cast<int32_t>(static_cast<uint32_t>(a[i] - b[i]));
    if (diff != 0) return diff < 0 ? -1 : 1;
  }
  return 0;
}

int skMemNot(int value, const void* buf, uint64_t n) {
  // An empty range counts as all equal, even with a null buffer.
  if (n == 0) return 1;
  if (!buf) return 0;
  const auto* p = static_cast<const unsigned char*>(buf);
  const auto v = static_cast<unsigned char>(value);
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] != v) return 0;
  return 1;
}

int skMemTNot(char32_t value, const char32_t* buf, uint64_t n) {
  if (n == 0) return 1;
  if (!buf) return 0;
  for (uint64_t i = 0; i < n; ++i)
    if (buf[i] != value) return 0;
  return 1;
}

int64_t skMemScan(const void* buf, uint64_t n, int byte) {
  if (!buf || n == 0) return -1;
  const void* hit = std::memchr(buf, static_cast<unsigned char>(byte), n);
  // The result is the byte offset of the first match.
  return hit ? static_cast<const unsigned char*>(hit) - static_cast<const unsigned char*>(buf)
             : -1;
}

int64_t skMemNScan(const void* buf, uint64_t n, int byte) {
  if (!buf || n == 0) return -1;
  const auto* p = static_cast<const unsigned char*>(buf);
  const auto v = static_cast<unsigned char>(byte);
  for (uint64_t i = 0; i < n; ++i)
    if (p[i] != v) return static_cast<int64_t>(i);
  return -1;
}

int64_t skMemTNScan(const char32_t* buf, uint64_t n, char32_t unit) {
  if (!buf || n == 0) return -1;
  for (uint64_t i = 0; i < n; ++i)
    if (buf[i] != unit) return static_cast<int64_t>(i);
  return -1;
}

void* skMemDup(const void* src, uint64_t n, qk_pool* pool) {
  if (!src || !pool) return nullptr;
  // n == 0 still asks the pool for a block.
  void* block = pool->ops->alloc(pool, n, 0);
  if (!block) return nullptr;
  if (n > 0) std::memcpy(block, src, n);
  return block;
}

int qklMessageToBuf(void* obj, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                    uintptr_t a5, ...) {
  va_list ap;
  va_start(ap, a5);
  // The method gets the address of the list. va_end runs only after the method returns, so the
  // method must use the list before it returns.
  const int r = method<qk_msg_to_buf_fn>(obj, QK_M_MSG_TO_BUF)(obj, a1, a2, a3, a4, a5, &ap);
  va_end(ap);
  return r;
}

int qklMessageToJnl(void* obj, uint32_t level, uintptr_t a2, uintptr_t a3, ...) {
  va_list ap;
  va_start(ap, a3);
  // The level is widened to 64 bits for the method's signature.
  const int r = method<qk_msg_to_jnl_fn>(obj, QK_M_MSG_TO_JNL)(obj, uint64_t{level}, a2, a3, &ap);
  va_end(ap);
  return r;
}

int qklStatusToBuf(void* obj, int32_t status, uintptr_t a2, uintptr_t a3, uintptr_t a4, ...) {
  va_list ap;
  va_start(ap, a4);
  const int r =
      method<qk_status_to_buf_fn>(obj, QK_M_STATUS_TO_BUF)(obj, int64_t{status}, a2, a3, a4, &ap);
  va_end(ap);
  return r;
}

int qklStatusToJnl(void* obj, uint32_t level, int32_t status, ...) {
  va_list ap;
  va_start(ap, status);
  const int r = method<qk_status_to_jnl_fn>(obj, QK_M_STATUS_TO_JNL)(obj, uint64_t{level},
                                                                      int64_t{status}, &ap);
  va_end(ap);
  return r;
}
