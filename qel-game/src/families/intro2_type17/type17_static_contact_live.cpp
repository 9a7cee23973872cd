/*
 * Takes one follower through a static contact in three stages: checks that may refuse it, a scan
 * that may find nothing, then the changes to the follower and the struck object. A missing or
 * unexpected value gives Blocked with a reason, while a known state that takes no part gives
 * Ineligible. The refusals before the steering come ahead of the follower's push and the damage
 * calls; later ones undo nothing. The velocity change measured by the push yields a single damage
 * figure, which goes to the object first and then to the follower.
 */
#include "qel_game/families/intro2_type17/type17_static_contact_live.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/contact.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::type17_static_contact_live {

namespace {

namespace ngc = native_ground_actor::contact;
namespace sdl = actor_standard_death_live;
using FollowContactOutcome = Type17FollowStaticContactOutcome;
using FollowContactBlock = Type17FollowStaticContactBlock;
using FollowBlockKind = Type17FollowStaticContactBlock::Kind;

namespace contact_words = intro2_type17::contact;

FollowContactOutcome follow_blocked(FollowContactBlock block) {
  return {.kind = FollowContactOutcome::Kind::Blocked, .reason = std::move(block)};
}
// The name is kept as a view, not copied, so callers must pass text that outlives the outcome; the
// string literals used here do.
FollowContactOutcome follow_refused(FollowBlockKind kind, std::string_view name = {}) {
  return follow_blocked({.kind = kind, .name = name});
}
FollowContactOutcome follow_contact_refused(ngc::NativeGroundContactBlock block) {
  return follow_blocked({.kind = FollowBlockKind::Contact, .contact = std::move(block)});
}

// Keeps the bit pattern of each signed word, so a velocity of -1 is recorded as 65535.
std::array<std::uint16_t, 3> follow_words(const std::array<std::int16_t, 3>& w) {
  return {static_cast<std::uint16_t>(w[0]), static_cast<std::uint16_t>(w[1]), static_cast<std::uint16_t>(w[2])};
}

}  // namespace

