// The code-submission channel: wrapping, queuing and executing, echo, system
// options, failures of the submitted code, two channels on one task, the
// capture file and the end of a channel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/control.h"
#include "riskengine/submit.h"
#include "zok/host.h"
#include "zok/lang.h"
#include "zok/log.h"
#include "zok/pool.h"
#include "test_hooks.h"

namespace {

// A step record with its own pool, current while the object lives, and the
// log and print lines it saw.
class Step {
 public:
  // Saves the step and pool that are current before replacing them, so the destructor can put them
  // back; the new step record is chained in front of the saved one, and its pool becomes the pool
  // every later call in the test allocates from.
  Step() {
    gcb_ = zok_gcb();
    saved_step_ = gcb_->step;
    saved_pool_ = gcb_->pool;
    step_.next = saved_step_;
    std::strcpy(step_.name, "RSKT");
    step_.pool = xmpoolc(65536, 65536, 0);
    gcb_->step = &step_;
    gcb_->pool = step_.pool;
    zok_out_sink(sink, this);
  }
  // Runs in the reverse order of the constructor: the sink is detached only after the flush call,
  // and the saved step and pool are made current again before this step is finished and its pool
  // deleted.
  ~Step() {
    xpoflsh(0);
    zok_out_sink(nullptr, nullptr);
    gcb_->step = saved_step_;
    gcb_->pool = saved_pool_;
    zok_step_finish(&step_);
    xmpoold(step_.pool);
  }
  // The constructor registers `this` with the output sink and the destructor restores globals, so
  // a copy would hold a stale registration and restore the saved step twice.
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

  // Both return the captured lines joined into one string, which lets a test search for a phrase
  // however the output split it into lines.
  std::string log() const { return join(log_); }
  std::string print() const { return join(print_); }
  // Whether the log holds message (167, number) as the catalogue words it.
  template <typename... A>
  bool logged(int number, A... args) const {
    // Formats message (167, number) with the given inserts and drops trailing blanks; empty text
    // yields false, so an unformattable message never matches everywhere.
    char buf[4096];
    int n = xpmstr(buf, sizeof buf, 167, number, args...);
    std::string text(buf, static_cast<size_t>(n));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return !text.empty() && log().find(text) != std::string::npos;
  }
  // Where message (167, number) stands in the log (npos: absent), by its text before any insert.
  size_t position(int number) const {
    // A catalogue read that fails gives npos, the same answer as a message that is absent from the
    // log.
    const char* raw = nullptr;
    int len = 0;
    if (wkread(167, number, &raw, &len) != 0) return std::string::npos;
    std::string text(raw, static_cast<size_t>(len));
    // Skips the first three characters and cuts before the first "%*s" insert; for raw text of 20
    // characters with "%*s" at index 10, this keeps characters 3 to 9, the fixed text shared by
    // every instance of the message.
    text = text.substr(3, text.find("%*s") == std::string::npos ? std::string::npos : text.find("%*s") - 3);
    return log().find(text);
  }

 private:
  // Strips each line's leading blanks and separates lines with one blank; a blank-only line still
  // adds its separator, so {"  a", "   ", "b"} gives "a  b".
  static std::string join(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) {
      size_t b = l.find_first_not_of(' ');
      if (!s.empty()) s += ' ';
      s += b == std::string::npos ? std::string() : l.substr(b);
    }
    return s;
  }
  // Receives `this` from the registration in the constructor; lines for XP_LOG go to log_, lines
  // for any other destination to print_.
  static void sink(void* arg, int dest, const char* line, int len) {
    auto* self = static_cast<Step*>(arg);
    (dest == XP_LOG ? self->log_ : self->print_).emplace_back(line, static_cast<size_t>(len));
  }
  host_gcb* gcb_;
  host_step* saved_step_;
  host_pool* saved_pool_;
  // Value-initialised, so every field the constructor does not set starts at zero.
  host_step step_{};
  std::vector<std::string> log_, print_;
};

// Counts the lines queued while it lives.
class Queued {
 public:
  // Registers add with `this` for the object's lifetime; copying is deleted for the same reason as
  // in Step.
  Queued() { zok_lang_queue_sink(add, this); }
  ~Queued() { zok_lang_queue_sink(nullptr, nullptr); }
  Queued(const Queued&) = delete;
  Queued& operator=(const Queued&) = delete;
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  // Copies exactly length bytes, so queued text need not be NUL-terminated; the environment
  // argument is ignored.
  static void add(void* arg, host_environment*, const char* text, int64_t length) {
    static_cast<Queued*>(arg)->lines_.emplace_back(text, static_cast<size_t>(length));
  }
  std::vector<std::string> lines_;
};

