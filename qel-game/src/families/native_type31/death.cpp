/*
 * Ends an actor of the type-31 family by one of two deaths, chosen by its slot: slot 0 splits into
 * children, the other slots die quietly. Both first pass through `living_entry`, which only reads
 * the store and yields a snapshot, a terminal answer or a block; the store is written only after
 * every check has passed. The commits leave their traces in the actor's runtime block, and
 * `finished_terminal_authenticates` reads them back, so that a repeated call answers that the
 * death is over instead of running it again. `begin_member_standard_death` is the way in that
 * picks the death and wraps its outcome.
 */
#include "qel_game/families/native_type31/death.hpp"

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/split_child_member.hpp"
#include "qel_game/families/native_type31/family.hpp"
#include "qel_game/population/native_type105_construction.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type31::death {

namespace {

namespace sd = single_type_ground::death;
namespace sae = split_and_explode;
using K = Type31DeathBlock::Kind;
using entity_behavior::BehaviorContextRuntime;
namespace bc = entity_behavior::behavior_class;

constexpr std::uint8_t TYPE31_SLOT = 0;

Type31DeathBlock blocked(K kind) { return Type31DeathBlock::of(kind); }

// The family's actor under its allocation check, its block naming it by the
// store's present lease; else null.
const entity::Entity* allocated(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = store.find_entity(id);
  if (e == nullptr || !allocation_authenticates(*e)) return nullptr;
  const Type31Runtime& block = *e->type31_runtime;
  // The id alone is not enough: a block carried over from an earlier store can hold the right id
  // under an old lease. Changing one bit of the handle is enough to be refused here.
  if (block.allocation_entity_id != id || block.allocation_handle != store.actor_lease(id)) return nullptr;
  return e;
}

// The behaviour a member may die from: one of its own choices, an infection
// or a wander in its initial style or a flight in its initial or first
// alternate style, without a death routine of its own.
bool dies_from(std::uint8_t slot, const BehaviorContextRuntime& context) {
  const entity_behavior::BehaviorProgram* program = context.descriptor.program();
  const entity_behavior::BehaviorStyle* style = context.active_style.audited();
  // A style with its own death callback is refused, since neither death here would run that
  // callback.
  if (program == nullptr || style == nullptr || style->death_callback_address) return false;
  const std::uint32_t c = program->class_id;
  // The first test is a range over class ids, so it relies on the classes between the two bounds
  // being numbered in sequence. A class in that range passes only with variant 0; `RUN_AWAY`
  // passes with 0 or 1, so its variant 2 is refused; any other class fails whatever its style.
  const bool style_fits = (c >= bc::DEFECATE_MORBEX && c <= bc::WANDER_NEAR_LOCATION) ? style->variant == 0
                          : c == bc::RUN_AWAY                                          ? style->variant <= 1
                                                                                       : false;
  if (!style_fits) return false;
  const auto& choices = identifying_metadata(slot).choices;
  // A fitting style does not suffice: the class must also be among the choices of this slot's own
  // member, so a behaviour that belongs only to another member is refused.
  return std::ranges::any_of(choices, [&](const entity_behavior::BehaviorChoice& choice) {
    return choice.behavior_class_id == c;
  });
}

// Passed as a function to the shared split, which thereby reaches the family's record without
// knowing the block's type. The pointer leads into the entity's own block and is good only as long
// as that entity stays where it is; null means no block.
single_type_ground::SingleTypeDeathRecord* standard_record(entity::Entity& e) {
  return e.type31_runtime ? &e.type31_runtime->standard_death : nullptr;
}

// The split's family side: each child a type-105 actor of the family, its
// owner handed to the custody.
class Type31SplitMember final : public sae::OwnedChildMember<Type31FamilyOwner> {
 public:
  sae::SplitMemberRow row() const override { return sae::TYPE31_SPLIT; }

