/*
 * Packs a flyer's shot requests into 36 bytes and back, and drains the requests queued in its aim
 * runtime into emitted shots. A drain first checks the flyer and its runtime, then plans the whole
 * queue without changing anything, and at last empties the queue and emits the plan. The family
 * object offers the same queue to the shared projectile code, which can ask whether shots wait,
 * gather them unpacked or drain them.
 */
#include "qel_game/families/intro2_flyers/shot_queue.hpp"

#include <fmt/format.h>

#include <cstring>
#include <utility>
#include <vector>

#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/families/intro2_flyers/aim_profile.hpp"
#include "qel_game/families/intro2_flyers/aim_runtime.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_flyers {

namespace {

namespace math = ordinary_type47_shot_math;
namespace drain = queued_shot_drain;
using shot_request::GenericEmitterAppendRequest;
using enum queued_shot_drain::ShotDrainCode;

// A combat request must carry this method, but planning does not look up its row: the shot takes
// its velocity from the flyer and its class from FQ_COMBAT_CLASS.
constexpr std::uint32_t FQ_COMBAT_METHOD = 15;
constexpr std::uint8_t FQ_COMBAT_CLASS = 32;
constexpr std::uint8_t FQ_CRAFT_PROFILE = 4;

// Copies the value in the machine's byte order and moves `at` past it. The width comes from the
// argument's type, so the fields put into one request must add up to the size of `bytes`. Copying
// bytewise works for any alignment of the array.
template <class T>
void fq_put(FlyerShotRequest& out, std::size_t& at, T value) {
  std::memcpy(out.bytes.data() + at, &value, sizeof value);
  at += sizeof value;
}
// The type cannot be deduced, so the caller names it. It must have the width fq_put wrote at this
// place, or every later field is read from the wrong offset.
template <class T>
T fq_get(const FlyerShotRequest& in, std::size_t& at) {
  T value{};
  std::memcpy(&value, in.bytes.data() + at, sizeof value);
  at += sizeof value;
  return value;
}

// The method row a request of this flyer's profile flies by, if any.
std::expected<std::uint32_t, FlyerShotDrainError> fq_method_row(std::uint8_t profile, std::uint32_t method) {
  // The result indexes SHOT_METHOD_ROWS. Profile 4 may use any row of the table and needs the
  // range check. Other profiles have four methods, so method 2 is refused for them with ShotMath,
  // and the table must reach row 30.
  if (profile == FQ_CRAFT_PROFILE) {
    if (method >= math::SHOT_METHOD_COUNT) return std::unexpected(FlyerShotDrainError{RuntimeContractMismatch});
    return method;
  }
  if (method != 1 && method != 20 && method != 24 && method != 30) return std::unexpected(FlyerShotDrainError{ShotMath});
  return method;
}

// Keeps no state of its own and finds everything through the entity or its id, so one constant
// object can serve all flyers.
class FlyerEmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const entity::Entity& e) const override {
    return e.flyer_body && e.flyer_body->aim && !e.flyer_body->aim->shot_queue.empty();
  }
  void gather(const entity::Entity& e, std::vector<GenericEmitterAppendRequest>& out) const override {
    if (!e.flyer_body || !e.flyer_body->aim) return;
    // Appends to what `out` already holds and does not validate: a malformed request is gathered
    // as well, and only drain_flyer_shots judges it.
    for (const FlyerShotRequest& r : e.flyer_body->aim->shot_queue) out.push_back(unpack_flyer_shot(r));
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override {
    const auto drained = drain_flyer_shots(entities, fx, context, entity_id);
    if (!drained) return std::unexpected(intro2_projectiles::Intro2ShotDrainError{"Flyer(" + debug_text(drained.error()) + ")"});
    return *drained;
  }
};

}  // namespace

// The order of the calls is the format: 2 + 2 + 4 + 4 + 4 bytes make 16, the direction ends at 28,
// the time offset at 32, and 2 + 1 + 1 reach 36. unpack_flyer_shot must read the same order and
// widths.
FlyerShotRequest pack_flyer_shot(const GenericEmitterAppendRequest& s) {
  FlyerShotRequest out;
  std::size_t at = 0;
  fq_put(out, at, s.kind);
  fq_put(out, at, s.speed);
  fq_put(out, at, s.source_id);
  fq_put(out, at, s.owner_id);
  fq_put(out, at, s.method);
  for (const std::int32_t d : s.direction) fq_put(out, at, d);
  fq_put(out, at, s.time_offset);
  fq_put(out, at, s.muzzle);
  fq_put(out, at, s.combat);
  fq_put(out, at, s.spare);
  return out;
}

GenericEmitterAppendRequest unpack_flyer_shot(const FlyerShotRequest& in) {
  GenericEmitterAppendRequest s;
  std::size_t at = 0;
  s.kind = fq_get<std::uint16_t>(in, at);
  s.speed = fq_get<std::uint16_t>(in, at);
  s.source_id = fq_get<std::uint32_t>(in, at);
  s.owner_id = fq_get<std::uint32_t>(in, at);
  s.method = fq_get<std::uint32_t>(in, at);
  for (std::int32_t& d : s.direction) d = fq_get<std::int32_t>(in, at);
  s.time_offset = fq_get<std::int32_t>(in, at);
  s.muzzle = fq_get<std::uint16_t>(in, at);
  s.combat = fq_get<std::uint8_t>(in, at);
  s.spare = fq_get<std::uint8_t>(in, at);
  return s;
}

