// The packed matrix printer: golden text for a small matrix and for a wide
// one cut into blocks, the choice of the gap, centring, long labels and a
// line too narrow for a single column.
#include "statlib/psmat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"

namespace {

class PrintCapture {
 public:
  PrintCapture(const char* linesize, bool centre) {
    zok_options_reset();
    EXPECT_EQ(zok_option_set("LINESIZE", linesize), 0);
    if (centre) {
      EXPECT_EQ(zok_option_set("CENTER", "1"), 0);
    }
    zok_out_reset();
    zok_out_sink(sink, this);
  }
  ~PrintCapture() {
    zok_out_sink(nullptr, nullptr);
    zok_options_reset();
    zok_out_reset();
  }
  std::vector<std::string> lines;

 private:
  static void sink(void* arg, int dest, const char* line, int len) {
    if (dest == XP_PRINT) static_cast<PrintCapture*>(arg)->lines.emplace_back(line, len);
  }
};

// The 3 x 3 example: rows (4, 2, -1), (2, 9, 3), (-1, 3, 16), packed.
const std::vector<double> kSmall = {4, 2, 9, -1, 3, 16};
char la[] = "a", lb[] = "bb", lc[] = "ccc";
char* kSmallLabels[] = {la, lb, lc};

TEST(Psmat, SmallMatrixGolden) {
  PrintCapture cap("64", false);
  zpsmat(kSmall.data(), 3, kSmallLabels, 8, "8.2", "I", "Crossproducts", " ");
  const std::vector<std::string> expect = {
      "Crossproducts",
      "",
      "I    a         bb        ccc",
      "",
      "a        4.00      2.00     -1.00",
      "bb       2.00      9.00      3.00",
      "ccc     -1.00      3.00     16.00",
      "",
  };
  EXPECT_EQ(cap.lines, expect);
}

TEST(Psmat, CentredBlock) {
  // The heading line is 33 columns wide (column 34 after it): the block
  // starts at column (64 - 34) / 2 + 1 = 16.  The title is centred by the
  // host on its own.
  PrintCapture cap("64", true);
  host_outline* line = xpoutl(nullptr, 0);
  line->start_col = 5;
  line->count_a = 3;
  zpsmat(kSmall.data(), 3, kSmallLabels, 8, "8.2", "I", "Crossproducts", " ");
  const std::string pad(15, ' ');
  const std::vector<std::string> expect = {
      std::string(25, ' ') + "Crossproducts",
      "",
      pad + "I    a         bb        ccc",
      "",
      pad + "a        4.00      2.00     -1.00",
      pad + "bb       2.00      9.00      3.00",
      pad + "ccc     -1.00      3.00     16.00",
      "",
  };
  EXPECT_EQ(cap.lines, expect);
  EXPECT_EQ(line->start_col, 5);  // restored
  EXPECT_EQ(line->count_a, 0);
  EXPECT_EQ(line->count_b, 0);
}

TEST(Psmat, WideMatrixInBlocksWithTheNarrowGap) {
  // Seven columns of width 14 beside labels of width 4 on 64 columns: three
  // per block with gap 2 (three blocks), four with gap 1 (two blocks), so
  // gap 1 is kept.  No title.
  std::vector<double> a;
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j <= i; ++j) a.push_back((i + 1) + (j + 1) / 10.0);
  std::vector<std::string> names;
  for (int i = 1; i <= 7; ++i) names.push_back("var" + std::to_string(i));
  std::vector<char*> labels;
  for (std::string& s : names) labels.push_back(s.data());
  PrintCapture cap("64", false);
  zpsmat(a.data(), 7, labels.data(), 14, "5.1", "I", nullptr, nullptr);
  const std::vector<std::string> expect = {
      "I    var1           var2           var3           var4",
      "",
      "var1            1.1            2.1            3.1            4.1",
      "var2            2.1            2.2            3.2            4.2",
      "var3            3.1            3.2            3.3            4.3",
      "var4            4.1            4.2            4.3            4.4",
      "var5            5.1            5.2            5.3            5.4",
      "var6            6.1            6.2            6.3            6.4",
      "var7            7.1            7.2            7.3            7.4",
      "",
      "I    var5           var6           var7",
      "",
      "var1            5.1            6.1            7.1",
      "var2            5.2            6.2            7.2",
      "var3            5.3            6.3            7.3",
      "var4            5.4            6.4            7.4",
      "var5            5.5            6.5            7.5",
      "var6            6.5            6.6            7.6",
      "var7            7.5            7.6            7.7",
      "",
  };
  EXPECT_EQ(cap.lines, expect);
}

