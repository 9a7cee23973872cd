/*
 * Checks the scene's frame update and the registration of deaths over a small hit world: a shell's
 * delivery, the cap on long frames, the reporting of unresolved actors, the reuse of storage and
 * the burning of attached blobs. Each test places bodies and particles in a SceneWorld, runs one
 * or more updates and reads the report or the store afterwards. Two doubles take the place of
 * outside services, one recording the damage requests it gets and one answering adoptions as a
 * test sets it.
 */
#include "qel_game/families/common/intro2_effects.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "qel_game/families/common/attached_particle_damage.hpp"
#include "qel_game/families/common/native_checked_damage.hpp"
#include "qel_game/scheduler/opening_deaths.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "testkit/hit_world.hpp"
#include "testkit/std_capture.hpp"

namespace qel_game::intro2_effects::intro2_effects_test {

namespace sched = specialized_actor_task_production;
using intro2_hit_delivery::Intro2ImpactStepKind;
using testkit::HitWorld;

// The shooter owns the shells and the victim stands where they are put, so a report that mixed up
// the two ids would fail.
constexpr std::uint32_t SHOOTER = 3;
constexpr std::uint32_t VICTIM = 7;
const world_fx::WorldPoint AT_VICTIM{100, 10, 100};
constexpr std::uint8_t SHELL_CLASS = 4;

// The reported set lives here and not in scene(), so it lasts from update to update as it would
// through a level.
struct SceneWorld : HitWorld {
  sched::SpecializedActorTaskScheduler tasks;
  std::set<std::uint32_t> told;
  attached_particle_damage::AttachedDamagePaths* attached_paths = nullptr;

