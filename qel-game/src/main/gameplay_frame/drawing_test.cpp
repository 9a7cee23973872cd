/*
 * Runs draw_gameplay_frame over a small hand-built world and checks the order of its steps, what
 * it leaves in the overlay record and which sounds it plays; the last test calls world_text_lines
 * directly. The doubles for services, mixer and font write marks into the same recording renderer
 * that takes the real draw calls, so steps() can read one sequence from its log. DrawFrame owns
 * the state of a frame and inputs() ties it together by reference and pointer, so the fixture must
 * outlive the inputs. A test alters the fixture or the inputs, draws a frame, then reads the
 * renderer, the mixer log and the overlay.
 */
#include "qel_game/main/gameplay_frame/drawing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "qel_formats/ovl.hpp"
#include "qel_game/actors/entity_manager.hpp"
#include "testkit/doubles/entity_view_detail.hpp"
#include "testkit/menu_test_tree.hpp"
#include "testkit/doubles/gameplay_hud.hpp"
#include "qel_game/data/loader.hpp"
#include "qel_game/world_fx/world_fx.hpp"
#include "qel_render/config.hpp"
#include "testkit/anim_sound_writer.hpp"
#include "testkit/doubles/audio.hpp"
#include "testkit/recording_renderer.hpp"
#include "testkit/synthetic_level.hpp"

namespace qel_game::gameplay_frame::drawing_test {
namespace {

using game_state::MenuShell;
using testkit::RecordingRenderer;

// What the doubles leave in the renderer's log, so that every step of a
// frame shows in one sequence: a colour overlay whose alpha names the step.
enum Mark : int { NameTags = 1, Handoff, NetworkHud, MenuScene, Audio, Click, Text };
// steps() looks names up with at(), which throws for an alpha that is no mark. A new Mark
// therefore needs its entry here, and an overlay drawn with an alpha such as 0.5, cut to 0, would
// end the test with an exception.
const std::map<int, std::string> MARK_NAMES = {{NameTags, "name tags"},
                                               {Handoff, "hand-off"},
                                               {NetworkHud, "network hud"},
                                               {MenuScene, "menu scene"},
                                               {Audio, "audio"},
                                               {Click, "click"},
                                               {Text, "text"}};

// Small whole numbers survive the trip through float exactly, so steps() gets the same Mark back
// when it casts the alpha to int.
void mark(qel_render::Renderer& renderer, Mark m) { renderer.draw_color_overlay(0, 0, 0, static_cast<float>(m)); }

// A radar picture of this many pixels a side tells the radar's sprite apart.
constexpr std::uint32_t RADAR_SIDE = 2;
// The world sound queued for the frame, heard at this volume.
constexpr float WORLD_SOUND_VOLUME = 0.25f;

// The steps of the frame as the renderer saw them, a repeated step once.
std::vector<std::string> steps(const RecordingRenderer& r) {
  std::vector<std::string> out;
  // Only neighbours are merged: audio, audio, radar, audio comes out as audio, radar, audio. A
  // step that comes back later in the frame still shows.
  const auto add = [&](const std::string& step) {
    if (out.empty() || out.back() != step) out.push_back(step);
  };
  for (const auto& call : r.calls) {
    // Only a scene with fog counts as the world. The scene begun for the full-frame picture has
    // none and would otherwise show as a second world step.
    if (const auto* scene = std::get_if<RecordingRenderer::Scene>(&call); scene && scene->fog) add("world");
    if (const auto* o = std::get_if<RecordingRenderer::ColourOverlay>(&call))
      add(MARK_NAMES.at(static_cast<int>(o->alpha)));
    if (std::holds_alternative<RecordingRenderer::SpriteQuad>(call)) add("full-frame");
    // The HUD is known by its depth clear alone. Another pass that clears depth, such as the
    // shipped services' hand-off morph, would also read as "hud" here, so the test of that morph
    // counts the clears itself.
    if (std::holds_alternative<RecordingRenderer::ClearDepth>(call)) add("hud");
    if (const auto* s = std::get_if<RecordingRenderer::Sprite>(&call); s && !s->blend) add("radar");
  }
  // Presents are a counter and not entries of the log, so they go to the end whatever their real
  // place was. They bypass add, so a frame presented twice shows two entries.
  for (std::size_t i = 0; i < r.presents; ++i) out.push_back("present");
  return out;
}

// Stands in for the drawing that the frame hands to its services: each override leaves its mark
// and draws nothing else. None of them presents, so a present counted with this double comes from
// the frame code itself.
class MarkingServices final : public GameplayDrawServices {
 public:
  void draw_name_tags(qel_render::Renderer& renderer, const gameplay_text_submission::TextFonts&,
                      const qel_render::camera::Camera&, const entity::EntityManager&,
                      const network::game::NetworkGame*) override {
    mark(renderer, NameTags);
  }
  void draw_network_hud(qel_render::Renderer& renderer, const gameplay_text_submission::TextFonts&,
                        const resource_cache::ResourceCache&, network::game::NetworkGame*, std::uint32_t,
                        std::uint32_t) override {
    mark(renderer, NetworkHud);
  }
  // This override is given no renderer, unlike the other three, so it marks through the pointer
  // below. The returned record carries the tick as its time, which lets a test check that the
  // frame passed on its own tick and kept the record.
  std::optional<paused_gameplay::HandoffOverlayInput> handoff_overlay(const MenuShell&, std::uint32_t tick) override {
    mark(*renderer, Handoff);
    return paused_gameplay::HandoffOverlayInput{{}, static_cast<std::int32_t>(tick)};
  }
  void draw_menu_scene(qel_render::Renderer& renderer, const MenuShell&,
                       const std::optional<qel_render::CapturedFrame>&, std::uint32_t) override {
    mark(renderer, MenuScene);
  }

