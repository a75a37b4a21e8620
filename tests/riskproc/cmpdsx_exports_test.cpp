// The data-set access layer leaves the module zokrskt for the risk engine
// module that loads it; its internal steps stay inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "zok/module.h"

// Each listed name has to resolve through dlsym, so the risk engine module can call it.
TEST(CmpdsxExports, LayerFunctionsLeaveTheModule) {
  zok_module m;
  char err[256] = "";
  ASSERT_EQ(zok_module_load("zokrskt", &m, err, sizeof err), ZOK_MOD_OK) << err;
  for (const char* name :
       {"cmpdsx_openReadOnly", "cmpdsx_openOutput", "cmpdsx_openUpdate", "cmpdsx_close", "cmpdsx_delete",
        "cmpdsx_selectVariables", "cmpdsx_setAddr", "cmpdsx_resetRecord", "cmpdsx_checktype", "cmpdsx_setDSName",
        "cmpdsx_exists", "cmpdsx_deleteDataset", "cmpdsx_getAddr", "cmpdsx_getVarstringAddr", "cmpdsx_getCurObs",
        "cmpdsx_getNobs", "cmpdsx_getNobsDeleted", "cmpdsx_getLibname", "cmpdsx_getDatasetName", "cmpdsx_getKey",
        "cmpdsx_getDatasetType", "cmpdsx_getOpnMode", "cmpdsx_getRecInfo", "cmpdsx_getRecInfoL",
        "cmpdsx_readRecord", "cmpdsx_writeRecord", "cmpdsx_updateRecord", "cmpdsx_deleteRecord",
        "cmpdsx_deleteRecords", "cmpdsx_copyRecord", "cmpdsx_rewind", "cmpdsx_hasLogicalNobs",
        "cmpdsx_pushWhereClause", "cmpdsx_popWhereClause", "cmpdsx_resetKeyForWhere", "cmpdsx_getIndex",
        "cmpdsx_setIndexKey", "cmpdsx_dropIndex", "cmpdsx_saveIndexDefs", "cmpdsx_restoreIndexDefs"})
    EXPECT_NE(dlsym(m.handle, name), nullptr) << name;
  // These mangled names belong to functions in the namespace cmpdsx that take a cmpdsx_handle
  // pointer. dlsym must return null for them, which shows they stay internal to the module.
  for (const char* name : {"_ZN6cmpdsx16build_key_clauseEP13cmpdsx_handle", "_ZN6cmpdsx9apply_keyEP13cmpdsx_handle"})
    EXPECT_EQ(dlsym(m.handle, name), nullptr) << name;
  // The module is unloaded only after all lookups, because m.handle must stay valid throughout.
  zok_module_unload(&m);
}
