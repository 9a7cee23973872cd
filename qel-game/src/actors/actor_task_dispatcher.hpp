/*
 * Stores a task as a variant whose alternative index is its family, so tag and state cannot
 * disagree. A task is built by make, handed to the owner as its T, and reached again through
 * get_if with the family as key. Because the owner moves, compares and drops these values without
 * looking inside, all knowledge of families stays here. The observer near the end has the shape
 * the owner's replace and clear calls expect, and runs on a state just before it is dropped.
 */
#pragma once

// The task state an actor's task owner stores: one variant per task family.
// The family, not the state's type, says which step a dispatcher runs; several
// families share one state type.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>

#include "qel_game/actors/actor_animation.hpp"
#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/scheduler/task_states/aim_and_fire_task_state.hpp"
#include "qel_game/scheduler/task_states/attract_attention_candidate_task_state.hpp"
#include "qel_game/scheduler/task_states/attract_attention_cue_task_state.hpp"
#include "qel_game/scheduler/task_states/boulder_resting_task_state.hpp"
#include "qel_game/scheduler/task_states/boulder_rolling_task_state.hpp"
#include "qel_game/scheduler/task_states/chase_target_task_state.hpp"
#include "qel_game/scheduler/task_states/class0_timer_task_state.hpp"
#include "qel_game/scheduler/task_states/cleansing_movement_task_state.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/scheduler/task_states/defecate_morbex_terrain_task_state.hpp"
#include "qel_game/scheduler/task_states/defecate_morbex_wander_task_state.hpp"
#include "qel_game/scheduler/task_states/die_when_moved_task_state.hpp"
#include "qel_game/scheduler/task_states/exploding_person_task_state.hpp"
#include "qel_game/scheduler/task_states/follow_beacon_acquisition_task_state.hpp"
#include "qel_game/scheduler/task_states/follow_beacons_following_task_state.hpp"
#include "qel_game/scheduler/task_states/geyser_task_state.hpp"
#include "qel_game/scheduler/task_states/go_to_job_task_state.hpp"
#include "qel_game/scheduler/task_states/guard_location_acquisition_task_state.hpp"
#include "qel_game/scheduler/task_states/guided_missile_task_state.hpp"
#include "qel_game/scheduler/task_states/gun_turret_task_state.hpp"
#include "qel_game/scheduler/task_states/hive_radial_task_state.hpp"
#include "qel_game/scheduler/task_states/intro2_type10_tumble_task.hpp"
#include "qel_game/scheduler/task_states/intro2_type57_tumble_task.hpp"
#include "qel_game/scheduler/task_states/main_base_task_state.hpp"
#include "qel_game/scheduler/task_states/main_base_type54_sea_level_task_state.hpp"
#include "qel_game/scheduler/task_states/megablast_task_state.hpp"
#include "qel_game/scheduler/task_states/mobbing_task_state.hpp"
#include "qel_game/scheduler/task_states/ordinary_type9_wander_task_state.hpp"
#include "qel_game/scheduler/task_states/rocket_flight_task_state.hpp"
#include "qel_game/scheduler/task_states/run_away_task_state.hpp"
#include "qel_game/scheduler/task_states/shared_retarget_task_state.hpp"
#include "qel_game/scheduler/task_states/shared_target_route_task_state.hpp"
#include "qel_game/scheduler/task_states/shark_attack_task_state.hpp"
#include "qel_game/scheduler/task_states/target_acquisition_task_state.hpp"
#include "qel_game/scheduler/task_states/tractor_beam_task_state.hpp"
#include "qel_game/scheduler/task_states/trailing_fire_task_state.hpp"
#include "qel_game/scheduler/task_states/trash_furniture_task_state.hpp"
#include "qel_game/scheduler/task_states/type60_exploding_ring_task_state.hpp"
#include "qel_game/scheduler/task_states/working_factory_task_state.hpp"

