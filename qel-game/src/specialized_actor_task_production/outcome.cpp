/*
 * Builds the dropped outcome for a family known only at run time, reads the family and entity back
 * out of an outcome, and writes outcomes as debug text. The stored variant's index is what tells
 * families apart, because many of them share one result type. An owner parked behind a contact
 * prefix sits at index 0 and names its family in its own field, so the readers test for it before
 * they use the index.
 */
#include "qel_game/specialized_actor_task_production/outcome.hpp"

#include <array>

namespace qel_game::specialized_actor_task_production {

namespace {

using Storage = SpecializedActorTaskProductionOutcome::Storage;

// Makes one plain function per family index K, so that a run-time index can choose a compile-time
// type. The unary plus turns each captureless lambda into a function pointer, which gives the
// array a single element type.
template <std::size_t... K>
constexpr auto dropped_builders(std::index_sequence<K...>) {
  using Builder = Storage (*)(std::uint32_t);
  return std::array<Builder, sizeof...(K)>{+[](std::uint32_t id) {
    constexpr SpecializedActorTaskFamily F = static_cast<SpecializedActorTaskFamily>(K);
    // The slot is chosen by index because a shared result type occurs in several slots and could
    // not be chosen by type. Family index 0 goes to variant 1, and index 54 to variant 55.
    return Storage(std::in_place_index<outcome_variant_of(F)>, FamilyResult<F>::dropped(id));
  }...};
}

}  // namespace

std::string debug_text(const CommonFamilyOutcome& outcome) {
  using Kind = CommonFamilyOutcome::Kind;
  switch (outcome.kind) {
    case Kind::Waiting:
      return qel_core::DebugStruct("Waiting").field("entity_id", outcome.entity_id).finish();
    case Kind::Advanced:
      return qel_core::DebugStruct("Advanced").field("entity_id", outcome.entity_id).finish();
    case Kind::Blocked:
      return qel_core::DebugStruct("Blocked")
          .field("entity_id", outcome.entity_id)
          .field("reason", outcome.reason)
          .field("prefix_committed", outcome.prefix_committed)
          .finish();
    case Kind::Pending:
      return qel_core::DebugStruct("Pending").field("entity_id", outcome.entity_id).finish();
    case Kind::Dropped:
      return qel_core::DebugStruct("Dropped").field("entity_id", outcome.entity_id).finish();
  }
  // Reached only when kind holds a value outside the enumerators.
  return {};
}

SpecializedActorTaskProductionOutcome SpecializedActorTaskProductionOutcome::dropped(SpecializedActorTaskFamily family,
                                                                                     std::uint32_t entity_id) {
  // Position K must belong to the family whose index is K, and the lookup is unchecked, so the
  // family has to be a real enumerator.
  static constexpr auto BUILDERS = dropped_builders(std::make_index_sequence<SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>{});
  return SpecializedActorTaskProductionOutcome(BUILDERS[family_index(family)](entity_id));
}

SpecializedActorTaskFamily SpecializedActorTaskProductionOutcome::family() const {
  // Index 0 has no place in the index mapping, which would subtract 1 from it, so the parked case
  // has to return first.
  if (const auto* parked = prefix_blocked()) return parked->family;
  return family_of_outcome_variant(storage_.index());
}

std::uint32_t SpecializedActorTaskProductionOutcome::entity_id() const {
  if (const auto* parked = prefix_blocked()) return parked->entity_id;
  return std::visit(
      [](const auto& result) -> std::uint32_t {
        // The visitor is compiled for every alternative, the parked one included, so it needs a
        // branch that reads the field directly.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result)>, NativeContactPrefixBlocked>) {
          return result.entity_id;
        } else {
          return family_result_entity_id(result);
        }
      },
      storage_);
}

std::string debug_text(const NativeContactPrefixBlocked& outcome) {
  return qel_core::DebugStruct("NativeContactPrefixBlocked")
      .field("entity_id", outcome.entity_id)
      .field("family", outcome.family)
      .finish();
}

std::string debug_text(const SpecializedActorTaskProductionOutcome& outcome) {
  if (const auto* parked = outcome.prefix_blocked()) return debug_text(*parked);
  return std::visit(
      [&](const auto& result) {
        // The name comes from the outcome, since a shared result type does not know its family.
        return qel_core::DebugTuple(debug_name(outcome.family())).item(result).finish();
      },
      outcome.storage());
}

}  // namespace qel_game::specialized_actor_task_production
