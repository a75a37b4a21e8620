// Library references for directories and generated names: the hash against
// its formula computed here, librefs made and reused, names taken from a
// directory in their order, every name in use, refused assignments, the
// GENERIC option off during the work and restored, paths and engines of
// librefs, members looked up as DATA then VIEW, and the two text helpers.
//
// The host's library services are wrapped here (the wrappers call the
// host's own) to see what the utilities ask and with what GENERIC setting.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "riskserver/file_test_util.h"
#include "riskserver/server_test_util.h"
#include "zok/dataset.h"
#include "zok/file.h"
#include "zok/host.h"
#include "zok/riskfile.h"

namespace fs = std::filesystem;

namespace {

std::vector<int> generic_seen;         // GENERIC at each library service call
std::vector<std::string> types_asked;  // member types of xdfxst2 requests
std::vector<int> member_lengths;       // and their member-name lengths

template <class Fn>
Fn host_service(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

int generic() {
  int rc = 0;
  return xoptbgt("GENERIC", &rc);
}

}  // namespace

extern "C" int32_t xhlinf2(void* task, host_libinfo* info) {
  static const auto real = host_service<int32_t (*)(void*, host_libinfo*)>("xhlinf2");
  generic_seen.push_back(generic());
  return real(task, info);
}

extern "C" int32_t xhlnxt2(void* task, host_libinfo* info) {
  static const auto real = host_service<int32_t (*)(void*, host_libinfo*)>("xhlnxt2");
  generic_seen.push_back(generic());
  return real(task, info);
}

extern "C" int32_t xdfxst2(void* task, const host_member_request* rq) {
  static const auto real = host_service<int32_t (*)(void*, const host_member_request*)>("xdfxst2");
  types_asked.emplace_back(rq->memtype, 8);
  member_lengths.push_back(rq->member_len);
  return real(task, rq);
}

namespace {

// The name of the hash's formula: h starts at the bias (sign-extended to 64
// bits), takes each byte as h * 1021 + b, then gives each further character
// from h = (h * 1021) mod 1000003, all modulo 2^64.
std::string reference_name(int n, char first, const std::string& text, bool digits, int32_t bias) {
  const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const std::string alphabet = digits ? letters.substr(26) : letters;
  uint64_t h = static_cast<uint64_t>(static_cast<int64_t>(bias));
  for (unsigned char b : text) h = h * 1021 + b;
  std::string out(1, first);
  for (int i = 1; i < n; ++i) {
    h = (h * 1021) % 1000003;
    out += alphabet[h % alphabet.size()];
  }
  return out;
}

std::string padded(std::string name) {
  name.resize(8, ' ');
  return name;
}

class Librefs : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_libref_XXXXXX";
    root_ = fs::canonical(mkdtemp(t)).string();
    before_ = assigned();
    generic_was_ = generic();
    generic_seen.clear();
    types_asked.clear();
    member_lengths.clear();
  }
  void TearDown() override {
    for (const std::string& l : assigned()) {
      if (!before_.count(l)) {
        EXPECT_EQ(xhldas2(nullptr, l.c_str()), XO_OK);
      }
    }
    xoptbst("GENERIC", generic_was_);
    fs::remove_all(root_);
  }
  static std::set<std::string> assigned() {
    std::set<std::string> out;
    host_libinfo walk{};
    std::memset(walk.libref, ' ', 8);
    while (xhlnxt2(nullptr, &walk) == XO_OK) out.emplace(walk.libref, 8);
    return out;
  }
  std::string dir(const std::string& rel) const {
    const std::string p = root_ + "/" + rel;
    fs::create_directories(p);
    return p;
  }
  struct made {
    int32_t rc;
    std::string libref;
    std::string path;
    int32_t fresh;
  };
  static made call(decltype(&zlibnam) fn, const std::string& d, const char* engine = nullptr) {
    made m{};
    char libref[8];
    char path[4096];
    int32_t path_len = -1;
    m.fresh = -1;
    m.rc = fn(d.c_str(), static_cast<int32_t>(d.size()), libref, path, &path_len, &m.fresh, engine);
    if (m.rc == 0) {
      m.libref.assign(libref, 8);
      m.path.assign(path, static_cast<size_t>(path_len));
    }
    return m;
  }
  static void assign(const std::string& libref, const std::string& path) {
    ASSERT_EQ(xhlasn2(nullptr, padded(libref).c_str(), path.c_str(), static_cast<int32_t>(path.size()), nullptr),
              XO_OK)
        << libref;
  }

