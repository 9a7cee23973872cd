/*
 * Decides which actors die by exploding, which death each one gets, and whether an installed death
 * still holds. `source_profile` tries the source kinds in a fixed order and returns the first
 * match as a kind with a payload; that profile then selects the entity type, the policy, the
 * admitted frames and the metadata test. Most questions go through the `ExplosionSourceFamilies`
 * interface, so a caller can pass other families, while fish and class-0 sources are settled here.
 * Later steps do not rely on a stored profile alone: `receipt_current` recognises the entity anew
 * and compares the two. The one piece of changing state kept here is the terminal serial counter.
 */
#include "qel_game/families/common/class49_death.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <initializer_list>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/families/cleansing_vehicle/native.hpp"
#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "qel_game/families/intro2_flyers/birth.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_gun_turret/profile.hpp"
#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type13/live.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/native_type12/profile.hpp"
#include "qel_game/families/native_type38/profile.hpp"
#include "qel_game/families/native_type43/native.hpp"
#include "qel_game/families/native_type61/power_up_publication.hpp"
#include "qel_game/families/main_base_abort/main_base_type61_abort.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/hits/intro2_meteors.hpp"

namespace qel_game::class49_death {

namespace {

// Indexed by the profile's row, so the order is part of the meaning: row 10 is type 115, which
// `policy` and `null_death_cleanup` pick out by row number.
constexpr std::array<std::uint32_t, 11> GUN_TURRET_TYPES = {92, 96, 97, 99, 100, 102, 103, 104, 112, 113, 115};
// Rows 0 and 1 share type 59, so a weapon's type alone cannot give back its row; `recognise` takes
// the row from the weapon record and uses this table only to check the type.
constexpr std::array<std::uint32_t, 6> ENTITY_WEAPON_TYPES = {59, 59, 42, 34, 48, 45};
constexpr std::array<std::uint32_t, 7> TYPE10_FAMILY_TYPES = {10, 5, 80, 126, 55, 81, 29};
using native_type38::TYPE38_FAMILY_TYPES;

// Indexed by the numeric value of `SourceKind`, so the names must stay in the order of the
// enumerators; a kind inserted in the enum needs its name at the same place here.
constexpr std::string_view SOURCE_KIND_NAMES[] = {
    "GunTurret",    "CleansingVehicle", "PowerUp", "Type13",         "EntityWeapon", "Fish",
    "Type10Family", "Type16AutoPilot",  "Type43",  "Type38Family",   "Type12",       "RollingBoulder",
    "Flyer",        "Type71",           "PortableRadar", "Class0",
};

template <std::size_t N>
std::uint32_t source_row_type(const std::array<std::uint32_t, N>& types, const NativeExplosionSourceProfile& profile) {
  // Tested before the index is used. A row past the table stops the program, as no entity type
  // could be given for it: row 6 of the six entity weapons stops here, row 5 gives 45.
  if (profile.payload >= N) {
    qel_core::fatal_stop(fmt::format("explosion source {} has no row {}",
                                     SOURCE_KIND_NAMES[static_cast<std::size_t>(profile.kind)], profile.payload));
  }
  return types[profile.payload];
}

bool among(std::uint32_t frame, std::initializer_list<std::uint32_t> admitted) {
  return std::ranges::find(admitted, frame) != admitted.end();
}

// The frames shared by the gunners, the first three type-38 rows and flyer 39.
bool gunner_frame(std::uint32_t frame) {
  return among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C7930, 0x4C7978, 0x4C7A50, 0x4C7A98, 0x4C7AE0});
}

}  // namespace

// Row kinds look their payload up in a table, flag kinds choose between two types, and fish,
// flyers and class-0 sources carry the type itself as payload.
std::uint32_t NativeExplosionSourceProfile::entity_type() const {
  switch (kind) {
    case SourceKind::GunTurret:
      return source_row_type(GUN_TURRET_TYPES, *this);
    case SourceKind::CleansingVehicle:
      return 49;
    case SourceKind::PowerUp:
      return 61;
    case SourceKind::Type13:
      return 13;
    case SourceKind::EntityWeapon:
      return source_row_type(ENTITY_WEAPON_TYPES, *this);
    case SourceKind::Fish:
    case SourceKind::Flyer:
    case SourceKind::Class0:
      return payload;
    case SourceKind::Type10Family:
      return source_row_type(TYPE10_FAMILY_TYPES, *this);
    case SourceKind::Type16AutoPilot:
      // Any nonzero flag counts as set: 1 gives type 128, 0 gives type 16.
      return payload != 0 ? 128 : 16;
    case SourceKind::Type43:
      return 43;
    case SourceKind::Type38Family:
      return source_row_type(TYPE38_FAMILY_TYPES, *this);
    case SourceKind::Type12:
      return payload != 0 ? 127 : 12;
    case SourceKind::RollingBoulder:
      return 3;
    case SourceKind::Type71:
      return 71;
    case SourceKind::PortableRadar:
      return 83;
  }
  // The switch has no default and each enumerator returns, so this is reached only with a kind
  // value outside the enum.
  qel_core::fatal_stop("unknown explosion source kind");
}

