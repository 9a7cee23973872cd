/*
 * Applies a particle's hit to the body named by the scheduler's possession. Provenance and peer
 * checks come first and change nothing; then follow the model switch or stamp, the knock-back, the
 * possession's checked damage, the release and the feedback. The outcome is true when the hit
 * released the body, false when it did not, or a text naming the step that refused. Nothing here
 * rolls back, so a refusal after the model step leaves the earlier changes in place.
 */
#include "qel_game/families/common/shared_actor_impact/possessed_hit.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/native_actor_capture/possession_hold.hpp"
#include "qel_game/families/player_craft/possession/live_damage.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::shared_actor_impact {

namespace {

namespace ngi = native_ground_actor::impact;

// These bits must be known before the knock-back: two are passed on to it, and the peer-owned one
// refuses the hit.
constexpr std::uint32_t POSSESSED_REACTION_BITS = impact_reaction::IMPACT_REACTS_BIT |
                                                  impact_reaction::IMPACT_SUPPRESSED_BIT |
                                                  impact_reaction::IMPACT_PEER_OWNED_BIT;

PossessedHitOutcome refused(std::string text) { return PossessedContactBlock{std::move(text)}; }

// Called again after service calls instead of keeping one reference across them. A missing body is
// a broken invariant, not a refusal, hence the fatal stop.
entity::Entity& possessed_body(const PlayingActorHitContext& context, std::uint32_t id) {
  entity::Entity* body = context.store.find_entity(id);
  if (body == nullptr) qel_core::fatal_stop("the possessed body must stay in the store for its whole hit");
  return *body;
}

// The accepted-hit sound and follow-up of a hit that did damage; the text of what is missing.
std::optional<std::string_view> possessed_feedback(const PlayingActorHitContext& context,
                                                   PossessedBodyServices& services, std::uint32_t id) {
  const entity::Entity& body = possessed_body(context, id);
  const ngi::GroundMetadata row = services.metadata(context, body);
  if (row.state == ngi::GroundMetadata::State::Missing) return "metadata";
  // Three cases: a null pointer means the sound is not known and refuses, a known empty value is
  // silent, and a known id is queued.
  const auto* sound = row.accepted_hit_sound.known_value();
  if (sound == nullptr) return "accepted-hit sound";
  if (!state_bits_known(body, ACCEPTED_HIT_FEEDBACK_BITS)) return "state";
  // A dying body is silent but still goes on to the follow-up below.
  if (!state_bit_set(body, HIT_DYING_BIT) && *sound) {
    context.fx.queue_fixed_positional_sound_raw(**sound, body.position_raw());
  }
  // Without capability 8 there is no follow-up, so nothing can be missing and the feedback is
  // complete.
  if ((body.capability_flags & 8) == 0) return std::nullopt;
  // Whatever of the follow-up is missing, the possession names it "model".
  if (emit_accepted_hit_follow_up(context.fx, services.accepted_hit_follow_up(context, body, accepted_hit_state_slot(body)))) {
    return "model";
  }
  return std::nullopt;
}

}  // namespace

ngi::ModelSwitchAnswer ShippedPossessedBodyServices::model_switch(const PlayingActorHitContext& context,
                                                                  std::uint32_t id, ModelSwitchStyle style) {
  return ngi::switch_actor_model(context.store, id, style);
}

std::expected<PossessedDamage, std::string> ShippedPossessedBodyServices::checked_damage(
    const PlayingActorHitContext& context, const possession::live::Possession& body, const DeliveredDamage& damage) {
  // Declared before the damage context that refers to it, so it lives through the whole damage
  // call.
  native_actor_capture::CapturePossessionHold captors(context.scheduler);
  possession::live::PossessedDamageContext world{.store = context.store,
                                                 .scheduler = context.scheduler,
                                                 .fx = context.fx,
                                                 .cache = context.cache,
                                                 .now = context.stamp,
                                                 .screen = context.player_feedback,
                                                 .captors = captors};
  PossessedDamage report;
  // The filtered damage arrives through the pointer, while the return value carries either an
  // error or an optional release.
  const auto done = possession::live::checked_damage(
      world, body, {.packet = damage.packet, .source_type = damage.source_type, .source_id = damage.source_id},
      &report.filtered_damage_raw);
  if (!done) return std::unexpected(possession::live::debug_text(done.error()));
  // A successful call may hold no release, which means the body was hurt but stays possessed; the
  // second dereference reaches the released body.
  if (*done) {
    report.released = true;
    report.released_body = **done;
  }
  return report;
}

