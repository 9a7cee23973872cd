#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace qel_render::audio_device {

enum class SampleFormat {
  S16,  // signed 16-bit little-endian
  U8,   // unsigned 8-bit
};

using Callback = void (*)(void* userdata, std::uint8_t* stream, int bytes);

struct DeviceRequest {
  int frequency = 0;
  SampleFormat format = SampleFormat::S16;
  std::uint8_t channels = 0;
  std::uint16_t frames = 0;       // sample frames per period
  Callback callback = nullptr;    // none: the device plays queued audio
  void* userdata = nullptr;
};

// One SDL playback device together with its lease on SDL's audio subsystem
// (SDL counts the takers, so the sound effects, the music and the film sound
// each hold their own). Opened paused; closing waits for a running callback.
class Device {
 public:
  // The default playback device in exactly the requested format: SDL converts
  // to what the hardware needs. Errors are SDL's text.
  static std::expected<Device, std::string> open(const DeviceRequest& request);
  // No device: the owner runs the callback's work itself (tests, offline mixing).
  static Device none() { return Device(); }

  Device(Device&& other) noexcept;
  Device& operator=(Device&& other) noexcept;
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();

  bool is_open() const { return id_ != 0; }
  int channels() const { return channels_; }
  void pause(bool paused);
  // Holds off the callback (no-op without a device).
  void lock();
  void unlock();

  // Queued audio.
  void clear_queued();
  // SDL's error text on failure.
  std::expected<void, std::string> queue(std::span<const std::uint8_t> bytes);
  std::uint32_t queued_bytes() const;

  void close();

 private:
  Device() = default;
  std::uint32_t id_ = 0;
  int channels_ = 0;
};

// Scoped Device::lock.
class DeviceLock {
 public:
  explicit DeviceLock(Device& device) : device_(device) { device_.lock(); }
  ~DeviceLock() { device_.unlock(); }
  DeviceLock(const DeviceLock&) = delete;
  DeviceLock& operator=(const DeviceLock&) = delete;

 private:
  Device& device_;
};

}  // namespace qel_render::audio_device
