// Checks of what the statements collected, the bound vectors, constraint
// rows and the text form of an item.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "statlib/restrict.h"
#include "zok/log.h"

namespace {

constexpr int kRowFlags = 0x2002;  // zero-filled
constexpr int kTextMax = 256;
// Rows are 512 bytes; a request beyond this many is taken for exhausted memory.
constexpr int64_t kMaxRows = int64_t{1} << 22;
// Two bounds meet when they are this close, relative to the lower one (and
// absolutely near zero).
constexpr double kMeet = 2.220446049250314e-16;

int name_len(const zrest_name* n) { return static_cast<int>(n->name.length); }

double constant_value(const zrest_name* n) { return n->value_ptr ? *n->value_ptr : n->value; }

// A term whose factors are both parameters is not linear; with mode 1 a
// factor that is neither a constant nor a declared parameter is an error.
int check_eq(const zrest_term* chain, int mode) {
  for (const zrest_term* t = chain; t; t = t->next) {
    const zrest_name* f1 = t->factor1;
    const zrest_name* f2 = t->factor2;
    if (f1 && f2 && f1->kind == ZREST_PARAMETER && f2->kind == ZREST_PARAMETER) {
      xpmlog(720, 70, name_len(f1), f1->name.text, name_len(f2), f2->name.text);
      return 1;
    }
    if (mode == 1) {
      for (const zrest_name* f : {f1, f2}) {
        if (f && f->kind == ZREST_NAME) {
          xpmlog(720, 71, name_len(f), f->name.text);
          return 1;
        }
      }
    }
  }
  return 0;
}

const char* relation_text(int32_t r, bool spaced) {
  static const char* const plain[] = {"=", "<=", ">=", "<", ">"};
  static const char* const wide[] = {" = ", " <= ", " >= ", " < ", " > "};
  if (r < ZREST_EQ || r > ZREST_GT) return spaced ? " " : "";
  return spaced ? wide[r] : plain[r];
}

// A bound item as written, for messages: "p1 p2 >= 0".
std::string bound_text(const zrest_bound& b) {
  std::string s;
  auto list = [&s](const zrest_list& l) {
    for (int64_t i = 0; i < l.count; ++i) {
      if (!s.empty() && s.back() != ' ') s += ' ';
      s.append(l.nodes[i]->name.text, static_cast<size_t>(l.nodes[i]->name.length));
    }
  };
  list(b.first);
  s += ' ';
  s += relation_text(b.relation, false);
  s += ' ';
  list(b.second);
  if (s.size() > kTextMax) s.resize(kTextMax);
  return s;
}

bool all_of_kind(const zrest_list& l, int32_t kind) {
  if (l.count <= 0) return false;
  for (int64_t i = 0; i < l.count; ++i)
    if (l.nodes[i]->kind != kind) return false;
  return true;
}

// zrestbd reads a bound item as declared parameters on one side and one
// number on the other; anything else is refused here, before it is read.
bool bound_shape_ok(const zrest_bound& b) {
  if (b.relation < ZREST_LE || b.relation > ZREST_GT) return false;
  const zrest_list* params = all_of_kind(b.first, ZREST_PARAMETER) ? &b.first : &b.second;
  const zrest_list* number = params == &b.first ? &b.second : &b.first;
  if (!all_of_kind(*params, ZREST_PARAMETER) || number->count != 1 || number->nodes[0]->kind != ZREST_CONSTANT)
    return false;
  const double v = constant_value(number->nodes[0]);
  return !wzmis(v) && std::isfinite(v);
}

void write_value(std::string& out, double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%g", v);
  out += buf;
}

void write_factor(std::string& out, const zrest_name* f) {
  if (f->kind == ZREST_CONSTANT && !wzmis(constant_value(f))) {
    write_value(out, constant_value(f));
  } else {
    out.append(f->name.text, static_cast<size_t>(f->name.length));
  }
}

void write_side(std::string& out, const zrest_term* chain) {
  bool first = true;
  for (const zrest_term* t = chain; t && out.size() < kTextMax; t = t->next) {
    if (t->sign) {
      out += '-';
    } else if (!first) {
      out += '+';
    }
    first = false;
    if (!t->factor1) continue;
    out += ' ';
    write_factor(out, t->factor1);
    if (t->factor2) {
      out += " * ";
      write_factor(out, t->factor2);
    }
    out += ' ';
  }
}

void add_side(double* coef, double* rhs, const zrest_term* chain, double s) {
  for (const zrest_term* t = chain; t; t = t->next) {
    const double sg = t->sign ? -s : s;
    const zrest_name* f1 = t->factor1;
    const zrest_name* f2 = t->factor2;
    if (!f1) continue;
    if (f1->kind == ZREST_CONSTANT) {
      if (!f2) {
        *rhs -= sg * constant_value(f1);
      } else if (f2->kind == ZREST_CONSTANT) {
        *rhs -= sg * constant_value(f1) * constant_value(f2);
      } else if (f2->kind == ZREST_PARAMETER) {
        coef[f2->index] += sg * constant_value(f1);
      }
    } else if (f1->kind == ZREST_PARAMETER) {
      if (!f2) {
        coef[f1->index] += sg;
      } else if (f2->kind != ZREST_PARAMETER) {
        // A coefficient written after the parameter; a name without a value
        // gives no coefficient.
        const double v = f2->kind == ZREST_CONSTANT ? constant_value(f2) : f2->value;
        if (!wzmis(v)) coef[f1->index] += sg * v;
      }
    }
  }
}

zrest_term* single_term(zrest_context* ctx, zrest_name* node) {
  auto* t = static_cast<zrest_term*>(vmalcp_handler(ctx->pool, sizeof(zrest_term), kRowFlags));
  if (!t) xexit(1016, 0);
  t->factor1 = node;
  return t;
}

zrest_item* rows(zrest_context* ctx, int64_t count) {
  if (count <= 0) return nullptr;
  if (count > kMaxRows) xexit(1016, 0);
  auto* r = static_cast<zrest_item*>(vmalcp_handler(ctx->pool, count * static_cast<int64_t>(sizeof(zrest_item)), kRowFlags));
  if (!r) xexit(1016, 0);
  return r;
}

}  // namespace

