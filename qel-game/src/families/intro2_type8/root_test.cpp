/*
 * Checks a worker's root choice in three steps that feed one another: the metadata check, the plan
 * over job candidates, and the seeded draw that publishes a context and a first task on the
 * worker. The helpers build the inputs those steps take: type records, a placed worker and a
 * factory some distance east of it. A plan needs a record that passes the metadata check, so the
 * tests of the draw's refusals plan with a valid record and alter a copy afterwards. Fixed seeds
 * make the draws repeatable.
 */
#include "qel_game/families/intro2_type8/root.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "testkit/level_one_types.hpp"

namespace qel_game::intro2_type8::root_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;

constexpr std::uint16_t AT_X = 0x5300, AT_Z = 0xE300;
constexpr std::uint32_t WORKER_ID = 12;
// Differs from the worker's id, since the plan skips a candidate that is the worker itself.
constexpr std::uint32_t FACTORY_ID = 36;

// Builds a new record on each call, so a case may alter its own without touching another's.
EntityTypeRuntimeMetadata canonical() { return testkit::metadata_from_entry(testkit::canonical_worker_type()); }

// The canonical type-79 record, made from type 8's by the values its
// profile changes.
EntityTypeRuntimeMetadata canonical_type79() {
  EntityTypeRuntimeMetadata m = canonical();
  m.model_slots = {979, 979, 979, 979};
  m.initial_health = 2000;
  // Wander stands first here and Go To Job second, the reverse of type 8, where Go To Job is row
  // 0. The order matters because the draw reports its choice by row.
  m.initializer->behavior_choices = {{1, 1, WANDER_CLASS}, {13, 200, GO_TO_JOB_CLASS}};
  m.initializer->raw_dword_at_0xc8 = 2560;
  m.initializer->raw_dword_at_0xcc = 0;
  // The wander interval: 0 for this type, 5000 for type 8. A case below puts 5000 back and expects
  // a refusal.
  m.raw_dword_at_0xa8 = RetailRuntimeValue<std::uint32_t>::known(0);
  // The value is copied out, changed and wrapped again as known. The dereference relies on the
  // type 8 record holding a known value here.
  auto record = *m.raw_record_at_0x72.known_value();
  record.raw_word_at_0x72 = 0;
  m.raw_record_at_0x72 = RetailRuntimeValue<entity_collision_state::RawRecordAt0x72>::known(record);
  m.actor_animation = RetailOptional<entity_collision_state::ActorAnimationDescriptor>::known(
      entity_collision_state::ActorAnimationDescriptor{72, 0, 72, 1, 4});
  // Two dereferences for two layers: the outer says whether the value is known, the inner whether
  // the descriptor exists. Type 8's record must have both.
  auto steering = **m.steering.known_value();
  steering.steering_divisor_raw = 32;
  m.steering = RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(steering);
  return m;
}

// The canonical records pass; each refusal names what failed, and the
// first world's worker record (no wander interval) is not the canonical one.
TEST(WorkerMetadata, OnlyTheCanonicalRecordOfAWorkerTypePasses) {
  // The record is held as a function, so it is built when its case runs.
  struct Case {
    std::string_view what;
    std::uint32_t type;
    std::function<EntityTypeRuntimeMetadata()> metadata;
    std::string_view refusal;  // empty: accepted
  };
  // The person's type is paired with a record that passes for type 8, so the type alone causes
  // that refusal. Likewise type 8's unaltered record fails when read as type 79.
  const Case cases[] = {
      {"type 8", 8, canonical, ""},
      {"type 79", 79, canonical_type79, ""},
      {"a person's type", 9, canonical, "worker entity type"},
      {"no initializer", 8,
       [] {
         auto m = canonical();
         m.initializer.reset();
         return m;
       },
       "initializer"},
      {"the rows swapped", 8,
       [] {
         // Both rows keep their values; their order alone makes the record fail.
         auto m = canonical();
         std::swap(m.initializer->behavior_choices[0], m.initializer->behavior_choices[1]);
         return m;
       },
       "canonical worker metadata"},
      {"type 79 with type 8's interval", 79,
       [] {
         auto m = canonical_type79();
         m.raw_dword_at_0xa8 = RetailRuntimeValue<std::uint32_t>::known(5000);
         return m;
       },
       "canonical worker metadata"},
      {"type 8 read as type 79", 79, canonical, "canonical worker metadata"},
      {"the first world's worker record", 8,
       [] { return testkit::metadata_from_entry(testkit::level_one_worker_type()); }, "canonical worker metadata"},
      {"another job reach", 8,
       [] {
         auto m = canonical();
         m.initializer->raw_dword_at_0xc8 = 3072;
         return m;
       },
       "canonical worker metadata"},
      {"a steering divisor of 32", 8,
       [] {
         auto m = canonical();
         auto steering = **m.steering.known_value();
         steering.steering_divisor_raw = 32;
         m.steering = RetailOptional<entity_collision_state::SubDSteeringDescriptor>::known(steering);
         return m;
       },
       "canonical worker metadata"},
  };
  for (const Case& c : cases) {
    const auto valid = validate_worker_metadata(c.type, c.metadata());
    if (c.refusal.empty()) {
      // The streamed text is evaluated when the expectation fails, so error() is not read from a
      // result that holds success.
      EXPECT_TRUE(valid) << c.what << ": " << valid.error().text();
    } else {
      // Leaves the test at once if the record was accepted, because the next line's error() needs
      // a refusal to read.
      ASSERT_FALSE(valid) << c.what;
      EXPECT_EQ(valid.error().text(), c.refusal) << c.what;
    }
  }
}

