/*
 * Creates a CameraSpecs only when it is first asked for. Values set before then are kept in the
 * wrapper's own fields and copied in when object() builds it. After that the setters go straight
 * to the object, so its change signals fire.
 */
#include "video/lazycameraspecs.h"

#include <QQmlEngine>

CameraSpecs *LazyCameraSpecs::object()
{
    // Built once; later calls return the same object, which the wrapper keeps owning.
    if (m_object == nullptr) {
        auto made = std::make_unique<CameraSpecs>();
        // C++ ownership stops the QML engine from deleting an object that the unique_ptr still
        // owns.
        QQmlEngine::setObjectOwnership(made.get(), QQmlEngine::CppOwnership);
        made->setFormat(m_format);
        made->setWidth(m_width);
        made->setHeight(m_height);
        made->setCenterX(m_centerX);
        made->setCenterY(m_centerY);
        made->setRadius(m_radius);
        made->setFov(m_fov);
        // Stored only after every field is copied. From then on, the setters no longer write the
        // member fields, and nothing reads them.
        m_object = std::move(made);
    }
    return m_object.get();
}

// Each setter: through the object once made (with its signals), plainly before.
#define LAZY_CAMERA_SPECS_SETTER(Setter, Type, member)                                                                 \
    void LazyCameraSpecs::Setter(Type value)                                                                           \
    {                                                                                                                  \
        if (m_object != nullptr)                                                                                       \
            m_object->Setter(value);                                                                                   \
        else                                                                                                           \
            member = value;                                                                                            \
    }

LAZY_CAMERA_SPECS_SETTER(setFormat, const QString &, m_format)
LAZY_CAMERA_SPECS_SETTER(setWidth, int, m_width)
LAZY_CAMERA_SPECS_SETTER(setHeight, int, m_height)
LAZY_CAMERA_SPECS_SETTER(setCenterX, int, m_centerX)
LAZY_CAMERA_SPECS_SETTER(setCenterY, int, m_centerY)
LAZY_CAMERA_SPECS_SETTER(setRadius, double, m_radius)
LAZY_CAMERA_SPECS_SETTER(setFov, double, m_fov)
