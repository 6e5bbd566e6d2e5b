// The yardstick of the start-up benchmark: the least a Qt Quick program does to show a window.
// Prints "window shown" once its first frame has been swapped to the screen, and ends there.
// With "--grid W H" it is the live-grid benchmark's floor instead: a W x H window drawing frames
// without end (a moving rectangle), whose resident memory is what any Qt Quick program pays for a
// window on this renderer before it shows a picture.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

int showGrid(int width, int height)
{
    QQmlApplicationEngine engine;
    engine.loadData(QStringLiteral("import QtQuick 2.13\n"
                                   "import QtQuick.Window 2.13\n"
                                   "Window { visible: true; width: %1; height: %2; color: \"black\"\n"
                                   "    Rectangle { width: 40; height: 40; color: \"white\"\n"
                                   "        NumberAnimation on x { from: 0; to: %1 - 40; duration: 1000; "
                                   "loops: Animation.Infinite } } }\n")
                        .arg(width)
                        .arg(height)
                        .toUtf8());
    if (engine.rootObjects().isEmpty())
        return 1;
    return QGuiApplication::exec();
}

}  // namespace

int main(int argc, char **argv)
{
    // The floor is read by the live-grid benchmark, whose table this program's warnings would break.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--grid") == 0)
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int grid = int(args.indexOf(QStringLiteral("--grid")));
    if (grid > 0 && grid + 2 < args.size())
        return showGrid(args.at(grid + 1).toInt(), args.at(grid + 2).toInt());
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
