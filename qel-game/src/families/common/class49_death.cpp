#include "qel_game/families/common/class49_death.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <initializer_list>

#include "qel_core/fatal.hpp"

namespace qel_game::class49_death {

namespace {

constexpr std::array<std::uint32_t, 11> GUN_TURRET_TYPES = {92, 96, 97, 99, 100, 102, 103, 104, 112, 113, 115};
constexpr std::array<std::uint32_t, 6> ENTITY_WEAPON_TYPES = {59, 59, 42, 34, 48, 45};
constexpr std::array<std::uint32_t, 7> TYPE10_FAMILY_TYPES = {10, 5, 80, 126, 55, 81, 29};
constexpr std::array<std::uint32_t, 7> TYPE38_FAMILY_TYPES = {38, 129, 119, 32, 2, 107, 121};

constexpr std::string_view SOURCE_KIND_NAMES[] = {
    "GunTurret",    "CleansingVehicle", "PowerUp", "Type13",         "EntityWeapon", "Fish",
    "Type10Family", "Type16AutoPilot",  "Type43",  "Type38Family",   "Type12",       "RollingBoulder",
    "Flyer",        "Type71",           "PortableRadar", "Class0",
};

template <std::size_t N>
std::uint32_t source_row_type(const std::array<std::uint32_t, N>& types, const NativeExplosionSourceProfile& profile) {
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
  qel_core::fatal_stop("unknown explosion source kind");
}

std::uint8_t NativeExplosionSourceProfile::policy() const {
  switch (kind) {
    case SourceKind::GunTurret:
      return payload == 10 ? 0 : 1;
    case SourceKind::CleansingVehicle:
    case SourceKind::PowerUp:
    case SourceKind::PortableRadar:
      return 1;
    case SourceKind::EntityWeapon:
      return payload == 0 || payload == 1 || payload == 4 ? 1 : 0;
    case SourceKind::Fish:
      return payload == 117 || payload == 124 ? 2 : 0;
    case SourceKind::Type10Family:
    case SourceKind::Type16AutoPilot:
    case SourceKind::Type71:
      return 2;
    case SourceKind::Type38Family:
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

bool NativeExplosionSourceProfile::null_death_cleanup(std::uint32_t frame) const {
  switch (kind) {
    case SourceKind::GunTurret:
      return among(frame, {NO_ACTIVE_STYLE_FRAME, 0x4C8230}) || (payload >= 8 && frame == 0x4C7468);
    case SourceKind::CleansingVehicle:
      return among(frame, {0x4C74B0, 0x4C85D8, 0x4C8620});
    case SourceKind::PowerUp:
      return frame == 0x4C96C0;
    case SourceKind::Type13:
      return gunner_frame(frame);
    case SourceKind::Type38Family:
      if (gunner_frame(frame)) return true;
      if (payload == 3) return among(frame, {0x4C7B28, 0x4C7B70});
      if (payload == 4) return frame == 0x4C7E88;
      return payload >= 5 && frame == 0x4C8230;
    case SourceKind::EntityWeapon: {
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
  return false;
}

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
      return DeathPolicy{.behavior_program = 63,
                         .frame_address = 0x4C7198,
                         .clears_task_slots = false,
                         .builds_ring = false,
                         .births_power_up = true};
    default:
      return std::nullopt;
  }
}

DebrisScatter baf0_scatter(std::uint32_t entity_type, std::span<const std::string_view> sub_record_names,
                           std::uint8_t metadata_flags) {
  const bool named_debris = std::ranges::any_of(sub_record_names, [](std::string_view name) {
    return name == "F" || name == "G" || name == "H" || name == "N";
  });
  if (named_debris) return {10, 37, 37};
  if ((metadata_flags & 0x40) != 0) return {16, 94, 95};
  if (entity_type == 49) return {30, 6, 6};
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
      return fmt::format("{}({})", name, profile.payload);
  }
}

}  // namespace qel_game::class49_death
