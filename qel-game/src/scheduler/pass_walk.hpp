#pragma once

// The working state of one per-frame pass, shared by the walk (pass.cpp) and
// the family steps (family_steps.cpp). Not for use outside the pass.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/terrain.hpp"
#include "qel_game/scheduler/owner_chains.hpp"
#include "qel_game/scheduler/pass.hpp"
#include "qel_game/scheduler/pass_level.hpp"

namespace qel_game::specialized_actor_task_production::pass_detail {

using OwnerVector = std::vector<SpecializedActorTaskOwner>;

// The owners not ticked yet. Taking the owner of the visited entity must not
// shift the hundreds of owners behind it, so a taken owner stays in place,
// marked, with an index from entity id to the first unmarked owner of that
// id. Whoever needs the plain list (custody, lending, the class-0 actors, the
// geyser) gets it through `open()`, which drops the marked owners in place and
// keeps the order of the rest; `close()` rebuilds the index afterwards.
//
// The index is a flat open-addressed table: a pass takes up hundreds of
// owners, and a node-based map would allocate and free one node per owner.
class CurrentList {
 public:
  explicit CurrentList(OwnerVector owners) : owners_(std::move(owners)) { close(); }

  // Takes the first owner of `entity_id`, if any: the owner, marked taken
  // but still in place, to be moved out before the list changes again.
  SpecializedActorTaskOwner* take(std::uint32_t entity_id);
  void push_back(SpecializedActorTaskOwner owner);

  // The plain list, every taken owner gone; call close() before the next take.
  OwnerVector& open();
  void close();
  // The plain list, for the end of the walk.
  OwnerVector release() &&;

  // How many times the list was opened: between two equal readings it was
  // only taken from and appended to, every slot where it was.
  std::uint64_t opens() const { return opens_; }
  // Slots, taken ones included; an owner appended goes into the last.
  std::size_t slots() const { return owners_.size(); }
  // The owner in slot `at`, or null when it was taken.
  const SpecializedActorTaskOwner* untaken(std::size_t at) const {
    return taken_[at] != 0 ? nullptr : &owners_[at];
  }
  // Whether an owner of `entity_id` is still waiting.
  bool waiting(std::uint32_t entity_id);

 private:
  static constexpr std::uint32_t NONE = owner_chains::NONE;
  // One entity's chain of owners: the first untaken one (NONE once all are
  // taken) and the last one indexed, to link appended owners.
  using Chain = owner_chains::Chain;
  Chain& chain_of(std::uint32_t id);
  void grow();
  // Indexes the owner at `at` as the last one of its entity so far.
  void link(std::uint32_t id, std::uint32_t at);

  OwnerVector owners_;
  std::vector<std::uint8_t> taken_;
  std::size_t taken_count_ = 0;
  // Per position, the next position holding an owner of the same entity.
  std::vector<std::uint32_t> next_same_;
  std::vector<Chain> chains_;  // a power of two in size, at most half full
  std::size_t chains_used_ = 0;
  std::uint64_t opens_ = 0;
};

// Where the owners stood the last time they were known to be sorted as a
// return of lent owners sorts them: every owner in the current list of an
// entity the walk has not passed, every owner in the next list of one it
// has. Between two such moments the walk only takes owners and appends
// them, so that a return finds what it must move by looking at what came
// since.
struct SortedOwners {
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
  bool known = false;
  std::size_t walked_to = NONE;  // the store place of the last entity walked past
  std::size_t current_slots = 0;
  std::size_t next_size = 0;
  std::uint64_t opens = 0;
  std::uint64_t removals = 0;
};

struct Walk {
  SpecializedActorTaskScheduler& scheduler;
  entity::EntityManager& store;
  const ActorTaskPassInputs& inputs;
  gameplay_notifications::GameplayNotifications& notifications;
  const SpecializedActorTaskFamilyTable& families;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;  // the current level's, when the walk started
  CurrentList current;
  OwnerVector next{};
  SpecializedActorTaskProductionPass result{};
  // What every family's tick is given from the inputs, built once a pass;
  // each family step starts from a copy.
  FamilyTickContext tick_context{};
  // The level as the pass found it at its start, for `tick_context`.
  PassLevel level{};

  // The entity being visited, and the ids of the store that follow it,
  // worked out when a family first asks for them in this visit.
  std::uint32_t visited_id = 0;
  std::vector<std::uint32_t> remaining_ids{};
  bool remaining_ready = false;
  SortedOwners sorted{};

  std::span<const std::uint32_t> remaining();

  void record(SpecializedActorTaskProductionOutcome&& outcome) { result.outcomes.push_back(std::move(outcome)); }
  // Step 10 for one family owner taken out of the current list, still in its
  // slot there (see `CurrentList::take`).
  void family_step(SpecializedActorTaskOwner& taken);
  // A dying type-47 owner of the opening level's cohort goes on as a common
  // dying owner; false for any other, which ticks as its own family.
  bool convert_type47_dying(SpecializedActorTaskOwner& taken);
  // Notes that the owners stand sorted for a walk at the entity `walked_id`
  // (none: nothing walked yet); a walk whose entity is gone leaves them unknown.
  void note_sorted(std::optional<std::uint32_t> walked_id);
  // After a lending tick that never touched the lent owners: true when each
  // of them already stands where their return would put it, the ticked
  // entity's own dropped when `dropping`, so that nothing has to move.
  bool lent_owners_stand(std::uint32_t ticked_id, bool dropping);
#ifndef NDEBUG
  // Checked builds: holds lent_owners_stand to the return it spares.
  void check_lent_owners_stand(std::uint32_t ticked_id, std::optional<std::uint32_t> dropped);
#endif
  // A copy of the tick context, with the sea level as it stands now.
  FamilyTickContext fresh_tick_context() const;
  // The current level's terrain now, and the fatal stop when it is gone.
  const qel_formats::terrain::TerrainGrid& strict_terrain(const char* message) const;
};

// The part of a family tick's context that the pass's inputs fix, with the
// scheduler's kept storage.
FamilyTickContext tick_context_of(const ActorTaskPassInputs& inputs,
                                  gameplay_notifications::GameplayNotifications& notifications,
                                  const qel_formats::terrain::TerrainGrid* terrain, FamilyTickStorage& storage);

}  // namespace qel_game::specialized_actor_task_production::pass_detail
