#include "runtime/journal.h"

#include <cstring>

#include "runtime/startup.h"
#include "zok/log.h"

namespace {

constexpr char32_t kSessionKey[] = U"QKNLS.HVX_SESSION_CEI";
constexpr uint64_t kSessionKeyLength = sizeof kSessionKey / sizeof kSessionKey[0] - 1;
static_assert(kSessionKeyLength == 21);

constexpr int64_t kLineChars = 8191;  // characters per output line
constexpr int64_t kRawChunk = 999;    // bytes per line of a raw write
// Room for a converted line: four bytes hold any character of the session
// encodings, so a conversion never fails for want of space and a line is
// never cut back to its low-order bytes merely because it is long.
constexpr int64_t kLineBytes = 4 * kLineChars;

constexpr unsigned char kPageEject[8] = {5, 5, 5, 5, 5, 5, 5, 5};

// Method k of an object's table, counting from 1.
template <typename Fn>
Fn method(void* const* methods, int k) {
  return reinterpret_cast<Fn>(methods[k - 1]);
}

void write_line(const jnltolog_stream* s, const char* line) {
  if (s->flags & JNL_TO_PRINT)
    xpsnprn(s->context, "%s", line);
  else
    xpsnlog(s->context, "%s", line);
}

// The encoding the session writes in: the kernel layer's option when it is
// set, else the encoding service's default.  false when neither is known.
bool session_encoding(qk_handle* qk, int32_t* encoding) {
  if (!qk) return false;
  if (qk->option_get) {
    int64_t value = 0;
    uint64_t size = sizeof value;
    if (qk->option_get(qk, kSessionKey, kSessionKeyLength, QK_OPT_INT, &value, &size) == 0) {
      *encoding = static_cast<int32_t>(value);
      return true;
    }
  }
  if (!qk->encoding) return false;
  *encoding = qk->encoding->session_encoding;
  return true;
}

void release(qk_transcoder* tc) {
  if (tc) method<qk_tc_release_fn>(tc->methods, QK_TC_RELEASE)(tc);
}

}  // namespace

int32_t jnltolog(void* context, qk_journal* journal, int32_t flags) {
  if (!journal || !journal->methods) return 0;
  if (method<qk_jnl_has_entries_fn>(journal->methods, QK_M_HAS_ENTRIES)(journal) == 0) return 0;

  qk_handle* qk = Exported_QKHandle;
  qk_transcoder* tc = nullptr;
  int32_t encoding = 0;
  if (session_encoding(qk, &encoding) && qk->encoding && qk->encoding->transcoder_create)
    tc = qk->encoding->transcoder_create(qk->encoding, encoding, 0, 0);

  jnltolog_stream stream{};
  stream.base.tag = QK_STREAM_TAG;
  stream.base.close = reinterpret_cast<qk_stream_fn>(&jnltolog_destroy);
  stream.base.flush = reinterpret_cast<qk_stream_fn>(&jnltolog_flush);
  stream.base.write = reinterpret_cast<qk_stream_write_fn>(&jnltolog_write);
  stream.base.writeline = reinterpret_cast<qk_stream_writeline_fn>(&jnltolog_writeline);
  stream.context = context;
  stream.transcoder = tc;
  stream.flags = flags;

  auto dump = method<qk_jnl_dump_fn>(journal->methods, QK_M_DUMP);
  if (dump(journal, QK_DUMP_LINES, 0, &stream.base, 0, 0, 0, 0, 0) != 0) {
    // The transcoder belongs to this call whatever the dump did.
    release(tc);
    return JNL_DUMP_FAILED;
  }
  method<qk_jnl_clear_fn>(journal->methods, QK_M_CLEAR)(journal);
  dump(journal, QK_DUMP_LINES, 0, nullptr, 0, 0, 0, 0, 0);
  release(tc);
  return 0;
}

int jnltolog_writeline(jnltolog_stream* stream, const char32_t* text, int64_t count) {
  if (!stream || !text || count <= 0) return 0;
  // Stack storage: the callback must not fail, and a line of the largest
  // size is only 32 KB.
  char line[kLineBytes + 1];
  for (int64_t at = 0; at < count; at += kLineChars) {
    const int64_t n = count - at < kLineChars ? count - at : kLineChars;
    const char32_t* chunk = text + at;
    int64_t len = -1;
    if (qk_transcoder* tc = stream->transcoder) {
      uint64_t produced = 0;
      auto convert = method<qk_tc_convert_fn>(tc->methods, QK_TC_CONVERT);
      if (convert(tc, chunk, static_cast<uint64_t>(n) * 4, line, kLineBytes, &produced, 0) == 0 &&
          produced <= static_cast<uint64_t>(kLineBytes))
        len = static_cast<int64_t>(produced);
    }
    if (len < 0) {
      for (int64_t i = 0; i < n; ++i) line[i] = static_cast<char>(chunk[i] & 0xFF);
      len = n;
    }
    line[len] = '\0';
    // The marker is looked for at the end of the line as written: in a
    // multi-byte encoding the line is longer than its character count.
    if ((stream->flags & JNL_PAGE_EJECT) && n >= 8 && len >= 8 &&
        std::memcmp(line + len - 8, kPageEject, 8) == 0) {
      xppage(stream->context);
      continue;
    }
    write_line(stream, line);
  }
  return 0;
}

int jnltolog_write(jnltolog_stream* stream, const char* bytes, int64_t count) {
  if (!stream || !bytes || count <= 0) return 0;
  char chunk[kRawChunk + 1];
  for (int64_t at = 0; at < count; at += kRawChunk) {
    const int64_t n = count - at < kRawChunk ? count - at : kRawChunk;
    std::memcpy(chunk, bytes + at, static_cast<size_t>(n));
    chunk[n] = '\0';
    write_line(stream, chunk);
  }
  return 0;
}

int jnltolog_destroy(jnltolog_stream*) { return 0; }

int jnltolog_flush(jnltolog_stream*) { return 0; }
