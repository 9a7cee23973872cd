/*
 * Turns a gun turret's queued shot requests into particles and combat projectiles. The drain
 * checks the turret, has missing muzzles stamped, plans each shot, removes the requests that
 * failed and only then emits. Emission pops the queue's front once per planned shot without
 * comparing the two, so plan and queue must match in length and order by then. A stateless family
 * object lets the common projectile code reach the drain without knowing turrets.
 */
#include "qel_game/families/intro2_gun_turret/aim/drain.hpp"

#include <fmt/format.h>

#include "qel_game/families/intro2_gun_turret/host.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_gun_turret::aim {

namespace {

using entity::Entity;
using Code = GunTurretShotDrainCode;
namespace math = ordinary_type47_shot_math;

constexpr std::uint32_t COMPANION_METHOD = 15;
constexpr std::uint8_t COMBAT_CLASS = 32;
constexpr std::uint32_t DESCRIPTOR_PARTICLE_METHOD = 16;

std::unexpected<GunTurretShotDrainError> fail(Code code, std::uint32_t value = 0) {
  return std::unexpected(GunTurretShotDrainError{code, value});
}

// A shot worked out in full. It holds values only, so it stays valid when the queue it came from
// is replaced.
struct PlannedShot {
  std::uint8_t particle_class = 0;
  std::array<std::uint16_t, 3> position{};
  std::array<std::int16_t, 3> velocity{};
};

class GunTurretFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const Entity& e) const override { return e.gun_turret_aim && !e.gun_turret_aim->shots.empty(); }
  // Appends in queue order and keeps what the vector already holds; the queue itself is not
  // consumed.
  void gather(const Entity& e, std::vector<shot_request::GenericEmitterAppendRequest>& out) const override {
    if (!e.gun_turret_aim) return;
    const ShotQueue& q = e.gun_turret_aim->shots;
    for (std::size_t i = 0; i < q.size(); ++i) out.push_back(q[i]);
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t id) const override {
    auto drained = drain_gun_turret_shots(entities, fx, context, id);
    // The common error carries text only, so the code is flattened here, for example to
    // "GunTurret(State)".
    if (!drained) return std::unexpected(intro2_projectiles::Intro2ShotDrainError{
        fmt::format("GunTurret({})", debug_text(drained.error()))});
    return *drained;
  }
};

}  // namespace

std::string debug_text(const GunTurretShotDrainError& error) {
  switch (error.code) {
    case Code::Allocation:
      return "Allocation";
    case Code::Queue:
      return "Queue";
    case Code::State:
      return "State";
    case Code::BodyBasis:
      return "BodyBasis";
    case Code::ModelBoundary:
      return "ModelBoundary";
    case Code::Muzzle:
      return fmt::format("Muzzle({})",
                         intro2_projectiles::debug_name(static_cast<intro2_projectiles::MuzzleStampError>(error.value)));
    case Code::MalformedRequest:
      // Doubled braces print as single ones: index 1 gives "MalformedRequest { index: 1 }".
      return fmt::format("MalformedRequest {{ index: {} }}", error.value);
    case Code::ShotMath:
      return fmt::format("ShotMath({})", error.value);
  }
  // Reached only by a value outside the enum, as each enumerator returns above.
  return "Allocation";
}

