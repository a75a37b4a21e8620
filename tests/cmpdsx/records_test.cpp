// Records: reading and writing in the wrong mode, appending, rewriting and
// deleting on an update handle with their counts, removing a key's records,
// copying values between handles, rewinding and the logical observation test.
#include "fixture.h"

namespace dsxtest {
namespace {

using Records = DsxTest;

TEST_F(Records, WrongModeGivesOne) {
  people();
  cmpdsx_var vars[] = {num("id")};
  cmpdsx_request in = request("people", vars, 1);
  cmpdsx_handle* input = cmpdsx_openReadOnly(&in, nullptr, nullptr);
  ASSERT_NE(input, nullptr);
  // Each call in the wrong mode returns 1, and so do the calls below on a null handle.
  EXPECT_EQ(cmpdsx_writeRecord(input), 1);
  EXPECT_EQ(cmpdsx_updateRecord(input), 1);
  EXPECT_EQ(cmpdsx_deleteRecord(input), 1);
  cmpdsx_close(input);

  cmpdsx_request out = request("made", vars, 1);
  cmpdsx_handle* output = cmpdsx_openOutput(&out);
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(cmpdsx_readRecord(output), 1);
  EXPECT_EQ(cmpdsx_updateRecord(output), 1);
  // An output handle has nothing to read, so it reports no observations.
  EXPECT_EQ(cmpdsx_hasLogicalNobs(output, 0), 0);
  cmpdsx_close(output);
  EXPECT_EQ(cmpdsx_readRecord(nullptr), 1);
  EXPECT_EQ(cmpdsx_writeRecord(nullptr), 1);
}

TEST_F(Records, UpdateRewritesDeletesAndAppends) {
  people();
  cmpdsx_var vars[] = {chr("name", 8), num("id")};
  cmpdsx_request rq = request("people", vars, 2);
  int rc = 0;
  cmpdsx_handle* h = cmpdsx_openUpdate(&rq, &rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cmpdsx_getOpnMode(h), CMPDSX_UPDATE_MODE);
  // An update handle starts at observation 1 with no record read, so there is nothing yet to
  // delete.
  EXPECT_EQ(cmpdsx_getCurObs(h), 1);
  EXPECT_EQ(cmpdsx_deleteRecord(h), XO_NO_RECORD);  // nothing read yet
  ASSERT_EQ(cmpdsx_readRecord(h), 0);               // 1 Ann
  ASSERT_EQ(cmpdsx_readRecord(h), 0);               // 2 bob
  std::memcpy(cmpdsx_getAddr(h, 0), "Robert  ", 8);
  EXPECT_EQ(cmpdsx_updateRecord(h), 0);
  ASSERT_EQ(cmpdsx_readRecord(h), 0);               // 3 CAROL
  // The current observation is the next one to read: after three reads it is 4.
  EXPECT_EQ(cmpdsx_getCurObs(h), 4);
  EXPECT_EQ(cmpdsx_deleteRecord(h), 0);
  EXPECT_EQ(cmpdsx_getNobs(h), 4);
  // The delete takes one observation off the count and moves the current observation back to 3.
  EXPECT_EQ(cmpdsx_getCurObs(h), 3);
  EXPECT_EQ(cmpdsx_getNobsDeleted(h), 1);
  EXPECT_EQ(cmpdsx_deleteRecord(h), XO_NO_RECORD);  // deleted already
  // Deleting does not disturb reading, so the next read returns the fourth record.
  ASSERT_EQ(cmpdsx_readRecord(h), 0);               // 4 Bob: the record after the deleted one
  EXPECT_EQ(value(h, 1), "4");
  // The reset clears the row before the append, so Dan's record carries only the values set below,
  // and his city stays empty.
  cmpdsx_resetRecord(h, 0);
  *static_cast<double*>(cmpdsx_getAddr(h, 1)) = 6;
  std::memcpy(cmpdsx_getAddr(h, 0), "Dan", 3);
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  EXPECT_EQ(cmpdsx_getNobs(h), 5);
  // The record last read is still the one a rewrite changes.
  std::memcpy(cmpdsx_getAddr(h, 0), "BOB     ", 8);
  *static_cast<double*>(cmpdsx_getAddr(h, 1)) = 44;
  // An append does not move the update position, so this rewrite lands on record 4 (Bob), not on
  // Dan's.
  EXPECT_EQ(cmpdsx_updateRecord(h), 0);
  cmpdsx_close(h);
  // The city of every record stays as it was: only the list's variables change.
  EXPECT_EQ(text("people.csv"), "id,name,city\n1,Ann,Oslo\n2,Robert,Rome\n44,BOB,Paris\n5,ann,Rome\n6,Dan,\n");
}

TEST_F(Records, UpdateWithAllVariables) {
  people();
  cmpdsx_request rq = request("people");
  rq.all_variables = 1;
  cmpdsx_handle* h = cmpdsx_openUpdate(&rq, nullptr);
  ASSERT_NE(h, nullptr);
  int32_t st;
  while ((st = cmpdsx_readRecord(h)) == 0) {
    if (value(h, 2) != "Rome") continue;
    // All ten bytes of city's length are overwritten; the file keeps Roma trimmed.
    std::memcpy(cmpdsx_getAddr(h, 2), "Roma      ", 10);
    EXPECT_EQ(cmpdsx_updateRecord(h), 0);
  }
  EXPECT_EQ(st, CMPDSX_EOF);
  cmpdsx_close(h);
  EXPECT_EQ(column("people", "city"), (std::vector<std::string>{"Oslo", "Roma", "Oslo", "Paris", "Roma"}));
}

TEST_F(Records, DeleteRecordsRemovesEveryCaseBlindMatch) {
  people();
  cmpdsx_request rq = request("people");
  rq.all_variables = 1;
  cmpdsx_handle* h = cmpdsx_openUpdate(&rq, nullptr);
  ASSERT_NE(h, nullptr);
  char key[] = "BOB  ";
  varstring k{5, 5, key};
  // The key BOB with trailing blanks matches both bob and Bob, so two records go.
  EXPECT_EQ(cmpdsx_deleteRecords(h, &k, 1), 0);
  EXPECT_EQ(cmpdsx_getNobsDeleted(h), 2);
  EXPECT_EQ(cmpdsx_getNobs(h), 3);
  // Variable 0 is numeric and variable 3 is past the three variables, so both are refused with 1.
  EXPECT_EQ(cmpdsx_deleteRecords(h, &k, 0), 1);  // a numeric variable
  EXPECT_EQ(cmpdsx_deleteRecords(h, &k, 3), 1);
  char blank[] = "";
  varstring none{0, 0, blank};
  // A blank key succeeds but removes nothing.
  EXPECT_EQ(cmpdsx_deleteRecords(h, &none, 1), 0);  // no record has a blank name
  EXPECT_EQ(cmpdsx_getNobs(h), 3);
  cmpdsx_close(h);
  EXPECT_EQ(column("people", "name"), (std::vector<std::string>{"Ann", "CAROL", "ann"}));
}

TEST_F(Records, UpdateOpenWithAKeyReplacesTheKeysRecords) {
  people();
  cmpdsx_var vars[] = {num("id"), chr("name", 8)};
  cmpdsx_request rq = request("people", vars, 2);
  rq.keyvar = 1;
  char key[] = "ann";
  rq.key = varstring{3, 3, key};
  cmpdsx_handle* h = cmpdsx_openUpdate(&rq, nullptr);
  ASSERT_NE(h, nullptr);
  // At open, both Ann and ann are removed, so the match ignores case here as well.
  EXPECT_EQ(cmpdsx_getNobsDeleted(h), 2);
  // The record starts out with the key.
  EXPECT_EQ(value(h, 1), "ann");
  // The fresh record holds the key in name and missing in id.
  EXPECT_TRUE(host_is_missing(*static_cast<double*>(cmpdsx_getAddr(h, 0))));
  *static_cast<double*>(cmpdsx_getAddr(h, 0)) = 9;
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  cmpdsx_close(h);
  EXPECT_EQ(column("people", "name"), (std::vector<std::string>{"bob", "CAROL", "Bob", "ann"}));
  // The appended record was written with only id and name, so its city is empty.
  EXPECT_EQ(column("people", "city"), (std::vector<std::string>{"Rome", "Oslo", "Paris", ""}));
}

TEST_F(Records, IndexOnKeyStoresKeysUpperCased) {
  cmpdsx_var vars[] = {chr("k", 6), num("v")};
  cmpdsx_request rq = request("keyed", vars, 2);
  rq.keyvar = 0;
  rq.index_on_key = 1;
  char key[] = "ab c";
  rq.key = varstring{4, 4, key};
  cmpdsx_handle* h = cmpdsx_openOutput(&rq);
  ASSERT_NE(h, nullptr);
  // The first record carries the request's key, upper-cased in the file, as X Y is below; v was
  // never set and is written as missing.
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  std::memcpy(cmpdsx_getAddr(h, 0), "x y   ", 6);
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  cmpdsx_close(h);
  EXPECT_EQ(text("keyed.csv"), "k,v\nAB C,.\nX Y,.\n");
}

TEST_F(Records, WriteReportsARefusedRecord) {
  cmpdsx_var vars[] = {num("x")};
  cmpdsx_request rq = request("refused", vars, 1);
  cmpdsx_handle* h = cmpdsx_openOutput(&rq);
  ASSERT_NE(h, nullptr);
  LogLines log;
  // The first add is made to fail: the write reports XO_IO_ERROR, counts nothing, stays at
  // observation 1 and logs one line.
  faults.add_at = 1;
  EXPECT_EQ(cmpdsx_writeRecord(h), XO_IO_ERROR);
  EXPECT_EQ(cmpdsx_getNobs(h), 0);
  EXPECT_EQ(cmpdsx_getCurObs(h), 1);
  EXPECT_EQ(log.lines().size(), 1u) << log.all();
  faults.put_at = 1;
  EXPECT_EQ(cmpdsx_writeRecord(h), XO_IO_ERROR);
  // After a failed put, the next write goes through, so only one record reaches the file.
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  EXPECT_EQ(cmpdsx_getNobs(h), 1);
  cmpdsx_close(h);
  EXPECT_EQ(text("refused.csv"), "x\n.\n");
}

TEST_F(Records, CopyRecordNeedsListsThatAgree) {
  people();
  cmpdsx_var in_vars[] = {num("id"), chr("name", 8)};
  cmpdsx_request in_rq = request("people", in_vars, 2);
  cmpdsx_handle* in = cmpdsx_openReadOnly(&in_rq, nullptr, nullptr);
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(cmpdsx_readRecord(in), 0);

  struct Case {
    std::vector<cmpdsx_var> vars;
    int32_t rc;
  } cases[] = {
      {{num("a"), chr("b", 8)}, 0},
      {{num("a")}, 1},
      {{num("a"), chr("b", 8), num("c")}, 1},
      {{num("a"), chr("b", 7)}, 1},
      {{chr("a", 8), chr("b", 8)}, 1},
  };
  for (Case& c : cases) {
    cmpdsx_request out_rq = request("copy", c.vars.data(), static_cast<int32_t>(c.vars.size()));
    cmpdsx_handle* out = cmpdsx_openOutput(&out_rq);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cmpdsx_copyRecord(in, out), c.rc);
    if (c.rc == 0) EXPECT_EQ(row(out), "1|Ann");
    else EXPECT_EQ(value(out, 0), c.vars[0].type == CMPDSX_NUMERIC ? "." : "");
    // Deleting the output lets the next case create copy afresh.
    cmpdsx_delete(out);
  }
  EXPECT_EQ(cmpdsx_copyRecord(in, nullptr), 1);
  cmpdsx_close(in);
}

TEST_F(Records, RewindAndLogicalObservations) {
  people();
  cmpdsx_var vars[] = {num("id")};
  cmpdsx_request rq = request("people", vars, 1);
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, "id > 3");
  ASSERT_NE(h, nullptr);
  // With 0, the test reads the first selected record (id 4), so the next read starts after it.
  EXPECT_EQ(cmpdsx_hasLogicalNobs(h, 0), 1);
  EXPECT_EQ(rows(h), std::vector<std::string>{"5"});  // the first one went to the test
  // With 1, nothing is read, and at the end the test reports 0.
  EXPECT_EQ(cmpdsx_hasLogicalNobs(h, 1), 0);           // at the end
  EXPECT_EQ(cmpdsx_rewind(h), 0);
  EXPECT_EQ(cmpdsx_getCurObs(h), 1);
  EXPECT_EQ(cmpdsx_hasLogicalNobs(h, 1), 1);
  // The current observation stays at 1 after the test with 1, and both selected records are read
  // afterwards.
  EXPECT_EQ(cmpdsx_getCurObs(h), 1);
  EXPECT_EQ(rows(h), (std::vector<std::string>{"4", "5"}));
  EXPECT_EQ(cmpdsx_getCurObs(h), 3);
  cmpdsx_close(h);

