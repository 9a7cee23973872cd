// What the launcher's buttons and keys do: every command id ends here.
#include "qel_game/launcher/native/window_state.hpp"

namespace qel_game::launcher::native {

namespace {

void quit(WindowState& state) {
  if (state.busy) {
    state.close_requested = true;
    state.set_progress("Finishing the current operation before closing...");
    return;
  }
  state.destroy_main_window();
}

void play(WindowState& state) {
  if (state.busy || !state.ready()) return;
  state.request.preferences.data_dir = state.data_folder;
  if (auto saved = state.request.preferences.save(state.request.state_path); !saved)
    state.notice(state.main_window, "QEL settings",
                 "The game can start, but the launcher could not remember this installation:\n\n" + saved.error(),
                 NoticeIcon::Warning);
  state.selection = LaunchSelection{LaunchSelection::Kind::Play, state.data_folder};
  state.destroy_main_window();
}

}  // namespace

void WindowState::command(std::uint16_t id) {
  switch (id) {
    case command_id::kCancel:
      if (options_window != 0)
        close_options_window();
      else
        quit(*this);
      break;
    case command_id::kPlay:
      play(*this);
      break;
    case command_id::kQuit:
      quit(*this);
      break;
    default:
      // Every other id does nothing.
      break;
  }
}

}  // namespace qel_game::launcher::native
