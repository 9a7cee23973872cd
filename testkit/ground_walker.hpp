#pragma once

// A walking ground creature for the tests and the benchmark of the ground
// mover step and the steps that walk through it: the K/L walker (a type-107
// shape, A to E and L) placed in an entity store as an authored actor of
// spawn 7 of a kit profile, its Sub-D state and K/L components kept in the
// type-30 family's record on the entity, and the world effects it draws from.
// Header only.

#include <cstdint>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"
#include "qel_game/families/native_type30/type30_runtime.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/ground_profile_kit.hpp"
#include "testkit/kl_walker.hpp"

namespace testkit {

namespace ground_walker {
namespace nga = qel_game::native_ground_actor;
}  // namespace ground_walker

// A kit profile whose metadata check the test can refuse.
template <std::uint32_t TYPE, bool WANDER = false>
struct WalkerProfile : KitGroundProfile<TYPE, ground_walker::nga::GroundCustodyKind::NoCustody, 0x39, WANDER> {
  static inline bool metadata_refused = false;
  static bool metadata_authenticates(const qel_game::entity::EntityTypeRuntimeMetadata&) { return !metadata_refused; }
};

struct GroundWalker {
  static constexpr std::uint32_t ID = 30;
  static constexpr std::uint64_t SPAWN = 7;

  GroundProfileKit kit;
  KlWalker w;
  qel_game::world_fx::WorldFx fx;

  explicit GroundWalker(std::uint32_t entity_type = 107) {
    w.entity.entity_type = entity_type;
    w.entity.creation_kind = 1;
    w.entity.authored_spawn_index = SPAWN;
    kit.state().records[ID] = {.kind = ground_walker::nga::NativeGroundFamilyRecord::Kind::Authored,
                               .spawn_index = SPAWN};
    qel_game::native_type30::Type30Runtime runtime;
    runtime.sub_d_runtime = w.sub_d_runtime;
    runtime.sub_d_owner = w.sub_d_owner;
    runtime.anchor_position_raw = {0x4000, 384, 0x4000};
    w.entity.type30_runtime = runtime;
    w.entity.kl_mover = w.components;
    fx.random.state = 9;
  }
  // The topology of the creature's type is `t` (the profile's own, for a type of another shape).
  void set_topology(const qel_game::entity_collision_state::CommonMoverComponentTopology& t) {
    *w.metadata.topology.known_value() = t;
  }
  qel_game::entity::Entity& actor() { return w.entity; }
  ground_walker::nga::mover::NativeGroundMoverInput input() {
    return {.wave_clock = 0, .metadata = w.metadata, .terrain = w.terrain, .elapsed_micros = 20000,
            .frame_micros = 20000, .start_flag = true};
  }
  ground_walker::nga::NativeGroundStepInput step_input() {
    return {.wave_clock = 0, .metadata = w.metadata, .terrain = w.terrain, .step_micros = 20000,
            .elapsed_micros = 20000, .draw = true};
  }
};

}  // namespace testkit
