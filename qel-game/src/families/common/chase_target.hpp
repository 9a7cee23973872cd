#pragma once

// The Chase Target task: an actor pursues its target one common-mover frame
// per visit and reports when the target is no longer valid, when it is out
// of the chase range, or when it is in range and the frame ended before any
// motion. `evaluate_chase_target_callback` is the gunners' and flyers' step;
// each instance brings its own preflight and frame, and this module fixes the
// target rules, the range test and the choice of result around them.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/families/common/task_callback.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/scheduler/task_states/chase_target_task_state.hpp"

namespace qel_game::chase_target {

using entity_collision_state::CommonMoverComponentTopology;
using entity_collision_state::EntityTypeRuntimeMetadata;
using task_callback::ActorTaskLifetimeStatus;
using wander_near_location::RawPositionWords;
using wander_near_location::WanderNearPrivateState;

// The tagged results, valued by the first release's callback identities.
enum class ChaseTargetIdentity : std::uint32_t {
  InvalidTarget = 0x4BE0D0,
  InRangeZeroMover = 0x4BE0D8,
  OutOfRange = 0x4BE0E0,
};
inline constexpr std::uint32_t CHASE_TARGET_LIFETIME_EXPIRED = 0x4BE0CF;
inline constexpr std::uint32_t CHASE_TARGET_NO_TRANSITION = 0x4BE0CE;
// The live chase ends a task visited for longer than this.
inline constexpr std::uint32_t CHASE_TARGET_LIFETIME_MS = 5000;

// What the proximity controller wrote into the actor's Sub-A runtime.
struct ChaseTargetControllerWrite {
  std::int32_t primary_raw = 0;               // the target speed
  std::optional<std::int32_t> secondary_raw;  // the drive scale, when written
  friend constexpr bool operator==(const ChaseTargetControllerWrite&, const ChaseTargetControllerWrite&) = default;
};

// Continue (no tag; perhaps a controller write) or a tagged result.
struct ChaseTargetCallbackResult {
  std::optional<ChaseTargetIdentity> tagged;
  std::optional<ChaseTargetControllerWrite> controller_write;

  static constexpr ChaseTargetCallbackResult go_on(std::optional<ChaseTargetControllerWrite> write = std::nullopt) {
    return {std::nullopt, write};
  }
  static constexpr ChaseTargetCallbackResult tag(ChaseTargetIdentity identity) { return {identity, std::nullopt}; }
  friend constexpr bool operator==(const ChaseTargetCallbackResult&, const ChaseTargetCallbackResult&) = default;
};

using ChaseTargetCallbackPrefix = task_callback::LifetimeCallbackPrefix;
using ChaseTargetTransitionReason =
    task_callback::TaggedTransitionReason<ChaseTargetIdentity, CHASE_TARGET_LIFETIME_EXPIRED>;

struct ChaseTargetTransitionRequest {
  actor_task_owner::ActorTaskId task_id = 0;
  ChaseTargetTransitionReason reason;
  ChaseTargetCallbackPrefix committed_prefix;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  friend constexpr bool operator==(const ChaseTargetTransitionRequest&, const ChaseTargetTransitionRequest&) = default;
};

struct ChaseTargetFrameInput {
  actor_task_owner::ActorTaskId task_id = 0;
  actor_task_owner::ActorTaskSlot slot = actor_task_owner::ActorTaskSlot::Primary;
  std::uint32_t entity_id = 0;
  std::uint32_t chase_range_raw = 0;  // 0: unlimited
  std::uint32_t elapsed_micros = 0;
  std::uint32_t scheduler_mode = 0;
  RawPositionWords actor_position_raw{};
  std::uint16_t proximity_controller_writes = 0;  // every caller passes 0
};

// The target position the ticks hand in: a tag in bits 0-15 and, with tag 0,
// the target's raw x, y and z in bits 16-31, 32-47 and 48-63. Tag 0 is a
// usable position, 4 an unreadable state word, any other no valid target.
namespace target_tag {
inline constexpr std::uint16_t USABLE = 0;
inline constexpr std::uint16_t GONE = 1;
inline constexpr std::uint16_t STATELESS = 2;
inline constexpr std::uint16_t DYING = 3;
inline constexpr std::uint16_t UNREADABLE = 4;
}  // namespace target_tag

constexpr std::uint64_t tagged_target_position(std::uint16_t tag, const RawPositionWords& position = {}) {
  if (tag != target_tag::USABLE) return tag;
  return std::uint64_t{static_cast<std::uint16_t>(position[0])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(position[1])} << 32 |
         std::uint64_t{static_cast<std::uint16_t>(position[2])} << 48;
}
constexpr std::uint16_t target_position_tag(std::uint64_t tagged) { return static_cast<std::uint16_t>(tagged); }
constexpr RawPositionWords target_position_words(std::uint64_t tagged) {
  return wander_near_location::unpack_position_words(tagged >> 16);
}

// True when `range` is 0 or every axis of actor − target, wrapped, lies
// strictly below it.
bool chase_in_range(std::uint32_t range, const RawPositionWords& actor, const RawPositionWords& target);

// The flyers' chase range by entity type.
std::uint32_t flyer_chase_range_raw(std::uint32_t entity_type);

enum class ChaseTargetInstance : std::uint8_t { OrdinaryType47, Intro2Type47, Intro2Type13, Flyers };

// The stop each instance makes when asked for a proximity controller it has not.
std::string_view chase_proximity_controller_stop(ChaseTargetInstance instance);

// How the instance's frame ended.
enum class ChaseFrameEnd : std::uint8_t { Complete, EndedAtPrelude };

// One frame. `frame()` runs the instance's preflight and its one mover frame
// and returns how the frame ended or the instance's failure; `unreadable()`
// gives the failure of an unreadable target state, which the two intro
// instances report (the others treat it as no valid target).
template <class Frame, class Unreadable>
auto evaluate_chase_target_callback(WanderNearPrivateState& state, const ChaseTargetFrameInput& input,
                                    std::uint64_t target_position, ChaseTargetInstance instance, Frame&& frame,
                                    Unreadable&& unreadable)
    -> std::expected<ChaseTargetCallbackResult, typename std::invoke_result_t<Frame&>::error_type> {
  using Failure = typename std::invoke_result_t<Frame&>::error_type;
  const std::uint16_t tag = target_position_tag(target_position);
  const bool reports_unreadable =
      instance == ChaseTargetInstance::Intro2Type47 || instance == ChaseTargetInstance::Intro2Type13;
  if (state.tracked_entity_handle == 0) return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::InvalidTarget);
  if (tag == target_tag::UNREADABLE && reports_unreadable) return std::unexpected<Failure>(unreadable());
  if (tag != target_tag::USABLE) return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::InvalidTarget);
  const bool in_range =
      chase_in_range(input.chase_range_raw, input.actor_position_raw, target_position_words(target_position));
  auto ended = frame();
  if (!ended) return std::unexpected<Failure>(std::move(ended.error()));
  if (!in_range) return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::OutOfRange);
  if (*ended == ChaseFrameEnd::EndedAtPrelude)
    return ChaseTargetCallbackResult::tag(ChaseTargetIdentity::InRangeZeroMover);
  if (input.proximity_controller_writes != 0) qel_core::fatal_stop(chase_proximity_controller_stop(instance));
  return ChaseTargetCallbackResult::go_on();
}

