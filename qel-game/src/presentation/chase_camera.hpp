#pragma once

// The chase camera: it follows the player craft from behind and above without
// ever turning with it. It always looks north (along growing z), sits a
// distance behind the craft along -z, rises to clear the terrain and the static
// objects between itself and the craft, and keeps above the sea. Two spring
// points smooth its motion: the eye follows an eye target, the look-at point a
// point a little ahead of the craft. Everything runs in raw units (world units
// × 256, x and z wrapping at 16 bits) and Q31 fixed-point time; only the final
// frame is in floats.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "qel_formats/anim_frames.hpp"
#include "qel_formats/terrain.hpp"
#include "qel_game/actors/hover.hpp"
#include "qel_game/model_tree/native_model_frame.hpp"

namespace qel_game::chase_camera {

// One axis of a spring: the velocity stays within ±4 × `speed_quarter`, the
// force grows with the distance past the dead zone, and a leashed axis never
// lets the point fall more than `leash` behind its target.
struct SpringAxis {
  std::int32_t speed_quarter = 0;
  std::int32_t stiffness = 0;
  std::int32_t dead_zone = 0;
  std::int32_t leash = 0;
  friend constexpr bool operator==(const SpringAxis&, const SpringAxis&) = default;
};
using SpringParameters = std::array<SpringAxis, 3>;  // x, y, z

inline constexpr SpringParameters EYE_SPRING = {{
    {2048, 2048, 32, 512},
    {2048, 12288, 96, 256},
    {4096, 8192, 32, 512},
}};
inline constexpr SpringParameters LOOK_AT_SPRING = {{
    {4096, 16384, 48, 256},
    {4096, 12288, 48, 256},
    {4096, 12288, 48, 256},
}};

// Leash flags of SpringPoint::step, one per axis.
namespace leash {
inline constexpr std::uint32_t X = 0x1;
inline constexpr std::uint32_t Y = 0x100;
inline constexpr std::uint32_t Z = 0x10000;
}  // namespace leash

// The longest frame the springs are stepped by, in µs.
inline constexpr std::uint32_t MAX_STEP_MICROS = 125000;

// A spring-driven point in raw units; velocities in raw units per second.
struct SpringPoint {
  std::array<std::uint16_t, 3> position{};  // x and z wrap; y is read as signed where compared
  std::array<std::int16_t, 3> velocity{};

  // Moves the point toward `target` (x bits 0-15, y bits 16-31, z bits 32-47)
  // over `time_step` (a Q31 fraction of a second: 2^31 stands for 1,048,576 µs),
  // then pulls each axis named in `leash_flags` back within its leash.
  void step(std::uint64_t target, const SpringParameters& parameters, std::int32_t time_step,
            std::uint32_t leash_flags);

  friend constexpr bool operator==(const SpringPoint&, const SpringPoint&) = default;
};

// What the camera follows, as the caller fills it.
struct ChaseCameraSubject {
  std::int32_t look_offset = 0;       // sideways shift of the eye, in 1/2048 of the distance
  std::int32_t extra_distance = 0;    // raw
  hover::HoverBasis basis;            // the craft's; its forward axis is the third row
  std::uint32_t position_xy = 0;      // raw x in the low half, raw y in the high half
  std::uint16_t position_z = 0;       // raw
  std::uint8_t distance_setting = 0;  // above 10 counts as 10
};

// The collision models of static objects, as the caller reaches them: for an
// object's model number, its kind and the sum of two corner height bytes of
// its cell, the model's raw height, or none.
class ChaseCameraModelSource {
 public:
  virtual ~ChaseCameraModelSource() = default;
  virtual std::optional<std::uint16_t> collision_model_height(std::uint16_t model, std::uint32_t object_kind,
                                                              std::int32_t corner_height_sum) const = 0;
};

// The ground under the camera's path. The grid must hold all 256 × 256 cells.
struct ChaseCameraGround {
  const qel_formats::terrain::TerrainGrid* terrain = nullptr;
  std::span<const qel_formats::anim_frames::AnimFrameRecord> objects;  // by a cell's object byte
  const ChaseCameraModelSource* models = nullptr;                      // none: objects add no height
};

// An update's result in world units: eye and look-at (x and z in [0, 256)),
// the unit view direction, and the camera's distance behind the craft.
struct ChaseCameraFrame {
  std::array<float, 3> eye{};
  std::array<float, 3> look_at{};
  std::array<float, 3> direction{};
  float distance = 0.0f;
  friend constexpr bool operator==(const ChaseCameraFrame&, const ChaseCameraFrame&) = default;
};

// Status of ChaseCameraState::native_viewport.
namespace viewport_status {
inline constexpr std::uint8_t VALID = 0;
inline constexpr std::uint8_t NOT_INITIALISED = 2;
}  // namespace viewport_status

struct ChaseCameraState {
  SpringPoint look_at;
  SpringPoint eye;
  bool initialised = false;  // false: the next update places both points on their targets

  // Moves the camera by one frame of `elapsed_micros` (counted as at most
  // 125 ms) after `subject`, over `ground` when there is one; writes `frame`
  // and returns the distance in world units.
  float update(ChaseCameraFrame& frame, const ChaseCameraSubject& subject, const ChaseCameraGround* ground,
               std::uint32_t elapsed_micros);

  // The camera as native model placement and the frustum tests see it: the
  // eye in raw units and the right, up and forward axes in Q31. Writes
  // `viewport` and answers VALID once the camera has been placed; before that
  // it answers NOT_INITIALISED and writes nothing.
  std::uint8_t native_viewport(native_model_frame::NativeWorldViewport& viewport) const;

  friend constexpr bool operator==(const ChaseCameraState&, const ChaseCameraState&) = default;
};

}  // namespace qel_game::chase_camera
