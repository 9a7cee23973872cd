/*
 * Turns hits on static objects into damage decisions and plays the resulting burn programs over
 * later frames. A hit finds its admitted row by kind, becomes a severity through the row's damage
 * profile, and passes to decide_static_damage, which may roll a chance and queue a program. Each
 * frame the scheduler walks its queue, spends the elapsed time on the due nodes and hands out
 * their actions one batch at a time. The bit set of held cells ties both halves together: a cell
 * is marked when its program is queued and freed when that program ends. The constant tables are
 * checked and decoded once, then shared.
 */
#include "qel_game/world_fx/static_damage.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/static_damage_decision.hpp"
#include "qel_game/world_fx/static_damage_live.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::static_damage {

namespace fm = qel_formats::fixed_math;
namespace stb = static_terrain_burn;

namespace {

// Looked up by linear search on the identity. Index i of the thresholds and of the multipliers
// belongs to damage channel i.
struct NamedProfile {
  std::uint32_t identity = 0;
  DamageProfile profile;
};

// clang-format off
constexpr NamedProfile STATIC_DAMAGE_PROFILES[] = {
    {0x4C9BB0, {{0, 4000, 4000, 4000, 4000, 0, 0}, {0, 256, 256, 256, 256, 0, 0}}},
    {0x4C9BE8, {{0, 4000, 2000, 0, 6000, 0, 0}, {0, 256, 64, 512, 256, 0, 0}}},
    {0x4C9C20, {{0, 4000, 2000, 0, 3000, 0, 0}, {0, 256, 64, 512, 256, 0, 0}}},
    {0x4C9C58, {{0, 4000, 4000, 4000, 4000, 0, 0}, {0, 256, 256, 256, 256, 0, 0}}},
    {0x4C9C90, {{0, 4000, 1000, 500, 2000, 0, 0}, {0, 512, 512, 512, 128, 0, 0}}},
    {0x4C9CC8, {{0, 6000, 3000, 5000, 1000, 0, 0}, {0, 256, 256, 64, 128, 0, 0}}},
    {0x4C9D00, {{0, 3000, 3000, 500, 1000, 0, 0}, {0, 256, 256, 512, 128, 0, 0}}},
    {0x4C9D38, {{0, 4000, 2000, 2000, 1000, 0, 0}, {0, 256, 256, 256, 128, 0, 0}}},
    {0x4C9D70, {{0, 6000, 2500, 5000, 3000, 0, 0}, {0, 256, 256, 64, 128, 0, 0}}},
    {0x4C9DA8, {{0, 20000, 20000, 10000, 20000, 0, 0}, {0, 256, 64, 512, 128, 0, 0}}},
    {0x4C9DE0, {{0, 4000, 500, 0, 0, 0, 0}, {0, 256, 512, 1024, 0, 0, 0}}},
};

// A ground mark due at once, then the end. Neither node needs an object, so this program also runs
// on a cell where none stands.
constexpr StaticProgramNode FIREBALL_GROUND_NODES[] = {{0, 11, 1}, {0, 0, 0}};
// Each node is a delay, a type and a kind, and the delay counts from the node before it. Here
// three nodes run at 0, the next two at 500000 us, and the terrain burn and the radial blast
// together at 600000 us.
constexpr StaticProgramNode PROGRAM_4C9918[] = {
    {0, 1, 1}, {0, 4, 18}, {0, 8, 68}, {500000, 3, 18}, {0, 8, 90}, {100000, 10, 0}, {0, 12, 0x4C9898}, {0, 0, 0}};
constexpr StaticProgramNode PROGRAM_4C9978[] = {{0, 4, 18}, {0, 8, 90}, {500000, 10, 0}, {0, 0, 0}};
// The delays add up to effects at 0, 500000, 1000000 and 1500000 us, the first proximity node at
// 2000000 us, and the second one with the burn and the blast at 2100000 us.
constexpr StaticProgramNode PROGRAM_4C99A8[] = {
    {0, 1, 1}, {0, 4, 18}, {0, 8, 90}, {500000, 4, 18}, {0, 8, 90}, {500000, 4, 18}, {0, 8, 90}, {500000, 4, 18},
    {0, 8, 90}, {500000, 6, 5120}, {0, 8, 62}, {100000, 6, 5120}, {0, 10, 0}, {0, 12, 0x4C98B8}, {0, 0, 0}};
constexpr StaticProgramNode PROGRAM_4C9A60[] = {
    {0, 1, 1}, {0, 3, 30}, {0, 8, 90}, {500000, 3, 18}, {0, 10, 0}, {0, 12, 0x4C9878}, {0, 0, 0}};
constexpr StaticProgramNode PROGRAM_4C9AB8[] = {{0, 1, 1}, {0, 3, 30}, {0, 8, 90}, {500000, 3, 18}, {0, 10, 0}, {0, 0, 0}};
constexpr StaticProgramNode PROGRAM_4C9B00[] = {
    {0, 1, 1}, {0, 3, 79}, {0, 8, 90}, {500000, 3, 18}, {0, 10, 0}, {0, 12, 0x4C9878}, {0, 0, 0}};
// No node waits, so the whole program runs in one pass and gives a single batch.
constexpr StaticProgramNode PROGRAM_4C9B70[] = {{0, 1, 1}, {0, 8, 59}, {0, 13, 0x4C9B58}, {0, 10, 0}, {0, 0, 0}};
// clang-format on

struct NamedProgram {
  std::uint32_t identity = 0;
  std::span<const StaticProgramNode> nodes;
};
// decoded_program_records builds its records by index into this table, so both stay in step
// without a second list of identities.
constexpr NamedProgram STATIC_BURN_PROGRAMS[] = {
    {FIREBALL_GROUND_PROGRAM, FIREBALL_GROUND_NODES}, {0x4C9918, PROGRAM_4C9918}, {0x4C9978, PROGRAM_4C9978},
    {0x4C99A8, PROGRAM_4C99A8},                       {0x4C9A60, PROGRAM_4C9A60}, {0x4C9AB8, PROGRAM_4C9AB8},
    {0x4C9B00, PROGRAM_4C9B00},                       {0x4C9B70, PROGRAM_4C9B70},
};

struct NamedRadial {
  std::uint32_t identity = 0;
  radial_damage::RadialDamageTemplate parameters;
};
// A type 12 node must name an identity listed here. Otherwise it decodes as Invalid, its program
// is not well formed, and rows with that program are not admitted.
constexpr NamedRadial STATIC_RADIAL_TEMPLATES[] = {
    {0x4C9878, {512, 1024, 2000, {{1, 3}, {2000, 1000}}, {-1, 0}}},
    {0x4C9898, {256, 512, 2000, {{1, 3}, {1000, 1000}}, {-1, 0}}},
    {0x4C98B8, {2048, 3500, 2000, {{2, 3}, {6000, 6000}}, {-1, 0}}},
};

// The (program, profile) pairs a row with a program must show to be admitted.
struct AdmittedPair {
  std::uint32_t kind = 0;
  std::uint32_t program = 0;
  std::uint32_t profile = 0;
};
// A kind may appear with one exact pair; changing a kind's program or profile in the static kind
// table without changing it here makes the kind unsupported.
constexpr AdmittedPair ADMITTED_PROGRAM_PAIRS[] = {
    {0, 0x4C9918, 0x4C9BE8},  {1, 0x4C9978, 0x4C9C20},  {3, 0x4C9A60, 0x4C9CC8},  {8, 0x4C9978, 0x4C9D38},
    {9, 0x4C9B70, 0x4C9C90},  {10, 0x4C9AB8, 0x4C9D70}, {11, 0x4C9A60, 0x4C9DA8}, {27, 0x4C99A8, 0x4C9DE0},
    {28, 0x4C9918, 0x4C9DA8}, {29, 0x4C9B00, 0x4C9D00},
};
constexpr std::uint32_t KIND_WITH_CRATER = 27;
constexpr std::uint32_t KIND_WITH_OWN_BURNED_STAGE = 10;

// Accepts a node list that decodes throughout and has its one end node in last place. An unknown
// program arrives as an empty span and fails here too.
bool well_formed(std::span<const StaticProgramNode> nodes) {
  if (nodes.empty() || nodes.back().node_type != 0) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    // The scheduler stops at the first end node, so nodes behind an early one would be dead.
    if (i + 1 < nodes.size() && nodes[i].node_type == 0) return false;
    if (std::holds_alternative<static_record::Invalid>(
            decode_admitted_static_record(nodes[i].node_type, nodes[i].node_kind))) {
      return false;
    }
  }
  return true;
}

