#pragma once

// Types 43 and 35: one walking actor model in two variants, driven by an owner
// and a frame of their own. This module holds what every step stands on: the
// two variants' fixed values, the consistency checks, the owner adoptions, the
// birth with its acquiring publication, the reselections back into the one
// behaviour these types know (class 7, "Search And Attack Target") and the
// type-35 standard death.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/scheduler/owners/type43_owner.hpp"

namespace qel_formats::terrain {
struct TerrainGrid;
}

namespace qel_game::native_type43 {

using entity::Entity;
using entity::EntityManager;
using entity_collision_state::EntityTypeRuntimeMetadata;

// What the two variants fix.
struct Type43Variant {
  std::uint32_t entity_type = 0;
  bool type35 = false;
  std::optional<std::uint16_t> descriptor;  // all four descriptor words; none: all absent
  std::uint32_t default_flags = 0;
  std::uint32_t acquiring_flags = 0;  // the effective flags of the acquiring style
  std::uint32_t pursuing_flags = 0;   // of the pursuing style
  std::uint32_t owner_mask = 0;       // the owner test's state bits
  std::uint32_t health = 0;
  std::uint16_t mass = 0;
  std::uint32_t class_word = 0;
  std::int32_t axis_limit = 0;
  bool reselects_while_dying = false;
  std::uint32_t emitter_kind = 0;
  std::uint32_t emitter_word = 0;
};

inline constexpr std::uint16_t TYPE43_DESCRIPTOR = 1185;
inline constexpr Type43Variant TYPE43{43,      false,     TYPE43_DESCRIPTOR, 0x2003B, 0x3B, 0x2003B, 0x80005000, 5000,
                                      1000,    8,         2560,              false,   10,   68};
inline constexpr Type43Variant TYPE35{35,      true,      std::nullopt, 0x201A7, 0x127, 0x20127, 0x80001000, 100000,
                                      1,       2,         7680,         true,    11,    0};

// The variant of a type number, or null for any other type.
const Type43Variant* variant_of_type(std::uint32_t entity_type);
inline const Type43Variant& variant_of(bool type35) { return type35 ? TYPE35 : TYPE43; }

// The two styles of the class-7 behaviour, and the frame address of no style.
inline constexpr std::uint32_t ACQUIRING_FRAME = 0x4C7A50;
inline constexpr std::uint32_t PURSUING_FRAME = 0x4C7A98;
inline constexpr std::uint32_t NO_STYLE_FRAME = 0x4C74F8;
inline constexpr std::uint32_t SEARCH_AND_ATTACK_CLASS = 7;

enum class Type43Error : std::uint8_t { Identity, Metadata, AlreadyPublished, ComponentStorage, Selection, AlternateBehavior };
std::string_view debug_name(Type43Error error);

// Why a mover step stopped.
struct Type43MoverBlock {
  enum class Kind : std::uint8_t { Allocation, Metadata, Runtime, Mover, MoverAdvance, UnexpectedAction };
  Kind kind = Kind::Allocation;
  std::string detail;  // Runtime: the text; Mover, MoverAdvance, UnexpectedAction: what the machine gave
  friend bool operator==(const Type43MoverBlock&, const Type43MoverBlock&) = default;
};

// Why a frame or step stopped.
struct Type43Block {
  enum class Kind : std::uint8_t { Allocation, Graph, Metadata, Constructor, Runtime, Behavior, Mover, Acquisition, Aim };
  Kind kind = Kind::Allocation;
  Type43Error error = Type43Error::Identity;  // Constructor
  std::string_view text;                      // Runtime, Behavior
  std::optional<Type43MoverBlock> mover;      // Mover
  std::string detail;                         // Acquisition, Aim: the block in its debug form

