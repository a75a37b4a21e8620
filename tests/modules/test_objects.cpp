// The host's object classes against the test class classfix: loading a
// class, gates, instances, argument fetching, statuses and results, the
// services refusing what is not a running call, and the end of the session.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <vector>

#include "core/control.h"
#include "common/method_args.h"
#include "zok/frame.h"
#include "zok/list.h"
#include "zok/log.h"
#include "zok/object.h"

namespace {

// Fixture modules are looked up in the directory given by the compile-time ZOK_FIXTURE_DIR.
const std::string kFixtures = ZOK_FIXTURE_DIR;
// A method's slot is its index in this list: _init is slot 0, _term slot 1, echo slot 2, and so on
// up to ungate at slot 8. The list is passed to the class load with a count of 9.
const char* const kNames[] = {"_init", "_term",   "echo", "drop",  "result",
                              "keep",  "context", "arm",  "ungate"};
// The slot numbers must match kNames: ECHO is 2 because "echo" is at index 2, so UNGATE is 8. Slot
// 9 is one past the table, and CallsTheHostRefusesBeforeAnyHandlerRuns relies on that.
enum slot : int32_t { ECHO = 2, DROP, RESULT, KEEP, CONTEXT, ARM, UNGATE };

// Points at the running test's log_ between SetUp and TearDown and is null otherwise, so capture
// drops any output made outside a test.
std::vector<std::string>* captured = nullptr;
// Keeps only lines sent to XP_LOG. It copies exactly len bytes, so the line need not end in a NUL.
void capture(void*, int dest, const char* line, int len) {
  if (captured && dest == XP_LOG) captured->push_back(std::string(line, size_t(len)));
}

// Formats a status as eight lower-case hex digits, the way classfix reports the codes it got back.
// The unsigned cast makes a negative code show as its two's complement: -1 gives "ffffffff".
std::string hex(int32_t code) {
  char b[16];
  std::snprintf(b, sizeof b, "%08x", static_cast<unsigned>(code));
  return b;
}

class Objects : public ::testing::Test {
 protected:
  // The sink is installed before the class is loaded, so messages from the load are captured too.
  // The ASSERT ends the test at once, with err shown, if classfix does not load.
  void SetUp() override {
    zok_out_reset();
    captured = &log_;
    zok_out_sink(capture, nullptr);
    char err[512] = "";
    ASSERT_EQ(zok_class_load_file((kFixtures + "/classfix.so").c_str(), "classfix", kNames, 9,
                                  &class_, err, sizeof err),
              HOST_OBJ_OK)
        << err;
  }
  // Objects are ended while the sink is still installed, so term handlers log into log_ and not
  // into a cleared pointer. Ending them also drops the class, so the next SetUp loads it again.
  void TearDown() override {
    zok_objects_end_all();
    zok_out_sink(nullptr, nullptr);
    captured = nullptr;
    zok_out_reset();
  }
  // Makes an instance of class_ with no task (0). On failure the EXPECTs record the error but
  // still return id, which may then be 0.
  int64_t make() {
    int64_t id = 0;
    zok_method_result r;
    EXPECT_EQ(zok_object_new(class_, 0, &id, &r), HOST_OBJ_OK);
    EXPECT_EQ(r.rc, 0);
    return id;
  }
  int64_t class_ = 0;
  std::vector<std::string> log_;
};

TEST_F(Objects, ClassLoadsOnceWithItsGatedTable) {
  EXPECT_EQ(zok_class_methods(class_), 9);
  int64_t again = 0;
  char err[256];
  // Loading the same file again with no names and a count of 0 succeeds and returns the class id
  // already held.
  ASSERT_EQ(zok_class_load_file((kFixtures + "/classfix.so").c_str(), "classfix", nullptr, 0, &again,
                                err, sizeof err),
            HOST_OBJ_OK);
  EXPECT_EQ(again, class_);
  // An id that names no class reports 0 methods rather than failing.
  EXPECT_EQ(zok_class_methods(class_ + 100), 0);
}

TEST_F(Objects, ModulesThatAreNotClassesAreRefused) {
  struct refusal {
    const char* file;
    const char* name;
    int32_t status;
  };
  const refusal cases[] = {
      {"classbad.so", "classbad", HOST_OBJ_NOT_GATE},  // raw handler addresses
      {"leftover.so", "leftover", HOST_OBJ_NO_CLASS},  // a procedure
      {"nostart.so", "nostart", HOST_OBJ_NOT_LOADED},  // no start-up
      {"absent.so", "absent", HOST_OBJ_NOT_LOADED},
  };
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.file);
    // The 99 is a sentinel: every refusal must write 0 back to id and leave a non-empty message in
    // err.
    int64_t id = 99;
    char err[512] = "";
    EXPECT_EQ(zok_class_load_file((kFixtures + "/" + c.file).c_str(), c.name, nullptr, 0, &id, err,
                                  sizeof err),
              c.status);
    EXPECT_EQ(id, 0);
    EXPECT_STRNE(err, "");
  }
  // A procedure module is no class.
  int64_t id = 0;
  char err[512] = "";
  EXPECT_EQ(zok_class_load("zokcopul", nullptr, 0, &id, err, sizeof err), HOST_OBJ_NO_CLASS);
}

