#pragma once

// Flyer births: a blank flyer body built by a construction path becomes a
// living flyer. The birth proves the body and its type metadata are a fresh
// flyer, writes its flight runtime, chooses its first behaviour by weighted
// draw, publishes that behaviour's tasks, writes its birth record, prepares
// its aim runtime and body basis, and hands back the flyer's own body and its
// adoption by the scheduler. A refused birth leaves the body as it found it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>

#include "qel_formats/world_random.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"

namespace qel_game::intro2_flyers::birth {

// The kind byte of a birth without an authored spawn.
inline constexpr std::uint8_t NO_AUTHORED_SPAWN_KIND = 14;

struct NativeFlyerBirthRequest {
  std::uint64_t allocation_lease = 0;  // (store epoch << 32) | id
  std::uint32_t entity_id = 0;
  entity::Entity& entity;
  const ecs::EntityTypeRuntimeMetadata& metadata;
  std::optional<std::uint64_t> authored_spawn_index;
  std::uint32_t authored_word = 0;
  std::uint16_t authored_half = 0;
  std::array<std::uint8_t, 32> spawn_bytes{};
  std::uint8_t sequence = 0;
  std::uint8_t kind = NO_AUTHORED_SPAWN_KIND;
  std::uint8_t further_byte = 0;
};

std::expected<void, Intro2FlyerPublicationError> authenticate_native_flyer_metadata(
    std::uint32_t type, const ecs::EntityTypeRuntimeMetadata& metadata);
// `body`: what the entity carries of a flyer already (none for a blank body).
std::expected<void, Intro2FlyerPublicationError> authenticate_native_flyer_body(
    const entity::Entity& entity, const FlyerBody* body, std::uint32_t entity_id,
    const ecs::EntityTypeRuntimeMetadata& metadata, std::optional<std::uint64_t> authored_index);

struct NativeFlyerBorn {
  FlyerBody body;
  FlyerAdoption adoption;
};

// The birth of a natively built flyer. `birth_counter` is the world's 8-bit
// count of births without an authored spawn.
std::expected<NativeFlyerBorn, Intro2FlyerPublicationError> publish_native_flyer(
    const NativeFlyerBirthRequest& request, qel_formats::world_random::WorldRandom& random,
    std::uint8_t& birth_counter);

// One of the opening scene's two flyers born: its spawn, its type and its own body.
struct OpeningFlyerBorn {
  std::uint64_t spawn_index = 0;
  std::uint32_t type = 0;
  FlyerBody body;
};

// The fresh flight runtime of a newborn flyer after the draw `r`.
FlyerSubGState fresh_flyer_sub_g(const ecs::SubGDescriptor& table, std::uint32_t r);

// The flight oscillators a born flyer's mover starts with, as its fresh
// flight runtime holds them: the phases its type's table gives, the cue
// latch set, the wings at rest.
sub_g_runtime::SubGOscillatorState fresh_flyer_oscillators(const FlyerSubGState& g);

}  // namespace qel_game::intro2_flyers::birth

namespace qel_game::intro2_flyers {

// The birth of one of the opening scene's two authored flyers (spawn 44, a
// type-15 flyer at raw (0xBD00, 0x7E00); spawn 46, type 87 at (0xB900,
// 0x1300)), which the scheduler adopts afterwards. A refusal leaves the
// entity as it was.
std::expected<birth::OpeningFlyerBorn, Intro2FlyerPublicationError> publish_intro2_flyer(
    entity::Entity& entity, const ecs::EntityTypeRuntimeMetadata& metadata,
    qel_formats::world_random::WorldRandom& random);

}  // namespace qel_game::intro2_flyers
