// The log handler the optimization server writes through: its numbered
// messages and texts become lines of the host log in the session's
// encoding; the iteration-history rows (level 101) are laid out here, every
// other message is formatted by a kernel-layer journal.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "runtime/startup.h"
#include "zok/optimizer.h"
#include "zok/qk.h"

// Statuses of the handler's entries.
enum : uint32_t {
  PROCLOG_NOT_SUPPORTED = 0x803FC004u,  // a hook declines the message
  PROCLOG_BUFFER_SMALL = 0x803FC0C9u,   // the formatted text needs a larger buffer
  PROCLOG_NO_MEMORY = 0x803FC002u,
  PROCLOG_TC_SUBSTITUTED = 0x803FE808u, // transcoder warnings: the text is still written
  PROCLOG_TC_TRUNCATED = 0x803FE813u,
};

// Characters of the stack buffer a message is formatted into, and bytes of
// the stack buffer a text is converted into; longer ones use the step's pool.
inline constexpr int64_t PROCLOG_FORMAT_CHARS = 1024;
inline constexpr int64_t PROCLOG_CONVERT_BYTES = 2048;

extern "C" {

// Exported for the optimization server.  Null when the handler cannot be
// made (nothing is logged then).
ZOK_EXPORT proclog_handler* GetProcLogHandler(void);
ZOK_EXPORT void FreeProcLogHandler(proclog_handler* handler);

int32_t printMsg(proclog_handler* handler, int32_t level, int32_t id, ...);
int32_t printText(proclog_handler* handler, int32_t level, const char32_t* text, int32_t length,
                  ...);
// One log line from a text of 4-byte characters, marked by level: 4 error,
// 3 warning, 2 note, 1/100/101 continuation; 0 or a transcoder status.
int32_t printTranscoded(qk_handle* qk, int32_t level, const char32_t* text, int64_t length);
// The iteration-history rows of level 101; 0, or PROCLOG_NOT_SUPPORTED for
// any other level or id.
int32_t defaultMsgHook(proclog_handler* handler, int32_t level, int32_t id, va_list* args);

}  // extern "C"