// Takes the text by value, so if the submission changes the buffer in place only this copy is
// affected; note that zsubmitz expects count and options before echo.
int32_t submit(zsub_handle* h, std::string text, int32_t execute, int32_t echo = 0,
               int32_t count = 0, const zsub_sysopt* options = nullptr) {
  return zsubmitz(text.data(), static_cast<int32_t>(text.size()), h, execute, count, options, echo);
}

// ---- wrapping ---------------------------------------------------------------------------

std::string with_blank_at(size_t length, size_t at) {
  // Requires at < length.
  std::string s(length, 'x');
  s[at] = ' ';
  return s;
}

TEST(PrepareZokcode, WrapsAtBlanksToLinesOfAtMost256) {
  // rc 1 means some line exceeds 256 characters with no blank to break at; the wrapped text is
  // compared only when rc is 0. In the 600-character case the blanks at 250 and 500 become
  // newlines, leaving lines of 250, 249 (characters 251 to 499) and 99.
  struct {
    const char* title;
    std::string text;
    int32_t rc;
    std::string wrapped;
  } const cases[] = {
      {"300 without a blank", std::string(300, 'x'), 1, std::string(300, 'x')},
      {"a blank at 200 of 300", with_blank_at(300, 200), 0,
       std::string(200, 'x') + "\n" + std::string(99, 'x')},
      {"a second line of 300 without a blank",
       "data x; y = 1;\n" + std::string(300, 'x'), 1, "data x; y = 1;\n" + std::string(300, 'x')},
      {"256 stay as they are", with_blank_at(256, 10), 0, with_blank_at(256, 10)},
      {"257 with a blank wrap once", with_blank_at(257, 100), 0,
       std::string(100, 'x') + "\n" + std::string(156, 'x')},
      {"after a newline a line holds 255", "a\n" + with_blank_at(257, 1), 0,
       "a\nx\n" + std::string(255, 'x')},
      {"a long text wraps again and again", with_blank_at(600, 250).replace(500, 1, " "), 0,
       std::string(250, 'x') + "\n" + std::string(249, 'x') + "\n" + std::string(99, 'x')},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    EXPECT_EQ(prepare_zokcode(t.data(), static_cast<int32_t>(t.size())), c.rc) << c.title;
    if (c.rc == 0) {
      EXPECT_EQ(t, c.wrapped) << c.title;
    }
  }
  // A null text or a negative length returns 0 and leaves the buffer as it was.
  EXPECT_EQ(prepare_zokcode(nullptr, 0), 0);
  std::string unchanged = "abc";
  EXPECT_EQ(prepare_zokcode(unchanged.data(), -1), 0);
  EXPECT_EQ(unchanged, "abc");
}

TEST(Zsubmitz, ALineThatCannotBeWrappedIsNotQueued) {
  Step step;
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  {
    Queued queued;
    EXPECT_EQ(submit(h, std::string(300, 'x'), 1, -1), 1);
    EXPECT_EQ(submit(h, "%let a = 1;\n" + std::string(300, 'x'), 0), 1);
    EXPECT_TRUE(queued.lines().empty());
  }
  // The rejection is reported with message 2708, no SUBMITTING echo appears, and the handle stays
  // ZSUB_NEW.
  EXPECT_NE(step.position(2708), std::string::npos) << step.log();
  EXPECT_EQ(step.log().find("SUBMITTING"), std::string::npos);
  EXPECT_EQ(h->state, ZSUB_NEW);
  EXPECT_EQ(zok_lang_symbol(h->environment, "A"), nullptr);
  zsubend(h);
}

// ---- queuing, executing, echo -----------------------------------------------------------

