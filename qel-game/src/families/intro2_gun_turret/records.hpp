#pragma once

// What a published gun turret carries on its entity: its allocation (the
// turret's E/L allocation: joint bindings, shot state, binding and joint
// outputs) and, from its first shot on, its aim runtime with the queue of
// shot requests the frame's shot drain empties.

#include <array>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "qel_formats/collision.hpp"
#include "qel_game/families/common/shot_request.hpp"

namespace qel_game::intro2_gun_turret {

using shot_request::GenericEmitterAppendRequest;

// Bit `n` of a state or flag word.
constexpr bool word_bit(std::uint32_t word, unsigned n) { return ((word >> n) & 1u) != 0; }

// How a turret is known: an opening-level turret by its allocation tag, an
// authored one by its manager handle, a campaign-cargo turret not at all.
struct SceneBinding {
  friend constexpr bool operator==(const SceneBinding&, const SceneBinding&) = default;
};
struct HandleBinding {
  std::uint64_t handle = 0;  // the manager's epoch word << 32 | the entity id
  std::uint32_t entity_id = 0;
  friend constexpr bool operator==(const HandleBinding&, const HandleBinding&) = default;
};
struct UnboundBinding {
  friend constexpr bool operator==(const UnboundBinding&, const UnboundBinding&) = default;
};
using GunTurretBinding = std::variant<SceneBinding, HandleBinding, UnboundBinding>;

struct GunTurretAllocation {
  std::optional<std::uint64_t> muzzle1_joint;
  std::optional<std::uint64_t> muzzle0_joint;  // unbound at publication
  std::uint32_t method = 0;
  std::uint32_t muzzle_index = 0;  // the muzzle that fires next
  std::uint32_t fire_sound = 0;
  std::int32_t fire_accumulator = 0;
  GunTurretBinding binding = SceneBinding{};
  std::uint64_t allocation_tag = 0;
  std::uint32_t entity_id = 0;
  // Joint 1 the negated yaw, joint 2 the pitch, joint 3 the muzzle flash.
  std::array<std::int16_t, 3> joint_outputs{};
  std::uint8_t profile = 0;
  friend bool operator==(const GunTurretAllocation&, const GunTurretAllocation&) = default;
};

// A double-ended ring of shot requests that grows by doubling and never
// stops the program when it cannot.
class ShotQueue {
 public:
  virtual ~ShotQueue() = default;
  ShotQueue() = default;
  ShotQueue(const ShotQueue&) = default;
  ShotQueue& operator=(const ShotQueue&) = default;
  ShotQueue(ShotQueue&&) = default;
  ShotQueue& operator=(ShotQueue&&) = default;

  // Appends at the back; false when the queue cannot grow.
  virtual bool try_append(const GenericEmitterAppendRequest& request);

  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::size_t capacity() const { return storage_.size(); }
  const GenericEmitterAppendRequest& operator[](std::size_t i) const { return storage_[(head_ + i) % storage_.size()]; }
  void pop_front();
  void clear();

  friend bool operator==(const ShotQueue& a, const ShotQueue& b);

 private:
  std::vector<GenericEmitterAppendRequest> storage_;
  std::size_t head_ = 0;
  std::size_t length_ = 0;
};

struct Intro2GunTurretAimRuntime {
  GunTurretBinding binding = SceneBinding{};
  ShotQueue shots;
  std::uint64_t allocation_tag = 0;
  std::uint32_t entity_id = 0;
  qel_formats::collision::ProjectileEmitterDescriptor descriptor{};
  friend bool operator==(const Intro2GunTurretAimRuntime&, const Intro2GunTurretAimRuntime&) = default;
};

}  // namespace qel_game::intro2_gun_turret
