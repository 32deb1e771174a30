# Tests that run under Wine: the COM backend and stand-in COM server, and
# the window driven as a person would.
include(${CMAKE_CURRENT_LIST_DIR}/com/com.cmake OPTIONAL)
include(${CMAKE_CURRENT_LIST_DIR}/ui/ui.cmake OPTIONAL)
