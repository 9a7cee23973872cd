#pragma once

// How a flyer of the flyer families dies of a lethal hit: the flying deaths
// (type 41 flips over into its dying graph and settles on the ground; the
// quiet flyers leave at once) ask the flyer family about the actor through
// `FlyerDeathFamilies`, and the owner the death hands back takes the flyer's
// place in the scheduler.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "qel_game/families/common/native_flying_surface_contact.hpp"

namespace qel_game::intro2_flyers::death {

// The flyer family's part of the flying deaths.
class FlyerDeathFamilies final : public native_flying_surface_contact::NativeFlyerFamilies {
 public:
  bool native_flyer_allocation_authenticates(const entity::EntityManager& store, std::uint32_t id) const override;
  bool flyer_identity_authenticates(const entity::EntityManager& store, std::uint32_t id) const override;
  bool flyer_owner_record_names(const entity::EntityManager& store, const entity::Entity& entity) const override;
  std::optional<Intro2FlyerSchedulerOwner> adopt_published_flyer(const entity::Entity& entity) const override;
  bool flyer_mover_metadata_authenticates(
      std::uint32_t type, const entity_collision_state::EntityTypeRuntimeMetadata& metadata) const override;
};
FlyerDeathFamilies& flyer_death_families();

// The flyer's flying death, its owner registered with the scheduler: whether
// a death was published (false: the flyer was dying already), or why not.
std::expected<bool, std::string> publish_flyer_flying_death(
    entity::EntityManager& store, world_fx::WorldFx& fx,
    specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler, std::uint32_t id);

// A type-41 flyer's "Flip Over And Die" profile: the type row states it once
// the level's rows are read, as the flying death checks it.
void state_type41_dying_profile(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);
// The quiet flyers' (15, 87 and 108) profile of their quiet death, the same
// words over their own models: their record's kind word 2 with its animation
// base 100 and count 8, and the drone (sound 11) they carry as the death's
// callback.
void state_quiet_flyer_dying_profiles(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);

// A flyer meets static objects by the environment flags its type is born
// with (its initializer's state policy): each flyer type's row but the
// craft's states that as its static-contact policy once the level's rows
// are read; a policy already stated stays.
void state_flyer_contact_policies(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows);

// What a born type-41 flyer carries for its death: the flying death's
// callback words, a running Sub-G mover and the death cry its type names. A
// born quiet flyer carries the callback words while its drone is attached,
// and the death cry its type names.
void prepare_type41_death_words(entity::Entity& flyer,
                                const entity_collision_state::EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::intro2_flyers::death
