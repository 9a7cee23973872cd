/*
 * Hangs cargo from a carrier and sets it down again in two steps: a planning call runs the checks
 * and returns a variant naming the kind of change, and a commit call carries that variant out.
 * Planning reads the manager as const and puts its reasons for refusing in blocked_log, which
 * take_notices empties. Commits cannot refuse: custody or a lookup that no longer holds ends in
 * fatal_stop, so nothing a plan checked may change before its commit. Attaching to the player uses
 * the same plans, but also appends to the player's hold and afterwards raises notifications and
 * beam effects.
 */
#include "qel_game/families/cargo/cargo_attachment.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_core/overloaded.hpp"
#include "qel_game/families/class0_actor/cargo.hpp"
#include "qel_game/families/class0_actor/live.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_game/families/native_type86/world.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_current_task.hpp"
#include "qel_game/families/portable_radar/actor.hpp"
#include "qel_game/world_fx/raw_units.hpp"

namespace qel_game::entity::cargo_attachment {

namespace {

namespace t9 = ordinary_type9_cargo;
using Error = PlayerCargoAttachmentError;

constexpr std::uint32_t BEAM_CRAFT = 0x1;           // the player's capability: beam effects
constexpr std::uint32_t FIRST_PICKUP = 1u << 11;    // cargo capability: the first-pickup notification
constexpr std::uint32_t COLLECTED = 1u << 12;       // state bit of a collected cargo
// Capability bits and state bits are tested on different words of the entity, so equal values do
// not clash: COLLECTABLE and COLLECTED are both 1 << 12, and FIRST_PICKUP and SLOT_LED are both 1
// << 11. Using one of a pair on the other's word compiles and tests an unrelated bit.
constexpr std::uint32_t COLLECTABLE = 1u << 12;     // cargo capability: the beam may take it
constexpr std::uint32_t SLOT_LED = 1u << 11;        // forced off when the slot's lead byte is 0
// Set on a cargo when it enters the player's hold and the hold's reserved word is not 0; a zero
// word leaves the bit as it was.
constexpr std::uint32_t HOLD_CONFIGURED = 1u << 29;
// Forced off after every successful attach to the player, whatever the player's capabilities.
// BEAM_DRAWN is forced off only when the player has BEAM_CRAFT.
constexpr std::uint32_t BEAM_LIT = 1u << 18;
constexpr std::uint32_t BEAM_DRAWN = 1u << 13;
constexpr std::uint32_t REMOTE = 1u << 31;  // owned by a network peer
constexpr std::uint32_t PERSON_TYPE = 9;
constexpr std::uint32_t RADAR_TYPE = 83;
constexpr std::uint16_t RADAR_MODEL = 79;
constexpr std::uint16_t TRANSFER_SOUND = 8;
constexpr std::uint32_t NORMAL_RATE = 0x10000;

void set_flag(RetailStateWord& w, std::uint32_t f) { w.commit(f, f); }
void force_off(RetailStateWord& w, std::uint32_t f) { w.commit(f, 0); }
// True only when the bit is known and is 0. A bit that is not in known_mask gives false, so a
// caller that tests !forced_off(w, REMOTE) refuses an entity whose ownership is unknown as well as
// one known to be remote.
bool forced_off(const RetailStateWord& w, std::uint32_t f) { return (w.known_mask & f) != 0 && (w.value & f) == 0; }

// Linear search by id. The result is a position in the entity list, not an id, so it holds only
// until the list is reordered or an entity before it is removed.
std::optional<std::size_t> index_of(const EntityManager& manager, std::uint32_t id) {
  const auto entities = manager.entities();
  const auto it = std::ranges::find(entities, id, &Entity::id);
  if (it == entities.end()) return std::nullopt;
  return static_cast<std::size_t>(it - entities.begin());
}

// Two layers can be empty here: the runtime may not be known at all, or it may be known to be
// absent. Both come back as nullptr, so callers need a single test.
const sub_j_attachment::SubJAttachmentRuntime* hold_of(const Entity& player) {
  const auto* hold = player.sub_j_runtime.known_value();
  return hold != nullptr && *hold ? &**hold : nullptr;
}

// The hold's checks before an attach, in their order: the append that
// follows, or the refusal.
std::expected<PlayerSubJAppend, Error> hold_append(const EntityManager& manager, std::uint32_t cargo) {
  // Ids are checked before slots, and the first check that fails decides the error. Callers rely
  // on this test when they dereference manager.player_id after a successful return.
  if (!manager.player_id) return std::unexpected(Error{Error::PlayerUnavailable});
  const auto at = index_of(manager, cargo);
  if (!at) return std::unexpected(Error{Error::ChildUnavailable});
  const Entity* player = manager.find_entity(*manager.player_id);
  const auto* hold = player != nullptr ? hold_of(*player) : nullptr;
  if (hold == nullptr) return std::unexpected(Error{Error::SlotsUnavailable});
  // Capacity and the descriptor's slot rows are two separate limits, and the new cargo must fit
  // both. With 2 ids held, capacity must be at least 3 here and attachment_slots must have at
  // least 3 rows below; the first shortfall reports CargoFull, the second SlotsUnavailable.
  if (hold->ids.size() >= hold->capacity) return std::unexpected(Error{Error::CargoFull});
  if (player->entity_type >= manager.type_metadata.size()) return std::unexpected(Error{Error::SlotsUnavailable});
  const auto* descriptor = manager.type_metadata[player->entity_type].sub_j.known_value();
  if (descriptor == nullptr || !*descriptor || (*descriptor)->attachment_slots.empty() ||
      hold->ids.size() >= (*descriptor)->attachment_slots.size()) {
    return std::unexpected(Error{Error::SlotsUnavailable});
  }
  // The cargo will take the slot after those already held, so the current count is its row index:
  // with 2 ids held this is row 2, the third. Only the low byte of the row's first word is kept,
  // so a word of 0x0300 gives a lead byte of 0 and the commit then forces SLOT_LED off.
  const auto& row = (*descriptor)->attachment_slots[hold->ids.size()];
  return PlayerSubJAppend{.cargo_index = *at,
                          .cargo = cargo,
                          .player_hold = hold->reserved_word,
                          .row_lead_byte = static_cast<std::uint8_t>(row.raw_word_at_0x00 & 0xFF)};
}

// For cargo that an earlier check has already found. Absence at this point means the entity list
// changed between the check and the commit, which cannot be undone halfway, so it stops with the
// caller's text instead of returning an error.
Entity& prepared_cargo(EntityManager& manager, std::uint32_t cargo, const char* what) {
  Entity* e = manager.find_entity(cargo);
  if (e == nullptr) qel_core::fatal_stop(what);
  return *e;
}

// The prefix every committed attach runs: the hold append, then the cargo
// collected and hung from its parent.
void commit_prefix(EntityManager& manager, const PlayerSubJAppend* append, std::uint32_t cargo, std::uint32_t parent,
                   const char* what) {
  // append is null when the carrier's hold is not to be touched. The append runs first because it
  // uses the index recorded at planning time; the cargo itself is then looked up again by id.
  if (append != nullptr) commit_player_sub_j_append(manager, *append);
  Entity& e = prepared_cargo(manager, cargo, what);
  set_flag(e.state_flags, COLLECTED);
  e.carrier_id = parent;
}

std::string quote_text(std::string_view text) { return fmt::format("\"{}\"", text); }

// A one-shot notification: shown the first time its bit comes up.
void raise_one_shot(gameplay_notifications::GameplayNotifications& n, std::uint64_t text, unsigned bit,
                    std::uint32_t clock) {
  // The bit, not the text, decides whether a notification has been shown, so each text needs a bit
  // of its own: bit 21 gives mask 0x200000. Once it is set, later calls return without touching
  // the primary slot. A first call overwrites whatever the primary slot holds. bit must stay below
  // 32, the width of the shifted value.
  const std::uint32_t mask = std::uint32_t{1} << bit;
  if ((n.flags & mask) != 0) return;
  n.flags |= mask;
  n.primary = {text, 0, static_cast<std::int32_t>(clock), gameplay_notifications::SlotState::Shown};
}

}  // namespace

std::string debug_text(const PlayerCargoAttachmentError& error) {
  // Doubled braces are how fmt writes a literal brace, so an unsupported type 68 reads:
  // Unsupported { entity_type: 68 }. The return after the switch serves a kind that matches none
  // of the cases.
  switch (error.kind) {
    case Error::PlayerUnavailable: return "PlayerUnavailable";
    case Error::ChildUnavailable: return "ChildUnavailable";
    case Error::SlotsUnavailable: return "SlotsUnavailable";
    case Error::CargoFull: return "CargoFull";
    case Error::Unsupported: return fmt::format("Unsupported {{ entity_type: {} }}", error.entity_type);
    case Error::AllocationUnavailable: return "AllocationUnavailable";
    case Error::PendingCallback: return "PendingCallback";
    case Error::Callback:
      return fmt::format("Callback {{ reason: {}, prefix_committed: {} }}", quote_text(error.reason), error.prefix_committed);
  }
  return "PlayerUnavailable";
}

// Puts the cargo into the player's hold as hold_append worked it out. The checks are repeated as
// fatal stops, because the caller is already past the point where it could refuse. Must run before
// the entity list changes, since the cargo is reached through cargo_index.
void commit_player_sub_j_append(EntityManager& manager, const PlayerSubJAppend& append) {
  Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  auto* runtime = player != nullptr ? player->sub_j_runtime.known_value() : nullptr;
  if (runtime == nullptr || !*runtime) qel_core::fatal_stop("player Sub-J runtime was authenticated above");
  sub_j_attachment::SubJAttachmentRuntime& hold = **runtime;
  if (hold.ids.size() >= hold.capacity) {
    qel_core::fatal_stop("synchronous preflight authenticated an available Sub-J row");
  }
  // A cargo already in the hold is left as it is, flags included, so the same id never takes two
  // slots. This comes after the capacity test, so a full hold stops even when it already contains
  // the cargo.
  if (hold.contains(append.cargo)) return;
  hold.ids.push_back(append.cargo);
  auto entities = manager.entities();
  if (append.cargo_index >= entities.size()) qel_core::fatal_stop("the hold's cargo stands where it was checked");
  Entity& cargo = entities[append.cargo_index];
  // The two flags are only moved one way here: a non-zero lead byte does not turn SLOT_LED on, and
  // a zero hold word does not turn HOLD_CONFIGURED off.
  if (append.row_lead_byte == 0) force_off(cargo.state_flags, SLOT_LED);
  if (append.player_hold != 0) set_flag(cargo.state_flags, HOLD_CONFIGURED);
}

// Moves a person from the scheduler's ordinary custody to a carried owner. The order matters: the
// old owner is taken with the lease recorded at planning, then the relation is written, then
// t9::commit_attach builds the carried owner, and only then is that owner registered. Each failure
// is fatal, because the earlier steps have already changed the person or the scheduler.
void commit_type9_attach(EntityManager& manager, SpecializedActorTaskScheduler& scheduler, world_fx::WorldFx& world_fx,
                         const attach_plan::Type9& p, const PlayerSubJAppend* append) {
  if (!scheduler.take_type9_for_cargo(manager, p.lease, p.entity_id)) qel_core::fatal_stop("prepared selected custody");
  commit_prefix(manager, append, p.cargo, p.parent, "prepared cargo");
  const t9::Type9CargoCarrierRef& carrier = p.plan.carrier;
  const auto& d = p.plan.animation.descriptor;
  std::uint16_t sound = 0;
  // The carrier's capabilities pick one of two little-endian sound ids in the animation
  // descriptor. Bit 0 or bit 9 (0x201) selects bytes 2 and 3 and wins over bit 3 (0x8), which
  // selects bytes 0 and 1. With d[2] = 0x34 and d[3] = 0x12 the id is 0x1234. A carrier with none
  // of these bits, or an id of 0, makes no sound. The flags and position are those copied into the
  // plan, not the carrier's present ones.
  if ((carrier.capability_flags & 0x201u) != 0) {
    sound = static_cast<std::uint16_t>(d[2] | d[3] << 8);
  } else if ((carrier.capability_flags & 0x8u) != 0) {
    sound = static_cast<std::uint16_t>(d[0] | d[1] << 8);
  }
  if (sound != 0) world_fx.queue_networked_positional_sound_raw_at_rate(sound, carrier.position_raw, NORMAL_RATE);
  Entity& person = prepared_cargo(manager, p.cargo, "prepared cargo");
  auto carried = t9::commit_attach(person, p.lease, p.entity_id, p.plan);
  if (!carried) qel_core::fatal_stop("prepared synchronous Type-9 attachment");
  auto registered = scheduler.register_type9_carried(std::move(*carried));
  if (!registered) qel_core::fatal_stop("unique carried owner");
  // A value here is an owner that the new one displaced. The person must have had no carried owner
  // before, so finding one is fatal.
  if (registered->has_value()) {
    qel_core::fatal_stop(
        "assertion failed: self.scheduler.register_type9_carried(carried).expect(\"unique carried "
        "owner\").is_none()");
  }
}

// Each overload logs the reason against the cargo and returns an empty Blocked, so a planner can
// log and refuse in one return statement. Plain text is stored with quotes around it, while typed
// reasons are stored in their own debug form, which keeps the two apart in the log.
attach_plan::Blocked LiveCargoCallbacks::blocked(std::uint32_t cargo, std::string_view plain_reason) {
  blocked_log.emplace_back(cargo, quote_text(plain_reason));
  return {};
}
attach_plan::Blocked LiveCargoCallbacks::blocked(std::uint32_t cargo, t9::Type9CargoBlock reason) {
  blocked_log.emplace_back(cargo, std::string(t9::to_string(reason)));
  return {};
}
attach_plan::Blocked LiveCargoCallbacks::blocked(std::uint32_t cargo, const portable_radar::PortableRadarError& reason) {
  blocked_log.emplace_back(cargo, portable_radar::debug_text(reason));
  return {};
}
attach_plan::Blocked LiveCargoCallbacks::blocked(std::uint32_t cargo, const class0_actor::Class0ActorError& reason) {
  blocked_log.emplace_back(cargo, class0_actor::debug_text(reason));
  return {};
}
attach_plan::Blocked LiveCargoCallbacks::blocked(std::uint32_t cargo, const native_type86::Type86Block& reason) {
  blocked_log.emplace_back(cargo, native_type86::debug_text(reason));
  return {};
}
attach_plan::Blocked LiveCargoCallbacks::blocked(std::uint32_t cargo,
                                                 const cleansing_vehicle::CleansingVehicleError& reason) {
  blocked_log.emplace_back(cargo, cleansing_vehicle::debug_text(reason));
  return {};
}

// Picks the attach plan for a cargo by trying the special kinds first and then the entity type.
// The order decides the outcome: a networked body never reaches the local branches, and a body
// with a class-0 runtime is handled as class-0 before the type switch sees it. A cargo that cannot
// be found is refused without a log entry; the refusals made through blocked() leave one.
CargoAttachPlan LiveCargoCallbacks::plan_attach(const EntityManager& manager, std::uint32_t cargo,
                                                std::uint32_t parent) {
  const Entity* e = manager.find_entity(cargo);
  if (e == nullptr) return attach_plan::Blocked{};
  const attach_plan::Base base{cargo, parent};
  if (e->network_body) {
    // A peer's person gets only the carrier link and the COLLECTED bit, with no scheduler
    // involved. Other networked cargo is refused, whatever its type.
    if (e->entity_type == PERSON_TYPE) return attach_plan::RelationOnly{base};
    return blocked(cargo, "a peer's cargo attach callback");
  }
  if (e->entity_type == cleansing_vehicle::VEHICLE_TYPE) {
    if (!scheduler.begin_cleansing_vehicle_external_mutation(manager, cargo, families)) {
      return blocked(cargo, "cleansing task callback is not at a completed boundary");
    }
    const auto relation = cleansing_vehicle::cargo::relation_owner(manager, cargo, parent);
    if (!relation) return blocked(cargo, relation.error());
    // Being carried by this same parent already is accepted, as is having no carrier. Only a
    // different carrier refuses.
    if (e->carrier_id && *e->carrier_id != parent) {
      return blocked(cargo, cleansing_vehicle::CleansingVehicleError::runtime("cleansing old parent"));
    }
    // The relation check has read the type's record.
    const EntityTypeRuntimeMetadata& metadata = manager.type_metadata.at(cleansing_vehicle::VEHICLE_TYPE);
    return attach_plan::Cleansing{base, cleansing_vehicle::cargo::attach_plan(*e, parent, metadata)};
  }
  // The type alone does not make a radar: it must also have a radar record naming this very id, be
  // live, and show the radar model in each slot. A type-83 entity that falls short goes on to the
  // class-0 test and then to the switch, where it ends as RelationOnly.
  const bool radar = e->entity_type == RADAR_TYPE && e->portable_radar && e->live == 1 &&
                     e->portable_radar->entity_id == cargo &&
                     std::ranges::all_of(e->model_slots, [](const auto& m) { return m == RADAR_MODEL; });
  if (radar) {
    if (!scheduler.prepare_portable_radar_external_mutation(manager, cargo, families)) {
      return blocked(cargo, "radar task callback is not at a completed boundary");
    }
    // Without the radar coverage (the hold's rebuild and births) no raster is
    // resident: only a radar that is not deployed can be taken.
    static const resource_cache::DetachedRadarCoverage NO_COVERAGE{};
    auto plan = portable_radar::cargo::prepare_attach(manager, cargo, parent,
                                                      radar_coverage != nullptr ? *radar_coverage : NO_COVERAGE);
    if (!plan) return blocked(cargo, plan.error());
    return attach_plan::PortableRadar{base, std::move(*plan)};
  }
  if (manager.class0_runtimes.contains(cargo)) {
    if (!scheduler.prepare_class0_actor_external_mutation(manager, cargo, families)) {
      return blocked(cargo, "class0 task callback is not at a completed boundary");
    }
    auto relation = class0_actor::cargo::relation_owner(manager, cargo, parent);
    if (!relation) return blocked(cargo, relation.error());
    // Stricter than the vehicle's rule above: the body must have no carrier at all, and COLLECTED
    // must be known to be off. An unknown COLLECTED bit therefore refuses too.
    if (e->carrier_id || !forced_off(e->state_flags, COLLECTED)) {
      return blocked(cargo, class0_actor::Class0ActorError{class0_actor::Class0ActorError::Kind::Runtime,
                                                            "class0 attach relation"});
    }
    return attach_plan::Class0{base};
  }
  // Types that share a label group share one planner and one scheduler call. Each group first asks
  // the scheduler for a completed task boundary, because the planner's answer would not hold while
  // a task callback is partway through. Types without a group get the bare relation.
  switch (e->entity_type) {
    case 7: case 78: case 86: case 95: {
      if (!scheduler.begin_native_type86_external_mutation(manager, cargo, families)) {
        return blocked(cargo, "four-choice task callback is not at a completed boundary");
      }
      auto plan = native_type86::cargo::prepare_attach(manager, cargo, parent);
      if (!plan) return blocked(cargo, plan.error());
      return attach_plan::Type86{base, std::move(*plan)};
    }
    case 8: case 79: case 90: case 91: case 116: {
      if (!scheduler.begin_intro2_type8_external_mutation(manager, cargo, families)) {
        return blocked(cargo, "Type8 task callback is not at a completed boundary");
      }
      auto plan = intro2_type8::prepare_attach(manager, cargo, parent);
      if (!plan) return blocked(cargo, plan.error());
      return attach_plan::Type8{base, std::move(*plan)};
    }
    case 123: {
      if (!scheduler.begin_native_type123_external_mutation(manager, cargo, families)) {
        return blocked(cargo, "Type123 task callback is not at a completed boundary");
      }
      auto plan = native_type123::cargo::prepare_attach(manager, cargo, parent);
      if (!plan) return blocked(cargo, plan.error());
      return attach_plan::Type123{base, std::move(*plan)};
    }
    case PERSON_TYPE: {
      if (!forced_off(e->state_flags, REMOTE)) return blocked(cargo, "local Type-9 cargo ownership unavailable");
      // The lease identifies the person's current task allocation. Its token and id travel in the
      // plan, and commit_type9_attach hands them back to the scheduler to take exactly that owner.
      const std::optional<ActorLease> lease = scheduler.prepare_type9_cargo_attach(manager, cargo);
      if (!lease) return blocked(cargo, "Type-9 task callback is not at a completed boundary");
      if (manager.type_metadata.size() <= PERSON_TYPE) return blocked(cargo, "Type-9 metadata unavailable");
      const Entity* carrier = manager.find_entity(parent);
      if (carrier == nullptr) return attach_plan::Blocked{};
      if (!forced_off(carrier->state_flags, REMOTE)) return blocked(cargo, "local Type-9 parent ownership unavailable");
      // The carrier's id, capability flags and position are handed over by value at this moment;
      // commit_type9_attach later reads its sound choice and sound position from the plan.
      auto plan = t9::plan_attach(*e, manager.type_metadata[PERSON_TYPE],
                                  {carrier->id, carrier->capability_flags, carrier->position_raw()});
      if (!plan) return blocked(cargo, plan.error());
      return attach_plan::Type9{base, std::move(*plan), lease->frame_token, lease->entity_id};
    }
    default:
      return attach_plan::RelationOnly{base};
  }
}

std::optional<CargoAttachPlan> LiveCargoCallbacks::prepare_attach(EntityManager& manager, std::uint32_t cargo,
                                                                  std::uint32_t parent) {
  CargoAttachPlan plan = plan_attach(manager, cargo, parent);
  // The caller sees only that there is no plan. The reason, where one was given, is in
  // blocked_log.
  if (std::holds_alternative<attach_plan::Blocked>(plan)) return std::nullopt;
  return plan;
}

void LiveCargoCallbacks::commit_attach(EntityManager& manager, const CargoAttachPlan& plan) {
  // The null append leaves the player's hold alone, so this path writes the relation without
  // taking a slot. attach_to_player is the path that supplies an append.
  commit_planned(manager, plan, nullptr);
}

// Carries out a plan of any attach kind. The branches share one order: secure the owner with the
// scheduler, run commit_prefix, apply the kind's own change, then settle the owner again. Custody
// comes first so that a plan gone stale stops before the hold or the relation has been written.
void LiveCargoCallbacks::commit_planned(EntityManager& manager, const CargoAttachPlan& plan,
                                        const PlayerSubJAppend* append) {
    std::visit(
        qel_core::Overloaded{
            [&](const attach_plan::PortableRadar& p) {
              // The radar's owner is taken out before the change and a new one is adopted from the
              // changed entity afterwards. Without the registration at the end, the radar would be
              // left with no owner in the scheduler.
              if (!scheduler.take_portable_radar_external_mutation(manager, p.cargo, families)) {
                qel_core::fatal_stop(
                    "assertion failed: self.scheduler.take_portable_radar_external_mutation(manager, cargo)");
              }
              commit_prefix(manager, append, p.cargo, p.parent, "prepared cargo");
              // The coverage overload runs only when both the coverage and the terrain_radar
              // setting are there; having one of them is not enough.
              if (radar_coverage != nullptr && terrain_radar) {
                portable_radar::cargo::commit_attach(manager, p.plan, *radar_coverage, world_fx.random);
              } else {
                portable_radar::cargo::commit_attach(manager, p.plan, world_fx.random);
              }
              auto owner = portable_radar::adopt(manager, p.cargo);
              if (!owner) qel_core::fatal_stop("completed radar attach graph");
              scheduler.register_portable_radar(std::move(*owner));
            },
            [&](const attach_plan::Class0& p) {
              // The owner is only checked, not taken, so there is nothing to adopt or register
              // afterwards and the prefix is the entire change.
              if (!scheduler.prepare_class0_actor_external_mutation(manager, p.cargo, families)) {
                qel_core::fatal_stop(
                    "assertion failed: self.scheduler.prepare_class0_actor_external_mutation(manager, plan.cargo)");
              }
              commit_prefix(manager, append, p.cargo, p.parent, "prepared cargo");
            },
            [&](const attach_plan::Cleansing& p) {
              // The vehicle's owner leaves for the change and comes back
              // adopted from what the change made of it.
              if (!scheduler.take_cleansing_vehicle_external_mutation(manager, p.cargo, families)) {
                qel_core::fatal_stop(
                    "assertion failed: self.scheduler.take_cleansing_vehicle_external_mutation(manager, cargo)");
              }
              commit_prefix(manager, append, p.cargo, p.parent, "prepared cargo");
              cleansing_vehicle::cargo::commit_attach(prepared_cargo(manager, p.cargo, "prepared cargo"), p.plan,
                                                      world_fx.random);
              auto owner = cleansing_vehicle::adopt(manager, p.cargo);
              if (!owner) qel_core::fatal_stop("completed cleansing attach graph");
              scheduler.register_cleansing_vehicle(std::move(*owner));
            },
            [&](const attach_plan::Type8& p) {
              // The worker's owner stays with the scheduler unless the
              // carrier took the worker as its terminal cargo.
              if (!scheduler.begin_intro2_type8_external_mutation(manager, p.cargo, families)) {
                qel_core::fatal_stop(
                    "assertion failed: self.scheduler.begin_intro2_type8_external_mutation(manager, cargo)");
              }
              commit_prefix(manager, append, p.cargo, p.parent, "prepared Type8 cargo");
              const bool terminal = intro2_type8::commit_attach(manager, p.cargo, p.plan, world_fx);
              scheduler.finish_native_actor_attachment(p.cargo, terminal);
            },
            [&](const attach_plan::Type123& p) {
              if (!scheduler.begin_native_type123_external_mutation(manager, p.cargo, families)) {
                qel_core::fatal_stop(
                    "assertion failed: self.scheduler.begin_native_type123_external_mutation(manager, cargo)");
              }
              commit_prefix(manager, append, p.cargo, p.parent, "prepared Type123 cargo");
              // The family reports whether the carrier took the person as terminal cargo, and
              // finish_native_actor_attachment settles the owner from that answer. It must be told
              // after the commit, since the answer does not exist before it.
              const bool terminal = native_type123::cargo::commit_attach(manager, p.cargo, p.plan, world_fx);
              scheduler.finish_native_actor_attachment(p.cargo, terminal);
            },
            [&](const attach_plan::Type86& p) {
              if (!scheduler.begin_native_type86_external_mutation(manager, p.cargo, families)) {
                qel_core::fatal_stop(
                    "assertion failed: self.scheduler.begin_native_type86_external_mutation(manager, cargo)");
              }
              commit_prefix(manager, append, p.cargo, p.parent, "prepared person cargo");
              const bool terminal = native_type86::cargo::commit_attach(manager, p.cargo, p.plan, world_fx);
              scheduler.finish_native_actor_attachment(p.cargo, terminal);
            },
            [&](const attach_plan::Type9& p) { commit_type9_attach(manager, scheduler, world_fx, p, append); },
            [&](const attach_plan::RelationOnly& p) {
              commit_prefix(manager, append, p.cargo, p.parent, "prepared cargo");
            },
            [&](const auto&) { qel_core::fatal_stop("a planned cargo kind commits"); },
        },
        plan);
}

std::expected<void, PlayerCargoAttachmentError> LiveCargoCallbacks::attach_class0_to_player(EntityManager& manager,
                                                                                           std::uint32_t cargo) {
  // hold_append makes this test as well, but it is needed up front so that an absent player is
  // reported before an allocation or pending-callback error.
  if (!manager.player_id) return std::unexpected(Error{Error::PlayerUnavailable});
  if (!class0_actor::native_class0_allocation_authenticates(manager, cargo)) {
    return std::unexpected(Error{Error::AllocationUnavailable});
  }
  if (class0_actor::native_class0_has_pending_prefix(manager, cargo)) {
    return std::unexpected(Error{Error::PendingCallback});
  }
  auto append = hold_append(manager, cargo);
  if (!append) return std::unexpected(append.error());

  // Every check runs before the hold or the relation changes: a body the
  // class-0 side refuses stays where it is.
  const Entity& e = manager.entities()[append->cargo_index];
  const Entity* player = manager.find_entity(*manager.player_id);
  // The chain stops at the first failure, and its order matters: the metadata index is
  // range-checked before it is used, and the scheduler is asked only once the body itself has
  // passed.
  std::optional<class0_actor::Class0ActorError> refused;
  using K = class0_actor::Class0ActorError::Kind;
  if (e.entity_type != 68 && e.entity_type != 74) {
    refused = class0_actor::Class0ActorError{K::Runtime, "player class0 cargo type"};
  } else if (e.entity_type >= manager.type_metadata.size()) {
    refused = class0_actor::metadata_error();
  } else if (auto ok = class0_actor::authenticate_metadata(e.entity_type, manager.type_metadata[e.entity_type]); !ok) {
    // The adopted owner serves purely as a test that the body can be adopted. It is not registered
    // and is dropped when the chain ends.
    refused = ok.error();
  } else if (auto owner = class0_actor::live::adopt(manager, cargo); !owner) {
    refused = owner.error();
  } else if (!scheduler.prepare_class0_actor_external_mutation(manager, cargo, families)) {
    // Both ends must be known to be local. A player or a body whose REMOTE bit is unknown refuses
    // just like one owned by a peer.
    refused = class0_actor::Class0ActorError{K::Runtime, "class0 scheduler custody"};
  } else if (!forced_off(e.state_flags, REMOTE) || player == nullptr || !forced_off(player->state_flags, REMOTE)) {
    refused = class0_actor::Class0ActorError{K::Runtime, "local class0 relation"};
  }
  if (refused) {
    // prefix_committed is false because no hold slot, flag or carrier has been written at this
    // point, so the caller may treat the cargo as untouched.
    return std::unexpected(
        Error{.kind = Error::Callback, .reason = class0_actor::debug_text(*refused), .prefix_committed = false});
  }
  commit_prefix(manager, &*append, cargo, *manager.player_id, "prepared cargo");
  return {};
}

// Attaches one cargo to the player by the class-0 route or by the general plan, then applies the
// pickup effects. Effects run only after a successful commit, and each refusal is both logged and
// returned. When the general plan is refused with a reason, the log gets two entries: the specific
// one from plan_attach and the generic callback error from fail.
std::expected<void, PlayerCargoAttachmentError> LiveCargoCallbacks::attach_to_player(EntityManager& manager,
                                                                                    std::uint32_t cargo) {
  const auto fail = [&](Error error) -> std::expected<void, Error> {
    blocked_log.emplace_back(cargo, debug_text(error));
    return std::unexpected(std::move(error));
  };
  if (manager.class0_runtimes.contains(cargo)) {
    if (auto attached = attach_class0_to_player(manager, cargo); !attached) return fail(attached.error());
    post_attach_effects(manager, cargo);
    return {};
  }
  auto append = hold_append(manager, cargo);
  if (!append) return fail(append.error());
  // The append is prepared but not yet applied, so a plan refused here leaves the hold unchanged.
  // Dereferencing player_id relies on hold_append having refused when there is no player.
  const CargoAttachPlan plan = plan_attach(manager, cargo, *manager.player_id);
  if (std::holds_alternative<attach_plan::Blocked>(plan)) {
    return fail(Error{.kind = Error::Callback, .reason = "selected cargo callback unavailable"});
  }
  // The kind's commit, with the hold append as its prefix.
  commit_planned(manager, plan, &*append);
  post_attach_effects(manager, cargo);
  return {};
}

// Entry point for a pickup by the player. Listed types also need the COLLECTABLE capability, while
// types 68 and 74 need a class-0 runtime instead. So a type 9 without the capability is
// Unsupported, and so is a type 68 without a runtime, each with its type in the error. An unknown
// id is ChildUnavailable.
std::expected<void, PlayerCargoAttachmentError> attach_player_cargo(EntityManager& manager, std::uint32_t cargo,
                                                                    const PlayerCargoContext& context) {
  // The array size must equal the number of values. A larger size would fill the rest with 0 and
  // make type 0 match the list.
  constexpr std::array<std::uint32_t, 17> COLLECTABLE_TYPES = {7,  8,  9,  49, 78, 79,  83,  86, 90,
                                                               91, 92, 95, 96, 97, 100, 116, 123};
  const Entity* e = manager.find_entity(cargo);
  if (e == nullptr) return std::unexpected(Error{Error::ChildUnavailable});
  const bool collectable =
      std::ranges::find(COLLECTABLE_TYPES, e->entity_type) != COLLECTABLE_TYPES.end() &&
      (e->capability_flags & COLLECTABLE) != 0;
  const bool class0_body = (e->entity_type == 68 || e->entity_type == 74) && manager.class0_runtimes.contains(cargo);
  if (!collectable && !class0_body) return std::unexpected(Error{.kind = Error::Unsupported, .entity_type = e->entity_type});
  LiveCargoCallbacks callbacks(context.scheduler, context.families, context.world_fx, context.notifications,
                               context.notification_clock);
  return callbacks.attach_to_player(manager, cargo);
}

// Notifications and beam effects for a cargo the player has just taken. Runs after the relation is
// written and has no way to refuse; a cargo or player that cannot be found is fatal.
void LiveCargoCallbacks::post_attach_effects(EntityManager& manager, std::uint32_t cargo) {
  Entity& e = prepared_cargo(manager, cargo, "prepared cargo");
  if ((e.capability_flags & FIRST_PICKUP) != 0) {
    raise_one_shot(notifications, 225, 0, notification_clock);
  }
  // A type-68 cargo with FIRST_PICKUP can raise both texts in one call. This one is written second
  // and so is the one left in the primary slot, while bit 0 stays spent and text 225 will not be
  // raised again.
  if (e.entity_type == 68) raise_one_shot(notifications, 245, 21, notification_clock);
  force_off(e.state_flags, BEAM_LIT);
  const Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  if (player == nullptr) qel_core::fatal_stop("443B50 parent");
  // Without the beam capability the pickup ends here: BEAM_DRAWN keeps its value, and there is no
  // transfer event and no transfer sound.
  if ((player->capability_flags & BEAM_CRAFT) == 0) return;
  force_off(e.state_flags, BEAM_DRAWN);
  const std::uint64_t raw = e.position_raw();
  const RawPosition at = RawPosition::from_packed(raw);
  // The packed word holds the player's id in bits 0 to 31, x in bits 32 to 47 and y in bits 48 to
  // 63; z has no room and goes separately. Player 5 with x = 0x0100 and y = 0x0200 gives
  // 0x0200010000000005. The position is the cargo's, while the id and tag are the player's.
  world_fx.events.push_back(world_fx::CargoTransferEvent{
      .packed = std::uint64_t{player->id} | std::uint64_t{static_cast<std::uint16_t>(at.x)} << 32 |
                std::uint64_t{static_cast<std::uint16_t>(at.y)} << 48,
      .z_raw = static_cast<std::uint16_t>(at.z),
      .tag = static_cast<std::uint8_t>(player->entity_type & 0xFF)});
  world_fx.send_network_sound(TRANSFER_SOUND, raw);
  world_fx.queue_cargo_transfer_sound(world_fx::world_point(raw));
}

// Hands the logged refusals over and leaves the log empty, so each is reported once. The clear is
// needed because the texts have been moved out and the entries left behind no longer hold usable
// reasons.
std::vector<cargo_runtime::CargoNotice> LiveCargoCallbacks::take_notices() {
  std::vector<cargo_runtime::CargoNotice> notices;
  notices.reserve(blocked_log.size());
  for (auto& [id, text] : blocked_log) notices.push_back({id, std::move(text)});
  blocked_log.clear();
  return notices;
}

namespace {

using specialized_actor_task_production::SpecializedActorTaskFamily;

constexpr std::uint32_t CLEANSING_TYPE = cleansing_vehicle::VEHICLE_TYPE;
constexpr std::uint32_t RESOURCE_TEXT_EVENT = 16;
constexpr std::uint32_t ATTENTION_TEXT = 240;
constexpr unsigned ATTENTION_TEXT_BIT = 16;

// The same conditions as the radar test in plan_attach; the two must stay in step, or a body could
// be attached as a radar and released as something else.
bool is_radar(const Entity& e, std::uint32_t id) {
  return e.entity_type == RADAR_TYPE && e.portable_radar && e.live == 1 && e.portable_radar->entity_id == id &&
         std::ranges::all_of(e.model_slots, [](const auto& m) { return m == RADAR_MODEL; });
}

// Cargo of these types, radars and class-0 bodies is dropped only by the
// machine that owns it.
bool owned_cargo_type(std::uint32_t type) {
  constexpr std::array<std::uint32_t, 12> TYPES = {7, 8, 9, 49, 78, 79, 86, 90, 91, 95, 116, 123};
  return std::ranges::find(TYPES, type) != TYPES.end();
}

// The point a placement of mode 1 names (x, y, z raw), none for mode 0.
std::optional<std::array<std::uint16_t, 3>> placement_point(std::uint64_t placement) {
  // The low byte is the mode, and the packed point starts at bit 16; bits 8 to 15 are ignored. A
  // placement of 0x0003000200010001 has mode 1 and the packed point 0x000300020001. Any other mode
  // gives no point, 2 as well as 0.
  if ((placement & 0xFF) != 1) return std::nullopt;
  const RawPosition p = RawPosition::from_packed(placement >> 16);
  return std::array<std::uint16_t, 3>{p.x, static_cast<std::uint16_t>(p.y), p.z};
}

const Type9CarriedOwner* carried_owner_of(const SpecializedActorTaskScheduler& scheduler, std::uint32_t id) {
  for (const auto& owner : scheduler.owners) {
    // The search goes on past an owner with the right id but another family. The returned pointer
    // refers into scheduler.owners, so it must not be used once that list has been changed.
    if (owner.entity_id() != id) continue;
    if (const auto* carried = owner.get_if<SpecializedActorTaskFamily::OrdinaryType9Carried>()) return carried;
  }
  return nullptr;
}

}  // namespace

// Gathers what a release needs to know about the other entities: one guard candidate for each
// entity, in list order, and the job candidates. It is a snapshot, taken at planning and carried
// inside the plan.
Type9ReleaseScans type9_release_scans(const EntityManager& manager) {
  Type9ReleaseScans scans;
  const auto entities = manager.entities();
  scans.guard_candidates.reserve(entities.size());
  for (const Entity& e : entities) scans.guard_candidates.push_back(intro2_type9::candidate(e));
  scans.job_candidates = go_to_job::go_to_job_candidate_evidence(entities);
  return scans;
}

// Checks that the person is still carried under the same allocation, then prepares the release.
// The refusal is either plain text or a typed block, and the caller logs whichever it gets.
std::expected<release_plan::Type9, Type9ReleaseRefusal> plan_carried_type9_release(
    const EntityManager& manager, const SpecializedActorTaskScheduler& scheduler, std::uint32_t person,
    std::uint64_t placement) {
  const Entity* e = manager.find_entity(person);
  const Type9CarriedOwner* owner = carried_owner_of(scheduler, person);
  if (e == nullptr || owner == nullptr) return std::unexpected("carried Type-9 task authority unavailable");
  // The owner's token must match the person's present lease. An owner left over from an earlier
  // allocation of the same id is turned away here.
  if (owner->frame_token != manager.actor_lease(person) || owner->entity_id != person) {
    return std::unexpected("carried Type-9 allocation changed");
  }
  if (manager.type_metadata.size() <= PERSON_TYPE) return std::unexpected("Type-9 metadata unavailable");
  Type9ReleaseScans scans = type9_release_scans(manager);
  const EntityTypeRuntimeMetadata& metadata = manager.type_metadata[PERSON_TYPE];
  const t9::Type9CargoReleaseRequest request{static_cast<std::uint8_t>(placement & 0xFF), placement >> 16, metadata,
                                             scans.guard_candidates, scans.job_candidates};
  auto prepared = t9::prepare_release(*e, *owner, request);
  if (!prepared) return std::unexpected(prepared.error());
  // The lists move into the plan only after prepare_release has read them. commit_release builds
  // its request from these same lists, so preparing and committing work from the same candidates.
  return release_plan::Type9{metadata, std::move(scans.guard_candidates), std::move(scans.job_candidates),
                             std::move(*prepared), placement, person};
}

// Checks whether the cargo may be dropped and, if so, builds the materialiser for it at the given
// point. Refusing here avoids making a materialiser for cargo that could not be released. Types
// outside owned_cargo_type that are neither radar nor class-0 skip the checks entirely.
std::optional<cargo_runtime::MaterialiserRecord> LiveCargoCallbacks::spawn_materialiser(
    EntityManager& manager, std::uint32_t cargo, std::uint64_t point_raw, const qel_formats::terrain::TerrainGrid& terrain) {
  const Entity* e = manager.find_entity(cargo);
  if (e == nullptr) return std::nullopt;
  const bool class0 = manager.class0_runtimes.contains(cargo);
  const bool radar = is_radar(*e, cargo);
  if (owned_cargo_type(e->entity_type) || class0 || radar) {
    if (!forced_off(e->state_flags, REMOTE) || (e->state_flags.known_mask & REMOTE) == 0) {
      blocked(cargo, "local cargo ownership unavailable");
      return std::nullopt;
    }
    // The kinds their owners hand down: the owner at its boundary, the cargo
    // still hanging from its carrier.
    const auto handed_down = [&](bool at_boundary, std::string_view boundary_text, std::string_view relation_text) {
      const std::string_view refused = !at_boundary ? boundary_text : !e->carrier_id ? relation_text : "";
      if (!refused.empty()) blocked(cargo, refused);
      return refused.empty();
    };
    if (e->entity_type == CLEANSING_TYPE) {
      if (!handed_down(scheduler.begin_cleansing_vehicle_external_mutation(manager, cargo, families),
                       "cleansing task callback is not at a completed boundary", "cleansing drop relation unavailable")) {
        return std::nullopt;
      }
      // The release at its carrier, as a preflight: what would refuse it
      // later refuses the materialiser now.
      const auto release = cleansing_vehicle::cargo::prepare_release(manager, cargo, *e->carrier_id, std::nullopt, terrain);
      if (!release) {
        blocked(cargo, release.error());
        return std::nullopt;
      }
    } else if (radar) {
      if (!handed_down(scheduler.prepare_portable_radar_external_mutation(manager, cargo, families),
                       "radar task callback is not at a completed boundary", "radar drop relation unavailable")) {
        return std::nullopt;
      }
    } else if (class0) {
      if (!handed_down(scheduler.prepare_class0_actor_external_mutation(manager, cargo, families),
                       "class0 task callback is not at a completed boundary", "class0 drop relation unavailable")) {
        return std::nullopt;
      }
    }
  }
  return type93_materialiser::construct_type93_materialiser(manager, point_raw, terrain, world_fx.random);
}

// Picks the release plan for a cargo, with the special kinds before the type switch as in
// plan_attach. It changes no entity; the work is left to commit_release.
CargoReleasePlan LiveCargoCallbacks::plan_release(const EntityManager& manager, std::uint32_t cargo,
                                                  std::uint32_t parent, std::uint64_t placement) {
  const Entity* e = manager.find_entity(cargo);
  if (e == nullptr) return release_plan::Blocked{};
  const auto refuse = [&](std::string_view reason) -> CargoReleasePlan {
    blocked(cargo, reason);
    return release_plan::Blocked{};
  };
  // A vehicle or a radar: its owner must stand at its boundary, and where it
  // comes down is read from the terrain.
  const auto grounded = [&](bool at_boundary, std::string_view boundary_text, std::string_view terrain_text,
                            auto prepare, auto wrap) -> CargoReleasePlan {
    if (!at_boundary) return refuse(boundary_text);
    // The landing place cannot be worked out without terrain, so a null grid refuses here. This is
    // the member pointer, unlike spawn_materialiser, which is given its grid as an argument.
    if (terrain == nullptr) return refuse(terrain_text);
    auto plan = prepare(*terrain);
    if (!plan) {
      blocked(cargo, plan.error());
      return release_plan::Blocked{};
    }
    return wrap(std::move(*plan));
  };
  const auto at = placement_point(placement);
  if (e->entity_type == CLEANSING_TYPE) {
    return grounded(
        scheduler.begin_cleansing_vehicle_external_mutation(manager, cargo, families),
        "cleansing task callback is not at a completed boundary", "cleansing release terrain unavailable",
        [&](const auto& grid) { return cleansing_vehicle::cargo::prepare_release(manager, cargo, parent, at, grid); },
        [&](cleansing_vehicle::cargo::ReleasePlan plan) { return release_plan::Cleansing{std::move(plan), placement}; });
  }
  if (is_radar(*e, cargo)) {
    return grounded(
        scheduler.prepare_portable_radar_external_mutation(manager, cargo, families),
        "radar task callback is not at a completed boundary", "radar release terrain unavailable",
        [&](const auto& grid) { return portable_radar::cargo::prepare_release(manager, cargo, parent, at, grid); },
        [&](portable_radar::cargo::PortableRadarReleasePlan plan) {
          return release_plan::PortableRadar{std::move(plan), placement};
        });
  }
  if (manager.class0_runtimes.contains(cargo)) return refuse("class0 task callback is not at a completed boundary");
  // A worker or person: its owner must stand at its boundary; it comes down
  // at the placement's point (mode 1) or where it is.
  const auto person = [&](bool at_boundary, std::string_view boundary_text, auto prepare,
                          auto wrap) -> CargoReleasePlan {
    if (!at_boundary) return refuse(boundary_text);
    // Here the point stays in packed form, unlike the three separate values from placement_point.
    // An empty drop tells the planner that the placement names no point.
    std::optional<std::uint64_t> drop;
    if ((placement & 0xFF) == 1) drop = placement >> 16;
    auto plan = prepare(drop);
    if (!plan) {
      blocked(cargo, plan.error());
      return release_plan::Blocked{};
    }
    return wrap(std::move(*plan));
  };
  using native_type86::cargo::Type86ReleasePlan;
  switch (e->entity_type) {
    case 123:
      return person(
          scheduler.begin_native_type123_external_mutation(manager, cargo, families),
          "Type123 task callback is not at a completed boundary",
          [&](auto drop) { return native_type123::cargo::prepare_release(manager, cargo, parent, drop); },
          [&](Type86ReleasePlan plan) { return release_plan::Type123{std::move(plan), cargo}; });
    case 8: case 79: case 90: case 91: case 116:
      return person(
          scheduler.begin_intro2_type8_external_mutation(manager, cargo, families),
          "Type8 task callback is not at a completed boundary",
          [&](auto drop) { return intro2_type8::prepare_release(manager, cargo, parent, drop); },
          [&](intro2_type8::Type8ReleasePlan plan) { return release_plan::Type8{std::move(plan), cargo}; });
    case 7: case 78: case 86: case 95:
      return person(
          scheduler.begin_native_type86_external_mutation(manager, cargo, families),
          "four-choice task callback is not at a completed boundary",
          [&](auto drop) { return native_type86::cargo::prepare_release(manager, cargo, parent, drop); },
          [&](Type86ReleasePlan plan) { return release_plan::Type86{std::move(plan), cargo}; });
    case PERSON_TYPE: break;
    default: return release_plan::RelationOnly{placement, cargo};
  }
  if (!forced_off(e->state_flags, REMOTE)) return refuse("local Type-9 cargo ownership unavailable");
  // Comparing the optional with parent also refuses a cargo that has no carrier, since an empty
  // optional equals no id.
  if (e->carrier_id != parent) return refuse("cargo relation changed");
  const Entity* carrier = manager.find_entity(parent);
  if (carrier == nullptr) return release_plan::Blocked{};
  if (!forced_off(carrier->state_flags, REMOTE)) return refuse("local Type-9 parent ownership unavailable");
  auto planned = plan_carried_type9_release(manager, scheduler, cargo, placement);
  if (!planned) {
    // The visit passes on whichever type the refusal holds, so overload resolution picks the
    // matching blocked(): plain text is quoted, a typed block is not.
    std::visit([&](auto reason) { blocked(cargo, reason); }, planned.error());
    return release_plan::Blocked{};
  }
  return std::move(*planned);
}

std::optional<CargoReleasePlan> LiveCargoCallbacks::prepare_release(EntityManager& manager, std::uint32_t cargo,
                                                                    std::uint32_t parent, std::uint64_t placement) {
  CargoReleasePlan plan = plan_release(manager, cargo, parent, placement);
  if (std::holds_alternative<release_plan::Blocked>(plan)) return std::nullopt;
  return plan;
}

// Carries out a release plan. The plan is taken by value so that branches can move prepared data
// out of it, and it is used up by the call. Kinds whose owner was taken from the scheduler must
// register one again before returning, or the entity would have no task.
void LiveCargoCallbacks::commit_release(EntityManager& manager, CargoReleasePlan plan) {
  std::visit(
      qel_core::Overloaded{
          [&](release_plan::Type9& p) {
            // 1. The carried owner leaves the scheduler.
            const auto at = std::ranges::find_if(scheduler.owners, [&](const auto& o) {
              return o.entity_id() == p.person && o.template get_if<SpecializedActorTaskFamily::OrdinaryType9Carried>();
            });
            if (at == scheduler.owners.end()) qel_core::fatal_stop("prepared carried custody");
            // The owner is copied out before the erase, because erasing destroys the element that
            // at points to.
            Type9CarriedOwner owner = *at->get_if<SpecializedActorTaskFamily::OrdinaryType9Carried>();
            scheduler.owners.erase(at);
            // 2. The person is set down with its next root.
            Entity& person = prepared_cargo(manager, p.person, "prepared cargo");
            const t9::Type9CargoReleaseRequest request{static_cast<std::uint8_t>(p.placement & 0xFF),
                                                       p.placement >> 16, p.metadata, p.guard_candidates,
                                                       p.job_candidates};
            auto committed = t9::commit_release(person, std::move(owner), p.prepared, request, world_fx.random);
            if (!committed) qel_core::fatal_stop("fully preflighted synchronous Type-9 release");
            // 3. and 4. Its text and sounds.
            for (const auto& [kind, value] : committed->effects.receipts) {
              // The only receipt this release may produce is event 16 with text 240; anything else
              // is fatal. Several of them still show the text once, since raise_one_shot keeps bit
              // 16.
              if (kind != RESOURCE_TEXT_EVENT || value != ATTENTION_TEXT) {
                qel_core::fatal_stop("authored Attract resource receipt");
              }
              raise_one_shot(notifications, ATTENTION_TEXT, ATTENTION_TEXT_BIT, notification_clock);
            }
            for (const auto& sound : committed->effects.sounds) {
              world_fx.queue_networked_positional_sound_raw_at_rate(sound.global_sound_id, sound.position_raw,
                                                                    NORMAL_RATE);
            }
            // 5. Its new root's owner.
            Entity& published = prepared_cargo(manager, p.person, "published peasant");
            // Must be read before completed is moved into the authority on the next statement;
            // afterwards the variant's contents cannot be relied on.
            const bool attract = std::holds_alternative<OrdinaryType9AttractInitialOwners>(committed->completed);
            auto authority =
                ordinary_type9_current_task::from_completed_native_visit(published, std::move(committed->completed));
            if (!authority) qel_core::fatal_stop("exact release publication");
            if (attract) authority->attract_continuation = OrdinaryType9AttractCompleted{};
            // A true result means another owner was replaced. The carried owner was erased in step
            // 1, so none should be there.
            if (scheduler.adopt_type9_current_task(manager, std::move(*authority), families)) {
              qel_core::fatal_stop("released peasant replaces consumed carried owner");
            }
            // Nothing of the new root has run yet: its owner stands at a
            // completed visit, so that the same frame may hand the person on
            // (the drop attaches it to its materialiser at once).
            for (auto& o : scheduler.owners) {
              if (o.entity_id() != p.person) continue;
              std::visit(
                  [](auto& record) {
                    // The requires test is made at compile time for each record type, so records
                    // without a visit_completed member are passed over instead of failing to
                    // compile.
                    if constexpr (requires { record.visit_completed; }) record.visit_completed = true;
                  },
                  o.storage());
            }
          },
          [&](release_plan::RelationOnly& p) {
            // With bit 0 clear nothing is changed: the cargo keeps its position, its carrier and
            // its COLLECTED bit.
            if ((p.placement & 1) == 0) return;
            Entity& e = prepared_cargo(manager, p.cargo, "prepared cargo");
            const RawPosition at = RawPosition::from_packed(p.placement >> 16);
            // Raw coordinates are 1/256 of a unit, so 0x0180 becomes 1.5. x and z are read as
            // signed 16-bit values first: 0xFF00 becomes -1.0, where an unsigned reading would
            // give 255.0.
            e.position = {static_cast<float>(static_cast<std::int16_t>(at.x)) / 256.0f,
                          static_cast<float>(at.y) / 256.0f,
                          static_cast<float>(static_cast<std::int16_t>(at.z)) / 256.0f};
            // Only a birth position that already exists is moved to the drop point; none is
            // created.
            if (e.birth_position) *e.birth_position = at;
            force_off(e.state_flags, COLLECTED);
            e.carrier_id.reset();
          },
          [&](release_plan::PortableRadar& p) {
            const std::uint32_t id = p.plan.radar_id;
            if (!scheduler.take_portable_radar_external_mutation(manager, id, families)) {
              qel_core::fatal_stop(
                  "assertion failed: self.scheduler.take_portable_radar_external_mutation(manager, cargo)");
            }
            // The flag tells the commit whether the placement named a point. It is true for mode 1
            // only, the same rule placement_point used when the plan was made.
            portable_radar::cargo::commit_release(manager, p.plan, (p.placement & 0xFF) == 1, world_fx.random);
            auto owner = portable_radar::adopt(manager, id);
            if (!owner) qel_core::fatal_stop("completed radar release graph");
            scheduler.register_portable_radar(std::move(*owner));
          },
          [&](release_plan::Cleansing& p) {
            const std::uint32_t id = p.plan.vehicle_id;
            if (!scheduler.take_cleansing_vehicle_external_mutation(manager, id, families)) {
              qel_core::fatal_stop(
                  "assertion failed: self.scheduler.take_cleansing_vehicle_external_mutation(manager, cargo)");
            }
            cleansing_vehicle::cargo::commit_release(prepared_cargo(manager, id, "prepared cargo"), p.plan,
                                                     (p.placement & 0xFF) == 1, world_fx.random);
            auto owner = cleansing_vehicle::adopt(manager, id);
            if (!owner) qel_core::fatal_stop("completed cleansing release graph");
            scheduler.register_cleansing_vehicle(std::move(*owner));
          },
          [&](release_plan::Class0& p) {
            // The id is copied out because the plan is moved into commit_release below, and adopt
            // still needs it after that.
            const std::uint32_t id = p.plan.id;
            if (!scheduler.take_class0_actor_external_mutation(manager, id, families)) {
              qel_core::fatal_stop("assertion failed: self.scheduler.take_class0_actor_external_mutation(manager, cargo)");
            }
            class0_actor::cargo::commit_release(manager, std::move(p.plan), world_fx.random);
            auto owner = class0_actor::live::adopt(manager, id);
            if (!owner) qel_core::fatal_stop("completed class0 release graph");
            scheduler.register_class0_actor(std::move(*owner));
          },
          [&](release_plan::Type8& p) {
            // The worker's owner stays: it takes up the root the release
            // publishes.
            Entity& worker = prepared_cargo(manager, p.worker, "prepared Type8 cargo");
            intro2_type8::commit_release(worker, std::move(p.plan), world_fx);
          },
          [&](release_plan::Type123& p) {
            // The commit returns the person's new owner, which is registered straight away. This
            // differs from Type8, whose owner never leaves the scheduler.
            scheduler.register_native_type123(
                native_type123::cargo::commit_release(manager, p.person, p.plan, world_fx));
          },
          [&](release_plan::Type86& p) {
            scheduler.register_native_type86(native_type86::cargo::commit_release(manager, p.person, p.plan, world_fx));
            // The root it took may have posted attract-attention receipts:
            // all of them good, each raises its text and the list empties;
            // else the list stays and the person's owners are marked.
            auto& receipts = manager.attract_attention_receipts;
            // All receipts are checked before any text is raised, so a bad one late in the list
            // cannot leave the earlier ones half handled. The first bad receipt marks the owners,
            // adds a note with its index and returns, which skips both the raising loop and the
            // clear.
            for (std::size_t i = 0; i < receipts.size(); ++i) {
              const auto receipt = gameplay_notifications::AttractAttentionResourceTextRequest::from_word(receipts[i]);
              using ReceiptError = gameplay_notifications::AttractAttentionResourceTextReceiptError;
              ReceiptError error;
              if (receipt.event != RESOURCE_TEXT_EVENT) {
                error = {ReceiptError::Kind::UnexpectedEvent, receipt.event};
              } else if (receipt.global_resource_id != ATTENTION_TEXT) {
                error = {ReceiptError::Kind::UnexpectedGlobalResourceId, receipt.global_resource_id};
              } else {
                continue;
              }
              for (auto& o : scheduler.owners) {
                if (auto* owner = o.get_if<SpecializedActorTaskFamily::NativeType86>();
                    owner != nullptr && o.entity_id() == p.person) {
                  owner->receipt_blocked = true;
                }
              }
              note(p.person, "release resource notification: " +
                                 gameplay_notifications::FreshLevel1Type9NotificationDrainError{i, receipt, error}.debug());
              return;
            }
            // Only the number of receipts matters here, since each has been found to name text
            // 240. Three receipts make three calls, but the first sets bit 16 and the other two do
            // nothing.
            for (std::size_t i = 0; i < receipts.size(); ++i) {
              raise_one_shot(notifications, ATTENTION_TEXT, ATTENTION_TEXT_BIT, notification_clock);
            }
            receipts.clear();
          },
          [&](release_plan::Blocked&) { qel_core::fatal_stop("a prepared release commits"); },
      },
      plan);
}

// Writes the log as a bracketed list of id and reason pairs; an empty log gives []. Quotes and
// backslashes inside a reason are escaped, so plain reasons, which blocked() stored with quotes
// already, show them as \" inside the outer pair.
std::string blocked_log_text(const std::vector<std::pair<std::uint32_t, std::string>>& log) {
  std::string text = "[";
  for (const auto& [id, reason] : log) {
    // The text starts as a single bracket, so a length above 1 means an entry has been written and
    // a separator is due.
    if (text.size() > 1) text += ", ";
    std::string quoted;
    for (const char c : reason) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    text += fmt::format("({}, \"{}\")", id, quoted);
  }
  return text + "]";
}

}  // namespace qel_game::entity::cargo_attachment
