// The data-set store against kills, concurrent writers, planted links,
// leftovers of dead processes, hostile sidecars and the cells that everyday
// files hold: a kill after any step of a replacement leaves the old or the
// new version and nothing else once the library is opened again; readers
// between two writers see whole versions; no link is ever followed; a
// sidecar is read in one pass, bounded, with a message naming its field.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "data/catalog.h"
#include "data/library.h"
#include "data/safe_file.h"
#include "data/table.h"
#include "store_fixture.h"

using namespace zok::data;
using namespace store_fixture;

namespace {

// Where writing need not reach a disk: tests of many writes use it.
std::string fast_dir() { return fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp"; }

// The pid of a process that has ended (and been reaped).
pid_t dead_pid() {
  pid_t p = fork();
  if (p == 0) _exit(0);
  int st;
  waitpid(p, &st, 0);
  return p;
}

int g_kill_at = 0;
void kill_at_step(int step) {
  if (step == g_kill_at) raise(SIGKILL);
}

// Runs `op` in a child process that is killed after step `step` of a
// replacement; true when it was (false: the operation has fewer steps and
// ended normally).
template <class Op>
bool killed_after(int step, Op op) {
  pid_t p = fork();
  if (p == 0) {
    g_kill_at = step;
    safe_set_crash_hook(kill_at_step);
    op();
    _exit(0);
  }
  int st = 0;
  waitpid(p, &st, 0);
  return WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
}

table version_a() {
  table t = make_table({num_var("a"), char_var("s", 3)}, {{1.0, std::string("old")}, {2.0, std::string("old")}});
  t.label = "old";
  return t;
}
table version_b() {
  table t = make_table({char_var("x", 2), num_var("y"), num_var("z")}, {{std::string("nw"), 7.0, 8.0}});
  t.label = "new";
  t.indexes.push_back(index_def{"iy", {"y"}, 1});
  return t;
}

// ---- kills at every step of a replacement -------------------------------------------------

TEST(StoreCrash, AKillAfterAnyStepLeavesTheOldOrTheNewVersionWhole) {
  struct scenario {
    const char* what;
    // Sets up the library before the change; the change; what a read gives
    // once the change is made (null: the member is gone).
    void (*setup)(const temp_lib&);
    void (*change)(const std::string& dir);
    bool had_old;
    bool removes;
    std::vector<std::string> files_old, files_new;
  };
  const scenario cases[] = {
      {"replacing a data set",
       [](const temp_lib& l) {
         std::string err;
         ASSERT_EQ(store_write(l.dir, "d", version_a(), err), 0) << err;
       },
       [](const std::string& dir) {
         std::string err;
         store_write(dir, "d", version_b(), err);
       },
       true, false, {"d.csv", "d.meta.json"}, {"d.csv", "d.meta.json"}},
      {"writing a new data set",
       [](const temp_lib&) {},
       [](const std::string& dir) {
         std::string err;
         store_write(dir, "d", version_b(), err);
       },
       false, false, {}, {"d.csv", "d.meta.json"}},
      {"replacing a user's file of another spelling and no sidecar",
       [](const temp_lib& l) { l.put("D.csv", "a,s\n1,old\n2,old\n"); },
       [](const std::string& dir) {
         std::string err;
         store_write(dir, "d", version_b(), err);
       },
       true, false, {"D.csv"}, {"d.csv", "d.meta.json"}},
      {"deleting a data set",
       [](const temp_lib& l) {
         std::string err;
         ASSERT_EQ(store_write(l.dir, "d", version_a(), err), 0) << err;
       },
       [](const std::string& dir) {
         std::string err;
         store_delete(dir, "d", err);
       },
       true, true, {"d.csv", "d.meta.json"}, {}},
  };
  for (const scenario& c : cases) {
    int kills = 0;
    for (int step = 1; step <= 10; ++step) {
      SCOPED_TRACE(std::string(c.what) + ", killed after step " + std::to_string(step));
      temp_lib lib(fast_dir());
      c.setup(lib);
      table before;
      std::string err;
      if (c.had_old) {
        ASSERT_EQ(store_read(lib.dir, "d", before, err), 0) << err;
      }
      const bool killed = killed_after(step, [&] { c.change(lib.dir); });
      kills += killed;
      // The temporaries are written (1) and the old files linked (2) before
      // the change is recorded (3); from the record on, it is made.
      const bool made = step >= 3 || !killed;
      // The library opened again, as LIBNAME does.
      store_sweep(lib.dir);
      table now;
      err.clear();
      const bool exists = store_exists(lib.dir, "d");
      const int rc = store_read(lib.dir, "d", now, err);
      if (made && c.removes) {
        EXPECT_FALSE(exists);
        EXPECT_NE(rc, 0);
      } else if (made) {
        ASSERT_EQ(rc, 0) << err;
        EXPECT_TRUE(same_table(now, version_b()));
      } else if (c.had_old) {
        ASSERT_EQ(rc, 0) << err;
        EXPECT_TRUE(same_table(now, before));
      } else {
        EXPECT_FALSE(exists);
        EXPECT_NE(rc, 0);
      }
      EXPECT_EQ(lib.files(), made ? c.files_new : c.files_old);
    }
    // The old files linked, the record, each target, the other spellings,
    // the links again, the record again (and the temporaries of a write).
    EXPECT_GE(kills, c.removes ? 7 : 8) << c.what;
  }
}

// ---- concurrent writers -----------------------------------------------------------------------

// A version of two or three variables whose every value is `v`: a read that
// mixed two versions would fail, or hold two values.
table tagged(int v, bool wide) {
  std::vector<column> cols = wide ? std::vector<column>{num_var("p"), num_var("q"), num_var("r")}
                                  : std::vector<column>{num_var("a"), num_var("b")};
  std::vector<std::vector<cell>> rows(3, std::vector<cell>(cols.size(), double(v)));
  return make_table(cols, rows);
}

TEST(StoreConcurrency, ReadersBetweenTwoWritersOfOneMemberSeeWholeVersions) {
  temp_lib lib(fast_dir());
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "m", tagged(0, false), err), 0) << err;
  constexpr int kWrites = 200;
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) {
      int failed = 0;
      for (int i = 1; i <= kWrites; ++i) {
        std::string e;
        failed += store_write(lib.dir, "m", tagged(w * 1000 + i, w == 1), e) != 0;
      }
      _exit(failed ? 1 : 0);
    }
  }
  int reads = 0, wide = 0;
  bool writing = true;
  while (writing) {
    int done = 0;
    for (pid_t p : writers) done += waitpid(p, nullptr, WNOHANG) == 0 ? 0 : 1;
    writing = done < 2;
    table t;
    err.clear();
    ASSERT_EQ(store_read(lib.dir, "m", t, err), 0) << "read " << reads << ": " << err;
    ++reads;
    ASSERT_FALSE(t.columns.empty());
    const bool is_wide = t.columns.size() == 3;
    wide += is_wide;
    const double v = num_at(t, 0, 0);
    for (int64_t r = 0; r < t.nobs(); ++r)
      for (size_t c = 0; c < t.columns.size(); ++c) ASSERT_EQ(num_at(t, r, c), v) << "read " << reads;
    ASSERT_EQ(is_wide, v >= 1000) << "read " << reads << ": value " << v;
  }
  for (pid_t p : writers) {
    int st = 0;
    waitpid(p, &st, 0);
  }
  EXPECT_GT(reads, 1);
  table last;
  ASSERT_EQ(store_read(lib.dir, "m", last, err), 0) << err;
  const double v = num_at(last, 0, 0);
  EXPECT_TRUE(v == kWrites || v == 1000 + kWrites) << v;
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"m.csv", "m.meta.json"}));
}

