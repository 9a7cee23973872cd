#include "qel_game/families/class0_actor/zezuvuv.hpp"

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/common_mover/sub_d.hpp"
#include "qel_game/families/common/common_mover/target_correction.hpp"
#include "qel_game/families/common/search_attack.hpp"

namespace qel_game::entity::class0_actor {

namespace {

constexpr std::int32_t ZZ_RATE_LIMIT = 0x2000;

// floor(a × b / 2^31).
std::int64_t zz_q31(std::int64_t a, std::int64_t b) { return (a * b) >> 31; }

std::array<std::int64_t, 3> zz_axes(RawPosition p) { return {p.x, p.y, p.z}; }

RawPosition zz_from_axes(const std::array<std::int64_t, 3>& v) {
  return {static_cast<std::uint16_t>(v[0]), static_cast<std::int16_t>(static_cast<std::uint16_t>(v[1])),
          static_cast<std::uint16_t>(v[2])};
}

ZezuvuvBasis zz_basis(const hover::HoverBasis& b) { return {b.lateral, b.up, b.forward}; }

common_mover::type9_tail::RawPositionWords zz_words(RawPosition p) {
  return {static_cast<std::int16_t>(p.x), p.y, static_cast<std::int16_t>(p.z)};
}

std::int16_t zz_word16(std::int64_t v) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

}  // namespace

void construct_zezuvuv_components(std::map<std::uint32_t, Class0Runtime>& runtimes, std::uint32_t id,
                                  std::optional<bool> sub_d_flag, std::uint8_t& serial) {
  const auto it = runtimes.find(id);
  if (it == runtimes.end()) return;
  if (!sub_d_flag || !*sub_d_flag) qel_core::fatal_stop("authenticated Zezuvuv Sub-D");
  ZezuvuvComponents components;
  components.serial = serial;
  components.serial_copy = serial;
  serial = static_cast<std::uint8_t>(serial + 1);
  it->second.zezuvuv = std::move(components);
}

RawPosition formation_goal(RawPosition owner, const ZezuvuvBasis& basis) {
  std::array<std::int64_t, 3> goal = zz_axes(owner);
  for (std::size_t i = 0; i < 3; ++i) goal[i] += zz_q31(basis[0][i], 350) + zz_q31(basis[1][i], 150);
  return zz_from_axes(goal);
}

RawPosition target_goal(RawPosition autobot, RawPosition owner, RawPosition target) {
  const auto a = zz_axes(autobot), t = zz_axes(target);
  std::array<std::int32_t, 3> d{};
  for (std::size_t i = 0; i < 3; ++i) d[i] = zz_word16(a[i] - t[i]);
  const std::array<std::int32_t, 3> n = common_mover::target_correction::normalize_retail_q31(d);
  std::array<std::int64_t, 3> goal = zz_axes(owner);
  for (std::size_t i = 0; i < 3; ++i) goal[i] -= zz_q31(n[i], 300);
  return zz_from_axes(goal);
}

RawPosition closed_on(RawPosition a, RawPosition b, std::uint32_t t) {
  const auto from = zz_axes(a), to = zz_axes(b);
  const auto rate = static_cast<std::int32_t>(static_cast<std::uint32_t>(t) * 8192u);
  std::array<std::int64_t, 3> at = from;
  for (std::size_t i = 0; i < 3; ++i) at[i] += zz_q31(zz_word16(to[i] - from[i]), rate);
  return zz_from_axes(at);
}

ZezuvuvAngles target_turn(ZezuvuvComponents& turn, RawPosition autobot, ZezuvuvAngles angles, RawPosition target,
                          const ZezuvuvBasis& basis, std::uint32_t s, std::uint32_t f) {
  // 1. The target in the body frame.
  const std::array<std::int16_t, 2> lv =
      common_mover::sub_d::target_body_projection_raw(zz_words(autobot), zz_words(target), basis);
  const std::int64_t l = lv[0], v = lv[1];
  const std::int64_t decay = (s >> 4) & ~1u;
  // 2. Yaw toward its side.
  std::int64_t yaw = turn.yaw_rate;
  yaw -= (yaw * decay) >> 16;
  if (l != 0) {
    yaw += yaw * l < 0 ? (l * 64) >> 7 : (l * 64) >> 9;
    yaw = l > 0 ? std::min<std::int64_t>(yaw, ZZ_RATE_LIMIT) : std::max<std::int64_t>(yaw, -ZZ_RATE_LIMIT);
  }
  // 3. Pitch the same way, faster against its turn.
  std::int64_t pitch = turn.pitch_rate;
  pitch -= (pitch * decay) >> 16;
  if (v != 0) {
    const std::int64_t k = v / 16;
    pitch += pitch * k < 0 ? 2 * k : k;
    pitch = v >= 16 ? std::min<std::int64_t>(pitch, ZZ_RATE_LIMIT) : std::max<std::int64_t>(pitch, -ZZ_RATE_LIMIT);
  }
  turn.yaw_rate = static_cast<std::int32_t>(yaw);
  turn.pitch_rate = static_cast<std::int32_t>(pitch);
  // 4. and 5. This step's turn.
  turn.yaw_step = zz_word16((yaw * (f >> 2)) >> 15);
  turn.pitch_step = zz_word16((pitch * (f >> 2)) >> 15);
  const std::int32_t own_pitch = static_cast<std::int16_t>(angles.pitch);
  return {static_cast<std::uint16_t>(angles.heading - turn.yaw_step),
          static_cast<std::uint16_t>(3 * own_pitch / 4 - turn.pitch_step),
          static_cast<std::uint16_t>(angles.roll - turn.yaw_step)};
}

namespace live {

Class0Result<void> zezuvuv_visit(EntityManager& store, std::uint32_t id, std::uint32_t s, std::uint32_t f) {
  // 1. The autobot and its owner.
  Entity* e = store.find_entity(id);
  if (e == nullptr) return std::unexpected(allocation_error());
  if (e->owner_link.state == OwnerLink::NONE) return std::unexpected(Class0ActorError::runtime("Zezuvuv owner +60"));
  const Entity* owner = e->owner_link.state == OwnerLink::LINKED ? store.find_entity(e->owner_link.owner_id) : nullptr;
  if (owner != nullptr && owner->body_basis) {
    // 2. and 3. The owner as it stands, and the autobot at rest.
    const RawPosition owner_at = RawPosition::from_packed(owner->position_raw());
    const ZezuvuvBasis owner_basis = zz_basis(*owner->body_basis);
    const ZezuvuvAngles owner_angles{hover::heading_word_from_radians(owner->heading),
                                     static_cast<std::uint16_t>(owner->attitude),
                                     static_cast<std::uint16_t>(owner->attitude >> 16)};
    e->velocity = {0.0f, 0.0f, 0.0f};
    if (!e->type_words) return std::unexpected(Class0ActorError::runtime("Zezuvuv search range"));
    const std::uint32_t range = (*e->type_words)[0], filter = (*e->type_words)[1];
    // 4. The nearest target.
    const auto found = search_attack::select_search_attack_target_in_store(store, *e, range, filter);
    if (!found) return std::unexpected(Class0ActorError::runtime("Zezuvuv search"));
    const RawPosition here = RawPosition::from_packed(e->position_raw());
    const ZezuvuvAngles own{hover::heading_word_from_radians(e->heading), static_cast<std::uint16_t>(e->attitude),
                            static_cast<std::uint16_t>(e->attitude >> 16)};
    RawPosition goal{};
    if (found->target) {
      // 6. Between the owner and the target, turned toward the target.
      const Entity* target = store.find_entity(found->target->id);
      if (target == nullptr) return std::unexpected(allocation_error());
      if (!e->body_basis) return std::unexpected(Class0ActorError::runtime("Zezuvuv matrix"));
      const RawPosition target_at = RawPosition::from_packed(target->position_raw());
      goal = target_goal(here, owner_at, target_at);
      auto components = zezuvuv_components_mut(store.class0_runtimes, id);
      if (!components) return std::unexpected(components.error());
      const ZezuvuvAngles turned = target_turn(**components, here, own, target_at, zz_basis(*e->body_basis), s, f);
      e->heading = hover::radians_from_heading_word(turned.heading);
      e->attitude = std::uint32_t{turned.pitch} | std::uint32_t{turned.roll} << 16;
    } else if (found->nothing_within_radius && range != 0) {
      // 5. In formation, its attitude easing onto the owner's.
      const auto ease = [](std::uint16_t to, std::uint16_t from) {
        return static_cast<std::uint16_t>((std::int32_t{to} + 3 * std::int32_t{from}) / 4);
      };
      e->heading = hover::radians_from_heading_word(ease(owner_angles.heading, own.heading));
      e->attitude = std::uint32_t{ease(owner_angles.pitch, own.pitch)} |
                    std::uint32_t{ease(owner_angles.roll, own.roll)} << 16;
      goal = formation_goal(owner_at, owner_basis);
    } else {
      return std::unexpected(Class0ActorError::runtime("Zezuvuv unbounded search"));
    }
    // 8. Closing on its goal.
    e->set_position_raw(closed_on(here, goal, s).packed());
  }
  // 9. Its heading on whole words, its roll settling.
  e->heading = hover::radians_from_heading_word(hover::heading_word_from_radians(e->heading));
  const std::uint32_t roll = static_cast<std::uint16_t>(e->attitude >> 16);
  const auto settled = static_cast<std::uint16_t>(roll - ((roll * (s >> 10)) >> 8));
  e->attitude = (e->attitude & 0xFFFFu) | std::uint32_t{settled} << 16;
  return {};
}

}  // namespace live

}  // namespace qel_game::entity::class0_actor
