// The dewarp shaders on a real OpenGL context (X server): a ShaderEffect with the resources'
// shaders renders a picture, the window is grabbed and compared with the CPU mapping.
//
// The picture is a coordinate gradient (red = x, green = y, blue 255), so every output pixel says
// which picture point the shader sampled. The orientation check dewarps a fisheye picture made by
// ffmpeg from a scene whose top is red and compares the result with ffmpeg's own flat view.
#include "video/dewarpmapping.h"
#include "waituntil.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using dewarp::Camera;
using dewarp::View;

namespace {

// How the picture reaches the effect: as the Image item itself, or through a ShaderEffectSource
// (the live picture wraps its VideoOutput so).
enum class Source { Image, EffectSource };

const char *kScene = R"(
import QtQuick 2.15
Item {
    id: root
    property alias effect: effect
    property bool wrapped: false
    property url picture
    property int pictureWidth: 1
    property int pictureHeight: 1
    Image {
        id: image
        source: root.picture
        width: root.pictureWidth
        height: root.pictureHeight
        smooth: true
        visible: false
    }
    ShaderEffectSource {
        id: wrapper
        sourceItem: image
        visible: false
    }
    ShaderEffect {
        id: effect
        anchors.fill: parent
        property variant tex: root.wrapped ? wrapper : image
        property real iCamWidth: 0
        property real iCamHeight: 0
        property real iCamCenterX: 0
        property real iCamCenterY: 0
        property real iCamRadius: 0
        property real iCamFOV: 1
        property real iRatio: 1
        property real iRoll: 0
        property real iTilt: 0
        property real iPan: 0
        property real iFov: 1
        vertexShader: "qrc:/shaders/dewrap_vert.glsl"
        fragmentShader: "qrc:/shaders/dewrap_frag.glsl"
    }
}
)";

QString screenshotDir()
{
    const QString dir = QStringLiteral(SELVANO_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

class ShaderScene
{
public:
    explicit ShaderScene(const QString &dir)
    {
        const QString qml = dir + QStringLiteral("/scene.qml");
        QFile f(qml);
        if (f.open(QIODevice::WriteOnly))
            f.write(kScene);
        f.close();
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setSource(QUrl::fromLocalFile(qml));
        view.resize(256, 256);
        view.show();
        exposed = fakes::waitUntil([this] { return view.isExposed(); }, 10000);
    }

    bool ready() const { return exposed && view.status() == QQuickView::Ready && view.rootObject(); }

    QImage render(const QString &picturePath, const QSize &pictureSize, Source source, const Camera &cam,
                  const View &v, const QSize &outSize)
    {
        QQuickItem *root = view.rootObject();
        root->setProperty("picture", QUrl::fromLocalFile(picturePath));
        root->setProperty("pictureWidth", pictureSize.width());
        root->setProperty("pictureHeight", pictureSize.height());
        root->setProperty("wrapped", source == Source::EffectSource);
        QObject *effect = root->property("effect").value<QObject *>();
        // The uniforms as the live picture sets them: the camera in the texture's pixels.
        effect->setProperty("iCamWidth", cam.width);
        effect->setProperty("iCamHeight", cam.height);
        effect->setProperty("iCamCenterX", cam.centerX);
        effect->setProperty("iCamCenterY", cam.centerY);
        effect->setProperty("iCamRadius", cam.radius);
        effect->setProperty("iCamFOV", cam.fov);
        effect->setProperty("iRatio", v.ratio);
        effect->setProperty("iRoll", v.roll);
        effect->setProperty("iTilt", v.tilt);
        effect->setProperty("iPan", v.pan);
        effect->setProperty("iFov", v.fov);
        if (view.size() != outSize) {
            view.resize(outSize);
            // Under a window manager the new size is taken once the manager answers; the grab
            // draws a frame of its own at the size taken by then.
            fakes::waitUntil([&] { return root->size() == QSizeF(outSize); }, 5000);
        }
        return view.grabWindow().convertToFormat(QImage::Format_RGB32);
    }

    QQuickView view;
    bool exposed = false;
};

// Red = column, green = row, blue 255 (black, where the shader finds no picture, is then unmistakable).
QImage gradientPicture()
{
    QImage img(256, 256, QImage::Format_RGB32);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            img.setPixel(x, y, qRgb(x, y, 255));
    return img;
}

// The level a 256-texel gradient gives at texture coordinate t with linear filtering.
double gradientLevel(double t)
{
    return std::min(255.0, std::max(0.0, t * 256.0 - 0.5));
}

class DewarpShader : public ::testing::TestWithParam<Source>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        scene = std::make_unique<ShaderScene>(dir.path());
        ASSERT_TRUE(scene->ready()) << qPrintable(scene->view.errors().isEmpty() ? QString() : scene->view.errors().first().toString());
    }

    QTemporaryDir dir;
    std::unique_ptr<ShaderScene> scene;
};

}  // namespace

