/*
 * Tests the gates one by one with stub checks, then the contact itself on flat ground. ready_actor
 * builds an actor that passes the entry gates, and each table row spoils one thing, so the
 * expected text points at a single gate. With ChecksDouble and no world the resolver gets as far
 * as the owner's gate; DyingOnTheGround with GrantingChecks goes on to the hooks and the contact.
 * Two tests use FamilyTableSurfaceChecks instead, one with records from the sample worlds and one
 * with an empty family table.
 */
#include "qel_game/families/common/native_actor_surface_contact.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "qel_game/data/session.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/main/loading/entity_store.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "testkit/collision_program_writer.hpp"
#include "testkit/doubles/death_publishers.hpp"
#include "testkit/doubles/player_hit.hpp"
#include "testkit/sample_installation.hpp"
#include "testkit/terrain_grid.hpp"

namespace qel_game::native_actor_surface_contact::native_actor_surface_contact_test {

using Kind = NativeActorSurfaceContactOutcome::Kind;

constexpr std::uint32_t kId = 31;
// These radii hold for cache_with_models. sphere_overlay puts a sphere of radius 200 under the
// same id 1.
constexpr std::uint16_t kModel = 1;         // radius 100
constexpr std::uint16_t kDyingModel = 2;    // radius 120
constexpr std::uint16_t kFlatModel = 3;     // radius 0
// Past the four entries of cache_with_models, so looking it up gives no model and the gate answers
// "entry model".
constexpr std::uint16_t kUnknownModel = 90;  // not in the cache

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }

resource_cache::ResourceCache cache_with_models() {
  level::LevelState overlay;
  overlay.name = "models";
  overlay.system_id = 2;  // global models from 0
  overlay.models.emplace();
  overlay.models->entries.resize(4);
  // The position in this list is the model id, so kModel, kDyingModel and kFlatModel must match
  // it: id 2 has radius 120. Id 0 is a second model of radius 0.
  const std::uint16_t radii[] = {0, 100, 120, 0};
  for (std::size_t i = 0; i < 4; ++i) {
    overlay.models->entries[i].index = i;
    overlay.models->entries[i].collision_radius = radii[i];
  }
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(overlay));
  return resource_cache::ResourceCache(std::move(preload));
}

// Both family checks pass until a test turns one off. The owner's grant is not overridden, but the
// tests using this double give no world, so the resolver stops before asking for it.
struct ChecksDouble final : NativeSurfaceFamilyChecks {
  bool allocation = true;
  bool metadata = true;
  // Mutable because the check that records into it is const.
  mutable std::vector<NativeSurfaceProfile> asked;
  bool allocation_authenticates(NativeSurfaceProfile profile, const entity::EntityManager&,
                                std::uint32_t) const override {
    // Recorded before answering, so a refused allocation is counted as well.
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
  // The mask makes every bit known and the value is 0x18000: bits 15 and 16 are on as the gates
  // demand, and bits 12, 13, 14, 27 and 31 are known to be off. A case can then spoil one bit
  // without touching the rest.
  e.state_flags = {bit(15) | bit(16), 0xFFFFFFFFu};
  // With bits 13 and 14 off the gates read slot 0, radius 100. Slots 1 and 3, the ones read when
  // bit 14 is on, hold the other model.
  e.model_slots = {kModel, kDyingModel, kModel, kDyingModel};
  return e;
}

struct GateCase {
  const char* name;
  std::function<void(entity::Entity&)> change;
  Kind kind;
  std::string_view text;  // of a block
};

// Clears the value along with the mask, so an unknown bit leaves no stale value behind.
void forget(entity::Entity& e, std::uint32_t bits) { e.state_flags.known_mask &= ~bits; e.state_flags.value &= ~bits; }
// Leaves the known mask alone; the bit counts as known because ready_actor starts with a full
// mask.
void set(entity::Entity& e, std::uint32_t bits) { e.state_flags.value |= bits; }
void clear(entity::Entity& e, std::uint32_t bits) { e.state_flags.value &= ~bits; }

// The rows follow the order of the gates. In the two slot rows a wrong slot would show: with bit
// 14 set, slot 0 is empty and would block, while slot 1 has radius 0 and is Ineligible; with bit
// 13 set, slot 0 would pass, while slot 2 blocks. The last row changes nothing and reaches the
// owner's gate, which refuses because the context has no world.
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
    // A fresh store and actor for each row, so one row's change can't reach the next.
    entity::EntityManager store;
    // Enough rows for type 17, so the last case gets past the metadata bound.
    store.type_metadata.resize(130);
    entity::Entity e = ready_actor();
    c.change(e);
    store.append_live_entity(e);
    const auto outcome = resolve_native_actor_surface_contact_with_playing({store, cache, checks}, kId);
    EXPECT_EQ(outcome.kind, c.kind) << c.name;
    // An Ineligible outcome carries no reason, so the text is compared for blocks alone.
    if (c.kind == Kind::Blocked) {
      EXPECT_EQ(outcome.reason.kind, NativeActorSurfaceContactBlockKind::Runtime) << c.name;
      EXPECT_EQ(outcome.reason.text, c.text) << c.name;
      EXPECT_FALSE(outcome.committed_prefix) << c.name;
    }
  }
}

