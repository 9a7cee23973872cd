/*
 * Starts, runs and ends the fall of a dying actor. Publishing a death turns a live actor into a
 * falling body with a fresh tumble task in its Primary slot and hands out an owner; each tick
 * checks that owner again, then spins and moves the body. Once the task holds a terminal receipt
 * the ticks stand still, and the receipt has to be claimed and then finished, which clears the
 * tasks and queues the body for destruction. `adopt_with` is the check they share: it derives an
 * owner from the body's present state. What differs between kinds of body sits in a `TumbleSide`
 * table.
 */
#include "qel_game/families/intro2_type10/death.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/world.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"

namespace qel_game::intro2_type10::death {

std::atomic<std::uint64_t> NEXT_TERMINAL_ID{1};

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = Intro2Type10DeathBlock::Kind;
using OutcomeKind = Intro2Type10TickOutcome::Kind;

constexpr std::uint32_t D10_DYING = 0x4000;
constexpr std::uint32_t D10_REMOTE = 0x80000000;
constexpr std::uint32_t D10_HELD = 0x1000;
// A tick refuses to run unless these bits are all known. The mask contains D10_REMOTE, D10_HELD,
// D10_TASKS_BIT and D10_DETAILED_BIT, which the tick tests itself, and four more that it passes on
// to `side.finish` in the masked state.
constexpr std::uint32_t D10_TICK_BITS = 0x8A8E1000;
constexpr std::uint32_t D10_TASKS_BIT = 0x20000;
constexpr std::uint32_t D10_DETAILED_BIT = 0x2000000;
constexpr std::uint32_t D10_CALLBACK_B2 = 1;
// 0x100000 + 0x40000 + 0x20000: the finished bit, one more bit and D10_TASKS_BIT. Finishing a fall
// rewrites the three together.
constexpr std::uint32_t D10_FINISH_MASK = 0x160000;
constexpr std::uint32_t D10_FINISHED_BIT = 0x100000;
constexpr std::uint32_t D10_TUMBLE_CLASS = 11;
constexpr std::uint32_t D10_TUMBLE_PROGRAM = 0x4C88D8;
constexpr std::uint32_t D10_FALLING_STYLE = 0x4C7F60;
constexpr std::uint32_t D10_TERMINAL_STYLE = 0x4C7FA8;
// Stands in for the frame of a context without an audited style. It is also the first entry of
// D10_DEATH_STYLES, so such a context passes the type-10 style check, whereas `adopt_with` refuses
// it as neither falling nor terminal.
constexpr std::uint32_t D10_NO_STYLE = 0x4C74F8;
constexpr std::uint32_t D10_AUTOBOT_TYPE = 64;
constexpr std::uint16_t D10_SUB_G_TIMER_BASE = 700;
constexpr std::uint64_t D10_POSITION48 = 0xFFFF'FFFF'FFFFull;
constexpr float D10_TURN = 6.2831855f;

// The styles a family actor may die in.
constexpr std::array<std::uint32_t, 11> D10_DEATH_STYLES = {0x4C74F8, 0x4C7618, 0x4C7660, 0x4C7A50,
                                                            0x4C7A98, 0x4C7AE0, 0x4C7BB8, 0x4C7C00,
                                                            0x4C7C48, 0x4C7C90, 0x4C7CD8};

template <class T>
DeathStep<T> d10_fail(Intro2Type10DeathBlock block) {
  return std::unexpected(std::move(block));
}

// True when every one of `bits` is known; one unknown bit is enough to fail.
bool d10_known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }

void d10_set_bits(entity::Entity& e, std::uint32_t bits) {
  // The old mask is kept because the next line widens it. Value bits that were not known before
  // are dropped to zero: with nothing known and a value of 0x10, setting 0x4000 leaves the value
  // 0x4000 and not 0x4010.
  const std::uint32_t old_known = e.state_flags.known_mask;
  e.state_flags.known_mask |= bits;
  e.state_flags.value = (e.state_flags.value & old_known) | bits;
}

