#pragma once

// One frame of a first-world type-47 gunner (spawns 11 to 13, built by the
// level without a construction record). The gunner holds one of three task
// graphs: Guard Location (it wanders near its anchor and, one frame in four,
// looks for something to shoot within its guard radius), Wander Near (it
// wanders, nothing more), or the pursuit a guard hands itself over to (it
// chases its target, then aims and fires at it). When the chase or the aim
// ends, the C690 step decides what comes next: nothing while the gunner's
// state holds it, the class-12 dying alternate for a dying gunner, otherwise
// a new Guard Location nine times in ten and Wander Near once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/wander_near_location.hpp"
#include "qel_game/families/intro2_type47/mover.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/shared_type47/aim.hpp"
#include "qel_game/families/shared_type47/publication.hpp"
#include "qel_game/scheduler/owners/ordinary_type47_scheduler_owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::ordinary_type47 {

enum class OrdinaryType47SchedulerProductionBlock : std::uint8_t {
  AimAndFire,
  SearchContextUnresolved,
  AcquisitionVisitUnavailable,
  Acquisition,
  PursuingHandoffUnavailable,
  ChaseVisitUnavailable,
  ChaseSearchContextUnresolved,
  ChaseTargetStateUnresolved,
  WanderVisitUnavailable,
  C690MetadataUnavailable,
  C690,
  C690Publication,
  C690AlternateClass12,
};
std::string_view debug_name(OrdinaryType47SchedulerProductionBlock block);

enum class OrdinaryType47SchedulerProductionDrop : std::uint8_t { EntityUnavailable, GraphMismatch };

// What the C690 decided for the task in `slot` (0: the chase or an expired
// aim; 1: an aim whose target became invalid).
struct Type47SchedulerC690Transition {
  enum class Kind : std::uint8_t { SuppressedByEntityState, GuardPublished, WanderPublished, Class12Published };
  Kind kind = Kind::SuppressedByEntityState;
  std::uint8_t slot = 0;
  std::optional<std::uint16_t> draw;  // the generator's upper 16 bits at the choice; none for class 12
  std::uint32_t class_id = 0;         // the class published (12 for the dying alternate)
  std::uint32_t choice_index = 0;     // 0 Guard Location, 1 Wander Near
  std::optional<shared_type47::Type47InitialPublication> initializer;
  std::optional<Type47DyingPublished> publication;  // Class12Published: the dying owner to hand over to
  friend constexpr bool operator==(const Type47SchedulerC690Transition&, const Type47SchedulerC690Transition&) = default;
};

// A frame's C690 decisions, in order: after the chase, after the first aim
// and after the second. A frame makes at most three, so they are held in
// place and a frame that decides allocates nothing.
class Type47C690Transitions {
 public:
  static constexpr std::size_t CAPACITY = 3;
  void push_back(Type47SchedulerC690Transition transition);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const Type47SchedulerC690Transition& back() const { return items_[size_ - 1]; }
  const Type47SchedulerC690Transition* begin() const { return items_.data(); }
  const Type47SchedulerC690Transition* end() const { return items_.data() + size_; }

 private:
  std::array<Type47SchedulerC690Transition, CAPACITY> items_{};
  std::size_t size_ = 0;
};

// A refused C690: its block, the detail code and the value the detail
// carries (a class, a type, class << 8 | style), or the text of the
// publication's refusal.
struct Type47C690Refusal {
  OrdinaryType47SchedulerProductionBlock block = OrdinaryType47SchedulerProductionBlock::C690MetadataUnavailable;
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  std::string text;
  friend bool operator==(const Type47C690Refusal&, const Type47C690Refusal&) = default;
};

std::expected<Type47SchedulerC690Transition, Type47C690Refusal> apply_fresh_level1_type47_pursuing_c690(
    entity::EntityManager& manager, std::uint32_t entity_id, qel_formats::world_random::WorldRandom& random,
    world_fx::WorldFx* effects, std::uint8_t slot);

// The bound aim: two visit ids from the owner's sequence (1, 2, then 3, 4),
// then the gunner's aim-and-fire frame.
using Type47BoundAim =
    std::expected<shared_type47::OrdinaryType47AimAndFireTickOutcome, shared_type47::OrdinaryType47LiveError>;
Type47BoundAim tick_type47_bound_aim(entity::EntityManager& manager, OrdinaryType47SchedulerOwner& owner,
                                     world_fx::WorldFx* effects, qel_formats::world_random::WorldRandom& random,
                                     std::uint32_t elapsed_micros);

// One wander-near visit of the Primary task.
struct Type47WanderVisit {
  enum class Lifetime : std::uint8_t { Active, OwnerTransitionDue };
  enum class Result : std::uint8_t { Moving, Arrived, Skipped, Refused };
  Lifetime lifetime = Lifetime::Active;
  wander_near_location::WanderNearRetarget retarget{};
  Result result = Result::Refused;
  std::optional<intro2_type47::Intro2Type47CommonMoverBlock> refusal;
  friend constexpr bool operator==(const Type47WanderVisit&, const Type47WanderVisit&) = default;
};

