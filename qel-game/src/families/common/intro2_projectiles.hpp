#pragma once

// The per-frame shot drain: for each entity the drawing pass visits, the
// queued shot requests of one of its emitter families become particles and
// combat projectiles in the world effects. Families join the dispatch through
// the emitter-family table; a family without an entry drains nothing.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/families/common/ordinary_type47_shot_math.hpp"
#include "qel_game/world_fx/spawn.hpp"

namespace qel_game::world_fx {
struct WorldFx;
}
namespace qel_game::resource_cache {
class ResourceCache;
}

namespace qel_game::intro2_projectiles {

inline constexpr std::size_t EMITTER_FAMILY_COUNT = 19;
// The order in which an entity's families are offered.
inline constexpr std::array<std::uint8_t, EMITTER_FAMILY_COUNT> EMITTER_FAMILY_ORDER = {0, 3, 4, 5, 1, 2, 6, 7, 8, 9,
                                                                                         10, 11, 12, 13, 14, 15, 16, 17, 18};

// A drain's failure in its debug form: the family's variant around its payload.
struct Intro2ShotDrainError {
  std::string text;
  friend bool operator==(const Intro2ShotDrainError&, const Intro2ShotDrainError&) = default;
};

// Why muzzles could not be stamped.
enum class MuzzleStampError : std::uint8_t {
  Pass,
  DetailStateUnresolved,
  ModelUnavailable,
  BodyBasisUnresolved,
  SubHRuntimeUnavailable,
  SubMSelectorOwner,
  LiveJointRecord,
};
std::string_view debug_name(MuzzleStampError error);

// Runs the actor transform pass without drawing and stamps the entity's
// muzzle slots from it; the presentation owns the pass.
class MuzzleStamper {
 public:
  virtual ~MuzzleStamper() = default;
  virtual std::expected<void, MuzzleStampError> stamp(entity::EntityManager& entities, world_fx::WorldFx& fx,
                                                      std::int32_t anim_time, std::uint32_t entity_id) const = 0;
};

struct DrainContext {
  world_fx::BirthContext surface = world_fx::BirthContext::none();
  std::int32_t anim_time = 0;
  const MuzzleStamper* stamper = nullptr;  // none: an unstamped muzzle leaves from the entity's position
  // The level that shots which are births are born into; none: such a shot
  // is not born.
  const resource_cache::ResourceCache* cache = nullptr;
  std::uint32_t tick = 0;
  bool network_sends = false;
  // A request that fails its own checks is dropped, never blocking those
  // behind it; under verbose one line names it, after this prefix and the id.
  bool verbose = false;
  std::string_view prefix = "Playing entity ";
};

// The line of a dropped request (verbose only).
void report_dropped_request(const DrainContext& context, std::uint32_t entity_id, std::size_t index,
                            std::string_view why);

// One family's queue holder and drain.
class EmitterFamilyDrain {
 public:
  virtual ~EmitterFamilyDrain() = default;
  virtual bool has_queued_shots(const entity::Entity& entity) const = 0;
  // Every queued request of the family, in queue order.
  virtual void gather(const entity::Entity& entity, std::vector<shot_request::GenericEmitterAppendRequest>& out) const = 0;
  virtual std::expected<std::uint64_t, Intro2ShotDrainError> drain(entity::EntityManager& entities, world_fx::WorldFx& fx,
                                                                    const DrainContext& context,
                                                                    std::uint32_t entity_id) const = 0;
};

class EmitterFamilyTable {
 public:
  const EmitterFamilyDrain* find(std::uint8_t family) const {
    return family < EMITTER_FAMILY_COUNT ? entries_[family] : nullptr;
  }
  void install(std::uint8_t family, const EmitterFamilyDrain& drain) { entries_.at(family) = &drain; }