  // Must be set before the first frame, since handoff_overlay dereferences it unchecked;
  // DrawFrame's constructor does so.
  qel_render::Renderer* renderer = nullptr;
};

// Marks the world's sound and the typing click (half gain) apart.
class MarkingMixer final : public qel_render::sound::EffectsPlayer {
 public:
  explicit MarkingMixer(qel_render::Renderer& renderer) : renderer_(renderer) {}
  std::optional<qel_render::sound::VoiceHandle> play_resolved(
      const qel_render::sound::ResolvedSoundPlayback& p) override {
    // The mark goes in before the call is forwarded, so the renderer's log gives the sound's place
    // in the frame while the inner mixer's log gives its slot, volume and rate.
    mark(renderer_, Audio);
    return log.play_resolved(p);
  }
  std::optional<qel_render::sound::VoiceHandle> play_one_shot_with_rate_range(std::size_t slot, float volume, float low,
                                                                              float high) override {
    // The exact comparison of floats works because the click is expected to arrive with the
    // constant itself. The queued world sound must keep another volume, 0.25 against the click's
    // 0.5, or it would be marked as a click.
    mark(renderer_, volume == TYPING_CLICK_GAIN ? Click : Audio);
    return log.play_one_shot_with_rate_range(slot, volume, low, high);
  }
  // Loop updates, stops and the master volume leave no mark, so they reach the inner log without
  // adding a step to the frame.
  bool update_resolved_loop(qel_render::sound::VoiceHandle h,
                            const qel_render::sound::ResolvedSoundPlayback& p) override {
    return log.update_resolved_loop(h, p);
  }
  void stop_voice(qel_render::sound::VoiceHandle h) override { log.stop_voice(h); }
  void set_master_volume(float v) override { log.set_master_volume(v); }

  testkit::FakeMixer log;

