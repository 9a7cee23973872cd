#pragma once

// The player's primary weapon: the rhythm of a held trigger, the muzzle side
// that fires next, the two muzzle flashes fading between shots, and the shots
// of one frame, each stamped with the instant it left the muzzle. The weapon
// step turns these shots into projectiles, particles and entity weapons.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/craft/weapon_inventory.hpp"

namespace qel_game::primary_weapon {

// Whole seconds and nanoseconds (below 1e9); sums saturate at the largest duration.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;

  static Duration from_micros(std::uint64_t us);
  static Duration from_millis(std::uint64_t ms) { return from_micros(ms * 1000); }
  static constexpr Duration max() { return {UINT64_MAX, 999'999'999}; }
  // Seconds × 1,000,000 plus nanoseconds ÷ 1000; saturated at the largest u64.
  std::uint64_t micros() const;

  friend constexpr auto operator<=>(const Duration&, const Duration&) = default;
};
Duration saturating_add(Duration a, Duration b);
// None when the sum does not fit.
std::optional<Duration> checked_add(Duration a, Duration b);
// a − b; zero when b is not earlier than a.
Duration saturating_sub(Duration a, Duration b);

inline constexpr std::uint16_t SHOT_PARTICLE = 0;
inline constexpr std::uint16_t SHOT_ENTITY_WEAPON = 1;
inline constexpr std::uint16_t SHOT_MIND_CONTROL = 2;

struct FireProfile {
  Duration cooldown;
  std::int32_t speed_raw = 0;
  std::uint8_t particle_class = 0;
  std::uint16_t fire_sound = 0;
  std::uint16_t shot_class = SHOT_PARTICLE;
  bool trail = false;
  std::uint8_t kind = 0;
  std::uint8_t flash_decay = 0;
  friend bool operator==(const FireProfile&, const FireProfile&) = default;
};

// One row of the weapon kind table.
struct WeaponKindRow {
  bool forward_only = false;
  std::int32_t speed_raw = 0;
  std::uint32_t launched_type = 0;  // the entity type the kind launches; 0: none
  std::uint8_t particle_class = 0;
};
// Kinds 0 to 31; none above.
std::optional<WeaponKindRow> weapon_kind_row(std::uint32_t kind);

// Whether particle class `cls` (1 to 95) is one a player's particle shot can
// be: a combat projectile whose hits the world effects resolve.
bool fireable_particle_class(std::uint8_t cls);

// The firing profile of a slot; none for an empty slot, a kind the game has
// no firing profile for, or a particle class that cannot be fired.
std::optional<FireProfile> fire_profile_from_descriptor(const weapon_inventory::WeaponSlot& slot);

struct LaunchState {
  std::uint32_t shooter = 0;
  std::array<float, 3> origin{};
};

struct PlayerShot {
  Duration time;
  std::uint32_t shooter = 0;
  std::array<float, 3> origin{};
  std::int32_t speed_raw = 0;
  std::uint8_t particle_class = 0;
  std::uint16_t fire_sound = 0;
  std::uint16_t shot_class = SHOT_PARTICLE;
  bool trail = false;
  bool forward_only = false;
  std::uint8_t side = 0;
  friend bool operator==(const PlayerShot&, const PlayerShot&) = default;
};

struct PrimaryWeapon {
  Duration clock;
  std::optional<Duration> next_shot;
  std::array<std::uint16_t, 2> flash{};
  bool held = false;
  std::uint8_t side = 0;

  // The frame's shots in firing order. A limited slot fires at most `rounds`
  // of them; the schedule advances for the others all the same.
  std::vector<PlayerShot> update_with_profile(Duration dt, bool fire_a, bool fire_b, const LaunchState& launch,
                                              const FireProfile& profile, bool limited, std::uint32_t rounds);
  // The same into `out` (cleared first), for a caller that keeps its buffer.
  void update_with_profile_into(std::vector<PlayerShot>& out, Duration dt, bool fire_a, bool fire_b,
                                const LaunchState& launch, const FireProfile& profile, bool limited,
                                std::uint32_t rounds);
  // The shots the update would have scheduled; nothing fires, no side turns.
  std::uint32_t update_refused(Duration dt, bool fire_a, bool fire_b, const FireProfile& profile);
  // Keeps time and the flashes moving for a slot without a profile.
  bool idle(Duration dt, std::uint8_t decay, bool trigger);

  // Both flash levels as one word: side 0 in the low half.
  std::uint32_t flash_word() const { return flash[0] | (std::uint32_t{flash[1]} << 16); }

  friend bool operator==(const PrimaryWeapon&, const PrimaryWeapon&) = default;
};

// The flashes fade by `rate` per 16 µs of `elapsed`.
void decay_flash(std::array<std::uint16_t, 2>& flash, Duration elapsed, std::uint8_t rate);

}  // namespace qel_game::primary_weapon
