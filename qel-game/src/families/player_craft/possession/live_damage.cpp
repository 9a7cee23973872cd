/*
 * Applies hits to the body the player drives, carries out its death and cargo drops, and moves it
 * out of static objects. A hit goes from possessed_pair_damage through checked_damage into the
 * shared actor damage steps; if it kills, those call back into PossessedRadialCallbacks, which
 * runs die() and keeps the release until checked_damage takes it. The pair path then moves that
 * release into the scheduler in place of the possession. Static contact is a separate path that
 * changes the body's motion and reports the impact energy without applying damage. Steps that
 * cannot run return a block that names the reason.
 */
#include "qel_game/families/player_craft/possession/live_damage.hpp"

#include <fmt/core.h>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/craft/craft_steering.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/data/resource_cache/collision_pool.hpp"
#include "qel_game/families/player_craft/surface_contact_frame.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/population/instance_body.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::possession::live {

namespace {

namespace ipc = entity::in_play_construction;
using Kind = PossessedContactBlock::Kind;

constexpr std::uint32_t SOUND_RATE_NORMAL = 0x10000;
// Bit 0 is clear in this value, so it has to be compared before bit 0 is tested; otherwise an
// unknown sound would pass for no sound.
constexpr std::uint16_t SOUND_UNKNOWN = 2;
// A hold never has more bodies than the store; past this the drops are stuck.
constexpr int MAX_DROPS = 1024;

PossessedContactBlock death_block(std::string text) { return {Kind::Death, std::move(text)}; }

}  // namespace

// Cargo leaves the switch for the shared return at the end. There is no default case, so compilers
// that check enum switches can point out a kind added later.
std::string debug_text(const PossessedContactBlock& block) {
  switch (block.kind) {
    case Kind::UnsupportedCraterKind:
      return "UnsupportedCraterKind";
    case Kind::StaticLookup:
      return fmt::format("StaticLookup(\"{}\")", block.text);
    case Kind::UnsupportedStaticKind:
      return fmt::format("UnsupportedStaticKind({})", block.kind_of_static);
    case Kind::Damage:
      return fmt::format("Damage(\"{}\")", block.text);
    case Kind::Death:
      return fmt::format("Death(\"{}\")", block.text);
    case Kind::Cargo:
      break;
  }
  return "Cargo";
}

std::expected<DroppedCargo, PossessedContactBlock> drop_cargo(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                              CaptorHold& captors, std::uint32_t clock,
                                                              std::uint32_t body_id) {
  const entity::Entity* body = store.find_entity(body_id);
  // A missing body does not count as an empty hold: it goes on to the captor, and if no child is
  // named the answer is a Cargo block.
  if (body != nullptr && hold_empty(*body)) return DroppedCargo{};
  const std::optional<std::uint32_t> child = captors.held_child(store, body_id);
  // The hold is not known to be empty here, so this must be a block. Reported as nothing dropped,
  // it would make the loop in die() end with cargo still aboard.
  if (!child) return std::unexpected(PossessedContactBlock{Kind::Cargo});
  // The result is the failure text, so an empty optional means the child was released.
  if (auto failed = captors.release_child(store, fx, body_id, *child, clock)) {
    return std::unexpected(PossessedContactBlock{Kind::Damage, "cargo drop: " + *failed});
  }
  return DroppedCargo{true, *child};
}

