/*
 * Plugs the type-57 actor into the type-10 family's adoption and airborne frame through two
 * constant callback tables, TYPE57_ADOPTION and TYPE57_FRAME. A tick passes the frame table and
 * the owner view to the shared driver, then rewraps the successor it gets back. Reselection,
 * whether from the frame or called directly on an actor, runs through l57_reselect_found, which
 * finishes its checks before it draws from the generator or changes the actor, and leaves the
 * writing to publish_acquiring.
 */
#include "qel_game/families/intro2_type57/live.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_type10/birth.hpp"
#include "qel_game/families/intro2_type10/frame.hpp"
#include "qel_game/families/intro2_type10/search.hpp"
#include "qel_game/families/intro2_type57/aim.hpp"
#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/intro2_type57/mover.hpp"
#include "qel_game/families/intro2_type57/search.hpp"
#include "qel_game/families/intro2_type57/world.hpp"

namespace qel_game::intro2_type57 {

namespace {

using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;
using Kind = Intro2Type10Block::Kind;
using Err = Intro2Type10Error;

// Both this bit and the dying bit are tested in known_mask before their value is believed, so an
// unknown bit is never read as clear.
constexpr std::uint32_t L57_HELD_BIT = 0x1000;
constexpr std::uint32_t L57_DYING_BIT = 0x4000;
// The three masks work together: bits 0x8000000, 0x40000 and 0x8000 become known and are cleared,
// then the last two are set again, so the net effect forces 0x8000000 off and the others on.
constexpr std::uint32_t L57_CLASS7_KNOWN = 0x8048000;
constexpr std::uint32_t L57_CLASS7_CLEAR = 0x08048000;
constexpr std::uint32_t L57_CLASS7_SET = 0x48000;
constexpr std::uint32_t L57_SEARCH_FILTER = 5;

// The body is optional and the check dereferences it, so its presence has to be tested first.
bool l57_allocation(const entity::Entity& e) {
  return e.type57_body && intro2_type57_allocation_authenticates(e, *e.type57_body);
}

// Null stands both for an id the manager does not hold and for an actor that fails the allocation
// check; callers cannot tell the two apart.
entity::Entity* l57_authenticated(entity::EntityManager& manager, std::uint32_t id) {
  entity::Entity* e = manager.find_entity(id);
  return e != nullptr && l57_allocation(*e) ? e : nullptr;
}

// A context can be unknown, or known to be absent; both give null. The pointer leads into the
// actor's own storage, so it must not be used once behavior_context has been replaced.
const entity_behavior::BehaviorContextRuntime* l57_context(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && known->has_value() ? &**known : nullptr;
}

const entity_behavior::BehaviorProgram* l57_search_program() {
  return entity_behavior::behavior_program(intro2_type10::SEARCH_CLASS);
}

constexpr intro2_type10::AirborneAdoption TYPE57_ADOPTION{
    .authenticated = [](const entity::EntityManager& manager, std::uint32_t id) -> const entity::Entity* {
      // The cast lets one lookup serve both the frame, which needs a mutable actor, and adoption,
      // which gets the result straight back as const.
      return l57_authenticated(const_cast<entity::EntityManager&>(manager), id);
    },
    .allocation = &l57_allocation,
    .behaves = [](const entity::Entity&, std::uint32_t behavior_class) {
      return behavior_class == intro2_type10::SEARCH_CLASS;
    },
};

Intro2Type57Owner l57_named(Intro2Type10Owner view) { return Intro2Type57Owner{std::move(view)}; }

// A refusal passes through with its type-10 reason unchanged; only a successful view is rewrapped.
Type10Step<Intro2Type57Owner> l57_named(Type10Step<Intro2Type10Owner> view) {
  if (!view) return std::unexpected(view.error());
  return l57_named(std::move(*view));
}

// The reselection on the found actor, from its allocation check on.
std::expected<intro2_type10::Type10Selection, Err> l57_reselect_found(entity::Entity& e,
                                                                     const ecs::EntityTypeRuntimeMetadata& metadata,
                                                                     WorldRandom& random) {
  // 2. The actor and its type.
  if (!l57_allocation(e)) return std::unexpected(Err::Identity);
  if (!native::authenticate_metadata(metadata)) return std::unexpected(Err::Metadata);
  // 3. A dying actor keeps its behaviour.
  if ((e.state_flags.known_mask & L57_DYING_BIT) == 0 || (e.state_flags.value & L57_DYING_BIT) != 0) {
    // An unknown dying bit refuses just as a set one does: state 0x24000 fails on its value, and a
    // known_mask without 0x4000 fails whatever the value holds.
    return std::unexpected(Err::AlternateBehavior);
  }
  // 4. The search behaviour, not held to an axis.
  const entity_behavior::BehaviorContextRuntime* context = l57_context(e);
  if (context == nullptr) return std::unexpected(Err::Selection);
  const entity_behavior::BehaviorProgram* program = l57_search_program();
  const auto* source = context->choice_list_source.known_value();
  // The program is compared by address with the one search program, and the choice list must still
  // be the default one. Requiring axis_flag 0 here also keeps publish_acquiring from reaching its
  // fatal stop on an axis flag of 1.
  if (program == nullptr || context->descriptor.program() != program || source == nullptr ||
      *source != entity_behavior::BehaviorChoiceListSource{} || e.type57_body->search.axis_flag != 0) {
    return std::unexpected(Err::ComponentStorage);
  }
  // 5. The same behaviour anew; 6. a draw that only advances the generator.
  const auto replaced =
      entity_behavior::BehaviorContextRuntime::reselect_named_type_default(*context, *program, 0, program->initial_style);
  if (!replaced) return std::unexpected(Err::Selection);
  // The draw waits until the last possible refusal is past, so a refused reselection leaves the
  // generator where it was. It must also stay ahead of publish_acquiring, which is handed the same
  // generator.
  const std::uint32_t state = random.next();
  // 7. Its tasks.
  native::publish_acquiring(e, *replaced, random);
  // The row is fixed at 0, so the draw chooses nothing; its upper half is only reported, as 0x1234
  // for a state of 0x12345678.
  return intro2_type10::Type10Selection{program, 0, static_cast<std::uint16_t>(state >> 16)};
}

// A chase primary goes to the shared tick with type 57's own pursuing check; any other primary, or
// an empty slot, goes to the retarget.
Type10Step<bool> l57_tick_primary(entity::EntityManager& manager, entity::Entity& e,
                                  const intro2_type10::Intro2Type10FrameContext& frame, WorldRandom& random) {
  const auto* primary = e.actor_task_state(ActorTaskSlot::Primary);
  if (primary != nullptr && primary->family() == ActorTaskRuntimeFamily::ChaseTarget) {
    return intro2_type10::search::tick_primary_with(&search::pursuing_graph_authenticates, manager, e.id, frame,
                                                    random);
  }
  return live::tick_retarget_primary(manager, e.id, frame, random);
}

Type10Step<void> l57_acquire(entity::EntityManager& manager, const entity::Entity& e,
                             const ecs::EntityTypeRuntimeMetadata&, world_fx::WorldFx* world, WorldRandom&) {
  const entity_behavior::BehaviorContextRuntime* context = l57_context(e);
  const entity_behavior::BehaviorProgram* program = context != nullptr ? context->descriptor.program() : nullptr;
  // The program is tested before the world, so an actor with another behaviour, or none, is
  // blocked even in a frame that has no effects to search with.
  if (program == nullptr || program->class_id != intro2_type10::SEARCH_CLASS) {
    return std::unexpected(Intro2Type10Block::of(Kind::Graph));
  }
  // Without the world's effects there is nothing to search with.
  if (world == nullptr) return {};
  if (auto acquired = search::acquire(manager, e.id, *world); !acquired) return std::unexpected(acquired.error());
  return {};
}

// Entries that take an entity follow type57_body without testing it, as callback_word does, so
// they rely on the authenticated lookup having accepted the actor.
constexpr intro2_type10::AirborneFrameTwin TYPE57_FRAME{
    .authenticated = &l57_authenticated,
    .callback_word = [](entity::Entity& e) -> std::uint32_t* { return &e.type57_body->callback_word; },
    .metadata = [](const entity::EntityManager& manager,
                   const entity::Entity&) -> Type10Step<const ecs::EntityTypeRuntimeMetadata*> {
      // The table may be shorter than TYPE57 + 1 entries, so the index is checked before the
      // address is taken; a missing entry and a failing one give the same block.
      const ecs::EntityTypeRuntimeMetadata* listed =
          TYPE57 < manager.type_metadata.size() ? &manager.type_metadata[TYPE57] : nullptr;
      if (listed == nullptr || !native::authenticate_metadata(*listed)) {
        return std::unexpected(Intro2Type10Block::of(Kind::Metadata));
      }
      return listed;
    },
    .audited_slot = [](const entity::Entity&) -> std::optional<intro2_type10::Intro2Type10Slot> { return std::nullopt; },
    .reads_world_wave = false,
    .mover = &mover::run,
    .tick_primary = &l57_tick_primary,
    .reselect = [](entity::EntityManager& manager, std::uint32_t id, const ecs::EntityTypeRuntimeMetadata& metadata,
                   std::uint32_t, WorldRandom& random) { return live::reselect(manager, id, metadata, random); },
    .acquire = &l57_acquire,
    .aim = [](bool elapsed_only, entity::EntityManager& store, world_fx::WorldFx& world, std::uint32_t id,
              std::uint32_t elapsed, const ecs::EntityTypeRuntimeMetadata& metadata,
              std::optional<intro2_type10::Intro2Type10Slot>) {
      return tick_intro2_type57_aim(elapsed_only, store, world, id, elapsed, metadata);
    },
    .finish = &world::finish,
    .effective_flags = &world::effective_flags,
    .adopt = [](const entity::EntityManager& manager, std::uint32_t id) {
      return intro2_type10::adopt_with(TYPE57_ADOPTION, manager, id);
    },
    .adopt_blocked_prefix = [](const entity::EntityManager& manager, std::uint32_t id) {
      return intro2_type10::adopt_blocked_prefix_with(TYPE57_ADOPTION, manager, id);
    },
};

}  // namespace

Type10Step<Intro2Type57Owner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  return l57_named(intro2_type10::adopt_with(TYPE57_ADOPTION, manager, id));
}

