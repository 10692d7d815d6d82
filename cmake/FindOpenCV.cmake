# Finds OpenCV from Debian's split -dev packages, which ship no CMake config
# and no pkg-config file. Tries CONFIG mode first.
find_package(OpenCV CONFIG QUIET COMPONENTS ${OpenCV_FIND_COMPONENTS})
if(OpenCV_FOUND)
  return()
endif()

find_path(OpenCV_INCLUDE_DIR opencv2/core/version.hpp PATH_SUFFIXES opencv4)
if(OpenCV_INCLUDE_DIR)
  file(READ "${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp" _cv_version_hpp)
  string(REGEX MATCH "CV_VERSION_MAJOR +([0-9]+)" _ "${_cv_version_hpp}")
  set(_major ${CMAKE_MATCH_1})
  string(REGEX MATCH "CV_VERSION_MINOR +([0-9]+)" _ "${_cv_version_hpp}")
  set(_minor ${CMAKE_MATCH_1})
  string(REGEX MATCH "CV_VERSION_REVISION +([0-9]+)" _ "${_cv_version_hpp}")
  set(OpenCV_VERSION "${_major}.${_minor}.${CMAKE_MATCH_1}")
endif()

set(OpenCV_LIBS)
foreach(_module ${OpenCV_FIND_COMPONENTS})
  find_library(OpenCV_${_module}_LIBRARY NAMES opencv_${_module})
  if(OpenCV_${_module}_LIBRARY AND OpenCV_INCLUDE_DIR)
    set(OpenCV_${_module}_FOUND TRUE)
    if(NOT TARGET opencv_${_module})
      add_library(opencv_${_module} UNKNOWN IMPORTED)
      set_target_properties(opencv_${_module} PROPERTIES
        IMPORTED_LOCATION "${OpenCV_${_module}_LIBRARY}"
        INTERFACE_INCLUDE_DIRECTORIES "${OpenCV_INCLUDE_DIR}")
    endif()
    list(APPEND OpenCV_LIBS opencv_${_module})
  endif()
endforeach()
set(OpenCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIR})

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV
  REQUIRED_VARS OpenCV_INCLUDE_DIR
  VERSION_VAR OpenCV_VERSION
  HANDLE_COMPONENTS)
