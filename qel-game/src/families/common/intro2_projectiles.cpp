/*
 * Turns the shot requests queued on an entity into projectile particles.
 * drain_intro2_projectile_source takes the Zezuvuv list if it has shots, otherwise the first
 * emitter family in the fixed order that has some, and has the muzzles stamped before the drain.
 * For shots queued in native_aim, take_native_shots_into turns the queue into a plan and empties
 * it, and drain_native_shots then makes one particle request per plan entry. A request that does
 * not fit is dropped and reported, while an unresolved state of the shooter stops the whole drain.
 */
#include "qel_game/families/common/intro2_projectiles.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_game/actors/class0_actor/zezuvuv.hpp"
#include "qel_game/world_fx/combat_projectiles.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_projectiles {

namespace {

using entity::Entity;
using shot_request::GenericEmitterAppendRequest;
namespace math = ordinary_type47_shot_math;

// Helps to decide whether the muzzles need stamping. While known_mask lacks this bit the stamping
// reports an error and does not take the value for 0.
constexpr std::uint32_t DETAIL_BIT = 1u << 25;
// Ends up in the remote field of each particle request. The drains below refuse to fire while the
// bit is unknown, because descriptor_request reads the value alone.
constexpr std::uint32_t SUPPRESSION_BIT = 1u << 31;

// A turret's auxiliary shot: its own, method 15, without direction or delay.
bool is_auxiliary_shot(std::uint32_t entity_id, const GenericEmitterAppendRequest& r) {
  // kind and combat must both be exactly 1, while the speed is not compared. A request with
  // another non-zero kind or combat is left to the ordinary check in take_native_shots_into, which
  // drops it.
  return r.source_id == entity_id && r.owner_id == entity_id && r.muzzle == 0 && r.kind == 1 && r.combat == 1 &&
         r.method == 15 && r.direction == std::array<std::int32_t, 3>{} && r.time_offset == 0;
}

bool muzzle_stamped(const Entity& e, std::uint16_t muzzle) {
  // The range test comes first because the value indexes drawn_muzzles; an index of 2 or more
  // counts as not stamped. Only the low bit of stamped is read.
  return muzzle < 2 && (e.drawn_muzzles[muzzle].stamped & 1) != 0;
}

// Written as the tag word of the autobot's shots, in place of the low byte of the entity type.
constexpr std::uint8_t AUTOBOT_TYPE = 64;
constexpr std::uint8_t COMBAT_CLASS = 32;

Intro2ShotDrainError zezuvuv_error(const entity::class0_actor::Class0ActorError& error) {
  return {fmt::format("Zezuvuv({})", entity::class0_actor::debug_text(error))};
}

// The autobot's shots: its whole list is taken out at once and consumed. A
// request the autobot cannot fire is dropped and named (verbose), never
// holding back the ones behind it.
DrainResult drain_zezuvuv_shots(entity::EntityManager& entities, world_fx::WorldFx& fx, const DrainContext& context,
                                std::uint32_t entity_id, const EmitterFamilyTable& families) {
  namespace c0 = entity::class0_actor;
  // Stamping runs before the list is taken out, so an error here leaves the requests queued.
  if (auto stamped = stamp_unstamped_muzzles(entities, fx, context, entity_id, families); !stamped)
    return std::unexpected(Intro2ShotDrainError{fmt::format("TransformPass({})", debug_name(stamped.error()))});
  auto components = c0::zezuvuv_components_mut(entities.class0_runtimes, entity_id);
  if (!components) return std::unexpected(zezuvuv_error(components.error()));
  // The swap leaves the actor with an empty list while the loop works on its own. From here on the
  // requests have left the actor, also when one of the checks below returns an error.
  const std::vector<GenericEmitterAppendRequest> taken = std::exchange((*components)->shots, {});
  const Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(zezuvuv_error({c0::Class0ActorError::Kind::Allocation, {}}));
  if ((e->state_flags.known_mask & SUPPRESSION_BIT) == 0)
    return std::unexpected(zezuvuv_error(c0::Class0ActorError::runtime("Zezuvuv shot suppression bit")));
  // Read once before the loop, so all shots of this drain start from the same shooter velocity.
  const std::uint64_t velocity = e->velocity_raw();
  const std::array<std::int16_t, 3> own_velocity = math::unpack_raw(velocity);
  // Splits a packed position into 16-bit lanes, lowest first: 0x0003'0002'0001 gives {1, 2, 3}.
  // Bits 48 and up are ignored.
  const auto lanes = [](std::uint64_t packed) {
    return std::array<std::uint16_t, 3>{static_cast<std::uint16_t>(packed), static_cast<std::uint16_t>(packed >> 16),
                                        static_cast<std::uint16_t>(packed >> 32)};
  };
  const auto as_autobot_shot = [&](const GenericEmitterAppendRequest& r, std::uint8_t particle_class,
                                   const std::array<std::uint16_t, 3>& position,
                                   const std::array<std::int16_t, 3>& launch) {
    // descriptor_request fills in the shooter's id and type. Both are replaced: the owner by the
    // one the request names, the tag by 64.
    world_fx::DescriptorRequest d = descriptor_request(*e, particle_class, position, launch);
    d.owner_payload = r.owner_id;
    d.tag_word = AUTOBOT_TYPE;
    return d;
  };
  for (std::size_t i = 0; i < taken.size(); ++i) {
    const GenericEmitterAppendRequest& r = taken[i];
    // Without this test muzzle_origin would fall back to the shooter's position and the shot would
    // be fired from there.
    if (r.muzzle >= 2) {
      report_dropped_request(context, entity_id, i, "Zezuvuv muzzle index");
      continue;
    }
    const std::uint64_t origin = muzzle_origin(*e, r.muzzle);
    // A combat request flies with the shooter's own velocity and skips the shot math, so its
    // method, direction and speed play no part.
    if (r.combat != 0) {
      world_fx::materialize_combat_projectile_410b0(fx, as_autobot_shot(r, COMBAT_CLASS, lanes(origin), own_velocity),
                                                    context.surface, context.anim_time);
      continue;
    }
    const bool fires = r.method == 1 || r.method == 20 || r.method == 24 || r.method == 30;
    // The row is looked up before the method is known to fire, so the remainder keeps a method
    // beyond the table from reading outside it. For a method that does not fire, the row is not
    // used.
    const math::ShotMethodRow& row = math::SHOT_METHOD_ROWS[r.method % math::SHOT_METHOD_COUNT];
    const auto solved =
        fires ? math::drain_transient_with_method_row(r, origin, velocity, row.mode, row.default_speed)
              : std::expected<math::Type47TransientDrainSolution, std::uint32_t>(std::unexpected(0u));
    // A method that does not fire and a shot the math cannot solve end here alike, the first
    // through the error value 0 above.
    if (!solved) {
      report_dropped_request(context, entity_id, i, "Zezuvuv shot drain");
      continue;
    }
    fx.materialize_descriptor_particle_request(as_autobot_shot(r, row.particle_class, solved->position, solved->velocity),
                                               context.surface, context.anim_time);
  }
  // Counts the requests taken, dropped ones included: three taken with one dropped returns 3.
  return taken.size();
}

}  // namespace

