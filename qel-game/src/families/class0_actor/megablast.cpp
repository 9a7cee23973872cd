/*
 * Steps a megablast's counter on each visit, carries out its blast and handles its death. A visit
 * moves the actor with its owner, steps the counter held in the task's state and acts on the
 * result: a signal goes into the tick context, a spent charge returns true, and a blast goes to
 * the radial callback. Around that callback the damage bit of the player and of the bodies in its
 * hold is cleared and then set again, because the blast is centred on the actor riding there. The
 * visit only reports that the actor is finished; the death is a separate call that makes its
 * checks before its first change.
 */
#include "qel_game/families/class0_actor/megablast.hpp"

#include <algorithm>

#include "qel_game/families/class0_actor/defender_ball.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::class0_actor {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t MB_REMOTE = 0x80000000u;
constexpr std::uint32_t MB_DYING = 0x4000;
// The sense is inverted: damage reaches a body while this bit is set, and shielding clears it.
constexpr std::uint32_t MB_SHIELD = 0x8000;
constexpr std::uint16_t MB_DEATH_SOUND = 62;

const BehaviorContextRuntime* mb_context(const Entity& e) {
  // Null both for a context that isn't known and for one known to be empty, so callers need a
  // single test.
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The owner a riding actor names; none when it names none.
std::optional<std::uint32_t> mb_owner_id(const Entity& e) {
  if (e.owner_link.state != OwnerLink::LINKED) return std::nullopt;
  return e.owner_link.owner_id;
}

// A hold body gets its damage back: refused unless it is a plain body of
// its program's first style.
Class0Result<void> unshield_hold_body(Entity& body) {
  const BehaviorContextRuntime* context = mb_context(body);
  const auto* profile = body.effective_flags.known_value();
  if (profile == nullptr || context == nullptr) return std::unexpected(Class0ActorError::runtime("Megablast hold body policy"));
  const entity_behavior::BehaviorProgram* program = context->descriptor.program();
  const auto* style = context->active_style.audited();
  // Frame addresses are compared because the policy words below belong to the program as a whole;
  // a body that has moved on to another style is refused.
  if (style == nullptr || program == nullptr || style->frame_address != program->initial_style.frame_address) {
    return std::unexpected(Class0ActorError::runtime("Megablast hold body style"));
  }
  // The disable policy is applied last and wins. With a profile of 0x80 and 0x80 in the disable
  // word the result is 0 and the damage bit comes back; with nothing disabled, 0x80 stays and the
  // body keeps its damage bit clear.
  const std::uint32_t flags = (*profile | program->authored_enable_policy) & ~program->authored_disable_policy;
  if ((flags & 0x80) == 0) set_state_bit(body.state_flags, MB_SHIELD);
  return {};
}

}  // namespace

MegablastTaskState megablast_task(std::uint16_t mode) {
  // The 16-bit subtraction wraps: mode 1 gives 0xFFFF and mode 0 gives 0, so one expression serves
  // both starts.
  return MegablastTaskState{{static_cast<std::uint16_t>(0u - mode), mode}};
}

MegablastStep step_megablast(MegablastTaskState& state, std::uint32_t s, qel_formats::world_random::WorldRandom& random) {
  std::uint16_t& counter = state.leading_words[0];
  if (megablast_mode(state) == 1) {
    // The clamp keeps the fall between two speeds. At 0xFFFF a step of 125000 takes 30 * 0xD000 >>
    // 7 = 12480; from 0x5000 downwards the same step takes a constant 4800, so the counter can't
    // creep towards zero without reaching it.
    const std::int64_t rate = std::clamp<std::int64_t>(counter, 0x5000, 0xD000);
    const std::int64_t next = std::int64_t{counter} - ((std::int64_t{s >> 12} * rate) >> 7);
    // Signed 64-bit arithmetic lets the counter pass below zero without wrapping. Landing on
    // exactly 0 is not yet the blast; the next step that takes something off is.
    if (next < 0) {
      counter = 0;
      return MegablastStep::Blast;
    }
    counter = static_cast<std::uint16_t>(next);
    const std::uint32_t r = random.next() >> 16;
    // The chance grows as the counter falls. At 53055 the limit is 0x3FFF - 13263 = 3120 out of
    // 65536, and at 0 it is 16383, about one in four. The difference can't be negative, since
    // counter / 4 is at most 0x3FFF.
    return r < static_cast<std::uint32_t>(0x3FFF - counter / 4) ? MegablastStep::Signal : MegablastStep::Nothing;
  }
  const std::uint32_t next = std::uint32_t{counter} + (s >> 3);
  if (next > 0xFFFF) {
    counter = 0xFFFF;
    return MegablastStep::Finished;
  }
  counter = static_cast<std::uint16_t>(next);
  return MegablastStep::Nothing;
}

