#pragma once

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

    void setFormat(const QString &format);
    void setWidth(int width);
    void setHeight(int height);
    void setCenterX(int centerX);
    void setCenterY(int centerY);
    // These two notify on every call, also when the value is unchanged.
    void setRadius(double radius);
    void setFov(double fov);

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
    QString m_format;
    int m_width = 0;
    int m_height = 0;
    int m_centerX = 0;
    int m_centerY = 0;
    double m_radius = 0.0;
    double m_fov = 0.0;
};
