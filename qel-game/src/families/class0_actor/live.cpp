/*
 * Steps one class 0 actor for one frame and answers whether it ran, waited, parked, is gone or was
 * refused. A caller adopts an actor into an owner, which pairs its lease, context and Primary
 * task, and passes that owner to every tick. The tick adopts the actor afresh, plans the clock,
 * marks the runtime record with a pending prefix, settles the relation to a parent, runs the
 * callback of the task's family, moves the body and clears the prefix. The prefix is the shared
 * state that orders all this: adoption refuses while it is set, so work that needs a closed record
 * lifts it and puts it back. Two further entries, reselection of a living actor and the death of a
 * flare host, replace an actor's behaviour outright.
 */
#include "qel_game/families/class0_actor/live.hpp"

#include <limits>
#include <span>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/class0_actor/cargo.hpp"
#include "qel_game/families/class0_actor/defender_ball.hpp"
#include "qel_game/families/class0_actor/geyser.hpp"
#include "qel_game/families/class0_actor/megablast.hpp"
#include "qel_game/families/class0_actor/queen.hpp"
#include "qel_game/families/class0_actor/zezuvuv.hpp"
#include "qel_game/population/class0_parent_gone_drop.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/world_fx/generate_flares.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::class0_actor {

namespace {

using actor_task_owner::ActorTaskSlot;
using entity_behavior::BehaviorContextRuntime;
using F = ActorTaskRuntimeFamily;

// Bits of the actor's state word. Each state word also has a known mask, and code here generally
// tests the mask before it trusts a value bit.
constexpr std::uint32_t REMOTE = 0x80000000u;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint32_t ATTACHED = 0x1000;

// Null stands for two cases, a context that is not known and one known to be empty. Callers treat
// both as a broken graph.
const BehaviorContextRuntime* context_of(const Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

const BehaviorContextRuntime* context_of(const Class0ActorOwner& owner) {
  const auto* known = owner.context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// A context without an audited style counts as being on DEFAULT_STYLE_FRAME, so it compares equal
// to a program whose first style is that frame.
std::uint32_t style_frame(const BehaviorContextRuntime& context) {
  const auto* style = context.active_style.audited();
  return style != nullptr ? style->frame_address : DEFAULT_STYLE_FRAME;
}

Class0ActorError runtime(std::string_view label) { return Class0ActorError::runtime(label); }


// Reads the value bit alone, so the caller has to make sure first that REMOTE is known; the geyser
// and flare steps do this on entry.
std::uint8_t remote_byte(const Entity& e) { return (e.state_flags.value & REMOTE) != 0 ? 1 : 0; }

// The type is the index into the table, and a type past its end gives null instead of a read out
// of range.
const EntityTypeRuntimeMetadata* metadata_of(const EntityManager& store, std::uint32_t type) {
  return type < store.type_metadata.size() ? &store.type_metadata[type] : nullptr;
}

}  // namespace

namespace live {

// The sea level lives in the terrain header's word and is read as signed, so levels below zero
// survive the round trip through set_sea_word.
std::int32_t sea_word(const qel_formats::terrain::TerrainGrid& terrain) {
  return static_cast<std::int32_t>(terrain.header_word());
}

// Writes the word low byte first into the first four header bytes. For example 0x00012345 is
// stored as 45 23 01 00, and -1 as four FF bytes.
void set_sea_word(qel_formats::terrain::TerrainGrid& terrain, std::int32_t word) {
  const auto w = static_cast<std::uint32_t>(word);
  for (std::size_t i = 0; i < 4; ++i) terrain.header[i] = static_cast<std::uint8_t>(w >> (8 * i));
}

namespace {

// Null when the id has no record. Callers hand that null on to the authentication check, which is
// why it is not an error here.
const NativeClass0Runtime* runtime_record(const EntityManager& store, std::uint32_t id) {
  const auto it = store.class0_runtimes.find(id);
  return it == store.class0_runtimes.end() ? nullptr : &it->second;
}
NativeClass0Runtime* runtime_record(EntityManager& store, std::uint32_t id) {
  const auto it = store.class0_runtimes.find(id);
  return it == store.class0_runtimes.end() ? nullptr : &it->second;
}

// The checks of an adoption of `id` from its runtime record and entity,
// found once: the Primary task the owner would hold.
Class0Result<actor_task_owner::ActorTaskId> adoption_primary(const EntityManager& store, std::uint32_t id,
                                                             const NativeClass0Runtime* record, const Entity* e) {
  // 1. The allocation, its prefix, the entity and its context.
  if (!native_class0_record_authenticates(store, id, record, e)) return std::unexpected(allocation_error());
  // A set prefix means a frame is open on this actor. Refusing here is what makes the tick clear
  // the prefix before it adopts the owner to keep.
  if (record->pending_prefix) return std::unexpected(runtime("committed class0 prefix"));
  const BehaviorContextRuntime* context = context_of(*e);
  if (context == nullptr) return std::unexpected(graph_error());
  // 2. and 3. Its program, and a plain context on the program's first style.
  const std::uint32_t cls = living_class(e->entity_type, context);
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(cls);
  if (program == nullptr) return std::unexpected(graph_error());
  // Each pointer is null when its field is not known, and an unknown field refuses the adoption
  // just as a wrong value does.
  const auto* aux = context->auxiliary_word_at_0x0c.known_value();
  const auto* list = context->choice_list_source.known_value();
  const auto* target = context->target_handle_at_0x08.known_value();
  const auto* style = context->active_style.audited();
  const std::uint32_t expected = program->initial_style.frame_address;
  // A plain context has a zero auxiliary word, an empty choice source and no target. With no
  // audited style it passes only if the program itself starts on the default frame.
  if (aux == nullptr || *aux != 0 || list == nullptr || *list != entity_behavior::BehaviorChoiceListSource{} ||
      target == nullptr || *target || (style != nullptr ? style->frame_address != expected
                                                        : expected != DEFAULT_STYLE_FRAME)) {
    return std::unexpected(graph_error());
  }
  // 4. The dying bit by class.
  const RetailStateWord& s = e->state_flags;
  // Classes 16 and 67 may be living or dying, because a flare host keeps its living class when
  // apply_class0_flare_death sets the bit. Classes 11 and 65 must be dying, and every other class
  // must not be.
  if (cls != 16 && cls != 67) {
    if ((s.known_mask & DYING) == 0) return std::unexpected(runtime("state bits"));
    const bool dying = (s.value & DYING) != 0;
    if (dying != (cls == 11 || cls == 65)) return std::unexpected(graph_error());
  }
  // 5. One live task in the Primary slot, of the class's family.
  const auto primary = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const std::optional<F> family = living_task_family(cls);
  if (!primary || !family) return std::unexpected(graph_error());
  // The task must be alive, outside a callback and of the family its class calls for. Adoption
  // therefore fails while the Primary task is being visited.
  const auto* wrapper = e->actor_tasks.wrappers().find(*primary);
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state ||
      wrapper->state->family() != *family) {
    return std::unexpected(graph_error());
  }
  // The ChangeSeaLevel step sets 0x100000 when it has finished and queued the actor for
  // destruction. A class 38 actor carrying that bit is not adopted again.
  if (cls == 38) {
    if ((s.known_mask & 0x100000) == 0) return std::unexpected(runtime("state bits"));
    if ((s.value & 0x100000) != 0) return std::unexpected(graph_error());
  }
  if (e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary) || e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return std::unexpected(graph_error());
  }
  return *primary;
}

// Takes the record and entity already looked up, so a caller that has them does not search twice.
// The owner keeps the lease of this moment, and the tick later compares it with the store's to
// detect a stale owner.
Class0Result<Class0ActorOwner> adopt_found(const EntityManager& store, std::uint32_t id,
                                           const NativeClass0Runtime* record, const Entity* e) {
  const auto primary = adoption_primary(store, id, record, e);
  if (!primary) return std::unexpected(primary.error());
  // 6. The lease the abort's observation of the actor gives.
  return Class0ActorOwner{store.actor_lease(id), id, e->behavior_context, *primary};
}

}  // namespace

// Changes nothing in the store. It fails for an actor whose frame is open, so call it between
// ticks or with the prefix lifted.
Class0Result<Class0ActorOwner> adopt(const EntityManager& store, std::uint32_t id) {
  return adopt_found(store, id, runtime_record(store, id), store.find_entity(id));
}

// Kills an actor that moved too far and returns the record of its death. Model and terrain are
// checked before the prefix is touched, so a refusal for either leaves the actor as it was. The
// caller must look the entity up again afterwards.
Class0Result<main_base_type54_abort::Type54DeathRecord> die_when_moved_death(
    EntityManager& store, std::uint64_t lease, std::uint32_t id, const resource_cache::ResourceCache* cache,
    const qel_formats::terrain::TerrainGrid* terrain, world_fx::WorldFx& world_fx) {
  // 1. and 2. Its model's extent and the level's sea.
  const Entity* e = store.find_entity(id);
  // The chain of conditions folds a missing entity, model, cache or cached model into one null,
  // and so into one refusal.
  const auto* model = e != nullptr && e->active_model && cache != nullptr ? cache->global_model(*e->active_model) : nullptr;
  if (model == nullptr) return std::unexpected(runtime("Die When Moved model extent"));
  if (terrain == nullptr) return std::unexpected(runtime("terrain"));
  // 3. The death, with the frame's prefix lifted around it.
  set_native_class0_pending_prefix(store, id, false);
  const auto died = main_base_type54_abort::apply_main_base_abort_type54_death_with_allocator(
      store, lease, id, sea_word(*terrain), model->height_offset(), world_fx, nullptr, 0);
  // Put back before the result is looked at, so the frame is open again on failure as well as on
  // success and the tick's own bookkeeping still holds.
  set_native_class0_pending_prefix(store, id, true);
  // 4. Only a death that published its sea-level task counts.
  if (!died) return std::unexpected(runtime("Die When Moved death"));
  // The death has already run by now. A record of another kind is reported as an error but not
  // rolled back.
  if (died->record.kind != 2) return std::unexpected(runtime("Die When Moved class38 task"));
  return died->record;
}

// True when a fresh adoption gives exactly this owner, with the same lease, context and Primary
// task. It is false whenever the adoption is refused, which includes an open frame.
bool completed_mutation_boundary(const Class0ActorOwner& owner, const EntityManager& store) {
  const auto fresh = adopt(store, owner.entity_id);
  return fresh && *fresh == owner;
}

namespace {

// The environment flags the callback runs with.
std::uint32_t environment_flags(const Entity& e, const entity_behavior::BehaviorProgram& program) {
  // An unknown profile counts as zero. The program's disable policy is applied last and so wins
  // over both others: profile 2 with enable 4 and disable 2 gives 4.
  const std::uint32_t profile = e.effective_flags.known_value() != nullptr ? *e.effective_flags.known_value() : 0;
  return (profile | program.authored_enable_policy) & ~program.authored_disable_policy;
}

// Opens the Primary task, runs `step` on its state, closes it; Graph when the
// task is not there to be visited. `step` answers whether the visit went on.
template <class Step>
Class0Result<bool> visit_primary(Entity& e, actor_task_owner::ActorTaskId id, Step&& step) {
  // The step's own result comes back wrapped in the visit's, so there are two levels of failure:
  // the task could not be opened, or it was opened and the step refused.
  auto visited = e.actor_tasks.begin_exact_visit_with(ActorTaskSlot::Primary, id, step);
  if (!visited) return std::unexpected(graph_error());
  // Closed before the step's error is passed on. Returning earlier would leave the task marked as
  // in a callback, and later adoptions would refuse it.
  const bool alive = e.actor_tasks.finish_exact_visit(id);
  if (!*visited) return std::unexpected(visited->error());
  return alive;
}

}  // namespace

// Runs one callback step of dt microseconds for the owner's actor. Records are filled as the step
// goes, so they may hold something even when an error is returned. Several steps can change the
// store, and those look the entity up again before the common tail uses it.
Class0Result<void> run_callback(EntityManager& store, const Class0ActorOwner& owner, const EntityTypeRuntimeMetadata& m,
                                Class0TickContext& context, std::uint32_t dt, bool fixed_step,
                                Class0CallbackRecords& records) {
  const std::uint32_t id = owner.entity_id;
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  const std::uint32_t cls = living_class(e->entity_type, context_of(owner));
  const entity_behavior::BehaviorProgram* program = entity_behavior::audited_behavior_program(cls);
  if (program == nullptr) return std::unexpected(graph_error());
  // 2. and 3. The environment.
  if (!m.initializer) return std::unexpected(runtime("default environment profile"));
  const auto* profile = e->effective_flags.known_value();
  if (profile == nullptr) return std::unexpected(runtime("default environment flags"));
  // Only an actor still on its type's own default environment is stepped; any other set of flags
  // is refused before anything is changed.
  if (*profile != m.initializer->state_policy) return std::unexpected(runtime("default environment profile"));
  const std::uint32_t flags = environment_flags(*e, *program);
  // 4. A step that only marks the environment bit.
  if (!fixed_step) {
    // With 0x2000 set, a step that is not fixed clears 0x40000 and ends here: no task clock
    // advances and the common tail is skipped. A fixed step sets that bit instead, provided 0x1000
    // is clear, and carries on.
    if ((flags & 0x2000) != 0) {
      clear_state_bit(e->state_flags, 0x40000);
      return {};
    }
  } else if ((flags & 0x3000) == 0x2000) {
    set_state_bit(e->state_flags, 0x40000);
  }

  // 5. The kind's step.
  const auto primary = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const ActorTaskRuntime* state = e->actor_task_state(ActorTaskSlot::Primary);
  if (!primary || state == nullptr) return std::unexpected(graph_error());
  // Whole milliseconds, rounded down, so a step of 16,999 µs counts as 16. Task clocks that need
  // the remainder are given dt itself.
  const std::uint32_t ms = dt / 1000;
  switch (state->family()) {
    case F::Class0Timer: {
      std::uint32_t elapsed = 0;
      // The visit only advances the clock and copies it out. Reselection replaces the actor's
      // living graph, so it waits until the task has been closed.
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime& task) -> Class0Result<void> {
        auto* timer = task.get_if<F::Class0Timer>();
        actor_task_owner::advance_task_clock(timer->elapsed_ms, dt);
        elapsed = timer->elapsed_ms;
        return {};
      });
      if (!alive) return std::unexpected(alive.error());
      // At 9000 ms the actor stays as it is and from 9001 ms it is reselected. An attached actor
      // is left alone, and since its clock is not reset the test is made again on later visits.
      if (elapsed >= 9001 && *alive) {
        if ((e->state_flags.known_mask & ATTACHED) == 0) return std::unexpected(runtime("state bits"));
        if ((e->state_flags.value & ATTACHED) == 0 && context.world_fx != nullptr) {
          if (auto reselected = reselect_class0_actor(*e, m, context.world_fx->random); !reselected) return reselected;
        }
      }
      break;
    }
    case F::ChangeSeaLevel: {
      bool done = false;
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime& task) -> Class0Result<void> {
        auto* sea = task.get_if<F::ChangeSeaLevel>();
        actor_task_owner::advance_task_clock(sea->elapsed_ms, dt);
        if (context.live_terrain == nullptr) return std::unexpected(runtime("terrain"));
        // The level is copied out, moved by the transition and written back on the last step too,
        // so the final level reaches the terrain before the actor is destroyed.
        std::int32_t word = sea_word(*context.live_terrain);
        done = sea->tick_transition(word, dt);
        set_sea_word(*context.live_terrain, word);
        if (!done) {
          // Stops the program before the increment could wrap the sequence to zero and hand out a
          // number that was already used.
          if (sea->next_tick_sequence == std::numeric_limits<std::uint64_t>::max()) {
            qel_core::fatal_stop("Type-54 sea-level task receipt space exhausted");
          }
          ++sea->next_tick_sequence;
        }
        return {};
      });
      if (!alive) return std::unexpected(alive.error());
      if (done) {
        RetailStateWord& s = e->state_flags;
        // Makes three bits known, sets 0x100000 and clears 0x40000 and 0x20000. The tick reads
        // 0x20000 as the callback switch, so no further callback runs while the actor waits for
        // its deferred destruction. A value of 0x20000 becomes 0x100000.
        s.known_mask |= 0x160000;
        s.value = ((s.value | 0x100000) & ~0x60000u) & s.known_mask;
        store.queue_actor_deferred_destroy(id);
        e = store.find_entity(id);
      }
      break;
    }
    case F::DieWhenMoved: {
      std::int64_t moved = 0;  // three squares of 16-bit differences pass what 32 bits hold
      const RawPosition now = RawPosition::from_packed(e->position_raw());
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime& task) -> Class0Result<void> {
        auto* body = task.get_if<F::DieWhenMoved>();
        actor_task_owner::advance_task_clock(body->elapsed_ms, dt);
        // Movement is measured on fixed steps only. On others just the clock advances and moved
        // stays zero, so the actor cannot die.
        if (!fixed_step) return {};
        const std::array<std::int16_t, 3> fresh = {static_cast<std::int16_t>(now.x), now.y,
                                                   static_cast<std::int16_t>(now.z)};
        for (std::size_t i = 0; i < 3; ++i) {
          // The difference is cut to 16 bits so that it wraps with the coordinates. Going from
          // 0x7FFF to 0x8001 is a move of 2, not of -65,534.
          const std::int64_t d = static_cast<std::int16_t>(static_cast<std::uint16_t>(fresh[i] - body->stored_position[i]));
          moved += d * d;
        }
        // Replaced on every fixed step, so the limit applies to the movement of one step and slow
        // drift never adds up.
        body->stored_position = fresh;
        return {};
      });
      if (!alive) return std::unexpected(alive.error());
      // The limit is on the squared distance. A move of 16 along one axis gives 256 and is
      // survived; 16 and 1 on two axes give 257 and kill.
      if (moved >= 257) {
        if (context.world_fx == nullptr) return std::unexpected(runtime("scheduler state"));
        auto died = die_when_moved_death(store, owner.frame_token, id, context.resource_cache, context.live_terrain,
                                         *context.world_fx);
        if (!died) return std::unexpected(died.error());
        e = store.find_entity(id);
      }
      break;
    }
    case F::Geyser: {
      if ((e->state_flags.known_mask & REMOTE) == 0) return std::unexpected(runtime("state bits"));
      if (fixed_step && context.world_fx != nullptr) {
        std::vector<geyser::SprayRecord> spray;
        geyser::geyser_spray(spray, e->position_raw(), dt, *context.world_fx);
        for (const geyser::SprayRecord& r : spray) {
          // Packs x into bits 0 to 15, y into 16 to 31 and z into 32 to 47. The signed y goes
          // through an unsigned 16-bit type first, or a negative one would spread its sign over z.
          // For x 1, y -1, z 2 the result is 0x2FFFF0001.
          const std::uint64_t at = std::uint64_t{r.x} | std::uint64_t{static_cast<std::uint16_t>(r.y)} << 16 |
                                   std::uint64_t{r.z} << 32;
          if (auto emitted = emit_descriptor_particle(*context.world_fx, context.resource_cache, id, 118, 13, at,
                                                      {r.vx, r.vy, r.vz}, remote_byte(*e), context.frame_word);
              !emitted) {
            return emitted;
          }
        }
      }
      // Written before the terrain check and the visit, so the caller gets the record of this step
      // even if one of them refuses.
      records.geyser_step = GeyserStepRecord{id, dt, e->position_raw()};
      if (context.live_terrain == nullptr) return std::unexpected(runtime("terrain"));
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime& task) -> Class0Result<void> {
        auto* g = task.get_if<F::Geyser>();
        // This word grows by whole milliseconds, while the sea step beside it gets the full
        // microseconds.
        g->first_word += ms;
        g->step_sea(*context.live_terrain, dt);
        return {};
      });
      if (!alive) return std::unexpected(alive.error());
      break;
    }
    case F::GenerateFlares: {
      if ((e->state_flags.known_mask & REMOTE) == 0) return std::unexpected(runtime("state bits"));
      // Flares are placed around the player rather than around this actor, so without a player
      // there is no origin and the step is refused.
      const Entity* player = store.player_id ? store.find_entity(*store.player_id) : nullptr;
      if (player == nullptr) return std::unexpected(runtime("flare origin player"));
      const qel_formats::terrain::TerrainGrid* terrain = context.live_terrain;
      if (terrain == nullptr) return std::unexpected(runtime("terrain"));
      const qel_formats::levels::LevelDescriptor* level =
          context.resource_cache != nullptr ? newest_level_descriptor(*context.resource_cache) : nullptr;
      if (level == nullptr) return std::unexpected(runtime("level descriptor"));
      // Leaves the switch without an error, so the common tail still runs although no flare was
      // made and the task was not visited.
      if (context.world_fx == nullptr) break;
      generate_flares::FlareSurface surface;
      const std::uint64_t selectors = level->ground_response_selectors();
      // Spreads the eight selectors packed in one 64-bit word over the array, lowest byte first.
      for (std::size_t i = 0; i < 8; ++i) surface.ground_selectors[i] = static_cast<std::uint8_t>(selectors >> (8 * i));
      surface.wave_clock = context.frame_word;
      surface.waves = qel_formats::levels::sea_settings(*level).wave_mode != 0;
      const std::uint64_t p = player->position_raw();
      // Keeps x and z in their packed places and zeroes the bits of y between them.
      const std::uint64_t xz = (p & 0xFFFF) | ((p >> 32) & 0xFFFF) << 32;
      const std::optional<std::uint64_t> site = generate_flares::flare_site(*context.world_fx, xz, *terrain, surface);
      // Finding no site is an ordinary outcome: no particle is emitted and the task is visited all
      // the same.
      if (site) {
        if (auto emitted = emit_descriptor_particle(*context.world_fx, context.resource_cache, id, 36, 47, *site,
                                                    {0, 0, 0}, remote_byte(*e), context.frame_word);
            !emitted) {
          return emitted;
        }
      }
      // The body does nothing, but opening and closing the task still proves it is there. It also
      // leaves the state untouched, which the flare death relies on when it compares the task with
      // a fresh one.
      auto alive = visit_primary(*e, *primary, [](ActorTaskRuntime&) -> Class0Result<void> { return {}; });
      if (!alive) return std::unexpected(alive.error());
      break;
    }
    case F::RemoteBeamer: {
      if ((e->state_flags.known_mask & ATTACHED) == 0) return std::unexpected(runtime("state bits"));
      const bool attached = (e->state_flags.value & ATTACHED) != 0;
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime& task) -> Class0Result<void> {
        auto* counter = task.get_if<F::RemoteBeamer>();
        // Attachment restarts the count. Otherwise it grows by dt / 16 and stops at 0xFFFF instead
        // of wrapping: a step of 33,000 µs adds 2062, and a count of 65,000 then ends at 65,535.
        if (attached) {
          *counter = 0;
        } else if (*counter != 0xFFFF) {
          *counter = static_cast<std::uint16_t>(std::min<std::uint32_t>(0xFFFF, *counter + dt / 16));
        }
        return {};
      });
      if (!alive) return std::unexpected(alive.error());
      break;
    }
    case F::Queen: {
      queen::QueenContext qc{.resource_cache = context.resource_cache,
                             .world_fx = context.world_fx,
                             .callback = context.callback,
                             .frame_micros = context.frame_micros,
                             .step_micros = dt,
                             .frame_word = context.frame_word};
      // The queen's own result is kept outside the visit, so the visit itself succeeds and is
      // closed before the queen's error is examined.
      std::optional<Class0Result<queen::QueenTick>> ticked;
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime&) -> Class0Result<void> {
        ticked = queen::tick(store, id, qc);
        return {};
      });
      if (!alive) return std::unexpected(alive.error());
      if (ticked && !*ticked) return std::unexpected(ticked->error());
      // Copied only when present, so an empty result does not overwrite what the records already
      // hold.
      if (ticked && (*ticked)->held_body) records.held_body = (*ticked)->held_body;
      if (ticked && (*ticked)->closing_sounds) records.closing_sounds = std::move((*ticked)->closing_sounds);
      e = store.find_entity(id);
      if (e == nullptr) return std::unexpected(allocation_error());
      break;
    }
    case F::Megablast: {
      bool finished = false;
      // The visit only reports that the blast has finished. The death is applied after the task is
      // closed, since it acts on the actor whose task would still be open here.
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime& task) -> Class0Result<void> {
        auto* blast = task.get_if<F::Megablast>();
        const Class0Result<bool> visited = megablast_visit(store, id, *primary, *blast, context, dt);
        if (!visited) return std::unexpected(visited.error());
        finished = *visited;
        return {};
      });
      if (!alive) return std::unexpected(alive.error());
      if (finished) {
        if (context.world_fx == nullptr) return std::unexpected(runtime("scheduler state"));
        if (auto died = apply_megablast_death(store, id, *context.world_fx); !died) return died;
      }
      e = store.find_entity(id);
      break;
    }
    case F::DefenderBall: {
      auto alive = visit_primary(*e, *primary,
                                 [&](ActorTaskRuntime&) -> Class0Result<void> { return defender_ball_visit(store, id, dt); });
      if (!alive) return std::unexpected(alive.error());
      break;
    }
    case F::DefenderDrone: {
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime&) -> Class0Result<void> {
        return zezuvuv_visit(store, id, dt, context.frame_micros, context.world_fx);
      });
      if (!alive) return std::unexpected(alive.error());
      e = store.find_entity(id);
      break;
    }
    case F::TumbleOutOfSky: {
      // A dead autobot falls; the spin of its fall is the falling flyers'
      // and does not turn it yet.
      auto alive = visit_primary(*e, *primary, [&](ActorTaskRuntime&) -> Class0Result<void> { return {}; });
      if (!alive) return std::unexpected(alive.error());
      break;
    }
    default:
      return std::unexpected(graph_error());
  }

  // 6. The common tail.
  if (e == nullptr) return std::unexpected(allocation_error());
  // Of the bits in 0x481C the tail accepts none, 4 alone, or 4 together with 0x4000. From here on
  // 0x4000 therefore implies 4.
  if ((flags & 0x481C) != 0 && (flags & 0x481C) != 4 && (flags & 0x481C) != 0x4004) {
    return std::unexpected(runtime("environment callback profile"));
  }
  // Unless 0x4000 is set, the body's basis is rebuilt from the heading and the two angle words
  // packed in attitude, low half first.
  if ((flags & 0x4000) == 0) {
    e->body_basis = hover::HoverBasis::from_angle_words(hover::saturating_heading_word_from_radians(e->heading),
                                                        static_cast<std::uint16_t>(e->attitude),
                                                        static_cast<std::uint16_t>(e->attitude >> 16));
  }
  if ((flags & 4) == 0) {
    const auto* lift = m.lift.known_value();
    if (lift == nullptr || *lift) return std::unexpected(runtime("environment Sub-C lift"));
    hover::RawVelocity v = raw_velocity(*e);
    // Takes dt * 3 / 2048 from the vertical velocity, so a step of 16,384 µs takes 24. The product
    // is formed in 64 bits because it would pass 32 bits from a dt of 1366 upwards.
    v[1] = static_cast<std::int16_t>(v[1] - static_cast<std::int32_t>((std::int64_t{dt} * 0x300000) >> 31));
    set_velocity_raw(*e, v);
  }
  if ((flags & 2) != 0) {
    const qel_formats::terrain::TerrainGrid* terrain = context.live_terrain;
    if (terrain == nullptr) return std::unexpected(runtime("terrain"));
    RawPosition at = RawPosition::from_packed(e->position_raw());
    // Sets the actor on the terrain below it. This comes after the fall above, so any downward
    // speed just added is dropped again with v[1].
    at.y = terrain->bilinear_height_raw(at.x, at.z);
    hover::RawVelocity v = raw_velocity(*e);
    v[1] = 0;
    e->set_position_raw(at.packed());
    set_velocity_raw(*e, v);
    set_state_bit(e->state_flags, 0x800000);
  }
  if ((e->state_flags.known_mask & 0x20000000) == 0) return std::unexpected(runtime("state bits"));
  if ((e->state_flags.value & 0x20000000) == 0) {
    // Counts down to zero and stays there: with 10 ms left, a step of 16 ms gives 0 rather than a
    // wrapped huge number. An unknown timer is left unknown.
    if (const auto* timer = e->surface_timer.known_value()) {
      e->surface_timer = RetailRuntimeValue<std::uint32_t>::known(*timer > ms ? *timer - ms : 0);
    }
  }
  return {};
}

