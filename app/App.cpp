#include "app/App.h"

#include <cxxabi.h>
#include <signal.h>

#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include <QTimer>

#include "app/BuiltInFeed.h"
#include "app/MainWindow.h"
#include "app/MenuBar1.h"
#include "platform/gui/MessageBox.h"
#include "updater/UpdaterEngine.h"

namespace {

const QEvent::Type kOpenEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
// Should the window never be drawn (a platform without frames), the updater starts all the same.
constexpr int kLatestOpenMs = 1000;

QString Demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
  return QString::fromUtf8(status == 0 && readable ? readable.get() : name);
}

}  // namespace

App::App(int& argc, char** argv) : QApplication(argc, argv) {
  // Under a file-size limit, a write beyond it would kill the process part-way through writing
  // the installer; ignored, the write fails with EFBIG and the partial file is cleaned up.
  ::signal(SIGXFSZ, SIG_IGN);
  setApplicationName(QStringLiteral("Test Suite"));
  setApplicationVersion(QStringLiteral(APP_SHORT_VERSION));
}

App* App::instance() {
  return qobject_cast<App*>(QCoreApplication::instance());
}

int App::Run() {
  MenuBar1::instance();
  MainWindow::instance()->installEventFilter(this);
  QTimer::singleShot(kLatestOpenMs, this, [this] { DeliverOpen(); });
  return exec();
}

bool App::eventFilter(QObject* watched, QEvent* event) {
  // Posted from the first paint, so it is delivered once that frame has been flushed.
  if (event->type() == QEvent::Paint) {
    watched->removeEventFilter(this);
    postEvent(this, new QEvent(kOpenEvent));
  }
  return QApplication::eventFilter(watched, event);
}

bool App::event(QEvent* event) {
  if (event->type() == kOpenEvent) {
    DeliverOpen();
    return true;
  }
  return QApplication::event(event);
}

void App::DeliverOpen() {
  if (opened_) return;
  opened_ = true;
  Event_Open();
}

void App::Event_Open() {
  UpdaterEngine::Init(BuiltInFeedURL());
}

bool App::notify(QObject* receiver, QEvent* event) {
  try {
    if (!opened_ && event->spontaneous() && event->isInputEvent()) DeliverOpen();
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    ReportUnhandledException(typeid(e).name(), e.what());
  } catch (...) {
    ReportUnhandledException(nullptr, nullptr);
  }
  return false;
}

void App::ReportUnhandledException(const char* className, const char* what) {
  if (failed_) return;  // one report, even when the box's own loop meets another
  failed_ = true;
  const QString name = className ? Demangled(className) : QString();
  QString text = className ? QStringLiteral("An exception of class %1 was not handled.").arg(name)
                           : QStringLiteral("An unknown exception was not handled.");
  const QString detail = what ? QString::fromUtf8(what) : QString();
  if (!detail.isEmpty() && detail != name) text += QStringLiteral(" (%1)").arg(detail);
  text += QStringLiteral(" The application must shut down.");
  MsgBox(text);
  exit(EXIT_FAILURE);
}
