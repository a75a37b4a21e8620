#include "runtime/startup.h"

// Written by mcn_main only; read by the whole module.
host_gcb* v_global_gcb_anchor = nullptr;
host_pidb* v_global_pidb_anchor = nullptr;
qk_handle* Exported_QKHandle = nullptr;
