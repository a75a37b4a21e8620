// BY order: the records come from a sorted copy in a temporary member of
// WORK, which no library keeps; a sort that fails leaves the records
// unsorted; a data set named like the old copy's "_member_" is never
// touched.
#include "core/control.h"
#include "fixture.h"

namespace dsxtest {
namespace {

class By : public DsxTest {
 protected:
  cmpdsx_handle* open_by(std::vector<int16_t> by, const char* where = nullptr, int* rc = nullptr) {
    by_ = std::move(by);
    vars_[0] = num("id");
    vars_[1] = chr("name", 8);
    vars_[2] = chr("city", 10);
    cmpdsx_request rq = request("people", vars_, 3);
    rq.by = by_.data();
    rq.by_count = static_cast<int32_t>(by_.size());
    return cmpdsx_openReadOnly(&rq, rc, where);
  }
  static std::vector<std::string> ids(cmpdsx_handle* h) {
    std::vector<std::string> out;
    while (cmpdsx_readRecord(h) == 0) out.push_back(value(h, 0));
    return out;
  }

  std::vector<int16_t> by_;
  cmpdsx_var vars_[3];
};

TEST_F(By, RecordsInByOrder) {
  people();
  struct Case {
    std::vector<int16_t> by;
    const char* where;
    std::vector<std::string> ids;
  } cases[] = {
      {{2}, nullptr, {"1", "3", "4", "2", "5"}},         // city; ties in their order
      {{2, 1}, nullptr, {"1", "3", "4", "5", "2"}},      // city, then name by its bytes
      {{1}, "city ne 'Paris'", {"1", "3", "5", "2"}},    // "Ann" "CAROL" "ann" "bob"
  };
  for (const Case& c : cases) {
    int rc = 99;
    cmpdsx_handle* h = open_by(c.by, c.where, &rc);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(h->where_depth, 0);  // the copy holds only what the clause selected
    EXPECT_EQ(cmpdsx_getNobs(h), static_cast<int64_t>(c.ids.size()));
    EXPECT_EQ(ids(h), c.ids);
    EXPECT_EQ(cmpdsx_rewind(h), 0);
    EXPECT_EQ(ids(h), c.ids);
    EXPECT_EQ(h->by_numbers[0], c.by[0] + 1);
    cmpdsx_close(h);
    EXPECT_TRUE(temporaries().empty());
  }
}

TEST_F(By, ExistingUnderscoreMemberIsUntouched) {
  people();
  const std::string mine = "id\n42\n";
  write("_people_", mine);
  std::ofstream(work_ + "/_people_.csv") << mine;
  cmpdsx_handle* h = open_by({2});
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ids(h).front(), "1");
  cmpdsx_close(h);
  EXPECT_EQ(text("_people_.csv"), mine);
  EXPECT_FALSE(exists("_people_.meta.json"));
  EXPECT_EQ(text_in(work_, "_people_.csv"), mine);
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"_people_.csv", "people.csv", "people.meta.json"}));
}

TEST_F(By, AFailedSortLeavesTheRecordsUnsorted) {
  people();
  LogLines log;
  faults.sort = true;
  int rc = 99;
  cmpdsx_handle* h = open_by({2}, nullptr, &rc);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(log.lines().size(), 1u) << log.all();
  EXPECT_EQ(ids(h), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  cmpdsx_close(h);
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(By, ACopyThatCannotBeOpenedFailsTheOpen) {
  people();
  LogLines log;
  faults.open_prefix = "_CMPDSX_";
  int rc = 0;
  EXPECT_EQ(open_by({2}, nullptr, &rc), nullptr);
  EXPECT_EQ(rc, -3);
  EXPECT_FALSE(log.lines().empty());
  EXPECT_TRUE(temporaries().empty());
}

TEST_F(By, NoCopyLeftWhenAStepEnds) {
  people();
  host_gcb* gcb = zok_gcb();
  host_step step{};
  step.next = gcb->step;
  std::strcpy(step.name, "BYTEST");
  step.pool = gcb->pool;
  gcb->step = &step;
  cmpdsx_handle* h = open_by({2});
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ids(h).size(), 5u);
  cmpdsx_close(h);
  gcb->step = step.next;
  step.pool = nullptr;
  zok_step_finish(&step);
  EXPECT_TRUE(temporaries().empty());
  EXPECT_EQ(files(dir_), (std::vector<std::string>{"people.csv", "people.meta.json"}));
}

}  // namespace
}  // namespace dsxtest
