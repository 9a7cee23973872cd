/*
 * Turns notes into printable lines, letting each distinct text through once in the object's
 * lifetime.
 */
#include "qel_game/hits/playing_hits/held_notes.hpp"

#include <fmt/format.h>

namespace qel_game::playing_hits {

std::vector<std::string> HeldNotes::report_held(const std::vector<std::string>& notes) {
  std::vector<std::string> lines;
  for (const std::string& note : notes) {
    // A repeat within one call is dropped too, since insert reports it as already present.
    if (told_.insert(note).second) lines.push_back(fmt::format("Network: {} is held", note));
  }
  return lines;
}

}  // namespace qel_game::playing_hits
