// What the extraction routines share: scratch tables from the host pool,
// column names, rows under construction, the display scale and the text of
// a statistic.
#pragma once

#include <cstdint>
#include <cstring>

#include "riskgraph/bynav.h"
#include "riskgraph/extract.h"
#include "riskgraph/rows.h"
#include "runtime/pools.h"
#include "runtime/startup.h"
#include "runtime/strings.h"
#include "zok/list.h"
#include "zok/pool.h"

namespace rskg {

constexpr int kTableFlags = 8198;           // zero-filled scratch blocks
constexpr double kTiny = 1.491668147e-154;  // a scale or density at most this counts as none
constexpr int kStatText = 20;               // a statistic's TEXT
constexpr int kStatField = 19;              // the part of it the number is right-justified in
constexpr int kLabel = 256;

inline double missing_value() { return v_global_gcb_anchor->missing[static_cast<unsigned char>('.')]; }
inline bool missing(double x) { return wzmis(x) != 0; }

// A table of n elements from the host pool, freed when it goes out of
// scope; data is null when the pool (or the memory) is not there.
template <typename T>
class pool_table {
 public:
  explicit pool_table(int64_t n) : pool_(v_global_gcb_anchor->pool) {
    if (!pool_ || n < 0) return;
    xmemdef();
    void* block = vmalcp_handler(pool_, static_cast<int64_t>(sizeof(T)) * (n > 0 ? n : 1), kTableFlags);
    if (xmemdef() || !block) return;
    data_ = static_cast<T*>(block);
  }
  ~pool_table() {
    if (data_) vmfree_handler(pool_, data_, 0, 4);
  }
  pool_table(const pool_table&) = delete;
  pool_table& operator=(const pool_table&) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  T* get() { return data_; }
  T& operator[](int64_t i) { return data_[i]; }

 private:
  host_pool* pool_;
  T* data_ = nullptr;
};

// An item name taken from a variable entry: its NAME without surrounding
// blanks, at most 32 characters, upper-cased.
struct column_name {
  char text[ZBYNAV_NAME];
  int32_t length;
};
// Entry `position` of the list's NAME as a column name; false when the
// entry or its NAME is missing.
bool entry_name(host_list_ctx* ctx, host_list* vars, int64_t position, column_name* out);

// A short item of an entry, 0 when there is none.
int64_t entry_number(host_list* entry, const char* item);
// The NLNG of the entry at a position or of that name; 0 when missing.
int64_t entry_length(host_list_ctx* ctx, host_list* vars, int64_t position);

// The 1-based position of the entry of that name, or 0.
int64_t entry_position(host_list* vars, const char* name);

// A row being built: its list, freed unless it was hung.
class row {
 public:
  explicit row(host_list_ctx* ctx) : ctx_(ctx) {
    ok_ = slnewl(&list_, ctx, SL_NEW_TASK) == SL_OK && list_;
  }
  ~row() {
    if (list_) slfree(list_->id, 1, ctx_);
  }
  row(const row&) = delete;
  row& operator=(const row&) = delete;
  void number(const char* name, int32_t length, double value) {
    ok_ = ok_ && slinsd(list_, value, -1, name, length) == SL_OK;
  }
  void number(const column_name& name, double value) { number(name.text, name.length, value); }
  void text(const char* name, int32_t length, const char* value, int32_t value_length) {
    ok_ = ok_ && slinsc(list_, value, value_length, -1, name, length) == SL_OK;
  }
  // Hangs the row in target under number k written in the width; false
  // when any step of the row failed.
  bool hang(host_list* target, int width, int64_t k) {
    char name[kRowName];
    const int length = row_name(name, width, k);
    return hang(target, name, length);
  }
  bool hang(host_list* target, const char* name, int32_t length) {
    if (!ok_ || slinsl(target, list_->id, -1, name, length) != SL_OK) return false;
    list_ = nullptr;
    return true;
  }

 private:
  host_list_ctx* ctx_;
  host_list* list_ = nullptr;
  bool ok_;
};

// The scale at *place, or, when that is missing or at most kTiny, the scale
// of the column stored there (1 for a column without values).
double take_scale(double* place, int64_t count, const double* column);

// A value formatted with a variable's format into a 20-character text,
// right-justified within the first 19 characters.  The field holds 19
// characters whatever width the format asks for.
void stat_text(double value, int64_t width, int64_t decimals, int64_t code, char (&text)[kStatText]);

// The length of a name part, 0 to 32.
inline int32_t part_length(const host_name_part& part) {
  constexpr int32_t kMost = ZBYNAV_NAME;
  return part.len < 0 ? 0 : part.len > kMost ? kMost : part.len;
}

// Whether the blank-padded simulation part of a row (width characters)
// equals part, case aside.
bool same_part(const char* text, int32_t width, const host_name_part& part);

// The column of a character data variable: row r's text starts at
// data + r * stride.
struct text_column {
  const char* data;
  int32_t stride;
  const char* at(int64_t r) const { return data + r * stride; }
};
// Character column j as the navigator read it.
inline text_column char_column(const zbynav_state* nav, char* const* columns, int32_t j) {
  return {columns[j], nav->charlens[j]};
}

// The statistics and limits of the current group (mbynavg_s), which are
// those of its first row; *simpart receives that row's simulation part.
int group_statistics(host_list_ctx* ctx, zbynav_state* nav, host_list* vars, host_list* stats,
                     host_list* limits, char* disttype, double scale, host_name_part* simpart,
                     zbynav_label* simpart_label);

}  // namespace rskg
