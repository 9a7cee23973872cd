/*
 * Runs one actor id through a chain of gates and, once all have passed, hands the actor to
 * flying_surface_contact::resolve_surface_contact, which can move and damage it. The entity type
 * selects a profile, and the profile selects the allocation check, the metadata check and the hook
 * rule. The state word selects the model slot, and that model goes on to the contact. An actor
 * failing several conditions gets the earliest gate's answer, so moving a gate changes results. A
 * SurfaceCommit shared with the contact tells afterwards whether a failed contact had already
 * moved the actor.
 */
#include "qel_game/families/common/native_actor_surface_contact.hpp"

#include <fmt/format.h>

#include "qel_core/one_of.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/single_type_ground.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/native_type30/profile.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"
#include "qel_game/families/native_type76/profile.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"

namespace qel_game::native_actor_surface_contact {

namespace {

using specialized_actor_task_production::SpecializedActorTaskFamily;
using Outcome = NativeActorSurfaceContactOutcome;

// The table is read both ways: of_type goes from type to profile, entity_type from profile back to
// type. Both scans stop at the first match, so no type and no profile pair may occur twice.
struct ProfileRow {
  std::uint32_t entity_type;
  NativeSurfaceProfile profile;
};
// The profile number is also the index into SURFACE_FAMILIES and the case label in
// metadata_authenticates, so a new number needs an entry in all three. Types 76 and 77 share
// profile 9, and types 3 and 27 share profile 10; the variant alone keeps them apart.
constexpr ProfileRow SURFACE_PROFILES[] = {
    {16, {0, 0}}, {26, {1, 0}}, {17, {2, 0}}, {58, {3, 0}}, {30, {4, 0}}, {33, {5, 0}}, {122, {6, 0}},
    {18, {7, 0}}, {28, {8, 0}}, {76, {9, 0}}, {77, {9, 1}}, {3, {10, 0}},  {27, {10, 1}},
};

// The scheduler family whose owners run each profile's actors.
constexpr SpecializedActorTaskFamily SURFACE_FAMILIES[] = {
    SpecializedActorTaskFamily::Intro2Type16,       SpecializedActorTaskFamily::Intro2Type26,
    SpecializedActorTaskFamily::Intro2Type17,       SpecializedActorTaskFamily::Intro2Type58,
    SpecializedActorTaskFamily::NativeType30,       SpecializedActorTaskFamily::NativeType30,
    SpecializedActorTaskFamily::NativeType122,      SpecializedActorTaskFamily::NativeType18,
    SpecializedActorTaskFamily::NativeType28,       SpecializedActorTaskFamily::NativeType76Family,
    SpecializedActorTaskFamily::RollingBoulder,
};

// The shifted 1 is unsigned so that bit(31), 0x80000000, is well defined. n must stay below 32.
constexpr std::uint32_t bit(unsigned n) { return 1u << n; }

constexpr std::uint8_t TYPE26_PROFILE = 1;
constexpr std::uint8_t TYPE17_PROFILE = 2;
// Covers both boulder types, 3 and 27, so hooks_gate can tell a boulder from the dying actors by
// this number without looking at the variant.
constexpr std::uint8_t ROLLING_BOULDER_PROFILE = 10;
// hooks_gate compares the active style's frame address with this value, so an actor under any
// other style is refused even when its dying bit is on.
constexpr std::uint32_t CLASS12_DYING_DESCRIPTOR = 0x4C7ED0;
constexpr std::uint32_t SURFACE_CONTACT_ATTACKER = 0xFFFFFFFE;

// The dying ground actors' part of the contact: no hooks; the type records
// carry no cue words, so both cues are 0; the collision damage is plain
// checked damage, whose death is the common dying.
class NativeActorSteps final : public flying_surface_contact::SurfaceSteps {
 public:
  std::optional<std::uint16_t> solid_cue() const override { return 0; }
  // An empty result means the damage went through; a text means it failed. The text keeps just the
  // number of the phase that failed, as in "phase 2".
  std::optional<std::string> collision_damage(flying_surface_contact::SurfaceContactWorld& world,
                                              std::uint32_t entity_id, std::int32_t amount,
                                              flying_surface_contact::SurfaceCommit&) override {
    namespace lacd = live_actor_checked_damage;
    lacd::LiveActorDamageRequest request{.packet = damage::DamagePacket{{1, 0}, {amount, 0}},
                                         .source_id = SURFACE_CONTACT_ATTACKER,
                                         .target_id = entity_id};
    // The continuation sits on this stack frame and borrows the world's publishers, so it serves
    // this one call and must not be kept.
    death_continuations::CommonDyingContinuation continuation;
    continuation.publishers = &world.publishers;
    continuation.target_id = entity_id;
    const auto result = lacd::apply_live_actor_checked_damage(world.store, world.fx, request, continuation);
    if (result) return std::nullopt;
    return fmt::format("phase {}", static_cast<unsigned>(result.error().phase));
  }
};

// Gate 7: the actor's hooks and its current owner graph.
std::optional<std::string_view> hooks_gate(NativeSurfaceProfile profile, const entity::Entity& e,
                                           const entity::EntityManager& store,
                                           const NativeSurfaceFamilyChecks& checks) {
  // Boulders leave here before the behavior context is read, and their checker's empty answer is
  // passed on as a pass.
  if (profile.profile == ROLLING_BOULDER_PROFILE) return checks.rolling_boulder_hooks(store, e.id);
  // Absence has two levels. An unresolved context gives a null pointer here and blocks as "current
  // style"; a context known to be empty leaves active null below and blocks on the hooks text
  // instead.
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr) return "current style";
  const entity_behavior::BehaviorStyle* active = *context ? (*context)->active_style.audited() : nullptr;
  // The known mask is applied too, so an unknown bit 14 counts as not dying. Actors coming through
  // the resolver have had this bit proved known by the entry gates.
  const bool dying = (e.state_flags.value & e.state_flags.known_mask & bit(14)) != 0;
  if (active == nullptr || active->frame_address != CLASS12_DYING_DESCRIPTOR || !dying) {
    return "Class12 null solid/water hooks";
  }
  // Adoption is asked last, once the style and the dying bit agree that this is a common dying.
  if (!checks.common_dying_adopts(store, e.id)) return "Class12 current graph";
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> NativeSurfaceFamilyChecks::rolling_boulder_hooks(const entity::EntityManager& store,
                                                                                 std::uint32_t entity_id) const {
  // A finished terminal hit passes whatever the boulder's current style is, so it has to be tested
  // before the Rolling requirement below, which could refuse it.
  if (class49_death::finished_terminal_hit_authenticates(store, entity_id)) return std::nullopt;
  // A boulder meets the ground only while it rolls, and only while its owner adopts it.
  const entity::Entity* e = store.find_entity(entity_id);
  // A missing entity is turned into a failed style lookup, so it ends in the same refusal as a
  // boulder whose style can't be read.
  const auto style = e != nullptr ? rolling_boulder::current_style(*e) : std::unexpected(rolling_boulder::RollingBoulderBlock{});
  if (!style || *style != rolling_boulder::RollingBoulderStyle::Rolling) return "Rolling Boulder null solid/water hooks";
  if (!rolling_boulder::adopt(store, entity_id)) return "Rolling Boulder current graph";
  return std::nullopt;
}

// The type 76 and boulder checks also get the variant, so type 77, profile {9, 1}, is tested as
// variant 1 and not against type 76's record. A profile number outside the table is refused by the
// default.
bool FamilyTableSurfaceChecks::metadata_authenticates(NativeSurfaceProfile profile,
                                                      const entity::EntityTypeRuntimeMetadata& metadata) const {
  // A dying body meets the ground here only while its type's record is still
  // the one its own family checks every frame; each family keeps that check.
  switch (profile.profile) {
    case 0: return intro2_type16::native::authenticate_metadata(false, metadata).has_value();
    case TYPE26_PROFILE: return single_type_ground::authenticate_metadata_of(26, metadata).has_value();
    case TYPE17_PROFILE:
      // This family answers with a status value, not an expected, hence the comparison in place of
      // has_value.
      return intro2_type17::native::authenticate_metadata(metadata) == intro2_type17::native::METADATA_ACCEPTED;
    case 3: return intro2_type58::native::authenticate_metadata(metadata).has_value();
    case 4: return native_type30::authenticate_metadata(metadata).has_value();
    case 5: return native_type30::authenticate_type33_metadata(metadata).has_value();
    case 6: return single_type_ground::authenticate_metadata_of(122, metadata).has_value();
    case 7: return single_type_ground::authenticate_metadata_of(18, metadata).has_value();
    case 8: return single_type_ground::authenticate_metadata_of(28, metadata).has_value();
    case 9: return native_type76::authenticate_metadata(profile.variant, metadata).has_value();
    case ROLLING_BOULDER_PROFILE: return rolling_boulder::authenticate_metadata(profile.variant, metadata).has_value();
    default: return false;
  }
}

// The scheduler comes in non-const, so treat this as a call that may change its owners. The
// resolver asks once per contact, after the entry and profile gates have let the actor through.
bool NativeSurfaceFamilyChecks::owner_grants_change(
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, const entity::EntityManager& store,
    std::uint32_t entity_id) const {
  return specialized_actor_task_production::prepare_intro2_radial_actor_mutation(scheduler.owners, store, entity_id);
}

// The reason for a failed adoption is dropped; hooks_gate puts its own text in its place.
bool NativeSurfaceFamilyChecks::common_dying_adopts(const entity::EntityManager& store,
                                                    std::uint32_t entity_id) const {
  return intro2_common_dying::adopt(store, entity_id).has_value();
}

// An empty result makes the resolver answer Ineligible, not Blocked: type 19, for example, is
// simply not served.
std::optional<NativeSurfaceProfile> NativeSurfaceProfile::of_type(std::uint32_t entity_type) {
  for (const ProfileRow& row : SURFACE_PROFILES) {
    if (row.entity_type == entity_type) return row.profile;
  }
  return std::nullopt;
}

// Compares profile and variant together, so {9, 0} gives 76 and {9, 1} gives 77. A pair the table
// lacks gives 0, which is none of its types.
std::uint32_t NativeSurfaceProfile::entity_type() const {
  for (const ProfileRow& row : SURFACE_PROFILES) {
    if (row.profile == *this) return row.entity_type;
  }
  return 0;
}

bool FamilyTableSurfaceChecks::allocation_authenticates(NativeSurfaceProfile profile,
                                                        const entity::EntityManager& store,
                                                        std::uint32_t entity_id) const {
  const entity::Entity* e = store.find_entity(entity_id);
  // The range test protects the SURFACE_FAMILIES index below, since a profile can be built with
  // any 8-bit number.
  if (e == nullptr || profile.profile >= std::size(SURFACE_FAMILIES)) return false;
  // Types 30 and 33 share one family, so its allocation checks can't be relied on to tell them
  // apart. The extra type comparison keeps a type 33 actor from passing as profile 4.
  if (profile.profile == 4 || profile.profile == 5) {
    return native_type30::manager_allocation_authenticates(store, entity_id) &&
           native_type30::allocation_authenticates(*e) && e->entity_type == profile.entity_type();
  }
  // A family absent from the table refuses the actor, so a table without the profile's family
  // blocks the contact.
  const auto* family = families_.find(SURFACE_FAMILIES[profile.profile]);
  return family != nullptr && family->manager_allocation_authenticates(store, *e);
}

std::optional<NativeActorSurfaceContactBlock> authenticate(NativeSurfaceProfile profile,
                                                           const entity::EntityManager& store,
                                                           std::uint32_t entity_id,
                                                           const NativeSurfaceFamilyChecks& checks) {
  using K = NativeActorSurfaceContactBlockKind;
  // The families' own refusals are not carried: the two texts say which check failed.
  if (!checks.allocation_authenticates(profile, store, entity_id)) {
    return NativeActorSurfaceContactBlock{K::Runtime, "native surface allocation", {}};
  }
  const std::uint32_t type = profile.entity_type();
  // The size test must come first, as the metadata may have fewer rows than the type needs: with
  // 77 rows the last index is 76, and type 77 blocks here without the family being asked.
  if (type >= store.type_metadata.size() || !checks.metadata_authenticates(profile, store.type_metadata[type])) {
    return NativeActorSurfaceContactBlock{K::Runtime, "native surface metadata", {}};
  }
  return std::nullopt;
}

SurfaceEntryGate surface_entry_gates(const entity::Entity& e, const resource_cache::ResourceCache& cache,
                                     bool surface_only) {
  return surface_entry_gates(e, cache, e.subject_scan_gate, surface_only);
}

// Each bit is tested for being known just before its value is used, so an early Ineligible wins
// over a later unknown. With bit 15 known clear and bit 12 unknown the answer is Ineligible; with
// bit 15 set it is a "contact state" block.
SurfaceEntryGate surface_entry_gates(const entity::Entity& e, const resource_cache::ResourceCache& cache,
                                     const entity::RetailRuntimeValue<std::uint32_t>& contact_gate,
                                     bool surface_only) {
  using K = SurfaceEntryGate::Kind;
  const std::uint32_t known = e.state_flags.known_mask;
  const std::uint32_t value = e.state_flags.value;
  const auto known_all = [&](std::uint32_t bits) { return (known & bits) == bits; };
  const SurfaceEntryGate state_unknown{K::Blocked, "contact state"};
  if (!known_all(bit(15))) return state_unknown;
  if ((value & bit(15)) == 0) return {K::Ineligible};
  if (!known_all(bit(12))) return state_unknown;
  if ((value & bit(12)) != 0) return {K::Ineligible};
  const std::uint32_t* gate = contact_gate.known_value();
  if (gate == nullptr) return {K::Blocked, "subject +70"};
  if (*gate != 0) return {K::Ineligible};
  // Both bits go into the slot number, so both must be known before a model can be chosen.
  if (!known_all(bit(13) | bit(14))) return state_unknown;

  // Bit 13 counts 2 and bit 14 counts 1, so the slot is 0 to 3. A value with bit 14 alone gives 0
  // * 2 + 1 = 1; with bit 13 alone it gives 2, and with both 3.
  const std::size_t slot = ((value >> 13) & 1) * 2 + ((value >> 14) & 1);
  const auto& model_id = e.model_slots[slot];
  // An empty slot and an id the cache lacks both end as a null model and share one block text.
  const auto* model = model_id ? cache.global_model(*model_id) : nullptr;
  if (model == nullptr) return {K::Blocked, "entry model"};
  if (model->collision_radius == 0) return {K::Ineligible};

  // Tested after the model, so an actor with bit 27 set and no model blocks on "entry model" and
  // is not Ineligible.
  if (!known_all(bit(27) | bit(31))) return state_unknown;
  if ((value & (bit(27) | bit(31))) != 0) return {K::Ineligible};
  if (!known_all(bit(16))) return state_unknown;
  const bool surface = (value & bit(16)) != 0;
  if (!surface && surface_only) return {K::Ineligible};
  return {K::Pass, {}, *model_id, surface};
}

// The probe test searches the program's output for the start of the Applied form, so its wording
// and the place of solid_contact matter outside this function.
std::string NativeActorSurfaceContactOutcome::debug() const {
  switch (kind) {
    case Kind::Ineligible: return "Ineligible";
    case Kind::Applied:
      return fmt::format("Applied {{ solid_contact: {}, collision_damage_raw: {}, water_entry: {} }}", solid_contact,
                         collision_damage_raw, water_entry);
    case Kind::Blocked: break;
  }
  std::string why;
  switch (reason.kind) {
    case NativeActorSurfaceContactBlockKind::Runtime: why = fmt::format("Runtime(\"{}\")", reason.text); break;
    case NativeActorSurfaceContactBlockKind::Collision: why = fmt::format("Collision({})", reason.error); break;
    case NativeActorSurfaceContactBlockKind::Damage: why = fmt::format("Damage({})", reason.error); break;
  }
  return fmt::format("Blocked {{ reason: {}, committed_prefix: {} }}", why, committed_prefix);
}

NativeActorSurfaceContactOutcome resolve_native_actor_surface_contact_with_playing(
    const NativeActorSurfaceContactContext& context, std::uint32_t entity_id) {
  // This pointer is for the gates. It isn't read again once the contact has started, because the
  // contact may change the entity behind it.
  const entity::Entity* e = context.store.find_entity(entity_id);
  if (e == nullptr) return Outcome::blocked("allocation");
  const auto profile = NativeSurfaceProfile::of_type(e->entity_type);
  // Stands before the entry gates so that an unserved or non-live actor with an unknown state word
  // is Ineligible and doesn't block.
  if (e->live != 1 || !profile) return {};

  const SurfaceEntryGate entry = surface_entry_gates(*e, context.cache);
  if (entry.kind == SurfaceEntryGate::Kind::Ineligible) return {};
  if (entry.kind == SurfaceEntryGate::Kind::Blocked) return Outcome::blocked(entry.text);

  if (auto block = authenticate(*profile, context.store, entity_id, context.checks)) {
    return {.kind = Outcome::Kind::Blocked, .reason = std::move(*block)};
  }
  // The outside mutation is the scheduler's to grant: without its consent
  // the actor may not be changed.
  flying_surface_contact::SurfaceContactWorld* world = context.world;
  // The null test has to come first because the grant needs the world's scheduler. A context
  // without a world therefore stops here with the same text as a refused grant.
  if (world == nullptr || !context.checks.owner_grants_change(world->scheduler, context.store, entity_id)) {
    return Outcome::blocked("current completed contact owner");
  }
  if (auto refused = hooks_gate(*profile, *e, context.store, context.checks)) return Outcome::blocked(*refused);
  if (context.cache.global_entity_type(e->entity_type) == nullptr) return Outcome::blocked("type record");
  if (!world_fx::TerrainCollisionContext::available_in(context.cache)) {
    return Outcome::blocked("terrain contact environment");
  }
  if (e->physical_body_matrix != 0) return Outcome::blocked("physical basis");

  NativeActorSteps steps;
  // Filled in by the contact and still readable when it fails; the error itself is not asked
  // whether the actor had been moved.
  flying_surface_contact::SurfaceCommit commit;
  const auto result = flying_surface_contact::resolve_surface_contact(*world, entity_id, entry.model, steps, commit);
  if (result) {
    return {.kind = Outcome::Kind::Applied,
            .solid_contact = result->solid_contact,
            .collision_damage_raw = result->collision_damage_raw,
            .water_entry = result->water_entry,
            .response = result->response,
            .ring = result->ring};
  }
  // Once the actor was moved, the scheduler must not tick it on as if nothing happened.
  if (commit.moved) world->scheduler.park_native_contact_prefix(world->store, entity_id);
  using K = NativeActorSurfaceContactBlockKind;
  const flying_surface_contact::SurfaceBlock& block = result.error();
  // Whatever is neither Runtime nor Collision is reported as Damage, so a further SurfaceBlockKind
  // would need its own branch here.
  const K kind = block.kind == flying_surface_contact::SurfaceBlockKind::Runtime     ? K::Runtime
                 : block.kind == flying_surface_contact::SurfaceBlockKind::Collision ? K::Collision
                                                                                     : K::Damage;
  return {.kind = Outcome::Kind::Blocked, .reason = {kind, block.text, block.error}, .committed_prefix = commit.moved};
}

}  // namespace qel_game::native_actor_surface_contact
