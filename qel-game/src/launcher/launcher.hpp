#pragma once

#include <string_view>

namespace qel_game::launcher {

// Shows a failure to the user in a box captioned "QEL" with the error icon
// and returns when the user closes it. This build has no boxes yet: the text
// has already gone to standard error, and nothing more is shown.
void show_error(std::string_view text);

// The user's stored choice to send crash reports. This build has no launcher
// window to make that choice in yet, so the answer is no.
bool send_crash_reports();

}  // namespace qel_game::launcher
