/*
 * Turns a living person into a dying one in two phases: a run of checks, each with its own
 * refusal, then a commit after which no refusal is possible. An early way out between them handles
 * a person already dying or run by a peer, which counts as success and may release the carrier
 * relation. The commit works on shared state: the store's initial people records, the random
 * stream and event queue of the world effects, and the caller's feedback record. Whatever could
 * fail, such as building the exploding context, is therefore done during the checks and held in a
 * local until the commit moves it in.
 */
#include "qel_game/families/ordinary_type9/ordinary_type9_standard_death.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_relation_release.hpp"
#include "qel_game/families/main_base_abort/main_base_type9_abort.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_construction.hpp"
#include "qel_game/families/ordinary_type9/person_record.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::ordinary_type9_standard_death {

namespace {

namespace person = ordinary_type9_person;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;

constexpr std::uint32_t SD_REMOTE_BIT = 1u << 31;
constexpr std::uint32_t SD_DYING_BIT = 1u << 14;
constexpr std::uint32_t SD_ALIVE_BIT = 1u << 15;
constexpr std::uint32_t SD_RELATION_BIT = 1u << 12;
// Tested against capability_flags, unlike the four bits above, which belong to state_flags.
constexpr std::uint32_t SD_REPORTED_KILL_FLAG = 0x800;
constexpr std::uint32_t SD_SOUND_RATE = 0x10000;

// Leaves identity at 0 except for the two callback refusals, which put the callback's address
// there.
std::unexpected<StandardDeathError> sd_refused(std::uint8_t code, std::uint32_t value = 0, std::uint32_t identity = 0) {
  return std::unexpected(StandardDeathError{code, value, identity});
}

// The first release's classification of an installed callback.
std::uint32_t sd_callback_class(std::uint32_t identity, std::uint32_t first, std::uint32_t second) {
  // Gives 1 or 2 for the two expected addresses and 3 for any other, so 0 never stands for a
  // callback.
  if (identity == first) return 1;
  if (identity == second) return 2;
  return 3;
}

// The carrier relation let go of: both state words anew under the person's
// policy, and no carrier left.
void sd_release_relation(entity::Entity& e) {
  // An unknown effective_flags word falls back to the default policy, so a release can always be
  // computed.
  const std::uint32_t policy = e.effective_flags.known_value() != nullptr ? *e.effective_flags.known_value()
                                                                          : person::PERSON_DEFAULT_STATE_FLAGS;
  e.state_flags = entity_relation_release::relation_release_state_word_after(e.state_flags.value,
                                                                             e.state_flags.known_mask, policy);
  e.carrier_id.reset();
}

// The person's animation, checked as its birth left it: descriptor {72, 0,
// 72, 1, 4}.
bool sd_canonical_animation(const entity::Entity& e) {
  // A null known_value means the runtime is not known, an empty inner optional means it is known
  // to be absent; both fail here. The five values are read from descriptor indexes 0, 1, 4, 6 and
  // 7, and the other indexes are not looked at.
  const auto* known = e.actor_animation_runtime.known_value();
  if (known == nullptr || !*known) return false;
  const auto& d = (*known)->descriptor;
  return d[0] == 72 && d[1] == 0 && d[4] == 72 && d[6] == 1 && d[7] == 4;
}

}  // namespace

