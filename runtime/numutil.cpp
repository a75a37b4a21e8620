#include "runtime/numutil.h"

#include <cmath>
#include <cstring>

#include "numeric/double_limits.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/dataset.h"
#include "zok/host.h"

namespace {

constexpr int kNameBufferSize = 257;
constexpr int kZeroedBlockFlags = 0x3006;

double missing_value() { return v_global_gcb_anchor->missing[static_cast<unsigned char>('.')]; }

}  // namespace

int zhash(const char* key, int buckets, int length) {
  // A bucket count below 1 has no bucket to give; 0 keeps callers in range
  // and avoids dividing by zero.
  if (length <= 0 || buckets <= 0 || !key) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  uint64_t h = 0;
  for (int64_t start = 0; start < length; start += 8) {
    const int64_t end = length - start < 8 ? length : start + 8;
    uint64_t chunk = 0;
    for (int64_t i = start; i < end; ++i) chunk = (chunk << 8) | p[i];
    h ^= chunk;
  }
  return static_cast<int>(h % static_cast<uint64_t>(buckets));
}

void zputfmt(host_var_attr* record, const char* format) {
  if (!record) return;
  host_fmt_request request{};
  request.text = format;
  // The name the host writes back is a part of the text, so a text of at most
  // 256 bytes can never fill the buffer past its end.
  const int len = wzstlen(format);
  request.length = static_cast<int16_t>(len < kNameBufferSize - 1 ? len : kNameBufferSize - 1);

  // Without a buffer there is no name to store: the record keeps what it held.
  host_pool* pool = v_global_gcb_anchor->pool;
  auto* name = pool ? static_cast<char*>(vmalcp_handler(pool, kNameBufferSize, kZeroedBlockFlags))
                    : nullptr;
  if (!name) return;
  std::memset(name, ' ', kNameBufferSize);

  int16_t width = -1;
  int16_t decimals = -1;
  zspltfm(&request, name, &width, &decimals);

  // Position 0 is never examined: a name always has at least one byte.
  int last = 0;
  for (int i = kNameBufferSize - 1; i >= 1; --i) {
    if (name[i] != ' ') {
      last = i;
      break;
    }
  }
  record->format = name;
  record->format_len = static_cast<int16_t>(last + 1);
  record->format_width = width == -1 ? 0 : width;
  record->format_decimals = decimals == -1 ? 0 : decimals;
}

double zpower(int* status, double base, double exponent) {
  constexpr double kTwo53 = 9007199254740992.0;
  constexpr double kLogOverflow = 709.782712893384;
  constexpr double kLogUnderflow = -708.3964185;
  // 52 ln 4 = ln 2^104: results between 2^-104 and 2^104 with an integral
  // exponent come from repeated squaring, larger ones from pow.
  constexpr double kSquaringLimit = 72.0873067782343;
  // Six units of rounding on the logarithm, so that a result on the edge of
  // overflow is reported as overflow rather than left to pow.
  const double kLogSlack = 1.0 + 6.0 * 1.110223024625157e-16;
  int ignored;
  if (!status) status = &ignored;

  if (base == 0.0) {
    if (exponent > 0.0) {
      *status = 0;
      return 0.0;
    }
    *status = 3;
    return missing_value();
  }
  if (exponent == 1.0) {
    *status = 0;
    return base;
  }
  if (exponent == 0.0) {
    *status = 0;
    return 1.0;
  }

  const double b = std::fabs(base);
  const double e = std::fabs(exponent);
  const bool negative = base < 0.0;
  // Only values below 2^53 are converted: the conversion of larger values (or
  // of NaN) to a 64-bit integer is undefined, and such doubles are all even
  // integers or not numbers anyway.
  bool integral = false;
  int64_t k = 0;
  if (e < kTwo53) {
    k = static_cast<int64_t>(e);
    integral = static_cast<double>(k) == e;
  }
  const bool odd = integral && (k & 1) != 0;

  if (negative && !integral) {
    *status = 2;
    return missing_value();
  }
  if (b == 1.0) {
    *status = 0;
    return negative && odd ? -1.0 : 1.0;
  }
  if (e >= zok::numeric::kSqrtMaxDouble) {
    if ((b > 1.0) != (exponent > 0.0)) {
      *status = 0;
      return 0.0;
    }
    *status = 1;
    return missing_value();
  }

  *status = 0;
  const double v = std::log(b) * exponent * kLogSlack;
  if (v >= kLogOverflow) {
    *status = 1;
    return missing_value();
  }
  if (v <= kLogUnderflow) return 0.0;

  double r;
  if (integral && std::fabs(v) < kSquaringLimit) {
    r = 1.0;
    double x = b;
    for (uint64_t bits = static_cast<uint64_t>(k); bits != 0; bits >>= 1) {
      if (bits & 1u) r *= x;
      x *= x;
    }
    if (exponent < 0.0) r = 1.0 / r;
  } else {
    r = std::pow(b, exponent);
  }
  return negative && odd ? -r : r;
}
