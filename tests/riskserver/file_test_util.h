// Pieces of the file and libref utilities' tests: catalogue lines as the log
// shows them, and texts in memory that cannot be written.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "zok/log.h"

// Message (group, number) with its inserts, formatted as the log writes it.
inline std::string catalogue(int group, int number, ...) {
  char buf[2048];
  va_list ap;
  va_start(ap, number);
  const int n = xpmpstr(0, buf, sizeof buf, group, number, &ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(n));
}

// A NUL-terminated copy of a text on a page that is read-only: a function
// that writes into the text it was given faults.
class readonly_text {
 public:
  explicit readonly_text(const std::string& text) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_ = (text.size() + 1 + page - 1) / page * page;
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return;
    std::memcpy(p, text.c_str(), text.size() + 1);
    mprotect(p, size_, PROT_READ);
    text_ = static_cast<const char*>(p);
  }
  ~readonly_text() {
    if (text_) munmap(const_cast<char*>(text_), size_);
  }
  readonly_text(const readonly_text&) = delete;
  readonly_text& operator=(const readonly_text&) = delete;
  const char* c_str() const { return text_; }

 private:
  const char* text_ = nullptr;
  size_t size_ = 0;
};
