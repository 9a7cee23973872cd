/*
 * Builds outcomes for a family known only at run time, reads an outcome back, and writes the debug
 * forms of the results. Two tables made at compile time hold one builder per family, and `dropped`
 * and `waiting` index them by family, so the variant alternative agrees with the family asked for.
 * The readers look for the parked prefix outcome first: it stands at alternative 0 and carries its
 * family as a field, while for the others the family follows from the alternative's index. The
 * debug forms nest, the family's name standing around the form of its result.
 */
#include "qel_game/scheduler/outcome.hpp"

#include <array>
#include <type_traits>

namespace qel_game::specialized_actor_task_production {

namespace {

using Storage = SpecializedActorTaskProductionOutcome::Storage;

// A family held in a variable cannot be a template argument, so the pack makes one captureless
// lambda for each K, and the unary plus turns each into a plain function pointer. Entry K serves
// the family numbered K.
template <std::size_t... K>
constexpr auto dropped_builders(std::index_sequence<K...>) {
  using Builder = Storage (*)(std::uint32_t);
  return std::array<Builder, sizeof...(K)>{+[](std::uint32_t id) {
    constexpr SpecializedActorTaskFamily F = static_cast<SpecializedActorTaskFamily>(K);
    // The alternative is named by index because many families share `CommonFamilyOutcome`, which
    // makes a choice by type ambiguous. Family 18 goes to alternative 19, family 20 stays at 20,
    // and family 54 goes to 55, since the meteor stands out of order at 54.
    return Storage(std::in_place_index<outcome_variant_of(F)>, FamilyResult<F>::dropped(id));
  }...};
}

template <std::size_t... K>
constexpr auto waiting_builders(std::index_sequence<K...>) {
  using Builder = Storage (*)(std::uint32_t);
  return std::array<Builder, sizeof...(K)>{+[](std::uint32_t id) {
    constexpr SpecializedActorTaskFamily F = static_cast<SpecializedActorTaskFamily>(K);
    using Result = FamilyResult<F>;
    // The branch is chosen at compile time, so each result type needs to compile only under its
    // own way of waiting.
    if constexpr (std::is_same_v<Result, CommonFamilyOutcome>) {
      return Storage(std::in_place_index<outcome_variant_of(F)>, CommonFamilyOutcome::waiting(id));
    } else if constexpr (std::is_same_v<Result, Intro2MeteorProductionOutcome>) {
      // A waiting meteor has run no death, so its second part stays empty.
      return Storage(std::in_place_index<outcome_variant_of(F)>,
                     Intro2MeteorProductionOutcome{CommonFamilyOutcome::waiting(id), std::nullopt});
    } else {
      // A result type of its own need only offer `dropped`, which fills in the entity id; the kind
      // is then changed. A type that comes here must have a `kind` member and a `Kind::Waiting`,
      // and its other fields stay as `dropped` left them.
      Result waiting = Result::dropped(id);
      waiting.kind = Result::Kind::Waiting;
      return Storage(std::in_place_index<outcome_variant_of(F)>, waiting);
    }
  }...};
}

}  // namespace

// The reason and the prefix flag are printed for a block only. Two outcomes of another kind that
// differ in those fields print alike, yet compare unequal.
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
  // The switch has no default, so a compiler can warn when a new kind is not handled. Only a value
  // outside the enumerators gets here, and it prints as nothing.
  return {};
}

// This form, with the type's own name, is for a meteor result printed alone; inside a production
// outcome the family's name takes its place.
std::string debug_text(const Intro2MeteorProductionOutcome& result) {
  return qel_core::DebugStruct("Intro2MeteorProductionOutcome")
      .field("outcome", result.outcome)
      .field("death", result.death)
      .finish();
}

std::string debug_text(const EntityWeaponBlock& block) {
  using Kind = EntityWeaponBlock::Kind;
  switch (block.kind) {
    case Kind::SourceAllocation:
      return "SourceAllocation";
    case Kind::Metadata:
      return "Metadata";
    case Kind::Terrain:
      return "Terrain";
    case Kind::Allocation:
      return "Allocation";
    case Kind::Graph:
      return "Graph";
    case Kind::TaskChanged:
      return "TaskChanged";
    case Kind::Runtime:
      // The message is printed for this kind alone; the other kinds are told by their names.
      return qel_core::DebugTuple("Runtime").item(block.message).finish();
  }
  return {};
}

std::string debug_text(const NativeWeaponProductionBlock& block) {
  if (const auto* owned = block.owned_block()) return qel_core::DebugTuple("Owned").item(*owned).finish();
  // With no owned block the value holds its second alternative, which is reached through a pointer
  // that must not be null.
  return qel_core::DebugTuple("Terminal").item(*std::get<1>(block.value)).finish();
}