// The programs' nodes decoded once: the scheduler reads them every frame.
std::span<const AdmittedStaticRecord> decoded_program_records(std::uint32_t program) {
  // Built on the first call and unchanged afterwards, so the spans handed out stay valid. Record i
  // belongs to node i of the same program, which lets the scheduler use one index for both.
  static const auto decoded = [] {
    std::array<std::vector<AdmittedStaticRecord>, std::size(STATIC_BURN_PROGRAMS)> records;
    for (std::size_t p = 0; p < records.size(); ++p) {
      for (const StaticProgramNode& node : STATIC_BURN_PROGRAMS[p].nodes) {
        records[p].push_back(decode_admitted_static_record(node.node_type, node.node_kind));
      }
    }
    return records;
  }();
  for (std::size_t p = 0; p < decoded.size(); ++p) {
    if (STATIC_BURN_PROGRAMS[p].identity == program) return decoded[p];
  }
  // static_program_nodes is empty for the same identities, so the scheduler's index check ends
  // such an entry before a record is read.
  return {};
}

std::string sample_text(const std::optional<StaticDamageChanceSample>& s) {
  if (!s) return "None";
  // Doubled braces are fmt's escape for one literal brace.
  return fmt::format("Some(StaticDamageChanceSample {{ cutoff: {}, roll: {} }})", s->cutoff, s->roll);
}