TEST(StoreConcurrency, AWriterWaitsWhileAnotherHoldsTheLibrary) {
  temp_lib lib(fast_dir());
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "m", tagged(1, false), err), 0) << err;
  const std::string before = lib.get("m.csv");
  // Another process's lock, as far as flock is concerned: a descriptor of
  // its own.
  int fd = open(lib.dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  std::atomic<int> rc{-1};
  std::thread writer([&] {
    std::string e;
    rc = store_write(lib.dir, "m", tagged(2, true), e);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(rc.load(), -1) << "the writer did not wait";
  EXPECT_EQ(lib.get("m.csv"), before);
  close(fd);
  writer.join();
  EXPECT_EQ(rc.load(), 0);
  table t;
  ASSERT_EQ(store_read(lib.dir, "m", t, err), 0) << err;
  EXPECT_EQ(num_at(t, 0, 2), 2.0);
}

// ---- planted links -------------------------------------------------------------------------------

// Scratch names cycle through 16 suffixes, "000..." to "fff...": links are
// planted at the first 15 of every name the writer makes, so each of its
// temporaries, old links and records meets 15 links before a free name.
int g_names = 0;
std::string cycling_suffix() { return std::string(16, "0123456789abcdef"[g_names++ % 16]); }

TEST(StoreLinks, ALinkPlantedAtEveryNameTheWriterTriesIsNeverFollowed) {
  struct planted {
    const char* what;
    const char* subdir;                // where the writer writes, in the library
    std::vector<std::string> targets;  // its targets there
    void (*write)(const std::string& lib);
  };
  const planted cases[] = {
      {"a data set", "", {"d.csv", "d.meta.json", "d.commit"},
       [](const std::string& lib) {
         std::string err;
         EXPECT_EQ(store_write(lib, "d", version_b(), err), 0) << err;
       }},
      {"a catalog entry", "/cat.catalog", {"e.slist.json"},
       [](const std::string& lib) {
         std::string err;
         char why[256];
         ASSERT_EQ(zok_libname("PLANT", lib.c_str(), why, sizeof why), 0) << why;
         EXPECT_EQ(catalog_write("PLANT", "cat", "e", "slist", "{}\n", err), 0) << err;
       }},
  };
  for (const planted& c : cases) {
    SCOPED_TRACE(c.what);
    temp_lib lib;
    temp_lib outside;
    outside.put("victim", "keep me\n");
    const std::string victim = outside.path("victim");
    const std::string dir = lib.dir + c.subdir;
    fs::create_directories(dir);
    std::string err;
    if (!*c.subdir) {
      ASSERT_EQ(store_write(dir, "d", version_a(), err), 0) << err;
    }
    // So are the names of earlier writers (the pid alone).
    const std::string pid = std::to_string(getpid());
    std::vector<std::string> links;
    for (const std::string& t : c.targets)
      for (const char* tag : {".tmp-", ".old-"}) {
        links.push_back(t + tag + pid);
        for (char h : std::string("0123456789abcde")) links.push_back(t + tag + pid + "-" + std::string(16, h));
      }
    for (const std::string& l : links) ASSERT_EQ(symlink(victim.c_str(), (dir + "/" + l).c_str()), 0) << l;
    g_names = 0;
    safe_set_name_source(cycling_suffix);
    c.write(lib.dir);
    safe_set_name_source(nullptr);
    EXPECT_GE(g_names, 16) << "the writer never met a planted name";
    EXPECT_EQ(outside.get("victim"), "keep me\n");
    for (const std::string& l : links) {
      struct stat st;
      ASSERT_EQ(lstat((dir + "/" + l).c_str(), &st), 0) << l << " was removed";
      EXPECT_TRUE(S_ISLNK(st.st_mode)) << l;
    }
    for (const std::string& t : c.targets) {
      struct stat st;
      if (lstat((dir + "/" + t).c_str(), &st) == 0) {
        EXPECT_TRUE(S_ISREG(st.st_mode)) << t;
      }
    }
    if (!*c.subdir) {
      table back;
      ASSERT_EQ(store_read(dir, "d", back, err), 0) << err;
      EXPECT_TRUE(same_table(back, version_b()));
    }
  }
}

// ---- leftovers of dead processes -------------------------------------------------------------------

TEST(StoreLeftovers, WhatDeadProcessesLeftGoesWhenTheLibraryIsOpened) {
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "d", version_a(), err), 0) << err;
  const std::string dead = std::to_string(dead_pid());
  // (Written above, the library has been swept once by this process: the
  // sweep below is the one of a library assigned again.)
  const std::string live = std::to_string(getpid());
  const std::vector<std::string> abandoned = {
      "d.csv.tmp-" + dead + "-0123456789abcdef", "d.meta.json.tmp-" + dead + "-fedcba9876543210",
      "d.meta.json.old-" + dead + "-00000000000000aa", "d.commit.tmp-" + dead + "-00000000000000bb",
      "e.csv.tmp-" + dead,  // an earlier writer's name
      "x.slist.json.tmp-" + dead + "-00000000000000cc"};
  const std::vector<std::string> kept = {
      "d.csv.tmp-" + live + "-0123456789abcdef",  // a running writer's
      "d.csv.tmp-" + dead + "-1111111111111111",  // locked: a writer elsewhere
      "notes.tmp-" + dead,                        // not a file of this store
      "d.csv.tmp-" + dead + "-xyz"};              // not a name it makes
  for (const std::string& f : abandoned) lib.put(f, "partial");
  for (const std::string& f : kept) lib.put(f, "keep");
  int held = open(lib.path(kept[1]).c_str(), O_RDONLY);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  // Another process's lock: the sweep opens the file anew.
  store_sweep(lib.dir);
  close(held);
  for (const std::string& f : abandoned) EXPECT_FALSE(fs::exists(lib.path(f))) << f;
  for (const std::string& f : kept) EXPECT_TRUE(fs::exists(lib.path(f))) << f;
  table t;
  ASSERT_EQ(store_read(lib.dir, "d", t, err), 0) << err;
  EXPECT_TRUE(same_table(t, version_a()));
}