FollowContactOutcome resolve_type17_follow_static_contact(entity::EntityManager& manager,
                                                          const Type17FollowBeaconsFollowingOwner& owner,
                                                          const entity::EntityTypeRuntimeMetadata& metadata,
                                                          const Type17FollowContactWorld& world) {
  // 1. A first-world follower its owner still fits.
  if (!manager.fresh_level_one_construction) return follow_refused(FollowBlockKind::NotFirstWorldFollower, "world flag");
  entity::Entity* actor = manager.find_entity(owner.entity_id);
  if (actor == nullptr) return follow_refused(FollowBlockKind::TargetMissing);
  // Runs before the task lookup further down, which relies on the owner's primary task id.
  if (auto valid = type17_follow_beacons_live::validate_following_owner(owner, *actor, metadata); !valid) {
    return follow_blocked({.kind = FollowBlockKind::Following, .validation = valid.error()});
  }
  if (!sdl::first_world_follower(actor->authored_spawn_index)) {
    return follow_refused(FollowBlockKind::NotFirstWorldFollower, "authored spawn index");
  }
  // One differing slot refuses the follower, even if its state bits would select another slot.
  if (!std::ranges::all_of(actor->model_slots, [](const auto& m) { return m == sdl::TYPE17_MODEL; })) {
    return follow_refused(FollowBlockKind::NotFirstWorldFollower, "model slots");
  }

  // 2.-4. Its active model, whether it takes part this frame, the scan.
  const entity::RetailStateWord state = actor->state_flags;
  // Both selector bits must be known before they are read, or an unknown bit would count as clear
  // and pick the wrong slot.
  if ((state.known_mask & contact_words::MODEL_STATE_BITS) != contact_words::MODEL_STATE_BITS) {
    return follow_refused(FollowBlockKind::Runtime, "active model selector");
  }
  // The two bits form an index from 0 to 3: 0x4000 adds 1 and 0x2000 adds 2, so a state holding
  // 0x6000 picks slot 3 and one holding only 0x2000 picks slot 2.
  const std::size_t slot = ((state.value & 0x4000) != 0 ? 1 : 0) + ((state.value & 0x2000) != 0 ? 2 : 0);
  const std::optional<std::uint16_t> model_number = actor->model_slots[slot];
  if (!model_number) return follow_refused(FollowBlockKind::Runtime, "active model");
  const qel_formats::models::ModelEntry* model = world.cache.global_model(*model_number);
  if (model == nullptr) return follow_blocked({.kind = FollowBlockKind::MissingGlobalModel, .model = *model_number});
  // A model without a radius ends the pass before the scan gate is looked at, so an unknown gate
  // does not block such a follower.
  if (model->collision_radius == 0) return {.kind = FollowContactOutcome::Kind::Ineligible};
  const std::uint32_t* gate = actor->subject_scan_gate.known_value();
  // Unknown bits or an unknown gate block the contact; only fully known values may go on to decide
  // that the follower is ineligible.
  if ((state.known_mask & contact_words::SCAN_STATE_MASK) != contact_words::SCAN_STATE_MASK || gate == nullptr) {
    return follow_refused(FollowBlockKind::Runtime, "static scan eligibility");
  }
  // The masked bits must equal the ready pattern exactly, so a wrongly set bit excludes the
  // follower just as a missing one does.
  if ((state.value & contact_words::SCAN_STATE_MASK) != contact_words::SCAN_STATE_READY || *gate != 0) {
    return {.kind = FollowContactOutcome::Kind::Ineligible};
  }
  if (!actor->body_basis) return follow_refused(FollowBlockKind::Runtime, "physical body basis");
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  if (level == nullptr || !level->level.terrain) return follow_refused(FollowBlockKind::Runtime, "current terrain");
  const auto* objects = static_terrain_burn::newest_object_records(world.cache);
  if (objects == nullptr) return follow_refused(FollowBlockKind::Runtime, "terrain object table");
  const auto scanned =
      ngc::scan_body_static_contact(world.cache, world.presentation_time, *actor, *model, *level->level.terrain, *objects);
  // The scan result has two layers: an outer failure blocks with the scan's error, and an empty
  // inner value is an ordinary miss.
  if (!scanned) return follow_contact_refused({ngc::contact_block::Scan{scanned.error()}});
  if (!*scanned) return {.kind = FollowContactOutcome::Kind::Miss};
  const ngc::StaticModelContact& contact = **scanned;

  // 5. The type's record, the static policy, the following task and the drive.
  if (world.cache.global_entity_type(sdl::TYPE17) == nullptr) return follow_refused(FollowBlockKind::Runtime, "type record");
  // These checks follow the scan, so a miss is reported as a miss even when the flags or the task
  // would have been refused. They precede the steering, so a refusal here leaves the heading and
  // velocity unpushed.
  const std::uint32_t* defaults = actor->effective_flags.known_value();
  if (actor->capability_flags != contact_words::CAPABILITY_FLAGS || defaults == nullptr ||
      *defaults != contact_words::DEFAULT_STATE_FLAGS) {
    return follow_refused(FollowBlockKind::Runtime, "static callback policy");
  }
  const auto* wrapper = actor->actor_tasks.wrappers().find(owner.primary_task_id);
  // A task still inside its callback is refused before the steering below can touch the following.
  if (wrapper == nullptr || wrapper->flags.in_callback) {
    return follow_refused(FollowBlockKind::Runtime, "task callback still active");
  }
  if (!wrapper->state || wrapper->state->family() != actor_task_dispatcher::ActorTaskRuntimeFamily::FollowBeaconsFollowing) {
    return follow_refused(FollowBlockKind::Runtime, "Following task");
  }
  if (entity::sub_a_phase_of(actor->propulsion_runtime) > entity::sub_a_phase::UNCONSTRUCTED) {
    return follow_refused(FollowBlockKind::Runtime, "Sub-A runtime");
  }

  // 6.-7. The following turned away, the follower pushed back.
  intro2_type17::contact::steer_type17_primary_away(*actor, world.fx.random);
  const ngc::StaticContactResponse response = ngc::respond_to_static_contact(*actor, contact);
  ngc::NativeGroundContactApplied applied{.contact = contact,
                                          .position_before_raw = follow_words(response.position_before),
                                          .position_after_raw = follow_words(response.position_after),
                                          .velocity_before_raw = follow_words(response.velocity_before),
                                          .velocity_after_raw = follow_words(response.velocity_after)};
  // Reads the actor's state again instead of the copy taken before the scan. A refusal here keeps
  // the steering and the push, but its outcome carries no contact record.
  if ((actor->state_flags.known_mask & contact_words::REMOTE_OWNED) == 0) {
    return follow_refused(FollowBlockKind::Runtime, "post-response remote state");
  }

  // 8.-9. A peer's follower takes no damage here; otherwise the impact
  // reaches the object.
  const FollowContactOutcome pushed{.kind = FollowContactOutcome::Kind::Applied, .applied = applied};
  // The record returned here was copied before the impact was stored, so it shows the push without
  // an impact figure.
  if ((actor->state_flags.value & contact_words::REMOTE_OWNED) != 0) return pushed;
  const std::int32_t damage = ngc::impact_damage_raw(response.velocity_before, response.velocity_after, actor->mass);
  applied.impact_raw = damage;
  // With zero damage neither the object nor the follower is damaged; the outcome has a contact
  // record but no damage result, so its death() is null.
  if (damage == 0) return {.kind = FollowContactOutcome::Kind::Applied, .applied = std::move(applied)};
  // If the object cannot be damaged, the follower takes no damage either, though it stays pushed
  // back.
  auto struck = ngc::deliver_static_to(world.cache, world.static_damage, world.fx, contact.cell_key(), damage);
  if (!struck) return follow_contact_refused(std::move(struck.error()));
  applied.static_damage = std::move(*struck);

  // 10. And the follower itself.
  auto taken = type17_collision_damage::apply_type17_collision_damage(
      manager, metadata, world.fx, type17_collision_damage::type17_collision_delivery(damage, owner.entity_id));
  // The object's damage has already been delivered by now and stays when the follower's own is
  // refused.
  if (!taken) return follow_blocked({.kind = FollowBlockKind::CollisionDamage, .damage = taken.error()});
  return {.kind = FollowContactOutcome::Kind::Applied, .applied = std::move(applied), .damage = std::move(*taken)};
}