// A refusal before the frame opens leaves the prefix clear, so the next tick can try again. A
// refusal after that leaves it set, and later ticks answer Parked until something clears it.
// Signals and the owner to keep are returned with each refusal.
Class0TickOutcome tick_class0_actor_owner(EntityManager& store, const Class0ActorOwner& owner,
                                          Class0TickContext& context) {
  const std::uint32_t id = owner.entity_id;
  Class0TickOutcome out;
  out.entity_id = id;
  // The outcome is filled in place and returned by name, so that it is built
  // once in the caller's record.
  const auto fail = [&](const Class0ActorError& error, const Class0ActorOwner& kept) {
    // The error kind is cast straight to a status, so the numbers of the two enumerations have to
    // agree.
    out.status = static_cast<Class0TickStatus>(error.kind);
    out.error = error;
    out.owner = kept;
    out.pending_prefix = native_class0_has_pending_prefix(store, id);
    out.first_signal = context.first_signal;
    out.second_signal = context.second_signal;
  };
  // 1. to 3. The allocation, the prefix and a fresh adoption.
  NativeClass0Runtime* record = runtime_record(store, id);
  const Entity* found = store.find_entity(id);
  // A differing lease means the id no longer belongs to the actor this owner was made for. It is
  // reported as gone, and nothing is changed.
  if (!native_class0_record_authenticates(store, id, record, found) || store.actor_lease(id) != owner.frame_token) {
    out.status = Class0TickStatus::Gone;
    return out;
  }
  // Tested before the adoption, which would refuse an open frame too and turn a parked actor into
  // one that looks gone.
  if (record->pending_prefix) {
    out.status = Class0TickStatus::Parked;
    out.owner = owner;
    out.pending_prefix = true;
    return out;
  }
  // An adoption equal to the owner is the owner itself; only a changed one
  // is built.
  const auto fresh_primary = adoption_primary(store, id, record, found);
  if (!fresh_primary) {
    out.status = Class0TickStatus::Gone;
    return out;
  }
  std::optional<Class0ActorOwner> changed;
  // A changed context or task normally means that the owner is stale. The one change accepted is
  // from the first style of class 53 to the style at 0x4C7F60, and the tick then goes on with the
  // new owner.
  if (found->behavior_context != owner.context || *fresh_primary != owner.primary) {
    changed = Class0ActorOwner{store.actor_lease(id), id, found->behavior_context, *fresh_primary};
    const BehaviorContextRuntime* before = context_of(owner);
    const BehaviorContextRuntime* after = context_of(*changed);
    const entity_behavior::BehaviorProgram* drone = entity_behavior::audited_behavior_program(53);
    const auto* style = after != nullptr ? after->active_style.audited() : nullptr;
    const bool to_autobot = before != nullptr && drone != nullptr &&
                            style_frame(*before) == drone->initial_style.frame_address && style != nullptr &&
                            style->frame_address == 0x4C7F60;
    if (!to_autobot) {
      out.status = Class0TickStatus::Gone;
      return out;
    }
  }
  // Refers either to the local replacement or to the caller's owner, so no copy is made in the
  // usual case.
  const Class0ActorOwner& held = changed ? *changed : owner;
  Entity* e = store.find_entity(id);
  // 4. The type's metadata.
  const EntityTypeRuntimeMetadata* m = metadata_of(store, e->entity_type);
  if (m == nullptr) {
    fail(metadata_error(), held);
    return out;
  }
  if (auto checked = authenticate_metadata(e->entity_type, *m); !checked) {
    fail(checked.error(), held);
    return out;
  }
  // 5. The state and scheduler words.
  if ((e->state_flags.known_mask & 0x82021000u) != 0x82021000u) {
    // The mask joins REMOTE, 0x2000000, 0x20000 and ATTACHED, the four bits whose values steer the
    // rest of this tick.
    fail(runtime("state bits"), held);
    return out;
  }
  if ((e->state_flags.value & REMOTE) != 0) {
    fail(runtime("remote-owned class0 actor"), held);
    return out;
  }
  if (context.world_fx == nullptr) {
    fail(runtime("scheduler state"), held);
    return out;
  }
  // 6. The clock.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*e, context.frame_micros, context.world_fx->random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    fail(runtime("scheduler state"), held);
    return out;
  }
  // 7. The frame opens.
  record->pending_prefix = true;
  entity_scheduler::store_scheduler_prefix_plan(*e, plan);
  // Whether anything this frame ran that may add or remove runtime records.
  bool records_changed = false;
  const auto finish = [&](Class0TickStatus status) {
    // The saved pointer may be stale once a parent drop or a callback has run, because either can
    // add or remove records. The record is then looked up again and may be missing.
    NativeClass0Runtime* now = records_changed ? runtime_record(store, id) : record;
    if (now != nullptr) now->pending_prefix = false;
    out.status = status;
    // The owner to keep, built in place.
    const Entity* again = store.find_entity(id);
    // The prefix has to be clear by now or this adoption would refuse. If the actor can no longer
    // be adopted, the status stands but the outcome carries no owner.
    if (const auto primary = adoption_primary(store, id, now, again)) {
      out.owner.emplace(store.actor_lease(id), id, again->behavior_context, *primary);
    }
    out.pending_prefix = false;
    out.first_signal = context.first_signal;
    out.second_signal = context.second_signal;
  };
  // 8. No step.
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    e->pending_callback_latch = false;
    finish(Class0TickStatus::Waiting);
    return out;
  }
  const std::uint32_t dt = plan.step;
  // Both bits are read before the relation and the callback can alter them, so the outcome reports
  // what this step ran with.
  const bool fixed = (e->state_flags.value & 0x2000000) != 0;
  const bool callback_enabled = (e->state_flags.value & 0x20000) != 0;
  // 9. The relation.
  if (e->entity_type == 111) {
    // Type 111 follows a rule of its own: it may hold no attached entity, and if it is marked
    // attached the relation must lead back to itself.
    const auto* relation = e->attached_entity_handle.known_value();
    if (relation != nullptr && *relation) {
      fail(runtime("gate has cargo attachment"), held);
      return out;
    }
    if ((e->state_flags.value & ATTACHED) != 0 && native_gate_self_relation(store, id) != id) {
      fail(runtime("gate self relation"), held);
      return out;
    }
  } else if ((e->state_flags.value & ATTACHED) != 0) {
    const Class0Result<RelationPrefix> parent = resolve_relation_prefix(store, id);
    if (!parent) {
      fail(parent.error(), held);
      return out;
    }
    e = store.find_entity(id);
    if (*parent == RelationPrefix::ParentGone) {
      // Dropping the body and then running its callback in the same frame is refused, so the drop
      // below is only reached with the callback switched off.
      if (callback_enabled) {
        fail(runtime("a callback after FUN_004180F0's drop"), held);
        return out;
      }
      if (context.live_terrain == nullptr) {
        fail(runtime("FUN_004180F0's terrain"), held);
        return out;
      }
      // Its own release runs outside the open frame.
      records_changed = true;
      // Lifted around the drop and set again before its result is read, as in
      // die_when_moved_death.
      set_native_class0_pending_prefix(store, id, false);
      const auto dropped = cargo_runtime::drop_class0_body_whose_parent_is_gone(
          store, id, *context.live_terrain, *context.world_fx,
          context.materialisers != nullptr ? *context.materialisers
                                           : cargo_runtime::shipped_type93_materialiser_builder());
      set_native_class0_pending_prefix(store, id, true);
      if (!dropped) {
        fail(runtime(dropped.error()), held);
        return out;
      }
      e = store.find_entity(id);
    }
  } else if (const auto* relation = e->attached_entity_handle.known_value(); relation != nullptr && *relation) {
    // A handle to an entity without the ATTACHED bit contradicts itself, and neither branch above
    // could settle it.
    fail(runtime("relation state"), held);
    return out;
  }
  // 10. The callback.
  if (callback_enabled) {
    if (e->pending_callback_latch) {
      fail(runtime("callback B2"), held);
      return out;
    }
    // The mass is worked out from the type's mass each time, so adjustments do not pile up, and it
    // is at least 1. A type mass of 100 gives 120 with an adjustment of 20 and 1 with -150.
    e->mass = static_cast<std::uint16_t>(std::max<std::int32_t>(1, m->mass + e->pending_callback_mass.adjustment));
    records_changed = true;
    Class0CallbackRecords records;
    const auto ran = run_callback(store, held, *m, context, dt, fixed, records);
    // Moved out before the callback's result is tested, so a body, sounds or geyser step recorded
    // ahead of a refusal still reach the caller.
    out.held_body = std::move(records.held_body);
    out.closing_sounds = std::move(records.closing_sounds);
    out.geyser_step = records.geyser_step;
    if (!ran) {
      fail(ran.error(), held);
      return out;
    }
    // The callback may have removed or replaced the entity, so the old pointer is not used past
    // this point.
    e = store.find_entity(id);
    if (e == nullptr) {
      fail(allocation_error(), held);
      return out;
    }
  }
  // 11. to 14. The tail and the master motion.
  e->pending_callback_latch = false;
  // Tested after the callback because the callback itself writes two of these bits, 0x40000 and
  // 0x800000.
  if ((e->state_flags.known_mask & 0x88C0000) != 0x88C0000) {
    fail(runtime("state bits"), held);
    return out;
  }
  // Comes after the callback, so velocity and position changed there are what this step's motion
  // starts from.
  commit_known_common_master_motion(*e, dt);
  // 15. and 16.
  out.step_micros = dt;
  out.callback_enabled = callback_enabled;
  out.fixed_step = fixed;
  finish(Class0TickStatus::Stepped);
  return out;
}

}  // namespace live

