/*
 * Runs the weapon step and the possession ray over a small world: a store whose player is entity
 * 9, a fresh inventory and craft, and the memory that carries over from frame to frame. The gun
 * tests go through Rig::frame and then read the pending shots, the rounds and the slots. The ray
 * tests arm the ray, step it with advance_ray and read the lock, the scheduler's possession and
 * the text written to stderr.
 */
#include "qel_game/main/gameplay_frame/weapon_step.hpp"

#include <gtest/gtest.h>

#include <string>

#include "qel_game/families/native_entity_weapons/launch.hpp"

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::gameplay_frame::weapon_step_test {
namespace {

// Serves as a value and as a mask. A state word pairs its bits with the bits that are known, so
// {0, BELOW_SURFACE} means known to be clear, while {0, 0} leaves the bit unknown.
constexpr std::uint32_t BELOW_SURFACE = 1u << 21;
using sat_scheduler = specialized_actor_task_production::SpecializedActorTaskScheduler;

struct Rig {
  entity::EntityManager store;
  world_fx::WorldFx fx;
  player::PlayerCraft craft;
  weapon_inventory::WeaponInventory inventory = weapon_inventory::fresh_inventory();
  WeaponStepMemory memory;
  bool possessing = false;

  Rig() {
    auto player = entity::Entity::unresolved_port_entity(9, 0, 46, 46);
    player.position = {10.0f, 2.0f, 30.0f};
    player.heading = 6.2831855f / 4;
    store.append_live_entity(player);
    store.player_id = 9;
  }
  // An on time of 20'000 equals the length of the step, so the key counts as held for the whole
  // frame; 0 is a key not held at all.
  void frame(bool fire) {
    run_weapon_step(memory,
                    {.entities = &store,
                     .fx = &fx,
                     .craft = craft,
                     .inventory = inventory,
                     .possessing = possessing,
                     .keyboard_fire_on_time_us = fire ? 20'000u : 0u},
                    20'000);
  }
};

TEST(WeaponStep, TheCraftFiresFromWhereItStandsAlongItsHeading) {
  Rig rig;
  rig.frame(true);
  ASSERT_EQ(rig.memory.weapon.pending().size(), 1u);
  const auto& shot = rig.memory.weapon.pending()[0];
  EXPECT_EQ(shot.shot.shooter, 9u);
  EXPECT_EQ(shot.shot.origin, (std::array<float, 3>{10.0f, 2.0f, 30.0f}));
  // Heading a quarter turn: the craft's gun points along +z.
  EXPECT_EQ(shot.launch_direction[0], 0);
  // The words are fractions of 2^31: 0x7FFE'0000 is about 0.99994, which leaves room for rounding
  // along z, while x must be exactly 0.
  EXPECT_GT(shot.launch_direction[2], 0x7FFE'0000);
  EXPECT_NE(rig.craft.weapon_state_word, 0u);
}

TEST(WeaponStep, TheUnderwaterWeaponFollowsTheCraftsSurfaceState) {
  struct Case {
    const char* name;
    entity::RetailStateWord state;
    bool fires;
  };
  const Case cases[] = {
      {"below the surface", {BELOW_SURFACE, BELOW_SURFACE}, true},
      {"above it", {0, BELOW_SURFACE}, false},
      {"not known", {0, 0}, true},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.store.find_entity(9)->state_flags = c.state;
    // Four rounds in slot 3 make the shot countable: a fired one leaves 3, a withheld one leaves
    // 4.
    rig.inventory.slots[3] = {31, 4, *weapon_inventory::weapon_descriptor(31)};
    rig.inventory.selected = 3;
    rig.frame(true);
    EXPECT_EQ(rig.memory.weapon.pending().size(), c.fires ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.inventory.slots[3].rounds, c.fires ? 3u : 4u) << c.name;
  }
}

TEST(WeaponStep, NoPlayerOrAPossessedBodyResetsTheWeapon) {
  Rig rig;
  // Leaves a shot pending first, so that the empty list below shows a reset and not merely a
  // weapon that never fired.
  rig.frame(true);
  rig.possessing = true;
  rig.frame(true);
  EXPECT_TRUE(rig.memory.weapon.pending().empty());
  EXPECT_EQ(rig.memory.weapon.weapon(), primary_weapon::PrimaryWeapon{});
  rig.possessing = false;
  // No stored entity has the id 77, and the possession is cleared just above, so here the missing
  // player alone must leave the weapon at its default.
  rig.store.player_id = 77;
  rig.frame(true);
  EXPECT_EQ(rig.memory.weapon.weapon(), primary_weapon::PrimaryWeapon{});
  rig.inventory.selected = 5;
  rig.inventory.last_fired = 5;
  reset_weapon_slot(rig.inventory);
  EXPECT_EQ(rig.inventory.selected, 0u);
  EXPECT_EQ(rig.inventory.last_fired, 0u);
}

// A type-17 body three units along the craft's heading, in the ray's cone.
entity::Entity ray_target() {
  auto body = entity::Entity::unresolved_port_entity(12, 5, 17, 17);
  body.position = {10.0f, 2.0f, 33.0f};
  body.state_flags = {1u << 15, 0xFFFF'FFFFu};
  body.capability_flags = 0x8;
  // Known to be absent, which is not the same as unknown.
  body.sub_j_runtime = entity::RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
  return body;
}

// Holds the ray on the target until the lock reports its take-over.
std::string hold_ray(Rig& rig, sat_scheduler& scheduler) {
  rig.store.find_entity(9)->state_flags = {1u << 15, 0xFFFF'FFFFu};
  rig.memory.ray.arm(9);
  const RayFrame frame{.entities = &rig.store,
                       .basis = native_entity_weapons::emitter_basis_q31(
                           player_shots::player_emitter_angle_words(0, 0, rig.store.find_entity(9)->heading)),
                       .possessing = false,
                       .scheduler = &scheduler,
                       .fx = &rig.fx};
  testing::internal::CaptureStderr();
  // Forty steps of 125'000 us give the lock five seconds at most. A take-over ends the loop early;
  // a refused one runs through all forty, so a line printed again on a later step would show in
  // the captured text.
  for (int i = 0; i < 40 && !scheduler.possession; ++i) advance_ray(rig.memory, frame, 125'000);
  return testing::internal::GetCapturedStderr();
}

TEST(WeaponStep, ARefusedTakeOverIsSaidOnceARun) {
  Rig rig;
  rig.store.append_live_entity(ray_target());  // no behaviour and no owner: held in custody
  sat_scheduler scheduler;
  EXPECT_EQ(hold_ray(rig, scheduler),
            possession::takeover_held_line(12, {possession::TakeoverHeld::Kind::Custody}));
  EXPECT_EQ(rig.memory.ray.lock.phase, possession_ray::MindControlLockPhase::Idle);
  EXPECT_FALSE(scheduler.possession);
  // The same rig is held a second time, so its memory still carries the first report and nothing
  // more is printed.
  EXPECT_EQ(hold_ray(rig, scheduler), "");
}

TEST(WeaponStep, TheHeldBodyIsTakenOverIntoThePossessionSlot) {
  Rig rig;
  auto body = ray_target();
  body.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(
      *entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
          *entity_behavior::behavior_program(entity_behavior::behavior_class::FOLLOW_BEACONS)));
  rig.store.append_live_entity(body);
  sat_scheduler scheduler;
  // The id 12 is the body's. The take-over must remove this owner from the list, which the last
  // check of the test confirms.
  scheduler.owners.push_back(
      specialized_actor_task_production::SpecializedActorTaskOwner::make<
          specialized_actor_task_production::SpecializedActorTaskFamily::Type17FollowBeacons>(
          Type17FollowBeaconsOwner{Type17FollowBeaconsAcquiringOwner{1, 2, 12}, 12}));
  EXPECT_EQ(hold_ray(rig, scheduler), "");
  ASSERT_TRUE(scheduler.possession);
  EXPECT_EQ(scheduler.possession->possessed_entity_id, 12u);
  EXPECT_EQ(scheduler.possession->controller, 9u);
  EXPECT_TRUE(scheduler.owners.empty());
}

TEST(WeaponStep, AnUnreadableBodyStopsTheRay) {
  Rig rig;
  auto body = entity::Entity::unresolved_port_entity(12, 0, 46, 46);
  body.capability_flags = 0x8;
  body.state_flags = {1u << 15, 1u << 14};  // its checked-damage bit is not known
  rig.store.append_live_entity(body);
  rig.store.find_entity(9)->state_flags = {1u << 15, 0xFFFF'FFFFu};
  rig.memory.ray.arm(9);
  testing::internal::CaptureStderr();
  advance_ray(rig.memory, {.entities = &rig.store, .basis = {}, .possessing = false}, 20'000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Possession Ray lock stopped: StateFlags { entity_id: 12 }\n");
  EXPECT_EQ(rig.memory.ray.lock.phase, possession_ray::MindControlLockPhase::Idle);
}

}  // namespace
}  // namespace qel_game::gameplay_frame::weapon_step_test
