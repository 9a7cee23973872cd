#pragma once

// An explosion's damage to what stands around it. The static pass scans the
// terrain object cells within the outer radius (a square of 256-raw steps
// around the centre, wrapping at the landscape's edge), works out what part
// of the packet reaches each object by its distance and hands the object to
// the static-damage decision. The opening scene's combined pass runs the
// static pass and then visits every live actor in store order.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_game/hits/radial_damage.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/static_damage_live.hpp"

namespace qel_game::resource_cache {
class ResourceCache;
}
namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::entity {
class EntityManager;
}
namespace qel_game::native_checked_damage {
struct PublishedDeath;
struct DeathBlock;
}

namespace qel_game::specialized_actor_task_production::playing_radial {
struct Intro2RadialTerminalCall;
}

namespace qel_game::intro2_radial {

class Intro2RadialTaskCustody;
class Intro2RadialCallbacks;
}  // namespace qel_game::intro2_radial
namespace qel_game::class49_death {
class ExplosionSourceFamilies;
}
namespace qel_game::class49_terminal {
class Class49DeathServices;
}

namespace qel_game::intro2_radial {

using static_damage_live::CurrentStaticDamageLookupError;

// The offsets the static pass probes along each axis around the centre:
// −R, −R + 256, … while within R (a negative R probes nothing).
template <class Visit>
void for_each_static_scan_offset(std::int32_t outer_radius_raw, Visit&& visit) {
  for (std::int32_t d = -outer_radius_raw; d <= outer_radius_raw; d += 256) visit(d);
}

// One object the static pass reaches: the object and the part of the packet
// its distance lets through.
struct StaticRadialCandidate {
  static_damage::StaticDamageTarget target;
  damage::DamagePacket packet;
};
using StaticRadialPlan = std::vector<StaticRadialCandidate>;

// The static pass planned without changing anything: the objects it reaches
// in scan order, or the first lookup failure in scan order.
std::expected<StaticRadialPlan, CurrentStaticDamageLookupError> plan_static_radial_damage(
    const resource_cache::ResourceCache& cache, std::uint64_t centre_raw,
    const radial_damage::RadialDamageTemplate& parameters);

// The two words a dying hive's surface burst takes from the resource data:
// the extent of global model `model` (the high half of its plane word; none
// without the model), and the sea level of the newest layer with a terrain
// (its water word shifted right by 8; none without one, or at −4096 and below).
std::optional<std::int32_t> hive_dying_burst_model_extent_raw(const resource_cache::ResourceCache& cache,
                                                             std::uint64_t model);
std::optional<std::int32_t> hive_dying_burst_sea_level_raw(const resource_cache::ResourceCache& cache);

// The planned objects damaged in order, one outcome each; a failed immediate
// burn stops there (what the earlier objects took stands) unless
// `failed_burn` is given, which hears of it and the pass goes on.
// `struck_kinds` as below.
std::expected<std::vector<static_damage::StaticDamageOutcome>, CurrentStaticDamageLookupError>
commit_static_radial_damage(resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& scheduler,
                            world_fx::WorldFx& fx, const StaticRadialPlan& plan,
                            std::vector<std::uint8_t>* struck_kinds = nullptr,
                            const std::function<void(const static_terrain_burn::StaticTerrainBurnFailure&)>&
                                failed_burn = {});

// The objects the static pass damaged, one outcome each in scan order, or
// the first lookup failure in scan order (then nothing was changed) or a
// failed immediate burn (then what the earlier objects took stands). With
// `struck_kinds`, the static kind of each damaged object is added to it, in
// the same order.
std::expected<std::vector<static_damage::StaticDamageOutcome>, CurrentStaticDamageLookupError>
apply_static_radial_damage(resource_cache::ResourceCache& cache, static_damage::StaticDamageScheduler& scheduler,
                           world_fx::WorldFx& fx, std::uint64_t centre_raw,
                           const radial_damage::RadialDamageTemplate& parameters,
                           std::vector<std::uint8_t>* struck_kinds = nullptr);

// The live pass's visit of one target: completed (true when the target was
// completed), or where and why it stopped.
struct Intro2LiveBlock {
  std::uint32_t target_id = 0;
  std::uint8_t phase = 0;
  std::uint8_t reason = 0;
  friend constexpr bool operator==(const Intro2LiveBlock&, const Intro2LiveBlock&) = default;
};
struct Intro2LiveOutcome {
  std::uint64_t accepted_targets = 0;
  std::vector<std::uint32_t> completed_target_ids;
  std::optional<Intro2LiveBlock> blocked;
  friend bool operator==(const Intro2LiveOutcome&, const Intro2LiveOutcome&) = default;
};

// The live actors' side of the combined pass, owned by the contacts and
// radial damage of live actors; it reaches the scene through the callbacks.
// The shipped answer leaves every target alone.
class Intro2LiveTargets {
 public:
  virtual ~Intro2LiveTargets() = default;
  virtual std::expected<bool, Intro2LiveBlock> apply_live_target(entity::EntityManager& store, std::uint32_t target_id,
                                                                 std::uint64_t centre_raw,
                                                                 const radial_damage::RadialDamageTemplate& parameters,
                                                                 Intro2RadialCallbacks& callbacks,
                                                                 Intro2LiveOutcome& outcome) = 0;
};
class UntouchedLiveTargets final : public Intro2LiveTargets {
 public:
  std::expected<bool, Intro2LiveBlock> apply_live_target(entity::EntityManager&, std::uint32_t, std::uint64_t,
                                                         const radial_damage::RadialDamageTemplate&,
                                                         Intro2RadialCallbacks&, Intro2LiveOutcome&) override {
    return false;
  }
};

// The phase a pass with a player in the store stops at, and its reason codes.
inline constexpr std::uint8_t ELIGIBILITY_PHASE = 0;
inline constexpr std::uint8_t PLAYER_PRESENT_REASON = 5;

struct Intro2RadialApplied {
  std::vector<static_damage::StaticDamageOutcome> static_deliveries;
  Intro2LiveOutcome dynamic;
  friend bool operator==(const Intro2RadialApplied&, const Intro2RadialApplied&) = default;
};
struct Intro2RadialStaticLookupBlocked {
  CurrentStaticDamageLookupError error;
  friend bool operator==(const Intro2RadialStaticLookupBlocked&, const Intro2RadialStaticLookupBlocked&) = default;
};
using Intro2RadialReport = std::variant<Intro2RadialApplied, Intro2RadialStaticLookupBlocked>;

struct Intro2RadialRequest {
  entity::EntityManager& store;
  resource_cache::ResourceCache& cache;
  world_fx::WorldFx& world_fx;
  static_damage::StaticDamageScheduler& static_damage;
  Intro2LiveTargets& live_targets;
  // Where the deaths the pass causes are handed; none: a pass that cannot
  // kill (no death is run, every standard death answers missing).
  Intro2RadialTaskCustody* custody = nullptr;
  std::span<const specialized_actor_task_production::playing_radial::Intro2RadialTerminalCall> terminal_calls{};
  std::uint32_t time = 0;
  // What the deaths it causes ask of the families and their neighbours; none: the shipped ones.
  const class49_death::ExplosionSourceFamilies* families = nullptr;
  class49_terminal::Class49DeathServices* services = nullptr;
};

// What a standard death the live pass asked for came to.
struct Intro2StandardDeath {
  enum class Kind : std::uint8_t { Missing, NotApplicable, Ran, Blocked };
  Kind kind = Kind::Missing;
  std::string_view routine;  // Blocked: the routine that blocked
  std::string block;         // Blocked: its block in its debug form
  friend bool operator==(const Intro2StandardDeath&, const Intro2StandardDeath&) = default;
};

// The opening scene's answers to the live pass, slot by slot.
class Intro2RadialCallbacks {
 public:
  explicit Intro2RadialCallbacks(const Intro2RadialRequest& request) : request_(&request) {}

