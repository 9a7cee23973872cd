/*
 * Folds one frame's window events and pad actions into held keys, edges and sums, then acts on
 * them. walk_gameplay_input runs first: it updates the lasting GameplayInputState and fills a
 * fresh GameplayInputFrame. apply_fire_and_megablast then reads the held sets the walk left, adds
 * to the same frame's megablast count and deploys. apply_cheat_actions takes a list of cheat
 * items, which the walk only records, and is where the cheat flags are changed. Effects on the
 * craft and sounds go through GameplayInputServices.
 */
#include "qel_game/main/gameplay_input.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <variant>

#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::gameplay_input {

namespace fm = qel_formats::fixed_math;
using Input = qel_render::window::WindowInput;

namespace {

constexpr float MOUSE_LOOK_RADIANS = 0.003f;
constexpr float PITCH_LIMIT = 1.4f;
constexpr std::uint8_t FIRE_BUTTON = 3;
// A bit index, not a mask: cheat 2 is the value 4 in cheat_flags.
constexpr unsigned CAMERA_CHEAT_BIT = 2;

namespace pad {
constexpr std::uint8_t VEHICLE_MODE = 16;
constexpr std::uint8_t CYCLE_FORWARD = 17;
constexpr std::uint8_t CYCLE_BACKWARD = 18;
constexpr std::uint8_t BEAM_PICK_UP = 19;
constexpr std::uint8_t BEAM_DROP = 20;
constexpr std::uint8_t MEGABLAST = 22;
constexpr std::uint8_t CHEAT_DIGIT = 24;
}  // namespace pad

bool cheat_on(const GameplayInputState& state, unsigned bit) { return (state.cheat_flags >> bit & 1u) != 0; }

void edges(const GameplayKeyTransition& t, const GameplayInputContext& context, GameplayInputServices& services) {
  services.apply_input_edges(t, context.player_present, context.dead);
}

void key_down(GameplayInputState& state, GameplayInputFrame& frame, std::uint32_t k,
              const GameplayInputContext& context, bool& targetter, GameplayInputServices& services) {
  if (k == key::TAB) {
    if (context.possessing && context.player_present) state.possession_release_request = true;
    if (context.player_present && !context.possessing && !context.dead) services.vehicle_mode_toggle();
  } else if (k == key::F11 && context.player_present && !context.dead && !cheat_on(state, CAMERA_CHEAT_BIT)) {
    // F11 is also the repair chord, so with cheat 2 on it leaves the camera alone. The chord
    // itself is recorded below in both cases; arming is tested when the action is carried out.
    state.chase_camera = !state.chase_camera;
    if (qel_core::verbose()) fmt::print(stderr, "Camera: {}\n", state.chase_camera ? "chase" : "free-fly");
  }
  // The transition changes held_keys in place, so the old set is copied first. A chord is new only
  // against that copy; a repeated key-down of a held key adds none.
  const HeldKeys before = state.held_keys;
  const GameplayKeyTransition t = services.key_transition(state.held_keys, k, true);
  const auto chords = cheats::newly_active_in_play_keys(before, state.held_keys);
  frame.cheat_actions.insert(frame.cheat_actions.end(), chords.begin(), chords.end());
  if (t.megablast) ++frame.megablast_deploys;
  if (t.targetter_toggle) targetter = !targetter;
  edges(t, context, services);
}

// Releases still go through the transition, so the key leaves the held set, but neither chords nor
// a megablast are looked for here.
void key_up(GameplayInputState& state, std::uint32_t k, const GameplayInputContext& context, bool& targetter,
            GameplayInputServices& services) {
  const GameplayKeyTransition t = services.key_transition(state.held_keys, k, false);
  if (t.targetter_toggle) targetter = !targetter;
  edges(t, context, services);
}

void mouse_motion(const GameplayInputState& state, GameplayInputFrame& frame, std::int32_t dx, std::int32_t dy,
                  qel_render::camera::Camera& camera) {
  if (state.chase_camera) {
    frame.mouse_x = fm::saturating_add(frame.mouse_x, dx);
    frame.mouse_y = fm::saturating_add(frame.mouse_y, dy);
    return;
  }
  const float turn = static_cast<float>(dx) * MOUSE_LOOK_RADIANS;
  camera.yaw += camera.mirror ? -turn : turn;
  // A negative dy raises the pitch. From 0, dy = -1000 asks for 3.0 radians and is held at 1.4,
  // short of the vertical at about 1.57.
  camera.pitch = std::clamp(camera.pitch - static_cast<float>(dy) * MOUSE_LOOK_RADIANS, -PITCH_LIMIT, PITCH_LIMIT);
}

}  // namespace

GameplayKeyTransition wheel_transition(std::int32_t wheel) {
  if (wheel > 0) return GameplayKeyTransition::cycle(WeaponCycle::Backward);
  if (wheel < 0) return GameplayKeyTransition::cycle(WeaponCycle::Forward);
  return {};
}

void release_held_input(GameplayInputState& state) {
  state.held_keys.clear();
  state.held_buttons.clear();
}

