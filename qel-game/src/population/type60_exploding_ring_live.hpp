#pragma once

// Exploding rings (entity type 60): the short-lived mark of an explosion or of
// a hard landing in the water. A ring is born whole in one call: the entity
// with its one task, and its record in the world effects' ring list, which
// the world drawing shows. Its scheduler family then runs it down and removes
// both halves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel_game/actors/actor_task_owner.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/world_fx/exploding_ring.hpp"

namespace qel_game::level {
struct LevelState;
}
namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity {
class EntityManager;
}

namespace qel_game::entity::type60_exploding_ring_live {

// Why the ring exists; it rides in the top 16 bits of the packed position.
enum class Type60ConstructionProvenance : std::uint8_t {
  Class49ExplosionTail = 0,  // an actor's exploding death
  HardWaterModerate = 1,
  HardWaterSevere = 2,
};
std::string_view debug_name(Type60ConstructionProvenance provenance);

// The ring model of a provenance: 243, 132, 130.
std::uint16_t ring_model(Type60ConstructionProvenance provenance);

// The argument of the construction: the raw position with the provenance above it.
constexpr std::uint64_t pack_ring_position(RawPosition position, Type60ConstructionProvenance provenance) {
  return position.packed() | std::uint64_t{static_cast<std::uint8_t>(provenance)} << 48;
}

// The ring's half in the world effects: the model to draw, where (x and z in
// [0, 256) world units), the ring's entity and its frame word, which the
// ring's family runs down.
class Type60ExplodingRingRecord final : public world_fx::ExplodingRingRecord {
 public:
  std::uint64_t model = 0;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  std::uint32_t entity_id = 0;
  std::uint16_t frame_word = 0xFFFF;

  std::uint32_t ring_id() const override { return entity_id; }
  std::unique_ptr<world_fx::ExplodingRingRecord> clone() const override {
    return std::make_unique<Type60ExplodingRingRecord>(*this);
  }
};

// The ring record of a list entry, or null for a record of another kind.
const Type60ExplodingRingRecord* ring_record(const world_fx::ExplodingRing& ring);

// The ring's task as the scheduler registers it.
struct Type60ExplodingRingTaskLease {
  ActorLease actor;  // the allocation lease (epoch << 32 | id) and the id
  actor_task_owner::ActorTaskId task_id = 0;
  friend constexpr bool operator==(const Type60ExplodingRingTaskLease&, const Type60ExplodingRingTaskLease&) = default;
};

// How the construction used the world random generator.
struct Type60ConstructorRngDisposition {
  enum class Kind : std::uint8_t { NoDraw, SelectorWord };
  Kind kind = Kind::NoDraw;
  std::uint16_t selector_word = 0;  // SelectorWord: the draw's upper 16 bits
  friend constexpr bool operator==(const Type60ConstructorRngDisposition&,
                                   const Type60ConstructorRngDisposition&) = default;
};

struct Type60ExplodingRingReceipt {
  std::uint16_t frame_word = 0xFFFF;
  Type60ExplodingRingTaskLease lease;
  ActorLease allocation;
  Type60ConstructorRngDisposition rng;
  Type60ConstructionProvenance provenance = Type60ConstructionProvenance::Class49ExplosionTail;
  friend constexpr bool operator==(const Type60ExplodingRingReceipt&, const Type60ExplodingRingReceipt&) = default;
};
std::string debug_text(const Type60ExplodingRingReceipt& receipt);

// Builds a ring at `packed` (x, y, z in bits 0-47, the provenance in 48-63).
// None, with nothing changed, when the store's type table does not reach
// type 60, its type-60 record is not exactly the ring's, or the next entity
// id is already taken; otherwise the ring stands in the store and in the ring
// list, the generator has stepped once, and the next id (and, with native
// allocation, the allocation counter) has moved on. The level record goes to
// the initializer. A ring record whose behaviour row cannot be a ring's, once
// its family accepted it, is a broken condition.
std::optional<Type60ExplodingRingReceipt> construct_type60_exploding_ring_with_allocator(
    EntityManager& manager, std::uint64_t packed, const level::LevelState* level_record, world_fx::WorldFx& world_fx,
    LevelFamilyServices& families = shipped_family_services());

}  // namespace qel_game::entity::type60_exploding_ring_live
