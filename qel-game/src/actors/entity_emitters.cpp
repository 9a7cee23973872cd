/*
 * Advances a hive's component frame by frame, changing infected terrain, the hive's health and
 * alarm, notifications and effects through references handed in by the caller. Spreading picks
 * random cells, thins sparse infection and grows crowded infection, and queues packed trails that
 * the trail pass then walks cell by cell. Both draw from the one generator in the world effects,
 * so adding, dropping or reordering a draw changes every later result. The mode links the parts:
 * while dormant the hive grows infection and emits particles, and waking ends both, though
 * thinning and existing trails go on.
 */
#include "qel_game/actors/entity_emitters.hpp"

#include <algorithm>
#include <utility>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity_emitters {

namespace fm = qel_formats::fixed_math;
using infection_listeners::cell_index;
using infection_listeners::cell_key;

namespace {

// The particle and effect a trail step makes at its new cell.
constexpr std::uint16_t TRAIL_STEP_EFFECT = 64;
// A trail step moves along its main axis when the draw is at least this.
constexpr std::uint32_t MAIN_AXIS_DRAW = 0x80010000u;

// A cell of the grid; both coordinates wrap at its edges.
struct Cell {
  std::uint8_t x = 0;
  std::uint8_t z = 0;
};

// One step of a walk or a trail from `at`, by one draw of the generator:
// usually along the main axis in the walk's direction, else one cell across,
// the side chosen by bit 16 of the draw. The draw is a coin toss, so the step
// is worked out without branching on it.
Cell step_cell(std::uint32_t state, bool main_axis_x, bool forward, Cell at) {
  // Only the upper half of the draw decides: it must exceed 0x8000, so 32767 of its 65536 values
  // go along the main axis and the rest across.
  const int along = state >= MAIN_AXIS_DRAW ? 1 : 0;
  const int main_step = along * (forward ? 1 : -1);
  const int cross_step = (1 - along) * ((state & 0x10000u) != 0 ? 1 : -1);
  const int dx = main_axis_x ? main_step : cross_step;
  const int dz = main_axis_x ? cross_step : main_step;
  // The narrowing cast does the wrapping: 255 + 1 becomes 0 and 0 - 1 becomes 255.
  return {static_cast<std::uint8_t>(at.x + dx), static_cast<std::uint8_t>(at.z + dz)};
}

std::uint8_t drawn_byte(std::uint32_t state) { return static_cast<std::uint8_t>(state >> 16); }

}  // namespace

HiveTrail HiveTrail::unpack(std::uint64_t entry) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(entry)),
          static_cast<std::uint8_t>(entry >> 32),
          static_cast<std::uint8_t>(entry >> 40),
          (entry >> 48 & 1) != 0,
          (entry >> 49 & 1) != 0,
          static_cast<std::int8_t>(entry >> 56)};
}

std::uint64_t HiveTrail::pack() const {
  // The signed fields pass through their unsigned type first. A negative time widened directly
  // would sign-extend and set every bit of the cell, flags and step count.
  return std::uint64_t{static_cast<std::uint32_t>(remaining_micros)} | std::uint64_t{x} << 32 | std::uint64_t{z} << 40 |
         std::uint64_t{main_axis_x ? 1u : 0u} << 48 | std::uint64_t{forward ? 1u : 0u} << 49 |
         std::uint64_t{static_cast<std::uint8_t>(steps_left)} << 56;
}

