// Camera geometry: which setters notify, and what reset does.
#include "video/cameraspecs.h"
#include "metaobjectlisting.h"

#include <QMetaMethod>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// The names of the change signals that action emits, in the order of emission.
QStringList emitted(CameraSpecs &specs, const std::function<void()> &action)
{
    QStringList names;
    std::vector<QMetaObject::Connection> connections;
    auto hook = [&](auto signal, const char *name) {
        connections.push_back(QObject::connect(&specs, signal, [&names, name] { names << QString::fromLatin1(name); }));
    };
    hook(&CameraSpecs::formatChanged, "format");
    hook(&CameraSpecs::widthChanged, "width");
    hook(&CameraSpecs::heightChanged, "height");
    hook(&CameraSpecs::centerXChanged, "centerX");
    hook(&CameraSpecs::centerYChanged, "centerY");
    hook(&CameraSpecs::radiusChanged, "radius");
    hook(&CameraSpecs::fovChanged, "fov");
    action();
    for (auto &c : connections)
        QObject::disconnect(c);
    return names;
}

// Every field empty or zero, except the field of view, which is expected to be fov.
void expectCleared(const CameraSpecs &specs, double fov)
{
    EXPECT_TRUE(specs.format().isEmpty());
    EXPECT_EQ(specs.width(), 0);
    EXPECT_EQ(specs.height(), 0);
    EXPECT_EQ(specs.centerX(), 0);
    EXPECT_EQ(specs.centerY(), 0);
    EXPECT_EQ(specs.radius(), 0.0);
    EXPECT_EQ(specs.fov(), fov);
}

// What QML sees: the seven properties (the lens values writable) and, in order, their change
// signals and then reset().
TEST(CameraSpecs, Interface)
{
    const QMetaObject &mo = CameraSpecs::staticMetaObject;
    EXPECT_EQ(ownProperties(mo),
              QStringList({"QString format formatChanged()", "int width widthChanged()", "int height heightChanged()",
                           "int centerX centerXChanged() rw", "int centerY centerYChanged() rw",
                           "double radius radiusChanged() rw", "double fov fovChanged() rw"}));
    QStringList methods;
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i)
        methods << QString::fromLatin1(mo.method(i).methodSignature());
    EXPECT_EQ(methods, QStringList({"formatChanged()", "widthChanged()", "heightChanged()", "centerXChanged()",
                                    "centerYChanged()", "radiusChanged()", "fovChanged()", "reset()"}));
}

TEST(CameraSpecs, StartsUnknown)
{
    CameraSpecs specs;
    expectCleared(specs, 0.0);
}

TEST(CameraSpecs, SettersNotifyOnlyOnChangeExceptRadiusAndFov)
{
    CameraSpecs specs;
    auto setAll = [&] {
        specs.setFormat("RGBA");
        specs.setWidth(640);
        specs.setHeight(480);
        specs.setCenterX(320);
        specs.setCenterY(240);
        specs.setRadius(240.0);
        specs.setFov(185.0);
    };
    EXPECT_EQ(emitted(specs, setAll),
              QStringList({"format", "width", "height", "centerX", "centerY", "radius", "fov"}));
    // The same values again: only radius and fov notify.
    EXPECT_EQ(emitted(specs, setAll), QStringList({"radius", "fov"}));
    EXPECT_EQ(specs.centerX(), 320);
    EXPECT_EQ(specs.fov(), 185.0);
}

TEST(CameraSpecs, ResetOnFreshObjectNotifiesRadiusAndFovOnly)
{
    CameraSpecs specs;
    EXPECT_EQ(emitted(specs, [&] { specs.reset(); }), QStringList({"radius", "fov"}));
    EXPECT_EQ(specs.fov(), 160.0);
    EXPECT_EQ(specs.radius(), 0.0);
}

TEST(CameraSpecs, ResetOnFilledObjectNotifiesEachFieldOnceInOrder)
{
    CameraSpecs specs;
    specs.setFormat("RGBA");
    specs.setWidth(1920);
    specs.setHeight(1080);
    specs.setCenterX(960);
    specs.setCenterY(540);
    specs.setRadius(540.0);
    specs.setFov(185.0);
    EXPECT_EQ(emitted(specs, [&] { specs.reset(); }),
              QStringList({"format", "width", "height", "centerX", "centerY", "radius", "fov"}));
    expectCleared(specs, 160.0);
}

}  // namespace
