/*
 * Runs the family's two turrets on the shared gun-turret task. The tick at the bottom checks the
 * metadata and the actor, makes sure the aim runtime exists, and then steps the task with a
 * stateless host object. Through that host the task authenticates the actor, reads its emitter,
 * fires and turns the joints. What changes between frames sits on the entity: cadence and side in
 * its allocation, the shot queue in its aim runtime, joint values in the mover's variables.
 */
#include "qel_game/families/native_type38/turret.hpp"

#include <algorithm>
#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_gun_turret/task.hpp"
#include "qel_game/families/native_type38/aim.hpp"
#include "qel_game/families/native_type38/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type38::turret {

namespace {

namespace fm = qel_formats::fixed_math;
namespace nga = native_ground_actor;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using intro2_gun_turret::AimRuntime;
using intro2_gun_turret::FireCounts;
using intro2_gun_turret::TurretFireRequest;
using shot_request::GenericEmitterAppendRequest;

constexpr std::uint32_t T38_AUXILIARY_METHOD = 15;
// Held as -1 in the signed variable bank, so a reader comparing with 0xFFFF must cast back to
// unsigned first.
constexpr std::int16_t T38_MUZZLE_FLASH = static_cast<std::int16_t>(0xFFFF);

std::unexpected<intro2_gun_turret::WithAimFailure> t38_runtime(std::string_view message) {
  return std::unexpected(intro2_gun_turret::WithAimFailure{AimRuntime{message}});
}

// The task's failure as the frame's `Turret` block names it (static texts).
std::string_view t38_turret_reason(const intro2_gun_turret::TurretTaskBlock& block) {
  using Kind = intro2_gun_turret::TurretTaskBlock::Kind;
  using AimKind = intro2_gun_turret::TurretAimBlock::Kind;
  // Aim is the one kind that leaves this switch; the second switch then names the aim's own
  // failure, and an aim runtime failure passes its text on.
  switch (block.kind) {
    case Kind::Allocation:
      return "Allocation";
    case Kind::Graph:
      return "Graph";
    case Kind::Runtime:
      return block.message;
    case Kind::Aim:
      break;
  }
  switch (block.aim.kind) {
    case AimKind::Allocation:
      return "Aim(Allocation)";
    case AimKind::Descriptor:
      return "Aim(Descriptor)";
    case AimKind::QueueCustody:
      return "Aim(QueueCustody)";
    case AimKind::Runtime:
      break;
  }
  return block.aim.message;
}

}  // namespace

// The task slots are judged before the allocation: a turret runs on its Tertiary task alone, so a
// Primary or Secondary task gives Graph even when the allocation is also wrong.
Type107Turret::TaskCheck Type107Turret::task_authenticates(const entity::EntityManager& manager,
                                                           const entity::Entity& entity) const {
  const auto* tertiary = entity.actor_task_state(ActorTaskSlot::Tertiary);
  if (tertiary == nullptr || tertiary->family() != ActorTaskRuntimeFamily::Intro2GunTurret ||
      entity.actor_task_state(ActorTaskSlot::Primary) != nullptr ||
      entity.actor_task_state(ActorTaskSlot::Secondary) != nullptr) {
    return TaskCheck::Graph;
  }
  return manager_authenticates(manager, entity.id) ? TaskCheck::Holds : TaskCheck::Allocation;
}

std::optional<qel_formats::collision::ProjectileEmitterDescriptor> Type107Turret::descriptor(
    const entity::Entity& entity) const {
  if (!entity.native_aim) return std::nullopt;
  return entity.native_aim->descriptor;
}

// The order matters: the second line dereferences the found entity and its allocation, relying on
// the first check having refused a missing one.
bool Type107Turret::manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) const {
  if (!manager_allocation_authenticates(manager, id)) return false;
  return is_turret_slot(manager.find_entity(id)->type38_allocation->slot);
}

// Slots are 1-based and 0 means none. The first variable is written before the second slot is
// checked, so a false result can leave the first one changed. Word 0xFFFE1234 stores 0x1234 and
// then -2.
bool Type107Turret::store_l_outputs(entity::Entity& entity, std::uint32_t word) const {
  if (!entity.type38_allocation || !entity.kl_mover || !entity.kl_mover->sub_l_present) return false;
  auto& variables = entity.kl_mover->variables;
  const auto [first, second] = entity.kl_mover->sub_l_slots;
  if (first == 0 || first > variables.size()) return false;
  variables[first - 1] = fm::wrap_cast<std::int16_t>(word);
  if (second == 0 || second > variables.size()) return false;
  variables[second - 1] = fm::wrap_cast<std::int16_t>(word >> 16);
  return true;
}

