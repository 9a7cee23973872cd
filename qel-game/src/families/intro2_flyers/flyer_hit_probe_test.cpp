// A hit on a flyer in the real program: the sample's flyer-hit probe starts
// the craft just short of the flyers' world's first type-41 flyer and holds
// its fire from frame 5. The flyer's health falls at the first hit; the hit
// is lethal, the flyer flips over and sinks, and once its dying is over it
// leaves the world with a dispose line that names it. The run is the same
// every time, headless on a fixed step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "testkit/actor_log_probe.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::intro2_flyers::flyer_hit_probe_test {
namespace {

constexpr int TYPE41 = 41;
constexpr int FRAMES = 600;

const testkit::LoggedActor* of_id(const std::vector<testkit::LoggedActor>& frame, std::int64_t id) {
  const auto at = std::ranges::find(frame, id, &testkit::LoggedActor::id);
  return at == frame.end() ? nullptr : &*at;
}

TEST(FlyerHitProbe, AShotType41FlyerDiesSinksAndIsDisposedTheSameEveryRun) {
  testkit::TempDir dir;
  const testkit::SampleGame game{QEL_GAME_EXE, testkit::sample_installation(QEL_SAMPLE_TOOL)};
  for (const char* name : {"a", "b"}) {
    const auto run = testkit::play_sample_probe(game, dir, "flyer-hit.start.json", "flyer-hit.keys.json", FRAMES, name);
    ASSERT_EQ(run.exit_code, 0) << run.err;
  }
  EXPECT_EQ(testkit::differing_log(dir, "a", "b", {".actors", ".events"}), std::nullopt);
  const auto frames = testkit::logged_frames(testkit::lines_of(testkit::read_text(dir / "a.actors")));
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(FRAMES));

  // The type-41 flyer nearest the craft at the start is the one shot at.
  const auto& first = frames.front();
  const auto craft = std::ranges::find(first, 46, &testkit::LoggedActor::type);
  ASSERT_NE(craft, first.end());
  std::optional<testkit::LoggedActor> target;
  std::int64_t nearest = 0;
  for (const testkit::LoggedActor& a : first) {
    if (a.type != TYPE41) continue;
    const std::int64_t d =
        std::abs(testkit::raw_axis_distance(a.x, craft->x)) + std::abs(testkit::raw_axis_distance(a.z, craft->z));
    if (!target || d < nearest) {
      target = a;
      nearest = d;
    }
  }
  ASSERT_TRUE(target && target->health);
  const std::int64_t whole = *target->health;

  // Its health falls at the first hit, to 0 or below: the hit kills it.
  std::optional<std::size_t> hit;
  for (std::size_t i = 0; i < frames.size() && !hit; ++i) {
    const testkit::LoggedActor* f = of_id(frames[i], target->id);
    ASSERT_TRUE(f && f->health) << "frame " << i + 1;
    if (*f->health < whole) hit = i;
  }
  ASSERT_TRUE(hit) << "the shots never reached the flyer";
  EXPECT_LE(*of_id(frames[*hit], target->id)->health, 0);
  // Dying, it sinks: lower a second on than where it was hit.
  constexpr std::size_t SECOND = 50;
  ASSERT_LT(*hit + SECOND, frames.size());
  const testkit::LoggedActor* later = of_id(frames[*hit + SECOND], target->id);
  ASSERT_NE(later, nullptr);
  EXPECT_LT(later->y, of_id(frames[*hit], target->id)->y);

  // Once its dying is over it leaves the world, named by a dispose line.
  EXPECT_EQ(of_id(frames.back(), target->id), nullptr);
  bool disposed = false;
  for (const std::string& line : testkit::lines_of(testkit::read_text(dir / "a.events"))) {
    disposed = disposed || (line.find("\"ev\":\"dispose\"") != std::string::npos &&
                            line.find("\"id\":" + std::to_string(target->id) + ",") != std::string::npos);
  }
  EXPECT_TRUE(disposed);
}

}  // namespace
}  // namespace qel_game::intro2_flyers::flyer_hit_probe_test
