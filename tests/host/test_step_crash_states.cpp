// A step's data sets through a crash of the machine.  A file system keeps a
// directory's changes in the order they were made, those after the
// directory's last sync perhaps not at all, and two file systems keep no
// order between them.  The runs below trace every change and every sync
// that reaches a library while a step is committed, undone, or left to the
// next open and settled there; every state that such a crash can leave at
// any point of the trace (each library at any change between its last sync
// and the crash) is put back, files and inodes as they were, and read as
// the next boot's first process reads it.  Every data set of the step must
// be old or every one new, and once the writer (or the process that
// settled the step) has said which, that one.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "data/safe_file.h"
#include "data/table.h"
#include "step_fixture.h"
#include "store_fixture.h"

using namespace zok::data;

namespace crash_states {

using namespace step_fixture;

// ---- the trace ---------------------------------------------------------------------------------

// After each call of the store that changes a library, a line with the
// library's entries ("c <lib> name/inode ..."); after each sync of one, the
// same with "s".  Every file met is linked into the stash under its inode,
// so that a state can be put back with the very files: the store tells a
// new version by its inode.  Lines of the runs' own: "w <rc> <later>
// <warnings>" where the writer returned, "r <found>" where a reader settled
// the step and read it, "f" where a call was made to fail, "k" where a
// process was killed.
struct tracer {
  std::vector<std::pair<dev_t, ino_t>> libs;
  std::string stash, log_path;
  int log = -1;
};
tracer g_trace;

void note(const std::string& line) {
  const std::string l = line + "\n";
  ASSERT_EQ(::write(g_trace.log, l.data(), l.size()), static_cast<ssize_t>(l.size()));
}

int library_of(const std::string& dir) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) return -1;
  for (size_t i = 0; i < g_trace.libs.size(); ++i)
    if (g_trace.libs[i] == std::make_pair(st.st_dev, st.st_ino)) return static_cast<int>(i);
  return -1;
}

std::string entries_of(const std::string& dir) {
  std::vector<std::string> r;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "";
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    struct stat st;
    if (name == "." || name == ".." || ::lstat((dir + "/" + name).c_str(), &st) != 0) continue;
    const std::string kept = g_trace.stash + "/" + std::to_string(st.st_ino);
    if (::link((dir + "/" + name).c_str(), kept.c_str()) != 0 && errno != EEXIST) ADD_FAILURE() << kept;
    r.push_back(name + "/" + std::to_string(st.st_ino));
  }
  ::closedir(d);
  std::sort(r.begin(), r.end());
  std::string s;
  for (const std::string& x : r) s += " " + x;
  return s;
}

void trace_call(safe_call kind, const char* path) {
  const std::string p = path;
  const std::string dir = kind == safe_call::sync ? p : p.substr(0, p.rfind('/'));
  const int lib = library_of(dir);
  if (lib >= 0) note((kind == safe_call::sync ? "s " : "c ") + std::to_string(lib) + entries_of(dir));
}

// Whether the libraries' file system has hard links, which the stash needs
// to keep every file with its inode.
bool links_work(std::string& why) {
  temp_lib t(fast_dir());
  t.put("a", "");
  if (::link(t.path("a").c_str(), t.path("b").c_str()) == 0) return true;
  why = "no hard links in " + fast_dir() + ": " + std::strerror(errno);
  return false;
}

// ---- the runs ----------------------------------------------------------------------------------

// What goes wrong in the writer: nothing; its k-th rename fails (and, for
// rename_then_sync_fail, the next sync too; for undo_killed, it is killed
// at the `then`-th call after, in its undo); it is killed before its k-th
// call that may change a directory, or at the k-th point of its commit (2:
// its records written, 3: its marker, 4 on: each target replaced); its
// k-th sync, or unlink, fails; its k-th sync and every later one fail.
enum class fault {
  none,
  rename_fails,
  killed,
  sync_fails,
  syncs_fail,
  unlink_fails,
  rename_then_sync_fail,
  undo_killed,
  killed_at_point
};
struct run {
  fault what = fault::none;
  int at = 0;  // 0: each place in turn
  bool no_links = false;  // as on a file system that has none
  int settle_first = -1;  // the library a reader opens first after the writer; -1: none
  int then = 0;           // undo_killed: the call of the undo the writer is killed at
  // > 0: the first reader is killed at this call of its settle, and a
  // second reader, opening the libraries in the other order, settles the
  // step.
  int reader_killed_at = 0;
};

