/*
 * Picks a ground actor's next behavior and runs the target-finding steps of the behavior it
 * already has. Reselection turns the actor's surroundings into yes/no rule values, draws one entry
 * from the profile's choice list with them, and hands the resulting context to the profile's
 * publish function. Separately, the secondary task's family and the current behavior class are
 * mapped to an action that tells which acquisition step applies. An empty StepResult means a step
 * went through or had nothing to do; a filled one carries the block that stopped it. The paths
 * share state through the entity, above all its behavior context and its common axis, which the
 * beacon step writes and reselection reads as its search limit.
 */
#include "qel_game/families/common/native_ground_actor/behavior.hpp"

#include <utility>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/native_ground_actor/task_visit.hpp"
#include "qel_game/families/common/search_attack_live.hpp"

namespace qel_game::native_ground_actor::behavior {

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using guard_location_owner::acquisition::select_guard_location_candidate_in_store;
namespace bc = entity_behavior::behavior_class;

// Both bits are tested against the known mask before their values are trusted, so an unknown bit
// blocks instead of reading as clear.
constexpr std::uint32_t RESELECT_DYING_BIT = 0x4000;
constexpr std::uint32_t RESELECT_HELD_BIT = 0x1000;
// A hit counts as an attack for 250 ticks (5 s), and never before tick 250.
constexpr std::uint32_t UNDER_ATTACK_TICKS = 249;
// Compared as a signed tick, so a tick of 0x80000000 or more counts as negative and fails the
// test.
constexpr std::int32_t UNDER_ATTACK_FIRST_TICK = 250;
constexpr std::uint32_t BEACON_FILTER = 0x100;
constexpr std::uint32_t FOLLOW_BEACONS_FOLLOWING_STYLE_INDEX = 1;
// Compared with the active style's frame address to recognise the one style that needs an extra
// check after a search-and-attack acquisition.
constexpr std::uint32_t SEARCH_PURSUIT_STYLE_FRAME = 0x4C7A98;
// The first release's kind masks of the creatures' own acquiring publications.
constexpr std::uint32_t GROUND_KIND_MASK = 5;
// The ground mask 5 with bit 0x20 added.
constexpr std::uint32_t TYPE18_KIND_MASK = 0x25;

// A nearby-actor selector of the reselection: its weight rule, the
// capability bits it looks for and the text of its failure.
struct ActorSelector {
  std::uint32_t rule = 0;
  std::uint32_t mask = 0;
  std::string_view failure;
};
// The first number is the rule that Evidence sets, the second the mask given to the store search.
// The people mask 0xc00 joins two bits, 0x800 and 0x400; the other selectors look for a single
// bit.
constexpr ActorSelector PEOPLE_SELECTOR{10, 0xc00, "people selector"};
constexpr ActorSelector PLAYER_SELECTOR{6, 0x1, "player selector"};
constexpr ActorSelector BEACON_SELECTOR{11, 0x100, "beacon selector"};
constexpr ActorSelector BADDIE_SELECTOR{7, 0x8, "baddie selector"};
constexpr ActorSelector BASE_SELECTOR{12, 0x20, "base selector"};
// These two rules have no mask because their answers come from terrain resources, not from the
// entity store.
constexpr std::uint32_t FURNITURE_RULE = 8;
constexpr std::uint32_t BUILDINGS_RULE = 9;
constexpr std::uint32_t UNDER_ATTACK_RULE = 2;

// The rule values handed to the behavior draw. A rule whose selector is missing from the choice
// list is not set and keeps its starting value, so skipping a search is the same to the draw as
// leaving that start value in place.
struct Evidence {
  entity_behavior::BehaviorRuleContext rules = entity_behavior::BehaviorRuleContext::counting_zero();
  void set(std::uint32_t rule, bool holds) { rules = rules.with(rule, holds ? 1 : 0); }
};

// The search over the live entities' records as they stand: the answer over
// the list the reselection would build at its step 10, since nothing a
// record holds changes while its selectors run.
std::expected<bool, NativeGroundActorBlock> actor_selector_finds(const entity::EntityManager& manager,
                                                                 const GuardLocationEntityRef& own,
                                                                 std::uint32_t limit, const ActorSelector& selector) {
  // Two outcomes must stay apart: a failed search becomes a block with the selector's text, while
  // a search that ran and found nobody is a valid false.
  const auto found = select_guard_location_candidate_in_store(manager, own, {limit, selector.mask},
                                                              guard_location_owner::acquisition::GuardLocationStoreWalk::LiveOnly);
  if (!found) return std::unexpected(NativeGroundActorBlock::runtime(selector.failure));
  return found->has_value();
}

const BehaviorContextRuntime* context_of(const entity::Entity& actor) { return behavior_context_of(actor); }

}  // namespace