 private:
  std::expected<Type31FamilyOwner, std::string> build(entity::EntityManager& store, const sae::ChildCreationRecord& record,
                                                      const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                      std::uint32_t stamp) override {
    namespace c105 = entity::native_type105_construction;
    // The two ground velocities share one word, x in the low half and y in the high half: x 0xFFFF
    // with y 2 gives 0x0002FFFF. Narrowing to 16 bits before widening keeps the sign bits of a
    // negative x out of y's half.
    const c105::NativeType31FamilyChildRequest request{
        .requested_native_handle = record.zero,
        .child_type = record.child_type,
        .position_xy = record.position_xy,
        .position_z = record.position_z,
        .velocity_xy = std::uint32_t{static_cast<std::uint16_t>(record.velocity_x)} |
                       std::uint32_t{static_cast<std::uint16_t>(record.velocity_y)} << 16,
        .velocity_z = static_cast<std::uint16_t>(record.velocity_z),
        .heading_word = record.heading,
        .pitch_word = static_cast<std::uint16_t>(record.second_angle),
        .roll_word = static_cast<std::uint16_t>(record.third_angle),
        .flag_byte = record.player_kill,
    };
    auto owner = c105::construct_native_type31_family_child(store, request, cache, fx, stamp);
    // A refused child becomes text here and stops the split, as when the type-105 row differs from
    // the game's data.
    if (!owner) return std::unexpected(entity::debug_text(owner.error()));
    return std::move(*owner);
  }
  specialized_actor_task_production::native_ground::SplitChildRegistration enrol(
      specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody,
      Type31FamilyOwner owner) override {
    // From here the custody owns the child's tasks; the moved-from owner must not be used again.
    return custody.register_split_type31_family_child(std::move(owner));
  }
};

}  // namespace

std::optional<sae::SplitAndExplodeBlock> Type31SplitHost::mark_source_deferred_destroy(entity::EntityManager& store,
                                                                                       std::uint32_t source_id) {
  return sae::mark_source_deferred_destroy(store, source_id);
}

LivingEntry living_entry(const entity::EntityManager& store, std::uint32_t id, std::uint8_t slot) {
  // 1. The actor, its block, its lease and its slot.
  const entity::Entity* actor = allocated(store, id);
  // The slot must match as well as the id: a type-31 actor asked for under slot 2 is refused as an
  // allocation mismatch, before anything else about it is judged.
  if (actor == nullptr || actor->type31_runtime->slot != slot) return blocked(K::Allocation);
  // 2. and 3. A peer's actor, or one whose death has begun.
  if (auto answer = sd::entry_answer(*actor, [&] { return finished_terminal_authenticates(store, id); })) {
    if (const auto* terminal = std::get_if<sd::AlreadyTerminal>(&*answer)) return *terminal;
    return std::get<Type31DeathBlock>(*answer);
  }
  // 4. Its owner stands at a completed boundary.
  const auto owner = adopt_type31_family(store, id);
  if (!owner) return blocked(K::Graph);
  // The owner adopted here is a local one, used for this question and then dropped. An actor whose
  // tasks are not at a completed boundary may not die, because the death would clear them halfway
  // through a step.
  if (!shipped_type31_family().operations().completed_mutation_boundary(*owner, store)) {
    return Type31DeathBlock::runtime(sd::COMPLETED_NATIVE_TASK_CUSTODY);
  }
  // 5. The member's row.
  const std::uint32_t type = TYPE31_FAMILY_TYPES[slot];
  // The size test must come first, as it guards the index: type 109 needs a table of at least 110
  // rows.
  if (store.type_metadata.size() <= type || !authenticate_metadata(slot, store.type_metadata[type])) {
    return blocked(K::Metadata);
  }
  // 6. to 8. No other death has begun on it.
  actor = store.find_entity(id);
  const Type31Runtime& block = *actor->type31_runtime;
  if (auto begun = sd::no_death_begun(store, *actor, block.standard_death)) return *begun;
  // A recorded quiet death means an earlier commit reached this actor, so it may not enter as
  // living even if its other fields look untouched.
  if (block.quiet_death) return Type31DeathBlock::runtime(sd::TERMINAL_SOURCE_FIELDS);
  // 9. The behaviour it dies from.
  const BehaviorContextRuntime* current = sd::present_context(*actor);
  if (current == nullptr || !dies_from(slot, *current)) return blocked(K::Graph);
  // The context is copied, so the snapshot stays valid when the commit later replaces the actor's
  // behaviour.
  return LivingSnapshot{*current, block.allocation_handle, block.allocation_entity_id};
}

