#pragma once

// Portable save slots (slot_<n>.json): an object of the summary's members
// and the player's raw state.
//
//   PortableSaveWriter().level(14, "Second").health(500).text()
//
// By default a save that loads: level 13, a player at rest with health 1000.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "testkit/json_text.hpp"

namespace testkit {

class PortableSaveWriter {
 public:
  PortableSaveWriter& timestamp(std::string_view text) { return set(timestamp_, json_quoted(text)); }
  // "portable" or "native_compatibility_preview"; left out unless given.
  PortableSaveWriter& source(std::string_view text) { return set(source_, json_quoted(text)); }
  PortableSaveWriter& level(std::uint32_t id, std::string_view name);
  // No "player" member at all, or "player": null.
  PortableSaveWriter& no_player();
  PortableSaveWriter& null_player();

  PortableSaveWriter& position(std::int16_t x, std::int16_t y, std::int16_t z);
  PortableSaveWriter& velocity(std::int16_t x, std::int16_t y, std::int16_t z);
  PortableSaveWriter& attitude(std::uint16_t heading, std::uint16_t roll, std::uint16_t pitch);
  PortableSaveWriter& health(std::int32_t health);

  std::string text() const;

 private:
  PortableSaveWriter& set(std::string& member, std::string json) {
    member = std::move(json);
    return *this;
  }

  std::string timestamp_ = json_quoted("2000-01-01 12:00:00");
  std::string source_;
  std::string level_id_ = "13";
  std::string level_name_ = json_quoted("Fuzz");
  enum class Player { Given, Absent, Null } player_ = Player::Given;
  std::array<std::int16_t, 3> position_{};
  std::array<std::int16_t, 3> velocity_{};
  std::array<std::uint16_t, 3> attitude_{};  // heading, roll, pitch
  std::int32_t health_ = 1000;
};

}  // namespace testkit
