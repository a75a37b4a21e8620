// Method lookup through the class chain and the element builders, against
// classes built here so that every path is under the test's control.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "copula/output_objects.h"

namespace {

// What a method function saw.
struct seen {
  // The object the method was called on; the fields below copy the rest of recorder's arguments in
  // the same order.
  plv_object* object = nullptr;
  void* data = nullptr;
  int64_t value = 0;
  int64_t count = 0;
  plv_arg* elements = nullptr;
  const plv_method* method = nullptr;
  int calls = 0;
};
// Cleared in SetUp, so a calls count of 0 proves that no method ran in the test.
seen last;

// Every method in these tests runs this. It copies its arguments into last and returns 1000 plus
// the value, so a result such as 1147 shows that the call happened and which value it carried.
int64_t recorder(plv_object* o, void* data, int64_t value, int64_t count, plv_arg* e,
                 const plv_method* m) {
  // calls is carried over from the previous record, so it counts calls since the last reset.
  last = {o, data, value, count, e, m, last.calls + 1};
  return 1000 + value;
}

// A class with its own buckets; entries are added at the head of their bucket.
struct test_class {
  plv_class cls{};
  // One chain head per bucket, mask + 1 of them. cls.buckets points into this vector, so it must
  // not grow after construction.
  std::vector<const plv_method_entry*> buckets;
  // unique_ptr keeps each entry and descriptor at a fixed address while these vectors grow under
  // the bucket pointers.
  std::vector<std::unique_ptr<plv_method_entry>> entries;
  std::vector<std::unique_ptr<plv_method>> methods;

