#include "platform/crashhandler.h"
#include "video/liveviewcontroller.h"
#include "core/messagehandler.h"
#include "startup.h"
#include "platform/zmqsrc.h"

#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QThread>

#include <gst/gst.h>


int main(int argc, char *argv[])
{
    installCrashHandler(QDir::currentPath());
    qDebug() << "RELEASE_BUILD";

    gst_init(&argc, &argv);
    qDebug() << "gst initialized";
    if (!selvanoRegisterZmqSrc())
        qWarning() << "Unable to register the zmqsrc element";

    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);

    auto *app = new QGuiApplication(argc, argv);
    qDebug() << "Created app";

    qDebug() << "Start initializing singletons";
    createSingletons();
    qDebug() << "initialized singletons";

    installMessageHandler();
    qInfo() << "Starting application";
    logStartupProblems();

    registerQmlModule();
    registerFilterModelKit();

    auto *worker = new QThread;
    LiveViewController *controller = LiveViewController::instance();
    controller->setThread(worker);
    controller->moveToThread(worker);
    worker->start(QThread::InheritPriority);

    auto *engine = new QQmlApplicationEngine;
    engine->rootContext()->setContextProperty(QStringLiteral("isDebug"), false);

    const QUrl url = mainQmlUrl();
    qDebug() << "Connecting objectCreated";
    QObject::connect(engine, &QQmlApplicationEngine::objectCreated, app, &onObjectCreated, Qt::QueuedConnection);
    quitOnTerminationSignals();
    engine->load(url);

    // The loop's code is the process's: -1 when the main window could not be made, 0 after Quit.
    // Nothing is torn down: the worker thread, the event-server link and the pipelines may still be
    // running.
    endProcess(QGuiApplication::exec());
}
