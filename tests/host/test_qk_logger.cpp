// The kernel layer's logger service, its kernel record and default journal.
#include <gtest/gtest.h>

#include <cstdarg>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zok/host.h"
#include "zok/log.h"
#include "zok/qk.h"
#include "test_hooks.h"

namespace {

// The same 1-based slot lookup, taken from a logger's method table.
template <class Fn>
Fn method(const qk_logger* lg, int number) {
  return reinterpret_cast<Fn>(lg->methods[number - 1]);
}

// Passes the name's length in characters, without the terminating zero.
qk_logger* get(const std::u32string& name) {
  qk_handle* qk = qk_host_handle();
  return qk->logger_get(qk, name.data(), name.size());
}

// Returns the text pointer from the render method. RenderCaptureAndWrite later passes that text to
// a write.
const char32_t* render(qk_logger* lg, const char32_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  uint64_t n = 0;
  while (format[n]) ++n;
  const char32_t* text = method<qk_lg_render_fn>(lg, QK_LG_RENDER)(lg, 0, format, n, &ap);
  va_end(ap);
  return text;
}

// The event code is the last fixed parameter, so the 64-bit values after it reach the capture
// method as a va_list.
qk_logger_event* capture(qk_logger* lg, uint32_t code, ...) {
  va_list ap;
  va_start(ap, code);
  qk_logger_event* ev = method<qk_lg_capture_fn>(lg, QK_LG_CAPTURE)(lg, code, &ap);
  va_end(ap);
  return ev;
}

// sink keeps only lines sent to XP_LOG and appends each one while holding log_lock.
std::vector<std::string> log_lines;
std::mutex log_lock;
void sink(void*, int dest, const char* line, int len) {
  std::lock_guard<std::mutex> g(log_lock);
  if (dest == XP_LOG) log_lines.emplace_back(line, static_cast<size_t>(len));
}

// The name is bounded by its length, not by a zero, so the first 11 characters of "Host.Test.AB"
// find "Host.Test.A". The same name always gives the same pointer. A null name or zero length
// gives null.
TEST(Loggers, OneLoggerPerNameForTheSession) {
  qk_handle* qk = qk_host_handle();
  EXPECT_EQ(reinterpret_cast<void*>(qk->logger_get), zok_gcb()->qk->logger_get);
  qk_logger* a = get(U"Host.Test.A");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(get(U"Host.Test.A"), a);
  EXPECT_NE(get(U"Host.Test.AB"), a);
  EXPECT_EQ(qk->logger_get(qk, U"Host.Test.AB", 11), a);  // the length counts, not the NUL
  EXPECT_EQ(qk->logger_get(qk, nullptr, 3), nullptr);
  EXPECT_EQ(qk->logger_get(qk, U"x", 0), nullptr);
  EXPECT_EQ(a->level, 0);
  EXPECT_EQ(a->inherited, 0);
  // Methods 5 to 8 are not a logger's.
  EXPECT_EQ(method<uint32_t (*)()>(a, 6)(), QK_UNSUPPORTED);
}

TEST(Loggers, RefusedNamesGiveNull) {
  // A refusal matches the exact name, so a child is still made. Refusing with 0 lifts the refusal,
  // and a null name with 0 also lifts the refusal of Host.Refused2.
  zok_logger_refuse("Host.Refused", 1);
  EXPECT_EQ(get(U"Host.Refused"), nullptr);
  EXPECT_NE(get(U"Host.Refused.Child"), nullptr);
  zok_logger_refuse("Host.Refused", 0);
  EXPECT_NE(get(U"Host.Refused"), nullptr);
  zok_logger_refuse("Host.Refused2", 1);
  zok_logger_refuse(nullptr, 0);
  EXPECT_NE(get(U"Host.Refused2"), nullptr);
}

TEST(Loggers, InheritedLevelIsTheNearestAncestorsOwnLevel) {
  qk_logger* leaf = get(U"Inh.A.B.C");
  ASSERT_NE(leaf, nullptr);
  // inherited is the own level of the nearest ancestor whose level is nonzero, and setting a level
  // updates existing loggers. Traced: with Inh at 5 and Inh.A.B at 2, the leaf inherits 2 while
  // Inh.A.B itself still inherits 5. Setting Inh.A.B back to 0 returns the leaf to 5.
  zok_logger_set_level("Inh", 5);
  EXPECT_EQ(leaf->inherited, 5);
  zok_logger_set_level("Inh.A.B", 2);
  EXPECT_EQ(leaf->inherited, 2);
  EXPECT_EQ(get(U"Inh.A")->inherited, 5);
  EXPECT_EQ(get(U"Inh.A.B")->level, 2);
  EXPECT_EQ(get(U"Inh.A.B")->inherited, 5);
  zok_logger_set_level("Inh.A.B", 0);
  EXPECT_EQ(leaf->inherited, 5);
  zok_logger_set_level("Inh.A.B.C", 4);  // an own level does not change what is inherited
  EXPECT_EQ(leaf->level, 4);
  EXPECT_EQ(leaf->inherited, 5);
  // A logger made later takes what its ancestors have now.
  EXPECT_EQ(get(U"Inh.A.B.C.D")->inherited, 4);
  // "In" is no ancestor of "Inh.X": ancestry follows the dots.
  zok_logger_set_level("Inh", 0);
  // After Inh is reset, only "In" has a level. Inh.X still inherits 0, because ancestry follows
  // the dot-separated parts of the name.
  zok_logger_set_level("In", 3);
  EXPECT_EQ(get(U"Inh.X")->inherited, 0);
}

TEST(Loggers, IsEnabledGivesTheServicesAnswer) {
  qk_logger* lg = get(U"Host.Answer");
  // is_enabled returns whatever zok_logger_answer last set, 0 at the start. Each call counts as
  // one query, so two calls raise the count by 2.
  auto is_enabled = method<qk_lg_is_enabled_fn>(lg, QK_LG_IS_ENABLED);
  const uint64_t queries = zok_logger_queries();
  EXPECT_EQ(is_enabled(lg, 3), 0);
  zok_logger_answer(1);
  EXPECT_EQ(is_enabled(lg, 3), 1);
  zok_logger_answer(0);
  EXPECT_EQ(zok_logger_queries(), queries + 2);
}

TEST(Loggers, RenderCaptureAndWrite) {
  qk_logger* lg = get(U"Host.Write");
  const uint64_t renders = zok_logger_renders();
  // Mixes a number, a narrow %hs and a wide %s in one 4-byte text. Each render adds one to the
  // render count, and a null format gives null.
  const char32_t* text = render(lg, U"n=%d s=%hs w=%s", 12, "eight", U"wide");
  EXPECT_EQ(std::u32string(text), U"n=12 s=eight w=wide");
  EXPECT_EQ(zok_logger_renders(), renders + 1);
  EXPECT_EQ(method<qk_lg_render_fn>(lg, QK_LG_RENDER)(lg, 0, nullptr, 0, nullptr), nullptr);

  // Five 64-bit values after the code appear in ev->args in order.
  qk_logger_event* ev = capture(lg, 0x807FC109u, uint64_t{11}, uint64_t{0}, uint64_t{0},
                                uint64_t{0}, uint64_t{7});
  ASSERT_NE(ev, nullptr);
  EXPECT_EQ(ev->code, 0x807FC109u);
  EXPECT_EQ(ev->args[0], 11u);
  EXPECT_EQ(ev->args[4], 7u);

  log_lines.clear();
  // From here until reset with nulls, output lines go to sink.
  zok_out_sink(sink, nullptr);
  auto write = method<qk_lg_write_fn>(lg, QK_LG_WRITE);
  // Levels 3, 2 and 9 print as INFO, DEBUG and LEVEL9 after the logger name. A location prints as
  // the file's last path part with the line string in parentheses, so "/src/dir/file.cpp" with
  // "42" gives file.cpp(42). With no location, the colon follows the level. With no text but an
  // event, the line names the event code.
  EXPECT_EQ(write(lg, 3, 0, 0, 0, "42", "/src/dir/file.cpp", 9, text, nullptr), 0);
  EXPECT_EQ(write(lg, 2, 0, 0, 0, nullptr, nullptr, 0, U"no location", nullptr), 0);
  EXPECT_EQ(write(lg, 9, 0, 0, 0, "1", "f.cpp", 0, nullptr, ev), 0);
  zok_out_sink(nullptr, nullptr);
  ASSERT_EQ(log_lines.size(), 3u);
  EXPECT_EQ(log_lines[0], "Host.Write INFO file.cpp(42): n=12 s=eight w=wide");
  EXPECT_EQ(log_lines[1], "Host.Write DEBUG: no location");
  EXPECT_EQ(log_lines[2], "Host.Write LEVEL9 f.cpp(1): ARM event 0x807FC109");
}

TEST(Loggers, ALongTraceIsOneLineEvenWithALineOpen) {
  qk_logger* lg = get(U"Host.Long");
  const std::u32string long_text(300, U'z');
  log_lines.clear();
  zok_out_sink(sink, nullptr);
  // xpselec returns the earlier selection, which is restored at the end. "open " is left pending
  // on the current line, yet the 300-character trace arrives first as one whole line, and "open
  // line" comes only at the flush.
  const int selected = xpselec(0, XP_LOG);
  xps("open ");
  method<qk_lg_write_fn>(lg, QK_LG_WRITE)(lg, 3, 0, 0, 0, nullptr, nullptr, 0,
                                          long_text.c_str(), nullptr);
  xps("line");
  xpoflsh(0);
  xpselec(0, selected);
  zok_out_sink(nullptr, nullptr);
  ASSERT_EQ(log_lines.size(), 2u);
  EXPECT_EQ(log_lines[0], "Host.Long INFO: " + std::string(300, 'z'));
  EXPECT_EQ(log_lines[1], "open line");
}

TEST(Kernel, ThreadContextsBelongToEachThread) {
  // Each thread has its own QK_CONTEXT_THREAD value. Any other kind, such as 2, is refused with
  // QK_INVALID and reads as null.
  qk_kernel* k = qk_host_handle()->kernel;
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->flags, 0u);  // off unless someone sets them
  int a = 0, b = 0;
  EXPECT_EQ(k->context_get(k, QK_CONTEXT_THREAD), nullptr);
  EXPECT_EQ(k->context_set(k, QK_CONTEXT_THREAD, &a), 0);
  EXPECT_EQ(k->context_get(k, QK_CONTEXT_THREAD), &a);
  EXPECT_EQ(k->context_set(k, 2, &b), static_cast<int32_t>(QK_INVALID));
  EXPECT_EQ(k->context_get(k, 2), nullptr);
  // The new thread starts with null, and setting &b there leaves this thread's &a in place.
  std::thread other([k, &b] {
    EXPECT_EQ(k->context_get(k, QK_CONTEXT_THREAD), nullptr);
    k->context_set(k, QK_CONTEXT_THREAD, &b);
    EXPECT_EQ(k->context_get(k, QK_CONTEXT_THREAD), &b);
  });
  other.join();
  EXPECT_EQ(k->context_get(k, QK_CONTEXT_THREAD), &a);
  k->context_release(k, QK_CONTEXT_THREAD, &b);  // not this thread's: nothing changes
  EXPECT_EQ(k->context_get(k, QK_CONTEXT_THREAD), &a);
  // Releasing the thread's own value clears it to null.
  k->context_release(k, QK_CONTEXT_THREAD, &a);
  EXPECT_EQ(k->context_get(k, QK_CONTEXT_THREAD), nullptr);
}

TEST(Kernel, TheHandleHasADefaultJournal) {
  qk_journal* j = qk_host_handle()->journal;
  ASSERT_NE(j, nullptr);
  // The handle's journal is cleared before the check and again after the post, so each run starts
  // with it empty.
  auto has = reinterpret_cast<qk_jnl_has_entries_fn>(j->methods[QK_M_HAS_ENTRIES - 1]);
  auto clear = reinterpret_cast<qk_jnl_clear_fn>(j->methods[QK_M_CLEAR - 1]);
  clear(j);
  EXPECT_EQ(has(j), 0);
  auto post = reinterpret_cast<qk_msg_to_jnl_fn>(j->methods[QK_M_MSG_TO_JNL - 1]);
  auto post_text = [&](const char32_t* text, uint64_t n, ...) {
    va_list ap;
    va_start(ap, n);
    // Unlike post_message in the journal tests, this passes 1 as the second argument.
    post(j, 1, reinterpret_cast<uintptr_t>(text), n, &ap);
    va_end(ap);
  };
  post_text(U"hello", 5);
  EXPECT_EQ(has(j), 1);
  clear(j);
}

}  // namespace