 private:
  qel_render::Renderer& renderer_;
};

// A font with fixed measures, so that layout needs no font data: 8 units a character and 12 a
// line. It marks each draw and keeps the text, which tests compare with the overlay's notification
// lines.
class MarkingFont final : public gameplay_text_submission::TextFont {
 public:
  float measure_prefix(std::string_view text, std::size_t characters) const override {
    // The length of the text caps the count: "abc" asked for 10 characters measures 24, not 80.
    // Bytes are counted, which equals characters for the ASCII texts used here.
    return 8.0f * static_cast<float>(std::min(text.size(), characters));
  }
  float line_height() const override { return 12.0f; }
  std::optional<gameplay_text_submission::GlyphExtent> glyph_extent(char32_t) const override {
    return gameplay_text_submission::GlyphExtent{0.0f, 10};
  }
  void draw(qel_render::Renderer& renderer, std::string_view text, float, float, bool, std::size_t,
            const qel_render::ui_mapping::UiMapping&, bool) const override {
    mark(renderer, Text);
    // The view is copied into a string, because the text behind it need not live as long as the
    // fixture.
    drawn.emplace_back(text);
  }
  // Mutable because draw is const in the interface, yet has to record what it was given.
  mutable std::vector<std::string> drawn;
};

// Sends the written bytes through the real parser and loader, so the layer has the form that a
// loaded level file would have.
level::LevelState load(const testkit::OvlWriter& writer) {
  auto file = qel_formats::ovl::OvlFile::parse(writer.bytes());
  EXPECT_TRUE(file);
  return loader::load_ovl(std::move(*file), "test").value();
}

// The HUD's 21 pictures, 4 × 4 each.
level::LevelState hud_sprites() {
  testkit::SyntheticLevel s;
  s.sprites = 0;
  // The ids come from the HUD's own list, so a picture added there is supplied here without a
  // change.
  for (std::uint16_t id : gameplay_hud::hud_sprite::ALL) s.flat_sprites.push_back({id, 4, 4, id});
  return load(testkit::OvlWriter().section(3, s.sprites_section()));
}

// Builds a layer that holds nothing but texts. With a system id it serves as one of the global
// string lists; with nullopt it stands for the level's own texts.
level::LevelState strings_layer(std::optional<std::uint32_t> system_id, std::vector<std::string> strings) {
  level::LevelState layer;
  layer.system_id = system_id;
  layer.strings = std::move(strings);
  return layer;
}

// Level 13, a campaign world not yet completed, whose one text types out.
constexpr std::uint32_t LEVEL = 13;
// At tick 3 (60 ms) it shows its first character, and still types.
const std::vector<std::string> LEVEL_TEXTS = {"<0,0,1,50>Typing along"};
// Frames here last 20000 microseconds, so tick 3 is 3 × 20 = 60 ms. The hand-off record's time is
// checked against this value too.
constexpr std::uint32_t TICK = 3;

// The player flies at the middle of the map.
entity::EntityManager store_with_player() {
  entity::EntityManager m;
  auto player = entity::Entity::unresolved_port_entity(1, 5, 46, 46);
  player.position = {128.0f, 2.0f, 128.0f};
  m.append_live_entity(std::move(player));
  m.player_id = 1;
  return m;
}

gameplay_radar::GameplayRadar small_radar() {
  gameplay_radar::GameplayRadar r;
  // The shade table covers the whole 2 × 2 picture, four entries, while the mask and the
  // coordinates cover one quadrant, 1 × 1, and so have a single entry. A change of RADAR_SIDE has
  // to resize those two as well.
  r.tables.width = r.tables.height = RADAR_SIDE;
  r.tables.mask.assign(1, 0xf);  // the quadrant shows no landscape
  r.tables.coordinates.resize(1);
  r.tables.shade.assign(RADAR_SIDE * RADAR_SIDE, 0);
  r.panel_x = r.panel_y = 8;
  // The same 640 by 480 as in the HUD layout, the fonts and the full-frame command, so that all
  // parts of the frame agree on the screen size.
  r.tier_width = 640;
  r.tier_height = 480;
  return r;
}

// Every covered cell of the terrain radar's raster.
gameplay_radar::TerrainRadar terrain_radar() {
  gameplay_radar::TerrainRadar t;
  // Two cells share an entry, so 65536 cells take 32768 entries, and 0x11 sets the low bit in both
  // halves. The raster below has an entry for each cell.
  t.coverage.assign(256 * 256 / 2, 0x11);
  t.raster.assign(256 * 256, 0);
  return t;
}

// The results screen's first line, global text 189.
constexpr std::size_t RESULTS_TEXT = 189;

resource_cache::ResourceCache frame_cache() {
  // One more than the index, so that text 189 exists; the 189 before it stay empty.
  std::vector<std::string> globals(RESULTS_TEXT + 1);
  globals[RESULTS_TEXT] = "<0,0,0,15,30,85>World complete";
  // Global sound 57, the billboard's cue, in the global sound tables.
  testkit::AnimSoundWriter sounds;
  // Fills the slots before the cue with unused entries, so that the one real sample lands exactly
  // at index BILLBOARD_CUE_SOUND.
  for (std::uint64_t slot = 0; slot < BILLBOARD_CUE_SOUND; ++slot) sounds.unused();
  auto globals_layer = strings_layer(2, std::move(globals));
  globals_layer.anim_sound = sounds.sample(testkit::tone(64, 8)).table();
  resource_cache::ResourceCache cache({hud_sprites(), std::move(globals_layer)});
  // The level's texts are appended after the global layers have been given to the constructor, and
  // carry no system id, so they are not taken for a global list.
  cache.append_level(strings_layer(std::nullopt, LEVEL_TEXTS));
  cache.terrain_radar = terrain_radar();
  return cache;
}

// Every point at the logical origin.
gameplay_hud::GameplayHudLayout hud_layout_640() {
  gameplay_hud::GameplayHudLayout l;
  l.logical_width = 640;
  l.logical_height = 480;
  return l;
}

menu_billboard::FullFrameSpriteCommand full_frame_command() {
  menu_billboard::FullFrameSpriteCommand c;
  // Four bytes for each of the 4 × 4 pixels, 64 in all; width and height below must match this
  // size.
  c.rgba.assign(4 * 4 * 4, 0x80);
  c.width = c.height = 4;
  // The id and the step return in the overlay record as the pair 552 and 3, which the first test
  // checks.
  c.sprite_id = 552;
  c.step = 3;
  c.viewport_width = 640;
  c.viewport_height = 480;
  return c;
}

// A playing frame with every overlay: network play, a hand-off shell about
// to close, a full-frame picture, a queued world sound, the radar, the HUD
// and a text.
struct DrawFrame {
  // Members are initialised in the order they are declared, and later ones use earlier ones: ctx
  // takes config and modes, world binds the cache, entities, camera and others, mixer binds the
  // renderer, handoff is built from ctx, and hud_resources reads the cache. Moving a member above
  // what it uses would make it read an object not yet constructed.
  const qel_render::config::GameConfig config;
  const qel_render::config::DisplayModes modes;
  const game_state::MenuCtx ctx{nullptr, config, modes, nullptr};

  resource_cache::ResourceCache cache = frame_cache();
  model_color::ModelMaterialCache materials;
  entity::EntityManager entities = store_with_player();
  world_fx::WorldFx fx;
  qel_render::camera::Camera camera{.position = {100.0f, 20.0f, 60.0f}};
  qel_render::TerrainLightWindow light;
  entity_view_detail::ViewDetailOwnersDouble owners;
  world_entities::NoPlayerCraftHost host;
  model_tree::ModelTreeSubmissionBuffer buffer;
  world_entities::ShieldAuraState aura;
  GameplayWorldDrawInputs world{.aura_input = world_entities::AuraLive{&aura},
                                .resource_cache = cache,
                                .materials = materials,
                                .entities = entities,
                                .camera = camera,
                                .light_window = light,
                                .world_fx = fx,
                                .view_owners = owners,
                                .player = host,
                                .tick = TICK,
                                .frame_us = 20000};

