// tmxprint: the matrix and its kept powers on the print output.  Each
// matrix is a table with the states as row and column labels and its values
// to 6 decimals; the columns that do not fit the line size follow in further
// blocks of the same rows.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "appendages/zokriska/internal.h"
#include "zok/log.h"

using tmx::object;

namespace {

constexpr int kGap = 2;  // blanks between columns

// The string is written with its length, so it needs no NUL; an empty string gives a blank line.
void line(const std::string& s) { xpsout("%*s", static_cast<int>(s.size()), s.data()); }

std::string cell(double v) {
  char buf[64];
  // Comparing with 0 maps -0.0 to 0.0.
  std::snprintf(buf, sizeof buf, "%.6f", v == 0 ? 0.0 : v);  // no "-0.000000"
  return buf;
}

std::string padded_left(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

std::string padded_right(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// Every column has one width: the widest state label or formatted cell. For example, with a line
// size of 80, a label width of 6 and a column width of 8, room is 74 and each block holds 74 / 10
// = 7 columns.
void table(const object* o, const double* m) {
  const size_t n = static_cast<size_t>(o->head.states);
  std::vector<std::string> labels(n), cells(n * n);
  size_t label_width = 0, column_width = 0;
  for (size_t i = 0; i < n; ++i) {
    labels[i] = o->states[i].str();
    label_width = std::max(label_width, labels[i].size());
    column_width = std::max(column_width, labels[i].size());
  }
  for (size_t k = 0; k < n * n; ++k) {
    cells[k] = cell(m[k]);
    column_width = std::max(column_width, cells[k].size());
  }
  const int line_size = xpprnl(0);
  // Room is 0 when the labels alone fill the line, and per_block still becomes 1.
  const size_t room = line_size > static_cast<int>(label_width) ? static_cast<size_t>(line_size) - label_width : 0;
  const size_t per_block = std::max<size_t>(1, room / (column_width + kGap));
  for (size_t first = 0; first < n; first += per_block) {
    const size_t last = std::min(n, first + per_block);
    // A blank line separates each further block of columns from the one before.
    if (first > 0) line("");
    std::string head(label_width, ' ');
    for (size_t j = first; j < last; ++j) head += std::string(kGap, ' ') + padded_left(labels[j], column_width);
    line(head);
    for (size_t i = 0; i < n; ++i) {
      std::string row = padded_right(labels[i], label_width);
      for (size_t j = first; j < last; ++j) row += std::string(kGap, ' ') + padded_left(cells[i * n + j], column_width);
      line(row);
    }
  }
}

std::string type_text(const object* o) {
  std::string t = o->matrix_kind == tmx::KIND_GEN      ? "Generator"
                  : o->matrix_kind == tmx::KIND_THRESH ? "Threshold"
                  : o->matrix_kind == tmx::KIND_INIT   ? "Initial"
                                                       : "Probability";
  return o->dynamic ? t + ", dynamic" : t;
}

}  // namespace

// The where argument is not used. An object counts as loaded once head.states is nonzero, which
// keep in load.cpp sets.
int32_t tmxprint(void*, transmat_object* head, int32_t) {
  object* o = tmx::object_of(head);
  if (!o) return TMX_FAILED;
  if (o->head.states == 0) {
    tmx::error(o, "it is not loaded, so it cannot be printed.");
    return TMX_FAILED;
  }
  line("Transition matrix: " + o->name.str());
  if (o->label.n > 0) line("Label: " + o->label.str());
  line("Type: " + type_text(o));
  line("");
  table(o, o->matrix);
  // The powers kept by the last tmxtransform follow, each under its horizon.
  for (int32_t k = 0; k < o->head.kept; ++k) {
    line("");
    line("Transition matrix " + o->name.str() + " at horizon " + tmx::number_text(o->horizons[k]));
    line("");
    table(o, o->powers[k]);
  }
  return TMX_OK;
}
