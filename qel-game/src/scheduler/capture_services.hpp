#pragma once

// What a capture asks of the cargo side, the people's lifecycle and the
// carried families when the scheduler moves a carried child's owner: the
// cargo plans of workers, type-123 persons and the four-choice family, their
// standard deaths, the people's cargo plans and deaths, and the few entity
// facts those families keep for themselves. A kind whose family gives no
// answer refuses its plans and claims no native runtime, so that its capture
// stops before it changes anything.

#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/scheduler/owners/ordinary_type9_current_task.hpp"
#include "qel_game/scheduler/owners/type9_carried_owner.hpp"
#include "qel_game/scheduler/owner.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::gameplay_notifications {
struct GameplayNotifications;
}

namespace qel_game::specialized_actor_task_production {

// The carried children, by their entity type.
enum class CaptureChildKind : std::uint8_t {
  Worker,      // 8, 79, 90, 91, 116: `Intro2Type8`
  Person,      // 123: `NativeType123`
  FourChoice,  // 7, 78, 86, 95: `NativeType86`
  Peasant,     // every other type: the people's families
};
CaptureChildKind capture_child_kind(std::uint32_t entity_type);

// A family's prepared attach or release; its meaning is the family's own.
struct PreparedCargo {
  std::uint64_t word = 0;
  friend constexpr bool operator==(const PreparedCargo&, const PreparedCargo&) = default;
};

// A person's attach plan: the sound ids of the two attach sounds, the plan's
// flag word (bits 0x201 choose the second sound, else bit 0x8 the first)
// and where the sound plays.
struct Type9AttachPlan {
  std::uint16_t first_sound = 0;
  std::uint16_t second_sound = 0;
  std::uint32_t flags = 0;
  std::uint64_t position_raw = 0;
  // The people's own plan of the attach, which the commit carries out.
  PreparedCargo prepared{};
  friend constexpr bool operator==(const Type9AttachPlan&, const Type9AttachPlan&) = default;
};

// One entity as the release planner sees a place a person may go.
struct Type9TargetCandidate {
  std::uint32_t zero = 0;
  std::uint32_t type_word = 0;
  std::uint64_t planner_word = 0;
  std::uint32_t id = 0;
  std::uint32_t entity_type = 0;
  std::uint32_t flag_word = 0;
  std::uint32_t word_a = 0;
  std::uint32_t raw_xy = 0;  // x in bits 0-15, y in bits 16-31
  std::uint32_t raw_z = 0;
  friend constexpr bool operator==(const Type9TargetCandidate&, const Type9TargetCandidate&) = default;
};

// One entity as the release planner sees a factory.
struct Type9FactoryCandidate {
  std::uint32_t zero = 0;
  std::uint32_t type_word = 0;
  std::uint8_t tag = 0;             // 0 no factory state, 1 a working factory's, 2 an emptied one
  std::uint32_t factory_value = 0;  // meaningful with tag 1 only
  std::uint32_t id = 0;
  std::uint32_t flag_word = 0;
  std::uint32_t word_a = 0;
  friend constexpr bool operator==(const Type9FactoryCandidate&, const Type9FactoryCandidate&) = default;
};

// What the people's release planner is handed: a copy of the people's
// metadata and every entity of the store, in store order, as a target and as
// a factory candidate.
struct Type9ReleaseContext {
  entity::EntityTypeRuntimeMetadata metadata;
  std::vector<Type9TargetCandidate> targets;
  std::vector<Type9FactoryCandidate> factories;
};

struct Type9ReleaseSound {
  std::uint16_t sound_id = 0;
  std::uint64_t position_raw = 0;
  friend constexpr bool operator==(const Type9ReleaseSound&, const Type9ReleaseSound&) = default;
};

// A committed release: the person's next task, and the sounds to play.
struct Type9ReleasePublication {
  OrdinaryType9CurrentTaskPublication publication;
  std::vector<Type9ReleaseSound> sounds;
};

class CaptureServices {
 public:
  virtual ~CaptureServices() = default;

  // Worker, person and four-choice children (not the people).

