import QtQuick 2.13

// The arrow of an expandable row: pointing down while expanded, to the right while collapsed.
// A press on it toggles its own state.
Image {
    id: arrow

    property bool isExpanded: true

    source: "qrc:/images/expand.svg"
    sourceSize.width: width
    sourceSize.height: height
    fillMode: Image.PreserveAspectFit
    rotation: isExpanded ? 0 : -90

    Behavior on rotation {
        NumberAnimation {
            duration: 250
            easing.type: Easing.OutQuint
        }
    }

    MouseArea {
        anchors.fill: parent
        onPressed: arrow.isExpanded = !arrow.isExpanded
    }
}