// An empty store must block as "allocation" before any family check is asked. The profile gate's
// own text is "native surface allocation", so the two failures stay distinguishable.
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
  // In the last row the double accepts the metadata, so the refusal can come from the bound alone:
  // 77 rows end at index 76, one short of type 77.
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
    // Exactly one question, also when the answer is a refusal, and with the variant in it: type 77
    // must arrive as {9, 1}, not as type 76's {9, 0}.
    ASSERT_EQ(checks.asked.size(), 1u) << c.name;
    EXPECT_EQ(checks.asked[0], (NativeSurfaceProfile{9, 1})) << c.name;
  }
}

TEST(NativeActorSurfaceContact, ProfilesNameTheirTypes) {
  struct Case {
    std::uint32_t type;
    std::optional<NativeSurfaceProfile> profile;
  };
  // Checks the mapping in both directions for each served type. Type 10 is unserved although 10 is
  // a profile number, so a lookup that mixed up the two columns would fail here.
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

// The sample's worlds carry each surface family's type record as its family
// states it: a dying body of each profile passes the metadata check with the
// record its world plays, and the check refuses every other profile's record
// and an empty one (a profile answering with another family's check, or
// with none, would stop that family's dying bodies every frame).
TEST(NativeActorSurfaceContact, EachProfileKnowsItsOwnFamilysRecord) {
  struct Row {
    std::uint32_t type;
    std::uint32_t level;  // a sample world that holds actors of the type
  };
  const Row rows[] = {{16, 13}, {26, 38}, {17, 13}, {58, 37},  {30, 13}, {33, 13}, {122, 31},
                      {18, 13}, {28, 13}, {76, 31}, {77, 31}, {3, 42}, {27, 42}};
  auto session = session::GameSession::init(testkit::sample_installation(QEL_SAMPLE_TOOL));
  ASSERT_TRUE(session) << session.error().to_string();
  ASSERT_TRUE(session->load_auxiliary_ovl(3, 1));
  std::map<std::uint32_t, std::vector<entity::EntityTypeRuntimeMetadata>> records;
  for (const Row& row : rows) {
    // Several types share a level, and each level is loaded once.
    if (records.contains(row.level)) continue;
    ASSERT_TRUE(session->load_level_by_id(row.level, 1)) << row.level;
    // The records are kept per level in vectors of their own, because the next load works on the
    // same session and its cache.
    records[row.level] = loading::type_metadata(session->cache(), session->cache().global_entity_model_table());
  }
  // Uses at for both lookups, so a missing level or a type beyond the metadata throws instead of
  // reading outside the data.
  const auto record_of = [&](const Row& row) -> const entity::EntityTypeRuntimeMetadata& {
    return records.at(row.level).at(row.type);
  };
  // The metadata check doesn't consult the family table; the constructor needs one all the same.
  const FamilyTableSurfaceChecks checks(specialized_actor_task_production::shipped_family_table());
  for (const Row& row : rows) {
    const auto profile = NativeSurfaceProfile::of_type(row.type);
    ASSERT_TRUE(profile) << row.type;
    EXPECT_TRUE(checks.metadata_authenticates(*profile, record_of(row))) << "type " << row.type;
    EXPECT_FALSE(checks.metadata_authenticates(*profile, entity::EntityTypeRuntimeMetadata{})) << "type " << row.type;
    // Each of the 13 types is tried with the 12 other records, 156 refusals in all. The pairs 76
    // and 77, and 3 and 27, differ in the variant alone, so they prove that the variant reaches
    // the family's check.
    for (const Row& other : rows) {
      if (other.type == row.type) continue;
      EXPECT_FALSE(checks.metadata_authenticates(*profile, record_of(other)))
          << "type " << row.type << " with the record of type " << other.type;
    }
  }
}

TEST(NativeActorSurfaceContact, FamiliesNotBuiltRefuseTheBoulder) {
  const resource_cache::ResourceCache cache = cache_with_models();
  // The checks keep a reference to this table, so it has to outlive them.
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable no_families;
  const FamilyTableSurfaceChecks checks(no_families);
  entity::EntityManager store;
  store.type_metadata.resize(130);
  // Type 3 has profile 10, whose family the empty table can't find. The actor passes the entry
  // gates, so the block comes from the allocation check and not from its state.
  store.append_live_entity(ready_actor(3));
  EXPECT_EQ(resolve_native_actor_surface_contact_with_playing({store, cache, checks}, kId).debug(),
            "Blocked { reason: Runtime(\"native surface allocation\"), committed_prefix: false }");
}


// ---- Past the owner's gate: the hooks, the world and the contact itself ----

constexpr std::uint32_t kGroundSeen = bit(23);
// Must equal CLASS12_DYING_DESCRIPTOR, which the tests can't name because it sits in the source
// file's unnamed namespace.
constexpr std::uint32_t kClass12Dying = 0x4C7ED0;

entity_behavior::BehaviorStyle style_at(std::uint32_t frame_address) {
  entity_behavior::BehaviorStyle style;
  style.class_id = 12;
  style.frame_address = frame_address;
  return style;
}

// Packs x into bits 0 to 15, y into 16 to 31 and z into 32 to 47. y is made unsigned first, since
// a negative one would otherwise be sign-extended over z. packed_at(0x4000, 100, 0x4000) is
// 0x400000644000.
std::uint64_t packed_at(std::uint16_t x, std::int16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(y)} << 16 | std::uint64_t{z} << 32;
}

