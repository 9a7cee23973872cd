#include "qel_game/families/common/native_actor_surface_contact.hpp"

#include <fmt/format.h>

#include "qel_core/one_of.hpp"
#include "qel_game/families/native_type30/type30_allocation.hpp"

namespace qel_game::native_actor_surface_contact {

namespace {

using specialized_actor_task_production::SpecializedActorTaskFamily;
using Outcome = NativeActorSurfaceContactOutcome;

struct ProfileRow {
  std::uint32_t entity_type;
  NativeSurfaceProfile profile;
};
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

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }

}  // namespace

std::optional<NativeSurfaceProfile> NativeSurfaceProfile::of_type(std::uint32_t entity_type) {
  for (const ProfileRow& row : SURFACE_PROFILES) {
    if (row.entity_type == entity_type) return row.profile;
  }
  return std::nullopt;
}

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
  if (e == nullptr || profile.profile >= std::size(SURFACE_FAMILIES)) return false;
  if (profile.profile == 4 || profile.profile == 5) {
    return native_type30::manager_allocation_authenticates(store, entity_id) &&
           native_type30::allocation_authenticates(*e) && e->entity_type == profile.entity_type();
  }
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
  if (type >= store.type_metadata.size() || !checks.metadata_authenticates(profile, store.type_metadata[type])) {
    return NativeActorSurfaceContactBlock{K::Runtime, "native surface metadata", {}};
  }
  return std::nullopt;
}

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
  const entity::Entity* e = context.store.find_entity(entity_id);
  if (e == nullptr) return Outcome::blocked("allocation");
  const auto profile = NativeSurfaceProfile::of_type(e->entity_type);
  if (e->live != 1 || !profile) return {};

  const std::uint32_t known = e->state_flags.known_mask;
  const std::uint32_t value = e->state_flags.value;
  const auto known_all = [&](std::uint32_t bits) { return (known & bits) == bits; };
  if (!known_all(bit(15))) return Outcome::blocked("contact state");
  if ((value & bit(15)) == 0) return {};
  if (!known_all(bit(12))) return Outcome::blocked("contact state");
  if ((value & bit(12)) != 0) return {};
  const std::uint32_t* gate = e->subject_scan_gate.known_value();
  if (gate == nullptr) return Outcome::blocked("subject +70");
  if (*gate != 0) return {};
  if (!known_all(bit(13) | bit(14))) return Outcome::blocked("contact state");

  const std::size_t slot = ((value >> 13) & 1) * 2 + ((value >> 14) & 1);
  const auto& model_id = e->model_slots[slot];
  const auto* model = model_id ? context.cache.global_model(*model_id) : nullptr;
  if (model == nullptr) return Outcome::blocked("entry model");
  if (model->collision_radius == 0) return {};

  if (!known_all(bit(27) | bit(31))) return Outcome::blocked("contact state");
  if ((value & (bit(27) | bit(31))) != 0) return {};
  if (!known_all(bit(16))) return Outcome::blocked("contact state");
  if ((value & bit(16)) == 0) return {};

  if (auto block = authenticate(*profile, context.store, entity_id, context.checks)) {
    return {.kind = Outcome::Kind::Blocked, .reason = std::move(*block)};
  }
  // The outside mutation is the scheduler's to grant, and this pass is not
  // handed one: without its consent the actor may not be changed.
  return Outcome::blocked("current completed contact owner");
}

}  // namespace qel_game::native_actor_surface_contact
