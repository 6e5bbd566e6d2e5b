// Fisheye dewarping without a graphics processor: the mapping from a view point to the fisheye
// picture, the outline that DewrapArea draws with it, the steering of its drags and wheel turns,
// and the pass-through video filter.
#include "messagecapture.h"

#include "video/cameraspecs.h"
#include "video/dewarpfilter.h"
#include "video/dewarpmapping.h"
#include "video/dewraparea.h"
#include "video/fisheyespecs.h"

#include <QSGGeometryNode>
#include <QSignalSpy>
#include <QVideoFilterRunnable>
#include <QVideoSurfaceFormat>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using dewarp::Camera;
using dewarp::View;

namespace {

// The camera of the reference table: a 1000 x 1000 picture whose lens circle, centred, touches
// all four edges and sees a half sphere.
const Camera kSquareLens{1000, 1000, 500, 500, 500, 180};

View view(double tilt = 0, double pan = 0, double roll = 0, double fov = 30, double ratio = 1)
{
    return View{ratio, roll, tilt, pan, fov};
}

// DewrapArea with its scene-graph step callable by the test (it makes plain nodes, no GPU work).
class OutlineProbe : public DewrapArea
{
public:
    using DewrapArea::updatePaintNode;
};

void setCamera(CameraSpecs &specs, int w, int h, int cx, int cy, double radius, double fov)
{
    specs.setWidth(w);
    specs.setHeight(h);
    specs.setCenterX(cx);
    specs.setCenterY(cy);
    specs.setRadius(radius);
    specs.setFov(fov);
}

QVector<QPointF> vertices(const QSGGeometryNode *node)
{
    QVector<QPointF> out;
    const QSGGeometry *g = node->geometry();
    const QSGGeometry::Point2D *v = g->vertexDataAsPoint2D();
    for (int i = 0; i < g->vertexCount(); ++i)
        out.append(QPointF(double(v[i].x), double(v[i].y)));
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The mapping

// Picture points are measured from the top left corner, the lens centre at (centerX / width,
// centerY / height), and the view's top shows what lies towards the picture's top.
TEST(DewarpMapping, ReferenceTable)
{
    struct Case {
        const char *what;
        Camera camera;
        View view;
        float u, v;
        double fx, fy;
    };
    const QList<Case> cases{
        {"centre", kSquareLens, view(), 0.5f, 0.5f, 0.5, 0.5},
        {"top centre: towards the picture's top", kSquareLens, view(), 0.5f, 0.0f, 0.5, 0.416667},
        {"bottom centre", kSquareLens, view(), 0.5f, 1.0f, 0.5, 0.583333},
        {"left centre", kSquareLens, view(), 0.0f, 0.5f, 0.416667, 0.5},
        {"right centre", kSquareLens, view(), 1.0f, 0.5f, 0.583333, 0.5},
        {"tilt 45 looks towards the top", kSquareLens, view(45), 0.5f, 0.5f, 0.5, 0.25},
        {"tilt -45 towards the bottom", kSquareLens, view(-45), 0.5f, 0.5f, 0.5, 0.75},
        {"tilt 90: the lens circle's top", kSquareLens, view(90), 0.5f, 0.5f, 0.5, 0.0},
        {"pan 90: its right", kSquareLens, view(0, 90), 0.5f, 0.5f, 1.0, 0.5},
        {"pan -90: its left", kSquareLens, view(0, -90), 0.5f, 0.5f, 0.0, 0.5},
        {"roll 90 turns the view's top to the left", kSquareLens, view(0, 0, 90), 0.5f, 0.0f, 0.416667, 0.5},
        {"ratio 2 halves the vertical reach", kSquareLens, view(0, 0, 0, 30, 2), 0.5f, 0.0f, 0.5, 0.457606},
        // An off-centre lens in a wide picture: the centre is where the lens marks put it.
        {"off-centre lens", Camera{1000, 800, 300, 200, 250, 180}, view(), 0.5f, 0.5f, 0.3, 0.25},
        {"off-centre, pan 90", Camera{1000, 800, 300, 200, 250, 180}, view(0, 90), 0.5f, 0.5f, 0.55, 0.25},
        {"off-centre, tilt -90", Camera{1000, 800, 300, 200, 250, 180}, view(-90), 0.5f, 0.5f, 0.3, 0.5625},
    };
    for (const Case &c : cases) {
        const dewarp::PicturePoint p = dewarp::mapViewToFisheye(c.camera, c.view, c.u, c.v);
        EXPECT_NEAR(p.x, c.fx, 1e-4) << c.what;
        EXPECT_NEAR(p.y, c.fy, 1e-4) << c.what;
    }
}

TEST(DewarpMapping, MissingPointsAndUnknownSizes)
{
    // Outside the picture: behind the lens, beyond the right edge.
    EXPECT_TRUE(dewarp::mapViewToFisheye(kSquareLens, view(0, 120), 0.5f, 0.5f).isMissing());
    EXPECT_FALSE(dewarp::mapViewToFisheye(kSquareLens, view(30, 20), 0.5f, 0.5f).isMissing());
    // More than a picture width from the lens centre (a lens seeing only 20 degrees).
    const dewarp::PicturePoint far = dewarp::mapViewToFisheye(Camera{1000, 1000, 500, 500, 500, 20}, view(0, 25), 0.5f, 0.5f);
    EXPECT_GT(far.r, 1.0f);
    EXPECT_TRUE(far.isMissing());

    // Before the first frame the size is 0; a lens field of view of 0 is no lens either.
    for (const Camera &unknown : {Camera{0, 0, 0, 0, 0, 0}, Camera{1000, 1000, 500, 500, 500, 0}}) {
        const dewarp::PicturePoint p = dewarp::mapViewToFisheye(unknown, view(), 0.3f, 0.4f);
        EXPECT_FALSE(p.isFinite());
        EXPECT_TRUE(p.isMissing());
    }
}

TEST(DewarpMapping, SpecsOverloadReadsTheObjects)
{
    CameraSpecs cam;
    setCamera(cam, 1000, 800, 300, 200, 250, 180);
    FisheyeSpecs fe;
    fe.setPan(90);
    const dewarp::PicturePoint p = dewarp::mapViewToFisheye(cam, fe, 0.5f, 0.5f);
    EXPECT_NEAR(p.x, 0.55, 1e-4);
    EXPECT_NEAR(p.y, 0.25, 1e-4);
}

// ---------------------------------------------------------------------------------------------
// The outline

TEST(DewrapOutline, StripsInViewUnits)
{
    const QVector<QPointF> border = DewrapArea::borderPoints(0.03f);
    ASSERT_EQ(border.size(), 137);  // 34 per edge and the closing point
    EXPECT_EQ(border.first(), QPointF(0, 1));
    EXPECT_EQ(border.last(), border.first());
    EXPECT_EQ(border[34], QPointF(1, 1));
    EXPECT_EQ(border[68], QPointF(1, 0));
    EXPECT_EQ(border[102], QPointF(0, 0));

    const QVector<QPointF> centre = DewrapArea::centreLinePoints(0.03f, 0.1f);
    ASSERT_EQ(centre.size(), 28);
    EXPECT_NEAR(centre.first().y(), 0.1, 1e-6);
    EXPECT_NEAR(centre.last().y(), 0.9, 1e-6);
    for (const QPointF &p : centre)
        EXPECT_EQ(p.x(), 0.5);

    // A chevron whose tip is the centre line's top end.
    const QVector<QPointF> arrow = DewrapArea::arrowPoints(0.03f, 0.1f, 0.4f);
    ASSERT_EQ(arrow.size(), 29);
    EXPECT_NEAR(arrow.first().x(), 0.1, 1e-6);
    EXPECT_NEAR(arrow.first().y(), 0.5, 1e-6);
    EXPECT_NEAR(arrow[14].x(), 0.5, 1e-6);
    EXPECT_NEAR(arrow[14].y(), 0.1, 1e-6);
    EXPECT_NEAR(arrow.last().x(), 0.9, 1e-6);
    EXPECT_NEAR(arrow.last().y(), 0.5, 1e-6);
}

TEST(DewrapOutline, NodesHoldTheMappedStripsScaledToTheItem)
{
    CameraSpecs cam;
    setCamera(cam, 1000, 1000, 500, 500, 500, 180);
    FisheyeSpecs fe;
    OutlineProbe area;
    area.setSize(QSizeF(400, 300));
    area.setCamSpecs(&cam);
    area.setFisheyeSpecs(&fe);

    std::unique_ptr<QSGNode> root(area.updatePaintNode(nullptr, nullptr));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), 2);
    auto *border = static_cast<QSGGeometryNode *>(root.get());
    auto *centre = static_cast<QSGGeometryNode *>(root->childAtIndex(0));
    auto *arrow = static_cast<QSGGeometryNode *>(root->childAtIndex(1));
    EXPECT_EQ(border->geometry()->vertexCount(), 137);
    EXPECT_EQ(centre->geometry()->vertexCount(), 28);
    EXPECT_EQ(arrow->geometry()->vertexCount(), 29);
    EXPECT_EQ(border->geometry()->drawingMode(), QSGGeometry::DrawLineStrip);
    EXPECT_EQ(border->geometry()->lineWidth(), 2.0f);

