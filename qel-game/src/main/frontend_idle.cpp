/*
 * Counts the front end's idle time down and, when it runs out, tells the caller whether to start
 * the attract mode or leave a menu. The attract mode and its demo row are drawn from the caller's
 * generator, the mode first, because the load needs that choice before it can draw a row. The
 * camera drift is separate and keeps its own position and velocity.
 */
#include "qel_game/main/frontend_idle.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "qel_game/main/frontend_frame.hpp"

namespace qel_game::frontend_idle {

namespace {

constexpr std::uint32_t ATTRACT_MODE_BITS = 0x70000;
constexpr std::uint32_t CAMPAIGN_LEVEL_OFFSET = 12;

}  // namespace

IdleAction advance_idle_timers(std::array<std::uint32_t, 2>& timers, std::uint32_t step_us, bool may_idle,
                               std::size_t screens) {
  // Zero means stopped: without this test a timer at 0 would count as run out on every frame.
  if (!may_idle || timers[1] == 0) return IdleAction::None;
  // The remainder is dropped, not carried over: 7999 µs counts as 7 ms and 999 µs as none.
  const std::uint32_t step_ms = step_us / 1000;
  timers[1] = timers[1] > step_ms ? timers[1] - step_ms : 0;
  if (timers[1] != 0) return IdleAction::None;
  timers = {IDLE_REPEAT_MS, IDLE_REPEAT_MS};
  return screens <= 1 ? IdleAction::StartAttract : IdleAction::BackOut;
}

AttractMode choose_attract_mode(WorldRandom& random) {
  return (random.next() & ATTRACT_MODE_BITS) != 0 ? AttractMode::World : AttractMode::Intro2;
}

std::string_view attract_mode_name(AttractMode mode) { return mode == AttractMode::World ? "World" : "Intro2"; }

// The upper half is at most 65535, and 65535 × 3 >> 14 is 11, so no draw goes past row 11.
std::size_t attract_row_index(WorldRandom& random) { return (((random.next() >> 16) * 3) >> 14); }

AttractLoad attract_load(std::optional<AttractMode> choice, WorldRandom& random, game_state::MenuShell old_shell,
                         bool verbose) {
  AttractLoad out;
  // An empty choice loads the opening story too, but leaves this false.
  out.attract_started = choice == AttractMode::Intro2;
  if (choice == AttractMode::World) {
    const std::size_t index = attract_row_index(random);
    const attract_demo::AttractRow& row = attract_demo::ATTRACT_ROWS[index];
    if (verbose) fmt::print(stderr, "Attract demo: row {}, logical world {}\n", index, row.world);
    out.loading = {LoadingPurpose{LoadingPurpose::AttractDemo{std::move(old_shell), row}},
                   row.world + CAMPAIGN_LEVEL_OFFSET};
  } else {
    out.loading = {LoadingPurpose{LoadingPurpose::OpeningStory{std::move(old_shell)}}, OPENING_STORY_LEVEL};
  }
  return out;
}

void FrontendCameraDrift::advance(std::uint32_t step_us) {
  // A remainder below 32 µs is lost: 125000 gives 3906 steps, and 31 gives 0, which moves nothing.
  const std::uint32_t steps = step_us >> 5;
  for (std::size_t i = 0; i < position.size(); ++i) {
    // The product is shifted as an unsigned word, as the first release did: a
    // negative velocity moves the coordinate a long way forward, not back.
    const std::uint32_t product = steps * static_cast<std::uint32_t>(static_cast<std::int32_t>(velocity[i]));
    position[i] += product >> 15;
  }
}

}  // namespace qel_game::frontend_idle
