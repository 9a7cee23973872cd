#pragma once

// Component D, terrain following: a ground actor steers toward its target
// and away from bad ground. Each frame the frame machine's caller, asked for
// `InvokeSubD`, gathers the frame's evidence with the actor's
// `Type9SubDFrameOwner` (the target's bearing in the body frame and, for
// steering that asks for it, the classes of the terrain at up to four probe
// points around the actor and, when steep ground or water lies ahead, three
// terrain heights), then `apply_type9_sub_d`
// turns it into the actor's yaw rate and the frame's yaw step, which the
// caller subtracts from the heading word and answers the machine with.
//
// Probe classes are kept in a small per-actor cache: a window of 8 × 8
// terrain cells that follows the actor, one 4-bit entry (class + 1, 0 for not
// yet classified) per cell, with one row cleared every eighth request so that
// the cache forgets what changed on the ground.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/families/common/wander_near_location.hpp"

namespace qel_game::common_mover::sub_d {

using entity_collision_state::SubDSteeringDescriptor;
using hover::Q31Axis;
using qel_formats::terrain::TerrainGrid;
using wander_near_location::RawPositionWords;

// An actor's steering state: its yaw rate and the last frame's yaw step.
struct Type9SubDRuntime {
  std::int32_t yaw_rate_raw = 0;
  std::int16_t last_yaw_step_raw = 0;
  friend constexpr bool operator==(const Type9SubDRuntime&, const Type9SubDRuntime&) = default;
};

// Where the cache's window stands. A fresh owner waits in one of the
// first-query resets (which construction made it), which its first classified
// request resolves to `Known`; an `Unresolved` owner never classifies.
struct GenericSubDClassifierOrigin {
  enum class Kind : std::uint8_t {
    Unresolved = 0,
    NativeFirstQueryReset = 1,
    FreshLevel1FirstQueryReset = 2,
    Intro2Type9FirstQueryReset = 3,
    Intro2Type16FirstQueryReset = 4,
    Intro2Type58FirstQueryReset = 5,
    Intro2Type94FirstQueryReset = 6,
    Intro2Type53FirstQueryReset = 7,
    Intro2Type26FirstQueryReset = 8,
    Intro2Type47FirstQueryReset = 9,
    Level1Type47FirstQueryReset = 10,
    Type17FirstQueryReset = 11,
    Type8FirstQueryReset = 12,
    Known = 13,
  };
  Kind kind = Kind::Unresolved;
  std::uint8_t x_cell = 0;  // Known: the window's origin cell
  std::uint8_t z_cell = 0;

  static constexpr GenericSubDClassifierOrigin known(std::uint8_t x_cell, std::uint8_t z_cell) {
    return {Kind::Known, x_cell, z_cell};
  }
  constexpr bool first_query_reset() const { return kind != Kind::Unresolved && kind != Kind::Known; }
  friend constexpr bool operator==(const GenericSubDClassifierOrigin&, const GenericSubDClassifierOrigin&) = default;
};

// A column and row offset inside the window, each 0 to 7.
struct ClassifierCell {
  std::uint8_t column = 0;
  std::uint8_t row = 0;
  friend constexpr bool operator==(const ClassifierCell&, const ClassifierCell&) = default;
};

struct GenericSubDClassifierCache {
  // Row j holds the entries of row offset j: entry i (column offset i) at bits 4i to 4i+3.
  std::array<std::uint32_t, 8> rows{};
  std::uint8_t stagger_counter = 0;  // counts requests; every eighth clears one row
  GenericSubDClassifierOrigin origin{};

  // Moves the window so that it holds cell (x_cell, z_cell) and returns the
  // cell's offsets in it; none while the origin is `Unresolved`. A move of
  // 15 cells or more (or to lower cells by 8 or more) starts afresh at the cell.
  std::optional<ClassifierCell> move_window_to_include(std::uint8_t x_cell, std::uint8_t z_cell);

  std::uint8_t entry(ClassifierCell cell) const { return (rows[cell.row] >> (4 * cell.column)) & 0xf; }
  void set_entry(ClassifierCell cell, std::uint8_t value);
  // One request's stagger: the counter advances, and every eighth value clears row (counter / 8) mod 8.
  void stagger();

