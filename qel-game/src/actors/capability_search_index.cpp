#include "qel_game/actors/capability_search_index.hpp"

#include <algorithm>

namespace qel_game::entity {

namespace {

// What an entity adds to its block's union.
std::uint32_t block_share(std::uint32_t word, std::uint8_t relations_known) {
  return relations_known != 0 ? word : UNSETTLED_SEARCH_WORD;
}

// Whether the screen of `e`, of relations known or not, may stop a search.
bool may_stop_a_search(const Entity& e, std::uint8_t relations_known) {
  return e.state_flags.known_mask != 0xFFFFFFFFu || relations_known == 0;
}

}  // namespace

std::uint32_t capability_search_word(const Entity& e) {
  // Gun turrets and the type-38 family swap their own capability word in
  // place (the infected-cell form and back) whenever they take up their gun
  // or reselect, from paths that do not hold the store: every search reads
  // them, as it reads an entity whose state word is not wholly known.
  if (e.gun_turret_allocation || e.type38_allocation) return UNSETTLED_SEARCH_WORD;
  return e.state_flags.known_mask == 0xFFFFFFFFu ? e.capability_flags.value() : UNSETTLED_SEARCH_WORD;
}

bool relations_known(const Entity& e) {
  return !e.attached_entity_handle.is_unresolved() && !e.attachment_age_micros.is_unresolved();
}

void CapabilitySearchIndex::note_appended(const Entity& e) {
  const std::uint32_t word = capability_search_word(e);
  const std::uint8_t known = entity::relations_known(e) ? 1 : 0;
  if (words_.size() % SEARCH_BLOCK == 0) block_unions_.push_back(0);
  words_.push_back(word);
  relations_known_.push_back(known);
  block_unions_.back() |= block_share(word, known);
  const auto position = static_cast<std::uint32_t>(words_.size() - 1);
  if (may_stop_a_search(e, known)) stoppers_.push_back(position);
  if (word == UNSETTLED_SEARCH_WORD) unsettled_.push_back(position);
}

void CapabilitySearchIndex::note_rewritten(const Entity& e, std::uint32_t position) {
  if (position >= words_.size()) return;
  words_[position] = capability_search_word(e);
  if (!entity::relations_known(e)) relations_known_[position] = 0;
  sum_block(position / SEARCH_BLOCK);
  note_listed(stoppers_, position, may_stop_a_search(e, relations_known_[position]));
  note_listed(unsettled_, position, words_[position] == UNSETTLED_SEARCH_WORD);
}

void CapabilitySearchIndex::rebuild(std::span<const Entity> entities) {
  words_.clear();
  relations_known_.clear();
  block_unions_.clear();
  stoppers_.clear();
  unsettled_.clear();
  for (const Entity& e : entities) note_appended(e);
}

void CapabilitySearchIndex::note_listed(std::vector<std::uint32_t>& list, std::uint32_t position, bool listed) {
  const auto at = std::lower_bound(list.begin(), list.end(), position);
  const bool there = at != list.end() && *at == position;
  if (listed && !there) {
    list.insert(at, position);
  } else if (!listed && there) {
    list.erase(at);
  }
}

void CapabilitySearchIndex::sum_block(std::size_t block) {
  const std::size_t first = block * SEARCH_BLOCK;
  const std::size_t last = std::min(first + SEARCH_BLOCK, words_.size());
  std::uint32_t sum = 0;
  for (std::size_t p = first; p < last; ++p) sum |= block_share(words_[p], relations_known_[p]);
  block_unions_[block] = sum;
}

}  // namespace qel_game::entity