Type10Step<Intro2Type57Owner> adopt_blocked_prefix(const entity::EntityManager& manager, std::uint32_t id) {
  return l57_named(intro2_type10::adopt_blocked_prefix_with(TYPE57_ADOPTION, manager, id));
}

Intro2Type57TickResult tick_intro2_type57(entity::EntityManager& manager, const Intro2Type57Owner& view,
                                          const Intro2Type10TickInput& input, WorldRandom& random) {
  intro2_type10::Intro2Type10TickResult ticked = intro2_type10::tick_airborne(TYPE57_FRAME, manager, view, input, random);
  Intro2Type57TickResult result{std::nullopt, std::move(ticked.outcome)};
  // The successor stays empty when the shared driver returns none, so the caller must test it
  // before ticking again.
  if (ticked.successor) result.successor = l57_named(std::move(*ticked.successor));
  return result;
}

namespace live {

Type10Step<void> reselect(entity::EntityManager& manager, std::uint32_t id, const ecs::EntityTypeRuntimeMetadata& metadata,
                          WorldRandom& random) {
  // 1. The actor, not held as cargo.
  entity::Entity* e = manager.find_entity(id);
  if (e == nullptr) return std::unexpected(Intro2Type10Block::of(Kind::Allocation));
  // An unknown held bit blocks, while a set one, as in state 0x21000, succeeds with no draw and no
  // change. native::reselect_acquiring skips this test.
  if ((e->state_flags.known_mask & L57_HELD_BIT) == 0) return std::unexpected(Intro2Type10Block::runtime("state bits"));
  if ((e->state_flags.value & L57_HELD_BIT) != 0) return {};
  if (auto chosen = l57_reselect_found(*e, metadata, random); !chosen) {
    return std::unexpected(Intro2Type10Block::constructor_error(chosen.error()));
  }
  return {};
}

Type10Step<bool> tick_retarget_primary(entity::EntityManager& manager, std::uint32_t id,
                                       const intro2_type10::Intro2Type10FrameContext& frame, WorldRandom& random) {
  // The caller's frame is const, so the type-57 mover goes into a copy; otherwise the retarget
  // would fly with whatever mover the frame already carried.
  intro2_type10::Intro2Type10FrameContext flown = frame;
  flown.mover = &mover::run;
  return intro2_type10::live::tick_retarget_primary(manager, id, flown, random);
}

}  // namespace live

