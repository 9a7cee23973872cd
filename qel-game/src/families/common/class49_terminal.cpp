/*
 * Carries an actor through its exploding death, from the first check to the hand-over to whoever
 * finishes it. The driver at the end calls prepare, which only reads and builds a plan, then
 * commit_prefix, which marks the actor dying, then install, which stores a receipt and throws
 * debris, then terminal, which applies the blast, births a ring or power-up and queues the
 * destroy. The receipt and the stage on the entity (Installed, Claimed, RadialDone, Finished) tie
 * these steps together and keep one receipt from running twice. A class-63 carrier runs the
 * capture root first and then one or two rounds of prepare, install and terminal. Failures travel
 * back as block values, and the driver parks the actor before returning one.
 */
#include "qel_game/families/common/class49_terminal.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/bytes.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/actors/main_base_deferred_destroy.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/intro2_type13/graphs.hpp"
#include "qel_game/families/native_actor_capture/capture_root.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/families/rolling_boulder/native.hpp"
#include "qel_game/population/auto_pilot_power_up.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/population/type60_exploding_ring_live.hpp"
#include "qel_game/scheduler/radial_custody.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::class49_terminal {

namespace {

// Whether a class-63 death's actor carries a power-up's payload.
bool carries_power_up(const entity::Entity& e) { return (e.power_up_payload_flag & 1) != 0; }

// A class-63 death's power-up: the auto-pilot constructor at the dying
// actor's place, carrying its payload word.
std::optional<std::string_view> birth_auto_pilot_power_up(Class49TerminalFrame& frame,
                                                          const Class49TerminalReceipt& receipt) {
  namespace app = entity::auto_pilot_power_up;
  // The result is inverted from what one might expect: an empty optional means the power-up was
  // born, and a string is the reason it was not.
  const entity::Entity* e = frame.store.find_entity(receipt.entity_id);
  if (e == nullptr) qel_core::fatal_stop("a class-63 death's power-up needs its dying actor");
  if (!carries_power_up(*e)) return "carrier +88 payload";
  const resource_cache::CacheLayer* level = frame.cache.level_layer();
  if (level == nullptr || !level->level.terrain) return "power-up terrain";
  const std::uint32_t payload = e->power_up_payload_word;
  // The low 48 bits hold the three 16-bit coordinates; whatever sits in the top word is dropped.
  const std::uint64_t at = e->position_raw() & 0xFFFF'FFFF'FFFFull;
  // The stamp and entity id stay 0 here because they belong to the new power-up and are filled in
  // once it is in the store.
  const entity::PowerUpRecord dropped{.state = entity::PowerUpRecord::DROPPED,
                                      .spawn_index = std::nullopt,
                                      .stamp = 0,
                                      .entity_id = 0,
                                      .source_allocation = receipt.allocation_identity,
                                      .source_id = e->id,
                                      .source_type = receipt.profile.entity_type(),
                                      .payload_word = payload,
                                      .position_raw = at};
  // Everything needed from the dying actor has been copied by now, because the append may move
  // entities and the pointer to it is not used again. The time is cut to its low 16 bits, so
  // 0x12345 is passed as 0x2345.
  const auto born = app::append_network_power_up(frame.store, at, payload, *level->level.terrain,
                                                 static_cast<std::uint16_t>(frame.time), frame.world_fx);
  if (born) {
    // The dropped power-up carries what its carrier did, and its record of
    // who dropped it.
    entity::Entity* appended = frame.store.find_entity(*born);
    if (appended == nullptr) qel_core::fatal_stop("a dropped power-up is in the store");
    entity::Entity& power_up = *appended;
    power_up.power_up_payload_flag = 1;
    power_up.power_up_payload_word = payload;
    power_up.power_up_record = dropped;
    // The lease is that of the power-up itself, while source_allocation keeps that of the actor
    // that dropped it.
    power_up.power_up_record->stamp = frame.store.actor_lease(*born);
    power_up.power_up_record->entity_id = *born;
    return std::nullopt;
  }
  // Two constructor errors have reasons of their own. Any other error is reported under one
  // general reason, and its detail is seen only in the verbose output.
  if (born.error() == app::CONSTRUCTOR_INPUTS) return "Type61 auto-pilot constructor inputs";
  if (born.error() == app::CONSTRUCTION_IDENTITY) return "Type61 auto-pilot construction identity";
  if (qel_core::verbose()) fmt::print(stderr, "Class-63 power-up of actor {}: {}\n", receipt.entity_id, born.error());
  return "power-up publication";
}

}  // namespace

// Takes a deployed radar's disc back out of the terrain coverage. The grid, its cell count, the
// object records and a positive radius are checked before the coverage is detached, and every
// refusal gives the same reason.
std::expected<void, std::string_view> withdraw_radar_coverage(resource_cache::ResourceCache& cache,
                                                              std::uint64_t position_raw, world_fx::WorldFx& fx) {
  const qel_formats::terrain::TerrainGrid* terrain = cache.level_terrain();
  if (!cache.terrain_radar || terrain == nullptr || terrain->cells.size() != qel_formats::terrain::CELL_COUNT ||
      static_terrain_burn::newest_object_records(cache) == nullptr || cache.terrain_radar->coverage_radius <= 0) {
    return std::unexpected(RADAR_COVERAGE);
  }
  const auto inputs = portable_radar::radar_cell_inputs(cache);
  if (!inputs) return std::unexpected(RADAR_COVERAGE);
  // The disc is marked by x and z alone; the height plays no part.
  const auto at = entity::RawPosition::from_packed(position_raw);
  // The radar's own removal, so that it undoes exactly what its set-down added.
  return cache.with_detached_terrain_radar(
      [&](resource_cache::ResourceCache&,
          resource_cache::DetachedRadarCoverage& view) -> std::expected<void, std::string_view> {
        // The -1 is the weight of the marking: it lowers the cells of the disc instead of raising
        // them.
        if (!portable_radar::mark_radar_disc(*view.radar, *inputs, at.x, at.z, -1, fx.random)) {
          return std::unexpected(RADAR_COVERAGE);
        }
        return {};
      });
}


// --- blocks ------------------------------------------------------------------------

