// The host's output objects under bad calls: every one fails with a clear
// negative status and a logged reason, and leaves the object as it was.
#include <cstring>
#include <functional>

#include "plv_test_util.h"

namespace {

using namespace plvtest;

// SetUp opens a Procedure, requires status 0, and opens one data object "T" with no columns yet.
// The cases reach the manager as m and the procedure as p.
class Objects : public Session {
 public:
  void SetUp() override {
    Session::SetUp();
    p = std::make_unique<Procedure>();
    ASSERT_EQ(p->status, 0);
    m = p->manager;
    data = open_data(m, "T");
    ASSERT_NE(data, nullptr);
  }
  // A data object with one numeric column whose definitions have ended.
  plv_object* ready_data() {
    plv_object* d = open_data(m, "R");
    EXPECT_EQ(num_column(d, "x", nullptr, &cell), 0);
    EXPECT_EQ(wobmth(d, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
    return d;
  }
  // The host writes the object it creates into the slot element, so the result is read back from
  // a[2].v.object. Family and kind are given with explicit lengths.
  plv_object* open_factoid() {
    plv_arg a[3];
    wobstr(&a[0], PLV_A_FAMILY, "plv", 3);
    wobstr(&a[1], PLV_A_KIND, "factoid", 7);
    wobobj(&a[2], PLV_A_SLOT, nullptr);
    EXPECT_EQ(wobmth(m, nullptr, PLV_M_OPEN, 3, a), 0);
    return a[2].v.object;
  }
  plv_object* open_group() {
    plv_arg a[1];
    wobobj(&a[0], PLV_A_SLOT, nullptr);
    EXPECT_EQ(wobmth(m, nullptr, PLV_M_GROUP, 1, a), 0);
    return a[0].v.object;
  }

  // bind returns an object pointer, not a status. The cases that bind return this value when bind
  // gives null.
  static int64_t last_status() { return last_bind_status; }

  std::unique_ptr<Procedure> p;
  plv_object* m = nullptr;
  plv_object* data = nullptr;
  // The one double that every numeric column in these tests reads its value from.
  double cell = 0;
};

// One refused call: its description, the status it must return, and a callable run on the fixture.
struct bad_call {
  const char* what;
  int32_t status;
  std::function<int64_t(Objects&)> call;
};

TEST_F(Objects, BadCallsFailWithTheirStatusAndALoggedReason) {
  // A static 64-byte buffer that stays valid across all the lambdas. It serves as a character cell
  // given no width, and as an address the host never handed out, passed as a text or as an object.
  static char junk[64];
  const std::vector<bad_call> cases = {
      {"root opens only a manager", PLV_E_KIND,
       [](Objects& t) {
         plv_arg a[3];
         wobstr(&a[0], PLV_A_KIND, "data", 4);
         wobobj(&a[1], PLV_A_SLOT, nullptr);
         wobstr(&a[2], PLV_A_FAMILY, "plv", 3);
         return wobmth(t.p->root, nullptr, PLV_M_OPEN, 3, a);
       }},
      {"manager opens no manager", PLV_E_KIND,
       [](Objects& t) {
         plv_arg a[2];
         wobstr(&a[0], PLV_A_KIND, "manager", 7);
         wobobj(&a[1], PLV_A_SLOT, nullptr);
         return wobmth(t.m, nullptr, PLV_M_OPEN, 2, a);
       }},
      {"open without a slot", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[1];
         wobstr(&a[0], PLV_A_KIND, "data", 4);
         // Only a kind is given, with no slot element to receive the new object.
         return wobmth(t.m, nullptr, PLV_M_OPEN, 1, a);
       }},
      {"open of another family", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[3];
         wobstr(&a[0], PLV_A_FAMILY, "xyz", 3);
         wobstr(&a[1], PLV_A_KIND, "data", 4);
         wobobj(&a[2], PLV_A_SLOT, nullptr);
         return wobmth(t.m, nullptr, PLV_M_OPEN, 3, a);
       }},
      {"column type not known", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         // Type 7 is not among the types the host takes; types 5, 3, 6 and 66 are accepted in the
         // last test.
         wobint(&a[0], PLV_A_COLTYPE, 7);
         wobcel(&a[1], PLV_A_CELL, &t.cell);
         return wobmth(t.data, nullptr, PLV_M_COLUMN, 2, a);
       }},
      {"column type given as a text", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         // The type is given as a text element instead of an integer one.
         wobstr(&a[0], PLV_A_COLTYPE, "5", 1);
         wobcel(&a[1], PLV_A_CELL, &t.cell);
         return wobmth(t.data, nullptr, PLV_M_COLUMN, 2, a);
       }},
      {"character column without width", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         wobint(&a[0], PLV_A_COLTYPE, 6);
         // Type 6 is accepted in the last test only with a width element, there 5.
         wobcel(&a[1], PLV_A_CELL, junk);
         return wobmth(t.data, nullptr, PLV_M_COLUMN, 2, a);
       }},
      {"column without a cell", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[1];
         wobint(&a[0], PLV_A_COLTYPE, 5);
         return wobmth(t.data, nullptr, PLV_M_COLUMN, 1, a);
       }},
      {"column with a null cell", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         wobint(&a[0], PLV_A_COLTYPE, 5);
         wobcel(&a[1], PLV_A_CELL, nullptr);
         return wobmth(t.data, nullptr, PLV_M_COLUMN, 2, a);
       }},
      {"row before the columns end", PLV_E_STATE,
       [](Objects& t) { return wobmth(t.data, nullptr, PLV_M_ROW, 0, nullptr); }},
      {"column after the columns end", PLV_E_STATE,
       [](Objects& t) { return num_column(t.ready_data(), "y", nullptr, &t.cell); }},
      {"row after the rows end", PLV_E_STATE,
       [](Objects& t) {
         plv_object* d = t.ready_data();
         end_rows(d, false);
         return wobmth(d, nullptr, PLV_M_ROW, 0, nullptr);
       }},
      {"rows ended twice", PLV_E_STATE,
       [](Objects& t) {
         // The first end_rows is not checked; only the second must be refused.
         plv_object* d = t.ready_data();
         end_rows(d, false);
         return end_rows(d, false);
       }},
      {"factoid row on a data object is no method of its class", PLV_E_NOT_FOUND,
       [](Objects& t) { return wobmth(t.data, nullptr, PLV_M_FACT, 0, nullptr); }},
      {"column on a factoid", PLV_E_KIND,
       [](Objects& t) { return num_column(t.open_factoid(), "x", nullptr, &t.cell); }},
      {"dynamic name without its value", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[1];
         wobtxo(&a[0], PLV_A_DYN_NAME, plvtxt("_Title", -1));
         return wobmth(t.data, nullptr, PLV_M_DYNAMIC, 1, a);
       }},
      {"dynamic value of an unknown type", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         wobtxo(&a[0], PLV_A_DYN_NAME, plvtxt("_Title", -1));
         wobcel(&a[1], PLV_A_VALUE, &t.cell);
         return wobmth(t.data, nullptr, PLV_M_DYNAMIC, 2, a);
       }},
      {"text object this host never made", PLV_E_OBJECT,
       [](Objects& t) {
         plv_arg a[3];
         wobint(&a[0], PLV_A_COLTYPE, 5);
         // The address of junk, cast to a text pointer, is one the host never handed out.
         wobtxo(&a[1], PLV_A_NAME, reinterpret_cast<plv_text*>(junk));
         wobcel(&a[2], PLV_A_CELL, &t.cell);
         return wobmth(t.data, nullptr, PLV_M_COLUMN, 3, a);
       }},
      {"text of some length at a null address", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[3];
         wobint(&a[0], PLV_A_COLTYPE, 5);
         // Length 4 at a null address is refused here, while the Texts test shows plvtxt(nullptr,
         // 3) giving an empty text.
         wobstr(&a[1], PLV_A_NAME, nullptr, 4);
         wobcel(&a[2], PLV_A_CELL, &t.cell);
         return wobmth(t.data, nullptr, PLV_M_COLUMN, 3, a);
       }},
      {"negative element count", PLV_E_ARGUMENT,
       [](Objects& t) { return wobmth(t.data, nullptr, PLV_M_COLUMN, -1, nullptr); }},
      {"elements at a null address", PLV_E_ARGUMENT,
       [](Objects& t) { return wobmth(t.data, nullptr, PLV_M_COLUMN, 2, nullptr); }},
      {"binding a factoid", PLV_E_KIND,
       [](Objects& t) { return bind(t.m, t.open_factoid(), "x", nullptr) ? 0 : t.last_status(); }},
      {"binding something that is no object", PLV_E_OBJECT,
       [](Objects& t) {
         return bind(t.m, reinterpret_cast<plv_object*>(junk), "x", nullptr) ? 0 : t.last_status();
       }},
      {"binding twice", PLV_E_STATE,
       [](Objects& t) {
         plv_object* d = t.ready_data();
         // The first bind's result is not checked. Had the second bind succeeded, the lambda would
         // return 0 and fail the expectation.
         bind(t.m, d, "zrm.copula.ConvergenceStatus", nullptr);
         return bind(t.m, d, "zrm.copula.ConvergenceStatus", nullptr) ? 0 : t.last_status();
       }},
      {"binding without a template", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         // Two elements of kind PLV_A_NONE, the second carrying the data object, and no template
         // element.
         wobobj(&a[0], PLV_A_NONE, nullptr);
         wobobj(&a[1], PLV_A_NONE, t.data);
         return wobmth(t.m, nullptr, PLV_M_BIND, 2, a);
       }},
      {"closing an instance twice", PLV_E_STATE,
       [](Objects& t) {
         plv_object* i = bind(t.m, t.ready_data(), "base.corr.plotphantom", nullptr);
         close_instance(t.m, i);
         return close_instance(t.m, i);
       }},
      {"closing a data object as an instance", PLV_E_KIND,
       [](Objects& t) { return close_instance(t.m, t.data); }},
      {"graph of an unknown template", PLV_E_TEMPLATE,
       [](Objects& t) {
         int64_t h = 0;
         // The handle comes from a real bind, so only the template name differs from a valid draw.
         bind(t.m, t.ready_data(), "base.corr.plotphantom", &h);
         return draw(t.m, "G", nullptr, "No.Such.Graph", &h);
       }},
      {"graph of a table template", PLV_E_TEMPLATE,
       [](Objects& t) {
         int64_t h = 0;
         bind(t.m, t.ready_data(), "base.corr.plotphantom", &h);
         return draw(t.m, "G", nullptr, "zrm.copula.FitSummary", &h);
       }},
      {"graph of a handle this host never gave", PLV_E_OBJECT,
       [](Objects& t) {
         // A handle that bind never returned, passed by address as in a real draw.
         int64_t h = 987654;
         return draw(t.m, "G", nullptr, "Base.Corr.Graphics.ScatterPlot", &h);
       }},
      {"graph without handles", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         wobstr(&a[0], PLV_A_TEMPLATE, "Base.Corr.Graphics.ScatterPlot", -1);
         woblst(&a[1], PLV_A_DATA_HANDLES, nullptr, 0);
         return wobmth(t.m, nullptr, PLV_M_GRAPH, 2, a);
       }},
      {"matrix of negative size", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         wobint(&a[0], PLV_A_MTX_NROWS, -1);
         wobint(&a[1], PLV_A_MTX_NCOLS, 2);
         return wobmth(t.m, nullptr, PLV_M_MATRIX, 2, a);
       }},
      {"matrix without values", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[2];
         wobint(&a[0], PLV_A_MTX_NROWS, 2);
         wobint(&a[1], PLV_A_MTX_NCOLS, 2);
         return wobmth(t.m, nullptr, PLV_M_MATRIX, 2, a);
       }},
      {"matrix too large to show", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[3];
         // 100000 x 100000 is 1e10 cells, while the values element points at the one double
         // `cell`.
         wobint(&a[0], PLV_A_MTX_NROWS, 100000);
         wobint(&a[1], PLV_A_MTX_NCOLS, 100000);
         wobvec(&a[2], PLV_A_MTX_VALUES, &t.cell);
         return wobmth(t.m, nullptr, PLV_M_MATRIX, 3, a);
       }},
      {"title without its text", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[1];
         wobint(&a[0], PLV_A_TITLE_440, 1);
         return wobmth(t.m, nullptr, PLV_M_TITLE, 1, a);
       }},
      {"a query the host does not answer", PLV_E_ARGUMENT,
       [](Objects& t) {
         plv_arg a[1];
         // Element kind 4321 is one the manager does not answer.
         wobflg(&a[0], 4321, 0);
         return wobslt(t.m, 0, PLV_SLOT_QUERY, 1, a);
       }},
      {"slot A asked to close", PLV_E_ARGUMENT,
       [](Objects& t) { return wobslt(t.m, 0, PLV_SLOT_CLOSE, 0, nullptr); }},
      {"slot B on a data object", PLV_E_KIND,
       [](Objects& t) { return wobslt(t.data, 1, PLV_SLOT_CLOSE, 0, nullptr); }},
      {"a group closed twice", PLV_E_STATE,
       [](Objects& t) {
         plv_object* g = t.open_group();
         wobslt(g, 1, PLV_SLOT_CLOSE, 0, nullptr);
         return wobslt(g, 1, PLV_SLOT_CLOSE, 0, nullptr);
       }},
      {"a forged object with a host class", PLV_E_OBJECT,
       [](Objects& t) {
         // A stack object built with the class pointer of a real data object. The host must refuse
         // it even though its class is one of the host's.
         plv_object forged{t.data->cls};
         return wobmth(&forged, nullptr, PLV_M_END_COLUMNS, 0, nullptr);
       }},
  };
  for (const bad_call& c : cases) {
    // The log is cleared before each call, so `logged` sees only that call's messages.
    log.clear();
    int64_t st = c.call(*this);
    EXPECT_EQ(st, static_cast<int64_t>(c.status)) << c.what;
    EXPECT_LT(st, 0) << c.what;
    // A method no class of the chain has is the lookup's answer: nothing ran to log it.
    EXPECT_EQ(logged("ERROR: Output delivery: "), c.status != PLV_E_NOT_FOUND) << c.what;
  }
}

