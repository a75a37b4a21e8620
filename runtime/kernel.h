// Kernel-layer helpers: status for unsupported operations, 8-bit and 4-byte
// string and memory routines, a missing-value scan and the forwarders that hand
// a variable argument list to a journal or logger method.
#pragma once

#include <cstdint>

struct qk_pool;

extern "C" {

uint32_t skUnsup(void);
int skMissArray(const double* a, uint64_t n);

uint64_t skStrLen(const char* text);
uint64_t skStrTLen(const char32_t* text);
void skStrCpy(const char* src, char* dst);
void skStrTCpy(const char32_t* src, char32_t* dst);
void skStrUp(char* text, uint64_t n);
void skStrLow(char* text, uint64_t n);

void skMemSet(void* buf, int value, uint64_t n);
void skMemTSet(char32_t* buf, char32_t value, uint64_t n);
void skMemCpy(const void* src, void* dst, uint64_t n);
void skMemSCpy(const void* src, void* dst, uint64_t n);
int skMemCmp(const void* a, const void* b, uint64_t n);
int skWMemCmp(const char32_t* a, const char32_t* b, uint64_t n);
int skMemNot(int value, const void* buf, uint64_t n);
int skMemTNot(char32_t value, const char32_t* buf, uint64_t n);
int64_t skMemScan(const void* buf, uint64_t n, int byte);
int64_t skMemNScan(const void* buf, uint64_t n, int byte);
int64_t skMemTNScan(const char32_t* buf, uint64_t n, char32_t unit);
void* skMemDup(const void* src, uint64_t n, qk_pool* pool);

int qklMessageToBuf(void* obj, uintptr_t a1, uintptr_t a2, uintptr_t a3, uintptr_t a4,
                    uintptr_t a5, ...);
int qklMessageToJnl(void* obj, uint32_t level, uintptr_t a2, uintptr_t a3, ...);
int qklStatusToBuf(void* obj, int32_t status, uintptr_t a2, uintptr_t a3, uintptr_t a4, ...);
int qklStatusToJnl(void* obj, uint32_t level, int32_t status, ...);

}  // extern "C"