run g_run;
int g_count = 0, g_undo_calls = 0;
bool g_undoing = false;

// A call that may change a directory, as the kills count them.
bool changes_a_directory(safe_call kind) { return kind != safe_call::write && kind != safe_call::close; }

// The fault's errno, noted in the trace ("f").
int fails() {
  note("f");
  return EIO;
}
// Ends the process as a crash does, noted in the trace ("k" for the
// writer, "k reader" for a reader).
void killed(const char* line = "k") {
  note(line);
  ::raise(SIGKILL);
}

int inject(int, safe_call kind) {
  if (g_run.no_links && kind == safe_call::link) return EPERM;
  switch (g_run.what) {
    case fault::none:
    case fault::killed_at_point:  // by the crash hook
      break;
    case fault::rename_fails:
      if (kind == safe_call::rename && ++g_count == g_run.at) return fails();
      break;
    case fault::rename_then_sync_fail:
      if (kind == safe_call::rename && ++g_count == g_run.at) return fails();
      if (kind == safe_call::sync && g_count >= g_run.at && g_count++ == g_run.at) return EIO;
      break;
    case fault::undo_killed:
      if (g_undoing && changes_a_directory(kind) && ++g_undo_calls == g_run.then) killed();
      if (!g_undoing && kind == safe_call::rename && ++g_count == g_run.at) {
        g_undoing = true;
        return fails();
      }
      break;
    case fault::killed:
      if (changes_a_directory(kind) && ++g_count == g_run.at) killed();
      break;
    case fault::sync_fails:
      if (kind == safe_call::sync && ++g_count == g_run.at) return fails();
      break;
    case fault::syncs_fail:
      if (kind == safe_call::sync && ++g_count >= g_run.at) return g_count == g_run.at ? fails() : EIO;
      break;
    case fault::unlink_fails:
      if (kind == safe_call::unlink && ++g_count == g_run.at) return fails();
      break;
  }
  return 0;
}

int kill_reader(int, safe_call kind) {
  if (changes_a_directory(kind) && ++g_count == g_run.reader_killed_at) killed("k reader");
  return 0;
}

// A file system that keeps no birth time.
int statx_without_birth(const char* path, struct statx* sx) {
  const int rc = ::statx(AT_FDCWD, path, 0, STATX_INO | STATX_BTIME, sx);
  if (rc == 0) {
    sx->stx_mask &= ~unsigned(STATX_BTIME);
    sx->stx_btime = {};
  }
  return rc;
}

std::string describe(const run& r) {
  static const char* const what[] = {"no fault",        "rename fails",    "killed at call",
                                     "sync fails",      "syncs fail from", "unlink fails",
                                     "rename fails, then the next sync too", "rename fails",
                                     "killed at point"};
  std::string d = what[static_cast<int>(r.what)];
  if (r.what != fault::none) d += " " + std::to_string(r.at);
  if (r.what == fault::undo_killed) d += ", then killed at call " + std::to_string(r.then) + " of the undo";
  if (r.no_links) d += ", without links";
  if (r.settle_first >= 0) d += ", then library " + std::to_string(r.settle_first) + " opened first";
  if (r.reader_killed_at > 0) d += ", that reader killed at call " + std::to_string(r.reader_killed_at);
  return d;
}

std::string found_text(found f) {
  return f == found::old_versions ? "old" : f == found::new_versions ? "new" : "mixed";
}

// Whether the trace notes a kill after its first `from` bytes.
bool kill_noted_since(off_t from) {
  std::ifstream in(g_trace.log_path);
  in.seekg(from);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("k", 0) == 0) return true;
  return false;
}

// Runs `body` in a child that traces what it changes.  The child must end
// as it began, unless killed where the run kills it: one that ends
// otherwise (aborted, a check of its own failed, killed unplanned) fails
// the test.
void expect_child(const std::string& who, const std::function<void()>& body) {
  const off_t from = ::lseek(g_trace.log, 0, SEEK_END);
  const pid_t p = ::fork();
  if (p == 0) {
    safe_set_trace_hook(trace_call);
    body();
    safe_set_trace_hook(nullptr);
    safe_set_fault_hook(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 2 : 0);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(p, &st, 0), p);
  if (WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL && kill_noted_since(from)) return;
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0)
      << describe(g_run) << ": " << who << " ended "
      << (WIFEXITED(st) ? "with status " + std::to_string(WEXITSTATUS(st))
                        : "by signal " + std::to_string(WTERMSIG(st)));
}

