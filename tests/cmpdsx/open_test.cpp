// Opening: the three opens, the libref and member type, describing the
// variables (a caller's list or all of them) and its messages, caller
// buffers, the put-map's labels and formats, the name functions and the
// accessors.
#include "fixture.h"

namespace dsxtest {
namespace {

using Open = DsxTest;

TEST_F(Open, ReadsEveryRecordOfACallersList) {
  // people() writes five records: ids 1 to 5, names Ann, bob, CAROL, Bob and ann, and cities Oslo,
  // Rome, Oslo, Paris and Rome.
  people();
  cmpdsx_var vars[] = {chr("city", 10), num("id")};
  cmpdsx_request rq = request("people", vars, 2);
  int rc = 99;
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, &rc, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(cmpdsx_getNobs(h), 5);
  // The current observation is 0 before the first read and 5 after five reads.
  EXPECT_EQ(cmpdsx_getCurObs(h), 0);
  EXPECT_EQ(cmpdsx_getOpnMode(h), CMPDSX_READ_MODE);
  // The handle hands back the caller's own array, not a copy of it.
  EXPECT_EQ(cmpdsx_getRecInfo(h), vars);
  EXPECT_EQ(cmpdsx_getRecInfoL(h), 2);
  int32_t st = 0;
  // Values come out in the list's order (city, then id), not the data set's.
  EXPECT_EQ(rows(h, &st), (std::vector<std::string>{"Oslo|1", "Rome|2", "Oslo|3", "Paris|4", "Rome|5"}));
  EXPECT_EQ(st, CMPDSX_EOF);
  EXPECT_EQ(cmpdsx_getCurObs(h), 5);
  varstring vs{};
  // The varstring shows the declared length as its capacity and the last record read as its text.
  // Index 2 is past the two-entry list, so that call returns 1.
  ASSERT_EQ(cmpdsx_getVarstringAddr(h, 0, &vs), 0);
  EXPECT_EQ(vs.capacity, 10);
  EXPECT_EQ(std::string(vs.text, vs.length), "Rome");
  EXPECT_EQ(cmpdsx_getVarstringAddr(h, 2, &vs), 1);
  cmpdsx_close(h);
}

TEST_F(Open, AllVariablesInTheDataSetsOrder) {
  people();
  cmpdsx_request rq = request("people");
  rq.all_variables = 1;
  // The WHERE text given to the open counts as one pushed clause.
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, "city = 'Oslo'");
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(cmpdsx_getRecInfoL(h), 3);
  const cmpdsx_var* v = cmpdsx_getRecInfo(h);
  EXPECT_STREQ(v[1].name, "name");
  EXPECT_EQ(v[1].length, 8);
  EXPECT_EQ(v[1].type, CMPDSX_CHARACTER);
  // The third variable of the data set, city, carries varnum 2.
  EXPECT_EQ(v[2].varnum, 2);
  EXPECT_EQ(h->where_depth, 1);
  EXPECT_EQ(rows(h), (std::vector<std::string>{"1|Ann|Oslo", "3|CAROL|Oslo"}));
  cmpdsx_close(h);
}

TEST_F(Open, BlankLibrefIsWork) {
  std::ofstream(work_ + "/w1.csv") << "a\n1\n2\n";
  cmpdsx_var vars[] = {num("a")};
  // Eight blanks and an empty string both name the WORK library.
  for (const char* lib : {"        ", ""}) {
    cmpdsx_request rq = request("w1", vars, 1, "");
    std::memcpy(rq.libref, lib, std::strlen(lib));
    // For the empty case the first byte is set to NUL, so the libref starts empty rather than as
    // whatever request left there.
    if (!*lib) rq.libref[0] = '\0';
    cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // The libname comes back as eight characters, padded with blanks.
    EXPECT_EQ(std::string(cmpdsx_getLibname(h), 8), "WORK    ");
    EXPECT_EQ(rows(h), (std::vector<std::string>{"1", "2"}));
    cmpdsx_close(h);
  }
}

TEST_F(Open, MissingDataSetReadOnlyIsQuiet) {
  LogLines log;
  cmpdsx_request rq = request("nothere");
  int rc = 0;
  EXPECT_EQ(cmpdsx_openReadOnly(&rq, &rc, nullptr), nullptr);
  // A read-only open of a missing data set fails with -1 and writes nothing to the log, and so
  // does cmpdsx_exists.
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(log.lines().empty()) << log.all();
  EXPECT_EQ(cmpdsx_exists("DX.nothere", -1), 0);
  EXPECT_TRUE(log.lines().empty()) << log.all();
}

TEST_F(Open, UpdateOfAMissingDataSetCreatesIt) {
  LogLines log;
  cmpdsx_var vars[] = {num("id"), chr("name", 4)};
  cmpdsx_request rq = request("fresh", vars, 2);
  int rc = 99;
  cmpdsx_handle* h = cmpdsx_openUpdate(&rq, &rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rc, 0);
  // The data set is missing, so the update handle works in output mode. It starts at observation
  // 1, and reading from it returns 1.
  EXPECT_EQ(cmpdsx_getOpnMode(h), CMPDSX_OUTPUT);
  EXPECT_EQ(cmpdsx_getCurObs(h), 1);
  EXPECT_EQ(cmpdsx_readRecord(h), 1);
  *static_cast<double*>(cmpdsx_getAddr(h, 0)) = 7;
  // All four bytes of name's declared length are filled.
  std::memcpy(cmpdsx_getAddr(h, 1), "abcd", 4);
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  cmpdsx_close(h);
  EXPECT_EQ(log.count("ERROR"), 0) << log.all();
  EXPECT_EQ(text("fresh.csv"), "id,name\n7,abcd\n");
}

TEST_F(Open, MemberTypeComparedCaseBlind) {
  people();
  struct Case {
    const char* type;
    int rc;
  } cases[] = {{"DATA    ", 0}, {"data    ", 0}, {"DaTa    ", 0}, {"        ", 0}, {"VIEW    ", -2}};
  for (const Case& c : cases) {
    LogLines log;
    cmpdsx_request rq = request("people");
    std::memcpy(rq.memtype, c.type, 8);
    int rc = 99;
    cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, &rc, nullptr);
    EXPECT_EQ(rc, c.rc) << c.type;
    EXPECT_EQ(h != nullptr, c.rc == 0) << c.type;
    EXPECT_TRUE(log.lines().empty()) << log.all();
    // h is null in the VIEW case; close accepts that.
    cmpdsx_close(h);
  }
  varstring member{6, 6, const_cast<char*>("people")};
  EXPECT_EQ(cmpdsx_checktype("DX      ", &member, "data    "), 1);
  EXPECT_EQ(cmpdsx_checktype("DX      ", &member, "VIEW    "), 0);
  varstring none{7, 7, const_cast<char*>("nothere")};
  // A member that does not exist fails the type check too.
  EXPECT_EQ(cmpdsx_checktype("DX      ", &none, "DATA    "), 0);
  // An update open says why it refuses.
  LogLines log;
  cmpdsx_request rq = request("people");
  rq.all_variables = 1;
  std::memcpy(rq.memtype, "VIEW    ", 8);
  int rc = 0;
  EXPECT_EQ(cmpdsx_openUpdate(&rq, &rc), nullptr);
  EXPECT_EQ(rc, -2);
  // Message 166/330 carries the libref, the member's length and text, and the requested type.
  EXPECT_EQ(log.lines(), std::vector<std::string>{catalogue_message(166, 330, "DX      ", 6, "people", "VIEW    ")});
}

