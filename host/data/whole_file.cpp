/*
 * Reads a small file whole into a string, capped at a size limit, and refuses names that are not
 * regular files. read_regular_file opens the path non-blocking, checks with fstat that it is a
 * regular file, clears O_NONBLOCK and hands the descriptor to read_whole_file. check_regular_file
 * makes the same check through stat without opening the path. All three return 0 on success, 2
 * when the path does not exist (err untouched) and 1 with err set otherwise.
 */
#include "data/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zok::data {

namespace {

std::string sys_error(const std::string& path, const char* what, int e) {
  return path + ": " + what + ": " + std::strerror(e) + ".";
}

std::string not_regular(const std::string& path, mode_t mode, const char* holder) {
  // Only reached for non-regular modes; anything that is not a FIFO, directory or device is worded
  // as a socket.
  const char* kind = S_ISFIFO(mode)                   ? "a FIFO"
                     : S_ISDIR(mode)                  ? "a directory"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                      : "a socket";
  return path + ": " + holder + " is read only from a regular file, and this is " + kind + ".";
}

}  // namespace

int read_whole_file(int fd, const std::string& path, size_t limit, std::string& out,
                    std::string& err, const char* holder) {
  struct stat st;
  // The size from fstat only lets a file be refused early and lets out be reserved once. A failed
  // fstat or a zero size skips this, and the read loop still enforces the limit.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) {
    if (limit && static_cast<uint64_t>(st.st_size) > limit) {
      err = path + ": the file is " + std::to_string(st.st_size) + " bytes long; " + holder +
            " holds " + std::to_string(limit >> 20) + " MiB at most.";
      return 1;
    }
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = sys_error(path, "cannot read", errno);
      return 1;
    }
    if (n == 0) break;
    // The check comes before the append, so out never grows past limit; on this failure out keeps
    // the bytes already read.
    if (limit && out.size() + static_cast<size_t>(n) > limit) {
      err = path + ": the file is longer than the " + std::to_string(limit >> 20) + " MiB " +
            holder + " holds at most.";
      return 1;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return 0;
}

int read_regular_file(const std::string& path, size_t limit, std::string& out, std::string& err,
                      const char* holder) {
  // Without O_NONBLOCK the open of a FIFO waits for a writer that never comes.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return 2;
    err = sys_error(path, "cannot open", errno);
    return 1;
  }
  struct stat st;
  int rc = 0;
  if (::fstat(fd, &st) != 0) {
    err = sys_error(path, "cannot read", errno);
    rc = 1;
  } else if (!S_ISREG(st.st_mode)) {
    err = not_regular(path, st.st_mode, holder);
    rc = 1;
  } else {
    // Reads then block normally; if F_GETFL fails, the descriptor is read still non-blocking.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    rc = read_whole_file(fd, path, limit, out, err, holder);
  }
  ::close(fd);
  return rc;
}

int check_regular_file(const std::string& path, std::string& err, const char* holder) {
  // stat, not open: a FIFO is looked at, never opened.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return 2;
    err = sys_error(path, "cannot open", errno);
    return 1;
  }
  if (S_ISREG(st.st_mode)) return 0;
  err = not_regular(path, st.st_mode, holder);
  return 1;
}

}  // namespace zok::data
