#pragma once

// The native shooters' ballistic profiles: the exact emitter descriptor the
// first release gave each shooting type, the aim runtime a shooter keeps
// (its queue of shot requests, transaction counter and accepted descriptor),
// and the checks its aim callback makes of the shooter while it runs.
//
// The families own the checks of their records (allocation, shot-state
// block, metadata, pursuing graph); they hand them in as `NativeAimFamily`.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/families/common/emitter_descriptor.hpp"
#include "qel_game/families/common/native_aim_runtime.hpp"
#include "qel_game/families/common/shot_request.hpp"

#include "qel_game/actors/entity.hpp"

namespace qel_game::intro2_native_ballistic_aim {

using native_aim_runtime::NativeAimRuntime;
using native_aim_runtime::NativeBallisticProfileId;

inline constexpr std::size_t NATIVE_BALLISTIC_PROFILE_COUNT = 32;

// Block codes of the ballistic aim (17: ready, no error).
inline constexpr std::uint8_t AIM_ENTITY_UNAVAILABLE = 2;
inline constexpr std::uint8_t AIM_OWNER_UNAUTHENTIC = 3;
inline constexpr std::uint8_t AIM_TASK_NOT_IN_CALLBACK = 4;
inline constexpr std::uint8_t AIM_METADATA = 6;
inline constexpr std::uint8_t AIM_RUNTIME_MISMATCH = 8;
inline constexpr std::uint8_t AIM_IDS_DISAGREE = 15;
inline constexpr std::uint8_t AIM_READY = 17;

struct NativeBallisticProfile {
  emitter_descriptor::EmitterFields descriptor;
  std::uint32_t shooter_type = 0;
  std::int16_t default_speed = 0;  // what the aim callback passes to the target launch
};

// The profile of an id (0-31).
const NativeBallisticProfile& native_ballistic_profile(NativeBallisticProfileId id);

// True only when every field of `descriptor` equals the profile's.
bool accepts(NativeBallisticProfileId id, const qel_formats::collision::ProjectileEmitterDescriptor& descriptor);

// What a shooting family answers about its own records.
class NativeAimFamily {
 public:
  virtual ~NativeAimFamily() = default;
  // The shooter's allocation, family record and slot hold.
  virtual bool allocation_authenticates(const entity::Entity& shooter) const = 0;
  // The family's check of the type metadata.
  virtual bool metadata_authenticates(const entity::EntityTypeRuntimeMetadata& metadata) const = 0;
  // The shooter's shot-state block: no optional slot filled, the profile's
  // (method, fire sound) pair, reserved words 0.
  virtual bool shot_state_clean(const entity::Entity& shooter) const = 0;
  // The shooter still runs its pursuing task graph.
  virtual bool pursuing_graph_authenticates(const entity::Entity& shooter) const = 0;
};

// Creates the shooter's aim runtime on the first ready ensure, re-validates it
// afterwards: 17 ready, else 3, 6 or 8. A failure changes nothing.
std::uint8_t ensure_native_aim_runtime(entity::Entity& shooter, const entity::EntityTypeRuntimeMetadata& metadata,
                                       NativeBallisticProfileId profile, const NativeAimFamily& family);

// Whether the shooter is the live owner of its running aim task: 17, 3 or 4.
std::uint8_t authenticate_aim_owner(const entity::Entity& shooter, const NativeAimFamily& family);

// The shooter as the source of the shot math, found by id in store order.
struct AimSource {
  std::uint8_t code = AIM_READY;
  const entity::Entity* entity = nullptr;
};
AimSource source_for_math(std::span<const entity::Entity> entities, std::uint32_t known_id, std::uint32_t action_id,
                          const NativeAimFamily& family);

// Whether a turret actor's append is exactly one of its two shapes: its own
// method at 2,000 from muzzle 0, or a method-15 companion.
bool is_exact_transient_request(std::uint32_t shooter_id, std::uint32_t turret_method,
                                const shot_request::GenericEmitterAppendRequest& request);

}  // namespace qel_game::intro2_native_ballistic_aim
