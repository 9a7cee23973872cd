#include "qel_render/platform/console.hpp"

namespace qel_render::platform::console {

namespace {

// A POSIX process prints to the terminal (or whatever else) it was started
// with; that belongs to the program that started it, and no other console can
// be made.
class PosixConsoles final : public Consoles {
 public:
  std::optional<ConsoleWindow> current() override { return STARTING_TERMINAL; }
  std::expected<std::optional<ConsoleWindow>, std::string> create() override {
    return std::unexpected(std::string("this system gives a program no console of its own"));
  }
  bool visible(ConsoleWindow) override { return true; }
  void show_inactive(ConsoleWindow) override {}
  void hide(ConsoleWindow) override {}

 private:
  static constexpr ConsoleWindow STARTING_TERMINAL = 1;
};

}  // namespace

std::unique_ptr<Consoles> system_consoles() { return std::make_unique<PosixConsoles>(); }

}  // namespace qel_render::platform::console
