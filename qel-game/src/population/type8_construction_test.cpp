/*
 * Checks how a worker or diver entity is built from its type's record: the opening draws and
 * counter steps, the body, the first task and the append. The helpers write a type record, parse
 * it back and place it in a store. The tests then either run begin_type8_body_construction and
 * hand its result to a builder for the same type, or run the diver's prepare, build and append.
 * The random state, the construction and allocation counters and the next entity id are shared by
 * these steps, so the tests also pin how far a success or a refusal moves them.
 */
#include "qel_game/population/type8_construction.hpp"

#include <gtest/gtest.h>

#include "qel_core/fatal.hpp"
#include "qel_formats/collision.hpp"
#include "qel_game/population/diver_construction.hpp"
#include "testkit/collision_writer.hpp"
#include "testkit/doubles/native_worker.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::entity::type8_construction_test {
namespace {

using Kind = MainBaseScientistSpawnError::Kind;
using qel_formats::world_random::WorldRandom;

// Where u32_at writes the policy word in a spec; the terrain tests set it to make a type take its
// birth height from the ground.
constexpr std::uint32_t STATE_POLICY_OFFSET = 192;

// Goes through the collision writer and parser rather than filling the metadata by hand, so the
// tests see a record as loading would give it. The spec must parse and yield an entry, since the
// result is used without a check.
EntityTypeRuntimeMetadata metadata_of_entry(const testkit::CollisionSpec& e) {
  const auto parsed = qel_formats::collision::parse_collision(testkit::CollisionWriter().entry(e).section().payload);
  return EntityTypeRuntimeMetadata::from_section12(parsed->entries.at(0));
}

// A worker type: a drive of `base`, a steering descriptor with the given
// probes, the behaviour table `choices` (rule, weight, class).
testkit::CollisionSpec worker_spec(std::int16_t base, std::vector<std::array<std::uint32_t, 3>> choices,
                                   std::int16_t forward = 0, std::int16_t lateral = 0) {
  testkit::CollisionSpec spec;
  // The base is the only drive value the tests vary; SubA is drawn from it. The probes in the
  // steering component default to 0, which the birth descriptor replaces with its own defaults.
  spec.component('A', testkit::propulsion_component(base, 0, 0));
  spec.component('D', testkit::steering_component(7, forward, lateral));
  spec.trailer = std::move(choices);
  return spec;
}

// A store with the worker type at `type` and blank types below it.
EntityManager worker_store(std::uint32_t type, const testkit::CollisionSpec& spec) {
  EntityManager m;
  // The table ends right after `type`, so `type` + 1 is the first number outside it. With type 8
  // there are nine entries, and the tests use 9 as the unknown type.
  m.type_metadata.assign(type, EntityTypeRuntimeMetadata::blank({}));
  m.type_metadata.push_back(metadata_of_entry(spec));
  // Both values come back in expectations: a new entity gets id 40, and its retained handle is 5
  // in the high 32 bits with 40 in the low ones.
  m.lease_high_word = 5;
  m.next_entity_id = 40;
  return m;
}

// A generator state whose next step has `top` in its top byte.
std::uint32_t seed_with_top(std::uint8_t top) {
  // The loop needs no bound. Each s moves the sum by 214013, far less than the 2^24 span of one
  // top byte, so no value is stepped over before the sum wraps. Top 0 is met at once by s = 0
  // (2531011), top 255 at s = 19979 (4278296738).
  for (std::uint32_t s = 0;; ++s) {
    if (((s * 214013u + 2531011u) >> 24) == top) return s;
  }
}

TEST(WorkerBodyStart, SubAIsDrawnFromTheTypesDrive) {
  struct Case {
    std::int16_t base;
    std::uint8_t top;
    SubAStartKind kind;
    std::int32_t value;
    bool draws;
  };
  // The draw adds to the magnitude and keeps the sign of the base: with top byte 255, 1000 becomes
  // 1099 and -1000 becomes -1099, while top byte 0 leaves the base as it is.
  const Case cases[] = {
      {1000, 255, SubAStartKind::Drawn, 1099, true},
      {-1000, 255, SubAStartKind::Drawn, -1099, true},
      {1000, 0, SubAStartKind::Drawn, 1000, true},
  };
  for (const Case& c : cases) {
    EntityManager m = worker_store(8, worker_spec(c.base, {{1, 1, 6}}));
    WorldRandom random{seed_with_top(c.top)};
    std::uint8_t counter = 0;
    const std::uint32_t before = random.state;
    const NativeWorkerBodyStart start = begin_type8_body_construction(m, 8, {random, counter});
    EXPECT_EQ(start.sub_a_kind, c.kind) << c.base;
    EXPECT_EQ(start.sub_a_value, c.value) << c.base;
    // Exactly one generator step. A second draw here would shift each later random result of the
    // world, even if the value above still matched.
    EXPECT_EQ(random.state, before * 214013u + 2531011u) << c.base << " left the generator at " << random.state;
  }
  // No drive: nothing drawn.
  testkit::CollisionSpec bare;
  // A behaviour table but no components, so there is no drive to draw from and the seed 77 must
  // survive unchanged.
  bare.trailer = {{1, 1, 6}};
  EntityManager m = worker_store(8, bare);
  WorldRandom random{77};
  std::uint8_t counter = 0;
  const NativeWorkerBodyStart start = begin_type8_body_construction(m, 8, {random, counter});
  EXPECT_EQ(start.sub_a_kind, SubAStartKind::None);
  EXPECT_EQ(random.state, 77u) << "left the generator at " << random.state;
}

TEST(WorkerBodyStart, SlotAndBirthDescriptorComeFromTheSharedCounters) {
  struct Case {
    bool allocator;
    std::optional<std::uint16_t> slot;
    std::uint16_t counter_after;
    std::int16_t forward;
    std::int16_t lateral;
    std::int16_t forward_kept;
    std::int16_t lateral_kept;
  };
  // With the allocator on, the slot is base x 1024 + counter: 3 x 1024 + 7 = 3079, and the counter
  // moves to 8. With it off there is no slot and the counter stays at 7. Probes of 0 become 512
  // and 256; nonzero ones are kept, negative ones included.
  const Case cases[] = {
      {true, 3079, 8, 0, 0, 512, 256},
      {false, std::nullopt, 7, 40, -3, 40, -3},
  };
  for (const Case& c : cases) {
    EntityManager m = worker_store(8, worker_spec(100, {{1, 1, 6}}, c.forward, c.lateral));
    m.native_allocation = c.allocator;
    m.allocation_base = 3;
    m.allocation_counter = 7;
    WorldRandom random{1};
    // Starts at the top of the 8-bit range, so that a single construction shows both the value
    // handed out and the wrap to 0.
    std::uint8_t construction_counter = 255;
    const NativeWorkerBodyStart start = begin_type8_body_construction(m, 8, {random, construction_counter});
    EXPECT_EQ(start.slot, c.slot);
    EXPECT_EQ(m.allocation_counter, c.counter_after);
    ASSERT_TRUE(start.birth_descriptor.has_value());
    EXPECT_EQ(start.birth_descriptor->slot, 255);  // the counter's value, then it wraps
    EXPECT_EQ(construction_counter, 0);
    EXPECT_EQ(start.birth_descriptor->forward_probe, c.forward_kept);
    EXPECT_EQ(start.birth_descriptor->lateral_probe, c.lateral_kept);
  }
  EntityManager m = worker_store(8, worker_spec(100, {}));
  WorldRandom random{1};
  std::uint8_t counter = 0;
  // The store ends at type 8. A type outside the table stops the program here, whereas
  // build_native_worker_body returns an error for it.
  EXPECT_THROW(begin_type8_body_construction(m, 9, {random, counter}), qel_core::FatalStop);
}

TEST(WorkerBody, FlagWordsSurfaceBitsAndPlace) {
  EntityManager m = worker_store(8, worker_spec(100, {{1, 1, 6}}));
  WorldRandom random{1};
  std::uint8_t counter = 0;
  const NativeWorkerBodyStart start = begin_type8_body_construction(m, 8, {random, counter});
  // One unit is 256 raw steps, and x is read as a signed 16-bit value: 0xFF00 is -256 and gives
  // -1.0, -512 gives -2.0 and 0x0100 gives 1.0.
  const RawPosition at{0xFF00, -512, 0x0100};
  const auto body = build_native_worker_body(m, {true, 0x400000, nullptr, 0, nullptr, start, 8, at});
  ASSERT_TRUE(body.has_value()) << debug_text(body.error());
  const Entity& e = body->entity;
  // Building only reads the next id. The id is taken when the entity is appended, so a body that
  // is thrown away leaves no gap.
  EXPECT_EQ(e.id, 40u);  // the next id, not taken
  EXPECT_EQ(m.next_entity_id, 40u);
  EXPECT_EQ(e.position, (std::array<float, 3>{-1.0f, -2.0f, 1.0f}));
  EXPECT_EQ(body->birth_position, at);
  // The mask covers 0x400000 and 0x200000, the surface bits, and 0x4. The given surface bit and
  // 0x4 are set; 0x200000 is clear, yet the known mask must still list it, because given surface
  // bits settle both.
  EXPECT_EQ(e.state_flags.value & 0x600004, 0x400004u);
  EXPECT_EQ(e.state_flags.known_mask & 0x600004, 0x600004u);
  // A flag may be set only where the mask calls it known, so no undecided bit can pass for a fact.
  EXPECT_EQ(e.state_flags.value & ~e.state_flags.known_mask, 0u);
  EXPECT_EQ(e.owner_link, (OwnerLink{OwnerLink::UNLINKED, 0}));
  EXPECT_EQ(e.body_class, 5u);
  // The body carries the descriptor made at the start. Making a new one here would step the
  // construction counter twice for one entity.
  EXPECT_EQ(e.sub_d_allocation, start.birth_descriptor);
}

TEST(WorkerBody, RefusalsBeforeAnythingIsBuilt) {
  testkit::CollisionSpec on_terrain = worker_spec(100, {{1, 1, 6}});
  on_terrain.u32_at(STATE_POLICY_OFFSET, entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN);
  const testkit::CollisionSpec no_table = worker_spec(100, {});
  struct Case {
    const char* name;
    testkit::CollisionSpec spec;
    std::uint32_t built_type;
    std::string error;
  };
  // Type 79 differs from the started type 8 and also lies past the table. The expected error is
  // the mismatch, so that comparison comes before the table lookup.
  const Case cases[] = {
      {"another type than planned", worker_spec(100, {{1, 1, 6}}), 79, "NativeWorkerPublication"},
      {"terrain needed, none given", on_terrain, 8, "ScientistTerrainUnavailable"},
  };
  for (const Case& c : cases) {
    EntityManager m = worker_store(8, c.spec);
    NativeWorkerBodyStart start;
    // A start filled by hand with only its type is enough here, since these refusals come before
    // its other values matter.
    start.entity_type = 8;
    const auto body = build_native_worker_body(m, {false, 0, nullptr, 0, nullptr, start, c.built_type, {}});
    ASSERT_FALSE(body.has_value()) << c.name;
    EXPECT_EQ(debug_text(body.error()), c.error) << c.name;
  }
  // A type outside the table; a type without behaviour table.
  EntityManager m = worker_store(8, no_table);
  m.type_metadata[8].initializer.reset();
  NativeWorkerBodyStart start;
  // Start and built type agree on 9, which gets past the mismatch check and lets the missing table
  // entry show.
  start.entity_type = 9;
  EXPECT_EQ(build_native_worker_body(m, {false, 0, nullptr, 0, nullptr, start, 9, {}}).error().kind,
            Kind::ScientistMetadataUnavailable);
  start.entity_type = 8;
  EXPECT_EQ(build_native_worker_body(m, {false, 0, nullptr, 0, nullptr, start, 8, {}}).error().kind,
            Kind::ScientistInitializerUnavailable);
  // The position helper reads the initializer too, so it gives the same refusal when called by
  // itself.
  EXPECT_EQ(type8_scientist_birth_position_raw(m.type_metadata, 8, {}, nullptr).error().kind,
            Kind::ScientistInitializerUnavailable);
}

TEST(WorkerBody, HeightFromTheTerrainOnlyWhenTheTypeAsks) {
  testkit::CollisionSpec on_terrain = worker_spec(100, {{1, 1, 6}});
  on_terrain.u32_at(STATE_POLICY_OFFSET, entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN);
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(3, -4096));
  const RawPosition at{0x1000, 900, 0x1000};
  EntityManager m = worker_store(8, on_terrain);
  // A type that asks for the ground's height is refused without terrain; the caller's 900 is not
  // used as a fallback.
  EXPECT_EQ(type8_scientist_birth_position_raw(m.type_metadata, 8, at, nullptr).error().kind,
            Kind::ScientistTerrainUnavailable);
  // The caller's height of 900 gives way to 96, taken from the flat grid.
  EXPECT_EQ(type8_scientist_birth_position_raw(m.type_metadata, 8, at, &terrain)->y, 96);
  EntityManager level = worker_store(8, worker_spec(100, {{1, 1, 6}}));
  // Without the policy word the position comes back unchanged, and a null terrain is no error.
  EXPECT_EQ(type8_scientist_birth_position_raw(level.type_metadata, 8, at, nullptr), at);
}

