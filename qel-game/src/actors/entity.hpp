#pragma once

// One object of a running level, stored by value in the entity store and
// addressed by its 32-bit id, never by reference across a frame: the player
// craft, a person, a creature, a building, a power-up, a weapon, a
// materialiser. Values taken over from the first release that are not
// established when an entity is created are retail runtime values, unresolved
// until someone knows them. Each actor family keeps its private state in an
// optional record that only entities of that family carry.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "qel_core/boxed_optional.hpp"
#include "qel_core/change_stamp.hpp"
#include "qel_core/recycled_box_storage.hpp"
#include "qel_formats/models/variables.hpp"
#include "qel_game/actors/actor_animation.hpp"
#include "qel_game/actors/actor_task_dispatcher.hpp"
#include "qel_game/actors/entity_behavior.hpp"
#include "qel_game/actors/entity_collision_state.hpp"
#include "qel_game/population/raw_position.hpp"
#include "qel_game/actors/entity_emitters.hpp"
#include "qel_game/actors/entity_types.hpp"
#include "qel_game/presentation/entity_positional_audio.hpp"
#include "qel_game/scheduler/owners/actor_lease.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/actors/native_flyer_records.hpp"
#include "qel_game/actors/retail_runtime_value.hpp"
#include "qel_game/actors/sub_h_external_frame.hpp"
#include "qel_game/actors/sub_j_attachment.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/cleansing_vehicle/runtime.hpp"
#include "qel_game/families/rolling_boulder/runtime.hpp"
#include "qel_game/families/shared_fish/runtime.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/factory_production.hpp"
#include "qel_game/families/common/native_aim_runtime.hpp"
#include "qel_game/families/intro2_gun_turret/records.hpp"
#include "qel_game/families/intro2_flyers/records.hpp"
#include "qel_game/families/intro2_type10/records.hpp"
#include "qel_game/families/intro2_type13/records.hpp"
#include "qel_game/families/shared_type47/records.hpp"
#include "qel_game/families/intro2_type57/records.hpp"
#include "qel_game/families/intro2_type17/type17_runtime.hpp"
#include "qel_game/families/intro2_type16/records.hpp"
#include "qel_game/families/intro2_type58/records.hpp"
#include "qel_game/families/intro2_type94/records.hpp"
#include "qel_game/families/intro2_type66/allocation.hpp"
#include "qel_game/families/common/intro2_common_mover/kl_components.hpp"
#include "qel_game/families/main_base_runtime/runtime.hpp"
#include "qel_game/families/native_type12/type12_runtime.hpp"
#include "qel_game/families/native_type30/type30_runtime.hpp"
#include "qel_game/families/native_type31/type31_runtime.hpp"
#include "qel_game/families/native_type76/type76_runtime.hpp"
#include "qel_game/families/native_type38/type38_allocation.hpp"
#include "qel_game/families/native_type18/type18_runtime.hpp"
#include "qel_game/families/native_type28/type28_runtime.hpp"
#include "qel_game/families/native_type40/type40_runtime.hpp"
#include "qel_game/families/native_type56/type56_runtime.hpp"
#include "qel_game/families/native_type122/type122_runtime.hpp"
#include "qel_game/families/intro2_type53/type53_runtime.hpp"
#include "qel_game/families/intro2_type26_defecate_morbex/type26_runtime.hpp"
#include "qel_game/families/native_type43/type43_runtime.hpp"
#include "qel_game/families/intro2_type8/worker_runtime.hpp"
#include "qel_game/families/native_type86/type86_runtime.hpp"
#include "qel_game/families/native_type123/type123_runtime.hpp"

namespace qel_game::entity {

using actor_task_dispatcher::ActorTaskRuntime;
using actor_task_dispatcher::ActorTasks;
using actor_task_owner::ActorTaskSlot;
using entity_collision_state::EntityTypeRuntimeMetadata;
using entity_collision_state::RetailOptional;
using entity_collision_state::RetailRuntimeValue;
using entity_collision_state::RetailStateWord;
// The large family records that few entities carry live on the heap, so
// that a pass over the store touches only the entity's common part.
template <class T>
using Boxed = qel_core::BoxedOptional<T>;
// The same for the records that births fill and deaths let go many times in
// a level: the storage a departed actor's record held serves the next birth.
template <class T>
using RecycledBox = qel_core::BoxedOptional<T, qel_core::RecycledBoxStorage<T>>;

// State bits of `state_flags` that the store sets or tests.
namespace state_bit {
inline constexpr std::uint32_t DYING_MODEL = 0x2000;  // bits 13 and 14 select the model slot
inline constexpr std::uint32_t DEAD = 0x4000;
inline constexpr std::uint32_t MODEL_SELECTION = DYING_MODEL | DEAD;
inline constexpr std::uint32_t BEHAVIOR_ENABLE = 0x68000;  // bits 15, 17 and 18
inline constexpr std::uint32_t DESTRUCTION_PENDING = 0x100000;
// Marking an entity for deferred destruction clears bits 17 and 18 and sets 20.
inline constexpr std::uint32_t DESTRUCTION_MARK_MASK = 0x160000;
inline constexpr std::uint32_t BELOW_SURFACE = 0x200000;
inline constexpr std::uint32_t ABOVE_SURFACE = 0x400000;
inline constexpr std::uint32_t SURFACE_BITS = BELOW_SURFACE | ABOVE_SURFACE;
inline constexpr std::uint32_t NO_EARLY_CALLBACKS = 0x2000000;  // bit 25: no random early scheduler callbacks
// View detail, refreshed by every world pass for the next frame: bit 11 in
// both words admits an actor; bit 25 (the bit above) is the in-view bit and
// bit 26 the detailed bit.
inline constexpr std::uint32_t VIEW_DETAIL = 0x800;
inline constexpr std::uint32_t IN_VIEW = NO_EARLY_CALLBACKS;
inline constexpr std::uint32_t DETAILED = 0x4000000;
}  // namespace state_bit

// The phase of a body's component-A drive: built (its duration drawn), still
// to be built, absent (the type has none, or it is switched off) or
// unsupported (a drive this system cannot read). The last two leave nothing
// to build.
namespace sub_a_phase {
inline constexpr std::uint32_t CONSTRUCTED = 0;
inline constexpr std::uint32_t UNCONSTRUCTED = 1;
inline constexpr std::uint32_t ABSENT = 2;
inline constexpr std::uint32_t UNSUPPORTED = 3;
}  // namespace sub_a_phase

// The body's component-A drive (the hover drive).
struct SubAPropulsionRuntime {
  RetailRuntimeValue<std::int32_t> target_speed_raw;  // the drawn duration
  float direction_multiplier = 0.0f;                  // the armed flag
  std::int32_t drive_scale_percent = 0;
  std::uint32_t phase = sub_a_phase::CONSTRUCTED;
  friend bool operator==(const SubAPropulsionRuntime&, const SubAPropulsionRuntime&) = default;
};

// The phase of a body's drive storage: a drive known to be absent is ABSENT,
// one never resolved UNSUPPORTED, any other the phase it carries.
inline std::uint32_t sub_a_phase_of(const RetailOptional<SubAPropulsionRuntime>& drive) {
  const auto* known = drive.known_value();
  if (known == nullptr) return sub_a_phase::UNSUPPORTED;
  return *known ? (*known)->phase : sub_a_phase::ABSENT;
}

// Tag 0 lets the scheduler prefix run; its flag then makes every callback
// credit 1 µs instead of the accumulated time.
struct SchedulerMode {
  std::uint8_t tag = 1;
  std::uint8_t unit_step = 0;
  friend constexpr bool operator==(const SchedulerMode&, const SchedulerMode&) = default;
};

// The swimming component's runtime words as the attack publication writes
// them: a 16-bit word, a 32-bit word and a flag byte.
struct SubFAttackWords {
  std::uint16_t word = 0;
  std::uint32_t dword = 0;
  std::uint8_t flag = 0;
  friend constexpr bool operator==(const SubFAttackWords&, const SubFAttackWords&) = default;
};

// The body record of an entity that a network peer owns: what the peer's
// last body sync said of it.
struct NetworkBody {
  static constexpr std::uint32_t FRESH_TIMEOUT_MICROS = 1250000;

  std::vector<std::uint16_t> model_variables;  // the peer's model variables 1 onwards
  std::array<std::uint16_t, 4> words{};
  std::uint32_t timeout_micros = FRESH_TIMEOUT_MICROS;
  std::uint32_t resend = 0;
  std::uint32_t shield = 0;
  std::uint32_t payload = 0;
  std::uint32_t owner = 0;
  std::uint16_t sequence = 0;
  std::array<std::int16_t, 3> velocity_raw{};  // 1/256 world units per tick
  std::array<std::int16_t, 3> position_raw{};  // 1/256 world units
  friend bool operator==(const NetworkBody&, const NetworkBody&) = default;
};

// One animation-variable assignment: variable `index` (1 to 63) takes `value`.
struct AnimationVariableAssignment {
  std::uint8_t index = 0;
  std::uint16_t value = 0;
  friend constexpr bool operator==(const AnimationVariableAssignment&, const AnimationVariableAssignment&) = default;
};

using factory_production::FactoryProductionRuntime;

// The production record of a factory or the Main Base (its Sub-M runtime).
// Its occupancy is what the census adds up.
struct FactoryProductionRecord {
  std::uint32_t counter = 0;
  bool first_animation_channel = false;
  std::array<AnimationVariableAssignment, 6> assignments{};
  std::optional<std::uint32_t> product_id{};        // the unit being built, placed at the model's marker
  std::array<std::int16_t, 3> marker_offset_raw{};  // added to the marker's raw x, y, z
  std::optional<FactoryProductionRuntime> staffing{};  // working factories only
  std::uint16_t shown_scientists = 0;               // the scientist count the factory shows

