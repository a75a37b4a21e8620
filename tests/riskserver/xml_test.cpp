// XML text to and from host lists: the written form, round trips of every
// item kind, the reading rules, malformed texts, cycles and the depth limit,
// failures of the buffer's growth, and what is left behind.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lists/internal.h"
#include "riskserver/server_test_util.h"
#include "zok/host.h"
#include "zok/list.h"
#include "zok/qk.h"
#include "zok/riskserver.h"
#include "test_hooks.h"

namespace {

// Root start tag that declares the xsi namespace. The reading tests append items and a closing
// "</L>" to it. Under such a root the items go straight into the target; a root without the
// declaration becomes one unnamed sublist, as ReadingRules checks.
constexpr const char* kXsi = R"(<L xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)";

// Makes an empty local list. EXPECT_EQ is used rather than ASSERT_EQ because ASSERT cannot return
// from a function that yields a value: a failure is recorded and the test goes on.
host_list* new_list() {
  host_list* l = nullptr;
  EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_LOCAL), SL_OK);
  return l;
}

// Builds a list from the JSON form, streaming the parser's error text on failure. The caller owns
// the result; tests pass it through keep so TearDown frees it.
host_list* from_json(const std::string& text) {
  host_list* l = new_list();
  std::string err;
  EXPECT_EQ(zok::lists::from_json(l, text, "test", err), SL_OK) << err;
  return l;
}

// Numbers are compared by bit pattern. That separates -0.0 from 0 and tells missing-value patterns
// apart, and a NaN still equals itself, none of which == on doubles would do.
uint64_t bits(double d) { return std::bit_cast<uint64_t>(d); }

// A list as text: each item's name, type and value; sublists in brackets,
// with "(cycle)" for a list already on the path.  With `as_read`, the form
// xml2sl gives back: numeric kinds as N (missing values all as "."), text
// kinds as C, O as L, and a missing sublist as an empty one.
std::string describe(host_list* l, bool as_read, std::vector<int64_t> path = {}) {
  // A null list prints "[]", the same as an empty one. That is how a missing sublist and an empty
  // one describe alike in the read form.
  if (!l) return "[]";
  // The path is taken by value, so each branch carries only its own ancestors. A list that appears
  // twice side by side is described twice, and only a list that holds itself is marked "(cycle)".
  path.push_back(l->id);
  std::string s = "[";
  for (const host_list_item* it = l->first; it; it = it->next) {
    s += "<" + std::string(it->name.text ? it->name.text : "", size_t(it->name.length)) + ">";
    // The printed type may be remapped, but the branches below test it->type, so the value is
    // always rendered by the item's real kind.
    char type = it->type;
    if (as_read) {
      if (zok::lists::is_text(type)) type = 'C';
      if (zok::lists::is_numeric(type)) type = 'N';
      if (type == 'O') type = 'L';
    }
    s += type;
    s += "=";
    if (zok::lists::is_text(it->type)) {
      s += "\"" + std::string(it->text, size_t(it->text_length)) + "\"";
    } else if (zok::lists::is_numeric(it->type)) {
      double d = 0;
      EXPECT_EQ(slgetnv(it, &d), SL_OK);
      // In the read form every missing number becomes the '.' pattern, since the special missing
      // kinds are compared as one.
      if (as_read && host_is_missing(d)) d = host_missing_values[static_cast<unsigned char>('.')];
      s += std::to_string(bits(d));
    } else {
      // The item holds a list id; slistp turns it into the list, or null when no live list has
      // that id.
      host_list* sub = slistp(it->value.list, nullptr);
      bool cycle = false;
      for (int64_t id : path) cycle |= sub && id == sub->id;
      s += cycle ? "(cycle)" : describe(sub, as_read, path);
    }
    s += " ";
  }
  return s + "]";
}