void AuthoredRadialEmitterController::advance_component(const EmitterFrame& frame, LiveHiveWake* live,
                                                        EmitterWorld& world) {
  advance_bob(frame.frame_micros);
  // The test for a positive period also protects the unsigned cast here and the division in
  // spread.
  if (enabled() && frame.objective_active && spread_period_micros > 0) {
    spread_accumulator_micros += frame.frame_micros;
    const auto period = static_cast<std::uint32_t>(spread_period_micros);
    // Trails creep only on the frames on which the hive spreads.
    if (spread_accumulator_micros > period) {
      spread(world);
      // Runs after spread, so a trail queued this frame already loses this frame's time. Only the
      // current frame is charged, not the time since the last spread: with 16000 µs frames a new
      // trail takes its first step on the 22nd spreading frame.
      advance_trails(frame, world);
    }
  }
  // Waking comes after spreading and before the particles, so on the frame a hive wakes it still
  // spreads as dormant but no longer emits.
  if (enabled() && live != nullptr) wake(frame, *live, world);
  advance_authored_timer(frame.frame_micros);
  emit_particles(frame, world.world_fx);
}

void AuthoredRadialEmitterController::advance_without_infection(const EmitterFrame& frame,
                                                                world_fx::WorldFx& world_fx) {
  advance_authored_timer(frame.frame_micros);
  advance_bob(frame.frame_micros);
  emit_particles(frame, world_fx);
}

void AuthoredRadialEmitterController::advance_bob(std::uint32_t frame_micros) {
  if (authored != 0 || bobbing == 0) return;
  bob_phase += frame_micros >> 5;
  const std::int16_t sine = fm::sin16(static_cast<std::uint16_t>(bob_phase));
  // The shifted sine lies in -4096..4095, so adding 4096 keeps the height in 0..8191 and the
  // unsigned cast loses nothing.
  bob_height = static_cast<std::uint16_t>(fm::floor_shr(std::int32_t{sine}, 3) + 4096);
}

void AuthoredRadialEmitterController::advance_authored_timer(std::uint32_t frame_micros) {
  if (!enabled() || authored == 0 || authored_timer_on == 0) return;
  authored_timer_micros = fm::wrap_add(authored_timer_micros, static_cast<std::int32_t>(frame_micros));
  // One subtraction keeps the excess: 600000500 becomes 500. It is enough as long as a frame is
  // shorter than the wrap length.
  if (authored_timer_micros > AUTHORED_TIMER_WRAP_MICROS) authored_timer_micros -= AUTHORED_TIMER_WRAP_MICROS;
}

void AuthoredRadialEmitterController::emit_particles(const EmitterFrame& frame, world_fx::WorldFx& world_fx) {
  if (!enabled() || frame.out_of_view || mode != MODE_DORMANT || emission_word == 0) {
    // Clearing the timer means a hive that comes back into view starts a full interval instead of
    // releasing a burst.
    particle_timer_micros = 0;
    return;
  }
  particle_timer_micros += frame.frame_micros;
  const std::uint64_t p = frame.hive_position_raw;
  // Each axis is added and cut to 16 bits on its own, so no carry reaches the next axis and an
  // offset of 0xFFFF acts as -1.
  const std::uint64_t origin = std::uint64_t{static_cast<std::uint16_t>(p + particle_origin_offset[0])} |
                               std::uint64_t{static_cast<std::uint16_t>((p >> 16) + particle_origin_offset[1])} << 16 |
                               std::uint64_t{static_cast<std::uint16_t>((p >> 32) + particle_origin_offset[2])} << 32;
  // A long frame emits several particles and keeps the rest: interval 10000 with 25000 on the
  // timer emits two and leaves 5000. The zero interval rejected above would never end this loop.
  while (emission_word < particle_timer_micros) {
    world_fx.emit_alien_hive_particle_raw(origin, frame.hive_id);
    particle_timer_micros -= emission_word;
  }
}

