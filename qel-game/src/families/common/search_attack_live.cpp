/*
 * Carries a searching actor through one frame, from its acquisition task to a published attack.
 * The radius and filter come from the Secondary task, a target is picked from a given list or from
 * the store, and the actor is then switched from searching to attacking. The hand-off writes the
 * behaviour context and a state bit; the publication queues a sound, sets the drive speed and
 * swaps the tasks. Both have a read-only half, a plan and a check, which the live function runs
 * before either write.
 */
#include "qel_game/families/common/search_attack_live.hpp"

#include <cstring>

#include "qel_game/families/common/behavior_handoff.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::search_attack_live {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using search_attack::SearchAttackAcquisitionErrorKind;
using SearchLiveOutcome = SearchAttackLiveAcquisitionOutcome;

constexpr std::uint32_t ATTACK_STATE_BIT = 0x8000;

SearchAttackAcquisitionError search_acquisition_error(SearchAttackAcquisitionErrorKind kind) {
  return SearchAttackAcquisitionError::of(kind);
}

SearchLiveOutcome search_blocked(std::uint32_t id, SearchAttackAcquisitionError reason) {
  SearchLiveOutcome outcome;
  outcome.kind = SearchLiveOutcome::Kind::Blocked;
  outcome.entity_id = id;
  outcome.reason = reason;
  return outcome;
}

SearchLiveOutcome search_applied(std::uint32_t id, TargetAcquisitionCallbackPrefix prefix,
                                 TargetAcquisitionCallbackResult result) {
  SearchLiveOutcome outcome;
  outcome.kind = SearchLiveOutcome::Kind::Applied;
  outcome.entity_id = id;
  outcome.prefix = prefix;
  outcome.result = result;
  outcome.same_pass_aim = SEARCH_SAME_PASS_AIM;
  return outcome;
}

// Looks through two layers: a value that is not known and a value known to be absent both give
// null. A caller that must tell them apart asks is_unresolved() first, as the publication check
// does for the sounds.
template <class T>
const T* search_present_value(const entity_collision_state::RetailOptional<T>& value) {
  const auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The Sub-A drive is there to take a new speed.
bool sub_a_available(const entity::Entity& actor) {
  return entity::sub_a_phase_of(actor.propulsion_runtime) == entity::sub_a_phase::CONSTRUCTED ||
         entity::sub_a_phase_of(actor.propulsion_runtime) == entity::sub_a_phase::UNCONSTRUCTED;
}

void reset_sub_f_words(entity::Entity& actor, bool has_sub_f) {
  if (!actor.sub_f_runtime) return;
  if (has_sub_f) {
    actor.sub_f_runtime->flag = 1;
    actor.sub_f_runtime->dword = 0x1000;
  } else {
    actor.sub_f_runtime->word = 0;
    actor.sub_f_runtime->dword = 0xE000;
  }
}

const EntityTypeRuntimeMetadata* search_metadata_row(const entity::EntityManager& manager, std::uint32_t entity_type) {
  return entity_type < manager.type_metadata.size() ? &manager.type_metadata[entity_type] : nullptr;
}

}  // namespace

// Takes the actor as const and returns a new context by value, which lets the live function ask
// whether a hand-off is possible before anything is written.
std::expected<entity_behavior::BehaviorContextRuntime, SearchAttackAcquisitionError> plan_search_attack_c7d0_c6b0(
    const entity::Entity& actor, std::uint32_t target_id) {
  using K = SearchAttackAcquisitionErrorKind;
  const auto* context_known = actor.behavior_context.known_value();
  if (context_known == nullptr || !*context_known || (*context_known)->active_style.audited() == nullptr) {
    return std::unexpected(search_acquisition_error(K::HandoffContextUnavailable));
  }
  const entity_behavior::BehaviorContextRuntime& context = **context_known;
  const entity_behavior::BehaviorProgram* program =
      entity_behavior::audited_behavior_program(entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET);
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  const std::uint32_t* extra = context.auxiliary_word_at_0x0c.known_value();
  // The context must run exactly the search-and-attack program, in variant 0, with an extra word
  // known to be 0. An extra word that is not known is refused just like a nonzero one.
  if (program == nullptr || context.descriptor.program() == nullptr || *context.descriptor.program() != *program ||
      style->class_id != entity_behavior::behavior_class::SEARCH_AND_ATTACK_TARGET || style->variant != 0 ||
      extra == nullptr || *extra != 0) {
    return std::unexpected(search_acquisition_error(K::NotClass7Variant0));
  }
  const auto derived = behavior_handoff::derive_behavior_handoff(*program, context, target_id);
  if (!derived.targeted) return std::unexpected(search_acquisition_error(K::HandoffContextUnavailable));
  if (!derived.pursuing) return std::unexpected(search_acquisition_error(K::PursuingStyleUnavailable));
  entity_behavior::BehaviorContextRuntime result = *derived.pursuing;
  result.auxiliary_word_at_0x0c = entity_behavior::RetailRuntimeValue<std::uint32_t>::known(0);
  return result;
}