// Each test gets a fresh pool and target. lists_at_start_ is taken after the target is made, so
// NothingLeftBehind can compare live counts with the target still alive.
class XmlLists : public ::testing::Test {
 protected:
  void SetUp() override {
    qk_handle* qk = qk_host_handle();
    pool_ = qk->pool_create(qk, nullptr, nullptr, "XML TEST");
    ASSERT_NE(pool_, nullptr);
    target_ = new_list();
    lists_at_start_ = zok_list_live();
  }
  void TearDown() override {
    // Lists are freed by id, not by pointer, because freeing one list may already have freed
    // another that was kept. The target goes last, then the pool.
    for (int64_t id : made_) slfree(id, 1, nullptr);
    slfree(target_->id, 1, nullptr);
    pool_->ops->destroy(pool_);
  }

  // Records the list for TearDown and passes it through, so it can wrap a call inline.
  host_list* keep(host_list* l) {
    made_.push_back(l->id);
    return l;
  }

  // A zeroed writer sharing the fixture's pool, owner and target; its buffer, used and capacity
  // start empty.
  sl2xml_writer writer() {
    sl2xml_writer w{};
    w.pool = pool_;
    w.owner = &owner_;
    w.target = target_;
    w.target_id = target_->id;
    return w;
  }

  // The text sl2xml writes, with its result in *rc.
  std::string write(host_list* l, int32_t depth, int32_t* rc = nullptr) {
    // sl2xml appends to the writer's buffer. It is copied by its used length and then released to
    // the pool, so no block outlives the call.
    sl2xml_writer w = writer();
    const int32_t r = sl2xml(&w, l, depth);
    if (rc) *rc = r;
    std::string out(w.buffer ? w.buffer : "", w.used);
    if (w.buffer) pool_->ops->release(pool_, w.buffer);
    return out;
  }

  // xml2sl reads into the writer's target; its return value, 0 on success and 1 on failure, is
  // passed back.
  int32_t read(const std::string& text) {
    sl2xml_writer w = writer();
    return xml2sl(&w, text.c_str());
  }

  qk_pool* pool_ = nullptr;
  sl2xml_owner owner_{nullptr};
  host_list* target_ = nullptr;
  int64_t lists_at_start_ = 0;
  std::vector<int64_t> made_;  // ids: a list may go with another
};

// At depth 1 the list itself is written as a root <L> two spaces in, its items two spaces further.
// A text is wrapped in CDATA, and an empty sublist becomes a self-closing element with xsi:nil.
TEST_F(XmlLists, WritesTheExampleExactly) {
  host_list* l = keep(new_list());
  host_list* sub = keep(new_list());
  ASSERT_EQ(slinsd(l, 2.5, -1, "x", 1), SL_OK);
  ASSERT_EQ(slinsc(l, "abc", 3, -1, "s", 1), SL_OK);
  ASSERT_EQ(slinsl(l, sub->id, -1, "sub", 3), SL_OK);
  int32_t rc = -1;
  EXPECT_EQ(write(l, 1, &rc),
            "  <L>\n"
            "    <N n=\"x\">2.5</N>\n"
            "    <S n=\"s\"><![CDATA[abc]]></S>\n"
            "    <L n=\"sub\" xsi:nil=\"true\" />\n"
            "  </L>\n");
  EXPECT_EQ(rc, 0);
}

// An empty list yields a nil element only at depth 1; at other depths it yields nothing, still
// with result 0.
TEST_F(XmlLists, EmptyListsAndDepths) {
  host_list* empty = keep(new_list());
  int32_t rc = -1;
  EXPECT_EQ(write(empty, 1, &rc), "  <L xsi:nil=\"true\" />\n");
  EXPECT_EQ(rc, 0);
  for (int32_t depth : {0, 2, 5}) {
    EXPECT_EQ(write(empty, depth, &rc), "") << depth;
    EXPECT_EQ(rc, 0);
  }
  host_list* one = keep(from_json(R"({"items": [{"name": "a", "value": 1}]})"));
  // At depths other than 1 only the items are written, indented by depth+1 levels of two spaces:
  // depth 0 gives 2 spaces, depth 3 gives 8.
  EXPECT_EQ(write(one, 0, &rc), "  <N n=\"a\">1</N>\n");
  EXPECT_EQ(write(one, 3, &rc), "        <N n=\"a\">1</N>\n");
  // A negative depth, a null list or a null writer fails with 1 and writes nothing.
  EXPECT_EQ(write(one, -1, &rc), "");
  EXPECT_EQ(rc, 1);
  sl2xml_writer w = writer();
  EXPECT_EQ(sl2xml(&w, nullptr, 1), 1);
  EXPECT_EQ(sl2xml(nullptr, one, 1), 1);
  // pushIndent writes two spaces per level, so 3 gives six spaces; a negative level fails.
  EXPECT_EQ(pushIndent(&w, -1), 1);
  EXPECT_EQ(pushIndent(&w, 3), 0);
  EXPECT_EQ(std::string(w.buffer, w.used), "      ");
  // pushIndent allocated the buffer, so the test releases it itself.
  pool_->ops->release(pool_, w.buffer);
}