// Model 1 is a collision sphere of radius 200; entity types 0 to 29 have records.
std::vector<level::LevelState> sphere_overlay() {
  level::LevelState overlay;
  overlay.system_id = 2;
  overlay.models.emplace();
  overlay.models->entries.resize(2);
  overlay.models->entries[kModel] =
      testkit::collision_model(testkit::CollisionProgramWriter().sphere(200, testkit::slot_id(0)).end().bytes(),
                               {testkit::slots::point(0, 0, 0)}, 200);
  for (std::size_t i = 0; i < 2; ++i) overlay.models->entries[i].index = i;
  overlay.collision.emplace();
  // Types 17 and 3 fall inside these 30 entries and type 77 outside, which is what makes the "no
  // type record" row block.
  for (std::size_t i = 0; i < 30; ++i) {
    qel_formats::collision::CollisionEntry e;
    e.index = i;
    overlay.collision->entries.push_back(e);
  }
  std::vector<level::LevelState> preload;
  preload.push_back(std::move(overlay));
  return preload;
}

// Passes everything by default, and a test changes one answer at a time. An empty boulder_refusal
// means that the boulder's hooks let the contact go on.
struct GrantingChecks final : NativeSurfaceFamilyChecks {
  bool grants = true;
  bool adopts = true;
  std::optional<std::string_view> boulder_refusal;
  bool allocation_authenticates(NativeSurfaceProfile, const entity::EntityManager&, std::uint32_t) const override {
    return true;
  }
  bool metadata_authenticates(NativeSurfaceProfile, const entity::EntityTypeRuntimeMetadata&) const override {
    return true;
  }
  bool owner_grants_change(specialized_actor_task_production::SpecializedActorTaskScheduler&,
                           const entity::EntityManager&, std::uint32_t) const override {
    return grants;
  }
  std::optional<std::string_view> rolling_boulder_hooks(const entity::EntityManager&, std::uint32_t) const override {
    return boulder_refusal;
  }
  bool common_dying_adopts(const entity::EntityManager&, std::uint32_t) const override { return adopts; }
};

