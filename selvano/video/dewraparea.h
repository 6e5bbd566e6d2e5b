#pragma once

#include <QList>
#include <QMetaObject>
#include <QPointF>
#include <QQuickItem>
#include <QVector>

class CameraSpecs;
class FisheyeSpecs;

// Laid over a raw fisheye picture, draws in red where a fisheye view's border, its vertical centre
// line and an arrow pointing to the view's top fall in the picture, and turns mouse drags and wheel
// turns into the view's new pan, tilt and field of view. Nothing is drawn until the camera's
// picture size is known. Properties and slots on the GUI thread; updatePaintNode on the render
// thread while the GUI thread waits.
class DewrapArea : public QQuickItem
{
    Q_OBJECT
    Q_PROPERTY(CameraSpecs *camSpecs READ camSpecs WRITE setCamSpecs NOTIFY camSpecsChanged)
    Q_PROPERTY(FisheyeSpecs *fisheyeSpecs READ fisheyeSpecs WRITE setFisheyeSpecs NOTIFY fisheyeSpecsChanged)

public:
    explicit DewrapArea(QQuickItem *parent = nullptr);

    CameraSpecs *camSpecs() const { return m_camSpecs; }
    void setCamSpecs(CameraSpecs *specs);
    FisheyeSpecs *fisheyeSpecs() const { return m_fisheyeSpecs; }
    void setFisheyeSpecs(FisheyeSpecs *specs);

    // The three strips in view units (0 to 1, top left (0, 0)), with the given point step, gap
    // of the centre line from the view's edges and arrow arm reach.
    static QVector<QPointF> borderPoints(float step);
    static QVector<QPointF> centreLinePoints(float step, float margin);
    static QVector<QPointF> arrowPoints(float step, float margin, float arrowSize);

signals:
    void camSpecsChanged();
    void fisheyeSpecsChanged();

public slots:
    // dx, dy: pointer movement in pixels; pan follows dx, tilt grows as the pointer moves up.
    void updateDirection(float dx, float dy);
    // z: a wheel amount; the field of view grows with it.
    void updateZoom(float z);

protected:
    QSGNode *updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *data) override;

private:
    CameraSpecs *m_camSpecs = nullptr;              // the lens circle; not owned
    FisheyeSpecs *m_fisheyeSpecs = nullptr;         // the view; not owned
    float m_step = 0.03f;                           // distance between neighbouring points, view units
    float m_arrowSize = 0.4f;                       // reach of each arrow arm, fraction of the view height
    float m_margin = 0.1f;                          // gap between the centre line's ends and the view's edges
    float m_sensitivity = 1.0f / 3.0f;              // degrees per pixel of movement and per wheel unit
    QList<QMetaObject::Connection> m_fisheyeConnections;  // to the current FisheyeSpecs
    QList<QMetaObject::Connection> m_camSpecsConnections;  // to the current CameraSpecs
};
