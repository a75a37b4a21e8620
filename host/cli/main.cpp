// The zok program: runs programs of procedure steps and reports the version.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cli/call.h"
#include "cli/list.h"
#include "cli/program.h"
#include "cli/util.h"
#include "cli/view.h"
#include "core/control.h"
#include "data/library.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/plv.h"
#include "zok/task.h"
#include "text.h"

namespace {

// Shape of the verstamp module's program entry: no arguments, a C string back.
typedef const char* (*version_entry)(void);

// Loads the verstamp module, calls its entry through version_entry, prints the string and unloads
// the module; a load failure prints the loader's message and gives 1.
int cmd_version() {
  char err[512];
  zok_module m;
  if (zok_module_load("verstamp", &m, err, sizeof err) != ZOK_MOD_OK) {
    std::fprintf(stderr, "zok: %s\n", err);
    return 1;
  }
  auto entry = reinterpret_cast<version_entry>(m.program->entry);
  std::printf("%s\n", entry());
  zok_module_unload(&m);
  return 0;
}

// Applies one OPTIONS word: NAME=VALUE, NAME (on) or NONAME (off).
bool apply_option(const std::string& word) {
  size_t eq = word.find('=');
  int rc;
  std::string name = eq == std::string::npos ? word : word.substr(0, eq);
  if (eq != std::string::npos) {
    rc = zok_option_set(name.c_str(), word.c_str() + eq + 1);
  } else {
    // A bare word is first tried as NAME=1; only when that name is unknown (status 1) and it is
    // longer than two characters and starts with NO in either case is the rest set to 0, so
    // NOCENTER becomes CENTER=0 and the word NO alone stays unknown.
    rc = zok_option_set(name.c_str(), "1");
    if (rc == 1 && name.size() > 2 && (name[0] == 'N' || name[0] == 'n') &&
        (name[1] == 'O' || name[1] == 'o'))
      rc = zok_option_set(name.c_str() + 2, "0");
  }
  // The message names the word as written, so an unknown NOX reports NOX, not X; any status other
  // than 0, 1 or 2 fails with no message here.
  if (rc == 1) xpslog("%1zUnrecognized system option name %v.", name.c_str());
  if (rc == 2) {
    char valid[200];
    zok_option_describe(name.c_str(), valid, sizeof valid);
    xpslog("%1zInvalid value for the system option %s: %v (%s).", name.c_str(), word.c_str(), valid);
  }
  return rc == 0;
}

// Command-line faults (unreadable file, --lib, --work, --option, output directory) return 2 before
// the session begins; faults inside the program only set failed, so later items still run and the
// result is 1.
int cmd_run(const std::string& file, const std::vector<std::string>& libs,
            const std::vector<std::string>& options, const std::string& out_dir,
            const std::string& work_dir, const std::string& transcript) {
  // Binary mode hands read_program the file's bytes unchanged, including any byte-order mark and
  // carriage returns.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zok: cannot read program file %s: %s\n", file.c_str(), std::strerror(errno));
    return 2;
  }
  std::stringstream buf;
  buf << in.rdbuf();
  const std::string source = buf.str();

