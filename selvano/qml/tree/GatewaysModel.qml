import QtQuick 2.13
import SortFilterProxyModel 0.2
import selvano 1.0

// The site's gateways: the top rows of the object tree panel and of the stream chooser.
SortFilterProxyModel {
    sourceModel: RepoObjects
    filters: ValueFilter {
        roleName: "objType"
        value: Object.TypeGateway
    }
}
