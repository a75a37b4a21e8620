// The module's identifiers (16 bytes each, as they lie in its data) and its
// type-management records: a name text followed by the identifier of that
// name.  Equal rows of the table are equal bytes under separate names.
#pragma once

#include <cstdint>

#include "zok/abi.h"

struct rsk_type_management {
  const char* name;  //  0
  uint8_t id[16];    //  8
};
ZOK_OFFSET(rsk_type_management, id, 8);
static_assert(sizeof(rsk_type_management) == 24);

extern "C" {

ZOK_EXPORT extern const uint8_t RSK_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t RSK_V1M0_IID[16];
ZOK_EXPORT extern const uint8_t RSK_MOD_METADATA_CLSID[16];
ZOK_EXPORT extern const uint8_t RSKP_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t TRN_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t TRNP_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t TRN_V1M0_IID[16];
ZOK_EXPORT extern const uint8_t PDS_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t PDSP_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t PDS_V1M0_IID[16];
ZOK_EXPORT extern const uint8_t ITP_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t ITPP_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t ITP_V1M0_IID[16];
ZOK_EXPORT extern const uint8_t CPTY_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t CPTYP_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t CPTY_V1M0_IID[16];
ZOK_EXPORT extern const uint8_t RKMT_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t RKMTP_V1M0_CLSID[16];
ZOK_EXPORT extern const uint8_t RKMT_V1M0_IID[16];

ZOK_EXPORT extern const rsk_type_management rskMod_typeManagement;
ZOK_EXPORT extern const rsk_type_management rskIface_typeManagement;
ZOK_EXPORT extern const rsk_type_management trnIface_typeManagement;
ZOK_EXPORT extern const rsk_type_management itpIface_typeManagement;
ZOK_EXPORT extern const rsk_type_management pdsIface_typeManagement;
ZOK_EXPORT extern const rsk_type_management cptyIface_typeManagement;
ZOK_EXPORT extern const rsk_type_management rkmtIface_typeManagement;

}  // extern "C"
