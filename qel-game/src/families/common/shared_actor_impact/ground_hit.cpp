/*
 * Carries one particle hit on a ground actor from admission checks to damage, and decides what
 * state a refused hit leaves behind. GroundHit runs the sequence over a GroundMember, which
 * answers for the actor's family: read-only checks, then the model switch or hit stamp, the owner
 * step, knock-back, checked damage and feedback. The switch or stamp is the dividing point, since
 * a refusal after it reports a committed prefix and normally parks the owner. The free functions
 * below it select the family profile or the type-17 path, and supply shared tables and effects.
 */
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"

namespace qel_game::entity_behavior {

// An address that matches neither known callback is kept in the policy instead of being dropped,
// because the refusal that run_policy builds from it prints the address.
ImpactCallbackPolicy ImpactCallbackPolicy::of(const std::optional<std::uint32_t>& impact_callback_address) {
  if (!impact_callback_address) return {};
  switch (*impact_callback_address) {
    case RESELECT_BEHAVIOR_CALLBACK:
      return {Kind::ReselectBehavior, 0};
    case CAPTURE_PEOPLE_CLEANUP_CALLBACK:
      return {Kind::CapturePeopleCleanup, 0};
    default:
      return {Kind::UnknownAddress, *impact_callback_address};
  }
}

}  // namespace qel_game::entity_behavior

namespace qel_game::native_ground_actor::impact {

namespace {

using Kind = NativeGroundImpactBlock::Kind;
using Outcome = NativeGroundImpactOutcome;

// Knock-back reads these three state bits, so all of them must be known before it starts. The
// peer-owned bit leads to a refusal, and the other two are passed on as reaction flags.
constexpr std::uint32_t GROUND_HIT_REACTION_BITS = impact_reaction::IMPACT_REACTS_BIT |
                                                   impact_reaction::IMPACT_SUPPRESSED_BIT |
                                                   impact_reaction::IMPACT_PEER_OWNED_BIT;
// A mask, not a bit number: 8 is bit 3, the same bit present_accepted_hit tests as 1u << 3.
constexpr std::uint32_t GROUND_HIT_CAPABILITY_FOLLOW_UP = 8;

// One hit of the sequence: the committed flag and the lookups that cannot fail once the actor is found.
class GroundHit {
 public:
  // Context, hit and member are held by reference, so the object must not outlive the call that
  // made it. A non-null type17 points to the same member seen through its wider interface, and its
  // presence alone selects the type-17 sequence.
  GroundHit(const sai::ActorHitContext& context, const world_fx::ParticleEntityImpact& hit, GroundMember& member,
            Type17Member* type17 = nullptr)
      : c_(context), hit_(hit), m_(member), t17_(type17), id_(hit.target) {}

