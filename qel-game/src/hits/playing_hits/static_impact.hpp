#pragma once

// The terrain handler of a gameplay level's particle host: a particle struck a
// static object (or a fireball reached the ground), and this decides from the
// particle's damage and the object's catalogue row whether the object burns at
// once, through a burn program, or not at all. It changes only the burn
// programs (and draws from the world random generator for the chance); an
// immediate burn is carried out by the traversal.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/hits/damage.hpp"

namespace qel_game::playing_hits {

// The damage a particle delivers and where it came from.
struct BallisticDamageRequest {
  damage::DamagePacket packet{};
  std::optional<std::uint8_t> source_entity_type_at_birth{};
  std::optional<std::uint32_t> source_owner_id{};
  friend constexpr bool operator==(const BallisticDamageRequest&, const BallisticDamageRequest&) = default;
};

// Seven damage channels: what a channel's amount must exceed, and how much of
// the excess counts (in 1/256).
struct DamageProfile {
  std::array<std::int32_t, 7> thresholds{};
  std::array<std::int32_t, 7> ratios{};
  friend constexpr bool operator==(const DamageProfile&, const DamageProfile&) = default;
};

// A static kind's burn row: its profile, the severity from which a burn is
// certain, and its burn program (0: burn at once).
struct StaticDamageRow {
  DamageProfile profile{};
  std::int32_t certain_burn_severity = 0;
  std::uint32_t program = 0;
  friend constexpr bool operator==(const StaticDamageRow&, const StaticDamageRow&) = default;
};

// What the callback needs of the static damage scheduler.
class StaticBurnPrograms {
 public:
  virtual ~StaticBurnPrograms() = default;
  // The kind's row, or nothing when its burning is not admitted.
  virtual std::optional<StaticDamageRow> admitted_static_catalog(std::uint32_t kind_index) const = 0;
  // Queues the program for the cell; false when one is already queued or running there.
  virtual bool start_program(std::uint16_t cell_key, std::uint32_t program) = 0;
  // Records a started cell for the network peers.
  virtual void note_network_start(std::uint16_t cell_key) = 0;
  virtual void submit_fireball_ground_program(std::uint16_t cell_key) = 0;
};

// The static object standing on the struck cell now.
struct CurrentStaticObject {
  std::uint32_t kind_index = 0;
  std::uint8_t state = 0;  // bit 3: already burned
  std::uint16_t cell = 0;
  friend constexpr bool operator==(const CurrentStaticObject&, const CurrentStaticObject&) = default;
};

struct ParticleStaticImpact {
  std::uint8_t source_particle_class = 0;
  std::optional<std::uint32_t> source_owner_id{};
  std::array<float, 3> position_world{};
  std::uint16_t cell = 0;
  std::uint8_t attribute = 0;
  std::uint8_t terrain_type = 0;
  std::uint16_t model_id = 0;
  std::uint32_t kind_index = 0;  // as the collision test found it
  std::optional<CurrentStaticObject> current{};
  std::optional<BallisticDamageRequest> damage{};  // absent: the particle's damage is suppressed
  friend constexpr bool operator==(const ParticleStaticImpact&, const ParticleStaticImpact&) = default;
};

// A fireball on the ground: raw x (low half) and y (high half), then raw z.
struct FireballGround {
  std::uint32_t xy_raw = 0;
  std::uint16_t z_raw = 0;
  friend constexpr bool operator==(const FireballGround&, const FireballGround&) = default;
};

using PlayingParticleStaticRequest = std::variant<ParticleStaticImpact, FireballGround>;

struct StaticDamageChanceSample {
  bool drawn = false;
  std::uint16_t cutoff = 0;
  std::uint16_t roll = 0;
  friend constexpr bool operator==(const StaticDamageChanceSample&, const StaticDamageChanceSample&) = default;
};

namespace static_outcome {
struct UnsupportedKind {
  std::uint32_t kind_index = 0;
  friend constexpr bool operator==(const UnsupportedKind&, const UnsupportedKind&) = default;
};
struct NoDamage {
  std::int32_t severity_raw = 0;
  friend constexpr bool operator==(const NoDamage&, const NoDamage&) = default;
};
struct ImmediateBurn {
  std::uint16_t cell = 0;
  StaticDamageChanceSample sample{};
  std::int32_t severity_raw = 0;
  friend constexpr bool operator==(const ImmediateBurn&, const ImmediateBurn&) = default;
};
struct ChanceRejected {
  std::int32_t severity_raw = 0;
  StaticDamageChanceSample sample{};
  friend constexpr bool operator==(const ChanceRejected&, const ChanceRejected&) = default;
};
struct BurnedIgnored {
  std::int32_t severity_raw = 0;
  StaticDamageChanceSample sample{};
  friend constexpr bool operator==(const BurnedIgnored&, const BurnedIgnored&) = default;
};
struct BurnedKind10Transition {
  std::uint16_t cell = 0;
  StaticDamageChanceSample sample{};
  std::int32_t severity_raw = 0;
  friend constexpr bool operator==(const BurnedKind10Transition&, const BurnedKind10Transition&) = default;
};
struct Duplicate {
  std::int32_t severity_raw = 0;
  StaticDamageChanceSample sample{};
  friend constexpr bool operator==(const Duplicate&, const Duplicate&) = default;
};
struct Started {
  std::int32_t severity_raw = 0;
  StaticDamageChanceSample sample{};
  friend constexpr bool operator==(const Started&, const Started&) = default;
};
}  // namespace static_outcome

using StaticDamageOutcome =
    std::variant<static_outcome::UnsupportedKind, static_outcome::NoDamage, static_outcome::ImmediateBurn,
                 static_outcome::ChanceRejected, static_outcome::BurnedIgnored, static_outcome::BurnedKind10Transition,
                 static_outcome::Duplicate, static_outcome::Started>;

// The hit was not weighed: damage suppressed, no object on the cell, or a
// damage channel outside the profile.
struct NoStaticAttempt {
  friend constexpr bool operator==(const NoStaticAttempt&, const NoStaticAttempt&) = default;
};
struct FireballProgramSubmitted {
  std::uint16_t cell = 0;
  friend constexpr bool operator==(const FireballProgramSubmitted&, const FireballProgramSubmitted&) = default;
};

using PlayingParticleStaticAnswer = std::variant<StaticDamageOutcome, NoStaticAttempt, FireballProgramSubmitted>;

std::string describe(const StaticDamageOutcome& outcome);

// What the caller supplies: the scheduler's burn programs, the world random
// generator, and where verbose lines go (null: not verbose).
struct StaticImpactInputs {
  StaticBurnPrograms& programs;
  qel_formats::world_random::WorldRandom& random;
  std::vector<std::string>* verbose_lines = nullptr;
};

// The severity of `packet` against `profile`, or the first channel outside 0
// to 6 as an error.
struct ChannelOutOfRange {
  std::int32_t channel = 0;
  friend constexpr bool operator==(const ChannelOutOfRange&, const ChannelOutOfRange&) = default;
};
std::variant<std::int32_t, ChannelOutOfRange> static_severity(const damage::DamagePacket& packet,
                                                              const DamageProfile& profile);

PlayingParticleStaticAnswer handle_static_request(const StaticImpactInputs& inputs,
                                                  const PlayingParticleStaticRequest& request);

}  // namespace qel_game::playing_hits
