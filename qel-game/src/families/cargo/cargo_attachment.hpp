#pragma once

// The live world's cargo operations, attach half: planning the attachment of
// a cargo entity to a carrier for every kind of cargo the world knows,
// appending a cargo to the player craft's hold, and the pick-up's effects.
// One `LiveCargoCallbacks` serves one pass (a frame's beam step, a hold
// rebuild) and collects why an operation refused in its blocked log.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_game/actors/class0_actor/zezuvuv.hpp"
#include "qel_game/families/cleansing_vehicle/cargo.hpp"
#include "qel_game/families/class0_actor/cargo.hpp"
#include "qel_game/families/intro2_type8/cargo.hpp"
#include "qel_game/families/native_type123/cargo.hpp"
#include "qel_game/families/native_type86/cargo.hpp"
#include "qel_game/families/ordinary_type9/go_to_job.hpp"
#include "qel_game/families/ordinary_type9/intro2_type9.hpp"
#include "qel_game/families/ordinary_type9/ordinary_type9_cargo.hpp"
#include "qel_game/families/portable_radar/cargo.hpp"
#include "qel_game/population/cargo_runtime.hpp"
#include "qel_game/presentation/gameplay_notifications.hpp"
#include "qel_game/scheduler/family_table.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::entity::cargo_attachment {

using cargo_runtime::PlayerCargoAttachmentError;
using specialized_actor_task_production::SpecializedActorTaskFamilyTable;
using specialized_actor_task_production::SpecializedActorTaskScheduler;

// `CargoFull`, `Unsupported { entity_type: 5 }`,
// `Callback { reason: "…", prefix_committed: false }`.
std::string debug_text(const PlayerCargoAttachmentError& error);

namespace attach_plan {
struct Base {
  std::uint32_t cargo = 0;
  std::uint32_t parent = 0;
};
struct Cleansing : Base {
  cleansing_vehicle::cargo::AttachPlan plan;
};
struct Class0 : Base {};
struct PortableRadar : Base {
  portable_radar::cargo::PortableRadarAttachPlan plan;
};
struct Type8 : Base {
  intro2_type8::Type8AttachPlan plan;
};
struct Type9 : Base {
  ordinary_type9_cargo::Type9CargoAttachPlan plan;
  std::uint64_t lease = 0;  // the person's allocation
  std::uint32_t entity_id = 0;
};
// A type-123 person, and a four-choice person.
struct Type123 : Base {
  native_type86::cargo::Type86AttachPlan plan;
};
struct Type86 : Base {
  native_type86::cargo::Type86AttachPlan plan;
};
struct RelationOnly : Base {};
struct Blocked {};
}  // namespace attach_plan

using CargoAttachPlan =
    std::variant<attach_plan::Cleansing, attach_plan::Class0, attach_plan::PortableRadar, attach_plan::Type8,
                 attach_plan::Type9, attach_plan::Type123, attach_plan::Type86, attach_plan::RelationOnly,
                 attach_plan::Blocked>;

// The hold append of one cargo: where the cargo stood in the store, its id,
// the hold's configuration word and the lead byte of the slot it fills.
struct PlayerSubJAppend {
  std::size_t cargo_index = 0;
  std::uint32_t cargo = 0;
  std::uint64_t player_hold = 0;
  std::uint8_t row_lead_byte = 0;
};

// Appends the cargo to the player's hold (nothing when it is there already);
// the preflight has checked the player, its hold and a free slot.
void commit_player_sub_j_append(EntityManager& manager, const PlayerSubJAppend& append);

