/*
 * Scores the entities around one actor and, when a positive score wins, makes the winner the
 * actor's follow target. A tick checks that acquisition is scheduled, opens a visit on the
 * Secondary task and runs score_and_publish, which picks through BeaconWalk, stores a renamed
 * behaviour context and has install_following swap the tasks. The tick and scoring entry points
 * accept a bare table or the store, both carried by AcquisitionStore. The random generator is
 * shared state: ties and the speed draw advance it, so visiting order and the number of draws are
 * part of the result. The actor is looked up again by id after scoring.
 */
#include "qel_game/families/common/follow_beacons/live_acquisition.hpp"

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/follow_beacons.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/families/common/task_setup.hpp"

namespace qel_game::follow_beacons::live_acquisition {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using Kind = FollowBeaconAcquisitionErrorKind;
using search_attack::SearchCandidateScreen;
using search_attack::SearchScreenView;

// The check and detail bytes stay 0 here; the fallback error in score_and_publish is built by hand
// because it has to fill them.
std::unexpected<FollowBeaconAcquisitionError> acquisition_error(Kind kind, std::uint32_t id = 0) {
  return std::unexpected(FollowBeaconAcquisitionError{kind, id, 0, 0});
}

// What the walk puts in place of a candidate's attachment while it screens
// the tests before the relation.
const entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>> BEACON_WALK_UNATTACHED =
    entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
const entity_collision_state::RetailRuntimeValue<std::uint32_t> BEACON_WALK_NO_AGE =
    entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);

// The entities an acquisition works on: a bare table, found by scanning and
// walked whole, or the store, found through its index and walked over the
// entities its beacon walk list names.
struct AcquisitionStore {
  // With a manager set, this span must be that manager's own table, because pick_beacon uses the
  // walk list's positions as indices into it.
  std::span<entity::Entity> entities;
  // Null selects the bare-table behaviour: find scans the span, and pick_beacon walks all of it.
  entity::EntityManager* manager = nullptr;

  entity::Entity* find(std::uint32_t id) const {
    if (manager != nullptr) return manager->find_entity(id);
    // The scan ignores the live flag and returns the first entity with the id, so a later
    // duplicate is out of reach.
    for (entity::Entity& e : entities) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }
};

// Looks the actor up afresh instead of trusting a pointer from before the scoring. Absence here is
// a broken invariant and stops the program, whereas a missing actor before scoring is an ordinary
// AcquisitionActorMissing error.
entity::Entity& actor_after_scoring(const AcquisitionStore& store, std::uint32_t id) {
  entity::Entity* actor = store.find(id);
  if (actor == nullptr) qel_core::fatal_stop("the acquiring actor stays in the store while its beacons are scored");
  return *actor;
}

// An empty slot and a slot running another family both answer false.
template <ActorTaskRuntimeFamily F>
bool slot_runs(const entity::Entity& actor, actor_task_owner::ActorTaskSlot slot) {
  const ActorTaskRuntime* state = actor.actor_tasks.state_in_slot(slot);
  return state != nullptr && state->get_if<F>() != nullptr;
}

// Requires the whole arrangement at once: the acquiring style, a wander with the expected lifetime
// in Primary, the acquisition task in Secondary and nothing in Tertiary. An unknown or absent
// context counts as not scheduled. tick_acquisition relies on a true answer when it dereferences
// the Secondary task id.
bool acquisition_scheduled(const entity::Entity& actor) {
  using actor_task_owner::ActorTaskSlot;
  const auto* context = actor.behavior_context.known_value();
  if (context == nullptr || !*context) return false;
  const auto* style = (*context)->active_style.audited();
  if (style == nullptr || style->frame_address != FOLLOW_BEACONS_ACQUIRING_STYLE) return false;
  const ActorTaskRuntime* primary = actor.actor_tasks.state_in_slot(ActorTaskSlot::Primary);
  // SharedRetarget alone does not identify the wander, so the lifetime is compared as well.
  const auto* wander = primary != nullptr ? primary->get_if<ActorTaskRuntimeFamily::SharedRetarget>() : nullptr;
  if (wander == nullptr || wander->lifetime_ms != FOLLOW_BEACONS_WANDER_LIFETIME_MS) return false;
  if (!slot_runs<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(actor, ActorTaskSlot::Secondary)) return false;
  return actor.actor_tasks.state_in_slot(ActorTaskSlot::Tertiary) == nullptr;
}

