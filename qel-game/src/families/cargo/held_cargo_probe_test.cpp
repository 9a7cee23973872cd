// The hold's rebuild in the real program: the sample's held-cargo checkpoint
// arrives in the first world with a class-0 body (type 68) and a person in
// the hold. The level's start builds the body again under its saved stamp
// and puts it back in the hold; the person stays behind. The run is the same
// every time.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::entity::campaign_cargo::held_cargo_probe_test {
namespace {

constexpr int FRAMES = 60;
constexpr std::int64_t HELD_BODY_TYPE = 68;
constexpr std::int64_t CRAFT_TYPE = 46;

// One of the sample's held-hold start files, played with --verbose.
struct HeldStart {
  std::string start;
  testkit::TempDir dir;
  testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};

  explicit HeldStart(std::string start_file) : start(std::move(start_file)) {}
  testkit::ProcessResult play(const std::string& log) const {
    return testkit::play_sample_start(game, dir, game.sample / "probes" / start, FRAMES, log, {"--verbose"});
  }
  std::string actors(const std::string& log) const { return testkit::read_text(dir / log); }
};

// The craft of a logged frame and the newest actor of `type` in it.
struct CraftAndNewest {
  const testkit::LoggedActor* craft = nullptr;
  const testkit::LoggedActor* newest = nullptr;
};
CraftAndNewest craft_and_newest(const std::vector<testkit::LoggedActor>& frame, std::int64_t type) {
  CraftAndNewest found;
  for (const testkit::LoggedActor& a : frame) {
    if (a.type == CRAFT_TYPE && found.craft == nullptr) found.craft = &a;
    if (a.type == type) found.newest = &a;
  }
  return found;
}

// The first run of a start whose craft owned a body of `type` outside its
// hold: it ends well, bears the body at the player and restores two occupied
// slots (the rebuilt body's and the newborn's). The craft and the newborn as
// its first frame logs them, the newborn newer than the craft and at its x
// and z.
struct BornAtTheCraft {
  testkit::ProcessResult run;
  std::optional<testkit::LoggedActor> craft;
  std::optional<testkit::LoggedActor> born;
};
BornAtTheCraft born_at_the_craft(const HeldStart& start, std::int64_t type) {
  BornAtTheCraft out{start.play("a.actors"), std::nullopt, std::nullopt};
  const std::string& err = out.run.err;
  EXPECT_EQ(out.run.exit_code, 0) << err;
  const std::string said = "Cargo restore: auxiliary Type" + std::to_string(type) + " born at the player\n";
  EXPECT_NE(err.find(said), std::string::npos) << err;
  EXPECT_NE(err.find("Campaign cargo: restored 2 occupied slots\n"), std::string::npos) << err;
  const auto frames = testkit::logged_frames(testkit::lines_of(start.actors("a.actors")));
  if (frames.empty()) return out;
  const auto [craft, born] = craft_and_newest(frames.front(), type);
  if (craft != nullptr) out.craft = *craft;
  if (born != nullptr) out.born = *born;
  if (out.craft && out.born) {
    EXPECT_GT(out.born->id, out.craft->id);
    EXPECT_EQ(out.born->x, out.craft->x);
    EXPECT_EQ(out.born->z, out.craft->z);
  }
  return out;
}

TEST(HeldCargoProbe, TheSavedHoldComesBackAtTheLevelStartTheSameTwice) {
  const HeldStart start("held-cargo.start.json");
  const auto first = start.play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Campaign cargo: restored 1 occupied slot\n"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("cargo initialization blocked"), std::string::npos) << first.err;
  const std::vector<std::string> lines = testkit::lines_of(start.actors("a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  std::size_t held = 0;
  for (const testkit::LoggedActor& a : frames.front()) held += a.type == HELD_BODY_TYPE ? 1 : 0;
  EXPECT_EQ(held, 1u) << "one body, built for its slot";

  const auto second = start.play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(start.actors("a.actors")), testkit::after_log_header(start.actors("b.actors")));
}

// A person the craft owned outside its hold when it left the last world is
// born again at the craft when the next one starts, and goes into the hold
// beside the rebuilt body: it stands at the craft's x and z on the ground,
// with a person's health, and rides as carried from then on. The run is the
// same every time.
TEST(HeldCargoProbe, APersonTheCraftOwnedIsBornAtItAndGoesIntoTheHold) {
  constexpr std::int64_t PERSON_TYPE = 9;
  const HeldStart start("held-person.start.json");
  // The newest person, after the level's own.
  const BornAtTheCraft first = born_at_the_craft(start, PERSON_TYPE);
  ASSERT_EQ(first.run.exit_code, 0) << first.run.err;
  EXPECT_NE(first.run.err.find("OrdinaryType9Carried(Advanced"), std::string::npos) << "the person rides as carried";
  ASSERT_TRUE(first.craft);
  ASSERT_TRUE(first.born);
  EXPECT_LT(first.born->y, first.craft->y) << "on the ground below the craft";
  EXPECT_EQ(first.born->health, std::optional<std::int64_t>(1500));

  const auto second = start.play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(start.actors("a.actors")), testkit::after_log_header(start.actors("b.actors")));
}

// A gun turret the craft owned outside its hold is born again at the craft
// when the next world starts: where the craft is, at its height (not stood
// on the ground below it), with a turret's health, and the hold takes it
// beside the rebuilt body. The run is the same every time.
TEST(HeldCargoProbe, ATurretTheCraftOwnedIsBornWhereTheCraftIsAndGoesIntoTheHold) {
  constexpr std::int64_t TURRET_TYPE = 92;
  const HeldStart start("held-turret.start.json");
  const BornAtTheCraft first = born_at_the_craft(start, TURRET_TYPE);
  ASSERT_EQ(first.run.exit_code, 0) << first.run.err;
  ASSERT_TRUE(first.craft);
  ASSERT_TRUE(first.born) << first.run.err;
  EXPECT_EQ(first.born->y, first.craft->y) << "at the craft's height";
  EXPECT_EQ(first.born->health, std::optional<std::int64_t>(5000));

  const auto second = start.play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(start.actors("a.actors")), testkit::after_log_header(start.actors("b.actors")));
}

}  // namespace
}  // namespace qel_game::entity::campaign_cargo::held_cargo_probe_test