  // The child's native runtime is present, records the child's id and the
  // store's current lease of it.
  virtual bool native_runtime_current(CaptureChildKind kind, const entity::EntityManager& store,
                                      const entity::Entity& child) const = 0;
  virtual std::optional<PreparedCargo> prepare_attach(CaptureChildKind kind, const entity::EntityManager& store,
                                                      std::uint32_t child_id, std::uint32_t parent_id) const = 0;
  // True: the child's scheduler owner is to go.
  virtual bool commit_attach(CaptureChildKind kind, entity::EntityManager& store, std::uint32_t child_id,
                             const PreparedCargo& prepared, world_fx::WorldFx* world_fx) const = 0;
  virtual std::optional<PreparedCargo> prepare_release(CaptureChildKind kind, const entity::EntityManager& store,
                                                       std::uint32_t child_id, std::uint32_t parent_id,
                                                       std::uint32_t flag) const = 0;
  // The family's fresh owner after the release; none for a worker, whose
  // release changes only the world.
  virtual std::optional<SpecializedActorTaskOwner> commit_release(CaptureChildKind kind, entity::EntityManager& store,
                                                                  std::uint32_t child_id, const PreparedCargo& prepared,
                                                                  world_fx::WorldFx* world_fx) const = 0;
  // The child's standard death: empty when it blocked; else the owner its
  // family continues with, if any.
  virtual std::optional<std::optional<SpecializedActorTaskOwner>> standard_death(CaptureChildKind kind,
                                                                                 entity::EntityManager& store,
                                                                                 std::uint32_t child_id,
                                                                                 world_fx::WorldFx* world_fx) const = 0;
  // The child's collision runtime state is clear: its first flag off and its
  // second word zero.
  virtual bool collision_state_clear(const entity::Entity& child) const = 0;

  // The people.

  virtual std::optional<Type9AttachPlan> plan_type9_attach(const entity::Entity& person,
                                                           const entity::EntityTypeRuntimeMetadata& metadata,
                                                           std::uint32_t parent_id, std::uint32_t parent_type_word,
                                                           std::uint64_t parent_position_raw) const = 0;
  // The carried owner's state, or none when the commit refuses.
  virtual std::optional<Type9CarriedOwner> commit_type9_attach(entity::Entity& person, std::uint64_t frame_token,
                                                               std::uint32_t person_id,
                                                               const Type9AttachPlan& plan) const = 0;
  virtual std::optional<PreparedCargo> prepare_type9_release(const entity::Entity& person,
                                                             const Type9CarriedOwner& carried,
                                                             const Type9ReleaseContext& context) const = 0;
  virtual std::optional<Type9ReleasePublication> commit_type9_release(
      entity::Entity& person, const Type9CarriedOwner& carried, const PreparedCargo& prepared,
      const Type9ReleaseContext& context, world_fx::WorldFx* world_fx, std::uint64_t frame_token,
      std::uint32_t person_id) const = 0;
  virtual bool publish_type9_standard_death(entity::EntityManager& store, std::uint32_t person_id,
                                            std::uint8_t context_byte, world_fx::WorldFx* world_fx,
                                            std::uint32_t context_word,
                                            gameplay_notifications::GameplayNotifications* notifications) const = 0;
  virtual std::optional<Class14ExplodingTaskLease> outer_tail_class14_exploding_task_lease(
      const entity::EntityManager& store, std::uint64_t frame_token, std::uint32_t person_id) const = 0;
  virtual bool exact_level_one_type9_metadata(const entity::EntityTypeRuntimeMetadata& metadata) const = 0;
  // A corpse's behaviour context: present, and its release hook absent or
  // not armed.
  virtual bool corpse_context_present(const entity::Entity& person) const = 0;
  virtual bool corpse_release_hook_armed(const entity::Entity& person) const = 0;
  // Sets the person's current behaviour class pair.
  virtual void set_current_behavior_class_pair(entity::Entity& person, std::uint32_t first,
                                               std::uint32_t second) const = 0;
};

}  // namespace qel_game::specialized_actor_task_production