// Each runtime must be both known and present. install_following dereferences the two without
// testing them again, so its callers need this to hold first.
bool runtimes_available(const entity::Entity& actor) {
  const auto* drive = actor.propulsion_runtime.known_value();
  const auto* chain = actor.sub_h_runtime.known_value();
  return drive != nullptr && *drive && chain != nullptr && *chain;
}

// A score of 0 means that nothing has won, even if an id is set, so callers must test the score
// before using the id.
struct BeaconPick {
  std::int32_t score = 0;
  std::optional<std::uint32_t> id;
  friend constexpr bool operator==(const BeaconPick&, const BeaconPick&) = default;
};
using BeaconPickOutcome = std::expected<BeaconPick, FollowBeaconAcquisitionError>;

// The walk's running best. `visit` screens and scores one candidate and
// returns the error that ends the walk, if it meets one.
class BeaconWalk {
 public:
  BeaconWalk(const entity::Entity& actor, std::uint32_t route_range, qel_formats::world_random::WorldRandom& random)
      : owner_(SearchScreenView::of(actor)), actor_position_(actor.position_raw()), route_range_(route_range),
        random_(random) {}

  // `relations_known`: the candidate's attachment and its age are known, so
  // that its relation test can only pass it over or let it through. Then a
  // candidate that a later test would pass over anyway is passed over
  // without reading its attachment, which lies far from the rest of the
  // record; the tests before the relation run first all the same.
  std::optional<FollowBeaconAcquisitionError> visit(const entity::Entity& candidate, bool relations_known = false) {
    // The cheap later tests run first here, but a failure cannot end the visit yet: a candidate
    // with an unresolved state has to stop the walk even when it is no beacon or is out of range.
    if (relations_known && !admitted_after_relation(candidate)) {
      const SearchScreenView unattached{candidate.id, candidate.state_flags, BEACON_WALK_UNATTACHED,
                                        BEACON_WALK_NO_AGE};
      // Eligible means that the tests before the relation passed, so the candidate can be dropped
      // for the later test it is known to fail. Other answers fall through to the full screening,
      // which reports the skip or the unresolved state.
      if (search_attack::screen_search_candidate(owner_, unattached) == SearchCandidateScreen::Eligible) {
        return std::nullopt;
      }
    }
    switch (search_attack::screen_search_candidate(owner_, SearchScreenView::of(candidate))) {
      case SearchCandidateScreen::Skip:
        return std::nullopt;
      case SearchCandidateScreen::StateUnresolved:
        return FollowBeaconAcquisitionError{Kind::CandidateStateUnresolved, candidate.id, 0, 0};
      case SearchCandidateScreen::RelationUnresolved:
        return FollowBeaconAcquisitionError{Kind::RecentRelationUnresolved, candidate.id, 0, 0};
      case SearchCandidateScreen::Eligible:
        break;
    }
    // Repeats the test for candidates that came without known relations. It stays behind the
    // screening so that an unresolved state or relation is reported first.
    if (!admitted_after_relation(candidate)) return std::nullopt;
    // A missing score is an error just for candidates that passed the earlier tests; entities
    // without the capability bit may lack one without ending the walk.
    if (!candidate.beacon_score) return FollowBeaconAcquisitionError{Kind::CandidateScoreUnresolved, candidate.id, 0, 0};
    const std::int32_t score = *candidate.beacon_score;
    // The best starts at 0, so a negative score neither wins nor draws. With scores 5, 5, 3 the
    // first 5 beats 0 without a draw, the second ties and draws once, and 3 does nothing. A score
    // of 0 ties with the starting best, so it too costs a draw and may leave its id beside a score
    // of 0.
    if (score > best_.score) {
      best_ = {score, candidate.id};
    } else if (score == best_.score && ((random_.next() >> 16) & 1u) != 0) {
      // A tie draws; the later candidate wins on bit 16.
      best_.id = candidate.id;
    }
    return std::nullopt;
  }
  const BeaconPick& best() const { return best_; }

