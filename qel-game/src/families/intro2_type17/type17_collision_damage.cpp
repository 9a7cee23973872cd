/*
 * Turns a change of velocity into damage, packs it as a delivery and applies that delivery to a
 * follower. The application runs as a chain of gates in phase order, whose errors name the phase
 * that refused, and works out the new buffer and health in locals along the way. When the computed
 * health is zero or less, the death is checked in the same chain. Only after the last gate are
 * buffer, sound, health and death written, in that order; a death that fails at that point is the
 * one error marked as having a committed prefix.
 */
#include "qel_game/families/intro2_type17/type17_collision_damage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "qel_game/hits/damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type17_collision_damage {

namespace {

namespace ecs = entity_collision_state;
namespace sdl = actor_standard_death_live;
using BK = Type17CollisionDamageBlock::Kind;
using Phase = Type17CollisionDamagePhase;
using Error = Type17CollisionDamageError;
using Result = Type17CollisionDamageResult;

constexpr std::uint32_t COLLISION_SOURCE_TYPE = 17;
constexpr std::uint32_t CAPABILITY_FLAGS = 8;
constexpr std::uint32_t SOUND_RATE = 0x10000;
// REMOTE_OWNED and DYING are read from the state word only after the known mask confirms them, so
// an unknown bit is refused instead of passing for a clear one.
constexpr std::uint32_t REMOTE_OWNED = 0x80000000u;
constexpr std::uint32_t CHECKED_DAMAGE = 0x8000;
constexpr std::uint32_t DYING = 0x4000;

std::unexpected<Error> refuse(Phase phase, BK kind, std::string_view name = {}, bool prefix = false) {
  return std::unexpected(Error{{.kind = kind, .name = name}, phase, prefix});
}

// Callers must widen to 64 bits before subtracting. A health of INT32_MIN + 5 less 30 then clamps
// to INT32_MIN, where 32-bit wrapping would give a large positive health.
std::int32_t saturate_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// The type's record keeps no generic-hit sound of its own: the actor must
// carry none either.
constexpr std::optional<std::uint16_t> TYPE_GENERIC_HIT_SOUND = std::nullopt;

const char* kind_name(BK kind) {
  switch (kind) {
    case BK::UnexpectedDelivery: return "UnexpectedDelivery";
    case BK::UnauthenticatedEntity: return "UnauthenticatedEntity";
    case BK::MetadataMismatch: return "MetadataMismatch";
    case BK::RuntimeUnresolved: return "RuntimeUnresolved";
    case BK::RuntimeMismatch: return "RuntimeMismatch";
    case BK::UnsupportedCallback: return "UnsupportedCallback";
    case BK::RemoteOwned: return "RemoteOwned";
    case BK::Death: return "Death";
  }
  return "?";
}

}  // namespace

Type17ImpactDamage type17_impact_damage(const hover::RawVelocity& before, const hover::RawVelocity& after,
                                        std::uint16_t mass) {
  // Three lanes of up to 32768² add up to 3 × 2^30, more than a signed 32-bit sum holds.
  std::int64_t squares = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    // Going through uint16 keeps the low 16 bits of the difference: from 32767 to -32768 is
    // -65535, which becomes 1.
    const auto d = static_cast<std::int16_t>(static_cast<std::uint16_t>(after[k] - before[k]));
    squares += std::int64_t{d} * d;
  }
  // The shift comes before the mass, so squares that sum to less than 128 give no energy at any
  // mass. A change of 40 in one lane at mass 100 gives 1600 >> 7 = 12, then 1200, then 1200 >> 10
  // = 1 damage.
  const std::int64_t energy = (squares >> 7) * mass;
  // Only the reported energy is capped here. The damage is taken from the uncapped value, since
  // the cap would hold it to 4194303.
  const auto stored = static_cast<std::uint32_t>(std::min<std::int64_t>(energy, std::numeric_limits<std::uint32_t>::max()));
  return {stored, saturate_i32(energy >> 10)};
}

checked_damage::DamageDeliveryRecord type17_collision_delivery(std::int32_t damage, std::uint32_t target_id) {
  return {{{1, 0}, {damage, 0}}, COLLISION_SOURCE_TYPE, target_id};
}