std::uint64_t pack_static_position(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  // The signed y goes through 16 unsigned bits before widening. Widened directly, a negative y
  // would fill the bits above it and destroy z: -32 has to become 0xFFE0 in bits 16 to 31.
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

std::int16_t static_ground_raw(const StaticDamageTargetState& target) {
  // The byte is read as signed: 0xFF is -1 and gives -32. The results run from -4096 to 4064, so
  // the 16-bit cast loses nothing.
  return static_cast<std::int16_t>(static_cast<std::int8_t>(target.terrain_height_byte) * 32);
}

// The point on the ground at the cell, without the lift and the z shift of
// static_effect_position_raw. Cell 0x0302 has x 2 and z 3, which gives x 640 and z 768.
std::uint64_t static_cell_position_raw(std::uint16_t cell, const StaticDamageTargetState& target) {
  return pack_static_position(static_cast<std::uint16_t>(stb::key_x(cell) * 256 + 128), static_ground_raw(target),
                              static_cast<std::uint16_t>(stb::key_z(cell) * 256));
}

}  // namespace

std::optional<DamageProfile> static_damage_profile(std::uint32_t identity) {
  for (const NamedProfile& p : STATIC_DAMAGE_PROFILES) {
    if (p.identity == identity) return p.profile;
  }
  return std::nullopt;
}

// The span views constant tables with static lifetime, so callers may keep it.
std::span<const StaticProgramNode> static_program_nodes(std::uint32_t program) {
  for (const NamedProgram& p : STATIC_BURN_PROGRAMS) {
    if (p.identity == program) return p.nodes;
  }
  return {};
}

std::optional<radial_damage::RadialDamageTemplate> static_radial_template(std::uint32_t identity) {
  for (const NamedRadial& r : STATIC_RADIAL_TEMPLATES) {
    if (r.identity == identity) return r.parameters;
  }
  return std::nullopt;
}

