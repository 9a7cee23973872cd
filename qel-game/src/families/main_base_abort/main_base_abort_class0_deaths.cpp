// The abort deaths of the class-0 bodies the dispatch routes by type: the
// sea-level hosts (types 50, 54, 72 and 85) become sea-level changers under
// an owner of their own, and the small bodies of types 52, 68 and 106 die
// quietly and leave the level at the end of the frame.

#include <fmt/format.h>

#include <algorithm>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/quiet_death_checks.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/class0_actor/geyser.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/megablast.hpp"
#include "qel_game/families/class0_actor/zezuvuv.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::main_base_abort_production {

namespace {

using entity::Entity;
using Block = MainBaseAbortActorCallbackBlock;
using Diagnostic = MainBaseAbortProductionDiagnostic;
using Family = sched::SpecializedActorTaskFamily;
namespace c0 = entity::class0_actor;

// Bit 14 of the state flags; LEAVING below is bit 20. The refusal texts name them by these bit
// numbers.
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint32_t LEAVING = 0x100000;
constexpr std::uint16_t QUIET_DEATH_SOUND = 0x3E;
// Holds 0x3E, sound 62, in the high half and 1 in the low half. The silent quiet death passes this
// less one, 0x3E0000.
constexpr std::uint32_t QUIET_DEATH_SOUND_WORD = 0x3E0001;
constexpr std::uint32_t CONTROLLER_EXTENT = 0x100;

// True only if every asked bit is known. bits_set below reads an unknown bit as clear, so a caller
// must ask this first: with value 0x4000 and known mask 0, bits_set says false although the bit is
// merely unknown.
bool bits_marked(const Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }
bool bits_set(const Entity& e, std::uint32_t bits) { return (e.state_flags.value & e.state_flags.known_mask & bits) != 0; }

MainBaseAbortDispatch refused_by(Block block) { return DispatchFailure{.block = std::move(block)}; }

// The sea word of the level the sweep runs in: its terrain header's.
std::optional<std::int32_t> sweep_sea_word(const resource_cache::ResourceCache* cache) {
  // Without a cache, a level layer or a terrain there is no sea word. The callers turn that into a
  // refusal and do not fall back to zero.
  if (cache == nullptr || cache->level_layer() == nullptr || !cache->level_layer()->level.terrain) return std::nullopt;
  return c0::live::sea_word(*cache->level_layer()->level.terrain);
}

// The flag checks every quiet death makes, in order: bits 31 and 14 known
// (a death already begun finishes at once), no pending prefix, bit 20 known
// and clear, and the actor not yet queued to leave. None when the death may run.
std::optional<MainBaseAbortDispatch> quiet_death_flag_checks(const MainBaseAbortDispatchInputs& in, const Entity& e) {
  // An empty result means no objection, and the caller goes on to perform the death. A set result
  // is final, but it may be a success as well as a refusal, so callers return it unread.
  const std::uint32_t id = e.id;
  const auto refuse = [](std::uint64_t code, std::string detail) {
    return refused_by(Block::of(Block::QuietDeath, code, std::move(detail)));
  };
  if (!bits_marked(e, REMOTE_BIT)) return refuse(13, "bit 31 unmarked");
  if (!bits_marked(e, DYING)) return refuse(14, "bit 14 unmarked");
  // Safe to read as plain booleans only because both bits were found known just above.
  if (bits_set(e, REMOTE_BIT) || bits_set(e, DYING)) {
    // The death is not applied a second time; only the finishing step runs, with kind 2 when bit
    // 31 is set and 3 when only bit 14 is. Bit 31 wins if both are.
    const QuietDeathOutcome done = finish_main_base_abort_quiet_death(
        in.store,
        {.kind = static_cast<std::uint8_t>(bits_set(e, REMOTE_BIT) ? 2 : 3), .entity_id = id, .word = e.entity_type});
    return Ok{done.successor, in.store.find_entity(id) != nullptr, 4};
  }
  if (c0::native_class0_has_pending_prefix(in.store, id)) return refuse(5, "pending prefix");
  if (!bits_marked(e, LEAVING)) return refuse(15, "bit 20 unmarked");
  if (bits_set(e, LEAVING)) return refuse(16, "bit 20 set");
  // A linear search of the terminal queue, so that a death never runs for an actor already waiting
  // there.
  if (std::ranges::find(in.store.actor_terminal_queue, id) != in.store.actor_terminal_queue.end()) {
    return refuse(17, "already queued");
  }
  return std::nullopt;
}

// The class-0 owner taken out for the death goes back when nothing was consumed.
std::optional<MainBaseAbortDispatch> readopt_class0_owner(const MainBaseAbortDispatchInputs& in, std::uint32_t id) {
  // Adopts a new owner from the actor as it now stands in the store and registers it. If the
  // adoption fails, the caller must return this failure, because the actor is then left without
  // its class-0 owner.
  auto owner = c0::live::adopt(in.store, id);
  if (!owner) {
    return DispatchFailure{.diagnostic = Diagnostic{.kind = Diagnostic::Kind::Class0OwnerMissingAfterType54NoOp,
                                                    .entity_id = id},
                           .block = Block::of(Block::Type54, 0, "class-0 owner")};
  }
  in.scheduler.register_class0_actor(std::move(*owner));
  return std::nullopt;
}

}  // namespace

