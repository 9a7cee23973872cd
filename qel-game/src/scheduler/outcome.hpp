#pragma once

// What a family's tick reports about its actor, and the per-frame outcome
// that carries it: one variant per family (named like the family), led by the
// outcome of an owner that stayed parked behind a contact prefix.
//
// Every family result names the entity it is about and has a `Dropped`
// variant for it. A family's result type is `FamilyResult<F>`; a family whose
// own result type is not written yet reports the common shape below. A result
// type R offers `static R dropped(std::uint32_t entity_id)`,
// `std::uint32_t family_result_entity_id(const R&)` and
// `std::string debug_text(const R&)` (both found by argument-dependent lookup).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qel_core/debug_form.hpp"
#include "qel_game/scheduler/family.hpp"
#include "qel_game/scheduler/native_weapon_outcome.hpp"

namespace qel_game::specialized_actor_task_production {

// The result shape many families share: waiting, advanced, blocked (with the
// family's block value and whether the world was already changed this frame),
// pending, or dropped.
struct CommonFamilyOutcome {
  enum class Kind : std::uint8_t { Waiting, Advanced, Blocked, Pending, Dropped };

  Kind kind = Kind::Waiting;
  std::uint32_t entity_id = 0;
  qel_core::DebugVerbatim reason;  // Blocked: the block value in its debug form
  bool prefix_committed = false;   // Blocked

  static CommonFamilyOutcome waiting(std::uint32_t id) { return {Kind::Waiting, id, {}, false}; }
  static CommonFamilyOutcome advanced(std::uint32_t id) { return {Kind::Advanced, id, {}, false}; }
  static CommonFamilyOutcome pending(std::uint32_t id) { return {Kind::Pending, id, {}, false}; }
  static CommonFamilyOutcome dropped(std::uint32_t id) { return {Kind::Dropped, id, {}, false}; }
  static CommonFamilyOutcome blocked(std::uint32_t id, std::string reason, bool prefix_committed) {
    return {Kind::Blocked, id, {std::move(reason)}, prefix_committed};
  }

  friend bool operator==(const CommonFamilyOutcome&, const CommonFamilyOutcome&) = default;
};
inline std::uint32_t family_result_entity_id(const CommonFamilyOutcome& outcome) { return outcome.entity_id; }
std::string debug_text(const CommonFamilyOutcome& outcome);

// The result type of family F's tick. A family with its own result type
// specialises this beside its owner record.
template <SpecializedActorTaskFamily F>
struct FamilyResultOf {
  using type = CommonFamilyOutcome;
};
template <SpecializedActorTaskFamily F>
using FamilyResult = typename FamilyResultOf<F>::type;

// A meteor's tick, and its death when one ran. The entity is the one the
// tick's result names.
struct Intro2MeteorProductionOutcome {
  CommonFamilyOutcome outcome;
  std::optional<CommonFamilyOutcome> death;

  static Intro2MeteorProductionOutcome dropped(std::uint32_t id) { return {CommonFamilyOutcome::dropped(id), {}}; }
  friend bool operator==(const Intro2MeteorProductionOutcome&, const Intro2MeteorProductionOutcome&) = default;
};
inline std::uint32_t family_result_entity_id(const Intro2MeteorProductionOutcome& result) {
  return result.outcome.entity_id;
}
// `Intro2Meteor { outcome: ..., death: None }` is written by the outcome's own debug form.
std::string debug_text(const Intro2MeteorProductionOutcome& result);

template <>
struct FamilyResultOf<SpecializedActorTaskFamily::Intro2Meteor> {
  using type = Intro2MeteorProductionOutcome;
};
template <>
struct FamilyResultOf<SpecializedActorTaskFamily::NativeWeapon> {
  using type = NativeWeaponProductionOutcome;
};

// A parked owner the pass kept without ticking it.
struct NativeContactPrefixBlocked {
  std::uint32_t entity_id = 0;
  SpecializedActorTaskFamily family = SpecializedActorTaskFamily::OrdinaryType9Carried;
  friend bool operator==(const NativeContactPrefixBlocked&, const NativeContactPrefixBlocked&) = default;
};

// The outcome's variants follow the family order, except that `Intro2Meteor`
// stands after `Intro2Type17`.
constexpr std::size_t outcome_variant_of(SpecializedActorTaskFamily family) {
  const std::size_t f = family_index(family);
  if (f <= 18) return f + 1;
  if (f == family_index(SpecializedActorTaskFamily::Intro2Meteor)) return 54;
  if (f <= 53) return f;
  return f + 1;
}
constexpr SpecializedActorTaskFamily family_of_outcome_variant(std::size_t variant) {  // 1 to 56
  if (variant <= 19) return static_cast<SpecializedActorTaskFamily>(variant - 1);
  if (variant <= 53) return static_cast<SpecializedActorTaskFamily>(variant);
  if (variant == 54) return SpecializedActorTaskFamily::Intro2Meteor;
  return static_cast<SpecializedActorTaskFamily>(variant - 1);
}

namespace outcome_detail {
template <class Indices>
struct Storage;
template <std::size_t... K>
struct Storage<std::index_sequence<K...>> {
  using type = std::variant<NativeContactPrefixBlocked, FamilyResult<family_of_outcome_variant(K + 1)>...>;
};
}  // namespace outcome_detail

// An actor that stopped in its own tick: `Playing entity <id> stopped in its own tick: <text>`.
struct StoppedActor {
  std::uint32_t entity_id = 0;
  std::string text;
  friend bool operator==(const StoppedActor&, const StoppedActor&) = default;
};

// Whether family F's blocks stop the actor in its tick.
constexpr bool family_reports_stopped_actor(SpecializedActorTaskFamily family) {
  using enum SpecializedActorTaskFamily;
  switch (family) {
    case NativeType76Family:
    case NativeType30:
    case NativeType40:
    case NativeType56:
    case NativeType38Family:
    case NativeType12Family:
    case NativeType31Family:
    case Intro2Type66:
    case PortableRadar:
    case Intro2Type57:
      return true;
    default:
      return false;
  }
}

class SpecializedActorTaskProductionOutcome {
 public:
  using Storage = outcome_detail::Storage<std::make_index_sequence<SPECIALIZED_ACTOR_TASK_FAMILY_COUNT>>::type;

