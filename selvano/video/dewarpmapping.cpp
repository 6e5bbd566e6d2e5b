#include "video/dewarpmapping.h"

#include "video/cameraspecs.h"
#include "video/fisheyespecs.h"

#include <cmath>

namespace dewarp {

namespace {

constexpr float kDegToRad = 0.017453292f;

struct Vec3 {
    float x;  // right
    float y;  // depth: where the unturned view and the lens look
    float z;  // the picture's downward direction (rows grow downwards)
};

Vec3 operator+(const Vec3 &a, const Vec3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator*(float s, const Vec3 &a) { return {s * a.x, s * a.y, s * a.z}; }

// The shader's RotateY, RotateX and RotateZ: about the depth, right and up axes.
Vec3 aboutDepth(const Vec3 &p, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {p.x * c + p.z * s, p.y, -p.x * s + p.z * c};
}

Vec3 aboutRight(const Vec3 &p, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {p.x, p.y * c + p.z * s, -p.y * s + p.z * c};
}

Vec3 aboutUp(const Vec3 &p, float a)
{
    const float c = std::cos(a), s = std::sin(a);
    return {p.x * c + p.y * s, -p.x * s + p.y * c, p.z};
}

}  // namespace

bool PicturePoint::isMissing() const
{
    // Written so that a comparison with a NaN counts as missing.
    return !(r <= 1.0f && x >= 0.0f && x <= 1.0f && y >= 0.0f && y <= 1.0f);
}

bool PicturePoint::isFinite() const
{
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(r);
}

Camera cameraOf(const CameraSpecs &specs)
{
    return {double(specs.width()), double(specs.height()), double(specs.centerX()), double(specs.centerY()),
            specs.radius(), specs.fov()};
}

View viewOf(const FisheyeSpecs &specs)
{
    return {specs.ratio(), specs.roll(), specs.tilt(), specs.pan(), specs.fov()};
}

PicturePoint mapViewToFisheye(const Camera &camera, const View &view, float u, float v)
{
    const float roll = float(view.roll) * kDegToRad;
    const float tilt = float(view.tilt) * kDegToRad;
    const float pan = float(view.pan) * kDegToRad;
    const float fov = float(view.fov) * kDegToRad;
    const float camFov = float(camera.fov) * kDegToRad;

    const float dh = std::tan(fov / 2.0f);
    const float dv = dh / float(view.ratio);

    // The view rectangle on the plane one unit along the depth axis. Its top edge lies towards
    // the picture's top, which is -z because the picture's rows grow downwards.
    const Vec3 right{1, 0, 0}, depth{0, 1, 0}, down{0, 0, 1};
    const Vec3 p1 = depth + (-dh) * right + (-dv) * down;  // top left
    const Vec3 p2 = depth + (-dh) * right + dv * down;     // bottom left
    const Vec3 p4 = depth + dh * right + (-dv) * down;     // top right
    const Vec3 deltah = p4 + (-1.0f) * p1;
    const Vec3 deltav = p2 + (-1.0f) * p1;
    Vec3 p = p1 + u * deltah + v * deltav;

    p = aboutDepth(p, roll);
    p = aboutRight(p, tilt);
    p = aboutUp(p, pan);

    const float theta = std::atan2(p.z, p.x);
    const float phi = std::atan2(std::sqrt(p.x * p.x + p.z * p.z), p.y);
    const float r = (phi / camFov) * float(2.0 * camera.radius / camera.width);

    PicturePoint out;
    out.r = r;
    out.x = float(camera.centerX) / float(camera.width) + r * std::cos(theta);
    out.y = float(camera.centerY / camera.height) + (float(camera.width) / float(camera.height)) * r * std::sin(theta);
    return out;
}

PicturePoint mapViewToFisheye(const CameraSpecs &camera, const FisheyeSpecs &view, float u, float v)
{
    return mapViewToFisheye(cameraOf(camera), viewOf(view), u, v);
}

}  // namespace dewarp
