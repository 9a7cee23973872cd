/*
 * Carries out the passes of a gameplay frame over the borrowed world w_, keeping in m_ what one
 * pass leaves for a later pass or frame. Input comes first: its walk leaves the mouse, wheel, held
 * keys and cheats that the craft, weapon and cheat passes read, and the view detail must be built
 * before the actor tick that uses it. The damage and contact passes load the craft's hull from the
 * status, let hits change that copy and write it back when they end. Most helpers built along the
 * way point into the world or into each other, so they live for one pass. Passes that lack a part
 * of the world they need mostly do nothing.
 */
#include "qel_game/main/gameplay_frame/world_passes.hpp"

#include "qel_game/families/common/playing_radial_services.hpp"
#include "qel_game/main/world_rules.hpp"
#include "qel_game/hazards/harmful_sea.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <bit>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/population/attract_craft.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/world_fx/level_weather.hpp"
#include "qel_game/main/gameplay_camera.hpp"
#include "qel_game/main/gameplay_frame/scripted_cameras.hpp"
#include "qel_game/main/loading/world_resources.hpp"
#include "qel_game/families/common/attached_particle_damage.hpp"
#include "qel_game/families/player_craft/hold_body_hits.hpp"
#include "qel_game/families/player_craft/player_dying.hpp"
#include "qel_game/families/common/native_attached_damage_paths.hpp"
#include "qel_game/families/common/playing_death_publishers.hpp"
#include "qel_game/families/main_base_abort/generic_death.hpp"
#include "qel_game/families/intro2_type17/primary_hit_rules.hpp"
#include "qel_game/families/ordinary_type47/hit_rules.hpp"
#include "qel_game/hits/intro2_radial.hpp"
#include "qel_game/scheduler/class0_callback.hpp"
#include "qel_game/world_fx/static_damage_live.hpp"
#include "qel_game/families/common/projectile_damage.hpp"
#include "qel_game/families/common/shared_actor_impact.hpp"
#include "qel_game/families/intro2_flyers/impact.hpp"
#include "qel_game/families/player_craft/player_particle_hit.hpp"
#include "qel_game/hits/playing_hits/contact_world.hpp"
#include "qel_game/hits/playing_hits/particle_world.hpp"
#include "qel_game/hits/playing_hits/peer_body_steps.hpp"
#include "qel_game/hits/playing_hits/peer_routes.hpp"
#include "qel_game/scheduler/birth_adoptions.hpp"
#include "qel_game/scheduler/fresh_level_one_adoptions.hpp"
#include "qel_game/world_fx/particle_infection_writes.hpp"
#include "qel_game/world_fx/terrain_collision_context.hpp"

namespace qel_game::gameplay_frame {

namespace {

// The level's terrain as the craft's death reads it; none without a level.
std::optional<player_hit::LevelTerrain> level_terrain_of(resource_cache::ResourceCache& cache) {
  // The grid stays the cache's own: the result carries a plain pointer to it and is good only
  // while the cache keeps that level. The header word is reread as a signed number, so a sea level
  // below zero keeps its sign.
  const qel_formats::terrain::TerrainGrid* grid = cache.level_terrain();
  if (grid == nullptr) return std::nullopt;
  return player_hit::LevelTerrain{.sea_level_word = static_cast<std::int32_t>(grid->header_word()), .grid = grid};
}

namespace sat = specialized_actor_task_production;
namespace fm = qel_formats::fixed_math;

// The world the playing deaths of a frame's passes are published into.
playing_death_publishers::PlayingDeathWorld frame_playing_death_world(GameplayWorld& w, std::uint32_t tick) {
  return {.cache = w.cache,
          .static_damage = w.static_damage,
          .scheduler = w.scheduler,
          .families = w.families != nullptr ? *w.families : sat::shipped_family_table(),
          .time = tick};
}

// The owners of the Main Base and its factories, whose progression the late passes advance.
constexpr bool factory_family(sat::SpecializedActorTaskFamily family) {
  using enum sat::SpecializedActorTaskFamily;
  // Both rebuild_scheduler_snapshots and late_adoptions filter with this test, so a family added
  // here enters the factory list by either way.
  return family == MainBase || family == MainBaseType66Production || family == LevelOneFactoryArrival;
}

// The input passes' player services over the world.
class InputServices final : public gameplay_input::GameplayInputServices {
 public:
  // Holds references to the world, the possession flags and the later subsystems, so it must not
  // outlive the pass that builds it. The player's position and the tick are copied in, and stay as
  // they were at construction even if an input handled on the way moves the craft.
  InputServices(const GameplayWorld& world, const PossessionFlags& possession, LaterSubsystems& later,
                std::optional<std::uint64_t> player_position, std::uint32_t tick,
                std::function<std::optional<std::string>()> self_damage)
      : w_(world),
        possession_(possession),
        later_(later),
        player_position_(player_position),
        tick_(tick),
        self_damage_(std::move(self_damage)) {}

  GameplayKeyTransition key_transition(HeldKeys& held, std::uint32_t key, bool pressed) override {
    return gameplay_key_transition(held, key, pressed);
  }
  void apply_input_edges(const GameplayKeyTransition& edges, bool player_present, bool dead) override {
    // The edges write to the store, the inventory and the craft together, so with one of them
    // missing the whole set is dropped and not applied in part.
    if (w_.craft == nullptr || w_.inventory == nullptr || w_.entities == nullptr) return;
    apply_gameplay_input_edges(edges, player_present, dead, *w_.entities, *w_.inventory, *w_.craft, possession_);
  }
  void vehicle_mode_toggle() override {
    if (w_.craft == nullptr) return;
    request_vehicle_mode_toggle(*w_.craft, w_.notifications, w_.fx, player_position_, static_cast<std::int32_t>(tick_));
  }
  // Differs from player_id_set below: an id can stay set after its entity has left the store. With
  // player_id 9 and no entity 9, this answers false and player_id_set answers true.
  bool craft_in_store() const override { return craft() != nullptr; }
  bool player_id_set() const override { return w_.entities != nullptr && w_.entities->player_id.has_value(); }
  bool craft_dead() const override { return w_.player_dead != 0; }
  void deploy_megablast() override { later_.deploy_megablast(); }
  std::optional<std::string> self_damage() override { return self_damage_(); }
  void all_weapons() override { later_.cheat_all_weapons(); }
  void apply_cheat_payload(std::uint32_t word) override { later_.cheat_payload(word); }
  // Without a status the hull reads 0, just as an empty hull would; the fuel does the same without
  // a craft. A caller cannot tell the two apart by the number.
  std::int32_t hull() const override { return w_.status != nullptr ? w_.status->hull : 0; }
  std::int32_t fuel() const override { return w_.craft != nullptr ? w_.craft->fuel : 0; }
  void play_global_sound(std::uint16_t sound) override { w_.fx.global_sounds.push_back({sound, 1.0f}); }

 private:
  const entity::Entity* craft() const {
    if (w_.entities == nullptr || !w_.entities->player_id) return nullptr;
    return w_.entities->find_entity(*w_.entities->player_id);
  }

