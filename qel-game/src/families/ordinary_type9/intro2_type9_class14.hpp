#pragma once

// A person that a particle hit or a static contact killed: the scheduler
// ticks its class-14 owner once a frame. The tick checks that the owner
// still holds the dying person and that the world around it is the one a
// person's death expects, runs the person's frame timer, and when the timer
// fires moves the person (before its explosion starts) or runs its exploding
// step, lands it on the ground, runs its dying surface and commits its
// motion. The exploding step ends the owner once the person's 1000 ms death
// task has run out and the person is queued for destruction.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_outer_tail.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/owners/intro2_type9_class14_owner.hpp"
#include "qel_game/scheduler/owners/main_base_type9_exploding_production_owner.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::specialized_actor_task_production {
class SpecializedActorTaskScheduler;
}

namespace qel_game::intro2_type9_class14 {

// The owner's phases: registered, and exploding once its exploding step ran.
inline constexpr std::uint32_t REGISTERED_PHASE = 2;
inline constexpr std::uint32_t EXPLODING_PHASE = 3;

// The world effects of a dying person (the surface timer's lifetime and
// selector): the person's type record states them as these values. Stated
// for a level's person type (an exact level-one person record) when the
// record leaves them unresolved, as is the person's Run Away cry (the sound
// its Run Away root requires, with period 0).
inline constexpr entity_collision_state::SurfaceEffects PERSON_WORLD_EFFECTS{5000, 1};
void state_person_type(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);

// Hands a person that died of a hit or a contact, its exploding task leased
// by `published`, to a new class-14 owner.
void register_exploding_person(specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler,
                               const Class14ExplodingTaskLease& published);

// What the exploding step answers. Completed, Dropped and Failed end the
// owner; the others keep it.
enum class ExplodingStepCode : std::uint32_t {
  Completed = 0,
  Continued = 1,
  Suppressed = 2,
  Blocked = 3,
  Dropped = 4,
  Failed = 5,
};

struct ExplodingStepContext {
  bool immediate = false;  // state bit 25 clear
  std::uint32_t step_micros = 0;
  std::uint32_t world_flag = 0;
  std::uint32_t global_micros = 0;  // the frame's own time
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the level's, which the mover walks over
  qel_formats::world_random::WorldRandom* random = nullptr;    // the world generator the step draws
};

// One step of the exploding person's own owner, over its block: the lease,
// the receipt sequence and a transition still to complete (the ordinary
// family's owner record is such a block; the class-14 owner keeps one).
class ExplodingStep {
 public:
  virtual ~ExplodingStep() = default;
  virtual ExplodingStepCode step(entity::EntityManager& store, MainBaseType9ExplodingProductionOwner& block,
                                 const ExplodingStepContext& context) const = 0;
};

// The shipped exploding step: the exploding person's own owner (the Main
// Base's exploding people run it too) over the block the class-14 owner
// keeps: the person wanders to random points near it while its death task's
// clock runs; once the task is past its 1000 ms the person's exploding
// transition completes (terminal behaviour, tasks retired, queued for
// destruction).
const ExplodingStep& shipped_exploding_step();

// The world a tick reads.
struct Class14World {
  const resource_cache::ResourceCache& cache;
  world_fx::WorldFx& fx;
  std::uint32_t elapsed_micros = 0;
  std::uint32_t wave_clock = 0;
  std::uint32_t world_flag = 0;
};

struct Class14TickOutcome {
  enum class Kind : std::uint8_t { NotOwned, AlreadyCompleted, Rejected, Idle, Advanced };
  Kind kind = Kind::NotOwned;
  std::string label{};  // Rejected: the check that failed, or the step that ended the owner
  std::optional<ExplodingStepCode> exploding{};  // Advanced or Rejected: the exploding step's answer
  friend bool operator==(const Class14TickOutcome&, const Class14TickOutcome&) = default;
};

// One tick. `owner` comes back changed as the tick leaves it: open after a
// rejection before the frame timer fired, completed after a failure once it
// fired.
Class14TickOutcome tick_intro2_type9_class14(Intro2Type9Class14Owner& owner, entity::EntityManager& store,
                                             const Class14World& world,
                                             const ExplodingStep& exploding = shipped_exploding_step());

// The family's entry in the scheduler's table.
class Intro2Type9Class14Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  explicit Intro2Type9Class14Family(const ExplodingStep& exploding = shipped_exploding_step())
      : exploding_(&exploding) {}
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;

