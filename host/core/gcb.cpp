// The global control block, its tables and the session character set.
#include "core/control.h"
#include "qk/internal.h"
#include "zok/host.h"

namespace {

constexpr double missing_at(int c) {
  uint64_t bits = HOST_MISSING_DOT;
  if (c == '_') bits = HOST_MISSING_UNDERSCORE;
  if (c >= 'A' && c <= 'Z') bits = HOST_MISSING_A - (static_cast<uint64_t>(c - 'A') << 40);
  return __builtin_bit_cast(double, bits);
}

// Translation tables.  Entries 0 and 1 of the list are the host's own; modes
// 0 to 4 use entries 2 to 6: 0 identity, 1 lower case, 2 upper case,
// 3 printable (control bytes become blanks), 4 identity.  Only ASCII letters
// change case, so multi-byte UTF-8 sequences pass unchanged.
struct xlate_tables {
  uint8_t t[7][256];
  constexpr xlate_tables() : t{} {
    for (int m = 0; m < 7; ++m)
      for (int c = 0; c < 256; ++c) t[m][c] = static_cast<uint8_t>(c);
    for (int c = 'A'; c <= 'Z'; ++c) t[3][c] = static_cast<uint8_t>(c + 32);
    for (int c = 'a'; c <= 'z'; ++c) t[4][c] = static_cast<uint8_t>(c - 32);
    for (int c = 0; c < 32; ++c) t[5][c] = ' ';
    t[5][127] = ' ';
  }
};
constexpr xlate_tables xlate{};
const uint8_t* const xlate_list[7] = {xlate.t[0], xlate.t[1], xlate.t[2], xlate.t[3],
                                      xlate.t[4], xlate.t[5], xlate.t[6]};

// The session encoding is UTF-8 (identifier 20), a multi-byte encoding.
host_encoding session_encoding = {20, 1, {0, 0, 0}};
host_charset session_charset = {&session_encoding, nullptr};

host_gcb gcb;
host_pidb pidb;

}  // namespace

#define ZOK_M4(i) missing_at(i), missing_at(i + 1), missing_at(i + 2), missing_at(i + 3)
#define ZOK_M16(i) ZOK_M4(i), ZOK_M4(i + 4), ZOK_M4(i + 8), ZOK_M4(i + 12)
#define ZOK_M64(i) ZOK_M16(i), ZOK_M16(i + 16), ZOK_M16(i + 32), ZOK_M16(i + 48)
const double host_missing_values[256] = {ZOK_M64(0), ZOK_M64(64), ZOK_M64(128), ZOK_M64(192)};

namespace {
struct gcb_init {
  gcb_init() {
    gcb.qk = qk_host_handle();
    gcb.task = nullptr;
    gcb.step = nullptr;
    gcb.pool = nullptr;
    gcb.pool2 = nullptr;
    gcb.upcase = xlate.t[4];
    gcb.xlate = xlate_list;
    session_charset.transcoder = zok::qk::session_transcoder();
    gcb.charset = &session_charset;
    gcb.missing = host_missing_values;
    gcb.registry = zok_session_registry();
    pidb.gcb = &gcb;
  }
};
}  // namespace

host_gcb* zok_gcb(void) {
  static gcb_init once;
  return &gcb;
}

host_pidb* zok_pidb(void) {
  zok_gcb();
  return &pidb;
}
