#pragma once

// One frame of a native ground shooter's Aim And Fire task: the machine of
// the visit is built from the shooter's emitter words and descriptor, then
// polled until it ends; every request it makes is checked against the live
// world (the lease, the shooter, its task, its runtime, the profile's
// constants) and performed here — entity look-ups, world draws, the aim and
// half-space tests, the ballistic launch, the two cadence commits, the shot
// appends and the gun's sound. The first request that fails its check ends
// the frame with the named reason; what was written before stays.
//
// The shooting families hand in their profile row (method, speeds, sound,
// which appends they take) and their checks (`NativeAimFamily`).

#include <cstdint>
#include <array>
#include <expected>

#include "qel_game/families/common/aim_and_fire_transaction.hpp"
#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"
#include "qel_game/families/common/native_ground_actor/records.hpp"
#include "qel_game/scheduler/task_states/aim_and_fire_private_state.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::native_aim_and_fire_step {

using native_ground_actor::NativeBallisticAimError;

// The reasons a frame of aim ends with.
inline constexpr NativeBallisticAimError AIM_ENTITY_MISSING{"EntityMissing"};
inline constexpr NativeBallisticAimError AIM_UNAUTHENTIC{"Unauthentic"};
inline constexpr NativeBallisticAimError AIM_TASK_UNAVAILABLE{"TaskUnavailable"};
inline constexpr NativeBallisticAimError AIM_TARGET_INELIGIBLE{"TargetIneligible"};
inline constexpr NativeBallisticAimError AIM_EMITTER_UNAVAILABLE{"EmitterUnavailable"};
inline constexpr NativeBallisticAimError AIM_RUNTIME_MISSING{"RuntimeMissing"};
inline constexpr NativeBallisticAimError AIM_RUNTIME_MISMATCH{"RuntimeMismatch"};
inline constexpr NativeBallisticAimError AIM_SOURCE_BASIS_UNAVAILABLE{"SourceBasisUnavailable"};
inline constexpr NativeBallisticAimError AIM_LEASE_MISMATCH{"LeaseMismatch"};
inline constexpr NativeBallisticAimError AIM_MACHINE_START_REFUSED{"MachineStartRefused"};
inline constexpr NativeBallisticAimError AIM_RESUME_REJECTED{"ResumeRejected"};
inline constexpr NativeBallisticAimError AIM_EMITTER_BLOCKED{"Emitter"};
inline constexpr NativeBallisticAimError AIM_LAUNCH_UNRESOLVED{"LaunchUnresolved"};
inline constexpr NativeBallisticAimError AIM_REQUEST_MISMATCH{"ActionContractMismatch"};
inline constexpr NativeBallisticAimError AIM_VISIT_NOT_FINISHED{"VisitNotFinished"};

// The task's callbacks.
inline constexpr std::uint32_t AIM_KEEP_AIMING = 0x4BE154;
inline constexpr std::uint32_t AIM_KEEP_AIMING_WITH_VALUE = 0x4BE156;
inline constexpr std::uint32_t AIM_LIFETIME_EXPIRED = 0x4BE157;
inline constexpr std::uint32_t AIM_INVALID_TARGET = 0x4BE158;
// Why the target is no target: absent, an empty state word, dying.
inline constexpr std::uint32_t AIM_TARGET_MISSING = 0;
inline constexpr std::uint32_t AIM_TARGET_STATELESS = 1;
inline constexpr std::uint32_t AIM_TARGET_DYING = 2;

// One shooting profile's constants.
struct AimAndFireProfileRow {
  std::uint32_t method = 0;
  std::uint16_t launch_speed = 0;   // what every launch and primary shot carries (0: the default)
  std::int16_t default_speed = 0;   // the launch speed when the descriptor gives none
  std::uint32_t fire_sound = 0;     // 0: the gun is silent
  bool turret_appends = false;      // takes a method-15 auxiliary shot after each primary one
  std::uint64_t source_tag = 0;     // mixed into the transaction tokens
  std::uint64_t target_tag = 0;
  // The shooter's cadence word (in its family record); null when it has none.
  std::int32_t* (*cadence_word)(entity::Entity&) = nullptr;
};

// The shooter's emitter words as its family record holds them.
struct AimAndFireEmitterWords {
  std::uint32_t state = 0;  // 0 or 1: the emitter runs; 2: the shooter has no emitter
  std::uint32_t method = 0;
  std::uint32_t side = 0;
  std::uint32_t firing_sound = 0;
  std::int32_t cadence = 0;
};

struct AimAndFireStepInput {
  std::uint32_t actor_id = 0;
  std::uint32_t target_id = 0;
  actor_task_owner::ActorTaskVisit lease{};
  std::uint64_t parent_id = 0;
  std::uint64_t child_id = 0;
  aim_and_fire_transaction::AimAndFireCallbackPrefix visit{};
  AimAndFirePrivateState state{};
  qel_formats::collision::ProjectileEmitterDescriptor descriptor{};
  std::uint32_t elapsed_us = 0;
  std::uint64_t position_raw = 0;  // the low 48 bits count
  AimAndFireEmitterWords words{};
  std::uint64_t source_token = 0;
  std::uint64_t target_token = 0;
};