// Texts and names are written so that a parser gives them back as they were.
TEST_F(XmlLists, NamesAndTextsAreEscaped) {
  host_list* l = keep(new_list());
  // The name is 8 bytes and the text 7. In the expected output the text's "]]>" is split across
  // two CDATA sections, and the carriage return is written as &#13; outside CDATA, since XML
  // parsers turn a raw CR into a line feed. In the name, the tab and newline become character
  // references because attribute normalization would turn them into spaces; the apostrophe stays,
  // as the value is in double quotes.
  ASSERT_EQ(slinsc(l, "a]]>b\rc", 7, -1, "q\"<&>\t\n'", 8), SL_OK);
  EXPECT_EQ(write(l, 0),
            "  <S n=\"q&quot;&lt;&amp;&gt;&#9;&#10;'\">"
            "<![CDATA[a]]]]><![CDATA[>b]]>&#13;<![CDATA[c]]></S>\n");
}

struct round_trip_case {
  const char* label;
  const char* json;
};

// JSON fixtures. In the sharing case the item marked "list" and the item with the matching "ref"
// hold the same sublist. The numbers include the smallest subnormal, -0.0 and the largest negative
// double, to check that values come back bit for bit.
const round_trip_case round_trips[] = {
    {"every item type",
     R"({"items": [{"name": "c", "type": "C", "value": "text"}, {"name": "p", "type": "P", "value": "a/b"},
        {"name": "d", "type": "$", "value": "$1.00"}, {"name": "t", "type": "T", "value": "long"},
        {"name": "n", "type": "N", "value": 2.5}, {"name": "h", "type": "#", "value": -7},
        {"name": "i", "type": "I", "value": 9007199254740992}, {"name": "s", "type": "S", "value": -32768},
        {"name": "b", "type": "B", "value": 255},
        {"name": "l", "type": "L", "items": [{"value": 1}]},
        {"name": "o", "type": "O", "items": [{"value": "x"}]}]})"},
    {"empty texts, empty and missing sublists",
     R"({"items": [{"name": "e", "value": ""}, {"value": ""}, {"name": "el", "items": []},
        {"name": "ml", "type": "L", "value": null}, {"type": "O", "value": null}]})"},
    {"missing and special missing numbers",
     R"({"items": [{"name": "dot", "type": "N", "value": "."}, {"name": "u", "type": "N", "value": "._"},
        {"name": "a", "type": "N", "value": ".A"}, {"name": "z", "type": "N", "value": ".Z"}]})"},
    {"names",
     R"({"items": [{"name": "<a>&\"'", "value": 1}, {"name": "   lead", "value": 2},
        {"name": "déjà vu €", "value": 3}, {"name": "tab\tand\nline\r", "value": 4},
        {"value": "no name"}]})"},
    {"texts",
     R"({"items": [{"value": "]]>"}, {"value": "a]]>b]]]]>c"}, {"value": "line1\nline2\n"},
        {"value": "crlf\r\nand cr\r"}, {"value": "x &lt; y & z <b>"}, {"value": "  blanks around  "},
        {"value": "ünïcödé 日本 𝄞"}, {"value": "\t"}]})"},
    {"numbers",
     R"({"items": [{"value": 0.3333333333333333}, {"value": 1e-300}, {"value": 5e-324},
        {"value": -1.7976931348623157e308}, {"value": 123456789.123456}, {"value": -0.0},
        {"value": 0}, {"value": 1e22}, {"type": "N", "value": "Infinity"},
        {"type": "N", "value": "-Infinity"}]})"},
    {"nesting and sharing",
     R"({"items": [{"name": "a", "list": 2, "items": [{"name": "b", "items": [{"name": "c", "items": [{"value": 1}]}]}]},
        {"name": "again", "ref": 2}]})"},
};

