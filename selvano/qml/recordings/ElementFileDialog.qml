import QtQuick 2.13
import QtQuick.Dialogs 1.3 as Dialogs

// The file dialog of the logo and of the export file, with the names of the platform's native
// dialog (fileMode, nameFilters, defaultSuffix, currentFile, file, accepted). It is the platform's
// own dialog where the platform offers one, and a Qt Quick dialog where it does not (a Linux
// desktop without a native dialog service), so that "Browse" always opens something.
Item {
    id: root
    visible: false

    // The modes of the native dialog.
    readonly property int openFile: 0
    readonly property int saveFile: 2

    property int fileMode: openFile
    property var nameFilters: []
    property string defaultSuffix: ""
    // The suggested file (its folder is where the dialog opens).
    property url currentFile: ""
    // The chosen file, once accepted.
    property url file: ""
    property int modality: Qt.WindowModal
    property string title: ""

    signal accepted()
    signal rejected()

    function open() {
        // Made at the first opening: Qt Quick's own dialog is a large window of its own, and two
        // pages hold these elements from the start.
        loader.active = true
        var dialog = loader.item.dialog
        var suggested = root.currentFile.toString()
        if (suggested !== "") {
            var slash = suggested.lastIndexOf("/")
            if (slash > 0)
                dialog.folder = suggested.substring(0, slash)
        }
        dialog.open()
    }

    function close() {
        if (loader.item)
            loader.item.dialog.close()
    }

    Loader {
        id: loader
        active: false
        sourceComponent: Component {
            Item {
                property alias dialog: dialog

                Dialogs.FileDialog {
                    id: dialog
                    objectName: "fileDialog"
                    title: root.title
                    modality: root.modality
                    selectExisting: root.fileMode !== root.saveFile
                    selectMultiple: false
                    selectFolder: false
                    nameFilters: root.nameFilters
                    defaultSuffix: root.defaultSuffix
                    onAccepted: {
                        root.file = fileUrl
                        root.accepted()
                    }
                    onRejected: root.rejected()
                }
            }
        }
    }
}
