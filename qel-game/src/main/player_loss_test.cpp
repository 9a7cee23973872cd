/*
 * Tests the respawn timer, both outcomes of the player's loss, the network re-entry and the
 * mind-control lock without a running game. LossFrames imitates the frame loop around the respawn
 * pass, with a real entity store. ReEntryWorld and LockServices stand in for the world and the
 * craft: they return prepared answers and record what they were asked, so the tests can check
 * order and arguments as well as results.
 */
#include "qel_game/main/player_loss.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/game_state.hpp"

namespace qel_game::player_loss::player_loss_test {
namespace {

using entity::Entity;
using entity_collision_state::RetailOptional;
using sub_j_attachment::SubJAttachmentRuntime;

constexpr std::uint32_t PLAYER = 7;

// A store with the craft carrying two people, and a bystander.
entity::EntityManager store_with_craft() {
  // Entity 13 is in the store but not in the hold, so a loss that removes too much shows up as its
  // absence.
  entity::EntityManager m;
  Entity craft = Entity::unresolved_port_entity(PLAYER, 0, 46, 46);
  SubJAttachmentRuntime hold;
  hold.ids = {11, 12};
  hold.capacity = 3;
  craft.sub_j_runtime = RetailOptional<SubJAttachmentRuntime>::known(hold);
  m.append_live_entity(craft);
  for (std::uint32_t id : {11u, 12u, 13u}) m.append_live_entity(Entity::unresolved_port_entity(id, 5, 9, 9));
  m.player_id = PLAYER;
  return m;
}

// Each case gives a step, the frame that must end the timer and the time elapsed by then. With
// 1000000 us the third frame gives exactly 3000 and goes on, so the fourth ends it at 4000; with
// 125000 us the 24th gives 3000 and the 25th ends it.
TEST(RespawnTimer, EndsOnlyAbove3000Ms) {
  struct Case {
    std::uint32_t step_us;
    std::uint32_t frames_to_end;
    std::uint32_t elapsed_at_end;
  };
  constexpr Case kCases[] = {
      {20000, 151, 3020},  // 150 frames reach exactly 3000: not yet
      {1000000, 4, 4000},
      {125000, 25, 3000 + 125},
      {999, 0, 0},  // below a millisecond a frame adds nothing
  };
  for (const auto& c : kCases) {
    RespawnTimer timer;
    timer.start();
    std::uint32_t frames = 0;
    // The frame limit is what stops the 999 us case, where 999 / 1000 is 0 and the timer never
    // ends by itself.
    while (timer.active && frames < 10000) {
      ++frames;
      if (timer.advance(c.step_us)) break;
    }
    if (c.frames_to_end == 0) {
      EXPECT_TRUE(timer.active) << c.step_us;
      continue;
    }
    EXPECT_EQ(frames, c.frames_to_end) << c.step_us;
    EXPECT_EQ(timer.elapsed_ms, c.elapsed_at_end) << c.step_us;
    EXPECT_FALSE(timer.active);
    EXPECT_FALSE(timer.advance(c.step_us));  // an ended timer stays put
  }
  RespawnTimer counter;
  counter.start();
  counter.advance(20000);
  EXPECT_EQ(counter.counter, 500);
  // 5000000 / 40 = 125000, which is above 0xffff, so the counter is capped. This step also ends
  // the timer, which doesn't matter here: the counter is updated before the time limit is checked.
  counter.advance(125000 * 40);
  EXPECT_EQ(counter.counter, 0xffff);
}

// The gameplay frame around the pass, as far as the loss concerns it: the
// player's dying (a double) starts the timer; a frame whose step ends early
// draws nothing; the next frame's interruption check sees the leave request.
struct LossFrames {
  entity::EntityManager entities = store_with_craft();
  PlayerPresence presence{.chase_camera = true, .player_present = true};
  RespawnTimer timer;
  GameState state{GameState::Playing{}};
  std::uint32_t frames_drawn = 0;
  std::uint32_t re_entries = 0;