// The number returned is the key for `death_policy`; it must stay within 0 to 2, or that lookup
// gives none.
std::uint8_t NativeExplosionSourceProfile::policy() const {
  switch (kind) {
    case SourceKind::GunTurret:
      // Row 10, type 115, is the one turret row without the ring-building policy 1.
      return payload == 10 ? 0 : 1;
    case SourceKind::CleansingVehicle:
    case SourceKind::PowerUp:
    case SourceKind::PortableRadar:
      return 1;
    case SourceKind::EntityWeapon:
      // Rows 0, 1 and 4 (types 59, 59 and 48) take policy 1; rows 2, 3 and 5 (types 42, 34 and 45)
      // take policy 0.
      return payload == 0 || payload == 1 || payload == 4 ? 1 : 0;
    case SourceKind::Fish:
      return payload == 117 || payload == 124 ? 2 : 0;
    case SourceKind::Type10Family:
    case SourceKind::Type16AutoPilot:
    case SourceKind::Type71:
      return 2;
    case SourceKind::Type38Family:
      // Reads as a chain: row 1 gives 2, rows 5 and up give 1, and rows 0, 2, 3 and 4 give 0.
      return payload == 1 ? 2 : payload >= 5 ? 1 : 0;
    case SourceKind::Type12:
      return payload != 0 ? 2 : 0;
    case SourceKind::Type13:
    case SourceKind::Type43:
    case SourceKind::RollingBoulder:
    case SourceKind::Flyer:
    case SourceKind::Class0:
      return 0;
  }
  qel_core::fatal_stop("unknown explosion source kind");
}

// The addresses are compared exactly, so a frame missing from a kind's list refuses the death.
// Kinds that do not list `NO_ACTIVE_STYLE_FRAME`, such as fish, power-ups and rolling boulders,
// are refused while they have no active style.
bool NativeExplosionSourceProfile::null_death_cleanup(std::uint32_t frame) const {
  switch (kind) {
    case SourceKind::GunTurret:
      // The extra frame 0x4C7468 is admitted for rows 8 to 10 only, which are types 112, 113 and
      // 115.
      return among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C8230}) || (payload >= 8 && frame == 0x4C7468);
    case SourceKind::CleansingVehicle:
      return among(frame, {0x4C74B0, 0x4C85D8, 0x4C8620});
    case SourceKind::PowerUp:
      return frame == 0x4C96C0;
    case SourceKind::Type13:
      return gunner_frame(frame);
    case SourceKind::Type38Family:
      // The gunner frames hold for each row of the family; rows 3, 4 and 5 upward add frames of
      // their own, and rows 0 to 2 end in false below.
      if (gunner_frame(frame)) return true;
      if (payload == 3) return among(frame, {0x4C7B28, 0x4C7B70});
      if (payload == 4) return frame == 0x4C7E88;
      return payload >= 5 && frame == 0x4C8230;
    case SourceKind::EntityWeapon: {
      // Admitted before the row is looked at, so a weapon without an active style passes whatever
      // its row.
      if (frame == NO_ACTIVE_STYLE_FRAME) return true;
      switch (payload) {
        case 0:
        case 1:
          return frame == 0x4C8350;
        case 2:
          return frame == 0x4C81A0;
        case 3:
          return frame == 0x4C7858;
        case 4:
          return among(frame, {0x4C8548, 0x4C8590});
        case 5:
          return frame == 0x4C81E8;
        default:
          return false;
      }
    }
    case SourceKind::Fish:
      switch (payload) {
        case 19:
        case 117:
          return among(frame, {0x4C7618, 0x4C7660, 0x4C7930, 0x4C79C0});
        case 20:
          return among(frame, {0x4C7930, 0x4C79C0, 0x4C7E88});
        case 124:
          return among(frame, {0x4C7930, 0x4C79C0, 0x4C7DF8, 0x4C7E40});
        default:
          return false;
      }
    case SourceKind::Type10Family:
      return among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C7A50, 0x4C7A98, 0x4C7AE0, 0x4C7BB8, 0x4C7C00});
    case SourceKind::Type16AutoPilot:
      // Takes no account of the flag: both payloads admit the same frames.
      return gunner_frame(frame) || among(frame, {0x4C7E88, 0x4C7FF0, 0x4C8038});
    case SourceKind::Type43:
      return among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C7A50, 0x4C7A98, 0x4C7AE0});
    case SourceKind::Type12:
      return among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C76F0, 0x4C7A50, 0x4C7A98, 0x4C7AE0, 0x4C7B28, 0x4C7B70,
                           0x4C7FF0, 0x4C8038});
    case SourceKind::RollingBoulder:
      return among(frame, {0x4C78A0, 0x4C78E8});
    case SourceKind::Flyer:
      if (payload == 39) return gunner_frame(frame);
      return payload == 14 && among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C7930, 0x4C7DF8, 0x4C7E40, 0x4C7E88});
    case SourceKind::Type71:
      return among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C79C0, 0x4C7BB8, 0x4C7C00});
    case SourceKind::PortableRadar:
      return frame == 0x4C7300;
    case SourceKind::Class0:
      return (payload == 74 && frame == 0x4C72B8) || (payload == 89 && frame == 0x4C7348);
  }
  // Unlike `entity_type` and `policy`, an unknown kind is answered with false here rather than a
  // fatal stop.
  return false;
}