  RecordingRenderer renderer;
  MarkingServices services;
  MarkingMixer mixer{renderer};
  MarkingFont font;
  paused_gameplay::GameplayOverlayFrame overlay;
  chase_camera::ChaseCameraState chase;
  // The second value is the close request. The shell is still drawn in this frame and then
  // dropped, so a second draw of the same fixture would have no hand-off step.
  HandoffShellSlot handoff{MenuShell::new_single_player_menu(ctx, true, game_state::test_tree::engine()), true};
  menu_billboard::FullFrameSpriteCommand full_frame = full_frame_command();
  std::optional<MenuShell> network_shell;
  entity_positional_audio::EntityPositionalAudio voices;
  // Any hull above 0 counts as alive, and only then do the radar and the HUD show.
  PlayerStatusRecord status{.type = {}, .hull = 40000};
  weapon_inventory::WeaponInventory weapons;
  world_complete_results::WorldCompleteResultsRuntime results;
  gameplay_radar::GameplayRadar radar = small_radar();
  gameplay_hud::GameplayHud hud;
  gameplay_hud::GameplayHudLayout hud_layout = hud_layout_640();
  // The result is dereferenced at once, so the cache must already hold the HUD's pictures, which
  // frame_cache puts in through hud_sprites.
  gameplay_hud::GameplayHudResources hud_resources = *gameplay_hud::GameplayHudResources::load(cache.layers());
  gameplay_hud::HudModelPainterDouble painter;
  gameplay_notifications::GameplayNotifications notifications;
  std::int32_t last_click = 0;
  menu_billboard::BillboardAnim billboard;
  campaign_transition::CampaignProgress campaign;
  std::optional<closing_scene::ClosingScene> scene;
  chase_camera::ChaseCameraState scene_camera;
  std::uint8_t full_frame_step = 0;
  PendingWorldExit exit;

  DrawFrame() {
    services.renderer = &renderer;
    // Sound 7 at volume 0.25 appears in the mixer's log as "one-shot 7 volume 0.25" once the frame
    // has played the queue.
    fx.global_sounds.push_back({7, WORLD_SOUND_VOLUME});
  }

  GameplayDrawInputs inputs() { return inputs(services); }
  // Takes the services as an argument so that a test can put the shipped ones in place of the
  // marking double. The network shell and the scene are optional and become pointers here, so a
  // test must set them before this call; setting them afterwards would leave the frame without
  // them.
  GameplayDrawInputs inputs(GameplayDrawServices& with) {
    GameplayDrawInputs in{.renderer = renderer,
                          .world = world,
                          .buffer = buffer,
                          .services = with,
                          .overlay = overlay,
                          .chase = chase,
                          .chase_camera_on = true,
                          .handoff = handoff,
                          .full_frame = &full_frame,
                          .network_overlay_shell = network_shell ? &*network_shell : nullptr,
                          .network_play = true,
                          .mixer = &mixer,
                          .voices = voices,
                          .level_hud = true,
                          .player_present = true,
                          .status = status,
                          .weapons = weapons,
                          .results = results,
                          .radar = &radar,
                          .hud = hud,
                          .hud_layout = &hud_layout,
                          .hud_resources = &hud_resources,
                          .hud_painter = &painter,
                          .fonts = gameplay_text_submission::TextFonts{&font, &font, 640.0f, 480.0f},
                          .notifications = notifications,
                          .last_click_tick = last_click,
                          .billboard = billboard,
                          .level = LEVEL,
                          .campaign = campaign,
                          .full_frame_step = full_frame_step,
                          .world_exit = exit};
    if (scene) {
      in.scene = &*scene;
      in.scene_camera = &scene_camera;
    }
    return in;
  }

  // The world drawing reports the models and fog planes this small world lacks.
  static GameplayDrawResult run(GameplayDrawInputs in) {
    // Keeps the expected reports out of the test output. The capture has to be closed by
    // GetCapturedStderr after the draw, because gtest aborts when a second capture starts while
    // one is open, and several tests draw in a loop.
    testing::internal::CaptureStderr();
    auto result = draw_gameplay_frame(in);
    testing::internal::GetCapturedStderr();
    return result;
  }
  GameplayDrawResult draw() { return run(inputs()); }
};

// The fixture as it stands has every overlay switched on except the network shell and the scene,
// so this is the full sequence that the other tests shorten or extend.
TEST(GameplayDrawing, StepsRunInOrderAndTheFrameIsPresented) {
  DrawFrame f;
  const auto result = f.draw();

  EXPECT_EQ(steps(f.renderer), (std::vector<std::string>{"world", "name tags", "hand-off", "full-frame", "audio",
                                                         "radar", "hud", "click", "text", "network hud", "present"}));
  EXPECT_FALSE(result.captured);
  EXPECT_EQ(f.renderer.captures, 0u);
  // The picture over the hand-off starts a scene of its own.
  const auto& calls = f.renderer.calls;
  const auto quad = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
    return std::holds_alternative<RecordingRenderer::SpriteQuad>(c);
  });
  // An ASSERT, because the next check reads the entry before the quad and there is none if the
  // quad comes first.
  ASSERT_NE(quad, calls.begin());
  ASSERT_TRUE(std::holds_alternative<RecordingRenderer::Scene>(*(quad - 1)));
  EXPECT_FALSE(std::get<RecordingRenderer::Scene>(*(quad - 1)).fog);