// Null covers two cases: the context is not known, or it is known to be absent.
const entity_behavior::BehaviorContextRuntime* d10_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

std::uint32_t d10_style_frame(const entity_behavior::BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  return style != nullptr ? style->frame_address : D10_NO_STYLE;
}

// A family actor, or the body of an autobot whose class-0 allocation is current.
bool d10_tumbling_body(const entity::EntityManager& manager, const entity::Entity& e) {
  return family_actor(e) ||
         (e.entity_type == D10_AUTOBOT_TYPE && entity::class0_actor::native_class0_allocation_authenticates(manager, e.id));
}

// The tumble task the Primary slot names, with its id.
struct HeldTumble {
  actor_task_owner::ActorTaskId id = 0;
  const Intro2Type10TumbleTask* task = nullptr;
};
std::optional<HeldTumble> d10_primary_tumble(const TumbleSide& side, const entity::Entity& e) {
  // Each step may come up empty: no task in the slot, no wrapper for its id, a wrapper without
  // state, or a task of another family. The pointer handed back reaches into the actor's own task
  // state, so it must not be used after the slot is cleared or replaced.
  const auto id = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (!id) return std::nullopt;
  const auto* wrapper = e.actor_tasks.wrappers().find(*id);
  if (wrapper == nullptr || !wrapper->state) return std::nullopt;
  const Intro2Type10TumbleTask* task = side.held_task(*wrapper->state);
  if (task == nullptr) return std::nullopt;
  return HeldTumble{*id, task};
}

Intro2Type10TumbleOutcome d10_outcome(OutcomeKind kind, std::uint32_t id, bool enabled = false,
                                      std::uint32_t elapsed = 0) {
  return {kind, id, enabled, elapsed, std::nullopt, false};
}

// The tumble task of the receipt's body, mutable, when the receipt holds.
Intro2Type10TumbleTask* d10_receipt_task(const TumbleSide& side, entity::EntityManager& manager,
                                         const Intro2Type10TerminalReceipt& receipt) {
  if (!receipt_current_with(side, manager, receipt)) return nullptr;
  // Not tested for null, because a current receipt already proves that the entity exists.
  entity::Entity* e = manager.find_entity(receipt.entity_id);
  auto* state = e->actor_tasks.state_mut(receipt.visit.task_id);
  if (state == nullptr) return nullptr;
  return side.task(*state);
}

// The type-10 family's side of the fall.
DeathStep<const ecs::EntityTypeRuntimeMetadata*> d10_slot_metadata(const entity::EntityManager& manager,
                                                                  const entity::Entity& e) {
  using Found = const ecs::EntityTypeRuntimeMetadata*;
  // `family_actor` must come first: it proves that `type10_body` is present, which the second
  // operand dereferences.
  if (!family_actor(e) || !e.type10_body->runtime) return d10_fail<Found>(Intro2Type10DeathBlock::of(Kind::Allocation));
  const Intro2Type10Slot slot = e.type10_body->runtime->slot;
  if (slot == 2 || slot == 3 || slot == 5) return d10_fail<Found>(Intro2Type10DeathBlock::of(Kind::AutoPilotCarrier));
  const SlotRecord* record = slot_record(slot);
  if (record == nullptr) return d10_fail<Found>(Intro2Type10DeathBlock::of(Kind::Allocation));
  // The bound is tested before the index is used. The pointer returned below refers into the
  // manager's own table and is no copy.
  if (record->type >= manager.type_metadata.size() ||
      !native::authenticate_metadata(slot, manager.type_metadata[record->type])) {
    return d10_fail<Found>(Intro2Type10DeathBlock::of(Kind::Metadata));
  }
  return &manager.type_metadata[record->type];
}

