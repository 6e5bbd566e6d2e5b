import QtQuick 2.13
import QtQuick.Controls 2.13
import selvano 1.0

// One cell of the grid or of a detached window: the live picture of a view or the stream's
// recordings, with the view's context menu.
Item {
    id: root

    property var objectInstance: null
    property var consumer: null

    readonly property bool isFisheye: consumer !== null && consumer.profile === Consumer.ProfileFisheye
    readonly property bool isDefaultView: consumer !== null && consumer.name === "default"
    readonly property bool isDetached: consumer !== null && consumer.isDetached

    // Views other than "default" always show live video.
    function currentMode() {
        if (consumer && consumer.name !== "default")
            return Object.ModeLiveStreaming
        return objectInstance ? objectInstance.objectMode : -1
    }

    function loadContent() {
        var mode = currentMode()
        if (mode === Object.ModeLiveStreaming)
            content.setSource("ElementVideo.qml", { "objectInstance": objectInstance, "consumer": consumer })
        else if (mode === Object.ModeRecordings)
            content.setSource("ElementRecordings.qml", { "objectInstance": objectInstance })
        else
            console.assert(false, "Invalid object mode: " + mode)
    }

    function toggleRecordings() {
        if (objectInstance.objectMode === Object.ModeLiveStreaming)
            objectInstance.objectMode = Object.ModeRecordings
        else if (objectInstance.objectMode === Object.ModeRecordings)
            objectInstance.objectMode = Object.ModeLiveStreaming
        else
            console.assert(false, "Should not reach")
    }

    Component.onCompleted: loadContent()

    Connections {
        target: root.objectInstance
        function onObjectModeChanged() {
            root.loadContent()
        }
    }

    Rectangle {
        id: frame
        anchors.fill: parent
        anchors.margins: 1
        color: "black"
        border.color: "green"
        border.width: 1

        Loader {
            id: content
            anchors.fill: parent
            anchors.margins: frame.border.width
        }

        // A content that could not be made still leaves the cell saying whose it is.
        Text {
            objectName: "cellTitle"
            x: Config.theme.defaultMargin
            y: Config.theme.defaultMargin
            width: parent.width - 2 * Config.theme.defaultMargin
            visible: content.status !== Loader.Ready && content.status !== Loader.Loading
            color: "white"
            style: Text.Outline
            styleColor: "black"
            font.bold: true
            elide: Text.ElideRight
            textFormat: Text.PlainText
            text: root.objectInstance ? root.objectInstance.name : ""
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.RightButton
        onPressed: menu.popup()
    }

    MMenu {
        id: menu

        MMenuItem {
            text: qsTr("Toggle recordings") + I18n.locale
            enabled: root.isDefaultView
            onTriggered: root.toggleRecordings()
        }
        MenuSeparator {}
        MMenuItem {
            text: qsTr("Single view") + I18n.locale
            enabled: Config.app.currentView === Config.app.multipleView && !root.isDetached
            onTriggered: Config.app.toSingleView(root.objectInstance, root.consumer)
        }
        MMenuItem {
            text: qsTr("Open recordings") + I18n.locale
            enabled: !root.isDetached
            onTriggered: Config.app.toRecordingsView(root.objectInstance)
        }
        MMenuItem {
            text: root.isDetached ? qsTr("Attach") + I18n.locale : qsTr("Detach") + I18n.locale
            onTriggered: root.consumer.isDetached = !root.consumer.isDetached
        }
        MenuSeparator {}
        MMenuItem {
            text: qsTr("Defisheye") + I18n.locale
            enabled: root.isFisheye && root.objectInstance !== null
                     && (root.objectInstance.objectMode === Object.ModeLiveStreaming || !root.isDefaultView)
            onTriggered: Config.app.openDefish(root.objectInstance, root.consumer)
        }
    }
}
