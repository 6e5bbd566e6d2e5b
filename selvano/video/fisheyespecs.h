#pragma once

#include "video/storeandnotify.h"

#include <QObject>

// What a FisheyeSpecs holds, as plain values.
struct FisheyeValues {
    double ratio = 1.0;
    double roll = 0.0;
    double tilt = 0.0;
    double pan = 0.0;
    double fov = 30.0;
};

// The virtual camera through which one view looks into a fisheye picture: where it points (pan,
// tilt), how it is turned (roll), how wide it sees (fov) and the shape of the picture it makes
// (ratio, width / height). Angles in degrees. One per view; no range is enforced here, the writers
// keep their own bounds. GUI thread only.
class FisheyeSpecs : public QObject
{
    Q_OBJECT
    Q_PROPERTY(double ratio READ ratio WRITE setRatio NOTIFY ratioChanged)
    Q_PROPERTY(double roll READ roll WRITE setRoll NOTIFY rollChanged)
    Q_PROPERTY(double tilt READ tilt WRITE setTilt NOTIFY tiltChanged)
    Q_PROPERTY(double pan READ pan WRITE setPan NOTIFY panChanged)
    Q_PROPERTY(double fov READ fov WRITE setFov NOTIFY fovChanged)

public:
    static constexpr double kDefaultRatio = FisheyeValues().ratio;
    static constexpr double kDefaultFov = FisheyeValues().fov;

    explicit FisheyeSpecs(QObject *parent = nullptr);

    double ratio() const { return m_ratio; }
    double roll() const { return m_roll; }
    double tilt() const { return m_tilt; }
    double pan() const { return m_pan; }
    double fov() const { return m_fov; }
    FisheyeValues values() const { return {m_ratio, m_roll, m_tilt, m_pan, m_fov}; }

    // Each setter stores and notifies on every call, also with the value already stored: the
    // shaders reload their parameters on the signal.
    void setRatio(double ratio);
    void setRoll(double roll) { store(m_roll, roll, &FisheyeSpecs::rollChanged); }
    void setTilt(double tilt) { store(m_tilt, tilt, &FisheyeSpecs::tiltChanged); }
    void setPan(double pan) { store(m_pan, pan, &FisheyeSpecs::panChanged); }
    void setFov(double fov) { store(m_fov, fov, &FisheyeSpecs::fovChanged); }

signals:
    void ratioChanged();
    void rollChanged();
    void tiltChanged();
    void panChanged();
    void fovChanged();

public slots:
    // Back to the defaults; every signal is emitted.
    void reset();

private:
    void store(double &member, double value, void (FisheyeSpecs::*changed)())
    {
        storeAndNotify(this, member, value, changed, Notify::EveryCall);
    }

    double m_ratio = kDefaultRatio;  // width / height of the dewarped picture
    double m_roll = 0.0;             // turn about the viewing direction
    double m_tilt = 0.0;             // viewing direction up or down from the lens axis
    double m_pan = 0.0;              // viewing direction left or right from the lens axis
    double m_fov = kDefaultFov;      // horizontal field of view of the virtual camera
};
