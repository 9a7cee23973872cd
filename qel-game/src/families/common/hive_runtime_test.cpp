#include "qel_game/families/common/hive_runtime.hpp"

#include <gtest/gtest.h>

#include <map>

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::hive_runtime::hive_runtime_test {

constexpr std::uint32_t HIVE = 1;
constexpr std::uint32_t BODY = 2;
constexpr std::uint32_t DYING = 1u << 14;
constexpr std::uint32_t PRESENT = 1u << 15;

struct Hives final : HiveFieldSource {
  std::map<std::uint32_t, HiveFields> fields;
  std::optional<CuePolicy> policy;
  HiveFields* hive_fields(std::uint32_t id) override {
    auto it = fields.find(id);
    return it == fields.end() ? nullptr : &it->second;
  }
  std::optional<CuePolicy> cue_policy(std::uint32_t) const override { return policy; }
};

// A dying hive whose mouth opens at raw (2560, 1000, 2560), and a body
// `below` raw units under it.
struct MouthWorld {
  EntityManager store;
  Hives hives;
  explicit MouthWorld(std::int32_t below, std::uint32_t body_mask = 0xFFFF'FFFFu) {
    Entity hive;
    hive.id = HIVE;
    hive.entity_type = 67;
    hive.state_flags = {DYING, 0xFFFF'FFFFu};
    store.append_live_entity(hive);
    Entity body;
    body.id = BODY;
    body.entity_type = 9;
    body.position = {10.0f, static_cast<float>(1000 - below) / 256.0f, 10.0f};
    body.state_flags = {PRESENT, body_mask};
    store.append_live_entity(body);
    hives.fields[HIVE] = {.mouth = {0, {2560, 1000, 2560}}, .mouth_active = 1, .mouth_triggered = false,
                          .component = HiveComponent{.exclusions = std::array<PairExclusion, 2>{}}};
  }
  const Entity& body() { return *store.find_entity(BODY); }
};

TEST(HiveRuntime, SwallowNeedsMoreThan32UnitsBelowTheMouth) {
  struct Case {
    std::int32_t below;
    bool swallowed;
  };
  constexpr Case cases[] = {{32, false}, {33, true}, {200, true}};
  for (const Case& c : cases) {
    MouthWorld w(c.below);
    const auto entries = apply_hive_mouth_swallows(w.store, w.hives, false, 0);
    EXPECT_EQ(entries.size(), c.swallowed ? 1u : 0u) << c.below;
    EXPECT_EQ((w.body().state_flags.value & (1u << 20)) != 0, c.swallowed) << c.below;
  }
}

TEST(HiveRuntime, PossessedBodyIsReportedNotMarked) {
  MouthWorld w(100);
  const auto entries = apply_hive_mouth_swallows(w.store, w.hives, true, BODY);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].swallowed);
  EXPECT_EQ(w.body().state_flags.value & (1u << 20), 0u);
}

TEST(HiveRuntime, BodyWithoutAKnownRemovalBitIsNotRetired) {
  MouthWorld w(100, 0xFFFF'FFFFu & ~(1u << 20));
  const auto entries = apply_hive_mouth_swallows(w.store, w.hives, false, 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].swallowed);
  EXPECT_FALSE(entries[0].marked);  // the main loop leaves its owner alone
  EXPECT_TRUE(w.store.cleanup_pending_actor_deferred_destroys().empty());
}

TEST(HiveRuntime, PairExclusionsLastOnePass) {
  MouthWorld w(100);
  (*w.hives.fields[HIVE].component->exclusions)[0] = {true, BODY};
  EXPECT_TRUE(apply_hive_mouth_swallows(w.store, w.hives, false, 0).empty());
  EXPECT_FALSE((*w.hives.fields[HIVE].component->exclusions)[0].set);
  EXPECT_EQ(apply_hive_mouth_swallows(w.store, w.hives, false, 0).size(), 1u);
}

TEST(HiveRuntime, SuctionTowardsMinus1000NeverCrossesIt) {
  const MouthPoint mouth{0, {2560, 1000, 2560}};
  const std::uint64_t at = std::uint64_t{2560} | std::uint64_t{900} << 16 | std::uint64_t{2560} << 32;
  const std::uint32_t t = 20000;
  const std::int64_t k = ((std::int64_t{t} << 11) * 1500) >> 31;
  struct Case {
    std::int16_t vy, expected;
  };
  const Case cases[] = {{-1500, static_cast<std::int16_t>(std::min<std::int64_t>(-1500 + k, -1000))},
                        {0, static_cast<std::int16_t>(std::max<std::int64_t>(-k, -1000))},
                        {-1000, static_cast<std::int16_t>(std::max<std::int64_t>(-1000 - k, -1000))}};
  for (const Case& c : cases) {
    const auto v = apply_fun_0041beb0_wreck_suction(t, mouth, at, {0, c.vy, 0});
    ASSERT_TRUE(v) << c.vy;
    EXPECT_EQ((*v)[1], c.expected) << c.vy;
  }
  // Out of reach: no pull.
  const std::uint64_t far = std::uint64_t{20000} | std::uint64_t{900} << 16 | std::uint64_t{2560} << 32;
  EXPECT_FALSE(apply_fun_0041beb0_wreck_suction(t, mouth, far, {0, 0, 0}));
}

TEST(HiveRuntime, GrowthStopsAtD000AndUnresolvedCueIsReportedOnce) {
  MouthWorld w(0);
  HiveComponent& c = *w.hives.fields[HIVE].component;
  c.growth_armed = 1;
  c.growth_enabled = 1;
  c.growth = 0xCF00;
  c.cue_enabled = 1;
  world_fx::WorldFx fx;
  std::set<std::string> reported;
  testing::internal::CaptureStderr();
  finish_authored_hive_component(w.store, w.hives, HIVE, 125000, false, fx, reported);
  finish_authored_hive_component(w.store, w.hives, HIVE, 125000, false, fx, reported);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.growth, 0xD000);
  EXPECT_EQ(err, "Hive entity1: unresolved DCA0 sound policy/state; cue skipped\n");
}

}  // namespace qel_game::entity::hive_runtime::hive_runtime_test