  // Every return before switch_or_stamp leaves committed_ false, so those refusals park nothing
  // and report that the actor is unchanged. A check moved below that call would turn a harmless
  // refusal into one that parks the owner.
  Outcome run() {
    if (t17_ != nullptr) return run_type17();
    const bool terminal = m_.finished_terminal(c_, id_);
    // A finished terminal actor is excused from the custody check but still has to pass admission.
    if (!m_.admission_authenticates(c_, id_) || (!terminal && !m_.custody_holds(c_, id_))) {
      return Outcome::blocked(NativeGroundImpactBlock::of_runtime("completed native allocation/task custody"), false);
    }
    const entity::Entity* found = c_.store.find_entity(id_);
    // An actor that is gone or has another type gives the default outcome with no reason text,
    // unlike the blocked outcomes around it.
    if (found == nullptr || found->entity_type != m_.entity_type()) return {};
    const bool static_route = world_fx::particle_uses_static_route_entity_hit(hit_.source_class);
    // This is where the parking done by block() takes effect on the next hit, before anything of
    // that hit is applied.
    if (c_.scheduler.native_ground_has_pending_prefix(id_)) return runtime("pending actor/contact prefix");
    const sai::Provenance provenance = sai::damage_provenance(hit_);
    if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return runtime("particle provenance");
    const GroundMetadata metadata = m_.metadata(c_);
    // Missing metadata is reported before the allocation check and failed metadata after it. If
    // both the allocation and the metadata check fail, the reason given is therefore "native
    // allocation".
    if (metadata.state == GroundMetadata::State::Missing) return runtime("metadata");
    if (!m_.allocation_authenticates(c_, id_)) return runtime("native allocation");
    if (metadata.state == GroundMetadata::State::CheckFailed) return runtime("metadata");
    // The static route's sound is resolved here, ahead of the first change, so an unresolved one
    // can still refuse with nothing committed. If the member tolerates an unresolved sound, or the
    // sound is known to be none, route_sound stays empty and the hit is silent.
    std::optional<std::uint16_t> route_sound;
    if (static_route) {
      const auto* sound = metadata.accepted_hit_sound.known_value();
      if (sound != nullptr) {
        route_sound = *sound;
      } else if (m_.unresolved_hit_sound_refuses()) {
        return runtime("accepted-hit sound");
      }
    }

    // Last of the checks that can refuse without having touched the actor.
    if (sai::refused_as_peers(provenance, actor())) return runtime("network impact");
    const sai::ModelSwitchStyle style = sai::model_switch_style(hit_.source_class);
    if (!switch_or_stamp(style)) return runtime("model-switch prefix");
    // A static-route hit sounds here, before knock-back and damage, and finish() skips its
    // feedback for that route, so the sound is not queued twice. A hit that switched the model, or
    // one on a dying actor, stays silent. Unknown state bits at this point already count as a
    // refusal after the first change.
    if (route_sound && style == sai::ModelSwitchStyle::None) {
      const entity::Entity& e = actor();
      if (!sai::state_bits_known(e, sai::HIT_DYING_BIT)) return block(state_bits());
      if (!sai::state_bit_set(e, sai::HIT_DYING_BIT)) c_.fx.queue_fixed_positional_sound_raw(*route_sound, e.position_raw());
    }
    // The owner step precedes finish(), so a refused callback means no knock-back and no damage,
    // while the model switch or stamp already made remains.
    if (auto refused = owner_step(style)) return block(std::move(*refused));
    return finish(provenance, metadata, style, static_route);
  }

 private:
  // Follows the same order as run() with stricter and fewer steps. A missing receipt gives the
  // default outcome, any metadata state but Passed refuses at once, and the pending prefix is
  // asked of the member rather than the scheduler. There is no terminal exemption.
  Outcome run_type17() {
    if (!t17_->receipt_present(c_, id_)) return {};
    if (!m_.custody_holds(c_, id_)) return runtime("completed actor custody");
    const entity::Entity* found = c_.store.find_entity(id_);
    if (found == nullptr || found->entity_type != m_.entity_type()) return {};
    const sai::Provenance provenance = sai::damage_provenance(hit_);
    if (std::holds_alternative<sai::ProvenanceFailed>(provenance)) return runtime("particle provenance");
    const GroundMetadata metadata = m_.metadata(c_);
    if (metadata.state != GroundMetadata::State::Passed) return runtime("metadata");
    if (!m_.allocation_authenticates(c_, id_)) return runtime("native allocation");
    if (t17_->pending_prefix(c_, id_)) return runtime("pending actor prefix");
    if (sai::refused_as_peers(provenance, actor())) return runtime("network impact");
    const sai::ModelSwitchStyle style = sai::model_switch_style(hit_.source_class);
    if (!switch_or_stamp(style)) return runtime("model-switch prefix");
    if (auto refused = type17_owner_step(style)) return block(std::move(*refused));
    // The route is passed as non-static whatever the source class, so impact strength and
    // accepted-hit feedback follow the ordinary rules.
    return finish(provenance, metadata, style, false);
  }

  // The hit's first change: false when the model switch was refused.
  bool switch_or_stamp(sai::ModelSwitchStyle style) {
    // The member's switch is handed over as a callable, so whether it runs is settled inside
    // switch_model_or_stamp by the style.
    if (!switch_model_or_stamp(c_.fx, c_.store, id_, c_.stamp, style,
                               [&] { return m_.model_switch(c_, id_, style); })) {
      return false;
    }
    // Set for a plain stamp as well as for a real switch, and not cleared again during the hit.
    // From here on block() treats each refusal as one that left a changed actor.
    committed_ = true;
    return true;
  }

