// The simulation-model tests: options built from a few calls, a journal that
// records every status with its inserts, counts of the data sets open and of
// the model pools alive, the LAPACK eigenvalues of a packed matrix, and the
// oracle table of tests/data.
#pragma once

#include <cmath>
#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "calendar/interval.h"
#include "common/dataset_counts.h"
#include "dsio_fixture.h"
#include "reference.h"
#include "numeric/packed.h"
#include "numeric/vector.h"
#include "riskengine/sms.h"
#include "zok/pool.h"

extern "C" void dsyev_(const char* jobz, const char* uplo, const int* n, double* a, const int* lda, double* w,
                       double* work, const int* lwork, int* info, size_t, size_t);

namespace smstest {

inline double missing() { return std::bit_cast<double>(uint64_t{HOST_MISSING_DOT}); }

// Eigenvalues (ascending) of a packed symmetric matrix, by LAPACK.
inline std::vector<double> eigenvalues(const double* packed, int n) {
  std::vector<double> a(static_cast<size_t>(n) * n), w(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      a[static_cast<size_t>(j) * n + i] = a[static_cast<size_t>(i) * n + j] = packed[i * (i + 1) / 2 + j];
  int lwork = -1, info = 0;
  double query = 0;
  dsyev_("N", "L", &n, a.data(), &n, w.data(), &query, &lwork, &info, 1, 1);
  lwork = static_cast<int>(query);
  std::vector<double> work(static_cast<size_t>(lwork));
  dsyev_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
  EXPECT_EQ(info, 0);
  return w;
}

// One status posted to the journal, its inserts as texts.
struct Posted {
  uint32_t status;
  std::vector<std::string> inserts;
};

// A journal object whose status method records what the model posts,
// reading the inserts each status carries.
class RecordingJournal {
 public:
  RecordingJournal() {
    for (auto& m : methods_) m = reinterpret_cast<void*>(&unsupported);
    methods_[QK_M_STATUS_TO_JNL - 1] = reinterpret_cast<void*>(&status);
    base_.methods = methods_;
  }
  qk_journal* journal() { return &base_; }
  const std::vector<Posted>& posted() const { return posted_; }
  std::vector<uint32_t> statuses() const {
    std::vector<uint32_t> s;
    for (const auto& p : posted_) s.push_back(p.status);
    return s;
  }
  // The inserts of the first status of that code (empty when none).
  std::vector<std::string> inserts(uint32_t code) const {
    for (const auto& p : posted_)
      if (p.status == code) return p.inserts;
    return {};
  }
  void clear() { posted_.clear(); }

 private:
  static int unsupported() { return static_cast<int>(QK_UNSUPPORTED); }
  static std::string text(va_list* ap) {
    const int n = va_arg(*ap, int);
    const char* t = va_arg(*ap, const char*);
    return std::string(t, static_cast<size_t>(n));
  }
  // A data set's name as five inserts: libref, separator, member.
  static std::string data_set(va_list* ap) {
    std::string lib = text(ap);
    std::string sep = va_arg(*ap, const char*);
    return lib + sep + text(ap);
  }
  static std::string number(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
  }
  static int status(void* obj, uint64_t level, int64_t code, va_list* ap) {
    auto* self = reinterpret_cast<RecordingJournal*>(obj);
    Posted p{static_cast<uint32_t>(code), {}};
    EXPECT_EQ(level, 0u);
    switch (p.status) {
      case SMS_ST_REPAIRED:
        p.inserts = {text(ap)};
        break;
      case SMS_ST_NEG_PIVOT: {
        const double pivot = va_arg(*ap, double);
        const double tol = va_arg(*ap, double);
        p.inserts = {number(pivot), number(tol), text(ap)};
        break;
      }
      case SMS_ST_NOT_WRITTEN: {
        std::string kind = va_arg(*ap, const char*);
        p.inserts = {kind, text(ap)};
        break;
      }
      case SMS_ST_CHOL_INPUT:
        p.inserts = {text(ap)};
        break;
      case SMS_ST_PCA_NO_OUT:
        p.inserts = {va_arg(*ap, const char*)};
        break;
      case SMS_ST_PCA: {
        std::string name = text(ap);
        const int k = va_arg(*ap, int);
        const int n = va_arg(*ap, int);
        p.inserts = {name, std::to_string(k), std::to_string(n), number(va_arg(*ap, double))};
        break;
      }
      case SMS_ST_PCA_TIME: {
        const int minutes = va_arg(*ap, int);
        p.inserts = {std::to_string(minutes), number(va_arg(*ap, double))};
        break;
      }
      case SMS_ST_MISSING_CHANGES: {
        std::string name = text(ap);
        const long long missing = va_arg(*ap, long long);
        p.inserts = {name, std::to_string(missing), std::to_string(va_arg(*ap, long long))};
        break;
      }
      case SMS_ST_LACKS_ROWS: {
        std::string kind = va_arg(*ap, const char*);
        p.inserts = {kind, data_set(ap)};
        break;
      }
      case SMS_ST_TOO_FEW_CHANGES: {
        std::string name = text(ap);
        const long long usable = va_arg(*ap, long long);
        const long long periods = va_arg(*ap, long long);
        p.inserts = {name, std::to_string(usable), std::to_string(periods), data_set(ap)};
        break;
      }
      default:
        // The causes of a failed set-up name the data set alone.
        if (p.status == SMS_ST_NO_DATE || (p.status > SMS_ST_FAILED && p.status <= SMS_ST_FAILED + 100))
          p.inserts = {data_set(ap)};
        break;
    }
    self->posted_.push_back(std::move(p));
    return 0;
  }

  qk_journal base_{};  // must stay first
  void* methods_[QK_JOURNAL_METHODS];
  std::vector<Posted> posted_;
};

// Counts the model pools made and destroyed while it lives: the module's
// kernel-layer handle is replaced by a copy whose pools pass every call on
// to the host's and count their destruction.
class PoolCounter {
 public:
  PoolCounter() : saved_(Exported_QKHandle), handle_(*Exported_QKHandle) {
    handle_.pool_create = &create;
    Exported_QKHandle = &handle_;
    current_ = this;
  }
  ~PoolCounter() {
    Exported_QKHandle = saved_;
    current_ = nullptr;
  }
  PoolCounter(const PoolCounter&) = delete;
  PoolCounter& operator=(const PoolCounter&) = delete;
  int made() const { return made_; }
  int alive() const { return made_ - destroyed_; }
  const std::vector<std::string>& names() const { return names_; }

 private:
  struct counted {
    qk_pool base;  // must stay first
    qk_pool* real;
  };
  static void* alloc(qk_pool* p, uint64_t size, uint64_t flags) {
    qk_pool* real = reinterpret_cast<counted*>(p)->real;
    return real->ops->alloc(real, size, flags);
  }
  static void release(qk_pool* p, void* block) {
    qk_pool* real = reinterpret_cast<counted*>(p)->real;
    real->ops->release(real, block);
  }
  static void destroy(qk_pool* p) {
    auto* c = reinterpret_cast<counted*>(p);
    c->real->ops->destroy(c->real);
    delete c;
    if (current_) ++current_->destroyed_;
  }
  static constexpr qk_pool_ops ops_{alloc, release, destroy};
  static qk_pool* create(qk_handle*, const qk_pool_params* params, qk_pool* parent, const char* name) {
    qk_handle* host = current_->saved_;
    qk_pool* real = host->pool_create(host, params, parent, name);
    if (!real) return nullptr;
    auto* c = new counted{{&ops_}, real};
    ++current_->made_;
    current_->names_.push_back(name ? name : "");
    return &c->base;
  }

  static inline PoolCounter* current_ = nullptr;
  qk_handle* saved_;
  qk_handle handle_;
  int made_ = 0;
  int destroyed_ = 0;
  std::vector<std::string> names_;
};

// The options of one set-up, with the chains and texts they point to.
class Options {
 public:
  Options() {
    o.tolerance = 1e-8;
    o.lambda = missing();
    o.compress = missing();
    o.date_from = missing();
    o.date_to = missing();
    o.repair_method = 1;
    o.output_flags = flags;
    o.output_library = part("OUT");
  }
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;

  sms_input_entry& input(const std::string& dname, const std::string& member, int32_t open_type,
                         const std::string& output = "o", uint8_t psd = 0) {
    auto e = std::make_unique<sms_input_entry>();
    *e = sms_input_entry{};
    const std::string& d = keep(dname);
    e->dname = varstring{static_cast<uint16_t>(d.size()), static_cast<uint16_t>(d.size()), const_cast<char*>(d.data())};
    e->libref = part("RF");
    e->member = part(member);
    e->output = part(output);
    e->open_type = open_type;
    e->psd_verified = psd;
    if (o.input_tail)
      o.input_tail->next = e.get();
    else
      o.input_head = e.get();
    o.input_tail = e.get();
    ++o.input_count;
    inputs_.push_back(std::move(e));
    return *inputs_.back();
  }
  // Names of the risk factors (the names array and their variable entries,
  // with the change type given).
  void names(const std::vector<std::string>& list, uint8_t change_type = 0) {
    names_.clear();
    for (const auto& n : list) {
      const std::string& t = keep(n);
      const auto n16 = static_cast<uint16_t>(t.size());
      names_.push_back(varstring{n16, n16, const_cast<char*>(t.data())});
    }
    for (auto& v : names_) {
      auto e = std::make_unique<sms_var_entry>();
      *e = sms_var_entry{};
      e->name = &v;
      e->change_type = change_type;
      if (o.var_tail)
        o.var_tail->next = e.get();
      else
        o.var_head = e.get();
      o.var_tail = e.get();
      vars_.push_back(std::move(e));
    }
    o.names = names_.data();
    o.name_count = static_cast<int32_t>(names_.size());
  }
  void interval(const char* name) {
    ASSERT_EQ(zintstr(name, -1, &interval_), 0);
    o.interval = &interval_;
  }
  void outputs(bool input, bool root, bool repaired) {
    flags[SMS_OUT_INPUT] = input;
    flags[SMS_OUT_ROOT] = root;
    flags[SMS_OUT_REPAIRED] = repaired;
  }

  sms_options o{};
  uint8_t flags[3]{};

 private:
  const std::string& keep(const std::string& s) { return texts_.emplace_back(s); }
  std::deque<std::string> texts_;
  std::vector<varstring> names_;
  std::vector<std::unique_ptr<sms_input_entry>> inputs_;
  std::vector<std::unique_ptr<sms_var_entry>> vars_;
  interval_record interval_{};
};

inline varstring key(const char* text) {
  const auto n = static_cast<uint16_t>(std::strlen(text));
  return varstring{n, n, const_cast<char*>(text)};
}

// The oracle table of tests/data/sms_statistics.csv: (case, item) -> cells.
class Oracle {
 public:
  Oracle() {
    for (const auto& r : reference_records("sms_statistics.csv")) {
      const double v = r[4] == "." ? missing() : std::stod(r[4]);
      cells_[{r[0], r[1]}].push_back({std::stoi(r[2]), std::stoi(r[3]), v});
    }
  }
  struct cell {
    int i, j;
    double v;
  };
  const std::vector<cell>& operator()(const std::string& c, const std::string& item) const {
    static const std::vector<cell> none;
    auto it = cells_.find({c, item});
    return it == cells_.end() ? none : it->second;
  }
  double one(const std::string& c, const std::string& item) const { return (*this)(c, item).at(0).v; }
  // The case's series as CSV text: DATE then the variables.
  std::string csv(const std::string& c, const std::vector<std::string>& vars) const {
    std::map<int, std::map<int, double>> rows;
    for (const auto& p : (*this)(c, "price")) rows[p.i][p.j] = p.v;
    std::map<int, double> dates;
    for (const auto& d : (*this)(c, "date")) dates[d.i] = d.v;
    std::string s = "DATE";
    for (const auto& v : vars) s += "," + v;
    s += "\n";
    char b[64];
    for (const auto& [t, row] : rows) {
      std::snprintf(b, sizeof b, "%.17g", dates[t]);
      s += b;
      for (const auto& [k, v] : row) {
        if (wzmis(v)) {
          s += ",.";
        } else {
          std::snprintf(b, sizeof b, ",%.17g", v);
          s += b;
        }
      }
      s += "\n";
    }
    return s;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::vector<cell>> cells_;
};

class SmsTest : public DsioTest {
 protected:
  void SetUp() override {
    DsioTest::SetUp();
    char err[256];
    ASSERT_EQ(zok_libname("OUT", dir_.c_str(), err, sizeof err), 0) << err;
    // The repairs take their scratch space from the control block's pool,
    // which a step provides: here a pool of the test's own.
    scratch_ = xmpoolc(65536, 65536, 0);
    ASSERT_NE(scratch_, nullptr);
    saved_gcb_ = v_global_gcb_anchor;
    gcb_ = *zok_gcb();
    gcb_.pool = scratch_;
    v_global_gcb_anchor = &gcb_;
  }

  // Runs the set-up and checks that a failure leaves nothing behind: no
  // data set open, no model pool alive.
  sms_context* initialize(Options& opt, int32_t* code, int32_t per_input = 0) {
    opt.o.journal = journal_.journal();
    const int before = dataset_counts::open_now();
    PoolCounter pools;
    sms_context* m = sms_initialize(&opt.o, per_input, 1, code);
    EXPECT_EQ(dataset_counts::open_now(), before) << "a data set left open";
    EXPECT_EQ(pools.made(), 1);
    EXPECT_EQ(pools.alive(), m ? 1 : 0) << "the model pool";
    if (!pools.names().empty()) {
      EXPECT_EQ(pools.names()[0], "SMS Pool");
    }
    // A model outlives the counter: its pool's table stays valid.
    if (m) models_.push_back(m);
    return m;
  }
  void TearDown() override {
    for (sms_context* m : models_) sms_cleanup(m);
    if (saved_gcb_) v_global_gcb_anchor = saved_gcb_;
    xmpoold(scratch_);
    DsioTest::TearDown();
  }

  // A matrix data set as CSV: _TYPE_, _NAME_ and the variables, one row per name.
  void matrix(const std::string& member, const char* type, const std::vector<std::string>& vars,
              const std::vector<std::vector<double>>& rows, const std::vector<double>& std = {}) {
    std::string s = "_TYPE_,_NAME_";
    for (const auto& v : vars) s += "," + v;
    s += "\n";
    char b[64];
    for (size_t i = 0; i < rows.size(); ++i) {
      s += std::string(type) + "," + vars[i];
      for (double v : rows[i]) {
        std::snprintf(b, sizeof b, ",%.17g", v);
        s += b;
      }
      s += "\n";
    }
    if (!std.empty()) {
      s += "STD,";
      for (double v : std) {
        std::snprintf(b, sizeof b, ",%.17g", v);
        s += b;
      }
      s += "\n";
    }
    write(member, s);
  }

  // A packed matrix data set of OUT read back whole.
  ds_data* read_out(const std::string& member, int32_t open_type) {
    ds_read_request rq{};
    rq.libref = part("OUT");
    rq.member = part(member);
    rq.pool = pool_;
    rq.open_type = open_type;
    rq.check_mode = DS_CHECK_NONE;
    ds_handle* h = ds_init_read(&rq, nullptr, nullptr, 0, 1);
    if (!h) return nullptr;
    ds_data* d = ds_read(h);
    ds_close(h);
    return d;
  }

  RecordingJournal journal_;
  std::vector<sms_context*> models_;

 private:
  host_pool* scratch_ = nullptr;
  host_gcb* saved_gcb_ = nullptr;
  host_gcb gcb_{};
};

inline std::vector<uint8_t> bytes(const uint8_t* b, int n) {
  return b ? std::vector<uint8_t>(b, b + n) : std::vector<uint8_t>{};
}

}  // namespace smstest
