// The module's identifiers and type-management records.
#include "riskserver/ids.h"

// Pastes each two-digit argument after 0x, so RSK_ID(77, 39, ...) becomes the byte list {0x77,
// 0x39, ...} in the order written.
#define RSK_ID(a, b, c, d, e, f, g, h, i, j, k, l, m, n, o, p) \
  {0x##a, 0x##b, 0x##c, 0x##d, 0x##e, 0x##f, 0x##g, 0x##h,     \
   0x##i, 0x##j, 0x##k, 0x##l, 0x##m, 0x##n, 0x##o, 0x##p}

// The class "Risk".
#define RSK_CLASS RSK_ID(77, 39, 75, 6b, 84, ac, f8, 48, b9, cc, fa, 6c, 95, 83, 1c, f7)
// The interface "Risk", the module's metadata and the proxy class.
#define RSK_IFACE RSK_ID(01, 4a, 60, 24, b6, d9, d6, 4c, 9a, 30, 87, 8a, fa, ea, e2, 29)
// Each prefix has a class identifier and an interface identifier; the interface one also serves as
// that prefix's P-suffixed class identifier below.
#define TRN_CLASS RSK_ID(39, 64, 3b, a2, 2e, 9e, 18, 4d, 8c, 8f, a4, 40, a0, 4b, 05, 30)
#define TRN_IFACE RSK_ID(da, e9, 00, b6, e5, 32, ae, 4e, b3, fb, 4a, bf, fb, 16, 63, 35)
#define PDS_CLASS RSK_ID(88, cf, 88, 7b, 42, c0, db, 11, a6, 4e, 00, 10, 83, ff, df, 46)
#define PDS_IFACE RSK_ID(8e, fe, 8a, b8, 41, c0, db, 11, 85, 40, 00, 10, 83, ff, df, 46)
#define ITP_CLASS RSK_ID(94, 1e, f7, 4c, 36, 60, da, 11, ac, f9, 00, 10, 83, ff, 8e, 01)
#define ITP_IFACE RSK_ID(b8, b1, d7, 4b, 36, 60, da, 11, 9f, f2, 00, 10, 83, ff, 8e, 01)
#define CPTY_CLASS RSK_ID(04, 2b, 4c, a0, 6b, b0, da, 11, 87, 65, 00, 10, 83, ff, df, 46)
#define CPTY_IFACE RSK_ID(f0, 18, ce, a8, 6b, b0, da, 11, a7, c1, 00, 10, 83, ff, df, 46)
#define RKMT_CLASS RSK_ID(7e, 9a, 64, 34, b8, b9, da, 11, a5, 0b, 00, 10, 83, ff, 8e, 62)
#define RKMT_IFACE RSK_ID(3c, ab, 81, 34, b8, b9, da, 11, 88, ec, 00, 10, 83, ff, 8e, 62)

const uint8_t RSK_V1M0_CLSID[16] = RSK_CLASS;
const uint8_t RSK_V1M0_IID[16] = RSK_IFACE;
// The module metadata and the proxy class of Risk share the interface's bytes, so comparing these
// three by value cannot tell them apart.
const uint8_t RSK_MOD_METADATA_CLSID[16] = RSK_IFACE;
const uint8_t RSKP_V1M0_CLSID[16] = RSK_IFACE;
const uint8_t TRN_V1M0_CLSID[16] = TRN_CLASS;
// Each P-suffixed class identifier holds the same bytes as the interface identifier after it.
const uint8_t TRNP_V1M0_CLSID[16] = TRN_IFACE;
const uint8_t TRN_V1M0_IID[16] = TRN_IFACE;
const uint8_t PDS_V1M0_CLSID[16] = PDS_CLASS;
const uint8_t PDSP_V1M0_CLSID[16] = PDS_IFACE;
const uint8_t PDS_V1M0_IID[16] = PDS_IFACE;
const uint8_t ITP_V1M0_CLSID[16] = ITP_CLASS;
const uint8_t ITPP_V1M0_CLSID[16] = ITP_IFACE;
const uint8_t ITP_V1M0_IID[16] = ITP_IFACE;
const uint8_t CPTY_V1M0_CLSID[16] = CPTY_CLASS;
const uint8_t CPTYP_V1M0_CLSID[16] = CPTY_IFACE;
const uint8_t CPTY_V1M0_IID[16] = CPTY_IFACE;
const uint8_t RKMT_V1M0_CLSID[16] = RKMT_CLASS;
const uint8_t RKMTP_V1M0_CLSID[16] = RKMT_IFACE;
const uint8_t RKMT_V1M0_IID[16] = RKMT_IFACE;

// The module record and the Risk interface record carry the same identifier and differ only in
// their name text.
const rsk_type_management rskMod_typeManagement = {"ZOKRSKI", RSK_IFACE};
const rsk_type_management rskIface_typeManagement = {"Risk", RSK_IFACE};
// The remaining records pair a name with the interface identifier of its prefix; the names do not
// repeat the prefixes.
const rsk_type_management trnIface_typeManagement = {"Methods", TRN_IFACE};
const rsk_type_management itpIface_typeManagement = {"InstrumentTypes", ITP_IFACE};
const rsk_type_management pdsIface_typeManagement = {"PortfolioDataSources", PDS_IFACE};
const rsk_type_management cptyIface_typeManagement = {"CounterpartyTypes", CPTY_IFACE};
const rsk_type_management rkmtIface_typeManagement = {"MitigationTypes", RKMT_IFACE};
