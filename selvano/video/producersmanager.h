#pragma once

#include "core/singleton.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class Producer;
struct ProducersManagerPriv;

// The registry of stream pipelines: one Producer per stream object, its lens geometry seeded from
// the local database, handed out by stream id to the views, the local database saving and QML.
// A producer lives as long as the registry or a view holds it. GUI thread only.
class ProducersManager : public QObject
{
    Q_OBJECT
    SELVANO_SINGLETON(ProducersManager)

public:
    ~ProducersManager() override;

    // The stream's producer, or null (with a warning) when the stream has none; handed out with its
    // own reactions connected.
    std::shared_ptr<Producer> producer(const QString &idObj) const;
    // The same as the registry holds it, for the stream's views (they bind to it and hand it out
    // themselves, Consumer::producer) and for reading its values: connects nothing.
    std::shared_ptr<Producer> registeredProducer(const QString &idObj) const;
    // Retires and forgets the producers of every stream not in `streamIds`: the streams that left
    // the object tree at an import.
    void retireAllBut(const QSet<QString> &streamIds);
    // Room for this many producers, so that an import's thousands grow the registry once.
    void reserve(int producers);

public slots:
    int size();
    // Makes and registers the producer of a stream of the object repository, not started. A
    // producer that the stream had before is retired: its pipeline is ended and it never starts
    // again, so that no pipeline of an earlier tree keeps decoding.
    void createProducer(QString idObj);
    Producer *producerByObjId(QString idObj);
    // Ends every running pipeline and empties the registry.
    void terminate();

private:
    ProducersManager();

    std::unique_ptr<ProducersManagerPriv> m_p;
};
