/*
 * Settles what happens when a flying body meets the ground or the water in a frame. The full path
 * collides the body's model with the terrain, applies the ground response and its damage, then
 * classifies the body against the sea and plays out a soft or hard entry; resolve_water_contact
 * joins at the sea half. What differs between kinds of flyer comes from the SurfaceSteps object:
 * hooks, cues, damage and refusal texts. A refusal can come after the body has already changed, so
 * SurfaceCommit reports changes apart from the result.
 */
#include "qel_game/families/common/flying_surface_contact.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <variant>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/data/resource_cache.hpp"
#include "qel_game/families/common/death_continuations.hpp"
#include "qel_game/families/common/live_actor_checked_damage.hpp"
#include "qel_game/families/intro2_meteors/meteors.hpp"
#include "qel_game/population/in_play_construction.hpp"
#include "qel_game/scheduler/specialized_actor_task_production.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::flying_surface_contact {

namespace {

namespace fm = qel_formats::fixed_math;
namespace wbs = whole_body_surface;
namespace ring_live = entity::type60_exploding_ring_live;
using world_fx::TerrainCollisionContext;

constexpr std::uint32_t surface_bit(unsigned n) { return 1u << n; }
constexpr std::uint32_t GROUND_SEEN = surface_bit(23);
constexpr std::uint32_t ABOVE_WATER = surface_bit(22);
constexpr std::uint32_t REMOTE_OWNER = surface_bit(31);
constexpr std::uint32_t SURFACE_DAMAGE_ATTACKER = 0xFFFFFFFE;
constexpr std::uint16_t HARD_ENTRY_SOUND = 17;
constexpr std::uint32_t SOFT_ENTRY_MAGNITUDE = 4096;
// The last index of GROUND_SCATTER_CLASSES, as MAX_WATER_KIND is of WATER_SCATTER_CLASSES; each
// limit has to change together with its table.
constexpr std::uint8_t MAX_GROUND_SELECTOR = 12;
constexpr std::uint8_t MAX_WATER_KIND = 6;
constexpr std::uint8_t SILENT_WATER_KIND = 7;  // the level's water makes no response

// Indexed by the ground selector, so selector 8 gives class 59. The water table repeats the first
// seven entries.
constexpr std::array<std::uint8_t, 13> GROUND_SCATTER_CLASSES{7, 8, 9, 10, 7, 11, 13, 12, 59, 10, 10, 10, 7};
constexpr std::array<std::uint8_t, 7> WATER_SCATTER_CLASSES{7, 8, 9, 10, 7, 11, 13};

SurfaceResult surface_runtime_block(std::string_view text) {
  return std::unexpected(SurfaceBlock{SurfaceBlockKind::Runtime, text, {}});
}

// Each Q31 element in single precision, scaled by 2^-31, then widened.
qel_formats::models::Mat3 surface_orientation(const std::optional<hover::HoverBasis>& basis) {
  qel_formats::models::Mat3 m{};
  // A body without a basis collides unrotated, with the identity matrix.
  if (!basis) {
    for (std::size_t i = 0; i < 3; ++i) m[i][i] = 1.0;
    return m;
  }
  // The axes become the matrix's columns, in the order lateral, up, forward.
  const std::array<const hover::Q31Axis*, 3> axes{&basis->lateral, &basis->up, &basis->forward};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t r = 0; r < 3; ++r) {
      // The rounding to float comes first and shows in the result: 0x7FFFFFFF rounds to 2^31 and
      // gives exactly 1.0, where a double would stay just below it.
      m[r][c] = static_cast<double>(static_cast<float>((*axes[c])[r]) * 0x1p-31f);
    }
  }
  return m;
}

// True only if all the asked bits are known; it says nothing of whether they are set.
bool surface_known(const entity::Entity& e, std::uint32_t bits) { return (e.state_flags.known_mask & bits) == bits; }

// A ring that cannot be built stays counted only; the first of a run is told.
void report_ring_failure_once(std::uint32_t entity_id) {
  // One flag serves the whole process and every entity, so later failures show only in the splash
  // counter.
  static bool reported = false;
  if (std::exchange(reported, true)) return;
  fmt::print(stderr, "Surface contact of entity {}: the hard-entry Type60 ring could not be constructed\n", entity_id);
}

