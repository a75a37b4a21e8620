// Checked list accessors: for each member, success and failure with its
// result, the reset output, the message of group 667 with its arguments and
// the print of the invalid list, as the log shows them.  Expected lines are
// the host's own renderings of the same messages and lists (xpmlog, the list
// printer), never spelled out here.
#include "riskgraph/list_access.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lists/internal.h"
#include "zok/host.h"
#include "zok/log.h"

namespace {

constexpr char kMethod[] = "_getPlot";
constexpr int kMethodLen = 8;

std::vector<std::string>* captured = nullptr;
void capture(void*, int dest, const char* line, int len) {
  if (captured && dest == XP_LOG) captured->push_back(std::string(line, size_t(len)));
}

class ListAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    live_ = zok_list_live();
    zok_out_reset();
    captured = &log_;
    zok_out_sink(capture, nullptr);
    // The list every case reads: NAME "Alpha", X 2.5, S 7, SUB a sublist,
    // DEAD a sublist item whose list is gone, OBJTYPE "GRAPH  ", EMPTY "".
    l_ = make();
    sub_ = make();
    host_list* gone = nullptr;
    ASSERT_EQ(slnewl(&gone, nullptr, SL_NEW_TASK), SL_OK);
    dead_id_ = gone->id;
    ASSERT_EQ(slinsc(l_, "Alpha", 5, -1, "NAME", 4), SL_OK);
    ASSERT_EQ(slinsd(l_, 2.5, -1, "X", 1), SL_OK);
    ASSERT_EQ(slinss(l_, 7, -1, "S", 1), SL_OK);
    ASSERT_EQ(slinsl(l_, sub_->id, -1, "SUB", 3), SL_OK);
    ASSERT_EQ(slinsl(l_, dead_id_, -1, "DEAD", 4), SL_OK);
    ASSERT_EQ(slinsc(l_, "GRAPH  ", 7, -1, "OBJTYPE", 7), SL_OK);
    ASSERT_EQ(slinsc(l_, "", 0, -1, "EMPTY", 5), SL_OK);
    ASSERT_EQ(slfree(dead_id_, 0, nullptr), SL_OK);
    ASSERT_EQ(slnewl(&freed_, nullptr, SL_NEW_TASK), SL_OK);
    ASSERT_EQ(slfree(freed_->id, 0, nullptr), SL_OK);
    log_.clear();
  }
  void TearDown() override {
    zok_out_sink(nullptr, nullptr);
    captured = nullptr;
    zok_out_reset();
    for (int64_t id : made_) slfree(id, 0, nullptr);
    EXPECT_EQ(zok_list_live(), live_);
  }
  host_list* make() {
    host_list* l = nullptr;
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_TASK), SL_OK);
    made_.push_back(l->id);
    return l;
  }
  // What the host writes to the log for message n of group 667.
  template <typename... Args>
  std::vector<std::string> msg(int n, Args... args) {
    std::vector<std::string> mine;
    captured = &mine;
    EXPECT_EQ(xpmlog(667, n, args...), 0) << n;
    captured = &log_;
    return mine;
  }
  // The lines of a list printed under a title.
  static std::vector<std::string> printed(host_list* l, const char* title) {
    return zok::lists::print_lines(l, title);
  }
  std::vector<std::string> invalid(host_list* l) { return printed(l, "The invalid list: "); }
  static std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  // The log since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> out;
    out.swap(log_);
    return out;
  }
  std::string items(host_list* l) {
    std::string s;
    for (const std::string& line : printed(l, "")) s += line + "\n";
    return s;
  }

  int64_t live_ = 0;
  std::vector<int64_t> made_;
  std::vector<std::string> log_;
  host_list* l_ = nullptr;
  host_list* sub_ = nullptr;
  host_list* freed_ = nullptr;
  int64_t dead_id_ = 0;
};

