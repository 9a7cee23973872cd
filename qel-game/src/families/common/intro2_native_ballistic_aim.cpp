/*
 * Holds the 32 native emitter profiles and decides whether a shooter, its type metadata and its
 * requests agree with them. ensure_native_aim_runtime ties a shooter to one profile and checks
 * that tie on later calls; authenticate_aim_owner and source_for_math check the shooter while its
 * aim task runs. Questions about a family's own records go to the NativeAimFamily passed in, and
 * these checks answer with AIM_ codes, AIM_READY being success. Only ensure_native_aim_runtime
 * writes to the shooter.
 */
#include "qel_game/families/common/intro2_native_ballistic_aim.hpp"

#include "qel_game/actors/entity.hpp"

namespace qel_game::intro2_native_ballistic_aim {

namespace {

using emitter_descriptor::EmitterFields;

// The turret word of the two type-38-family turret profiles (9 and 10).
constexpr std::uint32_t NATIVE_TURRET_WORD = 262'914;

// Builds one table row. Neighbouring parameters share integer types, so a swapped pair would still
// compile; keep to the column order given above the table. The rows must keep their order too,
// since the profile id is the index: row 9 is the type-107 turret, and a row inserted before it
// would shift the ids from there on.
constexpr NativeBallisticProfile native_row(std::uint32_t method, std::uint32_t cadence, std::uint16_t spread,
                                            std::uint16_t tolerance, std::uint16_t speed, std::uint16_t axis,
                                            std::uint16_t sound, std::uint16_t muzzle0, std::uint32_t type,
                                            std::int16_t default_speed, bool turret = false) {
  // Value-initialised, so a field not set below is zero. accepts compares the whole struct, which
  // makes such a field a demand for zero and not a wildcard.
  EmitterFields f{};
  f.method = method;
  f.cadence = cadence;
  f.spread = spread;
  f.aim_tolerance = tolerance;
  f.launch_speed = speed;
  f.axis_range = axis;
  f.fire_sound = sound;
  f.muzzle0 = muzzle0;
  // The auxiliary byte and the turret word go together: 1 and 262,914 in a turret row, 0 and 0 in
  // the others.
  f.auxiliary = turret ? 1 : 0;
  f.turret_word = turret ? NATIVE_TURRET_WORD : 0;
  return {f, type, default_speed};
}

// Columns: method, cadence, spread, aim tolerance, launch speed, axis range,
// fire sound, muzzle 0 model, shooter type, default speed.
constexpr std::array<NativeBallisticProfile, NATIVE_BALLISTIC_PROFILE_COUNT> NATIVE_PROFILES = {
    native_row(10, 300'000, 128, 12'000, 1'500, 3'840, 81, 44, 10, 2'400),
    native_row(10, 300'000, 512, 40'000, 0, 5'120, 81, 48, 5, 2'400),
    native_row(10, 300'000, 128, 24'000, 1'500, 5'120, 81, 44, 80, 2'400),
    native_row(10, 300'000, 128, 24'000, 1'500, 5'120, 82, 44, 126, 2'400),
    native_row(10, 600'000, 256, 24'000, 0, 5'120, 81, 46, 55, 2'400),
    native_row(10, 600'000, 256, 24'000, 0, 7'680, 0, 46, 81, 2'400),
    native_row(10, 300'000, 1'024, 65'535, 1'500, 7'680, 68, 0, 43, 2'400),
    native_row(11, 600'000, 65'535, 65'535, 0, 7'680, 0, 0, 35, 2'400),
    native_row(25, 400'000, 256, 30'000, 0, 3'072, 8, 0, 2, 1),
    native_row(18, 500'000, 4'000, 4'000, 2'000, 2'560, 88, 16, 107, 4'000, true),
    native_row(13, 500'000, 4'000, 4'000, 2'000, 2'560, 77, 8, 121, 5'500, true),
    native_row(10, 600'000, 256, 4'000, 1'500, 5'120, 82, 122, 38, 2'400),
    native_row(10, 600'000, 256, 4'000, 1'500, 5'120, 0, 122, 129, 2'400),
    native_row(10, 800'000, 256, 8'000, 1'500, 3'840, 82, 48, 119, 2'400),
    native_row(10, 800'000, 256, 8'000, 1'500, 3'840, 82, 48, 32, 2'400),
    native_row(20, 300'000, 100, 16'000, 0, 2'560, 81, 158, 16, 3'000),
    native_row(20, 300'000, 100, 16'000, 0, 2'560, 0, 158, 128, 3'000),
    native_row(20, 400'000, 256, 16'000, 0, 2'560, 70, 150, 58, 3'000),
    native_row(20, 700'000, 256, 12'000, 0, 2'304, 69, 102, 94, 3'000),
    native_row(24, 600'000, 256, 16'000, 0, 7'680, 93, 42, 57, 2'000),
    native_row(24, 400'000, 100, 12'000, 0, 2'560, 70, 150, 122, 2'000),
    native_row(20, 500'000, 512, 25'000, 0, 3'840, 75, 50, 30, 2'000),
    native_row(24, 400'000, 256, 12'000, 1'500, 3'072, 105, 48, 33, 3'000),
    native_row(24, 300'000, 200, 8'000, 0, 3'840, 70, 44, 29, 2'000),
    native_row(24, 1'200'000, 100, 4'000, 0, 3'072, 40, 38, 21, 2'000),
    native_row(30, 300'000, 64, 32'000, 0, 2'560, 70, 96, 56, 3'000),
    native_row(1, 600'000, 256, 16'000, 0, 5'120, 0, 0, 40, 4'000),
    native_row(20, 500'000, 100, 30'000, 0, 3'072, 69, 156, 18, 3'000),
    native_row(24, 150'000, 256, 8'000, 0, 5'120, 70, 114, 76, 2'000),
    native_row(30, 300'000, 256, 8'000, 0, 2'560, 70, 168, 77, 3'000),
    native_row(24, 200'000, 256, 4'000, 1'500, 3'072, 82, 56, 12, 2'000),
    native_row(24, 200'000, 256, 4'000, 1'500, 3'072, 82, 56, 127, 2'000),
};

// Goes from the tertiary slot to the task id and from there to its wrapper. An empty slot, a
// missing wrapper, a dead task or a live one that is not inside its callback gives false.
bool aim_task_in_callback(const entity::Entity& shooter) {
  const auto id = shooter.actor_tasks.task_in_slot(actor_task_owner::ActorTaskSlot::Tertiary);
  if (!id) return false;
  const auto* wrapper = shooter.actor_tasks.wrappers().find(*id);
  return wrapper != nullptr && wrapper->flags.alive && wrapper->flags.in_callback;
}

}  // namespace

const NativeBallisticProfile& native_ballistic_profile(NativeBallisticProfileId id) {
  // The remainder keeps the index inside the table: id 32 reads row 0 and id 33 reads row 1.
  return NATIVE_PROFILES[static_cast<std::size_t>(id) % NATIVE_BALLISTIC_PROFILE_COUNT];
}

bool accepts(NativeBallisticProfileId id, const qel_formats::collision::ProjectileEmitterDescriptor& descriptor) {
  // Has to come before the lookup, which wraps. Without it id 32 would be compared with row 0 and
  // could be accepted.
  if (static_cast<std::size_t>(id) >= NATIVE_BALLISTIC_PROFILE_COUNT) return false;
  return EmitterFields::from(descriptor) == native_ballistic_profile(id).descriptor;
}

std::uint8_t ensure_native_aim_runtime(entity::Entity& shooter, const entity::EntityTypeRuntimeMetadata& metadata,
                                       NativeBallisticProfileId profile, const NativeAimFamily& family) {
  // Two levels are unpacked: the field may be unknown, or known to hold no emitter. Both give
  // AIM_METADATA, even for a shooter that already has a runtime.
  const auto* known = metadata.projectile_emitter.known_value();
  if (known == nullptr || !known->has_value()) return AIM_METADATA;
  const qel_formats::collision::ProjectileEmitterDescriptor descriptor = **known;
  // The first failing check names the code. With a descriptor present, a shooter with both a bad
  // allocation and bad family metadata gets 3 and not 6.
  if (!family.allocation_authenticates(shooter)) return AIM_OWNER_UNAUTHENTIC;
  if (!family.metadata_authenticates(metadata)) return AIM_METADATA;
  if (!family.shot_state_clean(shooter)) return AIM_RUNTIME_MISMATCH;
  if (!shooter.native_aim) {
    if (!accepts(profile, descriptor)) return AIM_METADATA;
    // A new runtime starts with an empty shot queue and transaction counter 1. It is written after
    // the last check, so a refusal leaves the shooter without one.
    shooter.native_aim = NativeAimRuntime{{}, 1, descriptor, profile};
    return AIM_READY;
  }
  const NativeAimRuntime& runtime = *shooter.native_aim;
  // An existing runtime is compared and never repaired. The profile id is compared besides the
  // descriptor because rows can share one: a runtime made under profile 13 is refused for 14,
  // although both have the same descriptor.
  if (runtime.profile != profile || !(runtime.descriptor == descriptor) || !accepts(profile, runtime.descriptor))
    return AIM_RUNTIME_MISMATCH;
  return AIM_READY;
}

std::uint8_t authenticate_aim_owner(const entity::Entity& shooter, const NativeAimFamily& family) {
  if (shooter.live == 0 || !family.allocation_authenticates(shooter) || !family.pursuing_graph_authenticates(shooter))
    return AIM_OWNER_UNAUTHENTIC;
  // The task flag is read last, so AIM_TASK_NOT_IN_CALLBACK means that the shooter is live and
  // both family checks have passed.
  return aim_task_in_callback(shooter) ? AIM_READY : AIM_TASK_NOT_IN_CALLBACK;
}

AimSource source_for_math(std::span<const entity::Entity> entities, std::uint32_t known_id, std::uint32_t action_id,
                          const NativeAimFamily& family) {
  if (known_id != action_id) return {AIM_IDS_DISAGREE, nullptr};
  for (const entity::Entity& e : entities) {
    // Dead entries with the id are passed over, but the first live one settles the answer: if it
    // fails, a later entry with the same id is not tried. The returned pointer goes into the
    // caller's span and lasts only as long as that storage stays in place.
    if (e.id != known_id || e.live == 0) continue;
    const std::uint8_t code = authenticate_aim_owner(e, family);
    return {code, code == AIM_READY ? &e : nullptr};
  }
  return {AIM_ENTITY_UNAVAILABLE, nullptr};
}

bool is_exact_transient_request(std::uint32_t shooter_id, std::uint32_t turret_method,
                                const shot_request::GenericEmitterAppendRequest& request) {
  if (request.source_id != shooter_id || request.owner_id != shooter_id || request.muzzle != 0) return false;
  // A companion needs a zero direction, no time offset and a kind other than 0, while its speed is
  // not looked at. For the plain shot, kind and speed are fixed, while direction and time offset
  // are free. With turret method 13, a method-13 request at 2,000 passes and one at 1,999 does
  // not.
  if (request.combat != 0) {
    return request.method == 15 && request.direction == std::array<std::int32_t, 3>{} && request.time_offset == 0 &&
           request.kind != 0;
  }
  return request.method == turret_method && request.kind == 0 && request.speed == 2'000;
}

}  // namespace qel_game::intro2_native_ballistic_aim
