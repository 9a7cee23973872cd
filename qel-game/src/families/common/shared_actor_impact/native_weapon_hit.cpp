/*
 * Resolves a particle hit on an entity weapon such as a grenade or rocket, ending in either an
 * applied damage result or a blocked outcome with a reason. A run of checks on the weapon's
 * identity, custody and current style comes first, then the model switch, and only then sound,
 * knock-back, damage and feedback. The model switch is the dividing line: a block reported after
 * it is marked committed. The hit logic asks a services object for its checks and effects, and the
 * shipped services answer from the context's store, scheduler and caches.
 */
#include "qel_game/families/common/shared_actor_impact/native_weapon_hit.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/native_entity_weapons/contact.hpp"
#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/projectile_sweep.hpp"

namespace qel_game::shared_actor_impact {

namespace {

namespace ngi = native_ground_actor::impact;
using WeaponOutcome = EntityWeaponHitOutcome;

// Frame used by audit_style when no style is active. It is non-zero but appears in neither
// entity_weapon_identity nor explosion_policy_frame, so a weapon without an active style is
// refused.
constexpr std::uint32_t WEAPON_NO_ACTIVE_STYLE_FRAME = 0x4C74F8;

// Handles one hit and is meant for a single run(), since committed_ is never reset. It keeps
// references to the context, hit and services, so all three must outlive it.
class WeaponHit {
 public:
  WeaponHit(const PlayingActorHitContext& context, const world_fx::ParticleEntityImpact& hit,
            EntityWeaponHitServices& services)
      : c_(context), hit_(hit), s_(services), id_(hit.target) {}

  WeaponOutcome run() {
    const Provenance provenance = damage_provenance(hit_);
    if (std::holds_alternative<ProvenanceFailed>(provenance)) return refuse("particle provenance");
    const entity::Entity& weapon = actor();
    const std::optional<EntityWeaponKind> kind = s_.kind(weapon);
    // The weapon record must name the struck entity as its owner, and the entity type must agree
    // with the kind; a Rocket, for example, must have type 42.
    if (!weapon.entity_weapon || weapon.entity_weapon->owner_id != id_ || !kind ||
        weapon.entity_type != entity_weapon_identity(*kind).entity_type) {
      return refuse("native weapon allocation");
    }
    if (!s_.allocation_authenticates(c_, id_)) return refuse("native weapon allocation");
    const ngi::GroundMetadata metadata = s_.metadata(c_, *kind);
    if (metadata.state != ngi::GroundMetadata::State::Passed) return refuse("metadata");
    const bool terminal = s_.finished_terminal_hit(c_, id_);
    // A weapon passes either as a finished terminal hit or as one still in unfinished custody, the
    // second being asked only when the first fails. A parked actor is refused in both cases.
    if ((!terminal && !s_.unfinished_custody(c_, id_)) || c_.scheduler.is_parked(id_)) {
      return refuse("unfinished actor custody");
    }
    // Runs before the model switch so that an unrecognised style is refused while the hit is still
    // uncommitted.
    if (auto refused = audit_style(*kind, terminal)) return refuse(*refused);
    const bool static_route = world_fx::particle_uses_static_route_entity_hit(hit_.source_class);
    const auto* delivered = std::get_if<DeliveredDamage>(&provenance);
    if (refused_as_peers(provenance, weapon)) return refuse("network impact");

    const ModelSwitchStyle style = model_switch_style(hit_.source_class);
    if (!ngi::switch_model_or_stamp(c_.fx, c_.store, id_, c_.stamp, style,
                                    [&] { return s_.model_switch(c_, id_, style); })) {
      return refuse("model-switch prefix");
    }
    // Set only once the switch or stamp has succeeded, so a failed prefix still reports
    // uncommitted. Every later refusal carries true, both to the parking call and to the caller.
    committed_ = true;
    // The static route queues its sound here, ahead of damage and even when no damage is
    // delivered. Other routes get theirs from feedback() afterwards, so one hit does not sound
    // twice.
    if (static_route) {
      if (!state_bits_known(actor(), HIT_DYING_BIT)) return refuse("state bits");
      if (auto refused = accepted_hit_sound(metadata)) return refuse(*refused);
    }
    if (delivered == nullptr) return WeaponOutcome::applied({});

    // Knock-back precedes damage, so a hit blocked by the damage step has already been through it.
    if (auto refused = knock_back(*delivered, static_route)) return refuse(*refused);
    auto request = hit_damage_request(c_.player_feedback, c_.stamp, *delivered, id_);
    ngi::GroundDamageResult damaged = s_.checked_damage(c_, request);
    if (!damaged) {
      return block({.kind = EntityWeaponBlock::Kind::Damage, .damage = std::move(damaged.error())});
    }
    // Feedback needs damage left after filtering: a hit reduced to 0 is still applied, but without
    // sound or follow-up.
    if (!static_route && style == ModelSwitchStyle::None && damaged->filtered_damage_raw != 0) {
      if (auto refused = feedback(metadata)) return refuse(*refused);
    }
    return WeaponOutcome::applied(*damaged);
  }

