/*
 * Ticks one entity weapon within the per-frame pass and moves the pass's owners in and out of the
 * scheduler around it. The tick first drops a weapon with a stale lease, then lends the owners,
 * runs WeaponTick, and rewrites or parks the weapon's own record while it can still be found by
 * entity id in the scheduler. Returning the owners comes last, because their list depends on which
 * entities are in the store after the tick. That sorting rests on a per-thread table of the ids
 * behind the current entity, refilled for each use.
 */
#include "qel_game/scheduler/native_weapons.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/common_mover/type9_tail.hpp"
#include "qel_game/population/environment.hpp"
#include "qel_game/scheduler/entity_scheduler.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::specialized_actor_task_production::native_weapons {

// With owners empty, current [A, B], next [C] and owner D, the swap makes owners [A, B] and the
// appends give [A, B, C, D]. Owners already in the vector stay in front, and then nothing is
// swapped.
void lend_owners(OwnerVector& owners, OwnerVector& current, OwnerVector& next, SpecializedActorTaskOwner owner) {
  // The scheduler's vector is empty during a pass: the current list, the
  // longer one early in the walk, changes hands whole instead of owner by owner.
  if (owners.empty()) owners.swap(current);
  // One reservation covers the three appends below. After a swap current is empty and adds nothing
  // to the sum.
  owners.reserve(owners.size() + current.size() + next.size() + 1);
  for (auto& o : current) owners.push_back(std::move(o));
  for (auto& o : next) owners.push_back(std::move(o));
  owners.push_back(std::move(owner));
  // Moved-from owners still count as elements, so the lists must be cleared or the return would
  // append behind husks.
  current.clear();
  next.clear();
}

namespace {

// The ids the store holds after the current entity's last place, in a table
// kept from call to call. An owner's entity was walked when it is in the
// store and not among them: its last place is then at or before the current
// entity's. Only the store behind the current entity is read, once, from its
// end; and the table is emptied by a new stamp rather than written over.
class LaterIds {
 public:
  // False when the current entity is not in the store: nothing was walked.
  bool build(const entity::EntityManager& store, std::uint32_t current_entity_id) {
    const entity::Entity* first = store.find_entity(current_entity_id);
    if (first == nullptr) return false;
    const std::span<const entity::Entity> entities = store.entities();
    // No more ids stand behind the current entity's last place than behind its first.
    const std::size_t bound = entities.size() - static_cast<std::size_t>(first - entities.data());
    // With 50 entities and the current one at index 30, bound is 20 and the size doubles from 16
    // to 64, since 32 is still below 40. A power of two lets mask_ stand in for a modulo.
    std::size_t size = 16;
    while (size < 2 * bound) size *= 2;  // at most half full: every probe meets an empty bucket
    if (size > buckets_.size()) {
      // The table grows but does not shrink. Fresh buckets carry stamp 0, and the increment below
      // makes the first build 1, so they read as empty.
      buckets_.assign(size, Bucket{});
      stamp_ = 0;
    }
    mask_ = size - 1;
    // After the stamp wraps to 0, never-written buckets would look current, and old stamps would
    // soon match again. Hence the one full wipe and the restart at 1.
    if (++stamp_ == 0) {
      std::ranges::fill(buckets_, Bucket{});
      stamp_ = 1;
    }
    // Stops at the current id's last place, seen from the end. An id that occurs several times
    // behind it lands in the same bucket again.
    for (std::size_t at = entities.size(); at != 0 && entities[at - 1].id != current_entity_id; --at) {
      bucket(entities[at - 1].id) = {entities[at - 1].id, stamp_};
    }
    return true;
  }
  // Needs a build that returned true: before the first one there are no buckets to index.
  bool holds(std::uint32_t id) { return bucket(id).stamp == stamp_; }

 private:
  struct Bucket {
    std::uint32_t id = 0;
    std::uint32_t stamp = 0;  // the build that wrote it; an older one reads as empty
  };
  // The bucket holding `id`, or the empty one where it would go.
  Bucket& bucket(std::uint32_t id) {
    // The product wraps at 32 bits and the mask keeps its low bits; collisions step to the next
    // bucket and wrap round at the end. The loop has no other exit, so it relies on the table
    // never being full.
    for (std::size_t at = static_cast<std::size_t>(id * 0x9E3779B1u) & mask_;; at = (at + 1) & mask_) {
      Bucket& b = buckets_[at];
      if (b.stamp != stamp_ || b.id == id) return b;
    }
  }

