// A step's data sets replaced as one change: with a fault injected at each
// system call of the commit in turn, or the process killed there, the next
// open finds every data set old or every one new, in one library or two;
// and a step record that is not one is refused with its file named.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "data/safe_file.h"
#include "data/table.h"
#include "step_fixture.h"
#include "store_fixture.h"

using namespace zok::data;
using namespace store_fixture;
using namespace step_fixture;

namespace {

const scenario kScenarios[] = {
    {"four data sets of one library, one of them new",
     {{"a", 0, true, false}, {"b", 0, true, false}, {"c", 0, true, false}, {"d", 0, false, false}}},
    {"four data sets of two libraries, one new and one removed",
     {{"a", 0, true, false}, {"b", 0, true, false}, {"c", 1, true, true}, {"d", 1, false, false}}},
};

// Whether a file whose name holds `what` is left in either library.
bool left(const libraries& l, const char* what) {
  for (const temp_lib* t : {&l.one, &l.two})
    for (const std::string& f : t->files())
      if (f.find(what) != std::string::npos) return true;
  return false;
}
bool records_left(const libraries& l) { return left(l, ".commit"); }

int g_calls = 0, g_fail_at = 0, g_errno = 0, g_renames = 0;
bool g_no_links = false;
// A file system without hard links: every link fails as it would there.
int no_link(safe_call kind) { return g_no_links && kind == safe_call::link ? EPERM : 0; }
int count_calls(int call, safe_call kind) {
  g_calls = call;
  if (kind == safe_call::rename) ++g_renames;
  return no_link(kind);
}
int fail_call(int call, safe_call) { return call == g_fail_at ? g_errno : 0; }
// Every link fails, then the g_fail_at-th rename.
int fail_rename(int, safe_call kind) {
  if (kind == safe_call::rename && ++g_renames == g_fail_at) return EIO;
  return no_link(kind);
}
int kill_at_call(int call, safe_call) {
  if (call == g_fail_at) raise(SIGKILL);
  return 0;
}

// The system calls of a scenario's commit that succeeds.
int calls_of(const scenario& s) {
  libraries l(s);
  std::string err;
  g_calls = g_renames = 0;
  safe_set_fault_hook(count_calls);
  const int rc = run_step(s, l, err);
  safe_set_fault_hook(nullptr);
  EXPECT_EQ(rc, 0) << err;
  std::string detail;
  EXPECT_EQ(next_open(s, l, detail), found::new_versions) << detail;
  return g_calls;
}

}  // namespace

TEST(StepCommit, AFaultAtAnySystemCallLeavesAllOldOrAllNew) {
  for (const scenario& s : kScenarios) {
    SCOPED_TRACE(s.what);
    const int calls = calls_of(s);
    ASSERT_GT(calls, 10);
    int failed_whole = 0;
    for (int e : {EIO, ENOSPC}) {
      for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE("call " + std::to_string(k) + " fails with errno " + std::to_string(e));
        libraries l(s);
        std::string err, detail;
        bool later = false;
        g_fail_at = k;
        g_errno = e;
        safe_set_fault_hook(fail_call);
        const int rc = run_step(s, l, err, &later);
        safe_set_fault_hook(nullptr);
        const found f = next_open(s, l, detail);
        ASSERT_NE(f, found::mixed) << detail;
        // A commit that says it failed keeps the old versions, unless it
        // says that the next open finishes it; one that succeeded is whole.
        const found want = rc != 0 && !later ? found::old_versions : found::new_versions;
        EXPECT_EQ(f, want) << err << "\n" << detail;
        if (rc != 0) {
          ++failed_whole;
          EXPECT_FALSE(err.empty());
        }
        EXPECT_FALSE(records_left(l));
      }
    }
    // The faults before the change is made fail it.
    EXPECT_GT(failed_whole, 4);
  }
}

// Two faults: no previous version can be linked (as on a file system
// without hard links), then one rename fails, at each position in turn.
// Once a target is replaced the change can no longer be undone: it must be
// finished by the next open, and the commit must say so.
TEST(StepCommit, WithoutLinksAFailedRenameAnywhereLeavesAllOldOrAllNew) {
  for (const scenario& s : kScenarios) {
    SCOPED_TRACE(s.what);
    g_no_links = true;
    g_renames = 0;
    calls_of(s);
    const int renames = g_renames;
    ASSERT_GT(renames, 6);
    int olds = 0, news = 0;
    for (int k = 1; k <= renames; ++k) {
      SCOPED_TRACE("rename " + std::to_string(k) + " fails");
      libraries l(s);
      std::string err, detail;
      bool later = false;
      g_fail_at = k;
      g_renames = 0;
      safe_set_fault_hook(fail_rename);
      const int rc = run_step(s, l, err, &later);
      safe_set_fault_hook(nullptr);
      const found f = next_open(s, l, detail);
      ASSERT_NE(f, found::mixed) << err << "\n" << detail;
      // What the commit says is what the next open finds.
      const found want = rc != 0 && !later ? found::old_versions : found::new_versions;
      EXPECT_EQ(f, want) << "rc " << rc << " later " << later << ": " << err << "\n" << detail;
      if (rc != 0) {
        EXPECT_FALSE(err.empty());
      }
      EXPECT_FALSE(records_left(l));
      EXPECT_FALSE(left(l, ".forward"));  // the marker goes with the last record
      (f == found::old_versions ? olds : news)++;
    }
    // Renames of the records fail the change; those of targets finish it.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
  }
  g_no_links = false;
}

