// The engine state and its list tree: the tree rskgint builds (names, order,
// the two lists hung twice), closing once and twice, the root id before and
// after close, ending the state, and a state that cannot be had.
#include "riskgraph/state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "riskgraph/bynav_fixture.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

// The names of a list's items in order, and the ids of its sublists.
std::vector<std::string> names(const host_list* l) {
  // Each name is built from its pointer and length, so item names need not be NUL-terminated.
  std::vector<std::string> out;
  for (const host_list_item* it = l->first; it; it = it->next)
    out.emplace_back(it->name.text ? it->name.text : "", size_t(it->name.length));
  return out;
}
// The id starts at 0, so a failed lookup returns 0 and the failure is reported with the name.
int64_t sublist(host_list* l, const char* name) {
  int64_t id = 0;
  EXPECT_EQ(slgnl(l, name, int32_t(std::strlen(name)), 1, 1, &id), SL_OK) << name;
  return id;
}

// Records how many host lists are live before each test, so creation and freeing are checked
// against that baseline rather than an absolute count.
class State : public navtest::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    lists_ = zok_list_live();
  }
  // Swaps the captured log aside, has xpmlog emit message n, then restores the log, so it returns
  // only that message's lines and leaves the captured log unchanged.
  std::vector<std::string> message(int n) {
    std::vector<std::string> mine, saved;
    saved.swap(log_);
    xpmlog(598, n);
    mine.swap(log_);
    log_.swap(saved);
    return mine;
  }
  int64_t lists_ = 0;
};

