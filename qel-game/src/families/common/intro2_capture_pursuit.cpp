/*
 * Moves a captor from searching to chasing and supplies the helpers for each chase frame.
 * `acquire` opens a visit on the search task in the Secondary slot, evaluates it and passes a pick
 * to `publish_handoff`, which checks captor and target before it swaps the behavior context,
 * clears the side slots and installs the pursuit in Primary. The `detail` functions then decide
 * whether that pursuit may run, snapshot its target and turn the route's answer into a reason.
 * Context and task must name the same target, and the captor is looked up again by id after steps
 * that may alter the store.
 */
#include "qel_game/families/common/intro2_capture_pursuit.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_capture_pursuit {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using Handoff = CaptureHandoffOutcome;
using Acquire = CaptureAcquireOutcome;

// Tested through `known_mask` before its value is used. A target with the bit set can still be
// handed off, but no warning sound is queued for it.
constexpr std::uint32_t CAPTURE_DYING_BIT = 0x4000;

// An empty slot never equals a number, so one unset slot is enough to fail the check.
bool all_model_slots(const entity::Entity& e, std::uint16_t model) {
  return std::all_of(e.model_slots.begin(), e.model_slots.end(),
                     [&](const std::optional<std::uint16_t>& slot) { return slot == model; });
}

// The class word of every consistent native ground actor.
bool has_ground_class_word(const entity::Entity& e) { return e.capability_flags == 8u; }

// The captor's context while it runs the capture program with nothing
// pending, else null.
const BehaviorContextRuntime* capturing_context(const entity::Entity& captor) {
  // There are two ways to have no context, a null known value or an empty optional inside it, and
  // both must be ruled out before the dereference.
  const auto* context = captor.behavior_context.known_value();
  if (context == nullptr || !*context || captor.behavior_program_flag != 0) return nullptr;
  const auto* program = (*context)->descriptor.program();
  if (program == nullptr || program->class_id != CAPTURE_PEOPLE_CLASS) return nullptr;
  // Points into the captor's own context, so `publish_handoff` builds the new context from it
  // before overwriting that storage.
  return &**context;
}

// The message is a view and owns no text. The callers pass the header's constants, which live for
// the whole program.
Handoff blocked(std::string_view message) { return {Handoff::Kind::Blocked, message}; }

}  // namespace

// The caller claims a profile and this tests the claim against the entity itself. Types 17, 53,
// 122 and 40 are left to `checks`; the others need a matching type, the family's model in all
// slots, and either a record that names this entity or the ground class word.
bool Intro2CaptureProfile::authenticates(Intro2CaptureProfile profile, const entity::Entity& e,
                                         const CaptorAllocationChecks& checks) {
  const std::uint32_t type = e.entity_type;
  switch (profile.kind) {
    // The walkers' own records name the actor and, for type 16, whether it
    // is the type-128 variant.
    case Kind::Type16:
      // The record is tested for presence before it is read. Type 16 passes whatever `row_is_128`
      // says, while type 128 needs it set.
      return e.intro2_type16 && (type == 16 || (type == 128 && e.intro2_type16->row_is_128)) &&
             e.intro2_type16->entity_id == e.id && all_model_slots(e, 257);
    case Kind::Type17:
      return checks.type17(e);
    case Kind::Type53:
      return checks.type53(e);
    case Kind::Type94:
      return type == 94 && e.intro2_type94 && e.intro2_type94->entity_id == e.id && all_model_slots(e, 272);
    case Kind::Type122:
      return checks.type122(e);
    case Kind::Type40:
      return checks.type40(e);
    case Kind::Type18:
      // The class word is compared as a whole, so any extra capability bit beside 8 makes the
      // captor fail.
      return type == 18 && all_model_slots(e, 35) && has_ground_class_word(e);
    case Kind::Type28:
      return type == 28 && all_model_slots(e, 31) && has_ground_class_word(e);
    case Kind::Type12:
      // The type-12 family keeps its variant flag (type 127) in its runtime
      // block.
      return (type == 12 || (type == 127 && e.type12_runtime && e.type12_runtime->variant)) &&
             all_model_slots(e, 684) && has_ground_class_word(e);
  }
  // Each listed kind returns from the switch, so only a value outside the enum gets here, and it
  // is refused.
  return false;
}

