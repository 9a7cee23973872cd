#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace qel_formats::anim_sound {

inline constexpr std::size_t SLOT_SIZE = 20;
inline constexpr std::size_t MAX_SLOTS = 500;

enum SlotTag : std::uint8_t { Unused = 0, Sample = 1, Alias = 2 };

// One sound slot. A sample's `a` and `b` are the offset and length of its audio
// in the table's data; an alias's `a` is the slot it stands for; `c` and `d`
// are 16.16 factors.
struct SoundSlot {
  std::size_t index = 0;
  std::uint32_t kind = 0;
  std::uint32_t a = 0;
  std::uint32_t b = 0;
  std::uint32_t c = 0;
  std::uint32_t d = 0;
  std::uint8_t tag = Unused;

  friend bool operator==(const SoundSlot&, const SoundSlot&) = default;
};

// Section 11.
struct AnimSoundTable {
  std::vector<SoundSlot> slots;
  std::vector<std::uint8_t> data;  // the whole payload; samples are addressed in it
};

// At most 500 slots; a slot of kind other than 0, 1 or 5 ends the table. Never fails.
AnimSoundTable parse_anim_sound(std::span<const std::uint8_t> payload);
// The same for a payload the caller gives up: the table keeps it as its `data`.
AnimSoundTable parse_anim_sound(std::vector<std::uint8_t>&& payload);

// One alias passed on the way to a sample, with its factors as stored.
struct ResolvedAlias {
  std::uint32_t global_id = 0;
  std::uint32_t target = 0;
  std::uint32_t rate_spread = 0;  // b, 16.16
  std::uint32_t rate = 0;         // c, 16.16
  std::uint32_t gain = 0;         // d, 16.16

  friend bool operator==(const ResolvedAlias&, const ResolvedAlias&) = default;
};

struct ResolvedSound {
  std::vector<std::uint32_t> chain;  // the numbers visited, from the one asked for to the sample
  std::vector<ResolvedAlias> aliases;
  std::uint32_t global_id = 0;
  std::uint32_t sample_id = 0;
  double rate = 1.0;  // product of the aliases' rate factors
  double gain = 1.0;  // product of the aliases' gain factors
};

struct SoundResolutionError {
  enum class Kind : std::uint8_t { MissingSlot, UnusedSlot, AliasCycle };
  Kind kind = Kind::MissingSlot;
  std::uint32_t global_id = 0;       // where resolution stopped
  std::vector<std::uint32_t> chain;  // the numbers visited, ending with global_id

  // "MissingSlot { global_id: 7, chain: [2, 7] }"
  std::string to_string() const;

  friend bool operator==(const SoundResolutionError&, const SoundResolutionError&) = default;
};

// The sound slots of several tables under one global numbering: every slot of
// the first table, then every slot of the second, and so on. Entries point into
// the tables, which must outlive the pool.
class SoundPool {
 public:
  struct Entry {
    const AnimSoundTable* table = nullptr;
    const SoundSlot* slot = nullptr;
    std::uint32_t global_id = 0;
    std::size_t table_index = 0;  // position of the table in the input
    std::size_t slot_index = 0;   // position of the slot in its table
  };

  static SoundPool from_tables(std::span<const AnimSoundTable* const> tables);

  // Follows the alias chain from `global_id` to the sample slot that holds the audio.
  std::expected<ResolvedSound, SoundResolutionError> resolve(std::uint32_t global_id) const;

  const std::vector<Entry>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }

 private:
  std::vector<Entry> entries_;
};

}  // namespace qel_formats::anim_sound
