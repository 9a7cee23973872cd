#pragma once

// Installs an infecting (or cleansing) actor's task pair: the terrain task in
// the Tertiary slot, which plans its terrain contacts, and the wander in the
// Primary slot, which moves it about. The family's task builder turns each of
// the two canonical requests into a task state.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"

namespace qel_game::defecate_morbex_owner {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::EntityTypeRuntimeMetadata;

enum class DefecateMorbexTaskRole : std::uint8_t { TerrainInfection = 0, Wander = 1 };

// One request to the builder; it builds a task only from words exactly these.
struct DefecateMorbexSetupRequest {
  std::uint16_t kind = 0;  // 0 terrain, 1 wander
  std::uint16_t parameter = 0;
  std::array<std::uint32_t, 5> words{};
  std::uint64_t selector = 0;
  std::array<std::uint32_t, 2> identities{};
  ActorTaskSlot slot = ActorTaskSlot::Primary;
  DefecateMorbexTaskRole role = DefecateMorbexTaskRole::TerrainInfection;
  friend constexpr bool operator==(const DefecateMorbexSetupRequest&, const DefecateMorbexSetupRequest&) = default;
};

// The two canonical requests.
DefecateMorbexSetupRequest defecate_morbex_terrain_request(std::uint16_t parameter);
DefecateMorbexSetupRequest defecate_morbex_wander_request();

// The setup's Sub-A requirement: 1 while the wander's drive must end at a
// known speed of 1, 0 when the builder's drawn speed stands.
struct SubARequirementCell {
  std::uint64_t value = 1;
  entity::SubAPropulsionRuntime* runtime = nullptr;
};

// What the builder works with besides the request.
struct DefecateMorbexBuilderContext {
  std::array<std::int16_t, 3> position_raw{};  // the actor's
  const EntityTypeRuntimeMetadata& metadata;
  qel_formats::world_random::WorldRandom& random;
  sub_h_external_frame::SubHRuntimeState* sub_h_chain = nullptr;
};

// The family's task builder (the ground actors' behaviour set-up). Refusing
// is returning none.
class DefecateMorbexTaskBuilder {
 public:
  virtual ~DefecateMorbexTaskBuilder() = default;
  virtual std::optional<ActorTaskRuntime> build(const DefecateMorbexSetupRequest& request, SubARequirementCell& cell,
                                                const DefecateMorbexBuilderContext& context) = 0;
};

enum class DefecateMorbexSetupFailure : std::uint8_t { PreparationRequired, RequiredSubATopologyUnresolved };

struct DefecateMorbexSetupError {
  std::uint64_t phase_index = 0;  // 0 terrain, 1 wander
  ActorTaskSlot slot = ActorTaskSlot::Tertiary;
  DefecateMorbexTaskRole role = DefecateMorbexTaskRole::TerrainInfection;
  DefecateMorbexSetupFailure failure = DefecateMorbexSetupFailure::PreparationRequired;
  friend constexpr bool operator==(const DefecateMorbexSetupError&, const DefecateMorbexSetupError&) = default;
};

// Retires the Secondary task, publishes the terrain task, then the wander,
// whose drive ends at a known speed of 1. A failed wander leaves the terrain
// task published; the caller publishes the initializer-failure fallback.
std::expected<void, DefecateMorbexSetupError> apply_defecate_morbex_setup_with_component_suffix(
    ActorTasks& owner, std::uint16_t parameter, entity::SubAPropulsionRuntime* sub_a_runtime,
    const DefecateMorbexBuilderContext& context, DefecateMorbexTaskBuilder& builder);

}  // namespace qel_game::defecate_morbex_owner