GameplayInputFrame walk_gameplay_input(GameplayInputState& state, std::span<const WindowInput> events,
                                       std::span<const PadAction> pad_actions, const GameplayInputContext& context,
                                       bool& targetter, qel_render::camera::Camera& camera,
                                       GameplayInputServices& services) {
  GameplayInputFrame frame;
  for (const WindowInput& event : events) {
    std::visit(qel_core::Overloaded{
                   [&](const Input::Quit&) { frame.quit = true; },
                   [&](const Input::KeyDown& e) {
                     key_down(state, frame, static_cast<std::uint32_t>(e.key), context, targetter, services);
                   },
                   [&](const Input::KeyUp& e) {
                     key_up(state, static_cast<std::uint32_t>(e.key), context, targetter, services);
                   },
                   [&](const Input::MouseMotion& e) { mouse_motion(state, frame, e.dx, e.dy, camera); },
                   [&](const Input::MouseDown& e) { state.held_buttons.insert(e.button); },
                   [&](const Input::MouseUp& e) { state.held_buttons.erase(e.button); },
                   [&](const Input::MouseWheel& e) { frame.wheel = fm::saturating_add(frame.wheel, e.amount); },
                   [&](const Input::FocusLost&) { release_held_input(state); },
                   [](const auto&) {},
               },
               event.value);
    // Quit drops the later events and all the pad actions, but what came before it has already
    // changed the state.
    if (frame.quit) return frame;
  }
  for (const PadAction& action : pad_actions) {
    switch (action.kind) {
      case pad::VEHICLE_MODE:
        if (context.player_present && !context.dead) services.vehicle_mode_toggle();
        break;
      case pad::CYCLE_FORWARD:
        edges(GameplayKeyTransition::cycle(WeaponCycle::Forward), context, services);
        break;
      case pad::CYCLE_BACKWARD:
        edges(GameplayKeyTransition::cycle(WeaponCycle::Backward), context, services);
        break;
      case pad::BEAM_PICK_UP:
        edges({.beam_pick_up = true}, context, services);
        break;
      case pad::BEAM_DROP:
        edges({.beam_drop = true}, context, services);
        break;
      case pad::MEGABLAST:
        // Only counted here, with no look at the player; the checks come at deployment.
        ++frame.megablast_deploys;
        break;
      case pad::CHEAT_DIGIT:
        frame.cheat_actions.push_back({cheats::chord_kind::DIGIT, action.argument});
        break;
      default:
        break;
    }
  }
  return frame;
}

void apply_fire_and_megablast(GameplayInputState& state, GameplayInputFrame& frame, const GameplayInputContext& context,
                              GameplayInputServices& services) {
  // Pad keys go into a copy. In state.held_keys they would stay held, since the walk removes keys
  // only on a key-up or a focus loss.
  HeldKeys merged = state.held_keys;
  if (context.pad_held_keys != nullptr) merged.insert(context.pad_held_keys->begin(), context.pad_held_keys->end());
  frame.fire_held = keyboard_fire_held(merged) || context.controller_fire || state.held_buttons.contains(FIRE_BUTTON);
  // Only the frame in which fire begins counts: holding Ctrl and fire gives one megablast, and
  // pressing Ctrl after fire gives none.
  if (frame.fire_held && !state.fire_held_last_frame &&
      (merged.contains(key::LEFT_CTRL) || merged.contains(key::RIGHT_CTRL))) {
    ++frame.megablast_deploys;
  }
  // Stored before the early return, so that fire held while no player id is set does not look like
  // a new press once there is one.
  state.fire_held_last_frame = frame.fire_held;
  if (!services.player_id_set()) return;
  for (std::uint32_t n = 0; n < frame.megablast_deploys; ++n) {
    // Asked again before each deployment, because the last one can take the craft out of the
    // store.
    if (!services.craft_in_store() || services.craft_dead()) break;
    services.deploy_megablast();
  }
}

void apply_cheat_actions(GameplayInputState& state, std::span<const cheats::ChordItem> actions,
                         const GameplayInputContext& context, GameplayInputServices& services) {
  namespace kind = cheats::chord_kind;
  for (const cheats::ChordItem& action : actions) {
    if (action.kind == kind::DIGIT) {
      // The entry lives in the state, so a code can be spread over several frames. A digit can
      // return several cheats or none.
      for (std::uint32_t cheat : state.cheat_entry.type_digit(action.value)) {
        const std::uint32_t bit = std::uint32_t{1} << (cheat % 32);
        if (context.network_play) {
          state.cheat_flags &= ~bit;
          continue;
        }
        state.cheat_flags |= bit;
        if (qel_core::verbose()) fmt::print(stderr, "Cheat {} on\n", cheat);
        services.play_global_sound(sound::CHEAT_ON);
      }
      continue;
    }
    // The order matters: a kind above FUEL is dropped before arming_bit is asked about it.
    if (action.kind > kind::FUEL || !cheat_on(state, cheats::arming_bit(action.kind))) continue;
    if (!services.craft_in_store()) continue;
    switch (action.kind) {
      case kind::SELF_DAMAGE:
        if (!services.player_id_set()) break;
        if (auto refusal = services.self_damage()) fmt::print(stderr, "Cheat self-damage stopped: {}\n", *refusal);
        break;
      case kind::ALL_WEAPONS:
        services.play_global_sound(sound::CHEAT_WEAPONS);
        services.all_weapons();
        break;
      default: {
        if (services.craft_dead()) break;
        // The low 8 bits hold the selector and the amount sits above them. The arithmetic is
        // modulo 2^32, so -1 with selector 55 becomes 0xFFFFFF37.
        const auto payload = [](std::int64_t amount, std::uint32_t selector) {
          return fm::wrap_add(fm::wrap_mul(fm::wrap_cast<std::uint32_t>(amount), 256u), selector);
        };
        if (action.kind == kind::SHIELDS) services.apply_cheat_payload(payload(100000, 53));
        // Tops up to 40000: a hull of 30000 gives 10000. Widening to 64 bits before the
        // subtraction avoids overflow for a very low hull.
        if (action.kind == kind::REPAIRS)
          services.apply_cheat_payload(payload(40000 - std::int64_t{services.hull()}, 55));
        if (action.kind == kind::FUEL)
          services.apply_cheat_payload(payload(200000 - std::int64_t{services.fuel()}, 51));
        break;
      }
    }
  }
}

}  // namespace qel_game::gameplay_input
