/*
 * Moves the cached HUD and radar of a paused frame onto a new display layout, and draws the frozen
 * world with its overlay again on demand. A relayout first builds moved copies and only later
 * swaps them in, so a refused change leaves the cached overlay as it was. A redraw sets the forks
 * of the frozen world back, runs the world pass on them and then draws the overlay parts that are
 * present. The forks live in a mutable member, so two redraws of one scene must not overlap
 * although `redraw` is const.
 */
#include "qel_game/presentation/paused_gameplay.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <new>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/scheduler/view_detail_owners.hpp"

namespace qel_game::paused_gameplay {

namespace {

namespace fm = qel_formats::fixed_math;
using gameplay_hud::HudPoint;
using qel_render::ClipRect;
using Error = GameplayOverlayRelayoutError;
using Role = GameplayHudSpriteRole;

const char* role_name(Role role) {
  switch (role) {
    case Role::OuterFrame:
      return "OuterFrame";
    case Role::FuelFlash:
      return "FuelFlash";
    case Role::FuelFill:
      return "FuelFill";
    case Role::HullFlash:
      return "HullFlash";
    case Role::HullTrail:
      return "HullTrail";
    case Role::HullFill:
      return "HullFill";
    case Role::AmmoHundreds:
      return "AmmoHundreds";
    case Role::AmmoTens:
      return "AmmoTens";
    case Role::AmmoOnes:
      return "AmmoOnes";
    case Role::StatusLeft:
      return "StatusLeft";
    case Role::StatusRight:
      return "StatusRight";
    case Role::InnerFrame:
      return "InnerFrame";
    case Role::CenterShade:
      return "CenterShade";
    case Role::FinalFrame:
      return "FinalFrame";
  }
  // Reached only by a value that no case names. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point here when a role is added.
  return "OuterFrame";
}

const char* kind_name(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::FrameLayoutMismatch:
      return "FrameLayoutMismatch";
    case Error::Kind::IntrinsicGeometryChanged:
      return "IntrinsicGeometryChanged";
    case Error::Kind::ClipShape:
      return "ClipShape";
    case Error::Kind::InvalidLayout:
      return "InvalidLayout";
    case Error::Kind::GlobeGeometryChanged:
      return "GlobeGeometryChanged";
  }
  return "InvalidLayout";
}

// Both go through the fixed-math helpers because overflow of plain signed + and - is undefined.
// Together they carry a point between layouts: with origins 10 (resident) and 25 (staged) the
// difference is 15, and a point at 12 lands on 27.
HudPoint moved(HudPoint p, HudPoint by) { return {fm::wrap_add(p.x, by.x), fm::wrap_add(p.y, by.y)}; }
HudPoint difference(HudPoint a, HudPoint b) { return {fm::wrap_sub(a.x, b.x), fm::wrap_sub(a.y, b.y)}; }

// Takes 64-bit values so that callers can add 32-bit numbers without overflow before the clamp.
// `low` must not exceed `high`, as `std::clamp` requires; the callers pass 0 and a staged extent
// already checked to be positive.
std::int32_t clamp32(std::int64_t v, std::int64_t low, std::int64_t high) {
  return static_cast<std::int32_t>(std::clamp(v, low, high));
}

// A clip placed anew on the staged logical screen, by the rule the HUD's
// frame builder places a clip of that shape with: the gauges' fills show the
// rows below a level, the status shutters the columns outside their closing
// edges. Shapes the builder never clips cannot be placed.
std::optional<ClipRect> placed_clip(Role role, const ClipRect& clip, HudPoint delta, std::int32_t width,
                                    std::int32_t height) {
  switch (role) {
    case Role::FuelFill:
    case Role::HullTrail:
    case Role::HullFill: {
      // Only the clip's top edge survives the move; its width and height are taken from the staged
      // screen. With clip.y 400, a delta of 120 and a height of 720, top is 520 and 200 rows stay
      // visible. A top clamped to the full height leaves an empty clip.
      const std::int32_t top = clamp32(std::int64_t{clip.y} + delta.y, 0, height);
      return ClipRect{0, top, width, height - top};
    }
    case Role::StatusLeft:
      // The moving edge is the clip's right one, x + width. A clip from 0 with width 300, moved by
      // 40 on a screen 800 wide, becomes columns 0 to 339.
      return ClipRect{0, 0, clamp32(std::int64_t{clip.x} + clip.width + delta.x, 0, width), height};
    case Role::StatusRight: {
      // Here the left edge moves, and the clip then runs to the staged screen's right border.
      const std::int32_t left = clamp32(std::int64_t{clip.x} + delta.x, 0, width);
      return ClipRect{left, 0, width - left, height};
    }
    default:
      // The caller turns this into a ClipShape error naming the role, so a new clipped role needs
      // its own case above before its frames can be relaid.
      return std::nullopt;
  }
}

std::expected<std::optional<GameplayHudFrame>, Error> relaid_hud(const std::optional<GameplayHudFrame>& cached,
                                                                 const GameplayHudLayout& resident,
                                                                 const GameplayHudLayout& staged) {
  // Having no cached HUD is a success that holds an empty optional, not an error.
  if (!cached) return std::nullopt;
  const auto fail = [](Error::Kind kind, Role shape = Role::OuterFrame) {
    return std::unexpected(Error{Error::Part::Hud, kind, shape});
  };
  // The frame's size is unsigned and the layout's signed. `std::cmp_not_equal` compares the true
  // values, so a layout width of -1 does not match 4294967295.
  if (std::cmp_not_equal(cached->logical_width, resident.logical_width) ||
      std::cmp_not_equal(cached->logical_height, resident.logical_height))
    return fail(Error::Kind::FrameLayoutMismatch);
  // Everything below is a plain shift by one delta, which is right only if all points relative to
  // the origin are unchanged. The positive size is needed by the clamps in `placed_clip` and by
  // the unsigned casts at the end; a bad size is reported under the same error kind.
  if (hud_intrinsic_geometry(resident) != hud_intrinsic_geometry(staged) || staged.logical_width <= 0 ||
      staged.logical_height <= 0)
    return fail(Error::Kind::IntrinsicGeometryChanged);

  // Work on a copy: a clip that cannot be placed may still end the loop below halfway.
  GameplayHudFrame frame = *cached;
  const HudPoint delta = difference(staged.origin, resident.origin);
  for (auto& sprite : frame.sprites) {
    if (sprite.clip) {
      // Clips reach to the screen's borders, so they are rebuilt for the staged size rather than
      // shifted like the positions.
      sprite.clip = placed_clip(sprite.role, *sprite.clip, delta, staged.logical_width, staged.logical_height);
      if (!sprite.clip) return fail(Error::Kind::ClipShape, sprite.role);
    }
    sprite.position = moved(sprite.position, delta);
  }
  for (auto& weapon : frame.weapons) {
    weapon.model_position = moved(weapon.model_position, delta);
    weapon.sprite_position = moved(weapon.sprite_position, delta);
  }
  for (auto& cargo : frame.cargo) {
    cargo.slot_position = moved(cargo.slot_position, delta);
    cargo.model_position = moved(cargo.model_position, delta);
  }
  // The clock stands at its own screen places, not relative to the HUD.
  if (frame.trophy_clock) {
    auto& clock = *frame.trophy_clock;
    // Model and text each have their own delta, since a new layout may move them by different
    // amounts.
    clock.model_position = moved(clock.model_position, difference(staged.clock_model, resident.clock_model));
    clock.text_position = moved(clock.text_position, difference(staged.clock_text, resident.clock_text));
  }
  // The copy now carries the staged size, so it passes the frame check of a later relayout that
  // has this layout as its resident one.
  frame.logical_width = static_cast<std::uint32_t>(staged.logical_width);
  frame.logical_height = static_cast<std::uint32_t>(staged.logical_height);
  return frame;
}

std::expected<std::optional<GameplayRadarFrame>, Error> relaid_radar(const std::optional<GameplayRadarFrame>& cached,
                                                                     const GameplayRadarLayout& resident,
                                                                     const GameplayRadarLayout& staged) {
  if (!cached) return std::nullopt;
  const auto fail = [](Error::Kind kind) { return std::unexpected(Error{Error::Part::Radar, kind}); };
  // The staged layout is judged before the cached frame, so a degenerate layout is reported as
  // such even when the frame does not match either. A map extent of 1 is refused like 0.
  if (staged.raster_width == 0 || staged.raster_height == 0 || staged.tier_width == 0 || staged.tier_height == 0 ||
      staged.map_width <= 1 || staged.map_height <= 1)
    return fail(Error::Kind::InvalidLayout);
  // The cached picture is reused, not rendered again, so its raster size has to stay the same.
  if (staged.raster_width != resident.raster_width || staged.raster_height != resident.raster_height)
    return fail(Error::Kind::GlobeGeometryChanged);
  if (cached->panel_x != resident.panel_x || cached->panel_y != resident.panel_y ||
      cached->tier_width != resident.tier_width || cached->tier_height != resident.tier_height ||
      cached->width != resident.raster_width || cached->height != resident.raster_height)
    return fail(Error::Kind::FrameLayoutMismatch);
  // Only the panel's place and the tier size change; the rest of the frame is copied as it is.
  GameplayRadarFrame frame = *cached;
  frame.panel_x = staged.panel_x;
  frame.panel_y = staged.panel_y;
  frame.tier_width = staged.tier_width;
  frame.tier_height = staged.tier_height;
  return frame;
}

}  // namespace

