#pragma once

#include "video/cameraspecs.h"

#include <QString>

#include <memory>

// A stream's CameraSpecs, made only when first asked for. Until then its values are kept plainly
// and written without signals (nothing can listen to an object not made yet), so that the
// thousands of streams an import makes cost no QObject each; afterwards every read and write goes
// to the object. GUI thread only.
class LazyCameraSpecs {
public:
    // The object (owned by the program for QML), made at the first call with the values so far.
    CameraSpecs *object();

    QString format() const { return m_object ? m_object->format() : m_format; }
    int width() const { return m_object ? m_object->width() : m_width; }
    int height() const { return m_object ? m_object->height() : m_height; }
    int centerX() const { return m_object ? m_object->centerX() : m_centerX; }
    int centerY() const { return m_object ? m_object->centerY() : m_centerY; }
    double radius() const { return m_object ? m_object->radius() : m_radius; }
    double fov() const { return m_object ? m_object->fov() : m_fov; }

    void setFormat(const QString &format);
    void setWidth(int width);
    void setHeight(int height);
    void setCenterX(int centerX);
    void setCenterY(int centerY);
    void setRadius(double radius);
    void setFov(double fov);

private:
    std::unique_ptr<CameraSpecs> m_object;  // once asked for; then it holds the values
    QString m_format;                       // the values before that, as CameraSpecs keeps them
    int m_width = 0;
    int m_height = 0;
    int m_centerX = 0;
    int m_centerY = 0;
    double m_radius = 0.0;
    double m_fov = 0.0;
};