 private:
  std::array<const EmitterFamilyDrain*, EMITTER_FAMILY_COUNT> entries_{};
};

// The families built so far.
const EmitterFamilyTable& shipped_emitter_families();

// Drained: the number of requests taken (possibly 0); none: nothing to drain.
using DrainResult = std::expected<std::optional<std::uint64_t>, Intro2ShotDrainError>;

DrainResult drain_intro2_projectile_source(entity::EntityManager& entities, world_fx::WorldFx& fx,
                                           const DrainContext& context, std::uint32_t entity_id,
                                           const EmitterFamilyTable& families = shipped_emitter_families());

std::expected<void, MuzzleStampError> stamp_unstamped_muzzles(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const DrainContext& context, std::uint32_t entity_id,
    const EmitterFamilyTable& families = shipped_emitter_families());

std::expected<std::uint64_t, Intro2ShotDrainError> drain_emitter_family(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const DrainContext& context, std::uint32_t entity_id,
    std::uint8_t family, const EmitterFamilyTable& families = shipped_emitter_families());

// What one planned shot becomes.
world_fx::DescriptorRequest descriptor_request(const entity::Entity& shooter, std::uint8_t particle_class,
                                               const std::array<std::uint16_t, 3>& position,
                                               const std::array<std::int16_t, 3>& velocity);

// The origin of a request: its muzzle slot when stamped, else the shooter's position.
std::uint64_t muzzle_origin(const entity::Entity& shooter, std::uint16_t muzzle);

// The native drain of the shooters whose aim runtime belongs to a native
// ballistic profile: the family's fixed shot constants.
struct NativeFamilyShot {
  std::uint32_t method = 0;
  std::uint16_t request_speed = 0;
  std::uint32_t mode = 0;
  std::uint32_t default_speed = 0;
  std::uint8_t particle_class = 0;
  bool combat_projectile = false;  // type 43's shots
  // A turret's method-15 auxiliary shot leaves from its origin with its own
  // velocity as a projectile of this class; 0: the family has none.
  std::uint8_t auxiliary_class = 0;
};

enum class NativeShotDrainCode : std::uint8_t {
  EntityUnavailable = 0,
  RuntimeUnavailable = 1,
  RuntimeContractMismatch = 2,
  MalformedTransientRequest = 3,
  ShotMath = 4,
  ImpactSuppressionStateUnresolved = 5,
  ActorBirthMethod = 6,
};
struct NativeShotDrainError {
  NativeShotDrainCode code = NativeShotDrainCode::EntityUnavailable;
  std::uint32_t value = 0;  // the request's index, or the shot math's failure code
  friend constexpr bool operator==(const NativeShotDrainError&, const NativeShotDrainError&) = default;
};
std::string debug_text(const NativeShotDrainError& error);

// The launches of a native shooter's queued shots, each with the class it
// is materialised as, in queue order.
using NativeShotPlan = std::vector<std::pair<ordinary_type47_shot_math::Type47TransientDrainSolution, std::uint8_t>>;

// Checks and solves the shooter's queued shots and empties its queue: the
// launches to make. A request of the wrong form, or one the shot math cannot
// launch, is dropped and named (verbose). A failure before the queue is
// taken leaves it as it was.
std::expected<NativeShotPlan, NativeShotDrainError> take_native_shots(entity::EntityManager& entities,
                                                                      const DrainContext& context,
                                                                      std::uint32_t entity_id,
                                                                      const NativeFamilyShot& shot);
// The same into `plan` (emptied first), whose room the caller keeps; the
// queue keeps its room for the shots queued next.
std::expected<void, NativeShotDrainError> take_native_shots_into(entity::EntityManager& entities,
                                                                 const DrainContext& context, std::uint32_t entity_id,
                                                                 const NativeFamilyShot& shot, NativeShotPlan& plan);

// `owner_holds`: the family's owner check found a live, correctly built
// member whose runtime is its profile's (the family decides the shot row).
std::expected<std::uint64_t, NativeShotDrainError> drain_native_shots(entity::EntityManager& entities,
                                                                      world_fx::WorldFx& fx, const DrainContext& context,
                                                                      std::uint32_t entity_id,
                                                                      const NativeFamilyShot& shot);

}  // namespace qel_game::intro2_projectiles
