/*
 * Carries the hive frame's service calls over to the level's own birth, ejection and finish code,
 * and turns each birth the level records into the owner record of the child's family. A
 * construction call builds a level host for that one call, runs the request through it, and hands
 * the recorded births to the route switch, which picks the family whose owner is built. That owner
 * is filled from the entity in the store, so construction must have run before it. Errors of
 * construction and ejection go back to the caller as debug text.
 */
#include "qel_game/actors/hive_controller.hpp"
#include "qel_game/scheduler/hive_services.hpp"

#include <optional>
#include <set>
#include <string>
#include <span>
#include <type_traits>
#include <utility>

#include "qel_game/actors/hive_birth.hpp"
#include "qel_game/families/intro2_type8/profile.hpp"
#include "qel_game/population/hive_birth_host.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::specialized_actor_task_production::hive {

namespace {

namespace ipc = entity::in_play_construction;
// A birth as the level's host records it, apart from the pass's own record.
using LevelBirth = entity::hive_child::HiveNativeBirth;
using entity::hive_child::HiveRoute;
using Family = SpecializedActorTaskFamily;

// The live child's tasks and behaviour, as a ground family's view keeps them.
void view_live_child(NativeGroundActorOwnerView& view, const entity::Entity& child) {
  // The slot's enum value is the index into the view's array, so that array must have room for the
  // values listed in ACTOR_TASK_SLOTS.
  for (const actor_task_owner::ActorTaskSlot slot : actor_task_owner::ACTOR_TASK_SLOTS) {
    view.task_slots[static_cast<std::size_t>(slot)] = child.actor_tasks.task_in_slot(slot);
  }
  // There are two ways to have no behaviour here: a null pointer, when the context has no known
  // value, and a known value that is itself empty. Both leave the view's behaviour fields as they
  // were, with the task slots already copied.
  const auto* known = child.behavior_context.known_value();
  if (known == nullptr || !*known) return;
  view.behavior_context = **known;
  // A context whose descriptor has no program still gets copied, but the class then keeps the
  // value the record started with.
  if (const entity_behavior::BehaviorProgram* program = (*known)->descriptor.program()) {
    view.behavior_class = program->class_id;
  }
}

// Tries the fullest owner first and falls back step by step: a family's own adoption or birth
// owner returns at once, and whatever fails ends in the plain record at the bottom. The family
// branches are chosen at compile time, so code that needs a field such as `slot` is built only for
// records that have it.
template <Family F>
SpecializedActorTaskOwner owner_of(const LevelBirth& birth, const entity::EntityManager& store) {
  // Value-initialised, so that a field no step below fills holds its default and not an
  // indeterminate value.
  OwnerRecord<F> record{};
  if constexpr (std::is_base_of_v<NativeGroundActorOwnerView, OwnerRecord<F>>) {
    // When the store no longer finds the child, the view is skipped and the record carries just
    // what the birth itself tells.
    if (const entity::Entity* child = store.find_entity(birth.entity_id)) {
      // A family of several members takes its child as the member it is.
      if constexpr (requires { record.slot; }) {
        // A family absent from the table, or one that declines the child, is no error: control
        // goes on to the general view.
        if (const SpecializedActorTaskFamilyOperations* family = shipped_family_table().find(F)) {
          if (auto adopted = family->adopt(store, *child)) return std::move(*adopted);
        }
      }
      view_live_child(record, *child);
    }
  }
  // A born worker's owner is the one its birth gives.
  if constexpr (F == Family::Intro2Type8) {
    // An empty answer falls through to the plain record, as a missing child does.
    if (const entity::Entity* child = store.find_entity(birth.entity_id)) {
      if (auto owner = intro2_type8::birth_owner(*child)) return SpecializedActorTaskOwner::make<F>(std::move(*owner));
    }
  }
  // A born gunner's owner is its family's own adoption.
  if constexpr (F == Family::Intro2Type13SearchAttack) {
    if (const SpecializedActorTaskFamilyOperations* family = shipped_family_table().find(F)) {
      if (const entity::Entity* child = store.find_entity(birth.entity_id)) {
        if (auto adopted = family->adopt(store, *child)) return std::move(*adopted);
      }
    }
  }
  // Only some families' records have a frame token, hence the compile-time test. The id is written
  // here for whichever path gets this far, since copying the child's tasks and behaviour does not
  // set it.
  if constexpr (requires { record.frame_token; }) record.frame_token = birth.frame_token;
  record.entity_id = birth.entity_id;
  return SpecializedActorTaskOwner::make<F>(std::move(record));
}

}  // namespace

// The switch has no default label, so a compiler that warns about unhandled enum values can point
// out a route added without its family.
SpecializedActorTaskOwner owner_of_hive_birth(const LevelBirth& birth, const entity::EntityManager& store) {
  switch (birth.route) {
    case HiveRoute::Type38Family:
      return owner_of<Family::NativeType38Family>(birth, store);
    case HiveRoute::Type10Family:
      return owner_of<Family::Intro2Type10>(birth, store);
    case HiveRoute::Worker:
      return owner_of<Family::Intro2Type8>(birth, store);
    case HiveRoute::Type13:
      return owner_of<Family::Intro2Type13SearchAttack>(birth, store);
    case HiveRoute::Flyer:
      return owner_of<Family::Intro2FlyerScheduler>(birth, store);
    case HiveRoute::Type18:
      return owner_of<Family::NativeType18>(birth, store);
    case HiveRoute::Fish:
      return owner_of<Family::SharedFish>(birth, store);
    case HiveRoute::Type26:
      return owner_of<Family::Intro2Type26>(birth, store);
    case HiveRoute::Type57:
      return owner_of<Family::Intro2Type57>(birth, store);
    case HiveRoute::Type76Family:
      return owner_of<Family::NativeType76Family>(birth, store);
    case HiveRoute::Type94:
      return owner_of<Family::Intro2Type94>(birth, store);
  }
  return owner_of<Family::SharedFish>(birth, store);  // not reached: every route is named above
}

