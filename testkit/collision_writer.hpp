#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// One entity type's record of section 12. The writer fills the component slots
// and the trailer offset of the header; everything else is written as given.
struct CollisionSpec {
  std::array<std::uint8_t, 296> header{};
  // Component bytes by tag 'A' to 'O'. Fixed-size components are padded or cut
  // to their table size; H and J take the size their count gives.
  std::map<char, std::vector<std::uint8_t>> components;
  std::vector<std::array<std::uint32_t, 3>> trailer;

  CollisionSpec& u16_at(std::size_t offset, std::uint16_t v);
  CollisionSpec& u32_at(std::size_t offset, std::uint32_t v);
  CollisionSpec& model_number(std::uint16_t v) { return u16_at(12, v); }
  // The sounds a body of the type gives when a partner touches it (bit 2 of
  // the partner's capability word: the first; bit 3: the second; 0: none).
  CollisionSpec& pair_contact_sounds(std::uint16_t first, std::uint16_t second) {
    return u16_at(PAIR_CONTACT_SOUNDS_OFFSET, first).u16_at(PAIR_CONTACT_SOUNDS_OFFSET + 2, second);
  }
  static constexpr std::size_t PAIR_CONTACT_SOUNDS_OFFSET = 0xB8;
  CollisionSpec& component(char tag, std::vector<std::uint8_t> bytes) {
    components[tag] = std::move(bytes);
    return *this;
  }
};

// Component A: acceleration, overspeed correction, target speed base.
std::vector<std::uint8_t> propulsion_component(std::int16_t acceleration, std::int16_t overspeed, std::uint16_t speed);
// Component D: steering divisor, yaw-to-roll and pitch bytes (0), the forward
// and lateral probes, classifier and reserved bytes (0).
std::vector<std::uint8_t> steering_component(std::int32_t divisor, std::int16_t forward_probe,
                                             std::int16_t lateral_probe);
// One chain record of component H: four bytes the chains do not read, the
// step rate, the anchor, rest-joint and rest-endpoint references, the bend axis
// and the four links.
std::array<std::uint8_t, 20> frame_chain_record(std::int32_t step_rate, std::uint16_t anchor_ref,
                                                std::uint16_t joint_ref, std::uint16_t endpoint_ref,
                                                std::uint16_t bend_axis, std::array<std::uint8_t, 4> links,
                                                std::uint32_t leading_word = 0);
// Component H: count, completion sound, then the 20-byte chain records.
std::vector<std::uint8_t> frame_chain_component(std::uint16_t sound,
                                                const std::vector<std::array<std::uint8_t, 20>>& records);
// Component K: the two 1-based model-variable slots it leans, A then B.
std::vector<std::uint8_t> sub_k_component(std::uint8_t slot_a, std::uint8_t slot_b);
// Component L: the two slots it turns, A then B, then the horizontal and the
// vertical limit.
std::vector<std::uint8_t> sub_l_component(std::uint8_t slot_a, std::uint8_t slot_b, std::int16_t horizontal_limit,
                                          std::int16_t vertical_limit);
// Where an entry keeps the model-variable count its K/L components need, and
// the word that marks a variable bank of its own.
inline constexpr std::size_t MODEL_VARIABLE_COUNT_OFFSET = 0x100;
inline constexpr std::size_t VARIABLE_BANK_MARKER_OFFSET = 0x114;
// The K/L ground mover's shape: components A to E, H, K and L and none of the
// others (J goes), with the first of the game's payload sets (K slots 3, 4;
// L slots 2, 1, limits 8000 and 4000) and its 4 model variables. The entry's
// A to C stay as they are, D becomes a classifying steering of one of the
// game's shapes (divisor 64, probes 256 and 128, flags 17), and E and H are
// added when it has none.
void make_kl_ground_mover(CollisionSpec& entry);
// Component J: count byte, byte 1, then the 8-byte slots.
std::vector<std::uint8_t> attachment_component(std::uint8_t byte1,
                                               const std::vector<std::array<std::uint8_t, 8>>& slots);

// The size a component takes in an entry, by the reader's rule.
std::size_t collision_component_size(char tag, const std::vector<std::uint8_t>& bytes);

class CollisionWriter {
 public:
  CollisionWriter& entry(CollisionSpec blueprint) {
    entries_.push_back(std::move(blueprint));
    return *this;
  }
  SectionBytes section() const;

 private:
  std::vector<CollisionSpec> entries_;
};

}  // namespace testkit
