/*
 * Fills the table through which the capture code reaches each captor family, and checks that an
 * entity really is a captor of its kind. Types 18, 28, 53 and 122 share one template for their
 * entries; 16, 17 and 128 get theirs from their own families. The check turns the entity type into
 * a kind, finds the kind's entry and asks it first about the allocation, then about the metadata
 * row. The movement steps report failures as task blocks, "Allocation" for a missing actor and
 * "Ground" with the family's own error.
 */
#include "qel_game/families/native_actor_capture/captor_profile.hpp"

#include <utility>

#include "qel_game/families/common/ground_capture_hooks.hpp"
#include "qel_game/families/common/native_ground_actor/behavior.hpp"
#include "qel_game/families/common/native_ground_actor/live_primary.hpp"
#include "qel_game/families/intro2_type16/carry.hpp"
#include "qel_game/families/intro2_type17/captor_kind.hpp"
#include "qel_game/families/native_type122/profile.hpp"
#include "qel_game/families/native_type18/profile.hpp"
#include "qel_game/families/native_type28/profile.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_actor_capture {

namespace {

// The false says the world is unchanged, which holds because the callers only read the manager.
std::unexpected<CaptureBlock> profile_refused(std::string_view reason) { return std::unexpected(CaptureBlock{reason, false}); }

// The ground actors' step input of a carry frame.
native_ground_actor::NativeGroundStepInput profile_step_input(const CarryStepInput& input) {
  // A field not named here silently takes its default, so an input added to the step must be added
  // here too.
  return {.wave_clock = input.wave_clock,
          .metadata = input.metadata,
          .terrain = input.terrain,
          .step_micros = input.step_micros,
          .elapsed_micros = input.elapsed_micros,
          .draw = input.draw};
}

// A single-type captor's entry: the manager check of types 18, 28 and 122
// holds the actor to the lease and id its birth recorded, which for type 122
// is the owner binding of its block; its reselection is its profile's, from
// outside its frame; its retarget the ground actors' shared retarget.
template <std::uint32_t TYPE>
CaptorKindOperations profile_single_type_captor() {
  using Profile = single_type_ground::SingleTypeProfile<TYPE>;
  // The lambdas capture nothing, as plain function pointers require; the profile is fixed by TYPE
  // at compile time.
  CaptorKindOperations ops;
  ops.allocation = [](const entity::EntityManager& m, const entity::Entity& captor) {
    return native_ground_actor::sealed::manager_authenticates_found<Profile>(m, captor);
  };
  ops.metadata = [](const entity::EntityTypeRuntimeMetadata& m) {
    return single_type_ground::authenticate_metadata_of(TYPE, m).has_value();
  };
  ops.reselect = [](entity::EntityManager& m, std::uint32_t id, const CaptureHost& host) {
    // Without world effects there is no random generator to choose with, so the answer is that
    // nothing was chosen.
    if (host.world_fx == nullptr) return false;
    // The entry must answer true when a behaviour was chosen, so a value coming back from
    // `reselect` counts as failure.
    return !native_ground_actor::behavior::reselect<Profile>(m, id, host.game_tick, host.world_fx->random,
                                                             host.resource_cache, true)
                .has_value();
  };
  ops.tick_primary = [](entity::EntityManager& m, std::uint32_t id, const CarryStepInput& input,
                        world_fx::WorldFx& world) -> std::expected<bool, CaptureTaskBlock> {
    entity::Entity* actor = m.find_entity(id);
    if (actor == nullptr) return std::unexpected(CaptureTaskBlock{"Allocation", {}});
    const auto walked = native_ground_actor::live::tick_primary<Profile>(*actor, profile_step_input(input), world);
    if (!walked) return std::unexpected(CaptureTaskBlock{"Ground", {walked.error()}});
    // True means the retarget has finished, the opposite sense of `follow` below, where true means
    // the mover goes on.
    return *walked;
  };
  ops.pursue = [](entity::EntityManager& m, std::uint32_t id, const CarryStepInput& input,
                  world_fx::WorldFx& world) -> std::expected<std::uint32_t, CaptureTaskBlock> {
    // The ground pursuit answers whether its route ended: it goes on, or it
    // ended for a reason it keeps.
    const auto walked = ground_capture_hooks::tick_capture_primary_with(
        native_ground_actor::mover::ground_mover_profile<Profile>(), m, id, profile_step_input(input), world, true);
    if (!walked) return std::unexpected(CaptureTaskBlock{"Ground", {walked.error()}});
    // The sense flips here: true becomes ROUTE_ENDED, which is 0, so the result must be compared
    // with the constants and not tested as a bool. ROUTE_HOLDS is not answered by these types.
    return *walked ? ROUTE_ENDED : ROUTE_GOES_ON;
  };
  ops.follow = [](entity::EntityManager& m, std::uint32_t id, const CarryStepInput& input,
                  wander_near_location::WanderNearPrivateState& route, const FollowTarget& target,
                  world_fx::WorldFx& world) -> std::expected<bool, CaptureTaskBlock> {
    entity::Entity* actor = m.find_entity(id);
    if (actor == nullptr) return std::unexpected(CaptureTaskBlock{"Allocation", {}});
    const auto moved = native_ground_actor::mover::run<Profile>(
        *actor, world, native_ground_actor::live::mover_input(profile_step_input(input)), route, target);
    if (!moved) return std::unexpected(CaptureTaskBlock{"Ground", {moved.error()}});
    return *moved;
  };
  return ops;
}

}  // namespace

