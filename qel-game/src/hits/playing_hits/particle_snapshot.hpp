#pragma once

// The particle host's view of the entities: per entity its velocity and where
// a blob can stick to it, and the entities a particle can hit this frame with
// their collision models. The whole view is built once before the pass; after
// an answer changed a few entities, only their entries are read again.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/hits/playing_particle_host.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_formats/models/variables.hpp"

namespace qel_game::playing_hits {

// The six values the craft's model is given beside its time word, in the
// order its variables 1 to 6 take them: a float, a pair of 16-bit values,
// the displayed weapon value and a second pair.
struct CraftAnimationValues {
  float first = 0.0f;
  std::array<std::uint16_t, 2> second_and_third{};
  std::uint32_t weapon = 0;
  std::array<std::uint16_t, 2> fifth_and_sixth{};
  friend constexpr bool operator==(const CraftAnimationValues&, const CraftAnimationValues&) = default;
};
// The craft's variables: 1 to 6 from `values` (the float clamped to 16 bits
// and truncated toward zero), every other one 0, the time word too.
qel_formats::models::VariableBanks craft_animation_banks(const CraftAnimationValues& values);

// The player craft as a particle target: its attitude, which orients it while
// it keeps no body basis, its animation values, and the model it is hit on
// while it shows none.
struct CraftTarget {
  float pitch = 0.0f;  // radians
  float roll = 0.0f;
  CraftAnimationValues animation{};
  std::optional<std::uint16_t> fallback_model{};
};

world_fx::ParticleVelocityEntry velocity_entry(const entity::Entity& entity);
world_fx::AttachmentAnchor attachment_anchor(const entity::Entity& entity);

// The entity as a particle target, or none when no particle can hit it this
// frame: it is gone, attached as a materialiser, shown by nothing, or has no
// loaded model with a collision radius. An entity whose state bits cannot
// tell whether it takes hits is reported once (`reported` keeps the ids).
std::optional<world_fx::ParticleCollisionTarget> collision_target(const entity::EntityManager& store,
                                                                  const entity::Entity& entity,
                                                                  const resource_cache::ResourceCache& cache,
                                                                  std::set<std::uint32_t>& reported,
                                                                  const CraftTarget* craft = nullptr);

// Lists let go of, to build into again: the two with the most room, since a
// host holds one set while the next is built.
template <class T>
class SpareLists {
 public:
  // The one with the more room, emptied.
  std::vector<T> take() {
    std::vector<T> list = std::exchange(first_.capacity() >= second_.capacity() ? first_ : second_, {});
    list.clear();
    return list;
  }
  // Kept in place of the one with the less room, when it has more.
  void give(std::vector<T>&& old) {
    std::vector<T>& smaller = first_.capacity() < second_.capacity() ? first_ : second_;
    if (old.capacity() > smaller.capacity()) smaller = std::move(old);
  }

 private:
  std::vector<T> first_;
  std::vector<T> second_;
};

// The room a book builds its snapshots in. The main loop keeps it from frame
// to frame, so that a frame whose store has not grown allocates none.
struct ParticleSnapshotStorage {
  // Per store position, the entity's place in the target list.
  std::vector<std::optional<std::uint32_t>> target_index;
  SpareLists<playing_particle_host::ParticleVelocityEntry> velocities;
  SpareLists<playing_particle_host::SnapshotTarget> targets;
  SpareLists<playing_particle_host::AttachmentAnchor> anchors;
  SpareLists<playing_particle_host::SnapshotEntryChange> changes;
  // The ids an answer names, gathered before its entries are read again.
  std::vector<std::uint32_t> ids;
};

// Builds the host's snapshot and remembers where each entity's entries lie in
// it, so that an answer can carry only the entries of the entities it changed.
class ParticleSnapshotBook {
 public:
  // `storage`, when given, holds the room of the books before; the book
  // starts with no snapshot built all the same.
  explicit ParticleSnapshotBook(std::set<std::uint32_t>& reported, ParticleSnapshotStorage* storage = nullptr)
      : reported_(reported), storage_(storage) {
    room().target_index.clear();
  }

  // The player craft's part in the targets; none: the craft is a target like
  // any other entity.
  void set_craft(const std::optional<CraftTarget>& craft) { craft_ = craft; }

  // All three lists, in store order: the targets as snapshot targets, whose
  // details the sweeps work out for the few they reach.
  playing_particle_host::PlayingParticleRefresh full(const entity::EntityManager& store,
                                                     const resource_cache::ResourceCache& cache);
  // The entries of `changed` (their targets too when `targets`), or all three
  // lists when the change cannot be told entry by entry: the store grew, or
  // an entity became or stopped being a target.
  playing_particle_host::PlayingParticleRefresh after_change(const entity::EntityManager& store,
                                                             const resource_cache::ResourceCache& cache,
                                                             std::span<const std::uint32_t> changed, bool targets);
  // Lists a host let go of: the next snapshots are built into their storage.
  void recycle(playing_particle_host::PlayingParticleRefresh&& old);
  // An empty list to gather the ids of an answer in, kept with the book's room.
  std::vector<std::uint32_t>& id_list() {
    room().ids.clear();
    return room().ids;
  }

 private:
  ParticleSnapshotStorage& room() { return storage_ != nullptr ? *storage_ : own_; }

  std::set<std::uint32_t>& reported_;
  ParticleSnapshotStorage* storage_;  // none: the book's own
  ParticleSnapshotStorage own_;
  std::optional<CraftTarget> craft_;
};

}  // namespace qel_game::playing_hits
