// The transcript: one JSON object a line, written as the events happen and
// flushed at the end of every step, so a run that fails half-way still leaves
// what its finished steps did.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "plv/internal.h"

namespace zok::plv {

bool transcript::open(const std::string& path, std::string* err) {
  close(nullptr);
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) {
    if (err) *err = path + ": " + std::strerror(errno);
    return false;
  }
  file_ = f;
  failed_ = false;
  path_ = path;
  return true;
}

void transcript::write(const json& record) {
  if (!file_) return;
  // Texts are cleaned where they enter; replacing is the last guard so that a
  // stray byte can never make a record unwritable.
  std::string line = record.dump(-1, ' ', false, json::error_handler_t::replace);
  line += '\n';
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size()) failed_ = true;
}

void transcript::flush() {
  if (file_ && std::fflush(file_) != 0) failed_ = true;
}

bool transcript::close(std::string* err) {
  if (!file_) return true;
  bool ok = !failed_;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (!ok && err) *err = path_ + ": the transcript could not be written completely";
  return ok;
}

}  // namespace zok::plv