  // The counter while the first animation channel runs, else the value of the
  // first assignment.
  std::int32_t occupancy() const {
    return first_animation_channel ? static_cast<std::int32_t>(counter) : std::int32_t{assignments[0].value};
  }
  friend bool operator==(const FactoryProductionRecord&, const FactoryProductionRecord&) = default;
};

// The record of a flying actor; a type-46 craft with one is the attract craft.
struct FlyerRecord {
  std::uint32_t kind = 0;
  std::int32_t value = 0;
  std::int32_t second_value = 0;
  std::int16_t presentation_word = 0;
  friend constexpr bool operator==(const FlyerRecord&, const FlyerRecord&) = default;
};

// The animation-variable assignment that many native families keep, with the
// burst timing a dying hive arms through it.
struct ActorAssignmentRecord {
  std::uint8_t update_flag = 0;  // 1: the presentation writes `value` into variable `index`
  std::uint8_t index = 0;
  std::uint16_t value = 0;
  std::uint64_t counter = 0;
  std::uint8_t second_flag = 0;
  std::int32_t timer = 0;
  friend constexpr bool operator==(const ActorAssignmentRecord&, const ActorAssignmentRecord&) = default;
};

// Family records as far as the store reads them: the words each family shows
// through its model's animation variables. The families own the rest.

struct FishRecord {
  std::array<std::uint16_t, 63> animation_words{};
  // Set by a contact ahead that turned the fish around.
  std::uint8_t sub_f_reverse = 0;
  // 1 after a hit that changed the fish stopped part-way; publishing the fish clears it.
  std::uint8_t hit_mark = 0;
  friend constexpr bool operator==(const FishRecord&, const FishRecord&) = default;
};

// A sound an actor's own components asked for this frame: the sequence word
// (which carries the playback rate), the sound and where it sounds.
struct EntitySoundRequest {
  std::uint32_t sequence = 0;
  std::uint16_t sound_id = 0;
  std::uint64_t position_raw = 0;  // packed raw position
  friend constexpr bool operator==(const EntitySoundRequest&, const EntitySoundRequest&) = default;
};

// The K/L mover components with the model-variable bank they drive.
using KlMoverRecord = intro2_common_mover::kl_components::Intro2KlComponents;

// Two 32-bit words each shown as its low and high half.
struct PresentationWordPairs {
  std::uint32_t first = 0;
  std::uint32_t second = 0;
  friend constexpr bool operator==(const PresentationWordPairs&, const PresentationWordPairs&) = default;
};

struct Type13GunnerRecord {
  std::uint8_t tag = 0;  // 14: the record stands empty
  PresentationWordPairs words;
  friend constexpr bool operator==(const Type13GunnerRecord&, const Type13GunnerRecord&) = default;
};

// The pose of an actor that aims: seven words, unless suppressed (bit 0).
struct SharedAimPose {
  std::array<std::int16_t, 7> words{};
  std::uint8_t suppression = 0;
  friend constexpr bool operator==(const SharedAimPose&, const SharedAimPose&) = default;
};

// A portable radar's native record: its coverage timer (0xFFFF once its disc
// is marked on the terrain radar), whether a tick holds its prefix committed,
// and the handle and id it was published with.
struct PortableRadarRecord {
  std::uint16_t deployment_word = 0;
  std::uint8_t prefix_state = 0;  // bit 0: a tick holds the radar's prefix committed
  std::uint64_t native_handle = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const PortableRadarRecord&, const PortableRadarRecord&) = default;
};

// Where a sea-level actor takes the sea delta its change applies: from its
// model and the sea, an explicit delta (before its shift by 8), or unset.
struct Class0SeaDeltaSource {
  enum class Kind : std::uint8_t { DeriveFromActorModelAndSea = 0, ExplicitPreShiftWords = 1, Unset = 2 };
  Kind kind = Kind::Unset;
  std::int32_t value = 0;
  friend constexpr bool operator==(const Class0SeaDeltaSource&, const Class0SeaDeltaSource&) = default;
};

// A queen's joint: two angle words with their velocities and limits. Yaw
// turns the frame's first row toward its third, pitch its second.
struct QueenJoint {
  std::int32_t yaw_velocity = 0;
  std::int32_t pitch_velocity = 0;
  std::int32_t yaw_velocity_limit = 0;
  std::int32_t pitch_velocity_limit = 0;
  std::int32_t yaw_limit = 0;
  std::int32_t pitch_upper = 0;
  std::int32_t pitch_lower = 0;
  std::int16_t yaw = 0;
  std::int16_t pitch = 0;
  friend constexpr bool operator==(const QueenJoint&, const QueenJoint&) = default;
};

// A queen's gun: its joint, then what it needs to aim and fire. It aims and
// fires only while its active ticks (set to 2 when it is drawn) last.
struct QueenGun {
  QueenJoint joint;
  std::uint32_t active_ticks = 0;
  std::int32_t shot_speed = 0;
  std::uint32_t shot_timer = 0;
  std::uint32_t shot_interval = 0;
  std::array<std::array<std::int32_t, 3>, 3> frame{};  // Q31 rows: lateral, vertical, forward
  std::uint32_t position_xy = 0;                       // raw x | raw y << 16
  std::int16_t position_z = 0;
  std::uint8_t particle_class = 0;
  friend constexpr bool operator==(const QueenGun&, const QueenGun&) = default;
};

// The queen's own state, with the eight pose words its model reads.
struct QueenRecord {
  std::int32_t target_state = 0;  // 1: the latest scan chose a target; 2: to be made afresh
  std::uint32_t target_id = 0;
  std::int32_t held_state = 0;  // 1 while a held body exists
  std::uint32_t held_body_id = 0;
  std::int32_t death_time = 0;  // µs spent dying
  QueenGun front_gun;
  QueenGun rear_gun;
  QueenJoint head;
  std::int32_t target_distance = 0;
  std::int32_t target_side = 0;
  std::int16_t swing_direction = 0;
  std::int16_t pulse_direction = 0;
  std::uint32_t target_xy = 0;
  std::int16_t target_z = 0;
  std::uint8_t front_gun_hit = 0;
  std::array<std::int16_t, 8> presentation_words{};
  friend constexpr bool operator==(const QueenRecord&, const QueenRecord&) = default;
};

// A rocket's part of its weapon record: the speed its thrust drives toward,
// drawn when its flight is set up.
struct RocketFlightRecord {
  std::int32_t speed_raw = 0;
  friend constexpr bool operator==(const RocketFlightRecord&, const RocketFlightRecord&) = default;
};

struct EntityWeaponRecord {
  std::uint8_t weapon_class = 0;
  std::uint32_t words = 0;  // shown as two halves by class 4
  std::optional<std::uint16_t> lifetime = std::nullopt;  // drawn at launch from the type's lifetime base
  // Who the record belongs to: a copy of the weapon's id and its lease at
  // birth, which its scheduler owner must still show.
  std::uint32_t owner_id = 0;
  std::uint64_t stamp = 0;
  std::optional<RocketFlightRecord> rocket = std::nullopt;  // rockets only
  friend constexpr bool operator==(const EntityWeaponRecord&, const EntityWeaponRecord&) = default;
};

struct Type10FamilyRecord {
  std::uint8_t kind = 0;  // kind 6 shows no first pair
  PresentationWordPairs words;
  friend constexpr bool operator==(const Type10FamilyRecord&, const Type10FamilyRecord&) = default;
};

struct Type57Record {
  PresentationWordPairs words;
  friend constexpr bool operator==(const Type57Record&, const Type57Record&) = default;
};

struct GunTurretRecord {
  std::uint32_t aim_words = 0;
  std::uint16_t barrel_word = 0;
  friend constexpr bool operator==(const GunTurretRecord&, const GunTurretRecord&) = default;
};

// The scheduler record of the type-13 and type-47 gunners.
struct GunnerSchedulerRecord {
  std::int16_t presentation_word = 0;
  friend constexpr bool operator==(const GunnerSchedulerRecord&, const GunnerSchedulerRecord&) = default;
};

// The body record of a person; its family gives it its fields.
struct Type9BodyRecord {
  friend constexpr bool operator==(const Type9BodyRecord&, const Type9BodyRecord&) = default;
};

// What a person's current task is, as its selection recorded it.
enum class OrdinaryType9SelectedRuntimeKind : std::uint8_t {
  RunAwayAcquiringPublished,
  RunAwayFleeingPublished,
  AttractAttentionPublished,
  AttractAttentionTargetRoutePublished,
  WanderNearPublished,
  GoToJobPublished,
  Carried,
  InitializerFailureFallbackPublished,
};

// A person's birth anchor and Sub-D custody: where it was born (raw x,
// height, z; state 0 when the anchor is there) and the Sub-D frame owner and
// runtime its allocation gave it. Held as the pending custody from birth
// until the first root task is published, then inside the selected custody.
struct OrdinaryType9PendingInitialSelection {
  std::uint16_t anchor_state = 0;  // 0: the anchor below holds
  std::array<std::uint16_t, 3> anchor_raw{};
  std::array<std::uint8_t, 32> sub_d_owner_bytes{};
  std::uint8_t sub_d_owner_byte = 0;
  std::uint8_t sub_d_owner_tag = 0;  // 13: `sub_d_owner_word` follows; 14: no allocation
  std::uint16_t sub_d_owner_word = 0;
  std::uint32_t sub_d_turn_rate = 0;
  std::uint16_t sub_d_turn_step = 0;

