#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// Section 13: the 208-byte header, the spawn pointer table, the spawn records,
// their item lists and blocks, then the campaign records. The writer fills the
// name, the counts and every offset.
class LevelDescWriter {
 public:
  struct Spawn {
    std::array<std::uint8_t, 68> record{};  // offsets 0x3c and 0x40 are filled in
    std::optional<std::vector<std::array<std::uint8_t, 28>>> items;
    std::array<std::uint8_t, 24> items_head{};  // count and item offset are filled in
    std::optional<std::array<std::uint8_t, 88>> block;

    Spawn& u16_at(std::size_t offset, std::uint16_t v);
    Spawn& u32_at(std::size_t offset, std::uint32_t v);
    Spawn& entity_type(std::uint32_t type) { return u32_at(0x04, type); }
    Spawn& model(std::uint32_t number) { return u32_at(0x10, number); }  // 0: the type's own model
    // The fields the level construction reads, at the places it reads them.
    Spawn& spawn_index(std::uint64_t index);
    Spawn& models(const std::array<std::uint32_t, 4>& overrides);
    Spawn& position(std::uint16_t x, std::int16_t y, std::uint16_t z);
    Spawn& pose(std::uint16_t heading, std::uint16_t pitch, std::uint16_t roll);
    Spawn& initializer_word(std::uint32_t v) { return u32_at(0x2c, v); }
    Spawn& variant_word(std::uint32_t v) { return u32_at(0x30, v); }
    Spawn& subtype(std::uint8_t v);
    Spawn& override_flags(const std::array<std::uint8_t, 3>& flags);
  };

  explicit LevelDescWriter(std::string name) : name_(std::move(name)) {}

  LevelDescWriter& header_u32(std::size_t offset, std::uint32_t v);
  LevelDescWriter& name_bytes(std::vector<std::uint8_t> bytes);  // the 64-byte field as given
  // The companion overlay selector at 0x88: 1 to 6 name overlays 6 to 11.
  LevelDescWriter& companion(std::uint32_t selector) { return header_u32(0x88, selector); }
  // The four weather words at 0x8c.
  LevelDescWriter& weather(const std::array<std::uint32_t, 4>& words);
  // The word at 128 that turns on the radar's sea policy.
  LevelDescWriter& sea_policy(std::uint32_t word) { return header_u32(0x80, word); }
  // The drawing settings at 0x48 to 0x5b: terrain sprite base, draw depth, world
  // style, sky colour index and sky model.
  LevelDescWriter& draw_settings(std::uint32_t sprite_base, std::uint32_t draw_depth, std::uint32_t world_style,
                                 std::uint16_t sky_colour, std::uint16_t sky_model);
  // The eight ground-response selector words at 0xa8.
  LevelDescWriter& selectors(const std::array<std::uint32_t, 8>& words);
  // The sea and wind settings: wave mode, two wave words, three amplitudes and
  // two switches (the second makes surfaces follow the waves).
  LevelDescWriter& sea(std::uint32_t wave_mode, const std::array<std::uint32_t, 2>& wave_words,
                       const std::array<std::uint16_t, 3>& amplitudes, const std::array<std::uint32_t, 2>& switches);
  LevelDescWriter& spawn(Spawn s) {
    spawns_.push_back(std::move(s));
    return *this;
  }
  LevelDescWriter& campaign_record(std::array<std::uint8_t, 32> r) {
    campaign_.push_back(r);
    return *this;
  }

  SectionBytes section() const;

 private:
  std::string name_;
  std::optional<std::vector<std::uint8_t>> name_bytes_;
  std::array<std::uint8_t, 208> header_{};
  std::vector<Spawn> spawns_;
  std::vector<std::array<std::uint8_t, 32>> campaign_;
};

// A campaign record that is a route: from a marker of `subtype` to
// `destination_world`, arriving at raw (x, y, z); match values 2 match any cell.
std::array<std::uint8_t, 32> campaign_route(std::uint32_t destination_world, std::array<std::uint16_t, 3> arrival,
                                            std::uint8_t subtype, std::uint8_t match_a = 2, std::uint8_t match_b = 2);
// A campaign record of the given flags word (bit 7: not a route) and destination.
std::array<std::uint8_t, 32> campaign_record(std::uint32_t flags, std::uint32_t destination_world = 0);

}  // namespace testkit
