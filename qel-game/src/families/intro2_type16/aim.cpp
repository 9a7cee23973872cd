/*
 * Gives the two rows their guns by filling in the shared ground aim's member record once for each.
 * A member bundles a row's checks with its profile, shot values, sound and tags. The tick picks a
 * member by the actor's row and passes the whole frame on to the shared aim. The emitter family is
 * built over the same two members, so aiming and draining work from one set of values.
 */
#include "qel_game/families/intro2_type16/aim.hpp"

#include <array>
#include <span>

#include "qel_game/families/intro2_type16/native.hpp"
#include "qel_game/families/intro2_type16/search.hpp"

namespace qel_game::intro2_type16 {

namespace {

using ground_family_aim::GroundAimMember;

constexpr std::uint32_t SHOT_METHOD = 20;
constexpr std::int16_t LAUNCH_SPEED = 3000;
constexpr std::uint8_t SHOT_PARTICLE_CLASS = 52;
constexpr std::array<std::uint16_t, 2> ROW_SOUNDS = {81, 0};

// The actor's family records when it is a consistent actor of row `R`.
template <std::uint8_t R>
struct Type16RowShooter {
  static constexpr std::uint32_t ENTITY_TYPE = R == 0 ? TYPE16 : TYPE128;
  static bool allocation_authenticates(const entity::Entity& e) { return e.live == 1 && type16_row(e) == R; }
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
    const entity::Entity* e = manager.find_entity(id);
    // The actor's own check runs before the manager's, and an id the store can't find fails here
    // at once.
    return e != nullptr && allocation_authenticates(*e) && type16_manager_allocation_authenticates(manager, id).first;
  }
  static bool metadata_authenticates(const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
    return native::authenticate_metadata(R == 1, metadata).has_value();
  }
  static bool pursuing_graph_authenticates(const entity::Entity& e) {
    return allocation_authenticates(e) && search::pursuing_graph_authenticates(e);
  }
  // The shared aim counts the cadence signed; the record keeps its 32 bits
  // unsigned (the two may alias).
  static std::int32_t* cadence_word(entity::Entity& e) {
    // The row check comes first because the record is dereferenced right after it. The pointer
    // leads into the actor's own record, so a write through it changes the stored cadence.
    return allocation_authenticates(e) ? reinterpret_cast<std::int32_t*>(&e.intro2_type16->emitter_state.cadence)
                                       : nullptr;
  }
};

constexpr std::uint64_t SOURCE_TAG = 0x5416'0000'0000'0016ull;
constexpr std::uint64_t TARGET_TAG = 0x5416'0000'0000'1016ull;

// Every launch asks for no speed of its own: the solver and the queued shots
// take 3,000.
template <std::uint8_t R>
constexpr GroundAimMember t16_member() {
  // R is folded into the profile and both tags: row 0 gets profile 15 and tags ending in 16, row 1
  // gets profile 16 and tags ending in 17 (hex).
  GroundAimMember m = ground_family_aim::aim_member<Type16RowShooter<R>>(
      static_cast<std::uint8_t>(15 + R),
      {SHOT_METHOD, 0, LAUNCH_SPEED, ROW_SOUNDS[R], false, SOURCE_TAG ^ R, TARGET_TAG ^ R, nullptr},
      {.method = SHOT_METHOD,
       .request_speed = LAUNCH_SPEED,
       .default_speed = LAUNCH_SPEED,
       .particle_class = SHOT_PARTICLE_CLASS});
  m.pursuing_graph_authenticates = &Type16RowShooter<R>::pursuing_graph_authenticates;
  m.shot_state_clean = &aim::emitter_state_at_rest;
  return m;
}

const std::array<GroundAimMember, 2> T16_AIM_MEMBERS{t16_member<0>(), t16_member<1>()};

}  // namespace

std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_intro2_type16_aim(
    bool elapsed_only, entity::EntityManager& store, world_fx::WorldFx& world, std::uint32_t actor_id,
    std::uint32_t elapsed, const entity_collision_state::EntityTypeRuntimeMetadata& metadata) {
  // Row 1 runs its own checks; any other actor runs row 0's, which refuse
  // one that is not a consistent type 16.
  const entity::Entity* e = store.find_entity(actor_id);
  // A missing actor also falls to row 0, so the shared aim is still the one to answer for it.
  const std::uint8_t row = e != nullptr && type16_row(*e) == 1 ? 1 : 0;
  return ground_family_aim::tick_member_aim(T16_AIM_MEMBERS[row], elapsed_only, store, world, actor_id, elapsed,
                                            metadata);
}

namespace aim {

// The remainder keeps the index inside the two-member array; 2 would give row 0's member.
const GroundAimMember& type16_aim_member(std::uint8_t row) { return T16_AIM_MEMBERS[row % 2]; }

const intro2_projectiles::EmitterFamilyDrain& type16_emitter_family() {
  // Built on the first call and then reused; the span stays valid because the member array has
  // static storage.
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(std::span<const GroundAimMember>(T16_AIM_MEMBERS), "Type16");
  return FAMILY;
}

bool emitter_state_at_rest(const entity::Entity& e) {
  if (!e.intro2_type16) return false;
  const Type16EmitterState& s = e.intro2_type16->emitter_state;
  // The expected sound follows the record's own row flag: with the flag set, a sound id of 81 is
  // not at rest, since row 1's is 0.
  return s.present == std::array<bool, 3>{} && s.shot_method == SHOT_METHOD &&
         s.sound_id == ROW_SOUNDS[e.intro2_type16->row_is_128 ? 1 : 0] && s.counters == std::array<std::uint32_t, 3>{};
}

}  // namespace aim

}  // namespace qel_game::intro2_type16
