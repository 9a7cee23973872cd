/*
 * Resolves what a native entity weapon touches, in a fixed order: terrain and water first, then
 * static objects, then other actors. Entry gates sort the weapon into ineligible, which is a quiet
 * outcome, or refused, which is an error with a reason text. Pure planning functions work out the
 * new velocity, position and impact in fixed point, and the surface run writes them to the store,
 * scatters particles and deals damage. Errors carry a flag telling whether the weapon was already
 * changed, and the caller parks the weapon's task by it.
 */
#include "qel_game/families/native_entity_weapons/contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/whole_body_surface.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/class49_death.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/common/native_actor_surface_contact.hpp"
#include "qel_game/families/common/oriented_model_contact.hpp"
#include "qel_game/families/common/shared_actor_impact/native_weapon_hit.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/families/native_entity_weapons/identity.hpp"
#include "qel_game/families/native_entity_weapons/services.hpp"
#include "qel_game/families/native_entity_weapons/static_objects.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::native_entity_weapons::contact {

namespace {

namespace fm = qel_formats::fixed_math;
namespace fsc = flying_surface_contact;
namespace lacd = live_actor_checked_damage;
namespace dc = death_continuations;

// The restitution of the first release: 0x7FFFFFFF in Q31, just short of 1.
constexpr std::int64_t RESTITUTION_Q31 = 0x7FFFFFFF;

}  // namespace

// Works out the answer to a terrain hit without touching the store. The normal is Q12, so 4096 is
// one. With velocity (0, -100, 0) and normal (0, 4096, 0) the speed into the ground is 100, the
// strength 199, and the vertical velocity becomes -1.
GrenadeTerrainContactPlan plan_grenade_terrain_contact(const TerrainContact& contact,
                                                       const std::array<std::int16_t, 3>& velocity) {
  GrenadeTerrainContactPlan plan;
  plan.velocity = velocity;
  std::int32_t dot = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // Each product fits in 32 bits, but three of them together may not, so the sum wraps in a
    // defined way instead of overflowing.
    dot = fm::wrap_add(dot, std::int32_t{velocity[i]} * std::int32_t{contact.normal[i]});
  }
  // The shift rounds down, so even a dot of -1 becomes -1 and counts as moving into the ground. A
  // result of zero or more means sliding along or leaving it, and the velocity then stays as it
  // came.
  const std::int32_t s = fm::floor_shr(dot, 12);
  if (s < 0) {
    const std::int64_t a = -std::int64_t{s};
    // For a = 100 the restitution part is 99, one short because the factor lies just below 1, and
    // w is 199. For a = 1 that part is 0, so w is 1 and its half pushes nothing. The shift by 12
    // keeps a at or below 524288, so these products stay well inside 64 bits.
    const std::int64_t w = a + ((a * RESTITUTION_Q31) >> 31);
    for (std::size_t i = 0; i < 3; ++i) {
      const std::int64_t push = ((w >> 1) * contact.normal[i]) >> 12;
      plan.velocity[i] = fm::wrap_cast<std::int16_t>(std::int64_t{velocity[i]} + push);
    }
    plan.contact = true;
    plan.impact_speed = static_cast<std::int32_t>(a);
    plan.strength = w;
  }
  // The position moves out along the normal by the depth even when the velocity was left alone:
  // depth 50 on a normal component of 4096 adds 50, on -2048 it takes away 25.
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int64_t out = (std::int64_t{contact.normal[i]} * contact.depth) >> 12;
    plan.position[i] = fm::wrap_cast<std::int32_t>(std::int64_t{contact.position[i]} + out);
  }
  return plan;
}

// Lower values mean a harder entry. A velocity equal to HARD_ENTRY_SPEED is not hard yet, and one
// equal to STRONG_RING_SPEED still gives 1 rather than 2. The arithmetic shift halves the velocity
// rounding down, so -301 would become -151.
std::optional<HardWaterEntry> plan_hard_water_entry(std::int16_t vertical_velocity) {
  if (vertical_velocity >= HARD_ENTRY_SPEED) return std::nullopt;
  return HardWaterEntry{static_cast<std::uint8_t>(vertical_velocity < STRONG_RING_SPEED ? 2 : 1),
                        static_cast<std::int16_t>(vertical_velocity >> 1)};
}

