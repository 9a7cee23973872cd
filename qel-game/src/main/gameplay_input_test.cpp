/*
 * Runs the input passes against services that log their calls, and compares the logs, the frame
 * and the state with what is expected. Bench::frame does the walk and then the fire pass on one
 * lasting state, so consecutive calls stand for consecutive frames. The cheat pass is not part of
 * it: its tests call apply_cheat_actions themselves, and in the other tests cheat items are only
 * seen as recorded. Pad kinds are written as plain numbers, since their constants are private to
 * the implementation.
 */
#include "qel_game/main/gameplay_input.hpp"

#include <gtest/gtest.h>

#include "qel_core/verbose.hpp"

namespace qel_game::gameplay_input::gameplay_input_test {
namespace {

using Input = WindowInput;
using cheats::ChordItem;
namespace kind = cheats::chord_kind;

Input down(std::uint32_t k) { return {Input::KeyDown{static_cast<std::int32_t>(k)}}; }
Input up(std::uint32_t k) { return {Input::KeyUp{static_cast<std::int32_t>(k)}}; }

// Records every call; key transitions are the real ones, so that the held set
// moves as in play.
class RecordingServices final : public GameplayInputServices {
 public:
  std::vector<std::tuple<std::uint32_t, bool>> transitions;
  std::vector<std::uint64_t> edge_words;
  std::vector<std::string> calls;
  bool in_store = true, id_set = true, dead = false;
  std::optional<std::string> self_damage_refusal;
  std::int32_t hull_value = 30000, fuel_value = 150000;
  int megablasts_left = 100;  // the craft leaves the store after this many

  GameplayKeyTransition key_transition(HeldKeys& held, std::uint32_t key, bool pressed) override {
    transitions.emplace_back(key, pressed);
    return gameplay_key_transition(held, key, pressed);
  }
  void apply_input_edges(const GameplayKeyTransition& edges, bool present, bool is_dead) override {
    edge_words.push_back(edges.word());
    // Not a failure in itself: it leaves a mark in the log, so an exact comparison of calls breaks
    // if the player flags were passed on wrongly.
    if (!present || is_dead) calls.push_back("edges without a live player");
  }
  void vehicle_mode_toggle() override { calls.push_back("toggle"); }
  bool craft_in_store() const override { return in_store; }
  bool player_id_set() const override { return id_set; }
  bool craft_dead() const override { return dead; }
  void deploy_megablast() override {
    calls.push_back("megablast");
    // Counts down to the moment the craft is gone; from then on craft_in_store answers false, and
    // the deployment loop must notice.
    if (--megablasts_left == 0) in_store = false;
  }
  std::optional<std::string> self_damage() override {
    calls.push_back("self-damage");
    return self_damage_refusal;
  }
  void all_weapons() override { calls.push_back("all weapons"); }
  void apply_cheat_payload(std::uint32_t word) override { calls.push_back("payload " + std::to_string(word)); }
  std::int32_t hull() const override { return hull_value; }
  std::int32_t fuel() const override { return fuel_value; }
  void play_global_sound(std::uint16_t sound) override { calls.push_back("sound " + std::to_string(sound)); }
};

struct Bench {
  GameplayInputState state;
  RecordingServices services;
  GameplayInputContext context{.player_present = true};
  bool targetter = false;
  qel_render::camera::Camera camera;

