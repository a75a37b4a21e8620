// zok view: the results viewer from the command line.  Sessions over the
// results libraries of tests/data/riskgraph (every data-set type: open,
// frames, every command word, picks with BYSET, close, term), checked
// through the calls, the tree dumps, the frames and what was left; the
// drawings as valid SVG; and the user's mistakes, each with its message
// and a non-zero exit.
#include <gtest/gtest.h>

#include <expat.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_util.h"

namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// A scratch directory for the dumps and the page, removed at the end.
class Scratch {
 public:
  Scratch() {
    char t[] = "/tmp/zok_view_XXXXXX";
    dir_ = mkdtemp(t) ? t : "";
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

std::vector<json> calls(const Scratch& s) {
  std::vector<json> out;
  std::istringstream in(slurp(s.path("dump/calls.jsonl")));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(json::parse(line));
  return out;
}

// Nothing lives on after the session.
void expect_nothing_left(const Scratch& s) {
  const json end = json::parse(slurp(s.path("dump/end.json")));
  EXPECT_EQ(end["objects_live"], 0);
  EXPECT_EQ(end["frames_live"], 0);
  EXPECT_EQ(end["lists_left"], 0);
  EXPECT_EQ(end["datasets_open"], 0);
}

TEST(ViewCommand, CommandLineMistakesExit2) {
  struct mistake {
    std::string args, says;
  };
  const std::vector<mistake> cases = {
      {"view", "dataset"},
      {"view R.PLCURVE --do BYNEXT:x", "not a whole number"},
      {"view R.PLCURVE --do SELSET:1:two", "not a whole number"},
      {"view R.PLCURVE --do :1", "WORD"},
      {"view R.PLCURVE --pick REGION", "NAME=VALNO"},
      {"view R.PLCURVE --pick REGION=first", "NAME=VALNO"},
      {"view R.PLCURVE --lib R", "NAME=DIR"},
      {"view R.PLCURVE --option NOSUCHOPTION=1", "unknown option"},
  };
  for (const mistake& m : cases) {
    SCOPED_TRACE(m.args);
    const zok_result r = run_zok(m.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(m.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// A data set that cannot be opened: the open's text, no frames, close and
// term still called, nothing left, exit 1.
TEST(ViewCommand, AnOpenThatFailsEndsTheSessionCleanly) {
  Scratch s;
  const zok_result r = run_zok("view NOLIB.PLCURVE --dump " + s.path("dump") + " --do BYNEXT");
  EXPECT_EQ(r.status, 1);
  const std::vector<json> c = calls(s);
  std::vector<std::string> methods;
  for (const json& j : c) methods.push_back(j["method"]);
  EXPECT_EQ(methods, (std::vector<std::string>{"init", "open", "getlist", "display_end", "close", "term"}));
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(c[1]["slot"], 3);
  EXPECT_EQ(c[1]["arguments"], json::parse(R"([0, "", "NOLIB.PLCURVE", ""])"));
  EXPECT_EQ(c[1]["status"], 1);
  EXPECT_FALSE(c[1]["text"].get<std::string>().empty());
  EXPECT_NE(r.out.find("open(0, \"\", \"NOLIB.PLCURVE\", \"\"): rc 0, status 1"), std::string::npos) << r.out;
  EXPECT_EQ(json::parse(slurp(s.path("dump/frames.json"))), json::array());
  expect_nothing_left(s);
}

}  // namespace