// Gathers the extent and the sea word first, since those checks can refuse while the scheduler
// still holds the owner. After that the owner is taken out, the death applied, and the actor ends
// up under a sea-level owner or back under a class-0 one.
MainBaseAbortDispatch dispatch_type54_death(const MainBaseAbortDispatchInputs& in) {
  const std::uint32_t id = in.actor.lease.entity_id;
  const std::uint64_t handle = in.actor.lease.frame_token;
  const Entity* e = in.store.find_entity(id);
  if (e == nullptr) return refused_by(Block::of(Block::Type54, 0, "actor missing"));
  // A host's extent is its current model's; the controller's is fixed.
  std::int32_t extent = CONTROLLER_EXTENT;
  // Type 54 is the controller and keeps the fixed extent of 256. The other types need a model that
  // the cache can resolve, and its height offset becomes the extent.
  if (e->entity_type != 54) {
    const auto* model = e->active_model && in.cache != nullptr ? in.cache->global_model(*e->active_model) : nullptr;
    if (model == nullptr) return refused_by(Block::of(Block::Type54, 10, "active model"));
    extent = model->height_offset();
  }
  const std::optional<std::int32_t> sea = sweep_sea_word(in.cache);
  if (!sea) return refused_by(Block::of(Block::Type54, 0, "level terrain"));

  // False is no refusal here. It is remembered so that the paths below put an owner back only if
  // one was taken out.
  const bool taken = in.scheduler.take_class0_actor_external_mutation(in.store, id, in.families);
  auto died = main_base_type54_abort::apply_main_base_abort_type54_death_with_allocator(
      in.store, handle, id, *sea, extent, in.fx, in.cache, in.context.tick);
  // The owner is put back before the refusal is returned. If that fails as well, the missing owner
  // is reported in place of the death's own error.
  if (!died) {
    if (taken) {
      if (auto refused = readopt_class0_owner(in, id)) return std::move(*refused);
    }
    return refused_by(Block::of(Block::Type54, static_cast<std::uint64_t>(died.error().kind),
                            fmt::format("refusal {} ({})", static_cast<int>(died.error().kind), died.error().value)));
  }
  // The meteors a type-85 host threw go to the scheduler; each refused one is said.
  (void)in.scheduler.register_pending_entity_weapon_births(in.store);

  const main_base_type54_abort::Type54DeathRecord& record = died->record;
  // Only record kind 2 moves the actor to a sea-level owner. For any other kind the class-0 owner
  // returns, and the dispatch still succeeds.
  if (record.kind != 2) {
    if (taken) {
      if (auto refused = readopt_class0_owner(in, id)) return std::move(*refused);
    }
  } else {
    // On a conflict the rejected owner is moved into the failure, so it reaches the caller
    // together with the diagnostic and the block.
    auto registered = in.scheduler.register_main_base_type54_sea_level(MainBaseType54SeaLevelOwner{.entity_id = id});
    if (!registered) {
      return DispatchFailure{
          MainBaseAbortUnscheduledOwner{sched::SpecializedActorTaskOwner::make<Family::MainBaseType54SeaLevel>(
              std::move(registered.error().rejected))},
          Diagnostic{.kind = Diagnostic::Kind::SpecializedOwnerConflict,
                     .entity_id = registered.error().conflict.entity_id,
                     .conflict = registered.error().conflict},
          Block::of(Block::Type54, 0, "sea-level owner")};
    }
    if (in.statistics != nullptr) {
      ++in.statistics->sea_level_owners;
      // A value inside the successful result means an earlier sea-level owner was displaced, which
      // is counted apart from the new one.
      if (registered->has_value()) ++in.statistics->replaced_sea_level_owners;
    }
  }
  // The middle field tells whether the actor is still there. An ActorMissing successor makes it
  // false without asking the store.
  return Ok{died->successor, died->successor.kind != AbortSuccessorKind::ActorMissing && in.store.find_entity(id) != nullptr,
            static_cast<std::uint8_t>(record.kind)};
}