namespace detail {

// Reads without changing anything. An empty result makes `tick_primary` report NotApplicable
// before it opens a visit, so a task that fails a gate is left untouched.
std::optional<ActorTaskId> pursuit_scheduled(const entity::Entity& captor, bool type18_mode) {
  const auto* context = captor.behavior_context.known_value();
  if (context == nullptr || !*context) return std::nullopt;
  const auto task_id = captor.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const ActorTaskRuntime* primary = captor.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  const auto* pursuit = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::CapturePeoplePursuit>() : nullptr;
  if (!task_id || pursuit == nullptr) return std::nullopt;
  // With no audited style a sentinel takes the address's place, so the comparison below needs no
  // separate null branch.
  const auto* style = (*context)->active_style.audited();
  const std::uint32_t identity = style != nullptr ? style->frame_address : class49_death::NO_ACTIVE_STYLE_FRAME;
  if (identity != (type18_mode ? CAPTURE_PURSUIT_TYPE18_STYLE : CAPTURE_PURSUIT_STYLE)) return std::nullopt;
  // The mode selects the style and the lifetime together. A pursuit installed by `publish_handoff`
  // has the fixed 5000 ms lifetime, so it belongs to the mode where `type18_mode` is false.
  const auto& lifetime = pursuit->lifetime;
  if (type18_mode ? !lifetime.is_unlimited()
                  : lifetime != SharedTargetRouteLifetime::fixed(CAPTURE_PURSUIT_LIFETIME_MS)) {
    return std::nullopt;
  }
  // An unknown or absent context target counts as 0. `publish_handoff` writes one id to both
  // places; if the context later named 43 while the task still tracked 42, the pursuit would not
  // run.
  const auto* target = (*context)->target_handle_at_0x08.known_value();
  const std::uint32_t context_target = target != nullptr && *target ? **target : 0;
  if (pursuit->private_state.tracked_entity_handle != context_target) return std::nullopt;
  // The pursuit must be the captor's sole task, which is why the hand-off clears these two slots
  // before installing it.
  if (captor.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || captor.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return std::nullopt;
  }
  // A wrapper already in a callback is refused, so a pursuit cannot be entered again while its own
  // visit is open.
  const auto* wrapper = captor.actor_tasks.wrappers().find(*task_id);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) return std::nullopt;
  return task_id;
}

// Separates three cases for `acquire`: an error is passed on, a pick gives the target's id, and a
// search that found nobody gives an empty optional inside a successful result.
std::expected<std::optional<std::uint32_t>, search_attack::SearchAttackAcquisitionError> acquired_target(
    const std::expected<search_attack::TargetAcquisitionCallbackResult, search_attack::SearchAttackAcquisitionError>&
        result) {
  using K = search_attack::TargetAcquisitionCallbackResult::Kind;
  if (!result) return std::unexpected(result.error());
  switch (result->kind) {
    // Despite its name this is the success case: a target was chosen and the hand-off is left to
    // the caller. `target` must be set for this kind.
    case K::BehaviorHandoffAbsent:
      return std::optional<std::uint32_t>{result->target->id};
    case K::SelectorTagConsumed:
      return std::optional<std::uint32_t>{};
    case K::TaggedTargetAccepted:
    case K::PropagateBehaviorResult:
      break;
  }
  // The function has no return after the switch, so this call must not come back.
  qel_core::fatal_stop("internal error: entered unreachable code: selection-only evaluator cannot invoke a handoff");
}

