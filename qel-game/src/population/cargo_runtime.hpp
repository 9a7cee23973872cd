#pragma once

// The player's cargo beam: a collect control picks up the nearest collectable
// entity under the craft into its hold, a drop control sets down the cargo
// collected last, through a materialiser that delivers it to the ground. A
// press arms the entity store's beam timer; the beam step counts it down once
// per gameplay frame, with the level's terrain radar detached from the
// resource cache, and fires when it runs out.
//
// Moving an entity into or out of a carrier belongs to the cargo operations
// (CargoRelationCallbacks), which the beam only calls in order.

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qel_core/fatal.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/entity.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/player.hpp"
#include "qel_game/data/resource_cache.hpp"

namespace qel_game::entity {

namespace beam_outcome {
struct Collected {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Collected&, const Collected&) = default;
};
struct Dropped {  // a body a network peer owns, set down without a materialiser
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const Dropped&, const Dropped&) = default;
};
struct DropStarted {
  std::uint32_t cargo_id = 0;
  std::uint32_t proxy_id = 0;  // the materialiser that delivers it
  friend constexpr bool operator==(const DropStarted&, const DropStarted&) = default;
};
struct DropContextMissing {  // no terrain to drop onto
  friend constexpr bool operator==(const DropContextMissing&, const DropContextMissing&) = default;
};
struct DropConstructionUnavailable {
  friend constexpr bool operator==(const DropConstructionUnavailable&, const DropConstructionUnavailable&) = default;
};
struct ActorBehaviorUnavailable {
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const ActorBehaviorUnavailable&, const ActorBehaviorUnavailable&) = default;
};
struct NoTarget {
  friend constexpr bool operator==(const NoTarget&, const NoTarget&) = default;
};
struct EmptyCargo {
  friend constexpr bool operator==(const EmptyCargo&, const EmptyCargo&) = default;
};
struct CargoFull {
  friend constexpr bool operator==(const CargoFull&, const CargoFull&) = default;
};
}  // namespace beam_outcome

using BeamOutcome = std::variant<beam_outcome::Collected, beam_outcome::Dropped, beam_outcome::DropStarted,
                                 beam_outcome::DropContextMissing, beam_outcome::DropConstructionUnavailable,
                                 beam_outcome::ActorBehaviorUnavailable, beam_outcome::NoTarget,
                                 beam_outcome::EmptyCargo, beam_outcome::CargoFull>;

// The variant's name with its fields: "DropStarted { cargo_id: 7, proxy_id: 9 }".
std::string to_string(const BeamOutcome& outcome);

}  // namespace qel_game::entity