 private:
  // The capability and range tests that follow the relation test.
  bool admitted_after_relation(const entity::Entity& candidate) const {
    // The capability bit is tested before the range because it needs no position conversion.
    if ((candidate.capability_flags & BEACON_CAPABILITY_BIT) == 0) return false;
    // A route range of 0 switches the range test off instead of rejecting everything.
    return route_range_ == 0 || within_route_range(candidate);
  }

  // The wrapped per-axis range test, each lane of the candidate's place
  // converted to raw units only once the lanes before it were in range (most
  // beacons are out of range on the first): the answer of converting the
  // whole place first.
  bool within_route_range(const entity::Entity& candidate) const {
    namespace fm = qel_formats::fixed_math;
    for (unsigned lane = 0; lane < 3; ++lane) {
      // position_raw packs the axes as 16-bit lanes, the first in the lowest bits.
      const auto own = static_cast<std::uint16_t>(actor_position_ >> (16 * lane));
      const auto theirs = fm::wrap_cast<std::uint16_t>(fm::raw_from_world(candidate.position[lane]));
      // The difference is taken modulo 65536 and read as signed, which gives the shorter way round
      // the axis: own 10 and theirs 65530 leave 16, not 65520. The bound is strict, so that pair
      // is in range for a route range of 17 but not of 16.
      if (fm::unsigned_abs(static_cast<std::int16_t>(static_cast<std::uint16_t>(own - theirs))) >= route_range_) {
        return false;
      }
    }
    return true;
  }

  SearchScreenView owner_;
  // Taken once at construction; the whole walk measures from this position.
  std::uint64_t actor_position_;
  std::uint32_t route_range_;
  qel_formats::world_random::WorldRandom& random_;
  BeaconPick best_;
};

// The reference walk, in table order and without the relation shortcut. The first candidate that
// cannot be resolved ends it, and the best found so far is discarded in favour of the error.
BeaconPickOutcome pick_over_every_entity(std::span<const entity::Entity> entities, const entity::Entity& actor,
                                         std::uint32_t route_range, qel_formats::world_random::WorldRandom& random) {
  BeaconWalk walk(actor, route_range, random);
  for (const entity::Entity& candidate : entities) {
    if (auto stopped = walk.visit(candidate)) return std::unexpected(*stopped);
  }
  return walk.best();
}

// The walk may pass over the entities the store's list leaves out only while
// the actor's own side of every relation is known: an actor whose attachment
// (or its age) is unresolved stops at the first eligible entity of any kind.
bool actor_relations_known(const entity::Entity& actor) {
  const auto* handle = actor.attached_entity_handle.known_value();
  // A known handle holding nothing means unattached, and then the age does not matter. With an
  // attachment, its age must be resolved as well.
  return handle != nullptr && (!*handle || !actor.attachment_age_micros.is_unresolved());
}

// Counted in list entries, not entities of the table. For a list of 10, the first two steps ask
// for entries 8 and 9 and the rest ask for nothing; entries 0 to 7 are read without a request.
constexpr std::size_t WALK_LOOKAHEAD = 8;

// Prefetches are hints and cannot change the result. The attachment's line is requested when
// relations are not known, since the visit then goes straight to the full screening; with known
// relations most of the point is to avoid touching it.
void ask_for_walk_lines(const entity::Entity& e, bool relations_known) {
  __builtin_prefetch(&e.id);
  __builtin_prefetch(&e.state_flags);
  if (!relations_known) __builtin_prefetch(&e.attached_entity_handle);
}

