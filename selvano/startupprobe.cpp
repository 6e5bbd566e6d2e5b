#include "startupprobe.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QWindow>

#include <unistd.h>

#include <cstdio>

std::function<void()> startupProbe()
{
    if (!qEnvironmentVariableIsSet("SELVANO_STARTUP_PROBE"))
        return {};
    // Runs from the event loop's first turn, after the main QML file is loaded and before any
    // window of it has been drawn.
    return [] {
        QQuickWindow *login = nullptr;
        for (QWindow *window : QGuiApplication::allWindows()) {
            if (window->objectName() == QLatin1String("winLogin"))
                login = qobject_cast<QQuickWindow *>(window);
        }
        if (login == nullptr) {
            std::fprintf(stderr, "startup probe: no login window\n");
            std::fflush(stderr);
            _exit(3);
        }
        // Swapped on the render thread: told and ended there, as nothing else is measured.
        QObject::connect(
            login, &QQuickWindow::frameSwapped, login,
            [] {
                std::printf("login window shown\n");
                std::fflush(stdout);
                _exit(0);
            },
            Qt::DirectConnection);
    };
}