// Measures the blow by the velocity lost: the squares summed, divided by 128, times the mass.
// Going from (0, -100, 0) to (0, -1, 0) gives 9801, then 76, and with a mass of 200 an impact of
// 15200. A sum below 128 gives zero whatever the mass.
std::uint32_t impact_of(const std::array<std::int16_t, 3>& before, const std::array<std::int16_t, 3>& after,
                        std::uint16_t mass) {
  std::uint64_t squares = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    // The difference wraps to 16 bits before it is squared, so 20000 against -20000 counts as
    // -25536 and not 40000.
    const std::int64_t lost = fm::wrap_cast<std::int16_t>(std::int32_t{before[i]} - std::int32_t{after[i]});
    squares += static_cast<std::uint64_t>(lost * lost);
  }
  const std::uint64_t impact = (squares >> 7) * mass;
  // The product is built in 64 bits and held at the 32-bit maximum, so a heavy, fast weapon cannot
  // wrap round to a small impact.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(impact, std::numeric_limits<std::uint32_t>::max()));
}

bool WeaponContactChecks::owner_authenticates(const NativeEntityWeaponOwner& owner,
                                              const entity::EntityManager& store) const {
  // The namespace must be spelled out: the bare name would find this member function first and
  // hide the free function that does the check.
  return native_entity_weapons::owner_authenticates(owner, store);
}

bool WeaponContactChecks::metadata_authenticates(EntityWeaponKind kind,
                                                 const entity::EntityTypeRuntimeMetadata& row) const {
  return weapon_metadata_authenticates(kind, row);
}

bool WeaponContactChecks::explosion_begun(const entity::EntityManager& store, std::uint32_t id) const {
  // Both tests must agree on the same id, and the allocation is asked about only after the
  // finished terminal hit has been confirmed.
  return class49_death::finished_terminal_hit_authenticates(store, id) &&
         class49_death::allocation_authenticates(store, id);
}

std::optional<NativeEntityWeaponOwner> WeaponContactChecks::scheduler_owner(
    std::span<const specialized_actor_task_production::SpecializedActorTaskOwner> owners,
    const entity::EntityManager& store, std::uint32_t id) const {
  return specialized_actor_task_production::native_weapons::native_weapon_owner(owners, store, id,
                                                                                 shipped_native_weapon_services());
}

const WeaponContactChecks& shipped_weapon_contact_checks() {
  // Built on the first call and shared from then on, so the returned reference stays good for
  // callers that keep it through a run.
  static const WeaponContactChecks checks;
  return checks;
}

std::string EntityWeaponContactError::debug() const {
  return fmt::format("{{ reason: {}, committed_prefix: {} }}", reason, committed_prefix);
}

std::string EntityWeaponSurfaceOutcome::debug() const {
  if (!eligible) return "Ineligible";
  return fmt::format("Applied {{ solid_contact: {}, collision_damage_raw: {}, water_entry: {}, exploded: {}, ring: {} }}",
                     applied.solid_contact, applied.collision_damage_raw, applied.water_entry, exploded,
                     applied.ring.has_value());
}

std::string EntityWeaponContactOutcome::debug() const {
  if (!eligible) return "Ineligible";
  return fmt::format("Applied {{ surface: {}, static_objects: {}, active_pairs: {} }}", surface.debug(), statics.debug(),
                     active_pairs ? active_pairs->debug() : std::string("None"));
}

namespace {
// Reported when a behaviour context exists but has no active style to read, which keeps that case
// apart from having no context at all.
constexpr std::uint32_t NO_ACTIVE_STYLE = 0x4C74F8;
}  // namespace

// Sends the damage through the shared checked path, with a continuation bound to the same weapon
// and publishers as the request. The result is the amount left after filtering, which need not
// equal the amount asked for. A failure keeps only the name of the phase it happened in.
std::expected<std::int32_t, std::string> damage_weapon(entity::EntityManager& store, world_fx::WorldFx& fx,
                                                       dc::DeathPublishers& publishers, std::uint32_t weapon_id,
                                                       std::int32_t damage, std::uint32_t source_type,
                                                       std::uint32_t source_id) {
  lacd::LiveActorDamageRequest request{.packet = damage::DamagePacket{{1, 0}, {damage, 0}},
                                       .source_type = source_type,
                                       .source_id = source_id,
                                       .target_id = weapon_id};
  dc::StandardExplodingContinuation continuation;
  continuation.publishers = &publishers;
  continuation.target_id = weapon_id;
  continuation.form = dc::TerminalFrameForm::Reborrowed;
  const auto damaged = lacd::apply_live_actor_checked_damage(store, fx, request, continuation);
  if (!damaged) return std::unexpected(fmt::format("Damage({})", lacd::phase_name(damaged.error().phase)));
  return damaged->filtered_damage_raw;
}

