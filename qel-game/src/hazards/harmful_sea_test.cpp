#include "qel_game/hazards/harmful_sea.hpp"

#include <gtest/gtest.h>

#include "testkit/doubles/death_publishers.hpp"
#include "testkit/terrain_effects_world.hpp"

namespace qel_game::harmful_sea::harmful_sea_test {
namespace {

using Kind = HarmfulSeaBlock::Kind;
namespace apd = attached_particle_damage;

// Raw heights count 256 to the unit, so 640 is a height of 2.5.
constexpr std::int16_t SEA = 640;     // raw; the ground lies below it
constexpr std::uint16_t MODEL = 100;  // extent 100: the model's bottom lies 50 below the body
constexpr std::uint32_t ALIVE_IN_SEA = 0x8800;
constexpr std::uint32_t SUBMERGED = 0x200000;
constexpr std::uint32_t FULL_MASK = 0xFFFFFFFF;

// Native damage as the actors' own path would take it: the request is noted
// and its packet's amount, scaled by its ratio, is the damage taken.
class ScaledNativePaths final : public apd::AttachedDamagePaths {
 public:
  std::vector<live_actor_checked_damage::LiveActorDamageRequest> requests;
  // When set, every native damage attempt is refused with this number, which then appears as the
  // detail of the Damage block.
  std::optional<std::uint32_t> refusal;

  apd::AttachedDamageResult player_checked_damage(entity::EntityManager&, world_fx::WorldFx&,
                                                  const live_actor_checked_damage::LiveActorDamageRequest&) override {
    return apd::AttachedDamageOutcome{apd::AttachedDamageOutcome::Path::Player, 0};
  }
  std::optional<std::uint32_t> prepare_native_actor_damage_mutation(entity::EntityManager&, std::uint32_t) override {
    return refusal;
  }
  apd::AttachedDamageResult native_actor_checked_damage(entity::EntityManager&, world_fx::WorldFx&,
                                                        const live_actor_checked_damage::LiveActorDamageRequest& r,
                                                        bool) override {
    requests.push_back(r);
    // Multiplied in 64 bits, since 40,000 × 65,535 would not fit in 32. The second amount is left
    // out because the sea's packet holds 0 there.
    const std::int64_t taken = std::int64_t{r.packet.amounts_raw[0]} * r.ratio_numerator / r.ratio_denominator;
    return apd::AttachedDamageOutcome{apd::AttachedDamageOutcome::Path::Native, static_cast<std::int32_t>(taken)};
  }
  void retire_shared_fish(entity::EntityManager&, std::uint32_t) override {}
};

// A level with a sea at 640 raw over low ground, of sea kind `sea_kind`.
struct SeaWorld {
  testkit::TerrainEffectsWorld level;
  entity::EntityManager store;
  ScaledNativePaths paths;
  testkit::RecordingDeathPublishers publishers;
  // Built from the members above, so it must stay declared after them.
  apd::AttachedParticleDamageContext damage{.store = store, .fx = level.fx, .paths = paths, .publishers = publishers};

  explicit SeaWorld(std::uint32_t sea_kind = HARMFUL_SEA_KIND) : level(-10, SEA, 1, sea_kind) {
    // Without this, a type reported by an earlier test would be missing from this world's blocked
    // list.
    reset_first_blocks_for_tests();
  }
  ~SeaWorld() { reset_first_blocks_for_tests(); }