  const GameplayWorld& w_;
  const PossessionFlags& possession_;
  LaterSubsystems& later_;
  std::optional<std::uint64_t> player_position_;
  std::uint32_t tick_ = 0;
  std::function<std::optional<std::string>()> self_damage_;
};

// The roads by which a frame's hits and scaled damage (the particles', the
// harmful sea's) reach the craft and the actors. The craft's hits are checked
// against, and change, the loop's record of its hull, written back when the
// paths end; without the record they reach no craft. The blasts reach the
// static objects, the craft and every actor; attached particles and the sea
// hurt the actors through their native checked damage.
struct FrameDamagePaths {
  // The members are built in the order of their declaration below, not in the order written here.
  // The hull has to exist before craft_hit, which works on it, and the later paths take the
  // addresses of craft_hit, holds and deaths. Moving a declaration can therefore hand a
  // constructor something not yet built.
  FrameDamagePaths(GameplayWorld& w, WorldPassMemory& m, entity::EntityManager& entities, std::uint32_t tick)
      : world(w),
        store(entities),
        deaths(frame_playing_death_world(w, tick)),
        hull(w.status != nullptr ? craft_pass::hull_of(*w.status) : player_hit::PlayerHullState{}),
        craft_hit{hull, w.fx, m.craft_services.hit_screen(), tick, w.network != nullptr, level_terrain_of(w.cache)},
        holds(entities),
        craft_hits{craft_hit, m.craft_services.dying_models(w.cache), holds},
        radial_services(w.scheduler, entities, w.fx,
                        w.status != nullptr
                            ? playing_radial_services::PlayerHits{&craft_hit, &m.craft_services.dying_models(w.cache),
                                                                  &holds}
                            : playing_radial_services::PlayerHits{},
                        &deaths),
        native_paths(w.scheduler, radial_services, w.fx, tick,
                     w.families != nullptr ? *w.families : sat::shipped_family_table(), &m.player_feedback),
        attached_paths(native_paths, craft_hits),
        feedback(m.player_feedback) {
    // Deaths and blasts need each other: the radial services were given the death publishers
    // above, and the publishers get the services here, once both exist. This lets a death
    // published by these paths set off a blast that goes through the same services.
    deaths.set_live_radial(&radial_services);
  }
  // The members point at one another, so a copy would still point into the original, and its
  // destructor would write the hull a second time.
  FrameDamagePaths(const FrameDamagePaths&) = delete;
  FrameDamagePaths& operator=(const FrameDamagePaths&) = delete;
  // The status shows the frame's hits from here on. Until this object goes out of scope, code that
  // reads the status sees the old hull, and a change made directly to the status's hull is
  // overwritten.
  ~FrameDamagePaths() {
    if (world.status != nullptr) craft_pass::write_hull(hull, *world.status);
  }

  // The context refers to members of this object and must not be kept beyond it. With a status the
  // damage goes by attached_paths, which knows the craft and passes the rest to native_paths;
  // without one it goes by native_paths alone.
  attached_particle_damage::AttachedParticleDamageContext context() {
    return {.store = store,
            .fx = world.fx,
            .paths = world.status != nullptr
                         ? static_cast<attached_particle_damage::AttachedDamagePaths&>(attached_paths)
                         : static_cast<attached_particle_damage::AttachedDamagePaths&>(native_paths),
            .publishers = deaths,
            .player_feedback = &feedback};
  }

