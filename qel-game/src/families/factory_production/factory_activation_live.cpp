/*
 * Carries planned factory work into the live entity manager: a production frame for the first
 * world's factory, and a scientist's arrival at a factory. Both start from snapshots that double
 * as leases, and a state machine then hands out one action at a time. Before each action the lease
 * is checked against the live entity, and after a write to the factory the snapshot is taken
 * again, because the old one no longer matches. Actions leave events, which the outcome returns in
 * the order they happened. A failed step ends the work with an error, and the writes made before
 * it stay.
 */
#include "qel_game/families/factory_production/factory_activation_live.hpp"

#include <span>

#include <fmt/format.h>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/main_base_abort_observation.hpp"
#include "qel_game/families/intro2_type66/native.hpp"
#include "qel_game/families/intro2_type66/production.hpp"
#include "qel_game/population/authored_world.hpp"
#include "qel_game/population/factory_outputs.hpp"
#include "qel_game/population/family_services.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::factory_activation_live {

namespace {

using entity::Entity;
using factory_production::FactoryProductionTemplate;

// Both bits are tested in an entity's state flags, where either one makes a factory or a scientist
// ineligible.
constexpr std::uint32_t REMOTE_BIT = 1u << 31;
constexpr std::uint32_t DEAD_BIT = 1u << 14;
// A packed raw position holds three 16-bit axes, so 48 bits cover it. The upper 16 bits of the
// word are masked off before positions are compared or stored.
constexpr std::uint64_t LOW_48_BITS = (std::uint64_t{1} << 48) - 1;

// Builds an error that holds the factory id alone. Errors with more fields go through failed()
// further down.
template <class E>
std::unexpected<FactoryActivationLiveError> refused(std::uint32_t factory_id) {
  return std::unexpected(FactoryActivationLiveError{E{factory_id}});
}

// A working factory stands as its native allocation says, and the family
// can take it on as its owner.
bool natively_owned_identity_holds(const entity::EntityManager& manager, const Entity& e) {
  // The order matters: working_factory is tested before it is read. The allocation must name this
  // entity's own id and its current lease, so a block left from another actor under the same id
  // does not pass. adopt() is called just for whether it succeeds; its value is dropped.
  return intro2_type66::intro2_type66_allocation_authenticates(e) && e.working_factory &&
         e.working_factory->allocation_entity_id == e.id &&
         e.working_factory->allocation_identity == manager.actor_lease(e.id) &&
         intro2_type66::adopt(manager, e.id).has_value();
}

// The first world's factory exactly where and as the first release placed it.
bool level_one_identity_holds(const Entity& e) {
  // All of these must match at once. The heading is compared after conversion to a heading word,
  // so a float that converts to word 0 passes even if it is not exactly 0.0. An entity that has a
  // native allocation is refused here and has to be snapshotted as natively owned.
  return e.live == 1 && e.state_word == LEVEL_ONE_WAITING_STATE && e.entity_type == 66 &&
         e.active_model == LEVEL_ONE_MODEL && (e.position_raw() & LOW_48_BITS) == LEVEL_ONE_RAW_POSITION &&
         hover::heading_word_from_radians(e.heading) == 0 && !e.working_factory;
}

// The behaviour is the working factory's, with a style.
bool runs_working_factory_behavior(const Entity& e) {
  // The programs are compared by value, so a running program that is a separate but equal copy of
  // the catalogued one still counts. A missing context, style or program on either side gives
  // false.
  const entity_behavior::BehaviorContextRuntime* context = intro2_type66::context_of(e);
  if (context == nullptr || context->active_style.audited() == nullptr) return false;
  const entity_behavior::BehaviorProgram* running = context->descriptor.program();
  const entity_behavior::BehaviorProgram* catalogued =
      entity_behavior::behavior_program(intro2_type66::WORKING_FACTORY_PROGRAM);
  return running != nullptr && catalogued != nullptr && *running == *catalogued;
}

// A working factory's block still holds the template its allocation carries:
// the same product and timings, and no more scientists than the template.
bool natively_owned_template_holds(const Entity& e, const BaseFactoryRuntimeState& block) {
  // These words are fixed for a natively made factory, so one difference is enough to refuse the
  // block before its template is decoded.
  if (block.sub_m_kind != intro2_type66::SUB_M_KIND ||
      block.sub_m_identity_words[0] != intro2_type66::SUB_M_IDENTITY_WORD ||
      block.sub_m_identity_words[1] != intro2_type66::SUB_M_IDENTITY_HALF || block.sub_m_status_words[0] != 0 ||
      block.sub_m_status_words[1] != 0 || block.maximum_health_raw != intro2_type66::FRESH_HEALTH) {
    return false;
  }
  // The expected timings are worked out afresh from the allocation's parameter bytes, with the
  // same maximum health as the block, so both sides of the comparison below come from one
  // conversion.
  const FactoryProductionTemplate authored = FactoryProductionTemplate::from_bytes(
      std::span<const std::uint8_t, FactoryProductionTemplate::SIZE>(e.working_factory->parameter_block));
  const FactoryProductionRuntime expected =
      FactoryProductionRuntime::from_retail_template(authored, block.maximum_health_raw);
  // Just the fields fixed by the template are compared; the other runtime fields are left out, as
  // production and staffing change them. Capacity may be below the template's but not above it:
  // with a template capacity of 5, a held 3 passes, while 6 or -1 is refused.
  const FactoryProductionRuntime& held = block.runtime;
  return held.output_payload_packed == expected.output_payload_packed &&
         held.production_threshold_micros_raw == expected.production_threshold_micros_raw &&
         held.delivery_duration_micros_raw == expected.delivery_duration_micros_raw &&
         held.cooldown_duration_micros_raw == expected.cooldown_duration_micros_raw &&
         held.understaffed_limit_micros_raw == expected.understaffed_limit_micros_raw &&
         held.scientist_capacity_raw >= 0 && held.scientist_capacity_raw <= expected.scientist_capacity_raw;
}

// The factory still stands as `snapshot` found it: its production block
// usable and unchanged, its health known and unchanged, both flag words the same.
Entity* factory_still_matching(entity::EntityManager& manager, const FactorySnapshot& snapshot) {
  // This is the gate in front of the writes: it hands back a mutable entity only when the whole
  // block, health, flag value and known mask equal the snapshot's. It does not repeat the
  // identity, behaviour or position checks of snapshot_factory. Since the full block is compared,
  // a write through the returned pointer makes the same snapshot fail here next time, unless the
  // write changed nothing.
  Entity* e = manager.find_entity(snapshot.factory_id);
  const std::uint32_t* health = e != nullptr ? e->health_state.known_value() : nullptr;
  const bool matches =
      e != nullptr && e->factory_block && e->factory_block->block_tag <= 1 && *e->factory_block == snapshot.block &&
      health != nullptr && static_cast<std::int32_t>(*health) == snapshot.health &&
      e->state_flags.value == snapshot.effective_flags && e->state_flags.known_mask == snapshot.default_flags;
  return matches ? e : nullptr;
}

}  // namespace

