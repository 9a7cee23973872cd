#include "qel_game/families/common/native_attached_damage_paths.hpp"

#include <gtest/gtest.h>

#include "qel_game/scheduler/radial_readiness_services.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/doubles/custody.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/scheduler_family_stubs.hpp"

namespace qel_game::attached_particle_damage::native_attached_damage_paths_test {

namespace lacd = live_actor_checked_damage;
namespace sat = specialized_actor_task_production;

constexpr std::uint32_t FREE = 2;    // a power-up nobody drives: open to the damage
constexpr std::uint32_t HELD = 3;    // an actor no family lets go of
constexpr std::uint32_t DEFENDED = 4;  // a power-up whose profile stops the packet

// Actors taking checked damage through a pass-through profile (the defended
// one through thresholds no packet passes), with 50 health each.
struct NativeWorld {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  sat::SpecializedActorTaskScheduler scheduler;
  testkit::StubFamilies families;
  testkit::RadialReadinessServicesDouble readiness;
  testkit::RecordingDeathPublishers publishers;
  playing_radial_services::ShippedPlayingRadialServices services{scheduler, store, fx};
  NativeAttachedDamagePaths paths{scheduler, services, fx, 7, families.table};
  AttachedParticleDamageContext context{.store = store, .fx = fx, .paths = paths, .publishers = publishers};

  NativeWorld() {
    families.table.set_radial_readiness(readiness);
    readiness.power_ups = {FREE, DEFENDED};
    for (const std::uint32_t id : {FREE, HELD, DEFENDED}) {
      std::array<std::uint32_t, 14> profile{};
      for (unsigned i = 0; i < 7; ++i) profile[i] = id == DEFENDED ? 1'000'000u : 0u;
      for (unsigned i = 7; i < 14; ++i) profile[i] = 256;
      entity::Entity e;
      e.id = id;
      e.entity_type = id == HELD ? 20 : 61;
      if (id != HELD) e.power_up_kind = 4;
      e.state_flags = {lacd::CHECKED_DAMAGE_STATE_BIT, 0xFFFF'FFFFu};
      e.damage_profile = profile;
      e.shield_state = decltype(e.shield_state)::known(0);
      e.health_state = decltype(e.health_state)::known(50);
      store.append_live_entity(e);
    }
  }
  std::int32_t health(std::uint32_t id) {
    return static_cast<std::int32_t>(*store.find_entity(id)->health_state.known_value());
  }
};

// An attached particle's damage reaches an actor the scheduler lets go of;
// one its owner holds refuses it untouched; damage the profile stops needs
// nobody's leave and changes nothing.
TEST(NativeAttachedDamagePaths, TheSchedulersCustodyDecides) {
  using Block = AttachedParticleDamageBlock;
  struct Case {
    const char* name;
    std::uint32_t target;
    AttachedDamageResult expected;
    std::int32_t health;
  };
  const Case cases[] = {
      {"free", FREE, AttachedDamageOutcome{AttachedDamageOutcome::Path::Native, 20}, 30},
      {"held", HELD,
       std::unexpected(Block{Block::Kind::Native, static_cast<std::uint32_t>(
                                                      native_checked_damage::DynamicRadialLiveBlockReason::NativeActorMutationCustody)}),
       50},
      {"defended", DEFENDED, AttachedDamageOutcome{AttachedDamageOutcome::Path::Native, 0}, 50},
  };
  for (const Case& c : cases) {
    NativeWorld w;
    EXPECT_EQ(apply_scaled_checked_damage(w.context, c.target, {{1, 0}, {20, 0}}, 9, 0, 0, 0), c.expected) << c.name;
    EXPECT_EQ(w.health(c.target), c.health) << c.name;
  }
}

// With the game's own answers, a power-up an exploding actor dropped (its
// record names it under the store's lease) takes the damage like any free
// actor; one not yet published keeps no record and stays refused, untouched.
TEST(NativeAttachedDamagePaths, APublishedPowerUpTakesTheDamageAnUnpublishedOneIsRefused) {
  static const sat::ShippedRadialReadinessServices SHIPPED;
  const auto refused = std::unexpected(AttachedParticleDamageBlock{
      AttachedParticleDamageBlock::Kind::Native,
      static_cast<std::uint32_t>(native_checked_damage::DynamicRadialLiveBlockReason::NativeActorMutationCustody)});
  for (const bool published : {true, false}) {
    SCOPED_TRACE(published ? "published" : "not yet published");
    NativeWorld w;
    w.families.table.set_radial_readiness(SHIPPED);
    entity::Entity& power_up = *w.store.find_entity(FREE);
    power_up.capability_flags = 64;
    if (published) {
      power_up.power_up_record = entity::PowerUpRecord{.state = entity::PowerUpRecord::DROPPED,
                                                       .spawn_index = std::nullopt,
                                                       .stamp = w.store.actor_lease(FREE),
                                                       .entity_id = FREE,
                                                       .source_allocation = 0,
                                                       .source_id = 0,
                                                       .source_type = 0,
                                                       .payload_word = 0,
                                                       .position_raw = 0};
    }
    const AttachedDamageResult taken = apply_scaled_checked_damage(w.context, FREE, {{1, 0}, {20, 0}}, 9, 0, 0, 0);
    if (published) {
      EXPECT_EQ(taken, (AttachedDamageOutcome{AttachedDamageOutcome::Path::Native, 20}));
      EXPECT_EQ(w.health(FREE), 30);
    } else {
      EXPECT_EQ(taken, AttachedDamageResult(refused));
      EXPECT_EQ(w.health(FREE), 50);
    }
  }
}

// The native paths hold no craft hull: damage on the player craft through
// them is refused, the craft untouched, never reported as applied.
TEST(NativeAttachedDamagePaths, TheCraftsShareIsRefusedWithoutItsHull) {
  NativeWorld w;
  w.store.player_id = FREE;
  const AttachedDamageResult taken = apply_scaled_checked_damage(w.context, FREE, {{1, 0}, {20, 0}}, 9, 0, 0, 0);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind, AttachedParticleDamageBlock::Kind::PlayerHullUnavailable);
  EXPECT_EQ(w.health(FREE), 50);
  EXPECT_EQ(w.health(HELD), 50);
}

}  // namespace qel_game::attached_particle_damage::native_attached_damage_paths_test
