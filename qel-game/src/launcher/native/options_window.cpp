// The Options window: its controls over an edited copy of the game's
// settings and two launcher preferences, its resolution list, Save and Cancel.
#include "qel_game/launcher/native/options_window.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "qel_game/launcher/native/window_state.hpp"

namespace qel_game::launcher::native {

namespace options_window {

// Colour depth is dropped when a mode is kept, so 1024 x 768 reported at both 16 and 32 bits gives
// two equal entries, which the last step merges into one. A reading with no mode of an accepted
// depth gives an empty list, with the desktop size still set.
DisplayModes display_modes_of(const UiDisplayReading& reading) {
  DisplayModes modes;
  modes.desktop = reading.desktop;
  modes.modes.reserve(reading.modes.size());
  for (const UiDisplayMode& mode : reading.modes)
    if (mode.bits_per_pixel == 16 || mode.bits_per_pixel == 24 || mode.bits_per_pixel == 32)
      modes.modes.push_back({mode.width, mode.height});
  // The sort must come first, because std::unique removes only equal entries that stand next to
  // each other.
  std::sort(modes.modes.begin(), modes.modes.end());
  modes.modes.erase(std::unique(modes.modes.begin(), modes.modes.end()), modes.modes.end());
  return modes;
}

// The longest text is 10 digits, 3 separator characters and 10 digits, 23 in all, so it fits the
// buffer. Nothing writes a terminating zero, so the string is built from the start and end
// pointers.
std::string resolution_text(std::uint32_t width, std::uint32_t height) {
  char text[32];
  char* end = std::to_chars(text, text + 10, width).ptr;
  end = std::copy_n(" x ", 3, end);
  end = std::to_chars(end, text + sizeof text, height).ptr;
  return std::string(text, end);
}

// Runs when the window opens and again after each change of window mode, because both the sizes
// offered and the selected position depend on settings.display.
void fill_resolutions(LauncherUi& ui, ControlId list, const DisplayModes& modes, const GameConfig& settings) {
  const auto resolutions = modes.resolutions(settings.display);
  std::vector<std::string> items;
  items.reserve(resolutions.size());
  for (const auto& r : resolutions) items.push_back(resolution_text(r.width, r.height));
  ui.set_items(list, items);
  if (auto position = modes.selection(settings.display, settings.width, settings.height)) ui.select_item(list, position);
  ui.set_enabled(list, settings.display != WindowMode::Borderless);
}

// The numbers are positions in kDisplayItems, and display_of reverses them. A mode not tested for
// here shows as position 0.
std::size_t display_item(WindowMode mode) {
  return mode == WindowMode::FullScreen ? 1 : mode == WindowMode::Borderless ? 2 : 0;
}
// An empty selection equals neither 1 nor 2, so it falls through to Window, as does a position
// past the end. The renderer and scaling readers below work the same way.
WindowMode display_of(std::optional<std::size_t> item) {
  return item == 1u ? WindowMode::FullScreen : item == 2u ? WindowMode::Borderless : WindowMode::Window;
}

// The fourth choice has no item of its own: it shows as "Automatic".
std::size_t renderer_item(RendererChoice renderer) {
  // Position 0 reads back as Auto in renderer_of, so Auto is also what a save stores for a choice
  // without an item.
  return renderer == RendererChoice::OpenGl ? 1 : renderer == RendererChoice::Software ? 2 : 0;
}
RendererChoice renderer_of(std::optional<std::size_t> item) {
  return item == 1u ? RendererChoice::OpenGl : item == 2u ? RendererChoice::Software : RendererChoice::Auto;
}

std::size_t scaling_item(ImageScaling scaling) {
  return scaling == ImageScaling::FourThree ? 1 : scaling == ImageScaling::Stretched ? 2 : 0;
}
ImageScaling scaling_of(std::optional<std::size_t> item) {
  return item == 1u ? ImageScaling::FourThree : item == 2u ? ImageScaling::Stretched : ImageScaling::Native;
}

std::size_t detail_item(ArtDetail detail) { return detail == ArtDetail::Low ? 1 : 0; }
ArtDetail detail_of(std::optional<std::size_t> item) { return item == 1u ? ArtDetail::Low : ArtDetail::High; }

std::size_t layout_item(ControllerLayout layout) {
  return layout == ControllerLayout::ConsoleOriginal ? 1 : layout == ControllerLayout::Remastered ? 2 : 0;
}
// Unlike the readers above, a position beyond the last item counts as Remastered here, and only an
// empty selection or position 0 gives PcOriginal.
ControllerLayout layout_of(std::optional<std::size_t> item) {
  if (item == 1u) return ControllerLayout::ConsoleOriginal;
  if (item && *item >= 2) return ControllerLayout::Remastered;
  return ControllerLayout::PcOriginal;
}

// Both conditions must hold: music that is enabled at volume 0 shows as unchecked.
bool music_checked(const GameConfig& settings) { return settings.ambient_enabled && settings.music_volume > 0.0f; }

// Unchecking overwrites the level: 0.4 becomes 0, and checking the box after that has been saved
// gives 1.0, not 0.4. The negated comparison also catches a NaN volume, which becomes 1.0.
void store_music(GameConfig& settings, bool checked) {
  settings.ambient_enabled = checked;
  if (!checked)
    settings.music_volume = 0.0f;
  else if (!(settings.music_volume > 0.0f))
    settings.music_volume = 1.0f;
}

// Maps a volume to the nearest of the positions 0 to 15: 0.5 gives 7.5, which rounds to 8. NaN is
// replaced first, because std::clamp would let it through and converting it to an integer is
// undefined.
std::int32_t effects_position(float volume) {
  const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
  const float steps = std::round(clamped * static_cast<float>(kEffectsSteps));
  return std::min(kEffectsSteps, static_cast<std::int32_t>(steps));
}

// The divisor matches kEffectsSteps, so the last position gives exactly 1.0. Position 8 gives
// about 0.533, which effects_position maps back to 8.
float effects_volume(std::int32_t position) {
  return static_cast<float>(std::clamp(position, 0, kEffectsSteps)) / 15.0f;
}

}  // namespace options_window

namespace {

namespace option_values = options_window;
namespace options_ids = options_window::control_id;

// The order of the items in these lists is fixed by the item and reader functions above, which use
// bare positions. Reordering a list means changing its pair of functions too.
const std::vector<std::string> kDisplayItems{"In a Window", "Full Screen", "Borderless"};
const std::vector<std::string> kRendererItems{"Automatic", "OpenGL", "Software"};
const std::vector<std::string> kScalingItems{"Native", "Preserve 4:3", "Stretched 4:3"};
const std::vector<std::string> kDetailItems{"High (normal)", "Low (320 x 240)"};
const std::vector<std::string> kLayoutItems{"PC original", "Console original", "Remastered"};

}  // namespace

// Builds the controls from freshly loaded settings, and hands the control ids and the settings to
// the member variables only once every control exists. Nothing is written to disk here.
void WindowState::open_options_window() {
  auto made = ui->create_window({"QEL Options", layout_pixels(kOptionsClientWidth, scale),
                                 layout_pixels(kOptionsClientHeight, scale), main_window, &host->options_procedure});
  if (!made) {
    notice(main_window, "QEL Options", "Cannot create launcher window (" + made.error() + ")", NoticeIcon::Error);
    return;
  }
  const WindowId w = *made;
  options_window = w;
  GameConfig settings = load_settings(data_folder);
  // The modes are read once per opening and kept, so the positions in the resolution list and the
  // later lookups in options_selection_changed refer to the same list.
  display_modes = option_values::display_modes_of(ui->display_modes());

  auto combo = [&](const std::vector<std::string>& items, std::size_t selected, std::uint16_t list_id, double y,
                   double width) {
    const ControlId list = control(w, ControlKind::DropList, "", list_id, 136, y, width, 280);
    ui->set_items(list, items);
    ui->select_item(list, selected);
    return list;
  };
  auto check = [&](std::string label, std::uint16_t check_id, double x, double y, double width, bool value) {
    const ControlId box = control(w, ControlKind::CheckBox, std::move(label), check_id, x, y, width, 23);
    ui->set_checked(box, value);
    return box;
  };
  OptionsControls o;
  control(w, ControlKind::Group, " Display ", 0, 12, 12, 536, 200);
  control(w, ControlKind::Text, "&Display:", 0, 24, 38, 106, 20);
  o.display = combo(kDisplayItems, option_values::display_item(settings.display), options_ids::kDisplay, 34, 194);
  control(w, ControlKind::Text, "&Resolution:", 0, 24, 72, 106, 20);
  // Not made with combo, because its items come from fill_resolutions, which also refills it
  // later.
  o.resolution = control(w, ControlKind::DropList, "", options_ids::kResolution, 136, 68, 194, 280);
  ui->select_item(o.resolution, 0);
  option_values::fill_resolutions(*ui, o.resolution, display_modes, settings);
  control(w, ControlKind::Text, "Renderer:", 0, 24, 106, 106, 20);
  o.renderer = combo(kRendererItems, option_values::renderer_item(settings.renderer), options_ids::kRenderer, 102, 194);
  control(w, ControlKind::Text, "Image scaling:", 0, 24, 140, 106, 20);
  o.scaling = combo(kScalingItems, option_values::scaling_item(settings.scaling), options_ids::kScaling, 136, 194);
  control(w, ControlKind::Text, "Art detail:", 0, 24, 174, 106, 20);
  o.detail = combo(kDetailItems, option_values::detail_item(settings.detail), options_ids::kDetail, 170, 194);
  control(w, ControlKind::Text, "Display settings apply when Play starts the game.", 0, 346, 38, 186, 52);
  control(w, ControlKind::Group, " Sound ", 0, 12, 220, 536, 90);
  o.music = check("&Music enabled", options_ids::kMusic, 24, 242, 188, option_values::music_checked(settings));
  o.effects = check("Sound &effects", options_ids::kEffects, 24, 274, 188, settings.sound_enabled);
  control(w, ControlKind::Text, "Effects volume:", 0, 234, 279, 112, 20);
  o.effects_volume = control(w, ControlKind::Trackbar, "", options_ids::kEffectsVolume, 356, 270, 168, 30);
  ui->set_range(o.effects_volume, 0, option_values::kEffectsSteps);
  ui->set_position(o.effects_volume, option_values::effects_position(settings.sfx_volume));
  o.music_status = control(w, ControlKind::Text, "", 0, 234, 244, 294, 28);
  control(w, ControlKind::Group, " Controls ", 0, 12, 316, 536, 80);
  control(w, ControlKind::Text, "&Controller layout:", 0, 24, 340, 106, 20);
  o.controller_layout = combo(kLayoutItems, option_values::layout_item(settings.controller_layout), options_ids::kControllerLayout, 336, 240);
  control(w, ControlKind::Text, "Gamepads only. Flight sticks always use the PC original.", 0, 24, 368, 512, 20);
  control(w, ControlKind::Group, " Fixes for retail bugs (off restores retail) ", 0, 12, 404, 536, 54);
  o.beam_fix = check("The C and D &beam commands work at high frame rates", options_ids::kBeamFix, 24, 428, 512,
                     settings.fixes.beam_commands);
  // This box and the crash report box show launcher preferences, not game settings, so
  // save_options stores them in its second step.
  o.skip_launcher = check("S&kip the launcher when this installation is ready", options_ids::kSkipLauncher, 16, 470, 528,
                          request.preferences.skip_launcher);
  control(w, ControlKind::Text, "Start with --launcher to open it again. Missing game files still open it.", 0, 34, 496,
          510, 20);
  // Without crash reporting the box shows unchecked whatever the stored preference is, and
  // save_options then leaves that preference alone.
  o.crash_reports = check("Send crash reports", options_ids::kCrashReports, 16, 522, 528,
                          crash_reports_available && request.preferences.send_crash_reports);
  if (crash_reports_available) {
    ui->add_tooltip(w, o.crash_reports, {}, option_values::kCrashReportsTip);
  } else {
    ui->set_enabled(o.crash_reports, false);
    // The tip belongs to an area of the window instead of the disabled box. The rectangle repeats
    // the box's position and the height of 23 that check uses, so the two must move together.
    ui->add_tooltip(w, 0, layout_rect(16, 522, 528, 23, scale), option_values::kNoCrashReportsTip);
  }
  control(w, ControlKind::Group, " Installation tools ", 0, 12, 556, 536, 132);
  o.verify = control(w, ControlKind::Button, "&Verify files", command_id::kVerify, 24, 580, 248, 30);
  o.extract_music = control(w, ControlKind::Button, "E&xtract music...", command_id::kExtractMusic, 284, 580, 252, 30);
  o.install_image =
      control(w, ControlKind::Button, "&Install from disc image...", command_id::kInstallImage, 24, 622, 512, 30);
  o.status = control(w, ControlKind::Text, "", 0, 24, 661, 512, 22);
  o.save = control(w, ControlKind::DefaultButton, "&Save", command_id::kSave, 308, 708, 112, 32);
  control(w, ControlKind::Button, "Cancel", command_id::kOptionsCancel, 436, 708, 112, 32);

  options_controls = o;
  // The local settings are moved from here and must not be read below this line.
  edited_settings = std::move(settings);
  // The busy value does not change. The call is repeated because options_controls now holds the
  // new window's controls.
  set_busy(busy);
  if (!ready()) set_progress(kNotReadyForSavingText);
  // Disabling the main window makes Options behave as a modal window.
  ui->enable_window(main_window, false);
  ui->show_window(w);
  ui->focus(o.display);
}

// Only the window mode and the resolution are tracked as they change, because one decides what the
// other offers. The remaining controls are read once, in save_options.
void WindowState::options_selection_changed(std::uint16_t list_id) {
  if (options_window == 0 || !edited_settings) return;
  GameConfig& settings = *edited_settings;
  if (list_id == options_ids::kDisplay) {
    // The mode must be stored before the refill, since fill_resolutions reads the mode and size
    // from these settings.
    settings.select_window_mode(option_values::display_of(ui->selected_item(options_controls.display)), display_modes);
    option_values::fill_resolutions(*ui, options_controls.resolution, display_modes, settings);
  } else if (list_id == options_ids::kResolution) {
    // With nothing selected, position 0 is used.
    settings.select_resolution(ui->selected_item(options_controls.resolution).value_or(0), display_modes);
  }
}

// Saves in two steps, game settings first and launcher preferences second. A failure in either
// shows a notice and leaves the window open, so the user can try again.
void WindowState::save_options() {
  if (busy || !ready() || !edited_settings || options_window == 0) return;
  const OptionsControls& o = options_controls;
  // Works on a copy, so a failed save leaves edited_settings as it was.
  GameConfig settings = *edited_settings;
  settings.renderer = option_values::renderer_of(ui->selected_item(o.renderer));
  settings.scaling = option_values::scaling_of(ui->selected_item(o.scaling));
  settings.detail = option_values::detail_of(ui->selected_item(o.detail));
  option_values::store_music(settings, ui->checked(o.music));
  settings.sound_enabled = ui->checked(o.effects);
  // The stored volume snaps to the trackbar's steps even if the user never moved it: 0.5 is shown
  // at 8 and saved as about 0.533.
  settings.sfx_volume = option_values::effects_volume(ui->position(o.effects_volume));
  settings.controller_layout = option_values::layout_of(ui->selected_item(o.controller_layout));
  settings.fixes.beam_commands = ui->checked(o.beam_fix);
  if (auto saved = save_settings(settings, data_folder); !saved) {
    notice(options_window, "Save QEL options", "The game's settings could not be saved:\n\n" + saved.error().message(),
           NoticeIcon::Error);
    return;
  }
  // Reached only once the game's settings are on disk. The preferences change in memory first and
  // are then written to request.state_path.
  request.preferences.skip_launcher = ui->checked(o.skip_launcher);
  if (crash_reports_available) request.preferences.send_crash_reports = ui->checked(o.crash_reports);
  if (auto saved = request.preferences.save(request.state_path); !saved) {
    notice(options_window, "Save launcher options",
           "The game's settings were saved, but the launcher's preference could not be:\n\n" + saved.error(),
           NoticeIcon::Error);
    return;
  }
  close_options_window();
  set_progress("Options saved.");
}

void OptionsProcedure::command(WindowId, std::uint16_t command) {
  host_.with_state([command](WindowState& state) { state.command(command); });
}

// Closing the window this way calls no save, so the edits do not reach the disk.
void OptionsProcedure::close_requested(WindowId) {
  host_.with_state([](WindowState& state) { state.close_options_window(); });
}

// Names the same command as the default button made in open_options_window, so the two must stay
// in step.
std::uint16_t OptionsProcedure::default_id(WindowId) { return command_id::kSave; }

void OptionsProcedure::selection_changed(WindowId, std::uint16_t list_id) {
  host_.with_state([list_id](WindowState& state) { state.options_selection_changed(list_id); });
}

}  // namespace qel_game::launcher::native
