#pragma once

// Which actors die by exploding, and how. An explosion source is one of
// sixteen kinds of actor (gun turrets, the cleansing vehicle, power-ups,
// gunners, weapons, fish, flyers, ...); some kinds carry a row, a flag or an
// entity type. The kind decides the entity type it stands for and its death
// policy: the behaviour program the dying actor is switched to, the frame its
// active style must then show, and what the death leaves behind (nothing, a
// type-60 exploding ring, or a type-61 power-up).
//
// Everything here reads its arguments only.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/hits/radial_damage.hpp"

namespace qel_game::entity {
struct Entity;
class EntityManager;
}  // namespace qel_game::entity
namespace qel_game::entity_collision_state {
struct EntityTypeRuntimeMetadata;
}

namespace qel_game::class49_death {

enum class SourceKind : std::uint8_t {
  GunTurret,         // row 0-10
  CleansingVehicle,
  PowerUp,
  Type13,
  EntityWeapon,      // row 0-5
  Fish,              // type 19, 20, 117 or 124
  Type10Family,      // row 0-6
  Type16AutoPilot,   // flag
  Type43,
  Type38Family,      // row 0-6
  Type12,            // flag
  RollingBoulder,
  Flyer,             // type 14 or 39
  Type71,
  PortableRadar,
  Class0,            // type 74 or 89
};

// A kind with its payload: a row, a flag (0 or 1) or an entity type, as the
// kind carries one; 0 for the kinds without.
struct NativeExplosionSourceProfile {
  SourceKind kind = SourceKind::GunTurret;
  std::uint32_t payload = 0;

  // The entity type the profile stands for.
  std::uint32_t entity_type() const;
  // The death policy: 0, 1 or 2.
  std::uint8_t policy() const;
  // Whether an actor of this profile whose active style shows `frame_address`
  // (0x4C74F8 for an actor without an active style) may have its death
  // installed.
  bool null_death_cleanup(std::uint32_t frame_address) const;

  friend constexpr bool operator==(const NativeExplosionSourceProfile&, const NativeExplosionSourceProfile&) = default;
};

// The frame address that stands for "no active style".
inline constexpr std::uint32_t NO_ACTIVE_STYLE_FRAME = 0x4C74F8;

// What each death policy switches the actor to.
struct DeathPolicy {
  std::uint32_t behavior_program = 0;  // by type key
  std::uint32_t frame_address = 0;     // the program's active style once the death is installed
  bool clears_task_slots = true;
  bool builds_ring = false;      // a type-60 exploding ring
  bool births_power_up = false;  // a type-61 power-up
};
// The policy's row; none beyond policy 2.
std::optional<DeathPolicy> death_policy(std::uint8_t policy);

// The debris an explosion scatters: how many pieces, of which two particle classes.
struct DebrisScatter {
  std::uint32_t count = 0;
  std::uint8_t first_class = 0;
  std::uint8_t second_class = 0;
  friend constexpr bool operator==(const DebrisScatter&, const DebrisScatter&) = default;
};
// The debris of entity type `entity_type`, from the names of its global
// type record's sub-records and its metadata flag byte.
DebrisScatter baf0_scatter(std::uint32_t entity_type, std::span<const std::string_view> sub_record_names,
                           std::uint8_t metadata_flags);

// `Fish 19` ... ; for logs.
std::string debug_text(const NativeExplosionSourceProfile& profile);

// --- recognition -------------------------------------------------------------------

// Whose deeds the entity's count as: another entity (by id), or, without
// one, the entity itself. An entity may also have no relation at all.
struct LogicalOwnerRelation {
  std::optional<std::uint32_t> other;
  friend constexpr bool operator==(const LogicalOwnerRelation&, const LogicalOwnerRelation&) = default;
};

// What the families of the explosion sources answer about their own actors:
// each is an operation of the family's subsystem, reading the family's own
// records. The shipped answers are those of the families built so far (the
// gun turrets); for the others they recognise nothing and authenticate
// nothing.
class ExplosionSourceFamilies {
 public:
  virtual ~ExplosionSourceFamilies() = default;
  // The recognition step of `kind` in `source_profile` (its payload with it);
  // none when the family does not take the entity for one of its sources.
  // Never asked for the kinds recognised by their type alone (`Class0`) or
  // by the store's own records (`Fish`).
  virtual std::optional<NativeExplosionSourceProfile> recognise(SourceKind kind, const entity::EntityManager& store,
                                                                const entity::Entity& entity) const = 0;
  // The family's allocation test of the entity `entity_id` in the store.
  virtual bool allocation_authenticates(SourceKind kind, const entity::EntityManager& store,
                                        std::uint32_t entity_id) const = 0;
  // The family's exact metadata test of the profile's row (the meteor's row
  // is checked here, not asked).
  virtual bool authenticates_metadata(const NativeExplosionSourceProfile& profile,
                                      const entity_collision_state::EntityTypeRuntimeMetadata& row) const = 0;
};
class ShippedExplosionSourceFamilies final : public ExplosionSourceFamilies {
 public:
  std::optional<NativeExplosionSourceProfile> recognise(SourceKind kind, const entity::EntityManager& store,
                                                        const entity::Entity& entity) const override;
  bool allocation_authenticates(SourceKind kind, const entity::EntityManager& store,
                                std::uint32_t entity_id) const override;
  bool authenticates_metadata(const NativeExplosionSourceProfile& profile,
                              const entity_collision_state::EntityTypeRuntimeMetadata& row) const override;
};
const ExplosionSourceFamilies& shipped_explosion_source_families();

// The entity's source profile; none when it does not die by exploding.
std::optional<NativeExplosionSourceProfile> source_profile(
    const entity::EntityManager& store, const entity::Entity& entity,
    const ExplosionSourceFamilies& families = shipped_explosion_source_families());
// Whether the shipped families take the entity for a class-0 source. They
// answer each kind they are asked as that kind, so only an entity of a
// class-0 type can be one; for such an entity the whole recognition runs, as
// an earlier family may take it first.
bool shipped_class0_source(const entity::Entity& entity);
// The source's family allocation test for the first entity with `entity_id`.
bool allocation_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                              const ExplosionSourceFamilies& families = shipped_explosion_source_families());
// The profile's metadata test with its extras (the type-13 gunner's and the fish's).
bool authenticates_metadata(const NativeExplosionSourceProfile& profile,
                            const entity_collision_state::EntityTypeRuntimeMetadata& row,
                            const ExplosionSourceFamilies& families = shipped_explosion_source_families());