  // The anchor packed as a raw position (x, y, z in 16 bits each).
  constexpr std::uint64_t anchor_packed() const {
    return std::uint64_t{anchor_raw[0]} | std::uint64_t{anchor_raw[1]} << 16 | std::uint64_t{anchor_raw[2]} << 32;
  }
  // Equal anchors count only in state 0, the word after the tag only for tag 13.
  friend constexpr bool operator==(const OrdinaryType9PendingInitialSelection& a,
                                   const OrdinaryType9PendingInitialSelection& b) {
    return a.anchor_state == b.anchor_state && (a.anchor_state != 0 || a.anchor_raw == b.anchor_raw) &&
           a.sub_d_owner_bytes == b.sub_d_owner_bytes && a.sub_d_owner_byte == b.sub_d_owner_byte &&
           a.sub_d_owner_tag == b.sub_d_owner_tag && (a.sub_d_owner_tag != 13 || a.sub_d_owner_word == b.sub_d_owner_word) &&
           a.sub_d_turn_rate == b.sub_d_turn_rate && a.sub_d_turn_step == b.sub_d_turn_step;
  }
};

// The construction receipt of an ordinary person: whom it was issued for and
// under which allocation handle (`frame_token`: the store's generation above
// the id), and what the person was at birth, which the allocation checks
// compare the person with for its whole life.
struct OrdinaryType9NativeReceipt {
  std::uint32_t entity_id = 0;
  std::uint64_t frame_token = 0;
  std::optional<std::uint64_t> authored_spawn_index = std::nullopt;
  // The Sub-A runtime it was given: state, target speed, then 1 and 100.
  std::array<std::uint32_t, 4> target_speed_runtime{1, 0, 1, 100};
  std::uint32_t state_word = 0;
  std::uint32_t state_mask = 0xFFFFFFFF;
  std::uint64_t active_model_slot = 0;
  OrdinaryType9PendingInitialSelection pending_initial_selection = {};
  // Heading word low, second attitude word high; the third attitude word.
  std::uint32_t authored_rotation = 0;
  std::uint16_t authored_rotation_third = 0;
  friend constexpr bool operator==(const OrdinaryType9NativeReceipt&, const OrdinaryType9NativeReceipt&) = default;
};

// A body a hive's mouth passes over for one swallow pass.
struct HivePairExclusion {
  bool set = false;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const HivePairExclusion&, const HivePairExclusion&) = default;
};

// An authored hive's component: its growth, its ambient cue and, once the
// hive is wrecked, the pull of its mouth on the player craft. Each flag byte
// means yes when 1 (`growth_enabled` when nonzero).
struct HiveComponent {
  // Present with the component's pair record.
  std::optional<std::array<HivePairExclusion, 2>> exclusions;
  std::int32_t strength = 0;
  std::uint16_t growth = 0;  // 0 to 0xD000
  std::uint8_t cue_enabled = 0;
  std::uint8_t growth_enabled = 0;
  std::uint8_t growth_armed = 0;
  std::uint8_t wreck_armed = 0;
  // Where the component was built to serve the mouth (raw x, y, z).
  std::optional<std::array<std::int16_t, 3>> anchor;
  friend constexpr bool operator==(const HiveComponent&, const HiveComponent&) = default;
};

// The hive's mouth: where it opens (raw x, y, z), whether it is open, and
// whether a body's impact has triggered it; and the hive's component.
struct HiveRecord {
  std::uint16_t mouth_word = 0;  // 0: the mouth is there
  RetailRuntimeValue<bool> mouth_active;
  std::array<std::int16_t, 3> mouth_raw{};
  bool mouth_triggered = false;
  std::optional<HiveComponent> component;
  friend constexpr bool operator==(const HiveRecord&, const HiveRecord&) = default;
};

// An actor's Sub-N record: its selector, the alarm a live hive wakes by, and
// a flag byte.
struct SubNRecord {
  std::uint16_t selector = 0;
  std::int32_t alarm_timer_micros = 0;
  std::uint8_t flag = 0;
  friend constexpr bool operator==(const SubNRecord&, const SubNRecord&) = default;
};

// A change of a weapon's mass asked for before its callback: the callback
// mass is the type's base mass plus `adjustment`; while `flag` is set the
// change is still pending and the callback may not run.
struct PendingCallbackMass {
  std::uint8_t flag = 0;
  std::uint16_t adjustment = 0;
  friend constexpr bool operator==(const PendingCallbackMass&, const PendingCallbackMass&) = default;
};

// The steering slot a ground actor takes when it is built, with its type's
// steering values; zero probes read as their defaults (512 and 256).
struct SubDAllocation {
  std::uint8_t slot = 0;
  std::int32_t steering_divisor = 0;
  std::int16_t forward_probe = 0;
  std::int16_t lateral_probe = 0;
  std::uint32_t tail_word = 0;  // the descriptor's four bytes around the probes, in order
  friend constexpr bool operator==(const SubDAllocation&, const SubDAllocation&) = default;
};

// The behaviour selection slots of a type with a selection entry list: one
// zeroed 32-bit slot per entry, at most 8.
struct SelectionEntryList {
  std::vector<std::uint32_t> slots;
  std::uint8_t total = 0;
  std::uint8_t remaining = 0;
  friend bool operator==(const SelectionEntryList&, const SelectionEntryList&) = default;
};

// How the pair contacts of an entity are handled. The craft's routine is the
// first-release routine identity 0x4484A0.
struct EntityPairCallbackRuntimeState {
  static constexpr std::uint32_t PLAYER_CRAFT_CALLBACKS = 0x4484A0;

  RetailOptional<std::uint32_t> callback_identity;
  RetailOptional<std::uint32_t> second_word;
  // Unresolved: the special state of a craft that flies another model.
  RetailRuntimeValue<std::array<std::optional<std::uint32_t>, 3>> tagged_words;
  std::uint16_t marker_word = 1;  // 1: the two words after it do not count in comparisons
  std::optional<std::uint8_t> flag_byte;

  // The state of a craft built fresh with its own model.
  static EntityPairCallbackRuntimeState fresh_player_craft() {
    EntityPairCallbackRuntimeState s;
    s.callback_identity = RetailOptional<std::uint32_t>::known(PLAYER_CRAFT_CALLBACKS);
    s.second_word = RetailOptional<std::uint32_t>::known(std::nullopt);
    s.tagged_words = RetailRuntimeValue<std::array<std::optional<std::uint32_t>, 3>>::known({});
    return s;
  }
  friend bool operator==(const EntityPairCallbackRuntimeState&, const EntityPairCallbackRuntimeState&) = default;
};

// The pair state an authored entity starts with: its class (0 to 3), flags and
// the routine identity that handles its pairs, when it has one.
struct AuthoredPairState {
  std::uint8_t pair_class = 0;                     // the pair stage: 0, 1 or 3
  std::uint32_t flags = 0;                         // 1: the pair flag
  std::optional<std::uint32_t> callback_identity;  // the damage modifier's routine
  std::uint8_t pair_mode = 0;                      // 0 or 2
  // The second and third of the spawn's three pose words, as kept (some
  // first-world records have them zeroed).
  std::array<std::uint16_t, 2> pose_words{};
  std::uint8_t modifier_kind = 1;  // 2 with a damage modifier, else 1
  friend constexpr bool operator==(const AuthoredPairState&, const AuthoredPairState&) = default;
};

// Where a factory's production came from: the producing record (an opaque
// key) and the entity id it named.
struct FactoryBirthSource {
  std::uint64_t source_key = 0;
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const FactoryBirthSource&, const FactoryBirthSource&) = default;
};

// The flight words of a craft flown by a behaviour program, handed over from
// the level's attract-mode record.
struct SubGFlightWords {
  std::uint32_t word = 0;
  std::uint8_t byte = 0;
  bool set = false;
  friend constexpr bool operator==(const SubGFlightWords&, const SubGFlightWords&) = default;
};

// What the infection blobs stuck to an entity read and change on it.
// Where one of an actor's weapon muzzles was last drawn.
struct DrawnMuzzleSlot {
  std::uint16_t stamped = 0;
  std::uint32_t xy = 0;  // raw x (low half) and y (high half)
  std::uint16_t z = 0;
  friend constexpr bool operator==(const DrawnMuzzleSlot&, const DrawnMuzzleSlot&) = default;
};
using DrawnMuzzleSlots = std::array<DrawnMuzzleSlot, 2>;

// The rings rising from a hive wreck: they show while the state is active and
// not stopped, each ring starting 0.6 s after the one before.
// What a hit on a body reads besides its health and profile: the damage
// modifier and generic-hit routines (each none, a routine identity, or not
// yet known), the sounds of an accepted hit, a generic hit and a death, the
// state of its sound attachment (0 none, 1 a logical attachment being
// released, 2 a constructor's) and the tick of its last hit.
struct CheckedHitRuntime {
  RetailOptional<std::uint32_t> damage_modifier = RetailOptional<std::uint32_t>::known(std::nullopt);
  RetailOptional<std::uint32_t> generic_hit_callback = RetailOptional<std::uint32_t>::known(std::nullopt);
  RetailOptional<std::uint16_t> generic_hit_sound = RetailOptional<std::uint16_t>::known(std::nullopt);
  RetailOptional<std::uint16_t> death_sound = RetailOptional<std::uint16_t>::known(std::nullopt);
  RetailOptional<std::uint16_t> accepted_hit_sound = RetailOptional<std::uint16_t>::known(std::nullopt);
  std::uint8_t sound_attachment_state = 0;
  std::uint32_t last_hit_tick = 0;
  friend bool operator==(const CheckedHitRuntime&, const CheckedHitRuntime&) = default;
};

struct HiveWreckRingState {
  std::uint32_t active = 0;
  std::uint16_t x = 0;  // raw
  std::uint16_t z = 0;
  std::int32_t timer = 0;  // µs
  bool stopped = false;
  friend constexpr bool operator==(const HiveWreckRingState&, const HiveWreckRingState&) = default;
};