// The wrapper sets these refusals apart from the Collision, Death and Damage texts that other
// steps put in the same error field.
std::string runtime_reason(std::string_view text) { return fmt::format("Runtime(\"{}\")", text); }

// The routine the weapon's behaviour shows; none without a context.
std::optional<std::uint32_t> weapon_style(const entity::Entity& e) {
  const auto* context = e.behavior_context.known_value();
  if (context == nullptr || !context->has_value()) return std::nullopt;
  const entity_behavior::BehaviorStyle* active = (*context)->active_style.audited();
  return active != nullptr ? active->frame_address : NO_ACTIVE_STYLE;
}

bool shows_live_style(const entity::Entity& e, EntityWeaponKind kind) {
  const std::optional<std::uint32_t> style = weapon_style(e);
  const auto frames =
      shared_actor_impact::entity_weapon_identity(kind).frames;
  // Zero is turned away before the search, so a zero entry in the kind's frame list could never
  // make a weapon pass.
  return style && *style != 0 && std::ranges::find(frames, *style) != frames.end();
}

// The owner's task_slots run parallel to ACTOR_TASK_SLOTS, index by index. A single differing
// slot, empty against filled included, means the owner record no longer describes this weapon.
bool tasks_match(const entity::Entity& e, const NativeEntityWeaponOwner& owner) {
  for (std::size_t i = 0; i < actor_task_owner::ACTOR_TASK_SLOTS.size(); ++i) {
    if (e.actor_tasks.task_in_slot(actor_task_owner::ACTOR_TASK_SLOTS[i]) != owner.task_slots[i]) return false;
  }
  return true;
}

namespace {

constexpr std::uint32_t bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t GROUND_SEEN = bit(23);
constexpr std::uint32_t REMOTE_OWNER = bit(31);
// Both bits must be known before the gate can be judged. The weapon goes on only with bit 15 set
// and bit 12 clear; both set, or both clear, makes it ineligible.
constexpr std::uint32_t PAIR_GATE = bit(15) | bit(12);
// Given as the source id, with source type 0, when the ground and not an actor deals the damage.
constexpr std::uint32_t SURFACE_DAMAGE_ATTACKER = 0xFFFFFFFE;
// The routines a weapon shows once its explosion has begun.
constexpr std::array<std::uint32_t, 2> EXPLODING_STYLES{0x4C71E0, 0x4C7150};

// The weapon's part of the shared water step: its own state text, no cue
// (our type records carry no water sound), and the style a weapon must show
// to go into the water.
class WeaponWaterSteps final : public fsc::SurfaceSteps {
 public:
  explicit WeaponWaterSteps(EntityWeaponKind kind) : kind_(kind) {}
  std::string_view state_text() const override { return "surface contact state"; }
  std::optional<std::string> water_hook(fsc::SurfaceContactWorld& world, std::uint32_t entity_id,
                                        fsc::SurfaceCommit&) override {
    const entity::Entity* e = world.store.find_entity(entity_id);
    if (e == nullptr) return std::string("water style callback");
    const std::optional<std::uint32_t> style = weapon_style(*e);
    // The exploding routines are let through because the terrain step runs before the water step
    // and may already have begun the explosion.
    if (shows_live_style(*e, kind_) ||
        (style && std::ranges::find(EXPLODING_STYLES, *style) != EXPLODING_STYLES.end())) {
      return std::nullopt;
    }
    return std::string("water style callback");
  }
  std::optional<std::string> collision_damage(fsc::SurfaceContactWorld&, std::uint32_t, std::int32_t,
                                              fsc::SurfaceCommit&) override {
    return std::nullopt;  // the weapon's blow is dealt by its own terrain step
  }

 private:
  EntityWeaponKind kind_;
};

// One pass over one weapon. It keeps references to its arguments, so it must not outlive the call
// that makes it. The checks in run come before any write, and committed_ records when the first
// terrain write has happened so that later errors can report it.
class WeaponSurfaceRun {
 public:
  WeaponSurfaceRun(fsc::SurfaceContactWorld& world, const NativeEntityWeaponOwner& request,
                   const WeaponContactChecks& checks)
      : w_(world), request_(request), checks_(checks), id_(request.entity_id) {}