// A commit record is outside input: one naming files outside the library,
// or dropping a file that is no other spelling of a target, changes nothing.
TEST(StoreLeftovers, ARecordThatReachesBeyondItsMemberIsRefusedAndChangesNothing) {
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "d", version_a(), err), 0) << err;
  temp_lib outside;
  outside.put("victim", "keep");
  lib.put("notes.txt", "keep");
  fs::create_directory(lib.path("d.csv.old-"));
  fs::create_directory(lib.path("d.csv.tmp-"));
  const std::string up = "/../../../../../../../.." + outside.path("victim");
  const struct {
    const char* what;
    std::string record;
  } records[] = {
      {"an old link outside", R"({"changes":[{"target":"d.csv","new":"","old":"d.csv.old-)" + up +
                                  R"(","existed":true}],"drop":[]})"},
      {"a new version outside", R"({"changes":[{"target":"d.csv","new":"d.csv.tmp-)" + up +
                                    R"(","old":"","existed":true}],"drop":[]})"},
      {"a drop that is no spelling of a target",
       R"({"changes":[{"target":"d.csv","new":"","old":"","existed":true}],"drop":["notes.txt"]})"},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.what);
    lib.put("d.commit", r.record);
    EXPECT_NE(safe_recover(lib.dir, "d", err), 0);
    EXPECT_EQ(outside.get("victim"), "keep");
    EXPECT_EQ(lib.get("notes.txt"), "keep");
    fs::remove(lib.path("d.commit"));
    table t;
    ASSERT_EQ(store_read(lib.dir, "d", t, err), 0) << err;
    EXPECT_TRUE(same_table(t, version_a()));
  }
}

