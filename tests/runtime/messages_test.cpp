// Host messages with product aliases: which group a request reads, where the
// line goes, what is left selected, the copies into buffers and the blanking
// of the open line.  Expected lines are the host's own renderings of the
// same catalogue message (xpmlog, xpmpstr), never spelled out here.
#include "runtime/messages.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"

namespace {

struct Line {
  int dest;
  std::string text;
  bool operator==(const Line& o) const { return dest == o.dest && text == o.text; }
};

std::vector<Line>* captured = nullptr;
void capture(void*, int dest, const char* line, int len) {
  if (captured) captured->push_back({dest, std::string(line, static_cast<size_t>(len))});
}

class Messages : public ::testing::Test {
 protected:
  void SetUp() override {
    zok_out_reset();
    captured = &lines;
    zok_out_sink(capture, nullptr);
  }
  void TearDown() override {
    zok_out_sink(nullptr, nullptr);
    zok_out_reset();
    captured = nullptr;
  }
  // What the host itself writes to the log for the message.
  template <typename... Args>
  std::vector<std::string> host_log(int group, int number, Args... args) {
    std::vector<Line> mine;
    captured = &mine;
    EXPECT_EQ(xpmlog(group, number, args...), 0) << group << "/" << number;
    captured = &lines;
    std::vector<std::string> out;
    for (auto& l : mine) out.push_back(l.text);
    return out;
  }
  std::vector<std::string> texts(int dest) const {
    std::vector<std::string> out;
    for (auto& l : lines)
      if (l.dest == dest) out.push_back(l.text);
    return out;
  }
  std::vector<Line> lines;
};

// The host's formatting of a message into a string, through its own service.
std::string host_format(int group, int number, ...) {
  va_list ap;
  va_start(ap, number);
  char buf[1024];
  const int n = xpmpstr(0, buf, sizeof buf, group, number, &ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n));
}