  void begin_player_dying() { timer.start(); }
  RespawnPassOutcome frame(std::uint32_t step_us, bool network_play = false) {
    // The leave request is handled before the respawn pass and used up, so the frame that leaves
    // the level neither advances the timer nor counts as drawn.
    if (presence.leave_request) {
      presence.leave_request = false;
      state.value = GameState::ReturningToFrontend{};
      return RespawnPassOutcome::Idle;
    }
    // Re-entry is only counted; the store stays as it was, which is why the network test still
    // finds the craft.
    const auto outcome = advance_respawn_pass(timer, step_us, network_play, entities, presence, [&] { ++re_entries; });
    if (outcome != RespawnPassOutcome::PlayerLost) ++frames_drawn;
    return outcome;
  }
};

TEST(PlayerLoss, SinglePlayerLossOnTheFirstFrameAbove3000Ms) {
  LossFrames f;
  // A frame before the dying leaves the timer at 0. If it counted, the 150 frames below would not
  // stop at exactly 3000 ms.
  f.frame(20000);
  f.begin_player_dying();
  for (int i = 0; i < 150; ++i) ASSERT_EQ(f.frame(20000), RespawnPassOutcome::Running) << i;
  EXPECT_EQ(f.timer.elapsed_ms, 3000u);
  // At exactly 3000 ms the craft must still be in the store.
  EXPECT_NE(f.entities.find_entity(PLAYER), nullptr);
  const std::uint32_t drawn = f.frames_drawn;

  EXPECT_EQ(f.frame(20000), RespawnPassOutcome::PlayerLost);
  EXPECT_EQ(f.timer.elapsed_ms, 3020u);
  EXPECT_EQ(f.frames_drawn, drawn);  // nothing drawn in the loss frame
  EXPECT_EQ(f.entities.find_entity(PLAYER), nullptr);
  // 11 and 12 are in the craft's hold and go with it.
  EXPECT_EQ(f.entities.find_entity(11), nullptr);
  EXPECT_EQ(f.entities.find_entity(12), nullptr);
  EXPECT_NE(f.entities.find_entity(13), nullptr);
  EXPECT_EQ(f.entities.player_id, std::nullopt);
  EXPECT_FALSE(f.presence.chase_camera);
  EXPECT_FALSE(f.presence.player_present);
  // The loss frame only raises the request; the state changes on the frame after it.
  EXPECT_EQ(f.state.label(), "playing");

  f.frame(20000);
  EXPECT_EQ(f.state.label(), "returning_to_frontend");
}

// Three frames of one second reach 3000 ms and still run, and the fourth ends the timer. The fifth
// is idle because the timer switched itself off, so the player is brought back once.
TEST(PlayerLoss, NetworkPlayReEntersInstead) {
  LossFrames f;
  f.begin_player_dying();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(f.frame(1000000, true), RespawnPassOutcome::Running);
  EXPECT_EQ(f.frame(1000000, true), RespawnPassOutcome::ReEntered);
  EXPECT_EQ(f.frame(1000000, true), RespawnPassOutcome::Idle);
  EXPECT_EQ(f.re_entries, 1u);
  EXPECT_NE(f.entities.find_entity(PLAYER), nullptr);
  EXPECT_FALSE(f.presence.leave_request);
}

// Logs the calls that change the world, in order and with their numbers. The two const queries
// aren't logged.
class ReEntryWorld final : public NetworkReEntryWorld {
 public:
  std::optional<PlayerStatusTypePart> type;
  bool valid_arrival = true;
  std::optional<std::string> error;
  std::optional<std::uint64_t> arrival_asked;
  std::vector<std::string> calls;
  bool placed = false;