struct AttachedParticleOwnerState {
  std::uint8_t update_flag = 0;     // 1: the entity's mass is unavailable this frame
  std::uint32_t attached_mass = 0;  // grows with every frame a blob follows the entity
  std::uint32_t owner_word = 0;
  // Low half bit 0: the pre-health buffer is unavailable; high half: the
  // blobs deliver their whole remaining life at once.
  std::uint64_t damage_flags = 0;
  friend constexpr bool operator==(const AttachedParticleOwnerState&, const AttachedParticleOwnerState&) = default;
};

// A queen's gate on hits from one side: armed, it lets one hit of a source
// whose capability byte matches through.
struct DirectionalHitGate {
  std::uint8_t armed = 0;
  // Where the weak point faces: 0 disables the gate; its centre in raw units
  // (x in the low and y in the high half of `centre_xy_raw`, then z) and its
  // facing axis, each component of which a hit uses shifted right by 19.
  std::uint32_t enabled = 0;
  std::uint32_t centre_xy_raw = 0;
  std::uint16_t centre_z_raw = 0;
  std::array<std::int32_t, 3> axis{};
  friend constexpr bool operator==(const DirectionalHitGate&, const DirectionalHitGate&) = default;
};

// Which actor owns this one (a factory its outputs).
struct OwnerLink {
  static constexpr std::uint32_t UNLINKED = 0;
  static constexpr std::uint32_t LINKED = 1;
  static constexpr std::uint32_t NONE = 2;  // the entity takes no owner
  std::uint32_t state = NONE;
  std::uint32_t owner_id = 0;
  friend constexpr bool operator==(const OwnerLink&, const OwnerLink&) = default;
};

// A factory as a production action names it: found again only while its
// production runs under the same allocation and state version.
struct FactoryProductionEntityVersion {
  std::uint32_t entity_id = 0;
  std::uint64_t allocation_identity = 0;
  std::uint64_t state_version = 0;
  friend constexpr bool operator==(const FactoryProductionEntityVersion&,
                                   const FactoryProductionEntityVersion&) = default;
};

// The part of a production action that names its output.
struct FactoryOutputDescriptor {
  std::uint32_t output_type = 0;
  std::uint32_t reserved = 0;  // must be 0
  std::uint32_t position_xy = 0;
  std::uint16_t position_z = 0;
  std::uint16_t last_word = 0;  // kept, never read

  RawPosition position() const {
    return RawPosition::from_packed(std::uint64_t{position_xy} | std::uint64_t{position_z} << 32);
  }
  friend constexpr bool operator==(const FactoryOutputDescriptor&, const FactoryOutputDescriptor&) = default;
};

// Where a factory's pickup came from.
struct FactoryPickupOrigin {
  FactoryOutputDescriptor descriptor;
  FactoryProductionEntityVersion factory;
  std::uint16_t draw_word = 0;  // the behaviour draw
  friend constexpr bool operator==(const FactoryPickupOrigin&, const FactoryPickupOrigin&) = default;
};

// How a power-up came to be published, kept on the power-up from its
// publication on (none while it is not yet published). The level's power-ups
// keep the spawn record they were placed from; a power-up an exploding actor
// dropped keeps who dropped it, what it carried and where.
struct PowerUpRecord {
  static constexpr std::uint8_t PLACED_BY_LEVEL = 0;
  static constexpr std::uint8_t DROPPED = 1;
  std::uint8_t state = PLACED_BY_LEVEL;
  std::optional<std::uint64_t> spawn_index;  // placed by the level: its spawn record
  std::uint64_t stamp = 0;                   // the store's allocation epoch above the id
  std::uint32_t entity_id = 0;
  // Dropped: the exploding actor's allocation identity, id and type, the
  // payload word it carried and its raw place.
  std::uint64_t source_allocation = 0;
  std::uint32_t source_id = 0;
  std::uint32_t source_type = 0;
  std::uint32_t payload_word = 0;
  std::uint64_t position_raw = 0;
  friend constexpr bool operator==(const PowerUpRecord&, const PowerUpRecord&) = default;
};

// What the opening world's construction recorded of a person it built: the
// behaviour it chose, the tasks it published (by slot; none: the slot was
// left empty), whom it was built for, and whether the person still waits to
// be handed to the ordinary people's machinery.
enum class Intro2Type9Root : std::uint8_t { GoToJob, RunAway, Wander };
struct Intro2Type9BirthRecord {
  std::uint64_t spawn_index = 0;
  std::uint32_t ordinal = 0;
  RawPosition position;
  std::optional<Intro2Type9Root> root;
  std::optional<entity_behavior::BehaviorContextRuntime> behavior_context;
  std::array<std::optional<std::uint64_t>, 3> slot_tasks{};
  std::uint32_t entity_id = 0;
  std::uint64_t frame_token = 0;
  bool transfer_pending = true;
  friend bool operator==(const Intro2Type9BirthRecord&, const Intro2Type9BirthRecord&) = default;
};

// What the opening world's construction recorded of a worker it built.
struct Intro2WorkerRecord {
  std::uint64_t spawn_index = 0;
  std::uint8_t root = 0;
  std::uint64_t root_words = 0;
  std::uint32_t entity_id = 0;
  RawPosition position;
  std::uint32_t ordinal = 0;
  friend constexpr bool operator==(const Intro2WorkerRecord&, const Intro2WorkerRecord&) = default;
};

// What a captor keeps of its own: the type-16 variant byte (a type-128
// captor), the id its captor state names (its own while it is sound), the
// pursuit flag set when it turns onto a person, and the acquisition prefix
// (a cleared word, then the search radius and filter of its last search).
struct CaptorRuntime {
  std::uint8_t variant_byte = 0;
  std::uint32_t state_entity_id = 0;
  std::uint32_t pursuit_flag_word = 0;
  std::array<std::uint32_t, 3> acquisition_prefix{};
  friend constexpr bool operator==(const CaptorRuntime&, const CaptorRuntime&) = default;
};

// A captor's capture row: the one person it holds on its single attachment
// row, with both allocation identities as they were at the attachment, and
// whether the person still hangs there (false once it was let go; the row
// stays until the captor's behaviour is chosen again).
struct CaptureRow {
  std::uint64_t captor_identity = 0;
  std::uint32_t captor_id = 0;
  std::uint64_t child_identity = 0;
  std::uint32_t child_id = 0;
  std::uint8_t profile = 0;  // the captor's kind
  bool holding = false;
  friend constexpr bool operator==(const CaptureRow&, const CaptureRow&) = default;
};

// An entity's place in world units. Its store keeps every stored entity's
// place packed as `position_raw()` packs it, one word per entity in store
// order, so that the searches over the store read one dense array rather than
// a line of each large record; a place may therefore be written only through
// this type, which writes the store's word with it. A copy of an entity is
// not stored, so a copied place writes no word until a store binds it;
// assigning to a stored entity's place keeps the store's word.
class EntityPosition {
 public:
  constexpr EntityPosition() = default;
  constexpr EntityPosition(const std::array<float, 3>& world) : world_(world) {}  // NOLINT: reads as the array
  constexpr EntityPosition(const EntityPosition& other) noexcept : world_(other.world_) {}
  EntityPosition& operator=(const EntityPosition& other) noexcept {
    set(other.world_);
    return *this;
  }
  EntityPosition& operator=(const std::array<float, 3>& world) noexcept {
    set(world);
    return *this;
  }
  ~EntityPosition() = default;

  void set(const std::array<float, 3>& world) noexcept;
  // One coordinate: 0 x, 1 y, 2 z.
  void set(std::size_t lane, float value) noexcept;

  constexpr const std::array<float, 3>& world() const { return world_; }
  constexpr operator const std::array<float, 3>&() const { return world_; }  // NOLINT: reads as the array
  constexpr const float& operator[](std::size_t lane) const { return world_[lane]; }
  constexpr auto begin() const { return world_.begin(); }
  constexpr auto end() const { return world_.end(); }
  constexpr const float* data() const { return world_.data(); }
  static constexpr std::size_t size() { return 3; }

  friend constexpr bool operator==(const EntityPosition& a, const EntityPosition& b) { return a.world_ == b.world_; }
  friend constexpr bool operator==(const EntityPosition& a, const std::array<float, 3>& b) { return a.world_ == b; }

 private:
  friend class StoredEntities;
  friend struct Entity;
  // The place `world` whose packed raw word the caller already holds.
  void set(const std::array<float, 3>& world, std::uint64_t packed) noexcept;
  std::array<float, 3> world_{};
  std::uint64_t* stored_raw_ = nullptr;  // the store's word for this place, when the entity is stored
};

