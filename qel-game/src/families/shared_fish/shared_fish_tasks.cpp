/*
 * Picks what a swimming fish or shark does next and runs the task that carries it out. A weighted
 * draw chooses a behaviour program; its publication writes the behaviour context and state bits,
 * then fills the fish's Primary, Secondary and Tertiary task slots. Once a frame the Primary task
 * is advanced through the shared swimming mover, while a look-out in Secondary scans for a target
 * or a mate and, on finding one, switches the program to another style with a new Primary task.
 * Task callbacks run inside an exact visit of their slot, which must be finished before returning.
 * The outcome of a tick can ask for a new draw.
 */
#include "qel_game/families/shared_fish/shared_fish_tasks.hpp"

#include <algorithm>
#include <initializer_list>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/guard_location_owner.hpp"
#include "qel_game/families/common/native_ground_actor/run_away.hpp"
#include "qel_game/families/common/run_away.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/search_attack_live.hpp"
#include "qel_game/families/common/shared_retarget_mover.hpp"
#include "qel_game/families/common/shared_target_route.hpp"
#include "qel_game/families/shared_fish/shark_attack.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"

namespace qel_game::shared_fish_tasks {

namespace {

namespace gla = guard_location_owner::acquisition;
using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using entity_behavior::BehaviorProgram;
using Kind = FishTaskOutcome::Kind;
using wander_near_location::WanderNearPrivateState;

// A hit counts for fewer than this many game ticks: 249 ticks after it the fish is still under
// attack, at 250 it no longer is.
constexpr std::uint32_t FT_UNDER_ATTACK_TICKS = 250;
constexpr std::uint32_t FT_PLAYER_KIND = 1;
// The retarget and wander tasks end only once elapsed time exceeds this: at 5000 ms they go on, at
// 5001 ms they ask for a new behaviour.
constexpr std::uint32_t FT_ROUTE_LIFETIME_MS = 5000;
// The infecting wander asks for a new behaviour after this many milliseconds.
constexpr std::uint32_t FT_DROP_LIFETIME_MS = 2000;
// The fish types carry no infection flags of their own.
constexpr std::uint16_t FT_INFECTION_FLAGS = 0;
// While this state bit is set, a finished task does not lead to a new draw; see
// reselect_after_task_result.
constexpr std::uint32_t FT_SUPPRESSION_BIT = 0x1000;
constexpr std::uint32_t FT_DYING_BIT = 0x4000;
constexpr std::int32_t FT_CRUISE_CONTROL = 0xE000;
// Upper limit of the weight total used for the roll. With it the highest roll is 32766, so a table
// entry whose share starts at 32767 or later cannot be drawn.
constexpr std::int32_t FT_TOTAL_CAP = 32767;
// Look-out override meaning "my own type". It is a marker, not a filter: acquire() turns it into a
// filter word of 0.
constexpr std::uint32_t FT_OWN_TYPE_OVERRIDE = 0xFFFFFFFF;
// Style 0 is a program's own row, the one a fresh selection gets; a flocking fish moves to this
// row once it has a mate.
constexpr std::uint32_t FT_MATE_STYLE_INDEX = 1;
constexpr std::uint16_t FT_ROUTE_HOLD_CONTROL = 0x100;
constexpr std::int32_t FT_ROUTE_CRUISE_CONTROL = 0x1000;

namespace program_id {
// These are the class ids of the behaviour programs. program_allowed spells the same numbers as
// literals, so a change here has to be made there too.
constexpr std::uint32_t DEFECATE_MORBEX = 4;
constexpr std::uint32_t MOVE_ABOUT = 5;
constexpr std::uint32_t WANDER = 6;
constexpr std::uint32_t SEARCH_ATTACK = 7;
constexpr std::uint32_t RUN_AWAY = 10;
constexpr std::uint32_t FLOCKING = 13;
constexpr std::uint32_t SHARK_ATTACK = 69;
}  // namespace program_id

FishTaskOutcome ft_blocked(shared_fish::SharedFishBlock block) { return FishTaskOutcome::blocked(std::move(block)); }

// The fish's raw position in its private-state form.
WanderNearPrivateState ft_route_at(const Entity& e) {
  // Only the target is filled in, with the fish's own position, so a new task starts from where
  // the fish is. The x and z words become signed 16-bit values (0xFFFF turns into -1) while y
  // passes unchanged. Tasks that follow another entity add tracked_entity_handle afterwards.
  const entity::RawPosition p = entity::raw_position(e);
  WanderNearPrivateState route;
  route.target_position_raw = {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
  return route;
}

// The swimming runtime's two control words: the hold word and the cruise word.
void ft_reset_controls(shared_fish::SharedFishRuntime& record, std::uint16_t hold, std::int32_t cruise) {
  // Any nonzero low byte means reverse and bit 0x100 means hold; the higher bits are ignored. So
  // 0x100 gives no reverse with hold on, and 0 switches both off.
  record.swimming.reverse = (hold & 0xFFu) != 0;
  record.swimming.hold_enabled = (hold & 0x100u) != 0;
  record.swimming.rest_value_raw = cruise;
}

// Gives null both when the context is unresolved and when it is known to be absent. The pointer
// aims into the entity's own field, so take what you need from it before assigning
// behavior_context.
const BehaviorContextRuntime* ft_context(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// A fish in the own row of one of `programs` whose Secondary slot holds a
// look-out of family `F`.
struct FtLookOut {
  // Borrowed from the entity manager, not owned.
  Entity* fish = nullptr;
  std::uint32_t program = 0;
  actor_task_owner::ActorTaskId task = 0;
};
// Changes nothing. An unknown id gives Missing; a wrong program, a style other than 0, or a
// Secondary slot without a task of family F gives Mismatch. The style test matters because a fish
// that has already found its mate or its threat has left row 0 and must not look again.
template <ActorTaskRuntimeFamily F>
std::expected<FtLookOut, FishTaskOutcome> ft_look_out(entity::EntityManager& manager, std::uint32_t fish_id,
                                                      std::initializer_list<std::uint32_t> programs) {
  Entity* found = manager.find_entity(fish_id);
  if (found == nullptr) return std::unexpected(FishTaskOutcome::of(Kind::Missing));
  const BehaviorContextRuntime* context = ft_context(*found);
  const BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  const std::optional<actor_task_owner::ActorTaskId> task = found->actor_tasks.task_in_slot(ActorTaskSlot::Secondary);
  const auto* wrapper = task ? found->actor_tasks.wrappers().find(*task) : nullptr;
  // The order of the tests carries the null checks: a non-null program implies a non-null context,
  // and the wrapper and its state are tested before get_if is called on them.
  if (program == nullptr || std::ranges::find(programs, program->class_id) == programs.end() ||
      context->style_table_index_raw_at_0x10 != 0 || wrapper == nullptr || !wrapper->state ||
      wrapper->state->template get_if<F>() == nullptr) {
    return std::unexpected(FishTaskOutcome::of(Kind::Mismatch));
  }
  return FtLookOut{found, program->class_id, *task};
}

// Fills the slots for a program that publish_selection_with has already written into the context.
// It may return a failure after some slots were cleared or replaced; the caller then publishes the
// fallback, so call it only from there.
FishTaskOutcome ft_publish_program(Entity& e, const EntityTypeRuntimeMetadata& metadata, const BehaviorProgram& program,
                                   qel_formats::world_random::WorldRandom& random) {
  switch (program.class_id) {
    case program_id::MOVE_ABOUT:
    case program_id::WANDER: {
      // These two programs use Primary alone. A look-out left by an earlier flocking or run-away
      // selection would otherwise go on living beside the wander.
      e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
      if (!e.fish_runtime) return FishTaskOutcome::of(Kind::Missing);
      // A mate route leaves hold switched on and a cruise word of 0x1000, so both words are put
      // back before the free swim starts.
      ft_reset_controls(*e.fish_runtime, 0, FT_CRUISE_CONTROL);
      const WanderNearPrivateState route = ft_route_at(e);
      // The two programs differ in where the time limit lives: a WANDER task is measured against a
      // constant in tick_primary, while the retarget task carries its limit in its own state.
      if (program.class_id == program_id::WANDER) {
        e.actor_tasks.replace_prepared_with_retirement(
            ActorTaskSlot::Primary,
            ActorTaskRuntime::make<ActorTaskRuntimeFamily::OrdinaryType9Wander>(OrdinaryType9WanderTaskState{route, {}}));
      } else {
        e.actor_tasks.replace_prepared_with_retirement(
            ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
                                        SharedRetargetTaskState{route, 0, FT_ROUTE_LIFETIME_MS}));
      }
      return FishTaskOutcome::done();
    }
    case program_id::FLOCKING: {
      // The query looks for the type's kinds, keeping its reach.
      auto* axis = e.actor_common_axis.known_value();
      if (axis == nullptr) return FishTaskOutcome::failed("Flocking axis");
      // Only the low 16 bits of the filter are kept, so 0x12345 would be stored as 0x2345.
      axis->raw_word_at_0x04 = static_cast<std::uint16_t>(metadata.target_acquisition.search_filter_raw);
      e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
      if (!e.fish_runtime) return FishTaskOutcome::of(Kind::Missing);
      // The look-out for a mate searches the fish's own type.
      ft_reset_controls(*e.fish_runtime, 0, FT_CRUISE_CONTROL);
      // The override stored here is read back by acquire() on each look.
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Secondary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::GuardLocationAcquisition>(
                                        GuardLocationAcquisitionTaskState{FT_OWN_TYPE_OVERRIDE}));
      ft_reset_controls(*e.fish_runtime, 0, FT_CRUISE_CONTROL);
      // Keeps the fish swimming while the look-out searches. If no mate turns up within the
      // lifetime, this task ends and asks for a new behaviour; if one does, publish_target_route
      // replaces it.
      e.actor_tasks.replace_prepared_with_retirement(
          ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
                                      SharedRetargetTaskState{ft_route_at(e), 0, FT_ROUTE_LIFETIME_MS}));
      return FishTaskOutcome::done();
    }
    case program_id::SHARK_ATTACK:
      return shark_attack::publish_shark_attack(e, metadata, random);
    // Both programs begin with the same look-out and short wander. They part only in
    // acquire_target, which reads the class id once a target is picked and starts a flight or a
    // pursuit.
    case program_id::SEARCH_ATTACK:
    case program_id::RUN_AWAY: {
      // The program's pair: unresolved is a setup the fish cannot run.
      const std::uint32_t* filter_override = program.initializer_argument_raw.known_value();
      if (filter_override == nullptr) return FishTaskOutcome::of(Kind::Unsupported);
      return publish_run_away_acquiring(e, metadata, metadata.target_acquisition.search_filter_raw, *filter_override);
    }
    case program_id::DEFECATE_MORBEX: {
      // The terrain task lives as long as the type's drop word says.
      const std::uint16_t* drop = metadata.raw_word_at_0xa2.known_value();
      // The drop word sets the life of the Tertiary terrain task only; the Primary wander beside
      // it ends by FT_DROP_LIFETIME_MS. An unresolved word is refused, not taken as 0.
      if (drop == nullptr) return FishTaskOutcome::of(Kind::Unsupported);
      return publish_defecate_morbex(e, FT_INFECTION_FLAGS, *drop);
    }
    default:
      // No other program is one a fish can run.
      return FishTaskOutcome::of(Kind::Unsupported);
  }
}

}  // namespace

