// The banner's atlas, drawn by tools/make_banner_atlas when the program is
// built. It sits in a file of its own so that the big initializer is compiled
// only when the picture changes.
#include <cstdint>
#include <span>

#include "qel_game/launcher/header_animation/header_animation.hpp"

namespace qel_game::launcher::header_animation {

namespace {

constexpr std::uint8_t kBannerAtlasPng[] = {
#include "banner_atlas_png.inc"
};

}  // namespace

std::span<const std::uint8_t> embedded_atlas() { return kBannerAtlasPng; }

}  // namespace qel_game::launcher::header_animation