  // The overlay record holds what was drawn; the hand-off shell asked to close and is gone.
  EXPECT_EQ(f.overlay.full_frame, (paused_gameplay::FullFramePicture{552, 3}));
  ASSERT_TRUE(f.overlay.handoff);
  EXPECT_EQ(f.overlay.handoff->time, static_cast<std::int32_t>(TICK));
  ASSERT_TRUE(f.overlay.radar);
  EXPECT_EQ(f.overlay.radar->width, RADAR_SIDE);
  EXPECT_TRUE(f.overlay.hud);
  ASSERT_EQ(f.overlay.notification_lines.size(), 1u);
  // One line was recorded and the same line was drawn, once: the overlay record and the font must
  // agree on the typed part of the text.
  EXPECT_EQ(f.font.drawn, (std::vector<std::string>{f.overlay.notification_lines[0].text}));
  EXPECT_FALSE(f.handoff.shell);
  EXPECT_FALSE(f.handoff.close_request);
  EXPECT_TRUE(f.fx.global_sounds.empty());
  // The inner log tells the two sounds apart by slot and volume: the queued world sound at 0.25
  // comes first, then the typing click at 0.5.
  EXPECT_EQ(f.mixer.log.log,
            (std::vector<std::string>{"one-shot 7 volume 0.25 rate 1..1", "one-shot 0 volume 0.5 rate 1..1"}));
}

TEST(GameplayDrawing, TheNetworkOverlayShellSilencesTheWorldAndTakesTheFrame) {
  DrawFrame f;
  f.network_shell = MenuShell::new_network_pause_menu(f.ctx, game_state::test_tree::engine());
  // A leftover line is planted so that the check below proves the frame clears the list even when
  // it draws no texts itself.
  f.overlay.notification_lines.push_back({"last frame's line"});
  const auto result = f.draw();

  // Compared with the full frame, the audio, click, text, network HUD and present are gone, and
  // the menu scene ends the sequence.
  EXPECT_EQ(steps(f.renderer),
            (std::vector<std::string>{"world", "name tags", "hand-off", "full-frame", "radar", "hud", "menu scene"}));
  EXPECT_TRUE(result.captured);
  EXPECT_EQ(f.renderer.captures, 1u);
  // The captured frame is left to draw_menu_scene to show. The marking double presents nothing, so
  // a present here would mean that the frame code had presented as well.
  EXPECT_EQ(f.renderer.presents, 0u);
  EXPECT_TRUE(f.overlay.notification_lines.empty());
  EXPECT_TRUE(f.mixer.log.log.empty());
  EXPECT_EQ(f.fx.global_sounds.size(), 1u) << "the queued world sound waits for a frame that plays it";
}

TEST(GameplayDrawing, RadarAndHudFollowOnlyALivingPlayerInPlay) {
  struct Case {
    const char* what;
    std::int32_t hull;
    bool present;
    std::uint32_t results_phase;
    bool shown;
  };
  // Hull 1 and hull 0 sit on both sides of the limit. Each hidden row breaks just one condition,
  // the hull, the player's presence or the phase, so a failure names the check that was lost.
  const Case cases[] = {
      {"hull 1", 1, true, 3, true},           {"hull 0", 0, true, 3, false},
      {"hull below 0", -5, true, 3, false},   {"no player", 40000, false, 3, false},
      {"before play", 40000, true, 2, false},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, because drawing uses state up: the queued sound is played and
    // the hand-off shell closes, so a reused one would lack steps.
    DrawFrame f;
    f.status.hull = c.hull;
    f.results.phase = c.results_phase;
    auto in = f.inputs();
    in.player_present = c.present;
    DrawFrame::run(in);
    std::vector<std::string> expected = {"world", "name tags", "hand-off", "full-frame", "audio"};
    if (c.shown) expected.insert(expected.end(), {"radar", "hud"});
    expected.insert(expected.end(), {"click", "text", "network hud", "present"});
    EXPECT_EQ(steps(f.renderer), expected) << c.what;
    EXPECT_EQ(f.overlay.radar.has_value(), c.shown) << c.what;
    EXPECT_EQ(f.overlay.hud.has_value(), c.shown) << c.what;
    EXPECT_EQ(f.overlay.notification_lines.size(), 1u) << c.what << ": the texts still show";
  }
}

TEST(GameplayDrawing, WithoutFontsNoTextIsHeardOrDrawn) {
  DrawFrame f;
  auto in = f.inputs();
  in.fonts.reset();
  DrawFrame::run(in);
  // Name tags and the network HUD vanish along with the click and the text, since both services
  // need the fonts passed to them. The world sound still plays, because it does not depend on
  // text.
  EXPECT_EQ(steps(f.renderer),
            (std::vector<std::string>{"world", "hand-off", "full-frame", "audio", "radar", "hud", "present"}));
  EXPECT_TRUE(f.overlay.notification_lines.empty());
  EXPECT_EQ(f.mixer.log.log, (std::vector<std::string>{"one-shot 7 volume 0.25 rate 1..1"}));
}

