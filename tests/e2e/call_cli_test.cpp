// zok call: the class's life through the component runtime with its traces
// in the log; --list shows the module's identifiers; bad options exit 2.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "other_user.h"
#include "run_util.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The class's trace texts, addresses masked.
std::vector<std::string> traces(const std::string& err) {
  static const std::regex address("0x[0-9a-f]+");
  std::vector<std::string> out;
  for (const std::string& l : lines_of(err)) {
    if (l.rfind("App.Risk INFO ", 0) != 0) continue;
    out.push_back(std::regex_replace(l.substr(l.find("): ") + 3), address, "P"));
  }
  return out;
}

TEST(CallCommand, OneLifeOfTheClassWithItsTraces) {
  zok_result r = run_zok("call --logger App.Risk=3");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "entry: 0\nInitClassObject: 0\nNew: 0\nDelete: 0\nRelease: 0\nTermClassData: 0\n");
  const std::vector<std::string> want = {
      "DWP ENTRY RiskU_MAIN() : monitor={P}",
      "DWP NEW-CLASSDATA Risk {P}",
      "DWP ENTRY RiskInitClassObject()",
      "DWP load component metadata - Risk: majorVersion=1, minorVersion=0, "
      "majorUUID=6b753977-ac84-48f8-b9cc-fa6c95831cf7, minorUUID=24604a01-d9b6-4cd6-9a30-878afaeae229",
      "DWP NEW-CLASS Risk {P}",
      "DWP RETURN 0=RiskInitClassObject()",
      "DWP LOGIC ENTRY {class:P}->RiskClassNew()",
      "DWP NEW Risk (compRef:P, comp:P)",
      "DWP ENTRY Risk {compRef:P}->CompDtor()",
      "DWP RETURN Risk 0={compRef:P}->CompDtor()",
      "DWP ENTRY RiskTermClassObject() : classObject={P}",
      "DWP RETURN 0=RiskTermClassObject() : classObject={P}",
      "DWP ENTRY RiskTermClassData() : classData={P}",
      "DWP RETURN W_OK=RiskTermClassData() : classData={P}",
  };
  EXPECT_EQ(traces(r.err), want) << r.err;

  // Without a level the class writes nothing; a child logger inherits one.
  zok_result quiet = run_zok("call");
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_TRUE(traces(quiet.err).empty()) << quiet.err;
  zok_result parent = run_zok("call --logger App=info");
  EXPECT_EQ(parent.status, 0) << parent.err;
  EXPECT_EQ(traces(parent.err).size(), want.size()) << parent.err;
}

