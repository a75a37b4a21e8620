// Opening a results data set: the data-set types, the default lists, the
// catalog properties, the tree after opening each results library of
// tests/data/riskgraph (compared with the expected values its script worked
// out from the rows), the edge cases of each family, every failure text of
// the open, lists the host refuses at every step, the captions of the
// simulations over time, and opening again on the same state.
#include "riskgraph/open.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "riskgraph/commands.h"
#include "riskgraph/engine_fixture.h"
#include "riskgraph/extract.h"
#include "riskgraph/labels.h"
#include "zok/format.h"
#include "test_hooks.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using enginetest::at;
using enginetest::has;
using enginetest::names;
using enginetest::sub;
using enginetest::text;
using enginetest::texts;
using navtest::var;

// The expected cases are parsed once, on first use, from ZOK_TEST_DATA/riskgraph/expected.json and
// kept for the whole run; cases is an object keyed by the request each case opens.
const json& expected_cases() {
  static const json cases = [] {
    std::ifstream in(std::string(ZOK_TEST_DATA) + "/riskgraph/expected.json");
    return json::parse(in)["cases"];
  }();
  return cases;
}

// Message n of group 598 with its inserts.
template <typename... Args>
std::string msg(int n, Args... args) {
  // Unlike the labels test, the rendered length is not checked here; callers compare whole texts,
  // so a bad rendering shows up as a mismatch.
  char t[256];
  const int len = xpmstr(t, sizeof t, 598, n, args...);
  return std::string(t, size_t(len));
}

// Turns a format name into the code xfrname reports for it, the value NFCODE must hold; an empty
// name maps to 0, and -1 remains if xfrname sets nothing.
int code_of(const std::string& format) {
  if (format.empty()) return 0;
  int code = -1;
  xfrname(nullptr, format.data(), int(format.size()), 'F', nullptr, &code);
  return code;
}

int64_t integer(host_list* l, const std::string& name) {
  // The -12345 start value makes a failed read visible in the comparison as well as in the status
  // check.
  int64_t v = -12345;
  EXPECT_EQ(slgni(l, name.data(), int32_t(name.size()), 1, 1, &v), SL_OK) << name;
  return v;
}

// Equal bit patterns match even for NaN missing values, where == is false; == also lets 0.0 and
// -0.0 match.
bool same(double a, double b) {
  return __builtin_bit_cast(uint64_t, a) == __builtin_bit_cast(uint64_t, b) || a == b;
}

// A value of the expected file against a list item: text, missing (null)
// or number.
void expect_value(const host_list_item* it, const json& want, const std::string& where) {
  // A JSON string expects a text item, null expects a host missing value and any other value a
  // number compared with same.
  if (want.is_string()) {
    const char* t = nullptr;
    int32_t n = 0;
    ASSERT_EQ(slstrng(it, &t, &n), SL_OK) << where;
    EXPECT_EQ(std::string(t, size_t(n)), want.get<std::string>()) << where;
    return;
  }
  double d = 0;
  ASSERT_EQ(slgetnv(it, &d), SL_OK) << where;
  if (want.is_null()) {
    EXPECT_TRUE(host_is_missing(d)) << where << ": " << d;
  } else {
    EXPECT_TRUE(same(d, want.get<double>())) << where << ": " << d << " vs " << want.get<double>();
  }
}

std::string item_name(const host_list_item* it) {
  // An item without name text yields an empty name instead of a string built from a null pointer.
  return it->name.text ? std::string(it->name.text, size_t(it->name.length)) : std::string();
}

// Rows of the expected file ({name, items: [[item, value], ...]}) against a
// list of row sublists.
void expect_rows(host_list* list, const json& rows, const std::string& what) {
  // Compares count first, then each row in order: the row item's name, and each cell of the row's
  // sublist by name and value, also in order.
  ASSERT_NE(list, nullptr) << what;
  ASSERT_EQ(list->count, int64_t(rows.size())) << what;
  const host_list_item* it = list->first;
  for (const json& r : rows) {
    const std::string where = what + " row \"" + r["name"].get<std::string>() + "\"";
    EXPECT_EQ(item_name(it), r["name"].get<std::string>()) << what;
    // slistp resolves a sublist id to its list; a null result means the row's sublist no longer
    // exists, which stops this row's checks.
    host_list* row = slistp(it->value.list, nullptr);
    ASSERT_NE(row, nullptr) << where;
    ASSERT_EQ(row->count, int64_t(r["items"].size())) << where;
    const host_list_item* cell = row->first;
    for (const json& pair : r["items"]) {
      EXPECT_EQ(item_name(cell), pair[0].get<std::string>()) << where;
      expect_value(cell, pair[1], where + " " + pair[0].get<std::string>());
      cell = cell->next;
    }
    it = it->next;
  }
}

// Variable entries of the expected file against a variable list.
void expect_entries(host_list* list, const json& entries, const std::string& what) {
  // Entries are checked by position (at is 1-based) and by name; NLNG and DATEFMT exclude each
  // other, DATEFMT comes with NFCODE, NFL and NFD, and an entry with neither has none of the five
  // items.
  ASSERT_NE(list, nullptr) << what;
  ASSERT_EQ(list->count, int64_t(entries.size())) << what;
  for (size_t i = 0; i < entries.size(); ++i) {
    const json& e = entries[i];
    const std::string where = what + " " + e["item"].get<std::string>();
    host_list* entry = at(list, int64_t(i + 1));
    ASSERT_NE(entry, nullptr) << where;
    EXPECT_EQ(names(list)[i], e["item"].get<std::string>()) << what;
    for (const char* item : {"NAME", "LABEL", "TYPE", "FORMAT"})
      EXPECT_EQ(text(entry, item), e[item].get<std::string>()) << where << " " << item;
    if (e.contains("NLNG")) {
      EXPECT_EQ(integer(entry, "NLNG"), e["NLNG"].get<int64_t>()) << where;
      EXPECT_FALSE(has(entry, "DATEFMT")) << where;
    } else if (e.contains("DATEFMT")) {
      EXPECT_EQ(integer(entry, "DATEFMT"), e["DATEFMT"].get<int64_t>()) << where;
      // The expected file names the format rather than its code, so the code is worked out through
      // xfrname in the same way as for the open.
      EXPECT_EQ(integer(entry, "NFCODE"), code_of(e["format_name"].get<std::string>())) << where;
      EXPECT_EQ(integer(entry, "NFL"), e["NFL"].get<int64_t>()) << where;
      EXPECT_EQ(integer(entry, "NFD"), e["NFD"].get<int64_t>()) << where;
      EXPECT_FALSE(has(entry, "NLNG")) << where;
    } else {
      for (const char* item : {"NLNG", "DATEFMT", "NFCODE", "NFL", "NFD"}) EXPECT_FALSE(has(entry, item)) << where;
    }
  }
}

std::vector<std::string> strings(const json& j) {
  std::vector<std::string> out;
  for (const json& s : j) out.push_back(s.get<std::string>());
  return out;
}

