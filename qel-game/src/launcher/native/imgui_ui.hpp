#pragma once

// The launcher's window layer on the SDL2 and OpenGL the game uses, drawn
// with Dear ImGui: each top-level window is an SDL window with an ImGui
// context of its own, sharing one OpenGL context. Controls are drawn where
// their rectangles say; the keyboard works as in a dialog (Tab, Space, Alt
// with a label's letter, Escape, Enter). A notice is a modal popup in its
// owner window; a notice without an owner is SDL's own message box.

#include <expected>
#include <memory>
#include <string>

#include "qel_game/launcher/launcher_ui.hpp"

namespace qel_game::launcher::native {

// Starts SDL's video system for the launcher; the error is SDL's reason.
std::expected<std::unique_ptr<LauncherUi>, std::string> make_imgui_ui();

// SDL's message box with one "OK" or "Yes" and "No" button, shown over no
// window. Without a screen (the dummy video driver, no display) nothing is
// shown and the answer is "No" (or "OK").
NoticeAnswer system_notice(std::string_view caption, std::string_view text, NoticeIcon icon, NoticeButtons buttons);

}  // namespace qel_game::launcher::native