std::string debug_text(const NativeWeaponProductionOutcome& outcome) {
  using Kind = NativeWeaponProductionOutcome::Kind;
  // The printed `kind` field is the weapon's kind; the outcome's kind is the name in front.
  const auto plain = [&](const char* name) {
    return qel_core::DebugStruct(name)
        .field("entity_id", outcome.entity_id)
        .field("kind", outcome.weapon_kind)
        .finish();
  };
  switch (outcome.kind) {
    case Kind::Waiting:
      return plain("Waiting");
    case Kind::Advanced:
      return qel_core::DebugStruct("Advanced")
          .field("entity_id", outcome.entity_id)
          .field("kind", outcome.weapon_kind)
          .field("callback_elapsed_micros", outcome.callback_elapsed_micros)
          .field("trail_attempts", outcome.trail_attempts)
          .finish();
    case Kind::Terminal:
      return plain("Terminal");
    case Kind::Blocked:
      // A blocked outcome always carries its reason; it prints as the value itself.
      return qel_core::DebugStruct("Blocked")
          .field("reason", qel_core::DebugVerbatim{outcome.reason ? debug_text(*outcome.reason) : "None"})
          .field("entity_id", outcome.entity_id)
          .field("prefix_committed", outcome.prefix_committed)
          .field("kind", outcome.weapon_kind)
          .finish();
    case Kind::Dropped:
      return plain("Dropped");
  }
  return {};
}

std::string_view debug_name(SpecializedActorTaskProductionBlock block) {
  switch (block) {
    case SpecializedActorTaskProductionBlock::CurrentLevelTerrainUnavailable:
      return "CurrentLevelTerrainUnavailable";
    case SpecializedActorTaskProductionBlock::CurrentLevelCollisionContextUnavailable:
      return "CurrentLevelCollisionContextUnavailable";
  }
  // A value outside the two enumerators reads as missing terrain, so the name is never empty.
  return "CurrentLevelTerrainUnavailable";
}

SpecializedActorTaskProductionOutcome SpecializedActorTaskProductionOutcome::dropped(SpecializedActorTaskFamily family,
                                                                                     std::uint32_t entity_id) {
  // The table is built once, at compile time. The index into it is not checked, so `family` must
  // be a real enumerator.
  static constexpr auto BUILDERS = dropped_builders(std::make_index_sequence<SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>{});
  return SpecializedActorTaskProductionOutcome(BUILDERS[family_index(family)](entity_id));
}

SpecializedActorTaskProductionOutcome SpecializedActorTaskProductionOutcome::waiting(SpecializedActorTaskFamily family,
                                                                                     std::uint32_t entity_id) {
  static constexpr auto BUILDERS = waiting_builders(std::make_index_sequence<SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>{});
  return SpecializedActorTaskProductionOutcome(BUILDERS[family_index(family)](entity_id));
}

SpecializedActorTaskFamily SpecializedActorTaskProductionOutcome::family() const {
  // The parked case has to leave first: the mapping below is defined from alternative 1 on, and
  // for 0 its subtraction would wrap around.
  if (const auto* parked = prefix_blocked()) return parked->family;
  return family_of_outcome_variant(storage_.index());
}

std::uint32_t SpecializedActorTaskProductionOutcome::entity_id() const {
  if (const auto* parked = prefix_blocked()) return parked->entity_id;
  return std::visit(
      [](const auto& result) -> std::uint32_t {
        // The parked outcome has returned above, but the visitor must compile for each
        // alternative, and `family_result_entity_id` has no overload for this one.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result)>, NativeContactPrefixBlocked>) {
          return result.entity_id;
        } else {
          return family_result_entity_id(result);
        }
      },
      storage_);
}

std::optional<StoppedActor> SpecializedActorTaskProductionOutcome::stopped_actor() const {
  // A parked outcome names a family too, so a parked `NativeType30` would pass the family test; it
  // is turned away before that.
  if (prefix_blocked() != nullptr || !family_reports_stopped_actor(family())) return std::nullopt;
  return std::visit(
      [](const auto& result) -> std::optional<StoppedActor> {
        // Only the common shape is read for a block. A listed family that is given its own result
        // type reports no stopped actor until it has a branch here.
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result)>, CommonFamilyOutcome>) {
          if (result.kind == CommonFamilyOutcome::Kind::Blocked)
            return StoppedActor{result.entity_id, result.reason.text};
        }
        return std::nullopt;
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
  // The meteor's two parts are printed directly under the family's name, without a second type
  // name nested inside.
  if (const auto* meteor = outcome.get_if<SpecializedActorTaskFamily::Intro2Meteor>()) {
    return qel_core::DebugStruct("Intro2Meteor")
        .field("outcome", meteor->outcome)
        .field("death", meteor->death)
        .finish();
  }
  // The other families print as a tuple around their result, for example `NativeType30(Dropped {
  // entity_id: 7 })`.
  return std::visit(
      [&](const auto& result) { return qel_core::DebugTuple(debug_name(outcome.family())).item(result).finish(); },
      outcome.storage());
}

}  // namespace qel_game::specialized_actor_task_production