shared_target_route::SharedTargetRouteTargetSnapshot pursuit_target(const entity::EntityManager& entities,
                                                                    std::uint32_t target_id) {
  // The index names the first entity with the id, almost always the live one;
  // no entity before it can hold the id.
  const entity::Entity* first = entities.find_entity(target_id);
  if (first == nullptr) return {};
  // The pointer difference turns the found entity into an index, which relies on `find_entity`
  // pointing into this same contiguous storage. If id 7 sits at index 3 with `live` 0 and at index
  // 9 with `live` 1, the scan starts at 3, skips it and returns the one at 9.
  const std::span<const entity::Entity> stored = entities.entities();
  for (const entity::Entity& e : stored.subspan(static_cast<std::size_t>(first - stored.data()))) {
    if (e.id != target_id || e.live != 1) continue;
    // The known mask travels with the flags so that the route can tell a clear bit from an unknown
    // one.
    return {true, e.state_flags.value, e.state_flags.known_mask, e.position_raw(), e.velocity_raw()};
  }
  return {};
}

// A route result takes precedence, even in a frame where the lifetime is also due. The status
// matters only when the route gave none.
std::uint32_t pursuit_reason(const std::optional<shared_target_route::SharedTargetRouteCallbackResult>& result,
                             ActorTaskLifetimeStatus status) {
  if (result) return static_cast<std::uint32_t>(*result);
  // No result stands for an expired lifetime only when the lifetime is due.
  return status == ActorTaskLifetimeStatus::OwnerTransitionDue ? shared_target_route::SHARED_TARGET_ROUTE_LIFETIME_EXPIRED
                                                               : shared_target_route::SHARED_TARGET_ROUTE_NO_TRANSITION;
}

}  // namespace detail