namespace qel_game::actor_task_dispatcher {

// Each value is also an index into ActorTaskRuntime::Storage: make and get_if cast a family to an
// index, and family() casts back. Renumbering or inserting a family therefore needs the same move
// in Storage; BoulderRolling = 44, for example, has to stay alternative 44.
enum class ActorTaskRuntimeFamily : std::uint8_t {
  None = 0,
  OrdinaryType9Wander = 1,
  AttractAttentionCandidate = 2,
  AttractAttentionCue = 3,
  AttractAttentionTargetRoute = 4,
  CapturePeoplePursuit = 5,
  FishTargetRoute = 6,
  SharkAttack = 7,
  CleansingLandscape = 8,
  TerrainCleansing = 9,
  CaptureBeaconAcquisition = 10,
  CapturePeopleFollowing = 11,
  GoToJob = 12,
  ChaseTarget = 13,
  TargetAcquisition = 14,
  FollowBeaconAcquisition = 15,
  FollowBeaconsFollowing = 16,
  AimAndFire = 17,
  GuardLocationAcquisition = 18,
  RunAway = 19,
  SharedRetarget = 20,
  DefecateMorbexWander = 21,
  DefecateMorbexTerrain = 22,
  TrashFurniture = 23,
  CommonDying = 24,
  TumbleOutOfSky = 25,
  MobbingApproach = 26,
  MobbingDive = 27,
  Intro2Type57Tumble = 28,
  ChangeSeaLevel = 29,
  WorkingFactory = 30,
  MainBase = 31,
  Class0Timer = 32,
  DieWhenMoved = 33,
  Geyser = 34,
  GenerateFlares = 35,
  RemoteBeamer = 36,
  Megablast = 37,
  DefenderBall = 38,
  DefenderDrone = 39,
  Queen = 40,
  Intro2GunTurret = 41,
  ExplodingRing = 42,
  HiveRadial = 43,
  BoulderRolling = 44,
  BoulderResting = 45,
  TrailingFire = 46,
  RocketFlight = 47,
  RocketTrail = 48,
  ProximityMine = 49,
  GuidedMissile = 50,
  PortableRadar = 51,
  TractorBeam = 52,
  ExplodingPerson = 53,
};

// One more than the highest value, since None takes 0: ExplodingPerson = 53 gives 54. Raise it
// with each added family; the assertion below Storage then refuses to compile until the
// alternative is there too.
inline constexpr std::size_t ACTOR_TASK_RUNTIME_FAMILY_COUNT = 54;

// The whole state of a ProximityMine task, held directly as alternative 49. A make without
// arguments value-initializes it to 0, which is Falling.
enum class ProximityMinePhase : std::uint8_t { Falling = 0, Armed = 1 };

// The family is fixed when a value is made. Code with a mutable runtime can edit the state through
// get_if, but changes the family only by assigning a whole new runtime. Families without data of
// their own hold std::monostate, so they still have an index and a non-null state.
class ActorTaskRuntime {
 public:
  // Alternative i is the state of family i.
  using Storage = std::variant<std::monostate,                      // 0 None
                               OrdinaryType9WanderTaskState,        // 1 OrdinaryType9Wander
                               AttractAttentionCandidateTaskState,  // 2 AttractAttentionCandidate
                               AttractAttentionCueTaskState,        // 3 AttractAttentionCue
                               SharedTargetRouteTaskState,          // 4 AttractAttentionTargetRoute
                               SharedTargetRouteTaskState,          // 5 CapturePeoplePursuit
                               SharedTargetRouteTaskState,          // 6 FishTargetRoute
                               SharkAttackTaskState,                // 7 SharkAttack
                               CleansingMovementTaskState,          // 8 CleansingLandscape
                               DefecateMorbexTerrainTaskState,      // 9 TerrainCleansing
                               std::monostate,                      // 10 CaptureBeaconAcquisition
                               FollowBeaconsFollowingTaskState,     // 11 CapturePeopleFollowing
                               GoToJobTaskState,                    // 12 GoToJob
                               ChaseTargetTaskState,                // 13 ChaseTarget
                               TargetAcquisitionTaskState,          // 14 TargetAcquisition
                               FollowBeaconAcquisitionTaskState,    // 15 FollowBeaconAcquisition
                               FollowBeaconsFollowingTaskState,     // 16 FollowBeaconsFollowing
                               AimAndFireTaskState,                 // 17 AimAndFire
                               GuardLocationAcquisitionTaskState,   // 18 GuardLocationAcquisition
                               RunAwayTaskState,                    // 19 RunAway
                               SharedRetargetTaskState,             // 20 SharedRetarget
                               DefecateMorbexWanderTaskState,       // 21 DefecateMorbexWander
                               DefecateMorbexTerrainTaskState,      // 22 DefecateMorbexTerrain
                               TrashFurnitureTaskState,             // 23 TrashFurniture
                               CommonDyingTaskState,                // 24 CommonDying
                               Intro2Type10TumbleTask,              // 25 TumbleOutOfSky
                               MobbingTaskState,                    // 26 MobbingApproach
                               MobbingTaskState,                    // 27 MobbingDive
                               Intro2Type57TumbleTask,              // 28 Intro2Type57Tumble
                               MainBaseType54SeaLevelTaskState,     // 29 ChangeSeaLevel
                               WorkingFactoryTaskState,             // 30 WorkingFactory
                               MainBaseTaskState,                   // 31 MainBase
                               Class0TimerTaskState,                // 32 Class0Timer
                               DieWhenMovedTaskState,               // 33 DieWhenMoved
                               GeyserTaskState,                     // 34 Geyser
                               std::monostate,                      // 35 GenerateFlares
                               std::uint16_t,                       // 36 RemoteBeamer
                               MegablastTaskState,                  // 37 Megablast
                               std::monostate,                      // 38 DefenderBall
                               std::monostate,                      // 39 DefenderDrone
                               std::monostate,                      // 40 Queen
                               GunTurretTaskState,                  // 41 Intro2GunTurret
                               Type60ExplodingRingTaskState,        // 42 ExplodingRing
                               HiveRadialTaskState,                 // 43 HiveRadial
                               BoulderRollingTaskState,             // 44 BoulderRolling
                               BoulderRestingTaskState,             // 45 BoulderResting
                               TrailingFireTaskState,               // 46 TrailingFire
                               RocketFlightTaskState,               // 47 RocketFlight
                               std::monostate,                      // 48 RocketTrail
                               ProximityMinePhase,                  // 49 ProximityMine
                               GuidedMissileTaskState,              // 50 GuidedMissile
                               std::monostate,                      // 51 PortableRadar
                               TractorBeamTaskState,                // 52 TractorBeam
                               ExplodingPersonTaskState             // 53 ExplodingPerson
                               >;
  // Catches an alternative added or removed without the count following. It compares numbers, not
  // order: two entries that trade places still pass, so the order has to be kept in step with the
  // enum by hand.
  static_assert(std::variant_size_v<Storage> == ACTOR_TASK_RUNTIME_FAMILY_COUNT);

