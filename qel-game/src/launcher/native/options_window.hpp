#pragma once

// The Options window's values: how each control shows a setting and what it
// stores back, the display modes it offers, and its resolution list.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/launcher/launcher_ui.hpp"
#include "qel_render/config.hpp"

namespace qel_game::launcher::native::options_window {

using qel_render::config::ArtDetail;
using qel_render::config::ControllerLayout;
using qel_render::config::DisplayModes;
using qel_render::config::GameConfig;
using qel_render::config::ImageScaling;
using qel_render::config::RendererChoice;
using qel_render::config::WindowMode;

// Command ids of the Options window's lists, check boxes and trackbar.
namespace control_id {
inline constexpr std::uint16_t kResolution = 201;
inline constexpr std::uint16_t kRenderer = 202;
inline constexpr std::uint16_t kScaling = 203;
inline constexpr std::uint16_t kDetail = 204;
inline constexpr std::uint16_t kDisplay = 205;
inline constexpr std::uint16_t kMusic = 207;
inline constexpr std::uint16_t kEffects = 208;
inline constexpr std::uint16_t kEffectsVolume = 209;
inline constexpr std::uint16_t kSkipLauncher = 210;
inline constexpr std::uint16_t kControllerLayout = 211;
inline constexpr std::uint16_t kBeamFix = 212;
inline constexpr std::uint16_t kCrashReports = 213;
}  // namespace control_id

inline constexpr std::int32_t kEffectsSteps = 15;

inline constexpr std::string_view kCrashReportsTip =
    "When the game crashes or freezes, the next start sends the developers its crash log, with that game's "
    "recording, settings and saves, so the crash can be replayed and fixed. Nothing is sent while this is off.";
inline constexpr std::string_view kNoCrashReportsTip =
    "Crash reporting is unavailable in this build. Reports go to the project's Sentry service, and this copy of the "
    "game was built without its address (the Sentry DSN). Official releases include it.";

// The display modes a reading offers: sizes of 16, 24 or 32 bits per pixel,
// ascending, without repeats, and the desktop size.
DisplayModes display_modes_of(const UiDisplayReading& reading);

// "1024 x 768".
std::string resolution_text(std::uint32_t width, std::uint32_t height);

// Refills the resolution list for the settings' window mode, selects the
// settings' size when the list holds it, and enables the list unless the mode
// is borderless (the desktop size is used there).
void fill_resolutions(LauncherUi& ui, ControlId list, const DisplayModes& modes, const GameConfig& settings);

// Shown as, and stored from, each control.
std::size_t display_item(WindowMode mode);
WindowMode display_of(std::optional<std::size_t> item);
std::size_t renderer_item(RendererChoice renderer);
RendererChoice renderer_of(std::optional<std::size_t> item);
std::size_t scaling_item(ImageScaling scaling);
ImageScaling scaling_of(std::optional<std::size_t> item);
std::size_t detail_item(ArtDetail detail);
ArtDetail detail_of(std::optional<std::size_t> item);
std::size_t layout_item(ControllerLayout layout);
ControllerLayout layout_of(std::optional<std::size_t> item);
bool music_checked(const GameConfig& settings);
// Music on keeps a volume above 0 and raises 0 to 1; off is off at 0.
void store_music(GameConfig& settings, bool checked);
std::int32_t effects_position(float volume);
float effects_volume(std::int32_t position);

}  // namespace qel_game::launcher::native::options_window
