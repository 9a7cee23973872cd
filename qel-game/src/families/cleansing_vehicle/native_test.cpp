// The cleansing vehicle's metadata check, publication, adoption and
// completed-mutation boundary, on worlds written with the test kit and built
// by the real construction path.
#include "qel_game/families/cleansing_vehicle/native.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/population/instance_body.hpp"
#include "testkit/byte_writer.hpp"
#include "testkit/cleansing_vehicle_world.hpp"

namespace qel_game::cleansing_vehicle::native_test {
namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using Kind = CleansingVehicleError::Kind;
namespace at = testkit::cleansing_vehicle_offsets;

// Fifty types are authored so that index 49 is the last one, and the record is returned by value
// because the table is a temporary.
entity::EntityTypeRuntimeMetadata metadata_of(const testkit::CollisionSpec& row) {
  return entity::test_world::authored_types(50, {{49, row}})[49];
}

// One way to spoil a valid row; the name is printed when the check lets the spoiled row through.
struct MetadataCase {
  const char* name;
  std::function<void(testkit::CollisionSpec&)> change;
};

// The untouched row has to pass first, otherwise a rejection below would prove nothing about the
// value that was changed.
TEST(CleansingVehicleMetadata, TheTestKitsRecordPassesAndEveryStatedValueIsChecked) {
  EXPECT_TRUE(authenticate_metadata(metadata_of(testkit::cleansing_vehicle_type())));
  const MetadataCase cases[] = {
      {"a model", [](auto& e) { e.u16_at(at::MODEL_SLOTS + 6, 267); }},
      {"the mass", [](auto& e) { e.u16_at(at::MASS, 101); }},
      {"the kind word", [](auto& e) { e.u32_at(at::KIND_WORD, 0x1205); }},
      {"the first leading word", [](auto& e) { e.u16_at(at::FIRST_LEADING_WORD, 2); }},
      {"the second leading word", [](auto& e) { e.u32_at(at::SECOND_LEADING_WORD, 2001); }},
      {"the word before the type", [](auto& e) { e.u32_at(at::WORD_BEFORE_TYPE, 0); }},
      {"the type number", [](auto& e) { e.u32_at(at::TYPE_NUMBER, 48); }},
      {"the state policy", [](auto& e) { e.u32_at(at::STATE_POLICY, 0x8038); }},
      {"the guard radius", [](auto& e) { e.u32_at(at::GUARD_RADIUS, 3071); }},
      {"the word after the radius", [](auto& e) { e.u32_at(at::WORD_AFTER_RADIUS, 1); }},
      {"the flag after the lift", [](auto& e) { e.u32_at(at::FLAG_AFTER_LIFT, 1); }},
      {"the word after the lift", [](auto& e) { e.u32_at(at::WORD_AFTER_LIFT, 1); }},
      {"a behaviour weight", [](auto& e) { e.trailer[0][1] = 31999; }},
      {"a third behaviour", [](auto& e) { e.trailer.push_back({1, 1, 5}); }},
      {"the Sub-A speed", [](auto& e) { e.component('A', testkit::propulsion_component(1500, -3000, 501)); }},
      {"the Sub-B words", [](auto& e) { e.component('B', testkit::ByteWriter().i32(100000).i32(99999).bytes()); }},
      {"no Sub-B", [](auto& e) { e.components.erase('B'); }},
      {"the lift", [](auto& e) {
         e.component('C', testkit::ByteWriter().u16(0).u16(48).u16(100).u16(75).u16(100).u16(200).u16(0).u16(0).bytes());
       }},
      {"the steering flags", [](auto& e) {
         e.component('D', testkit::ByteWriter().i32(64).u8(0).u8(0).i16(256).i16(128).u8(0x13).u8(0).bytes());
       }},
      {"the pitch steering", [](auto& e) {
         e.component('D', testkit::ByteWriter().i32(64).u8(0).u8(1).i16(256).i16(128).u8(0x11).u8(0).bytes());
       }},
      {"another component", [](auto& e) { e.component('M', std::vector<std::uint8_t>(18)); }},
  };
  // Each case starts from a fresh valid row, so changes do not pile up and the one edit is the
  // only possible reason for the Metadata error.
  for (const MetadataCase& c : cases) {
    testkit::CollisionSpec row = testkit::cleansing_vehicle_type();
    c.change(row);
    EXPECT_EQ(authenticate_metadata(metadata_of(row)), std::unexpected(CleansingVehicleError::of(Kind::Metadata)))
        << c.name;
  }
}

// Follows a construction with no neighbour: the Stationary weight is then 0, so the choice must
// fall on Cleansing Landscape whatever the random draw gives.
TEST(CleansingVehiclePublication, AVehicleAloneCleansesWithItsTasksDriveAndBasis) {
  testkit::CleansingVehicleWorld w;
  const Entity& v = w.vehicle();
  ASSERT_TRUE(v.cleansing_vehicle);
  EXPECT_EQ(v.cleansing_vehicle->birth.spawn_raw, (std::array<std::uint16_t, 3>{testkit::VEHICLE_X, 0, testkit::VEHICLE_Z}));
  // The birth record must hold the store's own lease word, with the generation in the upper half
  // and the id in the lower, because later allocation checks compare against it.
  EXPECT_EQ(v.cleansing_vehicle->birth.allocation_word, w.manager.actor_lease(w.id()));
  // Starts at 9, a mode no vehicle runs in, so the 0 expected below can only come from
  // running_program writing it.
  std::uint32_t mode = 9;
  const entity_behavior::BehaviorProgram* program = running_program(v, &mode);
  ASSERT_NE(program, nullptr);
  EXPECT_EQ(program->class_id, CLEANSING_PROGRAM);
  EXPECT_EQ(mode, 0u);
  EXPECT_NE(v.actor_tasks.state_in_slot(ActorTaskSlot::Primary)->get_if<ActorTaskRuntimeFamily::CleansingLandscape>(),
            nullptr);
  // The cleansing program uses the primary slot for driving and the tertiary slot for curing, and
  // empties the secondary one.
  EXPECT_FALSE(v.actor_tasks.task_in_slot(ActorTaskSlot::Secondary));
  EXPECT_NE(v.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary)->get_if<ActorTaskRuntimeFamily::TerrainCleansing>(),
            nullptr);
  // Three layers are unwrapped: the runtime must be known, it must be present, and its speed must
  // be known too.
  const std::int32_t speed = *(*v.propulsion_runtime.known_value())->target_speed_raw.known_value();
  // The speed is drawn, so only its range can be tested. With base 500 the top byte of the draw
  // adds at most trunc(255 × 500 / 2560) = 49, which gives 549.
  EXPECT_GE(speed, 500);
  EXPECT_LE(speed, 549);
  EXPECT_EQ(v.active_model, VEHICLE_MODEL);
  EXPECT_TRUE(v.body_basis);
  // Full rate, tasks, motion and the basis; neither dying nor infected.
  EXPECT_EQ(v.state_flags.value & 0x2020004u, 0x2020004u);
  EXPECT_EQ(v.state_flags.value & (vehicle_bit::DYING | vehicle_bit::INFECTED_STYLE | vehicle_bit::REMOTE), 0u);
  // Neither model bit is set, so nothing is added to slot 0.
  EXPECT_EQ(state_model_slot(v.state_flags.value), 0u);
  EXPECT_TRUE(allocation_authenticates(w.manager, w.id()));
}

