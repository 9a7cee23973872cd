/*
 * Serves two kinds of owner behind one scheduler entry, told apart by `native_frame`. Adoption
 * picks the kind: an actor that passes the family's allocation check gets a ground-actor owner
 * with the flag set, and another movable type-30 actor gets a record of its id and lease. The tick
 * and the boundary check read the flag back, then either forward to the shared ground-actor
 * operations or work on the mover state held in the actor. On the mover path a dropped owner has
 * no successor, while a waiting, blocked or advanced one is handed back.
 */
#include "qel_game/families/native_type30/type30_family.hpp"

#include <fmt/format.h>

#include "qel_core/overloaded.hpp"
#include "qel_game/families/common/ground_family_contact.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_type30 {

namespace {

namespace sched = specialized_actor_task_production;
namespace icm = intro2_common_mover;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;

constexpr SpecializedActorTaskFamily TYPE30_FAMILY = SpecializedActorTaskFamily::NativeType30;

// A live, undying type-30 actor with everything its mover keeps.
bool type30_movable(const entity::Entity& e) {
  // The mover tick dereferences `kl_mover` and `type30_runtime` on the strength of this test, so
  // it is asked again on each tick and not just at adoption: an actor can die or lose either
  // between frames. Type 33 fails it.
  return e.live != 0 && e.entity_type == TYPE30 && e.kl_mover && e.type30_runtime &&
         (e.state_flags.value & entity::state_bit::DEAD) == 0;
}

FamilyTickResult type30_tick_result(std::optional<SpecializedActorTaskOwner> successor, CommonFamilyOutcome outcome) {
  FamilyTickResult r{std::move(successor), sched::SpecializedActorTaskProductionOutcome::make<TYPE30_FAMILY>(std::move(outcome))};
  return r;
}

// The table is indexed by type number, so one with 30 rows or fewer has none for type 30 and gives
// null, which the tick reports as a "Metadata" block.
const entity::EntityTypeRuntimeMetadata* type30_metadata(const entity::EntityManager& store) {
  return TYPE30 < store.type_metadata.size() ? &store.type_metadata[TYPE30] : nullptr;
}

std::optional<std::uint8_t> type30_family_slot(const entity::Entity& e) {
  // The check has to come before the runtime is read: an actor that fails it may hold no runtime
  // at all.
  if (!native_allocation_authenticates(e)) return std::nullopt;
  return e.type30_runtime->slot;
}

const Type30NativeOperations& native_operations() {
  // Built on the first call and shared by every later one.
  static const Type30NativeOperations OPERATIONS(&type30_family_slot, true);
  return OPERATIONS;
}

// Tick and boundary check choose their path by this flag alone, so a ground-actor owner that left
// without it would be run through the common mover.
Type30FamilyOwner native_owner(Type30FamilyOwner owner) {
  owner.native_frame = true;
  return owner;
}

}  // namespace

std::expected<Type30FamilyOwner, native_ground_actor::NativeGroundActorBlock> adopt_type30_family(
    const entity::EntityManager& manager, std::uint32_t id) {
  auto owner = native_operations().adopt(manager, id);
  if (!owner) return owner;
  return native_owner(std::move(*owner));
}

ground_family_tick::GroundFamilyTickResult<Type30FamilyOwner> tick_type30(
    entity::EntityManager& manager, Type30FamilyOwner owner, specialized_actor_task_production::FamilyTickContext& context,
    native_ground_actor::live::NativeGroundFrameSteps& steps) {
  auto ticked = native_operations().tick(manager, std::move(owner), context, steps);
  // The successor is marked anew, so that the next tick takes the ground-actor path again whatever
  // the shared frame left in the flag.
  if (ticked.successor) ticked.successor->native_frame = true;
  return ticked;
}