namespace {

int g_syncs = 0;
int fail_sync(int, safe_call kind) { return kind == safe_call::sync && ++g_syncs == g_fail_at ? g_errno : 0; }

}  // namespace

// A sync that fails with EIO while a step's data sets are replaced fails the
// step, or is a warning naming the library's directory and saying what a
// crash of the machine would leave.  The marker's sync, once failed, is
// tried again before anything relies on it: a single failure there is no
// warning.  A file system that cannot sync a directory (EINVAL) is no
// fault.
TEST(StepCommit, AFailedSyncIsAWarningNamingTheLibraryOrFailsTheStep) {
  const scenario& s = kScenarios[1];
  for (int e : {EIO, EINVAL}) {
    SCOPED_TRACE("errno " + std::to_string(e));
    int warned = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("sync " + std::to_string(k) + " fails");
      ASSERT_LT(k, 100);
      libraries l(s);
      std::string err, detail;
      std::vector<std::string> warnings;
      g_fail_at = k;
      g_errno = e;
      g_syncs = 0;
      safe_set_fault_hook(fail_sync);
      const int rc = run_step(s, l, err, nullptr, &warnings);
      safe_set_fault_hook(nullptr);
      if (g_syncs < k) break;  // every sync done
      const found f = next_open(s, l, detail);
      EXPECT_EQ(f, rc == 0 ? found::new_versions : found::old_versions) << err << "\n" << detail;
      if (e == EINVAL || rc != 0 || warnings.empty()) {
        EXPECT_TRUE(warnings.empty()) << warnings.front();
        EXPECT_TRUE(e == EIO || rc == 0) << err;
        continue;
      }
      ASSERT_EQ(warnings.size(), 1u);
      const bool names_one = warnings[0].rfind(l.one.dir + ": ", 0) == 0;
      const bool names_two = warnings[0].rfind(l.two.dir + ": ", 0) == 0;
      EXPECT_TRUE(names_one || names_two) << warnings[0];
      EXPECT_NE(warnings[0].find("Input/output error"), std::string::npos) << warnings[0];
      // The marker is durable: a crash leaves the step made.
      EXPECT_NE(warnings[0].find("should the machine crash, the next open of its libraries finishes it"),
                std::string::npos)
          << warnings[0];
      ++warned;
    }
    // Each library once its record is removed.
    EXPECT_EQ(warned, e == EIO ? 2 : 0);
  }
}

namespace {

// The sync call (as the fault hook counts them) that makes the marker
// durable, found by a commit that meets no fault.
int g_sync_calls = 0, g_marker_sync = 0;
bool g_marker_made = false;
int count_syncs(int, safe_call kind) {
  if (kind == safe_call::sync) ++g_sync_calls;
  return no_link(kind);
}
void note_marker_sync(safe_call kind, const char* path) {
  const std::string p = path;
  if (kind == safe_call::rename && p.size() > 8 && p.compare(p.size() - 8, 8, ".forward") == 0)
    g_marker_made = true;
  else if (kind == safe_call::sync && g_marker_made && g_marker_sync == 0)
    g_marker_sync = g_sync_calls;
}
int marker_sync_of(const scenario& s) {
  libraries l(s);
  std::string err;
  g_sync_calls = g_marker_sync = 0;
  g_marker_made = false;
  safe_set_fault_hook(count_syncs);
  safe_set_trace_hook(note_marker_sync);
  EXPECT_EQ(run_step(s, l, err), 0) << err;
  safe_set_trace_hook(nullptr);
  safe_set_fault_hook(nullptr);
  return g_marker_sync;
}

// Every sync from the g_fail_at-th on fails, and the g_rename_fails-th
// rename.
int g_rename_fails = 0;
int fail_syncs_from(int, safe_call kind) {
  if (kind == safe_call::sync && ++g_syncs >= g_fail_at) return EIO;
  if (kind == safe_call::rename && ++g_renames == g_rename_fails) return EIO;
  return no_link(kind);
}

}  // namespace

