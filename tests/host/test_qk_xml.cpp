// The kernel-layer extension "qkexml": the routines a parser calls and what
// they receive, texts in pieces, failures with their message and place in
// the journal and the log, a routine that stops the parse, encodings, and
// the entities it never reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "zok/task.h"

namespace {

// The same 1-based slot lookup as in the journal tests.
template <typename Fn>
Fn method(void* const* methods, int k) {
  return reinterpret_cast<Fn>(methods[k - 1]);
}

// The user data a parser is given: the three routines first, then what
// they saw, one line per element start and end, consecutive text pieces
// joined.
struct events {
  qk_xml_chardata_fn text = on_text;
  qk_xml_end_fn end = on_end;
  qk_xml_start_fn start = on_start;
  std::vector<std::string> seen;
  int starts = 0;
  // starts is incremented before the comparison, so 0 never matches and no start is refused. With
  // 2, the first start answers 0 and the second answers status.
  int refuse_start = 0;  // the start that answers `status` (1: the first)
  int status = 0;
  bool last_was_text = false;

  // Builds "start NAME", adds " nil" when the parser flags it, then adds each attribute as
  // name=value. It checks that each given length matches the zero-terminated string.
  static int on_start(void* user, const char* name, uint8_t nil, int64_t count,
                      const qk_xml_attribute* a) {
    auto* e = static_cast<events*>(user);
    std::string line = std::string("start ") + name + (nil ? " nil" : "");
    for (int64_t i = 0; i < count; ++i) {
      EXPECT_EQ(a[i].name_length, static_cast<int64_t>(std::strlen(a[i].name)));
      EXPECT_EQ(a[i].value_length, static_cast<int64_t>(std::strlen(a[i].value)));
      line += std::string(" ") + a[i].name + "=" + a[i].value;
    }
    e->seen.push_back(line);
    e->last_was_text = false;
    return ++e->starts == e->refuse_start ? e->status : 0;
  }
  static int on_end(void* user, const char* name) {
    auto* e = static_cast<events*>(user);
    e->seen.push_back(std::string("end ") + name);
    e->last_was_text = false;
    return 0;
  }
  // Joins consecutive pieces into one "text " entry, so the result does not depend on where the
  // parser splits character data. Any start or end resets last_was_text.
  static int on_text(void* user, const char* text, int64_t length) {
    auto* e = static_cast<events*>(user);
    if (!e->last_was_text) e->seen.push_back("text ");
    e->seen.back().append(text, static_cast<size_t>(length));
    e->last_was_text = true;
    return 0;
  }
};

// Journal lines as UTF-8 (ASCII only in these tests).
struct line_stream {
  qk_stream base{};
  std::vector<std::string> lines;
  // Keeps only the low byte of each character, which is exact for ASCII.
  static int write_line(qk_stream* s, const char32_t* text, int64_t count) {
    std::string l;
    for (int64_t i = 0; i < count; ++i) l.push_back(static_cast<char>(text[i]));
    reinterpret_cast<line_stream*>(s)->lines.push_back(l);
    return 0;
  }
};

// Dumps the journal and then clears it, so each call returns only the lines posted since the last
// call.
std::vector<std::string> journal_lines(qk_journal* j) {
  line_stream s;
  s.base.tag = QK_STREAM_TAG;
  s.base.writeline = line_stream::write_line;
  EXPECT_EQ(method<qk_jnl_dump_fn>(j->methods, QK_M_DUMP)(j, QK_DUMP_LINES, 0, &s.base, 0, 0, 0, 0, 0), 0);
  method<qk_jnl_clear_fn>(j->methods, QK_M_CLEAR)(j);
  return s.lines;
}

std::vector<std::string>* log_lines = nullptr;
// Keeps XP_LOG lines only while log_lines points at a fixture's vector.
void capture(void*, int dest, const char* line, int len) {
  if (log_lines && dest == XP_LOG) log_lines->emplace_back(line, static_cast<size_t>(len));
}

class XmlExtension : public ::testing::Test {
 protected:
  // Loads the extension by its 6-character name and makes a journal for parser messages. Output
  // lines are captured from here until TearDown.
  void SetUp() override {
    qk_ = qk_host_handle();
    ext_ = static_cast<qk_extension*>(qk_->ext_load(qk_, U"qkexml", 6, 0));
    ASSERT_NE(ext_, nullptr);
    journal_ = qk_->journal_create(qk_, nullptr, "xml test");
    ASSERT_NE(journal_, nullptr);
    log_lines = &log_;
    zok_out_sink(capture, nullptr);
  }
  // The sink is detached first. Parsers are released before the journal they post to, and the
  // extension goes last.
  void TearDown() override {
    zok_out_sink(nullptr, nullptr);
    log_lines = nullptr;
    for (qk_xml_parser* p : parsers_) method<qk_xmlp_release_fn>(p->methods, QK_XMLP_RELEASE)(p);
    method<qk_jnl_release_fn>(journal_->methods, QK_M_RELEASE)(journal_);
    EXPECT_EQ(method<qk_ext_release_fn>(ext_->methods, QK_EXT_RELEASE)(ext_), 0);
  }