  bool failed = false;
  char err[1024];
  for (const std::string& l : libs) {
    size_t eq = l.find('=');
    if (eq == std::string::npos ||
        zok_libname(l.substr(0, eq).c_str(), l.c_str() + eq + 1, err, sizeof err) != 0) {
      std::fprintf(stderr, "zok: --lib %s: %s\n", l.c_str(),
                   eq == std::string::npos ? "expected NAME=DIR" : err);
      return 2;
    }
  }
  if (!work_dir.empty() && zok_work_set(work_dir.c_str(), err, sizeof err) != 0) {
    std::fprintf(stderr, "zok: --work %s: %s\n", work_dir.c_str(), err);
    return 2;
  }
  // Unlike an OPTIONS statement, --option takes only NAME=VALUE, has no NONAME form, and its first
  // unknown name or bad value stops the run with 2.
  for (const std::string& o : options) {
    size_t eq = o.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "zok: --option %s: expected NAME=VALUE\n", o.c_str());
      return 2;
    }
    const std::string name = o.substr(0, eq);
    int rc = zok_option_set(name.c_str(), o.c_str() + eq + 1);
    if (rc == 1) {
      std::fprintf(stderr, "zok: --option %s: unknown option %s\n", o.c_str(), name.c_str());
      return 2;
    }
    if (rc != 0) {
      char valid[200];
      zok_option_describe(name.c_str(), valid, sizeof valid);
      std::fprintf(stderr, "zok: --option %s: not a valid value: %s\n", o.c_str(), valid);
      return 2;
    }
  }
  // mkdir makes only the last component, so a missing parent fails with 2; an existing directory
  // is accepted through EEXIST.
  if (!out_dir.empty() && mkdir(out_dir.c_str(), 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "zok: cannot create output directory %s\n", out_dir.c_str());
    return 2;
  }

  // Output objects of every step go to the report and the transcript.
  if (zok_plv_session_begin(out_dir.empty() ? nullptr : out_dir.c_str(),
                            transcript.empty() ? nullptr : transcript.c_str()) != 0)
    return 2;

  // Items arrive in program order, with parse faults as error items in place; nothing here stops
  // the loop early.
  for (const zok_cli::item& it : zok_cli::read_program(source)) {
    switch (it.kind) {
      case zok_cli::item_kind::libname:
        if (zok_libname(it.name.c_str(), it.value.c_str(), err, sizeof err) != 0) {
          xpslog("%1z%s", err);
          failed = true;
        } else {
          xpslog("%3zLibref %v was successfully assigned.", it.name.c_str());
        }
        break;
      case zok_cli::item_kind::options:
        // The |= evaluates apply_option for every word, so each word is still applied and logged
        // after an earlier one fails.
        for (const std::string& w : it.words) failed |= !apply_option(w);
        break;
      case zok_cli::item_kind::error:
        xpslog("%1zLine %d, column %d: %s", it.line, it.column, it.message.c_str());
        failed = true;
        break;
      case zok_cli::item_kind::step: {
        const char* module = zok_proc_module(it.name.c_str());
        if (!module) {
          xpslog("%1zProcedure %v not found.", it.name.c_str());
          failed = true;
          break;
        }
        // The step gets its own text, from PROC through its last statement, together with where it
        // began in the program file.
        int code = zok_step_run_at(it.name.c_str(), module, it.text.data(),
                                   static_cast<int64_t>(it.text.size()), it.line, it.column);
        if (code != 0) {
          // A step that ended with errors but kept the output of its successful statements gets
          // the longer message; both cases fail the run.
          if (zok_step_outcome() == ZOK_STEP_COMPLETED_WITH_ERRORS)
            xpslog("%1zThe %s procedure ended with return code %d. It completed with errors: "
                   "the output of its statements that succeeded has been kept.",
                   it.name.c_str(), code);
          else
            xpslog("%1zThe %s procedure ended with return code %d.", it.name.c_str(), code);
          failed = true;
        }
        break;
      }
    }
  }
  // A session that cannot be ended fails the run, and no report path is logged then.
  if (zok_plv_session_end() != 0) {
    failed = true;
  } else if (!out_dir.empty()) {
    std::error_code ec;
    // The path is made absolute and normalised for the log, e.g. --out ./res run from /tmp gives
    // /tmp/res/report.html; if absolute fails, the path as given is logged instead.
    std::filesystem::path report = std::filesystem::absolute(out_dir + "/report.html", ec);
    xpslog("%3zThe report is %s", (ec ? out_dir + "/report.html" : report.lexically_normal().string()).c_str());
  }
  zok_tasks_end();  // task-end routines may lie in the modules
  // Modules are unloaded and WORK cleaned only after the task-end routines have run.
  zok_modules_unload_all();
  zok_work_cleanup();
  return failed ? 1 : 0;
}