TEST_F(Objects, InstancesAreNumberedAndEndedWithTerm) {
  const int64_t before = zok_objects_live();
  const int64_t a = make(), b = make();
  EXPECT_GE(a, 1);
  EXPECT_EQ(b, a + 1);
  EXPECT_EQ(zok_objects_live(), before + 2);

  log_.clear();
  zok_method_result r;
  ASSERT_EQ(zok_object_end(a, &r), HOST_OBJ_OK);
  EXPECT_EQ(r.rc, 0);
  ASSERT_EQ(log_.size(), 1u);
  // Ending an object runs its _term handler, which logs exactly one line that names the object's
  // id.
  EXPECT_EQ(log_[0], "classfix: term of object " + std::to_string(a));
  EXPECT_EQ(zok_object_end(a, &r), HOST_OBJ_NO_OBJECT);
  EXPECT_EQ(zok_object_call(a, ECHO, nullptr, 0, &r), HOST_OBJ_NO_OBJECT);

  // A failed init leaves no instance and uses up its id.
  call_method(b, ARM, {});
  // failed starts at 5 to show the host writes 0 back when _init fails. The call itself still
  // returns OK, and the handler's -496 arrives in r.rc.
  int64_t failed = 5;
  ASSERT_EQ(zok_object_new(class_, 0, &failed, &r), HOST_OBJ_OK);
  EXPECT_EQ(r.rc, -496);
  EXPECT_EQ(failed, 0);
  // The failed init consumed an id. If a is 1 and b is 2, the failed init takes 3, so make returns
  // 4, which is b + 2.
  EXPECT_EQ(make(), b + 2);
  EXPECT_EQ(zok_object_new(class_ + 100, 0, &failed, &r), HOST_OBJ_NO_CLASS);

  // The end of the session ends what lives, in the order it was made.
  log_.clear();
  zok_objects_end_all();
  EXPECT_EQ(zok_objects_live(), 0);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_EQ(log_[0], "classfix: term of object " + std::to_string(b));
  EXPECT_EQ(log_[1], "classfix: term of object " + std::to_string(b + 2));
  EXPECT_EQ(zok_class_methods(class_), 0);  // the class went with them
  EXPECT_EQ(zok_object_call(b, ECHO, nullptr, 0, &r), HOST_OBJ_NO_OBJECT);
}

