// zok util: an XML file read into a list entry, shown with zok list and
// written back as XML; a malformed text leaves the entry as it was; scripts;
// the exit codes of failures and of wrong arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "run_util.h"

namespace {

// Each test gets its own directory from mkdtemp, given as the libref R by util() and removed with
// everything in it by TearDown; the catalog PROPERS of R is the subdirectory propers.catalog.
class UtilCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_e2e_util_XXXXXX";
    dir_ = mkdtemp(t);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes the text unchanged in binary mode to a file directly under dir_; the unnamed stream is
  // closed at the end of the statement, before the returned path is used.
  std::string put(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // The entry R.PROPERS.NAME is kept as propers.catalog/name.slist.json, with the entry name in
  // lower case, as the tests' use of GENERAL and general shows.
  std::string entry_file(const std::string& entry) const {
    return dir_ + "/propers.catalog/" + entry + ".slist.json";
  }
  zok_result util(const std::string& args) { return run_zok("util " + args + " --lib R=" + dir_); }

  std::string dir_;
};

// One item of each kind: a CDATA string, a number, a nil number and a nested list holding an
// escaped ampersand and a nil list; zok list shows the nil number as a dot and the nil list as a
// list of 0 items.
const char* const kXml =
    "<L xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <S n=\"CURRENCY\"><![CDATA[EUR]]></S>\n"
    "  <N n=\"SCALE\">0.5</N>\n"
    "  <N n=\"GONE\" xsi:nil=\"true\" />\n"
    "  <L n=\"VARS\">\n"
    "    <S n=\"NAME\">REGION &amp; AREA</S>\n"
    "    <L n=\"EMPTY\" xsi:nil=\"true\" />\n"
    "  </L>\n"
    "</L>\n";

TEST_F(UtilCommand, XmlFileToEntryToXml) {
  const std::string xml = put("in.xml", kXml);
  // An argument starting with @ names a file to read the XML from; without it the argument is the
  // XML text itself, as in the malformed cases.
  zok_result r = util("xml2sl @" + xml + " R.PROPERS.GENERAL");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "result=0\n");

  r = run_zok("list R.PROPERS.GENERAL --lib R=" + dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  // Nested lists get their own list numbers, 3 and 4 here, and items are numbered from 1 within
  // each list.
  EXPECT_EQ(r.out,
            "R.PROPERS.GENERAL: list 1, 4 items\n"
            "  1 \"CURRENCY\" C \"EUR\"\n"
            "  2 \"SCALE\" N 0.5\n"
            "  3 \"GONE\" N .\n"
            "  4 \"VARS\" L list 3, 2 items\n"
            "    1 \"NAME\" C \"REGION & AREA\"\n"
            "    2 \"EMPTY\" L list 4, 0 items\n");

  const std::string before = slurp(entry_file("general"));
  // The last argument is the depth: with 1 the outer L element is written too, while with 0
  // further down only its items appear, each at a two-space indent.
  r = util("sl2xml R.PROPERS.GENERAL 1");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "result=0\n"
            "xml=  <L>\n"
            "    <S n=\"CURRENCY\"><![CDATA[EUR]]></S>\n"
            "    <N n=\"SCALE\">0.5</N>\n"
            "    <N n=\"GONE\" xsi:nil=\"true\" />\n"
            "    <L n=\"VARS\">\n"
            "      <S n=\"NAME\"><![CDATA[REGION & AREA]]></S>\n"
            "      <L n=\"EMPTY\" xsi:nil=\"true\" />\n"
            "    </L>\n"
            "  </L>\n");
  // The list read was not changed, so its entry was not written.
  EXPECT_EQ(slurp(entry_file("general")), before);

  r = util("sl2xml R.PROPERS.GENERAL 0");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("result=0\nxml=  <S n=\"CURRENCY\"><![CDATA[EUR]]></S>\n", 0), 0u) << r.out;
}

TEST_F(UtilCommand, MalformedXmlLeavesTheEntry) {
  ASSERT_EQ(util("xml2sl @" + put("in.xml", kXml) + " R.PROPERS.GENERAL").status, 0);
  const std::string before = slurp(entry_file("general"));
  // The text fails at the closing tag on its second line, and the entry file must stay byte for
  // byte what the good call wrote.
  zok_result r = util("xml2sl '<L><N n=\"a\">1</N>\n<S>x</N></L>' R.PROPERS.GENERAL");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result=1\n");
  EXPECT_NE(r.err.find("XML2SLParser: mismatched tag at line 2, column 7."), std::string::npos)
      << r.err;
  EXPECT_EQ(slurp(entry_file("general")), before);

  // A well-formed document with a non-number in an N element is refused as well, and it too leaves
  // the entry as it was.
  r = util("xml2sl '<L><N>12 apples</N></L>' R.PROPERS.GENERAL");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"12 apples\" of an N element is not a number"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(entry_file("general")), before);
}

