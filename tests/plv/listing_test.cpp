// Tables on the print output: within LINESIZE, centred when CENTER is on,
// the procedure title once after each setting, and text objects made from
// texts, formats and catalogue messages.
#include <cstring>

#include "plv_test_util.h"

namespace {

using namespace plvtest;

// Fixture for the print output: the constructor sets the Session flag `report` to false, and the
// tests compare the captured `print` lines.
class Listing : public Session {
 protected:
  Listing() { report = false; }

  // Sets a host option, then calls zok_out_reset. Each test calls this before opening its
  // Procedure, so the tables that follow are laid out under the new value. An ASSERT failure
  // returns from this helper only, and the reset is then skipped.
  void set_option(const char* name, const char* value) {
    ASSERT_EQ(zok_option_set(name, value), 0);
    zok_out_reset();
  }

  // A matrix table of n columns whose labels are `name` and a digit.
  void matrix(plv_object* m, int n, const char* name) {
    // Each label is `name` plus one digit. It is e characters wide with no terminator, and the
    // labels are packed end to end in one buffer. For "VariableNam", e is 12, so six labels fill
    // 72 characters. The digit is '1' + k, so the labels stay digits only while n is at most 9.
    int e = static_cast<int>(std::strlen(name)) + 1;
    std::vector<char> labels(static_cast<size_t>(n * e), ' ');
    for (int k = 0; k < n; ++k) {
      std::memcpy(&labels[static_cast<size_t>(k * e)], name, static_cast<size_t>(e - 1));
      labels[static_cast<size_t>(k * e + e - 1)] = static_cast<char>('1' + k);
    }
    std::vector<double> v(static_cast<size_t>(n * n));
    // Values are row-major, with 1 on the diagonal and -0.125 elsewhere. Entry (r, r) sits at
    // index r*n + r = r*(n+1), so k % (n+1) == 0 picks exactly those. With n = 6 that is 0, 7, 14,
    // 21, 28, 35.
    for (int k = 0; k < n * n; ++k) v[static_cast<size_t>(k)] = k % (n + 1) == 0 ? 1 : -0.125;
    plv_arg a[9];
    wobstr(&a[0], PLV_A_TEMPLATE, "base.corr.Matrix", -1);
    wobtxo(&a[1], PLV_A_LABEL, plvtxt("Correlation Matrix", -1));
    wobvec(&a[2], PLV_A_MTX_VALUES, v.data());
    wobint(&a[3], PLV_A_MTX_NROWS, n);
    wobint(&a[4], PLV_A_MTX_NCOLS, n);
    wobchr(&a[5], PLV_A_MTX_ROWLABELS, labels.data());
    wobint(&a[6], PLV_A_MTX_ROWLABEL_STRIDE, e);
    wobchr(&a[7], PLV_A_MTX_COLLABELS, labels.data());
    wobint(&a[8], PLV_A_MTX_COLLABEL_WIDTH, e);
    ASSERT_EQ(wobmth(m, nullptr, PLV_M_MATRIX, 9, a), 0);
  }