// The shipped services hand the hand-off shell's morph record to the
// overlay, which draws it in a scene of its own (a depth clear before the
// full-frame picture) only while the morph is shown; the overlay frame keeps
// the record either way for the paused redraw.
TEST(GameplayDrawing, TheShippedServicesDrawTheHandOffShellsMorph) {
  // Stops at the first full-frame quad. The HUD clears depth too, but later in the frame, so its
  // clear is not counted and whatever is left belongs to the hand-off.
  const auto clears_before_full_frame = [](const RecordingRenderer& r) {
    std::size_t clears = 0;
    for (const auto& call : r.calls) {
      if (std::holds_alternative<RecordingRenderer::SpriteQuad>(call)) break;
      if (std::holds_alternative<RecordingRenderer::ClearDepth>(call)) ++clears;
    }
    return clears;
  };
  // The strength of 80 is only a recognisable value: finding it again in the overlay proves that
  // the shell's own record was passed on, shown or hidden.
  const game_state::OrvanHandoff morph{.shown = 1, .strength = 80, .morph = {1, 2, 3, 4, 5}, .height = -64, .distance = 3000};
  for (const bool shown : {false, true}) {
    SCOPED_TRACE(shown ? "shown" : "hidden");
    DrawFrame f;
    f.handoff.shell->handoff = morph;
    f.handoff.shell->handoff.shown = shown ? 1 : 0;
    DrawFrame::run(f.inputs(shipped_gameplay_draw_services()));
    EXPECT_EQ(clears_before_full_frame(f.renderer), shown ? 1u : 0u);
    ASSERT_TRUE(f.overlay.handoff);
    EXPECT_EQ(f.overlay.handoff->handoff.strength, 80);
    EXPECT_EQ(f.overlay.handoff->handoff.shown, shown ? 1 : 0);
    EXPECT_EQ(f.overlay.handoff->time, static_cast<std::int32_t>(TICK));
    EXPECT_FALSE(f.handoff.shell) << "the shell still closes on its request";
  }
}

// Without menu resources of the run the services present the frame they captured.
TEST(GameplayDrawing, TheShippedServicesPresentTheCapturedFrameUnderTheNetworkShell) {
  DrawFrame f;
  f.network_shell.emplace(MenuShell::new_network_pause_menu(f.ctx, game_state::test_tree::engine()));
  const GameplayDrawResult result = DrawFrame::run(f.inputs(shipped_gameplay_draw_services()));
  EXPECT_TRUE(result.captured);
  // The same frame with the marking double has no present, so this one comes from the shipped
  // services.
  EXPECT_EQ(f.renderer.presents, 1u);
}

