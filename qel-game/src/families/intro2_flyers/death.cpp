#include "qel_game/families/intro2_flyers/death.hpp"

#include "qel_game/families/intro2_flyers/family.hpp"
#include "qel_game/families/intro2_flyers/identity.hpp"
#include "qel_game/families/intro2_flyers/types.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"

namespace qel_game::intro2_flyers::death {

namespace {

namespace nfsc = native_flying_surface_contact;

constexpr std::uint32_t TYPE41 = 41;
// The flying death's authored profile: the descriptor of a flyer that flips
// over (kind 2, its animation base as the dying frames count it, 8 frames),
// and the callback word and kind the death runs through.
constexpr std::array<std::uint32_t, 3> TYPE41_DYING_DESCRIPTOR{2, 100, 8};
constexpr std::uint32_t TYPE41_DYING_CALLBACK_WORD = 1;
constexpr std::uint8_t FLYING_DEATH_CALLBACK_KIND = 11;
// The flyers that die quietly (15, 87 and 108) are the ones that carry the
// drone; their flying death leaves at the frame's end.
bool dies_quietly(std::uint32_t type) { return flyer_constructor_sound(type).has_value(); }

const FlyerBody* body_of(const entity::Entity& e) { return e.flyer_body ? &*e.flyer_body : nullptr; }

}  // namespace

bool FlyerDeathFamilies::native_flyer_allocation_authenticates(const entity::EntityManager& store,
                                                               std::uint32_t id) const {
  const entity::Entity* e = store.find_entity(id);
  return e != nullptr && flyer_manager_identity_authenticates(store, id, body_of(*e));
}

bool FlyerDeathFamilies::flyer_identity_authenticates(const entity::EntityManager& store, std::uint32_t id) const {
  const entity::Entity* e = store.find_entity(id);
  return e != nullptr && intro2_flyers::flyer_identity_authenticates(*e, body_of(*e));
}

bool FlyerDeathFamilies::flyer_owner_record_names(const entity::EntityManager& store, const entity::Entity& e) const {
  return e.flyer_body && flyer_allocation_current(store, e, *e.flyer_body);
}

std::optional<Intro2FlyerSchedulerOwner> FlyerDeathFamilies::adopt_published_flyer(const entity::Entity& e) const {
  return adopt_published_flyer_owner(e);
}

bool FlyerDeathFamilies::flyer_mover_metadata_authenticates(
    std::uint32_t type, const entity_collision_state::EntityTypeRuntimeMetadata& metadata) const {
  return authenticate_flyer_mover_metadata(type, metadata).has_value();
}

FlyerDeathFamilies& flyer_death_families() {
  static FlyerDeathFamilies families;
  return families;
}

std::expected<bool, std::string> publish_flyer_flying_death(
    entity::EntityManager& store, world_fx::WorldFx& fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
  const nfsc::DeathPublicationResult published =
      nfsc::publish_native_flying_standard_death(store, id, fx, flyer_death_families());
  if (!published) return std::unexpected(nfsc::debug_text(published.error()));
  nfsc::register_native_flying_death(scheduler, *published);
  return nfsc::published(*published);
}

// States the flying death's profile of a flyer type's row, once, when the
// row is the flyer's own.
void state_flying_death_profile(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows, std::uint32_t type) {
  if (rows.size() <= type) return;
  auto& row = rows[type];
  if (row.flyer_authored_profile || !authenticate_flyer_mover_metadata(type, row)) return;
  row.flyer_authored_profile = native_flyer_records::FlyerAuthoredProfile{.descriptor = TYPE41_DYING_DESCRIPTOR,
                                                                          .model_slot_words = row.model_slots,
                                                                          .callback_word = TYPE41_DYING_CALLBACK_WORD,
                                                                          .callback_kind = FLYING_DEATH_CALLBACK_KIND};
}

void state_type41_dying_profile(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  state_flying_death_profile(rows, TYPE41);
}

void state_quiet_flyer_dying_profiles(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  for (const FlyerTypeRow& flyer : flyer_type_rows()) {
    if (dies_quietly(flyer.type)) state_flying_death_profile(rows, flyer.type);
  }
}

void state_flyer_contact_policies(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  for (const FlyerTypeRow& flyer : flyer_type_rows()) {
    // The craft types meet static objects as craft do.
    if (flyer.sub_g_table == FlyerSubGTable::Craft || flyer.type >= rows.size()) continue;
    auto& row = rows[flyer.type];
    if (!row.initializer || !authenticate_flyer_mover_metadata(flyer.type, row)) continue;
    auto& policy = row.common_dying.expected_effective_flags;
    if (!policy) policy = row.initializer->state_policy;
  }
}

void prepare_type41_death_words(entity::Entity& flyer,
                                const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  const bool quiet = dies_quietly(flyer.entity_type);
  if (flyer.entity_type != TYPE41 && !quiet) return;
  // A quiet flyer's death runs through the drone it carries, attached: the
  // death lets it go. Without its drone it has no death to run.
  if (quiet && (!flyer.constructor_sound || flyer.constructor_sound->sound_word() != FLYER_DRONE_SOUND)) return;
  flyer.callback_words.callback_state = 1;
  flyer.callback_words.callback_kind = FLYING_DEATH_CALLBACK_KIND;
  // The type row's word after its accepted-hit sound names the death cry.
  if (const auto* sound = metadata.raw_word_at_0x92.known_value(); sound != nullptr && sound->has_value()) {
    flyer.checked_hit.death_sound = entity_collision_state::RetailOptional<std::uint16_t>::known(**sound);
  }
}

}  // namespace qel_game::intro2_flyers::death
