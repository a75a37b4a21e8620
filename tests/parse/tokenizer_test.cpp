// The host tokenizer on its own: token classes, values, positions.
#include <cmath>

#include "harness.h"

namespace {

// A sentinel marking a case whose value is not compared; a real token would never carry it.
constexpr double kAny = 1e300;  // value not checked

// flags defaults to 0 and is always compared, so every case also asserts that no flag is set
// unless one is listed.
struct token_case {
  const char* source;
  int klass;
  const char* text;
  double value = kAny;
  int flags = 0;
};

// Punctuation terminals in the copula grammar's numbering (from 20, by byte value).
enum { LPAREN = 20, RPAREN = 21, COMMA = 22, MINUS = 23, SLASH = 24, COLON = 25, LT = 26, LE = 27, EQ = 28,
       GT = 29, GE = 30 };

// The tokens point into src, which the caller keeps.
std::vector<xs_token> tokens_of(const char* src, xs_parse_table* table) {
  // Line and column start at 1, which is why the SequencesAndPositions cases count positions from
  // 1.
  xs_parse_state st{};
  st.table = table;
  st.source = src;
  st.source_length = static_cast<int64_t>(std::strlen(src));
  st.line = 1;
  st.column = 1;
  std::vector<xs_token> out;
  // The guard caps a runaway tokenizer at 1000 tokens, so a failure to reach the end fails the
  // test instead of hanging it.
  for (int guard = 0; guard < 1000; ++guard) {
    xs_token t{};
    xttk(&st, &t);
    // Only the synthetic end-of-source token stops the loop. A real ';' is also classed XS_ENDJB
    // but lacks the flag, so it is kept as a token.
    if (t.klass == XS_ENDJB && (t.flags & XS_TOKEN_SYNTHETIC)) break;
    out.push_back(t);
  }
  return out;
}

// Compares bit patterns instead of doubles, so the missing-value cases can be matched exactly by
// their bits.
uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

TEST(Tokenizer, Classes) {
  StandInStep step("", "COPULA");
  xs_parse_table* table = copulag();
  // The '.' missing value, which the bad-value cases below expect in place of a number.
  const double dot = host_missing_values['.'];
  // Dates count days from 01JAN1960, which is 0, so 31dec1959 is -1. Times count seconds: 12:30 is
  // 12*3600+30*60 = 45000. '02jan1960:01:00'dt is 86400+3600 = 90000. A bad or overflowing value
  // keeps its token class but carries the BAD_VALUE flag and the '.' value.
  const token_case cases[] = {
      {"abc", XS_NAMEX, "abc"},
      {"_x1", XS_NAMEX, "_x1"},
      {"work.a", XS_COMPOUND, "work.a"},
      {"a.b.c", XS_CATNAME, "a.b.c"},
      {"best12.", XS_FMT, "best12."},
      {"best12.3", XS_FMT, "best12.3"},
      {"$char10.", XS_FMT, "$char10."},
      {"abc.", XS_FMT, "abc."},
      {"'it''s'", XS_QS, "'it''s'"},
      {"\"dq\"", XS_QS, "\"dq\""},
      {"'my var'n", XS_VLITERAL, "'my var'n"},
      {"'x'N", XS_VLITERAL, "'x'N"},
      {"'01jan2020'd", XS_DATE, "'01jan2020'd", 21915},
      {"'01JAN1960'D", XS_DATE, "'01JAN1960'D", 0},
      {"'29feb2000'd", XS_DATE, "'29feb2000'd", 14669},
      {"'31dec1959'd", XS_DATE, "'31dec1959'd", -1},
      {"'12:30't", XS_TIME, "'12:30't", 45000},
      {"'12:30:15.5't", XS_TIME, "'12:30:15.5't", 45015.5},
      {"'01jan1960:00:00:01'dt", XS_DATETIME, "'01jan1960:00:00:01'dt", 1},
      {"'02jan1960:01:00'DT", XS_DATETIME, "'02jan1960:01:00'DT", 90000},
      {"123", XS_INT, "123", 123},
      {"1.5", XS_NBR, "1.5", 1.5},
      {".5", XS_NBR, ".5", 0.5},
      {"1e3", XS_NBR, "1e3", 1000},
      {"2E-2", XS_NBR, "2E-2", 0.02},
      {";", XS_ENDJB, ";"},
      {"(", LPAREN, "("},
      {")", RPAREN, ")"},
      {",", COMMA, ","},
      {"-", MINUS, "-"},
      {"/", SLASH, "/"},
      {":", COLON, ":"},
      {"<", LT, "<"},
      {"<=", LE, "<="},
      {"=", EQ, "="},
      {">", GT, ">"},
      {">=", GE, ">="},
      {"#", 0, "#"},
      {"'abc", XS_QS, "'abc", kAny, XS_TOKEN_UNTERMINATED},
      {"'31feb2020'd", XS_DATE, "'31feb2020'd", dot, XS_TOKEN_BAD_VALUE},
      {"'25:61't", XS_TIME, "'25:61't", dot, XS_TOKEN_BAD_VALUE},
      {"'01jan20'd", XS_DATE, "'01jan20'd", dot, XS_TOKEN_BAD_VALUE},
      {"1e999", XS_NBR, "1e999", dot, XS_TOKEN_BAD_VALUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto toks = tokens_of(c.source, table);
    ASSERT_EQ(toks.size(), 1u);
    EXPECT_EQ(toks[0].klass, c.klass);
    EXPECT_EQ(std::string(toks[0].text, toks[0].length), c.text);
    EXPECT_EQ(toks[0].flags, c.flags);
    if (c.value != kAny) {
      EXPECT_EQ(bits_of(toks[0].value), bits_of(c.value));
    }
  }
}

// Lowercase letters are accepted. Each letter after A lies 1<<40 below the previous one, so .b is
// one step below .A and .Z is 25 steps below.
TEST(Tokenizer, MissingValues) {
  StandInStep step("", "COPULA");
  xs_parse_table* table = copulag();
  const struct {
    const char* source;
    uint64_t bits;
  } cases[] = {
      {".", HOST_MISSING_DOT},
      {"._", HOST_MISSING_UNDERSCORE},
      {".A", HOST_MISSING_A},
      {".b", HOST_MISSING_A - (uint64_t{1} << 40)},
      {".Z", HOST_MISSING_A - (uint64_t{25} << 40)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto toks = tokens_of(c.source, table);
    ASSERT_EQ(toks.size(), 1u);
    EXPECT_EQ(toks[0].klass, XS_MISSING);
    EXPECT_EQ(bits_of(toks[0].value), c.bits);
    EXPECT_EQ(bits_of(xtoknum(&toks[0])), c.bits);
  }
}

// Columns count characters, not bytes: the two-byte sequence at the start of the third case is one
// class-0 token at column 1, so x falls at column 2. An unclosed comment becomes a class-0 token.
TEST(Tokenizer, SequencesAndPositions) {
  StandInStep step("", "COPULA");
  xs_parse_table* table = copulag();
  struct seq_case {
    const char* source;
    std::vector<std::tuple<int, std::string, int, int>> tokens;  // class, text, line, column
  };
  const seq_case cases[] = {
      {"a\n  b", {{XS_NAMEX, "a", 1, 1}, {XS_NAMEX, "b", 2, 3}}},
      {"/* c */ x", {{XS_NAMEX, "x", 1, 9}}},
      {"\xC3\xA9x", {{0, "\xC3\xA9", 1, 1}, {XS_NAMEX, "x", 1, 2}}},
      {"'abc'x", {{XS_QS, "'abc'", 1, 1}, {XS_NAMEX, "x", 1, 6}}},
      {"a-b", {{XS_NAMEX, "a", 1, 1}, {MINUS, "-", 1, 2}, {XS_NAMEX, "b", 1, 3}}},
      {"-5", {{MINUS, "-", 1, 1}, {XS_INT, "5", 1, 2}}},
      {"x=.;", {{XS_NAMEX, "x", 1, 1}, {EQ, "=", 1, 2}, {XS_MISSING, ".", 1, 3}, {XS_ENDJB, ";", 1, 4}}},
      {"k:", {{XS_NAMEX, "k", 1, 1}, {COLON, ":", 1, 2}}},
      {"10abc", {{XS_INT, "10", 1, 1}, {XS_NAMEX, "abc", 1, 3}}},
      {"a /* b", {{XS_NAMEX, "a", 1, 1}, {0, "/* b", 1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto toks = tokens_of(c.source, table);
    ASSERT_EQ(toks.size(), c.tokens.size());
    for (size_t i = 0; i < toks.size(); ++i) {
      EXPECT_EQ(toks[i].klass, std::get<0>(c.tokens[i])) << i;
      EXPECT_EQ(std::string(toks[i].text, toks[i].length), std::get<1>(c.tokens[i])) << i;
      EXPECT_EQ(toks[i].line, std::get<2>(c.tokens[i])) << i;
      EXPECT_EQ(toks[i].column, std::get<3>(c.tokens[i])) << i;
    }
  }
}

// xtoknum gives the '.' missing value for names, quoted strings and a null token, and the number
// itself for an integer.
TEST(Tokenizer, XtoknumOfOtherTokensIsMissing) {
  StandInStep step("", "COPULA");
  xs_parse_table* table = copulag();
  auto toks = tokens_of("abc 'q' 42", table);
  ASSERT_EQ(toks.size(), 3u);
  EXPECT_EQ(bits_of(xtoknum(&toks[0])), HOST_MISSING_DOT);
  EXPECT_EQ(bits_of(xtoknum(&toks[1])), HOST_MISSING_DOT);
  EXPECT_EQ(xtoknum(&toks[2]), 42);
  EXPECT_EQ(bits_of(xtoknum(nullptr)), HOST_MISSING_DOT);
}

}  // namespace