TEST_F(ListAccess, CharacterAndNumberGettersByName) {
  varstring v{};
  EXPECT_EQ(rsogetc(l_, "NAME", -1, &v, kMethod, kMethodLen), 0);  // -1: NUL-terminated
  EXPECT_EQ(std::string(v.text, v.length), "Alpha");
  EXPECT_EQ(v.maximum, 6);
  EXPECT_EQ(rsogetc(l_, "name  ", 6, &v, kMethod, kMethodLen), 0);
  EXPECT_EQ(v.length, 5);
  EXPECT_TRUE(take().empty());

  struct {
    const char* name;
    int length;
    host_list* list;
  } failing[] = {{"X", -1, nullptr}, {"NOPE", 4, nullptr}, {"NAME", 4, nullptr}};
  failing[0].list = l_;
  failing[1].list = l_;
  failing[2].list = freed_;
  for (const auto& c : failing) {
    SCOPED_TRACE(c.name);
    v = {9, 9, 0, const_cast<char*>("junk")};
    EXPECT_EQ(rsogetc(c.list, c.name, c.length, &v, kMethod, kMethodLen), 1);
    EXPECT_EQ(v.maximum, 0);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(v.text, nullptr);
    const int n = int(std::strlen(c.name));
    EXPECT_EQ(take(), cat(msg(54, n, c.name, kMethodLen, kMethod), invalid(c.list)));
  }

  int16_t s = 0;
  EXPECT_EQ(rsogets(l_, "s", -1, &s, kMethod, kMethodLen), 0);
  EXPECT_EQ(s, 7);
  double d = 0;
  EXPECT_EQ(rsogetd(l_, "X", 1, &d, kMethod, kMethodLen), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_EQ(rsogetd(l_, "S", 1, &d, kMethod, kMethodLen), 0);  // a short read as a double
  EXPECT_EQ(d, 7.0);
  EXPECT_TRUE(take().empty());

  // 2.5 has no 16-bit value; a text has no number; an absent item.
  for (const char* name : {"X", "NAME", "NOPE"}) {
    SCOPED_TRACE(name);
    s = 0;
    EXPECT_EQ(rsogets(l_, name, -1, &s, kMethod, kMethodLen), 1);
    EXPECT_EQ(s, 32767);
    const int n = int(std::strlen(name));
    EXPECT_EQ(take(), cat(msg(55, n, name, kMethodLen, kMethod), invalid(l_)));
  }
  for (const char* name : {"NAME", "NOPE"}) {
    SCOPED_TRACE(name);
    d = 0;
    EXPECT_EQ(rsogetd(l_, name, -1, &d, kMethod, kMethodLen), 1);
    EXPECT_TRUE(host_is_missing(d));
    EXPECT_EQ(std::memcmp(&d, &host_missing_values['.'], 8), 0);
    const int n = int(std::strlen(name));
    EXPECT_EQ(take(), cat(msg(55, n, name, kMethodLen, kMethod), invalid(l_)));
  }
}

TEST_F(ListAccess, SublistGetters) {
  host_list* out = nullptr;
  EXPECT_EQ(rsogetl(l_, "sub", -1, &out, kMethod, kMethodLen), 0);
  EXPECT_EQ(out, sub_);
  EXPECT_EQ(rsoitml(l_, 4, nullptr, &out, kMethod, kMethodLen), 0);
  EXPECT_EQ(out, sub_);
  EXPECT_TRUE(take().empty());

  out = l_;
  EXPECT_EQ(rsogetl(l_, "NOPE", 4, &out, kMethod, kMethodLen), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take(), cat(msg(56, 4, "NOPE", kMethodLen, kMethod), invalid(l_)));
  out = l_;
  EXPECT_EQ(rsogetl(l_, "NAME", 4, &out, kMethod, kMethodLen), 1);  // not a sublist
  EXPECT_EQ(take(), cat(msg(56, 4, "NAME", kMethodLen, kMethod), invalid(l_)));
  out = l_;
  EXPECT_EQ(rsogetl(l_, "DEAD", -1, &out, kMethod, kMethodLen), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take(), cat(msg(57, (long long)dead_id_, 4, "DEAD", kMethodLen, kMethod), invalid(l_)));

  for (int64_t pos : {int64_t(1), int64_t(0), int64_t(8)}) {
    SCOPED_TRACE(pos);
    out = l_;
    EXPECT_EQ(rsoitml(l_, pos, nullptr, &out, kMethod, kMethodLen), 1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(take(), cat(msg(93, (long long)pos, kMethodLen, kMethod), invalid(l_)));
  }
  out = l_;
  EXPECT_EQ(rsoitml(l_, 5, nullptr, &out, kMethod, kMethodLen), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take(), cat(msg(59, (long long)dead_id_, 5LL, kMethodLen, kMethod), invalid(l_)));
}

TEST_F(ListAccess, GettersByPosition) {
  varstring v{};
  EXPECT_EQ(rsoitmc(l_, 1, nullptr, &v, kMethod, kMethodLen), 0);
  EXPECT_EQ(std::string(v.text, v.length), "Alpha");
  EXPECT_EQ(v.maximum, 6);
  double d = 0;
  EXPECT_EQ(rsoitmd(l_, 2, nullptr, &d, kMethod, kMethodLen), 0);
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(take().empty());

  for (int64_t pos : {int64_t(2), int64_t(0), int64_t(8)}) {
    SCOPED_TRACE(pos);
    v = {9, 9, 0, nullptr};
    EXPECT_EQ(rsoitmc(l_, pos, nullptr, &v, kMethod, kMethodLen), 1);
    EXPECT_EQ(v.length, 0);
    EXPECT_EQ(take(), cat(msg(90, (long long)pos, kMethodLen, kMethod), invalid(l_)));
  }
  for (int64_t pos : {int64_t(1), int64_t(8)}) {
    SCOPED_TRACE(pos);
    d = 0;
    EXPECT_EQ(rsoitmd(l_, pos, nullptr, &d, kMethod, kMethodLen), 1);
    EXPECT_TRUE(host_is_missing(d));
    EXPECT_EQ(take(), cat(msg(92, (long long)pos, kMethodLen, kMethod), invalid(l_)));
  }
  // A text too long for a varstring's 16-bit length is refused, not cut.
  std::string big(40000, 'x');
  host_list* l = make();
  ASSERT_EQ(slinsc(l, big.data(), int32_t(big.size()), -1, "BIG", 3), SL_OK);
  EXPECT_EQ(rsoitmc(l, 1, nullptr, &v, kMethod, kMethodLen), 1);
  EXPECT_EQ(v.length, 0);
  EXPECT_EQ(take().front(), msg(91, 1LL, kMethodLen, kMethod).front());
  EXPECT_EQ(rsogetc(l, "BIG", 3, &v, kMethod, kMethodLen), 1);
  EXPECT_EQ(take().front(), msg(54, 3, "BIG", kMethodLen, kMethod).front());
}

TEST_F(ListAccess, AppendingInserts) {
  host_list* l = make();
  char text[] = "East";
  varstring value{5, 4, 0, text};
  EXPECT_EQ(rsoinsc(l, &value, "REGION", -1, kMethod, kMethodLen), 0);
  EXPECT_EQ(rsoinsc(l, &value, nullptr, -1, kMethod, kMethodLen), 0);  // null name: no name
  EXPECT_EQ(rsoinss(l, -4, "S", 1, kMethod, kMethodLen), 0);
  EXPECT_EQ(rsoinsd(l, "D", -1, kMethod, kMethodLen, 0.5), 0);
  EXPECT_EQ(rsoinsl(l, sub_->id, "SUB", 3, kMethod, kMethodLen), 0);
  EXPECT_TRUE(take().empty());
  std::string types;
  for (const host_list_item* it = l->first; it; it = it->next) types += it->type;
  EXPECT_EQ(types, "CCSNL");
  EXPECT_EQ(l->first->next->name.length, 0);

  const std::string before = items(l);
  EXPECT_EQ(rsoinsc(freed_, &value, "REGION", 6, kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), msg(60, 6, "REGION", kMethodLen, kMethod, 4, text));  // a freed list prints nothing
  varstring negative{0, -3, 0, text};
  EXPECT_EQ(rsoinsc(l, &negative, "REGION", 6, kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), cat(msg(60, 6, "REGION", kMethodLen, kMethod, -3, text), invalid(l)));
  EXPECT_EQ(rsoinss(freed_, 3, "S", -1, kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), msg(61, 1, "S", kMethodLen, kMethod, 3.0));
  EXPECT_EQ(rsoinsd(nullptr, "D", 1, kMethod, kMethodLen, 0.25), 1);
  EXPECT_EQ(take(), msg(61, 1, "D", kMethodLen, kMethod, 0.25));
  // A sublist that does not exist: the list is printed, the sublist cannot be.
  EXPECT_EQ(rsoinsl(l, dead_id_, "GONE", 4, kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), cat(msg(62, 4, "GONE", kMethodLen, kMethod), invalid(l)));
  // A list that does not exist: the sublist is printed under its own title.
  EXPECT_EQ(rsoinsl(freed_, sub_->id, "SUB", -1, kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), cat(msg(62, 3, "SUB", kMethodLen, kMethod), printed(sub_, "The invalid sublist: ")));
  EXPECT_EQ(items(l), before);
}

TEST_F(ListAccess, SortedInserts) {
  host_list* l = make();
  auto vs = [](const char* t) { return varstring{int16_t(std::strlen(t) + 1), int16_t(std::strlen(t)), 0, const_cast<char*>(t)}; };
  const char* words[] = {"m", "c", "x", "a", "c", "mm", "b", "m  ", "z", "a"};
  for (const char* w : words) {
    varstring v = vs(w);
    ASSERT_EQ(rsosric(l, &v, "V", -1, kMethod, kMethodLen), 0) << w;
  }
  std::string got;
  for (const host_list_item* it = l->first; it; it = it->next) got += std::string(it->text) + ",";
  EXPECT_EQ(got, "a,b,c,m,mm,x,z,");
  EXPECT_EQ(std::string(l->first->name.text), "V");
  EXPECT_TRUE(take().empty());

  // Into an empty list the value goes to position 1.
  host_list* e = make();
  varstring v = vs("only");
  ASSERT_EQ(rsosric(e, &v, nullptr, 0, kMethod, kMethodLen), 0);
  ASSERT_EQ(e->count, 1);

  host_list* n = make();
  for (double x : {3.0, 1.0, 2.0, 3.0, -5.0, 10.0, 2.0})
    ASSERT_EQ(rsosrid(n, "X", 1, kMethod, kMethodLen, x), 0) << x;
  std::string nums;
  for (const host_list_item* it = n->first; it; it = it->next) nums += std::to_string(int(it->value.d)) + ",";
  EXPECT_EQ(nums, "-5,1,2,3,10,");
  // A NaN compares unordered, so it counts as present once there is an item;
  // into an empty list it goes in.
  const std::string before = items(n);
  EXPECT_EQ(rsosrid(n, "X", 1, kMethod, kMethodLen, std::nan("")), 0);
  EXPECT_EQ(items(n), before);
  host_list* e2 = make();
  EXPECT_EQ(rsosrid(e2, "X", 1, kMethod, kMethodLen, std::nan("")), 0);
  EXPECT_EQ(e2->count, 1);
  EXPECT_TRUE(take().empty());

  // rsosrid keeps a negative name length as it is: the insert is refused.
  EXPECT_EQ(rsosrid(n, "Y", -1, kMethod, kMethodLen, 7.0), 1);
  EXPECT_EQ(take(), cat(msg(54, -1, "Y", kMethodLen, kMethod), invalid(n)));
  EXPECT_EQ(items(n), before);
  // A value of another kind in the way: the fetch reports, the insert fails.
  ASSERT_EQ(slinsc(n, "t", 1, 3, "T", 1), SL_OK);
  EXPECT_EQ(rsosrid(n, "X", 1, kMethod, kMethodLen, 2.5), 1);
  EXPECT_EQ(take(), cat(msg(92, 3LL, kMethodLen, kMethod), invalid(n)));
  v = vs("q");
  EXPECT_EQ(rsosric(n, &v, "V", 1, kMethod, kMethodLen), 1);
  // (the middle item is the text, below which the search meets a number)
  EXPECT_EQ(take(), cat(msg(90, 1LL, kMethodLen, kMethod), invalid(n)));
  // A freed list: nothing to search, the insert is refused.
  EXPECT_EQ(rsosric(freed_, &v, "V", 1, kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), msg(54, 1, "V", kMethodLen, kMethod));
}

TEST_F(ListAccess, QuietGetters) {
  varstring v{};
  EXPECT_EQ(rsogetcq(l_, "NAME", -1, &v), 0);
  EXPECT_EQ(std::string(v.text, v.length), "Alpha");
  EXPECT_EQ(v.maximum, 6);
  v = {9, 9, 0, nullptr};
  EXPECT_EQ(rsogetcq(l_, "EMPTY", -1, &v), 0);
  EXPECT_EQ(v.length, 0);
  EXPECT_EQ(v.maximum, 0);
  v = {9, 9, 0, nullptr};
  EXPECT_EQ(rsogetcq(l_, "NOPE", -1, &v), SL_NOT_FOUND);
  EXPECT_EQ(v.length, 0);
  EXPECT_EQ(v.maximum, 0);
  EXPECT_EQ(rsogetcq(l_, "X", -1, &v), SL_TYPE);

  host_list* out = nullptr;
  EXPECT_EQ(rsogetlq(l_, "SUB", -1, &out), 0);
  EXPECT_EQ(out, sub_);
  out = l_;
  EXPECT_EQ(rsogetlq(l_, "NOPE", -1, &out), 1);
  EXPECT_EQ(rsogetlq(l_, "DEAD", -1, &out), 1);
  EXPECT_EQ(out, l_);
  EXPECT_TRUE(take().empty());
}

TEST_F(ListAccess, TypeCheck) {
  EXPECT_EQ(rsoltyp(l_, "GRAPH", kMethod, kMethodLen), 0);  // trailing blanks aside
  EXPECT_EQ(rsoltyp(l_, "GRAPH     ", kMethod, kMethodLen), 0);
  EXPECT_TRUE(take().empty());

  EXPECT_EQ(rsoltyp(nullptr, "GRAPH", kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), msg(67, kMethodLen, kMethod));

  EXPECT_EQ(rsoltyp(l_, "TABLE", kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), cat(msg(70, kMethodLen, kMethod, 5, "TABLE", 5, "Alpha", 7, "GRAPH  "), invalid(l_)));

  // Without a NAME item its own failure is reported, then the mismatch.
  host_list* l = make();
  ASSERT_EQ(slinsc(l, "GRAPH", 5, -1, "OBJTYPE", 7), SL_OK);
  EXPECT_EQ(rsoltyp(l, "graph", kMethod, kMethodLen), 1);  // case counts
  std::vector<std::string> want = cat(msg(54, 4, "NAME", kMethodLen, kMethod), invalid(l));
  want = cat(want, cat(msg(70, kMethodLen, kMethod, 5, "graph", 14, "*missing name*", 5, "GRAPH"), invalid(l)));
  EXPECT_EQ(take(), want);

  // Without OBJTYPE only that failure is reported.
  EXPECT_EQ(rsoltyp(sub_, "GRAPH", kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), cat(msg(54, 7, "OBJTYPE", kMethodLen, kMethod), invalid(sub_)));
}

TEST_F(ListAccess, InstanceLookup) {
  rsog_instance record{nullptr, nullptr};
  host_object object{0, 0, &record, nullptr};
  host_instance instance{0, 0, &object};
  rsog_instance* out = nullptr;
  EXPECT_EQ(rsoself(&instance, &out, nullptr, kMethod, kMethodLen), 0);
  EXPECT_EQ(out, &record);
  EXPECT_TRUE(take().empty());

  void* second = &out;
  EXPECT_EQ(rsoself(&instance, &out, &second, kMethod, kMethodLen), 1);  // the second word is zero
  EXPECT_EQ(out, &record);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(take(), msg(50));
  int word = 0;
  record.second = &word;
  EXPECT_EQ(rsoself(&instance, &out, &second, kMethod, kMethodLen), 0);
  EXPECT_EQ(second, &word);

  out = &record;
  EXPECT_EQ(rsoself(nullptr, &out, nullptr, kMethod, kMethodLen), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take(), msg(68, kMethodLen, kMethod));
  object.class_slot = nullptr;
  out = &record;
  EXPECT_EQ(rsoself(&instance, &out, nullptr, kMethod, kMethodLen), 1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(take(), msg(49));
  instance.object = nullptr;
  EXPECT_EQ(rsoself(&instance, &out, nullptr, kMethod, kMethodLen), 1);
  EXPECT_EQ(take(), msg(49));
}

}  // namespace
