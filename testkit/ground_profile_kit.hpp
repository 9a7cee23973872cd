#pragma once

// Ground creature profiles for tests of the generic ground-actor module: a
// profile per entity type with the constants of that type's row, whose
// family checks are what the kit's state says. An actor is the profile's
// when its type matches and the kit has not been told to refuse it; its
// family record and its surface deaths are whatever the test put in the
// kit. Header only.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"
#include "qel_game/families/common/native_ground_actor/world_surface.hpp"

namespace testkit {

namespace ground_kit {
namespace nga = qel_game::native_ground_actor;
}  // namespace ground_kit

// What the kit's profiles answer; one per test, reset by its constructor.
struct GroundProfileKitState {
  std::set<std::uint32_t> refused_ids;  // neither the manager nor the allocation check accepts these
  std::map<std::uint32_t, ground_kit::nga::NativeGroundFamilyRecord> records;
  // The standard and captor deaths: none answers failure.
  std::optional<ground_kit::nga::NativeGroundStandardDeath> standard_death;
  std::optional<qel_game::Intro2CommonDyingOwner> captor_owner;
  bool captor_fails = false;
  int deaths = 0;

  static GroundProfileKitState& current() {
    static GroundProfileKitState state;
    return state;
  }
};

// Resets the kit for one test.
struct GroundProfileKit {
  GroundProfileKit() { GroundProfileKitState::current() = {}; }
  GroundProfileKitState& state() { return GroundProfileKitState::current(); }
};

template <std::uint32_t TYPE, ground_kit::nga::GroundCustodyKind CUSTODY, std::uint32_t FLAGS, bool WANDER = false>
struct KitGroundProfile {
  static constexpr std::uint32_t ENTITY_TYPE = TYPE;
  static constexpr ground_kit::nga::GroundCustodyKind CUSTODY_KIND = CUSTODY;
  static constexpr std::uint32_t ENVIRONMENT_FLAGS = FLAGS;
  static constexpr bool HAS_WANDER_ANCHOR = WANDER;

  static bool metadata_authenticates(const qel_game::entity::EntityTypeRuntimeMetadata&) { return true; }
  static bool allocation_authenticates(const qel_game::entity::Entity& e) {
    return e.entity_type == TYPE && GroundProfileKitState::current().refused_ids.count(e.id) == 0;
  }
  // Type 56's family also requires a run-time allocation whose recorded
  // lease is the store's own.
  static bool manager_authenticates(const qel_game::entity::EntityManager& m, std::uint32_t id) {
    const qel_game::entity::Entity* e = m.find_entity(id);
    if (e == nullptr || !allocation_authenticates(*e)) return false;
    if constexpr (TYPE == 56) {
      const auto record = family_record(*e);
      return e->creation_kind != 1 && record && record->lease.frame_token == m.actor_lease(id);
    }
    return true;
  }
  static std::optional<ground_kit::nga::NativeGroundFamilyRecord> family_record(const qel_game::entity::Entity& e) {
    const auto& records = GroundProfileKitState::current().records;
    const auto found = records.find(e.id);
    if (found == records.end()) return std::nullopt;
    return found->second;
  }
  static std::optional<ground_kit::nga::NativeGroundStandardDeath> begin_standard_death(
      qel_game::entity::EntityManager&, std::uint32_t, const ground_kit::nga::NativeGroundStandardDeathInputs&) {
    ++GroundProfileKitState::current().deaths;
    return GroundProfileKitState::current().standard_death;
  }
  static std::expected<std::optional<qel_game::Intro2CommonDyingOwner>, std::string_view>
  publish_native_captor_standard_death(qel_game::entity::EntityManager&, std::uint32_t,
                                       const ground_kit::nga::CaptureRootContext&) {
    auto& state = GroundProfileKitState::current();
    ++state.deaths;
    if (state.captor_fails) return std::unexpected(std::string_view("captor death"));
    return state.captor_owner;
  }
};

// The profiles of the types the tests use, with their rows' constants.
using KitType2 = KitGroundProfile<2, ground_kit::nga::GroundCustodyKind::NoCustody, 0x39>;
using KitType12 = KitGroundProfile<12, ground_kit::nga::GroundCustodyKind::NativeGroundCustody, 0x39>;
using KitType30 = KitGroundProfile<30, ground_kit::nga::GroundCustodyKind::NoCustody, 0x439>;
using KitType31 = KitGroundProfile<31, ground_kit::nga::GroundCustodyKind::NativeGroundCustody, 0x439, true>;
using KitType33 = KitGroundProfile<33, ground_kit::nga::GroundCustodyKind::NoCustody, 0x31, true>;
using KitType38 = KitGroundProfile<38, ground_kit::nga::GroundCustodyKind::NoCustody, 0x39>;
using KitType40 = KitGroundProfile<40, ground_kit::nga::GroundCustodyKind::NativeGroundCustody, 0x39>;
using KitType53 = KitGroundProfile<53, ground_kit::nga::GroundCustodyKind::CaptureCustody, 0x39>;
using KitType56 = KitGroundProfile<56, ground_kit::nga::GroundCustodyKind::NoCustody, 0x39>;
using KitType107 = KitGroundProfile<107, ground_kit::nga::GroundCustodyKind::TurretCustody, 0x8039>;

}  // namespace testkit
