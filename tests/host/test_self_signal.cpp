// A signal the process raises on itself while a library is starting (as
// OpenBLAS raises SIGINT when it cannot create a thread) ends the run with
// status 1 and the library's cause; an interrupt from outside still ends it
// with 128 + the signal and its own message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/library.h"

namespace {

struct ended {
  int status = -1;  // exit status, -1 when killed
  std::string err;
};

// Runs `body` in a child whose standard error goes to a file; `from_parent`
// sends SIGINT to the child once it says it is ready.
ended in_child(void (*body)(int ready_fd), bool from_parent) {
  char path[] = "/tmp/zok_selfsig_XXXXXX";
  const int fd = mkstemp(path);
  int ready[2];
  if (fd < 0 || pipe(ready) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    close(ready[0]);
    if (zok_interrupts_catch() != 0) _exit(90);
    body(ready[1]);
    for (int i = 0; i < 100; ++i) usleep(100000);  // the watcher ends the process
    _exit(91);
  }
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) == 1 && from_parent) kill(pid, SIGINT);
  close(ready[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  ended e;
  e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  FILE* f = fopen(path, "r");
  char buf[1024];
  size_t n = f ? fread(buf, 1, sizeof buf, f) : 0;
  if (f) fclose(f);
  e.err.assign(buf, n);
  unlink(path);
  close(fd);
  return e;
}

void say_ready(int fd) {
  const ssize_t n = write(fd, "r", 1);
  (void)n;
}

TEST(SelfSignal, ALibrarysOwnSigintIsItsFailureNotAnInterrupt) {
  const ended own = in_child(
      [](int fd) {
        zok_self_signal_cause("the test library could not start its threads");
        say_ready(fd);
        raise(SIGINT);
      },
      false);
  EXPECT_EQ(own.status, 1);
  EXPECT_EQ(own.err, "zok: ERROR: the test library could not start its threads.\n");

  // With no library starting, the process's own SIGINT is an interrupt.
  const ended cleared = in_child(
      [](int fd) {
        zok_self_signal_cause("gone");
        zok_self_signal_cause(nullptr);
        say_ready(fd);
        raise(SIGINT);
      },
      false);
  EXPECT_EQ(cleared.status, 130);
  EXPECT_NE(cleared.err.find("interrupted by SIGINT"), std::string::npos) << cleared.err;

  // A SIGINT from another process is an interrupt whatever is starting.
  const ended outside = in_child(
      [](int fd) {
        zok_self_signal_cause("the test library could not start its threads");
        say_ready(fd);
      },
      true);
  EXPECT_EQ(outside.status, 130);
  EXPECT_NE(outside.err.find("interrupted by SIGINT"), std::string::npos) << outside.err;
}

}  // namespace