  // Several families can give the same type: StateOf<MobbingApproach> and StateOf<MobbingDive> are
  // both MobbingTaskState. The mapping therefore runs from family to type and cannot be turned
  // round.
  template <ActorTaskRuntimeFamily F>
  using StateOf = std::variant_alternative_t<static_cast<std::size_t>(F), Storage>;

  // A default variant builds its alternative 0, which is why None has to remain the first entry of
  // Storage.
  ActorTaskRuntime() = default;  // family None

  // The caller names the family because the arguments cannot reveal it: a
  // SharedTargetRouteTaskState could belong to family 4, 5 or 6. The arguments go to the state's
  // constructor; without them the state is value-initialized, so make<RemoteBeamer>() holds 0.
  template <ActorTaskRuntimeFamily F, class... Args>
  static ActorTaskRuntime make(Args&&... args) {
    ActorTaskRuntime r;
    // Emplacing by index builds the state inside storage_. Emplacing by type would not compile for
    // types that occur more than once in Storage.
    r.storage_.template emplace<static_cast<std::size_t>(F)>(std::forward<Args>(args)...);
    return r;
  }

  // The variant's index is the sole record of the family, and the cast is right only while the
  // enum and Storage share their numbering.
  ActorTaskRuntimeFamily family() const { return static_cast<ActorTaskRuntimeFamily>(storage_.index()); }

  // The state when this runtime is of family F, else null.
  template <ActorTaskRuntimeFamily F>
  StateOf<F>* get_if() {
    // The test is on the index, not the type, so a MobbingDive runtime gives null for
    // MobbingApproach. The pointer leads into storage_ and must not be kept across a change of the
    // owner or a begin_exact_visit_with, which moves the state out and back.
    return std::get_if<static_cast<std::size_t>(F)>(&storage_);
  }
  // Serves readers that come through the owner's wrappers(), which is const, as
  // aim_and_fire_private_state does. A null result means another family, since even a
  // std::monostate family yields a pointer when it matches.
  template <ActorTaskRuntimeFamily F>
  const StateOf<F>* get_if() const {
    return std::get_if<static_cast<std::size_t>(F)>(&storage_);
  }

  // A std::visit on this sees only the state's type, so it cannot tell family 26 from 27 or one
  // std::monostate family from another; such code needs family() as well.
  const Storage& storage() const { return storage_; }

  // Compares the index before the state, so equal states of different families are unequal. The
  // owner's own comparison rests on this, and it needs an == on every state type in Storage.
  friend bool operator==(const ActorTaskRuntime&, const ActorTaskRuntime&) = default;

 private:
  // The variant keeps its state inline and is as large as its largest alternative requires, so one
  // big state type enlarges the runtime of every family.
  Storage storage_;
};

using ActorTasks = actor_task_owner::ActorTaskOwner<ActorTaskRuntime>;

// The retirement observer of the ordinary type-9 paths: retiring an Attract
// Attention cue releases the animation it was driving.
struct ResetAnimationOnCueRetirement {
  // The owner takes its observer by value, but copies of this one still refer to the same
  // controller, which has to outlive the call.
  actor_animation::ActorAnimationController& controller;

  // The owner calls this after marking the wrapper dead but before resetting its state, so the
  // family can still be read. It is not called when the wrapper holds no state, as while
  // begin_exact_visit_with keeps it apart.
  void operator()(const ActorTaskRuntime& retiring) const {
    // Retiring a task of another family, say ChaseTarget, leaves the link and the held pose as
    // they are.
    if (retiring.family() != ActorTaskRuntimeFamily::AttractAttentionCue) return;
    controller.linked_handle.reset();
    // While this is nonzero, an unlinked actor outside one-shot mode keeps the fixed pose and
    // advance returns true, which stops its movement. Clearing it lets the heading choose the
    // frame again.
    controller.forced_stop = 0;
    // The countdown is left running, so frame 0 lasts only the rest of the current period: with 30
    // ms left, 30 ms more bring it to 0 and the 31st steps to phase 1.
    controller.phase = 0;
  }
};

// A copy of the private state of the Aim And Fire task `id`. Callers have
// authenticated the task before; anything else is a fatal stop.
AimAndFirePrivateState aim_and_fire_private_state(
    const actor_task_owner::ActorTaskWrapperMap<ActorTaskRuntime>& wrappers, actor_task_owner::ActorTaskId id);

}  // namespace qel_game::actor_task_dispatcher
