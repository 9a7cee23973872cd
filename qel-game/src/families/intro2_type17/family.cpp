/*
 * Connects type-17 actors to the scheduler and completes their type record. Adoption wraps an
 * actor's state as a scheduler owner, and each tick unwraps it, runs the type's own frame, and
 * returns the next owner, the outcome and, after a death, a dying owner as a request. A separate
 * step fills the gaps in metadata row 17 and keeps what is already stated there.
 */
#include "qel_game/families/intro2_type17/family.hpp"

#include "qel_game/families/intro2_type17/actor_standard_death_live.hpp"
#include "qel_game/families/intro2_type17/intro2_type17.hpp"
#include "qel_game/families/intro2_type17/native.hpp"
#include "qel_game/scheduler/intro2_radial.hpp"

namespace qel_game::intro2_type17 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
// The same constant picks the type taken out of an owner and the one put back, so the two cannot
// drift apart.
constexpr SpecializedActorTaskFamily T17_FAMILY = SpecializedActorTaskFamily::Intro2Type17;
// A type record's sound word that no loader stated.
constexpr std::uint16_t UNKNOWN_SOUND_WORD = 2;
using actor_standard_death_live::TYPE17_DEATH_SOUND;

CommonFamilyOutcome t17_common_outcome(const Type17TickOutcome& o) {
  using Kind = Type17TickOutcome::Kind;
  switch (o.kind) {
    case Kind::Waiting: return CommonFamilyOutcome::waiting(o.entity_id);
    case Kind::Advanced: return CommonFamilyOutcome::advanced(o.entity_id);
    case Kind::Pending: return CommonFamilyOutcome::pending(o.entity_id);
    case Kind::Dropped: return CommonFamilyOutcome::dropped(o.entity_id);
    case Kind::Blocked: break;
  }
  // A block without a reason gives an empty text. The last argument passes on whether part of the
  // frame was already committed.
  return CommonFamilyOutcome::blocked(o.entity_id, o.reason ? debug_text(*o.reason) : std::string(), o.prefix_committed);
}

}  // namespace

SpecializedActorTaskFamily Intro2Type17Family::family() const { return T17_FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2Type17Family::adopt(const entity::EntityManager& store,
                                                                   const entity::Entity& entity) const {
  // The namespace is spelled out because a plain adopt would find this member function first.
  return sched::held_owner<T17_FAMILY>(intro2_type17::adopt(store, entity.id));
}

bool Intro2Type17Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                          const entity::Entity& entity) const {
  return type17_manager_allocation_authenticates(store, entity.id);
}

// The record's presence alone decides this; its contents are not looked at.
bool Intro2Type17Family::carries_state(const entity::Entity& entity) const { return entity.intro2_type17.has_value(); }
std::uint32_t Intro2Type17Family::state_bit() const { return entity::family_bit::TYPE17; }

FamilyTickResult Intro2Type17Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                          sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<T17_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // An owner of another family is dropped without running a frame.
  if (held == nullptr) return sched::family_tick_result<T17_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  const Type17Frame frame{.resources = context.resource_cache,
                          .world = context.world_fx,
                          .terrain = context.terrain,
                          .frame_micros = context.frame_micros,
                          .tick = context.tick,
                          .capture_custody = context.custody};
  Type17Tick ticked = tick_intro2_type17(store, *held, frame);
  // The owner is moved out while the outcome is read from a different member, so the order in
  // which the arguments are evaluated does not matter.
  FamilyTickResult result =
      sched::family_tick_result<T17_FAMILY>(std::move(ticked.owner), t17_common_outcome(ticked.outcome));
  // Both layers must hold a value: an outer value around an empty inner one requests no dying
  // owner.
  if (ticked.dying && *ticked.dying) result.requests.dying = std::move(**ticked.dying);
  return result;
}

bool Intro2Type17Family::completed_boundary(const SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  const auto* held = owner.get_if<T17_FAMILY>();
  // The null test comes first, so an owner of another family answers false and is not
  // dereferenced.
  return held != nullptr && intro2_type17::completed_boundary(*held, store);
}

std::optional<SpecializedActorTaskOwner> Intro2Type17Family::adopt_blocked_prefix(const entity::EntityManager& store,
                                                                                  std::uint32_t entity_id) const {
  return sched::held_owner<T17_FAMILY>(intro2_type17::adopt_blocked_prefix(store, entity_id));
}

const Intro2Type17Family& shipped_intro2_type17_family() {
  static const Intro2Type17Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

void state_type17_type(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  constexpr std::size_t TYPE17 = 17;
  // The size test guards the index: a table of 17 rows ends at row 16 and is left alone. Each
  // later step fills only what is still unstated, so a second call finds nothing more to change.
  if (rows.size() <= TYPE17 || native::authenticate_metadata(rows[TYPE17]) != native::METADATA_ACCEPTED) return;
  entity_collision_state::EntityTypeRuntimeMetadata& m = rows[TYPE17];
  if (m.surface_effects.is_unresolved()) {
    m.surface_effects = entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
  }
  // Its run-away acquisition searches the type's axis, and it flees without a cry.
  if (m.target_acquisition.search_radius_raw == 0 && m.initializer) {
    m.target_acquisition.search_radius_raw = m.initializer->raw_dword_at_0xc8;
    m.target_acquisition.search_filter_raw = m.initializer->raw_dword_at_0xcc;
  }
  if (m.run_away_sound_id.is_unresolved()) {
    // A known empty value settles that there is no cry, which differs from unresolved. The period
    // is set with it, whatever it held before.
    m.run_away_sound_id = entity_collision_state::RetailOptional<std::uint16_t>::known(std::nullopt);
    m.run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  }
  // It dies into the alternate behaviour class its record names (the common
  // dying), with its own sound, played where it fell, not carried along.
  entity_collision_state::CommonDyingTypeRecord& dying = m.common_dying;
  // Without an initializer the class stays as it was.
  if (!dying.alternate_class && m.initializer) dying.alternate_class = m.initializer->raw_dword_at_0x124;
  // Tag and id change together: a tag of 2 becomes 1 with the type's own sound, while any other
  // tag keeps its id.
  if (dying.death_sound_tag == UNKNOWN_SOUND_WORD) {
    dying.death_sound_tag = 1;
    dying.death_sound_id = TYPE17_DEATH_SOUND;
  }
  // Tested apart from the tag, so a record that states its sound but not its attachment still gets
  // 0 here.
  if (dying.death_sound_attachment == UNKNOWN_SOUND_WORD) dying.death_sound_attachment = 0;
  // Its fall stirs no world effects, and it falls with the flags it was born
  // with: without them a level's actor killed in play lay at no health,
  // its dying refused at every frame.
  if (!dying.world_effects_profile) dying.world_effects_profile = 0;
  if (!dying.expected_effective_flags && m.initializer) dying.expected_effective_flags = m.initializer->state_policy;
}

}  // namespace qel_game::intro2_type17