// Each test starts with a state from rskgint; TearDown ends it with rskgtrm, frees every list made
// through list(), and then requires the host's live-list count to be back to its starting value.
class Open : public navtest::Library {
 protected:
  void SetUp() override {
    Library::SetUp();
    // The live count is taken before the state is created, so lists still held by the state at the
    // end count as leaks unless rskgtrm frees them.
    live_ = zok_list_live();
    fresh_state();
  }
  void TearDown() override {
    rskgtrm(nullptr, s_);
    for (int64_t id : made_) slfree(id, 1, nullptr);
    EXPECT_EQ(zok_list_live(), live_) << "lists left alive";
    Library::TearDown();
  }
  void fresh_state() {
    // Ends the previous state before making a new one, so a test can begin again from a clean
    // state several times without leaking the old tree.
    if (s_) rskgtrm(nullptr, s_);
    rsog_instance record{};
    // rskgint reports its new state through the record, whose state member becomes the fixture's
    // s_.
    ASSERT_EQ(rskgint(nullptr, &record), 0);
    s_ = record.state;
  }

  // A library directory assigned to libref: the named members and catalog
  // entries of a fixture library (all of them when none are named).
  std::string library(const std::string& libref, const std::string& fixture = "",
                      const std::vector<std::string>& files = {}) {
    const std::string dir = dir_ + "/" + libref;
    fs::create_directories(dir);
    const std::string from = std::string(ZOK_TEST_DATA) + "/riskgraph/" + fixture;
    // With no files named the whole fixture directory is copied; with files named only those are
    // copied, creating their subdirectories; with neither the library directory stays empty.
    if (!fixture.empty() && files.empty()) fs::copy(from, dir, fs::copy_options::recursive);
    for (const std::string& f : files) {
      fs::create_directories(fs::path(dir + "/" + f).parent_path());
      fs::copy_file(from + "/" + f, dir + "/" + f);
    }
    char err[256];
    // Assigns libref to the directory so the open can find members and catalog entries under it.
    EXPECT_EQ(zok_libname(libref.c_str(), dir.c_str(), err, sizeof err), 0) << err;
    return dir;
  }
  // A member's CSV and sidecar in a library directory.
  void member(const std::string& dir, const std::string& name, const std::vector<var>& vars,
              const std::vector<std::string>& rows) {
    std::string file = name;
    // Member files are stored under lower-case names, so "SIMSTAT" is written as simstat.
    for (char& ch : file) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const std::string saved = dir_;
    // write puts files under dir_, so dir_ is pointed at the library for one call and restored
    // right after.
    dir_ = dir;
    write(file, vars, rows);
    dir_ = saved;
  }
  // Writes a catalog entry LIBREF.PROPERS.<entry> from a list.
  void entry(const std::string& libref, const std::string& name, host_list* list) {
    // The catalog entry path has the form LIBREF.PROPERS.<entry>, the place the open reads BYVARS
    // and GENERAL from.
    const std::string e = libref + ".PROPERS." + name;
    ASSERT_EQ(slfile('W', e.c_str(), list->id, "SLIST", 0), SL_OK);
  }
  // The BYVARS entry naming CC variables (character), the GENERAL entry
  // with a currency.
  void properties(const std::string& libref, const std::vector<std::string>& cc, const std::string& currency = "USD") {
    host_list* by = list();
    // Each cross-classification variable becomes a character entry of the BYVARS list.
    for (const std::string& v : cc) add_var_list(nullptr, by, v.c_str(), "", "character", "");
    entry(libref, "BYVARS", by);
    host_list* general = list();
    // The currency goes under a CURRENCY item of the GENERAL entry, which propers_general reads.
    slinsc(general, currency.data(), int32_t(currency.size()), -1, "CURRENCY", 8);
    entry(libref, "GENERAL", general);
  }
  host_list* list() {
    host_list* l = nullptr;
    EXPECT_EQ(slnewl(&l, nullptr, SL_NEW_TASK), SL_OK);
    made_.push_back(l->id);
    return l;
  }

