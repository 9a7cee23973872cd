#include "qel_game/actors/capability_search_index.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::entity::capability_search_index_test {

Entity settled(std::uint32_t id, std::uint32_t capability) {
  Entity e;
  e.id = id;
  e.state_flags = {0x1, 0xFFFFFFFFu};
  e.capability_flags = capability;
  return e;
}

std::vector<std::uint32_t> words_of(const EntityManager& store) {
  return {store.capability_search_words().begin(), store.capability_search_words().end()};
}

TEST(CapabilitySearchIndex, AnEntityWithAnyStateBitUnknownIsReadByEverySearch) {
  EXPECT_EQ(capability_search_word(settled(1, 0x400)), 0x400u);
  EXPECT_EQ(capability_search_word(settled(1, 0)), 0u);
  Entity dying = settled(1, 0x8);
  dying.state_flags.value = 0x4000;  // passed over by its state, but its word is known
  EXPECT_EQ(capability_search_word(dying), 0x8u);
  Entity partly = settled(1, 0x8);
  partly.state_flags.known_mask = 0xFFFFFFFEu;
  EXPECT_EQ(capability_search_word(partly), 0xFFFFFFFFu);
}

TEST(CapabilitySearchIndex, GunTurretsAndTheType38FamilyAreReadByEverySearch) {
  // Both swap their own capability word for the infected-cell form and back
  // while stored, so a word kept from their last append or rewrite could hide
  // them from a search for the form they have now.
  Entity turret = settled(1, 0x4);
  turret.gun_turret_allocation.emplace();
  EXPECT_EQ(capability_search_word(turret), 0xFFFFFFFFu);
  Entity creature = settled(2, 0x1000);
  creature.type38_allocation.emplace();
  EXPECT_EQ(capability_search_word(creature), 0xFFFFFFFFu);

  EntityManager store;
  store.append_live_entity(turret);
  store.append_live_entity(settled(3, 0x4));
  store.find_entity(1)->capability_flags = 0x8;  // its gun taken up on an infected cell, the store not told
  EXPECT_EQ(words_of(store), (std::vector<std::uint32_t>{0xFFFFFFFF, 0x4}));
}

std::vector<std::uint32_t> unsettled_of(const EntityManager& store) {
  return {store.capability_search_unsettled().begin(), store.capability_search_unsettled().end()};
}

TEST(CapabilitySearchIndex, TheStoreKeepsItsWordsInStepWithAppendsRemovalsRewritesAndForks) {
  using Positions = std::vector<std::uint32_t>;
  EntityManager store;
  for (std::uint32_t id = 1; id <= 5; ++id) store.append_live_entity(settled(id, id == 3 ? 0x1u : 0x400u * (id % 2)));
  Entity fresh;  // a new entity's state word is only partly known
  fresh.id = 6;
  store.append_live_entity(fresh);
  EXPECT_EQ(words_of(store), (std::vector<std::uint32_t>{0x400, 0, 0x1, 0, 0x400, 0xFFFFFFFF}));
  EXPECT_EQ(unsettled_of(store), Positions{5});

  const std::uint32_t gone[] = {2, 3};
  store.remove_live_entity_ids(gone);  // 1 4 5 6 stay
  EXPECT_EQ(words_of(store), (std::vector<std::uint32_t>{0x400, 0, 0x400, 0xFFFFFFFF}));
  EXPECT_EQ(unsettled_of(store), Positions{3});

  store.find_entity(4)->capability_flags = 0x100;  // a network sync rewrites the word and says so
  store.note_capability_written(4);
  store.note_capability_written(99);
  EXPECT_EQ(words_of(store), (std::vector<std::uint32_t>{0x400, 0x100, 0x400, 0xFFFFFFFF}));

  // A whole state word written settles the word, or unsettles it.
  store.find_entity(6)->state_flags = {0x1, 0xFFFFFFFFu};
  store.note_capability_written(6);
  store.find_entity(4)->state_flags = {0x1, 0x1};
  store.note_capability_written(4);
  store.find_entity(1)->state_flags = {0x1, 0x1};
  store.note_capability_written(1);
  EXPECT_EQ(words_of(store), (std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 0x400, 0}));
  EXPECT_EQ(unsettled_of(store), (Positions{0, 1}));

  const EntityManager fork = store.fork_for_main_base_abort_transaction();
  EXPECT_EQ(words_of(fork), words_of(store));
  EXPECT_EQ(unsettled_of(fork), unsettled_of(store));
}

// Each block's union as the index's words and relation flags give it.
std::vector<std::uint32_t> unions_from_words(const EntityManager& store) {
  const auto words = store.capability_search_words();
  const auto relations = store.capability_search_relations_known();
  std::vector<std::uint32_t> unions;
  for (std::size_t p = 0; p < words.size(); ++p) {
    if (p % CapabilitySearchIndex::SEARCH_BLOCK == 0) unions.push_back(0);
    unions.back() |= relations[p] != 0 ? words[p] : 0xFFFFFFFFu;
  }
  return unions;
}

std::vector<std::uint32_t> unions_of(const EntityManager& store) {
  return {store.capability_search_block_unions().begin(), store.capability_search_block_unions().end()};
}

TEST(CapabilitySearchIndex, EachBlockOfWordsKeepsItsUnionThroughAppendsRemovalsAndRewrites) {
  EntityManager store;
  EXPECT_TRUE(unions_of(store).empty());
  // Three blocks: the first of nothing wanted, the second with one settled
  // entity of kind 0x8, the third of two entities, one with its relations not known.
  for (std::uint32_t id = 1; id <= 130; ++id) store.append_live_entity(settled(id, id == 100 ? 0x8u : 0u));
  Entity unsettled_relations = settled(131, 0);
  unsettled_relations.attached_entity_handle = {};
  ASSERT_FALSE(relations_known(unsettled_relations));
  store.append_live_entity(unsettled_relations);
  EXPECT_EQ(unions_of(store), (std::vector<std::uint32_t>{0, 0x8, 0xFFFFFFFF}));
  EXPECT_EQ(unions_of(store), unions_from_words(store));

  // A rewrite sums its block again: a bit that went goes from the union too.
  store.find_entity(100)->capability_flags = 0;
  store.note_capability_written(100);
  store.find_entity(2)->capability_flags = 0x20;
  store.note_capability_written(2);
  EXPECT_EQ(unions_of(store), (std::vector<std::uint32_t>{0x20, 0, 0xFFFFFFFF}));

  // A removal moves every later entity down; the blocks follow.
  const std::uint32_t gone[] = {1, 2, 3};
  store.remove_live_entity_ids(gone);  // 128 entities stay: two full blocks, 131 last in the second
  EXPECT_EQ(unions_of(store), (std::vector<std::uint32_t>{0, 0xFFFFFFFF}));
  EXPECT_EQ(unions_of(store), unions_from_words(store));
  EXPECT_EQ(unions_of(store.fork_for_main_base_abort_transaction()), unions_of(store));
}

}  // namespace qel_game::entity::capability_search_index_test
