#include "qel_game/population/cargo_runtime.hpp"

#include <fmt/format.h>

#include <cmath>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"

namespace qel_game::entity {

std::string to_string(const BeamOutcome& outcome) {
  namespace out = beam_outcome;
  return std::visit(
      qel_core::Overloaded{
          [](const out::Collected& o) { return fmt::format("Collected {{ entity_id: {} }}", o.entity_id); },
          [](const out::Dropped& o) { return fmt::format("Dropped {{ entity_id: {} }}", o.entity_id); },
          [](const out::DropStarted& o) {
            return fmt::format("DropStarted {{ cargo_id: {}, proxy_id: {} }}", o.cargo_id, o.proxy_id);
          },
          [](const out::DropContextMissing&) { return std::string("DropContextMissing"); },
          [](const out::DropConstructionUnavailable&) { return std::string("DropConstructionUnavailable"); },
          [](const out::ActorBehaviorUnavailable& o) {
            return fmt::format("ActorBehaviorUnavailable {{ entity_id: {} }}", o.entity_id);
          },
          [](const out::NoTarget&) { return std::string("NoTarget"); },
          [](const out::EmptyCargo&) { return std::string("EmptyCargo"); },
          [](const out::CargoFull&) { return std::string("CargoFull"); },
      },
      outcome);
}

}  // namespace qel_game::entity

namespace qel_game::entity::cargo_runtime {

namespace {

namespace fm = qel_formats::fixed_math;
namespace out = beam_outcome;

constexpr std::uint32_t MAY_COLLECT = 0x1;                // on the player craft
constexpr std::uint32_t COLLECTABLE = 0x1000;             // on any other entity
constexpr std::uint32_t MODEL_KNOWN = 0x6000;             // both model bits known: a materialiser can copy the model
constexpr std::int32_t COLLECT_REACH = 1023;              // raw units sideways
constexpr std::int32_t COLLECT_DEPTH = 2047;              // raw units up or down
constexpr std::int32_t HIGH_ABOVE_GROUND = 399;           // a drop from higher lands right under the first point
constexpr float Q31_UNIT = 4.656612873077392578125e-10f;  // 2^-31

using Matrix = BeamBasis;

Matrix multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < 3; ++c) m[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
  }
  return m;
}

// How far a basis entry reaches: floor(Q × reach / 2^31), Q the entry in Q31.
std::int32_t offset(float entry, std::int32_t reach) {
  if (!std::isfinite(entry)) return 0;
  const float q = std::round(std::clamp(entry, -1.0f, 1.0f) * 2147483648.0f);
  return fm::mul_q31(fm::saturating_f32_to_i32(q), reach);
}

std::uint16_t low16(float world) { return fm::wrap_cast<std::uint16_t>(fm::raw_from_world(world)); }

std::uint64_t pack_point(std::uint16_t x, std::int16_t height, std::uint16_t z) {
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(height)} << 16 | std::uint64_t{z} << 32;
}

Entity* find_player(EntityManager& manager) {
  return manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
}

sub_j_attachment::SubJAttachmentRuntime* hold_of(Entity& player) {
  auto* hold = player.sub_j_runtime.known_value();
  return hold != nullptr && *hold ? &**hold : nullptr;
}

}  // namespace