// The kind is converted by number, so the enumerators of both error types must keep matching
// values. The id is filled in only when the error carries a selection; otherwise it keeps its
// default.
NativeGroundAcquisitionError acquisition_error_of(const search_attack::SearchAttackAcquisitionError& error) {
  NativeGroundAcquisitionError out;
  out.kind = static_cast<NativeGroundAcquisitionError::Kind>(error.code());
  if (error.selection) out.id = error.selection->id;
  return out;
}

std::uint32_t acquiring_kind_mask(std::uint32_t entity_type) {
  return entity_type == 18 ? TYPE18_KIND_MASK : GROUND_KIND_MASK;
}

// Works in the order state checks, evidence, draw, publication. Until the publish call the actor
// is only read, so a block before that point leaves it with its current behavior. The random
// source is first used by the draw, after the selectors have succeeded. The profile's entity type
// must be a valid metadata index, because it is not range-checked here.
StepResult reselect_accepted(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t tick,
                             WorldRandom& random, const resource_cache::ResourceCache* resources, bool outside_frame,
                             const ReselectProfile& profile, const GroundBehaviorNeighbours& neighbours) {
  const entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return NativeGroundActorBlock::allocation();
  const entity_collision_state::RetailStateWord state = actor->state_flags;
  // Outside the frame the held bit is neither required to be known nor looked at, so the mask is
  // 0x4000 there and 0x5000 inside it.
  const std::uint32_t required = RESELECT_DYING_BIT | (outside_frame ? 0u : RESELECT_HELD_BIT);
  if ((state.known_mask & required) != required) return NativeGroundActorBlock::runtime("state bits");
  // A held actor is a normal outcome, not a block: it keeps its behavior and no random number is
  // drawn. This comes before the dying test, so an actor with both bits set inside the frame
  // returns quietly.
  if (!outside_frame && (state.value & RESELECT_HELD_BIT) != 0) return std::nullopt;
  if ((state.value & RESELECT_DYING_BIT) != 0) return NativeGroundActorBlock::runtime("dying reentry belongs to class12");
  const BehaviorContextRuntime* current = context_of(*actor);
  if (current == nullptr) return NativeGroundActorBlock::graph();

  const BehaviorChoiceList choices = profile.choices;
  Evidence evidence;
  if (choice_list_uses_selector(choices, selector_kind::UNDER_ATTACK)) {
    // Unsigned subtraction, so a hit tick later than the current one wraps to a huge age and does
    // not count. At tick 300 a hit at tick 51 has age 249 and counts, one at tick 50 has age 250
    // and does not. At tick 100 a stored hit tick of 0 gives age 100, but the first-tick test
    // still rejects it.
    const std::uint32_t since = tick - actor->checked_hit.last_hit_tick;
    evidence.set(UNDER_ATTACK_RULE,
                 since <= UNDER_ATTACK_TICKS && static_cast<std::int32_t>(tick) >= UNDER_ATTACK_FIRST_TICK);
  }
  // Needed even when no listed choice uses an actor selector: an unknown axis blocks the whole
  // reselection.
  const auto* axis = actor->actor_common_axis.known_value();
  if (axis == nullptr) return NativeGroundActorBlock::runtime("live common axis");
  const auto limit = static_cast<std::uint32_t>(axis->strict_axis_limit_raw);

  // The searching actor's own record, passed to the actor searches; its attachment handle is taken
  // from the live entity before any of them runs.
  GuardLocationEntityRef own = candidate(*actor);
  own.attached_entity_handle = actor->attached_entity_handle;

  // Returns empty both when the choice list does not use the selector and when the search
  // succeeded, so the calls below can simply stop at the first filled result. A search is skipped
  // entirely if no choice depends on it, and then cannot cause a block.
  const auto run_actor_selector = [&](std::uint8_t kind, const ActorSelector& selector) -> StepResult {
    if (!choice_list_uses_selector(choices, kind)) return std::nullopt;
    const auto found = actor_selector_finds(manager, own, limit, selector);
    if (!found) return found.error();
    evidence.set(selector.rule, *found);
    return std::nullopt;
  };
  // Missing resources matter only if the list uses this selector; a null cache is accepted for
  // lists without terrain selectors.
  const auto run_terrain_selector = [&](std::uint8_t kind, std::uint32_t rule, bool buildings) -> StepResult {
    if (!choice_list_uses_selector(choices, kind)) return std::nullopt;
    if (resources == nullptr) {
      return NativeGroundActorBlock::runtime(buildings ? "buildings selector resources" : "furniture selector resources");
    }
    const NearbyResult found = buildings ? buildings_nearby(*actor, *resources, neighbours.find_terrain_object)
                                         : furniture_nearby(*actor, *resources, neighbours.find_terrain_object);
    if (!found) return found.error();
    evidence.set(rule, *found);
    return std::nullopt;
  };
  // The order decides which block is reported when more than one selector would fail, since the
  // first failure ends the reselection.
  if (auto b = run_actor_selector(selector_kind::PEOPLE, PEOPLE_SELECTOR)) return b;
  if (auto b = run_actor_selector(selector_kind::PLAYER, PLAYER_SELECTOR)) return b;
  if (auto b = run_terrain_selector(selector_kind::FURNITURE, FURNITURE_RULE, false)) return b;
  if (auto b = run_actor_selector(selector_kind::BEACON, BEACON_SELECTOR)) return b;
  if (auto b = run_actor_selector(selector_kind::BADDIE, BADDIE_SELECTOR)) return b;
  if (auto b = run_actor_selector(selector_kind::BASE, BASE_SELECTOR)) return b;
  if (auto b = run_terrain_selector(selector_kind::BUILDINGS, BUILDINGS_RULE, true)) return b;

  // A draw that fails and a draw that selects nothing are both reported as a metadata block.
  const auto drawn =
      entity_behavior::select_initial_behavior(choices, evidence.rules, entity_behavior::world_draw(random));
  if (!drawn || !drawn->selection) return NativeGroundActorBlock::metadata();
  const BehaviorProgram& program = *drawn->selection->program;
  // Built from the current context and the drawn program with its initial style, but not stored
  // here; the publish function receives it.
  const std::optional<BehaviorContextRuntime> next = BehaviorContextRuntime::reselect_named_type_default(
      *current, program, program.initial_style_table_index_raw, program.initial_style);
  if (!next) return NativeGroundActorBlock::graph();

  // Looked up again to get a writable entity, as the pointer used so far is const.
  entity::Entity* creature = manager.find_entity(actor_id);
  if (creature == nullptr) return NativeGroundActorBlock::allocation();
  // A true result means the initializer fell back, which is treated as a block. By then publish
  // has already been given the writable actor, so unlike the earlier exits this one does not
  // promise an unchanged actor.
  if (!profile.publish(*creature, std::as_const(manager.type_metadata)[profile.entity_type], program, *next, random, neighbours)) {
    return NativeGroundActorBlock::runtime("initializer fallback");
  }
  return std::nullopt;
}