  // The bucket count is mask + 1, so id & mask always indexes inside the vector.
  explicit test_class(uint32_t mask, const plv_class* parent = nullptr) : buckets(mask + 1, nullptr) {
    cls.parent = parent;
    cls.buckets = buckets.data();
    cls.mask = mask;
  }
  void add(int32_t id, void* data, int32_t value) {
    // The descriptor's third field is the value that recorder adds to 1000 when it is called
    // through wobmth.
    methods.push_back(std::make_unique<plv_method>(plv_method{recorder, "m", value, 0}));
    auto e = std::make_unique<plv_method_entry>();
    // The bucket is the id's low bits: 147 & 7 is 3.
    uint32_t b = static_cast<uint32_t>(id) & cls.mask;
    // Linking in front of the old head puts the newest entry first in its chain.
    e->next = buckets[b];
    e->data = data;
    e->method = methods.back().get();
    e->id = id;
    buckets[b] = e.get();
    entries.push_back(std::move(e));
  }
};

int parent_data, child_data, other_data;

class Wobmth : public ::testing::Test {
 protected:
  void SetUp() override { last = {}; }
};

TEST_F(Wobmth, FindsTheMethodInItsOwnClassAndPassesEverything) {
  test_class c(7);
  c.add(147, &child_data, 147);
  plv_object obj{&c.cls};
  plv_arg args[2];
  wobint(&args[0], 1, 2);
  wobint(&args[1], 3, 4);
  // 1147 is recorder's 1000 plus the descriptor value 147.
  EXPECT_EQ(wobmth(&obj, nullptr, 147, 2, args), 1147);
  EXPECT_EQ(last.calls, 1);
  EXPECT_EQ(last.object, &obj);
  EXPECT_EQ(last.data, &child_data);
  EXPECT_EQ(last.value, 147);
  EXPECT_EQ(last.count, 2);
  EXPECT_EQ(last.elements, args);
  EXPECT_EQ(last.method, c.entries[0]->method);
}

TEST_F(Wobmth, WalksTheBucketChainPastOtherIds) {
  // 164, 388 and 420 share bucket 4 under mask 15; the lookup must compare ids.
  test_class c(15);
  c.add(164, &other_data, 1);
  c.add(388, &child_data, 2);
  c.add(420, &other_data, 3);
  plv_object obj{&c.cls};
  // The chain runs 420, 388, 164 from its head, so finding 388 means first passing over 420.
  EXPECT_EQ(wobmth(&obj, nullptr, 388, 0, nullptr), 1002);
  EXPECT_EQ(last.data, &child_data);
  // 164 was added first, so it sits at the tail of the chain.
  EXPECT_EQ(wobmth(&obj, nullptr, 164, 0, nullptr), 1001);
  // Same bucket, no entry: not found.
  EXPECT_EQ(wobmth(&obj, nullptr, 4, 0, nullptr), static_cast<int64_t>(PLV_E_NOT_FOUND));
}

TEST_F(Wobmth, AMethodOfTheParentIsCalledWithTheParentsEntryData) {
  test_class parent(3);
  parent.add(300, &parent_data, 30);
  parent.add(299, &parent_data, 29);
  test_class child(15, &parent.cls);
  child.add(299, &child_data, 99);  // overrides the parent's
  plv_object obj{&child.cls};
  // Each class hashes with its own mask. 300 falls in bucket 12 of the child, which is empty, and
  // in bucket 0 of the parent, where it is found.
  EXPECT_EQ(wobmth(&obj, nullptr, 300, 0, nullptr), 1030);
  EXPECT_EQ(last.data, &parent_data);
  EXPECT_EQ(wobmth(&obj, nullptr, 299, 0, nullptr), 1099);
  EXPECT_EQ(last.data, &child_data);
}

TEST_F(Wobmth, AbsentMethodIsANegativeStatusAndCallsNothing) {
  test_class parent(1);
  parent.add(2, &parent_data, 0);
  test_class child(1, &parent.cls);
  child.add(3, &child_data, 0);
  plv_object obj{&child.cls};
  // 147 & 1 is 1. In the child that bucket holds only id 3, and in the parent it is empty, so the
  // whole chain is searched without a match.
  int64_t st = wobmth(&obj, nullptr, 147, 0, nullptr);
  EXPECT_EQ(st, static_cast<int64_t>(static_cast<int32_t>(0x80008001u)));
  EXPECT_EQ(st, -2147450879LL);  // 0x80008001 widened with its sign
  EXPECT_LT(st, 0);
  EXPECT_EQ(last.calls, 0);
}

TEST_F(Wobmth, MethodIdsCompareAsThirtyTwoBitValues) {
  test_class c(15);
  c.add(-2, &child_data, 7);
  plv_object obj{&c.cls};
  EXPECT_EQ(wobmth(&obj, nullptr, -2, 0, nullptr), 1007);
  // 0x7FFFFFFE and -2 share their low 31 bits and bucket 14, so only a full 32-bit compare tells
  // them apart.
  EXPECT_EQ(wobmth(&obj, nullptr, 0x7FFFFFFE, 0, nullptr), static_cast<int64_t>(PLV_E_NOT_FOUND));
}

TEST_F(Wobmth, AGivenClassIsSearchedInsteadOfTheObjectsOwn) {
  test_class own(3), given(3);
  own.add(5, &child_data, 1);
  given.add(5, &other_data, 2);
  plv_object obj{&own.cls};
  // The given class replaces the object's class for the lookup, yet the method still receives obj
  // as its object.
  EXPECT_EQ(wobmth(&obj, &given.cls, 5, 0, nullptr), 1002);
  EXPECT_EQ(last.object, &obj);
  EXPECT_EQ(last.data, &other_data);
}

TEST_F(Wobmth, DescriptorValueAndCountAreWidenedWithTheirSign) {
  test_class c(3);
  c.add(1, &child_data, -5);
  plv_object obj{&c.cls};
  // The count -1 and the descriptor value -5 reach recorder as negative 64-bit numbers, and 1000 +
  // (-5) gives 995.
  EXPECT_EQ(wobmth(&obj, nullptr, 1, -1, nullptr), 995);
  EXPECT_EQ(last.value, -5);
  EXPECT_EQ(last.count, -1);
}

TEST_F(Wobmth, DamagedOrMissingClassesFailCleanly) {
  // No object and no class, a class with no buckets, and a parent loop.
  EXPECT_EQ(wobmth(nullptr, nullptr, 1, 0, nullptr), static_cast<int64_t>(PLV_E_NOT_FOUND));
  plv_class bare{};
  plv_object obj{&bare};
  // A zero-initialised class has no bucket array and no parent, and the lookup reports not found.
  EXPECT_EQ(wobmth(&obj, nullptr, 1, 0, nullptr), static_cast<int64_t>(PLV_E_NOT_FOUND));
  test_class a(3), b(3, &a.cls);
  // a and b are now each other's parent. The test expects a not-found status, not a walk that
  // never ends.
  a.cls.parent = &b.cls;
  plv_object looped{&b.cls};
  EXPECT_EQ(wobmth(&looped, nullptr, 9, 0, nullptr), static_cast<int64_t>(PLV_E_NOT_FOUND));
  EXPECT_EQ(last.calls, 0);
}

TEST_F(Wobmth, FixedSlotsAreCalledDirectlyWithTheSlotData) {
  test_class parent(3);
  test_class c(3, &parent.cls);
  plv_method a{recorder, "a", 0, 0}, b{recorder, "b", 0, 0};
  int a_data, b_data;
  c.cls.slot_a = &a;
  c.cls.slot_a_data = &a_data;
  c.cls.slot_b = &b;
  c.cls.slot_b_data = &b_data;
  plv_object obj{&c.cls};
  plv_arg q[1];
  wobflg(&q[0], 1334, 0);
  // Slot 0 is slot_a and slot 1 is slot_b. The third argument reaches recorder as its value,
  // giving 1002 here, and the count and element array pass through unchanged.
  EXPECT_EQ(wobslt(&obj, 0, 2, 1, q), 1002);
  EXPECT_EQ(last.data, &a_data);
  EXPECT_EQ(last.count, 1);
  EXPECT_EQ(last.elements, q);
  EXPECT_EQ(wobslt(&obj, 1, 4, 0, nullptr), 1004);
  EXPECT_EQ(last.data, &b_data);
  EXPECT_EQ(last.elements, nullptr);
  // A slot of the parent is not the object's: the slots are never inherited.
  c.cls.slot_b = nullptr;
  parent.cls.slot_b = &b;
  last = {};
  EXPECT_EQ(wobslt(&obj, 1, 4, 0, nullptr), static_cast<int64_t>(PLV_E_NOT_FOUND));
  // Slot index 2 names neither slot and is refused in the same way.
  EXPECT_EQ(wobslt(&obj, 2, 4, 0, nullptr), static_cast<int64_t>(PLV_E_NOT_FOUND));
  EXPECT_EQ(last.calls, 0);
}

// What the builders are given; file-scope so the cases below can name them.
const char kText[] = "plv";
double cell_value = 0;
int64_t handle_list[2] = {1, 2};
int64_t handle_cell = 0;
// Only the bytes of these two pointers are compared; nothing in the test reads through them.
plv_text* const some_text = reinterpret_cast<plv_text*>(uintptr_t{0x1000});
plv_object* const some_object = reinterpret_cast<plv_object*>(uintptr_t{0x2000});

template <typename T>
std::vector<uint8_t> bytes_of(const T& v) {
  std::vector<uint8_t> b(sizeof v);
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// Each builder: the type code, where the value lands, and that every other
// byte of the element is zero even when the stack held garbage before.
TEST(WobElements, BuildersFillTheLayoutAndClearEveryOtherByte) {
  // attr and type fill bytes 0–1 and 2–3 of the element. bytes lists each offset where a value is
  // expected, and every other byte must be zero.
  struct build_case {
    const char* what;
    void (*build)(plv_arg*);
    uint16_t attr, type;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> bytes;  // the bytes that are not zero
  };
  // Locals of the same types the builders store, so that bytes_of yields exactly the bytes
  // expected in the element.
  const char* text_ptr = kText;
  double* cell_ptr = &cell_value;
  int64_t* list_ptr = handle_list;
  int64_t* hcell_ptr = &handle_cell;
  // The counted kinds, text and list, keep a 16-bit count at offset 10 and their pointer at 16.
  // The flag's value also sits at 16, while every other kind puts its value at 8.
  const std::vector<build_case> cases = {
      {"int", [](plv_arg* e) { wobint(e, 383, -7); }, 383, 3, {{8, bytes_of(int32_t{-7})}}},
      {"double", [](plv_arg* e) { wobdbl(e, 287, 2.5); }, 287, 5, {{8, bytes_of(2.5)}}},
      {"chars", [](plv_arg* e) { wobchr(e, 409, kText); }, 409, 6, {{8, bytes_of(text_ptr)}}},
      {"doubles", [](plv_arg* e) { wobvec(e, 389, &cell_value); }, 389, 11, {{8, bytes_of(cell_ptr)}}},
      {"object", [](plv_arg* e) { wobobj(e, 144, some_object); }, 144, 12, {{8, bytes_of(some_object)}}},
      {"flag", [](plv_arg* e) { wobflg(e, 2558, 1); }, 2558, 13, {{16, bytes_of(int32_t{1})}}},
      {"cell", [](plv_arg* e) { wobcel(e, 285, &cell_value); }, 285, 17, {{8, bytes_of(cell_ptr)}}},
      {"text", [](plv_arg* e) { wobstr(e, 143, kText, 3); }, 143, 20,
       {{10, bytes_of(uint16_t{3})}, {16, bytes_of(text_ptr)}}},
      {"list", [](plv_arg* e) { woblst(e, 2829, handle_list, 2); }, 2829, 27,
       {{10, bytes_of(uint16_t{2})}, {16, bytes_of(list_ptr)}}},
      {"text object", [](plv_arg* e) { wobtxo(e, 577, some_text); }, 577, 66, {{8, bytes_of(some_text)}}},
      {"handle", [](plv_arg* e) { wobhdl(e, 784, &handle_cell); }, 784, 67, {{8, bytes_of(hcell_ptr)}}},
  };
  for (const auto& c : cases) {
    plv_arg e;
    // The 0xA5 fill makes any byte a builder leaves untouched show up as a mismatch against the
    // zeroed expectation.
    std::memset(&e, 0xA5, sizeof e);
    c.build(&e);
    std::vector<uint8_t> expect(sizeof e, 0);
    // The expected element starts all zero, then gets attr at offset 0, the type code at 2 and
    // each listed value at its offset.
    std::memcpy(&expect[0], &c.attr, 2);
    std::memcpy(&expect[2], &c.type, 2);
    for (const auto& [off, b] : c.bytes) std::memcpy(&expect[off], b.data(), b.size());
    EXPECT_EQ(bytes_of(e), expect) << c.what;
  }
}

TEST(WobElements, ClearZeroesWholeArraysAndTextLengthsAreBounded) {
  plv_arg a[3];
  std::memset(a, 0xFF, sizeof a);
  // Every byte of all three elements must be cleared, not only those of the first.
  wobclr(a, 3);
  for (const plv_arg& e : a)
    for (size_t k = 0; k < sizeof e; ++k) ASSERT_EQ(reinterpret_cast<const uint8_t*>(&e)[k], 0);
  // A length of -1 makes wobstr measure the string; ConvergenceStatus has 17 characters.
  wobstr(&a[0], 138, "ConvergenceStatus", -1);
  EXPECT_EQ(a[0].v.n.count, 17);
  std::string big(70000, 'x');
  wobstr(&a[1], 138, big.c_str(), static_cast<int32_t>(big.size()));
  // 70000 does not fit the 16-bit count, so it is clamped to 0xFFFF rather than wrapped to 4464.
  EXPECT_EQ(a[1].v.n.count, 0xFFFF);
  // A negative list count is stored as 0.
  woblst(&a[2], 2829, nullptr, -4);
  EXPECT_EQ(a[2].v.n.count, 0);
}

}  // namespace