// Works out the two conditions that gate weights in select_behavior. Types 19 and 117 can only
// report being under attack, sharks can only report a player nearby, and the other types get the
// default rules without a scan. Only the shark case can fail.
std::expected<FishRules, FishTaskOutcome> FishRules::evaluate(const Entity& fish, std::span<const Entity> entities,
                                                              std::uint32_t game_tick) {
  const std::uint32_t type = fish.entity_type;
  if (type == 19 || type == 117) {
    // At tick 1000 a hit at tick 800 gives 200 and counts, one at tick 700 gives 300 and does not.
    // A hit tick later than the current one wraps to a huge number and does not count either.
    const std::uint32_t since = game_tick - fish.checked_hit.last_hit_tick;
    // The first test keeps a last_hit_tick of 0 from looking like a fresh hit early on: at tick
    // 100 the difference is 100, below the limit, yet the result is false.
    return FishRules{false, static_cast<std::int32_t>(game_tick) >= static_cast<std::int32_t>(FT_UNDER_ATTACK_TICKS) &&
                                since < FT_UNDER_ATTACK_TICKS};
  }
  if (!shared_fish::is_shark_type(type)) return FishRules{};
  const auto* axis = fish.actor_common_axis.known_value();
  if (axis == nullptr) return std::unexpected(FishTaskOutcome::failed("shark PlayerNearby axis"));
  // The reach comes from the fish's own axis, but the filter is passed in separately, so the
  // filter word stored on the fish stays as it was. One candidate is enough to make player_nearby
  // true.
  const gla::GuardLocationSelection found = gla::select_guard_location_candidate_in_entities(
      entities, {}, gla::guard_location_entity_ref(fish),
      {.range = static_cast<std::uint32_t>(axis->strict_axis_limit_raw), .filter = FT_PLAYER_KIND},
      gla::GuardLocationStoreWalk::LiveOnly);
  if (!found) {
    return std::unexpected(FishTaskOutcome::scan(static_cast<std::uint32_t>(found.error().kind), found.error().id));
  }
  return FishRules{found->has_value(), false};
}

