/*
 * Starts the death of an actor that can hold a captive. After the identity and state checks the
 * active style decides the route: a style without the capture death routine goes straight to the
 * common dying publication, while a carrier is marked dead, sounded and made to release its person
 * first. The result has three outcomes: an error, an empty success when there is nothing to do, or
 * the started death. The error's `committed` flag turns true once the carrier has been marked
 * dead.
 */
#include "qel_game/families/native_actor_capture/captor_death.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/intro2_common_dying/publication.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_actor_capture {

namespace {

constexpr std::uint32_t DEAD = 0x4000;
constexpr std::uint32_t REMOTE = 0x80000000;
// Has its low bit clear, so a plain test of bit 0 would take it for "no sound"; it must be
// compared for separately, before that test.
constexpr std::uint16_t UNRESOLVED = 2;
constexpr std::uint32_t DEATH_SOUND_RATE = 0x10000;

std::unexpected<CaptureBlock> refused(std::string_view reason, bool committed) {
  return std::unexpected(CaptureBlock{reason, committed});
}

// Dereferences the publication, so it may be called only after success has been checked.
CaptorDeathResult started(const intro2_common_dying::PublicationResult& published) {
  return std::optional(CaptorDeathStarted{*published});
}

}  // namespace

CaptorDeathResult publish_native_captor_standard_death(entity::EntityManager& manager, std::uint32_t id,
                                                       const CaptureHost& host,
                                                       native_ground_actor::live::NativeGroundFrameSteps& steps,
                                                       const CaptorKindTable& kinds) {
  const auto kind = authenticate(manager, id, kinds);
  if (!kind) return std::unexpected(kind.error());
  if (*kind == NativeCaptorProfile::Type128) return refused(CLASS63_CAPTOR_DEATH, false);
  entity::Entity* captor = manager.find_entity(id);
  if (captor == nullptr) return refused(CAPTURE_ALLOCATION_UNAVAILABLE, false);
  const entity::RetailStateWord state = captor->state_flags;
  // Both bits must be known before their values count; an unknown one is an error, not a living
  // local actor.
  if ((state.known_mask & (REMOTE | DEAD)) != (REMOTE | DEAD)) return refused(CAPTURE_DEATH_STATE, false);
  // A remote or already dead captor is a success with nothing started, so asking twice does not
  // start a second death.
  if ((state.value & (REMOTE | DEAD)) != 0) return std::optional<CaptorDeathStarted>{};
  const auto* context = captor->behavior_context.known_value();
  if (context == nullptr || !*context) return refused(CAPTURE_DEATH_CONTEXT, false);
  if (host.world_fx == nullptr) qel_core::fatal_stop("captor death without the level's world effects");
  world_fx::WorldFx& fx = *host.world_fx;

  // A style that cannot be read takes the common route too, just like one with another death
  // routine.
  const entity_behavior::BehaviorStyle* style = (*context)->active_style.audited();
  if (style == nullptr || style->death_callback_address != CAPTURE_DEATH_ROUTINE) {
    const auto published = intro2_common_dying::publish_common_dying(manager, id, fx, false);
    if (!published) return refused(CAPTURE_STANDARD_DEATH, false);
    return started(published);
  }

  // A carrier dies: its sound, its dead mark, then its person let go.
  if (captor->entity_type >= manager.type_metadata.size()) return refused(CAPTURE_DEATH_METADATA, false);
  const entity_collision_state::CommonDyingTypeRecord& record = manager.type_metadata[captor->entity_type].common_dying;
  if (record.death_sound_tag == UNRESOLVED) return refused(CAPTURE_DEATH_SOUND, false);
  // Last of the checks: up to here the carrier is untouched, and its refusals can say that nothing
  // was committed.
  if (captor->looping_sound_attachment == UNRESOLVED || (captor->looping_sound_attachment & 1) != 0) {
    return refused(CAPTURE_ATTACHED_DEATH_SOUND, false);
  }
  captor->scheduler_clock = entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(0);
  captor->state_flags.commit(DEAD, DEAD);
  // An odd tag carries a sound id; a tag of 0 lets the carrier die silently.
  if ((record.death_sound_tag & 1) != 0) {
    fx.queue_networked_positional_sound_raw_at_rate(record.death_sound_id, captor->position_raw(), DEATH_SOUND_RATE);
  }
  const native_ground_actor::live::CaptureRootResult dropped = steps.capture_root(manager, id, true, host);
  // The captor is marked dead already: whatever its root answers, it dies.
  const auto published = intro2_common_dying::publish_common_dying(manager, id, fx, true);
  // Both steps have run by now. If both failed, the release's reason is the one reported.
  if (!dropped) return refused(dropped.error().reason, true);
  if (!published) return refused(CAPTURE_OUTER_DEATH_CONTINUATION, true);
  return started(published);
}

std::expected<std::optional<Intro2CommonDyingOwner>, std::string_view> captor_death_of_profile(
    entity::EntityManager& manager, std::uint32_t id, const CaptureHost& host) {
  // Callers of this form get the reason alone; the `committed` flag is not passed on.
  const CaptorDeathResult died = publish_native_captor_standard_death(manager, id, host);
  if (!died) return std::unexpected(died.error().reason);
  if (!*died) return std::optional<Intro2CommonDyingOwner>{};
  return (*died)->dying;
}

}  // namespace qel_game::native_actor_capture