  GameplayWorld& world;
  entity::EntityManager& store;
  // From here to attached_paths the order of declaration is the order of construction, and its
  // reverse is the order of destruction. Keep each member below those it is built from.
  playing_death_publishers::PlayingDeathPublishers deaths;
  player_hit::PlayerHullState hull;
  player_hit::PlayerHitContext craft_hit;
  player_hit::ShippedHoldBodyHits holds;
  player_particle_hit::PlayerParticleHitContext craft_hits;
  playing_radial_services::ShippedPlayingRadialServices radial_services;
  attached_particle_damage::NativeAttachedDamagePaths native_paths;
  player_particle_hit::PlayerAttachedDamagePaths attached_paths;
  player_feedback::PlayerFeedbackRecord& feedback;
};

// Turns the traversal's raw records into text for the frame's report, keeping their order. The
// result owns its strings, so the particle report can be reused in the next frame.
TraversalReports traversal_reports(const world_fx::ParticleTraversalReport& report) {
  TraversalReports reports;
  for (const world_fx::FlareDamageBlocked& block : report.flare_damage_blocked) {
    reports.flare_damage_blocks.push_back(
        std::string(world_fx::debug_name(static_cast<world_fx::AttachedParticleDamageBlock::Kind>(block.reason))));
  }
  for (const world_fx::ParticleWorldRadial& radial : report.world_radials_held) {
    // The packed position is written as one hexadecimal number with its prefix: a raw origin of
    // 255 reads "origin 0xff".
    reports.radials_not_run.push_back(fmt::format("origin {:#x}", radial.origin_raw));
  }
  for (const world_fx::InfectionRadialHeld& held : report.infection_radials_held) {
    reports.bomb_tails.emplace_back(held.particle_class,
                                    fmt::format("({}, {}, {})", held.position[0], held.position[1], held.position[2]));
  }
  return reports;
}

}  // namespace

// For passes that cannot go on without a store: a missing one stops the program. Passes that may
// run without it test w_.entities themselves before they come here. The method is const, yet the
// store it returns can be changed, since the world holds it by pointer.
entity::EntityManager& WorldPasses::store() const {
  if (w_.entities == nullptr) qel_core::fatal_stop("the Playing state has an entity store");
  return *w_.entities;
}

// Empty in three cases: no store, no player id, or an id whose entity is no longer in the store.
// player_in_store rests on this, so it tells of the entity itself and not merely of the id.
std::optional<std::uint64_t> WorldPasses::player_position_raw() const {
  if (w_.entities == nullptr || !w_.entities->player_id) return std::nullopt;
  const entity::Entity* player = w_.entities->find_entity(*w_.entities->player_id);
  if (player == nullptr) return std::nullopt;
  return player->position_raw();
}

bool WorldPasses::player_in_store() const { return player_position_raw().has_value(); }

// Read from the scheduler, so it is true as soon as a body is taken over. The copy in
// m_.possession changes only through set_possession_flag, so the two can differ for part of a
// frame.
bool WorldPasses::possessing() const { return w_.scheduler.possession.has_value(); }

// A snapshot of the moment. apply_input and apply_cheat_actions each take a new one, so the second
// sees a death or a possession that came in between.
gameplay_input::GameplayInputContext WorldPasses::input_context() const {
  return {
      .player_present = w_.step.presence.player_present,
      .dead = player_dead(),
      .possessing = possessing(),
      .network_play = w_.step.network_play,
      .pad_held_keys = w_.pad_held_keys,
  };
}

void WorldPasses::prepare_full_frame_sprite(std::uint8_t& step) {
  m_.full_frame_sprite = menu_billboard::prepare_full_frame_sprite_command(w_.renderer, w_.cache, step, w_.verbose);
}

void WorldPasses::advance_time_trophy(std::uint32_t frame_step_us) {
  const auto sound = later_.advance_time_trophy(frame_step_us);
  if (!sound) return;
  // Played once at volume 1.0, its rate as both the lowest and the highest.
  w_.fx.global_sounds.push_back({sound->first, 1.0f});
}

// The phase counts whole milliseconds, and the division drops the rest: a step of 16'667 us adds
// 16. Without a level description, or with weather whose clock does not run, the phase stays where
// it is.
void WorldPasses::advance_weather_clock(std::uint32_t frame_step_us) {
  const auto* described = loading::last_with(w_.cache, &level::LevelState::level_desc);
  if (described == nullptr) return;
  if (level_weather::LevelWeather::from_level(*described->level.level_desc).clock_runs()) {
    w_.fx.weather.phase += frame_step_us / 1000;
  }
}

void WorldPasses::advance_frame_pacing(std::uint32_t raw_elapsed_us, std::uint32_t) {
  // Pacing is fed the raw elapsed time; the second argument is left unnamed and has no effect
  // here.
  w_.fx.advance_frame_pacing(raw_elapsed_us);
}

void WorldPasses::rebuild_scheduler_snapshots() {
  // No family animates its own actor yet: every live actor's animation is
  // advanced by the late passes.
  m_.claims.clear();
  // The list is built from nothing each time, so owners that have gone drop out. late_adoptions
  // later adds to it and does not rebuild it, which is why this has to run first in a frame.
  m_.factory_owners.clear();
  const entity::EntityManager& entities = store();
  for (const auto& owner : w_.scheduler.owners) {
    if (!factory_family(owner.family())) continue;
    const std::uint32_t id = owner.entity_id();
    // An entry pairs the store's lease for the actor with its id, and late_adoptions compares
    // both: the same id under another lease counts as a new entry.
    m_.factory_owners.emplace_back(entities.actor_lease(id), id);
  }
}

void WorldPasses::advance_environment(std::uint32_t frame_step_us) {
  store().advance_environment_frame(w_.fx.environment, frame_step_us);
}

// Walks the frame's events and leaves the outcome in m_.input_frame, where apply_cheat_actions
// finds the cheats and player_craft the mouse and wheel. The chase-camera switch is copied into
// the input state before the walk and back after it, so that the presence record and the input
// state agree when the pass ends. Returns whether the walk asked to quit.
bool WorldPasses::apply_input(std::uint32_t) {
  gameplay_input::GameplayInputState& state = m_.input;
  state.chase_camera = w_.step.presence.chase_camera;
  const gameplay_input::GameplayInputContext context = input_context();
  const auto tick = static_cast<std::uint32_t>(w_.values.tick);
  InputServices services(w_, m_.possession, later_, player_position_raw(), tick,
                         [this, tick] { return cheat_self_damage(tick); });
  // The walk needs a flag it can write to. Without an overlay it gets this one, and what it writes
  // is lost at the end of the pass.
  bool targetter_scratch = false;
  bool& targetter = w_.targetter_overlay != nullptr ? *w_.targetter_overlay : targetter_scratch;
  m_.input_frame = gameplay_input::walk_gameplay_input(state, w_.input.events, w_.input.pad_actions, context, targetter,
                                                       w_.camera, services);
  // Has to follow the walk, whose result it reads, and precede the copy below, which takes the
  // chase camera from the state that both calls may have changed.
  gameplay_input::apply_fire_and_megablast(state, m_.input_frame, context, services);
  w_.step.presence.chase_camera = state.chase_camera;
  return m_.input_frame.quit;
}

// The self-damage cheat: the craft takes the cheat's packet (channels 2 and
// 3, 3000 each, unscaled, from no source) as checked damage on its own road,
// so that its hull, shield and death go as a hit's would.
std::optional<std::string> WorldPasses::cheat_self_damage(std::uint32_t tick) {
  entity::EntityManager& entities = store();
  // No craft means nothing to hurt. That gives the same empty answer as damage that went through;
  // text comes back only when the damage road refused the packet.
  if (!entities.player_id || entities.find_entity(*entities.player_id) == nullptr) return std::nullopt;
  const std::uint32_t craft = *entities.player_id;
  const damage::DamagePacket packet{.channels = {2, 3}, .amounts_raw = {3000, 3000}};
  // with_damage_context returns nothing, so the callback leaves its error here. By the time the
  // text is returned, the hull has already been written back to the status.
  std::optional<std::string> refusal;
  with_damage_context(tick, [&](attached_particle_damage::AttachedParticleDamageContext& context) {
    const auto done = attached_particle_damage::apply_scaled_checked_damage(context, craft, packet, 0, 0, 0, 0);
    if (!done) refusal = world_fx::debug_text(done.error());
  });
  return refusal;
}

// Acts on the cheats that apply_input's walk gathered, so it has to run after that pass in the
// same frame; earlier, it would act on the previous frame's list. The services are built anew,
// with the player's position as it is now.
void WorldPasses::apply_cheat_actions() {
  const gameplay_input::GameplayInputContext context = input_context();
  const auto tick = static_cast<std::uint32_t>(w_.values.tick);
  InputServices services(w_, m_.possession, later_, player_position_raw(), tick,
                         [this, tick] { return cheat_self_damage(tick); });
  gameplay_input::apply_cheat_actions(m_.input, m_.input_frame.cheat_actions, context, services);
}

std::uint64_t WorldPasses::late_adoptions() {
  entity::EntityManager& entities = store();
  // Remembers where the new owners begin. This relies on adoptions adding to the end of the list:
  // with 5 owners before and 7 after, only entries 5 and 6 are looked at below.
  const std::size_t before = w_.scheduler.owners.size();
  // The birth adoptions take only entities with a birth pending, which most
  // frames' stores hold none of: one walk tells, in place of one each.
  const bool births =
      std::ranges::any_of(entities.entities(), [](const entity::Entity& e) { return e.pending_birth.has_value(); });
  // The count returned at the end covers these two type-8 adoptions alone; the type-86 and factory
  // adoptions below are not part of it. The second call runs whether or not a birth is pending,
  // because it works on actors that are already live.
  const std::uint64_t type8 = (births ? sat::adopt_intro2_type8(w_.scheduler, entities) : 0) +
                              sat::adopt_live_type8_go_to_job(w_.scheduler, entities);
  if (births) sat::adopt_native_type86(w_.scheduler, entities);
  sat::adopt_level_one_factory_arrival(w_.scheduler, entities.entities());
  // The new owners join the factory list when they are the factories'.
  for (std::size_t i = before; i < w_.scheduler.owners.size(); ++i) {
    const auto& owner = w_.scheduler.owners[i];
    if (!factory_family(owner.family())) continue;
    const std::pair<std::uint64_t, std::uint32_t> pair{entities.actor_lease(owner.entity_id()), owner.entity_id()};
    // A pair already listed is not added again, so a factory that both this pass and the rebuild
    // come across stays a single entry.
    if (std::ranges::find(m_.factory_owners, pair) == m_.factory_owners.end()) m_.factory_owners.push_back(pair);
  }
  return type8;
}

// Offers view_size two sources, the terrain frames' size and the level's draw depth, either of
// which can be missing. The result is kept for actor_tick, so it must be built from this frame's
// camera before the actors run, or they would use an older view.
void WorldPasses::build_view_detail() {
  const auto* described = loading::last_with(w_.cache, &level::LevelState::level_desc);
  std::optional<entity_view_detail::ViewSize> frames;
  if (w_.terrain_frames != nullptr) {
    frames = entity_view_detail::ViewSize{w_.terrain_frames->view_width, w_.terrain_frames->view_depth};
  }
  std::optional<std::uint32_t> distance;
  if (described != nullptr) distance = qel_formats::levels::draw_settings(*described->level.level_desc).draw_depth;
  const auto view = entity_view_detail::view_size(frames, distance);
  m_.view_detail = entity_view_detail::RetailViewDetailContext::from_world(
      w_.camera.position, entity_view_detail::pitch_factor(w_.camera.yaw, w_.camera.pitch), view.width, view.depth);
}

namespace {

// What the class-0 actors' callback reaches in play: a megablast's blast
// damages the static objects through the level's own static scan and the
// live actors through the frame's radial services; a queen's death sweep
// runs the generic death.
class PlayClass0Callback final : public sat::Class0CallbackServices {
 public:
  // Keeps references and a pointer that belong to the caller. tick_live_actors holds it as a local
  // beside the radial services it uses, which are declared first and so outlive it.
  PlayClass0Callback(resource_cache::ResourceCache& cache, sat::playing_radial::PlayingRadialServices& radial,
                     std::optional<queen::ClosingSounds>* closing_sounds)
      : cache_(cache), radial_(radial), closing_sounds_(closing_sounds) {}

