/*
 * Routes a damage packet and its ratio to the player's path, to the native actor path, or to
 * live-actor checked damage when the target carries a fish record. The hit rules' override enters
 * at the routing function, which builds one request and either hands it to the player path or
 * passes it on to the actor function. There the scheduler may refuse the change before any damage
 * is applied. A fish that dies is published through the continuation and retired before the result
 * goes back to the caller.
 */
#include "qel_game/families/common/attached_particle_damage.hpp"

#include "qel_game/hits/checked_damage.hpp"

namespace qel_game::attached_particle_damage {

namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;
using Block = AttachedParticleDamageBlock;

namespace {

constexpr std::uint16_t PRECOMPUTED_DAMAGE_MODE = 2;

// The native gate: whether the scheduler must let the actor be changed first.
bool native_gate_applies(const entity::EntityManager& store, const lacd::LiveActorDamageRequest& request) {
  // Tested before the target is looked up, so a request in this mode passes the gate even when its
  // packet filters to zero.
  if (request.damage_mode == PRECOMPUTED_DAMAGE_MODE) return true;
  const entity::Entity* target = store.find_entity(request.target_id);
  if (target == nullptr) return false;
  const entity_collision_state::RetailStateWord& state = target->state_flags;
  // A bit outside the known mask counts as clear, so an actor whose checked-damage bit is unknown
  // skips the gate.
  if ((state.value & state.known_mask & lacd::CHECKED_DAMAGE_STATE_BIT) == 0) return false;
  if (!target->damage_profile) return false;
  const damage::DamageProfile profile = damage::DamageProfile::from_words(*target->damage_profile);
  // Only damage left after the profile and the ratio counts: a packet that filters to zero changes
  // nothing that needs the scheduler's consent.
  return checked_damage::apply_damage_ratio(request.packet.filtered_raw_with_ratio(profile), request.ratio_numerator,
                                            request.ratio_denominator) != 0;
}

bool fish_died(const std::optional<dc::PublishedDeath>& published) {
  return published == dc::PublishedDeath::ExplodingFish || published == dc::PublishedDeath::SharedFish;
}

}  // namespace

// Works on the `target_id` stored in the continuation and ignores the death request, so both that
// field and `publishers` must be set before the damage call. A target no longer in the store takes
// the shared fish death.
dc::DeathResult AttachedFishContinuation::operator()(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                     lacd::LiveActorDamageRequest* request,
                                                     const lacd::LiveActorDeathRequest&) {
  const entity::Entity* target = store.find_entity(target_id);
  player_feedback::PlayerFeedbackRecord* feedback = request != nullptr ? request->player_feedback : nullptr;
  if (target != nullptr && dc::is_exploding_fish_type(target->entity_type)) {
    auto ran = publishers->run_exploding_fish_death(store, fx, target_id, pieces, feedback);
    if (!ran) return std::unexpected(dc::DeathContinuationBlock{std::move(ran.error())});
    return lacd::LiveActorDeathResult<dc::PublishedDeath>{*ran, dc::PublishedDeath::ExplodingFish};
  }
  auto ran = publishers->begin_shared_fish_standard_death(store, fx, target_id);
  if (!ran) return std::unexpected(dc::DeathContinuationBlock{std::move(ran.error())});
  return lacd::LiveActorDeathResult<dc::PublishedDeath>{*ran, dc::PublishedDeath::SharedFish};
}

AttachedDamageResult apply_scaled_checked_damage(AttachedParticleDamageContext& context, std::uint32_t target,
                                                 const damage::DamagePacket& packet, std::uint32_t source_type,
                                                 std::uint32_t source_id, std::uint16_t ratio_numerator,
                                                 std::uint16_t ratio_denominator) {
  // Mode 0 leaves the gate to judge the packet by its filtered amount.
  lacd::LiveActorDamageRequest request{.packet = packet,
                                       .source_type = source_type,
                                       .source_id = source_id,
                                       .target_id = target,
                                       .ratio_numerator = ratio_numerator,
                                       .ratio_denominator = ratio_denominator,
                                       .damage_mode = 0};
  const std::optional<std::uint32_t> player = context.store.player_id;
  // A player id with no entity in the store falls through to the actor function, where the missing
  // target ends on the native path.
  if (player && *player == target && context.store.find_entity(target) != nullptr) {
    if (!context.playing_world) return std::unexpected(Block{Block::Kind::PlayerHullUnavailable});
    if (context.player_extra_lives_unavailable) return std::unexpected(Block{Block::Kind::PlayerExtraLivesUnavailable});
    return context.paths.player_checked_damage(context.store, context.fx, request);
  }
  return apply_actor_damage(context, request);
}

// Takes the request by value, so the feedback fields filled in below stay out of the caller's
// copy.
AttachedDamageResult apply_actor_damage(AttachedParticleDamageContext& context, lacd::LiveActorDamageRequest request) {
  if (native_gate_applies(context.store, request)) {
    if (auto refused = context.paths.prepare_native_actor_damage_mutation(context.store, request.target_id)) {
      return std::unexpected(Block{Block::Kind::Native, *refused});
    }
  }
  // Looked up only after the scheduler's step, which receives the store as mutable. The fish
  // record decides the path, not the entity type.
  entity::Entity* target = context.store.find_entity(request.target_id);
  if (target == nullptr || !target->fish) {
    return context.paths.native_actor_checked_damage(context.store, context.fx, request, context.playing_world);
  }
  request.player_feedback = context.player_feedback;
  request.feedback_value = context.feedback_value;
  AttachedFishContinuation continuation;
  continuation.publishers = &context.publishers;
  continuation.target_id = request.target_id;
  auto result = lacd::apply_live_actor_checked_damage(context.store, context.fx, request, continuation);
  // Refers into `result`, whose error carries a publication too: a death can be published even
  // though the call then fails.
  const std::optional<dc::PublishedDeath>& published =
      result ? result->death_publication : result.error().death_publication;
  // Must come before the failure return below, or a fish whose death was published by a failing
  // call would never be retired here.
  if (fish_died(published)) context.paths.retire_shared_fish(context.store, request.target_id);
  if (!result) {
    if (result.error().committed_prefix) {
      // Found again rather than through `target`, since the death and the retirement may have
      // changed the store. Only a failure that had already committed something marks the fish; an
      // earlier one leaves `hit_mark` alone.
      if (entity::Entity* fish = context.store.find_entity(request.target_id); fish != nullptr && fish->fish) {
        fish->fish->hit_mark = 1;
      }
    }
    return std::unexpected(Block{Block::Kind::Fish, static_cast<std::uint32_t>(result.error().phase)});
  }
  return AttachedDamageOutcome{AttachedDamageOutcome::Path::Fish, result->filtered_damage_raw};
}

std::optional<AttachedParticleDamageBlock> AttachedParticleHitRules::apply_scaled_checked_damage(
    std::uint32_t target, const damage::DamagePacket& packet, std::int32_t source_entity_type, std::uint32_t emitter,
    std::uint16_t numerator, std::uint16_t denominator) {
  // The qualified name is needed: inside this method the plain name would find the method itself.
  // On success the path and value are dropped, and an empty optional means the damage was
  // delivered.
  const AttachedDamageResult result = attached_particle_damage::apply_scaled_checked_damage(
      context_, target, packet, static_cast<std::uint32_t>(source_entity_type), emitter, numerator, denominator);
  if (!result) return result.error();
  return std::nullopt;
}

}  // namespace qel_game::attached_particle_damage
