#pragma once

#include "video/storeandnotify.h"

#include <QObject>
#include <QString>

// The picture of one camera stream: decoded pixel format and size, and the fisheye lens circle
// (centre and radius in picture pixels) with the lens's field of view in degrees. A value of 0 (or
// an empty format) means "not known yet". Lives on the GUI thread and is only changed there.
class CameraSpecs : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString format READ format NOTIFY formatChanged)
    Q_PROPERTY(int width READ width NOTIFY widthChanged)
    Q_PROPERTY(int height READ height NOTIFY heightChanged)
    Q_PROPERTY(int centerX READ centerX WRITE setCenterX NOTIFY centerXChanged)
    Q_PROPERTY(int centerY READ centerY WRITE setCenterY NOTIFY centerYChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)
    Q_PROPERTY(double fov READ fov WRITE setFov NOTIFY fovChanged)

public:
    explicit CameraSpecs(QObject *parent = nullptr);

    QString format() const { return m_format; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    int centerX() const { return m_centerX; }
    int centerY() const { return m_centerY; }
    double radius() const { return m_radius; }
    double fov() const { return m_fov; }

    void setFormat(const QString &format) { store(m_format, format, &CameraSpecs::formatChanged, Notify::OnChange); }
    void setWidth(int width) { store(m_width, width, &CameraSpecs::widthChanged, Notify::OnChange); }
    void setHeight(int height) { store(m_height, height, &CameraSpecs::heightChanged, Notify::OnChange); }
    void setCenterX(int centerX) { store(m_centerX, centerX, &CameraSpecs::centerXChanged, Notify::OnChange); }
    void setCenterY(int centerY) { store(m_centerY, centerY, &CameraSpecs::centerYChanged, Notify::OnChange); }
    // These two notify on every call, also when the value is unchanged.
    void setRadius(double radius) { store(m_radius, radius, &CameraSpecs::radiusChanged, Notify::EveryCall); }
    void setFov(double fov) { store(m_fov, fov, &CameraSpecs::fovChanged, Notify::EveryCall); }

signals:
    void formatChanged();
    void widthChanged();
    void heightChanged();
    void centerXChanged();
    void centerYChanged();
    void radiusChanged();
    void fovChanged();

public slots:
    // Forgets everything; the field of view becomes 160 degrees.
    void reset();

private:
    template <typename Value>
    void store(Value &member, const Value &value, void (CameraSpecs::*changed)(), Notify when)
    {
        storeAndNotify(this, member, value, changed, when);
    }

    QString m_format;       // the decoded picture's pixel format, as GStreamer names it ("RGBA")
    int m_width = 0;        // picture width in pixels
    int m_height = 0;       // picture height in pixels
    int m_centerX = 0;      // the lens circle's centre, pixels from the left
    int m_centerY = 0;      // the lens circle's centre, pixels from the top
    double m_radius = 0.0;  // the lens circle's radius in pixels
    double m_fov = 0.0;     // the lens's field of view in degrees
};
