/*
 * Runs the rules of the player's cargo beam and of the deliveries it starts, while the header's
 * templates call these functions in order and supply the cargo operations. A beam press counts
 * down in a signed timer whose sign picks collect or drop; collecting searches the entity store,
 * dropping takes the top of the hold and a point on the terrain. A drop then lives on as a link in
 * `manager.materialiser_links`, which the scan advances on later frames until the cargo is due for
 * release. The link list, each materialiser's one-place attachment list and the cargo's
 * `carrier_id` describe the same relation and must be changed together.
 */
#include "qel_game/population/cargo_runtime.hpp"

#include <fmt/format.h>

#include <cmath>

#include "qel_core/overloaded.hpp"
#include "qel_formats/fixed_math.hpp"
#include "qel_game/families/cargo/type93_materialiser.hpp"
#include "qel_render/gl_backend/world_surface.hpp"

namespace qel_game::entity {

std::string to_string(const BeamOutcome& outcome) {
  namespace out = beam_outcome;
  // The visit needs one handler for each alternative, so a new outcome without a line here fails
  // to compile. Doubled braces in the format strings print as single ones.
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
  // A NaN would pass through the clamp, so a non-finite entry counts as no offset at all.
  if (!std::isfinite(entry)) return 0;
  // An entry of 1.0 scales to 2^31, one more than an int32 holds, and saturates to 2^31 - 1; with
  // a reach of 200 the floor then gives 199, while -1.0 gives exactly -200.
  const float q = std::round(std::clamp(entry, -1.0f, 1.0f) * 2147483648.0f);
  return fm::mul_q31(fm::saturating_f32_to_i32(q), reach);
}

// Keeping the low 16 bits makes the horizontal coordinates wrap round; the callers do their later
// sums in the same width.
std::uint16_t low16(float world) { return fm::wrap_cast<std::uint16_t>(fm::raw_from_world(world)); }

std::uint64_t pack_point(std::uint16_t x, std::int16_t height, std::uint16_t z) {
  // The height goes through uint16 first, because a negative value widened directly would fill the
  // bits of z with ones: -1 must become 0xFFFF in bits 16-31 and nothing above.
  return std::uint64_t{x} | std::uint64_t{static_cast<std::uint16_t>(height)} << 16 | std::uint64_t{z} << 32;
}

Entity* find_player(EntityManager& manager) {
  return manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
}

sub_j_attachment::SubJAttachmentRuntime* hold_of(Entity& player) {
  auto* hold = player.sub_j_runtime.known_value();
  // There are two ways to have no hold, a value that is not known and a known value that is empty;
  // both come back as null.
  return hold != nullptr && *hold ? &**hold : nullptr;
}

}  // namespace

