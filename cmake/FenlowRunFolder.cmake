# fenlow_add_run_folder_target(NAME DIRS...): a target that builds the program
# and fills its run folder, for a first run without the tests and benchmarks.
# The run folder is filled by the default-build utility targets of DIRS (data
# staging, demo video, face pictures); each brings the generators it runs and
# their libraries. Found at configure time, so a folder added under DIRS joins
# without an edit here, and tools that stage nothing stay out.
function(fenlow_add_run_folder_target name)
  set(_stagers)
  set(_dirs ${ARGN})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_target ${_targets})
      get_target_property(_type ${_target} TYPE)
      get_target_property(_excluded ${_target} EXCLUDE_FROM_ALL)
      if(_type STREQUAL "UTILITY" AND NOT _excluded)
        list(APPEND _stagers ${_target})
      endif()
    endforeach()
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
  endwhile()
  add_custom_target(${name})
  if(TARGET fenlow)
    add_dependencies(${name} fenlow)
  endif()
  if(_stagers)
    add_dependencies(${name} ${_stagers})
  endif()
endfunction()