// The ordinary type-47 preflight, checked before anything moves.
enum class Type47ChaseBlockKind : std::uint8_t {
  TypeMetadataUnavailable,
  WrongEntityType,
  UnresolvedComponentTopology,
  UnsupportedComponentTopology,
  SubARuntimeUnavailable,
  SubDUnresolved,
  UnexpectedSubD,
  UnexpectedSubA,
  UnexpectedSubB,
  UnexpectedSubC,
  UnexpectedSubH,
};
struct Type47ChaseBlock {
  Type47ChaseBlockKind kind = Type47ChaseBlockKind::TypeMetadataUnavailable;
  std::uint32_t actual = 0;  // WrongEntityType: the actor's type
  friend constexpr bool operator==(const Type47ChaseBlock&, const Type47ChaseBlock&) = default;
};

// The gunner's mover records: its drive, lateral correction and steering,
// its lift as its 16 bytes (clearance 50, range 75, strength 0x300000, near
// boost 100, damping 200, both sampling flags and the reserved word 0), and
// its six limb records.
inline constexpr entity_collision_state::SubAPropulsionDescriptor TYPE47_SUB_A{1500, -3000, 300};
inline constexpr entity_collision_state::SubBLateralDescriptor TYPE47_SUB_B{10000, 1000};
inline constexpr entity_collision_state::SubDSteeringDescriptor TYPE47_SUB_D{64, 0, 0, 512, 256, 19, 0};
inline constexpr std::array<std::uint8_t, 16> TYPE47_SUB_C_BYTES = {50, 0, 75, 0, 0, 0, 0x30, 0,
                                                                    100, 0, 200, 0, 0, 0, 0, 0};
std::array<std::array<std::uint8_t, 20>, 6> type47_limb_records();

// The type-47 mover's components.
CommonMoverComponentTopology type47_chase_topology();
// A Sub-C descriptor's 16 bytes as the collision data stores them.
std::array<std::uint8_t, 16> sub_c_lift_bytes(const entity_collision_state::SubCLiftDescriptor& lift);

// `sub_a_state` is the actor's Sub-A runtime state as the frame machine reads it.
std::optional<Type47ChaseBlock> preflight_ordinary_type47_chase(std::uint32_t entity_type,
                                                                const EntityTypeRuntimeMetadata* metadata,
                                                                std::int32_t sub_a_state);

}  // namespace qel_game::chase_target
