// Defining, printing and releasing a map: each refusal is one message and
// nothing more, the warnings leave the map defined.
#include "fixture.h"

namespace amtest {
namespace {

using DefineTest = MapTest;

TEST_F(DefineTest, RefusalsAreOneMessageEach) {
  results();
  mapdata({});
  const std::string long_name(33, 'N');
  const struct {
    const char* what;
    std::string name, map, result, library;
    std::string line;
  } cases[] = {
      {"no name", "-", "AM.map", "AM.res", "-", catalogue_message(667, 600)},
      {"empty name", "", "AM.map", "AM.res", "-", catalogue_message(667, 600)},
      // The name of a map without an engine lives in a 32-character field.
      {"name too long", long_name, "AM.map", "AM.res", "-", catalogue_message(667, 600)},
      {"no MAPDATA", "M", "-", "AM.res", "-", catalogue_message(667, 615, 1, "M")},
      {"empty MAPDATA", "M", "", "AM.res", "-", catalogue_message(667, 615, 1, "M")},
      {"no result source", "M", "AM.map", "-", "-", catalogue_message(667, 616, 1, "M")},
      {"empty result and library", "M", "AM.map", "", "", catalogue_message(667, 616, 1, "M")},
      {"library of 9 characters", "M", "AM.map", "AM.res", "LONGLIBNM", catalogue_message(667, 322, 9, "LONGLIBNM")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogLines log;
    EXPECT_EQ(define(c.name, c.map, c.result, c.library), 1);
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    EXPECT_EQ(map(), nullptr);
  }
}

TEST_F(DefineTest, DefinitionKeepsItsNamesAndPrints) {
  results();
  mapdata({});
  LogLines log;
  ASSERT_EQ(define("Mine", "AM.map", "AM.res", "-", 1), 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
  aggrmap_object* m = map();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(std::string(m->name.text, m->name.length), "Mine");
  EXPECT_EQ(std::string(m->mapdata.text, m->mapdata.length), "AM.map");
  EXPECT_EQ(std::string(m->result.text, m->result.length), "AM.res");
  EXPECT_EQ(m->library.text, nullptr);
  EXPECT_EQ(m->internal, 0);
  EXPECT_EQ(m->checkparent, 1);
  EXPECT_EQ(m->debug, 0);
  EXPECT_EQ(m->loaded, 0);
  // Redefining keeps the map and takes the new names.
  ASSERT_EQ(define("Mine", "AM.map", "AM.other", "-", 0), 0);
  EXPECT_EQ(map(), m);
  EXPECT_EQ(std::string(m->result.text, m->result.length), "AM.other");
  EXPECT_EQ(m->checkparent, 0);
  EXPECT_TRUE(log.holds(catalogue_message(667, 603, 8, "AM.other", 4, "Mine"))) << log.all();
}

TEST_F(DefineTest, MissingDataSetsAndLibrariesOnlyWarn) {
  results();
  LogLines log;
  // MAPDATA does not exist: a warning at definition, then the load fails.
  ASSERT_EQ(define("M", "AM.nomap", "AM.res"), 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{catalogue_message(667, 603, 8, "AM.nomap", 1, "M")});
  log.clear();
  EXPECT_EQ(load(), nullptr);
  EXPECT_TRUE(log.holds(catalogue_message(667, 607, 1, "M", 8, "AM.nomap"))) << log.all();
  EXPECT_EQ(map()->loaded, 0);
  release();

  // A library that is not assigned: a warning, and the map is defined.
  mapdata({});
  log.clear();
  ASSERT_EQ(define("M", "AM.map", "AM.res", "NOLIB"), 0);
  EXPECT_EQ(log.lines(), std::vector<std::string>{catalogue_message(667, 617, 5, "NOLIB", 1, "M")});
  ASSERT_NE(map(), nullptr);
  EXPECT_EQ(std::string(map()->library.text, map()->library.length), "NOLIB");
}

TEST_F(DefineTest, EngineDebugWordsGiveTheLevel) {
  results();
  mapdata({});
  const struct {
    int32_t debug, detail, level;
  } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 1}, {1, 1, 2}};
  for (const auto& c : cases) {
    rsk_engine engine{};
    engine.debug = c.debug;
    engine.detail = c.detail;
    ASSERT_EQ(define("M", "AM.map", "AM.res", "-", 0, &engine), 0);
    EXPECT_EQ(map()->debug, c.level);
    EXPECT_EQ(map()->engine, &engine);
    release();
  }
  // With an engine and without an object, the engine's look-up decides: here it
  // finds nothing, so the definition fails without a map.
  rsk_engine engine{};
  rsk_engine_object* out = nullptr;
  EXPECT_EQ(rskagmd(&engine, pool_, qpool_, &out, vs("M"), nullptr, vs("AM.map"), vs("AM.res"), nullptr, 0, nullptr), 1);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DefineTest, EngineObjectsAreFoundByNameCaseBlind) {
  results();
  mapdata({});
  rsk_engine engine{};
  rsk_engine_object other{};
  std::string n1 = "Alpha", n2 = "Beta";
  rsk_named_object named[2] = {
      {varstring{5, 5, n1.data()}, &other},
      {varstring{4, 4, n2.data()}, &object_},
  };
  engine.objects = named;
  engine.object_count = 2;
  ASSERT_EQ(define("Beta", "AM.map", "AM.res", "-", 0, &engine), 0);
  EXPECT_EQ(rsksym(&engine, "BETA", 4), &object_);
  EXPECT_EQ(rsksym(&engine, "alpha", 5), &other);
  EXPECT_EQ(rsksym(&engine, "Bet", 3), nullptr);
  EXPECT_EQ(rskagmg(&engine, nullptr, "beta", 4), map());
  LogLines log;
  // An object without a map, and no object at all: 604.
  EXPECT_EQ(rskagmg(&engine, nullptr, "alpha", 5), nullptr);
  EXPECT_EQ(rskagmg(&engine, nullptr, "gamma", 5), nullptr);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{catalogue_message(667, 604, 5, "alpha"), catalogue_message(667, 604, 5, "gamma")}));
}

}  // namespace
}  // namespace amtest
