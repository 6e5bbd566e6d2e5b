// What the stream benchmarks share of the program: the live view controller on a thread of its
// own, and a site whose every stream plays the same file.
#pragma once

#include "objects/object.h"
#include "objects/repoobjects.h"
#include "video/liveviewcontroller.h"

#include <QList>
#include <QQmlEngine>
#include <QString>
#include <QThread>

#include <memory>

namespace bench {

// The id of the site's stream i (from 0).
inline QString streamId(int i)
{
    return QString::number(100 + i);
}

// The live view controller on a thread of its own, as the program runs it; the thread lives until
// the process ends.
inline void startLiveViewWorker()
{
    auto *worker = new QThread;
    LiveViewController::instance()->setThread(worker);
    LiveViewController::instance()->moveToThread(worker);
    worker->start();
}

// Replaces the repository's objects with one gateway "1" and n streams of the file ("Camera 1",
// serial "S0", id streamId(0), and on).
inline void addFileSite(int n, const QString &file)
{
    QList<std::shared_ptr<Object>> objects;
    auto gw = std::make_shared<Object>();
    gw->setId("1");
    gw->setSerial("GW");
    gw->setType(Object::TypeGateway);
    gw->setSettings({{"host", "127.0.0.1"}, {"port", "1"}, {"dataPort", "1"}});
    objects << gw;
    for (int i = 0; i < n; ++i) {
        auto stream = std::make_shared<Object>();
        stream->setId(streamId(i));
        stream->setIdParent("1");
        stream->setName(QStringLiteral("Camera %1").arg(i + 1));
        stream->setSerial(QStringLiteral("S%1").arg(i));
        stream->setType(Object::TypeStream);
        stream->setSettings({{"url", file}});
        objects << stream;
    }
    for (const auto &obj : objects)
        QQmlEngine::setObjectOwnership(obj.get(), QQmlEngine::CppOwnership);
    RepoObjects::instance()->clear();
    RepoObjects::instance()->addObjects(objects);
}

}  // namespace bench