std::variant<LivingSnapshot, Type31DeathOutcome> prepare_quiet_death(const entity::EntityManager& store,
                                                                     std::uint32_t id, std::uint8_t slot) {
  // Slot 0 is turned away before the store is read, since its actor may only end by the split.
  if (slot == TYPE31_SLOT) return Type31DeathOutcome{blocked(K::Allocation)};
  LivingEntry entry = living_entry(store, id, slot);
  if (const auto* terminal = std::get_if<sd::AlreadyTerminal>(&entry)) return Type31DeathOutcome{*terminal};
  if (const auto* refused = std::get_if<Type31DeathBlock>(&entry)) return Type31DeathOutcome{*refused};
  LivingSnapshot snapshot = std::get<LivingSnapshot>(std::move(entry));
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(DIE_QUIETLY_CLASS);
  const entity_behavior::BehaviorProgram* quiet = entity_behavior::behavior_program(DIE_QUIETLY_CLASS);
  // The audited program must exist. The other table may lack the class, but if it has it, the two
  // must agree.
  if (program == nullptr || (quiet != nullptr && !(*program == *quiet))) return Type31DeathOutcome{blocked(K::Graph)};
  // Only the program and its style change; the choice list, the target handle and the auxiliary
  // word carry over from the behaviour the actor was living in.
  std::optional<BehaviorContextRuntime> context = BehaviorContextRuntime::named_audited(
      *program, program->initial_style_table_index_raw, snapshot.context.choice_list_source,
      snapshot.context.target_handle_at_0x08, snapshot.context.auxiliary_word_at_0x0c, program->initial_style);
  if (!context) return Type31DeathOutcome{blocked(K::Graph)};
  snapshot.context = std::move(*context);
  return snapshot;
}

Type31DeathOutcome begin_quiet_standard_death(entity::EntityManager& store, std::uint32_t id, std::uint8_t slot) {
  // 1. to 3. The entry and "Die Quietly".
  auto prepared = prepare_quiet_death(store, id, slot);
  if (auto* answer = std::get_if<Type31DeathOutcome>(&prepared)) return std::move(*answer);
  const LivingSnapshot& quiet = std::get<LivingSnapshot>(prepared);

  // 4. to 7. The commit: dying, the new behaviour, the tasks gone, the
  // terminal published and the destroy queued.
  entity::Entity* e = store.find_entity(id);
  // The checks above took the store as const, so an actor that is missing now is a broken
  // invariant and not a refusal to report.
  if (e == nullptr || !e->type31_runtime) {
    qel_core::fatal_stop("a dying type-31-family actor stays in the store with its block for the length of its death");
  }
  sd::commit_dying(*e);
  e->behavior_context = entity_collision_state::RetailOptional<BehaviorContextRuntime>::known(quiet.context);
  for (const auto task_slot : actor_task_owner::ACTOR_TASK_SLOTS) e->actor_tasks.clear_slot_with_retirement(task_slot);
  // This copy is what `finished_terminal_authenticates` later compares the actor with; without it
  // a second call could not tell that the death had finished.
  e->type31_runtime->quiet_death = quiet.context;
  // The answer is dropped because it only reports a missing source, and the actor was found just
  // above.
  Type31SplitHost::mark_source_deferred_destroy(store, id);
  return sd::DeathPublished{quiet.context, quiet.allocation_handle, quiet.entity_id, true};
}

