/*
 * Fits the meteor's own tick into the common interface for specialized actor tasks. Adoption
 * rebuilds an owner from the entity's published state, and tick runs one step and translates its
 * outcome into a successor owner, a common outcome and sometimes a death request. Death takes two
 * stages: a terminal tick gives up the owner and issues the request, and
 * complete_requested_meteor_death later carries it out from the continuation stored in the
 * entity's primary task.
 */
#include "qel_game/families/intro2_meteors/family.hpp"

#include <array>
#include <atomic>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_meteors {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;

constexpr SpecializedActorTaskFamily METEOR_FAMILY = SpecializedActorTaskFamily::Intro2Meteor;

FamilyTickResult meteor_tick_result(std::optional<Intro2MeteorOwner> successor, CommonFamilyOutcome outcome) {
  return sched::family_tick_result<METEOR_FAMILY>(std::move(successor), {std::move(outcome), {}});
}

// A refused tick repeats every frame: each reason is told once a run.
void say_meteor_block_once(const meteor_outcome::Blocked& refused) {
  static std::array<std::atomic<bool>, 16> told{};
  const auto reason = static_cast<std::size_t>(refused.reason);
  // The order matters: a quiet run returns before marking anything as told, and the range check
  // guards the index. The exchange tests and marks in one step. The marks are shared by all
  // meteors, so if two are refused for the same reason only the first is named.
  if (!qel_core::verbose() || reason >= told.size() || told[reason].exchange(true)) return;
  fmt::print(stderr, "Intro2 meteor {}: tick blocked ({})\n", refused.entity_id, debug_name(refused.reason));
}

std::optional<SpecializedActorTaskOwner> meteor_owner_of(const entity::Entity& e) {
  return sched::held_owner<METEOR_FAMILY>(intro2_meteors::adopt_published(e));
}

}  // namespace

SpecializedActorTaskFamily Intro2MeteorFamily::family() const { return METEOR_FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2MeteorFamily::adopt(const entity::EntityManager&,
                                                                   const entity::Entity& e) const {
  return meteor_owner_of(e);
}

std::optional<SpecializedActorTaskOwner> Intro2MeteorFamily::adopt_published(const entity::Entity& e) const {
  return meteor_owner_of(e);
}

bool Intro2MeteorFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  const auto* record = owner.get_if<METEOR_FAMILY>();
  if (record == nullptr) return false;
  const entity::Entity* e = store.find_entity(record->entity_id);
  if (e == nullptr) return false;
  // An entity with a task still inside its callback is not at a boundary, whatever its published
  // state says.
  for (const auto& [id, wrapper] : e->actor_tasks.wrappers()) {
    if (wrapper.flags.in_callback) return false;
  }
  // The owner is derived afresh and compared whole. An entity that no longer yields one gives an
  // empty optional, which never equals an owner, so the answer is false.
  return meteor_owner_of(*e) == owner;
}

FamilyTickResult Intro2MeteorFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                          sched::FamilyTickContext& context) const {
  const std::uint32_t id = owner.entity_id();
  const auto* record = owner.get_if<METEOR_FAMILY>();
  if (record == nullptr) return meteor_tick_result(std::nullopt, CommonFamilyOutcome::dropped(id));
  // Both pointers are dereferenced below. Until they are supplied the unchanged record is handed
  // back as successor, so the meteor waits rather than being lost.
  if (context.world_fx == nullptr || context.resource_cache == nullptr) {
    return meteor_tick_result(*record, CommonFamilyOutcome::waiting(id));
  }
  const MeteorTick ticked = tick_intro2_meteor_with_random(
      store, *record, {.cache = *context.resource_cache, .fx = *context.world_fx, .elapsed_micros = context.frame_micros});
  namespace o = meteor_outcome;
  if (const auto* terminal = std::get_if<o::Terminal>(&ticked.outcome)) {
    // A death counts as progress but leaves no successor. The request is what sets it apart from
    // the dropped case below, which also ends ownership but asks for nothing more.
    FamilyTickResult r = meteor_tick_result(std::nullopt, CommonFamilyOutcome::advanced(id));
    r.requests.meteor_death = sched::Intro2MeteorDeathRequest{terminal->entity_id};
    return r;
  }
  if (std::holds_alternative<o::Dropped>(ticked.outcome)) {
    return meteor_tick_result(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  if (std::holds_alternative<o::Waiting>(ticked.outcome)) {
    return meteor_tick_result(ticked.owner, CommonFamilyOutcome::waiting(id));
  }
  if (const auto* refused = std::get_if<o::Blocked>(&ticked.outcome)) {
    say_meteor_block_once(*refused);
    // The owner is kept, so a refused meteor can be ticked again. The reason is copied into a
    // string of its own for the outcome.
    return meteor_tick_result(ticked.owner,
                              CommonFamilyOutcome::blocked(id, std::string(debug_name(refused->reason)), false));
  }
  // Whatever outcome was not picked out above counts as an advance, so a new alternative needs its
  // own branch before this line if it means anything else.
  return meteor_tick_result(ticked.owner, CommonFamilyOutcome::advanced(id));
}

const Intro2MeteorFamily& shipped_intro2_meteor_family() {
  // Built on the first call and kept until the program exits, so callers may hold the reference.
  static const Intro2MeteorFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

CommonFamilyOutcome complete_requested_meteor_death(const sched::Intro2MeteorDeathRequest& request,
                                                    sched::Intro2MeteorDeathContext& context) {
  const entity::Entity* e = context.store.find_entity(request.entity_id);
  const entity::ActorTaskRuntime* rolling =
      e != nullptr ? e->actor_task_state(entity::ActorTaskSlot::Primary) : nullptr;
  const BoulderRollingTaskState* state =
      rolling != nullptr ? rolling->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::BoulderRolling>() : nullptr;
  // A missing entity, a primary task of another family, an absent continuation and one at another
  // stage all end here as waiting, with nothing changed. The null check must come first, since the
  // later tests read through state.
  if (state == nullptr || !state->radial_continuation ||
      state->radial_continuation->stage != MeteorRadialContinuation::Stage::Issued) {
    return CommonFamilyOutcome::waiting(request.entity_id);
  }
  // Copied out because state points into the entity's task, and the completion below can remove
  // that entity.
  const MeteorTerminalReceipt receipt = state->radial_continuation->receipt;
  intro2_radial::UntouchedLiveTargets live_targets;
  // The pass lends the cache read-only; the explosion's burns change the
  // terrain objects it holds, and the cache the run owns is a mutable one.
  const intro2_radial::Intro2RadialRequest radial{
      .store = context.store,
      .cache = const_cast<resource_cache::ResourceCache&>(context.resource_cache),
      .world_fx = context.world_fx,
      .static_damage = context.static_damage,
      .live_targets = live_targets,
      .custody = &context.custody,
      .time = context.tick,
  };
  const MeteorDeathCompletion completed = complete_intro2_meteor_death(radial, receipt);
  if (!completed) {
    return CommonFamilyOutcome::blocked(request.entity_id, "StaticLookupBlocked", false);
  }
  // The result has two layers. An empty outer one was reported as blocked above; an empty inner
  // one, or one without removal, means waiting. Only a removed meteor counts as advanced, and the
  // id is taken from the request because e may no longer be valid.
  if (!*completed || !(*completed)->removed) return CommonFamilyOutcome::waiting(request.entity_id);
  return CommonFamilyOutcome::advanced(request.entity_id);
}

}  // namespace qel_game::intro2_meteors
