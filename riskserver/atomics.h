// Atomic operations on 64-bit words and a stack with a lock bit, safe from
// any thread.
#pragma once

#include <cstdint>

#include "zok/abi.h"

extern "C" {

// Plain stores of the value and of 0, before and after a word's shared life.
ZOK_EXPORT int32_t qkAtomicInit(int64_t* word, int64_t value);    // 0
ZOK_EXPORT int32_t qkAtomicDestroy(int64_t* word);                // 0
// 1 when the word held expected and now holds value, else 0 (nothing changed).
ZOK_EXPORT int32_t qkAtomicSet(int64_t* word, int64_t expected, int64_t value);
// The new value: old + n, old & mask, old | bits.
ZOK_EXPORT int64_t qkAtomicAdd(int64_t* word, int64_t n);
ZOK_EXPORT int64_t qkAtomicAnd(int64_t* word, int64_t mask);
ZOK_EXPORT int64_t qkAtomicOr(int64_t* word, int64_t bits);

// A stack of nodes linked through the word at link_offset in each node; the
// head word is 0 when the stack is empty.  Nodes must be aligned to at least
// 2 bytes: the head's low bit is the lock of a pop in progress.
ZOK_EXPORT void qkAStackPush(uintptr_t* head, void* node, int64_t link_offset);
// The node taken from the top, or null when the stack is empty.
ZOK_EXPORT void* qkAStackPop(uintptr_t* head, int64_t link_offset);

}  // extern "C"
