#pragma once

// Capture pursuit, the steps every captor family shares: `acquire` runs the
// shared search for a searching captor and, when it picks a person,
// `publish_handoff` turns the captor onto that person with a Capture People
// Pursuit task; `tick_primary` runs that task each frame through the shared
// target route. The carrying itself belongs to the capture families.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/search_attack.hpp"
#include "qel_game/families/common/shared_target_route.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_capture_pursuit {

using actor_task_owner::ActorTaskId;
using task_callback::ActorTaskLifetimeStatus;

// The allocation checks that belong to the families of types 17, 53, 122
// and 40. Until a family answers, its captors do not authenticate.
class CaptorAllocationChecks {
 public:
  virtual ~CaptorAllocationChecks() = default;
  virtual bool type17(const entity::Entity&) const { return false; }
  virtual bool type53(const entity::Entity&) const { return false; }
  virtual bool type122(const entity::Entity&) const { return false; }
  virtual bool type40(const entity::Entity&) const { return false; }
};

// Which captor family an actor belongs to (one byte).
struct Intro2CaptureProfile {
  enum class Kind : std::uint8_t {
    Type16 = 0,  // 16, or 128 with the variant byte
    Type17 = 1,
    Type53 = 2,
    Type94 = 3,
    Type122 = 4,
    Type40 = 5,
    Type18 = 6,
    Type28 = 7,
    Type12 = 8,  // 12, or 127 with the variant byte
  };
  Kind kind = Kind::Type16;

  static bool authenticates(Intro2CaptureProfile profile, const entity::Entity& entity,
                            const CaptorAllocationChecks& checks);
};

inline constexpr std::uint32_t CAPTURE_PURSUIT_LIFETIME_MS = 5000;
inline constexpr std::uint8_t CAPTURE_PEOPLE_CLASS = 9;
inline constexpr std::uint32_t CAPTURE_PURSUIT_STYLE = 0x4C8038;
inline constexpr std::uint32_t CAPTURE_PURSUIT_STYLE_INDEX = 1;  // its place in the program's style table
inline constexpr std::uint32_t CAPTURE_PURSUIT_TYPE18_STYLE = 0x4C8080;

inline constexpr std::string_view CAPTURE_BLOCK_CONSTRUCTOR = "Capture pursuit constructor";
inline constexpr std::string_view CAPTURE_BLOCK_SUB_H = "Capture pursuit Sub-H";
inline constexpr std::string_view CAPTURE_BLOCK_SUB_A = "Capture pursuit Sub-A";
inline constexpr std::string_view CAPTURE_BLOCK_TARGET_ALLOCATION = "Capture target allocation";
inline constexpr std::string_view CAPTURE_BLOCK_TARGET_METADATA = "Capture target metadata";
inline constexpr std::string_view CAPTURE_BLOCK_WARNING_SOUND = "Capture target warning sound";
inline constexpr std::string_view CAPTURE_BLOCK_STATE_BITS = "state bits";

struct CaptureHandoffOutcome {
  enum class Kind : std::uint8_t { NoCaptor = 0, NotApplicable = 1, NoCaptorMetadata = 2, Blocked = 3, Published = 5 };
  Kind kind = Kind::NotApplicable;
  std::string_view message;  // Blocked
  static constexpr CaptureHandoffOutcome of(Kind kind) { return {kind, {}}; }
  friend constexpr bool operator==(const CaptureHandoffOutcome&, const CaptureHandoffOutcome&) = default;
};

struct CaptureAcquireOutcome {
  enum class Kind : std::uint8_t { NoCaptor = 0, NotApplicable = 1, AcquisitionBlocked = 4, NoTransition = 5, Handoff };
  Kind kind = Kind::NotApplicable;
  std::optional<search_attack::SearchAttackAcquisitionError> error;  // AcquisitionBlocked
  std::optional<CaptureHandoffOutcome> handoff;                     // Handoff
  static constexpr CaptureAcquireOutcome of(Kind kind) { return {kind, std::nullopt, std::nullopt}; }
  friend constexpr bool operator==(const CaptureAcquireOutcome&, const CaptureAcquireOutcome&) = default;
};

// One search of a searching captor (its Target Acquisition task in the
// Secondary slot) and, when it picks a person, the hand-off, whose result it
// returns. `scheduler_mode` is passed through unchanged.
CaptureAcquireOutcome acquire(entity::EntityManager& entities, std::uint32_t captor_id, std::uint32_t scheduler_mode,
                              world_fx::WorldFx& world, Intro2CaptureProfile profile,
                              const CaptorAllocationChecks& checks);

// Turns the captor onto `target_id`. Every check (the target's state bits,
// the captor's metadata and runtimes) comes before the first change; a
// captor whose type cannot pursue takes its initializer-failure fallback.
// Draws once when it publishes.
CaptureHandoffOutcome publish_handoff(entity::EntityManager& entities, std::uint32_t captor_id, std::uint32_t target_id,
                                      std::uint32_t scheduler_mode, world_fx::WorldFx& world,
                                      Intro2CaptureProfile profile, const CaptorAllocationChecks& checks);