  void remove_player() override { calls.push_back("remove"); }
  std::optional<PlayerStatusTypePart> player_type() const override { return type; }
  bool place_player(std::optional<std::uint64_t> stored, std::optional<std::string>& propulsion_error) override {
    arrival_asked = stored;
    calls.push_back("place");
    propulsion_error = error;
    // player_in_store answers from this, so the re-entry sees a player exactly when the placing
    // succeeded; before any placing the answer is no.
    placed = valid_arrival;
    return valid_arrival;
  }
  void set_player_health(std::int32_t hull) override { calls.push_back("health " + std::to_string(hull)); }
  void raise_cargo_capacity_to(std::uint32_t n) override { calls.push_back("capacity " + std::to_string(n)); }
  void reset_targetter() override { calls.push_back("targetter"); }
  bool player_in_store() const override { return placed; }
};

// The status, inventory, timer and megablast start with leftovers from the lost life, so that a
// field the re-entry fails to reset would show. With no type set, the hull must come from the
// fallback's maximum of 40000.
TEST(PlayerLoss, ReEntryWithoutThePlayerTypeStillGivesAFullCraft) {
  ReEntryWorld world;
  PlayerStatusRecord status{.type = {}, .hull = 0, .shield = 9, .dead = 1};
  RespawnTimer timer{.elapsed_ms = 3020, .counter = 5};
  weapon_inventory::WeaponInventory inventory;
  inventory.slots[3].kind = 5;
  inventory.selected = 3;
  player::PlayerCraft craft;
  MegablastState megablast{0, 4};
  PlayerPresence presence;
  re_enter_network_arena(world, 0x1234, status, timer, inventory, craft, megablast, presence);

  EXPECT_EQ(status.type, FALLBACK_PLAYER_STATUS_TYPE);
  EXPECT_EQ(status.type.max_hull, 40000);
  EXPECT_EQ(status.type.hull_parameter, 100);
  EXPECT_EQ(status.hull, 40000);
  EXPECT_EQ(status.shield, 0);
  EXPECT_FALSE(status.dead);
  EXPECT_EQ(craft.fuel, 100000);
  EXPECT_EQ(timer.elapsed_ms, 0u);
  EXPECT_FALSE(timer.active);
  EXPECT_EQ(megablast, (MegablastState{1, 0}));
  EXPECT_EQ(world.arrival_asked, 0x1234u);
  // The health can only be set once the craft is placed, and the targetter comes last, after the
  // store has confirmed the player.
  EXPECT_EQ(world.calls, (std::vector<std::string>{"remove", "place", "health 40000", "capacity 2", "targetter"}));
  EXPECT_TRUE(presence.player_present);
  // The inventory holds only the chain gun with unlimited rounds, selected.
  EXPECT_EQ(inventory.slots[3].kind, 0u);
  EXPECT_EQ(inventory.slots[0].kind, 18u);
  EXPECT_TRUE(inventory.slots[0].unlimited());
  // The lowest byte of 0x0502010F comes first, and the craft's selected weapon must be the same
  // byte.
  EXPECT_EQ(inventory.slots[0].descriptor[0], 0x0F);
  // Words are four bytes each, so the third one, 116, starts at byte 8 and the fourth at byte 12.
  EXPECT_EQ(inventory.slots[0].descriptor[8], 116);
  EXPECT_EQ(inventory.slots[0].descriptor[12], 0x0E);  // 270 = 0x10E
  EXPECT_EQ(inventory.selected, 0u);
  EXPECT_EQ(craft.selected_weapon, 0x0F);
}

// Without an arrival the status is still filled from the type, but the health and targetter calls
// are missing from the log and a present player becomes absent.
TEST(PlayerLoss, ReEntryWithTheTypeAndWithoutAnArrival) {
  ReEntryWorld world;
  world.type = PlayerStatusTypePart{{1, 2, 3}, 0, 30000, 7};
  world.valid_arrival = false;
  PlayerStatusRecord status;
  RespawnTimer timer;
  weapon_inventory::WeaponInventory inventory;
  player::PlayerCraft craft;
  MegablastState megablast;
  PlayerPresence presence{.player_present = true};
  re_enter_network_arena(world, std::nullopt, status, timer, inventory, craft, megablast, presence);
  EXPECT_EQ(status.hull, 30000);
  EXPECT_EQ(status.type.craft_words[2], 3u);
  EXPECT_EQ(world.calls, (std::vector<std::string>{"remove", "place", "capacity 2"}));
  EXPECT_FALSE(presence.player_present);

  // This world has a valid arrival, so the craft is placed although its propulsion failed; the
  // error is printed and doesn't stop the re-entry.
  ReEntryWorld blocked;
  blocked.error = "no propulsion";
  testing::internal::CaptureStderr();
  re_enter_network_arena(blocked, std::nullopt, status, timer, inventory, craft, megablast, presence);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Network re-entry blocked: no propulsion\n");
}

class LockServices final : public MindControlServices {
 public:
  // By default the lock runs without an error and without a target, so no take-over follows.
  std::variant<std::string, std::optional<std::uint32_t>> lock_answer = std::optional<std::uint32_t>{};
  std::variant<Possession, std::string> takeover_answer = Possession{0};
  bool in_store = true;
  std::uint32_t steps_seen = 0;
  possession_ray::MindControlLock lock_seen;
  int takeovers = 0;