// A score of zero or less means no beacon was chosen, whatever the id holds. A positive score
// without an id breaks the picker's contract and stops the program.
std::optional<std::uint32_t> chosen_beacon(const follow_beacons::live_acquisition::FollowBeaconPick& pick) {
  if (pick.score <= 0) return std::nullopt;
  if (!pick.id) qel_core::fatal_stop("a positive best score always writes its target");
  return pick.id;
}

// Switches the actor to the following style of the beacon behavior with the beacon as its target.
// The choice list source and the auxiliary word are carried over from the current context, so the
// actor must already have one.
StepResult publish_following(entity::Entity& creature, const EntityTypeRuntimeMetadata& metadata,
                             std::uint32_t beacon_id, WorldRandom& random) {
  const BehaviorContextRuntime* current = context_of(creature);
  if (current == nullptr) return NativeGroundActorBlock::graph();
  const BehaviorProgram* program = entity_behavior::behavior_program(bc::FOLLOW_BEACONS);
  const entity_behavior::BehaviorStyle* style =
      entity_behavior::audited_behavior_style(bc::FOLLOW_BEACONS, FOLLOW_BEACONS_FOLLOWING_STYLE_INDEX);
  if (program == nullptr || style == nullptr) return NativeGroundActorBlock::graph();
  const std::optional<BehaviorContextRuntime> following = BehaviorContextRuntime::named_audited(
      *program, FOLLOW_BEACONS_FOLLOWING_STYLE_INDEX, current->choice_list_source,
      entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(beacon_id),
      current->auxiliary_word_at_0x0c, *style);
  if (!following) return NativeGroundActorBlock::graph();
  // Stored before the two runtime checks below, so a block from either of them leaves the actor
  // with the following context already in place.
  creature.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*following);
  const auto* drive = creature.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive) return NativeGroundActorBlock::runtime("Sub-A");
  const auto* chain = creature.sub_h_runtime.known_value();
  if (chain == nullptr || !*chain) return NativeGroundActorBlock::runtime("Sub-H");
  if (follow_beacons::live_acquisition::install_following(creature, metadata, *following, beacon_id, random)) {
    return NativeGroundActorBlock::runtime("following initializer fallback");
  }
  return std::nullopt;
}

