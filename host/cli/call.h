// The "zok call" command: loads the risk component server through the
// component runtime and runs its class's life once, or lists what the
// module exports.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace zok_cli {

struct call_command {
  CLI::App* app = nullptr;
  std::vector<std::string> loggers;  // NAME=LEVEL
  bool list = false;
};

// Adds the subcommand to app; the returned record receives its arguments.
std::unique_ptr<call_command> add_call_command(CLI::App& app);
// Runs it: 0 when every step succeeds, 1 when one fails, 2 for bad arguments.
int run_call_command(const call_command& cmd);

}  // namespace zok_cli