// posargs: every type, the count check and the type check.  On a mismatch
// the code comes back unchanged, the host logs one error and nothing is
// stored (the destinations keep their sentinels).
TEST_F(Objects, ArgumentsAreFetchedByTypeOrNotAtAll) {
  const int64_t id = make(), other = make();
  // What echo reports when the host stored nothing: every destination keeps its sentinel, shown as
  // -7, -1.5, (unset) or 0, with -7 after the slash.
  const std::string unset = "n=-7 number=-1.5/-7 text=(unset)/-7 integer=-7/-7 object=0/-7";
  struct fetch_case {
    const char* what;
    std::vector<zok_method_arg> args;
    int32_t code;
    std::string shown;
    const char* message;  // start of the logged error, or null for none
  };
  const std::vector<fetch_case> cases = {
      {"none", {}, 0, "n=0 number=-1.5/-7 text=(unset)/-7 integer=-7/-7 object=0/-7", nullptr},
      {"number", {number(2.25)}, 0, "n=1 number=2.25/8 text=(unset)/-7 integer=-7/-7 object=0/-7",
       nullptr},
      {"all four",
       {number(-3), text("abc"), integer(42), object(other)},
       0,
       "n=4 number=-3/8 text=abc/3 integer=42/4 object=" + std::to_string(other) + "/8",
       nullptr},
      {"empty text", {number(1), text("")}, 0,
       "n=2 number=1/8 text=/0 integer=-7/-7 object=0/-7", nullptr},
      {"too many",
       {number(1), text("a"), integer(1), object(other), number(5)},
       HOST_OBJ_ARG_COUNT,
       unset,
       "ERROR: The method echo takes 0 to 4 arguments; it was given 5."},
      {"text for number", {text("x")}, HOST_OBJ_ARG_TYPE, unset,
       "ERROR: Argument 1 of the method echo is a text, where a number is expected."},
      {"number for integer", {number(1), text("a"), number(2)}, HOST_OBJ_ARG_TYPE, unset,
       "ERROR: Argument 3 of the method echo is a number, where an integer is expected."},
      {"integer for object", {number(1), text("a"), integer(2), integer(3)}, HOST_OBJ_ARG_TYPE,
       unset, "ERROR: Argument 4 of the method echo is an integer, where an object is expected."},
  };
  // On a refused fetch, both rc and status carry the refusal code; on success both are 0.
  for (const fetch_case& c : cases) {
    SCOPED_TRACE(c.what);
    log_.clear();
    zok_method_result r = call_method(id, ECHO, c.args);
    EXPECT_EQ(r.rc, c.code);
    EXPECT_EQ(r.status, c.code);
    // The reply text is read by its length, so it need not end in a NUL.
    EXPECT_EQ(std::string(r.text, size_t(r.text_length)), c.shown);
    if (c.message) {
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_EQ(log_[0], c.message);
    } else {
      EXPECT_TRUE(log_.empty());
    }
  }
}

TEST_F(Objects, NullDestinationsFetchAndDrop) {
  const int64_t id = make(), other = make();
  struct drop_case {
    std::vector<zok_method_arg> args;
    int32_t code;
    const char* shown;
  };
  const std::vector<drop_case> cases = {
      {{number(1), text("t")}, 0, "n=2"},
      {{number(1), text("t"), integer(3), object(other)}, 0, "n=4"},
      {{number(1)}, HOST_OBJ_ARG_COUNT, "n=-7"},  // fewer than the minimum
      {{number(1), integer(2)}, HOST_OBJ_ARG_TYPE, "n=-7"},
  };
  for (const drop_case& c : cases) {
    log_.clear();
    zok_method_result r = call_method(id, DROP, c.args);
    EXPECT_EQ(r.rc, c.code);
    EXPECT_EQ(std::string(r.text, size_t(r.text_length)), c.shown);
    // A refused fetch logs exactly one error line; a successful one logs nothing.
    EXPECT_EQ(log_.size(), c.code == 0 ? 0u : 1u);
  }
  log_.clear();
  call_method(id, DROP, {number(1)});
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "ERROR: The method drop takes 2 to 4 arguments; it was given 1.");
}

TEST_F(Objects, StatusesAndResultAreReadBack) {
  const int64_t id = make();
  // From the argument 21, the RESULT handler sets status 7 and result 42 and then makes several
  // text-setting attempts. Those attempts are decoded below.
  zok_method_result r = call_method(id, RESULT, {number(21)});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.status_set, 1);
  EXPECT_EQ(r.status, 7);
  EXPECT_EQ(r.result_set, 1);
  EXPECT_EQ(r.result, 42);
  EXPECT_EQ(r.text_set, 1);
  // The text set last wins; before it, the host refused a result type it
  // does not know, a field of no running call and a negative length, and
  // cut a text longer than the field.
  EXPECT_EQ(std::string(r.text, size_t(r.text_length)),
            "hello type=" + hex(HOST_OBJ_ARGUMENT) + " field=" + hex(HOST_OBJ_ARGUMENT) +
                " length=" + hex(HOST_OBJ_ARGUMENT) + " cut=" + hex(HOST_OBJ_TEXT_CUT));

  // A method that sets nothing leaves every flag clear.
  r = call_method(id, KEEP, {});
  EXPECT_EQ(r.status_set, 0);
  EXPECT_EQ(r.text_set, 0);
  EXPECT_EQ(r.result_set, 0);
  EXPECT_EQ(r.text_length, 0);
}

