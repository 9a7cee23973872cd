#include "qel_game/families/common/native_actor_surface_contact.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qel_game::native_actor_surface_contact::native_actor_surface_contact_test {

using Kind = NativeActorSurfaceContactOutcome::Kind;

constexpr std::uint32_t kId = 31;
constexpr std::uint16_t kModel = 1;         // radius 100
constexpr std::uint16_t kDyingModel = 2;    // radius 120
constexpr std::uint16_t kFlatModel = 3;     // radius 0
constexpr std::uint16_t kUnknownModel = 90;  // not in the cache

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }

resource_cache::ResourceCache cache_with_models() {
  level::LevelState overlay;
  overlay.name = "models";
  overlay.system_id = 2;  // global models from 0
  overlay.models.emplace();
  overlay.models->entries.resize(4);
  const std::uint16_t radii[] = {0, 100, 120, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    overlay.models->entries[i].index = i;
    overlay.models->entries[i].collision_radius = radii[i];
  }
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(preload));
}

struct ChecksDouble final : NativeSurfaceFamilyChecks {
  bool allocation = true;
  bool metadata = true;
  mutable std::vector<NativeSurfaceProfile> asked;
  bool allocation_authenticates(NativeSurfaceProfile profile, const entity::EntityManager&,
                                std::uint32_t) const override {
    asked.push_back(profile);
    return allocation;
  }
  bool metadata_authenticates(NativeSurfaceProfile, const entity::EntityTypeRuntimeMetadata&) const override {
    return metadata;
  }
};

// A dying type-17 actor that passes every gate.
entity::Entity ready_actor(std::uint32_t type = 17) {
  entity::Entity e;
  e.id = kId;
  e.entity_type = type;
  e.state_flags = {bit(15) | bit(16), 0xFFFFFFFFu};
  e.model_slots = {kModel, kDyingModel, kModel, kDyingModel};
  return e;
}

struct GateCase {
  const char* name;
  std::function<void(entity::Entity&)> change;
  Kind kind;
  std::string_view text;  // of a block
};

void forget(entity::Entity& e, std::uint32_t bits) { e.state_flags.known_mask &= ~bits; e.state_flags.value &= ~bits; }
void set(entity::Entity& e, std::uint32_t bits) { e.state_flags.value |= bits; }
void clear(entity::Entity& e, std::uint32_t bits) { e.state_flags.value &= ~bits; }

const GateCase kGateCases[] = {
    {"type 19, nothing known", [](entity::Entity& e) { e.entity_type = 19; e.state_flags = {0, 0}; }, Kind::Ineligible, {}},
    {"not live", [](entity::Entity& e) { e.live = 0; }, Kind::Ineligible, {}},
    {"bit 15 unknown", [](entity::Entity& e) { forget(e, bit(15)); }, Kind::Blocked, "contact state"},
    {"bit 15 clear", [](entity::Entity& e) { clear(e, bit(15)); }, Kind::Ineligible, {}},
    {"bit 12 unknown", [](entity::Entity& e) { forget(e, bit(12)); }, Kind::Blocked, "contact state"},
    {"bit 12 set", [](entity::Entity& e) { set(e, bit(12)); }, Kind::Ineligible, {}},
    {"scan gate unresolved", [](entity::Entity& e) { e.subject_scan_gate = {}; }, Kind::Blocked, "subject +70"},
    {"scan gate closed", [](entity::Entity& e) { e.subject_scan_gate = entity::RetailRuntimeValue<std::uint32_t>::known(5); },
     Kind::Ineligible, {}},
    {"bit 13 unknown", [](entity::Entity& e) { forget(e, bit(13)); }, Kind::Blocked, "contact state"},
    {"bit 14 unknown", [](entity::Entity& e) { forget(e, bit(14)); }, Kind::Blocked, "contact state"},
    {"no model in the slot", [](entity::Entity& e) { e.model_slots[0].reset(); }, Kind::Blocked, "entry model"},
    {"model the cache lacks", [](entity::Entity& e) { e.model_slots[0] = kUnknownModel; }, Kind::Blocked, "entry model"},
    {"model of radius 0", [](entity::Entity& e) { e.model_slots[0] = kFlatModel; }, Kind::Ineligible, {}},
    {"dying: slot 1 is read", [](entity::Entity& e) { set(e, bit(14)); e.model_slots[0].reset(); e.model_slots[1] = kFlatModel; },
     Kind::Ineligible, {}},
    {"infected: slot 2 is read", [](entity::Entity& e) { set(e, bit(13)); e.model_slots[2] = kUnknownModel; },
     Kind::Blocked, "entry model"},
    {"bit 27 unknown", [](entity::Entity& e) { forget(e, bit(27)); }, Kind::Blocked, "contact state"},
    {"bit 31 unknown", [](entity::Entity& e) { forget(e, bit(31)); }, Kind::Blocked, "contact state"},
    {"fixed response", [](entity::Entity& e) { set(e, bit(27)); }, Kind::Ineligible, {}},
    {"owned by a peer", [](entity::Entity& e) { set(e, bit(31)); }, Kind::Ineligible, {}},
    {"bit 16 unknown", [](entity::Entity& e) { forget(e, bit(16)); }, Kind::Blocked, "contact state"},
    {"bit 16 clear", [](entity::Entity& e) { clear(e, bit(16)); }, Kind::Ineligible, {}},
    {"every gate passed", [](entity::Entity&) {}, Kind::Blocked, "current completed contact owner"},
};