namespace native {

std::expected<intro2_type10::Type10Selection, Intro2Type10Error> reselect_acquiring(
    entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata, WorldRandom& random) {
  return l57_reselect_found(e, metadata, random);
}

// Writes without refusing, so the caller must have made the checks: type57_body has to be present,
// axis_flag must not be 1 and sub_g must be set.
void publish_acquiring(entity::Entity& e, const entity_behavior::BehaviorContextRuntime& context, WorldRandom& random) {
  e.behavior_context = ecs::RetailOptional<entity_behavior::BehaviorContextRuntime>::known(context);
  ecs::RetailStateWord& state = e.state_flags;
  state.known_mask |= L57_CLASS7_KNOWN;
  // With all bits known, 0x8020000 loses 0x8000000 and gains 0x48000, giving 0x68000. The final
  // mask keeps value bits at zero wherever they are not known, so known_mask has to be widened
  // first.
  state.value = ((state.value & ~L57_CLASS7_CLEAR) | L57_CLASS7_SET) & state.known_mask;
  Intro2Type57Body& body = *e.type57_body;
  if (body.search.axis_flag == 1) {
    qel_core::fatal_stop("internal error: entered unreachable code: native Type57 initializer preflight retains its axis allocation");
  }
  body.search.axis_flag = 0;
  body.search.filter = L57_SEARCH_FILTER;
  if (!body.sub_g) {
    qel_core::fatal_stop("internal error: entered unreachable code: native Type57 initializer preflight retains G");
  }
  // The first tasks do not refill this slot on a reselection, so a tertiary task left here would
  // outlive the behaviour it belonged to.
  e.actor_tasks.clear_slot_with_retirement(ActorTaskSlot::Tertiary);
  intro2_type10::native::publish_first_tasks(intro2_type10::SEARCH_CLASS, e, *body.sub_g, body.search, random);
}

}  // namespace native

}  // namespace qel_game::intro2_type57
