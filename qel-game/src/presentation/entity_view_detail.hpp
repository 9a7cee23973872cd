#pragma once

// Which actors are in view and which are near enough for full detail. The
// world pass decides it while drawing, from the camera and the view box, and
// the next simulation frame reads the two status bits it leaves (in view,
// detailed) to choose between detailed and cheap updates. The main loop hands
// the simulation the same view box.
//
// The refresh reaches the actor-task scheduler only through a narrow view of
// its owners (ViewDetailOwnerView): the owners' families tell apart whose
// actors they drive and hold, and a few answers need the family's own code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/scheduler/family.hpp"

namespace qel_game::entity {
class EntityManager;
struct Entity;
}  // namespace qel_game::entity

namespace qel_game::entity_view_detail {

using entity_collision_state::RetailStateWord;
using specialized_actor_task_production::SpecializedActorTaskFamily;

// The widest and deepest view box, in cells (world units).
inline constexpr std::uint32_t MAX_VIEW_WIDTH = 52;
inline constexpr std::uint32_t MAX_VIEW_DEPTH = 30;

// Beyond the inner box the outer box reaches this much further, raw.
inline constexpr std::int32_t OUTER_MARGIN = 768;

// Classification results: in view and detailed, or in view only.
inline constexpr std::uint32_t IN_VIEW_AND_DETAILED = 0x6000000;
inline constexpr std::uint32_t IN_VIEW_ONLY = 0x2000000;

struct ViewSize {
  std::uint32_t width = MAX_VIEW_WIDTH;
  std::uint32_t depth = MAX_VIEW_DEPTH;
  friend constexpr bool operator==(const ViewSize&, const ViewSize&) = default;
};

// The frame's view size in cells: the prepared terrain frame's, taken as it
// is; else from the level's view distance d (width 8d / 5 rounded down to an
// even number, depth d, capped at 52 and 30); else 52 × 30.
ViewSize view_size(std::optional<ViewSize> terrain_frames, std::optional<std::uint32_t> level_view_distance);

// How far the view tilts, as the world pass weighs heights: sin(pitch) ×
// cos(yaw), with the sign of cos(pitch); sin(pitch) alone looking straight up
// or down.
float pitch_factor(float yaw, float pitch);

// The view box handed to the simulation and used by the world pass.
struct RetailViewDetailContext {
  std::int32_t camera_x = 0;  // raw
  std::int32_t camera_y = 0;
  std::int32_t camera_z = 0;
  std::int32_t pitch_factor_q31 = 0;
  std::int32_t half_width = 0;  // cells, at most 26
  std::int32_t depth = 0;       // cells, at most 30

  static RetailViewDetailContext from_world(const std::array<float, 3>& camera, float pitch_factor, std::uint32_t width,
                                            std::uint32_t depth);

  // The pitch factor in Q16, as the classification multiplies with it.
  std::int32_t pitch_factor_q16() const;

  // IN_VIEW_AND_DETAILED, IN_VIEW_ONLY or 0 for an actor at `position` (world
  // units). The box is wrapped round the camera; there is no near limit.
  std::uint32_t classify(const std::array<float, 3>& position) const;

  friend constexpr bool operator==(const RetailViewDetailContext&, const RetailViewDetailContext&) = default;
};

// Writes a classification into an actor's status: only an actor with the
// view-detail bit in both of its words takes part, and its two bits become
// known.
void apply_view_detail(entity::Entity& entity, std::uint32_t classification);

// One scheduler owner as the refresh reads it.
struct ViewDetailOwner {
  // A delivered person's owner is wrapped: `family` is then the inner owner's.
  SpecializedActorTaskFamily family = SpecializedActorTaskFamily::OrdinaryType9Carried;
  bool delivered_contact_wrapper = false;
  // An owner parked behind a contact prefix.
  bool parked_contact_prefix = false;
  std::optional<std::uint32_t> entity_id;  // the entity it drives
  // The entity the owner holds: a search-attack gunner's target it has not
  // let go of, or the held id of the holding families while their holding
  // flag is set.
  std::optional<std::uint32_t> held_entity;
  friend constexpr bool operator==(const ViewDetailOwner&, const ViewDetailOwner&) = default;
};

// The published copy a person's root task keeps of its actor's status words.
struct Type9PublishedViewWords {
  std::uint32_t runtime_kind = 0;
  RetailStateWord words;
  friend constexpr bool operator==(const Type9PublishedViewWords&, const Type9PublishedViewWords&) = default;
};

// The scheduler's owners, in their order, as the refresh reads them.
class ViewDetailOwnerView {
 public:
  virtual ~ViewDetailOwnerView() = default;

  virtual std::size_t owner_count() const = 0;
  virtual ViewDetailOwner owner(std::size_t index) const = 0;

  // A class-0 owner re-adopted from its entity (the store's first with the
  // owner's id) equals the owner exactly.
  virtual bool class0_readopts_exactly(std::size_t index, const entity::EntityManager& store,
                                       const entity::Entity& entity) const = 0;
  // A meteor owner adopted from its entity's published state reproduces the
  // owner's entity id and lease.
  virtual bool intro2_meteor_adopts(std::size_t index, const entity::Entity& entity) const = 0;
  // A fish or cleansing-vehicle owner has completed its mutation boundary.
  virtual bool completed_mutation_boundary(std::size_t index, const entity::EntityManager& store) const = 0;
  // The lease a people's owner gives: the completed visit lease of a selected
  // root task, or the lease stored in the (inner) owner. `driven` is the
  // store's first entity with the owner's entity id, or null.
  virtual std::optional<std::uint64_t> type9_lease(std::size_t index, const entity::Entity* driven) const = 0;
  // The root task's current runtime kind and its copy of the actor's status
  // words; none without a current runtime.
  virtual std::optional<Type9PublishedViewWords> type9_published_view_words(std::size_t index) const = 0;
  // Copies the root task's runtime with `words` as its copy of the status
  // words and authenticates the copy as a publication; when it authenticates
  // the copy replaces the runtime and the answer is true, else nothing changes.
  virtual bool republish_type9_view_words(std::size_t index, const RetailStateWord& words) = 0;
  // A native ground task of the entity has a pending contact prefix.
  virtual bool native_ground_has_pending_prefix(std::uint32_t entity_id) const = 0;
};

// Whether a root task of `family` in runtime `kind` keeps the published copy.
bool publication_admitted(SpecializedActorTaskFamily family, std::uint32_t runtime_kind);

// The stop when a published copy and its actor disagree.
inline constexpr const char* PUBLICATION_STOP = "presented view detail preserves the admitted Type-9 publication";

// The world pass's refresh: every actor's was-in-view byte, then the actors the
// scheduler's families vouch for, then every other live actor that no owner
// drives or holds.
void refresh_presented_view_detail(entity::EntityManager& store, ViewDetailOwnerView& owners,
                                   const RetailViewDetailContext& context);

}  // namespace qel_game::entity_view_detail
