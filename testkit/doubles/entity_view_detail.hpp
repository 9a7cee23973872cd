/*
 * Holds plain data that the detail refresh reads through the ViewDetailOwnerView interface. A test
 * fills owners, and the overrides answer from the entry at the given index, ignoring the manager
 * and entity they are handed. Republishing is the one call that changes state: it logs the request
 * and may overwrite the owner's published words, which later reads then return.
 */
#pragma once

// A scheduler's owners as the view-detail refresh sees them, written out by a
// test: each owner's record and the answers its family would give.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "qel_game/presentation/entity_view_detail.hpp"

namespace qel_game::entity_view_detail {

struct OwnerDouble {
  ViewDetailOwner owner;
  bool class0_readopts = false;
  bool meteor_adopts = false;
  bool mutation_boundary = false;
  std::optional<std::uint64_t> lease;
  std::optional<Type9PublishedViewWords> published;
  bool authenticates = true;  // a republished copy authenticates
};

class ViewDetailOwnersDouble final : public ViewDetailOwnerView {
 public:
  std::vector<OwnerDouble> owners;
  std::vector<std::uint32_t> pending_prefix_ids;
  // Every republication asked for: owner index and words.
  std::vector<std::pair<std::size_t, RetailStateWord>> republished;

  std::size_t owner_count() const override { return owners.size(); }
  // The index must be below owner_count(); this and the other indexed answers read the vector
  // unchecked.
  ViewDetailOwner owner(std::size_t index) const override { return owners[index].owner; }
  bool class0_readopts_exactly(std::size_t index, const entity::EntityManager&, const entity::Entity&) const override {
    return owners[index].class0_readopts;
  }
  bool intro2_meteor_adopts(std::size_t index, const entity::Entity&) const override {
    return owners[index].meteor_adopts;
  }
  bool completed_mutation_boundary(std::size_t index, const entity::EntityManager&) const override {
    return owners[index].mutation_boundary;
  }
  std::optional<std::uint64_t> type9_lease(std::size_t index, const entity::Entity*) const override {
    return owners[index].lease;
  }
  std::optional<Type9PublishedViewWords> type9_published_view_words(std::size_t index) const override {
    return owners[index].published;
  }
  // The request is logged before authenticates is tested, so a refused one still shows in
  // republished while the old words stay. Accepting writes through published, which must therefore
  // already hold a value.
  bool republish_type9_view_words(std::size_t index, const RetailStateWord& words) override {
    republished.emplace_back(index, words);
    OwnerDouble& o = owners[index];
    if (!o.authenticates) return false;
    o.published->words = words;
    return true;
  }
  bool native_ground_has_pending_prefix(std::uint32_t entity_id) const override {
    for (const std::uint32_t id : pending_prefix_ids) {
      if (id == entity_id) return true;
    }
    return false;
  }
};

}  // namespace qel_game::entity_view_detail