// Checks the factory step by step and copies its state into a snapshot; nothing is written. The
// caller says which kind of factory it expects, and that choice picks the identity test, the
// template test and the source of the owner's identity. The order of the checks decides which
// error is reported when several would fail.
std::expected<FactorySnapshot, FactoryActivationLiveError> snapshot_factory(const entity::EntityManager& manager,
                                                                            std::uint32_t factory_id,
                                                                            bool natively_owned) {
  const Entity* e = manager.find_entity(factory_id);
  if (e == nullptr) return refused<error::FactoryUnavailable>(factory_id);
  if (natively_owned ? !natively_owned_identity_holds(manager, *e) : !level_one_identity_holds(*e)) {
    return refused<error::FactoryIdentityMismatch>(factory_id);
  }
  if (!runs_working_factory_behavior(*e)) return refused<error::FactoryBehaviorUnavailable>(factory_id);
  // Tag 2 and above, or a runtime without a primary voice, is reported as an unavailable runtime.
  // Tag 0 passes this line and is refused below for its missing live owner, so tag 1 is what gets
  // through.
  if (!e->factory_block || e->factory_block->block_tag >= 2 || !e->factory_block->runtime.primary_voice) {
    return refused<error::FactoryRuntimeUnavailable>(factory_id);
  }
  const BaseFactoryRuntimeState& block = *e->factory_block;
  if (block.block_tag != 1) return refused<error::FactoryLiveOwnerUnavailable>(factory_id);
  const bool template_holds = natively_owned
                                  ? natively_owned_template_holds(*e, block)
                                  : is_exact_level_one_template(block, block.runtime, block.maximum_health_raw);
  if (!template_holds) return refused<error::FactoryIdentityMismatch>(factory_id);
  // Health has to be known, not merely present: a null here means there is no value to compare
  // later, so no lease can be given.
  const std::uint32_t* health = e->health_state.known_value();
  if (health == nullptr) return refused<error::FactoryRuntimeUnavailable>(factory_id);
  // What the snapshot calls default_flags is the known mask, and effective_flags is the value.
  // Later checks compare both, so a bit that becomes known also makes the snapshot stale.
  const std::uint32_t default_flags = e->state_flags.known_mask;
  const std::uint32_t effective_flags = e->state_flags.value;
  // Both bits must be known before their values are believed. Without this test an unknown bit
  // that reads as 0 would pass as clear in the next check.
  if ((default_flags & (REMOTE_BIT | DEAD_BIT)) != (REMOTE_BIT | DEAD_BIT)) {
    return refused<error::FactoryCallbackStateUnavailable>(factory_id);
  }
  // A flags word of zero is refused as well, so a factory needs at least one other bit set to take
  // part.
  if ((effective_flags & (REMOTE_BIT | DEAD_BIT)) != 0 || effective_flags == 0) {
    return refused<error::FactoryCallbackIneligible>(factory_id);
  }

  // The live owner's identity and version are copied out of the block beside the block itself;
  // lease_of later builds the machine's lease from these two and the factory id.
  FactorySnapshot snapshot{.block = block,
                           .live_owner_identity = block.live_owner_allocation_identity,
                           .state_version = block.live_owner_state_version,
                           .factory_id = factory_id,
                           .effective_flags = effective_flags,
                           .default_flags = default_flags,
                           .health = static_cast<std::int32_t>(*health),
                           .raw_position = e->position_raw() & LOW_48_BITS,
                           .natively_owned = natively_owned};
  // The owner's identity comes from the native allocation when there is one, and otherwise from
  // the frame token of the observed actor lease. The allocation was already required by the
  // identity check above, so its absence here is a broken invariant and stops the program instead
  // of returning an error.
  if (natively_owned) {
    if (!e->working_factory) qel_core::fatal_stop("native allocation authenticated");
    snapshot.owner_identity = e->working_factory->allocation_identity;
    snapshot.owner_id = e->working_factory->allocation_entity_id;
  } else {
    const auto observed = entity::main_base_abort_actor_observation(manager, factory_id);
    if (!observed) return refused<error::FactoryIdentityMismatch>(factory_id);
    snapshot.owner_identity = observed->lease.frame_token;
    snapshot.owner_id = observed->lease.entity_id;
  }
  return snapshot;
}

// Picks the kind from the entity itself: one with a native allocation is held to the native
// checks, one without to the first world's. An id with no entity passes false, and
// snapshot_factory then reports it as unavailable.
std::expected<FactorySnapshot, FactoryActivationLiveError> snapshot_factory_for_delivery(
    const entity::EntityManager& manager, std::uint32_t factory_id) {
  const Entity* e = manager.find_entity(factory_id);
  return snapshot_factory(manager, factory_id, e != nullptr && e->working_factory.has_value());
}

// Takes a new snapshot of the same kind and compares it whole with the prepared one. Whatever the
// reason for a difference or a failed check, the caller hears a single error, a stale lease.
std::expected<void, FactoryActivationLiveError> validate_factory_lease(const entity::EntityManager& manager,
                                                                       const FactorySnapshot& prepared) {
  const auto now = snapshot_factory(manager, prepared.factory_id, prepared.natively_owned);
  if (!now || *now != prepared) return refused<error::FactoryLeaseStale>(prepared.factory_id);
  return {};
}

// Replaces the production runtime and leaves the owner's state version and the transaction counter
// alone. The snapshot passed in is not updated, so a caller that goes on must take a new one
// before the next check.
std::expected<void, FactoryActivationLiveError> set_factory_production(entity::EntityManager& manager,
                                                                       const FactorySnapshot& snapshot,
                                                                       const FactoryProductionRuntime& runtime) {
  Entity* e = factory_still_matching(manager, snapshot);
  if (e == nullptr) return refused<error::FactoryLeaseStale>(snapshot.factory_id);
  e->factory_block->runtime = runtime;
  return {};
}

// Id 0 is not looked up; it reaches pickup_gone with no flags, just as an id whose entity is
// missing does. An entity that is found passes on its known mask and value, and pickup_gone
// decides from them, or fails when it cannot.
std::expected<bool, FactoryActivationLiveError> live_factory_pickup_presence(const entity::EntityManager& manager,
                                                                             std::uint32_t pickup_id) {
  std::optional<PickupFlags> found;
  if (pickup_id != 0) {
    if (const Entity* pickup = manager.find_entity(pickup_id)) {
      found = PickupFlags{pickup->state_flags.known_mask, pickup->state_flags.value};
    }
  }
  auto gone = pickup_gone(pickup_id, found);
  if (!gone) return std::unexpected(FactoryActivationLiveError{gone.error()});
  return *gone;
}

// --- the first world's production frame ---------------------------------------