  std::vector<Bucket> buckets_;
  std::size_t mask_ = 0;
  std::uint32_t stamp_ = 0;
};

// Whether the walk at `current_entity_id` has passed an entity: one table of
// later ids kept from call to call.
class WalkedTest {
 public:
  // Building refills the thread's one table, so a second WalkedTest on the same thread spoils the
  // answers of the first. Let one go out of use before making the next.
  WalkedTest(const entity::EntityManager& store, std::uint32_t current_entity_id)
      : store_(store), any_walked_(later().build(store, current_entity_id)) {}
  // For store order 5, 7, 9, 7 with 9 current, the later ids are {7}: 5 and 9 itself count as
  // walked, 7 does not. The store lookup comes last because it is needed just for ids the table
  // lacks, to tell walked from gone.
  bool operator()(std::uint32_t id) const {
    return any_walked_ && !later().holds(id) && store_.find_entity(id) != nullptr;
  }

 private:
  static LaterIds& later() {
    thread_local LaterIds table;
    return table;
  }
  const entity::EntityManager& store_;
  bool any_walked_;
};

}  // namespace

void return_lent_owners(OwnerVector& owners, const entity::EntityManager& store, std::uint32_t current_entity_id,
                        OwnerVector& current, OwnerVector& next, std::optional<std::uint32_t> dropped_entity_id) {
  // Built once for the whole loop, so the store must not change until the owners are sorted.
  const WalkedTest walked(store, current_entity_id);
  for (auto& owner : owners) {
    const std::uint32_t id = owner.entity_id();
    // An empty optional equals no id, so without a dropped entity this skips nobody.
    if (id == dropped_entity_id) continue;
    (walked(id) ? next : current).push_back(std::move(owner));
  }
  // The vector keeps its buffer for the next lending.
  owners.clear();
}

bool lent_owners_sorted(const entity::EntityManager& store, std::uint32_t current_entity_id,
                        std::span<const std::uint32_t> waiting, std::span<const std::uint32_t> done,
                        std::optional<std::uint32_t> dropped_entity_id) {
  // Uses the same test as the return itself, so the two cannot disagree on where an owner belongs.
  const WalkedTest walked(store, current_entity_id);
  const auto kept = [&](std::uint32_t id) { return id != dropped_entity_id; };
  return std::ranges::all_of(waiting, [&](std::uint32_t id) { return kept(id) && !walked(id); }) &&
         std::ranges::all_of(done, [&](std::uint32_t id) { return kept(id) && walked(id); });
}

namespace {

using actor_task_owner::ACTOR_TASK_SLOTS;
using actor_task_owner::ActorTaskId;
using Kind = NativeWeaponProductionOutcome::Kind;

// State bits a weapon's body must know, those it must not have, and the
// callback-driven bit among them.
constexpr std::uint32_t BODY_STATE_BITS = 0x8a9e1000;
// These three bits are also in BODY_STATE_BITS, so once the known-mask check has passed their
// values can be relied on.
constexpr std::uint32_t NOT_FREE_PROJECTILE_BITS = 0x80101000;
constexpr std::uint32_t CALLBACK_DRIVEN = 0x20000;  // bit 17
constexpr std::uint32_t FIXED_BASIS_PHYSICS = 0x4000;

// Fetched anew after calls that may change the store, because the entities lie in one contiguous
// array and a kept pointer could dangle. A missing weapon stops the program, so callbacks and
// deaths must leave the entity in place.
entity::Entity& weapon_entity(entity::EntityManager& store, std::uint32_t id) {
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr) qel_core::fatal_stop("the weapon's entity survives its own tick");
  return *e;
}

// Steps 3 to 12 of a weapon's tick, with the owners lent out; `armed_slots`
// receives the task slots of a mine armed during it.
class WeaponTick {
 public:
  // Keeps references to the owner, the lent vector and the context; the caller has to hold them
  // until run returns.
  WeaponTick(NativeEntityWeaponOwner& owner, EntityWeaponKind kind, bool kind_known, OwnerVector& lent,
             NativeWeaponPassContext& context, SpecializedActorTaskScheduler* scheduler)
      : owner_(owner), kind_(kind), kind_known_(kind_known), lent_(lent), context_(context), scheduler_(scheduler) {}

