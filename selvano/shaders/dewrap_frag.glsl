#ifdef GL_ES
precision mediump float;
#else
#define lowp
#define mediump
#define highp
#endif

// Dewarps a fisheye picture: for each point of the view, the colour of the picture point that a
// virtual perspective camera sees there. The same steps as dewarp::mapViewToFisheye (C++), which
// the dewarp outline uses; keep the two alike.

varying highp vec2 coord;       // the view point: 0 to 1 from left to right and top to bottom
uniform sampler2D tex;          // the fisheye picture, texture origin at its top left
uniform lowp float qt_Opacity;

// Picture sizes do not fit low precision on OpenGL ES: these take the default precision.
uniform float iCamWidth;        // picture width, in pixels of the video output
uniform float iCamHeight;       // picture height, same pixels
uniform float iCamCenterX;      // lens centre from the picture's left edge, same pixels
uniform float iCamCenterY;      // lens centre from the picture's top edge, same pixels
uniform float iCamRadius;       // lens circle radius, same pixels
uniform float iCamFOV;          // lens field of view, degrees
uniform float iRatio;           // view width / height
uniform float iRoll;            // view angles, degrees
uniform float iTilt;
uniform float iPan;
uniform float iFov;             // horizontal field of view of the view, degrees

const vec4 iMissingColor = vec4(0.0, 0.0, 0.0, 1.0);

// About the depth axis.
vec3 RotateY(vec3 p, float a)
{
    float c = cos(a);
    float s = sin(a);
    return vec3(p.x * c + p.z * s, p.y, -p.x * s + p.z * c);
}

// About the right axis.
vec3 RotateX(vec3 p, float a)
{
    float c = cos(a);
    float s = sin(a);
    return vec3(p.x, p.y * c + p.z * s, -p.y * s + p.z * c);
}

// About the up axis.
vec3 RotateZ(vec3 p, float a)
{
    float c = cos(a);
    float s = sin(a);
    return vec3(p.x * c + p.y * s, -p.x * s + p.y * c, p.z);
}

void main()
{
    float roll = iRoll * 0.0174532925;
    float tilt = iTilt * 0.0174532925;
    float pan = iPan * 0.0174532925;
    float fov = iFov * 0.0174532925;
    float camFov = iCamFOV * 0.0174532925;

    float dh = tan(fov / 2.0);
    float dv = dh / iRatio;

    // The view rectangle one unit along the depth axis; z runs towards the picture's bottom, so
    // the view's top edge lies at -z.
    vec3 right = vec3(1.0, 0.0, 0.0);
    vec3 depth = vec3(0.0, 1.0, 0.0);
    vec3 down = vec3(0.0, 0.0, 1.0);
    vec3 p1 = depth - dh * right - dv * down;
    vec3 p2 = depth - dh * right + dv * down;
    vec3 p4 = depth + dh * right - dv * down;
    vec3 p = p1 + coord.x * (p4 - p1) + coord.y * (p2 - p1);

    p = RotateY(p, roll);
    p = RotateX(p, tilt);
    p = RotateZ(p, pan);

    float theta = atan(p.z, p.x);
    float phi = atan(sqrt(p.x * p.x + p.z * p.z), p.y);
    float r = (phi / camFov) * (2.0 * iCamRadius / iCamWidth);

    vec2 f = vec2(iCamCenterX / iCamWidth + r * cos(theta),
                  iCamCenterY / iCamHeight + (iCamWidth / iCamHeight) * r * sin(theta));

    // Only a point known to lie inside gets the picture: a NaN (unknown sizes) gives the missing colour.
    vec4 color = iMissingColor;
    if (r <= 1.0 && f.x >= 0.0 && f.x <= 1.0 && f.y >= 0.0 && f.y <= 1.0)
        color = texture2D(tex, f);
    gl_FragColor = color * qt_Opacity;
}
