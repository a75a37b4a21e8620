// The component description's reader: a description that does not follow
// the form is one message naming the description and the field, never an
// exception out of the JSON library.
#include <gtest/gtest.h>

#include <string>

#include "dwp/internal.h"

namespace {

// The id carries its own quotes, so it drops into the JSON as a string value wherever it is
// pasted.
const std::string kId = "\"014a6024b6d9d64c9a30878afaeae229\"";

// Wraps `module` and `entries` in an otherwise complete description. Both are pasted in as raw
// JSON, so "5" gives a number and "\"M\"" gives a string.
std::string description(const std::string& module, const std::string& entries) {
  return "{\"module\": " + module + ", \"id\": " + kId +
         ", \"file\": \"f\", \"identifiers\": [], \"typeManagement\": [], \"entries\": [" + entries + "]}";
}

TEST(DwpMetadataText, FaultsNameTheDescriptionAndTheField) {
  const std::string iface = "{\"kind\": 11, \"name\": \"I\", \"id\": " + kId + "}";
  const std::string cls = "{\"kind\": 10, \"name\": \"C\", \"id\": " + kId +
                          ", \"major\": MAJOR, \"minor\": 0, \"majorId\": \"a\", \"minorId\": \"b\", "
                          "\"classMethods\": [], \"interfaces\": [\"I\"], \"methods\": [\"M\"]}";
  // Puts `v` as raw JSON in place of the MAJOR marker. The class entry follows the interface
  // entry, so its fields sit under /entries/1.
  auto with_major = [&](const std::string& v) {
    std::string c = cls;
    c.replace(c.find("MAJOR"), 5, v);
    return description("\"M\"", iface + ", " + c);
  };
  // A description that follows the form gives an empty text, both without and with a class entry.
  EXPECT_EQ(zok::dwp::metadata_problem(description("\"M\"", iface).c_str()), "");
  EXPECT_EQ(zok::dwp::metadata_problem(with_major("1").c_str()), "");
  // Each case pairs a faulty description with a piece its message must contain: a value of the
  // wrong type, a number too large for a double, a missing key, and text cut off before its
  // closing brace.
  struct {
    std::string text;
    const char* says;
  } cases[] = {
      {description("5", ""), "(/module) type must be string"},
      {with_major("\"one\""), "(/entries/1/major) type must be number"},
      {with_major("1e400"), "number overflow parsing '1e400'"},
      {description("\"M\"", "{\"kind\": 11, \"id\": " + kId + "}"), "(/entries/0) key 'name' not found"},
      {"{\"module\": \"M\"", "parse error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string err = zok::dwp::metadata_problem(c.text.c_str());
    // rfind at position 0 checks that the message starts with the description's name. The check on
    // the next line looks for the field's text anywhere after it.
    EXPECT_EQ(err.rfind("the component description zokrski.json: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
  }
}

}  // namespace