// Fills in just the place and the source; radii, channels, amounts and the ninth word stay at the
// defaults of the struct.
MegablastBlastRequest megablast_blast_request(const Entity& megablast, const Entity& owner) {
  const RawPosition at = RawPosition::from_packed(megablast.position_raw());
  MegablastBlastRequest blast;
  blast.position = {at.x, static_cast<std::uint16_t>(at.y), at.z};
  blast.source = {owner.entity_type, owner.id};
  return blast;
}

specialized_actor_task_production::Class0RadialRequest class0_radial_request(const MegablastBlastRequest& blast) {
  specialized_actor_task_production::Class0RadialRequest request;
  // The height travels as an unsigned word and gets its sign back here: -2 is held as 0xFFFE and
  // becomes -2 again.
  request.centre_raw = RawPosition{blast.position[0], static_cast<std::int16_t>(blast.position[1]), blast.position[2]}.packed();
  request.parameters.inner_radius_raw = blast.inner_radius;
  request.parameters.outer_radius_raw = blast.outer_radius;
  request.parameters.impulse_raw = static_cast<std::int32_t>(blast.ninth_word);
  request.parameters.packet.channels = {static_cast<std::int32_t>(blast.channels[0]),
                                        static_cast<std::int32_t>(blast.channels[1])};
  request.parameters.packet.amounts_raw = {static_cast<std::int32_t>(blast.amounts[0]),
                                           static_cast<std::int32_t>(blast.amounts[1])};
  request.parameters.trailing_raw = {static_cast<std::int32_t>(blast.source[0]),
                                     static_cast<std::int32_t>(blast.source[1])};
  return request;
}

Class0Result<void> shield_megablast_owner(EntityManager& store, std::uint32_t owner_id, bool on) {
  Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
  // The owner must be the store's current player; any other id is refused before a bit is touched.
  if (player == nullptr || player->id != owner_id) {
    return std::unexpected(Class0ActorError::runtime("Megablast owner is not the player"));
  }
  // The player's bit changes before the hold is walked, so it is in place even when a held body
  // refuses.
  RetailStateWord& p = player->state_flags;
  p.known_mask |= MB_SHIELD;
  p.value = (on ? p.value & ~MB_SHIELD : p.value | MB_SHIELD) & p.known_mask;
  const auto* hold = player->sub_j_runtime.known_value();
  // No known hold, or an empty one, means there is nothing more to shield.
  if (hold == nullptr || !*hold) return {};
  for (const std::uint32_t id : (*hold)->ids) {
    Entity* body = store.find_entity(id);
    if (body == nullptr) continue;
    if (body->state_flags.known_mask != 0xFFFFFFFFu) {
      return std::unexpected(Class0ActorError::runtime("Megablast hold body state"));
    }
    // A body whose state word is 0, or one already dying, is passed over in both directions.
    if (body->state_flags.value == 0 || (body->state_flags.value & MB_DYING) != 0) continue;
    if (on) {
      body->state_flags.value &= ~(MB_DYING | MB_SHIELD);
    } else if (auto back = unshield_hold_body(*body); !back) {
      return back;
    }
  }
  return {};
}

