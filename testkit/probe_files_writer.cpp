/*
 * Builds JSON text through chained setters that return the writer itself. The two start writers
 * turn each value into JSON at once and store it by index in an OrderedMembers, which joins the
 * stored texts when asked for an object or an array. The scripted keys writer instead appends one
 * finished element per call, so its output keeps call order and duplicates.
 */
#include "testkit/probe_files_writer.hpp"

#include <fmt/format.h>

#include "testkit/json_text.hpp"

namespace testkit {

namespace {

// The position of a name here is the index its setter passes to set(), so reordering this table
// means renumbering the setters. The stored views stay valid because they point at string
// literals.
constexpr std::array<std::string_view, 6> NETWORK_MEMBERS = {"host", "arena", "join", "port", "position", "heading"};
constexpr std::array<std::string_view, 8> START_MEMBERS = {"save",     "level",    "position", "heading",
                                                           "velocity", "attitude", "network",  "closing_scene"};

std::string triple(std::int16_t x, std::int16_t y, std::int16_t z) { return json_numbers({x, y, z}); }

}  // namespace

template <std::size_t N>
std::string OrderedMembers<N>::object_text() const {
  // Members not set are left out, and the rest follow table order whatever order the setters ran
  // in.
  JsonObjectWriter object;
  for (std::size_t i = 0; i < N; ++i)
    if (values_[i]) object.raw(names_[i], *values_[i]);
  return object.str();
}

template <std::size_t N>
std::string OrderedMembers<N>::array_text() const {
  // Trailing unset members are cut, while gaps before the last set one become null. With just
  // level (1) and heading (3) set, count stops at 4 and the items are null, level, null, heading.
  // With nothing set the array is empty.
  std::size_t count = N;
  while (count > 0 && !values_[count - 1]) --count;
  std::vector<std::string> items;
  for (std::size_t i = 0; i < count; ++i) items.push_back(values_[i].value_or("null"));
  return json_array(items);
}

// The member bodies live in this source file, so each size in use must be instantiated here; a
// writer with another member count would fail to link without its own line.
template class OrderedMembers<6>;
template class OrderedMembers<8>;

NetworkStartWriter::NetworkStartWriter() : members_(NETWORK_MEMBERS) {}

NetworkStartWriter& NetworkStartWriter::host(bool host) {
  members_.set(0, host ? "true" : "false");
  return *this;
}

NetworkStartWriter& NetworkStartWriter::arena(std::uint8_t arena) {
  members_.set(1, std::to_string(arena));
  return *this;
}

NetworkStartWriter& NetworkStartWriter::join(std::string_view target) {
  members_.set(2, json_quoted(target));
  return *this;
}

NetworkStartWriter& NetworkStartWriter::port(std::uint16_t port) {
  members_.set(3, std::to_string(port));
  return *this;
}

NetworkStartWriter& NetworkStartWriter::position(std::int16_t x, std::int16_t y, std::int16_t z) {
  members_.set(4, triple(x, y, z));
  return *this;
}

NetworkStartWriter& NetworkStartWriter::heading(std::uint16_t heading) {
  members_.set(5, std::to_string(heading));
  return *this;
}

StartStateWriter::StartStateWriter() : members_(START_MEMBERS) {}

// The text goes in unquoted and unchecked, so it must already be valid JSON, and index must be
// below 8. Setting a member again replaces its text.
StartStateWriter& StartStateWriter::raw(std::size_t index, std::string json) {
  members_.set(index, std::move(json));
  return *this;
}

StartStateWriter& StartStateWriter::save(std::string_view path) { return raw(0, json_quoted(path)); }
StartStateWriter& StartStateWriter::level(std::uint32_t level) { return raw(1, std::to_string(level)); }
StartStateWriter& StartStateWriter::position(std::int16_t x, std::int16_t y, std::int16_t z) {
  return raw(2, triple(x, y, z));
}
StartStateWriter& StartStateWriter::heading(std::uint16_t heading) { return raw(3, std::to_string(heading)); }
StartStateWriter& StartStateWriter::velocity(std::int16_t x, std::int16_t y, std::int16_t z) {
  return raw(4, triple(x, y, z));
}
StartStateWriter& StartStateWriter::attitude(std::int16_t pitch, std::int16_t roll) {
  return raw(5, json_numbers({pitch, roll}));
}
// Takes the network's text as it is now; later changes to that writer do not reach this one.
StartStateWriter& StartStateWriter::network(const NetworkStartWriter& network) { return raw(6, network.text()); }
StartStateWriter& StartStateWriter::closing_scene(std::int16_t x, std::int16_t y, std::int16_t z) {
  return raw(7, triple(x, y, z));
}

ScriptedKeysWriter& ScriptedKeysWriter::member(std::string_view frame_key, std::uint64_t frame, std::string_view name,
                                               bool pressed) {
  // Doubled braces are fmt's escape for literal ones. The name is quoted by json_quoted, but
  // frame_key is inserted as it is, so it must need no escaping.
  elements_.push_back(fmt::format(R"({{"{}": {}, "key": {}, "pressed": {}}})", frame_key, frame, json_quoted(name),
                                  pressed ? "true" : "false"));
  return *this;
}

ScriptedKeysWriter& ScriptedKeysWriter::key(std::uint64_t frame, std::string_view name, bool pressed) {
  return member("frame", frame, name, pressed);
}

ScriptedKeysWriter& ScriptedKeysWriter::key_triple(std::uint64_t frame, std::string_view name, bool pressed) {
  elements_.push_back(fmt::format("[{}, {}, {}]", frame, json_quoted(name), pressed ? "true" : "false"));
  return *this;
}

ScriptedKeysWriter& ScriptedKeysWriter::level_key(std::uint64_t level_frame, std::string_view name, bool pressed) {
  return member("level_frame", level_frame, name, pressed);
}

std::string ScriptedKeysWriter::text() const { return json_array(elements_) + "\n"; }

}  // namespace testkit