TEST(CallCommand, ListShowsTheIdentifiersTypeManagementAndMethods) {
  zok_result r = run_zok("call --list");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> want_ids = {
      "RSK_V1M0_CLSID 7739756b84acf848b9ccfa6c95831cf7",
      "RSK_V1M0_IID 014a6024b6d9d64c9a30878afaeae229",
      "RSK_MOD_METADATA_CLSID 014a6024b6d9d64c9a30878afaeae229",
      "RSKP_V1M0_CLSID 014a6024b6d9d64c9a30878afaeae229",
      "TRN_V1M0_CLSID 39643ba22e9e184d8c8fa440a04b0530",
      "TRNP_V1M0_CLSID dae900b6e532ae4eb3fb4abffb166335",
      "TRN_V1M0_IID dae900b6e532ae4eb3fb4abffb166335",
      "PDS_V1M0_CLSID 88cf887b42c0db11a64e001083ffdf46",
      "PDSP_V1M0_CLSID 8efe8ab841c0db118540001083ffdf46",
      "PDS_V1M0_IID 8efe8ab841c0db118540001083ffdf46",
      "ITP_V1M0_CLSID 941ef74c3660da11acf9001083ff8e01",
      "ITPP_V1M0_CLSID b8b1d74b3660da119ff2001083ff8e01",
      "ITP_V1M0_IID b8b1d74b3660da119ff2001083ff8e01",
      "CPTY_V1M0_CLSID 042b4ca06bb0da118765001083ffdf46",
      "CPTYP_V1M0_CLSID f018cea86bb0da11a7c1001083ffdf46",
      "CPTY_V1M0_IID f018cea86bb0da11a7c1001083ffdf46",
      "RKMT_V1M0_CLSID 7e9a6434b8b9da11a50b001083ff8e62",
      "RKMTP_V1M0_CLSID 3cab8134b8b9da1188ec001083ff8e62",
      "RKMT_V1M0_IID 3cab8134b8b9da1188ec001083ff8e62",
  };
  // Lines with their runs of blanks made one.
  static const std::regex blanks(" +");
  std::vector<std::string> got;
  for (const std::string& l : lines_of(r.out)) got.push_back(std::regex_replace(l, blanks, " "));
  ASSERT_GE(got.size(), 2 + want_ids.size());
  EXPECT_EQ(got[0], "module ZOKRSKI 014a6024b6d9d64c9a30878afaeae229 (zokrsk)");
  EXPECT_EQ(got[1], "identifiers:");
  for (size_t i = 0; i < want_ids.size(); ++i) EXPECT_EQ(got[2 + i], " " + want_ids[i]);
  auto has = [&](const std::string& line) {
    return std::find(got.begin(), got.end(), line) != got.end();
  };
  EXPECT_TRUE(has(" rskMod_typeManagement \"ZOKRSKI\" 014a6024b6d9d64c9a30878afaeae229"));
  EXPECT_TRUE(has(" pdsIface_typeManagement \"PortfolioDataSources\" 8efe8ab841c0db118540001083ffdf46"));
  EXPECT_TRUE(has("methods of class Risk:"));
  EXPECT_TRUE(has(" 0 SetParent(object parent)"));
  EXPECT_TRUE(has(" 1 GetMethodsInterface()"));
  EXPECT_TRUE(has(" 12 AddModel(text modelName, text modelDesc, integer kindFlag)"));
  EXPECT_TRUE(has(" 81 DeleteRiskreport(text cname)"));
  EXPECT_EQ(got.size(), 2 + want_ids.size() + 1 + 7 + 1 + 82);
}

// The per-method trace texts, addresses (lower-case hexadecimal) masked, as
// "LOGGER LEVEL: text".
std::vector<std::string> method_traces(const std::string& err) {
  static const std::regex address("0x[0-9a-f]+(?![0-9A-Fa-f])");
  std::vector<std::string> out;
  for (const std::string& l : lines_of(err)) {
    if (l.rfind("App.Risk.Risk.", 0) != 0 && l.rfind("Perf.ARM.DWP.Risk.Risk.", 0) != 0) continue;
    const size_t blank = l.find(' ', l.find(' ') + 1);
    out.push_back(l.substr(0, blank) + ": " +
                  std::regex_replace(l.substr(l.find("): ") + 3), address, "P"));
  }
  return out;
}

