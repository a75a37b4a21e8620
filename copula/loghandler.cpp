// The log handler of the optimization server.  The server's numbered
// messages are formatted by a kernel-layer journal (the catalogue text of the
// id with its inserts), its texts by the journal's text formatter; either
// result, in 4-byte characters, is converted to the session's encoding and
// written as one log line marked by its level.  The iteration-history rows
// are laid out here with the host's print directives, so that their columns
// line up whatever the catalogue holds.
//
// The journal only keeps lines, so formatting "into a buffer" posts the
// message, reads the one line back through a stream of our own and clears
// the journal again.
#include "copula/loghandler.h"

#include <cstring>

#include "runtime/journal.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/pool.h"

namespace {

constexpr char kJournalName[] = "ProcLogHandler journal";
constexpr int kAllocFlags = 0x2004;  // zero-filled block
constexpr int kFreeFlags = 4;
constexpr uint64_t kJournalFlags = 0x10000;
constexpr int kFormatAttempts = 3;

constexpr char32_t kSessionKey[] = U"QKNLS.HVX_SESSION_CEI";
constexpr uint64_t kSessionKeyLength = sizeof kSessionKey / sizeof kSessionKey[0] - 1;

template <typename Fn>
Fn method(void* const* methods, int k) {
  return reinterpret_cast<Fn>(methods[k - 1]);
}

// The current step's host pool, or the session's outside a step.
host_pool* step_pool() {
  host_gcb* g = v_global_gcb_anchor;
  if (!g) return nullptr;
  if (g->step && g->step->pool) return g->step->pool;
  return g->pool;
}

void* output_context() {
  host_gcb* g = v_global_gcb_anchor;
  return g && g->step ? g->step->output_context : nullptr;
}

// ---- the iteration-history rows ---------------------------------------------------
struct row_layout {
  uint32_t id;
  const char* format;
};
constexpr row_layout kRows[] = {
    {0x827fd134u, "%-3z%9d %14.85f %14.85f %10d"},
    {0x827fd19au, "%-3z  %7d  %16.98f  %16.98f  %16.98f"},
    {0x827fd1f7u, "%-3z%8d %14.98f %14.98f %14.98f   %14.98f"},
    {0x827fd804u, "%-3z%4d %12.98f %12.98f %12.98f %12.98f %12.98f"},
    {0x827fd8d4u, "%-3z%3d    %8d  %12.98f  %.*s(S) %.*s(S)"},
    {0x827fd8d5u, "%-3z%3d    %8d  %12.98f  %.*s(S) %.*s   "},
    {0x827fd8d6u, "%-3z%3d    %8d  %12.98f  %.*s    %.*s(S)"},
    {0x827fd8d7u, "%-3z%3d    %8d  %12.98f  %.*s    %.*s(S)"},
    {0x827fd8d8u, "%-3z%3d    %8d  %12.98f"},
    {0x827fd939u, "%-3z%8d%8d%8d %14.98f %14.98f %7.2f%%%8d"},
    {0x827fd93au, "%-3z%8d%8d%8d %14.98f %14.98f  %7.98f%8d"},
    {0x827fd93bu, "%-3z%8d%8d%8d %14.98f %14.98f        .%8d"},
    {0x827fd93cu, "%-3z%8d%8d%8d %14.98f              . %7.2f%%%8d"},
    {0x827fd93du, "%-3z%8d%8d%8d %14.98f              .  %7.98f%8d"},
    {0x827fd93eu, "%-3z%8d%8d%8d %14.98f              .        .%8d"},
    {0x827fd93fu, "%-3z%8d%8d%8d              . %14.98f %7.2f%%%8d"},
    {0x827fd940u, "%-3z%8d%8d%8d              . %14.98f  %7.98f%8d"},
    {0x827fd941u, "%-3z%8d%8d%8d              . %14.98f        .%8d"},
    {0x827fd942u, "%-3z%8d%8d%8d              .               . %7.2f%%%8d"},
    {0x827fd943u, "%-3z%8d%8d%8d              .               .  %7.98f%8d"},
    {0x827fd944u, "%-3z%8d%8d%8d              .              .        .%8d"},
};
static_assert(sizeof kRows / sizeof kRows[0] == 21);

const char* row_format(int32_t id) {
  for (const row_layout& r : kRows)
    if (r.id == static_cast<uint32_t>(id)) return r.format;
  return nullptr;
}

// ---- reading one journal line back -------------------------------------------------
struct capture_stream {
  qk_stream base;  // first: the journal sees only this
  char32_t* buffer;
  int64_t capacity;  // characters
  int64_t length;
  int64_t needed;
};

int capture_writeline(qk_stream* s, const char32_t* text, int64_t count) {
  auto* c = reinterpret_cast<capture_stream*>(s);
  if (count < 0) count = 0;
  const int64_t total = c->length + count;
  if (total > c->capacity) {
    c->needed = total;
    return static_cast<int>(PROCLOG_BUFFER_SMALL);
  }
  if (count) std::memcpy(c->buffer + c->length, text, static_cast<size_t>(count) * 4);
  c->length = total;
  return 0;
}

int capture_nothing(qk_stream*) { return 0; }

void journal_clear(qk_journal* j) { method<qk_jnl_clear_fn>(j->methods, QK_M_CLEAR)(j); }

// What to format: a numbered message (text null) or a text of 4-byte characters.
struct format_request {
  int32_t level;
  int32_t id;
  const char32_t* text;
  int32_t length;
  va_list* args;
};

// Formats the request into buf (cap characters); 0 with *len the characters
// written, PROCLOG_BUFFER_SMALL with *len the characters needed, or the
// journal's status.
int32_t journal_format(qk_journal* j, const format_request& rq, char32_t* buf, int64_t cap,
                       int64_t* len) {
  *len = 0;
  journal_clear(j);
  va_list ap;
  va_copy(ap, *rq.args);
  int rc;
  if (rq.text) {
    rc = method<qk_msg_to_jnl_fn>(j->methods, QK_M_MSG_TO_JNL)(
        j, static_cast<uint64_t>(rq.level), reinterpret_cast<uintptr_t>(rq.text),
        static_cast<uintptr_t>(rq.length < 0 ? 0 : rq.length), &ap);
  } else {
    rc = method<qk_status_to_jnl_fn>(j->methods, QK_M_STATUS_TO_JNL)(
        j, static_cast<uint64_t>(rq.level), static_cast<int64_t>(static_cast<uint32_t>(rq.id)), &ap);
  }
  va_end(ap);
  if (rc != 0) {
    journal_clear(j);
    return rc;
  }
  capture_stream cs{};
  cs.base.tag = QK_STREAM_TAG;
  cs.base.close = capture_nothing;
  cs.base.flush = capture_nothing;
  cs.base.writeline = capture_writeline;
  cs.buffer = buf;
  cs.capacity = cap;
  rc = method<qk_jnl_dump_fn>(j->methods, QK_M_DUMP)(j, QK_DUMP_LINES, 0, &cs.base, 0, 0, 0, 0, 0);
  journal_clear(j);
  if (rc == static_cast<int>(PROCLOG_BUFFER_SMALL)) {
    *len = cs.needed;
    return rc;
  }
  if (rc != 0) return rc;
  *len = cs.length;
  return 0;
}

// Formats through the journal (a stack buffer first, then pool buffers of
// the size the journal asks for) and writes the line.
int32_t format_and_print(proclog_handler* h, const format_request& rq) {
  if (!h->journal || !h->journal->methods) return static_cast<int32_t>(QK_INVALID);
  if (h->stream && h->stream->flush) h->stream->flush(h->stream);
  char32_t local[PROCLOG_FORMAT_CHARS];
  char32_t* buf = local;
  int64_t cap = PROCLOG_FORMAT_CHARS;
  char32_t* pooled = nullptr;
  host_pool* pool = step_pool();
  int64_t len = 0;
  int32_t rc = 0;
  for (int attempt = 0; attempt < kFormatAttempts; ++attempt) {
    rc = journal_format(h->journal, rq, buf, cap, &len);
    if (rc != static_cast<int32_t>(PROCLOG_BUFFER_SMALL)) break;
    if (attempt + 1 == kFormatAttempts) break;
    if (pooled) vmfree_handler(pool, pooled, 0, kFreeFlags);
    pooled = pool && len > 0 ? static_cast<char32_t*>(vmalcp_handler(pool, len * 4, kAllocFlags)) : nullptr;
    if (!pooled) return static_cast<int32_t>(PROCLOG_NO_MEMORY);
    buf = pooled;
    cap = len;
  }
  if (rc == 0) rc = printTranscoded(Exported_QKHandle, rq.level, buf, len);
  if (pooled) vmfree_handler(pool, pooled, 0, kFreeFlags);
  return rc;
}

// The encoding the session writes in: the kernel layer's option when set,
// else the encoding service's default.
int32_t session_encoding(qk_handle* qk) {
  if (qk->option_get) {
    int64_t value = 0;
    uint64_t size = sizeof value;
    if (qk->option_get(qk, kSessionKey, kSessionKeyLength, QK_OPT_INT, &value, &size) == 0)
      return static_cast<int32_t>(value);
  }
  return qk->encoding->session_encoding;
}

}  // namespace

