#pragma once

// The guns of the ground shooters (the type-12 and type-30 families and the
// single types 18, 40, 56 and 122): while a creature pursues its target its Tertiary slot
// holds an Aim And Fire task, and once a frame its profile's `tick_aim`
// ages that task and, when the creature is drawn, runs one aim-and-fire
// step over its native aim runtime. The shots it fires wait in the
// runtime's queue until the world's shot drain, later in the frame, turns
// them into the member's particles.
//
// A member is one row of constants (type, ballistic profile, firing row,
// drain row), its three checks and where its family block keeps the gun's
// cadence; everything else is shared.

#include <cstdint>
#include <expected>
#include <span>

#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"
#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/common/native_aim_and_fire_step.hpp"
#include "qel_game/families/common/native_ground_actor/live_frame.hpp"

namespace qel_game::ground_family_aim {

using entity_collision_state::EntityTypeRuntimeMetadata;
using native_aim_runtime::NativeBallisticProfileId;
using native_aim_and_fire_step::NativeBallisticAimOutcome;
using native_ground_actor::NativeBallisticAimError;

// One shooting member.
struct GroundAimMember {
  std::uint32_t entity_type = 0;
  NativeBallisticProfileId profile{};
  native_aim_and_fire_step::AimAndFireProfileRow row{};
  intro2_projectiles::NativeFamilyShot shot{};
  // The member's allocation check (its slot included), the same with the
  // store's lease, and its metadata check.
  bool (*allocation_authenticates)(const entity::Entity&) = nullptr;
  bool (*manager_authenticates)(const entity::EntityManager&, std::uint32_t) = nullptr;
  bool (*metadata_authenticates)(const EntityTypeRuntimeMetadata&) = nullptr;
  // A member that is no ground creature names its own pursuing-graph check
  // and the check that its shot emitter is at rest; none: the ground
  // creatures' graph, and an emitter always at rest.
  bool (*pursuing_graph_authenticates)(const entity::Entity&) = nullptr;
  bool (*shot_state_clean)(const entity::Entity&) = nullptr;
};

// The member of profile `P` (its type, checks and cadence word) firing
// `row` (whose cadence word this fills in) over ballistic profile `profile`;
// its queued shots drain as `shot`.
template <class P>
constexpr GroundAimMember aim_member(std::uint8_t profile, native_aim_and_fire_step::AimAndFireProfileRow row,
                                     const intro2_projectiles::NativeFamilyShot& shot) {
  row.cadence_word = &P::cadence_word;
  return {.entity_type = P::ENTITY_TYPE,
          .profile = static_cast<NativeBallisticProfileId>(profile),
          .row = row,
          .shot = shot,
          .allocation_authenticates = &P::allocation_authenticates,
          .manager_authenticates = &P::manager_authenticates,
          .metadata_authenticates = &P::metadata_authenticates};
}

// With `hold` set (the creature is out of view) only the task ages;
// otherwise the member aims and may queue shots. `proved` is a row the
// caller has already passed through the member's metadata check this frame:
// when `metadata` is that row the check is not run again.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_member_aim(
    const GroundAimMember& member, bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx,
    std::uint32_t entity_id, std::uint32_t elapsed_us, const EntityTypeRuntimeMetadata& metadata,
    const EntityTypeRuntimeMetadata* proved = nullptr);

// A two-member family's aim tick: the second member's when the actor passes
// its allocation check, else the first's, whose own checks then refuse an
// actor of neither member.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_family_aim(
    std::span<const GroundAimMember, 2> members, bool hold, entity::EntityManager& manager, world_fx::WorldFx& fx,
    std::uint32_t entity_id, std::uint32_t elapsed_us, const EntityTypeRuntimeMetadata& metadata);

// A tick's outcome in the frame's words: go on, go on and reselect (the task
// asked for a new behaviour), or the `Aim` block with the tick's failure.
native_ground_actor::live::ProfileStepResult aim_step_result(
    const std::expected<NativeBallisticAimOutcome, NativeBallisticAimError>& outcome);

// The profile hook: the member's metadata row (the `Metadata` block when the
// store has none), the tick, and its outcome as `aim_step_result` words it.
native_ground_actor::live::ProfileStepResult tick_aim(const GroundAimMember& member, entity::EntityManager& manager,
                                                      std::uint32_t entity_id, std::uint32_t step_micros, bool hold,
                                                      world_fx::WorldFx& fx);

// The `tick_aim` hook of the family member that `MEMBER(SLOT)` gives.
template <const GroundAimMember& (*MEMBER)(std::uint8_t), std::uint8_t SLOT>
struct AimHook {
  static native_ground_actor::live::ProfileStepResult tick_aim(entity::EntityManager& manager, std::uint32_t id,
                                                               std::uint32_t step_micros, bool hold,
                                                               world_fx::WorldFx& fx) {
    return ground_family_aim::tick_aim(MEMBER(SLOT), manager, id, step_micros, hold, fx);
  }
};

// One aim-and-fire step of `member` over `input` (the frame's visit, ids,
// tokens and emitter words): the shared step with the member's row and
// checks. The family ticks run it between opening and closing the visit.
std::expected<native_aim_and_fire_step::AimAndFireStepCompletion, NativeBallisticAimError> run_member_aim_step(
    const GroundAimMember& member, entity::EntityManager& manager, world_fx::WorldFx& fx,
    const native_aim_and_fire_step::AimAndFireStepInput& input);

// The drain of one emitter family whose members are `members`: the shooter
// must still be one of them with the runtime its aim made; its queued shots
// become the member's particles.
std::expected<std::uint64_t, intro2_projectiles::NativeShotDrainError> drain_member_shots(
    std::span<const GroundAimMember> members, entity::EntityManager& entities, world_fx::WorldFx& fx,
    const intro2_projectiles::DrainContext& context, std::uint32_t entity_id);

// An emitter family over its members, reporting its failures under `variant`.
class GroundAimEmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  GroundAimEmitterFamily(std::span<const GroundAimMember> members, const char* variant)
      : members_(members), variant_(variant) {}
  bool has_queued_shots(const entity::Entity& e) const override;
  void gather(const entity::Entity& e, std::vector<shot_request::GenericEmitterAppendRequest>& out) const override;
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override;

 private:
  const GroundAimMember* member_of(const entity::Entity& e) const;
  std::span<const GroundAimMember> members_;
  const char* variant_;
};

}  // namespace qel_game::ground_family_aim