// `live_actor` guards publishing and ticking and takes family actors alone. `tumbling_body` guards
// adoption, and with it the receipts, and also admits an autobot body. `callback_word` and `sub_g`
// differ too: the first dereferences `type10_body` untested, so `live_actor` has to pass before it
// is called, while the second gives null for a missing part.
constexpr TumbleSide TYPE10_TUMBLE_SIDE{
    .live_actor = &family_actor,
    .tumbling_body = &d10_tumbling_body,
    .task = [](ActorTaskRuntime& state) -> Intro2Type10TumbleTask* {
      return state.get_if<ActorTaskRuntimeFamily::TumbleOutOfSky>();
    },
    .held_task = [](const ActorTaskRuntime& state) -> const Intro2Type10TumbleTask* {
      return state.get_if<ActorTaskRuntimeFamily::TumbleOutOfSky>();
    },
    .fresh_task = [] { return ActorTaskRuntime::make<ActorTaskRuntimeFamily::TumbleOutOfSky>(); },
    .death_styles = D10_DEATH_STYLES,
    .metadata = &d10_slot_metadata,
    .sub_g = [](entity::Entity& e) -> Type10SubGState* {
      return e.type10_body && e.type10_body->sub_g ? &*e.type10_body->sub_g : nullptr;
    },
    .callback_word = [](entity::Entity& e) { return &e.type10_body->callback_word; },
    .has_runtime = [](const entity::Entity& e) { return e.type10_body && e.type10_body->runtime.has_value(); },
    .effective_flags = &world::effective_flags,
    .finish = &world::finish,
    .foreign_claim_fatal = true,
};

}  // namespace

std::string debug_text(const Intro2Type10DeathBlock& block) {
  switch (block.kind) {
    case Kind::Allocation: return "Allocation";
    case Kind::Graph: return "Graph";
    case Kind::Metadata: return "Metadata";
    case Kind::Runtime: return fmt::format("Runtime(\"{}\")", block.text);
    case Kind::World: return fmt::format("World({})", block.world ? intro2_type10::debug_text(*block.world) : "");
    case Kind::SubG: {
      // Indexed by the numeric value of `block.sub_g`, so the names must stay in the order of that
      // enum.
      constexpr std::array<std::string_view, 5> NAMES = {"RuntimeUnavailable", "UnsupportedMode",
                                                         "PlayerProjectionUnsupported", "MalformedDescriptor",
                                                         "ZeroTotalMass"};
      return fmt::format("SubG({})", NAMES[static_cast<std::size_t>(block.sub_g)]);
    }
    case Kind::AutoPilotCarrier: return "AutoPilotCarrier";
    case Kind::AutoPilot: return "AutoPilot";
  }
  // Reached only by a kind outside the enumerators handled above.
  return "Allocation";
}

DeathStep<std::optional<Intro2Type10TumbleOwner>> publish_intro2_type10_standard_death(entity::EntityManager& manager,
                                                                                        std::uint32_t id,
                                                                                        WorldRandom& random) {
  return publish_standard_death_with(TYPE10_TUMBLE_SIDE, manager, id, random);
}

