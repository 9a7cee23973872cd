// The family steps of the per-frame pass: for each owner the walk takes up,
// what its family's tick is given, what is done around the tick, where its
// successor goes and which fields of the pass's result it feeds. The ticks
// themselves are the families' own, reached through the family table.

#include <fmt/format.h>

#include <cstdio>
#include <utility>

#include "qel_core/debug_form.hpp"
#include "qel_core/fatal.hpp"
#include "qel_game/scheduler/intro2_radial.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_attract_attention_production.hpp"
#include "qel_game/scheduler/class0_callback.hpp"
#include "qel_game/scheduler/native_weapons.hpp"
#include "qel_game/scheduler/pass_walk.hpp"
#include "qel_game/scheduler/radial_custody.hpp"

namespace qel_game::specialized_actor_task_production::pass_detail {

namespace {

using enum SpecializedActorTaskFamily;

// Message given to strict_terrain when family_step swaps the shared terrain pointer for the strict
// one before a tick.
constexpr const char* STRICT_TERRAIN = "pass preflight retains strict Section 10";

// Wraps one family's record in the family-neutral owner that the walk's lists hold. The record is
// taken by value, so a caller holding it inside a request gives it up with std::move.
template <SpecializedActorTaskFamily F>
SpecializedActorTaskOwner owner_of(OwnerRecord<F> record) {
  return SpecializedActorTaskOwner::make<F>(std::move(record));
}

// Builds a blocked outcome whose reason is the message inside a "Runtime" debug tuple. It only
// reports: whether the blocked owner lives on depends on the caller also putting it into the next
// list.
template <SpecializedActorTaskFamily F>
SpecializedActorTaskProductionOutcome runtime_block(std::uint32_t id, std::string_view message) {
  return SpecializedActorTaskProductionOutcome::make<F>(
      CommonFamilyOutcome::blocked(id, qel_core::DebugTuple("Runtime").item(std::string(message)).finish(), true));
}

// The families whose tick gets the pass's custody cursor.
bool takes_cursor(SpecializedActorTaskFamily family) {
  // family_step asks this only when the tick neither lends owners nor runs under class 0 custody.
  // Intro2Type16 stands here and may also lend; when it lends, it gets no cursor.
  switch (family) {
    case Intro2Meteor:
    case Intro2Type53:
    case NativeType122:
    case NativeType18:
    case NativeType28:
    case NativeType40:
    case NativeType12Family:
    case NativeType31Family:
    case Intro2Type16:
    case Intro2Type17:
      return true;
    default:
      return false;
  }
}

// The families whose result may hold a ground terminal in place of a successor.
bool keeps_terminal(SpecializedActorTaskFamily family) {
  // A terminal asked for by a family outside this list is passed over. For a family in the list,
  // family_step looks at the terminal before the successor, so the terminal wins when both are
  // set.
  switch (family) {
    case Intro2Type53:
    case NativeType122:
    case NativeType18:
    case NativeType28:
    case NativeType76Family:
    case NativeType30:
    case NativeType40:
    case NativeType56:
    case NativeType31Family:
      return true;
    default:
      return false;
  }
}

// The families whose result may ask for a common dying owner in place of a successor.
bool hands_to_dying(SpecializedActorTaskFamily family) {
  // Also looked at before the successor, so a dying request replaces it. No family stands both
  // here and in keeps_terminal, so the order of those two tests in family_step does not matter.
  return family == Intro2Type26 || family == Intro2Type16 || family == Intro2Type58 || family == Intro2Type94 ||
         family == Intro2Type17;
}

// Names the same four families as is_selected_type9, and the two must stay in step. These owners
// get the receipt sink before the tick, and their successors go through continue_current_type9
// after it.
bool root_type9(SpecializedActorTaskFamily family) {
  return family == OrdinaryType9AttractAttention || family == OrdinaryType9GoToJob || family == OrdinaryType9RunAway ||
         family == OrdinaryType9Wander;
}

// A missing level layer or missing terrain reads as 0, the same as a real header word of 0. Where
// that difference matters, noted_sea_word is used instead.
std::uint32_t sea_word(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  return level != nullptr && level->level.terrain ? level->level.terrain->header_word() : 0;
}

// Keeps "no terrain" apart from a word of 0. Two empty results compare equal, but an empty one and
// 0 differ, so terrain that appears or goes during a class 0 tick counts as a sea level change.
std::optional<std::uint32_t> noted_sea_word(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  if (level == nullptr || !level->level.terrain) return std::nullopt;
  return level->level.terrain->header_word();
}

// The world style of the newest layer that holds a level descriptor.
std::optional<std::uint32_t> world_style(const resource_cache::ResourceCache& cache) {
  // The newest layer is the last one, hence the reverse walk. Layers without a descriptor are
  // skipped, so they do not hide the style of an older layer.
  const auto& layers = cache.layers();
  for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
    if (layer->level.level_desc) return qel_formats::levels::draw_settings(*layer->level.level_desc).world_style;
  }
  // With no descriptor in any layer there is no style to give, and family_step then blocks the
  // Intro2Type66 owner without ticking it.
  return std::nullopt;
}

// The pass's custody cursor, built when the tick first turns to it: most
// ticks never do, and building it means laying the current list out plain.
class LazyCursor final : public intro2_radial::Intro2RadialTaskCustody {
 public:
  // Keeps a pointer to the walk and opens nothing yet, so the walk must outlive this object.
  explicit LazyCursor(Walk& walk) : walk_(&walk) {}

