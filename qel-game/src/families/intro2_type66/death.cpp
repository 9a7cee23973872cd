/*
 * Takes a factory from its first death to dormancy in stages, each of which finds the actor again
 * by id. The standard death puts the factory back into a working state with its progressive clock
 * running, and the finishing death accepts it only once that clock reads -1. Both run their
 * refusal checks before the first write, so a refusal without the committed mark leaves the actor
 * as it was. The finishing death then publishes the wreck, silences production, runs the optional
 * broadcast and ends in the dormant reselection, which requires the DEAD flag set earlier in that
 * same call.
 */
#include "qel_game/families/intro2_type66/death.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/families/factory_production/factory_production_live.hpp"
#include "qel_game/families/main_base_abort/generic_death.hpp"
#include "qel_game/families/main_base_runtime/live.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/class0_callback.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type66 {

namespace {

using entity::Entity;
using factory_production::BaseFactoryRuntimeState;

constexpr std::uint32_t VICTIM_STATE_BIT = 1u << 14;  // of the factory death broadcast
// In the 16.16 rate fields this is exactly 1.0 (65536 / 65536).
constexpr std::uint32_t DEATH_UNIT_RATE = 0x10000;

// The committed argument tells the caller whether state was already changed when the death
// stopped. Nothing is rolled back, so every refusal after the first write must pass true.
std::unexpected<Intro2Type66DeathBlock> death_refusal(std::string_view phase, bool committed = false) {
  return std::unexpected(Intro2Type66DeathBlock{.phase = phase, .committed_prefix = committed});
}

// Only block tags 0 and 1 are valid. Callers dereference factory_block right after this, so a
// missing block or a larger tag ends in a fatal stop instead of a refusal.
void stop_on_corrupt_block(const Entity& e) {
  if (!e.factory_block || e.factory_block->block_tag >= 2) {
    qel_core::fatal_stop("internal error: entered unreachable code");
  }
}

// Steps 1 and 2 of both deaths: the factory, its allocation and its flags.
// A value: the death answers at once (not published, or already dead).
std::optional<Intro2Type66Death> death_prefix(const entity::EntityManager& manager, std::uint32_t id,
                                              const Entity*& out) {
  // Callers test the returned optional first: a value is their final answer, success or refusal,
  // and only nullopt means that the out pointer has been set.
  const Entity* e = manager.find_entity(id);
  if (e == nullptr || !intro2_type66_allocation_authenticates(*e)) return death_refusal("native allocation");
  // The factory record must name this id and carry the lease the manager now holds for it, so a
  // record left from another allocation is refused. This stays behind the authentication because
  // working_factory is dereferenced here without a null check of its own.
  if (e->working_factory->allocation_entity_id != id ||
      e->working_factory->allocation_identity != manager.actor_lease(id)) {
    return death_refusal("allocation");
  }
  // A flag counts only when its bit is in known_mask. An unknown REMOTE or DEAD is refused rather
  // than read as clear, which is why each mask test comes before its value test.
  const std::uint32_t def = e->state_flags.known_mask, eff = e->state_flags.value;
  if ((def & factory_bit::REMOTE) == 0) return death_refusal("remote ownership");
  // A remote factory is a success with nothing done: no owner, no selection word and terminal left
  // false.
  if ((eff & factory_bit::REMOTE) != 0) return Intro2Type66DeathOutcome{};
  if ((def & factory_bit::DEAD) == 0) return death_refusal("dying selector");
  // Asking again for the death of a dead factory reports terminal and changes nothing, so its
  // sound is not queued twice.
  if ((eff & factory_bit::DEAD) != 0) return Intro2Type66DeathOutcome{.terminal = true};
  out = e;
  return std::nullopt;
}

// The size test must come first, since it guards the index into type_metadata.
bool metadata_holds(const entity::EntityManager& manager, const Entity& e) {
  return e.entity_type < manager.type_metadata.size() &&
         authenticate_metadata(e.entity_type, manager.type_metadata[e.entity_type]).has_value();
}

void queue_death_sound(world_fx::WorldFx& fx, const Entity& e) {
  fx.queue_networked_positional_sound_raw_at_rate(DEATH_SOUND, e.position_raw(), DEATH_UNIT_RATE);
}

// Walks the store in order: each visited actor requests message 214, and
// each marked as a victim dies its generic death.
std::expected<bool, std::string_view> run_death_broadcast(entity::EntityManager& manager,
                                                          const ProgressiveDeathEndFrame& frame) {
  namespace sched = specialized_actor_task_production;
  // The lent pointers that are dereferenced below are all checked before the walk starts, so a
  // missing one is found before any victim has died. The radar cache is passed on unchecked.
  const sched::FamilyTickContext* lent = frame.lent;
  if (lent == nullptr || lent->scheduler == nullptr || lent->world_fx == nullptr || lent->resource_cache == nullptr ||
      lent->static_damage == nullptr || lent->notifications == nullptr) {
    return std::unexpected("terminal global death broadcast without the lent world");
  }
  if (lent->player_world == nullptr) return std::unexpected("terminal global death broadcast without the player");
  bool flag = false;
  for (std::size_t index = 0; index < manager.entities().size(); ++index) {
    // The id is copied out because a victim's death may change the store, after which neither the
    // index nor a reference is sure to mean the same actor.
    const std::uint32_t visited = manager.entities()[index].id;
    gameplay_notifications::post_notification(*lent->notifications, BROADCAST_TEXT,
                                              static_cast<std::int32_t>(frame.level_tick));
    if ((manager.entities()[index].capability_flags & VICTIM_STATE_BIT) != 0) {
      const sched::GenericDeathContext context{manager,
                                               *lent->world_fx,
                                               *lent->resource_cache,
                                               *lent->static_damage,
                                               *lent->player_world,
                                               *lent->scheduler,
                                               *lent->notifications,
                                               frame.level_tick,
                                               lent->radar_cache};
      const std::expected<bool, qel_core::DebugVerbatim> died =
          main_base_abort_production::shipped_generic_death_services().run_generic_death(visited, context);
      if (!died) {
        std::fputs(fmt::format("Factory global death broadcast: 10C10 on actor {} stopped: {}\n", visited,
                               died.error().text)
                       .c_str(),
                   stderr);
        return std::unexpected("terminal global death broadcast: a victim's 10C10");
      }
      // Stays true once any victim's death has answered true; the finishing death reports it as
      // terrain_changed.
      flag = flag || *died;
    }
    // The walk goes on after the visited actor's place in the store.
    const auto& entities = manager.entities();
    // If the visited actor stood at index 5 and its death removed two earlier entries, it is found
    // at 3 and the loop goes on at 4, skipping nobody. If the actor itself is gone there is no
    // place to resume from, so the walk stops with an error.
    const auto here = std::find_if(entities.begin(), entities.end(), [&](const Entity& x) { return x.id == visited; });
    if (here == entities.end()) return std::unexpected("terminal global death broadcast: visited actor removed");
    index = static_cast<std::size_t>(here - entities.begin());
  }
  return flag;
}

}  // namespace