// Reads the actor without changing it. No secondary task means nothing to do, while a task without
// a readable behavior program, or one that does not fit the behavior class, gives Graph. For
// example, a guard acquisition task under the beacon class gives Graph.
SecondaryAction secondary_action(const entity::Entity& actor, bool capture_profile, bool carry_profile) {
  const ActorTaskRuntime* task = actor.actor_task_state(ActorTaskSlot::Secondary);
  if (task == nullptr) return SecondaryAction::Nothing;
  const BehaviorContextRuntime* context = context_of(actor);
  const BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  if (program == nullptr) return SecondaryAction::Graph;
  const std::uint32_t c = program->class_id;
  switch (task->family()) {
    case ActorTaskRuntimeFamily::TargetAcquisition:
      if (c == bc::CAPTURE_PEOPLE) return capture_profile ? SecondaryAction::Capture : SecondaryAction::Graph;
      if (c == bc::RUN_AWAY) return SecondaryAction::RunAway;
      // Target acquisition is shared by many classes: whatever is neither capture nor run-away is
      // handled as search and attack, with class 7 kept apart because its acquisition is called
      // with a different flag.
      return c == bc::SEARCH_AND_ATTACK_TARGET ? SecondaryAction::SearchAttackClass7 : SecondaryAction::SearchAttack;
    case ActorTaskRuntimeFamily::GuardLocationAcquisition:
      return c == bc::GUARD_LOCATION ? SecondaryAction::Guard : SecondaryAction::Graph;
    case ActorTaskRuntimeFamily::FollowBeaconAcquisition:
      return c == bc::FOLLOW_BEACONS ? SecondaryAction::Beacon : SecondaryAction::Graph;
    case ActorTaskRuntimeFamily::CaptureBeaconAcquisition:
      // Decided by the profile alone; the behavior class is not compared here.
      return carry_profile ? SecondaryAction::Carry : SecondaryAction::Graph;
    default:
      return SecondaryAction::Graph;
  }
}

StepResult run_away_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t entity_type,
                                world_fx::WorldFx& world, const GroundBehaviorNeighbours& neighbours) {
  // Guards the index below: with 20 metadata entries, type 19 passes and type 20 blocks.
  if (manager.type_metadata.size() <= entity_type) return NativeGroundActorBlock::metadata();
  return neighbours.run_away_acquire(manager, actor_id, std::as_const(manager.type_metadata)[entity_type], world);
}

// Runs the live acquisition, then checks what it left behind. The actor and its context are
// fetched after the call so that the style examined is the one the acquisition may have just
// installed.
StepResult search_attack_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, bool class7,
                                     world_fx::WorldFx& world, bool (*pursuing_graph)(const entity::Entity&)) {
  using Kind = search_attack_live::SearchAttackLiveAcquisitionOutcome::Kind;
  const auto outcome = search_attack_live::apply_search_attack_acquisition_live(manager, actor_id, world, class7);
  if (outcome.kind == Kind::NotApplicable) return NativeGroundActorBlock::graph();
  if (outcome.kind == Kind::Blocked) {
    NativeGroundAcquisitionError error;
    // A blocked outcome without a reason still returns an acquisition block, holding a default
    // error.
    if (outcome.reason) error = acquisition_error_of(*outcome.reason);
    return NativeGroundActorBlock{ground_block::Acquisition{error}};
  }
  const entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return NativeGroundActorBlock::allocation();
  const BehaviorContextRuntime* context = context_of(*actor);
  if (context == nullptr) return NativeGroundActorBlock::graph();
  const entity_behavior::BehaviorStyle* style = context->active_style.audited();
  // If the actor is now in the pursuit style, the caller's predicate must accept its task graph.
  // Other styles, and a context without an audited style, pass without this check.
  if (style != nullptr && style->frame_address == SEARCH_PURSUIT_STYLE_FRAME && !pursuing_graph(*actor)) {
    return NativeGroundActorBlock::runtime("ADE0 task publication");
  }
  return std::nullopt;
}

