cmake_minimum_required(VERSION 3.25)
# Runs the configure-time include scan on one written file:
#   cmake -DINCLUDE=<path> -DSEES=<comma-separated list> -DWORK=<folder> -P ScanProbe.cmake
# Ends with the scan's error when the include is refused, with "accepted" otherwise.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/SkifferLayers.cmake)
set(CMAKE_SOURCE_DIR ${WORK})
file(WRITE ${WORK}/cache/Probe.cpp "#include \"cache/FtpCache.h\"\n  #  include \"${INCLUDE}\"\n")
string(REPLACE "," ";" sees "${SEES}")
skiffer_check_includes(skiffer_cache ${WORK}/cache/Probe.cpp "${sees}")
message("accepted")