TEST_F(XmlLists, RoundTripsAtDepthsOneAndThree) {
  for (const round_trip_case& c : round_trips) {
    SCOPED_TRACE(c.label);
    host_list* l = keep(from_json(c.json));
    // The expected form uses as_read while the result is described as read. The reader makes only
    // N, C and L items, so this checks that mapping and the values together.
    const std::string want = describe(l, true);

    int32_t rc = -1;
    const std::string whole = write(l, 1, &rc);
    ASSERT_EQ(rc, 0);
    // The target is not cleared between cases: xml2sl clears it first, so a count of 1 holds on
    // each pass.
    ASSERT_EQ(read(whole), 0) << whole;
    // The root element becomes one unnamed sublist of the target.
    ASSERT_EQ(target_->count, 1);
    EXPECT_EQ(target_->first->name.length, 0);
    EXPECT_EQ(describe(slistp(target_->first->value.list, nullptr), false), want) << whole;

    // Items alone, under a root that declares the namespace: they go
    // straight into the target.
    const std::string items = write(l, 3, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(read(kXsi + std::string("\n") + items + "</L>\n"), 0) << items;
    EXPECT_EQ(describe(target_, false), want) << items;
  }
}

// A number that is not missing and not a number (a NaN of another pattern)
// comes back as a NaN that is still not missing.
TEST_F(XmlLists, NotANumberThatIsNotMissing) {
  host_list* l = keep(new_list());
  // A quiet NaN is not one of the missing patterns here. The test checks that it is written as
  // "NaN" and read back as a NaN that is still not missing.
  ASSERT_EQ(slinsd(l, std::numeric_limits<double>::quiet_NaN(), -1, "q", 1), SL_OK);
  const std::string text = write(l, 0);
  EXPECT_EQ(text, "  <N n=\"q\">NaN</N>\n");
  ASSERT_EQ(read(kXsi + text + "</L>"), 0);
  double d = 0;
  ASSERT_EQ(slitmd(target_, 1, &d), SL_OK);
  EXPECT_TRUE(std::isnan(d));
  EXPECT_FALSE(host_is_missing(d));
}

struct reading_case {
  const char* label;
  std::string text;
  const char* json;  // what the target holds
};

// Each case reads into the cleared target and compares the result with a list built from JSON.
// Elements are chosen by first letter, and unknown elements add nothing themselves but their
// children are still read. Number content is trimmed while text keeps its blanks. Entity
// references, character references and CDATA pieces join into one text, and a nil text is empty
// whatever its content.
TEST_F(XmlLists, ReadingRules) {
  const reading_case cases[] = {
      {"root with xmlns:xsi", std::string(kXsi) + R"(<N n="a">1</N></L>)",
       R"({"items": [{"name": "a", "value": 1}]})"},
      {"root without it", R"(<L><N n="a">1</N></L>)",
       R"({"items": [{"items": [{"name": "a", "value": 1}]}]})"},
      {"a nil list then a sibling",
       std::string(kXsi) + R"(<L n="a" xsi:nil="true"/><N n="b">2</N></L>)",
       R"({"items": [{"name": "a", "items": []}, {"name": "b", "value": 2}]})"},
      {"a nil child then the parent's sibling",
       std::string(kXsi) + R"(<L n="p"><N n="c" xsi:nil="true"/></L><N n="d">4</N></L>)",
       R"({"items": [{"name": "p", "items": [{"name": "c", "type": "N", "value": "."}]},
          {"name": "d", "value": 4}]})"},
      {"a nil list inside a list",
       std::string(kXsi) + R"(<L n="p"><L n="q" xsi:nil="true"/><N n="r">1</N></L><N n="s">2</N></L>)",
       R"({"items": [{"name": "p", "items": [{"name": "q", "items": []}, {"name": "r", "value": 1}]},
          {"name": "s", "value": 2}]})"},
      {"Num, Link and Str by their first letter",
       std::string(kXsi) + R"(<Link n="l"><Num n="a">7</Num><Str n="b">t</Str></Link></L>)",
       R"({"items": [{"name": "l", "items": [{"name": "a", "value": 7}, {"name": "b", "value": "t"}]}]})"},
      {"other letters add nothing",
       std::string(kXsi) + R"(<X n="x">5</X><item n="y"><N n="z">6</N></item><n>7</n></L>)",
       R"({"items": [{"name": "z", "value": 6}]})"},
      {"white space between and around",
       std::string(kXsi) + "\n  <N n=\"a\">\n   2.5  \n</N>\n\t<S n=\"b\">  two  words </S>\n  <N n=\"e\"> </N>\n</L>\n",
       R"({"items": [{"name": "a", "value": 2.5}, {"name": "b", "value": "  two  words "},
          {"name": "e", "value": 0}]})"},
      {"texts in pieces", std::string(kXsi) + "<S>x &lt; y &#x263A; <![CDATA[a\nb]]>\nc</S></L>",
       R"({"items": [{"value": "x < y ☺ a\nb\nc"}]})"},
      {"missing-value notations and a nil text",
       std::string(kXsi) + R"(<N>.B</N><N>.</N><S xsi:nil="true">ignored</S></L>)",
       R"({"items": [{"type": "N", "value": ".B"}, {"type": "N", "value": "."}, {"value": ""}]})"},
      {"an element inside a text ends it",
       std::string(kXsi) + R"(<S n="s">ab<N n="n">1</N>cd</S></L>)",
       R"({"items": [{"name": "s", "value": "ab"}, {"name": "n", "value": 1}]})"},
      {"the last n attribute names the item",
       std::string(kXsi) + R"(<N n="first" name="second">1</N></L>)",
       R"({"items": [{"name": "second", "value": 1}]})"},
  };
  for (const reading_case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(read(c.text), 0) << c.text;
    // Kept so that TearDown frees each expected list.
    host_list* want = keep(from_json(c.json));
    EXPECT_EQ(describe(target_, false), describe(want, false)) << c.text;
  }
}

