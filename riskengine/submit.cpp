// Generated-code submission through the host's language processor.
#include "riskengine/submit.h"

#include <cstring>
#include <initializer_list>

#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/format.h"
#include "zok/host.h"
#include "zok/log.h"
#include "zok/task.h"

namespace {

// Message group passed first to every xpmlog call in this file; the second argument picks the
// message within it.
constexpr int kGroup = 167;
// Full size of the handle, 1088 bytes by the header's static_assert; the same figure is reported
// when the pool cannot supply it.
constexpr int64_t kHandleSize = sizeof(zsub_handle);
constexpr int kHandleFlags = 0x2004;
// Longest line prepare_zokcode lets through: with no newline, characters 0 to 255 fit and the
// character at index 256 forces a break.
constexpr int kMaxColumn = 256;
constexpr char kEnvironmentName[] = "CMPSUBM";
constexpr int kCaptureArea = 4096;  // bytes of 4-byte characters for the three path parts

// The task a channel belongs to: the control block's current task, else the
// current step, which stands for its own task.
void* current_task() {
  host_gcb* gcb = v_global_gcb_anchor;
  return gcb->task ? static_cast<void*>(gcb->task) : static_cast<void*>(gcb->step);
}

host_pool* host_pool_of_gcb() { return v_global_gcb_anchor->pool; }

// Gives null when the control block has no qk handle or the handle has no ext_load entry, so every
// caller tests the result.
qk_extension* load_extension(const char32_t* name, uint64_t length) {
  qk_handle* qk = v_global_gcb_anchor->qk;
  return qk && qk->ext_load ? static_cast<qk_extension*>(qk->ext_load(qk, name, length, 0)) : nullptr;
}

void release_extension(qk_extension* ext) {
  // Method slots are numbered from 1, hence the minus one, as in method below.
  reinterpret_cast<qk_ext_release_fn>(ext->methods[QK_EXT_RELEASE - 1])(ext);
}

template <typename Fn>
Fn method(const void* object, int k) {
  // Reads the object's first word as a pointer to its method table and returns entry k-1 cast to
  // Fn.
  return reinterpret_cast<Fn>((*static_cast<void* const* const*>(object))[k - 1]);
}

void set_number(const char* name, int32_t length, int32_t flags, zsub_handle* h, double value) {
  // A failure is only logged (message 2703 with the name); modify_sysopts goes on with the next
  // option.
  if (xyrnset(name, length, nullptr, nullptr, flags, h->environment, value) != 0)
    xpmlog(kGroup, 2703, name);
}

}  // namespace

// Steps run in order: handle from the pool, environment reference, language processor; a failing
// step undoes the ones before it and returns null.
zsub_handle* zsubini(void* owner) {
  host_pool* pool = host_pool_of_gcb();
  auto* h = pool ? static_cast<zsub_handle*>(vmalcp_handler(pool, kHandleSize, kHandleFlags)) : nullptr;
  if (!h) {
    xpmlog(kGroup, 2700, static_cast<int>(kHandleSize), "internal zokcode submission");
    return nullptr;
  }
  // Zero-filling leaves capture and ioe null and already_active 0, which zsublogopen, zsubmitz and
  // zsubend test.
  std::memset(h, 0, sizeof *h);
  h->state = ZSUB_NEW;
  h->owner = owner;
  // sizeof includes the terminating NUL, so the name length passed is 8 for the 7 letters.
  if (xytrcrt(1, current_task(), kEnvironmentName, sizeof kEnvironmentName, 1024, &h->environment) != 0) {
    xpmlog(kGroup, 2706);
    vmfree_handler(pool, h, 0, 4);
    return nullptr;
  }
  const int32_t rc = xalinit(h->environment, nullptr, nullptr, nullptr);
  // HOST_LANG_ACTIVE is not a failure: the processor already runs on this environment, and zsubend
  // then leaves it running.
  if (rc == HOST_LANG_ACTIVE) {
    h->already_active = 1;
  } else if (rc != 0) {
    xpmlog(kGroup, 2707);
    // The reference just taken goes back too: another channel of the task may
    // still hold the environment, and this one will never end it.
    xytrdel(h->environment);
    vmfree_handler(pool, h, 0, 4);
    return nullptr;
  }
  return h;
}

