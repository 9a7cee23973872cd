#pragma once

// A HUD model painter for tests: it records every model it is asked to draw,
// with the camera it was drawn under, and says that the models listed in
// `camera_facing` always face the camera.

#include <optional>
#include <set>
#include <vector>

#include "qel_game/presentation/gameplay_hud.hpp"

namespace qel_game::gameplay_hud {

class HudModelPainterDouble final : public HudModelPainter {
 public:
  struct Drawn {
    std::uint32_t model = 0;
    qel_render::camera::Camera camera;
    qel_render::camera::Vec3 position{};
    Mat3 rotation{};
    std::optional<HudAnimationWords> animation;
  };

  bool faces_camera(std::uint32_t model) const override { return camera_facing.contains(model); }
  void draw_static(qel_render::Renderer&, const qel_render::camera::Camera& camera, std::uint32_t model,
                   const qel_render::camera::Vec3& position, const Mat3& rotation) override {
    drawn.push_back({model, camera, position, rotation, std::nullopt});
  }
  void draw_linked(qel_render::Renderer&, const qel_render::camera::Camera& camera, std::uint32_t model,
                   const qel_render::camera::Vec3& position, const Mat3& rotation,
                   const HudAnimationWords& animation) override {
    drawn.push_back({model, camera, position, rotation, animation});
  }

  std::set<std::uint32_t> camera_facing;
  std::vector<Drawn> drawn;
};

}  // namespace qel_game::gameplay_hud
