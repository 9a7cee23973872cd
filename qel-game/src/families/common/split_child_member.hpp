#pragma once

// A family's side of its split whose constructor hands back the child's
// scheduler owner: the owner is kept from the construction to the child's
// registration with the custody. The family names its row, how a child is
// built from the split's record, and how its owner is registered. Header only.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/families/common/split_and_explode.hpp"
#include "qel_game/population/split_child.hpp"
#include "qel_game/scheduler/native_ground.hpp"

namespace qel_game::split_and_explode {

// The shared birth's request for the child the split's record describes.
inline entity::split_child::SplitChildRequest split_child_request(const ChildCreationRecord& record) {
  return {
      .requested_handle = record.zero,
      .child_type = record.child_type,
      .position_xy = record.position_xy,
      .position_z = record.position_z,
      .velocity = {record.velocity_x, record.velocity_y, record.velocity_z},
      .pose = {record.heading, static_cast<std::uint16_t>(record.second_angle),
               static_cast<std::uint16_t>(record.third_angle)},
      .flag = record.player_kill,
  };
}

template <class Owner>
class OwnedChildMember : public SplitAndExplodeMember {
 public:
  ChildConstructionOutcome construct_child(entity::EntityManager& store, const ChildCreationRecord& record,
                                           const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                           std::uint32_t stamp) final {
    std::expected<Owner, std::string> owner = build(store, record, cache, fx, stamp);
    if (!owner) return ChildFailed{std::move(owner.error())};
    built_ = std::move(*owner);
    return ChildBuilt{built_->entity_id};
  }

  std::optional<std::string> register_child(specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody,
                                            entity::EntityManager&, std::uint32_t child_id) final {
    if (!built_ || built_->entity_id != child_id) qel_core::fatal_stop("a split child is registered as it was built");
    auto registered = enrol(custody, std::move(*built_));
    built_.reset();
    if (!registered) return std::string(registered.error());
    return std::nullopt;
  }

 private:
  // The child built from the split's record, or its constructor's block in words.
  virtual std::expected<Owner, std::string> build(entity::EntityManager& store, const ChildCreationRecord& record,
                                                  const resource_cache::ResourceCache& cache, world_fx::WorldFx& fx,
                                                  std::uint32_t stamp) = 0;
  virtual specialized_actor_task_production::native_ground::SplitChildRegistration enrol(
      specialized_actor_task_production::native_ground::NativeGroundTaskCustody& custody, Owner owner) = 0;

  std::optional<Owner> built_;
};

}  // namespace qel_game::split_and_explode