BeaconPickOutcome pick_beacon(const AcquisitionStore& store, const entity::Entity& actor, std::uint32_t route_range,
                              qel_formats::world_random::WorldRandom& random) {
  // The list is usable just when a store is present and the actor's own relation is known;
  // otherwise the whole table is walked.
  if (store.manager == nullptr || !actor_relations_known(actor)) {
    return pick_over_every_entity(store.entities, actor, route_range, random);
  }
#ifndef NDEBUG
  // Checked builds hold the walk over the list to the walk over every entity.
  qel_formats::world_random::WorldRandom whole_random = random;
  // Runs on a copy of the generator taken before the real walk, so checked builds advance the
  // caller's generator by the same draws as release builds.
  const BeaconPickOutcome whole = pick_over_every_entity(store.entities, actor, route_range, whole_random);
#endif
  // Wrapped in a lambda so that an early error return leaves the walk but still reaches the
  // comparison below.
  const auto picked = [&]() -> BeaconPickOutcome {
    BeaconWalk walk(actor, route_range, random);
    // These are positions in the entity table, not ids. Their order matters, because ties are
    // drawn in the order met and a different order could pick another beacon.
    const std::span<const std::uint32_t> positions = store.manager->beacon_walk_positions();
    const std::span<const std::uint8_t> relations = store.manager->capability_search_relations_known();
    const auto known = [&](std::uint32_t position) {
      // A position past the end of the relations table counts as unknown, which costs the full
      // screening but keeps the answer right.
      return position < relations.size() && relations[position] != 0;
    };
    for (std::size_t k = 0; k < positions.size(); ++k) {
      // The entities named lie far apart in the store: ask for the lines a
      // visit reads a few entities ahead, so that their loads overlap.
      if (k + WALK_LOOKAHEAD < positions.size()) {
        const std::uint32_t ahead = positions[k + WALK_LOOKAHEAD];
        ask_for_walk_lines(store.entities[ahead], known(ahead));
      }
      const std::uint32_t at = positions[k];
      if (auto stopped = walk.visit(store.entities[at], known(at))) return std::unexpected(*stopped);
    }
    return walk.best();
  }();
#ifndef NDEBUG
  // Comparing the generator states as well catches a walk that reaches the same pick with a
  // different number of draws, which would shift every later random result.
  if (picked != whole || random.state != whole_random.state) {
    qel_core::fatal_stop("the beacon walk list disagrees with the store");
  }
#endif
  return picked;
}

// The fallback's (check, detail) when the type cannot follow, in the order
// of the first release.
std::optional<std::pair<std::uint8_t, std::uint8_t>> following_metadata_failure(const EntityTypeRuntimeMetadata& m) {
  // The first failing check decides the pair, so the order is visible to callers: a type without
  // sub_a whose propulsion is also unknown gives {2, 1}, not {1, 1}. The pair {2, 1} is shared by
  // a missing sub_a and by a present sub_f or sub_g.
  const auto* topology = m.topology.known_value();
  if (topology == nullptr) return std::pair<std::uint8_t, std::uint8_t>{1, 0};
  if (!topology->sub_a) return std::pair<std::uint8_t, std::uint8_t>{2, 1};
  const auto* propulsion = m.propulsion.known_value();
  if (propulsion == nullptr) return std::pair<std::uint8_t, std::uint8_t>{1, 1};
  if (!*propulsion) return std::pair<std::uint8_t, std::uint8_t>{1, 2};
  if (topology->sub_f || topology->sub_g) return std::pair<std::uint8_t, std::uint8_t>{2, 1};
  return std::nullopt;
}

