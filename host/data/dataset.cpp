// Open data sets: opening and closing, information items, variables and the
// read cursor.  A data set is read whole into memory when it is opened and
// written whole, atomically, when an output or update data set is closed.
#include "data/dataset_impl.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <set>

#include "core/control.h"
#include "data/library.h"
#include "zok/log.h"

namespace zok::data {

namespace {

std::mutex open_lock;
std::set<ds_impl*> open_sets;

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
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

int32_t read_routine(host_cursor* cursor) {
  if (!cursor || !cursor->ds) return XO_BAD_REQUEST;
  return ds_next(impl_of(cursor->ds), cursor);
}

int32_t add_routine(host_cursor* cursor) {
  if (!cursor || !cursor->ds) return XO_BAD_REQUEST;
  return ds_add(impl_of(cursor->ds), cursor);
}

void release_step_sets(host_step* step);

struct registration {
  registration() { zok_step_on_end(release_step_sets); }
};

// Data sets a step leaves open are closed when it ends: written when the
// step succeeded, dropped when it failed, so a failed step never replaces a
// data set with a partial one.
void release_step_sets(host_step* step) {
  std::vector<ds_impl*> mine;
  {
    std::lock_guard<std::mutex> g(open_lock);
    for (ds_impl* d : open_sets)
      if (d->owner == step) mine.push_back(d);
  }
  for (ds_impl* d : mine) {
    if (step->exit_code != 0) d->writing = false;
    xoclose(&d->pub, 0);
  }
}

}  // namespace

ds_impl* impl_of(host_dataset* ds) { return ds ? static_cast<ds_impl*>(ds->impl) : nullptr; }

std::string ds_impl::display() const { return libref + "." + upper(member); }

int32_t ds_next(ds_impl* d, host_cursor* cursor) {
  if (d->by_active) return xybyget(cursor);
  if (!d->readable) return d->pub.status = XO_WRONG_MODE;
  const int64_t next = where_next(d, d->pos + 1, d->t.nobs());
  if (next >= d->t.nobs()) {
    d->pos = d->t.nobs();
    d->current = nullptr;
    return d->pub.status = XO_EOF;
  }
  d->pos = next;
  d->current = d->t.row(d->pos);
  cursor->record = const_cast<unsigned char*>(d->current);
  cursor->obs = d->pos + 1;
  return d->pub.status = XO_OK;
}

int32_t ds_add(ds_impl* d, host_cursor* cursor) {
  if (!d->writing) return d->pub.status = XO_WRONG_MODE;
  if (!d->laid_out) {
    d->t.layout();
    d->laid_out = true;
  }
  const unsigned char* rec = cursor->record ? cursor->record : d->out_record.data();
  if (!cursor->record && d->out_record.size() != static_cast<size_t>(d->t.record_length))
    return d->pub.status = XO_BAD_REQUEST;
  d->t.rows.insert(d->t.rows.end(), rec, rec + d->t.record_length);
  d->dirty = true;
  return d->pub.status = XO_OK;
}

int column_index(const table& t, const char* name, int len) {
  std::string n = upper(std::string(name, static_cast<size_t>(len)));
  while (!n.empty() && n.back() == ' ') n.pop_back();
  for (size_t i = 0; i < t.columns.size(); ++i)
    if (upper(t.columns[i].name) == n) return static_cast<int>(i);
  return -1;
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
    xpslog("%1zInvalid data set name %s.%s.", libref.c_str(), member.c_str());
    return XO_BAD_REQUEST;
  }
  const char* dir = zok_libpath(libref.c_str());
  if (!dir) {
    xpslog("%1zLibref %s is not assigned.", libref.c_str());
    return XO_NO_LIBRARY;
  }
  auto* d = new (std::nothrow) ds_impl{};
  if (!d) return XO_NO_MEMORY;
  d->pub.read = read_routine;
  d->pub.add = add_routine;
  d->pub.impl = d;
  d->libref = libref;
  d->member = member;
  d->dir = dir;
  d->mode = rq->mode;
  d->owner = zok_gcb()->step;