// The marker's directory can never be synced again from the marker on.
// The step is made, or left to the next open, or undone, as the writer
// says, and its one warning, naming that directory, says what a crash of
// the machine before the next open may leave instead.
TEST(StepCommit, AMarkerNeverDurableIsAWarningOfWhatACrashMayLeave) {
  struct unsynced_case {
    const char* what;
    bool no_links;
    int rename_fails;  // 0: none
    int rc;
    bool later;
    const char* says;
    found next;  // what the next open finds, with no crash before it
  };
  const unsynced_case cases[] = {
      {"made", false, 0, 0, false, "the step may be undone instead", found::new_versions},
      {"a previous version with no old link next", true, 0, 1, true, "the step may be undone instead",
       found::new_versions},
      {"a replacement fails", false, 4, 1, false, "the step may be finished instead", found::old_versions},
  };
  const scenario& s = kScenarios[1];
  g_no_links = false;
  const int marker_sync = marker_sync_of(s);
  ASSERT_GT(marker_sync, 0);
  for (const unsynced_case& c : cases) {
    SCOPED_TRACE(c.what);
    libraries l(s);
    std::string err, detail;
    bool later = false;
    std::vector<std::string> warnings;
    g_no_links = c.no_links;
    g_fail_at = marker_sync;
    g_rename_fails = c.rename_fails;
    g_syncs = g_renames = 0;
    safe_set_fault_hook(fail_syncs_from);
    const int rc = run_step(s, l, err, &later, &warnings);
    safe_set_fault_hook(nullptr);
    g_no_links = false;
    EXPECT_EQ(rc, c.rc) << err;
    EXPECT_EQ(later, c.later) << err;
    ASSERT_EQ(warnings.size(), 1u) << err;
    EXPECT_EQ(warnings[0].rfind(l.one.dir + ": cannot sync the directory: Input/output error.", 0), 0u) << warnings[0];
    EXPECT_NE(warnings[0].find(c.says), std::string::npos) << warnings[0];
    EXPECT_EQ(next_open(s, l, detail), c.next) << detail;
    EXPECT_FALSE(records_left(l));
  }
}

TEST(StepCommit, AKillAtAnySystemCallLeavesAllOldOrAllNewAndNothingElse) {
  for (const scenario& s : kScenarios) {
    SCOPED_TRACE(s.what);
    const int calls = calls_of(s);
    int olds = 0, news = 0;
    for (int k = 1; k <= calls + 1; ++k) {
      SCOPED_TRACE("killed at call " + std::to_string(k));
      libraries l(s);
      // The files the library has when the step is all old or all new.
      std::vector<std::vector<std::string>> whole_old(2), whole_new(2);
      for (const member& m : s.members) {
        for (const char* suffix : {".csv", ".meta.json"}) {
          if (m.before) whole_old[m.lib].push_back(std::string(m.name) + suffix);
          if (!m.removed) whole_new[m.lib].push_back(std::string(m.name) + suffix);
        }
      }
      pid_t p = fork();
      if (p == 0) {
        g_fail_at = k;
        safe_set_fault_hook(kill_at_call);
        std::string err;
        _exit(run_step(s, l, err) == 0 ? 0 : 1);
      }
      int st = 0;
      waitpid(p, &st, 0);
      const bool killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
      EXPECT_EQ(killed, k <= calls);
      // The next process assigns the libraries, which sweeps them.
      store_sweep(l.one.dir);
      store_sweep(l.two.dir);
      std::string detail;
      const found f = next_open(s, l, detail);
      ASSERT_NE(f, found::mixed) << detail;
      (f == found::old_versions ? olds : news)++;
      // What the killed process left is gone once the libraries are open.
      for (int lib : {0, 1}) {
        std::vector<std::string>& want = f == found::old_versions ? whole_old[lib] : whole_new[lib];
        std::sort(want.begin(), want.end());
        EXPECT_EQ((lib == 0 ? l.one : l.two).files(), want) << "library " << lib;
      }
    }
    // Kills before the marker leave the old versions, after it the new.
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
  }
}

