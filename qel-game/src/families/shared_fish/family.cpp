/*
 * Adapts the fish's own live functions to the scheduler's family interface, and fills open fields
 * in the fish rows of the type table. An owner wrapped by adopt comes back to tick, which hands
 * its fish part and a frame built from the context to live::tick_shared_fish, then returns the
 * resulting owner beside a translated outcome. SharedFishFamily declares no fields of its own, so
 * what lasts between calls sits in the entity store and the owners. state_fish_types stands apart
 * from the ticks and works on metadata rows alone.
 */
#include "qel_game/families/shared_fish/family.hpp"

#include "qel_game/families/shared_fish/live.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"

namespace qel_game::shared_fish {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
// Adopt wraps with this tag, and tick and completed_boundary unwrap with it; were they to differ,
// the unwrapping would find no fish and tick would drop it.
constexpr SpecializedActorTaskFamily SF_FAMILY = SpecializedActorTaskFamily::SharedFish;

// Only Blocked breaks out to the last return, which carries the reason and whether the tick had
// touched anything. The reason is optional, so it is tested before it is read.
CommonFamilyOutcome sf_common_outcome(const live::SharedFishTickOutcome& o) {
  using Kind = live::SharedFishTickOutcome::Kind;
  switch (o.kind) {
    case Kind::NotScheduled:
    case Kind::Parked: return CommonFamilyOutcome::waiting(o.entity_id);
    case Kind::Ran: return CommonFamilyOutcome::advanced(o.entity_id);
    case Kind::Stale: return CommonFamilyOutcome::dropped(o.entity_id);
    case Kind::Blocked: break;
  }
  return CommonFamilyOutcome::blocked(o.entity_id, o.block ? live::debug_text(*o.block) : std::string(), o.touched);
}

}  // namespace

SpecializedActorTaskFamily SharedFishFamily::family() const { return SF_FAMILY; }

std::optional<SpecializedActorTaskOwner> SharedFishFamily::adopt(const entity::EntityManager& store,
                                                                 const entity::Entity& entity) const {
  return sched::held_owner<SF_FAMILY>(live::adopt(store, entity.id));
}

bool SharedFishFamily::manager_allocation_authenticates(const entity::EntityManager& store,
                                                        const entity::Entity& entity) const {
  return allocation_authenticates(store, entity.id);
}

bool SharedFishFamily::carries_state(const entity::Entity& entity) const { return entity.fish_runtime.has_value(); }
std::uint32_t SharedFishFamily::state_bit() const { return entity::family_bit::FISH; }

FamilyTickResult SharedFishFamily::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                        sched::FamilyTickContext& context) const {
  const auto* held = owner.get_if<SF_FAMILY>();
  const std::uint32_t id = owner.entity_id();
  // An owner of another family, or a frame without world effects, gives up the fish here before
  // the store is touched.
  if (held == nullptr || context.world_fx == nullptr) {
    return sched::family_tick_result<SF_FAMILY>(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const live::FishFrame frame{.resources = context.resource_cache,
                              .effects = context.world_fx,
                              .terrain = context.terrain,
                              .frame_micros = context.frame_micros,
                              .tick = context.tick,
                              .infection_writer = context.infection_writer};
  live::SharedFishTick ticked = live::tick_shared_fish(store, *held, frame);
  // Owner and outcome are separate members, so moving the one leaves the other readable whichever
  // argument is evaluated first.
  return sched::family_tick_result<SF_FAMILY>(std::move(ticked.owner), sf_common_outcome(ticked.outcome));
}

bool SharedFishFamily::completed_boundary(const SpecializedActorTaskOwner& owner,
                                          const entity::EntityManager& store) const {
  const auto* held = owner.get_if<SF_FAMILY>();
  return held != nullptr && live::completed_mutation_boundary(*held, store);
}

const SharedFishFamily& shipped_shared_fish_family() {
  // Built once, on the first call; later calls return the same object.
  static const SharedFishFamily FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

void state_fish_types(std::vector<entity_collision_state::EntityTypeRuntimeMetadata>& rows) {
  for (std::uint32_t type = 0; type < rows.size(); ++type) {
    // The row's index is its type number.
    if (!is_fish_type(type) || !authenticate_metadata(rows[type])) continue;
    if (rows[type].surface_effects.is_unresolved()) {
      rows[type].surface_effects =
          entity_collision_state::RetailRuntimeValue<entity_collision_state::SurfaceEffects>::known({0, 0});
    }
    // A fish runs away without a cry, and nothing in its type refuses the flight.
    if (rows[type].run_away_sound_id.is_unresolved()) {
      // A known nullopt is a settled "no sound", unlike an unresolved value. The period follows
      // the sound's test, so it is overwritten even if already known.
      rows[type].run_away_sound_id = entity_collision_state::RetailOptional<std::uint16_t>::known(std::nullopt);
      rows[type].run_away_sound_period_raw = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    }
    if (rows[type].run_away_flags.is_unresolved()) {
      rows[type].run_away_flags = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    }
    if (rows[type].run_away_initializer.is_unresolved()) {
      rows[type].run_away_initializer = entity_collision_state::RetailRuntimeValue<std::uint8_t>::known(0);
    }
    // A fish dies without a sound of its own, and carries none with it.
    entity_collision_state::CommonDyingTypeRecord& dying = rows[type].common_dying;
    // The two tags are judged separately: a row holding 2 and 1 leaves with 0 and 1.
    if (dying.death_sound_tag == 2) dying.death_sound_tag = 0;
    if (dying.death_sound_attachment == 2) dying.death_sound_attachment = 0;
  }
}

}  // namespace qel_game::shared_fish
