// Library references: a library is a directory known by a short name.  WORK
// is a temporary directory made on first use and removed at the end of the
// session, unless the user names a directory to keep.
//
// A temporary WORK is named zok-work-<pid>-XXXXXX and its process holds a
// lock on it while it runs, so that the WORK of a process that was killed
// is known and removed by the next process that makes one.  An interrupt
// (SIGINT, SIGTERM, SIGHUP) removes the process's WORK and the temporaries
// it was writing before the process ends.
#include "data/library.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include "data/safe_file.h"
#include "data/table.h"
#include "text.h"

namespace {

std::mutex lock;
// Upper-case name -> absolute directory.  The directories' texts are kept for
// the session (never freed), so a path the host has handed out stays
// readable after its library is deassigned or assigned elsewhere.
std::map<std::string, const std::string*> libs;
std::set<std::string> paths;
bool work_temporary = false;
int work_fd = -1;  // the lock file of the temporary WORK, held while the process runs

constexpr const char* kWorkPrefix = "zok-work-";
// In a temporary WORK: locked by its process as long as it runs (the
// directory itself is locked by the data-set store as it writes).
constexpr const char* kWorkLock = "/.zok-work.lock";

// Removes the temporary WORK directories of this user's processes that no
// longer run: zok-work-<pid>-XXXXXX whose process is gone and whose lock
// nobody holds.  Links and other users' directories are left alone.
void sweep_work(const std::string& parent) {
  DIR* d = ::opendir(parent.c_str());
  if (!d) return;
  std::vector<std::string> dead;
  const size_t prefix = std::strlen(kWorkPrefix);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix, kWorkPrefix) != 0) continue;
    size_t dash = name.find('-', prefix);
    if (dash == std::string::npos || dash == prefix || dash - prefix > 9 ||
        name.size() != dash + 7)
      continue;
    std::string pid = name.substr(prefix, dash - prefix);
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (zok::data::safe_process_alive(std::stol(pid))) continue;
    dead.push_back(parent + "/" + name);
  }
  ::closedir(d);
  for (const std::string& path : dead) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    // A process of another machine or pid namespace holds its lock file.
    int fd = ::open((path + kWorkLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (fd >= 0) ::close(fd);
  }
}

const std::string* kept(const std::string& path) { return &*paths.insert(path).first; }

std::string key_of(const char* name) {
  std::string key(name ? name : "");
  while (!key.empty() && key.back() == ' ') key.pop_back();
  key = zok::upper(key);
  return key.empty() ? std::string("WORK") : key;
}

// Caller holds the lock.
const std::string* make_work() {
  auto it = libs.find("WORK");
  if (it != libs.end()) return it->second;
  const char* tmp = std::getenv("TMPDIR");
  const std::string parent = tmp && *tmp ? tmp : "/tmp";
  sweep_work(parent);
  std::string templ = parent + "/" + kWorkPrefix + std::to_string(::getpid()) + "-XXXXXX";
  if (!mkdtemp(templ.data())) return nullptr;
  work_fd = ::open((templ + kWorkLock).c_str(),
                   O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (work_fd < 0) {
    // Without its lock file another process would take WORK for abandoned.
    ::rmdir(templ.c_str());
    return nullptr;
  }
  ::flock(work_fd, LOCK_EX | LOCK_NB);
  work_temporary = true;
  return libs["WORK"] = kept(templ);
}

}  // namespace

