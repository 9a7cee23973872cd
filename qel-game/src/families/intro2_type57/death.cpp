/*
 * Runs the fall of a dying type-57 actor through the type-10 family's tumble code. One constant
 * table supplies what differs for type 57: the actor check, the task family, the death styles, the
 * metadata, the body's state and the world step. The public functions pass that table to the
 * shared ones and convert owners between the two families' forms on the way in and out. Errors and
 * receipts need no conversion, as both families use the same types. A fall is published once,
 * ticked frame by frame, and ended by a receipt that must be claimed before it is finished.
 */
#include "qel_game/families/intro2_type57/death.hpp"

#include <array>

#include "qel_game/families/intro2_type57/identity.hpp"
#include "qel_game/families/intro2_type57/world.hpp"

namespace qel_game::intro2_type57::death {

std::atomic<std::uint64_t> NEXT_TERMINAL_ID{1};

namespace {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
namespace t10 = intro2_type10::death;
using D57Kind = Intro2Type57DeathBlock::Kind;

// The styles a type-57 actor may die in.
constexpr std::array<std::uint32_t, 4> D57_DEATH_STYLES = {0x4C74F8, 0x4C7A50, 0x4C7A98, 0x4C7AE0};

// The pointer leads into the manager's own table, not to a copy, so don't keep it across a change
// to that table.
DeathStep<const ecs::EntityTypeRuntimeMetadata*> d57_metadata(const entity::EntityManager& manager,
                                                             const entity::Entity& e) {
  using Found = const ecs::EntityTypeRuntimeMetadata*;
  if (!type57_actor(e)) return std::unexpected(Intro2Type57DeathBlock::of(D57Kind::Allocation));
  // The size test has to come first: a table with TYPE57 entries or fewer has no such index to
  // authenticate.
  if (TYPE57 >= manager.type_metadata.size() || !native::authenticate_metadata(manager.type_metadata[TYPE57])) {
    return std::unexpected(Intro2Type57DeathBlock::of(D57Kind::Metadata));
  }
  return Found{&manager.type_metadata[TYPE57]};
}

// The shared code reaches type 57 through these entries alone. Both task entries look under type
// 57's family tag yet yield the type-10 task type, which lets one implementation drive both
// families while their tumbles stay apart. The callback_word entry dereferences the body untested,
// so the actor check has to precede it.
constexpr t10::TumbleSide TYPE57_TUMBLE_SIDE{
    .live_actor = &type57_actor,
    .tumbling_body = [](const entity::EntityManager&, const entity::Entity& e) { return type57_actor(e); },
    .task = [](ActorTaskRuntime& state) -> Intro2Type10TumbleTask* {
      return state.get_if<ActorTaskRuntimeFamily::Intro2Type57Tumble>();
    },
    .held_task = [](const ActorTaskRuntime& state) -> const Intro2Type10TumbleTask* {
      return state.get_if<ActorTaskRuntimeFamily::Intro2Type57Tumble>();
    },
    .fresh_task = [] { return ActorTaskRuntime::make<ActorTaskRuntimeFamily::Intro2Type57Tumble>(); },
    .death_styles = D57_DEATH_STYLES,
    .metadata = &d57_metadata,
    .sub_g = [](entity::Entity& e) -> intro2_type10::Type10SubGState* {
      // Null covers both a missing body and an unset Sub-G. Otherwise the pointer leads to the
      // value inside the optional and dies when that is reset.
      return e.type57_body && e.type57_body->sub_g ? &*e.type57_body->sub_g : nullptr;
    },
    .callback_word = [](entity::Entity& e) { return &e.type57_body->callback_word; },
    .has_runtime = [](const entity::Entity& e) { return e.type57_body && e.type57_body->runtime.has_value(); },
    .effective_flags = &world::effective_flags,
    .finish = &world::finish,
    .foreign_claim_fatal = false,
};

}  // namespace

// The presence test guards the dereference in the second half.
bool type57_actor(const entity::Entity& e) {
  return e.type57_body && intro2_type57_allocation_authenticates(e, *e.type57_body);
}

// A field added to the owner must be copied here and in own_form, or it is lost when a tick
// converts the owner out and back.
Intro2Type10TumbleOwner shared_form(const Intro2Type57TumbleOwner& o) {
  return {.frame_token = o.frame_token, .entity_id = o.entity_id, .pending = o.pending, .task_id = o.task_id};
}

Intro2Type57TumbleOwner own_form(const Intro2Type10TumbleOwner& o) {
  return {.frame_token = o.frame_token, .entity_id = o.entity_id, .pending = o.pending, .task_id = o.task_id};
}

DeathStep<std::optional<Intro2Type57TumbleOwner>> publish_intro2_type57_standard_death(entity::EntityManager& manager,
                                                                                        std::uint32_t id,
                                                                                        WorldRandom& random) {
  using Published = std::optional<Intro2Type57TumbleOwner>;
  auto fell = t10::publish_standard_death_with(TYPE57_TUMBLE_SIDE, manager, id, random);
  if (!fell) return std::unexpected(fell.error());
  // Success without an owner is kept apart from an error: the outer test is for failure, this one
  // for a death that started no fall.
  if (!*fell) return Published{};
  return Published{own_form(**fell)};
}

DeathStep<Intro2Type57TumbleOwner> adopt(const entity::EntityManager& manager, std::uint32_t id) {
  auto owner = t10::adopt_with(TYPE57_TUMBLE_SIDE, manager, id);
  if (!owner) return std::unexpected(owner.error());
  return own_form(*owner);
}

Intro2Type57TumbleResult tick_intro2_type57_tumble(entity::EntityManager& manager, const Intro2Type57TumbleOwner& owner,
                                                   const intro2_type10::Intro2Type10TickInput& input,
                                                   WorldRandom& random) {
  auto ticked = t10::tick_tumble_with(TYPE57_TUMBLE_SIDE, manager, shared_form(owner), input, random);
  // Only the outcome is moved from, so the successor can still be read on the next line.
  Intro2Type57TumbleResult result{std::nullopt, std::move(ticked.outcome)};
  if (ticked.successor) result.successor = own_form(*ticked.successor);
  return result;
}

DeathStep<void> tick_detailed_components(entity::Entity& e, std::int32_t stage, std::uint32_t step_micros) {
  return t10::tick_detailed_components_with(TYPE57_TUMBLE_SIDE, e, stage, step_micros);
}

bool receipt_current(const entity::EntityManager& manager, const Intro2Type57TerminalReceipt& receipt) {
  return t10::receipt_current_with(TYPE57_TUMBLE_SIDE, manager, receipt);
}

bool terminal_is_pending(const entity::Entity& e) { return t10::terminal_pending_with(TYPE57_TUMBLE_SIDE, e); }

bool claim_intro2_type57_terminal(entity::EntityManager& manager, const Intro2Type57TerminalReceipt& receipt) {
  return t10::claim_terminal_with(TYPE57_TUMBLE_SIDE, manager, receipt);
}

// Works once per receipt and only after claim_intro2_type57_terminal has succeeded with it.
bool finish_intro2_type57_terminal(entity::EntityManager& manager, const Intro2Type57TerminalReceipt& receipt) {
  return t10::finish_terminal_with(TYPE57_TUMBLE_SIDE, manager, receipt);
}

}  // namespace qel_game::intro2_type57::death
