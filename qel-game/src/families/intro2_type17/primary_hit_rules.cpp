/*
 * Turns a particle impact into a type-17 projectile hit, applies it, and translates the outcome
 * into an answer for the hit routing. Impacts it does not handle go on to the wrapped rules with
 * the same arguments. When the hit kills, the scheduler's owner list is updated before the answer
 * is returned.
 */
#include "qel_game/families/intro2_type17/primary_hit_rules.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "qel_formats/fixed_math.hpp"

namespace qel_game::intro2_type17 {

namespace {

namespace hit17 = type17_primary_hit_live;
using playing_hits::HitAnswer;
using Kind = hit17::LevelOneType17PrimaryHitOutcome::Kind;

}  // namespace

std::array<std::int16_t, 3> hit_direction_q15(const std::array<std::int16_t, 3>& v) {
  const float x = v[0];
  const float y = v[1];
  const float z = v[2];
  const float length = std::sqrt(x * x + y * y + z * z);
  // A zero vector leaves here as three zeros, which keeps the division below from being 0 / 0.
  if (!(length > 0.0f)) return {};
  std::array<std::int16_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    // Dividing by the length keeps each part within -1 to 1, so the result fits 16 bits: (300, 0,
    // -400) has length 500 and gives (19660, 0, -26214).
    const float q = std::round(static_cast<float>(v[i]) / length * 32767.0f);
    out[i] = static_cast<std::int16_t>(qel_formats::fixed_math::saturating_f32_to_i32(q));
  }
  return out;
}

HitAnswer Type17PrimaryHitRules::offer(playing_hits::HitStep step, const world_fx::ParticleEntityImpact& impact,
                                       const std::optional<world_fx::DamageDeliveryRecord>& record) {
  // Without a damage record there is no source to build the hit from, so the impact is passed on.
  if (step != playing_hits::HitStep::Type17Primary || !record) return inner_.offer(step, impact, record);
  player_feedback::PlayerFeedbackRecord spare{};
  // The hit needs a record to write to; with none attached, a local one takes its place and is
  // dropped on return.
  player_feedback::PlayerFeedbackRecord& feedback = w_.feedback != nullptr ? *w_.feedback : spare;
  const hit17::LevelOneType17ProjectileHit hit{
      .delivery = {impact.packet(), record->source, impact.owner_id},
      .target_id = impact.target,
      .source_provenance = impact.impact_argument,
      .retail_tick = static_cast<std::int32_t>(w_.tick),
      .direction_q15 = hit_direction_q15(impact.velocity_raw),
  };
  const hit17::LevelOneType17PrimaryHitOutcome outcome =
      hit17::apply_level_one_type17_projectile_primary_hit(w_.store, w_.cache, w_.fx, feedback, hit);
  // Passed on before any text is built, so this case leaves no verbose line, unlike the preflight
  // rejection below.
  if (outcome.kind == Kind::NotApplicable) return inner_.offer(step, impact, record);
  const std::string text = hit17::debug_text(outcome);
  if (w_.verbose) std::fprintf(stderr, "Type-17 primary hit on %u: %s\n", impact.target, text.c_str());
  // A follower of a later world, or one the hit cannot be for, is left to
  // the rules after this one.
  if (outcome.kind == Kind::PreflightRejected) return inner_.offer(step, impact, record);
  if (outcome.kind == Kind::Complete && outcome.completion.common_dying) {
    const auto& died = *outcome.completion.common_dying;
    // The follower's follow-beacons owner ends with its death; its dying
    // owner takes over.
    auto& owners = w_.scheduler.owners;
    // An owner of another family found for the actor stays in place. The index is used at once,
    // before registration can change the list.
    if (const auto at = w_.scheduler.owner_index(died.entity_id);
        at && owners[*at].bare_family() == specialized_actor_task_production::SpecializedActorTaskFamily::Type17FollowBeacons) {
      owners.erase(owners.begin() + static_cast<std::ptrdiff_t>(*at));
    }
    auto registered = w_.scheduler.register_type17_common_dying(Type17CommonDyingOwner{died.entity_id});
    // A failed registration is only logged; the damage is already applied, so the answer is still
    // Taken.
    if (!registered && w_.verbose) {
      std::fprintf(stderr, "Type-17 dying owner of %u not registered: %s\n", died.entity_id,
                   specialized_actor_task_production::debug_text(registered.error()).c_str());
    }
  }
  // Other outcomes that get this far answer Blocked and are not offered to the wrapped rules.
  return {outcome.kind == Kind::Complete ? HitAnswer::Kind::Taken : HitAnswer::Kind::Blocked, text};
}

}  // namespace qel_game::intro2_type17
