import QtQuick 2.13
import QtQuick.Dialogs 1.3 as Dialogs
import selvano 1.0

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
        var slash = suggested.lastIndexOf("/")
        proposedFolder = slash > 0 ? suggested.substring(0, slash) : ""
        if (proposedFolder !== "")
            dialog.folder = proposedFolder
        dialog.open()
        if (root.fileMode === root.saveFile && proposedFolder !== "") {
            proposing.restart()
            Qt.callLater(propose)
        }
    }

    // The suggested file's folder while it is being proposed.
    property string proposedFolder: ""

    // The Qt Quick dialog takes a file name in its path field: the suggested file is proposed there
    // (the platform's own dialog opens in its folder). Its first opening moves to a folder of its
    // own once its file list is made: the proposal is made again then.
    function propose() {
        if (!proposing.running)
            return
        if (dialog.folder.toString() !== proposedFolder) {
            dialog.folder = proposedFolder
            return
        }
        var folder = Utils.urlToLocalFile(dialog.folder)
        var field = findItem(dialog.contentItem, function(item) {
            return typeof item.accepted === "function" && item.text === folder && item.acceptableInput !== undefined
        })
        if (!field) {
            proposing.stop()  // the platform's own dialog
            return
        }
        field.text = Utils.urlToLocalFile(root.currentFile)
        // The dialog puts its folder back into the field while it fills its file list.
        if (proposalField !== field) {
            proposalField = field
            field.textChanged.connect(function() {
                if (proposing.running && field.text === Utils.urlToLocalFile(dialog.folder))
                    Qt.callLater(root.propose)
            })
        }
    }

    // The path field a proposal was made in (its changes are watched while proposing).
    property var proposalField: null

    // The time after opening in which the dialog may still move by itself.
    Timer {
        id: proposing
        interval: 3000
    }

    // The first item under item (itself included) that matches; null if none (the platform's own
    // dialog has no items).
    function findItem(item, matches) {
        if (!item)
            return null
        if (matches(item))
            return item
        for (var i = 0; i < item.children.length; ++i) {
            var found = findItem(item.children[i], matches)
            if (found)
                return found
        }
        return null
    }

    function close() {
        if (loader.item)
            loader.item.dialog.close()
    }

    // The dialog once made (null before the first opening).
    readonly property var dialog: loader.item ? loader.item.dialog : null
    // Whether the dialog in use asks before a file that is there is chosen to be saved over: the
    // platform's own dialogs do, as a save dialog does; Qt Quick's own dialog, whose content is
    // items of this scene, does not.
    readonly property bool asksBeforeReplacing: dialog !== null && !dialog.contentItem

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
                    onFolderChanged: Qt.callLater(root.propose)
                    onAccepted: {
                        proposing.stop()
                        root.file = fileUrl
                        root.accepted()
                    }
                    onRejected: {
                        proposing.stop()
                        root.rejected()
                    }
                }
            }
        }
    }
}