// A new version removed before its change is made (by another machine's
// sweep taking the writer for dead) fails the change; the old pair stays.
TEST(StoreLeftovers, ANewVersionGoneBeforeTheChangeFailsItAndKeepsTheOldPair) {
  temp_lib lib;
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "d", version_a(), err), 0) << err;
  const std::string csv = lib.get("d.csv"), meta = lib.get("d.meta.json");
  new_file records, sidecar;
  ASSERT_EQ(records.create(lib.dir, "d.csv"), 0);
  ASSERT_EQ(sidecar.create(lib.dir, "d.meta.json"), 0);
  ASSERT_EQ(records.finish(), 0);
  ASSERT_EQ(sidecar.finish(), 0);
  ASSERT_EQ(::unlink(records.temp_path().c_str()), 0);
  EXPECT_NE(safe_commit(lib.dir, "d", {{"d.csv", &records}, {"d.meta.json", &sidecar}}, {}, err), 0);
  EXPECT_NE(err.find("is gone"), std::string::npos) << err;
  EXPECT_EQ(lib.get("d.csv"), csv);
  EXPECT_EQ(lib.get("d.meta.json"), meta);
}

int g_rename_to_fail = 0, g_renames_seen = 0;
// No hard links (as on file systems without them), and one rename fails.
int no_links_and_a_rename(int, safe_call kind) {
  if (kind == safe_call::link) return EPERM;
  if (kind == safe_call::rename && ++g_renames_seen == g_rename_to_fail) return EIO;
  return 0;
}