TEST(CleansingVehiclePublication, AVehicleSpawnedOnAnInfectedCellWearsItsInfectedStyle) {
  // A cell is 256 units wide, so the high byte of each coordinate picks it, with x as the major
  // index. For x = 0x1234 and z = 0x5678 this is 18 × 256 + 86 = 4694.
  const std::size_t cell = std::size_t{testkit::VEHICLE_X >> 8} * 256 + (testkit::VEHICLE_Z >> 8);
  testkit::CleansingVehicleWorld w({{testkit::VEHICLE_X, testkit::VEHICLE_Z}}, {cell});
  EXPECT_NE(w.vehicle().state_flags.value & vehicle_bit::INFECTED_STYLE, 0u);
  // Only the infected bit contributes here and it adds 2; a vehicle that was also dying would use
  // slot 3.
  EXPECT_EQ(state_model_slot(w.vehicle().state_flags.value), 2u);
}

// The vehicle of the test world is already published, so both calls must fail. The two different
// errors show the order of the checks: foreign flags are refused before the existing record is
// noticed.
TEST(CleansingVehiclePublication, RefusesTwiceAndForeignConstructorFlagsBeforeChangingAnything) {
  testkit::CleansingVehicleWorld w;
  Entity& v = w.vehicle();
  // Apart from the flags, the values come from the world the vehicle was built in, so nothing else
  // gives a reason to refuse.
  const auto constructor = [&](std::uint32_t flags) {
    return VehicleConstructor{.entity = v,
                              .metadata = w.types[49],
                              .terrain = w.terrain,
                              .entities = w.manager.entities(),
                              .allocation_word = w.manager.actor_lease(v.id),
                              .entity_id = v.id,
                              .steering = **w.types[49].steering.known_value(),
                              .constructor_flags = flags,
                              .spawn_raw = {testkit::VEHICLE_X, 0, testkit::VEHICLE_Z},
                              .state_byte = 0};
  };
  // Whole copies are kept so that a partial write to the entity, or a single random draw consumed
  // by a refused call, would show in the comparisons below.
  const Entity before = v;
  const qel_formats::world_random::WorldRandom random_before = w.effects.random;
  // 0x200000 lies within the allowed mask 0x00600000, so the call gets past the flags and stops at
  // the existing record.
  EXPECT_EQ(native::publish_cleansing_vehicle(constructor(0x200000), w.effects.random),
            std::unexpected(CleansingVehicleError::of(Kind::AlreadyPublished)));
  // 0x800000 lies outside the allowed mask.
  EXPECT_EQ(native::publish_cleansing_vehicle(constructor(0x800000), w.effects.random),
            std::unexpected(CleansingVehicleError::of(Kind::Allocation)));
  EXPECT_EQ(v, before);
  EXPECT_EQ(w.effects.random, random_before);
}

