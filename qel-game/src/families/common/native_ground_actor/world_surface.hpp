#pragma once

// The end of a ground actor's world step below the water line. The surface
// pass runs the common surface head, and when the surface lifetime has run
// out releases the actor's surface relation and carries out its profile's
// surface death; every successful pass ends with the common surface tail
// (now and then a bubble, now and then a gurgle). The terminal surface is
// the same after the head for a frame that carries the type-38 family's lent
// world: there a death may use that world.
//
// Both are generic over the profile; the instances share one body and
// differ in the manager check, the head's allocation check and the surface
// death the profile's row names. The deaths of the families that own them
// are the profile's operations (`begin_standard_death`,
// `publish_native_captor_standard_death`); a profile without the one its row
// needs fails that death.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <type_traits>

#include "qel_game/families/common/intro2_common_dying/surface.hpp"
#include "qel_game/families/common/native_ground_actor/death_context.hpp"
#include "qel_game/families/common/native_ground_actor/profiles.hpp"

namespace qel_game::ground_family_profile {
template <class Family, std::uint8_t SLOT>
struct GroundFamilyProfile;
}  // namespace qel_game::ground_family_profile

namespace qel_game::native_ground_actor {

// What a family's standard surface death is handed.
struct NativeGroundStandardDeathInputs {
  const resource_cache::ResourceCache* resource_cache = nullptr;
  world_fx::WorldFx* world_fx = nullptr;
  NativeGroundTaskCustody* task_custody = nullptr;  // the split deaths register their children here
  std::uint32_t wave_clock = 0;
  std::uint8_t family_slot = 0;  // the quiet deaths of the type-31 family
};
// Its success: the terminal slot value as the death made it, and its flag.
struct NativeGroundStandardDeath {
  NativeGroundTerminalSlot terminal_slot{};
  bool completed = false;
};

// The head's instance of a profile: the profile's own allocation check.
template <sealed::Sealed P>
struct SurfaceHeadOf {
  static bool surface_allocation_authenticates(const entity::Entity& actor) {
    return P::allocation_authenticates(actor);
  }
};

// A profile whose checks are its ground family's own: its manager check finds
// the actor and makes the head's allocation check of it, and then more.
template <class P>
using GroundProfileOf = ground_family_profile::GroundFamilyProfile<typename P::Description, P::FAMILY_SLOT>;
template <class P>
concept ManagerCheckCoversAllocation = requires {
  typename P::Description;
  requires std::is_base_of_v<GroundProfileOf<P>, P>;
  requires static_cast<bool (*)(const entity::Entity&)>(&P::allocation_authenticates) ==
      &GroundProfileOf<P>::allocation_authenticates;
  requires static_cast<bool (*)(const entity::EntityManager&, std::uint32_t)>(&P::manager_authenticates) ==
      static_cast<bool (*)(const entity::EntityManager&, std::uint32_t)>(&GroundProfileOf<P>::manager_authenticates);
};

namespace world {

using SurfaceResult = std::expected<void, NativeGroundActorBlock>;

// The frame context's custody fields.
struct NativeGroundCustodyFields {
  GroundCustodyKind custody = GroundCustodyKind::NoCustody;
  NativeGroundTaskCustody* native_custody = nullptr;
  CaptureTaskCustody* capture_custody = nullptr;
  const void* scheduler_record = nullptr;
};
NativeGroundCustodyFields custody_fields(const NativeGroundFrameContext& context);

// What the surface head yields: 0 nothing to do, 1 running low (percent 0 to
// 74), 2 the lifetime has run out.
struct SurfaceContinuation {
  static constexpr std::uint32_t STEADY = 0;
  static constexpr std::uint32_t RUNNING_LOW = 1;
  static constexpr std::uint32_t RUN_OUT = 2;
  std::uint32_t kind = STEADY;
  std::uint32_t percent = 0;
  friend constexpr bool operator==(const SurfaceContinuation&, const SurfaceContinuation&) = default;
};
SurfaceContinuation continuation_of(const intro2_common_dying::surface::SurfaceHeadOutcome& head);

// The operations of one profile that the passes' shared body calls.
struct SurfaceProfileOps {
  const GroundProfileRow* row = nullptr;
  bool (*manager_authenticates)(const entity::EntityManager&, std::uint32_t) = nullptr;
  intro2_common_dying::surface::SurfaceHeadResult (*head)(
      entity::EntityManager&, std::uint32_t, const intro2_common_dying::surface::ActorSurfaceContext&) = nullptr;
  // The head straight after the profile's manager check held, which made its
  // allocation check (null: the profile's manager check does not).
  intro2_common_dying::surface::SurfaceHeadResult (*head_after_manager_check)(
      entity::EntityManager&, std::uint32_t, const intro2_common_dying::surface::ActorSurfaceContext&) = nullptr;
  // Null where the profile has no such death (yet).
  std::optional<NativeGroundStandardDeath> (*standard_death)(entity::EntityManager&, std::uint32_t,
                                                             const NativeGroundStandardDeathInputs&) = nullptr;
  std::expected<std::optional<Intro2CommonDyingOwner>, std::string_view> (*captor_death)(
      entity::EntityManager&, std::uint32_t, const CaptureRootContext&) = nullptr;
};

// The families' own surface deaths, where a profile has them.
template <class P>
concept HasStandardSurfaceDeath = requires(entity::EntityManager& m, std::uint32_t id,
                                           const NativeGroundStandardDeathInputs& in) {
  { P::begin_standard_death(m, id, in) } -> std::same_as<std::optional<NativeGroundStandardDeath>>;
};
template <class P>
concept HasCaptorSurfaceDeath = requires(entity::EntityManager& m, std::uint32_t id, const CaptureRootContext& c) {
  {
    P::publish_native_captor_standard_death(m, id, c)
    } -> std::same_as<std::expected<std::optional<Intro2CommonDyingOwner>, std::string_view>>;
};

// The head of the actor `id` found again, its allocation check (`allocation`)
// left out: the manager check that covers it has just held, with nothing
// written since. Checked builds make the check all the same and stop the
// program when it fails.
intro2_common_dying::surface::SurfaceHeadResult head_after_manager_check(
    entity::EntityManager& manager, std::uint32_t id, const intro2_common_dying::surface::ActorSurfaceContext& context,
    bool (*allocation)(const entity::Entity&));

template <sealed::Sealed P>
const SurfaceProfileOps& surface_profile_ops() {
  static const SurfaceProfileOps ops = [] {
    SurfaceProfileOps o;
    o.row = &ground_profile_row<P>();
    o.manager_authenticates = [](const entity::EntityManager& m, std::uint32_t id) {
      return P::manager_authenticates(m, id);
    };
    o.head = [](entity::EntityManager& m, std::uint32_t id,
                const intro2_common_dying::surface::ActorSurfaceContext& c) {
      return intro2_common_dying::surface::run_actor_surface_head<SurfaceHeadOf<P>>(m, id, c);
    };
    if constexpr (ManagerCheckCoversAllocation<P>) {
      o.head_after_manager_check = [](entity::EntityManager& m, std::uint32_t id,
                                      const intro2_common_dying::surface::ActorSurfaceContext& c) {
        return head_after_manager_check(m, id, c, &P::allocation_authenticates);
      };
    }
    if constexpr (HasStandardSurfaceDeath<P>) {
      o.standard_death = [](entity::EntityManager& m, std::uint32_t id, const NativeGroundStandardDeathInputs& in) {
        return P::begin_standard_death(m, id, in);
      };
    }
    if constexpr (HasCaptorSurfaceDeath<P>) {
      o.captor_death = [](entity::EntityManager& m, std::uint32_t id, const CaptureRootContext& c) {
        return P::publish_native_captor_standard_death(m, id, c);
      };
    }
    return o;
  }();
  return ops;
}

// The shared bodies of the two passes.
SurfaceResult run_surface_with(const SurfaceProfileOps& ops, entity::EntityManager& manager, std::uint32_t entity_id,
                               const ActorSurfaceEnvironment& environment, world_fx::WorldFx& world_fx,
                               NativeGroundTerminalSlot& terminal_slot, const NativeGroundCustodyFields& custody,
                               const resource_cache::ResourceCache& resource_cache);
SurfaceResult run_lent_terminal_surface_with(const SurfaceProfileOps& ops, entity::EntityManager& manager,
                                             std::uint32_t entity_id, bool surface_release_initializer,
                                             std::uint32_t surface_release_flags, std::uint16_t model_height,
                                             SurfaceContinuation continuation, const NativeGroundFrameContext& context,
                                             NativeGroundTerminalSlot& terminal_slot);

// The surface pass of the world step for a frame without a lent world.
template <sealed::Sealed P>
SurfaceResult run_surface(entity::EntityManager& manager, std::uint32_t entity_id,
                          const ActorSurfaceEnvironment& environment, world_fx::WorldFx& world_fx,
                          NativeGroundTerminalSlot& terminal_slot, const NativeGroundCustodyFields& custody,
                          const resource_cache::ResourceCache& resource_cache) {
  return run_surface_with(surface_profile_ops<P>(), manager, entity_id, environment, world_fx, terminal_slot, custody,
                          resource_cache);
}

// The terminal surface, after the world step's own checks and the head.
template <sealed::Sealed P>
SurfaceResult run_lent_terminal_surface(entity::EntityManager& manager, std::uint32_t entity_id,
                                        bool surface_release_initializer, std::uint32_t surface_release_flags,
                                        std::uint16_t model_height, SurfaceContinuation continuation,
                                        const NativeGroundFrameContext& context,
                                        NativeGroundTerminalSlot& terminal_slot) {
  return run_lent_terminal_surface_with(surface_profile_ops<P>(), manager, entity_id, surface_release_initializer,
                                        surface_release_flags, model_height, continuation, context, terminal_slot);
}

// Texts of the refused and failed surface deaths.
inline constexpr std::string_view NEEDS_STATIC_WORLD = "E370 terminal death needs the tick's static world";
inline constexpr std::string_view DIRECT_SURFACE_TERMINAL = "direct surface terminal custody";
inline constexpr std::string_view TYPE31_INLINE_SPLIT = "Type31 inline split custody";
inline constexpr std::string_view TYPE31_SPLIT_PREFIX = "Type31 split terminal prefix";
inline constexpr std::string_view TYPE31_FAMILY_QUIET = "Type31-family quiet death custody";
inline constexpr std::string_view TYPE40_SPLIT_PREFIX = "Type40 split terminal prefix";
inline constexpr std::string_view TYPE40_INLINE_SPLIT = "Type40 inline split custody";
inline constexpr std::string_view TYPE56_QUIET_SURFACE = "Type56 quiet surface custody";
inline constexpr std::string_view TYPE56_QUIET_DEATH = "Type56 quiet death custody";
inline constexpr std::string_view WITHOUT_LENT_WORLD = "E370 terminal death without the lent world";
inline constexpr std::string_view PARTICLE_TERRAIN_CONTEXT = "particle terrain context";

}  // namespace world

}  // namespace qel_game::native_ground_actor