  NativeWeaponProductionOutcome run(std::optional<std::array<std::optional<ActorTaskId>, 3>>& armed_slots);

 private:
  NativeWeaponProductionOutcome owned(EntityWeaponBlock block) const {
    return blocked(NativeWeaponProductionBlock::owned(block));
  }
  NativeWeaponProductionOutcome blocked(NativeWeaponProductionBlock block) const {
    return NativeWeaponProductionOutcome::blocked(owner_.entity_id, kind_, std::move(block), prefix_committed_);
  }
  NativeWeaponProductionOutcome plain(Kind kind) const {
    return {kind, owner_.entity_id, kind_, 0, 0, std::nullopt, false};
  }

  NativeEntityWeaponOwner& owner_;
  EntityWeaponKind kind_;
  bool kind_known_;
  OwnerVector& lent_;
  NativeWeaponPassContext& context_;
  SpecializedActorTaskScheduler* scheduler_ = nullptr;
  // Turns true once a prefix that lets the weapon run is stored. Each block built after that
  // carries it, telling the reader that the world already changed.
  bool prefix_committed_ = false;
};

// The checks come first and return before anything is written to the body. Then the prefix is
// stored, the task slots are visited, the flight is worked out and the motion committed. A block
// on the way leaves the earlier steps in place.
NativeWeaponProductionOutcome WeaponTick::run(std::optional<std::array<std::optional<ActorTaskId>, 3>>& armed_slots) {
  entity::EntityManager& store = context_.store;
  NativeWeaponServices& services = context_.services;
  const std::uint32_t id = owner_.entity_id;
  if (!services.owner_authenticates(owner_, store))
    return owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::Allocation));

  const std::uint32_t row_type = entity_weapon_type(kind_);
  // An unknown kind arrives here as Grenade, whose row may well exist, so the flag has to be
  // tested too.
  if (!kind_known_ || row_type >= store.type_metadata.size())
    return owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::Metadata));
  // A copy, so that it stays usable however the callbacks change the store.
  const entity::EntityTypeRuntimeMetadata row = std::as_const(store.type_metadata)[row_type];
  if (const auto check = services.metadata_block(kind_, row)) {
    // For these three kinds the detailed block is replaced by a bare Metadata; the others pass on
    // what their check reported.
    const bool plain_check = kind_ == EntityWeaponKind::Grenade || kind_ == EntityWeaponKind::DepthCharge ||
                             kind_ == EntityWeaponKind::Meteor;
    return owned(plain_check ? EntityWeaponBlock::of(EntityWeaponBlock::Kind::Metadata) : *check);
  }

  const resource_cache::ResourceCache& cache = context_.resource_cache;
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.terrain) return owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::Terrain));
  const auto wind = services.level_wind_drag(cache, store);
  if (!wind) return owned(EntityWeaponBlock::runtime(wind.error()));
  const qel_formats::models::ModelEntry* model = cache.global_model(row.model_slots[0]);
  if (model == nullptr) return owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::Metadata));
  // The callback takes the model's extent word as it stands.
  const auto extent = static_cast<std::uint16_t>(model->height_offset());

  entity::Entity* body = &weapon_entity(store, id);
  // Every bit of the mask must be known before any value is read: a single unknown one blocks the
  // weapon.
  if ((body->state_flags.known_mask & BODY_STATE_BITS) != BODY_STATE_BITS) {
    return owned(EntityWeaponBlock::runtime("body state"));
  }
  if ((body->state_flags.value & NOT_FREE_PROJECTILE_BITS) != 0) {
    return owned(EntityWeaponBlock::runtime("body is not an ordinary free projectile"));
  }
  if (body->physical_body_matrix != 0) return owned(EntityWeaponBlock::runtime("physical body matrix"));
  // Taken before the callbacks, so each slot sees the same basis; the flight falls back on it when
  // the body has none.
  const hover::HoverBasis basis = body->body_basis.value_or(hover::HoverBasis{});

  // Planning and storing are separate steps, so a Blocked plan returns without being written to
  // the body.
  const entity_scheduler::SchedulerPrefixPlan plan =
      entity_scheduler::plan_common_scheduler_prefix(*body, context_.frame_micros, context_.world_fx.random);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Blocked) {
    return owned(EntityWeaponBlock::runtime("scheduler prefix"));
  }
  entity_scheduler::store_scheduler_prefix_plan(*body, plan);
  if (plan.kind == entity_scheduler::SchedulerPrefixKind::Waiting) {
    // A held-back weapon loses its pending mass and skips slots, flight and motion for this frame.
    body->pending_callback_mass = {};
    return plain(Kind::Waiting);
  }
  prefix_committed_ = true;
  const std::uint32_t elapsed = plan.step;
  std::uint32_t trail_attempts = 0;
  bool terminal = false;

  // A body without this bit skips both the slots and the free flight, and goes on to the motion
  // commit with its velocity unchanged.
  if ((body->state_flags.value & CALLBACK_DRIVEN) != 0) {
    if (body->pending_callback_mass.flag != 0) return owned(EntityWeaponBlock::runtime("callback mass"));
    // The sum is cut to 16 bits and raised to at least 1: 0 gives 1, 5 stays 5, and 65536 wraps to
    // 0 and so gives 1.
    const auto mass = static_cast<std::uint16_t>(row.mass + body->pending_callback_mass.adjustment);
    body->mass = mass < 2 ? 1 : mass;

    for (const auto slot : ACTOR_TASK_SLOTS) {
      body = &weapon_entity(store, id);
      // Read from the body for each slot, since the visit of an earlier slot may have emptied this
      // one. An empty slot is skipped even if the owner records a task for it.
      const std::optional<ActorTaskId> task = body->actor_tasks.task_in_slot(slot);
      if (!task) continue;
      // The owner must name exactly the task that stands in the slot; otherwise the callback would
      // run for a task this owner does not drive.
      if (owner_.task_slots[static_cast<std::size_t>(slot)] != task) {
        return owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::TaskChanged));
      }
      if (!body->entity_weapon) qel_core::fatal_stop("a visited weapon keeps its runtime record");
      std::optional<GuidedMissileInputs> guided;
      // Built for each slot, so the inputs reflect what the previous slot did.
      if (kind_ == EntityWeaponKind::GuidedMissile) {
        auto inputs = services.guided_missile_inputs(store, id);
        if (!inputs) return owned(inputs.error());
        guided = *inputs;
        body = &weapon_entity(store, id);
      }
      // Position, velocity, angles and the runtime record are copies of this moment. The store and
      // world_fx are references, so changes made through those are lasting.
      EntityWeaponCallback call{
          .store = store,
          .resource_cache = cache,
          .world_fx = context_.world_fx,
          .entity_id = id,
          .slot = slot,
          .task_id = *task,
          .kind = kind_,
          .position_raw = body->position_raw(),
          .velocity_raw = body->velocity_raw(),
          .body_basis = basis,
          .model_extent = extent,
          .elapsed_micros = elapsed,
          .state_bits = body->state_flags.value & BODY_STATE_BITS,
          .runtime = *body->entity_weapon,
          .guided = guided,
          .angle_words = std::uint64_t{hover::heading_word_from_radians(body->heading)} | std::uint64_t{body->attitude}
                                                                                              << 16,
      };
      EntityWeaponCallbackFlags flags;
      const auto ticked = services.tick_entity_weapon(call, flags, trail_attempts);
      // The visit is finished before the error is looked at, so a failed callback does not leave
      // it open. The result tells whether the task outlived the visit, and both requests below
      // depend on it.
      const bool alive = weapon_entity(store, id).actor_tasks.finish_exact_visit(*task);
      if (!ticked) return blocked(ticked.error());

      // The death gets the lent vector and the scheduler, as it may replace or add owners by
      // entity id. A returned value means failure; an empty optional is success.
      if (flags.death_requested && alive) {
        Class49TerminalWorld world{store,         cache, context_.world_fx,    context_.notifications,
                                   context_.tick, lent_, context_.player_world};
        world.scheduler = scheduler_;
        world.families = context_.families;
        world.static_damage = context_.static_damage;
        world.player = context_.player;
        if (auto death = services.run_class49_standard_death(world, id)) {
          return blocked(NativeWeaponProductionBlock::terminal(std::move(*death)));
        }
        terminal = true;
      } else if (flags.terminal) {
        terminal = true;
      }
      // The slots are read back after arming, since the mine now holds other tasks. They go to the
      // caller, which owns the record to be rewritten.
      if (flags.arm_mine_requested && alive) {
        entity::Entity& mine = weapon_entity(store, id);
        if (auto armed = services.arm_mine(mine); !armed) return owned(armed.error());
        armed_slots.emplace();
        for (const auto s : ACTOR_TASK_SLOTS) {
          (*armed_slots)[static_cast<std::size_t>(s)] = mine.actor_tasks.task_in_slot(s);
        }
      }
      // Ending skips the remaining slots, but the flight and the motion commit below still run for
      // this frame.
      if (terminal) break;
    }

    // Free flight.
    body = &weapon_entity(store, id);
    // A working copy: gravity changes it first, then wind, and it reaches the body once both are
    // done.
    hover::RawVelocity velocity = entity::raw_velocity(*body);
    const std::optional<std::uint32_t> physics = services.body_physics_flags(row);
    if (!physics) qel_core::fatal_stop("a weapon's metadata carries its body physics record");
    const bool guided = kind_ == EntityWeaponKind::GuidedMissile;
    // Other weapons get a basis rebuilt from their angles here. Guided missiles and types with the
    // fixed flag keep the one they have.
    if (!guided && (*physics & FIXED_BASIS_PHYSICS) == 0) {
      services.publish_post_task_body_basis(*body);
      body = &weapon_entity(store, id);
      if (body->physical_body_matrix != 0) {
        qel_core::fatal_stop("internal error: entered unreachable code: 13F70 just published the matrix");
      }
    }
    const hover::HoverBasis flight_basis = body->body_basis.value_or(basis);
    // Looked up again after the callbacks instead of reusing the layer checked at the start.
    const resource_cache::CacheLayer* still = cache.level_layer();
    if (still == nullptr || !still->level.terrain)
      return owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::Terrain));
    const qel_formats::terrain::TerrainGrid& terrain = *still->level.terrain;
    const entity::RawPosition at = entity::raw_position(*body);
    // Raw coordinates lose their low 8 bits to give the grid cell, so 0x1234 falls in cell 0x12. A
    // height step of 3 makes the ground 96, which is under water when the sea level is 97 or more.
    const std::int16_t ground = static_cast<std::int16_t>(terrain.height_step(at.x >> 8, at.z >> 8) * 32);
    entity::apply_common_gravity_and_underwater_raw(
        velocity, elapsed,
        {.environment_flags = *physics | (guided ? FIXED_BASIS_PHYSICS : 0u),
         .mass_adjustment = 0,
         .y = at.y,
         .surface = entity::common_environment_surface_raw(terrain, at.x, at.z),
         .mass = body->mass,
         .in_water = ground < terrain.sea_level()});
    // Heading, pitch and roll as three words that the wind may turn. An attitude of 0x00020001
    // gives pitch 1 and roll 2, and is packed back the same way below.
    common_mover::environment::AngleWords angles{hover::heading_word_from_radians(body->heading),
                                                 static_cast<std::uint16_t>(body->attitude),
                                                 static_cast<std::uint16_t>(body->attitude >> 16)};
    common_mover::environment::apply_common_wind_drag_raw(
        velocity, angles, *wind, {terrain, flight_basis, elapsed, body->mass, at.x, at.y, at.z});
    entity::set_velocity_raw(*body, velocity);
    body->heading = hover::radians_from_heading_word(angles[0]);
    body->attitude = std::uint32_t{angles[1]} | std::uint32_t{angles[2]} << 16;
  }

  // Also reached by bodies that skipped the flight. A missing entity is reported as a block here,
  // not a fatal stop.
  entity::Entity* moving = store.find_entity(id);
  if (moving == nullptr) return owned(EntityWeaponBlock::of(EntityWeaponBlock::Kind::Allocation));
  // Cleared ahead of the flag check, so the adjustment is not applied again next frame even if
  // that check blocks.
  moving->pending_callback_mass = {};
  namespace tail = common_mover::type9_tail;
  if ((moving->state_flags.known_mask & tail::motion_bit::ALL) != tail::motion_bit::ALL) {
    return owned(EntityWeaponBlock::runtime("master motion flags"));
  }
  // Runs for an ending weapon too, so it still moves by this frame's elapsed time.
  entity::commit_known_common_master_motion(*moving, elapsed);

  // A terminal result reports zero elapsed time and zero trail attempts, even if the callback
  // counted some.
  if (terminal) return plain(Kind::Terminal);
  return {Kind::Advanced, id, kind_, elapsed, trail_attempts, std::nullopt, false};
}

}  // namespace