  friend constexpr bool operator==(const GenericSubDClassifierCache&, const GenericSubDClassifierCache&) = default;
};

// The evidence of one frame.
struct Type9SubDFrameEvidence {
  // 0 evidence present; 1 no target projection formed; 2 refused (a
  // classifier-free request for steering that classifies).
  std::uint16_t projection_state = 0;
  std::int16_t bearing_raw = 0;  // the target's lateral bearing, ±32767 when behind
  // 0 classified, 1 heights unresolved, 2 classifier-free, 3 classifier cache unresolved.
  std::uint16_t kind = 0;
  // At the front probe on the minus-lateral side, at the actor, at the front
  // probe on the plus-lateral side; worked out only when the classes call
  // for a turn by the heights (steep ground or water ahead, nothing worse
  // behind), 0 otherwise.
  std::array<std::int16_t, 3> probe_heights_raw{};
  // c1 front minus-lateral, c2 half front, c3 front plus-lateral, c4 half behind.
  std::array<std::uint16_t, 4> probe_classes{};
  friend constexpr bool operator==(const Type9SubDFrameEvidence&, const Type9SubDFrameEvidence&) = default;
};

namespace evidence_kind {
inline constexpr std::uint16_t CLASSIFIED = 0;
inline constexpr std::uint16_t HEIGHTS_UNRESOLVED = 1;
inline constexpr std::uint16_t CLASSIFIER_FREE = 2;
inline constexpr std::uint16_t CACHE_UNRESOLVED = 3;
}  // namespace evidence_kind

struct Type9SubDFrameOwner {
  GenericSubDClassifierCache cache{};

  // The frame's evidence toward `target_raw`. `probe_scale` is the actor's
  // drive scale: at -1 the probes lie behind the actor, which then backs up.
  // The owner's cache changes only with a classified request (the
  // classifier-free path only staggers it).
  Type9SubDFrameEvidence evidence_for_frame_with_descriptor(const SubDSteeringDescriptor& descriptor,
                                                            const TerrainGrid& terrain,
                                                            const RawPositionWords& actor_raw,
                                                            const RawPositionWords& target_raw,
                                                            const Q31Axis& lateral_axis, const Q31Axis& forward_axis,
                                                            std::int32_t probe_scale);
  // The classifier-free evidence alone; `refused` (the steering classifies)
  // gives projection state 2 and changes nothing.
  Type9SubDFrameEvidence evidence_for_classifier_free_frame(bool refused, const RawPositionWords& actor_raw,
                                                            const RawPositionWords& target_raw,
                                                            const Q31Axis& lateral_axis, const Q31Axis& forward_axis);

  friend constexpr bool operator==(const Type9SubDFrameOwner&, const Type9SubDFrameOwner&) = default;
};

struct Type9SubDOutcome {
  enum class Code : std::uint8_t {
    Applied = 0,
    UnsupportedDescriptor = 1,
    UnresolvedTargetProjection = 2,
    UnresolvedClassifierCache = 3,
    ClassifierEvidenceMismatch = 4,
    UnresolvedTerrainHeights = 5,
  };
  Code code = Code::Applied;
  std::int16_t yaw_step_raw = 0;  // Applied

  static constexpr Type9SubDOutcome applied(std::int16_t step) { return {Code::Applied, step}; }
  static constexpr Type9SubDOutcome of(Code code) { return {code, 0}; }
  friend constexpr bool operator==(const Type9SubDOutcome&, const Type9SubDOutcome&) = default;
};

// Whether the descriptor is one of the steering shapes of the game's data
// (the only ones whose probes and divisors this steering was made for).
bool known_sub_d_descriptor(const SubDSteeringDescriptor& descriptor);

// One frame of steering: decays the yaw rate, turns it toward the bearing
// and, for classifying steering, away from bad ground; the yaw step is
// `time_micros` / 4 × rate / 2^15. The runtime is written only when the
// outcome is `Applied`. Callers pass the frame's `elapsed_micros` twice.
Type9SubDOutcome apply_type9_sub_d(const SubDSteeringDescriptor& descriptor, Type9SubDRuntime& runtime,
                                   const Type9SubDFrameEvidence& evidence, std::uint32_t elapsed_micros,
                                   std::uint32_t time_micros);

// The direction from `from_raw` to `to_raw` in the frame of `basis` (three
// Q31 axes): its components along the first and second axis, as i16. A
// direction behind (negative along the third axis) pins the first to ±32767.
std::array<std::int16_t, 2> target_body_projection_raw(const RawPositionWords& from_raw, const RawPositionWords& to_raw,
                                                       const std::array<Q31Axis, 3>& basis);

// Terrain classes: 0 plain, 1 and 2 two kinds of marked cell, 4 steep, 5
// water nearby, 6 near sea level (3 never occurs). `classifier_flags` picks
// which tests run: 0x20 sea level, 0x10 steepness, 0x02 water, 0x01 and 0x04
// the cell's marks.
std::uint16_t classify_terrain(const TerrainGrid& terrain, std::uint16_t x_raw, std::uint16_t z_raw,
                               std::uint8_t classifier_flags);

// The owner a person or worker is born with, for the birth's (type, stagger
// seed) pairs of the opening world; none for any other pair.
std::optional<Type9SubDFrameOwner> intro2_type9_first_query_owner_for_birth(std::uint32_t entity_type,
                                                                            std::uint8_t seed);

}  // namespace qel_game::common_mover::sub_d