FollowBeaconAcquisitionOutcome score_and_publish(const AcquisitionStore& store, const EntityTypeRuntimeMetadata& metadata,
                                                std::uint32_t actor_id, std::uint32_t route_range,
                                                qel_formats::world_random::WorldRandom& random) {
  using actor_task_owner::ActorTaskSlot;
  const entity::Entity* scorer = store.find(actor_id);
  if (scorer == nullptr) return acquisition_error(Kind::AcquisitionActorMissing);
  auto picked = pick_beacon(store, *scorer, route_range, random);
  if (!picked) return std::unexpected(picked.error());
  // No winner is a success without a beacon, and the actor has not been changed by this function
  // at that point. The test must precede the use of the id, which a tie at 0 may have set.
  if (picked->score <= 0) return FollowBeaconAcquisitionSuccess{};
  if (!picked->id) qel_core::fatal_stop("a positive best score always writes its target");
  const std::uint32_t beacon = *picked->id;

  entity::Entity& actor = actor_after_scoring(store, actor_id);
  const auto* context = actor.behavior_context.known_value();
  if (context == nullptr || !*context) return acquisition_error(Kind::AcquisitionNotScheduled);
  const entity_behavior::BehaviorContextRuntime& current = **context;
  const auto* program = current.descriptor.program();
  const auto* style = current.active_style.audited();
  if (program == nullptr || style == nullptr) return acquisition_error(Kind::AcquisitionNotScheduled);
  // Builds a new context that keeps the program, style table index, choice list source, auxiliary
  // word and style, and changes the target handle to the beacon. The actor keeps its old context
  // if this fails.
  auto renamed = entity_behavior::BehaviorContextRuntime::named_audited(
      *program, current.style_table_index_raw_at_0x10, current.choice_list_source,
      entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(beacon),
      current.auxiliary_word_at_0x0c, *style);
  if (!renamed) return acquisition_error(Kind::AcquisitionNotScheduled);
  // `current` refers into the context being replaced, so the code after this line works from
  // `renamed`.
  actor.behavior_context = entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(*renamed);
  // tick_acquisition has tested this already, but score_and_publish_follow_beacon arrives without
  // that test. A failure here leaves the renamed context stored on the actor.
  if (!runtimes_available(actor)) return acquisition_error(Kind::AcquisitionRuntimeUnavailable);

  // A returned pair means the fallback was published, so the actor has changed even though the
  // caller receives an error.
  if (const auto failed = install_following(actor, metadata, *renamed, beacon, random)) {
    return std::unexpected(
        FollowBeaconAcquisitionError{Kind::InitializerFallbackPublished, 0, failed->first, failed->second});
  }
  return FollowBeaconAcquisitionSuccess{beacon};
}

FollowBeaconAcquisitionOutcome tick_acquisition(const AcquisitionStore& store, const EntityTypeRuntimeMetadata& metadata,
                                               std::uint32_t actor_id, qel_formats::world_random::WorldRandom& random) {
  using actor_task_owner::ActorTaskSlot;
  // The three tests run before anything is written, so a refused tick leaves the actor and the
  // generator as they were.
  entity::Entity* actor = store.find(actor_id);
  if (actor == nullptr) return acquisition_error(Kind::AcquisitionActorMissing);
  if (!acquisition_scheduled(*actor)) return acquisition_error(Kind::AcquisitionNotScheduled);
  if (!runtimes_available(*actor)) return acquisition_error(Kind::AcquisitionRuntimeUnavailable);
  const actor_task_owner::ActorTaskId task_id = *actor->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  const auto opened = task_callback::open_exact_task_visit<ActorTaskRuntimeFamily::FollowBeaconAcquisition>(
      actor->actor_tasks, ActorTaskSlot::Secondary, task_id,
      [](FollowBeaconAcquisitionTaskState& task) { task.filter_raw = 256; });
  if (!opened) return acquisition_error(Kind::AcquisitionNotScheduled);
  // Read out before scoring, because a winning beacon makes install_following clear the Secondary
  // slot that held the task.
  const std::uint32_t route_range = opened->route_range;
  // Published on each opened visit, whether or not a beacon wins.
  actor->actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {qel_formats::fixed_math::wrap_cast<std::int32_t>(route_range), 256});

  // Covers an exit by unwinding during scoring. It finds the task list by id when needed, and
  // yields null if the actor is gone, instead of keeping a pointer across the scoring.
  task_callback::ExactVisitUnwindGuard guard(
      [store, actor_id]() -> actor_task_dispatcher::ActorTasks* {
        entity::Entity* found = store.find(actor_id);
        return found != nullptr ? &found->actor_tasks : nullptr;
      },
      task_id);
  FollowBeaconAcquisitionOutcome outcome = score_and_publish(store, metadata, actor_id, route_range, random);
  // Past this point the explicit call closes the visit, for errors and successes alike, so the
  // guard must not act too. The call uses the saved task id because Secondary may have been
  // cleared during the visit.
  guard.armed = false;
  actor_after_scoring(store, actor_id).actor_tasks.finish_exact_visit(task_id);
  return outcome;
}

}  // namespace

