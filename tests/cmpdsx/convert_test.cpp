// A member kept as a plain CSV is converted before an update: every variable
// copied under a temporary name whose files then replace the member's, the
// sidecar first.  A failure before the renames leaves the member as it was
// and no temporary member behind.
#include "core/control.h"
#include "fixture.h"

namespace dsxtest {
namespace {

const char* const kPlain = "id,name,city\n1,Ann,Oslo\n2,bob,Rome\n";

class Convert : public DsxTest {
 protected:
  cmpdsx_handle* open_update(int* rc) {
    vars_[0] = chr("name", 3);  // inferred from the longest value
    cmpdsx_request rq = request("plain", vars_, 1);
    return cmpdsx_openUpdate(&rq, rc);
  }
  cmpdsx_var vars_[1];
};

TEST_F(Convert, AllVariablesKeptWhenTheRequestListsSome) {
  write("plain", kPlain);
  int rc = 99;
  cmpdsx_handle* h = open_update(&rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(exists("plain.meta.json"));  // converted at once
  EXPECT_EQ(cmpdsx_getNobs(h), 2);
  EXPECT_EQ(rows(h), (std::vector<std::string>{"Ann", "bob"}));
  std::memcpy(cmpdsx_getAddr(h, 0), "Cy ", 3);
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  cmpdsx_close(h);
  EXPECT_EQ(text("plain.csv"), "id,name,city\n1,Ann,Oslo\n2,bob,Rome\n.,Cy,\n");
  const nlohmann::json meta = sidecar("plain");
  ASSERT_EQ(meta["variables"].size(), 3u);
  EXPECT_EQ(meta["variables"][0]["type"], "num");
  EXPECT_EQ(meta["variables"][2]["name"], "city");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Convert, WithAllVariablesAndAKey) {
  write("plain", kPlain);
  cmpdsx_request rq = request("plain");
  rq.all_variables = 1;
  rq.keyvar = 1;
  char key[] = "BOB";
  rq.key = varstring{3, 3, key};
  cmpdsx_handle* h = cmpdsx_openUpdate(&rq, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cmpdsx_getNobsDeleted(h), 1);
  EXPECT_EQ(value(h, 1), "BOB");
  *static_cast<double*>(cmpdsx_getAddr(h, 0)) = 3;
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  cmpdsx_close(h);
  EXPECT_EQ(text("plain.csv"), "id,name,city\n1,Ann,Oslo\n3,BOB,\n");
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Convert, FailuresBeforeTheRenamesLeaveTheMemberAsItWas) {
  struct Case {
    const char* what;
    void (*plan)();
  } cases[] = {
      {"copy", [] { faults.open_prefix = "_CMPDSX_"; }},
      {"write", [] { faults.put_at = 2; }},
      {"add", [] { faults.add_at = 1; }},
      {"first rename", [] { faults.rename_at = 1; }},
  };
  for (const Case& c : cases) {
    write("plain", kPlain);
    std::filesystem::remove(dir_ + "/plain.meta.json");
    clear_faults();
    c.plan();
    LogLines log;
    int rc = 0;
    EXPECT_EQ(open_update(&rc), nullptr) << c.what;
    EXPECT_EQ(rc, -3) << c.what;
    EXPECT_FALSE(log.lines().empty()) << c.what;
    clear_faults();
    EXPECT_EQ(files(dir_), std::vector<std::string>{"plain.csv"}) << c.what;
    EXPECT_EQ(text("plain.csv"), kPlain) << c.what;
    EXPECT_TRUE(temporaries().empty()) << c.what;
  }
}

TEST_F(Convert, AFailedSecondRenameKeepsTheData) {
  write("plain", kPlain);
  faults.rename_at = 2;
  int rc = 0;
  EXPECT_EQ(open_update(&rc), nullptr);
  EXPECT_EQ(rc, -3);
  clear_faults();
  // The member has its new sidecar over its old records, which read as before.
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"plain.csv", "plain.meta.json"}));
  EXPECT_EQ(text("plain.csv"), kPlain);
  EXPECT_EQ(column("plain", "city"), (std::vector<std::string>{"Oslo", "Rome"}));
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(Convert, InsideAStep) {
  write("plain", kPlain);
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "CONVERT");
  gcb->step = &step;
  int rc = 99;
  cmpdsx_handle* h = open_update(&rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rc, 0);
  std::memcpy(cmpdsx_getAddr(h, 0), "Cy ", 3);
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  cmpdsx_close(h);
  EXPECT_EQ(files(dir_), std::vector<std::string>{"plain.csv"});  // nothing written before the step ends
  gcb->step = step.next;
  zok_step_finish(&step);
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"plain.csv", "plain.meta.json"}));
  EXPECT_EQ(text("plain.csv"), "id,name,city\n1,Ann,Oslo\n2,bob,Rome\n.,Cy,\n");
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
}  // namespace dsxtest
