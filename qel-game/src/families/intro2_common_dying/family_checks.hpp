#pragma once

// Which ground family a dying actor belongs to. Common dying serves twelve
// families, told apart by the runtime block the actor carries; each family
// proves its actors with its own allocation checks, and each fixes the model,
// the mass and three components of the types it dies through here. The
// checks come from the families through `CommonDyingFamilyChecks`: a family
// whose check is not given claims no actor, and its actors cannot die this way.

#include <array>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::intro2_common_dying {

enum class CommonDyingFamily : std::uint8_t {
  Type16,  // and 128
  Type30,  // and 33
  Type122,
  Type18,
  Type28,
  Type76,  // and 77
  Type58,
  Type94,
  Type17,
  Type26,
  Type53,
  Type47Cohort,
};
inline constexpr std::size_t COMMON_DYING_FAMILY_COUNT = 12;

// What a family fixes of its dying types: the model every model slot holds
// (by member), the type's mass and the components E, J and K/L.
struct CommonDyingFamilyRow {
  CommonDyingFamily family = CommonDyingFamily::Type16;
  std::array<std::uint16_t, 2> models{};  // the first member's, the second member's
  std::uint16_t mass = 100;
  bool sub_e = false;
  bool sub_j = false;
  bool sub_kl = false;
};

const std::array<CommonDyingFamilyRow, COMMON_DYING_FAMILY_COUNT>& common_dying_family_rows();
const CommonDyingFamilyRow& common_dying_family_row(CommonDyingFamily family);

// The model the row fixes for `entity_type`: the second member's for types
// 128, 33 and 77, the first's otherwise.
std::uint16_t common_dying_family_model(const CommonDyingFamilyRow& row, std::uint32_t entity_type);

class CommonDyingFamilyChecks {
 public:
  virtual ~CommonDyingFamilyChecks() = default;
  // The family whose own allocation check holds for the actor; read only.
  virtual std::optional<CommonDyingFamily> allocation(const entity::Entity& entity) const = 0;
  // The check of the family that the actor's runtime block names, against
  // the store (its lease included); read only.
  virtual bool manager_allocation(const entity::EntityManager& store, const entity::Entity& entity) const = 0;
};

// The checks of the families built so far: the type-30 family (types 30 and 33),
// the type-76 family (types 76 and 77), the captors 18, 28 and 122, the
// walking families 16/128, 58 and 94, and the opening and authored type-47
// gunners (their cohort runtime, or their construction record and lease).
const CommonDyingFamilyChecks& shipped_common_dying_family_checks();

}  // namespace qel_game::intro2_common_dying