  std::string root_;
  std::set<std::string> before_;
  int generic_was_ = 0;
};

TEST(GeneratedNames, FollowTheFormula) {
  const struct {
    int n;
    const char* text;
    int32_t length;  // -1: measured
    bool digits;
    int32_t bias;
  } cases[] = {
      {8, "", 0, false, 0},
      {8, "", 0, false, 1},
      {8, "/data/risk/2024", -1, false, 0},
      {8, "/data/risk/2024", -1, false, 7},
      {8, "/data/risk/2024", -1, true, 0},
      {12, "a", 1, false, -1},
      {8, "\xC3\xA9t\xC3\xA9", -1, false, 3},
      {8, "cut here", 3, false, 0},
      {1, "anything", -1, false, 0},
      {40, "a long name gives a long tail", -1, true, 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " bias " + std::to_string(c.bias));
    char out[64];
    std::memset(out, '?', sizeof out);
    znammgl(out, c.n, 'X', c.text, c.length, c.digits ? 1 : 0, c.bias);
    const std::string text = c.length < 0 ? std::string(c.text) : std::string(c.text, static_cast<size_t>(c.length));
    EXPECT_EQ(std::string(out, static_cast<size_t>(c.n)), reference_name(c.n, 'X', text, c.digits, c.bias));
    EXPECT_EQ(out[c.n], '?');  // no terminator
  }
  char out[8];
  // From h = 0 every character is the alphabet's first.
  znammgl(out, 8, 'X', "", 0, 0, 0);
  EXPECT_EQ(std::string(out, 8), "XAAAAAAA");
  znammgl(out, 8, 'X', "", 0, 0, 1);
  EXPECT_NE(std::string(out, 8), "XAAAAAAA");
  znammgl(out, 8, 'Q', "abc", 3, 1, 0);
  EXPECT_EQ(out[0], 'Q');
  for (int i = 1; i < 8; ++i) EXPECT_TRUE(out[i] >= '0' && out[i] <= '9') << out;
  // Below one character nothing is written.
  std::memset(out, '?', sizeof out);
  znammgl(out, 0, 'X', "abc", 3, 0, 0);
  znammgl(out, -5, 'X', "abc", 3, 0, 0);
  EXPECT_EQ(std::string(out, 8), "????????");
}

TEST_F(Librefs, OneDirectoryOneLibref) {
  const std::string d = dir("data");
  xoptbst("GENERIC", 1);
  const made first = call(zlibnam, d);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.libref, reference_name(8, 'X', d, false, 0));
  EXPECT_EQ(first.fresh, 1);
  EXPECT_EQ(first.path, d);
  // GENERIC was off whenever the host was asked, and is on again.
  EXPECT_FALSE(generic_seen.empty());
  for (int g : generic_seen) EXPECT_EQ(g, 0);
  EXPECT_EQ(generic(), 1);

  // The second call finds the first libref: its first generated name is in
  // use, so it assigns the next and gives it up for the first.
  xoptbst("GENERIC", 0);
  const made second = call(zlibnam, d);
  ASSERT_EQ(second.rc, 0);
  EXPECT_EQ(second.libref, first.libref);
  EXPECT_EQ(second.fresh, 0);
  EXPECT_EQ(generic(), 0);
  EXPECT_EQ(assigned().size(), before_.size() + 1);
  // So does a call with another spelling of the directory.
  const made spelled = call(zlibnam, d + "/");
  EXPECT_EQ(spelled.libref, first.libref);
  EXPECT_EQ(spelled.fresh, 0);
  EXPECT_EQ(assigned().size(), before_.size() + 1);

  // The host's engine by name, in any case, is the same engine.
  const made third = call(zlibnam, d, "csv     ");
  EXPECT_EQ(third.libref, first.libref);
  // Places may be null.
  char libref[8];
  EXPECT_EQ(zlibnam(d.c_str(), -1, libref, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(libref, 8), first.libref);
}

