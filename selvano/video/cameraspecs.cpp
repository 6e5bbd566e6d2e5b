#include "video/cameraspecs.h"

CameraSpecs::CameraSpecs(QObject *parent)
    : QObject(parent)
{
}

void CameraSpecs::setFormat(const QString &format)
{
    if (m_format == format)
        return;
    m_format = format;
    emit formatChanged();
}

void CameraSpecs::setWidth(int width)
{
    if (m_width == width)
        return;
    m_width = width;
    emit widthChanged();
}

void CameraSpecs::setHeight(int height)
{
    if (m_height == height)
        return;
    m_height = height;
    emit heightChanged();
}

void CameraSpecs::setCenterX(int centerX)
{
    if (m_centerX == centerX)
        return;
    m_centerX = centerX;
    emit centerXChanged();
}

void CameraSpecs::setCenterY(int centerY)
{
    if (m_centerY == centerY)
        return;
    m_centerY = centerY;
    emit centerYChanged();
}

void CameraSpecs::setRadius(double radius)
{
    m_radius = radius;
    emit radiusChanged();
}

void CameraSpecs::setFov(double fov)
{
    m_fov = fov;
    emit fovChanged();
}

void CameraSpecs::reset()
{
    setFormat(QString());
    setWidth(0);
    setHeight(0);
    setCenterX(0);
    setCenterY(0);
    setRadius(0.0);
    setFov(160.0);
}