TEST_P(DewarpShader, MatchesTheCpuMappingWithinOneLevel)
{
    const QString gradient = dir.filePath("gradient.png");
    ASSERT_TRUE(gradientPicture().save(gradient));

    struct Case {
        const char *what;
        Camera cam;
        View view;
    };
    // W x H only matter as ratios against the texture: a 4:3 camera stretched over the square
    // texture, as the output's pixels of a 4:3 picture would be.
    const Camera centred{640, 480, 320, 240, 240, 180};
    const Camera offCentre{640, 480, 300, 260, 200, 200};
    const QList<Case> cases{
        {"straight into the lens", centred, View{4.0 / 3.0, 0, 0, 0, 90}},
        {"tilted, panned, rolled", centred, View{4.0 / 3.0, 10, 30, -20, 60}},
        {"low and turned back", centred, View{4.0 / 3.0, -45, -50, 120, 100}},
        {"at the rim, rolled a quarter", centred, View{4.0 / 3.0, 90, 80, 0, 120}},
        {"off-centre lens, wide", offCentre, View{4.0 / 3.0, 0, 20, 45, 140}},
    };
    const QSize out(200, 150);
    int missingSeen = 0;
    for (const Case &c : cases) {
        const QImage img = scene->render(gradient, QSize(256, 256), GetParam(), c.cam, c.view, out);
        ASSERT_EQ(img.size(), out) << c.what;
        int compared = 0;
        for (int j = 0; j < 15; ++j) {
            for (int i = 0; i < 20; ++i) {
                const int px = 5 + i * 10, py = 5 + j * 10;
                const float u = float((px + 0.5) / out.width());
                const float v = float((py + 0.5) / out.height());
                const dewarp::PicturePoint p = dewarp::mapViewToFisheye(c.cam, c.view, u, v);
                const QRgb got = img.pixel(px, py);
                // Near the edge of what is shown, the two may round to different sides.
                const bool nearEdge = std::abs(p.x) < 0.004f || std::abs(p.x - 1) < 0.004f
                                      || std::abs(p.y) < 0.004f || std::abs(p.y - 1) < 0.004f
                                      || std::abs(p.r - 1) < 0.004f;
                if (nearEdge)
                    continue;
                ++compared;
                if (p.isMissing()) {
                    ++missingSeen;
                    EXPECT_EQ(got, qRgb(0, 0, 0)) << c.what << " at " << px << "," << py;
                    continue;
                }
                EXPECT_EQ(qBlue(got), 255) << c.what << " at " << px << "," << py;
                EXPECT_NEAR(qRed(got), gradientLevel(double(p.x)), 1.0) << c.what << " x at " << px << "," << py;
                EXPECT_NEAR(qGreen(got), gradientLevel(double(p.y)), 1.0) << c.what << " y at " << px << "," << py;
            }
        }
        EXPECT_GT(compared, 250) << c.what;
    }
    EXPECT_GT(missingSeen, 20);  // black outside the lens was checked too
}

INSTANTIATE_TEST_SUITE_P(Sources, DewarpShader, ::testing::Values(Source::Image, Source::EffectSource),
                         [](const ::testing::TestParamInfo<Source> &info) {
                             return info.param == Source::Image ? std::string("Image") : std::string("EffectSource");
                         });

// ---------------------------------------------------------------------------------------------
// Orientation on a real fisheye picture

namespace {

const QRgb kRed = qRgb(220, 30, 30);
const QRgb kGreen = qRgb(30, 200, 30);
const QRgb kYellow = qRgb(230, 220, 40);
const QRgb kBlue = qRgb(30, 30, 220);

// A flat scene: red above, blue below, and between them green on the left, yellow on the right,
// framed in black (ffmpeg fills what lies beyond the scene with its corner pixel).
QImage scenePicture()
{
    QImage img(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool frame = x < 4 || y < 4 || x >= 636 || y >= 476;
            img.setPixel(x, y, frame ? qRgb(0, 0, 0) : y < 160 ? kRed : y >= 320 ? kBlue : x < 320 ? kGreen : kYellow);
        }
    return img;
}

bool runFfmpeg(const QStringList &args, QString *error)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-v", "error", "-y"} + args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(5000);
        *error = QStringLiteral("ffmpeg did not finish: ") + p.errorString();
        return false;
    }
    *error = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The colour of the scene that a pixel is closest to.