namespace {

using OwnerPhase = fpo::FactoryProductionOwnerActionPhase;
using Phase = fpl::FactoryProductionActionPhase;

using namespace fpl::production_word;
// One in 16.16 fixed point: 1.0 times 65536. The conversion sound must carry exactly this as both
// its gain and its rate.
constexpr std::int32_t UNIT_16_16 = 0x10000;

// The list of unit types a conversion may produce. Another type is refused before the append call,
// so nothing is spawned for it.
bool is_worker_output_type(std::uint32_t type) {
  return type == 79 || type == 90 || type == 91 || type == 116 || type == 7 || type == 8;
}

// The words by which the production machine names this factory. They change with the state
// version, so an action issued for an earlier version no longer equals the lease of a renewed
// snapshot.
fpl::FactoryProductionEntityVersion lease_of(const FactorySnapshot& snapshot) {
  return {snapshot.factory_id, snapshot.live_owner_identity, snapshot.state_version};
}

// Compares the identity and version but not the entity id, which a block does not give here.
// Callers therefore compare the id themselves, as the frame loop and factory_version_holds do.
bool block_names_lease(const BaseFactoryRuntimeState& block, const fpl::FactoryProductionEntityVersion& lease) {
  return block.live_owner_allocation_identity == lease.allocation_identity &&
         block.live_owner_state_version == lease.state_version;
}

template <class T>
std::unexpected<FactoryActivationLiveError> failed(T error) {
  return std::unexpected(FactoryActivationLiveError{error});
}
// Reports the owner phase, also for an action nested inside it, so the error tells which step of
// the owner machine was refused.
std::unexpected<FactoryActivationLiveError> unexpected_action(OwnerPhase phase) {
  return failed(error::UnexpectedProductionAction{static_cast<std::uint8_t>(phase)});
}

// The outputs of the first world's factory are made under its live owner's
// words, as it has no native allocation to name them.
class LevelOneFactoryOutputServices final : public intro2_type66::WorkingFactoryOutputServices {
 public:
  // Holds for a factory without a native allocation whose block has a live owner with the same
  // identity and version. The test reads the live entity and not the frame's snapshot, so it also
  // sees a change made since the snapshot was taken.
  bool factory_version_holds(const Entity& factory, const entity::FactoryProductionEntityVersion& version) override {
    return factory.id == version.entity_id && !factory.working_factory && factory.factory_block &&
           factory.factory_block->block_tag == 1 && block_names_lease(*factory.factory_block, version);
  }
};

// Takes the factory's snapshot again after a write; the frame goes on with it.
std::expected<void, FactoryActivationLiveError> renew(const entity::EntityManager& manager, FactorySnapshot& snapshot) {
  // The snapshot is replaced only when the new one succeeds; on failure the caller's copy keeps
  // its old value.
  auto again = snapshot_factory(manager, snapshot.factory_id, snapshot.natively_owned);
  if (!again) return std::unexpected(again.error());
  snapshot = *again;
  return {};
}

// A write to the factory has been made: the frame goes on with a fresh
// snapshot, and tells the write.
std::expected<fpo::FactoryProductionOwnerResponse, FactoryActivationLiveError> renewed_after(
    const entity::EntityManager& manager, FactorySnapshot& snapshot, std::vector<FactoryEvent>& events,
    OwnerPhase phase, const std::expected<void, FactoryActivationLiveError>& written, FactoryEvent told) {
  // The write has already run by now, since callers pass its result as an argument. The event is
  // added after both the write and the new snapshot have succeeded, so an event in the list stands
  // for a write that was made and seen again.
  if (!written) return std::unexpected(written.error());
  if (auto again = renew(manager, snapshot); !again) return std::unexpected(again.error());
  events.push_back(std::move(told));
  return fpo::FactoryProductionOwnerResponse{phase, fpl::FactoryAcknowledged{}};
}

entity::FactoryOutputDescriptor output_of(const fpl::FactorySpawnRequest& spawn) {
  return {.output_type = spawn.entity_type, .position_xy = spawn.position_xy, .position_z = spawn.position_z};
}

void post_text(const LevelOneFactoryWorld& world, std::uint16_t text) {
  gameplay_notifications::post_notification(world.notifications, text, static_cast<std::int32_t>(world.level_tick));
}

}  // namespace

// Clears the lifetime word of a factory that still matches its snapshot. The value is fixed here
// at zero; the production action's own value is checked by its case before this is called.
std::expected<void, FactoryActivationLiveError> set_factory_lifetime(entity::EntityManager& manager,
                                                                     const FactorySnapshot& snapshot) {
  Entity* e = factory_still_matching(manager, snapshot);
  if (e == nullptr) return refused<error::FactoryLeaseStale>(snapshot.factory_id);
  // The match above accepts tags 0 and 1, but the block also equals the snapshot's, and
  // snapshot_factory gives out none without tag 1. Another tag here is a broken invariant, not a
  // stale lease.
  if (e->factory_block->block_tag != 1) qel_core::fatal_stop("validated live owner");
  e->factory_block->lifetime_word = 0;
  return {};
}

std::expected<void, FactoryActivationLiveError> apply_animation_transition(
    entity::EntityManager& manager, const FactorySnapshot& snapshot,
    const fpl::FactoryAnimationTransition& transition) {
  // The entity is matched first, and the transition is then applied under the lease words of the
  // same snapshot. A false from the owner's function is reported in the same way as a mismatch, as
  // a stale lease.
  Entity* e = factory_still_matching(manager, snapshot);
  if (e == nullptr || !fpo::apply_factory_production_owner_animation(*e, lease_of(snapshot), transition)) {
    return refused<error::FactoryLeaseStale>(snapshot.factory_id);
  }
  return {};
}

std::expected<void, FactoryActivationLiveError> apply_status_publication(entity::EntityManager& manager,
                                                                         const FactorySnapshot& snapshot,
                                                                         const fpl::FactoryProductionStatus& status) {
  // Works like the animation transition: match, then write under the snapshot's lease, with one
  // error for both kinds of failure. The snapshot has to be renewed afterwards.
  Entity* e = factory_still_matching(manager, snapshot);
  if (e == nullptr || !fpo::apply_factory_production_owner_status(*e, lease_of(snapshot), status)) {
    return refused<error::FactoryLeaseStale>(snapshot.factory_id);
  }
  return {};
}

std::expected<void, FactoryActivationLiveError> mark_factory_dirty(entity::EntityManager& manager,
                                                                   const FactorySnapshot& snapshot) {
  Entity* e = factory_still_matching(manager, snapshot);
  if (e == nullptr) return refused<error::FactoryLeaseStale>(snapshot.factory_id);
  // This write lands in the state flags and not in the production block. The snapshot holds both
  // flag words, so it still has to be renewed before the factory can match again.
  intro2_type66::set_state_bits(e->state_flags, DIRTY_FLAG_VALUE);
  return {};
}

