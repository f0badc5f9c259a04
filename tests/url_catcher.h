#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

// Stands in for the desktop: catches every local file the window asks it to open.
class url_catcher : public QObject {
    Q_OBJECT
public:
    url_catcher() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~url_catcher() override { QDesktopServices::unsetUrlHandler("file"); }
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};
