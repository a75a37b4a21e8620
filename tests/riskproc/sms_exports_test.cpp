// The simulation model's set-up, accessors, generator and draws leave the module zokrskt for
// the risk engine module outside it; its internal steps stay inside.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "zok/module.h"

TEST(SmsExports, ModelFunctionsLeaveTheModule) {
  zok_module m;
  char err[256] = "";
  ASSERT_EQ(zok_module_load("zokrskt", &m, err, sizeof err), ZOK_MOD_OK) << err;
  for (const char* name :
       {"sms_initialize", "sms_cleanup", "sms_getJournal", "sms_get_qkpool", "sms_get_smsdata", "sms_get_condata",
        "sms_get_nvars", "sms_get_rank", "sms_get_maxrank", "sms_get_cond_maxrank", "sms_get_cond_nvars",
        "sms_get_cond_rank", "sms_used_pca", "sms_get_randstr", "sms_get_data_hashtab", "sms_get_firstdname",
        "sms_get_nsmsdata", "sms_get_varno", "sms_get_varidx", "sms_init_rangenerator", "smsrani", "smsranv",
        "smsranf", "sms_generate_ranvector", "sms_generate_perturbation", "sms_cond_covmat", "sms_write_ds"})
    EXPECT_NE(dlsym(m.handle, name), nullptr) << name;
  for (const char* name : {"get_cholesky_root", "compute_perturbmat", "shrinkage", "create_shashtable"})
    EXPECT_EQ(dlsym(m.handle, name), nullptr) << name;
  zok_module_unload(&m);
}
