/*
 * Advances a possession by one frame: the beam timer and the time limit count down, the possessed
 * body is driven and then tested against the static objects. A release can come from the
 * scheduler, from the time limit or from a deadly impact; all three end in one local value, so the
 * mind ball's flight starts in a single place. The flight's state lives in frame.ball between
 * frames, and the camera focus is set and cleared with it. Failures go to stderr, those that could
 * repeat each frame only once, and the frame goes on.
 */
#include "qel_game/families/player_craft/possession/advance.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string_view>
#include <utility>

#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/common_mover/sub_c.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/player_craft/mind_control.hpp"
#include "qel_game/families/player_craft/possession/live_damage.hpp"
#include "qel_game/families/player_craft/retail_input.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::possession {

namespace {

namespace fm = qel_formats::fixed_math;
namespace ipc = entity::in_play_construction;
using Block = PossessedBodyBlock;
using BlockKind = PossessedBodyBlock::Kind;

constexpr std::uint8_t JOYSTICK_MODE = 2;
// Caps the step that moves the body, so one long frame cannot throw it far; the timers count the
// full frame.
constexpr std::uint32_t FRAME_CAP_US = 125'000;
constexpr std::uint32_t BASIS_PUBLISHED = 1u << 2;
// Together with the value below, this makes bits 17 and 18 known to be clear and bit 20 known to
// be set.
constexpr std::uint32_t REMOVAL_KNOWN = (1u << 17) | (1u << 18) | (1u << 20);
constexpr std::uint32_t REMOVAL_VALUE = 1u << 20;
constexpr std::uint32_t STAGE_US = 500'000;
constexpr std::uint32_t FLIGHT_BASE_US = 250'000;
constexpr std::int32_t GLOW_MAX = 0xFFFF;

// Says the line `text()` makes the first time `key` is met in the run.
template <class Text>
void report_once(std::set<std::string, std::less<>>& reported, std::string_view key, Text&& text) {
  if (reported.contains(key)) return;
  reported.emplace(key);
  std::fputs(text().c_str(), stderr);
}

// The beam timer's frame: a drop beam that runs out drops one piece of the
// body's cargo.
void run_beam_timer(PossessionFrame& frame, std::uint32_t body_id) {
  if (entity::cargo_runtime::count_down_beam_timer(frame.store.beam_timer_ms, frame.dt_us, frame.beam_commands) !=
      entity::cargo_runtime::BeamTimerStep::Drop) {
    return;
  }
  const auto dropped =
      live::drop_cargo(frame.store, frame.fx, frame.captors, static_cast<std::uint32_t>(frame.now), body_id);
  if (!dropped) {
    report_once(frame.reported, "possessed drop", [&] {
      return fmt::format("Possession: the possessed body's drop stopped: {}\n", live::debug_text(dropped.error()));
    });
  } else if (dropped->dropped && qel_core::verbose()) {
    fmt::print(stderr, "Possession: body {} dropped {}\n", body_id, dropped->id);
  }
}

std::int16_t steer_of(const craft_steering::MotionChannels& channels, const entity::Entity& body) {
  const std::int32_t turn = channels.steering_words[0];
  const std::int32_t roll = channels.steering_words[1];
  // In this mode the two steering words add up. In the others the second word is taken relative to
  // an absolute steering derived from the body's heading and attitude. Both results are cut to 16
  // bits and so wrap: 0x7000 + 0x2000 becomes -28672.
  if (channels.absolute_tag == JOYSTICK_MODE) return static_cast<std::int16_t>(fm::wrap_add(turn, roll));
  const std::int32_t absolute = retail_input::absolute_steering(
      channels.absolute_pair, channels.absolute_tag, hover::saturating_heading_word_from_radians(body.heading),
      static_cast<std::uint16_t>(body.attitude), 0).first;
  return static_cast<std::int16_t>(fm::wrap_sub(roll, absolute));
}

// The raw lanes of a point and back.
std::array<std::int16_t, 3> lanes_of(std::uint64_t raw) {
  return {static_cast<std::int16_t>(raw), static_cast<std::int16_t>(raw >> 16), static_cast<std::int16_t>(raw >> 32)};
}
std::uint64_t packed_lanes(const std::array<std::int16_t, 3>& p) {
  // Each lane goes through uint16 first, so a negative one, such as -1 as 0xFFFF, does not spill
  // ones into the lanes above.
  return std::uint64_t{static_cast<std::uint16_t>(p[0])} | std::uint64_t{static_cast<std::uint16_t>(p[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(p[2])} << 32;
}

// Clearing frame.ball also makes the flight inactive and puts its stage back to -1, ready for the
// next release.
void end_flight(PossessionFrame& frame, entity::Entity* ball) {
  if (ball != nullptr) {
    ball->state_flags.known_mask |= REMOVAL_KNOWN;
    ball->state_flags.value = (ball->state_flags.value & ~REMOVAL_KNOWN) | REMOVAL_VALUE;
    frame.store.queue_actor_deferred_destroy(ball->id);
  }
  frame.ball = {};
  frame.camera_focus.reset();
}

// Rounds each velocity lane to the raw grid.
void round_velocity(entity::Entity& ball) {
  for (float& v : ball.velocity) {
    const float raw = std::round(v * 256.0f);
    v = static_cast<float>(static_cast<std::int16_t>(fm::saturating_f32_to_i32(raw))) / 256.0f;
  }
}

void fly_mind_ball(PossessionFrame& frame) {
  MindBallFlight& f = frame.ball;
  entity::Entity* ball = frame.store.find_entity(f.ball);
  if (ball == nullptr) {
    f = {};
    frame.camera_focus.reset();
    return;
  }
  const entity::Entity* craft = frame.store.find_entity(f.controller);
  if (craft == nullptr) return end_flight(frame, ball);
  const auto c_pos = lanes_of(craft->position_raw());
  const entity::Entity* body = frame.store.find_entity(f.body);
  // If the body is gone, the ball's own place stands in, so the first stage holds it where it is.
  const auto b_pos = lanes_of((body != nullptr ? body : ball)->position_raw());
  auto position = lanes_of(ball->position_raw());
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(frame.cache);

  // Places the ball for c, the part of the stage gone by, from 0 to 0xFFFF. Stages 0 and 1 share
  // one growth of the glow, 0 to 0x7FFF and then 0x8000 to 0xFFFF, and stage 3 takes it back to 0.
  const auto place = [&](std::int32_t c) {
    const std::int32_t a = c / 32;
    switch (f.stage) {
      case 0:
        f.glow = c / 2;
        position = b_pos;
        break;
      case 1:
        f.glow = (c + 0x10000) / 2;
        position[1] = static_cast<std::int16_t>(f.saved[1] + c / 16);
        break;
      case 2: {
        // k falls from 0x10000 towards 1 and shrinks the saved offset, so the ball closes in on
        // the craft even while that moves. Halfway (c = 0x8000) an offset of 1000 counts 500 and
        // the ball gets 1024 raw of extra height; at the end it is about 2047 above the craft.
        const std::int32_t k = 0x10000 - c;
        const auto x = static_cast<std::int16_t>(c_pos[0] + ((f.saved[0] * k) >> 16));
        const auto z = static_cast<std::int16_t>(c_pos[2] + ((f.saved[2] * k) >> 16));
        const std::int32_t flying = c_pos[1] + ((f.saved[1] * k) >> 16) + a;
        const std::int32_t ground =
            terrain != nullptr
                ? terrain->bilinear_height_raw(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(z))
                : INT16_MIN;
        // The ball cannot sink below the terrain; without terrain, INT16_MIN lets the flying
        // height stand.
        position = {x, static_cast<std::int16_t>(std::max(ground, flying)), z};
        break;
      }
      case 3:
        f.glow = GLOW_MAX - c;
        // Starts 2048 above the craft, where stage 2 left off, and sinks to 1 above it.
        position = {c_pos[0], static_cast<std::int16_t>(c_pos[1] - a + 2048), c_pos[2]};
        break;
      default:
        break;
    }
  };

  f.elapsed_us += frame.dt_us;
  // A new flight has stage -1 and fails this test, so its first frame opens stage 0.
  if (f.stage >= 0 && f.stage <= 3 && f.elapsed_us < f.duration_us) {
    // For a stage of 500000 the divisor is 488, so 250000 gives 32786, about half of 0x10000. The
    // rounded-down divisor overshoots near the end (499999 gives 65573), hence the cap, and the 1
    // keeps a very short duration from dividing by zero.
    const std::uint64_t fraction = std::uint64_t{f.elapsed_us} * 64 / std::max(f.duration_us / 1024, 1u);
    place(static_cast<std::int32_t>(std::min<std::uint64_t>(fraction, 0xFFFF)));
  } else {
    // Time past the end of a stage is dropped, and a frame opens at most one stage.
    f.elapsed_us = 0;
    f.stage += 1;
    switch (f.stage) {
      case 0:
      case 3:
        f.duration_us = STAGE_US;
        place(0);
        break;
      case 1:
        f.saved = position;
        f.duration_us = STAGE_US;
        f.glow = 0x8000;
        break;
      case 2: {
        // The differences wrap at 16 bits: a ball at 32000 and a craft at -32000 are -1536 apart,
        // not 64000, so the ball takes the short way.
        f.saved = {fm::wrap_sub(position[0], c_pos[0]), fm::wrap_sub(position[1], c_pos[1]),
                   fm::wrap_sub(position[2], c_pos[2])};
        const auto offset = possession_ray::octagonal_offset(position, c_pos);
        // Distance sets the time: 1000 raw takes 256000 + 250000 = 506000.
        f.duration_us = offset.distance * 256 + FLIGHT_BASE_US;
        break;
      }
      default:
        return end_flight(frame, ball);
    }
  }
  ball->set_position_raw(packed_lanes(position));
  round_velocity(*ball);
}

// After a release: its failures are said, and the mind ball starts its flight.
void take_up_release(PossessionFrame& frame, const live::Released& released) {
  if (released.own_behavior) {
    fmt::print(stderr, "Possession release: the body's own behavior stopped: {}\n", *released.own_behavior);
  }
  // The result holds either an error text or the new ball's id. Without a ball, a flight still
  // running from an earlier release is forgotten too, so the camera does not stay on it.
  if (const auto* failure = std::get_if<std::string>(&released.mind_ball)) {
    fmt::print(stderr, "Possession release: MindBall birth stopped: {}\n", *failure);
    frame.ball = {};
    frame.camera_focus.reset();
    return;
  }
  const std::uint32_t ball = std::get<std::uint32_t>(released.mind_ball);
  frame.ball = {.active = true, .ball = ball, .body = released.body, .controller = released.controller};
  frame.camera_focus = ball;
  if (qel_core::verbose()) {
    fmt::print(stderr, "Possession: body {} released, MindBall {} born\n", released.body, ball);
  }
}

// The body against the static objects: a hard impact hurts it as any hit
// would, itself the source; its death ends the possession.
std::optional<live::Released> meet_static_objects(PossessionFrame& frame, std::uint32_t body_id) {
  constexpr const char* KEY = "possessed static contact";
  constexpr const char* LINE = "Possession: the possessed body's static contact stopped: {}\n";
  entity::Entity* body = frame.store.find_entity(body_id);
  const auto met = live::possessed_static_contact(*body, frame.cache, static_cast<std::uint32_t>(frame.now));
  if (!met) {
    report_once(frame.reported, KEY, [&] { return fmt::format(LINE, debug_text(met.error())); });
    return std::nullopt;
  }
  if (!*met || (*met)->impact_energy == 0 || !frame.scheduler.possession) return std::nullopt;
  live::PossessedDamageContext context{.store = frame.store,
                                       .scheduler = frame.scheduler,
                                       .fx = frame.fx,
                                       .cache = frame.cache,
                                       .now = static_cast<std::uint32_t>(frame.now),
                                       .captors = frame.captors,
                                       .owners = frame.owners};
  // Capped before the sign change: 0x80000000 would otherwise become a negative energy.
  const std::int32_t energy = static_cast<std::int32_t>(std::min<std::uint32_t>((*met)->impact_energy, INT32_MAX));
  const live::DamageRequest impact{
      .packet = {{1, 0}, {energy, 0}}, .source_type = body->entity_type, .source_id = body_id};
  auto hit = live::checked_damage(context, *frame.scheduler.possession, impact);
  if (!hit) {
    report_once(frame.reported, KEY, [&] { return fmt::format(LINE, live::debug_text(hit.error())); });
    return std::nullopt;
  }
  if (!*hit) return std::nullopt;
  // The damage call works on the possession itself, so it may be cleared only after that call.
  frame.scheduler.possession.reset();
  return std::move(**hit);
}

}  // namespace

std::string debug_text(const PossessedBodyBlock& block) {
  constexpr const char* NAMES[] = {"BodyUnavailable", "UnsupportedType", "Components", "BodyBasis",
                                   "StateFlags",      "SubARuntime",     "Cargo",      "SubH",
                                   "SubHCue",         "ActiveModel",     "StaticScan"};
  if (block.kind == BlockKind::UnsupportedType) return fmt::format("UnsupportedType({})", block.type);
  // The names stand in the order of Kind, so a new kind needs its name at the same place.
  return NAMES[static_cast<std::size_t>(block.kind)];
}

std::optional<PossessedBodyBlock> drive_possessed_body(PossessionFrame& frame, entity::Entity& body) {
  // Each check that can block comes before the first write to the body, so a returned block leaves
  // it as it was. Keep new checks above that point.
  const resource_cache::CacheLayer* level = frame.cache.level_layer();
  if (level == nullptr || !level->level.level_desc || frame.store.type_metadata.size() <= POSSESSABLE_TYPE) {
    return Block{BlockKind::Components};
  }
  const entity::EntityTypeRuntimeMetadata& row = std::as_const(frame.store.type_metadata)[POSSESSABLE_TYPE];
  const auto* propulsion = row.propulsion.known_value();
  const auto* lateral = row.lateral_correction.known_value();
  const auto* lift = row.lift.known_value();
  const auto* steering = row.steering.known_value();
  if (propulsion == nullptr || !*propulsion || lateral == nullptr || !*lateral || lift == nullptr || !*lift ||
      steering == nullptr || !*steering) {
    return Block{BlockKind::Components};
  }
  const auto config = hover::HoverPhysicsConfig::from_descriptors(*propulsion, *lateral, *lift, *steering, 0);
  if (!config) return Block{BlockKind::Components};
  if (body.entity_type != POSSESSABLE_TYPE) return Block{BlockKind::UnsupportedType, body.entity_type};
  const std::uint32_t* control_flags = body.effective_flags.known_value();
  if (control_flags == nullptr) return Block{BlockKind::StateFlags};
  if (craft_steering::builds_basis_from_angles(body)) return Block{BlockKind::BodyBasis};
  const auto* drive = body.propulsion_runtime.known_value();
  if (drive == nullptr || !*drive || (*drive)->phase != entity::sub_a_phase::CONSTRUCTED) {
    return Block{BlockKind::SubARuntime};
  }
  if (body.state_flags.known_mask != 0xFFFF'FFFFu) return Block{BlockKind::StateFlags};
  if (!body.active_model) return Block{BlockKind::ActiveModel};

  // Heading: the steer turns the body at the type's steering rate.
  const std::uint32_t dt = std::min(frame.dt_us, FRAME_CAP_US);
  std::uint16_t heading = hover::saturating_heading_word_from_radians(body.heading);
  const std::int32_t k = (*steering)->steering_divisor_raw;
  // A zero divisor means no turning, and is kept away from the division below.
  if (k != 0) {
    const std::int32_t turn = steer_of(frame.channels, body) * 52 / k;
    // With steer 8192, divisor 100 and dt 20000, turn is 4259; times 5000 that is 21295000, and
    // shifted by 15 it takes 649 words off the heading. The product needs 64 bits, as a large turn
    // times dt / 4 (up to 31250) passes 32.
    const std::int64_t decrement = (std::int64_t{turn} * (dt / 4)) >> 15;
    heading = static_cast<std::uint16_t>(heading - static_cast<std::uint16_t>(decrement));
  }
  const auto pitch = static_cast<std::uint16_t>(body.attitude);
  const auto roll = static_cast<std::uint16_t>(body.attitude >> 16);
  const hover::HoverBasis basis = hover::HoverBasis::from_angle_words(heading, pitch, roll);

  // Lift over the surface, the drive along the heading, then gravity.
  auto position = lanes_of(body.position_raw());
  hover::RawVelocity velocity = entity::raw_velocity(body);
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(frame.cache);
  std::int16_t surface = position[1];
  if (terrain != nullptr) {
    const std::uint64_t word = common_mover::sub_c::sample_sub_c_world_surface(
        *terrain, static_cast<std::uint16_t>(position[0]), static_cast<std::uint16_t>(position[2]), frame.now, 2);
    surface = static_cast<std::int16_t>(word >> 16);
    common_mover::sub_c::apply_sub_c_lift_raw(**lift, position[1], velocity, dt, word, basis.up);
  }
  // Only the sign of the thrust counts, not its size.
  const float direction = frame.channels.thrust > 0 ? 1.0f : frame.channels.thrust < 0 ? -1.0f : 0.0f;
  hover::apply_horizontal_velocity_raw(*config, (*propulsion)->target_speed_base_raw, 100, direction, basis, velocity,
                                       dt);
  entity::apply_common_gravity_and_underwater_raw(
      velocity, dt, {.environment_flags = *control_flags, .y = position[1], .surface = surface, .mass = body.mass});

  body.body_basis = basis;
  body.state_flags.commit(BASIS_PUBLISHED, BASIS_PUBLISHED);
  body.heading = hover::radians_from_heading_word(heading);
  body.set_motion_raw(packed_lanes(position), entity::pack_raw_velocity(velocity));
  entity::commit_known_common_master_motion(body, dt);
  return std::nullopt;
}

std::optional<std::uint32_t> advance_possession(PossessionFrame& frame) {
  // Taken out of the scheduler, so a release left there is taken up only once.
  std::optional<live::Released> released = std::exchange(frame.scheduler.released_possession, std::nullopt);
  live::ReleaseContext release_context{frame.store, frame.scheduler, frame.fx, static_cast<std::uint32_t>(frame.now)};

  if (frame.scheduler.possession) {
    live::Possession& p = *frame.scheduler.possession;
    const std::uint32_t body_id = p.possessed_entity_id;
    entity::Entity* body = frame.store.find_entity(body_id);
    // Without a live body nothing below runs: no timer counts, and the possession stays as it is.
    if (body != nullptr && body->live == 1) {
      run_beam_timer(frame, body_id);
      const std::int32_t w = static_cast<std::int32_t>(frame.dt_us / 1000);
      bool ended = false;
      // Zero means no time limit; then neither the craft's loss nor a release request ends the
      // possession here.
      if (p.time_left_ms != 0) {
        // A lost craft counts as no time left, which gives 0 - w and ends the possession in this
        // frame.
        p.time_left_ms = (frame.craft_alive ? p.time_left_ms : 0) - w;
        if (p.time_left_ms <= 0) {
          // Moved out first, because the reset destroys what p refers to; p must not be used after
          // it.
          const live::Possession ending = std::move(p);
          frame.scheduler.possession.reset();
          released = live::release(release_context, frame.cache, ending, frame.owners);
          ended = true;
        } else if (frame.release_requested) {
          // A request takes effect at the next frame of 1 ms or more, where 1 - w is 0 or less;
          // this frame still drives the body.
          p.time_left_ms = 1;
        }
      }
      if (!ended) {
        // Looked up again, since the beam timer's drop may have worked on the store in between.
        body = frame.store.find_entity(body_id);
        if (const auto block = drive_possessed_body(frame, *body)) {
          report_once(frame.reported, "possessed body", [&] {
            return fmt::format("Possession: the possessed body's Player Control stopped: {}\n", debug_text(*block));
          });
        }
        if (auto death = meet_static_objects(frame, body_id)) released = std::move(death);
      }
    }
  }

  // Comes before the flight, so a ball born this frame already enters its first stage.
  if (released) take_up_release(frame, *released);
  if (frame.ball.active && frame.cache.level_layer() != nullptr) fly_mind_ball(frame);
  if (frame.scheduler.possession) return frame.scheduler.possession->possessed_entity_id;
  return std::nullopt;
}

}  // namespace qel_game::possession
