#pragma once

// The common dying's family checks as a test scripts them: every live actor
// belongs to `family`, unless it is listed as refused.

#include <optional>
#include <set>

#include "qel_game/families/intro2_common_dying/family_checks.hpp"

namespace testkit {

class CommonDyingFamilyChecksDouble final : public qel_game::intro2_common_dying::CommonDyingFamilyChecks {
 public:
  explicit CommonDyingFamilyChecksDouble(qel_game::intro2_common_dying::CommonDyingFamily family) : family(family) {}

  qel_game::intro2_common_dying::CommonDyingFamily family;
  std::set<std::uint32_t> refused;  // actors no family claims

  std::optional<qel_game::intro2_common_dying::CommonDyingFamily> allocation(
      const qel_game::entity::Entity& e) const override {
    if (e.live == 0 || refused.contains(e.id)) return std::nullopt;
    return family;
  }
  bool manager_allocation(const qel_game::entity::EntityManager&, const qel_game::entity::Entity& e) const override {
    return allocation(e).has_value();
  }
};

}  // namespace testkit
