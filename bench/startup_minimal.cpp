// The yardstick of the start-up benchmark: the least a Qt Quick program does to show a window.
// Prints "window shown" once its first frame has been swapped to the screen, and ends there.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <unistd.h>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick 2.13\n"
                    "import QtQuick.Window 2.13\n"
                    "Window { visible: true; width: 350; height: 150; title: \"Login\"\n"
                    "    Text { anchors.centerIn: parent; text: \"Sign in\" } }\n");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
    if (window == nullptr)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            std::printf("window shown\n");
            std::fflush(stdout);
            _exit(0);
        },
        Qt::DirectConnection);
    return QGuiApplication::exec();
}