// A dying type-17 actor under its class-12 style, 100 raw units above flat
// ground at height 0 (its sphere 100 units into it), moving at `speed`.
struct DyingOnTheGround {
  resource_cache::ResourceCache cache{sphere_overlay()};
  entity::EntityManager store;
  world_fx::WorldFx fx;
  specialized_actor_task_production::SpecializedActorTaskScheduler scheduler;
  // Built from the store, cache, fx and scheduler above. Members are initialized in the order of
  // declaration, so it has to stay below them.
  flying_surface_contact::SurfaceContactWorld world{store, cache, fx,
                                                    testkit::refusing_death_publishers(),
                                                    scheduler, 100};
  GrantingChecks checks;

  explicit DyingOnTheGround(std::int16_t speed, std::uint32_t type = 17, bool with_level = true) {
    // Without the level the cache has no terrain, and the resolver stops at "terrain contact
    // environment".
    if (with_level) {
      level::LevelState level;
      level.terrain = testkit::terrain_grid(testkit::flat_terrain(0, 0));
      level.level_desc.emplace();
      cache.append_level(std::move(level));
    }
    store.type_metadata.resize(130);
    entity::Entity e = ready_actor(type);
    // Bit 14 is what hooks_gate takes as dying. It also moves the model choice from slot 0 to slot
    // 1.
    e.state_flags.value |= bit(14);
    // Off at the start, so that finding it on afterwards shows that the contact set it.
    e.state_flags.value &= ~kGroundSeen;
    // The same sphere in all four slots, so that the "not dying" row, which goes back to slot 0 by
    // clearing bit 14, still passes the model gate and reaches the hooks.
    e.model_slots = {kModel, kModel, kModel, kModel};
    entity_behavior::BehaviorContextRuntime context = testkit::audited_context(12);
    context.active_style.style = style_at(kClass12Dying);
    e.behavior_context = entity::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(context));
    e.body_basis = hover::HoverBasis::from_angle_words(0, 0, 0);
    e.mass = 100;
    // The speed goes into the y part alone, packed like a position: -4000 becomes 0xF060 in bits
    // 16 to 31, and the cast keeps its sign out of the bits above.
    e.set_motion_raw(packed_at(0x4000, 100, 0x4000), std::uint64_t{static_cast<std::uint16_t>(speed)} << 16);
    store.append_live_entity(e);
  }
  // Looks the actor up anew on each call, so a test reads its current state after resolve. The
  // constructor has added it, so the result isn't tested for null.
  entity::Entity& actor() { return *store.find_entity(kId); }
  NativeActorSurfaceContactOutcome resolve() {
    return resolve_native_actor_surface_contact_with_playing({store, cache, checks, &world}, kId);
  }
};

