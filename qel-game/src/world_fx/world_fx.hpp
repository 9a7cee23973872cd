#pragma once

// World effects: particles, projectiles and transients with their sound and
// particle queues, and the terrain effects (craters, burns, ripples, water,
// weather, sky, infection). It may include data/, actors/ and hits/; never main/.

// The world-effects state of one level: the particle pool, the pending world
// events, the sounds and network records each frame produces, the world random
// generator and the frame pacing that scales how many particles effects emit.
// The main loop makes one at set-up (a default-constructed WorldFx), clears it
// at level changes and feeds it every frame's duration; everything else in the
// world makes particles and sounds through its operations. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string_view>
#include <vector>

#include "qel_core/kept_queue.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_formats/world_random.hpp"
#include "qel_game/population/level_environment.hpp"
#include "qel_game/world_fx/terrain_ripple.hpp"
#include "qel_game/world_fx/direction_table.hpp"
#include "qel_game/world_fx/effect_records.hpp"
#include "qel_game/world_fx/exploding_ring.hpp"
#include "qel_game/world_fx/particle_pool.hpp"
#include "qel_game/world_fx/presentation.hpp"
#include "qel_game/world_fx/raw_units.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::world_fx {

// The slot of a new particle, or nothing when it was not born.
using Birth = std::optional<SlotIndex>;

// The particle traversal's own types (traversal.hpp, attached_update.hpp).
struct ParticleTraversalContext;
struct ParticleTraversalReport;
struct ParticleUpdateOutcome;
struct AttachedParticleUpdateDiagnostic;

// Diagnostic counters the debug panel shows (and then zeroes, all twelve).
namespace splash_counter {
inline constexpr std::size_t PROBES = 4;  // probe particles of the player surface effect
inline constexpr std::size_t SPRAY = 5;   // particles of jittered water sprays
inline constexpr std::size_t VIS = 6;     // particles drawn
inline constexpr std::size_t SOUNDS = 7;  // splash sounds
inline constexpr std::size_t ENTRIES = 8;
inline constexpr std::size_t HARD = 9;
inline constexpr std::size_t REJ = 10;
inline constexpr std::size_t COUNT = 12;
}  // namespace splash_counter

inline constexpr std::uint32_t NORMAL_RATE = 0x10000;
inline constexpr std::uint32_t FULL_DENSITY = 0x10000;

struct TraversalClock {
  std::uint32_t started = 0;  // non-zero once the traversal has run
  std::uint32_t previous_now = 0;
  friend constexpr bool operator==(const TraversalClock&, const TraversalClock&) = default;
};

struct QueuedSound {
  std::size_t queue_length = 0;
  std::uint16_t sound_id = 0;
  friend constexpr bool operator==(const QueuedSound&, const QueuedSound&) = default;
};

// --- emitter inputs ----------------------------------------------------------

struct ScatterRequest {
  std::uint32_t owner_tag = 0;
  std::uint32_t owner_payload = 0;
  std::uint32_t count = 0;  // nominal, before the density factor
  std::uint32_t speed = 0;
  std::uint8_t tag_present = 0;
  std::uint8_t tag = 0;
  std::uint16_t spread = 0;  // raw
  std::uint8_t even_class = 0;
  std::uint8_t odd_class = 0;
  std::uint8_t remote = 0;
};

struct ExplodeRingRequest {
  std::uint16_t water_present = 0;
  std::int16_t water_height = 0;  // raw
  std::uint32_t owner_payload = 0;
  std::uint32_t count = 0;
  std::uint64_t position = 0;  // x, y, z in the low 48 bits, the spread in the top 16
  std::uint8_t even_class = 0;
  std::uint8_t odd_class = 0;
  std::uint8_t remote = 0;
  std::uint8_t tag = 0;
};

