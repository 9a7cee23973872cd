/*
 * Puts a live actor into common dying and builds the owner that the scheduler then drives.
 * Publication runs its refusals on a read-only view of the actor and starts writing only when they
 * have all passed, so a refused actor is left as it was; a contradiction found after that is a
 * fatal stop, not an error. Adoption changes nothing and builds the same kind of owner from a
 * dying task already in place. Both paths end in the same visit check, which ties the owner to the
 * task in the Primary slot.
 */
#include "qel_game/families/intro2_common_dying/publication.hpp"

#include <string>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/common_dying.hpp"
#include "qel_game/families/common/live_ground_dying_effects.hpp"
#include "qel_game/scheduler/task_states/common_dying_task_state.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_common_dying {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Block = Intro2CommonDyingBlock;

// Covers 0x80000000 and 0x4000. Publication requires both to be known in the state word's mask,
// whatever their values are.
constexpr std::uint32_t DEATH_ENTRY_BITS = 0x80004000;
constexpr std::uint32_t UNDER_WATER_BIT = 0x80000000;
constexpr std::uint32_t CLASS12_CAPABILITY = 8;
constexpr std::uint32_t DEATH_SOUND_RATE = 0x10000;
constexpr std::string_view PUBLICATION_UNREACHABLE = "internal error: entered unreachable code";

// (Of a plain or a stamped holder; through a writable holder, writable.)
template <class Holder>
auto present(Holder&& value) -> decltype(&**value.known_value()) {
  // There are two layers: a null pointer means the value is unresolved, an empty optional means it
  // is known to be absent. Both come back as null, so callers that must tell them apart read
  // `known_value` themselves.
  auto* known = value.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

const entity_behavior::BehaviorContextRuntime* current_behavior(const entity::Entity& e) {
  return present(e.behavior_context);
}

bool topology_fits(const entity_collision_state::CommonMoverComponentTopology& t, const CommonDyingFamilyRow& row) {
  // A to D and H must be there and F, G, I, M, N and O must not. E and J follow the family's row,
  // and K and L share one flag, so an actor with only one of them fits no family.
  return t.sub_a && t.sub_b && t.sub_c && t.sub_d && t.sub_h && !t.sub_f && !t.sub_g && !t.sub_i && !t.sub_m &&
         !t.sub_n && !t.sub_o && t.sub_e == row.sub_e && t.sub_j == row.sub_j && t.sub_k == row.sub_kl &&
         t.sub_l == row.sub_kl;
}

// The visit checks after the behaviour context's presence.
std::expected<ActorTaskVisit, Block> dying_task_visit(const entity::Entity& e,
                                                      const entity_behavior::BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  const auto& tasks = e.actor_tasks;
  const std::optional<actor_task_owner::ActorTaskId> primary = tasks.task_in_slot(ActorTaskSlot::Primary);
  const actor_task_dispatcher::ActorTaskRuntime* state = e.actor_task_state(ActorTaskSlot::Primary);
  // The style is tested for null before its address is read. A visit needs the dying style, a
  // Primary task whose runtime is common dying, and two empty slots beside it; a task in Secondary
  // or Tertiary is enough to refuse.
  if (style == nullptr || style->frame_address != CLASS12_DYING_STYLE || tasks.task_in_slot(ActorTaskSlot::Secondary) ||
      tasks.task_in_slot(ActorTaskSlot::Tertiary) || !primary || state == nullptr ||
      state->get_if<ActorTaskRuntimeFamily::CommonDying>() == nullptr) {
    return std::unexpected(Block{dying_block::TaskUnavailable{}});
  }
  return ActorTaskVisit{ActorTaskSlot::Primary, *primary};
}


}  // namespace

bool native_allocation(const entity::Entity& e, const CommonDyingFamilyChecks& checks) {
  return checks.allocation(e).has_value();
}

bool native_manager_allocation(const entity::EntityManager& store, std::uint32_t entity_id,
                               const CommonDyingFamilyChecks& checks) {
  const entity::Entity* e = store.find_entity(entity_id);
  return e != nullptr && checks.manager_allocation(store, *e);
}

