// The grammar-table generator: it rejects grammars that are not LL(1) or
// not well formed, naming what is wrong, and the tables it makes drive the
// host parser for any grammar.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "harness.h"

namespace {

// Returns the directory of the running test binary, found through Linux's /proc/self/exe, or "."
// if the link can't be read. readlink does not add a terminating NUL, so one byte is kept back and
// the length it returns is used.
std::string bin_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.find_last_of('/'));
}

// Reads the whole file as bytes; a file that can't be opened yields an empty string, since nothing
// is copied from the unopened buffer.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct gen_result {
  int status;
  std::string err, cpp, hdr;
};

// Runs the generator binary from the test binary's directory on a grammar under the source tree,
// with its C++ output, header and stderr in a fresh temporary directory, and reads all three back
// before deleting the directory. The status is -1 if the directory can't be made or the process
// did not exit normally.
gen_result generate(const std::string& grammar) {
  char dir[] = "/tmp/zok_grammargen_XXXXXX";
  gen_result r{-1, "", "", ""};
  if (!mkdtemp(dir)) return r;
  const std::string d = dir;
  const std::string cmd = bin_dir() + "/zok_grammargen " + std::string(ZOK_SOURCE_DIR) + "/tests/parse/grammars/" +
                          grammar + " " + d + "/g.cpp " + d + "/g.h 2>" + d + "/err";
  // WIFEXITED and WEXITSTATUS decode the raw value from system(), so r.status is the generator's
  // own exit code.
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.err = read_file(d + "/err");
  r.cpp = read_file(d + "/g.cpp");
  r.hdr = read_file(d + "/g.h");
  std::system(("rm -rf " + d).c_str());
  return r;
}