std::optional<std::pair<std::uint8_t, std::uint8_t>> install_following(
    entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata,
    const entity_behavior::BehaviorContextRuntime& following, std::uint32_t beacon,
    qel_formats::world_random::WorldRandom& random) {
  using actor_task_owner::ActorTaskSlot;
  // Both slots are cleared before the type is checked, so the fallback path also leaves with them
  // retired.
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  actor.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  if (const auto failed = following_metadata_failure(metadata)) {
    actor.publish_behavior_initializer_failure_fallback(following);
    return failed;
  }
  // The dereferences rest on earlier checks: following_metadata_failure has just established the
  // topology, and the caller must have established the sub_h runtime.
  if (metadata.topology.known_value()->sub_h) task_setup::mark_sub_h_chain_fresh(**actor.sub_h_runtime.known_value());
  // Multiplying before dividing keeps precision in integers: a base of 100 gives 400 / 3 = 133,
  // and a base of 2 gives 2, where dividing first would give 0. The speed callback ignores the
  // value passed to it.
  const std::int32_t base = task_setup::sub_a_base_speed(metadata);
  // A third above the walking speed.
  task_setup::draw_drive_speed(random, &**actor.propulsion_runtime.known_value(),
                               [&](std::uint32_t) { return qel_formats::fixed_math::wrap_mul(base, 4) / 3; });
  FollowBeaconsFollowingTaskState task;
  task.private_state.tracked_entity_handle = beacon;
  // The target position starts at the actor's own place; the beacon is identified by the handle
  // alone.
  task.private_state.target_position_raw = wander_near_location::unpack_position_words(actor.position_raw());
  // Comes last, so a type that failed the check above returns without receiving the following
  // task.
  actor.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::FollowBeaconsFollowing>(task));
  return std::nullopt;
}

std::expected<FollowBeaconPick, FollowBeaconAcquisitionError> pick_follow_beacon(
    entity::EntityManager& store, const entity::Entity& actor, std::uint32_t route_range,
    qel_formats::world_random::WorldRandom& random) {
  // Picks without publishing: the actor is read-only here, though ties still advance the caller's
  // generator.
  const BeaconPickOutcome picked = pick_beacon(AcquisitionStore{store.entities(), &store}, actor, route_range, random);
  if (!picked) return std::unexpected(picked.error());
  return FollowBeaconPick{picked->score, picked->id};
}

FollowBeaconAcquisitionOutcome score_and_publish_follow_beacon(std::span<entity::Entity> entities,
                                                               const EntityTypeRuntimeMetadata& metadata,
                                                               std::uint32_t actor_id, std::uint32_t route_range,
                                                               qel_formats::world_random::WorldRandom& random) {
  // The null manager means a linear lookup and a walk over the whole table.
  return score_and_publish({entities, nullptr}, metadata, actor_id, route_range, random);
}

FollowBeaconAcquisitionOutcome score_and_publish_follow_beacon(entity::EntityManager& store,
                                                               const EntityTypeRuntimeMetadata& metadata,
                                                               std::uint32_t actor_id, std::uint32_t route_range,
                                                               qel_formats::world_random::WorldRandom& random) {
  // Passes the table and its manager together, which enables the indexed lookup and the walk list.
  return score_and_publish({store.entities(), &store}, metadata, actor_id, route_range, random);
}

FollowBeaconAcquisitionOutcome tick_follow_beacons_live_acquisition(std::span<entity::Entity> entities,
                                                                    const EntityTypeRuntimeMetadata& metadata,
                                                                    std::uint32_t actor_id,
                                                                    qel_formats::world_random::WorldRandom& random) {
  // Runs the same tick as the store overload, with lookups by scanning.
  return tick_acquisition({entities, nullptr}, metadata, actor_id, random);
}

FollowBeaconAcquisitionOutcome tick_follow_beacons_live_acquisition(entity::EntityManager& store,
                                                                    const EntityTypeRuntimeMetadata& metadata,
                                                                    std::uint32_t actor_id,
                                                                    qel_formats::world_random::WorldRandom& random) {
  // The manager also serves the repeated actor lookups after scoring and in the unwind guard.
  return tick_acquisition({store.entities(), &store}, metadata, actor_id, random);
}

}  // namespace qel_game::follow_beacons::live_acquisition
