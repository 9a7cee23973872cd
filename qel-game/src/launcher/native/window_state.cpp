/*
 * Sizes and builds the launcher's main window, decides which of its buttons work, and handles
 * closing and the animated banner. Commands, close requests, timer ticks and painting enter
 * through `MainProcedure` and reach the shared `WindowState` by way of `with_state`, which turns
 * them away while another handler holds the state. `set_busy` and `set_progress` keep the main
 * window and an open Options window in step, and an id of 0 in `options_window` means there is no
 * such window. `main_window` and `scale` have to be set before controls are created, as positions
 * are turned into pixels at that moment.
 */
#include "qel_game/launcher/native/window_state.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/diagnostics/crash_reports/sender.hpp"
#include "qel_game/setup/setup.hpp"

namespace qel_game::launcher::native {

namespace {

constexpr std::string_view kHintText = "Choose an installation or install from disc.";

// The banner rectangle, (16, 16) to (644, 118) in layout units.
constexpr double kBannerLeft = 16, kBannerTop = 16, kBannerRight = 644, kBannerBottom = 118;

}  // namespace

std::int32_t layout_pixels(double v, double scale) {
  // Rounding comes before the clamp, so the conversion to an integer has no fraction to cut off:
  // 155 at scale 1.5 is 232.5 and becomes 233.
  return qel_formats::fixed_math::saturating_f64_to_i32(qel_formats::fixed_math::round_half_away(v * scale));
}

UiRect layout_rect(double x, double y, double width, double height, double scale) {
  // Position and size are rounded separately, so a far edge can be a pixel off its own rounded
  // position. At scale 1.5, y 357 and height 31 give 536 and 47, ending at 583, where 388 alone
  // gives 582.
  return {layout_pixels(x, scale), layout_pixels(y, scale), layout_pixels(width, scale), layout_pixels(height, scale)};
}

double layout_scale(const ScreenInfo& screen) {
  const double dpi = screen.dpi < 97 ? 96 : screen.dpi;
  // The lower bound of 1 keeps the scale positive on a screen smaller than the margins. On 1280 x
  // 720 at 96 dpi the candidates are 1, 1248 / 660 and 640 / 642, so the height wins with about
  // 0.997.
  const double width = std::max<double>(1, double(screen.width) - 32);
  const double height = std::max<double>(1, double(screen.height) - 80);
  return std::min({dpi / 96, width / kMainClientWidth, height / 642});
}

bool is_executable_root(const Path& executable, const Path& root) {
  if (!executable.has_parent_path()) return false;
  std::error_code error;
  // Canonical paths resolve links and relative parts, so two spellings of one folder compare
  // equal. The overload with an error code reports a nonexistent path without throwing.
  const Path folder = std::filesystem::canonical(executable.parent_path(), error);
  if (error) return false;
  const Path other = std::filesystem::canonical(root, error);
  if (error) return false;
  return folder == other;
}

// The sender kept here lives as long as the receiver, so the channel stays
// open while the window exists.
WindowState::WindowState(LauncherRequest r, HeaderAnimation a, LauncherUi& u, Clock c, Validate v,
                         std::pair<EventSender, EventReceiver> channel)
    : events_sender(std::move(channel.first)),
      events_receiver(std::move(channel.second)),
      request(std::move(r)),
      animation(std::move(a)),
      ui(&u),
      clock(std::move(c)),
      validate(std::move(v)) {
  // Without an executable folder the path starts out empty.
  data_folder = request.executable_folder.value_or(Path());
  load_settings = [](const Path& folder) { return GameConfig::load(folder); };
  save_settings = [](GameConfig& settings, const Path& folder) { return settings.try_save(folder); };
  crash_reports_available = crash_reports::available();
  // Both times start equal, so the first banner step counts from construction.
  last_animation_tick = started = clock();
}

WindowState::~WindowState() {
  // Whatever ends the window, a running worker is waited for.
  if (worker && worker->joinable()) worker->join();
}

ControlId WindowState::control(WindowId parent, ControlKind kind, std::string text, std::uint16_t id, double x,
                               double y, double width, double height) {
  return ui->add_control(parent, {kind, std::move(text), id, layout_rect(x, y, width, height, scale)});
}

void WindowState::create_main_controls() {
  const WindowId w = main_window;
  controls.installation_group = control(w, ControlKind::Group, " Installation ", 0, 16, 132, 628, 58);
  controls.path_field = control(w, ControlKind::PathField, setup::display(data_folder), 0, 26, 155, 608, 22);
  controls.game_files_group = control(w, ControlKind::Group, " Game files ", 0, 16, 200, 628, 121);
  controls.report_field = control(w, ControlKind::ReportField, "Checking files...", 0, 26, 223, 608, 86);
  controls.hint = control(w, ControlKind::Text, std::string(kHintText), 0, 16, 331, 628, 20);
  controls.use_existing =
      control(w, ControlKind::Button, "&Use existing installation...", command_id::kUseExisting, 16, 357, 306, 31);
  controls.install_image =
      control(w, ControlKind::Button, "&Install from disc image...", command_id::kInstallImage, 338, 357, 306, 31);
  controls.status = control(w, ControlKind::Text, "", 0, 16, 400, 628, 32);
  controls.play = control(w, ControlKind::DefaultButton, "&Play", command_id::kPlay, 16, 443, 192, 42);
  controls.options = control(w, ControlKind::Button, "&Options...", command_id::kOptions, 234, 443, 192, 42);
  controls.quit = control(w, ControlKind::Button, "&Quit", command_id::kQuit, 452, 443, 192, 42);
}

bool WindowState::ready() const {
  // The order guards the dereferences: without a report the result is false at once. Valid files
  // in a folder other than the executable's do not count as ready.
  return report && setup::validation::is_ready(*report) && is_executable_root(request.executable, report->root);
}

// Works out every button afresh from `busy` and `ready()`. Play needs a ready installation, the
// two install buttons need one that is not ready, and all of them need the worker to be idle.
void WindowState::set_busy(bool b) {
  busy = b;
  const bool is_ready = ready();
  ui->set_enabled(controls.play, !busy && is_ready);
  ui->set_enabled(controls.options, !busy);
  ui->set_enabled(controls.use_existing, !busy && !is_ready);
  ui->set_enabled(controls.install_image, !busy && !is_ready);
  if (options_window == 0) return;
  const OptionsControls& o = options_controls;
  ui->set_enabled(o.save, !busy && is_ready);
  ui->set_enabled(o.install_image, !busy && !is_ready);
  ui->set_enabled(o.verify, !busy);
  // `is_ready` implies a report, so reading it here is covered by the short circuit.
  ui->set_enabled(o.extract_music, !busy && is_ready && report->music.found() < report->music.tracks.size());
  ui->set_text(o.music_status, report ? music_description(*report) : std::string("Music has not been checked."));
}

void WindowState::set_progress(std::string_view text) {
  ui->set_text(controls.status, text);
  if (options_window != 0) ui->set_text(options_controls.status, text);
}

NoticeAnswer WindowState::notice(WindowId owner, std::string_view caption, std::string_view text, NoticeIcon icon,
                                 NoticeButtons buttons) {
  const NoticeAnswer answer = ui->notice(owner, caption, text, icon, buttons);
  // Painting is refused while a handler holds the state, so what the notice covered is painted
  // again after it closes.
  repaint_after_modal(owner);
  return answer;
}

WindowId WindowState::notice_owner() const { return options_window != 0 ? options_window : main_window; }

void WindowState::close_options_window() {
  if (options_window == 0) return;
  const WindowId closing = options_window;
  // Clearing the id first makes the rest of the state treat the window as closed before it is
  // destroyed. Edits that were not saved are dropped with `edited_settings`.
  options_window = 0;
  options_controls = {};
  edited_settings.reset();
  if (ui->window_exists(closing)) ui->destroy_window(closing);
  ui->enable_window(main_window, true);
  ui->focus(controls.options);
}

void WindowState::destroy_main_window() {
  // `main_window` keeps its id afterwards, so the existence check is what makes a second call do
  // nothing.
  if (main_window != 0 && ui->window_exists(main_window)) ui->destroy_window(main_window);
}

UiRect WindowState::banner_rect() const {
  // Both edges are rounded and the size is their difference, which keeps the far edge on its own
  // rounded pixel. At scale 1.25 the edges are 20 and 805, so the width is 785.
  const std::int32_t left = layout_pixels(kBannerLeft, scale), top = layout_pixels(kBannerTop, scale);
  return {left, top, layout_pixels(kBannerRight, scale) - left, layout_pixels(kBannerBottom, scale) - top};
}

void WindowState::animate_header() {
  const auto now = clock();
  // A clock that steps back counts as no time; a negative step would become a huge number in the
  // unsigned cast below.
  const auto step = std::max(now - last_animation_tick, std::chrono::steady_clock::duration::zero());
  last_animation_tick = now;
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(step).count();
  if (animation.advance(static_cast<std::uint64_t>(micros))) ui->invalidate(main_window, banner_rect());
}

// Fills the background first and draws the edge last, over the image. The image is 98 units high
// with its proportions kept, centred, and 2 units below the top: a 400 x 100 picture at scale 1 is
// 392 wide and starts at (660 - 392) / 2 = 134. An image height of 0 gives width 0 and avoids the
// division.
void WindowState::draw_banner(UiCanvas& canvas, const UiRect& rect) const {
  canvas.fill(rect, banner_brush);
  const std::int32_t height = layout_pixels(98, scale);
  const std::int32_t width =
      animation.height != 0
          ? static_cast<std::int32_t>(std::int64_t{height} * animation.width / animation.height)
          : 0;
  const std::int64_t left = rect.x, right = std::int64_t{rect.x} + rect.width;
  const auto x = static_cast<std::int32_t>((left + right - width) / 2);
  const std::int32_t y = rect.y + layout_pixels(18, scale) - layout_pixels(16, scale);
  canvas.image(animation.pixels, animation.width, animation.height, {x, y, width, height}, animation.selected);
  canvas.sunken_edge(rect);
}

void MainProcedure::command(WindowId, std::uint16_t id) {
  // The result is ignored, so a command that arrives during another handler is dropped.
  host_.with_state([id](WindowState& state) { state.command(id); });
}

void MainProcedure::close_requested(WindowId) {
  const bool handled = host_.with_state([](WindowState& state) {
    if (state.busy) {
      // The window stays open while the worker runs, and the flag remembers the request.
      state.close_requested = true;
      state.set_progress("Finishing the current operation before closing...");
    } else {
      state.destroy_main_window();
    }
  });
  // A notice of a handler is open: the window must outlive it, so the
  // request only waits for the next tick, which honours it once no worker
  // runs.
  if (!handled) host_.close_deferred = true;
}

// Reaches the state directly, because destruction can begin inside a handler, as in
// `close_requested`. `with_state` would then refuse, and the timers and the quit would be skipped.
void MainProcedure::destroyed(WindowId window) {
  host_.state.ui->stop_timer(window, kWorkerTimer);
  host_.state.ui->stop_timer(window, kBannerTimer);
  host_.state.ui->quit();
}

void MainProcedure::timer(WindowId, std::uint32_t timer_id) {
  // A tick refused here loses no banner time, since the next one measures from the last step that
  // ran.
  host_.with_state([timer_id](WindowState& state) {
    if (timer_id == kWorkerTimer)
      state.poll_worker();
    else if (timer_id == kBannerTimer)
      state.animate_header();
  });
}

void MainProcedure::paint(WindowId, UiCanvas& canvas) {
  host_.with_state([&canvas](WindowState& state) { state.draw_banner(canvas, state.banner_rect()); });
}

std::uint16_t MainProcedure::default_id(WindowId) { return command_id::kPlay; }

}  // namespace qel_game::launcher::native