// Between the lending and the return the pass's two lists are empty, so whatever looks for owners
// in that span must look in the scheduler.
NativeWeaponProductionOutcome tick_native_weapon_in_pass(SpecializedActorTaskScheduler& scheduler,
                                                         NativeEntityWeaponOwner owner,
                                                         NativeWeaponPassContext& context) {
  // An unknown kind is not dropped: it continues under the name Grenade, and if its owner
  // authenticates it blocks on metadata and is parked.
  const std::optional<EntityWeaponKind> known = entity_weapon_kind(owner.weapon_kind);
  const EntityWeaponKind kind = known.value_or(EntityWeaponKind::Grenade);
  const std::uint32_t id = owner.entity_id;
  entity::EntityManager& store = context.store;
  // Returns before the lending, so both lists stay untouched and the owner, already taken out, is
  // simply not put back.
  if (store.find_entity(id) == nullptr || owner.frame_token != store.actor_lease(id)) {
    return NativeWeaponProductionOutcome::dropped(id, kind);
  }

  // The scheduler's list is borrowed as a plain vector only between its own
  // operations: the tick's deaths and births go through the scheduler, whose
  // list may drop owners and compact, so each walk of it borrows it afresh.
  lend_owners(scheduler.owners, context.current, context.next,
              SpecializedActorTaskOwner::make<SpecializedActorTaskFamily::NativeWeapon>(owner));
  std::optional<std::array<std::optional<ActorTaskId>, 3>> armed_slots;
  const NativeWeaponProductionOutcome outcome =
      WeaponTick(owner, kind, known.has_value(), scheduler.owners, context, &scheduler).run(armed_slots);

  // Needs an Advanced result: a mine that was armed but ended or blocked in the same tick keeps
  // its old record.
  if (outcome.kind == Kind::Advanced && armed_slots) {
    // The armed mine runs other tasks: its owners follow.
    OwnerVector& lent_owners = scheduler.owners;
    for (SpecializedActorTaskOwner& lent : lent_owners) {
      // Found by entity id, because the tick may have moved or removed owners since the lending.
      if (auto* record = lent.get_if<SpecializedActorTaskFamily::NativeWeapon>(); record && record->entity_id == id) {
        *record = owner;
        record->task_slots = *armed_slots;
      }
    }
  } else if (outcome.kind == Kind::Blocked) {
    // Must precede the return, while the weapon's owner is still in the scheduler's list for
    // parking to find.
    scheduler.park_native_contact_prefix(store, id);
  }
  // The weapon is the current entity, so its owners count as walked and go to the next list. If it
  // has left the store, nothing counts as walked and the owners go to the current list.
  return_lent_owners(scheduler.owners, store, id, context.current, context.next);
  return outcome;
}

