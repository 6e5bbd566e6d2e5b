/*
 * Draws a fisheye view's outline over the raw picture. Three strips of view-unit points are passed
 * through dewarp::mapViewToFisheye, and the resulting picture fractions are scaled to the item's
 * size. The strips sit in one geometry node tree: the border is the parent, and the centre line
 * and arrow are its children. That tree is refilled in place on each paint. The setters swap
 * signal connections to the current specs objects, so any lens or view change schedules a repaint.
 * The mouse and wheel slots change the FisheyeSpecs, whose own signals then redraw the outline.
 */
#include "video/dewraparea.h"

#include "video/cameraspecs.h"
#include "video/dewarpmapping.h"
#include "video/fisheyespecs.h"

#include <QSGFlatColorMaterial>
#include <QSGGeometry>
#include <QSGGeometryNode>

#include <algorithm>

namespace {

// Starts with no vertices and a red line strip two pixels wide; the node owns its geometry and
// material, so deleting the node frees both.
QSGGeometryNode *makeStripNode()
{
    auto *geometry = new QSGGeometry(QSGGeometry::defaultAttributes_Point2D(), 0, 0, QSGGeometry::UnsignedShortType);
    geometry->setDrawingMode(QSGGeometry::DrawLineStrip);
    geometry->setLineWidth(2);
    auto *material = new QSGFlatColorMaterial;
    material->setColor(QColor(255, 0, 0, 255));
    auto *node = new QSGGeometryNode;
    node->setGeometry(geometry);
    node->setMaterial(material);
    node->setFlag(QSGNode::OwnsGeometry);
    node->setFlag(QSGNode::OwnsMaterial);
    return node;
}

// Maps a strip into the picture and scaled to the item. A strip with a point that is not a finite
// number (a lens field of view of 0, say) is left empty rather than drawn through nowhere.
void fillStrip(QSGGeometryNode *node, const QVector<QPointF> &points, const dewarp::Camera &camera,
               const dewarp::View &view, const QSizeF &size)
{
    // An empty list returns before touching the node, so its geometry stays as it was.
    if (points.isEmpty())
        return;
    QVector<QPointF> mapped;
    mapped.reserve(points.size());
    for (const QPointF &p : points) {
        const dewarp::PicturePoint f = dewarp::mapViewToFisheye(camera, view, float(p.x()), float(p.y()));
        // A single non-finite point empties the whole strip, and allocate(0) below then draws
        // nothing.
        if (!f.isFinite()) {
            mapped.clear();
            break;
        }
        // Picture fractions become item pixels; for example, x 0.5 on an item 640 wide lands at
        // 320.
        mapped.append(QPointF(double(f.x) * size.width(), double(f.y) * size.height()));
    }
    QSGGeometry *geometry = node->geometry();
    geometry->allocate(mapped.size());
    QSGGeometry::Point2D *vertices = geometry->vertexDataAsPoint2D();
    for (int i = 0; i < mapped.size(); ++i)
        vertices[i].set(float(mapped[i].x()), float(mapped[i].y()));
    // Without this the renderer keeps the vertices it uploaded before.
    node->markDirty(QSGNode::DirtyGeometry);
}

}  // namespace

DewrapArea::DewrapArea(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Without this flag the scene graph never calls updatePaintNode.
    setFlag(ItemHasContents, true);
    setAntialiasing(true);
}

void DewrapArea::setCamSpecs(CameraSpecs *specs)
{
    if (specs == m_camSpecs)
        return;
    // Drops the connections to the previous specs so that its changes no longer repaint this item.
    for (const auto &c : qAsConst(m_camSpecsConnections))
        disconnect(c);
    m_camSpecsConnections.clear();
    m_camSpecs = specs;
    emit camSpecsChanged();
    if (specs) {
        // Each connection has this item as context, so it goes when the item is destroyed.
        const auto repaint = [this] { update(); };
        m_camSpecsConnections = {
            connect(specs, &CameraSpecs::widthChanged, this, repaint),
            connect(specs, &CameraSpecs::heightChanged, this, repaint),
            connect(specs, &CameraSpecs::centerXChanged, this, repaint),
            connect(specs, &CameraSpecs::centerYChanged, this, repaint),
            connect(specs, &CameraSpecs::radiusChanged, this, repaint),
            connect(specs, &CameraSpecs::fovChanged, this, repaint),
        };
    }
    // This also runs when specs is null, so updatePaintNode removes an outline drawn before.
    update();
}

void DewrapArea::setFisheyeSpecs(FisheyeSpecs *specs)
{
    if (specs == m_fisheyeSpecs)
        return;
    for (const auto &c : qAsConst(m_fisheyeConnections))
        disconnect(c);
    m_fisheyeConnections.clear();
    m_fisheyeSpecs = specs;
    emit fisheyeSpecsChanged();
    if (specs) {
        const auto repaint = [this] { update(); };
        m_fisheyeConnections = {
            connect(specs, &FisheyeSpecs::ratioChanged, this, repaint),
            connect(specs, &FisheyeSpecs::rollChanged, this, repaint),
            connect(specs, &FisheyeSpecs::tiltChanged, this, repaint),
            connect(specs, &FisheyeSpecs::panChanged, this, repaint),
            connect(specs, &FisheyeSpecs::fovChanged, this, repaint),
        };
    }
    update();
}

