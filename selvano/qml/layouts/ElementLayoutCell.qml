import QtQuick 2.13
import QtQuick.Controls 2.13
import selvano 1.0

// One cell of the layout page: plays the view chosen for it, in the cell or, while the view is
// detached, in a window of its own. A left click opens the chooser; other buttons reach the
// picture below (its context menu).
Rectangle {
    id: root

    property var objectInstance: null
    property var consumer: null
    // The operator chose another stream and view for the cell.
    signal objectChanged()

    readonly property bool hasView: objectInstance ? (consumer ? true : false) : false
    readonly property bool isDetached: hasView && consumer.isDetached

    color: "black"
    border.color: Config.theme.lighter1
    border.width: 1

    function choiceChanged() {
        if (!objectInstance || !consumer) {
            updateTimer.stop()
            content.source = ""
            return
        }
        console.log("Cell object:", objectInstance.name, "view:", consumer.name)
        updateTimer.restart()
    }

    function updateContent() {
        if (!objectInstance || !consumer) {
            content.source = ""
            return
        }
        if (consumer.isDetached)
            content.setSource("WinConsumerView.qml", { "objectInstance": objectInstance, "consumer": consumer, "visible": true })
        else
            content.setSource("ElementLive.qml", { "objectInstance": objectInstance, "consumer": consumer })
    }

    onObjectInstanceChanged: choiceChanged()
    onConsumerChanged: choiceChanged()
    Component.onCompleted: choiceChanged()

    // The content follows a change of choice a moment later, once both values have settled.
    Timer {
        id: updateTimer
        interval: 10
        onTriggered: root.updateContent()
    }

    Connections {
        target: root.hasView ? root.consumer : null
        function onIsDetachedChanged() {
            root.updateContent()
        }
    }

    Loader {
        id: content
        objectName: "cellContent"
        anchors.fill: parent
        anchors.margins: root.border.width
        visible: root.hasView && !root.isDetached
    }

    // The texts stay inside the cell however small it is (nine cells at the first size, a longer
    // translation): wrapped at words, the last line that fits elided.
    component CellText: MLabel {
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.Wrap
        elide: Text.ElideRight
        color: "white"
    }

    CellText {
        objectName: "cellDetached"
        visible: root.isDetached
        text: qsTr("(detached)") + I18n.locale
    }

    CellText {
        objectName: "cellEmpty"
        visible: !content.item
        text: qsTr("Click to select view") + I18n.locale
    }

    MouseArea {
        objectName: "cellChooserArea"
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onClicked: chooser.show()
    }

    WinSelectObjects {
        id: chooser
        onAccepted: {
            if (!chooser.objectInstance || !chooser.consumer)
                return
            root.objectInstance = chooser.objectInstance
            root.consumer = chooser.consumer
            updateTimer.restart()
            root.objectChanged()
        }
    }
}
