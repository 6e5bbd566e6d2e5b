import Qt.labs.platform 1.1

// The platform's own file dialog, for the logo image and the export file.
FileDialog {
}
