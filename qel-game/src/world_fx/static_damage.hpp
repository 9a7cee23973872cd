#pragma once

// Damage to the static objects that stand on the terrain's object cells
// (buildings, trees, installations), each of a static kind from 0 to 31.
//
// When a hit or an explosion reaches one, the static damage decision works
// out whether it breaks: the packet filtered through the kind's damage
// profile is its severity, and below the kind's hit points a roll of the
// world random generator decides. A broken object either burns at once or
// starts the kind's burn program: a short list of timed nodes (particles,
// explosion bundles, sounds, a terrain burn, a final radial blast) that plays
// out over the following frames.
//
// `StaticDamageScheduler` holds the running programs in a first-in-first-out
// queue, at most one per cell, and advances them once a frame in node
// batches. Each frame: `begin_advance`, then `next_node_batch` until it
// answers none; the frame carries each batch's actions out and confirms it
// with `complete_node_batch`. A program started during a frame's pass first
// runs in the next frame. Breaking that protocol is a fatal stop.
//
// Cell keys hold the cell x in the low byte and the cell z in the high byte.

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/hits/radial_damage.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::static_damage {

using damage::DamagePacket;
using damage::DamageProfile;

inline constexpr std::size_t STATIC_KIND_COUNT = 32;

// --- the admitted static catalogue ----------------------------------------------

// A static kind's damage row: its profile, the hit points from which a break
// is certain, and its burn program (0: the object burns at once).
struct AdmittedStaticRow {
  DamageProfile profile;
  std::uint32_t hit_points = 0;
  std::uint32_t program = 0;
  friend constexpr bool operator==(const AdmittedStaticRow&, const AdmittedStaticRow&) = default;
};

// The row of `kind`; none from kind 32 on, and for a row whose program is
// not one admitted with its profile or is not well formed (every row of the
// game's table answers).
std::optional<AdmittedStaticRow> admitted_static_catalog(std::uint32_t kind);

// The damage profiles of the catalogue, by the first release's identities
// (0x4C9BB0 and ten more); none for any other identity.
std::optional<DamageProfile> static_damage_profile(std::uint32_t identity);

// The program a fireball on the ground starts; no kind's row names it.
inline constexpr std::uint32_t FIREBALL_GROUND_PROGRAM = 0x4C98F8;

// One node of a burn program: it runs once `delay_us` have accumulated.
struct StaticProgramNode {
  std::uint32_t delay_us = 0;
  std::uint32_t node_type = 0;
  std::uint32_t node_kind = 0;
  friend constexpr bool operator==(const StaticProgramNode&, const StaticProgramNode&) = default;
};

// The nodes of a program; empty for an identity that names none.
std::span<const StaticProgramNode> static_program_nodes(std::uint32_t program);

// The radial blasts the programs end with, by identity (0x4C9878, 0x4C9898,
// 0x4C98B8); none for any other identity.
std::optional<radial_damage::RadialDamageTemplate> static_radial_template(std::uint32_t identity);

// A node as the scheduler reads it.
namespace static_record {
struct End {
  friend constexpr bool operator==(End, End) = default;
};
struct RequireStatic {
  std::uint32_t value = 0;
  friend constexpr bool operator==(const RequireStatic&, const RequireStatic&) = default;
};
// Height fractions of the object's collision radius R: 0 → R / 4, 1 → R / 2,
// 2 → R × 3 / 4, 3 → the entry's own origin.
struct Particle {
  std::uint8_t height_fraction = 0;
  friend constexpr bool operator==(const Particle&, const Particle&) = default;
};
struct ExplosionBundle {
  std::uint8_t height_fraction = 0;
  friend constexpr bool operator==(const ExplosionBundle&, const ExplosionBundle&) = default;
};
struct ParticleBurst {
  std::uint8_t height_fraction = 0;
  friend constexpr bool operator==(const ParticleBurst&, const ParticleBurst&) = default;
};
struct Sound {
  std::uint16_t sound = 0;
  friend constexpr bool operator==(const Sound&, const Sound&) = default;
};
struct TerrainBurn {
  friend constexpr bool operator==(TerrainBurn, TerrainBurn) = default;
};
struct Proximity {
  std::uint32_t radius = 0;
  friend constexpr bool operator==(const Proximity&, const Proximity&) = default;
};
struct GroundMark {
  std::uint32_t value = 0;
  friend constexpr bool operator==(const GroundMark&, const GroundMark&) = default;
};
struct Radial {
  std::uint32_t template_identity = 0;
  friend constexpr bool operator==(const Radial&, const Radial&) = default;
};
struct Scatter {
  friend constexpr bool operator==(Scatter, Scatter) = default;
};
struct Invalid {
  friend constexpr bool operator==(Invalid, Invalid) = default;
};
}  // namespace static_record

using AdmittedStaticRecord =
    std::variant<static_record::End, static_record::RequireStatic, static_record::Particle,
                 static_record::ExplosionBundle, static_record::ParticleBurst, static_record::Sound,
                 static_record::TerrainBurn, static_record::Proximity, static_record::GroundMark,
                 static_record::Radial, static_record::Scatter, static_record::Invalid>;

AdmittedStaticRecord decode_admitted_static_record(std::uint32_t node_type, std::uint32_t node_kind);

// --- the decision -----------------------------------------------------------------

// The static object at a cell, as the decision and the burn programs read it.
struct StaticDamageTargetState {
  std::uint32_t kind_index = 0;            // the static kind, the row of the catalogue
  std::uint16_t collision_radius_raw = 0;  // of the model the cell's variant shows; also the object's height
  std::uint16_t effect_extent_raw = 0;     // the same model's extent word
  std::uint8_t terrain_type = 0;           // bit 3: burned
  std::uint8_t terrain_height_byte = 0;    // signed; × 32 the ground height
  friend constexpr bool operator==(const StaticDamageTargetState&, const StaticDamageTargetState&) = default;
};

struct StaticDamageTarget {
  StaticDamageTargetState state;
  std::uint16_t cell = 0;
  friend constexpr bool operator==(const StaticDamageTarget&, const StaticDamageTarget&) = default;
};

// The chance roll of a severity below the hit points.
struct StaticDamageChanceSample {
  std::uint16_t cutoff = 0;
  std::uint16_t roll = 0;
  friend constexpr bool operator==(const StaticDamageChanceSample&, const StaticDamageChanceSample&) = default;
};

// What the decision came to; `sample` is absent where no roll was made.
namespace static_outcome {
struct UnsupportedKind {
  std::uint32_t kind_index = 0;
  friend constexpr bool operator==(const UnsupportedKind&, const UnsupportedKind&) = default;
};
struct NoDamage {
  std::int32_t severity_raw = 0;
  friend constexpr bool operator==(const NoDamage&, const NoDamage&) = default;
};
// The row has no program: the caller burns the cell.
struct ImmediateBurn {
  std::uint16_t cell = 0;
  std::int32_t severity_raw = 0;
  std::optional<StaticDamageChanceSample> sample;
  friend constexpr bool operator==(const ImmediateBurn&, const ImmediateBurn&) = default;
};
struct ChanceRejected {
  std::int32_t severity_raw = 0;
  StaticDamageChanceSample sample;
  friend constexpr bool operator==(const ChanceRejected&, const ChanceRejected&) = default;
};
// The cell is already burned.
struct BurnedIgnored {
  std::int32_t severity_raw = 0;
  std::optional<StaticDamageChanceSample> sample;
  friend constexpr bool operator==(const BurnedIgnored&, const BurnedIgnored&) = default;
};
// A burned cell of kind 10: the caller applies the kind-10 transition.
struct BurnedKind10Transition {
  std::uint16_t cell = 0;
  std::int32_t severity_raw = 0;
  std::optional<StaticDamageChanceSample> sample;
  friend constexpr bool operator==(const BurnedKind10Transition&, const BurnedKind10Transition&) = default;
};
// A program was due but the cell already has one.
struct Duplicate {
  std::int32_t severity_raw = 0;
  std::optional<StaticDamageChanceSample> sample;
  friend constexpr bool operator==(const Duplicate&, const Duplicate&) = default;
};
struct Started {
  std::int32_t severity_raw = 0;
  std::optional<StaticDamageChanceSample> sample;
  friend constexpr bool operator==(const Started&, const Started&) = default;
};
}  // namespace static_outcome

using StaticDamageOutcome =
    std::variant<static_outcome::UnsupportedKind, static_outcome::NoDamage, static_outcome::ImmediateBurn,
                 static_outcome::ChanceRejected, static_outcome::BurnedIgnored, static_outcome::BurnedKind10Transition,
                 static_outcome::Duplicate, static_outcome::Started>;
// `Started { severity_raw: 400, sample: None }`, ...
std::string describe(const StaticDamageOutcome& outcome);

// --- node batches -----------------------------------------------------------------

// What a batch asks the frame to do. Positions are packed raw positions (x in
// bits 0-15, y 16-31, z 32-47).
namespace static_action {
struct Particle {
  std::uint64_t position = 0;
  friend constexpr bool operator==(const Particle&, const Particle&) = default;
};
struct ExplosionBundle {
  std::uint64_t position = 0;
  std::uint16_t effect_extent_raw = 0;
  friend constexpr bool operator==(const ExplosionBundle&, const ExplosionBundle&) = default;
};
struct Scatter {
  std::uint64_t position = 0;
  friend constexpr bool operator==(const Scatter&, const Scatter&) = default;
};
struct ParticleBurst {
  std::uint64_t position = 0;
  friend constexpr bool operator==(const ParticleBurst&, const ParticleBurst&) = default;
};
// At the cell: x = cell x × 256 + 128, y its ground height, z = cell z × 256.
struct Sound {
  std::uint16_t sound = 0;
  std::uint64_t position = 0;
  std::uint32_t first_factor = 0x10000;  // 16.16
  std::uint32_t second_factor = 0x10000;
  friend constexpr bool operator==(const Sound&, const Sound&) = default;
};
struct Proximity {
  std::uint64_t position = 0;
  std::uint32_t radius = 0;
  friend constexpr bool operator==(const Proximity&, const Proximity&) = default;
};
struct TerrainBurn {
  std::uint16_t cell = 0;
  friend constexpr bool operator==(const TerrainBurn&, const TerrainBurn&) = default;
};
struct GroundMark {
  std::uint16_t cell = 0;
  std::uint32_t value = 0;
  friend constexpr bool operator==(const GroundMark&, const GroundMark&) = default;
};
struct Radial {
  std::uint16_t cell = 0;
  std::uint64_t position = 0;
  std::uint32_t template_identity = 0;
  friend constexpr bool operator==(const Radial&, const Radial&) = default;
};
}  // namespace static_action

using StaticNodeAction =
    std::variant<static_action::Particle, static_action::ExplosionBundle, static_action::Scatter,
                 static_action::ParticleBurst, static_action::Sound, static_action::Proximity,
                 static_action::TerrainBurn, static_action::GroundMark, static_action::Radial>;

struct StaticNodeBatch {
  std::vector<StaticNodeAction> actions;  // in node order
  std::uint64_t token = 0;                // for complete_node_batch
  std::uint16_t cell = 0;
  friend bool operator==(const StaticNodeBatch&, const StaticNodeBatch&) = default;
};

// One queued program.
struct StaticProgramEntry {
  std::optional<std::uint64_t> origin;  // a 48-bit raw position; programs started here carry none
  std::uint64_t sequence = 0;
  std::uint64_t node_index = 0;  // the next node to run
  std::uint32_t carried_us = 0;  // time accumulated and not yet spent
  std::uint32_t requires_static = 0;
  std::uint32_t program = 0;
  std::uint16_t cell = 0;
  friend constexpr bool operator==(const StaticProgramEntry&, const StaticProgramEntry&) = default;
};

class StaticDamageScheduler {
 public:
  // The decision for a hit of `packet` on `target`, drawing the chance roll
  // from `random`; a due program is started here. A packet channel outside
  // 0 to 6 is a fatal stop.
  StaticDamageOutcome submit_hit(const StaticDamageTarget& target, const DamagePacket& packet,
                                 qel_formats::world_random::WorldRandom& random);
  // The same for a single amount: channel 1 of a packet whose channel-0 part is 0.
  StaticDamageOutcome submit_hit(const StaticDamageTarget& target, std::int32_t amount,
                                 qel_formats::world_random::WorldRandom& random);

  // Queues `program` for the cell; false, and nothing changed, when the cell
  // already has one, queued or out in a batch.
  bool start_program(std::uint16_t cell, std::uint32_t program);
  void submit_fireball_ground_program(std::uint16_t cell);

  // Network play notes the cells programs start on, in a list that starts empty.
  void set_network_starts();
  void note_network_start(std::uint16_t cell);
  const std::optional<std::vector<std::uint16_t>>& network_starts() const { return network_starts_; }
  // The cells noted since the last call; the list stays as it was, present and empty or absent.
  std::vector<std::uint16_t> take_network_starts() {
    return network_starts_ ? std::exchange(*network_starts_, {}) : std::vector<std::uint16_t>{};
  }

  // The frame's pass.
  void begin_advance(std::uint32_t elapsed_us);
  std::optional<StaticNodeBatch> next_node_batch(const resource_cache::ResourceCache& cache);
  void complete_node_batch(std::uint64_t token);

  // The queued programs in queue order (the one out in a batch not among them).
  std::vector<StaticProgramEntry> queued() const;
  // Whether the cell has a program, queued or out in a batch.
  bool holds_program(std::uint16_t cell) const { return held_cells_.test(cell); }

 private:
  struct Slot {
    StaticProgramEntry entry;
    bool present = true;  // false: out in a batch, or ended
  };
  struct Snapshot {
    std::uint64_t end_sequence = 0;  // programs from this sequence on were queued during the pass
    std::size_t cursor = 0;
    std::uint32_t elapsed_us = 0;
  };
  struct Active {
    StaticProgramEntry entry;
    std::size_t position = 0;
    bool finished = false;
  };

  void put_back(std::size_t position, const StaticProgramEntry& entry);

  std::vector<Slot> queue_;  // in sequence order, which is the order they were queued
  std::bitset<65536> held_cells_;
  std::optional<std::vector<std::uint16_t>> network_starts_;
  std::optional<Snapshot> snapshot_;
  std::optional<Active> active_;
  std::uint64_t sequence_counter_ = 0;
};

// The raw position of a program's effect at height fraction 0, 1 or 2 of
// the object at `cell` (collision radius R): x = cell x × 256 + 128, y =
// ground + R / 4, R / 2 or R × 3 / 4, z = cell z × 256 - R / 4 (16-bit
// wrapping), the ground being the terrain height byte × 32.
std::uint64_t static_effect_position_raw(std::uint16_t cell, const StaticDamageTargetState& target,
                                         std::uint8_t fraction);

}  // namespace qel_game::static_damage
