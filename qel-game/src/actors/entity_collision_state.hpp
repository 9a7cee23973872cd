#pragma once

// The typed form of an entity type's collision entry: its model slots, mass,
// health, behaviour choices and state policy, its lettered components and the
// header words other families read.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/native_flyer_records.hpp"
#include "qel_game/actors/retail_runtime_value.hpp"

namespace qel_game::entity_collision_state {

// An entity's state bits as far as they are known: a bit of `value` means
// something only where `known_mask` has it. Knowledge only grows: every change
// is a masked commit that makes its change mask known.
struct RetailStateWord {
  std::uint32_t value = 0;
  std::uint32_t known_mask = 0;

  // Makes the bits of `change_mask` known and gives them the values of
  // `new_bits`; bits outside the mask keep their values.
  constexpr void commit(std::uint32_t change_mask, std::uint32_t new_bits) {
    known_mask |= change_mask;
    value = ((value & ~change_mask) | (new_bits & change_mask)) & known_mask;
  }

  friend constexpr bool operator==(const RetailStateWord&, const RetailStateWord&) = default;
};

// The typed records of an entity type's lettered collision components. Every
// record keeps all bytes of its component, reserved ones included. Components
// A, E and H come with the section reader.
using qel_formats::collision::ProjectileEmitterDescriptor;
using qel_formats::collision::SubAPropulsionDescriptor;
using qel_formats::collision::SubHExternalFrameDescriptor;

// Component B: the sideways-speed correction.
struct SubBLateralDescriptor {
  std::int32_t projection_threshold_rate_raw = 0;
  std::int32_t correction_rate_raw = 0;
  friend bool operator==(const SubBLateralDescriptor&, const SubBLateralDescriptor&) = default;
};

// Component C: the hover lift.
struct SubCLiftDescriptor {
  std::int16_t base_clearance_raw = 0;
  std::int16_t lift_range_raw = 0;
  std::int32_t strength_raw = 0;
  std::int16_t near_boost_range_raw = 0;
  std::int16_t damping_range_raw = 0;
  std::int8_t surface_mode_raw = 0;
  std::uint8_t offset_sample_raw = 0;
  std::array<std::uint8_t, 2> reserved_at_0x0e{};
  friend bool operator==(const SubCLiftDescriptor&, const SubCLiftDescriptor&) = default;
};

// Component D: steering.
struct SubDSteeringDescriptor {
  std::int32_t steering_divisor_raw = 0;
  std::int8_t couple_yaw_into_roll_raw = 0;
  std::uint8_t enable_pitch_steering_raw = 0;
  std::int16_t forward_probe_raw = 0;
  std::int16_t lateral_probe_raw = 0;
  std::uint8_t classifier_flags = 0;
  std::uint8_t reserved_at_0x0b = 0;
  friend bool operator==(const SubDSteeringDescriptor&, const SubDSteeringDescriptor&) = default;
};

// Component F.
struct SubFPayload {
  std::uint16_t raw_word_at_0x00 = 0;
  std::uint16_t raw_word_at_0x02 = 0;
  std::uint16_t raw_word_at_0x04 = 0;
  std::uint8_t raw_byte_at_0x06 = 0;
  std::array<std::uint8_t, 6> raw_bytes_at_0x07{};
  std::uint8_t raw_byte_at_0x0d = 0;
  friend bool operator==(const SubFPayload&, const SubFPayload&) = default;
};

// Component G, kept whole for the flight runtime.
struct SubGDescriptor {
  std::array<std::uint8_t, 104> bytes{};
  friend bool operator==(const SubGDescriptor&, const SubGDescriptor&) = default;
};

// Component I: the sprite animation and its sounds.
struct ActorAnimationDescriptor {
  std::uint16_t capability_bit_3_sound_id = 0;
  std::uint16_t capability_mask_0x201_sound_id = 0;
  std::uint16_t attention_stop_sound_id = 0;
  std::uint8_t variable_binding = 0;
  std::uint8_t frames_per_direction = 0;
  friend bool operator==(const ActorAnimationDescriptor&, const ActorAnimationDescriptor&) = default;
};

// One attachment slot of component J: a word and six bytes, as authored.
struct SubJAttachmentSlot {
  std::uint16_t raw_word_at_0x00 = 0;
  std::array<std::uint8_t, 6> raw_bytes_at_0x02{};
  friend bool operator==(const SubJAttachmentSlot&, const SubJAttachmentSlot&) = default;
};

// Component J: a count byte, a byte, then count slots of 8 bytes (at most 8).
struct SubJAttachmentDescriptor {
  static constexpr std::size_t MAX_SLOTS = 8;
  std::vector<SubJAttachmentSlot> attachment_slots;
  std::uint8_t raw_byte_at_0x01 = 0;
  // None unless the bytes hold exactly the count's slots.
  friend bool operator==(const SubJAttachmentDescriptor&, const SubJAttachmentDescriptor&) = default;
};

// Component L.
struct CommonAxisDescriptor {
  std::int32_t strict_axis_limit_raw = 0;
  std::uint16_t raw_word_at_0x04 = 0;
  friend bool operator==(const CommonAxisDescriptor&, const CommonAxisDescriptor&) = default;
};

// Component M.
struct SubMPayload {
  std::uint16_t raw_word_at_0x00 = 0;
  std::array<std::uint8_t, 6> raw_bytes_at_0x02{};
  std::array<std::uint8_t, 8> raw_bytes_at_0x08{};
  std::uint16_t raw_word_at_0x10 = 0;
  friend bool operator==(const SubMPayload&, const SubMPayload&) = default;
};

// Component N.
struct SubNDescriptor {
  std::array<std::uint8_t, 8> raw_bytes_at_0x00{};
  std::uint16_t raw_word_at_0x08 = 0;
  friend bool operator==(const SubNDescriptor&, const SubNDescriptor&) = default;
};

// The size of each fixed-size component record.
template <class Record>
inline constexpr std::size_t COMPONENT_SIZE = 0;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubAPropulsionDescriptor> = 6;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubBLateralDescriptor> = 8;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubCLiftDescriptor> = 16;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubDSteeringDescriptor> = 12;
template <>
inline constexpr std::size_t COMPONENT_SIZE<ProjectileEmitterDescriptor> = 28;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubFPayload> = 14;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubGDescriptor> = 104;
template <>
inline constexpr std::size_t COMPONENT_SIZE<ActorAnimationDescriptor> = 8;
template <>
inline constexpr std::size_t COMPONENT_SIZE<CommonAxisDescriptor> = 6;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubMPayload> = 18;
template <>
inline constexpr std::size_t COMPONENT_SIZE<SubNDescriptor> = 10;

// Reads a fixed-size record from the leading COMPONENT_SIZE<Record> bytes of a
// component (little-endian); none when there are fewer.
template <class Record>
std::optional<Record> read_component(std::span<const std::uint8_t> bytes);

// Component J: none unless the bytes hold exactly the count's slots, at most 8.
std::optional<SubJAttachmentDescriptor> read_attachment_descriptor(std::span<const std::uint8_t> bytes);

// Header words carried for the families that read them.
struct RawRecordAt0x72 {
  std::uint16_t raw_word_at_0x72 = 0;
  std::uint32_t raw_dword_at_0x74 = 0;
  std::uint16_t raw_word_at_0x94 = 0;
  std::uint16_t raw_word_at_0x96 = 0;
  std::uint16_t raw_word_at_0xa0 = 0;
  friend bool operator==(const RawRecordAt0x72&, const RawRecordAt0x72&) = default;
};

struct RawRecordAt0xa4 {
  std::uint32_t raw_dword_at_0xa4 = 0;
  std::uint32_t raw_dword_at_0xb0 = 0;
  std::uint32_t initial_health = 0;
  std::uint16_t raw_word_at_0x94 = 0;
  std::uint16_t raw_word_at_0x96 = 0;
  std::uint16_t raw_word_at_0xa0 = 0;
  friend bool operator==(const RawRecordAt0xa4&, const RawRecordAt0xa4&) = default;
};

// The three 64-bit words at header 0x50, 0x58 and 0x60 that lead the words
// after the damage profile. The third means "none" when 0.
struct RawGroupAt0x50 {
  std::uint64_t raw_qword_at_0x50 = 0;
  std::uint64_t raw_qword_at_0x58 = 0;
  std::optional<std::uint64_t> raw_qword_at_0x60;
  friend bool operator==(const RawGroupAt0x50&, const RawGroupAt0x50&) = default;
};

// Which lettered components the entry has, whatever their sizes.
struct CommonMoverComponentTopology {
  bool sub_a = false, sub_b = false, sub_c = false, sub_d = false, sub_e = false;
  bool sub_f = false, sub_g = false, sub_h = false, sub_i = false, sub_j = false;
  bool sub_k = false, sub_l = false, sub_m = false, sub_n = false, sub_o = false;

