#include "qel_game/families/native_type31/impact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/native_type31/death.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/ground_hit_shots.hpp"
#include "testkit/ground_type_level.hpp"

namespace qel_game::native_type31::impact_test {

namespace {

namespace sat = specialized_actor_task_production;
namespace sai = shared_actor_impact;
namespace sd = single_type_ground::death;
using Outcome = impact::NativeGroundImpactOutcome;

constexpr std::uint32_t ID = 10;  // the level's actor
constexpr std::uint32_t STAMP = 0x1357;
constexpr std::uint8_t PLAIN_CLASS = 10;
constexpr std::uint32_t DYING_BIT = 1u << 14;

// One member of the family born into its first behaviour, every state bit
// known, its owner with the scheduler, one scheduler step behind it.
struct Type31HitWorld {
  testkit::GroundTypeLevel level;
  sat::SpecializedActorTaskScheduler scheduler;
  player_feedback::PlayerFeedbackRecord hints;

  explicit Type31HitWorld(std::uint32_t type) : level(type, 1) {
    for (entity::Entity& e : store().entities()) {
      e.mass = store().type_metadata[e.entity_type].mass;
      std::array<std::uint32_t, 14> profile{};
      for (unsigned i = 7; i < 14; ++i) profile[i] = 256;  // every channel's amount unchanged
      e.damage_profile = profile;
      e.state_flags.known_mask = 0xFFFFFFFFu;
      e.scheduler_clock = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(1);
    }
    scheduler.owners = level.owners;
  }
  entity::EntityManager& store() { return level.world.manager; }
  entity::Entity& actor() { return *store().find_entity(ID); }
  sai::PlayingActorHitContext context() {
    return {.cache = level.world.cache,
            .store = store(),
            .fx = level.world.world_fx,
            .scheduler = scheduler,
            .player_feedback = &hints,
            .publishers = testkit::refusing_death_publishers(),
            .stamp = STAMP};
  }
  Outcome hit(const damage::DamagePacket& packet) {
    return impact::apply_type31_family_particle_hit(context(), testkit::ground_hit_shot(ID, PLAIN_CLASS, packet));
  }
  std::size_t born(std::uint32_t type) {
    return static_cast<std::size_t>(std::ranges::count_if(
        store().entities(), [&](const entity::Entity& e) { return e.entity_type == type && e.id != ID; }));
  }
};

std::string text_of(const Outcome& outcome) {
  const auto* blocked = outcome.block();
  return blocked != nullptr ? blocked->reason.debug() : std::string(outcome.is_applied() ? "applied" : "not applicable");
}

}  // namespace

// The routing of play hands a shot on any member to the family's hit: the
// actor is hurt by what its record lets through and stamped with the tick.
TEST(Type31FamilyHit, AShotThroughTheRoutingHurtsEachMember) {
  for (const std::uint32_t type : {31u, 73u, 109u}) {
    SCOPED_TRACE(type);
    Type31HitWorld w(type);
    const std::uint32_t health = *w.actor().health_state.known_value();
    const auto routed = sai::apply_playing_actor_particle_hit(
        w.context(), testkit::ground_hit_shot(ID, PLAIN_CLASS), sai::shipped_actor_hit_families());
    ASSERT_TRUE(routed);
    EXPECT_EQ(routed->variant, sai::HitVariant::Type31Family);
    const auto& outcome = std::get<sai::FamilyHitOutcome>(routed->payload);
    ASSERT_TRUE(outcome.is_applied()) << (outcome.block() ? outcome.block()->reason.text : "not applicable");
    EXPECT_FALSE(std::get<sai::FamilyHitOutcome::Applied>(outcome.end).report.death_published);
    EXPECT_LT(*w.actor().health_state.known_value(), health);
    EXPECT_EQ(w.actor().checked_hit.last_hit_tick, STAMP);
    EXPECT_FALSE(w.scheduler.is_parked(ID));
  }
}

// A lethal shot runs the member's death: type 31 splits into type-105 actors
// whatever the blow; type 73 splits into its own kind when the blow asks
// for it (the family's split gate), bursting without children for a blow of
// mostly channel 3, and dies quietly when the gate is not its modifier.
TEST(Type31FamilyHit, ALethalShotRunsTheMembersDeath) {
  struct Case {
    const char* what;
    std::uint32_t type;
    bool split_gate;
    damage::DamagePacket packet;
    std::uint32_t child_type;
    std::size_t children;
  };
  const Case CASES[] = {
      {"type 31", 31, false, {{1, 0}, {1'000'000, 0}}, 105, 8},
      {"type 31 under the split gate", 31, true, {{1, 0}, {1'000'000, 0}}, 105, 8},
      {"type 73 split", 73, true, {{1, 0}, {1'000'000, 0}}, 73, 2},
      {"type 73 burst by channel 3", 73, true, {{3, 1}, {1'000'000, 1}}, 73, 0},
      {"type 109 without the gate", 109, false, {{1, 0}, {1'000'000, 0}}, 109, 0},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.what);
    Type31HitWorld w(c.type);
    w.actor().checked_hit.damage_modifier = entity_collision_state::RetailOptional<std::uint32_t>::known(
        c.split_gate ? std::optional(live_actor_checked_damage::LETHAL_SPLIT_MODIFIER) : std::nullopt);
    const Outcome outcome = w.hit(c.packet);
    ASSERT_TRUE(outcome.is_applied()) << text_of(outcome);
    EXPECT_TRUE(std::get<Outcome::Applied>(outcome.end).report.death_published);
    EXPECT_TRUE(sai::state_bit_set(w.actor(), DYING_BIT));
    EXPECT_TRUE(sd::destroy_pending(w.store(), ID));
    EXPECT_TRUE(death::finished_terminal_authenticates(w.store(), ID));
    EXPECT_EQ(w.born(c.child_type), c.children);
    EXPECT_FALSE(w.scheduler.is_parked(ID));
    EXPECT_FALSE(sat::find_entity_owners(w.scheduler.owners, ID).first) << "the dead actor's owner is ended";
  }
}

