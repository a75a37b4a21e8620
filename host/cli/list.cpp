// zok list LIB.CATALOG.ENTRY [--lib NAME=DIR]...
#include "cli/list.h"

#include <cstdio>

#include "data/library.h"
#include "lists/internal.h"
#include "zok/list.h"

namespace zok_cli {

// The returned record must outlive parsing: CLI11 writes the entry and each --lib word into its
// fields when the command line is parsed.
std::unique_ptr<list_command> add_list_command(CLI::App& app) {
  auto cmd = std::make_unique<list_command>();
  cmd->app = app.add_subcommand("list", "Print a list catalog entry (LIB.CATALOG.ENTRY)");
  cmd->app->add_option("entry", cmd->entry, "The entry: LIB.CATALOG.ENTRY")->required();
  cmd->app->add_option("--lib", cmd->libs, "Assign a library: NAME=DIR (repeatable)");
  return cmd;
}

// Each --lib word splits at its first '=' into NAME and DIR; the first that fails ends the command
// with status 2 before any list is made.
int run_list_command(const list_command& cmd) {
  char err[1024];
  for (const std::string& l : cmd.libs) {
    size_t eq = l.find('=');
    if (eq == std::string::npos ||
        zok_libname(l.substr(0, eq).c_str(), l.c_str() + eq + 1, err, sizeof err) != 0) {
      std::fprintf(stderr, "zok: --lib %s: %s\n", l.c_str(),
                   eq == std::string::npos ? "expected NAME=DIR" : err);
      return 2;
    }
  }
  host_list* list = nullptr;
  if (slnewl(&list, nullptr, SL_NEW_LOCAL) != SL_OK) {
    std::fprintf(stderr, "zok: not enough memory for a list\n");
    return 1;
  }
  // slfile logs its own message; a name that is not an entry's is a bad argument.
  const int32_t rc = slfile('R', cmd.entry.c_str(), list->id, "SLIST   ", 0);
  if (rc != SL_OK) {
    // The list is freed on this path as well as after printing, so no exit after slnewl leaves it
    // allocated.
    slfree(list->id, 1, nullptr);
    // SL_ENTRY_NAME and SL_ARGUMENT count as bad arguments (status 2); any other failing status
    // from slfile gives 1.
    return rc == SL_ENTRY_NAME || rc == SL_ARGUMENT ? 2 : 1;
  }
  for (const std::string& line : zok::lists::print_lines(list, cmd.entry + ": "))
    std::printf("%s\n", line.c_str());
  slfree(list->id, 1, nullptr);
  return 0;
}

}  // namespace zok_cli
