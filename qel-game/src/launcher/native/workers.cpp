// The launcher's workers: the thread around every job, the verification and
// soundtrack-extraction jobs, and the window's side of their events.
#include <fmt/format.h>

#include <system_error>

#include "qel_core/fatal.hpp"
#include "qel_core/say.hpp"
#include "qel_game/launcher/native/window_state.hpp"
#include "qel_game/launcher/native/workers.hpp"
#include "qel_game/setup/disc/disc_image.hpp"
#include "qel_game/setup/install/cd_audio.hpp"
#include "qel_game/setup/install/from_image.hpp"
#include "qel_game/setup/install/launcher_placement.hpp"
#include "qel_game/setup/setup.hpp"

namespace qel_game::launcher::native {

namespace {

using setup::validation::ValidationReport;

// Runs `job` and sends its one final event, whatever happens inside it.
void run_worker(const WorkerJob& job, const EventSender& sender) {
  // This is the outermost function of the worker's thread, where an escaping exception would end
  // the process. A value, an error and an exception therefore all become one last event. The
  // window depends on it: handling that event is what joins the thread and clears busy.
  WorkerEvent event;
  try {
    auto outcome = job(sender);
    event = outcome ? std::move(*outcome) : WorkerEvent{WorkerEvent::Failed{std::move(outcome.error())}};
  } catch (const qel_core::FatalStop& stop) {
    // A worker's stop is its job's failure: the window stays usable.
    qel_core::say_verbose(std::string("Launcher worker stopped: ") + stop.what());
    event = WorkerEvent{WorkerEvent::Failed{std::string(kFaultText)}};
  } catch (...) {
    event = WorkerEvent{WorkerEvent::Failed{std::string(kFaultText)}};
  }
  // A window that has gone no longer wants it.
  (void)sender.send(std::move(event));
}

// A total of 0 means that there is no count to show: phase "Copying" with 3 of 10 and detail
// "a.dat" gives "Copying (3/10): a.dat", and without a total "Copying: a.dat".
std::string progress_text(const setup::install::SetupProgress& progress) {
  std::string text = progress.phase;
  if (progress.total != 0) text += fmt::format(" ({}/{})", progress.current, progress.total);
  return text + ": " + progress.detail;
}

// A sink that sends each report to the window as progress.
setup::install::ProgressSink progress_sink(const EventSender& sender) {
  // The sink keeps its own sender, and with it the queue. A send that finds no receiver is
  // ignored, so the job runs on after the window has gone.
  return [sender](const setup::install::SetupProgress& progress) {
    (void)sender.send(WorkerEvent{WorkerEvent::Progress{progress}});
  };
}

WorkerEvent finished(setup::install::SetupOutcome outcome, bool music_only) {
  return WorkerEvent{WorkerEvent::Finished{std::move(outcome), music_only}};
}

}  // namespace

// An installation with errors is still a Report, not a failure of the job. Failed comes from here
// only when `validate` throws, by way of run_worker.
WorkerJob verification_job(Path folder, bool announce, Validate validate) {
  return [folder = std::move(folder), announce, validate = std::move(validate)](
             const EventSender&) -> std::expected<WorkerEvent, std::string> {
    return WorkerEvent{WorkerEvent::Report{validate(folder), announce}};
  };
}

// An unreadable image ends the job before anything is extracted. The result is marked as music
// only, which keeps the window from handing over to another launcher.
WorkerJob extraction_job(Path image, Path folder) {
  return [image = std::move(image), folder = std::move(folder)](
             const EventSender& sender) -> std::expected<WorkerEvent, std::string> {
    auto disc = setup::disc::DiscImage::open(image);
    if (!disc) return std::unexpected(std::move(disc.error()));
    auto outcome = setup::install::extract_music(*disc, folder, progress_sink(sender));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return finished(std::move(*outcome), true);
  };
}

// The result is not marked as music only, here and in install_job, so the window may go on to open
// the launcher in the destination folder.
WorkerJob placement_job(Path folder, Path executable, std::vector<Path> runtime_files) {
  return [placement = setup::install::LauncherPlacement{std::move(folder), std::move(executable),
                                                        std::move(runtime_files)}](
             const EventSender& sender) -> std::expected<WorkerEvent, std::string> {
    auto outcome = setup::install::place_launcher(placement, progress_sink(sender));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return finished(std::move(*outcome), false);
  };
}

WorkerJob install_job(Path image, Path destination, std::vector<Path> runtime_files, Path executable, bool music) {
  // Everything is moved into the job, because it runs on another thread when the caller's
  // arguments are gone.
  setup::install::InstallRequest install{std::move(destination), std::move(runtime_files), std::move(executable),
                                         music};
  return [image = std::move(image), install = std::move(install)](
             const EventSender& sender) -> std::expected<WorkerEvent, std::string> {
    auto outcome = setup::install::install_from_image(image, install, progress_sink(sender));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return finished(std::move(*outcome), false);
  };
}

void WindowState::start_worker(WorkerJob job) {
  // An earlier worker has sent its last event; it is let go without waiting.
  if (worker && worker->joinable()) worker->detach();
  worker.reset();
  try {
    // The thread owns the job and a copy of the sender and does not capture this WindowState, so
    // it can be detached or outlast the window.
    worker.emplace([job = std::move(job), sender = events_sender] { run_worker(job, sender); });
  } catch (const std::system_error& e) {
    qel_core::fatal_stop(std::string("a launcher worker thread could not be started: ") + e.what());
  }
}

void WindowState::verify(bool announce) {
  // The worker gets its own copy, as data_folder may be changed by the window's thread in the
  // meantime.
  Path folder = data_folder;
  // Cleared before the check starts: if the check itself fails, the Failed handler must not start
  // another one, or failures could repeat without end.
  files_changing = false;
  set_busy(true);
  set_progress("Checking PRELOAD.DAT, every overlay and the soundtrack...");
  start_worker(verification_job(std::move(folder), announce, validate));
}

// Called from the worker timer. It handles all waiting events first and decides about closing
// afterwards, because a handler may clear busy or start a new worker.
void WindowState::poll_worker() {
  while (auto event = events_receiver.try_receive()) {
    bool go_on = true;
    std::visit(
        [&](auto&& e) {
          using E = std::decay_t<decltype(e)>;
          // Finished is the one event whose handler returns a result. False means that it has
          // destroyed the main window, so neither further events nor the closing check below may
          // run.
          if constexpr (std::is_same_v<E, WorkerEvent::Finished>)
            go_on = handle(std::move(e));
          else
            handle(std::move(e));
        },
        event->value);
    if (!go_on) return;
  }
  // The smoke duration acts like a user's request to close: an idle window goes in this same tick,
  // a busy one after its worker's last event.
  if (request.smoke_duration && clock() - started >= *request.smoke_duration) close_requested = true;
  if (close_requested && !busy) {
    close_options_window();
    destroy_main_window();
  }
}

void WindowState::handle(WorkerEvent::Progress event) {
  // Once a close was asked for, the status line tells the user that the window is waiting, and
  // progress must not overwrite that.
  if (!close_requested) set_progress(progress_text(event.progress));
}

void WindowState::handle(WorkerEvent::Report event) {
  // The text and the icon are made first, because apply_report takes the report away.
  const std::string popup = popup_description(event.report);
  const NoticeIcon icon = setup::validation::is_ready(event.report) ? NoticeIcon::Information : NoticeIcon::Warning;
  apply_report(std::move(event.report));
  finish_worker();
  set_progress("");
  if (event.announce && !close_requested) notice(notice_owner(), "QEL file verification", popup, icon);
  // Comes after finish_worker, since Play stays disabled while the window is busy.
  if (ready()) ui->focus(controls.play);
}

// Reports a finished setup and, where a new launcher was installed, ends this window in its
// favour. Returns false only after it has destroyed the main window.
bool WindowState::handle(WorkerEvent::Finished event) {
  // The message and the decision to hand over both read the outcome's report, so they must be done
  // before it is moved into apply_report.
  setup::install::SetupOutcome& outcome = event.outcome;
  std::string message = fmt::format("Wrote {} files to {}.\n\n{}", outcome.files_written,
                                    setup::display(outcome.destination), popup_description(outcome.report));
  if (outcome.backup)
    message += "\n\nPrevious files were preserved in " + setup::display(*outcome.backup) + ".";
  if (!outcome.notes.empty()) {
    message += "\n\n";
    for (std::size_t i = 0; i < outcome.notes.size(); ++i) message += (i > 0 ? "\n" : "") + outcome.notes[i];
  }
  std::optional<Path> hand_over;
  // The hand-over needs a full setup, a ready result and a destination other than the running
  // launcher's own folder. With the executable /disc/qel-game and the destination /games/qel, the
  // launcher to open is /games/qel/qel-game.
  if (!event.music_only && setup::validation::is_ready(outcome.report) &&
      !is_executable_root(request.executable, outcome.destination) && request.executable.has_filename()) {
    hand_over = outcome.destination / request.executable.filename();
    message += "\n\nThe launcher installed in this folder will now open. Saves will stay beside that executable.";
  }
  apply_report(std::move(outcome.report));
  finish_worker();
  set_progress("Setup complete.");
  // A requested close drops both the box and the hand-over. Returning true lets poll_worker reach
  // its check and close the window.
  if (close_requested) return true;
  notice(notice_owner(), "QEL setup complete", message, NoticeIcon::Information);
  if (!hand_over) return true;
  close_options_window();
  // Stored before the window is destroyed, so that the choice is in place when the window ends.
  selection = LaunchSelection{LaunchSelection::Kind::OpenInstalled, std::move(*hand_over)};
  destroy_main_window();
  return false;
}

void WindowState::handle(WorkerEvent::Failed event) {
  const bool files_were_changing = files_changing;
  // Dropped before finish_worker updates the buttons, so that Play is not enabled by a report from
  // before the failure.
  report.reset();
  finish_worker();
  set_progress("Setup could not complete. Your source image was not changed.");
  // The box comes before the new check. If the user closes the window while it is open, the check
  // below makes the window busy again and the close waits for its report.
  if (!close_requested) notice(notice_owner(), "QEL setup", event.text, NoticeIcon::Error);
  // A failed change of files is always followed by a fresh, silent check.
  if (files_were_changing) verify(false);
}

void WindowState::finish_worker() {
  if (worker) {
    // Called while the worker's last event is being handled. The thread has nothing left to do
    // after sending it, so the join is short.
    if (worker->joinable()) worker->join();
    worker.reset();
  }
  set_busy(false);
}

void WindowState::apply_report(ValidationReport r) {
  data_folder = r.root;
  ui->set_text(controls.path_field, setup::display(data_folder));
  // Being ready is not enough: the folder must also hold the running launcher. Otherwise the user
  // still needs the chooser to change the installation.
  const bool compact = setup::validation::is_ready(r) && is_executable_root(request.executable, r.root);
  ui->set_text(controls.hint, compact ? "" : "Choose an installation or install from disc.");
  ui->set_text(controls.report_field, report_description(r));
  // Only the launcher's own ready folder is remembered here. A failed save is told to the user but
  // changes nothing in what follows.
  if (compact) {
    request.preferences.data_dir = r.root;
    auto saved = request.preferences.save(request.state_path);
    if (!saved && !close_requested)
      notice(notice_owner(), "QEL launcher preferences",
             "This installation is valid, but launcher preferences could not be saved. The game can still run.\n\n" +
                 setup::display(request.state_path) + "\n\n" + saved.error(),
             NoticeIcon::Warning);
  }
  // Moved last, as the lines above still read the root from it.
  report = std::move(r);
  // Controls are moved only when the layout really changes, so repeated reports with the same
  // outcome do not resize the window.
  if (compact != compact_layout) {
    compact_layout = compact;
    switch_layout(compact);
  }
  // Done after the text and the size are final, because both decide where the end is.
  ui->scroll_to_end(controls.report_field);
}

void WindowState::switch_layout(bool compact) {
  for (ControlId hidden : {controls.installation_group, controls.path_field, controls.hint, controls.use_existing,
                           controls.install_image})
    ui->set_visible(hidden, !compact);
  struct Place {
    ControlId control;
    double x, width, y_full, y_compact, height_full, height_compact;
  };
  // Positions are in units before scaling. The status line in the compact layout is (16, 258, 628,
  // 30), which at scale 1.5 becomes (24, 387, 942, 45). The x and width of a control are the same
  // in both layouts.
  const Place places[] = {{controls.game_files_group, 16, 628, 200, 132, 121, 111},
                          {controls.report_field, 26, 608, 223, 155, 86, 76},
                          {controls.status, 16, 628, 400, 258, 32, 30},
                          {controls.play, 16, 192, 443, 300, 42, 42},
                          {controls.options, 234, 192, 443, 300, 42, 42},
                          {controls.quit, 452, 192, 443, 300, 42, 42}};
  for (const Place& p : places)
    ui->move_control(p.control, layout_rect(p.x, compact ? p.y_compact : p.y_full, p.width,
                                            compact ? p.height_compact : p.height_full, scale));
  // The client area must shrink or grow together with the buttons, which sit at its lower edge in
  // both layouts.
  ui->resize_client(main_window, layout_pixels(kMainClientWidth, scale),
                    layout_pixels(compact ? kCompactClientHeight : kMainClientHeight, scale));
  ui->invalidate(main_window, std::nullopt);
}

}  // namespace qel_game::launcher::native
