#pragma once

// A few helper threads that share one piece of work with the thread that asks
// for it, cut into bands (rows of a picture, say). The helpers are started
// with the pool and sleep between jobs, so that a job costs a wake-up and no
// thread creation; they are joined when the pool goes. Bands are handed out
// one at a time to whichever thread is free, so a helper that wakes late or is
// held up takes fewer of them instead of holding up the job.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace qel_render::band_pool {

class BandPool {
 public:
  // A pool of `threads` threads counting the caller, so `threads` - 1 helpers;
  // 0 or 1 gives none, and every band then runs on the caller.
  explicit BandPool(std::size_t threads);
  ~BandPool();
  BandPool(const BandPool&) = delete;
  BandPool& operator=(const BandPool&) = delete;

  // The caller and its helpers.
  std::size_t threads() const { return helpers_.size() + 1; }

  // Calls `band(i)` once for each i below `bands`, each on the calling thread
  // or a helper, and returns when every band is done. `band` must not throw.
  // One caller at a time.
  template <class Band>
  void run(std::size_t bands, Band&& band) {
    using Plain = std::remove_reference_t<Band>;
    run_bands(
        bands, [](void* context, std::size_t index) { (*static_cast<Plain*>(context))(index); },
        const_cast<void*>(static_cast<const void*>(&band)));
  }

 private:
  using Call = void (*)(void*, std::size_t);
  void run_bands(std::size_t bands, Call call, void* context);
  // Runs bands of job `job` until none is left to take.
  void take_bands(std::uint32_t job, std::uint32_t bands, Call call, void* context);
  void serve();

  std::mutex mutex_;
  std::condition_variable job_posted_;
  // The job being run and what it runs, read under the mutex.
  std::uint32_t job_ = 0;
  std::uint32_t bands_ = 0;
  Call call_ = nullptr;
  void* context_ = nullptr;
  std::size_t woken_ = 0;  // helpers woken for the job
  bool stopping_ = false;
  // The job in the high 32 bits, the next band to take in the low 32: a
  // helper that wakes after its job is over takes nothing from the next one.
  std::atomic<std::uint64_t> next_band_{0};
  std::atomic<std::uint32_t> bands_done_{0};
  std::vector<std::thread> helpers_;
};

}  // namespace qel_render::band_pool
