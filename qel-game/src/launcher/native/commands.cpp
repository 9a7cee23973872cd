// What the launcher's buttons and keys do: every command id ends here.
#include "qel_game/launcher/native/window_state.hpp"
#include "qel_game/launcher/native/workers.hpp"
#include "qel_game/setup/setup.hpp"

namespace qel_game::launcher::native {

namespace {

// A running job is not cut off: the wish to close is kept in close_requested and the window stays.
// When idle, the main window is destroyed at once.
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
  // A failed save costs no more than the memory of this folder: after the warning the game still
  // starts.
  if (auto saved = state.request.preferences.save(state.request.state_path); !saved)
    state.notice(state.main_window, "QEL settings",
                 "The game can start, but the launcher could not remember this installation:\n\n" + saved.error(),
                 NoticeIcon::Warning);
  // The selection is in place by the time the window is destroyed, so code told of the destruction
  // finds it.
  state.selection = LaunchSelection{LaunchSelection::Kind::Play, state.data_folder};
  state.destroy_main_window();
}

// A worker that changes files: a failure is followed by a fresh check.
void start_setup(WindowState& state, std::string_view first_status, WorkerJob job) {
  // The flags and the first status are set before the worker starts, so the job begins with the
  // launcher already marked busy.
  state.files_changing = true;
  state.set_busy(true);
  state.set_progress(first_status);
  state.start_worker(std::move(job));
}

// A second Options command brings the open window forward instead of opening another.
void open_or_focus_options(WindowState& state) {
  if (state.busy) return;
  if (state.options_window != 0) {
    state.ui->focus_window(state.options_window);
    return;
  }
  state.open_options_window();
}

// Closes Options, asks for a folder and hands it to a placement job. The launcher's own folder
// needs no confirmation; for another folder, an answer other than Yes starts nothing.
void use_existing_installation(WindowState& state) {
  if (state.busy || state.ready()) return;
  state.close_options_window();
  // A discovered installation goes before the current data folder as the place to start looking.
  const std::optional<Path> start = state.request.discovered ? state.request.discovered : state.data_folder;
  const auto folder = state.choose_folder(state.main_window, kUseExistingTitle, start);
  if (!folder) return;
  if (!is_executable_root(state.request.executable, *folder) &&
      state.notice(state.main_window, "Use QEL installation", use_existing_question(*folder), NoticeIcon::Question,
                   NoticeButtons::YesNo) != NoticeAnswer::Yes)
    return;
  start_setup(state, "Checking the selected installation and copying the launcher...",
              placement_job(*folder, state.request.executable, state.request.runtime_files));
}

// Asks for the image, then the destination, then a confirmation; giving up at one of them starts
// no job. select_image() has by then stored the image, so a cancelled destination still keeps it
// for next time.
void install_from_disc_image(WindowState& state) {
  if (state.busy || state.ready()) return;
  state.close_options_window();
  const auto image = state.select_image();
  if (!image) return;
  const auto destination = state.choose_folder(state.main_window, kInstallDestinationTitle, state.data_folder);
  if (!destination) return;
  if (state.notice(state.main_window, "Install QEL", install_question(*destination, *image), NoticeIcon::Question,
                   NoticeButtons::YesNo) != NoticeAnswer::Yes)
    return;
  start_setup(state, "Opening disc image...",
              install_job(*image, *destination, state.request.runtime_files, state.request.executable, true));
}

void extract_music_from_disc(WindowState& state) {
  // The order matters: report is read only after ready() has held. A complete soundtrack leaves
  // nothing to extract.
  if (state.busy || !state.ready() ||
      state.report->music.availability() == qel_render::music::inventory::SoundtrackAvailability::Complete)
    return;
  const auto image = state.select_image();
  if (!image) return;
  // Used for the question; the job is given the data folder itself.
  const Path destination = state.data_folder / "cdaudio";
  if (state.notice(state.notice_owner(), "Extract QEL music", extract_question(*image, destination),
                   NoticeIcon::Question, NoticeButtons::YesNo) != NoticeAnswer::Yes)
    return;
  start_setup(state, "Opening soundtrack source...", extraction_job(*image, state.data_folder));
}

}  // namespace

std::string use_existing_question(const Path& folder) {
  return "Copy this launcher into:\n" + setup::display(folder) +
         "\n\nGame files and saves will be kept in that folder. Existing game assets will be preserved. The "
         "installed launcher will open after validation. Continue?";
}

std::string install_question(const Path& destination, const Path& image) {
  return "Install QEL to:\n" + setup::display(destination) + "\n\nSource image:\n" + setup::display(image) +
         "\n\nThe launcher, required runtime files, PRELOAD.DAT, Overlay, intro videos and available music will be "
         "copied. Existing replaced files will be backed up. A data-only image installs with music disabled.\n\n"
         "Continue?";
}

std::string extract_question(const Path& image, const Path& destination) {
  return "Extract the soundtrack from:\n" + setup::display(image) + "\n\nDestination:\n" +
         setup::display(destination) +
         "\n\nExisting replaced tracks will be backed up. Track numbers will be preserved. Continue?";
}

void WindowState::command(std::uint16_t id) {
  switch (id) {
    case command_id::kCancel:
      // Cancel closes Options when it is open. Otherwise it quits, which waits while a job runs.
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
    case command_id::kOptions:
      open_or_focus_options(*this);
      break;
    case command_id::kUseExisting:
      use_existing_installation(*this);
      break;
    case command_id::kInstallImage:
      install_from_disc_image(*this);
      break;
    case command_id::kVerify:
      // A check asked for during a job is dropped, not queued.
      if (!busy) verify(true);
      break;
    case command_id::kExtractMusic:
      extract_music_from_disc(*this);
      break;
    case command_id::kSave:
      save_options();
      break;
    case command_id::kOptionsCancel:
      close_options_window();
      break;
    default:
      // Every other id does nothing.
      break;
  }
}

}  // namespace qel_game::launcher::native