struct WholeBodyContact {
  BirthContext context;  // its wave clock is `wave_clock`
  std::uint32_t amount = 0;
  std::uint32_t owner_payload = 0;
  std::int32_t wave_clock = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::uint8_t remote = 0;
  std::uint8_t particle_class = 0;
  std::uint8_t tag = 0;
};

// The player craft's contact with a surface, as the craft fills it. Axes and
// the craft velocity are in 2^-20 raw units; the y of both axes is not used.
struct PlayerSurfaceProbe {
  std::array<std::int32_t, 3> axis_a{};
  std::array<std::int32_t, 3> craft_velocity{};
  std::array<std::int32_t, 3> axis_b{};
  std::int32_t amount = 0;
  std::uint32_t owner_payload = 0;
  std::uint16_t x = 0;
  std::int16_t y = 0;
  std::uint16_t z = 0;
  std::int16_t vx = 0;
  std::int16_t vy = 0;
  std::uint16_t vz = 0;
};

struct PrimaryHitCapability {
  std::int32_t owner_payload = 0;
  std::int32_t owner_sign = 0;  // 0 or 1
  std::uint32_t xy = 0;         // packed raw x (low half) and y (high half)
  std::uint16_t z = 0;
  std::uint16_t scale = 0;
  std::uint8_t particle_class = 0;
};

// A shot of the primary weapon as the fire sound reads it: where it left and
// the sound it makes (0: none).
template <class Shot>
concept FiredShot = requires(const Shot& shot) {
  { shot.origin[2] } -> std::convertible_to<float>;
  { shot.fire_sound } -> std::convertible_to<std::uint16_t>;
};

// The level's weather as the world pass draws it. The gameplay step runs the
// clock; the world pass spends the particle budget (1/1024 particles) on
// falling weather particles and fires the lightning flashes.
struct WeatherState {
  std::uint32_t phase = 0;  // the weather clock, ms: moves the shadow and light patterns
  std::uint32_t particle_budget = 0;
  std::uint32_t live_particles = 0;
  std::uint32_t flash_countdown = 0;
  friend constexpr bool operator==(const WeatherState&, const WeatherState&) = default;
};

struct WorldFx {
  ParticlePool pool;
  // Pending events in the order they came; drained each frame, its storage kept.
  qel_core::KeptQueue<WorldEvent> events;
  std::vector<ExplodingRing> exploding_rings;
  std::vector<EmittedSound> emitted_sounds;
  std::vector<terrain_ripple::TerrainRipple> ripple_requests;
  std::vector<GlobalSound> global_sounds;
  // Absent: network sends are off. Present: every networked operation appends.
  std::optional<std::vector<NetworkSend>> network_sends;
  TraversalClock traversal_clock;
  // The environment frame's block. Its clock is the environment phase, which
  // starts at 0x12345678; `snapshot.present` 0 means no environment yet.
  entity::WorldFxEnvironment environment{.clock = 0x12345678};
  std::uint64_t direction_cursor = 0;
  std::array<std::uint32_t, splash_counter::COUNT> splash_counters{};
  qel_formats::world_random::WorldRandom random;
  std::array<std::uint32_t, 8> pacing_ring{125000, 125000, 125000, 125000, 125000, 125000, 125000, 125000};
  std::uint32_t pacing_sum = 1000000;
  std::uint32_t pacing_frame = 0;
  // 16.16 factor scaling emission counts; 0 until the first frame is paced.
  std::uint32_t density_factor = 0;
  std::uint32_t shark_pair_word = 0;
  std::array<std::uint32_t, 2> drawing_words{};
  std::uint32_t class14_sprites = 0;  // class-14 sprites the world pass has drawn, wrapping
  std::uint32_t weather_fall_count = 0;
  WeatherState weather;
  std::int32_t hull_cue_value = 0;
  std::uint8_t terrain_edit_flag = 0;
  std::uint8_t suppress_networked_births = 0;
  std::uint8_t wind_message_shown = 0;
  std::uint8_t main_base_abort = 0;
  std::uint8_t constructor_counter = 0;  // the steering (Sub-D) slot the next new entity takes
  std::uint8_t native_flyer_births = 0;  // flyers born without an authored spawn (wraps)
  bool network_client = false;           // the game follows a network host