// Bits of an entity's family word: which of the families' blocks it
// carries. Its store keeps the word of every stored entity in a dense array
// in store order, so that the walks that ask of each body only whether it
// carries one of these blocks read one word rather than a line of the large
// record for each block.
namespace family_bit {
inline constexpr std::uint64_t TYPE12 = 0x1;
inline constexpr std::uint64_t TYPE31 = 0x2;
inline constexpr std::uint64_t TYPE76 = 0x4;
inline constexpr std::uint64_t TYPE38 = 0x8;
inline constexpr std::uint64_t TYPE58 = 0x10;
// The blocks whose presence tells the scheduler which family's state an
// actor carries.
inline constexpr std::uint64_t TYPE16 = 0x20;
inline constexpr std::uint64_t TYPE57 = 0x40;
inline constexpr std::uint64_t TYPE53 = 0x80;
inline constexpr std::uint64_t TYPE122 = 0x100;
inline constexpr std::uint64_t TYPE18 = 0x200;
inline constexpr std::uint64_t TYPE28 = 0x400;
inline constexpr std::uint64_t TYPE30 = 0x800;
inline constexpr std::uint64_t BOULDER = 0x1000;
inline constexpr std::uint64_t TYPE40 = 0x2000;
inline constexpr std::uint64_t TYPE56 = 0x4000;
inline constexpr std::uint64_t TYPE43 = 0x8000;
inline constexpr std::uint64_t FISH = 0x10000;
inline constexpr std::uint64_t CLEANSING_VEHICLE = 0x20000;
inline constexpr std::uint64_t TYPE94 = 0x40000;
inline constexpr std::uint64_t TYPE47_AIM = 0x80000;
inline constexpr std::uint64_t TYPE8 = 0x100000;
inline constexpr std::uint64_t TYPE123 = 0x200000;
inline constexpr std::uint64_t TYPE86 = 0x400000;
inline constexpr std::uint64_t TYPE17 = 0x800000;
inline constexpr std::uint64_t TYPE10 = 0x1000000;
inline constexpr std::uint64_t WORKING_FACTORY = 0x2000000;
inline constexpr std::uint64_t MAIN_BASE = 0x4000000;
// The records whose presence alone puts a body in its family's keeping (and
// the type-13 gunner's, which does unless it stands empty).
inline constexpr std::uint64_t WEAPON = 0x8000000;
inline constexpr std::uint64_t FACTORY_PRODUCTION = 0x10000000;
inline constexpr std::uint64_t FLYER = 0x20000000;
inline constexpr std::uint64_t FLYER_BODY = 0x40000000;
inline constexpr std::uint64_t TYPE10_FAMILY = 0x80000000;
inline constexpr std::uint64_t TYPE57_RECORD = 0x100000000;
inline constexpr std::uint64_t TYPE17_ALLOCATION = 0x200000000;
inline constexpr std::uint64_t GUN_TURRET = 0x400000000;
inline constexpr std::uint64_t GUN_TURRET_ALLOCATION = 0x800000000;
inline constexpr std::uint64_t TYPE13_GUNNER = 0x1000000000;
inline constexpr std::uint64_t FISH_RECORD = 0x2000000000;
inline constexpr std::uint64_t TYPE9_BODY = 0x4000000000;
inline constexpr std::uint64_t TYPE9_RECEIPT = 0x8000000000;
inline constexpr std::uint64_t TYPE9_SELECTED_KIND = 0x10000000000;
inline constexpr std::uint64_t TYPE9_BIRTH = 0x20000000000;
inline constexpr std::uint64_t TYPE47_CONSTRUCTION = 0x40000000000;
inline constexpr std::uint64_t GUNNER_SCHEDULER = 0x80000000000;
inline constexpr std::uint64_t TYPE26 = 0x100000000000;
}  // namespace family_bit

// Kept in place: a family box with this storage holds its record inline, as
// `std::optional` does, for the small records a box on the heap would only
// make dearer to reach.
struct InlineBoxStorage {};

namespace stored_family_words {
// Sets (`carried`) or clears `bit` of the family word of the stored entity
// whose record holds the object at `member`: the stores state where their
// entities lie, so a box finds its word from its own place and carries no
// pointer to it. Nothing for an object no store holds.
void keep(const void* member, std::uint64_t bit, bool carried) noexcept;
}  // namespace stored_family_words

// A family block box that keeps bit `BIT` of its entity's family word: it
// reads and writes as a box (`Boxed`, or `RecycledBox` by its storage), or as
// `std::optional` when it keeps its record in place (`InlineBoxStorage`,
// `FamilyOptional`), and every change to whether it holds a block writes the
// store's word with it (a box on the heap moved from is left empty, and says
// so; one in place keeps its moved-from record, as an optional does). A box
// of an entity no store holds (a copy) writes no word; assigning to a stored
// entity's box keeps the store's word. Changing the block inside the box
// leaves the word alone.
template <class T, std::uint64_t BIT, class Storage = qel_core::HeapBoxStorage<T>>
class FamilyBox {
 public:
  // Whether the record stands in the entity's own record, not off it.
  static constexpr bool in_place = std::is_same_v<Storage, InlineBoxStorage>;

 private:
  using Box = std::conditional_t<in_place, std::optional<T>, qel_core::BoxedOptional<T, Storage>>;
  template <class U>
  static constexpr bool forwards = !std::is_same_v<std::remove_cvref_t<U>, FamilyBox>;

 public:
  using value_type = T;
  static constexpr std::uint64_t bit = BIT;

  FamilyBox() noexcept = default;
  FamilyBox(std::nullopt_t) noexcept {}  // NOLINT: reads as the box
  FamilyBox(const FamilyBox& other) : box_(other.box_) {}
  // What `other` held is now here.
  FamilyBox(FamilyBox&& other) noexcept : box_(std::move(other.box_)) { other.keep_word(box_.has_value()); }
  template <class U>
    requires(forwards<U> && std::is_constructible_v<Box, U &&>)
  explicit FamilyBox(U&& value) : box_(std::forward<U>(value)) {}
  ~FamilyBox() = default;

  FamilyBox& operator=(const FamilyBox& other) {
    const bool had = box_.has_value();
    box_ = other.box_;
    keep_word(had);
    return *this;
  }
  FamilyBox& operator=(FamilyBox&& other) noexcept {
    const bool had = box_.has_value();
    const bool other_had = other.box_.has_value();
    box_ = std::move(other.box_);
    keep_word(had);
    other.keep_word(other_had);
    return *this;
  }
  template <class U>
    requires(forwards<U> && std::is_assignable_v<Box&, U &&>)
  FamilyBox& operator=(U&& value) {
    const bool had = box_.has_value();
    box_ = std::forward<U>(value);
    keep_word(had);
    return *this;
  }

  template <class... Args>
  value_type& emplace(Args&&... args) {
    const bool had = box_.has_value();
    value_type& made = box_.emplace(std::forward<Args>(args)...);
    keep_word(had);
    return made;
  }
  void reset() noexcept {
    const bool had = box_.has_value();
    box_.reset();
    keep_word(had);
  }
  void swap(FamilyBox& other) noexcept {
    const bool had = box_.has_value();
    const bool other_had = other.box_.has_value();
    box_.swap(other.box_);
    keep_word(had);
    other.keep_word(other_had);
  }

  bool has_value() const noexcept { return box_.has_value(); }
  explicit operator bool() const noexcept { return box_.has_value(); }
  value_type& operator*() & noexcept { return *box_; }
  const value_type& operator*() const& noexcept { return *box_; }
  value_type&& operator*() && noexcept { return *std::move(box_); }
  value_type* operator->() noexcept { return box_.operator->(); }
  const value_type* operator->() const noexcept { return box_.operator->(); }
  value_type& value() & { return box_.value(); }
  const value_type& value() const& { return box_.value(); }
  value_type&& value() && { return std::move(box_).value(); }
  template <class U>
  value_type value_or(U&& fallback) const& {
    return box_.value_or(std::forward<U>(fallback));
  }
  explicit operator std::optional<value_type>() const&
    requires(!in_place)
  {
    return static_cast<std::optional<value_type>>(box_);
  }
  explicit operator std::optional<value_type>() &&
    requires(!in_place)
  {
    return static_cast<std::optional<value_type>>(std::move(box_));
  }
  // A box in place reads as the optional it keeps (writes go through the box).
  operator const std::optional<value_type>&() const&  // NOLINT: reads as the optional
    requires in_place
  {
    return box_;
  }
  operator std::optional<value_type>&&() &&  // NOLINT: hands its record over as the optional would
    requires in_place
  {
    return std::move(box_);
  }

  friend bool operator==(const FamilyBox& a, const FamilyBox& b)
    requires std::equality_comparable<value_type>
  {
    return a.box_ == b.box_;
  }
  friend bool operator==(const FamilyBox& a, std::nullopt_t) noexcept { return !a.has_value(); }
  friend bool operator==(const FamilyBox& a, const std::optional<value_type>& b)
    requires std::equality_comparable<value_type>
  {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || *a == *b;
  }
  friend bool operator==(const FamilyBox& a, const value_type& b)
    requires std::equality_comparable<value_type>
  {
    return a.has_value() && *a == b;
  }

 private:
  // Writes the store's word when whether the box holds a block changed from
  // `had`: most writes replace a block with a block, and need not find it.
  void keep_word(bool had) noexcept {
    if (had != box_.has_value()) stored_family_words::keep(this, BIT, !had);
  }
  Box box_;
};

// A family box that keeps its record in place.
template <class T, std::uint64_t BIT>
using FamilyOptional = FamilyBox<T, BIT, InlineBoxStorage>;

// The identity words of an entity: what the families' allocation checks
// read of it. They are written only through `EntityIdentityWord`, which draws
// the entity's `identity_stamp` anew with every write, so that a check that
// kept the stamp with its answer sees by one compare that the words stand as
// it checked them.
struct Entity;
enum class IdentityWord : std::uint8_t { Id, Type, Live, Capability, ModelSlots };
template <IdentityWord W>
struct IdentityWordSite {
  using Record = Entity;
  static void bump(void* word) noexcept;
};
template <class T, IdentityWord W>
using EntityIdentityWord = qel_core::StampedWord<T, IdentityWordSite<W>>;

// The head of the record is what the walks over the whole store read of
// every entity they pass: its id and type, its live flag, its state and
// capability words and what lies beside them. The record starts on a cache
// line of its own, so that a walk that passes an entity over reads one line
// of it where it can.
struct alignas(64) Entity {
  EntityIdentityWord<std::uint32_t, IdentityWord::Id> id = 0;
  EntityIdentityWord<std::uint32_t, IdentityWord::Type> entity_type = 0;
  // Passes over the store skip entities whose flag is not 1.
  EntityIdentityWord<std::uint8_t, IdentityWord::Live> live = 1;