// A step record that is not one (planted, or damaged) is refused by the
// next open with its file named, and the data set is not read past it.
TEST(StepCommit, ARecordThatIsNotOneIsRefusedNamingItsFile) {
  const char* bad[] = {
      "{",
      "[]",
      R"({"changes":[{"target":"a.csv","new":1e400,"old":"","existed":true}],"drop":[]})",
      R"({"changes":[{"target":"a.csv","new":"","old":"","existed":"yes"}],"drop":[]})",
      R"({"changes":[{"target":"a.csv","new":"","old":"","existed":true}],"drop":[],)"
      R"("step":{"id":"12-0123456789abcdef","marker":"relative/.zok-step-12-0123456789abcdef.forward"}})",
      R"({"changes":[{"target":"a.csv","new":"","old":"","existed":true}],"drop":[],)"
      R"("step":{"id":"x","marker":"/tmp/.zok-step-x.forward"}})",
      R"({"changes":[{"target":"../a.csv","new":"","old":"","existed":true}],"drop":[],)"
      R"("step":{"id":"12-0123456789abcdef","marker":"/tmp/.zok-step-12-0123456789abcdef.forward"}})",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    temp_lib l(fast_dir());
    std::string err;
    ASSERT_EQ(store_write(l.dir, "a", version(1, "old"), err), 0) << err;
    l.put(".zok-step.commit", text);
    table t;
    EXPECT_NE(store_read(l.dir, "a", t, err), 0);
    EXPECT_NE(err.find(l.path(".zok-step.commit")), std::string::npos) << err;
    EXPECT_TRUE(fs::exists(l.path("a.csv")));  // nothing is changed by it
  }
}

namespace {

int g_kill_step = 0;
void kill_at_step(int step) {
  if (step == g_kill_step) raise(SIGKILL);
}

// Runs the step in a child killed at the given point of its commit (2: its
// records written, no marker; 3: its marker written, nothing replaced).
void run_step_killed_at(const libraries& l, int point) {
  const pid_t p = fork();
  if (p == 0) {
    g_kill_step = point;
    safe_set_crash_hook(kill_at_step);
    std::string err;
    run_step(kTwoByTwo, l, err);
    _exit(3);
  }
  int st = 0;
  ASSERT_EQ(waitpid(p, &st, 0), p);
  ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
}

}  // namespace

// A library where a writer of the old kind (one data set, its own record)
// was killed with its change recorded: a step that writes that data set and
// another settles the old change first, then replaces both.
TEST(StepCommit, AnOldRecordOfOneDataSetIsSettledFirst) {
  temp_lib lib(fast_dir());
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "a", version(1, "old"), err), 0) << err;
  pid_t p = fork();
  if (p == 0) {
    g_kill_step = 3;  // the record written, nothing replaced
    safe_set_crash_hook(kill_at_step);
    std::string e;
    store_write(lib.dir, "a", version(3, "mid"), e);
    _exit(0);
  }
  int st = 0;
  waitpid(p, &st, 0);
  ASSERT_TRUE(WIFSIGNALED(st));
  ASSERT_TRUE(fs::exists(lib.path("a.commit")));
  std::vector<store_change> changes(2);
  for (size_t i = 0; i < 2; ++i) {
    changes[i].dir = lib.dir;
    changes[i].member = i ? "b" : "a";
    ASSERT_EQ(store_prepare(lib.dir, changes[i].member, version(2, "new"), changes[i].version, err), 0)
        << err;
  }
  ASSERT_EQ(store_commit_step(changes, err), 0) << err;
  store_sweep(lib.dir);
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"a.csv", "a.meta.json", "b.csv", "b.meta.json"}));
  for (const char* m : {"a", "b"}) {
    table t;
    ASSERT_EQ(store_read(lib.dir, m, t, err), 0) << err;
    EXPECT_TRUE(same_table(t, version(2, "new"))) << m;
  }
}

// ---- a step left to be finished by the next open -------------------------------------------

namespace {

// The step of the cases below is kTwoByTwo.

// Commits the step with no hard links to be had and the k-th rename
// failing; true when the commit says that the next open finishes it.
bool left_to_be_finished(const libraries& l, int k, std::string& err) {
  bool later = false;
  g_no_links = true;
  g_fail_at = k;
  g_renames = 0;
  safe_set_fault_hook(fail_rename);
  run_step(kTwoByTwo, l, err, &later);
  safe_set_fault_hook(nullptr);
  g_no_links = false;
  return later;
}

// The positions of the failing rename that leave the step to be finished:
// those after the first data set's file is replaced.
const std::vector<int>& unfinished_positions() {
  static const std::vector<int> ks = [] {
    std::vector<int> r;
    for (int k = 1; k < 40; ++k) {
      libraries l(kTwoByTwo);
      std::string err;
      if (left_to_be_finished(l, k, err)) r.push_back(k);
      else if (err.empty()) break;  // no rename failed: the commit is whole
    }
    return r;
  }();
  return ks;
}

// The files of a library of the step once it is settled: its data sets and
// nothing else.
std::vector<std::string> settled_files(int lib) {
  std::vector<std::string> r;
  for (const member& m : kTwoByTwo.members)
    if (m.lib == lib)
      for (const char* suffix : {".csv", ".meta.json"}) r.push_back(std::string(m.name) + suffix);
  std::sort(r.begin(), r.end());
  return r;
}

// Every file of a directory with its content.
using saved_files = std::vector<std::pair<std::string, std::string>>;
saved_files snapshot(const temp_lib& t) {
  saved_files r;
  for (const std::string& f : t.files()) r.emplace_back(f, t.get(f));
  return r;
}

// Moves every file of `from` to `to`.
void move_files(const std::string& from, const std::string& to) {
  for (const auto& e : fs::directory_iterator(from)) fs::rename(e.path(), fs::path(to) / e.path().filename());
}

bool reads_new(const std::string& dir, const char* name, std::string& err) {
  table t;
  return store_read(dir, name, t, err) == 0 && same_table(t, version(2, "new"));
}

}  // namespace

