#pragma once

// One frame of an opening-world or authored type-47 gunner's task graph.
// The gunner holds one of three graphs: Guard Location (it wanders near its
// anchor and, one frame in four, looks for something to shoot within its
// guard radius), Wander Near (it wanders), or the pursuit that a guard hands
// itself over to (it chases its target and aims and fires at it). When a
// task ends, the C690 step chooses the next behaviour: Guard Location nine
// times in ten, Wander Near once.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/chase_target.hpp"
#include "qel_game/families/intro2_type13/tick.hpp"
#include "qel_game/families/intro2_type47/mover.hpp"
#include "qel_game/families/ordinary_type47/death.hpp"
#include "qel_game/families/shared_type47/aim.hpp"
#include "qel_game/families/shared_type47/publication.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::intro2_type47 {

// What chose the next behaviour.
struct Type47SchedulerC690Transition {
  enum class Kind : std::uint8_t { SuppressedByEntityState, GuardPublished, WanderPublished, Class12Published };
  Kind kind = Kind::SuppressedByEntityState;
  std::uint8_t slot = 0;
  std::uint16_t draw = 0;           // the generator's upper 16 bits at the choice
  std::uint32_t choice_index = 0;   // 0 Guard Location, 1 Wander Near
  shared_type47::Type47InitialPublication initializer{};
  // Class12Published: the dying gunner's death, for its common dying.
  std::optional<ordinary_type47::Type47DyingPublished> death;
  friend constexpr bool operator==(const Type47SchedulerC690Transition&, const Type47SchedulerC690Transition&) = default;
};

enum class Intro2Type47ProductionBlock : std::uint8_t {
  CommonMoverUnavailable = 0,
  SearchContextUnresolved = 1,
  AcquisitionVisitUnavailable = 2,
  Acquisition = 3,
  ChaseSearchContextUnresolved = 4,
  ChaseTargetStateUnresolved = 5,
  ChaseVisitUnavailable = 6,
  C690MetadataUnavailable = 7,
  C690 = 8,
  C690PublicationAdoption = 9,
  C690AlternateClass12 = 10,
};
std::string_view debug_name(Intro2Type47ProductionBlock block);

// A refused C690: its block (7 to 10) with the detail code and its value.
struct Type47C690Error {
  Intro2Type47ProductionBlock block = Intro2Type47ProductionBlock::C690MetadataUnavailable;
  std::uint32_t code = 0;
  std::uint32_t value = 0;
  friend constexpr bool operator==(const Type47C690Error&, const Type47C690Error&) = default;
};

// Ends the gunner's current behaviour for the task in `slot` (0: the chase,
// a wander that ended or an expired aim; 1: an aim whose target became
// invalid) and publishes the next one in the gunner's own cohort; a dying
// gunner's next behaviour is its death, published into `effects` (none:
// that death is refused).
std::expected<Type47SchedulerC690Transition, Type47C690Error> apply_intro2_type47_pursuing_c690(
    entity::EntityManager& manager, std::uint32_t entity_id, qel_formats::world_random::WorldRandom& random,
    std::uint8_t slot, world_fx::WorldFx* effects = nullptr);

// Republishes a chosen initial behaviour on a live gunner (validation mode
// as `validate_common_publication_surface_identity` takes it). The error
// names the refusal.
std::expected<shared_type47::Type47InitialPublication, std::string> publish_type47_reselected_initial_behavior(
    entity::Entity& entity, const entity_collision_state::EntityTypeRuntimeMetadata& metadata, std::uint8_t mode,
    const entity_behavior::BehaviorProgram& program, qel_formats::world_random::WorldRandom& random);

// The gunner hands itself over from its initial Guard Location to pursuing
// `candidate`: 13 when it did, 4 when it was refused (nothing changed).
inline constexpr std::uint32_t HANDOFF_PUBLISHED = 13;
inline constexpr std::uint32_t HANDOFF_REFUSED = 4;
std::uint32_t apply_type47_guard_pursuing_handoff(entity::Entity& entity,
                                                  const entity_collision_state::EntityTypeRuntimeMetadata& metadata,
                                                  std::uint32_t candidate);