// The pursuit frame's result.
struct CapturePursuitTick {
  ActorTaskId task_id = 0;
  std::uint32_t reason = shared_target_route::SHARED_TARGET_ROUTE_NO_TRANSITION;
  ActorTaskLifetimeStatus lifetime_status = ActorTaskLifetimeStatus::WithinLifetime;
  friend constexpr bool operator==(const CapturePursuitTick&, const CapturePursuitTick&) = default;
};

namespace detail {
// The search's pick as the acquire uses it: the target, none for nothing in
// range, or the search's error. A search that hands off itself is a fatal stop.
std::expected<std::optional<std::uint32_t>, search_attack::SearchAttackAcquisitionError> acquired_target(
    const std::expected<search_attack::TargetAcquisitionCallbackResult, search_attack::SearchAttackAcquisitionError>&
        result);
// The pursuit's gates; the task id when the captor may be ticked.
std::optional<ActorTaskId> pursuit_scheduled(const entity::Entity& captor, bool type18_mode);
// The first live entity of the store with `target_id`, as the route sees it;
// not present when there is none.
shared_target_route::SharedTargetRouteTargetSnapshot pursuit_target(const entity::EntityManager& entities,
                                                                    std::uint32_t target_id);
std::uint32_t pursuit_reason(const std::optional<shared_target_route::SharedTargetRouteCallbackResult>& result,
                             ActorTaskLifetimeStatus status);
}  // namespace detail

// The family's values for a tick that did not run.
struct CapturePursuitNotTicked {
  enum class Kind : std::uint8_t { NoActor, NotApplicable };
  Kind kind = Kind::NotApplicable;
  friend constexpr bool operator==(const CapturePursuitNotTicked&, const CapturePursuitNotTicked&) = default;
};

// One pursuit frame. `type18_mode` is a native captor of kind 2 and type 18
// (unlimited lifetime, the type-18 style). `mover(state&)` is the family's
// mover step (see the shared target route); the family's block is whatever
// error the route returns. The result: the route's error, the not-ticked
// value, or the tick.
template <class TargetError, class PredicateError, class MoverStep>
auto tick_primary(entity::EntityManager& entities, std::uint32_t captor_id, std::uint32_t elapsed_micros,
                  std::uint32_t scheduler_mode, bool type18_mode, MoverStep&& mover, const TargetError& target_error,
                  const PredicateError& predicate_error) {
  using actor_task_dispatcher::ActorTaskRuntimeFamily;
  using actor_task_owner::ActorTaskSlot;
  using RouteResult = decltype(shared_target_route::evaluate_shared_target_route_callback(
      std::declval<wander_near_location::WanderNearPrivateState&>(),
      std::declval<const shared_target_route::SharedTargetRouteCallContext&>(),
      std::declval<const shared_target_route::SharedTargetRouteTargetSnapshot&>(), std::uint64_t{},
      std::optional<std::uint64_t>{}, mover, target_error, predicate_error));
  using Outcome = std::variant<typename RouteResult::error_type, CapturePursuitNotTicked, CapturePursuitTick>;
  constexpr auto PURSUIT = ActorTaskRuntimeFamily::CapturePeoplePursuit;
  entity::Entity* found = entities.find_entity(captor_id);
  if (found == nullptr) return Outcome{CapturePursuitNotTicked{CapturePursuitNotTicked::Kind::NoActor}};
  const std::optional<ActorTaskId> task_id = detail::pursuit_scheduled(*found, type18_mode);
  if (!task_id) return Outcome{CapturePursuitNotTicked{}};
  ActorTaskLifetimeStatus status = ActorTaskLifetimeStatus::WithinLifetime;
  auto opened = task_callback::open_exact_task_visit<PURSUIT>(
      found->actor_tasks, ActorTaskSlot::Primary, *task_id, [&](SharedTargetRouteTaskState& task) {
        status = shared_target_route::begin_shared_target_route_visit(task, elapsed_micros);
      });
  if (!opened) return Outcome{CapturePursuitNotTicked{}};
  const auto target = detail::pursuit_target(entities, opened->private_state.tracked_entity_handle);
  const shared_target_route::SharedTargetRouteCallContext context{
      {ActorTaskSlot::Primary, *task_id}, &found->actor_common_axis, captor_id, elapsed_micros, scheduler_mode};
  const std::uint64_t captor_position = found->position_raw();
  RouteResult routed = shared_target_route::evaluate_shared_target_route_callback(
      opened->private_state, context, target, captor_position,
      target.present ? std::optional<std::uint64_t>(target.position_raw) : std::nullopt, mover, target_error,
      predicate_error);
  found = entities.find_entity(captor_id);
  if (found == nullptr) return Outcome{CapturePursuitNotTicked{}};
  task_callback::write_back_exact_task_state<PURSUIT>(found->actor_tasks, ActorTaskSlot::Primary, *task_id, *opened);
  if (!found->actor_tasks.finish_exact_visit(*task_id)) return Outcome{CapturePursuitNotTicked{}};
  if (!routed) return Outcome{std::move(routed.error())};
  return Outcome{CapturePursuitTick{*task_id, detail::pursuit_reason(*routed, status), status}};
}

}  // namespace qel_game::intro2_capture_pursuit