namespace {

// Indexes the kind table without a range check, so the kind must be below STATIC_KIND_COUNT. The
// row's handler is the identity of its damage profile.
std::optional<AdmittedStaticRow> admit_static_kind(std::uint32_t kind) {
  const stb::StaticKind& row = stb::STATIC_KINDS[kind];
  const std::optional<DamageProfile> profile = static_damage_profile(row.handler);
  if (!profile) return std::nullopt;
  // Rows without a program are admitted on their profile alone; the pair, crater and node checks
  // below concern programs.
  if (row.damage_program == 0) return AdmittedStaticRow{*profile, row.value, 0};
  const bool admitted = std::ranges::any_of(ADMITTED_PROGRAM_PAIRS, [&](const AdmittedPair& pair) {
    return pair.kind == kind && pair.program == row.damage_program && pair.profile == row.handler;
  });
  // The two tests must agree: kind 27 needs a crater routine, and another kind with a program must
  // not have one.
  if (!admitted || (row.crater_routine != 0) != (kind == KIND_WITH_CRATER)) return std::nullopt;
  if (!well_formed(static_program_nodes(row.damage_program))) return std::nullopt;
  return AdmittedStaticRow{*profile, row.value, row.damage_program};
}

}  // namespace

std::optional<AdmittedStaticRow> admitted_static_catalog(std::uint32_t kind) {
  // The catalogue is fixed: each kind is admitted once, not on every hit an
  // explosion's static pass delivers (its program check walks the nodes).
  static const std::array<std::optional<AdmittedStaticRow>, STATIC_KIND_COUNT> admitted = [] {
    std::array<std::optional<AdmittedStaticRow>, STATIC_KIND_COUNT> rows;
    for (std::uint32_t k = 0; k < STATIC_KIND_COUNT; ++k) rows[k] = admit_static_kind(k);
    return rows;
  }();
  // The range check has to come before the index, since the kind comes from the target's state.
  if (kind >= STATIC_KIND_COUNT) return std::nullopt;
  return admitted[kind];
}

// Maps a type and kind pair to the one record it may mean. A combination not listed falls through
// to Invalid, which well_formed rejects and which ends a running program.
AdmittedStaticRecord decode_admitted_static_record(std::uint32_t node_type, std::uint32_t node_kind) {
  namespace r = static_record;
  switch (node_type) {
    case 0:
      return r::End{};
    case 1:
      return r::RequireStatic{node_kind};
    default:
      break;
  }
  // The height fraction is the type less 2: type 3 gives fraction 1, half the radius, and type 4
  // gives fraction 2, three quarters.
  if ((node_type == 3 || node_type == 4) && node_kind == 18) {
    return r::Particle{static_cast<std::uint8_t>(node_type - 2)};
  }
  if (node_type >= 2 && node_type <= 5 && node_kind == 30) {
    return r::ExplosionBundle{static_cast<std::uint8_t>(node_type - 2)};
  }
  if (node_type == 3 && node_kind == 79) return r::ParticleBurst{1};
  // The record stores 16 bits, so a larger number is refused instead of being cut down to a
  // different sound.
  if (node_type == 8 && node_kind <= 0xFFFF) return r::Sound{static_cast<std::uint16_t>(node_kind)};
  if (node_type == 10) return r::TerrainBurn{};
  if (node_type == 6 && node_kind == 5120) return r::Proximity{5120};
  if (node_type == 11 && node_kind == 1) return r::GroundMark{1};
  // The record keeps just the identity, but the lookup here ensures that the template exists when
  // the blast is carried out.
  if (node_type == 12 && static_radial_template(node_kind)) return r::Radial{node_kind};
  if (node_type == 13 && node_kind == 0x4C9B58) return r::Scatter{};
  return r::Invalid{};
}

