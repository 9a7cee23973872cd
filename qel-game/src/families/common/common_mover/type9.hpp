#pragma once

// The ordinary person (type 9) on the shared people's mover: its proved
// topology, and the frame the Main Base's production runs for a person that
// is blowing up, which owns no random generator (a detour's end restores the
// base speed instead of drawing one).

#include <cstdint>
#include <expected>

#include "qel_game/families/common/common_mover/actor_abdi.hpp"

namespace qel_game::common_mover::type9 {

using actor_abdi::ActorAbdiFrameInput;
using actor_abdi::ActorAbdiFrameOutcome;
using actor_abdi::ActorAbdiFrameState;
using actor_abdi::ActorAbdiTopology;
using actor_abdi::ActorAbdiTopologyError;

// The shared topology's errors, with `WrongEntityType` in place of
// `UnsupportedEntityType` (never raised here: the type is 9 by construction).
struct OrdinaryType9TopologyError {
  enum class Kind : std::uint8_t {
    WrongEntityType,
    UnresolvedComponentTopology,
    UnsupportedComponentTopology,
    UnresolvedDescriptor,
    MissingRequiredComponent,
    UnsupportedSubDDescriptor,
  };
  Kind kind = Kind::WrongEntityType;
  std::uint32_t actual = 0;
  actor_abdi::ActorAbdiComponent component = actor_abdi::ActorAbdiComponent::SubA;
  friend constexpr bool operator==(const OrdinaryType9TopologyError&, const OrdinaryType9TopologyError&) = default;
};

struct OrdinaryType9Topology {
  ActorAbdiTopology shared{};
  static std::expected<OrdinaryType9Topology, OrdinaryType9TopologyError> from_metadata(
      const entity_collision_state::EntityTypeRuntimeMetadata& metadata);
};

// One frame of an exploding person (animation one-shot mode exactly 1).
ActorAbdiFrameOutcome advance_ordinary_type9_common_mover_with_animation_policy(ActorAbdiFrameState& state,
                                                                               const ActorAbdiFrameInput& input);

}  // namespace qel_game::common_mover::type9
