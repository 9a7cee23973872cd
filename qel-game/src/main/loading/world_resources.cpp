/*
 * Builds the per-world resources of a level that is already installed in the cache, before its
 * entity store exists. run_world_stages finds the level descriptor, then runs the checks and
 * music, the terrain, and the sky and water in that order. Results go into a WorldResources that
 * outlives the load, so the previous level's textures are destroyed before new ones take their
 * place. The first stage must precede the last, because the bridge binding stored in world.trophy
 * may carry the sky index. A missing descriptor or an unreadable arrival catalogue is returned as
 * an error and a refused binding stops the program, while missing sprites, sky or music let the
 * load go on.
 */
#include "qel_game/main/loading/world_resources.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "qel_core/fatal.hpp"
#include "qel_core/verbose.hpp"
#include "qel_game/main/loading/worker_wait.hpp"
#include "qel_game/main/main_base_abort_bridge.hpp"
#include "qel_game/presentation/world_audio.hpp"
#include "qel_game/presentation/terrain_render/terrain_render.hpp"
#include "qel_game/world_fx/water.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/music/player.hpp"

namespace qel_game::loading {

namespace {

using campaign_transition::arrivals::AuthoredRoute;
using campaign_transition::arrivals::CampaignArrivalCatalog;

// Inclusive upper end of two ranges: the campaign index levels, which start at 12, and the
// catalogue arrivals, which start at 14.
constexpr std::uint32_t LAST_ROUTED_LEVEL = 48;
// An attract demo in a world of this type skips the coin, so the random state does not advance.
constexpr std::uint32_t ATTRACT_STEADY_WORLD_TYPE = 6;
// The coin comes up when this bit of the advanced random state is clear.
constexpr std::uint32_t ATTRACT_COIN_BIT = 1u << 16;
// The water level word below which a level has no sea.
constexpr std::int32_t LOWEST_SEA_WORD = -1048320;

// Carries campaign state into the abort bridge and back. The extra life and trophy counts sit
// beside state_, so reset_world, which resets state_ alone, leaves them to add up over the loads
// of a run.
class ShippedBridge final : public MainBaseBridge {
 public:
  std::optional<BridgeBinding> bind_loaded_world(std::uint64_t generation,
                                                 const qel_formats::levels::LevelDescriptor& descriptor,
                                                 campaign_transition::CampaignProgress& campaign) override {
    namespace mba = main_base_abort;
    // The status words are copied whole in both directions below, so both modules must agree on
    // the number of worlds.
    static_assert(campaign_transition::WORLD_STATUS_WORDS == mba::CAMPAIGN_WORLDS);
    mba::CampaignControlSlot slot{.present = campaign.valid,
                                  .current_world = campaign.current_world,
                                  .words = campaign.world_status,
                                  .extra_lives = extra_lives_,
                                  .trophy_count = trophy_count_};
    const mba::LoadedWorldWords words = mba::loaded_world_words(descriptor);
    // The slot is a working copy: on a refused bind the early return leaves the campaign and both
    // counts as they were.
    const auto bound = state_.bind_loaded_world(generation, words, slot);
    if (!bound) return std::nullopt;
    campaign.world_status = slot.words;
    extra_lives_ = slot.extra_lives;
    trophy_count_ = slot.trophy_count;
    BridgeBinding binding{.trophy_deadline_s = words.trophy_deadline_s,
                          .claimed_campaign_bit = bound->newly_claimed,
                          .state_name = std::string(mba::name(bound->state))};
    if (const auto& acquired = bound->acquisition) {
      // Bit 0 says the trophy was counted and bit 16 that it gave an extra life, so both together
      // make 0x10001. Without an acquisition the binding keeps NO_TIME_TROPHY and zero details.
      binding.trophy_state = static_cast<std::uint32_t>(bound->state);
      binding.trophy_details = (acquired->counted_trophy ? 1u : 0u) | (acquired->awarded_extra_life ? 1u << 16 : 0u);
    }
    return binding;
  }
  void reset_world() override { state_.reset_world(); }
  main_base_abort::MainBaseAbortBridgeState* abort_state() override { return &state_; }