namespace qel_game::entity::cargo_runtime {

using qel_formats::terrain::TerrainGrid;
using resource_cache::DetachedRadarCoverage;
using resource_cache::ResourceCache;

// A cargo whose behaviour blocked an operation; the main loop prints it as
// "Cargo behavior <id> blocked: <text>".
struct CargoNotice {
  std::uint32_t entity_id = 0;
  std::string text{};
  friend bool operator==(const CargoNotice&, const CargoNotice&) = default;
};

struct PlayerCargoFrameOutcome {
  std::vector<CargoNotice> notices{};
  std::optional<BeamOutcome> outcome{};  // none while the timer is idle or still counting
};

struct PlayerCargoAttachmentError {
  enum Kind : std::uint8_t {
    PlayerUnavailable = 0,
    ChildUnavailable = 1,
    SlotsUnavailable = 2,
    CargoFull = 3,
    Unsupported = 4,
    AllocationUnavailable = 5,
    PendingCallback = 6,
    Callback = 7,
  };
  Kind kind = PlayerUnavailable;
  std::uint32_t entity_type = 0;  // Unsupported
  std::string reason{};           // Callback
  bool prefix_committed = false;  // Callback
};

// A published materialiser: its id, the publication's tag and the allocation
// (the store's lease word above the id).
struct MaterialiserRecord {
  std::uint32_t entity_id = 0;
  std::uint64_t tag = 0;
  std::uint64_t allocation = 0;
  friend constexpr bool operator==(const MaterialiserRecord&, const MaterialiserRecord&) = default;
};

// What the cargo operations of one beam step work with besides the store.
struct CargoCallbackScope {
  const TerrainGrid* terrain = nullptr;  // the newest terrain, if any layer has one
  const ResourceCache& cache;
  DetachedRadarCoverage& radar;
  std::uint32_t tick = 0;
};

// The cargo operations, bound statically: the live world's implementation
// holds the actor-task scheduler, the world effects and the frame record it was
// made with, and collects notices while it works.
template <class C>
concept CargoRelationCallbacks = requires(C& c, EntityManager& m, std::uint32_t id, std::uint64_t point,
                                          const TerrainGrid& terrain, typename C::ReleasePlan release,
                                          const typename C::AttachPlan& attach) {
  { c.attach_to_player(m, id) } -> std::same_as<std::expected<void, PlayerCargoAttachmentError>>;
  { c.spawn_materialiser(m, id, point, terrain) } -> std::same_as<std::optional<MaterialiserRecord>>;
  { c.prepare_release(m, id, id, point) } -> std::same_as<std::optional<typename C::ReleasePlan>>;
  c.commit_release(m, std::move(release));
  { c.prepare_attach(m, id, id) } -> std::same_as<std::optional<typename C::AttachPlan>>;
  c.commit_attach(m, attach);
  { c.take_notices() } -> std::same_as<std::vector<CargoNotice>>;
  c.note(id, std::string{});
};

// The beam's basis: columns the craft's lateral, up and forward axes in world
// coordinates, stored row by row.
using BeamBasis = std::array<std::array<float, 3>, 3>;

// From the craft's published basis, else from its heading and the craft's
// pitch and roll.
BeamBasis beam_basis(const Entity& player, const player::PlayerCraft& craft);

// Where a drop lands: under the craft, offset against its up axis; a craft
// flying low steps on along its forward axis. x in bits 0-15, the terrain
// height in bits 16-31, z in bits 32-47.
std::uint64_t cargo_drop_target_raw(const std::array<float, 3>& position, const BeamBasis& basis,
                                    const TerrainGrid& terrain);

enum class BeamTimerStep : std::uint8_t { Idle, Counting, Collect, Drop };

// Counts the beam timer down by the frame's milliseconds. Without the
// `beam_commands` fix a timer that reaches exactly 0 ends without a beam, as it
// did in the first release.
BeamTimerStep count_down_beam_timer(std::int8_t& timer_ms, std::uint32_t frame_micros, bool beam_commands);

// The collectable entity nearest below the craft, or the outcome that stops
// the pick-up first.
std::expected<std::uint32_t, BeamOutcome> collect_target(const EntityManager& manager);
BeamOutcome collect_outcome(std::uint32_t target, const std::expected<void, PlayerCargoAttachmentError>& attached);

// A drop that goes through a materialiser: which cargo, and where.
struct MaterialiserDrop {
  std::uint32_t player_id = 0;
  std::uint32_t cargo_id = 0;
  std::uint64_t drop_point_raw = 0;
};
// Checks the hold (dropping stale tops), and sets a network body down at
// once; what remains for a materialiser, or the drop's outcome.
std::expected<MaterialiserDrop, BeamOutcome> prepare_drop(EntityManager& manager, const TerrainGrid* terrain,
                                                          const BeamBasis& basis);
// Removes the top of the player's hold; the player and its hold must still be there.
void remove_hold_top(EntityManager& manager, std::uint32_t player_id);

// Delivery kinds (`MaterialiserLink::word`).
namespace delivery_kind {
inline constexpr std::uint32_t PLAYER_DROP = 0;
inline constexpr std::uint32_t BEAMED = 1;
inline constexpr std::uint32_t PEER_DROP = 2;
inline constexpr std::uint32_t TYPE17_OUTPUT = 3;
inline constexpr std::uint32_t FACTORY_OUTPUT = 4;
inline constexpr std::uint32_t HOLD_BACK = 5;  // ends the frame's releases
}  // namespace delivery_kind

// The materialiser holds the cargo alone, and the cargo hangs from it.
void hang_cargo_from_materialiser(EntityManager& manager, std::uint32_t cargo_id, std::uint32_t materialiser_id);

// After the cargo's attach: the materialiser takes the cargo's model and its
// place one raw unit above the drop point, and the delivery is recorded.
// Refuses (false, nothing changed) a cargo or materialiser that a delivery
// names already.
bool place_materialiser_link(EntityManager& manager, std::uint32_t cargo_id, const MaterialiserRecord& materialiser,
                             std::uint64_t drop_point_raw, std::uint32_t kind);

// Whether a delivery names the materialiser or the cargo already.
bool delivery_names(const EntityManager& manager, std::uint32_t materialiser_id, std::uint32_t cargo_id);

// Links a cargo whose attach to the materialiser is planned: the attach is
// committed and the delivery recorded. A cargo or materialiser already in a
// delivery is refused before anything changes (false), with a line in the
// callbacks' log.
template <CargoRelationCallbacks C>
bool link_cargo_to_materialiser(EntityManager& manager, C& callbacks, const typename C::AttachPlan& plan,
                                std::uint32_t cargo_id, const MaterialiserRecord& materialiser,
                                std::uint64_t drop_point_raw, std::uint32_t kind) {
  if (manager.find_entity(cargo_id) == nullptr) qel_core::fatal_stop("prepared cargo");
  if (delivery_names(manager, materialiser.entity_id, cargo_id)) {
    callbacks.note(cargo_id, "materialiser delivery already linked");
    return false;
  }
  hang_cargo_from_materialiser(manager, cargo_id, materialiser.entity_id);
  callbacks.commit_attach(manager, plan);
  if (!place_materialiser_link(manager, cargo_id, materialiser, drop_point_raw, kind)) {
    qel_core::fatal_stop("the delivery checked above stays unlinked");
  }
  return true;
}

// What the pose of a delivery asks for.
enum class PoseAnswer : std::uint8_t { Nothing = 0, Empty = 1, Unqualified = 2, Pose = 3, Unavailable = 4 };
struct PosePlan {
  PoseAnswer answer = PoseAnswer::Nothing;
  std::size_t cargo_index = 0;  // with `Pose`: where the cargo stands in the store
  friend constexpr bool operator==(const PosePlan&, const PosePlan&) = default;
};
PosePlan type93_sub_j_pose_plan(const EntityManager& manager, const MaterialiserLink& delivery);

// One delivery's part of the pass before its release: the timer, the effect
// phase and the ground; a release is due when it answers true.
struct DeliveryRelease {
  std::uint32_t materialiser_id = 0;
  std::uint32_t cargo_id = 0;
  std::uint64_t position_raw = 0;  // the materialiser's, packed
  std::uint32_t kind = 0;
  std::uint32_t behavior_flags = 0;
};
inline constexpr std::uint32_t DELIVERY_MICROS = 500000;
inline constexpr std::uint32_t EFFECT_MICROS = 100000;
inline constexpr std::uint32_t MAX_DELIVERY_STEP = 125000;

// The flags a type-17 output is set down with, from its old state words and
// the delivery's behaviour flags.
RetailStateWord restored_output_flags(const RetailStateWord& old, std::uint32_t behavior_flags);

// The pass over the deliveries before the releases: for each, in order, the
// timer moves on by the step, the effect phase follows the materialiser's
// moves, and the materialiser rests on the ground with its cargo until the
// timer passes half a second. Returns the releases due, the finished
// materialisers and the (materialiser, cargo) pairs whose materialiser is gone.
struct DeliveryScan {
  std::vector<DeliveryRelease> releases;
  std::vector<std::uint32_t> finished;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> vanished;
  std::vector<std::pair<std::uint32_t, std::string>> blocked;
};
DeliveryScan scan_deliveries(EntityManager& manager, const TerrainGrid& terrain, std::uint32_t frame_micros);
// Empties the materialiser's attachment list; one without a list is a fault.
void empty_materialiser(EntityManager& manager, std::uint32_t materialiser_id);
// Sets a type-17 output down directly (delivery kind 3).
void restore_output_directly(EntityManager& manager, const DeliveryRelease& release);
// Removes the finished materialisers and the cargo of vanished ones, and
// their deliveries.
void finish_deliveries(EntityManager& manager, const DeliveryScan& scan);

// The release placement at a packed raw point: mode 1, the point above bit 16.
constexpr std::uint64_t placement_at(std::uint64_t point_raw) { return 1 | (point_raw & 0xFFFF'FFFF'FFFFull) << 16; }

// The materialiser pass of a gameplay frame: poses every delivery and
// releases what is due through the cargo operations. A release they refuse
// waits for a later frame.
template <CargoRelationCallbacks C>
void update_late_tail_materialisers(EntityManager& manager, C& callbacks, const TerrainGrid& terrain,
                                    std::uint32_t frame_micros) {
  DeliveryScan scan = scan_deliveries(manager, terrain, frame_micros);
  for (auto& [id, text] : scan.blocked) callbacks.note(id, std::move(text));
  for (const DeliveryRelease& r : scan.releases) {
    if (r.kind == delivery_kind::HOLD_BACK) break;
    if (r.kind == delivery_kind::TYPE17_OUTPUT) {
      empty_materialiser(manager, r.materialiser_id);
      restore_output_directly(manager, r);
    } else if (r.kind <= delivery_kind::FACTORY_OUTPUT) {
      std::optional<typename C::ReleasePlan> plan =
          callbacks.prepare_release(manager, r.cargo_id, r.materialiser_id, placement_at(r.position_raw));
      if (!plan) continue;
      empty_materialiser(manager, r.materialiser_id);
      callbacks.commit_release(manager, std::move(*plan));
    } else {
      qel_core::fatal_stop("internal error: entered unreachable code: native cargo uses its prepared relation callback");
    }
    manager.cargo_events.push_back(CargoDeliveredEvent{
        .materialiser_id = r.materialiser_id, .cargo_id = r.cargo_id, .position = cargo_event_point(r.position_raw)});
    scan.finished.push_back(r.materialiser_id);
  }
  finish_deliveries(manager, scan);
}

struct BeamStepInput {
  const player::PlayerCraft& craft;
  std::uint32_t frame_micros = 0;
  bool beam_commands = false;  // the fix: the timer also runs out when the frame's time equals it
  std::uint32_t tick = 0;
};

template <CargoRelationCallbacks C>
BeamOutcome drop_through_materialiser(EntityManager& manager, C& callbacks, const TerrainGrid& terrain,
                                      const MaterialiserDrop& drop) {
  namespace out = beam_outcome;
  const std::uint32_t c = drop.cargo_id;
  const std::optional<MaterialiserRecord> materialiser =
      callbacks.spawn_materialiser(manager, c, drop.drop_point_raw, terrain);
  if (!materialiser) return out::DropConstructionUnavailable{};
  const std::uint32_t m = materialiser->entity_id;
  std::optional<typename C::ReleasePlan> release = callbacks.prepare_release(manager, c, drop.player_id, 0);
  if (!release) {
    manager.remove_live_entity_ids(std::span(&m, 1));
    return out::ActorBehaviorUnavailable{c};
  }
  remove_hold_top(manager, drop.player_id);
  callbacks.commit_release(manager, std::move(*release));
  const std::optional<typename C::AttachPlan> attach = callbacks.prepare_attach(manager, c, m);
  if (!attach) qel_core::fatal_stop("release publishes an authored style with a supported attach callback");
  if (!link_cargo_to_materialiser(manager, callbacks, *attach, c, *materialiser, drop.drop_point_raw,
                                  delivery_kind::PLAYER_DROP)) {
    qel_core::fatal_stop("a new materialiser has no delivery yet");
  }
  manager.cargo_events.push_back(
      CargoDropStartedEvent{.materialiser_id = m, .cargo_id = c, .drop_point = cargo_event_point(drop.drop_point_raw)});
  return out::DropStarted{c, m};
}

// One frame of the beam, with the radar detached: `make_callbacks(scope)`
// builds the frame's cargo operations.
template <class MakeCallbacks>
PlayerCargoFrameOutcome player_cargo_beam_step(const ResourceCache& cache, DetachedRadarCoverage& radar,
                                               EntityManager& manager, const BeamStepInput& input,
                                               MakeCallbacks&& make_callbacks) {
  const Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  const TerrainGrid* terrain = nullptr;
  BeamBasis basis{};
  if (player != nullptr) {
    if (const auto* layer = cache.newest_with_section(10); layer != nullptr && layer->level.terrain) {
      terrain = &*layer->level.terrain;
    }
    basis = beam_basis(*player, input.craft);
  }
  auto callbacks = make_callbacks(CargoCallbackScope{terrain, cache, radar, input.tick});
  static_assert(CargoRelationCallbacks<decltype(callbacks)>);

  PlayerCargoFrameOutcome result;
  switch (count_down_beam_timer(manager.beam_timer_ms, input.frame_micros, input.beam_commands)) {
    case BeamTimerStep::Idle:
    case BeamTimerStep::Counting:
      break;
    case BeamTimerStep::Collect: {
      const std::expected<std::uint32_t, BeamOutcome> target = collect_target(manager);
      result.outcome = target ? collect_outcome(*target, callbacks.attach_to_player(manager, *target)) : target.error();
      break;
    }
    case BeamTimerStep::Drop: {
      const std::expected<MaterialiserDrop, BeamOutcome> drop = prepare_drop(manager, terrain, basis);
      result.outcome = drop ? drop_through_materialiser(manager, callbacks, *terrain, *drop) : drop.error();
      break;
    }
  }
  result.notices = callbacks.take_notices();
  return result;
}

// The beam step as the main loop runs it once per gameplay frame: inside the
// cache's radar detach.
template <class MakeCallbacks>
PlayerCargoFrameOutcome run_player_cargo_beam(ResourceCache& cache, EntityManager& manager, const BeamStepInput& input,
                                              MakeCallbacks&& make_callbacks) {
  return cache.with_detached_terrain_radar([&](ResourceCache& detached, DetachedRadarCoverage& radar) {
    return player_cargo_beam_step(detached, radar, manager, input, make_callbacks);
  });
}

}  // namespace qel_game::entity::cargo_runtime
