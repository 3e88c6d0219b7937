// Stands in for the desktop's handler of a URL scheme (the browser, mail): records each address
// it is asked to open. Install with QDesktopServices::setUrlHandler(scheme, &recorder, "open").
#pragma once

#include <QList>
#include <QObject>
#include <QUrl>

class UrlRecorder : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> opened;
 public slots:
  void open(const QUrl& url) { opened << url; }
};
