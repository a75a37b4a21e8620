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
#include <fstream>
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

// ---- sessions over the results libraries ---------------------------------------
const std::string kResults = std::string(ZOK_SOURCE_DIR) + "/tests/data/riskgraph";

// The drawings of a page, each parsed as XML: false for one that is not
// well-formed.
std::vector<bool> page_svgs(const std::string& html) {
  std::vector<bool> out;
  for (size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) {
    const size_t end = html.find("</svg>", at);
    if (end == std::string::npos) {
      out.push_back(false);
      break;
    }
    const std::string svg = html.substr(at, end + 6 - at);
    XML_Parser x = XML_ParserCreate("UTF-8");
    out.push_back(XML_Parse(x, svg.data(), static_cast<int>(svg.size()), 1) == XML_STATUS_OK);
    XML_ParserFree(x);
  }
  return out;
}

// The item of a list in its JSON form, by name (null when absent).
json item(const json& list, const std::string& name) {
  for (const json& it : list.value("items", json::array()))
    if (it.value("name", "") == name) return it;
  return nullptr;
}

// One session: zok view with the given arguments over a results library.
struct session_result {
  zok_result run;
  std::vector<json> calls;
  std::vector<json> trees;
  json frames;
  std::string page;
};

session_result view(const Scratch& s, const std::string& lib_dir, const std::string& libref,
                    const std::string& member, const std::string& args) {
  session_result out;
  out.run = run_zok("view " + libref + "." + member + " --lib " + libref + "=" + lib_dir +
                    " --label 'Viewer <test>' --dump " + s.path("dump") + " --out " + s.path("out") +
                    " " + args);
  out.calls = calls(s);
  for (int k = 0;; ++k) {
    const std::string f = s.path("dump/tree-" + std::to_string(k) + ".json");
    if (!fs::exists(f)) break;
    out.trees.push_back(json::parse(slurp(f)));
  }
  out.frames = json::parse(slurp(s.path("dump/frames.json")));
  out.page = slurp(s.path("out/view.html"));
  return out;
}

// The expected values of a results library's open.
json expected(const std::string& request) {
  return json::parse(slurp(kResults + "/expected.json"))["cases"][request];
}

const char* const kDisplayEntries[] = {"BYDSPPLC", "BYDSPPLS", "BYDSPPDF", "BYDSPSIM"};

// Every type: open, both frames, a pick applied with BYSET, moves that all
// succeed, the frames ended, close and term; the calls, trees, frames and
// page say so, and nothing is left.
class ViewSession : public ::testing::TestWithParam<std::string> {};

TEST_P(ViewSession, OpensShowsMovesAndEnds) {
  {
    const std::string request = GetParam();
    const json e = expected(request);
    ASSERT_TRUE(e.is_object());
    const std::string lib = e["libref"], cc = e["byinfo"].back()["name"];
    const std::vector<std::string> words = {"BYSET",  "BYNEXT",  "BYTOTAL",   "BYPREV",    "BYLAST", "BYFIRST",
                                            "BYRESET", "BYGROUP:2", "SELLAST:1", "SELRESET:1"};
    std::string args = "--pick " + cc + "=2";
    for (const std::string& w : words) args += " --do " + w;
    Scratch s;
    const session_result r = view(s, kResults + "/" + e["lib"].get<std::string>(), lib,
                                  e["request"].get<std::string>(), args);
    EXPECT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    EXPECT_EQ(r.run.err.find("ERROR"), std::string::npos) << r.run.err;

    // The calls in order, every one answered with status 0 where it sets one.
    std::vector<std::string> methods, want = {"init", "open", "display", "selector", "getlist"};
    for (size_t k = 0; k < words.size(); ++k) want.insert(want.end(), {"update", "getlist"});
    want.insert(want.end(), {"display_end", "close", "term"});
    for (const json& c : r.calls) {
      methods.push_back(c["method"]);
      EXPECT_EQ(c["rc"], 0) << c;
      if (!c["status"].is_null()) {
        EXPECT_EQ(c["status"], 0) << c;
      }
    }
    EXPECT_EQ(methods, want);
    ASSERT_GE(r.calls.size(), 5u);
    EXPECT_EQ(r.calls[1]["arguments"][2], lib + "." + e["request"].get<std::string>());
    EXPECT_EQ(r.calls[1]["arguments"][3], "Viewer <test>");
    const json tree_id = r.calls[4]["result"];

    // The trees: after the start, and one after each command.
    ASSERT_EQ(r.trees.size(), words.size() + 1);
    EXPECT_EQ(item(r.trees[0], "MEMNAME")["value"], e["MEMNAME"]);
    EXPECT_EQ(item(r.trees[0], "FRAME")["value"], e["FRAME"]);
    // After BYSET the group holds the value picked.
    const json desk = item(item(r.trees[1], "BYGROUP"), cc);
    EXPECT_EQ(item(desk, "VALNO")["value"], 2);
    EXPECT_EQ(item(desk, "VALUE")["value"], e["byinfo"].back()["VALUES"][1]);

    // The frames: the family's display and the selector, given the object
    // and the tree, both ended; the tree keeps their numbers.
    ASSERT_EQ(r.frames.size(), 2u);
    const json& d = r.frames[0];
    const json& sel = r.frames[1];
    EXPECT_EQ(d["entry"], kDisplayEntries[e["display_type"].get<int>() - 1]);
    EXPECT_EQ(sel["entry"], "BYTABCC");
    for (const json& f : {d, sel}) {
      EXPECT_EQ(f["started"], true);
      EXPECT_EQ(f["ended"], true);
      EXPECT_EQ(item(f["received"], "RSKGOBJ")["value"], 1);
      EXPECT_EQ(item(f["received"], "BYNAV")["value"], tree_id);
      EXPECT_EQ(item(f["received"], "LIBNAME")["value"], "ZOKHELP");
      EXPECT_EQ(item(f["received"], "CATALOG")["value"], "RSKGRAF");
      EXPECT_EQ(item(f["received"], "TYPE")["value"], "FRAME");
      EXPECT_EQ(item(f["received"], "ENTRY")["value"], f["entry"]);
    }
    EXPECT_EQ(item(d["received"], "TABNO")["value"], e["main_nav"].get<int>() + 1);
    EXPECT_EQ(item(sel["received"], "SHARE")["value"], 0);
    EXPECT_EQ(item(r.trees[0], "DISPLAYID")["value"], d["task"]);
    EXPECT_EQ(item(r.trees[0], "SELECTID")["value"], sel["task"]);

    // The page: one well-formed drawing per step.
    const std::vector<bool> svgs = page_svgs(r.page);
    EXPECT_EQ(svgs.size(), words.size() + 1);
    for (size_t k = 0; k < svgs.size(); ++k) EXPECT_TRUE(svgs[k]) << "drawing " << k;
    expect_nothing_left(s);
  }
}

