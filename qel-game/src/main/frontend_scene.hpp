#pragma once

// The menu scene's inputs from the menu shell: the shell's views become the
// scene's views, its transition phase and timer the scene's transition state,
// and the set-up's fonts, pictures and strings go along. The scene only reads
// what is assembled here; the shell is never changed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_game/flow/game_state/game_state.hpp"
#include "qel_game/presentation/menu.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::frontend_scene {

// The billboard's pictures by frame (1294 to 1299), decoded from the loaded
// overlays; a frame without a picture is an empty image.
std::vector<menu::Image> billboard_images(const resource_cache::ResourceCache& cache);

// A ring row without a picture of its own shows its label, so that the option
// ring can always be drawn.
menu::Image label_picture(std::string_view label);

// The scene's view of one of the shell's views. The front-end root is the
// option ring, every other screen a list.
menu::MenuSceneView scene_view(const game_state::MenuState& view, std::uint64_t first_visible);

// What the scene draws from besides the shell, set up once per run.
struct SceneResources {
  const menu_text::MenuFonts* fonts = nullptr;
  const menu_billboard::MenuResources* branding = nullptr;
  std::vector<menu::Image> billboard_images;
  std::vector<std::string_view> strings;
};

// One frame's inputs. `input` points into the views held beside it, so the
// frame is built in place and neither copied nor moved.
class SceneFrame {
 public:
  SceneFrame(const game_state::MenuShell& shell, const SceneResources& resources,
             std::optional<menu::BillboardSnapshot> billboard);
  SceneFrame(const SceneFrame&) = delete;
  SceneFrame& operator=(const SceneFrame&) = delete;

  const menu::MenuSceneInput& input() const { return input_; }

 private:
  menu::MenuSceneView view_;
  std::optional<menu::MenuSceneView> outgoing_;
  menu::MenuSceneInput input_;
};

// The billboard snapshot of a front-end billboard frame.
menu::BillboardSnapshot billboard_snapshot(const menu_billboard::FrontendBillboardFrame& frame);

}  // namespace qel_game::frontend_scene
