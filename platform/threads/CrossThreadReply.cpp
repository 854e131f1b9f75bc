#include "platform/threads/CrossThreadReply.h"

#include <QObject>
#include <mutex>

struct CrossThreadReply::State {
  std::mutex mutex;
  QObject* target = nullptr;  // the channel's end on the receiver's thread, while it lives
  bool posted = false;
};

namespace {

// A child of the receiver, so that it goes with it; its destructor closes the channel under the
// lock, so that no post can reach an object being deleted.
class ReplyTarget : public QObject {
 public:
  ReplyTarget(QObject* receiver, std::shared_ptr<CrossThreadReply::State> state)
      : QObject(receiver), state_(std::move(state)) {
    state_->target = this;
  }
  ~ReplyTarget() override {
    const std::lock_guard lock(state_->mutex);
    state_->target = nullptr;
  }
  ReplyTarget(const ReplyTarget&) = delete;
  ReplyTarget& operator=(const ReplyTarget&) = delete;

 private:
  std::shared_ptr<CrossThreadReply::State> state_;
};

}  // namespace

CrossThreadReply::CrossThreadReply(QObject* receiver) : state_(std::make_shared<State>()) {
  new ReplyTarget(receiver, state_);
}

void CrossThreadReply::Post(std::function<void()> work) const {
  const std::lock_guard lock(state_->mutex);
  if (state_->target == nullptr || state_->posted) return;
  state_->posted = true;
  QObject* target = state_->target;
  QMetaObject::invokeMethod(
      target,
      [target, work = std::move(work)] {
        // Deleted once control is back in this loop, not in a nested one that `work` may run.
        target->deleteLater();
        work();
      },
      Qt::QueuedConnection);
}