namespace release_plan {
struct Type9 {
  EntityTypeRuntimeMetadata metadata;  // type 9's, as the plan saw it
  std::vector<intro2_type9::Candidate> guard_candidates;
  std::vector<go_to_job::GoToJobCandidateEvidence> job_candidates;
  ordinary_type9_cargo::Type9CargoReleasePrepared prepared;
  std::uint64_t placement = 0;
  std::uint32_t person = 0;
};
struct RelationOnly {
  std::uint64_t placement = 0;
  std::uint32_t cargo = 0;
};
struct PortableRadar {
  portable_radar::cargo::PortableRadarReleasePlan plan;
  std::uint64_t placement = 0;
};
// A carried cleansing vehicle, set down where the placement says.
struct Cleansing {
  cleansing_vehicle::cargo::ReleasePlan plan;
  std::uint64_t placement = 0;
};
// A class-0 body a peer's craft set down, where it hangs.
struct Class0 {
  class0_actor::cargo::Class0ReleasePlan plan;
};
// A worker its carrier sets down with a fresh root where it lands; its owner
// stays in the scheduler.
struct Type8 {
  intro2_type8::Type8ReleasePlan plan;
  std::uint32_t worker = 0;
};
// A type-123 or four-choice person set down with a fresh root where it
// lands (an exploding one still exploding); its owner is registered anew.
struct Type123 {
  native_type86::cargo::Type86ReleasePlan plan;
  std::uint32_t person = 0;
};
struct Type86 {
  native_type86::cargo::Type86ReleasePlan plan;
  std::uint32_t person = 0;
};
struct Blocked {};
}  // namespace release_plan

// The release of one cargo from its carrier, by the cargo's kind. A class-0
// body's release is not planned here: it is refused when prepared.
using CargoReleasePlan = std::variant<release_plan::Type9, release_plan::RelationOnly, release_plan::PortableRadar,
                                      release_plan::Class0, release_plan::Type8, release_plan::Type123,
                                      release_plan::Type86, release_plan::Cleansing, release_plan::Blocked>;

// The two lists a person's release is planned against: every live entity as
// the person's searches see it and as its job search sees it, in store order.
struct Type9ReleaseScans {
  std::vector<intro2_type9::Candidate> guard_candidates;
  std::vector<go_to_job::GoToJobCandidateEvidence> job_candidates;
};
Type9ReleaseScans type9_release_scans(const EntityManager& manager);

// Why a carried person's release cannot be planned: a plain reason, or its
// cargo operation's refusal.
using Type9ReleaseRefusal = std::variant<std::string_view, ordinary_type9_cargo::Type9CargoBlock>;

// Plans the release of a person its carried owner holds, at the placement
// (mode in bits 0-7, the raw point above bit 16), from the owner's task
// state and the store's scans; whoever the carrier is, it is not looked at.
// Changes nothing.
std::expected<release_plan::Type9, Type9ReleaseRefusal> plan_carried_type9_release(
    const EntityManager& manager, const SpecializedActorTaskScheduler& scheduler, std::uint32_t person,
    std::uint64_t placement);

// Hands a planned person to its carrier: its task leaves the scheduler, the
// hold append (when one is given) and the carried state follow, then the
// pick-up's cue, the person's carried task and its owner. A plan the world no
// longer matches stops the program.
void commit_type9_attach(EntityManager& manager, SpecializedActorTaskScheduler& scheduler, world_fx::WorldFx& world_fx,
                         const attach_plan::Type9& plan, const PlayerSubJAppend* append);

class LiveCargoCallbacks {
 public:
  using AttachPlan = CargoAttachPlan;
  using ReleasePlan = CargoReleasePlan;

  LiveCargoCallbacks(SpecializedActorTaskScheduler& scheduler, const SpecializedActorTaskFamilyTable& families,
                     world_fx::WorldFx& world_fx, gameplay_notifications::GameplayNotifications& notifications,
                     std::uint32_t notification_clock)
      : scheduler(scheduler), families(families), world_fx(world_fx), notifications(notifications),
        notification_clock(notification_clock) {}

  std::vector<std::pair<std::uint32_t, std::string>> blocked_log;
  SpecializedActorTaskScheduler& scheduler;
  const SpecializedActorTaskFamilyTable& families;  // the scheduler's families, for their boundaries
  world_fx::WorldFx& world_fx;
  gameplay_notifications::GameplayNotifications& notifications;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  resource_cache::DetachedRadarCoverage* radar_coverage = nullptr;
  bool terrain_radar = false;  // the level's terrain radar is detached for this pass
  std::uint32_t notification_clock = 0;

