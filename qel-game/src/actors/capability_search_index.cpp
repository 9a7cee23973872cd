#include "qel_game/actors/capability_search_index.hpp"

namespace qel_game::entity {

namespace {
constexpr std::uint32_t UNSETTLED_SEARCH_WORD = 0xFFFFFFFFu;
}

std::uint32_t capability_search_word(const Entity& e) {
  // Gun turrets and the type-38 family swap their own capability word in
  // place (the infected-cell form and back) whenever they take up their gun
  // or reselect, from paths that do not hold the store: every search reads
  // them, as it reads an entity whose state word is not wholly known.
  if (e.gun_turret_allocation || e.type38_allocation) return UNSETTLED_SEARCH_WORD;
  return e.state_flags.known_mask == 0xFFFFFFFFu ? e.capability_flags : UNSETTLED_SEARCH_WORD;
}

bool relations_known(const Entity& e) {
  return !e.attached_entity_handle.is_unresolved() && !e.attachment_age_micros.is_unresolved();
}

void CapabilitySearchIndex::note_appended(const Entity& e) {
  words_.push_back(capability_search_word(e));
  relations_known_.push_back(entity::relations_known(e) ? 1 : 0);
}

void CapabilitySearchIndex::note_rewritten(const Entity& e, std::uint32_t position) {
  if (position >= words_.size()) return;
  words_[position] = capability_search_word(e);
  if (!entity::relations_known(e)) relations_known_[position] = 0;
}

void CapabilitySearchIndex::rebuild(std::span<const Entity> entities) {
  words_.clear();
  relations_known_.clear();
  for (const Entity& e : entities) note_appended(e);
}

}  // namespace qel_game::entity