std::string debug_text(const Class49DeathBlock& block) {
  // There is one handler for each kind of block and no catch-all, so a new kind does not compile
  // until it is given a text here.
  return std::visit(
      qel_core::Overloaded{
          [](const death_block::Allocation&) { return std::string("Allocation"); },
          [](const death_block::Graph&) { return std::string("Graph"); },
          [](const death_block::Metadata&) { return std::string("Metadata"); },
          [](const death_block::Runtime& b) { return fmt::format("Runtime(\"{}\")", b.message); },
          [](const death_block::TerminalReceipt&) { return std::string("TerminalReceipt"); },
          [](const death_block::DeferredDestroyCustody& b) {
            return fmt::format("DeferredDestroyCustody(ready: {}, holder: {})", b.report.ready, b.report.holder);
          },
          [](const death_block::DeferredDestroyOwner& b) { return fmt::format("DeferredDestroyOwner({})", b.holder); },
      },
      block);
}

// A death block is nested inside its terminal block, so the text nests as well: a missing
// allocation reads Death(Allocation).
std::string debug_text(const Class49TerminalBlock& block) {
  return std::visit(
      qel_core::Overloaded{
          [](const terminal_block::Death& b) { return "Death(" + debug_text(b.block) + ")"; },
          [](const terminal_block::Claim&) { return std::string("Claim"); },
          [](const terminal_block::PlayingPlayerContextUnavailable&) {
            return std::string("PlayingPlayerContextUnavailable");
          },
          [](const terminal_block::StaticLookup& b) {
            return "StaticLookup(" + static_damage_live::debug_text(b.error) + ")";
          },
          [](const terminal_block::Radial&) { return std::string("Radial"); },
          [](const terminal_block::Capture& b) { return "Capture(" + b.block + ")"; },
      },
      block);
}

// --- the type record --------------------------------------------------------------

namespace {

namespace cd = class49_death;
using death_block::Runtime;

// Bits 31 and 14 of the state flags. The first decision in prepare needs both of them known, not
// merely clear.
constexpr std::uint32_t REMOTE_OR_DYING = 0x80004000;
constexpr std::uint32_t DYING_BIT = entity::state_bit::DEAD;
constexpr std::uint32_t REMOTE_BIT = 0x80000000;
// Adds bit 13 to the pair above. These are the bits the plan keeps in state_bits.
constexpr std::uint32_t PLAN_STATE_BITS = 0x80006000;
// The deployment word of a radar whose coverage is marked on the terrain and has to be withdrawn
// when it dies.
constexpr std::uint16_t DEPLOYED_COVERAGE = 0xFFFF;
// The record's explosion: the radii word, the impulse, two channels and two
// amounts, in the layout of every explosion template of the first release.
constexpr std::size_t EXPLOSION_TEMPLATE_OFFSET = 0x50;
constexpr std::size_t DEATH_SOUND_OFFSET = 0x9A;

// The position is a byte offset into the header, not a word index, and the caller must leave four
// bytes after it.
std::uint32_t header_u32(const qel_formats::collision::CollisionEntry& r, std::size_t at) {
  return qel_formats::bytes::load_u32(r.header.data() + at);
}

// Gives null both when no level is loaded and when the level has no terrain, so callers need only
// one test.
const qel_formats::terrain::TerrainGrid* level_terrain_of(const resource_cache::ResourceCache& cache) {
  const resource_cache::CacheLayer* level = cache.level_layer();
  return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
}

// For steps after the checks, where a missing entity is a program error and not a block. The
// reference must be fetched again after anything that can append to the store.
entity::Entity& entity_or_stop(entity::EntityManager& store, std::uint32_t id, std::string_view step) {
  entity::Entity* e = store.find_entity(id);
  if (e == nullptr) qel_core::fatal_stop(fmt::format("exploding death's {}: entity {} vanished", step, id));
  return *e;
}

// Two things can be missing: the context may not be known, or it may be known and empty. Both come
// back as null.
const entity_behavior::BehaviorContextRuntime* context_of(const entity::Entity& e) {
  const auto* known = e.behavior_context.known_value();
  return known != nullptr && *known ? &**known : nullptr;
}

// Describes an actor that an earlier pass has already marked and queued: pending, in the terminal
// queue and in no other. It reads the facts and not the ready flag, because the preflight fills in
// actor_terminal_queued only when it reports a mismatch.
bool restaged(const DeferredDestroyPreflight& p) {
  return p.facts.state_pending && p.facts.actor_terminal_queued && !p.facts.power_up_queued &&
         !p.facts.main_base_conversion_queued && !p.facts.factory_scientist_queued;
}

void clear_task_slots(entity::Entity& e) {
  for (const auto slot : actor_task_owner::ACTOR_TASK_SLOTS) e.actor_tasks.clear_slot_with_retirement(slot);
}

// Callers rely on the top 16 bits being zero: install packs the debris radius there, and the
// receipt's position is compared with this value.
std::uint64_t position48(const entity::Entity& e) { return e.position_raw() & 0xFFFF'FFFF'FFFFull; }

}  // namespace

// Reads six words from offset 0x50, so word 1 is at 0x54 and word 5 at 0x64. The first holds both
// radii as signed halves: 0x00C80064 gives an inner radius of 100 and an outer one of 200. The
// trailing words are left empty for prepare to fill with the owner.
radial_damage::RadialDamageTemplate type_explosion_template(const qel_formats::collision::CollisionEntry& record) {
  const auto i32 = [&](std::size_t word) {
    return static_cast<std::int32_t>(header_u32(record, EXPLOSION_TEMPLATE_OFFSET + 4 * word));
  };
  const std::uint32_t radii = header_u32(record, EXPLOSION_TEMPLATE_OFFSET);
  return {.inner_radius_raw = static_cast<std::int16_t>(radii & 0xFFFF),
          .outer_radius_raw = static_cast<std::int16_t>(radii >> 16),
          .impulse_raw = i32(1),
          .packet = {.channels = {i32(2), i32(3)}, .amounts_raw = {i32(4), i32(5)}},
          .trailing_raw = {}};
}

// A value of 0 means the type has no death sound; prepare turns that into the plan's flag.
std::uint16_t type_death_sound(const qel_formats::collision::CollisionEntry& record) {
  return qel_formats::bytes::load_u16(record.header.data() + DEATH_SOUND_OFFSET);
}