// The other library opened while the marker's library cannot be found (gone
// from its place, or another directory put there): whether the step was
// made cannot be told, so its data sets are refused with the step and the
// library named, nothing is changed, and a data set outside the step is
// read as ever.  The marker's library, opened under its new name, finds
// its marker and finishes the step, the other library's part with it.
TEST(StepSettle, WhereTheMarkersLibraryCannotBeFoundNothingChangesUntilItIsOpenedUnderItsNewName) {
  for (const bool replaced : {false, true}) {
    SCOPED_TRACE(replaced ? "another directory in its place" : "gone from its place");
    for (int k : unfinished_positions()) {
      SCOPED_TRACE("rename " + std::to_string(k) + " fails");
      libraries l(kTwoByTwo);
      std::string err;
      ASSERT_EQ(store_write(l.two.dir, "other", version(1, "old"), err), 0) << err;
      ASSERT_TRUE(left_to_be_finished(l, k, err));
      const std::string moved = l.one.dir + ".moved";
      fs::rename(l.one.dir, moved);
      if (replaced) fs::create_directory(l.one.dir);
      const saved_files before = snapshot(l.two);
      for (const char* m : {"three", "four"}) {
        SCOPED_TRACE(m);
        table t;
        err.clear();
        EXPECT_TRUE(store_exists(l.two.dir, m));
        EXPECT_NE(store_read(l.two.dir, m, t, err), 0);
        EXPECT_NE(err.find(l.two.path(std::string(m) + ".csv")), std::string::npos) << err;
        EXPECT_NE(err.find(l.two.path(".zok-step.commit")), std::string::npos) << err;
        EXPECT_NE(err.find(l.one.dir + (replaced ? "" : ": No such file or directory")), std::string::npos) << err;
      }
      store_sweep(l.two.dir);
      table t;
      EXPECT_EQ(store_read(l.two.dir, "other", t, err), 0) << err;
      EXPECT_TRUE(same_table(t, version(1, "old")));
      EXPECT_EQ(snapshot(l.two), before);
      if (replaced) fs::remove(l.one.dir);
      store_sweep(moved);
      for (const char* m : {"one", "two"}) EXPECT_TRUE(reads_new(moved, m, err)) << m << ": " << err;
      fs::rename(moved, l.one.dir);
      std::vector<std::string> two = settled_files(1);
      two.insert(two.end(), {"other.csv", "other.meta.json"});
      std::sort(two.begin(), two.end());
      EXPECT_EQ(l.two.files(), two);  // finished with the marker's library
      std::string detail;
      EXPECT_EQ(next_open(kTwoByTwo, l, detail), found::new_versions) << detail;
      EXPECT_EQ(l.one.files(), settled_files(0));
    }
  }
}

// The marker's library deleted and made again under its name, as a file
// system may give the new directory the old one's inode number (here the
// record is made to name that inode, and no birth time, as a file system
// that keeps none leaves it): the new directory holds neither the marker
// nor any record of the step, so it is not the one the step wrote, whose
// marker went with it; the other library's data sets of the step are
// refused, naming the marker's library, and nothing is changed.
TEST(StepSettle, ALibraryMadeAgainUnderTheMarkersNameIsNotTakenForTheStepsOwn) {
  using json = nlohmann::json;
  libraries l(kTwoByTwo);
  std::string err;
  ASSERT_TRUE(left_to_be_finished(l, unfinished_positions().front(), err));
  fs::remove_all(l.one.dir);
  fs::create_directory(l.one.dir);
  struct stat st;
  ASSERT_EQ(::stat(l.one.dir.c_str(), &st), 0);
  json record = json::parse(l.two.get(".zok-step.commit"));
  json& home = record.at("step").at("parts").at(0);
  home["dev"] = st.st_dev;
  home["ino"] = st.st_ino;
  home.erase("birth");
  l.two.put(".zok-step.commit", record.dump());
  const saved_files before = snapshot(l.two);
  for (const char* m : {"three", "four"}) {
    SCOPED_TRACE(m);
    table t;
    err.clear();
    EXPECT_NE(store_read(l.two.dir, m, t, err), 0);
    EXPECT_NE(err.find(l.two.path(".zok-step.commit")), std::string::npos) << err;
    EXPECT_NE(err.find(l.one.dir + ": it is not the directory the step wrote"), std::string::npos) << err;
  }
  EXPECT_EQ(snapshot(l.two), before);
}

