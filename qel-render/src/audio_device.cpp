/*
 * Opens, drives and closes one SDL playback device, with id 0 standing for no device. Opening
 * takes a count on SDL's audio subsystem and closing gives it back, so the two stay paired through
 * moves and a failed open. The control and queue calls do nothing at id 0, so an owner can make
 * them without checking first.
 */
#include "qel_render/audio_device.hpp"

#include <SDL.h>

#include <utility>

namespace qel_render::audio_device {

std::expected<Device, std::string> Device::open(const DeviceRequest& request) {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return std::unexpected(std::string(SDL_GetError()));
  SDL_AudioSpec desired{};
  desired.freq = request.frequency;
  desired.format = request.format == SampleFormat::S16 ? AUDIO_S16LSB : AUDIO_U8;
  desired.channels = request.channels;
  desired.samples = request.frames;
  desired.callback = request.callback;
  desired.userdata = request.userdata;
  SDL_AudioSpec obtained{};
  const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
  if (id == 0) {
    // The text is copied out before the subsystem is given up, since that call may change SDL's
    // last error.
    std::string error = SDL_GetError();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return std::unexpected(std::move(error));
  }
  Device device;
  device.id_ = id;
  device.channels_ = obtained.channels;
  return device;
}

// The source is left at id 0, so its destructor closes nothing and the device keeps a single
// owner.
Device::Device(Device&& other) noexcept
    : id_(std::exchange(other.id_, 0)), channels_(std::exchange(other.channels_, 0)) {}

Device& Device::operator=(Device&& other) noexcept {
  if (this != &other) {
    // The device held so far goes first: overwriting its id would leave it open with no owner.
    close();
    id_ = std::exchange(other.id_, 0);
    channels_ = std::exchange(other.channels_, 0);
  }
  return *this;
}

Device::~Device() { close(); }

void Device::close() {
  if (id_ == 0) return;
  SDL_CloseAudioDevice(id_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  id_ = 0;
}

void Device::pause(bool paused) {
  if (id_ != 0) SDL_PauseAudioDevice(id_, paused ? 1 : 0);
}

void Device::lock() {
  if (id_ != 0) SDL_LockAudioDevice(id_);
}

void Device::unlock() {
  if (id_ != 0) SDL_UnlockAudioDevice(id_);
}

void Device::clear_queued() {
  if (id_ != 0) SDL_ClearQueuedAudio(id_);
}

std::expected<void, std::string> Device::queue(std::span<const std::uint8_t> bytes) {
  // Without a device the bytes are dropped and the call counts as a success.
  if (id_ == 0) return {};
  if (SDL_QueueAudio(id_, bytes.data(), static_cast<Uint32>(bytes.size())) != 0) {
    return std::unexpected(std::string(SDL_GetError()));
  }
  return {};
}

std::uint32_t Device::queued_bytes() const { return id_ != 0 ? SDL_GetQueuedAudioSize(id_) : 0; }

}  // namespace qel_render::audio_device
