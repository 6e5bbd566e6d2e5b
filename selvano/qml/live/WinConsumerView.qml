import QtQuick 2.13
import QtQuick.Window 2.13
import selvano 1.0

// The window of one detached view; closing it attaches the view again.
Window {
    id: root

    property var objectInstance: null
    property var consumer: null
    readonly property string name: objectInstance && consumer
                                   ? "%1 (%2)".arg(objectInstance.name).arg(consumer.name) : "Stream"

    title: qsTr("Detached: %1").arg(name) + I18n.locale
    width: 400
    height: 300
    color: Config.theme.background

    function checked() {
        console.assert(objectInstance && objectInstance.type === Object.TypeStream, "not a stream object")
        console.assert(consumer, "no view")
        return objectInstance && objectInstance.type === Object.TypeStream && consumer
    }

    Loader {
        id: loader
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
    }

    Timer {
        id: delayedLoad
        interval: 100
        onTriggered: {
            if (root.checked())
                loader.setSource("ElementLive.qml", { "objectInstance": root.objectInstance, "consumer": root.consumer })
        }
    }

    Component.onCompleted: {
        if (checked())
            delayedLoad.start()
    }

    onClosing: {
        console.assert(consumer && consumer.isDetached, "the view is not detached")
        if (consumer)
            consumer.isDetached = false
    }
}