// There are three results: an error refuses, an empty success means that the actor is already
// dying or is a peer's, and an owner means that the fall has begun. The checks come before the
// first write, so a refusal up to the commit leaves the actor as it was. An error from the
// adoption at the end comes after the actor has changed.
DeathStep<std::optional<Intro2Type10TumbleOwner>> publish_standard_death_with(const TumbleSide& side,
                                                                             entity::EntityManager& manager,
                                                                             std::uint32_t id, WorldRandom& random) {
  using Published = std::optional<Intro2Type10TumbleOwner>;
  // 1. and 2. An actor of the side.
  entity::Entity* found = manager.find_entity(id);
  if (found == nullptr || !side.live_actor(*found)) return d10_fail<Published>(Intro2Type10DeathBlock::of(Kind::Allocation));
  entity::Entity& e = *found;
  // 3. and 4. Dying already, or a peer's: nothing to do.
  if (!d10_known(e, D10_DYING | D10_REMOTE)) return d10_fail<Published>(Intro2Type10DeathBlock::runtime("state bits"));
  // Either bit is enough. Because of this test a second death of the same actor does not restart
  // its fall.
  if ((e.state_flags.value & (D10_DYING | D10_REMOTE)) != 0) return Published{};
  // 5. and 6. The slot (the auto-pilot carriers do not fall) and its type's metadata.
  if (auto metadata = side.metadata(manager, e); !metadata) return d10_fail<Published>(metadata.error());
  // 7. No constructor sound attached.
  if (e.constructor_sound && e.constructor_sound->sound_word()) {
    return d10_fail<Published>(Intro2Type10DeathBlock::runtime("constructor sound attachment"));
  }
  // 8. and 9. A behaviour in one of the styles the side dies in.
  const entity_behavior::BehaviorContextRuntime* context = d10_context(e);
  if (context == nullptr) return d10_fail<Published>(Intro2Type10DeathBlock::of(Kind::Graph));
  if (std::ranges::find(side.death_styles, d10_style_frame(*context)) == side.death_styles.end()) {
    return d10_fail<Published>(Intro2Type10DeathBlock::runtime("unaudited death style"));
  }
  // 10. The fall's behaviour.
  const entity_behavior::BehaviorProgram* tumble = entity_behavior::audited_behavior_program(D10_TUMBLE_CLASS);
  if (tumble == nullptr) return d10_fail<Published>(Intro2Type10DeathBlock::of(Kind::Metadata));
  // Built into a local before the commit, so that a failed reselection can still be refused with
  // the actor untouched.
  const auto falling =
      entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(*context, *tumble, 0, tumble->initial_style);
  if (!falling) return d10_fail<Published>(Intro2Type10DeathBlock::of(Kind::Graph));

  // 11. The commit.
  e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  d10_set_bits(e, D10_DYING);
  e.behavior_context = decltype(e.behavior_context)::known(*falling);
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(*tumble);
  // Bits the policy clears become known as well, as known zeros. Clearing goes before setting, so
  // a bit named in both ends up set: 0x30 with clear 0x20 and set 0x40 gives 0x50.
  e.state_flags.known_mask |= policy.set | policy.clear;
  e.state_flags.value = (e.state_flags.value & ~policy.clear) | policy.set;
  // Both side slots must be empty, or `adopt_with` below would refuse the body with Graph.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  Type10SubGState* sub_g = side.sub_g(e);
  // The actor has already been rewritten at this point, so a missing Sub-G stops the program
  // instead of being returned as a refusal.
  if (sub_g == nullptr) qel_core::fatal_stop("internal error: entered unreachable code: authenticated native G allocation");
  Type10SubGState& g = *sub_g;
  // Drawn after the checks, so that a refused or repeated death does not advance the shared random
  // sequence.
  const std::uint32_t state = random.next();
  g.first = g.second = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  // The top byte of the draw adds 0 to 255, so the timer starts between 700 and 955: a draw of
  // 0x80000000 gives 700 + 128 = 828.
  g.timer = ecs::RetailRuntimeValue<std::uint16_t>::known(static_cast<std::uint16_t>(D10_SUB_G_TIMER_BASE + (state >> 24)));
  g.angle_word = ecs::RetailRuntimeValue<std::uint16_t>::known(0);
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, side.fresh_task());
  // 12. Its owner.
  auto owner = adopt_with(side, manager, id);
  if (!owner) return d10_fail<Published>(owner.error());
  return Published{*owner};
}

DeathStep<Intro2Type10TumbleOwner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  return adopt_with(TYPE10_TUMBLE_SIDE, manager, id);
}