std::expected<SearchAttackHandoff, SearchAttackAcquisitionError> apply_search_attack_c7d0_c6b0_without_mover(
    entity::Entity& actor, std::uint32_t target_id) {
  auto planned = plan_search_attack_c7d0_c6b0(actor, target_id);
  if (!planned) return std::unexpected(planned.error());
  actor.behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*planned));
  // Bits outside the old mask are cleared from the value, so that it holds nothing unknown, and
  // bit 15 becomes both set and known. With value 0x5 and mask 0x1, both words end as 0x8001.
  const std::uint32_t old_known = actor.state_flags.known_mask;
  actor.state_flags.known_mask = old_known | ATTACK_STATE_BIT;
  actor.state_flags.value = (actor.state_flags.value & old_known) | ATTACK_STATE_BIT;
  return SearchAttackHandoff{target_id};
}

// Covers what the publication later dereferences without asking: the topology, the aim period and,
// with a Sub-A drive, the propulsion descriptor. When several things are missing, the first test
// in this order decides the error, so a missing Sub-F runtime hides a missing drive.
std::optional<SearchAttackAcquisitionError> check_search_attack_ade0(const entity::Entity& actor,
                                                                     const EntityTypeRuntimeMetadata& metadata) {
  using K = SearchAttackAcquisitionErrorKind;
  const auto* topology = metadata.topology.known_value();
  if (topology == nullptr) return search_acquisition_error(K::Ade0TopologyUnresolved);
  if (topology->sub_f && !actor.sub_f_runtime) return search_acquisition_error(K::Ade0SubFUnsupported);
  if (topology->sub_a && !sub_a_available(actor)) return search_acquisition_error(K::Ade0SubARuntimeUnavailable);
  const auto& words = metadata.target_acquisition;
  // A sound known to be absent passes this test and is published as id 0; an id that is still
  // unresolved does not pass.
  if (words.aim_sound_id.is_unresolved() || words.aim_sound_period_us.is_unresolved()) {
    return search_acquisition_error(K::Ade0AimAudioUnresolved);
  }
  if (words.prelude_sound_id.is_unresolved()) return search_acquisition_error(K::Ade0PreludeAudioUnresolved);
  // Checked here too, so that a failing publication leaves nothing half done.
  if (topology->sub_a && search_present_value(metadata.propulsion) == nullptr)
    return search_acquisition_error(K::Ade0ChasePrepare);
  return std::nullopt;
}

std::uint32_t apply_search_attack_ade0_without_mover(entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
                                                     std::uint32_t target_id, world_fx::WorldFx& world) {
  // This return comes before the sound is queued and any task is replaced, so a direct caller also
  // gets the whole publication or none of it.
  if (auto failed = check_search_attack_ade0(actor, metadata)) return failed->code();
  const auto& topology = *metadata.topology.known_value();
  const auto& words = metadata.target_acquisition;
  const std::uint64_t position = actor.position_raw();
  const std::uint16_t* prelude = search_present_value(words.prelude_sound_id);
  // An absent prelude and a prelude of id 0 are both silent.
  if (prelude != nullptr && *prelude != 0)
    world.queue_networked_positional_sound_raw_at_rate(*prelude, position, 0x10000);
  reset_sub_f_words(actor, topology.sub_f);

  // Both tasks start from this one prefix. Its target position is the actor's own place, not the
  // target's; the target is named by the handle alone.
  wander_near_location::WanderNearPrivateState prefix;
  prefix.tracked_entity_handle = target_id;
  prefix.direction = 1;
  prefix.reversal_timer_ms = 0;
  prefix.target_position_raw = wander_near_location::unpack_position_words(position);
  AimAndFireTaskState aim;
  aim.private_state.mover_prefix = prefix;
  const std::uint16_t* aim_sound = search_present_value(words.aim_sound_id);
  aim.private_state.optional_sound_id_raw = aim_sound != nullptr ? *aim_sound : 0;
  aim.private_state.sound_period_us_raw = static_cast<std::int32_t>(*words.aim_sound_period_us.known_value());
  actor.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Tertiary,
                                                     ActorTaskRuntime::make<ActorTaskRuntimeFamily::AimAndFire>(aim));
  // This removes the acquisition task, so a later search call finds no task here and does not
  // apply until the slot is filled again.
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);

  if (topology.sub_a) {
    const auto* propulsion = search_present_value(metadata.propulsion);
    // The base is read as a signed 16-bit word, so 4 times it fits in 32 bits. Multiplying before
    // dividing keeps the thirds: 300 gives 400 and 100 gives 133, where dividing first would give
    // 132.
    const std::int32_t base = static_cast<std::int16_t>(propulsion->target_speed_base_raw);
    const std::int32_t speed = (4 * base) / 3;
    reset_sub_f_words(actor, topology.sub_f);
    if (sub_a_available(actor)) {
      (*actor.propulsion_runtime.known_value())->target_speed_raw =
          entity_collision_state::RetailRuntimeValue<std::int32_t>::known(speed);
    }
  }
  ChaseTargetTaskState chase;
  chase.private_state = prefix;
  actor.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::ChaseTarget>(chase));
  return SEARCH_ATTACK_PUBLISHED;
}

