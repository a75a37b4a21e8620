// Running the zok program as another user from a superuser's test.
// That user may not be able to reach the build at all: a tree cloned into a
// directory only its owner can enter.  The program then runs from a copy of
// what it loads, in the layout of the build (bin/zok, lib/libzokhost.so,
// lib/modules/), in a temporary directory open to everyone: the program
// finds the host library through its run path ($ORIGIN/../lib) and the host
// finds the modules beside itself, so the copy loads only the copy.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

class ZokAsUser {
 public:
  static constexpr uid_t kNobody = 65534;

  // Needs a superuser (the caller makes sure of it) and setpriv.
  explicit ZokAsUser(uid_t uid = kNobody) : uid_(uid) {
    if (std::system("command -v setpriv >/dev/null") != 0) {
      why_not_ = "no setpriv to run the program as another user";
      return;
    }
    if (reachable(ZOK_BIN, ZOK_HOST_LIB, ZOK_MODULE_DIR)) {
      program_ = ZOK_BIN;
      return;
    }
    why_not_ = copy();
  }
  ~ZokAsUser() {
    std::error_code ec;
    if (!copy_.empty()) std::filesystem::remove_all(copy_, ec);
  }
  ZokAsUser(const ZokAsUser&) = delete;
  ZokAsUser& operator=(const ZokAsUser&) = delete;

  // Empty when the program can be run as the other user, else why not.
  const std::string& why_not() const { return why_not_; }
  // The program's path as that user reaches it.
  const std::string& program() const { return program_; }
  uid_t uid() const { return uid_; }
  // A command that runs the rest of its line as that user (and the group of
  // the same number), with none of the superuser's groups.
  std::string runner() const {
    const std::string id = std::to_string(uid_);
    return "setpriv --reuid=" + id + " --regid=" + id + " --clear-groups ";
  }

 private:
  // Whether the user can run the program and read the host library and
  // every module, asked as that user in a child process.
  bool reachable(const std::string& program, const std::string& host_lib,
                        const std::string& module_dir) {
    namespace fs = std::filesystem;
    std::vector<std::string> readable = {host_lib};
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(module_dir, ec))
      if (e.is_regular_file()) readable.push_back(e.path().string());
    if (ec || readable.size() == 1) return false;
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(uid_) != 0 || setuid(uid_) != 0) _exit(2);
      if (access(program.c_str(), X_OK) != 0) _exit(1);
      for (const std::string& f : readable)
        if (access(f.c_str(), R_OK) != 0) _exit(1);
      _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Copies what the program loads to a temporary directory open to
  // everyone: empty, or why that cannot serve.
  std::string copy() {
    namespace fs = std::filesystem;
    std::string t = "/tmp/zok_e2e_nobody_XXXXXX";
    if (!mkdtemp(t.data())) return "cannot make a directory for a copy of the program in " + t;
    copy_ = t;
    struct statvfs fsinfo {};
    if (statvfs(copy_.c_str(), &fsinfo) == 0 && (fsinfo.f_flag & ST_NOEXEC))
      return "the user " + std::to_string(uid_) + " cannot reach the build, and " + copy_ +
             " is on a file system that runs no programs";
    const fs::path root(copy_), lib = root / "lib", modules = lib / "modules";
    const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                      fs::perms::others_read | fs::perms::others_exec;
    const auto readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                          fs::perms::others_read;
    std::error_code ec;
    fs::create_directories(root / "bin", ec);
    if (!ec) fs::create_directories(modules, ec);
    for (const fs::path& d : {root, root / "bin", lib, modules})
      if (!ec) fs::permissions(d, open, ec);
    auto put = [&ec](const fs::path& from, const fs::path& to, fs::perms mode) {
      if (!ec) fs::copy_file(from, to, ec);
      if (!ec) fs::permissions(to, mode, ec);
    };
    const fs::path program = root / "bin" / fs::path(ZOK_BIN).filename();
    const fs::path host_lib = lib / fs::path(ZOK_HOST_LIB).filename();
    put(ZOK_BIN, program, open);
    put(ZOK_HOST_LIB, host_lib, readable);
    std::vector<fs::path> module_files;
    if (!ec)
      for (const auto& e : fs::directory_iterator(ZOK_MODULE_DIR, ec))
        if (e.is_regular_file()) module_files.push_back(e.path());
    for (const fs::path& m : module_files) put(m, modules / m.filename(), readable);
    if (ec) return "cannot copy the program to " + copy_ + ": " + ec.message();
    if (!reachable(program, host_lib, modules))
      return "the user " + std::to_string(uid_) + " can reach neither the build nor " + copy_;
    program_ = program.string();
    return {};
  }

  uid_t uid_;
  std::string why_not_;
  std::string program_;
  std::string copy_;  // the copy's directory, removed at the end
};
