// Lookup in a double-array trie: tries built here from key sets by a plain
// builder (every key gives its value, keys with bytes of 128 and above
// included; prefixes, extensions and keys that differ inside a tail give 0)
// and a few tries laid out by hand for the edges of the cell array.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "zok/riskserver.h"

namespace {

constexpr unsigned char kEnd = 4;
constexpr int32_t kInner = 0x7EADBEEF;  // the value of cells no key ends in

// A double-array trie with tails (Aoe 1989), built from sorted keys: each
// state takes the lowest base at which all its transitions find free cells;
// a state reached by one key only keeps the key's rest as a tail.  The cells
// and tails live in arrays of exactly their size.
class Trie {
 public:
  explicit Trie(const std::map<std::string, int32_t>& keys) {
    std::vector<std::pair<std::string, int32_t>> sorted;
    // Sorting the keys with their end byte appended groups each state's keys
    // by transition (std::string compares bytes as unsigned).
    for (const auto& [k, v] : keys) sorted.emplace_back(k + char(kEnd), v);
    std::sort(sorted.begin(), sorted.end());
    cells_.assign(2, da_cell{0, 0, kInner, 0});
    tails_ = "#";  // position 0 is not a tail
    place(1, sorted, 0, sorted.size(), 0);
    cell_array_ = std::make_unique<da_cell[]>(cells_.size());
    std::copy(cells_.begin(), cells_.end(), cell_array_.get());
    tail_array_ = std::make_unique<char[]>(tails_.size());
    std::memcpy(tail_array_.get(), tails_.data(), tails_.size());
    trie_ = {static_cast<int32_t>(cells_.size() - 1), 0, tail_array_.get(), cell_array_.get()};
  }
  int32_t find(const std::string& key) const {
    return dalookup(key.data(), static_cast<int32_t>(key.size()), &trie_);
  }

 private:
  using Keys = std::vector<std::pair<std::string, int32_t>>;

  void place(int32_t state, const Keys& keys, size_t lo, size_t hi, size_t depth) {
    std::vector<std::pair<unsigned char, size_t>> groups;  // code, first key
    for (size_t i = lo; i < hi; ++i) {
      const auto c = static_cast<unsigned char>(keys[i].first[depth]);
      if (groups.empty() || groups.back().first != c) groups.emplace_back(c, i);
    }
    int32_t base = 0;
    for (;; ++base) {
      bool fits = true;
      for (const auto& g : groups) {
        const size_t t = size_t(base) + g.first;
        if (t < 2 || (t < cells_.size() && taken(t))) fits = false;
      }
      if (fits) break;
    }
    cells_[size_t(state)].base = base;
    for (const auto& g : groups)
      if (size_t(base) + g.first >= cells_.size()) cells_.resize(size_t(base) + g.first + 1, da_cell{0, 0, kInner, 0});
    for (const auto& g : groups) cells_[size_t(base) + g.first].check = state;
    for (size_t k = 0; k < groups.size(); ++k) {
      const size_t from = groups[k].second, to = k + 1 < groups.size() ? groups[k + 1].second : hi;
      const auto t = static_cast<int32_t>(base + groups[k].first);
      da_cell& cell = cells_[size_t(t)];
      if (groups[k].first == kEnd) {
        cell.value = keys[from].second;  // the key ends here
      } else if (to - from == 1) {
        cell.value = keys[from].second;
        cell.base = -static_cast<int32_t>(tails_.size());
        tails_ += keys[from].first.substr(depth + 1);  // the rest, with its end byte
      } else {
        place(t, keys, from, to, depth + 1);
      }
    }
  }
  bool taken(size_t t) const { return cells_[t].check != 0; }

