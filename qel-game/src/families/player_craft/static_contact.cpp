/*
 * Finds the terrain object a body is sunk into most deeply and works out what that contact does to
 * the player's craft. The scan walks a square window of cells around the body, narrows it by
 * distance and then runs the collision program of each object still in reach. Its deepest hit goes
 * to the player's resolver, which plays the cue, takes a pickup, asks the style gate how much
 * handling applies, changes position and velocity, and charges the hull for the velocity lost or
 * gained. Cell coordinates are bytes and positions are 16-bit words, so both wrap round at the
 * edge of the grid.
 */
#include "qel_game/families/player_craft/static_contact.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>

#include "qel_core/fatal.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/player_craft/hull_damage.hpp"
#include "qel_game/input/pad_vibration.hpp"
#include "qel_game/world_fx/static_damage.hpp"
#include "qel_game/world_fx/world_fx.hpp"

namespace qel_game::static_contact {

namespace {

namespace fm = qel_formats::fixed_math;
namespace qm = qel_formats::models;
using Error = StaticContactError;

constexpr std::size_t GRID_CELLS = 256 * 256;
constexpr std::uint32_t PLAYER_CONTROL_STYLE_CLASS = 24;
constexpr std::uint32_t FIRST_PLAYER_CONTROL_STYLE = 0x4CD940;
// Lies 0x1B0 = 432 bytes past the first style, which makes it index 6 for a 72-byte record; it has
// to move along with the record size.
constexpr std::uint32_t SEVENTH_PLAYER_CONTROL_STYLE = 0x4CDAF0;
constexpr std::uint32_t KIND_WITH_DAMAGE_PROGRAM = 9;
// The comparison is strict, so a hull at exactly 38000 is still repaired.
constexpr std::int32_t HULL_REPAIR_CEILING = 38000;
constexpr std::int32_t FUEL_FULL_ABOVE = 190000;

std::int16_t word16(std::int64_t v) { return fm::wrap_cast<std::int16_t>(v); }

std::int32_t saturate_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::int16_t normal_component_q12(double n) {
  const double scaled = std::round(n * 4096.0);
  // std::clamp hands a NaN back unchanged, and casting that to an integer is undefined, so it has
  // to be caught first. Infinities are dealt with by the clamp.
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

// Cuts towards zero, so a hit of depth 0.9 still counts as a contact but pushes the body out by 0.
std::int32_t penetration_from_depth(double depth) {
  if (std::isnan(depth)) return 0;
  return static_cast<std::int32_t>(std::trunc(std::clamp(depth, -2147483648.0, 2147483647.0)));
}

// x is the high byte and z the low one, so the 256 cells of one x lie side by side: (3, 5) is cell
// 773.
std::size_t cell_index(std::uint8_t cx, std::uint8_t cz) { return std::size_t{cx} << 8 | cz; }

// The sum of the four corner heights times 8 is their mean times 32: four corners of 10 give 320.
// Byte 0 of a cell is a signed height, and the byte casts make the neighbour of cell 255 cell 0.
std::int32_t cell_centre_y(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint8_t cx,
                           std::uint8_t cz) {
  const auto nx = static_cast<std::uint8_t>(cx + 1);
  const auto nz = static_cast<std::uint8_t>(cz + 1);
  const auto h = [&](std::uint8_t x, std::uint8_t z) {
    return std::int32_t{static_cast<std::int8_t>(cells[cell_index(x, z)][0])};
  };
  return (h(cx, cz) + h(nx, cz) + h(cx, nz) + h(nx, nz)) * 8;
}

// Whether a cell of row x's n cells from z, wrapping at the grid's edge,
// holds an object. A row's cells lie side by side: they are read as at most
// two runs, before the edge and after it.
bool row_holds_object(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint8_t x, std::uint8_t z,
                      std::int32_t n) {
  // A window can be wider than the grid, and without this limit the runs would read beyond the
  // row.
  const std::int32_t side = std::min<std::int32_t>(n, 256);
  // From z = 250 with n = 10 the first run is the 6 cells 250 to 255 and the second the 4 cells 0
  // to 3.
  const std::int32_t first_run = std::min<std::int32_t>(side, 256 - std::int32_t{z});
  const qel_formats::terrain::TerrainCell* row = cells.data() + cell_index(x, 0);
  std::uint8_t any = 0;
  for (const qel_formats::terrain::TerrainCell* c = row + z; c != row + z + first_run; ++c) any |= (*c)[1];
  for (const qel_formats::terrain::TerrainCell* c = row; c != row + (side - first_run); ++c) any |= (*c)[1];
  return any != 0;
}

// Whether a cell of the n × n window from (x, z), wrapping at the grid's
// edge, holds an object.
bool window_holds_object(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint8_t x, std::uint8_t z,
                         std::int32_t n) {
  for (std::int32_t i = 0; i < std::min<std::int32_t>(n, 256); ++i) {
    if (row_holds_object(cells, static_cast<std::uint8_t>(x + i), z, n)) return true;
  }
  return false;
}

// Byte coordinates keep cell_index below 65536, so this one check at each public entry that takes
// cells covers the unchecked lookups that follow.
void require_whole_grid(std::span<const qel_formats::terrain::TerrainCell> cells) {
  if (cells.size() != GRID_CELLS) qel_core::fatal_stop("a static contact cell lies outside the terrain cells");
}

// The audited Player Control program in one of its seven styles (a resolved
// choice is not asked for here, unlike the checked damage's test).
bool player_control_descriptor(const entity_behavior::BehaviorContextRuntime& context, std::uint32_t& style_address) {
  const auto* program = entity_behavior::audited_behavior_program(PLAYER_CONTROL_STYLE_CLASS);
  if (program == nullptr || context.descriptor.program() == nullptr || !(*context.descriptor.program() == *program)) {
    return false;
  }
  const auto* style = context.active_style.audited();
  if (style == nullptr || style->class_id != PLAYER_CONTROL_STYLE_CLASS) return false;
  const std::uint32_t a = style->frame_address;
  // The lower bound has to be tested first: the subtraction is unsigned and would wrap to a huge
  // offset for an address below the first style.
  if (a < FIRST_PLAYER_CONTROL_STYLE || (a - FIRST_PLAYER_CONTROL_STYLE) % entity_behavior::STYLE_RECORD_BYTES != 0 ||
      (a - FIRST_PLAYER_CONTROL_STYLE) / entity_behavior::STYLE_RECORD_BYTES >= 7) {
    return false;
  }
  style_address = a;
  return true;
}

}  // namespace

std::string StaticContactError::debug() const {
  const auto cell_text = fmt::format("[{}, {}]", cell[0], cell[1]);
  switch (kind) {
    case Kind::StyleCallback:
      return fmt::format("StyleCallback({})", style == StyleBlock::UnauthenticatedStyle
                                                  ? "UnauthenticatedStyle"
                                                  : "MissingDyingControllerRuntime");
    case Kind::UnresolvedContactCue:
      return "UnresolvedContactCue";
    case Kind::InvalidActiveRadius:
      return fmt::format("InvalidActiveRadius {{ active_radius_raw: {} }}", active_radius_raw);
    case Kind::MissingDescriptor:
      return fmt::format("MissingDescriptor {{ cell: {}, attribute: {} }}", cell_text, attribute);
    case Kind::MissingModel:
      return fmt::format("MissingModel {{ cell: {}, model_id: {} }}", cell_text, model_id);
    case Kind::UnsupportedKind:
      return fmt::format("UnsupportedKind {{ cell: {}, kind_index: {} }}", cell_text, kind_index);
    case Kind::CollisionProgram:
      return fmt::format("CollisionProgram {{ cell: {}, model_id: {}, source: {} }}", cell_text, model_id,
                         qm::to_string(source));
  }
  // Each case above returns, so this serves a kind that none of them matches.
  return "StyleCallback";
}

// The factor is in units of 1/2048 and its sign picks the manner of response. Zero or more scales
// the whole velocity: 1792 keeps 7/8, 1536 keeps 3/4 and 0 stops the body. A negative value
// bounces it off the surface with that share of its approach speed: -1024 gives back half, -256 an
// eighth.
std::int16_t static_kind_response(std::uint32_t kind) {
  switch (kind) {
    case 0:
    case 3:
    case 29:
      return -1024;
    case 1:
      return 1792;
    case 6:
    case 30:
      return 0;
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
      return 1536;
    default:
      return -256;
  }
}

namespace {

// The window of cells a scan reads: n × n from (first_x, first_z), for a
// body of radius r at (x, z); none for a radius the scan refuses.
struct ScanWindow {
  // Cells per side; it can pass 256, so a walk that must not meet a cell twice has to limit it.
  std::int32_t n = 0;
  std::uint8_t first_x = 0;
  std::uint8_t first_z = 0;
};

std::optional<ScanWindow> scan_window(std::uint16_t r, std::uint16_t x, std::uint16_t z) {
  // The sum must be positive as a signed 16-bit word: a radius of 32256 gives 32768, which reads
  // as negative and is refused.
  if (static_cast<std::int16_t>(r + 512) <= 0) return std::nullopt;
  const std::int32_t h = std::int32_t{r} + 512;
  // The body's span is widened by 512 on each side, and n is that width in cells, rounded up, plus
  // one because the window starts on a cell's edge. For r = 200 and x = 1000, h is 712, n is 7 and
  // first_x is 1. At x = 100 the shift gives -3, which wraps to cell 253.
  return ScanWindow{.n = (2 * h + 511) >> 8,
                    .first_x = static_cast<std::uint8_t>(fm::floor_shr(std::int32_t{x} - h, 8)),
                    .first_z = static_cast<std::uint8_t>(fm::floor_shr(std::int32_t{z} - h, 8))};
}

}  // namespace

// True says only that the window holds some object, not that one is touched. False means the scan
// would find no contact for the same model and place, since both use the same window.
bool static_objects_near(std::span<const qel_formats::terrain::TerrainCell> cells,
                         const qel_formats::models::ModelEntry& body_model, std::uint16_t x, std::uint16_t z) {
  require_whole_grid(cells);
  const std::optional<ScanWindow> w = scan_window(body_model.collision_radius, x, z);
  // A radius the scan refuses is the scan's to report.
  return !w || window_holds_object(cells, w->first_x, w->first_z, w->n);
}

// Has three results: an error, no contact, or the deepest contact. An error in one cell ends the
// scan at once, even when a contact has already been found in another.
std::expected<std::optional<StaticModelContact>, StaticContactError> scan_deepest_static_contact(
    const StaticContactQuery& q) {
  require_whole_grid(q.cells);
  const std::uint16_t r = q.body_model.collision_radius;
  const std::optional<ScanWindow> window = scan_window(r, q.x, q.z);
  if (!window) return std::unexpected(Error{.kind = Error::Kind::InvalidActiveRadius, .active_radius_raw = r});
  const auto [n, first_x, first_z] = *window;
  // Most frames a body stands clear of every object.
  if (!window_holds_object(q.cells, first_x, first_z, n)) return std::optional<StaticModelContact>{};

  // The objects' variables are built for the first object in reach: most
  // frames the craft meets none.
  std::optional<qm::VariableBanks> object_variables;
  const qm::ModelPairQuery body{q.body_model, q.body_variables, q.models, q.body_basis};

  std::optional<StaticModelContact> best;
  double best_depth = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    const auto cx = static_cast<std::uint8_t>(first_x + i);
    // A row of the window without an object is passed over whole.
    if (!row_holds_object(q.cells, cx, first_z, n)) continue;
    for (std::int32_t j = 0; j < n; ++j) {
      const auto cz = static_cast<std::uint8_t>(first_z + j);
      const auto& cell = q.cells[cell_index(cx, cz)];
      const std::uint8_t object = cell[1];
      if (object == 0) continue;
      const std::array<std::uint8_t, 2> key{cx, cz};
      // Descriptor and model are looked up before the distance is known, so a cell that lacks
      // either fails the scan wherever it lies in the window.
      if (object >= q.objects.size()) {
        return std::unexpected(Error{.kind = Error::Kind::MissingDescriptor, .cell = key, .attribute = object});
      }
      const auto& descriptor = q.objects[object];
      // Bits 3 and 4 of the cell's third byte choose one of four variants: 0x10 gives frame 2. The
      // pickup code reads the same bits.
      const std::uint16_t model_id = descriptor.frames[(cell[2] >> 3) & 3u];
      const qm::ModelEntry* model = q.models.collision_model(model_id);
      if (model == nullptr) {
        return std::unexpected(Error{.kind = Error::Kind::MissingModel, .cell = key, .model_id = model_id});
      }
      if (model->collision_radius == 0) continue;
      const std::int64_t reach = std::int64_t{model->collision_radius} + r;
      // Wrapping to 16 bits gives the short way round the world. A body at x = 65408 is 65281 from
      // the middle of cell 0 by plain subtraction, but -255 once wrapped.
      const std::int64_t dx = word16(std::int32_t{q.x} - (cx * 256 + 127));
      const std::int64_t dy = word16(std::int32_t{q.y} - cell_centre_y(q.cells, cx, cz));
      const std::int64_t dz = word16(std::int32_t{q.z} - (cz * 256 + 127));
      // A cheap box test ahead of the sphere test; both only spare the costlier walk and do not
      // decide a hit.
      if (std::abs(dx) > reach || std::abs(dy) > reach || std::abs(dz) > reach) continue;
      // Three squared 16-bit offsets can reach 3221225472, more than a signed 32-bit value holds,
      // hence the 64-bit operands.
      if (dx * dx + dy * dy + dz * dz > reach * reach) continue;
      if (model->collision_program.empty()) continue;
      // The object stands still at the body's offset; the body sits at the
      // zero of the frame in its own basis.
      const qm::Vec3d object_origin{-static_cast<double>(dx), -static_cast<double>(dy), -static_cast<double>(dz)};
      if (!object_variables) {
        object_variables.emplace();
        object_variables->slots[0] = q.tick;
        object_variables->words[0] = q.tick;
      }
      const auto walk = qm::walk_collision_program(q.models, *model, qm::IDENTITY, object_origin, *object_variables,
                                                   {}, 0, body);
      if (!walk) {
        return std::unexpected(
            Error{.kind = Error::Kind::CollisionProgram, .cell = key, .model_id = model_id, .source = walk.error()});
      }
      // The walk succeeded but met nothing; an error has already been handled above.
      if (!*walk) continue;
      // Checked only after a real hit, so an object of a higher kind that is merely near does not
      // fail the scan.
      if (descriptor.value > 31) {
        return std::unexpected(Error{.kind = Error::Kind::UnsupportedKind, .cell = key, .kind_index = descriptor.value});
      }
      const qm::CollisionHit& hit = **walk;
      // An equal depth does not replace the earlier hit, so ties go to the first cell met, by x
      // and then by z from the window's corner. This also makes a cell met twice in an oversized
      // window harmless.
      if (best && !(hit.depth > best_depth)) continue;
      best_depth = hit.depth;
      best = StaticModelContact{
          .kind_index = descriptor.value,
          .penetration_raw = penetration_from_depth(hit.depth),
          .cell = key,
          .model_id = model_id,
          .normal_q12 = {normal_component_q12(hit.normal[0]), normal_component_q12(hit.normal[1]),
                         normal_component_q12(hit.normal[2])},
          .response_raw = static_kind_response(descriptor.value),
          .attribute = object,
          .terrain_type = cell[2],
      };
    }
  }
  return best;
}

// Changes velocity, and for a negative response position too. With velocity (-1000, 0, 0), normal
// (4096, 0, 0), response -1024 and penetration 20, d is -1000 and m is 500; the approach is
// removed, 500 is given back along the normal, and x moves out by 20.
void apply_contact_response_raw(std::array<std::int16_t, 3>& position, std::array<std::int16_t, 3>& velocity,
                                const StaticModelContact& contact) {
  const std::int32_t r = contact.response_raw;
  if (r >= 0) {
    // The shift rounds down, so a component of -1 scaled by 1792 stays -1, while +1 becomes 0.
    // Position is left alone in this branch.
    for (auto& v : velocity) v = word16(fm::floor_shr(fm::wrap_mul(std::int32_t{v}, r), 11));
    return;
  }
  std::int32_t dot = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    dot = fm::wrap_add(dot, fm::wrap_mul(std::int32_t{velocity[i]}, std::int32_t{contact.normal_q12[i]}));
  }
  const std::int32_t d = fm::floor_shr(dot, 12);
  // A body already leaving the surface, or sliding along it, keeps both velocity and position.
  // Going on would turn its outward speed back into the object.
  if (d >= 0) return;
  // Both factors are negative here, so m is the speed handed back along the outward normal.
  const std::int32_t m = word16(fm::floor_shr(fm::wrap_mul(r, d), 11));
  for (std::size_t i = 0; i < 3; ++i) {
    const std::int32_t n = contact.normal_q12[i];
    std::int32_t v = fm::wrap_sub(std::int32_t{velocity[i]}, fm::floor_shr(fm::wrap_mul(d, n), 12));
    v = fm::wrap_add(v, fm::floor_shr(fm::wrap_mul(m, n), 12));
    velocity[i] = word16(v);
    position[i] = word16(
        fm::wrap_add(std::int32_t{position[i]}, fm::floor_shr(fm::wrap_mul(n, contact.penetration_raw), 12)));
  }
}