SearchAttackLiveAcquisitionOutcome apply_search_attack_acquisition_live(
    entity::EntityManager& manager, std::uint32_t actor_id, world_fx::WorldFx& world, bool require_handoff,
    const std::vector<SearchAttackCandidate>* frame_list) {
  using K = SearchAttackAcquisitionErrorKind;
  entity::Entity* actor = manager.find_entity(actor_id);
  // An empty outcome is NotApplicable with entity id 0, not the actor's id. The same is returned
  // below for a missing task, a task of another family and a list without the actor.
  if (actor == nullptr) return {};
  const auto task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!task_id) return {};
  // The override is applied to the task itself: it stays for later frames.
  // The visit changes only the task's own words: it runs where they lie.
  const auto opened = actor->actor_tasks.visit_exact_in_place_with(
      ActorTaskSlot::Secondary, *task_id,
      [](ActorTaskRuntime& runtime) -> std::optional<TargetAcquisitionCallbackPrefix> {
        auto* task = runtime.get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
        if (task == nullptr) return std::nullopt;
        // 0xFFFFFFFF stands for filter 0, since an override of 0 means that the task's own filter
        // stays. Any other value replaces the filter.
        if (task->constructor_filter_override_raw == 0xFFFFFFFFu) {
          task->filter = 0;
        } else if (task->constructor_filter_override_raw != 0) {
          task->filter = task->constructor_filter_override_raw;
        }
        return TargetAcquisitionCallbackPrefix{task->radius, task->filter};
      });
  if (!opened || !*opened) return {};
  const TargetAcquisitionCallbackPrefix prefix = **opened;

  // The actor's record in the frame's list; a list that does not hold it
  // makes the search not apply. Without a list the search reads the store
  // as it stands.
  const SearchAttackCandidate* owner = nullptr;
  if (frame_list != nullptr) {
    for (const SearchAttackCandidate& c : *frame_list) {
      if (c.id == actor_id) {
        owner = &c;
        break;
      }
    }
    if (owner == nullptr) return {};
  }
  // With a list, the owner's data comes from its record there, while the hand-off below still
  // reads and writes the live entity.
  const auto selected =
      owner != nullptr
          ? search_attack::select_search_attack_target({owner, *frame_list, prefix.radius, prefix.filter})
          : search_attack::select_search_attack_target_in_store(manager, *actor, prefix.radius, prefix.filter);
  if (!selected) return search_blocked(actor_id, {K::Selection, selected.error()});
  // An empty radius is an ordinary result, not an error: the task stays in its slot and can search
  // again.
  if (selected->nothing_within_radius) {
    return search_applied(
        actor_id, prefix,
        TargetAcquisitionCallbackResult::selector_tag_consumed(search_attack::SEARCH_NOTHING_WITHIN_RADIUS_TAG));
  }
  // Neither a target nor the radius tag, as when an actor searches alone with radius 0.
  if (!selected->target) return search_blocked(actor_id, search_acquisition_error(K::SuccessWithoutOutput));
  const search_attack::SearchAttackTarget target = *selected->target;

  auto context = plan_search_attack_c7d0_c6b0(*actor, target.id);
  if (!context) {
    // A missing pursuing style is not counted as absent, so it blocks even when no hand-off is
    // required. Planning before the metadata checks also lets an absent hand-off be reported for a
    // type that could not publish.
    const bool absent =
        context.error().kind == K::HandoffContextUnavailable || context.error().kind == K::NotClass7Variant0;
    if (absent && !require_handoff)
      return search_applied(actor_id, prefix, TargetAcquisitionCallbackResult::handoff_absent(target));
    return search_blocked(actor_id, context.error());
  }
  // The publication's checks come before any change: an attack that cannot
  // be published leaves the actor searching, unchanged.
  const EntityTypeRuntimeMetadata* metadata = search_metadata_row(manager, actor->entity_type);
  if (metadata == nullptr) return search_blocked(actor_id, search_acquisition_error(K::Ade0TopologyUnresolved));
  if (auto failed = check_search_attack_ade0(*actor, *metadata)) return search_blocked(actor_id, *failed);
  // Neither result is read, because both calls repeat tests that have just passed. The hand-off
  // writes the context and state flags, which the publication's check does not read, so it cannot
  // make that check fail.
  apply_search_attack_c7d0_c6b0_without_mover(*actor, target.id);
  apply_search_attack_ade0_without_mover(*actor, *metadata, target.id, world);
  return search_applied(actor_id, prefix,
                        TargetAcquisitionCallbackResult::accepted(target, SEARCH_TARGET_ACCEPTED_SINGLETON));
}

}  // namespace qel_game::search_attack_live
