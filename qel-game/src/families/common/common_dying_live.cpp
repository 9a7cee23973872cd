/*
 * Compares a dying actor field by field with what its owner expects, and separately rewrites such
 * an actor into its staged end. The comparison only reads the entity and puts its verdict into
 * `out`; the staging edits the behavior context, the state flags and the task slots in place. Both
 * get the class-12 program from one lookup, which stops the program if the entry is absent. The
 * staging does not run the comparison itself, so a caller that depends on the verdict has to ask
 * for it first.
 */
#include "qel_game/families/common/common_dying_live.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_behavior.hpp"

namespace qel_game::common_dying_live {

namespace {

constexpr std::uint32_t CLASS12_PROGRAM = 12;
constexpr std::uint16_t TYPE17_DYING_MODEL = 256;
// Bit 16 is not among the bits that 0xFFE9FFFF clears in the staging, so it survives the last flag
// update there.
constexpr std::uint32_t TERMINAL_TRANSITION_BIT = 0x10000;

const entity_behavior::BehaviorProgram& class12_program() {
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(CLASS12_PROGRAM);
  if (program == nullptr) qel_core::fatal_stop(CLASS12_CATALOGUED);
  return *program;
}

bool authored_spawn_among_type17_dying(const entity::Entity& e, std::uint64_t expected) {
  return e.creation_kind == 1 && e.authored_spawn_index == expected && expected >= 17 && expected <= 20;
}

}  // namespace

// The names are indexed by the enumerator's value, so a new check needs its name at the same
// position here.
std::string_view debug_name(CommonDyingLiveCheck check) {
  constexpr std::string_view NAMES[] = {
      "Valid",         "NotLive", "SpawnIndex",        "EntityType",       "Models",
      "DyingBits",     "Health",  "BehaviorContext",   "AlreadyStaged",    "Held",
      "SecondaryOccupied", "TertiaryOccupied", "PrimaryTask", "TaskFamily", "TaskWrapper",
  };
  return NAMES[static_cast<std::size_t>(check)];
}

void validate_live_entity(CommonDyingLiveCheck& out, const entity::Entity& e, std::uint64_t spawn_index,
                          ActorTaskId primary_task, bool hold) {
  using C = CommonDyingLiveCheck;
  const auto fail = [&](C check) { out = check; };
  if (e.live != 1) return fail(C::NotLive);
  if (!authored_spawn_among_type17_dying(e, spawn_index)) return fail(C::SpawnIndex);
  if (e.entity_type != 17) return fail(C::EntityType);
  // Only the first two model slots count; the later ones may hold other models.
  for (const std::size_t slot : {0u, 1u}) {
    if (e.model_slots[slot] != TYPE17_DYING_MODEL) return fail(C::Models);
  }
  if (e.active_model != TYPE17_DYING_MODEL) return fail(C::Models);  // the fifth slot: the model shown
  const auto& state = e.state_flags;
  // Bits 13 and 14 must both be known, with 14 set and 13 clear: 0x4000 passes, 0 and 0x6000 fail.
  if ((state.known_mask & 0x6000) != 0x6000 || (state.value & 0x6000) != 0x4000) return fail(C::DyingBits);
  const auto* health = e.health_state.known_value();
  const auto* buffer = e.shield_state.known_value();
  if (health == nullptr || *health != 0 || buffer == nullptr || *buffer != 0) return fail(C::Health);
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) return fail(C::BehaviorContext);
  const entity_behavior::BehaviorProgram& program = class12_program();
  const auto* style = (*context)->active_style.audited();
  if ((*context)->descriptor.program() == nullptr || *(*context)->descriptor.program() != program ||
      style == nullptr || style->frame_address != CLASS12_DYING_STYLE_FRAME) {
    return fail(C::BehaviorContext);
  }
  // Only a pending bit known to be clear passes; an unknown one is reported like a set one.
  if ((state.known_mask & entity::state_bit::DESTRUCTION_PENDING) == 0 ||
      (state.value & entity::state_bit::DESTRUCTION_PENDING) != 0) {
    return fail(C::AlreadyStaged);
  }
  if (hold) return fail(C::Held);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary)) return fail(C::SecondaryOccupied);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) return fail(C::TertiaryOccupied);
  if (e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != primary_task) return fail(C::PrimaryTask);
  const auto* wrapper = e.actor_tasks.wrappers().find(primary_task);
  if (wrapper == nullptr) return fail(C::PrimaryTask);
  if (!wrapper->state ||
      wrapper->state->family() != actor_task_dispatcher::ActorTaskRuntimeFamily::CommonDying) {
    // Without a common-dying state the family is blamed only if the wrapper is alive and outside
    // its callback; otherwise the wrapper itself is reported.
    return fail(wrapper->flags.alive && !wrapper->flags.in_callback ? C::TaskFamily : C::TaskWrapper);
  }
  if (!wrapper->flags.alive || wrapper->flags.in_callback) return fail(C::TaskWrapper);
  out = C::Valid;
}

