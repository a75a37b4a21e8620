// The "zok view" command: the results viewer without a screen.  It drives
// one instance of the results graph class (the module zokriskg) as its GUI
// frames would: open a results data set, start the display and selector
// frames, pick values, send navigation commands, end the frames, close and
// end the instance, reporting every method call.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

namespace zok_cli {

struct view_command {
  CLI::App* app = nullptr;
  std::string data_set;               // LIB.MEMBER
  std::vector<std::string> libs;      // NAME=DIR
  std::vector<std::string> options;   // NAME=VALUE
  std::string label;
  std::string simpart;                // the simulation part to draw over time
  std::vector<std::string> picks;     // NAME=VALNO
  std::vector<std::string> commands;  // WORD[:VARIABLE[:VALUE]]
  std::string out_dir, dump_dir;
  // The picks and commands in the order the command line gives them:
  // 'p' or 'd' with the index into picks or commands.
  std::vector<std::pair<char, size_t>> order;
};

std::unique_ptr<view_command> add_view_command(CLI::App& app);
// Records the order of --pick and --do among the arguments.
void order_view_actions(view_command& cmd, int argc, char** argv);
// 0 when the open and every update gave status 0, 1 otherwise, 2 for a
// command-line error.
int run_view_command(const view_command& cmd);

}  // namespace zok_cli