// Checks that the actor, its type's metadata and its family's row agree. The family comes first
// because the expected mass, topology and models are read from its row.
std::expected<void, Block> authenticate_components(const entity::Entity& e,
                                                   const entity::EntityTypeRuntimeMetadata& m,
                                                   const CommonDyingFamilyChecks& checks) {
  const std::optional<CommonDyingFamily> family = checks.allocation(e);
  if (!family) return std::unexpected(Block::unauthenticated_allocation());
  const CommonDyingFamilyRow& row = common_dying_family_row(*family);
  // The capability word must equal 8 exactly, in the type and in the actor. A word of 12 contains
  // that bit and is still refused.
  if (m.capability_flags != CLASS12_CAPABILITY || e.capability_flags != CLASS12_CAPABILITY || m.mass != row.mass) {
    return std::unexpected(Block::metadata("local class12 capability/mass"));
  }
  const auto* topology = m.topology.known_value();
  if (topology == nullptr || !topology_fits(*topology, row)) {
    return std::unexpected(Block::metadata("A/B/C/D/E/H/J topology"));
  }
  // One model, worked out from the row and the entity type, has to fill all four slots of both the
  // type and the actor.
  const std::uint16_t model = common_dying_family_model(row, e.entity_type);
  for (std::size_t i = 0; i < 4; ++i) {
    if (m.model_slots[i] != model || e.model_slots[i] != model) return std::unexpected(Block::metadata("model slots"));
  }
  if (present(e.propulsion_runtime) == nullptr) return std::unexpected(Block::runtime("Sub-A"));
  const auto* descriptor = present(m.sub_h_descriptor);
  if (descriptor == nullptr) return std::unexpected(Block::metadata("Sub-H"));
  const auto* limbs = present(e.sub_h_runtime);
  if (limbs == nullptr) return std::unexpected(Block::runtime("Sub-H"));
  // The limbs need one node for each record of the descriptor, so limbs with a different count are
  // refused here.
  if (limbs->nodes.size() != descriptor->records.size()) return std::unexpected(Block::runtime("Sub-H shape"));
  return {};
}

std::expected<ActorTaskVisit, Block> current_visit(const entity::Entity& e) {
  const entity_behavior::BehaviorContextRuntime* context = current_behavior(e);
  if (context == nullptr) return std::unexpected(Block::runtime("current behavior"));
  return dying_task_visit(e, *context);
}

// For an actor that is already dying. Allocation is checked before the visit, so an actor failing
// both reports the allocation. The lease is taken last, once the entity is known to exist.
std::expected<Intro2CommonDyingOwner, Block> adopt(const entity::EntityManager& store, std::uint32_t entity_id,
                                                   const CommonDyingFamilyChecks& checks) {
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(Block::allocation_unavailable());
  if (!checks.manager_allocation(store, *e)) return std::unexpected(Block::unauthenticated_allocation());
  auto visit = current_visit(*e);
  if (!visit) return std::unexpected(std::move(visit.error()));
  return Intro2CommonDyingOwner{
      .frame_token = store.actor_lease(entity_id), .entity_id = entity_id, .pending = false, .visit = *visit};
}

