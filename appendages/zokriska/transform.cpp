// tmxsetup and tmxtransform: the matrix declared as the model of a compiler
// instance, and its powers for a list of horizons.
//
// P^h is formed by binary powering (Knuth, TAOCP vol. 2, 4.6.3): the squares
// P^(2^k) are made once for the largest horizon and each power multiplies
// those of the bits of its h, so a list of horizons costs about
// log2(max h) + (set bits of all h) products of n x n matrices.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "appendages/zokriska/internal.h"
#include "zok/module.h"

using tmx::object;

namespace {

constexpr double kLargestHorizon = 32767;

// A compiler service, or null when the compiler is not installed.
template <class F>
F compiler_service(int slot) {
  const zok_service_table* t = zok_service_vector(CMP_VECTOR);
  if (!t || slot < 0 || slot >= t->count) return nullptr;
  return reinterpret_cast<F>(t->slots[slot]);
}

// c = a b for n x n row-major matrices (c distinct from both).
void multiply(const double* a, const double* b, double* c, size_t n) {
  std::fill(c, c + n * n, 0.0);
  for (size_t i = 0; i < n; ++i) {
    double* ci = c + i * n;
    for (size_t k = 0; k < n; ++k) {
      const double aik = a[i * n + k];
      if (aik == 0) continue;
      const double* bk = b + k * n;
      for (size_t j = 0; j < n; ++j) ci[j] += aik * bk[j];
    }
  }
}

bool whole_horizon(double h) { return h >= 0 && h <= kLargestHorizon && h == std::floor(h); }

// The powers of the horizons into the pool; false without memory, with
// nothing kept.
bool keep_powers(object* o, const double* horizons, int32_t count) {
  const size_t n = static_cast<size_t>(o->head.states), cells = n * n;
  int top = 0;  // the highest bit of the largest horizon
  for (int32_t k = 0; k < count; ++k) {
    int bits = 0;
    for (auto h = static_cast<unsigned>(horizons[k]); h > 1; h >>= 1) ++bits;
    top = std::max(top, bits);
  }

  // squares[k] = P^(2^k)
  std::vector<std::vector<double>> squares;
  squares.emplace_back(o->matrix, o->matrix + cells);
  for (int k = 1; k <= top; ++k) {
    squares.emplace_back(cells);
    multiply(squares[k - 1].data(), squares[k - 1].data(), squares[k].data(), n);
  }

  auto* kept_h = static_cast<double*>(tmx::pool_alloc(o, (count > 0 ? count : 1) * sizeof(double)));
  auto* kept_p = static_cast<double**>(tmx::pool_alloc(o, (count > 0 ? count : 1) * sizeof(double*)));
  bool ok = kept_h && kept_p;
  std::vector<double> scratch(ok ? cells : 0);
  for (int32_t k = 0; ok && k < count; ++k) {
    double* p = static_cast<double*>(tmx::pool_alloc(o, (cells > 0 ? cells : 1) * sizeof(double)));
    if (!p) {
      ok = false;
      break;
    }
    kept_p[k] = p;
    kept_h[k] = horizons[k];
    for (size_t i = 0; i < n; ++i) p[i * n + i] = 1;  // P^0 = I (the block is zero-filled)
    auto h = static_cast<unsigned>(horizons[k]);
    for (int bit = 0; h != 0; ++bit, h >>= 1) {
      if (!(h & 1u)) continue;
      multiply(p, squares[static_cast<size_t>(bit)].data(), scratch.data(), n);
      std::memcpy(p, scratch.data(), cells * sizeof(double));
    }
  }
  if (!ok) {
    for (int32_t k = 0; kept_p && k < count; ++k) tmx::pool_free(o, kept_p[k]);
    tmx::pool_free(o, kept_p);
    tmx::pool_free(o, kept_h);
    return false;
  }
  tmx::drop_powers(o);
  o->horizons = kept_h;
  o->powers = kept_p;
  o->head.kept = count;
  o->head.horizons = kept_h;
  o->head.powers = kept_p;
  return true;
}

}  // namespace

int32_t tmxsetup(void*, transmat_object* head) {
  object* o = tmx::object_of(head);
  if (!o) return TMX_FAILED;
  if (o->head.states == 0) {
    tmx::error(o, "it is not loaded, so its model cannot be set up.");
    return TMX_FAILED;
  }
  auto declare = compiler_service<cmpdecl_fn>(CMP_SLOT_DECL);
  if (!declare || !o->head.model || declare(o->head.model, o) != CMP_OK) {
    tmx::error(o, "there is no model compiler instance to set its model up in.");
    return TMX_FAILED;
  }
  return TMX_OK;
}

int32_t tmxtransform(void*, void*, transmat_object* head, const double* horizons, int32_t count) {
  object* o = tmx::object_of(head);
  if (!o) return TMX_FAILED;
  tmx::drop_powers(o);  // a transform that fails keeps nothing
  if (o->head.states == 0) {
    tmx::error(o, "it is not loaded, so it cannot be transformed.");
    return TMX_FAILED;
  }
  if (o->matrix_kind != tmx::KIND_PROB) {
    tmx::error(o, "only a probability matrix can be transformed.");
    return TMX_FAILED;
  }
  auto code = compiler_service<cmpcode_fn>(CMP_SLOT_CODE);
  if (!code || !o->head.model || code(o->head.model) != o) {
    tmx::error(o, "no code has been generated for its model.");
    return TMX_FAILED;
  }
  if (count < 0 || (count > 0 && !horizons)) {
    tmx::error(o, "the horizons are not given.");
    return TMX_FAILED;
  }
  for (int32_t k = 0; k < count; ++k) {
    if (!whole_horizon(horizons[k])) {
      tmx::error(o, "the horizon %s is not a whole number from 0 to 32767.",
                 tmx::number_text(horizons[k]).c_str());
      return TMX_FAILED;
    }
  }
  try {
    if (keep_powers(o, horizons, count)) return TMX_OK;
  } catch (const std::bad_alloc&) {
  }
  tmx::error(o, "there is not enough memory to transform it.");
  return TMX_FAILED;
}
