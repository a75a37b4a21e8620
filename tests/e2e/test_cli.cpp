/*
 * Runs the built zok program through run_zok and checks its exit status, standard output and
 * standard error. The tests cover the version and help commands, refused command-line settings,
 * the global statements of a program file with their notes and errors, and the report and
 * transcript files written with --out and --transcript. Each test that needs a program writes it
 * with write_program and removes the file afterwards. Status 2 marks faults on the command line;
 * status 1 marks errors in the program's own statements.
 */
#include <gtest/gtest.h>

#include "run_util.h"

TEST(ZokProgram, VersionPrintsTheProductVersion) {
  zok_result r = run_zok("version");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2.3_R1\n");
}

TEST(ZokProgram, HelpAndUsageErrors) {
  zok_result help = run_zok("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("run"), std::string::npos);
  EXPECT_NE(help.out.find("version"), std::string::npos);

  // An empty command and run without a file name only need a non-zero status, while the unreadable
  // file below must give exactly 2.
  EXPECT_NE(run_zok("").status, 0);
  EXPECT_NE(run_zok("run").status, 0);
  zok_result missing = run_zok("run /nonexistent/prog.zok");
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos);
}

TEST(ZokProgram, BadCommandLineSettingsAreRefused) {
  std::string prog = write_program("options notes;\n");
  struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"--lib nodir", "expected NAME=DIR"},
      {"--lib 9bad=/tmp", "not a valid library name"},
      {"--lib good=/nonexistent/dir", "does not exist"},
      {"--option NOSUCH=1", "unknown option"},
      {"--option LINESIZE=5", "valid value"},
  };
  // Every case runs the same valid program, so the status of 2 and the message can only come from
  // the setting under test; SCOPED_TRACE names the arguments of a failing case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    zok_result r = run_zok("run " + prog + " " + c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  std::remove(prog.c_str());
}

TEST(ZokProgram, GlobalStatementsRunAndErrorsSetTheStatus) {
  std::string ok = write_program(
      "/* a comment; with a semicolon */\n"
      "* a comment statement;\n"
      "libname mylib '/tmp';\n"
      "options linesize=120 nonotes stimer debug='syn sem';\n"
      "libname quiet '/tmp';\n");
  zok_result r = run_zok("run " + ok);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("NOTE: Libref mylib was successfully assigned."), std::string::npos) << r.err;
  // The note for mylib is printed because notes are still on when that statement runs; quiet comes
  // after the options statement, so its name may not appear anywhere in the log.
  EXPECT_EQ(r.err.find("quiet"), std::string::npos) << r.err;  // NONOTES silences notes
  std::remove(ok.c_str());

  struct {
    const char* program;
    const char* says;
  } bad[] = {
      {"options nosuchoption;\n", "ERROR: Unrecognized system option name nosuchoption."},
      {"options linesize=10;\n", "ERROR: Invalid value for the system option linesize"},
      {"libname x '/nonexistent/dir';\n", "ERROR: Library x: directory"},
      {"libname 'only';\n", "ERROR: Line 1, column 1: LIBNAME needs"},
      {"data x; run;\n", "ERROR: Line 1, column 1: Statement is not valid"},
      {"proc nosuchproc; run;\n", "ERROR: Procedure NOSUCHPROC not found."},
      {"options notes\n", "last statement has no semicolon"},
      {"libname a 'unclosed;\n", "ERROR: Line 1, column 11: the quoted string is not closed.\n"},
      {"/* never closed ;\n", "ERROR: Line 1, column 1: the comment is not closed.\n"},
  };
  // Every program here is accepted on the command line and fails in its own statements, so each
  // must end with status 1, not the 2 of the settings above.
  for (const auto& c : bad) {
    SCOPED_TRACE(c.program);
    std::string p = write_program(c.program);
    zok_result b = run_zok("run " + p);
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find(c.says), std::string::npos) << b.err;
    std::remove(p.c_str());
  }
}

TEST(ZokProgram, OutAndTranscriptAreWritten) {
  std::string p = write_program("options linesize=80;\n");
  char d[] = "/tmp/zok_e2e_out_XXXXXX";
  // mkdtemp fills in the XXXXXX of d in place and creates the directory; the report subdirectory
  // is not made here, so the program has to create it for report.html to be read.
  std::string dir = mkdtemp(d);
  zok_result r = run_zok("run " + p + " --out " + dir + "/report --transcript " + dir + "/t.jsonl");
  EXPECT_EQ(r.status, 0) << r.err;
  std::string html = slurp(dir + "/report/report.html");
  EXPECT_NE(html.find("<html"), std::string::npos) << html.substr(0, 200);
  std::ifstream t(dir + "/t.jsonl");
  EXPECT_TRUE(t.good());
  std::system(("rm -rf " + dir).c_str());
  std::remove(p.c_str());
}