  // The open method's work: 0 or 1, the failure text in text_.
  int open(const std::string& name, const std::string& label = "") {
    // The buffer has eight bytes past RSKG_OPEN_TEXT, all '#', so a byte right after the reported
    // text that is not '#' shows a write past the text.
    char t[RSKG_OPEN_TEXT + 8];
    std::memset(t, '#', sizeof t);
    // n starts at -1 so an open that never sets the length fails the check below.
    int32_t n = -1;
    // 4711 is the object id the open must store; expect_case checks it in s_->object_id.
    const int rc = rskg_open_dataset(nullptr, 4711, s_, name.data(), int32_t(name.size()), label.data(),
                                     int32_t(label.size()), t, &n);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, RSKG_OPEN_TEXT);
    // A negative length would be caught by EXPECT_GE; it is clamped to 0 here so building the
    // string stays defined.
    text_ = std::string(t, size_t(n < 0 ? 0 : n));
    EXPECT_EQ(t[n < 0 ? 0 : n], '#') << "written past the text";
    return rc;
  }
  // Matches a line by substring, so a caller can look for a message text or a file name inside a
  // longer log line.
  bool logged(const std::string& line) {
    for (const std::string& l : log_)
      if (l.find(line) != std::string::npos) return true;
    return false;
  }
  std::string root_text(const std::string& name) { return text(s_->root, name); }
  // Counts items of one name, used to show an item is present exactly once and not duplicated by
  // repeated opens.
  int count_of(host_list* l, const std::string& name) {
    int n = 0;
    for (const std::string& s : names(l)) n += s == name;
    return n;
  }

  // The tree and the state after the open, against one expected case.
  void expect_case(const json& c) {
    EXPECT_EQ(root_text("LIBNAME"), c["libref"].get<std::string>());
    EXPECT_EQ(root_text("MEMNAME"), c["MEMNAME"].get<std::string>());
    EXPECT_EQ(root_text("FRAME"), c["FRAME"].get<std::string>());
    EXPECT_FALSE(has(s_->root, "DSLABEL"));
    EXPECT_EQ(s_->object_id, 4711);
    EXPECT_EQ(s_->ds_type, c["ds_type"].get<int>());
    EXPECT_EQ(s_->display_type, c["display_type"].get<int>());
    EXPECT_EQ(s_->main_nav, c["main_nav"].get<int>());
    EXPECT_EQ(std::string(s_->member.text, size_t(s_->member.len)), c["member"].get<std::string>());
    std::string lib = c["libref"].get<std::string>();
    // The libref and currency are held as 8-byte blank-padded fields, so the expected values are
    // padded to eight before comparing.
    EXPECT_EQ(std::string(s_->libref, 8), lib + std::string(8 - lib.size(), ' '));
    std::string currency = c["currency"].get<std::string>();
    EXPECT_EQ(std::string(s_->currency, 8), currency + std::string(8 - currency.size(), ' '));
    EXPECT_EQ(std::string(s_->ds_label.text, size_t(s_->ds_label.length)), c["ds_label"].get<std::string>());
    // Each of the three navigator slots must be present or absent as the case says; an open
    // navigator must be free of errors and have a by description.
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(s_->nav[k] != nullptr, c["navigators"][k].get<bool>()) << "navigator " << k;
      if (s_->nav[k]) {
        EXPECT_EQ(s_->nav[k]->ErrorFlag, 0) << "navigator " << k;
        EXPECT_NE(s_->by_desc[k], nullptr) << "navigator " << k;
      }
    }
    EXPECT_EQ(s_->n_byvars, c["n_byvars"].get<int>());
    EXPECT_EQ(s_->n_by, c["n_by"].get<int>());
    EXPECT_EQ(s_->n_cc, c["n_cc"].get<int>());
    ASSERT_NE(s_->groups, nullptr);
    EXPECT_EQ(s_->groups->ngroups, c["ngroups"].get<int>());

    // An entry with a null list checks DISPVARS itself; otherwise it checks the family's sublist
    // within DISPVARS.
    for (const json& d : c["dispvars"]) {
      if (d["list"].is_null()) {
        expect_entries(s_->dispvars, d["entries"], "DISPVARS");
      } else {
        const std::string family = d["list"].get<std::string>();
        expect_entries(sub(s_->dispvars, family), d["entries"], "DISPVARS " + family);
      }
    }
    expect_entries(s_->byvars, c["byvars"], "BYVARS");
    expect_entries(s_->ccvars, c["ccvars"], "CCVARS");

    std::vector<std::string> info_names;
    for (const json& b : c["byinfo"]) info_names.push_back(b["name"].get<std::string>());
    EXPECT_EQ(names(s_->byinfo), info_names);
    for (const json& b : c["byinfo"]) {
      const std::string where = "BYINFO " + b["name"].get<std::string>();
      host_list* l = sub(s_->byinfo, b["name"].get<std::string>());
      ASSERT_NE(l, nullptr) << where;
      EXPECT_EQ(text(l, "BYTYPE"), b["BYTYPE"].get<std::string>()) << where;
      EXPECT_EQ(text(l, "TYPE"), b["TYPE"].get<std::string>()) << where;
      ASSERT_NE(sub(l, "VALUES"), nullptr) << where;
      EXPECT_EQ(texts(sub(l, "VALUES")), strings(b["VALUES"])) << where;
      if (b.contains("NAME")) { EXPECT_EQ(text(l, "NAME"), b["NAME"].get<std::string>()) << where; }
    }
    expect_rows(s_->bygrpinfo, c["bygrpinfo"], "BYGRPINFO");

    // BYGROUP holds one sublist per group, checked by position for its name, VALNO and VALUE.
    ASSERT_EQ(s_->bygroup_list->count, int64_t(c["bygroup"].size()));
    for (size_t j = 0; j < c["bygroup"].size(); ++j) {
      const json& g = c["bygroup"][j];
      const std::string where = "BYGROUP " + g["name"].get<std::string>();
      EXPECT_EQ(names(s_->bygroup_list)[j], g["name"].get<std::string>());
      host_list* l = at(s_->bygroup_list, int64_t(j + 1));
      ASSERT_NE(l, nullptr) << where;
      EXPECT_EQ(integer(l, "VALNO"), g["VALNO"].get<int64_t>()) << where;
      EXPECT_EQ(text(l, "VALUE"), g["VALUE"].get<std::string>()) << where;
    }
    // BYSELECT and CCSELECT share one layout: each entry's name and its BYINFO number are listed
    // in the case as a pair.
    for (const auto& [l, key] : {std::pair{s_->byselect, "byselect"}, std::pair{s_->ccselect, "ccselect"}}) {
      ASSERT_EQ(l->count, int64_t(c[key].size())) << key;
      for (size_t j = 0; j < c[key].size(); ++j) {
        EXPECT_EQ(names(l)[j], c[key][j][0].get<std::string>()) << key;
        EXPECT_EQ(integer(at(l, int64_t(j + 1)), "BYINFO"), c[key][j][1].get<int64_t>()) << key;
      }
    }

    for (const auto& [item, value] : c["display"].items()) {
      int64_t position = 0;
      // slsrchn gives the 1-based position of the named item; the loop then walks the linked items
      // to it, since expect_value needs the item itself.
      ASSERT_EQ(slsrchn(s_->display, item.data(), int32_t(item.size()), 1, 1, &position), SL_OK) << item;
      const host_list_item* it = s_->display->first;
      for (int64_t p = 1; p < position; ++p) it = it->next;
      expect_value(it, value, "DISPLAY " + item);
    }
    expect_rows(s_->coords, c["coords"], "COORDS");
    if (c.contains("stats")) {
      ASSERT_EQ(s_->stats->count, int64_t(c["stats"].size()));
      for (size_t k = 0; k < c["stats"].size(); ++k) {
        const json& st = c["stats"][k];
        const std::string where = "STATS " + st["STATISTIC"].get<std::string>();
        EXPECT_EQ(names(s_->stats)[k], st["name"].get<std::string>()) << where;
        host_list* row = at(s_->stats, int64_t(k + 1));
        ASSERT_NE(row, nullptr) << where;
        EXPECT_EQ(text(row, "STATISTIC"), st["STATISTIC"].get<std::string>()) << where;
        const json& estimates = st["estimates"];
        // A PDF statistic row holds a single ESTIMATE; other families hold Estimate1 to EstimateN,
        // and an EstimateN+1 must be absent, so no extra estimate slips through.
        if (s_->display_type == RSKG_PDF) {
          ASSERT_EQ(estimates.size(), 1u);
          double d = 0;
          ASSERT_EQ(slgnd(row, "ESTIMATE", 8, 1, 1, &d), SL_OK) << where;
          EXPECT_TRUE(same(d, estimates[0].get<double>())) << where;
        } else {
          for (size_t i = 0; i < estimates.size(); ++i) {
            const std::string item = "Estimate" + std::to_string(i + 1);
            double d = 0;
            ASSERT_EQ(slgnd(row, item.data(), int32_t(item.size()), 1, 1, &d), SL_OK) << where << item;
            EXPECT_TRUE(same(d, estimates[i].get<double>())) << where << " " << item;
          }
          EXPECT_FALSE(has(row, "Estimate" + std::to_string(estimates.size() + 1))) << where;
        }
      }
    }
    if (c.contains("limits")) {
      ASSERT_EQ(s_->limits->count, int64_t(c["limits"].size()));
      const host_list_item* it = s_->limits->first;
      for (const json& pair : c["limits"]) {
        EXPECT_EQ(item_name(it), pair[0].get<std::string>());
        expect_value(it, pair[1], "LIMITS " + pair[0].get<std::string>());
        it = it->next;
      }
    }
    if (c.contains("vlist")) { EXPECT_EQ(texts(s_->vlist), strings(c["vlist"])); }
    if (c.contains("hlist")) {
      // For PDF plots HLIST is a flat list of numbers; for the other families it is a list of row
      // sublists.
      if (s_->display_type == RSKG_PDF) {
        std::vector<double> want;
        for (const json& v : c["hlist"]) want.push_back(v.get<double>());
        EXPECT_EQ(enginetest::numbers(s_->hlist), want);
      } else {
        expect_rows(s_->hlist, c["hlist"], "HLIST");
      }
    }
    if (c.contains("pseudomap")) {
      expect_rows(s_->pseudomap, c["pseudomap"], "PSEUDOMAP");
    } else {
      // A case without pseudomap data expects an empty PSEUDOMAP, not a missing one.
      EXPECT_EQ(s_->pseudomap->count, 0);
    }

    std::vector<std::string> want_names, want_texts;
    for (const json& w : c["widgets"]) {
      want_names.push_back(w[0].get<std::string>());
      const int m = w[1].get<int>();
      // A four-element widget entry carries two text inserts for its message, as the generated
      // WNAME does; a two-element one is a message without inserts.
      if (w.size() == 4) {
        const std::string a = w[2].get<std::string>(), b = w[3].get<std::string>();
        want_texts.push_back(msg(m, int(a.size()), a.data(), int(b.size()), b.data()));
      } else {
        want_texts.push_back(msg(m));
      }
    }
    EXPECT_EQ(names(s_->widgets), want_names);
    EXPECT_EQ(texts(s_->widgets), want_texts);
  }

  rskg_state* s_ = nullptr;
  int64_t live_ = 0;
  std::vector<int64_t> made_;
  std::string text_;
};

