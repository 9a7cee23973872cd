#pragma once

// The two slow pieces of a level load (reading the level's overlay file,
// preparing the terrain frames) run on a worker thread while the main thread
// keeps the loading card alive. The worker owns only its inputs and the
// sending end of a one-value channel; the wait does not return before the
// worker has been joined, so no worker outlives the wait.
//
// Each turn of the wait writes on the session tape whether the card's deadline
// passed before the worker's value. A replay decides by the recorded flag
// instead: a recorded "value arrived" blocks on the channel without a deadline,
// so that the replay draws exactly the cards the recording drew.

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "qel_core/fatal.hpp"
#include "qel_game/main/loading/loading_card.hpp"

namespace qel_game::loading {

// Runs `work` on a worker labelled `label` while the card's callbacks run at
// its deadlines, and returns the worker's one value. Without a timer the work
// runs on the calling thread. A worker that ends without sending its value
// (its work threw) stops the program: "<label> stopped without a result".
template <class Work>
auto wait_for_worker(const std::string& label, LoadingCard& card, Work work) -> decltype(work()) {
  using Value = decltype(work());
  if (!card.timed()) return work();

  std::promise<Value> sender;
  std::future<Value> receiver = sender.get_future();
  {
    // The sender dies with the worker's function: a worker that threw leaves a broken channel.
    std::jthread worker([sender = std::move(sender), &work]() mutable {
      try {
        sender.set_value(work());
      } catch (...) {  // the broken channel says it
      }
    });
    SessionTape& tape = card.tape();
    for (;;) {
      bool deadline_first = false;
      if (const auto recorded = tape.replayed_card_due()) {
        deadline_first = tape.card_due(*recorded);
        if (!deadline_first) receiver.wait();
      } else {
        MonotonicClock& clock = card.timer()->clock();
        const auto left = std::max(card.timer()->due() - clock.now(), Instant::zero());
        deadline_first = tape.card_due(receiver.wait_for(left) != std::future_status::ready);
      }
      if (!deadline_first) break;
      card.worker_callback();
    }
    // The value has arrived (or the channel broke); leaving the scope joins the worker.
  }
  try {
    return receiver.get();
  } catch (const std::future_error&) {
    qel_core::fatal_stop(label + " stopped without a result");
  }
}

}  // namespace qel_game::loading