  static Type43Block of(Kind kind) {
    Type43Block b;
    b.kind = kind;
    return b;
  }
  static Type43Block allocation() { return of(Kind::Allocation); }
  static Type43Block graph() { return of(Kind::Graph); }
  static Type43Block metadata() { return of(Kind::Metadata); }
  static Type43Block constructor(Type43Error e) {
    Type43Block b = of(Kind::Constructor);
    b.error = e;
    return b;
  }
  static Type43Block runtime(std::string_view t) {
    Type43Block b = of(Kind::Runtime);
    b.text = t;
    return b;
  }
  static Type43Block behavior(std::string_view t) {
    Type43Block b = of(Kind::Behavior);
    b.text = t;
    return b;
  }
  static Type43Block of_mover(Type43MoverBlock m) {
    Type43Block b = of(Kind::Mover);
    b.mover = std::move(m);
    return b;
  }
  static Type43Block acquisition(std::string d) {
    Type43Block b = of(Kind::Acquisition);
    b.detail = std::move(d);
    return b;
  }
  static Type43Block aim(std::string d) {
    Type43Block b = of(Kind::Aim);
    b.detail = std::move(d);
    return b;
  }
  friend bool operator==(const Type43Block&, const Type43Block&) = default;
};
std::string debug_text(const Type43Block& block);
std::string debug_text(const Type43MoverBlock& block);

// --- checks ---------------------------------------------------------------

// The entity is a consistent type-43 or type-35 actor of its own block.
bool allocation_authenticates(const Entity& e);
// The same, born under the store's current lease.
bool manager_allocation_authenticates(const EntityManager& manager, std::uint32_t id);
bool manager_allocation_authenticates(const EntityManager& manager, const Entity& e);

namespace native {
// The type's metadata row against the variant's stated values.
std::expected<void, Type43Error> authenticate_row_metadata(bool type35, const EntityTypeRuntimeMetadata& metadata);
}  // namespace native

// --- owners ---------------------------------------------------------------

// The owner of a live, consistent actor in its class-7 behaviour.
std::expected<Type43Owner, Type43Block> adopt(const EntityManager& manager, std::uint32_t id);
// The same with its blocked prefix set; or, for an actor whose behaviour and
// tasks are all cleared, an owner of empty slots.
std::expected<Type43Owner, Type43Block> adopt_blocked_prefix(const EntityManager& manager, std::uint32_t id);
// The owner the entity gives now, blocked prefix clear; none when it is no
// longer a consistent class-7 actor.
std::optional<Type43Owner> fresh_owner(const EntityManager& manager, std::uint32_t id);

// --- births ---------------------------------------------------------------

namespace native {

// What the birth reads of the authored record and its construction.
struct Type43BirthInput {
  Entity& entity;
  const EntityTypeRuntimeMetadata& metadata;
  std::uint32_t record_type = 0;
  std::uint64_t spawn_index = 0;
  std::array<std::uint32_t, 4> descriptor_words{};
  std::uint16_t x = 0;
  std::uint16_t z = 0;
  std::array<std::uint16_t, 3> pose{};  // heading and the two attitude words
  std::uint32_t flag_word = 0;
  std::int32_t pre_health_buffer = 0;
  bool plain = true;  // no override record, its three flag bytes 0
  const qel_formats::terrain::TerrainGrid& terrain;
  std::uint64_t allocation = 0;
  std::uint32_t expected_id = 0;
  std::uint32_t surface_bits = 0;
};

struct Type43BirthReceipt {
  const entity_behavior::BehaviorProgram* program = nullptr;
  std::size_t choice_index = 0;
  std::uint16_t draw = 0;
  friend constexpr bool operator==(const Type43BirthReceipt&, const Type43BirthReceipt&) = default;
};

// The class-7 program, which every publication of these types runs.
const entity_behavior::BehaviorProgram& class7_program();

// What the construction path gives a prepared actor of the variant before its
// birth, beyond every ground actor's prepared record: its one behaviour choice
// (class 7) taken, state bit 16 clear, its default flags, its mass and the
// body basis of its authored pose.
void prepare_construction(Entity& e, const Type43Variant& variant, const EntityTypeRuntimeMetadata& metadata);

std::expected<Type43BirthReceipt, Type43Error> publish_authored_type43(const Type43BirthInput& input,
                                                                       qel_formats::world_random::WorldRandom& random);
std::expected<void, Type43Error> authenticate_birth_storage(const Entity& e, bool type35, std::int32_t pre_health_buffer);
// The acquiring pair under a new context. The entity's common axis must be known.
void publish_acquiring(Entity& e, const entity_behavior::BehaviorProgram& program,
                       const entity_behavior::BehaviorContextRuntime& context);

// The class-7 context a reselection gives, nothing written.
std::expected<entity_behavior::BehaviorContextRuntime, Type43Error> reused_class7_context(const Entity& e);
// The reselection a hit asks for: back into the acquiring pair.
std::expected<Type43BirthReceipt, Type43Error> reselect_acquiring(Entity& e, const EntityTypeRuntimeMetadata& metadata,
                                                                  qel_formats::world_random::WorldRandom& random);

// The type-35 standard death: marked dying, back in its acquiring behaviour.
struct Type35DeathOutcome {
  enum class Kind : std::uint8_t { Published, AlreadyTerminal, Blocked };
  Kind kind = Kind::Blocked;
  Type43BirthReceipt receipt{};
  Type43Error error = Type43Error::Identity;
  friend constexpr bool operator==(const Type35DeathOutcome&, const Type35DeathOutcome&) = default;
};
Type35DeathOutcome publish_type35_standard_death(Entity& e, const EntityTypeRuntimeMetadata& metadata);

}  // namespace native

}  // namespace qel_game::native_type43
