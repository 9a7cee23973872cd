/*
 * Decides whether a target can be possessed and, if so, hands its body over to the player.
 * `take_over_possession_target` runs all its checks first, then removes the body's scheduler
 * owner, advances the random stream and calls `possess_body_tasks` to swap the behaviour and clear
 * the tasks. The behaviour the body had before goes into the returned `Possession`, from which
 * `release` later restores it. The other functions serve the idle craft's smoke and the diagnostic
 * lines.
 */
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/families/player_craft/possession/takeover.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>

#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::possession {

namespace {

namespace sat = specialized_actor_task_production;

constexpr std::uint32_t PLAYER_CONTROL_CLASS = 24;
constexpr std::uint32_t PLAYER_CRAFT_TYPE = qel_game::entity::entity_type::PLAYER_CRAFT;
constexpr std::int32_t SMOKE_HULL = 20'000;

// The owners a type-17 body can have: the opening world's type-17 family and
// the beacon followers.
bool owns_possessable_body(const sat::SpecializedActorTaskOwner& owner, std::uint32_t body) {
  // Both the family and the id must match, so an owner of another family with the same entity id
  // is neither accepted nor erased by a take-over.
  const auto family = owner.family();
  return (family == sat::SpecializedActorTaskFamily::Intro2Type17 ||
          family == sat::SpecializedActorTaskFamily::Type17FollowBeacons) &&
         owner.entity_id() == body;
}

}  // namespace

std::string debug_text(const TakeoverHeld& held) {
  switch (held.kind) {
    case TakeoverHeld::Kind::Type:
      return fmt::format("Type({})", held.type);
    case TakeoverHeld::Kind::Carrying:
      return "Carrying";
    case TakeoverHeld::Kind::Custody:
      break;
  }
  return "Custody";
}

CaptorHold& no_captured_bodies() {
  static NoCapturedBodies none;
  return none;
}

// The hold has three states: unresolved gives a null pointer and false, known to be absent gives
// true, and a known list gives true only without ids. A list of {30} is therefore not empty.
bool hold_empty(const entity::Entity& body) {
  const auto* hold = body.sub_j_runtime.known_value();
  return hold != nullptr && (!*hold || (*hold)->ids.empty());
}

// The lease stored in the body must equal the one the store gives for its id now. A body without a
// stored lease gives false.
bool intro2_type17_allocation_authenticates(const entity::Entity& body, const entity::EntityManager& store) {
  return body.intro2_type17_allocation &&
         *body.intro2_type17_allocation == ActorLease{store.actor_lease(body.id), body.id};
}

std::optional<entity_behavior::BehaviorContextRuntime> possessed_behavior_context(
    const entity_behavior::BehaviorContextRuntime& current) {
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(PLAYER_CONTROL_CLASS);
  if (program == nullptr) return std::nullopt;
  // The style comes from the Player Control program itself, while `current` is the context being
  // reselected. This can yield nothing, so the list source below is set only on a result.
  auto context = entity_behavior::BehaviorContextRuntime::reselect_named_type_default(
      current, *program, program->initial_style_table_index_raw, program->initial_style);
  if (context) {
    context->choice_list_source = entity_behavior::RetailRuntimeValue<entity_behavior::BehaviorChoiceListSource>::known(
        entity_behavior::BehaviorChoiceListSource::record(PLAYER_CRAFT_TYPE));
  }
  return context;
}

