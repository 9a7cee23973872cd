/*
 * Runs numbered bands of a job on the calling thread and on helpers that sleep between jobs. The
 * caller posts a job under the mutex, wakes one helper and then takes bands itself; all threads
 * draw from one atomic word holding job and next band. A count of finished bands tells the caller
 * when it may return, and until then the caller's context stays alive for the helpers.
 */
#include "qel_render/band_pool.hpp"

#include <algorithm>

#include "qel_render/platform/thread.hpp"

namespace qel_render::band_pool {

BandPool::BandPool(std::size_t threads) {
  const std::size_t helpers = threads > 1 ? threads - 1 : 0;
  helpers_.reserve(helpers);
  for (std::size_t i = 0; i < helpers; ++i) helpers_.emplace_back([this] { serve(); });
}

BandPool::~BandPool() {
  {
    // Set under the mutex, so a helper between its check and its sleep cannot miss the wake-up and
    // hang the join.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  job_posted_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void BandPool::take_bands(std::uint32_t job, std::uint32_t bands, Call call, void* context) {
  std::uint64_t next = next_band_.load(std::memory_order_acquire);
  for (;;) {
    if (next >> 32 != job || (next & 0xFFFFFFFFu) >= bands) return;
    // A failed exchange reloads `next`, so the job and the limit are checked again before another
    // try. The low half is below `bands` here, so adding 1 cannot carry into the job number.
    if (!next_band_.compare_exchange_weak(next, next + 1, std::memory_order_acq_rel)) continue;
    call(context, static_cast<std::size_t>(next & 0xFFFFFFFFu));
    bands_done_.fetch_add(1, std::memory_order_release);
    next = next_band_.load(std::memory_order_acquire);
  }
}

void BandPool::run_bands(std::size_t bands, Call call, void* context) {
  if (helpers_.empty() || bands <= 1) {
    for (std::size_t i = 0; i < bands; ++i) call(context, i);
    return;
  }
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(bands, UINT32_MAX));
  std::uint32_t job = 0;
  {
    const std::lock_guard lock(mutex_);
    job = ++job_;
    bands_ = count;
    call_ = call;
    context_ = context;
    woken_ = 0;
    // Cleared before the new word is published, or a band finished early could be wiped from the
    // count.
    bands_done_.store(0, std::memory_order_relaxed);
    next_band_.store(std::uint64_t{job} << 32, std::memory_order_release);
  }
  // Waking a thread costs its waker a system call, and a virtual machine's
  // processor far more: the caller wakes one helper, which wakes the next.
  job_posted_.notify_one();
  take_bands(job, count, call, context);
  // What is left are bands the helpers are in the middle of: short.
  while (bands_done_.load(std::memory_order_acquire) != count) std::this_thread::yield();
}

void BandPool::serve() {
  platform::thread::set_current_name("qel-bands");
  std::uint32_t seen = 0;
  std::unique_lock lock(mutex_);
  for (;;) {
    // `seen` keeps a helper from serving one job twice, and lets it find a job posted while it was
    // busy without a notification.
    job_posted_.wait(lock, [&] { return stopping_ || job_ != seen; });
    if (stopping_) return;
    seen = job_;
    const std::uint32_t bands = bands_;
    const Call call = call_;
    void* const context = context_;
    // With three helpers, the first and second to wake each pass the signal on and the third does
    // not.
    const bool wake_next = ++woken_ < helpers_.size();
    lock.unlock();
    if (wake_next) job_posted_.notify_one();
    take_bands(seen, bands, call, context);
    lock.lock();
  }
}

}  // namespace qel_render::band_pool