// Every command word on every type, and one that is no command: each update
// is answered with a status (the last one's not 0), no crash, exit 1.
TEST_P(ViewSession, EveryCommandWordIsAnswered) {
  const std::vector<std::string> words = {
      "BYFIRST", "BYLAST", "BYNEXT", "BYPREV", "BYTOTAL", "BYRESET", "BYSET", "BYGROUP:1",
      "SELFIRST:1", "SELLAST:1", "SELNEXT:1", "SELPREV:1", "SELTOTAL:1", "SELRESET:1", "SELSET:1:1",
      "selnext:2", "SELSET:2:99", "BYGROUP:999", "NOPE"};
  {
    const json e = expected(GetParam());
    std::string args;
    for (const std::string& w : words) args += " --do " + w;
    Scratch s;
    const session_result r = view(s, kResults + "/" + e["lib"].get<std::string>(),
                                  e["libref"].get<std::string>(), e["request"].get<std::string>(), args);
    EXPECT_EQ(r.run.status, 1);
    EXPECT_EQ(r.run.err.find("Sanitizer"), std::string::npos) << r.run.err;
    std::vector<json> updates;
    for (const json& c : r.calls)
      if (c["method"] == "update") updates.push_back(c);
    ASSERT_EQ(updates.size(), words.size());
    for (const json& u : updates) {
      EXPECT_EQ(u["rc"], 0);
      EXPECT_TRUE(u["status"].is_number()) << u;
      EXPECT_TRUE(u["text"].is_string()) << u;
    }
    EXPECT_EQ(updates.back()["status"], 180);
    EXPECT_FALSE(updates.back()["text"].get<std::string>().empty());
    EXPECT_EQ(r.trees.size(), words.size() + 1);
    for (bool ok : page_svgs(r.page)) EXPECT_TRUE(ok);
    expect_nothing_left(s);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryResultsType, ViewSession,
                         ::testing::Values("PLCURVE", "PLSURF", "SIMDENS", "SIMSTAT", "SIMRFIM", "SIMTIME"));

// The user's mistakes with a results library: each gives its message and
// exit 1, and the session still ends cleanly.
TEST(ViewCommand, MistakesWithAResultsLibrary) {
  Scratch s;
  // A library whose BYVARS entry is not a list entry.
  const std::string broken = s.path("broken");
  fs::create_directories(broken);
  fs::copy(kResults + "/pl", broken, fs::copy_options::recursive);
  {
    std::ofstream f(broken + "/propers.catalog/byvars.slist.json", std::ios::trunc);
    f << "{\"items\": [{\"name\": \"DESK\", \"type\": \"Q\"}]}\n";
  }
  struct mistake {
    std::string what, args, text, err;
  };
  const std::string pl = "--lib PL=" + kResults + "/pl";
  const std::vector<mistake> cases = {
      {"library not assigned", "NOLIB.PLCURVE", "Error in reading cross classifications from catalog.", ""},
      {"member of no results type", "PL.PRICES " + pl, "ERROR: Plot action not yet defined for this type of dataset.", ""},
      {"malformed PROPERS entry", "PL.PLCURVE --lib PL=" + broken, "Error in reading cross classifications from catalog.", "byvars"},
      {"no such data set", "PL.SIMDENS " + pl, "Error: cannot open dataset.", ""},
      {"pick of no variable", "PL.PLCURVE " + pl + " --pick COUNTRY=1 --do BYSET", "", "COUNTRY"},
  };
  for (const mistake& m : cases) {
    SCOPED_TRACE(m.what);
    fs::remove_all(s.path("dump"));
    const zok_result r = run_zok("view " + m.args + " --dump " + s.path("dump"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (!m.text.empty()) {
      EXPECT_NE(r.out.find("text \"" + m.text + "\""), std::string::npos) << r.out;
    }
    if (!m.err.empty()) {
      EXPECT_NE(r.err.find(m.err), std::string::npos) << r.err;
    }
    expect_nothing_left(s);
  }
}

}  // namespace