TEST(Type8Scientist, FirstTaskByRootClass) {
  struct Case {
    const char* name;
    std::vector<std::array<std::uint32_t, 3>> table;
    std::uint8_t program_class;
    std::uint64_t choice;
    std::string error;  // empty: built
  };
  // Class 10 agrees with its table row, so it is refused for the class itself. The last two rows
  // fail against the table: program 54 where row 0 says 6, and index 1 where row 0 is the only
  // one.
  const Case cases[] = {
      {"wander near", {{1, 1, 6}}, 6, 0, ""},
      {"go to job", {{1, 1, 54}}, 54, 0, ""},
      {"run away is no worker's first task",
       {{1, 1, 10}},
       10,
       0,
       "UnsupportedScientistBehaviorClass { behavior_class_id: 10 }"},
      {"another program than the table's",
       {{1, 1, 6}},
       54,
       0,
       "SelectedBehaviorNotAuthored { choice_index: 0, behavior_class_id: 54 }"},
      {"a choice past the table",
       {{1, 1, 6}},
       6,
       1,
       "SelectedBehaviorNotAuthored { choice_index: 1, behavior_class_id: 6 }"},
  };
  for (const Case& c : cases) {
    EntityManager m = worker_store(8, worker_spec(1000, c.table));
    m.native_allocation = true;
    testkit::NativeWorkerServicesDouble services;
    WorldRandom random{seed_with_top(255)};
    std::uint8_t counter = 0;
    const NativeWorkerBodyStart start = begin_type8_body_construction(m, 8, {random, counter});
    std::optional<std::uint16_t> suffix;
    Type8ScientistRequest request{.surface_bits_given = true,
                                  .surface_bits = 0x200000,
                                  .go_to_job = std::nullopt,
                                  .program = entity_behavior::behavior_program(c.program_class),
                                  .choice_index = c.choice,
                                  .terrain = nullptr,
                                  .start = start,
                                  .planned_type = 8,
                                  .position = {0x2000, 64, 0x2000},
                                  .entity_type = 8};
    // Taken after the start has drawn for the drive, so the comparisons below measure the first
    // task alone.
    const std::uint32_t before = random.state;
    const auto built = build_type8_scientist_entity(m, request, suffix, {random, counter}, services);
    if (!c.error.empty()) {
      ASSERT_FALSE(built.has_value()) << c.name;
      EXPECT_EQ(debug_text(built.error()), c.error) << c.name;
      // A refused task must not draw, or a failed attempt would change what the rest of the world
      // rolls.
      EXPECT_EQ(random.state, before) << c.name << " left the generator at " << random.state;
      continue;
    }
    ASSERT_TRUE(built.has_value()) << c.name << ": " << debug_text(built.error());
    // The first task drew once, into the suffix word.
    EXPECT_EQ(random.state, before * 214013u + 2531011u) << c.name << " left the generator at " << random.state;
    // The suffix is the upper half of the state after the draw, and it is written back through the
    // caller's optional.
    EXPECT_EQ(suffix, static_cast<std::uint16_t>(random.state >> 16)) << c.name;
    EXPECT_TRUE(built->entity.behavior_context.is_known()) << c.name;
    // One handle is retained per built worker, made of the lease word 5 and the id 40 that the
    // entity is going to take.
    EXPECT_EQ(services.retained_type8, std::vector<std::uint64_t>{std::uint64_t{5} << 32 | 40}) << c.name;
  }
}

