#pragma once

// A killed ground actor about to enter its common dying, in a level of its
// own: a type-30 K/L walker (the family the shipped checks know) or, with a
// family double, an actor of any other dying family, with type metadata that
// passes every check of the dying frames, a flat landscape above the sea, the
// system models, and the world effects. Header only.

#include <cstdint>
#include <map>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/families/intro2_common_dying/family_checks.hpp"
#include "qel_game/families/native_type30/type30_runtime.hpp"
#include "testkit/in_play_world.hpp"
#include "testkit/kl_walker.hpp"

namespace testkit {

// The positional sounds the world effects have queued, in order.
inline std::vector<qel_game::world_fx::PositionalSoundEvent> queued_sounds(const qel_game::world_fx::WorldFx& fx) {
  std::vector<qel_game::world_fx::PositionalSoundEvent> sounds;
  for (const auto& event : fx.events) {
    if (const auto* sound = std::get_if<qel_game::world_fx::PositionalSoundEvent>(&event)) sounds.push_back(*sound);
  }
  return sounds;
}

namespace common_dying_world {
namespace ecs = qel_game::entity_collision_state;
namespace cd = qel_game::intro2_common_dying;
}  // namespace common_dying_world

struct CommonDyingWorld {
  static constexpr std::uint32_t ACTOR = 5;
  static constexpr std::uint16_t DEATH_SOUND = 77;
  // What a killed walker's state word knows and holds: every bit known; the
  // full dying step (17), full movement (25), visibility (11) and free
  // master motion (18).
  static constexpr std::uint32_t LIVING_STATE = 0x20000 | 0x2000000 | 0x800 | 0x40000;

  InPlayWorld world;
  std::uint32_t type = 30;

  // `family` picks the entity type and the model the family fixes.
  explicit CommonDyingWorld(common_dying_world::cd::CommonDyingFamily family = common_dying_world::cd::CommonDyingFamily::Type30)
      : CommonDyingWorld(family, type_of(family)) {}
  // An actor of `member_type`, a member of `family` (type 33 of the type-30 family, say).
  CommonDyingWorld(common_dying_world::cd::CommonDyingFamily family, std::uint32_t member_type)
      // The types' global records (their detailed sounds) are the system overlay's.
      : world(member_type + 1, {}, terrain_grid(flat_terrain(10, -2000)), 1200, {.shared_records = true}),
        type(member_type) {
    namespace ecs = common_dying_world::ecs;
    namespace cd = common_dying_world::cd;
    const cd::CommonDyingFamilyRow& row = cd::common_dying_family_row(family);
    const std::uint16_t model = cd::common_dying_family_model(row, type);
    KlWalker walker;
    ecs::EntityTypeRuntimeMetadata m = walker.metadata;
    ecs::CommonMoverComponentTopology t{.sub_a = true, .sub_b = true, .sub_c = true, .sub_d = true, .sub_h = true};
    t.sub_e = row.sub_e;
    t.sub_j = row.sub_j;
    t.sub_k = t.sub_l = row.sub_kl;
    m.topology = ecs::RetailRuntimeValue<ecs::CommonMoverComponentTopology>::known(t);
    if (row.sub_kl) {
      m.gkl_payloads = ecs::RetailRuntimeValue<ecs::CommonMoverGklPayloads>::known(
          {std::nullopt, qel_game::gkl_common_mover::GklKPayload{3, 4}.word(),
           qel_game::gkl_common_mover::GklLPayload{2, 1, 8000, 4000}.descriptor()});
    }
    m.sub_h_descriptor = present(ecs::SubHExternalFrameDescriptor{});
    m.sub_j = ecs::RetailOptional<ecs::SubJAttachmentDescriptor>::known(std::nullopt);
    m.capability_flags = 8;
    m.mass = row.mass;
    m.model_slots = {model, model, model, model};
    m.initializer = ecs::EntityInitializerSpec{};
    m.surface_effects = ecs::RetailRuntimeValue<ecs::SurfaceEffects>::known({5000, 1});
    m.common_dying = {.alternate_class = 12,
                      .death_sound_tag = 1,
                      .death_sound_id = DEATH_SOUND,
                      .death_sound_attachment = 0,
                      .world_effects_profile = 0,
                      .expected_effective_flags = 0x28,
                      .surface_release_initializer = true,
                      .surface_release_flags = 0};
    store().type_metadata.resize(type + 1);
    store().type_metadata[type] = m;

    qel_game::entity::Entity& e = world.add_actor(ACTOR, type);
    e.capability_flags = 8;
    e.model_slots = {model, model, model, model};
    e.active_model = model;
    e.position = walker.entity.position;
    e.heading = 0.5f;
    e.state_flags = {LIVING_STATE, 0xFFFFFFFF};
    e.health_state = ecs::RetailRuntimeValue<std::uint32_t>::known(40);
    e.effective_flags = ecs::RetailRuntimeValue<std::uint32_t>::known(0x28);
    e.propulsion_runtime = walker.entity.propulsion_runtime;
    auto limbs = qel_game::sub_h_external_frame::SubHRuntimeState::create(0);
    e.sub_h_runtime = present(*limbs);
    e.sub_j_runtime = ecs::RetailOptional<qel_game::sub_j_attachment::SubJAttachmentRuntime>::known(std::nullopt);
    e.body_basis = qel_game::hover::HoverBasis::from_angle_words(0x1000, 0, 0);
    e.scheduler_clock = e.scheduler_step_timer = e.scheduler_secondary_timer =
        ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.scheduler_mode.tag = 0;
    e.surface_timer = ecs::RetailRuntimeValue<std::uint32_t>::known(0);
    e.behavior_context = ecs::RetailOptional<qel_game::entity_behavior::BehaviorContextRuntime>::known(
        qel_game::entity_behavior::BehaviorContextRuntime::from_fresh_weighted_selection(
            *qel_game::entity_behavior::behavior_program(qel_game::entity_behavior::behavior_class::MOVE_ABOUT_AIMLESSLY)));
    if (row.sub_kl) {
      e.kl_mover = *qel_game::intro2_common_mover::Intro2KlComponents::from_native_constructor(m);
      e.type30_runtime = qel_game::native_type30::Type30Runtime{walker.sub_d_runtime, walker.sub_d_owner, walker.target};
    }
    world.world_fx.random.state = 1234;
  }