// Gives a living actor the default behaviour of its type again. All checks up to the draw leave
// both the body and the generator as they were; a refusal after the draw has used up one number.
Class0Result<void> reselect_class0_actor(Entity& body, const EntityTypeRuntimeMetadata& metadata,
                                         qel_formats::world_random::WorldRandom& random) {
  if (auto checked = authenticate_metadata(body.entity_type, metadata); !checked) return checked;
  const RetailStateWord& s = body.state_flags;
  if ((s.known_mask & 0x40) == 0 || (s.value & DYING) != 0) return std::unexpected(runtime("living selector"));
  const BehaviorContextRuntime* context = context_of(body);
  if (context == nullptr) return std::unexpected(graph_error());
  // The class comes from the actor's type, not from its present context, so whatever behaviour it
  // had drifted into is discarded.
  const std::uint32_t cls = construction_living_class(body.entity_type);
  const entity_behavior::BehaviorProgram* program = cls > 255 ? nullptr : entity_behavior::behavior_program(cls);
  if (program == nullptr) return std::unexpected(metadata_error());
  const std::optional<BehaviorContextRuntime> reselected =
      BehaviorContextRuntime::reselect_named_type_default(*context, *program, 0, program->initial_style);
  if (!reselected) return std::unexpected(graph_error());
  // One draw, whatever the choices; its pick only has to name a known class.
  // Read in place: the type's rows are not copied for the draw.
  const std::span<const entity_behavior::BehaviorChoice> choices =
      metadata.initializer ? std::span<const entity_behavior::BehaviorChoice>(metadata.initializer->behavior_choices)
                           : std::span<const entity_behavior::BehaviorChoice>{};
  if (choices.size() > entity_behavior::MAX_BEHAVIOR_CHOICES) return std::unexpected(metadata_error());
  const std::uint16_t t = entity_behavior::world_draw(random)();
  entity_behavior::WeighedChoices weighed;
  if (entity_behavior::weigh_behavior_choices(choices, {}, weighed)) return std::unexpected(metadata_error());
  // The picked choice is only checked and then dropped. What gets published below is the class of
  // the type, even if the pick names another one.
  if (const auto picked = entity_behavior::pick_behavior_choice(weighed, choices.size(), t);
      picked && entity_behavior::behavior_program(choices[*picked].behavior_class_id) == nullptr) {
    return std::unexpected(metadata_error());
  }
  return publish_living_graph(body, *reselected, cls, random);
}

