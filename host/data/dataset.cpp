// Open data sets: opening and closing, information items, variables and the
// read cursor.  A data set is read whole into memory when it is opened and
// written whole, atomically, when an output or update data set is closed.
//
// What a step writes is kept only as the step ends: a data set it closes is
// held back (later opens in the step see the new version) and written, with
// the ones it leaves open, when the step succeeds or completes with errors;
// a step that fails leaves every data set as it was before the step.
#include "data/dataset_impl.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>

#include "core/control.h"
#include "core/handles.h"
#include "data/library.h"
#include "zok/file.h"
#include "zok/log.h"
#include "text.h"

using zok::upper;

namespace zok::data {

namespace {

std::mutex open_lock;
handle_table<ds_impl> open_sets;
face_set<host_dataset> faces;

// A data set a running step closed or deleted: its new version (or its
// removal) waits for the step's end.
struct held_back {
  host_step* step;
  std::string dir, member, key;  // key: dir and the lower-case member
  std::string display;
  bool removed = false;
  table t;
  std::string moved_to;  // a removed member renamed: the key it went to
};
std::vector<held_back> held;  // in the order the step closed them; under open_lock

// The one engine the host has: its libraries are directories of CSV files.
constexpr char kEngine[] = "CSV     ";

std::string key_of(const std::string& dir, const std::string& member) {
  return dir + "/" + zok::lower(member);
}

// The latest held-back version of a member; null when there is none.
const held_back* held_version(const std::string& dir, const std::string& member) {
  const std::string key = key_of(dir, member);
  for (auto it = held.rbegin(); it != held.rend(); ++it)
    if (it->key == key) return &*it;
  return nullptr;
}

bool member_exists(const std::string& dir, const std::string& member) {
  {
    std::lock_guard<std::mutex> g(open_lock);
    if (const held_back* h = held_version(dir, member)) return !h->removed;
  }
  return store_exists(dir, member);
}

std::string field(const char* p, size_t n) {
  std::string s(p, strnlen(p, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

bool valid_member(const std::string& m) {
  if (m.empty() || m.size() > 32) return false;
  if (!(std::isalpha(static_cast<unsigned char>(m[0])) || m[0] == '_')) return false;
  for (char c : m)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  return true;
}

// The routines of every face: a closed data set's face refuses.
int32_t read_routine(host_cursor* cursor) {
  ds_impl* d = cursor ? impl_of(cursor->ds) : nullptr;
  return d ? ds_next(d, cursor) : XO_BAD_REQUEST;
}

int32_t add_routine(host_cursor* cursor) {
  ds_impl* d = cursor ? impl_of(cursor->ds) : nullptr;
  return d ? ds_add(d, cursor) : XO_BAD_REQUEST;
}

// Whether a step that has ended keeps what it wrote.
bool keeps_output(const host_step* step) {
  return step->exit_code == 0 || (step->exit_flags & XEXIT_WITH_ERRORS) != 0;
}

bool running(const host_step* step) {
  for (const host_step* s = zok_gcb()->step; s; s = s->next)
    if (s == step) return true;
  return false;
}

void note_written(const std::string& display, const table& t) {
  xpslog("%3zThe data set %s has %lld observations and %d variables.", display.c_str(),
         static_cast<long long>(t.nobs()), static_cast<int>(t.columns.size()));
}

// Writes (or removes) a member now; 0, or a logged failure.
int32_t put_member(const std::string& dir, const std::string& member, const std::string& display,
                   const table* t) {
  std::string err;
  if (!t) {
    if (store_exists(dir, member) && store_delete(dir, member, err) != 0) {
      xpslog("%1z%s", err.c_str());
      return XO_IO_ERROR;
    }
    return XO_OK;
  }
  if (store_write(dir, member, *t, err) != 0) {
    xpslog("%1z%s", err.c_str());
    return XO_IO_ERROR;
  }
  note_written(display, *t);
  return XO_OK;
}

void release_step_sets(host_step* step);

struct registration {
  registration() { zok_step_on_end(release_step_sets); }
};

// When a step ends, the data sets it left open are closed (held back like
// the ones it closed itself), then everything held back is written when the
// step keeps its output and dropped when it failed.  Every version is
// written aside first, so that one that cannot be written (a full disk, a
// library that is read-only) fails the step before any data set is
// replaced; then all of them replace the library's versions in one change,
// all or none: a failure there fails the step too, with every data set as
// it was.
void release_step_sets(host_step* step) {
  std::vector<uint64_t> mine;
  {
    std::lock_guard<std::mutex> g(open_lock);
    open_sets.for_each([&](uint64_t h, ds_impl* d) {
      if (d->owner == step) mine.push_back(h);
    });
  }
  const bool keep = keeps_output(step);
  for (uint64_t h : mine) {
    ds_impl* d = impl_by_handle(h);
    if (!d) continue;
    if (!keep) d->writing = d->indexes_changed = false;
    xoclose(d->face, 0);
  }
  std::vector<held_back> done;
  {
    std::lock_guard<std::mutex> g(open_lock);
    auto split = std::stable_partition(held.begin(), held.end(),
                                       [&](const held_back& h) { return h.step != step; });
    std::move(split, held.end(), std::back_inserter(done));
    held.erase(split, held.end());
  }
  if (!keep) return;
  // A member the step wrote twice gets its last version.
  for (size_t i = done.size(); i-- > 0;)
    for (size_t k = 0; k < i; ++k)
      if (done[k].key == done[i].key) done[k].key.clear();
  done.erase(std::remove_if(done.begin(), done.end(), [](const held_back& h) { return h.key.empty(); }),
             done.end());
  auto fail_step = [step] {
    if (step->exit_code == 0) step->exit_code = 1;
    step->exit_flags &= ~XEXIT_WITH_ERRORS;  // nothing of it is kept
  };
  std::vector<store_change> changes(done.size());
  for (size_t i = 0; i < done.size(); ++i) {
    changes[i].dir = done[i].dir;
    changes[i].member = done[i].member;
    if (done[i].removed) continue;
    std::string err;
    if (store_prepare(done[i].dir, done[i].member, done[i].t, changes[i].version, err) != 0) {
      xpslog("%1z%s", err.c_str());
      xpslog("%1zThe data set %s cannot be written; no data set of the step has been replaced.",
             done[i].display.c_str());
      fail_step();
      return;  // the versions written aside go with `changes`
    }
  }
  std::string err;
  bool later = false;
  std::vector<std::string> warnings;
  const int rc = store_commit_step(changes, err, &later, &warnings);
  for (const std::string& w : warnings) xpslog("%2z%s", w.c_str());
  if (rc != 0) {
    xpslog("%1z%s", err.c_str());
    // Left to the next open, with a warning where a crash of the machine
    // before then may undo the step instead.
    if (later && warnings.empty())
      xpslog("%1zThe data sets of the step replace the old ones when their libraries are next opened.");
    else if (later)
      xpslog("%1zThe data sets of the step replace the old ones when their libraries are next opened, unless "
             "the machine crashes before then.");
    else
      xpslog("%1zNo data set of the step has been replaced.");
    fail_step();
    return;
  }
  for (const held_back& h : done)
    if (!h.removed) note_written(h.display, h.t);
}

}  // namespace

int step_read(const std::string& dir, const std::string& member, table& out, std::string& err) {
  {
    std::lock_guard<std::mutex> g(open_lock);
    if (const held_back* h = held_version(dir, member)) {
      if (h->removed) return 1;
      out = h->t;
      return 0;
    }
  }
  if (!store_exists(dir, member)) return 1;
  return store_read(dir, member, out, err) != 0 ? 2 : 0;
}

int step_write(const std::string& dir, const std::string& member, const std::string& display, const table& t,
               std::string& err) {
  host_step* step = zok_gcb()->step;
  if (step) {
    std::lock_guard<std::mutex> g(open_lock);
    held.push_back(held_back{step, dir, member, key_of(dir, member), display, false, t, {}});
    return 0;
  }
  return store_write(dir, member, t, err);
}

ds_impl* impl_by_handle(uint64_t handle) {
  std::lock_guard<std::mutex> g(open_lock);
  return open_sets.find(handle);
}

ds_impl* impl_of(host_dataset* ds) {
  // A data set is read row by row, each row through its face: the face a
  // thread used last is remembered until some data set is closed.
  ZOK_MEMO_TLS lookup_memo<ds_impl> last;
  const auto key = reinterpret_cast<uintptr_t>(ds);
  if (ds_impl* d = last.find(key, open_sets)) return d;
  std::lock_guard<std::mutex> g(open_lock);
  ds_impl* d = open_sets.find(faces.handle_of(ds));
  last.remember(key, d, open_sets);
  return d;
}

std::string ds_impl::display() const { return libref + "." + upper(member); }

int32_t ds_next(ds_impl* d, host_cursor* cursor) {
  if (d->by_active) return xybyget(cursor);
  if (!d->readable) return d->face->status = XO_WRONG_MODE;
  if (d->ix.in_use) return d->face->status = index_next(d, cursor);
  const int64_t next = where_next(d, d->pos + 1, d->t.nobs());
  if (next >= d->t.nobs()) {
    d->pos = d->t.nobs();
    d->current = nullptr;
    return d->face->status = XO_EOF;
  }
  ds_current(d, next, cursor);
  return d->face->status = XO_OK;
}

void ds_current(ds_impl* d, int64_t row, host_cursor* cursor) {
  const auto n = static_cast<size_t>(d->t.record_length);
  if (d->rec.size() != n) d->rec.resize(n);
  if (n) std::memcpy(d->rec.data(), d->t.row(row), n);
  d->pos = row;
  d->current = n ? d->rec.data() : nullptr;
  if (cursor) {
    cursor->record = d->rec.data();
    cursor->obs = row + 1;
  }
}

namespace {

// Room for the observations the writer said it will add, once the record
// length is fixed, so that appending them never moves the rows.  The room
// at least doubles when it grows, so that writers who announce their rows
// a group at a time still move them only a logarithmic number of times.
// It is only a hint: a count too large to hold is left to grow as rows come.
void reserve_rows(ds_impl* d) {
  const int64_t len = d->t.record_length, more = d->expected_adds;
  auto& rows = d->t.rows;
  if (len <= 0 || more <= 0 || more > (INT64_MAX / 2 - static_cast<int64_t>(rows.size())) / len)
    return;
  d->expected_adds = 0;
  const size_t want = rows.size() + static_cast<size_t>(more * len);
  if (want <= rows.capacity()) return;
  try {
    rows.reserve(std::max(want, 2 * rows.capacity()));
  } catch (const std::exception&) {
    // no room at once: the rows grow as they come
  }
}

}  // namespace

int32_t ds_add(ds_impl* d, host_cursor* cursor) {
  if (!d->writing) return d->face->status = XO_WRONG_MODE;
  if (!d->laid_out) {
    d->t.layout();
    d->laid_out = true;
    reserve_rows(d);
  }
  const unsigned char* rec = cursor->record ? cursor->record : d->out_record.data();
  if (!cursor->record && d->out_record.size() != static_cast<size_t>(d->t.record_length))
    return d->face->status = XO_BAD_REQUEST;
  d->t.rows.insert(d->t.rows.end(), rec, rec + d->t.record_length);
  d->dirty = true;
  return d->face->status = XO_OK;
}

int column_index(const table& t, const char* name, int len) {
  std::string_view n(name, static_cast<size_t>(len));
  while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
  return t.names.find(t.columns, n);
}

namespace {

// The directory and the file name of a path; false when it ends in "/".
bool split_path(const std::string& path, std::string& dir, std::string& file) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    dir = ".";
    file = path;
  } else {
    dir = slash == 0 ? "/" : path.substr(0, slash);
    file = path.substr(slash + 1);
  }
  return !file.empty();
}

// The member whose file (as the store names it) `file` is, and which of its
// files; false for any other file.
bool member_file(const std::string& file, std::string& member, store_file& which) {
  for (store_file w : {store_file::records, store_file::sidecar}) {
    const std::string suffix = store_file_name("x", w).substr(1);
    if (file.size() <= suffix.size() ||
        file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    member = file.substr(0, file.size() - suffix.size());
    which = w;
    return store_valid_name(member) && store_file_name(member, w) == file;
  }
  return false;
}

bool same_dir(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

bool held_rename(const std::string& old_path, const std::string& new_path, int32_t* status) {
  host_step* step = zok_gcb()->step;
  if (!step || !running(step)) return false;
  std::string old_dir, old_file, new_dir, new_file, from, to;
  store_file from_kind, to_kind;
  if (!split_path(old_path, old_dir, old_file) || !split_path(new_path, new_dir, new_file) ||
      !member_file(old_file, from, from_kind) || !member_file(new_file, to, to_kind) ||
      from_kind != to_kind || !same_dir(old_dir, new_dir))
    return false;
  std::lock_guard<std::mutex> g(open_lock);
  const held_back* src = nullptr;
  const held_back* dst = nullptr;
  for (auto it = held.rbegin(); it != held.rend() && (!src || !dst); ++it) {
    const bool is_from = !src && upper(it->member) == upper(from);
    const bool is_to = !dst && upper(it->member) == upper(to);
    if (!(is_from || is_to) || !same_dir(it->dir, old_dir)) continue;
    if (is_from) src = &*it;
    if (is_to) dst = &*it;
  }
  if (!src) return false;  // on the disk as it is: the caller renames the file
  if (src->removed) {
    // A rename of either file moved the member whole, its other file with it:
    // renaming that one too, to where the member went, is already done.
    const bool gone_there = dst && !dst->removed &&
                            (from_kind == store_file::sidecar || src->moved_to == dst->key);
    *status = gone_there ? XX_OK : XX_NOT_FOUND;
    return true;
  }
  const std::string libref = src->display.substr(0, src->display.find('.'));
  held_back moved{step, src->dir, to, key_of(src->dir, to), libref + "." + upper(to), false, src->t,
                  {}};
  held_back gone{step, src->dir, from, key_of(src->dir, from), src->display, true, {},
                 key_of(src->dir, to)};
  held.push_back(std::move(moved));  // src may move: it is not used from here on
  held.push_back(std::move(gone));
  *status = XX_OK;
  return true;
}

}  // namespace zok::data

using namespace zok::data;

int32_t xoopen(host_dataset** out, const host_open_request* rq) {
  static registration once;
  if (!out || !rq) return XO_BAD_REQUEST;
  *out = nullptr;
  std::string libref = upper(field(rq->libref, sizeof rq->libref));
  if (libref.empty()) libref = "WORK";
  int mlen = std::clamp<int>(rq->member_len, 0, 32);
  std::string member = field(rq->member, static_cast<size_t>(mlen));
  std::string memtype = upper(field(rq->memtype, sizeof rq->memtype));
  if (!memtype.empty() && memtype != "DATA") return XO_NOT_FOUND;
  if (!valid_member(member)) {
    xpslog("%1zInvalid data set name %v.%v.", libref.c_str(), member.c_str());
    return XO_BAD_REQUEST;
  }
  const char* dir = zok_libpath(libref.c_str());
  if (!dir) {
    xpslog("%1zLibref %v is not assigned.", libref.c_str());
    return XO_NO_LIBRARY;
  }
  auto d = std::make_unique<ds_impl>();
  d->libref = libref;
  d->member = member;
  d->dir = dir;
  d->mode = rq->mode;
  d->owner = zok_gcb()->step;

  bool output = (rq->mode & XO_OUTPUT) && (rq->mode & XO_UPDATE) != XO_UPDATE;
  bool update = (rq->mode & XO_UPDATE) == XO_UPDATE;
  if (rq->where && (output || rq->where_option != 0)) return XO_BAD_REQUEST;
  if (output) {
    // Two outputs open at once on one member would each write it whole when
    // closed, and only the one closed last would be kept: the second open is
    // refused before anything is written.
    bool taken = false;
    {
      const std::string key = key_of(d->dir, member);
      std::lock_guard<std::mutex> g(open_lock);
      open_sets.for_each([&](uint64_t, ds_impl* o) {
        if (o->writing && key_of(o->dir, o->member) == key) taken = true;
      });
    }
    if (taken) {
      xpslog("%1zThe data set %s.%s is already open for output: one data set cannot be written "
             "through two outputs.",
             libref.c_str(), upper(member).c_str());
      return XO_IN_USE;
    }
    d->writing = true;
    d->readable = false;
    int llen = std::clamp<int>(rq->label_len, 0, 256);
    d->t.label = std::string(rq->label, static_cast<size_t>(llen));
    d->t.type = field(rq->type, sizeof rq->type);
  } else {
    // A version a running step holds back is the one its later opens see.
    bool held_here = false, removed = false;
    {
      std::lock_guard<std::mutex> g(open_lock);
      if (const held_back* h = held_version(d->dir, member)) {
        held_here = true;
        removed = h->removed;
        if (!removed) d->t = h->t;
      }
    }
    if (removed || (!held_here && !store_exists(d->dir, member))) {
      // A name that stands for a FIFO or a directory, or a library closed
      // to the user, is no missing member: saying so would send the user
      // looking for a file that is there.
      std::string why;
      if (!removed && store_unreadable(d->dir, member, why)) {
        xpslog("%1z%s", why.c_str());
        return XO_IO_ERROR;
      }
      if (!(rq->mode & XO_QUIET))
        xpslog("%1zFile %s.%s.DATA does not exist.", libref.c_str(), upper(member).c_str());
      return XO_NOT_FOUND;
    }
    std::string err;
    if (!held_here && store_read(d->dir, member, d->t, err) != 0) {
      xpslog("%1z%s", err.c_str());
      return XO_IO_ERROR;
    }
    d->plain_csv = !held_here && d->t.plain_csv;
    d->readable = true;
    d->writing = update;
    d->laid_out = true;
  }
  ds_impl* p = d.get();
  {
    std::lock_guard<std::mutex> g(open_lock);
    p->self = open_sets.add(std::move(d));
    p->face = faces.make(p->self);
    p->face->read = read_routine;
    p->face->add = add_routine;
  }
  index_open(p);
  if (rq->where) {
    // Stacked as xowpush stacks a clause; one the data set cannot take
    // fails the open and stays the caller's.
    const int32_t rc = xowpush(p->face, rq->where, 2);
    if (rc != XO_OK) {
      xoclose(p->face, XO_CLOSE_DISCARD);
      return rc;
    }
  }
  *out = p->face;
  return XO_OK;
}

int32_t xoclose(host_dataset* ds, int del) {
  // The face is looked up before it is used, so closing one twice is refused.
  std::unique_ptr<ds_impl> d;
  {
    std::lock_guard<std::mutex> g(open_lock);
    d = open_sets.remove(faces.handle_of(ds));
  }
  if (!d) return XO_BAD_REQUEST;
  for (uint64_t m : d->getmaps) delete_getmap(m);
  for (uint64_t m : d->putmaps) delete_putmap(m);
  index_close(d.get());
  if (del == XO_CLOSE_DISCARD) return XO_OK;  // the library keeps what it held
  if (!del && !d->writing && !d->indexes_changed) return XO_OK;
  if (!d->laid_out) d->t.layout();
  const table* version = del ? nullptr : &d->t;
  if (d->owner && running(d->owner)) {
    std::lock_guard<std::mutex> g(open_lock);
    held_back h{d->owner, d->dir, d->member, key_of(d->dir, d->member), d->display(), del != 0,
                {}, {}};
    if (version) h.t = std::move(d->t);
    held.push_back(std::move(h));
    return XO_OK;
  }
  return put_member(d->dir, d->member, d->display(), version);
}

int32_t xoreopn(host_dataset* ds, uint32_t flags) {
  ds_impl* d = impl_of(ds);
  if (!d) return XO_BAD_REQUEST;
  if (flags == 2) flags = XO_UPDATE;
  if ((flags & XO_UPDATE) == XO_UPDATE) {
    d->readable = true;
    d->writing = true;
  } else if (flags & XO_INPUT) {
    if (d->writing && !d->laid_out) {
      d->t.layout();
      d->laid_out = true;
    }
    d->readable = true;
  } else {
    return XO_BAD_REQUEST;
  }
  d->pos = -1;
  d->current = nullptr;
  d->by_active = false;
  index_rewind(d);
  return d->face->status = XO_OK;
}

int32_t xoinfo(host_dataset* ds, int item, void* buffer) {
  ds_impl* d = impl_of(ds);
  if (!d || !buffer) return XO_BAD_REQUEST;
  switch (item) {
    case XO_INFO_ATTR: {
      auto* a = static_cast<host_ds_attr*>(buffer);
      std::memcpy(a->memtype, "DATA    ", 8);
      a->nobs = d->t.nobs();
      a->record_length = d->t.record_length;
      a->flags = d->plain_csv ? uint32_t{XO_ATTR_PLAIN_CSV} : 0u;
      return XO_OK;
    }
    case XO_INFO_NOBS:
    case XO_INFO_NOBS2:
      *static_cast<int64_t*>(buffer) = d->t.nobs();
      return XO_OK;
    case XO_INFO_RID:
      *static_cast<int32_t*>(buffer) = 8;
      return XO_OK;
    case XO_INFO_LIBNAME: {
      char* p = static_cast<char*>(buffer);
      std::memset(p, ' ', 8);
      std::memcpy(p, d->libref.data(), std::min<size_t>(8, d->libref.size()));
      return XO_OK;
    }
    case XO_INFO_MEMBER: {
      auto* p = static_cast<host_name_part*>(buffer);
      std::string m = upper(d->member);
      p->len = static_cast<int16_t>(m.size());
      std::memset(p->text, ' ', sizeof p->text);
      std::memcpy(p->text, m.data(), m.size());
      return XO_OK;
    }
    case XO_INFO_LABEL: {
      auto* len = static_cast<int16_t*>(buffer);
      char* text = static_cast<char*>(buffer) + 2;
      size_t n = std::min<size_t>(256, d->t.label.size());
      *len = static_cast<int16_t>(n);
      std::memset(text, ' ', 256);
      std::memcpy(text, d->t.label.data(), n);
      return XO_OK;
    }
    case XO_INFO_REREAD:
    case XO_INFO_RANDOM:
      *static_cast<int32_t*>(buffer) = 1;
      return XO_OK;
    case XO_INFO_EXPECT:
      if (!d->writing) return XO_WRONG_MODE;
      d->expected_adds = *static_cast<const int64_t*>(buffer);
      if (d->laid_out) reserve_rows(d);
      return XO_OK;
    case XO_INFO_SETTYPE:
      if (!d->writing) return XO_WRONG_MODE;
      d->t.type = field(static_cast<const char*>(buffer), 8);
      return XO_OK;
    case XO_INFO_NVARS:
      *static_cast<int32_t*>(buffer) = static_cast<int32_t>(d->t.columns.size());
      return XO_OK;
    default:
      return XO_BAD_REQUEST;
  }
}

int32_t xvallvr(host_dataset* ds, int32_t* count) {
  ds_impl* d = impl_of(ds);
  if (!d || !count) return XO_BAD_REQUEST;
  *count = static_cast<int32_t>(d->t.columns.size());
  return XO_OK;
}

int32_t xvfind(host_dataset* ds, const char* name, int len, int32_t* number, int) {
  ds_impl* d = impl_of(ds);
  if (!d || !name || len <= 0 || !number) return XO_BAD_REQUEST;
  int i = column_index(d->t, name, len);
  if (i < 0) return XO_BAD_VAR;
  *number = i + 1;
  return XO_OK;
}

int32_t xvname(host_dataset* ds, int32_t number, host_var_attr* attr) {
  ds_impl* d = impl_of(ds);
  if (!d || !attr || number < 1 || number > static_cast<int32_t>(d->t.columns.size()))
    return XO_BAD_VAR;
  if (!d->laid_out) d->t.layout();
  const column& c = d->t.columns[static_cast<size_t>(number - 1)];
  std::memset(attr, 0, sizeof *attr);
  attr->number = number;
  attr->offset = c.offset;
  attr->length = c.length;
  attr->type = static_cast<uint8_t>(c.type);
  attr->name = c.name.c_str();
  attr->name_len = static_cast<int16_t>(c.name.size());
  attr->label = c.label.c_str();
  attr->label_len = static_cast<int16_t>(c.label.size());
  split_format(c.format, attr->format, attr->format_len, attr->format_width,
               attr->format_decimals);
  split_format(c.informat, attr->informat, attr->informat_len, attr->informat_width,
               attr->informat_decimals);
  return XO_OK;
}

int32_t xvtypwhy(host_dataset* ds, int32_t number, char* buf, int32_t cap) {
  ds_impl* d = impl_of(ds);
  if (!d || !buf || cap <= 0 || number < 1 || number > static_cast<int32_t>(d->t.columns.size()))
    return XO_BAD_REQUEST;
  const column& c = d->t.columns[static_cast<size_t>(number - 1)];
  const std::string& why = c.type == VAR_CHAR ? c.why_character : std::string();
  const size_t n = std::min(why.size(), static_cast<size_t>(cap) - 1);
  std::memcpy(buf, why.data(), n);
  buf[n] = '\0';
  return static_cast<int32_t>(n);
}

int32_t xvnamei(host_var_attr* attr) {
  if (!attr) return XO_BAD_REQUEST;
  std::memset(attr, 0, sizeof *attr);
  attr->type = VAR_NUM;
  attr->length = 8;
  return XO_OK;
}

int32_t xvsele(host_dataset* ds, void*) { return impl_of(ds) ? XO_OK : XO_BAD_REQUEST; }

int32_t xopnt(host_cursor* cursor) {
  if (!cursor) return XO_BAD_REQUEST;
  ds_impl* d = impl_of(cursor->ds);
  if (!d || !d->readable) return XO_WRONG_MODE;
  int64_t n = d->t.nobs();
  int64_t to;
  switch (cursor->op) {
    case XO_OP_FIRST:
      // Rewind: the next read gives the first observation (of the range,
      // when reads go through an index).
      d->pos = -1;
      d->current = nullptr;
      d->by_active = false;
      index_rewind(d);
      return d->face->status = XO_OK;
    case XO_OP_NOTE:
      // Like a rewind, positioning at a note readies the next read to give
      // the noted observation itself.
      if (!cursor->note) return XO_BAD_REQUEST;
      std::memcpy(&to, cursor->note, sizeof to);
      if (to < 0 || to >= n || !where_selects(d, to)) return d->face->status = XO_EOF;
      d->pos = to - 1;
      d->current = nullptr;
      d->by_active = false;
      return d->face->status = XO_OK;
    case XO_OP_LAST:
      if (d->ix.in_use) return d->face->status = index_last(d, cursor);
      to = where_prev(d, n);
      break;
    case XO_OP_OBS:
      to = cursor->obs - 1;
      break;
    default:
      return XO_BAD_REQUEST;
  }
  if (to < 0 || to >= n || !where_selects(d, to)) return d->face->status = XO_EOF;
  ds_current(d, to, cursor);
  index_seen(d, to);
  return d->face->status = XO_OK;
}

int32_t xoget(host_cursor* cursor) { return read_routine(cursor); }

int32_t xonote(host_cursor* cursor) {
  if (!cursor || !cursor->note) return XO_BAD_REQUEST;
  ds_impl* d = impl_of(cursor->ds);
  if (!d || !d->current) return XO_BAD_REQUEST;
  std::memset(cursor->note, 0, 48);
  std::memcpy(cursor->note, &d->pos, sizeof d->pos);
  return XO_OK;
}

int32_t xofprc(host_cursor* cursor, int32_t status, int) {
  if (cursor && cursor->ds) cursor->ds->pending = 0;
  return status;
}

int32_t znamdiv(int, const char* text, int len, void*, int parts, host_name_part* libref,
                host_name_part* member) {
  if (!text || len <= 0 || !member || (parts >= 2 && !libref)) return XO_BAD_REQUEST;
  std::string s = field(text, static_cast<size_t>(len));
  std::string lib, mem = s;
  size_t dot = s.find('.');
  if (dot != std::string::npos) {
    lib = field(s.data(), dot);
    mem = field(s.data() + dot + 1, s.size() - dot - 1);
    if (parts < 2 || mem.find('.') != std::string::npos) return XO_BAD_REQUEST;
  }
  if (lib.size() > 8 || mem.empty() || mem.size() > 32) return XO_BAD_REQUEST;
  if (libref) {
    libref->len = static_cast<int16_t>(lib.size());
    std::memset(libref->text, ' ', sizeof libref->text);
    std::memcpy(libref->text, lib.data(), lib.size());
  }
  member->len = static_cast<int16_t>(mem.size());
  std::memset(member->text, ' ', sizeof member->text);
  std::memcpy(member->text, mem.data(), mem.size());
  return XO_OK;
}

int32_t xhlinf2(void*, host_libinfo* info) {
  if (!info) return XO_BAD_REQUEST;
  std::string name = upper(field(info->libref, sizeof info->libref));
  const char* path = zok_libpath(name.c_str());
  if (!path) return XO_NO_LIBRARY;
  // The libref as the host knows it: upper case, blank-padded.
  if (name.empty()) name = "WORK";
  std::memset(info->libref, ' ', sizeof info->libref);
  std::memcpy(info->libref, name.data(), std::min(name.size(), sizeof info->libref));
  std::memcpy(info->engine, kEngine, 8);
  info->path = path;
  info->path_len = static_cast<int32_t>(std::strlen(path));
  return XO_OK;
}

int32_t xhlnxt2(void* task, host_libinfo* info) {
  if (!info) return XO_BAD_REQUEST;
  const std::string prev = field(info->libref, sizeof info->libref);
  char next[9];
  // A library deassigned between the two calls is passed over.
  while (zok_libnext(prev.c_str(), next)) {
    std::memset(info->libref, ' ', sizeof info->libref);
    std::memcpy(info->libref, next, std::strlen(next));
    if (xhlinf2(task, info) == XO_OK) return XO_OK;
  }
  return XO_EOF;
}

int32_t xhlasn2(void*, const char* libref, const char* path, int32_t path_len, const char* engine) {
  if (!libref) return XO_BAD_REQUEST;
  const std::string name = upper(field(libref, 8));
  if (!zok_libname_valid(name.c_str()) || name == "WORK") return XO_BAD_REQUEST;
  if (engine && engine[0] != ' ' && engine[0] != '\0' &&
      upper(field(engine, 8)) != field(kEngine, 8))
    return XO_BAD_ENGINE;
  if (!path || path_len <= 0 || path_len > 4095) return XX_BAD_PATH;
  const std::string dir(path, static_cast<size_t>(path_len));
  if (dir.find('\0') != std::string::npos) return XX_BAD_PATH;
  char err[256];
  switch (zok_libname(name.c_str(), dir.c_str(), err, sizeof err)) {
    case 0: return XO_OK;
    case 2: return XX_NOT_FOUND;
    default: return XO_BAD_REQUEST;
  }
}

int32_t xhldas2(void*, const char* libref) {
  if (!libref) return XO_BAD_REQUEST;
  const std::string name = field(libref, 8);
  if (name.empty()) return XO_BAD_REQUEST;
  switch (zok_libname_clear(name.c_str())) {
    case 0: return XO_OK;
    case 1: return XO_NO_LIBRARY;
    default: return XO_BAD_REQUEST;  // WORK stays
  }
}

int32_t xdfxst2(void*, const host_member_request* rq) {
  if (!rq) return XO_BAD_REQUEST;
  std::string memtype = upper(field(rq->memtype, sizeof rq->memtype));
  if (!memtype.empty() && memtype != "DATA") return XO_NOT_FOUND;
  const char* dir = zok_libpath(field(rq->libref, sizeof rq->libref).c_str());
  if (!dir) return XO_NO_LIBRARY;
  std::string member = field(rq->member, static_cast<size_t>(std::clamp<int>(rq->member_len, 0, 32)));
  if (!valid_member(member)) return XO_BAD_REQUEST;
  return member_exists(dir, member) ? XO_OK : XO_NOT_FOUND;
}

int64_t zok_datasets_open(void) {
  std::lock_guard<std::mutex> g(open_lock);
  return static_cast<int64_t>(open_sets.size());
}
