#pragma once

#include <QAbstractVideoSurface>
#include <QMetaObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVideoFrame>
#include <QVideoSurfaceFormat>

#include <memory>

class Consumer;
class FisheyeSpecs;
struct FisheyeValues;
class Object;
class Producer;

// Told of a change of what a row of the view list shows, right after the view's own signal (whose
// QML bindings run first, as they would before any connection): the repository's rows follow their
// views without connections per view.
class ConsumerRowWatcher {
public:
    enum Change { IsActive, IsDetached };
    virtual void consumerRowChanged(const Consumer &view, int row, Change change) = 0;

protected:
    ~ConsumerRowWatcher() = default;
};

// A view: one named way of watching one camera stream. Bound by the stream's object id to that
// stream's single Producer; while running it presents every frame of the producer on the surfaces
// that QML VideoOutputs give it (the view is the VideoOutput's source). It owns its dewarp
// parameters. GUI thread only; frames arrive from GStreamer's threads through a queued signal.
//
// One view may be shown in several places at once (two layout cells, a cell and a detached
// window): every output that takes the view as its source gets every frame, and start()/stop()
// are counted, so the view runs until the last place that started it has stopped it.
class Consumer : public QObject, public std::enable_shared_from_this<Consumer> {
    Q_OBJECT
    friend class Producer;  // keeps the view's place in its list of views
    Q_PROPERTY(bool isActive READ isActive WRITE setIsActive NOTIFY isActiveChanged FINAL)
    Q_PROPERTY(bool isDetached READ isDetached WRITE setIsDetached NOTIFY isDetachedChanged FINAL)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged FINAL)
    Q_PROPERTY(QString objectId READ objectId WRITE setObjectId NOTIFY objectIdChanged FINAL)
    Q_PROPERTY(int profile READ profile WRITE setProfile NOTIFY profileChanged FINAL)
    Q_PROPERTY(bool isRunning READ isRunning NOTIFY isRunningChanged FINAL)
    Q_PROPERTY(FisheyeSpecs *fisheyeSpecs READ fisheyeSpecs NOTIFY fisheyeSpecsChanged FINAL)
    Q_PROPERTY(Producer *producer READ producer NOTIFY producerChanged FINAL)
    Q_PROPERTY(QAbstractVideoSurface *videoSurface READ videoSurface WRITE setVideoSurface NOTIFY
                   videoSurfaceChanged FINAL)

public:
    enum ConsumerProfile {
        ProfileNormal = 0,
        ProfileFisheye = 1,
        ProfileCount = 2,
    };
    Q_ENUM(ConsumerProfile)

    explicit Consumer(QObject *parent = nullptr);
    ~Consumer() override;

    bool isActive() const { return m_isActive; }
    void setIsActive(bool value);
    bool isDetached() const { return m_isDetached; }
    void setIsDetached(bool value);
    QString name() const;
    void setName(const QString &name);
    QString objectId() const;
    // Binds the view to the stream of that id and to its producer.
    void setObjectId(const QString &idObj);
    int profile() const;
    void setProfile(int profile);
    bool isRunning() const { return m_isRunning; }
    // Made at the first call: the thousands of views an import makes cost no specs object until
    // one is shown or tuned.
    FisheyeSpecs *fisheyeSpecs() const;
    // The dewarp values, without making the specs object.
    FisheyeValues fisheyeValues() const;
    // Sets roll, tilt, pan and fov in this order; values that are all the defaults make no specs
    // object (nothing can listen to one not made yet).
    void setFisheyeValues(double roll, double tilt, double pan, double fov);
    Producer *producer() const;
    std::shared_ptr<Object> object() const;
    // The latest attached surface still alive; null when none.
    QAbstractVideoSurface *videoSurface() const;
    // Adds an output's surface (the property then reads it); null takes away the surface the
    // property reads, which falls back to the latest one still attached. Notifies on every call.
    void setVideoSurface(QAbstractVideoSurface *surface);
    // Stops the view however many places started it (the repository's shutdown of every view).
    void stopForAll();
    // The bound producer's error, told by the producer on this view's thread: a running view tells
    // the pages showing it ("Producer stopped").
    void producerErrorOccured();
    // The watcher of the row that shows the view (null: none) and that row.
    void setRowWatcher(ConsumerRowWatcher *watcher, int row);
    ConsumerRowWatcher *rowWatcher() const { return m_rowWatcher; }

signals:
    void isActiveChanged();
    void isDetachedChanged();
    void nameChanged();
    void objectIdChanged();
    void profileChanged();
    void isRunningChanged();
    void fisheyeSpecsChanged();
    void producerChanged();
    void videoSurfaceChanged();
    void errorOccured(QString msg);
    void updateParamRequested();

public slots:
    // One place more shows the view: frames flow from the producer.
    void start();
    // One place less shows it; the frames stop when none is left.
    void stop();
    // Asks every page showing this view to load its dewarp parameters again.
    void updateParam();
    void onNewVideoContentReceived(QVideoFrame frame);

private:
    // Emits the change signal, then tells the row watcher.
    void emitAndTell(void (Consumer::*changed)(), ConsumerRowWatcher::Change change);
    void setIsRunning(bool value);
    void updateSurfaceFormat(int width, int height, int pixelFormat);
    void dropDeadSurfaces();

    bool m_isActive = false;                        // takes part in the multiple view
    bool m_isDetached = false;                      // shown in a window of its own
    QString m_name;                                 // unique among the views of one stream
    QString m_objectId;                             // id of the stream object
    int m_profile = ProfileNormal;                  // a ConsumerProfile value
    bool m_isRunning = false;                       // frames are forwarded to the surfaces
    int m_starts = 0;                               // start() calls not yet matched by stop()
    mutable std::unique_ptr<FisheyeSpecs> m_fisheyeSpecs;  // this view's dewarp parameters, once asked for
    std::shared_ptr<Producer> m_producer;           // the stream's pipeline, shared with the registry
    std::shared_ptr<Object> m_object;               // the stream object, shared with the repository
    // The surfaces of the outputs showing the view, latest last; each owned by its VideoOutput,
    // and one whose output was deleted without detaching reads null and is dropped.
    QList<QPointer<QAbstractVideoSurface>> m_surfaces;
    QVideoSurfaceFormat m_format;                   // last requested of, or granted by, a surface
    int m_frameWidth = 0;                           // size of the frame that last negotiated
    int m_frameHeight = 0;
    int m_pixelFormat = QVideoFrame::Format_BGR32;  // pixel format asked of the surface
    QMetaObject::Connection m_frameConnection;      // producer's frames to this view, while running
    int m_producerPlace = -1;                       // in the producer's list of views (it moves it)
    ConsumerRowWatcher *m_rowWatcher = nullptr;     // told of changes of the row showing the view
    int m_row = -1;                                 // that row
};
