#pragma once

// The authored radial emitter an entity may carry: an alien hive's component.
// Once a frame the hive tick advances it: the hive bobs, infection grows on
// the terrain around already infected land by a cellular rule, infection
// trails creep across the terrain, a dormant hive (invulnerable) wakes up and
// takes its real health, and the hive gives off its particle stream. The
// level construction and the game flow only ever switch its emission off.
//
// The component also holds the hive's birth rows and ejection slots, which the
// hive tick serves after the advance.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/infection_listeners.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}

namespace qel_game::entity_emitters {

inline constexpr std::int32_t MODE_DORMANT = 1;  // spreading, invulnerable
inline constexpr std::int32_t MODE_AWAKE = 2;
// The health a dormant hive is held at: nothing can kill it.
inline constexpr std::int32_t DORMANT_HEALTH = 1000000000;
// An alarm that has run this long wakes the hive.
inline constexpr std::int32_t WAKE_ALARM_MICROS = 2000000;
inline constexpr std::int32_t AUTHORED_TIMER_WRAP_MICROS = 600000000;
inline constexpr std::int32_t TRAIL_STEP_MICROS = 350000;

// Feedback texts of a hive's wake-up.
namespace hive_text {
inline constexpr std::uint64_t AWAKE_ANNOUNCEMENT = 210;
inline constexpr std::uint64_t PROTECTED_ANNOUNCEMENT = 217;  // not replaced by the wake announcement
inline constexpr std::uint64_t DORMANT_NOTIFICATION = 235;
inline constexpr std::uint64_t AWAKE_NOTIFICATION = 239;
inline constexpr std::uint32_t DORMANT_POSTED = 0x400;
inline constexpr std::uint32_t AWAKE_POSTED = 0x4000;
}  // namespace hive_text

// One infection trail, kept packed in 64 bits: the remaining time (bits 0-31,
// signed), the cell (x bits 32-39, z bits 40-47), the walk's main axis (bit 48
// set: x, clear: z), its direction (bit 49 set: +1, clear: -1) and the steps
// left (bits 56-63, a signed byte; only a positive count steps).
struct HiveTrail {
  std::int32_t remaining_micros = 0;
  std::uint8_t x = 0;
  std::uint8_t z = 0;
  bool main_axis_x = false;
  bool forward = false;
  std::int8_t steps_left = 0;