// Returns a copy of the block, so callers can check it freely but must write through the entity. A
// factory already in the dormant style does not pass, because the style must be the working one.
std::expected<BaseFactoryRuntimeState, std::string_view> current_factory(const Entity& e) {
  if (!intro2_type66_allocation_authenticates(e)) return std::unexpected("native allocation");
  const entity_behavior::BehaviorContextRuntime* context = context_of(e);
  if (context == nullptr || context->style_table_index_raw_at_0x10 != 0 || style_of(*context) != WORKING_STYLE) {
    return std::unexpected("current factory behavior");
  }
  const BaseFactoryRuntimeState& block = *e.factory_block;
  // The primary voice is required here, while a secondary voice may be absent.
  if (block.block_tag >= 2 || !block.runtime.primary_voice || block.sub_m_kind != SUB_M_KIND ||
      block.sub_m_identity_words[0] != SUB_M_IDENTITY_WORD || block.sub_m_identity_words[1] != SUB_M_IDENTITY_HALF) {
    return std::unexpected("Sub-M");
  }
  return block;
}

Intro2Type66Death publish_intro2_type66_standard_death(entity::EntityManager& manager, std::uint32_t id,
                                                       world_fx::WorldFx& fx) {
  const Entity* checked = nullptr;
  // From here to the metadata check the entity is reached only through a const pointer; the
  // mutable lookup follows once every check has passed.
  if (auto answered = death_prefix(manager, id, checked)) return *answered;
  const auto snapshot = current_factory(*checked);
  if (!snapshot) return death_refusal(snapshot.error());
  // A clock of -1 means the progressive death is spent, and that case belongs to the finishing
  // death, which needs the frame's resources.
  if (snapshot->progressive_death_clock == -1) return death_refusal("terminal callback requires world resources");
  if (!metadata_holds(manager, *checked)) return death_refusal("type metadata");

  Entity& e = *manager.find_entity(id);
  stop_on_corrupt_block(e);
  // Zero health and DEAD last only until the sound is queued. The factory leaves this function
  // with DYING_HEALTH and with DEAD known but clear, so that later calls are not answered as
  // already terminal by the prefix.
  e.health_state = FactoryHealth::known(0);
  set_state_bits(e.state_flags, factory_bit::DEAD);
  queue_death_sound(fx, e);
  e.health_state = FactoryHealth::known(static_cast<std::uint32_t>(DYING_HEALTH));
  e.state_flags.known_mask |= factory_bit::DEAD;
  // Masking with known_mask also drops any value bit that is not known, keeping value a subset of
  // the mask.
  e.state_flags.value = e.state_flags.value & e.state_flags.known_mask & ~factory_bit::DEAD;
  // Only a clock at 0 is started. One already at 40, say, stays at 40, so a repeated death does
  // not restart the progression.
  if (e.factory_block->progressive_death_clock == 0) e.factory_block->progressive_death_clock = 1;

  // The actor has been changed by now, so this refusal and the next are marked committed.
  const auto reselected = reselect_working_factory(e, fx.random);
  if (!reselected) return death_refusal("working factory initializer", true);
  const auto owner = adopt(manager, id);
  if (!owner) return death_refusal("working factory owner", true);
  return Intro2Type66DeathOutcome{.owner = *owner, .selection_word = reselected->selection_word, .terminal = false};
}

