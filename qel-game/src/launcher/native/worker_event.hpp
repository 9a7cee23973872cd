#pragma once

// What a launcher worker tells the window, and the channel it tells it
// through: unbounded, any number of senders, one receiver. Events are moved
// in; the window owns each one once it has received it.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "qel_game/setup/install/progress.hpp"
#include "qel_game/setup/install/setup_outcome.hpp"
#include "qel_game/setup/validation/installation.hpp"

namespace qel_game::launcher::native {

struct WorkerEvent {
  // Any number of times, from a setup worker's progress sink.
  struct Progress {
    setup::install::SetupProgress progress;
  };
  // The verification worker's last event; `announce` asks for a message box.
  struct Report {
    setup::validation::ValidationReport report;
    bool announce = false;
  };
  // A setup worker's last event when it succeeded; `music_only` for the
  // soundtrack extraction.
  struct Finished {
    setup::install::SetupOutcome outcome;
    bool music_only = false;
  };
  // A worker's last event when it failed or stopped by a fault.
  struct Failed {
    std::string text;
  };

  std::variant<Progress, Report, Finished, Failed> value;
};

namespace detail {
struct EventQueue {
  std::mutex lock;
  std::deque<WorkerEvent> events;
  bool receiver_alive = true;
};
}  // namespace detail

class EventReceiver;

class EventSender {
 public:
  // Queues `event`; false (and the event dropped) when the receiver has gone.
  bool send(WorkerEvent event) const;

 private:
  friend std::pair<EventSender, EventReceiver> event_channel();
  explicit EventSender(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
  std::shared_ptr<detail::EventQueue> queue_;
};

class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept = default;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // The oldest queued event, without waiting.
  std::optional<WorkerEvent> try_receive();

 private:
  friend std::pair<EventSender, EventReceiver> event_channel();
  explicit EventReceiver(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
  void close();
  std::shared_ptr<detail::EventQueue> queue_;
};

std::pair<EventSender, EventReceiver> event_channel();

}  // namespace qel_game::launcher::native
