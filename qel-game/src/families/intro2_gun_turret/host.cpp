/*
 * Turns a turret's aim into queued shot requests and stores the joint outputs the gun is drawn by.
 * A firing step first proves that the turret, its allocation and its aim runtime belong together,
 * then lowers the cadence and draws the random gate, and on an open gate appends shots until the
 * cadence is positive again. The cadence, the muzzle index and the joint outputs live in the
 * entity's allocation and the queue in its aim runtime, so they carry over from frame to frame.
 * The host object at the end forwards the turret task's calls to these functions.
 */
#include "qel_game/families/intro2_gun_turret/host.hpp"

#include <algorithm>

#include "qel_core/one_of.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_gun_turret/task.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_gun_turret {

namespace {

namespace fm = qel_formats::fixed_math;

// The gate's list of methods leaves 15 out, so a turret cannot have it as its primary method.
constexpr std::uint32_t COMPANION_METHOD = 15;
constexpr std::int16_t MUZZLE_FLASH = static_cast<std::int16_t>(0xFFFF);

}  // namespace

void raise_firing_cue(const TurretFireRequest& r) {
  if (!r.feedback_flag || r.network_session || r.feedback == nullptr) return;
  FiringFeedback& f = *r.feedback;
  // The flag works as a latch: in a burst the first queued shot writes the cue, and later ones
  // leave its tick and pending mark alone.
  if ((f.flags & FIRING_CUE_RAISED) != 0) return;
  f.flags |= FIRING_CUE_RAISED;
  f.cue = FIRING_CUE_CODE;
  f.second = 0;
  f.tick = r.tick;
  f.pending = 1;
}

std::expected<std::optional<std::array<std::int32_t, 3>>, AimRuntime> turret_fire_gate(std::int32_t& cadence,
                                                                                       std::uint32_t method,
                                                                                       const TurretFireRequest& r) {
  // A long pause never banks shots: the cadence starts at 0 at most one
  // frame in debt.
  cadence = fm::wrap_sub(std::max(cadence, 0), static_cast<std::int32_t>(r.frame_step));
  if (!r.aim) return std::nullopt;
  // Must precede the division below. A frame without an aim has already returned, so a zero step
  // is an error just for an aimed turret.
  if (r.frame_step == 0 || r.fx == nullptr) return std::unexpected(AimRuntime{"425160 global delta divisor"});
  // The chance to fire is one in interval / step: 400'000 / 20'000 gives one frame in 20. When the
  // step is longer than the interval the quotient is 0, and the max with 1 avoids a division by
  // zero and lets the gate open every time.
  const std::uint32_t q = r.fire_interval / r.frame_step;
  if (((r.fx->random.next() >> 16) % std::max(q, 1u)) != 0) return std::nullopt;
  // Tested after the random draw, so an aimed turret with method 0 still uses up one number of the
  // shared random sequence.
  if (method == 0) return std::nullopt;
  if (method != r.method || !qel_core::one_of(method, {12u, 13u, 14u, 16u, 18u, 19u}))
    return std::unexpected(AimRuntime{"425160 projectile method"});
  std::array<std::int32_t, 3> aim = *r.aim;
  return fm::normalize_retail_q31(aim, 1);
}

GenericEmitterAppendRequest turret_primary_shot(const TurretFireRequest& r, std::uint32_t method,
                                                const std::array<std::int32_t, 3>& direction, std::int32_t offset,
                                                std::uint16_t muzzle) {
  GenericEmitterAppendRequest shot{};
  shot.kind = 0;
  shot.speed = r.speed;
  shot.source_id = shot.owner_id = r.turret_id;
  shot.method = method;
  shot.direction = direction;
  shot.time_offset = offset;
  shot.muzzle = muzzle;
  return shot;
}

std::optional<qel_formats::collision::ProjectileEmitterDescriptor> ElTurret::descriptor(const entity::Entity& entity) {
  const auto profile = profile_for_entity(entity);
  if (!profile) return std::nullopt;
  return gun_turret_profile(*profile).emitter.descriptor();
}

// The allocation has to authenticate first, because the comparisons after it read the allocation
// without testing that it is there.
bool aim_runtime_authenticates(const Intro2GunTurretAimRuntime& runtime, const entity::Entity& entity) {
  if (!intro2_gun_turret_allocation_authenticates(entity)) return false;
  if (runtime.entity_id != entity.id || runtime.allocation_tag != entity.gun_turret_allocation->allocation_tag)
    return false;
  if (!(runtime.binding == entity.gun_turret_allocation->binding)) return false;
  return runtime.descriptor == gun_turret_profile(entity.gun_turret_allocation->profile).emitter.descriptor();
}