// Reduces the sound record to three states. The value 2 must be tested before the low bit, because
// it is even and would otherwise read as Released. So no record or 2 is Absent, 0 is Released, and
// 1 is Attached with its kind.
ConstructorSoundAttachment constructor_sound_attachment(
    const std::optional<entity_positional_audio::ConstructorSound>& record) {
  using S = ConstructorSoundAttachment::State;
  if (!record || record->constructor_sound == 2) return {S::Absent, 0};
  if ((record->constructor_sound & 1) == 0) return {S::Released, 0};
  return {S::Attached, record->constructor_sound_kind};
}

ConstructorSoundAttachment constructor_sound_attachment(const entity::Entity& e) {
  return constructor_sound_attachment(e.constructor_sound);
}

// The attachment the type's row calls for. Outside a reinstall, prepare requires the actor's own
// attachment to equal it.
ConstructorSoundAttachment ShippedClass49DeathServices::type_constructor_sound(
    const entity_collision_state::EntityTypeRuntimeMetadata& row) const {
  return constructor_sound_attachment(entity::type_constructor_sound(row));
}

// --- the shipped services -----------------------------------------------------------

std::optional<MainBaseAbortObservation> ShippedClass49DeathServices::main_base_abort_actor_observation(
    const entity::EntityManager& store, std::uint32_t entity_id) const {
  // An absent entity has no lease to report, and prepare answers that with an Allocation block.
  if (store.find_entity(entity_id) == nullptr) return std::nullopt;
  return MainBaseAbortObservation{store.actor_lease(entity_id), entity_id};
}

// The store's own preflight and commit, read as the terminal's holders.
DeferredDestroyPreflight ShippedClass49DeathServices::preflight_main_base_deferred_destroy_entry(
    const entity::EntityManager& store, std::uint32_t entity_id) const {
  namespace dde = entity::deferred_destroy_entry;
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr) return {};
  // The known mask goes along with the value, so the store can tell a clear state bit from an
  // unknown one.
  const entity::MainBaseDeferredDestroyEntry entry = entity::preflight_main_base_deferred_destroy_entry(
      store, entity_id, e->state_flags.value, e->state_flags.known_mask);
  DeferredDestroyPreflight p;
  // The state bits and the queues disagree, so the ready flag is left unset and only the facts are
  // copied. A reinstall pass looks for exactly this case through restaged.
  if (const auto* mismatch = std::get_if<dde::StateQueueMismatch>(&entry)) {
    const entity::MainBaseDeferredDestroyQueueFacts& f = mismatch->facts;
    p.facts = {.state_pending = f.state_pending,
               .power_up_queued = f.power_up_queued,
               .main_base_conversion_queued = f.main_base_conversion_queued,
               .factory_scientist_queued = f.factory_scientist_queued,
               .actor_terminal_queued = f.actor_terminal_queued};
  } else if (const auto* cleanup = std::get_if<dde::AlternateCleanup>(&entry)) {
    // Another queue already holds the actor. The entry is ready, but the holder number tells
    // prepare whose it is, so the order of the queue values must match the holder constants.
    p.ready = true;
    p.holder = static_cast<std::uint8_t>(cleanup->queue);  // 0 power-up, 1 conversion, 2 factory scientist
    p.facts = {.state_pending = true,
               .power_up_queued = cleanup->queue == entity::MainBaseDeferredDestroyQueue::Type61DeferredQueue,
               .main_base_conversion_queued = cleanup->queue == entity::MainBaseDeferredDestroyQueue::MainBaseConversion,
               .factory_scientist_queued = cleanup->queue == entity::MainBaseDeferredDestroyQueue::FactoryScientist};
  } else if (std::holds_alternative<dde::OrdinaryDeath>(entry)) {
    // No queue holds the actor, so the holder keeps its default and the later commit does the
    // marking and queueing.
    p.ready = true;
  }
  return p;
}

// An actor another queue already holds is that queue's to clean up: only an
// ordinary death is marked and queued here.
void ShippedClass49DeathServices::commit_main_base_deferred_destroy(entity::EntityManager& store,
                                                                    std::uint32_t entity_id, std::uint8_t holder) {
  if (holder != cd::HOLDER_NONE) return;
  entity::commit_main_base_deferred_destroy(store, entity_id, entity::deferred_destroy_entry::OrdinaryDeath{});
}

// Only three kinds have something to adopt, and any other kind answers false, so prepare must ask
// only for these three. The adopted value itself is dropped; what counts is that adoption would
// succeed.
bool ShippedClass49DeathServices::adopt_for_death(cd::SourceKind kind, const entity::EntityManager& store,
                                                  std::uint32_t entity_id) const {
  const entity::Entity* e = store.find_entity(entity_id);
  if (kind == cd::SourceKind::RollingBoulder) return rolling_boulder::adopt(store, entity_id).has_value();
  if (kind == cd::SourceKind::PortableRadar) return portable_radar::adopt(store, entity_id).has_value();
  return kind == cd::SourceKind::Type13 && e != nullptr && intro2_type13::adopt_published(*e).has_value();
}

bool ShippedClass49DeathServices::section12_metadata_matches(
    const resource_cache::ResourceCache& cache, std::uint32_t entity_type,
    const entity_collision_state::EntityTypeRuntimeMetadata& row) const {
  // The row is the global record's as it reads or as the level states it
  // (its static-contact policy among what the level states).
  const auto* record = cache.global_entity_type(entity_type);
  // A type without a global record never matches.
  return record != nullptr && entity::in_play_construction::is_game_record(row, *record, entity_type);
}

bool ShippedClass49DeathServices::power_up_constructor_ready(const entity::EntityManager& store,
                                                             std::uint64_t position_raw,
                                                             const resource_cache::ResourceCache& cache) const {
  const qel_formats::terrain::TerrainGrid* terrain = level_terrain_of(cache);
  // The cell count is tested before the cells are handed on, so the constructor's check sees a
  // complete grid.
  return terrain != nullptr && terrain->cells.size() == qel_formats::terrain::CELL_COUNT &&
         entity::auto_pilot_power_up::auto_pilot_power_up_constructor_ready(store, position_raw, terrain->cells);
}