// How the visit ended: the callback with its detail, the echoed lifetime.
struct AimAndFireStepCompletion {
  std::uint32_t identity = 0;
  std::uint32_t detail = 0;
  std::uint32_t elapsed_ms = 0;
  bool expired = false;
  friend constexpr bool operator==(const AimAndFireStepCompletion&, const AimAndFireStepCompletion&) = default;
};

// A test's hook into the machine's side of a step, so that a test can make
// the machine ask what it never asks of itself: it may rewrite the setup
// before the machine is built, each request before it is checked and each
// reply before the machine takes it back. The step must refuse what it
// forges. The game installs none.
class AimMachineForgery {
 public:
  virtual ~AimMachineForgery() = default;
  virtual void forge_setup(aim_and_fire_transaction::AimAndFireEmitterSetup&) {}
  virtual void forge_request(aim_and_fire_transaction::AimAndFireEmitterPoll&) {}
  virtual void forge_reply(aim_and_fire_transaction::AimAndFireReceiptEnvelope&) {}
};

// While it lives, every step runs with `forgery` (main thread only; one at a time).
class ScopedAimMachineForgery {
 public:
  explicit ScopedAimMachineForgery(AimMachineForgery& forgery);
  ~ScopedAimMachineForgery();
  ScopedAimMachineForgery(const ScopedAimMachineForgery&) = delete;
  ScopedAimMachineForgery& operator=(const ScopedAimMachineForgery&) = delete;
};

// A token for `id` under `tag`, never 0 and never `entity_id`: a result
// that is either is moved once by `addend`, then complemented.
std::uint64_t transaction_token(std::uint64_t id, std::uint64_t tag, std::uint64_t addend, std::uint32_t entity_id);

// Takes the parent and child transaction ids from the runtime's counter
// (never 0, always different) and moves the counter past them.
std::array<std::uint64_t, 2> take_transaction_ids(std::uint64_t& counter);

// Whether the profile takes a shot the machine appends: the walkers' one
// primary form, or a turret's primary shot and its method-15 companion.
bool accepts_append(const AimAndFireProfileRow& row, std::uint32_t actor_id,
                    const shot_request::GenericEmitterAppendRequest& shot);

std::expected<AimAndFireStepCompletion, NativeBallisticAimError> aim_and_fire_step(
    const AimAndFireProfileRow& row, const intro2_native_ballistic_aim::NativeAimFamily& family,
    entity::EntityManager& manager, world_fx::WorldFx& fx, const AimAndFireStepInput& input);

// How a frame of a shooter's aim went on: the task's callback (keep aiming
// 0x4BE154, after a value 0x4BE156, its 5,000 ms spent 0x4BE157, the target
// gone 0x4BE158), that callback's detail, the task's age, whether its
// lifetime is spent, and how many shots this frame queued.
struct NativeBallisticAimOutcome {
  std::uint32_t callback_identity = 0;
  std::uint32_t identity_detail = 0;
  std::uint32_t elapsed_ms = 0;
  bool expired = false;
  std::uint64_t shots_appended = 0;
  // Whether the shooter chooses its behaviour anew.
  constexpr bool reselects() const {
    return callback_identity != AIM_KEEP_AIMING && callback_identity != AIM_KEEP_AIMING_WITH_VALUE;
  }
  friend constexpr bool operator==(const NativeBallisticAimOutcome&, const NativeBallisticAimOutcome&) = default;
};

// The outcome of a finished step that queued `appended` shots: the machine's
// own end keeps aiming (or ends the task once its lifetime is spent); a
// failed append goes on with its value; any other callback stays, with the
// low byte of its detail.
NativeBallisticAimOutcome aim_frame_outcome(const AimAndFireStepCompletion& completion, std::uint64_t appended);

// A frame out of view: the shooter's Tertiary task `task_id` (which the
// caller found visitable) only ages by the frame's whole milliseconds.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> age_aim_task(entity::Entity& shooter,
                                                                              actor_task_owner::ActorTaskId task_id,
                                                                              std::uint32_t elapsed_us);

// A drawn frame of the shooter `actor_id`, whose checks the caller has made
// and whose native aim runtime is in place: takes the frame's two
// transaction ids, opens the exact visit of its Tertiary task `task_id` (the
// task ages), runs the step at `target_id` with the shooter's `words`,
// closes the visit whatever the step did (also when a stop unwinds through
// it) and maps how it ended.
std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> run_aim_frame(
    const AimAndFireProfileRow& row, const intro2_native_ballistic_aim::NativeAimFamily& family,
    entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t actor_id, std::uint32_t target_id,
    actor_task_owner::ActorTaskId task_id, std::uint32_t elapsed_us, const AimAndFireEmitterWords& words);

}  // namespace qel_game::native_aim_and_fire_step
