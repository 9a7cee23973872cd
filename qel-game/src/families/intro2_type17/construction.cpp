#include "qel_game/families/intro2_type17/construction.hpp"

#include "qel_game/population/construction.hpp"

namespace qel_game::intro2_type17::construction {

namespace {

struct Intro2Spawn {
  std::uint64_t spawn_index;
  std::uint32_t position_word;  // raw z << 16 | raw x
  std::uint8_t seed;
};
constexpr Intro2Spawn INTRO2_SPAWNS[] = {{4, 0x90008C00u, 4}, {30, 0x8000C100u, 23}};

const Intro2Spawn* intro2_spawn(std::uint64_t spawn_index) {
  for (const Intro2Spawn& s : INTRO2_SPAWNS) {
    if (s.spawn_index == spawn_index) return &s;
  }
  return nullptr;
}

}  // namespace

std::optional<std::uint32_t> intro2_spawn_position_word(std::uint64_t spawn_index) {
  const Intro2Spawn* s = intro2_spawn(spawn_index);
  return s == nullptr ? std::nullopt : std::optional<std::uint32_t>(s->position_word);
}

bool intro2_spawn_position_holds(std::uint64_t spawn_index, std::uint32_t raw_x, std::uint32_t raw_z) {
  const std::optional<std::uint32_t> word = intro2_spawn_position_word(spawn_index);
  return word && *word == (((raw_z & 0xFFFFu) << 16) | (raw_x & 0xFFFFu));
}

std::optional<std::uint8_t> intro2_birth_seed(std::uint64_t spawn_index) {
  const Intro2Spawn* s = intro2_spawn(spawn_index);
  return s == nullptr ? std::nullopt : std::optional<std::uint8_t>(s->seed);
}

std::int32_t draw_target_speed(std::int16_t base, qel_formats::world_random::WorldRandom& random) {
  return entity::randomised_duration(base, static_cast<std::uint8_t>(random.next() >> 24));
}

}  // namespace qel_game::intro2_type17::construction