    // The view's bottom left corner, mapped and scaled to the 400 x 300 item.
    const dewarp::PicturePoint corner = dewarp::mapViewToFisheye(cam, fe, 0.0f, 1.0f);
    EXPECT_NEAR(vertices(border).first().x(), double(corner.x) * 400, 1e-3);
    EXPECT_NEAR(vertices(border).first().y(), double(corner.y) * 300, 1e-3);
    // The arrow's tip lies above the lens centre: the view's top is the picture's top.
    EXPECT_LT(vertices(arrow)[14].y(), 150.0);

    // The same nodes are reused when the view turns.
    fe.setPan(40);
    QSGNode *again = area.updatePaintNode(root.get(), nullptr);
    EXPECT_EQ(again, root.get());
    EXPECT_GT(vertices(border).first().x(), double(corner.x) * 400 + 10);
}

TEST(DewrapOutline, NothingDrawnUntilTheCameraIsKnown)
{
    FisheyeSpecs fe;
    CameraSpecs cam;  // no frame yet: width and height 0
    OutlineProbe area;
    area.setSize(QSizeF(400, 300));
    area.setFisheyeSpecs(&fe);

    EXPECT_EQ(area.updatePaintNode(nullptr, nullptr), nullptr);  // no camera
    area.setCamSpecs(&cam);
    EXPECT_EQ(area.updatePaintNode(nullptr, nullptr), nullptr);  // size unknown

    // Known size but no lens field of view yet: the nodes exist, no vertex is drawn.
    setCamera(cam, 640, 480, 320, 240, 240, 0);
    std::unique_ptr<QSGNode> root(area.updatePaintNode(nullptr, nullptr));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(static_cast<QSGGeometryNode *>(root.get())->geometry()->vertexCount(), 0);
    EXPECT_EQ(static_cast<QSGGeometryNode *>(root->childAtIndex(0))->geometry()->vertexCount(), 0);

    cam.setFov(180);
    area.updatePaintNode(root.get(), nullptr);
    const QVector<QPointF> drawn = vertices(static_cast<QSGGeometryNode *>(root.get()));
    ASSERT_EQ(drawn.size(), 137);
    for (const QPointF &p : drawn)
        EXPECT_TRUE(std::isfinite(p.x()) && std::isfinite(p.y()));

    // An item without size or a lost camera drops the outline drawn before (the call deletes it).
    area.setSize(QSizeF(0, 300));
    EXPECT_EQ(area.updatePaintNode(root.release(), nullptr), nullptr);
}

