// tmxload: the matrix from its data set.  The layout is a character variable
// _NAME_ and one numeric variable per state; the row whose _NAME_ (without
// trailing blanks, case-blind) names a state gives that state's row of the
// matrix.  Rows naming no state are not read.
#include <cctype>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include "appendages/zokriska/internal.h"
#include "runtime/strings.h"
#include "zok/dataset.h"
#include "zok/host.h"

using tmx::object;

namespace {

// Rows of a probability matrix sum to 1 and rows of a generator to 0 within
// this much (for a generator, relative to the row's absolute sum when that
// exceeds 1).
constexpr double kRowSumTolerance = 1e-9;

std::string trimmed(const char* p, size_t n) {
  while (n > 0 && p[n - 1] == ' ') --n;
  return std::string(p, n);
}

// The data set being read, closed when the reader goes.
struct reader {
  host_dataset* ds = nullptr;
  host_getmap* map = nullptr;
  ~reader() {
    if (map) xvgett(map);
    if (ds) xoclose(ds, 0);
  }
};

struct state {
  std::string name;  // as the variable is named
  int32_t number;    // variable number
};

// What a load found: the states and the matrix, or the fault.
struct loaded {
  std::vector<state> states;
  std::vector<double> matrix;
};

class loader {
 public:
  explicit loader(object* o) : o_(o) {}

  // 0 with the matrix in *out; TMX_FAILED after the error line.
  int32_t run(loaded* out) {
    host_name_part lib, mem;
    char work[64];
    if (znamdiv(4, o_->data.p, o_->data.n, work, 2, &lib, &mem) != XO_OK || lib.len < 0 || lib.len > 8 ||
        mem.len <= 0 || mem.len > 32) {
      return not_a_name();
    }
    const std::string libref = wzupper(std::string(lib.text, static_cast<size_t>(lib.len)));
    display_ = (libref.empty() ? std::string("WORK") : libref) + "." +
               wzupper(std::string(mem.text, static_cast<size_t>(mem.len)));

    host_open_request rq;
    std::memset(&rq, 0, sizeof rq);
    std::memset(rq.libref, ' ', sizeof rq.libref);
    std::memcpy(rq.libref, lib.text, static_cast<size_t>(lib.len));
    rq.member_len = mem.len;
    std::memcpy(rq.member, mem.text, sizeof rq.member);
    rq.mode = XO_INPUT;
    rq.open_value = -1;
    rq.one = 1;
    // Whether it is there is asked first, quietly, so that a data set that
    // is not there gives this service's one line; a failure to open one
    // that is there the host reports itself.
    host_member_request member;
    std::memset(&member, 0, sizeof member);
    std::memcpy(member.libref, rq.libref, sizeof member.libref);
    member.member_len = rq.member_len;
    std::memcpy(member.member, rq.member, sizeof member.member);
    const int32_t there = xdfxst2(nullptr, &member);
    if (there == XO_NO_LIBRARY) return fault("its library is not assigned");
    if (there == XO_BAD_REQUEST) return not_a_name();
    if (there != XO_OK) return fault("the data set does not exist");
    reader r;
    if (xoopen(&r.ds, &rq) != XO_OK || !r.ds) {
      r.ds = nullptr;
      return TMX_FAILED;
    }
    if (!variables(r.ds, out)) return TMX_FAILED;
    return rows(r, out);
  }

 private:
  int32_t fault(const std::string& what) {
    tmx::error(o_, "data set %s: %s.", display_.c_str(), what.c_str());
    return TMX_FAILED;
  }
  int32_t not_a_name() {
    tmx::error(o_, "\"%s\" is not a data-set name.", o_->data.str().c_str());
    return TMX_FAILED;
  }
  bool refuse(const std::string& what) {
    fault(what);
    return false;
  }

  // The states and the _NAME_ variable.
  bool variables(host_dataset* ds, loaded* out) {
    int32_t count = 0;
    if (xvallvr(ds, &count) != XO_OK) return refuse("its variables cannot be read");
    for (int32_t v = 1; v <= count; ++v) {
      host_var_attr attr;
      if (xvname(ds, v, &attr) != XO_OK) return refuse("its variables cannot be read");
      const std::string name = trimmed(attr.name, static_cast<size_t>(attr.name_len));
      if (wzupper(name) == "_NAME_") {
        if (attr.type != 2) return refuse("_NAME_ is not a character variable");
        name_number_ = v;
        name_length_ = attr.length;
      } else if (attr.type == 1) {
        out->states.push_back({name, v});
      }
    }
    if (name_number_ == 0) return refuse("it has no variable _NAME_");
    if (out->states.empty()) return refuse("it has no numeric variables");
    return true;
  }