std::string_view debug_name(MuzzleStampError error) {
  // Indexed by the enum's value, so the names must keep the enum's order, and a new error needs
  // its name here.
  constexpr std::string_view NAMES[] = {"Pass",
                                        "DetailStateUnresolved",
                                        "ModelUnavailable",
                                        "BodyBasisUnresolved",
                                        "SubHRuntimeUnavailable",
                                        "SubMSelectorOwner",
                                        "LiveJointRecord"};
  return NAMES[static_cast<std::size_t>(error)];
}

std::string debug_text(const NativeShotDrainError& error) {
  switch (error.code) {
    case NativeShotDrainCode::EntityUnavailable:
      return "EntityUnavailable";
    case NativeShotDrainCode::RuntimeUnavailable:
      return "RuntimeUnavailable";
    case NativeShotDrainCode::RuntimeContractMismatch:
      return "RuntimeContractMismatch";
    case NativeShotDrainCode::MalformedTransientRequest:
      // Doubled braces print as single ones, so value 2 gives MalformedTransientRequest { index: 2
      // }.
      return fmt::format("MalformedTransientRequest {{ index: {} }}", error.value);
    case NativeShotDrainCode::ShotMath:
      return fmt::format("ShotMath({})", error.value);
    case NativeShotDrainCode::ImpactSuppressionStateUnresolved:
      return "ImpactSuppressionStateUnresolved";
    case NativeShotDrainCode::ActorBirthMethod:
      return "ActorBirthMethod";
  }
  return "EntityUnavailable";
}