std::uint16_t flyer_shot_speed(const FlyerAimRuntime& runtime) {
  const FlyerEmitterFields d = FlyerEmitterFields::of(ProjectileEmitterDescriptor{runtime.descriptor});
  // A launch speed in the record wins over the method's default. With w12 at 0 and a method
  // outside the table the result is 0, and the table is not indexed.
  if (d.w12 != 0 || runtime.method >= math::SHOT_METHOD_COUNT) return d.w12;
  return static_cast<std::uint16_t>(math::SHOT_METHOD_ROWS[runtime.method].default_speed);
}

std::expected<std::uint64_t, FlyerShotDrainError> drain_flyer_shots(entity::EntityManager& entities,
                                                                     world_fx::WorldFx& fx,
                                                                     const intro2_projectiles::DrainContext& context,
                                                                     std::uint32_t entity_id) {
  const entity::Entity* e = entities.find_entity(entity_id);
  if (e == nullptr || !e->flyer_body || !flyer_identity_authenticates(*e, &*e->flyer_body)) {
    return std::unexpected(FlyerShotDrainError{RuntimeContractMismatch});
  }
  // A native birth recorded the id and lease it was allocated under. Both must still hold, or the
  // body would be drained under an allocation that is not its own.
  if (const auto* native = std::get_if<NativeFlyerBirth>(&e->flyer_body->birth.provenance)) {
    if (native->allocation_lease != entities.actor_lease(entity_id) || native->allocation_entity_id != entity_id) {
      return std::unexpected(FlyerShotDrainError{RuntimeContractMismatch});
    }
  }
  if (flyer_emitter_profile(e->entity_type) == nullptr) return std::unexpected(FlyerShotDrainError{RuntimeContractMismatch});
  if (!e->flyer_body->aim) return std::unexpected(FlyerShotDrainError{RuntimeUnavailable});
  const FlyerAimRuntime& runtime = *e->flyer_body->aim;
  if (!is_exact_runtime_shape(runtime)) return std::unexpected(FlyerShotDrainError{RuntimeContractMismatch});
  // Comes before the suppression check, so a flyer with nothing queued returns 0 even when its
  // suppression state is unknown.
  if (runtime.shot_queue.empty()) return 0;
  if (!drain::suppression_state_known(*e)) return std::unexpected(FlyerShotDrainError{ImpactSuppressionStateUnresolved});
  const FlyerEmitterFields d = FlyerEmitterFields::of(ProjectileEmitterDescriptor{runtime.descriptor});
  const bool second_muzzle = d.w20 != 0;
  const bool combat_enabled = d.b23 != 0;
  std::vector<GenericEmitterAppendRequest> queue;
  queue.reserve(runtime.shot_queue.size());
  for (const FlyerShotRequest& bytes : runtime.shot_queue) queue.push_back(unpack_flyer_shot(bytes));
  const std::vector<drain::PlannedShot> plan = drain::plan_queued_shots(
      queue, context, entity_id, [&](std::size_t i, const GenericEmitterAppendRequest& r) -> drain::ShotPlan {
        const bool combat = r.combat != 0;
        // The flyer must be both source and owner, and muzzle 1 needs a nonzero w20. A targeted
        // request must also match the runtime's present method and speed, so one queued under
        // another method is malformed.
        bool valid =
            r.source_id == entity_id && r.owner_id == entity_id && (r.muzzle == 0 || (r.muzzle == 1 && second_muzzle));
        if (combat) {
          valid = valid && combat_enabled && r.kind != 0 && r.method == FQ_COMBAT_METHOD;
        } else {
          valid = valid && r.kind == 0 && r.method == runtime.method && r.speed == flyer_shot_speed(runtime);
        }
        if (!valid) return std::unexpected(drain::malformed(i));
        if (combat) {
          // A combat shot leaves the muzzle with the flyer's own velocity.
          drain::PlannedShot at{{}, FQ_COMBAT_CLASS};
          const std::uint64_t origin = intro2_projectiles::muzzle_origin(*e, r.muzzle);
          const std::uint64_t velocity = e->velocity_raw();
          for (unsigned c = 0; c < 3; ++c) {
            // The packed words hold one component per 16 bits: c = 1 takes bits 16 to 31. Velocity
            // passes through the unsigned type first, so that 0xFFFF becomes -1.
            at.at.position[c] = static_cast<std::uint16_t>(origin >> (16 * c));
            at.at.velocity[c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(velocity >> (16 * c)));
          }
          return at;
        }
        const auto row = fq_method_row(runtime.profile, r.method);
        if (!row) return std::unexpected(row.error());
        const math::ShotMethodRow& method = math::SHOT_METHOD_ROWS[*row];
        return drain::solve_targeted_shot(*e, r, method.mode, method.default_speed,
                                          method.particle_class);
      });
  entity::Entity* taken = entities.find_entity(entity_id);
  if (taken == nullptr) return std::unexpected(FlyerShotDrainError{EntityUnavailable});
  if (!taken->flyer_body || !taken->flyer_body->aim) return std::unexpected(FlyerShotDrainError{RuntimeUnavailable});
  // Empties the queue of malformed requests too, so they are not met again by the next drain. The
  // plan no longer needs the queue, and clearing first means no request is left to be taken twice.
  taken->flyer_body->aim->shot_queue.clear();
  drain::emit_planned_shots(*taken, fx, context, plan, FQ_COMBAT_CLASS);
  return plan.size();
}

const intro2_projectiles::EmitterFamilyDrain& flyer_emitter_family() {
  // Built on the first call and kept until the program ends, so callers may hold on to the
  // reference.
  static const FlyerEmitterFamily family;
  return family;
}

}  // namespace qel_game::intro2_flyers
