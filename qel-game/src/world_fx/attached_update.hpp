#pragma once

// Attached particles: the infection blobs (classes 83, 84 and 86) that stick
// to an entity where a falling projectile hit it. A blob does not move by
// itself; each frame the traversal asks the host how its owner stands, carries
// the blob along with the owner (through the owner's orientation when it has
// one), lets it smoke, damages the owner in proportion to the time that passed
// and, every 16 ticks of its age, lets it drip. Whenever data for a step is
// missing the blob is blocked: the reason is logged and reported, and the blob
// is released with its death effects.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/world_fx/current_emitter.hpp"
#include "qel_game/world_fx/particle_pool.hpp"

namespace qel_game::world_fx {

// Why the damage code refused an attached blob's damage.
struct AttachedParticleDamageBlock {
  enum class Kind : std::uint8_t {
    MutableOwnerUnavailable,
    Player,
    Native,
    Fish,
    PlayerExtraLivesUnavailable,
    PacketAddress,
    PlayerTargetMismatch,
    PlayerHullUnavailable,
  };
  Kind kind = Kind::MutableOwnerUnavailable;
  std::uint32_t detail = 0;  // what the Player, Native, Fish and PacketAddress refusals carry

  friend constexpr bool operator==(const AttachedParticleDamageBlock&, const AttachedParticleDamageBlock&) = default;
};
std::string_view debug_name(AttachedParticleDamageBlock::Kind kind);
std::string debug_text(const AttachedParticleDamageBlock& block);

// Why an attached update stopped.
struct AttachedParticleUpdateBlock {
  enum class Kind : std::uint8_t {
    OwnerHandleUnavailable = 0,
    MutableOwnerUnavailable = 1,
    MassUnavailable = 2,
    FollowStateUnavailable = 3,
    BodyBasisUnavailable = 4,
    StaticSeaPlaneUnavailable = 5,
    PreHealthBufferUnavailable = 6,
    CheckedDamageAdmissionUnavailable = 7,
    Damage = 8,
    PhysicalSlotFreedDuringDamage = 9,
    CachedOwnerAllocationUnavailable = 10,
    CachedOwnerAllocationMissing = 11,
    CachedOwnerAllocationRebound = 12,
  };
  Kind kind = Kind::OwnerHandleUnavailable;
  std::optional<AttachedParticleDamageBlock> damage{};  // Damage only

  // The reason with tag `tag` (0 to 12); an unknown tag reads as the follow
  // state being unavailable.
  static AttachedParticleUpdateBlock from_tag(std::uint64_t tag);
  friend constexpr bool operator==(const AttachedParticleUpdateBlock&, const AttachedParticleUpdateBlock&) = default;
};
std::string_view debug_name(AttachedParticleUpdateBlock::Kind kind);
std::string debug_text(const AttachedParticleUpdateBlock& block);

// How the owner of a blob stands this frame, as the entity handler reports it.
struct AttachedFollowState {
  static constexpr std::uint32_t FOLLOW = 1;
  static constexpr std::uint32_t OWNER_GONE = 2;
  static constexpr std::uint32_t BLOCKED = 4;
  static constexpr std::uint32_t BASIS_FLAG = 0x2000000;

  std::uint32_t tag = OWNER_GONE;
  // The store's generation word above the owner id; BLOCKED: the reason's tag.
  std::uint64_t owner_handle = 0;
  std::uint32_t owner_id = 0;
  std::uint32_t follow = 0;       // 1: the blob follows the owner
  std::uint32_t basis_flags = 0;  // BASIS_FLAG: the blob is carried through the basis (and smokes)
  std::uint32_t basis_kind = 2;   // 0 fixed-point basis, 1 float basis, 2 none
  // Kind 0: Q31 values column by column (the first column turns x offsets);
  // kind 1: float bit patterns row by row.
  std::array<std::int32_t, 9> basis{};
  std::uint32_t owner_word = 0;
  std::uint32_t position_xy = 0;  // raw x (u16) | raw y (i16) << 16
  std::int32_t position_z = 0;
  // Low half bit 0: the pre-health buffer is unavailable; high half, when at
  // least 1: the blob delivers its whole remaining life at once.
  std::uint64_t damage_flags = 0;
  std::uint8_t owner_type = 0;
  std::uint32_t velocity_xy = 0;  // raw vx (u16) | raw vy (i16) << 16
  std::int32_t velocity_z = 0;
  std::uint8_t admission = 0;  // 0: no damage; bit 0: deliver damage; 2: the admission is unknown

