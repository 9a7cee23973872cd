#pragma once

// The working factory (entity types 66, 82 and 125) as its publication
// leaves it: the allocation record, the live production block and the
// working-factory graph; the identity test every operation of the family runs
// first; the scheduler's owner view; the reselection of the working-factory
// behaviour and the health step after a level's entities are loaded.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_formats/levels.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/factory_production/factory_production_owner.hpp"
#include "qel_game/scheduler/owners/intro2_type66_owner.hpp"

namespace qel_game::intro2_type66 {

inline constexpr std::uint32_t WORKING_FACTORY_PROGRAM = 39;
inline constexpr std::uint32_t WORKING_STYLE = 0x4C9558;
inline constexpr std::uint32_t DORMANT_STYLE = 0x4C7468;
inline constexpr std::uint32_t UNSET_STYLE = 0x4C74F8;  // how a context without a style reads
inline constexpr std::int32_t FRESH_HEALTH = 99999;
inline constexpr std::uint32_t SUB_M_KIND = 8;
inline constexpr std::uint32_t SUB_M_IDENTITY_WORD = 33'555'204;  // header bytes 04 03 00 02
inline constexpr std::uint32_t SUB_M_IDENTITY_HALF = 1;           // and 01 00

bool is_working_factory_type(std::uint32_t type);

// The state bits the family's steps read.
namespace factory_bit {
inline constexpr std::uint32_t REMOTE = 1u << 31;       // owned by a peer
inline constexpr std::uint32_t DEAD = 1u << 14;         // the dying selector; effective: terminal
inline constexpr std::uint32_t WRECK_SELECTOR = 1u << 13;  // the second model form
inline constexpr std::uint32_t UNATTACHED = 1u << 12;
}  // namespace factory_bit

using FactoryHealth = entity_collision_state::RetailRuntimeValue<std::uint32_t>;

enum class Intro2Type66Error : std::uint8_t { Identity, Metadata, Config, ComponentStorage, AlreadyPublished, Selection };
std::string_view debug_name(Intro2Type66Error error);

// The refusal of a death: where it stopped, whether part of it was committed,
// and what it asked for before it stopped.
struct Intro2Type66DeathBlock {
  std::string_view phase{};
  bool committed_prefix = false;
  bool presentation_requested = false;
  bool terrain_changed = false;
  friend constexpr bool operator==(const Intro2Type66DeathBlock&, const Intro2Type66DeathBlock&) = default;
};

// The refusal of every live step of the family.
struct Intro2Type66Block {
  enum class Kind : std::uint8_t {
    Death,
    Allocation,
    Graph,
    Metadata,
    Runtime,
    StagedEffect,
    OwnerAdmission,
    UnsupportedProduction
  };
  Kind kind = Kind::Allocation;
  std::string_view message{};  // Runtime
  Intro2Type66DeathBlock death{};
  std::string staged_effect{};  // the interpreter's error
  factory_production_owner::FactoryProductionOwnerAdmissionError admission{};
  std::uint8_t phase = 0;  // UnsupportedProduction: the owner or production phase

  static Intro2Type66Block of(Kind kind) {
    Intro2Type66Block block;
    block.kind = kind;
    return block;
  }
  static Intro2Type66Block runtime(std::string_view message) {
    Intro2Type66Block block = of(Kind::Runtime);
    block.message = message;
    return block;
  }
  static Intro2Type66Block of_death(const Intro2Type66DeathBlock& death) {
    Intro2Type66Block block = of(Kind::Death);
    block.death = death;
    return block;
  }
  static Intro2Type66Block unsupported(std::uint8_t phase) {
    Intro2Type66Block block = of(Kind::UnsupportedProduction);
    block.phase = phase;
    return block;
  }
  friend bool operator==(const Intro2Type66Block&, const Intro2Type66Block&) = default;
};
std::string debug_text(const Intro2Type66Block& block);

struct WorkingFactorySelection {
  std::uint32_t program = WORKING_FACTORY_PROGRAM;
  std::uint16_t selection_word = 0;
  friend constexpr bool operator==(const WorkingFactorySelection&, const WorkingFactorySelection&) = default;
};

// The metadata is the retail working-factory record, with the type's own
// model words and class word.
std::expected<void, Intro2Type66Error> authenticate_metadata(std::uint32_t type,
                                                             const entity::EntityTypeRuntimeMetadata& metadata);

// Publishes a freshly constructed factory; nothing is written unless every
// check passes.
std::expected<WorkingFactorySelection, Intro2Type66Error> publish_working_factory(
    entity::Entity& entity, std::uint64_t allocation_identity, std::uint32_t entity_id,
    const entity::EntityTypeRuntimeMetadata& metadata, const qel_formats::levels::EntitySpawn& spawn,
    const qel_formats::terrain::TerrainGrid& terrain, qel_formats::world_random::WorldRandom& random);

// The family's identity test: the allocation record and the live production
// block still describe the entity.
bool intro2_type66_allocation_authenticates(const entity::Entity& entity);

// Installs `context` and the working-factory graph under `owner_identity`.
void publish_working_factory_graph(entity::Entity& entity, const entity_behavior::BehaviorContextRuntime& context,
                                   std::uint64_t owner_identity);

std::expected<WorkingFactorySelection, Intro2Type66Error> reselect_working_factory(
    entity::Entity& entity, qel_formats::world_random::WorldRandom& random);

// The owner of the store's factory `id`, or why there is none.
std::expected<Intro2Type66Owner, Intro2Type66Block> adopt(const entity::EntityManager& manager, std::uint32_t id);
// The same owner, marked pending.
std::expected<Intro2Type66Owner, Intro2Type66Block> adopt_blocked_prefix(const entity::EntityManager& manager,
                                                                         std::uint32_t id);

// After a level is loaded: an untouched type-66 factory starts at health 1.
std::expected<void, Intro2Type66Error> apply_intro2_type66_post_load_health(entity::Entity& entity);

// The entity's behaviour context, when it holds one.
const entity_behavior::BehaviorContextRuntime* context_of(const entity::Entity& entity);
// The style identity of a context (a context without a style reads as the unset style).
std::uint32_t style_of(const entity_behavior::BehaviorContextRuntime& context);

// Sets `bits` the way every family does: default gains them, effective keeps
// what the old default allowed and gains them.
void set_state_bits(entity::RetailStateWord& word, std::uint32_t bits);

// A factory standing on its ground: its world step sets it with the snap.
inline constexpr std::uint32_t FACTORY_ON_GROUND_BIT = 0x800000;

}  // namespace qel_game::intro2_type66
