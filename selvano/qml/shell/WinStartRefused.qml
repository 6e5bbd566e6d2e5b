import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Window 2.13

// Why the program does not start (its data folder is in use by another one that is running, a
// file it reads by name is no regular file): shown alone, before anything of the program is made,
// so it uses none of the program's own types. Closing it ends the process.
Window {
    id: root
    objectName: "winStartRefused"

    // The reason, in the current language, from the program.
    property string message: ""

    readonly property int margin: 16

    title: qsTr("Selvano cannot start")
    // Sized from the text before it shows (a plain column, not a layout, measures at once), and
    // in the middle of the screen.
    width: 560
    height: content.height + 2 * margin
    minimumWidth: width
    maximumWidth: width
    minimumHeight: height
    maximumHeight: height
    x: Math.max(0, (Screen.width - width) / 2)
    y: Math.max(0, (Screen.height - height) / 3)
    color: "#152a38"
    visible: true

    Column {
        id: content
        x: root.margin
        y: root.margin
        width: root.width - 2 * root.margin
        spacing: root.margin

        Label {
            objectName: "startRefusedText"
            width: parent.width
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            color: "#d1d4c9"
            font.pixelSize: 15
            text: root.message
        }

        Button {
            objectName: "startRefusedClose"
            anchors.right: parent.right
            text: qsTr("Close")
            focus: true
            onClicked: root.close()
            Keys.onReturnPressed: root.close()
            Keys.onEnterPressed: root.close()
            Keys.onEscapePressed: root.close()
        }
    }
}