  // Every override goes through cursor(), so whichever is called first opens the current list. A
  // mere readiness question like this one is enough to do so.
  bool capture_child_mutation_ready(const entity::EntityManager& store, std::uint32_t child_id) override {
    return cursor().capture_child_mutation_ready(store, child_id);
  }
  CaptureCustodyResult mutate_capture_child(entity::EntityManager& store, const CaptureChildMutation& mutation,
                                            CaptorCallback& captor) override {
    return cursor().mutate_capture_child(store, mutation, captor);
  }
  // The child's record is moved on through the cursor, so the caller no longer holds it whatever
  // registration comes back.
  native_ground::SplitChildRegistration register_split_type56_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType56> state) override {
    return cursor().register_split_type56_child(std::move(state));
  }
  native_ground::SplitChildRegistration register_split_type31_family_child(
      OwnerRecord<SpecializedActorTaskFamily::NativeType31Family> state) override {
    return cursor().register_split_type31_family_child(std::move(state));
  }
  native_ground::SplitChildRegistration register_split_rolling_boulder_child(
      OwnerRecord<SpecializedActorTaskFamily::RollingBoulder> state) override {
    return cursor().register_split_rolling_boulder_child(std::move(state));
  }
  bool prepare_native_actor_mutation(const entity::EntityManager& store, std::uint32_t entity_id) override {
    return cursor().prepare_native_actor_mutation(store, entity_id);
  }
  void retain_dynamic_result(const DynamicRadialLiveOutcome& outcome) override {
    cursor().retain_dynamic_result(outcome);
  }
  void park_class49_terminal(const entity::EntityManager& store, std::uint32_t entity_id) override {
    cursor().park_class49_terminal(store, entity_id);
  }
  void finish_class49_terminal(const Class49TerminalReceipt& receipt,
                               std::optional<Type60ExplodingRingProductionOwner> ring) override {
    cursor().finish_class49_terminal(receipt, std::move(ring));
  }

  // Hands the current list back to the walk when the cursor was used.
  void close() {
    // No destructor does this, so the user of the cursor must call it once the tick is over. The
    // cursor stays in place afterwards and would not open the list again, so no forwarded call may
    // follow.
    if (cursor_) walk_->current.close();
  }

 private:
  Intro2RadialCursorCustody& cursor() {
    // Runs once. The remaining count is asked for at this moment, not when the LazyCursor was
    // made, and later calls reuse the same cursor.
    if (!cursor_) cursor_.emplace(walk_->current.open(), walk_->next, walk_->remaining(), walk_->families);
    return *cursor_;
  }

  // Borrowed from the walk that made this object.
  Walk* walk_;
  // Holding a value means the current list has been opened and close() has to hand it back.
  std::optional<Intro2RadialCursorCustody> cursor_;
};

}  // namespace