// Without hard links the previous pair cannot be put back once one file is
// replaced: a failed rename after it leaves the change to be finished, and
// a reader never finds the new records with the old sidecar.
TEST(StoreFaults, WithoutLinksAFailedRenameLeavesTheOldOrTheNewPair) {
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE("rename " + std::to_string(k) + " fails");
    temp_lib lib(fast_dir());
    std::string err;
    ASSERT_EQ(store_write(lib.dir, "d", version_a(), err), 0) << err;
    g_rename_to_fail = k;
    g_renames_seen = 0;
    safe_set_fault_hook(no_links_and_a_rename);
    const int rc = store_write(lib.dir, "d", version_b(), err);
    safe_set_fault_hook(nullptr);
    table t;
    std::string read_err;
    ASSERT_EQ(store_read(lib.dir, "d", t, read_err), 0) << err << "\n" << read_err;
    const bool is_new = same_table(t, version_b());
    EXPECT_TRUE(is_new || same_table(t, version_a())) << err;
    // A failed write says whether the next open finishes it.
    if (rc != 0) EXPECT_EQ(is_new, err.find("will be finished") != std::string::npos) << err;
    else EXPECT_TRUE(is_new);
    for (const std::string& f : lib.files()) EXPECT_EQ(f.find(".commit"), std::string::npos) << f;
  }
}

// ---- other spellings -----------------------------------------------------------------------------

TEST(StoreSpellings, WritingOrDeletingAnAmbiguousMemberIsRefusedAndDeletesNothing) {
  temp_lib lib;
  lib.put("Est.csv", "a\n1\n");
  lib.put("EST.csv", "a\n2\n");
  std::string err;
  EXPECT_NE(store_write(lib.dir, "est", version_b(), err), 0);
  EXPECT_NE(err.find("Est.csv"), std::string::npos) << err;
  EXPECT_NE(err.find("EST.csv"), std::string::npos) << err;
  err.clear();
  EXPECT_NE(store_delete(lib.dir, "EST", err), 0);
  EXPECT_NE(err.find("more than one file"), std::string::npos) << err;
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"EST.csv", "Est.csv"}));
  EXPECT_EQ(lib.get("Est.csv"), "a\n1\n");
  // With the lower-case spelling there is no doubt: it is the member, and
  // once replaced (or deleted) no other spelling is left to stand for it.
  lib.put("est.csv", "a\n3\n");
  ASSERT_EQ(store_write(lib.dir, "est", version_b(), err), 0) << err;
  EXPECT_EQ(lib.files(), (std::vector<std::string>{"est.csv", "est.meta.json"}));
  lib.put("EST.csv", "a\n2\n");
  ASSERT_EQ(store_delete(lib.dir, "Est", err), 0) << err;
  EXPECT_TRUE(lib.files().empty());
}

// ---- a pending change in a library the reader may not change ---------------------------------------