// Carries out one action of the production machine and returns the response the owner machine
// waits for, under the owner's phase. Each case first checks that the payload has the right type
// and the expected constants, and refuses it before touching the world. Cases that write to the
// factory renew the snapshot; spawn cases also record what they made, for later links and for the
// outcome.
std::expected<fpo::FactoryProductionOwnerResponse, FactoryActivationLiveError> apply_production_action(
    entity::EntityManager& manager, const LevelOneFactoryWorld& world, FactorySnapshot& snapshot,
    FactorySpawnRecords& spawns, std::vector<FactoryEvent>& events, OwnerPhase phase,
    const fpl::FactoryProductionAction& action) {
  const fpo::FactoryProductionOwnerResponse acknowledged{phase, fpl::FactoryAcknowledged{}};
  const auto spawned = [&](FactorySpawnRecord made) {
    return fpo::FactoryProductionOwnerResponse{phase, fpl::FactorySpawned{made.handle, made.id}};
  };
  // The action must have been issued for the factory version the snapshot holds now. The cases
  // that link an owner or write to the factory insist on this; the spawn cases instead pass the
  // receipt's version on to the entity functions, along with the services.
  const bool version_holds = action.receipt.factory == lease_of(snapshot);
  const auto* spawn = std::get_if<fpl::FactorySpawnRequest>(&action.payload);
  const auto* link = std::get_if<fpl::FactoryEntityLink>(&action.payload);
  LevelOneFactoryOutputServices services;
  const entity::WorldFxAccess fx = entity::authored_world::world_fx_access(world.effects);
  // The entity id is the low 32 bits of the handle: handle 0x500000007 gives id 7. Without a
  // handle the record stays empty, and the cases below take id 0 as nothing made.
  const auto made_of = [](const std::optional<std::uint64_t>& handle) {
    return handle ? FactorySpawnRecord{*handle, static_cast<std::uint32_t>(*handle)} : FactorySpawnRecord{};
  };

  switch (action.phase) {
    // The kind and the type must both match: kind 0 goes with a pickup, 1 with a converted unit
    // and 2 with a materialiser. If no pickup was made, the machine still gets a spawned response
    // with the empty record, but no event is told.
    case Phase::SpawnPickup: {
      if (spawn == nullptr || spawn->kind != 0 || spawn->entity_type != PICKUP_TYPE) return unexpected_action(phase);
      const FactorySpawnRecord made = made_of(entity::append_factory_pickup(
          manager, action.receipt.factory, output_of(*spawn), fx, entity::shipped_family_services(), services));
      spawns.product = made;
      if (made.id != 0) events.emplace_back(factory_event::ProductSpawned{made});
      return spawned(made);
    }
    case Phase::SpawnConvertedOutput: {
      if (spawn == nullptr || spawn->kind != 1) return unexpected_action(phase);
      // An unlisted type gets its own error with the type in it, apart from the general unexpected
      // action, so the log shows which output was asked for.
      if (!is_worker_output_type(spawn->entity_type)) {
        return failed(error::UnsupportedConvertedOutput{spawn->entity_type});
      }
      const FactorySpawnRecord made = made_of(entity::append_factory_converted_output(
          manager, action.receipt.factory, output_of(*spawn), world.level_tick, world.terrain, fx, services));
      // Kept for the rest of the frame because LinkMaterialiserOutput reads the unit from here;
      // its own action names the materialiser alone.
      spawns.converted_output = made;
      // Drained straight after the append, so receipts waiting by then are handled within this
      // action. A failure ends the frame with the index of the receipt that failed, before the
      // spawn event is added.
      auto drained =
          world.notifications.drain_attract_attention_receipts(manager, static_cast<std::int32_t>(world.level_tick));
      if (!drained) {
        return failed(error::AttractAttentionNotification{static_cast<std::uint32_t>(drained.error().receipt_index)});
      }
      if (made.id != 0) events.emplace_back(factory_event::ConvertedOutputSpawned{made});
      return spawned(made);
    }
    // The materialiser is made on its own; the unit it brings in is tied to it by the later link
    // action.
    case Phase::SpawnMaterialiser: {
      if (spawn == nullptr || spawn->kind != 2 || spawn->entity_type != MATERIALISER_TYPE) {
        return unexpected_action(phase);
      }
      const FactorySpawnRecord made = made_of(entity::append_factory_output_materialiser(
          manager, action.receipt.factory, output_of(*spawn), world.terrain, fx, services));
      spawns.materialiser = made;
      if (made.id != 0) events.emplace_back(factory_event::MaterialiserSpawned{made});
      return spawned(made);
    }
    // A link that does not take is no error: the machine is acknowledged either way and just the
    // event is left out. The same holds for the two link cases that follow.
    case Phase::LinkPickupOwner:
      if (link == nullptr || !version_holds) return unexpected_action(phase);
      if (entity::link_factory_pickup_owner(manager, link->handle, link->id, action.receipt.factory, services)) {
        events.emplace_back(factory_event::ProductOwnerLinked{link->id, snapshot.factory_id});
      }
      return acknowledged;
    case Phase::LinkConvertedOutputOwner:
      if (link == nullptr || !version_holds) return unexpected_action(phase);
      if (entity::link_factory_converted_output_owner(manager, link->handle, link->id, action.receipt.factory,
                                                      services)) {
        events.emplace_back(factory_event::ConvertedOutputOwnerLinked{link->id, snapshot.factory_id});
      }
      return acknowledged;
    case Phase::LinkMaterialiserOutput:
      // The version is not compared here, as the call links two outputs and does not take the
      // factory's version. The converted unit comes from this frame's records, so its spawn must
      // come before this link; otherwise an empty handle and id would be passed.
      if (link == nullptr) return unexpected_action(phase);
      // The action names the materialiser; it brings in the unit this frame converted.
      if (entity::link_factory_materialiser_output(manager, link->handle, link->id, spawns.converted_output.handle,
                                                   spawns.converted_output.id, fx, services)) {
        events.emplace_back(factory_event::MaterialiserOutputLinked{link->id, spawns.converted_output.id});
      }
      return acknowledged;
    case Phase::EmitHighThresholdDirectText: {
      const auto* text = std::get_if<fpl::FactoryDirectText>(&action.payload);
      // The machine's text is compared with the constant, and the constant is what gets posted, so
      // a different id or an argument stops the frame instead of showing another message.
      if (text == nullptr || text->string_id != HIGH_THRESHOLD_TEXT || text->argument != 0) {
        return unexpected_action(phase);
      }
      post_text(world, HIGH_THRESHOLD_TEXT);
      events.emplace_back(factory_event::DirectText{HIGH_THRESHOLD_TEXT});
      return acknowledged;
    }
    case Phase::ClearFactoryLifetime: {
      const auto* write = std::get_if<fpl::FactoryLifetimeWrite>(&action.payload);
      // The value and the version are both checked first, because set_factory_lifetime takes
      // neither from the action.
      if (write == nullptr || write->value != LIFETIME_CLEAR_VALUE || !version_holds) return unexpected_action(phase);
      return renewed_after(manager, snapshot, events, phase, set_factory_lifetime(manager, snapshot),
                           factory_event::LifetimeCleared{});
    }
    case Phase::QueryPickupPresence: {
      const auto* query = std::get_if<fpl::FactoryPickupQuery>(&action.payload);
      if (query == nullptr) return unexpected_action(phase);
      // Reads the live pickup and writes nothing, so the snapshot stays good. Unlike most cases it
      // answers the machine with a fact, whether the pickup is gone, and not a plain
      // acknowledgement.
      const auto gone = live_factory_pickup_presence(manager, query->pickup_id);
      if (!gone) return std::unexpected(gone.error());
      events.emplace_back(factory_event::PickupPresence{query->pickup_id, *gone});
      return fpo::FactoryProductionOwnerResponse{phase, fpl::FactoryPickupPresence{*gone}};
    }
    case Phase::QueueConversionHudResource: {
      const auto* event = std::get_if<fpl::FactoryHudEvent>(&action.payload);
      if (event == nullptr || event->event_id != CONVERSION_HUD_EVENT) return unexpected_action(phase);
      // The event id is checked against one constant, while the hint shown is chosen by two
      // others, its resource and the bit passed with it. An unexpected event id therefore never
      // reaches the hint.
      gameplay_notifications::show_hint_once(world.notifications, CONVERSION_HUD_RESOURCE, CONVERSION_HUD_BIT,
                                             static_cast<std::int32_t>(world.level_tick));
      events.emplace_back(factory_event::ConversionHudResource{CONVERSION_HUD_EVENT});
      return acknowledged;
    }
    case Phase::PlayConversionPositionalSound: {
      const auto* sound = std::get_if<fpl::FactoryPositionalSound>(&action.payload);
      if (sound == nullptr || sound->sound_id != CONVERSION_SOUND || sound->gain_raw_16_16 != UNIT_16_16 ||
          sound->rate_raw_16_16 != static_cast<std::uint32_t>(UNIT_16_16)) {
        return unexpected_action(phase);
      }
      // Packs the position into one word, x in the lowest 16 bits, then y, then z. With
      // position_xy 0x00020001 and z 3 the result is 0x300020001. Widening before the shift
      // matters, as a shift by 32 needs a 64-bit operand.
      const std::uint64_t at = std::uint64_t{sound->position_xy} | std::uint64_t{sound->position_z} << 32;
      world.effects.queue_networked_positional_sound_raw_at_rate(CONVERSION_SOUND, at, UNIT_16_16);
      events.emplace_back(
          factory_event::ConversionPositionalSound{CONVERSION_SOUND, sound->position_xy, sound->position_z});
      return acknowledged;
    }
    // The remaining three writes share one pattern: check the payload and version, write under the
    // current snapshot, then let renewed_after take a new one and add the event.
    case Phase::ApplyAnimationTransition: {
      const auto* transition = std::get_if<fpl::FactoryAnimationTransition>(&action.payload);
      if (transition == nullptr || !version_holds) return unexpected_action(phase);
      return renewed_after(manager, snapshot, events, phase, apply_animation_transition(manager, snapshot, *transition),
                           factory_event::AnimationTransition{*transition});
    }
    case Phase::PublishStatus: {
      const auto* status = std::get_if<fpl::FactoryProductionStatus>(&action.payload);
      if (status == nullptr || !version_holds) return unexpected_action(phase);
      return renewed_after(manager, snapshot, events, phase, apply_status_publication(manager, snapshot, *status),
                           factory_event::StatusPublished{*status});
    }
    case Phase::MarkEntityDirty: {
      const auto* mark = std::get_if<fpl::FactoryDirtyMark>(&action.payload);
      // The mark's value must equal the constant, since mark_factory_dirty sets that constant and
      // does not take the value from the action.
      if (mark == nullptr || mark->value != DIRTY_FLAG_VALUE || !version_holds) return unexpected_action(phase);
      return renewed_after(manager, snapshot, events, phase, mark_factory_dirty(manager, snapshot),
                           factory_event::EntityMarkedDirty{});
    }
    // Named here although it is not carried out, so the switch covers the phase without a default.
    // It leaves the switch and is answered as an unexpected action.
    case Phase::DispatchPhase1Presentation:
      break;
  }
  return unexpected_action(phase);
}