  // A one-row table with a text column and an integer column.
  void status_table(plv_object* m, const char* reason) {
    // The order is: columns, END_COLUMNS, bind, one ROW, END_ROWS, close_instance. The ROW reads
    // the cells as they are at that moment, here the reason text and status 0.
    plv_object* t = open_data(m, "ConvergenceStatus", plvtxt("Convergence Status", -1));
    plv_text* cell = plvtxt(reason, -1);
    int32_t status = 0;
    plv_arg a[3];
    wobint(&a[0], PLV_A_COLTYPE, 66);
    wobstr(&a[1], PLV_A_NAME, "Reason", -1);
    wobcel(&a[2], PLV_A_CELL, &cell);
    ASSERT_EQ(wobmth(t, nullptr, PLV_M_COLUMN, 3, a), 0);
    wobint(&a[0], PLV_A_COLTYPE, 3);
    wobstr(&a[1], PLV_A_NAME, "Status", -1);
    wobcel(&a[2], PLV_A_CELL, &status);
    ASSERT_EQ(wobmth(t, nullptr, PLV_M_COLUMN, 3, a), 0);
    ASSERT_EQ(wobmth(t, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
    plv_object* inst = bind(m, t, "zrm.copula.ConvergenceStatus", nullptr);
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(wobmth(t, nullptr, PLV_M_ROW, 0, nullptr), 0);
    ASSERT_EQ(wobmth(t, nullptr, PLV_M_END_ROWS, 0, nullptr), 0);
    ASSERT_EQ(close_instance(m, inst), 0);
  }

  // Print lines without empty lines and form feeds, so the expectations count only lines that hold
  // text.
  std::vector<std::string> nonblank() const {
    std::vector<std::string> out;
    for (const auto& l : print)
      if (!l.empty() && l != "\f") out.push_back(l);
    return out;
  }
};

// The row-label column is 12 characters, and each value column takes 14 (two blanks and the
// label). Three columns need 12 + 3*14 = 54, which fits in 64. A fourth would need 68, hence two
// panels.
TEST_F(Listing, AWideMatrixIsSplitIntoPanelsThatRepeatTheRowLabels) {
  set_option("LINESIZE", "64");
  Procedure p;
  matrix(p.manager, 6, "VariableNam");  // 12-column labels: 3 value columns a panel
  std::vector<std::string> lines = nonblank();
  for (const auto& l : lines) EXPECT_LE(l.size(), 64u) << l;
  std::vector<std::string> expected = {
      "Correlation Matrix",
      "              VariableNam1  VariableNam2  VariableNam3",
      "VariableNam1             1        -0.125        -0.125",
      "VariableNam2        -0.125             1        -0.125",
      "VariableNam3        -0.125        -0.125             1",
      "VariableNam4        -0.125        -0.125        -0.125",
      "VariableNam5        -0.125        -0.125        -0.125",
      "VariableNam6        -0.125        -0.125        -0.125",
      "Correlation Matrix",
      "              VariableNam4  VariableNam5  VariableNam6",
      "VariableNam1        -0.125        -0.125        -0.125",
      "VariableNam2        -0.125        -0.125        -0.125",
      "VariableNam3        -0.125        -0.125        -0.125",
      "VariableNam4             1        -0.125        -0.125",
      "VariableNam5        -0.125             1        -0.125",
      "VariableNam6        -0.125        -0.125             1",
  };
  // The first line is the default procedure title.
  ASSERT_EQ(lines.size(), expected.size() + 1);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
}

TEST_F(Listing, WithCenterTheTableBlockIsCentredInTheLine) {
  set_option("CENTER", "1");
  Procedure p;
  // The catalogue holds this message. Its printed line is checked below to contain "Internal
  // error" and to be centred on its own width.
  wobttl(p.manager, 0, 9000);  // a message the catalogue holds, shown as it stands
  status_table(p.manager, "Converged");
  std::vector<std::string> lines = nonblank();
  ASSERT_EQ(lines.size(), 4u);
  // Block width 17 ("Converged" + 2 + "Status") in 100 columns: 41 blanks.
  EXPECT_EQ(lines[2], std::string(41, ' ') + "Reason     Status");
  EXPECT_EQ(lines[3], std::string(41, ' ') + "Converged       0");
  EXPECT_EQ(lines[1], std::string(41, ' ') + "Convergence Status");
  EXPECT_NE(lines[0].find("Internal error"), std::string::npos);
  size_t lead = lines[0].find_first_not_of(' ');
  // The title is centred by its own length, using integer division. A 60-character line, for
  // example, gets (100 - 60) / 2 = 20 leading blanks.
  EXPECT_EQ(lead, (100 - (lines[0].size() - lead)) / 2);
}

// The title is printed with the first table after each wobttl call and not again. Three tables
// after two settings give two title lines, and the first printed line is a title. A message absent
// from every catalogue prints as its two numbers in parentheses.
TEST_F(Listing, TheTitleIsPrintedOnceAfterEachSetting) {
  Procedure p;
  wobttl(p.manager, 998, 1);  // a message no catalogue file holds
  status_table(p.manager, "Converged");
  status_table(p.manager, "Stopped");
  wobttl(p.manager, 998, 1);  // a message no catalogue file holds
  status_table(p.manager, "Failed");
  int titles = 0;
  for (const auto& l : print) titles += l == "(998,1)";
  EXPECT_EQ(titles, 2);
  EXPECT_EQ(print.front(), "(998,1)");
}

// Thirty words, ten of 6 characters and twenty of 7 with their blanks, make 200 characters for a
// 64-character line. Lines are joined with blanks before the search, so a word split across two
// lines would not be found as "wordK ".
TEST_F(Listing, AColumnWiderThanTheLineWrapsWithoutLosingText) {
  set_option("LINESIZE", "64");
  Procedure p;
  std::string reason;
  for (int k = 0; k < 30; ++k) reason += "word" + std::to_string(k) + " ";
  status_table(p.manager, reason.c_str());
  std::string all;
  for (const auto& l : print) {
    EXPECT_LE(l.size(), 64u) << l;
    all += l + " ";
  }
  for (int k = 0; k < 30; ++k) EXPECT_NE(all.find("word" + std::to_string(k) + " "), std::string::npos) << k;
}

// A table with a column and no rows still prints three lines. The first is not checked; the
// caption and the heading follow it.
TEST_F(Listing, AnEmptyTableShowsItsCaptionAndHeadings) {
  Procedure p;
  plv_object* t = open_data(p.manager, "Empty", plvtxt("Nothing Here", -1));
  double x = 0;
  ASSERT_EQ(num_column(t, "Estimate", nullptr, &x), 0);
  ASSERT_EQ(wobmth(t, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
  ASSERT_NE(bind(p.manager, t, "zrm.copula.ParameterEstimates", nullptr), nullptr);
  ASSERT_EQ(end_rows(t, false), 0);
  std::vector<std::string> lines = nonblank();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "Nothing Here");
  EXPECT_EQ(lines[2], "Estimate");
}

// Texts as the dynamic variables of one data object record them.
class Texts : public Session {
 protected:
  Texts() { report = false; }
};

TEST_F(Texts, TextObjectsFromTextsFormatsAndMessages) {
  Procedure p;
  plv_object* d = open_data(p.manager, "Texts");
  std::string longer(3000, 'z');
  const char with_nul[] = {'a', 'b', '\0', 'c', 'd'};
  struct text_case {
    const char* name;
    plv_text* text;
    const char* expected;
  } cases[] = {
      {"_Padded", plvtxt("abc   ", 6), "abc"},
      {"_Nul", plvtxt(with_nul, 5), "ab"},
      {"_Null", plvtxt(nullptr, 3), ""},
      {"_Format", plvtxts("VVAR%d", 6, 3), "VVAR3"},
      {"_Long", plvtxts("%s!", -1, longer.c_str()), nullptr},
      {"_Absent", plvmsg(998, 410), "(998,410)"},
      {"_Raw", plvmsg(0, 9001), "%1zThe host reported status 0x%08X."},
      {"_Formatted", plvmsgs(0, 9001, 0x1234), "ERROR: The host reported status 0x00001234."},
      {"_AbsentArgs", plvmsgs(998, 415, 3, "SIM"), "(998,415)"},
  };
  // The dynamics are set in the order of the table, and the records are compared by index, so they
  // must come back in that order.
  for (const auto& c : cases) ASSERT_EQ(set_dynamic(d, c.name, c.text), 0) << c.name;
  finish();
  std::vector<json> dyn = records_of("dynamic");
  ASSERT_EQ(dyn.size(), std::size(cases));
  for (size_t k = 0; k < dyn.size(); ++k) {
    EXPECT_EQ(dyn[k]["name"], cases[k].name);
    if (cases[k].expected) {
      EXPECT_EQ(dyn[k]["value"], cases[k].expected) << cases[k].name;
    }
  }
  // dyn[4] is _Long, whose expected value is null in the table. It must come back whole: 3000
  // characters and the "!".
  EXPECT_EQ(dyn[4]["value"], longer + "!");
  // Calls name the message a text object came from.
  bool found = false;
  // Each element with the value "(998,410)" sets found from its message field, so the last such
  // element decides. That field must hold the message's two numbers.
  for (const json& c : records_of("call"))
    for (const json& e : c["elements"])
      if (e.value("value", json()) == "(998,410)") found = e["message"] == json({998, 410});
  EXPECT_TRUE(found);
}

class SessionApi : public Session {};

// finish ends the fixture's session first. A transcript path in a directory that does not exist
// then makes session_begin return 1 and log the reason.
TEST_F(SessionApi, ATranscriptThatCannotBeOpenedIsRefused) {
  finish();
  std::string bad = dir + "/no/such/dir/t.jsonl";
  EXPECT_EQ(zok_plv_session_begin(nullptr, bad.c_str()), 1);
  EXPECT_TRUE(logged("The transcript cannot be opened"));
}

// The session directory is removed while a Procedure is open, so ending the session cannot write
// the report. The log is cleared first, so only the messages from the end count.
TEST_F(SessionApi, AReportThatCannotBeWrittenIsReported) {
  Procedure p;
  std::filesystem::remove_all(dir);
  log.clear();
  EXPECT_EQ(zok_plv_session_end(), 1);
  EXPECT_TRUE(logged("The report could not be written"));
}

// Beginning while a session is open ends the open one. Its report in dir must be well-formed XML,
// and the last transcript record must be the end event. The new session writes report.html into
// first when it ends.
TEST_F(SessionApi, BeginningAgainEndsTheSessionBefore) {
  Procedure p;
  std::string first = dir + "/first";
  std::filesystem::create_directory(first);
  ASSERT_EQ(zok_plv_session_begin(first.c_str(), nullptr), 0);
  // The earlier session's report and transcript are complete.
  EXPECT_EQ(xml_error(report_text()), "");
  EXPECT_EQ(records().back()["event"], "end");
  ASSERT_EQ(zok_plv_session_end(), 0);
  EXPECT_TRUE(std::filesystem::exists(first + "/report.html"));
}

}  // namespace