TEST(Psmat, GapStaysTwoWhenOneSavesNoBlock) {
  // Forty columns of width 8 beside labels of width 3 on 154 columns:
  // fifteen per block with gap 2, sixteen with gap 1, three blocks either
  // way, so the gap stays 2.
  std::vector<double> a(40 * 41 / 2, 1.0);
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) names.push_back("c" + std::to_string(i));
  std::vector<char*> labels;
  for (std::string& s : names) labels.push_back(s.data());
  PrintCapture cap("154", false);
  zpsmat(a.data(), 40, labels.data(), 8, "8.1", "I", nullptr, nullptr);
  std::vector<std::string> headings;
  for (const std::string& l : cap.lines)
    if (!l.empty() && l[0] == 'I') headings.push_back(l);
  ASSERT_EQ(headings.size(), 3u);
  std::string first = "I  ";
  for (int j = 1; j <= 15; ++j) first += "  " + std::string("c" + std::to_string(j)).append(8 - std::to_string(j).size() - 1, ' ');
  while (first.back() == ' ') first.pop_back();
  EXPECT_EQ(headings[0], first);
  EXPECT_EQ(headings[2].rfind("I    c31 ", 0), 0u) << headings[2];
  // Heading, blank, forty rows and a blank per block; the second and third
  // blocks do not fit on the first 60-line page and start new pages.
  EXPECT_EQ(cap.lines.size(), 3u * (2 + 40 + 1) + 2);
  EXPECT_EQ(std::count(cap.lines.begin(), cap.lines.end(), "\f"), 2);
}

TEST(Psmat, LongLabelsKeepTheColumnWidthAtFourteen) {
  std::vector<double> a = {1.5, 2.5, 3.5};
  char l0[] = "a_label_of_twenty_two", l1[] = "b";  // 21 characters
  char* labels[] = {l0, l1};
  PrintCapture cap("100", false);
  zpsmat(a.data(), 2, labels, 4, "6.2", nullptr, nullptr, nullptr);
  ASSERT_EQ(cap.lines.size(), 5u);
  // Corner empty: the label width is 21; each cell is 2 + 14 columns.
  EXPECT_EQ(cap.lines[0], std::string(21, ' ') + "  a_label_of_twe  b");
  EXPECT_EQ(cap.lines[2], std::string("a_label_of_twenty_two") + std::string(12, ' ') + "1.50" +
                              std::string(12, ' ') + "2.50");
  EXPECT_EQ(cap.lines[3], std::string("b") + std::string(20 + 12, ' ') + "2.50" +
                              std::string(12, ' ') + "3.50");
}

TEST(Psmat, LineTooNarrowForOneColumn) {
  // Labels wider than the line: one column per block, nothing divided by 0.
  std::string wide(70, 'x');
  std::vector<char*> labels = {wide.data(), wide.data()};
  std::vector<double> a = {1.25, 2.25, 3.25};
  PrintCapture cap("64", false);
  zpsmat(a.data(), 2, labels.data(), 4, "6.2", "I", nullptr, nullptr);
  std::string all;
  for (const std::string& l : cap.lines) all += l + "\n";
  for (const char* v : {"1.25", "2.25", "3.25"}) EXPECT_NE(all.find(v), std::string::npos) << v;
}

TEST(Psmat, NothingForAnEmptyMatrix) {
  PrintCapture cap("64", false);
  zpsmat(kSmall.data(), 0, kSmallLabels, 8, "8.2", "I", "T", " ");
  zpsmat(nullptr, 3, kSmallLabels, 8, "8.2", "I", "T", " ");
  EXPECT_TRUE(cap.lines.empty());
}

TEST(Psmat, CentringColumn) {
  {
    PrintCapture cap("64", false);
    EXPECT_EQ(zcenter(20), 1);
  }
  PrintCapture cap("64", true);
  EXPECT_EQ(zcenter(20), 23);
  EXPECT_EQ(zcenter(63), 1);
  EXPECT_EQ(zcenter(64), 1);
  EXPECT_EQ(zcenter(70), 1);  // longer than the line
}

}  // namespace
