import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import QtQuick.Window 2.13
import QtMultimedia 5.13
import selvano 1.0

// Tunes one fisheye view: the stream's raw picture with the view's outline and the lens circle
// over it, sliders for the view's direction and zoom and for the stream's lens, steering by drag
// and wheel. Changes reach every live picture of the view at once; the stream's lens and the
// view's values are stored when the window hides (a view not saved yet is kept only by "Save
// settings", and the operator is told so).
Window {
    id: root
    objectName: "winDewrap"

    property var objectInstance: null
    property var consumer: null

    // Null while the window is hidden.
    readonly property var producer: visible && consumer ? consumer.producer : null
    readonly property var camSpecs: producer ? producer.cameraSpecs : null
    readonly property var fisheyeSpecs: visible && consumer ? consumer.fisheyeSpecs : null
    readonly property int videoWidth: camSpecs ? camSpecs.width : 0
    readonly property int videoHeight: camSpecs ? camSpecs.height : 0
    readonly property real videoRatio: videoHeight > 0 ? videoWidth / videoHeight : 1.0
    readonly property bool lensKnown: camSpecs !== null && videoWidth > 0 && videoHeight > 0

    // Sliders are being set from the values, not by the operator.
    property bool changeSliders: false

    title: qsTr("Defisheye: %1 (%2)").arg(objectInstance ? objectInstance.name : "")
                                      .arg(consumer ? consumer.name : "") + I18n.locale
    flags: Qt.Dialog
    modality: Qt.ApplicationModal
    width: 300
    height: 520
    color: Config.theme.background

    // The unwarped picture: a view of the stream's pipeline that no list shows.
    Consumer {
        id: privateView
        name: "DewrapConsumer"
        profile: Consumer.ProfileNormal
    }

    onObjectInstanceChanged: {
        if (objectInstance)
            privateView.objectId = objectInstance.id
    }

    function setCameraSliders() {
        if (!lensKnown)
            return
        changeSliders = true
        camFovSlider.value = camSpecs.fov
        centerXSlider.value = camSpecs.centerX * 100 / videoWidth
        centerYSlider.value = camSpecs.centerY * 100 / videoHeight
        radiusSlider.value = camSpecs.radius * 100 / videoWidth
        changeSliders = false
    }

    function setViewSliders() {
        if (!fisheyeSpecs)
            return
        changeSliders = true
        rollSlider.value = fisheyeSpecs.roll
        tiltSlider.value = fisheyeSpecs.tilt
        panSlider.value = fisheyeSpecs.pan
        zoomSlider.value = fisheyeSpecs.fov
        changeSliders = false
    }

    // The operator moved one slider: only its value is written, so that the others (a zoom set
    // beyond the slider's range with the wheel, a lens centre between two slider steps) keep
    // theirs. The live pictures then load the new values.
    function writeSlider(slider) {
        if (changeSliders || !camSpecs || !fisheyeSpecs)
            return
        switch (slider) {
        case camFovSlider: camSpecs.fov = slider.value; break
        case centerXSlider: camSpecs.centerX = Math.round(slider.value / 100 * videoWidth); break
        case centerYSlider: camSpecs.centerY = Math.round(slider.value / 100 * videoHeight); break
        case radiusSlider: camSpecs.radius = slider.value / 100 * videoWidth; break
        case rollSlider: fisheyeSpecs.roll = slider.value; break
        case tiltSlider: fisheyeSpecs.tilt = slider.value; break
        case panSlider: fisheyeSpecs.pan = slider.value; break
        case zoomSlider: fisheyeSpecs.fov = slider.value; break
        }
        consumer.updateParam()
    }

    onLensKnownChanged: setCameraSliders()
    onFisheyeSpecsChanged: setViewSliders()

    onVisibleChanged: {
        if (visible) {
            // Read through the view: the derived values may not have followed `visible` yet.
            var viewProducer = consumer ? consumer.producer : null
            if (!viewProducer || !viewProducer.cameraSpecs)
                console.log("camSpecs is null")
            if (!consumer || !consumer.fisheyeSpecs)
                console.log("fisheyeSpecs is null")
            console.assert(!privateView.isRunning, "the private view must not run")
            setCameraSliders()
            setViewSliders()
            if (privateView.producer)
                privateView.start()
            return
        }
        privateView.stop()
        console.assert(objectInstance && consumer, "object and view must not null")
        if (!objectInstance || !consumer)
            return
        if (!LocalDatabase.updateConsumer(objectInstance.id, consumer.name))
            Config.message.error(LocalDatabase.saveError)
        else if (LocalDatabase.updateNotice !== "")
            Config.message.info(LocalDatabase.updateNotice)  // a view not saved yet: say how to keep it
    }

    // Values changed elsewhere (the wheel, a drag, the pipeline learning the picture size) move
    // the sliders without writing anything back.
    Connections {
        target: root.camSpecs
        enabled: !root.changeSliders

        function onFovChanged() { root.changeSliders = true; camFovSlider.value = root.camSpecs.fov; root.changeSliders = false }
        function onRadiusChanged() {
            if (!root.lensKnown)
                return
            root.changeSliders = true
            radiusSlider.value = root.camSpecs.radius * 100 / root.videoWidth
            root.changeSliders = false
        }
        function onCenterXChanged() {
            if (!root.lensKnown)
                return
            root.changeSliders = true
            centerXSlider.value = root.camSpecs.centerX * 100 / root.videoWidth
            root.changeSliders = false
        }
        function onCenterYChanged() {
            if (!root.lensKnown)
                return
            root.changeSliders = true
            centerYSlider.value = root.camSpecs.centerY * 100 / root.videoHeight
            root.changeSliders = false
        }
        function onWidthChanged() { root.setCameraSliders() }
        function onHeightChanged() { root.setCameraSliders() }
    }
    Connections {
        target: root.fisheyeSpecs

        function onRollChanged() { root.viewValueChanged(rollSlider, root.fisheyeSpecs.roll) }
        function onTiltChanged() { root.viewValueChanged(tiltSlider, root.fisheyeSpecs.tilt) }
        function onPanChanged() { root.viewValueChanged(panSlider, root.fisheyeSpecs.pan) }
        function onFovChanged() { root.viewValueChanged(zoomSlider, root.fisheyeSpecs.fov) }
    }

    function viewValueChanged(slider, value) {
        if (slider.pressed)
            return  // the operator's own change, written by writeSlider
        changeSliders = true
        slider.value = value
        changeSliders = false
        if (consumer)
            consumer.updateParam()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        spacing: Config.theme.defaultMargin

        Rectangle {
            id: picture
            objectName: "dewrapPicture"
            Layout.fillWidth: true
            Layout.preferredHeight: width / root.videoRatio
            color: "black"
            clip: true
            border.width: 1
            border.color: Config.theme.lighter2

            VideoOutput {
                objectName: "dewrapOutput"
                anchors.fill: parent
                source: privateView
                fillMode: VideoOutput.Stretch
            }
            DewrapArea {
                id: outline
                objectName: "dewrapOutline"
                anchors.fill: parent
                camSpecs: root.camSpecs
                fisheyeSpecs: root.fisheyeSpecs
            }
            Rectangle {
                objectName: "lensLineX"
                x: centerXSlider.value / 100 * picture.width
                width: 1
                height: picture.height
                color: "yellow"
            }
            Rectangle {
                objectName: "lensLineY"
                y: centerYSlider.value / 100 * picture.height
                width: picture.width
                height: 1
                color: "yellow"
            }
            Rectangle {
                objectName: "lensCircle"
                width: radiusSlider.value / 100 * picture.width * 2
                height: width
                radius: width / 2
                x: centerXSlider.value / 100 * picture.width - width / 2
                y: centerYSlider.value / 100 * picture.height - height / 2
                color: "transparent"
                border.width: 1
                border.color: "yellow"
            }
            MouseArea {
                objectName: "dewrapSteering"
                anchors.fill: parent
                property point last

                onPressed: last = Qt.point(mouse.x, mouse.y)
                onPositionChanged: {
                    outline.updateDirection(mouse.x - last.x, mouse.y - last.y)
                    last = Qt.point(mouse.x, mouse.y)
                }
                onWheel: outline.updateZoom((wheel.angleDelta.x + wheel.angleDelta.y) / 2)
            }
        }

        Flickable {
            id: flick
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            flickableDirection: Flickable.VerticalFlick
            contentWidth: width
            contentHeight: grid.implicitHeight
            ScrollBar.vertical: MScrollBar { id: vbar }

            GridLayout {
                id: grid
                width: flick.width - vbar.width - Config.theme.defaultMargin
                columns: 2

                MLabel {
                    text: qsTr("Profile") + I18n.locale
                    font.bold: true
                }
                MComboBox {
                    Layout.fillWidth: true
                    // Shown only: a defisheye view is always fisheye.
                    model: [qsTr("Fisheye") + I18n.locale]
                }

                MLabel {
                    Layout.columnSpan: 2
                    text: qsTr("Params") + I18n.locale
                    font.bold: true
                }
                MLabel { text: qsTr("Roll") + I18n.locale }
                DewrapSlider { id: rollSlider; objectName: "rollSlider"; from: -180; to: 180; onMoved: root.writeSlider(rollSlider) }
                MLabel { text: qsTr("Tilt") + I18n.locale }
                DewrapSlider { id: tiltSlider; objectName: "tiltSlider"; from: -180; to: 180; onMoved: root.writeSlider(tiltSlider) }
                MLabel { text: qsTr("Pan") + I18n.locale }
                DewrapSlider { id: panSlider; objectName: "panSlider"; from: -180; to: 180; onMoved: root.writeSlider(panSlider) }
                MLabel { text: qsTr("Zoom") + I18n.locale }
                DewrapSlider { id: zoomSlider; objectName: "zoomSlider"; from: 1; to: 90; onMoved: root.writeSlider(zoomSlider) }

                MLabel {
                    Layout.columnSpan: 2
                    text: qsTr("Camera specs (global)") + I18n.locale
                    font.bold: true
                }
                MLabel { text: qsTr("Center X") + I18n.locale }
                DewrapSlider { id: centerXSlider; objectName: "centerXSlider"; from: 0; to: 100; enabled: root.lensKnown; onMoved: root.writeSlider(centerXSlider) }
                MLabel { text: qsTr("Center Y") + I18n.locale }
                DewrapSlider { id: centerYSlider; objectName: "centerYSlider"; from: 0; to: 100; enabled: root.lensKnown; onMoved: root.writeSlider(centerYSlider) }
                MLabel { text: qsTr("Radius") + I18n.locale }
                DewrapSlider { id: radiusSlider; objectName: "radiusSlider"; from: 0; to: 100; enabled: root.lensKnown; onMoved: root.writeSlider(radiusSlider) }
                MLabel { text: qsTr("Fov") + I18n.locale }
                DewrapSlider { id: camFovSlider; objectName: "camFovSlider"; from: 0; to: 300; enabled: root.lensKnown; onMoved: root.writeSlider(camFovSlider) }
            }
        }
    }
}