// Returns the number of shots emitted; dropped requests are reported but not counted. Errors
// refuse the whole drain, whereas a bad request costs only itself.
std::expected<std::uint64_t, GunTurretShotDrainError> drain_gun_turret_shots(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
    std::uint32_t id) {
  const Entity* e = entities.find_entity(id);
  if (e == nullptr || !intro2_gun_turret_allocation_authenticates(*e) || !binding_matches(entities, *e))
    return fail(Code::Allocation);
  if (auto stamped = intro2_projectiles::stamp_unstamped_muzzles(entities, fx, context, id); !stamped)
    return fail(Code::Muzzle, static_cast<std::uint32_t>(stamped.error()));
  // Stamping receives the entity manager for writing, so the entity is looked up again instead of
  // trusting the earlier pointer.
  e = entities.find_entity(id);
  if (e == nullptr) return fail(Code::Allocation);
  if (!e->gun_turret_aim || !aim_runtime_authenticates(*e->gun_turret_aim, *e)) return fail(Code::Queue);
  const Intro2GunTurretAimRuntime& runtime = *e->gun_turret_aim;
  // An empty queue is a success, and is answered before the state test so that an idle turret is
  // not refused for an unknown bit.
  if (runtime.shots.empty()) return 0;
  // Asks only that bit 31 be known; its value is not looked at here.
  if ((e->state_flags.known_mask & (1u << 31)) == 0) return fail(Code::State);
  const auto fields = emitter_descriptor::EmitterFields::from(runtime.descriptor);
  // The method indexes the row table, so the bound has to be tested before the row is taken.
  if (fields.method >= math::SHOT_METHOD_COUNT) return fail(Code::Queue);
  const math::ShotMethodRow& row = math::SHOT_METHOD_ROWS[fields.method];

  // Plan every request without touching the world; one that fails its own
  // checks is dropped here, so that it never holds up those behind it.
  std::vector<PlannedShot> plan;
  plan.reserve(runtime.shots.size());
  // Marks by original queue index which requests made it into the plan, since the plan itself
  // closes the gaps.
  std::vector<bool> planned(runtime.shots.size(), false);
  for (std::size_t i = 0; i < runtime.shots.size(); ++i) {
    const auto& r = runtime.shots[i];
    // Muzzle 0 always passes, muzzle 1 only when the descriptor has a second one, and 2 or above
    // never.
    const bool muzzle_ok = r.muzzle == 0 || (r.muzzle == 1 && fields.muzzle1 != 0);
    bool valid = r.source_id == id && r.owner_id == id && muzzle_ok;
    if (r.combat != 0) {
      valid = valid && r.kind == 1 && r.method == COMPANION_METHOD && r.direction == std::array<std::int32_t, 3>{} &&
              r.time_offset == 0 && fields.auxiliary != 0;
    } else {
      // An ordinary request must agree with the descriptor: at a launch speed of 4000, one queued
      // with 3000 is dropped.
      valid = valid && r.kind == 0 && r.method == fields.method && r.speed == fields.launch_speed;
    }
    if (!valid) {
      intro2_projectiles::report_dropped_request(
          context, id, i, debug_text({Code::MalformedRequest, static_cast<std::uint32_t>(i)}));
      continue;
    }
    const std::uint64_t origin = intro2_projectiles::muzzle_origin(*e, r.muzzle);
    if (r.combat != 0) {
      // A companion is not solved: it starts at the muzzle with the shooter's own velocity. The
      // casts to unsigned keep the bits, so -1 becomes 65535.
      const auto p = math::unpack_raw(origin);
      const auto v = math::unpack_raw(e->velocity_raw());
      plan.push_back({COMBAT_CLASS,
                      {static_cast<std::uint16_t>(p[0]), static_cast<std::uint16_t>(p[1]), static_cast<std::uint16_t>(p[2])},
                      v});
    } else {
      const auto solved = math::drain_transient_with_method_row(r, origin, e->velocity_raw(), row.mode, row.default_speed);
      if (!solved) {
        intro2_projectiles::report_dropped_request(context, id, i, debug_text({Code::ShotMath, solved.error()}));
        continue;
      }
      plan.push_back({row.particle_class, solved->position, solved->velocity});
    }
    planned[i] = true;
  }
  // Brings the queue in step with the plan before anything is popped. With the middle of three
  // requests bad, the marks are true, false, true and two are kept. The new queue is built aside,
  // so a failed append leaves the old one whole.
  if (plan.size() != runtime.shots.size()) {
    ShotQueue kept;
    for (std::size_t i = 0; i < runtime.shots.size(); ++i)
      if (planned[i] && !kept.try_append(runtime.shots[i])) return fail(Code::Queue);
    entities.find_entity(id)->gun_turret_aim->shots = std::move(kept);
  }

  std::uint64_t committed = 0;
  for (const PlannedShot& shot : plan) {
    const Entity* shooter = entities.find_entity(id);
    if (shooter == nullptr) return fail(Code::Allocation);
    const auto request = intro2_projectiles::descriptor_request(*shooter, shot.particle_class, shot.position, shot.velocity);
    // The class test keeps companions on the combat path even when the turret's own method is 16.
    if (fields.method == DESCRIPTOR_PARTICLE_METHOD && shot.particle_class != COMBAT_CLASS) {
      fx.materialize_descriptor_particle_request(request, context.surface, context.anim_time);
    } else {
      world_fx::materialize_combat_projectile_410b0(fx, request, context.surface, context.anim_time);
    }
    Entity* holder = entities.find_entity(id);
    if (holder == nullptr) return fail(Code::Allocation);
    if (!holder->gun_turret_aim) return fail(Code::Queue);
    // Popped right after its emission, not in bulk at the end, so a return on a later turn does
    // not offer this shot again.
    holder->gun_turret_aim->shots.pop_front();
    ++committed;
  }
  return committed;
}

const intro2_projectiles::EmitterFamilyDrain& gun_turret_emitter_family() {
  // Built on the first call and kept for the program's life, so callers may hold the reference.
  static const GunTurretFamily family;
  return family;
}

}  // namespace qel_game::intro2_gun_turret::aim
