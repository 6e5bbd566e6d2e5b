#include "video/fisheyespecs.h"

#include <QDebug>

FisheyeSpecs::FisheyeSpecs(QObject *parent)
    : QObject(parent)
{
}

void FisheyeSpecs::setRatio(double ratio)
{
    qDebug("ratio: %f", ratio);
    m_ratio = ratio;
    emit ratioChanged();
}

void FisheyeSpecs::setRoll(double roll)
{
    m_roll = roll;
    emit rollChanged();
}

void FisheyeSpecs::setTilt(double tilt)
{
    m_tilt = tilt;
    emit tiltChanged();
}

void FisheyeSpecs::setPan(double pan)
{
    m_pan = pan;
    emit panChanged();
}

void FisheyeSpecs::setFov(double fov)
{
    m_fov = fov;
    emit fovChanged();
}

void FisheyeSpecs::reset()
{
    setRatio(kDefaultRatio);
    setRoll(0.0);
    setTilt(0.0);
    setPan(0.0);
    setFov(kDefaultFov);
}
