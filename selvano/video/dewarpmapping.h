#pragma once

// The one mapping of fisheye dewarping: from a point of a dewarped view to the point of the
// fisheye picture that it shows. The dewarp outline draws with it; the fragment shader
// (shaders/dewrap_frag.glsl) carries the same steps, in the same single precision.
//
// The lens is taken as equidistant: a ray's distance from the lens centre in the picture grows in
// proportion to its angle from the lens axis, reaching the lens radius at half the lens's field
// of view. Picture points are measured from the picture's top left corner, as the texture
// coordinates of Qt Quick items and the lens marks over the picture are, so the lens centre lies
// at (centerX / width, centerY / height) and the view's top edge shows what lies towards the
// picture's top.

class CameraSpecs;
class FisheyeSpecs;

namespace dewarp {

// The fisheye picture and its lens circle, in picture pixels; fov in degrees.
struct Camera {
    double width = 0;
    double height = 0;
    double centerX = 0;
    double centerY = 0;
    double radius = 0;
    double fov = 0;
};

// The virtual perspective camera of a view; angles in degrees, ratio = width / height.
struct View {
    double ratio = 1.0;
    double roll = 0;
    double tilt = 0;
    double pan = 0;
    double fov = 30.0;
};

struct PicturePoint {
    float x = 0;  // 0 at the picture's left edge, 1 at its right edge
    float y = 0;  // 0 at the picture's top edge, 1 at its bottom edge
    float r = 0;  // distance from the lens centre, in picture widths

    // Whether the shader shows the missing colour (black) here: too far from the lens centre,
    // outside the picture, or not a number (an unknown camera size or lens field of view).
    bool isMissing() const;
    bool isFinite() const;
};

Camera cameraOf(const CameraSpecs &specs);
View viewOf(const FisheyeSpecs &specs);

// (u, v): 0 to 1 from the view's left to right and top to bottom edge.
PicturePoint mapViewToFisheye(const Camera &camera, const View &view, float u, float v);
PicturePoint mapViewToFisheye(const CameraSpecs &camera, const FisheyeSpecs &view, float u, float v);

}  // namespace dewarp
