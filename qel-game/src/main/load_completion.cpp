/*
 * Finishes a level load by choosing the state that follows from the purpose of the load.
 * complete_load settles the cheats first, then tries the purposes one after another, and the
 * branch that matches makes its service calls in a set order and returns. On success the new state
 * goes back to the caller and the state argument is left alone; only an abandoned opening story
 * writes that argument itself and returns none. A missing world descriptor, missing actors or
 * unreadable commands end in fatal_stop. The camera and hold helpers are plain arithmetic on
 * 16-bit and 8-bit values.
 */
#include "qel_game/main/load_completion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_core/say.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/families/player_craft/cheat_operations.hpp"
#include "qel_game/main/gameplay_input.hpp"
#include "qel_game/population/attract_craft.hpp"
#include "qel_game/population/raw_position.hpp"
#include "qel_game/main/frontend_frame.hpp"

namespace qel_game {

namespace {

// The one world kind for which a proxy gets open_world false.
constexpr std::uint32_t SHELTERED_WORLD_KIND = 6;
constexpr std::uint16_t PROXY_LIFT = 0x200;     // 2.0 units
constexpr std::uint16_t PROXY_FORWARD = 0x700;  // 7.0 units
constexpr std::uint32_t INTRO2_ENTITY_TYPE = 66;
// Used here only for the printed line; changing it does not change how long anything runs.
constexpr float STORY_CINEMATIC_SECONDS = 86.0f;

using qel_core::say_verbose;

std::string words_list(const std::array<std::uint16_t, 3>& p) { return fmt::format("[{}, {}, {}]", p[0], p[1], p[2]); }

// For branches that cannot place a camera without a world. The dereference relies on fatal_stop
// not returning.
LoadedWorld required_world(const LoadCompletionServices& services, const char* condition) {
  const auto world = services.loaded_world();
  if (!world) qel_core::fatal_stop(condition);
  return *world;
}

// Mode 0 comes with the menu shell of an opening story, mode 1 with no shell, for a fresh start on
// the story level.
GameState opening_cinematic(std::uint32_t mode, std::optional<game_state::MenuShell> shell) {
  return GameState{GameState::OpeningCinematic{GameState::Intro2PresentationStage{mode, std::move(shell)}}};
}

void read_intro2_commands(LoadCompletionServices& services) {
  // A returned string is the reason for a failure, and none means the commands were read, so the
  // test is the reverse of the usual success check.
  if (auto error = services.read_intro2_commands()) qel_core::fatal_stop("loaded Intro2 Section-2 commands: " + *error);
}

// Sets the camera, reads the commands, prepares the morph and then gives the Intro2 structures
// their health. A structure that is refused abandons the whole load, so none comes back and the
// state is already changed.
std::optional<GameState> opening_story(LoadingPurpose::OpeningStory story, LoadCompletionInputs& in,
                                       LoadCompletionServices& services, GameState& state) {
  const LoadedWorld world = required_world(services, "loaded Intro2 world descriptor");
  services.set_opening_camera_eye(
      place_camera_proxy(in.last_scene_camera.position, in.last_scene_camera.heading, world));
  read_intro2_commands(services);
  // The morph works on the shell while the story still owns it; the shell is moved into the next
  // state only at the end, once no structure can refuse.
  services.prepare_opening_morph(story.shell);

  if (!in.live) qel_core::fatal_stop("loaded Intro2 actors");
  // The ids are gathered first and each entity is looked up again, so no walk over entities() is
  // under way while the service is changing an actor.
  std::vector<std::uint32_t> structures;
  for (const auto& e : in.live->entities())
    if (e.entity_type == INTRO2_ENTITY_TYPE) structures.push_back(e.id);
  for (const std::uint32_t id : structures) {
    entity::Entity* structure = in.live->find_entity(id);
    if (structure == nullptr) qel_core::fatal_stop("loaded Intro2 structure");
    if (auto applied = services.apply_intro2_type66_post_load_health(*structure); !applied) {
      std::fputs(fmt::format("Intro2 structure setup blocked: {}\n", applied.error()).c_str(), stderr);
      // structure points into this store and must not be used after the reset. The refusal has
      // been printed by then.
      in.live.reset();
      services.abandon_level();
      state.value = GameState::ReturningToFrontend{};
      return std::nullopt;  // the shell goes with the story
    }
  }
  say_verbose("Intro2: advancing behind Orvan's opening morph");
  return opening_cinematic(0, std::move(story.shell));
}

// A level entered from a saved game has the cheats on again that were on when
// it was saved, each named and sounded as a code typed in play is.
void restore_saved_cheats(std::uint32_t mask, LoadCompletionServices& services) {
  // Sets the mask whole, even when it is 0, and keeps bits that name no cheat. The loop then
  // announces the cheats it does name: 0b1100 gives cheats 2 and 3.
  services.set_cheat_flags(mask);
  for (const std::uint32_t cheat : cheat_operations::reapply_cheats(mask)) {
    say_verbose(fmt::format("Cheat {} on from the save", cheat));
    services.play_global_sound(gameplay_input::sound::CHEAT_ON);
  }
}

void network_world(LoadCompletionInputs& in, LoadCompletionServices& services) {
  // With no live store there is nothing to switch on. A store whose player has no hold still gets
  // the network hooks, only no new capacity.
  if (!in.live) return;
  services.enable_network_world(*in.live);
  if (const auto hold = services.player_hold(*in.live)) {
    services.set_player_hold_capacity(*in.live, network_hold_capacity((*hold)[0], (*hold)[1]));
  }
}

}  // namespace

void enable_network_world(entity::EntityManager& live, const NetworkWorldParts& parts) {
  live.set_network_player_hits();
  parts.fx.set_network_sends(true);
  // False both without a network game and for the copy that hosts one.
  parts.fx.network_client = parts.game != nullptr && parts.game->joined();
  parts.static_damage.set_network_starts();
  // std::exchange leaves the loop's journal empty as an optional. A plain move would leave it
  // holding a moved-from list, which would still look like a journal.
  parts.cache.set_network_cell_journal(std::exchange(parts.cell_journal, std::nullopt));
}

std::array<std::uint16_t, 3> position_words(std::uint64_t packed) {
  const entity::RawPosition position = entity::RawPosition::from_packed(packed);
  // The cast keeps the bits of a height below zero, so 0xFE0C stays 0xFE0C.
  return {position.x, static_cast<std::uint16_t>(position.y), position.z};
}

SceneCameraProxy place_camera_proxy(const std::array<std::uint16_t, 3>& position, std::uint16_t heading,
                                    const LoadedWorld& world) {
  SceneCameraProxy proxy;
  // The sums are cut back to 16 bits and may wrap, as raw positions do. far_plane is in whole
  // units, and times 256 makes it 8.8: a far plane of 0x10 takes 0x1000 from z before 0x700 is
  // added.
  proxy.position = {position[0], static_cast<std::uint16_t>(position[1] + PROXY_LIFT),
                    static_cast<std::uint16_t>(position[2] - world.far_plane * 256u + PROXY_FORWARD)};
  proxy.heading = heading;
  proxy.open_world = world.kind != SHELTERED_WORLD_KIND;
  return proxy;
}

std::uint8_t network_hold_capacity(std::uint8_t capacity, std::uint8_t slots) {
  // The slots are applied last and so win over the minimum of two: capacity 1 with 1 slot stays 1,
  // and 0 with 5 becomes 2.
  return std::min<std::uint8_t>(std::max<std::uint8_t>(capacity, 2), slots);
}

std::optional<GameState> complete_load(LoadCompletionInputs in, LoadCompletionServices& services, GameState& state) {
  const auto playing = [] { return std::optional<GameState>(GameState{GameState::Playing{}}); };
  // Not const, because the branches below move the menu shells out of it.
  auto& purpose = in.purpose.value;

  // A level entered from the menus starts with no code digits typed; a
  // campaign warp goes on in the game being played and keeps them.
  if (!std::holds_alternative<LoadingPurpose::CampaignWarp>(purpose)) services.clear_cheat_entry();
  // The saved record keeps the cheat mask in its word at byte 432.
  if (const auto* slot = std::get_if<LoadingPurpose::NativeSlot>(&purpose)) {
    restore_saved_cheats(slot->restore.template_word, services);
  }

  if (std::holds_alternative<LoadingPurpose::FreshStart>(purpose)) {
    if (in.level != OPENING_STORY_LEVEL) return playing();
    // This eye is fixed and uses neither the last scene camera nor the loaded world, so no
    // descriptor is required on this path.
    services.set_opening_camera_eye(SceneCameraProxy{{0x0000, 0x0200, 0xEF00}, 0, 0.0f, true});
    read_intro2_commands(services);
    say_verbose(fmt::format("Intro2: entering {:.1f}s story cinematic", STORY_CINEMATIC_SECONDS));
    return opening_cinematic(1, std::nullopt);
  }
  if (auto* story = std::get_if<LoadingPurpose::OpeningStory>(&purpose)) {
    return opening_story(std::move(*story), in, services, state);
  }
  if (auto* first = std::get_if<LoadingPurpose::FirstWorld>(&purpose)) {
    services.play_first_world_sound();
    services.prepare_handoff_shell(std::move(first->shell));
    return playing();
  }
  if (const auto* warp = std::get_if<LoadingPurpose::CampaignWarp>(&purpose)) {
    say_verbose(fmt::format("Campaign warp complete: {} -> {}", warp->world_left, in.level));
    return playing();
  }
  if (std::holds_alternative<LoadingPurpose::NetworkWorld>(purpose)) {
    network_world(in, services);
    return playing();
  }
  if (auto* closing = std::get_if<LoadingPurpose::ClosingSceneWorld>(&purpose)) {
    const LoadedWorld world = required_world(services, "closing world descriptor");
    // Only the low 16 bits of the recorded words are kept. The proxy takes heading 0, not that of
    // the last scene camera.
    const std::array<std::uint16_t, 3> at = {static_cast<std::uint16_t>(closing->words[0]),
                                             static_cast<std::uint16_t>(closing->words[1]),
                                             static_cast<std::uint16_t>(closing->words[2])};
    const SceneCameraProxy proxy = place_camera_proxy(at, 0, world);
    services.start_eye_after_load(proxy);
    say_verbose(
        fmt::format("Closing scene: overlay {} in phase 3, camera proxy at {}", in.level, words_list(proxy.position)));
    services.build_closing_scene(proxy);
    services.prepare_handoff_shell(std::move(closing->shell));
    return playing();
  }
  if (auto* attract = std::get_if<LoadingPurpose::AttractDemo>(&purpose)) {
    const LoadedWorld world = required_world(services, "attract world descriptor");
    // Without a recorded row position the last scene camera's is used. The heading comes from that
    // camera in both cases.
    const auto position = services.attract_row_position().value_or(in.last_scene_camera.position);
    const SceneCameraProxy proxy = place_camera_proxy(position, in.last_scene_camera.heading, world);
    services.start_eye_after_load(proxy);
    // The craft line is extra information: with no store or no attract craft it is left out and
    // the demo goes on.
    if (const auto craft = in.live ? entity::attract_craft::attract_craft_id(*in.live) : std::nullopt) {
      const attract_demo::AttractRow& row = attract->row;
      say_verbose(fmt::format("Attract demo craft {}: logical world {}, method {}, sound {}, cadence {} ms", *craft,
                              unsigned{row.world}, unsigned{row.byte_a}, row.word_b, row.word_a));
    }
    say_verbose(
        fmt::format("Attract demo: overlay {} in phase 4, camera proxy at {}", in.level, words_list(proxy.position)));
    services.install_attract_demo(proxy);
    services.prepare_handoff_shell(std::move(attract->shell));
    return playing();
  }
  return playing();  // NativeSlot, PortableSlotPreview
}

}  // namespace qel_game
