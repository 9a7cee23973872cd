/*
 * Works out how a blob's owner stands, moves the blob accordingly, and logs, reports and frees a
 * blob whose update is blocked. begin_attached_particle_owner_update reads the owner from the
 * entity store into an AttachedFollowState, and apply_attached_owner_follow turns that state into
 * a particle position or a retirement. The first also charges the owner's attached mass, so it
 * changes the store and is not a plain query. The debug functions build the text that the blocking
 * path writes to stderr.
 */
#include "qel_game/world_fx/attached_update.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstdio>

#include "qel_core/debug_form.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/world_fx/traversal.hpp"

namespace qel_game::world_fx {

namespace {

namespace fm = qel_formats::fixed_math;

// Entity flag bits the blobs read: in the value word, the body basis carries
// them (bit 25) and the checked damage admits them (bit 15); in the known
// word, they follow the entity (bit 25) and the admission is known (bit 15).
constexpr std::uint32_t BLOB_BASIS_BIT = 0x2000000;
constexpr std::uint32_t BLOB_FOLLOW_BIT = 0x2000000;
constexpr std::uint32_t ADMISSION_BIT = 0x8000;

}  // namespace

// A value outside the enumerators leaves the switch and reads as Unknown, so logging a damaged
// value still gives text.
std::string_view debug_name(AttachedParticleDamageBlock::Kind kind) {
  using K = AttachedParticleDamageBlock::Kind;
  switch (kind) {
    case K::MutableOwnerUnavailable:
      return "MutableOwnerUnavailable";
    case K::Player:
      return "Player";
    case K::Native:
      return "Native";
    case K::Fish:
      return "Fish";
    case K::PlayerExtraLivesUnavailable:
      return "PlayerExtraLivesUnavailable";
    case K::PacketAddress:
      return "PacketAddress";
    case K::PlayerTargetMismatch:
      return "PlayerTargetMismatch";
    case K::PlayerHullUnavailable:
      return "PlayerHullUnavailable";
  }
  return "Unknown";
}

std::string debug_text(const AttachedParticleDamageBlock& block) {
  using K = AttachedParticleDamageBlock::Kind;
  // The detail is printed only for the kinds that carry one. A stray non-zero detail on another
  // kind stays out of the text, although operator== still compares it.
  const bool carries =
      block.kind == K::Player || block.kind == K::Native || block.kind == K::Fish || block.kind == K::PacketAddress;
  qel_core::DebugTuple tuple(debug_name(block.kind));
  if (carries) tuple.item(block.detail);
  return tuple.finish();
}

// Turns the number that a BLOCKED follow state carries in owner_handle back into a reason; 2 gives
// MassUnavailable and 12 CachedOwnerAllocationRebound. Tag 8 is Damage, which needs a damage block
// that a bare number cannot supply, so it falls back like an unknown tag.
AttachedParticleUpdateBlock AttachedParticleUpdateBlock::from_tag(std::uint64_t tag) {
  // The comparison uses all 64 bits before the cast. Kind is one byte wide, so casting first would
  // let a tag such as 0x102 pass as 2.
  if (tag > static_cast<std::uint64_t>(Kind::CachedOwnerAllocationRebound) || tag == 8) {
    return {Kind::FollowStateUnavailable};
  }
  return {static_cast<Kind>(tag)};
}

std::string_view debug_name(AttachedParticleUpdateBlock::Kind kind) {
  using K = AttachedParticleUpdateBlock::Kind;
  switch (kind) {
    case K::OwnerHandleUnavailable:
      return "OwnerHandleUnavailable";
    case K::MutableOwnerUnavailable:
      return "MutableOwnerUnavailable";
    case K::MassUnavailable:
      return "MassUnavailable";
    case K::FollowStateUnavailable:
      return "FollowStateUnavailable";
    case K::BodyBasisUnavailable:
      return "BodyBasisUnavailable";
    case K::StaticSeaPlaneUnavailable:
      return "StaticSeaPlaneUnavailable";
    case K::PreHealthBufferUnavailable:
      return "PreHealthBufferUnavailable";
    case K::CheckedDamageAdmissionUnavailable:
      return "CheckedDamageAdmissionUnavailable";
    case K::Damage:
      return "Damage";
    case K::PhysicalSlotFreedDuringDamage:
      return "PhysicalSlotFreedDuringDamage";
    case K::CachedOwnerAllocationUnavailable:
      return "CachedOwnerAllocationUnavailable";
    case K::CachedOwnerAllocationMissing:
      return "CachedOwnerAllocationMissing";
    case K::CachedOwnerAllocationRebound:
      return "CachedOwnerAllocationRebound";
  }
  return "Unknown";
}

std::string debug_text(const AttachedParticleUpdateBlock& block) {
  qel_core::DebugTuple tuple(debug_name(block.kind));
  // Depends on whether a damage block is present, not on the kind, so a Damage reason without one
  // prints as the bare name.
  if (block.damage) tuple.item(*block.damage);
  return tuple.finish();
}

std::string debug_text(const AttachedParticleDamageRequest& request) {
  qel_core::DebugStruct current("CurrentEmitter");
  // The emitter is turned into finished text first and handed on verbatim as one field; a request
  // without an emitter passes the empty optional.
  std::optional<qel_core::DebugVerbatim> emitter;
  if (request.current_emitter) {
    emitter = qel_core::DebugVerbatim{current.field("tag", request.current_emitter->tag)
                                          .field("payload", request.current_emitter->payload)
                                          .field("tag_word", request.current_emitter->tag_word)
                                          .finish()};
  }
  return qel_core::DebugStruct("AttachedParticleDamageRequest")
      .field("current_emitter", emitter)
      .field("target_handle", request.target_handle)
      .field("packet_va", request.packet_va)
      .field("source_entity_type_raw", request.source_entity_type_raw)
      .field("ratio_numerator", request.ratio_numerator)
      .field("ratio_denominator", request.ratio_denominator)
      .finish();
}

// block_attached_update logs this text, so the field names and their order here are also those of
// the log line.
std::string debug_text(const AttachedParticleUpdateDiagnostic& diagnostic) {
  const std::string owner =
      qel_core::DebugTuple("").item(diagnostic.owner_handle[0]).item(diagnostic.owner_handle[1]).finish();
  return qel_core::DebugStruct("AttachedParticleUpdateDiagnostic")
      .field("physical_slot", diagnostic.physical_slot)
      .field("particle_class", diagnostic.particle_class)
      .field("owner_handle", qel_core::DebugVerbatim{owner})
      .field("reason", diagnostic.reason)
      .field("committed_prefix", diagnostic.committed_prefix)
      .field("damage_request", diagnostic.damage_request)
      .finish();
}

std::uint8_t particle_age_byte(const WorldParticle& p) {
  // Negative ages are raised to 0 before the conversion. The saturating cast matters for huge
  // ages, since a plain cast of a float beyond the integer's range is undefined in C++.
  const float whole = std::floor(std::max(p.age, 0.0f));
  // Only the low byte is kept, so the result wraps: 14.5 gives 14, 255.9 gives 255 and 256 gives 0
  // again.
  return static_cast<std::uint8_t>(fm::saturating_cast<std::uint32_t>(whole));
}

// Each successful call adds to the owner's mass, so calling it twice for one blob in a frame
// counts that blob twice. The two early returns come before any write and leave the owner as it
// was.
AttachedFollowState begin_attached_particle_owner_update(entity::EntityManager& store, std::uint32_t owner_id,
                                                         std::uint8_t age_byte) {
  entity::Entity* owner = store.find_entity(owner_id);
  if (owner == nullptr) return {.tag = AttachedFollowState::OWNER_GONE};
  entity::AttachedParticleOwnerState& blobs = owner->attached_particles;
  if (blobs.update_flag == 1) {
    // A blocked state has no lease to report, so owner_handle carries the reason's number, to be
    // read back with from_tag. The tag must be checked before the handle is used as a handle.
    return {.tag = AttachedFollowState::BLOCKED,
            .owner_handle = static_cast<std::uint64_t>(AttachedParticleUpdateBlock::Kind::MassUnavailable)};
  }
  blobs.update_flag = 0;
  // The share shrinks with age: 64 at age 0, 54 at age 40, and 0 from age 253 on. The subtraction
  // is done in int and stays between 1 and 256, so the cast never sees a negative number.
  blobs.attached_mass += static_cast<std::uint32_t>((256 - age_byte) / 4);

  const std::uint32_t value = owner->state_flags.value;
  const std::uint32_t known = owner->state_flags.known_mask;
  // The same bit is read from two words: follow asks whether it is known, basis_flags whether it
  // is set, so either can hold without the other. Admission is 2 while its bit is unknown,
  // whatever the value word says, and otherwise 1 or 0. The owner type keeps only its low byte:
  // 0x113 becomes 0x13.
  AttachedFollowState state{
      .tag = AttachedFollowState::FOLLOW,
      .owner_handle = store.actor_lease(owner_id),
      .owner_id = owner_id,
      .follow = (known & BLOB_FOLLOW_BIT) != 0 ? 1u : 0u,
      .basis_flags = value & BLOB_BASIS_BIT,
      .owner_word = blobs.owner_word,
      .damage_flags = blobs.damage_flags,
      .owner_type = static_cast<std::uint8_t>(owner->entity_type),
      .admission = static_cast<std::uint8_t>((known & ADMISSION_BIT) == 0 ? 2 : ((value & ADMISSION_BIT) != 0 ? 1 : 0)),
  };
  // Without a body basis, basis_kind keeps its default of 2. The vectors are stored one after
  // another as columns, lateral then up then forward, and apply_attached_owner_follow depends on
  // that order.
  if (owner->body_basis) {
    state.basis_kind = 0;
    const hover::HoverBasis& b = *owner->body_basis;
    state.basis = {b.lateral[0], b.lateral[1], b.lateral[2], b.up[0],     b.up[1],
                   b.up[2],      b.forward[0], b.forward[1], b.forward[2]};
  }
  // The packed word holds raw x in bits 0 to 15, raw y in bits 16 to 31 and z above them, in units
  // of 1/256. An x of 10.5 and a y of 2 give a low half of 0x02000A80.
  const std::uint64_t position = owner->position_raw();
  state.position_xy = static_cast<std::uint32_t>(position);
  state.position_z = static_cast<std::int32_t>(position >> 32);
  const std::uint64_t velocity = owner->velocity_raw();
  state.velocity_xy = static_cast<std::uint32_t>(velocity);
  state.velocity_z = static_cast<std::int32_t>(velocity >> 32);
  return state;
}

// Does not read state.follow, so the caller decides whether a blob is to be carried at all. A
// particle attached to nothing returns first, even when the state says the owner is gone.
void apply_attached_owner_follow(WorldParticle& p, const AttachedFollowState& state) {
  if (p.owner.attachment_tag == 0) return;
  if (state.tag == AttachedFollowState::OWNER_GONE) {
    p.state_a = 1;
    return;
  }
  // Only odd tags other than 3 go on to move the blob; BLOCKED is 4 and stops here with the
  // position unchanged.
  if (state.tag == 3 || (state.tag & 1) == 0) return;
  // x and z are read as unsigned and the height as signed, so a height below zero survives the
  // unpacking: 0xFF80 is -128, or -0.5 units.
  const auto x = static_cast<std::uint16_t>(state.position_xy);
  const auto y = static_cast<std::int16_t>(state.position_xy >> 16);
  const auto z = static_cast<std::uint16_t>(state.position_z);
  // Without the basis flag the blob sits exactly at the owner's position, and its spawn offset is
  // not used.
  if ((state.basis_flags & AttachedFollowState::BASIS_FLAG) == 0) {
    p.position = world_point(RawPosition{x, y, z});
    return;
  }
  // The offset in the owner's own axes, as signed raw units: 0x00800100 holds x 256 and y 128, and
  // spawn_half holds z.
  const std::array<std::int32_t, 3> offset{static_cast<std::int16_t>(p.spawn_word),
                                           static_cast<std::int16_t>(p.spawn_word >> 16),
                                           static_cast<std::int16_t>(p.spawn_half)};
  const auto& m = state.basis;
  if (state.basis_kind == 0) {
    // Column i of the basis turns offset component i.
    const auto turned = [&](std::size_t row) {
      // The Q31 value for one is just below 1, so an offset of 256 along an unturned axis comes
      // out as 255. Each product is reduced to raw units before the three are summed.
      return fm::mul_q31(m[row], offset[0]) + fm::mul_q31(m[3 + row], offset[1]) + fm::mul_q31(m[6 + row], offset[2]);
    };
    p.position =
        world_point(RawPosition{fm::wrap_cast<std::uint16_t>(x + turned(0)), fm::wrap_cast<std::int16_t>(y + turned(1)),
                                fm::wrap_cast<std::uint16_t>(z + turned(2))});
  } else if (state.basis_kind == 1) {
    // Here the nine values are float bit patterns stored row by row, the other way round from the
    // fixed-point basis. The result stays in float and skips the 16-bit wrap of the branch above.
    // With a basis kind of 2 neither branch runs and the position stays.
    const auto b = [&](std::size_t i) { return std::bit_cast<float>(m[i]); };
    const auto o = [&](std::size_t i) { return static_cast<float>(offset[i]); };
    p.position = {static_cast<float>(x) / 256.0f + (b(0) * o(0) + b(1) * o(1) + b(2) * o(2)) / 256.0f,
                  static_cast<float>(y) / 256.0f + (b(3) * o(0) + b(4) * o(1) + b(5) * o(2)) / 256.0f,
                  static_cast<float>(z) / 256.0f + (b(6) * o(0) + b(7) * o(1) + b(8) * o(2)) / 256.0f};
  }
}

// Freeing comes last, after the reason has been logged and stored, since the slot no longer holds
// the blob afterwards. The terrain context is built from the current level because the release
// takes a birth context for what the blob leaves behind.
void WorldFx::block_attached_update(const AttachedParticleUpdateDiagnostic& diagnostic, std::uint32_t now,
                                    const resource_cache::ResourceCache& cache, ParticleTraversalReport& report) {
  fmt::print(stderr, "FUN_004425D0 attached particle blocked and retired: {}\n", debug_text(diagnostic));
  report.attached_diagnostics.push_back(diagnostic);
  const ParticleTraversalContext level{.terrain = TerrainCollisionContext::from_current_level_cache(cache)};
  free_combat_particle(*this, diagnostic.physical_slot, level.birth_context(now));
}

}  // namespace qel_game::world_fx
