/*
 * Fits the type-21 shark into the shared aim-and-fire machine by describing it as one
 * `GroundAimMember`. `SharkShooter` supplies the identity checks and the cadence word, and
 * `sa_member` adds the pursuit and Sub-E checks. The frame step and the emitter family both work
 * from that single `SA_MEMBER`, so aiming and draining go by the same profile and checks.
 */
#include "qel_game/families/shared_fish/aim.hpp"

#include "qel_game/families/common/native_ground_actor/search.hpp"
#include "qel_game/families/shared_fish/live.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"

namespace qel_game::shared_fish::aim {

namespace {

constexpr std::uint32_t SA_SHARK_TYPE = 21;

// The hunting shark as the shared aim sees it.
struct SharkShooter {
  static constexpr std::uint32_t ENTITY_TYPE = SA_SHARK_TYPE;
  static bool allocation_authenticates(const entity::Entity& e) {
    return e.entity_type == SA_SHARK_TYPE && e.fish_runtime.has_value();
  }
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
    const entity::Entity* e = manager.find_entity(id);
    // The body's own check runs first; the store's check then has to agree for the same id.
    return e != nullptr && allocation_authenticates(*e) && shared_fish::allocation_authenticates(manager, id);
  }
  static bool metadata_authenticates(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
    return shared_fish::authenticate_metadata(metadata);
  }
  // Points into the entity's own record, so a write through it changes the shark's cadence in
  // place. It is null without a fish record or a Sub-E runtime.
  static std::int32_t* cadence_word(entity::Entity& e) {
    return e.fish_runtime && e.fish_runtime->sub_e ? &e.fish_runtime->sub_e->counter : nullptr;
  }
};

// Type 21 fires method 24 at the solver's 2,000 with sound 40.
constexpr std::uint64_t SA_TAG = 0x5346'0000'0000'0021ull;

ground_family_aim::GroundAimMember sa_member() {
  ground_family_aim::GroundAimMember m = ground_family_aim::aim_member<SharkShooter>(
      SHARK_AIM_PROFILE, {24, 0, 2000, 40, false, SA_TAG, SA_TAG | 0x1000, nullptr}, {24, 2000, 0, 2000, 68, false, 0});
  m.pursuing_graph_authenticates = &pursuing_graph_authenticates;
  m.shot_state_clean = &sub_e_at_rest;
  return m;
}

const ground_family_aim::GroundAimMember SA_MEMBER = sa_member();

}  // namespace

bool pursuing_graph_authenticates(const entity::Entity& e) {
  return e.live != 0 && SharkShooter::allocation_authenticates(e) &&
         live::behavior_routine(e) == SHARK_PURSUIT_ROUTINE && native_ground_actor::search::pursuing_graph_holds(e);
}

bool sub_e_at_rest(const entity::Entity& e) {
  if (!e.fish_runtime || !e.fish_runtime->sub_e) return false;
  const SharedFishSubE& s = *e.fish_runtime->sub_e;
  // `counter` is left out because the gun's cadence runs in it; comparing it would refuse a shark
  // that is between shots.
  return s.parameter == SHARK_SUB_E_PARAMETER && s.second_parameter == SHARK_SUB_E_SECOND_PARAMETER &&
         s.working == std::array<std::uint32_t, 2>{};
}

std::expected<ground_family_aim::NativeBallisticAimOutcome, ground_family_aim::NativeBallisticAimError> tick_fish_aim(
    bool timer_only, entity::EntityManager& manager, world_fx::WorldFx& fx, std::uint32_t fish_id,
    std::uint32_t elapsed_micros, const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  return ground_family_aim::tick_member_aim(SA_MEMBER, timer_only, manager, fx, fish_id, elapsed_micros, metadata);
}

const intro2_projectiles::EmitterFamilyDrain& fish_emitter_family() {
  // Built on the first call and shared afterwards, so the family can be recognised by its address.
  // Its span views `SA_MEMBER`, which lives as long as the program.
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(std::span(&SA_MEMBER, 1), "Fish");
  return FAMILY;
}

}  // namespace qel_game::shared_fish::aim
