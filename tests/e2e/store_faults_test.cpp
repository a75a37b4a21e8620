// Writing data sets through the zok program when the library cannot take
// them, and interrupting a run: a step whose output cannot be written fails
// (exit 1) and leaves the previous version as it was and no temporary; an
// interrupted run removes its WORK library and the files it was writing and
// ends with 128 + the signal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "other_user.h"
#include "run_util.h"

namespace fs = std::filesystem;

namespace {

// A fresh directory, removed (with whatever is mounted on it) at the end.
struct scratch_dir {
  std::string path;
  explicit scratch_dir(const char* what) {
    std::string t = std::string("/tmp/zok_e2e_") + what + "_XXXXXX";
    path = mkdtemp(t.data()) ? t : "";
  }
  ~scratch_dir() {
    if (path.empty()) return;
    if (geteuid() == 0) umount2(path.c_str(), MNT_DETACH);
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> r;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) r.push_back(e.path().filename().string());
  std::sort(r.begin(), r.end());
  return r;
}

// Runs `prefix program args` (the build's program unless another is given)
// through the shell with TMPDIR (where the run makes its WORK) set to
// `tmpdir`.
zok_result run_zok_in(const std::string& prefix, const std::string& args, const std::string& tmpdir,
                      const std::string& program = ZOK_BIN) {
  scratch_dir out("out");
  zok_result r;
  const std::string cmd = "TMPDIR='" + tmpdir + "' " + prefix + program + " " + args + " >" + out.path +
                          "/out 2>" + out.path + "/err </dev/null";
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = slurp(out.path + "/out");
  r.err = slurp(out.path + "/err");
  return r;
}

// A time series far larger than the 64 KiB file system it is written to.
std::string big_series() {
  std::string s = "date,a,b,c\n";
  for (int i = 0; i < 6000; ++i) s += std::to_string(15000 + i) + ",1.5,2.25,-3\n";
  return s;
}

const char* const kOldVersion = "date,a,b,c\n15000,1,2,3\n";

// A program that copies the data set s.big to d.lv (after writing it to
// WORK first, when `through_work`).
std::string copy_program(const std::string& src, const std::string& dst, bool through_work = false) {
  std::string p = "libname s '" + src + "';\nlibname d '" + dst + "';\nproc rskt;\n";
  if (through_work) p += "  dsio indata=s.big outdata=work.big opentype=1;\nrun;\nproc rskt;\n";
  return p + "  dsio indata=s.big outdata=d.lv opentype=1;\nrun;\n";
}

// A source library holding s.big, readable by everyone.
struct source_lib : scratch_dir {
  source_lib() : scratch_dir("src") {
    std::ofstream(path + "/big.csv", std::ios::binary) << big_series();
    chmod(path.c_str(), 0755);
    chmod((path + "/big.csv").c_str(), 0644);
  }
};

bool mount_small_tmpfs(const std::string& dir, std::string& why) {
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0) return true;
  why = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
  return false;
}
bool bind_read_only(const std::string& dir, std::string& why) {
  if (mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      mount(nullptr, dir.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0)
    return true;
  why = std::string("cannot bind-mount read-only: ") + std::strerror(errno);
  return false;
}
bool writable_by_root_only(const std::string& dir, std::string& why) {
  if (chmod(dir.c_str(), 0755) == 0) return true;
  why = std::strerror(errno);
  return false;
}

TEST(StoreFaults, AnOutputThatCannotBeWrittenFailsTheStepAndKeepsThePreviousVersion) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: the libraries are a 64 KiB tmpfs, a read-only bind mount and a "
                    "directory of root's written by another user";
  struct fault {
    const char* what;
    // Makes the library one the run cannot write: before the old version is
    // put in it (a file system mounted on it), or after.
    bool (*make)(const std::string& dir, std::string& why);
    bool before_old;
    bool as_nobody;  // the program is run as another user
  };
  const fault faults[] = {
      {"a full file system", mount_small_tmpfs, true, false},
      {"a read-only bind mount", bind_read_only, false, false},
      {"a directory the user may not write", writable_by_root_only, false, true},
  };
  const ZokAsUser nobody;
  source_lib src;
  scratch_dir work("work");  // the runs' TMPDIR, open to the other user
  chmod(work.path.c_str(), 01777);
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    scratch_dir lib("lib");
    ASSERT_FALSE(lib.path.empty());
    const std::string old = lib.path + "/lv.csv";
    std::string why;
    if (f.as_nobody && !nobody.why_not().empty()) GTEST_SKIP() << nobody.why_not();
    if (f.before_old && !f.make(lib.path, why)) GTEST_SKIP() << why;
    std::ofstream(old, std::ios::binary) << kOldVersion;
    if (!f.before_old && !f.make(lib.path, why)) GTEST_SKIP() << why;
    ASSERT_EQ(slurp(old), kOldVersion);
    const std::string p = write_program(copy_program(src.path, lib.path));
    chmod(p.c_str(), 0644);
    zok_result r = f.as_nobody ? run_zok_in(nobody.runner(), "run " + p, work.path, nobody.program())
                               : run_zok_in("", "run " + p, work.path);
    std::remove(p.c_str());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
    EXPECT_EQ(slurp(old), kOldVersion);
    EXPECT_EQ(files_in(lib.path), std::vector<std::string>{"lv.csv"});
    EXPECT_EQ(files_in(work.path), std::vector<std::string>{}) << "a WORK library was left";
  }
}