// Works through one entity's contact for the length of a single call. It keeps the id rather than
// a pointer, because hooks, damage and ring construction are handed the world or its store; after
// such a step the entity is looked up again and its absence is a refusal.
class SurfaceContactRun {
 public:
  SurfaceContactRun(SurfaceContactWorld& world, std::uint32_t id, SurfaceSteps& steps, SurfaceCommit& commit)
      : w_(world), id_(id), steps_(steps), commit_(commit) {}

  // The lookups and the basis check come before any change, so a refusal among them leaves the
  // body and `commit_` untouched.
  SurfaceResult run(std::uint16_t entry_model) {
    model_ = w_.cache.global_model(entry_model);
    if (model_ == nullptr) return surface_runtime_block("entry model");
    entity::Entity* e = w_.store.find_entity(id_);
    if (e == nullptr) return surface_runtime_block("allocation");
    const qel_formats::terrain::TerrainGrid* terrain = first_terrain();
    if (terrain == nullptr) return surface_runtime_block(steps_.contact_forms().terrain);
    if (e->physical_body_matrix != 0) return surface_runtime_block("physical basis");

    // Two layers are tested: the outer one fails when the collision itself could not be worked
    // out, while an empty inner one is simply no contact.
    const auto hit = collide_with_terrain(w_, *terrain, *e, *model_);
    if (!hit) return std::unexpected(SurfaceBlock{SurfaceBlockKind::Collision, {}, hit.error()});
    std::int32_t damage = 0;
    if (*hit) {
      if (auto refused = apply_terrain_tail(**hit, damage)) return std::unexpected(std::move(*refused));
    }
    // The sea is classified whether or not the ground was hit. The body is read afresh there, so
    // after a hit its corrected position counts. The model's collision radius serves as the half
    // height.
    return classify_and_respond_water(model_->collision_radius,
                                      {.solid_contact = hit->has_value(), .collision_damage_raw = damage});
  }

