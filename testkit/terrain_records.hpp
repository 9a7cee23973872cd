#pragma once

// Cache records for the terrain and water frame tests: a level record with the
// sections the frames read (sprites, fog gradient, descriptor, terrain), built
// with the test kit's writers.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qel_formats/levels.hpp"
#include "qel_formats/sprites.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "testkit/levels_writer.hpp"
#include "testkit/sprites_writer.hpp"
#include "testkit/terrain_art.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_game::terrain_render::test_records {

using resource_cache::CacheLayer;
using resource_cache::CacheLayerKind;

inline qel_formats::sprites::SpriteAtlas atlas(const testkit::SpritesWriter& writer) {
  const testkit::SectionBytes section = writer.section();
  auto parsed = qel_formats::sprites::parse_sprites(section.header, section.payload);
  EXPECT_TRUE(parsed) << parsed.error().to_string();
  return parsed ? std::move(*parsed) : qel_formats::sprites::SpriteAtlas{};
}

// An atlas of the 130 terrain sprites of `art`.
inline qel_formats::sprites::SpriteAtlas art_atlas(const testkit::TerrainArt& art) {
  testkit::SpritesWriter writer(static_cast<std::uint32_t>(2048 * art.atlas_rows()));
  art.add_to(writer, 0);
  return atlas(writer);
}

inline qel_formats::levels::LevelDescriptor descriptor(std::uint32_t sprite_base, std::uint32_t draw_depth,
                                                       std::uint16_t sky_colour = 0) {
  auto parsed = qel_formats::levels::parse_level_descriptor(
      testkit::LevelDescWriter("Level").draw_settings(sprite_base, draw_depth, 0, sky_colour, 0).section().payload);
  EXPECT_TRUE(parsed);
  return parsed ? std::move(*parsed) : qel_formats::levels::LevelDescriptor{};
}

inline std::vector<std::uint32_t> fog_gradient() {
  const auto words = testkit::TerrainArt::fog_gradient();
  return {words.begin(), words.end()};
}

// A level record with the art's sprites, its fog gradient and a descriptor
// naming the art's sprite base and draw depth 32.
inline CacheLayer level_record(const testkit::TerrainArt& art) {
  CacheLayer layer;
  layer.kind = CacheLayerKind::Level;
  layer.level.name = "level";
  layer.level.sprites = art_atlas(art);
  layer.level.fog_gradient = fog_gradient();
  layer.level.level_desc = descriptor(art.sprite_base, 32);
  return layer;
}

// A record of system overlay `id` with a colour palette of `raw` colours (the
// 8-bit channels each raw colour's 5-bit ones × 8).
inline CacheLayer system_record(std::uint32_t id, std::optional<std::vector<std::uint16_t>> raw) {
  CacheLayer layer;
  layer.level.name = "system";
  layer.level.system_id = id;
  if (raw) {
    layer.level.color_palettes.emplace();
    for (std::uint16_t c : *raw) {
      layer.level.color_palettes->push_back({c, static_cast<std::uint8_t>((c >> 10 & 31) * 8),
                                             static_cast<std::uint8_t>((c >> 5 & 31) * 8),
                                             static_cast<std::uint8_t>((c & 31) * 8), 0});
    }
  }
  return layer;
}

// Flat ground at height step 1 with the sea's word (8 fraction bits) as given.
inline qel_formats::terrain::TerrainGrid sea_terrain(std::int32_t sea_word) {
  testkit::TerrainSpec blueprint;
  for (std::size_t i = 0; i < 4; ++i)
    blueprint.header[i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(sea_word) >> (8 * i));
  for (auto& cell : blueprint.cells) cell = {1, 0, 0};
  return qel_formats::terrain::TerrainGrid{blueprint.cells, blueprint.header};
}

}  // namespace qel_game::terrain_render::test_records
