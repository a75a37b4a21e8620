// An engine state with its list tree over the test library: variable
// entries as the open builds them, navigators opened into the state's
// slots, and readers of the lists the engine fills.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "riskgraph/bynav_fixture.h"
#include "riskgraph/state.h"
#include "zok/list.h"

namespace enginetest {

// A variable entry: NAME, LABEL, TYPE and FORMAT (an item is left out when
// its text is "-").
struct entry_def {
  std::string name;
  std::string type = "numeric";
  std::string label = "";
  std::string format = "";
};

inline int32_t len(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Appends an entry named by the variable to the list.
inline host_list* add_entry(host_list* parent, const entry_def& e) {
  host_list* l = nullptr;
  EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_TASK), SL_OK);
  const std::pair<const char*, const std::string*> items[] = {
      {"NAME", &e.name}, {"LABEL", &e.label}, {"TYPE", &e.type}, {"FORMAT", &e.format}};
  for (const auto& [item, value] : items)
    if (*value != "-") {
      EXPECT_EQ(slinsc(l, value->data(), len(*value), -1, item, int32_t(std::strlen(item))), SL_OK);
    }
  EXPECT_EQ(slinsl(parent, l->id, -1, e.name.data(), len(e.name)), SL_OK);
  return l;
}
inline void add_entries(host_list* parent, const std::vector<entry_def>& entries) {
  for (const entry_def& e : entries) add_entry(parent, e);
}

// ---- readers -------------------------------------------------------------------
inline bool has(host_list* l, const std::string& name) {
  int64_t pos = 0;
  return slsrchn(l, name.data(), len(name), 1, 1, &pos) == SL_OK;
}
inline std::string text(host_list* l, const std::string& name) {
  const char* t = nullptr;
  int32_t n = 0;
  if (slgnc(l, name.data(), len(name), 1, 1, &t, &n) != SL_OK) return "<none>";
  return std::string(t, size_t(n));
}
inline double number(host_list* l, const std::string& name) {
  double d = 0;
  EXPECT_EQ(slgnd(l, name.data(), len(name), 1, 1, &d), SL_OK) << name;
  return d;
}
inline host_list* sub(host_list* l, const std::string& name) {
  int64_t id = 0;
  if (slgnl(l, name.data(), len(name), 1, 1, &id) != SL_OK) return nullptr;
  return slistp(id, nullptr);
}
inline host_list* at(host_list* l, int64_t position) {
  int64_t id = 0;
  if (slitml(l, position, &id) != SL_OK) return nullptr;
  return slistp(id, nullptr);
}
// The names of a list's items in order.
inline std::vector<std::string> names(const host_list* l) {
  std::vector<std::string> out;
  for (const host_list_item* it = l->first; it; it = it->next)
    out.emplace_back(it->name.text ? it->name.text : "", size_t(it->name.length));
  return out;
}
// The texts of a list's character items in order.
inline std::vector<std::string> texts(const host_list* l) {
  std::vector<std::string> out;
  for (const host_list_item* it = l->first; it; it = it->next)
    out.emplace_back(it->text ? std::string(it->text, size_t(it->text_length)) : "<not text>");
  return out;
}
// The values of a list's numeric items in order.
inline std::vector<double> numbers(host_list* l) {
  std::vector<double> out;
  for (const host_list_item* it = l->first; it; it = it->next) {
    double d = 0;
    EXPECT_EQ(slgetnv(it, &d), SL_OK);
    out.push_back(d);
  }
  return out;
}

inline const double kMissing = host_missing_values[static_cast<unsigned char>('.')];

class Engine : public navtest::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    rsog_instance record{};
    ASSERT_EQ(rskgint(nullptr, &record), 0);
    s_ = record.state;
  }
  void TearDown() override {
    rskgtrm(nullptr, s_);
    for (int64_t id : made_) slfree(id, 1, nullptr);
    Library::TearDown();
  }
  // A list freed at the end of the test.
  host_list* list() {
    host_list* l = nullptr;
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_TASK), SL_OK);
    made_.push_back(l->id);
    return l;
  }
  // Opens a member of the test library into navigator slot k of the state
  // (closed with the state).
  zbynav_state* open_slot(int k, const std::string& member) {
    const host_name_part m = navtest::name_part(member);
    char libref[8];
    std::memset(libref, ' ', 8);
    std::memcpy(libref, kLib, std::strlen(kLib));
    EXPECT_EQ(zbynavo(&s_->nav[k], libref, &m, 0, k == s_->main_nav ? &s_->ds_label : nullptr), 0);
    return s_->nav[k];
  }

  rskg_state* s_ = nullptr;
  std::vector<int64_t> made_;
};

}  // namespace enginetest
