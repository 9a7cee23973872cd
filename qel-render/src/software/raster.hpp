#pragma once

// The software rasteriser: draws one primitive record at a time into a 16-bit
// RGB565 frame. The records are those of the first release's rasteriser, so
// their field offsets and value forms are fixed. There is no depth buffer:
// visibility comes from the back-to-front order of the primitive queue.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel_render/software/attributes.hpp"
#include "qel_render/software/fog.hpp"
#include "qel_render/software/slots.hpp"
#include "qel_render/software/store.hpp"

namespace qel_render::software {

// The frame being drawn: RGB565 pixels, rows `pitch` bytes apart (always even).
struct FrameTarget {
  std::span<std::uint16_t> pixels;
  std::uint32_t pitch = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  std::uint16_t* row(std::int32_t y) const { return pixels.data() + static_cast<std::size_t>(y) * (pitch / 2); }
};

// x1 and y1 exclusive.
struct ClipRect {
  std::int16_t x0 = 0;
  std::int16_t y0 = 0;
  std::int16_t x1 = 0;
  std::int16_t y1 = 0;
  friend bool operator==(const ClipRect&, const ClipRect&) = default;
};

// An image of 16-bit pixels drawn by the `WordImage` slot.
struct WordImage {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::span<const std::uint16_t> words;  // rows of `width` pixels
};

class WordImageSource {
 public:
  virtual WordImage word_image(std::uint32_t id) = 0;

 protected:
  ~WordImageSource() = default;
};

// Nothing in this system makes word images; asking for one is an internal fault.
class NoWordImages final : public WordImageSource {
 public:
  WordImage word_image(std::uint32_t id) override;
};

// A primitive record: field reads that stop the program when the record is
// shorter than its slot's layout.
class Record {
 public:
  Record(FillSlot slot, std::span<const std::uint8_t> bytes) : slot_(slot), bytes_(bytes) {}

  std::uint8_t u8(std::size_t at) const { return bytes_[check(at, 1)]; }
  std::uint16_t u16(std::size_t at) const {
    const std::size_t i = check(at, 2);
    return static_cast<std::uint16_t>(bytes_[i] | (bytes_[i + 1] << 8));
  }
  std::int16_t i16(std::size_t at) const { return static_cast<std::int16_t>(u16(at)); }
  std::uint32_t u32(std::size_t at) const {
    const std::size_t i = check(at, 4);
    return static_cast<std::uint32_t>(bytes_[i]) | (static_cast<std::uint32_t>(bytes_[i + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes_[i + 2]) << 16) | (static_cast<std::uint32_t>(bytes_[i + 3]) << 24);
  }
  std::int32_t i32(std::size_t at) const { return static_cast<std::int32_t>(u32(at)); }

 private:
  std::size_t check(std::size_t at, std::size_t n) const {
    if (at + n > bytes_.size()) [[unlikely]]
      too_short(at);
    return at;
  }
  [[noreturn, gnu::cold]] void too_short(std::size_t at) const;

  FillSlot slot_;
  std::span<const std::uint8_t> bytes_;
};

inline constexpr std::size_t VERTEX_POOL_SIZE = 100;
inline constexpr std::size_t CHAIN_CAPACITY = 64;
inline constexpr std::uint16_t DITHER_SEED = 0xE49C;
inline constexpr std::uint32_t DEFAULT_HANDLER_STACK = 0x0019FDEC;

// A list of pool vertices running down one side of a polygon.
struct Chain {
  std::array<std::uint8_t, CHAIN_CAPACITY> vertices{};
  std::size_t length = 0;

  void push(std::size_t vertex);
  void clear() { length = 0; }
};

class Coverage;

// A polygon record loaded into the raster's vertex pool and span state, ready
// to be scanned.
struct PreparedPolygon {
  unsigned corners = 0;
  MaterialView material;      // the bound material of textured modes
  std::uint32_t lowered = 0;  // how far below the handler's stack value the scan runs
};

class SoftwareRaster {
 public:
  SoftwareRaster() = default;

  // Draws one record of `slot`. `payload` may run on past the record (queue
  // records are handed over with the rest of the arena); a payload shorter than
  // the slot's layout is an internal fault.
  void draw(FillSlot slot, std::span<const std::uint8_t> payload, const FrameTarget& target,
            const MaterialSource& materials, WordImageSource& word_images);

  // The two halves of drawing a polygon record: loading its corners and span
  // state, then scanning it. With `coverage`, the scan writes only pixels that
  // it leaves uncovered, and holds the pixels it writes (see coverage.hpp).
  PreparedPolygon prepare(FillSlot slot, std::span<const std::uint8_t> payload, const MaterialSource& materials);
  void scan_prepared(const PreparedPolygon& polygon, const FrameTarget& target, Coverage* coverage = nullptr);

  // Appends a vertex to the pool; a full pool is an internal fault.
  std::size_t append_vertex(const Vertex& v);

  // State, in the first release's order; the scan converter and the backend
  // work on it directly.
  bool material_bound = false;
  std::uint32_t material_index = 0;
  std::uint8_t span_mode = 0;
  std::uint8_t direct_colour = 0;  // chooses the span table of 16-bit texels
  ClipRect clip{};
  std::array<Vertex, VERTEX_POOL_SIZE> pool{};
  std::size_t vertex_count = 0;
  Chain left_chain;
  Chain right_chain;
  std::uint32_t flat_colour = 0;
  std::uint32_t tint_colour = 0;  // also the row colour of the row forms
  std::uint16_t dither_seed = 0;
  std::uint8_t span_colour_flag = 0;
  FogRamp fog_ramp;
  // Base of the first release's stack-relative addresses; it seeds the dither
  // of opaque shaded spans.
  std::uint32_t handler_stack = DEFAULT_HANDLER_STACK;
  ChannelPositions channels;

 private:
  // Slot fillers: each loads the corners and attributes of one record into the
  // vertex pool and sets the span state.
  enum class Light : std::uint8_t { None, One, PerCorner };
  enum class Shade : std::uint8_t { None, One, PerCorner };
  void set_corners(const Record& record, unsigned corners);
  void fog_colour(const Record& record, unsigned corners, std::size_t colour_at, std::size_t flags_at,
                  std::size_t fog_colour_at, std::size_t fog_bytes_at, Light light, std::size_t light_at);
  void gouraud(const Record& record, unsigned corners, std::size_t colour_at);
  MaterialView textured(const Record& record, unsigned corners, const MaterialSource& materials, bool row_form);
  MaterialView textured_fog(const Record& record, unsigned corners, const MaterialSource& materials,
                            std::size_t fog_colour_at, Shade shade, std::size_t shade_at, std::size_t fog_bytes_at);
  MaterialView shaded(const Record& record, unsigned corners, const MaterialSource& materials, bool mapped);
  MaterialView bind_material(const Record& record, std::size_t at, const MaterialSource& materials);
  void default_uvs(const MaterialView& material, unsigned corners);
  void explicit_uvs(const Record& record, unsigned corners);
  void set_textured_mode(const MaterialView& material, std::uint8_t base);

  // The pixels the first `corners` pool vertices can reach, within `clip`.
  ClipRect bounds_of_corners(unsigned corners, const ClipRect& clip) const;

  void line(const Record& record, const FrameTarget& target);
  void faded_line(const Record& record, const FrameTarget& target);
  void set_clip(const Record& record, const FrameTarget& target);
  void sprite(const Record& record, const FrameTarget& target, const MaterialSource& materials);
  void fill_rows(const Record& record, const FrameTarget& target);
  void word_image(const Record& record, const FrameTarget& target, WordImageSource& source);
};

}  // namespace qel_render::software
