#pragma once

// The store a birth's preceding entities come from. A level's construction
// hands each birth the store's whole entity list as the entities born before
// it, and a birth's checks over them (a fresh id, the ascending spawn order,
// the candidates its first root choice reads) would read every entity record
// of the store once per birth. While a store builds its level it lends itself
// here (a `StoreLoan`), so that those checks answer from the store's id index,
// a running record of its spawn order and its dense lanes instead. A span
// that is not a lending store's whole entity list is walked as before.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::preceding_store {

// An entity's authored spawn index: that of a record built from a spawn.
inline std::optional<std::uint64_t> spawn_index_of(const entity::Entity& e) {
  if (e.creation_kind != 1) return std::nullopt;
  return e.authored_spawn_index;
}

// The spawn order of a list of entities, in list order: its highest authored
// spawn index, and whether every two neighbours that both carry one ascend.
struct SpawnOrder {
  std::optional<std::uint64_t> highest;
  bool neighbours_ascend = true;
  std::optional<std::uint64_t> last;  // the last entity's own index
  std::size_t counted = 0;

  // Takes in the entities of `entities` past those counted.
  void extend(std::span<const entity::Entity> entities) {
    for (; counted < entities.size(); ++counted) {
      const std::optional<std::uint64_t> own = spawn_index_of(entities[counted]);
      if (own) {
        if (last && *last >= *own) neighbours_ascend = false;
        if (!highest || *own > *highest) highest = own;
      }
      last = own;
    }
  }
  // Whether an entity of spawn index `index` (or of none) appended to the
  // list would break the order: an index as high or higher before it, or
  // neighbours before it that do not ascend.
  bool violated_by(std::optional<std::uint64_t> index) const {
    return !neighbours_ascend || (index && highest && *highest >= *index);
  }
};

// A store lent to the births of its level's construction, for as long as the
// loan lives; loans nest, the innermost answering first. The store's entities
// never change their id nor their spawn index once stored, and only a removal
// moves them, so the spawn order counted so far stands until the store
// removes an entity or shrinks.
class StoreLoan {
 public:
  explicit StoreLoan(const entity::EntityManager& store) : store_(store), outer_(innermost()) { innermost() = this; }
  StoreLoan(const StoreLoan&) = delete;
  StoreLoan& operator=(const StoreLoan&) = delete;
  ~StoreLoan() { innermost() = outer_; }

  const entity::EntityManager& store() const { return store_; }

  // The loan whose store's whole entity list `preceding` is, or null.
  static StoreLoan* of(std::span<const entity::Entity> preceding) {
    for (StoreLoan* loan = innermost(); loan != nullptr; loan = loan->outer_) {
      const std::span<const entity::Entity> held = loan->store_.entities();
      if (held.data() == preceding.data() && held.size() == preceding.size()) return loan;
    }
    return nullptr;
  }

  // The spawn order of the store's entities as they stand.
  const SpawnOrder& spawn_order() {
    const std::span<const entity::Entity> entities = store_.entities();
    if (store_.removals() != removals_ || entities.size() < order_.counted) {
      order_ = {};
      removals_ = store_.removals();
    }
    order_.extend(entities);
    return order_;
  }

 private:
  static StoreLoan*& innermost() {
    thread_local StoreLoan* loan = nullptr;
    return loan;
  }

  const entity::EntityManager& store_;
  StoreLoan* outer_ = nullptr;
  SpawnOrder order_;
  std::uint64_t removals_ = 0;
};

// Whether an entity of `preceding` holds `id`.
inline bool id_taken(std::span<const entity::Entity> preceding, std::uint32_t id) {
  const auto walked = [&] {
    for (const entity::Entity& e : preceding) {
      if (e.id == id) return true;
    }
    return false;
  };
  const StoreLoan* loan = StoreLoan::of(preceding);
  if (loan == nullptr) return walked();
  const bool taken = loan->store().find_entity(id) != nullptr;
#ifndef NDEBUG
  // Checked builds hold the store's index to the walk it replaces.
  if (taken != walked()) qel_core::fatal_stop("a lent store's index disagrees with its entities on a fresh id");
#endif
  return taken;
}

// Whether an entity of spawn index `index` (or of none) born after
// `preceding` breaks the ascending spawn order of the list.
inline bool spawn_order_violated(std::span<const entity::Entity> preceding, std::optional<std::uint64_t> index) {
  StoreLoan* loan = StoreLoan::of(preceding);
  if (loan == nullptr) {
    SpawnOrder order;
    order.extend(preceding);
    return order.violated_by(index);
  }
  const bool violated = loan->spawn_order().violated_by(index);
#ifndef NDEBUG
  // Checked builds hold the running record to the walk it replaces.
  SpawnOrder walked;
  walked.extend(preceding);
  if (violated != walked.violated_by(index)) {
    qel_core::fatal_stop("a lent store's spawn order disagrees with its entities");
  }
#endif
  return violated;
}

}  // namespace qel_game::preceding_store
