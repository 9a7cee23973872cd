#pragma once

// The type-60 exploding rings that the world effects keep for the ring code.
// The ring code owns the records; the world effects only read a ring's id,
// copy the records when they fork and drop a record when asked.

#include <cstdint>
#include <memory>
#include <utility>

namespace qel_game::world_fx {

class ExplodingRingRecord {
 public:
  virtual ~ExplodingRingRecord() = default;
  virtual std::uint32_t ring_id() const = 0;
  // A deep copy, for a fork of the world effects.
  virtual std::unique_ptr<ExplodingRingRecord> clone() const = 0;
};

// One ring record held by value: copying the holder copies the record.
class ExplodingRing {
 public:
  explicit ExplodingRing(std::unique_ptr<ExplodingRingRecord> record) : record_(std::move(record)) {}
  ExplodingRing(const ExplodingRing& other) : record_(other.record_ ? other.record_->clone() : nullptr) {}
  ExplodingRing& operator=(const ExplodingRing& other) {
    if (this != &other) record_ = other.record_ ? other.record_->clone() : nullptr;
    return *this;
  }
  ExplodingRing(ExplodingRing&&) noexcept = default;
  ExplodingRing& operator=(ExplodingRing&&) noexcept = default;
  ~ExplodingRing() = default;

  std::uint32_t ring_id() const { return record_->ring_id(); }
  ExplodingRingRecord& record() { return *record_; }
  const ExplodingRingRecord& record() const { return *record_; }

 private:
  std::unique_ptr<ExplodingRingRecord> record_;
};

}  // namespace qel_game::world_fx