  // The cache passed in is const and stays unused; the scan works on the callback's own changeable
  // cache. On success the kinds gathered by the scan are returned, and on failure its error as
  // text, without the kinds gathered so far.
  std::expected<std::vector<std::uint8_t>, qel_core::DebugVerbatim> apply_static_radial_damage(
      world_fx::WorldFx& fx, static_damage::StaticDamageScheduler& static_damage, const resource_cache::ResourceCache&,
      std::uint64_t centre_raw, const radial_damage::RadialDamageTemplate& parameters) override {
    std::vector<std::uint8_t> kinds;
    auto hit = intro2_radial::apply_static_radial_damage(cache_, static_damage, fx, centre_raw, parameters, &kinds);
    if (!hit) return std::unexpected(qel_core::DebugVerbatim{static_damage_live::debug_text(hit.error())});
    return kinds;
  }
  sat::playing_radial::PlayingRadialServices& playing_radial() override { return radial_; }
  std::expected<bool, qel_core::DebugVerbatim> run_generic_death(std::uint32_t entity_id,
                                                                 const sat::GenericDeathContext& context) override {
    return main_base_abort_production::shipped_generic_death_services().run_generic_death(entity_id, context);
  }
  // A second set of sounds in the same tick replaces the first. Without a place to keep them they
  // are dropped.
  void closing_sounds(const queen::ClosingSounds& sounds) override {
    if (closing_sounds_ != nullptr) *closing_sounds_ = sounds;
  }

