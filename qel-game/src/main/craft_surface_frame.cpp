/*
 * Runs the player craft's surface pass for one frame: terrain attitude, the flight step with its
 * contacts, fuel burn, low fuel and hull warnings, possession, contact with terrain objects and
 * their pads, then the passes that change the world. run_surface_frame drives the rest in a fixed
 * order, and later steps use what earlier ones left in the craft, the status record and the entity
 * store. SurfaceFrameState carries the warning ticks, the queued static hit and the pending burn.
 * Lookups and effects that need more of the game go through SurfaceFrameServices. The gate
 * functions decide from status bits whether the craft rests or may touch a static object.
 */
#include "qel_game/main/craft_surface_frame.hpp"

#include <fmt/core.h>

#include <bit>
#include <cstdlib>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "qel_game/craft/gameplay_keys.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/static_damage_live.hpp"
#include "qel_game/world_fx/static_terrain_burn.hpp"

namespace qel_game::craft_surface_frame {

namespace fm = qel_formats::fixed_math;

namespace {

constexpr std::uint64_t FUEL_LOW_NOTIFICATION = 224;
constexpr std::uint64_t HULL_LOW_NOTIFICATION = 223;
constexpr std::uint64_t FUEL_LOW_SOUND = 49;
constexpr std::uint64_t HULL_LOW_SOUND = 45;

// Whether `gap` ticks have passed since `last` (either way round: the tick
// counter may have been set back by a level change).
bool due(const std::optional<std::uint32_t>& last, std::uint32_t tick, std::uint32_t gap) {
  // An empty `last` is due at once, so the first warning is not delayed. Both ticks are widened to
  // 64 bits before subtracting: with last 1000 and tick 10 the distance is 990, where unsigned
  // 32-bit arithmetic would wrap to over four billion.
  return !last || std::llabs(std::int64_t{tick} - std::int64_t{*last}) >= gap;
}

// x and z are reread as signed 16-bit words, so 0xFFF0 comes out as -16, while y passes through as
// it is.
probe::Raw3 raw3(const entity::RawPosition& p) {
  return {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
}
probe::Raw3 raw3(const hover::RawVelocity& v) { return {v[0], v[1], v[2]}; }

}  // namespace

// Burns fuel in every movement mode; the mode, fuel level and vtol_ready tests below restrict the
// warning alone.
void drain_fuel(player::PlayerCraft& craft, std::int32_t fuel_cost, const craft_steering::SteeringOutcome& steering,
                CraftWarnings& warnings, std::uint32_t tick,
                gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx) {
  // A negative cost counts as zero, so it can never refuel the craft. The sum saturates and is
  // then floored at zero: fuel 100 with cost 130 gives -30 and is stored as 0.
  craft.fuel = std::max(fm::saturating_add(craft.fuel, fm::saturating_neg(std::max(fuel_cost, 0))), 0);
  if (steering.code != craft_steering::SteeredVtol || craft.fuel >= LOW_FUEL || steering.vtol_ready() == 0) return;
  if (!due(warnings.last_fuel_tick, tick, FUEL_WARNING_TICKS)) return;
  gameplay_notifications::post_notification(notifications, FUEL_LOW_NOTIFICATION, static_cast<std::int32_t>(tick));
  fx.global_sounds.push_back({FUEL_LOW_SOUND, 1.0f});
  if (qel_core::verbose()) fmt::print(stderr, "Fuel low: {}\n", craft.fuel);
  // The tick is stored only when a warning was really posted, so the gap is measured from the last
  // warning and not from the last time fuel was found low.
  warnings.last_fuel_tick = tick;
}

// Judges the hull as it stood when the frame began, so damage taken during this frame can warn in
// the next one at the earliest. A hull exactly at LOW_HULL still warns. The result is true only
// when the warning was posted, and run_surface_frame emits the smoke on that result, which paces
// the smoke by the same gap.
bool warn_low_hull(std::int32_t hull_at_frame_start, const craft_steering::SteeringOutcome& steering, bool possessing,
                   CraftWarnings& warnings, std::uint32_t tick,
                   gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx) {
  if (steering.code == craft_steering::NoPlayerEntity || possessing || hull_at_frame_start > LOW_HULL) return false;
  if (!due(warnings.last_hull_tick, tick, HULL_WARNING_TICKS)) return false;
  gameplay_notifications::post_notification(notifications, HULL_LOW_NOTIFICATION, static_cast<std::int32_t>(tick));
  fx.global_sounds.push_back({HULL_LOW_SOUND, 0.5f});
  if (qel_core::verbose()) fmt::print(stderr, "Hull low: {}\n", hull_at_frame_start);
  warnings.last_hull_tick = tick;
  return true;
}

void apply_vtol_fallback(const craft_steering::VtolFallback& fallback, player::PlayerCraft& craft,
                         gameplay_notifications::GameplayNotifications& notifications, world_fx::WorldFx& fx,
                         std::uint32_t tick) {
  // A craft that has already left VTOL keeps its style and gets no refusal feedback, even if the
  // fallback is still pending.
  if (!fallback.pending || craft.movement_style != player::VTOL) return;
  craft.movement_style = player::HOVER;
  // The feedback is placed at the position recorded in the fallback, not at one looked up now.
  vtol_refused_feedback(notifications, fx, fallback.position_raw, static_cast<std::int32_t>(tick));
  if (qel_core::verbose()) fmt::print(stderr, "Out of fuel \u2014 forced back to Hover\n");
}

// Gathers one trace record without changing the craft or the motion. Pitch and roll are read from
// the craft at the time of the call, and run_surface_frame calls this after writing the flight
// step's attitude back. Casts to unsigned keep the bit pattern, so a negative raw value of -1 is
// recorded as 0xFFFFFFFF.
probe::VtolFlightStepTrace vtol_flight_step_trace(const entity::PlayerMotionOutcome& motion,
                                                  const craft_steering::MotionChannels& channels,
                                                  const player::PlayerCraft& craft, std::int32_t hull, bool dying) {
  const entity::VtolFrameTrace& t = motion.trace;
  probe::VtolFlightStepTrace out;
  out.controller = {
      .pitch_channel = channels.vertical_input,
      .throttle_q16 = t.throttle_q16,
      .positive_thrust_binding_active = channels.positive_thrust_binding_active,
      .fine_pitch_active = channels.fine_pitch_active,
      .body_pitch_after_control = craft.pitch,
      .body_roll_after_control = craft.roll,
  };
  out.hull_health_after_contact = static_cast<std::uint32_t>(hull);
  out.hull_dying_after_contact = dying;
  out.force = {
      .elapsed_micros = motion.elapsed_micros,
      .retail_tick = motion.wave_phase,
      .position_at_callback_entry_raw = raw3(t.position_at_callback_entry_raw),
      .active_model_half_height_raw = t.active_model_half_height_raw,
      .ride_surface_probes_raw = t.ride_surface_probes_raw,
      .total_mass_raw = t.total_mass_raw,
      .throttle_q16 = t.throttle_q16,
      .pitch_before_a690_raw = static_cast<std::int16_t>(t.pitch_before_a690_raw),
      .roll_before_a690_raw = static_cast<std::int16_t>(t.roll_before_a690_raw),
      .previous_body_up_q31 = t.previous_body_up_q31,
      .clearance_raw = static_cast<std::uint32_t>(t.clearance_raw),
      .minimum_probe_clearance_raw = static_cast<std::uint32_t>(t.minimum_probe_clearance_raw),
      .base_manual_thrust_raw = static_cast<std::uint32_t>(t.base_manual_thrust_raw),
      .assist_before_near_correction_raw = static_cast<std::uint32_t>(t.assist_before_near_correction_raw),
      .manual_lift_before_attenuation_raw = static_cast<std::uint32_t>(t.manual_lift_before_attenuation_raw),
      .assist_lift_raw = static_cast<std::uint32_t>(t.assist_lift_raw),
      .manual_lift_after_attenuation_raw = static_cast<std::uint32_t>(t.manual_lift_after_attenuation_raw),
      .fuel_burn_raw = t.fuel_burn_raw,
      .velocity_at_callback_entry_raw = raw3(t.velocity_at_callback_entry_raw),
      .velocity_after_vtol_force_raw = raw3(t.velocity_after_vtol_force_raw),
      .velocity_after_common_gravity_raw = raw3(t.velocity_after_common_gravity_raw),
      .velocity_after_common_drag_raw = raw3(t.velocity_after_common_drag_raw),
      .position_after_common_integration_raw = raw3(t.position_after_common_integration_raw),
      .position_after_solid_contact_raw = raw3(t.position_after_solid_contact_raw),
      .velocity_after_solid_contact_raw = raw3(t.velocity_after_solid_contact_raw),
      .velocity_after_water_response_raw = raw3(t.velocity_after_water_response_raw),
  };
  return out;
}

std::expected<void, std::string> trace_vtol_frame(probe::VtolTrace& trace, const entity::PlayerMotionOutcome& motion,
                                                  const craft_steering::MotionChannels& channels,
                                                  const player::PlayerCraft& craft, const entity::Entity& player,
                                                  std::int32_t hull, bool dying, const probe::VtolTraceFrame& frame) {
  // With no trace file, or on a frame where the VTOL step did not run, nothing is written and the
  // call succeeds. An error can therefore come only from the append itself.
  if (!trace.file || motion.vtol_ran == 0) return {};
  const auto step = vtol_flight_step_trace(motion, channels, craft, hull, dying);
  // TracedCraft is given the address of the local `step`, so the record is valid only for the
  // length of this call.
  return probe::append_port_vtol_trace(trace, frame, TracedCraft(&step, player));
}

// --- the frame's passes ----------------------------------------------------------

namespace {

// The entity bits the gates test, and what they must read for each gate.
constexpr std::uint32_t RESTING_BITS = 0x88019000;
// Of the five tested bits, 15 and 16 must be set and 12, 27 and 31 clear.
constexpr std::uint32_t RESTING_VALUE = 0x18000;
// The same test without bit 16. A status of 0x8000 passes here but fails the resting gate, which
// needs 0x18000; a body that passes the resting gate also passes this one.
constexpr std::uint32_t STATIC_CONTACT_BITS = 0x88009000;
constexpr std::uint32_t STATIC_CONTACT_VALUE = 0x8000;

// Shared test behind both gates. It needs a model with a nonzero contact word, a clear low bit in
// the contact byte and a zero contact counter.
bool gate(const std::optional<HoverModel>& model, const ContactGateWords& w, std::uint32_t bits, std::uint32_t value) {
  if (!model || model->contact_word == 0) return false;
  // Each tested bit must be known. An unknown bit closes the gate instead of being read as zero,
  // so a half-filled status word cannot pass by accident.
  if ((w.status_known & bits) != bits || (w.contact_byte & 1) != 0) return false;
  return (w.status & bits) == value && w.contact_counter == 0;
}

constexpr std::uint32_t WHOLE_BODY_EXTENT = 15;
// Fuel and shield pads post this same notification and are told apart by the argument sent with
// it.
constexpr std::uint64_t PAD_NOTIFICATION = 205;
constexpr std::uint64_t FUEL_PAD_ARGUMENT = 276;
constexpr std::uint64_t SHIELD_PAD_ARGUMENT = 272;
constexpr std::uint64_t FUEL_FULL_NOTIFICATION = 220;
constexpr std::uint64_t REPAIR_REFUSED_NOTIFICATION = 221;
constexpr std::uint64_t FUEL_PAD_HINT = 237;
constexpr unsigned FUEL_PAD_HINT_BIT = 12;
constexpr std::uint64_t REPAIR_PAD_HINT = 238;
constexpr unsigned REPAIR_PAD_HINT_BIT = 13;
constexpr std::uint16_t PAD_SOUND = 5;
constexpr std::uint8_t BURN_ROW_TYPE = 2;

// The low byte comes first: key 0x0512 becomes cell (18, 5).
resource_cache::CellKey cell_of(std::uint16_t key) {
  return {static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(key >> 8)};
}

// Prints whether or not verbose output is on; callers that want quiet lines test verbose()
// themselves.
void report(const std::string& line) { fmt::print(stderr, "{}\n", line); }

// The hull and shield buffer of the loop's record, in the player's health record.
void write_health(entity::Entity* player, const PlayerStatusRecord& status) {
  if (player == nullptr) return;
  // Storing through known() also marks the value as known, and the cast keeps the bits of a
  // negative hull.
  player->health_state =
      entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(status.hull));
  player->shield_state =
      entity_collision_state::RetailRuntimeValue<std::uint32_t>::known(static_cast<std::uint32_t>(status.shield));
}

// Yields the basis the steering rules choose: rebuilt from the craft's angles and the entity's
// heading, or the one stored on the entity. A body for which builds_basis_from_angles is false
// must therefore carry a body_basis.
hover::HoverBasis craft_body_basis(const entity::Entity& player, const player::PlayerCraft& craft,
                                   SurfaceFrameServices& services) {
  if (craft_steering::builds_basis_from_angles(player)) {
    return services.retail_body_basis_q31(craft.pitch, craft.roll, player.heading);
  }
  return *player.body_basis;
}

void emit_low_hull_smoke(const entity::Entity& player, const player::PlayerCraft& craft, bool sea_present,
                         std::int16_t sea_level, world_fx::WorldFx& fx, SurfaceFrameServices& services) {
  const hover::HoverBasis basis = craft_body_basis(player, craft, services);
  fx.emit_player_low_hull_smoke_raw(player.position_raw(), basis.lateral[0], basis.lateral[2], player.id, sea_present,
                                    sea_level);
}

// Commits the water entry planned by the flight step and hands the resulting ring actor to the
// scheduler. A failure at any stage is reported or counted, and the frame goes on.
void hard_water_entry(const entity::PlayerMotionOutcome& motion, SurfaceFrameWorld& world,
                      SurfaceFrameServices& services) {
  if (motion.hard_water_entry.hard_flag == entity::PlayerHardWaterEntryPlan::NO_PLAN) return;
  // Counted before the commit, so entries that are later stopped or refused are included.
  ++world.fx.splash_counters[world_fx::splash_counter::ENTRIES];
  const HardWaterCommit commit = services.commit_player_hard_water_entry(motion.hard_water_entry);
  if (commit.code == HardWaterCommit::Stopped) {
    report("Hard-water Type-60 player commit stopped before constructor order could complete: " + commit.block);
    return;
  }
  // Any result other than a ring that is actually present counts as a rejection. The stopped case
  // above has already returned and is reported instead of being counted here.
  if (commit.code != HardWaterCommit::Ring || !commit.ring) {
    ++world.fx.splash_counters[world_fx::splash_counter::REJ];
    return;
  }
  const auto registered = world.scheduler.register_type60_exploding_ring(*commit.ring);
  const std::uint32_t id = commit.ring->actor.entity_id;
  if (!registered) {
    report(fmt::format("Hard-water Type-60 task for entity {} was rejected by the specialized scheduler: {}", id,
                       specialized_actor_task_production::debug_text(registered.error().conflict)));
  } else if (registered->has_value()) {
    // Registration succeeded but handed back an earlier entry, which means the slot was not free
    // as expected.
    report(fmt::format("Hard-water Type-60 task for entity {} unexpectedly replaced existing scheduler custody", id));
  }
}

void report_terrain_contact(const TerrainContactReport& contact, std::int32_t hull) {
  if (!qel_core::verbose()) return;
  // Kind 8 prints its error, kinds 7, 9 and 10 print nothing, and the remaining kinds are logged
  // as impacts with the hull value passed in.
  if (contact.kind == 8) {
    report("Terrain contact unresolved: " + contact.error);
  } else if (contact.kind < 7 || contact.kind > 10) {
    report(fmt::format("Hull: terrain impact {} damage {} health {}", contact.impact, contact.damage, hull));
  }
}

void apply_pad(const StaticContact& c, SurfaceFrameWorld& world, std::uint32_t tick) {
  const auto now = static_cast<std::int32_t>(tick);
  const auto cell = cell_of(c.cell_key);
  const auto pad_line = [&](std::string_view what) {
    if (qel_core::verbose()) {
      report(fmt::format("{}: {} -> {} at cell ({}, {})", what, c.before, c.after, cell[0], cell[1]));
    }
  };
  switch (c.pad) {
    case StaticContact::FuelPad:
      gameplay_notifications::post_notification(world.notifications, PAD_NOTIFICATION, now, FUEL_PAD_ARGUMENT);
      gameplay_notifications::show_hint_once(world.notifications, FUEL_PAD_HINT, FUEL_PAD_HINT_BIT, now);
      world.fx.queue_networked_positional_sound_raw(PAD_SOUND, c.position_raw);
      pad_line("Fuel");
      // Clearing the cell's attribute is what spends the pad. The full and refused cases do not
      // clear it, so a pad that gave nothing stays in place.
      world.cache.clear_level_terrain_object_attribute(cell);
      break;
    case StaticContact::FuelFull:
      gameplay_notifications::post_notification(world.notifications, FUEL_FULL_NOTIFICATION, now);
      if (qel_core::verbose()) report(fmt::format("Fuel full: {}", c.after));
      break;
    case StaticContact::RepairPad:
      gameplay_notifications::show_hint_once(world.notifications, REPAIR_PAD_HINT, REPAIR_PAD_HINT_BIT, now);
      world.fx.queue_networked_positional_sound_raw(PAD_SOUND, c.position_raw);
      pad_line("Hull repair");
      world.cache.clear_level_terrain_object_attribute(cell);
      break;
    case StaticContact::RepairRefused:
      gameplay_notifications::post_notification(world.notifications, REPAIR_REFUSED_NOTIFICATION, now);
      if (qel_core::verbose()) report(fmt::format("Hull repair rejected: {}", c.after));
      break;
    case StaticContact::ShieldPad:
      gameplay_notifications::post_notification(world.notifications, PAD_NOTIFICATION, now, SHIELD_PAD_ARGUMENT);
      pad_line("Shield buffer");
      world.cache.clear_level_terrain_object_attribute(cell);
      break;
    default:
      break;
  }
}

// Turns a contact result into a pending burn, a queued hit and pad effects. An error result queues
// neither burn nor hit.
void apply_static_contact(const StaticContact& c, SurfaceFrameState& state, SurfaceFrameWorld& world,
                          std::uint32_t tick) {
  if (c.code == StaticContact::Error) {
    if (!state.static_contact_error_reported) report("Static contact disabled by unresolved data: " + c.error);
    // Keeps the error from being printed again on each frame while the data stays unresolved.
    state.static_contact_error_reported = true;
    // A pad taken before the contact was refused leaves its cell all the
    // same: kept there, it would refill the craft every frame.
    apply_pad(c, world, tick);
    return;
  }
  if (!c.contact()) return;
  // The bounds test must come before the table is indexed, since the kind comes from the contact.
  if (c.static_kind < static_terrain_burn::STATIC_KIND_COUNT) {
    const static_terrain_burn::StaticKind& row = static_terrain_burn::STATIC_KINDS[c.static_kind];
    // words[3] must be below 256 because it is narrowed to one byte in the pending burn.
    if (row.words[2] == BURN_ROW_TYPE && row.words[3] < 256) {
      // Two contact flags are moved to new places: 0x10 becomes 0x100 and 0x08 becomes 1, so flags
      // 0x18 are stored as 0x101. Other flag bits are dropped.
      state.pending_burn = {
          .active = true,
          .tick = tick,
          .cell_key = c.cell_key,
          .flags = static_cast<std::uint16_t>(((c.flags & 0x10) != 0 ? 0x100 : 0) | ((c.flags & 0x08) != 0 ? 1 : 0)),
          .value = static_cast<std::uint8_t>(row.words[3])};
    }
  }
  if (c.damage >= 1 && qel_core::verbose()) {
    report(fmt::format("Hull: static kind {} impact {} damage {} health {}", c.static_kind, c.impact, c.damage,
                       world.status.hull));
  }
  // A cell whose object cannot be looked up takes no static damage.
  if (const auto target = static_damage_live::resolve_current_static_damage_target(world.cache, c.cell_key);
      target && *target) {
    // No damage threshold is applied here, so a contact with zero damage still queues a hit.
    // run_surface_frame submits it later in the same frame.
    state.pending_hit = StaticDamageHit{**target, c.damage};
  }
  apply_pad(c, world, tick);
}

// The flight step's drive: in Hover the steering's thrust sets the way it
// drives (none while no thrust key is held), and the craft's propulsion,
// when it has one, the speed it drives toward and its scale; without one the
// steering's own words (thrust, stored words, the full drive scale); in VTOL
// the throttle, the attitude words before the steering turned them and the
// thrust switch.
void set_drive(entity::PlayerMotionFrame& frame, const craft_steering::SteeringOutcome& steering,
               const entity::Entity* player) {
  // These three words are set in every mode and stay in force unless the Hover path below reaches
  // set_hover_drive.
  frame.drive_word_1 = steering.thrust_bits;
  frame.drive_word_2 = steering.packed_angle_words;
  frame.drive_word_3 = steering.status;
  if (steering.code != craft_steering::SteeredHover || player == nullptr) return;
  const auto* propulsion = player->propulsion_runtime.known_value();
  // Two cases end here: propulsion that is not known, and propulsion known to be absent. Both
  // leave the steering's own words as the drive.
  if (propulsion == nullptr || !propulsion->has_value()) return;
  const entity::SubAPropulsionRuntime& p = **propulsion;
  const std::int32_t* speed = p.target_speed_raw.known_value();
  // bit_cast rereads the thrust word as a float instead of converting its number: 0x3F800000
  // becomes 1.0. An unknown target speed is passed as 0.
  frame.set_hover_drive(std::bit_cast<float>(steering.thrust_bits), speed != nullptr ? *speed : 0,
                        p.drive_scale_percent);
}

}  // namespace

// The known mask travels with the flags so that the gates can tell a clear bit from an unknown
// one.
ContactGateWords contact_gate_words(const entity::Entity& player) {
  // The store keeps no contact counter of its own yet: a body it holds is
  // never counted as in contact.
  return {.status = player.state_flags.value,
          .status_known = player.state_flags.known_mask,
          .contact_byte = player.motion_flag_byte,
          .contact_counter = 0};
}

bool craft_resting(const std::optional<HoverModel>& model, const ContactGateWords& words) {
  return gate(model, words, RESTING_BITS, RESTING_VALUE);
}

// run_surface_frame does not evaluate this gate itself; it takes the answer from
// in.static_contact_gate, so the caller decides from which moment the words are read.
bool static_contact_gate(const std::optional<HoverModel>& model, const ContactGateWords& words) {
  return gate(model, words, STATIC_CONTACT_BITS, STATIC_CONTACT_VALUE);
}

// Runs the whole frame in order. A cargo or trace error returns early with `end` and `error` set,
// and the steps after that point, including the world change passes, do not run.
SurfaceFrameOutcome run_surface_frame(SurfaceFrameState& state, SurfaceFrameWorld& world, const SurfaceFrameInputs& in,
                                      PossessionState& possession, SurfaceFrameServices& services) {
  SurfaceFrameOutcome out;
  const resource_cache::CacheLayer* level = world.cache.level_layer();
  // The descriptor is required: `level` is dereferenced from here on without another test.
  if (level == nullptr || !level->level.level_desc) {
    qel_core::fatal_stop("active gameplay has a Section-13 level descriptor");
  }
  const std::uint8_t water_selector = level->level.level_desc->water_response_selector();
  const qel_formats::terrain::TerrainGrid* terrain = world.cache.level_terrain();
  // Static, so that a level without terrain still has a grid that outlives the references taken to
  // it. The sea values are then fixed to absent and 0 instead of being asked of this grid.
  static const qel_formats::terrain::TerrainGrid NO_TERRAIN{};
  const qel_formats::terrain::TerrainGrid& grid = terrain != nullptr ? *terrain : NO_TERRAIN;
  const bool sea_present = terrain != nullptr && grid.sea_present();
  const std::int16_t sea_level = terrain != nullptr ? grid.sea_level() : 0;
  player::PlayerCraft& craft = world.craft;
  PlayerStatusRecord& status = world.status;
  // The player is looked up afresh at each use, so no entity pointer is carried across the entity
  // update, and each use copes with a missing player.
  const auto player = [&] {
    return world.entities.player_id ? world.entities.find_entity(*world.entities.player_id) : nullptr;
  };

  // Hover model.
  std::optional<HoverModel> model;
  bool resting = false;
  if (entity::Entity* p = player()) {
    model = services.hover_model(in.model_id);
    // Decided before the attitude and flight steps move the body; both the contact setup and the
    // entity update use this one answer.
    resting = craft_resting(model, contact_gate_words(*p));
  }
  const HoverModel words = model.value_or(HoverModel{});

  // Cargo mass.
  const auto cargo = services.attached_cargo_mass_state();
  if (!cargo) {
    out.end = SurfaceFrameOutcome::End::CargoError;
    out.error = cargo.error();
    return out;
  }

  // Terrain attitude.
  if (entity::Entity* p = player(); p != nullptr && !status.dead) {
    // Must come before the frame's pitch and roll words are taken below, so that the flight step
    // starts from the attitude this leaves.
    services.apply_hover_common_terrain_attitude(craft, *p, *cargo, in.tick, in.frame_step_us, words.height_word);
  }

  // Surface contacts and their commit.
  entity::PlayerMotionFrame frame{.sea_present = sea_present ? 1u : 0u, .terrain = grid};
  // Every selector slot gets the level's single water response.
  frame.water_response_selectors.fill(water_selector);
  frame.motion_mode = in.steering.code;
  frame.previous_body_basis = in.steering.basis;
  set_drive(frame, in.steering, player());
  frame.elapsed_micros = in.frame_step_us;
  frame.wave_phase = in.tick;
  frame.cargo_mass = *cargo;
  frame.pitch_word = craft_steering::angle_word(craft.pitch);
  frame.roll_word = craft_steering::angle_word(craft.roll);
  // Integer division drops the odd unit, so a height of 75 gives 37. The same half height goes to
  // surface_contacts below, and the two must stay equal.
  frame.active_model_half_height_raw = static_cast<std::uint16_t>(words.height_word / 2);
  frame.whole_body_extent_raw = WHOLE_BODY_EXTENT;
  frame.vtol_boost = in.megablast_byte != 0;
  // The model is passed only for a resting craft, and the respawn counter only for a dead one; a
  // living craft passes 0.
  auto& contacts =
      services.surface_contacts(resting ? model : std::nullopt, static_cast<std::uint16_t>(words.height_word / 2),
                                status.dead ? in.respawn_counter : std::uint16_t{0});
  const entity::PlayerMotionOutcome motion =
      world.entities.update_with_player_surface_contacts(frame, resting, contacts);
  // Contacts gathered during the update are committed straight after it. A failed commit is
  // reported and the frame continues.
  if (!services.commit_surface_contacts(world.entities)) {
    report("Player dying contact runtime lost its controlled allocation before commit");
  }

  // Surface result: the attitude the flight step left.
  if (motion.moved != 0) {
    // `attitude` packs two angle words, pitch in the low half and roll in the high half:
    // 0x40002000 gives pitch word 0x2000 and roll word 0x4000. When nothing moved, the craft keeps
    // its angles.
    craft.pitch = craft_steering::radians_from_angle_word(static_cast<std::uint16_t>(motion.attitude));
    craft.roll = craft_steering::radians_from_angle_word(static_cast<std::uint16_t>(motion.attitude >> 16));
  }

  hard_water_entry(motion, world, services);

  // Flight-controller trace.
  if (in.trace != nullptr) {
    if (const entity::Entity* p = player()) {
      if (auto traced = trace_vtol_frame(*in.trace, motion, in.channels, craft, *p, status.hull, status.dead != 0,
                                         in.trace_frame);
          !traced) {
        out.end = SurfaceFrameOutcome::End::TraceError;
        out.error = traced.error();
        return out;
      }
    }
  }

  report_terrain_contact(services.terrain_contact_report(motion.contact_result), status.hull);

  // Water burst where the whole body came down into the water.
  if (motion.fallback.kind == entity::FallbackPlanSummary::MotionRewritten) {
    const auto& entry = motion.fallback.entry_point;
    world.fx.emit_whole_body_water_entry_burst_raw(entry[0], entry[2], static_cast<std::int16_t>(entry[3]),
                                                   motion.fallback.byte, motion.fallback.entity_id);
  }
  if (motion.surface_effect.present != 0) {
    // The probe may come back empty, in which case no surface effect is emitted.
    if (const auto probe = services.surface_effect_probe(motion.surface_effect)) {
      world.fx.emit_player_surface_effect_raw(*probe, sea_level);
    }
  }

  // The burn comes from the flight step just run, so the low fuel test sees this frame's
  // consumption.
  drain_fuel(craft, static_cast<std::int32_t>(motion.fuel_burn), in.steering, state.warnings, in.tick,
             world.notifications, world.fx);

  // Passive smoke of the idle craft while the user drives another body.
  if (possession.possessing) {
    // This smoke needs a living player body with the low body_class bit set, and is judged on the
    // hull at frame start, as the warning is.
    if (const entity::Entity* p = player(); p != nullptr && !status.dead && (p->body_class & 1) != 0 &&
                                            services.passive_player_smokes(in.hull_at_frame_start)) {
      emit_low_hull_smoke(*p, craft, sea_present, sea_level, world.fx, services);
    }
  }

  if (possession.possessing || possession.transfer_in_use || possession.ray_active) {
    services.advance_possession({.channels = in.channels,
                                 .craft_alive = !status.dead,
                                 .release_request = possession.release_request,
                                 .tick = in.tick});
    // Cleared once it has been handed over, so a single request is not acted on again next frame.
    possession.release_request = false;
  }

  // `possessing` is read after the possession step, so a change made there already counts for this
  // warning.
  if (warn_low_hull(in.hull_at_frame_start, in.steering, possession.possessing, state.warnings, in.tick,
                    world.notifications, world.fx)) {
    if (const entity::Entity* p = player()) emit_low_hull_smoke(*p, craft, sea_present, sea_level, world.fx, services);
  }

  // Static contact with the terrain objects and their pads.
  StaticContact contact;
  // If any condition fails, `contact` stays as default-built and still goes through
  // apply_static_contact below.
  if (entity::Entity* p = player(); p != nullptr && terrain != nullptr && level->level.anim_frames &&
                                    level->level.collision && in.static_contact_gate && model) {
    contact = services.resolve_player_static_contact(*p, craft_body_basis(*p, craft, services), *model, in.tick);
    // Position and velocity are written back only for a real contact; otherwise the flight step's
    // motion stands.
    if (contact.contact()) p->set_motion_raw(contact.position_raw, contact.velocity_raw);
  }

  if (status.dead) {
    // The hull and shield are stored before the dying state begins, so that step finds current
    // values on the entity. This block runs on each frame while the player is dead, so
    // begin_player_dying has to bear repeated calls.
    write_health(player(), status);
    if (auto block = services.begin_player_dying(in.tick)) {
      report("Player static physical death initialization blocked: " + *block);
    }
  }

  // Drops the previous frame's hit, which apply_static_contact would otherwise leave in place and
  // which would be submitted a second time.
  state.pending_hit.reset();
  apply_static_contact(contact, state, world, in.tick);
  write_health(player(), status);

  if (state.pending_hit) {
    // The hit goes in before the damage programs advance below, so what it starts can take part in
    // this frame's advance. It is given the same random source as the later radar and ripple
    // passes, so moving it could change the numbers they draw.
    const static_damage::StaticDamageOutcome outcome =
        world.static_damage.submit_hit(state.pending_hit->target, state.pending_hit->damage, world.fx.random);
    services.apply_immediate_static_damage_outcome(outcome);
    if (qel_core::verbose()) {
      const auto cell = cell_of(state.pending_hit->target.cell);
      report(fmt::format("Static damage: cell ({}, {}) {}", cell[0], cell[1], static_damage::describe(outcome)));
    }
  }

  run_world_change_passes(state, world, in.frame_step_us, in.listener_position_raw, services, out);
  return out;
}

void advance_static_damage(static_damage::StaticDamageScheduler& programs, const resource_cache::ResourceCache& cache,
                           SurfaceFrameServices& services, std::uint32_t frame_step_us,
                           std::uint64_t listener_position_raw, std::uint8_t& full_frame_sprite_step) {
  // Time is added once per frame, before the loop; adding it per batch would run the programs too
  // fast.
  programs.begin_advance(frame_step_us);
  // Batches are taken one at a time: the actions are applied, then the batch is completed by its
  // token, and only then is the next one requested. The cache handed to next_node_batch is thus
  // the one left by the previous batch's actions.
  while (const auto batch = programs.next_node_batch(cache)) {
    services.apply_static_damage_actions(*batch, listener_position_raw, full_frame_sprite_step);
    programs.complete_node_batch(batch->token);
  }
}

// Lets the world react to the frame: damage programs first, then the radar redraw, then terrain
// ripples. A failure in the radar or ripple pass is printed and does not stop the later steps.
void run_world_change_passes(SurfaceFrameState&, SurfaceFrameWorld& world, std::uint32_t frame_step_us,
                             std::uint64_t listener_position_raw, SurfaceFrameServices& services,
                             SurfaceFrameOutcome& outcome) {
  advance_static_damage(world.static_damage, world.cache, services, frame_step_us, listener_position_raw,
                        outcome.full_frame_sprite_step);

  if (auto refreshed = world.cache.advance_radar_sea_refresh(world.fx.random); !refreshed) {
    report("Radar redraw after the sea change stopped: " + refreshed.error().to_string());
  }

  // Ripples run after the damage batches and receive the same full_frame_sprite_step that those
  // batches were able to change.
  const std::vector<terrain_ripple::RippleFailure> failures = terrain_ripple::advance_terrain_ripples(
      frame_step_us, world.cache, world.entities.entities(), world.fx, world.static_damage,
      outcome.full_frame_sprite_step, services.playing_world_radial());
  for (const terrain_ripple::RippleFailure& failure : failures) fmt::print(stderr, "{}", failure.message());

  // Read and cleared last, so that terrain changes from the pads, damage programs and ripples of
  // this frame all lead to one invalidation. Clearing the flag keeps the next frame from repeating
  // it.
  if (world.cache.terrain_changed) {
    world.cache.terrain_changed = false;
    outcome.invalidate_terrain_cache = true;
  }
}

}  // namespace qel_game::craft_surface_frame