void report_dropped_request(const DrainContext& context, std::uint32_t entity_id, std::size_t index,
                            std::string_view why) {
  // Returns before the line is formatted. The text in why has been built by the caller either way.
  if (!context.verbose) return;
  std::fputs(fmt::format("{}{}: dropped shot request {}: {}\n", context.prefix, entity_id, index, why).c_str(), stderr);
}

world_fx::DescriptorRequest descriptor_request(const Entity& shooter, std::uint8_t particle_class,
                                               const std::array<std::uint16_t, 3>& position,
                                               const std::array<std::int16_t, 3>& velocity) {
  world_fx::DescriptorRequest r{};
  r.owner_word = 1;
  r.owner_payload = shooter.id;
  // Only the low byte of the type is kept: 126 stays 126, while 300 would become 44.
  r.tag_word = shooter.entity_type & 0xFF;
  r.x = position[0];
  // y is signed where x and z are passed on unsigned, so a raw 0xFFFF becomes -1.
  r.y = static_cast<std::int16_t>(position[1]);
  r.z = position[2];
  r.vx = velocity[0];
  r.vy = velocity[1];
  r.vz = velocity[2];
  // Reads the value without its known mask, so the caller must first make sure that the bit is
  // known, as both drains here do.
  r.remote = (shooter.state_flags.value & SUPPRESSION_BIT) != 0 ? 1 : 0;
  r.particle_class = particle_class;
  return r;
}

std::uint64_t muzzle_origin(const Entity& shooter, std::uint16_t muzzle) {
  if (muzzle_stamped(shooter, muzzle)) {
    const auto& slot = shooter.drawn_muzzles[muzzle];
    // Packs the slot the way callers unpack a raw position: xy fills the low 32 bits and z goes
    // above them. With xy 0x00020001 and z 3 the result is 0x300020001.
    return std::uint64_t{slot.xy} | std::uint64_t{slot.z} << 32;
  }
  return shooter.position_raw();
}

std::expected<void, MuzzleStampError> stamp_unstamped_muzzles(entity::EntityManager& entities, world_fx::WorldFx& fx,
                                                              const DrainContext& context, std::uint32_t entity_id,
                                                              const EmitterFamilyTable& families) {
  const Entity* e = entities.find_entity(entity_id);
  // A missing entity is not an error here, as there is nothing to stamp. The drains look the
  // entity up themselves and answer for it.
  if (e == nullptr) return {};
  // Tested before the queues are looked at, so an unknown detail bit is an error even for an
  // entity without requests.
  if ((e->state_flags.known_mask & DETAIL_BIT) == 0) return std::unexpected(MuzzleStampError::DetailStateUnresolved);
  // The requests of the families and the autobot go into one list, because the stamping is done
  // for the whole entity and one request that needs it is enough.
  std::vector<GenericEmitterAppendRequest> requests;
  for (std::uint8_t family : EMITTER_FAMILY_ORDER)
    if (const EmitterFamilyDrain* drain = families.find(family)) drain->gather(*e, requests);
  if (const auto* autobot = entity::class0_actor::zezuvuv_components(entities.class0_runtimes, entity_id))
    requests.insert(requests.end(), autobot->shots.begin(), autobot->shots.end());
  if (requests.empty()) return {};
  const bool detail = (e->state_flags.value & DETAIL_BIT) != 0;
  // The gameplay pass marks an entity whose detail bit is set in both words.
  const bool draw_emitter = detail && (e->state_flags.known_mask & DETAIL_BIT) != 0;
  // With the detail bit set, an unstamped muzzle or an index above 1 calls for stamping, with or
  // without network sends. With the bit clear, only network sends can call for it, and then only
  // through a method-0 request whose muzzle is unstamped or above 1. A method-10 request with the
  // bit clear therefore asks for nothing.
  bool needed = false;
  for (const GenericEmitterAppendRequest& r : requests) {
    const bool unstamped = r.muzzle > 1 || !muzzle_stamped(*e, r.muzzle);
    if (!context.network_sends) {
      needed = needed || (detail && unstamped);
    } else if (draw_emitter) {
      needed = needed || unstamped;
    } else if (r.muzzle <= 1) {
      needed = needed || (unstamped && (detail || r.method == 0));
    } else {
      needed = needed || detail || r.method == 0;
    }
  }
  // A missing stamper still counts as success; a shot from an unstamped muzzle then starts at the
  // shooter's position.
  if (!needed || context.stamper == nullptr) return {};
  return context.stamper->stamp(entities, fx, context.anim_time, entity_id);
}