  // Plans the cargo's attachment to `parent`; its only write is the log.
  CargoAttachPlan plan_attach(const EntityManager& manager, std::uint32_t cargo, std::uint32_t parent);
  std::expected<void, PlayerCargoAttachmentError> attach_to_player(EntityManager& manager, std::uint32_t cargo);

  // The cargo operations' front the beam calls.
  std::optional<CargoAttachPlan> prepare_attach(EntityManager& manager, std::uint32_t cargo, std::uint32_t parent);
  void commit_attach(EntityManager& manager, const CargoAttachPlan& plan);
  // A materialiser at the drop point for the cargo, or none with the reason logged.
  std::optional<cargo_runtime::MaterialiserRecord> spawn_materialiser(EntityManager& manager, std::uint32_t cargo,
                                                                      std::uint64_t point_raw,
                                                                      const qel_formats::terrain::TerrainGrid& terrain);
  // Plans the cargo's release from `parent` at the placement (mode in bits
  // 0-7, the raw point above bit 16); its only write is the log.
  CargoReleasePlan plan_release(const EntityManager& manager, std::uint32_t cargo, std::uint32_t parent,
                                std::uint64_t placement);
  std::optional<CargoReleasePlan> prepare_release(EntityManager& manager, std::uint32_t cargo, std::uint32_t parent,
                                                  std::uint64_t placement);
  void commit_release(EntityManager& manager, CargoReleasePlan plan);
  std::vector<cargo_runtime::CargoNotice> take_notices();
  // Logs a line under the cargo.
  void note(std::uint32_t cargo, std::string text) { blocked_log.emplace_back(cargo, std::move(text)); }

  // The blocked family: logs the reason's debug text under the cargo.
  attach_plan::Blocked blocked(std::uint32_t cargo, std::string_view plain_reason);
  attach_plan::Blocked blocked(std::uint32_t cargo, ordinary_type9_cargo::Type9CargoBlock reason);
  attach_plan::Blocked blocked(std::uint32_t cargo, const portable_radar::PortableRadarError& reason);
  attach_plan::Blocked blocked(std::uint32_t cargo, const class0_actor::Class0ActorError& reason);
  attach_plan::Blocked blocked(std::uint32_t cargo, const native_type86::Type86Block& reason);
  attach_plan::Blocked blocked(std::uint32_t cargo, const cleansing_vehicle::CleansingVehicleError& reason);

 private:
  std::expected<void, PlayerCargoAttachmentError> attach_class0_to_player(EntityManager& manager,
                                                                          std::uint32_t cargo);
  void commit_planned(EntityManager& manager, const CargoAttachPlan& plan, const PlayerSubJAppend* append);
  void post_attach_effects(EntityManager& manager, std::uint32_t cargo);
};
static_assert(cargo_runtime::CargoRelationCallbacks<LiveCargoCallbacks>);

// What the hold's rebuild lends the player attach for one cargo.
struct PlayerCargoContext {
  SpecializedActorTaskScheduler& scheduler;
  const SpecializedActorTaskFamilyTable& families;
  world_fx::WorldFx& world_fx;
  gameplay_notifications::GameplayNotifications& notifications;
  std::uint32_t notification_clock = 0;
};

// Puts a rebuilt or newly born cargo into the player's hold: the people,
// workers, cleansing vehicles, radars, turrets and type-123 persons the beam
// could collect, and the class-0 bodies (types 68 and 74) the store runs, go
// through the player attach in a pass of their own, without terrain or radar
// coverage, whose log is dropped; anything else is `Unsupported`.
std::expected<void, PlayerCargoAttachmentError> attach_player_cargo(EntityManager& manager, std::uint32_t cargo,
                                                                    const PlayerCargoContext& context);

// The blocked log as one text, in its debug form: each (id, "reason") pair in
// order, the reasons quoted.
std::string blocked_log_text(const std::vector<std::pair<std::uint32_t, std::string>>& log);

}  // namespace qel_game::entity::cargo_attachment