// A class that keeps its call block and status fields past the call finds
// them refused once no call runs: nothing is written to where they were.
TEST_F(Objects, CallRecordsThatOutlivedTheirCallAreRefused) {
  const int64_t id = make();
  // KEEP leaves the class holding on to this call's records, which classfix_stale then tries to
  // use after the call has ended.
  call_method(id, KEEP, {});
  // RTLD_NOLOAD returns the copy of classfix already in memory, or null if it is not loaded. This
  // way classfix_stale sees the state that KEEP left. The dlclose below gives back the reference
  // this dlopen took.
  void* self = dlopen((kFixtures + "/classfix.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(self, nullptr);
  using stale_fn = int (*)(host_instance*, char*, int);
  auto stale = reinterpret_cast<stale_fn>(dlsym(self, "classfix_stale"));
  ASSERT_NE(stale, nullptr);
  // A zero-filled instance, which belongs to no running call.
  host_instance nobody{};
  char out[128];
  const int n = stale(&nobody, out, sizeof out);
  dlclose(self);
  const std::string refused = hex(HOST_OBJ_ARGUMENT);
  EXPECT_EQ(std::string(out, size_t(n)),
            "number=" + refused + " text=" + refused + " result=" + refused + " args=" + refused);
}

TEST_F(Objects, TaskContextAndParentClass) {
  const int64_t id = make();
  zok_method_result r = call_method(id, CONTEXT, {});
  // The expected task is fmtskg() printed with %p, to match the pointer text that the CONTEXT
  // handler writes.
  char task[32];
  std::snprintf(task, sizeof task, "%p", static_cast<void*>(fmtskg()));
  EXPECT_EQ(std::string(r.text, size_t(r.text_length)),
            std::string("own=1 frame=0 task=") + task + " null=1 wrongparent=" +
                hex(HOST_OBJ_NO_CLASS) + " wrongname=" + hex(HOST_OBJ_NO_METHOD) + " copy=00000000");
}

// An instance made in a frame gets the frame's task context.
TEST_F(Objects, InstanceOfAFrameTakesTheFramesContext) {
  // A frame program that does nothing and returns 0. Registering it is enough for fmctsk2 to make
  // a task under these names.
  zok_frame_program quiet{[](zok_frame_run*) { return 0; }, nullptr, nullptr, nullptr};
  ASSERT_EQ(zok_frame_register("ZOKHELP", "TESTS", "HOLDER", &quiet), HOST_FRAME_OK);
  host_frame_name cat{5, "TESTS"}, ent{6, "HOLDER"};
  host_task* t = fmctsk2(nullptr, "ZOKHELP ", &cat, &ent, "FRAME   ", 'A', 0, 'C', 32, nullptr, 0);
  ASSERT_NE(t, nullptr);
  // The task's number is what zok_object_new takes as the instance's frame.
  const int64_t number = fmtskn(nullptr, t);

  int64_t id = 0;
  zok_method_result r;
  ASSERT_EQ(zok_object_new(class_, number, &id, &r), HOST_OBJ_OK);
  r = call_method(id, CONTEXT, {});
  EXPECT_EQ(std::string(r.text, size_t(r.text_length)).substr(0, 14), "own=0 frame=1 ");
  // A number that names no task is refused as NO_OBJECT.
  EXPECT_EQ(zok_object_new(class_, 1000000, &id, &r), HOST_OBJ_NO_OBJECT);
  // Cleanup: the task is ended and the same names are registered again with no program.
  fmtskb(number, 0);
  zok_frame_register("ZOKHELP", "TESTS", "HOLDER", nullptr);
}

TEST_F(Objects, HandlersAreReachedOnlyThroughTheirGates) {
  const int64_t id = make();
  // The class replaces echo's gate with the handler's own address: the host
  // no longer calls it.
  call_method(id, UNGATE, {});
  log_.clear();
  // r is zeroed and rc is set to 12345, so any write by a handler would show.
  zok_method_result r{};
  r.rc = 12345;
  EXPECT_EQ(zok_object_call(id, ECHO, nullptr, 0, &r), HOST_OBJ_NOT_GATE);
  EXPECT_EQ(r.rc, 12345);  // nothing ran
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0], "ERROR: The method echo (slot 2) has no host gate; it was not called.");
}

