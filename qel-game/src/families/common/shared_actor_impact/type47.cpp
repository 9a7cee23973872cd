/*
 * Carries a particle's hit on an actor of type 47 or 71 from the first checks through model
 * switch, knock-back and damage to feedback. Both playing and shared entries go through enter,
 * which asks for construction and custody, runs GunnerHit by way of apply, and has the owners
 * marked if the sequence stopped after a change. Blocks up to the model switch are uncommitted;
 * later ones carry committed_prefix, since earlier work is not undone. An empty outcome means the
 * hit is not one for this sequence.
 */
#include "qel_game/families/common/shared_actor_impact/type47.hpp"

#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::shared_actor_impact::type47 {

namespace {

namespace ngi = native_ground_actor::impact;
using GunnerOutcome = NativeType47ImpactOutcome;

// The knock-back step depends on these three bits, so run() refuses with "state bits" unless each
// one is known.
constexpr std::uint32_t GUNNER_REACTION_BITS = impact_reaction::IMPACT_REACTS_BIT |
                                               impact_reaction::IMPACT_SUPPRESSED_BIT |
                                               impact_reaction::IMPACT_PEER_OWNED_BIT;

bool is_gunner(const entity::Entity* e) { return e != nullptr && (e->entity_type == 47 || e->entity_type == 71); }

// Serves a single hit and must not outlast the context, hit and services it refers to. The actor
// is kept as an id and looked up again, because service calls in between can change what the store
// holds for it.
class GunnerHit {
 public:
  GunnerHit(const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit, Type47HitServices& services)
      : c_(context), hit_(hit), s_(services), id_(hit.target) {}

  GunnerOutcome run() {
    const entity::Entity* found = c_.store.find_entity(id_);
    if (!is_gunner(found)) return {};
    const std::uint32_t type = found->entity_type;
    // A failed provenance refuses. DeliveredDamage goes on to knock-back and damage, while a hit
    // without damage still runs the model switch and c690 before it returns as applied.
    const Provenance provenance = damage_provenance(hit_);
    if (std::holds_alternative<ProvenanceFailed>(provenance)) return refuse("particle provenance");
    const ngi::GroundMetadata metadata = s_.metadata(c_, type);
    if (metadata.state == ngi::GroundMetadata::State::Missing) return refuse("metadata");
    if (!s_.construction_authenticates(c_, id_)) return refuse("native allocation");
    if (s_.pending_prefix(c_, id_)) return refuse("pending actor prefix");
    const auto* delivered = std::get_if<DeliveredDamage>(&provenance);
    // Asked before the switch, so a peer's actor is turned away unchanged. The peer bit is tested
    // again before the knock-back, after the services have run.
    if (refused_as_peers(provenance, actor())) return refuse("network impact");

    const ModelSwitchStyle style = model_switch_style(hit_.source_class);
    if (!ngi::switch_model_or_stamp(c_.fx, c_.store, id_, c_.stamp, style,
                                    [&] { return s_.model_switch(c_, id_, style); })) {
      return refuse("model-switch prefix");
    }
    // From here on each block reports a committed prefix, which makes enter mark the owners.
    // Setting this earlier would mark them for a refused switch too.
    committed_ = true;

    // The error text is used only for Failed. CallbackAbsent simply goes on, while Republished and
    // Class12Dying must first have their custody settled by a service.
    auto [published, error] = s_.c690(c_, id_, style);
    switch (published) {
      case C690Result::NotApplicable:
        return refuse("native C690 publication");
      case C690Result::CallbackAbsent:
        break;
      case C690Result::Republished:
        if (!s_.finish_external_mutation(c_, id_)) return refuse("C690 replacement custody");
        break;
      case C690Result::Class12Dying:
        // The scheduler takes the dying gunner over before any knock-back or damage.
        if (!s_.adopt_common_dying(c_, id_)) return refuse("class12 replacement custody");
        break;
      case C690Result::Failed:
        return block({.kind = NativeType47ImpactBlock::Kind::Behavior,
                      .behavior = ngi::NativeGroundActorBlock{std::move(error)}});
    }
    if (delivered == nullptr) return GunnerOutcome::applied({});

    {
      // Looked up after c690 and scoped to this block, so the reference is not carried across
      // checked_damage.
      entity::Entity& e = actor();
      if (!state_bits_known(e, GUNNER_REACTION_BITS)) return refuse("state bits");
      if (state_bit_set(e, impact_reaction::IMPACT_PEER_OWNED_BIT)) return refuse("network impact");
      // The peer bit was just found clear, so only the other two are passed on.
      const std::uint32_t flags =
          e.state_flags.value & (impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT);
      if (knock_back_actor(e, flags, impact_strength(delivered->packet, false), hit_.velocity_raw, c_.fx).zero_mass) {
        return refuse(impact_reaction::ZERO_IMPACT_MASS_TEXT);
      }
    }
    auto request = hit_damage_request(c_.player_feedback, c_.stamp, *delivered, id_);
    ngi::GroundDamageResult damaged = s_.checked_damage(c_, request);
    if (!damaged) {
      return block({.kind = NativeType47ImpactBlock::Kind::Damage, .damage = std::move(damaged.error())});
    }
    // Zero filtered damage, or a hit with a model-switch style, counts as applied with no sound or
    // follow-up.
    if (damaged->filtered_damage_raw != 0 && style == ModelSwitchStyle::None) {
      if (auto refused = feedback(metadata)) return refuse(*refused);
    }
    return GunnerOutcome::applied(*damaged);
  }