  std::vector<da_cell> cells_;
  std::string tails_;
  std::unique_ptr<da_cell[]> cell_array_;
  std::unique_ptr<char[]> tail_array_;
  da_trie trie_{};
};

TEST(DoubleArrayTrie, EveryKeyGivesItsValueAndNothingElseMatches) {
  const std::map<std::string, int32_t> keys = {
      {"cat", 1},  {"car", 2},          {"cart", 3},     {"do", 4},        {"dog", 5},
      {"zebra", 6}, {"\xC3\xA9t\xC3\xA9", 7}, {"\xFF", 8}, {"\x80\x81", 9}, {"\x80\x81\xFE\x7F", 10},
      {"a", 11},   {"ab", 12},           {"abc", 13},     {std::string("\0\x01", 2), 14},
  };
  const Trie trie(keys);
  for (const auto& [k, v] : keys) EXPECT_EQ(trie.find(k), v) << k;
  const char* const absent[] = {
      "",        // the empty key was not stored
      "ca",      // a prefix of stored keys
      "carts",   // an extension of a stored key
      "d",       // a prefix of a stored prefix
      "dogs",    // past a key's end
      "zebr",    // runs into a tail and ends inside it
      "zebrb",   // differs inside the tail
      "zebraa",  // runs past the tail's end
      "z",       // reaches the tail state only
      "\xC3",    "\xC3\xA9t\xC3",  "\xFE", "\x80", "\x80\x81\xFE", "\x80\x81\xFE\x7F\x7F", "b", "abd",
  };
  for (const char* k : absent) EXPECT_EQ(trie.find(k), 0) << k;
  EXPECT_EQ(trie.find(std::string("\0", 1)), 0);
}

TEST(DoubleArrayTrie, RandomKeySetsAgainstAMap) {
  // Short keys over a small alphabet share many prefixes, so states branch
  // at every depth, keys end inside other keys and tails of every length
  // appear.
  const unsigned char alphabet[] = {0, 1, 'a', 'b', 0x7F, 0x80, 0xC0, 0xFF};
  std::mt19937 rng(20240611);
  auto random_key = [&] {
    std::string k(rng() % 7, '\0');
    for (char& ch : k) ch = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    return k;
  };
  for (int round = 0; round < 5; ++round) {
    std::map<std::string, int32_t> keys;
    for (int i = 0; i < 400; ++i) keys.emplace(random_key(), i + 1);
    const Trie trie(keys);
    for (const auto& [k, v] : keys) ASSERT_EQ(trie.find(k), v);
    for (int i = 0; i < 4000; ++i) {
      const std::string k = random_key();
      const auto it = keys.find(k);
      ASSERT_EQ(trie.find(k), it == keys.end() ? 0 : it->second);
    }
  }
}

TEST(DoubleArrayTrie, AStoredEmptyKeyAndAKeyThatIsAPrefix) {
  const Trie trie({{"", 3}, {"x", 4}, {"xy", 5}, {"xyz", 6}});
  EXPECT_EQ(trie.find(""), 3);
  EXPECT_EQ(trie.find("x"), 4);
  EXPECT_EQ(trie.find("xy"), 5);
  EXPECT_EQ(trie.find("xyz"), 6);
  EXPECT_EQ(trie.find("xyzz"), 0);
  EXPECT_EQ(trie.find("y"), 0);
}

// Laid out by hand: the start state has base 0, so a key byte b leads to
// cell b.  Cell 0 holds a check that names the start state, a value and the
// tail "x"; it must never be reached.  Cell 2 ("\x02") is a tail state with
// the tail "ok" and the value 22.
TEST(DoubleArrayTrie, CellsBelowOneAndPastTheLastAreNeverRead) {
  const char tails[] = {'#', 'o', 'k', kEnd, 'x', kEnd};
  auto cells = std::make_unique<da_cell[]>(5);
  cells[0] = {1, -4, 77, 0};  // poison
  cells[1] = {0, 0, 0, 0};   // the start state
  cells[2] = {1, -1, 22, 0};
  cells[3] = {1, 10, 33, 0};  // transitions beyond the last cell
  cells[4] = {1, 0, 44, 0};   // "\x04": the empty key
  const da_trie trie{4, 0, tails, cells.get()};
  auto find = [&](const std::string& k) { return dalookup(k.data(), int32_t(k.size()), &trie); };
  EXPECT_EQ(find(std::string("\0x", 2)), 0);
  EXPECT_EQ(find("\x02ok"), 22);
  EXPECT_EQ(find("\x02o"), 0);
  EXPECT_EQ(find("\x02okk"), 0);
  EXPECT_EQ(find("\x02"), 0);
  EXPECT_EQ(find("\x03"), 0);   // cell 3 reached; its end transition lies past the cells
  EXPECT_EQ(find("\x03\x01"), 0);
  EXPECT_EQ(find(""), 44);
  EXPECT_EQ(find("\xFF"), 0);   // past the last cell
  // A key whose bytes run into a tail's end byte stops there: "\x02ok\x04x"
  // never reads the next tail.
  EXPECT_EQ(find(std::string("\x02ok\x04x", 5)), 0);
}

TEST(DoubleArrayTrie, AStartStateThatIsATailGivesNoValue) {
  const char tails[] = {'#', 'a', 'b', kEnd};
  auto cells = std::make_unique<da_cell[]>(2);
  cells[1] = {0, -1, 9, 0};
  const da_trie trie{1, 0, tails, cells.get()};
  EXPECT_EQ(dalookup("ab", 2, &trie), 0);
  EXPECT_EQ(dalookup("a", 1, &trie), 0);
}

TEST(DoubleArrayTrie, NullAndEmptyArguments) {
  const Trie trie({{"k", 1}});
  EXPECT_EQ(trie.find("k"), 1);
  auto cells = std::make_unique<da_cell[]>(1);
  const da_trie no_cells{0, 0, "#", cells.get()};
  const da_trie null_cells{5, 0, "#", nullptr};
  EXPECT_EQ(dalookup("k", 1, nullptr), 0);
  EXPECT_EQ(dalookup("k", 1, &no_cells), 0);
  EXPECT_EQ(dalookup("k", 1, &null_cells), 0);
  EXPECT_EQ(dalookup(nullptr, 1, &no_cells), 0);
  EXPECT_EQ(dalookup("k", -1, &no_cells), 0);
}

}  // namespace