  // Takes the type's record as a reader decoded it from a collision entry,
  // with what no collision entry carries stated on it as this world states
  // it (the dying record and the surface timer), the expected effective
  // flags being `environment_flags`, the flags a newly built actor of the
  // type holds. The actor is fitted to the record: its models, its limbs
  // shaped by the record's chains, its K/L components and its flags.
  void take_decoded_type(qel_game::entity::EntityTypeRuntimeMetadata decoded, std::uint32_t environment_flags) {
    decoded.common_dying = metadata().common_dying;
    decoded.common_dying.expected_effective_flags = environment_flags;
    decoded.surface_effects = metadata().surface_effects;
    take_stated_type(decoded);
  }

  // Takes the type's record as the game's loading states it, its dying
  // record and surface timer included; the actor is fitted to it as above,
  // holding the flags the record expects of it.
  void take_stated_type(const qel_game::entity::EntityTypeRuntimeMetadata& decoded) {
    namespace ecs = common_dying_world::ecs;
    metadata() = decoded;
    qel_game::entity::Entity& e = actor();
    for (std::size_t slot = 0; slot < 4; ++slot) e.model_slots[slot] = decoded.model_slots[slot];
    e.active_model = decoded.model_slots[0];
    e.effective_flags =
        ecs::RetailRuntimeValue<std::uint32_t>::known(decoded.common_dying.expected_effective_flags.value_or(0));
    if (const auto* chains = decoded.sub_h_descriptor.known_value(); chains != nullptr && *chains) {
      e.sub_h_runtime = present(*qel_game::sub_h_external_frame::SubHRuntimeState::create((*chains)->records.size()));
    }
    if (auto kl = qel_game::intro2_common_mover::Intro2KlComponents::from_native_constructor(decoded)) e.kl_mover = *kl;
  }

  qel_game::entity::EntityManager& store() { return world.manager; }
  qel_game::entity::Entity& actor() { return *world.manager.find_entity(ACTOR); }
  qel_game::entity::EntityTypeRuntimeMetadata& metadata() { return world.manager.type_metadata[type]; }

  static std::uint32_t type_of(common_dying_world::cd::CommonDyingFamily family) {
    using F = common_dying_world::cd::CommonDyingFamily;
    switch (family) {
      case F::Type16: return 16;
      case F::Type30: return 30;
      case F::Type122: return 122;
      case F::Type18: return 18;
      case F::Type28: return 28;
      case F::Type76: return 76;
      case F::Type58: return 58;
      case F::Type94: return 94;
      case F::Type17: return 17;
      case F::Type26: return 26;
      case F::Type53: return 53;
      case F::Type47Cohort: return 47;
    }
    return 30;
  }
};

}  // namespace testkit
