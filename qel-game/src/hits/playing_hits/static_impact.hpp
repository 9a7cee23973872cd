#pragma once

// The terrain handler of a gameplay level's particle host: a particle struck a
// static object (or a fireball reached the ground), and the static damage
// decision says whether the object burns at once, through a burn program, or
// not at all. It changes only the burn programs (and draws from the world
// random generator for the chance); an immediate burn is carried out by the
// traversal.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/world_random.hpp"
#include "qel_game/hits/damage.hpp"
#include "qel_game/world_fx/static_damage.hpp"

namespace qel_game::playing_hits {

// The damage a particle delivers and where it came from.
struct BallisticDamageRequest {
  damage::DamagePacket packet{};
  std::optional<std::uint8_t> source_entity_type_at_birth{};
  std::optional<std::uint32_t> source_owner_id{};
  friend constexpr bool operator==(const BallisticDamageRequest&, const BallisticDamageRequest&) = default;
};

using static_damage::StaticDamageOutcome;
namespace static_outcome = static_damage::static_outcome;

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

// What the caller supplies: the world's static damage scheduler, the world
// random generator, and where verbose lines go (null: not verbose).
struct StaticImpactInputs {
  static_damage::StaticDamageScheduler& scheduler;
  qel_formats::world_random::WorldRandom& random;
  std::vector<std::string>* verbose_lines = nullptr;
};

// The first channel of `packet` outside 0 to 6, if any: game data can name
// one, and such a hit is not weighed.
std::optional<std::int32_t> channel_outside_profile(const damage::DamagePacket& packet);

PlayingParticleStaticAnswer handle_static_request(const StaticImpactInputs& inputs,
                                                  const PlayingParticleStaticRequest& request);

}  // namespace qel_game::playing_hits