TEST(CallCommand, AMethodOfEachShapeInBothForms) {
  const struct {
    const char* args;
    const char* method;
    const char* shown;  // the in-arguments as the call trace shows them
  } cases[] = {
      {"GetEnvInfo", "GetEnvInfo", ""},
      {"CheckPath pathName=/tmp/x", "CheckPath", " pathName=\"/tmp/x\""},
      {"UpdateGraphSimpart simulationPart=7", "UpdateGraphSimpart", " simulationPart=7"},
      {"AddModel kindFlag=-2 'modelDesc=a b' modelName=m", "AddModel",
       " modelName=\"m\" modelDesc=\"a b\" kindFlag=-2"},
  };
  for (const auto& c : cases) {
    for (const bool remote : {false, true}) {
      SCOPED_TRACE(std::string(c.args) + (remote ? " --remote" : ""));
      zok_result r = run_zok(std::string("call ") + c.args + (remote ? " --remote" : "") +
                             " --logger App.Risk=2 --logger Perf.ARM=3");
      EXPECT_EQ(r.status, 1) << r.err;  // the method answered 1
      const std::string name = c.method;
      const std::vector<std::string> out = lines_of(r.out);
      ASSERT_EQ(out.size(), remote ? 2u : 1u) << r.out;
      EXPECT_EQ(out[0], "Risk::" + name + " status=1 retval=null");
      if (remote) {
        EXPECT_TRUE(std::regex_match(out[1], std::regex("remote calls=1 elapsed=[0-9]+\\.[0-9]{3} s")))
            << out[1];
      }
      const std::string app = "App.Risk.Risk." + name, perf = "Perf.ARM.DWP.Risk.Risk." + name;
      const std::string who = "{compRef:P}->Risk::" + name + "()";
      const std::vector<std::string> want = {
          perf + " INFO: ARM event 0x807FC109",
          app + " DEBUG: DWP CALL " + who + ":" + c.shown,
          perf + " INFO: ARM event 0x807FC10A",
          app + " INFO: DWP RETURN 1=" + who + ": text=status 0",
      };
      EXPECT_EQ(method_traces(r.err), want) << r.err;
      // The class's life goes on around the call, quietly on standard output.
      EXPECT_NE(r.err.find("DWP RETURN W_OK=RiskTermClassData()"), std::string::npos);
    }
  }
}

TEST(CallCommand, SetParentIsCalledThroughItsLocalStub) {
  // A --logger takes one value: the method's arguments may follow it.
  zok_result r = run_zok("call SetParent --logger App.Risk=3 parent=0x10");
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.out, "Risk::SetParent status=1\n");
  const std::vector<std::string> want = {
      "App.Risk.Risk.SetParent INFO: DWP CALL {compRef:P}->Risk::SetParent()",
      "App.Risk.Risk.SetParent INFO: DWP RETURN 1={compRef:P}->Risk::SetParent(): text=status 0",
  };
  EXPECT_EQ(method_traces(r.err), want) << r.err;
}

TEST(CallCommand, ThreadsRepeatTheCallsOnOneInstance) {
  zok_result r = run_zok("call GetRates inputXML='<L/>' --threads 4 --repeat 1000 --remote");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> out = lines_of(r.out);
  ASSERT_EQ(out.size(), 2u) << r.out;
  EXPECT_EQ(out[0], "Risk::GetRates status=1 retval=null");
  EXPECT_EQ(out[1].rfind("remote calls=4000 elapsed=", 0), 0u) << out[1];
  EXPECT_TRUE(method_traces(r.err).empty());

  zok_result local = run_zok("call GetRates inputXML=x --threads 3 --repeat 5");
  EXPECT_EQ(local.status, 1) << local.err;
  EXPECT_EQ(local.out, "Risk::GetRates status=1 retval=null\n");
}

// The threads (tasks) of a user's processes now, from /proc.
int tasks_of(uid_t uid) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "status");
    bool mine = false;
    for (std::string line; std::getline(in, line);) {
      unsigned long real = 0;
      if (std::sscanf(line.c_str(), "Uid: %lu", &real) == 1) mine = real == uid;
      int threads = 0;
      if (mine && std::sscanf(line.c_str(), "Threads: %d", &threads) == 1) n += threads;
    }
  }
  return n;
}

// A user number with no account and no tasks now, so that no other program
// (nor another test run as nobody) starts one of its tasks between their
// count and a run: a user over its limit when it takes the run's process
// over could not start the program at all.  0 when there is none.
uid_t user_without_account() {
  for (uid_t u = ZokAsUser::kNobody - 1; u >= 60000; --u)
    if (!getpwuid(u) && tasks_of(u) == 0) return u;
  return 0;
}

