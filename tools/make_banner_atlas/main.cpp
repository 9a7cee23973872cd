// make-banner-atlas INC [PNG]: draws the launcher's banner, 192 frames of
// 624 x 98 pixels in a 16-column atlas, as one 8-bit indexed PNG without
// transparency, and writes its bytes as a C++ initializer list into INC (and
// the picture itself into PNG, for a look at it).
//
// A hovering craft rides over a dusk sea in front of two ranges of hills; the
// hills, the waves, the stars and the craft's motion all repeat exactly once
// per 192 frames, so the loop has no seam.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "testkit/png_writer.hpp"

namespace {

constexpr int kFrameWidth = 624;
constexpr int kFrameHeight = 98;
constexpr int kFrames = 192;
constexpr int kColumns = 16;
constexpr int kRows = (kFrames + kColumns - 1) / kColumns;
constexpr double kTau = 2 * std::numbers::pi;

// Palette ranges, each a run of shades from dark to light.
constexpr int kSky = 0, kSkyShades = 64;
constexpr int kFar = 64, kFarShades = 32;
constexpr int kNear = 96, kNearShades = 32;
constexpr int kSea = 128, kSeaShades = 24;
constexpr int kFoam = 152, kFoamShades = 8;
constexpr int kHull = 160, kHullShades = 24;
constexpr int kDome = 184, kDomeShades = 8;
constexpr int kGlow = 192, kGlowShades = 16;
constexpr int kSun = 208, kSunShades = 16;
constexpr int kStar = 224, kStarShades = 8;
constexpr int kShadow = 232, kShadowShades = 8;
constexpr int kLight = 240, kLightShades = 16;

constexpr int kHorizon = 70;  // first row of the sea

struct Rgb {
  double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// A run of shades through the given colour stops.
void ramp(std::vector<std::uint8_t>& palette, int first, int count, std::initializer_list<Rgb> stops) {
  const std::vector<Rgb> s(stops);
  for (int i = 0; i < count; ++i) {
    const double t = count == 1 ? 0 : double(i) / (count - 1) * double(s.size() - 1);
    const std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(t), s.size() - 2);
    const Rgb c = mix(s[k], s[k + 1], t - double(k));
    palette[3 * (first + i) + 0] = static_cast<std::uint8_t>(std::lround(std::clamp(c.r, 0.0, 255.0)));
    palette[3 * (first + i) + 1] = static_cast<std::uint8_t>(std::lround(std::clamp(c.g, 0.0, 255.0)));
    palette[3 * (first + i) + 2] = static_cast<std::uint8_t>(std::lround(std::clamp(c.b, 0.0, 255.0)));
  }
}

std::vector<std::uint8_t> palette() {
  std::vector<std::uint8_t> p(768);
  ramp(p, kSky, kSkyShades, {{6, 8, 30}, {40, 24, 78}, {150, 60, 96}, {248, 150, 72}});
  ramp(p, kFar, kFarShades, {{70, 44, 100}, {112, 70, 130}});
  ramp(p, kNear, kNearShades, {{12, 40, 48}, {30, 78, 74}});
  ramp(p, kSea, kSeaShades, {{90, 70, 120}, {30, 50, 100}, {8, 20, 52}});
  ramp(p, kFoam, kFoamShades, {{140, 120, 170}, {255, 214, 170}});
  ramp(p, kHull, kHullShades, {{8, 56, 66}, {40, 200, 190}, {180, 250, 240}});
  ramp(p, kDome, kDomeShades, {{120, 190, 220}, {240, 252, 255}});
  ramp(p, kGlow, kGlowShades, {{140, 40, 20}, {255, 170, 40}, {255, 255, 220}});
  ramp(p, kSun, kSunShades, {{250, 120, 60}, {255, 236, 150}});
  ramp(p, kStar, kStarShades, {{90, 90, 140}, {255, 255, 255}});
  ramp(p, kShadow, kShadowShades, {{4, 10, 30}, {20, 36, 80}});
  ramp(p, kLight, kLightShades, {{120, 20, 20}, {255, 90, 60}, {255, 240, 200}});
  return p;
}

int shade(int first, int count, double t) {
  const int i = static_cast<int>(std::floor(std::clamp(t, 0.0, 0.999999) * count));
  return first + i;
}

struct Star {
  int x, y, period;
  double phase;
};

std::vector<Star> stars() {
  std::vector<Star> out;
  std::uint32_t state = 0x51ED2705;
  auto next = [&] {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFF;
  };
  for (int i = 0; i < 70; ++i) {
    const int x = static_cast<int>(next() % kFrameWidth);
    const int y = static_cast<int>(next() % 34);
    out.push_back({x, y, 1 + static_cast<int>(next() % 4), double(next() % 1000) / 1000.0});
  }
  return out;
}

// The two ranges of hills: heights that repeat every frame width.
double far_ridge(double x) {
  const double u = x / kFrameWidth * kTau;
  return 46 + 7 * std::sin(2 * u) + 5 * std::sin(5 * u + 1.0) + 2.5 * std::sin(13 * u + 2.0);
}
double near_ridge(double x) {
  const double u = x / kFrameWidth * kTau;
  return 60 + 5 * std::sin(3 * u + 0.4) + 3 * std::sin(8 * u + 2.2) + 1.5 * std::sin(19 * u);
}

void draw_frame(int frame, std::vector<std::uint8_t>& atlas, const std::vector<Star>& sky_stars) {
  const double t = double(frame) / kFrames;
  const int cell_x = (frame % kColumns) * kFrameWidth;
  const int cell_y = (frame / kColumns) * kFrameHeight;
  auto put = [&](int x, int y, int index) {
    if (x < 0 || y < 0 || x >= kFrameWidth || y >= kFrameHeight) return;
    atlas[std::size_t(cell_y + y) * (kFrameWidth * kColumns) + std::size_t(cell_x + x)] = std::uint8_t(index);
  };

  // Sky in bands, the sun low over the far hills, the stars above.
  for (int y = 0; y < kHorizon; ++y)
    for (int x = 0; x < kFrameWidth; ++x) put(x, y, shade(kSky, kSkyShades, double(y) / kHorizon));
  constexpr double sun_x = 452, sun_y = 50, sun_r = 17;
  for (int y = 0; y < kHorizon; ++y)
    for (int x = 0; x < kFrameWidth; ++x) {
      const double d = std::hypot(x + 0.5 - sun_x, y + 0.5 - sun_y);
      if (d < sun_r) put(x, y, shade(kSun, kSunShades, 1 - d / sun_r * 0.8));
    }
  for (const Star& s : sky_stars) {
    const double twinkle = 0.5 + 0.5 * std::sin(kTau * (t * s.period + s.phase));
    put(s.x, s.y, shade(kStar, kStarShades, twinkle * (1 - s.y / 40.0)));
  }

  // Far hills scroll one frame width per loop, the near ones two.
  const double far_offset = t * kFrameWidth;
  const double near_offset = t * kFrameWidth * 2;
  for (int x = 0; x < kFrameWidth; ++x) {
    const double top = far_ridge(x + far_offset);
    for (int y = static_cast<int>(std::ceil(top)); y < kHorizon; ++y)
      put(x, y, shade(kFar, kFarShades, 1 - (y - top) / 26));
    const double near_top = near_ridge(x + near_offset);
    for (int y = static_cast<int>(std::ceil(near_top)); y < kHorizon; ++y)
      put(x, y, shade(kNear, kNearShades, 1 - (y - near_top) / 14));
  }

  // The sea: darker with depth, foam where the swell crests.
  for (int y = kHorizon; y < kFrameHeight; ++y) {
    const double depth = double(y - kHorizon) / (kFrameHeight - kHorizon);
    for (int x = 0; x < kFrameWidth; ++x) {
      const double swell = std::sin(kTau * (x / double(kFrameWidth) * (10 + 4 * depth) + t * 3) + y * 0.9);
      int index = shade(kSea, kSeaShades, depth);
      if (swell > 0.93 - 0.05 * depth) index = shade(kFoam, kFoamShades, (swell - 0.88) / 0.12 * (1 - depth * 0.6));
      // The sun's path on the water.
      if (std::abs(x + 0.5 - sun_x) < 14 * (1 - depth * 0.5) && swell > 0.2)
        index = shade(kFoam, kFoamShades, 0.7 + 0.3 * swell);
      put(x, y, index);
    }
  }

  // The craft: it drifts and bobs once per loop and spins its lights twice.
  const double cx = kFrameWidth / 2.0 + 26 * std::sin(kTau * t);
  const double cy = 40 + 3.5 * std::sin(kTau * t * 3);
  constexpr double rx = 34, ry = 9;
  // Its shadow on the sea.
  for (int y = kHorizon + 14; y < kFrameHeight; ++y)
    for (int x = 0; x < kFrameWidth; ++x) {
      const double u = (x + 0.5 - cx) / (rx * 0.9), v = (y + 0.5 - 88) / 4.0;
      if (u * u + v * v < 1) put(x, y, shade(kShadow, kShadowShades, u * u + v * v));
    }
  // The thruster glow under the hull, flickering.
  const double flicker = 0.85 + 0.15 * std::sin(kTau * t * 24);
  for (int y = int(cy); y < int(cy) + 26; ++y)
    for (int x = int(cx - 20); x < int(cx + 20); ++x) {
      const double u = (x + 0.5 - cx) / 11.0, v = (y + 0.5 - cy - 7) / (16.0 * flicker);
      const double d = u * u + v * v;
      if (v > 0 && d < 1) put(x, y, shade(kGlow, kGlowShades, 1 - d));
    }
  // The hull, lit from the sun's side, with a darker rim.
  for (int y = int(cy - ry - 10); y <= int(cy + ry + 1); ++y)
    for (int x = int(cx - rx - 1); x <= int(cx + rx + 1); ++x) {
      const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
      const double d = u * u + v * v;
      if (d < 1) {
        const double light = 0.55 + 0.35 * u - 0.3 * v;
        put(x, y, d > 0.78 ? shade(kHull, kHullShades, 0.1) : shade(kHull, kHullShades, light));
      }
      const double du = (x + 0.5 - cx + 3) / 13.0, dv = (y + 0.5 - cy + 7) / 8.0;
      if (du * du + dv * dv < 1 && y < cy - 2) put(x, y, shade(kDome, kDomeShades, 1 - du * du - dv * dv));
    }
  for (int i = 0; i < 8; ++i) {
    const double a = kTau * (i / 8.0 + t * 2);
    if (std::sin(a) < -0.1) continue;  // behind the hull
    const int lx = static_cast<int>(std::lround(cx + (rx - 4) * std::cos(a)));
    const int ly = static_cast<int>(std::lround(cy + 2 + 3 * std::sin(a)));
    const double on = i % 2 == 0 ? 1.0 : 0.55;
    put(lx, ly, shade(kLight, kLightShades, on));
    put(lx + 1, ly, shade(kLight, kLightShades, on * 0.7));
  }
}

bool write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

bool write_initializer(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << "// Written by make-banner-atlas; do not edit.\n";
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    char item[8];
    std::snprintf(item, sizeof item, "%u,", unsigned{bytes[i]});
    line += item;
    if (line.size() > 110 || i + 1 == bytes.size()) {
      out << line << '\n';
      line.clear();
    }
  }
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: make-banner-atlas INC [PNG]\n", stderr);
    return 2;
  }
  std::vector<std::uint8_t> atlas(std::size_t(kFrameWidth) * kColumns * kFrameHeight * kRows, kSky);
  const auto sky_stars = stars();
  for (int frame = 0; frame < kFrames; ++frame) draw_frame(frame, atlas, sky_stars);
  const auto png = testkit::PngWriter(kFrameWidth * kColumns, kFrameHeight * kRows)
                       .palette(palette())
                       .pixels(std::move(atlas))
                       .filter(1)
                       .idat_chunks(38)
                       .compression_level(9)
                       .bytes();
  if (!write_initializer(argv[1], png) || (argc == 3 && !write_bytes(argv[2], png))) {
    std::fputs("make-banner-atlas: cannot write the output\n", stderr);
    return 1;
  }
  return 0;
}