TEST(DewrapOutline, SettingTheSameSourceAgainEmitsNothing)
{
    CameraSpecs cam;
    FisheyeSpecs fe;
    DewrapArea area;
    QSignalSpy camChanged(&area, &DewrapArea::camSpecsChanged);
    QSignalSpy feChanged(&area, &DewrapArea::fisheyeSpecsChanged);
    area.setCamSpecs(&cam);
    area.setCamSpecs(&cam);
    area.setFisheyeSpecs(&fe);
    area.setFisheyeSpecs(&fe);
    EXPECT_EQ(camChanged.count(), 1);
    EXPECT_EQ(feChanged.count(), 1);
    area.setCamSpecs(nullptr);
    EXPECT_EQ(camChanged.count(), 2);
    EXPECT_EQ(area.camSpecs(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Steering

TEST(DewrapSteering, DragMovesPanAndTiltWithinBounds)
{
    struct Case {
        const char *what;
        double pan, tilt;
        float dx, dy;
        double newPan, newTilt;
    };
    const QList<Case> cases{
        {"30 px right: pan +10", 0, 0, 30, 0, 10, 0},
        {"30 px up: tilt +10", 0, 0, 0, -30, 0, 10},
        {"down and left", 20, 20, -15, 6, 15, 18},
        {"up to 180 is allowed", 170, 0, 30, 0, 180, 0},
        {"past 180 pan stays, tilt still moves", 175, 0, 30, -30, 175, 10},
        {"below -180 pan stays", -175, 5, -30, 0, -175, 5},
        {"past 180 tilt stays", 0, 175, 30, -30, 10, 175},
        {"below -180 tilt stays", 0, -175, 0, 30, 0, -175},
    };
    for (const Case &c : cases) {
        FisheyeSpecs fe;
        fe.setPan(c.pan);
        fe.setTilt(c.tilt);
        DewrapArea area;
        area.setFisheyeSpecs(&fe);
        area.updateDirection(c.dx, c.dy);
        EXPECT_NEAR(fe.pan(), c.newPan, 1e-5) << c.what;
        EXPECT_NEAR(fe.tilt(), c.newTilt, 1e-5) << c.what;
    }
}

TEST(DewrapSteering, WheelWidensTheViewWithinBounds)
{
    struct Case {
        double fov;
        float z;
        double newFov;
    };
    const QList<Case> cases{
        {30, 60, 50},    // 60 wheel units: 20 degrees
        {30, 120, 70},   // the usual step
        {30, -60, 10},
        {170, 30, 180},  // up to 180 is allowed
        {170, 60, 170},  // past 180: ignored
        {10, -30, 10},   // 0 would be no view: ignored
        {10, -27, 1},
    };
    for (const Case &c : cases) {
        FisheyeSpecs fe;
        fe.setFov(c.fov);
        DewrapArea area;
        area.setFisheyeSpecs(&fe);
        area.updateZoom(c.z);
        EXPECT_NEAR(fe.fov(), c.newFov, 1e-5) << c.fov << " + " << c.z;
    }
}

// Without a view, drags and wheel turns change nothing: not the view the area steered before, nor
// the camera's lens.
TEST(DewrapSteering, WithoutAViewNothingHappens)
{
    FisheyeSpecs former;
    former.setPan(10);
    former.setTilt(20);
    former.setFov(40);
    CameraSpecs camera;
    camera.setCenterX(160);
    camera.setRadius(120);
    camera.setFov(180);
    DewrapArea area;
    area.setCamSpecs(&camera);
    area.setFisheyeSpecs(&former);
    area.setFisheyeSpecs(nullptr);
    QSignalSpy pan(&former, &FisheyeSpecs::panChanged);
    QSignalSpy tilt(&former, &FisheyeSpecs::tiltChanged);
    QSignalSpy fov(&former, &FisheyeSpecs::fovChanged);
    QSignalSpy lensFov(&camera, &CameraSpecs::fovChanged);
    QSignalSpy radius(&camera, &CameraSpecs::radiusChanged);

    area.updateDirection(30, 30);
    area.updateZoom(60);

    EXPECT_EQ(area.fisheyeSpecs(), nullptr);
    EXPECT_EQ(area.camSpecs(), &camera);
    EXPECT_EQ(former.pan(), 10.0);
    EXPECT_EQ(former.tilt(), 20.0);
    EXPECT_EQ(former.fov(), 40.0);
    EXPECT_EQ(pan.count() + tilt.count() + fov.count(), 0);
    EXPECT_EQ(camera.centerX(), 160);
    EXPECT_EQ(camera.radius(), 120.0);
    EXPECT_EQ(camera.fov(), 180.0);
    EXPECT_EQ(lensFov.count() + radius.count(), 0);
}

// ---------------------------------------------------------------------------------------------
// The pass-through filter

TEST(DewarpFilter, FramesPassUnchanged)
{
    DewarpFilter filter;
    std::unique_ptr<QVideoFilterRunnable> runnable(filter.createFilterRunnable());
    ASSERT_NE(runnable, nullptr);
    QVideoFrame frame(4 * 2 * 2, QSize(2, 2), 8, QVideoFrame::Format_BGR32);
    ASSERT_TRUE(frame.map(QAbstractVideoBuffer::WriteOnly));
    std::fill(frame.bits(), frame.bits() + frame.mappedBytes(), uchar(0x5a));
    frame.unmap();
    QVideoFrame out = runnable->run(&frame, QVideoSurfaceFormat(QSize(2, 2), QVideoFrame::Format_BGR32),
                                    QVideoFilterRunnable::LastInChain);
    EXPECT_EQ(out, frame);
}
