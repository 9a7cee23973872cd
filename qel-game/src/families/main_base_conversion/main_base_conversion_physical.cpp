/*
 * Plans a contact in which the Main Base must be fixed and the other body free. The shared
 * active-pair planner computes the response and the damage cap; the code here refuses bodies
 * without a resolved model beforehand, and afterwards the wrong fixedness or a cap that would hurt
 * either body. The plan is built only from the bodies the planner returned, so callers get either
 * a complete result or one error and no partial state.
 */
#include "qel_game/families/main_base_conversion/main_base_conversion_physical.hpp"

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::main_base_conversion_physical {

namespace {

namespace fm = qel_formats::fixed_math;
using Error = MainBasePhysicalBodyError;
using Kind = Error::Kind;
using active_pair::pair_bit::FIXED;

constexpr std::uint32_t DAMAGE_GATE = 1u << 31;

// The damage a body takes from the capped pair damage `d` by its profile:
// the excess over its second threshold, and its first threshold when that
// is negative, each scaled by their multipliers.
std::int32_t damage_term(const damage::DamageProfile& profile, std::int32_t d) {
  const std::int32_t threshold = profile.thresholds_raw[1];
  std::int32_t term = 0;
  // With a threshold of 100 and a multiplier of 256, d = 300 gives (200 * 256) >> 8 = 200; d = 100
  // gives nothing, as the comparison is strict.
  if (d > threshold) term = fm::floor_shr(fm::wrap_mul(fm::wrap_sub(d, threshold), profile.multipliers_q8[1]), 8);
  const std::int32_t directional = profile.thresholds_raw[0];
  if (directional < 0) {
    // This part does not depend on `d`. The negation comes before the shift because the shift
    // rounds down: -1 * 100 negated is 100, which shifts to 0, while shifting -100 first would
    // give -1 and end as 1.
    term = fm::wrap_add(term, fm::floor_shr(fm::wrap_neg(fm::wrap_mul(directional, profile.multipliers_q8[0])), 8));
  }
  return term;
}

// A body as the response returned it takes no damage from `d`.
bool takes_no_damage(const ActivePairBody& body, std::int32_t d) {
  // The gate bit must be known and clear. An unknown or set bit, like an unknown profile below,
  // counts as possible damage, so the caller refuses the contact instead of guessing.
  if ((body.state.known_mask & DAMAGE_GATE) == 0 || (body.state.value & DAMAGE_GATE) != 0) return false;
  const damage::DamageProfile* profile = body.runtime.damage_profile.known_value();
  return profile != nullptr && damage_term(*profile, d) == 0;
}

}  // namespace

std::string debug_text(const MainBasePhysicalBodyError& e) {
  switch (e.kind) {
    case Kind::WrongMainBaseType: return "WrongMainBaseType";
    case Kind::WrongSourceType: return qel_core::DebugStruct("WrongSourceType").field("entity_type", e.entity_type).finish();
    case Kind::SameEntity: return qel_core::DebugStruct("SameEntity").field("entity_id", e.entity_id).finish();
    case Kind::MissingActiveModel:
      return qel_core::DebugStruct("MissingActiveModel")
          .field("entity_id", e.entity_id)
          .field("active_slot", e.active_slot)
          .field("global_id", e.global_id)
          .finish();
    case Kind::ActivePair: return "ActivePair(" + e.pair.debug() + ")";
    case Kind::UnexpectedFixedness:
      return qel_core::DebugStruct("UnexpectedFixedness")
          .field("entity_id", e.entity_id)
          .field("expected_fixed", e.expected_fixed)
          .field("actual_fixed", e.actual_fixed)
          .finish();
    case Kind::DirectionalDamageRequired:
      return qel_core::DebugStruct("DirectionalDamageRequired")
          .field("capped_pair_damage_raw", e.capped_pair_damage_raw)
          .finish();
  }
  return "WrongMainBaseType";
}

std::expected<MainBasePhysicalBodyPlan, MainBasePhysicalBodyError> plan_main_base_type9_physical_bodies(
    const ActivePairBody& main_base, const ActivePairBody& other, const ActivePairContact& contact) {
  // The Main Base is checked first, so its error is the one reported when neither model is
  // resolved.
  for (const ActivePairBody* body : {&main_base, &other}) {
    if (!body->model.resolved) {
      Error error{.kind = Kind::MissingActiveModel, .entity_id = body->id};
      error.active_slot = body->model.active_slot;
      error.global_id = body->model.global_id;
      return std::unexpected(error);
    }
  }
  auto response = active_pair::plan_active_pair_response_and_damage_cap(main_base, other, contact);
  if (!response) return std::unexpected(Error{.kind = Kind::ActivePair, .pair = response.error()});

  for (const ActivePairBody* body : {&main_base, &other}) {
    if ((body->state.known_mask & FIXED) == 0) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: the shared physical planner already rejected unknown fixedness");
    }
  }
  const auto fixed = [](const ActivePairBody& b) { return (b.state.value & FIXED) != 0; };
  if (!fixed(main_base)) {
    return std::unexpected(
        Error{.kind = Kind::UnexpectedFixedness, .entity_id = main_base.id, .expected_fixed = true, .actual_fixed = false});
  }
  if (fixed(other)) {
    return std::unexpected(
        Error{.kind = Kind::UnexpectedFixedness, .entity_id = other.id, .expected_fixed = false, .actual_fixed = true});
  }

  const std::uint32_t cap = response->damage_cap;
  // A cap of 0 skips the damage test altogether, so such a contact passes even with an unknown
  // gate bit or profile.
  if (cap != 0) {
    const auto d = static_cast<std::int32_t>(cap);
    if (!takes_no_damage(response->subject, d) || !takes_no_damage(response->candidate, d)) {
      return std::unexpected(Error{.kind = Kind::DirectionalDamageRequired, .capped_pair_damage_raw = cap});
    }
  }
  // The Main Base went in first and comes back as the subject, the other body as the candidate.
  return MainBasePhysicalBodyPlan{response->subject, response->candidate, response->candidate.velocity_raw, cap};
}

std::array<float, 3> planned_world_position(const std::array<std::int16_t, 3>& p) {
  const auto wrapped = [](std::int16_t raw) {
    // Raw -256 is -1.0 and becomes 255.0. One addition is enough, since a 16-bit value over 256
    // lies in [-128, 128).
    const float world = static_cast<float>(raw) / 256.0f;
    return world < 0.0f ? world + 256.0f : world;
  };
  return {wrapped(p[0]), static_cast<float>(p[1]) / 256.0f, wrapped(p[2])};
}

}  // namespace qel_game::main_base_conversion_physical