// The key holds x in its low byte and z in its high byte, the reverse of cell_index: 0x0503 is x
// 3, z 5, with its centre at 895 and 1407. The result packs x, y and z into 16 bits each from the
// bottom up.
std::uint64_t static_cell_center_raw(std::span<const qel_formats::terrain::TerrainCell> cells, std::uint16_t cell_key) {
  require_whole_grid(cells);
  const auto cx = static_cast<std::uint8_t>(cell_key);
  const auto cz = static_cast<std::uint8_t>(cell_key >> 8);
  const auto x = static_cast<std::uint16_t>(cx * 256 + 127);
  const auto y = static_cast<std::uint16_t>(cell_centre_y(cells, cx, cz));
  const auto z = static_cast<std::uint16_t>(cz * 256 + 127);
  return std::uint64_t{x} | std::uint64_t{y} << 16 | std::uint64_t{z} << 32;
}

namespace {

using Outcome = PlayerStaticContactOutcome;

// Each component passes through an unsigned word first; otherwise the sign bits of a negative x
// would overwrite y and z.
std::uint64_t packed_position(const std::array<std::int16_t, 3>& p) {
  return std::uint64_t{static_cast<std::uint16_t>(p[0])} | std::uint64_t{static_cast<std::uint16_t>(p[1])} << 16 |
         std::uint64_t{static_cast<std::uint16_t>(p[2])} << 32;
}

// A pad on the cell: hull repair (kind 2), fuel (4) or shield buffer (7),
// taken only while the cell shows the object's first variant.
void take_pickup(const StaticModelContact& contact, Outcome& out, player_hit::PlayerHullState& hull,
                 std::int32_t& fuel) {
  const std::uint32_t kind = contact.kind_index;
  if (kind != 2 && kind != 4 && kind != 7) return;
  // Recorded before the tests below, so a pad that gives nothing is still reported.
  out.pickup_cell = contact.cell_key();
  if (((contact.terrain_type >> 3) & 3u) != 0) {
    out.pickup_result = pickup::VARIANT_SHOWN;
    return;
  }
  if (kind == 2) {
    out.pickup_before = hull.health;
    if (hull.health > HULL_REPAIR_CEILING) {
      out.pickup_result = pickup::HULL_REPAIR_REJECTED;
    } else {
      // Added in 64 bits, so the sum cannot overflow before the hull's capacity limits it.
      hull.health = saturate_i32(std::min<std::int64_t>(std::int64_t{hull.health} + 20000, hull.hull_capacity));
      out.pickup_result = pickup::HULL_REPAIRED;
    }
    out.pickup_after = hull.health;
  } else if (kind == 4) {
    out.pickup_before = fuel;
    if (fuel > FUEL_FULL_ABOVE) {
      out.pickup_result = pickup::FUEL_FULL;
    } else {
      // Fuel is first brought into 0 to 100000 and then gains 100000, so a taken pad leaves
      // between 100000 and 200000: -5 becomes 100000, 30000 becomes 130000 and 150000 becomes
      // 200000.
      fuel = std::min(std::max(fuel, 0), 100000) + 100000;
      out.pickup_result = pickup::FUEL_TAKEN;
    }
    out.pickup_after = fuel;
  } else {
    out.pickup_before = hull.buffer;
    // There is no refusal for a full buffer: 99950 rises to 100000, and at 100000 the pad is still
    // reported as topping up.
    hull.buffer = saturate_i32(std::min<std::int64_t>(std::int64_t{hull.buffer} + 100, 100000));
    out.pickup_result = pickup::SHIELD_TOPPED_UP;
    out.pickup_after = hull.buffer;
  }
}

// The style gate: full handling, the response alone, or a refusal.
enum class Gate : std::uint8_t { Full, ResponseOnly, Refused };

Gate style_gate(const PlayerStaticContactContext& context) {
  const auto* behavior = context.behavior.known_value();
  if (behavior == nullptr) return Gate::Refused;      // tag 3: an unowned context
  if (!*behavior) return Gate::ResponseOnly;          // tag 2: nothing to answer for the style
  const bool dying_style = player_hit::is_player_style(*behavior);
  std::uint32_t style = 0;
  // The address is filled in only when this call succeeds, and the next line relies on that; the
  // dying style skips both tests.
  if (!dying_style && !player_control_descriptor(**behavior, style)) return Gate::Refused;
  if (!dying_style && style == SEVENTH_PLAYER_CONTROL_STYLE) return Gate::ResponseOnly;
  return Gate::Full;
}

// Takes the outcome by value and changes only kind and error, so a contact or pickup recorded
// before the failure stays in the report.
Outcome failed(Outcome out, Error error) {
  out.kind = Outcome::Kind::Failed;
  out.error = error;
  return out;
}

}  // namespace

