#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QWidget;

// Lets files be dropped on a window: the first local file of a drop goes to on_drop.
class file_drop : public QObject {
public:
    file_drop(QWidget* window, std::function<void(const QString& path)> on_drop);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void(const QString& path)> on_drop_;
};
