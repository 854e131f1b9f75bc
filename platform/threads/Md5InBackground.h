#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

class QObject;

// An MD5 digest taken on a thread of its own while the pieces arrive, so that digesting overlaps
// receiving. Add holds the caller up only while 16 MiB of pieces wait, until the thread has taken
// one. Pieces are shared, not copied: a piece must not change after it was added.
class Md5InBackground {
 public:
  Md5InBackground();
  ~Md5InBackground();
  Md5InBackground(const Md5InBackground&) = delete;
  Md5InBackground& operator=(const Md5InBackground&) = delete;

  // Drops what was added so far and starts a new digest. A digest already finishing still
  // delivers, as it does when this object is deleted.
  void Reset();
  void Add(QByteArray piece);
  // Once every piece added so far is digested, `done` gets the digest as Md5Hex gives it (empty
  // when it could not be taken) on `receiver`'s thread, from its event loop; not at all once
  // `receiver` has been deleted. Nothing more may be added until the next Reset.
  void Finish(QObject* receiver, std::function<void(const QString& hex)> done);

 private:
  struct Run;

  void Abandon();

  std::shared_ptr<Run> run_;
};