// Runs the step on the libraries with the run's fault, then the readers
// that settle it; the lines of the trace.
std::vector<std::string> trace_run(const scenario& s, const libraries& l, const run& r,
                                   const std::string& stash) {
  g_trace = tracer();
  g_trace.stash = stash;
  for (int lib = 0; lib < l.size(); ++lib) {
    struct stat st;
    EXPECT_EQ(::stat(l.dir(lib).c_str(), &st), 0);
    g_trace.libs.emplace_back(st.st_dev, st.st_ino);
  }
  g_trace.log_path = stash + "/trace";
  g_trace.log = ::open(g_trace.log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  // What the libraries hold before the step is on the disk.
  for (int lib = 0; lib < l.size(); ++lib) note("s " + std::to_string(lib) + entries_of(l.dir(lib)));
  g_run = r;
  expect_child("the writer", [&] {
    std::vector<store_change> changes;
    std::string err;
    for (const member& m : s.members) {
      store_change c;
      c.dir = l.dir(m.lib);
      c.member = m.name;
      if (!m.removed) {
        EXPECT_EQ(store_prepare(c.dir, m.name, version(2, "new"), c.version, err), 0) << err;
      }
      changes.push_back(std::move(c));
    }
    g_count = g_undo_calls = 0;
    g_undoing = false;
    safe_set_fault_hook(inject);
    if (g_run.what == fault::killed_at_point)
      safe_set_crash_hook([](int point) {
        if (point == g_run.at) killed();
      });
    bool later = false;
    std::vector<std::string> warnings;
    const int rc = store_commit_step(changes, err, &later, &warnings);
    safe_set_fault_hook(nullptr);
    note("w " + std::to_string(rc) + " " + std::to_string(later) + " " + std::to_string(warnings.size()));
  });
  auto reader = [&](int first, bool killed) {
    return [&, first, killed] {
      g_count = 0;
      if (killed) safe_set_fault_hook(kill_reader);
      std::string detail;
      const found f = next_open(s, l, detail, first, true);
      safe_set_fault_hook(nullptr);
      note("r " + found_text(f));
    };
  };
  // A reader that is not killed runs in this process, as the reads of the
  // states do: a child costs more than the rest of a run.
  auto in_process = [](const std::function<void()>& body) {
    safe_set_trace_hook(trace_call);
    body();
    safe_set_trace_hook(nullptr);
  };
  if (r.settle_first >= 0 && r.reader_killed_at > 0) {
    expect_child("the first reader", reader(r.settle_first, true));
    in_process(reader(r.settle_first == 0 ? l.size() - 1 : 0, false));
  } else if (r.settle_first >= 0) {
    in_process(reader(r.settle_first, false));
  }
  ::close(g_trace.log);
  std::ifstream in(g_trace.log_path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// ---- the states --------------------------------------------------------------------------------

// A library's entries: name and inode.
using entries = std::vector<std::pair<std::string, std::string>>;

// The entries as the same run with other random names and inodes would
// have them: each process id with its random suffix, and each inode, by
// the order in which it first appears.  Two states alike in this form are
// read alike.
struct canon {
  std::map<std::string, int> tokens, inodes;
  std::string of(const entries& e) {
    std::vector<std::string> r;
    for (const auto& [name, ino] : e) {
      std::string n;
      for (size_t i = 0; i < name.size();) {
        // <digits>-<16 hexadecimal digits>: a scratch name's or a step's id.
        size_t j = i;
        while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
        size_t h = j + 1;
        while (h < name.size() && h < j + 17 && std::isxdigit(static_cast<unsigned char>(name[h]))) ++h;
        if (j > i && j < name.size() && name[j] == '-' && h == j + 17) {
          const std::string t = name.substr(i, h - i);
          n += "#" + std::to_string(tokens.emplace(t, static_cast<int>(tokens.size())).first->second);
          i = h;
        } else {
          n += name[i++];
        }
      }
      r.push_back(n + "/" + std::to_string(inodes.emplace(ino, static_cast<int>(inodes.size())).first->second));
    }
    std::sort(r.begin(), r.end());
    std::string s;
    for (const std::string& x : r) s += x + " ";
    return s;
  }
};

entries parse_entries(std::istringstream& in) {
  entries e;
  for (std::string x; in >> x;) {
    const size_t slash = x.rfind('/');
    e.emplace_back(x.substr(0, slash), x.substr(slash + 1));
  }
  return e;
}

// Puts a library back as it was in a state.
void put_back(const std::string& dir, const std::string& stash, const entries& e) {
  for (const auto& f : fs::directory_iterator(dir)) fs::remove(f.path());
  for (const auto& [name, ino] : e)
    ASSERT_EQ(::link((stash + "/" + ino).c_str(), (dir + "/" + name).c_str()), 0) << name;
}

// The state each library ends a trace in, and the one it was in at its
// last sync.
struct trace_end {
  std::vector<entries> last, synced;
  std::string writer;  // the writer's line: "w <rc> <later> <warnings>"
};
trace_end end_of(const std::vector<std::string>& lines, int libs) {
  trace_end t;
  t.last.resize(size_t(libs));
  t.synced.resize(size_t(libs));
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string kind;
    int lib = 0;
    in >> kind;
    if (kind == "w") t.writer = line;
    if (kind != "c" && kind != "s") continue;
    in >> lib;
    t.last[size_t(lib)] = parse_entries(in);
    if (kind == "s") t.synced[size_t(lib)] = t.last[size_t(lib)];
  }
  return t;
}

// What the states of the runs must read as: either whole version, or the
// one named.
enum class expect { whole, old_versions, new_versions };

struct checker {
  const scenario& s;
  std::map<std::string, found> seen;  // by the canonical state and the order of reading
  int states = 0, failures = 0;

  explicit checker(const scenario& sc) : s(sc) {}

  // Reads the state in both orders of the libraries; each must find every
  // data set whole, as expected.
  void check(const libraries& l, const std::string& stash, const std::vector<entries>& e,
             const std::vector<std::string>& key, expect want, const std::string& where) {
    const int n = l.size();
    std::string joined;
    for (const std::string& k : key) joined += k + "|";
    for (int first : {n - 1, 0}) {
      const std::string k = joined + std::to_string(first);
      auto it = seen.find(k);
      std::string detail;
      if (it == seen.end()) {
        for (int lib = 0; lib < n; ++lib) put_back(l.dir(lib), stash, e[size_t(lib)]);
        it = seen.emplace(k, next_open(s, l, detail, first, true)).first;
        ++states;
      }
      const found f = it->second;
      const bool ok = f != found::mixed && (want == expect::whole || (want == expect::old_versions) ==
                                                                         (f == found::old_versions));
      if (!ok && ++failures <= 3) {
        std::string state;
        for (int lib = 0; lib < n; ++lib) {
          state += "\n  library " + std::to_string(lib) + ":";
          for (const auto& [name, ino] : e[size_t(lib)]) state += " " + name;
        }
        ADD_FAILURE() << where << ": read " << (first == 0 ? "in order" : "in the reverse order") << ", found "
                      << found_text(f) << ", want "
                      << (want == expect::whole ? "all old or all new"
                                                : want == expect::old_versions ? "all old" : "all new")
                      << state << "\n" << detail;
      }
    }
  }

  // Every state a crash can leave during the run: each library at any of
  // its states since its last sync.
  void states_of(const libraries& l, const std::string& stash, const std::vector<std::string>& lines,
                 const std::string& what) {
    const size_t n = size_t(l.size());
    canon c;
    std::vector<std::vector<entries>> history(n);
    std::vector<std::vector<std::string>> keys(n);
    std::vector<size_t> synced(n, 0);
    expect want = expect::whole;
    std::set<std::vector<size_t>> done;
    // Every combination of the libraries' states in their windows, library
    // `fixed` (n: none) at its newest.
    auto combine = [&](size_t fixed, const std::string& where) {
      for (const auto& h : history)
        if (h.empty()) return;
      std::vector<size_t> at(n);
      std::function<void(size_t)> each = [&](size_t lib) {
        if (lib == n) {
          if (!done.insert(at).second) return;
          std::vector<entries> e;
          std::vector<std::string> k;
          for (size_t i = 0; i < n; ++i) {
            e.push_back(history[i][at[i]]);
            k.push_back(keys[i][at[i]]);
          }
          check(l, stash, e, k, want, where);
          return;
        }
        const size_t from = lib == fixed ? history[lib].size() - 1 : synced[lib];
        for (at[lib] = from; at[lib] < history[lib].size(); ++at[lib]) each(lib + 1);
      };
      each(0);
    };
    for (size_t i = 0; i < lines.size(); ++i) {
      std::istringstream in(lines[i]);
      std::string kind;
      in >> kind;
      if (kind == "f" || kind == "k") continue;
      const std::string where = what + ", after line " + std::to_string(i + 1) + " of the trace (" +
                                lines[i].substr(0, std::min<size_t>(lines[i].size(), 60)) + ")";
      if (kind == "c" || kind == "s") {
        size_t lib = 0;
        in >> lib;
        const entries e = parse_entries(in);
        const std::string key = c.of(e);
        if (kind == "c" || keys[lib].empty() || keys[lib].back() != key) {
          history[lib].push_back(e);
          keys[lib].push_back(key);
        }
        if (kind == "s") synced[lib] = history[lib].size() - 1;
        // The new state of this library with each the others may be in.
        combine(lib, where);
        continue;
      }
      if (kind == "w") {
        int rc = 0, later = 0, warned = 0;
        in >> rc >> later >> warned;
        // A writer that warned may lose its change in a crash of the machine.
        want = warned ? expect::whole : rc == 0 || later ? expect::new_versions : expect::old_versions;
      } else if (kind == "r") {
        std::string f;
        in >> f;
        EXPECT_NE(f, "mixed") << what << ": the reader that settled the step";
        if (f == "mixed") return;
        want = f == "old" ? expect::old_versions : expect::new_versions;
      }
      // From here on, every state of the windows must read as said.
      done.clear();
      combine(n, where);
    }
  }

  // The run with its fault at each place in turn, until the writer meets
  // none; for each, the second fault (a kill in the writer's undo, or of
  // the first reader) at each place in turn, until it meets none.
  void runs(run r) {
    const bool nested = r.what == fault::undo_killed || r.reader_killed_at > 0;
    const int only = r.at;
    for (r.at = only > 0 ? only : 1; r.at < 200; ++r.at) {
      for (int place = 1; place < 200; ++place) {
        if (failures > 3) return;
        if (r.what == fault::undo_killed) r.then = place;
        else if (nested) r.reader_killed_at = place;
        libraries l(s);
        temp_lib stash(fast_dir());
        const std::vector<std::string> lines = trace_run(s, l, r, stash.dir);
        states_of(l, stash.dir, lines, describe(r));
        auto noted = [&](const char* what) { return std::find(lines.begin(), lines.end(), what) != lines.end(); };
        const bool writer_fault = noted("f") || noted("k");
        const bool second_fault = r.what == fault::undo_killed ? noted("k") : noted("k reader");
        if (!nested || !second_fault) {
          if (!writer_fault) {
            // A place named for the fault must be one the writer meets.
            EXPECT_EQ(only, 0) << describe(r) << ": the writer met no fault there";
            return;
          }
          break;
        }
      }
      if (only > 0) return;
    }
    ADD_FAILURE() << describe(r) << ": the writer never ends";
  }
};

// The step of the runs: in the first library, which holds the marker, one
// data set replaced and one new; in the second, one replaced, one new and
// one removed.
const scenario kStep = {"two libraries: data sets replaced, new and removed",
                        {{"one", 0, true, false},
                         {"two", 0, false, false},
                         {"three", 1, true, false},
                         {"four", 1, false, false},
                         {"five", 1, true, true}}};

// Three libraries: the marker's with a data set replaced and one new; one
// with only new data sets, whose own files can never show the step made;
// and one with a data set replaced and one removed.
const scenario kThree = {"three libraries, one with only new data sets",
                         {{"one", 0, true, false},
                          {"two", 0, false, false},
                          {"three", 1, false, false},
                          {"four", 1, false, false},
                          {"five", 2, true, false},
                          {"six", 2, true, true}}};

}  // namespace crash_states

using crash_states::checker;
using crash_states::fault;
using crash_states::kStep;
using crash_states::kThree;
using crash_states::run;

// Each case, a step's runs with its faults at each place in turn, on a file
// system that keeps the directories' birth times, or keeps none.
enum class birth { kept, none };
struct crash_case {
  const char* name;
  const step_fixture::scenario* step;
  birth times;
  std::vector<run> runs;
};

const crash_case kCases[] = {
    // No fault: the writer says that the step is made, and so it is after a
    // crash at any point once it has said so.
    {"NoFault", &kStep, birth::kept, {run{}}},
    // A rename fails, with hard links to be had: the writer undoes the step
    // (or, a target replaced whose previous version it cannot put back,
    // leaves it to be finished), and a crash while it does so leaves what
    // it says.
    {"UndoneByTheWriter", &kStep, birth::kept, {run{.what = fault::rename_fails}}},
    // As above, and the sync after the failed rename fails too: the writer,
    // unable to make the marker's removal durable, puts nothing back, and
    // the next process, opening either library, undoes the step.
    {"UndoneByTheNextOpen",
     &kStep,
     birth::kept,
     {run{.what = fault::rename_then_sync_fail, .settle_first = 1},
      run{.what = fault::rename_then_sync_fail, .settle_first = 0}}},
    // Without hard links, a rename that fails once a target is replaced
    // leaves the step to be finished by the next open; the next process
    // opens either library first, and a crash while it settles the step
    // leaves what it read.
    {"FinishedByTheNextOpenWithoutLinks",
     &kStep,
     birth::kept,
     {run{.what = fault::rename_fails, .no_links = true, .settle_first = 1},
      run{.what = fault::rename_fails, .no_links = true, .settle_first = 0}}},
    // The writer killed before each call that may change a directory; the
    // next process opens either library first and settles the step.
    {"LeftByAKilledWriter",
     &kStep,
     birth::kept,
     {run{.what = fault::killed, .settle_first = 1}, run{.what = fault::killed, .settle_first = 0}}},
    // A sync fails, or every sync from one on, with hard links to be had or
    // none: the writer fails the step, warns of what a crash would leave,
    // or leaves it to the next open; a crash after the next process has
    // settled and read it leaves what that process read.
    {"SyncsThatFail",
     &kStep,
     birth::kept,
     {run{.what = fault::sync_fails, .settle_first = 1},
      run{.what = fault::sync_fails, .no_links = true, .settle_first = 1},
      run{.what = fault::syncs_fail, .settle_first = 1},
      run{.what = fault::syncs_fail, .no_links = true, .settle_first = 1}}},
    // Where the file system keeps no birth time, nothing tells a directory
    // made again under the marker's name from the first but what it holds:
    // the writer killed anywhere, the marker's library opened first.
    {"LeftByAKilledWriterWithoutBirthTimes", &kStep, birth::none, {run{.what = fault::killed, .settle_first = 0}}},
    // A rename fails, and the writer is killed at each call of its undo: a
    // record's or the marker's rename (the undo before the marker), the
    // first target's, the second library's first, and the last.
    {"KilledInItsUndo",
     &kStep,
     birth::none,
     {run{.what = fault::undo_killed, .at = 2, .settle_first = 0},
      run{.what = fault::undo_killed, .at = 3, .settle_first = 1},
      run{.what = fault::undo_killed, .at = 4, .settle_first = 0},
      run{.what = fault::undo_killed, .at = 8, .settle_first = 1},
      run{.what = fault::undo_killed, .at = 11, .settle_first = 0}}},
    // Three libraries, one of which gets only new data sets: its files can
    // never show the step made.
    {"ThreeLibrariesLeftByAKilledWriter", &kThree, birth::none, {run{.what = fault::killed, .settle_first = 2}}},
    // The writer killed with its records written (the step undone) or once
    // a target is replaced (made); the first reader killed at each call of
    // its settle, opening the marker's library first or last; a second
    // reader, opening them in the other order, settles the step.
    {"UndoneSettleKilled",
     &kThree,
     birth::none,
     {run{.what = fault::killed_at_point, .at = 2, .settle_first = 0, .reader_killed_at = 1},
      run{.what = fault::killed_at_point, .at = 2, .settle_first = 2, .reader_killed_at = 1}}},
    {"MadeSettleKilled",
     &kThree,
     birth::none,
     {run{.what = fault::killed_at_point, .at = 4, .settle_first = 2, .reader_killed_at = 1}}},
};

void PrintTo(const crash_case& c, std::ostream* os) { *os << c.name; }

class StepCrashRuns : public ::testing::TestWithParam<crash_case> {};

TEST_P(StepCrashRuns, EveryStateReadsAllOldOrAllNewAsSaid) {
  std::string why;
  if (!crash_states::links_work(why)) GTEST_SKIP() << why;
  const crash_case& k = GetParam();
  safe_set_statx_hook(k.times == birth::none ? crash_states::statx_without_birth : nullptr);
  checker c(*k.step);
  for (const run& r : k.runs) c.runs(r);
  safe_set_statx_hook(nullptr);
  EXPECT_GT(c.states, 50);
}

INSTANTIATE_TEST_SUITE_P(Faults, StepCrashRuns, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<crash_case>& i) { return std::string(i.param.name); });