CaptureHandoffOutcome publish_handoff(entity::EntityManager& entities, std::uint32_t captor_id, std::uint32_t target_id,
                                      std::uint32_t scheduler_mode, world_fx::WorldFx& world,
                                      Intro2CaptureProfile profile, const CaptorAllocationChecks& checks) {
  // Everything is checked first, so that a refused hand-off changes nothing.
  entity::Entity* found = entities.find_entity(captor_id);
  if (found == nullptr || !Intro2CaptureProfile::authenticates(profile, *found, checks)) return Handoff::of(Handoff::Kind::NoCaptor);
  // The captor must still be in the capture program with an audited style. A captor that has moved
  // on to another program gets NotApplicable, and its target is not examined.
  const BehaviorContextRuntime* current = capturing_context(*found);
  if (current == nullptr || current->active_style.audited() == nullptr) return Handoff::of(Handoff::Kind::NotApplicable);
  // The captor turns from its search to the pursuit style ("Capture People"
  // variant 1), the only style its 5000 ms pursuit runs in.
  const entity_behavior::BehaviorStyle* pursuit_style =
      entity_behavior::audited_behavior_style(CAPTURE_PEOPLE_CLASS, CAPTURE_PURSUIT_STYLE_INDEX);
  if (pursuit_style == nullptr) return Handoff::of(Handoff::Kind::NotApplicable);
  // Built to one side so that a failure leaves the current context in place. The program, choice
  // list and auxiliary word carry over from the search; the style and the target are the new
  // parts.
  const std::optional<BehaviorContextRuntime> pursuing = BehaviorContextRuntime::named_audited(
      *current->descriptor.program(), CAPTURE_PURSUIT_STYLE_INDEX, current->choice_list_source,
      entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(target_id),
      current->auxiliary_word_at_0x0c, *pursuit_style);
  if (!pursuing) return Handoff::of(Handoff::Kind::NotApplicable);

  const entity::Entity* target = entities.find_entity(target_id);
  if (target == nullptr) return blocked(CAPTURE_BLOCK_TARGET_ALLOCATION);
  // The mask comes first because an unknown bit may read as 0, which would be taken for a target
  // that is not dying and would choose the sound on a guess.
  if ((target->state_flags.known_mask & CAPTURE_DYING_BIT) == 0) return blocked(CAPTURE_BLOCK_STATE_BITS);
  // Stays empty for a dying target, whose type metadata is then not consulted, so a missing sound
  // entry cannot block that hand-off.
  std::optional<std::uint16_t> warning_sound;
  if ((target->state_flags.value & CAPTURE_DYING_BIT) == 0) {
    // The type is used as an index into the table, so it must be checked against the size first.
    if (target->entity_type >= entities.type_metadata.size()) return blocked(CAPTURE_BLOCK_TARGET_METADATA);
    const auto* sound = entities.type_metadata[target->entity_type].capture_warning_sound_id.known_value();
    if (sound == nullptr) return blocked(CAPTURE_BLOCK_WARNING_SOUND);
    warning_sound = *sound;
  }
  // Taken by value before the commit, so the sound plays where the target stood when the checks
  // passed.
  const std::uint64_t target_position = target->position_raw();

  if (found->entity_type >= entities.type_metadata.size()) return Handoff::of(Handoff::Kind::NoCaptorMetadata);
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata = entities.type_metadata[found->entity_type];
  const auto* topology = metadata.topology.known_value();
  const auto* propulsion = metadata.propulsion.known_value();
  // Pursuit needs Sub-A and propulsion and rules out Sub-F and Sub-G. Unlike the other refusals,
  // this one writes to the captor, giving it the fallback built from the pursuit context.
  if (topology == nullptr || !topology->sub_a || topology->sub_f || topology->sub_g || propulsion == nullptr ||
      !*propulsion) {
    found->publish_behavior_initializer_failure_fallback(*pursuing);
    return blocked(CAPTURE_BLOCK_CONSTRUCTOR);
  }
  // The commit dereferences the known values of both runtimes without testing them again, so both
  // must be resolved here. Sub-H is required to be resolved even when the topology has none.
  if (found->propulsion_runtime.is_unresolved()) return blocked(CAPTURE_BLOCK_SUB_A);
  if (found->sub_h_runtime.is_unresolved()) return blocked(CAPTURE_BLOCK_SUB_H);

  // Commit.
  found->behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*pursuing);
  entity::Entity* marked = entities.find_entity(target_id);
  marked->capture_marks = {0, scheduler_mode};
  if (warning_sound) world.queue_fixed_positional_sound_raw(*warning_sound, target_position);
  found = entities.find_entity(captor_id);
  if (found == nullptr) qel_core::fatal_stop("a captor stays in the store for the length of its hand-off");
  // When `acquire` made the call, this retires the very search whose visit is still open, and
  // `acquire` allows for that when it closes the visit.
  found->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  found->actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // The topology says whether the type has a Sub-H, but this captor's chain may still be empty, so
  // the inner optional is tested too.
  if (topology->sub_h) {
    if (auto* chain = found->sub_h_runtime.known_value(); *chain) (*chain)->enabled = true;
  }
  // The draw advances the shared random state. Without it, each later draw from this state would
  // return a different number.
  world.random.next();  // drawn and discarded, as the first release did
  found->captor.pursuit_flag_word = 1;
  // The low 16 bits are read as signed, so 0xfffa means -6. Multiplying by 4 before dividing by 3
  // loses less: 100 gives 133, where dividing first would give 132. The product fits easily, as
  // 32767 × 4 is 131068.
  const std::int32_t base = static_cast<std::int16_t>((*propulsion)->target_speed_base_raw);
  auto& drive_slot = *found->propulsion_runtime.known_value();
  // Creates the drive state if the captor has none yet; an existing one keeps its other fields.
  if (!drive_slot) drive_slot.emplace();
  // A third faster than its walking speed.
  drive_slot->target_speed_raw =
      entity_collision_state::RetailRuntimeValue<std::int32_t>::known(qel_formats::fixed_math::wrap_mul(base, 4) / 3);
  // The tracked handle must equal the target in the new context or `pursuit_scheduled` rejects the
  // task. The stored target position starts as the captor's own; each tick passes the target's
  // current position to the route separately.
  SharedTargetRouteTaskState pursuit;
  pursuit.private_state.tracked_entity_handle = target_id;
  pursuit.private_state.target_position_raw = wander_near_location::unpack_position_words(found->position_raw());
  pursuit.lifetime = SharedTargetRouteLifetime::fixed(CAPTURE_PURSUIT_LIFETIME_MS);
  // Replaces whatever Primary held, such as the wander that runs beside the search.
  found->actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::CapturePeoplePursuit>(pursuit));
  return Handoff::of(Handoff::Kind::Published);
}