native_ground_actor::contact::NativeGroundContactOutcome resolve_type30_static_contact(
    native_ground_actor::contact::NativeContactWorld& world, std::uint32_t id,
    const native_ground_actor::contact::PlayingStaticWorld* playing) {
  namespace gfc = ground_family_contact;
  const entity::Entity* actor = world.manager.find_entity(id);
  // A missing actor and an empty slot both compare unequal to 1, so they land on member 0 together
  // with type 30.
  const bool type33 = actor != nullptr && type30_family_slot(*actor) == std::uint8_t{1};
  // The chosen profile reaches the lambda as a type, carried by an empty tag value, so one body
  // builds the contact hooks for either member with that member's policy word.
  return gfc::resolve_member_static_contact<Type30Profile, Type33Profile>(
      static_cast<std::uint8_t>(type33 ? 1 : 0), world, id, playing, []<class P>(std::type_identity<P>) {
        return gfc::profile_contact_hooks<P>(identifying_metadata(P::FAMILY_SLOT).policy_word,
                                             &native_ground_actor::contact::static_common_dying,
                                             gfc::MutationHook::Prepare);
      });
}

std::optional<SpecializedActorTaskOwner> Type30Family::adopt_blocked_prefix(const entity::EntityManager& store,
                                                                            std::uint32_t entity_id) const {
  auto owner = native_operations().adopt_blocked_prefix(store, entity_id);
  // The reason for a refusal is dropped here; the caller learns just that there is no owner.
  if (!owner) return std::nullopt;
  return SpecializedActorTaskOwner::make<TYPE30_FAMILY>(native_owner(std::move(*owner)));
}

SpecializedActorTaskFamily Type30Family::family() const { return TYPE30_FAMILY; }

std::optional<SpecializedActorTaskOwner> Type30Family::adopt(const entity::EntityManager& store,
                                                             const entity::Entity& e) const {
  // This check goes first because an actor that passes it could satisfy `type30_movable` as well
  // and would then get a mover record. Its result is final: a refusal by `adopt_type30_family`
  // does not fall through to the mover path.
  if (native_allocation_authenticates(e)) {
    return sched::held_owner<TYPE30_FAMILY>(adopt_type30_family(store, e.id));
  }
  if (!type30_movable(e)) return std::nullopt;
  Type30FamilyOwner record;
  // The lease at adoption. The tick compares it with the store's lease at that time, which is how
  // an owner from an earlier store generation is found out.
  record.frame_token = store.actor_lease(e.id);
  record.entity_id = e.id;
  return SpecializedActorTaskOwner::make<TYPE30_FAMILY>(std::move(record));
}

bool Type30Family::carries_state(const entity::Entity& e) const { return e.type30_runtime.has_value(); }
std::uint32_t Type30Family::state_bit() const { return entity::family_bit::TYPE30; }

// A level's type-30 or type-33 actor answers for itself to those who meet it
// (a pair's route tasks, a captor's child): its member's conditions and the
// lease its birth recorded.
bool Type30Family::manager_allocation_authenticates(const entity::EntityManager& store, const entity::Entity& e) const {
  return native_operations().manager_allocation_authenticates(store, e.id);
}

// A mover owner is at a completed boundary when nothing is pending and adopting its actor afresh
// gives an equal owner. That one comparison covers death, lost mover state and a changed lease,
// since adoption then returns nothing or a record with another token.
bool Type30Family::completed_boundary(const SpecializedActorTaskOwner& owner, const entity::EntityManager& store) const {
  const auto* record = owner.get_if<TYPE30_FAMILY>();
  if (record != nullptr && record->native_frame) return native_operations().completed_mutation_boundary(*record, store);
  if (record == nullptr || record->pending) return false;
  const entity::Entity* e = store.find_entity(record->entity_id);
  return e != nullptr && adopt(store, *e) == owner;
}

