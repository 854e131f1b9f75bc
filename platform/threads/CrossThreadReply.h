#pragma once

#include <functional>
#include <memory>

class QObject;

// Carries one result from any thread back to the thread of a receiving object, through that
// thread's event loop. The first Post runs its function there; later posts, and any post once the
// receiver has been deleted, are dropped. Copies share one channel.
class CrossThreadReply {
 public:
  // `receiver` lives on the calling thread.
  explicit CrossThreadReply(QObject* receiver);

  // Callable from any thread; never runs `work` before returning.
  void Post(std::function<void()> work) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};
