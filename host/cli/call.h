// The "zok call" command: loads the risk component server through the
// component runtime and runs its class's life once, calling one method of
// an instance on the way when one is named, or lists what the module
// exports.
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
  std::string method;               // empty: the class's life only
  std::vector<std::string> words;   // NAME=VALUE
  bool remote = false;
  int threads = 1;
  int repeat = 1;
};

// Adds the subcommand to app; the returned record receives its arguments.
std::unique_ptr<call_command> add_call_command(CLI::App& app);
// Runs it: 0 when every step succeeds (and the method answers 0), 1 when one
// fails (or the method answers another status), 2 for bad arguments.
int run_call_command(const call_command& cmd);

}  // namespace zok_cli