DrainResult drain_intro2_projectile_source(entity::EntityManager& entities, world_fx::WorldFx& fx,
                                           const DrainContext& context, std::uint32_t entity_id,
                                           const EmitterFamilyTable& families) {
  if (const auto* autobot = entity::class0_actor::zezuvuv_components(entities.class0_runtimes, entity_id);
      autobot != nullptr && !autobot->shots.empty())
    return drain_zezuvuv_shots(entities, fx, context, entity_id, families);
  const Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::nullopt;
  // One family is drained per call, the first in the fixed order with queued shots. A later family
  // with shots is not drained in this call.
  std::optional<std::uint8_t> picked;
  for (std::uint8_t family : EMITTER_FAMILY_ORDER) {
    const EmitterFamilyDrain* drain = families.find(family);
    if (drain != nullptr && drain->has_queued_shots(*e)) {
      picked = family;
      break;
    }
  }
  // No value means that there was nothing to drain, which a caller can tell from a drain that ran
  // and returned 0.
  if (!picked) return std::nullopt;
  if (auto stamped = stamp_unstamped_muzzles(entities, fx, context, entity_id, families); !stamped)
    return std::unexpected(Intro2ShotDrainError{fmt::format("TransformPass({})", debug_name(stamped.error()))});
  return drain_emitter_family(entities, fx, context, entity_id, *picked, families);
}

std::expected<std::uint64_t, Intro2ShotDrainError> drain_emitter_family(entity::EntityManager& entities,
                                                                        world_fx::WorldFx& fx,
                                                                        const DrainContext& context,
                                                                        std::uint32_t entity_id, std::uint8_t family,
                                                                        const EmitterFamilyTable& families) {
  const EmitterFamilyDrain* drain = families.find(family);
  // A family without an entry in the table gives 0 shots and not an error.
  if (drain == nullptr) return 0;
  return drain->drain(entities, fx, context, entity_id);
}

std::expected<NativeShotPlan, NativeShotDrainError> take_native_shots(entity::EntityManager& entities,
                                                                      const DrainContext& context,
                                                                      std::uint32_t entity_id,
                                                                      const NativeFamilyShot& shot) {
  // For a caller that wants a plan of its own; the work and the errors are those of
  // take_native_shots_into.
  NativeShotPlan plan;
  if (auto taken = take_native_shots_into(entities, context, entity_id, shot, plan); !taken)
    return std::unexpected(taken.error());
  return plan;
}

