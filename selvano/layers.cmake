# The program's layers: what each concern folder may include besides itself. The folder libraries
# link the same way, and check_layers.cmake (run by the build and by ctest) refuses any other
# include. main.cpp and startup.* at the root may include everything; tests/ is not checked.
#
#   core, platform      the bottom: process services and settings; stand-ins for what Debian lacks
#   objects             the object tree and the local store
#   video               live video (GStreamer pieces in video/gst/)
#   gateway             the gateway services
#   eslink              the event-server link; its object-tree import fills the views and pipelines
set(SELVANO_LAYERS core platform objects video gateway eslink)  # lower layers first
set(SELVANO_MAY_INCLUDE_core "")
set(SELVANO_MAY_INCLUDE_platform "")
set(SELVANO_MAY_INCLUDE_objects core platform)
set(SELVANO_MAY_INCLUDE_video objects core platform)
set(SELVANO_MAY_INCLUDE_gateway objects core platform)
set(SELVANO_MAY_INCLUDE_eslink video objects core platform)