  // Takes the half height as an argument and does not use `model_`, which only run sets, so it
  // also works on its own. `applied` comes in with the ground half's results and goes out with the
  // water's added.
  SurfaceResult classify_and_respond_water(std::uint16_t half_height, SurfaceApplied applied) {
    const SurfaceSteps::ContactForms& forms = steps_.contact_forms();
    const qel_formats::terrain::TerrainGrid* terrain = first_terrain();
    if (terrain == nullptr) return surface_runtime_block(forms.terrain);
    entity::Entity* e = w_.store.find_entity(id_);
    if (e == nullptr) return surface_runtime_block("water survivor");
    const qel_formats::terrain::TerrainGrid& grid = *terrain;
    const entity::RawPosition at = entity::raw_position(*e);
    const std::optional<std::int16_t> sea =
        grid.sea_present() ? std::optional<std::int16_t>(grid.sea_level()) : std::nullopt;
    // An unknown ABOVE_WATER bit is refused only where the floor lies under the sea; with no sea
    // or a dry floor the classification goes ahead without it.
    if (sea && wbs::floor_under_water(grid.cells, at.x, at.z, *sea) && !surface_known(*e, ABOVE_WATER)) {
      return surface_runtime_block(steps_.state_text());
    }
    const std::optional<bool> waves = entity::in_play_construction::level_wave_flag(w_.cache);
    // An empty flag means the level's wave setting is not known, which is different from waves
    // being off.
    if (!waves) return surface_runtime_block("current wave policy");
    const wbs::WholeBodySurfaceClassification surface =
        wbs::classify_whole_body_surface({.state = e->state_flags,
                                          .cells = grid.cells,
                                          .wave_clock = w_.tick,
                                          .x_raw = at.x,
                                          .y_raw = at.y,
                                          .z_raw = at.z,
                                          .half_height_raw = half_height,
                                          .sea_level_raw = sea,
                                          .use_waves = *waves});
    // The comparison has to come before the assignment. The new flags are kept even when the body
    // did not enter the water.
    if (surface.state != e->state_flags) commit_.any = true;
    e->state_flags = surface.state;
    if (!surface.entered) return applied;

    commit_.any = true;
    ++w_.fx.splash_counters[world_fx::splash_counter::ENTRIES];
    // The height word is read as signed, so 0xFFFF is a height of -1.
    const entity::RawPosition contact{surface.contact_raw[0], static_cast<std::int16_t>(surface.contact_raw[1]),
                              surface.contact_raw[2]};
    // The cue is sounded at the crossing point before the hook runs, and a cue of 0 is silence.
    if (const std::uint16_t cue = steps_.water_cue(); cue != 0) {
      w_.fx.queue_fixed_positional_sound_raw(cue, contact.packed());
    }
    if (auto refused = steps_.water_hook(w_, id_, commit_)) {
      return std::unexpected(SurfaceBlock{SurfaceBlockKind::SurfaceCallback, {}, std::move(*refused)});
    }
    // Fetched only now because the hook was given the world; the earlier `grid` and `e` are not
    // used past this point.
    const TerrainCollisionContext context = environment();
    if (context.terrain == nullptr) return surface_runtime_block(forms.water_environment);
    applied.water_entry = true;
    // The mask keeps the index within 0 to 7, so code 0x0B reads entry 3. Silent water returns
    // before the body is looked up again, so a body the hook removed is not refused here.
    if (forms.at_body_after_hook && context.surface_kind[surface.material_code & 7] == SILENT_WATER_KIND) {
      applied.response = {wbs::SurfaceResponseCode::NoWater, SILENT_WATER_KIND, 0};
      return applied;
    }
    e = w_.store.find_entity(id_);
    if (e == nullptr) return surface_runtime_block(forms.water_survivor);
    // Without at_body_after_hook, the sound and the splash stay at the crossing found before the
    // hook. With it, both move to where the body is now, and the water height is worked out anew
    // for that x and z at the same tick.
    entity::RawPosition sounded = contact;
    entity::RawPosition on_surface{contact.x, surface.surface_raw, contact.z};
    if (forms.at_body_after_hook) {
      const std::optional<bool> waves_now = entity::in_play_construction::level_wave_flag(w_.cache);
      if (!waves_now) return surface_runtime_block("current wave policy");
      sounded = entity::raw_position(*e);
      on_surface = {sounded.x,
                    wbs::water_height_raw(context.terrain->cells, sounded.x, sounded.z, w_.tick,
                                          context.terrain->sea_level(), *waves_now),
                    sounded.z};
    }
    // Read after the hook, so a speed changed there decides the response; the planner is given
    // only the vertical part.
    const hover::RawVelocity velocity = entity::raw_velocity(*e);
    applied.response =
        wbs::plan_fallback_whole_body_surface_response(context.surface_kind, surface.material_code, velocity[1]);

    switch (applied.response.code) {
      case wbs::SurfaceResponseCode::NoWater: return applied;
      case wbs::SurfaceResponseCode::HardEntry: return hard_entry(applied, sounded, on_surface, velocity);
      case wbs::SurfaceResponseCode::Soft: break;
    }
    // Guards the table lookup below: kind 6 is the last with a class, and 7 is refused.
    if (applied.response.byte > MAX_WATER_KIND) return surface_runtime_block("water response selector");
    // surface_scatter_at copies this bit into the contact as `remote`, so its value has to be
    // known first.
    if (!surface_known(*e, REMOTE_OWNER)) return surface_runtime_block(steps_.state_text());
    w_.fx.emit_whole_body_contact_scatter_raw(surface_scatter_at(context, w_.tick, SOFT_ENTRY_MAGNITUDE, *e, on_surface.x,
                                                         on_surface.y, on_surface.z,
                                                         WATER_SCATTER_CLASSES[applied.response.byte]));
    return applied;
  }

 private:
  TerrainCollisionContext environment() const {
    TerrainCollisionContext context = TerrainCollisionContext::from_current_level_cache(w_.cache);
    // Dropping the terrain when the wave flag is unknown lets callers catch both cases with one
    // null check.
    if (!entity::in_play_construction::level_wave_flag(w_.cache)) context.terrain = nullptr;
    return context;
  }