// Returns 1 when the capture ended in a quiet dying and 0 when it did not. The driver adds one to
// this to get its number of passes.
std::expected<std::uint8_t, std::string> ShippedClass49DeathServices::execute_capture_root(Class49TerminalFrame& frame,
                                                                                       std::uint32_t entity_id) {
  // Shared by both forms, so the capture runs with the same store, cache, effects and tick
  // whichever custody holds the tasks.
  const auto run = [&](sched::CaptureTaskCustody& custody) {
    const native_actor_capture::CaptureHost host{
        .task_custody = &custody, .resource_cache = &frame.cache, .world_fx = &frame.world_fx, .game_tick = frame.time};
    return native_actor_capture::execute_capture_root(frame.store, entity_id, true, host);
  };
  // In play the scheduler holds the person's owner; in the opening scene the
  // scene's custody does.
  const auto* opening = std::get_if<Class49OpeningForm>(&frame.form);
  // The playing form builds its custody inside the lambda, where it lives just as long as the run
  // that borrows it.
  const native_actor_capture::CaptureRootResult done = opening != nullptr ? run(opening->custody) : [&] {
    auto& playing = std::get<Class49PlayingForm>(frame.form);
    sched::SchedulerTaskCustody custody(playing.scheduler, playing.families);
    return run(custody);
  }();
  if (!done) {
    // The structured error is flattened to text here because the capture block carries only a
    // string; the committed prefix is kept in that text.
    return std::unexpected(fmt::format("CaptureBlock {{ reason: \"{}\", committed_prefix: {} }}", done.error().reason,
                                       done.error().committed_prefix));
  }
  return static_cast<std::uint8_t>(done->quiet_dying ? 1 : 0);
}

std::optional<std::string_view> ShippedClass49DeathServices::birth_class63_power_up(
    Class49TerminalFrame& frame, const Class49TerminalReceipt& receipt) {
  return birth_auto_pilot_power_up(frame, receipt);
}

std::optional<Type60ExplodingRingProductionOwner> ShippedClass49DeathServices::construct_ring(
    Class49TerminalFrame& frame, std::uint64_t position_raw) {
  const resource_cache::CacheLayer* level = frame.cache.level_layer();
  // The top 16 bits of the position word tell the constructor where the ring came from, so they
  // are cleared before the provenance is put in.
  const auto built = entity::type60_exploding_ring_live::construct_type60_exploding_ring_with_allocator(
      frame.store,
      (position_raw & 0xFFFF'FFFF'FFFFull) |
          std::uint64_t{static_cast<std::uint16_t>(entity::type60_exploding_ring_live::Type60ConstructionProvenance::Class49ExplosionTail)}
              << 48,
      level != nullptr ? &level->level : nullptr, frame.world_fx);
  // A ring that could not be built is not a block: the caller gets an empty owner, and the death
  // goes on without a ring.
  if (!built) return std::nullopt;
  return Type60ExplodingRingProductionOwner{.actor = built->lease.actor.frame_token,
                                            .entity_id = built->lease.actor.entity_id,
                                            .carried_word = 0,
                                            .task_id = built->lease.task_id,
                                            .task_sequence = 1};
}

// Built on the first call and kept until the program ends, so the reference stays valid and all
// callers share one instance.
Class49DeathServices& shipped_class49_death_services() {
  static ShippedClass49DeathServices services;
  return services;
}

// --- prepare, commit, install -------------------------------------------------------