// A worker as its construction hands it to its root: placed, its drive drawn.
entity::Entity worker(const EntityTypeRuntimeMetadata& m) {
  auto e = entity::Entity::unresolved_port_entity(WORKER_ID, 5, 8, 8);
  e.live = 1;
  e.model_slots = {559, 559, 559, 559};
  e = ordinary_type9_construction::fresh_person_record(std::move(e), m);
  // Packs x into bits 0 to 15, height into 16 to 31 and z into 32 to 47, giving 0xE30000405300.
  // The widening to 64 bits must come before the shift, as a shift by 32 would overflow a 32-bit
  // int.
  e.set_position_raw(std::uint64_t{AT_X} | std::uint64_t{0x40} << 16 | std::uint64_t{AT_Z} << 32);
  // Set by hand rather than drawn, so a test's generator is still at its seed when the root is
  // drawn.
  e.propulsion_runtime = RetailOptional<entity::SubAPropulsionRuntime>::known(
      entity::SubAPropulsionRuntime{RetailRuntimeValue<std::int32_t>::known(250), 1.0f, 100});
  return e;
}

// A factory with room for two, none yet, `dx` raw units east of the worker.
JobCandidate factory(std::uint16_t dx, std::int32_t staffed = 0) {
  JobCandidate c;
  c.capability_bits = 0x20;
  c.capacity_tag = job_nearby::CAPACITY_PRESENT;
  // A job has room while count is below limit: 0 of 2 is a vacancy, 2 of 2 is full.
  c.count = staffed;
  c.limit = 2;
  c.id = FACTORY_ID;
  c.state = {0x4, 0xFFFFFFFF};
  // The sum is an int and is cut back to 16 bits. An offset of 0x700 gives 0x5A00 and 0x1000 gives
  // 0x6300, neither of which wraps; height and z match the worker's, so the gap lies along x
  // alone.
  c.position_raw = {static_cast<std::uint16_t>(AT_X + dx), 0x40, AT_Z};
  return c;
}

// Must agree with the place packed in worker(), because the plan takes the position as a separate
// argument.
constexpr std::array<std::uint16_t, 3> AT{AT_X, 0x40, AT_Z};

// With a job in reach the draw weighs Go To Job 100 to Wander's 1: the
// seed-0 draw walks to the factory (its task's time limit 5000 ms), the
// seed-19859 draw picks 100 and wanders from where the worker stands. With
// no job in reach (out of reach, full) the worker wanders whatever the draw.
TEST(WorkerRoot, TheJobRowCountsOnlyWithAJobWithRoomInReach) {
  struct Case {
    std::string_view what;
    std::vector<JobCandidate> jobs;
    std::uint32_t seed;
    std::uint8_t evidence;
    std::uint32_t chosen_class;
  };
  // The weights add up to 101, and a pick of 100 falls in Wander's single share. The last three
  // rows reuse seed 0, which chose the job in the first, so the missing evidence is what turns
  // them to Wander.
  const Case cases[] = {
      {"a vacancy, seed 0", {factory(0x700)}, 0, 1, GO_TO_JOB_CLASS},
      {"a vacancy, seed 19859", {factory(0x700)}, 19859, 1, WANDER_CLASS},
      {"no factory", {}, 0, 0, WANDER_CLASS},
      {"the factory out of reach", {factory(0x1000)}, 0, 0, WANDER_CLASS},
      {"the factory full", {factory(0x700, 2)}, 0, 0, WANDER_CLASS},
  };
  const EntityTypeRuntimeMetadata m = canonical();
  for (const Case& c : cases) {
    // A new worker for each case, since the draw writes its context and tasks into the entity.
    entity::Entity e = worker(m);
    const auto plan = plan_root(e, m, c.jobs, AT);
    ASSERT_TRUE(plan) << c.what << ": " << plan.error().text();
    EXPECT_EQ(plan->job_evidence, c.evidence) << c.what;
    // The walk is planned exactly when there is evidence, so a draw that picks Go To Job finds its
    // setup ready.
    EXPECT_EQ(plan->go_to_job.has_value(), c.evidence == 1) << c.what;
    qel_formats::world_random::WorldRandom random{c.seed};
    const auto chosen = apply_root(e, m, *plan, random);
    ASSERT_TRUE(chosen) << c.what << ": " << chosen.error().text();
    ASSERT_NE(chosen->program, nullptr);
    EXPECT_EQ(chosen->program->class_id, c.chosen_class) << c.what;
    EXPECT_EQ(chosen->row, c.chosen_class == GO_TO_JOB_CLASS ? 0u : 1u) << c.what;
    // A null pointer means the context is unknown, an empty optional that there is none; both must
    // be ruled out before the descriptor is read.
    const auto* context = e.behavior_context.known_value();
    ASSERT_TRUE(context != nullptr && context->has_value()) << c.what;
    EXPECT_EQ((*context)->descriptor.program()->class_id, c.chosen_class) << c.what;
    const auto* primary = e.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
    ASSERT_NE(primary, nullptr) << c.what;
    if (c.chosen_class == GO_TO_JOB_CLASS) {
      const auto* walk = primary->get_if<ActorTaskRuntimeFamily::GoToJob>();
      ASSERT_NE(walk, nullptr) << c.what;
      EXPECT_EQ(walk->shared_target_route.private_state.tracked_entity_handle, FACTORY_ID) << c.what;
      EXPECT_EQ(walk->shared_target_route.lifetime, SharedTargetRouteLifetime::fixed(5000)) << c.what;
    } else {
      const auto* wander = primary->get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>();
      ASSERT_NE(wander, nullptr) << c.what;
      const auto target = wander->private_state.target_position_raw;
      // Compares the low 16 bits, so a coordinate held as a signed number, such as 0xE300 as
      // -7424, still matches.
      EXPECT_EQ(static_cast<std::uint16_t>(target[0]), AT_X) << c.what;
      EXPECT_EQ(static_cast<std::uint16_t>(target[2]), AT_Z) << c.what;
    }
    EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) << c.what;
    EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) << c.what;
  }
}