BeamBasis beam_basis(const Entity& player, const player::PlayerCraft& craft) {
  if (player.body_basis) {
    const std::array<const hover::Q31Axis*, 3> columns = {&player.body_basis->lateral, &player.body_basis->up,
                                                          &player.body_basis->forward};
    BeamBasis b{};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) b[r][c] = static_cast<float>((*columns[c])[r]) * Q31_UNIT;
    }
    return b;
  }
  const float a = 1.5707964f - player.heading;
  const float ca = std::cos(a), sa = std::sin(a);
  const float cp = std::cos(craft.pitch), sp = std::sin(craft.pitch);
  const float cr = std::cos(craft.roll), sr = std::sin(craft.roll);
  const Matrix ry = {{{ca, 0.0f, sa}, {0.0f, 1.0f, 0.0f}, {-sa, 0.0f, ca}}};
  const Matrix rx = {{{1.0f, 0.0f, 0.0f}, {0.0f, cp, -sp}, {0.0f, sp, cp}}};
  const Matrix rz = {{{cr, -sr, 0.0f}, {sr, cr, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  return multiply(multiply(ry, rx), rz);
}

std::uint64_t cargo_drop_target_raw(const std::array<float, 3>& position, const BeamBasis& b,
                                    const TerrainGrid& terrain) {
  const std::uint16_t px = low16(position[0]), pz = low16(position[2]);
  const auto py = static_cast<std::int16_t>(low16(position[1]));
  const auto x0 = static_cast<std::uint16_t>(px - offset(b[0][1], 200));
  const auto z0 = static_cast<std::uint16_t>(pz - offset(b[2][1], 200));
  const std::int16_t h0 = terrain.bilinear_height_raw(x0, z0);
  if (std::int32_t{py} - h0 > HIGH_ABOVE_GROUND) return pack_point(x0, h0, z0);
  const auto x1 = static_cast<std::uint16_t>(x0 - offset(b[0][2], 400));
  const auto z1 = static_cast<std::uint16_t>(z0 - offset(b[2][2], 400));
  return pack_point(x1, terrain.bilinear_height_raw(x1, z1), z1);
}

BeamTimerStep count_down_beam_timer(std::int8_t& timer_ms, std::uint32_t frame_micros, bool beam_commands) {
  const std::int64_t ms = frame_micros / 1000;
  const std::int64_t t = timer_ms;
  if (t == 0) return BeamTimerStep::Idle;
  const std::int64_t remaining = t > 0 ? t : -t;
  if (ms > remaining || (beam_commands && ms >= remaining)) {
    timer_ms = 0;
    return t > 0 ? BeamTimerStep::Collect : BeamTimerStep::Drop;
  }
  timer_ms = fm::wrap_cast<std::int8_t>(t > 0 ? t - ms : t + ms);
  return BeamTimerStep::Counting;
}

std::expected<std::uint32_t, BeamOutcome> collect_target(const EntityManager& manager) {
  const Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  if (player == nullptr || (player->capability_flags & MAY_COLLECT) == 0) return std::unexpected(out::NoTarget{});
  const auto* hold = player->sub_j_runtime.known_value();
  if (hold == nullptr || !*hold) return std::unexpected(out::NoTarget{});
  if ((*hold)->ids.size() >= (*hold)->capacity) return std::unexpected(out::CargoFull{});

  const RawPosition p = raw_position(*player);
  std::optional<std::uint32_t> taken;
  std::int64_t taken_d2 = 0;
  for (const Entity& e : manager.entities()) {
    if (e.live != 1 || e.carrier_id || (e.capability_flags & COLLECTABLE) == 0) continue;
    const RawPosition c = raw_position(e);
    const std::int32_t dx = fm::wrap_cast<std::int16_t>(c.x - p.x);
    const std::int32_t dy = fm::wrap_cast<std::int16_t>(c.y - p.y);
    const std::int32_t dz = fm::wrap_cast<std::int16_t>(c.z - p.z);
    if (std::abs(dx) > COLLECT_REACH || std::abs(dz) > COLLECT_REACH || std::abs(dy) > COLLECT_DEPTH) continue;
    const std::int64_t d2 = std::int64_t{dx} * dx + std::int64_t{dz} * dz;
    // Equal distances keep the earlier entity, except that one straight below
    // the craft gives way to the next in range.
    if (!taken || taken_d2 == 0 || d2 < taken_d2) {
      taken = e.id;
      taken_d2 = d2;
    }
  }
  if (!taken) return std::unexpected(out::NoTarget{});
  return *taken;
}

BeamOutcome collect_outcome(std::uint32_t target, const std::expected<void, PlayerCargoAttachmentError>& attached) {
  if (attached) return out::Collected{target};
  switch (attached.error().kind) {
    case PlayerCargoAttachmentError::PlayerUnavailable:
    case PlayerCargoAttachmentError::ChildUnavailable:
    case PlayerCargoAttachmentError::SlotsUnavailable:
      return out::NoTarget{};
    case PlayerCargoAttachmentError::CargoFull:
      return out::CargoFull{};
    default:
      return out::ActorBehaviorUnavailable{target};
  }
}

std::expected<MaterialiserDrop, BeamOutcome> prepare_drop(EntityManager& manager, const TerrainGrid* terrain,
                                                          const BeamBasis& basis) {
  Entity* player = find_player(manager);
  sub_j_attachment::SubJAttachmentRuntime* hold = player != nullptr ? hold_of(*player) : nullptr;
  if (hold == nullptr) return std::unexpected(out::EmptyCargo{});
  // Tops that are gone, or no longer carried by the craft, are forgotten.
  while (!hold->ids.empty()) {
    const Entity* top = manager.find_entity(hold->ids.back());
    if (top != nullptr && (top->carrier_id == player->id || top->network_body)) break;
    hold->ids.pop_back();
  }
  if (hold->ids.empty()) return std::unexpected(out::EmptyCargo{});
  if (terrain == nullptr) return std::unexpected(out::DropContextMissing{});

  const std::uint32_t c = hold->ids.back();
  const std::uint64_t drop_point = cargo_drop_target_raw(player->position, basis, *terrain);
  const Entity& cargo = *manager.find_entity(c);
  if (cargo.network_body) {
    // The peer that owns the body sets it down itself.
    hold->ids.pop_back();
    const RawPosition d = RawPosition::from_packed(drop_point);
    manager.cargo_events.push_back(CargoNetworkDropEvent{.x_raw = d.x,
                                                         .height_raw = d.y,
                                                         .z_raw = static_cast<std::int16_t>(d.z),
                                                         .player_id = player->id,
                                                         .cargo_id = c,
                                                         .drop_point = cargo_event_point(drop_point)});
    return std::unexpected(out::Dropped{c});
  }
  if ((cargo.state_flags.known_mask & MODEL_KNOWN) != MODEL_KNOWN) {
    return std::unexpected(out::DropConstructionUnavailable{});
  }
  return MaterialiserDrop{player->id, c, drop_point};
}

void remove_hold_top(EntityManager& manager, std::uint32_t player_id) {
  Entity* player = manager.find_entity(player_id);
  sub_j_attachment::SubJAttachmentRuntime* hold = player != nullptr ? hold_of(*player) : nullptr;
  if (hold == nullptr) qel_core::fatal_stop("player attachment runtime was authenticated above");
  if (!hold->ids.empty()) hold->ids.pop_back();
}

void place_materialiser_link(EntityManager& manager, std::uint32_t cargo_id, std::uint32_t materialiser_id,
                             std::uint64_t drop_point_raw, std::uint32_t word) {
  Entity* materialiser = manager.find_entity(materialiser_id);
  if (materialiser == nullptr) qel_core::fatal_stop("the prepared materialiser remains live");
  RawPosition at = RawPosition::from_packed(drop_point_raw);
  at.y = fm::wrap_cast<std::int16_t>(at.y + 1);
  materialiser->set_position_raw(at.packed());
  manager.materialiser_links.push_back(MaterialiserLink{
      .materialiser_id = materialiser_id, .cargo_id = cargo_id, .drop_point_raw = drop_point_raw, .word = word});
}

}  // namespace qel_game::entity::cargo_runtime