// Each refusal returns before the owner is erased, which is what keeps a refused target untouched.
// A new check belongs above that point.
std::variant<Possession, TakeoverHeld> take_over_possession_target(entity::EntityManager& store,
                                                                   sat::SpecializedActorTaskScheduler& scheduler,
                                                                   world_fx::WorldFx& fx, std::uint32_t player_id,
                                                                   std::uint32_t target_id,
                                                                   const CaptorHold& captors) {
  using Kind = TakeoverHeld::Kind;
  const entity::Entity* body = store.find_entity(target_id);
  if (body == nullptr) return TakeoverHeld{Kind::Custody};
  if (body->entity_type != POSSESSABLE_TYPE) return TakeoverHeld{Kind::Type, body->entity_type};
  // A body that carries anything must be a captor holding its own captured body.
  if (!hold_empty(*body) && !captors.held_child(store, target_id)) {
    // Reached only when the hold isn't empty and `captors` knows of no captured body in it. With
    // the default `NoCapturedBodies`, that means any body whose hold is not known to be empty.
    return TakeoverHeld{Kind::Carrying};
  }
  // This doesn't refuse anything; the answer is only recorded in the `Possession`.
  const bool allocation_checked = intro2_type17_allocation_authenticates(*body, store);
  const std::optional<entity_behavior::BehaviorContextRuntime>* current = body->behavior_context.known_value();
  // Two different gaps end here: a null pointer means the behaviour is unresolved, an empty
  // optional that it is known to be absent. Either way there would be nothing to give back at the
  // release.
  if (current == nullptr || !current->has_value()) return TakeoverHeld{Kind::Custody};
  // Must be a copy: `possess_body_tasks` overwrites the body's context, and a reference would then
  // show Player Control instead of the behaviour to restore.
  const entity_behavior::BehaviorContextRuntime saved = **current;
  const auto possessed = possessed_behavior_context(saved);
  if (!possessed) return TakeoverHeld{Kind::Custody};
  const auto owner = std::ranges::find_if(
      scheduler.owners, [&](const sat::SpecializedActorTaskOwner& o) { return owns_possessable_body(o, target_id); });
  if (owner == scheduler.owners.end()) return TakeoverHeld{Kind::Custody};

  // From here on the take-over is committed.
  scheduler.owners.erase(owner);
  // The result is dropped; the call matters only for moving the shared stream on. A refused
  // take-over never gets here, so it draws nothing.
  fx.random.next2();
  possess_body_tasks(store, target_id, *possessed);
  return Possession{.saved_behavior = saved,
                    .possessed_entity_id = target_id,
                    .controller = player_id,
                    .time_left_ms = live::POSSESSION_TIME_MS,
                    .allocation_checked = allocation_checked,
                    .walk_stopped = false};
}

void possess_body_tasks(entity::EntityManager& store, std::uint32_t body_id,
                        const entity_behavior::BehaviorContextRuntime& context) {
  entity::Entity* body = store.find_entity(body_id);
  // A missing body is passed over silently, so a caller that needs to know must look it up itself.
  if (body == nullptr) return;
  body->behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  using Slot = actor_task_owner::ActorTaskSlot;
  for (const Slot slot : {Slot::Tertiary, Slot::Secondary, Slot::Primary}) {
    body->actor_tasks.clear_slot_with_retirement(slot);
  }
}

// The random stream moves only for a damaged craft: at 20,000 or more the function returns before
// drawing, so the hull also affects what later draws give.
bool passive_player_smokes(std::int32_t health, qel_formats::world_random::WorldRandom& random) {
  if (health >= SMOKE_HULL) return false;
  // Tests bit 16 of the draw: 0x00020000 has it clear and smokes, 0x00010000 has it set and
  // doesn't.
  return ((random.next() >> 16) & 1u) == 0;
}

void possession_stop(std::set<std::string>& reported) {
  constexpr const char* TEXT =
      "Possession: a possessed body's pair walk stopped (its FUN_00447D70 pickup of a person, FUN_00443B50, is "
      "held); the rest of its walk this frame is skipped";
  // `insert` reports true only for a text not yet in the set, so the line is printed once for as
  // long as the caller keeps the same `reported`.
  if (reported.insert(TEXT).second) std::fprintf(stderr, "%s\n", TEXT);
}

// The text already ends in a newline, so it is meant to be printed as it is.
std::string takeover_held_line(std::uint32_t target_id, std::string_view reason) {
  return fmt::format(
      "Possession Ray takeover held: FUN_004480E0 runs Player Control on the target's own body, which the port runs "
      "only on a Type17 with an empty hold or a native captor's captured body (docs/re/PLAYER_CRAFT.md#mind-control) "
      "(body {}: {})\n",
      target_id, reason);
}

// For body 12 refused as type 9, the line ends in "(body 12: Type(9))".
std::string takeover_held_line(std::uint32_t target_id, const TakeoverHeld& held) {
  return takeover_held_line(target_id, debug_text(held));
}

}  // namespace qel_game::possession