PublicationResult publish_common_dying(entity::EntityManager& store, std::uint32_t entity_id, world_fx::WorldFx& fx,
                                       bool alternate, const CommonDyingFamilyChecks& checks) {
  const entity::Entity* found = store.find_entity(entity_id);
  if (found == nullptr) return std::unexpected(Block::allocation_unavailable());
  if (!checks.manager_allocation(store, *found)) return std::unexpected(Block::unauthenticated_allocation());
  const entity::Entity& e = *found;
  const auto state = e.state_flags;
  // Tests what is known, not what is set. A mask of 0x80000000 alone gives 0x80000000 here, which
  // is not 0x80004000, and is refused.
  if ((state.known_mask & DEATH_ENTRY_BITS) != DEATH_ENTRY_BITS) {
    return std::unexpected(Block::runtime("death entry bits"));
  }
  // An empty optional is a success that published nothing, which callers must tell apart from a
  // refusal.
  if ((state.value & UNDER_WATER_BIT) != 0) return std::optional<Intro2CommonDyingOwner>{};
  const bool dying = (state.value & DYING_STATE_BIT) != 0;
  if (alternate && !dying) return std::unexpected(Block::runtime("alternate requires dying entry"));
  // A repeated ordinary death is a quiet no-op. Past this line `alternate` and `dying` are equal.
  if (!alternate && dying) return std::optional<Intro2CommonDyingOwner>{};

  if (e.entity_type >= store.type_metadata.size()) return std::unexpected(Block::metadata("type"));
  // Held by value; `record` and `topology` below refer into this copy and not into the store.
  const entity::EntityTypeRuntimeMetadata metadata = store.type_metadata[e.entity_type];
  // An unresolved topology with four zero model slots is taken as an entry that was never filled
  // in.
  if (metadata.topology.is_unresolved() && metadata.model_slots == std::array<std::uint16_t, 4>{}) {
    return std::unexpected(Block::metadata("type"));
  }
  if (auto fits = authenticate_components(e, metadata, checks); !fits) return std::unexpected(std::move(fits.error()));
  const entity_collision_state::CommonDyingTypeRecord& record = metadata.common_dying;
  if (record.alternate_class != COMMON_DYING_CLASS) return std::unexpected(Block::metadata("alternate class"));
  // Refuses 2 and every odd value, so 0 and 4 pass while 1, 2 and 3 do not.
  if (e.looping_sound_attachment == 2 || (e.looping_sound_attachment & 1) != 0 ||
      record.death_sound_attachment == 2 || (record.death_sound_attachment & 1) != 0) {
    return std::unexpected(Block::runtime("death sound attachment"));
  }
  // Of the tags that pass, odd ones queue the death sound further down and even ones stay silent.
  if (record.death_sound_tag == 2) return std::unexpected(Block::metadata("death sound"));
  const entity_behavior::BehaviorContextRuntime* context = current_behavior(e);
  if (context == nullptr) return std::unexpected(Block::runtime("current behavior"));
  // A style's death callback stops only the first entry into dying. The alternate entry starts
  // from an actor already dying and skips this test.
  if (!alternate) {
    const entity_behavior::BehaviorStyle* style = context->active_style.audited();
    if (style != nullptr && style->death_callback_address) {
      return std::unexpected(Block{dying_block::UnsupportedDeathHook{DeathHook::from_address(*style->death_callback_address)}});
    }
  }
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(COMMON_DYING_CLASS);
  if (program == nullptr) qel_core::fatal_stop("class-12 alternate behavior program is statically catalogued");
  // The new context is built aside and moved into the actor later, because this selection can
  // still fail and nothing may have been written by then.
  std::optional<entity_behavior::BehaviorContextRuntime> reselected =
      entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
          *context, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!reselected) return std::unexpected(Block::runtime("alternate context"));

  // The pointer is not null here: `authenticate_components` has already refused an unresolved
  // topology.
  const auto& topology = *metadata.topology.known_value();
  std::optional<std::int16_t> drive_base;
  if (topology.sub_a) {
    const auto* descriptor = metadata.propulsion.known_value();
    // Unresolved and known to be missing are separate failures, so the two layers are read one at
    // a time.
    if (descriptor == nullptr) {
      return std::unexpected(Block{dying_block::Constructor{{ConstructorFailure::Kind::UnresolvedSubADescriptor, entity_id}}});
    }
    if (!*descriptor) {
      return std::unexpected(Block{dying_block::Constructor{{ConstructorFailure::Kind::MissingSubADescriptor, entity_id}}});
    }
    drive_base = (*descriptor)->target_speed_base_raw;
  }
  if (topology.sub_g) {
    return std::unexpected(Block{dying_block::Constructor{{ConstructorFailure::Kind::UnresolvedSubGDescriptor, entity_id}}});
  }

  // Every check has passed: from here on the actor changes.
  entity::Entity* actor = store.find_entity(entity_id);
  if (actor == nullptr) qel_core::fatal_stop(std::string(PUBLICATION_UNREACHABLE));
  // The setup below works on this raw copy, and its result reaches the actor only through
  // `set_velocity_raw` at the end.
  hover::RawVelocity velocity = entity::raw_velocity(*actor);
  if (!alternate) {
    actor->health_state = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
    // The old mask is saved before it is widened, so bits that were not known drop to zero and do
    // not become known by accident. With a mask of 0x80004001 and a value of 3, the value becomes
    // 1 with the dying bit added.
    const std::uint32_t old_mask = actor->state_flags.known_mask;
    actor->state_flags.known_mask = old_mask | DYING_STATE_BIT;
    actor->state_flags.value = (actor->state_flags.value & old_mask) | DYING_STATE_BIT;
    if ((record.death_sound_tag & 1) != 0) {
      fx.queue_networked_positional_sound_raw_at_rate(record.death_sound_id, actor->position_raw(), DEATH_SOUND_RATE);
    }
  }
  actor->behavior_context =
      entity_collision_state::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(std::move(*reselected));
  const entity_behavior::StatePolicyBits policy = entity_behavior::initial_behavior_state_policy(*program);
  auto& word = actor->state_flags;
  // The value is computed before the mask grows, since it uses the old mask to drop unknown bits.
  // Value 0b0110, mask 0b0111, clear 0b0010 and set 0b1000 give value 0b1100 and mask 0b1111. A
  // bit in both `clear` and `set` ends up set.
  word.value = (word.value & ~policy.clear & word.known_mask) | policy.set;
  word.known_mask = word.known_mask | policy.clear | policy.set;

  entity::SubAPropulsionRuntime* drive = present(actor->propulsion_runtime);
  sub_h_external_frame::SubHRuntimeState* limbs = present(actor->sub_h_runtime);
  // `authenticate_components` found both present and nothing since has removed them, so a null
  // here is a program error.
  if (drive == nullptr || limbs == nullptr) qel_core::fatal_stop(std::string(PUBLICATION_UNREACHABLE));
  common_dying::PreparedCommonDyingPublication prepared = common_dying::PreparedCommonDyingPublication::common_dying_task();
  prepared.bracket = 1;
  if (drive_base) {
    prepared.timer_start = 1;
    // The type's base target speed becomes the timer's duration.
    prepared.timer_duration = *drive_base;
  }
  common_dying::LiveGroundDyingEffects effects(*drive, *limbs, velocity, common_dying::GROUND_CONSTRUCTOR_STOP);
  common_dying::CommonDyingSetupPlan::ground(entity_id).apply(actor->actor_tasks, fx, effects, prepared);
  entity::set_velocity_raw(*actor, velocity);

  // The owner is read back from the actor, so this must follow both the new behaviour context and
  // the installed task; the visit check demands the two together.
  return std::optional<Intro2CommonDyingOwner>{installed_owner(store, entity_id)};
}

// For use straight after publication. It makes the same owner as `adopt`, but skips the allocation
// check and stops the program where `adopt` would return an error.
Intro2CommonDyingOwner installed_owner(const entity::EntityManager& store, std::uint32_t entity_id) {
  const entity::Entity* actor = store.find_entity(entity_id);
  if (actor == nullptr) qel_core::fatal_stop(std::string(PUBLICATION_UNREACHABLE));
  auto visit = current_visit(*actor);
  if (!visit) qel_core::fatal_stop("C620 installed primary last: " + debug_text(visit.error()));
  return Intro2CommonDyingOwner{
      .frame_token = store.actor_lease(entity_id), .entity_id = entity_id, .pending = false, .visit = *visit};
}

}  // namespace qel_game::intro2_common_dying