int zok_libname_valid(const char* name) {
  size_t n = name ? std::strlen(name) : 0;
  if (n == 0 || n > 8) return 0;
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return 0;
  for (size_t i = 0; i < n; ++i)
    if (!(std::isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_')) return 0;
  return 1;
}

namespace {

// Text the user wrote, as a message shows it: at most 64 characters (a UTF-8
// sequence counts as one), then "...".
std::string shown(const char* text) {
  std::string s = text ? text : "";
  size_t cut = 0, chars = 0;
  while (cut < s.size() && (chars < 64 || (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)) {
    if ((static_cast<unsigned char>(s[cut]) & 0xC0) != 0x80) ++chars;
    ++cut;
  }
  return cut < s.size() ? s.substr(0, cut) + "..." : s;
}

}  // namespace

int zok_libname(const char* name, const char* dir, char* err, int errcap) {
  if (!zok_libname_valid(name)) {
    std::snprintf(err, static_cast<size_t>(errcap), "\"%s\" is not a valid library name.",
                  shown(name).c_str());
    return 1;
  }
  char real[PATH_MAX];
  struct stat st;
  if (!dir || !realpath(dir, real) || stat(real, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::snprintf(err, static_cast<size_t>(errcap), "Library %s: directory \"%s\" does not exist.",
                  name, shown(dir).c_str());
    return 2;
  }
  std::string key = key_of(name);
  {
    std::lock_guard<std::mutex> g(lock);
    if (key == "WORK") {
      std::snprintf(err, static_cast<size_t>(errcap), "The WORK library cannot be reassigned.");
      return 3;
    }
    libs[key] = kept(real);
  }
  // What killed processes left in it goes as it is opened.
  zok::data::store_sweep(real);
  return 0;
}

int zok_libname_clear(const char* name) {
  std::string key = key_of(name);
  if (key == "WORK") return 2;
  std::lock_guard<std::mutex> g(lock);
  return libs.erase(key) ? 0 : 1;
}

const char* zok_libpath(const char* name) {
  std::string key = key_of(name);
  std::lock_guard<std::mutex> g(lock);
  if (key == "WORK") {
    const std::string* w = make_work();
    return w ? w->c_str() : nullptr;
  }
  auto it = libs.find(key);
  return it == libs.end() ? nullptr : it->second->c_str();
}

int zok_work_set(const char* dir, char* err, int errcap) {
  std::error_code ec;
  if (!dir || !*dir) {
    std::snprintf(err, static_cast<size_t>(errcap), "no WORK directory given");
    return 1;
  }
  std::filesystem::create_directories(dir, ec);
  char real[PATH_MAX];
  if (!realpath(dir, real) || !std::filesystem::is_directory(real, ec)) {
    std::snprintf(err, static_cast<size_t>(errcap), "cannot use \"%s\" as the WORK directory", dir);
    return 2;
  }
  {
    std::lock_guard<std::mutex> g(lock);
    libs["WORK"] = kept(real);
    work_temporary = false;
  }
  zok::data::store_sweep(real);
  return 0;
}

namespace zok::data {

std::string temporary_work() {
  std::lock_guard<std::mutex> g(lock);
  auto it = libs.find("WORK");
  return it != libs.end() && work_temporary ? *it->second : std::string();
}

}  // namespace zok::data

void zok_work_cleanup(void) {
  std::lock_guard<std::mutex> g(lock);
  auto it = libs.find("WORK");
  if (it == libs.end()) return;
  if (work_temporary) {
    std::error_code ec;
    std::filesystem::remove_all(*it->second, ec);
  }
  if (work_fd >= 0) ::close(work_fd);
  work_fd = -1;
  libs.erase(it);
  work_temporary = false;
}

namespace {

int interrupt_pipe[2] = {-1, -1};
std::atomic<const char*> self_signal_cause{nullptr};
constexpr unsigned char kSelfRaised = 0xFF;  // on the pipe: a library's failure

void on_interrupt(int sig, siginfo_t* info, void*) {
  const int saved = errno;
  unsigned char s = static_cast<unsigned char>(sig);
  if (info && (info->si_code == SI_TKILL || info->si_code == SI_USER) && info->si_pid == ::getpid() &&
      self_signal_cause.load())
    s = kSelfRaised;
  ssize_t n = ::write(interrupt_pipe[1], &s, 1);
  (void)n;
  errno = saved;
}

// Waits for an interrupt, then removes what the process was writing and
// its WORK, and ends it as the signal would: with status 128 + the signal.
void interrupt_watch() {
  unsigned char s = 0;
  for (;;) {
    ssize_t n = ::read(interrupt_pipe[0], &s, 1);
    if (n == 1) break;
    if (n < 0 && errno == EINTR) continue;
    return;
  }
  zok::data::safe_abandon_temporaries();
  zok_work_cleanup();
  if (s == kSelfRaised) {
    const char* cause = self_signal_cause.load();
    char line[400];
    int len = std::snprintf(line, sizeof line, "zok: ERROR: %s.\n", cause ? cause : "a library failed");
    if (len > 0) {
      ssize_t n = ::write(2, line, static_cast<size_t>(std::min<int>(len, sizeof line - 1)));
      (void)n;
    }
    ::_exit(1);
  }
  const char* name = s == SIGINT ? "SIGINT" : s == SIGTERM ? "SIGTERM" : "SIGHUP";
  char line[160];
  int len = std::snprintf(line, sizeof line,
                          "zok: interrupted by %s; the run's WORK library and unfinished files "
                          "have been removed.\n",
                          name);
  if (len > 0) {
    ssize_t n = ::write(2, line, static_cast<size_t>(std::min<int>(len, sizeof line - 1)));
    (void)n;
  }
  ::_exit(128 + s);
}

}  // namespace

int zok_interrupts_catch(void) {
  static std::once_flag once;
  static int rc = 0;
  std::call_once(once, [] {
    if (::pipe2(interrupt_pipe, O_CLOEXEC) != 0) {
      rc = 1;
      return;
    }
    try {
      std::thread(interrupt_watch).detach();
    } catch (const std::exception&) {
      rc = 1;
      return;
    }
    struct sigaction sa {};
    sa.sa_sigaction = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART | SA_SIGINFO;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  });
  return rc;
}

void zok_self_signal_cause(const char* cause) { self_signal_cause.store(cause); }

int zok_libnames(char (*names)[9], int cap) {
  std::lock_guard<std::mutex> g(lock);
  int n = 0;
  for (const auto& [k, v] : libs) {
    if (n < cap) std::snprintf(names[n], 9, "%s", k.c_str());
    ++n;
  }
  return n;
}

int zok_libnext(const char* previous, char* next) {
  std::string after(previous ? previous : "");
  while (!after.empty() && after.back() == ' ') after.pop_back();
  after = zok::upper(after);
  std::lock_guard<std::mutex> g(lock);
  auto it = after.empty() ? libs.begin() : libs.upper_bound(after);
  if (it == libs.end()) return 0;
  std::snprintf(next, 9, "%s", it->first.c_str());
  return 1;
}