TEST_F(Open, EachMissingVariableIsNamed) {
  people();
  LogLines log;
  cmpdsx_var vars[] = {num("id"), chr("zip", 5), chr("name", 8), num("age")};
  cmpdsx_request rq = request("people", vars, 4);
  int rc = 0;
  EXPECT_EQ(cmpdsx_openReadOnly(&rq, &rc, nullptr), nullptr);
  EXPECT_EQ(rc, -3);
  // Every missing variable gets its own line, in list order, before the open fails with -3.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{catalogue_message(166, 335, "zip", "DX      ", 6, "people"),
                                                    catalogue_message(166, 335, "age", "DX      ", 6, "people")}));
}

TEST_F(Open, VariablesThatDisagree) {
  people();
  struct Case {
    cmpdsx_var var;
    std::string line;
  } cases[] = {
      {chr("name", 6), catalogue_message(166, 332, "name", 8, "DX      ", 6, "people")},
      {num("NAME"), catalogue_message(166, 333, "NAME", "DX      ", 6, "people")},
      {chr("id", 8), catalogue_message(166, 334, "id", "DX      ", 6, "people")},
  };
  for (Case& c : cases) {
    LogLines log;
    cmpdsx_request rq = request("people", &c.var, 1);
    int rc = 0;
    EXPECT_EQ(cmpdsx_openReadOnly(&rq, &rc, nullptr), nullptr);
    EXPECT_EQ(rc, -3);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(Open, CallerBuffers) {
  people();
  cmpdsx_var vars[] = {num("id"), chr("name", 8)};
  cmpdsx_request rq = request("people", vars, 2);
  rq.caller_buffers = 1;
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  double id = 0;
  // Before cmpdsx_selectVariables the handle refuses to read.
  EXPECT_EQ(cmpdsx_readRecord(h), 1);  // not selected yet
  EXPECT_EQ(cmpdsx_setAddr(h, 0, &id), 0);
  // Index 2 is past the list, so setAddr refuses it.
  EXPECT_EQ(cmpdsx_setAddr(h, 2, &id), 1);
  EXPECT_EQ(cmpdsx_selectVariables(h, 0), 0);
  double other = 0;
  // Once variables are selected, addresses are fixed: the second setAddr is refused and the first
  // one still holds.
  EXPECT_EQ(cmpdsx_setAddr(h, 0, &other), 1);
  EXPECT_EQ(cmpdsx_getAddr(h, 0), &id);
  ASSERT_EQ(cmpdsx_readRecord(h), 0);
  ASSERT_EQ(cmpdsx_readRecord(h), 0);
  // The second record's id lands in the caller's double.
  EXPECT_EQ(id, 2);
  EXPECT_EQ(value(h, 1), "bob");  // the layer's place in the row buffer
  cmpdsx_close(h);

  // Caller buffers cannot go with a list the layer builds.
  cmpdsx_request all = request("people");
  all.all_variables = 1;
  all.caller_buffers = 1;
  int rc = 0;
  // When every variable is taken, the layer builds the list itself, so caller buffers make the
  // open fail with -3.
  EXPECT_EQ(cmpdsx_openReadOnly(&all, &rc, nullptr), nullptr);
  EXPECT_EQ(rc, -3);
}

TEST_F(Open, SetAddrAfterSelectionChangesNothing) {
  people();
  cmpdsx_var vars[] = {num("id")};
  cmpdsx_request rq = request("people", vars, 1);
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  void* before = cmpdsx_getAddr(h, 0);
  double mine = 0;
  // Without caller_buffers, setAddr is refused and the address stays where it was.
  EXPECT_EQ(cmpdsx_setAddr(h, 0, &mine), 1);
  EXPECT_EQ(cmpdsx_getAddr(h, 0), before);
  cmpdsx_close(h);
}

TEST_F(Open, OutputWritesLabelsAndFormats) {
  cmpdsx_var vars[] = {num("x1"), num("x2"), chr("tag", 3)};
  vars[0].format = "comma16.12";
  vars[0].label = "First";
  vars[1].label_group = 166;
  // The label comes from catalogue entry 166/635 rather than from text.
  vars[1].label_number = 635;  // a catalogue text as the label
  vars[2].format = "$char3.";
  cmpdsx_request rq = request("out", vars, 3);
  const char label[] = "Results";
  rq.label.length = sizeof label - 1;
  std::memcpy(rq.label.text, label, sizeof label - 1);
  std::memcpy(rq.memtype, "POINTS  ", 8);
  cmpdsx_handle* h = cmpdsx_openOutput(&rq);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cmpdsx_getCurObs(h), 1);
  // A new output record starts with numerics missing and character values blank.
  EXPECT_TRUE(host_is_missing(*static_cast<double*>(cmpdsx_getAddr(h, 0))));
  EXPECT_EQ(value(h, 2), "");
  *static_cast<double*>(cmpdsx_getAddr(h, 0)) = 1.5;
  *static_cast<double*>(cmpdsx_getAddr(h, 1)) = -2;
  std::memcpy(cmpdsx_getAddr(h, 2), "abc", 3);
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  // After the reset, the second record is written with missing and blank values; this is the
  // ".,.," row.
  cmpdsx_resetRecord(h, 0);
  EXPECT_EQ(cmpdsx_writeRecord(h), 0);
  EXPECT_EQ(cmpdsx_getNobs(h), 2);
  cmpdsx_close(h);

  const char* raw = nullptr;
  int raw_len = 0;
  // The catalogue text is read directly so the sidecar label can be compared with it.
  ASSERT_EQ(wkread(166, 635, &raw, &raw_len), 0);
  const nlohmann::json meta = sidecar("out");
  EXPECT_EQ(meta["label"], "Results");
  // The member type was given blank-padded to eight bytes and is stored without the padding.
  EXPECT_EQ(meta["type"], "POINTS");
  EXPECT_EQ(meta["variables"][0]["format"], "comma16.12");
  EXPECT_EQ(meta["variables"][0]["label"], "First");
  EXPECT_EQ(meta["variables"][1]["label"], std::string(raw, static_cast<size_t>(raw_len)));
  EXPECT_EQ(meta["variables"][2]["format"], "$char3.");
  EXPECT_EQ(meta["variables"][2]["length"], 3);
  EXPECT_EQ(text("out.csv"), "x1,x2,tag\n1.5,-2,abc\n.,.,\n");
}

TEST_F(Open, AnOutputThatCannotBeDefinedWritesNothing) {
  // 1bad cannot be a variable name. The open fails with one log line and no file is created.
  cmpdsx_var vars[] = {num("ok"), num("1bad")};
  cmpdsx_request rq = request("out", vars, 2);
  LogLines log;
  EXPECT_EQ(cmpdsx_openOutput(&rq), nullptr);
  EXPECT_EQ(log.lines().size(), 1u) << log.all();
  EXPECT_FALSE(exists("out.csv"));
}

TEST_F(Open, WhereTextsThatCannotBeUsedFailTheOpen) {
  people();
  // Three failing cases: an incomplete expression, an unknown variable, and a character variable
  // compared with a number.
  for (const char* where : {"city = ", "nosuch = 1", "city = 1"}) {
    cmpdsx_request rq = request("people");
    rq.all_variables = 1;
    int rc = 0;
    EXPECT_EQ(cmpdsx_openReadOnly(&rq, &rc, where), nullptr) << where;
    EXPECT_EQ(rc, -3) << where;
  }
}

TEST_F(Open, OwnPoolWhenTheRequestHasNone) {
  people();
  cmpdsx_request rq = request("people");
  rq.pool = nullptr;
  rq.all_variables = 1;
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // With no pool in the request, the handle makes its own and marks it in own_pool.
  EXPECT_EQ(h->own_pool, 1);
  EXPECT_EQ(rows(h).size(), 5u);
  cmpdsx_close(h);
}

TEST_F(Open, Names) {
  cmpdsx_request rq{};
  EXPECT_EQ(cmpdsx_setDSName(&rq, "dx.People", -1), 0);
  // The libref keeps the case it was given and is padded to eight bytes.
  EXPECT_EQ(std::string(rq.libref, 8), "dx      ");
  EXPECT_EQ(std::string(rq.member.text, static_cast<size_t>(rq.member.length)), "People");
  // With a length of 8 the surrounding blanks are trimmed. There is no dot, so the libref becomes
  // WORK.
  EXPECT_EQ(cmpdsx_setDSName(&rq, " single ", 8), 0);
  EXPECT_EQ(std::string(rq.libref, 8), "WORK    ");
  EXPECT_EQ(std::string(rq.member.text, static_cast<size_t>(rq.member.length)), "single");

  LogLines log;
  EXPECT_EQ(cmpdsx_setDSName(&rq, "toolonglib.x", -1), 1);
  const std::string member(33, 'm');
  EXPECT_EQ(cmpdsx_setDSName(&rq, ("dx." + member).c_str(), -1), 1);
  // Message 620 gives the 10-character libref and its length; message 621 gives the 33-character
  // member.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{catalogue_message(166, 620, 10, "toolonglib"),
                                                    catalogue_message(166, 621, 33, member.c_str())}));
  // A name with nothing after the dot is refused as well.
  EXPECT_EQ(cmpdsx_setDSName(&rq, "dx.", -1), 1);
}