CaptureAcquireOutcome acquire(entity::EntityManager& entities, std::uint32_t captor_id, std::uint32_t scheduler_mode,
                              world_fx::WorldFx& world, Intro2CaptureProfile profile,
                              const CaptorAllocationChecks& checks) {
  entity::Entity* found = entities.find_entity(captor_id);
  if (found == nullptr || !Intro2CaptureProfile::authenticates(profile, *found, checks)) return Acquire::of(Acquire::Kind::NoCaptor);
  // The search runs from the Secondary slot, where the searching set-ups
  // publish it (beside the wander in the Primary slot).
  const auto task_id = found->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  const ActorTaskRuntime* secondary = found->actor_tasks.state_in_slot(ActorTaskSlot::Secondary);
  // The Secondary slot must hold a search and not some other task, and the id read here ties the
  // visit and its closing to that exact task.
  if (capturing_context(*found) == nullptr || !task_id || secondary == nullptr ||
      secondary->family() != ActorTaskRuntimeFamily::TargetAcquisition) {
    return Acquire::of(Acquire::Kind::NotApplicable);
  }
  // The callback is empty because a search visit has no state to advance, unlike the pursuit tick,
  // which updates its lifetime at this point.
  const auto opened = task_callback::open_exact_task_visit<ActorTaskRuntimeFamily::TargetAcquisition>(
      found->actor_tasks, ActorTaskSlot::Secondary, *task_id, [](TargetAcquisitionTaskState&) {});
  if (!opened) return Acquire::of(Acquire::Kind::NotApplicable);
  // Recorded before the search runs, so it stays on the captor even when nobody is found or the
  // hand-off is refused.
  found->captor.acquisition_prefix = {0, opened->radius, opened->filter};

  // Covers an exception between here and the normal close. It finds the captor by id when it
  // fires, since a pointer taken now might no longer be valid.
  task_callback::ExactVisitUnwindGuard guard(
      [&entities, captor_id]() -> actor_task_dispatcher::ActorTasks* {
        entity::Entity* e = entities.find_entity(captor_id);
        return e != nullptr ? &e->actor_tasks : nullptr;
      },
      *task_id);
  // The pick reads the store in place: the captor is one of its entities.
  const auto picked = detail::acquired_target(
      search_attack::evaluate_target_acquisition_in_store(entities, *found, opened->radius, opened->filter));

  CaptureAcquireOutcome outcome;
  bool handed_off = false;
  if (!picked) {
    outcome = {Acquire::Kind::AcquisitionBlocked, picked.error(), std::nullopt};
  } else if (!*picked) {
    outcome = Acquire::of(Acquire::Kind::NoTransition);
  } else {
    outcome = {Acquire::Kind::Handoff, std::nullopt,
               publish_handoff(entities, captor_id, **picked, scheduler_mode, world, profile, checks)};
    // Set for any hand-off result, including Blocked, so the caller gets the hand-off's own answer
    // even if the visit cannot be finished below.
    handed_off = true;
  }
  // Disarmed before the explicit finish, so the visit is not closed twice.
  guard.armed = false;
  found = entities.find_entity(captor_id);
  const bool still_alive = found != nullptr && found->actor_tasks.finish_exact_visit(*task_id);
  // A published hand-off retires the search it ran from; its result stands.
  if (!still_alive && !handed_off) return Acquire::of(Acquire::Kind::NotApplicable);
  return outcome;
}

}  // namespace qel_game::intro2_capture_pursuit