  // Takes over the result it is handed; a caller that keeps its own hands over a copy.
  template <SpecializedActorTaskFamily F>
  static SpecializedActorTaskProductionOutcome make(FamilyResult<F>&& result) {
    return SpecializedActorTaskProductionOutcome(std::in_place_index<outcome_variant_of(F)>, std::move(result));
  }
  static SpecializedActorTaskProductionOutcome native_contact_prefix_blocked(std::uint32_t entity_id,
                                                                             SpecializedActorTaskFamily family) {
    return SpecializedActorTaskProductionOutcome(std::in_place_index<0>, NativeContactPrefixBlocked{entity_id, family});
  }
  // The family's `Dropped` result for an owner the pass drops.
  static SpecializedActorTaskProductionOutcome dropped(SpecializedActorTaskFamily family, std::uint32_t entity_id);
  // The family's waiting result, for an owner whose family cannot tick yet.
  static SpecializedActorTaskProductionOutcome waiting(SpecializedActorTaskFamily family, std::uint32_t entity_id);

  // The parked family for a prefix outcome, else the family the variant is named after.
  SpecializedActorTaskFamily family() const;
  std::uint32_t entity_id() const;
  // Present only when the actor stopped inside its own tick: a blocked tick
  // of the families whose blocks stop the actor (ground families 76, 30, 40,
  // 56, 38, 12 and 31, type 66, the portable radar, type 57), with the
  // result's entity id and the block's debug form.
  std::optional<StoppedActor> stopped_actor() const;

  const NativeContactPrefixBlocked* prefix_blocked() const { return std::get_if<0>(&storage_); }
  template <SpecializedActorTaskFamily F>
  const FamilyResult<F>* get_if() const {
    return std::get_if<outcome_variant_of(F)>(&storage_);
  }
  const Storage& storage() const { return storage_; }

  friend bool operator==(const SpecializedActorTaskProductionOutcome&,
                         const SpecializedActorTaskProductionOutcome&) = default;

 private:
  explicit SpecializedActorTaskProductionOutcome(Storage storage) : storage_(std::move(storage)) {}
  // Every tick makes an outcome: building it in place spares a move of the whole union.
  template <std::size_t I, class Result>
  SpecializedActorTaskProductionOutcome(std::in_place_index_t<I> index, Result&& result)
      : storage_(index, std::forward<Result>(result)) {}

  Storage storage_;
};

// `NativeType30(Blocked { entity_id: 7, reason: ..., prefix_committed: false })`,
// `NativeContactPrefixBlocked { entity_id: 7, family: NativeType38Family }`.
std::string debug_text(const NativeContactPrefixBlocked& outcome);
std::string debug_text(const SpecializedActorTaskProductionOutcome& outcome);

// Why a pass could not walk the entities at all.
enum class SpecializedActorTaskProductionBlock : std::uint8_t {
  CurrentLevelTerrainUnavailable,           // no current level, or it has no terrain
  CurrentLevelCollisionContextUnavailable,  // the terrain is there, its collision context is not
};
std::string_view debug_name(SpecializedActorTaskProductionBlock block);

// The closing scene's camera move a class-0 actor asked for; the class-0
// family gives it its fields.
struct ClosingSceneMove {
  std::uint64_t word = 0;
  friend constexpr bool operator==(const ClosingSceneMove&, const ClosingSceneMove&) = default;
};

// What one per-frame pass hands back to the main loop: an outcome for every
// owner it took up, the world signals its ticks raised (flags ORed and
// counters added over the pass, the last closing-scene move kept), or the
// reason it did not walk.
struct SpecializedActorTaskProductionPass {
  std::optional<ClosingSceneMove> closing_scene_move;
  std::vector<SpecializedActorTaskProductionOutcome> outcomes;
  std::vector<std::uint64_t> explosion_bundles;  // in walk order
  std::uint64_t particles_spawned = 0;
  std::uint64_t particles_not_spawned = 0;
  bool sea_level_changed = false;
  bool full_frame_sprite_requested = false;
  bool terrain_changed = false;
  bool class0_signal = false;
  bool class0_full_frame_sprite_requested = false;
  std::optional<SpecializedActorTaskProductionBlock> block;  // only when the walk did not run

  // A pass that did not walk: nothing but the block.
  static SpecializedActorTaskProductionPass blocked(SpecializedActorTaskProductionBlock reason) {
    SpecializedActorTaskProductionPass pass;
    pass.block = reason;
    return pass;
  }
  friend bool operator==(const SpecializedActorTaskProductionPass&,
                         const SpecializedActorTaskProductionPass&) = default;
};

}  // namespace qel_game::specialized_actor_task_production