TEST_F(Librefs, EveryGeneratedNameInUse) {
  const std::string d = dir("wanted");
  const std::string elsewhere = dir("elsewhere");
  for (int32_t bias = 0; bias < 100; ++bias) assign(reference_name(8, 'X', d, false, bias), elsewhere);
  xoptbst("GENERIC", 1);
  LogLines log;
  const made m = call(zlibnam, d);
  EXPECT_EQ(m.rc, 1);
  const std::string said = "zlibnam: bias=100 directory=" + d;
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], catalogue(0, 9000, static_cast<int>(said.size()), said.c_str()));
  EXPECT_EQ(generic(), 1);
  EXPECT_EQ(assigned().size(), before_.size() + 100);

  // zlibnm2 with no name from the directory ("2024" is no libref) comes to
  // the same generated names.
  const std::string y = dir("2024");
  for (int32_t bias = 0; bias < 100; ++bias) assign(reference_name(8, 'X', y, false, bias), elsewhere);
  LogLines log2;
  EXPECT_EQ(call(zlibnm2, y).rc, 1);
  const std::string said2 = "zlibnm2: bias=100 directory=" + y;
  ASSERT_EQ(log2.lines().size(), 1u);
  EXPECT_EQ(log2.lines()[0], catalogue(0, 9000, static_cast<int>(said2.size()), said2.c_str()));
  EXPECT_EQ(generic(), 1);
}