TEST(Zsubmitz, QueuedTextsRunWithTheOneThatAsksForExecution) {
  Step step;
  zsub_handle* h = zsubini(&step);
  ASSERT_NE(h, nullptr);
  // The user pointer given to zsubini comes back from zsub_getUSERCON, and zsub_getREBID returns
  // the handle's environment.
  EXPECT_EQ(zsub_getUSERCON(h), &step);
  EXPECT_EQ(zsub_getREBID(h), h->environment);
  EXPECT_EQ(h->state, ZSUB_NEW);
  // Texts submitted without execute are only queued: the state becomes ZSUB_QUEUED and none of
  // their symbols exist yet.
  EXPECT_EQ(submit(h, "%let a = 1;", 0, -1), 0);
  EXPECT_EQ(submit(h, "%let b = 2;", 0), 0);
  EXPECT_EQ(submit(h, "%let c = 3;", 0, 1), 0);
  EXPECT_EQ(h->state, ZSUB_QUEUED);
  for (const char* s : {"A", "B", "C"}) EXPECT_EQ(zok_lang_symbol(h->environment, s), nullptr) << s;
  char d[] = "%let d = &a&b&c;";
  // D resolves to "123" only if the three queued texts ran before this one, in the order they were
  // submitted.
  EXPECT_EQ(zsubmitz(d, -1, h, 1, 0, nullptr, 0), 0);  // NUL-terminated
  EXPECT_EQ(h->state, ZSUB_EXECUTED);
  EXPECT_STREQ(zok_lang_symbol(h->environment, "A"), "1");
  EXPECT_STREQ(zok_lang_symbol(h->environment, "B"), "2");
  EXPECT_STREQ(zok_lang_symbol(h->environment, "C"), "3");
  EXPECT_STREQ(zok_lang_symbol(h->environment, "D"), "123");

  // Echo -1 goes to the log, any other value to the print output.
  EXPECT_NE(step.log().find("SUBMITTING: %let a = 1;"), std::string::npos) << step.log();
  EXPECT_EQ(step.log().find("SUBMITTING: %let c = 3;"), std::string::npos);
  EXPECT_NE(step.print().find("SUBMITTING: %let c = 3;"), std::string::npos) << step.print();
  EXPECT_EQ(step.print().find("SUBMITTING: %let a"), std::string::npos);
  // Echo 0 writes the text to neither output.
  EXPECT_EQ(step.log().find("%let b"), std::string::npos);
  zsubend(h);
}

TEST(Zsubmitz, NullHandlesAndBadLengthsDoNothing) {
  Step step;
  Queued queued;
  char text[] = "%let a = 1;";
  // A null handle returns 1 and a length below -1 returns 1, whereas length 0 or null text with -1
  // return 0; in every case nothing is queued and the state stays ZSUB_NEW.
  EXPECT_EQ(zsubmitz(text, 11, nullptr, 1, 0, nullptr, -1), 1);
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(zsubmitz(text, -2, h, 1, 0, nullptr, -1), 1);
  EXPECT_EQ(zsubmitz(text, 0, h, 1, 0, nullptr, -1), 0);
  EXPECT_EQ(zsubmitz(nullptr, -1, h, 1, 0, nullptr, -1), 0);
  EXPECT_TRUE(queued.lines().empty());
  EXPECT_EQ(step.log().find("SUBMITTING"), std::string::npos);
  EXPECT_EQ(h->state, ZSUB_NEW);
  zsubend(h);
}

TEST(Zsubmitz, CodeThatFailsGivesItsNegativeStatus) {
  Step step;
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  // The status of the failed run is returned, message 2711 precedes 2712 in the log, and the state
  // is still ZSUB_EXECUTED.
  EXPECT_EQ(submit(h, "proc print data=x; run;", 1), HOST_LANG_RUN_UNSUPPORTED);
  const size_t e2711 = step.position(2711), e2712 = step.position(2712);
  EXPECT_NE(e2711, std::string::npos) << step.log();
  EXPECT_NE(e2712, std::string::npos) << step.log();
  EXPECT_LT(e2711, e2712);
  EXPECT_EQ(h->state, ZSUB_EXECUTED);
  zsubend(h);
}

// ---- system options ---------------------------------------------------------------------