  RetailStateWord state_flags{0, state_bit::MODEL_SELECTION};
  EntityIdentityWord<std::uint32_t, IdentityWord::Capability> capability_flags = 0;
  // What a beacon (capability bit 0x100) is worth to the actors that follow
  // beacons; none when the entity carries no score. Beside the capability
  // word: the beacon scoring reads them together on every entity it passes.
  std::optional<std::int32_t> beacon_score;
  // The entity this one hangs on (none, an id, or unresolved) and how long
  // ago it was attached, in microseconds; the search for a target skips a
  // relation younger than 0.75 s. They lie beside the state and capability
  // words, which the searches over the store read with them: a search that
  // passes an entity over reads one place of its large record.
  RetailRuntimeValue<std::optional<std::uint32_t>> attached_entity_handle =
      RetailRuntimeValue<std::optional<std::uint32_t>>::known(std::nullopt);
  RetailRuntimeValue<std::uint32_t> attachment_age_micros = RetailRuntimeValue<std::uint32_t>::known(0);
  // What the frame's walks over the whole store test on every entity, kept
  // together beside the words above, near the head of this large record: a
  // walk that passes an entity over reads a few neighbouring lines of it, not
  // one in each of a dozen places. The family records among them are boxes
  // the walks only test for presence.
  Boxed<NetworkBody> network_body;
  FamilyBox<FactoryProductionRecord, family_bit::FACTORY_PRODUCTION> factory_production;
  Boxed<HiveRecord> hive;
  Boxed<entity_emitters::AuthoredRadialEmitterController> radial_emitter;
  // The actor's numbered state: 11 to 13 a fresh guard's task data, 17 to 20
  // a beacon follower's, 23 a factory waiting for its scientists.
  std::optional<std::uint32_t> state_word;
  std::optional<ActorLease> pending_birth;
  std::optional<ActorLease> type66_allocation;
  std::optional<std::uint16_t> active_model;  // the model it is drawn and hit with, of `model_slots`

  std::uint32_t body_class = 0;  // 0 the player craft, 4 neither drawn nor hit, 5 native bodies
  std::uint32_t constructor_type = 0;
  std::uint64_t creation_kind = 0;  // 1: built from a spawn record
  std::uint64_t authored_spawn_index = 0;
  std::optional<std::uint16_t> allocation_handle;  // world index × 1024 + counter, on native construction

  EntityPosition position;  // world units; x and z in [0, 256)
  float heading = 0.0f;             // radians
  std::uint32_t attitude = 0;       // pitch angle word in bits 0-15, roll in bits 16-31
  std::array<float, 3> velocity{};  // world units per 2^20 µs
  std::uint16_t mass = 0;           // 0: no drag
  // How the body meets the ground. Motion byte bit 0: it moves on its own, so
  // nothing may re-seat it. Contact word bit 5: it follows the ground; bit 6:
  // it rides on its model, standing the model's height offset above it.
  std::uint8_t motion_flag_byte = 0;
  std::uint32_t ground_contact_word = 0;

  // The subject scan gate of the collision runtime: a known non-zero gate is
  // closed to the surface contacts.
  RetailRuntimeValue<std::uint32_t> subject_scan_gate = RetailRuntimeValue<std::uint32_t>::known(0);
  // The body's stored basis and its pair callbacks' state, which the pose of
  // a pair member and a particle's target read beside the place and angles.
  std::optional<hover::HoverBasis> body_basis;
  std::uint8_t physical_body_matrix = 0;  // set: the body's basis is not yet published from its angle words
  EntityPairCallbackRuntimeState pair_callbacks;
  // The health, shield, damage profile and hit record a pair member's body
  // is made of with its pose: the contact pass reads them of every body it
  // pairs, so they lie on the lines beside the pose rather than far apart.
  RetailRuntimeValue<std::uint32_t> health_state;  // unresolved: the special form
  // The shield beside it, the same way; a new body's shield stands at 0.
  RetailRuntimeValue<std::uint32_t> shield_state = RetailRuntimeValue<std::uint32_t>::known(0);
  std::optional<std::array<std::uint32_t, 14>> damage_profile;
  CheckedHitRuntime checked_hit;
  RetailOptional<actor_animation::ActorAnimationController> actor_animation_runtime;
  FamilyOptional<EntityWeaponRecord, family_bit::WEAPON> entity_weapon;
  // A captor's own record, and the two words a captor's hand-off marks its
  // chosen person with (0, then the scheduler's mode).
  CaptorRuntime captor{};
  std::array<std::uint32_t, 2> capture_marks{};
  std::optional<CaptureRow> capture_row;  // absent: the captor's row is free
  ActorTasks actor_tasks;
  // The scheduler's clock and timers, which every actor's tick reads with its
  // tasks.
  RetailRuntimeValue<std::uint32_t> scheduler_clock;            // µs credited to callbacks so far
  RetailRuntimeValue<std::uint32_t> scheduler_step_timer;       // µs toward the next callback
  RetailRuntimeValue<std::uint32_t> scheduler_secondary_timer;  // µs toward a 250,000 µs mark
  SchedulerMode scheduler_mode;
  // Set when the scheduler's state words are to start over: the next
  // callback's gate clears it and resets the words to the fresh pair.
  std::uint8_t scheduler_reset_pending = 0;
  // Stamped: the owners that keep a view of the actor see by one compare
  // whether it was written since (`view_stamp_of`).
  entity_behavior::BehaviorContextHolder behavior_context;
  RetailOptional<entity_behavior::BehaviorSelection> initial_behavior;

  // The live and the dying model, each followed by its recorded copy.
  EntityIdentityWord<std::array<std::optional<std::uint16_t>, 4>, IdentityWord::ModelSlots> model_slots{};
  // Drawn anew by every write of an identity word (and by a copy or move);
  // kept off the record's head, which the walks over the store read.
  qel_core::ChangeStamp identity_stamp;

  // Milliseconds spent below the water line, counting back down above it; the
  // surface passes at the end of the actor's frame keep it.
  RetailRuntimeValue<std::uint32_t> surface_timer = RetailRuntimeValue<std::uint32_t>::known(0);
  RetailOptional<SubAPropulsionRuntime> propulsion_runtime;
  RetailOptional<sub_h_external_frame::SubHRuntimeState> sub_h_runtime;
  RetailOptional<sub_j_attachment::SubJAttachmentRuntime> sub_j_runtime;

  // Set at construction from the type and the spawn.
  std::optional<SubDAllocation> sub_d_allocation;
  RetailOptional<SelectionEntryList> selection_entries;
  RetailRuntimeValue<std::uint16_t> type_word;
  // The two words of the type record its construction copies (the guard
  // range and the candidate filter); none until a construction states them.
  std::optional<std::array<std::uint32_t, 2>> type_words;
  // The word its spawn gave it; unresolved until a construction states it.
  RetailRuntimeValue<std::uint32_t> spawn_word;
  std::array<RetailOptional<std::uint16_t>, 4> runtime_words{};  // the death-sound and voice words among them
  std::optional<AuthoredPairState> authored_pair_state;
  std::optional<SubGFlightWords> sub_g_flight;
  std::array<std::uint32_t, 2> saved_state_words{};  // restored from a save with the player
  std::uint8_t carried_flag_byte = 0;
  // 1 when the last world pass left the in-view bit set (the bit before that pass refreshed it).
  std::uint8_t was_in_view = 0;
  // Filled by the world pass from the emitter points of the actor's draw; the shot drain reads them.
  DrawnMuzzleSlots drawn_muzzles{};
  std::optional<HiveWreckRingState> hive_wreck_rings;  // a type-67 wreck's rings, when it shows them
  std::optional<std::uint8_t> sidecar_class;           // a preset gunner's sidecar class

  std::uint8_t objective_flags = 0;  // bit 3: the entity takes part in the level's objective
  std::uint32_t parent_flag = 0;     // 1: a hive child of the hive `parent_id`
  std::uint32_t parent_id = 0;
  SubNRecord sub_n;
  PendingCallbackMass pending_callback_mass;

  std::optional<std::uint32_t> carrier_id;  // the entity carrying this one as cargo
  OwnerLink owner_link;
  Boxed<FactoryPickupOrigin> factory_pickup_origin;
  std::optional<entity_positional_audio::ConstructorSound> constructor_sound;
  std::vector<EntitySoundRequest> sound_requests;
  AttachedParticleOwnerState attached_particles;