// The metadata row goes unused: the answer rests on the hive entity alone.
bool ShippedHiveServices::live_component_authenticates(const entity::Entity& hive,
                                                       const entity::EntityTypeRuntimeMetadata*) const {
  return hive_controller::live_component_authenticates(hive);
}

// Answers in one of three ways: an error as debug text, REFUSED, or CHILD_CREATED; NO_CHILD is not
// given here. The raw position is split for the request: the low 32 bits go in one field, the next
// 16 in another, and the top 16 are dropped. For example, 0x0000000500020001 gives 0x00020001 and
// 5.
std::expected<HiveChildOutcome, qel_core::DebugVerbatim> ShippedHiveServices::construct_hive_child(
    HiveBirthManagerHost& host, std::int32_t birth_kind, std::uint64_t hive_position_raw, std::uint8_t row_flag,
    std::uint32_t hive_id) {
  const resource_cache::ResourceCache& cache = host.resource_cache;
  std::optional<std::span<const qel_formats::anim_frames::AnimFrameRecord>> objects;
  // Without records the optional stays empty, which the level can tell apart from a record list of
  // length zero.
  if (const auto* records = static_terrain_burn::newest_object_records(cache)) objects.emplace(*records);
  // The birth list starts empty for each call, so what it holds afterwards belongs to this request
  // and can be appended without sorting out earlier children.
  entity::hive_birth_host::HiveBirthManagerHost level{
      .births = {},
      .construction = {.model_query = [&cache](std::uint32_t model) { return ipc::global_model_extent(cache, model); },
                       .terrain = ipc::level_terrain(cache),
                       .objects = objects,
                       .families = families_},
      .tick = host.tick,
      .wave_flag = ipc::level_wave_flag(cache),
      .manager = host.store,
      .world_fx = host.world_fx,
  };
  // A negative birth kind names no type a hive can bear, and is refused as such.
  const entity::hive_child::HiveChildRequest request{static_cast<std::uint32_t>(birth_kind), hive_id,
                                                     static_cast<std::uint32_t>(hive_position_raw),
                                                     static_cast<std::uint16_t>(hive_position_raw >> 32), row_flag};
  const auto outcome = level.construct_hive_child(request);
  if (!outcome) return std::unexpected(qel_core::DebugVerbatim{debug_text(outcome.error())});
  // A refusal travels as an ordinary value with code 36 and child id 0, so a caller must look at
  // the code and not just test for an error.
  if (outcome->kind == entity::hive_birth_host::HiveChildOutcome::Kind::Refused) {
    return HiveChildOutcome{HiveChildOutcome::REFUSED, 0, {debug_text(*outcome)}};
  }
  // Reached only once a child was created. Appending keeps the children of earlier rows in
  // `host.births` and preserves birth order.
  for (const LevelBirth& birth : level.births) host.births.push_back({owner_of_hive_birth(birth, host.store)});
  return HiveChildOutcome{HiveChildOutcome::CHILD_CREATED, outcome->child_id, {}};
}

// Lends the ejection the store, the terrain, the world effects' random source and a model size
// lookup for the length of the call. Success carries no value.
std::expected<void, qel_core::DebugVerbatim> ShippedHiveServices::eject(HiveBirthManagerHost& host,
                                                                        entity_emitters::HiveBirthRuntime& runtime,
                                                                        std::uint32_t hive_id, std::uint32_t child_id) {
  const resource_cache::ResourceCache& cache = host.resource_cache;
  // The terrain pointer is null both when no level layer is loaded and when the layer has no
  // terrain; otherwise it points into the cache and owns nothing.
  const resource_cache::CacheLayer* level = cache.level_layer();
  hive_birth::HiveEjectionHost ejection{
      .store = host.store,
      .terrain = level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr,
      .random = host.world_fx.random,
      .model_extent = [&cache](std::uint32_t model) { return ipc::global_model_extent(cache, model); }};
  const auto ejected = hive_birth::eject(runtime, hive_id, child_id, ejection);
  if (!ejected) return std::unexpected(qel_core::DebugVerbatim{hive_birth::debug_text(ejected.error())});
  return {};
}

void ShippedHiveServices::finish_authored_hive_component(entity::EntityManager& store, std::uint32_t hive_id,
                                                         std::uint32_t frame_micros, bool out_of_view,
                                                         world_fx::WorldFx& world_fx) {
  // The services are made afresh for every hive step: an unresolved cue is
  // told once in the run, not once in each step.
  static std::set<std::string> reported_cues;
  // The set is shared by all hives and all instances of the service, so it outlives the instance
  // that passes it on.
  entity::hive_runtime::finish_authored_hive_component(store, rules_, hive_id, frame_micros, out_of_view, world_fx,
                                                       reported_cues);
}

}  // namespace qel_game::specialized_actor_task_production::hive