std::string describe(const StaticDamageOutcome& outcome) {
  namespace so = static_outcome;
  // The visitor needs a case for each alternative, so adding an outcome to the variant stops
  // compilation until it gets its text here.
  return std::visit(
      qel_core::Overloaded{
          [](const so::UnsupportedKind& o) { return fmt::format("UnsupportedKind {{ kind_index: {} }}", o.kind_index); },
          [](const so::NoDamage& o) { return fmt::format("NoDamage {{ severity_raw: {} }}", o.severity_raw); },
          [](const so::ImmediateBurn& o) {
            return fmt::format("ImmediateBurn {{ cell: {}, severity_raw: {}, sample: {} }}", o.cell, o.severity_raw,
                               sample_text(o.sample));
          },
          [](const so::ChanceRejected& o) {
            return fmt::format("ChanceRejected {{ severity_raw: {}, sample: {} }}", o.severity_raw,
                               sample_text(o.sample));
          },
          [](const so::BurnedIgnored& o) {
            return fmt::format("BurnedIgnored {{ severity_raw: {}, sample: {} }}", o.severity_raw,
                               sample_text(o.sample));
          },
          [](const so::BurnedKind10Transition& o) {
            return fmt::format("BurnedKind10Transition {{ cell: {}, severity_raw: {}, sample: {} }}", o.cell,
                               o.severity_raw, sample_text(o.sample));
          },
          [](const so::Duplicate& o) {
            return fmt::format("Duplicate {{ severity_raw: {}, sample: {} }}", o.severity_raw, sample_text(o.sample));
          },
          [](const so::Started& o) {
            return fmt::format("Started {{ severity_raw: {}, sample: {} }}", o.severity_raw, sample_text(o.sample));
          },
      },
      outcome);
}

std::uint64_t static_effect_position_raw(std::uint16_t cell, const StaticDamageTargetState& target,
                                         std::uint8_t fraction) {
  const std::int32_t r = target.collision_radius_raw;
  // With R = 100 the lift is 25, 50 or 75. A fraction other than 0 or 1 takes the last case, so
  // callers must deal with fraction 3 themselves.
  const std::int32_t lift = fraction == 0 ? r / 4 : fraction == 1 ? r / 2 : r * 3 / 4;
  return pack_static_position(static_cast<std::uint16_t>(stb::key_x(cell) * 256 + 128),
                              fm::wrap_cast<std::int16_t>(static_ground_raw(target) + lift),
                              fm::wrap_cast<std::uint16_t>(stb::key_z(cell) * 256 - r / 4));
}

// --- the decision ---------------------------------------------------------------

StaticDamageOutcome StaticDamageScheduler::submit_hit(const StaticDamageTarget& target, const DamagePacket& packet,
                                                      qel_formats::world_random::WorldRandom& random) {
  const std::uint32_t kind = target.state.kind_index;
  const std::optional<AdmittedStaticRow> row = admitted_static_catalog(kind);
  // An unsupported kind leaves before a random number is drawn or anything is queued.
  if (!row) return static_outcome::UnsupportedKind{kind};
  return decide_static_damage(*this, target, *row, packet.filtered_raw_with_ratio(row->profile), false, random);
}

StaticDamageOutcome StaticDamageScheduler::submit_hit(const StaticDamageTarget& target, std::int32_t amount,
                                                      qel_formats::world_random::WorldRandom& random) {
  return submit_hit(target, DamagePacket{{0, 1}, {0, amount}}, random);
}