using crash_states::end_of;
using crash_states::put_back;
using crash_states::trace_end;
using crash_states::trace_run;

// The writer undoes a step whose rename failed.  A crash of the machine
// once it is done may keep all that the second library did and lose all
// that the first did since its last sync: the writer said that no data
// set was replaced, and none is.
TEST(StepCrashStates, AnUndoneStepStaysUndoneWhenTheFirstLibraryLosesWhatItDidSinceItsLastSync) {
  std::string why;
  if (!crash_states::links_work(why)) GTEST_SKIP() << why;
  int undone = 0;
  for (int k = 1; k < 40; ++k) {
    SCOPED_TRACE("rename " + std::to_string(k) + " fails");
    libraries l(kStep);
    temp_lib stash(step_fixture::fast_dir());
    const trace_end t = end_of(trace_run(kStep, l, run{.what = fault::rename_fails, .at = k}, stash.dir), l.size());
    if (t.writer == "w 0 0 0") break;  // no rename failed
    if (t.writer != "w 1 0 0") continue;  // left to be finished
    ++undone;
    put_back(l.dir(0), stash.dir, t.synced[0]);
    put_back(l.dir(1), stash.dir, t.last[1]);
    for (int first : {0, 1}) {
      std::string detail;
      EXPECT_EQ(next_open(kStep, l, detail, first, true), found::old_versions) << detail;
    }
  }
  EXPECT_GT(undone, 3);
}

