#include "qel_game/families/intro2_type13/drain.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/families/intro2_type13/aim.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type13 {

namespace {

namespace math = ordinary_type47_shot_math;
using shot_request::GenericEmitterAppendRequest;
using enum Type13ShotDrainCode;

constexpr std::uint32_t SUPPRESSION_BIT = 1u << 31;
constexpr std::uint32_t DRAIN_SHOT_METHOD = 10;
constexpr std::uint16_t DRAIN_SHOT_SPEED = 2400;
constexpr std::uint32_t ROW_MODE = 1;
constexpr std::uint8_t SHOT_CLASS = 38;

// The five task-lease slots a drained gunner holds: its four models and the
// active one, each 291.
bool owner_binding_holds(const entity::EntityManager& entities, const entity::Entity& e) {
  if (!type13_identity_authenticates(e)) return false;
  const auto& handle = e.intro2_type13->allocation;
  return !handle || handle->lease == entities.actor_lease(e.id);
}

class Type13EmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const entity::Entity& e) const override {
    return e.intro2_type13 && e.intro2_type13->aim && !e.intro2_type13->aim->shot_requests.empty();
  }
  void gather(const entity::Entity& e, std::vector<GenericEmitterAppendRequest>& out) const override {
    if (!e.intro2_type13 || !e.intro2_type13->aim) return;
    for (const auto& r : e.intro2_type13->aim->shot_requests) out.push_back(r);
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override {
    const auto drained = drain_type13_shots(entities, fx, context, entity_id);
    if (!drained) {
      return std::unexpected(intro2_projectiles::Intro2ShotDrainError{"Ptersect(" + debug_text(drained.error()) + ")"});
    }
    return *drained;
  }
};

}  // namespace

std::string debug_text(const Type13ShotDrainError& e) {
  static constexpr const char* NAMES[] = {"EntityUnavailable",         "RuntimeUnavailable", "RuntimeContractMismatch",
                                          "MalformedTransientRequest", "ShotMath",
                                          "ImpactSuppressionStateUnresolved"};
  const char* name = NAMES[static_cast<std::size_t>(e.code)];
  if (e.code == MalformedTransientRequest || e.code == ShotMath) return fmt::format("{}({})", name, e.value);
  return name;
}

std::expected<std::uint64_t, Type13ShotDrainError> drain_type13_shots(entity::EntityManager& entities,
                                                                       world_fx::WorldFx& fx,
                                                                       const intro2_projectiles::DrainContext& context,
                                                                       std::uint32_t entity_id) {
  const entity::Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(Type13ShotDrainError{EntityUnavailable});
  if (!owner_binding_holds(entities, *e)) return std::unexpected(Type13ShotDrainError{RuntimeContractMismatch});
  if (!e->intro2_type13->aim) return std::unexpected(Type13ShotDrainError{RuntimeUnavailable});
  const Type13AimRuntime& runtime = *e->intro2_type13->aim;
  if (!is_exact_runtime_shape(runtime)) return std::unexpected(Type13ShotDrainError{RuntimeContractMismatch});
  if (runtime.shot_requests.empty()) return 0;
  if ((e->state_flags.known_mask & SUPPRESSION_BIT) == 0) {
    return std::unexpected(Type13ShotDrainError{ImpactSuppressionStateUnresolved});
  }
  std::vector<math::Type47TransientDrainSolution> plan;
  plan.reserve(runtime.shot_requests.size());
  for (std::size_t i = 0; i < runtime.shot_requests.size(); ++i) {
    const GenericEmitterAppendRequest& r = runtime.shot_requests[i];
    const bool valid = r.source_id == entity_id && r.owner_id == entity_id && r.method == DRAIN_SHOT_METHOD && r.muzzle == 0 &&
                       r.kind == 0 && r.speed == DRAIN_SHOT_SPEED && (r.combat & 1) == 0;
    if (!valid) {
      intro2_projectiles::report_dropped_request(
          context, entity_id, i, debug_text({MalformedTransientRequest, static_cast<std::uint32_t>(i)}));
      continue;
    }
    const std::uint64_t origin = intro2_projectiles::muzzle_origin(*e, 0);
    const auto solved = math::drain_transient_with_method_row(r, origin, e->velocity_raw(), ROW_MODE, DRAIN_SHOT_SPEED);
    if (!solved) {
      intro2_projectiles::report_dropped_request(context, entity_id, i, debug_text({ShotMath, solved.error()}));
      continue;
    }
    plan.push_back(*solved);
  }
  entity::Entity* taken = entities.find_entity(entity_id);
  if (taken == nullptr) return std::unexpected(Type13ShotDrainError{EntityUnavailable});
  if (!taken->intro2_type13 || !taken->intro2_type13->aim) return std::unexpected(Type13ShotDrainError{RuntimeUnavailable});
  taken->intro2_type13->aim->shot_requests.clear();
  for (const auto& s : plan) {
    const auto request = intro2_projectiles::descriptor_request(*taken, SHOT_CLASS, s.position, s.velocity);
    world_fx::materialize_combat_projectile_410b0(fx, request, context.surface, context.anim_time);
  }
  return plan.size();
}

const intro2_projectiles::EmitterFamilyDrain& type13_emitter_family() {
  static const Type13EmitterFamily family;
  return family;
}

}  // namespace qel_game::intro2_type13