  // --- frame and level -------------------------------------------------------

  // Level change: drops events, particles, rings, emitted sounds and ripples.
  // Network sends, global sounds, the generator, pacing, counters and the
  // direction cursor carry on.
  void clear();
  // Feeds one frame's duration; gives the new density factor.
  std::uint32_t advance_frame_pacing(std::uint32_t frame_micros);
  // Starts (an empty list) or stops (no list) the network sends.
  void set_network_sends(bool on);
  // A deep copy to change and draw without touching this state.
  WorldFx fork_for_main_base_abort_transaction() const;

  // What the audio and network passes take whole each frame.
  std::vector<EmittedSound> take_emitted_sounds();
  std::vector<GlobalSound> take_global_sounds();
  std::vector<NetworkSend> take_network_sends();  // empty while sends are off

  // --- sounds and network sends ----------------------------------------------

  QueuedSound queue_networked_positional_sound_raw_at_rate(std::uint16_t sound_id, std::uint64_t position,
                                                           std::uint32_t rate);
  std::size_t queue_networked_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position);
  QueuedSound queue_fixed_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position);
  void emit_networked_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position);
  void emit_fixed_positional_sound_raw(std::uint16_t sound_id, std::uint64_t position);
  void send_network_sound(std::uint16_t sound_id, std::uint64_t position);
  void send_network_damage(std::uint32_t target, std::uint16_t amount, std::uint16_t source);
  void send_network_impact(std::uint32_t target, const ImpactReaction& reaction);
  void send_network_cargo_drop(std::uint32_t first_id, std::uint32_t second_id, std::uint64_t position);
  std::size_t queue_cargo_transfer_sound(const WorldPoint& position);
  std::size_t queue_cargo_full_sound(const WorldPoint& position);
  // The fire sound of the frame's last shot, at its origin.
  template <std::ranges::bidirectional_range Shots>
  requires FiredShot<std::ranges::range_value_t<Shots>> std::size_t queue_primary_fire_sound(const Shots& shots) {
    if (std::ranges::empty(shots)) return events.size();
    const auto& last = *std::ranges::prev(std::ranges::end(shots));
    return queue_fire_sound(
        static_cast<std::uint16_t>(last.fire_sound),
        {static_cast<float>(last.origin[0]), static_cast<float>(last.origin[1]), static_cast<float>(last.origin[2])});
  }
  // Drops the positional sounds still queued and the emitted sounds.
  void garbage_collect_disposable_positional_sounds();
  // The hull-damage cue: global sound 45 at half volume when the hull value
  // moved by 121 or more since the last cue, from 5001 to 30000 ticks after `start`.
  void poll_damage_modifier_hull_cue(std::uint32_t now, bool suppressed, std::uint32_t start, std::int32_t hull);

  // --- births ----------------------------------------------------------------

  Birth materialize_particle_spawn_with_birth_context(const WorldPoint& origin, const SpawnRecord& spawn,
                                                      const BirthContext& context);
  Birth materialize_descriptor_particle_raw(std::uint64_t position, std::uint8_t particle_class,
                                            std::array<std::int32_t, 3> velocity_raw, std::uint32_t owner_tag,
                                            std::uint32_t owner_payload, std::uint8_t tag_present, std::uint8_t tag,
                                            std::uint8_t remote);
  void materialize_particle_burst(const ParticleBurst& burst);
  Birth materialize_descriptor_particle_request(const DescriptorRequest& request, const BirthContext& context,
                                                std::int32_t wave_clock);
  // A splash (under water) or a puff at a hit point.
  Birth materialize_common_hit_burst(const WorldPoint& hit, std::uint8_t remote, const BirthContext& context);
  Birth materialize_actor_surface_bubble_request(const BubbleRequest& request, const BirthContext& context,
                                                 std::int32_t wave_clock);
  // Bursts, sounds and meteor impacts queued so far; cargo transfers stay queued.
  void process_pending_with_birth_context(const BirthContext& context);
  // A particle born on a peer, born here as a remote copy. A class this game
  // cannot build is dropped (a line under --verbose).
  Birth replay_peer_particle_birth(const ParticleBirthSend& record, const BirthContext& context);

  // --- emitters --------------------------------------------------------------

  // Steps the shared direction cursor.
  const Direction& next_direction() { return step_direction(direction_cursor); }
  // Particles flying out along the direction table; the last birth's result.
  Birth emit_direction_table_scatter_raw(std::uint64_t position, const ScatterRequest& request);
  // A peer's scatter, replayed with remote copies; dropped (a line under
  // --verbose) when this game cannot build either class.
  Birth replay_peer_scatter_raw(std::uint64_t position, const ScatterRequest& request);
  void emit_scatter_surface_sound_tail_raw(std::uint64_t position, bool water_present, std::int16_t water_height,
                                           std::uint32_t owner_tag, std::uint32_t owner_payload,
                                           std::uint8_t tag_present, std::uint8_t tag, std::uint8_t remote);
  void emit_player_wreck_burst_raw(std::uint64_t position, std::uint16_t spread, bool water_present,
                                   std::int16_t water_height, std::uint32_t owner_payload);
  void emit_scatter_surface_burst_raw(std::uint64_t position, std::uint16_t spread, bool water_present,
                                      std::int16_t water_height, std::uint32_t owner_payload);
  void emit_explode_with_ring_burst_raw(const ExplodeRingRequest& request);
  void emit_client_explode_with_ring_burst_raw(const ExplodeRingRequest& request);
  void emit_fun_00440dc0_raw(std::uint64_t position, std::uint8_t particle_class, std::uint32_t amount,
                             std::uint32_t owner_payload, std::uint8_t remote);
  void emit_primary_hit_capability_follow_up_raw(const PrimaryHitCapability& capability);
  void emit_whole_body_contact_scatter_raw(const WholeBodyContact& contact);
  void emit_whole_body_water_entry_burst_raw(std::uint16_t x, std::uint16_t z, std::int16_t y, std::uint8_t water_kind,
                                             std::uint32_t owner_payload);
  // `velocity` packs three raw words: vx bits 0-15, vy 16-31, vz 32-47.
  Birth emit_lethal_split_particle_raw(std::uint8_t particle_class, std::uint64_t position, std::uint64_t velocity,
                                       std::uint32_t owner_payload);
  Birth emit_shark_bite_particle_raw(std::uint64_t position, std::uint64_t velocity, std::uint32_t owner_payload,
                                     std::uint8_t remote);
  Birth emit_alien_hive_particle_raw(std::uint64_t position, std::uint32_t owner_payload);
  Birth emit_player_low_hull_smoke_raw(std::uint64_t position, std::int32_t sideways_x, std::int32_t sideways_z,
                                       std::uint32_t owner_payload, bool water_present, std::int16_t water_height);
  void emit_player_surface_effect_raw(const PlayerSurfaceProbe& probe, std::int16_t water_height);
  void emit_common_explosion_bundle_raw(std::uint64_t position, std::uint16_t spread);
  void emit_intro2_type57_terminal_raw(std::uint64_t position, std::uint32_t owner_payload, std::uint16_t spread,
                                       bool water_present, std::int16_t water_height);
  void emit_intro2_type10_terminal_raw(std::uint64_t position, std::uint32_t owner_payload, std::uint16_t spread,
                                       bool water_present, std::int16_t water_height);
  void emit_intro2_meteor_ground_raw(std::uint64_t position, std::uint32_t owner_payload, std::uint8_t ground_kind,
                                     std::uint32_t amount);
  // Removes the ring with this id when exactly one ring has it.
  void remove_type60_exploding_ring(std::uint32_t ring_id);

  // --- cargo transfers -------------------------------------------------------

  // Queues a beam particle at the position; gives the new queue length.
  std::size_t queue_cargo_transfer_particle(float x, float y, float z, std::uint32_t owner_payload);
  // Births one beam particle per queued cargo transfer; other events keep their order.
  void process_deferred_cargo_transfers(const BirthContext& context);

  // --- particle traversal (traversal.hpp) ---------------------------------------

  // The frame's pass over every particle slot with `host` (a
  // ParticleTraversalHost); `dt_us` is capped at 125000, `now` is the effect
  // clock in 20 ms ticks. The first pass after `clear` ages nothing.
  template <class Host>
  ParticleTraversalReport update_with_traversal_host(std::uint32_t dt_us, std::uint32_t now, Host& host);
  // One slot's step: ages, moves and tests the particle, appending impacts to
  // `report`. An empty slot continues.
  ParticleUpdateOutcome advance_particle_slot(SlotIndex slot, std::uint32_t dt_us, std::uint32_t now,
                                              std::uint32_t delta, const ParticleTraversalContext& context,
                                              ParticleTraversalReport& report);
  // A bomb (classes 4, 54, 77, 78) exploding: its sound, its blast or
  // infection spread through `host`, and its fragments. Any other class only
  // sounds.
  template <class Host>
  void run_fun_00441850(const WorldParticle& particle, Host& host, std::uint32_t now, ParticleTraversalReport& report);
  // The motion of a weather drop: it falls until it reaches the water or the
  // ground (read once and cached in the drop), counting in `weather_fall_count`.
  void update_weather_fall(WorldParticle& particle, const qel_formats::terrain::TerrainGrid* terrain,
                           std::uint32_t dt_us);
  // Logs and reports a blocked attached update, and releases the blob with its death effects.
  void block_attached_update(const AttachedParticleUpdateDiagnostic& diagnostic, std::uint32_t now,
                             const resource_cache::ResourceCache& cache, ParticleTraversalReport& report);

  // --- drawing (presentation.cpp) ----------------------------------------------

  // The particles of a drawn frame as the drawing pass takes them, projected
  // with `camera` onto a viewport of width × height. Listing a particle clears
  // its visibility flag; sprite particles of classes that are not networked
  // are freed when they leave the screen, as are those without frames.
  ParticlePresentation prepare_presentation_with_stack_addresses(std::int32_t width, std::int32_t height,
                                                                 std::int32_t depth_limit, const TrailTable& trail,
                                                                 const qel_render::camera::Camera& camera);

  // Whether this copy can build particles of a class a peer names; says so
  // under --verbose when it cannot.
  static bool peer_class_known(std::uint8_t particle_class, std::string_view what);

 private:
  std::size_t queue_fire_sound(std::uint16_t sound_id, const WorldPoint& origin);
  void append_send(const NetworkSend& send);
  void send_scatter(std::uint64_t position, std::uint32_t count, std::uint8_t even_class, std::uint8_t odd_class);
  void append_birth_send(const WorldParticle& particle);
  Birth emit_directional_particles(std::uint64_t position, std::uint8_t particle_class, std::uint32_t amount,
                                   std::uint32_t owner_payload, std::uint8_t tag_present, std::uint8_t tag,
                                   std::uint8_t remote, const BirthContext& context);
  void emit_intro2_terminal(std::uint64_t position, std::uint32_t owner_payload, std::uint16_t spread,
                            bool water_present, std::int16_t water_height, std::uint8_t tag);
  void take_pending_events(const BirthContext& context, bool cargo_transfers);
  void materialize_meteor_impact(const MeteorImpactEvent& impact, const BirthContext& context);
  void materialize_cargo_transfer(const CargoTransferEvent& transfer, const BirthContext& context);
};

}  // namespace qel_game::world_fx
