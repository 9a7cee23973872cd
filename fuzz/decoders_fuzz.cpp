// The decoders that work on what the readers produced, fed arbitrary bytes.
// The first byte picks the entry point:
//   0  a sprite section (four header bytes, then the payload): every entry
//      decoded as indices and as RGBA, with several palette rows
//   1  a sound table: every global number resolved through a pool of it twice
//   2  a landscape and the radar parameters: height and wave queries, the radar
//      build and a few sea refresh steps
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel_formats/anim_sound.hpp"
#include "qel_formats/sprites.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace {

std::uint32_t u32(std::span<const std::uint8_t> b) {
  return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
}

void sprites(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return;
  // Keep the atlas small enough that every input runs quickly.
  auto atlas = qel_formats::sprites::parse_sprites(u32(bytes) & 0x3ffff, bytes.subspan(4));
  if (!atlas) return;
  using qel_formats::sprites::SpriteAtlas;
  for (const auto& entry : atlas->entries) {
    (void)SpriteAtlas::decode_indices(*atlas, entry);
    for (std::uint32_t row : {0u, 31u, 40u}) {
      (void)SpriteAtlas::palette_row(atlas->entry_data, entry, row);
      (void)SpriteAtlas::decode_sprite_impl(*atlas, entry, row, row == 0);
    }
  }
}

void sounds(std::span<const std::uint8_t> bytes) {
  const auto table = qel_formats::anim_sound::parse_anim_sound(bytes);
  const qel_formats::anim_sound::AnimSoundTable* tables[] = {&table, &table};
  const auto pool = qel_formats::anim_sound::SoundPool::from_tables(tables);
  for (std::uint32_t n = 0; n < pool.size() + 2; ++n) (void)pool.resolve(n);
}

void landscape(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) return;
  const auto params = bytes.first(8);
  const auto cells = bytes.subspan(8);
  qel_game::level::LevelState level;
  level.terrain.emplace();
  auto& grid = *level.terrain;
  grid.header[1] = params[6];
  grid.header[2] = params[7];
  grid.cells.resize(qel_formats::terrain::CELL_COUNT);
  if (!cells.empty())
    for (std::size_t i = 0; i < grid.cells.size() * 3; ++i) grid.cells[i / 3][i % 3] = cells[i % cells.size()];
  level.anim_frames.emplace(params[0]);
  for (std::size_t i = 0; i < level.anim_frames->size(); ++i) (*level.anim_frames)[i].value = (i * 7 + params[1]) % 10;
  level.level_desc.emplace();
  level.level_desc->header[128] = params[2] & 1;

  std::int32_t sum = 0;
  for (std::uint32_t i = 0; i < 512; ++i) {
    const auto x = static_cast<std::uint16_t>(i * 40503u + params[3]);
    const auto z = static_cast<std::uint16_t>(i * 9973u + params[4]);
    const std::int16_t ground = grid.bilinear_height_raw(x, z);
    sum += qel_formats::terrain::wave_surface_raw(x, z, i * 0x01000193u, grid.sea_level(), ground);
    sum += static_cast<std::int32_t>(grid.height_at(static_cast<float>(x) / 7.0f - 300.0f, static_cast<float>(z)));
  }
  (void)sum;

  qel_game::level::LevelState system3;
  system3.system_id = 3;
  // A small radius: the build stamps one cone per station.
  const std::uint32_t radius = params[2] >> 4u;
  system3.fixup_data = qel_formats::system::FixupTable{{0, 0, params[3], params[4], params[5], radius}};
  std::vector<qel_game::level::LevelState> preload;
  preload.push_back(std::move(system3));
  qel_game::resource_cache::ResourceCache cache(std::move(preload));
  cache.append_level(std::move(level));
  qel_formats::world_random::WorldRandom random{u32(params)};
  (void)cache.initialize_level_terrain_radar(random);
  cache.level_terrain()->header[1] ^= 1;
  for (int i = 0; i < 4; ++i) (void)cache.advance_radar_sea_refresh(random);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      sprites(bytes);
      break;
    case 1:
      sounds(bytes);
      break;
    default:
      landscape(bytes);
  }
  return 0;
}
