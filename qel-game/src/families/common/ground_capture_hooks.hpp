#pragma once

// The capture pursuit hooks of the ground creatures that hunt people (types
// 12 and 127, 18, 28, 40 and 122), written once over the capture profile
// value. `acquire_capture` runs the capture-pursuit search from the
// creature's Secondary acquisition; `tick_capture_primary` runs one frame of
// the pursuit in its Primary slot: the capture graph is checked, the
// pursuit's clock steps by the frame's whole milliseconds and the creature
// takes one ground-mover frame along the shared target route toward its
// person. Catching the person belongs to the captors' carrying.

#include <cstdint>
#include <expected>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/intro2_capture_pursuit.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"
#include "qel_game/families/common/native_ground_actor/mover.hpp"

namespace qel_game::ground_capture_hooks {

namespace nga = native_ground_actor;
using intro2_capture_pursuit::Intro2CaptureProfile;

// The result identities that keep a pursuit: 0x4BE0B6 always, 0x4BE0B7 until
// the pursuit's time is out. True: the behaviour is to be chosen again.
bool pursuit_asks_reselection(std::uint32_t reason, bool expired);

// The person a pursuit follows, as the mover's start sees it.
nga::mover::TrackedTargetSnapshot pursuit_tracked_target(const shared_target_route::SharedTargetRouteTargetSnapshot& target);

// The blocks a family's pursuit frame answers with.
template <class Block>
struct CapturePursuitBlocks {
  Block allocation;    // the creature is gone
  Block graph;         // the pursuit is not scheduled
  Block target_state;  // the person's state is unresolved
  Block common_axis;   // the creature's axis is unresolved
};

// One pursuit frame of the creature `id` with the family's own mover step:
// `move(creature, route_state&, tracked)` walks it one frame toward the
// person and returns std::expected<bool, Block> (whether it moved). True:
// the behaviour is to be chosen again.
template <class Block, class Move>
std::expected<bool, Block> tick_capture_pursuit(entity::EntityManager& manager, std::uint32_t id,
                                                std::uint32_t step_micros, std::uint32_t scheduler_mode,
                                                bool unlimited_style, Move&& move,
                                                const CapturePursuitBlocks<Block>& blocks) {
  namespace icp = intro2_capture_pursuit;
  using Result = std::expected<bool, Block>;
  const auto step = [&](wander_near_location::WanderNearPrivateState& state) -> Result {
    entity::Entity* creature = manager.find_entity(id);
    if (creature == nullptr) return std::unexpected(blocks.allocation);
    const auto target = icp::detail::pursuit_target(manager, state.tracked_entity_handle);
    return move(*creature, state, pursuit_tracked_target(target));
  };
  auto ticked = icp::tick_primary(manager, id, step_micros, scheduler_mode, unlimited_style, step, blocks.target_state,
                                  blocks.common_axis);
  return std::visit(
      qel_core::Overloaded{
          [&](const icp::CapturePursuitNotTicked& not_ticked) -> Result {
            if (not_ticked.kind == icp::CapturePursuitNotTicked::Kind::NoActor) return std::unexpected(blocks.allocation);
            return std::unexpected(blocks.graph);
          },
          [](const icp::CapturePursuitTick& tick) -> Result {
            return pursuit_asks_reselection(tick.reason,
                                            tick.lifetime_status == task_callback::ActorTaskLifetimeStatus::OwnerTransitionDue);
          },
          [](const auto& route_error) -> Result {
            return std::unexpected(std::visit([](const Block& block) { return block; }, route_error.error));
          },
      },
      ticked);
}

// One pursuit frame of the creature `id`. `native_captor`: the creature is a
// native captor, which alone may pursue in the unlimited "Capture People"
// style.
nga::live::ProfileStepResult tick_capture_primary_with(const nga::mover::GroundMoverProfile& profile,
                                                       entity::EntityManager& manager, std::uint32_t id,
                                                       const nga::NativeGroundStepInput& input,
                                                       world_fx::WorldFx& world_fx, bool native_captor);

// One capture search of the creature `id` under the capture profile value.
// `checks` answers for the captor families the search does not know by its
// own rule (by default the ground profiles' of types 40 and 122).
nga::behavior::StepResult acquire_capture_with(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                               world_fx::WorldFx& world_fx, Intro2CaptureProfile profile);
nga::behavior::StepResult acquire_capture_with(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                               world_fx::WorldFx& world_fx, Intro2CaptureProfile profile,
                                               const intro2_capture_pursuit::CaptorAllocationChecks& checks);

// The two hooks of a profile `Self` whose capture profile value is `KIND`.
// `NATIVE_CAPTOR`: types 18, 28 and 122 carry the people they catch.
template <class Self, Intro2CaptureProfile::Kind KIND, bool NATIVE_CAPTOR>
struct CapturePursuitHooks {
  static constexpr Intro2CaptureProfile CAPTURE_PROFILE{KIND};

  static nga::live::ProfileStepResult tick_capture_primary(entity::EntityManager& manager, std::uint32_t id,
                                                           const nga::NativeGroundStepInput& input,
                                                           world_fx::WorldFx& world_fx) {
    const entity::Entity* actor = manager.find_entity(id);
    const bool captor = NATIVE_CAPTOR && actor != nullptr && Self::allocation_authenticates(*actor);
    return tick_capture_primary_with(nga::mover::ground_mover_profile<Self>(), manager, id, input, world_fx, captor);
  }
  static nga::behavior::StepResult acquire_capture(entity::EntityManager& manager, std::uint32_t id, std::uint32_t tick,
                                                   world_fx::WorldFx& world_fx) {
    return acquire_capture_with(manager, id, tick, world_fx, CAPTURE_PROFILE);
  }
};

}  // namespace qel_game::ground_capture_hooks
