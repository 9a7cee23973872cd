#pragma once

// The level abort as one transaction: every live actor of a fork of the
// store is swept through its abort death, the terrain is darkened, world
// control passes to the frame callback and the full-frame request goes out,
// each step led by the abort machine. Only a completed machine swaps the
// forks into the live world; any refusal leaves the live world as it was and
// hands back the failure, after which the main loop runs the bounded
// fallback on the live world instead.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "qel_game/families/main_base_abort/main_base_abort.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_production.hpp"
#include "qel_game/families/main_base_abort/main_base_abort_world_effects.hpp"

namespace qel_game::static_damage {
class StaticDamageScheduler;
}

namespace qel_game::main_base_abort_production {

using main_base_abort::MainBaseAbortAction;
using main_base_abort::MainBaseAbortActorRoute;
using main_base_abort::MainBaseAbortCompletion;
using main_base_abort::MainBaseAbortFrameRequest;
using main_base_abort::MainBaseAbortMachine;
using main_base_abort::MainBaseAbortReceipt;

// What the transaction reads of the Main-Base controller storage and, on
// commit, writes back.
struct MainBaseAbortControllerWords {
  std::uint64_t world_control_lease = 0;
  main_base_abort::MainBaseAbortRetainedValues retained{};
  std::uint32_t retained_dword_0xac = 0;
  std::array<MainBaseAbortFrameRequest, 2> frame_requests{};
  std::uint32_t trophy_state = 0;
  bool handed_off = false;
  std::vector<std::uint32_t> armed_factories{};  // armed by the bounded fallback, once each
  friend bool operator==(const MainBaseAbortControllerWords&, const MainBaseAbortControllerWords&) = default;
};
// The trophy state a committed abort stores.
inline constexpr std::uint32_t ABORTED_TROPHY_STATE = 5;

// One finished visit of the sweep.
struct MainBaseAbortVisit {
  MainBaseAbortAction action{};
  MainBaseAbortActorRoute route{};
  bool changed_world = false;
  friend constexpr bool operator==(const MainBaseAbortVisit&, const MainBaseAbortVisit&) = default;
};

struct MainBaseAbortProductionReport {
  MainBaseAbortTerrainReport terrain{};
  std::vector<MainBaseAbortClearedCell> cleared_cells{};
  std::uint64_t static_outcomes = 0;  // the static radial effects committed
  bool terrain_changed = false;
  std::vector<MainBaseAbortVisit> visited{};
  MainBaseAbortCompletion completion{};
  MainBaseAbortFrameRequest submitted{};
  MainBaseAbortCounters counters{};
  MainBaseAbortSweepStatistics statistics{};

  // The owners the abort deaths registered, one count per owner family.
  std::uint64_t specialized_owners() const;
};

struct MainBaseAbortProductionFailure {
  MainBaseAbortProductionDiagnostic diagnostic{};
  std::vector<MainBaseAbortVisit> visited{};  // the sweep's progress
  std::optional<MainBaseAbortUnscheduledOwner> unscheduled{};
  std::optional<MainBaseAbortActorLease> terminal_origin{};
  std::string debug() const { return diagnostic.debug(); }
};

// The class-49 standard death as the abort runs it: on the transaction's
// store and effects, its blasts burning the static objects through the
// effects' burns, its finished death handed to the transaction's scheduler.
// Its flag is 1 when the death ran, 0 when it did not apply.
class MainBaseAbortClass49CallbackDeath final : public MainBaseAbortCallbackDeath {
 public:
  MainBaseAbortClass49CallbackDeath(MainBaseAbortWorldEffects& effects, sched::SpecializedActorTaskScheduler& scheduler,
                                    const sched::SpecializedActorTaskFamilyTable& families)
      : effects_(effects), scheduler_(scheduler), families_(families) {}
  std::expected<std::uint8_t, std::string> run(entity::EntityManager& store, world_fx::WorldFx& fx,
                                               std::uint32_t entity_id,
                                               const MainBaseAbortRequestContext& context) override;

 private:
  MainBaseAbortWorldEffects& effects_;
  sched::SpecializedActorTaskScheduler& scheduler_;
  const sched::SpecializedActorTaskFamilyTable& families_;
};

struct CampaignAbortInputs {
  std::uint64_t transaction_id = 0;
  std::optional<MainBaseAbortActorLease>& terminal_origin;
  MainBaseAbortControllerWords& controller;
  entity::EntityManager& store;
  resource_cache::ResourceCache& cache;
  static_damage::StaticDamageScheduler& static_damage;
  world_fx::WorldFx& fx;
  sched::SpecializedActorTaskScheduler& scheduler;
  MainBaseAbortRequestContext context{};
  const sched::SpecializedActorTaskFamilyTable& families = sched::shipped_family_table();
  // The player's hull, which the blasts reach; kept as it was unless the
  // abort commits. None: there is no craft, and a power-up's death refuses.
  player_hit::PlayerHullState* hull = nullptr;
};

std::expected<MainBaseAbortProductionReport, MainBaseAbortProductionFailure> execute_campaign_abort(
    const CampaignAbortInputs& in);

// How many visits the sweep of `store` may make: its live actors and the
// successors their deaths may leave.
std::uint64_t main_base_abort_visit_limit(const entity::EntityManager& store);

// Reports a refused actor action to the machine; a machine that refuses the
// report replaces the diagnostic with its refusal.
MainBaseAbortProductionDiagnostic block_actor_action(MainBaseAbortMachine& machine, const MainBaseAbortReceipt& receipt,
                                                     main_base_abort::MainBaseAbortBlockReason reason,
                                                     MainBaseAbortProductionDiagnostic diagnostic);

// The full-frame action, the only one acceptable now.
std::expected<main_base_abort::MainBaseAbortPoll, MainBaseAbortProductionDiagnostic> poll_action(
    MainBaseAbortMachine& machine);

// --- the bounded fallback ------------------------------------------------------

struct ArmedFactory {
  std::uint16_t death_sound_tag = 0;  // odd: present
  std::uint16_t death_sound = 0;
  std::uint32_t entity_id = 0;
  std::array<std::uint16_t, 3> position{};  // raw x, y, z
  friend constexpr bool operator==(const ArmedFactory&, const ArmedFactory&) = default;
};

struct BoundedFallbackReport {
  std::optional<MainBaseAbortTerrainReport> terrain{};  // none: darkness unavailable or already applied
  std::vector<ArmedFactory> armed{};
  std::optional<MainBaseAbortFrameRequest> controller_refusal{};  // the request that could not be submitted
  MainBaseAbortFrameRequest request{};
};

// What the first release did at the Main Base's terminal moment, without the
// transaction's checks: the working factories armed at 10,000,000 health
// with their death sounds, the terrain darkened once, and the controller's
// request queued when `lease` is the controller's current generation.
BoundedFallbackReport apply_bounded_world_fallback(entity::EntityManager& store, resource_cache::ResourceCache& cache,
                                                   world_fx::WorldFx& fx, MainBaseAbortControllerWords& controller,
                                                   std::uint64_t lease, std::uint64_t current_generation);

}  // namespace qel_game::main_base_abort_production
