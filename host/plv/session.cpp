// The output session: who owns the objects and texts, what a step leaves open,
// and the report written at the end.
#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <unistd.h>

#include "core/control.h"
#include "log/engine.h"
#include "plv/internal.h"
#include "zok/log.h"

namespace zok::plv {

session& the_session() {
  static session* s = new session;  // never destroyed: steps may end during exit
  return *s;
}

host_step* current_step() {
  host_gcb* g = zok_gcb();
  return g ? g->step : nullptr;
}

object* find_object(session& s, const plv_object* p) {
  return s.objects.find(s.faces.handle_of(p));
}

text_object* find_text(session& s, const plv_text* p) {
  return s.texts.find(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}

int64_t fail(int32_t status, const std::string& what) {
  xpslog("%1zOutput delivery: %s", clean_utf8(what).c_str());
  return static_cast<int64_t>(status);
}

void report_part(session& s, const object* o, std::string html) {
  if (!s.report || !o || o->section < 0 || o->section >= static_cast<int64_t>(s.sections.size()))
    return;
  s.sections[static_cast<size_t>(o->section)].parts.push_back(std::move(html));
}

thread_local bool rendering_listing = false;

namespace {

// Lines of the listing waiting for the report.  They have a lock of their
// own: the print engine hands them over with its lock held, and a thread
// that prints under the session's lock takes the engine's after it.
std::mutex listing_lock;
std::vector<std::string> listing_lines;

void observe_print(const char* line, size_t len) {
  if (rendering_listing) return;
  session& s = the_session();
  if (!s.report) return;
  std::lock_guard<std::mutex> g(listing_lock);
  listing_lines.emplace_back(line, len);
}

}  // namespace

void flush_listing(session& s) {
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> g(listing_lock);
    lines.swap(listing_lines);
  }
  if (!s.report || lines.empty()) return;
  // Blank lines at either end say nothing in the report.
  size_t from = 0, to = lines.size();
  auto blank = [](const std::string& l) { return l.find_first_not_of(" \f") == std::string::npos; };
  while (from < to && blank(lines[from])) ++from;
  while (to > from && blank(lines[to - 1])) --to;
  if (from == to) return;
  std::string html = "<pre class=\"listing\">";
  for (size_t k = from; k < to; ++k) html += xml_escape(clean_utf8(lines[k])) + "\n";
  html += "</pre>\n";
  if (s.sections.empty() || s.sections.back().step_serial != s.step_serial) {
    section sec;
    host_step* step = current_step();
    sec.step_name = step ? step->name : "";
    sec.step_serial = s.step_serial;
    s.sections.push_back(std::move(sec));
  }
  s.sections.back().parts.push_back(std::move(html));
}

namespace {

// Objects a step leaves open are accepted: open groups are closed, and data
// and factoid objects whose rows never ended are recorded as ended by the
// step.  Their rows were not asked to be shown, so nothing is rendered.
void accept_open(session& s, object* o, const char* how) {
  switch (o->k) {
    case kind::group:
      if (o->open) close_open_group(s, o, how);
      break;
    case kind::data:
    case kind::factoid:
      if (!o->rows_done)
        s.log.write({{"rec", "end"},
                     {"object", o->id},
                     {"rows", o->k == kind::factoid ? static_cast<int64_t>(o->facts.size()) : o->nrows},
                     {"by", how}});
      break;
    case kind::instance:
      if (!o->closed) s.log.write({{"rec", "close"}, {"instance", o->id}, {"by", how}});
      break;
    default:
      break;
  }
}

bool owned_by(host_step* owner, host_step* step, bool all) { return all || owner == step; }

void release(session& s, host_step* step, bool all, const char* how) {
  // Groups first, innermost last opened first, so the report's sections nest.
  for (size_t k = 0; k < s.groups.size(); ++k)
    if (owned_by(s.groups[k]->step, step, all)) {
      close_open_group(s, s.groups[k], how);
      break;
    }
  std::vector<object*> mine;
  s.objects.for_each([&](uint64_t, object* o) {
    if (owned_by(o->step, step, all)) mine.push_back(o);
  });
  std::sort(mine.begin(), mine.end(), [](const object* a, const object* b) { return a->id < b->id; });
  for (object* o : mine) accept_open(s, o, how);
  // Their handles (and faces) go stale: a module that kept one is refused.
  for (object* o : mine) {
    if (o->handle) s.handles.erase(o->handle);
    s.objects.remove(o->self);
  }
  std::vector<uint64_t> texts;
  s.texts.for_each([&](uint64_t h, text_object* t) {
    if (owned_by(t->step, step, all)) texts.push_back(h);
  });
  for (uint64_t h : texts) s.texts.remove(h);
}

void on_step_end(host_step* step) {
  session& s = the_session();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  try {
    flush_listing(s);
    ++s.step_serial;
    release(s, step, false, "step");
    if (s.log.active())
      s.log.write({{"rec", "step"}, {"name", step ? step->name : ""}, {"code", step ? step->exit_code : 0}});
    s.log.flush();
  } catch (const std::exception&) {
    // Releasing goes on at the session's end.
  }
}

const char kStyle[] =
    "body{font-family:sans-serif;margin:1.5em;color:#111;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.2em;margin-top:1.5em}h3{font-size:1.05em}"
    "section.step{border-top:1px solid #999;margin-top:1em}"
    "table.plv{border-collapse:collapse;margin:0.5em 0 1.5em}"
    "table.plv caption{font-weight:bold;text-align:left;padding:0.3em 0}"
    "table.plv th,table.plv td{border:1px solid #bbb;padding:2px 8px;vertical-align:top}"
    "table.plv th{background:#eef;text-align:left}"
    "table.plv td.r{text-align:right;font-variant-numeric:tabular-nums}"
    "p.byline{font-weight:bold;margin:1.2em 0 0.4em;padding-bottom:0.2em;border-bottom:1px solid #ccc}"
    "figure{margin:1em 0}figcaption{font-size:0.9em;color:#333}figcaption .byline{font-weight:bold}"
    "figure svg{max-width:100%;height:auto;display:block}"
    "pre.listing{font-size:0.9em;background:#f7f7f7;padding:0.5em;overflow-x:auto}";

std::string report_html(const session& s) {
  std::string h =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>zok report</title>\n<style>";
  h += kStyle;
  h += "</style>\n</head>\n<body>\n<h1>zok report</h1>\n";
  bool any = false;
  for (const section& sec : s.sections) {
    if (sec.parts.empty()) continue;
    any = true;
    h += "<section class=\"step\">\n";
    if (!sec.step_name.empty()) h += "<p class=\"step\">" + xml_escape(sec.step_name) + "</p>\n";
    for (const std::string& p : sec.parts) h += p;
    for (int k = 0; k < sec.open_groups; ++k) h += "</section>\n";
    h += "</section>\n";
  }
  if (!any) h += "<p>No output.</p>\n";
  h += "</body>\n</html>\n";
  return h;
}

// Written to a temporary file and renamed, so a report is whole or absent.
// The file is written with write(2), not a stream, so that a failure keeps
// the system's reason (a full disk, a quota) for the message.
bool write_report(const session& s, std::string* err) {
  std::string path = s.out_dir + "/report.html";
  std::string tmp = path + ".tmp";
  {
    const std::string html = report_html(s);  // before the open: nothing is left open if it throws
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      *err = tmp + ": " + std::strerror(errno);
      return false;
    }
    int e = 0;
    for (size_t done = 0; done < html.size();) {
      const ssize_t n = ::write(fd, html.data() + done, html.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        e = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
    // A file system may report a write it could not keep only at the close.
    if (::close(fd) != 0 && e == 0 && errno != EINTR) e = errno;
    if (e != 0) {
      *err = tmp + ": " + std::strerror(e);
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    *err = path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

void reset(session& s) {
  s.report = false;
  s.out_dir.clear();
  s.sections.clear();
  s.groups.clear();
}

int end_session(session& s) {
  int rc = 0;
  release(s, nullptr, true, "session");
  std::string err;
  if (s.report && !write_report(s, &err)) {
    xpslog("%1zThe report could not be written: %s", err.c_str());
    rc = 1;
  }
  s.log.write({{"rec", "session"}, {"event", "end"}});
  if (!s.log.close(&err)) {
    xpslog("%1z%s", err.c_str());
    rc = 1;
  }
  reset(s);
  return rc;
}

}  // namespace

void ensure_step_hook() {
  static std::once_flag once;
  std::call_once(once, [] {
    zok_step_on_end(on_step_end);
    zok::log::print_observer(observe_print);
  });
}

void release_owned(session& s, host_step* step, const char* how) { release(s, step, false, how); }

}  // namespace zok::plv

using namespace zok::plv;

int zok_plv_session_begin(const char* out_dir, const char* transcript_path) {
  session& s = the_session();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  try {
    ensure_step_hook();
    end_session(s);
    if (transcript_path && *transcript_path) {
      std::string err;
      if (!s.log.open(transcript_path, &err)) {
        xpslog("%1zThe transcript cannot be opened: %s", err.c_str());
        return 1;
      }
    }
    if (out_dir && *out_dir) {
      s.report = true;
      s.out_dir = out_dir;
    }
    s.log.write({{"rec", "session"}, {"event", "begin"}, {"report", s.report}});
    return 0;
  } catch (const std::bad_alloc&) {
    xpslog("%1zOut of memory starting output delivery.");
    return 1;
  }
}

int zok_plv_session_end(void) {
  session& s = the_session();
  std::lock_guard<std::recursive_mutex> g(s.lock);
  try {
    return end_session(s);
  } catch (const std::bad_alloc&) {
    xpslog("%1zOut of memory ending output delivery.");
    reset(s);
    return 1;
  }
}