TEST(Type8Scientist, APlanForAnotherActorIsRefused) {
  EntityManager m = worker_store(8, worker_spec(1000, {{1, 1, 54}}));
  testkit::NativeWorkerServicesDouble services;
  WorldRandom random{1};
  std::uint8_t counter = 0;
  const NativeWorkerBodyStart start = begin_type8_body_construction(m, 8, {random, counter});
  std::optional<std::uint16_t> suffix;
  // The go-to-job plan names owner 39, but the store would give this worker id 40. A plan is tied
  // to the id it was made for, so nothing may be appended between planning and building.
  Type8ScientistRequest request{.surface_bits_given = false,
                                .surface_bits = 0,
                                .go_to_job = GoToJobSetupPlan{0, 39, 0},
                                .program = entity_behavior::behavior_program(54),
                                .choice_index = 0,
                                .terrain = nullptr,
                                .start = start,
                                .planned_type = 8,
                                .position = {},
                                .entity_type = 8};
  EXPECT_EQ(debug_text(build_type8_scientist_entity(m, request, suffix, {random, counter}, services).error()),
            "GoToJobOwnerRuntimeMismatch { planned_owner_id: 39, runtime_owner_id: 40 }");
  // An error from the service is wrapped with its kind and entity id intact, so the caller can
  // still see which entity failed.
  services.go_to_job_error = GoToJobSetupError{2, 17};
  EXPECT_EQ(debug_text(prepare_type8_scientist_go_to_job(m, 8, {}, services).error()),
            "GoToJobSetup(GoToJobSetupError { kind: 2, entity_id: 17 })");
}