// The guard pass: its gate (0 the mask from word B, 1 an explicit mask or
// none, 2 shut), the words it searched with and what it found (0 nothing, 1
// handed off, 2 the handoff refused, 3 the query failed).
struct Type47PostChaseGuardPass {
  std::uint8_t gate = 2;
  std::uint32_t mask_word = 0;
  std::int32_t guard_radius = 0;
  std::uint32_t mask = 0;
  std::uint16_t random_word = 0;
  std::uint8_t acquisition = 0;
  std::uint32_t candidate = 0;
  std::uint32_t detail = 0;
  std::optional<Type47BoundAim> same_pass_aim;
};
inline constexpr std::uint32_t TYPE47_HANDOFF_TAG = 0x4BE1A8;

struct Type47ChaseVisit {
  enum class Result : std::uint8_t { Tagged, Continue, Refused };
  Result result = Result::Refused;
  bool lifetime_expired = false;
  std::optional<intro2_type47::Intro2Type47CommonMoverBlock> refusal;
  friend constexpr bool operator==(const Type47ChaseVisit&, const Type47ChaseVisit&) = default;
};

struct OrdinaryType47SchedulerProductionOutcome {
  enum class Kind : std::uint8_t { Pursuing, WanderNear, GuardAcquisition, Blocked, Dropped };
  Kind kind = Kind::Dropped;
  std::uint32_t entity_id = 0;
  OrdinaryType47SchedulerProductionBlock block = OrdinaryType47SchedulerProductionBlock::AimAndFire;
  std::uint32_t detail = 0;
  std::uint32_t detail_value = 0;
  std::string detail_text;
  OrdinaryType47SchedulerProductionDrop drop = OrdinaryType47SchedulerProductionDrop::GraphMismatch;
  std::optional<Type47ChaseVisit> chase;
  Type47C690Transitions transitions;  // chase, first aim, second aim
  std::optional<Type47BoundAim> aim;
  std::optional<Type47PostChaseGuardPass> guard;
  std::optional<Type47WanderVisit> wander;
  // The owner as it stands after the frame; none when it is not kept.
  std::optional<OrdinaryType47SchedulerOwner> owner;

  // The dying owner that replaces the scheduler's, when a C690 published
  // the class-12 alternate.
  std::optional<FreshLevelOneType47CommonDyingOwner> replacement_common_dying_owner() const;
};
std::string debug_text(const OrdinaryType47SchedulerProductionOutcome& outcome);

struct OrdinaryType47Frame {
  world_fx::WorldFx* effects = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t elapsed_micros = 0;
};

OrdinaryType47SchedulerProductionOutcome tick_ordinary_type47_scheduler_owner(
    entity::EntityManager& manager, const OrdinaryType47SchedulerOwner& owner,
    qel_formats::world_random::WorldRandom& random, const OrdinaryType47Frame& frame);
OrdinaryType47SchedulerProductionOutcome tick_type47_guard_acquisition(
    entity::EntityManager& manager, const OrdinaryType47SchedulerOwner& owner,
    qel_formats::world_random::WorldRandom& random, const OrdinaryType47Frame& frame);
OrdinaryType47SchedulerProductionOutcome tick_type47_wander_near(entity::EntityManager& manager,
                                                                const OrdinaryType47SchedulerOwner& owner,
                                                                qel_formats::world_random::WorldRandom& random,
                                                                const OrdinaryType47Frame& frame);

// The guard pass after the frame's movement; the error is the block or the
// drop of the pass (a drop when `dropped` is set).
struct Type47GuardPassFailure {
  OrdinaryType47SchedulerProductionBlock block = OrdinaryType47SchedulerProductionBlock::SearchContextUnresolved;
  std::optional<OrdinaryType47SchedulerProductionDrop> dropped;
  std::uint32_t detail = 0;
};
std::expected<Type47PostChaseGuardPass, Type47GuardPassFailure> tick_type47_guard_acquisition_after_primary(
    entity::EntityManager& manager, OrdinaryType47SchedulerOwner& owner, qel_formats::world_random::WorldRandom& random,
    const OrdinaryType47Frame& frame);

bool live_graph_authenticates(const OrdinaryType47SchedulerOwner& owner, const entity::EntityManager& manager);

// Writes a finished frame's pose into the gunner: heading and basis from
// the heading word, the position brought into the world, the velocity
// damped by the frame (at most 125,000 µs) against the gunner's mass, then
// the master motion of the frame.
struct Type47ChasePose {
  std::uint64_t position_raw = 0;
  std::uint64_t velocity_raw = 0;
  std::uint16_t heading_word = 0;
};
void commit_type47_chase_pose(entity::Entity& entity, const Type47ChasePose& pose, std::uint32_t elapsed_micros);
// One velocity lane damped over a frame: v − ((v × k) >> 15) with
// k = 3t / 8m, t capped at 125,000 µs and m at least 1; the vertical lane
// first loses 3t / 2048.
std::int16_t damped_velocity_lane(std::int16_t lane, std::uint32_t elapsed_micros, std::uint16_t mass, bool vertical);

}  // namespace qel_game::ordinary_type47