// Builds the part of the context that is the same for the whole pass. Most of it points into the
// arguments, so inputs, notifications, terrain and storage must outlive every context copied from
// it. The fields that depend on the owner, such as custody, scheduler and receipt_sink, are not
// set here; family_step fills them in. An absent player world or hive context becomes a null
// pointer.
FamilyTickContext tick_context_of(const ActorTaskPassInputs& inputs,
                                  gameplay_notifications::GameplayNotifications& notifications,
                                  const qel_formats::terrain::TerrainGrid* terrain, FamilyTickStorage& storage) {
  return {
      .frame_micros = inputs.frame_micros,
      .tick = inputs.tick,
      .world_fx = &inputs.world_fx,
      .resource_cache = &inputs.resource_cache,
      .radar_cache = inputs.radar_cache,
      .static_damage = &inputs.static_damage,
      .notifications = &notifications,
      .step_micros = inputs.step_micros,
      .player_world = inputs.player_world ? &*inputs.player_world : nullptr,
      .quiet = inputs.quiet,
      .birth_row_selector = inputs.birth_row_selector,
      .terrain = terrain,
      .level_abort_under_way = inputs.level_abort_under_way,
      .infection_writer = inputs.hive_context != nullptr ? inputs.hive_context->infection_writer : nullptr,
      .storage = &storage,
  };
}

// Each owner gets its own copy of the shared context, so what family_step sets for one tick, such
// as a custody cursor or a scheduler, does not reach the next owner.
FamilyTickContext Walk::fresh_tick_context() const {
  FamilyTickContext context = tick_context;
  // A tick (the sea-level family's) may move the sea level during the pass.
  if (terrain != nullptr) context.sea_level_raw = terrain->sea_level();
  // The sea level was read anew just above; with no terrain it stays as the shared context has it.
  return context;
}

namespace {

// The walk's lists, lent to the scheduler's owner list in order: the current
// list, the next list, then the ticked owner when it is lent too.
class WalkLender final : public OwnerListLender {
 public:
  explicit WalkLender(Walk& walk) : walk_(walk) {}
  WalkLender(const WalkLender&) = delete;
  WalkLender& operator=(const WalkLender&) = delete;
  ~WalkLender() = default;

  // Takes a copy, because the owner itself is moved into the tick right after. The copy is what
  // the other code sees in the scheduler's list during that tick.
  void lend_with(const SpecializedActorTaskOwner& owner) { owner_ = owner; }
  // Empties both of the walk's lists into the given one. It runs either when the lazily lent list
  // is first looked at, or straight from family_step. After a fill with the ticked owner that
  // owner is reset, so it cannot be lent twice.
  void fill(OwnerList& owners) override {
    if (owner_) {
      native_weapons::lend_owners(owners, walk_.current.open(), walk_.next, std::move(*owner_));
      owner_.reset();
      return;
    }
    // The list is opened here but not closed here: family_step closes it after return_lent_owners
    // has put the owners back.
    OwnerVector& waiting = walk_.current.open();
    for (auto& o : waiting) owners.push_back(std::move(o));
    for (auto& o : walk_.next) owners.push_back(std::move(o));
    // The moved-from owners must go, or the lists would hold hollow entries beside the returned
    // ones.
    waiting.clear();
    walk_.next.clear();
  }

 private:
  Walk& walk_;
  // Set only when the ticked owner is to be lent too, and only until fill has used it.
  std::optional<SpecializedActorTaskOwner> owner_;
};

}  // namespace

#ifndef NDEBUG
// Builds without NDEBUG use this to confirm the shortcut in family_step that leaves unlooked-at
// lent owners where they are. It compares by entity id alone and stops the program when the lists
// are not as a real return would have left them.
void Walk::check_lent_owners_stand(std::uint32_t ticked_id, std::optional<std::uint32_t> dropped) {
  std::vector<std::uint32_t> waiting;
  for (std::size_t at = 0; at < current.slots(); ++at) {
    // A slot whose owner has already been taken gives null and is left out, so only owners still
    // waiting are compared.
    if (const SpecializedActorTaskOwner* owner = current.untaken(at)) waiting.push_back(owner->entity_id());
  }
  std::vector<std::uint32_t> done;
  for (const SpecializedActorTaskOwner& owner : next) done.push_back(owner.entity_id());
  if (!native_weapons::lent_owners_sorted(store, ticked_id, waiting, done, dropped)) {
    qel_core::fatal_stop("lent owners left where their return would not have put them");
  }
}
#endif