// The frame address here is the one `finished_terminal_hit_authenticates` later expects in the
// receipt's context, so a changed row changes that test as well.
std::optional<DeathPolicy> death_policy(std::uint8_t policy) {
  switch (policy) {
    case 0:
      return DeathPolicy{.behavior_program = 1,
                         .frame_address = 0x4C7150,
                         .clears_task_slots = true,
                         .builds_ring = false,
                         .births_power_up = false};
    case 1:
      return DeathPolicy{.behavior_program = 49,
                         .frame_address = 0x4C71E0,
                         .clears_task_slots = true,
                         .builds_ring = true,
                         .births_power_up = false};
    case 2:
      // The one policy that leaves the task slots alone; the finished test skips its empty-slot
      // check for policy 2 to match.
      return DeathPolicy{.behavior_program = 63,
                         .frame_address = 0x4C7198,
                         .clears_task_slots = false,
                         .builds_ring = false,
                         .births_power_up = true};
    default:
      return std::nullopt;
  }
}

// The tests run from strongest to weakest and the first hit decides, so their order matters. Type
// 49 with flag 0x40 set scatters {16, 94, 95}, and only without the flag {30, 6, 6}.
DebrisScatter baf0_scatter(std::uint32_t entity_type, std::span<const std::string_view> sub_record_names,
                           std::uint8_t metadata_flags) {
  // One matching name is enough, and the match is on the whole name. An empty list matches nothing
  // and leaves the choice to the flag and the type.
  const bool named_debris = std::ranges::any_of(sub_record_names, [](std::string_view name) {
    return name == "F" || name == "G" || name == "H" || name == "N";
  });
  if (named_debris) return {10, 37, 37};
  if ((metadata_flags & 0x40) != 0) return {16, 94, 95};
  if (entity_type == 49) return {30, 6, 6};
  // A plain range, so it takes in type 114 too, though that type is not among the gun turret rows.
  if (entity_type >= 112 && entity_type <= 115) return {10, 37, 37};
  return {10, 16, 16};
}

std::string debug_text(const NativeExplosionSourceProfile& profile) {
  const std::string_view name = SOURCE_KIND_NAMES[static_cast<std::size_t>(profile.kind)];
  switch (profile.kind) {
    case SourceKind::CleansingVehicle:
    case SourceKind::PowerUp:
    case SourceKind::Type13:
    case SourceKind::Type43:
    case SourceKind::RollingBoulder:
    case SourceKind::Type71:
    case SourceKind::PortableRadar:
      return std::string(name);
    default:
      // Prints the raw payload, not the entity type: type 19 fish show as `Fish(19)`, but a type
      // 115 turret shows as `GunTurret(10)`.
      return fmt::format("{}({})", name, profile.payload);
  }
}

// --- recognition -------------------------------------------------------------------