std::string debug_text(const Type17CollisionDamageError& e) {
  std::string what = kind_name(e.block.kind);
  if (!e.block.name.empty()) what += fmt::format("(\"{}\")", e.block.name);
  if (e.block.kind == BK::UnsupportedCallback) what += fmt::format(" {{ address: {:#x} }}", e.block.address);
  if (e.block.kind == BK::Death) what += fmt::format("({})", sdl::debug_text(e.block.death));
  return fmt::format("{} in {}{}", what, live_actor_checked_damage::phase_name(e.phase), e.committed_prefix ? ", prefix committed" : "");
}

std::expected<Result, Error> apply_type17_collision_damage(entity::EntityManager& manager,
                                                           const entity::EntityTypeRuntimeMetadata& metadata,
                                                           world_fx::WorldFx& fx,
                                                           const checked_damage::DamageDeliveryRecord& delivery) {
  // 1. and 2. A collision of the follower on itself.
  const damage::DamagePacket& packet = delivery.packet;
  // This precedes the lookup, so a malformed delivery is refused even if its target no longer
  // exists.
  if (packet.channels != std::array<std::int32_t, 2>{1, 0} || packet.amounts_raw[1] != 0 ||
      delivery.source_entity_type_raw != COLLISION_SOURCE_TYPE) {
    return refuse(Phase::Admission, BK::UnexpectedDelivery);
  }
  const std::uint32_t id = delivery.owner_handle;
  entity::Entity* found = manager.find_entity(id);
  // The same empty result is returned when the filter leaves zero damage, so a caller cannot tell
  // the two apart.
  if (found == nullptr) return Result{};
  const entity::Entity& e = *found;
  if (!manager.fresh_level_one_construction || e.live != 1 || e.entity_type != sdl::TYPE17 ||
      !sdl::first_world_follower(e.authored_spawn_index) ||
      !std::ranges::all_of(e.model_slots, [](const auto& m) { return m == sdl::TYPE17_MODEL; }) ||
      e.active_model != sdl::TYPE17_MODEL) {
    return refuse(Phase::Admission, BK::UnauthenticatedEntity);
  }
  if (!std::ranges::all_of(metadata.model_slots, [](std::uint16_t m) { return m == sdl::TYPE17_MODEL; }) ||
      metadata.capability_flags != CAPABILITY_FLAGS || e.capability_flags != CAPABILITY_FLAGS) {
    return refuse(Phase::Admission, BK::MetadataMismatch, "model/capabilities");
  }
  const ecs::RetailStateWord word = e.state_flags;
  // Known and set are tested together: a bit known to be clear is refused with the same
  // RuntimeUnresolved as an unknown one.
  if ((word.known_mask & word.value & CHECKED_DAMAGE) == 0) {
    return refuse(Phase::Admission, BK::RuntimeUnresolved, "admission bit");
  }
  // 3. The profile filter.
  if (!metadata.raw_block_at_0x18) return refuse(Phase::Filter, BK::MetadataMismatch, "damage profile");
  if (!e.damage_profile) return refuse(Phase::Filter, BK::RuntimeUnresolved, "damage profile");
  if (*e.damage_profile != *metadata.raw_block_at_0x18) {
    return refuse(Phase::Filter, BK::RuntimeMismatch, "damage profile");
  }
  const std::int32_t damage = damage::DamageProfile::from_words(*e.damage_profile).filter(packet);
  // Zero leaves before the later gates, so a harmless collision succeeds even on an actor with an
  // unknown buffer or a remote owner.
  if (damage == 0) return Result{};
  // 4. and 5. No modifier, and the actor is ours.
  const auto* modifier = e.checked_hit.damage_modifier.known_value();
  // A null pointer means the value is unknown; a pointer to an empty optional means it is known
  // that there is no modifier. Only the second goes on.
  if (modifier == nullptr) return refuse(Phase::Modifier, BK::RuntimeUnresolved, "callback");
  if (*modifier) {
    return std::unexpected(Error{{.kind = BK::UnsupportedCallback, .address = **modifier}, Phase::Modifier, false});
  }
  if ((word.known_mask & REMOTE_OWNED) == 0) return refuse(Phase::RemoteOwner, BK::RuntimeUnresolved, "remote bit");
  if ((word.value & REMOTE_OWNED) != 0) return refuse(Phase::RemoteOwner, BK::RemoteOwned);
  // 6. to 10., checked before anything is written: the buffer, the dying
  // bit, the sound, the hit callback, the health.
  const auto* buffer = e.shield_state.known_value();
  if (buffer == nullptr) return refuse(Phase::Buffer, BK::RuntimeUnresolved, "pre-health buffer");
  const std::int32_t buffer_before = static_cast<std::int32_t>(*buffer);
  std::int32_t buffer_after = buffer_before;
  std::int32_t to_health = damage;
  // With buffer 20 and damage 30 the buffer falls to 0 and 30 - (20 - 0) = 10 goes on to health;
  // with buffer 50 it falls to 20 and health loses 0. A buffer of zero or less, read as signed,
  // absorbs nothing.
  if (buffer_before > 0) {
    buffer_after = std::max<std::int32_t>(0, saturate_i32(std::int64_t{buffer_before} - damage));
    to_health = saturate_i32(std::int64_t{damage} - (std::int64_t{buffer_before} - buffer_after));
  }
  if ((word.known_mask & DYING) == 0) return refuse(Phase::Dying, BK::RuntimeUnresolved, "dying bit");
  const bool dying = (word.value & DYING) != 0;
  const auto* sound = e.checked_hit.generic_hit_sound.known_value();
  const auto* callback = e.checked_hit.generic_hit_callback.known_value();
  const auto* health = e.health_state.known_value();
  std::int32_t health_after = 0;
  // A dying actor skips the sound, callback and health gates, so those pointers may be null for
  // it. The writes below return for it before using them.
  if (!dying) {
    if (sound == nullptr) return refuse(Phase::HitSound, BK::RuntimeUnresolved, "generic-hit sound");
    if (*sound != TYPE_GENERIC_HIT_SOUND) return refuse(Phase::HitSound, BK::RuntimeMismatch, "generic-hit sound");
    if (callback == nullptr) return refuse(Phase::HitCallback, BK::RuntimeUnresolved, "callback");
    if (*callback) {
      return std::unexpected(
          Error{{.kind = BK::UnsupportedCallback, .address = **callback}, Phase::HitCallback, false});
    }
    if (health == nullptr) return refuse(Phase::Health, BK::RuntimeUnresolved, "health");
    // Health is stored unsigned but read as signed. An actor already at zero or below and not
    // dying counts as lethal here even if the buffer took everything.
    health_after = saturate_i32(std::int64_t{static_cast<std::int32_t>(*health)} - to_health);
    // A lethal collision must be able to die before it hurts.
    if (health_after <= 0) {
      if (e.checked_hit.sound_attachment_state != 0) {
        return refuse(Phase::Death, BK::RuntimeMismatch, "death attachment");
      }
      if (auto surface = sdl::authenticate_fresh_type17_standard_death_surface(e, metadata); !surface) {
        return std::unexpected(Error{{.kind = BK::Death, .death = surface.error()}, Phase::Death, false});
      }
      // The preflight below is not given the manager, so an actor already waiting in the terminal
      // queue has to be caught here.
      if (std::ranges::find(manager.actor_terminal_queue, id) != manager.actor_terminal_queue.end()) {
        return std::unexpected(
            Error{{.kind = BK::Death,
                   .death = {sdl::Type17CommonDyingPublicationError::Kind::DeferredDestroyAlreadyQueued, 0, {}}},
                  Phase::Death,
                  false});
      }
      auto prepared = sdl::preflight_type17_common_dying_publication_after_owner_auth(e, metadata,
                                                                                     e.authored_spawn_index, false);
      if (!prepared) return std::unexpected(Error{{.kind = BK::Death, .death = prepared.error()}, Phase::Death, false});
    }
  }
  // The writes.
  entity::Entity& target = *found;
  Result result{.death = std::nullopt, .filtered_damage = damage, .health_damage = to_health};
  if (buffer_before > 0) target.shield_state = ecs::RetailRuntimeValue<std::uint32_t>::known(
                             static_cast<std::uint32_t>(buffer_after));
  // Health stays as it was, yet health_damage still reports what got past the buffer: buffer 20
  // and damage 30 report 10.
  if (dying) return result;
  if (*sound) fx.queue_networked_positional_sound_raw_at_rate(**sound, target.position_raw(), SOUND_RATE);
  target.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(health_after));
  if (health_after > 0) return result;
  // 11. The standard death.
  auto died = sdl::publish_fresh_level_one_type17_standard_death(manager, id, metadata, fx);
  if (!died) return std::unexpected(Error{{.kind = BK::Death, .death = died.error()}, Phase::Death, true});
  // Another kind of outcome still returns success with `death` empty, so an empty `death` does not
  // prove that the actor has health left.
  if (died->kind == sdl::Type17StandardDeathOutcome::Kind::Published) result.death = died->published;
  return result;
}

}  // namespace qel_game::type17_collision_damage