  // The terrain the collision and the water classification start from.
  const qel_formats::terrain::TerrainGrid* first_terrain() const {
    // With terrain_alone the level's terrain is taken without asking for the wave flag. The water
    // classification still asks for that flag itself.
    if (!steps_.contact_forms().terrain_alone) return environment().terrain;
    const resource_cache::CacheLayer* level = w_.cache.level_layer();
    return level != nullptr && level->level.terrain ? &*level->level.terrain : nullptr;
  }

  // The counterpart of surface_runtime_block for apply_terrain_tail, where a returned value is the
  // refusal and an empty one means success.
  std::optional<SurfaceBlock> runtime(std::string_view text) {
    return SurfaceBlock{SurfaceBlockKind::Runtime, text, {}};
  }

  // Applies the ground hit in a fixed order: hook, position, scatter, velocity, damage. A refusal
  // after the position is written leaves the body moved with its old velocity. `damage` is set
  // only near the end, so an earlier refusal leaves the caller's 0.
  std::optional<SurfaceBlock> apply_terrain_tail(const qel_formats::models::CollisionHit& hit, std::int32_t& damage) {
    if (auto refused = steps_.solid_hook(w_, id_, commit_)) {
      return SurfaceBlock{SurfaceBlockKind::SurfaceCallback, {}, std::move(*refused)};
    }
    const SurfaceSteps::ContactForms& forms = steps_.contact_forms();
    const TerrainCollisionContext context = environment();
    if (context.terrain == nullptr) return runtime(forms.ground_environment);
    entity::Entity* e = w_.store.find_entity(id_);
    if (e == nullptr) return runtime(forms.ground_survivor);
    const entity::RawPosition at = entity::raw_position(*e);
    // The material is that of the cell nearest the body before the response moves it; the scatter
    // below uses the corrected x and z.
    const std::uint8_t material = wbs::nearest_cell_material_code(context.terrain->cells, at.x, at.z);
    const intro2_meteors::MeteorTerrainResponse response = intro2_meteors::plan_meteor_terrain_response(
        {at.x, static_cast<std::uint16_t>(at.y), at.z}, entity::raw_velocity(*e), e->mass, terrain_contact_of(hit));

    e = w_.store.find_entity(id_);
    if (e == nullptr) return runtime("solid survivor");
    e->state_flags.commit(GROUND_SEEN, GROUND_SEEN);
    e->set_position_raw(entity::RawPosition{response.position[0], static_cast<std::int16_t>(response.position[1]),
                                    response.position[2]}
                            .packed());
    // Marked right after the move, so that any refusal further down still reports it.
    commit_.moved = commit_.any = true;

    // A response without impulse skips the scatter and all the checks that go with it; the
    // velocity and damage below still apply.
    if (response.impulse != 0) {
      if (forms.blow_reads_type_record && w_.cache.global_entity_type(e->entity_type) == nullptr) {
        return runtime("type record");
      }
      // No cue and a cue of 0 both let the contact go on.
      if (const auto cue = steps_.solid_cue(); cue && *cue != 0) return runtime("native solid gain cue");
      if (!surface_known(*e, REMOTE_OWNER)) return runtime(steps_.state_text());
      const std::optional<std::uint8_t> particle_class = ground_scatter_class(context.parameters[material]);
      if (!particle_class) return runtime("ground response selector");
      const std::uint16_t x = response.position[0];
      const std::uint16_t z = response.position[2];
      w_.fx.emit_whole_body_contact_scatter_raw(surface_scatter_at(context, w_.tick, response.impulse, *e, x,
                                                           context.terrain->bilinear_height_raw(x, z), z,
                                                           *particle_class));
    }
    // Written before the damage step, which gets the world and may end the body; `e` is not used
    // after that call.
    entity::set_velocity_raw(*e, response.velocity);
    damage = response.strength;
    if (damage != 0) {
      if (auto failed = steps_.collision_damage(w_, id_, damage, commit_)) {
        return SurfaceBlock{SurfaceBlockKind::Damage, {}, std::move(*failed)};
      }
    }
    return std::nullopt;
  }