int zrestchkQ(zrest_context* ctx) {
  if (!ctx) return 0;
  ctx->bounds_only = 1;
  return zrestchk2(ctx, 0, 1);
}

int zrestchk(zrest_context* ctx) {
  if (!ctx) return 0;
  ctx->bounds_only = 0;
  return zrestchk2(ctx, 0, 1);
}

int zrestchk2(zrest_context* ctx, int keep_going, int mode) {
  if (!ctx) return 0;
  ctx->eq_count = ctx->ineq_count = ctx->row_total = 0;
  int64_t eq = 0, ineq = 0;

  for (int32_t i = 0; i < ctx->restriction_count; ++i) {
    zrest_item& item = ctx->restrictions[i];
    if (item.relation == ZREST_EQ) {
      ++eq;
    } else {
      ++ineq;
    }
    if (check_eq(item.first, mode) || check_eq(item.second, mode)) return 1;
    std::snprintf(item.label_buffer, sizeof item.label_buffer, "Restrict%d", i + 1);
  }

  for (int32_t i = 0; i < ctx->test_count; ++i) {
    zrest_item& test = ctx->tests[i];
    if (!(test.flags & ZREST_TEST_BITS)) test.flags |= ZREST_TEST_PLAIN;
    test.subitems = 0;
    for (zrest_item* sub = &test; sub; sub = sub->next) {
      ++test.subitems;
      if (check_eq(sub->first, mode) || check_eq(sub->second, mode)) {
        test.error = 1;
        if (!keep_going) return 1;
      }
    }
    zrest_get_label(test.text, &test);
  }

  for (int32_t i = 0; i < ctx->bound_count; ++i) {
    const zrest_bound& b = ctx->bounds[i];
    if (mode == 1) {
      for (const zrest_list* l : {&b.first, &b.second}) {
        for (int64_t k = 0; k < l->count; ++k) {
          const zrest_name* n = l->nodes[k];
          if (n->kind == ZREST_NAME) {
            xpmlog(720, 72, name_len(n), n->name.text);
            return 1;
          }
        }
      }
      if (!bound_shape_ok(b)) {
        const std::string text = bound_text(b);
        xpmlog(720, 75, static_cast<int>(text.size()), text.data());
        return 1;
      }
    }
    if (!ctx->bounds_only) ineq += b.first.count * b.second.count;
  }

  zrest_item* eq_rows = rows(ctx, eq);
  zrest_item* ineq_rows = rows(ctx, ineq);
  int64_t e = 0, k = 0;
  for (int32_t i = 0; i < ctx->restriction_count; ++i) {
    zrest_item& item = ctx->restrictions[i];
    zrest_get_label(item.text, &item);
    zrest_item* row = item.relation == ZREST_EQ ? &eq_rows[e++] : &ineq_rows[k++];
    *row = item;
    row->next = nullptr;
  }
  if (!ctx->bounds_only) {
    for (int32_t i = 0; i < ctx->bound_count; ++i) {
      const zrest_bound& b = ctx->bounds[i];
      for (int64_t a = 0; a < b.first.count; ++a) {
        for (int64_t c = 0; c < b.second.count; ++c) {
          zrest_item* row = &ineq_rows[k++];
          row->first = single_term(ctx, b.first.nodes[a]);
          row->second = single_term(ctx, b.second.nodes[c]);
          row->relation = b.relation;
          zrest_get_label(row->text, row);
        }
      }
    }
  }
  ctx->eq_rows = eq_rows;
  ctx->ineq_rows = ineq_rows;
  ctx->eq_count = static_cast<int32_t>(eq);
  ctx->ineq_count = static_cast<int32_t>(ineq);
  ctx->row_total = static_cast<int32_t>(eq + ineq);
  return 0;
}