// Changes nothing and can be called at any time. The owner it builds has `pending` false whatever
// an earlier owner said, so a caller that must remember a parked owner keeps its own copy, as the
// tick does.
DeathStep<Intro2Type10TumbleOwner> adopt_with(const TumbleSide& side, const entity::EntityManager& manager,
                                              std::uint32_t id) {
  const entity::Entity* e = manager.find_entity(id);
  if (e == nullptr || !side.tumbling_body(manager, *e)) {
    return d10_fail<Intro2Type10TumbleOwner>(Intro2Type10DeathBlock::of(Kind::Allocation));
  }
  const entity_behavior::BehaviorContextRuntime* context = d10_context(*e);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  const std::uint32_t frame = context != nullptr ? d10_style_frame(*context) : D10_NO_STYLE;
  const std::optional<HeldTumble> held = d10_primary_tumble(side, *e);
  // Both the falling and the terminal style are accepted, since a receipt is still checked through
  // here after the body has switched to its terminal style. A task left in a side slot counts as a
  // broken graph.
  if (program == nullptr || program->descriptor_address != D10_TUMBLE_PROGRAM ||
      (frame != D10_FALLING_STYLE && frame != D10_TERMINAL_STYLE) ||
      e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary) ||
      !held) {
    return d10_fail<Intro2Type10TumbleOwner>(Intro2Type10DeathBlock::of(Kind::Graph));
  }
  return Intro2Type10TumbleOwner{.frame_token = manager.actor_lease(id), .entity_id = id, .pending = false, .task_id = held->id};
}

// The spin slows with time: 3 for the first second (0 to 999 ms), 2 for the next, and 1 from 2000
// ms on. Negative time must be clamped by the caller, because -1000 would give 4.
std::int32_t spin_stage(std::int32_t elapsed_ms) { return 3 - std::min(elapsed_ms / 1000, 2); }

void tumble_spin(entity::Entity& e, std::int32_t stage, std::uint32_t step_micros) {
  const auto s = static_cast<std::uint32_t>(stage);
  // Angles are 16-bit words with 65536 units to a turn, so the mask wraps a full turn. A step of
  // 16666 microseconds at stage 3 adds 65 × 3 = 195 units to the heading, 130 × 3 + 195 = 585 to
  // the low attitude word and 390 to the high one.
  const std::uint32_t units = (std::uint32_t{heading_word(e)} + (step_micros >> 8) * s) & 0xFFFF;
  e.heading = static_cast<float>(units) * D10_TURN * (1.0f / 65536.0f);
  // The mask also removes the high word that is still part of `e.attitude`, and stops a carry from
  // the low angle reaching the high one. Both halves are read before the attitude is written.
  const std::uint32_t first = (e.attitude + (step_micros >> 7) * s + (step_micros >> 8) * s) & 0xFFFF;
  const std::uint32_t second = ((e.attitude >> 16) + (step_micros >> 7) * s) & 0xFFFF;
  e.attitude = first | second << 16;
}

DeathStep<void> tick_detailed_components(entity::Entity& e, std::int32_t stage, std::uint32_t step_micros) {
  return tick_detailed_components_with(TYPE10_TUMBLE_SIDE, e, stage, step_micros);
}

DeathStep<void> tick_detailed_components_with(const TumbleSide& side, entity::Entity& e, std::int32_t stage,
                                              std::uint32_t step_micros) {
  // The body is turned before the two checks below, so a refusal from here does not mean that the
  // actor is unchanged.
  tumble_spin(e, stage, step_micros);
  Type10SubGState* sub_g = side.sub_g(e);
  if (sub_g == nullptr) return d10_fail<void>(Intro2Type10DeathBlock::runtime("Sub-G"));
  sub_g->first = sub_g->second = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
  if (!side.has_runtime(e)) return d10_fail<void>(Intro2Type10DeathBlock::of(Kind::Allocation));
  return {};
}

Intro2Type10TumbleResult tick_intro2_type10_tumble(entity::EntityManager& manager, const Intro2Type10TumbleOwner& owner,
                                                   const Intro2Type10TickInput& in, WorldRandom& random) {
  return tick_tumble_with(TYPE10_TUMBLE_SIDE, manager, owner, in, random);
}