// Works from a row the caller supplies and does not look the kind up. Unlike submit_hit it
// computes both the severity and the chance cutoff in 64 bits.
StaticDamageOutcome submit_bounded_static_hit(StaticDamageScheduler& scheduler, const StaticDamageTarget& target,
                                              const AdmittedStaticRow& row, std::int32_t amount,
                                              qel_formats::world_random::WorldRandom& random) {
  // Channel 1 carries the amount, channel 0 nothing: each part is the excess
  // over its threshold, scaled, in 64 bits; the sum saturates.
  const auto excess = [&](std::size_t channel, std::int64_t value) -> std::int64_t {
    const std::int64_t threshold = row.profile.thresholds_raw[channel];
    if (value <= threshold) return 0;
    // The multiplier is a factor in 256ths. With threshold 4000 and multiplier 512, an amount of
    // 4300 leaves 300 and gives 600. Multiplying before the shift keeps the fraction until the
    // end.
    return ((value - threshold) * row.profile.multipliers_q8[channel]) >> 8;
  };
  const std::int64_t wide = excess(0, 0) + excess(1, amount);
  const auto severity = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(wide, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
  return decide_static_damage(scheduler, target, row, severity, true, random);
}

// Both hit paths meet here. The order of the tests is part of the result: halving for a burned
// cell, zero severity, the roll, the burned state, then the program.
StaticDamageOutcome decide_static_damage(StaticDamageScheduler& scheduler, const StaticDamageTarget& target,
                                         const AdmittedStaticRow& row, std::int32_t severity, bool wide_cutoff,
                                         qel_formats::world_random::WorldRandom& random) {
  namespace so = static_outcome;
  const std::uint32_t kind = target.state.kind_index;
  const bool burned = (target.state.terrain_type & stb::attribute_bit::BURNED) != 0;
  // Kind 10's burned state is a stage of its own, which takes full damage.
  if (burned && kind != KIND_WITH_OWN_BURNED_STAGE) severity /= 2;
  if (severity <= 0) return so::NoDamage{severity};

  std::optional<StaticDamageChanceSample> sample;
  const auto hit_points = fm::wrap_cast<std::int32_t>(row.hit_points);
  // At or above the hit points the break is certain and no number is drawn. Inside this branch
  // severity is positive and smaller, so hit_points is above zero and the division is defined.
  if (severity < hit_points) {
    // The first release's product wraps in 32 bits; the wide quotient lies
    // below 65535, the severity being below the hit points.
    const auto cutoff =
        wide_cutoff ? static_cast<std::uint16_t>(std::int64_t{severity} * 65535 / hit_points)
                    : fm::wrap_cast<std::uint16_t>(fm::wrap_div(fm::wrap_mul(severity, 65535), hit_points));
    // Drawn before the burned and duplicate tests, so those outcomes use up a number too. Moving
    // the draw would shift the sequence for whatever uses this generator next.
    const auto roll = static_cast<std::uint16_t>(random.next() >> 16);
    sample = StaticDamageChanceSample{cutoff, roll};
    // A roll equal to the cutoff still passes, so even a cutoff of 0 leaves one roll in 65536.
    if (roll > cutoff) return so::ChanceRejected{severity, *sample};
  }
  // A burned cell leaves here whichever way it goes, so it does not start a program again.
  if (burned) {
    if (kind == KIND_WITH_OWN_BURNED_STAGE) return so::BurnedKind10Transition{target.cell, severity, sample};
    return so::BurnedIgnored{severity, sample};
  }
  if (row.program == 0) return so::ImmediateBurn{target.cell, severity, sample};
  // The cell is noted for network play after the start succeeds; a duplicate must not be noted.
  if (!scheduler.start_program(target.cell, row.program)) return so::Duplicate{severity, sample};
  scheduler.note_network_start(target.cell);
  return so::Started{severity, sample};
}

// The identity is not checked: an unknown program is queued, holds its cell, and is dropped when
// the next pass reaches it.
bool StaticDamageScheduler::start_program(std::uint16_t cell, std::uint32_t program) {
  if (held_cells_.test(cell)) return false;
  held_cells_.set(cell);
  // The vector may reallocate while a batch is out. That is harmless because the pass keeps
  // positions and copies of entries, not pointers.
  queue_.push_back({StaticProgramEntry{.origin = std::nullopt,
                                       .sequence = sequence_counter_,
                                       .node_index = 0,
                                       .carried_us = 0,
                                       .requires_static = 0,
                                       .program = program,
                                       .cell = cell}});
  ++sequence_counter_;
  return true;
}

void StaticDamageScheduler::submit_fireball_ground_program(std::uint16_t cell) {
  // The result is dropped on purpose of the call: a cell that already has a program keeps it. This
  // start is not noted for network play.
  start_program(cell, FIREBALL_GROUND_PROGRAM);
}

// Calling this again replaces the list with an empty one and drops cells not yet taken.
void StaticDamageScheduler::set_network_starts() { network_starts_.emplace(); }

void StaticDamageScheduler::note_network_start(std::uint16_t cell) {
  if (network_starts_) network_starts_->push_back(cell);
}

// --- the frame's pass -------------------------------------------------------------

void StaticDamageScheduler::put_back(std::size_t position, const StaticProgramEntry& entry) {
  if (position >= queue_.size() || queue_[position].present) qel_core::fatal_stop("position came from active FIFO");
  queue_[position] = {entry, true};
}

void StaticDamageScheduler::begin_advance(std::uint32_t elapsed_us) {
  // A pass is over once next_node_batch has answered none, since that is where the snapshot is
  // cleared.
  if (snapshot_ || active_) qel_core::fatal_stop("complete the previous static-damage pass before beginning another");
  // Ended programs leave their places now, while no position is out.
  std::erase_if(queue_, [](const Slot& slot) { return !slot.present; });
  // The counter marks the end of the pass: at 7, sequences 0 to 6 may run, and a program started
  // meanwhile gets 7 and waits.
  snapshot_ = Snapshot{sequence_counter_, 0, elapsed_us};
}

// Resumes at the cursor and runs entries in queue order until one yields actions. Entries that are
// waiting, or that end without actions, are settled here without returning to the caller.
std::optional<StaticNodeBatch> StaticDamageScheduler::next_node_batch(const resource_cache::ResourceCache& cache) {
  namespace r = static_record;
  namespace a = static_action;
  if (active_) qel_core::fatal_stop("apply and complete the current static-damage node before sampling the next");
  if (!snapshot_) qel_core::fatal_stop("begin_advance must precede next_node_batch");

  while (true) {
    Snapshot& pass = *snapshot_;
    while (pass.cursor < queue_.size() && !queue_[pass.cursor].present) ++pass.cursor;
    // Sequences rise along the queue, so the first one past the limit means that the rest are new
    // as well.
    if (pass.cursor >= queue_.size() || queue_[pass.cursor].entry.sequence >= pass.end_sequence) {
      // Programs queued during the pass wait for the next frame.
      snapshot_.reset();
      return std::nullopt;
    }
    // The cursor moves on and the slot is vacated before any work, so an entry gets one turn per
    // pass. Each path below must then put the entry back, free its cell or make it active.
    const std::size_t position = pass.cursor++;
    StaticProgramEntry entry = queue_[position].entry;
    queue_[position].present = false;

    // Time left from earlier frames counts toward the next delay: 490000 carried plus 16000
    // elapsed runs a 500000 us node and leaves 6000.
    std::uint32_t budget = fm::wrap_add(pass.elapsed_us, entry.carried_us);
    const std::span<const StaticProgramNode> nodes = static_program_nodes(entry.program);
    const std::span<const AdmittedStaticRecord> records = decoded_program_records(entry.program);
    if (entry.node_index >= nodes.size()) {
      held_cells_.reset(entry.cell);
      continue;
    }
    // A waiting entry skips the object lookup, so an object that has gone is noticed when the next
    // node falls due.
    if (budget < nodes[entry.node_index].delay_us) {
      entry.carried_us = budget;
      put_back(position, entry);
      continue;
    }

    // A lookup that fails counts as no object on the cell.
    std::optional<StaticDamageTarget> target;
    if (auto found = static_damage_live::resolve_current_static_damage_target(cache, entry.cell)) target = *found;
    // requires_static was set by a node in an earlier run and lasts across frames, since it is
    // stored in the entry.
    if (!target && entry.requires_static != 0) {
      held_cells_.reset(entry.cell);
      continue;
    }

    std::vector<StaticNodeAction> actions;
    // A node adds at most one action, so this capacity is enough.
    actions.reserve(nodes.size() - entry.node_index);
    bool finished = false;
    bool ended = false;
    // Everything but a ground mark acts on the object, and a fraction of 3 on the entry's own origin.
    const auto needs_object = [&](std::uint8_t fraction) {
      if (!target || (fraction == 3 && !entry.origin)) ended = true;
      return !ended;
    };
    const auto at_fraction = [&](std::uint8_t fraction) {
      return fraction == 3 ? *entry.origin : static_effect_position_raw(entry.cell, target->state, fraction);
    };
    // One long frame can cross several delays, and their actions then share a batch. The target
    // was read once before the loop, so a blast following a terrain burn without delay still uses
    // the object as it stood before the burn.
    while (!finished && !ended) {
      if (entry.node_index >= nodes.size()) {
        ended = true;  // ran past the last node without an end
        break;
      }
      const StaticProgramNode& node = nodes[entry.node_index];
      if (budget < node.delay_us) break;
      budget -= node.delay_us;
      const AdmittedStaticRecord& record = records[entry.node_index];
      std::visit(qel_core::Overloaded{
                     [&](const r::End&) { finished = true; },
                     [&](const r::Invalid&) { ended = true; },
                     [&](const r::RequireStatic& n) {
                       if (!target && n.value != 0) {
                         ended = true;
                       } else {
                         entry.requires_static = n.value;
                       }
                     },
                     [&](const r::GroundMark& n) { actions.emplace_back(a::GroundMark{entry.cell, n.value}); },
                     [&](const r::Particle& n) {
                       if (needs_object(n.height_fraction)) actions.emplace_back(a::Particle{at_fraction(n.height_fraction)});
                     },
                     [&](const r::ExplosionBundle& n) {
                       if (needs_object(n.height_fraction)) {
                         actions.emplace_back(
                             a::ExplosionBundle{at_fraction(n.height_fraction), target->state.effect_extent_raw});
                       }
                     },
                     [&](const r::ParticleBurst& n) {
                       if (needs_object(n.height_fraction)) {
                         actions.emplace_back(a::ParticleBurst{at_fraction(n.height_fraction)});
                       }
                     },
                     [&](const r::Scatter&) {
                       if (needs_object(1)) actions.emplace_back(a::Scatter{at_fraction(1)});
                     },
                     [&](const r::Sound& n) {
                       // Fraction 0 here asks just for an object; the sound's position is on the
                       // ground, with no lift.
                       if (needs_object(0)) {
                         actions.emplace_back(a::Sound{n.sound, static_cell_position_raw(entry.cell, target->state)});
                       }
                     },
                     [&](const r::Proximity& n) {
                       if (needs_object(0)) {
                         actions.emplace_back(
                             a::Proximity{static_cell_position_raw(entry.cell, target->state), n.radius});
                       }
                     },
                     [&](const r::TerrainBurn&) {
                       if (needs_object(0)) actions.emplace_back(a::TerrainBurn{entry.cell});
                     },
                     [&](const r::Radial& n) {
                       if (needs_object(0)) {
                         actions.emplace_back(a::Radial{entry.cell, static_cell_position_raw(entry.cell, target->state),
                                                        n.template_identity});
                       }
                     },
                 },
                 record);
      // Moves on after an end node too, which does no harm because a finished entry is not put
      // back.
      ++entry.node_index;
    }
    if (ended) {
      // The program ends here; what this run collected goes with it.
      held_cells_.reset(entry.cell);
      continue;
    }
    // What is left is less than the next node's delay and is kept, so timing does not drift with
    // the frame length. A finished program drops its remainder.
    if (!finished) entry.carried_us = budget;
    if (actions.empty()) {
      if (finished) {
        held_cells_.reset(entry.cell);
      } else {
        put_back(position, entry);
      }
      continue;
    }
    // The sequence is unique to the entry, so it can name the batch when it is confirmed.
    const std::uint64_t token = entry.sequence;
    const std::uint16_t cell = entry.cell;
    // While the batch is out its slot stays vacant and its cell stays held, so start_program
    // refuses the cell while the actions are carried out.
    active_ = Active{entry, position, finished};
    return StaticNodeBatch{std::move(actions), token, cell};
  }
}

void StaticDamageScheduler::complete_node_batch(std::uint64_t token) {
  // A token that does not match changes nothing: the batch stays out, and the next call for a
  // batch is a fatal stop.
  if (!active_ || active_->entry.sequence != token) return;
  // Copied first because the reset destroys the stored entry.
  const Active done = *active_;
  active_.reset();
  if (done.finished) {
    // A finished program frees its cell here, not when the batch was made, so its own last actions
    // cannot start another program on that cell.
    held_cells_.reset(done.entry.cell);
  } else {
    put_back(done.position, done.entry);
  }
}

std::vector<StaticProgramEntry> StaticDamageScheduler::queued() const {
  std::vector<StaticProgramEntry> entries;
  for (const Slot& slot : queue_) {
    if (slot.present) entries.push_back(slot.entry);
  }
  return entries;
}

}  // namespace qel_game::static_damage