// All refusals come before the first write to the actor, which is the health below. Keep new
// checks above that point, or a refused death would leave the actor half changed.
MainBaseAbortDispatch dispatch_class0_quiet_death(const MainBaseAbortDispatchInputs& in) {
  const std::uint32_t id = in.actor.lease.entity_id;
  const auto refuse = [](std::uint64_t code, std::string detail) {
    return refused_by(Block::of(Block::QuietDeath, code, std::move(detail)));
  };
  Entity* e = in.store.find_entity(id);
  if (e == nullptr) return refuse(0, "actor missing");
  const std::uint32_t type = e->entity_type;
  // Only the bodies the class-0 construction built and still holds.
  if (!in.store.class0_runtimes.contains(id)) return refuse(3, "no class-0 allocation");
  // The type is read from the stored entity, not from the observation. Both a wrong type and a
  // failed allocation check give code 4.
  if ((type != 52 && type != 68 && type != 106) || !c0::native_class0_allocation_authenticates(in.store, id)) {
    return refuse(4, "class-0 allocation");
  }
  // Bounds check for the indexing on the next line and for the sound lookup further down.
  if (type >= in.store.type_metadata.size()) return refuse(8, "type metadata");
  if (!c0::authenticate_metadata(type, in.store.type_metadata[type])) return refuse(9, "quiet-death metadata");
  if (auto settled = quiet_death_flag_checks(in, *e)) return std::move(*settled);
  if (!entity::native_class0_quiet_death_tasks_are_locally_releasable(e->actor_tasks)) return refuse(11, "tasks");
  const auto* context = e->behavior_context.known_value();
  // There are two layers to unwrap: the context may be unknown, or known to be empty. Both end as
  // a null program and the same code 12.
  const entity_behavior::BehaviorContextRuntime* current = context != nullptr && *context ? &**context : nullptr;
  const entity_behavior::BehaviorProgram* program = current != nullptr ? current->descriptor.program() : nullptr;
  if (program == nullptr) return refuse(12, "behaviour context");
  // The new context is kept in a local until the death is certain, and only then moved into the
  // actor.
  auto reselected =
      entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(*current, *program, 0, program->initial_style);
  if (!reselected) return refuse(12, "behaviour context");

  // The death: no health, dying, its sound, no tasks, gone at the frame's end.
  e->health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  c0::set_state_bit(e->state_flags, DYING);
  // The death-sound word of the type's profile: sound 62 where it is enabled.
  const auto* sound = in.store.type_metadata[type].raw_word_at_0x82.known_value();
  // Audible only if the profile word is known, present and equal to 62; an unknown, empty or
  // different word gives a silent death.
  const bool audible = sound != nullptr && *sound == std::optional<std::uint16_t>(QUIET_DEATH_SOUND);
  if (audible) in.fx.queue_networked_positional_sound_raw_at_rate(QUIET_DEATH_SOUND, e->position_raw(), 0x10000);
  e->behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*reselected));
  // All three slots are emptied. The check for code 11 above made sure the tasks could be released
  // here.
  for (const auto slot : {actor_task_owner::ActorTaskSlot::Primary, actor_task_owner::ActorTaskSlot::Secondary,
                          actor_task_owner::ActorTaskSlot::Tertiary}) {
    e->actor_tasks.clear_slot_with_retirement(slot);
  }
  entity_collision_state::RetailStateWord& s = e->state_flags;
  // Marks bits 17, 18 and 20 as known, then clears 17 and 18 and sets 20. The mask must be widened
  // first, because the new value is cut down to it. With known 0x80104000 and value 0x64000, the
  // mask becomes 0x80164000 and the value 0x104000.
  s.known_mask |= 0x160000;
  s.value = s.known_mask & ((s.value & ~0x60000u) | LEAVING);
  in.store.queue_actor_deferred_destroy(id);
  const QuietDeathOutcome done = finish_main_base_abort_quiet_death(
      in.store, {.kind = 2, .entity_id = id, .word = audible ? QUIET_DEATH_SOUND_WORD : QUIET_DEATH_SOUND_WORD - 1});
  // The actor counts as still present because its destruction was only queued, not carried out.
  return Ok{done.successor, true, 4};
}