// Advances a fall by one frame. Dropped gives no owner back; the other outcomes do. Blocked marks
// the owner pending when the scheduler prefix had already been committed, since running the same
// frame again would then count its step twice.
Intro2Type10TumbleResult tick_tumble_with(const TumbleSide& side, entity::EntityManager& manager,
                                          const Intro2Type10TumbleOwner& owner, const Intro2Type10TickInput& in,
                                          WorldRandom& random) {
  const std::uint32_t id = owner.entity_id;
  // 1. The owner still is the body's.
  const auto fresh = adopt_with(side, manager, id);
  // The task id and the lease must both match: if either has changed under the same entity id, the
  // owner is stale and is let go.
  if (!fresh || fresh->task_id != owner.task_id || fresh->frame_token != owner.frame_token) {
    return {std::nullopt, d10_outcome(OutcomeKind::Dropped, id)};
  }
  // 2. A fall already ended, or a parked owner, waits.
  entity::Entity* found = manager.find_entity(id);
  // `found` is not null, because the adoption above has just succeeded. A receipt of any phase in
  // the task holds the body still until the fall is finished.
  if (const auto held = d10_primary_tumble(side, *found); owner.pending || (held && held->task->terminal)) {
    return {owner, d10_outcome(OutcomeKind::Pending, id)};
  }
  bool committed = false;
  // `committed` is captured by reference, so this one helper returns an owner that may be ticked
  // again before the prefix and a parked one after it. A parked owner gets Pending from the test
  // above.
  const auto blocked = [&](Intro2Type10DeathBlock reason) -> Intro2Type10TumbleResult {
    Intro2Type10TumbleOwner kept = owner;
    kept.pending = committed;
    return {kept, {OutcomeKind::Blocked, id, false, 0, std::move(reason), committed}};
  };
  // 3. The checks before the prefix.
  entity::Entity& e = *found;
  if (!side.live_actor(e) || !side.has_runtime(e)) return blocked(Intro2Type10DeathBlock::of(Kind::Allocation));
  const auto listed = side.metadata(manager, e);
  if (!listed) {
    // Allocation keeps its name; other metadata refusals, AutoPilotCarrier among them, are
    // reported as Metadata.
    return blocked(Intro2Type10DeathBlock::of(listed.error().kind == Kind::Allocation ? Kind::Allocation : Kind::Metadata));
  }
  const ecs::EntityTypeRuntimeMetadata& metadata = **listed;
  if (!d10_known(e, D10_TICK_BITS)) return blocked(Intro2Type10DeathBlock::runtime("state bits"));
  if ((e.state_flags.value & (D10_HELD | D10_REMOTE)) != 0 || e.carrier_id) {
    return blocked(Intro2Type10DeathBlock::runtime("local unattached owner"));
  }
  if ((e.constructor_sound && e.constructor_sound->sound_word()) ||
      [&] {
        // An unknown Sub-J passes; a known and occupied one blocks.
        const auto* j = e.sub_j_runtime.known_value();
        return j != nullptr && j->has_value();
      }()) {
    return blocked(Intro2Type10DeathBlock::runtime("absent voice/Sub-J"));
  }
  const auto plan = entity_scheduler::plan_common_scheduler_prefix(e, in.frame_micros, random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return blocked(Intro2Type10DeathBlock::runtime("scheduler"));
  }
  // Stored for a waiting plan as well, so the scheduler state moves on in frames where the body
  // does not.
  entity_scheduler::store_scheduler_prefix_plan(e, plan);
  // 4. Not this frame.
  std::uint32_t& callback_word = *side.callback_word(e);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    callback_word = 0;
    return {owner, d10_outcome(OutcomeKind::Waiting, id)};
  }
  // From here on a block parks the owner.
  committed = true;
  const std::uint32_t step = plan.step;
  const bool tasks = (e.state_flags.value & D10_TASKS_BIT) != 0;
  // 5. A body without its task bit only moves.
  if (!tasks) {
    // On this path the tumble clock stands still and the body does not spin. The outcome has
    // `enabled` false but still reports the step.
    if (auto moved = live::commit_motion(e, step); !moved) return blocked(Intro2Type10DeathBlock::of_world(moved.error()));
    return {owner, d10_outcome(OutcomeKind::Advanced, id, false, step)};
  }
  // 6. The tumble frame.
  if ((callback_word & D10_CALLBACK_B2) != 0) return blocked(Intro2Type10DeathBlock::runtime("callback B2"));
  {
    // The sum wraps at 16 bits and is then held to at least 1: 65535 + 1 wraps to 0 and becomes 1,
    // so a tumbling body never has zero mass.
    const std::uint32_t mass = (std::uint32_t{metadata.mass} + e.attached_particles.attached_mass) & 0xFFFF;
    e.mass = static_cast<std::uint16_t>(mass < 2 ? 1 : mass);
  }
  // Taken after the prefix and before the visit, so `side.finish` gets the bits as they stood when
  // the visit began.
  const std::uint32_t masked_state = e.state_flags.value & D10_TICK_BITS;
  const auto flags = side.effective_flags(e);
  // Asked before the visit, so a refusal leaves the tumble clock where it was.
  if (!flags) return blocked(Intro2Type10DeathBlock::of_world(flags.error()));
  // The visit: the clock, the stage, the detail.
  std::optional<DeathStep<void>> detail = e.actor_tasks.begin_exact_visit_with(
      ActorTaskSlot::Primary, owner.task_id, [&](ActorTaskRuntime& state) -> DeathStep<void> {
        Intro2Type10TumbleTask* tumble = side.task(state);
        if (tumble == nullptr) qel_core::fatal_stop("internal error: entered unreachable code");
        // Added as unsigned, because overflow of a signed integer is undefined in C++. The
        // division drops the rest of a millisecond each frame: 16666 microseconds count as 16 ms.
        tumble->elapsed_ms = static_cast<std::int32_t>(
            static_cast<std::uint32_t>(tumble->elapsed_ms) + step / 1000);
        // A clock that has wrapped to a negative value is read as 0 and so gives stage 3.
        const std::int32_t stage = spin_stage(std::max(tumble->elapsed_ms, 0));
        // Without the detail bit the clock runs but the body is not turned.
        if ((e.state_flags.value & D10_DETAILED_BIT) != 0) return tick_detailed_components_with(side, e, stage, step);
        return {};
      });
  // `detail` has two layers: an empty optional means that the visit did not take place, an error
  // inside it comes from the step itself.
  if (!detail) return blocked(Intro2Type10DeathBlock::of(Kind::Graph));
  // The visit is finished before the inner error is looked at; returning that error first would
  // leave the visit open on the actor.
  if (!e.actor_tasks.finish_exact_visit(owner.task_id)) return blocked(Intro2Type10DeathBlock::of(Kind::Graph));
  if (!*detail) return blocked(detail->error());
  // The world step of the live frame carries the body down.
  if (auto finished = side.finish(manager, id, metadata, in.resources, in.world, in.terrain, step, masked_state, *flags);
      !finished) {
    return blocked(Intro2Type10DeathBlock::of_world(finished.error()));
  }
  return {owner, d10_outcome(OutcomeKind::Advanced, id, true, step)};
}

