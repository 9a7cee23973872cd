#include "qel_game/families/native_type38/aim.hpp"

#include "qel_game/families/common/emitter_descriptor.hpp"

namespace qel_game::native_type38::aim {

namespace {

namespace nba = intro2_native_ballistic_aim;
using actor_task_dispatcher::ActorTaskRuntimeFamily;
using actor_task_owner::ActorTaskSlot;

constexpr std::uint64_t T38_TURRET_JOINT_A = 3;
constexpr std::uint64_t T38_TURRET_JOINT_B = 4;

// The emitter words the construction gives the slot: the turrets' two
// joints, the slot's method and firing sound, side 0 and the reserved words
// zero (the cadence is the aim's own).
bool t38_emitter_words_hold(std::uint8_t slot, const Type38Allocation& a) {
  const bool joints = is_turret_slot(slot)
                          ? a.joint_binding_a == T38_TURRET_JOINT_A && a.joint_binding_b == T38_TURRET_JOINT_B
                          : !a.joint_binding_a && !a.joint_binding_b;
  return joints && !a.further_binding && a.projectile_method == TYPE38_PROJECTILE_METHOD[slot] && a.side_word == 0 &&
         a.firing_sound == TYPE38_FIRING_SOUND[slot] && a.turret_words == std::array<std::uint32_t, 4>{};
}

bool t38_empty_slot(const entity::Entity& e, ActorTaskSlot slot) { return e.actor_task_state(slot) == nullptr; }

class Type38AimFamily final : public nba::NativeAimFamily {
 public:
  explicit Type38AimFamily(std::uint8_t slot) : slot_(slot) {}
  bool allocation_authenticates(const entity::Entity& shooter) const override {
    return native_type38::allocation_authenticates(shooter) && shooter.type38_allocation->slot == slot_;
  }
  bool metadata_authenticates(const entity::EntityTypeRuntimeMetadata& metadata) const override {
    return authenticate_metadata(slot_, metadata).has_value();
  }
  bool shot_state_clean(const entity::Entity& shooter) const override {
    return shooter.type38_allocation && t38_emitter_words_hold(slot_, *shooter.type38_allocation);
  }
  // The pursuing graph: a chase in Primary, the aim in Tertiary, nothing
  // between them.
  bool pursuing_graph_authenticates(const entity::Entity& shooter) const override {
    const auto* primary = shooter.actor_task_state(ActorTaskSlot::Primary);
    const auto* tertiary = shooter.actor_task_state(ActorTaskSlot::Tertiary);
    return primary != nullptr && primary->family() == ActorTaskRuntimeFamily::ChaseTarget && tertiary != nullptr &&
           tertiary->family() == ActorTaskRuntimeFamily::AimAndFire &&
           t38_empty_slot(shooter, ActorTaskSlot::Secondary);
  }