// The top-level help: the subcommands as the command line knows them (each
// with its arguments and summary), the procedures a program can run, and
// where the rest is written down.
void print_help(const CLI::App& app) {
  std::printf("zok: runs risk-analysis programs of procedure steps\n\n");
  std::printf("Usage: zok SUBCOMMAND [ARGUMENTS]   (zok SUBCOMMAND --help shows its options)\n");
  std::printf("       zok --version | --help\n\nSubcommands:\n");
  // Subcommands come in registration order; each positional option is appended in upper case, so
  // run shows as "run FILE".
  for (const CLI::App* sub : app.get_subcommands({})) {
    std::string use = sub->get_name();
    for (const CLI::Option* o : sub->get_options())
      if (o->get_positional()) {
        use += " " + zok::upper(o->get_name());
      }
    std::printf("  %-22s %s\n", use.c_str(), sub->get_description().c_str());
  }
  std::printf("\nProcedures (PROC name; ... RUN; in a program):\n");
  std::vector<std::pair<std::string, std::string>> procs;
  const char *name, *summary;
  // zok_proc_describe is asked for index 0, 1, 2 and so on until it answers nonzero; a procedure
  // with no summary joins the names of the entry before it, so A (with a summary) then B (without)
  // prints as "A, B"; only the first, with none, starts an entry of its own with empty text.
  for (int i = 0; zok_proc_describe(i, &name, nullptr, &summary) == 0; ++i) {
    if (summary || procs.empty()) procs.emplace_back(name, summary ? summary : "");
    else procs.back().first += std::string(", ") + name;
  }
  for (const auto& [names, text] : procs) std::printf("  %-22s %s\n", names.c_str(), text.c_str());
  std::printf(
      "\nCommand words of zok view --do WORD[:VARIABLE[:VALUE]]:\n"
      "  BYFIRST BYLAST BYNEXT BYPREV BYTOTAL BYRESET BYSET   move the whole group\n"
      "  BYGROUP:N                                           go to group N\n"
      "  SELFIRST:V SELLAST:V SELNEXT:V SELPREV:V SELTOTAL:V SELRESET:V SELSET:V:K\n"
      "                                                      move grouping variable V\n"
      "A results library needs the list entries PROPERS.BYVARS (one sublist per\n"
      "cross-classification variable: NAME, LABEL, TYPE, FORMAT) and, optionally,\n"
      "PROPERS.GENERAL (CURRENCY).\n");
  std::printf(
      "\nExit status: 0 when everything succeeded, 1 when a statement or step failed,\n"
      "2 for a command-line error.  README.md describes the programs, the procedures\n"
      "and what zok run writes where.\n");
}

// Standard output (the listing) and standard error (the log) are what a
// run gives its user: when either could not be written in full (a full
// disk, /dev/full) the command failed, whatever it did besides.  Their
// buffers are flushed here, and a duplicate of each descriptor closed, for
// the file systems that report a failed write only at the close.  One
// message goes to standard error when it can still take it.
int finish_output(int rc) {
  // Each standard stream with its descriptor and the name its message uses.
  struct stream {
    std::FILE* f;
    int fd;
    const char* name;
  };
  std::cout.flush();
  std::cerr.flush();
  for (const stream& s : {stream{stdout, STDOUT_FILENO, "standard output"},
                          stream{stderr, STDERR_FILENO, "standard error"}}) {
    // errno is read straight after fflush, before later calls can change it.
    int e = std::fflush(s.f) != 0 ? errno : 0;
    bool failed = e != 0 || std::ferror(s.f);
    // Closing a duplicate gives the file system its chance to report a failed write while the real
    // descriptor stays open; EINTR is not taken as a failure.
    const int copy = ::dup(s.fd);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR && !failed) {
      e = errno;
      failed = true;
    }
    if (!failed) continue;
    // The error flag of stderr is cleared so the message can still be tried even when stderr
    // itself is the stream that failed.
    std::clearerr(stderr);
    std::fprintf(stderr, "zok: %s could not be written in full%s%s.\n", s.name,
                 e ? ": " : "", e ? std::strerror(e) : "");
    std::fflush(stderr);
    // Only the first failing stream is reported; a status of 0 becomes 1, and a status already
    // nonzero, such as 2, is kept.
    return rc == 0 ? 1 : rc;
  }
  return rc;
}