TEST(StoreCrash, AReaderThatCannotFinishAChangeReadsItsNewVersion) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: a read-only mount stands for a library the reader may not change";
  temp_lib lib;
  if (mount("tmpfs", lib.dir.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "d", version_a(), err), 0) << err;
  // Killed after the records were replaced, before the sidecar.
  ASSERT_TRUE(killed_after(4, [&] {
    std::string e;
    store_write(lib.dir, "d", version_b(), e);
  }));
  ASSERT_EQ(mount(nullptr, lib.dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  table t;
  EXPECT_EQ(store_read(lib.dir, "d", t, err), 0) << err;
  EXPECT_TRUE(same_table(t, version_b()));
  EXPECT_TRUE(store_exists(lib.dir, "d"));
  EXPECT_TRUE(fs::exists(lib.path("d.commit")));  // left for a process that may finish it
  umount2(lib.dir.c_str(), MNT_DETACH);
}

// ---- hostile sidecars ------------------------------------------------------------------------------

TEST(StoreSidecar, NestingSizeAndRangeAreBoundedWithAMessageNamingTheField) {
  const std::string deep(100000, '[');
  struct tc {
    const char* what;
    std::string sidecar;
    int line;
    const char* says;
  };
  const std::string var = "{\"name\": \"a\", \"type\": \"num\"}";
  const tc cases[] = {
      {"a deep list as the sidecar", deep, 1, "JSON object"},
      {"a deep list as the label", "{\"label\": " + deep, 1, "\"label\" must be a string"},
      {"a deep list among the variables", "{\"variables\": [\n" + deep, 2, "variable 1: must be an object"},
      {"a deep object as a variable's label",
       "{\"variables\": [{\"name\": \"a\",\n \"label\": " + std::string(100000, '{'), 2,
       "variable a: \"label\" must be a string"},
      {"a deep list among an index's variables",
       "{\"variables\": [" + var + "],\n \"indexes\": [{\"name\": \"i\", \"variables\": [\n" + deep, 3,
       "index i: its variables must be names"},
      {"a length out of range", "{\"variables\": [\n{\"name\": \"a\", \"type\": \"char\",\n \"length\": 1e400}]}",
       3, "variable a: \"length\": the number \"1e400\" is out of range"},
      {"options out of range",
       "{\"variables\": [" + var + "],\n \"indexes\": [{\"name\": \"i\", \"variables\": [\"a\"], \"options\": -1e999}]}",
       2, "index i: \"options\": the number \"-1e999\" is out of range"},
      {"a label over 32767 bytes", "{\"variables\": [" + var + "],\n \"label\": \"" + std::string(32768, 'x') + "\"}", 2,
       "\"label\" is longer than 32767 bytes"},
      {"a variable's format over 32767 bytes",
       "{\"variables\": [{\"name\": \"a\", \"type\": \"num\",\n\"format\": \"" + std::string(40000, 'x') + "\"}]}", 2,
       "variable a: \"format\" is longer than 32767 bytes"},
      {"an index before the variables it names",
       "{\"indexes\": [{\"name\": \"i\",\n \"variables\": [\"a\",\n \"zz\"]}],\n \"variables\": [" + var + "]}", 3,
       "index i: \"zz\" is not a variable"},
  };
  for (const tc& c : cases) {
    temp_lib lib;
    lib.put("m.csv", "a\n1\n");
    lib.put("m.meta.json", c.sidecar);
    table t;
    std::string err;
    EXPECT_NE(store_read(lib.dir, "m", t, err), 0) << c.what;
    const std::string where = lib.path("m.meta.json") + ", line " + std::to_string(c.line) + ": ";
    EXPECT_EQ(err.rfind(where, 0), 0u) << c.what << "\n  expected to start with: " << where << "\n  got: " << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.what << "\n  expected: " << c.says << "\n  got: " << err;
    EXPECT_LT(err.size(), 400u) << c.what;
  }
  // Larger than any sidecar of a real data set: refused before it is read.
  temp_lib lib;
  lib.put("m.csv", "a\n1\n");
  {
    int fd = open(lib.path("m.meta.json").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(ftruncate(fd, (off_t(64) << 20) + 1), 0);
    close(fd);
  }
  table t;
  std::string err;
  EXPECT_NE(store_read(lib.dir, "m", t, err), 0);
  EXPECT_NE(err.find(lib.path("m.meta.json") + ": the file is 67108865 bytes long; a sidecar holds 64 MiB"),
            std::string::npos)
      << err;
}

// Wide enough that a reader quadratic in the sidecar would take minutes
// under the sanitizers (the time of 10^5 is measured in bench_store).
TEST(StoreSidecar, ThirtyThousandVariablesRoundTrip) {
  std::vector<column> cols;
  for (int i = 0; i < 30000; ++i) {
    cols.push_back(i % 2 ? num_var("v" + std::to_string(i)) : char_var("c" + std::to_string(i), 1 + i % 7));
    cols.back().label = "label " + std::to_string(i);
  }
  table t = make_table(cols);
  t.indexes.push_back(index_def{"ix", {"v29999", "c0"}, 3});
  temp_lib lib(fast_dir());
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "wide", t, err), 0) << err;
  table back;
  ASSERT_EQ(store_read(lib.dir, "wide", back, err), 0) << err;
  EXPECT_TRUE(same_table(t, back));
}

