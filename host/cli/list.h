// The "zok list" command: prints a list catalog entry as slput prints a list.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace zok_cli {

struct list_command {
  CLI::App* app = nullptr;
  std::string entry;               // LIB.CATALOG.ENTRY
  std::vector<std::string> libs;   // NAME=DIR
};

// Adds the subcommand to app; the returned record receives its arguments.
std::unique_ptr<list_command> add_list_command(CLI::App& app);
// Runs it: 0 printed, 1 a missing or malformed entry, 2 bad arguments.
int run_list_command(const list_command& cmd);

}  // namespace zok_cli