// The first failing check decides the code, so the order of checks is part of the result: an id
// the store does not hold, in a store whose metadata table is too short, is refused with 4 and not
// with 2.
std::expected<StandardDeathPublished, StandardDeathError> publish_ordinary_type9_standard_death(
    entity::EntityManager& store, std::uint32_t id, bool release_relation, std::uint8_t credit, world_fx::WorldFx& fx,
    std::uint32_t stamp, player_feedback::PlayerFeedbackRecord* feedback) {
  // Preflight: nothing changes until every check has passed.
  entity::Entity* found = store.find_entity(id);
  // A person passes either as an intro2 allocation or by a native receipt that matches this store.
  // A receipt that does not match gives 1, no receipt gives 0, and a missing person falls through
  // to code 2 below.
  if (found != nullptr && !intro2_type9::intro2_type9_allocation_authenticates(*found)) {
    if (found->type9_native_receipt) {
      if (!ordinary_type9_construction::ordinary_type9_native_allocation_authenticates(store, id)) return sd_refused(1);
    } else {
      return sd_refused(0);
    }
  }
  // Looked up here but judged only after the early return, so a queued person that is already
  // dying reports AlreadyDying instead of refusal 20.
  const bool queued_for_destruction = std::ranges::find(store.actor_terminal_queue, id) != store.actor_terminal_queue.end();
  if (store.type_metadata.size() <= person::PERSON_TYPE) return sd_refused(4);
  const entity::EntityTypeRuntimeMetadata& metadata = store.type_metadata[person::PERSON_TYPE];
  if (!main_base_type9_abort::exact_level_one_type9_metadata(metadata)) return sd_refused(5);
  const entity_behavior::BehaviorProgram* exploding =
      entity_behavior::audited_behavior_program(main_base_type9_abort::EXPLODING_PERSON_CLASS);
  if (exploding == nullptr) return sd_refused(6, 0);
  if (found == nullptr) return sd_refused(2, id);
  entity::Entity& e = *found;
  if (e.entity_type != person::PERSON_TYPE) return sd_refused(3, e.entity_type);
  // Exact metadata sounds sound 35 at death and attaches no sound to the
  // person; the person's own record must agree.
  if (e.capability_flags != person::PERSON_TYPE_FLAGS) return sd_refused(9);
  if ((e.looping_sound_attachment & 1) != 0) return sd_refused(10);
  // A bit outside known_mask has no reliable value, so the two bits that choose the path must be
  // known before the word is read.
  const std::uint32_t mask = e.state_flags.known_mask;
  if ((mask & SD_REMOTE_BIT) == 0) return sd_refused(7);
  if ((mask & SD_DYING_BIT) == 0) return sd_refused(8);

  const std::uint32_t word = e.state_flags.value;
  // Remote wins when both bits are set. This path plays no sound, takes no random draw and gives
  // credit 0, so repeated deaths cannot report a kill twice.
  if ((word & (SD_REMOTE_BIT | SD_DYING_BIT)) != 0) {
    const DeathKind kind = (word & SD_REMOTE_BIT) != 0 ? DeathKind::RemoteOwned : DeathKind::AlreadyDying;
    if (release_relation) sd_release_relation(e);
    return StandardDeathPublished{kind, 0, release_relation, 0, id};
  }
  if (queued_for_destruction) return sd_refused(20);

  const auto* context_slot = e.behavior_context.known_value();
  if (context_slot == nullptr || !*context_slot) return sd_refused(11);
  const BehaviorContextRuntime& context = **context_slot;
  // No style callback is run by this function, so a style that has one for the work at hand is
  // refused. Address 0x419750 as death callback, for example, gives code 12 with value 1 and the
  // address as identity. The release callback matters only when a release was asked for.
  if (const entity_behavior::BehaviorStyle* style = context.active_style.audited()) {
    if (style->death_callback_address) {
      return sd_refused(12, sd_callback_class(*style->death_callback_address, 0x419750, 0x40d040),
                        *style->death_callback_address);
    }
    if (release_relation && style->release_callback_address) {
      return sd_refused(13, sd_callback_class(*style->release_callback_address, 0x40d1c0, 0x40ce90),
                        *style->release_callback_address);
    }
  }
  // A release needs bit 12 known and clear; without a release the bit is not examined.
  if (release_relation && ((mask & SD_RELATION_BIT) == 0 || (word & SD_RELATION_BIT) != 0)) return sd_refused(14);
  // Built from the current context while refusing is still possible, since the reselection can
  // come back empty.
  std::optional<BehaviorContextRuntime> dying_context = BehaviorContextRuntime::reselect_audited_type_default(
      context, *exploding, exploding->initial_style_table_index_raw, exploding->initial_style);
  if (!dying_context) return sd_refused(11);
  if (!person::sub_a_words(e)) return sd_refused(16);
  if (!sd_canonical_animation(e)) return sd_refused(17);
  // Only knowledge of the bit is required; whether it is set makes no difference, as the commit
  // clears it.
  if ((mask & SD_ALIVE_BIT) == 0) return sd_refused(18);
  // The refusal carries the constant 2, not the credit passed in: a credit of 5 also gives {19,
  // 2}.
  if (credit > 1) return sd_refused(19, 2);
  // Credit 1 becomes 2 when capability_flags has 0x800, and only a 2 reaches the feedback below.
  const std::uint8_t granted = credit == 0 ? 0 : ((e.capability_flags & SD_REPORTED_KILL_FLAG) != 0 ? 2 : 1);
  const auto entries = std::ranges::count_if(store.initial_people_records,
                                             [&](const entity::InitialPersonRecord& r) { return r.entity_id == id; });
  // No record at all is accepted, since the erase below then does nothing. Duplicates share code
  // 11 with the context refusals.
  if (entries > 1) return sd_refused(11);

  // Commit.
  std::erase_if(store.initial_people_records, [&](const entity::InitialPersonRecord& r) { return r.entity_id == id; });
  // The selected components go with the root task they served; the
  // exploding frames keep walking on their Sub-D words.
  e.type9_death_components =
      e.type9_pending_initial_selection ? std::move(e.type9_pending_initial_selection) : e.type9_birth_custody;
  // The move above need not leave the field empty, so it is emptied explicitly; the birth custody,
  // when used instead, is copied and stays.
  e.type9_pending_initial_selection.reset();
  if (release_relation) sd_release_relation(e);
  // The scheduler's prefix state cleared to zeros: its tag 0 lets the
  // dying person's frame timer run (a record's default tag 1 would hold it
  // for good).
  e.scheduler_mode = {.tag = 0, .unit_step = 0};
  // One snapshot serves both the sound and the centre of the death task, so the two agree.
  const std::uint64_t position_raw = e.position_raw();
  // Masking first drops value bits that are not known, then the dying bit is set in value and mask
  // alike.
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | SD_DYING_BIT;
  e.state_flags.known_mask |= SD_DYING_BIT;
  fx.queue_networked_positional_sound_raw_at_rate(DEATH_SOUND, position_raw, SD_SOUND_RATE);
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::move(*dying_context));
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Primary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  // A call for attention's cue goes too: the exploding owner takes a dying
  // person only with its death task alone in its slots.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // The preflight already accepted this runtime and no step since has replaced it, so a miss here
  // is a broken invariant and stops the program.
  auto* animation = e.actor_animation_runtime.known_value();
  if (animation == nullptr || !*animation) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight authenticated the exact Sub-I runtime");
  }
  // Edits a copy and installs it whole, so the fields not named here, the descriptor among them,
  // carry over.
  actor_animation::ActorAnimationController dying_animation = **animation;
  dying_animation.special_mode = 1;
  dying_animation.forced_stop = 0;
  e.actor_animation_runtime =
      entity_collision_state::RetailOptional<actor_animation::ActorAnimationController>::known(dying_animation);
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) & ~SD_ALIVE_BIT;
  e.state_flags.known_mask |= SD_ALIVE_BIT;
  // Exactly one draw per published death keeps the random stream in step; refusals and repeated
  // deaths take none. A draw of 0xABCD1234 gives 0xABCD, which is only reported in the result.
  const std::uint16_t draw = static_cast<std::uint16_t>(fx.random.next() >> 16);
  if (!person::sub_a_words(e)) {
    qel_core::fatal_stop("internal error: entered unreachable code: preflight authenticated the exact Sub-A runtime");
  }
  person::set_sub_a(e, 0, 1);
  wander_near_location::WanderNearPrivateState around_death{};
  around_death.tracked_entity_handle = 0;
  around_death.direction = 1;
  around_death.reversal_timer_ms = 0;
  // Splits the packed position into its three low 16-bit words: 0x3E4000104E80 gives {0x4E80,
  // 0x0010, 0x3E40}. Words from 0x8000 up turn negative.
  around_death.target_position_raw = {static_cast<std::int16_t>(position_raw),
                                      static_cast<std::int16_t>(position_raw >> 16),
                                      static_cast<std::int16_t>(position_raw >> 32)};
  // Must come after the slots are cleared, or the new task would be retired with the old ones.
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
                                  SharedRetargetTaskState{around_death, 0, DEATH_TASK_LIFETIME_MS}));
  // The kill goes in the first cue (the second is checked damage's player-kill cue).
  if (feedback != nullptr && granted == 2) {
    // Only a 217 with state 1 holds its place. A 217 in another state, or any other cue, is
    // overwritten.
    player_feedback::PlayerFeedbackCue& cue = feedback->cues[0];
    if (!(cue.state == 1 && cue.id == OUTRANKING_FEEDBACK)) cue = {PERSON_KILLED_FEEDBACK, 0, stamp, 1};
  }
  return StandardDeathPublished{DeathKind::Published, granted, release_relation, draw, id};
}

std::expected<bool, std::string> publish_checked_damage_death(entity::EntityManager& store, std::uint32_t id,
                                                              world_fx::WorldFx& fx, std::uint32_t stamp,
                                                              player_feedback::PlayerFeedbackRecord* feedback) {
  auto died = publish_ordinary_type9_standard_death(store, id, false, 1, fx, stamp, feedback);
  // Only the code survives in the text, as in "person death 20"; value and identity are dropped.
  if (!died) return std::unexpected(fmt::format("person death {}", died.error().code));
  // Already dying and remote-owned are successes above, so they come out as false and not as an
  // error.
  return died->kind == DeathKind::Published;
}

}  // namespace qel_game::ordinary_type9_standard_death
