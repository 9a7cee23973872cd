/*
 * Carries the marker of a factory's model into the record of its product. A presentation is built
 * from a factory entity, optionally switched to the native view, and then publishes marker
 * positions into an output owned by the caller, which must outlive it. The entity manager's method
 * at the end takes a packed position and moves the product there. Positions change between world
 * floats and raw integers, 256 to a unit, with x and y cut to 16 bits when packed.
 */
#include "qel_game/actors/sub_m_external_frame.hpp"

#include <algorithm>

#include "qel_formats/fixed_math.hpp"
#include "qel_game/actors/entity_manager.hpp"

namespace qel_game::sub_m_external_frame {

namespace {

namespace fm = qel_formats::fixed_math;

// Decides what counts as a repeat, which is looser than operator==. Kind 1 ignores `reference` and
// `third`, kind 2 ignores the second value, and other kinds match on kind alone.
bool same_entry(const SubMBoundary& a, const SubMBoundary& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == 1) return a.values == b.values;
  if (a.kind == 2) return a.reference == b.reference && a.values[0] == b.values[0] && a.third == b.third;
  return true;
}

}  // namespace

std::optional<SubMPresentation> SubMPresentation::for_entity(const entity::Entity& factory,
                                                             const std::array<float, 3>& view_origin,
                                                             SubMMarkerOutput& output) {
  // Null means the limb state is unknown, which differs from known to be absent; only the latter
  // is accepted.
  const auto* chains = factory.sub_h_runtime.known_value();
  if (!factory.factory_production || chains == nullptr || chains->has_value() || factory.type9_body) {
    return std::nullopt;
  }
  SubMPresentation p(output);
  // 0 stands for no product from here on, and both publish methods test for it.
  p.marker_target_ = factory.factory_production->product_id.value_or(0);
  p.raw_offsets_ = factory.factory_production->marker_offset_raw;
  p.world_position_ = factory.position;
  p.view_origin_ = view_origin;
  if (factory.body_basis) {
    p.pose_known_ = true;
    for (std::size_t i = 0; i < 3; ++i) p.pose_raw_[i] = fm::raw_from_world(factory.position[i]);
    p.pose_basis_ = *factory.body_basis;
  }
  return p;
}

SubMPresentation& SubMPresentation::with_native_viewport(const NativeWorldViewport& viewport) {
  native_ = true;
  current_boundary_ = {};
  // Without a known pose no frame is built and native_origin_ is left alone.
  if (pose_known_) {
    for (std::size_t l = 0; l < 3; ++l) {
      // The 16-bit difference picks the copy of the factory nearest the camera. For 2560 and a
      // camera at 70000, -67440 wraps to -1904, which gives 68096.
      const std::int16_t offset = fm::wrap_cast<std::int16_t>(fm::wrap_sub(pose_raw_[l], viewport.origin[l]));
      native_origin_[l] = fm::wrap_add(viewport.origin[l], std::int32_t{offset});
    }
    const std::uint64_t packed = std::uint64_t{static_cast<std::uint16_t>(native_origin_[0])} |
                                 std::uint64_t{static_cast<std::uint16_t>(native_origin_[1])} << 16 |
                                 std::uint64_t{static_cast<std::uint32_t>(native_origin_[2])} << 32;
    native_frame_ = NativeModelFrame::from_actor(viewport, packed, pose_basis_);
  }
  return *this;
}

void SubMPresentation::record_native_boundary(const SubMBoundary& boundary) {
  const SubMBoundary& entry = boundary.kind == SubMBoundary::NONE ? current_boundary_ : boundary;
  if (entry.kind == SubMBoundary::NONE) return;
  if (std::ranges::any_of(boundaries_, [&](const SubMBoundary& b) { return same_entry(b, entry); })) return;
  boundaries_.push_back(entry);
}

void SubMPresentation::write_marker(std::int64_t x, std::int64_t y, std::int64_t z) {
  output_->present = true;
  output_->target_id = marker_target_;
  // The cast to 16 unsigned bits comes before the shift, so a negative x cannot spill into the
  // half that holds y.
  output_->packed_xy = std::uint32_t{fm::wrap_cast<std::uint16_t>(x + raw_offsets_[0])} |
                       std::uint32_t{fm::wrap_cast<std::uint16_t>(y + raw_offsets_[1])} << 16;
  output_->z = fm::wrap_cast<std::int32_t>(z + raw_offsets_[2]);
}

void SubMPresentation::publish(const std::array<float, 3>& position) {
  if (marker_target_ == 0) return;
  std::array<std::int64_t, 3> raw;
  for (std::size_t l = 0; l < 3; ++l) raw[l] = fm::raw_from_world(world_position_[l] + position[l] - view_origin_[l]);
  write_marker(raw[0], raw[1], raw[2]);
}

std::array<float, 3> SubMPresentation::publish_native(const Point& point) {
  std::array<float, 3> position;
  for (std::size_t l = 0; l < 3; ++l) {
    // Subtracting as integers first keeps the float exact for points near the factory.
    // native_origin_ is zero until with_native_viewport sets it, so that call has to come first.
    const std::int32_t delta = fm::wrap_sub(point[l], native_origin_[l]);
    position[l] = static_cast<float>(delta) / 256.0f + view_origin_[l];
  }
  if (marker_target_ != 0) write_marker(point[0], point[1], point[2]);
  return position;
}

}  // namespace qel_game::sub_m_external_frame

namespace qel_game::entity {

namespace {
constexpr std::uint32_t MARKER_PLACED_BIT = 0x20;
}  // namespace

void EntityManager::apply_sub_m_product_marker_write(std::uint32_t product_id, std::uint64_t position_raw) {
  Entity* product = find_entity(product_id);
  if (product == nullptr) return;
  product->set_position_raw(position_raw);
  // Setting a state bit the first release's way: known from now on, and set.
  RetailStateWord& flags = product->state_flags;
  const std::uint32_t known_before = flags.known_mask;
  // Value bits that were not known are cleared as the word is rebuilt: value 0x1 with mask 0x6001
  // becomes 0x21 with 0x6021.
  flags.known_mask |= MARKER_PLACED_BIT;
  flags.value = (flags.value & known_before) | MARKER_PLACED_BIT;
}

}  // namespace qel_game::entity
