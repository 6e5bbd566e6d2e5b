/*
 * Resets the camera's picture and lens specs to unknown, with a 160-degree field of view.
 */
#include "video/cameraspecs.h"

CameraSpecs::CameraSpecs(QObject *parent)
    : QObject(parent)
{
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