BeamBasis beam_basis(const Entity& player, const player::PlayerCraft& craft) {
  // A published basis wins outright, and the craft's pitch and roll are then not read. Its axes
  // are stored one by one, so axis c becomes column c of the row-ordered matrix.
  if (player.body_basis) {
    const std::array<const hover::Q31Axis*, 3> columns = {&player.body_basis->lateral, &player.body_basis->up,
                                                          &player.body_basis->forward};
    BeamBasis b{};
    for (std::size_t r = 0; r < 3; ++r) {
      for (std::size_t c = 0; c < 3; ++c) b[r][c] = static_cast<float>((*columns[c])[r]) * Q31_UNIT;
    }
    return b;
  }
  // Heading is turned into a yaw angle measured from the z axis: on a level craft heading 0 gives
  // a forward column of (1, 0, 0), and a quarter turn gives (0, 0, 1).
  const float a = 1.5707964f - player.heading;
  const float ca = std::cos(a), sa = std::sin(a);
  const float cp = std::cos(craft.pitch), sp = std::sin(craft.pitch);
  const float cr = std::cos(craft.roll), sr = std::sin(craft.roll);
  const Matrix ry = {{{ca, 0.0f, sa}, {0.0f, 1.0f, 0.0f}, {-sa, 0.0f, ca}}};
  const Matrix rx = {{{1.0f, 0.0f, 0.0f}, {0.0f, cp, -sp}, {0.0f, sp, cp}}};
  const Matrix rz = {{{cr, -sr, 0.0f}, {sr, cr, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  // The order matters: on a column vector roll acts first, then pitch, then yaw. Roll therefore
  // leaves the forward column alone, and a positive pitch tips it downwards.
  return multiply(multiply(ry, rx), rz);
}

// Works in 16-bit raw units and reads the terrain at the point it finally returns, so the packed
// height belongs to the packed x and z. A level craft has an up axis of (0, 1, 0), which makes
// both first offsets 0 and puts the first point straight below it.
std::uint64_t cargo_drop_target_raw(const std::array<float, 3>& position, const BeamBasis& b,
                                    const TerrainGrid& terrain) {
  const std::uint16_t px = low16(position[0]), pz = low16(position[2]);
  const auto py = static_cast<std::int16_t>(low16(position[1]));
  const auto x0 = static_cast<std::uint16_t>(px - offset(b[0][1], 200));
  const auto z0 = static_cast<std::uint16_t>(pz - offset(b[2][1], 200));
  const std::int16_t h0 = terrain.bilinear_height_raw(x0, z0);
  // The difference is taken in 32 bits so that it cannot wrap. A craft 400 units above the first
  // point drops there; at 399 it goes on to the second point.
  if (std::int32_t{py} - h0 > HIGH_ABOVE_GROUND) return pack_point(x0, h0, z0);
  // The forward offset is subtracted: with b[0][2] at 1.0 it is 399, so x1 lies 399 raw units
  // below x0, modulo 65536.
  const auto x1 = static_cast<std::uint16_t>(x0 - offset(b[0][2], 400));
  const auto z1 = static_cast<std::uint16_t>(z0 - offset(b[2][2], 400));
  return pack_point(x1, terrain.bilinear_height_raw(x1, z1), z1);
}

// A positive timer ends in a collect, a negative one in a drop, and zero means no press is
// pending. A timer of 50 with frames of 16 ms goes 34, 18, 2 and then fires, because 16 exceeds 2.
BeamTimerStep count_down_beam_timer(std::int8_t& timer_ms, std::uint32_t frame_micros, bool beam_commands) {
  // Whole milliseconds only: a frame of 16667 microseconds counts as 16, and the rest is not
  // carried over.
  const std::int64_t ms = frame_micros / 1000;
  const std::int64_t t = timer_ms;
  if (t == 0) return BeamTimerStep::Idle;
  // Negating in 64 bits keeps a timer of -128 in range, which an int8 could not do.
  const std::int64_t remaining = t > 0 ? t : -t;
  if (ms > remaining || (beam_commands && ms >= remaining)) {
    timer_ms = 0;
    return t > 0 ? BeamTimerStep::Collect : BeamTimerStep::Drop;
  }
  // Here the frame is no longer than what remains, so the result lies between the old timer and 0
  // and the cast loses nothing.
  timer_ms = fm::wrap_cast<std::int8_t>(t > 0 ? t - ms : t + ms);
  return BeamTimerStep::Counting;
}

std::expected<std::uint32_t, BeamOutcome> collect_target(const EntityManager& manager) {
  const Entity* player = manager.player_id ? manager.find_entity(*manager.player_id) : nullptr;
  // The player and the hold are checked before the search, so a full hold answers `CargoFull` even
  // when nothing is in reach.
  if (player == nullptr || (player->capability_flags & MAY_COLLECT) == 0) return std::unexpected(out::NoTarget{});
  const auto* hold = player->sub_j_runtime.known_value();
  if (hold == nullptr || !*hold) return std::unexpected(out::NoTarget{});
  if ((*hold)->ids.size() >= (*hold)->capacity) return std::unexpected(out::CargoFull{});

  const RawPosition p = raw_position(*player);
  std::optional<std::uint32_t> taken;
  std::int64_t taken_d2 = 0;
  for (const Entity& e : manager.entities()) {
    // An entity that already has a carrier is passed over; otherwise the beam could take cargo out
    // of another hold or a running delivery.
    if (e.live != 1 || e.carrier_id || (e.capability_flags & COLLECTABLE) == 0) continue;
    const RawPosition c = raw_position(e);
    // Wrapping the difference to 16 bits gives the short way across the edge of the map: from x
    // 65530 to x 10 it is 16, not -65520.
    const std::int32_t dx = fm::wrap_cast<std::int16_t>(c.x - p.x);
    const std::int32_t dy = fm::wrap_cast<std::int16_t>(c.y - p.y);
    const std::int32_t dz = fm::wrap_cast<std::int16_t>(c.z - p.z);
    // The reach is a box with its edges included, and it extends above the craft as well as below.
    if (std::abs(dx) > COLLECT_REACH || std::abs(dz) > COLLECT_REACH || std::abs(dy) > COLLECT_DEPTH) continue;
    // Height decides only whether an entity is in range; nearness is measured sideways.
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

// Errors about a missing player, child or slot read as no target. The remaining kinds fall to the
// default and name the target, while the error's reason and `prefix_committed` do not reach the
// outcome.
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

// May change the hold even when it returns an outcome, since stale tops are removed before the
// later checks. On success the cargo is still in the hold: `drop_through_materialiser` takes it
// out once the materialiser exists and the release is prepared.
std::expected<MaterialiserDrop, BeamOutcome> prepare_drop(EntityManager& manager, const TerrainGrid* terrain,
                                                          const BeamBasis& basis) {
  Entity* player = find_player(manager);
  sub_j_attachment::SubJAttachmentRuntime* hold = player != nullptr ? hold_of(*player) : nullptr;
  if (hold == nullptr) return std::unexpected(out::EmptyCargo{});
  // Tops that are gone, or no longer carried by the craft, are forgotten.
  while (!hold->ids.empty()) {
    const Entity* top = manager.find_entity(hold->ids.back());
    // A network body counts as present whatever its carrier says. Only the top is tested, so a
    // stale id deeper down stays until it comes to the top.
    if (top != nullptr && (top->carrier_id == player->id || top->network_body)) break;
    hold->ids.pop_back();
  }
  if (hold->ids.empty()) return std::unexpected(out::EmptyCargo{});
  // Tested after the hold, so an empty hold answers `EmptyCargo` even on a level without terrain.
  if (terrain == nullptr) return std::unexpected(out::DropContextMissing{});

  const std::uint32_t c = hold->ids.back();
  const std::uint64_t drop_point = cargo_drop_target_raw(player->position, basis, *terrain);
  // The loop above stopped on an id that was found, and no entity has been removed since, so the
  // lookup cannot return null.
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
    // A completed drop also travels as the unexpected value, because that side means no
    // materialiser work is left for the caller.
    return std::unexpected(out::Dropped{c});
  }
  // This refusal leaves the cargo on top of the hold, so a later press meets it again.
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

namespace {

constexpr std::uint32_t SLOT_LED = 0x800;
constexpr std::uint32_t HELD_STILL = 0x40000;
constexpr std::uint32_t DYING = 0x4000;
constexpr std::uint32_t LOCAL = 0x80000000u;  // high word: ownership known; low word clear: this machine's

void known_clear(RetailStateWord& w, std::uint32_t f) { w.commit(f, 0); }

Entity& materialiser_of(EntityManager& manager, std::uint32_t id) {
  Entity* m = manager.find_entity(id);
  if (m == nullptr) qel_core::fatal_stop("the prepared materialiser remains live");
  return *m;
}

// Both halves are needed: an owner bit that is clear but not known does not count as local.
bool locally_owned(const RetailStateWord& w) { return (w.known_mask & LOCAL) != 0 && (w.value & LOCAL) == 0; }

// The materialiser's place on the ground under it: x and z as they are (not
// wrapped), the height of the terrain there.
void ground_materialiser(Entity& m, const TerrainGrid& terrain) {
  const RawPosition at = raw_position(m);
  const std::int16_t h = qel_render::gl_backend::retail_terrain_height_raw(terrain.cells, at.x, at.z);
  // The cast to int16 makes the upper half of the raw range negative: x 65408 becomes -128, which
  // is -0.5 in world units.
  m.position = {static_cast<float>(static_cast<std::int16_t>(at.x)) / 256.0f, static_cast<float>(h) / 256.0f,
                static_cast<float>(static_cast<std::int16_t>(at.z)) / 256.0f};
}

}  // namespace

// A match on either id is enough. This keeps a materialiser and a cargo to one delivery each,
// which the pose plan insists on.
bool delivery_names(const EntityManager& manager, std::uint32_t materialiser_id, std::uint32_t cargo_id) {
  return std::ranges::any_of(manager.materialiser_links, [&](const MaterialiserLink& l) {
    return l.materialiser_id == materialiser_id || l.cargo_id == cargo_id;
  });
}

// Writes both directions of the relation, the materialiser's list and the cargo's carrier. The
// pose plan answers `Unavailable` when the list names the cargo but the carrier points elsewhere.
void hang_cargo_from_materialiser(EntityManager& manager, std::uint32_t cargo_id, std::uint32_t materialiser_id) {
  Entity& m = materialiser_of(manager, materialiser_id);
  m.sub_j_runtime = RetailOptional<sub_j_attachment::SubJAttachmentRuntime>::known(
      type93_materialiser::type93_attachment_runtime(cargo_id));
  Entity* cargo = manager.find_entity(cargo_id);
  if (cargo == nullptr) qel_core::fatal_stop("prepared cargo");
  cargo->carrier_id = materialiser_id;
}

bool place_materialiser_link(EntityManager& manager, std::uint32_t cargo_id, const MaterialiserRecord& materialiser,
                             std::uint64_t drop_point_raw, std::uint32_t kind) {
  // The refusal comes before the first write, so a false result leaves the cargo and the
  // materialiser as they were.
  if (delivery_names(manager, materialiser.entity_id, cargo_id)) return false;
  Entity* cargo = manager.find_entity(cargo_id);
  if (cargo == nullptr) qel_core::fatal_stop("prepared cargo");
  Entity& m = materialiser_of(manager, materialiser.entity_id);
  known_clear(cargo->state_flags, SLOT_LED);
  known_clear(m.state_flags, SLOT_LED);
  if ((cargo->state_flags.known_mask & 0x6000) != 0x6000) {
    qel_core::fatal_stop("internal error: entered unreachable code: prepared cargo callback model");
  }
  const std::optional<std::uint16_t> model = cargo->active_model;
  m.model_slots = {model, std::nullopt, model, std::nullopt};
  m.active_model = model;
  RawPosition at = RawPosition::from_packed(drop_point_raw);
  // The sum is wrapped back to 16 bits, so a height of 32767 becomes -32768.
  at.y = fm::wrap_cast<std::int16_t>(at.y + 1);
  m.set_position_raw(at.packed());
  known_clear(cargo->state_flags, HELD_STILL);
  // The recorded point lacks the extra unit of height, so the first scan sees the materialiser as
  // moved and advances its effect phase. Only the 48 position bits are kept, since the scan
  // compares this value with a packed position.
  manager.materialiser_links.push_back(MaterialiserLink{.materialiser_id = materialiser.entity_id,
                                                        .cargo_id = cargo_id,
                                                        .drop_point_raw = drop_point_raw & 0xFFFF'FFFF'FFFFull,
                                                        .word = kind,
                                                        .receipt_tag = materialiser.tag,
                                                        .allocation = materialiser.allocation});
  return true;
}

// Sorts a delivery without changing anything. `Unavailable` means that the records do not prove
// the relation, whereas `Unqualified` means that the cargo is gone or known to be unfit; the scan
// reports the first and empties the list for the second.
PosePlan type93_sub_j_pose_plan(const EntityManager& manager, const MaterialiserLink& d) {
  constexpr PosePlan UNAVAILABLE{PoseAnswer::Unavailable, 0};
  if ((d.receipt_tag & 1) != 0) return {};
  const Entity* m = manager.find_entity(d.materialiser_id);
  // The lease is compared as well as the id, so an id now held under another allocation is not
  // mistaken for this materialiser.
  if (m == nullptr || m->entity_type != type93_materialiser::MATERIALISER_TYPE ||
      d.allocation != manager.actor_lease(m->id)) {
    return UNAVAILABLE;
  }
  // The size test must come first, as it guards the index into the type metadata.
  if (manager.type_metadata.size() <= type93_materialiser::MATERIALISER_TYPE ||
      type93_materialiser::authenticate_type93_materialiser_metadata(
          manager.type_metadata[type93_materialiser::MATERIALISER_TYPE]) == nullptr ||
      !locally_owned(m->state_flags)) {
    return UNAVAILABLE;
  }
  // The count includes this delivery itself, so 1 means that no other one shares either id.
  const auto naming = std::ranges::count_if(manager.materialiser_links, [&](const MaterialiserLink& l) {
    return l.materialiser_id == d.materialiser_id || l.cargo_id == d.cargo_id;
  });
  const auto* known = m->sub_j_runtime.known_value();
  if (naming != 1 || known == nullptr || !*known || (*known)->authored_slots != 1 || (*known)->capacity != 1 ||
      (*known)->ids.size() > 1) {
    return UNAVAILABLE;
  }
  if ((*known)->ids.empty()) return {PoseAnswer::Empty, 0};
  const std::uint32_t held = (*known)->ids.front();
  if (held != d.cargo_id || held == m->id) return UNAVAILABLE;
  const auto entities = manager.entities();
  const auto it = std::ranges::find(entities, held, &Entity::id);
  if (it == entities.end()) return {PoseAnswer::Unqualified, 0};
  const RetailStateWord& w = it->state_flags;
  // A dying bit known to be set makes the cargo unfit. If the bit is not known, whatever its
  // value, there is no basis for an answer.
  if ((w.value & DYING) != 0 || (w.known_mask & DYING) == 0) {
    return (w.known_mask & DYING) != 0 ? PosePlan{PoseAnswer::Unqualified, 0} : UNAVAILABLE;
  }
  // A state of zero is only trusted as unfit when all 32 bits are known; otherwise some unknown
  // bit could still be set.
  if (w.value == 0) return w.known_mask == 0xFFFFFFFFu ? PosePlan{PoseAnswer::Unqualified, 0} : UNAVAILABLE;
  if (it->carrier_id != m->id) return UNAVAILABLE;
  if (!locally_owned(w)) return UNAVAILABLE;
  // The answer is an index, valid only until entities are added or removed; the scan uses it at
  // once.
  return {PoseAnswer::Pose, static_cast<std::size_t>(it - entities.begin())};
}

// Collects removals and releases instead of carrying them out, so the links and entities keep
// their places during the loop. The caller must finish with `finish_deliveries`.
DeliveryScan scan_deliveries(EntityManager& manager, const TerrainGrid& terrain, std::uint32_t frame_micros) {
  DeliveryScan scan;
  // A long stall moves a delivery on by at most 125 ms, so without restarts the half second takes
  // at least five passes: four reach exactly 500000, which is not yet past the limit.
  const std::uint32_t step = std::min(frame_micros, MAX_DELIVERY_STEP);
  for (std::size_t i = 0; i < manager.materialiser_links.size(); ++i) {
    MaterialiserLink& d = manager.materialiser_links[i];
    Entity* m = manager.find_entity(d.materialiser_id);
    if (m == nullptr) {
      scan.vanished.emplace_back(d.materialiser_id, d.cargo_id);
      continue;
    }
    d.timer_us = fm::wrap_cast<std::uint32_t>(std::uint64_t{d.timer_us} + step);
    const std::uint64_t now = raw_position(*m).packed();
    if (now != d.drop_point_raw) {
      // Updated on each move, so a move in an odd phase that comes before 100 ms is used up, and
      // the phase waits for another one.
      d.drop_point_raw = now;
      if ((d.phase & 1) != 0) {
        if (d.timer_us > EFFECT_MICROS) {
          m->velocity = {0.0f, 0.0f, 0.0f};
          d.phase += 1;
        }
      } else {
        d.phase += 1;
        manager.cargo_events.push_back(MaterialiserEffectEvent{
            .materialiser_id = d.materialiser_id, .cargo_id = d.cargo_id, .position = cargo_event_point(now)});
        // Only phases up to 15 restart the timer. From 17 on the effect event is still sent but
        // time runs on, so a materialiser that keeps moving cannot put off its release for ever.
        if (d.phase <= 15) d.timer_us = 0;
      }
    }
    if (d.timer_us > DELIVERY_MICROS) {
      const PosePlan pose = type93_sub_j_pose_plan(manager, d);
      if (pose.answer == PoseAnswer::Empty) {
        scan.finished.push_back(d.materialiser_id);
      } else if (pose.answer == PoseAnswer::Unavailable) {
        scan.blocked.emplace_back(d.cargo_id, "native Type93 Sub-J pose authority unavailable");
      } else {
        // `Nothing`, `Unqualified` and `Pose` all end here once the time is up. The timer is left
        // past the limit, so a release the operations refuse comes up again on the next frame.
        scan.releases.push_back({d.materialiser_id, d.cargo_id, now, d.word, d.behavior_flags});
      }
      continue;
    }
    // Grounding comes before the pose, because the cargo copies the materialiser's position below.
    ground_materialiser(*m, terrain);
    const PosePlan pose = type93_sub_j_pose_plan(manager, d);
    if (pose.answer == PoseAnswer::Unqualified) {
      // With the list empty, later passes answer `Empty`, and the materialiser is finished when
      // its time runs out.
      empty_materialiser(manager, d.materialiser_id);
    } else if (pose.answer == PoseAnswer::Pose) {
      Entity& cargo = manager.entities()[pose.cargo_index];
      cargo.set_position_raw(raw_position(*m).packed());
      cargo.velocity = {0.0f, 0.0f, 0.0f};
    } else if (pose.answer == PoseAnswer::Unavailable) {
      scan.blocked.emplace_back(d.cargo_id, "native Type93 Sub-J pose authority unavailable");
    }
  }
  return scan;
}

void empty_materialiser(EntityManager& manager, std::uint32_t materialiser_id) {
  Entity& m = materialiser_of(manager, materialiser_id);
  auto* known = m.sub_j_runtime.known_value();
  if (known == nullptr || !*known) {
    qel_core::fatal_stop("internal error: entered unreachable code: the native Sub-J storage was authenticated");
  }
  (*known)->ids.clear();
}

// Behaviour bits 17 and 15 turn on state bits 27 and 19; bits 7, 0, 8, 9 and 12 turn off state
// bits 15, 16, 11, 17 and 18. Other known bits keep their values, except that 29 and 12 are
// cleared and 18 and 11 are set unless turned off. From a wholly unknown state, flags of 0 give
// value 0x40800 with mask 0x20041800; flags of 0x100 clear bit 11 and leave 0x40000.
RetailStateWord restored_output_flags(const RetailStateWord& old, std::uint32_t f) {
  const std::uint32_t q = ((f << 10) & 0x8000000u) | ((f << 4) & 0x80000u);
  const std::uint32_t w = ((f << 8) & 0x8000u) | ((f & 1u) << 16) | ((f & 0x100u) << 3) | ((f << 8) & 0x20000u) |
                          ((f << 6) & 0x40000u) | q;
  const std::uint32_t j = old.known_mask | 0x20041800u;
  // The final mask keeps value bits within the known ones.
  const std::uint32_t low = (q | (((old.known_mask & old.value & 0xDFFBE7FFu) | 0x40800u) & ~w & j)) & (w | j);
  return {low, w | j};
}

void restore_output_directly(EntityManager& manager, const DeliveryRelease& r) {
  for (Entity& e : manager.entities()) {
    // The carrier must still be this materialiser; if the cargo has moved to another one, nothing
    // is changed.
    if (e.id != r.cargo_id || e.carrier_id != r.materialiser_id) continue;
    e.set_position_raw(r.position_raw);
    if (e.birth_position) *e.birth_position = RawPosition::from_packed(r.position_raw);
    e.state_flags = restored_output_flags(e.state_flags, r.behavior_flags);
    e.effective_flags = RetailRuntimeValue<std::uint32_t>::known(r.behavior_flags);
    e.carrier_id.reset();
    return;
  }
}

// Gathers the ids first and removes them in one call, because removing inside the loop would
// disturb the list being walked. Links that are neither finished nor vanished stay for the next
// frame.
void finish_deliveries(EntityManager& manager, const DeliveryScan& scan) {
  std::vector<std::uint32_t> removed;
  for (const Entity& e : manager.entities()) {
    const bool finished = std::ranges::find(scan.finished, e.id) != scan.finished.end();
    // Cargo of a vanished materialiser goes only while its carrier still names that materialiser;
    // cargo since taken elsewhere survives, though its link is erased below.
    const bool orphan = e.carrier_id && std::ranges::any_of(scan.vanished, [&](const auto& pair) {
                          return pair.first == *e.carrier_id && pair.second == e.id;
                        });
    if (finished || orphan) removed.push_back(e.id);
  }
  if (!removed.empty()) manager.remove_live_entity_ids(removed);
  std::erase_if(manager.materialiser_links, [&](const MaterialiserLink& l) {
    return std::ranges::find(scan.finished, l.materialiser_id) != scan.finished.end() ||
           std::ranges::any_of(scan.vanished, [&](const auto& pair) { return pair.first == l.materialiser_id; });
  });
}

}  // namespace qel_game::entity::cargo_runtime