  EntityWeaponSurfaceResult run() {
    const entity::Entity* e = w_.store.find_entity(id_);
    if (e == nullptr) return refuse("surface allocation");
    // A weapon that is no longer live is an ordinary ineligible outcome, whereas an id missing
    // from the store is an error.
    if (e->live != 1) return EntityWeaponSurfaceOutcome{};
    const native_actor_surface_contact::SurfaceEntryGate gate =
        native_actor_surface_contact::surface_entry_gates(*e, w_.cache);
    using G = native_actor_surface_contact::SurfaceEntryGate::Kind;
    if (gate.kind == G::Ineligible) return EntityWeaponSurfaceOutcome{};
    if (gate.kind == G::Blocked) return refuse(entry_gate_text(*e, gate.text));
    const std::optional<EntityWeaponKind> kind = entity_weapon_kind(request_.weapon_kind);
    if (!kind || e->entity_type != entity_weapon_type(*kind)) return refuse("surface weapon type");
    if (!checks_.owner_authenticates(request_, w_.store)) return refuse("surface weapon owner");
    // The bound is tested before the row is read, as the type indexes the table directly.
    // std::as_const selects the table's const access for what is only a look.
    if (e->entity_type >= w_.store.type_metadata.size() ||
        !checks_.metadata_authenticates(*kind, std::as_const(w_.store.type_metadata)[e->entity_type])) {
      return refuse("surface weapon metadata");
    }
    if (!shows_live_style(*e, *kind)) return refuse("surface weapon style");
    if (!tasks_match(*e, request_)) return refuse("surface weapon tasks");
    // Our type records carry no solid-impact cue: the weapon's check holds.
    const world_fx::TerrainCollisionContext context = world_fx::TerrainCollisionContext::from_current_level_cache(w_.cache);
    if (context.terrain == nullptr) return refuse("surface terrain");
    if (e->physical_body_matrix != 0) return refuse("surface physical body matrix");
    // The pointer is followed without a test, relying on the entry gate above having accepted this
    // model.
    const qel_formats::models::ModelEntry& model = *w_.cache.global_model(gate.model);

    // Two layers come back: the outer one fails when the collision could not be worked out, the
    // inner one is empty when nothing was hit. A miss still goes on to the water step.
    const auto hit = fsc::collide_with_terrain(w_, *context.terrain, *e, model);
    if (!hit) return fail(fmt::format("Collision({})", hit.error()));
    EntityWeaponSurfaceOutcome outcome{.eligible = true};
    outcome.applied.solid_contact = hit->has_value();
    if (*hit) {
      if (auto refused = terrain_contact(**hit, *kind, outcome)) return std::unexpected(std::move(*refused));
    }
    WeaponWaterSteps steps(*kind);
    // The commit record starts from what the terrain step did, so a water failure after a terrain
    // hit still reports the weapon as changed.
    fsc::SurfaceCommit commit{.moved = committed_, .any = committed_};
    fsc::SurfaceResult water = fsc::resolve_water_contact(w_, id_, model.collision_radius, steps, commit, outcome.applied);
    if (!water) return std::unexpected(EntityWeaponContactError{fsc::debug_text(water.error()), commit.any});
    // The water step's answer replaces the applied part whole, which is why the terrain results
    // are handed into that call.
    outcome.applied = std::move(*water);
    return outcome;
  }

 private:
  // The shared gates' texts in the weapon's words.
  static std::string_view entry_gate_text(const entity::Entity& e, std::string_view text) {
    if (text == "subject +70") return "surface subject +70";
    if (text != "entry model") return "surface contact state";
    // Bit 13 counts two and bit 14 counts one: bit 13 alone picks slot 2, both pick slot 3. A
    // filled slot means its model resource was at fault, an empty one the state.
    const std::size_t slot = ((e.state_flags.value >> 13) & 1) * 2 + ((e.state_flags.value >> 14) & 1);
    return e.model_slots[slot] ? "surface model resource" : "surface contact state";
  }

