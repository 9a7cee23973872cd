#pragma once

// Network handles: how peers name a body, since every copy of the game
// numbers its own entities. A handle holds the owning player's slot (the
// pool), the entry of that pool, and which use of the entry it is:
//
//   bits 26-31 slot 1-8, bits 16-25 entry index 1-1023, bits 0-15 generation
//
// The local player takes handles for its own bodies from its slot's pool, and
// registers the handles of peer bodies with the local entity that shows each.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace qel_game::network::handles {

inline constexpr std::size_t POOL_COUNT = 9;  // slots 0 to 8; pool 0 stays empty
inline constexpr std::uint32_t FIRST_POOL_SIZE = 256;
inline constexpr std::uint32_t MAX_POOL_SIZE = 1024;

constexpr std::uint32_t slot_of(std::uint32_t handle) { return handle >> 26; }
constexpr std::uint32_t index_of(std::uint32_t handle) { return (handle >> 16) & 0x3FF; }
constexpr std::uint32_t generation_of(std::uint32_t handle) { return handle & 0xFFFF; }
constexpr std::uint32_t make_handle(std::uint32_t slot, std::uint32_t index, std::uint32_t generation) {
  return slot << 26 | index << 16 | (generation & 0xFFFF);
}
// Slot at least 1 and index not 0.
constexpr bool valid(std::uint32_t handle) { return slot_of(handle) >= 1 && index_of(handle) != 0; }

struct Entry {
  bool used = false;
  std::uint32_t value = 0;   // the local entity id
  std::uint32_t next = 0;    // the next free entry; 0 ends the list
  std::uint32_t handle = 0;  // the handle the entry last carried
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Pool {
  std::vector<Entry> entries;
  std::uint32_t free_head = 0;  // the next entry handed out, 0 when none
  std::uint32_t free_tail = 0;  // where freed entries are appended
};

class HandleTable {
 public:
  // Pool 0 empty, pools 1 to `pools - 1` with `FIRST_POOL_SIZE` free entries.
  explicit HandleTable(std::size_t pools = POOL_COUNT);

  // Records that `handle` (a peer's body) is shown by entity `value`. False
  // for an invalid handle, a pool that cannot hold its index, or a handle
  // registered already; another generation of a used entry is replaced.
  bool register_handle(std::uint32_t handle, std::uint32_t value);
  // Releases the handle's entry when it still carries exactly this handle.
  void free(std::uint32_t handle);
  // Enlarges the pool of `slot` to at least `minimum` entries (doubling, at
  // most 1024); whether it now holds that many.
  bool grow(std::uint32_t slot, std::uint32_t minimum);
  // A handle for local entity `value` from `slot`'s pool; none when the pool
  // is full at 1024 entries.
  std::optional<std::uint32_t> take(std::uint32_t slot, std::uint32_t value);
  // The entity registered or taken under exactly this handle.
  std::optional<std::uint32_t> look_up(std::uint32_t handle) const;
  // The entry this handle names (whatever it carries now); null for an
  // invalid handle or one past its pool.
  const Entry* entry(std::uint32_t handle) const;

  const std::vector<Pool>& pools() const { return pools_; }

 private:
  static Pool fresh_pool(std::uint32_t slot, std::uint32_t size);
  std::vector<Pool> pools_;
};

}  // namespace qel_game::network::handles