void AuthoredRadialEmitterController::spread(EmitterWorld& world) {
  const auto period = static_cast<std::uint32_t>(spread_period_micros);
  // With a period of 100000, an accumulator of 250000 gives two attempts and carries 50000 over.
  const std::uint32_t attempts = spread_accumulator_micros / period;
  spread_accumulator_micros %= period;
  auto& random = world.world_fx.random;
  auto& snapshot = world.snapshot;
  for (std::uint32_t attempt = 0; attempt < attempts; ++attempt) {
    const auto [first, second] = random.next2();
    const std::uint8_t x = drawn_byte(first);
    const std::uint8_t z = drawn_byte(second);
    // A draw that hits clean land still uses up its attempt, so spreading speeds up as more land
    // is infected.
    if (!snapshot.infected(cell_index(x, z))) continue;

    int infected_around = 0;
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dz = -1; dz <= 1; ++dz) {
        // The count includes the cell itself, so it runs from 1 to 9, and the neighbourhood wraps
        // at the grid's edges.
        infected_around +=
            snapshot.infected(cell_index(static_cast<std::uint8_t>(x + dx), static_cast<std::uint8_t>(z + dz))) ? 1 : 0;
      }
    }
    // Fewer than four infected neighbours cure the cell, exactly four leave it alone, and five or
    // more let a dormant hive grow from it.
    if (infected_around < 5) {
      snapshot.set_infected(cell_key(x, z), 0, world.listeners);
      continue;
    }
    if (infected_around == 5 || mode != MODE_DORMANT) continue;

    // Crowded land sends a trail out: walk from here to the nearest clean
    // cell and infect it.
    const std::uint32_t heading = random.next();
    const bool main_axis_x = (heading & 0x10000u) != 0;
    const bool forward = (heading & 0x20000u) != 0;
    Cell walk{x, z};
    std::int32_t walked = 0;
    bool found = false;
    while (true) {
      walk = step_cell(random.next(), main_axis_x, forward, walk);
      if (!snapshot.infected(cell_index(walk.x, walk.z))) {
        found = true;
        break;
      }
      // Counts infected cells passed. With a limit of 3 the walk gives up on the fourth, so a
      // successful walk never has more than 3 here.
      if (++walked > walk_limit) break;
    }
    if (!found) continue;
    snapshot.set_infected(cell_key(walk.x, walk.z), 1, world.listeners);
    const std::size_t at = cell_index(walk.x, walk.z);
    std::int32_t length = 0;
    // Only a cell at or above sea level starts a trail. Seven cells walked with a limit of 10 give
    // 3 steps; a walk of 0 or 1 infects its cell but leaves no trail.
    if (snapshot.height_raw(at) >= snapshot.sea_level_raw()) length = std::min(walked / 2, trail_length_limit);
    if (length > 0) {
      trails.push_back(
          HiveTrail{TRAIL_STEP_MICROS, walk.x, walk.z, main_axis_x, forward, static_cast<std::int8_t>(length)}.pack());
    }
  }
}

void AuthoredRadialEmitterController::advance_trails(const EmitterFrame& frame, EmitterWorld& world) {
  auto& random = world.world_fx.random;
  auto& snapshot = world.snapshot;
  // The trails that go on are kept in order at the front, in place.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < trails.size(); ++i) {
    HiveTrail trail = HiveTrail::unpack(trails[i]);
    trail.remaining_micros = fm::wrap_sub(trail.remaining_micros, static_cast<std::int32_t>(frame.frame_micros));
    if (trail.steps_left == 0) continue;
    bool lost = false;
    // A long frame can owe several steps: at -400000 the trail steps twice, through -50000 to
    // 300000.
    while (trail.remaining_micros < 0 && trail.steps_left > 0) {
      // A trail dies where its land was cured under it.
      if (!snapshot.infected(cell_index(trail.x, trail.z))) {
        lost = true;
        break;
      }
      const Cell next = step_cell(random.next(), trail.main_axis_x, trail.forward, {trail.x, trail.z});
      trail.x = next.x;
      trail.z = next.z;
      const std::size_t at = cell_index(trail.x, trail.z);
      const std::int32_t height = snapshot.height_raw(at);
      // The cell number fills the high byte of its 16-bit coordinate, and the height is cut to 16
      // bits so a negative one cannot spill into z.
      const std::uint64_t position = std::uint64_t{static_cast<std::uint32_t>(trail.x) << 8} |
                                     std::uint64_t{static_cast<std::uint16_t>(height)} << 16 |
                                     std::uint64_t{static_cast<std::uint32_t>(trail.z) << 8} << 32;
      world.world_fx.queue_networked_positional_sound_raw_at_rate(TRAIL_STEP_EFFECT, position, world_fx::NORMAL_RATE);
      // Crossing land that is already infected still costs a step.
      if (!snapshot.infected(at)) snapshot.set_infected(cell_key(trail.x, trail.z), 1, world.listeners);
      // A trail that reaches the water ends there.
      if (height < snapshot.sea_level_raw()) {
        trail.steps_left = 0;
      } else {
        --trail.steps_left;
      }
      trail.remaining_micros = fm::wrap_add(trail.remaining_micros, TRAIL_STEP_MICROS);
    }
    // The write index never passes the read index, so no unread entry is overwritten.
    if (!lost && trail.steps_left > 0) trails[kept++] = trail.pack();
  }
  trails.resize(kept);
}

