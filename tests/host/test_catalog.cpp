// The message catalogue: lookup, formatting of inserts, absent messages, and
// the embedded texts against the .tsv files they come from.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"

namespace {

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

TEST(Catalog, MessagesTheHostAndProductUseArePresent) {
  // XP_STATUS_GROUP is used here as a group number, alongside the numeric groups.
  const std::pair<int, int> keys[] = {{129, 54}, {423, 301}, {423, 302},
                                      {0, 9000}, {0, 9001},  {XP_STATUS_GROUP, 0x1001}};
  for (auto [group, number] : keys) {
    const char* text = nullptr;
    int len = -1;
    EXPECT_EQ(wkread(group, number, &text, &len), 0) << group << "/" << number;
    ASSERT_NE(text, nullptr) << group << "/" << number;
    EXPECT_GT(len, 0);
    // The length equals strlen, so the text ends in a NUL at `len` and contains no NUL before it.
    EXPECT_EQ(static_cast<size_t>(len), std::strlen(text)) << "text is NUL-terminated";
  }
}

TEST(Catalog, AbsentMessageReturnsACodeAndWritesNothing) {
  // These keys cover a large number, a negative group, a large group and 129/55, the neighbour of
  // the present key 129/54.
  const std::pair<int, int> keys[] = {{423, 99999}, {-1, 1}, {123456, 0}, {129, 55}};
  for (auto [group, number] : keys) {
    const char* sentinel = "unchanged";
    const char* text = sentinel;
    int len = -77;
    int rc = wkread(group, number, &text, &len);
    EXPECT_NE(rc, 0) << group << "/" << number;
    EXPECT_EQ(rc, XP_MSG_ABSENT);
    // On an absent message, neither output is written.
    EXPECT_EQ(text, sentinel);
    EXPECT_EQ(len, -77);
  }
}

// Every row of the source files is served exactly as written; rows are well
// formed and keys are not repeated.
TEST(Catalog, EmbeddedTextsMatchTheSourceFiles) {
  namespace fs = std::filesystem;
  // ZOK_SOURCE_DIR is a macro naming the root of the source tree.
  fs::path dir = fs::path(ZOK_SOURCE_DIR) / "host" / "log" / "messages";
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  std::map<std::pair<int, int>, std::string> seen;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".tsv") continue;
    ++files;
    std::ifstream in(entry.path());
    std::string line;
    int lineno = 0;
    while (std::getline(in, line)) {
      ++lineno;
      std::string where = entry.path().filename().string() + ":" + std::to_string(lineno);
      // A trailing CR is stripped, so files saved with CRLF line ends compare the same.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      size_t t1 = line.find('\t');
      // The text is everything after the second tab, so it may contain further tabs.
      size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
      ASSERT_NE(t2, std::string::npos) << where << ": needs group, number and text";
      char* end = nullptr;
      long group = std::strtol(line.c_str(), &end, 10);
      // strtol must stop exactly at the tab; an empty field, a non-numeric field or trailing
      // characters would make it stop elsewhere.
      ASSERT_EQ(end, line.c_str() + t1) << where << ": group is not a number";
      long number = std::strtol(line.c_str() + t1 + 1, &end, 10);
      ASSERT_EQ(end, line.c_str() + t2) << where << ": number is not a number";
      std::string text = line.substr(t2 + 1);
      auto key = std::make_pair(static_cast<int>(group), static_cast<int>(number));
      // The map is shared across all the files, so a key repeated in another file is also
      // reported.
      EXPECT_TRUE(seen.emplace(key, text).second) << where << ": repeats " << group << "/" << number;
      const char* got = nullptr;
      int len = 0;
      ASSERT_EQ(wkread(key.first, key.second, &got, &len), 0) << where;
      EXPECT_EQ(std::string(got, static_cast<size_t>(len)), text) << where;
    }
  }
  EXPECT_GT(files, 0);
}

struct capture {
  std::vector<std::pair<int, std::string>> lines;
  static void sink(void* arg, int dest, const char* line, int len) {
    static_cast<capture*>(arg)->lines.emplace_back(dest, std::string(line, static_cast<size_t>(len)));
  }
  // Output goes into `lines` for as long as the capture object lives; the destructor resets the
  // output and removes the sink.
  capture() {
    zok_out_sink(sink, this);
    zok_out_reset();
  }
  ~capture() {
    zok_out_reset();
    zok_out_sink(nullptr, nullptr);
  }
};