TEST(NativeActorSurfaceContact, GatesAnswerInTheirOrder) {
  const resource_cache::ResourceCache cache = cache_with_models();
  const ChecksDouble checks;
  for (const GateCase& c : kGateCases) {
    entity::EntityManager store;
    store.type_metadata.resize(130);
    entity::Entity e = ready_actor();
    c.change(e);
    store.append_live_entity(e);
    const auto outcome = resolve_native_actor_surface_contact_with_playing({store, cache, checks}, kId);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    if (c.kind == Kind::Blocked) {
      EXPECT_EQ(outcome.reason.kind, NativeActorSurfaceContactBlockKind::Runtime) << c.name;
      EXPECT_EQ(outcome.reason.text, c.text) << c.name;
      EXPECT_FALSE(outcome.committed_prefix) << c.name;
    }
  }
}

TEST(NativeActorSurfaceContact, MissingActorBlocksOnItsAllocation) {
  const resource_cache::ResourceCache cache = cache_with_models();
  const ChecksDouble checks;
  entity::EntityManager store;
  EXPECT_EQ(resolve_native_actor_surface_contact_with_playing({store, cache, checks}, kId).debug(),
            "Blocked { reason: Runtime(\"allocation\"), committed_prefix: false }");
}

TEST(NativeActorSurfaceContact, ProfileGateNamesTheFailedFamilyCheck) {
  const resource_cache::ResourceCache cache = cache_with_models();
  struct Case {
    const char* name;
    bool allocation, metadata;
    std::size_t metadata_rows;
    std::string_view text;
  };
  const Case cases[] = {
      {"allocation refused", false, true, 130, "native surface allocation"},
      {"metadata refused", true, false, 130, "native surface metadata"},
      {"no metadata row for the type", true, true, 77, "native surface metadata"},
  };
  for (const Case& c : cases) {
    ChecksDouble checks;
    checks.allocation = c.allocation;
    checks.metadata = c.metadata;
    entity::EntityManager store;
    store.type_metadata.resize(c.metadata_rows);
    store.append_live_entity(ready_actor(77));
    const auto outcome = resolve_native_actor_surface_contact_with_playing({store, cache, checks}, kId);
    EXPECT_EQ(outcome.kind, Kind::Blocked) << c.name;
    EXPECT_EQ(outcome.reason.text, c.text) << c.name;
    ASSERT_EQ(checks.asked.size(), 1u) << c.name;
    EXPECT_EQ(checks.asked[0], (NativeSurfaceProfile{9, 1})) << c.name;
  }
}

TEST(NativeActorSurfaceContact, ProfilesNameTheirTypes) {
  struct Case {
    std::uint32_t type;
    std::optional<NativeSurfaceProfile> profile;
  };
  const Case cases[] = {{16, {{0, 0}}}, {26, {{1, 0}}}, {17, {{2, 0}}}, {58, {{3, 0}}}, {30, {{4, 0}}},
                        {33, {{5, 0}}}, {122, {{6, 0}}}, {18, {{7, 0}}}, {28, {{8, 0}}}, {76, {{9, 0}}},
                        {77, {{9, 1}}}, {3, {{10, 0}}},  {27, {{10, 1}}}, {19, std::nullopt}, {10, std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(NativeSurfaceProfile::of_type(c.type), c.profile) << c.type;
    if (c.profile) {
      EXPECT_EQ(c.profile->entity_type(), c.type);
    }
  }
}

TEST(NativeActorSurfaceContact, FamiliesNotBuiltRefuseTheBoulder) {
  const resource_cache::ResourceCache cache = cache_with_models();
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable no_families;
  const FamilyTableSurfaceChecks checks(no_families);
  entity::EntityManager store;
  store.type_metadata.resize(130);
  store.append_live_entity(ready_actor(3));
  EXPECT_EQ(resolve_native_actor_surface_contact_with_playing({store, cache, checks}, kId).debug(),
            "Blocked { reason: Runtime(\"native surface allocation\"), committed_prefix: false }");
}

}  // namespace qel_game::native_actor_surface_contact::native_actor_surface_contact_test