void AuthoredRadialEmitterController::wake(const EmitterFrame& frame, LiveHiveWake& live, EmitterWorld& world) {
  const auto frame_micros = static_cast<std::int32_t>(frame.frame_micros);
  bool in_time = false;
  if (frame.objective_active) {
    // While the objective is active, a running alarm is reset before it can expire, so the full
    // two seconds must pass with the objective inactive. Once expired, the alarm stays there until
    // the objective is active again.
    if (live.alarm_timer_micros > 0) {
      live.alarm_timer_micros = 0;
      in_time = true;
    } else {
      live.alarm_timer_micros = fm::wrap_add(live.alarm_timer_micros, frame_micros);
      in_time = live.alarm_timer_micros < WAKE_ALARM_MICROS;
    }
  } else if (live.alarm_timer_micros < WAKE_ALARM_MICROS) {
    live.alarm_timer_micros = fm::wrap_add(live.alarm_timer_micros, frame_micros);
    in_time = live.alarm_timer_micros < WAKE_ALARM_MICROS;
  }

  auto& notifications = world.notifications;
  const auto now = static_cast<std::int32_t>(frame.tick);
  if (in_time && mode == MODE_DORMANT) {
    // Damage taken while dormant is undone on the next wake pass. The flag is set only when the
    // notice is really posted, so a hive hit out of view can still announce it later.
    if (live.health < DORMANT_HEALTH) {
      live.health = DORMANT_HEALTH;
      if (!frame.quiet && !frame.out_of_view && (notifications.flags & hive_text::DORMANT_POSTED) == 0) {
        notifications.flags |= hive_text::DORMANT_POSTED;
        notifications.secondary = {hive_text::DORMANT_NOTIFICATION, 0, now,
                                   gameplay_notifications::SlotState::ShownWithCursor};
      }
    }
    return;
  }
  // Past this point the hive is either waking now or already awake with health above its maximum,
  // which is cut back. Afterwards health equals the maximum, so the next frame returns here.
  if (mode != MODE_DORMANT && live.health <= live.maximum_health) return;

  mode = MODE_AWAKE;
  live.health = live.maximum_health;
  if (!frame.quiet) {
    const auto& current = notifications.primary;
    if (current.state == gameplay_notifications::SlotState::Empty ||
        current.text != hive_text::PROTECTED_ANNOUNCEMENT) {
      notifications.primary = {hive_text::AWAKE_ANNOUNCEMENT, 0, now, gameplay_notifications::SlotState::Shown};
    }
    if ((notifications.flags & hive_text::AWAKE_POSTED) == 0) {
      notifications.flags |= hive_text::AWAKE_POSTED;
      notifications.secondary = {hive_text::AWAKE_NOTIFICATION, 0, now,
                                 gameplay_notifications::SlotState::ShownWithCursor};
    }
  }
  if (world.hive_word == 0) world.hive_word = -1;
}

}  // namespace qel_game::entity_emitters