namespace {

// One of the owner machine's own actions in the first world's frame.
std::expected<fpo::FactoryProductionOwnerResponse, FactoryActivationLiveError> apply_owner_action(
    entity::EntityManager& manager, const LevelOneFactoryWorld& world, FactorySnapshot& snapshot,
    FactorySpawnRecords& spawns, std::vector<FactoryEvent>& events, const fpo::FactoryProductionOwnerAction& action) {
  // Made once from the owner's phase, so each case that has nothing to report returns the same
  // acknowledgement.
  const fpo::FactoryProductionOwnerResponse acknowledged{action.phase, fpl::FactoryAcknowledged{}};
  switch (action.phase) {
    // Three occasions share one text, so they share one check and one event; the event does not
    // say which of the three it was.
    case OwnerPhase::EmitUnderstaffedDirectText:
    case OwnerPhase::EmitDamageLossCapacityDirectText:
    case OwnerPhase::EmitRepairCapacityDirectText: {
      const auto* text = std::get_if<fpl::FactoryDirectText>(&action.payload);
      if (text == nullptr || text->string_id != CAPACITY_TEXT || text->argument != 0) {
        return unexpected_action(action.phase);
      }
      post_text(world, CAPACITY_TEXT);
      events.emplace_back(factory_event::DirectText{CAPACITY_TEXT});
      return acknowledged;
    }
    // Nothing is written to the world for a countdown. The remaining seconds leave through the
    // event list, and whoever receives the frame's outcome finds them there.
    case OwnerPhase::PublishUnderstaffedCountdown:
    case OwnerPhase::PublishDamageLossCapacityCountdown:
    case OwnerPhase::PublishRepairCompleteCountdown: {
      const auto* countdown = std::get_if<fpo::FactoryCountdown>(&action.payload);
      if (countdown == nullptr) return unexpected_action(action.phase);
      events.emplace_back(factory_event::CountdownPublished{countdown->remaining_seconds});
      return acknowledged;
    }
    // Damage and repair lead to the same hint with the same bit, which is passed to show_hint_once
    // in both cases.
    case OwnerPhase::QueueDamageLossCapacityHudResource:
    case OwnerPhase::QueueRepairCapacityHudResource: {
      const auto* event = std::get_if<fpl::FactoryHudEvent>(&action.payload);
      if (event == nullptr || event->event_id != CAPACITY_HUD_EVENT) return unexpected_action(action.phase);
      gameplay_notifications::show_hint_once(world.notifications, CAPACITY_HUD_RESOURCE, CAPACITY_HUD_BIT,
                                             static_cast<std::int32_t>(world.level_tick));
      events.emplace_back(factory_event::CapacityHudResource{CAPACITY_HUD_EVENT});
      return acknowledged;
    }
    // No version is compared here, unlike in the nested case of the same name: the frame loop has
    // already held the record's factory words against the live block before calling.
    case OwnerPhase::ApplyAnimationTransition: {
      const auto* transition = std::get_if<fpl::FactoryAnimationTransition>(&action.payload);
      if (transition == nullptr) return unexpected_action(action.phase);
      return renewed_after(manager, snapshot, events, action.phase,
                           apply_animation_transition(manager, snapshot, *transition),
                           factory_event::AnimationTransition{*transition});
    }
    case OwnerPhase::PublishStatus: {
      const auto* status = std::get_if<fpl::FactoryProductionStatus>(&action.payload);
      if (status == nullptr) return unexpected_action(action.phase);
      return renewed_after(manager, snapshot, events, action.phase,
                           apply_status_publication(manager, snapshot, *status),
                           factory_event::StatusPublished{*status});
    }
    default:
      break;
  }
  // What is left must be a production action wrapped by the owner. The owner's phase has to map to
  // a production phase, and the payload has to carry that same phase; a mismatch is refused, so
  // the two machines cannot drift apart unnoticed.
  const auto nested = fpo::nested_phase(action.phase);
  const auto* production = std::get_if<fpl::FactoryProductionAction>(&action.payload);
  if (!nested || production == nullptr || production->phase != *nested) return unexpected_action(action.phase);
  return apply_production_action(manager, world, snapshot, spawns, events, action.phase, *production);
}

}  // namespace

// Drives the owner machine to its end in one call. Each round polls it, checks the lease, stores
// the progress made so far, renews the snapshot, performs the action and resumes the machine with
// the response. The prepared frame is taken by value, as its machine is used up by the run. An
// error returns at once, and the progress already stored in the factory remains.
std::expected<FactoryProductionFrameOutcome, FactoryActivationLiveError>
apply_prepared_level_one_factory_production_frame(entity::EntityManager& manager, const LevelOneFactoryWorld& world,
                                                  PreparedLevelOneFactoryProductionFrame prepared) {
  // Time may have passed between preparing and applying, so the whole snapshot is checked once
  // before the machine is polled for the first time.
  if (auto held = validate_factory_lease(manager, prepared.snapshot); !held) return std::unexpected(held.error());
  FactorySnapshot snapshot = prepared.snapshot;
  FactorySpawnRecords spawns;
  std::vector<FactoryEvent> events;
  for (;;) {
    fpo::FactoryProductionOwnerPoll polled = prepared.machine.poll();
    if (auto* done = std::get_if<fpo::FactoryProductionOwnerFinished>(&polled)) {
      // The last snapshot was renewed after the latest write to the factory, so the factory must
      // still match it here. The closing record is written to the live entity first, and the
      // outcome is built from the same record.
      Entity* e = factory_still_matching(manager, snapshot);
      if (e == nullptr || !fpo::finish_factory_production_owner_frame(*e, done->record.factory, done->record)) {
        return refused<error::FactoryLeaseStale>(snapshot.factory_id);
      }
      return FactoryProductionFrameOutcome{.factory_id = snapshot.factory_id,
                                           .production = done->record.runtime,
                                           .product = spawns.product,
                                           .converted_output = spawns.converted_output,
                                           .materialiser = spawns.materialiser,
                                           .status_published = done->status_published,
                                           .dirty_flag_written = done->entity_marked_dirty,
                                           .events = std::move(events)};
    }
    // A blocked machine cannot go on. Its phase and reason are passed up, while events gathered in
    // this call are dropped along with the local list.
    if (auto* blocked = std::get_if<fpo::FactoryProductionOwnerBlocked>(&polled)) {
      return failed(error::ProductionBlocked{blocked->phase, blocked->reason});
    }
    auto* action = std::get_if<fpo::FactoryProductionOwnerAction>(&polled);
    if (action == nullptr) {
      qel_core::fatal_stop(
          "internal error: entered unreachable code: the synchronous bridge resumes every issued owner action");
    }
    // Each action gets its own check, because the previous one may have spawned, linked or written
    // something that changed the factory.
    if (auto held = validate_factory_lease(manager, snapshot); !held) return std::unexpected(held.error());
    // The prefix goes in before the action: a frame that stops here keeps
    // what the machine did before it, a product it spawned among it.
    Entity* e = factory_still_matching(manager, snapshot);
    // The record must name this entity id and the identity and version in the live block. The id
    // is compared apart because block_names_lease does not look at it.
    if (e == nullptr || action->record.factory.entity_id != snapshot.factory_id ||
        !block_names_lease(*e->factory_block, action->record.factory) ||
        !fpo::persist_factory_production_owner_prefix(*e, action->record.factory, action->record)) {
      return refused<error::FactoryLeaseStale>(snapshot.factory_id);
    }
    // Storing the prefix may have changed the block. Without a new snapshot here the action's own
    // write would find the factory no longer matching and be refused as stale.
    if (auto again = renew(manager, snapshot); !again) return std::unexpected(again.error());
    auto response = apply_owner_action(manager, world, snapshot, spawns, events, *action);
    if (!response) return std::unexpected(response.error());
    // The response goes back under the receipt of the action it answers. A refusal would mean that
    // this loop and the machine disagree about the open action, which no caller can mend, so the
    // program stops.
    if (!prepared.machine.resume(action->receipt, *response)) {
      qel_core::fatal_stop("the live bridge resumes the exact issued owner receipt");
    }
  }
}

