// The aggregation map's functions, its attribute function and the engine
// substitutes leave the module zokrskt for the risk engine that loads it;
// the map's own helpers stay inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "zok/module.h"

TEST(AggrmapExports, MapFunctionsLeaveTheModule) {
  zok_module m;
  char err[256] = "";
  ASSERT_EQ(zok_module_load("zokrskt", &m, err, sizeof err), ZOK_MOD_OK) << err;
  for (const char* name :
       {"rskagmd", "rskagmc", "rskagmf", "rskagmp", "rskagmap", "rskagmg", "loadAggrMap", "aggrmap_unload",
        "aggrmap_allocContext", "aggrmap_freeContext", "rskagms", "getAggrAttr", "install_aggr_attribute",
        "init_aggr_attribute", "aggr_attribute", "aggrmap_positionChanged", "rskname", "rsksym", "rssobds",
        "rssofid", "rssofiq", "rskagmsPositionInternal", "getInternalValue", "aggrmap_checkReqInternalVariable",
        "aggrmap_checkReqInternalAttribute"})
    EXPECT_NE(dlsym(m.handle, name), nullptr) << name;
  EXPECT_EQ(dlsym(m.handle, "_ZN7aggrmap16combined_resultEP14aggrmap_objectP12cmp_instance"), nullptr);
  zok_module_unload(&m);
}
