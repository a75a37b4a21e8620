// The pause a thread makes between two looks at a word another thread is
// about to change (a lock bit, a gate): on x86 it frees the core for its
// sibling thread and keeps the loop from flooding the memory order buffer.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
inline void zok_spin_pause() { __builtin_ia32_pause(); }
#else
#include <thread>
inline void zok_spin_pause() { std::this_thread::yield(); }
#endif
