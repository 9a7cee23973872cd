#include "qel_render/software/span_kernels.hpp"

#include <atomic>

namespace qel_render::software::span::kernels {

namespace {

std::atomic<const Kernels*> chosen{nullptr};
// Chosen once before main; until then the plain fillers serve.
[[maybe_unused]] const bool CHOSEN_AT_START = (chosen.store(avx2_kernels(), std::memory_order_relaxed), true);

}  // namespace

const Kernels* active() { return chosen.load(std::memory_order_relaxed); }

bool available() { return avx2_kernels() != nullptr; }

void enable(bool on) { chosen.store(on ? avx2_kernels() : nullptr, std::memory_order_relaxed); }

}  // namespace qel_render::software::span::kernels
