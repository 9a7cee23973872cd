/*
 * Builds the table that maps a shooter family's id to its emitter family, and hands out the same
 * table on every call. The table is filled on the first call by installing each family under its
 * own id, then a loop adds the single-type ground families from their list. Callers get a const
 * reference, so new families have to be installed here.
 */
#include "qel_game/families/common/intro2_projectiles.hpp"
#include "qel_game/families/common/single_type_aim.hpp"
#include "qel_game/families/intro2_flyers/shot_queue.hpp"
#include "qel_game/families/intro2_gun_turret/aim/drain.hpp"
#include "qel_game/families/intro2_type10/aim.hpp"
#include "qel_game/families/intro2_type13/drain.hpp"
#include "qel_game/families/intro2_type16/aim.hpp"
#include "qel_game/families/intro2_type16/walker_aim.hpp"
#include "qel_game/families/native_type12/aim.hpp"
#include "qel_game/families/native_type30/aim.hpp"
#include "qel_game/families/native_type38/aim.hpp"
#include "qel_game/families/native_type43/aim.hpp"
#include "qel_game/families/native_type76/aim.hpp"
#include "qel_game/families/shared_fish/aim.hpp"
#include "qel_game/families/shared_type47/drain.hpp"

namespace qel_game::intro2_projectiles {

// The shooter families whose shots drain in the shipped game; the others join
// as they are built.
const EmitterFamilyTable& shipped_emitter_families() {
  // The function-local static runs the lambda once, on first use, and C++ guards that
  // initialization when several threads arrive together. The table lives until the program ends,
  // so callers may keep the reference.
  static const EmitterFamilyTable table = [] {
    EmitterFamilyTable t;
    // The gun turret goes in under a literal 0, while the families below bring their own id
    // constants.
    t.install(0, intro2_gun_turret::aim::gun_turret_emitter_family());
    t.install(native_type38::aim::TYPE38_EMITTER_FAMILY, native_type38::aim::type38_emitter_family());
    t.install(intro2_flyers::FLYER_EMITTER_FAMILY, intro2_flyers::flyer_emitter_family());
    t.install(intro2_type10::aim::TYPE10_EMITTER_FAMILY, intro2_type10::aim::type10_emitter_family());
    t.install(intro2_type13::TYPE13_EMITTER_FAMILY, intro2_type13::type13_emitter_family());
    t.install(shared_type47::TYPE47_EMITTER_FAMILY, shared_type47::type47_emitter_family());
    t.install(native_type12::aim::TYPE12_EMITTER_FAMILY, native_type12::aim::type12_emitter_family());
    t.install(native_type30::aim::TYPE30_EMITTER_FAMILY, native_type30::aim::type30_emitter_family());
    t.install(native_type76::aim::TYPE76_EMITTER_FAMILY, native_type76::aim::type76_emitter_family());
    t.install(native_type43::aim::TYPE43_EMITTER_FAMILY, native_type43::aim::type43_emitter_family());
    t.install(shared_fish::aim::FISH_EMITTER_FAMILY, shared_fish::aim::fish_emitter_family());
    t.install(intro2_type16::aim::TYPE16_EMITTER_FAMILY, intro2_type16::aim::type16_emitter_family());
    t.install(intro2_type16::walker_aim::TYPE58_EMITTER_FAMILY, intro2_type16::walker_aim::type58_emitter_family());
    t.install(intro2_type16::walker_aim::TYPE94_EMITTER_FAMILY, intro2_type16::walker_aim::type94_emitter_family());
    // The index ties each id to the family made for the same position, so the list's order
    // matters. The counter has 8 bits, so the list must hold at most 255 entries for the loop to
    // end.
    for (std::uint8_t i = 0; i < single_type_ground::SINGLE_TYPE_EMITTER_FAMILIES.size(); ++i) {
      t.install(single_type_ground::SINGLE_TYPE_EMITTER_FAMILIES[i], single_type_ground::single_type_emitter_family(i));
    }
    return t;
  }();
  return table;
}

}  // namespace qel_game::intro2_projectiles
