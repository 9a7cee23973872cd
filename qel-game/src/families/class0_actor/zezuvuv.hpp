#pragma once

// The autobot (type 64): a small flying gun that keeps formation beside its
// owner or, with a target found, places itself between the two and turns
// toward the target.

#include <array>
#include <cstdint>

#include "qel_game/families/class0_actor/live.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity::class0_actor {

// Builds the autobot's components in its runtime entry (an earlier record
// goes); a missing entry does nothing. The serial is read from `serial` and
// the counter moves on; a Sub-D flag absent or false stops the program.
void construct_zezuvuv_components(std::map<std::uint32_t, Class0Runtime>& runtimes, std::uint32_t id,
                                  std::optional<bool> sub_d_flag, std::uint8_t& serial);

// The basis rows an autobot's geometry reads: lateral, vertical, forward.
using ZezuvuvBasis = std::array<hover::Q31Axis, 3>;

// Where formation puts it: 350 raw units along the owner's lateral axis and
// 150 along its vertical one.
RawPosition formation_goal(RawPosition owner, const ZezuvuvBasis& basis);
// 300 raw units from the owner toward the target's side.
RawPosition target_goal(RawPosition autobot, RawPosition owner, RawPosition target);
// A step of t / 262144 of the way from `a` to `b`.
RawPosition closed_on(RawPosition a, RawPosition b, std::uint32_t step_micros);

// The autobot's angle words.
struct ZezuvuvAngles {
  std::uint16_t heading = 0;
  std::uint16_t pitch = 0;
  std::uint16_t roll = 0;
  friend constexpr bool operator==(const ZezuvuvAngles&, const ZezuvuvAngles&) = default;
};
// Its turn toward `target` over a step: the rates decay, grow toward the
// target's side of its body frame and give this step's turn.
ZezuvuvAngles target_turn(ZezuvuvComponents& turn, RawPosition autobot, ZezuvuvAngles angles, RawPosition target,
                          const ZezuvuvBasis& basis, std::uint32_t step_micros, std::uint32_t frame_micros);

// The behaviour a dying autobot falls with: the Tumble Out Of Sky program
// with its context's words, present only while it runs its drone behaviour
// unchanged.
std::optional<entity_behavior::BehaviorContextRuntime> class11_context(const Entity& autobot);
// Puts the autobot into its fall: the context, the dying task bits, its other
// tasks retired and a fresh tumble as its Primary task.
void install_class11(Entity& autobot, const entity_behavior::BehaviorContextRuntime& context);

// The autobot's death: marked dying with no health, sound 62 where it is, and
// falling. True when it started dying; false when it was dying already.
// Nothing changes on a refusal.
Class0Result<bool> apply_zezuvuv_death(EntityManager& store, std::uint32_t id, world_fx::WorldFx& world_fx);

}  // namespace qel_game::entity::class0_actor

namespace qel_game::entity::class0_actor::live {

// One visit of the autobot's `DefenderDrone` task; its shots need the world's
// effects (none: an attack visit fails with "Zezuvuv emitter action").
Class0Result<void> zezuvuv_visit(EntityManager& store, std::uint32_t id, std::uint32_t step_micros,
                                 std::uint32_t frame_micros, world_fx::WorldFx* world_fx);

// One transaction of the autobot's emitter toward `target_id`: at most one
// shot pair into its shot list, with its sound.
Class0Result<void> zezuvuv_fire(EntityManager& store, std::uint32_t id, std::uint32_t owner_id,
                                std::uint32_t target_id, std::uint32_t step_micros, world_fx::WorldFx* world_fx);

}  // namespace qel_game::entity::class0_actor::live