// The bound aim: two visit ids from the sequence (never 0 nor the largest
// value), then the gunner's aim-and-fire frame.
using Type47BoundAim = std::expected<shared_type47::OrdinaryType47AimAndFireTickOutcome, shared_type47::OrdinaryType47LiveError>;
Type47BoundAim tick_intro2_bound_aim(entity::EntityManager& manager, world_fx::WorldFx* effects,
                                     std::uint64_t& visit_sequence, std::uint32_t entity_id,
                                     qel_formats::world_random::WorldRandom& random, std::uint32_t prefix_step);
// The two ids a visit takes from the sequence, which moves past both.
std::pair<std::uint64_t, std::uint64_t> take_visit_ids(std::uint64_t& visit_sequence);

// The frame's Primary visit of a wander-near task.
struct Intro2Type47PrimaryVisit {
  enum class Mover : std::uint8_t { Arrived, Moving, Unavailable };
  bool lifetime_expired = false;
  bool retargeted = false;
  Mover result = Mover::Unavailable;
  friend constexpr bool operator==(const Intro2Type47PrimaryVisit&, const Intro2Type47PrimaryVisit&) = default;
};

// The guard's look-out: 0 nothing found or the chance rejected, 1 handed
// over to the candidate, 2 the hand-off refused.
struct Intro2Type47Acquisition {
  enum class Kind : std::uint8_t { Zero, TaggedCandidateAccepted, PropagateBehaviorResult };
  Kind kind = Kind::Zero;
  bool searched = false;  // the chance came up
  std::uint32_t candidate = 0;
  std::optional<Type47BoundAim> same_pass_aim;
};

struct Intro2Type47SchedulerProductionOutcome {
  enum class Kind : std::uint8_t { Primary, WanderNear, RootTransition, Blocked, Pursuing, Dropped };
  Kind kind = Kind::Dropped;
  std::uint32_t entity_id = 0;
  bool continuation = false;
  Intro2Type47ProductionBlock block = Intro2Type47ProductionBlock::CommonMoverUnavailable;
  std::uint32_t detail = 0;       // a block's detail; a drop's reason (0 gone, 1 graph)
  std::uint32_t detail_value = 0;
  std::optional<Intro2Type47PrimaryVisit> visit;
  std::optional<Intro2Type47CommonMoverBlock> mover_block;
  std::optional<Intro2Type47Acquisition> acquisition;
  std::optional<Type47BoundAim> aim;
  std::optional<Type47SchedulerC690Transition> transition;  // the last C690 that ran
};
std::string debug_text(const Intro2Type47SchedulerProductionOutcome& outcome);

struct Intro2Type47Frame {
  world_fx::WorldFx* effects = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  Intro2Type47VisitInput visit{};
};

Intro2Type47SchedulerProductionOutcome tick_intro2_type47_scheduler_owner(entity::EntityManager& manager,
                                                                          std::uint64_t& visit_sequence,
                                                                          std::uint32_t entity_id,
                                                                          qel_formats::world_random::WorldRandom& random,
                                                                          const Intro2Type47Frame& frame);

// The target's view as the chase reads it: its tagged position and the
// lookup the mover's prelude follows it by.
struct Type47ChaseView {
  std::uint64_t tagged = chase_target::tagged_target_position(chase_target::target_tag::GONE);
  common_mover::target_prelude::CommonMoverTrackedTargetLookup lookup{};
};
Type47ChaseView chase_view_of(const entity::EntityManager& manager, const intro2_type13::Type13ChaseTargetState& seen,
                              std::uint32_t target);

// The C690 admits, for the task slot that ended, the pursuit and Wander Near
// from either slot and the initial Guard Location from slot 0.
bool type47_c690_admits(std::uint32_t class_id, std::uint8_t style, std::uint8_t slot);

// The type record of a gunner of type 47 or 71, none for another type or
// one the store has no record of.
const entity_collision_state::EntityTypeRuntimeMetadata* gunner_type_metadata(const entity::EntityManager& manager,
                                                                              const entity::Entity& entity);

// The gunner of this id passes its cohort check and holds one of the three graphs.
bool intro2_type47_live_graph_authenticates(const entity::EntityManager& manager, std::uint32_t entity_id);

}  // namespace qel_game::intro2_type47