 private:
  main_base_abort::MainBaseAbortBridgeState state_;
  std::uint8_t extra_lives_ = 0;
  std::uint8_t trophy_count_ = 0;
};

// Levels 12 to 48 map to world indices 0 to 36 by subtracting 12. Level 12 counts here although
// arrival_from_catalogue leaves it out.
bool is_campaign_index_level(std::uint32_t level) { return level >= 12 && level <= LAST_ROUTED_LEVEL; }

// Stage 1, steps 2 to 10.
std::expected<Arrival, std::string> level_checks_and_music(const WorldStageInputs& in, WorldResources& world,
                                                           const qel_formats::levels::LevelDescriptor& descriptor) {
  Arrival arrival;
  if (arrival_from_catalogue(in.purpose, in.level)) {
    // The catalogue is read once and kept for later loads. A failed read stores nothing, so the
    // next load that needs it tries again.
    if (!world.arrival_catalog) {
      auto loaded = CampaignArrivalCatalog::load(in.data_folder, in.overlay_option);
      if (!loaded) return std::unexpected(fmt::format("Level {} entry blocked: {}", in.level, loaded.error()));
      world.arrival_catalog = std::move(*loaded);
    }
    arrival = catalogue_arrival(*world.arrival_catalog, in.level);
    if (arrival.kind == 1 && qel_core::verbose()) {
      fmt::print(stderr, "Direct world {} entry: {}\n", in.level,
                 campaign_transition::arrivals::debug_text(world.arrival_catalog->direct_entry(in.level)));
    }
  }
  // Applied after the catalogue lookup because a start without a heading borrows the one found
  // there.
  if (in.start_override) arrival = start_arrival_over(*in.start_override, arrival);
  world.loaded_level = in.level;

  // The restored state is copied first, so that valid and current_world then follow the level
  // being loaded and not the one the state was taken in.
  if (in.restored_campaign != nullptr) world.campaign = *in.restored_campaign;
  world.campaign.valid = is_campaign_index_level(in.level);
  if (world.campaign.valid) world.campaign.current_world = in.level - 12;
  // Cleared for every level, so a level that binds no world does not inherit the last one's trophy
  // or sky index.
  world.trophy = BridgeBinding{};

  if (is_campaign_index_level(in.level)) {
    auto bound = world.bridge->bind_loaded_world(world.world_control_generation, descriptor, world.campaign);
    if (!bound) qel_core::fatal_stop("validated world control slot initializes campaign state");
    world.trophy = *bound;
    if (qel_core::verbose()) {
      fmt::print(stderr, "Time trophy: deadline {}s, state {}{}\n", bound->trophy_deadline_s, bound->state_name,
                 bound->claimed_campaign_bit ? ", newly claimed campaign bit 0x8" : "");
    }
    // Checked before the increment, since wrapping round would hand out generation numbers a
    // second time.
    if (world.world_control_generation == std::numeric_limits<std::uint64_t>::max()) {
      qel_core::fatal_stop("world-control load generation exhausted");
    }
    ++world.world_control_generation;
  }

  world.warp_runtime = {};
  // The warp markers need both terrain cells and object frames; if either is absent the runtime
  // stays empty and the load continues.
  const auto* terrain = last_with(in.cache, &level::LevelState::terrain);
  const auto* objects = last_with(in.cache, &level::LevelState::anim_frames);
  if (terrain != nullptr && objects != nullptr) {
    auto rebuilt = world.warp_runtime.rebuild(in.level, descriptor.campaign_records, terrain->level.terrain->cells,
                                              *objects->level.anim_frames);
    if (!rebuilt) {
      fmt::print(stderr, "Campaign warp markers disabled: {}\n", campaign_transition::debug_text(rebuilt.error()));
      world.warp_runtime = {};
    }
  }

  bool coin = false;
  const std::uint32_t world_type = qel_formats::levels::draw_settings(descriptor).world_style;
  if (std::holds_alternative<LoadingPurpose::AttractDemo>(in.purpose.value) &&
      world_type != ATTRACT_STEADY_WORLD_TYPE) {
    auto& random = in.fx.random;
    // Advances the random state shared through the effects, so a demo's coin also shifts later
    // draws from it. From state 0 the step gives 2531011 (0x269EC3), whose bit 16 is clear, so the
    // coin comes up and music_track returns 8.
    random.state = random.state * 214013u + 2531011u;
    coin = (random.state & ATTRACT_COIN_BIT) == 0;
  }
  if (in.music != nullptr) {
    // A failed switch does not fail the load; the player is stopped so that the previous level's
    // track does not run on.
    if (auto selected = in.music->select_cd_track(music_track(in.level, world_type, coin)); !selected) {
      fmt::print(stderr, "Music track switch error: {}\n", selected.error());
      in.music->stop();
    } else {
      apply_session_music_gate(in.music_volume, in.music_on, *in.music);
    }
  }

  in.renderer.invalidate_terrain_cache();
  // The generation moves only when the table really changes; a table already all zero keeps its
  // number.
  if (std::ranges::any_of(world.mark_table, [](std::uint8_t b) { return b != 0; })) {
    world.mark_table.fill(0);
    ++world.mark_generation;
  }
  // The member is emptied before its textures go, so no stale ids remain if the terrain stage then
  // produces no frames.
  if (auto previous = std::exchange(world.terrain_frames, std::nullopt)) destroy_terrain_frames(in.renderer, *previous);
  return arrival;
}

void terrain_stage(const WorldStageInputs& in, WorldResources& world, LoadingCard& card) {
  const terrain_render::Records records = in.cache.layers();
  auto prepared = wait_for_worker(fmt::format("world {}'s construction worker", in.level), card,
                                  [records] { return terrain_render::prepare_terrain_frames(records); });
  // The worker only prepares; the upload uses the renderer and stays on the calling thread. If
  // preparation gave nothing, terrain_frames remains empty from the first stage.
  if (prepared)
    world.terrain_frames = terrain_render::upload_terrain_frames(std::move(*prepared), records, in.renderer);
  card.stage_redraw(in.level, "'s terrain upload");
  if (qel_core::verbose()) {
    std::fputs(world.terrain_frames ? "Terrain: 120 canonical + 5 infection shapes loaded\n"
                                    : "Terrain: transition sprites unavailable \u2014 diagnostic fallback\n",
               stderr);
  }
}

void sky_and_water_stage(const WorldStageInputs& in, WorldResources& world,
                         const qel_formats::levels::DrawSettings& draw) {
  const terrain_render::Records records = in.cache.layers();
  world.sky.reset();
  // The index from the bridge binding wins. The level's own sky is the fallback, both when there
  // is no index and when building from it gives nothing.
  if (world.trophy.sky_index) world.sky = sky::build_sky_background_for_index(records, *world.trophy.sky_index);
  if (!world.sky) world.sky = sky::build_sky_background(records);
  if (qel_core::verbose()) {
    if (world.sky) {
      fmt::print(stderr, "Sky: master palette colour {} loaded (model {})\n", draw.sky_colour_index, draw.sky_model);
    } else {
      std::fputs("Sky: authored background colour unavailable\n", stderr);
    }
  }
  if (auto previous = std::exchange(world.water_frames, std::nullopt)) {
    for (const std::uint32_t texture : {previous->rgba_texture, previous->index_texture, previous->palette_texture})
      in.renderer.destroy_texture(texture);
  }
  world.water_frames = water::build_water_frames(records, in.renderer);
  // Only messages follow. Missing shoreline frames are reported just for levels whose water word
  // reaches LOWEST_SEA_WORD, as a level below it has no sea to draw.
  if (!qel_core::verbose()) return;
  if (world.water_frames) {
    std::fputs("Water: textured shoreline frames loaded\n", stderr);
  } else if (const auto* terrain = last_with(in.cache, &level::LevelState::terrain);
             terrain != nullptr &&
             static_cast<std::int32_t>(terrain->level.terrain->header_word()) >= LOWEST_SEA_WORD) {
    std::fputs("Water: shoreline sprites unavailable \u2014 flat-color fallback\n", stderr);
  }
}

}  // namespace

std::unique_ptr<MainBaseBridge> shipped_main_base_bridge() { return std::make_unique<ShippedBridge>(); }

// Packs x into bits 0 to 15, y into 16 to 31, z into 32 to 47 and the heading into 48 to 63.
// Position 4D00, FE0C, 3A00 without a heading, laid over DEFAULT_ARRIVAL_WORD, takes heading
// 0x4000 from its top bits and gives the same word; over a kind 0 arrival the heading is 0.
Arrival start_arrival_over(const StartArrival& start, const Arrival& worked_out) {
  const std::uint64_t heading =
      start.heading ? *start.heading : (worked_out.kind == 1 ? worked_out.word >> 48 : std::uint64_t{0});
  return {1, std::uint64_t{start.position[0]} | std::uint64_t{start.position[1]} << 16 |
                 std::uint64_t{start.position[2]} << 32 | heading << 48};
}

// For other purposes the first stage starts from a kind 0 arrival, which a start override can
// still replace.
bool arrival_from_catalogue(const LoadingPurpose& purpose, std::uint32_t level) {
  const bool entering = std::holds_alternative<LoadingPurpose::FreshStart>(purpose.value) ||
                        std::holds_alternative<LoadingPurpose::FirstWorld>(purpose.value);
  return entering && level >= FIRST_CAMPAIGN_LEVEL + 1 && level <= LAST_ROUTED_LEVEL;
}

Arrival catalogue_arrival(const CampaignArrivalCatalog& catalog, std::uint32_t level) {
  if (catalog.entries.empty()) return {};
  const auto entry = catalog.direct_entry(level);
  if (const auto* route = std::get_if<AuthoredRoute>(&entry)) return {1, route->entry.arrival};
  return {1, DEFAULT_ARRIVAL_WORD};
}

// The tests run in priority order, so the coin beats even the opening story. Types 0 and 1 both
// give track 2, types 2 to 5 give 3 to 6, and anything higher gives 7.
std::uint8_t music_track(std::uint32_t level, std::optional<std::uint32_t> world_type, bool attract_coin) {
  if (attract_coin) return 8;
  if (level == OPENING_STORY_LEVEL) return 9;
  const std::uint32_t w = world_type.value_or(1);
  if (w == 0) return 2;
  if (w <= 5) return static_cast<std::uint8_t>(w + 1);
  return 7;
}

// The caller must drop its own copy of the frames, as the ids in it are dead afterwards.
void destroy_terrain_frames(qel_render::Renderer& renderer, const qel_render::terrain_tiles::TerrainFrames& frames) {
  for (const std::uint32_t texture :
       {frames.rgba_texture, frames.index_texture, frames.palette_texture, frames.overlay_texture})
    renderer.destroy_texture(texture);
  // The software renderer's native sprites are textures too; nothing else frees them.
  if (frames.native_sprites) {
    // The texture id is the low half of each word: 0x0000000500000007 frees texture 7.
    for (const std::uint64_t word : *frames.native_sprites)
      renderer.destroy_texture(static_cast<qel_render::TextureId>(word & 0xFFFFFFFFu));
  }
}

std::expected<Arrival, std::string> run_world_stages(const WorldStageInputs& in, WorldResources& world,
                                                     LoadingCard& card) {
  const auto* described = last_with(in.cache, &level::LevelState::level_desc);
  if (described == nullptr) {
    return std::unexpected(
        fmt::format("Level {} load blocked: overlay has no gameplay descriptor (Section 13)", in.level));
  }
  // This reference points into the cached level and is read again for the sky stage, so the level
  // must stay installed until the stages end.
  const auto& descriptor = *described->level.level_desc;
  auto arrival = level_checks_and_music(in, world, descriptor);
  if (!arrival) return arrival;
  card.stage_redraw(in.level, "'s level checks and music");

  // Does its own card redraw, unlike the stages before and after it, whose redraws are made here.
  terrain_stage(in, world, card);

  sky_and_water_stage(in, world, qel_formats::levels::draw_settings(descriptor));
  card.stage_redraw(in.level, "'s sky and water frames");
  return arrival;
}

}  // namespace qel_game::loading
