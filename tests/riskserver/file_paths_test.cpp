// Member file names, extensions, splitting, joining, comparing and
// classifying paths: tables of paths, the edge cases of empty paths, the
// root, doubled and trailing "/" and names beginning with ".".
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "riskserver/server_test_util.h"
#include "zok/file.h"
#include "zok/riskfile.h"

namespace {

// strlen as int32_t, matching the length parameters of the functions under test.
int32_t len(const char* s) { return static_cast<int32_t>(std::strlen(s)); }

TEST(FilePaths, MemberTypeExtensions) {
  const struct {
    const char* type;
    const char* extension;  // null: no extension
  } cases[] = {
      {"CATALOG ", "zok7bcat"}, {"DATA    ", "zok7bdat"}, {"DATASET ", "zok7bdat"},
      {"UTILITY ", "zok7butl"}, {"PUTILITY", "zok7bput"}, {"INDEX   ", "zok7bndx"},
      {"MDDB    ", "zok7bmdb"}, {"VIEW    ", "zok7bvew"}, {"DATAVIEW", "zok7bvew"},
      {"view    ", "zok7bvew"}, {"PROGRAM ", nullptr},    {"DATA", "zok7bdat"},
      {"        ", nullptr},    {"*       ", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // Exactly 8 bytes and no terminator when the type fills them.
    char type[8];
    std::memset(type, ' ', 8);
    std::memcpy(type, c.type, std::strlen(c.type));
    // For "DATA" this gives 'D','A','T','A','\0' followed by three blanks, so the type must end at
    // the NUL.
    if (std::strlen(c.type) < 8) type[std::strlen(c.type)] = '\0';  // a short text ends there
    // The '?' fill shows a refusal leaves ext untouched; a success writes all 8 bytes with no
    // terminator, which is why std::string(ext, 8) is compared.
    char ext[8] = {'?', '?', '?', '?', '?', '?', '?', '?'};
    const int32_t r = zfilext(type, ext);
    if (c.extension) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(std::string(ext, 8), c.extension);
    } else {
      EXPECT_EQ(r, static_cast<int32_t>(0x80001015u));
      EXPECT_EQ(std::string(ext, 8), "????????");
    }
  }
  // A null type is refused with the same status as an unknown one.
  EXPECT_EQ(zfilext(nullptr, nullptr), static_cast<int32_t>(0x80001015u));
}

TEST(FilePaths, MemberFileNames) {
  const struct {
    const char* dir;  // null: none
    int32_t dir_len;  // -1: its text without trailing blanks
    const char* member;
    int32_t member_len;  // -1: measured
    const char* type;    // null: none
    int32_t rc;
    const char* path;
  } cases[] = {
      {"lib", 3, "PRICES", 6, "DATA    ", 0, "lib/prices.zok7bdat"},
      {"lib/", 4, "PRICES", 6, "DATA    ", 0, "lib/prices.zok7bdat"},
      {"lib", 3, "PRICES", 6, "*       ", 0, "lib/prices"},
      {"lib", 3, "PRICES", 6, "        ", 0, "lib/prices"},
      {"lib", 3, "PRICES", 6, nullptr, 0, "lib/prices"},
      {"lib   ", -1, "Prices", -1, "VIEW    ", 0, "lib/prices.zok7bvew"},
      {"lib", 2, "PRICES", 3, "INDEX   ", 0, "li/pri.zok7bndx"},
      {nullptr, 0, "PRICES", 6, "CATALOG ", 0, "prices.zok7bcat"},
      {"lib", 0, "PRICES", 6, "CATALOG ", 0, "prices.zok7bcat"},
      {"/", 1, "A", 1, "MDDB    ", 0, "/a.zok7bmdb"},
      {"lib", 3, "", 0, "DATA    ", static_cast<int32_t>(0x80001010u), ""},
      {"lib", 3, "", -1, "DATA    ", static_cast<int32_t>(0x80001010u), ""},
      {"lib", 3, nullptr, 4, "DATA    ", static_cast<int32_t>(0x80001010u), ""},
      {"lib", 3, "PRICES", 6, "PROGRAM ", static_cast<int32_t>(0x80001015u), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The member is copied into a writable buffer so that the check below would catch lowercasing
    // done in the caller's text.
    char member[16] = {};
    if (c.member) std::strcpy(member, c.member);
    char out[64];
    std::strcpy(out, "unchanged");
    // The -7 sentinel shows that a refused call leaves the length alone.
    int32_t length = -7;
    EXPECT_EQ(zxname(out, &length, c.member ? member : nullptr, c.member_len, c.type, c.dir, c.dir_len),
              c.rc);
    // The caller's member name keeps its case.
    if (c.member) {
      EXPECT_STREQ(member, c.member);
    }
    if (c.rc != 0) {
      EXPECT_EQ(length, -7);
      continue;
    }
    EXPECT_STREQ(out, c.path);
    // The length is that of the built path, e.g. 19 for "lib/prices.zok7bdat".
    EXPECT_EQ(length, len(c.path));
  }
  // A member name beginning with NUL is none; the length place may be null.
  char out[32];
  // The given length of 4 does not matter: a leading NUL makes it no member.
  EXPECT_EQ(zxname(out, nullptr, "\0abc", 4, nullptr, nullptr, 0), static_cast<int32_t>(0x80001010u));
  EXPECT_EQ(zxname(out, nullptr, "abc", 3, nullptr, nullptr, 0), 0);
  EXPECT_STREQ(out, "abc");
}

TEST(FilePaths, Split) {
  const struct {
    const char* path;
    const char* dir;
    const char* name;
    const char* ext;  // null: no extension (its start null)
  } cases[] = {
      {"a/b.c.d", "a/", "b", "c.d"},
      {"a/b/", "a/", "b", nullptr},
      {"name", "", "name", nullptr},
      {"name.txt", "", "name", "txt"},
      {"b/", "", "b", nullptr},
      {"/x/y/z", "/x/y/", "z", nullptr},
      {"", "", "", nullptr},
      {"/", "/", "", nullptr},
      {"//", "/", "", nullptr},
      {"a//b", "a//", "b", nullptr},
      {"a//", "a/", "", nullptr},
      {".profile", "", "", "profile"},
      {"a/.b.c", "a/", "", "b.c"},
      {"a/b.", "a/", "b", ""},
      {"a.b/c", "a.b/", "c", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // ext starts non-null so that a case without extension proves it is set to null.
    const char *dir = nullptr, *name = nullptr, *ext = reinterpret_cast<const char*>(1);
    int32_t dir_len = -1, name_len = -1, ext_len = -1;
    ASSERT_EQ(zchopst(c.path, len(c.path), &dir, &dir_len, &name, &name_len, &ext, &ext_len), 0);
    // The directory part always starts at the path itself, even when it is empty.
    EXPECT_EQ(dir, c.path);
    EXPECT_EQ(std::string(dir, static_cast<size_t>(dir_len)), c.dir);
    EXPECT_EQ(std::string(name, static_cast<size_t>(name_len)), c.name);
    // The name always lies inside the given text.
    EXPECT_GE(name, c.path);
    EXPECT_LE(name + name_len, c.path + len(c.path));
    if (c.ext) {
      ASSERT_NE(ext, nullptr);
      EXPECT_EQ(std::string(ext, static_cast<size_t>(ext_len)), c.ext);
    } else {
      EXPECT_EQ(ext, nullptr);
      EXPECT_EQ(ext_len, 0);
    }
  }
  // A negative length measures the text; every place may be null.
  int32_t name_len = 0;
  // With -1 the text is measured: the name "abc" has length 3.
  EXPECT_EQ(zchopst("x/abc.d", -1, nullptr, nullptr, nullptr, &name_len, nullptr, nullptr), 0);
  EXPECT_EQ(name_len, 3);
  EXPECT_EQ(zchopst("x/abc.d", -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(FilePaths, ChangedExtensions) {
  const struct {
    const char* path;
    int32_t length;  // -1: measured; -2: no length argument
    const char* type;
    int32_t rc;
    const char* result;
  } cases[] = {
      {"x/data.old", 10, "VIEW    ", 0, "x/data.zok7bvew"},
      {"x/data", 6, "VIEW    ", 0, "x/data.zok7bvew"},
      {"x/data", -1, "DATA    ", 0, "x/data.zok7bdat"},
      {"x/data.old", -2, "DATA    ", 0, "x/data.zok7bdat"},
      {"b.c.d", -1, "INDEX   ", 0, "b.zok7bndx"},
      {"a//b", -1, "VIEW    ", 0, "a//b.zok7bvew"},
      {"x/data.", -1, "VIEW    ", 0, "x/data.zok7bvew"},
      // No file name: an empty path, a directory, a name that begins with "."
      {"", -1, "VIEW    ", 1, ""},
      {"/", -1, "VIEW    ", 1, "/"},
      {"a/b/", -1, "VIEW    ", 1, "a/b/"},
      {".profile", -1, "VIEW    ", 1, ".profile"},
      {"a/.b.c", -1, "VIEW    ", 1, "a/.b.c"},
      {"x/data", -1, "*       ", static_cast<int32_t>(0x80001015u), "x/data"},
      {"x/data", -1, "        ", static_cast<int32_t>(0x80001015u), "x/data"},
      {"x/data", -1, "PROGRAM ", static_cast<int32_t>(0x80001015u), "x/data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char buf[64];
    std::strcpy(buf, c.path);
    // The length is in and out: after "x/data.old" with VIEW it becomes 15, the length of
    // "x/data.zok7bvew".
    int32_t length = c.length;
    EXPECT_EQ(zchfext(buf, c.length == -2 ? nullptr : &length, c.type), c.rc);
    EXPECT_STREQ(buf, c.result);
    if (c.rc == 0 && c.length != -2) {
      EXPECT_EQ(length, len(c.result));
    }
  }
  EXPECT_EQ(zchfext(nullptr, nullptr, "VIEW    "), 1);
  // With both null, the type's status is returned, not the 1 a null path alone gives.
  EXPECT_EQ(zchfext(nullptr, nullptr, nullptr), static_cast<int32_t>(0x80001015u));
}

TEST(FilePaths, JoinedCompared) {
  const struct {
    const char* dir;  // null: none
    const char* name;
    const char* joined;
  } joins[] = {
      {"lib", "x", "lib/x"}, {"lib/", "x", "lib/x"}, {nullptr, "x", "x"},
      {"", "x", "x"},        {"/", "x", "/x"},       {"a//", "b", "a//b"},
  };
  for (const auto& c : joins) {
    SCOPED_TRACE(c.joined);
    char out[32];
    std::memset(out, '?', sizeof out);
    // A null directory comes with length 5, which must be ignored. The return is the joined
    // length, e.g. 5 for "lib/x", and the '?' fill shows STREQ found a written terminator.
    EXPECT_EQ(zlnknam(out, c.dir, c.dir ? -1 : 5, c.name, len(c.name)), len(c.joined));
    EXPECT_STREQ(out, c.joined);
  }

  const struct {
    const char* a;
    const char* b;
    bool equal;
  } compares[] = {
      {"a/b/", "a/b", true},  {"a/b", "a/b", true},  {"", "", true},       {"/", "/", true},
      {"/", "", false},       {"a/b", "a/c", false}, {"a/b//", "a/b", false}, {"a/b//", "a/b/", false},
      {"a/b//", "a/b//", true},
      {"a", "ab", false},     {"A/b", "a/b", false},
  };
  for (const auto& c : compares) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(zfphcom(c.a, -1, c.b, -1) == 0, c.equal);
    // Swapping the operands and giving measured lengths must give the same answer as -1.
    EXPECT_EQ(zfphcom(c.b, len(c.b), c.a, len(c.a)) == 0, c.equal);
  }
  // A null path is never equal, even to an empty text.
  EXPECT_NE(zfphcom(nullptr, 0, "", 0), 0);
  EXPECT_NE(zfphcom("", 0, nullptr, 0), 0);
  // Lengths given cut the texts.
  EXPECT_EQ(zfphcom("a/bXX", 3, "a/bYY", 3), 0);

  const struct {
    const char* path;
    int32_t bare;
  } kinds[] = {
      {"name", 1}, {"name/", 1}, {"", 1},  {"/x", 0},   {"/", 0},
      {"a/b", 0},  {"a//b", 0},  {"a/b/", 0}, {".profile", 1},
  };
  for (const auto& c : kinds) EXPECT_EQ(zdhpth(c.path, -1), c.bare) << c.path;
  EXPECT_EQ(zdhpth("a/b", 1), 1);
}

}  // namespace
