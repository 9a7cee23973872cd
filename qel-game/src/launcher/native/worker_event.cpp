/*
 * Passes worker events to the window through one locked queue that both ends share, so either end
 * may go first.
 */
#include "qel_game/launcher/native/worker_event.hpp"

namespace qel_game::launcher::native {

bool EventSender::send(WorkerEvent event) const {
  std::lock_guard guard(queue_->lock);
  if (!queue_->receiver_alive) return false;
  queue_->events.push_back(std::move(event));
  return true;
}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    // The old queue must be marked as having no receiver before it is let go, or its senders would
    // keep filling it unread.
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

EventReceiver::~EventReceiver() { close(); }

void EventReceiver::close() {
  // A moved-from receiver has no queue, and its destructor still comes here.
  if (!queue_) return;
  std::lock_guard guard(queue_->lock);
  queue_->receiver_alive = false;
  // What nobody will read goes now, not when the last sender does.
  queue_->events.clear();
}

std::optional<WorkerEvent> EventReceiver::try_receive() {
  std::lock_guard guard(queue_->lock);
  if (queue_->events.empty()) return std::nullopt;
  WorkerEvent event = std::move(queue_->events.front());
  queue_->events.pop_front();
  return event;
}

std::pair<EventSender, EventReceiver> event_channel() {
  auto queue = std::make_shared<detail::EventQueue>();
  return {EventSender(queue), EventReceiver(queue)};
}

}  // namespace qel_game::launcher::native
