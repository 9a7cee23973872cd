/*
 * Checks that a copy of the world effects behaves exactly like its source, and that a fixed
 * sequence of effects still gives the recorded result. Both tests start from the same prepared
 * state, run the same script and compare text dumps, so a difference shows up as a readable line.
 * The first holds its dump against a golden file. The second runs the script on the copy first and
 * on the source afterwards, which catches state shared between the two as well as state the copy
 * lost.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "qel_core/overloaded.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/text_file.hpp"

namespace qel_game::world_fx::fork_test {
namespace {

// Everything a script of effects leaves behind, one line per item.
std::string dump(const WorldFx& fx) {
  // The width of 10 includes the 0x prefix, so the state prints as eight digits with leading
  // zeros.
  std::string out = fmt::format("random {:#010x} cursor {} density {:#x} live {}\n", fx.random.state,
                                fx.direction_cursor, fx.density_factor, fx.pool.live_count);
  for (std::uint8_t list = 0; list < LIST_COUNT; ++list) {
    std::vector<SlotIndex> slots;
    // Slots are gathered in link order, so two pools whose lists have the same members in another
    // order dump differently.
    for (auto at = fx.pool.list_ends[list].head; at; at = fx.pool.slot_links[*at].next) slots.push_back(*at);
    // The free list is reduced to its length; the order of its slots does not reach the text.
    if (list == FREE_LIST) {
      out += fmt::format("list 0: {} free\n", slots.size());
    } else if (!slots.empty()) {
      out += fmt::format("list {}: {}\n", list, fmt::join(slots, " "));
    }
  }
  // Particles print by slot number, which makes the choice of slot part of the compared result,
  // not just the set of particles.
  for (SlotIndex s = 0; s < POOL_SIZE; ++s) {
    const auto& p = fx.pool.particles[s];
    if (!p) continue;
    out += fmt::format(
        "slot {} class {} sprite {} life {} radius {} owner {}/{} tag {}/{} remote {} water {}/{}/{} "
        "pos ({}, {}, {}) vel ({}, {}, {})\n",
        s, p->particle_class, p->sprite, p->life, p->radius_raw, p->owner.tag, p->owner.id, p->spawn_bytes[0],
        p->spawn_bytes[1], p->remote, p->water_ready, p->previous_water_state, p->water_state, p->position[0],
        p->position[1], p->position[2], p->velocity[0], p->velocity[1], p->velocity[2]);
  }
  for (const WorldEvent& e : fx.events) {
    // There is no catch-all here, so a new kind of event stops the build until it gets a line of
    // its own.
    out +=
        std::visit(qel_core::Overloaded{
                       [](const ParticleBurst& b) { return fmt::format("event burst of {}\n", b.records.size()); },
                       [](const CargoTransferEvent& c) { return fmt::format("event cargo {:#x}\n", c.packed); },
                       [](const MeteorImpactEvent& m) { return fmt::format("event meteor {}\n", m.direction_start); },
                       [](const PositionalSoundEvent& p) { return fmt::format("event sound {}\n", p.sound_id); },
                   },
                   e);
  }
  for (const EmittedSound& s : fx.emitted_sounds) {
    out += fmt::format("emitted {} at ({}, {}, {}) rate {:#x}\n", s.sound_id, s.position[0], s.position[1],
                       s.position[2], s.rate);
  }
  for (const GlobalSound& s : fx.global_sounds) out += fmt::format("global {} volume {}\n", s.sound_id, s.volume);
  // The sends are optional: without recording switched on this section is missing altogether,
  // which differs from an empty record only in the state, not in the text.
  if (fx.network_sends) {
    for (const NetworkSend& send : *fx.network_sends) {
      // The generic handler takes the kinds without a handler of their own; their contents are not
      // compared, only their number and place in the order.
      out += std::visit(
          qel_core::Overloaded{
              [](const ParticleBirthSend& b) {
                return fmt::format("send birth {} {} ({}, {}, {}) v ({}, {}, {}) class {} tag {}\n", b.owner_tag,
                                   b.owner_payload, b.x, b.y, b.z, b.vx, b.vy, b.vz, b.particle_class, b.tag);
              },
              [](const ScatterSend& s) {
                return fmt::format("send scatter {} ({}, {}, {}) spread {} classes {} {}\n", s.count, s.x, s.y, s.z,
                                   s.spread, s.even_class, s.odd_class);
              },
              [](const SoundSend& s) {
                return fmt::format("send sound {} ({}, {}, {}) rate {:#x}\n", s.sound_id, s.x, s.y, s.z, s.rate);
              },
              [](const auto&) { return std::string("send other\n"); },
          },
          send);
    }
  }
  return out;
}

// A busy moment of a level: a craft wrecked on land, an explosion, a meteor
// striking and a scatter of sparks, all from one generator state.
void run_script(WorldFx& fx) {
  fx.emit_player_wreck_burst_raw(RawPosition{0x4000, 0x0200, 0x6000}.packed(), 200, false, 0, 17);
  fx.emit_common_explosion_bundle_raw(RawPosition{0x8000, 0x0100, 0x2000}.packed(), 150);
  // Put straight into the queue, so the processing below meets it behind whatever the two bursts
  // above have queued.
  fx.events.push_back(MeteorImpactEvent{0x0000'0021'0000'0001, 40, {30.0f, 4.0f, 200.0f}});
  fx.process_pending_with_birth_context(BirthContext::dry());
  // Starts 16 units below the 16-bit wrap in x and 8 above it in z, with a negative height. It
  // comes after the processing step, so whatever it queues reaches the dump unprocessed.
  fx.emit_direction_table_scatter_raw(RawPosition{0xFFF0, -0x0040, 0x0008}.packed(), {.owner_tag = 1,
                                                                                      .owner_payload = 3,
                                                                                      .count = 3,
                                                                                      .speed = 12,
                                                                                      .tag_present = 1,
                                                                                      .tag = 5,
                                                                                      .spread = 40,
                                                                                      .even_class = 7,
                                                                                      .odd_class = 33});
}

WorldFx prepared() {
  WorldFx fx;
  for (int i = 0; i < 8; ++i) fx.advance_frame_pacing(20000);
  // The seed and the cursor are set after the pacing calls, so nothing those calls do to them can
  // alter the starting point.
  fx.random.state = 0x2468ACE1;
  fx.direction_cursor = 17;
  fx.set_network_sends(true);
  return fx;
}

TEST(WorldFxFork, ScriptMatchesTheReviewedDump) {
  WorldFx fx = prepared();
  run_script(fx);
  const std::string text = dump(fx);
  const auto path = std::filesystem::path(__FILE__).parent_path() / "fork_script_golden.txt";
  // Only the presence of the variable counts, not its value. The file is rewritten before it is
  // read, so an updating run compares the text with itself.
  if (std::getenv("QEL_UPDATE_GOLDEN") != nullptr) testkit::write_text(path, text);
  EXPECT_EQ(text, testkit::read_text(path));
}

TEST(WorldFxFork, ForkRunsTheSameAndLeavesTheOriginalAlone) {
  WorldFx original = prepared();
  original.emit_common_explosion_bundle_raw(RawPosition{0x1000, 0, 0x1000}.packed(), 20);  // something to copy
  const std::string before = dump(original);
  WorldFx fork = original.fork_for_main_base_abort_transaction();
  EXPECT_EQ(dump(fork), before);
  run_script(fork);
  // Run on the copy alone, the script must not show in the original; a shared container would fail
  // here.
  EXPECT_EQ(dump(original), before);
  run_script(original);
  EXPECT_EQ(dump(original), dump(fork));
  // Equal pools are asked for on top of equal dumps because the dump leaves out details such as
  // the order of the free list.
  EXPECT_EQ(original.pool, fork.pool);
}

}  // namespace
}  // namespace qel_game::world_fx::fork_test