// A hit whose checked damage registered the actor's quiet death and then
// refused (here its feedback finds the model-variant bit unknown) leaves the
// dying actor's owner unparked, so that its death goes on.
TEST(Type31FamilyHit, ARefusalAfterTheDeathLeavesTheDyingOwnerFree) {
  Type31HitWorld w(73);
  w.actor().checked_hit.damage_modifier = entity_collision_state::RetailOptional<std::uint32_t>::known(std::nullopt);
  w.actor().state_flags.known_mask &= ~0x2000u;
  const Outcome outcome = w.hit({{1, 0}, {1'000'000, 0}});
  ASSERT_NE(outcome.block(), nullptr) << text_of(outcome);
  EXPECT_EQ(text_of(outcome), "Behavior(state bits)");
  EXPECT_TRUE(outcome.block()->committed_prefix);
  EXPECT_TRUE(sai::state_bit_set(w.actor(), DYING_BIT));
  EXPECT_TRUE(sd::destroy_pending(w.store(), ID));
  EXPECT_FALSE(w.scheduler.is_parked(ID));
}

// A peer's actor is refused before the hit changes it; one that fails the
// family's check is not the family's.
TEST(Type31FamilyHit, APeersActorAndAStrangerAreRefusedUnchanged) {
  Type31HitWorld peer(73);
  peer.actor().state_flags.value |= 1u << 31;
  const std::uint32_t health = *peer.actor().health_state.known_value();
  EXPECT_EQ(text_of(peer.hit({{1, 0}, {1'000'000, 0}})), "Runtime(\"network impact\")");
  EXPECT_EQ(*peer.actor().health_state.known_value(), health);
  EXPECT_NE(peer.actor().checked_hit.last_hit_tick, STAMP);
  Type31HitWorld stranger(31);
  stranger.actor().capability_flags = 7;
  EXPECT_EQ(text_of(stranger.hit({{1, 0}, {100, 0}})), "Runtime(\"native allocation\")");
}

}  // namespace qel_game::native_type31::impact_test