  std::unexpected<EntityWeaponContactError> refuse(std::string_view text) { return fail(runtime_reason(text)); }
  std::unexpected<EntityWeaponContactError> fail(std::string reason) {
    return std::unexpected(EntityWeaponContactError{std::move(reason), committed_});
  }
  // The twin of fail for terrain_contact, where an empty optional means success and a value
  // carries the error.
  std::optional<EntityWeaponContactError> error(std::string reason) {
    return EntityWeaponContactError{std::move(reason), committed_};
  }

  // Rockets and guided missiles explode first; then every kind is moved out of the ground, given
  // its new velocity and, if the blow is hard enough, damaged.
  std::optional<EntityWeaponContactError> terrain_contact(const qel_formats::models::CollisionHit& hit,
                                                          EntityWeaponKind kind, EntityWeaponSurfaceOutcome& outcome) {
    if (kind == EntityWeaponKind::Rocket || kind == EntityWeaponKind::GuidedMissile) {
      auto died = w_.publishers.run_standard_exploding_death(w_.store, w_.fx, id_, dc::FramePiecesTag::Absent, nullptr,
                                                             dc::TerminalFrameForm::Reborrowed);
      if (!died) return error(fmt::format("Death({})", died.error()));
      outcome.exploded = true;
    }
    // Looked up after the death step, which can alter the store, so the position and velocity read
    // here are the ones it left.
    entity::Entity* e = w_.store.find_entity(id_);
    if (e == nullptr) return error(runtime_reason("surface death survivor"));
    const entity::RawPosition at = entity::raw_position(*e);
    const intro2_meteors::TerrainContact touch = fsc::terrain_contact_of(hit);
    const hover::RawVelocity before = entity::raw_velocity(*e);
    const GrenadeTerrainContactPlan plan = plan_grenade_terrain_contact(
        {.depth = static_cast<std::int32_t>(touch.depth), .normal = touch.normal_q12, .position = {at.x, at.y, at.z}},
        before);
    // x and z wrap round the map as unsigned 16-bit values while y wraps as signed: 65530 pushed
    // by 10 becomes 4.
    const entity::RawPosition after{static_cast<std::uint16_t>(plan.position[0]),
                                    fm::wrap_cast<std::int16_t>(plan.position[1]),
                                    static_cast<std::uint16_t>(plan.position[2])};
    e->set_position_raw(after.packed());
    e->state_flags.commit(GROUND_SEEN, GROUND_SEEN);
    entity::set_velocity_raw(*e, plan.velocity);
    // The weapon has now been rewritten, so each refusal below this point reports a committed
    // prefix.
    committed_ = true;

    // Scatter needs real motion into the ground; a weapon that merely overlaps it is moved out
    // without particles. The material is read at the corrected position, not where the hit was
    // found.
    if (plan.contact) {
      const world_fx::TerrainCollisionContext context =
          world_fx::TerrainCollisionContext::from_current_level_cache(w_.cache);
      const std::uint8_t material =
          whole_body_surface::nearest_cell_material_code(context.terrain->cells, after.x, after.z);
      const std::optional<std::uint8_t> particle_class = fsc::ground_scatter_class(context.parameters[material]);
      if (!particle_class) return error(runtime_reason("ground response selector"));
      // Asks only whether the bit is known, not what it holds.
      if ((e->state_flags.known_mask & REMOTE_OWNER) == 0) return error(runtime_reason("surface contact state"));
      // A strength of 199 is sent as 398; the clamp makes the narrowing to 32 bits well defined.
      const auto strength = static_cast<std::uint32_t>(std::clamp<std::int64_t>(
          2 * plan.strength, 0, std::numeric_limits<std::uint32_t>::max()));
      w_.fx.emit_whole_body_contact_scatter_raw(fsc::surface_scatter_at(
          context, w_.tick, strength, *e, after.x, context.terrain->bilinear_height_raw(after.x, after.z), after.z,
          *particle_class));
    }

    const std::uint32_t impact = impact_of(before, plan.velocity, e->mass);
    if (impact < DAMAGING_IMPACT) return std::nullopt;
    // An impact of 15200 would give 14. Even the largest impact shifts down to 4194303, so the
    // signed cast cannot turn negative.
    const auto damage = static_cast<std::int32_t>(impact >> 10);
    // The outcome reports the damage asked for; the filtered amount returned by damage_weapon is
    // checked for failure but not stored.
    outcome.applied.collision_damage_raw = damage;
    auto damaged = damage_weapon(w_.store, w_.fx, w_.publishers, id_, damage, 0, SURFACE_DAMAGE_ATTACKER);
    if (!damaged) return error(std::move(damaged.error()));
    return std::nullopt;
  }