Class0Result<void> apply_megablast_death(EntityManager& store, std::uint32_t id, world_fx::WorldFx& world_fx) {
  // 1. and 2. A living local megablast or defender ball.
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  if (e->entity_type != 63 && e->entity_type != 65) return std::unexpected(metadata_error());
  RetailStateWord& s = e->state_flags;
  // Both bits must be known before their values count; an unknown one is an error, not a zero.
  if ((s.known_mask & (MB_REMOTE | MB_DYING)) != (MB_REMOTE | MB_DYING)) {
    return std::unexpected(Class0ActorError::runtime("generic death entry"));
  }
  // Success without a change, so a repeated death doesn't queue the actor or play the sound twice.
  if ((s.value & (MB_REMOTE | MB_DYING)) != 0) return {};
  // 3. Its default behaviour.
  const BehaviorContextRuntime* context = mb_context(*e);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  if (program == nullptr) return std::unexpected(graph_error());
  // Built into a local first, so that a failed reselection leaves the actor untouched. It also
  // reads the old context, which is replaced further down.
  std::optional<BehaviorContextRuntime> reselected =
      BehaviorContextRuntime::reselect_audited_type_default(*context, *program, 0, program->initial_style);
  if (!reselected) return std::unexpected(graph_error());
  // 4. Dying, without tasks, gone at the end of the frame.
  e->health_state = RetailRuntimeValue<std::uint32_t>::known(0);
  set_state_bit(s, MB_DYING);
  world_fx.queue_networked_positional_sound_raw_at_rate(MB_DEATH_SOUND, e->position_raw(), 0x10000);
  e->behavior_context = RetailOptional<BehaviorContextRuntime>::known(std::move(*reselected));
  retire_slot(*e, ActorTaskSlot::Primary);
  retire_slot(*e, ActorTaskSlot::Secondary);
  retire_slot(*e, ActorTaskSlot::Tertiary);
  s.known_mask |= 0x160000;
  // Clears 0x20000 and 0x40000 and sets 0x100000. With these bits known, 0x24010 becomes 0x104010.
  // The mask is widened first, or the new bit could be cut off again.
  s.value = s.known_mask & ((s.value & ~0x160000u) | 0x100000);
  store.queue_actor_deferred_destroy(id);
  return {};
}

namespace live {

Class0Result<bool> megablast_visit(EntityManager& store, std::uint32_t id, actor_task_owner::ActorTaskId task,
                                   MegablastTaskState& state, Class0TickContext& context, std::uint32_t dt) {
  // 1. and 2. It rides on its owner.
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  // A link that names nobody is refused here, while a named owner that no longer exists is let
  // through: the spin and the counter go on without it, and only a blast needs the owner itself.
  if (e->owner_link.state == OwnerLink::NONE) return std::unexpected(Class0ActorError::runtime("Megablast owner +60"));
  const std::optional<std::uint32_t> owner_id = mb_owner_id(*e);
  if (!owner_id) return std::unexpected(Class0ActorError::runtime("Megablast owner +60"));
  const Entity* owner = store.find_entity(*owner_id);
  // 3. and 4. Spinning.
  ride_and_spin(*e, owner, dt / 64, dt / 32);
  set_state_bit(e->state_flags, 0xA0);
  // 5. Its task's step.
  const auto* wrapper = e->actor_tasks.wrappers().find(task);
  // The step may only run from inside the callback of the actor's own living Primary task. The
  // random source comes from world_fx, so that is required as well.
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task || wrapper == nullptr || !wrapper->flags.alive ||
      !wrapper->flags.in_callback || context.world_fx == nullptr) {
    return std::unexpected(graph_error());
  }
  switch (step_megablast(state, dt, context.world_fx->random)) {
    case MegablastStep::Nothing: return false;
    case MegablastStep::Signal: context.first_signal = true; return false;
    case MegablastStep::Finished: return true;
    case MegablastStep::Blast: break;
  }
  if (owner == nullptr) return std::unexpected(Class0ActorError::runtime("Megablast owner missing at the blast"));
  const MegablastBlastRequest blast = megablast_blast_request(*e, *owner);
  // The id is copied so that nothing after the callback depends on the owner pointer.
  const std::uint32_t shielded = owner->id;
  if (auto on = shield_megablast_owner(store, shielded, true); !on) return std::unexpected(on.error());
  // The owner is shielded now: every way out lowers the shield again.
  const auto fail = [&](Class0ActorError error) -> Class0Result<bool> {
    (void)shield_megablast_owner(store, shielded, false);
    // Reports the original error and drops one from lowering the shield. The counter is already 0
    // by now, so a later visit with a step of 4096 microseconds or more comes to the blast again.
    return std::unexpected(error);
  };
  if (context.callback == nullptr) return fail(Class0ActorError::runtime("Megablast blast outside play"));
  if (auto blasted = context.callback->radial(class0_radial_request(blast)); !blasted) {
    return fail(Class0ActorError::runtime(blasted.error()));
  }
  context.second_signal = true;
  // Returned directly, because fail would only attempt the same lowering a second time.
  if (auto off = shield_megablast_owner(store, shielded, false); !off) return std::unexpected(off.error());
  return true;
}

}  // namespace live

}  // namespace qel_game::entity::class0_actor