// The owner is adopted once and then held against the vehicle in different situations, so the
// boundary must follow the vehicle's present state.
TEST(CleansingVehicleOwner, AdoptsTheVehicleAndStandsAtItsBoundaryOnlyAtRest) {
  testkit::CleansingVehicleWorld w;
  const VehicleResult<CleansingVehicleOwner> owner = adopt(w.manager, w.id());
  ASSERT_TRUE(owner);
  EXPECT_EQ(owner->entity_id, w.id());
  // The frame token is the full lease word, not just the id, which ties the owner to one
  // generation of the store.
  EXPECT_EQ(owner->frame_token, w.manager.actor_lease(w.id()));
  EXPECT_TRUE(completed_mutation_boundary(*owner, w.manager));

  // The flag is set on a copy, because the original owner is needed again for the checks that
  // follow.
  CleansingVehicleOwner halted = *owner;
  halted.halted = true;
  EXPECT_FALSE(completed_mutation_boundary(halted, w.manager));

  // A task inside its callback: the owner itself is not halted.
  Entity& v = w.vehicle();
  // The task is copied out of its slot since the same handle is needed to finish the visit later.
  const auto task = *v.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary);
  // The callback does nothing, but the visit stays open until finish_exact_visit, and that open
  // state is what the boundary must notice.
  ASSERT_TRUE(v.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Tertiary, task, [](auto&) {}));
  EXPECT_FALSE(completed_mutation_boundary(*owner, w.manager));
  v.actor_tasks.finish_exact_visit(task);
  // Once the visit is closed the same owner is accepted again, so a visit leaves no lasting mark
  // against it.
  EXPECT_TRUE(completed_mutation_boundary(*owner, w.manager));

  // Another actor is no vehicle; a vehicle of an older store generation is not this store's.
  EXPECT_EQ(adopt(w.manager, 9999), std::unexpected(CleansingVehicleError::of(Kind::Allocation)));
  // Flips the lowest bit of the generation half and leaves the id half alone: 0x100000031 would
  // become 0x31. An id comparison alone would not notice the change.
  v.cleansing_vehicle->birth.allocation_word ^= std::uint64_t{1} << 32;
  EXPECT_FALSE(allocation_authenticates(w.manager, w.id()));
}

// A vehicle whose health runs out dies by exploding: the standard death
// knows it by its record, and checks its allocation and its type.
TEST(CleansingVehicleOwner, AVehicleIsAnExplosionSourceWhileItsRecordDescribesIt) {
  namespace c49 = class49_death;
  const c49::NativeExplosionSourceProfile vehicle{c49::SourceKind::CleansingVehicle, 0};
  {
    testkit::CleansingVehicleWorld w;
    EXPECT_EQ(c49::source_profile(w.manager, w.vehicle()), vehicle);
    EXPECT_EQ(vehicle.entity_type(), 49u);
    EXPECT_EQ(vehicle.policy(), 1);
    EXPECT_TRUE(c49::allocation_authenticates(w.manager, w.id()));
    EXPECT_TRUE(c49::authenticates_metadata(vehicle, w.types[49]));
    entity::EntityTypeRuntimeMetadata heavier = metadata_of(testkit::cleansing_vehicle_type());
    // The mass is changed after the record was built, so it is the only value that differs from
    // the accepted one.
    heavier.mass = 101;
    EXPECT_FALSE(c49::authenticates_metadata(vehicle, heavier));
  }
  // Damage done to a built vehicle, with the answer source_profile should still give afterwards.
  struct SpoilCase {
    const char* name;
    std::function<void(Entity&)> spoil;
    // True where the entity still counts as an explosion source although its allocation check
    // fails.
    bool profile;
  };
  const SpoilCase cases[] = {
      {"another model", [](Entity& v) { v.model_slots[3] = 267; }, false},
      {"a record of another entity", [](Entity& v) { ++v.cleansing_vehicle->birth.entity_id; }, false},
      {"no record", [](Entity& v) { v.cleansing_vehicle.reset(); }, false},
      {"an older store generation", [](Entity& v) { v.cleansing_vehicle->birth.allocation_word ^= std::uint64_t{1} << 32; },
       true},
  };
  // A new world for each case, because the damage is done to the vehicle itself.
  for (const SpoilCase& c : cases) {
    testkit::CleansingVehicleWorld w;
    c.spoil(w.vehicle());
    // The profile depends on the entity and its record but not on the allocation word, so the
    // vehicle of an older generation keeps its profile.
    EXPECT_EQ(c49::source_profile(w.manager, w.vehicle()).has_value(), c.profile) << c.name;
    // The allocation check is the stricter of the two and has to refuse all four cases.
    EXPECT_FALSE(c49::allocation_authenticates(w.manager, w.id())) << c.name;
  }
}

}  // namespace
}  // namespace qel_game::cleansing_vehicle::native_test