struct malformed_case {
  const char* label;
  std::string text;
  const char* json;   // what the target holds: what preceded the error
  const char* where;  // the place named in the message
};

TEST_F(XmlLists, MalformedTextsKeepWhatPrecededTheError) {
  const malformed_case cases[] = {
      {"unclosed", std::string(kXsi) + "\n<N n=\"a\">1</N>\n", R"({"items": [{"name": "a", "value": 1}]})",
       "XML2SLParser: no element found at line 3, column 1."},
      {"mismatched", std::string(kXsi) + "<N n=\"a\">1</N>\n<S n=\"b\">x</T></L>",
       R"({"items": [{"name": "a", "value": 1}, {"name": "b", "value": ""}]})",
       "XML2SLParser: mismatched tag at line 2, column 13."},
      {"not a number", std::string(kXsi) + "<N n=\"a\">1</N><N n=\"b\">abc</N><N n=\"c\">3</N></L>",
       R"({"items": [{"name": "a", "value": 1}, {"name": "b", "value": 0}]})", "line 1, column "},
      {"text after the root", "<L><N>1</N></L>junk", R"({"items": [{"items": [{"value": 1}]}]})",
       "XML2SLParser: junk after document element at line 1, column 16."},
      {"empty", "", R"({"items": []})", "XML2SLParser: no element found at line 1, column 1."},
      {"an undefined entity", "<L><S>&nbsp;</S></L>", R"({"items": [{"items": [{"value": ""}]}]})",
       "undefined entity at line 1, column 7."},
  };
  for (const malformed_case& c : cases) {
    SCOPED_TRACE(c.label);
    // Collects log lines for the contains check below.
    LogLines log;
    EXPECT_EQ(read(c.text), 1);
    host_list* want = keep(from_json(c.json));
    EXPECT_EQ(describe(target_, false), describe(want, false));
    EXPECT_TRUE(log.contains(c.where)) << testing::PrintToString(log.lines());
  }
}

