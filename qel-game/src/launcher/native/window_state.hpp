#pragma once

// The launcher window's state and the routines behind its window procedures:
// the controls and their layout, the button rule while a worker runs, the
// status lines, the banner, the notices, the commands, and the workers with
// the events they send back. Everything here runs on the window thread;
// workers reach the window only through the event channel.

#include <array>
#include <vector>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qel_game/launcher/header_animation/header_animation.hpp"
#include "qel_game/launcher/launcher.hpp"
#include "qel_game/launcher/launcher_ui.hpp"
#include "qel_game/launcher/native/worker_event.hpp"
#include "qel_game/setup/validation/installation.hpp"
#include "qel_render/config.hpp"
#include "qel_render/config/display.hpp"

namespace qel_game::launcher::native {

using header_animation::HeaderAnimation;
using qel_render::config::GameConfig;

// Command ids of the controls and of the keyboard.
namespace command_id {
inline constexpr std::uint16_t kCancel = 2;  // Escape
inline constexpr std::uint16_t kPlay = 101;
inline constexpr std::uint16_t kOptions = 102;
inline constexpr std::uint16_t kQuit = 103;
inline constexpr std::uint16_t kUseExisting = 104;
inline constexpr std::uint16_t kInstallImage = 105;
inline constexpr std::uint16_t kVerify = 106;
inline constexpr std::uint16_t kExtractMusic = 107;
inline constexpr std::uint16_t kSave = 108;
inline constexpr std::uint16_t kOptionsCancel = 109;
}  // namespace command_id

// Timer 1 drains the worker events, timer 2 moves the banner on.
inline constexpr std::uint32_t kWorkerTimer = 1;
inline constexpr std::uint32_t kBannerTimer = 2;
inline constexpr std::uint32_t kWorkerTimerMs = 100;
inline constexpr std::uint32_t kBannerTimerMs = 20;

// Sizes in layout units (96-dpi pixels).
inline constexpr std::int32_t kMainClientWidth = 660;
inline constexpr std::int32_t kMainClientHeight = 503;
inline constexpr std::int32_t kCompactClientHeight = 358;

inline constexpr std::int32_t kOptionsClientWidth = 560;
inline constexpr std::int32_t kOptionsClientHeight = 758;

inline constexpr std::string_view kSelectImageTitle = "QEL - Select disc image (BIN, CUE or ISO)";
inline constexpr std::string_view kNotReadyForSavingText =
    "Install this launcher beside valid game files before saving settings.";

inline constexpr std::string_view kUseExistingTitle =
    "Select the QEL folder containing PRELOAD.DAT and Overlay. The launcher will be installed there.";
inline constexpr std::string_view kInstallDestinationTitle =
    "Choose where to install QEL. You can create a new folder here.";

inline constexpr std::string_view kFaultText =
    "The setup operation stopped unexpectedly. Your source image was not changed. Verify the destination before "
    "trying again.";

// v × scale rounded half away from zero, clamped to 32 bits; a value that is
// not a number is 0.
std::int32_t layout_pixels(double v, double scale);
UiRect layout_rect(double x, double y, double width, double height, double scale);

// The smallest of dpi / 96 (a dpi below 97 counting as 96), (screen width −
// 32) / 660 and (screen height − 80) / 642, the screen's sizes at least 1.
double layout_scale(const ScreenInfo& screen);

// True when the executable has a parent folder and it and `root` resolve to
// the same canonical path; any failure to resolve either gives false.
bool is_executable_root(const Path& executable, const Path& root);

// The main window's controls, in creation order.
struct MainControls {
  ControlId installation_group = 0;
  ControlId game_files_group = 0;
  ControlId path_field = 0;
  ControlId report_field = 0;
  ControlId hint = 0;
  ControlId status = 0;
  ControlId play = 0;
  ControlId options = 0;
  ControlId quit = 0;
  ControlId use_existing = 0;
  ControlId install_image = 0;
};

// The Options window's controls that other code reads, writes or enables.
struct OptionsControls {
  ControlId display = 0;     // 205
  ControlId resolution = 0;  // 201
  ControlId renderer = 0;    // 202
  ControlId scaling = 0;     // 203
  ControlId detail = 0;      // 204
  ControlId music = 0;       // 207
  ControlId effects = 0;     // 208
  ControlId effects_volume = 0;  // 209
  ControlId music_status = 0;
  ControlId controller_layout = 0;  // 211
  ControlId beam_fix = 0;           // 212
  ControlId skip_launcher = 0;      // 210
  ControlId crash_reports = 0;      // 213
  ControlId verify = 0;             // 106
  ControlId extract_music = 0;      // 107
  ControlId install_image = 0;      // 105
  ControlId status = 0;
  ControlId save = 0;  // 108
};

// The confirmations of "Use existing installation...", "Install from disc
// image..." and "Extract music...".
std::string use_existing_question(const Path& folder);
std::string install_question(const Path& destination, const Path& image);
std::string extract_question(const Path& image, const Path& destination);

// The disc image chooser's four filters, and its plan: opened on the image
// picked last (`last_image`), else on "Kalto.bin" where the user is.
const std::vector<ChooserFilter>& disc_image_filters();
ChooserPlan disc_image_plan(const std::optional<Path>& last_image);

// A job for a worker thread: an event to send last, or a failure text that
// becomes `Failed`. The sender is the worker's own, for progress.
using WorkerJob = std::function<std::expected<WorkerEvent, std::string>(const EventSender& progress)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;
using Validate = std::function<setup::validation::ValidationReport(const Path&)>;

struct WindowHost;

struct WindowState {
  WindowState(LauncherRequest request, HeaderAnimation animation, LauncherUi& ui, Clock clock, Validate validate)
      : WindowState(std::move(request), std::move(animation), ui, std::move(clock), std::move(validate),
                    event_channel()) {}
  WindowState(WindowState&&) = default;
  ~WindowState();