TEST_F(Objects, CallsTheHostRefusesBeforeAnyHandlerRuns) {
  const int64_t id = make();
  zok_method_result r;
  // Argument type 7 is refused by the host before any handler runs.
  const zok_method_arg bad_type{7, 0, nullptr, 0, 0, 0, 0};
  zok_method_arg bad_text = text("x");
  bad_text.length = -1;
  zok_method_arg null_text = text("x");
  null_text.text = nullptr;
  const zok_method_arg dead = object(id + 1000);
  // Slots 0 and 1, init and term, cannot be called directly; slot 9 is past the nine-entry table.
  EXPECT_EQ(zok_object_call(id, 0, nullptr, 0, &r), HOST_OBJ_NO_METHOD);   // init
  EXPECT_EQ(zok_object_call(id, 1, nullptr, 0, &r), HOST_OBJ_NO_METHOD);   // term
  EXPECT_EQ(zok_object_call(id, 9, nullptr, 0, &r), HOST_OBJ_NO_METHOD);
  // A count of 1 with no argument array.
  EXPECT_EQ(zok_object_call(id, ECHO, nullptr, 1, &r), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(zok_object_call(id, ECHO, &bad_type, 1, &r), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(zok_object_call(id, ECHO, &bad_text, 1, &r), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(zok_object_call(id, ECHO, &null_text, 1, &r), HOST_OBJ_ARGUMENT);
  // An object argument must name a live instance; id + 1000 names none.
  EXPECT_EQ(zok_object_call(id, ECHO, &dead, 1, &r), HOST_OBJ_NO_OBJECT);
  // One argument more than ZOK_METHOD_ARGS_MAX is refused even though each argument is valid.
  std::vector<zok_method_arg> many(ZOK_METHOD_ARGS_MAX + 1, number(1));
  EXPECT_EQ(zok_object_call(id, ECHO, many.data(), ZOK_METHOD_ARGS_MAX + 1, &r), HOST_OBJ_ARGUMENT);
}

// virv2g outside a class: gates replace the addresses; a null address or a
// count below 1 changes nothing.
int dummy(host_method_call*, host_instance*, const host_method_desc*) { return 0; }

TEST(Gates, Virv2gRefusesAndChangesNothing) {
  // Two handler addresses followed by a null. The null makes a conversion of all three entries
  // fail.
  void* table[3] = {reinterpret_cast<void*>(&dummy), reinterpret_cast<void*>(&dummy), nullptr};
  void* copy[3];
  std::memcpy(copy, table, sizeof table);
  // The refusal is all-or-nothing: the memcmp checks that neither earlier entry was replaced
  // before the null was found.
  EXPECT_EQ(virv2g(table, table, 3, nullptr, zok_pidb()), HOST_OBJ_ARGUMENT);  // a null address
  EXPECT_EQ(std::memcmp(table, copy, sizeof table), 0);
  EXPECT_EQ(virv2g(table, table, 0, nullptr, zok_pidb()), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(virv2g(table, table, -1, nullptr, zok_pidb()), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(virv2g(nullptr, table, 1, nullptr, zok_pidb()), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(virv2g(table, nullptr, 1, nullptr, zok_pidb()), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(std::memcmp(table, copy, sizeof table), 0);

  host_gate gates[2] = {0, 0};
  // Converting into a separate array gives each entry its own gate, and neither gate equals the
  // handler's raw address.
  ASSERT_EQ(virv2g(gates, table, 2, nullptr, zok_pidb()), HOST_OBJ_OK);
  EXPECT_NE(gates[0], 0u);
  EXPECT_NE(gates[0], gates[1]);  // one gate per conversion
  for (host_gate g : gates) EXPECT_NE(g, reinterpret_cast<host_gate>(&dummy));
  // Source and destination may be the same array; the addresses are then replaced in place.
  ASSERT_EQ(virv2g(table, table, 2, nullptr, zok_pidb()), HOST_OBJ_OK);  // in place
  EXPECT_NE(table[0], reinterpret_cast<void*>(&dummy));
}

TEST(Gates, ServicesOutsideAnyCallAreRefused) {
  // Zero-filled call, instance and status records belong to no running call, so each service below
  // must refuse them.
  host_method_call call{};
  host_instance inst{};
  host_status_number number{};
  host_status_text text{};
  EXPECT_EQ(posargs(&call, &inst, 0, 0, nullptr), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(posargs(nullptr, nullptr, 0, 0, nullptr), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(posend(&inst, 0, nullptr, 0, "_init", 5, &call, nullptr, 0x401), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(posretd(&call, HOST_RESULT_NUMBER, 0, 1), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(pscpsnd(&number, 1), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(pscpscd(&text, "a", 1), HOST_OBJ_ARGUMENT);
  EXPECT_EQ(fmcomgt(&call, &inst, nullptr), nullptr);
  // The refused status services left their set flags clear.
  EXPECT_EQ(number.set, 0);
  EXPECT_EQ(text.set, 0);
}

}  // namespace