FamilyTickResult Type30Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                    sched::FamilyTickContext& context) const {
  const auto* record = owner.get_if<TYPE30_FAMILY>();
  if (record != nullptr && record->native_frame) {
    // `record` points into `owner`, whose record is moved out here, so neither may be read
    // afterwards; the branch returns at once.
    return ground_family_tick::family_tick_result<TYPE30_FAMILY, Type30FamilyOwner>(
        tick_type30(store, std::move(*owner.get_if<TYPE30_FAMILY>()), context), true);
  }
  // Copied out first, because `owner` is moved into most of the results below while their outcomes
  // still need the id.
  const std::uint32_t id = owner.entity_id();
  entity::Entity* e = store.find_entity(id);
  // The null tests stand before the uses of `e` and `record`, and the order has to stay so. A drop
  // leaves the actor untouched.
  if (record == nullptr || e == nullptr || !type30_movable(*e) || record->frame_token != store.actor_lease(id)) {
    return type30_tick_result(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  const entity::EntityTypeRuntimeMetadata* metadata = type30_metadata(store);
  const auto* topology = metadata != nullptr ? metadata->topology.known_value() : nullptr;
  // From here on the owner is kept, so a later tick can try again: missing metadata blocks,
  // missing terrain or effects waits. Both return before the mover has touched the actor.
  if (topology == nullptr) return type30_tick_result(std::move(owner), CommonFamilyOutcome::blocked(id, "Metadata", false));
  if (context.terrain == nullptr || context.world_fx == nullptr) {
    return type30_tick_result(std::move(owner), CommonFamilyOutcome::waiting(id));
  }

  Type30Runtime& runtime = *e->type30_runtime;
  // The context leads into the actor itself, so its components and runtime must stay in place
  // until the mover returns. Nothing is copied back afterwards: what the mover changes is changed
  // in the actor, even in a frame that ends blocked.
  const icm::Intro2CommonMoverContext frame{
      .wave_clock = static_cast<std::int32_t>(context.tick),
      .lookup = {},
      .metadata = *metadata,
      .terrain = *context.terrain,
      .sub_d_runtime = runtime.sub_d_runtime,
      .sub_d_owner = runtime.sub_d_owner,
      .kl_components = &*e->kl_mover,
      .target = &runtime.target,
      .elapsed_micros = context.frame_micros,
      .sub_d_time_micros = context.frame_micros,
      .topology = *topology,
      .restricted_dispatch = false,
      .cues_allowed = true,
  };
  // Draws come from the world effects' generator and advance it, so the order in which its users
  // run decides what each of them draws.
  const icm::Intro2CommonMoverOutcome moved = icm::run_intro2_common_mover(*e, frame, context.world_fx->random);
  const bool completed = std::holds_alternative<icm::outcome::Completed>(moved);
  // A whole frame ends with its motion: the velocity the mover left moves the actor.
  if (completed) entity::commit_known_common_master_motion(*e, context.frame_micros);
  // What the frame asked to sound is sounded now, however far it got.
  icm::drain_sound_requests(*e, *context.world_fx);
  // A blocked frame has skipped the motion commit above but still hands the owner on, with the
  // mover's outcome as the reason.
  if (completed) return type30_tick_result(std::move(owner), CommonFamilyOutcome::advanced(id));
  return type30_tick_result(std::move(owner), CommonFamilyOutcome::blocked(id, mover_block_text(moved), false));
}

const Type30Family& shipped_type30_family() {
  static const Type30Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

std::string mover_block_text(const icm::Intro2CommonMoverOutcome& moved) {
  namespace o = icm::outcome;
  // One lambda answers for each outcome, `Completed` included although the tick has ruled it out,
  // because the visit must compile for every alternative. A `Runtime` outcome with the message
  // `physical basis` reads Runtime("physical basis").
  return std::visit(
      qel_core::Overloaded{
          [](const o::MoverAction& a) {
            return fmt::format("MoverAction({})", common_mover::frame_machine::action_name(a.action));
          },
          [](const o::Metadata&) { return std::string("Metadata"); },
          [](const o::Runtime& r) { return fmt::format("Runtime(\"{}\")", r.message); },
          [](const o::SubDFirstQuery& q) { return fmt::format("SubDFirstQuery({})", q.stagger_counter); },
          [](const o::SubD& d) { return fmt::format("SubD({})", static_cast<int>(d.outcome.code)); },
          [](const o::SubH& h) { return fmt::format("SubH({})", h.error.index()); },
          [](const o::Mover& m) {
            const auto words = m.block.words();
            return fmt::format("Mover(Block({:#x}, {:#x}))", words[0], words[1]);
          },
          [](const o::MoverAdvance& a) {
            if (const auto* block = std::get_if<common_mover::frame_machine::CommonMoverFrameBlock>(&a.error)) {
              const auto words = block->words();
              return fmt::format("MoverAdvance(Block({:#x}, {:#x}))", words[0], words[1]);
            }
            // The number is the alternative's position in the protocol error's variant, so
            // reordering that variant would change the text.
            return fmt::format("MoverAdvance(Protocol({}))",
                               std::get<common_mover::frame_machine::CommonMoverFrameProtocolError>(a.error).index());
          },
          [](const o::Completed& c) { return fmt::format("Completed({})", c.completed); },
      },
      moved);
}

}  // namespace qel_game::native_type30