int32_t prepare_zokcode(char* text, int32_t length) {
  // A zero or negative length succeeds before the null test, so a null text with no length passes.
  if (length <= 0) return 0;
  if (!text) return 1;
  int column = 0;
  int32_t last_blank = -1;
  for (int32_t i = 0; i < length; ++i) {
    const char c = text[i];
    if (c == '\n') {
      column = 1;
      last_blank = -1;
      continue;
    }
    // The blank test comes before the column test, so a blank at the very position that overflows
    // becomes the break itself.
    if (c == ' ') last_blank = i;
    if (column < kMaxColumn) {
      ++column;
      continue;
    }
    // No blank since the line began or since the last break: fails, with earlier lines already
    // rewritten in place.
    if (last_blank < 0) return 1;
    text[last_blank] = '\n';
    // The characters after the blank, up to and including i, now start the new line: blank at 250
    // and i at 256 give column 6.
    column = i - last_blank;
    // Cleared so a later break cannot reuse the blank that became a newline.
    last_blank = -1;
  }
  return 0;
}

int32_t zsubmitz(char* text, int32_t length, zsub_handle* h, int32_t execute, int32_t option_count,
                 const zsub_sysopt* options, int32_t echo) {
  // A caller whose zsubini failed holds a null handle; a length below -1 is
  // no length at all.  Neither may reach the echo, the capture file or the queue.
  if (!h || length < -1) return 1;
  if (length == 0) return 0;
  // -1 is measured with wzstlen; a measured length of 0 returns 0 like an explicit 0.
  if (length == -1) length = wzstlen(text);
  if (length == 0) return 0;
  if (!text) return 1;

  // Wrapping precedes echo and capture, so both see the wrapped text; on failure nothing is
  // queued.
  if (prepare_zokcode(text, length) != 0) {
    xpmlog(kGroup, 2708, length, text);
    return 1;
  }
  if (echo == -1) xpslog("SUBMITTING: %*s", length, text);
  else if (echo != 0) xpsout("SUBMITTING: %*s", length, text);

  // Each submission is followed by a newline in the capture file; the write results are not
  // checked.
  if (h->capture) {
    auto write = method<qk_ios_write_fn>(h->capture, QK_IOS_WRITE);
    write(h->capture, text, static_cast<uint64_t>(length), 0, 0, 0);
    write(h->capture, "\n", 1, 0, 0, 0);
  }

  // Options are applied only on an executing call; a queue-only call ignores them.
  if (execute && option_count > 0) modify_sysopts(option_count, options, h);

  // Thirteen zeroed words: xalbufs fills from the second word on, and xalstup takes the whole
  // array.
  int64_t request[13] = {};
  int32_t rc = xalbufs(h->environment, text, length, &request[1]);
  if (rc != 0) {
    xpmlog(kGroup, 2709);
    return rc;
  }
  rc = xalstup(h->environment, request);
  if (rc != 0) {
    xpmlog(kGroup, 2710);
    return rc;
  }
  // Without execute the code stays queued in the environment until a later call that executes.
  if (!execute) {
    h->state = ZSUB_QUEUED;
    return 0;
  }

  rc = xalproc(h->environment, 0);
  if (rc == 0) {
    int32_t status = 0;
    rc = xalstat(h->environment, &status);
    // Processing that returned 0 with a negative status still fails: the status becomes the
    // result.
    if (rc == 0 && status < 0) {
      xpmlog(kGroup, 2711);
      rc = status;
    }
  }
  if (rc != 0) xpmlog(kGroup, 2712);
  // Set even when execution failed.
  h->state = ZSUB_EXECUTED;
  return rc;
}

void modify_sysopts(int32_t option_count, const zsub_sysopt* options, zsub_handle* h) {
  if (!h) return;
  // Both names are 8 characters; rc starts at 1 so a value is copied only when xoptigt reports 0.
  for (const char* name : {"LINESIZE", "PAGESIZE"}) {
    int rc = 1;
    const int value = xoptigt(name, &rc);
    if (rc == 0) set_number(name, 8, 0, h, static_cast<double>(value));
  }
  // A null options array ends the loop at once, whatever option_count says.
  for (int32_t i = 0; options && i < option_count; ++i) {
    const zsub_sysopt& o = options[i];
    const int32_t length = wzstlen(o.name);
    switch (o.kind) {
      case ZSUB_OPT_NUMERIC4:
        set_number(o.name, length, 4, h, static_cast<double>(o.value.number));
        break;
      case ZSUB_OPT_NUMERIC:
        set_number(o.name, length, 0, h, static_cast<double>(o.value.number));
        break;
      case ZSUB_OPT_TEXT:
        if (xyrcset(o.name, length, nullptr, nullptr, 1, o.value.text, wzstlen(o.value.text),
                    h->environment) != 0)
          xpmlog(kGroup, 2703, o.name);
        break;
      // An unknown kind is logged as 2701 and skipped; the remaining options are still set.
      default:
        xpmlog(kGroup, 2701, o.name);
        break;
    }
  }
}