// A type-16 auto-pilot source whose active style's death routine is 0x40D040.
bool carrying_class63_source(const entity::EntityManager& store, const entity::Entity& entity,
                             const ExplosionSourceFamilies& families = shipped_explosion_source_families());

inline constexpr std::string_view LOGICAL_OWNER_RELATION = "logical owner relation";
inline constexpr std::string_view AMBIGUOUS_LOGICAL_OWNER = "ambiguous logical owner";
struct LogicalOwner {
  std::uint32_t id = 0;
  std::uint8_t entity_type = 0;  // the low byte
  friend constexpr bool operator==(const LogicalOwner&, const LogicalOwner&) = default;
};
// The entity's logical owner, or the static text of why it has none.
std::expected<LogicalOwner, std::string_view> logical_owner(std::span<const entity::Entity> entities,
                                                            const entity::Entity& entity);

// --- the terminal receipt ------------------------------------------------------------

// Who holds an exploding actor's deferred destruction before its terminal.
inline constexpr std::uint8_t HOLDER_NONE = 3;
inline constexpr std::uint8_t HOLDER_TYPE61_QUEUE = 0;

// What an installed exploding death leaves on its entity, compared at every
// later step. (The entity id leads, so that a receipt can be named by it.)
struct Class49TerminalReceipt {
  std::uint32_t entity_id = 0;
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  NativeExplosionSourceProfile profile;
  radial_damage::RadialDamageTemplate radial;
  std::uint64_t allocation_identity = 0;  // allocation generation << 32 | id
  std::uint32_t observed_id = 0;
  std::uint64_t serial = 0;  // from the process's terminal counter
  std::uint32_t stamp = 0;   // the terminal frame's time value
  std::uint32_t position_xy = 0;  // raw x | raw y << 16 at install
  std::uint16_t position_z = 0;
  std::uint8_t reinstall = 0;
  std::uint8_t holder = HOLDER_NONE;

  std::uint64_t position_raw() const { return std::uint64_t{position_xy} | std::uint64_t{position_z} << 32; }
  // Field by field; two holder codes of none count as equal.
  friend bool operator==(const Class49TerminalReceipt&, const Class49TerminalReceipt&) = default;
};

// Where an installed death stands on its entity.
enum class Class49TerminalStage : std::uint8_t { Installed = 0, Claimed = 1, RadialDone = 2, Finished = 3 };

// The next terminal serial (never reset, never repeated in the process).
std::uint64_t next_terminal_serial();

// The receipt still describes the entity as it was installed: same
// allocation, same source, same behaviour context, and the receipt the
// entity holds is this one.
bool receipt_current(const entity::EntityManager& store, const Class49TerminalReceipt& receipt,
                     const ExplosionSourceFamilies& families = shipped_explosion_source_families());
// The entity's exploding death has run to its end and its entity still
// shows it: finished receipt, the policy's death frame, no tasks (but for
// policy 2), dying and staged for deferred destruction.
bool finished_terminal_hit_authenticates(const entity::EntityManager& store, std::uint32_t entity_id,
                                         const ExplosionSourceFamilies& families = shipped_explosion_source_families());

}  // namespace qel_game::class49_death