 private:
  // Looks the entity up again on each call, so steps after the model switch do not rely on the
  // reference taken at the start of run().
  entity::Entity& actor() { return struck_actor(c_.store, id_); }

  WeaponOutcome refuse(std::string_view text) { return block(EntityWeaponBlock::of_runtime(text)); }
  // Every failure in run() ends here, so parking and the committed flag in the outcome always
  // agree.
  WeaponOutcome block(EntityWeaponBlock reason) {
    park_committed_refusal(c_.scheduler, c_.store, id_, committed_);
    return WeaponOutcome::blocked(std::move(reason), committed_);
  }

  // Returns nothing when the style is accepted, otherwise the refusal text. A terminal weapon must
  // be on the frame of its explosion policy, so policy 1 needs 0x4C71E0; other weapons must be on
  // a frame listed for their kind.
  std::optional<std::string_view> audit_style(EntityWeaponKind kind, bool terminal) {
    const entity::Entity& e = actor();
    const auto* context = e.behavior_context.known_value();
    if (context == nullptr || !context->has_value()) return "current style";
    const entity_behavior::BehaviorStyle* active = (*context)->active_style.audited();
    const std::uint32_t frame = active != nullptr ? active->frame_address : WEAPON_NO_ACTIVE_STYLE_FRAME;
    if (terminal) {
      const std::optional<std::uint8_t> policy = s_.explosion_policy(c_, id_);
      if (!policy) return "terminal source";
      if (explosion_policy_frame(*policy) == frame) return std::nullopt;
      return "unaudited style hit hook";
    }
    const auto frames = entity_weapon_identity(kind).frames;
    // Single-frame kinds pad their list with 0, so without the zero test a frame of 0 would match
    // the padding, as in Rocket's {0x4C81A0, 0}.
    if (frame != 0 && std::ranges::find(frames, frame) != frames.end()) return std::nullopt;
    return "unaudited style hit hook";
  }

  // The type's accepted-hit sound, unless the weapon is dying.
  std::optional<std::string_view> accepted_hit_sound(const ngi::GroundMetadata& metadata) {
    const entity::Entity& e = actor();
    if (state_bit_set(e, HIT_DYING_BIT)) return std::nullopt;
    const auto* sound = metadata.accepted_hit_sound.known_value();
    // An unknown sound is a refusal, whereas a sound known to be absent succeeds silently.
    if (sound == nullptr) return "accepted-hit sound";
    if (*sound) c_.fx.queue_fixed_positional_sound_raw(**sound, e.position_raw());
    return std::nullopt;
  }

  std::optional<std::string_view> knock_back(const DeliveredDamage& delivered, bool static_route) {
    return knock_back_reacting_actor(actor(), impact_strength(delivered.packet, static_route), hit_.velocity_raw,
                                     c_.fx);
  }

  std::optional<std::string_view> feedback(const ngi::GroundMetadata& metadata) {
    const entity::Entity& e = actor();
    if (!state_bits_known(e, ACCEPTED_HIT_FEEDBACK_BITS)) {
      return "state bits";
    }
    if (auto refused = accepted_hit_sound(metadata)) return refused;
    // Only weapons with this capability bit go on to the follow-up: flags of 12 include it, flags
    // of 7 stop after the sound.
    if ((e.capability_flags & 8) == 0) return std::nullopt;
    return emit_accepted_hit_follow_up(c_.fx, s_.accepted_hit_follow_up(c_, e, accepted_hit_state_slot(e)));
  }