// Weighted draw over the type's behaviour table. Take weights 10 (rule 1), 20 (rule 2) and 30
// (rule 6) with a player near and no attack: they become 10, 0, 30, total 40. A random word with
// upper half 0x8000 rolls 40 * 32768 >> 16 = 20; the running sums 10, 10, 40 first pass 20 at the
// third entry, which is drawn.
std::expected<FishDraw, FishTaskOutcome> select_behavior(const EntityTypeRuntimeMetadata& metadata, bool player_nearby,
                                                         bool under_attack,
                                                         qel_formats::world_random::WorldRandom& random) {
  const auto unsupported = std::unexpected(FishTaskOutcome::of(Kind::Unsupported));
  // The refusals from here to the end of the weight loop come before the random step, so a refused
  // table leaves the random sequence where it was.
  if (!metadata.initializer || !shared_fish::authenticate_metadata(metadata)) return unsupported;
  const auto& table = metadata.initializer->behavior_choices;
  // Guards the fixed weights array below; a table of exactly the maximum size still fits.
  if (table.size() > entity_behavior::MAX_BEHAVIOR_CHOICES) return unsupported;
  std::array<std::uint32_t, entity_behavior::MAX_BEHAVIOR_CHOICES> weights{};
  std::uint32_t total = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto w = static_cast<std::uint32_t>(table[i].weight);
    // Rule 1 always counts, rule 2 only under attack, rule 6 only with a player nearby. An entry
    // that does not count keeps its place with weight 0, so the index in the result still matches
    // the table.
    switch (table[i].weight_rule) {
      case 1: weights[i] = w; break;
      case 2: weights[i] = under_attack ? w : 0; break;
      case 6: weights[i] = player_nearby ? w : 0; break;
      // Metadata that passed authenticate_metadata is expected to be free of these rules, so
      // meeting one stops the program, whereas an unknown rule number is merely refused.
      case 5:
      case 7: case 8: case 9: case 10: case 11: case 12: case 13:
        qel_core::fatal_stop("authenticated swimmer rules");
      default: return unsupported;
    }
    total += weights[i];
  }
  // Drawn before the empty check, so even an empty table moves the random sequence on by one step.
  const std::uint32_t state = random.next();
  if (table.empty()) return unsupported;
  const std::uint64_t capped = std::min<std::uint32_t>(total, FT_TOTAL_CAP);
  // Scales the upper 16 random bits to 0 up to capped - 1. A total of 0 gives roll 0, which no
  // running sum passes.
  const std::uint64_t roll = (capped * (state >> 16)) >> 16;
  std::uint32_t running = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    running += weights[i];
    // The comparison has to let equality continue: an entry of weight 0 leaves the sum unchanged
    // and so can never be the one drawn.
    if (running <= roll) continue;
    const std::uint32_t id = table[i].behavior_class_id;
    // Larger ids are refused before the lookup is asked.
    const BehaviorProgram* program = id <= 255 ? entity_behavior::behavior_program(id) : nullptr;
    if (program == nullptr) return unsupported;
    return FishDraw{program, i};
  }
  // Reached when the weights all came out 0, for example a table of rule 2 entries only for a fish
  // that is not under attack.
  return unsupported;
}

// Second gate after the draw: publish_selection_with refuses a program not listed for the type,
// whatever the table said. For instance type 21 may move about or search and attack (5, 7) but not
// wander (6). Types without a case of their own get move about, wander and flocking.
bool program_allowed(std::uint32_t entity_type, std::uint32_t program) {
  const auto among = [&](std::initializer_list<std::uint32_t> ids) {
    return std::ranges::find(ids, program) != ids.end();
  };
  switch (entity_type) {
    case 19: case 117: return among({5, 6, 10});
    case 20: return among({4, 5, 6});
    case 21: return among({5, 7});
    case 25: return among({5, 6, 69});
    case 37: return among({4, 5, 10});
    default: return among({5, 6, 13});
  }
}

// The first half of both RUN_AWAY and SEARCH_ATTACK: it sets up the search, and acquire_target
// does the rest. kind_mask goes only into the fish's axis; the look-out task carries the type's
// own radius and filter together with filter_override, which are settled when the look-out is
// first visited.
FishTaskOutcome publish_run_away_acquiring(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                           std::uint32_t kind_mask, std::uint32_t filter_override) {
  // 1. The query takes the mask, keeping its radius.
  auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return FishTaskOutcome::failed(native_ground_actor::run_away::RUN_AWAY_AXIS);
  axis->raw_word_at_0x04 = static_cast<std::uint16_t>(kind_mask);
  if (!e.fish_runtime) return FishTaskOutcome::of(Kind::Missing);
  // 2. and 3. The look-out beside the short wander.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  // The phase table decides which slot each task takes and in what order. The phase with the
  // AcquireTarget role becomes the look-out, any other phase becomes a retarget wander.
  for (const run_away::RunAwayPlanPhase& phase : run_away::RUN_AWAY_ACQUIRING_PHASES) {
    if (!metadata.initializer) return FishTaskOutcome::failed("class10 setup");
    ft_reset_controls(*e.fish_runtime, 0, FT_CRUISE_CONTROL);
    if (phase.role == run_away::RunAwayTaskRole::AcquireTarget) {
      e.actor_tasks.replace_prepared_with_retirement(
          phase.slot, ActorTaskRuntime::make<ActorTaskRuntimeFamily::TargetAcquisition>(TargetAcquisitionTaskState{
                          metadata.target_acquisition.search_radius_raw, metadata.target_acquisition.search_filter_raw,
                          filter_override}));
    } else {
      // descriptor[1] is the lifetime in milliseconds that tick_primary compares with the elapsed
      // time, which starts at 0.
      e.actor_tasks.replace_prepared_with_retirement(
          phase.slot, ActorTaskRuntime::make<ActorTaskRuntimeFamily::SharedRetarget>(
                          SharedRetargetTaskState{ft_route_at(e), 0, phase.descriptor[1]}));
    }
  }
  return FishTaskOutcome::done();
}