// --- a scientist's arrival -----------------------------------------------------

namespace {

namespace fd = factory_delivery;
namespace fps = factory_pair_suffix;

// Tested in the scientist's capability flags, not in the state flags that hold the remote and dead
// bits.
constexpr std::uint32_t DELIVERABLE_BIT = 1u << 10;

// The position in this list is the index of the alternative in the error variant. The assertion
// compares the counts and not the order, so a new error has to be put at the same place in both,
// or debug_text will print the wrong names.
const char* error_name(std::size_t index) {
  static constexpr const char* NAMES[] = {
      "FactoryUnavailable", "FactoryIdentityMismatch", "FactoryBehaviorUnavailable", "FactoryRuntimeUnavailable",
      "FactoryLiveOwnerUnavailable", "FactoryCallbackStateUnavailable", "FactoryCallbackIneligible",
      "FactoryLeaseStale", "FactoryStateVersionExhausted", "FactoryTransactionSpaceExhausted",
      "PickupCallbackStateUnavailable", "PickupUnavailable", "RemainingStockRejected", "ScientistUnavailable",
      "ScientistIdentityMismatch", "ScientistCallbackStateUnavailable", "ScientistCallbackIneligible",
      "ScientistTaskMismatch", "ScientistDestroyAlreadyPending", "ScientistLeaseStale",
      "PickupConstructorUnavailable", "FactoryStaffingOutsideBound", "FactoryNotAtFullHealth",
      "FactoryProgressiveDeathActive", "FactoryCachedHealthMismatch", "FactoryPublishedProjectionMismatch",
      "UnsupportedProductionPhase", "DeliveryAdmission", "ProductionAdmission", "UnexpectedDeliveryAction",
      "PairSuffix", "UnexpectedProductionAction", "UnsupportedConvertedOutput", "AttractAttentionNotification",
      "ProductionBlocked"};
  static_assert(std::size(NAMES) == std::variant_size_v<FactoryActivationLiveError>);
  return NAMES[index];
}

// Looks through both queues from front to back. An id found in either is refused by
// snapshot_arrived_scientist, and so also fails validate_scientist_lease; a delivery action that
// came after the scientist was queued would be stopped by the loop's check.
bool pending_destroy(const entity::EntityManager& manager, std::uint32_t id) {
  return std::ranges::find(manager.factory_scientist_queue, id) != manager.factory_scientist_queue.end() ||
         std::ranges::find(manager.actor_terminal_queue, id) != manager.actor_terminal_queue.end();
}

// The Go To Job task in the primary slot, walking to a job.
const GoToJobTaskState* job_walk_of(const Entity& e) {
  // Null covers two cases, an empty primary slot and a task of another family. The caller treats
  // both as a task mismatch.
  const actor_task_dispatcher::ActorTaskRuntime* state = e.actor_task_state(entity::ActorTaskSlot::Primary);
  return state != nullptr ? state->get_if<actor_task_dispatcher::ActorTaskRuntimeFamily::GoToJob>() : nullptr;
}

// Performs one delivery action; the event it leaves is appended.
std::expected<void, FactoryActivationLiveError> perform_delivery_action(entity::EntityManager& manager,
                                                                        const FactoryDeliveryWorld& world,
                                                                        PreparedFactoryScientistArrival& prepared,
                                                                        const fd::FactoryDeliveryAction& action,
                                                                        std::vector<FactoryEvent>& events) {
  using P = fd::FactoryDeliveryPhase;
  const auto tick = static_cast<std::int32_t>(world.level_tick);
  const std::uint32_t scientist_id = prepared.scientist.scientist_id;
  switch (action.phase) {
    case P::EmitOperation33: {
      // Reads a raw axis as signed and divides it by 256: 0x0180 gives 1.5 and 0xFF00 gives -1.0.
      // The inner cast to 16 bits is needed, as without it 0xFF00 would come out as 255.0.
      const auto axis = [](std::uint16_t raw) { return static_cast<float>(static_cast<std::int16_t>(raw)) / 256.0f; };
      world.effects.queue_cargo_transfer_particle(axis(static_cast<std::uint16_t>(action.scientist_position_xy)),
                                                  axis(static_cast<std::uint16_t>(action.scientist_position_xy >> 16)),
                                                  axis(action.scientist_position_z), action.factory_id);
      // The event keeps the raw position, packed as x, y and z in 16-bit steps, so nothing is lost
      // to the float conversion used for the particle.
      events.emplace_back(factory_event::Operation33{
          std::uint64_t{action.scientist_position_xy} | std::uint64_t{action.scientist_position_z} << 32,
          action.factory_id});
      return {};
    }
    case P::QueueDeliveryHudResource:
      gameplay_notifications::show_hint_once(world.notifications, DELIVERY_HUD_RESOURCE, DELIVERY_HUD_BIT, tick);
      events.emplace_back(factory_event::DeliveryHudResource{action.word});
      return {};
    case P::CommitStaffing: {
      const fd::FactoryStaffingResult& staffing = *action.staffing;
      // The staffing is stored in the middle of the delivery, which makes the prepared snapshot
      // out of date. It is taken again here, because the delivery loop checks that snapshot before
      // the next action and would stop as stale.
      if (auto written = set_factory_production(manager, prepared.factory, staffing.production); !written) {
        return std::unexpected(written.error());
      }
      auto again = snapshot_factory(manager, prepared.factory.factory_id, prepared.factory.natively_owned);
      if (!again) return std::unexpected(again.error());
      prepared.factory = *again;
      events.emplace_back(factory_event::StaffingCommitted{staffing.scientists_before, staffing.scientists_after});
      return {};
    }
    // Reaching capacity is published as a countdown of zero seconds, and solely as an event.
    case P::PublishCapacityCountdown:
      events.emplace_back(factory_event::CountdownPublished{0});
      return {};
    case P::EmitCapacityDirectText:
      // The same rule as in the production frame: the action's text and argument must be the
      // expected ones before the constant is posted.
      if (action.word != CAPACITY_TEXT || action.argument != 0) {
        return failed(error::UnexpectedDeliveryAction{action.phase});
      }
      gameplay_notifications::post_notification(world.notifications, CAPACITY_TEXT, tick);
      events.emplace_back(factory_event::DirectText{CAPACITY_TEXT});
      return {};
    case P::QueueCapacityHudResource:
      gameplay_notifications::show_hint_once(world.notifications, CAPACITY_HUD_RESOURCE, CAPACITY_HUD_BIT, tick);
      events.emplace_back(factory_event::CapacityHudResource{action.word});
      return {};
    // Not carried out here: a delivery that comes to this phase is ended with an error, and what
    // earlier actions wrote stays.
    case P::EmitRemoteScientistFeedback:
      return failed(error::UnexpectedDeliveryAction{action.phase});
    case P::QueueDeferredScientistDestroy: {
      intro2_type66::WorkingFactoryOutputServices services;
      // The scientist is queued for destruction and not removed on the spot, so the pair suffix
      // that runs after the loop can still refer to it. A refusal by the queue is reported as a
      // stale scientist lease.
      if (!entity::queue_factory_scientist_destroy(manager, scientist_id, services)) {
        return failed(error::ScientistLeaseStale{scientist_id});
      }
      events.emplace_back(factory_event::ScientistDestroyQueued{scientist_id});
      return {};
    }
  }
  // Reached when the phase is none of the listed values; the listed cases all return by
  // themselves.
  return failed(error::UnexpectedDeliveryAction{action.phase});
}

std::expected<void, FactoryActivationLiveError> suffix_plan_holds(const entity::EntityManager& manager,
                                                                  const fps::FactoryPairSuffixPlan& plan) {
  // Two results of the plan's check become the lease error of the side that changed. Any other
  // result lets the plan stand.
  switch (fps::validate_factory_pair_suffix_plan(manager, plan)) {
    case fps::SUFFIX_FACTORY_CHANGED: return failed(error::FactoryLeaseStale{plan.factory_id});
    case fps::SUFFIX_SCIENTIST_CHANGED: return failed(error::ScientistLeaseStale{plan.scientist_id});
    default: return {};
  }
}

}  // namespace

