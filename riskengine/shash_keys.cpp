// Key functions of the hash tables: byte strings (exact and case-blind),
// varstring records and 32-bit integers.  Every hash function gives a bucket
// in 0 .. count - 1 for any key: sums wrap around in 32 bits and remainders
// are taken of unsigned values.
#include <climits>
#include <cstring>

#include "riskengine/shash.h"
#include "runtime/numutil.h"
#include "runtime/startup.h"
#include "runtime/strings.h"

namespace {

// The bytes of a byte-string key: key_length of them, or up to the NUL.
int key_bytes(const void* key, int32_t key_length) {
  if (key_length > 0) return key_length;
  const size_t n = std::strlen(static_cast<const char*>(key));
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

int hash_u(const void* key, int32_t buckets, int length) {
  if (buckets <= 0 || length <= 0) return 0;
  const uint8_t* up = v_global_gcb_anchor->upcase;
  const auto* p = static_cast<const unsigned char*>(key);
  uint32_t sum = 0;
  for (int i = 0; i < length; ++i)
    sum += static_cast<uint32_t>((length - 1 - i) ^ 31) * up[p[i]];
  return static_cast<int>(sum % static_cast<uint32_t>(buckets));
}

int comp_u(const void* a, int la, const void* b, int lb) {
  if (la != lb) return la < lb ? -1 : 1;
  return wzbcup(a, b, la);
}

}  // namespace

int charHash(const void* key, int32_t buckets, int32_t key_length) {
  return zhash(static_cast<const char*>(key), buckets, key_bytes(key, key_length));
}

int charComp(const void* a, const void* b, int32_t key_length) {
  return wzstcom(a, key_bytes(a, key_length), b, key_bytes(b, key_length));
}

int charHashU(const void* key, int32_t buckets, int32_t key_length) {
  return hash_u(key, buckets, key_bytes(key, key_length));
}

int charCompU(const void* a, const void* b, int32_t key_length) {
  return comp_u(a, key_bytes(a, key_length), b, key_bytes(b, key_length));
}

// An empty varstring hashes to bucket 0 and equals only another empty one;
// its text is never read (a length of 0 would otherwise mean "up to the NUL").
int varstringHash(const void* key, int32_t buckets, int32_t) {
  const auto* v = static_cast<const varstring*>(key);
  return v->length == 0 ? 0 : zhash(v->text, buckets, v->length);
}

int varstringComp(const void* a, const void* b, int32_t) {
  const auto* x = static_cast<const varstring*>(a);
  const auto* y = static_cast<const varstring*>(b);
  if (x->length != y->length) return x->length < y->length ? -1 : 1;
  return x->length == 0 ? 0 : wzstcom(x->text, x->length, y->text, y->length);
}

int varstringHashU(const void* key, int32_t buckets, int32_t) {
  const auto* v = static_cast<const varstring*>(key);
  return hash_u(v->text, buckets, v->length);
}

int varstringCompU(const void* a, const void* b, int32_t) {
  const auto* x = static_cast<const varstring*>(a);
  const auto* y = static_cast<const varstring*>(b);
  if (x->length != y->length) return x->length < y->length ? -1 : 1;
  return x->length == 0 ? 0 : wzbcup(x->text, y->text, x->length);
}

int intHash(const void* key, int32_t buckets, int32_t) {
  if (buckets <= 0) return 0;
  int32_t k;
  std::memcpy(&k, key, sizeof k);
  return static_cast<int>(static_cast<uint32_t>(k) % static_cast<uint32_t>(buckets));
}

int intComp(const void* a, const void* b, int32_t) {
  int32_t x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y ? 0 : 1;
}