TEST(MessagesAlias, GroupTable) {
  const int32_t a1 = 1, a2 = 2, a21 = 21, a41 = 41, a61 = 61, neg = -41;
  struct Case {
    const int32_t* alias;
    int32_t group, want;
  } cases[] = {
      {&a41, 874, 876}, {&a41, 667, 667}, {nullptr, 874, 874}, {&a2, 874, 874},
      {&a1, 874, 874},  {&a21, 874, 875}, {&a61, 874, 877},    {&neg, 874, 874},
      {&a21, 875, 875}, {&a61, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(get_alias_groupno(c.alias, c.group), c.want)
        << "alias " << (c.alias ? *c.alias : -999) << " group " << c.group;
}

TEST(MessagesAlias, CatalogueHoldsTheMessagesTheCallersUse) {
  const std::pair<int, int> keys[] = {{667, 49},  {667, 50},  {667, 52},  {667, 68},
                                      {874, 1},   {874, 2},   {875, 1},   {875, 2},
                                      {876, 1},   {876, 2},   {877, 1},   {877, 2}};
  for (auto [g, n] : keys) {
    const char* text = nullptr;
    int len = 0;
    EXPECT_EQ(wkread(g, n, &text, &len), 0) << g << "/" << n;
  }
  // The variants differ, so that a redirection shows.
  EXPECT_NE(host_format(874, 1, 1, "x"), host_format(876, 1, 1, "x"));
}

TEST_F(Messages, LogFollowsTheAlias) {
  const int32_t alias = 41;
  rskmlog(&alias, 874, 1, 4, "EAST");
  EXPECT_EQ(texts(XP_LOG), host_log(876, 1, 4, "EAST"));
  EXPECT_TRUE(texts(XP_PRINT).empty());
  lines.clear();
  rskmlog(nullptr, 874, 1, 4, "EAST");
  EXPECT_EQ(texts(XP_LOG), host_log(874, 1, 4, "EAST"));
  lines.clear();
  rskmlog(&alias, 667, 68, 7, "rsogopn");  // other groups are never redirected
  EXPECT_EQ(texts(XP_LOG), host_log(667, 68, 7, "rsogopn"));
}

TEST_F(Messages, PrintAndDefaultRestored) {
  const int32_t alias = 61;
  xpselec(0, XP_LOG);
  rskmprn(&alias, 874, 2, 17);
  EXPECT_EQ(texts(XP_PRINT), host_log(877, 2, 17));
  EXPECT_TRUE(texts(XP_LOG).empty());
  // The default destination is selected afterwards, whatever was before.
  EXPECT_EQ(xpselec(0, XP_DEFAULT), XP_DEFAULT);
}

TEST_F(Messages, OutWritesToTheCurrentDestinationAndKeepsIt) {
  const int32_t alias = 21;
  for (int dest : {XP_LOG, XP_PRINT}) {
    lines.clear();
    xpselec(0, dest);
    EXPECT_EQ(rskmout(&alias, 874, 2, -3), 0);
    ASSERT_EQ(lines.size(), host_log(875, 2, -3).size());
    for (auto& l : lines) EXPECT_EQ(l.dest, dest);
    EXPECT_EQ(texts(dest), host_log(875, 2, -3));
    EXPECT_EQ(xpselec(0, dest), dest);
  }
  xpselec(0, XP_DEFAULT);
}

TEST_F(Messages, MissingMessageWritesNothing) {
  xpselec(0, XP_PRINT);
  EXPECT_EQ(rskmlog(nullptr, 874, 999), XP_MSG_ABSENT);
  EXPECT_EQ(xpselec(0, XP_DEFAULT), XP_DEFAULT);
  const int32_t alias = 21;
  EXPECT_EQ(rskmprn(&alias, 874, 999), XP_MSG_ABSENT);
  EXPECT_EQ(rskmout(&alias, 874, 999), XP_MSG_ABSENT);
  EXPECT_EQ(rskm(&alias, 874, 999), XP_MSG_ABSENT);
  char buf[8] = "keep";
  rsk_errinfo info{8, -1, buf};
  EXPECT_EQ(rskmlog_errinfo(&info, &alias, 874, 999), XP_MSG_ABSENT);
  EXPECT_EQ(info.length, -1);
  EXPECT_STREQ(buf, "keep");
  const char* text = nullptr;
  int len = -1;
  EXPECT_EQ(rskkread(&alias, 874, 999, &text, &len), XP_MSG_ABSENT);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(xpselec(0, XP_DEFAULT), XP_DEFAULT);
}

TEST_F(Messages, ErrinfoCopiesAtMostTheCapacity) {
  const int32_t alias = 41;
  const std::string full = host_format(876, 1, 9, "NORTHWEST");
  ASSERT_GT(full.size(), 10u);
  struct Case {
    int16_t capacity;
  } cases[] = {{10}, {static_cast<int16_t>(full.size())}, {200}, {0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    lines.clear();
    char buf[256];
    std::memset(buf, '#', sizeof buf);
    rsk_errinfo info{c.capacity, 0, buf};
    rskmlog_errinfo(&info, &alias, 874, 1, 9, "NORTHWEST");
    EXPECT_EQ(info.length, static_cast<int16_t>(full.size()));
    const size_t copied = std::min<size_t>(c.capacity, full.size());
    EXPECT_EQ(std::string(buf, copied), full.substr(0, copied));
    // A terminator only when it fits; nothing past the capacity.
    if (static_cast<size_t>(c.capacity) > full.size()) {
      EXPECT_EQ(buf[full.size()], '\0');
    }
    for (size_t k = std::max<size_t>(c.capacity, copied + 1); k < sizeof buf; ++k)
      ASSERT_EQ(buf[k], '#') << k;
    if (c.capacity == static_cast<int16_t>(full.size())) {
      EXPECT_EQ(buf[copied], '#');
    }
    // The log gets the whole line.
    EXPECT_EQ(texts(XP_LOG), host_log(876, 1, 9, "NORTHWEST"));
  }
  // Without a record it is rskmlog.
  lines.clear();
  rskmlog_errinfo(nullptr, &alias, 874, 1, 9, "NORTHWEST");
  EXPECT_EQ(texts(XP_LOG), host_log(876, 1, 9, "NORTHWEST"));
}

TEST_F(Messages, IntoABuffer) {
  const int32_t alias = 21;
  const std::string full = host_format(875, 1, 5, "SOUTH");
  char buf[128];
  EXPECT_EQ(rskmstr(&alias, buf, sizeof buf, 874, 1, 5, "SOUTH"), static_cast<int>(full.size()));
  EXPECT_EQ(std::string(buf), full);
  char small[6];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(rskmstr(&alias, small, 5, 874, 1, 5, "SOUTH"), 5);
  EXPECT_EQ(std::string(small, 5), full.substr(0, 5));
  EXPECT_EQ(small[5], '#');
  EXPECT_EQ(rskmstr(&alias, buf, sizeof buf, 874, 999), 0);
  EXPECT_TRUE(lines.empty());
}

TEST(MessagesRead, RawTextOfTheAliasedGroup) {
  const int32_t alias = 41;
  const char* text = nullptr;
  int len = 0;
  ASSERT_EQ(rskkread(&alias, 874, 2, &text, &len), 0);
  const char* want = nullptr;
  int want_len = 0;
  ASSERT_EQ(wkread(876, 2, &want, &want_len), 0);
  EXPECT_EQ(text, want);  // the host's own text, not a copy
  EXPECT_EQ(len, want_len);
}

TEST_F(Messages, BlanksTheRestOfTheOpenLine) {
  // Leave old text in the line buffer: compose a long line and write it.
  xps("%s", std::string(60, 'Q').c_str());
  xpoflsh(0);
  lines.clear();
  host_outline* o = xpoutl(nullptr, 0);
  ASSERT_NE(o, nullptr);
  const char past = o->buffer[o->line_size + 1];
  const int32_t alias = 1;
  rskm(&alias, 874, 1, 3, "ONE");
  // No flush: the message is a whole line and is written all the same.
  EXPECT_EQ(texts(XP_PRINT), host_log(874, 1, 3, "ONE"));
  o = xpoutl(nullptr, 0);
  // Positions column+1 .. line size+1 (counted from 1) are blank; the
  // byte after them is not touched.
  for (int k = o->column; k <= o->line_size; ++k) ASSERT_EQ(o->buffer[k], ' ') << k;
  EXPECT_EQ(o->buffer[o->line_size + 1], past);
}

TEST_F(Messages, NeverBlanksPastTheLineBuffer) {
  host_outline* o = xpoutl(nullptr, 0);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(o->buffer, nullptr);
  const int32_t saved = o->line_size;
  const int32_t alias = 1;
  // A line size the engine does not take (it keeps its own buffer size):
  // the blanking runs from the current column to the buffer's last byte and
  // no further (the address checker sees a byte more).
  std::memset(o->buffer, 'Q', static_cast<size_t>(o->capacity));
  o->line_size = 40000;
  rskm(&alias, 874, 1, 3, "TWO");
  o = xpoutl(nullptr, 0);
  ASSERT_GE(o->column, 0);
  ASSERT_LT(o->column, o->capacity);
  for (int k = o->column; k < o->capacity; ++k) ASSERT_EQ(o->buffer[k], ' ') << k;
  // A negative one: nothing is blanked; the buffer holds the line the host
  // composed, ended by a NUL, and the old bytes after it.
  std::memset(o->buffer, 'Q', static_cast<size_t>(o->capacity));
  o->line_size = -5;
  rskm(&alias, 874, 1, 3, "TWO");
  o = xpoutl(nullptr, 0);
  const char* end = static_cast<const char*>(std::memchr(o->buffer + 1, '\0', static_cast<size_t>(o->capacity - 1)));
  ASSERT_NE(end, nullptr);
  EXPECT_NE(std::string(static_cast<const char*>(o->buffer) + 1, end).find("TWO"), std::string::npos);
  ASSERT_LT(end + 1, o->buffer + o->capacity);
  for (const char* p = end + 1; p < o->buffer + o->capacity; ++p) ASSERT_EQ(*p, 'Q') << p - o->buffer;
  o->line_size = saved;
}

}  // namespace
