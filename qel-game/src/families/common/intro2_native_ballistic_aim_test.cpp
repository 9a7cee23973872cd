/*
 * Checks the profile table, the creation and re-validation of a shooter's aim runtime, the owner
 * checks inside a task callback and the two request shapes of a turret. Family answers each record
 * check from a flag, so one condition can be broken at a time, and with_descriptor wraps a
 * profile's fields as type metadata. The owner test puts a task in the tertiary slot and visits
 * it, because a ready answer depends on the task being in its callback.
 */
#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"

#include <gtest/gtest.h>

#include "qel_game/actors/entity.hpp"

namespace qel_game::intro2_native_ballistic_aim::intro2_native_ballistic_aim_test {
namespace {

using emitter_descriptor::EmitterFields;
using entity::Entity;
using entity::EntityTypeRuntimeMetadata;

// Turns a plain number into the enum, so that the tests can name a table row by its index.
NativeBallisticProfileId id(std::uint8_t n) { return NativeBallisticProfileId{n}; }

// A family whose answers the test sets.
struct Family final : NativeAimFamily {
  // Each answer starts as true; a test clears the one whose refusal it wants to see.
  bool allocation = true, metadata = true, shot_state = true, pursuing = true;
  bool allocation_authenticates(const Entity&) const override { return allocation; }
  bool metadata_authenticates(const EntityTypeRuntimeMetadata&) const override { return metadata; }
  bool shot_state_clean(const Entity&) const override { return shot_state; }
  bool pursuing_graph_authenticates(const Entity&) const override { return pursuing; }
};

EntityTypeRuntimeMetadata with_descriptor(const EmitterFields& f) {
  EntityTypeRuntimeMetadata m{};
  // The descriptor has to be stored as known, since metadata without a known one is refused before
  // the family is asked.
  m.projectile_emitter = entity::RetailOptional<qel_formats::collision::ProjectileEmitterDescriptor>::known(f.descriptor());
  return m;
}

TEST(NativeBallisticProfiles, AcceptOnlyTheirExactDescriptor) {
  // Row 9 is a turret row, with the auxiliary byte at 1 and a turret word other than 0. The two
  // copies clear one of them each, which shows that neither is accepted without the other.
  const EmitterFields nine = native_ballistic_profile(id(9)).descriptor;
  EmitterFields no_aux = nine;
  no_aux.auxiliary = 0;
  EmitterFields no_word = nine;
  no_word.turret_word = 0;
  struct Case {
    const char* name;
    std::uint8_t profile;
    EmitterFields descriptor;
    bool accepted;
  };
  const Case cases[] = {
      {"profile 9 as it stands", 9, nine, true},
      {"profile 9 without its auxiliary-shot byte", 9, no_aux, false},
      {"profile 9 with the byte but no turret word", 9, no_word, false},
      {"profiles 13 and 14 share one row", 14, native_ballistic_profile(id(13)).descriptor, true},
      {"profiles 30 and 31 share one row", 31, native_ballistic_profile(id(30)).descriptor, true},
      {"11 and 12 differ in the fire sound", 12, native_ballistic_profile(id(11)).descriptor, false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts(id(c.profile), c.descriptor.descriptor()), c.accepted) << c.name;
  // Two spot checks of the row order. A row added ahead of 24 would put shooter type 29 at that
  // index, and a lost one would put type 56 there.
  EXPECT_EQ(native_ballistic_profile(id(0)).descriptor.fire_sound, 81);
  EXPECT_EQ(native_ballistic_profile(id(24)).shooter_type, 21u);
}

TEST(NativeAimRuntime, EnsureCreatesOnceAndRevalidates) {
  Family family;
  Entity shooter{};
  // Rows 11 and 12 differ in the fire sound, 82 against 0, so metadata made for one must not pass
  // for the other.
  const auto metadata = with_descriptor(native_ballistic_profile(id(11)).descriptor);

  EXPECT_EQ(ensure_native_aim_runtime(shooter, metadata, id(11), family), AIM_READY);
  ASSERT_TRUE(shooter.native_aim.has_value());
  EXPECT_EQ(shooter.native_aim->transaction_counter, 1u);
  EXPECT_TRUE(shooter.native_aim->shots.empty());
  // A new runtime starts at 1, so a reset by the next call would show.
  shooter.native_aim->transaction_counter = 5;
  EXPECT_EQ(ensure_native_aim_runtime(shooter, metadata, id(11), family), AIM_READY);
  EXPECT_EQ(shooter.native_aim->transaction_counter, 5u) << "an existing runtime is never reset";
  // The runtime was made under profile 11, so asking for 12 is a mismatch with the runtime. A
  // shooter without a runtime gets AIM_METADATA for the same kind of conflict, as the end of this
  // test shows.
  EXPECT_EQ(ensure_native_aim_runtime(shooter, metadata, id(12), family), AIM_RUNTIME_MISMATCH);

  // Each refusal in its order, leaving the shooter as it was.
  struct Case {
    const char* name;
    bool allocation, metadata_ok, shot_state;
    bool descriptor;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"no descriptor, even with a runtime", true, true, true, false, AIM_METADATA},
      {"allocation", false, true, true, true, AIM_OWNER_UNAUTHENTIC},
      {"family metadata", true, false, true, true, AIM_METADATA},
      {"shot-state block", true, true, false, true, AIM_RUNTIME_MISMATCH},
  };
  for (const Case& c : cases) {
    Family f;
    f.allocation = c.allocation;
    f.metadata = c.metadata_ok;
    f.shot_state = c.shot_state;
    // The copy already has a runtime, so these refusals come from the checks that run ahead of the
    // re-validation. Comparing whole entities afterwards shows that nothing was written.
    Entity copy = shooter;
    const auto m = c.descriptor ? metadata : EntityTypeRuntimeMetadata{};
    EXPECT_EQ(ensure_native_aim_runtime(copy, m, id(11), f), c.code) << c.name;
    EXPECT_EQ(copy, shooter) << c.name;
  }

  Entity fresh{};
  EXPECT_EQ(ensure_native_aim_runtime(fresh, with_descriptor(native_ballistic_profile(id(12)).descriptor), id(11), family),
            AIM_METADATA)
      << "a new runtime needs the profile's own descriptor";
  // The refusal comes before the assignment, so the shooter is still without a runtime.
  EXPECT_FALSE(fresh.native_aim.has_value());
}

TEST(AimOwner, ChecksTheLiveOwnerInsideItsCallback) {
  Family family;
  std::vector<Entity> store(2);
  store[0].id = 7;
  store[0].live = 0;  // a dead copy first: the scan passes over it
  store[1].id = 7;
  // A reference into the vector, which is sized up front and must not grow while it is in use. The
  // entry keeps its default live value, which has to be non-zero for the ready results below.
  Entity& shooter = store[1];
  shooter.actor_tasks.replace_prepared_with_retirement(
      actor_task_owner::ActorTaskSlot::Tertiary, actor_task_dispatcher::ActorTaskRuntime::make<actor_task_dispatcher::ActorTaskRuntimeFamily::Intro2GunTurret>());
  // A task sits in the slot, but no visit is under way, so its in-callback flag is still clear.
  EXPECT_EQ(authenticate_aim_owner(shooter, family), AIM_TASK_NOT_IN_CALLBACK);
  const auto task = *shooter.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary);
  // The task counts as in its callback while the lambda runs, so the ready results have to be
  // checked in here.
  shooter.actor_tasks.begin_exact_visit_with(actor_task_owner::ActorTaskSlot::Tertiary, task, [&](auto&) {
    EXPECT_EQ(authenticate_aim_owner(shooter, family), AIM_READY);
    const AimSource source = source_for_math(store, 7, 7, family);
    EXPECT_EQ(source.code, AIM_READY);
    // The address matters as well as the code: it must be the live second entry and not the dead
    // first one with the same id.
    EXPECT_EQ(source.entity, &store[1]);
    EXPECT_EQ(source_for_math(store, 7, 8, family).code, AIM_IDS_DISAGREE);
    EXPECT_EQ(source_for_math(store, 9, 9, family).code, AIM_ENTITY_UNAVAILABLE);
    // The id is still found, so the code must be the owner's refusal and not
    // AIM_ENTITY_UNAVAILABLE.
    Family wrong = family;
    wrong.allocation = false;
    EXPECT_EQ(source_for_math(store, 7, 7, wrong).code, AIM_OWNER_UNAUTHENTIC);
  });
}

TEST(AimOwner, ExactTurretRequests) {
  shot_request::GenericEmitterAppendRequest shot{};
  shot.source_id = shot.owner_id = 4;
  shot.method = 13;
  shot.speed = 2000;
  // Taken from the plain shot, so source, owner and muzzle already fit, and the fields set below
  // make it a companion.
  shot_request::GenericEmitterAppendRequest companion = shot;
  companion.combat = 1;
  companion.kind = 1;
  companion.method = 15;
  companion.speed = 77;
  shot_request::GenericEmitterAppendRequest slow = shot;
  slow.speed = 1999;
  shot_request::GenericEmitterAppendRequest aimed_companion = companion;
  aimed_companion.direction = {1, 0, 0};
  EXPECT_TRUE(is_exact_transient_request(4, 13, shot));
  EXPECT_TRUE(is_exact_transient_request(4, 13, companion)) << "a companion's speed is not read";
  EXPECT_FALSE(is_exact_transient_request(4, 13, slow));
  // The request is unchanged and only the turret's method differs, 18 against 13, so a well-formed
  // shot of another method is refused.
  EXPECT_FALSE(is_exact_transient_request(4, 18, shot));
  EXPECT_FALSE(is_exact_transient_request(4, 13, aimed_companion));
  // Both ids in the request are 4, so it is not shooter 5's own.
  EXPECT_FALSE(is_exact_transient_request(5, 13, shot));
}

}  // namespace
}  // namespace qel_game::intro2_native_ballistic_aim::intro2_native_ballistic_aim_test
