// Conversion of the product's own texts into the session encoding.  The
// product's texts are ASCII and the session encoding is UTF-8, of which ASCII
// is a subset, so the conversion is a copy.
#include <cstring>

#include "zok/date.h"

int wztxcm2s(const char* src, int srclen, char* dst, int* dstlen) {
  if (!dstlen) return 1;
  if (!src || !dst || srclen < 0 || *dstlen < 0) {
    *dstlen = 0;
    return 1;
  }
  const int n = srclen <= *dstlen ? srclen : *dstlen;
  if (n > 0) std::memmove(dst, src, static_cast<size_t>(n));
  const int rc = n < srclen ? 2 : 0;
  *dstlen = n;
  return rc;
}