// Tries to turn a type-47 dying owner into a common dying owner and tick it at once. True means
// the owner is fully dealt with and its outcome recorded. False leaves the owner untouched, and
// family_step goes on to tick it as it is.
bool Walk::convert_type47_dying(SpecializedActorTaskOwner& taken) {
  OpeningDeathServices* services = families.opening_deaths();
  const std::uint32_t id = taken.entity_id();
  const entity::Entity* e = store.find_entity(id);
  if (services == nullptr || e == nullptr || !services->type47_cohort(*e)) return false;
  auto adopted = services->adopt_intro2_common_dying(store, id);
  if (!adopted) {
    // A refused adoption keeps the old owner for the next list. The block is still reported under
    // Intro2CommonDying, the family that refused it.
    next.push_back(std::move(taken));
    record(SpecializedActorTaskProductionOutcome::make<Intro2CommonDying>(
        CommonFamilyOutcome::blocked(id, std::move(adopted.error().text), false)));
    return true;
  }
  // From here on the new owner stands for the actor, and the old one is not put back.
  SpecializedActorTaskOwner owner = owner_of<Intro2CommonDying>(std::move(*adopted));
  const SpecializedActorTaskFamilyOperations* dying = families.find(Intro2CommonDying);
  if (dying == nullptr) {
    // Without an entry for the dying family the converted owner waits, so the conversion is kept
    // though nothing ticks.
    next.push_back(std::move(owner));
    record(SpecializedActorTaskProductionOutcome::waiting(Intro2CommonDying, id));
    return true;
  }
  // The new owner is ticked in this same step, so the conversion does not cost the actor its tick
  // in this pass.
  FamilyTickContext context = fresh_tick_context();
  FamilyTickResult ticked = dying->tick(store, std::move(owner), context);
  if (ticked.successor) next.push_back(std::move(*ticked.successor));
  record(std::move(ticked.outcome));
  return true;
}