  // From the pure contact's end on: knock-back, checked damage, feedback.
  Outcome finish(const sai::Provenance& provenance, const GroundMetadata& metadata, sai::ModelSwitchStyle style,
                 bool static_route) {
    // A provenance that neither failed nor delivered damage ends here as applied with an empty
    // report. The switch or stamp and the owner step still stand.
    const auto* delivered = std::get_if<sai::DeliveredDamage>(&provenance);
    if (delivered == nullptr) return Outcome::applied({});

    // Knock-back comes before damage, so a velocity change stays in place even if the damage is
    // then refused.
    if (auto refused = knock_back(*delivered, static_route)) return block(std::move(*refused));

    auto request = sai::hit_damage_request(c_.player_feedback, c_.stamp, *delivered, id_);
    GroundDamageResult damaged = m_.checked_damage(c_, request);
    if (!damaged) {
      // Damage can fail after it has already published the death. The flag has to be copied before
      // the error is moved and before block() runs, because block() uses it to decide whether the
      // owner is parked.
      dying_ = damaged.error().death_publication;
      return block({.kind = Kind::Damage, .damage = std::move(damaged.error())});
    }
    // Needed for a refusal in the feedback below: a member that spares dying owners must not have
    // the new dying owner parked.
    dying_ = damaged->death_published;

    // Feedback needs damage that survived filtering: a shot whose filtered damage is 0 still
    // counts as applied but makes no sound or burst. Static-route hits were sounded in run(), and
    // hits that switched the model get none here.
    if (!static_route && style == sai::ModelSwitchStyle::None && damaged->filtered_damage_raw != 0) {
      if (auto refused = accepted_hit_feedback(metadata)) return block(std::move(*refused));
    }
    return Outcome::applied(*damaged);
  }

  // A null audited style is looked up under NO_ACTIVE_STYLE_FRAME, whose row does nothing, so it
  // is not a refusal. The cast turns the style into a column of that table, so the enumerators
  // must keep the order ordinary, infection, cure.
  std::optional<NativeGroundImpactBlock> type17_owner_step(sai::ModelSwitchStyle style) {
    const entity::Entity& e = actor();
    const auto* context = e.behavior_context.known_value();
    if (context == nullptr || !context->has_value()) return NativeGroundImpactBlock::of_runtime("current style");
    const entity_behavior::BehaviorStyle* active = (*context)->active_style.audited();
    const auto policy = type17_style_hit_slot(active != nullptr ? active->frame_address : NO_ACTIVE_STYLE_FRAME,
                                              static_cast<unsigned>(style));
    if (!policy) return NativeGroundImpactBlock::of_runtime("unaudited style hit slot");
    return run_policy(*policy);
  }

  // An empty result means the hit goes on to finish(), while a block ends it. Both owner steps
  // come through here, so a policy acts alike whether it came from a table or from a callback
  // address.
  std::optional<NativeGroundImpactBlock> run_policy(const entity_behavior::ImpactCallbackPolicy& policy) {
    using PK = entity_behavior::ImpactCallbackPolicy::Kind;
    switch (policy.kind) {
      case PK::None:
        return std::nullopt;
      case PK::ReselectBehavior:
        if (auto refused = m_.reselect(c_, id_)) {
          return NativeGroundImpactBlock{.kind = Kind::Behavior, .behavior = std::move(*refused)};
        }
        // A successful reselection is not complete until the owner is adopted and registered, and
        // a failure there is also reported as a Behavior block.
        return adopt();
      case PK::CapturePeopleCleanup:
        return capture_root();
      case PK::UnknownAddress:
        break;
    }
    // Reached for an unknown address. The whole policy travels in the block so that text() and
    // debug() can show the address.
    return NativeGroundImpactBlock{.kind = Kind::Callback, .callback = policy};
  }

  NativeGroundImpactBlock state_bits() const {
    // The type-17 hit names the missing bits directly; the ground actors'
    // owner framework wraps them as its own step error.
    if (t17_ != nullptr) return NativeGroundImpactBlock::of_runtime("state bits");
    return {.kind = Kind::Behavior, .behavior = NativeGroundActorBlock{"state bits"}};
  }

  // Looks the actor up afresh on each call, so no reference is carried across member calls that
  // receive the store through the context. It may be used only after the sequence has found the
  // actor, since a failed lookup stops the program.
  entity::Entity& actor() {
    entity::Entity* e = c_.store.find_entity(id_);
    if (e == nullptr) qel_core::fatal_stop("the struck actor must stay in the store for its whole hit");
    return *e;
  }

