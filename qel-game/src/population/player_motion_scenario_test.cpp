// The player craft over a landscape of hills and sea for 600 frames of 20 ms,
// once hovering and once on VTOL thrust, with scripted controls, the level's
// oscillating wind and its waves. The raw position and velocity of every frame
// must come out the same on every run and every build: the trace's digest and
// an excerpt of it are checked in beside this test.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_game/population/player_motion.hpp"
#include "qel_game/setup/validation/digest.hpp"
#include "testkit/terrain_writer.hpp"

namespace qel_game::entity::player_motion_scenario_test {
namespace {

constexpr std::uint32_t PLAYER = 1;
constexpr std::uint32_t FRAMES = 600;
constexpr std::uint32_t FRAME_MICROS = 20000;
constexpr std::uint32_t EXCERPT_EVERY = 50;

const char* const GOLDEN =
#include "qel_game/population/player_motion_scenario_golden.inc"
    ;

// Terrain answers for the terrain phase; the water phase leaves every entry to
// the frame movement's own fallback plan.
class QuietContacts final : public player_surface_contact::PlayerSurfaceContactFrame {
 public:
  PlayerSurfaceContactResult dispatch(EntityManager&, player_surface_contact::ContactPhase phase,
                                      const player_surface_contact::WaterEntryPoint&) override {
    PlayerSurfaceContactResult r;
    r.tag = phase == player_surface_contact::ContactPhase::Terrain ? 0 : PlayerSurfaceContactResult::LEFT_TO_FALLBACK;
    return r;
  }
};

// The craft's control step, as a script: a heading, a lean the attitude eases
// toward, and the drive of the motion mode.
struct Controls {
  std::uint16_t heading = 0;
  std::uint16_t pitch_target = 0;
  std::uint16_t roll_target = 0;
  float direction = 0.0f;  // hover
  std::int32_t target_speed = 0;
  std::uint32_t throttle = 0;  // VTOL
  bool thrust = true;
  bool boost = false;
};

Controls hover_script(std::uint32_t frame) {
  Controls c;
  c.direction = frame < 420 ? 1.0f : -1.0f;  // out over the sea, then back
  c.target_speed = 2200 + static_cast<std::int32_t>(frame % 200) * 6;
  // A turn to the right between frames 200 and 300, leaning into it.
  c.heading = static_cast<std::uint16_t>(std::clamp<std::int32_t>(static_cast<std::int32_t>(frame) - 200, 0, 100) * 96);
  c.roll_target = frame >= 200 && frame < 300 ? 0x0600 : 0;
  c.pitch_target = frame < 60 ? 0x0300 : 0;
  return c;
}

Controls vtol_script(std::uint32_t frame) {
  Controls c;
  c.heading = static_cast<std::uint16_t>(std::min<std::uint32_t>(frame, 300) * 8);
  // Nose down to fly forward out over the sea, then level out.
  c.pitch_target = frame < 250 ? 0x0A00 : 0;
  c.roll_target = frame >= 120 && frame < 180 ? 0xFA00 : 0;
  c.throttle = frame < 150 ? 65536 : frame < 300 ? 40000 : frame < 450 ? 12000 : 65536;
  c.thrust = frame < 330 || frame >= 420;  // engine off: it drops into the sea
  c.boost = frame >= 100 && frame < 150;
  return c;
}

// One angle word eased toward another by at most 0x40 a frame.
std::uint16_t ease(std::uint16_t from, std::uint16_t to) {
  const auto delta = static_cast<std::int16_t>(to - from);
  return static_cast<std::uint16_t>(from + std::clamp<std::int16_t>(delta, -0x40, 0x40));
}

struct Flight {
  std::string trace;    // one line per frame
  std::string excerpt;  // every 50th line, the last, and those of water entries
};

Flight fly(const qel_formats::terrain::TerrainGrid& terrain, std::uint32_t mode) {
  EntityManager m;
  m.lease_high_word = 3;
  m.environment = {.mode = LevelEnvironment::OscillatingWind,
                   .air_drag = 20,
                   .wind_height_cap = 1500,
                   .wind_amplitude = {400, 30, -300},
                   .medium_flag = 1,
                   .wave_flag = 1};
  Entity craft = Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
  craft.mass = 100;
  craft.state_flags.commit(0x400000, 0x400000);  // known above the water
  craft.position = {mode == HoverMode ? 225.0f : 232.0f, 8.0f, 120.0f};
  m.append_live_entity(craft);
  m.player_id = PLAYER;
  WorldFxEnvironment world{.clock = 0x00123456};
  QuietContacts contacts;

  Flight run;
  std::uint16_t pitch = 0, roll = 0;
  for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
    const Controls c = mode == HoverMode ? hover_script(frame) : vtol_script(frame);
    m.advance_environment_frame(world, FRAME_MICROS);
    pitch = ease(pitch, c.pitch_target);
    roll = ease(roll, c.roll_target);
    m.find_entity(PLAYER)->heading = hover::radians_from_heading_word(c.heading);

    PlayerMotionFrame f{.sea_present = terrain.sea_present() ? 1u : 0u, .terrain = terrain};
    f.water_response_selectors.fill(2);
    f.motion_mode = mode;
    f.previous_body_basis = hover::HoverBasis::from_angle_words(c.heading, pitch, roll);
    if (mode == HoverMode) {
      f.set_hover_drive(c.direction, c.target_speed, 100);
    } else {
      f.set_vtol_drive(c.throttle, pitch, roll, c.thrust);
      f.vtol_boost = c.boost;
    }
    f.elapsed_micros = FRAME_MICROS;
    f.wave_phase = frame * 20;
    f.pitch_word = pitch;
    f.roll_word = roll;
    f.active_model_half_height_raw = 60;
    f.whole_body_extent_raw = 40;
    const PlayerMotionOutcome out = m.update_with_player_surface_contacts(f, true, contacts);
    // The main loop carries the attitude the wind left into the next frame.
    pitch = static_cast<std::uint16_t>(out.attitude);
    roll = static_cast<std::uint16_t>(out.attitude >> 16);

    const Entity& p = *m.find_entity(PLAYER);
    const RawPosition at = raw_position(p);
    const RawVelocity v = raw_velocity(p);
    const std::string line = fmt::format("{:3} {:5} {:6} {:5} {:6} {:6} {:6} {} {}\n", frame, at.x, at.y, at.z, v[0],
                                         v[1], v[2], out.fallback.kind, out.fuel_burn);
    run.trace += line;
    const bool water_entry = out.fallback.kind != FallbackPlanSummary::NoPlan;
    if (frame % EXCERPT_EVERY == 0 || frame + 1 == FRAMES || water_entry) run.excerpt += line;
  }
  return run;
}

std::string digest(const std::string& text) {
  return setup::validation::digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(PlayerMotionScenario, HoverAndVtolOverHillsAndSea) {
  const auto section = testkit::terrain_section(testkit::hills_and_sea(1));
  const auto terrain = qel_formats::terrain::parse_terrain(section.payload);
  ASSERT_TRUE(terrain) << terrain.error().to_string();

  std::string summary = "frame x y z vx vy vz fallback fuel: raw units after the frame's movement and contacts\n";
  for (const auto& [name, mode] : {std::pair{"hover", HoverMode}, std::pair{"vtol", VtolMode}}) {
    const Flight run = fly(*terrain, mode);
    EXPECT_EQ(run.trace, fly(*terrain, mode).trace) << name << ": two runs differ";
    summary += fmt::format("{} sha256 {}\n{}", name, digest(run.trace), run.excerpt);
  }
  EXPECT_EQ(summary, GOLDEN) << "the new trace summary:\n" << summary;
}

}  // namespace
}  // namespace qel_game::entity::player_motion_scenario_test