Class49PrepareResult prepare(const entity::EntityManager& store, std::uint32_t entity_id,
                             const resource_cache::ResourceCache& cache, std::uint8_t mode,
                             const Class49DeathServices& services, const cd::ExplosionSourceFamilies& families) {
  using prepare_result::Blocked;
  using prepare_result::NotApplicable;
  // Nothing is changed in this function, so it can give up at any point with nothing to undo.
  // Whatever can be refused should be refused here, because the steps that follow change the
  // actor.
  const entity::Entity* e = store.find_entity(entity_id);
  if (e == nullptr || !cd::allocation_authenticates(store, entity_id, families)) {
    return Blocked{death_block::Allocation{}};
  }
  const auto& state = e->state_flags;
  // An unknown bit must not be read as clear, so both bits have to be known before their values
  // are used.
  if ((state.known_mask & REMOTE_OR_DYING) != REMOTE_OR_DYING) return Blocked{Runtime{"state bits"}};

  std::uint8_t reinstall = 0;
  if (mode != MODE_CLASS63_REINSTALL) {
    // An actor that is remote, already dying or already holding a receipt is not an error. There
    // is simply no death to start, and the driver returns false for it.
    if ((state.value & REMOTE_OR_DYING) != 0 || e->class49_receipt) return NotApplicable{};
  } else {
    // A reinstall comes after commit_prefix, so here the dying bit must be set and the remote bit
    // clear.
    if ((state.value & REMOTE_OR_DYING) != DYING_BIT) return Blocked{Runtime{"class63 reinstall outside 10C10"}};
    // A receipt means an earlier pass ran; it must have finished and still be current. Without one
    // this is the first pass after the capture, reinstall stays 0, and that pass still queues the
    // destroy.
    if (e->class49_receipt) {
      if (e->class49_stage != cd::Class49TerminalStage::Finished ||
          !cd::receipt_current(store, *e->class49_receipt, families)) {
        return Blocked{death_block::TerminalReceipt{}};
      }
      reinstall = 1;
    }
  }

  const auto profile = cd::source_profile(store, *e, families);
  if (!profile) return Blocked{death_block::Metadata{}};
  // Both class-63 modes are open to one kind only.
  if (mode != MODE_STANDARD && profile->kind != cd::SourceKind::Type16AutoPilot) {
    return Blocked{Runtime{"carrying class63 profile"}};
  }

  std::uint8_t holder = cd::HOLDER_NONE;
  const DeferredDestroyPreflight preflight = services.preflight_main_base_deferred_destroy_entry(store, entity_id);
  // After an earlier pass the actor is already in the terminal queue, so the usual ready test does
  // not fit and the queue facts are matched instead.
  if (reinstall != 0) {
    if (!restaged(preflight)) return Blocked{Runtime{"restaged deferred destroy"}};
  } else {
    if (!preflight.ready) return Blocked{death_block::DeferredDestroyCustody{preflight}};
    holder = preflight.holder;
    // One foreign holder is accepted: a power-up that sits in the Type61 queue. An actor held by
    // any other queue is left to that queue.
    if (holder != cd::HOLDER_NONE &&
        !(profile->kind == cd::SourceKind::PowerUp && holder == cd::HOLDER_TYPE61_QUEUE)) {
      return Blocked{death_block::DeferredDestroyOwner{holder}};
    }
  }

  const std::uint32_t type = profile->entity_type();
  // The type is used as an index just below, so the bound has to be tested first.
  if (type >= store.type_metadata.size()) return Blocked{death_block::Metadata{}};
  const entity_collision_state::EntityTypeRuntimeMetadata& row = store.type_metadata[type];
  if (!cd::authenticates_metadata(*profile, row, families)) return Blocked{death_block::Metadata{}};
  const qel_formats::collision::CollisionEntry* record = cache.global_entity_type(type);
  if (record == nullptr) return Blocked{death_block::Metadata{}};
  std::vector<std::string_view> names;
  // Each tag becomes a one-character name that points into the record. The loop variable must stay
  // a reference, since a view of a copied character would dangle after its iteration.
  for (const char& tag : record->tags) names.emplace_back(&tag, 1);
  // Only the low byte of the capability flags is passed on, so 0x140 arrives as 0x40.
  const cd::DebrisScatter debris = cd::baf0_scatter(type, names, static_cast<std::uint8_t>(row.capability_flags));

  const ConstructorSoundAttachment attachment = constructor_sound_attachment(*e);
  // A living actor must still have the attachment its type gives it. In a reinstall commit_prefix
  // has already let the sound go, so only Released is right.
  const bool attachment_holds = mode == MODE_CLASS63_REINSTALL
                                    ? attachment.state == ConstructorSoundAttachment::State::Released
                                    : attachment == services.type_constructor_sound(row);
  if (!attachment_holds) return Blocked{Runtime{"constructor sound attachment"}};

  const entity_behavior::BehaviorContextRuntime* context = context_of(*e);
  if (context == nullptr) return Blocked{death_block::Graph{}};
  // An ordinary death is allowed only from styles the profile admits, and an actor without an
  // audited style is asked about with NO_ACTIVE_STYLE_FRAME. A class-63 carrier is tested by its
  // own rule, and a reinstall has no style test.
  if (mode == MODE_STANDARD) {
    const auto* style = context->active_style.audited();
    if (!profile->null_death_cleanup(style != nullptr ? style->frame_address : cd::NO_ACTIVE_STYLE_FRAME)) {
      return Blocked{Runtime{"unaudited death style"}};
    }
  } else if (mode == MODE_CARRYING_CLASS63 && !cd::carrying_class63_source(store, *e, families)) {
    return Blocked{Runtime{"carrying class63 style"}};
  }

  // This kind needs more than adoption: its actor tasks must be at rest, and its row must agree
  // with the global record for type 13.
  if (profile->kind == cd::SourceKind::Type13) {
    if (!services.adopt_for_death(profile->kind, store, entity_id) || !sched::actor_tasks_at_rest(*e)) {
      return Blocked{death_block::Graph{}};
    }
    if (!services.section12_metadata_matches(cache, 13, row)) return Blocked{death_block::Metadata{}};
  }
  const std::uint8_t policy = profile->policy();
  // The power-up is born in terminal, when the actor is already marked dying, so its needs are
  // tested now. Terrain is required even of an actor with no payload.
  if (policy == 2) {
    if (level_terrain_of(cache) == nullptr) return Blocked{Runtime{"power-up terrain"}};
    // A carrier without a payload dies without leaving a power-up.
    if (carries_power_up(*e) && !services.power_up_constructor_ready(store, e->position_raw(), cache)) {
      return Blocked{Runtime{"power-up constructor"}};
    }
  }
  if (profile->kind == cd::SourceKind::PortableRadar) {
    if (!services.adopt_for_death(profile->kind, store, entity_id)) return Blocked{death_block::Graph{}};
    // Coverage that was marked can only be taken back from a terrain radar that exists. A radar
    // that is not deployed needs none.
    if (e->portable_radar && e->portable_radar->deployment_word == DEPLOYED_COVERAGE && !cache.terrain_radar) {
      return Blocked{Runtime{RADAR_COVERAGE}};
    }
  }
  if (profile->kind == cd::SourceKind::RollingBoulder) {
    if (!services.adopt_for_death(profile->kind, store, entity_id)) return Blocked{death_block::Graph{}};
    if (!services.section12_metadata_matches(cache, 3, row)) return Blocked{death_block::Metadata{}};
  }

  // The policy names a behavior program by number. An unknown policy and a program that is not
  // audited end in the same block.
  const auto death = cd::death_policy(policy);
  const entity_behavior::BehaviorProgram* program =
      death ? entity_behavior::audited_behavior_program(death->behavior_program) : nullptr;
  if (program == nullptr) return Blocked{death_block::Metadata{}};
  // Makes a new context from the living one and leaves that one alone; install puts the new one on
  // the actor.
  auto death_context = entity_behavior::BehaviorContextRuntime::reselect_audited_type_default(
      *context, *program, program->initial_style_table_index_raw, program->initial_style);
  if (!death_context) return Blocked{death_block::Graph{}};

  // The first test covered bits 31 and 14. Bit 13 is needed as well now, because the plan records
  // all three.
  if ((state.known_mask & PLAN_STATE_BITS) != PLAN_STATE_BITS) return Blocked{Runtime{"state bits"}};

  // The model is used for its size: slot 3 when the dying-model bit is set, otherwise slot 1.
  const std::size_t slot = (state.value & entity::state_bit::DYING_MODEL) != 0 ? 3 : 1;
  std::optional<std::uint16_t> model = e->model_slots[slot];
  // Class0 type 89 may have an empty slot and then uses model 0. For any other profile an empty
  // slot blocks the death.
  if (!model && profile->kind == cd::SourceKind::Class0 && profile->payload == 89) model = 0;
  if (!model) return Blocked{death_block::Metadata{}};
  const qel_formats::models::ModelEntry* entry = cache.global_model(*model);
  if (entry == nullptr) return Blocked{death_block::Metadata{}};

  const auto owner = cd::logical_owner(store.entities(), *e);
  if (!owner) return Blocked{Runtime{owner.error()}};

  const std::uint16_t sound = type_death_sound(*record);
  radial_damage::RadialDamageTemplate radial = type_explosion_template(*record);
  // The blast carries the type and id of the logical owner, the same owner that install gives to
  // the debris.
  radial.trailing_raw = {owner->entity_type, static_cast<std::int32_t>(owner->id)};

  const auto observation = services.main_base_abort_actor_observation(store, entity_id);
  if (!observation) return Blocked{death_block::Allocation{}};

  // The plan holds what the later steps need, so they do not work it out again from an actor that
  // has changed since. The debris radius is the upper half of plane_info: 0x00300005 gives 0x30.
  return prepare_result::Ready{Class49DeathPlan{
      .death_context = std::move(*death_context),
      .profile = *profile,
      .allocation_identity = observation->allocation_identity,
      .observed_id = observation->entity_id,
      .radial = radial,
      .debris = debris,
      .death_sound_flag = sound != 0,
      .death_sound = sound,
      .state_bits = state.value & PLAN_STATE_BITS,
      .owner = *owner,
      .debris_spawn_radius = static_cast<std::uint16_t>(entry->plane_info >> 16),
      .reinstall = reinstall,
      .holder = holder,
  }};
}