std::expected<FireCounts, WithAimFailure> ElTurret::with_aim(entity::Entity& entity, const TurretFireRequest& r) {
  const auto descriptor = ElTurret::descriptor(entity);
  // Custody is settled before the gate runs, so a refusal here leaves the cadence, the queue and
  // the random sequence untouched.
  if ((entity.gun_turret_aim && !aim_runtime_authenticates(*entity.gun_turret_aim, entity)) || !descriptor ||
      !entity.gun_turret_allocation)
    return std::unexpected(AimCustody{});
  GunTurretAllocation& a = *entity.gun_turret_allocation;
  // Made on the first call, even if that call fires nothing. The identity recorded here is what
  // later calls are checked against.
  if (!entity.gun_turret_aim)
    entity.gun_turret_aim = Intro2GunTurretAimRuntime{a.binding, {}, a.allocation_tag, entity.id, *descriptor};
  ShotQueue& queue = entity.gun_turret_aim->shots;

  FireCounts counts{};
  // The cadence is passed by reference and is lowered in the allocation even when the gate stays
  // closed.
  const auto gate = turret_fire_gate(a.fire_accumulator, a.method, r);
  if (!gate) return std::unexpected(gate.error());
  if (!*gate) return counts;
  const std::array<std::int32_t, 3> direction = **gate;

  std::int32_t offset = 0;
  // An open gate fires at least once, whatever the cadence; the cadence decides how many shots
  // follow. From 0, a step of 1'000'000 with an interval of 400'000 gives -1'000'000, then
  // -600'000, -200'000 and 200'000: three rounds, at offsets 0, 400'000 and 800'000.
  do {
    const auto& binding = a.muzzle_index == 0 ? a.muzzle0_joint : a.muzzle1_joint;
    if (binding) {
      // A muzzle without a binding fires with no flash; a bound one must name joint 3, whose
      // output is element 2 below.
      if (*binding != 3) return std::unexpected(AimRuntime{"425160 joint binding"});
      a.joint_outputs[2] = MUZZLE_FLASH;
    }
    const GenericEmitterAppendRequest shot =
        turret_primary_shot(r, a.method, direction, offset, static_cast<std::uint16_t>(a.muzzle_index));
    if (queue.try_append(shot)) {
      ++counts.appended;
      raise_firing_cue(r);
    } else {
      // A failed append is counted and the burst goes on, so the cadence still recovers and the
      // loop can end.
      ++counts.failed;
    }
    if (r.companion) {
      // The companion leaves direction and time offset at their defaults, unlike the primary shot.
      GenericEmitterAppendRequest companion{};
      companion.kind = 1;
      companion.speed = r.speed;
      companion.source_id = companion.owner_id = r.turret_id;
      companion.method = COMPANION_METHOD;
      companion.muzzle = static_cast<std::uint16_t>(a.muzzle_index);
      companion.combat = 1;
      if (queue.try_append(companion)) {
        ++counts.appended;
        raise_firing_cue(r);
      } else {
        ++counts.failed;
      }
    }
    // Switched after both appends, so a primary shot and its companion share a muzzle.
    if (r.alternate) a.muzzle_index = a.muzzle_index == 0 ? 1 : 0;
    const auto interval = static_cast<std::int32_t>(r.fire_interval);
    a.fire_accumulator = fm::wrap_add(a.fire_accumulator, interval);
    offset = fm::wrap_add(offset, interval);
  } while (a.fire_accumulator <= 0);

  // The sound id is narrowed to 16 bits below, so a larger one is refused. A burst plays one sound
  // however many shots it holds, and id 0 plays none.
  if (a.fire_sound > 0xFFFF) return std::unexpected(AimRuntime{"425160 sound"});
  if (a.fire_sound != 0)
    r.fx->queue_networked_positional_sound_raw_at_rate(static_cast<std::uint16_t>(a.fire_sound), r.turret_position,
                                                       0x10000);
  return counts;
}

bool ElTurret::manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
  return intro2_gun_turret_manager_allocation_authenticates(manager, id);
}

bool ElTurret::store_l_outputs(entity::Entity& entity, std::uint32_t word) {
  if (!entity.gun_turret_allocation) return false;
  auto& joints = entity.gun_turret_allocation->joint_outputs;
  // The low half of the word goes to the first joint and the high half to the second: 0x00020001
  // stores 1 and 2. The third is not in the word; it keeps what the firing step left there, which
  // is how a muzzle flash gets into the record.
  joints[0] = fm::wrap_cast<std::int16_t>(word);
  joints[1] = fm::wrap_cast<std::int16_t>(word >> 16);
  // What the model draws the gun by.
  entity.gun_turret = entity::GunTurretRecord{word, static_cast<std::uint16_t>(joints[2])};
  return true;
}

namespace {

class ElTurretHost final : public GunTurretHost {
 public:
  TaskCheck task_authenticates(const entity::EntityManager& manager, const entity::Entity& entity) const override {
    // The graph is checked first, so a turret that fails both checks is reported as Graph.
    if (!graph_authenticates(entity)) return TaskCheck::Graph;
    if (!intro2_gun_turret_allocation_authenticates(entity) || !binding_matches(manager, entity))
      return TaskCheck::Allocation;
    return TaskCheck::Holds;
  }
  std::optional<qel_formats::collision::ProjectileEmitterDescriptor> descriptor(
      const entity::Entity& entity) const override {
    return ElTurret::descriptor(entity);
  }
  std::expected<FireCounts, WithAimFailure> with_aim(entity::Entity& entity,
                                                     const TurretFireRequest& request) const override {
    return ElTurret::with_aim(entity, request);
  }
  bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) const override {
    return ElTurret::manager_authenticates(manager, id);
  }
  bool store_l_outputs(entity::Entity& entity, std::uint32_t word) const override {
    return ElTurret::store_l_outputs(entity, word);
  }
};

}  // namespace

const GunTurretHost& el_turret_host() {
  static const ElTurretHost HOST;
  return HOST;
}

}  // namespace qel_game::intro2_gun_turret
