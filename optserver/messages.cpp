// The server's messages go through the log handler the procedure exports;
// the server asks for it once and gives it back at end.  Without a handler
// (the procedure gave no entries, or it could not make one) messages are
// dropped: the run's results never depend on them.
#include <cstdio>
#include <cstring>

#include "optserver/internal.h"

namespace zopt {

proclog_handler* log_handler(optimizer_area* area) {
  auto* srv = static_cast<server_record*>(area->server);
  if (!srv) return nullptr;
  if (!srv->log && !srv->log_tried && area->get_log_handler) {
    srv->log_tried = 1;
    srv->log = area->get_log_handler();
  }
  return srv->log;
}

void log_release(optimizer_area* area) {
  auto* srv = static_cast<server_record*>(area->server);
  if (!srv) return;
  if (srv->log && area->free_log_handler) area->free_log_handler(srv->log);
  srv->log = nullptr;
  srv->log_tried = 0;
}

bool level_allows(const settings& s, int32_t level) {
  switch (level) {
    case OPT_MSG_ERROR: return true;
    case OPT_MSG_HISTORY: return s.history;
    case OPT_MSG_PLAIN: return s.notes || s.history;
    default: return s.notes;
  }
}

void name_of(const optimizer_area* area, int i, param_name& out) {
  const optimizer_param_name* names = area->names ? area->names : area->names2;
  if (names && names[i].text && names[i].length > 0) {
    out.length = names[i].length;
    out.text = names[i].text;
    return;
  }
  const int len = std::snprintf(out.buf, sizeof out.buf, "P%d", i + 1);
  out.length = len > 0 ? len : 0;
  out.text = out.buf;
}

}  // namespace zopt