bool finished_terminal_authenticates(const entity::EntityManager& store, std::uint32_t id) {
  const entity::Entity* e = allocated(store, id);
  // The queued destroy is part of being finished: without it the answer is false, however far the
  // block says the death came.
  if (e == nullptr || !sd::destroy_pending(store, id)) return false;
  const Type31Runtime& block = *e->type31_runtime;
  // Type 31 keeps no quiet context, so it is judged by its standard record. A split that stopped
  // partway does not count as finished.
  if (block.slot == TYPE31_SLOT) return sd::finished_split_death(*e, block.standard_death);
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(DIE_QUIETLY_CLASS);
  if (!block.quiet_death || program == nullptr ||
      !(block.quiet_death->descriptor == entity_behavior::BehaviorDescriptorIdentity::named(*program))) {
    return false;
  }
  return sd::finished_with_context(*e, *block.quiet_death);
}

Type31DeathOutcome begin_type31_standard_death(entity::EntityManager& store, std::uint32_t id,
                                               const Type31DeathContext& context) {
  // 1. The living entry.
  LivingEntry entry = living_entry(store, id, TYPE31_SLOT);
  if (const auto* terminal = std::get_if<sd::AlreadyTerminal>(&entry)) return *terminal;
  if (const auto* refused = std::get_if<Type31DeathBlock>(&entry)) return *refused;
  const LivingSnapshot& living = std::get<LivingSnapshot>(entry);
  // 2. The type's row is the game data's own.
  constexpr std::uint32_t TYPE = TYPE31_FAMILY_TYPES[TYPE31_SLOT];
  // This is stricter than the row check in `living_entry`: the row must equal the loaded game
  // data, so a mass off by one is refused. It has to stand before the commit, while a refusal
  // still leaves the actor unchanged.
  if (store.type_metadata.size() <= TYPE || !sd::row_is_game_data(store, context.resources, TYPE)) {
    return blocked(K::Metadata);
  }
  // 3. "Split And Explode".
  auto switched = sd::split_and_explode_context(living.context);
  if (const auto* refused = std::get_if<Type31DeathBlock>(&switched)) return *refused;
  const BehaviorContextRuntime& dying = std::get<BehaviorContextRuntime>(switched);

  // 4. to 8. The commit and the split.
  const sd::DeathPublished published{dying, living.allocation_handle, living.entity_id, true};
  Type31SplitMember member;
  // From this call on the actor changes, and a block no longer means that nothing happened: a
  // split stopped at a child still marks the actor terminal and queues its destroy. Children fill
  // the store up to 80 entities, eight at most, so 75 entities leave room for 5 and 80 for none.
  return sd::split_standard_death(store, id, dying, published, member,
                                  {.store = store,
                                   .cache = context.resources,
                                   .world_fx = context.world_fx,
                                   .custody = context.custody,
                                   .stamp = context.tick},
                                  {.record_of = &standard_record,
                                   .no_deferred_publication = NO_DEFERRED_PUBLICATION,
                                   .who = "Type-31 entity"});
}

}  // namespace qel_game::native_type31::death

namespace qel_game::native_type31 {

std::optional<native_ground_actor::NativeGroundStandardDeath> begin_member_standard_death(
    std::uint8_t slot, entity::EntityManager& manager, std::uint32_t id,
    const native_ground_actor::NativeGroundStandardDeathInputs& inputs) {
  using native_ground_actor::NativeGroundTerminalSlot;
  // The quiet death borrows nothing from `inputs`, so this branch comes before the null checks and
  // works with all three pointers null.
  if (slot != 0) {
    return single_type_ground::death::ground_death_of(death::begin_quiet_standard_death(manager, id, slot), id,
                                                      NativeGroundTerminalSlot::RECORD1);
  }
  // The split needs all three, and they are dereferenced below. An empty result means that no
  // death was tried and the actor is unchanged, unlike a block, which is returned as an outcome.
  if (inputs.resource_cache == nullptr || inputs.world_fx == nullptr || inputs.task_custody == nullptr) {
    return std::nullopt;
  }
  // The wave clock goes in as the context's tick, which becomes the stamp each child is
  // constructed with.
  return single_type_ground::death::ground_death_of(
      death::begin_type31_standard_death(manager, id,
                                         {*inputs.resource_cache, *inputs.world_fx, *inputs.task_custody,
                                          inputs.wave_clock}),
      id, NativeGroundTerminalSlot::RECORD0);
}

}  // namespace qel_game::native_type31