std::expected<Intro2Type66Owner, std::string_view> reselect_intro2_type66_dormant(entity::EntityManager& manager,
                                                                                  std::uint32_t id) {
  Entity* e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected("allocation");
  if (!intro2_type66_allocation_authenticates(*e) || (e->state_flags.known_mask & factory_bit::DEAD) == 0 ||
      (e->state_flags.value & factory_bit::DEAD) == 0) {
    return std::unexpected("terminal allocation");
  }
  const entity_behavior::BehaviorContextRuntime* context = context_of(*e);
  // Both styles are accepted: the working one when the finishing death first puts the factory to
  // rest, the dormant one when a resting factory is published afresh.
  if (context == nullptr || (style_of(*context) != WORKING_STYLE && style_of(*context) != DORMANT_STYLE)) {
    return std::unexpected("terminal context");
  }
  // The dormant graph is the one a terminal Main Base runs.
  if (!main_base_runtime::live::publish_dormant(*e)) return std::unexpected("terminal context source");
  const auto owner = adopt(manager, id);
  if (!owner) return std::unexpected("terminal owner");
  return *owner;
}

Intro2Type66Death finish_intro2_type66_progressive_death(entity::EntityManager& manager, std::uint32_t id,
                                                         const ProgressiveDeathEndFrame& frame) {
  const Entity* checked = nullptr;
  if (auto answered = death_prefix(manager, id, checked)) return *answered;
  const auto snapshot = current_factory(*checked);
  if (!snapshot) return death_refusal(snapshot.error());
  if (snapshot->progressive_death_clock != -1) return death_refusal("terminal progressive clock");
  const std::uint32_t def = checked->state_flags.known_mask, eff = checked->state_flags.value;
  // Both bits must be known, because the selector's value picks the wreck model below and an
  // unknown one would pick it blindly.
  if ((def & (factory_bit::DEAD | factory_bit::WRECK_SELECTOR)) != (factory_bit::DEAD | factory_bit::WRECK_SELECTOR)) return death_refusal("terminal model selector");
  const bool second_form = (eff & factory_bit::WRECK_SELECTOR) != 0;
  // A set WRECK_SELECTOR takes model slot 3, a clear one slot 1. The slot is checked while
  // refusing still costs nothing.
  const std::size_t wreck_slot = second_form ? 3 : 1;
  if (!checked->model_slots[wreck_slot]) return death_refusal("terminal model slot");
  const std::uint8_t template_flags = checked->working_factory->template_flags();
  // The template flags steer the rest of the death, so the template and the block must agree on
  // them first.
  if (template_flags != snapshot->flag_byte) return death_refusal("terminal factory template");
  if (!metadata_holds(manager, *checked)) return death_refusal("type metadata");
  // The frame's effects are always needed for the sound. The lent world is needed only for the
  // broadcast and is checked there, after the wreck is committed.
  if (frame.fx == nullptr) return death_refusal("terminal callback requires world resources");

  // The wreck.
  Entity& e = *manager.find_entity(id);
  e.health_state = FactoryHealth::known(0);
  e.active_model = e.model_slots[wreck_slot];
  constexpr std::uint32_t SELECTOR = factory_bit::DEAD | factory_bit::WRECK_SELECTOR;
  e.state_flags.known_mask |= SELECTOR;
  // Clears both selector bits, sets DEAD, then puts WRECK_SELECTOR back only for the second form,
  // so the flags keep matching the model slot chosen above.
  e.state_flags.value =
      e.state_flags.known_mask & ((e.state_flags.value & ~SELECTOR) | factory_bit::DEAD | (second_form ? factory_bit::WRECK_SELECTOR : 0));
  queue_death_sound(*frame.fx, e);

  Intro2Type66DeathOutcome outcome{.terminal = true};
  // The first matching flag wins. Flags 0x3 take the radial branch and request no presentation,
  // 0x6 are refused, and 0x2 alone requests it. BROADCAST is tested separately further down, so
  // 0x12 gives both a presentation and a broadcast.
  if ((template_flags & template_flag::RADIAL) != 0) {
    // The radial request list is consumed outside this family; this world
    // keeps none, so the request goes nowhere.
  } else if ((template_flags & template_flag::REFUSED_RADIAL) != 0) {
    return death_refusal("terminal radial template", true);
  } else if ((template_flags & template_flag::CRATER) != 0) {
    return death_refusal("crater world", true);
  } else {
    outcome.presentation_requested = (template_flags & template_flag::PRESENTATION) != 0;
  }

  Entity* again = manager.find_entity(id);
  if (again == nullptr) return death_refusal("post-template allocation", true);
  if (!intro2_type66_allocation_authenticates(*again)) return death_refusal("post-template native allocation", true);
  stop_on_corrupt_block(*again);
  BaseFactoryRuntimeState& block = *again->factory_block;
  // Gain goes to zero while the rate returns to 1.0; an absent voice is skipped.
  for (auto* voice : {&block.runtime.primary_voice, &block.runtime.secondary_voice}) {
    if (*voice) {
      (*voice)->gain_raw_16_16 = 0;
      (*voice)->rate_raw_16_16 = DEATH_UNIT_RATE;
    }
  }
  block.runtime.scientist_capacity_raw = 0;
  block.runtime.current_scientists_raw = 0;
  // Stricter than the earlier check, which lets tag 0 through as well: the block's own voice
  // fields are written only for tag 1.
  if (block.block_tag != 1) return death_refusal("post-template factory allocation", true);
  block.primary_voice_gain_raw_16_16 = 0;
  block.primary_voice_rate_raw_16_16 = DEATH_UNIT_RATE;
  block.secondary_voice_gain_raw_16_16 = 0;
  block.secondary_voice_rate_raw_16_16 = DEATH_UNIT_RATE;
  // The status is computed from the runtime, so it must follow the zeroing of both scientist
  // counts.
  factory_production_owner::store_published_status(block, factory_production_live::published_status(block.runtime));

  if ((template_flags & template_flag::BROADCAST) != 0) {
    // Victims die only after this factory is already flagged DEAD and its production is silenced.
    const auto broadcast = run_death_broadcast(manager, frame);
    if (!broadcast) {
      return std::unexpected(Intro2Type66DeathBlock{.phase = broadcast.error(),
                                                    .committed_prefix = true,
                                                    .presentation_requested = outcome.presentation_requested});
    }
    outcome.terrain_changed = outcome.terrain_changed || *broadcast;
  }

  // Works from the id, since the broadcast may have changed the store; the entity and block
  // references taken above must not be used past it.
  const auto dormant = reselect_intro2_type66_dormant(manager, id);
  if (!dormant) {
    // The refusal still carries the presentation and terrain results, so the caller can act on
    // what was done before the stop.
    return std::unexpected(Intro2Type66DeathBlock{.phase = dormant.error(),
                                                  .committed_prefix = true,
                                                  .presentation_requested = outcome.presentation_requested,
                                                  .terrain_changed = outcome.terrain_changed});
  }
  outcome.owner = *dormant;
  return outcome;
}

}  // namespace qel_game::intro2_type66