  friend constexpr bool operator==(const AttachedFollowState&, const AttachedFollowState&) = default;
};

// The blob's damage to its owner for one frame: `ratio_numerator` /
// `ratio_denominator` of the class's damage.
struct AttachedParticleDamageRequest {
  std::optional<CurrentEmitter> current_emitter{};
  std::uint32_t target_handle = 0;
  std::uint32_t packet_va = 0;  // the class's damage data
  std::int32_t source_entity_type_raw = -5;
  std::uint16_t ratio_numerator = 0;
  std::uint16_t ratio_denominator = 0;
  friend constexpr bool operator==(const AttachedParticleDamageRequest&,
                                   const AttachedParticleDamageRequest&) = default;
};
std::string debug_text(const AttachedParticleDamageRequest& request);

// What the host answers a damage request: nothing blocked, or the block, and
// the damage code's result word.
struct AttachedDamageResult {
  std::optional<AttachedParticleDamageBlock> block{};
  std::uint32_t word = 0;
  friend constexpr bool operator==(const AttachedDamageResult&, const AttachedDamageResult&) = default;
};

// The owner a drip is born for when the blob delivers damage: asked of the
// host with the blob's owner and its owner's handle.
struct CachedAttachedOwnerRequest {
  std::uint32_t owner_tag = 0;
  std::uint32_t owner_id = 0;
  std::uint64_t owner_handle = 0;
  friend constexpr bool operator==(const CachedAttachedOwnerRequest&, const CachedAttachedOwnerRequest&) = default;
};
struct CachedAttachedOwner {
  std::uint32_t owner_tag = 0;
  std::uint32_t owner_id = 0;
  std::array<std::int16_t, 3> velocity_raw{};
  std::array<std::uint8_t, 2> flags{};
  friend constexpr bool operator==(const CachedAttachedOwner&, const CachedAttachedOwner&) = default;
};
using CascadeOwnerResult = std::variant<AttachedParticleUpdateBlock, CachedAttachedOwner>;

// One blocked update, as logged and reported.
struct AttachedParticleUpdateDiagnostic {
  std::uint64_t physical_slot = 0;
  std::uint8_t particle_class = 0;
  std::array<std::uint32_t, 2> owner_handle{};  // the attachment tag and owner id
  AttachedParticleUpdateBlock reason{};
  bool committed_prefix = false;  // the update had already changed something
  std::optional<AttachedParticleDamageRequest> damage_request{};
  friend constexpr bool operator==(const AttachedParticleUpdateDiagnostic&,
                                   const AttachedParticleUpdateDiagnostic&) = default;
};
std::string debug_text(const AttachedParticleUpdateDiagnostic& diagnostic);

// One damage delivery of a blob, as the pass reports it.
struct AttachedDamageDelivery {
  std::uint64_t slot = 0;
  AttachedParticleDamageRequest request{};
  std::uint32_t result_word = 0;
  std::uint16_t mass = 0;  // what the blob added to its owner's attached mass
  std::uint8_t particle_class = 0;
  std::uint8_t age_byte = 0;  // after the delivery
  friend constexpr bool operator==(const AttachedDamageDelivery&, const AttachedDamageDelivery&) = default;
};

// The low byte of the particle's whole age, counting negative ages as 0.
std::uint8_t particle_age_byte(const WorldParticle& p);

// The entity handler's answer for a blob whose owner is `owner_id`: finds the
// owner in store order, takes its mass for this frame (adding the blob's
// share to the owner's attached mass) and reads how the blob must follow it.
AttachedFollowState begin_attached_particle_owner_update(entity::EntityManager& store, std::uint32_t owner_id,
                                                         std::uint8_t age_byte);

// Carries an attached particle along with its owner; an owner that is gone
// retires the particle at its next step.
void apply_attached_owner_follow(WorldParticle& p, const AttachedFollowState& state);

}  // namespace qel_game::world_fx
