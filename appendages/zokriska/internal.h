// The transition-matrix services stand-in (module zokriska, vector 381): the
// object record behind the public head and what the services share.
#pragma once

#include <cstddef>
#include <string>

#include "zok/appendage.h"

namespace tmx {

// A text copied into the object's pool.
struct text {
  char* p = nullptr;
  int n = 0;
  std::string str() const { return n > 0 ? std::string(p, static_cast<size_t>(n)) : std::string(); }
};

// What the matrix is, from its type code.
enum kind : int { KIND_PROB, KIND_GEN, KIND_THRESH, KIND_INIT };

struct object {
  transmat_object head;  // first: the product holds a pointer to it
  qk_pool* pool;
  text name, data, label, timevar, cdf, invcdf;
  const interval_record* interval;
  kind matrix_kind;
  bool dynamic;
  // Once loaded: the states (the numeric variables of DATA=, in data-set
  // order), the matrix, and the powers of the last transform.
  text* states;
  double* matrix;
  double* horizons;
  double** powers;
};

// The object behind a head the product hands back, or null when it is not one.
object* object_of(transmat_object* head);

void* pool_alloc(const object* o, size_t bytes);  // zero-filled; null when short
void pool_free(const object* o, void* block);

// Drops the kept powers.
void drop_powers(object* o);

// One error line: "Transition matrix NAME: " and the text.
void error(const object* o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A number as the error lines show it: "." for a missing value.
std::string number_text(double v);

}  // namespace tmx