  // Goes through block(), so the same helper is right on both sides of the first change.
  Outcome runtime(std::string_view text) { return block(NativeGroundImpactBlock::of_runtime(text)); }

  // A refusal after the hit's first change parks the actor's owner behind a
  // contact prefix; later hits are refused until the scheduler deals with it.
  Outcome block(NativeGroundImpactBlock reason) {
    // A type-17 actor records the prefix through its member and has no exemption for dying. The
    // other actors are parked in the scheduler, unless this hit published the death and the member
    // spares dying owners.
    if (committed_ && t17_ != nullptr) {
      t17_->mark_pending_prefix(c_, id_);
    } else if (committed_ && !(dying_ && m_.spares_dying_owner())) {
      c_.scheduler.park_native_contact_prefix(c_.store, id_);
    }
    // The flag tells the caller whether the actor was changed before the refusal.
    return Outcome::blocked(std::move(reason), committed_);
  }

  std::optional<NativeGroundImpactBlock> capture_root() {
    const CaptureRootAnswer answer = m_.capture_root(c_, id_);
    if (const auto* refused = std::get_if<CaptureBlock>(&answer)) {
      return NativeGroundImpactBlock{.kind = Kind::Capture, .capture = *refused};
    }
    // When the capture ended in common dying there is no family owner left to adopt, so the hit
    // simply continues. Any other accepted answer still needs adoption.
    if (std::holds_alternative<CaptureRootCommonDying>(answer)) return std::nullopt;
    return adopt();
  }

  std::optional<NativeGroundImpactBlock> adopt() {
    if (auto refused = m_.adopt_and_register(c_, id_)) {
      return NativeGroundImpactBlock{.kind = Kind::Behavior, .behavior = std::move(*refused)};
    }
    return std::nullopt;
  }

  // The order of the cases matters. A carrying captor is handled first, even if it is terminal,
  // then finished actors, then members with their own table, then styles that reselect after a
  // switch, and last the style's own callback address.
  std::optional<NativeGroundImpactBlock> owner_step(sai::ModelSwitchStyle style) {
    const entity::Entity& e = actor();
    const auto* context = e.behavior_context.known_value();
    if (context == nullptr || !context->has_value()) return NativeGroundImpactBlock::of_runtime("current style");
    if (m_.captor() && m_.carrying_variant(c_, id_)) {
      if (auto refused = m_.authenticate_captor(c_, id_)) {
        return NativeGroundImpactBlock{.kind = Kind::Capture, .capture = std::move(*refused)};
      }
      // An infection hit on a carrying captor leaves its owner alone.
      if (style == sai::ModelSwitchStyle::Infected) return std::nullopt;
      return capture_root();
    }
    // A finished actor has no owner work to do, and leaving here spares it the style checks below.
    // Its damage and feedback still follow.
    if (m_.finished_terminal(c_, id_)) return std::nullopt;
    const entity_behavior::BehaviorStyle* active = (*context)->active_style.audited();
    // A member with its own table decides alone: a frame the table lacks is refused and does not
    // fall through to the callback address.
    if (m_.own_hit_table()) {
      const auto policy = m_.own_hit_policy(active != nullptr ? active->frame_address : NO_ACTIVE_STYLE_FRAME,
                                            static_cast<unsigned>(style));
      if (!policy) return NativeGroundImpactBlock::of_runtime("unaudited style hit slot");
      return run_policy(*policy);
    }
    // For these frames an ordinary shot leaves the owner as it is, while an infection or cure hit
    // reselects without consulting the callback address.
    if (active != nullptr && m_.reselects_only_when_switched(active->frame_address)) {
      if (style == sai::ModelSwitchStyle::None) return std::nullopt;
      return run_policy({entity_behavior::ImpactCallbackPolicy::Kind::ReselectBehavior, 0});
    }
    // Unlike the table lookups, this path has no entry for a missing style, so a null one is
    // refused together with unlisted frames. The check also guards the dereference that follows.
    if (active == nullptr || !audited_style_frame(active->frame_address)) {
      return NativeGroundImpactBlock::of_runtime("unaudited infected/primary style pair");
    }
    return run_policy(entity_behavior::ImpactCallbackPolicy::of(active->impact_callback_address));
  }

