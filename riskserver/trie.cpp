// Lookup in a double-array trie (Aoe 1989) built by the caller: a key's
// bytes are followed through the cells from the start state until they end,
// fail a check, or reach a state whose rest is stored as a tail text.
#include "zok/riskserver.h"

namespace {

constexpr unsigned char kEnd = 4;  // ends a key, in the cells and after a tail

// Whether the rest of a key equals the tail text that starts at tail, up to
// the tail's end byte.  The tail is read no further than its end byte.
bool tail_matches(const unsigned char* rest, int64_t n, const unsigned char* tail) {
  for (int64_t i = 0; i < n; ++i)
    if (tail[i] == kEnd || tail[i] != rest[i]) return false;
  return tail[n] == kEnd;
}

}  // namespace

int32_t dalookup(const char* key, int32_t length, const da_trie* trie) {
  if (!trie || !trie->cells || trie->largest < 1 || length < 0 || (!key && length > 0)) return 0;
  const da_cell* cells = trie->cells;
  const int64_t largest = trie->largest;
  // Bytes are taken unsigned: a byte above 127 read as a signed character
  // would lead before the state's transitions.
  const auto* bytes = reinterpret_cast<const unsigned char*>(key);
  int64_t state = 1;
  int32_t value = 0;
  // The cell the transition on c leads to from the current state, or 0.
  auto next = [&](unsigned char c) -> int64_t {
    const int64_t t = static_cast<int64_t>(cells[state].base) + c;
    return t >= 1 && t <= largest && cells[t].check == state ? t : 0;
  };
  for (int64_t i = 0; i <= length; ++i) {
    const int32_t base = cells[state].base;
    if (base < 0) {
      if (!trie->tails) return 0;
      const auto* tail = reinterpret_cast<const unsigned char*>(trie->tails) - static_cast<int64_t>(base);
      return tail_matches(bytes + i, length - i, tail) ? value : 0;
    }
    if (i == length) {
      const int64_t t = next(kEnd);
      return t ? cells[t].value : 0;
    }
    const int64_t t = next(bytes[i]);
    if (!t) return 0;
    value = cells[t].value;
    state = t;
  }
  return 0;
}
