#pragma once

// Which entities of the store a search by capability has to read.
//
// The nearby searches (people, the player, beacons, baddies, the base, a
// guard's look-out) screen every entity in store order, but an entity whose
// state word is wholly known and whose capability word has none of the bits
// a search looks for can only be passed over by it, whatever its state and
// place. Reading each such entity anyway costs two cache lines of a large
// record apiece, so the store keeps one word per entity, in store order, and
// a search reads only the entities whose word shares a bit with its mask:
// the entity's capability word, or every bit for an entity whose state word
// is not wholly known (any search must read it).
//
// What keeps the words true without watching every write is what keeps the
// beacon walk list true: known bits of a stored entity's state word are only
// ever added, and a write of a stored entity's capability word or of its whole
// state word (a network sync, an active pair's commit) tells the store. The
// entities that rewrite their own capability word from their ticks and hits
// (gun turrets, the type-38 family) have every bit in their words. Checked
// builds hold every search over the words to the search over the whole store.
//
// Beside each word the store keeps whether the entity's attachment and its
// age are known. They are set when an entity is built and stay known while
// it is stored (what the beacon walk list rests on too), so a search's test
// of the entity's relation to its owner can then only pass it over or let it
// through, never fail: a search may first run the tests that follow, and
// read the attachment, which lies far from the rest of the record, only for
// an entity those let through.
//
// Most blocks of a world's store hold no entity a search wants, so the store
// also keeps, for each block of `SEARCH_BLOCK` positions, the union of the
// block's words, with every bit when an entity of the block has relations not
// known: a search passes over a block whose union shares no bit with its
// mask without reading the block's words.
//
// And it keeps, rising, the positions of the entities that may stop any
// search wherever they stand: those whose state word is not wholly known or
// whose relations are not known; and those of the entities of an unsettled
// word, which a screening by place reads wherever they stand. A search that looks only at the entities
// about its owner reads these as well, and may pass over every other one
// that lies out of its reach. (A gun turret's or a type-38 actor's word holds
// every bit for its kind alone; its screen cannot stop a search.)

#include <cstdint>
#include <span>
#include <vector>

#include "qel_game/actors/entity.hpp"

namespace qel_game::entity {

// The word of an entity every search must read: its state word is not wholly
// known, or its capability word changes where the store does not see it.
inline constexpr std::uint32_t UNSETTLED_SEARCH_WORD = 0xFFFFFFFFu;

// The word a search by capability reads for `e`.
std::uint32_t capability_search_word(const Entity& e);
// Whether `e`'s attachment and its age are known.
bool relations_known(const Entity& e);

class CapabilitySearchIndex {
 public:
  static constexpr std::size_t SEARCH_BLOCK = 64;

  // One word per store position.
  std::span<const std::uint32_t> words() const { return words_; }
  // One flag per store position: 1 when the entity's relations are known.
  std::span<const std::uint8_t> relations_known() const { return relations_known_; }
  // One union per block of positions, the block of position p at p / SEARCH_BLOCK.
  std::span<const std::uint32_t> block_unions() const { return block_unions_; }
  // The positions, rising, of the entities whose screen may stop a search.
  std::span<const std::uint32_t> stoppers() const { return stoppers_; }
  // The positions, rising, of the entities whose word is unsettled.
  std::span<const std::uint32_t> unsettled() const { return unsettled_; }

  void note_appended(const Entity& e);
  // `e`, at `position`, was written in place.
  void note_rewritten(const Entity& e, std::uint32_t position);
  void rebuild(std::span<const Entity> entities);

 private:
  void sum_block(std::size_t block);
  // `position` in the rising `list` or not, as `listed` says.
  static void note_listed(std::vector<std::uint32_t>& list, std::uint32_t position, bool listed);

  std::vector<std::uint32_t> words_;
  std::vector<std::uint8_t> relations_known_;
  std::vector<std::uint32_t> block_unions_;
  std::vector<std::uint32_t> stoppers_;
  std::vector<std::uint32_t> unsettled_;
};

}  // namespace qel_game::entity
