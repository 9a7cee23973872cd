/*
 * Refuses to run the game: prints an error and returns 1.
 */
#include "qel_game/play/play.hpp"

#include <cstdio>

namespace qel_game::play {

std::uint32_t play(Cli) {
  std::fputs("Error: a game run is not available in this build\n", stderr);
  return 1;
}

}  // namespace qel_game::play