TEST(ModifySysopts, OptionsOnlyWithExecutionSessionSizesFirst) {
  Step step;
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  double n = 0;
  const char* text = nullptr;
  int32_t flags = -1;
  const zsub_sysopt three[] = {
      {"LINESIZE", {.number = 132}, ZSUB_OPT_NUMERIC4, {}},
      {"OBS", {.number = 5}, ZSUB_OPT_NUMERIC, {}},
      {"MYTEXT", {.text = "abc"}, ZSUB_OPT_TEXT, {}},
  };

  // Without the execute flag nothing is set; with it and no options neither.
  EXPECT_EQ(submit(h, "%let a = 1;", 0, 0, 3, three), 0);
  // A return of 0 means the option is not set; the tests below show 1 for a numeric option and 2
  // for a text option.
  EXPECT_EQ(zok_lang_option(h->environment, "OBS", &n, &text, &flags), 0);
  EXPECT_EQ(submit(h, "%let b = 1;", 1, 0, 0, three), 0);
  EXPECT_EQ(zok_lang_option(h->environment, "LINESIZE", &n, &text, &flags), 0);
  EXPECT_EQ(zok_lang_option(h->environment, "PAGESIZE", &n, &text, &flags), 0);

  // With execute and options together, the session's PAGESIZE and LINESIZE are copied first and
  // the caller's options afterwards, so LINESIZE ends at 132 with the flags 4 of
  // ZSUB_OPT_NUMERIC4.
  EXPECT_EQ(submit(h, "%let c = 1;", 1, 0, 3, three), 0);
  int rc = 1;
  const int pagesize = xoptigt("PAGESIZE", &rc);
  EXPECT_EQ(zok_lang_option(h->environment, "PAGESIZE", &n, &text, &flags), 1);
  EXPECT_EQ(n, pagesize);
  EXPECT_EQ(flags, 0);
  // The caller's LINESIZE is set after the session's.
  EXPECT_EQ(zok_lang_option(h->environment, "LINESIZE", &n, &text, &flags), 1);
  EXPECT_EQ(n, 132);
  EXPECT_EQ(flags, 4);
  EXPECT_EQ(zok_lang_option(h->environment, "OBS", &n, &text, &flags), 1);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(zok_lang_option(h->environment, "MYTEXT", &n, &text, &flags), 2);
  EXPECT_STREQ(text, "abc");
  // The caller's value changes only the handle's environment, not the session's option.
  EXPECT_NE(xoptigt("LINESIZE", &rc), 132);  // the session keeps its own
  zsubend(h);
}