bool receipt_current(const entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt) {
  return receipt_current_with(TYPE10_TUMBLE_SIDE, manager, receipt);
}

// A receipt holds while its body is adoptable, its task is still the one in the Primary slot, the
// terminal style is active and the body has not moved. A receipt issued before the switch to the
// terminal style is not current until that switch.
bool receipt_current_with(const TumbleSide& side, const entity::EntityManager& manager,
                          const Intro2Type10TerminalReceipt& receipt) {
  const auto owner = adopt_with(side, manager, receipt.entity_id);
  if (!owner || receipt.visit.slot != ActorTaskSlot::Primary || receipt.visit.task_id != owner->task_id) return false;
  const entity::Entity& e = *manager.find_entity(receipt.entity_id);
  const entity_behavior::BehaviorContextRuntime* context = d10_context(e);
  // Only the low 48 bits of the actor's position, three 16-bit axes, are compared. The receipt's
  // word is taken whole, so it must have been stored with its upper 16 bits zero or it will never
  // match.
  const entity_behavior::BehaviorStyle* style = context != nullptr ? context->active_style.audited() : nullptr;
  return style != nullptr && style->frame_address == D10_TERMINAL_STYLE &&
         (e.position_raw() & D10_POSITION48) == receipt.position_raw;
}