  // A body of `type` whose raw height is `y`, wearing MODEL in its live and dying slots.
  std::uint32_t body(std::uint32_t type, std::int16_t y, std::uint32_t state = ALIVE_IN_SEA,
                     std::uint32_t mask = FULL_MASK) {
    entity::Entity e;
    // Ids run from 1 in order of adding, and stay unique as long as no body is removed between
    // calls.
    e.id = static_cast<std::uint32_t>(store.entities().size()) + 1;
    e.entity_type = type;
    // Dividing a 16-bit height by 256 is exact in a float, so cases one raw step apart stay
    // distinct.
    e.position = {10.0f, static_cast<float>(y) / 256.0f, 20.0f};
    e.state_flags = {state, mask};
    e.model_slots = {MODEL, MODEL, MODEL, MODEL};
    std::array<std::uint32_t, 14> pass_through{};  // every channel's damage in full
    // Words 0 to 6 are thresholds, left at 0; words 7 to 13 are multipliers, where 256 stands for
    // 1.0.
    for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
    e.damage_profile = pass_through;
    store.append_live_entity(e);
    return e.id;
  }
  HarmfulSeaResult frame(std::uint32_t micros = 20000) {
    HarmfulSeaContext context{.cache = level.cache, .damage = damage, .elapsed_micros = micros};
    return apply_harmful_sea(context);
  }
};

using Damaged = std::vector<std::pair<std::uint32_t, std::int32_t>>;
using Blocked = std::vector<std::pair<std::uint32_t, HarmfulSeaBlock>>;

// 40,000 scaled by 5,000 / 65,535 in a 20,000 µs frame.
constexpr std::int32_t FRAME_DAMAGE = 3051;

TEST(ApplyHarmfulSea, BodiesWhoseModelReachesIntoTheSeaTakeDamage) {
  struct Case {
    const char* name;
    std::int16_t y;
    std::uint32_t state;
    bool damaged;
  };
  // The first two rows pin the strict comparison: 689 − 50 = 639 is below 640, while 690 − 50 =
  // 640 is not. The third shows the submerged bit overriding height, and the last two fail the
  // hurtable test although their height would do.
  const Case cases[] = {
      {"bottom one below the sea", SEA + 49, ALIVE_IN_SEA, true},
      {"bottom at the sea", SEA + 50, ALIVE_IN_SEA, false},
      {"far above, but under water", SEA + 2000, ALIVE_IN_SEA | SUBMERGED, true},
      {"dying model slot", SEA, ALIVE_IN_SEA | 0x2000, true},
      {"dying", SEA, ALIVE_IN_SEA | 0x4000, false},
      {"no checked damage", SEA, 0x0800, false},
  };
  for (const Case& c : cases) {
    // A fresh world for each row keeps one body's outcome out of the next row's lists.
    SeaWorld w;
    const std::uint32_t id = w.body(30, c.y, c.state);
    const HarmfulSeaResult result = w.frame();
    const Damaged expected = c.damaged ? Damaged{{id, FRAME_DAMAGE}} : Damaged{};
    EXPECT_EQ(result.damaged, expected) << c.name;
    EXPECT_TRUE(result.blocked.empty()) << c.name;
  }
}

TEST(ApplyHarmfulSea, TheRequestIsTheSeasScaledByTheFrame) {
  SeaWorld w;
  const std::uint32_t id = w.body(30, 0);
  // A quarter of 125,000 is 31,250, the numerator expected below.
  w.frame(125000);
  ASSERT_EQ(w.paths.requests.size(), 1u);
  const auto& r = w.paths.requests[0];
  EXPECT_EQ(r.target_id, id);
  EXPECT_EQ(r.packet, (damage::DamagePacket{{SEA_DAMAGE_CHANNEL, 0}, {SEA_DAMAGE_AMOUNT, 0}}));
  // The source word −3 read as an unsigned 32-bit value.
  EXPECT_EQ(r.source_type, 0xFFFFFFFDu);
  EXPECT_EQ(r.source_id, 0u);
  EXPECT_EQ(r.ratio_numerator, 31250);
  EXPECT_EQ(r.ratio_denominator, 65535);
}

// Whatever its family, a body in the sea is reached: a cleansing vehicle
// (type 49) and a creature of the ground families alike.
TEST(ApplyHarmfulSea, EveryBodyOfTheStoreIsReached) {
  SeaWorld w;
  const std::uint32_t vehicle = w.body(49, SEA);
  const std::uint32_t creature = w.body(109, SEA);
  const std::uint32_t dry = w.body(109, SEA + 500);
  // The list follows store order. The dry body's bottom is at 1140 − 50 = 1090, well above the
  // sea, so it is neither damaged nor blocked.
  EXPECT_EQ(w.frame().damaged, (Damaged{{vehicle, FRAME_DAMAGE}, {creature, FRAME_DAMAGE}}));
  (void)dry;

  SeaWorld calm(4);
  calm.body(49, SEA);
  // With a mask of 0 this body would be blocked in a harmful sea; the empty result shows that the
  // pass ends before looking at bodies.
  calm.body(50, SEA, ALIVE_IN_SEA, 0);
  EXPECT_EQ(calm.frame(), HarmfulSeaResult{});
}

TEST(ApplyHarmfulSea, UnreadableBodiesAreReportedOncePerTypeForTheRun) {
  SeaWorld w;
  // Bit 11 is set in the state but unknown in the mask, which fails the first check.
  const std::uint32_t no_medium = w.body(30, SEA, ALIVE_IN_SEA, FULL_MASK & ~0x0800u);
  // The first three bits are known here, so the body gets as far as the submerged check.
  const std::uint32_t no_submersion = w.body(31, SEA, ALIVE_IN_SEA, FULL_MASK & ~SUBMERGED);
  w.body(31, SEA, ALIVE_IN_SEA, FULL_MASK & ~SUBMERGED);  // the same type again: not reported
  // Only bit 13 is hidden; hiding bit 14 would already fail the first check and never reach the
  // model bits.
  const std::uint32_t no_model_bits = w.body(32, SEA, ALIVE_IN_SEA, FULL_MASK & ~0x2000u);
  const std::uint32_t no_model = w.body(33, SEA);
  // The body just added is the last in the store. Its state has bit 13 clear, so slot 0 is the one
  // the pass reads.
  w.store.entities().back().model_slots[0].reset();
  const std::uint32_t unknown_model = w.body(34, SEA);
  // The slot is filled this time, but the cache has no model under that number.
  w.store.entities().back().model_slots[0] = 5000;
  const std::uint32_t refused = w.body(35, SEA);  // its owner may not be changed now
  // The refusal holds for the whole world, yet only this body gets past the checks and asks for
  // damage.
  w.paths.refusal = 3;
  const HarmfulSeaResult result = w.frame();
  EXPECT_TRUE(result.damaged.empty());
  EXPECT_EQ(result.blocked,
            (Blocked{{no_medium, {Kind::StateUnresolved}},
                     {no_submersion, {Kind::StateUnresolved}},
                     {no_model_bits, {Kind::StateUnresolved}},
                     {no_model, {Kind::ActiveModelUnresolved}},
                     {unknown_model, {Kind::ActiveModelUnresolved}},
                     {refused, {Kind::Damage, {world_fx::AttachedParticleDamageBlock::Kind::Native, 3}}}}));
  EXPECT_EQ(debug_text(result.blocked.back().second), "Damage(" +
                                                          world_fx::debug_text(world_fx::AttachedParticleDamageBlock{
                                                              world_fx::AttachedParticleDamageBlock::Kind::Native, 3}) +
                                                          ")");
  // The next frame reports none of those types again.
  EXPECT_TRUE(w.frame().blocked.empty());
}

TEST(FirstBlockForType, RegistersEachTypeOnceAndNothingOncePoisoned) {
  reset_first_blocks_for_tests();
  EXPECT_TRUE(first_block_for_type(7));
  EXPECT_FALSE(first_block_for_type(7));
  EXPECT_TRUE(first_block_for_type(8));
  // Type 9 is new to the register, so the false below comes from the poisoning and not from an
  // earlier report.
  reset_first_blocks_for_tests(true);
  EXPECT_FALSE(first_block_for_type(9));
  SeaWorld w;  // starts afresh
  EXPECT_TRUE(first_block_for_type(9));
}

}  // namespace
}  // namespace qel_game::harmful_sea::harmful_sea_test