// The first step that changes the actor, and nothing here takes it back. It runs once per death:
// the reinstall passes of a class-63 carrier do not repeat it.
void commit_prefix(entity::EntityManager& store, std::uint32_t entity_id, bool sound_flag, std::uint16_t sound,
                   world_fx::WorldFx& fx) {
  entity::Entity& e = entity_or_stop(store, entity_id, "commit prefix");
  e.health_state = decltype(e.health_state)::known(0);
  // The old mask is saved before the dying bit is added, so that stray values under unknown bits
  // are cleared. With value 3 and mask 1, the result is 1 plus the dying bit.
  const std::uint32_t old_mask = e.state_flags.known_mask;
  e.state_flags.known_mask |= DYING_BIT;
  e.state_flags.value = (e.state_flags.value & old_mask) | DYING_BIT;
  if (sound_flag) fx.emit_networked_positional_sound_raw(sound, position48(e));
  // The record is created when missing, so the actor reads as Released afterwards and not as
  // Absent. A class-63 reinstall is blocked otherwise.
  if (!e.constructor_sound) e.constructor_sound.emplace();
  e.constructor_sound->constructor_sound = 0;  // released
}

// Puts the plan on the actor and throws the debris. The returned receipt is a copy of the one
// stored on the entity, and terminal compares the two sides before it does anything.
Class49TerminalReceipt install(entity::EntityManager& store, std::uint32_t entity_id, const Class49DeathPlan& plan,
                               const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx, std::uint32_t time) {
  entity::Entity& e = entity_or_stop(store, entity_id, "install");
  const std::uint64_t at = position48(e);
  // Each install takes a new serial, which tells the receipts of two passes over the same actor
  // apart. The position is split into its low 32 bits and the 16 above them.
  Class49TerminalReceipt receipt{
      .entity_id = entity_id,
      .behavior_context = plan.death_context,
      .profile = plan.profile,
      .radial = plan.radial,
      .allocation_identity = plan.allocation_identity,
      .observed_id = plan.observed_id,
      .serial = cd::next_terminal_serial(),
      .stamp = time,
      .position_xy = static_cast<std::uint32_t>(at),
      .position_z = static_cast<std::uint16_t>(at >> 32),
      .reinstall = plan.reinstall,
      .holder = plan.holder,
  };
  e.behavior_context = decltype(e.behavior_context)::known(plan.death_context);
  e.class49_receipt = receipt;
  // Terminal accepts a receipt only from this stage.
  e.class49_stage = cd::Class49TerminalStage::Installed;

  const qel_formats::terrain::TerrainGrid* terrain = level_terrain_of(cache);
  // The burst's position word carries the spawn radius in its top 16 bits, above the 48-bit place.
  // Without terrain it is told there is no water, at height 0. The remote flag is bit 31 of the
  // state, moved down to 0 or 1.
  static_terrain_burn::emit_burst(
      fx, {.water_present = static_cast<std::uint16_t>(terrain != nullptr ? 1 : 0),
           .water_height = terrain != nullptr ? terrain->sea_level() : std::int16_t{0},
           .owner_payload = plan.owner.id,
           .count = plan.debris.count,
           .position = at | std::uint64_t{plan.debris_spawn_radius} << 48,
           .even_class = plan.debris.first_class,
           .odd_class = plan.debris.second_class,
           .remote = static_cast<std::uint8_t>(e.state_flags.value >> 31),
           .tag = plan.owner.entity_type});
  return receipt;
}

// --- the terminal ---------------------------------------------------------------------

