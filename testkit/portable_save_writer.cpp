/*
 * Collects a save's values and turns them into one line of JSON when text() is called. Names and
 * the level number are held as finished JSON, so text() inserts them raw; quoting them again there
 * would spoil them. Setters overwrite, so the last call for a value wins.
 */
#include "testkit/portable_save_writer.hpp"

namespace testkit {

PortableSaveWriter& PortableSaveWriter::level(std::uint32_t id, std::string_view name) {
  level_id_ = std::to_string(id);
  level_name_ = json_quoted(name);
  return *this;
}

// Position, health and the rest are kept but no longer written. No setter brings the player back.
PortableSaveWriter& PortableSaveWriter::no_player() {
  player_ = Player::Absent;
  return *this;
}

PortableSaveWriter& PortableSaveWriter::null_player() {
  player_ = Player::Null;
  return *this;
}

PortableSaveWriter& PortableSaveWriter::position(std::int16_t x, std::int16_t y, std::int16_t z) {
  position_ = {x, y, z};
  return *this;
}

PortableSaveWriter& PortableSaveWriter::velocity(std::int16_t x, std::int16_t y, std::int16_t z) {
  velocity_ = {x, y, z};
  return *this;
}

PortableSaveWriter& PortableSaveWriter::attitude(std::uint16_t heading, std::uint16_t roll, std::uint16_t pitch) {
  attitude_ = {heading, roll, pitch};
  return *this;
}

PortableSaveWriter& PortableSaveWriter::health(std::int32_t health) {
  health_ = health;
  return *this;
}

// Changes nothing in the writer, so it can be called again after further setters. An absent player
// matches neither test below and leaves no member.
std::string PortableSaveWriter::text() const {
  JsonObjectWriter save;
  save.raw("timestamp", timestamp_);
  if (!source_.empty()) save.raw("source", source_);
  save.raw("level_id", level_id_).raw("level_name", level_name_);
  if (player_ == Player::Null) save.null("player");
  if (player_ == Player::Given) {
    JsonObjectWriter player;
    player.raw("position_raw", json_numbers({position_[0], position_[1], position_[2]}))
        .raw("velocity_raw", json_numbers({velocity_[0], velocity_[1], velocity_[2]}))
        .number("heading_raw", attitude_[0])
        .number("roll_raw", attitude_[1])
        .number("pitch_raw", attitude_[2])
        .number("health_raw", health_);
    save.raw("player", player.str());
  }
  return save.str() + "\n";
}

}  // namespace testkit
