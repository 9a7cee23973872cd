/*
 * Holds a fixed table of six flyer types' emitter values and compares a packed seven-word emitter
 * record with them. A record is unpacked into named fields by FlyerEmitterFields::of, tested field
 * by field in accepts, and packed again by descriptor, which undoes the unpacking bit for bit. The
 * lookup by type returns a pointer into the table, so it stays valid for the whole run and nobody
 * frees it.
 */
#include "qel_game/families/intro2_flyers/aim_profile.hpp"

#include <algorithm>
#include <iterator>

namespace qel_game::intro2_flyers {

namespace {

constexpr std::uint32_t FLYER_CRAFT_EMITTER_C = 0x04030201;

// In each row the sound equals w16, and the method equals kind except for type 46, where kind is
// 18 and the method is 1. That row also leaves a, b22 and b23 empty, so records of that type may
// differ in them.
const FlyerEmitterProfile FLYER_EMITTER_PROFILES[] = {
    {0, 15, 30, 600000, 256, 4000, 0, 2560, 70, 0, 0, std::uint8_t{0}, std::uint8_t{0}, 0, 30, 70},
    {1, 87, 20, 600000, 256, 4000, 0, 2560, 92, 0, 0, std::uint8_t{0}, std::uint8_t{0}, 0, 20, 92},
    {2, 108, 24, 400000, 256, 4000, 0, 3072, 105, 0, 0, std::uint8_t{0}, std::uint8_t{0}, 0, 24, 105},
    {3, 39, 20, 2000000, 256, 4000, 512, 2560, 105, 0, 0, std::uint8_t{0}, std::uint8_t{0}, 0, 20, 105},
    {4, 46, 18, std::nullopt, 0, 5000, 0, 5120, 88, 18, 20, std::nullopt, std::nullopt, FLYER_CRAFT_EMITTER_C, 1, 88},
    {5, 51, 0, 75000, 0, 0, 0, 0, 0, 0, 0, std::uint8_t{0}, std::uint8_t{1}, FLYER_CRAFT_EMITTER_C, 0, 0},
};

std::uint16_t emitter_half(std::uint32_t word, int high) { return static_cast<std::uint16_t>(word >> (16 * high)); }

}  // namespace

FlyerEmitterFields FlyerEmitterFields::of(const ProjectileEmitterDescriptor& d) {
  const auto& w = d.words;
  return {.kind = w[0],
          .a = w[1],
          .w8 = emitter_half(w[2], 0),
          .w10 = emitter_half(w[2], 1),
          .w12 = emitter_half(w[3], 0),
          .w14 = emitter_half(w[3], 1),
          .w16 = emitter_half(w[4], 0),
          .w18 = emitter_half(w[4], 1),
          .w20 = emitter_half(w[5], 0),
          .b22 = static_cast<std::uint8_t>(w[5] >> 16),
          .b23 = static_cast<std::uint8_t>(w[5] >> 24),
          .c = w[6]};
}

ProjectileEmitterDescriptor FlyerEmitterFields::descriptor() const {
  // Widening to 32 bits before the shift keeps a high half of 0x8000 or more out of the sign bit
  // of an int. With w8 256 and w10 4000 the word is 0x0FA00100.
  const auto pair = [](std::uint16_t lo, std::uint16_t hi) { return std::uint32_t{lo} | std::uint32_t{hi} << 16; };
  return {{kind, a, pair(w8, w10), pair(w12, w14), pair(w16, w18),
           std::uint32_t{w20} | std::uint32_t{b22} << 16 | std::uint32_t{b23} << 24, c}};
}

bool FlyerEmitterProfile::accepts(const ProjectileEmitterDescriptor& descriptor) const {
  const FlyerEmitterFields f = FlyerEmitterFields::of(descriptor);
  return f.kind == kind && (!a || f.a == *a) && f.w8 == w8 && f.w10 == w10 && f.w12 == w12 && f.w14 == w14 &&
         f.w16 == w16 && f.w18 == w18 && f.w20 == w20 && (!b22 || f.b22 == *b22) && (!b23 || f.b23 == *b23) &&
         f.c == c;
}

ProjectileEmitterDescriptor FlyerEmitterProfile::exact_descriptor() const {
  return FlyerEmitterFields{.kind = kind,
                            .a = a.value_or(0),
                            .w8 = w8,
                            .w10 = w10,
                            .w12 = w12,
                            .w14 = w14,
                            .w16 = w16,
                            .w18 = w18,
                            .w20 = w20,
                            .b22 = b22.value_or(0),
                            .b23 = b23.value_or(0),
                            .c = c}
      .descriptor();
}

const FlyerEmitterProfile* flyer_emitter_profile(std::uint32_t type) {
  const auto* p = std::ranges::find(FLYER_EMITTER_PROFILES, type, &FlyerEmitterProfile::type);
  return p == std::end(FLYER_EMITTER_PROFILES) ? nullptr : p;
}

bool flyer_projectile_descriptor_authenticates(std::uint32_t type,
                                               const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  const FlyerEmitterProfile* profile = flyer_emitter_profile(type);
  const auto* known = metadata.projectile_emitter.known_value();
  // The tests run left to right: the emitter must be known, then present, before the record may be
  // read.
  return profile != nullptr && known != nullptr && known->has_value() && profile->accepts(**known);
}

}  // namespace qel_game::intro2_flyers