// Runs in a fixed order: checks, dying state, sound, cargo, burst, release. The metadata and sound
// checks come before the first write, so their blocks leave the body as it was; a later block
// leaves it with zero health and the dying bit set.
std::expected<Released, PossessedContactBlock> die(PossessedDamageContext& context, const Possession& possession) {
  entity::EntityManager& store = context.store;
  const std::uint32_t id = possession.possessed_entity_id;
  entity::Entity* body = store.find_entity(id);
  if (body == nullptr || store.type_metadata.size() <= body->entity_type) return std::unexpected(death_block("metadata"));
  const auto& record = store.type_metadata[body->entity_type].common_dying;
  if (record.death_sound_tag == SOUND_UNKNOWN) return std::unexpected(death_block("death sound"));
  // Both an unknown attachment and one with bit 0 set, a sound still attached, stop the death.
  if (body->looping_sound_attachment == SOUND_UNKNOWN || (body->looping_sound_attachment & 1u) != 0) {
    return std::unexpected(death_block("sound attachment"));
  }

  // The hit may have left health below zero: 30 less 100 is -70, and death makes it 0.
  body->health_state = entity::RetailRuntimeValue<std::uint32_t>::known(0);
  body->state_flags.commit(POSSESSED_DYING_BIT, POSSESSED_DYING_BIT);
  if ((record.death_sound_tag & 1u) != 0) {
    context.fx.queue_networked_positional_sound_raw_at_rate(record.death_sound_id, body->position_raw(),
                                                            SOUND_RATE_NORMAL);
  }
  // One piece goes per round, and a further round finds the hold empty: two pieces take three
  // rounds. The cap ends the loop if releases succeed but the hold never empties.
  for (int round = 0;; ++round) {
    if (round == MAX_DROPS) return std::unexpected(PossessedContactBlock{Kind::Cargo});
    const auto dropped = drop_cargo(store, context.fx, context.captors, context.now, id);
    if (!dropped) return std::unexpected(dropped.error());
    if (!dropped->dropped) break;
  }

  // Looked up again because the drops worked on the store after the first lookup.
  body = store.find_entity(id);
  if (body->state_flags.known_mask != 0xFFFF'FFFFu) return std::unexpected(death_block("model"));
  // The slot comes from the flags as they stand now, with the dying bit set above, so that bit
  // must be written first. A missing slot, model or extent ends in the same block.
  const std::optional<std::uint8_t> slot = entity::state_selected_model_slot(body->state_flags);
  const std::optional<std::uint16_t> model = slot ? body->model_slots.value()[*slot] : std::nullopt;
  const std::optional<std::int16_t> extent = model ? ipc::global_model_extent(context.cache, *model) : std::nullopt;
  if (!extent) return std::unexpected(death_block("dying model"));
  const qel_formats::terrain::TerrainGrid* terrain = ipc::level_terrain(context.cache);
  const bool sea = terrain != nullptr && terrain->sea_present();
  // Half the model's extent sizes the burst, rounded down for an odd one: 101 gives 50. Without
  // terrain or sea the level passed is 0.
  context.fx.emit_player_wreck_burst_raw(body->position_raw(), static_cast<std::uint16_t>(*extent / 2), sea,
                                         sea ? terrain->sea_level() : std::int16_t{0}, id);

  ReleaseContext release_context{store, context.scheduler, context.fx, context.now};
  return release(release_context, context.cache, possession, context.owners);
}

// The arguments are ignored: the death is that of the possession given at construction, so one
// callbacks object serves one possession.
std::optional<native_checked_damage::DeathAnswer> PossessedRadialCallbacks::standard_death(
    entity::EntityManager&, world_fx::WorldFx&, std::uint32_t, std::uint32_t, std::uint32_t,
    player_feedback::PlayerFeedbackRecord*) {
  auto died = die(context_, possession_);
  if (!died) {
    return native_checked_damage::DeathAnswer(std::unexpected(native_checked_damage::DeathBlock{
        .reason = native_checked_damage::DynamicRadialLiveBlockReason::Possessed,
        .entity_type = 0,
        .alternate_class = std::nullopt,
        .text = debug_text(died.error())}));
  }
  // The answer returned below has no place for the release, so it waits here for take_released().
  released_ = std::move(*died);
  // The possession owns the death: nothing for the scheduler to take in.
  return native_checked_damage::DeathAnswer(native_checked_damage::PublishedDeath{.kill_credit = true, .publication = std::nullopt});
}

std::expected<std::optional<Released>, PossessedContactBlock> checked_damage(PossessedDamageContext& context,
                                                                             const Possession& possession,
                                                                             const DamageRequest& request,
                                                                             std::int32_t* filtered_damage_raw) {
  PossessedRadialCallbacks callbacks(context, possession);
  const native_checked_damage::NativeActorDamageRequest hit{.packet = request.packet,
                                                             .source_type = request.source_type,
                                                             .source_id = request.source_id,
                                                             .target_id = possession.possessed_entity_id};
  // The callbacks object holds references to the context and the possession, so both must outlive
  // this call.
  const auto outcome = native_checked_damage::apply_native_actor_checked_damage(
      context.store, hit, {.fx = context.fx, .screen = context.screen, .callbacks = callbacks, .clock = context.now});
  if (!outcome) return std::unexpected(PossessedContactBlock{Kind::Damage, native_checked_damage::debug_text(outcome.error())});
  // Written after a hit that ran; on a block the caller's value stays as it was.
  if (filtered_damage_raw != nullptr) *filtered_damage_raw = outcome->filtered_damage_raw;
  return callbacks.take_released();
}

std::optional<PossessedContactBlock> possessed_pair_damage(PossessedDamageContext& context,
                                                           const DamageRequest& request) {
  if (!context.scheduler.possession) return death_block("possession");
  // A copy, because the death works from this possession by reference while the scheduler that
  // owns the slot is also in its hands.
  const Possession possession = *context.scheduler.possession;
  auto hit = checked_damage(context, possession, request);
  if (!hit) return std::move(hit.error());
  // The outer result says that the hit ran, the inner one that it killed. A blocked hit returned
  // above, with the slot still filled.
  if (*hit) {
    context.scheduler.possession.reset();
    context.scheduler.released_possession = std::move(**hit);
  }
  return std::nullopt;
}

std::uint32_t static_impact_energy(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                                   std::uint16_t mass) {
  std::uint64_t squares = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t d = qel_formats::fixed_math::wrap_sub(before[i], after[i]);
    squares += static_cast<std::uint64_t>(d * d);
  }
  // Widened to 64 bits, the product cannot overflow, and even the largest change and mass fit the
  // 32-bit result. The first shift drops small changes: 11 in one lane squares to 121, below 128,
  // and gives 0 for any mass.
  return static_cast<std::uint32_t>(((squares >> 7) * mass) >> 10);
}

