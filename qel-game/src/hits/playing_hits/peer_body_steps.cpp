/*
 * Carries out, against the entity store, steps that the route for hits on network peers' bodies
 * asks for: the type's hit sound, the model switch, the hit marks, the push and the damage
 * figures. The helpers shared with the actor families do the calculation, and the code here turns
 * their results into the route's own types. Several answers have more than one empty form, and
 * callers must keep them apart: no answer at all is not the same as an answer without a sound or a
 * modifier.
 */
#include "qel_game/hits/playing_hits/peer_body_steps.hpp"

#include <fmt/format.h>

#include "qel_game/families/common/impact_reaction.hpp"
#include "qel_game/families/common/model_switch_prefix.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/common/shared_actor_impact/ground_hit.hpp"

namespace qel_game::playing_hits {

namespace {

// The style index of a body without a flyer's style: the route ends there.
constexpr std::uint32_t NO_FLYER_STYLE = 2;

// The network request's three words as the impact record's six halves:
// class and kind in the first eight bytes, the entity's handle after them.
world_fx::ImpactReaction impact_record_of(const impact_reaction::ImpactReactionNetworkRequest& request) {
  // The kind is widened before the shift, since a 32-bit value cannot be shifted by 32 places.
  // Class 2 with kind 5 gives 0x0000000500000002.
  return {.value = std::uint64_t{request.request_class} | std::uint64_t{request.request_kind} << 32,
          .word = request.entity_handle};
}

}  // namespace

// Has three levels of emptiness: no record for a type out of range or without collision data, a
// record without a sound entry when the sound word is not known, and a record with a default entry
// when the word is known to be empty.
std::optional<TypeHitRecord> StorePeerBodySteps::type_record(std::uint32_t entity_type) const {
  if (entity_type >= store_.type_metadata.size()) return std::nullopt;
  // Reads through a const view, so the lookup cannot go through the table's writable access.
  const entity_collision_state::EntityTypeRuntimeMetadata& row = std::as_const(store_.type_metadata)[entity_type];
  // A type without collision data keeps the blank row, its topology not known.
  if (!row.topology.is_known()) return std::nullopt;
  // A null pointer means the word is not known, while a pointer to an empty optional means it is
  // known that there is no sound. The two tests below rely on this order, as the second one reads
  // through the pointer.
  const std::optional<std::uint16_t>* sound = row.raw_word_at_0x90.known_value();
  if (sound == nullptr) return TypeHitRecord{};
  if (!*sound) return TypeHitRecord{AcceptedHitSound{}};
  return TypeHitRecord{AcceptedHitSound{.play = true, .sound_id = **sound}};
}

std::optional<PrefixResult> StorePeerBodySteps::model_switch_prefix(entity::Entity& body, std::uint8_t style) {
  // The body is the store's own: the switch finds it by its id.
  const auto cue = model_switch_prefix::apply_model_switch_particle_hit_prefix(store_, body.id, style);
  if (!cue) return std::nullopt;
  PrefixResult result;
  // Only tag 1 carries a sound. With another tag the result is still present but has no sound,
  // which differs from the empty return above.
  if (cue->tag == 1) result.sound = std::pair{cue->sound_id, cue->position_raw};
  return result;
}

void StorePeerBodySteps::mark_hit(entity::Entity& body, std::uint32_t tick) {
  body.hit_model_tag = 0;
  body.checked_hit.last_hit_tick = tick;
}

// Works on a scratch body: the mass comes from the store's entity, while flags, velocity and
// angles come from the caller's body. The moved values go back in the result and are not written
// to the store here, so the caller has to apply them.
ReactionResult StorePeerBodySteps::apply_impact_reaction(const ReactionBody& body, std::uint32_t target,
                                                         std::int32_t impulse,
                                                         const std::array<std::int16_t, 3>& particle_velocity,
                                                         world_fx::WorldFx& fx) {
  const entity::Entity* copy = store_.find_entity(target);
  // A target that is no longer in the store gets the same code as a reaction the helper declines,
  // so the caller has one failure to handle.
  if (copy == nullptr) return {.code = ReactionResult::ZERO_MASS};
  impact_reaction::ImpactReactionBody reacting{.flags = body.flags_a,
                                               .mass = copy->mass,
                                               .velocity_raw = body.velocity_raw,
                                               .heading = body.heading,
                                               .pitch = body.pitch,
                                               .roll = body.roll};
  // Changes the scratch body in place, which is why the result below reads velocity and angles
  // from it only after the call.
  const auto reaction = impact_reaction::apply_impact_reaction(
      reacting, target, impulse, impact_reaction::pack_impact_direction(particle_velocity), fx);
  if (!reaction) return {.code = ReactionResult::ZERO_MASS};
  ReactionResult result{.code = 0,
                        .body = {.flags_a = body.flags_a,
                                 .velocity_raw = reacting.velocity_raw,
                                 .heading = reacting.heading,
                                 .pitch = reacting.pitch,
                                 .roll = reacting.roll}};
  // The reaction may be of another kind, or applied without anything to send; the network record
  // is then left unset.
  if (const auto* applied = std::get_if<impact_reaction::AppliedImpactReaction>(&*reaction);
      applied != nullptr && applied->network_request) {
    result.network = impact_record_of(*applied->network_request);
  }
  return result;
}

std::optional<std::int32_t> StorePeerBodySteps::filtered_damage(const entity::Entity& body,
                                                                const damage::DamagePacket& packet) const {
  // Without a profile there is no figure at all, which is not the same as a damage of 0.
  if (!body.damage_profile) return std::nullopt;
  return packet.filtered_raw_with_ratio(damage::DamageProfile::from_words(*body.damage_profile));
}

std::optional<std::uint32_t> StorePeerBodySteps::held_damage_modifier(const entity::Entity& body) const {
  const std::optional<std::uint32_t>* modifier = body.checked_hit.damage_modifier.known_value();
  // A modifier that is not known counts as 0, whereas one known to be empty is passed on as empty.
  if (modifier == nullptr) return 0;
  return *modifier;
}

bool StorePeerBodySteps::copy_allocation_holds(const entity::Entity&, std::uint64_t) const { return false; }

std::uint32_t StorePeerBodySteps::style_index(const entity::Entity&) const { return NO_FLYER_STYLE; }

CallbackPolicy StorePeerBodySteps::callback_policy(const entity::Entity&, std::uint8_t) const {
  return CallbackPolicy::NoSlot;
}

std::optional<std::string> StorePeerBodySteps::publish_dying(entity::Entity& body) {
  return fmt::format("a peer's Type{} copy's craft dying", body.entity_type);
}

std::optional<std::string> StorePeerBodySteps::reselect(entity::Entity& body, std::uint32_t, world_fx::WorldFx&) {
  return fmt::format("a peer's Type{} copy's craft reselection", body.entity_type);
}

CraftDamage StorePeerBodySteps::apply_craft_damage(entity::EntityManager& store, world_fx::WorldFx&,
                                                   const world_fx::DamageDeliveryRecord& record, std::uint32_t) {
  const entity::Entity* body = store.find_entity(record.target);
  // With no body there is no type number to read, so this text names the step alone.
  if (body == nullptr) return std::string("the copy's craft damage");
  return fmt::format("a peer's Type{} copy's craft damage", body->entity_type);
}

// Finds the follow-up for the state slot an accepted hit selects on this body. The answer is
// either the name of what was missing or a capability; the optional inside is always filled here.
std::variant<std::string, std::optional<world_fx::PrimaryHitCapability>> StorePeerBodySteps::accepted_hit_follow_up(
    const entity::Entity& body) const {
  const auto follow_up = native_ground_actor::impact::state_model_follow_up(
      cache_, body, shared_actor_impact::accepted_hit_state_slot(body));
  // The helper gives a view of the name, and the copy into a string lets the answer own its text.
  if (const auto* missing = std::get_if<std::string_view>(&follow_up)) return std::string(*missing);
  return std::optional(std::get<world_fx::PrimaryHitCapability>(follow_up));
}

}  // namespace qel_game::playing_hits