namespace {

std::expected<void, Class49TerminalBlock> death(Class49DeathBlock block) {
  return std::unexpected(terminal_block::Death{std::move(block)});
}

// A receipt is good only for the place where it was installed; an actor that has moved since
// cannot be claimed with it.
bool at_receipt_position(const entity::Entity& e, const Class49TerminalReceipt& receipt) {
  return position48(e) == receipt.position_raw();
}

// A static lookup that fails once the death's prefix is committed must not
// leave the actor dying for good: the static deliveries are dropped and the
// terminal goes on.
std::vector<static_damage::StaticDamageOutcome> static_deliveries_or_none(Class49TerminalFrame& frame,
                                                                          const Class49TerminalReceipt& receipt) {
  auto deliveries = intro2_radial::apply_static_radial_damage(frame.cache, frame.static_damage, frame.world_fx,
                                                              receipt.position_raw(), receipt.radial);
  if (deliveries) return std::move(*deliveries);
  if (qel_core::verbose()) {
    fmt::print(stderr, "Exploding death of actor {}: static objects left out: {}\n", receipt.entity_id,
               static_damage_live::debug_text(deliveries.error()));
  }
  return {};
}

// Returns a block only when the pass over the actors was blocked. On success the outcomes of both
// passes are dropped.
std::optional<Class49TerminalBlock> radial_pass(Class49TerminalFrame& frame, const Class49TerminalReceipt& receipt) {
  // Works on a copy of the calls already running and adds this death to it, so the pass knows
  // which terminals are under way and the frame's own list stays as it was.
  std::vector<sched::playing_radial::Intro2RadialTerminalCall> calls = frame.pending_calls;
  calls.push_back({receipt.entity_id, frame.store.actor_lease(receipt.entity_id)});
  // Static objects are hit before the actors, in the opening scene and in play alike.
  std::vector<static_damage::StaticDamageOutcome> statics = static_deliveries_or_none(frame, receipt);

  if (auto* opening = std::get_if<Class49OpeningForm>(&frame.form)) {
    intro2_radial::Intro2RadialApplied applied{std::move(statics), {}};
    applied.dynamic = intro2_radial::apply_intro2_live_pass({.store = frame.store,
                                                             .cache = frame.cache,
                                                             .world_fx = frame.world_fx,
                                                             .static_damage = frame.static_damage,
                                                             .live_targets = opening->live_targets,
                                                             .custody = &opening->custody,
                                                             .terminal_calls = calls,
                                                             .time = frame.time,
                                                             .families = &frame.families,
                                                             .services = &frame.services},
                                                            receipt.position_raw(), receipt.radial);
    if (!applied.dynamic.blocked) return std::nullopt;
    return terminal_block::Radial{sched::HeapCopy<Class49RadialReport>(
        radial_report::Cinematic{intro2_radial::Intro2RadialReport{std::move(applied)}})};
  }

  auto& playing = std::get<Class49PlayingForm>(frame.form);
  sched::playing_radial::PlayingRadialOutcome live;
  // With no live targets the outcome keeps its defaults and only the static objects take damage.
  if (playing.live != nullptr) {
    const sched::playing_radial::PlayingRadialRequest request{
        .active_terminal_calls = calls,
        .store = frame.store,
        .player_world = playing.player.world,
        .world_fx = frame.world_fx,
        .parameters = receipt.radial,
        .tick = frame.time,
        .extra_lives_unavailable = playing.player.extra_lives_unavailable,
        .second_flag = playing.player.second_flag,
        .centre_raw = receipt.position_raw(),
    };
    live = sched::playing_radial::apply_playing_radial_damage(playing.scheduler, request, *playing.live,
                                                              playing.families);
  }
  if (!live.blocked) return std::nullopt;
  return terminal_block::Radial{
      sched::HeapCopy<Class49RadialReport>(radial_report::Playing{std::move(statics), std::move(live)})};
}

// Leaves a blocked death with whoever holds the actor's tasks: the scene's custody in the opening,
// the scheduler in play.
void park(Class49TerminalFrame& frame, std::uint32_t entity_id) {
  if (auto* opening = std::get_if<Class49OpeningForm>(&frame.form)) {
    opening->custody.park_class49_terminal(frame.store, entity_id);
  } else {
    auto& playing = std::get<Class49PlayingForm>(frame.form);
    playing.scheduler.park_class49_terminal(frame.store, entity_id, playing.families);
  }
}

// The last step of a successful terminal. The ring's owner is moved out here, so the caller no
// longer has it.
void hand_over(Class49TerminalFrame& frame, const Class49TerminalReceipt& receipt,
               std::optional<Type60ExplodingRingProductionOwner> ring) {
  if (auto* opening = std::get_if<Class49OpeningForm>(&frame.form)) {
    opening->custody.finish_class49_terminal(receipt, std::move(ring));
  } else {
    std::get<Class49PlayingForm>(frame.form).scheduler.finish_class49_terminal(receipt, std::move(ring));
  }
}

// Undoes a dying radar's mark on the terrain. A primary task, if there is one, must have its state
// and belong to the radar family, and the actor must have its radar record; an actor with no
// primary task passes this test.
std::expected<void, Class49TerminalBlock> withdraw_coverage(Class49TerminalFrame& frame, entity::Entity& e) {
  if (const auto primary = e.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Primary)) {
    const auto* wrapper = e.actor_tasks.wrappers().find(*primary);
    if (wrapper == nullptr || !wrapper->state ||
        wrapper->state->family() != actor_task_dispatcher::ActorTaskRuntimeFamily::PortableRadar ||
        !e.portable_radar) {
      return death(Runtime{RADAR_COVERAGE});
    }
  }
  if (e.portable_radar) {
    if (e.portable_radar->deployment_word == DEPLOYED_COVERAGE) {
      if (!frame.cache.terrain_radar) return death(Runtime{RADAR_COVERAGE});
      if (!withdraw_radar_coverage(frame.cache, position48(e), frame.world_fx)) {
        return death(Runtime{RADAR_COVERAGE});
      }
    }
    // Clearing the word keeps the same coverage from being withdrawn a second time.
    e.portable_radar->deployment_word = 0;
  }
  return {};
}

}  // namespace