// Runs inside the Secondary visit that acquire_target holds open. Clearing Secondary here retires
// the very look-out being visited, so the caller still has to finish that visit. The threat's id
// goes both into the context, as the style's target, and into the flee task's route.
FishTaskOutcome publish_fleeing(Entity& e, const EntityTypeRuntimeMetadata& metadata, std::uint32_t threat_id) {
  // 1. The fleeing style naming the threat.
  const BehaviorContextRuntime* current = ft_context(e);
  if (current == nullptr) return FishTaskOutcome::of(Kind::Mismatch);
  const BehaviorProgram* program = entity_behavior::behavior_program(program_id::RUN_AWAY);
  const entity_behavior::BehaviorStyle* style = entity_behavior::audited_behavior_style(
      program_id::RUN_AWAY, native_ground_actor::run_away::RUN_AWAY_FLEEING_STYLE_INDEX);
  if (program == nullptr || style == nullptr) return FishTaskOutcome::of(Kind::Mismatch);
  // Only the style and the target change; the choice list source and the auxiliary word are
  // carried over from the current context.
  const std::optional<BehaviorContextRuntime> fleeing = BehaviorContextRuntime::named_audited(
      *program, native_ground_actor::run_away::RUN_AWAY_FLEEING_STYLE_INDEX, current->choice_list_source,
      entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(threat_id),
      current->auxiliary_word_at_0x0c, *style);
  if (!fleeing) return FishTaskOutcome::of(Kind::Mismatch);
  // 2. The type's cry and switches. They are asked before the style changes,
  // so that a refusal leaves the fish acquiring, its look-out in place (the
  // first release switched first and stranded the fish in a fleeing style
  // with no flight).
  const auto* sound = metadata.run_away_sound_id.known_value();
  const auto* flags = metadata.run_away_flags.known_value();
  // Only an unresolved sound is refused. One known to be absent passes and becomes sound 0 in the
  // task below. Bit 0 of the flags word also refuses the flight.
  if (sound == nullptr || flags == nullptr || (*flags & 1u) != 0) return FishTaskOutcome::of(Kind::Unsupported);
  if (!e.fish_runtime) return FishTaskOutcome::of(Kind::Missing);
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*fleeing);
  // 3. The flight owns the fish alone.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  const auto* initializer = metadata.run_away_initializer.known_value();
  // By now the style is switched and the look-out is gone, so a plain return would leave a fleeing
  // fish without a flight. The fallback is published first, then the failure is reported.
  if (initializer == nullptr || (*initializer & 1u) != 0) {
    e.publish_behavior_initializer_failure_fallback(*fleeing);
    return FishTaskOutcome::failed(native_ground_actor::run_away::RUN_AWAY_INITIALIZER_FALLBACK);
  }
  // 4. The flee task in Primary.
  ft_reset_controls(*e.fish_runtime, 0, FT_CRUISE_CONTROL);
  // An unresolved period is not a refusal; it is stored as 0.
  const std::uint32_t* period = metadata.run_away_sound_period_raw.known_value();
  RunAwayTaskState task;
  task.audio = RunAwayAuthoredAudio{sound->value_or(0), static_cast<std::int32_t>(period != nullptr ? *period : 0)};
  task.private_state = ft_route_at(e);
  task.private_state.tracked_entity_handle = threat_id;
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::RunAway>(task));
  return FishTaskOutcome::done();
}

// Puts the terrain task in Tertiary and its own kind of wander in Primary, with Secondary emptied
// because this program has no look-out. Bit 0 of flag_word refuses before any slot is touched, and
// so does a fish without its swimming record.
FishTaskOutcome publish_defecate_morbex(Entity& e, std::uint16_t flag_word, std::uint16_t emission_word) {
  if ((flag_word & 1u) != 0) return FishTaskOutcome::of(Kind::Unsupported);
  if (!e.fish_runtime) return FishTaskOutcome::of(Kind::Missing);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  ft_reset_controls(*e.fish_runtime, 0, FT_CRUISE_CONTROL);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Tertiary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefecateMorbexTerrain>(
                                   DefecateMorbexTerrainTaskState{.lifetime_ms = emission_word}));
  ft_reset_controls(*e.fish_runtime, 0, FT_CRUISE_CONTROL);
  e.actor_tasks.replace_prepared_with_retirement(
      ActorTaskSlot::Primary, ActorTaskRuntime::make<ActorTaskRuntimeFamily::DefecateMorbexWander>(
                                  DefecateMorbexWanderTaskState{ft_route_at(e), 0}));
  return FishTaskOutcome::done();
}