std::string debug_text(const Type17FollowStaticContactOutcome& outcome) {
  using Kind = Type17FollowStaticContactOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Miss: return "Miss";
    case Kind::Applied: return "Applied";
    case Kind::Blocked: break;
  }
  // Only Blocked gets past the first switch; without a reason there is nothing further to print.
  if (!outcome.reason) return "Blocked";
  const FollowContactBlock& b = *outcome.reason;
  switch (b.kind) {
    case FollowBlockKind::TargetMissing: return "TargetMissing";
    case FollowBlockKind::NotFirstWorldFollower: return fmt::format("NotFirstWorldFollower(\"{}\")", b.name);
    case FollowBlockKind::Following:
      // Prints -1 when the block carries no validation error.
      return fmt::format("Following({})", b.validation ? static_cast<int>(b.validation->kind) : -1);
    case FollowBlockKind::Runtime: return fmt::format("Runtime(\"{}\")", b.name);
    // Doubled braces print as single ones, so model 12 gives MissingGlobalModel { model_id: 12 }.
    case FollowBlockKind::MissingGlobalModel: return fmt::format("MissingGlobalModel {{ model_id: {} }}", b.model);
    case FollowBlockKind::Contact: return b.contact ? ngc::debug_text(*b.contact) : "Contact";
    case FollowBlockKind::CollisionDamage:
      return b.damage ? fmt::format("CollisionDamage({})", type17_collision_damage::debug_text(*b.damage))
                      : "CollisionDamage";
  }
  return "Blocked";
}

}  // namespace qel_game::type17_static_contact_live
