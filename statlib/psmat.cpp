// Packed matrix printer.
#include "statlib/psmat.h"

#include "numeric/packed.h"
#include "runtime/numutil.h"
#include "runtime/strings.h"
#include "zok/log.h"

namespace {

constexpr int32_t kMaxColumnWidth = 14;

struct psmat_layout {
  int32_t n;
  int32_t label_width;   // longest row label or the corner text
  int32_t column_width;  // longest row label or the minimum width, at most 14
  int32_t gap;           // blanks before each value: 2, or 1 when that saves a block
  int32_t blocks;
  int32_t per_block;     // columns per block
  int32_t corner_length;
  host_outline* line;
};

const char* label_of(char** labels, int32_t i) {
  return labels && labels[i] ? labels[i] : "";
}

// Columns per block and the number of blocks for the current gap.  A line
// too narrow for even one column beside the labels still gets one per block
// (the host wraps the line) rather than a division by zero.
void count_blocks(psmat_layout* L) {
  int32_t per = (L->line->line_size - L->label_width) / (L->gap + L->column_width);
  if (per < 1) per = 1;
  L->per_block = per;
  L->blocks = (L->n + per - 1) / per;
}

void heading(psmat_layout* L, char** labels, int32_t count, const char* corner, const char* title,
             const char* subtitle) {
  host_outline* const line = L->line;
  xpsout("%1.*n", L->n + 6);
  line->start_col = 1;
  if (title && *title) {
    line->kind = 'h';
    xps("%a%s", title);
    if (subtitle && *subtitle) xps("%s", subtitle);
    xpskip(2);
    line->count_a = 0;
    line->count_b = 0;
    line->kind = 'd';
  }
  xps("%-1.*s", L->label_width, corner ? corner : "");
  for (int32_t j = 0; j < count; ++j) xps("%+*t%-1.*s", L->gap, -L->column_width, label_of(labels, j));
  // Heading and rows are all as wide as this line: centring it centres them.
  line->start_col = zcenter(line->column);
  xpskip(2);
}

}  // namespace

int32_t zcenter(int32_t length) {
  const host_outline* line = xpoutl(nullptr, 0);
  if (!line->centre) return 1;
  const int32_t d = line->line_size - length;
  return d < 0 ? 1 : d / 2 + 1;
}

void zpsmat(const double* A, int32_t n, char** labels, int32_t minwidth, const char* format,
            const char* corner, const char* title, const char* subtitle) {
  if (n <= 0 || !A) return;
  psmat_layout L{};
  L.n = n;
  L.line = xpoutl(nullptr, 0);
  const int32_t saved_start = L.line->start_col;
  L.line->start_col = 1;
  L.line->count_a = 0;
  L.line->count_b = 0;
  L.line->kind = 'd';

  int32_t longest = 0;
  for (int32_t i = 0; i < n; ++i) longest = zrt::max(longest, wzstlen(label_of(labels, i)));
  L.corner_length = wzstlen(corner);
  L.label_width = zrt::max(longest, L.corner_length);
  L.column_width = zrt::min(zrt::max(longest, minwidth), kMaxColumnWidth);
  L.gap = 2;

  count_blocks(&L);
  if (L.blocks > 1) {
    const int32_t with_two = L.blocks;
    L.gap = 1;
    count_blocks(&L);
    if (L.blocks >= with_two) {
      L.gap = 2;
      count_blocks(&L);
    }
  }

  for (int32_t first = 0; first < n; first += L.per_block) {
    const int32_t count = zrt::min(L.per_block, n - first);
    char** block_labels = labels ? labels + first : nullptr;
    heading(&L, block_labels, count, corner, title, subtitle);
    for (int32_t i = 0; i < n; ++i) {
      if (L.line->line_pos < 2) heading(&L, block_labels, count, corner, title, subtitle);
      xps("%-1.*s", L.label_width, label_of(labels, i));
      for (int32_t j = first; j < first + count; ++j)
        xps("%+*t%*.$f", L.gap, L.column_width, format, A[zisub(i, j)]);
      xpoflsh(0);
    }
    xpskip(1);
  }

  L.line->start_col = saved_start;
  L.line->count_a = 0;
  L.line->count_b = 0;
}