  // Runs after the first change, so unknown bits, a peer-owned actor or zero mass here all park
  // the owner. The route affects only the impact strength computed from the packet.
  std::optional<NativeGroundImpactBlock> knock_back(const sai::DeliveredDamage& delivered, bool static_route) {
    entity::Entity& e = actor();
    if (!sai::state_bits_known(e, GROUND_HIT_REACTION_BITS)) return state_bits();
    if (sai::state_bit_set(e, impact_reaction::IMPACT_PEER_OWNED_BIT)) return NativeGroundImpactBlock::of_runtime("network impact");
    // The peer-owned bit is known to be clear by now, so just the two reaction bits are handed on.
    const std::uint32_t flags =
        e.state_flags.value & (impact_reaction::IMPACT_REACTS_BIT | impact_reaction::IMPACT_SUPPRESSED_BIT);
    const sai::KnockBack knocked = sai::knock_back_actor(
        e, flags, impact_strength(delivered.packet, static_route), hit_.velocity_raw, c_.fx);
    if (knocked.zero_mass) return NativeGroundImpactBlock::of_runtime(impact_reaction::ZERO_IMPACT_MASS_TEXT);
    return std::nullopt;
  }

  // A dying actor loses the sound but can still show the follow-up effect. An unresolved sound
  // refuses or is passed over in silence, as the member chooses.
  std::optional<NativeGroundImpactBlock> accepted_hit_feedback(const GroundMetadata& metadata) {
    const entity::Entity& e = actor();
    if (!sai::state_bits_known(e, sai::ACCEPTED_HIT_FEEDBACK_BITS)) return state_bits();
    if (!sai::state_bit_set(e, sai::HIT_DYING_BIT)) {
      const auto* sound = metadata.accepted_hit_sound.known_value();
      if (sound == nullptr && m_.unresolved_hit_sound_refuses()) {
        return NativeGroundImpactBlock::of_runtime("accepted-hit sound");
      }
      // The second test asks whether a sound is present, not whether its number is nonzero, so a
      // present sound numbered 0 would be queued.
      if (sound != nullptr && *sound) c_.fx.queue_fixed_positional_sound_raw(**sound, e.position_raw());
    }
    if ((e.capability_flags & GROUND_HIT_CAPABILITY_FOLLOW_UP) == 0) return std::nullopt;
    // The sound may already be queued when the follow-up turns out to lack something, and a
    // refusal here does not take it back.
    if (auto missing = sai::emit_accepted_hit_follow_up(c_.fx, m_.accepted_hit_follow_up(c_, e, sai::accepted_hit_state_slot(e)))) {
      return NativeGroundImpactBlock::of_runtime(*missing);
    }
    return std::nullopt;
  }

