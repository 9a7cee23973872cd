#include <array>

#include "qel_game/families/common/native_ground_actor/contact/contact.hpp"

namespace qel_game::native_ground_actor::contact {

namespace {

struct FurnitureRow {
  FurnitureFamily family;
  // Whether an owner after a failed reselection needs the family's allocation again.
  bool rechecks_allocation = false;
  std::string_view post_static_owner;
  std::string_view c690_suffix;
};

// In the order the families are tried; type 26 takes the rest.
constexpr std::array<FurnitureRow, 5> GROUND_ROWS = {{
    {FurnitureFamily::Type18, false, "Type18 post-static owner", "Type18 static C690 suffix"},
    {FurnitureFamily::Type76Family, true, "Type76-family post-static owner", "Type76-family static C690 suffix"},
    {FurnitureFamily::Type28, false, "Type28 post-static owner", "Type28 static C690 suffix"},
    {FurnitureFamily::Type12Family, true, "Type12-family post-static owner", "Type12-family static C690 suffix"},
    {FurnitureFamily::Type30Family, true, "Type30 post-static owner", "Type30 static C690 suffix"},
}};

}  // namespace

std::optional<NativeGroundContactBlock> reselect_after_furniture_contact(NativeContactWorld& world,
                                                                         std::uint32_t entity_id) {
  const StaticContactFamilies& families = world.families;
  for (const FurnitureRow& row : GROUND_ROWS) {
    if (!families.furniture_selects(row.family, world.manager, entity_id)) continue;
    // The variant of the profile the family finds, before its tasks change.
    const std::uint8_t variant = families.furniture_variant(row.family, world.manager, entity_id);
    if (families.furniture_reselect(row.family, world, entity_id)) {
      if (!families.furniture_register_owner(row.family, world, entity_id, variant, false)) {
        return NativeGroundContactBlock::runtime(row.post_static_owner);
      }
      return std::nullopt;
    }
    // The reselection's own error is dropped; the scheduler keeps an owner
    // for the actor, one whose frames wait.
    if (!row.rechecks_allocation || families.furniture_allocation(row.family, world.manager, entity_id)) {
      (void)families.furniture_register_owner(row.family, world, entity_id, variant, true);
    }
    return NativeGroundContactBlock::runtime(row.c690_suffix);
  }
  if (!families.furniture_reselect(FurnitureFamily::Type26, world, entity_id)) {
    return NativeGroundContactBlock::runtime("Type26 static C690 suffix");
  }
  if (!families.furniture_register_owner(FurnitureFamily::Type26, world, entity_id, 0, false)) {
    return NativeGroundContactBlock::runtime("Type26 post-static owner");
  }
  return std::nullopt;
}

}  // namespace qel_game::native_ground_actor::contact