 private:
  resource_cache::ResourceCache& cache_;
  sat::playing_radial::PlayingRadialServices& radial_;
  std::optional<queen::ClosingSounds>* closing_sounds_;
};

}  // namespace

// Runs the actors' tasks for one step with everything they reach: terrain infection, hives, deaths
// and blasts. All the helpers are locals that the tick uses through references and pointers, so
// they have to stay alive until tick_with_random has returned.
sat::SpecializedActorTaskProductionPass tick_live_actors(const LiveActorWorld& world, std::uint32_t frame_step_us,
                                                         std::uint32_t tick) {
  infection_listeners::LevelInfectionWriter writer(world.cache, world.fx);
  // An optional outside the block, because the inputs below take its address; a variable inside
  // the block would be gone by the time of the tick. It stays empty without a hive word, and the
  // actors then get a null hive context.
  std::optional<sat::PassHiveContext> hives;
  if (world.hive_word != nullptr) {
    // Without a view detail the hives still get a context, with this view left at its defaults.
    sat::hive::HiveViewDetail view;
    if (world.view) {
      view = {.origin_x = world.view->camera_x,
              .origin_y = world.view->camera_y,
              .origin_z = world.view->camera_z,
              .slope_word = world.view->pitch_factor_q31,
              .half_width = world.view->half_width,
              .depth = world.view->depth};
    }
    hives = sat::PassHiveContext{.context = {world.hive_word, view}, .services = nullptr, .infection_writer = &writer};
  }
  // The frame's and the step's length are the same number here, so one call covers exactly one
  // step. The terrain pointer is null when the cache holds no level.
  const sat::ActorTaskPassInputs inputs{
      .player_world = sat::PassPlayerWorld{},
      .resource_cache = world.cache,
      .world_fx = world.fx,
      .static_damage = world.static_damage,
      .hive_context = hives ? &*hives : nullptr,
      .frame_micros = frame_step_us,
      .step_micros = frame_step_us,
      .tick = tick,
      .quiet = false,
      .birth_row_selector = false,
      .level_abort_under_way = world.level_abort_under_way,
      .live_terrain = world.cache.level_terrain(),
      .radar_cache = &world.cache,
  };
  // The class-0 actors' callback, unless the world's table brings its own;
  // the blasts it runs kill through the frame's death publishers.
  sat::SpecializedActorTaskFamilyTable families =
      world.families != nullptr ? *world.families : sat::shipped_family_table();
  playing_death_publishers::PlayingDeathPublishers deaths({.cache = world.cache,
                                                            .static_damage = world.static_damage,
                                                            .scheduler = world.scheduler,
                                                            .families = families,
                                                            .time = tick});
  // The empty braces are the craft's hit record: without one, the blasts of this tick have no road
  // to the craft's hull. They reach the actors through the scheduler and the store.
  playing_radial_services::ShippedPlayingRadialServices radial(world.scheduler, world.entities, world.fx, {}, &deaths,
                                                               nullptr, &world.cache);
  // The services were built with the publishers, so the link back can be made only now. It must be
  // in place before the tick, since a death in it can set off a blast.
  deaths.set_live_radial(&radial);
  PlayClass0Callback class0(world.cache, radial, world.closing_sounds);
  // The table is a local copy, so setting the callback leaves the shared table as it was. Set on
  // the shared one, it would go on pointing at class0 after this function had returned.
  if (families.class0_callback() == nullptr) families.set_class0_callback(class0);
  sat::SpecializedActorTaskProductionPass pass =
      sat::tick_with_random(world.scheduler, world.entities, inputs, world.notifications, families);
  // Infection written through the writer is not in the pass's own flag, so the two are joined.
  // Without this, terrain changed only by an infection would not be reported.
  pass.terrain_changed = pass.terrain_changed || writer.terrain_changed();
  return pass;
}

// Runs the tick and carries its requests over to the rest of the frame. The closing sounds are
// emptied first because the tick writes them only when a queen's sweep supplies some; left alone,
// the last frame's would be taken for new ones.
void WorldPasses::actor_tick(std::uint32_t frame_step_us, std::uint32_t tick) {
  // Once the world is lost the level abort is under way: the Main Base raises no more notices.
  m_.closing_sounds.reset();
  // Named so that it lives until the method returns. An unnamed temporary would be destroyed at
  // the end of its own statement, before the actors' tick begins.
  const search_grid::SearchPass search_pass(m_.search_grid, store());
  m_.production = tick_live_actors({store(), w_.scheduler, w_.fx, w_.cache, w_.static_damage, w_.notifications,
                                    w_.families, later_.main_base_abort().world_failed(), &m_.hive_word,
                                    m_.view_detail, &m_.closing_sounds},
                                   frame_step_us, tick);
  // The request is raised here and never lowered, so one still waiting from earlier survives a
  // tick that asks for nothing. The terrain flag below works the same way and is cleared by
  // take_terrain_redraw_request.
  if (m_.production->full_frame_sprite_requested || m_.production->class0_full_frame_sprite_requested) {
    m_.full_frame_sprite_request = true;
  }
  if (m_.production->terrain_changed) w_.cache.terrain_changed = true;
  w_.camera.mirror = true;
}

// With no possession there is no body to lose, so the answer is true. Otherwise the body must
// still be in the store with live equal to exactly 1; any other value counts as gone.
bool WorldPasses::possessed_body_live() const {
  if (!w_.scheduler.possession) return true;
  const entity::Entity* body = store().find_entity(w_.scheduler.possession->possessed_entity_id);
  return body != nullptr && body->live == 1;
}

void WorldPasses::lose_player(player_loss::PlayerPresence& presence) { player_loss::lose_player(store(), presence); }

// Pass true only while the scheduler holds a possession, because its body id is read without a
// test. Passing false sets the id to 0, so no old body id is left behind.
void WorldPasses::set_possession_flag(bool possessing) {
  m_.possession.possessed = possessing;
  m_.possession.body_id = possessing ? w_.scheduler.possession->possessed_entity_id : 0;
}

// Asks for the chase camera and the reset request too, although the result does not carry them:
// player_craft and closing_scene_world use them directly once this has returned a value. Dropping
// those two tests would let null pointers through there.
std::optional<craft_surface_frame::SurfaceFrameWorld> WorldPasses::surface_world() {
  if (w_.craft == nullptr || w_.status == nullptr || w_.chase == nullptr || w_.camera_reset_request == nullptr) {
    return std::nullopt;
  }
  return craft_surface_frame::SurfaceFrameWorld{store(),          w_.cache,     w_.fx,      w_.notifications,
                                                w_.static_damage, w_.scheduler, *w_.status, *w_.craft};
}

void WorldPasses::apply_surface_outcome(const craft_surface_frame::SurfaceFrameOutcome& outcome) {
  // A step of 0 means that the surface pass set none, so a sprite already under way keeps its
  // step.
  if (outcome.full_frame_sprite_step != 0) w_.step.full_frame_sprite_step = outcome.full_frame_sprite_step;
  if (outcome.invalidate_terrain_cache) w_.renderer.invalidate_terrain_cache();
}

void WorldPasses::build_key_events(std::uint32_t frame_step_us) {
  // The keys the pad holds steer the craft and fire as the keyboard's would.
  m_.craft_held_keys = m_.input.held_keys;
  if (w_.pad_held_keys != nullptr) m_.craft_held_keys.insert(w_.pad_held_keys->begin(), w_.pad_held_keys->end());
  const key_hold::FrameKeyEvents keys{w_.input.keys, &m_.craft_held_keys, frame_step_us};
  m_.keyboard_fire_on_time_us = keys.on_time_us();
}

// Gathers the world, the inputs and the services for the craft's pass, runs it, and turns its end
// into the frame's answer. Without a craft, status, chase camera or reset request there is nothing
// to run, and that counts as a normal end.
CraftPassEnd WorldPasses::player_craft(std::uint32_t frame_step_us, std::uint32_t tick) {
  std::optional<craft_surface_frame::SurfaceFrameWorld> surface = surface_world();
  if (!surface) return CraftPassEnd::Done;
  player_loss::PossessionCamera possession_camera{.set = m_.possession.possessed, .body_id = m_.possession.body_id};
  // After a release the camera follows the mind ball home.
  if (const auto& focus = m_.craft_services.camera_focus(); focus && !possession_camera.set) {
    possession_camera = {.set = true, .body_id = *focus};
  }
  m_.craft_possession.possessing = m_.possession.possessed;
  // A transfer is under way in two cases: the scheduler still holds a released possession, or the
  // mind ball is in flight. Either one is enough.
  m_.craft_possession.transfer_in_use =
      w_.scheduler.released_possession.has_value() || m_.craft_services.mind_ball().active;
  m_.craft_possession.release_request = m_.input.possession_release_request;
  craft_pass::CraftPassWorld world{.surface = *surface,
                                   .camera = w_.camera,
                                   .possession_camera = possession_camera,
                                   .possession = m_.craft_possession,
                                   .chase = *w_.chase,
                                   .camera_reset_request = *w_.camera_reset_request,
                                   .sound = w_.sound};
  const HeldKeys* held = &m_.craft_held_keys;
  // Binds the services to this frame's locals, among them the surface world on this stack. They
  // have to be bound before the pass runs and unbound after it, or m_, which lives on, would keep
  // pointers to objects that are gone.
  m_.craft_services.bind({.world = &*surface,
                          .keys = {w_.input.keys, held, frame_step_us},
                          .network_play = w_.network != nullptr,
                          .tick = tick,
                          .verbose = w_.verbose,
                          .families = w_.families});
  const craft_pass::CraftPassInputs in{
      .tick = tick,
      .frame_step_us = frame_step_us,
      .held_keys = held,
      .input = {.mouse_x = m_.input_frame.mouse_x, .mouse_y = m_.input_frame.mouse_y},
      .wheel = m_.input_frame.wheel,
      .sensitivity = w_.craft_settings.sensitivity,
      .absolute_mode = w_.craft_settings.absolute_mode,
      .joystick_mode = w_.craft_settings.joystick_mode,
      .self_righting = w_.craft_settings.self_righting,
      .active_camera = w_.active_camera,
      .world_audio_muted = w_.world_audio_muted,
      .trace = w_.vtol_trace,
      .level = w_.step.level,
  };
  const craft_pass::CraftPassOutcome out = craft_pass::run_player_craft_pass(m_.craft, world, in, m_.craft_services);
  m_.input.possession_release_request = m_.craft_possession.release_request;  // taken by the possession's frame
  m_.craft_services.bind({});  // the frame's world ends with the pass
  apply_surface_outcome(out.surface);
  using End = craft_surface_frame::SurfaceFrameOutcome::End;
  // Both failures are passed on to the caller, but their texts differ in reach: the cargo error is
  // printed only when verbose, the trace error in any case.
  switch (out.surface.end) {
    case End::No:
      return CraftPassEnd::Done;
    case End::CargoError:
      if (w_.verbose) fmt::print(stderr, "{}\n", out.surface.error);
      return CraftPassEnd::CargoMassFailure;
    case End::TraceError:
      fmt::print(stderr, "{}\n", out.surface.error);
      return CraftPassEnd::TraceFailure;
  }
  return CraftPassEnd::Done;
}

// Steps the possession ray from the craft's present attitude. It needs the craft, the store and a
// player entity; if one is missing, the ray is not advanced at all this frame, and its lock stays
// as it was.
void WorldPasses::mind_control(std::uint32_t frame_step_us) {
  if (w_.craft != nullptr && w_.entities != nullptr && w_.entities->player_id) {
    if (const entity::Entity* player = w_.entities->find_entity(*w_.entities->player_id)) {
      // The basis comes from the angles in two cases: the craft is steered that way, or its entity
      // has no stored basis. The second test is also what allows the last branch to read
      // body_basis without looking again.
      const hover::HoverBasis basis =
          craft_steering::builds_basis_from_angles(*player) || !player->body_basis
              ? m_.craft_services.retail_body_basis_q31(w_.craft->pitch, w_.craft->roll, player->heading)
              : *player->body_basis;
      const RayFrame ray{.entities = w_.entities,
                         .basis = basis,
                         .possessing = possessing(),
                         .scheduler = &w_.scheduler,
                         .fx = &w_.fx};
      // A body taken over is the one the camera follows from now on; a
      // release asked for before it was taken no longer stands.
      if (advance_ray(m_.weapon, ray, frame_step_us)) m_.input.possession_release_request = false;
    }
  }
}

// Passes on how long the fire key was down in this frame, as build_key_events measured it, and
// whether the mouse button is held. A missing store is no reason to skip the step: the pointer
// goes along as it is, unlike the craft and the inventory, which are dereferenced here.
void WorldPasses::primary_weapon(std::uint32_t frame_step_us) {
  if (w_.craft == nullptr || w_.inventory == nullptr) return;
  constexpr std::uint8_t FIRE_MOUSE_BUTTON = 3;
  run_weapon_step(m_.weapon,
                  {.entities = w_.entities,
                   .fx = &w_.fx,
                   .craft = *w_.craft,
                   .inventory = *w_.inventory,
                   .possessing = possessing(),
                   .dead = w_.player_dead != 0,
                   .hold_off_us = w_.step.hold_off_at_frame_start_us,
                   .keyboard_fire_on_time_us = m_.keyboard_fire_on_time_us,
                   .mouse_button = m_.input.held_buttons.contains(FIRE_MOUSE_BUTTON)},
                  frame_step_us);
}

void WorldPasses::reset_weapon_slot() {
  // The namespace has to be written out: the bare name would find this member function, which
  // takes no arguments, and the call would not compile.
  if (w_.inventory != nullptr) gameplay_frame::reset_weapon_slot(*w_.inventory);
}

// Keeps the world's surface passes going without the craft's own pass, seen from the chase
// camera's eye. It shares m_.craft.surface with player_craft, so the surface state carries on from
// one to the other. The outcome starts at its defaults, and what the passes leave there changes
// neither sprite nor terrain cache.
void WorldPasses::closing_scene_world(std::uint32_t frame_step_us) {
  std::optional<craft_surface_frame::SurfaceFrameWorld> surface = surface_world();
  if (!surface) return;
  craft_surface_frame::SurfaceFrameOutcome outcome;
  craft_surface_frame::run_world_change_passes(m_.craft.surface, *surface, frame_step_us,
                                               craft_pass::eye_position_raw(*w_.chase), m_.craft_services, outcome);
  apply_surface_outcome(outcome);
}

void WorldPasses::free_fly_camera(std::uint32_t frame_step_us) {
  // Moves by the keyboard's held keys alone; the set joined with the pad's keys is kept for the
  // craft.
  gameplay_camera::move_free_fly_camera(w_.camera, m_.input.held_keys, frame_step_us);
}

// Moves the scene's cameras first and then lets the view follow, so that the view takes this
// frame's position and not the last one's. A stop text from the move is returned only after the
// follow, which runs in either case when there is an eye. Without a scene the answer is empty.
std::optional<std::string> WorldPasses::scripted_cameras() {
  if (w_.scene == nullptr) return std::nullopt;
  const std::uint32_t step = w_.values.frame_step_us;
  auto stop = move_scene_cameras(*w_.scene, {*w_.entities, w_.cache, w_.fx, step}, shipped_attract_craft_input());
  if (w_.scene_eye != nullptr)
    follow_scene_camera(w_.scene->camera, w_.cache, w_.camera, *w_.scene_eye, step, w_.active_camera);
  return stop;
}

void WorldPasses::process_pending_births() {
  // No terrain-collision context: the new particles get no water state.
  w_.fx.process_pending_with_birth_context(world_fx::BirthContext::none());
}

bool WorldPasses::release_possessed_body() {
  // The possession's phase word lives with the possession's own subsystem.
  return false;
}

// Takes the events out of the scheduler and leaves its list empty, so an event is handed over
// once. The event's word holds the bits of a float and is reread, not converted: 0x3F80'0000
// becomes 1.0.
std::vector<std::pair<std::uint64_t, float>> WorldPasses::take_terminal_causes() {
  std::vector<std::pair<std::uint64_t, float>> causes;
  for (const auto& event : std::exchange(w_.scheduler.pending_progression_events, {})) {
    causes.emplace_back(event.value, std::bit_cast<float>(event.word));
  }
  return causes;
}

ProductionReportContext WorldPasses::production_context(std::uint32_t tick) const {
  return {.tick = tick,
          .entities = store().entities(),
          .attract_craft_id = entity::attract_craft::attract_craft_id(store())};
}

void WorldPasses::advance_unclaimed_animations(std::uint32_t frame_step_us) {
  store().advance_unclaimed_actor_animations(frame_step_us, m_.claims);
}

// Returns the removed ids to the caller and, in a networked game, adds them to those already
// waiting. Adding and not replacing matters, because ids from an earlier call may not have been
// sent yet.
std::vector<std::uint32_t> WorldPasses::deferred_destroys() {
  std::vector<std::uint32_t> removed = store().cleanup_pending_actor_deferred_destroys();
  // The peers hear of every removal at the networked world's next step.
  if (w_.network != nullptr) m_.network.removed_ids.insert(m_.network.removed_ids.end(), removed.begin(), removed.end());
  return removed;
}

// Builds the hit rules as a chain, each set wrapped around the one before: attached damage,
// actors, craft, type 17, type 47 and, outermost, projectile damage. Only the outermost is given
// to the particle host, so a hit enters there and works inwards. All of them refer to earlier
// locals, so the order of declaration has to stay.
TraversalReports WorldPasses::particle_traversal(std::uint32_t frame_step_us, std::uint32_t tick) {
  playing_hits::ParticleSnapshotBook book(m_.particle_collisions_reported, &m_.particle_snapshots);
  if (w_.craft != nullptr) book.set_craft(craft_pass::craft_target(*w_.craft, w_.default_player_model));
  // Declared ahead of the rules so that it outlives them. Its destructor writes the craft's hull
  // back after the whole traversal, so hits in one frame add up on a single record.
  FrameDamagePaths damage(w_, m_, store(), tick);
  playing_death_publishers::PlayingDeathPublishers& deaths = damage.deaths;
  player_particle_hit::PlayerParticleHitContext& craft_hits = damage.craft_hits;
  playing_radial_services::ShippedPlayingRadialServices& radial_services = damage.radial_services;
  attached_particle_damage::AttachedParticleHitRules families(damage.context());
  // The actors' own routing takes the playing-actor step; the frame's tick is
  // the hit-model stamp of the hits that switch no model.
  shared_actor_impact::PlayingActorHitRules actor_hits(families,
                                                       {.cache = w_.cache,
                                                        .store = store(),
                                                        .fx = w_.fx,
                                                        .scheduler = w_.scheduler,
                                                        .player_feedback = &m_.player_feedback,
                                                        .publishers = deaths,
                                                        .static_damage = &w_.static_damage,
                                                        .stamp = tick,
                                                        .notifications = &w_.notifications},
                                                       shared_actor_impact::shipped_actor_hit_families(), w_.verbose);
  player_particle_hit::PlayerParticleHitRules craft_rules(actor_hits, store(), craft_hits, w_.verbose);
  // Without a status there is no hull to hurt, so the chain skips the craft's rules and goes on
  // from the actors' rules. The rule sets below do not need to know which of the two they wrap.
  playing_hits::FamilyHitRules& craft_or_actors =
      w_.status != nullptr ? static_cast<playing_hits::FamilyHitRules&>(craft_rules) : actor_hits;
  // The first world's type-17 followers take their own projectile hits.
  intro2_type17::Type17PrimaryHitRules type17_hits(craft_or_actors, {.store = store(),
                                                                     .cache = &w_.cache,
                                                                     .fx = w_.fx,
                                                                     .scheduler = w_.scheduler,
                                                                     .feedback = &m_.player_feedback,
                                                                     .tick = tick,
                                                                     .verbose = w_.verbose});
  // The first world's type-47 gunners take their impact, push and checked damage.
  ordinary_type47::Type47HitRules type47_hits(
      type17_hits, {.store = store(), .fx = w_.fx, .scheduler = w_.scheduler, .tick = tick, .verbose = w_.verbose});
  // People, bases and factories take what the other rules left.
  struct BaseDamage final : projectile_damage::BaseDamageListener {
    // Brings checked damage on a base back to this object's base_damage_taken, with the tick
    // added, which the listener's call does not carry. It points at the passes and is used only
    // within this method.
    WorldPasses& passes;
    std::uint32_t tick;
    BaseDamage(WorldPasses& p, std::uint32_t t) : passes(p), tick(t) {}
    void base_damage_taken(const projectile_damage::CheckedProjectileDamageOutcome& outcome) override {
      passes.base_damage_taken(outcome, tick);
    }
  } base_damage(*this, tick);
  projectile_damage::ProjectileDamageHitRules hit_rules(type47_hits, {.store = store(),
                                                                          .fx = w_.fx,
                                                                          .scheduler = w_.scheduler,
                                                                          .deaths = deaths,
                                                                          .now = tick,
                                                                          .verbose = w_.verbose,
                                                                          .listener = &base_damage});
  // A peer's craft copy follows the flyers' policy, dying, reselection and
  // checked damage; every body's type record, hit prefix, knock-back, damage
  // filter and accepted-hit follow-up are the store's.
  playing_hits::StorePeerBodySteps store_peer_steps(store(), w_.cache);
  intro2_flyers::intro2_flyer_impact::FlyerPeerCraftRules peer_bodies(store(), store_peer_steps, deaths);
  playing_hits::WorldPeerHitRoutes peers(store(), w_.fx, peer_bodies, m_.held_notes, tick);
  world_rules::PlayingWorldRadialRule world_radial({.cache = w_.cache,
                                                    .static_damage = w_.static_damage,
                                                    .fx = w_.fx,
                                                    .store = store(),
                                                    .scheduler = w_.scheduler,
                                                    .services = radial_services,
                                                    .tick = tick,
                                                    .verbose = w_.verbose});
  // What the particles collide with and whom they report to. The kept spheres, like the host's
  // room below, belong to m_ and are lent to the pass, so their storage can serve the next frame
  // too.
  playing_hits::PlayingHitWorld hits{.store = store(),
                                     .book = book,
                                     .held = m_.held_notes,
                                     .families = hit_rules,
                                     .peers = peers,
                                     .world_radial = world_radial,
                                     .tick = tick,
                                     .verbose = w_.verbose,
                                     .kept_spheres = &m_.particle_target_spheres};
  infection_listeners::ParticleInfectionWrites publisher;
  const world_fx::CommonParticleWind wind;
  auto host = playing_hits::make_playing_particle_host(hits, w_.cache, w_.static_damage, publisher, wind,
                                                       &m_.particle_host_room);
  // Writes its report into m_.particle_report. The report has to be turned into text after this
  // call and before the next frame's traversal uses the same record again.
  world_fx::update_with_traversal_host_into(w_.fx, frame_step_us, tick, host, m_.particle_report,
                                            m_.particle_published);
  TraversalReports reports = traversal_reports(m_.particle_report);
  // The snapshot's lists go back to the kept room, for the next frame's.
  book.recycle(host.release_snapshot());
  // True while a hive's death is still pending in m_; this method neither sets nor clears it.
  reports.death_burst = m_.pending_hive_death.has_value();
  return reports;
}

// Lends a damage context to the callback and writes the hull back when the callback has returned.
// The context points into a local here, so the callback must not keep it. Calls must not be nested
// either: both would start from the same hull, and the outer one, ending last, would overwrite the
// inner one's result.
void WorldPasses::with_damage_context(
    std::uint32_t tick, const std::function<void(attached_particle_damage::AttachedParticleDamageContext&)>& use) {
  FrameDamagePaths damage(w_, m_, store(), tick);
  attached_particle_damage::AttachedParticleDamageContext context = damage.context();
  use(context);
}

// A craft whose death was asked for this frame and not yet begun turns into
// its wreck now; its weapon forgets the shot it had scheduled.
PlayerDyingOutcome WorldPasses::begin_player_dying(std::uint32_t tick) {
  // The outcome has three forms: true when the wreck was begun now, false when there was nothing
  // to begin or no status, and a text when the attempt failed.
  if (w_.status == nullptr) return false;
  FrameDamagePaths damage(w_, m_, store(), tick);
  const auto begun = player_hit::begin_player_dying(store(), damage.craft_hit, m_.craft_services.dying_models(w_.cache));
  if (!begun) return begun.error().debug();
  // The weapon is reset only when the dying really begins. A craft that lives on, or a failed
  // attempt, keeps its scheduled shot.
  if (*begun) m_.weapon.weapon.reset();
  return *begun;
}

// Other kinds of sea return an empty report before any damage path is built. Otherwise the sea's
// damage for the length of this step goes through the same paths as the particles', craft
// included, and the hull reaches the status when the method returns.
HarmfulSeaReport WorldPasses::harmful_sea(std::uint32_t tick) {
  namespace sea = qel_game::harmful_sea;
  if (sea::level_sea_kind(w_.cache) != sea::HARMFUL_SEA_KIND) return {};
  FrameDamagePaths damage(w_, m_, store(), tick);
  attached_particle_damage::AttachedParticleDamageContext context = damage.context();
  sea::HarmfulSeaContext in{.cache = w_.cache, .damage = context, .elapsed_micros = w_.values.frame_step_us};
  const sea::HarmfulSeaResult result = sea::apply_harmful_sea(in);
  HarmfulSeaReport report;
  report.damage = result.damaged;
  for (const auto& [id, block] : result.blocked) {
    // The body may have left the store by now, so a blocked entry without an entity is still
    // reported, with type 0.
    const entity::Entity* body = store().find_entity(id);
    report.blocks.push_back({id, body != nullptr ? body->entity_type.value() : 0, sea::debug_text(block)});
  }
  return report;
}

// Binds the surface, static and pair worlds to one set of resolvers and then runs all contacts in
// a single call. Everything bound is a local or belongs to the world, and the resolvers end with
// the method. The hull is loaded and written back by hand here, as no FrameDamagePaths is used.
void WorldPasses::entity_contacts(std::uint32_t, std::uint32_t tick) {
  // The possessed body's id goes to the resolvers when there is one; an empty value means that no
  // body is possessed, which an id of 0 would not say clearly.
  std::optional<std::uint32_t> possessed;
  if (w_.scheduler.possession) possessed = w_.scheduler.possession->possessed_entity_id;
  playing_hits::WorldContactResolvers resolvers(store(), w_.cache, possessed, w_.scheduler.owners);
  playing_death_publishers::PlayingDeathPublishers deaths(frame_playing_death_world(w_, tick));
  flying_surface_contact::SurfaceContactWorld surface_world{store(), w_.cache, w_.fx, deaths, w_.scheduler, tick};
  resolvers.bind_surface_world(&surface_world);
  namespace contact = native_ground_actor::contact;
  contact::NativeContactWorld static_world{.manager = store(),
                                           .cache = w_.cache,
                                           .fx = w_.fx,
                                           .static_damage = w_.static_damage,
                                           .scheduler = w_.scheduler,
                                           .presentation_time = tick,
                                           .families = contact::shipped_static_contact_families()};
  const native_ground_actor::impact::PlayingStaticWorld playing{
      .resource_cache = &w_.cache,
      .static_damage = &w_.static_damage,
      .families = w_.families != nullptr ? w_.families : &sat::shipped_family_table(),
      .playing_marker = 0};
  resolvers.bind_static_world(&static_world, &playing);

  // The actors' pair contacts: those with the craft go through the craft's
  // hull record, whose collision words are its type's mass and profile.
  player_hit::PlayerHullState hull =
      w_.status != nullptr ? craft_pass::hull_of(*w_.status) : player_hit::PlayerHullState{};
  // Works on the local hull above and not on the status. The pair contacts and the crash blasts
  // share this record, so a craft hit by both in one frame loses hull for both.
  player_hit::PlayerHitContext craft_hit{hull, w_.fx, m_.craft_services.hit_screen(), tick, w_.network != nullptr,
                                         level_terrain_of(w_.cache)};
  player_hit::ShippedHoldBodyHits holds(store());
  // The animation time keeps the low 16 bits of the tick, so it starts again at 0 after 65'535:
  // tick 65'537 gives 1.
  player_active_contact::PlayerPairWorld pair_playing{.cache = w_.cache,
                                                      .scheduler = w_.scheduler,
                                                      .fx = w_.fx,
                                                      .hit = craft_hit,
                                                      .dying_models = m_.craft_services.dying_models(w_.cache),
                                                      .holds = holds,
                                                      .animation_time = static_cast<std::uint16_t>(tick),
                                                      .scratch = &m_.active_pair_scratch,
                                                      .deaths = &deaths,
                                                      .feedback = &m_.player_feedback};
  const auto& metadata = store().type_metadata;
  // The table may be too short to hold the craft's type. Mass and profile then keep their
  // defaults, and the profile does so too when the type has no raw block.
  if (player_active_contact::CRAFT_TYPE < metadata.size()) {
    const auto& craft_type = metadata[player_active_contact::CRAFT_TYPE];
    pair_playing.hull_mass = craft_type.mass;
    if (craft_type.raw_block_at_0x18) {
      pair_playing.hull_profile = damage::DamageProfile::from_words(*craft_type.raw_block_at_0x18);
    }
  }
  // A fallen flyer's crash blast reaches the live actors about it, and the
  // craft through the same hull record as its pair contacts; the pairs'
  // hits on the type-31, type-40 and type-56 families go through the same
  // services.
  playing_radial_services::ShippedPlayingRadialServices crash_radial(
      w_.scheduler, store(), w_.fx,
      w_.status != nullptr ? playing_radial_services::PlayerHits{&craft_hit, &m_.craft_services.dying_models(w_.cache),
                                                                 &holds}
                           : playing_radial_services::PlayerHits{},
      &deaths, &m_.player_feedback, &w_.cache);
  // Named for the same reason as the search pass in actor_tick: it has to last while the contacts
  // run. The pair context below points at the same grid.
  const pair_grid::GridPass grid_pass(m_.pair_grid, store(), w_.cache);
  native_actor_capture::NativeCaptorPairContext pair_context{.store = store(),
                                                             .cache = w_.cache,
                                                             .scheduler = w_.scheduler,
                                                             .tick = tick,
                                                             .fx = &w_.fx,
                                                             .deaths = &deaths,
                                                             .feedback = &m_.player_feedback,
                                                             .plain_pairs = true,
                                                             .capture_pairs = true,
                                                             .notifications = &w_.notifications,
                                                             .native_damage = &crash_radial,
                                                             .grid = &m_.pair_grid,
                                                             .recycler = &m_.pair_visits};
  // Without a status the craft's pair world is null, so contacts have no hull record to work on;
  // the actors' own pairs are bound either way.
  resolvers.bind_pair_world(&pair_context, w_.status != nullptr ? &pair_playing : nullptr, &m_.active_pair_reports);
  // The publishers were made before the crash services existed and get them now. Both this and the
  // tumble link below have to be set before run_entity_contacts, during which deaths and crashes
  // ask for blasts.
  deaths.set_live_radial(&crash_radial);
  resolvers.bind_tumble_radial(&crash_radial);
  resolvers.set_verbose(w_.verbose);
  playing_hits::run_entity_contacts(resolvers, store(), w_.cache, w_.verbose);
  // The last step, after all contacts have changed the local hull. A return added above this line
  // would lose the craft's damage for the frame.
  if (w_.status != nullptr) craft_pass::write_hull(hull, *w_.status);
}

// Reading the request clears it: the first call after a change answers true and the next one
// false, until the terrain changes again. A caller that drops the answer loses the redraw.
bool WorldPasses::take_terrain_redraw_request() { return std::exchange(w_.cache.terrain_changed, false); }

// Lets the deferred transfers run, queues the cargo-full sound if a position was given, and then
// turns the store's cargo events into sounds and network messages. The transfers come first, so an
// event they add to the store is still sent in this frame.
void WorldPasses::cargo_transfers(const std::optional<std::array<float, 3>>& cargo_full_position, std::uint32_t tick) {
  const auto context = world_fx::TerrainCollisionContext::from_current_level_cache(w_.cache);
  const auto clock = static_cast<std::int32_t>(tick);
  // Particles born from a transfer are placed against the terrain when there is one, with the tick
  // as their clock; without terrain they are born with no context at all.
  w_.fx.process_deferred_cargo_transfers(context.terrain != nullptr
                                             ? world_fx::BirthContext::over_terrain(*context.terrain, clock)
                                             : world_fx::BirthContext::none());
  if (cargo_full_position) {
    w_.fx.queue_cargo_full_sound({(*cargo_full_position)[0], (*cargo_full_position)[1], (*cargo_full_position)[2]});
  }
  // The cargo events of the frame, in the order they happened.
  for (const entity::CargoEvent& event : std::exchange(store().cargo_events, {})) {
    if (const auto* started = std::get_if<entity::CargoDropStartedEvent>(&event)) {
      const auto& p = started->drop_point;
      // Packs x into bits 0 to 15, y into 16 to 31 and z into 32 to 63: raw values 1, 2 and 3 give
      // 0x0000'0003'0002'0001. The casts to unsigned widths come before the widening. Without them
      // a negative x, say -1, would fill all the upper bits with ones and wipe out y and z.
      const std::uint64_t packed = std::uint64_t{static_cast<std::uint16_t>(fm::raw_from_world(p[0]))} |
                                   std::uint64_t{static_cast<std::uint16_t>(fm::raw_from_world(p[1]))} << 16 |
                                   std::uint64_t{static_cast<std::uint32_t>(fm::raw_from_world(p[2]))} << 32;
      w_.fx.send_network_sound(static_cast<std::uint16_t>(started->word), packed);
      w_.fx.queue_cargo_transfer_sound({p[0], p[1], p[2]});
    } else if (const auto* drop = std::get_if<entity::CargoNetworkDropEvent>(&event)) {
      // The same layout, from words that are already raw. Here z is first widened as a signed
      // number and then made unsigned, so -2 fills the upper half as 0xFFFF'FFFE and keeps its
      // sign for a reader that takes 32 bits.
      const std::uint64_t packed = std::uint64_t{drop->x_raw} |
                                   std::uint64_t{static_cast<std::uint16_t>(drop->height_raw)} << 16 |
                                   std::uint64_t{static_cast<std::uint32_t>(std::int32_t{drop->z_raw})} << 32;
      // The drop is sent ahead of its sound, and both carry the same packed position. The local
      // sound below uses the world position from the event.
      w_.fx.send_network_cargo_drop(drop->player_id, drop->cargo_id, packed);
      w_.fx.send_network_sound(static_cast<std::uint16_t>(drop->word), packed);
      w_.fx.queue_cargo_transfer_sound({drop->drop_point[0], drop->drop_point[1], drop->drop_point[2]});
    }
  }
}

}  // namespace qel_game::gameplay_frame