  static HiveTrail unpack(std::uint64_t entry);
  std::uint64_t pack() const;
  friend constexpr bool operator==(const HiveTrail&, const HiveTrail&) = default;
};

// One authored birth row of a hive.
struct HiveBirthRowRuntime {
  std::vector<std::uint32_t> living_children;  // ids, in birth order
  std::int32_t birth_kind = 0;
  std::int32_t minimum_delay_micros = 0;
  std::int32_t delay_range_micros = 0;
  std::int32_t maximum_total_births = 0;  // 0 or less: unlimited
  std::int32_t maximum_living_children = 0;
  std::uint8_t flags = 0;  // bit 0 handed to the child's construction; bit 1 the row's pass selector
  std::int32_t timer_micros = 0;
  std::int32_t births = 0;
  std::uint8_t disabled = 0;
  friend bool operator==(const HiveBirthRowRuntime&, const HiveBirthRowRuntime&) = default;
};

// A child being thrown out of the hive; idle while the remaining time is 0.
struct HiveEjectionSlot {
  std::int32_t remaining_micros = 0;
  std::int32_t holds_child = 0;  // 1 while the slot holds a child
  std::uint32_t child_id = 0;
  friend constexpr bool operator==(const HiveEjectionSlot&, const HiveEjectionSlot&) = default;
};

// A child the hive component let go this frame.
struct HiveReleaseNote {
  std::uint8_t flag = 0;
  std::uint32_t child_id = 0;
  friend constexpr bool operator==(const HiveReleaseNote&, const HiveReleaseNote&) = default;
};

struct HiveBirthRuntime {
  std::vector<HiveBirthRowRuntime> rows;
  std::array<HiveEjectionSlot, 2> ejection_slots{};
  std::array<HiveReleaseNote, 2> release_notes{};
  friend bool operator==(const HiveBirthRuntime&, const HiveBirthRuntime&) = default;
};

// The authored birth rows could not all be decoded at load.
struct HiveBirthDecodeError {
  std::uint32_t authored_count = 0;
  std::uint32_t decoded_count = 0;
  friend constexpr bool operator==(const HiveBirthDecodeError&, const HiveBirthDecodeError&) = default;
};

// The health and alarm of a live hive, read and changed by its wake-up.
struct LiveHiveWake {
  std::int32_t health = 0;
  std::int32_t alarm_timer_micros = 0;
  std::int32_t maximum_health = 0;
  friend constexpr bool operator==(const LiveHiveWake&, const LiveHiveWake&) = default;
};

// What one frame of a hive gives its component.
struct EmitterFrame {
  std::uint32_t frame_micros = 0;
  std::uint32_t hive_id = 0;
  std::uint64_t hive_position_raw = 0;  // x bits 0-15, y 16-31, z 32-47
  bool out_of_view = false;
  bool objective_active = false;
  std::uint32_t tick = 0;
  bool quiet = false;  // no gameplay feedback from hives
};

// What the advance changes besides the component.
struct EmitterWorld {
  infection_listeners::InfectionTerrainSnapshot& snapshot;
  infection_listeners::InfectionListeners& listeners;
  world_fx::WorldFx& world_fx;
  gameplay_notifications::GameplayNotifications& notifications;
  std::int32_t& hive_word;  // the host's: becomes -1 from 0 when a hive wakes
};

struct AuthoredRadialEmitterController {
  std::uint8_t emission_switch = 1;  // the component is enabled; 0: it does nothing
  std::uint32_t emission_word = 0;   // the particle interval in µs; 0: no particles

  std::vector<std::uint64_t> trails{};  // HiveTrail entries
  std::uint32_t spread_accumulator_micros = 0;
  std::int32_t spread_period_micros = 0;  // 0 or less: no spreading
  std::int32_t walk_limit = 0;
  std::int32_t trail_length_limit = 0;
  std::uint32_t particle_timer_micros = 0;
  std::int32_t mode = MODE_DORMANT;
  std::uint32_t bob_phase = 0;  // low 16 bits: an angle word
  std::int32_t authored_timer_micros = 0;
  std::array<std::uint16_t, 3> particle_origin_offset{};  // raw x, y, z added to the hive's position
  std::uint16_t bob_height = 0;
  std::uint8_t bobbing = 0;
  std::uint8_t authored = 0;  // an authored emitter, as opposed to a live hive's
  std::uint8_t authored_timer_on = 0;

  std::optional<HiveBirthDecodeError> birth_decode_error{};
  std::optional<HiveBirthRuntime> birth_runtime{};

  bool enabled() const { return emission_switch != 0; }

  // Switches the emission off and forgets its word.
  void switch_off() {
    emission_switch = 0;
    emission_word = 0;
  }

  // One frame with infection writable: bob, spread, trails, wake-up (a live
  // hive: `live` given), authored timer and particles, in this order.
  void advance_component(const EmitterFrame& frame, LiveHiveWake* live, EmitterWorld& world);
  // One frame without infection: the authored timer, the bob and the
  // particles only.
  void advance_without_infection(const EmitterFrame& frame, world_fx::WorldFx& world_fx);

  // The parts of a frame, as the two advances run them.
  void advance_bob(std::uint32_t frame_micros);
  void advance_authored_timer(std::uint32_t frame_micros);
  void emit_particles(const EmitterFrame& frame, world_fx::WorldFx& world_fx);

  friend bool operator==(const AuthoredRadialEmitterController&, const AuthoredRadialEmitterController&) = default;

 private:
  void spread(EmitterWorld& world);
  void advance_trails(const EmitterFrame& frame, EmitterWorld& world);
  void wake(const EmitterFrame& frame, LiveHiveWake& live, EmitterWorld& world);
};

}  // namespace qel_game::entity_emitters
