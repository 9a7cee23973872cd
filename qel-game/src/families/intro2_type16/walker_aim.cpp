/*
 * Describes the guns of types 58 and 94 for the shared ground aim. Each shooter struct supplies
 * the checks and the access to its fire cadence, `walker_member` joins these with the shot
 * constants into one member, and each emitter family is built over a span of that single member.
 * The aim member and the emitter family of a type thus rest on the same data.
 */
#include "qel_game/families/intro2_type16/walker_aim.hpp"

#include <span>

#include "qel_game/families/intro2_type16/walker_search.hpp"
#include "qel_game/families/intro2_type58/native.hpp"
#include "qel_game/families/intro2_type58/search.hpp"
#include "qel_game/families/intro2_type94/native.hpp"
#include "qel_game/families/intro2_type94/search.hpp"

namespace qel_game::intro2_type16::walker_aim {

namespace {

using ground_family_aim::GroundAimMember;

constexpr std::uint32_t SHOT_METHOD = 20;
// Signed here but cast to unsigned 16 and 32 bits in `walker_member`. 3,000 survives both casts,
// while a negative value would not: -1 would become 65,535 and 4,294,967,295.
constexpr std::int16_t LAUNCH_SPEED = 3000;
constexpr std::uint8_t SHOT_PARTICLE_CLASS = 52;

struct Type58Shooter {
  static constexpr std::uint32_t ENTITY_TYPE = 58;
  static bool allocation_authenticates(const entity::Entity& e) {
    // This check returns a compound result of which only the first part decides; type 94's
    // counterpart below is used as a plain bool.
    return e.live == 1 && intro2_type58::intro2_type58_allocation_authenticates(e).first;
  }
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
    const entity::Entity* e = manager.find_entity(id);
    // An id that finds no entity is refused before the dereference, and a `live` value other than
    // 1 fails, not just 0.
    return e != nullptr && e->live == 1 && intro2_type58::type58_manager_allocation_authenticates(manager, id);
  }
  static bool metadata_authenticates(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
    return intro2_type58::native::authenticate_metadata(m).has_value();
  }
  static bool pursuing_graph_authenticates(const entity::Entity& e) {
    return e.live == 1 && intro2_type58::search::pursuing_graph_authenticates(e);
  }
  // The record's emitter words: method 20 and sound 70.
  static bool shot_state_clean(const entity::Entity& e) {
    return e.intro2_type58 && e.intro2_type58->emitter_word == SHOT_METHOD && e.intro2_type58->emitter_kind == 70;
  }
  // Points into the actor's own record, so a write through it changes the actor. It is null when
  // the actor carries no type-58 record, and it must not outlive that record.
  static std::int32_t* cadence_word(entity::Entity& e) {
    return e.intro2_type58 ? &e.intro2_type58->fire_cadence : nullptr;
  }
};

struct Type94Shooter {
  static constexpr std::uint32_t ENTITY_TYPE = 94;
  static bool allocation_authenticates(const entity::Entity& e) {
    return e.live == 1 && intro2_type94::intro2_type94_allocation_authenticates(e);
  }
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
    const entity::Entity* e = manager.find_entity(id);
    return e != nullptr && e->live == 1 && intro2_type94::type94_manager_allocation_authenticates(manager, id);
  }
  static bool metadata_authenticates(const entity_collision_state::EntityTypeRuntimeMetadata& m) {
    return intro2_type94::native::authenticate_metadata(m).has_value();
  }
  static bool pursuing_graph_authenticates(const entity::Entity& e) {
    return e.live == 1 && intro2_type94::search::pursuing_graph_authenticates(e);
  }
  // The record's emitter words: method 20 and sound 69.
  static bool shot_state_clean(const entity::Entity& e) {
    return e.intro2_type94 && e.intro2_type94->emitter_word == SHOT_METHOD && e.intro2_type94->emitter_kind == 69;
  }
  static std::int32_t* cadence_word(entity::Entity& e) {
    return e.intro2_type94 ? &e.intro2_type94->fire_cadence : nullptr;
  }
};

// Every launch asks for no speed of its own: the solver and the queued shots
// take 3,000.
template <class S>
constexpr GroundAimMember walker_member(std::uint8_t profile, std::uint32_t sound, std::uint64_t tag) {
  // The second tag is the first with bit 12 set: 0x5458000000000058 gives 0x5458000000001058. Bit
  // 12 is clear in both base tags, so the two tags of a member differ.
  GroundAimMember m = ground_family_aim::aim_member<S>(
      profile, {SHOT_METHOD, 0, LAUNCH_SPEED, sound, false, tag, tag | 0x1000, nullptr},
      {.method = SHOT_METHOD,
       .request_speed = static_cast<std::uint16_t>(LAUNCH_SPEED),
       .default_speed = static_cast<std::uint32_t>(LAUNCH_SPEED),
       .particle_class = SHOT_PARTICLE_CLASS});
  m.pursuing_graph_authenticates = &S::pursuing_graph_authenticates;
  m.shot_state_clean = &S::shot_state_clean;
  return m;
}

// The sound given here is also written in the shooter's `shot_state_clean`, 70 for type 58 and 69
// for type 94. Change both together, or the member's sound and the one its check demands disagree.
const GroundAimMember TYPE58_MEMBER = walker_member<Type58Shooter>(17, 70, 0x5458'0000'0000'0058ull);
const GroundAimMember TYPE94_MEMBER = walker_member<Type94Shooter>(18, 69, 0x5494'0000'0000'0094ull);

}  // namespace

const GroundAimMember& type58_aim_member() { return TYPE58_MEMBER; }
const GroundAimMember& type94_aim_member() { return TYPE94_MEMBER; }

const intro2_projectiles::EmitterFamilyDrain& type58_emitter_family() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(std::span(&TYPE58_MEMBER, 1), "Type58");
  return FAMILY;
}
const intro2_projectiles::EmitterFamilyDrain& type94_emitter_family() {
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(std::span(&TYPE94_MEMBER, 1), "Type94");
  return FAMILY;
}

}  // namespace qel_game::intro2_type16::walker_aim