  // The family records a contact pair's custody screen tests of each member,
  // kept on neighbouring lines: the screen reads a few lines of a body it
  // passes over rather than one in each of twenty places.
  FamilyOptional<FlyerRecord, family_bit::FLYER> flyer;
  FamilyBox<FishRecord, family_bit::FISH_RECORD> fish;
  FamilyBox<native_type30::Type30Runtime, family_bit::TYPE30> type30_runtime;  // a type-30 actor's steering and target
  // The other ground families' own blocks, installed by their births.
  FamilyBox<native_type12::Type12Runtime, family_bit::TYPE12> type12_runtime;
  FamilyBox<native_type31::Type31Runtime, family_bit::TYPE31> type31_runtime;
  FamilyBox<native_type76::Type76Runtime, family_bit::TYPE76> type76_runtime;
  FamilyBox<native_type38::Type38Allocation, family_bit::TYPE38> type38_allocation;
  // The single-type ground creatures' blocks, installed by their births.
  FamilyBox<native_type18::Type18Runtime, family_bit::TYPE18> type18_runtime;
  FamilyBox<native_type28::Type28Runtime, family_bit::TYPE28> type28_runtime;
  FamilyBox<native_type40::Type40Runtime, family_bit::TYPE40> type40_runtime;
  FamilyBox<native_type56::Type56Runtime, family_bit::TYPE56> type56_runtime;
  FamilyBox<native_type122::Type122Runtime, family_bit::TYPE122> type122_runtime;
  FamilyBox<intro2_type53::Type53Runtime, family_bit::TYPE53> type53_runtime;
  FamilyBox<intro2_type26_defecate_morbex::Type26Runtime, family_bit::TYPE26> type26_runtime;
  // A born type-43 or type-35 actor's block; none before its birth.
  FamilyBox<native_type43::Type43Runtime, family_bit::TYPE43> type43_runtime;
  // A four-choice person's Sub-D words and owner record (set by its birth
  // from the native component record) and its birth and relation record
  // (set by the birth's last step).
  std::optional<native_type86::Type86SubDRuntime> type86_sub_d_runtime;
  std::optional<native_type86::Type86SubDOwnerRecord> type86_sub_d_owner;
  FamilyBox<native_type86::NativeType86Runtime, family_bit::TYPE86> type86_runtime;
  // A worker's record of itself (written once by its birth).
  FamilyBox<intro2_type8::Intro2Type8Runtime, family_bit::TYPE8> intro2_type8_runtime;
  // A type-123 person's birth and relation record (it keeps its Sub-D words,
  // owner record and steering cache in the four-choice persons' fields).
  FamilyBox<native_type123::NativeType123Runtime, family_bit::TYPE123> type123_runtime;
  // A published cleansing vehicle's birth record and steering; none before publication.
  FamilyBox<cleansing_vehicle::CleansingVehicleRuntime, family_bit::CLEANSING_VEHICLE> cleansing_vehicle;
  FamilyBox<rolling_boulder::RollingBoulderNative, family_bit::BOULDER> rolling_boulder;
  // A published fish's or shark's record; none before publication, and none
  // while its mover has it out for a frame.
  FamilyBox<shared_fish::SharedFishRuntime, family_bit::FISH> fish_runtime;
  // A born flyer's own records (birth record, flight runtime, craft block,
  // aim runtime, mover record); none before its birth.
  FamilyBox<intro2_flyers::FlyerBody, family_bit::FLYER_BODY> flyer_body;
  FamilyOptional<Type13GunnerRecord, family_bit::TYPE13_GUNNER> type13_gunner;
  FamilyOptional<Type10FamilyRecord, family_bit::TYPE10_FAMILY> type10_family;
  // A type-10-family actor's own records (runtime record, Sub-G words,
  // search record); none on a body no type-10 construction built.
  FamilyBox<intro2_type10::Intro2Type10Body, family_bit::TYPE10> type10_body;
  FamilyOptional<Type57Record, family_bit::TYPE57_RECORD> type57;
  FamilyOptional<GunTurretRecord, family_bit::GUN_TURRET> gun_turret;
  // A published gun turret's allocation.
  FamilyBox<intro2_gun_turret::GunTurretAllocation, family_bit::GUN_TURRET_ALLOCATION> gun_turret_allocation;
  FamilyOptional<GunnerSchedulerRecord, family_bit::GUNNER_SCHEDULER> gunner_scheduler;
  FamilyOptional<Type9BodyRecord, family_bit::TYPE9_BODY> type9_body;
  FamilyBox<OrdinaryType9NativeReceipt, family_bit::TYPE9_RECEIPT> type9_native_receipt;
  FamilyOptional<OrdinaryType9SelectedRuntimeKind, family_bit::TYPE9_SELECTED_KIND> type9_selected_runtime_kind;
  FamilyBox<Intro2Type9BirthRecord, family_bit::TYPE9_BIRTH> intro2_type9_birth;
  // Which construction or birth made the actor, where the scheduler's
  // adoptions tell families apart by it: a natively built type-47 guard, an
  // opening-world type-17 actor, a working factory built by its family, and
  // the pending birth of a person or worker born in play.
  FamilyBox<shared_type47::NativeType47Construction, family_bit::TYPE47_CONSTRUCTION> native_type47_construction;
  FamilyOptional<ActorLease, family_bit::TYPE17_ALLOCATION> intro2_type17_allocation;
  // A born type-17 actor's own record: its retained birth record and its
  // mover's steering state in custody.
  FamilyBox<intro2_type17::Intro2Type17Record, family_bit::TYPE17> intro2_type17;
  // The record a birth of the walking families 16/128, 58 and 94 writes;
  // absent in a constructed body.
  FamilyBox<intro2_type16::Intro2Type16Runtime, family_bit::TYPE16,
            qel_core::RecycledBoxStorage<intro2_type16::Intro2Type16Runtime>> intro2_type16;
  FamilyBox<intro2_type58::Intro2Type58Runtime, family_bit::TYPE58,
            qel_core::RecycledBoxStorage<intro2_type58::Intro2Type58Runtime>> intro2_type58;
  FamilyBox<intro2_type94::Intro2Type94Runtime, family_bit::TYPE94,
            qel_core::RecycledBoxStorage<intro2_type94::Intro2Type94Runtime>> intro2_type94;
  // The families' other records.
  // A flyer's hit and callback words, its dying motion and its Sub-G mover.
  native_flyer_records::ActorCallbackWords callback_words{};
  native_flyer_records::FlyerDyingMotionRecord flyer_dying_motion{};
  std::optional<native_flyer_records::SubGMoverState> sub_g_mover;
  std::optional<ActorAssignmentRecord> actor_assignment;
  Boxed<KlMoverRecord> kl_mover;
  // The steering cache the common mover keeps for the person from frame to
  // frame (set by its birth).
  std::optional<common_mover::sub_d::Type9SubDFrameOwner> type86_sub_d_frame_owner;
  // A worker's steering cache and turn words, kept by its mover from frame
  // to frame (set by the worker's birth at the Main Base).
  std::optional<common_mover::sub_d::Type9SubDFrameOwner> type8_sub_d_frame_owner;
  common_mover::sub_d::Type9SubDRuntime type8_sub_d_runtime{};
  // A published Main Base's record, and the progressive death clock of a
  // base (every other entity keeps the component at its initial values).
  FamilyBox<main_base_runtime::MainBaseRuntime, family_bit::MAIN_BASE> main_base_runtime;
  main_base_runtime::BaseFactoryProgression base_factory_progression{};
  // Set while a callback's committed change waits to be taken in.
  bool pending_callback_latch = false;
  // A published type-13 gunner's own records; none before its publication.
  Boxed<intro2_type13::Type13Body> intro2_type13;
  std::optional<SharedAimPose> aim_pose;
  std::optional<PortableRadarRecord> portable_radar;
  Boxed<QueenRecord> queen;
  // Where a sea-level host or changer takes the sea delta of its change.
  Class0SeaDeltaSource sea_delta_source;
  // The type-57 actor's own records; none on a body no type-57 birth built.
  FamilyBox<intro2_type57::Intro2Type57Body, family_bit::TYPE57> type57_body;
  // A published gun turret's aim runtime, with the shot queue from its first shot on.
  Boxed<intro2_gun_turret::Intro2GunTurretAimRuntime> gun_turret_aim;
  // A native shooter's aim runtime: its queued shots and accepted descriptor.
  Boxed<native_aim_runtime::NativeAimRuntime> native_aim;
  std::optional<std::uint32_t> power_up_kind;  // type 61
  // A factory's base-factory runtime: the birth source it was produced for
  // (types 66, 82 and 125); none without a runtime.
  std::optional<FactoryBirthSource> base_factory_birth_source;
  std::optional<ActorLease> power_up_owner;    // a network power-up's own lease and id
  std::optional<std::uint32_t> recorded_source_id;  // who launched a weapon or fired a tractor beam
  std::optional<std::uint8_t> type60_provenance;    // why an exploding ring exists
  std::optional<OrdinaryType9PendingInitialSelection> type9_pending_initial_selection;
  // A person's birth custody until its first root task is published (then it
  // moves into `type9_pending_initial_selection`, the selected components).
  std::optional<OrdinaryType9PendingInitialSelection> type9_birth_custody;
  // A dying person's components (its Sub-D frame owner and turn words),
  // kept from its selected components by its standard death for the
  // exploding frames that follow.
  std::optional<OrdinaryType9PendingInitialSelection> type9_death_components;

  // Who runs the entity in network play: unresolved (none) until a
  // construction settles it; 0 with the flag 1 is the local machine.
  std::optional<std::uint32_t> ownership_word;
  std::uint8_t ownership_flag = 0;
  std::uint32_t ownership_retail_word = 0;  // cleared whenever the ownership is settled
  Boxed<Intro2WorkerRecord> intro2_worker;
  // A published type-47 gunner's aim-and-fire runtime and its queued shots.
  FamilyBox<shared_type47::OrdinaryType47AimAndFireRuntime, family_bit::TYPE47_AIM> type47_aim;
  std::optional<shared_type47::Type47ImmutableAnchor> type47_anchor;
  Boxed<shared_type47::Type47SubDRecords> type47_sub_d;
  // A published working factory's allocation record and its production block
  // (owner words, voices, runtime, progressive death clock, published status).
  FamilyBox<intro2_type66::WorkingFactoryAllocation, family_bit::WORKING_FACTORY> working_factory;
  Boxed<factory_production::BaseFactoryRuntimeState> factory_block;
  // A worker body: 1 from its construction until it lands, is released from
  // cargo or is synchronised over the network.
  std::uint32_t unsettled_word = 0;
  std::optional<RawPosition> birth_position;  // a worker's, rewritten when cargo releases it
  // Three words of the first release's motion record, which the ground
  // movers take over: unresolved until a native construction writes them (a
  // person of the opening world starts with 0, 0xF00 and 132).
  RetailRuntimeValue<std::array<std::uint32_t, 3>> retail_motion_words;
  // The actor a class-0 host serves, from its spawn's host word; none when the
  // spawn names none.
  std::optional<std::uint32_t> host_link;
  // The actor's axis box: its strict per-axis limit (the route, chase and
  // guard range) and its guard filter word.
  RetailRuntimeValue<entity_collision_state::CommonAxisDescriptor> actor_common_axis;
  // The swimming component's words that an attack publication resets.
  std::optional<SubFAttackWords> sub_f_runtime;
  // Kept beside the behaviour program (`initial_behavior`): set while the
  // program no longer stands as its selection left it, so nothing may be
  // adopted from it.
  std::uint8_t behavior_program_flag = 0;
  // A person's hold on its hand-over: while set, the opening world's person
  // is not handed to the ordinary people's machinery.
  std::uint8_t transfer_hold_flag = 0;
  // Whose deeds the entity's count as (none: no relation at all); an actor
  // counts as its own unless a construction names another.
  std::optional<class49_death::LogicalOwnerRelation> logical_owner = class49_death::LogicalOwnerRelation{};
  // An exploding death installed on the entity, and how far its terminal came.
  Boxed<class49_death::Class49TerminalReceipt> class49_receipt;
  class49_death::Class49TerminalStage class49_stage = class49_death::Class49TerminalStage::Installed;
  // The flags the actor's environment steps run with (its type's expected
  // flags once its construction states them).
  RetailRuntimeValue<std::uint32_t> effective_flags;
  // The actor's looping sound: 2 unknown, bit 0 attached.
  std::uint16_t looping_sound_attachment = 0;
  // A carrier's power-up payload: bit 0 of the flag says it carries one.
  std::uint8_t power_up_payload_flag = 0;
  std::uint32_t power_up_payload_word = 0;