StepResult carry_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, world_fx::WorldFx& world,
                             const GroundBehaviorNeighbours& neighbours) {
  // The result is inverted in meaning from a success flag: an empty optional means the tasks were
  // acquired, a filled one is moved into the block.
  std::optional<CaptureTaskBlock> failed = neighbours.carry_tasks_acquire(manager, actor_id, world);
  if (!failed) return std::nullopt;
  return NativeGroundActorBlock::capture_task(std::move(*failed));
}

// Opens a visit of the secondary task, picks a beacon within the task's route range and, if there
// is one, publishes the following behavior. Once the visit is open, the exits go through finish,
// so a new early return must do the same or the task stays marked as in callback.
StepResult beacon_acquisition(entity::EntityManager& manager, std::uint32_t actor_id, std::uint32_t entity_type,
                              world_fx::WorldFx& world) {
  entity::Entity* actor = manager.find_entity(actor_id);
  if (actor == nullptr) return NativeGroundActorBlock::allocation();
  const std::optional<actor_task_owner::ActorTaskId> task_id = actor->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  if (!task_id) return NativeGroundActorBlock::graph();
  // The visit stays open (its task marked in callback) until the finish below.
  const auto range = begin_visit_of_own_state(actor->actor_tasks, ActorTaskSlot::Secondary, *task_id,
                                              [](ActorTaskRuntime& state) -> std::optional<std::uint32_t> {
                                                // A task of another family yields an empty inner
                                                // value. That is different from the outer result
                                                // being empty, which means no visit was opened and
                                                // there is nothing to finish.
                                                auto* acquisition =
                                                    state.get_if<ActorTaskRuntimeFamily::FollowBeaconAcquisition>();
                                                if (acquisition == nullptr) return std::nullopt;
                                                acquisition->filter_raw = BEACON_FILTER;
                                                return acquisition->route_range;
                                              });
  if (!range) return NativeGroundActorBlock::graph();
  // The walk only reads the store and the publication writes the actor alone,
  // so the actor found above is still the store's entity of its id.
  const auto finish = [&](StepResult result) -> StepResult {
#ifndef NDEBUG
    if (manager.find_entity(actor_id) != actor) {
      qel_core::fatal_stop("a beacon acquisition finds its actor where the walk left it");
    }
#endif
    // The visit is closed only if its task still exists and is still in callback. Otherwise a
    // graph block replaces the result passed in, even a successful one.
    const auto* wrapper = actor->actor_tasks.wrappers().find(*task_id);
    if (wrapper == nullptr || !wrapper->flags.in_callback) return NativeGroundActorBlock::graph();
    actor->actor_tasks.finish_exact_visit(*task_id);
    return result;
  };
  if (!*range) return finish(NativeGroundActorBlock::graph());
  const std::uint32_t route_range = **range;
  // Written before the pick and kept even when no beacon is chosen, so a later reselection takes
  // its search limit from this route range.
  actor->actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(route_range), static_cast<std::uint16_t>(BEACON_FILTER)});

  // Given the world's random source ahead of the metadata check, so moving that check up could
  // change the random sequence on the blocked path.
  const auto picked = follow_beacons::live_acquisition::pick_follow_beacon(manager, *actor, route_range,
                                                                          world.random);
  if (manager.type_metadata.size() <= entity_type) return finish(NativeGroundActorBlock::metadata());
  if (!picked) return finish(NativeGroundActorBlock::runtime(BEACON_SELECTOR_BLOCK));
  const std::optional<std::uint32_t> beacon = chosen_beacon(*picked);
  // Finding no beacon is a success: the visit is closed and the actor keeps its present behavior.
  if (!beacon) return finish(std::nullopt);
  // The publication is evaluated before finish runs, so the new behavior is installed while the
  // visit is still open, and its block, if any, is returned after closing.
  return finish(publish_following(*actor, std::as_const(manager.type_metadata)[entity_type], *beacon, world.random));
}

}  // namespace qel_game::native_ground_actor::behavior
