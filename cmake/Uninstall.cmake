# Removes what the install put on the machine (below DESTDIR when it is
# set): the files and links of the list the install wrote, then the folders
# it made, each only when it is empty, then the list. What the machine made
# for the package is left, and named.
#
#   [DESTDIR=<dir>] cmake -DVRK_DATA_DIR=/usr/local/Tarvo -P Uninstall.cmake

cmake_policy(VERSION 3.20)
set(_root "$ENV{DESTDIR}")
set(_manifest "${_root}${VRK_DATA_DIR}/installed-files")
if(NOT EXISTS "${_manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${_manifest} is not there.")
endif()
file(STRINGS "${_manifest}" lines)
set(files "")
set(folders "")
foreach(line IN LISTS lines)
  if(line MATCHES "^file (/.+)$")
    list(APPEND files "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^folder (/.+)$")
    list(APPEND folders "${CMAKE_MATCH_1}")
  endif()
endforeach()

set(removed 0)
foreach(path IN LISTS files)
  if(IS_SYMLINK "${_root}${path}" OR (EXISTS "${_root}${path}" AND NOT IS_DIRECTORY "${_root}${path}"))
    file(REMOVE "${_root}${path}")
    math(EXPR removed "${removed} + 1")
  endif()
endforeach()
file(REMOVE "${_manifest}")

# The deepest first; a folder that holds anything else stays.
list(SORT folders ORDER DESCENDING)
set(kept "")
foreach(dir IN LISTS folders)
  if(IS_DIRECTORY "${_root}${dir}" AND NOT IS_SYMLINK "${_root}${dir}")
    execute_process(COMMAND rmdir "${_root}${dir}" RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
      list(APPEND kept "${dir}")
    endif()
  endif()
endforeach()
message(STATUS "Removed ${removed} files of the package.")
foreach(dir IN LISTS kept)
  message(STATUS "Kept ${_root}${dir}: it holds files that are not the package's.")
endforeach()

# What the machine made for the package, which it may still need.
set(left "")
foreach(path IN ITEMS /etc/zutdrc /etc/vexarc /etc/vexarc.lock /var/zutd /usr/bin/vexa-filter)
  if(EXISTS "${_root}${path}" OR IS_SYMLINK "${_root}${path}")
    list(APPEND left "${_root}${path}")
  endif()
endforeach()
if(left)
  string(REPLACE ";" " " left "${left}")
  message(STATUS "Left as the machine made them: ${left} (and the printer's spooler queue); "
    "the README says how to remove them.")
endif()