// An empty list still draws once before it is refused; a list with a row
// of a rule no worker has is refused before any draw; a type without its
// drive's descriptor is refused before its context is written.
TEST(WorkerRoot, RefusalsComeBeforeAnyChangeToTheWorker) {
  struct Case {
    std::string_view what;
    std::function<void(EntityTypeRuntimeMetadata&)> change;
    std::string_view refusal;
    // How many steps the generator must have taken by the time of the refusal.
    int draws;
  };
  const Case cases[] = {
      {"an empty list", [](EntityTypeRuntimeMetadata& m) { m.initializer->behavior_choices.clear(); }, "empty root", 1},
      {"a row of rule 3", [](EntityTypeRuntimeMetadata& m) { m.initializer->behavior_choices[0].weight_rule = 3; },
       "root selection", 0},
      {"no drive descriptor",
       [](EntityTypeRuntimeMetadata& m) {
         // Known to be absent, which is a different state from unknown.
         m.propulsion = RetailOptional<entity_collision_state::SubAPropulsionDescriptor>::known(std::nullopt);
       },
       "Sub-A descriptor", 1},
  };
  const EntityTypeRuntimeMetadata valid = canonical();
  for (const Case& c : cases) {
    entity::Entity e = worker(valid);
    // Planned with the valid record, as the plan would refuse the altered ones before the draw was
    // reached. With no candidates there is no job evidence, so the case without a drive descriptor
    // draws Wander and is then refused.
    const auto plan = plan_root(e, valid, {}, AT);
    ASSERT_TRUE(plan) << c.what;
    EntityTypeRuntimeMetadata m = valid;
    c.change(m);
    const entity::Entity before = e;
    qel_formats::world_random::WorldRandom random{7};
    // A twin with the same seed, stepped by the expected number of draws. Equality at the end
    // catches a draw too many as well as one too few.
    qel_formats::world_random::WorldRandom expected{7};
    for (int i = 0; i < c.draws; ++i) expected.next();
    const auto chosen = apply_root(e, m, *plan, random);
    ASSERT_FALSE(chosen) << c.what;
    EXPECT_EQ(chosen.error().text(), c.refusal) << c.what;
    EXPECT_EQ(random, expected) << c.what;
    EXPECT_FALSE(e.actor_tasks.task_in_slot(ActorTaskSlot::Primary)) << c.what;
    EXPECT_EQ(e.behavior_context, before.behavior_context) << c.what;
  }
}

// The plan refuses what the metadata check refuses, and a job candidate
// whose state cannot be read.
TEST(WorkerRoot, ThePlanRefusesABadRecordAndAnUnreadableCandidate) {
  const EntityTypeRuntimeMetadata m = canonical();
  entity::Entity e = worker(m);
  const auto bad = plan_root(e, testkit::metadata_from_entry(testkit::level_one_worker_type()), {}, AT);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "canonical worker metadata");
  JobCandidate unreadable = factory(0x700);
  // Otherwise the same vacancy in reach that the draw test accepts, so the state alone causes the
  // refusal. One such candidate stops the whole plan; it is not passed over as a full factory is.
  unreadable.state = {0, 0};
  const std::vector<JobCandidate> jobs{unreadable};
  const auto stopped = plan_root(e, m, jobs, AT);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().text(), "Job Nearby evidence");
}

}  // namespace
}  // namespace qel_game::intro2_type8::root_test
