#pragma once

// A power-up's kind is drawn when it is published: one row of its type's
// weighted behaviour table, picked with the world random generator, whose
// behaviour program then initializes the power-up.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_initializer.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::native_type61 {

inline constexpr std::string_view SELECTOR = "Type61 selector";
inline constexpr std::string_view EMPTY_SELECTOR = "Type61 empty selector";
inline constexpr std::string_view AUTHORED_IDENTITY = "Type61 native construction identity";

// The surface bits a publication carries over from the power-up's birth place.
inline constexpr std::uint32_t SURFACE_BITS = 0x600000;

// The chosen row's index. The generator steps once whenever the rows pass
// their checks (more than 8 rows, or a kind outside 1, 2 and 5 to 13, fail
// before it): only rows of kind 1 carry weight, and the roll is taken over at
// most 0x7FFF of it.
std::expected<std::size_t, std::string> choose_power_up_row(std::span<const entity_behavior::BehaviorChoice> rows,
                                                            qel_formats::world_random::WorldRandom& random);

// Draws the power-up's row and initializes it from the row's program: its
// initial behaviour, behaviour context and state word, whose surface bits
// are those of `flags`. Nothing is changed on an error.
std::expected<void, std::string> publish_power_up(entity::Entity& power_up,
                                                  std::span<const entity_behavior::BehaviorChoice> rows,
                                                  const entity_initializer::EntityInitializerInput& initializer,
                                                  std::uint32_t flags, qel_formats::world_random::WorldRandom& random);

// A power-up the level's authored world places, prepared from its record
// and not yet in the store.
struct AuthoredPowerUp {
  entity::Entity& entity;
  const entity_collision_state::EntityTypeRuntimeMetadata& metadata;
  std::uint32_t record_type = 0;   // the authored record's entity type
  std::uint8_t record_subtype = 0;  // the record's subtype byte: the power-up's kind
  std::uint64_t stamp = 0;          // the store's allocation epoch above the id
  std::uint32_t entity_id = 0;
  std::uint32_t flags = 0;  // the surface bits it is born with
  entity_initializer::EntityInitializerInput initializer;
  std::uint64_t spawn_index = 0;  // the authored record's index in its level
};

// Publishes an authored power-up: the record, the level-one power-up type
// and a fresh, idle entity must agree ("Type61 native construction
// identity"), then its row is drawn as for every power-up. The published
// power-up carries the record's kind as its payload (a trophy is kind 63 of
// amount 0, the world's own), its lease, and its publication record: placed
// by the level from the authored record's spawn index.
std::expected<void, std::string> publish_authored_power_up(const AuthoredPowerUp& authored,
                                                           qel_formats::world_random::WorldRandom& random);

// Whether the entity is a live, published power-up of the level-one type
// (its type-flag word 64) whose record names it: one the level placed still
// stands on the spawn record it keeps, any other was placed by none.
bool published_power_up_describes(const entity::Entity& e);

// The same for the store's entity `entity_id`, whose record must also carry
// the store's current lease of it.
bool allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id);

}  // namespace qel_game::native_type61