  // Every ground actor's frame checks its type's topology more than once, so
  // at run time the fifteen flags are compared as one block of bytes (a bool
  // holds only 0 or 1, and the flags leave no padding between them); in a
  // constant expression, flag by flag.
  friend constexpr bool operator==(const CommonMoverComponentTopology& a, const CommonMoverComponentTopology& b) {
    if consteval {
      return a.flags() == b.flags();
    } else {
      static_assert(sizeof(CommonMoverComponentTopology) == 15, "the flags lie end to end");
      return std::memcmp(&a, &b, sizeof(CommonMoverComponentTopology)) == 0;
    }
  }

 private:
  constexpr std::array<bool, 15> flags() const {
    return {sub_a, sub_b, sub_c, sub_d, sub_e, sub_f, sub_g, sub_h, sub_i, sub_j, sub_k, sub_l, sub_m, sub_n, sub_o};
  }
};

// The descriptor shape a type's component topology gives: its byte image, the
// person byte's copy taken from the same topology.
native_flyer_records::DescriptorShape descriptor_shape_of(const CommonMoverComponentTopology& topology);

// Bits of an initializer's state policy that decide where a newly built
// entity's height comes from: it stands on the terrain, lifted by its model's
// header height when the second is set too.
inline constexpr std::uint32_t STATE_POLICY_HEIGHT_FROM_TERRAIN = 0x20;
inline constexpr std::uint32_t STATE_POLICY_HEIGHT_FROM_MODEL = 0x40;

// What the entity initializer reads of the type.
struct EntityInitializerSpec {
  std::uint32_t state_policy = 0;  // bit 0x20: spawn on the terrain; 0x40: the caller gives a base height
  std::uint32_t raw_dword_at_0xc8 = 0;
  std::uint32_t raw_dword_at_0xcc = 0;
  // The authored choices in file order, however many (the initializer refuses more than 8).
  std::vector<entity_behavior::BehaviorChoice> behavior_choices;
  std::uint32_t raw_dword_at_0x11c = 0;
  std::uint32_t raw_dword_at_0x124 = 0;
  friend bool operator==(const EntityInitializerSpec&, const EntityInitializerSpec&) = default;
};

struct CommonMoverGklPayloads {
  std::optional<SubGDescriptor> sub_g;
  std::optional<std::uint16_t> sub_k;
  std::optional<CommonAxisDescriptor> sub_l;
  friend bool operator==(const CommonMoverGklPayloads&, const CommonMoverGklPayloads&) = default;
};

template <class T>
using RetailOptional = RetailRuntimeValue<std::optional<T>>;

// How long an actor of the type may stay below the water line: the lifetime
// (0: none) and the selector (0: the timer only decays; 1: it runs against the
// lifetime; any other value is invalid).
struct SurfaceEffects {
  std::uint32_t lifetime_ms = 0;
  std::uint16_t selector = 0;
  friend constexpr bool operator==(const SurfaceEffects&, const SurfaceEffects&) = default;
};

// What target acquisition and the attack publication read of a type: the
// search radius and filter, whether its required descriptor is usable, and
// the optional aim sound (with its period in microseconds) and prelude sound.
struct TargetAcquisitionMetadata {
  std::uint32_t search_radius_raw = 0;
  std::uint32_t search_filter_raw = 0;
  bool required_descriptor_present = true;
  RetailOptional<std::uint16_t> aim_sound_id = RetailOptional<std::uint16_t>::known(std::nullopt);
  RetailRuntimeValue<std::uint32_t> aim_sound_period_us = RetailRuntimeValue<std::uint32_t>::known(0);
  RetailOptional<std::uint16_t> prelude_sound_id = RetailOptional<std::uint16_t>::known(std::nullopt);
  friend bool operator==(const TargetAcquisitionMetadata&, const TargetAcquisitionMetadata&) = default;
};

// One entity type's collision entry in typed form. A missing component is
// known absent; a malformed one is known absent or unresolved by its kind, so
// that each consumer decides whether it can run with what it got. Families
// compare metadata field by field with the exact values they were written for.
// What common dying and the surface release read of a type, beyond its
// components: each field as the first release's type record holds it. The
// collision entry does not carry them: they stay unknown until a family that
// knows its type's values states them.
struct CommonDyingTypeRecord {
  std::optional<std::uint32_t> alternate_class;  // the behaviour class a death switches to
  std::uint16_t death_sound_tag = 2;             // 2: unknown; bit 0: the death sounds
  std::uint16_t death_sound_id = 0;
  std::uint16_t death_sound_attachment = 2;  // 2: unknown; bit 0: attached to the actor
  // The world-effects record: absent while unresolved; profile 0, or 1 with a
  // non-zero parameter.
  std::optional<std::uint32_t> world_effects_profile;
  std::uint32_t world_effects_parameter = 0;
  std::optional<std::uint32_t> expected_effective_flags;
  bool surface_release_initializer = false;  // false: the surface cannot release the type
  std::uint32_t surface_release_flags = 0;
  // The ambient sound of a dying actor: the type's detailed sound fields.
  std::int32_t detailed_full_health = 0;
  std::uint16_t detailed_healthy_sound = 0;
  std::uint16_t detailed_healthy_alt_sound = 0;
  std::uint16_t detailed_damaged_sound = 0;
  std::int32_t detailed_healthy_period = 0;
  std::int32_t detailed_damaged_period = 0;
  friend constexpr bool operator==(const CommonDyingTypeRecord&, const CommonDyingTypeRecord&) = default;
};

struct EntityTypeRuntimeMetadata {
  std::array<std::uint16_t, 4> model_slots{};  // 0: no model in that slot
  std::uint16_t mass = 0;
  std::uint32_t capability_flags = 0;
  std::optional<std::uint32_t> initial_health;
  std::optional<std::array<std::uint32_t, 14>> raw_block_at_0x18;
  RetailRuntimeValue<RawRecordAt0x72> raw_record_at_0x72;
  RetailRuntimeValue<RawRecordAt0xa4> raw_record_at_0xa4;
  RetailRuntimeValue<std::uint16_t> raw_word_at_0xa2;
  RetailOptional<std::uint16_t> raw_word_at_0x80;
  RetailOptional<std::uint16_t> raw_word_at_0x82;
  RetailOptional<std::uint16_t> raw_word_at_0x84;
  RetailOptional<std::uint16_t> raw_word_at_0x90;
  RetailOptional<std::uint16_t> raw_word_at_0x92;
  RetailOptional<std::uint16_t> raw_word_at_0xb4;
  RetailOptional<std::uint16_t> raw_word_at_0x98;
  RetailOptional<std::uint16_t> raw_word_at_0x9a;
  RetailOptional<std::uint16_t> raw_word_at_0x9c;
  RetailRuntimeValue<std::uint32_t> raw_dword_at_0xa8;
  RetailOptional<std::uint16_t> raw_word_at_0x9e;
  RetailRuntimeValue<std::uint32_t> raw_dword_at_0xac;
  RetailOptional<SubAPropulsionDescriptor> propulsion;
  RetailOptional<SubBLateralDescriptor> lateral_correction;
  RetailOptional<SubCLiftDescriptor> lift;
  RetailOptional<SubDSteeringDescriptor> steering;
  RetailOptional<SubFPayload> sub_f;
  RetailRuntimeValue<std::uint32_t> raw_dword_at_0x110;
  RetailOptional<ProjectileEmitterDescriptor> projectile_emitter;
  std::optional<SubNDescriptor> sub_n;
  RetailOptional<SubMPayload> sub_m;
  RetailOptional<ActorAnimationDescriptor> actor_animation;
  RetailOptional<SubHExternalFrameDescriptor> sub_h_descriptor;
  RetailOptional<SubJAttachmentDescriptor> sub_j;
  RetailRuntimeValue<CommonMoverComponentTopology> topology;
  std::optional<EntityInitializerSpec> initializer;
  RetailRuntimeValue<CommonMoverGklPayloads> gkl_payloads;
  // How many model variables the type's mover components animate (header
  // word 0x100, the slot the component table leaves free), and whether the
  // type keeps its variables in a bank of its own (header word 0x114
  // non-zero), which the K/L components cannot drive.
  std::uint32_t model_variable_count = 0;
  bool variable_bank_marker = false;
  // The type's surface timer. The collision entry does not carry it: it stays
  // unresolved until a family that knows its type's values states them.
  RetailRuntimeValue<SurfaceEffects> surface_effects;
  RetailRuntimeValue<RawGroupAt0x50> raw_group_at_0x50;
  TargetAcquisitionMetadata target_acquisition;
  // The sound a person of the type gives when a captor turns onto it; known
  // absent unless a family that knows its type states it.
  RetailOptional<std::uint16_t> capture_warning_sound_id = RetailOptional<std::uint16_t>::known(std::nullopt);
  // The sounds a body of the type gives when a partner touches it: the first
  // for a partner whose capability word has bit 2 set, the second for bit 3
  // (0: none). The record keeps them in the word after its last sound word
  // (0xB4): the first at 0xB8, the second at 0xBA.
  std::array<std::uint16_t, 2> pair_contact_sound_ids{};
  CommonDyingTypeRecord common_dying{};
  // The player type's death: the kind of alternate and the behaviour class
  // the craft's wreck runs (kind 1 and class 25, the Dying bounce).
  struct DeathAlternate {
    std::uint8_t kind = 0;
    std::uint32_t alternate_class = 0;
    friend constexpr bool operator==(const DeathAlternate&, const DeathAlternate&) = default;
  };
  std::optional<DeathAlternate> death_alternate;
  // The cues of an infecting and a curing hit on the type.
  RetailOptional<std::uint16_t> infect_cue;  // unresolved until a family states them
  RetailOptional<std::uint16_t> cure_cue;
  // The cry a fleeing creature of the type gives now and then: its sound
  // (known absent when it has none) and the mean time between two cries in
  // microseconds; unresolved until a family states them.
  RetailOptional<std::uint16_t> run_away_sound_id;
  RetailRuntimeValue<std::uint32_t> run_away_sound_period_raw;
  // The type's Run Away switches: a flag word (bit 0 set: the type may not
  // flee) and the initializer byte (bit 0 set: the flee setup falls back);
  // unresolved until a family states them.
  RetailRuntimeValue<std::uint32_t> run_away_flags;
  RetailRuntimeValue<std::uint8_t> run_away_initializer;
  // How a route task's actor of the type reacts to a contact ahead of it:
  // the byte image of the component topology, not known while that is not.
  native_flyer_records::DescriptorShape descriptor_shape{};
  // A native flyer type's authored dying profile; absent unless stated.
  std::optional<native_flyer_records::FlyerAuthoredProfile> flyer_authored_profile;

  // Never fails.
  static EntityTypeRuntimeMetadata from_section12(const qel_formats::collision::CollisionEntry& entry);

  // The entry of a type without collision data: its model slots and nothing
  // known; consumers recognise it by its unresolved topology.
  static EntityTypeRuntimeMetadata blank(const std::array<std::uint16_t, 4>& model_slots) {
    EntityTypeRuntimeMetadata m;
    m.model_slots = model_slots;
    return m;
  }

  friend bool operator==(const EntityTypeRuntimeMetadata&, const EntityTypeRuntimeMetadata&) = default;
};

// The reader's side of the fixed profiles of the class-0 bodies that have no
// host row: the autobot body (type 64) carries a steering and a projectile
// emitter descriptor, the gate body (type 111) neither nor any other mover
// descriptor; both have their component topology and payloads resolved. False
// for every other type.
bool class0_fixed_profile_records_match(std::uint32_t entity_type, const EntityTypeRuntimeMetadata& metadata);

}  // namespace qel_game::entity_collision_state
