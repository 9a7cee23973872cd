/*
 * Turns one constructed body into a live slot gunner, or says why it can't. The authentication
 * only reads. The publication runs it first, then the one-time, aim and drive checks, and only
 * after those does it write the limb chain, drive, position and first behaviour, with the aim,
 * Sub-D records and anchor last. The drive speed and the behaviour draw from the same generator in
 * that order, so the order of the steps is part of the result.
 */
#include "qel_game/families/intro2_type47/publication.hpp"

#include <algorithm>
#include <array>

#include "qel_core/fatal.hpp"
#include "qel_game/actors/terrain_queries.hpp"
#include "qel_game/families/common/task_setup.hpp"
#include "qel_game/families/shared_type47/live.hpp"

namespace qel_game::intro2_type47 {

namespace {

namespace s47 = shared_type47;
namespace ecs = entity_collision_state;
namespace eb = entity_behavior;
using Err = s47::Intro2Type47PublicationError;
using Published = std::expected<std::pair<std::uint64_t, std::uint8_t>, Err>;

// Indexed by spawn index minus 6, each entry x then z: spawn 7 takes the second, x 0xBB00 and z
// 0x7B00.
constexpr std::array<Intro2Type47SlotAnchor, 3> SLOT_ANCHORS = {{{0xC000, 0x1600}, {0xBB00, 0x7B00}, {0xBE00, 0x7C00}}};
constexpr std::size_t LIMB_RECORDS = 6;
// Goes with a random word into the wandering speed; the publication test holds the result between
// 300 and 329.
constexpr std::int32_t DRIVE_SCALE = 300;
constexpr std::int32_t FULL_DRIVE = 100;

std::unexpected<Err> refuse(Err error) { return std::unexpected(error); }

std::uint16_t raw_x(const entity::Entity& e) { return static_cast<std::uint16_t>(e.position_raw()); }
std::uint16_t raw_y(const entity::Entity& e) { return static_cast<std::uint16_t>(e.position_raw() >> 16); }
std::uint16_t raw_z(const entity::Entity& e) { return static_cast<std::uint16_t>(e.position_raw() >> 32); }

// Each coordinate is widened to 64 bits before its shift, since a shift by 32 would not fit the
// promoted int. Bits 48 to 63 stay zero.
std::uint64_t pack(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

}  // namespace

std::optional<Intro2Type47SlotAnchor> intro2_type47_slot_anchor(std::uint64_t spawn_index) {
  // Guards the subtraction below: an index of 5 would wrap to a huge unsigned number and read
  // outside the table.
  if (spawn_index < 6 || spawn_index > 8) return std::nullopt;
  return SLOT_ANCHORS[spawn_index - 6];
}

Published authenticate_intro2_type47(const entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& metadata) {
  const std::optional<Intro2Type47SlotAnchor> anchor = intro2_type47_slot_anchor(e.authored_spawn_index);
  // The missing anchor is tested first, because the position check after it dereferences the
  // anchor.
  if (!anchor || e.live != 1 || e.entity_type != 47) return refuse(Err::EntityIdentityMismatch);
  // Only x and z must be the slot's: the height is the ground's.
  if (raw_x(e) != anchor->x || raw_z(e) != anchor->z) return refuse(Err::EntityIdentityMismatch);
  const std::uint16_t model = s47::type47_form(false).model;
  // An empty optional never equals the model, so a missing active model or one empty slot refuses
  // the body too.
  if (e.active_model != model ||
      !std::ranges::all_of(e.model_slots, [&](const std::optional<std::uint16_t>& m) { return m == model; })) {
    return refuse(Err::UnexpectedModel);
  }
  if (auto checked = s47::authenticate_gunner_metadata(false, metadata); !checked) {
    return std::unexpected(checked.error());
  }
  // The narrowing to a byte loses nothing, as the index can only be 6, 7 or 8 here.
  return std::pair{e.authored_spawn_index, static_cast<std::uint8_t>(e.authored_spawn_index)};
}

Published publish_intro2_type47(entity::Entity& e, const ecs::EntityTypeRuntimeMetadata& m,
                                const qel_formats::terrain::TerrainGrid* terrain,
                                qel_formats::world_random::WorldRandom& random) {
  const Published authenticated = authenticate_intro2_type47(e, m);
  if (!authenticated) return authenticated;
  const auto [index, cohort] = *authenticated;
  if (!s47::type47_body_unpublished(e)) return refuse(Err::AlreadyPublished);
  // Built before the first write, so that a type record it can't use is refused with the body
  // untouched; it moves into the gunner only at the commit.
  std::optional<s47::OrdinaryType47AimAndFireRuntime> aim = s47::from_authenticated_intro2_metadata(m, cohort);
  if (!aim) return refuse(Err::MetadataMismatch);
  const auto* drive_slot = e.propulsion_runtime.known_value();
  // The value must be known, present and not past the unconstructed phase, tested in that order
  // because each test dereferences what the one before it proved.
  if (drive_slot == nullptr || !*drive_slot || (*drive_slot)->phase > entity::sub_a_phase::UNCONSTRUCTED) {
    return refuse(Err::SubARuntimeUnavailable);
  }

  // Written from here on; a later refusal leaves these writes in place.
  if (const auto* chain = e.sub_h_runtime.known_value(); chain == nullptr || !*chain) {
    // Only a gunner without a chain gets a new one; a chain already there is kept.
    auto created = sub_h_external_frame::SubHRuntimeState::create(LIMB_RECORDS);
    if (!created) qel_core::fatal_stop("the slot gunner's limb chain is allocated");
    e.sub_h_runtime = ecs::RetailOptional<sub_h_external_frame::SubHRuntimeState>::known(std::move(*created));
  }
  const std::uint16_t x = raw_x(e);
  const std::uint16_t z = raw_z(e);
  if (!m.initializer) return refuse(Err::Setup);
  // The built height stands when there is no terrain.
  std::uint16_t y = raw_y(e);
  if (terrain != nullptr) {
    // Where the type stands on the ground, the ground's height with its lift;
    // a type that cannot be placed there is not set up for it.
    const terrain_queries::GridTerrain ground(*terrain);
    const std::optional<entity::RawPosition> placed = entity::type47_d4a0_immutable_anchor_raw(m, pack(x, y, z), &ground);
    if (!placed) return refuse(Err::Setup);
    y = static_cast<std::uint16_t>(placed->packed() >> 16);
  }
  {
    const std::uint32_t drawn = random.next();
    // Starts from a copy of the constructed drive, so the fields not set below carry over.
    entity::SubAPropulsionRuntime armed = **drive_slot;
    armed.phase = entity::sub_a_phase::CONSTRUCTED;
    armed.target_speed_raw = ecs::RetailRuntimeValue<std::int32_t>::known(task_setup::wandering_speed(DRIVE_SCALE, drawn));
    armed.direction_multiplier = 1.0f;
    armed.drive_scale_percent = FULL_DRIVE;
    e.propulsion_runtime = ecs::RetailOptional<entity::SubAPropulsionRuntime>::known(armed);
  }
  e.set_position_raw(pack(x, y, z));

  const auto drawn = eb::select_initial_behavior(m.initializer->behavior_choices, eb::BehaviorRuleContext{},
                                                 eb::world_draw(random));
  // A failed draw and a draw that selected nothing are different errors, and the selection is
  // dereferenced only after both tests.
  if (!drawn) return refuse(Err::Setup);
  if (!drawn->selection) return refuse(Err::BehaviorContextUnavailable);
  const eb::BehaviorProgram& program = *drawn->selection->program;
  auto context = eb::BehaviorContextRuntime::from_fresh_weighted_selection(program);
  if (!context) return refuse(Err::BehaviorContextUnavailable);
  if (program.class_id == eb::behavior_class::WANDER_NEAR_LOCATION) {
    s47::publish_type47_wander_near(e, *context, m, random);
  } else if (program.class_id == eb::behavior_class::GUARD_LOCATION) {
    s47::publish_type47_guard_location(e, *context, m, random);
  } else {
    // A behaviour of any other class is refused here, with the drive and the position already
    // written.
    return refuse(Err::Setup);
  }

  // The commit.
  e.initial_behavior = ecs::RetailOptional<eb::BehaviorSelection>::known(*drawn->selection);
  s47::Type47SubDRecords sub_d;
  sub_d.cohort = cohort;
  sub_d.family = s47::TYPE47_SUB_D_PUBLISHED;
  sub_d.runtime_set = true;
  e.type47_sub_d = sub_d;
  e.type47_aim = std::move(*aim);
  e.gunner_scheduler = entity::GunnerSchedulerRecord{};

  // The anchor is worked out from the slot's table row at height 0, not from the gunner's
  // position.
  const std::optional<Intro2Type47SlotAnchor> row = intro2_type47_slot_anchor(index);
  if (!row) qel_core::fatal_stop("admission already matched the spawn");
  std::optional<entity::RawPosition> anchored;
  if (terrain != nullptr) {
    const terrain_queries::GridTerrain ground(*terrain);
    anchored = entity::type47_d4a0_immutable_anchor_raw(m, pack(row->x, 0, row->z), &ground);
  } else {
    anchored = entity::type47_d4a0_immutable_anchor_raw(m, pack(row->x, 0, row->z), nullptr);
  }
  // A failed placement is no refusal here: kind 1 with raw 0 records that there is no anchor,
  // while kind 0 carries the 48-bit position.
  e.type47_anchor = anchored ? s47::Type47ImmutableAnchor{0, anchored->packed() & s47::RAW_POSITION_48}
                             : s47::Type47ImmutableAnchor{1, 0};
  return std::pair{index, cohort};
}

}  // namespace qel_game::intro2_type47
