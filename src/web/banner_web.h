// The entry point of banner_web.so, the library that carries the banner's web view. The window
// program links no web engine itself: it loads this library from its program directory once the
// window has first been painted (see BannerBrowser), and keeps the plain banner when it cannot.
#pragma once

class QUrl;
class QWidget;

// Raised whenever the table below changes; the program refuses a library built for another.
#define VELDRIN_BANNER_WEB_ABI 1

extern "C" {

struct VeldrinBannerWeb {
  int abi;  // VELDRIN_BANNER_WEB_ABI
  // Makes the locked-down web view for the page `home` as a hidden child of `banner` (a
  // BannerBrowser); load() starts it on its page. The view reports to the banner through its invokable
  // WebPageFinished(bool ok, bool on_home) and its signal NavigationRefused(QUrl). Returns
  // nullptr when no view can be made.
  QWidget* (*create)(QWidget* banner, const QUrl* home);
  // Starts loading `address` in a view made by create().
  void (*load)(QWidget* view, const QUrl* address);
};

// The library's only exported symbol.
const VeldrinBannerWeb* veldrin_banner_web(void);

}  // extern "C"

#define VELDRIN_BANNER_WEB_ENTRY "veldrin_banner_web"