// Writes the error's name followed by the most telling detail its type has. The branches are tried
// in order, so an error holding both ids, such as a task mismatch, prints the scientist's. A type
// that fits no branch prints its name alone.
std::string debug_text(const FactoryActivationLiveError& e) {
  const std::string name = error_name(e.index());
  return std::visit(
      [&](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, error::DeliveryAdmission>) {
          return fmt::format("{}({})", name, factory_delivery::debug_text(v.rejection));
        } else if constexpr (std::is_same_v<V, error::UnexpectedDeliveryAction>) {
          return fmt::format("{}({})", name, factory_delivery::phase_name(v.phase));
        } else if constexpr (std::is_same_v<V, error::PairSuffix>) {
          return fmt::format("{}({})", name, v.error.debug());
        } else if constexpr (requires { v.scientist_id; }) {
          return fmt::format("{} {{ scientist_id: {} }}", name, v.scientist_id);
        } else if constexpr (requires { v.factory_id; }) {
          return fmt::format("{} {{ factory_id: {} }}", name, v.factory_id);
        } else {
          return name;
        }
      },
      e);
}

// Folds the values that decide whether a scientist is still the same into one word, by xor and
// multiply over whole 32-bit words. The order of the words is part of the result, so it must stay
// as it is for versions to compare equal.
std::uint64_t scientist_state_version(std::uint32_t scientist_id, entity::RawPosition position,
                                      std::uint32_t effective_flags, std::uint32_t state_flags,
                                      std::uint32_t factory_id) {
  // The cast of y to 16 unsigned bits keeps a negative value from spreading its sign: -1 goes in
  // as 65535.
  const std::uint32_t words[] = {scientist_id, position.x, static_cast<std::uint16_t>(position.y), position.z,
                                 effective_flags, state_flags, factory_id};
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint32_t w : words) h = (h ^ w) * 0x100000001b3ull;
  // Zero is moved to 1, so a version made here is never 0.
  return h == 0 ? 1 : h;
}

// The scientist's counterpart to snapshot_factory: it checks everything a delivery relies on, then
// copies it out. The queues are searched first, so a scientist already waiting to be destroyed
// gets that error even if its entity is gone.
std::expected<ScientistSnapshot, FactoryActivationLiveError> snapshot_arrived_scientist(
    const entity::EntityManager& manager, std::uint32_t factory_id, std::uint32_t scientist_id) {
  if (pending_destroy(manager, scientist_id)) return failed(error::ScientistDestroyAlreadyPending{scientist_id});
  const Entity* s = manager.find_entity(scientist_id);
  if (s == nullptr) return failed(error::ScientistUnavailable{scientist_id});
  // Being live, having the deliverable bit and passing the allocation check are all part of
  // identity, and the error does not tell them apart.
  if (s->live != 1 || (s->capability_flags & DELIVERABLE_BIT) == 0 ||
      !fps::scientist_allocation_authenticates(manager, scientist_id)) {
    return failed(error::ScientistIdentityMismatch{scientist_id});
  }
  const GoToJobTaskState* walk = job_walk_of(*s);
  // The task's first word must be this factory's id. Zero is refused by itself, so a task without
  // a target cannot match a factory id of 0.
  if (walk == nullptr || walk->first_word == 0 || walk->first_word != factory_id) {
    return failed(error::ScientistTaskMismatch{scientist_id, factory_id});
  }
  const std::uint32_t default_flags = s->state_flags.known_mask;
  const std::uint32_t effective_flags = s->state_flags.value;
  // The same rule as for the factory: both bits have to be known, then both have to be clear, and
  // the word as a whole must not be zero.
  if ((default_flags & (REMOTE_BIT | DEAD_BIT)) != (REMOTE_BIT | DEAD_BIT)) {
    return failed(error::ScientistCallbackStateUnavailable{scientist_id});
  }
  if ((effective_flags & (REMOTE_BIT | DEAD_BIT)) != 0 || effective_flags == 0) {
    return failed(error::ScientistCallbackIneligible{scientist_id});
  }
  const auto observed = entity::main_base_abort_actor_observation(manager, scientist_id);
  if (!observed) return failed(error::ScientistUnavailable{scientist_id});
  const fps::FactoryScientistRuntime runtime = fps::FactoryScientistRuntime::from_entity(*s);
  // The allocation check above has already passed, so a runtime that is not present here is a
  // broken invariant and not an ordinary refusal.
  if (!runtime.present()) qel_core::fatal_stop("scientist allocation authenticated");
  const entity::RawPosition at = entity::raw_position(*s);
  // Two flag words are kept under close names: effective_flags is the value of the entity's state
  // flags, while state_flags is its capability flags. The version is folded from the same two, so
  // they must not be swapped.
  return ScientistSnapshot{
      .runtime = runtime,
      .behavior_context = s->behavior_context,
      .primary_task_id = s->actor_tasks.task_in_slot(entity::ActorTaskSlot::Primary),
      .observation = *observed,
      .state_version = scientist_state_version(scientist_id, at, effective_flags, s->capability_flags, factory_id),
      .scientist_id = scientist_id,
      .entity_type = s->entity_type,
      .effective_flags = effective_flags,
      .state_flags = s->capability_flags,
      .factory_id = factory_id,
      .position = at};
}

// Repeats the full snapshot for the same factory and scientist and compares the result whole. A
// scientist that moved, changed task or was queued for destruction since then is reported as
// stale.
std::expected<void, FactoryActivationLiveError> validate_scientist_lease(const entity::EntityManager& manager,
                                                                         const ScientistSnapshot& prepared) {
  const auto now = snapshot_arrived_scientist(manager, prepared.factory_id, prepared.scientist_id);
  if (!now || *now != prepared) return failed(error::ScientistLeaseStale{prepared.scientist_id});
  return {};
}

