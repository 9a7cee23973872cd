/*
 * Connects the type-47 gunners to the scheduler's family table: it makes owners for the entities
 * it accepts, runs one frame of a held owner, and tells whether an owner rests at a finished
 * frame. A tick takes the record out of the owner, passes it to tick_intro2_type47_world_owner
 * with the frame's inputs, and turns the world outcome into dropped, waiting, blocked or advanced.
 * The record travels back in the result as the successor, or is left out when this family is done
 * with the entity. What changes lives in the store, the owner and the context, since the family
 * object itself has no fields.
 */
#include "qel_game/families/intro2_type47/family.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "qel_core/verbose.hpp"
#include "qel_game/families/intro2_type47/world.hpp"
#include "qel_game/families/shared_type47/live.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::intro2_type47 {

namespace {

namespace sched = specialized_actor_task_production;
using sched::CommonFamilyOutcome;
using sched::FamilyTickResult;
using sched::SpecializedActorTaskFamily;
using sched::SpecializedActorTaskOwner;
using WKind = Intro2Type47WorldOutcome::Kind;

constexpr SpecializedActorTaskFamily FAMILY = SpecializedActorTaskFamily::Intro2Type47Scheduler;

FamilyTickResult result_of(std::optional<Intro2Type47WorldOwner> successor, CommonFamilyOutcome outcome) {
  return sched::family_tick_result<FAMILY>(std::move(successor), std::move(outcome));
}

// Why the frame stopped short, when it did.
std::optional<std::string> blocked_text(const Intro2Type47WorldOutcome& o) {
  // Tested first because a death failure has its own text, nested inside the block's name; the
  // plain form below would lose it.
  if (o.kind == WKind::WorldBlocked && o.death_failure) {
    return fmt::format("World({}({}))", debug_name(o.block), ordinary_type47::debug_text(*o.death_failure));
  }
  if (o.kind == WKind::WorldBlocked) return fmt::format("World({})", debug_name(o.block));
  // Among the remaining kinds only a visited frame can be blocked, by its production. An empty
  // debug text counts as no block, so tick reports such a visit as advanced.
  if (o.kind != WKind::Visited || !o.production) return std::nullopt;
  const std::string text = debug_text(*o.production);
  if (text.empty()) return std::nullopt;
  return text;
}

// How far the gunner's model reaches above its reference point: the height
// its attitude probes start from.
std::uint16_t model_half_height(const sched::FamilyTickContext& context, const entity::Entity* e) {
  // Zero is the answer for each missing piece: no cache, no entity, no active model, or a model
  // the cache does not find.
  if (context.resource_cache == nullptr || e == nullptr || !e->active_model) return 0;
  const qel_formats::models::ModelEntry* model = context.resource_cache->global_model(*e->active_model);
  return model != nullptr ? static_cast<std::uint16_t>(model->height_offset()) : 0;
}

}  // namespace

SpecializedActorTaskFamily Intro2Type47Family::family() const { return FAMILY; }

std::optional<SpecializedActorTaskOwner> Intro2Type47Family::adopt(const entity::EntityManager& store,
                                                                   const entity::Entity& e) const {
  // Lets only types 47 and 71 through; adopt_intro2_type47 then has the last word and may still
  // give no owner.
  if (e.entity_type != 47 && e.entity_type != 71) return std::nullopt;
  auto owner = adopt_intro2_type47(store, e);
  if (!owner) return std::nullopt;
  return sched::held_owner<FAMILY>(std::move(owner));
}

bool Intro2Type47Family::manager_allocation_authenticates(const entity::EntityManager& store,
                                                          const entity::Entity& e) const {
  return shared_type47::type47_manager_allocation_authenticates(store, e.id);
}

bool Intro2Type47Family::carries_state(const entity::Entity& e) const { return e.type47_aim.has_value(); }
std::uint32_t Intro2Type47Family::state_bit() const { return entity::family_bit::TYPE47_AIM; }