// Position and velocity change only in the last stage, so each failure return leaves both as they
// were. Hull, fuel, sound and vibration are touched earlier and are not rolled back.
PlayerStaticContactOutcome resolve_player_static_contact(const StaticContactQuery& query,
                                                         PlayerStaticContactContext& context,
                                                         std::array<std::int16_t, 3>& position,
                                                         std::array<std::int16_t, 3>& velocity,
                                                         player_hit::PlayerHullState& hull, std::int32_t& fuel) {
  Outcome out;
  const auto scan = scan_deepest_static_contact(query);
  if (!scan) return failed(out, scan.error());
  if (!*scan) return out;
  const StaticModelContact& contact = **scan;
  out.contact = contact;
  if (context.player_type_missing) return failed(out, Error{.kind = Error::Kind::UnresolvedContactCue});
  // Queued before the push-out, so the sound comes from the place of impact.
  if (context.contact_cue != 0) context.fx.queue_fixed_positional_sound_raw(context.contact_cue, packed_position(position));
  // Comes before the style gate, so what a pad gives is kept even when the gate then refuses.
  take_pickup(contact, out, hull, fuel);

  const Gate gate = style_gate(context);
  if (gate == Gate::Refused) return failed(out, Error{.kind = Error::Kind::StyleCallback});
  out.kind = Outcome::Kind::ResponseOnly;
  if (gate == Gate::Full) {
    // Another player's context loses only the vibration and the damage program; the bounce and the
    // hull damage below still apply.
    if (context.tag != 1 || context.player_id != context.expected_player_id) {
      out.kind = Outcome::Kind::OtherContext;
    } else {
      // Has to use the velocity from before the response, which would already have removed the
      // approach speed.
      std::int64_t dot = 0;
      for (std::size_t i = 0; i < 3; ++i) dot += std::int64_t{contact.normal_q12[i]} * velocity[i];
      const auto d = static_cast<std::int32_t>(fm::floor_shr(dot, 12));
      out.normal_speed = d;
      out.impact_word = d < 0 ? -d : 0;
      out.vibration_scale = context.vibration_scale;
      out.kind = Outcome::Kind::Impact;
      // Contacts slower than 513 along the normal are not felt. With a scale of 15, d = -600 gives
      // strength 88, and from d = -767 on it stays at 255. A small scale can divide down to 0,
      // which is still submitted.
      if (d <= -513) {
        out.vibration_strength = static_cast<std::uint8_t>(
            std::min<std::int64_t>((std::int64_t{-512} - d) * context.vibration_scale / 15, 255));
        pad_vibration::submit(out.vibration_strength);
        out.kind = Outcome::Kind::ImpactWithVibration;
      }
      if (contact.kind_index == KIND_WITH_DAMAGE_PROGRAM) {
        const auto row = static_damage::admitted_static_catalog(KIND_WITH_DAMAGE_PROGRAM);
        if (!row) {
          return failed(out, Error{.kind = Error::Kind::UnsupportedKind,
                                   .cell = contact.cell,
                                   .kind_index = KIND_WITH_DAMAGE_PROGRAM});
        }
        // The network is told only of a program that really started; damage_program then reads 0,
        // and 1 when the scheduler did not start it.
        const bool started = context.scheduler.start_program(contact.cell_key(), row->program);
        if (started) context.scheduler.note_network_start(contact.cell_key());
        out.damage_program = started ? 0 : 1;
      }
    }
  }

  out.position_before = position;
  out.velocity_before = velocity;
  apply_contact_response_raw(position, velocity, contact);
  out.position_after = position;
  out.velocity_after = velocity;
  std::array<std::int64_t, 3> change{};
  // Before minus after, so a bounce from -1000 to 500 counts as -1500. A body that was already
  // leaving shows no change.
  for (std::size_t i = 0; i < 3; ++i) change[i] = word16(std::int32_t{out.velocity_before[i]} - out.velocity_after[i]);
  // Damage follows from the change in velocity, not from normal_speed, so it is worked out for the
  // response-only and other-context outcomes as well, and for kinds that merely slow the craft.
  const auto [impact, hit] = hull_damage::take_impact(change, hull);
  out.impact_energy = impact.energy;
  out.damage = impact.damage;
  out.buffer_absorbed = hit.buffer_taken;
  out.remainder = hit.remainder;
  out.hull_lost = hit.health_lost;
  out.destroyed = hit.killed;
  return out;
}

}  // namespace qel_game::static_contact