// Three bodies share this path: type 64 keeps its owner throughout, type 118 dies as a geyser, and
// every other type goes through the flare death. Type 64 returns early, so the take and re-adopt
// steps below do not concern it.
MainBaseAbortDispatch dispatch_class0_alternate_death(const MainBaseAbortDispatchInputs& in) {
  const std::uint32_t id = in.actor.lease.entity_id;
  const std::uint32_t type = in.actor.entity_type;
  const auto refuse = [](std::uint64_t code, std::string detail) {
    return refused_by(Block::of(Block::Class0Alternate, code, std::move(detail)));
  };
  if (in.store.find_entity(id) == nullptr) return refuse(0, "actor missing");
  if (type == 64) {
    // The autobot keeps its owner, whose next frame follows it into its fall.
    if (!in.scheduler.prepare_class0_actor_external_mutation(in.store, id, in.families)) return refuse(1, "owner custody");
    const c0::Class0Result<bool> fell = c0::apply_zezuvuv_death(in.store, id, in.fx);
    if (!fell) return refuse(2, c0::debug_text(fell.error()));
    return Ok{main_base_type54_abort::main_base_abort_successor_after_callback(in.store, id),
              in.store.find_entity(id) != nullptr, 37};
  }
  std::optional<std::int32_t> sea;
  if (type == 118) {
    // The geyser owes the sea the way down to where its host stood.
    sea = sweep_sea_word(in.cache);
    // Checked before the owner is taken, so this refusal leaves the scheduler as it was.
    if (!sea) return refuse(3, "level terrain");
  }
  if (!in.scheduler.take_class0_actor_external_mutation(in.store, id, in.families)) return refuse(1, "owner custody");
  // Holds either an error or a flag. Both death calls are brought to this one shape, so the code
  // after them need not know which ran.
  c0::Class0Result<bool> died = false;
  if (type == 118) {
    auto geyser = c0::apply_class0_geyser_death(in.store, id, *sea);
    if (geyser) {
      // The geyser's result may succeed with nothing inside; only its presence is kept.
      died = geyser->has_value();
    } else {
      died = std::unexpected(geyser.error());
    }
  } else {
    died = c0::apply_class0_flare_death(in.store, id);
  }
  // Dying or left as it was, the actor goes back to the scheduler under a
  // freshly adopted owner.
  auto owner = c0::live::adopt(in.store, id);
  // Done before the death's result is examined, so a failed death does not leave the actor without
  // an owner.
  if (owner) in.scheduler.register_class0_actor(std::move(*owner));
  // When the death and the adoption both fail, the death's error is the one returned.
  if (!died) return refuse(2, c0::debug_text(died.error()));
  if (!owner) return refuse(4, c0::debug_text(owner.error()));
  // The action code follows the type: 118 gives 36, 36 gives 38 and the rest 39. Type 64 has
  // already returned 37 above.
  const std::uint8_t action = type == 118 ? 36 : type == 36 ? 38 : 39;
  return Ok{main_base_type54_abort::main_base_abort_successor_after_callback(in.store, id),
            in.store.find_entity(id) != nullptr, action};
}

// Makes the same flag checks as the class-0 quiet death but leaves the change of the actor to
// apply_megablast_death. Here one code, 9, covers both the allocation and the metadata.
MainBaseAbortDispatch dispatch_megablast_host_death(const MainBaseAbortDispatchInputs& in) {
  const std::uint32_t id = in.actor.lease.entity_id;
  const std::uint32_t type = in.actor.entity_type;
  const auto refuse = [](std::uint64_t code, std::string detail) {
    return refused_by(Block::of(Block::QuietDeath, code, std::move(detail)));
  };
  const Entity* e = in.store.find_entity(id);
  if (e == nullptr) return refuse(0, "actor missing");
  // Must come before the metadata lookup below, which indexes by this type.
  if (type >= in.store.type_metadata.size()) return refuse(8, "type metadata");
  if (!c0::native_class0_allocation_authenticates(in.store, id) ||
      !c0::authenticate_metadata(type, in.store.type_metadata[type])) {
    return refuse(9, "class-0 allocation");
  }
  if (auto settled = quiet_death_flag_checks(in, *e)) return std::move(*settled);
  // Only a test that an owner can be adopted: the result is dropped and nothing is registered with
  // the scheduler.
  if (!c0::live::adopt(in.store, id)) return refuse(12, "class-0 owner");
  if (auto died = c0::apply_megablast_death(in.store, id, in.fx); !died) return refuse(11, c0::debug_text(died.error()));
  // Passes the audible sound word without looking at the type's profile, unlike the class-0 quiet
  // death.
  const QuietDeathOutcome done =
      finish_main_base_abort_quiet_death(in.store, {.kind = 2, .entity_id = id, .word = QUIET_DEATH_SOUND_WORD});
  return Ok{done.successor, in.store.find_entity(id) != nullptr, 4};
}

}  // namespace qel_game::main_base_abort_production
