import QtQuick 2.13
import SortFilterProxyModel 0.2
import selvano 1.0

// The views of one stream, as the object tree panel and the stream chooser list them under it.
SortFilterProxyModel {
    id: views

    // The stream's id.
    property string streamId: ""

    sourceModel: RepoConsumers
    filters: ValueFilter {
        roleName: "csmObjectId"
        value: views.streamId
    }
}