TEST(Catalog, LoggedMessageFormatsItsInserts) {
  capture c;
  // The inserts are passed as doubles after the group and number.
  EXPECT_EQ(xpmlog(423, 301, 2.0, 5.5), 0);
  EXPECT_EQ(xpmlog(423, 302, 0.25), 0);
  ASSERT_EQ(c.lines.size(), 2u);
  for (const auto& [dest, text] : c.lines) {
    EXPECT_EQ(dest, XP_LOG);
    // rfind with position 0 tests whether the text starts with "NOTE: ".
    EXPECT_EQ(text.rfind("NOTE: ", 0), 0u) << text;
    EXPECT_FALSE(contains(text, "%")) << "a directive was left unformatted: " << text;
  }
  // The spaces around "2" require 2.0 to be formatted as a separate word "2".
  EXPECT_TRUE(contains(c.lines[0].second, " 2 ")) << c.lines[0].second;
  EXPECT_TRUE(contains(c.lines[0].second, "5.5")) << c.lines[0].second;
  EXPECT_TRUE(contains(c.lines[1].second, "0.25")) << c.lines[1].second;
}

TEST(Catalog, LoggingAnAbsentMessageWritesNothing) {
  capture c;
  EXPECT_NE(xpmlog(423, 99999, 1.0), 0);
  EXPECT_TRUE(c.lines.empty());
}

TEST(Catalog, MessageIntoABlankPaddedField) {
  struct mcase {
    int len;
    bool whole;  // the whole text fits
  };
  for (mcase m : {mcase{80, true}, mcase{6, false}}) {
    // The 0xA5 guard bytes before and after the field, with buf starting 8 bytes in, reveal any
    // write outside the `len` bytes given.
    unsigned char area[128];
    std::memset(area, 0xA5, sizeof area);
    char* buf = reinterpret_cast<char*>(area + 8);
    int n = xpmstr(buf, m.len, 423, 301, 2.0, 5.5);
    std::string field(buf, static_cast<size_t>(m.len));
    // With room for 80 bytes, the call returns the text length and blank-pads the rest of the
    // field. With 6, it returns 6 and the field holds only "NOTE: ", with no terminator written
    // past it.
    if (m.whole) {
      EXPECT_LT(n, m.len);
      EXPECT_TRUE(contains(field.substr(0, static_cast<size_t>(n)), "5.5")) << field;
      EXPECT_EQ(field.substr(static_cast<size_t>(n)), std::string(static_cast<size_t>(m.len - n), ' '));
    } else {
      EXPECT_EQ(n, m.len);
      EXPECT_EQ(field, "NOTE: ");
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(area[i], 0xA5);
    for (size_t i = 8 + static_cast<size_t>(m.len); i < sizeof area; ++i) EXPECT_EQ(area[i], 0xA5) << i;
  }
}

TEST(Catalog, AbsentMessageLeavesTheFieldAlone) {
  char buf[16];
  std::memset(buf, 'q', sizeof buf);
  // An absent message returns 0 and leaves every byte as it was.
  EXPECT_EQ(xpmstr(buf, sizeof buf, 423, 99999), 0);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string(16, 'q'));
}

// Packs the variadic arguments into a va_list, which xpmpstr receives by address.
int via_xpmpstr(char* buf, int cap, int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  int n = xpmpstr(0, buf, cap, group, number, &ap);
  va_end(ap);
  return n;
}

TEST(Catalog, MessageIntoABoundedBuffer) {
  unsigned char area[64];
  std::memset(area, 0xA5, sizeof area);
  char* buf = reinterpret_cast<char*>(area + 8);
  int n = via_xpmpstr(buf, 7, 0, 9000, 3, "abcdef");
  // When cut to 7 bytes, the call returns 7 and the guard bytes from offset 15 (8 + 7) onward stay
  // intact, so no NUL is written after the truncated text.
  EXPECT_EQ(n, 7);
  EXPECT_EQ(std::string(buf, 7), "ERROR: ");
  for (size_t i = 15; i < sizeof area; ++i) EXPECT_EQ(area[i], 0xA5) << i;

  char big[128];
  n = via_xpmpstr(big, sizeof big, 0, 9000, 3, "abcdef");
  ASSERT_GT(n, 0);
  // When the text fits, a NUL is written at big[n] and n does not count it.
  EXPECT_EQ(big[n], '\0');
  std::string text(big, static_cast<size_t>(n));
  EXPECT_TRUE(contains(text, "abc")) << text;
  // With the inserts 3 and "abcdef", the test expects only the first three characters of the
  // string to appear.
  EXPECT_FALSE(contains(text, "abcd")) << text;

  std::memset(big, 'q', 8);
  // An absent message returns 0 and leaves the buffer untouched.
  EXPECT_EQ(via_xpmpstr(big, sizeof big, 0, 8999), 0);
  EXPECT_EQ(std::string(big, 8), "qqqqqqqq");
}

}  // namespace