// A run started in the background, with TMPDIR set to `tmpdir`.
pid_t start_zok(const std::string& program, const std::string& tmpdir, const std::string& err_path) {
  pid_t p = fork();
  if (p == 0) {
    setenv("TMPDIR", tmpdir.c_str(), 1);
    int e = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDWR);
    if (e < 0 || n < 0) _exit(126);
    dup2(n, 0);
    dup2(n, 1);
    dup2(e, 2);
    execl(ZOK_BIN, ZOK_BIN, "run", program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return p;
}

// SIGINT and SIGTERM: the run removes what it leaves; SIGKILL: the next run
// does.
TEST(StoreFaults, AnInterruptedRunRemovesItsWorkAndTheFilesItWasWriting) {
  source_lib src;
  for (int sig : {SIGINT, SIGTERM, SIGKILL}) {
    SCOPED_TRACE(strsignal(sig));
    scratch_dir lib("lib");
    scratch_dir tmp("tmp");
    scratch_dir log("log");
    std::ofstream(lib.path + "/lv.csv", std::ios::binary) << kOldVersion;
    // The library is held by another process: the run's second step waits
    // for it with its output written aside, after the first has written
    // WORK.big.
    int held = open(lib.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    const std::string p = write_program(copy_program(src.path, lib.path, true));
    pid_t run = start_zok(p, tmp.path, log.path + "/err");
    ASSERT_GT(run, 0);
    // A run left by a failed assertion is ended, the lock let go.
    struct cleanup {
      pid_t& run;
      int& held;
      ~cleanup() {
        if (run > 0 && kill(run, SIGKILL) == 0) waitpid(run, nullptr, 0);
        if (held >= 0) close(held);
      }
    } end_run{run, held};
    // Waits (up to 30 s) for WORK.big and the temporary of d.lv.
    std::string work;
    bool waiting = false;
    for (int i = 0; i < 3000 && !(waiting && !work.empty()); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      for (const std::string& f : files_in(tmp.path))
        if (f.rfind("zok-work-", 0) == 0 && fs::exists(tmp.path + "/" + f + "/big.csv")) work = f;
      for (const std::string& f : files_in(lib.path)) waiting |= f.find(".tmp-") != std::string::npos;
      if (waitpid(run, nullptr, WNOHANG) != 0) {
        run = 0;
        break;
      }
    }
    ASSERT_FALSE(work.empty()) << slurp(log.path + "/err");
    ASSERT_TRUE(waiting) << slurp(log.path + "/err");
    ASSERT_GT(run, 0) << "the run ended by itself: " << slurp(log.path + "/err");
    kill(run, sig);
    int st = 0;
    ASSERT_EQ(waitpid(run, &st, 0), run);
    run = 0;
    close(held);
    held = -1;
    std::remove(p.c_str());
    if (sig == SIGKILL) {
      // Nothing could be removed; the next run removes it as it makes its
      // own WORK and assigns the library.
      ASSERT_TRUE(WIFSIGNALED(st));
      EXPECT_EQ(files_in(tmp.path), std::vector<std::string>{work});
      EXPECT_GT(files_in(lib.path).size(), 1u);
      const std::string again = write_program(copy_program(src.path, lib.path, true));
      zok_result r = run_zok_in("", "run " + again, tmp.path);
      std::remove(again.c_str());
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(files_in(tmp.path), std::vector<std::string>{}) << "a WORK library was left";
      EXPECT_EQ(files_in(lib.path), (std::vector<std::string>{"lv.csv", "lv.meta.json"}));
      EXPECT_EQ(slurp(lib.path + "/lv.csv"), big_series());
      continue;
    }
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 128 + sig);
    EXPECT_EQ(files_in(tmp.path), std::vector<std::string>{}) << "the run's WORK was left";
    EXPECT_EQ(files_in(lib.path), std::vector<std::string>{"lv.csv"});
    EXPECT_EQ(slurp(lib.path + "/lv.csv"), kOldVersion);
    EXPECT_NE(slurp(log.path + "/err").find("interrupted by"), std::string::npos) << slurp(log.path + "/err");
  }
}

// ---- faults injected into a whole run through strace ------------------------------

// Whether strace is here and may inject faults into a process of ours.
bool strace_injects(std::string& why) {
  if (std::system("strace -f -qq -o /dev/null -e trace=getpid -e inject=getpid:retval=0 true "
                  ">/dev/null 2>&1") == 0)
    return true;
  why = "strace is missing or may not trace processes here";
  return false;
}

// The command that runs zok under strace.  The leak checker of a sanitized
// build cannot work under ptrace, so a traced run goes without it.
const std::string kStrace = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" strace -f -qq -o /dev/null ";

// A small time series, a source the steps below copy from.
struct small_source : scratch_dir {
  small_source() : scratch_dir("src") {
    std::ofstream(path + "/big.csv", std::ios::binary) << "date,a,b,c\n15000,1,2,3\n15001,2,3,4\n15002,3,5,7\n";
  }
};

// The scratch files of the store: records, markers, temporaries, old links.
std::vector<std::string> scratch_files(const std::string& dir) {
  std::vector<std::string> r;
  for (const std::string& f : files_in(dir))
    if (f[0] == '.' || f.find(".tmp-") != std::string::npos || f.find(".old-") != std::string::npos)
      r.push_back(f);
  return r;
}

// A step writing four data sets, in one library or in two, is committed on a
// file system without hard links (every link fails) and one rename fails,
// at each position in turn: after the next run opens the libraries every
// data set is old or every one new, as the failed run's log said.
TEST(StoreFaults, WithoutLinksAFailedRenameLeavesTheStepAllOldOrAllNewAsItsLogSays) {
  std::string why;
  if (!strace_injects(why)) GTEST_SKIP() << why;
  small_source src;
  for (const bool two_libraries : {false, true}) {
    SCOPED_TRACE(two_libraries ? "two libraries" : "one library");
    const char* members[] = {"L.one", "L.two", two_libraries ? "M.three" : "L.three",
                             two_libraries ? "M.four" : "L.four"};
    auto program = [&](const std::string& l, const std::string& m, const char* vars) {
      std::string p = "libname s '" + src.path + "'; libname L '" + l + "'; libname M '" + m + "';\nproc rskt;\n";
      for (const char* mem : members)
        p += std::string("  dsio indata=s.big outdata=") + mem + " opentype=1 varname=(" + vars + ");\n";
      return write_program(p + "run;\n");
    };
    // The old versions, made once and copied for each run.
    scratch_dir l0("l"), m0("m"), tmp("tmp");
    const std::string first = program(l0.path, m0.path, "a b");
    ASSERT_EQ(run_zok_in("", "run " + first, tmp.path).status, 0);
    std::remove(first.c_str());
    int old_runs = 0, new_runs = 0;
    for (int k = 1;; ++k) {
      SCOPED_TRACE("rename " + std::to_string(k) + " fails");
      ASSERT_LT(k, 60) << "the run never succeeds";
      scratch_dir l("l"), m("m");
      fs::copy(l0.path, l.path);
      fs::copy(m0.path, m.path);
      const std::string second = program(l.path, m.path, "a c");
      const zok_result r = run_zok_in(
          kStrace + "-e trace=link,linkat,rename,renameat,renameat2 "
          "-e inject=link,linkat:error=EPERM -e inject=rename,renameat,renameat2:error=EIO:when=" +
              std::to_string(k) + " ",
          "run " + second, tmp.path);
      // The next run opens every library (and reads one data set of each).
      const std::string reader = write_program("libname L '" + l.path + "'; libname M '" + m.path +
                                               "';\nproc rskt;\n  dsio indata=" + members[0] +
                                               " outdata=work.x opentype=1;\n  dsio indata=" +
                                               members[3] + " outdata=work.y opentype=1;\nrun;\n");
      const zok_result next = run_zok_in("", "run " + reader, tmp.path);
      for (const std::string& p : {second, reader}) std::remove(p.c_str());
      EXPECT_EQ(next.status, 0) << next.err;
      int olds = 0, news = 0;
      for (const char* mem : members) {
        const std::string dir = mem[0] == 'L' ? l.path : m.path;
        const std::string csv = slurp(dir + "/" + std::string(mem + 2) + ".csv");
        olds += csv.rfind("a,b\n", 0) == 0;
        news += csv.rfind("a,c\n", 0) == 0;
      }
      ASSERT_TRUE(olds == 4 || news == 4) << olds << " old, " << news << " new\n" << r.err;
      const bool none = r.err.find("No data set of the step has been replaced") != std::string::npos;
      const bool later = r.err.find("replace the old ones when their libraries are next opened") != std::string::npos;
      if (r.status == 0) {
        EXPECT_EQ(news, 4);
      } else {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(none, later) << r.err;
        EXPECT_EQ(olds == 4, none) << r.err;
      }
      EXPECT_EQ(scratch_files(l.path), std::vector<std::string>{});
      EXPECT_EQ(scratch_files(m.path), std::vector<std::string>{});
      (olds == 4 ? old_runs : new_runs)++;
      if (r.status == 0) break;
    }
    // The renames of the records fail the step; a failure once a data set
    // is replaced leaves the step to be finished.
    EXPECT_GT(old_runs, 0);
    EXPECT_GT(new_runs, 1);
  }
}

// A step of the risk engine's SMS statement writes three data sets (and its
// WORK): killed at each of its syncs, the first run that reads the library
// settles the step and leaves nothing of it behind.
TEST(StoreFaults, AStepKilledInItsCommitIsSettledByTheFirstReaderAndLeavesNothing) {
  std::string why;
  if (!strace_injects(why)) GTEST_SKIP() << why;
  const std::string risk = std::string(ZOK_SOURCE_DIR) + "/examples/data/risk";
  int killed = 0;
  for (int k = 1;; ++k) {
    SCOPED_TRACE("killed at sync " + std::to_string(k));
    ASSERT_LT(k, 40) << "the run is never killed";
    scratch_dir l("l"), tmp("tmp");
    const std::string step = write_program("libname rk '" + risk + "'; libname L '" + l.path +
                                           "';\nproc rskt;\n  sms indata=rk.levels outdata=L.ts "
                                           "opentype=timeseries interval=weekday lambda=0.97 seed=7 "
                                           "ndraw=50 horizon=1 stress=1;\nrun;\n");
    const std::string reader = write_program("libname L '" + l.path +
                                             "';\nproc rskt;\n  dsio indata=L.ts outdata=work.x "
                                             "opentype=1;\nrun;\n");
    ASSERT_EQ(run_zok_in("", "run " + step, tmp.path).status, 0);
    const std::vector<std::string> whole = files_in(l.path);
    const zok_result r = run_zok_in(
        kStrace + "-e trace=fsync -e inject=fsync:signal=SIGKILL:when=" + std::to_string(k) + " ",
        "run " + step, tmp.path);
    const zok_result next = run_zok_in("", "run " + reader, tmp.path);
    std::remove(step.c_str());
    std::remove(reader.c_str());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(files_in(l.path), whole);
    EXPECT_EQ(files_in(tmp.path), std::vector<std::string>{}) << "a WORK library was left";
    if (r.status == 0) break;
    ++killed;
  }
  EXPECT_GT(killed, 2);
}

// ---- a step left to be finished, opened by a process that cannot see all of it ---------

// A program of one step that writes L.one and L.two to the library l and
// M.three and M.four to m, each a copy of s.big's variables `vars`.
std::string four_set_program(const std::string& src, const std::string& l, const std::string& m,
                             const char* vars) {
  std::string p = "libname s '" + src + "'; libname L '" + l + "'; libname M '" + m + "';\nproc rskt;\n";
  for (const char* mem : {"L.one", "L.two", "M.three", "M.four"})
    p += std::string("  dsio indata=s.big outdata=") + mem + " opentype=1 varname=(" + vars + ");\n";
  return write_program(p + "run;\n");
}

// Every file of a directory with its content.
std::vector<std::pair<std::string, std::string>> contents_of(const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> r;
  for (const std::string& f : files_in(dir)) r.emplace_back(f, slurp(dir + "/" + f));
  return r;
}

// Gives a directory and its files to a user.
void give_to(const std::string& dir, uid_t uid) {
  ASSERT_EQ(chown(dir.c_str(), uid, uid), 0);
  for (const std::string& f : files_in(dir)) ASSERT_EQ(chown((dir + "/" + f).c_str(), uid, uid), 0);
}

// The step is left to be finished by the next open (no hard links, its
// ninth rename failing; in the first of them, its marker's directory cannot
// be synced either, which the log warns of); a process of another user
// then opens the libraries while it cannot see one of them.  Where the marker's library
// is hidden from it, the other library's data sets of the step are refused
// naming that library and why, whether the reader may write the library or
// not, and nothing is changed; where it is the other library that is
// hidden, the reader settles the marker's library and reads its data sets
// new.  The first process that sees both then finds all four new, and
// nothing else.
TEST(StoreFaults, AReaderThatCannotSeeAllOfAnUnfinishedStepChangesNothingAndReadsNoMixture) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the reader is another user";
  std::string why;
  if (!strace_injects(why)) GTEST_SKIP() << why;
  const ZokAsUser nobody;
  if (!nobody.why_not().empty()) GTEST_SKIP() << nobody.why_not();
  struct reader_case {
    const char* what;
    bool marker_hidden;  // else the other library is hidden
    bool reader_writes;  // the reader owns the library it reads
  };
  const reader_case cases[] = {
      {"the marker's library hidden, the other the reader's", true, true},
      {"the marker's library hidden, the other read-only to the reader", true, false},
      {"the other library hidden, the marker's the reader's", false, true},
  };
  small_source src;
  chmod(src.path.c_str(), 0755);
  chmod((src.path + "/big.csv").c_str(), 0644);
  scratch_dir l0("l"), m0("m"), tmp("tmp"), out("out");
  chmod(tmp.path.c_str(), 01777);
  chmod(out.path.c_str(), 01777);
  const std::string first = four_set_program(src.path, l0.path, m0.path, "a b");
  ASSERT_EQ(run_zok_in("", "run " + first, tmp.path).status, 0);
  std::remove(first.c_str());

  struct library_pair {
    std::unique_ptr<scratch_dir> l, m;
    std::string marked, other;  // the marker's library and the other
    std::vector<std::pair<std::string, std::string>> marked_before, other_before;
  };
  std::vector<library_pair> libs;
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.what);
    library_pair p;
    p.l = std::make_unique<scratch_dir>("l");
    p.m = std::make_unique<scratch_dir>("m");
    fs::copy(l0.path, p.l->path);
    fs::copy(m0.path, p.m->path);
    // The first step's marker cannot be made durable either (the first two
    // syncs of directories are the records', the third the marker's): the
    // log warns of it, naming the library.
    const bool unsynced = libs.empty();
    const std::string second = four_set_program(src.path, p.l->path, p.m->path, "a c");
    const zok_result r = run_zok_in(kStrace + "-e trace=link,linkat,rename,renameat,renameat2" +
                                        (unsynced ? ",fsync -e inject=fsync:error=EIO:when=3+" : "") +
                                        " -e inject=link,linkat:error=EPERM "
                                        "-e inject=rename,renameat,renameat2:error=EIO:when=9 ",
                                    "run " + second, tmp.path);
    std::remove(second.c_str());
    const std::string log = unwrapped(r.err);
    ASSERT_NE(log.find("replace the old ones when their libraries are next opened"), std::string::npos) << r.err;
    const std::vector<std::string> in_l_files = files_in(p.l->path);
    const bool in_l = std::any_of(in_l_files.begin(), in_l_files.end(), [](const std::string& f) {
      return f.size() > 8 && f.compare(f.size() - 8, 8, ".forward") == 0;
    });
    p.marked = in_l ? p.l->path : p.m->path;
    p.other = in_l ? p.m->path : p.l->path;
    const std::string warning = "WARNING: " + p.marked + ": cannot sync the directory: Input/output error.";
    EXPECT_EQ(log.find(warning) != std::string::npos, unsynced) << r.err;
    // A crash before the next open may take the marker, which never reached
    // the disk: the log says so.
    EXPECT_EQ(log.find("unless the machine crashes before then") != std::string::npos, unsynced) << r.err;
    const std::string hidden = c.marker_hidden ? p.marked : p.other;
    const std::string seen = c.marker_hidden ? p.other : p.marked;
    ASSERT_EQ(chmod(hidden.c_str(), 0700), 0);
    ASSERT_EQ(chmod(seen.c_str(), 0755), 0);
    if (c.reader_writes) give_to(seen, nobody.uid());
    p.marked_before = contents_of(p.marked);
    p.other_before = contents_of(p.other);
    libs.push_back(std::move(p));
  }

  // The other user reads the data sets of the library it can see, each to
  // a data set of its own.
  auto members_of = [](const library_pair& p, const std::string& dir) {
    return dir == p.l->path ? std::vector<std::string>{"one", "two"} : std::vector<std::string>{"three", "four"};
  };
  std::string reading = "libname x '" + out.path + "';\n";
  for (size_t i = 0; i < libs.size(); ++i)
    reading += "libname r" + std::to_string(i) + " '" +
               (cases[i].marker_hidden ? libs[i].other : libs[i].marked) + "';\n";
  reading += "proc rskt;\n";
  for (size_t i = 0; i < libs.size(); ++i)
    for (const std::string& m : members_of(libs[i], cases[i].marker_hidden ? libs[i].other : libs[i].marked))
      reading += "  dsio indata=r" + std::to_string(i) + "." + m + " outdata=x." + m + std::to_string(i) +
                 " opentype=1;\n";
  const std::string reader = write_program(reading + "run;\n");
  chmod(reader.c_str(), 0644);
  const zok_result r = run_zok_in(nobody.runner(), "run " + reader, tmp.path, nobody.program());
  std::remove(reader.c_str());
  const std::string log = unwrapped(r.err);
  EXPECT_EQ(r.status, 1) << r.err;
  for (size_t i = 0; i < libs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const library_pair& p = libs[i];
    if (cases[i].marker_hidden) {
      for (const std::string& m : members_of(p, p.other)) {
        EXPECT_NE(log.find("ERROR: " + p.other + "/" + m + ".csv: cannot read the data set: "), std::string::npos)
            << m << "\n" << r.err;
        EXPECT_FALSE(fs::exists(out.path + "/" + m + std::to_string(i) + ".csv"));
      }
      EXPECT_NE(log.find(p.marked + ": Permission denied"), std::string::npos) << r.err;
      EXPECT_EQ(contents_of(p.other), p.other_before);
    } else {
      for (const std::string& m : members_of(p, p.marked))
        EXPECT_EQ(slurp(out.path + "/" + m + std::to_string(i) + ".csv").rfind("a,c\n", 0), 0u) << m << "\n" << r.err;
      EXPECT_EQ(contents_of(p.other), p.other_before);
    }
  }

  // A process that sees every library opens them all and reads every data
  // set of the steps.
  std::string all = "";
  for (size_t i = 0; i < libs.size(); ++i)
    all += "libname l" + std::to_string(i) + " '" + libs[i].l->path + "'; libname m" + std::to_string(i) + " '" +
           libs[i].m->path + "';\n";
  all += "proc rskt;\n";
  for (size_t i = 0; i < libs.size(); ++i)
    for (const char* m : {"l.one", "l.two", "m.three", "m.four"})
      all += std::string("  dsio indata=") + m[0] + std::to_string(i) + (m + 1) + " outdata=work.x opentype=1;\n";
  const std::string everything = write_program(all + "run;\n");
  const zok_result next = run_zok_in("", "run " + everything, tmp.path);
  std::remove(everything.c_str());
  EXPECT_EQ(next.status, 0) << next.err;
  for (size_t i = 0; i < libs.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    for (const std::string& dir : {libs[i].l->path, libs[i].m->path}) {
      for (const std::string& m : members_of(libs[i], dir))
        EXPECT_EQ(slurp(dir + "/" + m + ".csv").rfind("a,c\n", 0), 0u) << dir << "/" << m;
      EXPECT_EQ(scratch_files(dir), std::vector<std::string>{}) << dir;
    }
  }
}

}  // namespace
