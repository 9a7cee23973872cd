#include "qel_game/launcher/launcher.hpp"

namespace qel_game::launcher {

void show_error(std::string_view) {}

bool send_crash_reports() { return false; }

}  // namespace qel_game::launcher
