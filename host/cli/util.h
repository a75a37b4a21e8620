// The "zok util" command: calls an exported utility of the component server
// module as another host module would, with its arguments prepared from the
// command line (texts, numbers, list catalog entries), and prints the result
// and the outputs.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace zok_cli {

struct util_command {
  CLI::App* app = nullptr;
  std::string function;
  std::vector<std::string> args;
  std::vector<std::string> libs;     // NAME=DIR
  std::vector<std::string> options;  // NAME=VALUE
  std::string script;                // a file of calls, one a line
  bool list = false;                 // show the functions
};

// Adds the subcommand to app; the returned record receives its arguments.
std::unique_ptr<util_command> add_util_command(CLI::App& app);
// Runs it: 0 when every call succeeded; 1 when a result means failure or an
// argument cannot be prepared (a missing entry or file); 2 for an unknown
// function or wrong arguments (with --script, nothing runs then).
int run_util_command(const util_command& cmd);

}  // namespace zok_cli