TEST_F(Objects, AFailedCallChangesNothing) {
  // A bad column is not added: the table that follows has only the good one.
  plv_arg a[2];
  // Type 9 is refused, so the column added next is the table's only one.
  wobint(&a[0], PLV_A_COLTYPE, 9);
  wobcel(&a[1], PLV_A_CELL, &cell);
  ASSERT_LT(wobmth(data, nullptr, PLV_M_COLUMN, 2, a), 0);
  ASSERT_EQ(num_column(data, "good", nullptr, &cell), 0);
  ASSERT_EQ(wobmth(data, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
  // A dynamic call with one bad pair sets none of its pairs.
  plv_arg d[4];
  wobtxo(&d[0], PLV_A_DYN_NAME, plvtxt("_A", -1));
  wobint(&d[1], PLV_A_VALUE, 1);
  wobtxo(&d[2], PLV_A_DYN_NAME, plvtxt("_B", -1));
  // The second pair's value is a double cell, which the bad-calls test shows is refused. So _A,
  // with its integer 1, must not be set either.
  wobcel(&d[3], PLV_A_VALUE, &cell);
  ASSERT_LT(wobmth(data, nullptr, PLV_M_DYNAMIC, 4, d), 0);
  // The row reads cell when it is emitted, so the 7 set here is the value recorded.
  cell = 7;
  ASSERT_EQ(wobmth(data, nullptr, PLV_M_ROW, 0, nullptr), 0);
  ASSERT_EQ(end_rows(data, false), 0);
  finish();
  std::vector<json> cols = records_of("column");
  ASSERT_EQ(cols.size(), 1u);
  EXPECT_EQ(cols[0]["name"], "good");
  EXPECT_TRUE(records_of("dynamic").empty());
  std::vector<json> rows = records_of("row");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["values"], json({7.0}));
  // Failed calls are in the transcript with their status.
  int failed = 0;
  // Counts call records with a negative status: the bad column and the bad dynamic, two in all.
  for (const json& c : records_of("call")) failed += c["status"].get<int64_t>() < 0;
  EXPECT_EQ(failed, 2);
}

TEST_F(Objects, TheManagerAnswersItsQueryAndOutputsComeBackInTheirElements) {
  plv_arg q[2];
  // The query's second element is written back: its x.flag becomes 1, and the procedure's answer
  // field is 1 too.
  wobclr(&q[0], 1);
  wobflg(&q[1], PLV_A_QUERY_1334, 55);
  EXPECT_EQ(wobslt(m, 0, PLV_SLOT_QUERY, 2, q), 0);
  EXPECT_EQ(q[1].x.flag, 1);  // graphs go to a report in this session
  EXPECT_EQ(p->answer, 1);
  // The created object is written into the slot element, nowhere else.
  plv_arg a[3];
  wobstr(&a[0], PLV_A_FAMILY, "plv", 3);
  wobstr(&a[1], PLV_A_KIND, "data", 4);
  wobobj(&a[2], PLV_A_SLOT, nullptr);
  ASSERT_EQ(wobmth(m, nullptr, PLV_M_OPEN, 3, a), 0);
  EXPECT_NE(a[2].v.object, nullptr);
  // The class of a data object has as its parent the class named "plv.tabular".
  EXPECT_EQ(a[2].v.object->cls->parent->name, std::string("plv.tabular"));
  // Handles of graph data are distinct and non-zero.
  int64_t h1 = 0, h2 = 0;
  // Two fresh data objects are bound with two graph templates. Each handle is written through the
  // pointer passed to bind.
  ASSERT_NE(bind(m, ready_data(), "base.corr.plotphantom", &h1), nullptr);
  ASSERT_NE(bind(m, ready_data(), "base.corr.mtxplotphantom", &h2), nullptr);
  EXPECT_NE(h1, 0);
  EXPECT_NE(h2, 0);
  EXPECT_NE(h1, h2);
}

TEST_F(Objects, ValueCellsOfEveryColumnTypeAreReadWhenARowIsEmitted) {
  double d = 0;
  int32_t i = 0;
  char c[5];
  plv_text* t = nullptr;
  // Adds a column of the given type that reads its value from cellp. A width is sent for every
  // type; it is 0 except for the character column.
  auto column = [&](int32_t type, const char* name, void* cellp, int32_t width) {
    plv_arg a[4];
    wobint(&a[0], PLV_A_COLTYPE, type);
    wobstr(&a[1], PLV_A_NAME, name, -1);
    wobcel(&a[2], PLV_A_CELL, cellp);
    wobint(&a[3], PLV_A_WIDTH, width);
    return wobmth(data, nullptr, PLV_M_COLUMN, 4, a);
  };
  ASSERT_EQ(column(5, "D", &d, 0), 0);
  ASSERT_EQ(column(3, "I", &i, 0), 0);
  ASSERT_EQ(column(6, "C", c, 5), 0);
  ASSERT_EQ(column(66, "T", &t, 0), 0);
  ASSERT_EQ(wobmth(data, nullptr, PLV_M_END_COLUMNS, 0, nullptr), 0);
  ASSERT_NE(bind(m, data, "zrm.copula.ConvergenceStatus", nullptr), nullptr);
  // Cells are set after bind and read only at each ROW. The blanks after "ab" are dropped in the
  // record, while "abcde" fills the 5-character width and is kept whole.
  d = 1.5, i = -3, std::memcpy(c, "ab   ", 5), t = plvtxt("Converged", -1);
  ASSERT_EQ(wobmth(data, nullptr, PLV_M_ROW, 0, nullptr), 0);
  // d gets a raw bit pattern through std::bit_cast, which the record holds as the text ".A". A
  // null text pointer records as an empty text.
  d = std::bit_cast<double>(0xFFFFFD0000000000ull), i = 0, std::memcpy(c, "abcde", 5), t = nullptr;
  ASSERT_EQ(wobmth(data, nullptr, PLV_M_ROW, 0, nullptr), 0);
  // A cell that holds no text object of this host makes the row fail, unadded.
  t = reinterpret_cast<plv_text*>(&d);
  EXPECT_EQ(wobmth(data, nullptr, PLV_M_ROW, 0, nullptr), static_cast<int64_t>(PLV_E_OBJECT));
  ASSERT_EQ(end_rows(data, false), 0);
  finish();
  std::vector<json> rows = records_of("row");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["values"], json({1.5, -3, "ab", "Converged"}));
  EXPECT_EQ(rows[1]["values"], json({".A", 0, "abcde", ""}));
  std::vector<json> tables = records_of("table");
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0]["rows"], 2);
}

}  // namespace