// External entities are never read, whatever the text asks: a text that
// declares one is refused by the entity's name before any item is made.
TEST_F(XmlLists, ExternalEntitiesAreNotRead) {
  // The document declares an entity naming a file. The read must fail on the declaration itself,
  // leaving the target empty.
  const std::string text = "<!DOCTYPE L [<!ENTITY e SYSTEM \"/etc/hostname\">]>\n<L><S>&e;</S></L>";
  LogLines log;
  EXPECT_EQ(read(text), 1);
  EXPECT_EQ(target_->count, 0);
  EXPECT_TRUE(log.contains("XML2SLParser: external entity \"e\" refused at line 1, column 47."))
      << testing::PrintToString(log.lines());
}

// A list that refers back to itself, directly or three levels down, fails with 1 and a log line. A
// list shared by two items is not a cycle and is written in full under each name.
TEST_F(XmlLists, CyclesAreRefusedAndSharedListsWrittenEachTime) {
  host_list* self = keep(from_json(R"({"items": [{"name": "me", "ref": 1}]})"));
  host_list* indirect = keep(from_json(R"({"items": [{"items": [{"items": [{"ref": 1}]}]}]})"));
  for (host_list* l : {self, indirect}) {
    LogLines log;
    int32_t rc = -1;
    // Only the result and the log matter; the text is dropped.
    write(l, 1, &rc);
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(log.contains("holds itself through its sublists"));
  }
  host_list* shared = keep(from_json(
      R"({"items": [{"name": "a", "list": 2, "items": [{"value": 1}]}, {"name": "b", "ref": 2}]})"));
  int32_t rc = -1;
  EXPECT_EQ(write(shared, 0, &rc),
            "  <L n=\"a\">\n    <N>1</N>\n  </L>\n"
            "  <L n=\"b\">\n    <N>1</N>\n  </L>\n");
  EXPECT_EQ(rc, 0);
}

// A chain of `levels` lists, the innermost holding one number.
host_list* chain(int levels) {
  // Only the root is returned, each level's list holding the next.
  host_list* root = new_list();
  host_list* at = root;
  for (int k = 1; k < levels; ++k) {
    host_list* next = new_list();
    EXPECT_EQ(slinsl(at, next->id, -1, nullptr, 0), SL_OK);
    at = next;
  }
  EXPECT_EQ(slinsd(at, 1.0, -1, nullptr, 0), SL_OK);
  return root;
}

// Bare nested <L> elements with no namespace root, so the outermost becomes an unnamed sublist.
std::string nested(int elements) {
  std::string s;
  for (int k = 0; k < elements; ++k) s += "<L>";
  for (int k = 0; k < elements; ++k) s += "</L>";
  return s;
}

