// The hold's rebuild in the real program: the sample's held-cargo checkpoint
// arrives in the first world with a class-0 body (type 68) and a person in
// the hold. The level's start builds the body again under its saved stamp
// and puts it back in the hold; the person stays behind. The run is the same
// every time.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::entity::campaign_cargo::held_cargo_probe_test {
namespace {

constexpr int FRAMES = 60;
constexpr std::int64_t HELD_BODY_TYPE = 68;

TEST(HeldCargoProbe, TheSavedHoldComesBackAtTheLevelStartTheSameTwice) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& log) {
    return testkit::play_sample_start(game, dir, game.sample / "probes" / "held-cargo.start.json", FRAMES, log,
                                      {"--verbose"});
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Campaign cargo: restored 1 occupied slot\n"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("cargo initialization blocked"), std::string::npos) << first.err;
  const std::vector<std::string> lines = testkit::lines_of(testkit::read_text(dir / "a.actors"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(FRAMES) + 1);
  const auto frames = testkit::logged_frames(lines);
  std::size_t held = 0;
  for (const testkit::LoggedActor& a : frames.front()) held += a.type == HELD_BODY_TYPE ? 1 : 0;
  EXPECT_EQ(held, 1u) << "one body, built for its slot";

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

// A person the craft owned outside its hold when it left the last world is
// born again at the craft when the next one starts, and goes into the hold
// beside the rebuilt body: it stands at the craft's x and z on the ground,
// with a person's health, and rides as carried from then on. The run is the
// same every time.
TEST(HeldCargoProbe, APersonTheCraftOwnedIsBornAtItAndGoesIntoTheHold) {
  constexpr std::int64_t PERSON_TYPE = 9;
  constexpr std::int64_t CRAFT_TYPE = 46;
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  const auto play = [&](const std::string& log) {
    return testkit::play_sample_start(game, dir, game.sample / "probes" / "held-person.start.json", FRAMES, log,
                                      {"--verbose"});
  };
  const auto first = play("a.actors");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_NE(first.err.find("Cargo restore: auxiliary Type9 born at the player\n"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("Campaign cargo: restored 2 occupied slots\n"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find("OrdinaryType9Carried(Advanced"), std::string::npos) << "the person rides as carried";
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_FALSE(frames.empty());
  const testkit::LoggedActor* craft = nullptr;
  std::vector<testkit::LoggedActor> people;
  for (const testkit::LoggedActor& a : frames.front()) {
    if (a.type == CRAFT_TYPE && craft == nullptr) craft = &a;
    if (a.type == PERSON_TYPE) people.push_back(a);
  }
  ASSERT_NE(craft, nullptr);
  ASSERT_FALSE(people.empty());
  const testkit::LoggedActor& born = people.back();  // the newest person, after the level's own
  EXPECT_GT(born.id, craft->id);
  EXPECT_EQ(born.x, craft->x);
  EXPECT_EQ(born.z, craft->z);
  EXPECT_LT(born.y, craft->y) << "on the ground below the craft";
  EXPECT_EQ(born.health, std::optional<std::int64_t>(1500));

  const auto second = play("b.actors");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(testkit::after_log_header(testkit::read_text(dir / "a.actors")),
            testkit::after_log_header(testkit::read_text(dir / "b.actors")));
}

}  // namespace
}  // namespace qel_game::entity::campaign_cargo::held_cargo_probe_test