  // Plays out a hard entry: the ring is placed at the water surface, the sound at `sounded`, and
  // then the body's vertical speed is replaced. Ring and sound come first, so they happen even if
  // the body turns out to be gone.
  SurfaceResult hard_entry(SurfaceApplied applied, entity::RawPosition sounded, entity::RawPosition on_surface,
                           hover::RawVelocity velocity) {
    ++w_.fx.splash_counters[world_fx::splash_counter::HARD];
    // Response byte 1 marks the severe entry; any other value counts as moderate.
    const auto provenance = applied.response.byte == 1 ? ring_live::Type60ConstructionProvenance::HardWaterSevere
                                                       : ring_live::Type60ConstructionProvenance::HardWaterModerate;
    const resource_cache::CacheLayer* level = w_.cache.level_layer();
    std::optional<RingReceipt> ring = ring_live::construct_type60_exploding_ring_with_allocator(
        w_.store, ring_live::pack_ring_position(on_surface, provenance), level != nullptr ? &level->level : nullptr,
        w_.fx);
    bool registered = true;
    // A ring that could not be built does not stop the entry: it is counted and the sound and new
    // speed follow, with `registered` still true.
    if (!ring) {
      ++w_.fx.splash_counters[world_fx::splash_counter::REJ];
      report_ring_failure_once(id_);
    } else {
      // A failed registration is only remembered here and refused after the sound and the velocity
      // are done.
      registered = w_.scheduler.register_type60_exploding_ring(ring->lease).has_value();
    }
    w_.fx.queue_fixed_positional_sound_raw(HARD_ENTRY_SOUND, sounded.packed());
    entity::Entity* e = w_.store.find_entity(id_);
    if (e == nullptr) return surface_runtime_block(steps_.contact_forms().hard_survivor);
    // `velocity` is the caller's copy from before the ring was made, so the two horizontal parts
    // go back unchanged.
    velocity[1] = applied.response.vertical_speed;
    entity::set_velocity_raw(*e, velocity);
    if (!registered) return surface_runtime_block("Type60 scheduler publication");
    applied.ring = std::move(ring);
    return applied;
  }

  SurfaceContactWorld& w_;
  std::uint32_t id_;
  SurfaceSteps& steps_;
  SurfaceCommit& commit_;
  const qel_formats::models::ModelEntry* model_ = nullptr;
};

// The flyers' death on a surface without a contact hook, split when the
// flyer carries the splitting modifier.
struct FlyerSurfaceContinuation : death_continuations::FlyerPairContinuation {
  static constexpr bool LETHAL_SPLIT = true;
};

// The flyer families' part: no hooks, no cues.
class NullHookSteps final : public SurfaceSteps {
 public:
  std::optional<std::string> collision_damage(SurfaceContactWorld& world, std::uint32_t entity_id,
                                              std::int32_t amount, SurfaceCommit& commit) override {
    return null_hook_collision_damage(world, entity_id, amount, commit.any);
  }
};

}  // namespace

std::expected<std::optional<qel_formats::models::CollisionHit>, std::string> collide_with_terrain(
    const SurfaceContactWorld& world, const qel_formats::terrain::TerrainGrid& terrain, const entity::Entity& body,
    const qel_formats::models::ModelEntry& model) {
  // Keeps the low 48 bits, which are the three 16-bit coordinates, and drops whatever lies above
  // them.
  const std::uint64_t position = body.position_raw() & 0xFFFF'FFFF'FFFFull;
  auto hit = model.collide_terrain_raw_oriented(terrain, position, surface_orientation(body.body_basis),
                                                body.presentation_anim_vars(static_cast<std::uint16_t>(world.tick)));
  if (!hit) return std::unexpected(qel_formats::models::to_string(hit.error()));
  return *hit;
}

intro2_meteors::TerrainContact terrain_contact_of(const qel_formats::models::CollisionHit& hit) {
  intro2_meteors::TerrainContact contact;
  for (std::size_t i = 0; i < 3; ++i) {
    // Normals go to 4096 per unit, so 0.5 becomes 2048. The clamp keeps an oversized component
    // within 16 bits: 8.0 would be 32768 and becomes 32767.
    const double q12 = std::round(hit.normal[i] * 4096.0);
    contact.normal_q12[i] = static_cast<std::int16_t>(std::clamp(fm::saturating_f64_to_i32(q12), -32767, 32767));
  }
  // The depth truncated into the i32 range (NaN: 0); it is never negative.
  contact.depth = static_cast<std::uint32_t>(std::max(fm::saturating_f64_to_i32(hit.depth), 0));
  return contact;
}

