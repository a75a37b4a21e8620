// The message catalogue holds one text per key: two files that give the same
// group and number would leave one of the two callers with the other's text
// (and its inserts), since the later file wins.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

TEST(MessageCatalogue, EveryKeyOnce) {
  std::map<std::pair<long, long>, std::string> seen;
  int rows = 0;
  for (const auto& entry : std::filesystem::directory_iterator(ZOK_SOURCE_DIR "/host/log/messages")) {
    if (entry.path().extension() != ".tsv") continue;
    std::ifstream in(entry.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string group, message;
      if (!std::getline(fields, group, '\t') || !std::getline(fields, message, '\t')) continue;
      char* end = nullptr;
      const long g = std::strtol(group.c_str(), &end, 10);
      if (*end) continue;
      const long m = std::strtol(message.c_str(), &end, 10);
      if (*end) continue;
      ++rows;
      const std::string where = entry.path().filename().string() + ":" + std::to_string(number);
      const auto [it, fresh] = seen.emplace(std::make_pair(g, m), where);
      EXPECT_TRUE(fresh) << g << "/" << m << " in " << where << " and " << it->second;
    }
  }
  EXPECT_GT(rows, 100);
}

}  // namespace