TEST_F(State, TheTreeItsCloseAndItsEnd) {
  rsog_instance record{};
  ASSERT_EQ(rskgint(nullptr, &record), 0);
  rskg_state* s = record.state;
  ASSERT_NE(s, nullptr);
  // Root plus 12 root items and 7 DISPLAY items gives 20; COORDS and HLIST hang under two parents
  // but are each one list.
  EXPECT_EQ(zok_list_live(), lists_ + 20);  // the root and 19 lists, COORDS and HLIST once
  EXPECT_EQ(names(s->root),
            (std::vector<std::string>{"EXCLVARS", "DISPVARS", "CCVARS", "BYVARS", "BYINFO", "BYGRPINFO",
                                      "PSEUDOMAP", "BYGROUP", "BYSELECT", "CCSELECT", "WIDGETS", "DISPLAY"}));
  EXPECT_EQ(names(s->display), (std::vector<std::string>{"DATALIST", "COORDS", "DATALIST2", "HLIST",
                                                         "VLIST", "STATS", "LIMITS"}));
  // Each row gives a parent, a name and the state field that must be the sublist found under that
  // name; the last two rows check that DATALIST's DATA is COORDS and DATALIST2's DATA is HLIST.
  const struct {
    host_list* parent;
    const char* name;
    host_list* list;
  } named[] = {
      {s->root, "EXCLVARS", s->exclvars},   {s->root, "DISPVARS", s->dispvars},
      {s->root, "CCVARS", s->ccvars},       {s->root, "BYVARS", s->byvars},
      {s->root, "BYINFO", s->byinfo},       {s->root, "BYGRPINFO", s->bygrpinfo},
      {s->root, "PSEUDOMAP", s->pseudomap}, {s->root, "BYGROUP", s->bygroup_list},
      {s->root, "BYSELECT", s->byselect},   {s->root, "CCSELECT", s->ccselect},
      {s->root, "WIDGETS", s->widgets},     {s->root, "DISPLAY", s->display},
      {s->display, "DATALIST", s->datalist}, {s->display, "COORDS", s->coords},
      {s->display, "DATALIST2", s->datalist2}, {s->display, "HLIST", s->hlist},
      {s->display, "VLIST", s->vlist},      {s->display, "STATS", s->stats},
      {s->display, "LIMITS", s->limits},    {s->datalist, "DATA", s->coords},
      {s->datalist2, "DATA", s->hlist},
  };
  for (const auto& n : named) {
    SCOPED_TRACE(n.name);
    ASSERT_NE(n.list, nullptr);
    EXPECT_EQ(sublist(n.parent, n.name), n.list->id);
    // DISPLAY holds its seven sublists, each DATALIST holds its single DATA item, and every other
    // list is empty.
    const int64_t items = n.list == s->display ? 7 : n.list == s->datalist || n.list == s->datalist2 ? 1 : 0;
    EXPECT_EQ(n.list->count, items);
  }
  EXPECT_EQ(names(s->datalist), std::vector<std::string>{"DATA"});
  int64_t id = -1;
  EXPECT_EQ(rskggl(nullptr, s, &id), 0);
  EXPECT_EQ(id, s->root->id);

  // An open data set's navigator, descriptors and groups in the state.
  write("plc", {{"G", true, 1}, {"X", false}}, {"a,1", "b,2"});
  zbynav_state* nav = nullptr;
  ASSERT_EQ(open("plc", &nav), 0);
  ASSERT_EQ(declare(nav, "G", ZBYNAV_EITHER, ZBYNAV_ROLE_BY), 0);
  ASSERT_EQ(declare(nav, "X", ZBYNAV_EITHER, ZBYNAV_ROLE_DATA), 0);
  // Fills the first by-descriptor and the group set in the state, which close must then free.
  ASSERT_EQ(zbynavb(nav, nullptr, &s->by_desc[0], &s->groups), 0);
  open_.clear();  // the state owns it now
  s->nav[0] = nav;
  // Nonzero counts and types, so the check after close shows that close resets them.
  s->n_byvars = s->n_by = 1;
  s->n_cc = 0;
  s->display_type = RSKG_PLC;
  s->ds_type = RSKG_DS_PLCURVE;

  // Close: nothing in the state points into what was freed.
  EXPECT_EQ(rskgcls(nullptr, s), 0);
  // Back to the baseline: all 20 lists were freed, including the two hung twice.
  EXPECT_EQ(zok_list_live(), lists_);
  for (host_list* l : {s->root, s->exclvars, s->dispvars, s->ccvars, s->byvars, s->byinfo, s->bygrpinfo,
                       s->pseudomap, s->widgets, s->bygroup_list, s->byselect, s->ccselect, s->display,
                       s->datalist, s->datalist2, s->coords, s->stats, s->limits, s->hlist, s->vlist})
    EXPECT_EQ(l, nullptr);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(s->nav[k], nullptr);
    EXPECT_EQ(s->by_desc[k], nullptr);
  }
  EXPECT_EQ(s->groups, nullptr);
  EXPECT_EQ(s->n_byvars + s->n_by + s->n_cc + s->display_type + s->ds_type, 0);
  EXPECT_EQ(rskgcls(nullptr, s), 0);  // a second close does nothing
  EXPECT_EQ(zok_list_live(), lists_);

  // Without the tree the root id is 0, after message 7060.
  take_log();
  id = -1;
  EXPECT_EQ(rskggl(nullptr, s, &id), RSKG_NO_TREE);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(take_log(), message(7060));
  // The message is a single line, so the comparison above covers exactly one logged line.
  EXPECT_EQ(message(7060).size(), 1u);

  EXPECT_EQ(rskgtrm(nullptr, s), 0);
  // A null state is accepted by both end and close and returns 0.
  EXPECT_EQ(rskgtrm(nullptr, nullptr), 0);
  EXPECT_EQ(rskgcls(nullptr, nullptr), 0);
}

TEST_F(State, EndingFreesTheTreeAndTheState) {
  rsog_instance record{};
  const int64_t blocks = zok_pool_live_blocks(v_global_gcb_anchor->pool);
  ASSERT_EQ(rskgint(nullptr, &record), 0);
  // The state itself is the one pool block rskgint takes; its lists do not come from this pool.
  EXPECT_EQ(zok_pool_live_blocks(v_global_gcb_anchor->pool), blocks + 1);
  EXPECT_EQ(rskgtrm(nullptr, record.state), 0);
  EXPECT_EQ(zok_list_live(), lists_);
  EXPECT_EQ(zok_pool_live_blocks(v_global_gcb_anchor->pool), blocks);
}

TEST_F(State, AStateThatCannotBeHad) {
  // The record starts with a non-null state so that a failed init is seen to clear it.
  rsog_instance record{reinterpret_cast<rskg_state*>(&record), nullptr};
  zok_pool_refuse(v_global_gcb_anchor->pool, 1);
  EXPECT_EQ(rskgint(nullptr, &record), RSKG_LIST_FAILED);
  zok_pool_refuse(v_global_gcb_anchor->pool, 0);
  EXPECT_EQ(record.state, nullptr);
  // Lists made before the failure are freed again.
  EXPECT_EQ(zok_list_live(), lists_);
}

}  // namespace