// True when the death was applied, false when it does not apply to this actor, and an error when
// the actor is not in the expected state. Everything is checked before the first write, so a
// refusal changes nothing.
Class0Result<bool> apply_class0_flare_death(EntityManager& store, std::uint32_t id) {
  // 1. and 2. The allocation and its type.
  if (!native_class0_allocation_authenticates(store, id) || native_class0_has_pending_prefix(store, id)) {
    return std::unexpected(allocation_error());
  }
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  const EntityTypeRuntimeMetadata* metadata = metadata_of(store, e->entity_type);
  if ((e->entity_type != 36 && e->entity_type != 110) || metadata == nullptr) return std::unexpected(metadata_error());
  if (auto checked = authenticate_metadata(e->entity_type, *metadata); !checked) return std::unexpected(checked.error());
  // 3. and 4. A peer's or an already dying actor is not killed again.
  const Class0Result<bool> applies = class0_ordinary_death_applies(*e);
  if (!applies || !*applies) return applies;
  // 5. Its living behaviour, untouched: the program's first style and one
  // fresh living task.
  const BehaviorContextRuntime* context = context_of(*e);
  // Type 110 lives as class 67 and type 36 as class 16. These are the two classes whose dying bit
  // adoption leaves open, so the dead actor can still be adopted and ticked.
  const std::uint32_t cls = e->entity_type == 110 ? 67 : 16;
  const entity_behavior::BehaviorProgram* program = entity_behavior::behavior_program(cls);
  if (context == nullptr || program == nullptr || style_frame(*context) != program->initial_style.frame_address) {
    return std::unexpected(graph_error());
  }
  // A style with a death callback of its own is refused, because this path would kill the actor
  // without running it.
  if (const auto* style = context->active_style.audited(); style != nullptr && style->death_callback_address) {
    return std::unexpected(graph_error());
  }
  const auto primary = e->actor_tasks.task_in_slot(ActorTaskSlot::Primary);
  const auto* wrapper = primary ? e->actor_tasks.wrappers().find(*primary) : nullptr;
  // The Primary task must equal one just made, so an actor whose task has gathered any state is
  // refused.
  const ActorTaskRuntime fresh = cls == 67 ? ActorTaskRuntime::make<F::Queen>() : ActorTaskRuntime::make<F::GenerateFlares>();
  if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback || !wrapper->state ||
      *wrapper->state != fresh || e->actor_tasks.task_in_slot(ActorTaskSlot::Secondary) ||
      e->actor_tasks.task_in_slot(ActorTaskSlot::Tertiary)) {
    return std::unexpected(graph_error());
  }
  // 6. The type's default behaviour.
  const std::optional<BehaviorContextRuntime> reselected =
      BehaviorContextRuntime::reselect_audited_type_default(*context, *program, 0, program->initial_style);
  if (!reselected) return std::unexpected(graph_error());
  // 7. Dying, with its living task started afresh.
  e->health_state = RetailRuntimeValue<std::uint32_t>::known(0);
  set_state_bit(e->state_flags, DYING);
  e->behavior_context = RetailOptional<BehaviorContextRuntime>::known(*reselected);
  // The same kind of task is published again, so the dying actor goes on with the step of its
  // living class.
  if (cls == 67) {
    publish_queen_tasks(e->actor_tasks);
  } else {
    publish_generate_flares_tasks(*e);
  }
  return true;
}

}  // namespace qel_game::entity::class0_actor