  std::optional<qel_render::config::GameConfig> edited_settings;  // while the Options window is open
  EventSender events_sender;
  EventReceiver events_receiver;
  std::optional<LaunchSelection> selection;
  LauncherRequest request;
  HeaderAnimation animation;
  Path data_folder;
  qel_render::config::display::DisplayModes display_modes;  // filled when the Options window opens
  std::optional<setup::validation::ValidationReport> report;
  std::chrono::steady_clock::time_point last_animation_tick;
  std::chrono::steady_clock::time_point started;
  WindowId main_window = 0;
  WindowId options_window = 0;
  WindowHost* host = nullptr;
  MainControls controls;
  OptionsControls options_controls;
  std::int32_t font = 0;                         // the launcher font's height in pixels
  UiColour banner_brush{0, 0, 0};
  double scale = 1;
  std::optional<std::thread> worker;
  bool busy = false;
  bool files_changing = false;
  bool compact_layout = false;
  bool close_requested = false;

  // What the state reaches outside itself.
  LauncherUi* ui;
  Clock clock;
  Validate validate;  // the verification worker's check of a folder
  // The game's settings of a data folder, read and saved by the Options
  // window: the current user's by default.
  std::function<GameConfig(const Path&)> load_settings;
  std::function<std::expected<void, std::error_code>(GameConfig&, const Path&)> save_settings;
  bool crash_reports_available = false;  // this build can send crash reports

  // A child control of `parent`, its rectangle in layout units.
  ControlId control(WindowId parent, ControlKind kind, std::string text, std::uint16_t id, double x, double y,
                    double width, double height);
  // The eleven controls of the main window.
  void create_main_controls();

  // The installation is ready: a report with exactly 212 overlays and no
  // error, whose root is the executable's own folder.
  bool ready() const;
  void set_busy(bool busy);
  void set_progress(std::string_view text);
  // A notice over `owner`; its owners repaint once it has closed.
  NoticeAnswer notice(WindowId owner, std::string_view caption, std::string_view text, NoticeIcon icon,
                      NoticeButtons buttons = NoticeButtons::Ok);
  // The Options window when it is open, else the main window.
  WindowId notice_owner() const;

