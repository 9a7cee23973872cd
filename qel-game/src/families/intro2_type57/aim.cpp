#include "qel_game/families/intro2_type57/aim.hpp"

#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/intro2_type57/search.hpp"

namespace qel_game::intro2_type57 {

namespace {

using ground_family_aim::GroundAimMember;

// The type-57 actor's records when it passes its allocation check. A leased
// actor's stamp is not held against the store's lease: the lease holder,
// which the allocation check tests, is enough.
struct Type57Shooter {
  static constexpr std::uint32_t ENTITY_TYPE = TYPE57;
  static bool allocation_authenticates(const entity::Entity& e) {
    return e.type57_body && intro2_type57_allocation_authenticates(e, *e.type57_body);
  }
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
    const entity::Entity* e = manager.find_entity(id);
    return e != nullptr && allocation_authenticates(*e);
  }
  static bool metadata_authenticates(const ecs::EntityTypeRuntimeMetadata& metadata) {
    return native::authenticate_metadata(metadata).has_value();
  }
  static bool emitter_at_rest(const entity::Entity& e) {
    return e.type57_body && e.type57_body->runtime &&
           intro2_type10::aim::emitter_state_rests(e.type57_body->runtime->emitter_state, type57_record());
  }
  // The shared aim counts the cadence signed; the record keeps its 32 bits
  // unsigned (the two may alias).
  static std::int32_t* cadence_word(entity::Entity& e) {
    return e.type57_body && e.type57_body->runtime
               ? reinterpret_cast<std::int32_t*>(&e.type57_body->runtime->emitter_state.cadence)
               : nullptr;
  }
};

constexpr std::uint64_t SOURCE_TAG = 0x5457'0000'0000'0057ull;
constexpr std::uint64_t TARGET_TAG = 0x5457'0000'0000'1057ull;
constexpr std::uint8_t PROFILE = 19;
constexpr std::uint32_t METHOD = 24;
constexpr std::uint32_t FIRE_SOUND = 93;
constexpr std::int16_t DEFAULT_SPEED = 2000;

// Launches leave the speed to the solver (2,000); the shots drain as
// class-68 descriptor particles, as type 29's do.
GroundAimMember type57_member() {
  GroundAimMember m = ground_family_aim::aim_member<Type57Shooter>(
      PROFILE, {METHOD, 0, DEFAULT_SPEED, FIRE_SOUND, false, SOURCE_TAG, TARGET_TAG, nullptr},
      {METHOD, static_cast<std::uint16_t>(DEFAULT_SPEED), 0, static_cast<std::uint32_t>(DEFAULT_SPEED), 68, false, 0});
  m.pursuing_graph_authenticates = &search::pursuing_graph_authenticates;
  m.shot_state_clean = &Type57Shooter::emitter_at_rest;
  return m;
}

const GroundAimMember TYPE57_AIM_MEMBER = type57_member();

}  // namespace

std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_intro2_type57_aim(
    bool elapsed_only, entity::EntityManager& store, world_fx::WorldFx& world, std::uint32_t actor_id,
    std::uint32_t elapsed, const ecs::EntityTypeRuntimeMetadata& metadata) {
  return ground_family_aim::tick_member_aim(TYPE57_AIM_MEMBER, elapsed_only, store, world, actor_id, elapsed,
                                            metadata);
}

namespace aim {

const GroundAimMember& type57_aim_member() { return TYPE57_AIM_MEMBER; }

}  // namespace aim

}  // namespace qel_game::intro2_type57