namespace {

// Puts back the files of a directory as they were saved.
void put_back(const temp_lib& t, const saved_files& saved) {
  for (const std::string& f : t.files()) fs::remove(t.path(f));
  for (const auto& [name, text] : saved) t.put(name, text);
}

// Kills the process at its g_fail_at-th call that adds, renames or removes
// a file: a kill at a write, a sync or a close leaves what a kill at the
// next of those calls leaves.
int g_changes = 0;
int kill_at_change(int, safe_call kind) {
  if (kind != safe_call::write && kind != safe_call::sync && kind != safe_call::close && ++g_changes == g_fail_at)
    raise(SIGKILL);
  return 0;
}

}  // namespace

// The library without the marker is empty while the marker's library is
// opened (its files moved aside, as an unmounted file system leaves its
// mount point): the marker's library is settled, and the marker kept, for
// nothing can be known of the other; once the files are back, the next
// open finishes the step.  So too after a process that settled the step
// (opening either library) was killed at any of its calls.  Every data set
// ends new, and nothing else is left.
TEST(StepSettle, ALibraryEmptyWhileTheOtherIsOpenedIsFinishedWhenItIsBackEvenAfterAKilledSettle) {
  const std::vector<int>& ks = unfinished_positions();
  ASSERT_FALSE(ks.empty());
  // Whether a process settles the step first, and which library it opens.
  enum { none, marker_first, other_first };
  for (int k : ks) {
    SCOPED_TRACE("rename " + std::to_string(k) + " fails");
    libraries l(kTwoByTwo);
    std::string err;
    ASSERT_TRUE(left_to_be_finished(l, k, err));
    const saved_files one = snapshot(l.one), two = snapshot(l.two);
    for (int first : {none, marker_first, other_first}) {
      if (first != none && k != ks[ks.size() / 2]) continue;
      SCOPED_TRACE(first == none ? "no settle before" : first == marker_first ? "the marker's library settled first"
                                                                               : "the other library settled first");
      int kills = 0;
      for (int call = 1;; ++call) {
        SCOPED_TRACE("killed at call " + std::to_string(call));
        ASSERT_LT(call, 100) << "the settle never ends";
        put_back(l.one, one);
        put_back(l.two, two);
        bool killed = false;
        if (first != none) {
          pid_t p = fork();
          if (p == 0) {
            g_fail_at = call;
            g_changes = 0;
            safe_set_fault_hook(kill_at_change);
            store_sweep(first == marker_first ? l.one.dir : l.two.dir);
            _exit(0);
          }
          int st = 0;
          waitpid(p, &st, 0);
          killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
        }
        temp_lib aside(fast_dir());
        move_files(l.two.dir, aside.dir);
        store_sweep(l.one.dir);
        for (const char* m : {"one", "two"}) EXPECT_TRUE(reads_new(l.one.dir, m, err)) << m << ": " << err;
        move_files(aside.dir, l.two.dir);
        store_sweep(l.two.dir);
        std::string detail;
        EXPECT_EQ(next_open(kTwoByTwo, l, detail), found::new_versions) << detail;
        EXPECT_EQ(l.one.files(), settled_files(0));
        EXPECT_EQ(l.two.files(), settled_files(1));
        if (!killed) break;
        ++kills;
      }
      if (first != none) {
        EXPECT_GT(kills, 3);
      }
    }
  }
}

namespace {

// The forms of records that earlier writers left: the first named the step
// and the marker's path only; the next added the record's place among the
// step's directories and the marker's directory's device and inode.
// Neither named the new versions' inodes.
enum class earlier { marker_path, home_by_inode };

// Rewrites the step's records and marker as an earlier writer made them; a
// marker names its step and its libraries.
void to_earlier_format(const libraries& l, earlier form = earlier::marker_path) {
  using json = nlohmann::json;
  for (const temp_lib* t : {&l.one, &l.two}) {
    for (const std::string& f : t->files()) {
      const bool record = f == ".zok-step.commit";
      const bool marker = f.rfind(".zok-step-", 0) == 0 && f.size() > 8 && f.substr(f.size() - 8) == ".forward";
      if (!record && !marker) continue;
      const json j = json::parse(t->get(f));
      json e;
      if (record) {
        json changes = j.at("changes");
        for (json& c : changes) c.erase("ino");
        const json& step = j.at("step");
        e = {{"changes", changes}, {"drop", j.at("drop")},
             {"step", {{"id", step.at("id")}, {"marker", step.at("marker")}}}};
        if (form == earlier::home_by_inode) {
          e["step"]["part"] = step.at("part");
          const json& home = step.at("parts").at(0);
          if (step.at("part") != 0) e["step"]["home"] = {{"dev", home.at("dev")}, {"ino", home.at("ino")}};
        }
      } else {
        e = {{"id", j.at("id")}, {"parts", j.at("parts")}};
      }
      t->put(f, e.dump() + "\n");
    }
  }
}

}  // namespace