// A made step whose second library's record is left (its removal failed)
// keeps its marker.  A crash of the machine that took the marker and kept
// that record (as the marker removed by hand shows) leaves a library whose
// own files show the step made, a previous version gone and its target
// the new one: the step is finished there, never undone, and the data set
// it made new is kept.
TEST(StepCrashStates, AMadeStepIsFinishedWhereItsRecordOutlivesTheMarker) {
  std::string why;
  if (!crash_states::links_work(why)) GTEST_SKIP() << why;
  bool met = false;
  for (int k = 1; k < 40 && !met; ++k) {
    libraries l(kStep);
    temp_lib stash(step_fixture::fast_dir());
    const trace_end t = end_of(trace_run(kStep, l, run{.what = fault::unlink_fails, .at = k}, stash.dir), l.size());
    if (t.writer == "w 0 0 0" && fs::exists(l.two.path(".zok-step.commit"))) {
      met = true;
      SCOPED_TRACE("unlink " + std::to_string(k) + " fails");
      int markers = 0;
      for (const std::string& f : l.one.files())
        if (f.size() > 8 && f.compare(f.size() - 8, 8, ".forward") == 0) markers += fs::remove(l.one.path(f));
      ASSERT_EQ(markers, 1);
      std::string detail;
      EXPECT_EQ(next_open(kStep, l, detail, 1, true), found::new_versions) << detail;
      EXPECT_TRUE(fs::exists(l.two.path("four.csv")));
      EXPECT_FALSE(fs::exists(l.two.path(".zok-step.commit")));
    }
  }
  EXPECT_TRUE(met) << "no failed unlink left the second library's record";
}
