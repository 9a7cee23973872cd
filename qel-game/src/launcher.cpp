/*
 * Takes an error text and drops it, so nothing is shown.
 */
#include "qel_game/launcher.hpp"

namespace qel_game::launcher {

void show_error(std::string_view) {}

}  // namespace qel_game::launcher