  // The directional gate a queen keeps, whose `armed` byte the damage
  // modifier 0x421910 reads and clears. A hit's pre-health buffer is
  // `shield_state`, its age counter `scheduler_clock`.
  std::optional<DirectionalHitGate> directional_hit_gate;
  // Written 0 by a particle hit that switches no model (its frame's hit stamp
  // is `checked_hit.last_hit_tick`).
  std::uint32_t hit_model_tag = 0;
  // A type-17 actor's descriptor contact with the craft: the target, counter,
  // tag and switch its contacts read and write.
  intro2_type17::Type17DescriptorContactState type17_descriptor{};
  // A published power-up's record of its publication.
  std::optional<PowerUpRecord> power_up_record;
  // A lifetime the surface passes count down beside `surface_timer`; a
  // ground gunner's frame runs under water only while it is 0.
  std::uint32_t surface_timer_word = 0;
  // A tractor beam's own lease, recorded as it is built: a beam is the one
  // its lease names only while the store still forms that lease for its id.
  std::optional<ActorLease> beam_lease;

  // The blank record the construction paths fill before appending it.
  static Entity unresolved_port_entity(std::uint32_t id, std::uint32_t body_class, std::uint32_t constructor_type,
                                       std::uint32_t entity_type);

  // Position and velocity packed in raw units: each coordinate × 256, rounded
  // half away from zero and saturated (NaN gives 0), x and y keeping their low
  // 16 bits in bits 0-15 and 16-31, z whole in bits 32-63.
  std::uint64_t position_raw() const;
  std::uint64_t velocity_raw() const;
  // From a packed raw position (bits 48-63 ignored); x and z come back in [0, 256).
  void set_position_raw(std::uint64_t position_raw);
  // Velocity lanes are signed and not wrapped.
  void set_motion_raw(std::uint64_t position_raw, std::uint64_t velocity_raw);

  // The model variables of the entity at animation time `time_word`: slot 0
  // the time, the others what the entity's animation controller, task and
  // family records show. Built fresh for every use.
  qel_formats::models::VariableBanks presentation_anim_vars(std::uint16_t time_word) const;

  // The task state in `slot`, or null when it holds none (also while a retired
  // task's wrapper waits for its callback to end).
  const ActorTaskRuntime* actor_task_state(ActorTaskSlot slot) const;
  // Whether any slot holds a task with a state.
  bool actor_tasks_nonempty_for_initial_publication() const;

  // Behaviour replacement (entity_initializer.cpp).

  // A family could not set up `installing`: the entity runs the fallback
  // behaviour instead, with its enable bits known clear and no tasks.
  void publish_behavior_initializer_failure_fallback(const entity_behavior::BehaviorContextRuntime& installing);
  // Turns a live hive into a dying one; false, and nothing changed, when the
  // hive is not ready for it.
  bool apply_hive_dying_initializer();
  // The hive's radial task, alone in the Primary slot.
  void publish_hive_radial_slot0(std::uint32_t tick_callback_address);

  friend bool operator==(const Entity&, const Entity&) = default;
};

static_assert(std::is_standard_layout_v<Entity>, "an identity word finds its entity from its own place");
template <IdentityWord W>
void IdentityWordSite<W>::bump(void* word) noexcept {
  constexpr std::size_t OFFSETS[] = {offsetof(Entity, id),           offsetof(Entity, entity_type),
                                     offsetof(Entity, live),         offsetof(Entity, capability_flags),
                                     offsetof(Entity, model_slots)};
  reinterpret_cast<Entity*>(static_cast<char*>(word) - OFFSETS[static_cast<std::size_t>(W)])->identity_stamp.bump();
}

// The entity's family boxes, one for each bit of `family_bit`.
inline constexpr auto FAMILY_BOXES = std::tuple{
    &Entity::type12_runtime,       &Entity::type31_runtime,      &Entity::type76_runtime,
    &Entity::type38_allocation,    &Entity::intro2_type58,       &Entity::intro2_type16,
    &Entity::type57_body,          &Entity::type53_runtime,      &Entity::type122_runtime,
    &Entity::type18_runtime,       &Entity::type28_runtime,      &Entity::type30_runtime,
    &Entity::rolling_boulder,      &Entity::type40_runtime,      &Entity::type56_runtime,
    &Entity::type43_runtime,       &Entity::fish_runtime,        &Entity::cleansing_vehicle,
    &Entity::intro2_type94,        &Entity::type47_aim,          &Entity::intro2_type8_runtime,
    &Entity::type123_runtime,      &Entity::type86_runtime,      &Entity::intro2_type17,
    &Entity::type10_body,          &Entity::working_factory,     &Entity::main_base_runtime,
    &Entity::entity_weapon,        &Entity::factory_production,  &Entity::flyer,
    &Entity::flyer_body,           &Entity::type10_family,       &Entity::type57,
    &Entity::intro2_type17_allocation, &Entity::gun_turret,      &Entity::gun_turret_allocation,
    &Entity::type13_gunner,        &Entity::fish,                &Entity::type9_body,
    &Entity::type9_native_receipt, &Entity::type9_selected_runtime_kind, &Entity::intro2_type9_birth,
    &Entity::native_type47_construction, &Entity::gunner_scheduler, &Entity::type26_runtime};

// No two boxes share a bit.
static_assert(std::apply(
    [](auto... member) {
      std::uint64_t all = 0;
      bool distinct = true;
      const auto add = [&](std::uint64_t bit) {
        distinct = distinct && bit != 0 && (all & bit) == 0;
        all |= bit;
      };
      (add(std::remove_reference_t<decltype(std::declval<Entity&>().*member)>::bit), ...);
      return distinct;
    },
    FAMILY_BOXES));

// Calls `visit` with each family box of `entity`.
template <class E, class Visit>
  requires std::is_same_v<std::remove_const_t<E>, Entity>
void for_each_family_box(E& entity, Visit&& visit) {
  std::apply([&](auto... member) { (visit(entity.*member), ...); }, FAMILY_BOXES);
}

// A stamp over the actor's behaviour context and its three task slots: it
// changes whenever either may have been written (or the entity copied or
// moved), and never comes back to a value it had. An owner that kept it with
// its view of the actor sees the context and the slots as it saw them while
// the stamp is unchanged. Both parts' stamps are kept: the two may have been
// drawn on different threads, whose stamps are not ordered.
inline qel_core::StampPair view_stamp_of(const Entity& entity) {
  return {entity.behavior_context.stamp(), entity.actor_tasks.slots_stamp()};
}

// The family word the entity's blocks make (`family_bit`).
std::uint64_t family_word_of(const Entity& entity);

// The store's vector moves its entities when it grows, rather than copying
// each with all its records: every member must move without throwing.
static_assert(std::is_nothrow_move_constructible_v<Entity> && std::is_nothrow_move_assignable_v<Entity>);

// Raw position and velocity lanes of an entity (the low 16 bits of each
// coordinate of position_raw and velocity_raw), and back.
RawPosition raw_position(const Entity& entity);
hover::RawVelocity raw_velocity(const Entity& entity);
std::uint64_t pack_raw_velocity(const hover::RawVelocity& velocity);
// Each lane (signed) / 256, without wrapping.
void set_velocity_raw(Entity& entity, const hover::RawVelocity& velocity);

// A spawn height on the terrain: `base` + the terrain height at (x, z) + the
// type's lift clearance (0 without a lift), wrapping at 16 bits. None while the
// type's lift is unresolved.
std::optional<std::int16_t> terrain_spawn_height_raw(const EntityTypeRuntimeMetadata& metadata, std::uint16_t x,
                                                     std::uint16_t z, std::uint16_t base,
                                                     const terrain_queries::TerrainQueries& terrain);

// The fixed anchor of a type-47 gunner: the authored position with its height
// taken from the terrain when the type's state policy asks for it. None when
// the type has no initializer, needs a base height, or its lift is unresolved.
std::optional<RawPosition> type47_d4a0_immutable_anchor_raw(const EntityTypeRuntimeMetadata& metadata,
                                                            std::uint64_t authored_raw,
                                                            const terrain_queries::TerrainQueries* terrain);

// The limb chains and attachments a new entity of the type starts with.
RetailOptional<sub_h_external_frame::SubHRuntimeState> sub_h_external_frame_runtime_from_constructor(
    const EntityTypeRuntimeMetadata& metadata);
RetailOptional<sub_j_attachment::SubJAttachmentRuntime> sub_j_attachment_runtime_from_constructor(
    const RetailOptional<entity_collision_state::SubJAttachmentDescriptor>& descriptor);

}  // namespace qel_game::entity
