// Text objects: texts the product hands to output objects by handle.  They
// belong to the host and go when the step that made them ends.
#include <cstdarg>
#include <cstring>
#include <new>

#include "plv/internal.h"
#include "text.h"
#include "zok/log.h"

namespace zok::plv {
namespace {

// Formats with a host service that copies the argument list, growing the
// buffer until the text fits (the services never store more than the room).
template <typename F>
std::string format_growing(F&& service) {
  std::vector<char> buf(512);
  for (;;) {
    int n = service(buf.data(), static_cast<int>(buf.size()));
    if (n < 0) n = 0;
    if (static_cast<size_t>(n) + 1 < buf.size() || buf.size() >= (1u << 20))
      return std::string(buf.data(), std::min(static_cast<size_t>(n), buf.size()));
    buf.resize(buf.size() * 4);
  }
}


plv_text* keep(std::string text, int32_t group, int32_t number) {
  try {
    session& s = the_session();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    ensure_step_hook();
    auto t = std::make_unique<text_object>();
    t->text = std::move(text);
    t->group = group;
    t->number = number;
    t->step = current_step();
    return text_handle(s.texts.add(std::move(t)));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// What a catalogue message the catalogue does not hold shows instead.
std::string absent_message(int32_t group, int32_t number) {
  return "(" + std::to_string(group) + "," + std::to_string(number) + ")";
}

}  // namespace
}  // namespace zok::plv

using namespace zok::plv;

plv_text* plvtxt(const char* text, int32_t len) {
  std::string s;
  if (text) {
    size_t n = len < 0 ? std::strlen(text) : static_cast<size_t>(len);
    // A blank-padded field may end early at a NUL.
    const void* nul = std::memchr(text, 0, n);
    if (nul) n = static_cast<size_t>(static_cast<const char*>(nul) - text);
    s.assign(text, n);
  }
  s.resize(zok::trim_end(s).size());
  return keep(std::move(s), -1, -1);
}

plv_text* plvtxts(const char* fmt, int32_t len, ...) {
  if (!fmt) return keep(std::string(), -1, -1);
  va_list ap;
  va_start(ap, len);
  std::string s;
  try {
    s = format_growing([&](char* buf, int cap) { return xpslstv(0, buf, cap, fmt, len, &ap); });
  } catch (const std::bad_alloc&) {
    va_end(ap);
    return nullptr;
  }
  va_end(ap);
  s.resize(zok::trim_end(s).size());
  return keep(std::move(s), -1, -1);
}

plv_text* plvmsg(int32_t group, int32_t number) {
  const char* text = nullptr;
  int len = 0;
  std::string s;
  try {
    // The text as it stands: a message without arguments is never formatted, so
    // a directive in it cannot read an argument that is not there.
    if (wkread(group, number, &text, &len) == 0 && text) s.assign(text, static_cast<size_t>(len));
    else s = absent_message(group, number);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  s.resize(zok::trim_end(s).size());
  return keep(std::move(s), group, number);
}

plv_text* plvmsgs(int32_t group, int32_t number, ...) {
  if (wkread(group, number, nullptr, nullptr) != 0)
    return keep(absent_message(group, number), group, number);
  va_list ap;
  va_start(ap, number);
  std::string s;
  try {
    s = format_growing([&](char* buf, int cap) { return xpmpstr(0, buf, cap, group, number, &ap); });
  } catch (const std::bad_alloc&) {
    va_end(ap);
    return nullptr;
  }
  va_end(ap);
  s.resize(zok::trim_end(s).size());
  return keep(std::move(s), group, number);
}
