#pragma once

// Which entities of the store a walk for beacons has to read.
//
// A beacon walk screens every entity in store order, but most of them it can
// only pass over: an entity without the beacon bit whose state word is wholly
// known and whose attachment (with its age) is known never stops the walk,
// never draws and never wins, whatever its state and place. Reading each of
// them anyway costs three cache lines of a large record apiece, so the store
// keeps the positions of the rest (the beacons and the entities with anything
// unknown about them) and the walk reads only those.
//
// What keeps the list true without watching every write: known bits of a
// stored entity's state word are only ever added, and attachments are set
// when an entity is built, so an entity the walk may pass over stays so while
// it is stored. The one write of a stored entity that can end it is a new
// capability word (a network sync); its writer tells the store. Checked
// builds hold every walk over the list to the walk over the whole store.

#include <cstdint>
#include <span>
#include <vector>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {

// The capability bit that makes an entity a beacon.
inline constexpr std::uint32_t BEACON_CAPABILITY = 0x100;

// Whether a beacon walk may pass over `e` without reading it.
bool beacon_walk_may_pass_over(const Entity& e);

class BeaconWalkIndex {
 public:
  // Store positions, ascending.
  std::span<const std::uint32_t> positions() const { return positions_; }

  void note_appended(const Entity& e, std::uint32_t position);
  // `e`, at `position`, was written in place: it joins the list when the
  // walk can no longer pass over it.
  void note_rewritten(const Entity& e, std::uint32_t position);
  void rebuild(std::span<const Entity> entities);

 private:
  std::vector<std::uint32_t> positions_;
};

}  // namespace qel_game::entity