// ---- cells -----------------------------------------------------------------------------------------

uint64_t bits_of(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

TEST(StoreCells, NumbersTooSmallForADoubleAreZeroAndTooLargeAreMissing) {
  struct tc {
    const char* text;
    bool number;
    uint64_t bits;
  };
  const tc cases[] = {
      {"1e-400", true, 0},
      {"-1e-400", true, 0x8000000000000000ull},
      {"123.5e-400", true, 0},
      {"0.000001e-320", true, 0},
      {"+2e-324", true, 0},                       // half the smallest subnormal rounds to even: 0
      {"3e-324", true, 1},                        // the smallest subnormal
      {"4e-320", true, bits_of(4e-320)},
      {"1000000e-310", true, bits_of(1e-304)},
      {"1e-99999999999999999999", true, 0},
      // Beyond the largest double: read as the missing value (with a note).
      {"1e400", true, 0xFFFFFE0000000000ull},
      {"-1e400", true, 0xFFFFFE0000000000ull},
      {"0.1e310", true, 0xFFFFFE0000000000ull},
      {"1e", false, 0},
  };
  for (const tc& c : cases) {
    temp_lib lib;
    // Under a sidecar the column is numeric: a number or an error.
    lib.put("m.csv", std::string("a\n") + c.text + "\n");
    lib.put("m.meta.json", R"({"variables": [{"name": "a", "type": "num"}]})");
    table t;
    std::string err;
    const int rc = store_read(lib.dir, "m", t, err);
    EXPECT_EQ(rc == 0, c.number) << c.text << ": " << err;
    if (c.number && rc == 0) {
      EXPECT_EQ(bits_of(num_at(t, 0, 0)), c.bits) << c.text;
    }
    // Without one, the type is inferred from the same rule.
    lib.put("p.csv", std::string("a\n") + c.text + "\n");
    table p;
    ASSERT_EQ(store_read(lib.dir, "p", p, err), 0) << err;
    EXPECT_EQ(p.columns[0].type, c.number ? VAR_NUM : VAR_CHAR) << c.text;
  }
}

TEST(StoreCells, EmptyLinesAtTheEndAreNotRecords) {
  struct tc {
    const char* what;
    std::string csv;
    int64_t nobs;
  };
  const tc cases[] = {
      {"one column, a final empty line", "a\n1\n\n", 1},
      {"one column, several", "a\n1\n\n\n\n", 1},
      {"one column, CRLF", "a\r\n1\r\n\r\n", 1},
      {"two columns, a final empty line", "a,b\n1,2\n\n", 1},
      {"two columns, CRLF", "a,b\r\n1,2\r\n\r\n\r\n", 1},
      {"header only and an empty line", "a,b\n\n", 0},
      {"an empty line inside one column is a missing value", "a\n1\n\n2\n", 3},
      {"an empty line inside one column, then the end", "a\n1\n\n2\n\n", 3},
      {"a quoted empty value last", "a\n1\n\"\"\n", 2},
  };
  for (const tc& c : cases) {
    temp_lib lib;
    lib.put("m.csv", c.csv);
    table t;
    std::string err;
    ASSERT_EQ(store_read(lib.dir, "m", t, err), 0) << c.what << ": " << err;
    EXPECT_EQ(t.nobs(), c.nobs) << c.what;
  }
  // A lone character variable whose values are blank writes them so that
  // they come back.
  temp_lib lib;
  table t = make_table({char_var("s", 2)}, {{std::string("x")}, {std::string("")}, {std::string("")}});
  std::string err;
  ASSERT_EQ(store_write(lib.dir, "s", t, err), 0) << err;
  EXPECT_EQ(lib.get("s.csv"), "s\nx\n\"\"\n\"\"\n");
  table back;
  ASSERT_EQ(store_read(lib.dir, "s", back, err), 0) << err;
  EXPECT_TRUE(same_table(t, back));
}

}  // namespace