// Selectors above 12 have no class and give an empty answer, which apply_terrain_tail turns into a
// refusal.
std::optional<std::uint8_t> ground_scatter_class(std::uint8_t selector) {
  if (selector > MAX_GROUND_SELECTOR) return std::nullopt;
  return GROUND_SCATTER_CLASSES[selector];
}

// The caller must have checked that the context has terrain, since it is dereferenced here, and
// that REMOTE_OWNER is known, since only its value is read. The tag keeps just the low byte of the
// entity type.
world_fx::WholeBodyContact surface_scatter_at(const TerrainCollisionContext& context, std::uint32_t tick,
                                              std::uint32_t amount, const entity::Entity& e, std::uint16_t x,
                                              std::int16_t y, std::uint16_t z, std::uint8_t particle_class) {
  return {.context = world_fx::BirthContext::over_terrain(*context.terrain, static_cast<std::int32_t>(tick)),
          .amount = amount,
          .owner_payload = e.id,
          .wave_clock = static_cast<std::int32_t>(tick),
          .x = x,
          .y = y,
          .z = z,
          .remote = static_cast<std::uint8_t>((e.state_flags.value & REMOTE_OWNER) != 0),
          .particle_class = particle_class,
          .tag = static_cast<std::uint8_t>(e.entity_type)};
}

// Runs the water half alone, without a model lookup or a terrain collision, so the caller supplies
// the half height and any ground results in `applied`.
SurfaceResult resolve_water_contact(SurfaceContactWorld& world, std::uint32_t entity_id, std::uint16_t half_height,
                                    SurfaceSteps& steps, SurfaceCommit& commit, SurfaceApplied applied) {
  return SurfaceContactRun(world, entity_id, steps, commit).classify_and_respond_water(half_height, applied);
}

std::string debug_text(const SurfaceBlock& block) {
  switch (block.kind) {
    case SurfaceBlockKind::Runtime: return fmt::format("Runtime(\"{}\")", block.text);
    case SurfaceBlockKind::SurfaceCallback: return fmt::format("SurfaceCallback({})", block.error);
    case SurfaceBlockKind::Damage: return fmt::format("Damage({})", block.error);
    case SurfaceBlockKind::Collision: return fmt::format("Collision({})", block.error);
  }
  // Reached only by a kind outside the four named ones.
  return {};
}

// An empty answer means the damage went through, and `committed` is then left alone. On failure it
// is set to true and the text names the phase that failed, as in "phase 2".
std::optional<std::string> null_hook_collision_damage(SurfaceContactWorld& world, std::uint32_t entity_id,
                                                      std::int32_t amount, bool& committed) {
  namespace lacd = live_actor_checked_damage;
  lacd::LiveActorDamageRequest request{.packet = damage::DamagePacket{{1, 0}, {amount, 0}},
                                       .source_id = SURFACE_DAMAGE_ATTACKER,
                                       .target_id = entity_id};
  FlyerSurfaceContinuation continuation;
  // Only a pointer to the world's publishers is kept, and the continuation lives no longer than
  // this call.
  continuation.publishers = &world.publishers;
  continuation.target_id = entity_id;
  const auto result = lacd::apply_live_actor_checked_damage_with_split(world.store, world.fx, request, continuation);
  if (result) return std::nullopt;
  committed = true;
  return fmt::format("phase {}", static_cast<unsigned>(result.error().phase));
}

SurfaceResult resolve_surface_contact(SurfaceContactWorld& world, std::uint32_t entity_id, std::uint16_t entry_model,
                                      SurfaceSteps& steps, SurfaceCommit& commit) {
  return SurfaceContactRun(world, entity_id, steps, commit).run(entry_model);
}

SurfaceResult resolve_null_hook_flying_surface(SurfaceContactWorld& world, std::uint32_t entity_id,
                                               std::uint16_t entry_model, bool& committed) {
  NullHookSteps steps;
  SurfaceCommit commit;
  SurfaceResult result = resolve_surface_contact(world, entity_id, entry_model, steps, commit);
  // Merged even when the result is a refusal, and a true the caller already had is never cleared.
  committed = committed || commit.any;
  return result;
}

}  // namespace qel_game::flying_surface_contact
