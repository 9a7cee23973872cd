/*
 * Holds the colour table, the stretch and the drawing of a whole window to SDL's own output by
 * making the same picture twice and comparing the bytes of each row. The reference goes from an
 * RGB565 surface through SDL_BlitScaled to a surface of the window's format, while the tested side
 * writes into a plain byte buffer. That buffer has rows longer than the picture and is filled with
 * 0xAB beforehand, so pixels left unwritten and writes past a row both show. The remaining tests
 * need no SDL drawing: they pin the refused formats, the calls that must throw FatalStop, and the
 * order and sizes of the bars.
 */
#include "qel_render/sw_present.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qel_core/fatal.hpp"

namespace qel_render::sw_present::sw_present_test {
namespace {

// SDL allocates the surface, so it has to go back through SDL_FreeSurface rather than delete.
// unique_ptr does not call this for a null pointer.
struct SurfaceDeleter {
  void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using Surface = std::unique_ptr<SDL_Surface, SurfaceDeleter>;

Surface surface(std::uint32_t width, std::uint32_t height, std::uint32_t format) {
  // The depth is derived from the format, so the two arguments cannot disagree.
  Surface made(SDL_CreateRGBSurfaceWithFormat(0, static_cast<int>(width), static_cast<int>(height),
                                              SDL_BITSPERPIXEL(format), format));
  // An ASSERT cannot stand in a function that returns a value, so a failed creation is recorded
  // here and the pointer is returned as it is.
  EXPECT_NE(made, nullptr) << SDL_GetError();
  return made;
}

// A frame whose neighbouring pixels differ in every channel.
std::vector<std::uint16_t> noise_frame(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint16_t> out(std::size_t{width} * height);
  // A xorshift generator with a fixed start, so each run draws the same noise. The start must not
  // be zero, because zero stays zero under these shifts. From 72 (0x48) the three steps give
  // 0x90048, 0x9004C and 0x12909CC, and the first pixel keeps the low 16 bits, 0x09CC.
  std::uint32_t x = 72;
  for (auto& p : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    p = static_cast<std::uint16_t>(x);
  }
  return out;
}

// The frame as an RGB565 surface, the way the renderer hands it to SDL.
Surface rgb565_surface(const std::vector<std::uint16_t>& frame, std::uint32_t width, std::uint32_t height) {
  Surface s = surface(width, height, SDL_PIXELFORMAT_RGB565);
  // Rows are copied one at a time because SDL chooses the surface's pitch, and it may be more than
  // width * 2. The frame itself has no gaps between its rows.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(static_cast<std::uint8_t*>(s->pixels) + std::size_t{y} * s->pitch, frame.data() + y * width,
                std::size_t{width} * 2);
  }
  return s;
}

// What SDL's stretch of the RGB565 frame onto a surface of `format` shows.
Surface sdl_stretch(const std::vector<std::uint16_t>& frame, std::uint32_t width, std::uint32_t height,
                    std::uint32_t target_width, std::uint32_t target_height, std::uint32_t format) {
  Surface from = rgb565_surface(frame, width, height);
  Surface to = surface(target_width, target_height, format);
  // Null rectangles take both surfaces whole, so the scale follows from their sizes alone.
  EXPECT_EQ(SDL_BlitScaled(from.get(), nullptr, to.get(), nullptr), 0) << SDL_GetError();
  return to;
}

void expect_same_pixels(const SDL_Surface& expected, const std::vector<std::byte>& pixels, std::size_t pitch,
                        const std::string& what) {
  // Only the visible part of a row is compared. Each side steps by its own pitch, and the padding
  // behind the pixels does not count.
  const std::size_t row = std::size_t{static_cast<std::uint32_t>(expected.w)} * expected.format->BytesPerPixel;
  int wrong_rows = 0;
  for (int y = 0; y < expected.h; ++y) {
    if (std::memcmp(static_cast<const std::uint8_t*>(expected.pixels) + std::size_t(y) * expected.pitch,
                    pixels.data() + std::size_t(y) * pitch, row) != 0) {
      // Every wrong row is counted but only the first three are reported, so a frame that is wrong
      // throughout does not flood the log.
      if (++wrong_rows <= 3) ADD_FAILURE() << what << ": row " << y << " differs";
    }
  }
}

// Covers both pixel sizes, red-first and blue-first orders, and formats with and without alpha.
// RGB888 and BGR888 take 4 bytes a pixel in SDL, one of them unused.
constexpr std::uint32_t TABLE_FORMATS[] = {
    SDL_PIXELFORMAT_RGB888,   SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_BGR888,
    SDL_PIXELFORMAT_ABGR8888, SDL_PIXELFORMAT_RGBA8888, SDL_PIXELFORMAT_RGB565,
    SDL_PIXELFORMAT_BGR565,   SDL_PIXELFORMAT_RGB555,   SDL_PIXELFORMAT_ARGB4444};

// The 65,536 values are laid out as a 256 x 256 frame and stretched to 512 x 256. The doubled
// width makes SDL scale instead of merely converting, and puts value p at row p / 256, column (p %
// 256) * 2.
TEST(SoftwarePresent, TableHoldsTheColoursOfSdlsStretch) {
  // Every RGB565 pixel, each stretched onto two pixels of the window format.
  std::vector<std::uint16_t> every(65536);
  for (std::uint32_t p = 0; p < 65536; ++p) every[p] = static_cast<std::uint16_t>(p);
  for (const std::uint32_t format : TABLE_FORMATS) {
    const auto colours = window_colours(format);
    ASSERT_TRUE(colours) << SDL_GetPixelFormatName(format);
    EXPECT_EQ(colours->format, format);
    EXPECT_EQ(colours->bytes_per_pixel, SDL_BYTESPERPIXEL(format));
    // Asserted rather than expected, as the loop below indexes the table with every 16-bit value.
    ASSERT_EQ(colours->pixels.size(), 65536u);
    const Surface shown = sdl_stretch(every, 256, 256, 512, 256, format);
    int wrong = 0;
    for (std::uint32_t p = 0; p < 65536; ++p) {
      // For p = 1000 in a 4-byte format this is row 3, byte 232 * 2 * 4 = 1856, the first of the
      // two pixels that show the value.
      const auto* at = static_cast<const std::uint8_t*>(shown->pixels) + (p / 256) * shown->pitch +
                       (p % 256) * 2 * colours->bytes_per_pixel;
      // Starts at zero because a 2-byte format fills only half of it. On a little-endian machine
      // that is the low half, which then compares directly with the table's entry.
      std::uint32_t pixel = 0;
      std::memcpy(&pixel, at, colours->bytes_per_pixel);
      if (pixel != colours->pixels[p] && ++wrong <= 3) {
        ADD_FAILURE() << SDL_GetPixelFormatName(format) << ": pixel " << p << " is " << colours->pixels[p]
                      << ", SDL shows " << pixel;
      }
    }
  }
}

// ARGB2101010 takes 4 bytes a pixel and is refused all the same, so the pixel size alone does not
// decide. The others are 3-byte, palette, planar, unknown and 1-byte formats.
TEST(SoftwarePresent, NoTableForFormatsItCannotWrite) {
  for (const std::uint32_t format : {SDL_PIXELFORMAT_RGB24, SDL_PIXELFORMAT_INDEX8, SDL_PIXELFORMAT_ARGB2101010,
                                     SDL_PIXELFORMAT_YV12, SDL_PIXELFORMAT_UNKNOWN, SDL_PIXELFORMAT_RGB332}) {
    EXPECT_FALSE(window_colours(format)) << SDL_GetPixelFormatName(format);
  }
}

struct StretchCase {
  std::uint32_t width, height, target_width, target_height, format;
};
// With the sampling the header gives, 640 to 800 has a step of 52,428 and starts at 26,214, so the
// last pixel samples at 41,916,186 >> 16 = column 639. Going from 640 to 320 the step is 131,072
// and the start 65,536, which picks columns 1, 3, 5 and so on.
constexpr StretchCase kStretchCases[] = {
    {640, 480, 800, 600, SDL_PIXELFORMAT_RGB888},  // the default window
    {640, 480, 1024, 768, SDL_PIXELFORMAT_RGB888},
    {640, 480, 1440, 1080, SDL_PIXELFORMAT_RGB888},    // 1920 x 1080 between bars
    {640, 480, 1920, 1080, SDL_PIXELFORMAT_ARGB8888},  // stretched
    {640, 480, 640, 960, SDL_PIXELFORMAT_RGB888},      // rows only
    {640, 480, 320, 240, SDL_PIXELFORMAT_RGB888},      // a window smaller than the frame
    {267, 200, 1001, 751, SDL_PIXELFORMAT_BGR888},
    {3, 2, 7, 5, SDL_PIXELFORMAT_RGB565},
    {640, 480, 853, 640, SDL_PIXELFORMAT_RGB565},
    {1, 1, 5, 3, SDL_PIXELFORMAT_RGB888},
};

TEST(SoftwarePresent, StretchShowsWhatSdlsStretchShows) {
  for (const auto& c : kStretchCases) {
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " to " +
                             std::to_string(c.target_width) + "x" + std::to_string(c.target_height) + " " +
                             SDL_GetPixelFormatName(c.format);
    const auto frame = noise_frame(c.width, c.height);
    const auto colours = window_colours(c.format);
    ASSERT_TRUE(colours) << what;
    // Rows a little longer than the picture, as a texture's may be.
    const std::size_t pitch = (std::size_t{c.target_width} + 3) * colours->bytes_per_pixel;
    std::vector<std::byte> target(pitch * c.target_height, std::byte{0xAB});
    stretch({frame, c.width, c.height}, *colours, {target.data(), pitch, c.target_width, c.target_height});
    // The surface is a temporary that lives until the end of this statement, long enough for the
    // reference passed to the comparison.
    expect_same_pixels(*sdl_stretch(frame, c.width, c.height, c.target_width, c.target_height, c.format), target, pitch,
                       what);
    // The bytes past each row are left alone.
    EXPECT_EQ(target[pitch - 1], std::byte{0xAB}) << what;
  }
}

TEST(SoftwarePresent, StretchNeedsAWholeFrameAndAWholeTable) {
  const auto colours = window_colours(SDL_PIXELFORMAT_RGB888);
  ASSERT_TRUE(colours);
  std::vector<std::uint16_t> short_frame(5);
  std::vector<std::byte> target(64);
  // Five pixels are one short of 3 x 2. The target is sound, 4 rows of 16 bytes in 64, so only the
  // frame can cause the stop.
  EXPECT_THROW(stretch({short_frame, 3, 2}, *colours, {target.data(), 16, 4, 4}), qel_core::FatalStop);
  // One pixel is enough for a 1 x 1 frame, which leaves the empty table as the only reason to
  // throw.
  EXPECT_THROW(stretch({short_frame, 1, 1}, WindowColours{SDL_PIXELFORMAT_RGB888, 4, {}, 0}, {target.data(), 16, 4, 4}),
               qel_core::FatalStop);
  // An empty target is written to nowhere.
  stretch({short_frame, 1, 1}, *colours, {nullptr, 0, 0, 0});
}

// The picture is given in window pixels and may start at a negative position or end beyond the
// window.
struct ShowCase {
  std::uint32_t width, height;  // the frame's
  std::uint32_t window_width, window_height;
  Rect picture;
  std::uint32_t format;
};
// Where 525 rows start at 87 in a window of 700, the bars are uneven: 87 rows above and 88 below.
// For the picture at -50, -20, the window's first pixel shows column 50, row 20 of the picture,
// and its last 50 columns are cut off on the right.
const ShowCase kShowCases[] = {
    {640, 480, 800, 600, {0, 0, 800, 600}, SDL_PIXELFORMAT_RGB888},  // the default window
    {640, 480, 1024, 768, {0, 0, 1024, 768}, SDL_PIXELFORMAT_RGB888},
    {640, 480, 1920, 1080, {240, 0, 1440, 1080}, SDL_PIXELFORMAT_RGB888},  // bars beside
    {640, 480, 1920, 1080, {0, 0, 1920, 1080}, SDL_PIXELFORMAT_ARGB8888},
    {640, 480, 700, 700, {0, 87, 700, 525}, SDL_PIXELFORMAT_RGB888},  // bars above and below
    {640, 480, 1000, 1000, {100, 50, 700, 525}, SDL_PIXELFORMAT_BGR888},
    {320, 240, 800, 600, {0, 0, 800, 600}, SDL_PIXELFORMAT_RGB565},
    {640, 480, 320, 240, {0, 0, 320, 240}, SDL_PIXELFORMAT_ARGB4444},  // smaller than the frame
    // A window that has shrunk under the picture: the picture is cut, not squeezed.
    {640, 480, 700, 500, {0, 0, 800, 600}, SDL_PIXELFORMAT_RGB888},
    {640, 480, 900, 600, {-50, -20, 1000, 750}, SDL_PIXELFORMAT_RGB888},
    {640, 480, 400, 300, {500, 0, 800, 600}, SDL_PIXELFORMAT_RGB888},  // wholly outside
    {3, 2, 9, 9, {2, 1, 7, 5}, SDL_PIXELFORMAT_BGR565},
};

// What SDL shows after clearing `window` to black and copying the frame
// scaled onto `picture`: the copy at the picture when it lies inside the
// window, else the frame scaled to the picture's size and copied as it is.
Surface sdl_show(const std::vector<std::uint16_t>& frame, const ShowCase& c) {
  Surface window = surface(c.window_width, c.window_height, c.format);
  // The alpha of 255 matters for the formats that have one: bars left at zero bytes would be
  // transparent black and differ from the table's black.
  SDL_FillRect(window.get(), nullptr, SDL_MapRGBA(window->format, 0, 0, 0, 255));
  SDL_Rect at{c.picture.x, c.picture.y, c.picture.width, c.picture.height};
  // A picture that ends exactly on the window's edge still counts as inside.
  const bool inside = at.x >= 0 && at.y >= 0 && at.x + at.w <= window->w && at.y + at.h <= window->h;
  if (inside) {
    Surface from = rgb565_surface(frame, c.width, c.height);
    EXPECT_EQ(SDL_BlitScaled(from.get(), nullptr, window.get(), &at), 0) << SDL_GetError();
  } else {
    // The frame is sampled at the picture's full size before anything is cut, so clipping cannot
    // shift which source pixels are taken. The plain blit then uses only the position in `at` and
    // clips to the window. It copies nothing, and still succeeds, when the picture lies wholly
    // outside.
    Surface scaled = sdl_stretch(frame, c.width, c.height, c.picture.width, c.picture.height, c.format);
    EXPECT_EQ(SDL_BlitSurface(scaled.get(), nullptr, window.get(), &at), 0) << SDL_GetError();
  }
  return window;
}

TEST(SoftwarePresent, ShowWritesTheWholeWindowAsSdlShowsIt) {
  // One pool serves all the cases, so it is also used again for windows of other sizes and
  // formats.
  band_pool::BandPool pool(3);
  for (const auto& c : kShowCases) {
    const auto colours = window_colours(c.format);
    ASSERT_TRUE(colours) << SDL_GetPixelFormatName(c.format);
    const auto frame = noise_frame(c.width, c.height);
    const Surface expected = sdl_show(frame, c);
    struct Way {
      band_pool::BandPool* pool;
      const WindowColours* colours;
      const char* name;
    };
    const Way ways[] = {{nullptr, &*colours, "on 1 thread"}, {&pool, &*colours, "on 3 threads"}};
    for (const Way& way : ways) {
      const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                               std::to_string(c.window_width) + "x" + std::to_string(c.window_height) + " at " +
                               std::to_string(c.picture.x) + "," + std::to_string(c.picture.y) + " " +
                               std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height) + " " +
                               SDL_GetPixelFormatName(c.format) + " " + way.name;
      // Whatever the window held goes; the bytes past each row stay.
      const std::size_t pitch = (std::size_t{c.window_width} + 5) * colours->bytes_per_pixel;
      // A fresh buffer for each way, so the run on the pool cannot pass on pixels left by the run
      // without it.
      std::vector<std::byte> window(pitch * c.window_height, std::byte{0xAB});
      show({frame, c.width, c.height}, *way.colours, {window.data(), pitch, c.window_width, c.window_height}, c.picture,
           way.pool);
      expect_same_pixels(*expected, window, pitch, what);
      EXPECT_EQ(window[pitch - 1], std::byte{0xAB}) << what;
      // The last byte of the last row's padding, which a band running past the end of the window
      // would overwrite.
      EXPECT_EQ(window.back(), std::byte{0xAB}) << what;
    }
  }
}

