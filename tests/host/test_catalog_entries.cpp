// Catalog entries: names checked, atomic writes, reads back.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

#include "data/catalog.h"
#include "data/library.h"

using namespace zok::data;

TEST(CatalogEntries, WriteReadAndRefusedNames) {
  char t[] = "/tmp/zok_cat_XXXXXX";
  std::string dir = mkdtemp(t);
  char msg[256];
  // Binds the library name CATLIB to the directory; on failure msg holds the reason.
  ASSERT_EQ(zok_libname("CATLIB", dir.c_str(), msg, sizeof msg), 0) << msg;
  std::string err, text;
  // Reading an entry that was never written returns 2, with an error that says it does not exist.
  EXPECT_EQ(catalog_read("CATLIB", "propers", "byvars", "slist", text, err), 2);
  EXPECT_NE(err.find("does not exist"), std::string::npos);
  // Names match without regard to case: written in mixed case, the entry is stored as the
  // lowercase file propers.catalog/byvars.slist.json and read back with other cases.
  ASSERT_EQ(catalog_write("catlib", "PROPERS", "ByVars", "SLIST", "{\"items\":[]}", err), 0) << err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/propers.catalog/byvars.slist.json"));
  ASSERT_EQ(catalog_read("CATLIB", "propers", "BYVARS", "slist", text, err), 0) << err;
  EXPECT_EQ(text, "{\"items\":[]}");
  ASSERT_EQ(catalog_write("CATLIB", "propers", "byvars", "slist", "{}", err), 0);
  ASSERT_EQ(catalog_read("CATLIB", "propers", "byvars", "slist", text, err), 0);
  EXPECT_EQ(text, "{}");
  // After the rewrite, no temporary file is left in the catalog directory.
  for (const auto& e : std::filesystem::directory_iterator(dir + "/propers.catalog"))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos);

  // Refused cases: a parent reference, a slash, a dot in the type, an empty catalog name, an entry
  // starting with a digit, and an unknown library. Each must return nonzero and set err.
  struct {
    const char *lib, *cat, *entry, *type;
  } bad[] = {
      {"CATLIB", "../x", "e", "slist"}, {"CATLIB", "c", "a/b", "slist"}, {"CATLIB", "c", "e", "sl.st"},
      {"CATLIB", "", "e", "slist"},     {"CATLIB", "c", "1e", "slist"},  {"NOLIB", "c", "e", "slist"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(std::string(b.cat) + "." + b.entry + "." + b.type);
    EXPECT_NE(catalog_write(b.lib, b.cat, b.entry, b.type, "x", err), 0);
    EXPECT_FALSE(err.empty());
  }
  std::filesystem::remove_all(dir);
}