TEST(NativeActorSurfaceContact, HookAndWorldGatesAnswerBeforeAnyChange) {
  struct Case {
    const char* name;
    std::uint32_t type;
    bool with_level;
    std::function<void(DyingOnTheGround&)> change;
    std::string_view text;
  };
  // The rows follow the order of the gates past the entry checks: the owner's grant, the hooks,
  // the type record, the terrain and the physical basis. Type 77 needs no change of its own, since
  // it has a metadata row but no type record.
  const Case cases[] = {
      {"owner busy", 17, true, [](DyingOnTheGround& w) { w.checks.grants = false; },
       "current completed contact owner"},
      {"context unresolved", 17, true, [](DyingOnTheGround& w) { w.actor().behavior_context = {}; }, "current style"},
      {"not the class-12 dying style", 17, true,
       [](DyingOnTheGround& w) {
         // The first star gives the optional held as known, the second the context inside it. Only
         // the style is replaced, so the context stays resolved and the block comes from the frame
         // address.
         auto& context = **w.actor().behavior_context.known_value();
         context.active_style.style = style_at(0x4C7E88);
       },
       "Class12 null solid/water hooks"},
      {"not dying", 17, true, [](DyingOnTheGround& w) { clear(w.actor(), bit(14)); }, "Class12 null solid/water hooks"},
      {"common dying refuses the graph", 17, true, [](DyingOnTheGround& w) { w.checks.adopts = false; },
       "Class12 current graph"},
      {"boulder still rolling unadopted", 3, true,
       [](DyingOnTheGround& w) { w.checks.boulder_refusal = "Rolling Boulder current graph"; },
       "Rolling Boulder current graph"},
      {"no type record", 77, true, [](DyingOnTheGround&) {}, "type record"},
      {"no level", 17, false, [](DyingOnTheGround&) {}, "terrain contact environment"},
      {"physical basis", 17, true, [](DyingOnTheGround& w) { w.actor().physical_body_matrix = 1; }, "physical basis"},
  };
  for (const Case& c : cases) {
    // At -4000 a contact that does run moves the actor, as ABlockAfterTheMoveIsACommittedPrefix
    // shows. A gate that let the actor through would therefore show in the comparison below.
    DyingOnTheGround w(-4000, c.type, c.with_level);
    c.change(w);
    // A copy of the whole entity, so that a change to any compared field is caught, not just a
    // change of position.
    const entity::Entity before = w.actor();
    const auto outcome = w.resolve();
    EXPECT_EQ(outcome.kind, Kind::Blocked) << c.name;
    EXPECT_EQ(outcome.reason.text, c.text) << c.name;
    EXPECT_FALSE(outcome.committed_prefix) << c.name;
    EXPECT_EQ(w.actor(), before) << c.name;
  }
}

TEST(NativeActorSurfaceContact, ADyingActorIsPushedOutOfTheGround) {
  DyingOnTheGround w(500);  // moving away: no blow
  const auto outcome = w.resolve();
  ASSERT_EQ(outcome.kind, Kind::Applied) << outcome.debug();
  EXPECT_TRUE(outcome.solid_contact);
  EXPECT_EQ(outcome.collision_damage_raw, 0);
  EXPECT_FALSE(outcome.water_entry);
  // The shift and cast take y back out of the packed position. It started at 100 with a sphere of
  // radius 200 over ground at 0, so being pushed out means a larger y.
  EXPECT_GT(static_cast<std::int16_t>(w.actor().position_raw() >> 16), 100);
  EXPECT_EQ(w.actor().state_flags.value & kGroundSeen, kGroundSeen);
}

TEST(NativeActorSurfaceContact, ABlockAfterTheMoveIsACommittedPrefix) {
  // The blow's collision damage reaches checked damage, which finds the
  // actor's health unresolved: a damage block, after the move.
  DyingOnTheGround w(-4000);
  const auto outcome = w.resolve();
  ASSERT_EQ(outcome.kind, Kind::Blocked) << outcome.debug();
  // The failed damage comes back from the contact as an error, which the resolver maps to the
  // Damage kind.
  EXPECT_EQ(outcome.reason.kind, NativeActorSurfaceContactBlockKind::Damage) << outcome.debug();
  EXPECT_TRUE(outcome.committed_prefix);
  // The push out of the ground stays in place although the outcome is a block; this is the state
  // that committed_prefix reports to the caller.
  EXPECT_GT(static_cast<std::int16_t>(w.actor().position_raw() >> 16), 100);
}

}  // namespace qel_game::native_actor_surface_contact::native_actor_surface_contact_test