std::expected<FireCounts, intro2_gun_turret::WithAimFailure> Type107Turret::with_aim(entity::Entity& entity,
                                                                                     const TurretFireRequest& r) const {
  // Refused before the gate runs, so the cadence keeps its value.
  if (!entity.type38_allocation || !entity.native_aim)
    return std::unexpected(intro2_gun_turret::WithAimFailure{intro2_gun_turret::AimCustody{}});
  Type38Allocation& a = *entity.type38_allocation;
  auto& queue = entity.native_aim->shots;
  FireCounts counts{};
  // Three results come back: an error, an empty value when this frame does not fire (zero counts
  // are returned), or the shot direction.
  const auto gate = intro2_gun_turret::turret_fire_gate(a.cadence, a.projectile_method, r);
  if (!gate) return std::unexpected(gate.error());
  if (!*gate) return counts;
  const std::array<std::int32_t, 3> direction = **gate;
  // Without a mover the count is 0, so a bound joint fails the range check below before the mover
  // is dereferenced.
  const std::size_t variable_count = entity.kl_mover ? entity.kl_mover->variables.size() : 0;
  const auto queued = [&](const GenericEmitterAppendRequest& shot) {
    queue.push_back(shot);
    ++counts.appended;
    intro2_gun_turret::raise_firing_cue(r);
  };

  std::int32_t offset = 0;
  // Fires at least once, then until the cadence is positive. From -600000 with an interval of
  // 500000 it goes to -100000 and then 400000: two rounds, at offsets 0 and 500000.
  do {
    // Side 0 flashes joint B and the other side joint A. An unbound joint is skipped, while a
    // bound one outside the bank ends the call and leaves the shots of earlier rounds queued.
    if (const auto& joint = a.side_word == 0 ? a.joint_binding_b : a.joint_binding_a) {
      if (*joint == 0 || *joint > 255 || *joint > variable_count) return t38_runtime("425160 joint binding");
      entity.kl_mover->variables[*joint - 1] = T38_MUZZLE_FLASH;
    }
    queued(intro2_gun_turret::turret_primary_shot(r, a.projectile_method, direction, offset,
                                                  static_cast<std::uint16_t>(a.side_word)));
    if (r.companion) {
      GenericEmitterAppendRequest auxiliary{};
      auxiliary.kind = 1;
      auxiliary.source_id = auxiliary.owner_id = r.turret_id;
      auxiliary.method = T38_AUXILIARY_METHOD;
      auxiliary.muzzle = static_cast<std::uint16_t>(a.side_word);
      auxiliary.combat = 1;
      queued(auxiliary);
    }
    // Switched after both requests have taken the old side, so a primary and its companion share a
    // muzzle.
    if (r.alternate) a.side_word ^= 1u;
    const auto interval = static_cast<std::int32_t>(r.fire_interval);
    a.cadence = fm::wrap_add(a.cadence, interval);
    offset = fm::wrap_add(offset, interval);
  } while (a.cadence <= 0);

  // Checked after the loop, so on this refusal the shots stay queued and the cadence stays
  // advanced.
  if (a.firing_sound > 0xFFFF) return t38_runtime("425160 sound");
  // Played once a call however many rounds were fired; 0 means a silent gun.
  if (a.firing_sound != 0)
    r.fx->queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(a.firing_sound), r.turret_position,
                                                       0x10000);
  return counts;
}

const Type107Turret& type107_turret() {
  static const Type107Turret HOST;
  return HOST;
}

}  // namespace qel_game::native_type38::turret

namespace qel_game::native_type38 {

// The metadata, the actor and its aim runtime, then the gun-turret task
// with this turret as its host.
native_ground_actor::live::ProfileStepResult tick_type38_turret(
    std::uint8_t slot, entity::EntityManager& manager, std::uint32_t entity_id,
    const native_ground_actor::live::TurretStepRecord& record, world_fx::WorldFx& fx) {
  namespace nga = native_ground_actor;
  // Slot 5 gives type 107 and slot 6 type 121.
  const std::uint32_t type = TYPE38_FAMILY_TYPES[slot];
  if (manager.type_metadata.size() <= type) return std::unexpected(nga::NativeGroundActorBlock::metadata());
  const EntityTypeRuntimeMetadata& metadata = std::as_const(manager.type_metadata)[type];
  entity::Entity* actor = manager.find_entity(entity_id);
  if (actor == nullptr) return std::unexpected(nga::NativeGroundActorBlock::allocation());
  // Must come before the task: with_aim refuses an actor that has no aim runtime to queue into.
  if (auto ensured = aim::ensure_type38_family_aim_runtime(*actor, metadata); !ensured)
    return std::unexpected(nga::NativeGroundActorBlock{nga::ground_block::Aim{ensured.error()}});
  // The names cross over here: the record's step_micros feeds elapsed, and its elapsed_micros
  // feeds frame_step, the value the cadence falls by.
  const intro2_gun_turret::TurretTaskContext context{.feedback = nullptr,
                                                     .elapsed = record.step_micros,
                                                     .frame_step = record.elapsed_micros,
                                                     .tick = record.game_tick,
                                                     .network_session = false};
  const auto stepped =
      intro2_gun_turret::tick_intro2_gun_turret_task(manager, entity_id, context, fx, turret::type107_turret());
  if (!stepped)
    return std::unexpected(nga::NativeGroundActorBlock{
        nga::ground_block::Turret{nga::TurretTaskBlock{turret::t38_turret_reason(stepped.error())}}});
  return *stepped;
}

}  // namespace qel_game::native_type38
