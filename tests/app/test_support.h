// Helpers for driving the window's modal boxes and dialogs in tests.
#pragma once

#include <functional>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "app/main_window.h"
#include "composer/handlers.h"
#include "composer/session.h"

namespace veldrin::test {

// The build folder (the program folder the tests run against) and the sample QR picture.
inline QString build_dir() { return qEnvironmentVariable("VELDRIN_BUILD_DIR"); }
inline QString sample_qr() { return qEnvironmentVariable("VELDRIN_SOURCE_DIR") + "/samples/qr.png"; }

// The session of the program in the build folder: its gif89a.fne loaded; nullptr when it cannot be.
inline std::unique_ptr<Session> build_session() {
  return Session::Start(QDir::cleanPath(build_dir()).toStdString(), {});
}

// Shows the window centred and waits until it is on the screen and active; false when it is not.
inline bool show_active(app::MainWindow& window) {
  window.ShowCentred();
  if (!QTest::qWaitForWindowExposed(&window)) return false;
  window.activateWindow();
  return QTest::qWaitForWindowActive(&window);
}

// Binds the window's style list and buttons to the handlers on `state`, as the program does.
inline void bind_handlers(app::MainWindow& window, SharedState& state, GifSink& gif) {
  app::FormHandlers h;
  h.style_chosen = [&] { handle_style_chosen(state, window); };
  h.import_qr = [&] { handle_import_qr(state, window); };
  h.generate = [&] { handle_generate(state, window, gif); };
  window.bind(h);
}

// The watchers of when_modal that have not fired yet.
inline QObject* pending_watchers() {
  static QPointer<QObject> owner;
  if (!owner) owner = new QObject(qApp);
  return owner;
}
inline void cancel_pending() { delete pending_watchers(); }

// Calls `act` with the next modal widget to appear (checked every 10 ms from the event loop).
inline void when_modal(std::function<void(QWidget*)> act, QWidget* not_this = nullptr) {
  auto* timer = new QTimer(pending_watchers());
  QPointer<QWidget> skip(not_this);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, act, skip] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == skip) return;
    timer->stop();
    timer->deleteLater();
    act(modal);
  });
  timer->start(10);
}

// Puts a full path into a file dialog's name box. selectFile leaves the box alone while it has
// the keyboard focus (the dialog then takes the user to be typing), so the box is written
// directly when that happens.
inline void put_file_name(QFileDialog* dialog, const QString& path) {
  dialog->selectFile(path);
  if (dialog->selectedFiles().value(0) == path) return;
  if (auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) box->setText(path);
}

// Puts a full path into a file dialog's name box. The dialog fills its view in the background
// and may re-select the name it offered meanwhile, so this repeats until the dialog settles.
inline void type_file_name(QFileDialog* dialog, const QString& path) {
  QElapsedTimer t;
  t.start();
  do {
    put_file_name(dialog, path);
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    put_file_name(dialog, path);
  } while (dialog->selectedFiles().value(0) != path && t.elapsed() < 10000);
}

// Types a full path into a file dialog and confirms it. On a busy machine the dialog may still
// be filling its view and take the confirmation as a click into the folder, or re-select the
// name it offered: while the dialog stays open it is typed into and confirmed again (every
// 100 ms, for up to 20 s), so that a test never waits on a dialog nobody will close.
inline void accept_file_name(QFileDialog* dialog, const QString& path) {
  type_file_name(dialog, path);
  QMetaObject::invokeMethod(dialog, "accept", Qt::DirectConnection);
  auto* retry = new QTimer(pending_watchers());
  auto tries = std::make_shared<int>(0);
  QPointer<QFileDialog> d(dialog);
  QObject::connect(retry, &QTimer::timeout, retry, [retry, tries, d, path] {
    if (!d || !d->isVisible() || ++*tries > 200) {
      retry->stop();
      retry->deleteLater();
      return;
    }
    // Another modal box on top (a question the accept brought) is the test's to answer.
    if (QApplication::activeModalWidget() != d) return;
    put_file_name(d, path);
    QMetaObject::invokeMethod(d, "accept", Qt::DirectConnection);
  });
  retry->start(100);
}

// Processes events until `done` or the time limit (a guard against hangs, not a measurement).
inline bool pump_until(const std::function<bool()>& done, int limit_ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace veldrin::test
