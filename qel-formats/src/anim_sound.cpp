/*
 * Reads sound slots from a section payload and resolves aliases between them. Parsing keeps the
 * payload beside the slots, because samples are addressed by offset in it. SoundPool then numbers
 * the slots of several tables in one sequence, and resolve follows aliases through those numbers,
 * multiplying their factors, until it meets a sample or an error.
 */
#include "qel_formats/anim_sound.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "qel_formats/bytes.hpp"

namespace qel_formats::anim_sound {

namespace {

std::vector<SoundSlot> read_slots(std::span<const std::uint8_t> payload) {
  std::vector<SoundSlot> slots;
  // The division drops a partial slot at the end: 45 bytes hold two slots.
  const std::size_t count = std::min(payload.size() / SLOT_SIZE, MAX_SLOTS);
  slots.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = payload.data() + i * SLOT_SIZE;
    SoundSlot slot{i,
                   bytes::load_u32(p),
                   bytes::load_u32(p + 4),
                   bytes::load_u32(p + 8),
                   bytes::load_u32(p + 12),
                   bytes::load_u32(p + 16),
                   Unused};
    if (slot.kind == 1) {
      slot.tag = Sample;
    } else if (slot.kind == 5) {
      slot.tag = Alias;
      // Masked here so that resolve can use `a` directly as the next number.
      slot.a &= 0xffff;  // the target slot
    } else if (slot.kind != 0) {
      break;
    }
    slots.push_back(slot);
  }
  return slots;
}

}  // namespace

AnimSoundTable parse_anim_sound(std::span<const std::uint8_t> payload) {
  // Copies the bytes so that the table owns its data, then goes through the rvalue overload.
  return parse_anim_sound(std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

AnimSoundTable parse_anim_sound(std::vector<std::uint8_t>&& payload) {
  AnimSoundTable table;
  // The slots must be read before the payload is moved away.
  table.slots = read_slots(payload);
  table.data = std::move(payload);
  return table;
}

SoundPool SoundPool::from_tables(std::span<const AnimSoundTable* const> tables) {
  SoundPool pool;
  for (std::size_t t = 0; t < tables.size(); ++t) {
    const AnimSoundTable* table = tables[t];
    for (std::size_t s = 0; s < table->slots.size(); ++s) {
      // The pool's size before the push is the new entry's global number. The entry points into
      // `slots`, so that vector must not be resized while the pool is in use.
      pool.entries_.push_back(Entry{table, &table->slots[s], static_cast<std::uint32_t>(pool.entries_.size()), t, s});
    }
  }
  return pool;
}

std::expected<ResolvedSound, SoundResolutionError> SoundPool::resolve(std::uint32_t global_id) const {
  ResolvedSound out;
  out.global_id = global_id;
  // Each slot is entered at most once, so a cycle ends the walk instead of looping.
  std::vector<bool> visited(entries_.size(), false);
  // Moves the chain out of `out`, so it may only be called when returning.
  auto fail = [&](SoundResolutionError::Kind kind, std::uint32_t at) {
    return std::unexpected(SoundResolutionError{kind, at, std::move(out.chain)});
  };
  std::uint32_t n = global_id;
  for (;;) {
    out.chain.push_back(n);
    // Must come before the `visited` lookup, which has no bounds check of its own.
    if (n >= entries_.size()) return fail(SoundResolutionError::Kind::MissingSlot, n);
    if (visited[n]) return fail(SoundResolutionError::Kind::AliasCycle, n);
    visited[n] = true;
    const SoundSlot& slot = *entries_[n].slot;
    switch (slot.tag) {
      case Alias:
        out.aliases.push_back(ResolvedAlias{n, slot.a, slot.b, slot.c, slot.d});
        // 16.16 to a plain factor: 0x8000 / 65536 = 0.5.
        out.rate *= static_cast<double>(slot.c) / 65536.0;
        out.gain *= static_cast<double>(slot.d) / 65536.0;
        // The target counts in the pool's numbering, not in the alias's own table, so an alias can
        // reach into another table.
        n = slot.a;
        break;
      case Sample:
        out.sample_id = n;
        return out;
      default:
        return fail(SoundResolutionError::Kind::UnusedSlot, n);
    }
  }
}

std::string SoundResolutionError::to_string() const {
  const char* name = kind == Kind::MissingSlot ? "MissingSlot" : kind == Kind::UnusedSlot ? "UnusedSlot" : "AliasCycle";
  return fmt::format("{} {{ global_id: {}, chain: [{}] }}", name, global_id, fmt::join(chain, ", "));
}

}  // namespace qel_formats::anim_sound
