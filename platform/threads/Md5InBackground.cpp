#include "platform/threads/Md5InBackground.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/system/Md5.h"
#include "platform/threads/CrossThreadReply.h"
#include "platform/threads/DetachedThread.h"

namespace {
// Pieces waiting beyond this hold the caller up until the thread has taken one, so that memory
// stays bounded when digesting is slower than receiving.
constexpr qsizetype kMaxWaiting = 16 * 1024 * 1024;
}  // namespace

// One digest, shared by the caller and its thread.
struct Md5InBackground::Run {
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable taken;
  std::deque<QByteArray> pieces;
  qsizetype waiting = 0;  // bytes in `pieces`
  bool threadStarted = false;
  bool abandoned = false;
  bool finishing = false;
  std::function<void(const QString&)> finish;  // set by Finish; posts the digest
  Md5Digest digest;                            // the thread's, once it has started

  void Work() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return abandoned || !pieces.empty() || finish; });
      if (abandoned) return;
      if (!pieces.empty()) {
        QByteArray piece = std::move(pieces.front());
        pieces.pop_front();
        waiting -= piece.size();
        taken.notify_one();
        lock.unlock();
        digest.Add(piece);
        piece = QByteArray();  // released here, not under the lock
        lock.lock();
        continue;
      }
      const std::function<void(const QString&)> post = std::move(finish);
      lock.unlock();
      post(digest.Hex());
      return;
    }
  }
};

Md5InBackground::Md5InBackground() : run_(std::make_shared<Run>()) {}

Md5InBackground::~Md5InBackground() {
  Abandon();
}

void Md5InBackground::Reset() {
  Abandon();
  run_ = std::make_shared<Run>();
}

// A digest that is finishing still delivers: its receiver decides whether it is wanted.
void Md5InBackground::Abandon() {
  const std::lock_guard lock(run_->mutex);
  if (run_->finishing) return;
  run_->abandoned = true;
  run_->wake.notify_one();
}

void Md5InBackground::Add(QByteArray piece) {
  if (piece.isEmpty()) return;
  Run& run = *run_;
  std::unique_lock lock(run.mutex);
  if (run.finishing) return;
  if (!run.threadStarted) {
    if (!StartDetachedThread([keep = run_] { keep->Work(); })) {
      run.digest.Add(piece);  // no thread to spare: digested here
      return;
    }
    run.threadStarted = true;
  }
  run.taken.wait(lock, [&run] { return run.waiting <= kMaxWaiting; });
  run.waiting += piece.size();
  run.pieces.push_back(std::move(piece));
  run.wake.notify_one();
}

void Md5InBackground::Finish(QObject* receiver, std::function<void(const QString& hex)> done) {
  const CrossThreadReply reply(receiver);
  auto post = [reply, done = std::move(done)](const QString& hex) {
    reply.Post([done, hex] { done(hex); });
  };
  Run& run = *run_;
  std::unique_lock lock(run.mutex);
  if (run.finishing) return;
  run.finishing = true;
  if (!run.threadStarted) {
    lock.unlock();
    post(run.digest.Hex());
    return;
  }
  run.finish = std::move(post);
  run.wake.notify_one();
}