namespace {

constexpr std::array<std::uint32_t, 4> FISH_SOURCE_TYPES = {19, 20, 117, 124};
constexpr std::uint32_t CARRYING_CLASS63_DEATH_ROUTINE = 0x40D040;
constexpr std::uint16_t TYPE13_MODEL = 291;
constexpr std::uint32_t TYPE13_HEALTH = 100;
constexpr std::uint32_t TYPE13_FLAGS = 8;

bool is_class0_source_type(std::uint32_t type) { return type == 74 || type == 89; }
bool is_fish_source_type(std::uint32_t type) { return std::ranges::find(FISH_SOURCE_TYPES, type) != FISH_SOURCE_TYPES.end(); }

// Folds two cases into null: the context is not known, or it is known that there is none. The
// pointer is borrowed from the entity, so it must not be kept past a change to it.
const entity_behavior::BehaviorContextRuntime* context_of(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// The stricter half of the type-13 metadata test, run by the free `authenticates_metadata` once
// the family's own test has passed.
bool type13_row_extras(const entity_collision_state::EntityTypeRuntimeMetadata& row) {
  // Must come first, as the comparison below reads through the initializer.
  if (!row.initializer) return false;
  // Vector equality covers length and order, so a missing, extra or swapped choice fails the row.
  const std::vector<entity_behavior::BehaviorChoice> expected = {{1, 1, 5}, {1, 3, 7}};
  // The choice list with its rule word 3 and the word after it, 1.
  return row.initializer->behavior_choices == expected && intro2_type13::authenticate_type13_initializer(row).has_value() &&
         row.initial_health == TYPE13_HEALTH &&
         row.capability_flags == TYPE13_FLAGS &&
         row.model_slots == std::array<std::uint16_t, 4>{TYPE13_MODEL, TYPE13_MODEL, TYPE13_MODEL, TYPE13_MODEL};
}

}  // namespace

// An entity weapon, a cleansing vehicle, a power-up, a gun turret, a type-43 actor and a member of the
// type-38 or type-12 family are sources by their records, of the row (or member) their records
// store; the other families answer once they are built.
std::optional<NativeExplosionSourceProfile> ShippedExplosionSourceFamilies::recognise(SourceKind kind,
                                                                                      const entity::EntityManager&,
                                                                                      const entity::Entity& entity) const {
  // An entity weapon: its record names it, it is of its row's type and it was not authored.
  if (kind == SourceKind::EntityWeapon && entity.entity_weapon && entity.entity_weapon->owner_id == entity.id &&
      entity.creation_kind != 1) {
    // The size test guards the table lookup, and the type must then agree with the row: class 3 is
    // accepted only on an entity of type 34.
    const std::uint8_t row = entity.entity_weapon->weapon_class;
    if (row < ENTITY_WEAPON_TYPES.size() && entity.entity_type == ENTITY_WEAPON_TYPES[row]) {
      return NativeExplosionSourceProfile{SourceKind::EntityWeapon, row};
    }
  }
  if (kind == SourceKind::CleansingVehicle && cleansing_vehicle::vehicle_describes(entity)) {
    return NativeExplosionSourceProfile{SourceKind::CleansingVehicle, 0};
  }
  // A published power-up: the level's on the spawn record its record keeps,
  // a dropped one on none.
  if (kind == SourceKind::PowerUp && native_type61::published_power_up_describes(entity)) {
    return NativeExplosionSourceProfile{SourceKind::PowerUp, 0};
  }
  if (kind == SourceKind::GunTurret && intro2_gun_turret::intro2_gun_turret_allocation_authenticates(entity)) {
    // The payload is read from the allocation only after the test above has accepted it; the same
    // order is used for the type-38 slot and the type-12 variant below.
    return NativeExplosionSourceProfile{SourceKind::GunTurret, entity.gun_turret_allocation->profile};
  }
  // A published auto-pilot carrier of the type-10 family (80, 126 and 81,
  // family slots 2, 3 and 5); its other members tumble when they die.
  if (kind == SourceKind::Type10Family && entity.type10_body && entity.type10_body->runtime &&
      intro2_type10::intro2_type10_allocation_authenticates(entity, *entity.type10_body)) {
    const intro2_type10::Intro2Type10Slot slot = entity.type10_body->runtime->slot;
    if (slot == 2 || slot == 3 || slot == 5) return NativeExplosionSourceProfile{SourceKind::Type10Family, slot};
  }
  if (kind == SourceKind::Type38Family && native_type38::allocation_authenticates(entity)) {
    return NativeExplosionSourceProfile{SourceKind::Type38Family, entity.type38_allocation->slot};
  }
  if (kind == SourceKind::Type12 && native_type12::allocation_authenticates(entity)) {
    // Reduced to 0 or 1 so that profiles compare equal and `entity_type` gives 12 or 127.
    return NativeExplosionSourceProfile{SourceKind::Type12, entity.type12_runtime->variant ? 1u : 0u};
  }
  // Types 43 and 35 are both the one type-43 source.
  if (kind == SourceKind::Type43 && native_type43::allocation_authenticates(entity)) {
    // With payload 0 for both, the profile's `entity_type` answers 43 even when the entity itself
    // is of type 35.
    return NativeExplosionSourceProfile{SourceKind::Type43, 0};
  }
  if (kind == SourceKind::Type13 && intro2_type13::type13_explosion_source(entity)) {
    return NativeExplosionSourceProfile{SourceKind::Type13, 0};
  }
  // A small rolling boulder explodes; a large one splits instead.
  if (kind == SourceKind::RollingBoulder && rolling_boulder::rolling_boulder_allocation_authenticates(entity) &&
      entity.rolling_boulder->flagged == 0) {
    return NativeExplosionSourceProfile{SourceKind::RollingBoulder, 0};
  }
  if (kind == SourceKind::PortableRadar && portable_radar::allocation_authenticates(entity)) {
    return NativeExplosionSourceProfile{SourceKind::PortableRadar, 0};
  }
  // Only a type-128 walker in auto-pilot is a source; a type 16 never is.
  if (kind == SourceKind::Type16AutoPilot && intro2_type16::type16_auto_pilot_row(entity) == 1) {
    return NativeExplosionSourceProfile{SourceKind::Type16AutoPilot, 1};
  }
  if (kind == SourceKind::Flyer && (entity.entity_type == 14 || entity.entity_type == 39) &&
      intro2_flyers::flyer_identity_authenticates(entity, entity.flyer_body ? &*entity.flyer_body : nullptr)) {
    // The payload is the type, not a row; `policy`, `null_death_cleanup` and the metadata test
    // read it that way.
    return NativeExplosionSourceProfile{SourceKind::Flyer, entity.entity_type};
  }
  // Reached when the kind's test failed or the kind has no branch above; `source_profile` then
  // goes on to its next step.
  return std::nullopt;
}

// Looks the entity up by id and tests it against the store's own allocation, where `recognise`
// judges by the entity's records alone. The kind must be the one recognition gave.
bool ShippedExplosionSourceFamilies::allocation_authenticates(SourceKind kind, const entity::EntityManager& store,
                                                              std::uint32_t entity_id) const {
  if (kind == SourceKind::EntityWeapon) {
    // The weapon record still holds the lease the store gives the weapon.
    const auto observation = entity::main_base_abort_actor_observation(store, entity_id);
    const entity::Entity* e = store.find_entity(entity_id);
    // Both the frame token and the owner id must agree with the lease, so a record left from
    // another allocation does not pass for this one. A missing observation or entity gives false
    // before anything is read.
    return observation && e != nullptr && e->entity_weapon &&
           e->entity_weapon->stamp == observation->lease.frame_token &&
           e->entity_weapon->owner_id == observation->lease.entity_id;
  }
  if (kind == SourceKind::Fish) return shared_fish::allocation_authenticates(store, entity_id);
  if (kind == SourceKind::RollingBoulder) {
    return rolling_boulder::rolling_boulder_manager_allocation_authenticates(store, entity_id);
  }
  if (kind == SourceKind::PortableRadar) return portable_radar::manager_allocation_authenticates(store, entity_id);
  if (kind == SourceKind::CleansingVehicle) return cleansing_vehicle::allocation_authenticates(store, entity_id);
  if (kind == SourceKind::PowerUp) return native_type61::allocation_authenticates(store, entity_id);
  if (kind == SourceKind::Type10Family) {
    const entity::Entity* e = store.find_entity(entity_id);
    return e != nullptr && e->type10_body &&
           intro2_type10::type10_manager_allocation_authenticates(store, entity_id, *e->type10_body);
  }
  if (kind == SourceKind::Type38Family) return native_type38::manager_allocation_authenticates(store, entity_id);
  if (kind == SourceKind::Type12) return native_type12::manager_allocation_authenticates(store, entity_id);
  if (kind == SourceKind::Type13) return intro2_type13::type13_manager_allocation_authenticates(store, entity_id);
  if (kind == SourceKind::Type43) return native_type43::manager_allocation_authenticates(store, entity_id);
  if (kind == SourceKind::Type16AutoPilot) {
    return intro2_type16::type16_manager_allocation_authenticates(store, entity_id).first;
  }
  if (kind == SourceKind::Flyer) {
    const entity::Entity* e = store.find_entity(entity_id);
    return e != nullptr &&
           intro2_flyers::flyer_manager_identity_authenticates(store, entity_id, e->flyer_body ? &*e->flyer_body : nullptr);
  }
  // Doubles as the refusal for kinds without a branch above: `Class0` and `Type71` give false
  // here.
  return kind == SourceKind::GunTurret &&
         intro2_gun_turret::intro2_gun_turret_manager_allocation_authenticates(store, entity_id);
}

bool ShippedExplosionSourceFamilies::authenticates_metadata(
    const NativeExplosionSourceProfile& profile, const entity_collision_state::EntityTypeRuntimeMetadata& row) const {
  if (profile.kind == SourceKind::EntityWeapon) {
    const auto kind = native_entity_weapons::entity_weapon_kind(static_cast<std::uint8_t>(profile.payload));
    return kind && native_entity_weapons::weapon_metadata_authenticates(*kind, row);
  }
  if (profile.kind == SourceKind::Fish) return shared_fish::authenticate_metadata(row);
  // Row 0 matches recognition, which takes only boulders whose `flagged` is 0.
  if (profile.kind == SourceKind::RollingBoulder) return rolling_boulder::authenticate_metadata(0, row).has_value();
  if (profile.kind == SourceKind::PortableRadar) return portable_radar::authenticate_metadata(row).has_value();
  if (profile.kind == SourceKind::CleansingVehicle) return cleansing_vehicle::authenticate_metadata(row).has_value();
  if (profile.kind == SourceKind::PowerUp) return main_base_type61_abort::exact_level_one_type61_metadata(row);
  if (profile.kind == SourceKind::Type10Family) {
    // The range is tested before the payload is narrowed to a byte; otherwise 256 would become 0
    // and be tested as row 0. The type-38, type-12 and turret tests keep the same order.
    return profile.payload < TYPE10_FAMILY_TYPES.size() &&
           intro2_type10::native::authenticate_metadata(static_cast<std::uint8_t>(profile.payload), row).has_value();
  }
  if (profile.kind == SourceKind::Type38Family) {
    return profile.payload < native_type38::TYPE38_SLOTS &&
           native_type38::authenticate_metadata(static_cast<std::uint8_t>(profile.payload), row).has_value();
  }
  if (profile.kind == SourceKind::Type12) {
    return profile.payload <= 1 &&
           native_type12::authenticate_metadata(static_cast<std::uint8_t>(profile.payload), row).has_value();
  }
  if (profile.kind == SourceKind::Type13) return intro2_type13::authenticate_type13_metadata(&row).has_value();
  if (profile.kind == SourceKind::Type43) return native_type43::native::authenticate_row_metadata(false, row).has_value();
  if (profile.kind == SourceKind::Type16AutoPilot) {
    return profile.payload <= 1 && intro2_type16::native::authenticate_metadata(profile.payload != 0, row).has_value();
  }
  if (profile.kind == SourceKind::Flyer) {
    return intro2_flyers::birth::authenticate_native_flyer_metadata(profile.payload, row).has_value();
  }
  // Also the refusal for `Class0` and `Type71`, which have no metadata test among these families.
  return profile.kind == SourceKind::GunTurret && profile.payload < intro2_gun_turret::GUN_TURRET_PROFILE_COUNT &&
         intro2_gun_turret::authenticate_metadata(static_cast<std::uint8_t>(profile.payload), row).has_value();
}

const ExplosionSourceFamilies& shipped_explosion_source_families() {
  // Built once on first use and kept until the program ends, so the reference can serve as a
  // default argument. The object holds no data, so callers can share it.
  static const ShippedExplosionSourceFamilies SHIPPED;
  return SHIPPED;
}

// The first match wins, so moving a step can change the profile of an entity that more than one
// step would accept.
std::optional<NativeExplosionSourceProfile> source_profile(const entity::EntityManager& store, const entity::Entity& e,
                                                           const ExplosionSourceFamilies& families) {
  using K = SourceKind;
  const auto ask = [&](K kind) { return families.recognise(kind, store, e); };
  // These four are asked whatever the entity's type, ahead of all steps that depend on the type.
  for (const K kind : {K::EntityWeapon, K::CleansingVehicle, K::PowerUp, K::GunTurret}) {
    if (auto profile = ask(kind)) return profile;
  }
  // A type 13 that is not live, or that its family refuses, is not dropped here: it goes on
  // through the remaining steps.
  if (e.live == 1 && e.entity_type == 13) {
    if (auto profile = ask(K::Type13)) return profile;
  } else if (is_fish_source_type(e.entity_type) && shared_fish::carries_fish_record(e)) {
    // Settled from the type and the fish record without asking `families`, so passing other
    // families does not change which fish are recognised.
    return NativeExplosionSourceProfile{K::Fish, e.entity_type};
  }
  for (const K kind : {K::Type10Family, K::Type43, K::Type38Family, K::Type12}) {
    if (auto profile = ask(kind)) return profile;
  }
  if (e.entity_type == 3) {
    if (auto profile = ask(K::RollingBoulder)) return profile;
  }
  if (auto profile = ask(K::Type71)) return profile;
  if (e.entity_type == 14 || e.entity_type == 39) {
    if (auto profile = ask(K::Flyer)) return profile;
  }
  if (auto profile = ask(K::PortableRadar)) return profile;
  // Type alone is enough by now, since each family asked above has declined. This returns before
  // the auto-pilot question, so types 74 and 89 never reach it.
  if (is_class0_source_type(e.entity_type)) return NativeExplosionSourceProfile{K::Class0, e.entity_type};
  return ask(K::Type16AutoPilot);
}

bool shipped_class0_source(const entity::Entity& e) {
  // The shipped recognitions read no store.
  static const entity::EntityManager NO_STORE;
  const auto recognised = [&] {
    // An empty store will do because `ShippedExplosionSourceFamilies::recognise` ignores its store
    // argument and the fish and class-0 steps read only the entity. A shipped recognition that
    // began to read the store would break this.
    const auto profile = source_profile(NO_STORE, e, shipped_explosion_source_families());
    return profile && profile->kind == SourceKind::Class0;
  };
  // A cheap way out for other types; without `NDEBUG` the full recognition is run as well, and a
  // disagreement stops the program.
  if (!is_class0_source_type(e.entity_type)) {
#ifndef NDEBUG
    // Checked builds hold the type test to the whole recognition.
    if (recognised()) qel_core::fatal_stop("a class-0 source of another type");
#endif
    return false;
  }
  return recognised();
}

// The kind is worked out from the entity's present state, so the caller cannot pass a stale one.
// An unknown id or an entity that is no source gives false.
bool allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                              const ExplosionSourceFamilies& families) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return false;
  const auto profile = source_profile(store, *e, families);
  return profile && families.allocation_authenticates(profile->kind, store, entity_id);
}

