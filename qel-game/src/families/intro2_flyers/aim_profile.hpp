#pragma once

// The emitter profiles of the flyers that shoot: each names the exact
// projectile emitter record (component E) its type must carry, and what a
// flyer's aim runtime starts with. The world's shot drain asks a profile
// whether a flyer's record is the one it was written for.

#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_collision_state.hpp"

namespace qel_game::intro2_flyers {

using entity_collision_state::ProjectileEmitterDescriptor;

// The fields of an emitter record by their offsets in it.
struct FlyerEmitterFields {
  std::uint32_t kind = 0;  // +0
  std::uint32_t a = 0;     // +4
  std::uint16_t w8 = 0, w10 = 0, w12 = 0, w14 = 0, w16 = 0, w18 = 0, w20 = 0;
  std::uint8_t b22 = 0, b23 = 0;
  std::uint32_t c = 0;  // +24
  static FlyerEmitterFields of(const ProjectileEmitterDescriptor& d);
  ProjectileEmitterDescriptor descriptor() const;
  friend constexpr bool operator==(const FlyerEmitterFields&, const FlyerEmitterFields&) = default;
};

struct FlyerEmitterProfile {
  std::uint8_t id = 0;
  std::uint32_t type = 0;
  // The record's values; a field left empty is not tested.
  std::uint32_t kind = 0;
  std::optional<std::uint32_t> a;
  std::uint16_t w8 = 0, w10 = 0, w12 = 0, w14 = 0, w16 = 0, w18 = 0, w20 = 0;
  std::optional<std::uint8_t> b22, b23;
  std::uint32_t c = 0;
  // What the aim runtime starts with: the shots' method and their sound.
  std::uint32_t method = 0;
  std::uint32_t sound = 0;

  // Every tested field of `descriptor` holds the profile's value.
  bool accepts(const ProjectileEmitterDescriptor& descriptor) const;
  // The record the profile names (untested fields 0).
  ProjectileEmitterDescriptor exact_descriptor() const;
};

// The profile of a flyer type that shoots (15, 87, 108, 39, 46, 51), or null.
const FlyerEmitterProfile* flyer_emitter_profile(std::uint32_t type);

// The type shoots and its metadata carries the emitter record its profile accepts.
bool flyer_projectile_descriptor_authenticates(std::uint32_t type,
                                               const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::intro2_flyers