std::string GameplayOverlayRelayoutError::to_string() const {
  const char* p = part == Part::Hud ? "Hud" : "Radar";
  // `shape` is printed for ClipShape alone; the other kinds leave it at its default, which says
  // nothing about the failure.
  if (kind == Kind::ClipShape) return fmt::format("{}(ClipShape({}))", p, role_name(shape));
  return fmt::format("{}({})", p, kind_name(kind));
}

// Point i fills slots 2i and 2i + 1, so the 13 points fill the 26 values exactly; a further point
// needs a larger array here and in the header. The origin, the logical size and the clock's places
// are left out because a display change may alter them.
std::array<std::int32_t, 26> hud_intrinsic_geometry(const GameplayHudLayout& l) {
  const HudPoint points[] = {l.outer_frame,   l.final_frame,     l.inner_frame,  l.fuel_gauge,    l.hull_gauge,
                             l.ammo_digits,   l.status_shutters, l.centre_shade, l.weapon_sprite, l.weapon_model,
                             l.carousel_step, l.cargo_row,       l.cargo_pitch};
  std::array<std::int32_t, 26> out{};
  for (std::size_t i = 0; i < std::size(points); ++i) {
    out[2 * i] = points[i].x;
    out[2 * i + 1] = points[i].y;
  }
  return out;
}