 private:
  std::uint8_t slot_;
};

const std::array<Type38AimFamily, TYPE38_SLOTS> T38_AIM_FAMILIES{
    Type38AimFamily(0), Type38AimFamily(1), Type38AimFamily(2), Type38AimFamily(3),
    Type38AimFamily(4), Type38AimFamily(5), Type38AimFamily(6)};

// The drain's constants by slot: method, request speed, speed boost, default
// speed, class, and the turrets' auxiliary class.
constexpr std::array<intro2_projectiles::NativeFamilyShot, TYPE38_SLOTS> T38_SHOTS{{
    {10, 1500, 1, 2400, 38, true, 0},
    {10, 1500, 1, 2400, 38, true, 0},
    {10, 1500, 1, 2400, 38, true, 0},
    {10, 1500, 1, 2400, 38, true, 0},
    {25, 1, 0, 1, 0, false, 0},
    {18, 2000, 0, 4000, 2, true, 32},
    {13, 2000, 1, 5500, 56, true, 32},
}};

class Type38EmitterFamily final : public intro2_projectiles::EmitterFamilyDrain {
 public:
  bool has_queued_shots(const entity::Entity& e) const override {
    return e.type38_allocation && e.native_aim && !e.native_aim->shots.empty();
  }
  void gather(const entity::Entity& e, std::vector<shot_request::GenericEmitterAppendRequest>& out) const override {
    if (!e.type38_allocation || !e.native_aim) return;
    out.insert(out.end(), e.native_aim->shots.begin(), e.native_aim->shots.end());
  }
  std::expected<std::uint64_t, intro2_projectiles::Intro2ShotDrainError> drain(
      entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
      std::uint32_t entity_id) const override {
    const entity::Entity* e = entities.find_entity(entity_id);
    if (e == nullptr || !e->type38_allocation) return 0;
    const auto drained = drain_type38_family_shots(entities, fx, context, entity_id);
    if (!drained)
      return std::unexpected(intro2_projectiles::Intro2ShotDrainError{
          "Type38Family(" + intro2_projectiles::debug_text(drained.error()) + ")"});
    return *drained;
  }
};

}  // namespace

const nba::NativeAimFamily& type38_aim_family(std::uint8_t slot) { return T38_AIM_FAMILIES[slot % TYPE38_SLOTS]; }

std::expected<void, NativeBallisticAimError> ensure_type38_family_aim_runtime(
    entity::Entity& actor, const EntityTypeRuntimeMetadata& metadata) {
  const std::uint8_t slot = allocation_authenticates(actor) ? actor.type38_allocation->slot : 0;
  const auto profile = static_cast<NativeBallisticProfileId>(TYPE38_BALLISTIC_PROFILE[slot]);
  switch (nba::ensure_native_aim_runtime(actor, metadata, profile, type38_aim_family(slot))) {
    case nba::AIM_READY:
      return {};
    case nba::AIM_OWNER_UNAUTHENTIC:
      return std::unexpected(AIM_UNAUTHENTIC);
    case nba::AIM_RUNTIME_MISMATCH:
      return std::unexpected(AIM_RUNTIME_MISMATCH);
    default:
      return std::unexpected(AIM_EMITTER_UNAVAILABLE);
  }
}

std::expected<std::uint64_t, FamilyShotDrainError> drain_type38_family_shots(
    entity::EntityManager& entities, world_fx::WorldFx& fx, const intro2_projectiles::DrainContext& context,
    std::uint32_t entity_id) {
  using enum FamilyShotDrainCode;
  const entity::Entity* e = entities.find_entity(entity_id);
  if (e == nullptr) return std::unexpected(FamilyShotDrainError{EntityUnavailable});
  if (!allocation_authenticates(*e)) return std::unexpected(FamilyShotDrainError{RuntimeContractMismatch});
  const std::uint8_t slot = e->type38_allocation->slot;
  // Type 2's shots are births of tractor beams, not projectiles.
  if (slot == 4) return std::unexpected(FamilyShotDrainError{ActorBirthMethod});
  if (!t38_emitter_words_hold(slot, *e->type38_allocation))
    return std::unexpected(FamilyShotDrainError{RuntimeContractMismatch});
  if (!e->native_aim) return std::unexpected(FamilyShotDrainError{RuntimeUnavailable});
  const auto profile = static_cast<NativeBallisticProfileId>(TYPE38_BALLISTIC_PROFILE[slot]);
  if (e->native_aim->profile != profile || !nba::accepts(profile, e->native_aim->descriptor))
    return std::unexpected(FamilyShotDrainError{RuntimeContractMismatch});
  return intro2_projectiles::drain_native_shots(entities, fx, context, entity_id, T38_SHOTS[slot]);
}

const intro2_projectiles::EmitterFamilyDrain& type38_emitter_family() {
  static const Type38EmitterFamily FAMILY;
  return FAMILY;
}

}  // namespace qel_game::native_type38::aim
