/*
 * Links a child actor to the parent that carries it, in a read-only planning step and a writing
 * step that share the same helpers. `prepare` returns the text of the first condition that fails;
 * `commit` takes the same readings again and stops the program on a difference, with its checks
 * placed before its first write. Between the two the caller has to set the child's carrier:
 * `prepare` wants it empty, `commit` wants the parent's id. The writes then go from sound to
 * animation, context and finally tasks.
 */
#include "qel_game/families/native_actor_attachment/attachment_plan.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"

namespace qel_game::native_actor_attachment {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::RetailOptional;

constexpr std::uint32_t REMOTE_BIT = 0x80000000u;
constexpr std::uint32_t RETIRED_BIT = 0x100000u;
constexpr std::uint32_t LINK_CLEAR_BIT = 0x8000u;
constexpr std::uint32_t TERMINAL_BITS = 0x160000u;  // retired, and bits 17 and 18
constexpr std::array<ActorTaskSlot, 3> SLOTS{ActorTaskSlot::Primary, ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary};

// Used by `commit`, where a broken condition means the caller broke the plan's contract; there is
// no error to return, so the program stops.
void must(bool holds, const char* what) {
  if (!holds) qel_core::fatal_stop(what);
}

// Both bits known and clear: the actor is local and not retired.
bool local_and_current(const entity::Entity& e) {
  // An unknown bit counts as a failure, not as clear: with a known mask of 0x80000000 the retired
  // bit is unknown, and the actor is turned down even if its value is 0.
  constexpr std::uint32_t bits = REMOTE_BIT | RETIRED_BIT;
  return (e.state_flags.known_mask & bits) == bits && (e.state_flags.value & bits) == 0;
}

bool pending_removal(const entity::EntityManager& store, std::uint32_t id) {
  return std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end();
}

// Two layers can be empty, the knowledge of the runtime and the controller within it. Both come
// back as null, so callers need one test.
const actor_animation::ActorAnimationController* sub_i(const entity::Entity& e) {
  const auto* known = e.actor_animation_runtime.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

// Reads two descriptor bytes, low byte first: 0x34 then 0x12 gives 0x1234. It touches `at` and `at
// + 1`, so `at` may be at most the size less two.
std::uint16_t sound_word(const actor_animation::ActorAnimationController& c, std::size_t at) {
  return static_cast<std::uint16_t>(c.descriptor[at] | c.descriptor[at + 1] << 8);
}

// Every occupied slot names a live task of the map, not inside its callback.
bool tasks_visitable(const entity::Entity& e) {
  // An empty slot passes, so a child with no tasks can be attached. A task inside its callback is
  // turned down because `commit` would retire it while it is still running.
  return std::ranges::all_of(SLOTS, [&](ActorTaskSlot slot) {
    const auto id = e.actor_tasks.task_in_slot(slot);
    if (!id) return true;
    const auto* w = e.actor_tasks.wrappers().find(*id);
    return w != nullptr && w->flags.alive && !w->flags.in_callback;
  });
}

// Entries follow the order of `SLOTS`. Holding both id and state lets `commit` notice a task that
// was replaced as well as one that stayed but moved on. `prepare` calls this after
// `tasks_visitable`, so there a dead or absent task has already been refused.
std::array<std::optional<PlannedTask>, 3> task_snapshot(const entity::Entity& e) {
  std::array<std::optional<PlannedTask>, 3> tasks;
  for (std::size_t i = 0; i < SLOTS.size(); ++i) {
    const auto id = e.actor_tasks.task_in_slot(SLOTS[i]);
    if (!id) continue;
    const auto* w = e.actor_tasks.wrappers().find(*id);
    if (w == nullptr || !w->flags.alive || !w->state) qel_core::fatal_stop("an attachment's child tasks are in its task map");
    tasks[i] = PlannedTask{*id, *w->state};
  }
  return tasks;
}

// Retiring a cue unlinks the child's animation.
struct CueUnlink {
  // Null makes the call do nothing; `commit` points it at the child's own controller.
  actor_animation::ActorAnimationController* animation = nullptr;
  void operator()(const ActorTaskRuntime& retired) const {
    if (retired.family() != ActorTaskRuntimeFamily::AttractAttentionCue || animation == nullptr) return;
    animation->linked_handle.reset();
    animation->forced_stop = 0;
    animation->phase = 0;
  }
};

}  // namespace

std::expected<NativeActorAttachmentPlan, std::string_view> NativeActorAttachmentPlan::prepare(
    const entity::EntityManager& store, std::uint32_t child_id, std::uint32_t parent_id,
    entity_behavior::BehaviorContextRuntime context, bool terminal) {
  const entity::Entity* child = store.find_entity(child_id);
  if (child == nullptr) return std::unexpected("attachment entity");
  const entity::Entity* parent = store.find_entity(parent_id);
  if (parent == nullptr) return std::unexpected("attachment parent");
  // The parent must have a `live` of exactly 1, while any nonzero value will do for the child. The
  // child must not be carried already, and an actor cannot carry itself.
  if (child_id == parent_id || child->live == 0 || parent->live != 1 || child->carrier_id || !local_and_current(*child) ||
      !local_and_current(*parent) || pending_removal(store, child_id) || pending_removal(store, parent_id) ||
      !tasks_visitable(*child)) {
    return std::unexpected("attachment completed local allocation");
  }
  const auto* held = child->behavior_context.known_value();
  if (held == nullptr || !held->has_value()) return std::unexpected("attachment context");
  const actor_animation::ActorAnimationController* animation = sub_i(*child);
  if (animation == nullptr) return std::unexpected("attachment Sub-I");
  // A terminal context is not the caller's free choice: it has to equal the one derived from the
  // context the child holds now, and a context with no such ending is refused.
  if (terminal) {
    const auto ending = main_base_type9_abort::exploding_person_terminal_context(**held);
    if (!ending || *ending != context) return std::unexpected("attachment terminal context");
  }
  NativeActorAttachmentPlan plan;
  plan.child_tasks = task_snapshot(*child);
  plan.child_context = **held;
  plan.context = std::move(context);
  plan.child_sub_i = *animation;
  plan.child = {store.actor_lease(child_id), child_id};
  plan.parent = {store.actor_lease(parent_id), parent_id};
  plan.parent_capability_flags = parent->capability_flags;
  // Keeps the three 16-bit coordinates and drops the bits above them. `commit` applies the same
  // mask, so a change in those upper bits does not count as movement.
  plan.parent_position = parent->position_raw() & 0xFFFF'FFFF'FFFFu;
  plan.terminal = terminal;
  return plan;
}

bool NativeActorAttachmentPlan::commit(const NativeActorAttachmentPlan& plan, entity::EntityManager& store,
                                       std::uint32_t child_id, world_fx::WorldFx& world_fx) {
  // An id can be given to a new actor, so the lease is compared too; it tells this allocation from
  // an earlier one under the same id.
  must(child_id == plan.child.entity_id && plan.child.frame_token == store.actor_lease(child_id), "attachment child");
  entity::Entity* parent = store.find_entity(plan.parent.entity_id);
  must(parent != nullptr && plan.parent.frame_token == store.actor_lease(plan.parent.entity_id), "attachment parent");
  must(parent->live != 0, "assertion failed: parent.active");
  // Position and flags must still match because the sound is chosen from these flags and played at
  // this position.
  must(local_and_current(*parent) && parent->capability_flags == plan.parent_capability_flags &&
           (parent->position_raw() & 0xFFFF'FFFF'FFFFu) == plan.parent_position,
       "attachment parent unchanged");
  must(!pending_removal(store, child_id), "attachment child pending removal");
  must(!pending_removal(store, plan.parent.entity_id), "attachment parent pending removal");
  const std::uint64_t parent_position = plan.parent_position;
  const std::uint32_t flags = plan.parent_capability_flags;
  entity::Entity* child = store.find_entity(child_id);
  must(child != nullptr, "attachment child");
  const auto* held = child->behavior_context.known_value();
  must(held != nullptr && held->has_value() && **held == plan.child_context, "attachment child context");
  auto* known = child->actor_animation_runtime.known_value();
  must(known != nullptr && known->has_value() && **known == plan.child_sub_i, "attachment child Sub-I");
  must(child->carrier_id == plan.parent.entity_id && local_and_current(*child), "attachment child relation");
  must(task_snapshot(*child) == plan.child_tasks, "attachment child tasks");

  actor_animation::ActorAnimationController& animation = **known;
  // Either bit of 0x201 wins over bit 8: flags 0x209 take the word at byte 2, flags 0x8 the word
  // at byte 0, and flags 0x10 neither. A result of 0 means silence, whether from the flags or from
  // the descriptor.
  const std::uint16_t sound = (flags & 0x201u) != 0 ? sound_word(animation, 2)
                              : (flags & 8u) != 0   ? sound_word(animation, 0)
                                                    : std::uint16_t{0};
  if (sound != 0) world_fx.queue_networked_positional_sound_raw_at_rate(sound, parent_position, 0x10000);
  animation.linked_handle = plan.parent.entity_id;
  animation.special_mode = 0;
  // The bit is recorded as known as well as cleared, so later readers see a definite 0.
  child->state_flags.known_mask |= LINK_CLEAR_BIT;
  child->state_flags.value &= ~LINK_CLEAR_BIT;
  child->behavior_context = RetailOptional<entity_behavior::BehaviorContextRuntime>::known(plan.context);
  // Tasks are retired after the link is written, so retiring an attention cue empties the handle
  // again and resets the stop and phase fields.
  const CueUnlink unlink{&animation};
  if (plan.terminal) {
    for (const ActorTaskSlot slot : SLOTS) child->actor_tasks.clear_slot_with_retirement(slot, unlink);
    const std::uint32_t known_mask = child->state_flags.known_mask | TERMINAL_BITS;
    child->state_flags.known_mask = known_mask;
    // Sets the retired bit and clears bits 17 and 18: a value of 0x20000 becomes 0x100000. The
    // last mask drops value bits that are not known, and the line above has made these three
    // known.
    child->state_flags.value = ((child->state_flags.value & ~TERMINAL_BITS) | RETIRED_BIT) & known_mask;
    store.queue_actor_deferred_destroy(child_id);
    return true;
  }
  child->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary, unlink);
  child->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary, unlink);
  // Primary is replaced, not cleared, so the carried child keeps a task in that slot, one in its
  // default state.
  child->actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary, ActorTaskRuntime{}, unlink);
  return false;
}

}  // namespace qel_game::native_actor_attachment