// Called by acquire_target while its Secondary visit is open. The shared search-attack steps work
// on sub_f_runtime words, which the fish supplies for the length of the call from its swimming
// record, so the two forms are converted both ways here.
FishTaskOutcome publish_pursuit(Entity& e, const EntityTypeRuntimeMetadata& metadata, std::uint32_t target_id,
                                world_fx::WorldFx& world) {
  // The attacking style naming the target, then the chase and the aim.
  const auto handoff = search_attack_live::apply_search_attack_c7d0_c6b0_without_mover(e, target_id);
  if (!handoff) return FishTaskOutcome::failed("class7 C7D0 handoff");
  // The chase set-up sets the swimmer's control words: the fish lends its
  // own for it (the hold word's low byte is the reverse flag, its high bit
  // the hold) and takes back what the set-up made of them.
  const std::optional<entity::SubFAttackWords> own = e.sub_f_runtime;
  if (e.fish_runtime) {
    const auto& swimming = e.fish_runtime->swimming;
    // A fish with hold on and no reverse lends word 0x100, its cruise value and flag 1; with
    // reverse on as well the word is 0x101.
    e.sub_f_runtime = entity::SubFAttackWords{
        static_cast<std::uint16_t>((swimming.reverse ? 1u : 0u) | (swimming.hold_enabled ? 0x100u : 0u)),
        static_cast<std::uint32_t>(swimming.rest_value_raw), static_cast<std::uint8_t>(swimming.hold_enabled ? 1 : 0)};
  }
  const std::uint32_t published =
      search_attack_live::apply_search_attack_ade0_without_mover(e, metadata, handoff->target_id, world);
  if (e.fish_runtime && e.sub_f_runtime) {
    const entity::SubFAttackWords lent = *e.sub_f_runtime;
    // On the way back hold is taken from the flag, not from the word's bit 0x100: word 0x100 with
    // flag 0 returns as hold off. Reverse still comes from the low byte.
    ft_reset_controls(*e.fish_runtime,
                      static_cast<std::uint16_t>((lent.word & 0xFFu) | (lent.flag != 0 ? 0x100u : 0u)),
                      static_cast<std::int32_t>(lent.dword));
  }
  // Restored before the result is tested, so a failed set-up does not leave the lent words on the
  // fish either.
  e.sub_f_runtime = own;
  if (published != search_attack_live::SEARCH_ATTACK_PUBLISHED) return FishTaskOutcome::failed("class7 ADE0");
  return FishTaskOutcome::done();
}

// One visit of a run-away or search-attack look-out. It brings the look-out's query up to date,
// copies it to the fish's axis, picks a target among the stored actors and starts the flight or
// the pursuit. With no target the look-out stays in place for the next visit.
FishTaskOutcome acquire_target(entity::EntityManager& manager, std::uint32_t fish_id,
                               const EntityTypeRuntimeMetadata& metadata, world_fx::WorldFx& world) {
  // 1. The fish, its acquiring style and its look-out.
  const auto looking = ft_look_out<ActorTaskRuntimeFamily::TargetAcquisition>(
      manager, fish_id, {program_id::RUN_AWAY, program_id::SEARCH_ATTACK});
  if (!looking) return looking.error();
  Entity& e = *looking->fish;
  const std::optional<actor_task_owner::ActorTaskId> task = looking->task;
  const std::uint32_t program_class = looking->program;
  // 2. The visit: the override rule, then the query the scan asks.
  const auto look_out = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *task, [](ActorTaskRuntime& state) {
    auto* acquisition = state.get_if<ActorTaskRuntimeFamily::TargetAcquisition>();
    // ft_look_out has just confirmed this family, so a different task here means the slots are
    // corrupt and not that the fish is unsuited.
    if (acquisition == nullptr) qel_core::fatal_stop("a fish look-out visits another task");
    return native_ground_actor::run_away::normalise_look_out(*acquisition);
  });
  if (!look_out) return FishTaskOutcome::of(Kind::Mismatch);
  // The whole axis is replaced, reach included, whereas acquire() changes only the filter word of
  // the existing one.
  e.actor_common_axis = entity_collision_state::RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor>::known(
      {static_cast<std::int32_t>(look_out->radius), static_cast<std::uint16_t>(look_out->filter)});
  // 3. and 4. The pick over the live actors, and what it starts.
  const auto picked =
      search_attack::evaluate_target_acquisition_in_store(manager, e, look_out->radius, look_out->filter);
  // Failures from here on are kept in this variable instead of being returned at once, because the
  // visit opened above must still be finished.
  FishTaskOutcome outcome = FishTaskOutcome::done();
  using Picked = search_attack::TargetAcquisitionCallbackResult::Kind;
  if (!picked) {
    outcome = FishTaskOutcome::failed("fish target acquisition");
  } else if (picked->kind == Picked::BehaviorHandoffAbsent && picked->target) {
    outcome = program_class == program_id::RUN_AWAY ? publish_fleeing(e, metadata, picked->target->id)
                                                    : publish_pursuit(e, metadata, picked->target->id, world);
  } else if (picked->kind == Picked::TaggedTargetAccepted || picked->kind == Picked::PropagateBehaviorResult) {
    (void)e.actor_tasks.finish_exact_visit(*task);
    // The visit is already closed at this point, so a stop that travels up as a FatalStop
    // exception does not leave it open.
    qel_core::fatal_stop(native_ground_actor::run_away::SELECTION_ONLY_HANDOFF);
  }
  // 5. The visit ends; a look-out retired by the flight is reclaimed here.
  (void)e.actor_tasks.finish_exact_visit(*task);
  return outcome;
}

// Turns a flocking fish that is still looking into one that follows mate_id. Called by acquire()
// while it visits the look-out that is retired here. Primary ends up holding the route alone,
// which tick_route checks on each frame.
FishTaskOutcome publish_target_route(Entity& e, std::uint32_t mate_id) {
  // 1. and 2. The flocking style naming the mate.
  const BehaviorContextRuntime* current = ft_context(e);
  const BehaviorProgram* program = entity_behavior::behavior_program(program_id::FLOCKING);
  // The programs are compared as whole values, not just by class id, and the style must still be
  // 0, so a fish that already has a mate cannot be given another.
  if (current == nullptr || program == nullptr || current->descriptor.program() == nullptr ||
      *current->descriptor.program() != *program || current->style_table_index_raw_at_0x10 != 0) {
    return FishTaskOutcome::of(Kind::Mismatch);
  }
  const entity_behavior::BehaviorStyle* style =
      entity_behavior::audited_behavior_style(program_id::FLOCKING, FT_MATE_STYLE_INDEX);
  if (style == nullptr) return FishTaskOutcome::of(Kind::Mismatch);
  const std::optional<BehaviorContextRuntime> mated = BehaviorContextRuntime::named_audited(
      *program, FT_MATE_STYLE_INDEX, current->choice_list_source,
      entity_collision_state::RetailRuntimeValue<std::optional<std::uint32_t>>::known(mate_id),
      current->auxiliary_word_at_0x0c, *style);
  if (!mated) return FishTaskOutcome::of(Kind::Mismatch);
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(*mated);
  // 3. and 4. The route alone in the slots.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Secondary);
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  SharedTargetRouteTaskState route;
  route.private_state = ft_route_at(e);
  route.private_state.tracked_entity_handle = mate_id;
  route.lifetime = SharedTargetRouteLifetime::fixed(FT_ROUTE_LIFETIME_MS);
  if (!e.fish_runtime) {
    // The mated context is already in place, so it is handed to the fallback before the missing
    // record is reported.
    e.publish_behavior_initializer_failure_fallback(*mated);
    return FishTaskOutcome::of(Kind::Missing);
  }
  // Unlike the wanders, following a mate runs with hold on and the lower cruise word 0x1000.
  ft_reset_controls(*e.fish_runtime, FT_ROUTE_HOLD_CONTROL, FT_ROUTE_CRUISE_CONTROL);
  e.actor_tasks.replace_prepared_with_retirement(ActorTaskSlot::Primary,
                                                 ActorTaskRuntime::make<ActorTaskRuntimeFamily::FishTargetRoute>(route));
  return FishTaskOutcome::done();
}