std::expected<PreparedGameplayOverlayRelayout, GameplayOverlayRelayoutError> GameplayOverlayFrame::prepare_relayout(
    const GameplayOverlayRelayoutRequest& request) const {
  auto relaid = relaid_hud(hud, request.resident_hud, request.staged_hud);
  if (!relaid) return std::unexpected(relaid.error());
  auto radar_part = relaid_radar(radar, request.resident_radar, request.staged_radar);
  // A radar error also drops the HUD copy made above, so the caller gets both parts or neither.
  if (!radar_part) return std::unexpected(radar_part.error());
  return PreparedGameplayOverlayRelayout{std::move(*relaid), std::move(*radar_part)};
}

// An empty part keeps what is cached. The overlay should not be refilled between preparing and
// publishing, or the older prepared copy would replace the newer frame.
void GameplayOverlayFrame::publish_relayout(PreparedGameplayOverlayRelayout prepared) {
  if (prepared.hud) hud = std::move(prepared.hud);
  if (prepared.radar) radar = std::move(prepared.radar);
}

PausedGameplayScene PausedGameplayScene::freeze(
    const entity::EntityManager& entities, const world_fx::WorldFx& world_fx,
    const frozen_world_presentation::FrozenWorldPresentationSnapshot::Scheduler& scheduler, FrozenGameplayView view) {
  // No fork is made yet; the first redraw does that.
  return PausedGameplayScene(
      frozen_world_presentation::FrozenWorldPresentationSnapshot::capture(entities, world_fx, scheduler),
      std::move(view));
}

namespace {

// Sets the records of a fork back to the frozen records it was copied from.
// Drawing writes two things into the records it draws: the view-detail state
// bits and the muzzle points it stamps; only those are copied back, which is
// what keeps a redraw from copying a whole store. Checked builds hold every
// record to its frozen one, so a drawing that starts writing anything else
// shows up in any test that redraws twice.
void set_back_records(entity::EntityManager& fork, const entity::EntityManager& frozen) {
  // Records are paired by index, so both stores must have the same length; `forks` checks this
  // before calling.
  const std::span<entity::Entity> drawn = fork.entities();
  const std::span<const entity::Entity> kept = frozen.entities();
  for (std::size_t i = 0; i < drawn.size(); ++i) {
    drawn[i].state_flags = kept[i].state_flags;
    drawn[i].drawn_muzzles = kept[i].drawn_muzzles;
  }
#ifndef NDEBUG
  if (!std::ranges::equal(drawn, kept))
    qel_core::fatal_stop("a paused redraw must write no more of an entity than it sets back");
#endif
}

}  // namespace

