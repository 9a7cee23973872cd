/*
 * Decides how a dying actor may be destroyed, then carries that out in a separate step. The
 * preflight compares the pending bit with the store's four lists and changes nothing; the commit
 * acts on the kind it is handed without checking the lists again, so the store should not change
 * between the two.
 */
#include "qel_game/actors/main_base_deferred_destroy.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"

namespace qel_game::entity {

namespace {
bool deferred_destroy_queue_holds(const std::vector<std::uint32_t>& queue, std::uint32_t id) {
  return std::ranges::find(queue, id) != queue.end();
}
}  // namespace

bool is_ready(const MainBaseDeferredDestroyEntry& entry) {
  return std::holds_alternative<deferred_destroy_entry::AlternateCleanup>(entry) ||
         std::holds_alternative<deferred_destroy_entry::OrdinaryDeath>(entry);
}

MainBaseDeferredDestroyEntry preflight_main_base_deferred_destroy_entry(const EntityManager& store,
                                                                        std::uint32_t entity_id,
                                                                        std::uint32_t state_value,
                                                                        std::uint32_t known_mask) {
  using namespace deferred_destroy_entry;
  if ((known_mask & state_bit::DESTRUCTION_PENDING) == 0) return UnresolvedState{};
  const MainBaseDeferredDestroyQueueFacts facts{
      .state_pending = (state_value & state_bit::DESTRUCTION_PENDING) != 0,
      .power_up_queued = deferred_destroy_queue_holds(store.power_up_destroy_queue, entity_id),
      .main_base_conversion_queued = deferred_destroy_queue_holds(store.main_base_conversion_queue, entity_id),
      .factory_scientist_queued = deferred_destroy_queue_holds(store.factory_scientist_queue, entity_id),
      .actor_terminal_queued = deferred_destroy_queue_holds(store.actor_terminal_queue, entity_id)};
  // The terminal list is left out of this count because being in it rules out both ready kinds. A
  // pending actor held by two lists gives 2 and ends as a mismatch, as does an unmarked actor held
  // by one.
  const int held = int{facts.power_up_queued} + int{facts.main_base_conversion_queued} +
                   int{facts.factory_scientist_queued};
  if (!facts.actor_terminal_queued) {
    if (!facts.state_pending && held == 0) return OrdinaryDeath{};
    if (facts.state_pending && held == 1) {
      using Q = MainBaseDeferredDestroyQueue;
      // Exactly one of the three flags is set here, so the last branch can only mean the
      // factory-scientist queue.
      return AlternateCleanup{facts.power_up_queued               ? Q::Type61DeferredQueue
                              : facts.main_base_conversion_queued ? Q::MainBaseConversion
                                                                  : Q::FactoryScientist};
    }
  }
  return StateQueueMismatch{facts};
}

void apply_removal_mark(RetailStateWord& state) {
  state.commit(state_bit::DESTRUCTION_MARK_MASK, state_bit::DESTRUCTION_PENDING);
}

MainBaseDeferredDestroyEntry commit_main_base_deferred_destroy(EntityManager& store, std::uint32_t entity_id,
                                                               const MainBaseDeferredDestroyEntry& preflighted) {
  Entity* e = store.find_entity(entity_id);
  // This check comes before the kind is looked at, so a vanished entity stops the program even
  // when there was nothing to commit.
  if (e == nullptr) qel_core::fatal_stop("preflighted Main Base death actor remains linked");
  if (is_ready(preflighted)) {
    // Both ready kinds take this path, so an actor already marked for alternate cleanup is marked
    // again with the same bits and also queued.
    apply_removal_mark(e->state_flags);
    store.queue_actor_deferred_destroy(entity_id);
  }
  return preflighted;
}

}  // namespace qel_game::entity
