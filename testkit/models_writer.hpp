#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testkit/ovl_writer.hpp"

namespace testkit {

// One model entry of section 8. Counts and sizes follow from the lists unless overridden.
struct ModelSpec {
  struct Slot {
    std::uint16_t kind = 0, a = 0, b = 0, c = 0;
  };
  struct Plane {
    std::uint16_t point_slot = 0;
    std::int16_t nx = 0, ny = 0, nz = 0;
  };

  std::vector<std::uint8_t> collision_program;  // padded with zeros to a multiple of 4
  std::vector<Slot> slots;
  std::vector<Plane> planes;
  std::vector<std::uint16_t> draw_program = {0x0000};
  std::optional<std::string> name;  // none: the no-name flag is set
  std::uint16_t collision_radius = 0;
  std::uint16_t plane_extra = 0;  // entry bytes 8-9
  std::uint8_t extra_flags = 0;   // OR-ed into the flags byte

  // Overrides for malformed entries.
  std::optional<std::uint16_t> word_count;
  std::optional<std::uint16_t> slot_size;
  std::optional<std::uint16_t> plane_size;
  std::optional<std::uint8_t> flags;
  std::optional<std::vector<std::uint8_t>> name_bytes;  // written instead of name + NUL
};

// The bytes of one entry, from its header to the end of its name (not padded).
std::vector<std::uint8_t> model_entry_bytes(const ModelSpec& model);

// Section 8: a chain of blocks of model entries. Entries start on 4-byte
// boundaries; a block's size is its padded data unless given.
class ModelsWriter {
 public:
  ModelsWriter& block(std::vector<ModelSpec> models, std::optional<std::uint16_t> size = {},
                      std::optional<std::uint16_t> count = {});
  SectionBytes section() const;

 private:
  struct Block {
    std::vector<ModelSpec> models;
    std::optional<std::uint16_t> size;
    std::optional<std::uint16_t> count;
  };
  std::vector<Block> blocks_;
};

}  // namespace testkit
