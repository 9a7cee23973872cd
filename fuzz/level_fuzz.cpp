// The level readers on arbitrary bytes. The first byte picks the entry point:
//   0        the bytes after it as an overlay file, decoded whole
//   1        the bytes after it as PRELOAD.DAT, each embedded overlay decoded
//   2 + n    section n's decoder alone, with the next four bytes as its header value
#include <cstddef>
#include <cstdint>
#include <span>

#include "qel_formats/collision.hpp"
#include "qel_formats/ovl.hpp"
#include "qel_formats/preload.hpp"
#include "qel_game/data/level.hpp"
#include "qel_game/data/loader.hpp"

namespace {

using qel_formats::ovl::OvlSection;

// Everything a reader hands out is looked at, so that the later readers run too.
void exercise(const qel_game::level::LevelState& level) {
  (void)level.summary();
  if (level.linkage) {
    (void)level.linkage->radar_projection_tables();
    (void)level.linkage->sprite_dependencies();
  }
  if (level.collision) {
    for (const auto& e : level.collision->entries) {
      (void)qel_formats::collision::CollisionEntry::projectile_emitter_descriptor(e.subsections);
      (void)qel_formats::collision::CollisionEntry::sub_h_external_frame_descriptor(e.subsections);
    }
  }
  if (level.level_desc) (void)level.level_desc->ground_response_selectors();
}

void decode_overlay(std::span<const std::uint8_t> bytes) {
  auto file = qel_formats::ovl::OvlFile::parse(bytes);
  if (!file) return;
  exercise(qel_game::loader::load_ovl(file->sections, "fuzz").value());
}

void decode_preload(std::span<const std::uint8_t> bytes) {
  auto dat = qel_formats::preload::PreloadDat::parse(bytes);
  if (!dat) return;
  for (const auto& e : dat->embedded_ovls) exercise(qel_game::loader::load_ovl(e.ovl.sections, "fuzz").value());
  (void)dat->count(14);
}

void decode_section(std::size_t n, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 4) return;
  std::vector<OvlSection> sections(n + 1);
  sections[n].index = n;
  sections[n].header_value = static_cast<std::uint32_t>(bytes[0] | bytes[1] << 8 | bytes[2] << 16 | bytes[3] << 24);
  sections[n].data.assign(bytes.begin() + 4, bytes.end());
  exercise(qel_game::loader::load_ovl(sections, "fuzz").value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::uint8_t mode = data[0] % 17;
  if (mode == 0) {
    decode_overlay(rest);
  } else if (mode == 1) {
    decode_preload(rest);
  } else {
    decode_section(mode - 2u, rest);
  }
  return 0;
}
