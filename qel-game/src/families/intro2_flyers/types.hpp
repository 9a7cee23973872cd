#pragma once

// The eight entity types the flyer code flies, and what each type's metadata
// must hold for it: the model descriptor words, the mover's components, rate
// pair, steering and flight table of component G, the alternate model, the
// choice header (chase range and its four bytes) and the behaviour classes
// its choices may name. Types 46 (the player craft) and 51 (a peer's craft)
// are craft that only some checks admit.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/entity_types.hpp"

namespace qel_game::intro2_flyers {

inline constexpr std::uint32_t PLAYER_CRAFT_TYPE = entity::entity_type::PLAYER_CRAFT;
inline constexpr std::uint32_t PEER_CRAFT_TYPE = entity::entity_type::PEER_CRAFT;
inline constexpr std::uint32_t TYPE14 = 14;
inline constexpr std::uint32_t TYPE41 = 41;

// The flight tables of component G a type's flight descriptor must equal.
enum class FlyerSubGTable : std::uint8_t { Type14, Type15, Type39, Type41, Craft, Type87, Type108 };

struct FlyerTypeRow {
  std::uint32_t type = 0;
  std::array<std::uint16_t, 4> descriptor_words{};
  std::int32_t steering_divisor = 0;
  FlyerSubGTable sub_g_table = FlyerSubGTable::Craft;
  // Components A to O, in order.
  std::array<bool, 15> components{};
  // The rate pair of component B, when the type has one.
  std::optional<std::pair<std::int32_t, std::int32_t>> rate_pair;
  std::optional<std::uint16_t> alternate_model;  // only type 39's
  std::uint32_t chase_range_raw = 0;
  std::array<std::uint8_t, 4> header_bytes{};
  std::array<std::uint32_t, 4> allowed_classes{};
  std::size_t allowed_class_count = 0;

  std::span<const std::uint32_t> classes() const { return {allowed_classes.data(), allowed_class_count}; }
  bool is_craft() const { return type == PLAYER_CRAFT_TYPE || type == PEER_CRAFT_TYPE; }
  // The four header bytes as the metadata's word holds them (little-endian).
  std::uint32_t header_word() const;
};

// The type's row, or null for a type the flyer code does not fly.
const FlyerTypeRow* flyer_type_row(std::uint32_t type);

// The constructor sound a flyer of the type carries: the drone, sound 11, for
// types 15, 87 and 108; none for the others.
inline constexpr std::uint16_t FLYER_DRONE_SOUND = 11;
constexpr std::optional<std::uint16_t> flyer_constructor_sound(std::uint32_t type) {
  if (type == 15 || type == 87 || type == 108) return FLYER_DRONE_SOUND;
  return std::nullopt;
}
std::span<const FlyerTypeRow> flyer_type_rows();

// The type's component topology, steering descriptor and flight table as its
// metadata must hold them.
entity_collision_state::CommonMoverComponentTopology flyer_topology(const FlyerTypeRow& row);
entity_collision_state::SubDSteeringDescriptor flyer_steering(const FlyerTypeRow& row);
// The tables are laid out once: the reference stands for the program's life.
const entity_collision_state::SubGDescriptor& flyer_sub_g_descriptor(FlyerSubGTable table);
// Words 0 and the signed low half of word 3 of a flight table: the first
// runtime word and the base target speed.
std::int32_t sub_g_table_word(const entity_collision_state::SubGDescriptor& table, std::size_t word);
std::int16_t sub_g_base_target_speed(const entity_collision_state::SubGDescriptor& table);

}  // namespace qel_game::intro2_flyers