// Runs an installed receipt to its end. A receipt that is out of date, out of place or at the
// wrong stage gives Claim and changes nothing; after the claim, each failure leaves the stage
// where it had got to, so the same receipt cannot be started again.
std::expected<void, Class49TerminalBlock> terminal(Class49TerminalFrame& frame, const Class49TerminalReceipt& receipt) {
  entity::EntityManager& store = frame.store;
  const std::uint32_t id = receipt.entity_id;

  // Claim.
  if (!cd::receipt_current(store, receipt, frame.families)) return std::unexpected(terminal_block::Claim{});
  {
    entity::Entity& e = entity_or_stop(store, id, "claim");
    if (!at_receipt_position(e, receipt) || e.class49_stage != cd::Class49TerminalStage::Installed) {
      return std::unexpected(terminal_block::Claim{});
    }
    if (!e.class49_receipt) qel_core::fatal_stop("a claimed exploding death holds its receipt");
    // Set before the blast, so a call that comes back to this actor during the radial pass finds
    // the stage already taken.
    e.class49_stage = cd::Class49TerminalStage::Claimed;
  }

  // The blast may change the store, which is why the reference above ends with its block and the
  // actor is looked up again below.
  if (auto block = radial_pass(frame, receipt)) return std::unexpected(std::move(*block));

  // Second claim.
  if (!cd::receipt_current(store, receipt, frame.families)) return death(death_block::TerminalReceipt{});
  // The stage is tested once more because the radial pass ran in between; only a claim that is
  // still standing may go on.
  entity::Entity* e = &entity_or_stop(store, id, "second claim");
  if (e->class49_stage != cd::Class49TerminalStage::Claimed) return death(death_block::TerminalReceipt{});
  e->class49_stage = cd::Class49TerminalStage::RadialDone;

  const std::uint8_t policy = receipt.profile.policy();
  if (receipt.profile.kind == cd::SourceKind::PortableRadar) {
    // The coverage goes first, because the check of the primary task needs the slots that are
    // cleared on the next line.
    if (auto withdrawn = withdraw_coverage(frame, *e); !withdrawn) return withdrawn;
    clear_task_slots(*e);
  } else if (policy == 0 || policy == 1) {
    // Policies 0 and 1 drop the actor's tasks here. Policy 2 keeps them.
    clear_task_slots(*e);
  }

  if (policy == 2 && carries_power_up(*e)) {
    if (auto failed = frame.services.birth_class63_power_up(frame, receipt)) return death(Runtime{*failed});
    e = &entity_or_stop(store, id, "power-up birth");  // the birth appended to the store
  }

  std::optional<Type60ExplodingRingProductionOwner> ring;
  if (policy == 1) {
    if ((e->state_flags.known_mask & REMOTE_BIT) == 0) return death(Runtime{"state bits"});
    // Only an actor that is not remote builds a ring; a remote one goes on without it.
    if ((e->state_flags.value & REMOTE_BIT) == 0) {
      if (level_terrain_of(frame.cache) == nullptr) return death(Runtime{"ring terrain"});
      ring = frame.services.construct_ring(frame, receipt.position_raw());
      // Construction may have added to the store, so the actor is fetched again before its stage
      // is written.
      e = &entity_or_stop(store, id, "ring");
    }
  }

  // The queues are read a second time because the blast and the births ran since the plan was
  // made. The destroy goes ahead only if the holder is still the one the plan recorded.
  const DeferredDestroyPreflight preflight = frame.services.preflight_main_base_deferred_destroy_entry(store, id);
  if (receipt.reinstall != 0) {
    if (!restaged(preflight)) return death(Runtime{"deferred destroy owner changed"});
  } else {
    if (!preflight.ready) return death(death_block::DeferredDestroyCustody{preflight});
    if (preflight.holder != receipt.holder) return death(Runtime{"deferred destroy owner changed"});
  }

  e->class49_stage = cd::Class49TerminalStage::Finished;
  // A reinstall pass finds the actor already queued by the pass before it, so the destroy is
  // committed once for the whole death.
  if (receipt.reinstall == 0) frame.services.commit_main_base_deferred_destroy(store, id, receipt.holder);
  hand_over(frame, receipt, std::move(ring));
  return {};
}

// Gives true when the death ran to its end, false when there was none to start, and a block when
// it was stopped.
std::expected<bool, Class49TerminalBlock> run_class49_standard_death(Class49TerminalFrame frame,
                                                                     std::uint32_t entity_id) {
  // The one way out for failures after a death has been asked for, so no block is returned without
  // parking the actor.
  const auto stop = [&](Class49TerminalBlock block) -> std::expected<bool, Class49TerminalBlock> {
    park(frame, entity_id);
    return std::unexpected(std::move(block));
  };
  const entity::Entity* e = frame.store.find_entity(entity_id);
  // Decided before prepare, because it picks the mode and, later, whether the capture root runs.
  const bool carrying = e != nullptr && cd::carrying_class63_source(frame.store, *e, frame.families);

  Class49PrepareResult planned =
      prepare(frame.store, entity_id, frame.cache, carrying ? MODE_CARRYING_CLASS63 : MODE_STANDARD, frame.services,
              frame.families);
  if (std::holds_alternative<prepare_result::NotApplicable>(planned)) return false;
  if (auto* blocked = std::get_if<prepare_result::Blocked>(&planned)) {
    return stop(terminal_block::Death{std::move(blocked->block)});
  }
  // A reference into planned, which therefore has to stay alive until install has used it.
  const Class49DeathPlan& plan = std::get<prepare_result::Ready>(planned).plan;
  commit_prefix(frame.store, entity_id, plan.death_sound_flag, plan.death_sound, frame.world_fx);

  if (!carrying) {
    const Class49TerminalReceipt receipt = install(frame.store, entity_id, plan, frame.cache, frame.world_fx, frame.time);
    if (auto done = terminal(frame, receipt); !done) return stop(std::move(done.error()));
    return true;
  }

  // The capture comes between the prefix and the first install. The actor is already dying by
  // then, which is what the reinstall mode of prepare requires.
  auto captured = frame.services.execute_capture_root(frame, entity_id);
  if (!captured) return stop(terminal_block::Capture{std::move(captured.error())});
  // An answer of 0 gives one pass and 1 gives two.
  const int passes = (*captured & 1) + 1;
  for (int pass = 0; pass < passes; ++pass) {
    // The plan is made afresh for each pass, since the capture or the pass before has changed the
    // actor. In a second pass prepare finds the finished receipt and sets reinstall, so the
    // destroy is not queued again.
    Class49PrepareResult again =
        prepare(frame.store, entity_id, frame.cache, MODE_CLASS63_REINSTALL, frame.services, frame.families);
    if (auto* blocked = std::get_if<prepare_result::Blocked>(&again)) {
      return stop(terminal_block::Death{std::move(blocked->block)});
    }
    // In this mode prepare gives either a plan or a block; the test keeps the std::get below from
    // throwing if that should change.
    if (std::holds_alternative<prepare_result::NotApplicable>(again)) {
      return stop(terminal_block::Death{Runtime{"class63 reinstall"}});
    }
    const Class49TerminalReceipt receipt = install(frame.store, entity_id, std::get<prepare_result::Ready>(again).plan,
                                                   frame.cache, frame.world_fx, frame.time);
    if (auto done = terminal(frame, receipt); !done) return stop(std::move(done.error()));
  }
  return true;
}

}  // namespace qel_game::class49_terminal