// The stops written here all come before the first write to the entity, so a missing context or
// style leaves it as it was.
void stage_common_dying_terminal_transition(entity::Entity& e) {
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !*context) {
    qel_core::fatal_stop("internal error: entered unreachable code: the owner receipt authenticated its live context");
  }
  const entity_behavior::BehaviorProgram& program = class12_program();
  if (program.style_table_base_address > CLASS12_LIVE_STYLE_FRAME) {
    qel_core::fatal_stop("class-12 live style follows its descriptor table base");
  }
  // The check above keeps this unsigned subtraction from wrapping. With a table base of 0x4C7ED0
  // the distance would be 0x48, one record, and the index 1.
  const std::uint32_t distance = CLASS12_LIVE_STYLE_FRAME - program.style_table_base_address;
  if (distance % entity_behavior::STYLE_RECORD_BYTES != 0) {
    qel_core::fatal_stop("class-12 live style is aligned to an exact 0x48-byte table record");
  }
  const std::uint32_t index = distance / entity_behavior::STYLE_RECORD_BYTES;
  const entity_behavior::BehaviorStyle* live_style = nullptr;
  for (const entity_behavior::BehaviorStyle& style : entity_behavior::alternate_behavior_styles()) {
    if (style.class_id == CLASS12_PROGRAM && style.frame_address == CLASS12_LIVE_STYLE_FRAME) live_style = &style;
  }
  // Looked at after the loop, so the program's initial style wins over an alternate style with the
  // same frame.
  if (program.initial_style.frame_address == CLASS12_LIVE_STYLE_FRAME) live_style = &program.initial_style;
  // This refers into the entity's present context, so the new context has to be complete before it
  // is assigned below.
  const entity_behavior::BehaviorContextRuntime& current = **context;
  std::optional<entity_behavior::BehaviorContextRuntime> rebuilt;
  if (live_style != nullptr) {
    rebuilt = entity_behavior::BehaviorContextRuntime::named_audited(program, index, current.choice_list_source,
                                                                     current.target_handle_at_0x08,
                                                                     current.auxiliary_word_at_0x0c, *live_style);
  }
  if (!rebuilt) qel_core::fatal_stop("class-12 live styles are statically audited");
  e.behavior_context = decltype(e.behavior_context)::known(std::move(rebuilt));

  // Taken before bit 16 becomes known, so that value bits outside the old mask are dropped: value
  // 0x4001 under mask 0x4000 becomes 0x14000.
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask |= TERMINAL_TRANSITION_BIT;
  e.state_flags.value = (e.state_flags.value & old_mask) | TERMINAL_TRANSITION_BIT;
  for (const ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
  e.state_flags.known_mask |= entity::state_bit::DESTRUCTION_MARK_MASK;
  // Clears bits 17, 18 and 20, then sets the pending bit: 0x14000 becomes 0x114000. The last AND
  // keeps the value inside the known mask.
  e.state_flags.value = ((e.state_flags.value & 0xFFE9FFFFu) | entity::state_bit::DESTRUCTION_PENDING) &
                        e.state_flags.known_mask;
}

}  // namespace qel_game::common_dying_live
