/*
 * Readies a listener's list before use; note() fills it no further than the capacity reserved
 * here.
 */
#include "qel_game/actors/place_writes.hpp"

namespace qel_game::place_writes {

void PlaceWrites::reset(std::size_t room) {
  words.clear();
  words.reserve(room);
  overflowed = false;
}

}  // namespace qel_game::place_writes