 private:
  const ExplodingStep* exploding_;
};

const Intro2Type9Class14Family& shipped_intro2_type9_class14_family();

// --- the ordinary class-14 family ---------------------------------------------
//
// A person whose exploding death a blast published runs the scheduler's own
// class-14 step: the frame timer; when it fires, one step of the exploding
// owner; then the motion of the dying person is committed through an outer
// tail started for it. The owner record is the Main Base's exploding
// production owner.

struct OrdinaryClass14StepOutcome {
  enum class Kind : std::uint8_t {
    Blocked,        // the frame timer is held: the owner waits unchanged
    Idle,           // the timer did not fire
    Ended,          // the exploding step dropped or failed the owner
    SuffixRefused,  // the motion commit could not start: the code in `refusal`
    Driven,         // the tail ran: how it ended in `tail`
  };
  Kind kind = Kind::Blocked;
  std::optional<ExplodingStepCode> exploding{};
  std::optional<ordinary_type9_outer_tail::OuterTailStartRefusal> refusal{};
  std::optional<ordinary_type9_outer_tail::OrdinaryType9OuterTailCustody::Tag> tail{};
  friend constexpr bool operator==(const OrdinaryClass14StepOutcome&, const OrdinaryClass14StepOutcome&) = default;
};

// One step of the ordinary family; `frame_stamp` stamps the tail's bubbles.
OrdinaryClass14StepOutcome step_ordinary_type9_class14(MainBaseType9ExplodingProductionOwner& owner,
                                                       entity::EntityManager& store, const Class14World& world,
                                                       std::uint32_t frame_stamp,
                                                       const ExplodingStep& exploding = shipped_exploding_step());

// One frame of an exploding person's owner record as a family ticks it: the
// step above over the pass's world, and whether the owner stays. A person
// gone from the store, or whose explosion completed, ends it.
struct ExplodingOwnerTick {
  bool keep = false;
  specialized_actor_task_production::CommonFamilyOutcome outcome;
};
ExplodingOwnerTick tick_exploding_owner_record(MainBaseType9ExplodingProductionOwner& record,
                                              entity::EntityManager& store,
                                              specialized_actor_task_production::FamilyTickContext& context,
                                              const ExplodingStep& exploding = shipped_exploding_step());

// The ordinary family's entry in the scheduler's table. Its owner ends once
// the explosion is complete or its step dropped or failed it.
class OrdinaryType9Class14Family final : public specialized_actor_task_production::SpecializedActorTaskFamilyOperations {
 public:
  explicit OrdinaryType9Class14Family(const ExplodingStep& exploding = shipped_exploding_step())
      : exploding_(&exploding) {}
  specialized_actor_task_production::SpecializedActorTaskFamily family() const override;
  specialized_actor_task_production::FamilyTickResult tick(
      entity::EntityManager& store, specialized_actor_task_production::SpecializedActorTaskOwner&& owner,
      specialized_actor_task_production::FamilyTickContext& context) const override;
  bool completed_boundary(const specialized_actor_task_production::SpecializedActorTaskOwner& owner,
                          const entity::EntityManager& store) const override;

 private:
  const ExplodingStep* exploding_;
};

const OrdinaryType9Class14Family& shipped_ordinary_type9_class14_family();

}  // namespace qel_game::intro2_type9_class14