TEST(SoftwarePresent, ShowNeedsAWholeFrameAndAWholeTable) {
  const auto colours = window_colours(SDL_PIXELFORMAT_RGB888);
  ASSERT_TRUE(colours);
  std::vector<std::uint16_t> short_frame(5);
  std::vector<std::byte> window(64);
  band_pool::BandPool pool(2);
  // The pool is passed here, and the stop must still arrive as an exception on the calling thread.
  EXPECT_THROW(show({short_frame, 3, 2}, *colours, {window.data(), 16, 4, 4}, {0, 0, 4, 4}, &pool),
               qel_core::FatalStop);
  EXPECT_THROW(show({short_frame, 1, 1}, WindowColours{SDL_PIXELFORMAT_RGB888, 4, {}, 0}, {window.data(), 16, 4, 4},
                    {0, 0, 4, 4}, &pool),
               qel_core::FatalStop);
}

struct BarsCase {
  std::int32_t width, height;
  Rect picture;
  std::vector<Rect> bars;
};

// For the picture at 10, 20 of 30 x 40 in a 100 x 100 window, the bands above and below span the
// full width and take the corners, and the side bars are only as tall as the picture. The areas
// 2000 + 4000 + 400 + 2400 and the picture's 1200 make up the window's 10,000, so nothing overlaps
// or is missed.
TEST(SoftwarePresent, BarsAroundThePicture) {
  const BarsCase cases[] = {
      {640, 480, {0, 0, 640, 480}, {}},
      {1920, 1080, {240, 0, 1440, 1080}, {{0, 0, 240, 1080}, {1680, 0, 240, 1080}}},
      {800, 700, {0, 50, 800, 600}, {{0, 0, 800, 50}, {0, 650, 800, 50}}},
      {801, 601, {0, 0, 800, 600}, {{0, 600, 801, 1}, {800, 0, 1, 600}}},
      {100, 100, {10, 20, 30, 40}, {{0, 0, 100, 20}, {0, 60, 100, 40}, {0, 20, 10, 40}, {40, 20, 60, 40}}},
      {100, 100, {-10, -10, 200, 200}, {}},              // beyond the window: clipped to it
      {100, 100, {100, 0, 10, 10}, {{0, 0, 100, 100}}},  // wholly outside
      {0, 100, {0, 0, 10, 10}, {}},
  };
  for (const auto& c : cases) {
    const Bars bars = bars_around(c.width, c.height, c.picture);
    // Copied into a vector because a span has no equality operator. The comparison is in order, so
    // the sequence of the bars is checked too.
    EXPECT_EQ(std::vector<Rect>(bars.list().begin(), bars.list().end()), c.bars)
        << c.width << "x" << c.height << " around " << c.picture.x << "," << c.picture.y << " " << c.picture.width
        << "x" << c.picture.height;
  }
}

}  // namespace
}  // namespace qel_render::sw_present::sw_present_test
