import QtQuick 2.13
import QtMultimedia 5.13
import selvano 1.0

// The live picture of one view: the video output (dewarped for a fisheye view), the status text
// and, over the picture, the view's name and the stream's point-of-sale lines.
Item {
    id: root

    property var objectInstance: null
    property Consumer consumer: null

    readonly property bool isFisheye: consumer !== null && consumer.profile === Consumer.ProfileFisheye
    readonly property var producer: consumer ? consumer.producer : null
    readonly property var camSpecs: producer ? producer.cameraSpecs : null
    readonly property var fisheyeSpecs: consumer ? consumer.fisheyeSpecs : null

    // Lines that arrive faster than they leave pile up to this many; the oldest go first beyond it.
    readonly property int maxPosLines: LivePosManager.maxLinesShown
    // The lines that fit under the title: the newest are shown, the older ones give way.
    readonly property int posLinesFitting: Math.max(0, Math.floor((height - 2 * Config.theme.defaultMargin - title.height)
                                                                  / Math.max(1, title.height)))
    // The stream whose lines are subscribed, kept for the unsubscribe when the element goes.
    property string subscribedId: ""
    // The view this element started, stopped once when the element goes: a view's starts and
    // stops are counted, so another place showing the same view keeps playing.
    property var startedConsumer: null

    readonly property int statusNone: 0
    readonly property int statusBuffering: 1
    readonly property int statusStopped: 2
    // What the picture says, from the state of the view and its stream rather than from the last
    // change alone, so that a picture that shows nothing always says why: "Stopped" while the
    // stream's pipeline does not run (no video source yet, or torn down after an error until its
    // restart) or the view does not run, "Buffering" while pictures do not arrive.
    // A dewarped view draws nothing until the stream's first picture tells its size: it says
    // "Buffering" until then, as a plain view does while its pictures do not arrive.
    readonly property bool pictureKnown: !isFisheye || (camSpecs !== null && camSpecs.width > 0 && camSpecs.height > 0)
    readonly property int statusKind: !producer || !producer.isRunning || !consumer || !consumer.isRunning
                                      ? statusStopped
                                      : producer.isBuffering || !pictureKnown ? statusBuffering : statusNone

    clip: true

    function startConsumer() {
        console.log("startConsummer")
        console.assert(producer !== null && producer.isRunning, "producer must be running")
        if (!consumer || (startedConsumer === consumer && consumer.isRunning))
            return
        if (startedConsumer && startedConsumer !== consumer && startedConsumer.isRunning)
            startedConsumer.stop()
        consumer.start()
        startedConsumer = consumer
    }

    function refreshShader() {
        if (fisheyeSpecs && effect.height > 0)
            fisheyeSpecs.ratio = effect.width / effect.height
        effect.iCamWidth = output.width
        effect.iCamHeight = output.height
        if (camSpecs && camSpecs.width > 0 && camSpecs.height > 0) {
            effect.iCamCenterX = output.width * (camSpecs.centerX / camSpecs.width)
            effect.iCamCenterY = output.height * (camSpecs.centerY / camSpecs.height)
            effect.iCamRadius = output.height * (camSpecs.radius / camSpecs.height)
            effect.iCamFOV = camSpecs.fov
        }
        if (fisheyeSpecs) {
            effect.iRatio = fisheyeSpecs.ratio
            effect.iRoll = fisheyeSpecs.roll
            effect.iTilt = fisheyeSpecs.tilt
            effect.iPan = fisheyeSpecs.pan
            effect.iFov = fisheyeSpecs.fov
        }
    }

    Component.onCompleted: {
        console.assert(objectInstance && Utils.isStreamId(objectInstance.id), "not a stream id")
        if (objectInstance) {
            subscribedId = objectInstance.id
            LivePosManager.subscribe(subscribedId)
        }
    }
    Component.onDestruction: {
        if (subscribedId !== "")
            LivePosManager.unsubscribe(subscribedId)
    }

    ListModel {
        id: posLines
    }

    Connections {
        target: LivePosManager
        function onLineReceived(serial, line) {
            if (!root.objectInstance || serial !== root.objectInstance.serial)
                return
            posLines.append({ "line": line })
            while (posLines.count > root.maxPosLines)
                posLines.remove(0)
        }
    }

    // The oldest line goes 2000 ms after lines start to show, each further one 500 ms later.
    Timer {
        id: posTimer
        objectName: "posTimer"
        running: posLines.count > 0
        repeat: true
        interval: 2000
        onRunningChanged: if (running) interval = 2000
        onTriggered: {
            interval = 500
            if (posLines.count > 0)
                posLines.remove(0)
        }
    }

    VideoOutput {
        id: output
        source: root.consumer
        anchors.fill: root.isFisheye ? undefined : parent
        width: root.isFisheye ? (root.camSpecs && root.camSpecs.width > 0 ? root.camSpecs.width : 1) : parent.width
        height: root.isFisheye ? (root.camSpecs && root.camSpecs.height > 0 ? root.camSpecs.height : 1) : parent.height

        Component.onCompleted: {
            if (!root.producer)
                return
            if (!root.producer.isRunning) {
                console.log("Producer is not running, going to start ...")
                root.producer.start()
            } else {
                console.log("Producer is started already")
                root.startConsumer()
            }
        }
        Component.onDestruction: {
            if (root.startedConsumer && root.startedConsumer.isRunning)
                root.startedConsumer.stop()
            root.startedConsumer = null
        }
    }

    Connections {
        target: root.producer
        function onIsRunningChanged() {
            if (root.producer.isRunning)
                root.startConsumer()
            else
                console.log("Producer is not running")
        }
        function onIsBufferingChanged() {
            if (!root.producer.isBuffering)
                root.refreshShader()
        }
    }

    // The dewarp follows the picture's size and lens as soon as they are known (the first
    // picture), not at the next periodic refresh; once the sizes bound to them have followed.
    Connections {
        target: root.isFisheye ? root.camSpecs : null
        function onWidthChanged() {
            Qt.callLater(root.refreshShader)
        }
        function onHeightChanged() {
            Qt.callLater(root.refreshShader)
        }
        function onCenterXChanged() {
            Qt.callLater(root.refreshShader)
        }
        function onCenterYChanged() {
            Qt.callLater(root.refreshShader)
        }
        function onRadiusChanged() {
            Qt.callLater(root.refreshShader)
        }
    }

    Connections {
        target: root.consumer
        function onIsRunningChanged() {
            if (!root.consumer.isRunning) {
                console.log("Consumer stopped")
            } else {
                console.debug("Consumer started")
                console.debug("isFisheye:", root.isFisheye)
                if (root.isFisheye && root.fisheyeSpecs && output.height > 0)
                    root.fisheyeSpecs.ratio = output.width / output.height
            }
        }
        function onUpdateParamRequested() {
            root.refreshShader()
        }
    }

    ShaderEffect {
        id: effect
        anchors.fill: parent
        enabled: root.isFisheye
        visible: root.isFisheye

        property variant tex: ShaderEffectSource {
            sourceItem: output
            hideSource: effect.enabled
        }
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

        Component.onCompleted: root.refreshShader()

        Timer {
            interval: 3000
            repeat: true
            running: effect.enabled
            onTriggered: root.refreshShader()
        }
    }

    Text {
        id: status
        objectName: "status"
        anchors.centerIn: parent
        color: "white"
        // Outlined so that it reads on a light picture too.
        style: Text.Outline
        styleColor: "black"
        font.pixelSize: Math.max(1, root.height / 10)
        textFormat: Text.PlainText
        visible: root.statusKind !== root.statusNone
        text: root.statusKind === root.statusBuffering ? qsTr("Buffering") + I18n.locale
            : root.statusKind === root.statusStopped ? qsTr("Stopped") + I18n.locale : ""
    }

    Column {
        x: Config.theme.defaultMargin
        y: Config.theme.defaultMargin
        width: root.width - 2 * Config.theme.defaultMargin

        Text {
            id: title
            objectName: "title"
            width: parent.width
            color: "white"
            style: Text.Outline
            styleColor: "black"
            font.bold: true
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: !root.objectInstance ? ""
                : (root.consumer && root.consumer.name !== "default")
                  ? "%1 (%2)".arg(root.objectInstance.name).arg(root.consumer.name)
                  : root.objectInstance.name
        }

        Repeater {
            objectName: "posLines"
            model: posLines
            Text {
                width: parent.width
                visible: index >= posLines.count - root.posLinesFitting
                color: "white"
                style: Text.Outline
                styleColor: "black"
                elide: Text.ElideRight
                // Text from the gateway: never markup.
                textFormat: Text.PlainText
                text: model.line
            }
        }
    }
}