  std::variant<std::string, std::optional<std::uint32_t>> advance(possession_ray::MindControlLock& lock,
                                                                  const hover::HoverBasis&, std::uint32_t step) override {
    // Copied before the changes below, so a test sees the lock as the pass handed it over. The 500
    // written afterwards must turn up in the next call if the lock is kept.
    lock_seen = lock;
    steps_seen = step;
    lock.hold_us = 500;
    lock.target = 99;
    return lock_answer;
  }
  std::variant<Possession, std::string> take_over(std::uint32_t, std::uint32_t) override {
    ++takeovers;
    return takeover_answer;
  }
  bool craft_in_store() const override { return in_store; }
};

// The release request starts as true, so a test can tell a take-over, which clears it, from a pass
// that leaves it alone. The default step of 200000 us lies above the frame limit on purpose.
struct LockBench {
  MindControlPass pass;
  LockServices services;
  std::optional<Possession> possession;
  PossessionCamera camera;
  bool release = true;
  void run(std::uint32_t player = PLAYER, std::uint32_t step = 200000) {
    advance_mind_control_lock(pass, player, {}, step, services, possession, camera, release);
  }
};

TEST(MindControl, LockRestartsForANewOwnerAndCapsTheStep) {
  LockBench b;
  b.pass.ray = {.owner = 3,
                .lock = {.target = 4, .elapsed_us = 1, .hold_us = 7, .range = 9, .spin = 2,
                         .phase = possession_ray::MindControlLockPhase::Locked}};
  b.run();
  // Owner 3 gives way to 7, so nothing of the old lock may reach the service.
  EXPECT_EQ(b.services.lock_seen, possession_ray::MindControlLock{});
  EXPECT_EQ(b.pass.ray.owner, PLAYER);
  // 200000 us is cut to the longest step a frame may have.
  EXPECT_EQ(b.services.steps_seen, 125000u);
  b.run();  // same owner: kept
  EXPECT_EQ(b.services.lock_seen.hold_us, 500u);
}

TEST(MindControl, LockErrorStopsTheRay) {
  LockBench b;
  // The owner is already the player, so the lock isn't restarted on the way in; the idle phase and
  // the zero time below can only come from the stop.
  b.pass.ray = {.owner = PLAYER,
                .lock = {.target = 4, .elapsed_us = 400'000, .hold_us = 7, .range = 9, .spin = 2,
                         .phase = possession_ray::MindControlLockPhase::Locked}};
  b.services.lock_answer = std::string("StateFlags { entity_id: 4 }");
  testing::internal::CaptureStderr();
  b.run();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Possession Ray lock stopped: StateFlags { entity_id: 4 }\n");
  EXPECT_EQ(b.pass.ray.lock.phase, possession_ray::MindControlLockPhase::Idle);
  EXPECT_EQ(b.pass.ray.lock.elapsed_us, 0u);
  EXPECT_EQ(b.services.takeovers, 0);
}

TEST(MindControl, TakeOverAndHeldReports) {
  LockBench taken;
  taken.services.lock_answer = std::optional<std::uint32_t>{42};
  taken.services.takeover_answer = Possession{42};
  taken.run();
  EXPECT_EQ(taken.possession, Possession{42});
  EXPECT_TRUE(taken.camera.set);
  EXPECT_EQ(taken.camera.body_id, 42u);
  EXPECT_FALSE(taken.release);

  LockBench held;
  held.services.lock_answer = std::optional<std::uint32_t>{42};
  held.services.takeover_answer = std::string("NotAType17");
  testing::internal::CaptureStderr();
  held.run();
  // The second run tries the take-over again, hence two attempts but one line of output.
  held.run();
  const std::string lines = testing::internal::GetCapturedStderr();
  EXPECT_EQ(held.services.takeovers, 2);
  EXPECT_EQ(lines.find("Possession Ray takeover held: "), 0u);
  EXPECT_NE(lines.find("(docs/re/PLAYER_CRAFT.md#mind-control) (body 42: NotAType17)\n"), std::string::npos);
  EXPECT_EQ(lines.find('\n'), lines.size() - 1);  // the second hold prints nothing
  EXPECT_EQ(held.possession, std::nullopt);
  EXPECT_TRUE(held.release);

  // With the craft gone the pass returns before the lock is advanced, so the recorded step keeps
  // its initial 0.
  LockBench gone;
  gone.services.in_store = false;
  gone.run();
  EXPECT_EQ(gone.services.steps_seen, 0u);
}

TEST(MindControl, PossessedBodyGone) {
  EXPECT_FALSE(possessed_body_lost(true, false));
  EXPECT_FALSE(possessed_body_lost(false, true));  // network play keeps the possession as it is
  // The flag is global: it is needed for the message and is switched back so that later tests stay
  // quiet.
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(possessed_body_lost(false, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Possession: the possessed body is gone; the player dies\n");
  qel_core::VERBOSE = false;
}

}  // namespace
}  // namespace qel_game::player_loss::player_loss_test