void DewrapArea::updateDirection(float dx, float dy)
{
    if (!m_fisheyeSpecs)
        return;
    // With a sensitivity of 1/3, dx 6 adds 2 degrees of pan. A step that leaves the range is
    // skipped, not clamped: pan 179 plus 2 gives 181, so pan stays at 179.
    const double pan = m_fisheyeSpecs->pan() + double(m_sensitivity * dx);
    if (pan >= -180.0 && pan <= 180.0)
        m_fisheyeSpecs->setPan(pan);
    // Moving the pointer up gives a negative dy, so tilt grows; dy -9 adds 3 degrees.
    const double tilt = m_fisheyeSpecs->tilt() - double(m_sensitivity * dy);
    if (tilt >= -180.0 && tilt <= 180.0)
        m_fisheyeSpecs->setTilt(tilt);
}

void DewrapArea::updateZoom(float z)
{
    if (!m_fisheyeSpecs)
        return;
    const double fov = m_fisheyeSpecs->fov() + double(m_sensitivity * z);
    // The field of view must stay above 0 and at most 180; a wheel amount of 3 adds 1 degree.
    if (fov > 0.0 && fov <= 180.0)
        m_fisheyeSpecs->setFov(fov);
}

QVector<QPointF> DewrapArea::borderPoints(float step)
{
    QVector<QPointF> points;
    // The edges run bottom, right, top, then left. Each loop stops short of its end corner, which
    // the next loop starts at. With a step of 0.03, about 34 points fall on each edge, and
    // repeating the first point closes the loop.
    for (float x = 0; double(x) < 1.0; x += step)
        points.append(QPointF(double(x), 1.0));
    for (float y = 1; double(y) > 0.0; y -= step)
        points.append(QPointF(1.0, double(y)));
    for (float x = 1; double(x) > 0.0; x -= step)
        points.append(QPointF(double(x), 0.0));
    for (float y = 0; double(y) < 1.0; y += step)
        points.append(QPointF(0.0, double(y)));
    if (!points.isEmpty())
        points.append(points.first());
    return points;
}

QVector<QPointF> DewrapArea::centreLinePoints(float step, float margin)
{
    const float cx = 0.5f;
    const float y0 = 0.0f + margin * 1.0f;
    const float y1 = 1.0f - margin * 1.0f;
    QVector<QPointF> points;
    // The loop stops short of y1, and y1 is appended exactly; with the defaults the line runs from
    // 0.1 to 0.9.
    for (float y = y0; y < y1; y += step)
        points.append(QPointF(double(cx), double(y)));
    if (!points.isEmpty())
        points.append(QPointF(double(cx), double(y1)));
    return points;
}

QVector<QPointF> DewrapArea::arrowPoints(float step, float margin, float arrowSize)
{
    const float cx = 0.5f;
    const float y0 = 0.0f + margin * 1.0f;
    const float y1 = 1.0f - margin * 1.0f;
    const float a = arrowSize * 1.0f;
    // With the defaults, the arms run from (0.1, 0.5) up to the apex (0.5, 0.1) and down to (0.9,
    // 0.5). Since x and y change by the same step, each arm is diagonal in view units.
    const float xl = std::max(0.0f, cx - a);
    const float xr = std::min(1.0f, cx + a);
    const float yb = std::min(y1, y0 + a);
    QVector<QPointF> points;
    for (float x = xl, y = yb; x < cx; x += step, y -= step)
        points.append(QPointF(double(x), double(y)));
    for (float x = cx, y = y0; x < xr; x += step, y += step)
        points.append(QPointF(double(x), double(y)));
    if (!points.isEmpty())
        points.append(QPointF(double(xr), double(yb)));
    return points;
}

QSGNode *DewrapArea::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    // Until the picture's size is known the mapping divides by zero: nothing is drawn, and an
    // outline drawn before goes.
    if (!m_camSpecs || !m_fisheyeSpecs || width() <= 0 || height() <= 0 || m_camSpecs->width() <= 0
        || m_camSpecs->height() <= 0) {
        // Deleting the parent also deletes both children, which are marked OwnedByParent.
        // Returning null leaves no node in the scene.
        delete oldNode;
        return nullptr;
    }

    // This function only ever returns the border node or null, so a non-null oldNode is that
    // border.
    auto *border = static_cast<QSGGeometryNode *>(oldNode);
    if (!border) {
        border = makeStripNode();
        // Child 0 is the centre line and child 1 is the arrow; the lookups below depend on this
        // order.
        for (int i = 0; i < 2; ++i) {
            QSGGeometryNode *child = makeStripNode();
            child->setFlag(QSGNode::OwnedByParent);
            border->appendChildNode(child);
        }
    }
    auto *centreLine = static_cast<QSGGeometryNode *>(border->childAtIndex(0));
    auto *arrow = static_cast<QSGGeometryNode *>(border->childAtIndex(1));

    // Reading the specs once gives all three strips the same values; the GUI thread waits while
    // this runs.
    const dewarp::Camera camera = dewarp::cameraOf(*m_camSpecs);
    const dewarp::View view = dewarp::viewOf(*m_fisheyeSpecs);
    const QSizeF size(width(), height());
    fillStrip(border, borderPoints(m_step), camera, view, size);
    fillStrip(centreLine, centreLinePoints(m_step, m_margin), camera, view, size);
    fillStrip(arrow, arrowPoints(m_step, m_margin, m_arrowSize), camera, view, size);
    return border;
}
