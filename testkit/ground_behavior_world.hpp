#pragma once

// A small world for the ground creatures' behaviour steps: a store whose
// type table gives every type a walking mover, creatures with every state
// bit known and a resolved axis box, and profiles whose publication either
// runs the shared root class (with a stated infection lifetime) or only
// records the class it was handed. Header only.

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "testkit/ground_profile_kit.hpp"

namespace testkit {

namespace ground_behavior_kit {
namespace ecs = qel_game::entity_collision_state;
namespace eb = qel_game::entity_behavior;
}  // namespace ground_behavior_kit

inline qel_game::entity_collision_state::EntityTypeRuntimeMetadata walking_type_metadata(std::int16_t base = 100) {
  namespace ecs = ground_behavior_kit::ecs;
  ecs::EntityTypeRuntimeMetadata m;
  ecs::CommonMoverComponentTopology t;
  t.sub_a = t.sub_b = t.sub_h = true;
  m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(t);
  m.propulsion = ecs::RetailOptional<ecs::SubAPropulsionDescriptor>::known(
      ecs::SubAPropulsionDescriptor{0, 0, static_cast<std::uint16_t>(base)});
  return m;
}

// The context of a creature running `program_class` in its initial style.
inline qel_game::entity_behavior::BehaviorContextRuntime initial_context(std::uint32_t program_class) {
  namespace eb = ground_behavior_kit::eb;
  const eb::BehaviorProgram& program = *eb::behavior_program(program_class);
  eb::BehaviorContextRuntime context;
  context.descriptor = eb::BehaviorDescriptorIdentity::named(program);
  context.target_handle_at_0x08 = ground_behavior_kit::ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  context.auxiliary_word_at_0x0c = ground_behavior_kit::ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  context.style_table_index_raw_at_0x10 = program.initial_style_table_index_raw;
  context.active_style.style = program.initial_style;
  return context;
}

struct GroundBehaviorWorld {
  GroundProfileKit kit;
  qel_game::entity::EntityManager store;
  qel_game::world_fx::WorldFx world;

  GroundBehaviorWorld() { store.type_metadata.assign(130, walking_type_metadata()); }

  // A live creature at (x, 10, z) with every state bit known and clear but
  // bit 0, axis limit `limit`, a drive and a limb chain.
  qel_game::entity::Entity& creature(std::uint32_t id, std::uint32_t type, float x = 100.0f, float z = 100.0f,
                                     std::int32_t limit = 0x800, std::uint32_t program_class = 6) {
    namespace ecs = ground_behavior_kit::ecs;
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, type, type);
    e.position = {x, 10.0f, z};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    e.actor_common_axis = ecs::RetailRuntimeValue<ecs::CommonAxisDescriptor>::known({limit, 0});
    e.propulsion_runtime = ecs::RetailOptional<qel_game::entity::SubAPropulsionRuntime>::known(
        qel_game::entity::SubAPropulsionRuntime{});
    e.sub_h_runtime = ecs::RetailOptional<qel_game::sub_h_external_frame::SubHRuntimeState>::known(
        qel_game::sub_h_external_frame::SubHRuntimeState{});
    e.attached_entity_handle = ecs::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
    e.behavior_context = ecs::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
        initial_context(program_class));
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }
  // Another entity of no ground type with these capability flags.
  qel_game::entity::Entity& other(std::uint32_t id, std::uint32_t capability, float x, float z) {
    qel_game::entity::Entity e = qel_game::entity::Entity::unresolved_port_entity(id, 5, 200, 200);
    e.position = {x, 10.0f, z};
    e.state_flags = {0x1, 0xFFFFFFFFu};
    e.capability_flags = capability;
    store.append_live_entity(std::move(e));
    return *store.find_entity(id);
  }
  qel_game::entity::Entity& at(std::uint32_t id) { return *store.find_entity(id); }
};

// What the recording profiles' publication was handed.
struct RecordedPublication {
  std::vector<std::uint32_t> classes;
  bool answer = true;
  static RecordedPublication& current() {
    static RecordedPublication recorded;
    return recorded;
  }
};

// A profile whose family publication only records the class.
template <std::uint32_t TYPE>
struct RecordingGroundProfile
    : KitGroundProfile<TYPE, ground_kit::nga::GroundCustodyKind::NoCustody, 0x39> {
  static bool publish_acquiring(qel_game::entity::Entity&, const qel_game::entity_collision_state::EntityTypeRuntimeMetadata&,
                                const qel_game::entity_behavior::BehaviorProgram& program,
                                const qel_game::entity_behavior::BehaviorContextRuntime&,
                                qel_formats::world_random::WorldRandom&) {
    RecordedPublication::current().classes.push_back(program.class_id);
    return RecordedPublication::current().answer;
  }
};

// A profile that publishes through the shared root class, its type's
// infection lifetime stated.
template <std::uint32_t TYPE, ground_kit::nga::GroundCustodyKind CUSTODY = ground_kit::nga::GroundCustodyKind::NoCustody>
struct PublishingGroundProfile : KitGroundProfile<TYPE, CUSTODY, 0x39> {
  static constexpr std::uint16_t INFECTION_LIFETIME_MS = 4000;
};

}  // namespace testkit