  // No observation the clause selects.
  cmpdsx_handle* none = cmpdsx_openReadOnly(&rq, nullptr, "id > 30");
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(cmpdsx_hasLogicalNobs(none, 1), 0);
  cmpdsx_close(none);
  // No observations at all.
  write("empty", "id\n");
  cmpdsx_request erq = request("empty", vars, 1);
  cmpdsx_handle* empty = cmpdsx_openReadOnly(&erq, nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(cmpdsx_hasLogicalNobs(empty, 1), 0);
  EXPECT_EQ(cmpdsx_readRecord(empty), CMPDSX_EOF);
  cmpdsx_close(empty);
}

TEST_F(Records, WhereClausesStackAndPop) {
  people();
  cmpdsx_var vars[] = {num("id")};
  cmpdsx_request rq = request("people", vars, 1);
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cmpdsx_pushWhereClause(h, "id > 1", -1, 1), 0);
  // Only the first 6 bytes, "id < 5", are taken. Together with the first clause this selects ids 2
  // to 4.
  EXPECT_EQ(cmpdsx_pushWhereClause(h, "id < 5xx", 6, 1), 0);
  EXPECT_EQ(h->where_depth, 2);
  EXPECT_EQ(rows(h), (std::vector<std::string>{"2", "3", "4"}));
  LogLines log;
  EXPECT_NE(cmpdsx_pushWhereClause(h, "id <", -1, 1), 0);
  EXPECT_NE(cmpdsx_pushWhereClause(h, "zz = 1", -1, 1), 0);
  // Pushes that fail to parse or name an unknown variable leave the stack as it was and write to
  // the log.
  EXPECT_EQ(h->where_depth, 2);
  EXPECT_FALSE(log.lines().empty());
  EXPECT_EQ(cmpdsx_popWhereClause(h, 1), 0);
  EXPECT_EQ(h->where_depth, 1);
  // Popping the last clause leaves only "id > 1", which selects four records.
  EXPECT_EQ(rows(h).size(), 4u);
  EXPECT_EQ(cmpdsx_popWhereClause(h, 1), 0);
  // Popping an empty stack returns nonzero.
  EXPECT_NE(cmpdsx_popWhereClause(h, 1), 0);  // nothing left
  EXPECT_EQ(h->where_depth, 0);
  EXPECT_EQ(rows(h).size(), 5u);
  cmpdsx_close(h);
  // Null handles are refused with 1.
  EXPECT_EQ(cmpdsx_pushWhereClause(nullptr, "id > 1", -1, 1), 1);
  EXPECT_EQ(cmpdsx_popWhereClause(nullptr, 1), 1);
}

}  // namespace
}  // namespace dsxtest