// Builds a name part, optionally forcing its length, to test lengths that disagree with the text.
host_name_part part(const std::string& s, int len = -1) {
  host_name_part p = navtest::name_part(s);
  if (len >= 0) p.len = int16_t(len);
  return p;
}

TEST_F(Open, TypesOfMembers) {
  const struct {
    std::string member;
    int len;
    int type;
  } cases[] = {
      {"PLCURVE", -1, 1}, {"plcurve", -1, 1}, {"PlSurf", -1, 2},  {"SIMDENS", -1, 3}, {"simstat", -1, 4},
      {"SIMRFIM", -1, 5}, {"SimTime", -1, 6}, {"SIMTIME ", 8, 6}, {"PLCURVE", 32, 1}, {"PLCURV", -1, -1},
      {"PLCURVES", -1, -1}, {"PLCURVE", 3, -1}, {"", -1, -1},     {"SIMTIME", 0, -1},
  };
  for (const auto& c : cases) {
    const host_name_part m = part(c.member, c.len);
    EXPECT_EQ(gettype(&m), c.type) << '"' << c.member << "\" " << c.len;
  }
  EXPECT_EQ(gettype(nullptr), -1);

  // getmem gives the navigator slot and member read for each type; SIMTIME (6) reads SIMSTAT in
  // slot 1, and types without a separate member give -1 and an empty name.
  const struct {
    int type, slot;
    std::string member;
  } members[] = {{3, 0, "SIMDENS"}, {4, 1, "SIMSTAT"}, {5, 2, "SIMRFIM"}, {6, 1, "SIMSTAT"},
                 {1, -1, ""},       {2, -1, ""},       {0, -1, ""},        {7, -1, ""}};
  for (const auto& m : members) {
    // The "junk" start value shows getmem overwrites the name even when it returns -1.
    host_name_part out = part("junk");
    EXPECT_EQ(getmem(m.type, &out), m.slot) << m.type;
    EXPECT_EQ(std::string(out.text, size_t(out.len)), m.member) << m.type;
  }
}

TEST_F(Open, VariableEntries) {
  host_list* l = list();
  ASSERT_EQ(add_var_list(nullptr, l, "FACTOR1", "", "numeric", "D8."), 0);
  ASSERT_EQ(add_var_list(nullptr, l, "NAME", "Risk Factor", "character", ""), 0);
  EXPECT_EQ(names(l), (std::vector<std::string>{"FACTOR1", "NAME"}));
  host_list* e = sub(l, "NAME");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(names(e), (std::vector<std::string>{"NAME", "LABEL", "TYPE", "FORMAT"}));
  EXPECT_EQ(texts(e), (std::vector<std::string>{"NAME", "Risk Factor", "character", ""}));
  // A step the host refuses leaves nothing behind.
  for (int k = 1; k <= 6; ++k) {
    SCOPED_TRACE(k);
    const int64_t live = zok_list_live();
    zok_list_fail_next(k);
    EXPECT_EQ(add_var_list(nullptr, l, "PL", "", "numeric", "D8."), 1);
    zok_list_fail_next(0);
    EXPECT_EQ(l->count, 2);
    EXPECT_EQ(zok_list_live(), live);
  }
}

TEST_F(Open, CurrencyFromTheCatalog) {
  library("PL", "pl");
  char c[RSKG_CURRENCY];
  int64_t live = zok_list_live();
  EXPECT_EQ(propers_general(nullptr, "PL      ", c), 0);
  EXPECT_EQ(std::string(c, 8), "USD     ");
  // propers_general reads the entry into a list of its own and must free it before returning.
  EXPECT_EQ(zok_list_live(), live) << "the list the entry was read into is freed";

  library("CUR");
  const struct {
    std::vector<std::pair<std::string, std::string>> items;
    std::string currency;
  } cases[] = {
      {{{"CURRENCY", "SWISSFRANCS!"}}, "SWISSFRA"},
      {{{"CURRENCY", "CHF"}, {"CURRENCY", "EUR"}}, "CHF     "},
      {{{"CURRENCY", ""}}, "        "},
      {{{"PROJECT", "x"}}, "        "},
  };
  for (const auto& cs : cases) {
    host_list* g = list();
    for (const auto& [n, v] : cs.items) slinsc(g, v.data(), int32_t(v.size()), -1, n.data(), int32_t(n.size()));
    entry("CUR", "GENERAL", g);
    std::memset(c, 'x', sizeof c);
    live = zok_list_live();
    EXPECT_EQ(propers_general(nullptr, "CUR     ", c), 0) << cs.currency;
    EXPECT_EQ(std::string(c, 8), cs.currency);
    EXPECT_EQ(zok_list_live(), live);
  }
  // No entry: blanks and -1.
  library("NONE");
  std::memset(c, 'x', sizeof c);
  EXPECT_EQ(propers_general(nullptr, "NONE    ", c), -1);
  EXPECT_EQ(std::string(c, 8), "        ");
  EXPECT_EQ(zok_list_live(), live);
}

// Each results library of the fixtures, opened by each request it serves,
// leaves the tree its expected values describe.
TEST_F(Open, EveryFixtureLibrary) {
  const json& cases = expected_cases();
  ASSERT_EQ(cases.size(), 6u);
  std::set<std::string> assigned;
  for (const auto& [request, c] : cases.items()) {
    SCOPED_TRACE(request);
    const std::string libref = c["libref"].get<std::string>();
    if (assigned.insert(libref).second) library(libref, c["lib"].get<std::string>());
    fresh_state();
    log_.clear();
    ASSERT_EQ(open(libref + "." + request), 0) << text_;
    EXPECT_EQ(text_, "");
    expect_case(c);
    for (const std::string& l : log_) ADD_FAILURE() << "logged: " << l;
  }
}