bool authenticates_metadata(const NativeExplosionSourceProfile& profile,
                            const entity_collision_state::EntityTypeRuntimeMetadata& row,
                            const ExplosionSourceFamilies& families) {
  constexpr std::uint32_t METEOR_ROW = 3;
  // Weapon row 3, type 34, goes to the meteor test instead of the family, whichever `families` was
  // passed.
  const bool family_test = profile.kind == SourceKind::EntityWeapon && profile.payload == METEOR_ROW
                               ? intro2_meteors::authenticate_metadata(row).has_value()
                               : families.authenticates_metadata(profile, row);
  if (!family_test) return false;
  if (profile.kind == SourceKind::Type13) return type13_row_extras(row);
  // The fish family's own test does not settle this: a row without an initializer is refused here.
  if (profile.kind == SourceKind::Fish) return row.initializer.has_value();
  return true;
}

// The source kind is tested first, then the style. A missing context or a style that is not
// audited counts as no, not as an error.
bool carrying_class63_source(const entity::EntityManager& store, const entity::Entity& e,
                             const ExplosionSourceFamilies& families) {
  const auto profile = source_profile(store, e, families);
  if (!profile || profile->kind != SourceKind::Type16AutoPilot) return false;
  const auto* context = context_of(e);
  const auto* style = context != nullptr ? context->active_style.audited() : nullptr;
  return style != nullptr && style->death_callback_address == CARRYING_CLASS63_DEATH_ROUTINE;
}