// An entity whose text would come from outside the document is refused by
// name, and nothing of it is read: not into a new entry, not over one there.
TEST_F(UtilCommand, ExternalEntitiesAreRefusedUnread) {
  const std::string secret = put("secret.txt", "SECRET");
  struct {
    std::string xml;
    const char* says;
  } cases[] = {
      {"<!DOCTYPE L [<!ENTITY x SYSTEM \"file://" + secret + "\">]>\n<L><S n=\"X\">&x;</S></L>",
       "XML2SLParser: external entity \"x\" refused at line 1, column "},
      {"<!DOCTYPE L [<!ENTITY % p SYSTEM \"" + secret + "\">]>\n<L/>",
       "XML2SLParser: external entity \"p\" refused at line 1, column "},
      {"<!DOCTYPE L SYSTEM \"" + secret + "\">\n<L><S n=\"X\">&x;</S></L>",
       "XML2SLParser: undeclared entity \"x\" refused at line 2, column 13."},
  };
  // The good entry is made first so that each case can also be run over an entry that already
  // exists.
  ASSERT_EQ(util("xml2sl @" + put("in.xml", kXml) + " R.PROPERS.GENERAL").status, 0);
  const std::string before = slurp(entry_file("general"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    const std::string xml = put("entity.xml", c.xml);
    zok_result r = util("xml2sl @" + xml + " R.PROPERS.FRESH");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "result=1\n");
    EXPECT_NE(unwrapped(r.err).find(c.says), std::string::npos) << r.err;
    // The contents of secret.txt may appear nowhere in the error output, and no file for the entry
    // FRESH may be created.
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(entry_file("fresh")));

    r = util("xml2sl @" + xml + " R.PROPERS.GENERAL");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "result=1\n");
    EXPECT_EQ(slurp(entry_file("general")), before);
  }
}

TEST_F(UtilCommand, FailuresExit1AndWrongArgumentsExit2) {
  struct {
    const char* args;
    int status;
    const char* says;
  } cases[] = {
      {"nosuch 1 2", 2, "unknown function nosuch"},
      {"sl2xml R.PROPERS.GENERAL", 2, "sl2xml takes 2 arguments: LIST DEPTH"},
      {"sl2xml R.PROPERS.GENERAL one", 2, "DEPTH must be an integer"},
      {"sl2xml R.PROPERS.GENERAL 99999999999", 2, "DEPTH must be an integer"},
      {"sl2xml R.PROPERS 1", 2, "is not a list catalog entry name"},
      {"sl2xml NOLIB.PROPERS.X 1", 2, "NOLIB"},
      {"xml2sl '<L/>' R.PROP/ERS.X", 2, "TARGET"},
      {"sl2xml R.PROPERS.NONE 1", 1, "does not exist"},
      {"xml2sl @/nonexistent/in.xml R.PROPERS.X", 1, "cannot read the file /nonexistent/in.xml"},
      {"", 2, "give a FUNCTION"},
      {"--list sl2xml", 2, "give a FUNCTION"},
  };
  // Status 2 is for arguments that are wrong before anything runs; status 1 is for calls that run
  // and fail, such as a missing entry or an unreadable file.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    zok_result r = util(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  // A list XML cannot carry is a failure of the call.
  const std::string self = R"({"items": [{"ref": 1}]})";
  // The entry file is written directly rather than through xml2sl, with its one item a reference
  // to list 1, the outer list itself.
  std::filesystem::create_directories(dir_ + "/propers.catalog");
  put("propers.catalog/self.slist.json", self);
  zok_result r = util("sl2xml R.PROPERS.SELF 1");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "result=1\n");
  EXPECT_NE(r.err.find("holds itself"), std::string::npos) << r.err;
}

TEST_F(UtilCommand, ListShowsTheFunctions) {
  zok_result r = run_zok("util --list");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("sl2xml LIST DEPTH\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("xml2sl TEXT TARGET\n"), std::string::npos) << r.out;
}

TEST_F(UtilCommand, ScriptsRunInOneProcess) {
  const std::string script = put("calls.txt",
                                 "# a list made and written back\n"
                                 "xml2sl \"<L xmlns:xsi='u'><S n='a b'>two words</S><N>1e-300</N></L>\" R.C.A\n"
                                 "\n"
                                 "  sl2xml R.C.A 0\r\n"
                                 "sl2xml R.C.MISSING 1\n"
                                 "xml2sl '<L><S n=\"q\">it''s</S></L>' R.C.B\n"
                                 "sl2xml R.C.B 1\n");
  // Blank lines and # lines are skipped, and leading spaces and a CRLF ending are accepted; the
  // failing call on MISSING prints no result line, only its error, and the later calls still run,
  // leaving a status of 1.
  zok_result r = util("--script " + script);
  EXPECT_EQ(r.status, 1);  // the missing entry
  EXPECT_EQ(r.out,
            "result=0\n"
            "result=0\n"
            "xml=  <S n=\"a b\"><![CDATA[two words]]></S>\n"
            "  <N>1e-300</N>\n"
            "result=0\n"
            "result=0\n"
            "xml=  <L>\n"
            "    <L>\n"
            "      <S n=\"q\"><![CDATA[it's]]></S>\n"
            "    </L>\n"
            "  </L>\n");
  EXPECT_NE(r.err.find("R.C.MISSING.SLIST does not exist"), std::string::npos) << r.err;

  // A script with a call that is not well formed runs nothing.
  const std::string bad = put("bad.txt", "xml2sl '<L/>' R.C.NEW\nsl2xml R.C.NEW\n");
  r = util("--script " + bad);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("bad.txt line 2: sl2xml takes 2 arguments"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/c.catalog/new.slist.json"));
  r = util("--script " + put("quote.txt", "xml2sl '<L/> R.C.NEW\n"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("line 1: unclosed quote '"), std::string::npos) << r.err;
  EXPECT_EQ(util("--script /nonexistent/script.txt").status, 2);
}

}  // namespace
