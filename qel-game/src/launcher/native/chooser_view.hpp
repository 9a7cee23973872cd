#pragma once

// How the launcher's chooser is drawn with Dear ImGui, inside whatever ImGui
// window is current: the folder and its buttons, the entries in a table of
// which only the rows in sight are drawn, the typed-path field (which has the
// keyboard when the chooser opens), the filters and OK and Cancel.

#include <filesystem>
#include <optional>

#include "qel_game/launcher/native/chooser.hpp"

namespace qel_game::launcher::native::chooser {

struct ChooserView {
  bool opened = false;         // the field has been given the keyboard
  bool enter_pressed = false;  // Enter came since the last frame: OK
  bool escape_pressed = false;
  int rows_drawn = 0;          // entries drawn in the last frame
};

struct ChooserFrame {
  bool done = false;
  std::optional<Path> chosen;  // with done: none when cancelled
};

// One frame of `chooser` in a region of `width` × `height` pixels at the
// cursor of the current ImGui window.
ChooserFrame draw_chooser(Chooser& chooser, ChooserView& view, float width, float height);

}  // namespace qel_game::launcher::native::chooser
