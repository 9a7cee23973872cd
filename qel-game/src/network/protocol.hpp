#pragma once

// Game records: everything one copy tells its peers about the world travels
// as `GameRecord`s in the game channel's frames. One record type for all of
// them: 22 variants, each with its kind byte (1 to 25), its size word (the
// room a frame must still have before it is packed) and its packed layout;
// all integers little-endian, handles as the handle table makes them.
//
// `read_records` takes a received frame apart again. A frame is outside
// input: the reader stops at the first kind it does not know, at the first
// record that needs more bytes than remain, and at a record that occupies no
// bytes; the records before the stop are kept.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_game/network/framing.hpp"
#include "qel_game/population/network_body.hpp"

namespace qel_game::network::protocol {

using entity::network_body::BodySync;

inline constexpr std::uint8_t LAST_RECORD_KIND = 25;
inline constexpr std::size_t MAX_LINE_BYTES = 250;
inline constexpr std::size_t NAME_INITIALS_BYTES = 6;
inline constexpr std::size_t NAME_TEXT_BYTES = 16;
inline constexpr std::uint32_t UNIT_FACTOR = 0x10000;  // 1.0 in 16.16

// Which optional fields a body sync carries beside those the stored copy
// reads (`network_body::sync_flag`): the entity type, the extras word and
// the carrier.
namespace body_flag {
inline constexpr std::uint16_t ENTITY_TYPE = 1u << 0;
inline constexpr std::uint16_t EXTRAS = 1u << 1;
}  // namespace body_flag

namespace record {
struct Particle {
  std::array<std::uint8_t, 20> bytes{};
  friend bool operator==(const Particle&, const Particle&) = default;
};
struct Burst {
  std::array<std::uint16_t, 6> words{};
  friend bool operator==(const Burst&, const Burst&) = default;
};
// A received terrain-runs record, its own length word included.
struct Terrain {
  std::vector<std::uint8_t> bytes;
  friend bool operator==(const Terrain&, const Terrain&) = default;
};
struct Cell {
  std::uint32_t word = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};
struct CellRequest {
  std::uint32_t word = 0;
  friend bool operator==(const CellRequest&, const CellRequest&) = default;
};
struct StaticDestroyed {
  std::uint32_t word = 0;
  friend bool operator==(const StaticDestroyed&, const StaticDestroyed&) = default;
};
struct Body {
  BodySync sync;
  friend bool operator==(const Body&, const Body&) = default;
};
struct Removed {
  std::uint32_t handle = 0;
  friend bool operator==(const Removed&, const Removed&) = default;
};
struct Damage {
  std::uint32_t handle = 0;
  std::uint16_t amount = 0;
  std::uint16_t kind_slot = 0;
  friend bool operator==(const Damage&, const Damage&) = default;
};
struct Impact {
  std::uint32_t handle = 0;
  std::array<std::uint16_t, 6> deltas{};
  friend bool operator==(const Impact&, const Impact&) = default;
};
struct Resend {
  std::uint32_t handle = 0;
  friend bool operator==(const Resend&, const Resend&) = default;
};
struct LiveList {
  std::vector<std::uint32_t> handles;
  friend bool operator==(const LiveList&, const LiveList&) = default;
};
struct Attach {
  std::uint32_t carrier = 0;
  std::uint32_t body = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const Attach&, const Attach&) = default;
};
struct Release {
  std::uint32_t child = 0;
  std::uint32_t parent = 0;
  friend bool operator==(const Release&, const Release&) = default;
};
struct Dropped {
  std::uint32_t carrier = 0;
  std::uint32_t body = 0;
  std::uint32_t position = 0;  // x in bits 0-15, z in bits 16-31
  friend bool operator==(const Dropped&, const Dropped&) = default;
};
struct ScoreWord {
  std::uint32_t word = 0;
  friend bool operator==(const ScoreWord&, const ScoreWord&) = default;
};
struct KillReport {
  std::uint8_t victim = 0;
  std::uint8_t attacker = 0;
  friend bool operator==(const KillReport&, const KillReport&) = default;
};
struct Scores {
  std::uint32_t limit_winner = 0;
  std::array<std::uint16_t, 24> table{};  // kills, deaths, points of slots 1 to 8
  friend bool operator==(const Scores&, const Scores&) = default;
};
struct NameRequest {
  std::uint32_t slot = 0;
  friend bool operator==(const NameRequest&, const NameRequest&) = default;
};
struct Name {
  std::array<std::uint8_t, NAME_INITIALS_BYTES> initials{};
  std::array<std::uint8_t, NAME_TEXT_BYTES> name{};
  friend bool operator==(const Name&, const Name&) = default;
};
struct Line {
  std::string bytes;
  friend bool operator==(const Line&, const Line&) = default;
};
struct Sound {
  std::uint32_t word = 0;
  std::optional<std::uint32_t> rate;
  std::optional<std::uint32_t> gain;
  friend bool operator==(const Sound&, const Sound&) = default;
};
}  // namespace record

class GameRecord final : public framing::Record {
 public:
  using Value = std::variant<record::Particle, record::Burst, record::Terrain, record::Cell, record::CellRequest,
                             record::StaticDestroyed, record::Body, record::Removed, record::Damage, record::Impact,
                             record::Resend, record::LiveList, record::Attach, record::Release, record::Dropped,
                             record::ScoreWord, record::KillReport, record::Scores, record::NameRequest, record::Name,
                             record::Line, record::Sound>;

  template <class T>
    requires std::is_constructible_v<Value, T&&>
  GameRecord(T&& v) : value(std::forward<T>(v)) {}  // NOLINT: a record converts from any of its variants

  // The variant index + 1; a sound 22 to 25 by the factors it carries.
  std::uint8_t kind() const override;
  std::size_t size_word() const override;
  std::pair<bool, std::size_t> pack(std::span<std::uint8_t> out) const override;

  Value value;
  friend bool operator==(const GameRecord& a, const GameRecord& b) { return a.value == b.value; }
};

// The room kind 1 to 25 asks for; 0 for other kinds.
std::size_t size_word_of(std::uint8_t kind);

// One record of kind `kind` read from the start of `bytes`, with the bytes it
// occupies before padding; none when it needs more than `bytes` holds, or
// occupies nothing.
std::optional<std::pair<GameRecord, std::size_t>> read_record(std::uint8_t kind, std::span<const std::uint8_t> bytes);

// The records of a game-channel frame, in frame order, up to the first that
// does not read.
std::vector<GameRecord> read_records(std::span<const std::uint8_t> frame);
// The same, appended to `out`, whose room is kept from frame to frame.
void read_records_into(std::span<const std::uint8_t> frame, std::vector<GameRecord>& out);

// `text` in a zeroed field of `width` bytes (at least 2), at most width - 1 of
// its bytes, so that at least one zero byte ends it.
std::vector<std::uint8_t> fixed_field(std::string_view text, std::size_t width);

}  // namespace qel_game::network::protocol