TEST_F(Open, ExistsAndDeleteDataset) {
  people();
  // cmpdsx_exists matches the upper-case name against the lower-case files.
  EXPECT_EQ(cmpdsx_exists("DX.PEOPLE", -1), 1);
  // The length 9 covers the whole name. Deleting removes both the CSV and its sidecar.
  EXPECT_EQ(cmpdsx_deleteDataset("dx.people", 9), 0);
  EXPECT_FALSE(exists("people.csv"));
  EXPECT_FALSE(exists("people.meta.json"));
  EXPECT_EQ(cmpdsx_exists("DX.PEOPLE", -1), 0);
  // An unknown libref makes the delete fail with 1.
  EXPECT_EQ(cmpdsx_deleteDataset("nolib.people", -1), 1);
}

TEST_F(Open, DeleteRemovesTheDataSet) {
  people();
  cmpdsx_request rq = request("people");
  rq.all_variables = 1;
  cmpdsx_handle* h = cmpdsx_openReadOnly(&rq, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  // Deleting through the open handle removes the data set.
  cmpdsx_delete(h);
  EXPECT_FALSE(exists("people.csv"));
  // Close and delete both accept a null handle without failing.
  cmpdsx_close(nullptr);
  cmpdsx_delete(nullptr);
}

}  // namespace
}  // namespace dsxtest
