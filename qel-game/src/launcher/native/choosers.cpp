// The launcher's two pickers: the folder chooser of "Use existing
// installation..." and of an install's destination, and the disc image
// chooser, which remembers the image picked.
#include "qel_game/launcher/native/window_state.hpp"

namespace qel_game::launcher::native {

namespace {

// Seen by the user when no image was picked before.
constexpr std::string_view kDefaultImageName = "Kalto.bin";

}  // namespace

const std::vector<ChooserFilter>& disc_image_filters() {
  static const std::vector<ChooserFilter> filters{
      {"Kalto disc images (*.bin;*.cue;*.iso)", "*.bin;*.cue;*.iso"},
      {"BIN disc image (*.bin)", "*.bin"},
      {"CUE track sheet (*.cue)", "*.cue"},
      {"ISO data image (*.iso)", "*.iso"},
  };
  return filters;
}

ChooserPlan disc_image_plan(const std::optional<Path>& last_image) {
  ChooserPlan plan;
  plan.kind = ChooserKind::File;
  plan.title = std::string(kSelectImageTitle);
  plan.filters = disc_image_filters();
  plan.default_extension = "bin";
  if (last_image) {
    // The stored image is a full path: the chooser opens in its folder with
    // its name in the field.
    plan.folder = last_image->parent_path();
    plan.name = last_image->filename().string();
  } else {
    plan.name = std::string(kDefaultImageName);
  }
  return plan;
}

void WindowState::repaint_after_modal(WindowId owner) {
  // Paints that came while the modal loop ran went unhandled.
  if (owner != 0 && ui->window_exists(owner)) ui->invalidate(owner, std::nullopt);
  if (owner == options_window && owner != 0 && main_window != 0 && ui->window_exists(main_window))
    ui->invalidate(main_window, std::nullopt);
}

std::optional<Path> WindowState::choose_folder(WindowId owner, std::string_view title,
                                               const std::optional<Path>& start) {
  ChooserPlan plan;
  plan.kind = ChooserKind::Folder;
  plan.title = std::string(title);
  if (start) plan.folder = *start;
  auto chosen = ui->choose(owner, plan);
  repaint_after_modal(owner);
  return chosen;
}

std::optional<Path> WindowState::select_image() {
  const WindowId owner = notice_owner();
  auto chosen = ui->choose(owner, disc_image_plan(request.preferences.last_image));
  repaint_after_modal(owner);
  if (!chosen) return std::nullopt;
  request.preferences.last_image = *chosen;
  if (auto saved = request.preferences.save(request.state_path); !saved)
    set_progress("Could not remember the disc image: " + saved.error());
  return chosen;
}

}  // namespace qel_game::launcher::native
