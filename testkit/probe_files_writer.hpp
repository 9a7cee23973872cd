#pragma once

// The JSON files a probe run reads: its start state (--start) and its
// scripted keys (--input-replay).
//
//   StartStateWriter().level(13).position(1, 2, 3).heading(100).text()
//   ScriptedKeysWriter().key(5, "Return", true).key_triple(6, "Return", false).text()
//
// A start state is written as an object of the members given, or with
// array_text() as the array of its members in their table's order (save,
// level, position, heading, velocity, attitude, network, closing_scene), null
// where one was not given.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit {

// Members in a fixed order, each JSON text once given.
template <std::size_t N>
class OrderedMembers {
 public:
  explicit OrderedMembers(const std::array<std::string_view, N>& names) : names_(names) {}

  void set(std::size_t index, std::string json) { values_[index] = std::move(json); }
  std::string object_text() const;
  std::string array_text() const;

 private:
  std::array<std::string_view, N> names_;
  std::array<std::optional<std::string>, N> values_{};
};

class NetworkStartWriter {
 public:
  NetworkStartWriter();

  NetworkStartWriter& host(bool host);
  NetworkStartWriter& arena(std::uint8_t arena);
  NetworkStartWriter& join(std::string_view target);
  NetworkStartWriter& port(std::uint16_t port);
  NetworkStartWriter& position(std::int16_t x, std::int16_t y, std::int16_t z);
  NetworkStartWriter& heading(std::uint16_t heading);

  std::string text() const { return members_.object_text(); }
  std::string array_text() const { return members_.array_text(); }

 private:
  OrderedMembers<6> members_;
};

class StartStateWriter {
 public:
  StartStateWriter();

  StartStateWriter& save(std::string_view path);
  StartStateWriter& level(std::uint32_t level);
  StartStateWriter& position(std::int16_t x, std::int16_t y, std::int16_t z);
  StartStateWriter& heading(std::uint16_t heading);
  StartStateWriter& velocity(std::int16_t x, std::int16_t y, std::int16_t z);
  StartStateWriter& attitude(std::int16_t pitch, std::int16_t roll);
  StartStateWriter& network(const NetworkStartWriter& network);
  StartStateWriter& closing_scene(std::int16_t x, std::int16_t y, std::int16_t z);
  // Any member as JSON text, by its place in the table (0 save ... 7 closing_scene).
  StartStateWriter& raw(std::size_t index, std::string json);

  std::string text() const { return members_.object_text() + "\n"; }
  std::string array_text() const { return members_.array_text() + "\n"; }

 private:
  OrderedMembers<8> members_;
};

class ScriptedKeysWriter {
 public:
  // {"frame": f, "key": name, "pressed": p}
  ScriptedKeysWriter& key(std::uint64_t frame, std::string_view name, bool pressed);
  // [f, name, p]
  ScriptedKeysWriter& key_triple(std::uint64_t frame, std::string_view name, bool pressed);
  // {"level_frame": f, "key": name, "pressed": p}
  ScriptedKeysWriter& level_key(std::uint64_t level_frame, std::string_view name, bool pressed);

  std::string text() const;

 private:
  ScriptedKeysWriter& member(std::string_view frame_key, std::uint64_t frame, std::string_view name, bool pressed);

  std::vector<std::string> elements_;
};

}  // namespace testkit
