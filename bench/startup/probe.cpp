// bench_startup_probe MODE: MODE is "web" (the program as shipped), "plain" (the program with
// the plain banner), "web-eager" (the web view made before the window's first paint, for
// comparison) or "bare" (an empty Qt window of the same client size). Prints
//   painted <CLOCK_MONOTONIC ns>    once the window's first paint has reached the screen
//   settled <0|1>                   once the banner page has loaded (web) or right after the
//                                   paint; 1 when the native window changed since the paint
// and then exits; the launcher measures memory between "settled" and exit.
#include <time.h>

#include <cstdio>
#include <cstring>
#include <optional>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include "app/font_setup.h"
#include "app/main_window.h"
#include "app/program.h"

namespace {

long long monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void say(const char* what, long long value = -1) {
  if (value >= 0)
    std::printf("%s %lld\n", what, value);
  else
    std::printf("%s\n", what);
  std::fflush(stdout);
}

WId g_painted_id = 0;

// Waits for the launcher to take its memory reading, then closes `w`.
void SettleThenClose(QWidget* w) {
  say("settled", g_painted_id != 0 && w->winId() != g_painted_id ? 1 : 0);
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) {}  // the launcher answers once it has measured
  w->close();
}

class BareWindow : public QWidget {
 public:
  BareWindow() {
    setFixedSize(725, 569);
    setWindowTitle(QStringLiteral("Veldrin"));
  }

 protected:
  bool event(QEvent* e) override {
    const bool r = QWidget::event(e);
    if (e->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      QTimer::singleShot(0, this, [this] {
        say("painted", monotonic_ns());
        QTimer::singleShot(0, this, [this] { SettleThenClose(this); });
      });
    }
    return r;
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const char* mode = argc > 1 ? argv[1] : "web";
  // Started like the program (the bare window draws no text: no font set-up).
  std::optional<veldrin::app::FontSetUp> fonts;
  if (std::strcmp(mode, "bare") != 0) fonts.emplace();
  veldrin::app::VeldrinApplication app(argc, argv);
  if (std::strcmp(mode, "bare") == 0) {
    BareWindow w;
    w.show();
    return app.exec();
  }
  veldrin::app::ProgramOptions options;
  options.program_dir = QCoreApplication::applicationDirPath();
  options.fonts = &*fonts;
  const bool eager = std::strcmp(mode, "web-eager") == 0;
  const bool web = eager || std::strcmp(mode, "web") == 0;
  options.banner = web ? veldrin::web::BannerKind::Web : veldrin::web::BannerKind::StandIn;
  options.on_shown = [web, eager](veldrin::app::MainWindow& w) {
    if (eager) w.banner()->CreateView();
    QObject::connect(&w, &veldrin::app::MainWindow::first_painted, &w, [&w, web] {
      say("painted", monotonic_ns());
      g_painted_id = w.winId();
#if VELDRIN_HAVE_WEBENGINE
      if (web) {
        auto wait_for_page = [&w] {
          if (!w.banner()->view()) return SettleThenClose(&w);
          QObject::connect(w.banner(), &veldrin::web::BannerBrowser::PageLoaded, &w,
                           [&w] { QTimer::singleShot(500, &w, [&w] { SettleThenClose(&w); }); });
        };
        if (w.banner()->view()) wait_for_page();
        else QObject::connect(w.banner(), &veldrin::web::BannerBrowser::view_created, &w, wait_for_page);
        return;
      }
#endif
      QTimer::singleShot(0, &w, [&w] { SettleThenClose(&w); });
    });
  };
  return veldrin::app::program_entry(options);
}