// The returned reference holds until the next call, which may destroy the forks and build new
// ones. A newly made fork needs no setting back.
frozen_world_presentation::FrozenWorldPresentationSnapshot& PausedGameplayScene::forks() const {
  // A fork whose store was rebuilt or resized by a drawing is not set back
  // field by field but made again.
  if (!forks_ || forks_->entities.entities().size() != world_.entities.entities().size()) {
    // Releasing the old forks first avoids holding two sets at once while `fork` builds the new
    // one.
    forks_.reset();
    return forks_.emplace(world_.fork());
  }
  set_back_records(forks_->entities, world_.entities);
  // The effects are copied whole, unlike the entities. A copy that runs out of memory may be left
  // half written, so the program stops rather than draw it.
  try {
    forks_->world_fx = world_.world_fx;
  } catch (const std::bad_alloc&) {
    qel_core::fatal_stop("world effects fork could not allocate its copy");
  }
  // The scheduler is not set back in place but forked anew from the frozen one for every redraw.
  forks_->scheduler =
      world_.scheduler.fork_for_main_base_abort_transaction(specialized_actor_task_production::shipped_family_table());
  return *forks_;
}

void PausedGameplayScene::redraw(qel_render::Renderer& renderer, const PausedRedrawContext& context) const {
  {
    // The world pass writes into what it draws: it gets forks, set back to
    // the frozen world before every redraw, so nothing of one drawing reaches
    // the frozen world or the next drawing.
    auto& fork = forks();
    specialized_actor_task_production::SchedulerViewDetailOwners owners(fork.scheduler, fork.entities);
    // State of the frozen frame comes from `view_`, written-to state from the fork, and shared
    // drawing resources from `context`. Designated initialisers must keep the order in which the
    // struct declares its fields.
    GameplayWorldDrawInputs in{.default_player_model = view_.default_player_model,
                               .aura_input = world_entities::AuraReplay{view_.aura},
                               .resource_cache = context.resource_cache,
                               .materials = context.materials,
                               .entities = fork.entities,
                               .camera = view_.camera,
                               .light_window = context.light_window,
                               .world_fx = fork.world_fx,
                               .explosions_a = view_.explosions_a,
                               .explosions_b = view_.explosions_b,
                               .view_owners = owners,
                               .player = context.player,
                               .clear_colour = view_.clear_colour,
                               .terrain_frames = context.terrain_frames,
                               .water_frames = context.water_frames,
                               .frozen_particles = &view_.particles,
                               .world_projection = view_.world_projection,
                               .native_viewport = view_.native_viewport,
                               .native_viewport_status = view_.native_viewport_status,
                               .sky_override = view_.sky_override,
                               .tick = view_.tick,
                               .frame_us = view_.frame_us,
                               .free_camera = view_.free_camera};
    draw_gameplay_world(renderer, in, context.buffer);
  }

  const GameplayOverlayFrame& overlay = context.overlay;
  if (overlay.full_frame) {
    // When no command can be made for the sprite and step, the picture is left out and the rest of
    // the overlay is still drawn.
    if (const auto command = menu_billboard::full_frame_sprite_command_for_frame(
            renderer, context.resource_cache, overlay.full_frame->sprite_id, overlay.full_frame->step))
      menu_billboard::draw_prepared_full_frame_sprite_command(renderer, *command);
  }
  if (overlay.radar) gameplay_radar::draw_gameplay_radar(renderer, *overlay.radar);
  // The HUD needs both the caller's drawing resources and a cached frame, while the radar above
  // needs only its frame.
  if (context.hud && overlay.hud) {
    gameplay_hud::draw_gameplay_hud(renderer, context.resource_cache, context.hud->painter, context.hud->resources,
                                    *overlay.hud, context.hud->font);
  }
  if (context.notifications) {
    gameplay_text_submission::draw_gameplay_notifications(
        renderer, context.notifications->fonts, overlay.notification_lines, context.notifications->logical_layout);
  }
  // Having a hand-off input is not enough; the caller must also ask for it.
  if (context.draw_handoff && overlay.handoff) {
    menu_billboard::draw_orvan_handoff_overlay(renderer, context.resource_cache, context.materials,
                                               overlay.handoff->handoff, overlay.handoff->time);
  }
}

std::optional<qel_render::CapturedFrame> PausedGameplayScene::capture_backdrop(
    qel_render::Renderer& renderer, const PausedRedrawContext& context) const {
  // The capture must follow directly, while the target still holds this redraw.
  redraw(renderer, context);
  return renderer.capture_frame(true);
}

}  // namespace qel_game::paused_gameplay
