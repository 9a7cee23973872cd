#pragma once

// The end of a level load, by what the load was for: the opening story gets
// its commands and opening camera, a world reached from a menu shell keeps
// that shell over the world, the closing-scene world builds its scene, an
// attract demo places its camera, a network world switches its hooks on.
// Chooses the state that follows; the frame end applies it.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/main/game_state.hpp"
#include "qel_game/main/network_menus.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game {

// A scene camera as the loaded world places it: raw position words (8.8),
// heading word, a float, and whether the world is of a kind other than 6.
struct SceneCameraProxy {
  std::array<std::uint16_t, 3> position{};
  std::uint16_t heading = 0;
  float value = 0.0f;
  bool open_world = false;
  friend constexpr bool operator==(const SceneCameraProxy&, const SceneCameraProxy&) = default;
};

// The loaded world's far plane (world units) and kind, from its last level
// record that carries a world descriptor.
struct LoadedWorld {
  std::uint32_t far_plane = 0;
  std::uint32_t kind = 0;
};

// The x, y and z words of a packed raw position (anything above z is dropped).
std::array<std::uint16_t, 3> position_words(std::uint64_t packed);

// Two units above and seven in front of `position`, pulled back by the far plane.
SceneCameraProxy place_camera_proxy(const std::array<std::uint16_t, 3>& position, std::uint16_t heading,
                                    const LoadedWorld& world);

// A network player's hold carries at least two, as far as its slots allow.
std::uint8_t network_hold_capacity(std::uint8_t capacity, std::uint8_t slots);

// What a network world switches on besides its player's hold.
struct NetworkWorldParts {
  world_fx::WorldFx& fx;
  static_damage::StaticDamageScheduler& static_damage;
  resource_cache::ResourceCache& cache;
  // The cell edits the loop holds for the world: moved into the cache.
  std::optional<std::vector<resource_cache::NetworkCellChange>>& cell_journal;
  // The network game, if one exists: a copy that joined it follows its host.
  const network_menus::NetworkGame* game = nullptr;
};

// The network player-hit list and sends start empty, a joining copy becomes a
// client, the static damage starts are noted for the peers and the loop's
// cell journal goes to the cache.
void enable_network_world(entity::EntityManager& live, const NetworkWorldParts& parts);

// The scene camera the loop kept last (opening cinematic, closing-scene leg).
struct LastSceneCamera {
  std::array<std::uint16_t, 3> position{};
  std::uint16_t heading = 0;
};

class LoadCompletionServices {
 public:
  virtual ~LoadCompletionServices() = default;
  virtual std::optional<LoadedWorld> loaded_world() const = 0;
  virtual void set_opening_camera_eye(const SceneCameraProxy& eye) = 0;
  // Places the free-fly camera's eye from the proxy.
  virtual void start_eye_after_load(const SceneCameraProxy& proxy) = 0;
  // Reads the level's Intro2 commands into their slot; the reason when they
  // cannot be read.
  virtual std::optional<std::string> read_intro2_commands() = 0;
  // Hand-off presentation, one 125000 µs advance, into the hand-off shell slot.
  virtual void prepare_handoff_shell(game_state::MenuShell shell) = 0;
  // Opening-morph presentation and one 125000 µs advance.
  virtual void prepare_opening_morph(game_state::MenuShell& shell) = 0;
  virtual void play_first_world_sound() = 0;
  // The post-load health of an Intro2 structure; the error in its debug form.
  virtual std::expected<void, std::string> apply_intro2_type66_post_load_health(entity::Entity& structure) = 0;
  // Clears the scheduler and the loaded level id and unloads the level.
  virtual void abandon_level() = 0;
  // Network player hits, sends, the client flag, the static damage starts and
  // the network cell journal.
  virtual void enable_network_world(entity::EntityManager& live) = 0;
  // The player's hold (capacity, slots), when the player has one.
  virtual std::optional<std::array<std::uint8_t, 2>> player_hold(const entity::EntityManager& live) const = 0;
  virtual void set_player_hold_capacity(entity::EntityManager& live, std::uint8_t capacity) = 0;
  // The closing scene from the native world's Section 2 lines and the proxy, into the scene slot.
  virtual void build_closing_scene(const SceneCameraProxy& proxy) = 0;
  // The attract row's recorded position on its terrain; none when its logical world is 11.
  virtual std::optional<std::array<std::uint16_t, 3>> attract_row_position() const = 0;
  // The demo's state into the scene slot (and its craft's line).
  virtual void install_attract_demo(const SceneCameraProxy& proxy) = 0;
  // The game's active-cheat mask, as a saved game carries it.
  virtual void set_cheat_flags(std::uint32_t mask) = 0;
  // Forgets the cheat code digits typed so far.
  virtual void clear_cheat_entry() = 0;
  virtual void play_global_sound(std::uint64_t sound) = 0;
};

struct LoadCompletionInputs {
  LoadingPurpose purpose;
  std::uint32_t level = 0;
  std::optional<entity::EntityManager>& live;
  LastSceneCamera last_scene_camera;
};

// The next state (success), or none when the load was abandoned and the
// state already is ReturningToFrontend.
std::optional<GameState> complete_load(LoadCompletionInputs in, LoadCompletionServices& services, GameState& state);

}  // namespace qel_game