// The HUD's trophy clock reads the world-control slot: only a running,
// unstopped countdown shows, with its minutes and seconds.
TEST(GameplayDrawing, TheHudClockShowsTheWorldControlSlotsRunningCountdown) {
  using main_base_abort::TimeTrophyState;
  struct Case {
    const char* what;
    std::optional<TimeTrophyState> state;
    std::uint32_t remaining_ms;
    std::uint32_t hold;
    std::optional<std::string> clock;
  };
  // Whole seconds are cut, not rounded: 65432 ms is 65 s and gives 1:05, and 9500 ms is 9 s and
  // gives 0:09, with the seconds padded to two digits. A hold of 1 hides the clock although the
  // state is still Active and time is left.
  const Case cases[] = {
      {"no world control", std::nullopt, 65432, 0, std::nullopt},
      {"running", TimeTrophyState::Active, 65432, 0, "1:05"},
      {"running, under ten seconds", TimeTrophyState::Active, 9500, 0, "0:09"},
      {"stopped", TimeTrophyState::Active, 65432, 1, std::nullopt},
      {"expired", TimeTrophyState::Expired, 0, 0, std::nullopt},
      {"aborted", TimeTrophyState::ResultsActive, 65432, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DrawFrame f;
    main_base_abort::MainBaseAbortControllerStorage slot;
    slot.time_trophy = c.state;
    slot.deadline_remaining_ms = c.remaining_ms;
    slot.deadline_hold = c.hold;
    GameplayDrawInputs in = f.inputs();
    in.world_control = &slot;
    DrawFrame::run(in);
    ASSERT_TRUE(f.overlay.hud);
    // Comparing presence first, with an ASSERT, makes the read of the clock's text below valid
    // whenever the case expects one.
    ASSERT_EQ(f.overlay.hud->trophy_clock.has_value(), c.clock.has_value());
    if (c.clock) {
      EXPECT_EQ(f.overlay.hud->trophy_clock->text, *c.clock);
    }
  }
}

TEST(GameplayDrawing, TheViewComesFromTheSceneOrTheChaseCamera) {
  struct Case {
    const char* what;
    bool scene;
    bool scene_camera_placed;
    bool chase_on;
    bool free_fly;
    std::uint8_t status;
    bool free_camera;
  };
  constexpr std::uint8_t VALID = chase_camera::viewport_status::VALID;
  constexpr std::uint8_t NONE = chase_camera::viewport_status::NOT_INITIALISED;
  // The last row shows that a scene takes the view over even before its camera is placed: the
  // chase camera is on and initialised, yet the status stays NONE. The third row shows that free
  // flight does not count as a free camera while a scene runs.
  const Case cases[] = {
      {"chase camera", false, false, true, false, VALID, false},
      {"no camera", false, false, false, true, NONE, true},
      {"scene camera", true, true, false, true, VALID, false},
      {"scene camera not placed yet", true, false, true, false, NONE, false},
  };
  for (const auto& c : cases) {
    DrawFrame f;
    // Initialised in every case, so a missing viewport can only come from the switches of the case
    // or from the scene's camera.
    f.chase.initialised = true;
    f.scene_camera.initialised = c.scene_camera_placed;
    if (c.scene) f.scene = closing_scene::ClosingScene{};
    auto in = f.inputs();
    in.chase_camera_on = c.chase_on;
    in.free_fly_camera = c.free_fly;
    DrawFrame::run(in);
    EXPECT_EQ(f.world.native_viewport_status, c.status) << c.what;
    EXPECT_EQ(f.world.free_camera, c.free_camera) << c.what;
    const auto viewports = f.renderer.all<RecordingRenderer::NativeViewport>();
    ASSERT_FALSE(viewports.empty()) << c.what;
    // The first viewport sent to the renderer carries tag 1 when the view is valid and 0
    // otherwise, so the status has to reach the renderer and not just the world inputs.
    EXPECT_EQ(viewports.front().viewport.tag, c.status == VALID ? 1u : 0u) << c.what;
  }
}

TEST(GameplayDrawing, TheResultsScreenFollowsTheTextsOfALongEnoughLevel) {
  struct Case {
    const char* what;
    std::uint32_t phase;
    std::int32_t level_time;
    std::vector<std::string> lines;
  };
  // The level must have run for more than 500 ticks: 501 shows the results line and 500 does not.
  // "T" is the level text's first typed character, and the results line follows it. In the playing
  // phase even 5000 ticks add nothing.
  const Case cases[] = {
      {"results after 501 ticks", world_complete_results::RESULTS_PHASE, 501, {"T", "World complete"}},
      {"too short a level", world_complete_results::RESULTS_PHASE, 500, {"T"}},
      {"still playing", world_complete_results::PLAYING_PHASE, 5000, {"T"}},
  };
  for (const auto& c : cases) {
    DrawFrame f;
    f.results.phase = c.phase;
    f.results.level_time = c.level_time;
    f.draw();
    std::vector<std::string> texts;
    for (const auto& line : f.overlay.notification_lines) texts.push_back(line.text);
    EXPECT_EQ(texts, c.lines) << c.what;
    EXPECT_EQ(f.font.drawn, c.lines) << c.what;
  }
}

TEST(GameplayDrawing, ASceneDrawsTheBillboardWhichCuesItsSoundWhenItComesRound) {
  for (const bool comes_round : {false, true}) {
    DrawFrame f;
    f.scene.emplace();
    // The last step of the animation, 20 ms before its end or just begun.
    f.billboard.step = 8;
    // With 170000 microseconds gathered, this frame's 20000 brings the step to 190000, its end, so
    // the animation goes from step 8 back to 0 and the cue sounds. From 0 it reaches only 20000
    // and stays at step 8.
    f.billboard.accumulated_micros = comes_round ? 170000 : 0;
    f.draw();
    std::vector<std::string> expected = {"world", "name tags", "hand-off", "full-frame", "audio", "radar", "hud"};
    // The scene's texts start at the level's second one, which this level lacks.
    if (comes_round) expected.push_back("audio");
    expected.insert(expected.end(), {"network hud", "present"});
    EXPECT_EQ(steps(f.renderer), expected) << comes_round;
    EXPECT_EQ(f.billboard.step, comes_round ? 0 : 8);
  }
}

// A closing-scene cue text: from `start` ms, kind 1, the end subject.
std::string end_cue(std::int32_t start) {
  return "<" + std::to_string(start) + ",0,0,0,0,0,1," + std::to_string(closing_scene::END_SUBJECT) + ">";
}

TEST(GameplayDrawing, TheClosingScenesEndAsksForItsExitUnlessAnotherIsPending) {
  struct Case {
    const char* what;
    std::int32_t cue_start_ms;
    std::uint32_t pending_kind;
    std::uint32_t exit_kind;
    std::uint8_t full_frame_step;
  };
  // A cue at 0 ms is already due in the first frame, while one at 1000 ms is not. In the second
  // row the pending exit of kind 2 must survive and the full-frame step stay 0: the end of the
  // scene does not replace an exit already asked for.
  const Case cases[] = {
      {"scene ended, no exit pending", 0, NO_WORLD_EXIT, CLOSING_SCENE_EXIT, FIRST_FULL_FRAME_STEP},
      {"scene ended, another exit pending", 0, 2, 2, 0},
      {"scene still running", 1000, NO_WORLD_EXIT, NO_WORLD_EXIT, 0},
  };
  for (const auto& c : cases) {
    DrawFrame f;
    const std::vector<std::string> texts = {"title", end_cue(c.cue_start_ms)};
    f.scene = closing_scene::ClosingScene::create(texts, {});
    f.exit.kind = c.pending_kind;
    f.draw();
    EXPECT_EQ(f.exit.kind, c.exit_kind) << c.what;
    // Only kind is planted by the test, so words[0] still holds NO_WORLD_EXIT when the scene did
    // not write the exit, even in the row where another kind is pending.
    EXPECT_EQ(f.exit.words[0], c.exit_kind == CLOSING_SCENE_EXIT ? CLOSING_SCENE_EXIT : NO_WORLD_EXIT) << c.what;
    EXPECT_EQ(f.full_frame_step, c.full_frame_step) << c.what;
  }
}

// --- the texts over the world ---------------------------------------------------

// Global strings 0 to 99 in system list 2 and 100 to 129 in list 3, each
// "g<number>" but where a case puts its own; the level's texts "l0" to "l3".
resource_cache::ResourceCache text_cache(const std::map<std::size_t, std::string>& globals,
                                         std::vector<std::string> level = {"l0", "l1", "l2", "l3"}) {
  std::vector<std::string> all(130);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = globals.contains(i) ? globals.at(i) : "g" + std::to_string(i);
  // The split after string 99 makes a run that starts at 119 lie wholly in the second list, at its
  // index 19, so the lookup has to count through the lists as one.
  resource_cache::ResourceCache cache(
      {strings_layer(2, {all.begin(), all.begin() + 100}), strings_layer(3, {all.begin() + 100, all.end()})});
  cache.append_level(strings_layer(std::nullopt, std::move(level)));
  return cache;
}

// The four sources are the global strings for an attract demo, the level's texts from the second
// for a closing scene, all the level's texts for a campaign world not completed, and nothing
// otherwise. A text that starts with a hash ends the run; an empty one does not and stays as a
// line.
TEST(WorldTextLines, FourChoices) {
  using Lines = std::vector<std::string>;
  closing_scene::ClosingScene closing;
  closing_scene::ClosingScene attract;
  // The attract camera is what tells the demo from a closing scene; the two scenes are otherwise
  // the same default objects.
  attract.attract_camera.emplace();
  campaign_transition::CampaignProgress campaign;
  // The index is the level less 12, so level 13 is entry 1 and level 48 is entry 36. The campaign
  // runs from 12 to 48, and the cases try 11 and 49 just outside it.
  campaign.world_status[1] = campaign_transition::CampaignProgress::WORLD_COMPLETED;  // level 13
  // A status that is set but is not the completed one, so a test for any non-zero value would
  // wrongly hide level 48's texts.
  campaign.world_status[36] = 0x2;                                                    // level 48, not completed

  struct Case {
    const char* what;
    const closing_scene::ClosingScene* scene;
    std::optional<std::uint32_t> level;
    std::map<std::size_t, std::string> globals;
    Lines level_texts;
    Lines lines;
  };
  const Lines four = {"l0", "l1", "l2", "l3"};
  // Strings 119 to 129 make eleven lines when no hash stops them. The closing scene skips "t",
  // keeps "a" and the empty text, and stops at the hash before "b"; its level, 49, lies past the
  // campaign, which does not matter while a scene runs.
  const Case cases[] = {
      {"attract demo: global strings from 119",
       &attract,
       13,
       {{122, ""}, {123, "#end"}},
       four,
       {"g119", "g120", "g121", ""}},
      {"attract demo across the lists",
       &attract,
       std::nullopt,
       {{119, "a"}, {125, "# stop"}},
       four,
       {"a", "g120", "g121", "g122", "g123", "g124"}},
      {"attract demo with a hash at 119", &attract, 13, {{119, "#"}}, four, {}},
      {"attract demo to the end of the strings",
       &attract,
       13,
       {},
       four,
       {"g119", "g120", "g121", "g122", "g123", "g124", "g125", "g126", "g127", "g128", "g129"}},
      {"closing scene: the level's texts from the second", &closing, 49, {}, {"t", "a", "", "#", "b"}, {"a", ""}},
      {"campaign world", nullptr, 12, {}, {"a", "b", "#c", "d"}, {"a", "b"}},
      {"last campaign world", nullptr, 48, {}, four, four},
      {"completed world", nullptr, 13, {}, four, {}},
      {"past the campaign", nullptr, 49, {}, four, {}},
      {"before the campaign", nullptr, 11, {}, four, {}},
      {"no level", nullptr, std::nullopt, {}, four, {}},
  };
  for (const auto& c : cases) {
    const auto cache = text_cache(c.globals, c.level_texts);
    EXPECT_EQ(world_text_lines(cache, c.scene, c.level, campaign), c.lines) << c.what;
  }
  // Without a level layer a scene has no lines.
  const resource_cache::ResourceCache empty({});
  EXPECT_TRUE(world_text_lines(empty, &closing, 49, campaign).empty());
}

}  // namespace
}  // namespace qel_game::gameplay_frame::drawing_test