// Takes one owner through the pass: it sets the context fields its family needs, runs the tick,
// places what follows and adds the requests to the pass's result. Each way out records exactly one
// outcome. Family and id are read first because the owner is moved away long before their last
// use.
void Walk::family_step(SpecializedActorTaskOwner& taken) {
  const SpecializedActorTaskFamily family = taken.family();
  const std::uint32_t id = taken.entity_id();

  // Weapons tick through their own context, which holds both lists, so this step itself places no
  // successor. Without weapon services the owner falls through to the table lookup like any other
  // family.
  if (family == NativeWeapon && families.native_weapons() != nullptr) {
    SpecializedActorTaskOwner owner = std::move(taken);
    native_weapons::NativeWeaponPassContext context{
        .store = store,
        .current = current.open(),
        .next = next,
        .resource_cache = inputs.resource_cache,
        .world_fx = inputs.world_fx,
        .notifications = notifications,
        .player_world = inputs.player_world.has_value(),
        .frame_micros = inputs.frame_micros,
        .tick = inputs.tick,
        .services = *families.native_weapons(),
        .families = &families,
        .static_damage = &inputs.static_damage,
        .player = inputs.player_world,
    };
    NativeWeaponProductionOutcome outcome =
        native_weapons::tick_native_weapon_in_pass(scheduler, *owner.get_if<NativeWeapon>(), context);
    // The context borrowed the opened list, so it is closed only after the weapon's tick has
    // returned.
    current.close();
    record(SpecializedActorTaskProductionOutcome::make<NativeWeapon>(std::move(outcome)));
    return;
  }

  if (family == Type47CommonDying && convert_type47_dying(taken)) return;

  const SpecializedActorTaskFamilyOperations* operations = families.find(family);
  if (operations == nullptr) {
    // A family the table holds no entry for cannot tick: its actor waits,
    // owner and all.
    next.push_back(std::move(taken));
    record(SpecializedActorTaskProductionOutcome::waiting(family, id));
    return;
  }

  FamilyTickContext context = fresh_tick_context();

  // Before the tick.
  switch (family) {
    case OrdinaryType9Class14:
    case MainBaseType54SeaLevel:
    case Type17CommonDying:
    case LevelOneFactoryArrival:
    case Type47CommonDying:
      // strict_terrain gives a reference, so these five families do not meet the null terrain
      // pointer that the shared context may hold.
      context.terrain = &strict_terrain(STRICT_TERRAIN);
      break;
    default:
      break;
  }
  // Lives to the end of this function, so the pointer stored in the context outlasts the tick.
  ordinary_type9_attract_attention_production::StoreAttractAttentionReceiptSink sink(store);
  if (root_type9(family)) context.receipt_sink = &sink;
  if (family == Intro2Type66) {
    context.world_style = world_style(inputs.resource_cache);
    if (!context.world_style) {
      // The owner is kept unticked and comes round again, so the block lifts once a layer brings a
      // level descriptor.
      next.push_back(std::move(taken));
      record(runtime_block<Intro2Type66>(id, "factory world-style descriptor"));
      return;
    }
  }
  // Both sea readings must be taken before the tick, because the change is found afterwards by
  // comparing with them.
  const std::uint32_t sea_before = family == MainBaseType54SeaLevel ? sea_word(inputs.resource_cache) : 0;
  const std::optional<std::uint32_t> class0_sea =
      family == Class0Actor ? noted_sea_word(inputs.resource_cache) : std::nullopt;
  if (family == Class0Actor || family == MainBaseType54SeaLevel) context.live_terrain = inputs.live_terrain;

  // These two families lend on every tick. Intro2Type16 is asked entity by entity below, and does
  // not lend when its entity is gone.
  bool lending = family == NativeType38Family || family == Intro2Type66;
  if (family == Intro2Type16) {
    const entity::Entity* e = store.find_entity(id);
    lending = e != nullptr && operations->lends_owners(*e);
  }
  const entity::Entity* class0_entity = family == Class0Actor ? store.find_entity(id) : nullptr;
  // Class 0 actors of entity types 110 and 65 tick with the scheduler's list at hand. Unless
  // lending is also set, the ticked owner itself is not put into that list.
  const bool class0_custody =
      class0_entity != nullptr && (class0_entity->entity_type == 110 || class0_entity->entity_type == 65);

  // The tick's result is built in place: it is large, and every owner the
  // pass takes up goes through here. Lending and custody reshape the current
  // list, so their owner leaves its slot first; every other owner goes from
  // its slot straight to the tick.
  LazyCursor cursor(*this);
  // Kept outside the lambda because the callback that knows the answer is gone when the lambda
  // returns.
  bool class0_terrain_changed = false;
  // The scheduler's list takes every owner only when the tick first looks at
  // it; most ticks never do.
  WalkLender lender(*this);
  const auto tick_holding_every_owner = [&] {
    SpecializedActorTaskOwner owner = std::move(taken);
    if (lending) lender.lend_with(owner);
    // Lazy lending needs an empty scheduler list. If it already holds owners, the walk's owners
    // are added behind them at once.
    if (scheduler.owners.empty()) {
      scheduler.owners.lend_lazily(lender);
    } else {
      lender.fill(scheduler.owners);
    }
    context.scheduler = &scheduler;
    std::optional<PassClass0Callback> class0_callback;
    if (class0_custody && families.class0_callback() != nullptr) {
      // The callback is local to this lambda, so the pointer in the context holds only while the
      // tick runs.
      context.class0_callback =
          &class0_callback.emplace(scheduler, store, inputs, notifications, *families.class0_callback(), families);
    }
    FamilyTickResult r = operations->tick(store, std::move(owner), context);
    if (class0_callback) class0_terrain_changed = class0_callback->terrain_changed();
    return r;
  };
  if (!lending && !class0_custody && takes_cursor(family)) context.custody = &cursor;
  // A tick lent the cursor may reshape the current list under its slot: its
  // owner leaves the slot first. Any other is ticked where it stands.
  const auto tick_from_slot = [&] {
    // Without a cursor the owner is moved straight from its slot, which saves one move of a large
    // object.
    if (context.custody == nullptr) return operations->tick(store, std::move(taken), context);
    SpecializedActorTaskOwner owner = std::move(taken);
    return operations->tick(store, std::move(owner), context);
  };
  FamilyTickResult ticked = lending || class0_custody ? tick_holding_every_owner() : tick_from_slot();
  if (lending || class0_custody) {
    // The lent owners of the ticked entity itself are dropped on the way back.
    const std::optional<std::uint32_t> dropped = lending ? std::optional(id) : std::nullopt;
    // Three ways back. If the tick never looked at the list and the owners may stay where they
    // are, nothing moves. If it never looked but they may not stay, the list is filled now so that
    // the return can sort them. If it did look, the owners are already there and are only
    // returned.
    const bool untouched = scheduler.owners.end_lazy_lending();
    if (untouched && lent_owners_stand(id, lending)) {
#ifndef NDEBUG
      check_lent_owners_stand(id, dropped);
#endif
    } else {
      if (untouched) lender.fill(scheduler.owners);
      native_weapons::return_lent_owners(scheduler.owners, store, id, current.open(), next, dropped);
      current.close();
      note_sorted(id);
    }
  } else {
    // Does nothing unless the tick used the cursor.
    cursor.close();
  }
  FamilyTickRequests& asked = ticked.requests;
  SpecializedActorTaskProductionOutcome& outcome = ticked.outcome;

  // After the tick.
  if (root_type9(family) || family == OrdinaryType9Carried) {
    std::optional<SpecializedActorTaskOwner> successor = std::move(ticked.successor);
    // A person who stops running away goes on as the wander owner, even if the tick also gave a
    // successor.
    if (family == OrdinaryType9RunAway && asked.wander_successor) successor = std::move(asked.wander_successor);
    // A root family's Class14 request counts only when it has no successor. A carried owner may
    // place both in the next list, the successor first.
    if (successor && family != OrdinaryType9Carried) {
      next.push_back(SpecializedActorTaskOwner::continue_current_type9(std::move(*successor), store, families));
    } else {
      if (successor) next.push_back(std::move(*successor));
      if (asked.class14) next.push_back(ordinary_type9_class14_owner(*asked.class14));
    }
    record(std::move(outcome));
    return;
  }

  // At most one of terminal, dying owner and successor is placed. When none is given, the owner
  // ends with this step.
  if (keeps_terminal(family) && asked.terminal) {
    native_ground::retain_terminal(next, *asked.terminal);
  } else if (hands_to_dying(family) && asked.dying) {
    next.push_back(owner_of<Intro2CommonDying>(std::move(*asked.dying)));
  } else if (ticked.successor) {
    // The drain does work as well as answering, so it must run for each NativeType86 step, with a
    // successor or without. The branch below covers the case without, and one step never drains
    // twice.
    if (family == NativeType86 &&
        !notifications.drain_attract_attention_receipts(store, static_cast<std::int32_t>(inputs.tick))) {
      // The mark goes onto the successor before it is moved into the list, so its next tick can
      // see that the receipt was held up.
      if (auto* type86 = ticked.successor->get_if<NativeType86>()) type86->receipt_blocked = true;
      outcome = runtime_block<NativeType86>(outcome.entity_id(), "attract notification receipt");
    }
    next.push_back(std::move(*ticked.successor));
  } else if (family == NativeType86 &&
             !notifications.drain_attract_attention_receipts(store, static_cast<std::int32_t>(inputs.tick))) {
    outcome = runtime_block<NativeType86>(outcome.entity_id(), "attract notification receipt");
  }

  switch (family) {
    case MainBaseType54SeaLevel:
      // Called for its check alone; the terrain it returns is not used. The flag below is combined
      // with its old value, so a change noted by an earlier owner is not lost.
      strict_terrain("Type 54 cannot remove strict Section 10");
      result.sea_level_changed = result.sea_level_changed || sea_word(inputs.resource_cache) != sea_before;
      break;
    case MainBaseType9Exploding:
      result.particles_spawned += asked.particles_spawned;
      result.particles_not_spawned += asked.particles_not_spawned;
      break;
    case MainBaseType66Production:
      result.explosion_bundles.insert(result.explosion_bundles.end(), asked.explosion_bundles.begin(),
                                      asked.explosion_bundles.end());
      break;
    case Type17CommonDying:
    case Type47CommonDying:
      if (asked.surface_bubble) {
        materialize_surface_bubble(inputs.resource_cache, inputs.world_fx, *asked.surface_bubble, inputs.tick,
                                   result.particles_spawned, result.particles_not_spawned);
      }
      break;
    case Type17FollowBeacons:
      if (asked.type17_dying) next.push_back(owner_of<Type17CommonDying>(std::move(*asked.type17_dying)));
      break;
    case OrdinaryType47Scheduler:
      if (asked.replacement_dying) next.push_back(owner_of<Type47CommonDying>(std::move(*asked.replacement_dying)));
      break;
    case Intro2Type47Scheduler:
      if (asked.replacement_dying) {
        // The replacement goes on as a common dying owner when that family
        // adopts the actor; otherwise as the type-47 dying owner it is.
        const SpecializedActorTaskFamilyOperations* dying = families.find(Intro2CommonDying);
        // The id is read from the dying record here, before the record may be moved into an owner
        // below.
        const entity::Entity* e = store.find_entity(asked.replacement_dying->entity_id);
        std::optional<SpecializedActorTaskOwner> adopted =
            dying != nullptr && e != nullptr ? dying->adopt(store, *e) : std::nullopt;
        next.push_back(adopted ? std::move(*adopted)
                               : owner_of<Type47CommonDying>(std::move(*asked.replacement_dying)));
      }
      break;
    case Intro2Meteor:
      if (asked.meteor_death && families.opening_deaths() != nullptr) {
        // The tick's own cursor is already closed, so the death gets a fresh one that opens the
        // list as it stands now, and it must be closed in turn.
        LazyCursor death_cursor(*this);
        Intro2MeteorDeathContext death_context{
            .store = store,
            .resource_cache = inputs.resource_cache,
            .world_fx = inputs.world_fx,
            .static_damage = inputs.static_damage,
            .notifications = notifications,
            .tick = inputs.tick,
            .custody = death_cursor,
        };
        CommonFamilyOutcome death =
            families.opening_deaths()->complete_intro2_meteor_death(*asked.meteor_death, death_context);
        death_cursor.close();
        if (const auto* meteor = outcome.get_if<Intro2Meteor>()) {
          // The tick's outcome and the death's are reported together. The new pair is built from
          // the old outcome before the assignment replaces it.
          outcome = SpecializedActorTaskProductionOutcome::make<Intro2Meteor>({meteor->outcome, std::move(death)});
        }
      }
      break;
    case Intro2FlyerScheduler:
      if (asked.infection_write) {
        PassHiveContext* hive = inputs.hive_context;
        // A write that cannot be made is reported on stderr only; the flyer's outcome and
        // successor stay as they are.
        if (hive == nullptr || hive->infection_writer == nullptr) {
          std::fputs("Intro2 flyer infection write blocked: no infection writer\n", stderr);
        } else if (auto written = hive->infection_writer->write_infection(*asked.infection_write); !written) {
          fmt::print(stderr, "Intro2 flyer infection write blocked: {}\n", written.error());
        }
      }
      break;
    default:
      break;
  }

  if (family == Intro2Type66 || family == MainBase) {
    result.explosion_bundles.insert(result.explosion_bundles.end(), asked.explosion_bundles.begin(),
                                    asked.explosion_bundles.end());
    // The two flags mean different things by family: here the first asks for a full-frame sprite
    // and the second tells of changed terrain, while for Class0Actor below they are the class 0
    // signal and its sprite.
    result.full_frame_sprite_requested = result.full_frame_sprite_requested || asked.first_flag;
    if (family == Intro2Type66) result.terrain_changed = result.terrain_changed || asked.second_flag;
    if (family == MainBase && asked.progression) scheduler.pending_progression_events.push_back(*asked.progression);
  }

  if (family == Class0Actor) {
    result.terrain_changed = result.terrain_changed || class0_terrain_changed;
    result.class0_signal = result.class0_signal || asked.first_flag;
    result.class0_full_frame_sprite_requested = result.class0_full_frame_sprite_requested || asked.second_flag;
    // Unlike the flags, this is overwritten, so the last owner to ask in a pass decides.
    if (asked.closing_scene_move) result.closing_scene_move = asked.closing_scene_move;
    if (noted_sea_word(inputs.resource_cache) != class0_sea) result.sea_level_changed = true;
    // Goes into the current list, while the sea-level owner below goes into the next one.
    if (asked.second_class0) current.push_back(std::move(*asked.second_class0));
    if (asked.sea_level_owner) next.push_back(owner_of<MainBaseType54SeaLevel>(std::move(*asked.sea_level_owner)));
    if (asked.geyser_lift) {
      OwnerVector& waiting = current.open();
      // The lift works on both lists, so the current one stays open for it. When custody is held,
      // the actors concerned are parked in the next list and the tick's own outcome gives way to a
      // block under the geyser's id.
      const bool held = apply_geyser_lift(store, waiting, next, *asked.geyser_lift);
      current.close();
      if (held) {
        park_native_contact_prefix(next, store, asked.geyser_lift->geyser_id);
        outcome = runtime_block<Class0Actor>(asked.geyser_lift->geyser_id, "geyser lift custody");
      }
    }
  }
  // Comes last because several branches above still replace the outcome, and it is moved away
  // here.
  record(std::move(outcome));
}

}  // namespace qel_game::specialized_actor_task_production::pass_detail