TEST(MainBaseScientistAppend, PreflightNamesWhatIsMissing) {
  EntityManager m;
  Entity person = Entity::unresolved_port_entity(3, 5, 9, 9);
  Entity base = Entity::unresolved_port_entity(4, 5, 6, 6);
  // Live like the base but of another type, so the last case fails on what entity 5 is and not on
  // whether it exists.
  Entity not_base = Entity::unresolved_port_entity(5, 5, 66, 66);
  m.append_live_entity(person);
  m.append_live_entity(base);
  m.append_live_entity(not_base);
  struct Case {
    std::uint32_t source;
    std::uint32_t main_base;
    bool queued;
    std::string error;
  };
  // Source 9 is neither live nor in the queue {3}, and the error names the missing entity:
  // existence is checked before the queue. Source 3 with an empty queue then shows the queue check
  // alone.
  const Case cases[] = {
      {3, 4, true, ""},
      {9, 4, true, "SourceUnavailable { source_id: 9 }"},
      {3, 4, false, "SourceDestroyNotPending { source_id: 3 }"},
      {3, 5, true, "MainBaseUnavailable { main_base_id: 5 }"},
  };
  for (const Case& c : cases) {
    m.main_base_conversion_queue = c.queued ? std::vector<std::uint32_t>{3} : std::vector<std::uint32_t>{};
    const auto checked = preflight_main_base_scientist_append(m, c.source, c.main_base);
    EXPECT_EQ(checked ? "" : debug_text(checked.error()), c.error);
  }
}