  const sai::ActorHitContext& c_;
  const world_fx::ParticleEntityImpact& hit_;
  GroundMember& m_;
  Type17Member* t17_;
  std::uint32_t id_;
  bool committed_ = false;
  bool dying_ = false;  // checked damage published the actor's death
};

}  // namespace

// Every style but Infected selects the curing mode, None included, so callers must use this for
// real switches only. The sound is filled in only when the cue's tag is 1, and the position is
// returned either way.
ModelSwitchAnswer switch_actor_model(entity::EntityManager& store, std::uint32_t id, sai::ModelSwitchStyle style) {
  const std::uint8_t mode = style == sai::ModelSwitchStyle::Infected ? model_switch_prefix::INFECTING_MODE
                                                                     : model_switch_prefix::CURING_MODE;
  const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(store, id, mode);
  if (!cue) return ModelSwitchRefused{};
  ModelSwitchDone done{.position_raw = cue->position_raw};
  if (cue->tag == 1) done.sound = cue->sound_id;
  return done;
}

// Returns either the effect to emit or a text naming what was lacking, and changes nothing itself.
// A state slot past the end of model_slots is treated like an empty slot.
std::variant<std::string_view, world_fx::PrimaryHitCapability> state_model_follow_up(
    const resource_cache::ResourceCache& cache, const entity::Entity& actor, unsigned state_slot) {
  // The burst of the primary-hit particle class at half scale.
  constexpr std::uint16_t FOLLOW_UP_SCALE = 0x800;
  constexpr std::uint8_t FOLLOW_UP_CLASS = 5;
  const std::optional<std::uint16_t> model = state_slot < actor.model_slots.size() ? actor.model_slots[state_slot] : std::nullopt;
  if (!model) return std::string_view("accepted-hit model");
  const qel_formats::models::ModelEntry* record = cache.global_model(*model);
  if (record == nullptr) return std::string_view("accepted-hit model extent");
  // The packed position holds xy in the low 32 bits and z in the next 16. For 0x001000020003, xy
  // is 0x00020003 and z is 0x0010. The model's height offset is then taken from z and the result
  // cut to 16 bits, so an offset of 0x20 wraps to 0xFFF0.
  const std::uint64_t at = actor.position_raw();
  return world_fx::PrimaryHitCapability{
      .owner_payload = static_cast<std::int32_t>(actor.id),
      .owner_sign = sai::state_bit_set(actor, impact_reaction::IMPACT_PEER_OWNED_BIT) ? 1 : 0,
      .xy = static_cast<std::uint32_t>(at),
      .z = static_cast<std::uint16_t>(static_cast<std::uint16_t>(at >> 32) - record->height_offset()),
      .scale = FOLLOW_UP_SCALE,
      .particle_class = FOLLOW_UP_CLASS};
}

// Takes the sound from the actor's own checked_hit state rather than from family metadata, and an
// unresolved sound refuses unless the actor is dying. The result is empty on success and otherwise
// names what was lacking, possibly after the sound was queued.
std::optional<std::string_view> present_accepted_hit(const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                     const entity::Entity& actor) {
  // Capability bit 3: the type shows its accepted hits with the primary-hit effect.
  constexpr std::uint32_t HIT_EFFECT_CAPABILITY = 1u << 3;
  if (!sai::state_bits_known(actor, sai::ACCEPTED_HIT_FEEDBACK_BITS)) return "state bits";
  if (!sai::state_bit_set(actor, sai::HIT_DYING_BIT)) {
    const auto* sound = actor.checked_hit.accepted_hit_sound.known_value();
    if (sound == nullptr) return "accepted-hit sound";
    if (*sound) fx.queue_fixed_positional_sound_raw(**sound, actor.position_raw());
  }
  if ((actor.capability_flags & HIT_EFFECT_CAPABILITY) != 0) {
    const auto follow_up = state_model_follow_up(cache, actor, sai::accepted_hit_state_slot(actor));
    if (const auto* missing = std::get_if<std::string_view>(&follow_up)) return *missing;
    fx.emit_primary_hit_capability_follow_up_raw(std::get<world_fx::PrimaryHitCapability>(follow_up));
  }
  return std::nullopt;
}

// Exact match against the list. owner_step relies on it before it trusts a style's callback
// address.
bool audited_style_frame(std::uint32_t frame_address) {
  return std::ranges::find(AUDITED_STYLE_FRAMES, frame_address) != AUDITED_STYLE_FRAMES.end();
}

// An empty result means the frame or slot is not in the table, which the caller refuses. That
// differs from a policy of kind None, which lets the hit go on. For frame 0x4C7618, slot 0 gives
// None and slot 1 gives ReselectBehavior; for 0x4C8080, slot 0 gives CapturePeopleCleanup and slot
// 1 gives None.
std::optional<entity_behavior::ImpactCallbackPolicy> type17_style_hit_slot(std::uint32_t frame_address,
                                                                           unsigned hit_slot) {
  using PK = entity_behavior::ImpactCallbackPolicy::Kind;
  constexpr PK N = PK::None, RB = PK::ReselectBehavior, CC = PK::CapturePeopleCleanup;
  struct Row {
    std::uint32_t frame;
    std::array<PK, 3> by_slot;  // ordinary, infection, cure
  };
  // The first matching row wins, so frames must be unique. The array size must equal the number of
  // rows: a larger one would add zero-filled rows that match frame address 0.
  static constexpr std::array<Row, 14> rows = {{
      {0x4C7FF0, {RB, RB, RB}},
      {0x4C8038, {RB, RB, RB}},
      {0x4C8080, {CC, N, CC}},
      {0x4C80C8, {CC, N, CC}},
      {0x4C8110, {CC, N, CC}},
      {0x4C8158, {CC, N, CC}},
      {0x4C7618, {N, RB, RB}},
      {0x4C7660, {N, RB, RB}},
      {0x4C76A8, {N, N, N}},
      {0x4C7B28, {RB, RB, RB}},
      {0x4C7B70, {RB, RB, RB}},
      {0x4C7ED0, {N, N, N}},
      {0x4C7F18, {N, N, N}},
      {NO_ACTIVE_STYLE_FRAME, {N, N, N}},
  }};
  // Guards the index into by_slot, which has three columns.
  if (hit_slot > 2) return std::nullopt;
  for (const Row& row : rows) {
    if (row.frame == frame_address) return entity_behavior::ImpactCallbackPolicy{row.by_slot[hit_slot], 0};
  }
  return std::nullopt;
}

std::string NativeGroundImpactBlock::text() const {
  switch (kind) {
    case Kind::Runtime:
      return std::string(runtime);
    case Kind::Callback:
      // The address is printed here in lower case, as 0x4c8080, while debug() prints the same one
      // as 0x4C8080.
      if (callback.kind == entity_behavior::ImpactCallbackPolicy::Kind::UnknownAddress) {
        return fmt::format("impact callback UnknownAddress({:#x})", callback.address);
      }
      return "impact callback";
    case Kind::Behavior:
      return behavior.text;
    case Kind::Capture:
      return fmt::format("capture: {}", capture.reason);
    case Kind::Damage:
      return fmt::format("checked damage: {}", damage.reason);
  }
  return {};
}

// Runtime and capture reasons are quoted and the others are not. Tests compare such strings
// exactly, for example Runtime("completed native allocation/task custody"), so a change of format
// breaks them.
std::string NativeGroundImpactBlock::debug() const {
  switch (kind) {
    case Kind::Runtime:
      return fmt::format("Runtime({})", qel_core::debug_quoted(runtime));
    case Kind::Callback:
      switch (callback.kind) {
        using enum entity_behavior::ImpactCallbackPolicy::Kind;
        case UnknownAddress:
          return fmt::format("Callback(UnknownAddress(0x{:X}))", callback.address);
        case ReselectBehavior:
          return "Callback(ReselectBehavior)";
        case CapturePeopleCleanup:
          return "Callback(CapturePeopleCleanup)";
        case None:
          // A policy of None asks for no action and run_policy makes no block from it, so the bare
          // name below is merely a fallback.
          break;
      }
      return "Callback";
    case Kind::Behavior:
      return fmt::format("Behavior({})", behavior.text);
    case Kind::Capture:
      return fmt::format("Capture({})", qel_core::debug_quoted(capture.reason));
    case Kind::Damage:
      return fmt::format("Damage({}: {})", live_actor_checked_damage::phase_name(damage.phase), damage.reason);
  }
  return {};
}

NativeGroundImpactOutcome apply_native_ground_particle_hit(const sai::ActorHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit,
                                                           GroundMember& member) {
  return GroundHit(context, hit, member).run();
}

namespace {

constexpr std::uint32_t TWO_PROFILE_CAPABILITY = 8;
constexpr std::uint32_t TYPE33_DESCRIPTOR_WORD = 1171;
constexpr std::uint32_t TYPE76_DESCRIPTOR_WORD = 269;

// The flags must equal the capability exactly, so an extra bit fails the identity, and every
// authored word must match the descriptor of the expected profile.
bool family_identity_holds(const TwoProfileIdentity& identity, std::uint32_t descriptor_word) {
  return identity.live && identity.recorded_id_matches && identity.task_slots_consistent &&
         identity.capability_flags == TWO_PROFILE_CAPABILITY &&
         std::ranges::all_of(identity.authored_descriptor_words,
                             [&](std::uint32_t word) { return word == descriptor_word; });
}

// Step 1 of the sequence, which the two-profile families make with the
// family's own allocation check before they know the profile.
bool two_profile_custody(const sai::ActorHitContext& context, std::uint32_t id, const TwoProfileFamily& family) {
  return family.manager_allocation_authenticates(context, id) && family.custody_holds(context, id);
}

Outcome refused_custody() {
  return Outcome::blocked(NativeGroundImpactBlock::of_runtime(FORWARDED_CUSTODY_BLOCK), false);
}

}  // namespace

// Slot 1 gives 30 + 3 * 1 = 33, so slot and actor type must agree before the descriptor words are
// compared.
bool passes_type33_profile(const std::optional<TwoProfileIdentity>& identity, std::uint32_t actor_type) {
  return identity && identity->slot == 1 && actor_type == 30 + 3 * std::uint32_t{identity->slot} &&
         family_identity_holds(*identity, TYPE33_DESCRIPTOR_WORD);
}

std::optional<std::uint32_t> type76_family_profile(const std::optional<TwoProfileIdentity>& identity,
                                                   std::uint32_t actor_type) {
  // The slot is bounded first because the type and the descriptor are both derived from it. Slot 0
  // expects type 76 and word 269; slot 1 expects type 77 and word 269 + 2 = 271.
  if (!identity || identity->slot > 1) return std::nullopt;
  const std::uint32_t b = identity->slot;
  if (actor_type != 76 + b || !family_identity_holds(*identity, TYPE76_DESCRIPTOR_WORD + 2 * b)) return std::nullopt;
  return actor_type;
}

namespace {

// Step 1 with the family's check, then the whole sequence for the actor's
// profile; no profile: the actor fails the family identity.
template <class ProfileOf>
Outcome apply_two_profile_particle_hit(const sai::ActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
                                       TwoProfileFamily& family, ProfileOf&& profile_of) {
  const std::uint32_t id = hit.target;
  // Custody is settled before the identity is read, and its refusal is always uncommitted. The
  // chosen profile's member then goes through the checks in run() as well.
  if (!two_profile_custody(context, id, family)) return refused_custody();
  const entity::Entity* actor = context.store.find_entity(id);
  if (actor == nullptr) return {};
  const std::optional<std::uint32_t> profile = profile_of(family.identity(context, id), actor->entity_type);
  if (!profile) return Outcome::blocked(NativeGroundImpactBlock::of_runtime("native allocation"), false);
  return apply_native_ground_particle_hit(context, hit, family.profile(*profile));
}

}  // namespace

NativeGroundImpactOutcome apply_shared_type30_particle_hit(const sai::ActorHitContext& context,
                                                           const world_fx::ParticleEntityImpact& hit,
                                                           TwoProfileFamily& family) {
  // This selector always yields a profile, so the missing-profile refusal cannot arise here.
  // Whatever fails the type-33 test goes on as profile 30 and meets that member's own checks.
  return apply_two_profile_particle_hit(
      context, hit, family, [](const std::optional<TwoProfileIdentity>& identity, std::uint32_t type) {
        return std::optional<std::uint32_t>(passes_type33_profile(identity, type) ? 33 : 30);
      });
}

NativeGroundImpactOutcome apply_shared_type76_family_particle_hit(const sai::ActorHitContext& context,
                                                                  const world_fx::ParticleEntityImpact& hit,
                                                                  TwoProfileFamily& family) {
  // Here the selector can come back empty, and an actor whose slot, type and descriptor disagree
  // is refused as "native allocation".
  return apply_two_profile_particle_hit(context, hit, family, type76_family_profile);
}

NativeGroundImpactOutcome apply_shared_type31_family_particle_hit(const sai::ActorHitContext& context,
                                                                  const world_fx::ParticleEntityImpact& hit,
                                                                  ForwardedFamily<NativeGroundImpactOutcome>& family) {
  return apply_forwarded_particle_hit(context, hit, family, true, "type-31 family actor carries its owner stamp",
                                      refused_custody);
}

sai::FamilyHitOutcome apply_shared_type58_particle_hit(const sai::ActorHitContext& context,
                                                       const world_fx::ParticleEntityImpact& hit,
                                                       ForwardedFamily<sai::FamilyHitOutcome>& family) {
  // This family answers with a different outcome type, so the custody refusal is built in place
  // from the same text that refused_custody uses, again with nothing committed.
  return apply_forwarded_particle_hit(context, hit, family, false, "type-58 actor carries its authenticated receipt",
                                      [] {
                                        return sai::FamilyHitOutcome::blocked(
                                            {std::string(FORWARDED_CUSTODY_BLOCK)}, false);
                                      });
}

}  // namespace qel_game::native_ground_actor::impact

namespace qel_game::shared_actor_impact {

intro2_type17::impact::Intro2Type17ImpactOutcome apply_shared_type17_particle_hit(
    const ActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
    native_ground_actor::impact::Type17Member& member) {
  // The member is passed twice, once as the general interface and once as the pointer that
  // switches run() to the type-17 sequence. GroundHit is local to this translation unit, so this
  // entry point has to be defined here too.
  return native_ground_actor::impact::GroundHit(context, hit, member, &member).run();
}

}  // namespace qel_game::shared_actor_impact