// A chain exactly at the limit writes and reads back unchanged; one more level fails to write, as
// does starting the deepest chain at depth SL2XML_MAX_DEPTH + 1, so the start depth counts toward
// the limit. The reader takes one more element level than the writer's list limit and fails one
// beyond that.
TEST_F(XmlLists, DepthLimitBothWays) {
  int32_t rc = -1;
  host_list* deepest = keep(chain(SL2XML_MAX_DEPTH));
  const std::string text = write(deepest, 1, &rc);
  ASSERT_EQ(rc, 0);
  ASSERT_EQ(read(text), 0);
  EXPECT_EQ(describe(slistp(target_->first->value.list, nullptr), false), describe(deepest, false));

  LogLines log;
  write(keep(chain(SL2XML_MAX_DEPTH + 1)), 1, &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_TRUE(log.contains("nested more than 100 deep"));
  write(deepest, SL2XML_MAX_DEPTH + 1, &rc);
  EXPECT_EQ(rc, 1);

  EXPECT_EQ(read(nested(SL2XML_MAX_DEPTH + 1)), 0);
  EXPECT_EQ(read(nested(SL2XML_MAX_DEPTH + 2)), 1);
  EXPECT_TRUE(log.contains("nested more than 101 deep"));
}

TEST_F(XmlLists, TextsXmlCannotCarryAreRefused) {
  // Control characters, a NUL, and byte sequences that are not well-formed UTF-8 or not XML
  // characters. The lengths are given because the embedded NUL would end a strlen.
  const char* bad[] = {"\x01", "a\x00b", "\xff", "\xc0\xaf", "\xed\xa0\x80", "\xef\xbf\xbe", "\xe2\x82"};
  const size_t length[] = {1, 3, 1, 2, 3, 3, 2};
  for (size_t k = 0; k < std::size(bad); ++k) {
    SCOPED_TRACE(k);
    host_list* text = keep(new_list());
    // Each bad string is tried once as a text and once as a name; either makes the whole write
    // fail.
    ASSERT_EQ(slinsc(text, bad[k], int32_t(length[k]), -1, "ok", 2), SL_OK);
    host_list* name = keep(new_list());
    ASSERT_EQ(slinsd(name, 1, -1, bad[k], int32_t(length[k])), SL_OK);
    int32_t rc = -1;
    write(text, 1, &rc);
    EXPECT_EQ(rc, 1);
    write(name, 1, &rc);
    EXPECT_EQ(rc, 1);
  }
}

// Nothing is left in the writer's pool and no list is left alive, after a
// conversion that succeeded, one that failed and one whose parser could not
// be made.
TEST_F(XmlLists, NothingLeftBehind) {
  EXPECT_EQ(zok_qk_pool_live_blocks(pool_), 0);
  // One text that reads fully, one cut off with lists open, and one past the depth limit. After
  // each, the pool must hold no blocks, and clearing the target with SL_CLEAR_FREE must bring the
  // live list count back.
  const std::string texts[] = {std::string(kXsi) + "<L><L><S>deep text</S></L></L><N>1</N></L>",
                               "<L><L><L><S>open",  // stops with three lists open
                               nested(SL2XML_MAX_DEPTH + 2)};
  for (const std::string& t : texts) {
    (void)read(t);
    EXPECT_EQ(zok_qk_pool_live_blocks(pool_), 0) << t;
    ASSERT_EQ(slclear(target_, SL_CLEAR_FREE, nullptr), SL_OK);
    EXPECT_EQ(zok_list_live(), lists_at_start_) << t;
  }
  // Blocking the extension makes parser creation fail: initXMLParser returns null and the read
  // fails with 1, still leaving nothing behind.
  zok_qk_ext_block("qkexml", 1);
  sl2xml_writer w = writer();
  EXPECT_EQ(initXMLParser(&w), nullptr);
  EXPECT_EQ(read("<L/>"), 1);
  zok_qk_ext_block("qkexml", 0);
  EXPECT_EQ(zok_qk_pool_live_blocks(pool_), 0);
  EXPECT_EQ(zok_list_live(), lists_at_start_);
  // A null parser is accepted by deleteXMLParser.
  deleteXMLParser(nullptr);
}

// The target is cleared first, the lists its items referred to freed.
TEST_F(XmlLists, TheTargetIsClearedFirst) {
  // Not kept: the read is expected to free it, as the slistp check below shows.
  host_list* old = new_list();
  ASSERT_EQ(slinsl(target_, old->id, -1, "old", 3), SL_OK);
  const int64_t old_id = old->id;
  ASSERT_EQ(read(std::string(kXsi) + "<N>1</N></L>"), 0);
  EXPECT_EQ(target_->count, 1);
  EXPECT_EQ(slistp(old_id, nullptr), nullptr);

  // A record and id that do not name the same live list are refused.
  sl2xml_writer w = writer();
  // The id now names a freed list, not the target record, so the read fails and the target keeps
  // its one item.
  w.target_id = old_id;
  EXPECT_EQ(xml2sl(&w, "<L/>"), 1);
  EXPECT_EQ(target_->count, 1);
}

// A pool over the kernel-layer pool whose resize fails from the n-th call on.
struct failing_pool {
  // The first member, so a qk_pool pointer to it can be cast back to the whole struct in the
  // static ops.
  qk_pool base;
  qk_pool* real;
  int resizes_left;
  static void* alloc(qk_pool* p, uint64_t size, uint64_t flags) {
    qk_pool* r = reinterpret_cast<failing_pool*>(p)->real;
    return r->ops->alloc(r, size, flags);
  }
  static void release(qk_pool* p, void* block) {
    qk_pool* r = reinterpret_cast<failing_pool*>(p)->real;
    r->ops->release(r, block);
  }
  // The real pool belongs to the fixture, which destroys it in TearDown.
  static void destroy(qk_pool*) {}
  // resizes_left counts down on each call, and the call fails once it was zero or less: with 1
  // allowed, the first resize passes and the second returns null.
  static void* resize(qk_pool* p, void* block, uint64_t size, uint64_t flags) {
    auto* self = reinterpret_cast<failing_pool*>(p);
    if (self->resizes_left-- <= 0) return nullptr;
    return self->real->ops->resize(self->real, block, size, flags);
  }
};
const qk_pool_ops failing_ops = {failing_pool::alloc, failing_pool::release, failing_pool::destroy,
                                 failing_pool::resize};

TEST_F(XmlLists, AFailedGrowthKeepsTheBuffer) {
  host_list* l = keep(new_list());
  // 200 named numbers, so writing needs several resizes of the buffer.
  for (int k = 0; k < 200; ++k) ASSERT_EQ(slinsd(l, k, -1, "value", 5), SL_OK);
  const std::string whole = write(l, 1);
  for (int allowed : {0, 1, 3}) {
    SCOPED_TRACE(allowed);
    failing_pool fp{{&failing_ops}, pool_, allowed};
    sl2xml_writer w = writer();
    w.pool = &fp.base;
    LogLines log;
    EXPECT_EQ(sl2xml(&w, l, 1), 1);
    EXPECT_TRUE(log.contains("ERROR: Memory error."));
    // What was written before the failure is still there.
    EXPECT_LE(w.used, w.capacity);
    // The buffer survives the failed growth, and its used part is a prefix of the full text.
    EXPECT_EQ(std::string(w.buffer ? w.buffer : "", w.used), whole.substr(0, w.used));
    if (allowed > 0) {
      EXPECT_GT(w.used, 0u);
    }
    // Released through the fixture's pool, which the failing pool delegates to.
    if (w.buffer) pool_->ops->release(pool_, w.buffer);
  }
  // A pool that cannot resize at all.
  qk_pool_ops no_resize = failing_ops;
  no_resize.resize = nullptr;
  failing_pool fp{{&no_resize}, pool_, 0};
  sl2xml_writer w = writer();
  w.pool = &fp.base;
  EXPECT_EQ(sl2xml(&w, l, 1), 1);
  // With no resize operation at all the write fails and no buffer is left.
  EXPECT_EQ(w.buffer, nullptr);
}

// Writing a long list grows the buffer a bounded number of times.
TEST_F(XmlLists, TheBufferGrowsGeometrically) {
  host_list* l = keep(new_list());
  // Each item line here is at least 20 bytes, so the text passes 400,000 bytes. It must be written
  // within 40 resizes, which growth by a fixed step could not do.
  for (int k = 0; k < 20000; ++k) ASSERT_EQ(slinsc(l, "t", 1, -1, nullptr, 0), SL_OK);
  failing_pool fp{{&failing_ops}, pool_, 40};
  sl2xml_writer w = writer();
  w.pool = &fp.base;
  ASSERT_EQ(sl2xml(&w, l, 1), 0);
  EXPECT_GT(w.used, 20000u * 20);
  pool_->ops->release(pool_, w.buffer);
}

}  // namespace
