#pragma once

#include "core/singleton.h"

#include <QObject>

class QThread;

// Lives on the worker thread that main gives it; pipelines queue their blocking state changes to it.
class LiveViewController : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(LiveViewController)

public:
    void setThread(QThread *thread);
    QThread *thread() const;

private:
    LiveViewController();

    QThread *m_thread = nullptr;
};