TEST(GrammarGenerator, RejectsBadGrammars) {
  const struct {
    const char* file;
    std::vector<std::string> fragments;
  } cases[] = {
      {"conflict.grammar", {"not LL(1)", "'choice' on NAMEX", "choice : NAMEX \"A\"", "choice : NAMEX   (line"}},
      {"unproductive.grammar", {"'loop' derives no terminal string"}},
      {"unreachable.grammar", {"'orphan' cannot be reached"}},
      {"action_gap.grammar", {"action 2 is missing"}},
      {"undefined.grammar", {"\"B\" is not in %keywords"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    gen_result r = generate(c.file);
    // Each bad grammar must give a non-zero exit code, and its stderr must hold every listed
    // fragment naming the fault.
    EXPECT_NE(r.status, 0);
    for (const auto& f : c.fragments) EXPECT_NE(r.err.find(f), std::string::npos) << r.err;
  }
}

// Reads one generated array back from the generated source.
template <class T>
std::vector<T> array_of(const std::string& cpp, const std::string& name) {
  // Finds " name[" and takes the text between the next '{' and the next "};", splitting it on
  // commas. Pieces holding no digit or '-', such as trailing whitespace after the last comma, are
  // skipped, and stol ignores leading spaces, so "{ 4, 23, -4, }" gives 4, 23, -4. An absent array
  // gives an empty vector.
  std::vector<T> out;
  const size_t at = cpp.find(" " + name + "[");
  if (at == std::string::npos) return out;
  const size_t open = cpp.find('{', at), close = cpp.find("};", at);
  std::stringstream s(cpp.substr(open + 1, close - open - 1));
  std::string item;
  while (std::getline(s, item, ',')) {
    if (item.find_first_of("-0123456789") == std::string::npos) continue;
    out.push_back(static_cast<T>(std::stol(item)));
  }
  return out;
}

TEST(GrammarGenerator, TablesDriveTheParserForAnotherGrammar) {
  gen_result r = generate("tiny.grammar");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.hdr.find("tiny_terminals = 23;"), std::string::npos) << r.hdr;  // 19 classes, 3 keywords, "$$$"
  EXPECT_NE(r.hdr.find("tiny_productions = 9;"), std::string::npos) << r.hdr;
  EXPECT_NE(r.hdr.find("tiny_actions = 4;"), std::string::npos) << r.hdr;

  auto prdlst = array_of<int16_t>(r.cpp, "tiny_prdlst"), prdndx = array_of<int16_t>(r.cpp, "tiny_prdndx"),
       lhstbl = array_of<int16_t>(r.cpp, "tiny_lhstbl"), prslst = array_of<int16_t>(r.cpp, "tiny_prslst"),
       prsndx = array_of<int16_t>(r.cpp, "tiny_prsndx"), actmap = array_of<int16_t>(r.cpp, "tiny_actmap"),
       argndx = array_of<int16_t>(r.cpp, "tiny_argndx"), argtbl = array_of<int16_t>(r.cpp, "tiny_argtbl"),
       symndx = array_of<int16_t>(r.cpp, "tiny_symndx"), symmap = array_of<int16_t>(r.cpp, "tiny_symmap"),
       insndx = array_of<int16_t>(r.cpp, "tiny_insndx"), instbl = array_of<int16_t>(r.cpp, "tiny_instbl");
  auto symtbl = array_of<uint8_t>(r.cpp, "tiny_symtbl"), delcost = array_of<uint8_t>(r.cpp, "tiny_delcost"),
       inscost = array_of<uint8_t>(r.cpp, "tiny_inscost");
  // symndx holds one entry per terminal, so its size must equal tiny_terminals.
  ASSERT_EQ(symndx.size(), 23u);
  // Productions are stored right to left: "start : stmt @4 ENDJB $$$" is 4, 23, 1, -4, stmt.
  ASSERT_GE(prdlst.size(), 5u);
  EXPECT_EQ(prdlst[0], 4);
  EXPECT_EQ(prdlst[1], 23);
  EXPECT_EQ(prdlst[2], XS_ENDJB);
  EXPECT_EQ(prdlst[3], -4);
  EXPECT_EQ(prdlst[4], 24 + 1);  // stmt, the second nonterminal

  // The table is built by hand from the parsed arrays; its pointers refer into the local vectors,
  // which must outlive the xsparse call.
  xs_parse_table t{};
  t.version = 1;
  // Nonterminals are numbered from 24, which is why the stored stmt reference above is 24 + 1.
  t.first_nonterminal = 24;
  t.terminal_count = 23;
  t.parse_list_length = static_cast<int16_t>(prslst.size());
  t.prdlst = prdlst.data();
  t.prdndx = prdndx.data();
  t.lhstbl = lhstbl.data();
  t.prslst = prslst.data();
  t.prsndx = prsndx.data();
  t.actmap = actmap.data();
  t.argndx = argndx.data();
  t.argtbl = argtbl.data();
  t.symtbl = symtbl.data();
  t.symndx = symndx.data();
  t.symmap = symmap.data();
  t.delcost = delcost.data();
  t.inscost = inscost.data();
  t.insndx = insndx.data();
  t.instbl = instbl.data();
  t.impossible_cost = 127;
  t.fixed63 = 63;
  t.insertion_list_length = static_cast<int32_t>(instbl.size());
  t.token_classes = 19;

  LogCapture log;
  // The step's text is written in the tiny grammar, so the parse shows the host parser driven only
  // by the generated tables.
  StandInStep step("LIST a = 5 b;\nhide x = 2 y = 3;\nlist;\nlist = ;", "COPULA");
  xinit();
  proc_block* pb = step.step().proc_block;
  EXPECT_EQ(xsparse(&t, nullptr), XS_STATUS_ERROR);  // the last statement is wrong
  EXPECT_TRUE(log.contains("Syntax error at line 4, column 6: found \"=\"")) << log.all();
  std::vector<xs_statement*> all;
  // Statements form a singly linked list from the procedure block, followed through next until
  // null.
  for (xs_statement* s = pb->statements; s; s = s->next) all.push_back(s);
  // The last statement fails right after its keyword, before its node is made.
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(statement_name(all[0]), "LIST");
  EXPECT_EQ(all[0]->slot_count, 3);
  EXPECT_EQ(slot_text(all[0]->slots[1]), "b");
  EXPECT_EQ(all[0]->slots[2].value.number, 5);
  EXPECT_EQ(statement_name(all[1]), "hide");
  EXPECT_EQ(slot_text(all[1]->slots[1]), "y");
  EXPECT_EQ(all[1]->slots[2].value.number, 3);
  // The third statement, a bare "list;", has a node, but its slot 1 is not given.
  EXPECT_EQ(all[2]->slots[1].given, 0);
}

}  // namespace