std::optional<NativeEntityWeaponOwner> native_weapon_owner(std::span<const SpecializedActorTaskOwner> owners,
                                                           const entity::EntityManager& store, std::uint32_t entity_id,
                                                           const NativeWeaponServices& services) {
  const entity::Entity* weapon = store.find_entity(entity_id);
  for (const SpecializedActorTaskOwner& candidate : owners) {
    const auto* record = candidate.get_if<SpecializedActorTaskFamily::NativeWeapon>();
    // With no such entity in the store each candidate is passed over and the result is empty.
    if (record == nullptr || record->entity_id != entity_id || weapon == nullptr) continue;
    if (!services.owner_authenticates(*record, store)) continue;
    // Empty slots do not count against a weapon, so a record without tasks is idle. One task that
    // is missing, dead or inside its callback rules the candidate out, and the search goes on to
    // the next.
    bool idle = true;
    for (const auto& task : record->task_slots) {
      if (!task) continue;
      const auto* wrapper = weapon->actor_tasks.wrappers().find(*task);
      if (wrapper == nullptr || !wrapper->flags.alive || wrapper->flags.in_callback) idle = false;
    }
    if (idle) return *record;
  }
  return std::nullopt;
}

}  // namespace qel_game::specialized_actor_task_production::native_weapons