bool Intro2Type47Family::completed_boundary(const SpecializedActorTaskOwner& owner,
                                            const entity::EntityManager& store) const {
  const auto* record = owner.get_if<FAMILY>();
  // A pending step or visit means the frame is still under way, and without a completed graph
  // there is nothing to compare with, so none of these is a boundary.
  if (record == nullptr || record->pending || record->pending_visit || !record->completed_graph ||
      !owner_identity_holds(store, *record)) {
    return false;
  }
  const entity::Entity* e = store.find_entity(record->entity_id);
  if (e == nullptr || !intro2_type47_live_graph_authenticates(store, e->id)) return false;
  // The graph is as the last completed frame left it.
  const std::optional<CompletedTaskGraph> now = CompletedTaskGraph::capture(*e);
  // A capture that yields nothing also counts as no boundary. Otherwise the entity must equal the
  // saved graph exactly.
  return now && *now == *record->completed_graph;
}

FamilyTickResult Intro2Type47Family::tick(entity::EntityManager& store, SpecializedActorTaskOwner&& owner,
                                          sched::FamilyTickContext& context) const {
  auto* record = owner.get_if<FAMILY>();
  // Read before the record is moved from, since the outcomes below all need the id.
  const std::uint32_t id = owner.entity_id();
  if (record == nullptr) return result_of(std::nullopt, CommonFamilyOutcome::dropped(id));
  // The random stream comes from the world effects, so no frame can run without them. The record
  // goes back unchanged and the gunner waits.
  if (context.world_fx == nullptr) return result_of(*record, CommonFamilyOutcome::waiting(id));
  const Intro2Type47WorldFrame frame{context.frame_micros, 0, context.world_fx, context.terrain,
                                     model_half_height(context, store.find_entity(id)),
                                     static_cast<std::int32_t>(context.tick)};
  // From here on r.owner is the record to use, as the one inside owner has been moved from.
  Intro2Type47WorldTick r = tick_intro2_type47_world_owner(store, std::move(*record), context.world_fx->random, frame);
  // Tested before the missing owner, because a death is a handover and not a drop: there is no
  // successor here, yet the outcome is advanced and the request names the entity, its spawn index
  // and its visit task.
  if (r.outcome.death) {
    // The drowned gunner's common dying takes it over.
    const auto& dying = r.outcome.death->owner;
    FamilyTickResult result = result_of(std::nullopt, CommonFamilyOutcome::advanced(id));
    result.requests.replacement_dying = Type47CommonDyingOwner{dying.entity_id, dying.authored_spawn_index, dying.visit_task};
    return result;
  }
  if (!r.owner) {
    if (qel_core::verbose()) {
      const std::string why = r.outcome.production ? debug_text(*r.outcome.production)
                                                   : fmt::format("OwnerDropped({})", r.outcome.reason);
      fmt::print(stderr, "Entity {}: type-47 gunner dropped: {}\n", id, why);
    }
    return result_of(std::nullopt, CommonFamilyOutcome::dropped(id));
  }
  if (const std::optional<std::string> why = blocked_text(r.outcome)) {
    return result_of(std::move(r.owner), CommonFamilyOutcome::blocked(id, *why, false));
  }
  // These two kinds made no progress to report. What is left after them, such as a visit without a
  // block text, counts as advanced.
  if (r.outcome.kind == WKind::PrefixIdle || r.outcome.kind == WKind::Retained) {
    return result_of(std::move(r.owner), CommonFamilyOutcome::waiting(id));
  }
  return result_of(std::move(r.owner), CommonFamilyOutcome::advanced(id));
}

const Intro2Type47Family& shipped_intro2_type47_family() {
  // Built on the first call and kept until the program ends, so the reference stays valid for
  // callers that hold on to it.
  static const Intro2Type47Family FAMILY_ENTRY;
  return FAMILY_ENTRY;
}

}  // namespace qel_game::intro2_type47