// One visit of a flocking look-out. On the frames that look, it scans for the first fitting fish
// and hands it to publish_target_route; otherwise the look-out stays and the fish keeps its
// wander.
FishTaskOutcome acquire(entity::EntityManager& manager, std::uint32_t fish_id,
                        qel_formats::world_random::WorldRandom& random) {
  // 1. The fish, its flocking style and its look-out.
  const auto looking =
      ft_look_out<ActorTaskRuntimeFamily::GuardLocationAcquisition>(manager, fish_id, {program_id::FLOCKING});
  if (!looking) return looking.error();
  Entity& e = *looking->fish;
  const std::optional<actor_task_owner::ActorTaskId> task = looking->task;
  auto* axis = e.actor_common_axis.known_value();
  if (axis == nullptr) return FishTaskOutcome::failed("fish acquisition axis");
  // 2. One draw a frame; about one frame in four looks. The override names
  // the filter the look takes (none: the query's own; all ones: own type).
  const auto gate = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Secondary, *task, [&](ActorTaskRuntime& state) {
    const auto* look_out = state.get_if<ActorTaskRuntimeFamily::GuardLocationAcquisition>();
    if (look_out == nullptr) qel_core::fatal_stop("a flocking look-out visits another task");
    // The step is taken on each visit, looking or not, so the random sequence does not depend on
    // the result. The test needs bits 16 and 17 both clear: state 0x00040000 looks, 0x00050000
    // does not.
    random.next();
    return std::pair{((random.state >> 16) & 3u) == 0, look_out->constructor_filter_override_raw};
  });
  if (!gate) return FishTaskOutcome::of(Kind::Mismatch);
  FishTaskOutcome outcome = FishTaskOutcome::done();
  if (gate->first) {
    // ft_publish_program stores the all-ones override, so for a fish set up there the first look
    // replaces the filter word written at publication with 0. An override of 0 leaves the word
    // alone, and any other is cut to 16 bits.
    if (gate->second == FT_OWN_TYPE_OVERRIDE) {
      axis->raw_word_at_0x04 = 0;
    } else if (gate->second != 0) {
      axis->raw_word_at_0x04 = static_cast<std::uint16_t>(gate->second);
    }
    // 3. The first fish of the filter within reach is the mate.
    const gla::GuardLocationSelection found_mate = gla::select_guard_location_candidate_in_store(
        manager, gla::guard_location_entity_ref(e),
        {.range = static_cast<std::uint32_t>(axis->strict_axis_limit_raw), .filter = axis->raw_word_at_0x04},
        gla::GuardLocationStoreWalk::LiveOnly);
    if (!found_mate) {
      outcome = FishTaskOutcome::scan(static_cast<std::uint32_t>(found_mate.error().kind), found_mate.error().id);
    } else if (found_mate->has_value()) {
      outcome = publish_target_route(e, **found_mate);
    }
  }
  // 4. The visit ends; a look-out the route retired is reclaimed here.
  (void)e.actor_tasks.finish_exact_visit(*task);
  return outcome;
}

// The last step of a selection, for a drawn program and a context built for it in style 0. A
// mismatch or a missing initializer is refused before the fish is changed. After that the context
// and the state bits are written first and the tasks last.
FishTaskOutcome publish_selection_with(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                       const BehaviorProgram& program, const BehaviorContextRuntime& context,
                                       qel_formats::world_random::WorldRandom& random) {
  // 1. The program, the context and the fish agree.
  if (!program_allowed(e.entity_type, program.class_id) || context.descriptor.program() == nullptr ||
      *context.descriptor.program() != program || context.style_table_index_raw_at_0x10 != 0 || !e.fish_runtime) {
    return FishTaskOutcome::of(Kind::Mismatch);
  }
  if (!metadata.initializer) return FishTaskOutcome::of(Kind::Unsupported);
  // 2. and 3. The context and the program's state bits.
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(context);
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(program);
  // Bits the policy sets or clears become known. With value 0110, known 0110, clear 0010 and set
  // 0001, the mask becomes 0111 and the value 0101. A bit in both lists ends up set, and bits that
  // are not known are stored as 0.
  e.state_flags.known_mask |= policy.set | policy.clear;
  e.state_flags.value = e.state_flags.known_mask & ((e.state_flags.value & ~policy.clear) | policy.set);
  // 4. to 6. The program's first tasks.
  FishTaskOutcome published = ft_publish_program(e, metadata, program, random);
  // Some slots may already be changed when the set-up fails, so the fallback is published from the
  // new context and the original failure is still returned.
  if (!published.ok()) e.publish_behavior_initializer_failure_fallback(context);
  return published;
}

// Evaluates the rules, draws a program and publishes it. The fish itself is not changed before
// publish_selection_with, so an earlier error leaves its present behaviour running; a failed draw
// may still have used up a random step.
FishTaskOutcome reselect_behavior(entity::EntityManager& manager, std::uint32_t fish_id,
                                  const EntityTypeRuntimeMetadata& metadata, std::uint32_t game_tick,
                                  qel_formats::world_random::WorldRandom& random) {
  Entity* found = manager.find_entity(fish_id);
  if (found == nullptr) return FishTaskOutcome::of(Kind::Missing);
  Entity& e = *found;
  const std::expected<FishRules, FishTaskOutcome> rules = FishRules::evaluate(e, manager.entities(), game_tick);
  if (!rules) return rules.error();
  // An unresolved dying bit is an error of its own and is not read as "alive"; a dying fish is
  // refused as well, because it must not get a new behaviour.
  if ((e.state_flags.known_mask & FT_DYING_BIT) == 0) return FishTaskOutcome::failed("fish C690 state");
  if ((e.state_flags.value & FT_DYING_BIT) != 0) return FishTaskOutcome::failed("fish alternate dying owner");
  const BehaviorContextRuntime* current = ft_context(e);
  if (current == nullptr) return FishTaskOutcome::of(Kind::Mismatch);
  const std::expected<FishDraw, FishTaskOutcome> drawn =
      select_behavior(metadata, rules->player_nearby, rules->under_attack, random);
  if (!drawn) return drawn.error();
  const std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::reselect_named_type_default(
      *current, *drawn->program, 0, drawn->program->initial_style);
  if (!context) return FishTaskOutcome::of(Kind::Mismatch);
  return publish_selection_with(e, metadata, *drawn->program, *context, random);
}