extern "C" {

proclog_handler* GetProcLogHandler(void) {
  host_pool* pool = step_pool();
  qk_handle* qk = Exported_QKHandle;
  if (!pool || !qk) return nullptr;
  auto* h = static_cast<proclog_handler*>(vmalcp_handler(pool, sizeof(proclog_handler), kAllocFlags));
  if (!h) return nullptr;
  // The log stream: the journal-to-log stream of the runtime, which writes
  // each line it is handed to the log.
  auto* s = static_cast<jnltolog_stream*>(vmalcp_handler(pool, sizeof(jnltolog_stream), kAllocFlags));
  if (!s) {
    vmfree_handler(pool, h, 0, kFreeFlags);
    return nullptr;
  }
  s->base.tag = QK_STREAM_TAG;
  s->base.close = reinterpret_cast<qk_stream_fn>(&jnltolog_destroy);
  s->base.flush = reinterpret_cast<qk_stream_fn>(&jnltolog_flush);
  s->base.write = reinterpret_cast<qk_stream_write_fn>(&jnltolog_write);
  s->base.writeline = reinterpret_cast<qk_stream_writeline_fn>(&jnltolog_writeline);
  s->context = output_context();
  h->stream = &s->base;
  if (qk->journal_create) {
    qk_journal_params params{};
    params.reserved[0] = reinterpret_cast<uintptr_t>(h->stream);
    params.reserved[1] = kJournalFlags;
    params.reserved[2] = reinterpret_cast<uintptr_t>(qk->encoding);
    h->journal = qk->journal_create(qk, &params, kJournalName);
  }
  if (!h->journal) {
    FreeProcLogHandler(h);
    return nullptr;
  }
  h->print_msg = printMsg;
  h->print_text = printText;
  h->user_hook = nullptr;
  h->msg_hook = nullptr;
  h->text_hook = nullptr;
  return h;
}

void FreeProcLogHandler(proclog_handler* h) {
  if (!h) return;
  host_pool* pool = step_pool();
  if (h->journal && h->journal->methods)
    method<qk_jnl_release_fn>(h->journal->methods, QK_M_RELEASE)(h->journal);
  h->journal = nullptr;
  if (h->stream) {
    if (h->stream->close) h->stream->close(h->stream);
    if (pool) vmfree_handler(pool, h->stream, 0, kFreeFlags);
    h->stream = nullptr;
  }
  if (pool) vmfree_handler(pool, h, 0, kFreeFlags);
}

int32_t defaultMsgHook(proclog_handler*, int32_t level, int32_t id, va_list* args) {
  if (level != OPT_MSG_HISTORY || !args) return static_cast<int32_t>(PROCLOG_NOT_SUPPORTED);
  const char* format = row_format(id);
  if (!format) return static_cast<int32_t>(PROCLOG_NOT_SUPPORTED);
  // The host formatter reads the list in the order of the directives.
  char line[1024];
  const int n = xpslstv(0, line, static_cast<int>(sizeof line) - 1, format, -1, args);
  xpslog("%*s", n < 0 ? 0 : n, line);
  return 0;
}

int32_t printMsg(proclog_handler* h, int32_t level, int32_t id, ...) {
  if (!h) return static_cast<int32_t>(QK_INVALID);
  va_list ap;
  va_start(ap, id);
  int32_t rc = static_cast<int32_t>(PROCLOG_NOT_SUPPORTED);
  if (h->msg_hook) {
    va_list c;
    va_copy(c, ap);
    rc = h->msg_hook(h, level, id, &c);
    va_end(c);
  }
  if (rc == static_cast<int32_t>(PROCLOG_NOT_SUPPORTED)) {
    va_list c;
    va_copy(c, ap);
    rc = defaultMsgHook(h, level, id, &c);
    va_end(c);
  }
  if (rc == static_cast<int32_t>(PROCLOG_NOT_SUPPORTED)) {
    format_request rq{level, id, nullptr, 0, &ap};
    rc = format_and_print(h, rq);
  }
  va_end(ap);
  return rc;
}

int32_t printText(proclog_handler* h, int32_t level, const char32_t* text, int32_t length, ...) {
  if (!h) return static_cast<int32_t>(QK_INVALID);
  va_list ap;
  va_start(ap, length);
  int32_t rc = static_cast<int32_t>(PROCLOG_NOT_SUPPORTED);
  if (h->text_hook) {
    va_list c;
    va_copy(c, ap);
    rc = h->text_hook(h, level, text, length, &c);
    va_end(c);
  }
  if (rc == static_cast<int32_t>(PROCLOG_NOT_SUPPORTED)) {
    static const char32_t empty[1] = {0};
    format_request rq{level, 0, text ? text : empty, length, &ap};
    rc = format_and_print(h, rq);
  }
  va_end(ap);
  return rc;
}

int32_t printTranscoded(qk_handle* qk, int32_t level, const char32_t* text, int64_t length) {
  if (!qk || !qk->encoding || !qk->encoding->transcoder_create || (length > 0 && !text))
    return static_cast<int32_t>(QK_INVALID);
  if (length < 0) length = 0;
  qk_transcoder* tc = qk->encoding->transcoder_create(qk->encoding, session_encoding(qk), 0, 0);
  if (!tc) return static_cast<int32_t>(QK_UNSUPPORTED);
  auto convert = method<qk_tc_convert_fn>(tc->methods, QK_TC_CONVERT);
  auto release = method<qk_tc_release_fn>(tc->methods, QK_TC_RELEASE);

  char local[PROCLOG_CONVERT_BYTES];
  char* out = local;
  char* pooled = nullptr;
  host_pool* pool = step_pool();
  uint64_t produced = 0;
  const uint64_t source_bytes = static_cast<uint64_t>(length) * 4;
  int rc = convert(tc, text, source_bytes, out, sizeof local, &produced, 0);
  if (rc == static_cast<int>(QK_NO_ROOM)) {
    // A character of the session encodings takes at most four bytes.
    pooled = pool ? static_cast<char*>(vmalcp_handler(pool, length * 4, kAllocFlags)) : nullptr;
    if (!pooled) {
      release(tc);
      return static_cast<int32_t>(PROCLOG_NO_MEMORY);
    }
    out = pooled;
    rc = convert(tc, text, source_bytes, out, static_cast<uint64_t>(length) * 4, &produced, 0);
  }
  release(tc);
  const auto status = static_cast<uint32_t>(rc);
  if (rc != 0 && status != PROCLOG_TC_SUBSTITUTED && status != PROCLOG_TC_TRUNCATED) {
    if (pooled) vmfree_handler(pool, pooled, 0, kFreeFlags);
    return rc;
  }
  const int n = static_cast<int>(produced);
  int mark = 0;
  switch (level) {
    case OPT_MSG_ERROR: mark = 1; break;
    case OPT_MSG_WARNING: mark = 2; break;
    case OPT_MSG_NOTE: mark = 3; break;
    case OPT_MSG_PLAIN:
    case 100:
    case OPT_MSG_HISTORY: mark = -3; break;
    default: break;
  }
  if (mark != 0)
    xpslog("%*z%*s", mark, n, out);
  else
    xpslog("%*s", n, out);
  if (pooled) vmfree_handler(pool, pooled, 0, kFreeFlags);
  return 0;
}

}  // extern "C"