// A step left unfinished by the earlier writer, whose records know the
// marker only by its path: made, it is finished by the marker's library
// opened under a new name, and refused (never guessed) by the other library
// while the marker's cannot be found, or once the marker is gone while a
// previous version is gone too; not made (the writer killed before its
// marker), it is undone by the other library's open.
TEST(StepSettle, AStepLeftInTheEarlierFormatIsSettledOrRefusedNeverGuessed) {
  {
    SCOPED_TRACE("made, its marker's library moved");
    libraries l(kTwoByTwo);
    std::string err;
    ASSERT_TRUE(left_to_be_finished(l, unfinished_positions().back(), err));
    to_earlier_format(l);
    const std::string moved = l.one.dir + ".moved";
    fs::rename(l.one.dir, moved);
    const auto before = snapshot(l.two);
    table t;
    EXPECT_NE(store_read(l.two.dir, "three", t, err), 0);
    EXPECT_NE(err.find(l.one.dir + ": No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(snapshot(l.two), before);
    store_sweep(moved);
    fs::rename(moved, l.one.dir);
    std::string detail;
    EXPECT_EQ(next_open(kTwoByTwo, l, detail), found::new_versions) << detail;
    EXPECT_EQ(l.one.files(), settled_files(0));
    EXPECT_EQ(l.two.files(), settled_files(1));
  }
  {
    SCOPED_TRACE("made, its marker gone");
    libraries l(kTwoByTwo);
    std::string err;
    ASSERT_TRUE(left_to_be_finished(l, unfinished_positions().back(), err));
    to_earlier_format(l);
    for (const std::string& f : l.one.files())
      if (f.rfind(".zok-step-", 0) == 0) fs::remove(l.one.path(f));
    // A data set replaced whose previous version is gone, and a record that
    // does not say whether the file in its place is the step's.
    const auto before = snapshot(l.two);
    table t;
    EXPECT_NE(store_read(l.two.dir, "three", t, err), 0);
    EXPECT_NE(err.find("do not show which data sets the step replaced"), std::string::npos) << err;
    EXPECT_EQ(snapshot(l.two), before);
  }
  {
    SCOPED_TRACE("not made");
    libraries l(kTwoByTwo);
    run_step_killed_at(l, 2);
    to_earlier_format(l);
    store_sweep(l.two.dir);
    std::string detail;
    EXPECT_EQ(next_open(kTwoByTwo, l, detail), found::old_versions) << detail;
    EXPECT_EQ(l.one.files(), settled_files(0));
    EXPECT_EQ(l.two.files(), settled_files(1));
  }
}

namespace {

// Fails the g_fail_at-th rename (links to be had), then kills the process
// at the g_undo_at-th call of its undo that adds, renames or removes a
// file.
int g_undo_at = 0;
bool g_undoing = false;
int fail_rename_then_kill(int, safe_call kind) {
  if (g_undoing && kind != safe_call::write && kind != safe_call::sync && kind != safe_call::close &&
      ++g_changes == g_undo_at)
    raise(SIGKILL);
  if (!g_undoing && kind == safe_call::rename && ++g_renames == g_fail_at) {
    g_undoing = true;
    return EIO;
  }
  return 0;
}

// The step's renames when nothing fails.
int renames_of(const scenario& s) {
  libraries l(s);
  std::string err;
  g_renames = 0;
  safe_set_fault_hook(count_calls);
  EXPECT_EQ(run_step(s, l, err), 0) << err;
  safe_set_fault_hook(nullptr);
  return g_renames;
}

}  // namespace

// A step of the earlier writer whose last rename failed, the writer killed
// at each call of its undo: the step's records, rewritten in the form of
// the writer that knew the marker's directory by its device and inode, are
// settled as that writer settled them, so that whatever the undo put back
// (an old link it consumed included) every data set reads old in either
// order of opening, once the marker is gone; before, the step is made.
TEST(StepSettle, AStepInTheEarlierFormatKilledInItsUndoReadsWhole) {
  const int last = renames_of(kTwoByTwo);
  int kills = 0;
  for (int call = 1;; ++call) {
    SCOPED_TRACE("killed at call " + std::to_string(call) + " of the undo");
    ASSERT_LT(call, 60) << "the undo never ends";
    libraries l(kTwoByTwo);
    const pid_t p = fork();
    if (p == 0) {
      g_fail_at = last;
      g_undo_at = call;
      g_renames = g_changes = 0;
      g_undoing = false;
      safe_set_fault_hook(fail_rename_then_kill);
      std::string err;
      _exit(run_step(kTwoByTwo, l, err) == 1 ? 0 : 3);
    }
    int st = 0;
    ASSERT_EQ(waitpid(p, &st, 0), p);
    if (WIFEXITED(st)) {
      EXPECT_EQ(WEXITSTATUS(st), 0);
      break;  // the undo ended before the kill
    }
    ASSERT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    ++kills;
    const bool marked = left(l, ".forward");
    to_earlier_format(l, earlier::home_by_inode);
    const saved_files one = snapshot(l.one), two = snapshot(l.two);
    for (int first : {0, 1}) {
      put_back(l.one, one);
      put_back(l.two, two);
      std::string detail;
      EXPECT_EQ(next_open(kTwoByTwo, l, detail, first, true), marked ? found::new_versions : found::old_versions)
          << detail;
      EXPECT_EQ(l.one.files(), settled_files(0));
      EXPECT_EQ(l.two.files(), settled_files(1));
    }
  }
  EXPECT_GT(kills, 10);
}

namespace {

int refuse_statx(const char*, struct statx*) {
  errno = EPERM;
  return -1;
}

}  // namespace

// Where statx is refused (as filters of the system calls in some
// containers do), a step takes its directories' device and inode from
// stat: it is made, and one whose writer was killed is settled by the
// next open, undone before its marker and finished after it.
TEST(StepCommit, WhereStatxIsRefusedAStepIsMadeAndSettled) {
  safe_set_statx_hook(refuse_statx);
  {
    libraries l(kTwoByTwo);
    std::string err, detail;
    EXPECT_EQ(run_step(kTwoByTwo, l, err), 0) << err;
    EXPECT_EQ(next_open(kTwoByTwo, l, detail), found::new_versions) << detail;
  }
  for (const auto& [point, want] : {std::pair{2, found::old_versions}, std::pair{3, found::new_versions}}) {
    SCOPED_TRACE("killed at point " + std::to_string(point));
    libraries l(kTwoByTwo);
    run_step_killed_at(l, point);
    std::string detail;
    EXPECT_EQ(next_open(kTwoByTwo, l, detail, 1, true), want) << detail;
    EXPECT_EQ(l.one.files(), settled_files(0));
    EXPECT_EQ(l.two.files(), settled_files(1));
  }
  safe_set_statx_hook(nullptr);
}

// A step undone before its marker (the writer killed once its records were
// written), opened first at the marker's library while the other library
// cannot be settled with it: another process holds its lock, or another
// directory stands in its place (moved away, as an unmounted file system
// leaves its mount point).  The marker's library is settled, its data
// sets read old, and it keeps the mark that the step is undone, for the
// other library's record to be read by.  Once that library can be
// settled, it reads old too, and the mark goes.
TEST(StepSettle, TheMarkersLibraryKeepsTheMarkOfAnUndoneStepUntilTheOtherIsSettled) {
  enum class away { locked, replaced };
  for (const away how : {away::locked, away::replaced}) {
    SCOPED_TRACE(how == away::locked ? "its lock held" : "another directory in its place");
    libraries l(kTwoByTwo);
    run_step_killed_at(l, 2);
    const std::string moved = l.two.dir + ".moved";
    const saved_files two = snapshot(l.two);
    {
      // The library's lock, as the store takes it: flock on the directory.
      const int held = how == away::locked ? ::open(l.two.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      if (how == away::locked) {
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
      } else {
        fs::rename(l.two.dir, moved);
        fs::create_directory(l.two.dir);
      }
      store_sweep(l.one.dir);
      for (const char* m : {"one", "two"}) {
        table t;
        std::string err;
        EXPECT_EQ(store_read(l.one.dir, m, t, err), 0) << m << ": " << err;
        EXPECT_TRUE(same_table(t, version(1, "old"))) << m;
      }
      if (held >= 0) ::close(held);
    }
    const std::vector<std::string> one = l.one.files();
    EXPECT_TRUE(std::any_of(one.begin(), one.end(), [](const std::string& f) {
      return f.rfind(".zok-step-", 0) == 0 && f.size() > 7 && f.compare(f.size() - 7, 7, ".undone") == 0;
    })) << "no mark that the step is undone";
    if (how == away::replaced) {
      EXPECT_TRUE(fs::is_empty(l.two.dir));
      fs::remove(l.two.dir);
      fs::rename(moved, l.two.dir);
    }
    EXPECT_EQ(snapshot(l.two), two);
    std::string detail;
    EXPECT_EQ(next_open(kTwoByTwo, l, detail, 1, true), found::old_versions) << detail;
    EXPECT_EQ(l.one.files(), settled_files(0));
    EXPECT_EQ(l.two.files(), settled_files(1));
  }
}
