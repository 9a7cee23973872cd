#pragma once

// The player's hold rebuilt when a level starts, from what the craft carried
// out of the last world or out of a saved game: the hold configured, the
// craft settled above the ground, the level's free-standing actors adopted,
// the saved slots found again by body stamp or built anew and attached, a
// light hold of a kind-6 world given a body, and the bodies the craft owned
// outside its hold born again beside it (the hold's birth at the player).

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "qel_formats/terrain.hpp"
#include "qel_game/families/cargo/cargo_attachment.hpp"
#include "qel_game/families/class0_actor/zero_record.hpp"
#include "qel_game/population/campaign_cargo_identity.hpp"

namespace qel_game::entity::campaign_cargo {

using campaign_cargo_identity::CampaignCargoControllerState;

// What the restore reads of the resident world's descriptor.
struct ResidentWorldDescriptor {
  bool wave_flag = false;      // the sea has waves
  std::uint32_t kind_word = 0;  // the world's kind; 6 gives a light hold a body
};

// The world kind whose hold is never left light.
inline constexpr std::uint32_t WEIGHTED_HOLD_WORLD_KIND = 6;
// A hold lighter than this in such a world takes a type-68 body.
inline constexpr std::uint32_t LIGHT_HOLD_MASS = 200;

// What every operation of the hold's rebuild borrows for one call.
struct CampaignCargoContext {
  ResidentWorldDescriptor world;
  specialized_actor_task_production::SpecializedActorTaskScheduler& scheduler;
  const specialized_actor_task_production::SpecializedActorTaskFamilyTable& families;
  world_fx::WorldFx& world_fx;
  gameplay_notifications::GameplayNotifications& notifications;
  // The level's model heights, for the bodies the births ground; none answers nothing.
  const class0_actor::ModelHeightQuery* model_height = nullptr;
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::uint32_t notification_clock = 0;

  cargo_attachment::PlayerCargoContext attach_context() const {
    return {scheduler, families, world_fx, notifications, notification_clock};
  }
};

// Why a saved slot cannot be matched: it carries no stamp, or an entity of
// its type in the new level has none.
struct CampaignCargoIdentityError {
  enum class Kind : std::uint8_t { SavedStamp, CandidateStamp };
  Kind kind = Kind::SavedStamp;
  std::uint32_t entity_id = 0;  // CandidateStamp
  friend bool operator==(const CampaignCargoIdentityError&, const CampaignCargoIdentityError&) = default;
};

struct CampaignCargoRestoreError {
  enum class Kind : std::uint8_t {
    MissingPlayer,
    PlayerAttachmentRuntimeUnavailable,
    TerrainUnavailable,
    Identity,
    EntityTypeUnavailable,
    UnsupportedConstructor,
    Construction,
    GunTurret,
    Type123,
    NativeWorker,
    NativePerson,
    NativeType9,
    CleansingVehicle,
    PortableRadar,
    Attachment,
    AttachedMassUnavailable,
  };
  Kind kind = Kind::MissingPlayer;
  std::size_t slot = 0;                     // Identity
  CampaignCargoIdentityError identity{};    // Identity
  std::uint32_t entity_type = 0;            // the construction variants
  std::uint32_t entity_id = 0;              // Attachment
  std::string reason{};                     // the construction variants: the builder's refusal, in its debug form
  cargo_runtime::PlayerCargoAttachmentError attachment{};  // Attachment
};

// `MissingPlayer`, `Identity { slot: 2, reason: CandidateStamp { entity_id: 7 } }`,
// `UnsupportedConstructor { entity_type: 74 }`,
// `Attachment { entity_id: 9, reason: CargoFull }`.
std::string debug_text(const CampaignCargoRestoreError& error);

// Rebuilds the player's hold from `state` at a level start. The first
// refusal ends it; what was already done (capacity, the craft's place,
// adoptions, entities built or attached) stays.
std::expected<void, CampaignCargoRestoreError> restore_campaign_cargo_controller_state(
    EntityManager& manager, CampaignCargoControllerState state, const CampaignCargoContext& context);

// One entity of a saved hold type, built at the world origin for the
// restore to stamp and attach: its id.
std::expected<std::uint32_t, CampaignCargoRestoreError> construct_campaign_cargo(EntityManager& manager,
                                                                                std::uint32_t entity_type,
                                                                                const CampaignCargoContext& context);

// Attaches the entity to the player's hold; the attach's refusal comes back
// as `Attachment`.
std::expected<void, CampaignCargoRestoreError> attach_campaign_cargo(EntityManager& manager, std::uint32_t entity_id,
                                                                     const CampaignCargoContext& context);

// Where a radar born in play stands and moves: its raw position, its three
// angle words (heading, then the two attitude words) and its raw velocity.
struct RadarBirthPose {
  RawPosition position;
  std::array<std::uint16_t, 3> angles{};
  hover::RawVelocity velocity{};
};

// A portable radar born at `pose`, charging, its owner registered with the
// scheduler: its id. `EntityTypeUnavailable` without the radar's type record,
// `PortableRadar` without a body stamp lineage or when the built body is not a
// fresh radar, `TerrainUnavailable` without terrain; a refusal changes nothing.
std::expected<std::uint32_t, CampaignCargoRestoreError> append_native_portable_radar(
    EntityManager& manager, const RadarBirthPose& pose, const CampaignCargoContext& context);

// The hold's birth of one entity of `entity_type` at the player: a newborn
// the hold can carry goes into it when there is room (else it stands where
// it was born; a refusal other than a full hold is written to standard
// error), any other joins the bodies the player owns outside its hold.
std::expected<void, CampaignCargoRestoreError> dispatch_controller_operation_0x38(
    EntityManager& manager, std::uint32_t entity_type, const CampaignCargoContext& context);

}  // namespace qel_game::entity::campaign_cargo
