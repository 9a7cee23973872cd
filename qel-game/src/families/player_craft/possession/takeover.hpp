#pragma once

// Taking over a body with the mind-control ray, and what the player's own
// craft does while the player drives another body. Only a type-17 actor can
// be taken over: one whose hold is empty, or whose held cargo is its own
// captured body. The take-over strips the body of its scheduler owner and its
// tasks and gives it the Player Control behaviour; the `Possession` it
// returns is kept by the scheduler until the body is released.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/possession/live.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::possession {

using live::Possession;

// The one type the ray can take over.
inline constexpr std::uint32_t POSSESSABLE_TYPE = 17;

// Why a take-over was refused. Nothing in the world changed.
struct TakeoverHeld {
  enum class Kind : std::uint8_t { Type, Carrying, Custody };
  Kind kind = Kind::Custody;
  std::uint32_t type = 0;  // Type: the target's type
  friend constexpr bool operator==(const TakeoverHeld&, const TakeoverHeld&) = default;
};
// "Type(9)", "Carrying", "Custody"
std::string debug_text(const TakeoverHeld& held);

// The capture family's answers about a captor's hold: the body a native
// captor holds as its own captured body, and letting it go. The shipped game
// asks the capture family; `NoCapturedBodies` is the default for callers with
// no captors at all.
class CaptorHold {
 public:
  virtual ~CaptorHold() = default;
  // The captured body `captor` holds, or none when it holds no such body.
  virtual std::optional<std::uint32_t> held_child(const entity::EntityManager& store, std::uint32_t captor) const = 0;
  // Releases `child` from `captor`; the failure's text when it could not.
  virtual std::optional<std::string> release_child(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                   std::uint32_t captor, std::uint32_t child, std::uint32_t clock) = 0;
};
class NoCapturedBodies final : public CaptorHold {
 public:
  std::optional<std::uint32_t> held_child(const entity::EntityManager&, std::uint32_t) const override {
    return std::nullopt;
  }
  std::optional<std::string> release_child(entity::EntityManager&, world_fx::WorldFx&, std::uint32_t, std::uint32_t,
                                           std::uint32_t) override {
    return std::string("no captor releases the body");
  }
};
CaptorHold& no_captured_bodies();

// Whether the body's attachment list is known to hold nothing (absent or
// empty); an unresolved list counts as holding.
bool hold_empty(const entity::Entity& body);

// Whether the body was built by the opening world's type-17 construction in
// the store that holds it now.
bool intro2_type17_allocation_authenticates(const entity::Entity& body, const entity::EntityManager& store);

// The behaviour a possessed body runs: Player Control, whose later
// reselections would take the player craft's list. None when the body's
// own behaviour cannot be reselected.
std::optional<entity_behavior::BehaviorContextRuntime> possessed_behavior_context(
    const entity_behavior::BehaviorContextRuntime& current);

// Checks the target, takes it from its scheduler owner and empties its tasks.
// A refusal leaves the world as it was.
std::variant<Possession, TakeoverHeld> take_over_possession_target(
    entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
    world_fx::WorldFx& fx, std::uint32_t player_id, std::uint32_t target_id,
    const CaptorHold& captors = no_captured_bodies());

// Installs `context` as the body's behaviour and retires its three tasks (a
// task inside its own callback keeps its dead wrapper until the callback ends).
void possess_body_tasks(entity::EntityManager& store, std::uint32_t body_id,
                        const entity_behavior::BehaviorContextRuntime& context);

// Whether the idle craft smokes this frame: below 20,000 hull, one frame in
// two on average.
bool passive_player_smokes(std::int32_t health, qel_formats::world_random::WorldRandom& random);

// Says once a run that the possessed body's pair walk was cut short.
void possession_stop(std::set<std::string>& reported);

// The line the main loop prints, once a run, for a refused take-over, with
// the refusal's debug form.
std::string takeover_held_line(std::uint32_t target_id, std::string_view reason);
std::string takeover_held_line(std::uint32_t target_id, const TakeoverHeld& held);

}  // namespace qel_game::possession
