/*
 * Turns one touch between a captor and another body into a capture, a kill or a delivery, and
 * reports a dispatch kind or a refusal. `capture` filters the touched body and the owner, attaches
 * the person through a custody, then lets `finish_capture_selection` choose a carry style and hand
 * the captor back; `deliver` ends in the same hand-back unless the captor is dying. All steps
 * share the context, whose `committed` flag is raised as soon as something has changed and is
 * never lowered here. An error can therefore arrive with `committed` set, and the caller has to
 * look at both.
 */
#include "qel_game/families/native_actor_capture/pair_capture.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/player_feedback.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"
#include "qel_game/families/native_actor_capture/capture_row.hpp"
#include "qel_game/families/native_actor_capture/carry_tasks/carry_tasks.hpp"
#include "qel_game/scheduler/capture.hpp"
#include "qel_game/scheduler/radial_custody.hpp"

namespace qel_game::native_actor_capture::pair_capture {

namespace {

using PairBlock = NativeCaptorPairBlock;

constexpr std::array<std::uint32_t, 7> PAIR_CAPTOR_TYPES{16, 17, 18, 28, 53, 122, 128};
// Either bit is enough: a capability word of 0x1804 masked with these (0xC00) leaves 0x800, so
// that body can be carried.
constexpr std::uint32_t PAIR_CAPTURE_CARRIABLE_BITS = (1u << 10) | (1u << 11);
constexpr std::uint32_t PAIR_CAPTURE_DYING_BIT = 1u << 14;
constexpr std::uint32_t PAIR_CAPTURE_NOTICE_BIT = 1u << 26;
// The type whose capture style never takes anyone.
constexpr std::uint32_t PAIR_CAPTURE_INERT_TYPE = 127;
// The destination record's kind that keeps to an axis.
constexpr std::uint32_t PAIR_CAPTURE_AXIS_DESTINATION = 1;

std::unexpected<PairBlock> pair_capture_refused(PairBlock::Kind kind, std::string_view text) {
  return std::unexpected(PairBlock{.kind = kind, .text = std::string(text)});
}

std::unexpected<PairBlock> pair_capture_unsupported(const entity::Entity& owner) {
  return std::unexpected(PairBlock{.kind = PairBlock::Kind::UnsupportedBehavior,
                                   .entity_id = owner.id,
                                   .style = entity_pair_callbacks::pair_style_identity(owner)});
}

// A capture operation's refusal as the pair reports it; its change, if it
// made one, stays the pair's.
std::unexpected<PairBlock> pair_capture_failed(PairCaptureContext& context, const CaptureBlock& block) {
  // Or-ed in, so a refusal that changed nothing cannot erase a change made earlier in the same
  // touch.
  context.committed = context.committed || block.committed_prefix;
  return pair_capture_refused(PairBlock::Kind::Capture, block.reason);
}

const CaptorKindTable& pair_capture_kinds(const PairCaptureContext& context) {
  return context.kinds != nullptr ? *context.kinds : shipped_captor_kinds();
}

// The context's custody, or the scheduler's own kept in `own`.
specialized_actor_task_production::CaptureTaskCustody& pair_capture_custody(
    PairCaptureContext& context, std::optional<specialized_actor_task_production::SchedulerTaskCustody>& own) {
  if (context.custody != nullptr) return *context.custody;
  // The scheduler's custody is built inside the caller's local, because the reference returned
  // here must stay valid until that caller is done with it.
  return own.emplace(context.scheduler, context.families);
}

CaptureHost pair_capture_host(PairCaptureContext& context, specialized_actor_task_production::CaptureTaskCustody& custody) {
  return CaptureHost{.task_custody = &custody,
                     .resource_cache = context.cache,
                     .world_fx = context.fx,
                     .game_tick = context.tick};
}

// The player's captor has taken someone: the notice, once.
std::expected<void, PairBlock> raise_capture_notice(PairCaptureContext& context, const entity::Entity& captor) {
  // An unknown bit is refused before the feedback record is even looked at. The person is already
  // attached by then, so this refusal goes out with `committed` set.
  if ((captor.state_flags.known_mask & PAIR_CAPTURE_NOTICE_BIT) == 0) {
    return pair_capture_refused(PairBlock::Kind::Runtime, "pair state bits");
  }
  if ((captor.state_flags.value & PAIR_CAPTURE_NOTICE_BIT) == 0 || context.feedback == nullptr) return {};
  player_feedback::PlayerFeedbackRecord& record = *context.feedback;
  if ((record.one_shot_flags & CAPTURE_NOTICE_SHOWN) != 0) return {};
  // Marking the flag together with the cue is what makes later captures return at the test above,
  // leaving the cue in slot 1 untouched.
  record.one_shot_flags |= CAPTURE_NOTICE_SHOWN;
  record.cues[1] = {CAPTURE_NOTICE_MESSAGE, 0, context.tick, 1};
  return {};
}

}  // namespace

bool is_captor_type(std::uint32_t entity_type) {
  return std::ranges::find(PAIR_CAPTOR_TYPES, entity_type) != PAIR_CAPTOR_TYPES.end();
}

std::expected<std::uint8_t, PairBlock> capture(PairCaptureContext& context, std::uint32_t owner_id,
                                               std::uint32_t other_id) {
  entity::EntityManager& store = context.store;
  const entity::Entity* owner = store.find_entity(owner_id);
  const entity::Entity* other = store.find_entity(other_id);
  if (owner == nullptr || other == nullptr) return pair_capture_refused(PairBlock::Kind::Runtime, "pair allocation");
  if ((other->capability_flags & PAIR_CAPTURE_CARRIABLE_BITS) == 0) return 0;
  const entity::RetailStateWord state = other->state_flags;
  // A dying bit that isn't known is an error, not a sign of life; the value may only be tested
  // once the mask vouches for it.
  if ((state.known_mask & PAIR_CAPTURE_DYING_BIT) == 0) {
    return pair_capture_refused(PairBlock::Kind::Runtime, "pair state bits");
  }
  // Blank means every bit is known and all are zero. A zero value with some unknown bits doesn't
  // count as blank and goes on.
  const bool blank = state.known_mask == 0xFFFFFFFFu && state.value == 0;
  if ((state.value & PAIR_CAPTURE_DYING_BIT) != 0 || blank) return 0;
  // Has to come before the captor test: 127 is not in the captor list, so the other way round this
  // quiet 0 would become an unsupported behaviour error.
  if (owner->entity_type == PAIR_CAPTURE_INERT_TYPE) return 0;
  // The scheduler's own captors (types 12, 40 and 94) come with their families.
  if (!is_captor_type(owner->entity_type)) return pair_capture_unsupported(*owner);

  const auto* list = owner->sub_j_runtime.known_value();
  if (list == nullptr || !*list) return pair_capture_refused(PairBlock::Kind::Runtime, "capture capacity");
  std::optional<specialized_actor_task_production::SchedulerTaskCustody> own;
  specialized_actor_task_production::CaptureTaskCustody& custody = pair_capture_custody(context, own);
  // With a capacity of 1 and one id listed, 1 >= 1 takes the killing branch. The captor's list and
  // style are not touched by this function on that path.
  if ((*list)->ids.size() >= (*list)->capacity) {
    // A captor with its hands full kills the person it touches.
    const specialized_actor_task_production::CaptureChildMutation death{
        .kind = specialized_actor_task_production::CaptureChildMutation::Kind::StandardDeath,
        .parent_id = owner_id,
        .world_fx = context.fx,
        .child_id = other_id,
        .context_word = context.tick};
    KillCaptureContact nothing;
    const auto died = custody.mutate_capture_child(store, death, nothing);
    if (!died) return pair_capture_failed(context, block_of(died.error()));
    context.committed = true;
    return 0;
  }
  const CaptureHost host = pair_capture_host(context, custody);
  if (auto attached = attach_capture_child(store, owner_id, other_id, host, pair_capture_kinds(context)); !attached) {
    return pair_capture_failed(context, attached.error());
  }
  // Set before the notice and the selection, since either can still fail while the person already
  // hangs on the captor.
  context.committed = true;
  if (context.main_loop) {
    if (auto noticed = raise_capture_notice(context, *store.find_entity(owner_id)); !noticed) {
      return std::unexpected(noticed.error());
    }
  }
  // Kind 1 is returned only when the whole selection succeeds, the hand-back included; an error
  // there replaces the kind but does not undo the attachment.
  if (auto finished = finish_capture_selection(context, owner_id); !finished) return std::unexpected(finished.error());
  return 1;
}

std::expected<std::uint8_t, PairBlock> deliver(PairCaptureContext& context, std::uint32_t owner_id,
                                               std::uint32_t other_id) {
  const entity::Entity* owner = context.store.find_entity(owner_id);
  if (owner == nullptr) return pair_capture_refused(PairBlock::Kind::Runtime, "pair allocation");
  if (!is_captor_type(owner->entity_type)) return pair_capture_unsupported(*owner);
  std::optional<specialized_actor_task_production::SchedulerTaskCustody> own;
  specialized_actor_task_production::CaptureTaskCustody& custody = pair_capture_custody(context, own);
  const auto delivered = execute_capture_delivery(context.store, owner_id, other_id,
                                                  pair_capture_host(context, custody), pair_capture_kinds(context));
  if (!delivered) return pair_capture_failed(context, delivered.error());
  context.committed = true;
  // Three outcomes: a dying record is registered with the scheduler, a quiet dying needs nothing
  // more here, and otherwise the captor is adopted again by its family. Adoption must be skipped
  // for both kinds of dying.
  if (delivered->dying) {
    context.scheduler.register_intro2_common_dying(*delivered->dying);
  } else if (!delivered->quiet_dying) {
    if (auto adopted =
            adopt_captor(context.store, context.scheduler, owner_id, context.families, pair_capture_kinds(context));
        !adopted) {
      return std::unexpected(adopted.error());
    }
  }
  return 0;
}

std::expected<void, PairBlock> finish_capture_selection(PairCaptureContext& context, std::uint32_t captor_id) {
  entity::Entity* captor = context.store.find_entity(captor_id);
  if (captor == nullptr) return pair_capture_refused(PairBlock::Kind::Runtime, "capture allocation");
  // The destination record: its kind, its range and the value a search
  // filters by.
  auto& destination = captor->captor.acquisition_prefix;
  // Tested before the reset below, which would overwrite the kind; a refusal here leaves the
  // destination as it was.
  if (destination[0] == PAIR_CAPTURE_AXIS_DESTINATION) {
    return pair_capture_refused(PairBlock::Kind::Runtime, "capture destination axis");
  }
  // Only kind and range are reset. The third word survives as the search filter, so {0, 3840,
  // 0x40} becomes {0, 16, 0x40}, and the reset stays even if a later step refuses.
  destination[0] = 0;
  destination[1] = CAPTURE_DESTINATION_RANGE;
  const guard_location_owner::acquisition::GuardLocationEntityRef self =
      guard_location_owner::acquisition::guard_location_entity_ref(*captor);
  const auto found = guard_location_owner::acquisition::select_guard_location_candidate_in_store(
      context.store, self, {.range = CAPTURE_DESTINATION_RANGE, .filter = destination[2]},
      guard_location_owner::acquisition::GuardLocationStoreWalk::Every);
  // This catches a search that failed. A search that ran and found nobody is a success with an
  // empty result, and leads to the beacon style below.
  if (!found) return pair_capture_refused(PairBlock::Kind::Runtime, "capture destination query");
  if (context.fx == nullptr) return pair_capture_refused(PairBlock::Kind::Runtime, "pair damage world");
  const std::uint32_t style = *found ? carry_tasks::PURSUE_STYLE : carry_tasks::LOOK_FOR_BEACON_STYLE;
  // `publish_style` answers the other way round from the calls around it: a value is the refusal,
  // and an empty optional is success.
  if (auto refused = carry_tasks::publish_style(context.store, captor_id, style,
                                                carry_tasks::TargetOverride::keep_current(), *context.fx,
                                                pair_capture_kinds(context));
      refused) {
    return pair_capture_refused(PairBlock::Kind::CaptureTask, refused->reason);
  }
  // Comes last, so the captor is handed over with its new style already published. If adoption
  // fails, that style remains in place.
  return adopt_captor(context.store, context.scheduler, captor_id, context.families, pair_capture_kinds(context));
}

}  // namespace qel_game::native_actor_capture::pair_capture
