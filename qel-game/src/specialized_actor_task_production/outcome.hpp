#pragma once

// What a family's tick reports about its actor, and the per-frame outcome
// that carries it: one variant per family (named like the family), led by the
// outcome of an owner that stayed parked behind a contact prefix.
//
// Every family result names the entity it is about and has a `Dropped`
// variant for it. A family's result type is `FamilyResult<F>`; a family whose
// own result type is not written yet reports the common shape below. A result
// type R offers `static R dropped(std::uint32_t entity_id)`,
// `std::uint32_t family_result_entity_id(const R&)` and
// `std::string debug_text(const R&)` (both found by argument-dependent lookup).

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "qel_core/debug_form.hpp"
#include "qel_game/specialized_actor_task_production/family.hpp"

namespace qel_game::specialized_actor_task_production {

// The result shape many families share: waiting, advanced, blocked (with the
// family's block value and whether the world was already changed this frame),
// pending, or dropped.
struct CommonFamilyOutcome {
  enum class Kind : std::uint8_t { Waiting, Advanced, Blocked, Pending, Dropped };

  Kind kind = Kind::Waiting;
  std::uint32_t entity_id = 0;
  qel_core::DebugVerbatim reason;  // Blocked: the block value in its debug form
  bool prefix_committed = false;   // Blocked

  static CommonFamilyOutcome waiting(std::uint32_t id) { return {Kind::Waiting, id, {}, false}; }
  static CommonFamilyOutcome advanced(std::uint32_t id) { return {Kind::Advanced, id, {}, false}; }
  static CommonFamilyOutcome pending(std::uint32_t id) { return {Kind::Pending, id, {}, false}; }
  static CommonFamilyOutcome dropped(std::uint32_t id) { return {Kind::Dropped, id, {}, false}; }
  static CommonFamilyOutcome blocked(std::uint32_t id, std::string reason, bool prefix_committed) {
    return {Kind::Blocked, id, {std::move(reason)}, prefix_committed};
  }

  friend bool operator==(const CommonFamilyOutcome&, const CommonFamilyOutcome&) = default;
};
inline std::uint32_t family_result_entity_id(const CommonFamilyOutcome& outcome) { return outcome.entity_id; }
std::string debug_text(const CommonFamilyOutcome& outcome);

// The result type of family F's tick. A family with its own result type
// specialises this beside its owner record.
template <SpecializedActorTaskFamily F>
struct FamilyResultOf {
  using type = CommonFamilyOutcome;
};
template <SpecializedActorTaskFamily F>
using FamilyResult = typename FamilyResultOf<F>::type;

// A parked owner the pass kept without ticking it.
struct NativeContactPrefixBlocked {
  std::uint32_t entity_id = 0;
  SpecializedActorTaskFamily family = SpecializedActorTaskFamily::OrdinaryType9Carried;
  friend bool operator==(const NativeContactPrefixBlocked&, const NativeContactPrefixBlocked&) = default;
};

// The outcome's variants follow the family order, except that `Intro2Meteor`
// stands after `Intro2Type17`.
constexpr std::size_t outcome_variant_of(SpecializedActorTaskFamily family) {
  const std::size_t f = family_index(family);
  if (f <= 18) return f + 1;
  if (f == family_index(SpecializedActorTaskFamily::Intro2Meteor)) return 54;
  if (f <= 53) return f;
  return f + 1;
}
constexpr SpecializedActorTaskFamily family_of_outcome_variant(std::size_t variant) {  // 1 to 56
  if (variant <= 19) return static_cast<SpecializedActorTaskFamily>(variant - 1);
  if (variant <= 53) return static_cast<SpecializedActorTaskFamily>(variant);
  if (variant == 54) return SpecializedActorTaskFamily::Intro2Meteor;
  return static_cast<SpecializedActorTaskFamily>(variant - 1);
}

namespace outcome_detail {
template <class Indices>
struct Storage;
template <std::size_t... K>
struct Storage<std::index_sequence<K...>> {
  using type = std::variant<NativeContactPrefixBlocked, FamilyResult<family_of_outcome_variant(K + 1)>...>;
};
}  // namespace outcome_detail

class SpecializedActorTaskProductionOutcome {
 public:
  using Storage = outcome_detail::Storage<std::make_index_sequence<SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>>::type;

  template <SpecializedActorTaskFamily F>
  static SpecializedActorTaskProductionOutcome make(FamilyResult<F> result) {
    return SpecializedActorTaskProductionOutcome(Storage(std::in_place_index<outcome_variant_of(F)>, std::move(result)));
  }
  static SpecializedActorTaskProductionOutcome native_contact_prefix_blocked(std::uint32_t entity_id,
                                                                             SpecializedActorTaskFamily family) {
    return SpecializedActorTaskProductionOutcome(Storage(std::in_place_index<0>, NativeContactPrefixBlocked{entity_id, family}));
  }
  // The family's `Dropped` result for an owner the pass drops.
  static SpecializedActorTaskProductionOutcome dropped(SpecializedActorTaskFamily family, std::uint32_t entity_id);

  // The parked family for a prefix outcome, else the family the variant is named after.
  SpecializedActorTaskFamily family() const;
  std::uint32_t entity_id() const;

  const NativeContactPrefixBlocked* prefix_blocked() const { return std::get_if<0>(&storage_); }
  template <SpecializedActorTaskFamily F>
  const FamilyResult<F>* get_if() const {
    return std::get_if<outcome_variant_of(F)>(&storage_);
  }
  const Storage& storage() const { return storage_; }

  friend bool operator==(const SpecializedActorTaskProductionOutcome&,
                         const SpecializedActorTaskProductionOutcome&) = default;

 private:
  explicit SpecializedActorTaskProductionOutcome(Storage storage) : storage_(std::move(storage)) {}

  Storage storage_;
};

// `NativeType30(Blocked { entity_id: 7, reason: ..., prefix_committed: false })`,
// `NativeContactPrefixBlocked { entity_id: 7, family: NativeType38Family }`.
std::string debug_text(const NativeContactPrefixBlocked& outcome);
std::string debug_text(const SpecializedActorTaskProductionOutcome& outcome);

}  // namespace qel_game::specialized_actor_task_production