const CaptorKindTable& shipped_captor_kinds() {
  // Built once, on the first call, and kept for the rest of the program, so callers may hold the
  // reference. The order of the installs does not matter, as each entry goes to its kind's own
  // index.
  static const CaptorKindTable table = [] {
    CaptorKindTable t;
    t.install(NativeCaptorProfile::Type17, intro2_type17::carry_tasks::captor_kind());
    t.install(NativeCaptorProfile::Type122, profile_single_type_captor<122>());
    t.install(NativeCaptorProfile::Type18, profile_single_type_captor<18>());
    t.install(NativeCaptorProfile::Type28, profile_single_type_captor<28>());
    t.install(NativeCaptorProfile::Type53, profile_single_type_captor<53>());
    t.install(NativeCaptorProfile::Type16, intro2_type16::carry::captor_kind(false));
    t.install(NativeCaptorProfile::Type128, intro2_type16::carry::captor_kind(true));
    return t;
  }();
  return table;
}

std::expected<NativeCaptorProfile, CaptureBlock> authenticate(const entity::EntityManager& manager, std::uint32_t id,
                                                              const CaptorKindTable& kinds,
                                                              const entity::EntityTypeRuntimeMetadata* identified) {
  const entity::Entity* captor = manager.find_entity(id);
  if (captor == nullptr) return profile_refused(CAPTURE_ALLOCATION_UNAVAILABLE);
  return authenticate_found(manager, *captor, kinds, identified);
}

std::expected<NativeCaptorProfile, CaptureBlock> authenticate_found(const entity::EntityManager& manager,
                                                                    const entity::Entity& captor,
                                                                    const CaptorKindTable& kinds,
                                                                    const entity::EntityTypeRuntimeMetadata* identified) {
  const std::optional<NativeCaptorProfile> kind = kind_of_type(captor.entity_type);
  const CaptorKindOperations* ops = kind ? kinds.find(*kind) : nullptr;
  // A type without a kind, a kind without an entry and a failed check all give the same reason;
  // type 40, for example, stops here with a null `ops`. The null tests must come before the call.
  if (ops == nullptr || ops->allocation == nullptr || !ops->allocation(manager, captor)) {
    return profile_refused(CAPTURE_NATIVE_ALLOCATION);
  }
  // The bound must be tested before the row is indexed: with 100 rows, a type 122 captor is
  // refused here.
  if (captor.entity_type >= manager.type_metadata.size() || ops->metadata == nullptr) {
    return profile_refused(CAPTURE_NATIVE_METADATA);
  }
  const entity::EntityTypeRuntimeMetadata& row = std::as_const(manager.type_metadata)[captor.entity_type];
  // Compared by address, so only the very row the caller identified skips the check; an equal copy
  // does not.
  if (&row != identified && !ops->metadata(row)) {
    return profile_refused(CAPTURE_NATIVE_METADATA);
  }
  // Cannot be empty here, since a missing kind left `ops` null and was refused above.
  return *kind;
}

}  // namespace qel_game::native_actor_capture
