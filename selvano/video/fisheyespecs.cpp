/*
 * Defines FisheyeSpecs' out-of-line members: the ratio setter, which logs each value it receives,
 * and reset, which restores the defaults through the setters.
 */
#include "video/fisheyespecs.h"

#include <QDebug>

FisheyeSpecs::FisheyeSpecs(QObject *parent)
    : QObject(parent)
{
}

void FisheyeSpecs::setRatio(double ratio)
{
    qDebug("ratio: %f", ratio);
    store(m_ratio, ratio, &FisheyeSpecs::ratioChanged);
}

void FisheyeSpecs::reset()
{
    setRatio(kDefaultRatio);
    // Roll, tilt and pan have no named defaults; zero matches their member initialisers.
    setRoll(0.0);
    setTilt(0.0);
    setPan(0.0);
    setFov(kDefaultFov);
}
