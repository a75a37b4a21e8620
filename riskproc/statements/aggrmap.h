// The AGGRMAP statement's driver and its steps.
#pragma once

#include "riskengine/aggrmap.h"
#include "zok/parse.h"
#include "zok/pool.h"
#include "zok/qk.h"

extern "C" {

// A host pool for the map (null when none can be made).
host_pool* getXMPool();
// A kernel-layer pool named "AGGRMAP Test" for everything the map holds.
qk_pool* getQKPool();
// Positions the context on CCVARS= and CCVALUES=; 0, or 1 after an error line
// (or the positioning's failure code).
int loadFromCrossClass(const xs_statement* statement, aggrmap_context* context);
// PRINT, SHOWMAP, SHOWDEFAULT, SHOWCURRENT, then the attribute's value.
void testAggrMap(const xs_statement* statement, aggrmap_context* context, const rsk_engine_object* object);
void showMap(const aggrmap_object* map);

}  // extern "C"