  // The name "P" prefixes each journal line the parser posts. Both encodings default to 20, UTF-8.
  // Only parsers that were created are kept for release.
  qk_xml_parser* make(void* user, int64_t text_encoding = 20, int64_t callback_encoding = 20) {
    auto create = method<qk_xml_create_fn>(ext_->methods, QK_XML_CREATE);
    qk_xml_parser* p = create(ext_, "P", journal_, user, text_encoding, callback_encoding);
    if (p) parsers_.push_back(p);
    return p;
  }
  // final 1 marks the last piece; with 0 the parser waits for more text.
  static int parse(qk_xml_parser* p, const std::string& text, int32_t final = 1) {
    return method<qk_xmlp_parse_fn>(p->methods, QK_XMLP_PARSE)(p, text.data(), text.size(), final);
  }

  qk_handle* qk_ = nullptr;
  qk_extension* ext_ = nullptr;
  qk_journal* journal_ = nullptr;
  std::vector<std::string> log_;
  std::vector<qk_xml_parser*> parsers_;
};

// xsi is bound by xmlns:xsi, and xsi:nil with "true" or "1" marks nil, while "false" or an unbound
// x: prefix does not. S mixes an entity reference, CDATA and a character reference.
const char* const kText =
    "<L xmlns:xsi=\"u\">\n"
    "  <N n=\"a\" xsi:nil=\"true\"/><N xsi:nil=\"1\"/><N xsi:nil=\"false\"/><N x:nil=\"true\"/>\n"
    "  <S n='q&quot;'>x &amp; y<![CDATA[ <in> ]]>&#x41;</S><E></E>\n"
    "</L>";

// Whitespace between elements is reported as text. Inside S, the pieces join into "x & y <in> A",
// where &#x41; is A. xsi:nil stays in the attribute list.
const std::vector<std::string> kEvents = {
    "start L xmlns:xsi=u", "text \n  ",
    "start N nil n=a xsi:nil=true", "end N",
    "start N nil xsi:nil=1", "end N",
    "start N xsi:nil=false", "end N",
    "start N x:nil=true", "end N", "text \n  ",
    "start S n=q\"", "text x & y <in> A", "end S",
    "start E", "end E", "text \n",
    "end L"};

TEST_F(XmlExtension, CallsTheRoutinesInTheUserData) {
  events e;
  qk_xml_parser* p = make(&e);
  ASSERT_NE(p, nullptr);
  // A successful parse posts nothing to the journal or the log.
  EXPECT_EQ(parse(p, kText), 0);
  EXPECT_EQ(e.seen, kEvents);
  EXPECT_TRUE(journal_lines(journal_).empty());
  EXPECT_TRUE(log_.empty());
  // A parse that ended takes no more text.
  EXPECT_EQ(parse(p, "<L/>"), static_cast<int>(QK_INVALID));
}

TEST_F(XmlExtension, TextsInPieces) {
  const std::string text = kText;
  // Splitting the text at any of these cuts, for example after the first "<", must give the same
  // events as one whole parse. Encoding 0 is also accepted for both sides.
  for (size_t cut : {size_t{1}, size_t{20}, size_t{63}, text.size() - 1}) {
    events e;
    qk_xml_parser* p = make(&e, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(parse(p, text.substr(0, cut), 0), 0) << cut;
    EXPECT_EQ(parse(p, text.substr(cut), 1), 0) << cut;
    EXPECT_EQ(e.seen, kEvents) << cut;
  }
  // Without user data the text is only checked.
  qk_xml_parser* bare = make(nullptr);
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(parse(bare, kText), 0);
}

TEST_F(XmlExtension, MalformedTextsNameThePlace) {
  struct failing {
    const char* text;
    const char* line;
  } cases[] = {
      {"<L>\n  <N></S>\n</L>", "P: mismatched tag at line 2, column 8."},
      {"<L>", "P: no element found at line 1, column 4."},
      {"", "P: no element found at line 1, column 1."},
      {"<L/><L/>", "P: junk after document element at line 1, column 5."},
      {"<L a='1' a='2'/>", "P: duplicate attribute at line 1, column 10."},
      {"<L>\xff</L>", "P: not well-formed (invalid token) at line 1, column 4."},
  };
  for (const failing& c : cases) {
    SCOPED_TRACE(c.text);
    events e;
    qk_xml_parser* p = make(&e);
    log_.clear();
    EXPECT_EQ(parse(p, c.text), static_cast<int>(QK_XML_MALFORMED));
    EXPECT_EQ(journal_lines(journal_), std::vector<std::string>{c.line});
    EXPECT_EQ(log_, std::vector<std::string>{std::string("ERROR: ") + c.line});
    // After a failure the parse has ended, so more text gives QK_INVALID and posts its own line.
    EXPECT_EQ(parse(p, "<L/>"), static_cast<int>(QK_INVALID));
    EXPECT_EQ(journal_lines(journal_),
              std::vector<std::string>{"P: the parse has ended; no more text is taken."});
  }
}

TEST_F(XmlExtension, ARoutineStopsTheParse) {
  events e;
  e.refuse_start = 2;
  e.status = static_cast<int>(0x80001234u);
  qk_xml_parser* p = make(&e);
  EXPECT_EQ(parse(p, "<L>\n <A/><B/><C/></L>"), e.status);
  // Nothing is handed over after the refusal.
  EXPECT_EQ(e.seen, (std::vector<std::string>{"start L", "text \n ", "start A"}));
  EXPECT_EQ(journal_lines(journal_),
            std::vector<std::string>{
                "P: a handler stopped the parse with status 0x80001234 at line 2, column 2."});
}

TEST_F(XmlExtension, EncodingsOffered) {
  events e;
  // 0 and 20 are accepted as encodings, and TextsInPieces uses 0 for both. 30 as the text encoding
  // or 1 as the routine encoding gives null with a journal line for each.
  EXPECT_NE(make(&e, 20, 20), nullptr);
  EXPECT_NE(make(&e, 0, 20), nullptr);
  EXPECT_EQ(make(&e, 30, 20), nullptr);
  EXPECT_EQ(make(&e, 20, 1), nullptr);
  EXPECT_EQ(journal_lines(journal_),
            (std::vector<std::string>{"P: encoding 30 is not offered; the parser takes UTF-8 (20).",
                                      "P: encoding 1 is not offered; the parser takes UTF-8 (20)."}));
  // A text that declares another encoding is read as UTF-8 when 20 is asked.
  qk_xml_parser* p = make(&e, 20, 20);
  // C3 A9 arrives as those same two bytes, so the declared ISO-8859-1 was not used.
  EXPECT_EQ(parse(p, "<?xml version='1.0' encoding='ISO-8859-1'?><L>\xc3\xa9</L>"), 0);
  EXPECT_EQ(e.seen.back(), "end L");
  EXPECT_EQ(e.seen[e.seen.size() - 2], "text \xc3\xa9");
}

TEST_F(XmlExtension, NeverReadsOutside) {
  // Each text points at this file through an external general entity, an external DTD subset, or
  // an external parameter entity. The parse result is not checked; only the marker must never
  // reach a routine.
  const std::string secret = std::filesystem::temp_directory_path() / "zok_qkexml_secret.txt";
  std::ofstream(secret) << "SECRET";
  const std::string texts[] = {
      "<!DOCTYPE L [<!ENTITY e SYSTEM \"" + secret + "\">]><L>&e;</L>",
      "<!DOCTYPE L SYSTEM \"" + secret + "\"><L/>",
      "<!DOCTYPE L [<!ENTITY % p SYSTEM \"" + secret + "\"> %p;]><L/>",
  };
  for (const std::string& t : texts) {
    events e;
    qk_xml_parser* p = make(&e);
    parse(p, t);
    for (const std::string& s : e.seen) EXPECT_EQ(s.find("SECRET"), std::string::npos) << t;
  }
  std::filesystem::remove(secret);
}

// An entity whose text would come from outside is refused by its name, at
// its declaration or, when its declaration was not read, at the reference;
// expat alone would drop the reference and leave the element empty.
TEST_F(XmlExtension, EntitiesFromOutsideAreRefusedByName) {
  struct refused {
    const char* text;
    const char* line;
    std::vector<std::string> seen;  // what the routines were handed first
  } cases[] = {
      {"<!DOCTYPE L [<!ENTITY x SYSTEM \"/etc/hostname\">]>\n<L><S>&x;</S></L>",
       "P: external entity \"x\" refused at line 1, column 47.", {}},
      {"<!DOCTYPE L [<!ENTITY % p PUBLIC \"-//p\" \"p.dtd\">]><L/>",
       "P: external entity \"p\" refused at line 1, column 48.", {}},
      {"<!DOCTYPE L [<!NOTATION n SYSTEM \"n\"><!ENTITY u SYSTEM \"u\" NDATA n>]><L/>",
       "P: external entity \"u\" refused at line 1, column 66.", {}},
      {"<!DOCTYPE L SYSTEM \"l.dtd\">\n<L><S>&x;</S></L>",
       "P: undeclared entity \"x\" refused at line 2, column 7.", {"start L", "start S"}},
      {"<!DOCTYPE L [%p; <!ENTITY y \"in\">]>\n<L>&y;</L>",
       "P: undeclared entity \"y\" refused at line 2, column 4.", {"start L"}},
  };
  for (const refused& c : cases) {
    SCOPED_TRACE(c.text);
    events e;
    qk_xml_parser* p = make(&e);
    log_.clear();
    EXPECT_EQ(parse(p, c.text), static_cast<int>(QK_XML_MALFORMED));
    EXPECT_EQ(e.seen, c.seen);
    EXPECT_EQ(journal_lines(journal_), std::vector<std::string>{c.line});
    EXPECT_EQ(log_, std::vector<std::string>{std::string("ERROR: ") + c.line});
  }
  // Entities declared in the text are read as ever.
  events e;
  qk_xml_parser* p = make(&e);
  // z expands to "&y;!", so the text is "in!".
  EXPECT_EQ(parse(p, "<!DOCTYPE L [<!ENTITY y \"in\"><!ENTITY z \"&y;!\">]><L>&z;</L>"), 0);
  EXPECT_EQ(e.seen, (std::vector<std::string>{"start L", "text in!", "end L"}));
}

// Entities that expand without bound are stopped by expat's protection.
TEST_F(XmlExtension, EntityAmplificationIsRefused) {
  // Each level names the one below ten times.
  std::string t = "<!DOCTYPE L [<!ENTITY a0 \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\">";
  // Each a(k) holds ten references to a(k-1), so a9 would expand to 10^9 copies of a0. The single
  // journal line must name amplification.
  for (int k = 1; k < 10; ++k) {
    std::string body;
    for (int r = 0; r < 10; ++r) body += "&a" + std::to_string(k - 1) + ";";
    t += "<!ENTITY a" + std::to_string(k) + " \"" + body + "\">";
  }
  t += "]><L>&a9;</L>";
  // No user data, so only the journal is checked.
  qk_xml_parser* p = make(nullptr);
  EXPECT_EQ(parse(p, t), static_cast<int>(QK_XML_MALFORMED));
  const std::vector<std::string> lines = journal_lines(journal_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("amplification"), std::string::npos) << lines[0];
}

TEST_F(XmlExtension, UnsupportedMethodsAndNullArguments) {
  // Slot 4 of the extension table answers QK_UNSUPPORTED. Parsing with a null parser or null text,
  // and releasing null, give QK_INVALID.
  auto other = method<uint32_t (*)(qk_extension*)>(ext_->methods, 4);
  EXPECT_EQ(other(ext_), QK_UNSUPPORTED);
  qk_xml_parser* p = make(nullptr);
  auto parse_fn = method<qk_xmlp_parse_fn>(p->methods, QK_XMLP_PARSE);
  EXPECT_EQ(parse_fn(nullptr, "<L/>", 4, 1), static_cast<int>(QK_INVALID));
  EXPECT_EQ(parse_fn(p, nullptr, 4, 1), static_cast<int>(QK_INVALID));
  EXPECT_EQ(method<qk_xmlp_release_fn>(p->methods, QK_XMLP_RELEASE)(nullptr),
            static_cast<int>(QK_INVALID));
}

}  // namespace
