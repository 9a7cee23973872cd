#pragma once

// The task graphs a flyer's three slots may hold: the three every flyer
// flies (aimless, acquiring, pursuing), and the adoption that makes a
// scheduler owner once a published graph is recognised, among these and the
// graphs of types 14 and 41 (in `type14` and `type41`).

#include <cstdint>
#include <expected>
#include <initializer_list>

#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"

namespace qel_game::intro2_flyers {

// The behaviour styles the common graphs run, by their routine identities.
inline constexpr std::uint32_t AIMLESS_STYLE = 0x4C7930;
inline constexpr std::uint32_t ACQUIRING_STYLE = 0x4C7A50;
inline constexpr std::uint32_t PURSUING_STYLE = 0x4C7A98;

// Whether the caller has already authenticated the flyer's identity with
// `body` this frame, on the flyer as it still stands: then the graph checks
// do not check it again.
enum class FlyerIdentity : std::uint8_t { Unchecked, Authenticated };

bool intro2_flyer_aimless_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                              FlyerIdentity identity = FlyerIdentity::Unchecked);
bool intro2_flyer_acquiring_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                                FlyerIdentity identity = FlyerIdentity::Unchecked);
bool intro2_flyer_pursuing_graph_authenticates(const entity::Entity& entity, const FlyerBody* body,
                                               FlyerIdentity identity = FlyerIdentity::Unchecked);

// The flyer's target while it pursues: the target its context names.
std::optional<std::uint32_t> flyer_context_target(const entity::Entity& entity);

// The parts the graph checks are made of.
// The flyer's resolved context, with a program and an available style; null
// when the flyer fails its identity (unless `identity` says it was checked).
const entity_behavior::BehaviorContextRuntime* flyer_graph_context(const entity::Entity& entity, const FlyerBody* body,
                                                                   FlyerIdentity identity);
// The context runs `class_id`'s catalogued program in the style at `style`.
bool flyer_runs_class(const entity_behavior::BehaviorContextRuntime& context, std::uint32_t class_id,
                      std::uint32_t style);
// The context's style (its routine identity) whatever the program.
bool flyer_runs_style(const entity_behavior::BehaviorContextRuntime& context, std::uint32_t style);
// The context chooses from the type's own list (context word A is 0).
bool flyer_chooses_own_list(const entity_behavior::BehaviorContextRuntime& context);
// A catalogued behaviour class and the style it runs in.
struct FlyerClassStyle {
  std::uint32_t class_id = 0;
  std::uint32_t style = 0;
};
// A flyer of `type` whose resolved context, with its program and an
// available style, chooses from its type's own list and runs one of `runs`.
bool flyer_own_context_runs_one_of(const entity::Entity& entity, std::uint32_t type,
                                   std::initializer_list<FlyerClassStyle> runs);
// The slot's task holds a state of `family`.
bool flyer_slot_holds(const entity::Entity& entity, actor_task_owner::ActorTaskSlot slot,
                      actor_task_dispatcher::ActorTaskRuntimeFamily family);
// No task in the slot.
bool flyer_slot_empty(const entity::Entity& entity, actor_task_owner::ActorTaskSlot slot);
// Empty, or a live wrapper whose state has been taken out.
bool flyer_slot_empty_or_hollow(const entity::Entity& entity, actor_task_owner::ActorTaskSlot slot);
// The slot holds no state (empty, its id unknown, or its state taken out).
bool flyer_slot_stateless(const entity::Entity& entity, actor_task_owner::ActorTaskSlot slot);

// The wrapper of the slot's task when a step may visit it: alive, not in
// its callback and holding a state; null otherwise.
const actor_task_owner::ActorTaskWrapper<actor_task_dispatcher::ActorTaskRuntime>* flyer_visitable_wrapper(
    const entity::Entity& entity, actor_task_owner::ActorTaskSlot slot);

// Refused adoption: the entity's id.
struct FlyerAdoptionRefused {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const FlyerAdoptionRefused&, const FlyerAdoptionRefused&) = default;
};

// The adoption of a flyer whose slots hold a known graph, tried in the order
// acquiring, pursuing, aimless.
std::expected<FlyerAdoption, FlyerAdoptionRefused> adopt_published(const entity::Entity& entity, const FlyerBody* body);

// An unparked adoption still stands for the flyer at a completed boundary:
// adoption gives it again, and no task of the flyer is in its callback.
bool matches_completed_entity(const FlyerAdoption& owner, bool parked, const entity::Entity& entity,
                              const FlyerBody* body);

}  // namespace qel_game::intro2_flyers