void zsubend(zsub_handle* h) {
  if (!h) return;
  // Whether another user of the task's environment remains is the
  // extension's answer; without it the environment is left as it is.
  if (qk_extension* vorlix = load_extension(U"vorlix", 6)) {
    auto query = method<qk_vorlix_query_fn>(vorlix, QK_VORLIX_TASK_QUERY);
    if (query(vorlix, current_task(), 0, 0) == 0) {
      // A processor that was running before this handle was made is not terminated; formats and
      // the environment reference still go.
      if (!h->already_active) xalterm(h->environment);
      xfrdel(h->environment, HOST_FMTREF_ALL);
      xytrdel(h->environment);
    }
    release_extension(vorlix);
  }
  // The stream is closed before its extension is released, since it was opened through that
  // extension.
  if (h->capture) zsublogclose(h);
  if (h->ioe) release_extension(h->ioe);
  // The handle goes back only to the control block's pool as it stands at this call.
  if (host_pool* pool = host_pool_of_gcb()) vmfree_handler(pool, h, 0, 4);
}

// Both accessors give null for a null handle.
void* zsub_getUSERCON(const zsub_handle* h) { return h ? h->owner : nullptr; }

host_environment* zsub_getREBID(const zsub_handle* h) { return h ? h->environment : nullptr; }

int32_t zsublogopen(zsub_handle* h, const char* part1, int32_t length1, const char* part2,
                    int32_t length2, const char* part3, int32_t length3) {
  if (!h) return 1;
  // The old file is closed first, so any later failure leaves no capture file open.
  if (h->capture) zsublogclose(h);
  // The extension is loaded once and kept across reopenings until zsubend.
  if (!h->ioe) {
    h->ioe = load_extension(U"qkioe", 5);
    if (!h->ioe) return 1;
  }

  // The three parts, one after another, as 4-byte characters in one area.
  qk_transcoder* tc = v_global_gcb_anchor->charset ? v_global_gcb_anchor->charset->transcoder : nullptr;
  if (!tc) return 1;
  auto convert = method<qk_tc_convert_fn>(tc, QK_TC_CONVERT);
  // Each part is converted into the room left after the previous ones; produced is in bytes, so /4
  // gives characters. Parts of 10, 8 and 3 single-byte characters give starts 0, 40, 72 and counts
  // 10, 8, 3.
  alignas(char32_t) unsigned char area[kCaptureArea];
  const char* parts[3] = {part1, part2, part3};
  const int32_t lengths[3] = {length1, length2, length3};
  const char32_t* starts[3];
  uint64_t characters[3];
  uint64_t used = 0;
  for (int k = 0; k < 3; ++k) {
    // A negative length, or a null part with a positive length, fails; a null part with length 0
    // is allowed.
    if (lengths[k] < 0 || (!parts[k] && lengths[k] > 0)) return 1;
    uint64_t produced = 0;
    if (convert(tc, parts[k], static_cast<uint64_t>(lengths[k]), area + used, kCaptureArea - used,
                &produced, 0) != 0)
      return 1;
    starts[k] = reinterpret_cast<const char32_t*>(area + used);
    characters[k] = produced / 4;
    used += produced;
  }

  qk_path* path = nullptr;
  uint64_t detail = 0;
  if (method<qk_ioe_build_path_fn>(h->ioe, QK_IOE_BUILD_PATH)(h->ioe, starts[0], characters[0], starts[1],
                                                               characters[1], starts[2], characters[2],
                                                               &path, &detail, 0) != 0)
    return 1;

  qk_ioe_open_params params{};
  params.access = 2;
  params.disposition = 1;
  params.buffer_size = 1024;
  params.record_format = 1;
  params.sharing = 0;
  const qk_ioe_open_options open_options{};
  int32_t status = 0;
  // The path is released after the open whatever it returned; status is not inspected.
  h->capture = method<qk_ioe_open_fn>(h->ioe, QK_IOE_OPEN)(h->ioe, path, detail, &params, &open_options, 0,
                                                          U"ZSubmit open for write", &status, 0);
  method<qk_ioe_release_path_fn>(h->ioe, QK_IOE_RELEASE_PATH)(h->ioe, path, 0);
  // Success means only that a stream came back.
  return h->capture ? 0 : 1;
}

int32_t zsublogclose(zsub_handle* h) {
  if (!h || !h->capture) return 1;
  // The stream is gone after its close whatever the close answers, so the
  // handle lets go of it either way.
  const int rc = method<qk_ios_close_fn>(h->capture, QK_IOS_CLOSE)(h->capture);
  h->capture = nullptr;
  return rc == 0 ? 0 : 1;
}