  int32_t rows(reader& r, loaded* out) {
    const size_t n = out->states.size();
    std::unordered_map<std::string, size_t> index;
    for (size_t i = 0; i < n; ++i) index.emplace(wzupper(out->states[i].name), i);
    std::vector<double> row(n);
    std::string name_buffer(static_cast<size_t>(name_length_ > 0 ? name_length_ : 1), ' ');
    if (xvgeti(r.ds, static_cast<int>(n) + 1, &r.map) != XO_OK || !r.map) return fault("it cannot be read");
    bool mapped = xvgetd(r.map, name_number_, 0, name_buffer.data(), static_cast<int>(name_buffer.size()), 2,
                         0, 0) == XO_OK;
    for (size_t j = 0; mapped && j < n; ++j)
      mapped = xvgetd(r.map, out->states[j].number, 0, &row[j], 8, 1, 0, 0) == XO_OK;
    if (!mapped || xvgete(r.map) != XO_OK) return fault("it cannot be read");

    out->matrix.assign(n * n, 0.0);
    std::vector<bool> seen(n, false);
    host_cursor cursor;
    std::memset(&cursor, 0, sizeof cursor);
    cursor.ds = r.ds;
    cursor.flags = 8;
    cursor.op = XO_OP_NEXT;
    for (;;) {
      const int32_t rc = xoget(&cursor);
      if (rc == XO_EOF) break;
      if (rc != XO_OK || xyvget(r.map, 0) != XO_OK) return fault("it cannot be read");
      const std::string name = trimmed(name_buffer.data(), name_buffer.size());
      auto it = index.find(wzupper(name));
      if (it == index.end()) continue;
      const size_t i = it->second;
      const std::string& state_name = out->states[i].name;
      if (seen[i]) return fault("state " + state_name + " has more than one row");
      seen[i] = true;
      if (!row_valid(row, i, out->states)) return TMX_FAILED;
      std::copy(row.begin(), row.end(), out->matrix.begin() + static_cast<std::ptrdiff_t>(i * n));
    }
    for (size_t i = 0; i < n; ++i)
      if (!seen[i]) return fault("state " + out->states[i].name + " has no row");
    return TMX_OK;
  }

  // Checks row i of the matrix as its type asks; false after the error line.
  bool row_valid(const std::vector<double>& row, size_t i, const std::vector<state>& states) {
    const std::string& r = states[i].name;
    double sum = 0, size = 0;
    for (size_t j = 0; j < row.size(); ++j) {
      const double v = row[j];
      const std::string& c = states[j].name;
      if (host_is_missing(v)) return refuse("the value of " + c + " in row " + r + " is missing");
      if (!std::isfinite(v)) return refuse("the value of " + c + " in row " + r + " is not finite");
      if (o_->matrix_kind == tmx::KIND_PROB && !(v >= 0 && v <= 1))
        return refuse("the value of " + c + " in row " + r + " is outside [0, 1]");
      if (o_->matrix_kind == tmx::KIND_GEN && j != i && v < 0)
        return refuse("the value of " + c + " in row " + r + " is negative");
      sum += v;
      size += std::fabs(v);
    }
    if (o_->matrix_kind == tmx::KIND_PROB && !(std::fabs(sum - 1) <= kRowSumTolerance))
      return refuse("row " + r + " sums to " + tmx::number_text(sum) + ", not 1");
    if (o_->matrix_kind == tmx::KIND_GEN && !(std::fabs(sum) <= kRowSumTolerance * (size > 1 ? size : 1)))
      return refuse("row " + r + " sums to " + tmx::number_text(sum) + ", not 0");
    return true;
  }

  object* o_;
  std::string display_;
  int32_t name_number_ = 0;
  int32_t name_length_ = 0;
};

// Moves what was loaded into the object's pool: false without memory (the
// object is left as it was).
bool keep(object* o, const loaded& l) {
  const size_t n = l.states.size();
  auto* states = static_cast<tmx::text*>(tmx::pool_alloc(o, n * sizeof(tmx::text)));
  auto* matrix = static_cast<double*>(tmx::pool_alloc(o, n * n * sizeof(double)));
  bool ok = states && matrix;
  for (size_t i = 0; ok && i < n; ++i) {
    const std::string& name = l.states[i].name;
    states[i].p = static_cast<char*>(tmx::pool_alloc(o, name.size() + 1));
    if (!states[i].p) {
      ok = false;
      break;
    }
    std::memcpy(states[i].p, name.data(), name.size());
    states[i].n = static_cast<int>(name.size());
  }
  if (!ok) {
    for (size_t i = 0; states && i < n; ++i) tmx::pool_free(o, states[i].p);
    tmx::pool_free(o, states);
    tmx::pool_free(o, matrix);
    return false;
  }
  std::memcpy(matrix, l.matrix.data(), n * n * sizeof(double));

  // A new matrix replaces the old one and its powers.
  tmx::drop_powers(o);
  if (o->states)
    for (int32_t i = 0; i < o->head.states; ++i) tmx::pool_free(o, o->states[i].p);
  tmx::pool_free(o, o->states);
  tmx::pool_free(o, o->matrix);
  o->states = states;
  o->matrix = matrix;
  o->head.states = static_cast<int32_t>(n);
  o->head.matrix = matrix;
  return true;
}

}  // namespace

int32_t tmxload(void*, void*, transmat_object* head) {
  object* o = tmx::object_of(head);
  if (!o) return TMX_FAILED;
  try {
    loaded l;
    const int32_t rc = loader(o).run(&l);
    if (rc != TMX_OK) return rc;
    if (!keep(o, l)) {
      tmx::error(o, "there is not enough memory to load it.");
      return TMX_FAILED;
    }
    return TMX_OK;
  } catch (const std::bad_alloc&) {
    tmx::error(o, "there is not enough memory to load it.");
    return TMX_FAILED;
  }
}