  // Context and services can be altered between calls; the state carries over. The fire pass also
  // runs when there are no events, so an empty call is a frame in which the same keys stay held.
  GameplayInputFrame frame(std::vector<Input> events, std::vector<PadAction> pads = {}) {
    auto f = walk_gameplay_input(state, events, pads, context, targetter, camera, services);
    apply_fire_and_megablast(state, f, context, services);
    return f;
  }
};

// An empty transition is not the word 0, which is a forward weapon step; the field for the step
// has its own value for none.
const std::uint64_t NO_EDGE = GameplayKeyTransition{}.word();

TEST(GameplayInput, KeyEventSequences) {
  struct Case {
    const char* name;
    std::vector<Input> events;
    std::uint32_t megablasts;
    bool targetter;
    std::vector<ChordItem> actions;
    std::vector<std::uint64_t> edges;
  };
  const std::uint64_t MEGABLAST = GameplayKeyTransition{.megablast = true}.word();
  const std::uint64_t TARGETTER = GameplayKeyTransition{.targetter_toggle = true}.word();
  const std::uint64_t FORWARD = GameplayKeyTransition::cycle(WeaponCycle::Forward).word();
  // SLASH also counts as fire, but no Ctrl is held in these rows, so the fire pass adds nothing to
  // the chord's count. In the second row the chord is completed twice, A being released and
  // pressed again: 2. Chord items appear although no cheat is on, because a chord's flag is tested
  // only in the cheat pass.
  const Case kCases[] = {
      {"the megablast chord counts once",
       {down(key::A), down(key::SLASH), down(key::SLASH)},
       1,
       false,
       {},
       {NO_EDGE, MEGABLAST, NO_EDGE}},
      {"a release never asks for a megablast",
       {down(key::SLASH), down(key::A), up(key::A), down(key::A)},
       2,
       false,
       {},
       {NO_EDGE, MEGABLAST, NO_EDGE, MEGABLAST}},
      {"T flips the overlay; its release does not", {down(key::T), up(key::T)}, 0, true, {}, {TARGETTER, NO_EDGE}},
      {"twice flips it back", {down(key::T), up(key::T), down(key::T)}, 0, false, {}, {TARGETTER, NO_EDGE, TARGETTER}},
      // Two key-downs of one chord in one frame fire once.
      {"a chord fires when newly complete",
       {down(key::LEFT_SHIFT), down(key::C), down(key::C)},
       0,
       false,
       {{kind::DIGIT, 1}},
       {FORWARD, NO_EDGE, NO_EDGE}},
      {"letter first, then shift",
       {down(key::R), down(key::LEFT_SHIFT)},
       0,
       false,
       {{kind::DIGIT, 3}},
       {NO_EDGE, FORWARD}},
      {"releasing and pressing again fires again",
       {down(key::LEFT_SHIFT), down(key::H), up(key::H), down(key::H)},
       0,
       false,
       {{kind::DIGIT, 6}, {kind::DIGIT, 6}},
       {FORWARD, NO_EDGE, NO_EDGE, NO_EDGE}},
      {"key-ups give no chord items",
       {down(key::F9), up(key::F9)},
       0,
       false,
       {{kind::ALL_WEAPONS, 0}},
       {NO_EDGE, NO_EDGE}},
  };
  for (const auto& c : kCases) {
    Bench b;
    const auto f = b.frame(c.events);
    EXPECT_EQ(f.megablast_deploys, c.megablasts) << c.name;
    EXPECT_EQ(b.targetter, c.targetter) << c.name;
    EXPECT_EQ(f.cheat_actions, c.actions) << c.name;
    EXPECT_EQ(b.services.edge_words, c.edges) << c.name;
    EXPECT_EQ(b.services.transitions.size(), c.events.size()) << c.name;
    // Only deployments are left, so the next check shows that each megablast the frame asked for
    // was carried out.
    std::erase_if(b.services.calls, [](const std::string& s) { return s != "megablast"; });
    EXPECT_EQ(b.services.calls.size(), c.megablasts) << c.name;
  }
}

TEST(GameplayInput, TabAndF11) {
  struct Case {
    const char* name;
    GameplayInputContext context;
    std::uint32_t cheat_flags;
    std::uint32_t key;
    bool toggled;
    bool release_request;
    bool chase_after;
    std::vector<ChordItem> actions;
  };
  // Flag value 4 is bit 2, the cheat that keeps F11 from switching the camera. The F11 rows expect
  // the repair item even with no cheat on or a dead player, as the walk records chords without
  // testing either.
  const Case kCases[] = {
      {"Tab toggles the vehicle", {.player_present = true}, 0, key::TAB, true, false, true, {}},
      {"Tab while possessing asks for the release",
       {.player_present = true, .possessing = true},
       0,
       key::TAB,
       false,
       true,
       true,
       {}},
      {"Tab without the player", {}, 0, key::TAB, false, false, true, {}},
      {"Tab while dead", {.player_present = true, .dead = true}, 0, key::TAB, false, false, true, {}},
      {"F11 switches the camera", {.player_present = true}, 0, key::F11, false, false, false, {{kind::REPAIRS, 0}}},
      {"F11 with cheat 2 on is the repair chord",
       {.player_present = true},
       4,
       key::F11,
       false,
       false,
       true,
       {{kind::REPAIRS, 0}}},
      {"F11 while dead", {.player_present = true, .dead = true}, 0, key::F11, false, false, true, {{kind::REPAIRS, 0}}},
  };
  for (const auto& c : kCases) {
    Bench b;
    b.context = c.context;
    b.state.cheat_flags = c.cheat_flags;
    const auto f = b.frame({down(c.key)});
    // Compared as a bool so that one line serves both outcomes. In the rows without a live player
    // the log holds the note about edges instead, which also counts as not toggled.
    EXPECT_EQ(b.services.calls == std::vector<std::string>{"toggle"}, c.toggled) << c.name;
    EXPECT_EQ(b.state.possession_release_request, c.release_request) << c.name;
    EXPECT_EQ(b.state.chase_camera, c.chase_after) << c.name;
    EXPECT_EQ(f.cheat_actions, c.actions) << c.name;
    EXPECT_EQ(b.services.edge_words.size(), 1u) << c.name;
  }
}

TEST(GameplayInput, FireWithCtrlDeploysOneMegablast) {
  Bench b;
  // Ctrl comes first, so it is held when RETURN starts the fire: one megablast. The next frame has
  // the same keys down but no new start of fire.
  EXPECT_EQ(b.frame({down(key::LEFT_CTRL), down(key::RETURN)}).megablast_deploys, 1u);
  EXPECT_EQ(b.frame({}).megablast_deploys, 0u);  // both still held
  EXPECT_TRUE(b.state.fire_held_last_frame);
  // Fire must end for a frame before it can begin again; without this the press of button 3 would
  // count as fire still held.
  b.frame({up(key::RETURN)});
  EXPECT_FALSE(b.state.fire_held_last_frame);
  // Mouse button 3 fires too, with the right Ctrl.
  EXPECT_EQ(b.frame({up(key::LEFT_CTRL), down(key::RIGHT_CTRL), {Input::MouseDown{3}}}).megablast_deploys, 1u);
  EXPECT_EQ(b.services.calls, (std::vector<std::string>{"megablast", "megablast"}));
  // The pad holds the fire key; the controller's fire bit.
  Bench pad;
  // The context keeps only a pointer, so the set has to outlive the frames that use it.
  const HeldKeys pad_keys{key::SLASH};
  pad.context.pad_held_keys = &pad_keys;
  EXPECT_TRUE(pad.frame({}).fire_held);
  Bench controller;
  controller.context.controller_fire = true;
  EXPECT_TRUE(controller.frame({}).fire_held);
}

TEST(GameplayInput, MegablastsStopWhenTheCraftGoes) {
  Bench b;
  // Three are asked for with a budget of two: the second takes the craft out of the store and the
  // third is not tried.
  b.services.megablasts_left = 2;
  b.frame({}, {{22, 0}, {22, 0}, {22, 0}});
  EXPECT_EQ(b.services.calls, (std::vector<std::string>{"megablast", "megablast"}));
  Bench no_player;
  no_player.services.id_set = false;
  no_player.frame({}, {{22, 0}});
  EXPECT_TRUE(no_player.services.calls.empty());
  Bench dead;
  dead.services.dead = true;
  dead.frame({}, {{22, 0}});
  EXPECT_TRUE(dead.services.calls.empty());
}

TEST(GameplayInput, PadActions) {
  Bench b;
  // Kinds 21, 23 and 4 have no case and must do nothing. The argument counts only for 24, where 7
  // becomes the digit.
  const auto f = b.frame({}, {{16, 0}, {17, 0}, {18, 0}, {19, 0}, {20, 0}, {21, 0}, {23, 0}, {24, 7}, {4, 0}});
  EXPECT_EQ(b.services.calls, (std::vector<std::string>{"toggle"}));
  // In order: forward, backward, pick up, drop. The step sits from bit 40 up: 0 forward, 1
  // backward, 2 none, so the beam words carry a 2 there. Kind 16 sends no edge.
  EXPECT_EQ(b.services.edge_words,
            (std::vector<std::uint64_t>{0x0000'0000'0000, 0x0100'0000'0000, 0x0200'0000'0001, 0x0200'0000'0100}));
  EXPECT_EQ(f.cheat_actions, (std::vector<ChordItem>{{kind::DIGIT, 7}}));
}

TEST(GameplayInput, MouseWheelAndFocus) {
  Bench chase;
  const auto f = chase.frame({{Input::MouseMotion{5, -3}},
                              {Input::MouseMotion{std::numeric_limits<std::int32_t>::max(), 1}},
                              {Input::MouseWheel{-2}},
                              {Input::MouseWheel{1}}});
  EXPECT_EQ(f.mouse_x, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(f.mouse_y, -2);
  EXPECT_EQ(f.wheel, -1);
  EXPECT_EQ(chase.camera.yaw, 0.0f);

  Bench free;
  free.state.chase_camera = false;
  free.frame({{Input::MouseMotion{100, -1000}}});
  EXPECT_FLOAT_EQ(free.camera.yaw, 0.3f);
  EXPECT_FLOAT_EQ(free.camera.pitch, 1.4f);  // clamped
  free.camera.mirror = true;
  // Mirrored, the same dx takes 0.3 off the yaw, back to 0. The pitch goes from the clamped 1.4,
  // not from 3.0, down by 0.3 to 1.1.
  free.frame({{Input::MouseMotion{100, 100}}});
  EXPECT_FLOAT_EQ(free.camera.yaw, 0.0f);
  EXPECT_FLOAT_EQ(free.camera.pitch, 1.1f);

  Bench focus;
  // Button 3 fires, so its release by the focus loss is what keeps the fire pass from seeing fire
  // in this frame.
  focus.frame({down(key::A), {Input::MouseDown{3}}, {Input::FocusLost{}}});
  EXPECT_TRUE(focus.state.held_keys.empty());
  EXPECT_TRUE(focus.state.held_buttons.empty());
  EXPECT_FALSE(focus.state.fire_held_last_frame);

  EXPECT_EQ(wheel_transition(3).weapon_cycle, WeaponCycle::Backward);
  EXPECT_EQ(wheel_transition(-3).weapon_cycle, WeaponCycle::Forward);
  EXPECT_EQ(wheel_transition(0).word(), NO_EDGE);  // still sent: no step
}

TEST(GameplayInput, QuitEndsTheWalk) {
  Bench b;
  const auto f = b.frame({down(key::T), {Input::Quit{}}, down(key::T)});
  EXPECT_TRUE(f.quit);
  EXPECT_EQ(b.services.transitions.size(), 1u);
}

// --- cheat actions ---------------------------------------------------------------

std::vector<ChordItem> digits(std::string_view code) {
  std::vector<ChordItem> out;
  for (char c : code) out.push_back({kind::DIGIT, static_cast<std::uint8_t>(c - '0')});
  return out;
}

TEST(GameplayInput, CompletedCodesSwitchCheats) {
  Bench b;
  // The flag is global: it makes the cheat lines appear for the capture and is put back before the
  // checks, so that other tests stay quiet.
  qel_core::VERBOSE = true;
  testing::internal::CaptureStderr();
  apply_cheat_actions(b.state, digits(cheats::CHEAT_CODES[6].digits), b.context, b.services);
  const std::string lines = testing::internal::GetCapturedStderr();
  qel_core::VERBOSE = false;
  EXPECT_EQ(b.state.cheat_flags, 0x3Fu);
  EXPECT_EQ(lines, "Cheat 1 on\nCheat 0 on\nCheat 2 on\nCheat 3 on\nCheat 4 on\nCheat 5 on\n");
  EXPECT_EQ(b.services.calls, std::vector<std::string>(6, "sound 87"));

  // In network play the same code switches them off, quietly.
  b.services.calls.clear();
  b.context.network_play = true;
  // Bit 8 belongs to no cheat of this code and must survive. From 0x13F the code clears only bit
  // 1, which leaves 0x13D.
  b.state.cheat_flags |= 0x100;
  apply_cheat_actions(b.state, digits(cheats::CHEAT_CODES[0].digits), b.context, b.services);
  EXPECT_EQ(b.state.cheat_flags, 0x13Du);
  EXPECT_TRUE(b.services.calls.empty());
}

TEST(GameplayInput, ChordCheatActions) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::uint8_t kind;
    bool in_store, dead;
    std::vector<std::string> calls;
  };
  // 0x3E, 0x3D and 0x3B are the six low bits with just the needed one missing, so no other of
  // these cheats can stand in for it. Top-ups start from the recorder's defaults: 40000 - 30000 =
  // 10000 and 200000 - 150000 = 50000.
  const Case kCases[] = {
      {"self-damage needs cheat 0", 0x3E, kind::SELF_DAMAGE, true, false, {}},
      {"self-damage", 0x01, kind::SELF_DAMAGE, true, false, {"self-damage"}},
      {"self-damage while dead still runs", 0x01, kind::SELF_DAMAGE, true, true, {"self-damage"}},
      {"all weapons needs cheat 1", 0x3D, kind::ALL_WEAPONS, true, false, {}},
      {"all weapons", 0x02, kind::ALL_WEAPONS, true, false, {"sound 3", "all weapons"}},
      {"all weapons without the craft", 0x02, kind::ALL_WEAPONS, false, false, {}},
      {"shields need cheat 2", 0x3B, kind::SHIELDS, true, false, {}},
      {"shields", 0x04, kind::SHIELDS, true, false, {"payload " + std::to_string(100000 * 256 + 53)}},
      {"repairs top up to 40000", 0x04, kind::REPAIRS, true, false, {"payload " + std::to_string(10000 * 256 + 55)}},
      {"fuel tops up to 200000", 0x04, kind::FUEL, true, false, {"payload " + std::to_string(50000 * 256 + 51)}},
      {"fuel while dead", 0x04, kind::FUEL, true, true, {}},
      {"repairs without the craft", 0x04, kind::REPAIRS, false, false, {}},
  };
  for (const auto& c : kCases) {
    Bench b;
    b.state.cheat_flags = c.flags;
    b.services.in_store = c.in_store;
    b.services.dead = c.dead;
    const ChordItem action{c.kind, 0};
    apply_cheat_actions(b.state, std::span(&action, 1), b.context, b.services);
    EXPECT_EQ(b.services.calls, c.calls) << c.name;
  }
}

TEST(GameplayInput, RefusedSelfDamageIsAlwaysReported) {
  Bench b;
  b.state.cheat_flags = 1;
  b.services.self_damage_refusal = "TargetMissing";
  const ChordItem action{kind::SELF_DAMAGE, 0};
  // Verbose output is off here, so the captured line shows that a refusal is printed regardless.
  testing::internal::CaptureStderr();
  apply_cheat_actions(b.state, std::span(&action, 1), b.context, b.services);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cheat self-damage stopped: TargetMissing\n");
  // A hull above 40000 makes a negative amount, wrapping as the payload word.
  b.state.cheat_flags = 4;
  // 40000 - 40001 = -1, and -1 times 256 modulo 2^32 is 0xFFFFFF00.
  b.services.hull_value = 40001;
  const ChordItem repair{kind::REPAIRS, 0};
  apply_cheat_actions(b.state, std::span(&repair, 1), b.context, b.services);
  EXPECT_EQ(b.services.calls.back(), "payload " + std::to_string(0xFFFFFF00u + 55));
}

}  // namespace
}  // namespace qel_game::gameplay_input::gameplay_input_test