TEST(CallCommand, AThreadThatCannotStartIsOneErrorLine) {
  // The user's process limit (which binds no superuser: the program then
  // runs as a user of no account) lets the program run but not start all
  // its threads: a few more than the user's tasks now, or none at all.  The
  // threads that start wait for the starting to end, so none leaves its
  // room to another.
  const bool root = geteuid() == 0;
  std::optional<ZokAsUser> other;
  if (root) {
    const uid_t uid = user_without_account();
    if (uid == 0) GTEST_SKIP() << "every user number tried has an account or tasks";
    other.emplace(uid);
    if (!other->why_not().empty()) GTEST_SKIP() << other->why_not();
  }
  const int others = tasks_of(root ? other->uid() : getuid());
  for (const int spare : {0, 4}) {
    SCOPED_TRACE(spare);
    // The sanitizers' leak check needs a thread of its own at the exit,
    // which the limit refuses: it is left out of these runs.
    const std::string limited = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                                "bash -c 'ulimit -u " + std::to_string(others + 1 + spare) +
                                " && exec \"$@\"' limited " + (root ? other->runner() : "");
    const zok_result r = run_zok("call GetRates inputXML=x --remote --threads 200 --repeat 3", limited,
                                 root ? other->program() : ZOK_BIN);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    int thread = 0;
    char reason[128] = "";
    ASSERT_EQ(std::sscanf(err[0].c_str(), "zok call: cannot start thread %d of 200: %127[^\n]", &thread, reason),
              2)
        << err[0];
    EXPECT_STREQ(reason, "Resource temporarily unavailable");
    // The threads that started made their calls, all counted.
    if (thread == 1) {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_LT(thread, 200);
      const std::vector<std::string> out = lines_of(r.out);
      ASSERT_EQ(out.size(), 2u) << r.out;
      EXPECT_EQ(out[0], "Risk::GetRates status=1 retval=null");
      EXPECT_EQ(out[1].rfind("remote calls=" + std::to_string(3 * (thread - 1)) + " elapsed=", 0), 0u) << out[1];
    }
  }
}

TEST(CallCommand, UsageErrorsOfAMethodCallExit2) {
  const struct {
    const char* args;
    const char* says;  // part of the message
  } cases[] = {
      {"NoSuchMethod", "has no method NoSuchMethod"},
      {"GetEnvInfo x=1", "GetEnvInfo takes no arguments"},
      {"AddModel modelName=a modelDesc=b",
       "missing kindFlag: AddModel takes modelName=TEXT modelDesc=TEXT kindFlag=INTEGER"},
      {"CheckPath pathName=a pathName=b", "pathName given twice: CheckPath takes pathName=TEXT"},
      {"CheckPath /tmp", "unknown argument /tmp: CheckPath takes pathName=TEXT"},
      {"CheckPath pathname=/tmp", "unknown argument pathname=/tmp"},
      {"UpdateGraphSimpart simulationPart=seven", "simulationPart must be an integer"},
      {"UpdateGraphSimpart simulationPart=", "simulationPart must be an integer"},
      {"UpdateGraphSimpart simulationPart=99999999999999999999", "must be an integer"},
      {"SetParent parent=x", "parent must be an address"},
      {"SetParent parent=1 --remote", "SetParent cannot be called remotely"},
      {"GetEnvInfo --threads 0", "--threads: Value 0 not in range 1 to 2147483647"},
      {"GetEnvInfo --threads 2147483648", "--threads: Value 2147483648 not in range 1 to 2147483647"},
      {"GetEnvInfo --repeat -1", "--repeat: Value -1 not in range 1 to 2147483647"},
      {"--remote", "need a method"},
      {"--list GetEnvInfo", "takes no method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    zok_result r = run_zok(std::string("call ") + c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}

TEST(CallCommand, BadOptionsExit2) {
  for (const char* args : {"call --bogus", "call --logger App.Risk", "call --logger =3",
                           "call --logger App.Risk=7", "call --logger App.Risk=loud",
                           "call extra"}) {
    zok_result r = run_zok(args);
    EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    EXPECT_EQ(r.out, "") << args;
  }
}

}  // namespace