// A lower-case name opens the same data set but keeps its own spelling in MEMNAME and LIBNAME,
// while FRAME stays upper case.
TEST_F(Open, LowerCaseMemberName) {
  library("PL", "pl");
  ASSERT_EQ(open("pl.plcurve"), 0) << text_;
  EXPECT_EQ(s_->ds_type, RSKG_DS_PLCURVE);
  EXPECT_EQ(root_text("MEMNAME"), "plcurve");
  EXPECT_EQ(root_text("LIBNAME"), "pl");
  EXPECT_EQ(root_text("FRAME"), "PLC");
  EXPECT_EQ(s_->groups->ngroups, 6);
}

TEST_F(Open, CurveWithFewerDisplayVariables) {
  // Only the catalog entries are copied, so the member written below is the only data set in PLX.
  const std::string dir = library("PLX", "pl", {"propers.catalog/byvars.slist.json", "propers.catalog/general.slist.json"});
  const std::vector<var> by = {{"NAME", true, 12}, {"RESULTNAME", true, 12}, {"DESK", true, 8}};
  std::vector<std::string> rows;
  // Three desks times three factor values make nine rows; the open leaves three coordinates from
  // them.
  for (const char* d : {"A", "B", "+"})
    for (int x = 1; x <= 3; ++x) rows.push_back(std::string("F1,PV,") + d + "," + std::to_string(x) + "," + std::to_string(10 * x));
  std::vector<var> vars = by;
  vars.push_back({"FACTOR1"});
  vars.push_back({"PL"});
  member(dir, "PLCURVE", vars, rows);
  ASSERT_EQ(open("PLX.PLCURVE"), 0) << text_;
  EXPECT_EQ(names(s_->dispvars), (std::vector<std::string>{"FACTOR1", "PL"}));
  EXPECT_EQ(s_->coords->count, 3);

  // Only FACTOR1 is left: too few to plot.
  std::vector<std::string> one;
  // Dropping the last column removes PL, leaving FACTOR1 as the only display variable.
  for (const std::string& r : rows) one.push_back(r.substr(0, r.rfind(',')));
  vars.pop_back();
  member(dir, "PLCURVE", vars, one);
  log_.clear();
  EXPECT_EQ(open("PLX.PLCURVE"), 1);
  EXPECT_EQ(text_, "Error: cannot open dataset.");
  // Message 7008 is the one rcmsg gives for status 120, the status rskgopn returns below for the
  // same case.
  EXPECT_TRUE(logged(msg(7008))) << msg(7008);

  // The same through rskgopn: 120.
  host_list* display = list();
  host_list* cc = list();
  host_list* byl = list();
  for (const char* n : {"FACTOR1", "PL", "PLPCT", "VALUE"}) add_var_list(nullptr, display, n, "", "numeric", "D8.");
  for (const char* n : {"NAME", "RESULTNAME"}) add_var_list(nullptr, byl, n, "", "character", "");
  host_name_part m = part("PLCURVE");
  zbynav_label label{};
  // Calling rskgopn directly with four display variables shows it trims the display list to what
  // the data set holds.
  EXPECT_EQ(rskgopn(nullptr, 1, s_, "PLX     ", &m, &label, display, cc, byl, RSKG_DS_PLCURVE, "        "), 120);
  EXPECT_EQ(names(s_->dispvars), (std::vector<std::string>{"FACTOR1"}));
}

