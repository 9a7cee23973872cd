/*
 * Binds the slots of the type-10 family to the shared ground-family aim. A template supplies each
 * slot's identity checks and firing numbers, and the results fill one constant table indexed by
 * slot. The tick reads the slot from the actor's own runtime and hands that single row to the
 * shared aim, while the shot drain passes the whole table with the entity id. What changes from
 * frame to frame lives in the entity and its runtime, not here.
 */
#include "qel_game/families/intro2_type10/aim.hpp"

#include <array>

#include "qel_game/families/intro2_type10/identity.hpp"
#include "qel_game/families/intro2_type10/search.hpp"

namespace qel_game::intro2_type10 {

namespace {

using ground_family_aim::GroundAimMember;

// The actor's family records when it passes the allocation check with slot `S`.
template <Intro2Type10Slot S>
struct Type10SlotShooter {
  // The last arm takes whatever is left over, so a further slot needs its own arm or it would
  // count as type 29.
  static constexpr std::uint32_t ENTITY_TYPE = S == 0 ? 10 : S == 1 ? 5 : S == 2 ? 80 : S == 3 ? 126 : S == 4 ? 55
                                                                                      : S == 5 ? 81 : 29;
  // The checks below call this first, and its short-circuit order is what lets them dereference
  // the body and runtime afterwards.
  static bool in_slot(const entity::Entity& e) {
    return e.type10_body && e.type10_body->runtime && e.type10_body->runtime->slot == S;
  }
  static bool allocation_authenticates(const entity::Entity& e) {
    return in_slot(e) && intro2_type10_allocation_authenticates(e, *e.type10_body);
  }
  static bool manager_authenticates(const entity::EntityManager& manager, std::uint32_t id) {
    const entity::Entity* e = manager.find_entity(id);
    return e != nullptr && in_slot(*e) && type10_manager_allocation_authenticates(manager, id, *e->type10_body);
  }
  static bool metadata_authenticates(const ecs::EntityTypeRuntimeMetadata& metadata) {
    return native::authenticate_metadata(S, metadata).has_value();
  }
  static bool pursuing_graph_authenticates(const entity::Entity& e) {
    return in_slot(e) && search::pursuing_graph_authenticates(e);
  }
  // The shared aim counts the cadence signed; the record keeps its 32 bits
  // unsigned (the two may alias).
  static std::int32_t* cadence_word(entity::Entity& e) {
    // Null when the actor has no runtime or sits in another slot. Otherwise it points into the
    // actor's runtime, so it must not outlive that body.
    return in_slot(e) ? reinterpret_cast<std::int32_t*>(&e.type10_body->runtime->emitter_state.cadence) : nullptr;
  }
};

// The low three bits of both tags are zero, so XOR with a slot from 0 to 6 gives distinct values:
// slot 3 gets source ...0013 and target ...1013.
constexpr std::uint64_t SOURCE_TAG = 0x5410'0000'0000'0010ull;
constexpr std::uint64_t TARGET_TAG = 0x5410'0000'0000'1010ull;

// Slots 0, 2 and 3 ask every launch for 1,500; the others leave the speed
// to the solver (2,400, type 29's 2,000). Slots 0-5 shoot method 10 as
// combat projectiles, type 29 method 24 as class-68 descriptor particles.
template <Intro2Type10Slot S>
constexpr GroundAimMember t10_member(std::uint8_t profile, std::uint16_t launch_speed, std::uint32_t fire_sound) {
  const bool particles = S == 6;
  const std::uint32_t method = particles ? 24 : 10;
  const std::int16_t default_speed = particles ? 2000 : 2400;
  // The firing row keeps a launch speed of 0, but the drain row needs the resolved number: slot 0
  // queues 1500, slot 1 falls back to 2400 and slot 6 to 2000.
  const std::uint16_t queued_speed = launch_speed != 0 ? launch_speed : static_cast<std::uint16_t>(default_speed);
  GroundAimMember m = ground_family_aim::aim_member<Type10SlotShooter<S>>(
      profile,
      {method, launch_speed, default_speed, fire_sound, false, SOURCE_TAG ^ S, TARGET_TAG ^ S, nullptr},
      {method, queued_speed, particles ? 0u : 1u, static_cast<std::uint32_t>(default_speed),
       static_cast<std::uint8_t>(particles ? 68 : 38), !particles, 0});
  m.pursuing_graph_authenticates = &Type10SlotShooter<S>::pursuing_graph_authenticates;
  m.shot_state_clean = &aim::emitter_state_at_rest;
  return m;
}

// Position in the array is the slot, so the order must not change. The first argument is the
// ballistic profile, which equals the slot except for slot 6, which uses 23.
const std::array<GroundAimMember, SLOT_COUNT> T10_AIM_MEMBERS{
    t10_member<0>(0, 1500, 81), t10_member<1>(1, 0, 81), t10_member<2>(2, 1500, 81), t10_member<3>(3, 1500, 82),
    t10_member<4>(4, 0, 81),    t10_member<5>(5, 0, 0),  t10_member<6>(23, 0, 70)};

}  // namespace

std::expected<NativeBallisticAimOutcome, NativeBallisticAimError> tick_intro2_type10_aim(
    bool elapsed_only, entity::EntityManager& store, world_fx::WorldFx& world, std::uint32_t actor_id,
    std::uint32_t elapsed, const ecs::EntityTypeRuntimeMetadata& metadata,
    std::optional<Intro2Type10Slot> proved_for) {
  // An actor without its family record runs slot 0's checks, which refuse it.
  const entity::Entity* e = store.find_entity(actor_id);
  // The range test comes before the slot is used as an index, so an out-of-range slot also falls
  // back to 0.
  const Intro2Type10Slot slot =
      e != nullptr && e->type10_body && e->type10_body->runtime && e->type10_body->runtime->slot < SLOT_COUNT
          ? e->type10_body->runtime->slot
          : 0;
  // An empty `proved_for` equals no slot, so the metadata pointer is then null; it is also null
  // when the proof was made for a different slot.
  return ground_family_aim::tick_member_aim(T10_AIM_MEMBERS[slot], elapsed_only, store, world, actor_id, elapsed,
                                            metadata, proved_for == slot ? &metadata : nullptr);
}

namespace aim {

// The remainder keeps the index inside the table: with seven slots, slot 7 would wrap to member 0.
const GroundAimMember& type10_aim_member(Intro2Type10Slot slot) { return T10_AIM_MEMBERS[slot % SLOT_COUNT]; }

bool emitter_state_at_rest(const entity::Entity& e) {
  if (!e.type10_body || !e.type10_body->runtime) return false;
  const Intro2Type10Runtime& rt = *e.type10_body->runtime;
  const SlotRecord* record = slot_record(rt.slot);
  return record != nullptr && emitter_state_rests(rt.emitter_state, *record);
}

bool emitter_state_rests(const Type10EmitterState& s, const SlotRecord& record) {
  // Entries 0 and 6 of the record's emitter row are the ones birth copies into the runtime, so
  // both places must keep reading the same entries.
  return s.present == std::array<bool, 3>{} && s.shot_method == record.emitter[0] && s.sound_id == record.emitter[6] &&
         s.counters == std::array<std::uint32_t, 3>{};
}

std::expected<std::uint64_t, intro2_projectiles::NativeShotDrainError> drain_intro2_type10_shots(
    entity::EntityManager& entities, world_fx::WorldFx& world, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id) {
  return ground_family_aim::drain_member_shots(T10_AIM_MEMBERS, entities, world, context, entity_id);
}

const intro2_projectiles::EmitterFamilyDrain& type10_emitter_family() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for callers that hold it.
  static const ground_family_aim::GroundAimEmitterFamily FAMILY(T10_AIM_MEMBERS, "Type10");
  return FAMILY;
}

}  // namespace aim

}  // namespace qel_game::intro2_type10