 private:
  entity::Entity& actor() { return struck_actor(c_.store, id_); }

  GunnerOutcome refuse(std::string_view text) { return block(NativeType47ImpactBlock::of_runtime(text)); }
  // The gunner's owners are marked by the entries, not parked here.
  GunnerOutcome block(NativeType47ImpactBlock reason) { return GunnerOutcome::blocked(std::move(reason), committed_); }

  // Gives nullopt when the feedback went through and a refusal text otherwise; the damage is
  // already applied by then.
  std::optional<std::string_view> feedback(const ngi::GroundMetadata& metadata) {
    const entity::Entity& e = actor();
    if (!state_bits_known(e, ACCEPTED_HIT_FEEDBACK_BITS)) return "state bits";
    if (!state_bit_set(e, HIT_DYING_BIT)) {
      // Three cases: an unknown sound refuses, a known but empty one stays silent, and a known id
      // is queued at the actor's position. A dying actor skips this, so its unknown sound refuses
      // nothing.
      const auto* sound = metadata.accepted_hit_sound.known_value();
      if (sound == nullptr) return "accepted-hit sound";
      if (*sound) c_.fx.queue_fixed_positional_sound_raw(**sound, e.position_raw());
    }
    // Tests a single bit: flags of 12 go on to the follow-up (12 & 8 = 8), flags of 4 end here (4
    // & 8 = 0).
    if ((e.capability_flags & 8) == 0) return std::nullopt;
    return emit_accepted_hit_follow_up(c_.fx, s_.accepted_hit_follow_up(c_, e, accepted_hit_state_slot(e)));
  }

  const ActorHitContext& c_;
  const world_fx::ParticleEntityImpact& hit_;
  Type47HitServices& s_;
  std::uint32_t id_;
  bool committed_ = false;
};

// The entries' custody checks, the sequence, and the marks of a committed stop.
NativeType47ImpactOutcome enter(const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
                                Type47HitServices& services) {
  if (!services.construction_authenticates(context, hit.target) || !services.custody_holds(context, hit.target)) {
    return NativeType47ImpactOutcome::blocked(NativeType47ImpactBlock::of_runtime("completed native allocation/task custody"),
                                              false);
  }
  NativeType47ImpactOutcome outcome = apply(context, hit, services);
  if (const auto* blocked = outcome.block(); blocked != nullptr && blocked->committed_prefix) {
    services.mark_owners(context, hit.target);
  }
  return outcome;
}

}  // namespace

// Runs the sequence without the custody check and without marking owners, so a direct caller has
// to see to both.
NativeType47ImpactOutcome apply(const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
                                Type47HitServices& services) {
  return GunnerHit(context, hit, services).run();
}

}  // namespace qel_game::shared_actor_impact::type47

namespace qel_game::shared_actor_impact {

type47::NativeType47ImpactOutcome apply_playing_type47_particle_hit(const PlayingActorHitContext& context,
                                                                    const world_fx::ParticleEntityImpact& hit,
                                                                    type47::Type47HitServices& services) {
  // A target that is gone is a block here, whereas the shared entry below answers it with an empty
  // outcome.
  if (context.store.find_entity(hit.target) == nullptr) {
    return type47::NativeType47ImpactOutcome::blocked(
        type47::NativeType47ImpactBlock::of_runtime("completed native allocation/task custody"), false);
  }
  return type47::enter(actor_hit_context(context), hit, services);
}

type47::NativeType47ImpactOutcome apply_shared_type47_particle_hit(const ActorHitContext& context,
                                                                   const world_fx::ParticleEntityImpact& hit,
                                                                   type47::Type47HitServices& services) {
  const entity::Entity* gunner = context.store.find_entity(hit.target);
  if (gunner == nullptr || (gunner->entity_type != 47 && gunner->entity_type != 71) ||
      !gunner->native_type47_construction) {
    return {};
  }
  return type47::enter(context, hit, services);
}

}  // namespace qel_game::shared_actor_impact