TEST_F(Librefs, RefusedAssignments) {
  const struct {
    std::string dir;
    const char* engine;
    int32_t status;
  } cases[] = {
      {root_ + "/missing", nullptr, XX_NOT_FOUND},
      {root_, "V9      ", XO_BAD_ENGINE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    for (auto fn : {zlibnam, zlibnm2}) {
      xoptbst("GENERIC", 1);
      LogLines log;
      const made m = call(fn, c.dir, c.engine);
      EXPECT_EQ(m.rc, 1);
      ASSERT_EQ(log.lines().size(), 2u);
      EXPECT_EQ(log.lines()[0], "ERROR: " + status_text(static_cast<uint32_t>(c.status)));
      EXPECT_EQ(log.lines()[1], catalogue(598, 5800, static_cast<int>(c.dir.size()), c.dir.c_str()));
      EXPECT_EQ(generic(), 1);
      EXPECT_EQ(assigned(), before_);
    }
  }
}

TEST_F(Librefs, NamesFromTheDirectoryInOrder) {
  const struct {
    const char* component;
    std::vector<std::string> first;  // the first names, in order
    const char* last;                // the 101st
  } cases[] = {
      {"abcdef", {"ABCDEF", "ABCDEF0", "ABCDEF1"}, "ABCDEF99"},
      {"abcdefgh", {"ABCDEFGH", "ABCDEFG0", "ABCDEFG1"}, "ABCDEF99"},
      {"abcdefg", {"ABCDEFG", "ABCDEFG0"}, "ABCDEF99"},
      {"abcdefghijk", {"ABCDEFGH", "ABCDEFG0"}, "ABCDEF99"},
      {"ab", {"AB", "AB0"}, "AB99"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    std::vector<std::string> names;
    for (int k = 0; k <= 100; ++k) {
      // Each directory has the same last component, so each takes the next name.
      const made m = call(zlibnm2, dir(std::to_string(k) + "/" + c.component));
      ASSERT_EQ(m.rc, 0);
      EXPECT_EQ(m.fresh, 1);
      names.push_back(m.libref);
    }
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(names[i], padded(c.first[i]));
    EXPECT_EQ(names[10], padded(c.first[0].size() < 8 ? c.first[0].substr(0, 7) + "9" : "ABCDEFG9"));
    EXPECT_EQ(names[11], padded(std::string(c.first[0].substr(0, std::min<size_t>(6, c.first[0].size()))) + "10"));
    EXPECT_EQ(names[100], padded(c.last));
    // After the 101 names, a generated one.
    const std::string d = dir(std::string("next/") + c.component);
    const made next = call(zlibnm2, d);
    ASSERT_EQ(next.rc, 0);
    EXPECT_EQ(next.libref, reference_name(8, 'X', d, false, 0));
    for (const std::string& l : assigned()) {
      if (!before_.count(l)) {
        ASSERT_EQ(xhldas2(nullptr, l.c_str()), XO_OK);
      }
    }
  }
}

TEST_F(Librefs, NamesFromTheDirectoryReusedOrGenerated) {
  const std::string d = dir("prices");
  xoptbst("GENERIC", 1);
  const made first = call(zlibnm2, d);
  ASSERT_EQ(first.rc, 0);
  EXPECT_EQ(first.libref, "PRICES  ");
  EXPECT_EQ(first.fresh, 1);
  EXPECT_EQ(first.path, d);
  const made again = call(zlibnm2, d);
  EXPECT_EQ(again.libref, "PRICES  ");
  EXPECT_EQ(again.fresh, 0);
  for (int g : generic_seen) EXPECT_EQ(g, 0);
  EXPECT_EQ(generic(), 1);
  // A libref zlibnam made for the directory is found too.
  const std::string e = dir("other");
  const made by_hash = call(zlibnam, e);
  EXPECT_EQ(call(zlibnm2, e).libref, by_hash.libref);

  // A last component that is no libref gives a generated name, quietly.
  for (const char* component : {"2024", "my-data", "donn\xC3\xA9" "es", "_ok name"}) {
    SCOPED_TRACE(component);
    LogLines log;
    const std::string p = dir(std::string("v/") + component);
    const made m = call(zlibnm2, p);
    ASSERT_EQ(m.rc, 0);
    EXPECT_EQ(m.libref, reference_name(8, 'X', p, false, 0));
    EXPECT_EQ(m.fresh, 1);
    EXPECT_TRUE(log.lines().empty());
  }
  // The name stops at the component's first ".".
  EXPECT_EQ(call(zlibnm2, dir("v1.data")).libref, "V1      ");
}

TEST_F(Librefs, PathsAndEnginesOfLibrefs) {
  const std::string d = dir("lib");
  assign("PATHS", d);
  xoptbst("GENERIC", 1);
  const char* path = nullptr;
  int32_t length = -1;
  EXPECT_EQ(zlib2ph("paths   ", &path, &length), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(std::string(path, static_cast<size_t>(length)), d);
  EXPECT_FALSE(generic_seen.empty());
  for (int g : generic_seen) EXPECT_EQ(g, 0);
  EXPECT_EQ(generic(), 1);
  path = nullptr;
  EXPECT_EQ(zlib2ph("NOTTHERE", &path, &length), 1);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(generic(), 1);

  char engine[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
  EXPECT_EQ(zlibeng("Paths   ", engine), 0);
  EXPECT_EQ(std::string(engine, 8), "CSV     ");
  std::memset(engine, '?', 8);
  EXPECT_EQ(zlibeng("NOTTHERE", engine), 1);
  EXPECT_EQ(std::string(engine, 8), "????????");
}

TEST_F(Librefs, AnotherLibrefOfTheSameDirectory) {
  const std::string d = dir("shared");
  assign("SHAREDA", d);
  assign("SHAREDB", d);
  host_libinfo info{};
  std::memcpy(info.libref, "SHAREDA ", 8);
  ASSERT_EQ(xhlinf2(nullptr, &info), XO_OK);
  char other[8];
  EXPECT_EQ(checkLibAssigned(&info, other), 1);
  EXPECT_EQ(std::string(other, 8), "SHAREDB ");
  // One trailing "/" does not matter; another engine does.
  const std::string slash = d + "/";
  info.path = slash.c_str();
  info.path_len = static_cast<int32_t>(slash.size());
  EXPECT_EQ(checkLibAssigned(&info, other), 1);
  std::memcpy(info.engine, "V9      ", 8);
  EXPECT_EQ(checkLibAssigned(&info, other), 0);
  // Alone in its directory, a libref has no other.
  const std::string lone = dir("lone");
  assign("LONE", lone);
  std::memcpy(info.libref, "LONE    ", 8);
  ASSERT_EQ(xhlinf2(nullptr, &info), XO_OK);
  EXPECT_EQ(checkLibAssigned(&info, other), 0);
  EXPECT_EQ(checkLibAssigned(nullptr, other), 0);
}

TEST_F(Librefs, MembersAsDataThenView) {
  const std::string d = dir("members");
  assign("MEMBERS", d);
  std::ofstream(d + "/prices.csv") << "x\n1\n";
  const struct {
    const char* member;
    const char* type;
    int32_t status;
    std::vector<std::string> asked;
  } cases[] = {
      {"prices", "data    ", XO_OK, {"DATA    "}},
      {"PRICES", "DATA    ", XO_OK, {"DATA    "}},
      {"prices", "Dataset ", XO_OK, {"DATA    "}},
      {"nothere", "data    ", XO_NOT_FOUND, {"DATA    ", "VIEW    "}},
      {"prices", "VIEW    ", XO_NOT_FOUND, {"VIEW    "}},
      {"prices", "CATALOG ", XO_NOT_FOUND, {"CATALOG "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " " + c.type);
    types_asked.clear();
    EXPECT_EQ(zdfxst("MEMBERS ", c.member, -1, c.type), c.status);
    EXPECT_EQ(types_asked, c.asked);
  }
  EXPECT_NE(zdfxst("NOLIB   ", "prices", 6, "DATA    "), XO_OK);
  // A member name is cut to 32 bytes.
  member_lengths.clear();
  const std::string long_name(40, 'p');
  EXPECT_NE(zdfxst("MEMBERS ", long_name.c_str(), 40, "DATA    "), XO_OK);
  ASSERT_FALSE(member_lengths.empty());
  EXPECT_EQ(member_lengths[0], 32);
}

TEST(TextHelpers, CaseBlindPrefixes) {
  const struct {
    const char* a;
    const char* b;
    int32_t n;
    int32_t result;
  } cases[] = {
      {"abc", "ABC", 3, 0}, {"abc", "ABD", 3, 1}, {"abc", "ABD", 2, 0}, {"x", "y", 0, 0},
      {"x", "y", -3, 0},    {"a_1", "A_1", 3, 0}, {"a b", "A B", 3, 0}, {"ab", "a", 2, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(zcomstr(c.a, c.b, c.n), c.result) << c.a << " " << c.b << " " << c.n;
  EXPECT_EQ(zcomstr(nullptr, "a", 1), 1);
  EXPECT_EQ(zcomstr(nullptr, nullptr, 0), 0);
}

TEST(TextHelpers, FirstByteOfASet) {
  const struct {
    const char* text;
    int32_t length;
    const char* set;
    int32_t set_size;
    int32_t result;
  } cases[] = {
      {"(\"it's\")", -1, "'\"", 2, '"'},
      {"('it\"s')", -1, "'\"", 2, '\''},
      {"no quotes", -1, "'\"", 2, 0},
      {"abc", -1, "xyz", 3, -1},
      {"abc", 0, "a", 1, -1},
      {"abc", 2, "c", 1, -1},
      {"abc", 3, "cb", 2, 'b'},
      {"abc", 3, "", 0, -1},
      {"\xE9t\xE9", 3, "\xE9", 1, 0xE9},
  };
  for (const auto& c : cases) {
    const int32_t length = c.length < 0 ? static_cast<int32_t>(std::strlen(c.text)) : c.length;
    const int32_t fallback = c.result == 0 ? 0 : -1;
    EXPECT_EQ(wzstopt(c.text, length, c.set, c.set_size, fallback), c.result) << c.text;
  }
  EXPECT_EQ(wzstopt(nullptr, 3, "a", 1, 42), 42);
  EXPECT_EQ(wzstopt("abc", 3, nullptr, 1, 42), 42);
}

}  // namespace