// The way from a finished task to a new draw. A set suppression bit ends here as done without
// touching the random sequence or the fish, and an unresolved bit is a failure, not a guess.
FishTaskOutcome reselect_after_task_result(entity::EntityManager& manager, std::uint32_t fish_id,
                                           const EntityTypeRuntimeMetadata& metadata, std::uint32_t game_tick,
                                           qel_formats::world_random::WorldRandom& random) {
  const Entity* e = manager.find_entity(fish_id);
  if (e == nullptr) return FishTaskOutcome::of(Kind::Missing);
  if ((e->state_flags.known_mask & FT_SUPPRESSION_BIT) == 0) return FishTaskOutcome::failed("fish task-result suppression");
  if ((e->state_flags.value & FT_SUPPRESSION_BIT) != 0) return FishTaskOutcome::done();
  return reselect_behavior(manager, fish_id, metadata, game_tick, random);
}

// One step of the swimming mover for this frame. The route is updated through the pointer, so
// callers pass a working copy and store it back themselves. A false result makes tick_primary ask
// for a new behaviour; an error means the mover was blocked.
std::expected<bool, shared_fish::SharedFishBlock> run_frame(
    Entity& fish, const FishTaskFrame& frame, WanderNearPrivateState* route,
    const native_ground_actor::mover::TrackedTargetSnapshot& target) {
  // The elapsed time goes in twice, once more as second_word, so both must follow any change of
  // the frame's time.
  const shared_fish::mover::FishMoverInputs inputs{.metadata = frame.metadata,
                                                   .terrain = frame.terrain,
                                                   .elapsed_micros = frame.elapsed_micros,
                                                   .second_word = frame.elapsed_micros,
                                                   .third_word = frame.extent_word,
                                                   .mover_mode = frame.quiet,
                                                   .services = frame.mover,
                                                   .random = frame.random};
  return shared_fish::mover::run_with_record(fish, fish.fish_runtime, inputs, route, target);
}

// One frame of following a mate. tick_primary comes here before its own dispatch, because this
// task runs in the mated style and not in row 0.
FishTaskOutcome tick_route(entity::EntityManager& manager, const FishTaskFrame& frame, actor_task_owner::ActorTaskId task) {
  namespace str = shared_target_route;
  namespace fb = shared_fish::fish_block;
  // 1. The fish, its mated style, and the route alone in its slots.
  Entity* found = manager.find_entity(frame.fish_id);
  if (found == nullptr || !found->fish_runtime) return FishTaskOutcome::of(Kind::Missing);
  Entity& e = *found;
  const BehaviorContextRuntime* context = ft_context(e);
  const BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  const auto* target = context != nullptr ? context->target_handle_at_0x08.known_value() : nullptr;
  const auto* wrapper = e.actor_tasks.wrappers().find(task);
  const SharedTargetRouteTaskState* route =
      wrapper != nullptr && wrapper->state ? wrapper->state->get_if<ActorTaskRuntimeFamily::FishTargetRoute>() : nullptr;
  // The context and the route have to name the same mate. Target 42 needs handle 42, a target of 0
  // is refused, and a context known to have no target needs handle 0. The last two tests make sure
  // no look-out is left beside the route.
  if (program == nullptr || program->class_id != program_id::FLOCKING ||
      context->style_table_index_raw_at_0x10 != FT_MATE_STYLE_INDEX || target == nullptr || route == nullptr ||
      e.actor_tasks.task_in_slot(ActorTaskSlot::Primary) != task ||
      (*target ? route->private_state.tracked_entity_handle != **target || **target == 0
               : route->private_state.tracked_entity_handle != 0) ||
      e.actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || e.actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return FishTaskOutcome::of(Kind::Mismatch);
  }
  // 2. The route's clock.
  const auto opened = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, task, [&](ActorTaskRuntime& state) {
    auto* visiting = state.get_if<ActorTaskRuntimeFamily::FishTargetRoute>();
    if (visiting == nullptr) qel_core::fatal_stop("a fish route visits another task");
    // The clock advances in the stored task, and the copy returned already includes this frame.
    actor_task_owner::advance_task_clock(visiting->elapsed_ms, frame.elapsed_micros);
    return *visiting;
  });
  if (!opened) return FishTaskOutcome::of(Kind::Mismatch);
  SharedTargetRouteTaskState working = *opened;
  // Expiry does not skip the move: the fish still swims this frame, and the flag counts only in
  // the final outcome.
  const bool expired = working.lifetime.expired_at(working.elapsed_ms);
  // 3. The mate as it stands, and one frame toward it.
  str::SharedTargetRouteTargetSnapshot mate;
  std::optional<std::uint64_t> mate_at;
  // A mate that is gone or no longer live leaves the snapshot at its defaults and mate_at empty;
  // the callback still runs and decides what that means.
  if (const Entity* m = manager.find_entity(working.private_state.tracked_entity_handle); m != nullptr && m->live == 1) {
    mate = {true, m->state_flags.value, m->state_flags.known_mask, m->position_raw(), m->velocity_raw()};
    mate_at = mate.position_raw;
  }
  const str::SharedTargetRouteCallContext call{.visit = {ActorTaskSlot::Primary, task},
                                               .actor_common_axis = &e.actor_common_axis,
                                               .entity_id = frame.fish_id,
                                               .elapsed_micros = frame.elapsed_micros,
                                               .scheduler_mode = 0};
  const auto result = str::evaluate_shared_target_route_callback(
      working.private_state, call, mate, e.position_raw(), mate_at,
      [&](WanderNearPrivateState& state) { return run_frame(e, frame, &state); }, std::string_view{"fish route target"},
      std::string_view{"fish route axis"});
  if (ActorTaskRuntime* held = e.actor_tasks.exact_callback_state_mut(task, ActorTaskSlot::Primary)) {
    // Only the private state goes back. The elapsed time was advanced in place when the visit
    // opened and needs no copy.
    if (auto* stored = held->get_if<ActorTaskRuntimeFamily::FishTargetRoute>()) stored->private_state = working.private_state;
  }
  // 4. The visit ends; what the route answered decides the reselection.
  if (!e.actor_tasks.finish_exact_visit(task)) return FishTaskOutcome::done();
  if (!result) {
    using ErrorKind = decltype(result.error().kind);
    // The error's alternatives follow its kind: 0 is the target text, 1 the axis text, 2 the
    // mover's block. The block is passed on whole, while the texts are wrapped as a Runtime block.
    if (result.error().kind == ErrorKind::Mover) return ft_blocked(std::get<2>(result.error().error));
    return ft_blocked({fb::Runtime{result.error().kind == ErrorKind::Target ? std::get<0>(result.error().error)
                                                                            : std::get<1>(result.error().error)}});
  }
  // Either an answer from the callback or an expired clock asks for a new behaviour.
  return FishTaskOutcome::done(result->has_value() || expired);
}