  Intro2RadialTaskCustody* capture_task_custody() const { return request_->custody; }
  bool before_native_actor_mutation(const entity::EntityManager& store, std::uint32_t entity_id) const;
  // A pending terminal call of the pass still authenticates for the entity.
  bool active_terminal_call(const entity::EntityManager& store, std::uint32_t entity_id) const;
  void retain_death_publication(const specialized_actor_task_production::DynamicRadialDeathPublication& publication);
  // The standard death of the entity by its type; the exploding deaths run
  // this pass again for their own blast.
  Intro2StandardDeath standard_death(entity::EntityManager& store, std::uint32_t entity_id, std::uint32_t entity_type);
  bool lethal_split_custody() const { return true; }
  // The lethal split of a killed type-73 or type-109 actor for the blow of
  // `source_owner_id` with burst `descriptor`, its children handed to the
  // pass's custody; none for a pass that cannot kill.
  std::optional<std::expected<native_checked_damage::PublishedDeath, native_checked_damage::DeathBlock>> lethal_split(
      entity::EntityManager& store, std::uint32_t entity_id, std::uint32_t source_owner_id, std::uint8_t descriptor);

 private:
  const Intro2RadialRequest* request_;
};

// The static pass, then every live actor in store order. A target that is
// gone after its own visit (destroyed and removed) hands the visit on to the
// entity that now stands where it stood; actors born during the pass are
// visited after those that were there before.
Intro2RadialReport apply_intro2_radial_damage(const Intro2RadialRequest& request, std::uint64_t centre_raw,
                                              const radial_damage::RadialDamageTemplate& parameters);
// The live actors' part of it alone.
Intro2LiveOutcome apply_intro2_live_pass(const Intro2RadialRequest& request, std::uint64_t centre_raw,
                                         const radial_damage::RadialDamageTemplate& parameters);

}  // namespace qel_game::intro2_radial