// An error means the contact could not be worked out, an empty value that there was nothing to
// meet, and a filled one that the body has been moved.
StaticContactResult possessed_static_contact(entity::Entity& body, const resource_cache::ResourceCache& cache,
                                             std::uint32_t tick) {
  using BlockKind = PossessedBodyBlock::Kind;
  constexpr std::uint32_t GATE_BITS = (1u << 31) | (1u << 27) | (1u << 15) | (1u << 12);
  constexpr std::uint32_t CHECKED_DAMAGE = 1u << 15;
  if (!body.active_model) return std::unexpected(PossessedBodyBlock{BlockKind::ActiveModel});
  const auto* model = cache.global_model(*body.active_model);
  if (model == nullptr) return std::unexpected(PossessedBodyBlock{BlockKind::ActiveModel});
  const std::uint32_t* gate = body.subject_scan_gate.known_value();
  if ((body.state_flags.known_mask & GATE_BITS) != GATE_BITS || gate == nullptr) {
    return std::unexpected(PossessedBodyBlock{BlockKind::StateFlags});
  }
  // Bit 15 must be set and bits 31, 27 and 12 clear: 0x00008000 goes on, 0x08008000 does not.
  // These bodies leave before the basis check, so they never report a missing basis.
  if ((body.state_flags.value & GATE_BITS) != CHECKED_DAMAGE || *gate != 0) return std::nullopt;
  if (craft_steering::builds_basis_from_angles(body) || !body.body_basis) {
    return std::unexpected(PossessedBodyBlock{BlockKind::BodyBasis});
  }
  const resource_cache::CacheLayer* level = cache.level_layer();
  const auto* objects = static_terrain_burn::newest_object_records(cache);
  // A level without terrain or object records has nothing to hit, which is no block.
  if (level == nullptr || !level->level.terrain || objects == nullptr) return std::nullopt;
  const resource_cache::CacheCollisionModelPool pool(cache);
  const auto variables = body.presentation_anim_vars(static_cast<std::uint16_t>(tick));
  const auto basis = player_surface_contact::body_orientation(*body.body_basis);
  const std::uint64_t at = body.position_raw();
  const static_contact::StaticContactQuery query{
      level->level.terrain->cells, *objects, pool, *model, variables, basis, static_cast<std::uint16_t>(tick),
      static_cast<std::uint16_t>(at), static_cast<std::int16_t>(at >> 16), static_cast<std::uint16_t>(at >> 32)};
  const auto scanned = static_contact::scan_deepest_static_contact(query);
  if (!scanned) return std::unexpected(PossessedBodyBlock{BlockKind::StaticScan});
  if (!*scanned) return std::nullopt;

  const entity::RawPosition p = entity::raw_position(body);
  std::array<std::int16_t, 3> position{static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
  std::array<std::int16_t, 3> velocity = entity::raw_velocity(body);
  // The values before the contact are stored now, because the response overwrites both arrays in
  // place.
  PossessedStaticContact out{.contact = **scanned, .velocity_before = velocity, .position_before = position};
  static_contact::apply_contact_response_raw(position, velocity, **scanned);
  // Going through 16 unsigned bits keeps a negative lane from spilling into the lanes above it: -1
  // becomes 0xFFFF, not 64 set bits.
  const auto lane = [](std::int16_t v) { return std::uint64_t{static_cast<std::uint16_t>(v)}; };
  body.set_motion_raw(lane(position[0]) | lane(position[1]) << 16 | lane(position[2]) << 32,
                      entity::pack_raw_velocity(velocity));
  out.impact_energy = static_impact_energy(out.velocity_before, velocity, body.mass);
  return out;
}

}  // namespace qel_game::possession::live