// Advances the task in Primary by one frame and reports whether the fish needs a new behaviour.
// The family of the stored task picks the branch, and each branch then checks that the fish's
// program and style are ones that use such a task.
FishTaskOutcome tick_primary(entity::EntityManager& manager, const FishTaskFrame& frame) {
  Entity* found = manager.find_entity(frame.fish_id);
  if (found == nullptr || !found->fish_runtime) return FishTaskOutcome::of(Kind::Missing);
  Entity& e = *found;
  const BehaviorContextRuntime* context = ft_context(e);
  const std::optional<actor_task_owner::ActorTaskId> task = e.actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  if (context == nullptr || context->descriptor.program() == nullptr || !task) return FishTaskOutcome::of(Kind::Mismatch);
  if (const auto* wrapper = e.actor_tasks.wrappers().find(*task);
      wrapper != nullptr && wrapper->state && wrapper->state->get_if<ActorTaskRuntimeFamily::FishTargetRoute>() != nullptr) {
    return tick_route(manager, frame, *task);
  }
  const std::uint32_t program = context->descriptor.program()->class_id;
  const bool own_row = context->style_table_index_raw_at_0x10 == 0;
  const auto opened = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, *task,
                                                           [](ActorTaskRuntime& state) { return state; });
  if (!opened) return FishTaskOutcome::of(Kind::Mismatch);
  // The branches work on this copy, since the mover and the shark tick receive the entity, slots
  // included, by mutable reference. It is stored back after the step.
  ActorTaskRuntime working = *opened;
  const std::uint64_t home = wander_near_location::pack_position_words(frame.home_position_raw);
  // Stays as it is when a branch returns early or no branch knows the family, so both cases report
  // Mismatch without further code.
  FishTaskOutcome outcome = FishTaskOutcome::of(Kind::Mismatch);
  const auto move = [&](WanderNearPrivateState& route, auto&& ask) {
    const auto moved = run_frame(e, frame, &route);
    // A step that returns false asks for a new behaviour at once; the time limit in ask() is
    // consulted only after a step that returned true.
    outcome = moved ? FishTaskOutcome::done(!*moved || ask()) : ft_blocked(moved.error());
  };
  const auto visit = [&] {
    if (auto* retarget = working.get_if<ActorTaskRuntimeFamily::SharedRetarget>()) {
      // These four programs are the ones published with a retarget task; the search-attack and
      // run-away fish use it while their look-out is still searching.
      if (!own_row || (program != program_id::MOVE_ABOUT && program != program_id::SEARCH_ATTACK &&
                       program != program_id::RUN_AWAY && program != program_id::FLOCKING)) {
        return;
      }
      // The clock moves before the step, so the limit checked afterwards already includes this
      // frame.
      actor_task_owner::advance_task_clock(retarget->elapsed_ms, frame.elapsed_micros);
      (void)shared_retarget_mover::stage_shared_retarget_callback(retarget->private_state, home, frame.random);
      move(retarget->private_state, [&] { return retarget->lifetime_ms < retarget->elapsed_ms; });
    } else if (auto* wander = working.get_if<ActorTaskRuntimeFamily::OrdinaryType9Wander>()) {
      if (!own_row || program != program_id::WANDER) return;
      actor_task_owner::advance_task_clock(wander->lifetime.elapsed_ms, frame.elapsed_micros);
      (void)wander->private_state.retarget_tick(home, frame.random);
      move(wander->private_state, [&] { return wander->lifetime.elapsed_ms > FT_ROUTE_LIFETIME_MS; });
    } else if (auto* drop = working.get_if<ActorTaskRuntimeFamily::DefecateMorbexWander>()) {
      if (!own_row || program != program_id::DEFECATE_MORBEX) return;
      actor_task_owner::advance_task_clock(drop->elapsed_ms, frame.elapsed_micros);
      (void)shared_retarget_mover::stage_shared_retarget_callback(drop->private_state, home, frame.random);
      move(drop->private_state, [&] { return drop->elapsed_ms > FT_DROP_LIFETIME_MS; });
    } else if (auto* shark = working.get_if<ActorTaskRuntimeFamily::SharkAttack>()) {
      if (!own_row || program != program_id::SHARK_ATTACK) return;
      outcome = shark_attack::tick_shark(manager, e, *shark, frame);
    }
  };
  // A fatal stop must not leave the slot in mid-visit, so the visit is finished and the exception
  // passed on. The working copy is then not stored.
  try {
    visit();
  } catch (const qel_core::FatalStop&) {
    (void)e.actor_tasks.finish_exact_visit(*task);
    throw;
  }
  if (ActorTaskRuntime* held = e.actor_tasks.exact_callback_state_mut(*task, ActorTaskSlot::Primary)) {
    // The step itself may have put another task in place. Storing only over the same family keeps
    // this copy, clock and route included, from overwriting foreign state.
    if (held->family() == working.family()) *held = working;
  }
  // When the visit can no longer be finished for this task, its outcome is dropped in favour of a
  // plain done.
  if (!e.actor_tasks.finish_exact_visit(*task)) return FishTaskOutcome::done();
  return outcome;
}

}  // namespace qel_game::shared_fish_tasks