TEST(ModifySysopts, AnUnknownKindIsReportedAndTheOthersAreSet) {
  Step step;
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  const zsub_sysopt options[] = {
      {"FIRST", {.number = 1}, ZSUB_OPT_NUMERIC, {}},
      {"ODD", {.number = 2}, 3, {}},
      {"LAST", {.text = "z"}, ZSUB_OPT_TEXT, {}},
      {"BAD NAME", {.number = 3}, ZSUB_OPT_NUMERIC, {}},
  };
  // Called directly with all four entries: kind 3 is reported with 2701 and not set, BAD NAME is
  // reported with 2703, while FIRST, LAST and the session sizes are still set.
  modify_sysopts(4, options, h);
  EXPECT_TRUE(step.logged(2701, "ODD")) << step.log();
  EXPECT_TRUE(step.logged(2703, "BAD NAME")) << step.log();
  EXPECT_EQ(zok_lang_option(h->environment, "FIRST", nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(zok_lang_option(h->environment, "ODD", nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(zok_lang_option(h->environment, "LAST", nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(zok_lang_option(h->environment, "LINESIZE", nullptr, nullptr, nullptr), 1);
  zsubend(h);
}

// ---- two channels on one task -------------------------------------------------------------

TEST(Zsubini, TwoChannelsShareTheTasksEnvironmentAndEndInEitherOrder) {
  // Runs once for each end order; only the first handle creates an environment (already_active 0),
  // and the count returns to its starting value only after both handles have ended.
  for (bool first_ends_first : {true, false}) {
    Step step;
    const int before = zok_lang_environments();
    zsub_handle* first = zsubini(nullptr);
    zsub_handle* second = zsubini(nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->already_active, 0);
    EXPECT_EQ(second->already_active, 1);
    EXPECT_EQ(first->environment, second->environment);
    EXPECT_EQ(zok_lang_environments(), before + 1);

    zsubend(first_ends_first ? first : second);
    // The one left still runs code.
    zsub_handle* left = first_ends_first ? second : first;
    EXPECT_EQ(submit(left, "%let still = 1;", 1), 0);
    EXPECT_STREQ(zok_lang_symbol(left->environment, "STILL"), "1");
    zsubend(left);
    EXPECT_EQ(zok_lang_environments(), before);
    EXPECT_EQ(step.log().find("ERROR"), std::string::npos) << step.log();
  }
}

TEST(Zsubini, WithoutAPoolThereIsNoChannel) {
  Step step;
  host_gcb* gcb = zok_gcb();
  host_pool* pool = gcb->pool;
  const int before = zok_lang_environments();
  // With no current pool zsubini fails, logs message 2700 with insert 1088, and creates no
  // environment; the pool is restored straight after the call so the rest of the test runs with
  // the step's pool.
  gcb->pool = nullptr;
  EXPECT_EQ(zsubini(nullptr), nullptr);
  gcb->pool = pool;
  EXPECT_TRUE(step.logged(2700, 1088, "internal zokcode submission")) << step.log();
  EXPECT_EQ(zok_lang_environments(), before);
}

TEST(Zsubend, WithoutVorlixTheEnvironmentStays) {
  Step step;
  const int before = zok_lang_environments();
  zsubend(nullptr);  // nothing
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  host_environment* env = h->environment;
  // While the vorlix extension is blocked, zsubend leaves the environment in place, so the count
  // stays raised and xalterm reports it as active.
  zok_qk_ext_block("vorlix", 1);
  zsubend(h);
  zok_qk_ext_block("vorlix", 0);
  EXPECT_EQ(zok_lang_environments(), before + 1);
  EXPECT_EQ(xalterm(env), 0);  // still there and active
  // The step runner frees it when the step ends.
}

// ---- the capture file ---------------------------------------------------------------------

class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/zok_submit_XXXXXX";
    // mkdtemp fills in the XXXXXX of t and creates the directory; dir_ copies the path because t
    // lives only within SetUp.
    dir_ = mkdtemp(t);
  }
  // Removes the directory together with any capture file a test wrote.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string read(const std::string& file) const {
    std::ifstream f(dir_ + "/" + file, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  // Passes directory, name and extension as pointer-length pairs; the tests treat 0 as success and
  // 1 as a refusal.
  int32_t open(zsub_handle* h, const std::string& name, const std::string& ext) const {
    return zsublogopen(h, dir_.data(), static_cast<int32_t>(dir_.size()), name.data(),
                       static_cast<int32_t>(name.size()), ext.data(), static_cast<int32_t>(ext.size()));
  }
  std::string dir_;
};

TEST_F(Capture, HoldsEveryTextSubmittedWhileItIsOpen) {
  Step step;
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  // Closing with no capture file open returns 1, and text submitted before the open is not
  // written.
  EXPECT_EQ(zsublogclose(h), 1);  // none open
  EXPECT_EQ(submit(h, "%let before = 1;", 0), 0);
  ASSERT_EQ(open(h, "capture", "zok"), 0);
  EXPECT_EQ(submit(h, "%let a = 1;", 0), 0);
  // The captured text is the wrapped form, the break falling at the blank at 200, and each
  // submission is followed by a newline; the run itself returns -1.
  EXPECT_EQ(submit(h, "data _null_; " + std::string(300, 'x').replace(200, 1, " ") + ";", 1), -1);
  EXPECT_EQ(zsublogclose(h), 0);
  EXPECT_EQ(h->capture, nullptr);
  EXPECT_EQ(submit(h, "%let after = 1;", 1), 0);
  const std::string wrapped = "data _null_; " + std::string(200, 'x') + "\n" + std::string(99, 'x') + ";";
  EXPECT_EQ(read("capture.zok"), "%let a = 1;\n" + wrapped + "\n");
  EXPECT_EQ(zsublogclose(h), 1);

  // Opening again starts the file afresh; an open file is closed by zsubend.
  ASSERT_EQ(open(h, "capture", "zok"), 0);
  EXPECT_EQ(submit(h, "%let again = 1;", 0), 0);
  zsubend(h);
  EXPECT_EQ(read("capture.zok"), "%let again = 1;\n");
}

TEST_F(Capture, RefusesNamesThatLeaveTheDirectory) {
  Step step;
  zsub_handle* h = zsubini(nullptr);
  ASSERT_NE(h, nullptr);
  // Refused: a parent path, a slash in the extension, an embedded NUL, a byte that is not session
  // text, a negative directory length and a name too long; none of them opens a capture file or
  // creates anything in the directory.
  EXPECT_EQ(open(h, "../escape", "zok"), 1);
  EXPECT_EQ(open(h, "name", "s/as"), 1);
  EXPECT_EQ(open(h, std::string("a\0b", 3), "zok"), 1);
  EXPECT_EQ(open(h, "bad\xC3", "zok"), 1);  // not session text
  EXPECT_EQ(zsublogopen(h, dir_.data(), -1, "a", 1, "b", 1), 1);
  EXPECT_EQ(open(h, std::string(1100, 'n'), "zok"), 1);  // beyond the 4096-byte area
  EXPECT_EQ(h->capture, nullptr);
  EXPECT_EQ(zsublogopen(nullptr, "a", 1, "b", 1, "c", 1), 1);
  EXPECT_EQ(zsublogclose(nullptr), 1);
  zsubend(h);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

}  // namespace