int zrestbd(zrest_context* ctx, double* upper, double* lower) {
  if (!ctx || !upper || !lower || ctx->declared_count <= 0) return ZREST_BOUNDS_OK;
  const int32_t p = ctx->declared_count;
  for (int32_t i = 0; i < p; ++i) {
    upper[i] = DBL_MAX;
    lower[i] = -DBL_MAX;
  }
  // Whether each place has a value yet: a bound the user wrote as the
  // largest double is still a bound.
  std::vector<uint8_t> has_upper(static_cast<size_t>(p)), has_lower(static_cast<size_t>(p));
  bool twice = false;

  for (int32_t i = 0; i < ctx->bound_count; ++i) {
    const zrest_bound& b = ctx->bounds[i];
    const int32_t r = b.relation;
    if (r < ZREST_LE || r > ZREST_GT) continue;
    bool to_upper = r == ZREST_LE || r == ZREST_LT;
    const zrest_list* params;
    const zrest_name* constant;
    if (b.first.count > 0 && b.first.nodes[0]->kind == ZREST_PARAMETER) {
      params = &b.first;
      constant = b.second.count > 0 ? b.second.nodes[0] : nullptr;
    } else {
      params = &b.second;
      constant = b.first.count > 0 ? b.first.nodes[0] : nullptr;
      to_upper = !to_upper;  // 0 < theta bounds theta from below
    }
    if (!constant || constant->kind != ZREST_CONSTANT) continue;
    double v = constant_value(constant);
    if (wzmis(v) || !std::isfinite(v)) continue;
    // A strict bound is the next double on the feasible side.
    if (r == ZREST_LT || r == ZREST_GT) v = std::nextafter(v, to_upper ? -HUGE_VAL : HUGE_VAL);

    for (int64_t k = 0; k < params->count; ++k) {
      // Missing, infinite and NaN constants give no bound. A strict bound moves by one double, so
      // theta < 10 uses the largest double below 10 and theta > 0 the smallest positive double.
      const zrest_name* n = params->nodes[k];
      if (n->kind != ZREST_PARAMETER || n->index < 0 || n->index >= p) continue;
      const int32_t j = n->index;
      if (to_upper) {
        if (has_upper[j]) {
          twice = true;
          if (v < upper[j]) upper[j] = v;
        } else {
          upper[j] = v;
          has_upper[j] = 1;
        }
      } else {
        if (has_lower[j]) {
          twice = true;
          if (v > lower[j]) lower[j] = v;
        } else {
          lower[j] = v;
          has_lower[j] = 1;
        }
      }
    }
  }

  bool meet = false;
  for (int32_t i = 0; i < p; ++i) {
    if (upper[i] < lower[i]) return ZREST_BOUNDS_CONTRADICTORY;
    const double scale = std::fabs(lower[i]) > 1.0 ? std::fabs(lower[i]) : 1.0;
    if (upper[i] - lower[i] < kMeet * scale) meet = true;
  }
  if (meet) return ZREST_BOUNDS_MEET;
  return twice ? ZREST_BOUNDS_TWICE : ZREST_BOUNDS_OK;
}

void zrestrow(double* coef, double* rhs, const zrest_item* item) {
  if (!coef || !rhs || !item) return;
  const int32_t r = item->relation;
  const double s = r == ZREST_LE || r == ZREST_LT ? -1.0 : 1.0;
  add_side(coef, rhs, item->first, s);
  add_side(coef, rhs, item->second, -s);
}

int zrest_get_label(char* buffer, const zrest_item* item) {
  if (!buffer) return 0;
  std::string out;
  // Sub-items are a chain the check counted; the bound on the walk only
  // guards against a damaged one.
  int64_t steps = 0;
  for (const zrest_item* sub = item; sub && out.size() < kTextMax && steps < (int64_t{1} << 20);
       sub = sub->next, ++steps) {
    if (sub != item) out += ", ";
    write_side(out, sub->first);
    out += relation_text(sub->relation, true);
    if (sub->second) {
      write_side(out, sub->second);
    } else {
      out += '0';
    }
  }
  const int n = static_cast<int>(out.size() < kTextMax ? out.size() : kTextMax);
  std::memcpy(buffer, out.data(), static_cast<size_t>(n));
  if (n < kTextMax) buffer[n] = '\0';
  return n;
}

int FuzzyEqual(double a, double b) {
  if (a == b) return 0;
  double lo = b * 0.9999999999, hi = b * 1.0000000001;
  if (lo > hi) {  // b is negative
    const double t = lo;
    lo = hi;
    hi = t;
  }
  return lo < a && a < hi ? 0 : 1;
}