  bool output = (rq->mode & XO_OUTPUT) && (rq->mode & XO_UPDATE) != XO_UPDATE;
  bool update = (rq->mode & XO_UPDATE) == XO_UPDATE;
  if (output) {
    d->writing = true;
    d->readable = false;
    int llen = std::clamp<int>(rq->label_len, 0, 256);
    d->t.label = std::string(rq->label, static_cast<size_t>(llen));
    d->t.type = field(rq->type, sizeof rq->type);
  } else {
    std::string err;
    if (!store_exists(d->dir, member)) {
      xpslog("%1zFile %s.%s.DATA does not exist.", libref.c_str(), upper(member).c_str());
      delete d;
      return XO_NOT_FOUND;
    }
    if (store_read(d->dir, member, d->t, err) != 0) {
      xpslog("%1z%s", err.c_str());
      delete d;
      return XO_IO_ERROR;
    }
    d->readable = true;
    d->writing = update;
    d->laid_out = true;
  }
  {
    std::lock_guard<std::mutex> g(open_lock);
    open_sets.insert(d);
  }
  *out = &d->pub;
  return XO_OK;
}

int32_t xoclose(host_dataset* ds, int del) {
  // The handle is looked up before it is used, so closing one twice is
  // refused rather than touching freed memory.
  ds_impl* d = nullptr;
  {
    std::lock_guard<std::mutex> g(open_lock);
    for (ds_impl* o : open_sets)
      if (&o->pub == ds) d = o;
    if (!d) return XO_BAD_REQUEST;
    open_sets.erase(d);
  }
  int32_t rc = XO_OK;
  std::string err;
  if (del == XO_CLOSE_DISCARD) {
    // Pending output is dropped; whatever the library held stays as it was.
  } else if (del) {
    if (store_exists(d->dir, d->member) && store_delete(d->dir, d->member, err) != 0) {
      xpslog("%1z%s", err.c_str());
      rc = XO_IO_ERROR;
    }
  } else if (d->writing) {
    if (!d->laid_out) d->t.layout();
    if (store_write(d->dir, d->member, d->t, err) != 0) {
      xpslog("%1z%s", err.c_str());
      rc = XO_IO_ERROR;
    } else {
      xpslog("%3zThe data set %s has %lld observations and %d variables.", d->display().c_str(),
             static_cast<long long>(d->t.nobs()), static_cast<int>(d->t.columns.size()));
    }
  }
  for (host_getmap* m : d->getmaps) delete_getmap(m);
  for (host_putmap* m : d->putmaps) delete_putmap(m);
  delete d;
  return rc;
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
  return d->pub.status = XO_OK;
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
      a->flags = 0;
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
      // Rewind: the next read gives the first observation.
      d->pos = -1;
      d->current = nullptr;
      d->by_active = false;
      return d->pub.status = XO_OK;
    case XO_OP_NOTE:
      if (!cursor->note) return XO_BAD_REQUEST;
      std::memcpy(&to, cursor->note, sizeof to);
      break;
    case XO_OP_LAST:
      to = where_prev(d, n);
      break;
    case XO_OP_OBS:
      to = cursor->obs - 1;
      break;
    default:
      return XO_BAD_REQUEST;
  }
  if (to < 0 || to >= n || !where_selects(d, to)) return d->pub.status = XO_EOF;
  d->pos = to;
  d->current = d->t.row(to);
  cursor->record = const_cast<unsigned char*>(d->current);
  cursor->obs = to + 1;
  return d->pub.status = XO_OK;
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
  std::string name = field(info->libref, sizeof info->libref);
  const char* path = zok_libpath(name.c_str());
  if (!path) return XO_NO_LIBRARY;
  std::memcpy(info->engine, "CSV     ", 8);
  info->path = path;
  info->path_len = static_cast<int32_t>(std::strlen(path));
  return XO_OK;
}

int32_t xhlnxt2(void* task, host_libinfo* info) {
  if (!info) return XO_BAD_REQUEST;
  std::string prev = upper(field(info->libref, sizeof info->libref));
  char names[64][9];
  int n = std::min(zok_libnames(names, 64), 64);
  for (int i = 0; i < n; ++i) {
    if (prev.empty() || std::string(names[i]) > prev) {
      std::memset(info->libref, ' ', sizeof info->libref);
      std::memcpy(info->libref, names[i], std::strlen(names[i]));
      return xhlinf2(task, info);
    }
  }
  return XO_EOF;
}

int32_t xdfxst2(void*, const host_member_request* rq) {
  if (!rq) return XO_BAD_REQUEST;
  std::string memtype = upper(field(rq->memtype, sizeof rq->memtype));
  if (!memtype.empty() && memtype != "DATA") return XO_NOT_FOUND;
  const char* dir = zok_libpath(field(rq->libref, sizeof rq->libref).c_str());
  if (!dir) return XO_NO_LIBRARY;
  std::string member = field(rq->member, static_cast<size_t>(std::clamp<int>(rq->member_len, 0, 32)));
  if (!valid_member(member)) return XO_BAD_REQUEST;
  return store_exists(dir, member) ? XO_OK : XO_NOT_FOUND;
}