TEST(Diver, BuiltUnderTheLastIdTheCounterThenSkipsZero) {
  testkit::CollisionSpec spec = worker_spec(100, {{1, 1, 6}});
  EntityManager m = worker_store(7, spec);
  // The largest id is still usable; the wrap comes only when the counter steps past it.
  m.next_entity_id = 0xFFFFFFFF;
  testkit::NativeWorkerServicesDouble services;
  services.root_extras.receipt = NativeConstructorReceipt{4, 9};
  WorldRandom random{1};
  std::uint8_t counter = 0;
  // Plan, build and append run in this order with nothing appended between them, so the root
  // requested for id 0xFFFFFFFF belongs to the diver that finally takes it.
  const auto plan = diver_construction::prepare_diver_root(m, {0x100, 0, 0x100}, nullptr, services);
  ASSERT_TRUE(plan.has_value());
  EXPECT_EQ(services.owner_link_count, 0u);  // an empty store still plans
  EXPECT_EQ(services.root_requests.at(0).entity_id, 0xFFFFFFFFu);
  auto diver =
      diver_construction::build_diver(m, {0x100, 0, 0x100}, nullptr, 1, 0x400000, *plan, {random, counter}, services);
  ASSERT_TRUE(diver.has_value()) << debug_text(diver.error());
  // Only the entity is moved from; the extras are a separate member and still hold the receipt.
  // The append is the step that moves the id counter and stores the receipt.
  const std::uint32_t id = diver_construction::append_diver(m, std::move(diver->entity), diver->extras);
  EXPECT_EQ(id, 4294967295u);
  // A plain increment of 0xFFFFFFFF would give 0, which is skipped as an id, so the next entity
  // gets 1.
  EXPECT_EQ(m.next_entity_id, 1u);
  EXPECT_EQ(m.native_constructor_receipts, (std::vector<NativeConstructorReceipt>{{4, 9}}));
  EXPECT_EQ(m.entities().back().id, 4294967295u);
  // Its drive and its root task each drew once.
  WorldRandom expected{1};
  expected.next();
  expected.next();
  EXPECT_EQ(random.state, expected.state) << "left the generator at " << random.state;
}