bool terminal_is_pending(const entity::Entity& e) { return terminal_pending_with(TYPE10_TUMBLE_SIDE, e); }

bool terminal_pending_with(const TumbleSide& side, const entity::Entity& e) {
  const auto held = d10_primary_tumble(side, e);
  // Issued and Claimed both count as pending.
  return held && held->task->terminal.has_value();
}

bool claim_intro2_type10_terminal(entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt) {
  return claim_terminal_with(TYPE10_TUMBLE_SIDE, manager, receipt);
}

// Moves the receipt from Issued to Claimed. A second claim finds Claimed and returns false, so one
// receipt can set off its consequences once.
bool claim_terminal_with(const TumbleSide& side, entity::EntityManager& manager,
                         const Intro2Type10TerminalReceipt& receipt) {
  if (!receipt_current_with(side, manager, receipt)) return false;
  entity::Entity* e = manager.find_entity(receipt.entity_id);
  auto* state = e->actor_tasks.state_mut(receipt.visit.task_id);
  if (state == nullptr) return false;
  Intro2Type10TumbleTask* task = side.task(*state);
  if (task == nullptr) {
    // The adoption inside the receipt check has just found this task through `held_task`, so a
    // null from `task` means that the side's two accessors disagree. The side chooses whether that
    // stops the program.
    if (side.foreign_claim_fatal) qel_core::fatal_stop("internal error: entered unreachable code");
    return false;
  }
  if (!task->terminal || task->terminal->kind != Intro2Type10TerminalPhase::Kind::Issued ||
      task->terminal->receipt != receipt) {
    return false;
  }
  task->terminal->kind = Intro2Type10TerminalPhase::Kind::Claimed;
  return true;
}

bool finish_intro2_type10_terminal(entity::EntityManager& manager, const Intro2Type10TerminalReceipt& receipt) {
  return finish_terminal_with(TYPE10_TUMBLE_SIDE, manager, receipt);
}

// Takes only a claimed receipt, so the claim has to come first. Afterwards the Primary slot is
// empty and adoption fails, which makes a second call with the same receipt return false.
bool finish_terminal_with(const TumbleSide& side, entity::EntityManager& manager,
                          const Intro2Type10TerminalReceipt& receipt) {
  const Intro2Type10TumbleTask* task = d10_receipt_task(side, manager, receipt);
  if (task == nullptr || !task->terminal || task->terminal->kind != Intro2Type10TerminalPhase::Kind::Claimed ||
      task->terminal->receipt != receipt) {
    return false;
  }
  entity::Entity& e = *manager.find_entity(receipt.entity_id);
  // `task` points into a slot cleared here and must not be read after this loop.
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
  e.state_flags.known_mask |= D10_FINISH_MASK;
  // The tasks bit and 0x40000 go, the finished bit comes, and value bits that are not known are
  // zeroed. With all bits known, 0x64000 becomes 0x104000: the dying bit 0x4000 stays.
  e.state_flags.value = ((e.state_flags.value & ~D10_FINISH_MASK) | D10_FINISHED_BIT) & e.state_flags.known_mask;
  manager.queue_actor_deferred_destroy(receipt.entity_id);
  return true;
}

bool family_actor(const entity::Entity& e) {
  // The presence test guards the dereference; a body whose allocation does not authenticate is no
  // family actor.
  return e.type10_body && intro2_type10_allocation_authenticates(e, *e.type10_body);
}

// Sorts a body into 0 for a family actor, 1 for an autobot whose class-0 allocation is current,
// and 2 for anything else, including an autobot whose allocation does not authenticate.
std::uint8_t class11_tumble_host(const entity::EntityManager& manager, const entity::Entity& e) {
  if (family_actor(e)) return 0;
  if (e.entity_type == D10_AUTOBOT_TYPE && entity::class0_actor::native_class0_allocation_authenticates(manager, e.id)) {
    return 1;
  }
  return 2;
}

}  // namespace qel_game::intro2_type10::death
