#pragma once

// Little-endian loads and range checks shared by the section decoders.
//
// The decoders check a whole record's range once with `fits` and then load its
// fields with the unchecked `load_*` helpers; every range test is written so
// that no offset arithmetic can overflow.

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <vector>

namespace qel_formats::bytes {

using Bytes = std::span<const std::uint8_t>;

// True when `need` bytes starting at `offset` lie inside `bytes`.
constexpr bool fits(Bytes bytes, std::size_t offset, std::size_t need) {
  return offset <= bytes.size() && bytes.size() - offset >= need;
}
constexpr bool fits_len(std::size_t length, std::size_t offset, std::size_t need) {
  return offset <= length && length - offset >= need;
}

// Unchecked loads: the caller has checked the range.
inline std::uint16_t load_u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::int16_t load_i16(const std::uint8_t* p) { return static_cast<std::int16_t>(load_u16(p)); }
inline std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::int32_t load_i32(const std::uint8_t* p) { return static_cast<std::int32_t>(load_u32(p)); }
inline std::uint64_t load_u64(const std::uint8_t* p) {
  return std::uint64_t{load_u32(p)} | std::uint64_t{load_u32(p + 4)} << 32;
}

inline std::uint16_t load_u16(Bytes bytes, std::size_t offset) { return load_u16(bytes.data() + offset); }
inline std::int16_t load_i16(Bytes bytes, std::size_t offset) { return load_i16(bytes.data() + offset); }
inline std::uint32_t load_u32(Bytes bytes, std::size_t offset) { return load_u32(bytes.data() + offset); }
inline std::int32_t load_i32(Bytes bytes, std::size_t offset) { return load_i32(bytes.data() + offset); }
inline std::uint64_t load_u64(Bytes bytes, std::size_t offset) { return load_u64(bytes.data() + offset); }

// Checked loads for values that may lie outside the data: 0 and false when they do.
inline bool try_u32(Bytes bytes, std::size_t offset, std::uint32_t& out) {
  if (!fits(bytes, offset, 4)) return false;
  out = load_u32(bytes, offset);
  return true;
}
inline bool try_u16(Bytes bytes, std::size_t offset, std::uint16_t& out) {
  if (!fits(bytes, offset, 2)) return false;
  out = load_u16(bytes, offset);
  return true;
}

// Copies `count` little-endian u32 values starting at `p` into `out` (appended).
inline void append_u32s(std::vector<std::uint32_t>& out, const std::uint8_t* p, std::size_t count) {
  const std::size_t first = out.size();
  out.resize(first + count);
  if constexpr (std::endian::native == std::endian::little) {
    if (count != 0) std::memcpy(out.data() + first, p, count * 4);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[first + i] = load_u32(p + 4 * i);
  }
}

// Items of `size` bytes that fit from `offset` on, at most `wanted`.
constexpr std::size_t items_that_fit(std::size_t length, std::size_t offset, std::size_t size, std::size_t wanted) {
  if (offset > length) return 0;
  const std::size_t room = (length - offset) / size;
  return room < wanted ? room : wanted;
}

// Walks records of `Size` bytes and reads each as a T with `read(const
// std::uint8_t*)`. A vector assigned from two of these is built in one pass,
// instead of being zeroed first and then overwritten.
template <class T, std::size_t Size, auto read>
class RecordReader {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = T;

  RecordReader() = default;
  explicit RecordReader(const std::uint8_t* p) : p_(p) {}

  T operator*() const { return read(p_); }
  T operator[](difference_type n) const { return read(p_ + n * static_cast<difference_type>(Size)); }
  RecordReader& operator++() { return *this += 1; }
  RecordReader operator++(int) {
    RecordReader old = *this;
    *this += 1;
    return old;
  }
  RecordReader& operator--() { return *this += -1; }
  RecordReader operator--(int) {
    RecordReader old = *this;
    *this += -1;
    return old;
  }
  RecordReader& operator+=(difference_type n) {
    p_ += n * static_cast<difference_type>(Size);
    return *this;
  }
  RecordReader& operator-=(difference_type n) { return *this += -n; }
  friend RecordReader operator+(RecordReader it, difference_type n) { return it += n; }
  friend RecordReader operator+(difference_type n, RecordReader it) { return it += n; }
  friend RecordReader operator-(RecordReader it, difference_type n) { return it -= n; }
  friend difference_type operator-(const RecordReader& a, const RecordReader& b) {
    return (a.p_ - b.p_) / static_cast<difference_type>(Size);
  }
  friend auto operator<=>(const RecordReader&, const RecordReader&) = default;

 private:
  const std::uint8_t* p_ = nullptr;
};

// Replaces `out` with the `count` records at `p`, each read as above.
template <class T, std::size_t Size, auto read>
void assign_records(std::vector<T>& out, const std::uint8_t* p, std::size_t count) {
  const RecordReader<T, Size, read> first(p);
  out.assign(first, first + static_cast<std::ptrdiff_t>(count));
}

constexpr std::size_t round4(std::size_t v) { return (v + 3) & ~std::size_t{3}; }

// Bounds what a decoder may copy out of one payload in total. Records in a
// section may point at the same bytes (the format trusts their offsets), so a
// small payload could otherwise be copied many times over; well-formed data
// refers to each byte once and stays far below the allowance.
class CopyBudget {
 public:
  explicit CopyBudget(std::size_t payload_size) : left_(payload_size * kPayloadMultiple + kSlack) {}

  // Takes `n` bytes from the allowance; false (and nothing taken) when it would run out.
  bool take(std::size_t n) {
    if (n > left_) return false;
    left_ -= n;
    return true;
  }

  static constexpr std::size_t kPayloadMultiple = 4;
  static constexpr std::size_t kSlack = 64 * 1024;

 private:
  std::size_t left_;
};

}  // namespace qel_formats::bytes