TEST(Diver, RefusalsOfThePlan) {
  testkit::NativeWorkerServicesDouble services;
  EntityManager short_table;
  // Seven entries cover types 0 to 6, so the diver's type 7 is just past the end.
  short_table.type_metadata.assign(7, EntityTypeRuntimeMetadata::blank({}));
  EXPECT_EQ(diver_construction::prepare_diver_root(short_table, {}, nullptr, services).error().kind,
            Kind::ScientistMetadataUnavailable);
  testkit::CollisionSpec on_terrain = worker_spec(100, {{1, 1, 6}});
  on_terrain.u32_at(STATE_POLICY_OFFSET, entity_collision_state::STATE_POLICY_HEIGHT_FROM_TERRAIN);
  EntityManager m = worker_store(7, on_terrain);
  EXPECT_EQ(diver_construction::prepare_diver_root(m, {}, nullptr, services).error().kind,
            Kind::ScientistTerrainUnavailable);
  const auto terrain = testkit::terrain_grid(testkit::flat_terrain(3, -4096));
  ASSERT_TRUE(diver_construction::prepare_diver_root(m, {0x100, 700, 0x100}, &terrain, services).has_value());
  EXPECT_EQ(services.root_requests.back().position.y, 96);
  // The same call succeeded just above, so the refusal comes from the root service and not from
  // the type or the terrain.
  services.root_refusal = 1;
  EXPECT_EQ(diver_construction::prepare_diver_root(m, {0x100, 700, 0x100}, &terrain, services).error().kind,
            Kind::NativeWorkerPublication);
  // A diver type without steering descriptor cannot be born, but its slot is spent.
  EntityManager bare = worker_store(7, testkit::CollisionSpec{});
  bare.native_allocation = true;
  WorldRandom random{1};
  std::uint8_t counter = 0;
  EXPECT_EQ(diver_construction::build_diver(bare, {}, nullptr, 0, 0, {}, {random, counter}, services).error().kind,
            Kind::NativeWorkerPublication);
  // The allocation counter has moved although the build failed, so a caller must not take a
  // refusal to mean that the store is unchanged.
  EXPECT_EQ(bare.allocation_counter, 1);
}

}  // namespace
}  // namespace qel_game::entity::type8_construction_test