  // Owners of a modal that has closed paint again: the owner and its own owner.
  void repaint_after_modal(WindowId owner);
  // The folder chooser over `owner`, opened on `start` (its default when none).
  std::optional<Path> choose_folder(WindowId owner, std::string_view title, const std::optional<Path>& start);
  // The disc image chooser; the image picked is remembered as `last_image`.
  std::optional<Path> select_image();

  void command(std::uint16_t id);
  void open_options_window();
  // The user picked another item of list 205 or 201.
  void options_selection_changed(std::uint16_t id);
  void save_options();
  void close_options_window();
  void destroy_main_window();

  // The banner rectangle in pixels.
  UiRect banner_rect() const;
  void animate_header();
  void draw_banner(UiCanvas& canvas, const UiRect& rect) const;

  void start_worker(WorkerJob job);
  void verify(bool announce);
  void poll_worker();
  void finish_worker();
  void apply_report(setup::validation::ValidationReport report);

 private:
  WindowState(LauncherRequest request, HeaderAnimation animation, LauncherUi& ui, Clock clock, Validate validate,
              std::pair<EventSender, EventReceiver> channel);
  void handle(WorkerEvent::Progress event);
  void handle(WorkerEvent::Report event);
  // False when it ended the tick with a hand-over.
  bool handle(WorkerEvent::Finished event);
  void handle(WorkerEvent::Failed event);
  void switch_layout(bool compact);
};

// The main window's procedure: the borrow guard, then the state's routines.
class MainProcedure final : public UiHandler {
 public:
  explicit MainProcedure(WindowHost& host) : host_(host) {}
  void command(WindowId window, std::uint16_t id) override;
  void close_requested(WindowId window) override;
  void destroyed(WindowId window) override;
  void timer(WindowId window, std::uint32_t timer_id) override;
  void paint(WindowId window, UiCanvas& canvas) override;
  std::uint16_t default_id(WindowId window) override;

 private:
  WindowHost& host_;
};

// The Options window's procedure.
class OptionsProcedure final : public UiHandler {
 public:
  explicit OptionsProcedure(WindowHost& host) : host_(host) {}
  void command(WindowId window, std::uint16_t id) override;
  void close_requested(WindowId window) override;
  void destroyed(WindowId) override {}
  void timer(WindowId, std::uint32_t) override {}
  void paint(WindowId, UiCanvas&) override {}
  std::uint16_t default_id(WindowId window) override;
  void selection_changed(WindowId window, std::uint16_t id) override;

 private:
  WindowHost& host_;
};

// The heap record both launcher windows reach: a borrow counter (0 free, −1
// while a handler uses the state) and the state. A handler that finds the
// state borrowed (a notice of another handler is open further up the stack)
// leaves the message to the default handling.
struct WindowHost {
  explicit WindowHost(WindowState s) : state(std::move(s)) { state.host = this; }
  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  std::int64_t borrow_counter = 0;
  // A close request that came while the state was borrowed; it becomes the
  // state's close request when the handler that held it returns.
  bool close_deferred = false;
  WindowState state;
  MainProcedure main_procedure{*this};
  OptionsProcedure options_procedure{*this};

  // Runs `handler` on the state unless it is borrowed; true when it ran.
  template <class Handler>
  bool with_state(Handler&& handler) {
    if (borrow_counter != 0) return false;
    borrow_counter = -1;
    struct Release {
      WindowHost& host;
      ~Release() {
        host.borrow_counter = 0;
        if (host.close_deferred) {
          host.close_deferred = false;
          host.state.close_requested = true;
        }
      }
    } release{*this};
    handler(state);
    return true;
  }
};

}  // namespace qel_game::launcher::native
