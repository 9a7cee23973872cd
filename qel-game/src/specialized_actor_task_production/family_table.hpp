#pragma once

// The one narrow way to a family's own operations: for each family that is
// built, an entry with its owner adoption, its tick, its completed-boundary
// test and its fork. A family not built yet has no entry: it adopts nothing,
// and nothing of it can be ticked. The table also names the people's
// lifecycle services that the type-9 owners are checked against, and the
// services of other subsystems that the custodies of outside changes consult.
//
// The shipped table holds the entries of the families built so far. Every
// operation that reaches a family takes the table as its last argument,
// defaulting to the shipped one; tests hand in a table of stub families.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qel_game/entity.hpp"
#include "qel_game/entity_manager.hpp"
#include "qel_game/specialized_actor_task_production/capture_services.hpp"
#include "qel_game/specialized_actor_task_production/family.hpp"
#include "qel_game/specialized_actor_task_production/outcome.hpp"
#include "qel_game/specialized_actor_task_production/owner.hpp"
#include "qel_game/specialized_actor_task_production/radial_readiness_services.hpp"
#include "qel_game/specialized_actor_task_production/type9_services.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::specialized_actor_task_production {

// What the per-frame pass hands a family's tick. The pass fills what the
// families it ticks need.
struct FamilyTickContext {
  std::uint32_t frame_micros = 0;
  std::uint32_t tick = 0;
  world_fx::WorldFx* world_fx = nullptr;
};

// What a family's tick gives back: the owner to keep (none: the actor's owner
// is gone) and the family's outcome.
struct FamilyTickResult {
  std::optional<SpecializedActorTaskOwner> successor;
  SpecializedActorTaskProductionOutcome outcome;
};

// What a person's family gives back for a particle hit at its completed
// boundary: the person's current task graph and the lease word it runs under.
struct CompletedNativeHit {
  OrdinaryType9CurrentTaskAuthority authority;
  std::uint64_t lease_word = 0;
};

// Where a person's selected owner stands when the Main-Base abort asks for
// it: whether the family lets the abort take it, and whether its task graph
// and its manager custody are still the initial ones the abort rebuilds the
// person from.
struct MainBaseAbortOwnerState {
  bool compatible = false;
  bool graph_present = true;
  bool initial_graph = true;
  bool custody_has_sidecar_index = true;
  bool initial_custody = true;
  friend constexpr bool operator==(const MainBaseAbortOwnerState&, const MainBaseAbortOwnerState&) = default;
};

class SpecializedActorTaskFamilyOperations {
 public:
  virtual ~SpecializedActorTaskFamilyOperations() = default;

  // The family this entry serves.
  virtual SpecializedActorTaskFamily family() const = 0;

  // The family's owner adoption: the owner it builds from the live entity
  // (`entity` is the store's entity of that id), or none when it refuses. It
  // only reads.
  virtual std::optional<SpecializedActorTaskOwner> adopt(const entity::EntityManager& store,
                                                         const entity::Entity& entity) const;
  // The owner adoption of a family built from a published task graph, from the
  // entity alone.
  virtual std::optional<SpecializedActorTaskOwner> adopt_published(const entity::Entity& entity) const;
  // For the families whose owner view the scheduler builds itself: whether the
  // entity is an authentic allocation of the family in the store.
  virtual bool manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& entity) const;
  // Whether the entity record carries the family's own state (for families
  // that keep one in the entity); presence alone, nothing checked.
  virtual bool carries_state(const entity::Entity& entity) const;

  // One tick of the owner (moved in).
  virtual FamilyTickResult tick(entity::EntityManager& store, SpecializedActorTaskOwner owner,
                                FamilyTickContext& context) const = 0;
  // Whether the owner stands at its completed boundary: none of the actor's
  // tasks inside its callback, and the owner equal to what the family would
  // adopt again from the live entity.
  virtual bool completed_boundary(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const = 0;
  // The owner's copy for a forked scheduler; by default a plain copy.
  virtual SpecializedActorTaskOwner fork(const SpecializedActorTaskOwner& owner) const;

  // A person's selected owner (moved in) handed over for a particle hit at its
  // completed boundary: the person's current task graph and lease word when
  // the family accepts; else the owner, handed back. By default it refuses.
  virtual std::expected<CompletedNativeHit, SpecializedActorTaskOwner> into_completed_native_hit(
      SpecializedActorTaskOwner owner, const entity::EntityManager& store) const;
  // The owner of an actor whose exploding death begins while its own owner
  // cannot be parked: the family's owner with its pending flag set, or none.
  // By default none.
  virtual std::optional<SpecializedActorTaskOwner> adopt_blocked_prefix(const entity::EntityManager& store,
                                                                        std::uint32_t entity_id) const;
  // A person's selected owner as the Main-Base abort sees it. By default the
  // family refuses the abort (its owners hold nothing beyond their initial
  // state).
  virtual MainBaseAbortOwnerState main_base_abort_state(const SpecializedActorTaskOwner& owner) const;
};

class SpecializedActorTaskFamilyTable {
 public:
  // No family entry; the shipped services.
  SpecializedActorTaskFamilyTable() = default;

  // The family's entry, or null while the family is not built.
  const SpecializedActorTaskFamilyOperations* find(SpecializedActorTaskFamily family) const {
    return entries_[family_index(family)];
  }
  // Puts `operations` in at its family, replacing what stood there. The
  // operations must outlive the table's use.
  void install(const SpecializedActorTaskFamilyOperations& operations) {
    entries_[family_index(operations.family())] = &operations;
  }
  void remove(SpecializedActorTaskFamily family) { entries_[family_index(family)] = nullptr; }

  const OrdinaryType9Services& type9() const;
  void set_type9(const OrdinaryType9Services& services) { type9_ = &services; }
  const RadialReadinessServices& radial_readiness() const;
  void set_radial_readiness(const RadialReadinessServices& services) { radial_readiness_ = &services; }
  const CaptureServices& capture() const;
  void set_capture(const CaptureServices& services) { capture_ = &services; }

 private:
  std::array<const SpecializedActorTaskFamilyOperations*, SPECIALIZED_ACTOR_TASK_FAMILY_COUNT> entries_{};
  const OrdinaryType9Services* type9_ = nullptr;
  const RadialReadinessServices* radial_readiness_ = nullptr;
  const CaptureServices* capture_ = nullptr;
};

// The families built so far, with the shipped people's services.
const SpecializedActorTaskFamilyTable& shipped_family_table();

}  // namespace qel_game::specialized_actor_task_production
