// The SHASH statement's key store: n keys "k1" .. "k<n>", one fixed-size
// slot each.
#pragma once

#include <cstdint>

// The slot size for n keys: the longest key, "k" and the digits of n, and its
// NUL (9 bytes up to n = 9999999).  *bytes receives n slots' size; false when
// that does not fit in 64 bits (or n is below 1).
bool shash_statement_key_store(int64_t n, int64_t* slot, int64_t* bytes);

// Writes key i ("k" and the digits of i, i >= 0) and its NUL into out, which
// has room for at least 21 bytes; returns the key's length.
int shash_statement_key(char* out, int64_t i);
