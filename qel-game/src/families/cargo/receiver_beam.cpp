/*
 * Beams a person to a Main Base by building a materialiser near it and linking the person to that
 * as cargo. The receiver is settled first, then the drop point, and the person is checked before
 * anything is built. Spawning, attaching and linking follow in that order, since each needs the
 * result of the one before. Ordinary refusals come back as text, while a failed link of a new
 * materialiser stops the program.
 */
#include "qel_game/families/cargo/receiver_beam.hpp"

#include <algorithm>
#include <span>

#include "qel_core/fatal.hpp"

namespace qel_game::entity::cargo_runtime {

namespace {

constexpr std::uint32_t RECEIVER_TYPE = 6;  // the Main Base
constexpr std::uint16_t BEAM_SOUND = 8;
constexpr std::uint32_t BEAMABLE_MODEL_BITS = 0x6000;  // the high state word's model bits

}  // namespace

std::expected<std::optional<std::uint32_t>, std::string> beam_person_to_receiver(EntityManager& manager,
                                                                               std::uint32_t beamer_id,
                                                                               std::uint32_t person_id,
                                                                               const ReceiverBeamFrame& frame) {
  Entity* beamer = manager.find_entity(beamer_id);
  if (beamer == nullptr) return std::unexpected("beamer allocation");
  if (beamer->attached_entity_handle.is_unresolved()) return std::unexpected("beamer +60 relation");
  const std::optional<std::uint32_t> recorded = *beamer->attached_entity_handle.known_value();
  // A recorded id that no longer resolves gives null and is treated like no record at all.
  const Entity* receiver = recorded ? manager.find_entity(*recorded) : nullptr;
  if (receiver == nullptr) {
    const auto entities = manager.entities();
    const auto base = std::ranges::find(entities, RECEIVER_TYPE, &Entity::entity_type);
    if (base == entities.end()) return std::nullopt;
    receiver = &*base;
    beamer->attached_entity_handle = RetailRuntimeValue<std::optional<std::uint32_t>>::known(receiver->id);
  }

  // One world unit short of the receiver along z, on the ground.
  const RawPosition at = RawPosition::from_packed(receiver->position_raw());
  // A base at z 0x4000 gives 0x3F00. The cast keeps 16 bits, so a z below 256 wraps round to the
  // top of the range.
  const auto z = static_cast<std::uint16_t>(at.z - 256);
  // The height is sampled at the shifted z, as the ground there may differ from that under the
  // receiver.
  const std::uint64_t point = RawPosition{at.x, frame.terrain.bilinear_height_raw(at.x, z), z}.packed();

  const Entity* person = manager.find_entity(person_id);
  if (person == nullptr) return std::unexpected("person allocation");
  if (person->carrier_id) return std::unexpected("beamed person already attached");
  // Both bits have to be known; their values do not matter here.
  if ((person->state_flags.known_mask & BEAMABLE_MODEL_BITS) != BEAMABLE_MODEL_BITS) {
    return std::unexpected("beamed person model");
  }
  // Copied before the store gains an entity, so the sound below needs no pointer into it.
  const std::uint64_t person_at = person->position_raw();

  cargo_attachment::LiveCargoCallbacks callbacks(frame.scheduler, frame.families, frame.world_fx, frame.notifications,
                                                 frame.notification_clock);
  callbacks.terrain = &frame.terrain;
  const std::optional<MaterialiserRecord> materialiser =
      callbacks.spawn_materialiser(manager, person_id, point, frame.terrain);
  if (!materialiser) {
    return std::unexpected("Type93 construction: " + cargo_attachment::blocked_log_text(callbacks.blocked_log));
  }
  frame.world_fx.queue_networked_positional_sound_raw_at_rate(BEAM_SOUND, person_at, world_fx::NORMAL_RATE);
  const std::uint32_t m = materialiser->entity_id;
  const std::optional<cargo_attachment::CargoAttachPlan> attach = callbacks.prepare_attach(manager, person_id, m);
  if (!attach) {
    // Without this an empty materialiser would stay behind in the store.
    manager.remove_live_entity_ids(std::span(&m, 1));
    return std::unexpected("08F00 attach callback: " + cargo_attachment::blocked_log_text(callbacks.blocked_log));
  }
  if (!link_cargo_to_materialiser(manager, callbacks, *attach, person_id, *materialiser, point,
                                  delivery_kind::BEAMED)) {
    qel_core::fatal_stop("a new materialiser has no delivery yet");
  }
  frame.world_fx.queue_networked_positional_sound_raw_at_rate(BEAM_SOUND, point, world_fx::NORMAL_RATE);
  return m;
}

}  // namespace qel_game::entity::cargo_runtime