// Four outcomes: no relation is an error; a relation without `other` gives the entity itself; an
// `other` found once gives that entity; one found twice is an error.
std::expected<LogicalOwner, std::string_view> logical_owner(std::span<const entity::Entity> entities,
                                                            const entity::Entity& e) {
  if (!e.logical_owner) return std::unexpected(LOGICAL_OWNER_RELATION);
  const entity::Entity* owner = &e;
  if (const auto other = e.logical_owner->other) {
    const auto first = std::ranges::find(entities, *other, [](const entity::Entity& e) { return e.id.value(); });
    // An `other` that is no longer in the span is not an error: `owner` still points at the entity
    // itself, which then answers for its own deeds.
    if (first != entities.end()) {
      // The search resumes just after the first match, so any hit is a second entity with the same
      // id and the owner cannot be told.
      if (std::ranges::find(first + 1, entities.end(), *other, &entity::Entity::id) != entities.end()) {
        return std::unexpected(AMBIGUOUS_LOGICAL_OWNER);
      }
      owner = &*first;
    }
  }
  // Only the low byte of the type is kept: type 128 stays 128, while 300 would become 44.
  return LogicalOwner{owner->id, static_cast<std::uint8_t>(owner->entity_type)};
}

// --- the terminal receipt ------------------------------------------------------------