  fsc::SurfaceContactWorld& w_;
  const NativeEntityWeaponOwner& request_;
  const WeaponContactChecks& checks_;
  std::uint32_t id_;
  bool committed_ = false;
};

}  // namespace

EntityWeaponSurfaceResult resolve_entity_weapon_surface_contact(fsc::SurfaceContactWorld& world,
                                                                const NativeEntityWeaponOwner& request,
                                                                const WeaponContactChecks& checks) {
  return WeaponSurfaceRun(world, request, checks).run();
}

// Runs the three contact steps behind one set of entry gates. Unknown state is refused, while
// known state that rules contact out is ineligible. Passing null for statics or pairs skips that
// step, and an empty active_pairs shows that no pair pass ran.
EntityWeaponContactResult resolve_entity_weapon_contacts(fsc::SurfaceContactWorld& world,
                                                         static_objects::WeaponStaticWorld* statics,
                                                         const NativeEntityWeaponOwner& request,
                                                         const WeaponContactChecks& checks,
                                                         const WeaponPairWorld* pairs) {
  const entity::Entity* e = world.store.find_entity(request.entity_id);
  if (e == nullptr) return std::unexpected(EntityWeaponContactError{runtime_reason("weapon allocation"), false});
  // Taken once, before anything moves, and used for the gates, the static step and the pair step
  // alike.
  const active_pair::ActivePairBody body = oriented_model_contact::active_pair_body_from_entity(*e, world.cache);
  if ((body.state.known_mask & PAIR_GATE) != PAIR_GATE) {
    return std::unexpected(EntityWeaponContactError{runtime_reason("11AD0 entry state"), false});
  }
  if ((body.state.value & PAIR_GATE) != bit(15)) return EntityWeaponContactOutcome{};
  const std::uint32_t* gate = body.runtime.subject_scan_gate.known_value();
  if (gate == nullptr) return std::unexpected(EntityWeaponContactError{runtime_reason("11AD0 entry+70"), false});
  if (*gate != 0) return EntityWeaponContactOutcome{};
  if (!body.model.resolved) return std::unexpected(EntityWeaponContactError{runtime_reason("11AD0 entry model"), false});
  if (body.model.radius_raw == 0) return EntityWeaponContactOutcome{};
  const std::optional<NativeEntityWeaponOwner> owner =
      checks.scheduler_owner(world.scheduler.owners, world.store, request.entity_id);
  // The scheduler's present owner must equal the request in full, so a request kept from before a
  // change of owner is refused before the weapon is touched.
  if (!owner || *owner != request) {
    return std::unexpected(EntityWeaponContactError{runtime_reason("weapon owner"), false});
  }

  EntityWeaponSurfaceResult surface = resolve_entity_weapon_surface_contact(world, request, checks);
  if (!surface) {
    // Parks the task only if the weapon was already changed; a refusal before the first write
    // leaves the scheduler alone.
    if (surface.error().committed_prefix) world.scheduler.park_native_contact_prefix(world.store, request.entity_id);
    return std::unexpected(std::move(surface.error()));
  }
  EntityWeaponContactOutcome outcome{.eligible = true, .surface = std::move(*surface)};
  if (statics != nullptr) {
    static_objects::EntityWeaponStaticResult touched =
        static_objects::resolve_entity_weapon_static_contact_at_entry(*statics, request, body, checks);
    if (!touched) {
      // Parks without consulting the error's flag, as the surface step has already completed by
      // now.
      world.scheduler.park_native_contact_prefix(world.store, request.entity_id);
      return std::unexpected(std::move(touched.error()));
    }
    outcome.statics = std::move(*touched);
  }
  if (pairs == nullptr) return outcome;
  // The body the gate passed meets the actors: built before the weapon
  // moved, as the pass found it.
  const native_actor_capture::NativeCaptorPairEntry entry{
      .playing = pairs->playing, .player_mode = pairs->player_mode, .subject_body = body, .subject = request.entity_id};
  // Whatever the pair pass reports, a block included, travels inside the outcome and not as this
  // function's error, and nothing is parked here for it.
  outcome.active_pairs = native_actor_capture::resolve_native_actor_active_contacts_at_entry(pairs->context, entry);
  return outcome;
}

}  // namespace qel_game::native_entity_weapons::contact