// Gathers all that a delivery needs without changing the world, as the manager is const: both
// snapshots, the delivery machine and the plan for the pair suffix. Whatever can be refused is
// refused here, before apply_prepared_factory_scientist_arrival makes its first write.
std::expected<PreparedFactoryScientistArrival, FactoryActivationLiveError> prepare_factory_scientist_arrival(
    const entity::EntityManager& manager, std::uint32_t factory_id, std::uint32_t scientist_id) {
  auto factory = snapshot_factory_for_delivery(manager, factory_id);
  if (!factory) return std::unexpected(factory.error());
  auto scientist = snapshot_arrived_scientist(manager, factory_id, scientist_id);
  if (!scientist) return std::unexpected(scientist.error());
  const BaseFactoryRuntimeState& block = factory->block;
  const FactoryProductionRuntime& runtime = block.runtime;
  if (!runtime.primary_voice) return failed(error::FactoryRuntimeUnavailable{factory_id});
  // The published staffing may lag behind the runtime but not run ahead of it, and both must agree
  // on the capacity. With a capacity of 5, published 2 and current 3 pass; published 4 with
  // current 3 is refused, and so is current 6.
  if (runtime.scientist_capacity_raw != block.published_capacity ||
      block.published_current > runtime.current_scientists_raw ||
      runtime.current_scientists_raw > runtime.scientist_capacity_raw) {
    return failed(error::FactoryPublishedProjectionMismatch{block.published_current, block.published_capacity,
                                                            runtime.current_scientists_raw,
                                                            runtime.scientist_capacity_raw});
  }
  if (block.block_tag != 1) qel_core::fatal_stop("factory snapshot requires live owner");
  // The counter is the id of this delivery and is raised by one at the end. Zero is not accepted
  // as an id, and the largest value is refused because the increment would wrap it to zero.
  const std::uint64_t t = block.transaction_counter;
  if (t == 0 || t == std::numeric_limits<std::uint64_t>::max()) {
    return failed(error::FactoryTransactionSpaceExhausted{factory_id, t});
  }
  // The version is raised at the end too, so its largest value is refused for the same reason.
  if (factory->state_version == std::numeric_limits<std::uint64_t>::max()) {
    return failed(error::FactoryStateVersionExhausted{factory_id});
  }
  // A scientist a peer owns would stop the delivery at its remote feedback
  // after the factory was staffed; it is refused before anything changes.
  if ((scientist->effective_flags & REMOTE_BIT) != 0) {
    return failed(error::UnexpectedDeliveryAction{fd::FactoryDeliveryPhase::EmitRemoteScientistFeedback});
  }
  // The request is built from the two snapshots and not from the live entities, so the machine
  // plans on the values that the leases will later be checked against.
  const fd::FactoryDeliveryRequest request{
      .factory_production = runtime,
      .factory_id = factory_id,
      .factory_effective_flags = factory->effective_flags,
      .factory_live_owner_identity = factory->live_owner_identity,
      .factory_version = factory->state_version,
      .scientist_allocation_identity = scientist->observation.lease.frame_token,
      .scientist_state_version = scientist->state_version,
      .scientist_id = scientist_id,
      .scientist_effective_flags = scientist->effective_flags,
      .scientist_state_flags = scientist->state_flags,
      .scientist_position_xy =
          std::uint32_t{scientist->position.x} | std::uint32_t{static_cast<std::uint16_t>(scientist->position.y)} << 16,
      .scientist_position_z = scientist->position.z};
  // Admission comes before the suffix is planned; a rejected delivery reports the machine's
  // reason, and no plan is made for it.
  auto machine = fd::FactoryDeliveryMachine::preflight(t, request);
  if (!machine) return failed(error::DeliveryAdmission{machine.error()});
  auto suffix = fps::plan_factory_pair_suffix(manager, factory_id, scientist_id);
  if (!suffix) return failed(error::PairSuffix{suffix.error()});
  return PreparedFactoryScientistArrival{.factory = *factory,
                                         .transaction_id = t,
                                         .scientist = *scientist,
                                         .machine = std::move(*machine),
                                         .suffix = std::move(*suffix)};
}

// Runs the delivery machine to completion, then closes the transaction on the factory and applies
// the pair suffix. The order counts: the suffix comes last, after the staffing is stored and the
// version raised. The prepared arrival is taken by value and changed on the way, as staffing
// replaces its factory snapshot.
std::expected<FactoryScientistDeliveryOutcome, FactoryActivationLiveError> apply_prepared_factory_scientist_arrival(
    entity::EntityManager& manager, const FactoryDeliveryWorld& world, PreparedFactoryScientistArrival prepared) {
  // The factory, the scientist and the plan are all checked before the first action, so a
  // preparation that has gone stale ends here with nothing changed.
  if (auto held = validate_factory_lease(manager, prepared.factory); !held) return std::unexpected(held.error());
  if (auto held = validate_scientist_lease(manager, prepared.scientist); !held) return std::unexpected(held.error());
  if (auto held = suffix_plan_holds(manager, prepared.suffix); !held) return std::unexpected(held.error());
  std::vector<FactoryEvent> events;
  while (!prepared.machine.completed()) {
    // Checked again in each round against the snapshot that CommitStaffing may have renewed,
    // because an action can change the entities the next one depends on.
    if (auto held = validate_factory_lease(manager, prepared.factory); !held) return std::unexpected(held.error());
    if (auto held = validate_scientist_lease(manager, prepared.scientist); !held) return std::unexpected(held.error());
    const fd::FactoryDeliveryAction action = prepared.machine.issue();
    if (auto done = perform_delivery_action(manager, world, prepared, action, events); !done) {
      return std::unexpected(done.error());
    }
    // The machine is resumed with the very action it issued, and just when that action succeeded;
    // a failed one returns above and leaves the machine unfinished.
    prepared.machine.resume(action);
  }

  const std::uint32_t factory_id = prepared.factory.factory_id;
  // The loop's last action has had no check after it, so the factory is matched once more before
  // the closing write.
  Entity* f = factory_still_matching(manager, prepared.factory);
  if (f == nullptr) return failed(error::FactoryLeaseStale{factory_id});
  BaseFactoryRuntimeState& block = *f->factory_block;
  // The machine's final runtime is written over the block's, and the outcome below reports the
  // same one.
  block.runtime = prepared.machine.factory_production();
  if (block.block_tag != 1) qel_core::fatal_stop("validated live owner");
  // prepare_factory_scientist_arrival has already refused the largest version and counter, so
  // meeting either here is a broken invariant and stops the program before a wrap could happen.
  if (block.live_owner_state_version == std::numeric_limits<std::uint64_t>::max()) {
    qel_core::fatal_stop("bounded live factory version cannot overflow");
  }
  if (block.transaction_counter == std::numeric_limits<std::uint64_t>::max()) {
    qel_core::fatal_stop("bounded live factory transaction counter cannot overflow");
  }
  // Raising the version makes older snapshots and leases of this factory stale, and raising the
  // counter gives the next delivery a different transaction id.
  ++block.live_owner_state_version;
  ++block.transaction_counter;
  // The plan was made before the actions ran, so it is held against the manager once more right
  // before it is applied.
  if (auto held = suffix_plan_holds(manager, prepared.suffix); !held) return std::unexpected(held.error());
  const fps::FactoryPairSuffixOutcome suffix = fps::apply_factory_pair_suffix(manager, prepared.suffix);
  return FactoryScientistDeliveryOutcome{.factory_id = factory_id,
                                         .scientist_id = prepared.scientist.scientist_id,
                                         .factory_runtime = prepared.machine.factory_production(),
                                         .visit_suffix = suffix,
                                         .events = std::move(events)};
}

// Gives a short text with the number of scientists and the number of events, not the full runtime
// or the event list. The pair_suffix word is fixed text, while visit_suffix comes from the applied
// suffix.
std::string FactoryScientistDeliveryOutcome::debug() const {
  return fmt::format(
      "FactoryScientistDeliveryOutcome {{ factory_id: {}, scientist_id: {}, current_scientists: {}, "
      "callback_return: TaggedA300({}), pair_suffix: Unclaimed, visit_suffix: {}, events: {} }}",
      factory_id, scientist_id, factory_runtime.current_scientists_raw, callback_return_code, visit_suffix.debug(),
      events.size());
}

}  // namespace qel_game::factory_activation_live
