/*
 * Names the family of a dying actor and supplies what that family fixes for its types. A constant
 * table answers for model, mass and components, indexed by the family's enumerator. The shipped
 * checks ask the families in two ways: one tries their actor-only checks in turn, the other picks
 * a check by the record the actor carries and puts it to the store. The second falls back on the
 * first for an actor that carries none of those records.
 */
#include "qel_game/families/intro2_common_dying/family_checks.hpp"

#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/families/shared_type47/live.hpp"

namespace qel_game::intro2_common_dying {

namespace {

using F = CommonDyingFamily;

// The rows must stand in the order of the enumerators, since the lookup uses the enumerator as the
// index: `Type76` has the value 5 and so reads the sixth row, models 269 and 271. Where a family's
// members share a model it is written twice, so either slot gives the same answer. The three flags
// are E, J and K/L in that order.
constexpr std::array<CommonDyingFamilyRow, COMMON_DYING_FAMILY_COUNT> FAMILY_ROWS = {{
    {F::Type16, {257, 257}, 100, true, true, false},
    {F::Type30, {1042, 1171}, 100, true, false, true},
    {F::Type122, {274, 274}, 100, true, true, false},
    {F::Type18, {35, 35}, 100, true, true, false},
    {F::Type28, {31, 31}, 100, false, true, false},
    {F::Type76, {269, 271}, 100, true, false, false},
    {F::Type58, {273, 273}, 100, true, false, false},
    {F::Type94, {272, 272}, 100, true, false, false},
    {F::Type17, {256, 256}, 100, false, true, false},
    {F::Type26, {267, 267}, 400, false, false, false},
    {F::Type53, {302, 302}, 100, false, true, false},
    {F::Type47Cohort, {302, 302}, 100, true, true, false},
}};

class ShippedFamilyChecks final : public CommonDyingFamilyChecks {
 public:
  // The first check that holds names the family, so the order decides only if two of them accept
  // the same actor. The store is not consulted here.
  std::optional<CommonDyingFamily> allocation(const entity::Entity& e) const override {
    if (native_type30::allocation_authenticates(e)) return F::Type30;
    if (native_type76::allocation_authenticates(e)) return F::Type76;
    if (single_type_ground::allocation_authenticates<18>(e)) return F::Type18;
    if (single_type_ground::allocation_authenticates<28>(e)) return F::Type28;
    if (single_type_ground::allocation_authenticates<122>(e)) return F::Type122;
    if (intro2_type16::intro2_type16_allocation_authenticates(e)) return F::Type16;
    // This check returns a pair; its first part alone is the verdict.
    if (intro2_type58::intro2_type58_allocation_authenticates(e).first) return F::Type58;
    if (intro2_type94::intro2_type94_allocation_authenticates(e)) return F::Type94;
    if (intro2_type17::intro2_type17_allocation_authenticates(e)) return F::Type17;
    if (single_type_ground::allocation_authenticates<53>(e)) return F::Type53;
    if (single_type_ground::allocation_authenticates<26>(e)) return F::Type26;
    if (shared_type47::intro2_type47_cohort_runtime_authenticates(e)) return F::Type47Cohort;
    return std::nullopt;
  }
  bool manager_allocation(const entity::EntityManager& store, const entity::Entity& e) const override {
    // A type-17 actor's own record decides through its allocation and lease;
    // a gunner's construction record through the record and the store's
    // lease (a record always names its allocation, so no local pass); the
    // runtime blocks of the families not built yet claim nothing; the
    // blocks of the type-30 and type-76 families and of the captors 18, 28
    // and 122 decide through their families' store checks.
    if (e.intro2_type17) return intro2_type17::type17_manager_allocation_authenticates(store, e.id);
    if (e.native_type47_construction) return shared_type47::type47_manager_allocation_authenticates(store, e.id);
    // An actor with this allocation but no type-17 record is refused here. Without the line it
    // could reach the last one, where the actor-only check might accept it without the store.
    if (e.intro2_type17_allocation) return false;
    if (e.type30_runtime) return native_type30::manager_allocation_authenticates(store, e.id);
    if (e.type76_runtime) return native_type76::manager_allocation_authenticates(store, e.id);
    if (e.type18_runtime) return single_type_ground::manager_allocation_authenticates<18>(store, e.id);
    if (e.type28_runtime) return single_type_ground::manager_allocation_authenticates<28>(store, e.id);
    if (e.type122_runtime) return single_type_ground::manager_allocation_authenticates<122>(store, e.id);
    if (e.intro2_type16) return intro2_type16::type16_manager_allocation_authenticates(store, e.id).first;
    if (e.intro2_type58) return intro2_type58::type58_manager_allocation_authenticates(store, e.id);
    if (e.intro2_type94) return intro2_type94::type94_manager_allocation_authenticates(store, e.id);
    if (e.type53_runtime) return single_type_ground::manager_allocation_authenticates<53>(store, e.id);
    if (e.type26_runtime) return single_type_ground::manager_allocation_authenticates<26>(store, e.id);
    // Reached only when none of the records above is present; the answer then rests on the actor
    // alone.
    return allocation(e).has_value();
  }
};

}  // namespace

const std::array<CommonDyingFamilyRow, COMMON_DYING_FAMILY_COUNT>& common_dying_family_rows() { return FAMILY_ROWS; }

// The index is not range-checked: `family` must be one of the twelve enumerators.
const CommonDyingFamilyRow& common_dying_family_row(CommonDyingFamily family) {
  return FAMILY_ROWS[static_cast<std::size_t>(family)];
}

// In the `Type76` row, type 77 gives `models[1]`, 271, and type 76 gives `models[0]`, 269. That
// the type belongs to the row is the caller's business: type 33 with that same row would also give
// 271.
std::uint16_t common_dying_family_model(const CommonDyingFamilyRow& row, std::uint32_t entity_type) {
  const bool second = entity_type == 128 || entity_type == 33 || entity_type == 77;
  return row.models[second ? 1 : 0];
}

const CommonDyingFamilyChecks& shipped_common_dying_family_checks() {
  // Lives until the program ends, which the family entry relies on: it keeps the address of its
  // checks, not a copy.
  static const ShippedFamilyChecks CHECKS;
  return CHECKS;
}

}  // namespace qel_game::intro2_common_dying