std::expected<void, NativeShotDrainError> take_native_shots_into(entity::EntityManager& entities,
                                                                 const DrainContext& context, std::uint32_t entity_id,
                                                                 const NativeFamilyShot& shot, NativeShotPlan& plan) {
  using enum NativeShotDrainCode;
  // Cleared before the first check, so a reused plan does not show the shots of the last drain
  // when an early check fails.
  plan.clear();
  const Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(NativeShotDrainError{EntityUnavailable});
  if (!e->native_aim) return std::unexpected(NativeShotDrainError{RuntimeUnavailable});
  const auto& queue = e->native_aim->shots;
  // An empty queue succeeds before the suppression bit is looked at, so an unknown bit is an error
  // only when there are shots to fire.
  if (queue.empty()) return {};
  if ((e->state_flags.known_mask & SUPPRESSION_BIT) == 0)
    return std::unexpected(NativeShotDrainError{ImpactSuppressionStateUnresolved});
  plan.reserve(queue.size());
  for (std::size_t i = 0; i < queue.size(); ++i) {
    const GenericEmitterAppendRequest& r = queue[i];
    // With an auxiliary class of 0 the family has no such shot. The request then goes on to the
    // check below and is dropped, since its kind and combat are 1.
    if (shot.auxiliary_class != 0 && is_auxiliary_shot(entity_id, r)) {
      const std::uint64_t origin = muzzle_origin(*e, 0);
      const std::uint64_t velocity = e->velocity_raw();
      math::Type47TransientDrainSolution at{};
      // Lane c sits at bits 16c to 16c + 15. The velocity is cut to 16 bits first and then read as
      // signed, so 0xFFFE becomes -2.
      for (unsigned c = 0; c < 3; ++c) {
        at.position[c] = static_cast<std::uint16_t>(origin >> (16 * c));
        at.velocity[c] = static_cast<std::int16_t>(static_cast<std::uint16_t>(velocity >> (16 * c)));
      }
      plan.emplace_back(at, shot.auxiliary_class);
      continue;
    }
    // An ordinary shot has to match the family field by field. With a request_speed of 2,000, a
    // request at 1,999 is dropped and the loop goes on with the next one.
    if (r.source_id != entity_id || r.owner_id != entity_id || r.muzzle != 0 || r.kind != 0 || r.combat != 0 ||
        r.method != shot.method || r.speed != shot.request_speed) {
      report_dropped_request(context, entity_id, i,
                             debug_text({MalformedTransientRequest, static_cast<std::uint32_t>(i)}));
      continue;
    }
    const auto solved =
        math::drain_transient_with_method_row(r, muzzle_origin(*e, 0), e->velocity_raw(), shot.mode, shot.default_speed);
    if (!solved) {
      report_dropped_request(context, entity_id, i, debug_text({ShotMath, solved.error()}));
      continue;
    }
    plan.emplace_back(*solved, shot.particle_class);
  }
  // The queue is emptied only now that the whole plan stands, so the errors above leave it
  // untouched. Dropped requests go with the rest and are not tried again. The new lookup gives a
  // pointer that may be written through.
  Entity* taken = entities.find_entity(entity_id);
  if (taken == nullptr) return std::unexpected(NativeShotDrainError{EntityUnavailable});
  if (!taken->native_aim) return std::unexpected(NativeShotDrainError{RuntimeUnavailable});
  taken->native_aim->shots.clear();
  return {};
}

std::expected<std::uint64_t, NativeShotDrainError> drain_native_shots(entity::EntityManager& entities,
                                                                      world_fx::WorldFx& fx, const DrainContext& context,
                                                                      std::uint32_t entity_id,
                                                                      const NativeFamilyShot& shot) {
  // The plan's room is kept from one drain to the next; a drain runs to its
  // end before another starts.
  thread_local NativeShotPlan plan;
  if (auto taken = take_native_shots_into(entities, context, entity_id, shot, plan); !taken)
    return std::unexpected(taken.error());
  // Covers an empty queue as well as one whose requests were all dropped.
  if (plan.empty()) return 0;
  // Used without a null test: a non-empty plan means that the take above succeeded, and it ends by
  // finding this same entity.
  const Entity* taken = entities.find_entity(entity_id);
  for (const auto& [s, particle_class] : plan) {
    const auto request = descriptor_request(*taken, particle_class, s.position, s.velocity);
    // The choice holds for the whole plan, auxiliary shots included.
    if (shot.combat_projectile) {
      world_fx::materialize_combat_projectile_410b0(fx, request, context.surface, context.anim_time);
    } else {
      fx.materialize_descriptor_particle_request(request, context.surface, context.anim_time);
    }
  }
  // Counts the shots passed on and not the requests taken, unlike the autobot drain: three queued
  // with one dropped returns 2.
  return plan.size();
}

}  // namespace qel_game::intro2_projectiles
