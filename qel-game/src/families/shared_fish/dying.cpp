/*
 * Publishes a shark's death and recognises a shark that is already dying. publish_shark_death
 * validates everything it may refuse, then writes health, state and behaviour and installs the
 * common dying task in Primary. visit later finds that task again, and is_dying_shark goes by the
 * routine the new behaviour names. Unlike the quiet death of the plain fish, the publication
 * neither sets the destroy bit nor queues the shark, so the body stays while the task runs.
 */
#include "qel_game/families/shared_fish/dying.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/common/common_dying.hpp"
#include "qel_game/families/shared_fish/live.hpp"
#include "qel_game/families/shared_fish/shared_fish.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::shared_fish::dying {

namespace {

using actor_task_owner::ActorTaskSlot;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using entity::Entity;
using entity_behavior::BehaviorContextRuntime;
using Kind = death::SharedFishDeathBlock::Kind;

// Must stay equal to the dying bit death_entry tests in death.cpp: that is how a second death of
// the same shark is settled as (1, 0).
constexpr std::uint32_t SFY_DYING_BIT = 0x4000;
constexpr std::uint32_t SFY_DESTROY_BIT = 0x100000;
constexpr std::uint16_t SFY_UNKNOWN = 2;
// The routine a context without one is read as.
constexpr std::uint32_t SFY_NO_ROUTINE = 0x4C74F8;
// The routines of the programs sharks run, the targeted rows of "Run Away"
// and "Search And Attack Target" among them.
constexpr std::uint32_t SFY_SHARK_ROUTINES[] = {0x4C7618, 0x4C7660, 0x4C7930, 0x4C79C0,
                                                0x4C7A50, 0x4C7A98, 0x4C7D20, 0x4C7E88};

std::unexpected<death::SharedFishDeathBlock> sfy_block(Kind kind) {
  return std::unexpected(death::SharedFishDeathBlock{.kind = kind});
}
std::unexpected<death::SharedFishDeathBlock> sfy_failed(std::string_view text) {
  return std::unexpected(death::SharedFishDeathBlock{.kind = Kind::Failed, .text = text});
}

// Null both for an unknown context and for one known to be absent; the pointer looks into the
// entity.
const BehaviorContextRuntime* sfy_context(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

}  // namespace

bool is_dying_shark(const Entity& shark) {
  // The routine is optional, and an empty one compares unequal, so a shark without a routine is
  // not dying.
  return is_shark_type(shark.entity_type) && live::behavior_routine(shark) == DYING_SHARK_ROUTINE;
}

// Returns the task id only when the whole slot layout fits; otherwise empty, with nothing changed.
std::optional<actor_task_owner::ActorTaskId> visit(const Entity& shark) {
  const auto& tasks = shark.actor_tasks;
  const std::optional<actor_task_owner::ActorTaskId> primary = tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = primary ? tasks.wrappers().find(*primary) : nullptr;
  // The state may be absent from a wrapper, so it is tested before its family is asked for.
  if (wrapper == nullptr || !wrapper->state || wrapper->state->family() != ActorTaskRuntimeFamily::CommonDying) {
    return std::nullopt;
  }
  for (const ActorTaskSlot slot : {ActorTaskSlot::Secondary, ActorTaskSlot::Tertiary}) {
    const std::optional<actor_task_owner::ActorTaskId> other = tasks.task_in_slot(slot);
    const auto* held = other ? tasks.wrappers().find(*other) : nullptr;
    // A slot may still name a task that is no longer alive, or one whose wrapper is gone; only a
    // living one disqualifies the shark.
    if (held != nullptr && held->flags.alive) return std::nullopt;
  }
  return primary;
}

death::SharedFishDeathOutcome publish_shark_death(entity::EntityManager& store, std::uint32_t id, world_fx::WorldFx& fx) {
  // 1. The entry checks and the deferred destroy bit.
  auto entry = death::death_entry(store, id);
  if (!entry) return std::unexpected(entry.error());
  // Settled early for a peer's shark or one already dying, so health, sound and tasks are not
  // touched twice.
  if (*entry) return **entry;
  Entity& e = *store.find_entity(id);
  if ((e.state_flags.known_mask & SFY_DESTROY_BIT) == 0) return sfy_failed("death entry state");
  if ((e.state_flags.value & SFY_DESTROY_BIT) != 0) return sfy_failed("deferred destroy already pending");
  // 2. The type, its sounds and the shark's.
  if (e.entity_type >= store.type_metadata.size()) return sfy_block(Kind::Unsupported);
  const entity::EntityTypeRuntimeMetadata& m = store.type_metadata[e.entity_type];
  if (!authenticate_metadata(m)) return sfy_block(Kind::Unsupported);
  if (!death::constructor_sounds_free(m, e)) return sfy_failed("constructor sound attachment");
  // The unknown tag 2 has a clear low bit and would pass for a silent type at the commit, so it is
  // refused here.
  if (m.common_dying.death_sound_tag == SFY_UNKNOWN) return sfy_block(Kind::Unsupported);
  // 3. The behaviour it dies from: one a shark runs.
  const BehaviorContextRuntime* context = sfy_context(e);
  if (context == nullptr) return sfy_block(Kind::Mismatch);
  const std::uint32_t routine = live::behavior_routine(e).value_or(SFY_NO_ROUTINE);
  if (std::ranges::find(SFY_SHARK_ROUTINES, routine) == std::end(SFY_SHARK_ROUTINES)) return sfy_block(Kind::Mismatch);
  // 4. "Flip Over And Die".
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(death::FLIP_OVER_AND_DIE_PROGRAM);
  // A missing catalogue entry stops the program, while a context that cannot be reselected is an
  // ordinary refusal below.
  if (program == nullptr) qel_core::fatal_stop("\"Flip Over And Die\" is catalogued");
  // Kept in a separate object because context points into e.behavior_context, which the commit
  // overwrites.
  std::optional<BehaviorContextRuntime> dying = BehaviorContextRuntime::reselect_audited_type_default(
      *context, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!dying) return sfy_block(Kind::Mismatch);

  // 6. The commit.
  e.health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  e.state_flags.value = (e.state_flags.value & e.state_flags.known_mask) | SFY_DYING_BIT;
  e.state_flags.known_mask |= SFY_DYING_BIT;
  if ((m.common_dying.death_sound_tag & 1) != 0) fx.emit_fixed_positional_sound_raw(m.common_dying.death_sound_id, e.position_raw());
  e.behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(std::move(*dying));
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(*program);
  const std::uint32_t d = e.state_flags.known_mask;
  // Bits the policy sets win over those it clears, and both become known. With set 0x2, clear 0x1
  // and value and mask 0x4001, the value becomes 0x4002 and the mask 0x4003.
  e.state_flags.value = policy.set | (e.state_flags.value & d & ~policy.clear);
  e.state_flags.known_mask = d | policy.set | policy.clear;
  // State has been written by now, so a missing record can no longer be answered with a refusal.
  if (!e.fish_runtime) qel_core::fatal_stop("a dying shark carries its record");
  // 7. and 8. The common dying task in Primary, the other slots emptied; the
  // shark rolls over and is lifted.
  hover::RawVelocity velocity = entity::raw_velocity(e);
  // Attitude packs pitch in the low half and roll in the high half: 0xE0001234 splits into pitch
  // 0x1234 and roll 0xE000.
  std::uint16_t pitch = static_cast<std::uint16_t>(e.attitude);
  std::uint16_t roll = static_cast<std::uint16_t>(e.attitude >> 16);
  common_dying::PreparedCommonDyingPublication prepared = common_dying::PreparedCommonDyingPublication::common_dying_task();
  prepared.attitude = 1;
  // The effects work on these three locals, not on the entity, so the results must be written back
  // after apply.
  common_dying::SharkDyingEffects effects(pitch, roll, velocity);
  common_dying::CommonDyingSetupPlan::ground(id).apply(e.actor_tasks, fx, effects, prepared);
  // Roll is widened to unsigned before the shift; a 16-bit 0xE000 would promote to int and
  // overflow it.
  e.attitude = std::uint32_t{pitch} | std::uint32_t{roll} << 16;
  entity::set_velocity_raw(e, velocity);
  return death::SharedFishDeathSettled{1, 1};
}

}  // namespace qel_game::shared_fish::dying