int run_main(int argc, char** argv) {
  // Before any thread starts: an interrupt removes the run's WORK and the
  // files it was writing.
  zok_interrupts_catch();
  CLI::App app{"zok: runs risk-analysis programs of procedure steps", "zok"};
  // Zero subcommands are allowed so that --version and --help parse without one; the missing
  // subcommand is reported after parsing.
  app.require_subcommand(0, 1);
  bool version_flag = false;
  app.add_flag("--version", version_flag, "Print the product version and exit");

  // One subcommand each; the help lists them as they are registered here.
  CLI::App* run = app.add_subcommand("run", "Run a program of LIBNAME, OPTIONS and PROC steps");
  std::string file, out_dir, work_dir, transcript;
  std::vector<std::string> libs, options;
  run->add_option("file", file, "Program file")->required();
  run->add_option("--lib", libs, "Assign a library: NAME=DIR (repeatable)");
  run->add_option("--option", options, "Set a system option: NAME=VALUE (repeatable)");
  run->add_option("--out", out_dir, "Directory for the report (DIR/report.html)");
  run->add_option("--work", work_dir, "Directory to use and keep as the WORK library");
  run->add_option("--transcript", transcript,
                  "Write a JSON-lines record of every output object, row and graph to FILE");
  app.add_subcommand("version", "Print the product version");
  std::unique_ptr<zok_cli::list_command> list = zok_cli::add_list_command(app);
  std::unique_ptr<zok_cli::call_command> call = zok_cli::add_call_command(app);
  std::unique_ptr<zok_cli::util_command> util = zok_cli::add_util_command(app);
  std::unique_ptr<zok_cli::view_command> view = zok_cli::add_view_command(app);

  // A first word that names no subcommand is said so plainly.
  if (argc > 1 && argv[1][0] != '-') {
    bool known = false;
    for (const CLI::App* sub : app.get_subcommands({})) known |= sub->get_name() == argv[1];
    if (!known) {
      std::fprintf(stderr, "zok: %s is not a subcommand; zok --help lists them.\n", argv[1]);
      return 2;
    }
  }

  // A command-line error exits 2; --help exits 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help asked for after a subcommand goes through CLI11's formatter and its exit status; only
    // the top-level help is printed by print_help.
    if (!app.get_subcommands().empty()) return app.exit(e);
    print_help(app);
    return 0;
  } catch (const CLI::ParseError& e) {
    std::string where = "zok";
    // The prefix names the subcommands parsed so far, e.g. "zok run", so the hint points at that
    // subcommand's help.
    for (const CLI::App* sub : app.get_subcommands()) where += " " + sub->get_name();
    std::fprintf(stderr, "%s: %s\n%s --help shows the usage.\n", where.c_str(), e.what(), where.c_str());
    return 2;
  }

  // --version is checked before any other subcommand, so "zok --version run prog.zok" only prints
  // the version.
  if (version_flag || app.got_subcommand("version")) return cmd_version();
  if (app.get_subcommands().empty()) {
    std::fprintf(stderr, "zok: a subcommand is required; zok --help lists them.\n");
    return 2;
  }
  // Memory that cannot be had outside a step (a step's own shortage ends
  // that step with its message) ends the run with the same message.
  try {
    if (app.got_subcommand("list")) return zok_cli::run_list_command(*list);
    if (app.got_subcommand("call")) return zok_cli::run_call_command(*call);
    if (app.got_subcommand("util")) return zok_cli::run_util_command(*util);
    if (app.got_subcommand("view")) {
      // The view record is passed the raw argc and argv here, after parsing and before the command
      // runs.
      zok_cli::order_view_actions(*view, argc, argv);
      return zok_cli::run_view_command(*view);
    }
    // With version handled and at least one subcommand present, the only subcommand left is run.
    return cmd_run(file, libs, options, out_dir, work_dir, transcript);
  } catch (const std::bad_alloc&) {
    std::fputs("ERROR: Out of memory.\n", stderr);
    return 1;
  }
}

}  // namespace

// finish_output sees the status of every path through run_main, so a listing or log that could not
// be written turns a status of 0 into 1.
int main(int argc, char** argv) { return finish_output(run_main(argc, argv)); }