  // Bundles references anew for each update. `scheduler` is the hit world's static damage one and
  // `tasks` the actors' one; fields not named keep their defaults, such as the shipped families
  // and no kept spheres.
  Intro2EffectsWorld scene() {
    return {.resources = cache,
            .entities = store,
            .effects = fx,
            .static_damage = scheduler,
            .scheduler = tasks,
            .world_radial = radial,
            .reported_collisions = told,
            .attached_paths = attached_paths};
  }
  // Uses the overload without storage, so no room carries over between calls; only the world and
  // its reported set do.
  Intro2EffectsReport update(std::uint32_t micros = 20000, std::uint32_t tick = 1) {
    return update_intro2_effects(scene(), micros, tick);
  }
};

TEST(Intro2Effects, AHitOnAnActorIsDeliveredAndRecorded) {
  SceneWorld w;
  w.store.append_live_entity(HitWorld::body(SHOOTER, {30, 10, 30}));
  w.store.append_live_entity(HitWorld::body(VICTIM, AT_VICTIM));
  // The shell is put on the victim's own position, so it strikes in the first frame without any
  // flight. Its shooter stands 70 units off along two axes, clear of the contact.
  w.add(SHELL_CLASS, AT_VICTIM, {}, SHOOTER);
  testkit::StdCapture capture;
  const Intro2EffectsReport report = w.update();
  capture.stop();
  ASSERT_EQ(report.impacts.size(), 1u);
  EXPECT_EQ(report.impacts[0].target, VICTIM);
  // An assertion that stops the test, because back() on an empty vector below would be undefined.
  ASSERT_FALSE(report.impacts[0].steps.empty());
  // No family of this actor's type takes it, and the shell names no source type.
  EXPECT_EQ(report.impacts[0].steps.back().kind, Intro2ImpactStepKind::BirthProvenanceUnavailable);
  EXPECT_EQ(report.traversal.entity_impacts.size(), 1u);
  const auto lines = report_lines(report, true, "Intro2 impact: ");
  ASSERT_FALSE(lines.empty());
  // rfind from position 0 can match only at the start of the line, so this tests the prefix and
  // leaves the rest free to change.
  EXPECT_EQ(lines[0].rfind("Intro2 impact: target 7:", 0), 0u) << lines[0];
  // Also shows that the frame held back no shell blast, since such a line is printed without
  // `verbose` too.
  EXPECT_TRUE(report_lines(report, false, "Intro2 impact: ").empty());
}

TEST(Intro2Effects, ALongFrameIsCappedAtAnEighthOfASecond) {
  std::array<world_fx::WorldPoint, 2> at{};
  for (std::size_t i = 0; i < 2; ++i) {
    // Each run gets its own world, so both shells start alike. A frame of 300000 microseconds is
    // cut to 125000, the length of the second run, and the two must end at the same point.
    SceneWorld w;
    const world_fx::SlotIndex slot = w.add(SHELL_CLASS, {50, 40, 50}, {2560, 0, 0});
    w.update(i == 0 ? 300000 : 125000);
    // A shell that was gone by now would leave its slot empty, and the position read next would
    // have no particle behind it.
    ASSERT_TRUE(w.fx.pool.particles[slot]);
    at[i] = w.fx.pool.particles[slot]->position;
  }
  EXPECT_EQ(at[0], at[1]);
}

TEST(Intro2Effects, AnUnresolvedActorIsListedOnceALevel) {
  SceneWorld w;
  entity::Entity unresolved = HitWorld::body(VICTIM, AT_VICTIM);
  // Clears bit 15 of the known mask and not of the value: the flag is made unknown, which is what
  // leaves the hit state unresolved.
  unresolved.state_flags.known_mask &= ~(1u << 15);
  w.store.append_live_entity(std::move(unresolved));
  testkit::StdCapture capture;
  EXPECT_EQ(w.update().unresolved_collision_ids, std::vector<std::uint32_t>{VICTIM});
  // The actor is still unresolved, but the first update put its id into the set that both calls
  // share.
  EXPECT_TRUE(w.update(20000, 2).unresolved_collision_ids.empty());
  capture.stop();
}

// A frame reported into the room the frames before left behind tells the same
// as one reported afresh: nothing of the last frame's hits, snapshots or
// unresolved actors carries over, though the store grows between frames.
TEST(Intro2Effects, AFrameInTheLastFramesRoomReportsAsAFreshOne) {
  // One tick of the script. The arrival joins the store before the shells are placed, so a frame
  // could strike the body it brings.
  struct Frame {
    std::vector<std::uint32_t> struck;  // each gets a shell on it
    std::optional<entity::Entity> arrives;
    std::vector<std::uint32_t> told;  // unresolved, first seen this frame
  };
  entity::Entity unresolved = HitWorld::body(40, {160, 10, 160});
  unresolved.state_flags.known_mask &= ~(1u << 15);
  // The ticks make three, none, two and no deliveries, so kept room is filled, left idle and used
  // again. Body 30 arrives at tick 2 and is struck at tick 3; actor 40 is told at tick 3 and must
  // not be told again at tick 4.
  const std::vector<Frame> frames = {
      {{VICTIM, 8, 9}, std::nullopt, {}},
      {{}, HitWorld::body(30, {140, 10, 140}), {}},
      {{30, VICTIM}, unresolved, {40}},
      {{}, std::nullopt, {}},
  };
  // Both worlds get the same bodies and shells in the same order. Only the storage differs, so any
  // difference in the reports comes from reusing it.
  SceneWorld fresh;
  SceneWorld kept;
  Intro2EffectsStorage storage;
  for (SceneWorld* w : {&fresh, &kept}) {
    w->store.append_live_entity(HitWorld::body(SHOOTER, {30, 10, 30}));
    for (std::uint32_t id = VICTIM; id <= 9; ++id) {
      // Ids 7, 8 and 9 stand at x 100, 106 and 112, which gives each struck body a spot of its
      // own.
      w->store.append_live_entity(HitWorld::body(id, {100 + 6.0f * static_cast<float>(id - VICTIM), 10, 100}));
    }
  }
  testkit::StdCapture capture;
  for (std::uint32_t tick = 1; tick <= frames.size(); ++tick) {
    const Frame& frame = frames[tick - 1];
    for (SceneWorld* w : {&fresh, &kept}) {
      if (frame.arrives) w->store.append_live_entity(*frame.arrives);
      for (const std::uint32_t id : frame.struck) w->add(SHELL_CLASS, w->store.find_entity(id)->position, {}, SHOOTER);
    }
    const Intro2EffectsReport expected = fresh.update(20000, tick);
    // `got` refers into the storage and changes with the next tick, so it has to be compared
    // within this turn of the loop.
    const Intro2EffectsReport& got = update_intro2_effects(kept.scene(), 20000, tick, storage);
    EXPECT_EQ(got.impacts.size(), frame.struck.size()) << tick;
    EXPECT_EQ(got.impacts, expected.impacts) << tick;
    EXPECT_EQ(got.traversal, expected.traversal) << tick;
    EXPECT_EQ(got.unresolved_collision_ids, expected.unresolved_collision_ids) << tick;
    EXPECT_EQ(got.unresolved_collision_ids, frame.told) << tick;
    EXPECT_EQ(&storage.report(), &got);
  }
  capture.stop();
}

// What reaches the native actors' checked damage, each taken without effect.
class RecordingPaths final : public attached_particle_damage::AttachedDamagePaths {
 public:
  using Result = attached_particle_damage::AttachedDamageResult;
  using Outcome = attached_particle_damage::AttachedDamageOutcome;
  // Filled in step with `in_play`: entries at the same index come from the same call.
  std::vector<live_actor_checked_damage::LiveActorDamageRequest> native;
  std::vector<bool> in_play;
  Result player_checked_damage(entity::EntityManager&, world_fx::WorldFx&,
                               const live_actor_checked_damage::LiveActorDamageRequest&) override {
    return Outcome{Outcome::Path::Player, 0};
  }
  std::optional<std::uint32_t> prepare_native_actor_damage_mutation(entity::EntityManager&, std::uint32_t) override {
    return std::nullopt;
  }
  Result native_actor_checked_damage(entity::EntityManager&, world_fx::WorldFx&,
                                     const live_actor_checked_damage::LiveActorDamageRequest& request,
                                     bool playing_world) override {
    native.push_back(request);
    in_play.push_back(playing_world);
    return Outcome{Outcome::Path::Native, 0};
  }
  void retire_shared_fish(entity::EntityManager&, std::uint32_t) override {}
};

// A blob of class 86, whose callback is 0x4CC048, stuck to an actor burns it
// with that callback's packet, in the share of its life the frame's ticks make.
TEST(Intro2Effects, AnAttachedBlobBurnsItsOwnerWithItsCallbacksPacket) {
  SceneWorld w;
  w.store.append_live_entity(HitWorld::body(VICTIM, AT_VICTIM));
  const world_fx::SlotIndex slot = w.add(86, AT_VICTIM);
  w.particle(slot).owner = {1, VICTIM, 1, VICTIM};
  RecordingPaths paths;
  // Without this the update would fall back on its own native paths and the recorder would see
  // nothing.
  w.attached_paths = &paths;
  testkit::StdCapture capture;
  const Intro2EffectsReport report = w.update(20000, 3);
  capture.stop();
  ASSERT_EQ(paths.native.size(), 1u) << capture.err();
  EXPECT_EQ(paths.native[0].target_id, VICTIM);
  EXPECT_EQ(paths.native[0].packet, (damage::DamagePacket{{2, 3}, {500, 6000}}));
  EXPECT_EQ(paths.native[0].ratio_numerator, 3);
  // The scene's false `playing_world` must reach the damage path unchanged.
  EXPECT_EQ(paths.in_play, std::vector<bool>{false});
  EXPECT_EQ(report.traversal.attached_damage_deliveries.size(), 1u);
}

// Without the caller's paths a blob's damage is the scene actor's native
// checked damage, under the scheduler's custody, as in a level: a body no
// owner of the scheduler holds refuses it, untouched, and the blob is retired
// with that refusal instead of burning without effect.
TEST(Intro2Effects, WithoutTheCallersPathsABlobsDamageAsksTheActorsCustody) {
  SceneWorld w;
  entity::Entity victim = HitWorld::body(VICTIM, AT_VICTIM);
  std::array<std::uint32_t, 14> pass_through{};  // every channel's damage in full
  // Words 0 to 6 stay zero and 7 to 13 become 256. With no channel weakened, unchanged health at
  // the end cannot be put down to the profile.
  for (std::size_t i = 7; i < 14; ++i) pass_through[i] = 256;
  victim.damage_profile = pass_through;
  victim.health_state = decltype(victim.health_state)::known(10000);
  victim.shield_state = decltype(victim.shield_state)::known(0);
  w.store.append_live_entity(std::move(victim));
  const world_fx::SlotIndex slot = w.add(86, AT_VICTIM);
  w.particle(slot).owner = {1, VICTIM, 1, VICTIM};
  testkit::StdCapture capture;
  const Intro2EffectsReport report = w.update(20000, 3);
  capture.stop();
  ASSERT_EQ(report.traversal.attached_diagnostics.size(), 1u) << capture.err();
  const world_fx::AttachedParticleUpdateBlock& reason = report.traversal.attached_diagnostics[0].reason;
  EXPECT_EQ(reason.kind, world_fx::AttachedParticleUpdateBlock::Kind::Damage);
  // The block carries its reason as a plain number, so the expected one is cast to compare with
  // it.
  const auto custody =
      static_cast<std::uint32_t>(native_checked_damage::DynamicRadialLiveBlockReason::NativeActorMutationCustody);
  EXPECT_EQ(reason.damage,
            (world_fx::AttachedParticleDamageBlock{world_fx::AttachedParticleDamageBlock::Kind::Native, custody}));
  EXPECT_TRUE(report.traversal.attached_damage_deliveries.empty());
  // The refusal has to come before any write: the 10000 set above is still there.
  EXPECT_EQ(*w.store.find_entity(VICTIM)->health_state.known_value(), 10000u);
}

// Adoptions answered as scripted.
class ScriptedDeaths final : public sched::OpeningDeathServices {
 public:
  bool adopts = false;
  bool type47_cohort(const entity::Entity&) const override { return false; }
  std::expected<sched::OwnerRecord<sched::SpecializedActorTaskFamily::Intro2CommonDying>, qel_core::DebugVerbatim>
  adopt_intro2_common_dying(const entity::EntityManager&, std::uint32_t entity_id) const override {
    if (!adopts) return std::unexpected(qel_core::DebugVerbatim{"Identity"});
    // The id is enough here, as the test asks the scheduler only whether it holds an owner for
    // that actor.
    sched::OwnerRecord<sched::SpecializedActorTaskFamily::Intro2CommonDying> owner{};
    owner.entity_id = entity_id;
    return owner;
  }
  sched::CommonFamilyOutcome complete_intro2_meteor_death(const sched::Intro2MeteorDeathRequest& request,
                                                          sched::Intro2MeteorDeathContext&) override {
    return sched::CommonFamilyOutcome::waiting(request.entity_id);
  }
};

TEST(Intro2Effects, ADeathIsRegisteredOnlyWhenTheDyingOwnerAdoptsIt) {
  // Each answer gets a fresh world, so an owner registered in one turn cannot show up in the
  // other.
  for (const bool adopts : {false, true}) {
    SceneWorld w;
    w.store.append_live_entity(HitWorld::body(VICTIM, AT_VICTIM));
    ScriptedDeaths deaths;
    deaths.adopts = adopts;
    const auto registered = register_native_common_dying(w.store, w.tasks, VICTIM, deaths);
    EXPECT_EQ(registered.has_value(), adopts);
    if (!adopts) {
      // Read only after a refusal, since error() on a successful result is undefined. The
      // adoption's own text must come through unaltered.
      EXPECT_EQ(registered.error(), "Identity");
    }
    EXPECT_EQ(w.tasks.has_owner(VICTIM), adopts);
  }
}

}  // namespace qel_game::intro2_effects::intro2_effects_test
