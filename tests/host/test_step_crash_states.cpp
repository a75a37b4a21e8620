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
// the step and read it.
struct tracer {
  std::vector<std::pair<dev_t, ino_t>> libs;
  std::string stash;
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
// rename_then_sync_fail, the next sync too); it is killed before its k-th
// call that may change a directory; its k-th sync, or unlink, fails; its
// k-th sync and every later one fail.  Without links, as on a file system that has none.
enum class fault { none, rename_fails, killed, sync_fails, syncs_fail, unlink_fails, rename_then_sync_fail };
struct run {
  fault what = fault::none;
  int at = 0;
  bool no_links = false;
  int settle_first = -1;  // the library a reader opens first after the writer; -1: none
};

run g_run;
int g_count = 0;

// The fault's errno (the signal, for a kill), noted in the trace.
int fired() {
  note("f");
  return g_run.what == fault::killed ? SIGKILL : EIO;
}

int inject(int, safe_call kind) {
  if (g_run.no_links && kind == safe_call::link) return EPERM;
  switch (g_run.what) {
    case fault::none:
      break;
    case fault::rename_fails:
      if (kind == safe_call::rename && ++g_count == g_run.at) return fired();
      break;
    case fault::rename_then_sync_fail:
      if (kind == safe_call::rename && ++g_count == g_run.at) return fired();
      if (kind == safe_call::sync && g_count >= g_run.at && g_count++ == g_run.at) return EIO;
      break;
    case fault::killed:
      if (kind != safe_call::write && kind != safe_call::close && ++g_count == g_run.at) ::raise(fired());
      break;
    case fault::sync_fails:
      if (kind == safe_call::sync && ++g_count == g_run.at) return fired();
      break;
    case fault::syncs_fail:
      if (kind == safe_call::sync && ++g_count >= g_run.at) return g_count == g_run.at ? fired() : EIO;
      break;
    case fault::unlink_fails:
      if (kind == safe_call::unlink && ++g_count == g_run.at) return fired();
      break;
  }
  return 0;
}

std::string describe(const run& r) {
  static const char* const what[] = {"no fault",        "rename fails",  "killed at call",
                                     "sync fails",      "syncs fail from", "unlink fails",
                                     "rename fails, then the next sync too"};
  std::string d = what[static_cast<int>(r.what)];
  if (r.what != fault::none) d += " " + std::to_string(r.at);
  if (r.no_links) d += ", without links";
  if (r.settle_first >= 0) d += r.settle_first == 0 ? ", then the first library opened" : ", then the second library opened";
  return d;
}

std::string found_text(found f) {
  return f == found::old_versions ? "old" : f == found::new_versions ? "new" : "mixed";
}

void in_child(const std::function<void()>& body) {
  const pid_t p = ::fork();
  if (p == 0) {
    safe_set_trace_hook(trace_call);
    body();
    safe_set_trace_hook(nullptr);
    safe_set_fault_hook(nullptr);
    ::_exit(0);
  }
  int st = 0;
  ::waitpid(p, &st, 0);
}

// Runs the step on the libraries with the run's fault, then the reader
// that settles it; the lines of the trace.
std::vector<std::string> trace_run(const scenario& s, const libraries& l, const run& r,
                                   const std::string& stash) {
  g_trace = tracer();
  g_trace.stash = stash;
  for (int lib : {0, 1}) {
    struct stat st;
    EXPECT_EQ(::stat(l.dir(lib).c_str(), &st), 0);
    g_trace.libs.emplace_back(st.st_dev, st.st_ino);
  }
  const std::string log = stash + "/trace";
  g_trace.log = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  // What the libraries hold before the step is on the disk.
  for (int lib : {0, 1}) note("s " + std::to_string(lib) + entries_of(l.dir(lib)));
  g_run = r;
  in_child([&] {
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
    g_count = 0;
    safe_set_fault_hook(inject);
    bool later = false;
    std::vector<std::string> warnings;
    const int rc = store_commit_step(changes, err, &later, &warnings);
    safe_set_fault_hook(nullptr);
    note("w " + std::to_string(rc) + " " + std::to_string(later) + " " + std::to_string(warnings.size()));
  });
  if (r.settle_first >= 0) {
    in_child([&] {
      std::string detail;
      const found f = next_open(s, l, detail, r.settle_first, true);
      note("r " + found_text(f));
    });
  }
  ::close(g_trace.log);
  std::ifstream in(log);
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
  entries last[2], synced[2];
  std::string writer;  // the writer's line: "w <rc> <later> <warnings>"
};
trace_end end_of(const std::vector<std::string>& lines) {
  trace_end t;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    std::string kind;
    int lib = 0;
    in >> kind;
    if (kind == "w") t.writer = line;
    if (kind != "c" && kind != "s") continue;
    in >> lib;
    t.last[lib] = parse_entries(in);
    if (kind == "s") t.synced[lib] = t.last[lib];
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
  void check(const libraries& l, const std::string& stash, const entries (&e)[2], const std::string (&key)[2],
             expect want, const std::string& where) {
    for (int first : {1, 0}) {
      const std::string k = key[0] + "|" + key[1] + "|" + std::to_string(first);
      auto it = seen.find(k);
      std::string detail;
      if (it == seen.end()) {
        put_back(l.dir(0), stash, e[0]);
        put_back(l.dir(1), stash, e[1]);
        it = seen.emplace(k, next_open(s, l, detail, first, true)).first;
        ++states;
      }
      const found f = it->second;
      const bool ok = f != found::mixed && (want == expect::whole || (want == expect::old_versions) ==
                                                                         (f == found::old_versions));
      if (!ok && ++failures <= 3) {
        std::string state;
        for (int lib : {0, 1}) {
          state += "\n  library " + std::to_string(lib) + ":";
          for (const auto& [name, ino] : e[lib]) state += " " + name;
        }
        ADD_FAILURE() << where << ": read " << (first == 0 ? "first library first" : "second library first")
                      << ", found " << found_text(f) << ", want "
                      << (want == expect::whole ? "all old or all new"
                                                : want == expect::old_versions ? "all old" : "all new")
                      << state << "\n" << detail;
      }
    }
  }

  // Every state a crash can leave during the run.
  void states_of(const libraries& l, const std::string& stash, const std::vector<std::string>& lines,
                 const std::string& what) {
    canon c;
    std::vector<entries> history[2];
    std::vector<std::string> keys[2];
    size_t synced[2] = {0, 0};
    expect want = expect::whole;
    std::set<std::pair<size_t, size_t>> done;
    auto add = [&](size_t i, size_t j, const std::string& where) {
      if (!done.emplace(i, j).second) return;
      const entries e[2] = {history[0][i], history[1][j]};
      const std::string key[2] = {keys[0][i], keys[1][j]};
      check(l, stash, e, key, want, where);
    };
    auto window = [&](int lib) { return std::make_pair(synced[lib], history[lib].size()); };
    for (size_t n = 0; n < lines.size(); ++n) {
      std::istringstream in(lines[n]);
      std::string kind;
      in >> kind;
      if (kind == "f") continue;
      const std::string where = what + ", after line " + std::to_string(n + 1) + " of the trace (" +
                                lines[n].substr(0, std::min<size_t>(lines[n].size(), 60)) + ")";
      if (kind == "c" || kind == "s") {
        int lib = 0;
        in >> lib;
        const entries e = parse_entries(in);
        const std::string key = c.of(e);
        if (kind == "c" || keys[lib].empty() || keys[lib].back() != key) {
          history[lib].push_back(e);
          keys[lib].push_back(key);
        }
        if (kind == "s") synced[lib] = history[lib].size() - 1;
        if (history[0].empty() || history[1].empty()) continue;
        // The new state of this library with each the other may be in.
        const auto [from, to] = window(1 - lib);
        for (size_t k = from; k < to; ++k) {
          if (lib == 0) add(history[0].size() - 1, k, where);
          else add(k, history[1].size() - 1, where);
        }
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
      // From here on, every state of the window must read as said.
      done.clear();
      const auto [a0, b0] = window(0);
      const auto [a1, b1] = window(1);
      for (size_t i = a0; i < b0; ++i)
        for (size_t j = a1; j < b1; ++j) add(i, j, where);
    }
  }

  // The run with its fault at each place in turn, until the writer meets
  // none.
  void runs(run r) {
    for (r.at = 1; r.at < 200; ++r.at) {
      if (failures > 3) return;
      libraries l(s);
      temp_lib stash(fast_dir());
      const std::vector<std::string> lines = trace_run(s, l, r, stash.dir);
      states_of(l, stash.dir, lines, describe(r));
      if (r.what == fault::none ||
          std::none_of(lines.begin(), lines.end(), [](const std::string& x) { return x[0] == 'f'; }))
        return;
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

}  // namespace crash_states

using crash_states::checker;
using crash_states::fault;
using crash_states::kStep;
using crash_states::run;

// Each case, a writer's runs with its fault at each place in turn.
struct crash_case {
  const char* name;
  std::vector<run> runs;
};

const crash_case kCases[] = {
    // No fault: the writer says that the step is made, and so it is after a
    // crash at any point once it has said so.
    {"NoFault", {run{}}},
    // A rename fails, with hard links to be had: the writer undoes the step
    // (or, a target replaced whose previous version it cannot put back,
    // leaves it to be finished), and a crash while it does so leaves what
    // it says.
    {"UndoneByTheWriter", {run{fault::rename_fails, 0, false, -1}}},
    // As above, and the sync after the failed rename fails too: the writer,
    // unable to make the marker's removal durable, puts nothing back, and
    // the next process, opening either library, undoes the step.
    {"UndoneByTheNextOpen",
     {run{fault::rename_then_sync_fail, 0, false, 1}, run{fault::rename_then_sync_fail, 0, false, 0}}},
    // Without hard links, a rename that fails once a target is replaced
    // leaves the step to be finished by the next open; the next process
    // opens either library first, and a crash while it settles the step
    // leaves what it read.
    {"FinishedByTheNextOpenWithoutLinks",
     {run{fault::rename_fails, 0, true, 1}, run{fault::rename_fails, 0, true, 0}}},
    // The writer killed before each call that may change a directory; the
    // next process opens either library first and settles the step.
    {"LeftByAKilledWriter", {run{fault::killed, 0, false, 1}, run{fault::killed, 0, false, 0}}},
    // A sync fails, or every sync from one on, with hard links to be had or
    // none: the writer fails the step, warns that it may not survive a
    // crash, or leaves it to the next open; a crash after the next process
    // has settled and read it leaves what that process read.
    {"SyncsThatFail",
     {run{fault::sync_fails, 0, false, 1}, run{fault::sync_fails, 0, true, 1}, run{fault::syncs_fail, 0, false, 1},
      run{fault::syncs_fail, 0, true, 1}}},
};

class StepCrashRuns : public ::testing::TestWithParam<crash_case> {};

TEST_P(StepCrashRuns, EveryStateReadsAllOldOrAllNewAsSaid) {
  std::string why;
  if (!crash_states::links_work(why)) GTEST_SKIP() << why;
  checker c(kStep);
  for (const run& r : GetParam().runs) c.runs(r);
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
    const trace_end t = end_of(trace_run(kStep, l, run{fault::rename_fails, k, false, -1}, stash.dir));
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
    const trace_end t = end_of(trace_run(kStep, l, run{fault::unlink_fails, k, false, -1}, stash.dir));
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
