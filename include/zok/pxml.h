// The host module "ZOKPXML ": the host's XML services as a module a product
// loads by name (wiloadv with the name "ZOKPXML ", then viidb2g for its
// entry).  The entry, called with the address of a result pointer, stores
// there the module's record and returns 0; on failure it stores nothing and
// returns a non-zero status.  The record lives as long as the module stays
// loaded.
#pragma once

#include "zok/abi.h"

extern "C" {

struct pxml_module_record {
  char name[8];        //  0 "ZOKPXML ", blank-padded, no terminator
  uint32_t version;    //  8 PXML_VERSION
  uint32_t reserved;   // 12
  const char* notice;  // 16 one line, NUL-terminated
};
ZOK_OFFSET(pxml_module_record, name, 0);
ZOK_OFFSET(pxml_module_record, version, 8);
ZOK_OFFSET(pxml_module_record, notice, 16);
static_assert(sizeof(pxml_module_record) == 24);

enum : uint32_t {
  PXML_VERSION = 1,
  PXML_NO_RESULT = 0x80000A07u,  // the entry was given no place for its result
};

typedef int32_t (*pxml_entry_fn)(const pxml_module_record** result);

}  // extern "C"