QRgb nearestSceneColour(QRgb c)
{
    QRgb best = 0;
    int bestDist = INT_MAX;
    for (QRgb k : {kRed, kGreen, kYellow, kBlue}) {
        const int d = std::abs(qRed(c) - qRed(k)) + std::abs(qGreen(c) - qGreen(k)) + std::abs(qBlue(c) - qBlue(k));
        if (d < bestDist) {
            bestDist = d;
            best = k;
        }
    }
    return best;
}

double meanDifference(const QImage &a, const QImage &b)
{
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * a.width() * a.height());
}

}  // namespace

TEST(DewarpOrientation, RedTopStaysOnTopAndMatchesTheFlatReference)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ShaderScene scene(dir.path());
    ASSERT_TRUE(scene.ready());
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) << "ffmpeg is not on PATH";

    const QString flat = dir.filePath("scene.png");
    const QString fisheye = dir.filePath("fisheye.png");
    const QString reference = dir.filePath("reference.png");
    ASSERT_TRUE(scenePicture().save(flat));
    QString error;
    // An equidistant fisheye of 180 degrees whose circle fills the 512 x 512 picture.
    ASSERT_TRUE(runFfmpeg({"-i", flat, "-vf",
                           "v360=input=flat:output=fisheye:ih_fov=120:iv_fov=90:h_fov=180:v_fov=180:w=512:h=512",
                           fisheye}, &error)) << qPrintable(error);
    ASSERT_TRUE(runFfmpeg({"-i", fisheye, "-vf",
                           "v360=input=fisheye:output=flat:ih_fov=180:iv_fov=180:h_fov=60:v_fov=60:w=256:h=256",
                           reference}, &error)) << qPrintable(error);
    const QImage fish(fisheye);
    const QImage ref = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(fish.isNull());
    ASSERT_FALSE(ref.isNull());
    // The fisheye picture itself has the scene's top at its top.
    EXPECT_EQ(nearestSceneColour(fish.pixel(256, 150)), kRed);
    EXPECT_EQ(nearestSceneColour(fish.pixel(256, 362)), kBlue);

    const Camera cam{512, 512, 256, 256, 256, 180};
    const View straight{1.0, 0, 0, 0, 60};
    const QImage out = scene.render(fisheye, QSize(512, 512), Source::EffectSource, cam, straight, QSize(256, 256));
    ASSERT_EQ(out.size(), QSize(256, 256));
    out.save(screenshotDir() + QStringLiteral("/dewarp-orientation-shader.png"));
    fish.save(screenshotDir() + QStringLiteral("/dewarp-orientation-fisheye.png"));
    ref.save(screenshotDir() + QStringLiteral("/dewarp-orientation-reference.png"));

    // Red on top, blue below, green left and yellow right between them.
    EXPECT_EQ(nearestSceneColour(out.pixel(128, 10)), kRed);
    EXPECT_EQ(nearestSceneColour(out.pixel(128, 245)), kBlue);
    EXPECT_EQ(nearestSceneColour(out.pixel(20, 128)), kGreen);
    EXPECT_EQ(nearestSceneColour(out.pixel(235, 128)), kYellow);

    // Close to ffmpeg's flat view of the same fisheye, far from its mirror image.
    const double same = meanDifference(out, ref);
    const double mirrored = meanDifference(out.mirrored(false, true), ref);
    EXPECT_LT(same, 6.0);
    EXPECT_GT(mirrored, 4 * same);

    // Turned views look where the outline says: tilted up, the view's centre is red; panned
    // right, yellow.
    const QImage up = scene.render(fisheye, QSize(512, 512), Source::EffectSource, cam, View{1.0, 0, 40, 0, 30},
                                   QSize(256, 256));
    EXPECT_EQ(nearestSceneColour(up.pixel(128, 128)), kRed);
    const QImage right = scene.render(fisheye, QSize(512, 512), Source::EffectSource, cam, View{1.0, 0, 0, 30, 30},
                                      QSize(256, 256));
    EXPECT_EQ(nearestSceneColour(right.pixel(128, 128)), kYellow);
}