ngi::GroundMetadata ShippedPossessedBodyServices::metadata(const PlayingActorHitContext& context,
                                                           const entity::Entity& body) const {
  // The type is used as an index, so type 59 needs at least 60 rows.
  if (context.store.type_metadata.size() <= body.entity_type) return {.state = ngi::GroundMetadata::State::Missing};
  // The row only has to exist; the sound is read from the body's own copy.
  return {.state = ngi::GroundMetadata::State::Passed, .accepted_hit_sound = body.checked_hit.accepted_hit_sound};
}

std::variant<std::string_view, world_fx::PrimaryHitCapability> ShippedPossessedBodyServices::accepted_hit_follow_up(
    const PlayingActorHitContext& context, const entity::Entity& body, unsigned state_slot) const {
  return ngi::state_model_follow_up(context.cache, body, state_slot);
}

PossessedHitOutcome apply_possessed_craft_particle_hit(const PlayingActorHitContext& context,
                                                       const world_fx::ParticleEntityImpact& hit,
                                                       PossessedBodyServices& services) {
  if (!context.scheduler.possession) qel_core::fatal_stop("a possessed-body hit needs the scheduler's possession");
  // A copy, because the release below resets the scheduler's possession while the id is still
  // needed for the feedback.
  const possession::live::Possession record = *context.scheduler.possession;
  const std::uint32_t id = record.possessed_entity_id;

  const Provenance provenance = damage_provenance(hit);
  if (std::holds_alternative<ProvenanceFailed>(provenance)) return refused("particle provenance");
  // Null here means a contact without damage, since failed provenance has already returned.
  const auto* delivered = std::get_if<DeliveredDamage>(&provenance);
  if (refused_as_peers(provenance, possessed_body(context, id))) return refused("network impact");

  const ModelSwitchStyle style = model_switch_style(hit.source_class);
  if (!ngi::switch_model_or_stamp(context.fx, context.store, id, context.stamp, style,
                                  [&] { return services.model_switch(context, id, style); })) {
    return refused("model-switch prefix");
  }
  // A bare contact ends after the switch or stamp, with no knock-back and no release.
  if (delivered == nullptr) return false;

  {
    // The inner scope ends this reference before the checked damage runs.
    entity::Entity& body = possessed_body(context, id);
    if (!state_bits_known(body, POSSESSED_REACTION_BITS)) return refused("state");
    if (state_bit_set(body, impact_reaction::IMPACT_PEER_OWNED_BIT)) return refused("network impact");
    const std::uint32_t flags =
        body.state_flags.value & (impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT);
    // Runs before the damage, so a body of zero mass is refused with its health untouched by this
    // hit.
    if (knock_back_actor(body, flags, impact_strength(delivered->packet, false), hit.velocity_raw, context.fx)
            .zero_mass) {
      return refused(std::string(impact_reaction::ZERO_IMPACT_MASS_TEXT));
    }
  }

  auto damaged = services.checked_damage(context, record, *delivered);
  if (!damaged) return refused(std::move(damaged.error()));
  // The release is recorded before the feedback: a feedback step that stops
  // must not leave the scheduler naming a body the player has already left.
  if (damaged->released) {
    context.scheduler.possession.reset();
    context.scheduler.released_possession = damaged->released_body;
  }
  // Damage filtered down to 0 gives no feedback, nor does a hit whose style switches the model. A
  // releasing hit can still give it, as the body stays in the store.
  if (style == ModelSwitchStyle::None && damaged->filtered_damage_raw != 0) {
    if (auto missing = possessed_feedback(context, services, id)) return refused(std::string(*missing));
  }
  return damaged->released;
}

}  // namespace qel_game::shared_actor_impact