std::uint64_t next_terminal_serial() {
  // Counting starts at 1, which keeps 0 for a receipt that was never given a serial. Relaxed order
  // is enough, as the increment alone makes each value distinct and no other data is published
  // through it.
  static std::atomic<std::uint64_t> NEXT_TERMINAL_ID{1};
  return NEXT_TERMINAL_ID.fetch_add(1, std::memory_order_relaxed);
}

// The checks go from cheap to full, and each must hold. Nothing is changed, so it can be asked
// again at each later step.
bool receipt_current(const entity::EntityManager& store, const Class49TerminalReceipt& receipt,
                     const ExplosionSourceFamilies& families) {
  const entity::Entity* e = store.find_entity(receipt.entity_id);
  // The lease carries the allocation generation above the id, so an id used again does not match:
  // generation 2 of id 7 is 0x200000007, generation 3 is 0x300000007.
  if (e == nullptr || receipt.observed_id != e->id || receipt.allocation_identity != store.actor_lease(e->id)) {
    return false;
  }
  const auto profile = source_profile(store, *e, families);
  if (!profile || *profile != receipt.profile) return false;
  const auto* context = context_of(*e);
  // Contexts are compared by value, and both must exist; a context missing on both sides does not
  // count as a match.
  if (context == nullptr || !receipt.behavior_context || !(*context == *receipt.behavior_context)) return false;
  // Full equality with the receipt the entity holds, serial included, so an earlier receipt for
  // the same actor fails even when all the tests above pass.
  return e->class49_receipt && *e->class49_receipt == receipt;
}