TEST_F(Open, SimulationsOverTimeWithOnlyTheImportance) {
  // A SIMTIME library holding only the importance data set opens through it: type SIMRFIM, main
  // navigator slot 2, and no curve coordinates.
  library("ST", "simtime",
          {"simrfim.csv", "simrfim.meta.json", "propers.catalog/byvars.slist.json", "propers.catalog/general.slist.json"});
  ASSERT_EQ(open("ST.SIMTIME"), 0) << text_;
  EXPECT_EQ(s_->ds_type, RSKG_DS_SIMRFIM);
  EXPECT_EQ(s_->main_nav, 2);
  EXPECT_EQ(s_->display_type, RSKG_SIM);
  EXPECT_EQ(root_text("FRAME"), "SIM");
  EXPECT_EQ(root_text("MEMNAME"), "SIMTIME");
  EXPECT_EQ(std::string(s_->member.text, size_t(s_->member.len)), "SIMRFIM");
  EXPECT_EQ(s_->nav[0], nullptr);
  EXPECT_EQ(s_->nav[1], nullptr);
  ASSERT_NE(s_->nav[2], nullptr);
  EXPECT_GT(s_->hlist->count, 0);
  EXPECT_EQ(s_->coords->count, 0);
  // The analyses come from the importance data set's own rows.
  const json& want = expected_cases()["SIMTIME"]["pseudomap"];
  ASSERT_EQ(s_->pseudomap->count, int64_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(text(at(s_->pseudomap, int64_t(i + 1)), "PSEUDOVALUE"), want[i]["items"][4][1].get<std::string>());
}

TEST_F(Open, WindowLabel) {
  library("PL", "pl");
  ASSERT_EQ(open("PL.PLCURVE", ""), 0) << text_;
  EXPECT_FALSE(has(s_->root, "DSLABEL"));
  EXPECT_EQ(text(s_->widgets, "WNAME"), msg(7210, 2, "PL", 7, "PLCURVE"));

  // A label of blanks behaves like no label: no DSLABEL is stored.
  ASSERT_EQ(open("PL.PLCURVE", "   "), 0) << text_;
  EXPECT_FALSE(has(s_->root, "DSLABEL"));

  // Trailing blanks are dropped from the label stored under DSLABEL and used as WNAME, which then
  // comes first among the widgets.
  ASSERT_EQ(open("PL.PLCURVE", "Desk totals  "), 0) << text_;
  EXPECT_EQ(root_text("DSLABEL"), "Desk totals");
  EXPECT_EQ(names(s_->widgets)[0], "WNAME");
  EXPECT_EQ(text(s_->widgets, "WNAME"), "Desk totals");

  // A label of any length keeps its first 256 characters.
  std::string longest(300, 'L');
  // A 300-character label cycling through A to Z, so a cut at a wrong place shows up in the
  // comparison.
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = char('A' + i % 26);
  ASSERT_EQ(open("PL.PLCURVE", longest), 0) << text_;
  EXPECT_EQ(root_text("DSLABEL"), longest.substr(0, 256));
  EXPECT_EQ(count_of(s_->root, "DSLABEL"), 1);
}

TEST_F(Open, LongCurrencyKeepsEight) {
  library("PL", "pl");
  host_list* g = list();
  slinsc(g, "DOLLARS(USD)", 12, -1, "CURRENCY", 8);
  entry("PL", "GENERAL", g);
  ASSERT_EQ(open("PL.PLCURVE"), 0) << text_;
  // A 12-character currency keeps its first eight characters, "DOLLARS(".
  EXPECT_EQ(std::string(s_->currency, 8), "DOLLARS(");
}

TEST_F(Open, StatisticsAloneTakeTheImportanceItemsFromTheDefaults) {
  // Only the statistics data set and the catalog are present, so only navigator slot 1 opens and
  // the display items come from the defaults.
  library("SA", "sim",
          {"simstat.csv", "simstat.meta.json", "propers.catalog/byvars.slist.json", "propers.catalog/general.slist.json"});
  ASSERT_EQ(open("SA.SIMSTAT"), 0) << text_;
  EXPECT_EQ(s_->nav[0], nullptr);
  EXPECT_NE(s_->nav[1], nullptr);
  EXPECT_EQ(s_->nav[2], nullptr);
  EXPECT_EQ(text(s_->display, "HVAR"), "RI");
  EXPECT_EQ(text(s_->display, "HLABEL"), "RI");
  EXPECT_EQ(text(s_->display, "VVAR"), "NAME");
  EXPECT_EQ(text(s_->display, "VLABEL"), "NAME");
  EXPECT_EQ(text(s_->display, "XVAR1"), "PROFIT");
  EXPECT_EQ(text(s_->display, "YVAR2"), "CDF");
  // The entries of the data sets not opened keep their provisional formats.
  EXPECT_EQ(text(at(sub(s_->dispvars, "SIMRFIM"), 2), "FORMAT"), "D8.");
  EXPECT_FALSE(has(at(sub(s_->dispvars, "SIMRFIM"), 2), "NLNG"));
  EXPECT_EQ(s_->vlist->count, 0);
  EXPECT_EQ(s_->coords->count, 0);
  EXPECT_EQ(s_->stats->count, 22);
  // Without densities there is no scale: the limits are the values as they stand.
  const json& c = expected_cases()["SIMSTAT"];
  double var = 0;
  ASSERT_EQ(slgnd(s_->limits, "AR", 2, 1, 1, &var), SL_OK);
  // The AR limit is the negated first estimate of the first statistic, with no scale applied.
  EXPECT_EQ(var, -c["stats"][0]["estimates"][0].get<double>());
}

TEST_F(Open, FailureTexts) {
  library("PL", "pl");
  library("NOCAT", "pl", {"plcurve.csv", "plcurve.meta.json"});
  const std::string bad = library("BAD", "pl", {"plcurve.csv", "plcurve.meta.json"});
  fs::create_directories(bad + "/propers.catalog");
  // A BYVARS entry whose item has an unknown type, and one with only a text value below, both fail
  // the reading of cross classifications.
  std::ofstream(bad + "/propers.catalog/byvars.slist.json") << "{\"items\": [{\"name\": \"DESK\", \"type\": \"Q\"}]}";
  const std::string texts_only = library("TXT", "pl", {"plcurve.csv", "plcurve.meta.json"});
  fs::create_directories(texts_only + "/propers.catalog");
  std::ofstream(texts_only + "/propers.catalog/byvars.slist.json") << "{\"items\": [{\"name\": \"DESK\", \"value\": \"DESK\"}]}";
  library("EMPTY", "pl", {"propers.catalog/byvars.slist.json", "propers.catalog/general.slist.json"});

  const struct {
    std::string name;
    std::string text;
    std::string logged;
  } cases[] = {
      {"PL.A.B", "ERROR: cannot find data set PL.A.B.", ""},
      {"TOOLONGLIB.PLCURVE", "ERROR: cannot find data set TOOLONGLIB.PLCURVE.", ""},
      {"", "ERROR: cannot find data set .", ""},
      {"PL.OTHER", "ERROR: Plot action not yet defined for this type of dataset.", ""},
      {"PL.PLCURVE2", "ERROR: Plot action not yet defined for this type of dataset.", ""},
      {"NOCAT.PLCURVE", "Error in reading cross classifications from catalog.", "NOCAT.PROPERS.BYVARS.SLIST"},
      {"BAD.PLCURVE", "Error in reading cross classifications from catalog.", "byvars.slist.json"},
      {"TXT.PLCURVE", "Error in reading cross classifications from catalog.", ""},
      {"EMPTY.PLCURVE", "Error: cannot open dataset.", ""},
      // A one-level name has a blank library reference: no catalog to read.
      {"PLCURVE", "Error in reading cross classifications from catalog.", ""},
      {"EMPTY.SIMDENS", "Error: cannot open dataset.", ""},
      {"EMPTY.SIMTIME", "Error: cannot open dataset.", msg(7006)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    EXPECT_EQ(open(c.name), 1);
    EXPECT_EQ(text_, c.text);
    if (!c.logged.empty()) { EXPECT_TRUE(logged(c.logged)) << c.logged; }
  }
  // A name longer than the text's room is cut, never written past it.
  const std::string longest = "PL." + std::string(400, 'X');
  EXPECT_EQ(open(longest), 1);
  EXPECT_EQ(text_.size(), size_t(RSKG_OPEN_TEXT));
  EXPECT_EQ(text_.substr(0, 28), "ERROR: cannot find data set ");

  // A name of no length, or none at all, is named as empty.
  for (const char* name : {"PL.PLCURVE", static_cast<const char*>(nullptr)}) {
    char t[RSKG_OPEN_TEXT];
    int32_t n = -1;
    // A negative name length and a null name both produce the text for an empty name, with a
    // non-negative length.
    EXPECT_EQ(rskg_open_dataset(nullptr, 1, s_, name, -5, "", 0, t, &n), 1);
    ASSERT_GE(n, 0);
    EXPECT_EQ(std::string(t, size_t(n)), "ERROR: cannot find data set .");
  }

  // SIMTIME without SIMSTAT and SIMRFIM: 180 from rskgopn.
  host_list* display = list();
  host_list* cc = list();
  host_list* by = list();
  host_name_part m = part("SIMTIME");
  zbynav_label label{};
  log_.clear();
  // Status 180 is the one rcmsg maps to message 7006, which is why that message must be in the
  // log.
  EXPECT_EQ(rskgopn(nullptr, 1, s_, "EMPTY   ", &m, &label, display, cc, by, RSKG_DS_SIMTIME, "        "), 180);
  EXPECT_TRUE(logged(msg(7006)));
  // Neither an unknown type nor an empty library reference or member opens.
  EXPECT_EQ(rskgopn(nullptr, 1, s_, "EMPTY   ", &m, &label, display, cc, by, 7, "        "), 180);
  // A blank libref or blank member gives 150; rskgopn also trims the blank member's length to 0 in
  // place.
  EXPECT_EQ(rskgopn(nullptr, 1, s_, "        ", &m, &label, display, cc, by, 1, "        "), 150);
  host_name_part blank = part("   ");
  EXPECT_EQ(rskgopn(nullptr, 1, s_, "EMPTY   ", &blank, &label, display, cc, by, 1, "        "), 150);
  EXPECT_EQ(blank.len, 0);
}

// Every list or item the host refuses, at every step of an open, ends in
// one of the open's failure texts (or in a complete open where the step
// was one the open may do without), never in a crash or a lost list.
TEST_F(Open, RefusedListsAtEveryStep) {
  library("PL", "pl");
  library("SIM", "sim");
  // The curve's open to its end (until ten refusals in a row went past
  // every step); the densities' through the building of the lists.
  const struct {
    const char* name;
    int steps;
  } requests[] = {{"PL.PLCURVE", 5000}, {"SIM.SIMDENS", 260}};
  for (const auto& r : requests) {
    SCOPED_TRACE(r.name);
    std::set<std::string> seen;
    int in_a_row = 0;
    // Each k arms one refusal, at a later step each time; an open that still succeeds means k went
    // past the steps it makes, and ten successes in a row end the loop.
    for (int k = 1; k <= r.steps && in_a_row < 10; ++k) {
      zok_list_fail_next(k);
      const int rc = open(r.name);
      zok_list_fail_next(0);
      if (rc == 0) {
        ++in_a_row;
        continue;
      }
      in_a_row = 0;
      seen.insert(text_);
    }
    // Only the curve, with its large step limit, must reach the end; the densities stop at 260
    // steps by design.
    if (r.steps > 1000) { EXPECT_EQ(in_a_row, 10) << "the open did not reach its end"; }
    for (const std::string& t : seen)
      EXPECT_TRUE(t == "ERROR: error in creating list." || t == "Error in reading cross classifications from catalog." ||
                  t == "ERROR: error in creating display list." ||
                  t == "ERROR: in creating exclude and display lists for dataset plot." ||
                  t == "Error: cannot open dataset.")
          << t;
    // Each of these texts must occur at least once, so the refusals reach every stage that reports
    // one.
    EXPECT_TRUE(seen.count("ERROR: error in creating list."));
    EXPECT_TRUE(seen.count("Error in reading cross classifications from catalog."));
    EXPECT_TRUE(seen.count("ERROR: in creating exclude and display lists for dataset plot."));
    EXPECT_TRUE(seen.count("Error: cannot open dataset."));
    if (std::string(r.name) == "SIM.SIMDENS") { EXPECT_TRUE(seen.count("ERROR: error in creating display list.")); }
    // The state opens afterwards as if nothing had happened.
    ASSERT_EQ(open(r.name), 0) << text_;
    EXPECT_EQ(count_of(s_->root, "LIBNAME"), 1);
    if (std::string(r.name) == "PL.PLCURVE") expect_case(expected_cases()["PLCURVE"]);
  }
}

TEST_F(Open, InternalErrorOfANavigatorFailsTheOpen) {
  // Statistics without their simulation part: reading the group asks the
  // navigator for a text column it was never given.
  const std::string dir = library("NP");
  properties("NP", {});
  member(dir, "SIMSTAT",
         {{"RESULTNAME", true, 12}, {"VAR", false, 8, "F8.2"}, {"VARPCT", false, 8, "F8.2"},
          {"SIMULATIONPARTLABEL", true, 20}},
         {"R1,10,1,Profit and Loss", "R2,20,2,Profit and Loss"});
  log_.clear();
  EXPECT_EQ(open("NP.SIMSTAT"), 1);
  EXPECT_EQ(text_, "Error: cannot open dataset.");
  EXPECT_TRUE(logged("zbynavg"));
  // The failure is also left in the statistics navigator's error flag, not only in the text and
  // log.
  EXPECT_EQ(s_->nav[1]->ErrorFlag, 1);
}

// The captions of PSEUDOMAP over result names of every shape.
TEST_F(Open, CaptionsOfTheSimulationsOverTime) {
  const std::string dir = library("CAP");
  properties("CAP", {});
  // Analysis number and simulation case come first as numeric grouping variables, followed by the
  // part, the result name, time, date and value.
  const std::vector<var> head = {{"ANALYSISNUMBER", false, 8, "F5."}, {"SIMULATIONCASE", false, 8, "F5."}};
  const std::vector<var> tail = {{"SIMULATIONPART", true, 8},  {"RESULTNAME", true, 32},
                                 {"SIMULATIONTIME", false, 8, "F4."}, {"_DATE_", false, 8, "DATE9."},
                                 {"VAR", false, 8, "F12.2"}};
  std::vector<var> vars = head;
  vars.insert(vars.end(), tail.begin(), tail.end());
  // Rows sharing analysis, case and part merge into one caption; the rows with an empty part or a
  // blank result name give no entry, so nine rows give six.
  member(dir, "SIMSTAT", vars,
         {"1,2,X,ABCVaR 99%: portfolio,1,23772,100", "1,2,X,ABCVaR 99%: portfolio,2,23800,110",
          "1,2,Q,ABCES 97.5%: portfolio,1,23772,50",
          "1,0,X,ABCVaR 99%: portfolio,1,23772,90",
          "3,0,Y,ABCNo colon here,1,23772,80",
          "4,0,Z,AB,1,23772,70",
          "5,0,W,ABC:lead,1,23772,60",
          "6,7,,ABCBlank part,1,23772,60",
          "6,8,V, ,1,23772,60"});
  ASSERT_EQ(open("CAP.SIMTIME"), 0) << text_;
  // Each caption is the analysis number, the result name without its first three characters and
  // cut before ": ", then ": ", "(case) " when the case is not 0, and the part; "AB" leaves an
  // empty name and ":lead" is kept whole.
  const std::vector<std::vector<std::string>> want = {
      {"1", "0", "X", "ABCVaR 99%: portfolio", "1. VaR 99%: X"},
      {"1", "2", "X", "ABCVaR 99%: portfolio", "1. VaR 99%: (2) X"},
      {"1", "2", "Q", "ABCES 97.5%: portfolio", "1. ES 97.5%: (2) Q"},
      {"3", "0", "Y", "ABCNo colon here", "3. No colon here: Y"},
      {"4", "0", "Z", "AB", "4. : Z"},
      {"5", "0", "W", "ABC:lead", "5. :lead: W"},
  };
  ASSERT_EQ(s_->pseudomap->count, int64_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    host_list* e = at(s_->pseudomap, int64_t(i + 1));
    ASSERT_NE(e, nullptr);
    // PSEUDOMAP entries are named 1, 2, 3 in order, while the rows appear sorted by analysis and
    // then case, as 1 0 before 1 2 shows.
    EXPECT_EQ(names(s_->pseudomap)[i], std::to_string(i + 1));
    EXPECT_EQ(names(e), (std::vector<std::string>{"ANALYSISNUMBER", "SIMULATIONCASE", "SIMULATIONPART", "RESULTNAME",
                                                 "PSEUDOVALUE"}));
    EXPECT_EQ(texts(e), want[i]);
  }

  // Without a simulation case the caption names the analysis and result only.
  const std::string dir2 = library("CAP2");
  properties("CAP2", {});
  std::vector<var> one = {head[0]};
  one.insert(one.end(), tail.begin(), tail.end());
  // Without SIMULATIONCASE each caption ends at the cut result name, with no part; "XYZVaR 95%"
  // has no colon and is kept whole after its first three characters.
  member(dir2, "SIMSTAT", one,
         {"1,X,ABCVaR 99%: portfolio,1,23772,100", "1,Q,ABCES 97.5%: portfolio,1,23772,50",
          "2,X,XYZVaR 95%,1,23772,100"});
  ASSERT_EQ(open("CAP2.SIMTIME"), 0) << text_;
  ASSERT_EQ(s_->pseudomap->count, 3);
  EXPECT_EQ(texts(at(s_->pseudomap, 1)), (std::vector<std::string>{"1", "X", "ABCVaR 99%: portfolio", "1. VaR 99%"}));
  EXPECT_EQ(texts(at(s_->pseudomap, 2)), (std::vector<std::string>{"1", "Q", "ABCES 97.5%: portfolio", "1. ES 97.5%"}));
  EXPECT_EQ(texts(at(s_->pseudomap, 3)), (std::vector<std::string>{"2", "X", "XYZVaR 95%", "2. VaR 95%"}));
  // The entries then have no SIMULATIONCASE item at all.
  EXPECT_FALSE(has(at(s_->pseudomap, 1), "SIMULATIONCASE"));
}

// Without the analysis number among the grouping variables there is
// nothing to name: PSEUDOMAP stays empty and the open goes on.
TEST_F(Open, SimulationsOverTimeWithoutAnalysisNumber) {
  const std::vector<var> tail = {{"SIMULATIONPART", true, 8},  {"RESULTNAME", true, 32},
                                 {"SIMULATIONTIME", false, 8, "F4."}, {"_DATE_", false, 8, "DATE9."},
                                 {"VAR", false, 8, "F12.2"}};
  const struct {
    const char* libref;
    std::vector<var> head;
    std::vector<std::string> rows;
  } cases[] = {
      {"NA1", {{"SIMULATIONCASE", false, 8, "F5."}}, {"1,X,ABCVaR,1,23772,100", "2,X,ABCVaR,1,23772,100"}},
      {"NA2", {}, {"X,ABCVaR,1,23772,100", "X,ABCVaR,2,23800,100"}},
      {"NA3", {{"DESK", true, 8}}, {"A,X,ABCVaR,1,23772,100", "+,X,ABCVaR,1,23772,100", "B,X,ABCVaR,1,23772,1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.libref);
    const std::string dir = library(c.libref);
    // DESK is registered as a cross classification only for the case whose first variable is DESK;
    // the other cases have none.
    properties(c.libref, c.head.empty() || c.head[0].name != "DESK" ? std::vector<std::string>{}
                                                                    : std::vector<std::string>{"DESK"});
    std::vector<var> vars = c.head;
    vars.insert(vars.end(), tail.begin(), tail.end());
    member(dir, "SIMSTAT", vars, c.rows);
    ASSERT_EQ(open(std::string(c.libref) + ".SIMTIME"), 0) << text_;
    EXPECT_EQ(s_->pseudomap->count, 0);
    EXPECT_GT(s_->coords->count, 0);
  }
}

// Open, open again, close, open: every open starts from an empty tree and
// closes what the one before left open.
TEST_F(Open, OpeningAgainOnTheSameState) {
  library("PL", "pl");
  library("SIM", "sim");
  library("SIMTIME", "simtime");
  ASSERT_EQ(open("PL.PLCURVE"), 0) << text_;
  const int64_t first_root = s_->root->id;
  host_dataset* first = s_->nav[0]->ds;
  int64_t nobs = 0;
  ASSERT_EQ(xoinfo(first, 2, &nobs), 0);
  // Setting a scale here lets the last open show the curve's scale is computed again rather than
  // carried over.
  s_->scale = 1e-3;  // what navigation would have kept for the curve

  ASSERT_EQ(open("SIM.SIMDENS"), 0) << text_;
  EXPECT_NE(s_->root->id, first_root);
  // The second open frees the first tree, so its id no longer resolves, and closes the first data
  // set, so xoinfo fails on it.
  EXPECT_EQ(slistp(first_root, nullptr), nullptr) << "the first tree was freed";
  EXPECT_NE(xoinfo(first, 2, &nobs), 0) << "the first data set was closed";
  EXPECT_EQ(count_of(s_->root, "LIBNAME"), 1);
  EXPECT_EQ(root_text("LIBNAME"), "SIM");
  EXPECT_EQ(count_of(s_->root, "MEMNAME"), 1);
  EXPECT_EQ(count_of(s_->root, "FRAME"), 1);
  EXPECT_EQ(names(s_->dispvars), (std::vector<std::string>{"SIMDENS", "SIMSTAT", "SIMRFIM"}));
  expect_case(expected_cases()["SIMDENS"]);
  host_dataset* second[3] = {s_->nav[0]->ds, s_->nav[1]->ds, s_->nav[2]->ds};

  // rskgcls closes every navigator's data set; rskggl then returns 180 until another open builds a
  // tree.
  rskgcls(nullptr, s_);
  for (host_dataset* ds : second) EXPECT_NE(xoinfo(ds, 2, &nobs), 0);
  int64_t id = 1;
  EXPECT_EQ(rskggl(nullptr, s_, &id), 180);

  ASSERT_EQ(open("SIMTIME.SIMTIME"), 0) << text_;
  // After the reopen rskggl returns 0 and reports the new root's id.
  ASSERT_EQ(rskggl(nullptr, s_, &id), 0);
  EXPECT_EQ(id, s_->root->id);
  expect_case(expected_cases()["SIMTIME"]);

  // The curve again: its scale is worked out afresh, not kept from before.
  s_->scale = 1e-3;
  ASSERT_EQ(open("PL.PLCURVE"), 0) << text_;
  expect_case(expected_cases()["PLCURVE"]);
}

}  // namespace

namespace {

// The open stands every navigator on the same group with the same previous
// group, so that BYRESET right after it moves them all alike.
TEST_F(Open, NavigatorsLeaveTheOpenInStep) {
  library("SIM", "sim");
  for (const char* member : {"SIM.SIMDENS", "SIM.SIMSTAT", "SIM.SIMRFIM"}) {
    SCOPED_TRACE(member);
    ASSERT_EQ(open(member), 0) << text_;
    // The main navigator's previous group is the reference every other open navigator must match,
    // along with its current group.
    const zbynav_state* main = s_->nav[s_->main_nav];
    ASSERT_NE(main->PrevGroup, nullptr);
    for (const zbynav_state* n : s_->nav) {
      if (!n) continue;
      ASSERT_NE(n->CurGroup, nullptr);
      ASSERT_NE(n->PrevGroup, nullptr);
      EXPECT_EQ(n->CurGroup->id, main->CurGroup->id);
      EXPECT_EQ(n->PrevGroup->id, main->PrevGroup->id);
    }
    log_.clear();
    // Going back right after the open must succeed and log nothing, which holds only when every
    // navigator stands on the same groups.
    EXPECT_EQ(byaction(nullptr, ZBYNAV_GO_BACK, s_), 0);
    for (const std::string& l : log_) ADD_FAILURE() << "logged: " << l;
    // Closing before the next member's open keeps each member's navigators apart from the previous
    // one's.
    rskgcls(nullptr, s_);
  }
}

}  // namespace