  const PlayingActorHitContext& c_;
  const world_fx::ParticleEntityImpact& hit_;
  EntityWeaponHitServices& s_;
  std::uint32_t id_;
  bool committed_ = false;
};

}  // namespace

// Gives the entity type and accepted style frames for a kind, with 0 filling an unused frame slot.
// Grenade and DepthCharge share one identity.
EntityWeaponIdentity entity_weapon_identity(EntityWeaponKind kind) {
  switch (kind) {
    case EntityWeaponKind::Grenade:
    case EntityWeaponKind::DepthCharge:
      return {59, {0x4C8350, 0}};
    case EntityWeaponKind::Rocket:
      return {42, {0x4C81A0, 0}};
    case EntityWeaponKind::Meteor:
      return {34, {0x4C7858, 0}};
    case EntityWeaponKind::ProximityMine:
      return {48, {0x4C8548, 0x4C8590}};
    case EntityWeaponKind::GuidedMissile:
      return {45, {0x4C81E8, 0}};
  }
  return {};
}

// An unlisted policy yields no value, which compares unequal to any frame and so makes audit_style
// refuse.
std::optional<std::uint32_t> explosion_policy_frame(std::uint8_t policy) {
  switch (policy) {
    case 0:
      return 0x4C7150;
    case 1:
      return 0x4C71E0;
    case 2:
      return 0x4C7198;
    default:
      return std::nullopt;
  }
}

std::optional<EntityWeaponKind> ShippedEntityWeaponHitServices::kind(const entity::Entity& weapon) const {
  if (!weapon.entity_weapon) return std::nullopt;
  return native_entity_weapons::entity_weapon_kind(weapon.entity_weapon->weapon_class);
}

bool ShippedEntityWeaponHitServices::allocation_authenticates(const PlayingActorHitContext& context,
                                                              std::uint32_t id) const {
  return class49_death::allocation_authenticates(context.store, id);
}

native_ground_actor::impact::GroundMetadata ShippedEntityWeaponHitServices::metadata(
    const PlayingActorHitContext& context, EntityWeaponKind kind) const {
  using State = ngi::GroundMetadata::State;
  const std::uint32_t type = entity_weapon_identity(kind).entity_type;
  const auto& rows = context.store.type_metadata;
  // The type is used as an index, so 42 rows cover types 0 to 41 and a Rocket, type 42, is
  // reported as Missing.
  if (rows.size() <= type) return {.state = State::Missing};
  if (!native_entity_weapons::weapon_metadata_authenticates(kind, rows[type])) return {.state = State::CheckFailed};
  ngi::GroundMetadata row;
  // The sound comes from the struck entity named by struck_id_, not from the type's row; if that
  // entity is not found, the field keeps its default.
  if (const entity::Entity* struck = context.store.find_entity(struck_id_)) {
    row.accepted_hit_sound = struck->checked_hit.accepted_hit_sound;
  }
  return row;
}

bool ShippedEntityWeaponHitServices::finished_terminal_hit(const PlayingActorHitContext& context,
                                                           std::uint32_t id) const {
  return class49_death::finished_terminal_hit_authenticates(context.store, id);
}

bool ShippedEntityWeaponHitServices::unfinished_custody(const PlayingActorHitContext& context, std::uint32_t id) const {
  const entity::Entity* weapon = context.store.find_entity(id);
  // A weapon holding a receipt does not count as unfinished, so it can pass run() only through the
  // terminal check.
  if (weapon == nullptr || weapon->class49_receipt) return false;
  return native_entity_weapons::contact::shipped_weapon_contact_checks()
      .scheduler_owner(context.scheduler.owners, context.store, id)
      .has_value();
}

std::optional<std::uint8_t> ShippedEntityWeaponHitServices::explosion_policy(const PlayingActorHitContext& context,
                                                                            std::uint32_t id) const {
  const entity::Entity* weapon = context.store.find_entity(id);
  if (weapon == nullptr) return std::nullopt;
  const auto profile = class49_death::source_profile(context.store, *weapon);
  if (!profile) return std::nullopt;
  return profile->policy();
}

native_ground_actor::impact::ModelSwitchAnswer ShippedEntityWeaponHitServices::model_switch(
    const PlayingActorHitContext& context, std::uint32_t id, ModelSwitchStyle style) {
  return ngi::switch_actor_model(context.store, id, style);
}

native_ground_actor::impact::GroundDamageResult ShippedEntityWeaponHitServices::checked_damage(
    const PlayingActorHitContext& context, live_actor_checked_damage::LiveActorDamageRequest& request) {
  // The continuation carries the address of context.publishers, so the context must stay alive
  // while it is in use.
  return publishing_checked_damage(
      context.store, context.fx, request,
      death_continuations::StandardExplodingContinuation{{&context.publishers, request.target_id}});
}

std::variant<std::string_view, world_fx::PrimaryHitCapability> ShippedEntityWeaponHitServices::accepted_hit_follow_up(
    const PlayingActorHitContext& context, const entity::Entity& weapon, unsigned state_slot) const {
  return ngi::state_model_follow_up(context.cache, weapon, state_slot);
}

EntityWeaponHitOutcome apply_native_weapon_particle_hit(const PlayingActorHitContext& context,
                                                        const world_fx::ParticleEntityImpact& hit,
                                                        EntityWeaponHitServices& services) {
  return WeaponHit(context, hit, services).run();
}

}  // namespace qel_game::shared_actor_impact