bool finished_terminal_hit_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                                         const ExplosionSourceFamilies& families) {
  const entity::Entity* e = store.find_entity(entity_id);
  // Only the last stage will do; a death that is installed, claimed or past its radial step gives
  // false.
  if (e == nullptr || !e->class49_receipt || e->class49_stage != Class49TerminalStage::Finished) return false;
  const Class49TerminalReceipt receipt = *e->class49_receipt;
  // The receipt comes from the entity itself, so what this adds is that the lease, the source and
  // the behaviour context have not changed since the install.
  if (!receipt_current(store, receipt, families)) return false;
  const auto policy = death_policy(receipt.profile.policy());
  // Read from the receipt, which is as good as the entity's own context since the check above
  // found the two equal.
  const auto* style = receipt.behavior_context ? receipt.behavior_context->active_style.audited() : nullptr;
  if (!policy || style == nullptr || style->frame_address != policy->frame_address) return false;
  if (receipt.profile.policy() != 2) {
    for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) {
      // One task left in any slot means the death is not finished for policies 0 and 1.
      if (e->actor_tasks.task_in_slot(slot)) return false;
    }
  }
  constexpr std::uint32_t FINISHED_MASK = 0x164000;
  constexpr std::uint32_t FINISHED_BITS = 0x104000;
  // All four mask bits must be known; then 0x100000 and 0x4000 must be set and 0x40000 and 0x20000
  // clear. Other bits are ignored: 0x104001 passes, 0x144000 fails.
  return (e->state_flags.known_mask & FINISHED_MASK) == FINISHED_MASK &&
         (e->state_flags.value & FINISHED_MASK) == FINISHED_BITS;
}

}  // namespace qel_game::class49_death
