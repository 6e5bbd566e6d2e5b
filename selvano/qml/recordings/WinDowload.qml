import QtQuick 2.13
import QtQuick.Controls 2.13
import QtQuick.Layouts 1.13
import QtQuick.Window 2.13
import selvano 1.0

// The window "Download": exports a span of recorded minutes of one stream to a video file. The
// span's point-of-sale subtitles are downloaded into the export's own temporary folder, then the
// outside encoder reads the video from the gateway, burns the subtitles in (and a logo, if one is
// chosen) and writes the file, with its progress shown. A failure, a cancel or an encoder that
// cannot be started is reported, and the unfinished file removed. A file that is already at the
// chosen place is replaced only once the operator agreed, and only by a finished video: the
// encoder writes beside it (ExportFiles).
Window {
    id: root
    objectName: "winDowload"

    property var objectInstance: null
    property int startMin: 0
    property int endMin: 0
    property int videoPadding: 0
    property string year: ""
    property string month: ""
    property string date: ""
    property string waterMark: ""
    property bool isProcessing: false
    property bool isFinished: false

    // How the last export ended, for the window ("" while none ended since it was shown).
    property string outcome: ""
    // Cancel was pressed: the end that follows is the cancel, not a failure.
    property bool cancelling: false
    // The file the operator agreed to have replaced, by "Yes" to the question or in a save dialog
    // that asks by itself; good for the next "Start" to that very file only.
    property string replaceAgreed: ""

    // For pages that hand a span at once (the point-of-sale search): the stream object, the day,
    // the first and last minute, and optionally the padding and the logo; then shows the window.
    function openFor(obj, y, m, d, first, last, pad, logo) {
        objectInstance = obj
        year = String(y)
        month = String(m)
        date = String(d)
        startMin = first
        endMin = last
        videoPadding = pad === undefined ? 0 : pad
        waterMark = logo === undefined ? "" : logo
        show()
        raise()
        requestActivate()
    }

    // Minutes beyond the day (a span widened at midnight) are shown as the time of day.
    function clock(minute) {
        return Utils.formatMinute(((minute % 1440) + 1440) % 1440)
    }

    // The serial comes from the site: it is a name, never a path.
    function suggestedName() {
        var serial = objectInstance ? objectInstance.serial : ""
        return files.fileName("%1_%2%3%4_%5".arg(serial).arg(year).arg(month).arg(date)
                              .arg(Utils.formatMinuteNoDot(((startMin % 1440) + 1440) % 1440)))
    }

    function streamName() {
        return objectInstance ? objectInstance.name : ""
    }

    // Told over this window: the main window's message would wait behind it until it closes.
    function fail(text) {
        outcome = text
        isProcessing = false
        message.text = text
        message.open()
    }

    function startExport() {
        if (isProcessing)
            return
        var target = files.withVideoSuffix(span.outputPath(locationField.text))
        var agreed = replaceAgreed !== "" && replaceAgreed === target
        replaceAgreed = ""
        if (!agreed && files.wouldReplace(target)) {
            replaceQuestion.path = target
            replaceQuestion.open()
            return
        }
        isProcessing = true
        isFinished = false
        cancelling = false
        outcome = ""
        frameLabel.text = ""
        timeLabel.text = ""
        if (!span.isValid()) {
            fail(qsTr("Couldn't export: %1").arg(span.invalidReason()))
            return
        }
        var output = span.outputPath(locationField.text)
        if (!files.prepare(output)) {
            fail(qsTr("Couldn't export: %1").arg(files.errorString))
            return
        }
        // The field shows where the file really goes (".mp4" added to a name without extension).
        locationField.text = Utils.toNativeSeparator(files.outputPath)
        downloader.url = span.subtitleUrl()
        downloader.destination = files.workDir + "/sub.ass"
        downloader.start()
    }

    function startEncoder() {
        console.log("Downloaded sub to: " + downloader.destination)
        // Cleared before the start, not once it is told: an encoder that fails at once may have
        // its words read before the news that it started.
        matcher.clear()
        var logo = Utils.toUnixSeparator(logoField.text.trim())
        if (logo !== "")
            logo = span.outputPath(logo)
        var subtitles = downloader.destination
        encoder.workingDir = Utils.getPath(subtitles)
        // The encoder writes beside the output; its file takes the output's place once it is a video.
        encoder.arguments = span.exportArguments(logo, paddingBox.value, Utils.getFileName(subtitles), files.encoderPath)
        encoder.start()
    }

    function cancelExport() {
        cancelling = true
        if (downloader.isRunning)
            downloader.stop()
        else if (encoder.isRunning)
            encoder.stop()
    }

    // What the encoder printed about its output, in words; "" when it told of no failure.
    function encoderProblem() {
        if (matcher.diskFull)
            return qsTr("the disk is full (the encoder reported \"%1\")").arg(matcher.failure)
        return matcher.failure !== "" ? qsTr("the encoder reported \"%1\"").arg(matcher.failure) : ""
    }

    // The answer to the question whether the file that is there is to be replaced.
    function answerReplace(replace) {
        var target = replaceQuestion.path
        replaceQuestion.close()
        if (!replace)
            return
        replaceAgreed = target
        startExport()
    }

    // A file chosen in the save dialog, shown in Location. The platform's own dialog asked before
    // a file that is there was chosen (Qt Quick's does not ask): "Start" does not ask again for it.
    function chooseLocation(path, dialogAsked) {
        locationField.text = Utils.toNativeSeparator(path)
        var target = span.outputPath(locationField.text)
        replaceAgreed = dialogAsked && files.withVideoSuffix(target) === target && files.wouldReplace(target) ? target : ""
    }

    function endFailed(text) {
        files.discard()
        if (cancelling) {
            outcome = qsTr("Export cancelled")
            isProcessing = false
        } else {
            fail(text)
        }
        cancelling = false
    }

    title: qsTr("Download") + I18n.locale
    flags: Qt.Dialog | Qt.WindowTitleHint | Qt.WindowCloseButtonHint | Qt.MSWindowsFixedSizeDialogHint
    width: 400
    height: layout.implicitHeight + 2 * Config.theme.defaultMargin
    color: Config.theme.background

    onVisibleChanged: {
        if (visible && !isProcessing) {
            locationField.text = ""
            frameLabel.text = ""
            timeLabel.text = ""
            outcome = ""
            isProcessing = false
            isFinished = false
            replaceAgreed = ""
            replaceQuestion.close()
            paddingBox.value = videoPadding
            logoField.text = Utils.toNativeSeparator(waterMark)
        }
    }
    // An export under way is ended with "Cancel", not left running behind a closed window; once
    // cancelled, the window closes whatever the encoder does (it is killed shortly after).
    onClosing: {
        if (isProcessing && !cancelling)
            close.accepted = false
    }

    ColumnLayout {
        id: layout
        anchors.fill: parent
        anchors.margins: Config.theme.defaultMargin

        GridLayout {
            Layout.fillWidth: true
            columns: 3
            enabled: !root.isProcessing

            MLabel {
                text: qsTr("Title") + I18n.locale
            }
            MTextField {
                objectName: "titleField"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                readOnly: true
                text: root.streamName()
            }

            MLabel {
                text: qsTr("Duration") + I18n.locale
            }
            MTextField {
                objectName: "durationField"
                Layout.columnSpan: 2
                Layout.fillWidth: true
                readOnly: true
                text: qsTr("%1 to %2 (%3 minutes)").arg(root.clock(root.startMin)).arg(root.clock(root.endMin + 1))
                      .arg(root.endMin - root.startMin + 1) + I18n.locale
            }

            MLabel {
                text: qsTr("Padding") + I18n.locale
            }
            MSpinBox {
                id: paddingBox
                objectName: "paddingBox"
                Layout.columnSpan: 2
                from: 0
                to: 1000
                editable: true
                value: root.videoPadding
            }

            MLabel {
                text: qsTr("Logo") + I18n.locale
            }
            MTextField {
                id: logoField
                objectName: "logoField"
                Layout.fillWidth: true
                text: Utils.toNativeSeparator(root.waterMark)
            }
            MButton {
                text: qsTr("Browse") + I18n.locale
                onClicked: logoDialog.open()
            }

            MLabel {
                text: qsTr("Location") + I18n.locale
            }
            MTextField {
                id: locationField
                objectName: "locationField"
                Layout.fillWidth: true
            }
            MButton {
                objectName: "locationBrowseButton"
                text: qsTr("Browse") + I18n.locale
                onClicked: {
                    saveDialog.currentFile = Utils.localFileToUrl("%1/%2.mp4".arg(files.lastFolder())
                                                                  .arg(root.suggestedName()))
                    saveDialog.open()
                }
            }
        }

        MGroupBox {
            objectName: "downloadInformation"
            Layout.fillWidth: true
            title: qsTr("Download information") + I18n.locale
            // Kept in the layout while hidden, so that the fixed-size window need not grow.
            opacity: root.isProcessing || root.isFinished || root.outcome !== "" ? 1 : 0

            GridLayout {
                anchors.fill: parent
                columns: 2

                MLabel {
                    text: qsTr("Frame") + I18n.locale
                }
                MLabel {
                    id: frameLabel
                    objectName: "frameLabel"
                    Layout.fillWidth: true
                }
                MLabel {
                    text: qsTr("Time") + I18n.locale
                }
                MLabel {
                    id: timeLabel
                    objectName: "timeLabel"
                    Layout.fillWidth: true
                }
                MLabel {
                    objectName: "outcomeLabel"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: root.isFinished ? qsTr("Finished") + I18n.locale : root.outcome
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true

            Item {
                Layout.fillWidth: true
            }
            MButton {
                objectName: "closeButton"
                text: qsTr("Close") + I18n.locale
                enabled: !root.isProcessing || root.cancelling
                onClicked: root.close()
            }
            MButton {
                objectName: "startButton"
                text: qsTr("Start") + I18n.locale
                enabled: !root.isProcessing && !root.isFinished && locationField.text !== ""
                onClicked: root.startExport()
            }
            MButton {
                objectName: "cancelButton"
                text: qsTr("Cancel") + I18n.locale
                visible: root.isProcessing
                enabled: (encoder.isRunning || downloader.isRunning) && !root.cancelling
                onClicked: root.cancelExport()
            }
        }
    }

    RecordingSpan {
        id: span
        streamId: root.objectInstance ? root.objectInstance.id : ""
        year: root.year
        month: root.month
        date: root.date
        minStart: root.startMin
        minEnd: root.endMin
    }

    ExportFiles {
        id: files
    }

    HttpDownloader {
        id: downloader
        objectName: "subtitleDownloader"
        onFinished: root.startEncoder()
        onDownloadError: {
            if (root.cancelling) {
                root.endFailed("")
                return
            }
            files.discard()
            root.fail(qsTr("Couldn't download pos for: %1").arg(root.streamName()))
        }
    }

    ProcessController {
        id: encoder
        objectName: "encoder"
        program: AppSettings.ffmpeg
        detached: false
        onStarted: console.log("Merger started")
        onReceivedStderrData: matcher.append(data)
        onFinished: {
            console.log("Merger finished")
            // A full disk still ends with code 0: what the encoder printed and wrote decides.
            var problem = root.encoderProblem()
            if (problem === "")
                problem = files.outputProblem()
            if (problem !== "") {
                root.endFailed(qsTr("The export failed: %1").arg(problem))
                return
            }
            if (!files.finish()) {
                root.fail(qsTr("The export failed: %1").arg(files.errorString))
                return
            }
            root.isFinished = true
            root.isProcessing = false
        }
        onStopped: {
            console.log("Merger stopped")
            // A full disk is said in words rather than by the encoder's code.
            root.endFailed(matcher.diskFull ? qsTr("The export failed: %1").arg(root.encoderProblem())
                           : encoder.exitCode >= 0
                           ? qsTr("The export failed: the encoder ended with code %1").arg(encoder.exitCode)
                           : qsTr("The export failed: the encoder stopped unexpectedly"))
        }
        onFailedToStart: root.endFailed(qsTr("Couldn't start the encoder: %1").arg(reason))
    }

    FFmpegMatcher {
        id: matcher
        onNewMatch: {
            frameLabel.text = frame
            timeLabel.text = time
        }
    }

    WinMessage {
        id: message
        objectName: "downloadMessage"
    }

    ElementFileDialog {
        id: logoDialog
        fileMode: openFile
        nameFilters: ["Image files (*.png *.jpg)"]
        onAccepted: logoField.text = Utils.toNativeSeparator(Utils.urlToLocalFile(file))
    }

    ElementFileDialog {
        id: saveDialog
        fileMode: saveFile
        nameFilters: ["MP4 files (*.mp4)"]
        defaultSuffix: "mp4"
        onAccepted: root.chooseLocation(Utils.urlToLocalFile(file), saveDialog.asksBeforeReplacing)
    }

    // Asked before an export writes over a file that is there, as a save dialog asks. "No" is the
    // default (it has the focus; Escape answers it too) and writes nothing.
    Popup {
        id: replaceQuestion
        objectName: "replaceQuestion"

        property string path: ""

        modal: true
        dim: true
        focus: true
        closePolicy: Popup.CloseOnEscape
        anchors.centerIn: parent
        padding: Config.theme.defaultMargin * 2
        width: parent ? parent.width - 2 * Config.theme.defaultMargin : 380

        // With the focus frame shown, so that the default answer can be seen.
        onOpened: noButton.forceActiveFocus(Qt.TabFocusReason)

        background: Rectangle {
            color: Config.theme.background
            border.color: Config.theme.lighter1
        }

        contentItem: ColumnLayout {
            spacing: Config.theme.defaultMargin * 2

            MLabel {
                objectName: "replaceText"
                Layout.fillWidth: true
                text: qsTr("%1 already exists.\nDo you want to replace it?")
                      .arg(Utils.toNativeSeparator(replaceQuestion.path)) + I18n.locale
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            }

            RowLayout {
                Layout.alignment: Qt.AlignHCenter
                spacing: Config.theme.defaultMargin

                MButton {
                    objectName: "replaceYes"
                    text: qsTr("Yes") + I18n.locale
                    onClicked: root.answerReplace(true)
                    Keys.onReturnPressed: root.answerReplace(true)
                    Keys.onEnterPressed: root.answerReplace(true)
                }
                MButton {
                    id: noButton
                    objectName: "replaceNo"
                    text: qsTr("No") + I18n.locale
                    onClicked: root.answerReplace(false)
                    Keys.onReturnPressed: root.answerReplace(false)
                    Keys.onEnterPressed: root.answerReplace(false)
                }
            }
        }
    }
}
